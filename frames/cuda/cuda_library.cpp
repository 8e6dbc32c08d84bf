#include "frames/cuda/cuda_library.h"

#include <cstdio>

#include "base/objects/signature_id.h"
#include "frames/cuda/cuda_signatures.h"

namespace {

constexpr const char* kCudaFileName = "nvcuda.dll";

// The lookup rows of the entry table's groups: (threshold, minimum driver
// version, kind). Groups B and C gained "_v2" variants with API 3.2; the
// Direct3D interop entries (I, J, K) are optional.
constexpr CCudaEntryRow A{0, 0, kCudaEntryRequired};
constexpr CCudaEntryRow B{3020, 0, kCudaEntryV2Optional};
constexpr CCudaEntryRow C{3020, 3000, kCudaEntryV2Optional};
constexpr CCudaEntryRow D{0, 2010, kCudaEntryRequired};
constexpr CCudaEntryRow E{0, 2030, kCudaEntryRequired};
constexpr CCudaEntryRow F{0, 3000, kCudaEntryRequired};
constexpr CCudaEntryRow G{0, 3010, kCudaEntryRequired};
constexpr CCudaEntryRow H{0, 4000, kCudaEntryRequired};
constexpr CCudaEntryRow I{0, 0, kCudaEntryOptional};
constexpr CCudaEntryRow J{2000, 2000, kCudaEntryOptional};
constexpr CCudaEntryRow K{4000, 4000, kCudaEntryOptional};

// Room for the longest entry name (35 characters) and "_v2".
constexpr int32_t kV2NameCapacity = 128;

// Logs a failed load step at level 4 and throws its program result.
[[noreturn]] void FailLoading(const CRelayLoggerPtr& logger, const char* format, CUresult code) {
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogWarning, format, code,
            CudaResultText(code));
  ThrowIfFailed(MakeCudaResult(code));
  // Only reached where throwing is disabled; a library that did not load
  // must not look loaded.
  throw static_cast<int>(MakeCudaResult(code));
}

}  // namespace

void ResolveCudaEntry(const CCudaLibrary& library, const char* name, const CCudaEntryRow& row,
                      void*& plain, void*& v2) {
  plain = nullptr;
  v2 = nullptr;
  if (library.GetDriverVersion() < row.minDriverVersion) return;
  const bool atThreshold = library.GetClientApiVersion() >= row.threshold;
  if (atThreshold) {
    if (row.kind == kCudaEntryV2Required || row.kind == kCudaEntryV2Optional) {
      char v2Name[kV2NameCapacity];
      std::snprintf(v2Name, sizeof(v2Name), "%s_v2", name);
      v2 = library.FindFunction(v2Name, row.kind == kCudaEntryV2Optional);
    }
  } else if (row.kind != kCudaEntryV2Optional) {
    return;
  }
  const bool optional = row.kind == kCudaEntryOptional || v2 != nullptr;
  plain = library.FindFunction(name, optional);
}

CCudaLibrary::CCudaLibrary(const CRelayLoggerPtr& logger, uint32_t initFlags,
                           int32_t requestedApiVersion)
    : CAbstractFrameLibrary(kCudaFileName, true, false, logger) {
  mClientApiVersion = CompleteLoading(logger, initFlags, requestedApiVersion, mDriverVersion);
  ResolveEntries();
}

CCudaLibrary::CCudaLibrary(OwnedPath, const char* absolutePath, const CRelayLoggerPtr& logger,
                           uint32_t initFlags, int32_t requestedApiVersion)
    : CAbstractFrameLibrary(kOwnedPath, absolutePath, false, logger) {
  mClientApiVersion = CompleteLoading(logger, initFlags, requestedApiVersion, mDriverVersion);
  ResolveEntries();
}

