/*
 * Makes a CUDA context for an existing Direct3D device, registers Direct3D resources with it and
 * maps them for CUDA frames that alias Direct3D ones. A device constructor builds a key from its
 * Direct3D device, and DetermineContext turns that key into a context the base CUDA device takes
 * over. An aliased frame derives a second key from its locked source, gets the registration from
 * the device, maps it and hands the mapped block or array to the CUDA frame part. Registrations
 * live in a list owned by the device, while a mapping lasts only as long as its object.
 */
#include "frames/interop/interop_cuda_devices.h"

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/cuda/cuda_results.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/interop/interop_adapter_ids.h"

namespace {

constexpr CUresult kCudaErrorInvalidValue = 1;
// Used where no driver code describes the failure: an empty source lock, a mapped pointer or pitch
// out of range, or a success code that reaches ThrowCuda. MakeCudaResult turns it into 0x8BF403E7,
// as 999 is 0x3E7.
constexpr CUresult kCudaErrorUnknown = 999;

// A success code is replaced by 999 first, because ThrowIfFailed would let a success pass and this
// function must not return. A real code keeps its number in the low bits of the result, so 304
// (0x130) is thrown as 0x8BF40130.
[[noreturn]] void ThrowCuda(CUresult code) {
  const UlqResult result = MakeCudaResult(code == kCudaSuccess ? kCudaErrorUnknown : code);
  ThrowIfFailed(result);
  throw result;  // not reached: ThrowIfFailed throws every failure
}

// Map flags of a map mode: read-only for Read, write-discard for the
// Discard modes, none otherwise.
uint32_t MapFlagsOf(CAbstractFrameMapMode mode) {
  if (mode == kMapModeRead) return 1;
  // The range test relies on the Discard modes being adjacent in the enumeration, with ReadDiscard
  // between the two ends. A mode inserted among them would silently get write-discard.
  if (mode >= kMapModeDiscard && mode <= kMapModeReadWriteDiscard) return 2;
  return 0;
}

// A null adapter stays null through the cast, so DetermineContext can still detect it.
CCudaAdapterIDPtr CudaPart(const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID) {
  return CCudaAdapterIDPtr(static_cast<CCudaAdapterID*>(adapterID.Get()));
}

// A plain downcast without QueryInterface, so the pointer must already be that of a Direct3D 9
// resource. SourceKey meets this for kind 1 by storing a texture or a surface, both of which
// derive from IDirect3DResource9.
IDirect3DResource9* AsD3D9Resource(IUnknown* native) { return static_cast<IDirect3DResource9*>(native); }

// Pops the new context off the calling thread and destroys it (a context
// that failed its recheck).
void DiscardNewContext(const CCudaLibrary& library, CUcontext context) {
  CUcontext popped = nullptr;
  // The pop comes first so that the thread's context stack does not keep a context that is about
  // to be destroyed.
  library.cuCtxPopCurrent.Get()(&popped);
  library.cuCtxDestroy.Get()(context);
}

}  // namespace

// ---- The device

