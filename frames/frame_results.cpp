#include "frames/frame_results.h"

#include "base/objects/once_static.h"

namespace {

struct AFResultNames_kAFResultFacility final : ULQResultNameProvider {
  AFResultNames_kAFResultFacility() : ULQResultNameProvider(kAFResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override { return GetAFResultName(code); }
};

constinit TOnceStatic<AFResultNames_kAFResultFacility> sAFResultNames;

// Start-up step: the names exist before any frame is made.
const bool sAFResultNamesForced = (InitAFResultNames(), true);

}  // namespace

const char* GetAFResultName(UlqResult code) {
  switch (code) {
    case kAFSpecNeedsTraits: return "Spec must include traits";
    case kAFNeedsCPUAdapter: return "Operation requires a CPU adapter ID";
    case kAFAlreadyMapped: return "Tried to map an already-mapped memory buffer";
    case kAFNotMapped: return "Tried to unmap an unmapped memory buffer";
    case kAFStoreAssignFailed: return "The specified store for the conversion failed to assign a frame";
    case kAFTempFrameFailed: return "Failed to assign a temp frame for the conversion";
    case kAFCannotConstructFrame: return "Can't default-construct a frame for the conversion";
    case kAFDeviceSetMismatch:
      return "The device set must be the same as the one for the parent converter";
    case kAFConstructionDisallowed: return "Frame construction disallowed but no frame is provided";
    case kAFBufferConversionFailed: return "Buffer conversion failed";
    case kAFNoLookupInHardLinked: return "Function lookups not supported for hard-linked libraries";
    case kAFMappingNotSupported: return "This frame class does not support memory mapping/unmapping";
    case kAFPixelFormatNotSupported: return "Pixel format not supported by this operation";
    case kAFLibraryNotInstalled: return "Operation requires a library not installed on user's system";
    case kAFIncongruentParameters: return "Conversion parameters are incongruent";
    case kAFSourceSpecMismatch: return "Source spec does not match input frame";
    default: return nullptr;
  }
}

void InitAFResultNames() { sAFResultNames.Get(); }
