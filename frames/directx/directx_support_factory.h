#pragma once
// The DirectX back-end's support factory: what a spawning device set needs
// besides libraries to make DirectX devices. Direct3D 9 devices need a
// window; the factory makes one support window on first use and hands the
// same one to every device. Windows only.
#include "base/threads/mx_threads.h"
#include "frames/abstract_adapter.h"
#include "frames/directx/directx_support_window.h"

class CDirectXSupportFactory : public CAbstractSupportFactory, public virtual CCountedObject {
 public:
  // Keeps both; either may be null (the window is then made when first
  // asked for).
  CDirectXSupportFactory(const CRelayLoggerPtr& logger, const CDirectXSupportWindowPtr& supportWindow);
  ~CDirectXSupportFactory() override;

  // The support window.
  CCountedObjectPtr GetSupportObject() override;

  // Own virtual operations, after the base's.

  // The factory's window, made with FactoryCreateDXWindow and kept on first
  // use; null when it cannot be made (and it is tried again next time).
  virtual CDirectXSupportWindowPtr GetSupportWindow();

  // A support window on the shell window (never closed); null after a
  // level-4 line on logger when it cannot be made.
  static CDirectXSupportWindowPtr FactoryCreateDXWindow(const CRelayLoggerPtr& logger);

 private:
  // Guards the making of the window: the factory may be shared by sets.
  MxCriticalSection mLock;
  CDirectXSupportWindowPtr mSupportWindow;
};

using CDirectXSupportFactoryPtr = CCountedPtr<CDirectXSupportFactory>;