CUcontext CInteropCudaFrameDevice::DetermineContext(const CCudaAdapterIDPtr& adapterID,
                                                    const CInteropCudaResourceSpec& key) {
  static constexpr char kFunction[] = "CInteropCudaFrameDevice::DetermineContext";
  if (adapterID == nullptr || adapterID->GetLibrary() == nullptr) ThrowIfFailed(kResultPointer);
  const CCudaLibrary& library = *adapterID->GetLibrary();
  const CRelayLoggerPtr& logger = adapterID->GetLogger();
  CUcontext context = nullptr;
  CUresult code = kCudaSuccess;
  CUdevice device = 0;
  const int32_t ordinal = adapterID->GetOrdinal();
  int32_t count = 0;
  // From here each step runs only while code is still success, so the first failure is kept and
  // carried to the log line and the throw at the end.
  if (ordinal < 0) code = kCudaErrorNoDevice;
  if (code == kCudaSuccess) code = library.cuDeviceGetCount.Get()(&count);
  // With two devices, ordinals 0 and 1 pass and ordinal 2 is refused before the driver is asked
  // for a handle.
  if (code == kCudaSuccess && ordinal >= count) code = kCudaErrorInvalidDevice;
  if (code == kCudaSuccess) code = library.cuDeviceGet.Get()(&device, ordinal);
  int32_t major = 0;
  int32_t minor = 0;
  if (code == kCudaSuccess) code = library.cuDeviceComputeCapability.Get()(&major, &minor, device);
  // Devices below compute capability 3.0 are refused, and so is a key without a native device,
  // which is what the key helpers return for a null Direct3D device.
  if (code == kCudaSuccess && (major < 3 || key.native == nullptr)) code = kCudaErrorUnsupportedLimit;

  const bool d3d9 = key.kind == 1 || key.kind == 2;
  if (code == kCudaSuccess && key.kind != 1 && key.kind != 2 && key.kind != 3) code = kCudaErrorUnsupportedLimit;
  if (code == kCudaSuccess) {
    // The call that names the CUDA device first; a driver without it, or
    // that cannot make the context on that device, gets the older call.
    bool made = false;
    if (key.kind == 2 && library.cuD3D9CtxCreateOnDevice.IsAvailable()) {
      code = library.cuD3D9CtxCreateOnDevice.Get()(&context, kCudaCtxMapHost,
                                                   static_cast<IDirect3DDevice9*>(key.native), device);
      made = code == kCudaSuccess;
    } else if (key.kind == 3 && library.cuD3D11CtxCreateOnDevice.IsAvailable()) {
      code = library.cuD3D11CtxCreateOnDevice.Get()(&context, kCudaCtxMapHost,
                                                    static_cast<ID3D11Device*>(key.native), device);
      made = code == kCudaSuccess;
    }
    // The older call is tried for kind 1, when the newer entry point is missing (code is then
    // still success), and when the newer call answered with an invalid device. Another error, such
    // as code 2, is final and goes straight to the failure path.
    if (!made && (key.kind == 1 || code == kCudaSuccess || code == kCudaErrorInvalidDevice)) {
      // The older call takes no device but reports the one it chose. If the adapter is device 1
      // and the driver reports 0, the difference is logged as a warning and the context is kept.
      CUdevice reported = device;
      code = d3d9 ? library.cuD3D9CtxCreate.Get()(&context, &reported, kCudaCtxMapHost,
                                                  static_cast<IDirect3DDevice9*>(key.native))
                  : library.cuD3D11CtxCreate.Get()(&context, &reported, kCudaCtxMapHost,
                                                   static_cast<ID3D11Device*>(key.native));
      if (code == kCudaSuccess && reported != device) {
        LogPrintf(logger, kFunction, kLogWarning,
                  "Cuda device mismatch (%p != %p) creating interop context for external device %p.",
                  reinterpret_cast<void*>(static_cast<intptr_t>(device)),
                  reinterpret_cast<void*>(static_cast<intptr_t>(reported)), static_cast<void*>(key.native));
      }
    }
  }
  // Creating a context leaves it current on this thread, and the Direct3D queries below ask about
  // the current context. The recheck therefore has to come before the pop. When the driver lacks
  // the query, read stays success and the context is accepted.
  if (code == kCudaSuccess) {
    // The new context's Direct3D device must be the one it was made for.
    void* recheck = nullptr;
    CUresult read = kCudaSuccess;
    bool asked = false;
    if (d3d9 && library.cuD3D9GetDirect3DDevice.IsAvailable()) {
      IDirect3DDevice9* made = nullptr;
      read = library.cuD3D9GetDirect3DDevice.Get()(&made);
      recheck = made;
      asked = true;
    } else if (!d3d9 && library.cuD3D11GetDirect3DDevice.IsAvailable()) {
      ID3D11Device* made = nullptr;
      read = library.cuD3D11GetDirect3DDevice.Get()(&made);
      recheck = made;
      asked = true;
    }
    if (asked && (read != kCudaSuccess || recheck != static_cast<void*>(key.native))) {
      LogPrintf(logger, kFunction, kLogError,
                d3d9 ? "Error %d rechecking D3D9 device, or %p doesn't match original %p."
                     : "Error %d rechecking D3D11 device, or %p doesn't match original %p.",
                read, recheck, static_cast<void*>(key.native));
    }
    if (read != kCudaSuccess) {
      // The context was made: it goes with the failure.
      DiscardNewContext(library, context);
      context = nullptr;
      // Handing the query's error to code sends the flow past the success branch to the common log
      // line and throw.
      code = read;
    }
  }
  if (code == kCudaSuccess) {
    // The caller gets a context that is current nowhere and becomes its owner. Without this pop
    // the creating thread would keep it on its stack.
    CUcontext popped = nullptr;
    library.cuCtxPopCurrent.Get()(&popped);
    return context;
  }
  LogPrintf(logger, kFunction, kLogError, "Cuda error %d (%s) creating interop context for external device %d/%p.",
            code, CudaResultText(code), key.kind, static_cast<void*>(key.native));
  ThrowCuda(code);
}

