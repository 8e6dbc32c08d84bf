/*
 * Wraps a Direct2D device context as a frame device, and Direct2D bitmaps as the frames that
 * belong to it. A context is built over a Direct3D 11 device or shares an existing native context;
 * a frame creates its bitmap or wraps a given one, and can then be mapped, filled from memory,
 * saved as PNG or drawn into. Work on the bitmaps is serialised by the context's lock, which a
 * successful DoMap holds until DoUnmap and a draw scope holds until EndDraw. Constructors report
 * failure through ThrowIfFailed, while MakeFrame and MakeFrameForStore log it and return null.
 */
#include "frames/directx/direct2d1_context.h"

#include <limits>

#include "base/logging/relay_logger.h"
#include "base/system/library_loader.h"
#include "frames/directx/common/direct2d1_bitmap_rules.h"
#include "frames/directx/directx_frame_helpers.h"
#include "frames/directx/directx_signatures.h"
#include "media/graphics_format_map.h"

#include <wincodec.h>

#undef GetClassName

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kContextTag[] = "CDirect2D1Context::CDirect2D1Context";
// Fixed log tag: tests and log readers match it.
constexpr char kMakeFrameTag[] = "CDirect2D1Context::MakeFrame";
// Fixed log tag: tests and log readers match it.
constexpr char kMakeFrameForStoreTag[] = "CDirect2D1Context::MakeFrameForStore";
// Fixed log tag: tests and log readers match it.
constexpr char kCreateBitmapTag[] = "CDirect2D1Frame::CreateBitmap";
// Fixed log tag: tests and log readers match it.
constexpr char kBitmapDoMapTag[] = "CDirect2D1Frame::DoMap";

// Holds an MxCriticalSection for a scope.
struct CSectionGuard {
  // Copying is deleted below because a second guard would leave the section twice for one entry.
  explicit CSectionGuard(MxCriticalSection& section) : mSection(section) { mSection.Enter(); }
  ~CSectionGuard() { mSection.Leave(); }
  CSectionGuard(const CSectionGuard&) = delete;
  CSectionGuard& operator=(const CSectionGuard&) = delete;
  MxCriticalSection& mSection;
};

// The time value the device base gets.
constexpr int64_t kContextCheckInterval = 1000000;

using D2D1CreateFactoryFn = HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const D2D1_FACTORY_OPTIONS*, void**);

// D2D1CreateFactory of the system's d2d1.dll, loaded once and kept; null
// when the machine has none.
D2D1CreateFactoryFn FindCreateFactory() {
  // The initialiser of a static local runs once even when threads race for it. A null result is
  // remembered as well, so a missing library is not looked for again.
  static const D2D1CreateFactoryFn create = [] {
    const MxLibraryHandle library = MxLoadSystemLibrary("d2d1.dll");
    return reinterpret_cast<D2D1CreateFactoryFn>(MxFindLibraryEntry(library, "D2D1CreateFactory"));
  }();
  return create;
}

CRelayLoggerPtr ContextLoggerOf(const CDirect2D1ContextPtr& context) {
  if (context && context->GetLogger()) return context->GetLogger();
  return GetGlobalLogger();
}

}  // namespace

// ---- The context

CRelayLoggerPtr CDirect2D1Context::PickLogger(const CRelayLoggerPtr& logger, const CDirect3D11DevicePtr& device,
                                              const CDirectXAdapterIDPtr& adapterID) {
  // The first logger found wins: the caller's, the device's, the adapter's, then the global one.
  // This runs while the base class is still being constructed, so it works from its arguments
  // alone.
  if (logger) return logger;
  if (device && device->GetLogger()) return device->GetLogger();
  if (adapterID && adapterID->GetLogger()) return adapterID->GetLogger();
  return GetGlobalLogger();
}

namespace {
// The constructor calls this twice, because the base class needs a logger before mAdapterID has
// been initialised.
CDirectXAdapterIDPtr AdapterOf(const CDirect3D11DevicePtr& device) {
  if (!device) return CDirectXAdapterIDPtr();
  return SignatureDynamicCast<CDirectXAdapterID>(device->GetAdapterID());
}
}  // namespace

