#include "frames/dxva/dxva_signatures.h"

#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/dxva_conversion.h"
#include "frames/dxva/dxva_decoder.h"
#include "frames/dxva/dxva_device_manager.h"
#include "frames/dxva/dxva_library.h"
#include "frames/dxva/dxva_library_loader_set.h"
#include "frames/dxva/dxva_spawning_device_set.h"
#include "frames/dxva/dxva_video_processor.h"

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
// casts. RegisterDXVAEntries makes the start-up ones in this order.
const CFrameSignature kDXVASignatures[] = {
    Creator<CDXVASpawningDeviceSetCreator, kStartUp>(),
    Creator<CDXVALibraryLoaderSetCreator, kStartUp>(),
    Creator<CDXVAVideoProcessorCreator, kStartUp>(),
    Creator<CDXVADecoderCreator, kStartUp>(),
    Creator<CDXVABackBuffersFrameStoreCreator, kStartUp>(),
    Creator<CDXVADeviceManagerCreator, kStartUp>(),
    Creator<CDXVALowLevelDeviceManagerCreator, kStartUp>(),
    Creator<CDXVALibraryOverModuleCreator, kStartUp>(),
    Creator<CDXVALibraryCreator, kStartUp>(),
    Creator<CDXVALibraryByLoggerCreator, kFirstUse>(),
    Creator<CDXVALowLevelDeviceManagerByRefCreator, kFirstUse>(),
    Creator<CDXVABackBuffersFrameStoreByRefCreator, kFirstUse>(),
    Creator<CDXVASpawningDeviceSetChildCreator, kFirstUse>(),
    Creator<CDirect3D9FrameOfStoreCreator, kFirstUse>(),
    Creator<CDirect3D9FrameOverSurfaceByRefCreator, kFirstUse>(),
    Cast<CDXVASpawningDeviceSetCast>(),
    Cast<CDXVALibraryLoaderSetCast>(),
    Cast<CDXVAVideoProcessorCast>(),
    Cast<CDXVADecoderCast>(),
    Cast<CDXVABackBuffersFrameStoreCast>(),
    Cast<CDXVADeviceManagerCast>(),
    Cast<CDXVALowLevelDeviceManagerCast>(),
    Cast<CDXVALibraryCast>(),
};

}  // namespace

std::span<const CFrameSignature> GetDXVASignatures() { return kDXVASignatures; }

void RegisterDXVAEntries() {
  for (const CFrameSignature& signature : kDXVASignatures) {
    if (signature.atStartUp) signature.get();
  }
}