// The context made for the external device, until the CUDA part has taken
// it over: a context that part refuses is destroyed here.
class CInteropCudaFrameDevice::CHeldContext {
 public:
  // Members are initialised in declaration order, so DetermineContext runs first and throws on a
  // null adapter before the second initialiser dereferences it. If it throws, no holder exists and
  // there is nothing to destroy.
  CHeldContext(const CCudaAdapterIDPtr& adapterID, const CInteropCudaResourceSpec& key)
      : mContext(DetermineContext(adapterID, key)), mLibrary(adapterID->GetLibrary()) {}
  // Runs for a context nobody took over. After Disown the pointer is null and the destructor does
  // nothing.
  ~CHeldContext() {
    if (mContext != nullptr) mLibrary->cuCtxDestroy.Get()(mContext);
  }
  CHeldContext(const CHeldContext&) = delete;
  CHeldContext& operator=(const CHeldContext&) = delete;
  CUcontext Get() const { return mContext; }
  void Disown() { mContext = nullptr; }

 private:
  CUcontext mContext;
  CCudaLibraryPtr mLibrary;
};

// The holder is a temporary that outlives the delegated constructor call. If that call throws, the
// holder is destroyed during unwinding and takes the context with it.
CInteropCudaFrameDevice::CInteropCudaFrameDevice(const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID,
                                                 const CInteropCudaResourceSpec& key)
    : CInteropCudaFrameDevice(CudaPart(adapterID), CHeldContext(CudaPart(adapterID), key)) {}

// The holder is bound by reference and not moved. Disown stands in the body, which is reached only
// once the CCudaFrameDevice base is complete, so at each moment exactly one side is responsible
// for the context.
CInteropCudaFrameDevice::CInteropCudaFrameDevice(const CCudaAdapterIDPtr& adapterID, CHeldContext&& context)
    : CCudaFrameDevice(adapterID, context.Get()) {
  context.Disown();
}

CInteropCudaFrameDevice::~CInteropCudaFrameDevice() {
  // The registrations belong to the context: they go while it can still be
  // pushed (a device that cannot lock it still frees its nodes).
  const bool locked = DoLockContext(false) == kResultSuccess;
  const CCudaLibrary& library = *GetLibrary();
  // Takes the whole list in one step and leaves the head null. The destructor body runs before the
  // base destructor, so the library and the context are still there for the calls below.
  RegisteredResource* node = mResources.exchange(nullptr);
  while (node != nullptr) {
    // Read before the node is deleted at the end of the round.
    RegisteredResource* next = node->next;
    CUresult code = kCudaErrorUnknown;
    // Kind 1 has no graphics resource handle, so the native pointer itself names the registration.
    if (node->key.kind == 1) {
      code = library.cuD3D9UnregisterResource.GetForApiVersion(GetApiVersion())(AsD3D9Resource(node->key.native));
    } else if (node->key.kind == 2 || node->key.kind == 3) {
      code = library.cuGraphicsUnregisterResource.GetForApiVersion(GetApiVersion())(node->resource);
    }
    // A failure is logged and the loop goes on, so one bad resource does not keep the remaining
    // ones registered or leak their nodes.
    if (code != kCudaSuccess) {
      LogPrintf(GetLogger(), "CInteropCudaFrameDevice::~CInteropCudaFrameDevice", kLogError,
                "Cuda error %d (%s) unregistering resource %d/%p.", code, CudaResultText(code), node->key.kind,
                static_cast<void*>(node->key.native));
    }
    delete node;
    node = next;
  }
  if (locked) DoUnlockContext();
}

