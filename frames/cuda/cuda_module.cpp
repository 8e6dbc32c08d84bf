#include "frames/cuda/cuda_module.h"

#include <cstring>
#include <string>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "frames/cuda/cuda_results.h"

namespace {

constexpr int32_t kCompilerLogBytes = 1024;
constexpr CUresult kCudaMissingEntry = 999;
constexpr CUresult kCudaNotMappedAsPointer = 213;
constexpr CUresult kCudaBadValue = 1;
constexpr CUarray_format kFormatUnsignedInt8 = 1;  // CU_AD_FORMAT_UNSIGNED_INT8
constexpr CUfilter_mode kFilterLinear = 1;         // CU_TR_FILTER_MODE_LINEAR
constexpr uint32_t kReadAsInteger = 1;             // CU_TRSF_READ_AS_INTEGER
constexpr uint32_t kOverrideFormat = 1;            // CU_TRSA_OVERRIDE_FORMAT
constexpr int64_t kPollIntervalNs = 5000000;

// Just-in-time compiler options (CUjit_option).
constexpr CUjit_option kJitMaxRegisters = 0;
constexpr CUjit_option kJitInfoLogBuffer = 3;
constexpr CUjit_option kJitInfoLogBufferBytes = 4;
constexpr CUjit_option kJitErrorLogBuffer = 5;
constexpr CUjit_option kJitErrorLogBufferBytes = 6;

// The context lock of a device taken and given back without adding a
// reference: a module is released while its device is being destroyed.
class CRawContextLock {
 public:
  explicit CRawContextLock(CCudaFrameDevice* device)
      : mDevice(device), mLocked(device != nullptr && device->DoLockContext(false) == 0) {}
  ~CRawContextLock() {
    if (mLocked) mDevice->DoUnlockContext();
  }
  CRawContextLock(const CRawContextLock&) = delete;
  CRawContextLock& operator=(const CRawContextLock&) = delete;
  bool IsLocked() const { return mLocked; }

 private:
  CCudaFrameDevice* mDevice;
  bool mLocked;
};

int32_t AlignmentOf(int32_t size) {
  int32_t alignment = 1;
  while (alignment * 2 <= size && alignment < 16) alignment *= 2;
  return alignment;
}

}  // namespace

// ---- CCudaKernelParams

void CCudaKernelParams::Add(const void* value, int32_t size) {
  if (mCount >= kMaxArguments || value == nullptr || size < 0) return;
  const int32_t alignment = AlignmentOf(size);
  const int32_t start = (mCursor + alignment - 1) / alignment * alignment;
  if (start > kDataBytes || size > kDataBytes - start) return;
  std::memcpy(mData + start, value, static_cast<size_t>(size));
  mPointers[mCount++] = mData + start;
  mCursor = start + size;
}

int32_t CCudaKernelParams::GetOffset(int32_t i) const {
  if (i < 0 || i >= mCount) return -1;
  return static_cast<int32_t>(static_cast<const uint8_t*>(mPointers[i]) - mData);
}

// ---- CCudaModule

CCudaModule::CCudaModule(const CAbstractFrameDeviceModuleParsPtr& pars, CCudaFrameDevice* device,
                         const char* const* pieces)
    : CCudaModule(pars, device, pieces, 32) {}

CCudaModule::CCudaModule(const CAbstractFrameDeviceModuleParsPtr& pars, CCudaFrameDevice* device,
                         const char* const* pieces, int32_t maxRegisters)
    : CAbstractFrameDeviceModule(device, pars), mCudaDevice(device) {
  if (device == nullptr || device->GetLibrary() == nullptr) ThrowIfFailed(kResultPointer);
  mLibrary = device->GetLibrary();
  mApiVersion = device->GetApiVersion();
  Compile(pieces, maxRegisters);
}

