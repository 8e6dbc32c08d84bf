#include "frames/directx/directx_support_factory.h"

#include "base/objects/signature_id.h"
#include "frames/directx/directx_signatures.h"

CDirectXSupportFactory::CDirectXSupportFactory(const CRelayLoggerPtr& logger,
                                               const CDirectXSupportWindowPtr& supportWindow)
    : CAbstractSupportFactory(logger), mSupportWindow(supportWindow) {
  mLock.Init();
}

CDirectXSupportFactory::~CDirectXSupportFactory() {
  mSupportWindow.Clear();
  mLock.Delete();
}

CCountedObjectPtr CDirectXSupportFactory::GetSupportObject() {
  return CCountedObjectPtr(GetSupportWindow().Get());
}

CDirectXSupportWindowPtr CDirectXSupportFactory::GetSupportWindow() {
  MxScopedLock lock(&mLock);
  if (mSupportWindow == nullptr) mSupportWindow = FactoryCreateDXWindow(mLogger);
  return mSupportWindow;
}

CDirectXSupportWindowPtr CDirectXSupportFactory::FactoryCreateDXWindow(const CRelayLoggerPtr& logger) {
  CDirectXSupportWindowPtr window;
  LogSafeNewResult(logger, "FactoryCreateDXWindow", CDirectXSupportWindowDefaultCreator::New(window),
                   "CDirectXSupportWindowPtr, ", 729);
  return window;
}
