#pragma once
// A physical adapter as the DirectX back-end sees it, described through its
// adapter identity, and the base of the per-back-end factories from which
// spawning device sets take their support objects.
#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter_id.h"
#include "frames/frame_kinds.h"

class CStringBuilder;

class CAbstractAdapter : public virtual CCountedObject {
 public:
  CAbstractAdapter() = default;

  // The identity's maker; Unknown without an identity.
  virtual CAbstractGPUManufacturer GetManufacturer();
  // The identity's name; "Unknown GPU" and false without an identity.
  virtual bool PrintName(CStringBuilder& text);
  // Empty in the base.
  virtual CAbstractAdapterIDPtr GetAdapterID();
  // "[Name:<name> Manuf:<maker> AdapterID:<identity>]".
  virtual void Print(CStringBuilder& text);
};

using CAbstractAdapterPtr = CCountedPtr<CAbstractAdapter>;

class CAbstractSupportFactory : public virtual CCountedObject {
 public:
  explicit CAbstractSupportFactory(const CRelayLoggerPtr& logger);

  // The back-end's support object, made on first use and kept; empty in the
  // base.
  virtual CCountedObjectPtr GetSupportObject();
  // "[CAbstractSupportFactory]".
  virtual void Print(CStringBuilder& text);

  // The factory's logger (may be empty); the spawning device sets log
  // through it.
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  CRelayLoggerPtr mLogger;
};

using CAbstractSupportFactoryPtr = CCountedPtr<CAbstractSupportFactory>;