void CCudaModule::Compile(const char* const* pieces, int32_t maxRegisters) {
  std::string source;
  for (int32_t i = 0; pieces != nullptr && pieces[i] != nullptr; ++i) source += pieces[i];

  char infoLog[kCompilerLogBytes] = {};
  char errorLog[kCompilerLogBytes] = {};
  CUjit_option options[] = {kJitInfoLogBufferBytes, kJitInfoLogBuffer, kJitErrorLogBufferBytes,
                            kJitErrorLogBuffer, kJitMaxRegisters};
  // The size options go in as values and come back as the filled sizes.
  void* values[] = {reinterpret_cast<void*>(static_cast<uintptr_t>(kCompilerLogBytes)), infoLog,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(kCompilerLogBytes)), errorLog,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(maxRegisters))};

  const CCudaFrameDevicePtr held(mCudaDevice);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(held.Get()));
  CUresult code = kCudaMissingEntry;
  if (!guard.IsLocked()) {
    ThrowIfFailed(kResultUnexpected);
  }
  const auto load = mLibrary->cuModuleLoadDataEx.GetForApiVersion(static_cast<int32_t>(mApiVersion));
  if (load != nullptr) code = load(&mHandle, source.c_str(), 5, options, values);
  guard.Unlock();

  const char* name = GetPars() != nullptr ? GetPars()->GetName() : "";
  const CRelayLoggerPtr& logger = mCudaDevice->GetLogger();
  if (code != 0) {
    CStringBuilder line;
    line << "Cuda error ";
    AppendCudaResult(line, code);
    line << " while compiling " << name;
    // Fixed log tag: tests and log readers match it.
    LogText(logger, "CCudaModule::CCudaModule", kLogError, line);
  }
  const auto filled = [](void* value) { return static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(value)); };
  const uintptr_t errorBytes = filled(values[2]);
  if (errorBytes >= 1 && errorBytes < static_cast<uintptr_t>(kCompilerLogBytes)) {
    errorLog[errorBytes] = '\0';
    CStringBuilder line;
    line << "Error message from Cuda compiler for " << name << ": " << errorLog;
    LogText(logger, "CCudaModule::CCudaModule", kLogError, line);
  }
  const uintptr_t infoBytes = filled(values[0]);
  if (infoBytes >= 1 && infoBytes < static_cast<uintptr_t>(kCompilerLogBytes)) {
    infoLog[infoBytes] = '\0';
    CStringBuilder line;
    line << "Info message from Cuda compiler for " << name << ": " << infoLog;
    LogText(logger, "CCudaModule::CCudaModule", kLogInfo, line);
  }
  if (code != 0) {
    mHandle = nullptr;
    ThrowIfFailed(MakeCudaResult(code));
  }
}

CCudaModule::~CCudaModule() {
  if (mHandle == nullptr) return;
  // cuModuleUnload acts on the current context: the device's own, locked
  // here, and never whatever the releasing thread has current.
  CRawContextLock lock(mCudaDevice);
  const auto unload = mLibrary->cuModuleUnload.GetForApiVersion(static_cast<int32_t>(mApiVersion));
  if (lock.IsLocked() && unload != nullptr) unload(mHandle);
}

UlqResult CCudaModule::Launch2DKernel(const char* name, int32_t width, int32_t height,
                                      int32_t blockWidth, int32_t blockHeight,
                                      CCudaKernelParams& arguments, CUstream stream, bool noWait,
                                      uint32_t sharedBytes) {
  if (name == nullptr || width < 0 || height < 0 || blockWidth < 1 || blockHeight < 1) {
    return kResultInvalidArg;
  }
  // In 64 bits: a width near the 32-bit limit does not wrap the grid.
  const int64_t gridWidth = (int64_t{width} + blockWidth - 1) / blockWidth;
  const int64_t gridHeight = (int64_t{height} + blockHeight - 1) / blockHeight;
  const int32_t api = static_cast<int32_t>(mApiVersion);
  const CCudaFrameDevicePtr held(mCudaDevice);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(held.Get()));
  if (!guard.IsLocked()) return kResultUnexpected;

  const char* failure = nullptr;
  CUresult code = kCudaMissingEntry;
  CUfunction function = nullptr;
  const auto getFunction = mLibrary->cuModuleGetFunction.GetForApiVersion(api);
  if (getFunction != nullptr) code = getFunction(&function, mHandle, name);
  if (code != 0) {
    failure = "Cuda error %d while looking up function %s.";
  } else {
    const auto launch = mLibrary->cuLaunchKernel.GetForApiVersion(api);
    code = launch == nullptr ? kCudaMissingEntry
                             : launch(function, static_cast<uint32_t>(gridWidth),
                                      static_cast<uint32_t>(gridHeight), 1,
                                      static_cast<uint32_t>(blockWidth),
                                      static_cast<uint32_t>(blockHeight), 1, sharedBytes, stream,
                                      arguments.GetPointers(), nullptr);
    if (code != 0) {
      failure = "Cuda upfront error %d running function %s.";
    } else {
      const auto query = mLibrary->cuStreamQuery.GetForApiVersion(api);
      for (;;) {
        code = query == nullptr ? kCudaMissingEntry : query(stream);
        if (code != kCudaErrorNotReady || noWait) break;
        MxSleep(kPollIntervalNs);
      }
      if (code == kCudaErrorNotReady) code = 0;
      if (code != 0) failure = "Cuda completion error %d running function %s.";
    }
  }
  if (failure != nullptr) {
    LogPrintf(mCudaDevice->GetLogger(), "CCudaModule::Launch2DKernel", kLogError, failure, code,
              name);
    return MakeCudaResult(code);
  }
  return kResultSuccess;
}

