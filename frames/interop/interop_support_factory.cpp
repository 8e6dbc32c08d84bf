#include "frames/interop/interop_support_factory.h"

#include "frames/interop/interop_signatures.h"
#include "frames/interop/interop_spawning_device_set.h"
#include "frames/interop/interop_statics.h"

CInteropSupportFactory::CInteropSupportFactory(const CRelayLoggerPtr& logger,
                                               const CAbstractAdapterIDPtr& referenceAdapter,
                                               const CDirectXSupportWindowPtr& supportWindow)
    : CDirectXSupportFactory(logger, supportWindow), mReferenceAdapter(referenceAdapter) {
  mAdapterLock.Init();
}

CInteropSupportFactory::CInteropSupportFactory(const CRelayLoggerPtr& logger,
                                               const CAbstractAdapterIDPtr& referenceAdapter)
    : CInteropSupportFactory(logger, referenceAdapter, nullptr) {}

CInteropSupportFactory::~CInteropSupportFactory() {
  mReferenceAdapter.Clear();
  mAdapterLock.Delete();
}

CAbstractAdapterIDPtr CInteropSupportFactory::GetAdapterID() {
  {
    MxScopedLock lock(&mAdapterLock);
    if (mReferenceAdapter != nullptr) return mReferenceAdapter;
  }
  // Outside the lock: the statics may be made now, and their making may ask
  // a support factory for its adapter.
  CAbstractAdapterIDPtr first;
  if (const UInteropStaticsPtr statics = GetInteropStatics(GetLogger())) first = statics->GetFirstAdapterID();
  MxScopedLock lock(&mAdapterLock);
  if (mReferenceAdapter == nullptr) mReferenceAdapter = first;
  return mReferenceAdapter;
}

CAbstractFrameDeviceSetPtr CInteropSupportFactory::MakeDeviceSet(
    const CAbstractLibraryLoaderSetPtr& libraries) {
  CInteropSpawningDeviceSetPtr set;
  if (CInteropSpawningDeviceSetOnFactoryCreator::New(set, this, libraries) != kResultSuccess)
    return nullptr;
  return CAbstractFrameDeviceSetPtr(set.Get());
}
