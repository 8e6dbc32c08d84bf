#include "frames/interop/interop_signatures.h"

#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_library_loader_set.h"
#include "frames/interop/interop_spawning_device_set.h"
#include "frames/interop/interop_statics.h"
#include "frames/interop/interop_support_factory.h"

void RegisterInteropSignatureIDs() {
  // Creators that serve other modules, then the casts; each getter registers
  // once and answers at once afterwards.
  UInteropHubCreator::Get();
  UInteropStaticsCreator::Get();
  CInteropSpawningDeviceSetChildCopyCreator::Get();
  CInteropSpawningDeviceSetCreator::Get();
  CInteropSupportFactoryCreator::Get();
  CInteropSupportFactoryNoWindowCreator::Get();
  CInteropLibraryLoaderSetCreator::Get();
  CInteropCudaDirectXIntelAdapterIDCreator::Get();
  CInteropDirectXCudaAdapterIDCreator::Get();
  CInteropDirectXIntelAdapterIDCreator::Get();
  CInteropDirectXATIAdapterIDCreator::Get();
  CIntelAdapterIDCreator::Get();

  TInteropCast<UInteropHub>::Get();
  TInteropCast<UInteropStatics>::Get();
  TInteropCast<CInteropSpawningDeviceSet>::Get();
  TInteropCast<CInteropSupportFactory>::Get();
  TInteropCast<CInteropLibraryLoaderSet>::Get();
  TInteropCast<CInteropCudaDirectXIntelAdapterID>::Get();
  TInteropCast<CInteropDirectXCudaAdapterID>::Get();
  TInteropCast<CInteropDirectXIntelAdapterID>::Get();
  TInteropCast<CInteropDirectXATIAdapterID>::Get();
  TInteropCast<CIntelAdapterID>::Get();
}