// ---- CCudaTextureRef

CCudaTextureRef::CCudaTextureRef(const CCudaModulePtr& module, const char* name)
    : mModule(module) {
  if (module == nullptr) ThrowIfFailed(kResultPointer);
  mDevice = CCudaFrameDevicePtr(module->GetCudaDevice());
  const auto lookup = module->GetLibrary()->cuModuleGetTexRef.GetForApiVersion(
      static_cast<int32_t>(module->GetApiVersion()));
  if (lookup == nullptr) ThrowIfFailed(MakeCudaResult(kCudaMissingEntry));
  ThrowIfFailed(MakeCudaResult(lookup(&mReference, module->GetHandle(), name)));
}

CCudaTextureRef::CCudaTextureRef(const CCudaFrameDevicePtr& device) : mDevice(device) {
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  const auto& library = device->GetLibrary();
  if (!library->cuTexRefCreate.IsAvailable() || !library->cuTexRefDestroy.IsAvailable()) {
    ThrowIfFailed(MakeCudaResult(kCudaMissingEntry));
  }
  ThrowIfFailed(MakeCudaResult(library->cuTexRefCreate.Get()(&mReference)));
  mOwned = true;
}

CCudaTextureRef::CCudaTextureRef(const CCudaFrameDevicePtr& device, CUtexref reference)
    : mDevice(device), mReference(reference) {}

CCudaTextureRef::~CCudaTextureRef() {
  if (mOwned && mReference != nullptr) mDevice->GetLibrary()->cuTexRefDestroy.Get()(mReference);
}