CDirect2D1Context::CDirect2D1Context(const CDirect3D11DevicePtr& device, FactoryHook hook,
                                     const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(PickLogger(logger, device, AdapterOf(device)), kContextCheckInterval),
      mAdapterID(AdapterOf(device)) {
  // The lock must exist before the native context is created under it further down.
  mLock.Init();
  // Starting with a failure means that a missing device, or one without a native device, skips the
  // whole chain and is reported at the end like any other error.
  HRESULT hr = E_FAIL;
  ID3D11Device* d3d = device ? device->GetDevice() : nullptr;
  if (d3d != nullptr) {
    TComPtr<IDXGIDevice> dxgi;
    TComPtr<ID2D1Factory1> factory;
    TComPtr<ID2D1Device> d2d;
    hr = d3d->QueryInterface(__uuidof(IDXGIDevice), dxgi.PutVoid());
    // After a failed call the out pointer is dropped without a release, as its value cannot be
    // relied on. The later steps do the same.
    if (FAILED(hr)) dxgi.Detach();
    if (SUCCEEDED(hr)) {
      const D2D1CreateFactoryFn create = FindCreateFactory();
      D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
      // A missing library or entry point becomes an ordinary error code, so it takes the same path
      // as a failed call.
      hr = create == nullptr ? HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
                             : create(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), &options,
                                      factory.PutVoid());
      if (FAILED(hr)) factory.Detach();
    }
    // The hook sees the factory before any device is made from it, and a failing code from it
    // stops the creation.
    if (SUCCEEDED(hr) && hook) hr = HRESULT(hook(factory.Get()));
    if (SUCCEEDED(hr)) {
      hr = factory->CreateDevice(dxgi.Get(), d2d.Put());
      if (FAILED(hr)) d2d.Detach();
    }
    if (SUCCEEDED(hr)) {
      // The guard lives only in this block, so the section has been left before the failure path
      // below deletes the lock.
      CSectionGuard guard(mLock);
      hr = d2d->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_ENABLE_MULTITHREADED_OPTIMIZATIONS,
                                    mContext.Put());
      if (FAILED(hr)) mContext.Detach();
    }
  }
  if (FAILED(hr)) {
    LogPrintf(GetGlobalLogger(), kContextTag, kLogError, "Error %08X creating D2D1 context.", uint32_t(hr));
    // The destructor does not run for an object whose constructor throws, so the adapter and the
    // lock must be cleaned up here first.
    mAdapterID.Clear();
    mLock.Delete();
    ThrowIfFailed(hr);
  }
}

CDirect2D1Context::CDirect2D1Context(ID2D1DeviceContext* context, const CDirectXAdapterIDPtr& adapterID,
                                     const CRelayLoggerPtr& logger, ID2D1Multithread* multithread)
    : CAbstractFrameDevice(PickLogger(logger, CDirect3D11DevicePtr(), adapterID), kContextCheckInterval),
      mAdapterID(adapterID) {
  mLock.Init();
  // With a null context the object stays usable as a device without a native context:
  // GetAPISpecificID then returns null, and creating a bitmap on it fails. The multithread
  // argument is ignored in that case.
  if (context == nullptr) return;
  CSectionGuard guard(mLock);
  // The smart pointer will release one reference, so one is added for it and the caller keeps its
  // own. The same holds for the multithread interface below.
  context->AddRef();
  mContext.Reset(context);
  if (multithread != nullptr) {
    multithread->AddRef();
    mMultithread.Reset(multithread);
  }
}

CDirect2D1Context::~CDirect2D1Context() {
  // Testing mContext alone is enough, since mMultithread is set only together with it. Both are
  // released under the lock, and the lock is deleted last.
  if (mContext) {
    CSectionGuard guard(mLock);
    mContext.Reset();
    mMultithread.Reset();
  }
  mAdapterID.Clear();
  mLock.Delete();
}

CAbstractFrameType CDirect2D1Context::GetFrameType() const { return kFrameTypeDirect2D1; }

CAbstractAdapterIDPtr CDirect2D1Context::GetAdapterID() const { return CAbstractAdapterIDPtr(mAdapterID.Get()); }

// The native pointer serves as the identity and no reference is added, so it stays valid only as
// long as this object holds the context.
const void* CDirect2D1Context::GetAPISpecificID() const { return mContext.Get(); }