// Looks the key up in the list and registers it with the driver only on a miss. The returned node
// belongs to the device and stays valid until the device is destroyed, so callers must keep the
// device alive while they use it.
const CInteropCudaFrameDevice::RegisteredResource* CInteropCudaFrameDevice::GetRegisteredResource(
    const CInteropCudaResourceSpec& key) {
  // Registration calls work on the current context, so the device's context is locked before
  // anything else. A failed lock is thrown as its own result, not as a CUDA code.
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(this), false);
  const UlqResult locked = guard.Lock();
  if (locked != kResultSuccess) ThrowIfFailed(locked);
  if (key.native != nullptr) {
    // The acquire load pairs with the release in the exchange below, so a node that can be seen
    // has its fields filled in. Nodes are never unlinked while the device lives, which lets the
    // walk follow next without further protection.
    for (RegisteredResource* node = mResources.load(std::memory_order_acquire); node != nullptr; node = node->next) {
      if (node->key.kind == key.kind && node->key.native == key.native) return node;
    }
  }
  const CCudaLibrary& library = *GetLibrary();
  const uint32_t api = GetApiVersion();
  CUgraphicsResource resource = nullptr;
  // This value remains when the native pointer is null, the kind is unknown or the driver lacks
  // the entry point, so those cases fail as unsupported without a driver call.
  CUresult code = kCudaErrorUnsupportedLimit;
  if (key.native != nullptr) {
    if (key.kind == 1 && library.cuD3D9RegisterResource.IsAvailable()) {
      code = library.cuD3D9RegisterResource.GetForApiVersion(api)(AsD3D9Resource(key.native), 0);
    } else if (key.kind == 2 && library.cuGraphicsD3D9RegisterResource.IsAvailable()) {
      code = library.cuGraphicsD3D9RegisterResource.GetForApiVersion(api)(&resource, AsD3D9Resource(key.native), 0);
    } else if (key.kind == 3 && library.cuGraphicsD3D11RegisterResource.IsAvailable()) {
      code = library.cuGraphicsD3D11RegisterResource.GetForApiVersion(api)(
          &resource, static_cast<ID3D11Resource*>(key.native), 0);
    }
  }
  // No node is added on failure, so a later request for the same key tries the registration again.
  if (code != kCudaSuccess) {
    LogPrintf(GetLogger(), "CInteropCudaFrameDevice::GetRegisteredResource", kLogError,
              "Cuda error %d (%s) while trying to register frame %d/%p.", code, CudaResultText(code), key.kind,
              static_cast<void*>(key.native));
    ThrowCuda(code);
  }
  // For kind 1 the resource is still null here, and the node is identified by its key alone.
  auto* node = new RegisteredResource{mResources.load(std::memory_order_relaxed), key, resource};
  // A failed exchange writes the current head into node->next, so the empty body is enough. If the
  // head was A and another thread pushed B, the first try fails, next becomes B, and the retry
  // yields node, B, A.
  while (!mResources.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
  return node;
}

// ---- Direct3D 9 and 11 devices

