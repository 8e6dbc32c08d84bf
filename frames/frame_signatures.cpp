#include "frames/frame_signatures.h"

#include "base/objects/memory_buffer_block.h"
#include "base/objects/recycled_object.h"
#include "base/logging/relay_logger.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_library.h"
#include "frames/abstract_frame_store.h"
#include "frames/abstract_hub.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/memory/memory_buffer_library.h"

namespace {

template <class Identity, bool kAtStartUp>
constexpr CFrameSignature Creator() {
  return {kCreatorEntryName, &Identity::Text, &Identity::Get, kAtStartUp};
}
template <class T>
constexpr CFrameSignature Cast() {
  return {kDynamicCastEntryName, &TFrameCast<T>::Text, &TFrameCast<T>::Get, true};
}

constexpr bool kStartUp = true;
constexpr bool kFirstUse = false;

const CFrameSignature kFrameSignatures[] = {
    Creator<CAbstractAdapterIDSetCreator, kStartUp>(),
    Creator<CAbstractFrameCompletionMarkerCreator, kFirstUse>(),
    Creator<CAbstractFrameConverterChildCreator, kStartUp>(),
    Creator<CAbstractFrameConverterCreator, kStartUp>(),
    Creator<CAbstractFrameDeviceSetCreator, kStartUp>(),
    Creator<CAbstractFrameDeviceSetChildCreator, kFirstUse>(),
    Creator<CAbstractFrameLibraryOverModuleCreator, kStartUp>(),
    Creator<CAbstractFrameLibraryLoadingCreator, kStartUp>(),
    Creator<CAbstractFrameLibrarySetCreator, kStartUp>(),
    Creator<CAbstractFrameStoreOnDeviceCreator, kFirstUse>(),
    Creator<CAbstractFrameStoreInSetNamedCreator, kFirstUse>(),
    Creator<CAbstractFrameStoreOnConstDeviceCreator, kStartUp>(),
    Creator<CAbstractFrameStoreInSetCreator, kStartUp>(),
    Creator<CAbstractLibraryLoaderSetCreator, kStartUp>(),
    Creator<CAbstractSpawningDeviceSetChildCreator, kFirstUse>(),
    Creator<CAbstractSpawningDeviceSetCreator, kStartUp>(),
    Creator<CMappedFrameBlockCreator, kFirstUse>(),
    Creator<CMappedMemoryFrameBlockCreator, kFirstUse>(),
    Creator<CMappedFrameBlockWaitingCreator, kStartUp>(),
    Creator<CMemoryBufferAdapterIDCreator, kStartUp>(),
    Creator<CMemoryBufferBlockCreator, kFirstUse>(),
    Creator<CMemoryBufferBlockByValueCreator, kStartUp>(),
    Creator<CMemoryBufferDeviceCreator, kFirstUse>(),
    Creator<CMemoryBufferDeviceAlignedCreator, kStartUp>(),
    Creator<CMemoryBufferFrameCopyCreator, kFirstUse>(),
    Creator<CMemoryBufferFrameOverBlockCreator, kFirstUse>(),
    Creator<CMemoryBufferFrameConstCopyCreator, kStartUp>(),
    Creator<CMemoryBufferFrameForStoreCreator, kFirstUse>(),
    Creator<CMemoryBufferFrameOverConstBlockCreator, kStartUp>(),
    Creator<CMemoryBufferFrameOnDeviceCreator, kStartUp>(),
    Creator<CMemoryBufferFrameOverPlanesCreator, kStartUp>(),
    Creator<CMemoryBufferFrameOverTraitsCreator, kStartUp>(),
    Creator<CMemoryBufferFrameOnDevicePointerCreator, kFirstUse>(),
    Creator<CMemoryBufferLibraryCreator, kStartUp>(),
    Cast<CAbstractAdapterIDSet>(),
    Cast<CAbstractFrameCompletionMarker>(),
    Cast<CAbstractFrameConverter>(),
    Cast<CAbstractFrameLibrary>(),
    Cast<CAbstractFrameLibrarySet>(),
    Cast<CAbstractFrameStore>(),
    Cast<CAbstractLibraryLoaderSet>(),
    Cast<CAbstractSpawningDeviceSet>(),
    Cast<CMappedFrameBlock>(),
    Cast<CMemoryBufferAdapterID>(),
    Cast<CMemoryBufferDevice>(),
    Cast<CMemoryBufferLibrary>(),
    Cast<UAbstractHub>(),
    Cast<UAbstractStatics>(),
};

}  // namespace

std::span<const CFrameSignature> GetFrameSignatures() { return kFrameSignatures; }

void InitFrameSignatureRegistrations() {
  for (const CFrameSignature& signature : kFrameSignatures) {
    if (signature.atStartUp) signature.get();
  }
}