CCountedPtr<CAbstractFrame> CDirect2D1Context::MakeFrame(const CAbstractFrameSpec& spec) {
  CDirect2D1FramePtr frame;
  // The creator returns a result code, which lets this method answer a failed construction with a
  // warning and a null frame.
  const UlqResult result = CDirect2D1FrameOnContextPointerCreator::New(frame, this, spec);
  if (result != kResultSuccess) {
    LogPrintf(GetLogger(), kMakeFrameTag, kLogWarning,
              "Error %d (%s) evaluating SafeNew(CDirect2D1FramePtr, this, spec) at line 3286.", int(result),
              ResultName(result));
    return CCountedPtr<CAbstractFrame>();
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

CCountedPtr<CAbstractFrame> CDirect2D1Context::MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) {
  CDirect2D1FramePtr frame;
  const UlqResult result = CDirect2D1FrameForStoreCreator::New(frame, store);
  if (result != kResultSuccess) {
    LogPrintf(GetLogger(), kMakeFrameForStoreTag, kLogWarning,
              "Error %d (%s) evaluating SafeNew(CDirect2D1FramePtr, store) at line 3291.", int(result),
              ResultName(result));
    return CCountedPtr<CAbstractFrame>();
  }
  return CCountedPtr<CAbstractFrame>(frame.Get());
}

UlqResult CDirect2D1Context::DoLockContext(bool tryOnly) {
  const UlqResult result = CAbstractFrameDevice::DoLockContext(tryOnly);
  // The device lock is taken first and the Direct2D lock second. When a try fails, the second is
  // not entered, so there is nothing to undo.
  if (result == kResultSuccess && mMultithread) mMultithread->Enter();
  return result;
}

UlqResult CDirect2D1Context::DoUnlockContext() {
  // Leaves in the reverse order of DoLockContext, so the Direct2D lock is held only by a thread
  // that also has the device lock. Call it only after a successful lock.
  if (mMultithread) mMultithread->Leave();
  return CAbstractFrameDevice::DoUnlockContext();
}

// ---- The frame

CDirect2D1Frame::CDirect2D1Frame(const CDirect2D1ContextPtr& context, const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(context.Get())) {
  // The bitmap options follow from the spec's map mode. CreateBitmap hands over its one reference,
  // so no AddRef is needed here, unlike in the constructor that wraps a bitmap. At 96 DPI one
  // Direct2D unit is one pixel.
  mBitmap.Reset(CreateBitmap(context, spec.GetTraits(),
                             D2D1_BITMAP_OPTIONS(BitmapOptionsForMapMode(spec.GetMapMode())),
                             D2D1_ALPHA_MODE_PREMULTIPLIED, 96.0f, 96.0f, nullptr));
}

namespace {
// The base class wants the finished spec, so it is put together before the frame exists: first
// what the bitmap itself tells, then merged with the spec of the aliased source, if there is one.
CAbstractFrameSpec WrappedSpec(const CDirect2D1ContextPtr& context, ID2D1Bitmap1* bitmap,
                               const CFrameAliasLock& source) {
  CAbstractFrameSpec spec = CDirect2D1Frame::MakeSpecFromBitmap(context, bitmap);
  if (source) spec.MergeFrom(source->GetSpec());
  return spec;
}
}  // namespace

CDirect2D1Frame::CDirect2D1Frame(const CDirect2D1ContextPtr& context, ID2D1Bitmap1* bitmap,
                                 const CFrameAliasLock& source)
    : CAbstractFrame(WrappedSpec(context, bitmap, source), CAbstractFrameDevicePtr(context.Get()), source) {
  // A null bitmap gives a frame without one. DoMap, CopyFromMemory and SaveAsPNG then return a
  // pointer error.
  if (bitmap == nullptr) return;
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(context.Get()), bool(context));
  // The caller keeps its own reference; the destructor releases this one.
  bitmap->AddRef();
  mBitmap.Reset(bitmap);
}

CDirect2D1Frame::CDirect2D1Frame(const CDirect2D1ContextPtr& context, const CImageTraits& traits,
                                 D2D1_BITMAP_OPTIONS options, D2D1_ALPHA_MODE alphaMode, float dpiX, float dpiY,
                                 const void* pixels)
    : CAbstractFrame(CAbstractFrameSpec(kFrameTypeDirect2D1, context ? context->GetAdapterID().Get() : nullptr,
                                        traits, MapModeForBitmapOptions(uint32_t(options)), kFrameSubtypeDefault),
                     CAbstractFrameDevicePtr(context.Get())) {
  // Here the map mode in the spec is derived from the bitmap options, the opposite direction to
  // the constructor that starts from a spec.
  mBitmap.Reset(CreateBitmap(context, traits, options, alphaMode, dpiX, dpiY, pixels));
}