int32_t CCudaLibrary::CompleteLoading(const CRelayLoggerPtr& logger, uint32_t initFlags,
                                      int32_t requestedApiVersion, int32_t& driverVersion) {
  const int32_t clientApiVersion =
      requestedApiVersion > 0 ? requestedApiVersion : kDefaultClientApiVersion;
  driverVersion = 0;

  const auto init = reinterpret_cast<PFN_cuInit>(FindFunction("cuInit", false));
  if (init == nullptr) throw static_cast<int>(kResultCallNotImplemented);  // throwing disabled
  CUresult code = init(initFlags);
  if (code != kCudaSuccess) FailLoading(logger, "Cuda error %d (%s) initializing library.", code);

  driverVersion = kUnknownDriverVersion;
  const auto getVersion =
      reinterpret_cast<PFN_cuDriverGetVersion>(FindFunction("cuDriverGetVersion", true));
  if (getVersion != nullptr) {
    code = getVersion(&driverVersion);
    if (code != kCudaSuccess) {
      FailLoading(logger, "Cuda error %d (%s) getting driver version.", code);
    }
  }

  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo,
            "Cuda library successfully initialized, client version = %d, driver version = %d.",
            clientApiVersion, driverVersion);
  return clientApiVersion;
}

void CCudaLibrary::ResolveEntries() {
#define TARNIX_CUDA_ENTRY_RESOLVE(name, group) name.Resolve(*this, #name, group);
  TARNIX_CUDA_ENTRY_TABLE(TARNIX_CUDA_ENTRY_RESOLVE)
#undef TARNIX_CUDA_ENTRY_RESOLVE
}

bool CCudaLibrary::IsKind(CAbstractFrameType type, CAbstractFrameSubtype subtype) const {
  return type == kFrameTypeCuda &&
         (subtype == kFrameSubtypeDefault || subtype == kFrameSubtypeCudaD3D9Aliased ||
          subtype == kFrameSubtypeCudaD3D11Aliased || subtype == kFrameSubtypeCudaHostMapAliased);
}

int32_t CCudaLibrary::GetDeviceCount() const {
  int32_t count = 0;
  const CUresult code = cuDeviceGetCount.Get()(&count);
  if (code != kCudaSuccess) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError,
              "Cuda error %d (%s) obtaining device count.", code, CudaResultText(code));
    return 0;
  }
  return count;
}

bool CCudaLibrary::IsDeviceCapable(int32_t ordinal) const {
  int32_t major = 0;
  int32_t minor = 0;
  if (cuDeviceComputeCapability.Get()(&major, &minor, ordinal) != kCudaSuccess) return false;
  return major * 16 + minor >= 3 * 16;  // compute capability 3.0
}

// ---- Loader set

CCudaLibraryLoaderSet::CCudaLibraryLoaderSet(const CRelayLoggerPtr& logger)
    : CAbstractLibraryLoaderSet(logger) {}

CAbstractFrameLibraryPtr CCudaLibraryLoaderSet::AttemptToLoadNewLibrary(
    CAbstractFrameType type, CAbstractFrameSubtype subtype) {
  const bool cudaKind =
      type == kFrameTypeCuda &&
      (subtype == kFrameSubtypeAny || subtype == kFrameSubtypeDefault ||
       subtype == kFrameSubtypeCudaD3D9Aliased || subtype == kFrameSubtypeCudaD3D11Aliased ||
       subtype == kFrameSubtypeCudaHostMapAliased);
  if (!cudaKind) return CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary(type, subtype);
  CCudaLibraryPtr library;
  const UlqResult code = CreateLibrary(library);
  if (code != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogSafeNewResult(GetLogger(), "CCudaLibraryLoaderSet::AttemptToLoadNewLibrary", code,
                     "CCudaLibraryPtr, GetLogger()", 1873);
    return nullptr;
  }
  return library;
}

UlqResult CCudaLibraryLoaderSet::CreateLibrary(CCudaLibraryPtr& library) {
  return CCudaLibraryCreator::New(library, GetLogger());
}