namespace {

// The choice of interface matters because DetermineContext later compares this very pointer with
// the one the driver reports. A null device gives a null native pointer, which DetermineContext
// refuses.
CInteropCudaResourceSpec Direct3D9DeviceKey(const CDirect3D9DevicePtr& device) {
  CInteropCudaResourceSpec key{1, nullptr};
  if (device != nullptr) {
    key.native = device->GetDevice9Ex() != nullptr ? static_cast<IUnknown*>(device->GetDevice9Ex())
                                                   : static_cast<IUnknown*>(device->GetDevice());
  }
  return key;
}

CInteropCudaResourceSpec Direct3D11DeviceKey(const CDirect3D11DevicePtr& device) {
  return {3, device != nullptr ? static_cast<IUnknown*>(device->GetDevice()) : nullptr};
}

// Deliberately compares only type and subtype, so the adapter in the spec plays no part.
bool IsCudaKind(const CAbstractFrameSpec& spec, CAbstractFrameSubtype subtype) {
  return spec.GetFrameType() == kFrameTypeCuda && spec.GetSubtype() == subtype;
}

// The opening text brings its own bracket and trailing space; only the closing bracket is added
// here.
void PrintDevice(const CCudaFrameDevice& device, CStringBuilder& text, const char* opening) {
  text << opening;
  device.PrintCudaFields(text);
  text << "]";
}

}  // namespace

// The base is built first, so when the context cannot be made the constructor throws before
// mExternalDevice is set.
CInteropDirect3D9CudaFrameDevice::CInteropDirect3D9CudaFrameDevice(
    const CDirect3D9DevicePtr& device, const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID)
    : CInteropCudaFrameDevice(adapterID, Direct3D9DeviceKey(device)), mExternalDevice(device) {}

CInteropDirect3D9CudaFrameDevice::~CInteropDirect3D9CudaFrameDevice() { mExternalDevice.Clear(); }

bool CInteropDirect3D9CudaFrameDevice::CanServeSpec(const CAbstractFrameSpec& spec) const {
  return IsCudaKind(spec, kFrameSubtypeCudaD3D9Aliased) || CInteropCudaFrameDevice::CanServeSpec(spec);
}

void CInteropDirect3D9CudaFrameDevice::Print(CStringBuilder& text) const {
  PrintDevice(*this, text, "[Direct3D9CudaFrameDevice ");
}

CInteropDirect3D11CudaFrameDevice::CInteropDirect3D11CudaFrameDevice(
    const CDirect3D11DevicePtr& device, const CCountedPtr<CInteropDirectXCudaAdapterID>& adapterID)
    : CInteropCudaFrameDevice(adapterID, Direct3D11DeviceKey(device)), mExternalDevice(device) {}

CInteropDirect3D11CudaFrameDevice::~CInteropDirect3D11CudaFrameDevice() { mExternalDevice.Clear(); }

bool CInteropDirect3D11CudaFrameDevice::CanServeSpec(const CAbstractFrameSpec& spec) const {
  return IsCudaKind(spec, kFrameSubtypeCudaD3D11Aliased) || CInteropCudaFrameDevice::CanServeSpec(spec);
}

void CInteropDirect3D11CudaFrameDevice::Print(CStringBuilder& text) const {
  PrintDevice(*this, text, "[Direct3D11CudaFrameDevice ");
}

// ---- Mapped resources

