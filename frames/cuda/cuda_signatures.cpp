#include "frames/cuda/cuda_signatures.h"

#include "frames/abstract_frame_store.h"
#include "frames/cuda/cuda_adapter_id.h"
#include "frames/cuda/cuda_frame.h"
#include "frames/cuda/cuda_frame_device.h"
#include "frames/cuda/cuda_library.h"
#include "frames/cuda/cuda_module.h"
#include "frames/cuda/cuda_results.h"
#include "frames/cuda/cuda_spawning_device_set.h"

namespace {

template <class Identity, bool kAtStartUp>
constexpr CFrameSignature Creator() {
  return {kCreatorEntryName, &Identity::Text, &Identity::Get, kAtStartUp};
}
template <class Identity>
constexpr CFrameSignature Cast() {
  return {kDynamicCastEntryName, &Identity::Text, &Identity::Get, true};
}

constexpr bool kStartUp = true;
constexpr bool kFirstUse = false;

// In registration order: the start-up creators, the first-use creators, the
// casts (the library's last, after the result names).
const CFrameSignature kCudaSignatures[] = {
    Creator<CCudaSpawningDeviceSetCreator, kStartUp>(),
    Creator<CCudaLibraryLoaderSetCreator, kStartUp>(),
    Creator<CCudaModuleListCreator, kStartUp>(),
    Creator<CHostMappedCudaFrameCreator, kStartUp>(),
    Creator<CCudaFrameCreator, kStartUp>(),
    Creator<CCudaFrameDeviceOnContextCreator, kStartUp>(),
    Creator<CCudaFrameDeviceCreator, kStartUp>(),
    Creator<CCudaAdapterIDCreator, kStartUp>(),
    Creator<CCudaLibraryFullCreator, kStartUp>(),
    Creator<CCudaFrameOfStoreCreator, kFirstUse>(),
    Creator<CCudaFrameOnDevicePointerCreator, kFirstUse>(),
    Creator<CCudaFrameDeviceByRefCreator, kFirstUse>(),
    Creator<CCudaLibraryCreator, kFirstUse>(),
    Creator<CCudaModuleCreator, kFirstUse>(),
    Creator<CCudaSpawningDeviceSetChildCreator, kFirstUse>(),
    Cast<CCudaSpawningDeviceSetCast>(),
    Cast<CCudaLibraryLoaderSetCast>(),
    Cast<CCudaModuleCast>(),
    Cast<CCudaFrameCast>(),
    Cast<CCudaFrameDeviceCast>(),
    Cast<CCudaAdapterIDCast>(),
    Cast<CCudaLibraryCast>(),
};

}  // namespace

namespace {
// The start-up registrations exist before the program's entry point, as the
// result names do.
const bool sCudaClassesForced = (RegisterCudaClasses(), true);
}  // namespace

std::span<const CFrameSignature> GetCudaSignatures() { return kCudaSignatures; }

void RegisterCudaClasses() {
  for (const CFrameSignature& signature : kCudaSignatures) {
    // The result names come before the library's cast, which is last.
    if (signature.get == &CCudaLibraryCast::Get) InitCudaResultNames();
    if (signature.atStartUp) signature.get();
  }
}
