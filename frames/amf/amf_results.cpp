#include "frames/amf/amf_results.h"

#include "base/objects/once_static.h"

namespace {

struct AMFResults_kAMFResultFacility final : ULQResultNameProvider {
  AMFResults_kAMFResultFacility() : ULQResultNameProvider(kAMFResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    const AMF_RESULT result = AMFResultOfProgramResult(code);
    return result == kAMFOk ? nullptr : AMFResultName(result);
  }
};

constinit TOnceStatic<AMFResults_kAMFResultFacility> sAMFResultNames;

// Start-up step: AMF results can be named before the runtime loads.
const bool sAMFResultNamesForced = (InitAMFResultNames(), true);

constexpr const char* kAMFResultNames[] = {
    "AMF_OK",
    "AMF_FAIL",
    "AMF_UNEXPECTED",
    "AMF_ACCESS_DENIED",
    "AMF_INVALID_ARG",
    "AMF_OUT_OF_RANGE",
    "AMF_OUT_OF_MEMORY",
    "AMF_INVALID_POINTER",
    "AMF_NO_INTERFACE",
    "AMF_NOT_IMPLEMENTED",
    "AMF_NOT_SUPPORTED",
    "AMF_NOT_FOUND",
    "AMF_ALREADY_INITIALIZED",
    "AMF_NOT_INITIALIZED",
    "AMF_INVALID_FORMAT (invalid data format)",
    "AMF_WRONG_STATE",
    "AMF_FILE_NOT_OPEN (cannot open file)",
    "AMF_NO_DEVICE",
    "AMF_DIRECTX_FAILED",
    "AMF_OPENCL_FAILED",
    "AMF_GLX_FAILED (failed to use GLX)",
    "AMF_XV_FAILED (failed to use Xv extension)",
    "AMF_ALSA_FAILED (failed to use ALSA)",
    "AMF_EOF",
    "AMF_REPEAT",
    "AMF_INPUT_FULL (by SubmitInput if input queue is full)",
    "AMF_RESOLUTION_CHANGED (client needs to Drain/Terminate/Init)",
    "AMF_RESOLUTION_UPDATED (resolution changed in adaptive mode, new ROI will be set on output "
    "on newly decoded frames)",
    "AMF_INVALID_DATA_TYPE",
    "AMF_INVALID_RESOLUTION (width or height)",
    "AMF_CODEC_NOT_SUPPORTED",
    "AMF_SURFACE_FORMAT_NOT_SUPPORTED",
    "AMF_SURFACE_MUST_BE_SHARED (DX11: (MiscFlags & D3D11_RESOURCE_MISC_SHARED) == 0, DX9: No "
    "shared handle found)",
    "AMF_DECODER_NOT_PRESENT (failed to create the decoder)",
    "AMF_DECODER_SURFACE_ALLOCATION_FAILED (failed to create the surface for decoding)",
    "AMF_DECODER_NO_FREE_SURFACES",
    "AMF_ENCODER_NOT_PRESENT (failed to create the encoder)",
    "AMF_DEM_ERROR",
    "AMF_DEM_PROPERTY_READONLY",
    "AMF_DEM_REMOTE_DISPLAY_CREATE_FAILED",
    "AMF_DEM_START_ENCODING_FAILED",
    "AMF_DEM_QUERY_OUTPUT_FAILED",
};

}  // namespace

const char* AMFResultName(AMF_RESULT result) {
  constexpr int32_t kCount = static_cast<int32_t>(sizeof(kAMFResultNames) / sizeof(*kAMFResultNames));
  return result >= 0 && result < kCount ? kAMFResultNames[result] : nullptr;
}

void InitAMFResultNames() { sAMFResultNames.Get(); }
