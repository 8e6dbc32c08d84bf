#include "frames/cuda/cuda_frame_device.h"

#include <cstring>

#include "frames/cuda/cuda_frame.h"
#include "frames/cuda/cuda_kernel_programs.h"
#include "frames/cuda/cuda_module.h"
#include "frames/cuda/cuda_results.h"
#include "frames/cuda/cuda_signatures.h"

namespace {

// The API version from which the driver's records have 64-bit sizes.
constexpr uint32_t kCurrentLayoutApiVersion = 3020;
constexpr CUresult kCudaErrorUnknown = 999;
constexpr CUresult kCudaErrorInvalidValue = 1;

void ThrowIfCudaFailed(CUresult code) { ThrowIfFailed(MakeCudaResult(code)); }

// Whether the entry's function for a context of apiVersion takes the
// current (64-bit) records. Only a "_v2" function does: the plain exports
// keep the layout of the API before 3.2.
template <class Entry>
bool TakesCurrentLayout(const Entry& entry, uint32_t apiVersion) {
  return entry.GetV2() != nullptr &&
         entry.GetForApiVersion(static_cast<int32_t>(apiVersion)) == entry.GetV2();
}

template <class Legacy, class Entry>
Legacy LegacyFunction(const Entry& entry) {
  return reinterpret_cast<Legacy>(reinterpret_cast<void*>(entry.GetPlain()));
}

}  // namespace

CCudaFrameDevice::CCudaFrameDevice(const CCountedPtr<CCudaAdapterID>& adapterID)
    : CAbstractFrameDevice(adapterID != nullptr ? adapterID->GetLogger() : CRelayLoggerPtr(),
                           kDefaultMarkerCheckInterval),
      mAdapterID(adapterID),
      mLibrary(adapterID != nullptr ? adapterID->GetLibrary() : CCudaLibraryPtr()) {
  if (mLibrary == nullptr) ThrowIfFailed(kResultPointer);
  const int32_t ordinal = mAdapterID->GetOrdinal();
  if (ordinal < 0) ThrowIfCudaFailed(kCudaErrorNoDevice);
  int32_t count = 0;
  ThrowIfCudaFailed(mLibrary->cuDeviceGetCount.Get()(&count));
  if (ordinal >= count) ThrowIfCudaFailed(kCudaErrorInvalidDevice);
  ThrowIfCudaFailed(mLibrary->cuDeviceGet.Get()(&mDeviceHandle, ordinal));
  int32_t major = 0;
  int32_t minor = 0;
  ThrowIfCudaFailed(mLibrary->cuDeviceComputeCapability.Get()(&major, &minor, mDeviceHandle));
  if (major < 3) ThrowIfCudaFailed(kCudaErrorUnsupportedLimit);
  // A context of its own, never the device's primary one; the driver's
  // automatic scheduling.
  ThrowIfCudaFailed(mLibrary->cuCtxCreate.Get()(&mContext, kCudaCtxMapHost, mDeviceHandle));
  ReadContextDetails();
  // The new context is current on this thread; the device keeps it current
  // nowhere.
  CUcontext popped = nullptr;
  mLibrary->cuCtxPopCurrent.Get()(&popped);
}

CCudaFrameDevice::CCudaFrameDevice(const CCountedPtr<CCudaAdapterID>& adapterID,
                                   CUcontext context)
    : CAbstractFrameDevice(adapterID != nullptr ? adapterID->GetLogger() : CRelayLoggerPtr(),
                           kDefaultMarkerCheckInterval),
      mAdapterID(adapterID),
      mLibrary(adapterID != nullptr ? adapterID->GetLibrary() : CCudaLibraryPtr()) {
  if (mLibrary == nullptr || context == nullptr) ThrowIfFailed(kResultPointer);
  // The context passes to the device only once it is accepted: a refused
  // one stays its maker's to destroy.
  ThrowIfCudaFailed(mLibrary->cuCtxPushCurrent.Get()(context));
  CUcontext popped = nullptr;
  int32_t major = 0;
  int32_t minor = 0;
  CUresult code = mLibrary->cuCtxGetDevice.Get()(&mDeviceHandle);
  if (code == kCudaSuccess) {
    code = mLibrary->cuDeviceComputeCapability.Get()(&major, &minor, mDeviceHandle);
  }
  if (code == kCudaSuccess && major < 3) code = kCudaErrorUnsupportedLimit;
  if (code != kCudaSuccess) {
    mLibrary->cuCtxPopCurrent.Get()(&popped);
    ThrowIfCudaFailed(code);
  }
  mContext = context;
  ReadContextDetails();
  mLibrary->cuCtxPopCurrent.Get()(&popped);
}