CDirect2D1Frame::CDirect2D1Frame(const CAbstractFrameStorePtr& store) : CAbstractFrame(store) {
  // The base class is complete at this point, so the device it took from the store can be asked
  // for its context.
  const CDirect2D1ContextPtr context = GetContext();
  // Without a Direct2D context behind the store no bitmap can be made, and the construction ends
  // with a pointer error.
  if (!context) {
    ThrowIfFailed(kResultPointer);
    return;
  }
  mBitmap.Reset(CreateBitmap(context, store->GetSpec().GetTraits(),
                             D2D1_BITMAP_OPTIONS(BitmapOptionsForMapMode(store->GetSpec().GetMapMode())),
                             D2D1_ALPHA_MODE_PREMULTIPLIED, 96.0f, 96.0f, nullptr));
}

CDirect2D1Frame::~CDirect2D1Frame() {
  if (!mBitmap) return;
  // The bitmap belongs to a context that other threads may be using, so it is released under the
  // device's lock; a frame without a device has no lock to take.
  if (GetDevice()) {
    CDeviceContextGuard guard(GetDevice());
    mBitmap.Reset();
  } else {
    mBitmap.Reset();
  }
}

// Returns null both without a device and when the cast finds no Direct2D context, so callers have
// one condition to test.
CDirect2D1ContextPtr CDirect2D1Frame::GetContext() const {
  const CAbstractFrameDevicePtr& device = GetDevice();
  if (!device) return CDirect2D1ContextPtr();
  return SignatureDynamicCast<CDirect2D1Context>(device->GetFrameDevice());
}

// Returns a bitmap with one reference that the caller must take over. Each failure is logged and
// goes to ThrowIfFailed, so callers do not test for null.
ID2D1Bitmap1* CDirect2D1Frame::CreateBitmap(const CDirect2D1ContextPtr& context, const CImageTraits& traits,
                                            D2D1_BITMAP_OPTIONS options, D2D1_ALPHA_MODE alphaMode, float dpiX,
                                            float dpiY, const void* pixels) {
  const auto format = DXGI_FORMAT(DXGIFormatFromImageFormat(traits.GetImageFormat(), false));
  CDirect2D1BitmapSize size;
  // This value stands when no native call is made: without a context, without a native context,
  // for a format that DXGI has no match for, or when the size is refused.
  HRESULT hr = E_FAIL;
  ID2D1Bitmap1* bitmap = nullptr;
  if (context && context->GetContext() != nullptr && format != DXGI_FORMAT_UNKNOWN &&
      Direct2D1BitmapSizeOf(traits, size)) {
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat.format = format;
    properties.pixelFormat.alphaMode = alphaMode;
    properties.dpiX = dpiX;
    properties.dpiY = dpiY;
    properties.bitmapOptions = options;
    properties.colorContext = nullptr;
    // The guard ends with this block, so the lock is free again before the error is logged and
    // thrown.
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(context.Get()));
    hr = context->GetContext()->CreateBitmap(D2D1::SizeU(size.width, size.height), pixels, size.pitch,
                                             &properties, &bitmap);
    if (FAILED(hr)) bitmap = nullptr;
    // A success code without a bitmap is treated as a failure, so the caller is not handed null.
    if (SUCCEEDED(hr) && bitmap == nullptr) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) return bitmap;
  LogPrintf(ContextLoggerOf(context), kCreateBitmapTag, kLogError, "Error %08X creating D2D1 bitmap.", uint32_t(hr));
  ThrowIfFailed(hr);
  return nullptr;
}

