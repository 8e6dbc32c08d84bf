// A stand-in CUDA driver for the tests: exports the driver's entry points
// under their names, answers cuInit, cuDriverGetVersion, cuDeviceGetCount and
// cuDeviceComputeCapability as the test configures it, keeps contexts with a
// per-thread context stack, records the memory calls (plain and "_v2" forms
// with their own record layouts) for the tests to read back, and answers
// every other entry with success. Built three ways:
//   (default)                      every entry, "_v2" variants of the 3.2 API
//   FAKE_CUDA_LEGACY               a driver before 3.2: no cuDriverGetVersion, no
//                                  "_v2" variants, none of the later drivers'
//                                  entries (only what needs no version)
//   FAKE_CUDA_NO_CTX_GET_CURRENT   the default one without cuCtxGetCurrent
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdarg>

namespace {

int32_t sInitResult = 0;
uint32_t sInitFlags = 0xFFFFFFFFu;
int32_t sVersionResult = 0;
int32_t sDriverVersion = 4000;
int32_t sCountResult = 0;
int32_t sDeviceCount = 0;

struct Capability {
  int32_t major;
  int32_t minor;
  int32_t result;
};
constexpr int32_t kMaxDevices = 8;
Capability sCapabilities[kMaxDevices] = {};

// Contexts: what cuCtxCreate made, and each thread's context stack.
struct FakeContext {
  int32_t device;
};
int32_t sCreateResult = 0;
int32_t sPushResult = 0;
uint32_t sApiVersion = 4000;
uint32_t sLastCreateFlags = 0;
std::atomic<int32_t> sLiveContexts{0};
constexpr int32_t kMaxStack = 16;
thread_local FakeContext* tStack[kMaxStack] = {};
thread_local int32_t tDepth = 0;

// The last memory call, as text ("cuMemAlloc_v2 bytes=2560").
char sLastCall[160] = "";

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(sLastCall, sizeof(sLastCall), format, args);
  va_end(args);
}

constexpr int32_t kCudaErrorInvalidContext = 201;
constexpr uint64_t kFakeAddress = 0x7F0000u;

}  // namespace

// An entry whose answer the tests do not look at.
#define FAKE_ENTRY(name) \
  extern "C" int32_t name() { return 0; }