CCountedPtr<CAbstractFrame> CCudaFrameDevice::MakeFrame(const CAbstractFrameSpec& spec) {
  CCudaFramePtr frame;
  const UlqResult code = CCudaFrameOnDevicePointerCreator::New(frame, this, spec);
  if (code != kResultSuccess) {
    // Fixed log tag and text: tests and log readers match them.
    LogPrintf(GetLogger(), "CCudaFrameDevice::MakeFrame", kLogWarning,
              "Error %d (%s) evaluating SafeNew(CCudaFramePtr, this, spec) at line 977.",
              static_cast<int32_t>(code), ResultName(code));
    return nullptr;
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

CCountedPtr<CAbstractFrame> CCudaFrameDevice::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  CCudaFramePtr frame;
  const UlqResult code = CCudaFrameOfStoreCreator::New(frame, store);
  if (code != kResultSuccess) {
    LogPrintf(GetLogger(), "CCudaFrameDevice::MakeFrameForStore", kLogWarning,
              "Error %d (%s) evaluating SafeNew(CCudaFramePtr, store) at line 982.",
              static_cast<int32_t>(code), ResultName(code));
    return nullptr;
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

CAbstractFrameDeviceModulePtr CCudaFrameDevice::AttemptToMakeNewModule(
    const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t /*flags*/) {
  // The back-end has one module; its name stands for every kernel in it.
  if (pars == nullptr || std::strcmp(pars->GetName(), "BGRAToNV12") != 0) {
    return CAbstractFrameDeviceModulePtr();
  }
  CCudaModulePtr module;
  const UlqResult code = CCudaModuleCreator::New(module, pars, this, GetCudaKernelModulePieces());
  if (code != kResultSuccess) {
    CStringBuilder line;
    line.AppendFormat(48, "Error %d (", static_cast<int32_t>(code));
    line << ResultName(code) << ")" << " making Cuda module " << pars->GetName();
    // Fixed log tag: tests and log readers match it.
    LogText(GetLogger(), "CCudaFrameDevice::AttemptToMakeNewModule", kLogError, line);
    return CAbstractFrameDeviceModulePtr();
  }
  return CAbstractFrameDeviceModulePtr(module.Get());
}

CCudaFrameDevice::~CCudaFrameDevice() {
  // The compiled modules unload in this device's context: they go first.
  ReleaseModuleCache();
  if (mContext != nullptr) mLibrary->cuCtxDestroy.Get()(mContext);
}

void CCudaFrameDevice::ReadContextDetails() {
  std::memset(mName, 0, sizeof(mName));
  if (mLibrary->cuDeviceGetName.IsAvailable()) {
    mLibrary->cuDeviceGetName.Get()(mName, static_cast<int32_t>(sizeof(mName)), mDeviceHandle);
    mName[sizeof(mName) - 1] = '\0';
  }
  if (mLibrary->cuCtxGetApiVersion.IsAvailable()) {
    uint32_t version = 0;
    if (mLibrary->cuCtxGetApiVersion.Get()(mContext, &version) == kCudaSuccess) {
      mApiVersion = version;
    }
  }
}

CAbstractFrameType CCudaFrameDevice::GetFrameType() const { return kFrameTypeCuda; }

CAbstractAdapterIDPtr CCudaFrameDevice::GetAdapterID() const {
  return CAbstractAdapterIDPtr(mAdapterID.Get());
}

const void* CCudaFrameDevice::GetAPISpecificID() const { return mContext; }

void CCudaFrameDevice::Print(CStringBuilder& text) const {
  text << "[";
  PrintCudaFields(text);
  text << "]";
}

void CCudaFrameDevice::PrintCudaFields(CStringBuilder& text) const {
  PrintFields(text);
  text.AppendFormat(64, " CudaDevice:%d APIVersion:%u", mDeviceHandle, mApiVersion);
}

// ---- Context lock

UlqResult CCudaFrameDevice::DoLockContext(bool tryOnly) {
  const UlqResult locked = CAbstractFrameDevice::DoLockContext(tryOnly);
  if (locked != kResultSuccess) return locked;
  if (IsContextPushed()) {
    // The lock is re-entrant for its holder: this thread has the context
    // pushed already. One device is never locked twice by one thread.
    CAbstractFrameDevice::DoUnlockContext();
    return kResultUnexpected;
  }
  const CUresult code = mLibrary->cuCtxPushCurrent.Get()(mContext);
  if (code != kCudaSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetLogger(), "CCudaFrameDevice::DoLockContext", kLogError,
              "Cuda error %d pushing context %p.", code, static_cast<void*>(mContext));
    CAbstractFrameDevice::DoUnlockContext();
    return MakeCudaResult(code);
  }
  mContextPushed.store(true, std::memory_order_relaxed);
  return kResultSuccess;
}

UlqResult CCudaFrameDevice::DoUnlockContext() {
  if (!IsContextPushed()) return kResultUnexpected;
  CUcontext popped = nullptr;
  const CUresult code = mLibrary->cuCtxPopCurrent.Get()(&popped);
  if (code != kCudaSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetLogger(), "CCudaFrameDevice::DoUnlockContext", kLogError,
              "Cuda error %d popping context %p.", code, static_cast<void*>(mContext));
  } else if (popped != mContext) {
    LogPrintf(GetLogger(), "CCudaFrameDevice::DoUnlockContext", kLogError,
              "Cuda context stack error! Popped context %p, but was trying to pop %p!",
              static_cast<void*>(popped), static_cast<void*>(mContext));
  }
  mContextPushed.store(false, std::memory_order_relaxed);
  return CAbstractFrameDevice::DoUnlockContext();
}

// ---- Device-bound operations

CUresult CCudaFrameDevice::MemAllocPitch(CUdeviceptr* address, size_t* pitch, int32_t rows,
                                         int32_t rowBytes) {
  *address = 0;
  *pitch = 0;
  if (!IsContextPushed() || rows < 1 || rowBytes < 1) return kCudaErrorUnsupportedLimit;
  const auto& allocPitch = mLibrary->cuMemAllocPitch;
  if (allocPitch.IsAvailable()) {
    if (TakesCurrentLayout(allocPitch, mApiVersion)) {
      return allocPitch.GetV2()(address, pitch, static_cast<size_t>(rowBytes),
                                static_cast<size_t>(rows), 16);
    }
    CUdeviceptr_v1 legacyAddress = 0;
    uint32_t legacyPitch = 0;
    const CUresult code = LegacyFunction<PFN_cuMemAllocPitch_v1>(allocPitch)(
        &legacyAddress, &legacyPitch, static_cast<uint32_t>(rowBytes),
        static_cast<uint32_t>(rows), 16);
    *address = legacyAddress;
    *pitch = legacyPitch;
    return code;
  }
  const auto& alloc = mLibrary->cuMemAlloc;
  if (!alloc.IsAvailable()) return kCudaErrorUnknown;
  // Rows padded to 256 bytes, as a pitched allocation would align them.
  const uint64_t padded = (static_cast<uint64_t>(rowBytes) + 255u) & ~uint64_t{255};
  const uint64_t bytes = padded * static_cast<uint64_t>(rows);
  CUresult code;
  if (TakesCurrentLayout(alloc, mApiVersion)) {
    code = alloc.GetV2()(address, static_cast<size_t>(bytes));
  } else {
    // The legacy entry counts in 32 bits; a larger request cannot be made.
    if (bytes > UINT32_MAX) return kCudaErrorUnsupportedLimit;
    CUdeviceptr_v1 legacyAddress = 0;
    code = LegacyFunction<PFN_cuMemAlloc_v1>(alloc)(&legacyAddress, static_cast<uint32_t>(bytes));
    *address = legacyAddress;
  }
  if (code == kCudaSuccess) *pitch = static_cast<size_t>(padded);
  return code;
}

CUresult CCudaFrameDevice::MemFree(CUdeviceptr address) {
  if (!IsContextPushed() || address == 0) return kCudaErrorUnsupportedLimit;
  const auto& free = mLibrary->cuMemFree;
  if (!free.IsAvailable()) return kCudaErrorUnknown;
  if (TakesCurrentLayout(free, mApiVersion)) return free.GetV2()(address);
  return LegacyFunction<PFN_cuMemFree_v1>(free)(static_cast<CUdeviceptr_v1>(address));
}

CUresult CCudaFrameDevice::Memcpy2D(const CCudaMemcpySide& source,
                                    const CCudaMemcpySide& target) {
  const auto& copy = mLibrary->cuMemcpy2D;
  if (!copy.IsAvailable()) return kCudaErrorUnknown;
  // The source gives the extent; a destination that states its own is not
  // written beyond it. A device plane's rows are as long as its pitch, so a
  // copy to a host plane of shorter rows would otherwise overrun each row.
  CCudaMemcpySide extent = source;
  if (target.widthInBytes != 0 && target.widthInBytes < extent.widthInBytes) {
    extent.widthInBytes = target.widthInBytes;
  }
  if (target.rows != 0 && target.rows < extent.rows) extent.rows = target.rows;
  if (TakesCurrentLayout(copy, mApiVersion)) {
    CUDA_MEMCPY2D record = {};
    record.srcXInBytes = static_cast<size_t>(source.xInBytes);
    record.srcY = static_cast<size_t>(source.y);
    record.srcMemoryType = source.memoryType;
    record.srcHost = source.host;
    record.srcDevice = source.device;
    record.srcArray = source.array;
    record.srcPitch = static_cast<size_t>(source.pitch);
    record.dstXInBytes = static_cast<size_t>(target.xInBytes);
    record.dstY = static_cast<size_t>(target.y);
    record.dstMemoryType = target.memoryType;
    record.dstHost = const_cast<void*>(target.host);
    record.dstDevice = target.device;
    record.dstArray = target.array;
    record.dstPitch = static_cast<size_t>(target.pitch);
    record.WidthInBytes = static_cast<size_t>(extent.widthInBytes);
    record.Height = static_cast<size_t>(extent.rows);
    return copy.GetV2()(&record);
  }
  // The legacy record narrows every size and device address to 32 bits; a
  // value that does not fit would copy somewhere else than asked.
  const uint64_t values[] = {source.xInBytes, source.y,      source.device,       source.pitch,
                             target.xInBytes, target.y,      target.device,       target.pitch,
                             extent.widthInBytes, extent.rows};
  for (const uint64_t value : values) {
    if (value > UINT32_MAX) return kCudaErrorInvalidValue;
  }
  CUDA_MEMCPY2D_v1 record = {};
  record.srcXInBytes = static_cast<uint32_t>(source.xInBytes);
  record.srcY = static_cast<uint32_t>(source.y);
  record.srcMemoryType = source.memoryType;
  record.srcHost = source.host;
  record.srcDevice = static_cast<CUdeviceptr_v1>(source.device);
  record.srcArray = source.array;
  record.srcPitch = static_cast<uint32_t>(source.pitch);
  record.dstXInBytes = static_cast<uint32_t>(target.xInBytes);
  record.dstY = static_cast<uint32_t>(target.y);
  record.dstMemoryType = target.memoryType;
  record.dstHost = const_cast<void*>(target.host);
  record.dstDevice = static_cast<CUdeviceptr_v1>(target.device);
  record.dstArray = target.array;
  record.dstPitch = static_cast<uint32_t>(target.pitch);
  record.WidthInBytes = static_cast<uint32_t>(extent.widthInBytes);
  record.Height = static_cast<uint32_t>(extent.rows);
  return LegacyFunction<PFN_cuMemcpy2D_v1>(copy)(&record);
}

CUresult CCudaFrameDevice::ArrayGetDescriptor(CUDA_ARRAY3D_DESCRIPTOR* descriptor,
                                              CUarray array) {
  const auto& get = mLibrary->cuArrayGetDescriptor;
  if (!get.IsAvailable()) return kCudaErrorUnknown;
  CUDA_ARRAY3D_DESCRIPTOR filled = {};
  CUresult code;
  if (TakesCurrentLayout(get, mApiVersion)) {
    CUDA_ARRAY_DESCRIPTOR current = {};
    code = get.GetV2()(&current, array);
    filled.Width = current.Width;
    filled.Height = current.Height;
    filled.Format = current.Format;
    filled.NumChannels = current.NumChannels;
  } else {
    CUDA_ARRAY_DESCRIPTOR_v1 legacy = {};
    code = LegacyFunction<PFN_cuArrayGetDescriptor_v1>(get)(&legacy, array);
    filled.Width = legacy.Width;
    filled.Height = legacy.Height;
    filled.Format = legacy.Format;
    filled.NumChannels = legacy.NumChannels;
  }
  if (code == kCudaSuccess) *descriptor = filled;
  return code;
}

CUresult CCudaFrameDevice::TexRefSetAddress2D(CUtexref texture, int32_t width, int32_t height,
                                              CUarray_format format, int32_t channels,
                                              CUdeviceptr address, size_t pitch) {
  const auto& set = mLibrary->cuTexRefSetAddress2D;
  if (!set.IsAvailable()) return kCudaErrorUnknown;
  if (TakesCurrentLayout(set, mApiVersion)) {
    CUDA_ARRAY_DESCRIPTOR descriptor = {};
    descriptor.Width = static_cast<size_t>(width);
    descriptor.Height = static_cast<size_t>(height);
    descriptor.Format = format;
    descriptor.NumChannels = static_cast<uint32_t>(channels);
    return set.GetV2()(texture, &descriptor, address, pitch);
  }
  CUDA_ARRAY_DESCRIPTOR_v1 descriptor = {};
  descriptor.Width = static_cast<uint32_t>(width);
  descriptor.Height = static_cast<uint32_t>(height);
  descriptor.Format = format;
  descriptor.NumChannels = static_cast<uint32_t>(channels);
  return LegacyFunction<PFN_cuTexRefSetAddress2D_v1>(set)(
      texture, &descriptor, static_cast<CUdeviceptr_v1>(address), static_cast<uint32_t>(pitch));
}