// The spec holds as much as the bitmap can tell. A null bitmap gives any map mode and no traits,
// an unmatched format or an oversized picture keeps the map mode but has no traits, and other
// bitmaps get full traits.
CAbstractFrameSpec CDirect2D1Frame::MakeSpecFromBitmap(const CDirect2D1ContextPtr& context, ID2D1Bitmap1* bitmap) {
  const CAbstractAdapterIDPtr adapter = context ? context->GetAdapterID() : CAbstractAdapterIDPtr();
  if (bitmap == nullptr)
    return CAbstractFrameSpec(kFrameTypeDirect2D1, adapter.Get(), kMapModeAny, kFrameSubtypeDefault);
  const D2D1_PIXEL_FORMAT pixelFormat = bitmap->GetPixelFormat();
  const D2D1_SIZE_U size = bitmap->GetPixelSize();
  const CAbstractFrameMapMode mode = MapModeForBitmapOptions(uint32_t(bitmap->GetOptions()));
  const CImageFormat format = ImageFormatFromDXGIFormat(uint32_t(pixelFormat.format));
  // Direct2D sizes are unsigned while traits use signed ones: a width of 2147483648 would turn
  // negative in the cast.
  constexpr uint32_t kMax = uint32_t(std::numeric_limits<int32_t>::max());
  if (format.GetFormat() == kFormatAny || size.width > kMax || size.height > kMax)
    return CAbstractFrameSpec(kFrameTypeDirect2D1, adapter.Get(), mode, kFrameSubtypeDefault);
  CImageTraits traits;
  traits.SetFormat(format);
  traits.SetSize(int32_t(size.width), int32_t(size.height));
  traits.SetAlignBits(0, 0);
  // All four plane entries get the full picture size, so the traits describe no padding, whichever
  // planes the format uses.
  for (int32_t plane = 0; plane < 4; ++plane)
    traits.SetPlaneAllocSize(plane, int32_t(size.width), int32_t(size.height));
  return CAbstractFrameSpec(kFrameTypeDirect2D1, adapter.Get(), traits, mode, kFrameSubtypeDefault);
}

UlqResult CDirect2D1Frame::DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) {
  const CDirect2D1ContextPtr context = GetContext();
  const CRelayLoggerPtr logger = ContextLoggerOf(context);
  // Both checks come before the lock is taken, so these returns have nothing to undo.
  if (!mBitmap) {
    LogPrintf(logger, kBitmapDoMapTag, kLogError, "Tried to map a null D2D1 frame.");
    return kResultPointer;
  }
  if (!context) {
    LogPrintf(logger, kBitmapDoMapTag, kLogError, "Tried to map a D2D1 frame without a context.");
    return kResultPointer;
  }
  // From here on the lock is held. Only success returns with it still held; both failure paths
  // reach the unlock at the end.
  context->DoLockContext(false);
  D2D1_MAPPED_RECT mapped{};
  // Any of the low three bits asks for reading: a mode of 9 maps with READ, while 8 maps with
  // NONE.
  const auto options = (uint32_t(mode) & 7) != 0 ? D2D1_MAP_OPTIONS_READ : D2D1_MAP_OPTIONS_NONE;
  HRESULT hr = mBitmap->Map(options, &mapped);
  if (FAILED(hr)) {
    LogPrintf(logger, kBitmapDoMapTag, kLogError, "Error %08X trying to map a D2D1 frame.", uint32_t(hr));
  } else {
    // A pitch above INT32_MAX would turn negative in the cast, so it is refused before the layout
    // is computed.
    hr = mapped.pitch > uint32_t(std::numeric_limits<int32_t>::max())
             ? kResultFail
             : GetPlaneLayout(mapping, mapped.bits, int32_t(mapped.pitch));
    // The bitmap stays mapped and the context locked, because the mapped pointer is in use until
    // DoUnmap.
    if (SUCCEEDED(hr)) return kResultSuccess;
    LogPrintf(logger, kBitmapDoMapTag, kLogError, "Error %08X determining spec for a mapped D2D1 frame.", uint32_t(hr));
    // The map itself succeeded, so it must be undone here, while the lock is still held.
    mBitmap->Unmap();
  }
  context->DoUnlockContext();
  return hr;
}

// The counterpart of a successful DoMap: it unmaps while the lock is still held and then releases
// it. It unlocks without checking, so calling it after a failed DoMap would release a lock that is
// not held.
UlqResult CDirect2D1Frame::DoUnmap(int32_t /*direction*/) {
  const CDirect2D1ContextPtr context = GetContext();
  if (mBitmap) mBitmap->Unmap();
  if (context) context->DoUnlockContext();
  return kResultSuccess;
}

