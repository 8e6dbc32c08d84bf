#include "frames/interop/interop_signatures.h"

#include "frames/cuda/cuda_adapter_id.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_library_loader_set.h"
#include "frames/interop/interop_spawning_device_set.h"
#include "frames/interop/interop_statics.h"
#include "frames/interop/interop_support_factory.h"

namespace {

template <class Identity, bool kAtStartUp>
constexpr CFrameSignature InteropCreatorRow() {
  return {kCreatorEntryName, &Identity::Text, &Identity::Get, kAtStartUp};
}
template <class T>
constexpr CFrameSignature InteropCastRow() {
  return {kDynamicCastEntryName, &TInteropCast<T>::Text, &TInteropCast<T>::Get, true};
}

constexpr bool kInteropStartUp = true;
constexpr bool kInteropFirstUse = false;

// Creators that serve other modules come first, then the ones the back-end's
// own code registers by using them, then the casts; the start-up step walks
// this table, so its order is the order of registration.
const CFrameSignature kInteropSignatures[] = {
    InteropCreatorRow<UInteropHubCreator, kInteropStartUp>(),
    InteropCreatorRow<UInteropStaticsCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSpawningDeviceSetChildCopyCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSpawningDeviceSetCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSupportFactoryCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropSupportFactoryNoWindowCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropLibraryLoaderSetCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropCudaDirectXIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXCudaAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CInteropDirectXATIAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<CIntelAdapterIDCreator, kInteropStartUp>(),
    InteropCreatorRow<UInteropHubFromFactoryCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropSpawningDeviceSetOnFactoryCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropSpawningDeviceSetChildCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropCudaDirectXIntelAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXCudaAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXIntelAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CInteropDirectXATIAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CCudaAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCreatorRow<CDirectXAdapterIDEnumerationCreator, kInteropFirstUse>(),
    InteropCastRow<UInteropHub>(),
    InteropCastRow<UInteropStatics>(),
    InteropCastRow<CInteropSpawningDeviceSet>(),
    InteropCastRow<CInteropSupportFactory>(),
    InteropCastRow<CInteropLibraryLoaderSet>(),
    InteropCastRow<CInteropCudaDirectXIntelAdapterID>(),
    InteropCastRow<CInteropDirectXCudaAdapterID>(),
    InteropCastRow<CInteropDirectXIntelAdapterID>(),
    InteropCastRow<CInteropDirectXATIAdapterID>(),
    InteropCastRow<CIntelAdapterID>(),
};

}  // namespace

std::span<const CFrameSignature> GetInteropSignatures() { return kInteropSignatures; }

void RegisterInteropSignatureIDs() {
  // Each getter registers once and answers at once afterwards.
  for (const CFrameSignature& signature : kInteropSignatures) {
    if (signature.atStartUp) signature.get();
  }
}
