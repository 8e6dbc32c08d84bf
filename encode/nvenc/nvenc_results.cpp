#include "encode/nvenc/nvenc_results.h"

#include "base/objects/once_static.h"

namespace {

struct NVENCResults_kNVENCResultFacility final : ULQResultNameProvider {
  NVENCResults_kNVENCResultFacility() : ULQResultNameProvider(kNVENCResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    if (static_cast<uint32_t>(code) >> 16 != 0x8BF3u) return nullptr;
    const NVENCSTATUS status = static_cast<NVENCSTATUS>(code & 0xFFFF);
    // 0x8BF30000 is no status the runtime answers: success is never a failure code.
    return status == kNVENCSuccess ? nullptr : NVENCStatusName(status);
  }
};

constinit TOnceStatic<NVENCResults_kNVENCResultFacility> sNVENCResultNames;

// Start-up step: NVENC codes can be named before (or without) the runtime.
const bool sNVENCResultNamesForced = (InitNVENCResultNames(), true);

constexpr const char* kNVENCStatusNames[] = {
    "NV_ENC_SUCCESS (API call returned with no errors)",
    "NV_ENC_ERR_NO_ENCODE_DEVICE (no encode capable devices were detected)",
    "NV_ENC_ERR_UNSUPPORTED_DEVICE (device passed by the client is not supported)",
    "NV_ENC_ERR_INVALID_ENCODERDEVICE (encoder device supplied by the client is not valid)",
    "NV_ENC_ERR_INVALID_DEVICE (device passed to the API call is not valid)",
    "NV_ENC_ERR_DEVICE_NOT_EXIST (device needs to be reinitialized and encoder restarted)",
    "NV_ENC_ERR_INVALID_PTR (one or more invalid pointers passed to the API call)",
    "NV_ENC_ERR_INVALID_EVENT (completion event passed is not valid)",
    "NV_ENC_ERR_INVALID_PARAM (one or more passed parameter is not valid)",
    "NV_ENC_ERR_INVALID_CALL (an API call was made in the wrong sequence/order)",
    "NV_ENC_ERR_OUT_OF_MEMORY (unable to allocate enough memory)",
    "NV_ENC_ERR_ENCODER_NOT_INITIALIZED (encoder not initialized or initialization failed)",
    "NV_ENC_ERR_UNSUPPORTED_PARAM (unsupported parameter passed by the client)",
    "NV_ENC_ERR_LOCK_BUSY (doNotWait was set and output was still busy, must retry)",
    "NV_ENC_ERR_NOT_ENOUGH_BUFFER (user buffer is too small for this operation)",
    "NV_ENC_ERR_INVALID_VERSION (installed driver is older than the API minimum)",
    "NV_ENC_ERR_MAP_FAILED (could not map the input resource provided by the client)",
    "NV_ENC_ERR_NEED_MORE_INPUT (insufficient input received, must retry)",
    "NV_ENC_ERR_ENCODER_BUSY (encoder still busy, must retry)",
    "NV_ENC_ERR_EVENT_NOT_REGISTERD (completion event was not registered)",
    "NV_ENC_ERR_GENERIC (unspecified error)",
    "NV_ENC_ERR_INCOMPATIBLE_CLIENT_KEY (blocked due to insufficient licensing on system)",
    "NV_ENC_ERR_UNIMPLEMENTED (feature not implemented for the current version)",
    "NV_ENC_ERR_RESOURCE_REGISTER_FAILED (external resource registration failed)",
    "NV_ENC_ERR_RESOURCE_NOT_REGISTERED (resource was not previously registered)",
    "NV_ENC_ERR_RESOURCE_NOT_MAPPED (resource was not previously mapped)",
};

}  // namespace

const char* NVENCStatusName(NVENCSTATUS status) {
  constexpr int32_t kCount =
      static_cast<int32_t>(sizeof(kNVENCStatusNames) / sizeof(*kNVENCStatusNames));
  return status >= 0 && status < kCount ? kNVENCStatusNames[status] : nullptr;
}

void InitNVENCResultNames() { sNVENCResultNames.Get(); }