int64_t CDirect2D1Frame::GetResourceUsage(int32_t kind, void* context) const {
  // The GPU share is added on top of what the base class reports for the same kind.
  return AddGPUFrameResourceUsage(CAbstractFrame::GetResourceUsage(kind, context), kind, GetSpec());
}

// The pitch is the distance in bytes between rows of the source data. Without a bitmap it returns
// E_POINTER and does not lock.
HRESULT CDirect2D1Frame::CopyFromMemory(const void* data, uint32_t pitch, const D2D1_RECT_U* destination) {
  if (!mBitmap) return E_POINTER;
  CDeviceContextGuard guard(GetDevice(), bool(GetDevice()));
  return mBitmap->CopyFromMemory(destination, data, pitch);
}

namespace {

// One step of a chain of COM calls that ends at the first failure: an out
// pointer of a failed call is dropped unreleased, as it may be anything.
template <class T, class Call>
HRESULT ComStep(HRESULT hr, TComPtr<T>& out, Call call) {
  // An earlier failure passes through without making the call. The lambdas in SaveAsPNG can
  // therefore use the pointers of the steps before them without testing them.
  if (FAILED(hr)) return hr;
  hr = call(out.Put());
  if (FAILED(hr)) out.Detach();
  // Success with a null pointer becomes an error, so after a successful step the pointer can be
  // used.
  if (SUCCEEDED(hr) && !out) hr = E_POINTER;
  return hr;
}

}  // namespace

// Writes the bitmap through the Windows Imaging Component: a file stream, a PNG encoder on it, one
// frame, and an image encoder that reads the Direct2D bitmap. The calling thread must have COM
// initialised, as the factory comes from CoCreateInstance. The device guard is held for the whole
// save.
HRESULT CDirect2D1Frame::SaveAsPNG(const wchar_t* path) {
  if (path == nullptr || !mBitmap) return E_POINTER;
  const CDirect2D1ContextPtr context = GetContext();
  CDeviceContextGuard guard(GetDevice(), bool(GetDevice()));
  // The encoder is made for the Direct2D device that owns the bitmap; it is
  // looked up before the file is opened, so that a frame without one opens
  // no file.
  TComPtr<ID2D1Device> d2dDevice;
  if (context && context->GetContext() != nullptr) context->GetContext()->GetDevice(d2dDevice.Put());
  if (!d2dDevice) return E_FAIL;
  // Sizes outside 1..INT32_MAX are refused here as everywhere in the
  // back-end: the frame library describes no other picture.
  const D2D1_SIZE_U size = mBitmap->GetPixelSize();
  constexpr uint32_t kMaxSide = uint32_t(std::numeric_limits<int32_t>::max());
  if (size.width < 1 || size.width > kMaxSide || size.height < 1 || size.height > kMaxSide) return E_INVALIDARG;

  TComPtr<IWICImagingFactory2> factory;
  TComPtr<IWICStream> stream;
  TComPtr<IWICBitmapEncoder> encoder;
  TComPtr<IWICBitmapFrameEncode> frameEncode;
  TComPtr<IWICImageEncoder> imageEncoder;
  HRESULT hr = ComStep(S_OK, factory, [](IWICImagingFactory2** out) {
    return CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory2),
                            reinterpret_cast<void**>(out));
  });
  hr = ComStep(hr, stream, [&](IWICStream** out) { return factory->CreateStream(out); });
  // Remembers whether this call opened the file, so that a path which could not be opened is not
  // deleted at the end.
  bool fileOpened = false;
  if (SUCCEEDED(hr)) {
    hr = stream->InitializeFromFilename(path, GENERIC_WRITE);
    fileOpened = SUCCEEDED(hr);
  }
  hr = ComStep(hr, encoder,
               [&](IWICBitmapEncoder** out) { return factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, out); });
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  hr = ComStep(hr, frameEncode, [&](IWICBitmapFrameEncode** out) { return encoder->CreateNewFrame(out, nullptr); });
  if (SUCCEEDED(hr)) hr = frameEncode->Initialize(nullptr);
  hr = ComStep(hr, imageEncoder,
               [&](IWICImageEncoder** out) { return factory->CreateImageEncoder(d2dDevice.Get(), out); });
  if (SUCCEEDED(hr)) hr = imageEncoder->WriteFrame(mBitmap.Get(), frameEncode.Get(), nullptr);
  // A commit that fails leaves an incomplete file: it fails the save.
  if (SUCCEEDED(hr)) hr = frameEncode->Commit();
  // The commits go from the inside out: the frame, then the encoder that contains it, then the
  // stream that both write to.
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (SUCCEEDED(hr)) hr = stream->Commit(STGC_DEFAULT);

  // The encoders hold references to the stream, so they go first; otherwise resetting the stream
  // would not close the file.
  imageEncoder.Reset();
  frameEncode.Reset();
  encoder.Reset();
  // Closes the file, so that a failed save can remove what it began.
  stream.Reset();
  factory.Reset();
  if (FAILED(hr) && fileOpened) DeleteFileW(path);
  return hr;
}