extern "C" {

// ---- Controls for the tests

void FakeCudaConfigure(int32_t initResult, int32_t versionResult, int32_t driverVersion) {
  sInitResult = initResult;
  sVersionResult = versionResult;
  sDriverVersion = driverVersion;
}

uint32_t FakeCudaLastInitFlags() { return sInitFlags; }

void FakeCudaSetDevices(int32_t count, int32_t countResult) {
  sDeviceCount = count;
  sCountResult = countResult;
}

void FakeCudaSetCapability(int32_t ordinal, int32_t major, int32_t minor, int32_t result) {
  if (ordinal >= 0 && ordinal < kMaxDevices) sCapabilities[ordinal] = {major, minor, result};
}

// What cuCtxCreate and cuCtxPushCurrent answer (0: they work), and the API
// version of new contexts.
void FakeCudaSetContextResults(int32_t createResult, int32_t pushResult, uint32_t apiVersion) {
  sCreateResult = createResult;
  sPushResult = pushResult;
  sApiVersion = apiVersion;
}

uint32_t FakeCudaLastCreateFlags() { return sLastCreateFlags; }
int32_t FakeCudaLiveContexts() { return sLiveContexts.load(); }
// The calling thread's context stack.
int32_t FakeCudaStackDepth() { return tDepth; }
void* FakeCudaCurrentContext() { return tDepth > 0 ? tStack[tDepth - 1] : nullptr; }
const char* FakeCudaLastCall() { return sLastCall; }

// ---- The driver

int32_t cuInit(uint32_t flags) {
  sInitFlags = flags;
  return sInitResult;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuDriverGetVersion(int32_t* version) {
  if (sVersionResult != 0) return sVersionResult;
  *version = sDriverVersion;
  return 0;
}
#endif

int32_t cuDeviceGetCount(int32_t* count) {
  if (sCountResult != 0) return sCountResult;
  *count = sDeviceCount;
  return 0;
}

int32_t cuDeviceComputeCapability(int32_t* major, int32_t* minor, int32_t ordinal) {
  if (ordinal < 0 || ordinal >= sDeviceCount || ordinal >= kMaxDevices) return 101;
  const Capability& capability = sCapabilities[ordinal];
  if (capability.result != 0) return capability.result;
  *major = capability.major;
  *minor = capability.minor;
  return 0;
}

int32_t cuDeviceGet(int32_t* device, int32_t ordinal) {
  if (ordinal < 0 || ordinal >= sDeviceCount) return 101;
  *device = ordinal;
  return 0;
}

int32_t cuDeviceGetName(char* name, int32_t length, int32_t device) {
  std::snprintf(name, static_cast<size_t>(length), "Fake CUDA Device %d", device);
  return 0;
}

// ---- Contexts

static int32_t Push(FakeContext* context) {
  if (tDepth == kMaxStack) return 999;
  tStack[tDepth++] = context;
  return 0;
}

static int32_t CreateContext(void** context, uint32_t flags, int32_t device) {
  if (sCreateResult != 0) return sCreateResult;
  sLastCreateFlags = flags;
  auto* made = new FakeContext{device};
  ++sLiveContexts;
  *context = made;
  return Push(made);
}

int32_t cuCtxCreate(void** context, uint32_t flags, int32_t device) {
  return CreateContext(context, flags, device);
}
#if !defined(FAKE_CUDA_LEGACY)
int32_t cuCtxCreate_v2(void** context, uint32_t flags, int32_t device) {
  return CreateContext(context, flags, device);
}
#endif

int32_t cuCtxDestroy(void* context) {
  if (context == nullptr) return kCudaErrorInvalidContext;
  delete static_cast<FakeContext*>(context);
  --sLiveContexts;
  return 0;
}

int32_t cuCtxPushCurrent(void* context) {
  if (sPushResult != 0) return sPushResult;
  if (context == nullptr) return kCudaErrorInvalidContext;
  return Push(static_cast<FakeContext*>(context));
}

int32_t cuCtxPopCurrent(void** context) {
  if (tDepth == 0) return kCudaErrorInvalidContext;
  FakeContext* top = tStack[--tDepth];
  if (context != nullptr) *context = top;
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY) && !defined(FAKE_CUDA_NO_CTX_GET_CURRENT)
int32_t cuCtxGetCurrent(void** context) {
  *context = tDepth > 0 ? tStack[tDepth - 1] : nullptr;
  return 0;
}
#endif

int32_t cuCtxGetDevice(int32_t* device) {
  if (tDepth == 0) return kCudaErrorInvalidContext;
  *device = tStack[tDepth - 1]->device;
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuCtxGetApiVersion(void* context, uint32_t* version) {
  if (context == nullptr) return kCudaErrorInvalidContext;
  *version = sApiVersion;
  return 0;
}
#endif

// ---- Memory: the plain forms take the 32-bit records of the API before 3.2

static uint64_t PadTo512(uint64_t bytes) { return (bytes + 511u) & ~uint64_t{511}; }

int32_t cuMemAllocPitch(uint32_t* address, uint32_t* pitch, uint32_t width, uint32_t height,
                        uint32_t element) {
  Record("cuMemAllocPitch width=%u height=%u element=%u", width, height, element);
  *address = static_cast<uint32_t>(kFakeAddress);
  *pitch = static_cast<uint32_t>(PadTo512(width));
  return 0;
}
int32_t cuMemAlloc(uint32_t* address, uint32_t bytes) {
  Record("cuMemAlloc bytes=%u", bytes);
  *address = static_cast<uint32_t>(kFakeAddress);
  return 0;
}
int32_t cuMemFree(uint32_t address) {
  Record("cuMemFree address=%X", address);
  return 0;
}

struct FakeArrayDescriptorV1 {
  uint32_t width;
  uint32_t height;
  int32_t format;
  uint32_t channels;
};
struct FakeArrayDescriptor {
  size_t width;
  size_t height;
  int32_t format;
  uint32_t channels;
};

int32_t cuArrayGetDescriptor(FakeArrayDescriptorV1* descriptor, void* array) {
  if (array == nullptr) return 1;
  Record("cuArrayGetDescriptor");
  *descriptor = {640, 360, 1, 4};
  return 0;
}
int32_t cuTexRefSetAddress2D(void* texture, const FakeArrayDescriptorV1* descriptor,
                             uint32_t address, uint32_t pitch) {
  Record("cuTexRefSetAddress2D %ux%u format=%d channels=%u address=%X pitch=%u",
         descriptor->width, descriptor->height, descriptor->format, descriptor->channels, address,
         pitch);
  return 0;
}

#if !defined(FAKE_CUDA_LEGACY)
int32_t cuMemAllocPitch_v2(uint64_t* address, size_t* pitch, size_t width, size_t height,
                           uint32_t element) {
  Record("cuMemAllocPitch_v2 width=%u height=%u element=%u", static_cast<uint32_t>(width),
         static_cast<uint32_t>(height), element);
  *address = kFakeAddress;
  *pitch = static_cast<size_t>(PadTo512(width));
  return 0;
}
int32_t cuMemAlloc_v2(uint64_t* address, size_t bytes) {
  Record("cuMemAlloc_v2 bytes=%u", static_cast<uint32_t>(bytes));
  *address = kFakeAddress;
  return 0;
}
int32_t cuMemFree_v2(uint64_t address) {
  Record("cuMemFree_v2 address=%X", static_cast<uint32_t>(address));
  return 0;
}
int32_t cuArrayGetDescriptor_v2(FakeArrayDescriptor* descriptor, void* array) {
  if (array == nullptr) return 1;
  Record("cuArrayGetDescriptor_v2");
  *descriptor = {1920, 1080, 2, 1};
  return 0;
}
int32_t cuTexRefSetAddress2D_v2(void* texture, const FakeArrayDescriptor* descriptor,
                                uint64_t address, size_t pitch) {
  Record("cuTexRefSetAddress2D_v2 %ux%u format=%d channels=%u address=%X pitch=%u",
         static_cast<uint32_t>(descriptor->width), static_cast<uint32_t>(descriptor->height),
         descriptor->format, descriptor->channels, static_cast<uint32_t>(address),
         static_cast<uint32_t>(pitch));
  return 0;
}
#endif

}  // extern "C"


// Entries of every driver.
FAKE_ENTRY(cuDeviceGetProperties)
FAKE_ENTRY(cuDeviceGetAttribute)
FAKE_ENTRY(cuCtxAttach)
FAKE_ENTRY(cuCtxDetach)
FAKE_ENTRY(cuCtxSynchronize)
FAKE_ENTRY(cuModuleLoad)
FAKE_ENTRY(cuModuleLoadData)
FAKE_ENTRY(cuModuleUnload)
FAKE_ENTRY(cuModuleGetFunction)
FAKE_ENTRY(cuModuleGetTexRef)
FAKE_ENTRY(cuMemFreeHost)
FAKE_ENTRY(cuMemHostAlloc)
FAKE_ENTRY(cuFuncSetBlockShape)
FAKE_ENTRY(cuFuncSetSharedSize)
FAKE_ENTRY(cuFuncGetAttribute)
FAKE_ENTRY(cuArrayDestroy)
FAKE_ENTRY(cuTexRefCreate)
FAKE_ENTRY(cuTexRefDestroy)
FAKE_ENTRY(cuTexRefSetArray)
FAKE_ENTRY(cuTexRefSetFormat)
FAKE_ENTRY(cuTexRefSetAddressMode)
FAKE_ENTRY(cuTexRefSetFilterMode)
FAKE_ENTRY(cuTexRefSetFlags)
FAKE_ENTRY(cuTexRefGetArray)
FAKE_ENTRY(cuTexRefGetAddressMode)
FAKE_ENTRY(cuTexRefGetFilterMode)
FAKE_ENTRY(cuTexRefGetFormat)
FAKE_ENTRY(cuTexRefGetFlags)
FAKE_ENTRY(cuParamSetSize)
FAKE_ENTRY(cuParamSeti)
FAKE_ENTRY(cuParamSetf)
FAKE_ENTRY(cuParamSetv)
FAKE_ENTRY(cuParamSetTexRef)
FAKE_ENTRY(cuLaunch)
FAKE_ENTRY(cuLaunchGrid)
FAKE_ENTRY(cuLaunchGridAsync)
FAKE_ENTRY(cuEventCreate)
FAKE_ENTRY(cuEventRecord)
FAKE_ENTRY(cuEventQuery)
FAKE_ENTRY(cuEventSynchronize)
FAKE_ENTRY(cuEventDestroy)
FAKE_ENTRY(cuEventElapsedTime)
FAKE_ENTRY(cuStreamCreate)
FAKE_ENTRY(cuStreamQuery)
FAKE_ENTRY(cuStreamSynchronize)
FAKE_ENTRY(cuStreamDestroy)

// Entries that gained a "_v2" variant with API 3.2.
FAKE_ENTRY(cuDeviceTotalMem)
FAKE_ENTRY(cuModuleGetGlobal)
FAKE_ENTRY(cuMemGetInfo)
FAKE_ENTRY(cuMemGetAddressRange)
FAKE_ENTRY(cuMemAllocHost)
FAKE_ENTRY(cuMemHostGetDevicePointer)
FAKE_ENTRY(cuMemcpyHtoD)
FAKE_ENTRY(cuMemcpyDtoH)
FAKE_ENTRY(cuMemcpyDtoD)
FAKE_ENTRY(cuMemcpyDtoA)
FAKE_ENTRY(cuMemcpyAtoD)
FAKE_ENTRY(cuMemcpyHtoA)
FAKE_ENTRY(cuMemcpyAtoH)
FAKE_ENTRY(cuMemcpyAtoA)
FAKE_ENTRY(cuMemcpy2D)
FAKE_ENTRY(cuMemcpy2DUnaligned)
FAKE_ENTRY(cuMemcpy3D)
FAKE_ENTRY(cuMemcpyHtoDAsync)
FAKE_ENTRY(cuMemcpyDtoHAsync)
FAKE_ENTRY(cuMemcpyHtoAAsync)
FAKE_ENTRY(cuMemcpyAtoHAsync)
FAKE_ENTRY(cuMemcpy2DAsync)
FAKE_ENTRY(cuMemcpy3DAsync)
FAKE_ENTRY(cuMemsetD8)
FAKE_ENTRY(cuMemsetD16)
FAKE_ENTRY(cuMemsetD32)
FAKE_ENTRY(cuMemsetD2D8)
FAKE_ENTRY(cuMemsetD2D16)
FAKE_ENTRY(cuMemsetD2D32)
FAKE_ENTRY(cuArrayCreate)
FAKE_ENTRY(cuArray3DCreate)
FAKE_ENTRY(cuArray3DGetDescriptor)
FAKE_ENTRY(cuTexRefSetAddress)
FAKE_ENTRY(cuTexRefGetAddress)
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuDeviceTotalMem_v2)
FAKE_ENTRY(cuModuleGetGlobal_v2)
FAKE_ENTRY(cuMemGetInfo_v2)
FAKE_ENTRY(cuMemGetAddressRange_v2)
FAKE_ENTRY(cuMemAllocHost_v2)
FAKE_ENTRY(cuMemHostGetDevicePointer_v2)
FAKE_ENTRY(cuMemcpyHtoD_v2)
FAKE_ENTRY(cuMemcpyDtoH_v2)
FAKE_ENTRY(cuMemcpyDtoD_v2)
FAKE_ENTRY(cuMemcpyDtoA_v2)
FAKE_ENTRY(cuMemcpyAtoD_v2)
FAKE_ENTRY(cuMemcpyHtoA_v2)
FAKE_ENTRY(cuMemcpyAtoH_v2)
FAKE_ENTRY(cuMemcpyAtoA_v2)
FAKE_ENTRY(cuMemcpy2D_v2)
FAKE_ENTRY(cuMemcpy2DUnaligned_v2)
FAKE_ENTRY(cuMemcpy3D_v2)
FAKE_ENTRY(cuMemcpyHtoDAsync_v2)
FAKE_ENTRY(cuMemcpyDtoHAsync_v2)
FAKE_ENTRY(cuMemcpyHtoAAsync_v2)
FAKE_ENTRY(cuMemcpyAtoHAsync_v2)
FAKE_ENTRY(cuMemcpy2DAsync_v2)
FAKE_ENTRY(cuMemcpy3DAsync_v2)
FAKE_ENTRY(cuMemsetD8_v2)
FAKE_ENTRY(cuMemsetD16_v2)
FAKE_ENTRY(cuMemsetD32_v2)
FAKE_ENTRY(cuMemsetD2D8_v2)
FAKE_ENTRY(cuMemsetD2D16_v2)
FAKE_ENTRY(cuMemsetD2D32_v2)
FAKE_ENTRY(cuArrayCreate_v2)
FAKE_ENTRY(cuArray3DCreate_v2)
FAKE_ENTRY(cuArray3DGetDescriptor_v2)
FAKE_ENTRY(cuTexRefSetAddress_v2)
FAKE_ENTRY(cuTexRefGetAddress_v2)
#endif

// Its variant came with driver 3.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuGraphicsResourceGetMappedPointer)
FAKE_ENTRY(cuGraphicsResourceGetMappedPointer_v2)
#endif

// Driver 2.1.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuModuleLoadDataEx)
FAKE_ENTRY(cuModuleLoadFatBinary)
FAKE_ENTRY(cuD3D9GetDevice)
FAKE_ENTRY(cuD3D9CtxCreate)
FAKE_ENTRY(cuGraphicsD3D9RegisterResource)
#endif

// Driver 2.3.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuMemHostGetFlags)
FAKE_ENTRY(cuD3D10GetDevice)
FAKE_ENTRY(cuD3D10CtxCreate)
FAKE_ENTRY(cuGraphicsD3D10RegisterResource)
#endif

// Driver 3.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuMemcpyDtoDAsync)
FAKE_ENTRY(cuFuncSetCacheConfig)
FAKE_ENTRY(cuGraphicsUnregisterResource)
FAKE_ENTRY(cuGraphicsSubResourceGetMappedArray)
FAKE_ENTRY(cuGraphicsResourceSetMapFlags)
FAKE_ENTRY(cuGraphicsMapResources)
FAKE_ENTRY(cuGraphicsUnmapResources)
FAKE_ENTRY(cuGetExportTable)
FAKE_ENTRY(cuD3D11GetDevice)
FAKE_ENTRY(cuD3D11CtxCreate)
FAKE_ENTRY(cuGraphicsD3D11RegisterResource)
#endif

// Driver 3.1.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuModuleGetSurfRef)
FAKE_ENTRY(cuSurfRefSetArray)
FAKE_ENTRY(cuSurfRefGetArray)
FAKE_ENTRY(cuCtxSetLimit)
FAKE_ENTRY(cuCtxGetLimit)
#endif

// Driver 4.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuCtxSetCurrent)
FAKE_ENTRY(cuMemHostRegister)
FAKE_ENTRY(cuMemHostUnregister)
FAKE_ENTRY(cuMemcpy)
FAKE_ENTRY(cuMemcpyPeer)
FAKE_ENTRY(cuLaunchKernel)
#endif

// Optional Direct3D 9 entries of every driver.
FAKE_ENTRY(cuD3D9Begin)
FAKE_ENTRY(cuD3D9End)
FAKE_ENTRY(cuD3D9RegisterVertexBuffer)
FAKE_ENTRY(cuD3D9MapVertexBuffer)
FAKE_ENTRY(cuD3D9UnmapVertexBuffer)
FAKE_ENTRY(cuD3D9UnregisterVertexBuffer)
FAKE_ENTRY(cuD3D9GetDirect3DDevice)
FAKE_ENTRY(cuD3D9RegisterResource)
FAKE_ENTRY(cuD3D9UnregisterResource)
FAKE_ENTRY(cuD3D9MapResources)
FAKE_ENTRY(cuD3D9UnmapResources)
FAKE_ENTRY(cuD3D9ResourceSetMapFlags)
FAKE_ENTRY(cuD3D9ResourceGetSurfaceDimensions)
FAKE_ENTRY(cuD3D9ResourceGetMappedArray)
FAKE_ENTRY(cuD3D9ResourceGetMappedPointer)
FAKE_ENTRY(cuD3D9ResourceGetMappedSize)
FAKE_ENTRY(cuD3D9ResourceGetMappedPitch)

// Optional entries of driver 2.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuDeviceGetPCIBusId)
#endif

// Optional entries of driver 4.0.
#if !defined(FAKE_CUDA_LEGACY)
FAKE_ENTRY(cuD3D9CtxCreateOnDevice)
FAKE_ENTRY(cuD3D10CtxCreateOnDevice)
FAKE_ENTRY(cuD3D11CtxCreateOnDevice)
FAKE_ENTRY(cuD3D11GetDirect3DDevice)
#endif