CUresult CCudaTextureRef::BindToPlane(const CCudaOnDeviceSpec& spec, int32_t plane, bool as2D) {
  if (mDevice == nullptr) return kCudaMissingEntry;
  if (plane < 0) plane = 0;
  if (plane > 3) return kCudaNotMappedAsPointer;
  const CCudaLibraryPtr& library = mDevice->GetLibrary();
  const int32_t api = static_cast<int32_t>(mDevice->GetApiVersion());
  const auto setArray = library->cuTexRefSetArray.GetForApiVersion(api);
  const auto& setAddress = library->cuTexRefSetAddress;
  const auto setFormat = library->cuTexRefSetFormat.GetForApiVersion(api);
  const auto setFilter = library->cuTexRefSetFilterMode.GetForApiVersion(api);
  const auto setFlags = library->cuTexRefSetFlags.GetForApiVersion(api);
  const bool hasArray = spec.GetArray() != nullptr;
  if ((hasArray && setArray == nullptr) ||
      (!hasArray && (!setAddress.IsAvailable() || setFormat == nullptr)) || setFilter == nullptr ||
      setFlags == nullptr) {
    return kCudaMissingEntry;
  }
  const CImageTraits& traits = spec.GetTraits();
  // A linear binding of bytes; the descriptor's sizes are 32-bit ints.
  const auto bindLinear = [&](CUdeviceptr address, uint64_t bytes, int32_t channels) -> CUresult {
    size_t offset = 0;
    CUresult code;
    if (setAddress.GetV2() != nullptr && setAddress.GetForApiVersion(api) == setAddress.GetV2()) {
      code = setAddress.GetV2()(&offset, mReference, address, static_cast<size_t>(bytes));
    } else {
      if (address > UINT32_MAX || bytes > UINT32_MAX) return kCudaBadValue;
      uint32_t legacyOffset = 0;
      code = reinterpret_cast<PFN_cuTexRefSetAddress_v1>(
          reinterpret_cast<void*>(setAddress.GetPlain()))(
          &legacyOffset, mReference, static_cast<CUdeviceptr_v1>(address),
          static_cast<uint32_t>(bytes));
    }
    if (code != 0) return code;
    return setFormat(mReference, kFormatUnsignedInt8, channels);
  };
  const auto fitsInt = [](int64_t value) { return value >= 0 && value <= INT32_MAX; };

  CUresult code = 0;
  if (hasArray) {
    code = setArray(mReference, spec.GetArray(), kOverrideFormat);
  } else if (spec.GetPlane(plane) == 0) {
    return kCudaNotMappedAsPointer;
  } else if (IsSemiPlanarBlockFormat(traits.GetFormatId())) {
    if (plane > 0) return kCudaNotMappedAsPointer;
    const int64_t width = traits.GetPlaneAllocationWidth(0);
    const int64_t height = 2 * traits.GetPlaneAllocationHeight(0);
    const int32_t channels = traits.GetBytesPerElement(0);
    if (as2D) {
      if (!fitsInt(width) || !fitsInt(height)) return kCudaBadValue;
      code = mDevice->TexRefSetAddress2D(mReference, static_cast<int32_t>(width),
                                         static_cast<int32_t>(height), kFormatUnsignedInt8,
                                         channels, spec.GetPlane(0),
                                         static_cast<size_t>(CudaPlaneRowBytes(traits, 0)));
    } else {
      const uint32_t bytes = traits.GetAdjacentAllocationSize(0, 0, 0, nullptr);
      if (bytes == kBadPlaneLayout) return kCudaBadValue;
      code = bindLinear(spec.GetPlane(0), bytes, channels);
    }
  } else {
    const int32_t channels = traits.GetBytesPerElement(plane);
    if (as2D) {
      const int64_t width = traits.GetPlaneAllocationWidth(0);
      const int64_t height = traits.GetPlaneAllocationHeight(0);
      if (!fitsInt(width) || !fitsInt(height)) return kCudaBadValue;
      code = mDevice->TexRefSetAddress2D(mReference, static_cast<int32_t>(width),
                                         static_cast<int32_t>(height), kFormatUnsignedInt8,
                                         channels, spec.GetPlane(plane),
                                         static_cast<size_t>(CudaPlaneRowBytes(traits, plane)));
    } else {
      const int64_t bytes = CudaPlaneRows(traits, plane) * CudaPlaneRowBytes(traits, plane);
      code = bindLinear(spec.GetPlane(plane), static_cast<uint64_t>(bytes), channels);
    }
  }
  if (code != 0) return code;
  code = setFilter(mReference, kFilterLinear);
  if (code != 0) return code;
  return setFlags(mReference, kReadAsInteger);
}

bool FitsKernelAddressing(const CCudaOnDeviceSpec& spec) {
  const CImageTraits& traits = spec.GetTraits();
  const int32_t count = traits.GetPlaneCount();
  for (int32_t i = 0; i < count && i < 4; ++i) {
    const int64_t rowBytes = CudaPlaneRowBytes(traits, i);
    // A semi-planar block is addressed through plane 0 over both planes' rows.
    const int64_t rows = IsSemiPlanarBlockFormat(traits.GetFormatId())
                             ? 2 * traits.GetPlaneAllocationHeight(0)
                             : CudaPlaneRows(traits, i);
    if (rowBytes < 0 || rows < 0 || rowBytes > INT32_MAX) return false;
    if (rows > 0 && (rows - 1) * rowBytes > INT32_MAX) return false;
  }
  return true;
}