CInteropCudaMappedResource::CInteropCudaMappedResource(const CInteropCudaFrameDevicePtr& device,
                                                       const CInteropCudaResourceSpec& key,
                                                       const CAbstractFrameMapMode& mapMode, CUstream stream)
    : mDevice(device), mStream(stream) {
  if (mDevice == nullptr) ThrowIfFailed(kResultPointer);
  // This call takes and releases the context lock itself, so it comes before the guard below. The
  // node stays valid because mDevice holds a reference to the device that owns it.
  mNode = mDevice->GetRegisteredResource(key);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(mDevice.Get()), false);
  const UlqResult locked = guard.Lock();
  if (locked != kResultSuccess) ThrowIfFailed(locked);
  const CCudaLibrary& library = *mDevice->GetLibrary();
  const uint32_t api = mDevice->GetApiVersion();
  const uint32_t flags = MapFlagsOf(mapMode);
  CUresult code = kCudaSuccess;
  if (key.kind == 1) {
    IDirect3DResource9* native = AsD3D9Resource(mNode->key.native);
    // The flags act on mappings made after them, so they are set before the map call. They are set
    // for each mapping because the registration is shared and an earlier user may have chosen
    // another mode.
    code = library.cuD3D9ResourceSetMapFlags.GetForApiVersion(api)(native, flags);
    if (code == kCudaSuccess) code = library.cuD3D9MapResources.GetForApiVersion(api)(1, &native);
    if (code == kCudaSuccess) {
      size_t pitch = 0;
      code = library.cuD3D9ResourceGetMappedPointer.GetForApiVersion(api)(&mPointer, native, 0, 0);
      if (code == kCudaSuccess)
        code = library.cuD3D9ResourceGetMappedPitch.GetForApiVersion(api)(&pitch, nullptr, native, 0, 0);
      mPitch = pitch;
      // The driver's answer is not trusted further than a picture row goes.
      if (code == kCudaSuccess && (mPointer == 0 || mPitch < 1 || mPitch > 32768)) code = kCudaErrorUnknown;
      // A constructor that throws does not get its destructor run, so a resource that was mapped
      // and then refused has to be unmapped here. A pitch of 256 passes, while 0 and 40000 become
      // error 999 and reach this line.
      if (code != kCudaSuccess) library.cuD3D9UnmapResources.GetForApiVersion(api)(1, &native);
    }
  } else if (key.kind == 2 || key.kind == 3) {
    CUgraphicsResource resource = mNode->resource;
    code = library.cuGraphicsResourceSetMapFlags.GetForApiVersion(api)(resource, flags);
    if (code == kCudaSuccess) code = library.cuGraphicsMapResources.GetForApiVersion(api)(1, &resource, mStream);
    if (code == kCudaSuccess) {
      // Graphics resources are reached as an array and not as a pointer with a pitch. Index 0 and
      // level 0 select the first subresource, the only one an aliased frame uses.
      code = library.cuGraphicsSubResourceGetMappedArray.GetForApiVersion(api)(&mArray, resource, 0, 0);
      if (code == kCudaSuccess) code = mDevice->ArrayGetDescriptor(&mDescriptor, mArray);
      // Covers a failed array query as well as a failed descriptor query, for the same reason as
      // in the kind 1 branch.
      if (code != kCudaSuccess) library.cuGraphicsUnmapResources.GetForApiVersion(api)(1, &resource, mStream);
    }
  } else {
    code = kCudaErrorInvalidValue;
  }
  if (code != kCudaSuccess) {
    LogPrintf(mDevice->GetLogger(), "CInteropCudaMappedResource::CInteropCudaMappedResource", kLogError,
              "Cuda error %d (%s) mapping resource for %d/%p.", code, CudaResultText(code), key.kind,
              static_cast<void*>(key.native));
    ThrowCuda(code);
  }
}

CInteropCudaMappedResource::~CInteropCudaMappedResource() {
  {
    // The guard sits in an inner block so that it ends before mDevice.Clear(), which may drop the
    // last reference to the device.
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(mDevice.Get()), false);
    guard.Lock();
    const CCudaLibrary& library = *mDevice->GetLibrary();
    const uint32_t api = mDevice->GetApiVersion();
    CUresult code = kCudaErrorUnknown;
    if (mNode->key.kind == 1) {
      IDirect3DResource9* native = AsD3D9Resource(mNode->key.native);
      code = library.cuD3D9UnmapResources.GetForApiVersion(api)(1, &native);
    } else if (mNode->key.kind == 2 || mNode->key.kind == 3) {
      CUgraphicsResource resource = mNode->resource;
      // Uses the stream the resource was mapped with, so the unmap is ordered after the work
      // queued there.
      code = library.cuGraphicsUnmapResources.GetForApiVersion(api)(1, &resource, mStream);
    }
    if (code != kCudaSuccess) {
      LogPrintf(mDevice->GetLogger(), "CInteropCudaMappedResource::~CInteropCudaMappedResource", kLogError,
                "Cuda error %d (%s) unmapping aliased resource %d/%p.", code, CudaResultText(code),
                mNode->key.kind, static_cast<void*>(mNode->key.native));
    }
  }
  mDevice.Clear();
}

// ---- Aliased frames

