#include "frames/amf/amf_signatures.h"

#include "frames/abstract_frame_store.h"
#include "frames/amf/amf_results.h"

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
const CFrameSignature kAMFSignatures[] = {
    Creator<CAMFConversionSessionCreator, kStartUp>(),
    Creator<CAMFEncodingSessionH265Creator, kStartUp>(),
    Creator<CAMFEncodingSessionH264Creator, kStartUp>(),
    Creator<CATISpawningDeviceSetCreator, kStartUp>(),
    Creator<CATILibraryLoaderSetCreator, kStartUp>(),
    Creator<CAMFFrameOnContextCreator, kStartUp>(),
    Creator<CAMFLibraryCreator, kStartUp>(),
    Creator<CAMFFrameOnContextPtrCreator, kFirstUse>(),
    Creator<CAMFFrameOfStoreCreator, kFirstUse>(),
    Creator<CAMFFrameOverSurfaceCreator, kFirstUse>(),
    Creator<CAMFFrameOverSurfaceByValueCreator, kFirstUse>(),
    Creator<CATISpawningDeviceSetChildCreator, kFirstUse>(),
    Cast<CATISpawningDeviceSetCast>(),
    Cast<CATILibraryLoaderSetCast>(),
    Cast<CAMFConversionSessionCast>(),
    Cast<CAMFEncodingSessionH265Cast>(),
    Cast<CAMFEncodingSessionH264Cast>(),
    Cast<CAMFEncodingSessionCast>(),
    Cast<CAMFFrameCast>(),
    Cast<CAMFLibraryCast>(),
};

}  // namespace

namespace {
// The start-up registrations exist before the program's entry point.
const bool sAMFClassesForced = (RegisterAMFClasses(), true);
}  // namespace

std::span<const CFrameSignature> GetAMFSignatures() { return kAMFSignatures; }

void RegisterAMFClasses() {
  for (const CFrameSignature& signature : kAMFSignatures) {
    if (signature.get == &CAMFLibraryCast::Get) InitAMFResultNames();
    if (signature.atStartUp) signature.get();
  }
}