// ---- Drawing

CDirect2D1DrawScope::CDirect2D1DrawScope(const CDirect2D1FramePtr& frame)
    : mGuard(frame ? frame->GetDevice() : CAbstractFrameDevicePtr()), mFrame(frame) {
  // The guard in the initialiser list has taken the device lock by now, so no other user of that
  // lock can change the target while this scope draws.
  const CDirect2D1ContextPtr context = frame ? frame->GetContext() : CDirect2D1ContextPtr();
  if (!context || context->GetContext() == nullptr) {
    // The error is kept, and EndDraw returns it later, so a caller need only look at that result.
    mResult = E_POINTER;
    return;
  }
  mActive = true;
  context->GetContext()->SetTarget(frame->GetBitmap());
  context->GetContext()->BeginDraw();
}

// Ends the drawing for a caller that left early; after an explicit EndDraw this does nothing.
CDirect2D1DrawScope::~CDirect2D1DrawScope() { EndDraw(); }

HRESULT CDirect2D1DrawScope::EndDraw() {
  if (!mActive) return mResult;
  // Cleared before the native calls, so a failure in them cannot make the destructor end the
  // drawing a second time.
  mActive = false;
  try {
    ID2D1DeviceContext* native = mFrame->GetContext()->GetContext();
    // Direct2D collects drawing errors and reports them here, so this is the result that tells
    // whether the drawing worked.
    mResult = native->EndDraw(nullptr, nullptr);
    // The context would otherwise keep a reference to the bitmap as its target.
    native->SetTarget(nullptr);
  } catch (...) {
    // The destructor calls this method, and an exception leaving a destructor would end the
    // program. A failure code already stored is kept.
    if (SUCCEEDED(mResult)) mResult = E_FAIL;
  }
  // Unlocks now instead of at the end of the scope, so other threads can go on while the scope
  // object still exists.
  mGuard.Unlock();
  return mResult;
}

namespace directx_creators {

UlqResult MakeDirect2D1ContextOverContext(CDirect2D1Context** out, ID2D1DeviceContext* context,
                                          const CCountedPtr<CDirectXAdapterID>& adapterID,
                                          const CCountedPtr<CRelayLogger>& logger) {
  // No multithread interface is passed, so locking this context takes only the device lock.
  return SafeNewRaw<CDirect2D1Context>(out, context, adapterID, logger, nullptr);
}

UlqResult MakeDirect2D1ContextOnDevice(CDirect2D1Context** out, CCountedPtr<CDirect3D11Device>& device) {
  // With an empty logger, PickLogger turns to the device's own logger; the empty hook is skipped.
  return SafeNewRaw<CDirect2D1Context>(out, CDirect3D11DevicePtr(device), CDirect2D1Context::FactoryHook(),
                                       CRelayLoggerPtr());
}

UlqResult MakeDirect2D1FrameOverBitmap(CDirect2D1Frame** out, const CCountedPtr<CDirect2D1Context>& context,
                                       ID2D1Bitmap1* bitmap) {
  // The empty lock means that the frame aliases no other frame, so its spec comes from the bitmap
  // alone.
  CFrameAliasLock none;
  return SafeNewRaw<CDirect2D1Frame>(out, context, bitmap, none);
}

UlqResult MakeDirect2D1FrameOnContextPointer(CDirect2D1Frame** out, CDirect2D1Context* context,
                                             const CAbstractFrameSpec& spec) {
  // The constructor takes a counted pointer, so the raw context is wrapped first and stays held
  // until the frame has been built.
  const CDirect2D1ContextPtr held(context);
  return SafeNewRaw<CDirect2D1Frame>(out, held, spec);
}

}  // namespace directx_creators