namespace {

// The key of the locked frame's Direct3D resource; throws MakeCudaResult(999)
// without a frame and E_FAIL for a frame of another API.
CInteropCudaResourceSpec SourceKey(const CFrameAliasLock& source) {
  if (source.IsEmpty()) ThrowCuda(kCudaErrorUnknown);
  const CAbstractFramePtr frame(source.Get());
  const CAbstractFrameSpec& spec = frame->GetSpec();
  if (spec.GetFrameType() == kFrameTypeDirect3D9) {
    const CDirect3D9FramePtr d3d9 = SignatureDynamicCast<CDirect3D9Frame>(frame);
    if (d3d9 == nullptr) ThrowIfFailed(kResultFail);
    // Both cases use the legacy kind 1; only the pointer differs, as a frame of this subtype is
    // registered by its texture and the others by their surface.
    if (spec.GetSubtype() == kFrameSubtypeD3D9UnsharedTexture) return {1, d3d9->GetTexture()};
    return {1, d3d9->GetSurface()};
  }
  if (spec.GetFrameType() == kFrameTypeDirect3D11) {
    const CDirect3D11FramePtr d3d11 = SignatureDynamicCast<CDirect3D11Frame>(frame);
    if (d3d11 == nullptr) ThrowIfFailed(kResultFail);
    return {3, d3d11->GetTexture()};
  }
  ThrowIfFailed(kResultFail);
  // Not reached, since ThrowIfFailed throws for E_FAIL; it only gives the function a return value
  // on this path.
  return {};
}

// Starts from a copy of the source's spec and replaces type and subtype, so the traits carry over:
// a BGRA source gives a BGRA alias.
CAbstractFrameSpec AliasSpec(const CFrameAliasLock& source) {
  CAbstractFrameSpec spec = source->GetSpec();
  const CAbstractFrameType type = spec.GetFrameType();
  spec.SetFrameKind(kFrameTypeCuda, type == kFrameTypeDirect3D9    ? kFrameSubtypeCudaD3D9Aliased
                                    : type == kFrameTypeDirect3D11 ? kFrameSubtypeCudaD3D11Aliased
                                                                   : kFrameSubtypeDefault);
  return spec;
}

// Kind 1 was mapped as linear memory and is described by pointer and pitch, the graphics kinds by
// their array. The size and format come from the source frame, not from the mapping.
CCudaOnDeviceSpec OnDeviceSpec(const CInteropCudaMappedResource& mapping, const CFrameAliasLock& source) {
  const CImageTraits& traits = source->GetSpec().GetTraits();
  const int32_t kind = mapping.GetKey().kind;
  if (kind == 1) return CCudaOnDeviceSpec(traits, mapping.GetMappedPointer(), int64_t(mapping.GetMappedPitch()));
  if (kind == 2 || kind == 3) return CCudaOnDeviceSpec(traits, mapping.GetMappedArray());
  ThrowIfFailed(kResultFail);
  return CCudaOnDeviceSpec();
}

}  // namespace

// SourceKey is evaluated before the mapping is constructed, so an empty lock or a frame of another
// API throws before anything is registered or mapped.
CInteropAliasedCudaFrameMapping::CInteropAliasedCudaFrameMapping(const CInteropCudaFrameDevicePtr& device,
                                                                 const CFrameAliasLock& source,
                                                                 CAbstractFrameMapMode mapMode, CUstream stream)
    : mMapping(new CInteropCudaMappedResource(device, SourceKey(source), mapMode, stream)) {}

// The mapping base is listed first because the CCudaFrame arguments already read *mMapping. If the
// CUDA frame part then throws, the finished mapping base is destroyed and unmaps the resource.
CInteropAliasedCudaFrame::CInteropAliasedCudaFrame(const CInteropCudaFrameDevicePtr& device,
                                                   const CFrameAliasLock& source,
                                                   const CAbstractFrameMapMode& mapMode, CUstream stream)
    : CInteropAliasedCudaFrameMapping(device, source, mapMode, stream),
      CCudaFrame(CCudaFrameDevicePtr(device.Get()), AliasSpec(source), OnDeviceSpec(*mMapping, source), source) {}

// The CUDA frame part goes first, then the mapping (which unmaps).
CInteropAliasedCudaFrame::~CInteropAliasedCudaFrame() = default;
