#include "frames/cuda/cuda_results.h"

#include "base/objects/once_static.h"
#include "base/text/string_builder.h"

namespace {

struct CudaResults_kCudaResultFacility final : ULQResultNameProvider {
  CudaResults_kCudaResultFacility() : ULQResultNameProvider(kCudaResultFacility, -1) {}
  const char* GetResultName(UlqResult result) override {
    const CUresult code = CudaCodeOfResult(result);
    return code == 0 ? nullptr : CudaResultName(code);
  }
};

constinit TOnceStatic<CudaResults_kCudaResultFacility> sCudaResultNames;

// Start-up step: CUDA results can be named before the back-end loads.
const bool sCudaResultNamesForced = (InitCudaResultNames(), true);

}  // namespace

const char* CudaResultName(CUresult code) {
  switch (code) {
    case 0: return "CUDA_SUCCESS (API call returned with no errors)";
    case 1:
      return "CUDA_ERROR_INVALID_VALUE (one or more parameter is not within an acceptable range "
             "of values)";
    case 2:
      return "CUDA_ERROR_OUT_OF_MEMORY (unable to allocate enough memory to perform the "
             "requested operation)";
    case 3: return "CUDA_ERROR_NOT_INITIALIZED (the driver has not been initialized with cuInit)";
    case 4: return "CUDA_ERROR_DEINITIALIZED (the driver is shutting down)";
    case 5: return "CUDA_ERROR_PROFILER_DISABLED (profiling was disabled for this run)";
    case 6: return "CUDA_ERROR_PROFILER_NOT_INITIALIZED (the profiler has not been initialized)";
    case 7: return "CUDA_ERROR_PROFILER_ALREADY_STARTED (profiling has already been started)";
    case 8: return "CUDA_ERROR_PROFILER_ALREADY_STOPPED (profiling has already been stopped)";
    case 100:
      return "CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected by the installed "
             "driver)";
    case 101:
      return "CUDA_ERROR_INVALID_DEVICE (device ordinal does not correspond to a valid CUDA "
             "device)";
    case 200: return "CUDA_ERROR_INVALID_IMAGE (invalid device kernel image or CUDA module)";
    case 201:
      return "CUDA_ERROR_INVALID_CONTEXT (no context bound to current thread/invalid "
             "handle/mixed API versions)";
    case 202: return "CUDA_ERROR_CONTEXT_ALREADY_CURRENT (the context is already current)";
    case 205: return "CUDA_ERROR_MAP_FAILED (mapping of a resource failed)";
    case 206: return "CUDA_ERROR_UNMAP_FAILED (unmapping of a resource failed)";
    case 207: return "CUDA_ERROR_ARRAY_IS_MAPPED (the array is mapped and cannot be destroyed)";
    case 208: return "CUDA_ERROR_ALREADY_MAPPED (the resource is already mapped)";
    case 209: return "CUDA_ERROR_NO_BINARY_FOR_GPU (no suitable kernel image for this device)";
    case 210: return "CUDA_ERROR_ALREADY_ACQUIRED (the resource has already been acquired)";
    case 211: return "CUDA_ERROR_NOT_MAPPED (the resource is not mapped)";
    case 212: return "CUDA_ERROR_NOT_MAPPED_AS_ARRAY (the mapped resource is not an array)";
    case 213: return "CUDA_ERROR_NOT_MAPPED_AS_POINTER (the mapped resource is not a pointer)";
    case 214: return "CUDA_ERROR_ECC_UNCORRECTABLE (an uncorrectable ECC error was detected)";
    case 215:
      return "CUDA_ERROR_UNSUPPORTED_LIMIT (given CUlimit is not supported by the active device)";
    case 216:
      return "CUDA_ERROR_CONTEXT_ALREADY_IN_USE (CUcontext already bound, and can only be bound "
             "to 1 thread at a time)";
    case 300: return "CUDA_ERROR_INVALID_SOURCE (invalid kernel source)";
    case 301: return "CUDA_ERROR_FILE_NOT_FOUND (file not found)";
    case 302:
      return "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND (a link to a shared object could not be "
             "resolved)";
    case 303:
      return "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED (initialization of a shared object failed)";
    case 304: return "CUDA_ERROR_OPERATING_SYSTEM (an operating system call failed)";
    case 400: return "CUDA_ERROR_INVALID_HANDLE (invalid resource handle)";
    case 500: return "CUDA_ERROR_NOT_FOUND (a named symbol was not found)";
    case 600:
      return "CUDA_ERROR_NOT_READY (asynchronous operations issued previously have not completed "
             "yet)";
    case 700:
      return "CUDA_ERROR_LAUNCH_FAILED (exception occurred on the device while executing a "
             "kernel)";
    case 701:
      return "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES (launch did not occur because it did not have "
             "appropriate resources)";
    case 702: return "CUDA_ERROR_LAUNCH_TIMEOUT (the kernel ran longer than the time-out allows)";
    case 703:
      return "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING (the launch used incompatible texturing "
             "modes)";
    case 704:
      return "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED (peer access to that context is already "
             "enabled)";
    case 705:
      return "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED (peer access to that context has not been "
             "enabled)";
    case 706:
      return "CUDA_ERROR_PEER_MEMORY_ALREADY_REGISTERED (the memory is already registered for "
             "peer access)";
    case 707:
      return "CUDA_ERROR_PEER_MEMORY_NOT_REGISTERED (the memory is not registered for peer "
             "access)";
    case 708:
      return "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE (the primary context of the device is already "
             "active)";
    case 709: return "CUDA_ERROR_CONTEXT_IS_DESTROYED (the context has been destroyed)";
    case 999: return "CUDA_ERROR_UNKNOWN (unknown internal error)";
    default: return nullptr;
  }
}

const char* CudaResultText(CUresult code) {
  const char* name = CudaResultName(code);
  return name != nullptr ? name : "<unknown>";
}

void AppendCudaResult(CStringBuilder& text, CUresult code) {
  const char* name = CudaResultName(code);
  if (name != nullptr) text << name;
}

void InitCudaResultNames() { sCudaResultNames.Get(); }
