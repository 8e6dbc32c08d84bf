#include "encode/nvenc/nvenc_library.h"

#include <cstring>

#include "encode/nvenc/nvenc_results.h"

namespace {

constexpr const char* kNVENCFileName = "nvEncodeAPI64.dll";

}  // namespace

NVidiaVideoLibrary::NVidiaVideoLibrary(const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kNVENCFileName, true, false, logger) {
  Initialize();
}

NVidiaVideoLibrary::NVidiaVideoLibrary(OwnedPath, const char* absolutePath,
                                       const CRelayLoggerPtr& logger)
    : CAbstractFrameLibrary(kOwnedPath, absolutePath, false, logger) {
  Initialize();
}

void NVidiaVideoLibrary::Initialize() {
  auto createInstance = reinterpret_cast<NvEncodeAPICreateInstance_Fn>(
      FindFunction("NvEncodeAPICreateInstance", false));
  if (createInstance == nullptr) {
    throw static_cast<int>(kResultCallNotImplemented);  // only where throwing is disabled
  }
  std::memset(&functions, 0, sizeof(functions));
  functions.version = kNVENCFunctionListVersion;
  const NVENCSTATUS status = createInstance(&functions);
  if (status != kNVENCSuccess) {
    // Nothing of a refused list may be called.
    std::memset(&functions, 0, sizeof(functions));
    ThrowIfFailed(MakeNVENCResult(status));
    throw static_cast<int>(MakeNVENCResult(status));  // only where throwing is disabled
  }
}

bool NVidiaVideoLibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeAbstract && subtype == kFrameSubtypeNVENC;
}
