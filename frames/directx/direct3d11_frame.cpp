/*
 * Wraps a Direct3D 11 texture as a frame: it creates, adopts or opens the texture, hands out plane
 * views and share handles, and maps the texture for the CPU. The constructors are the different
 * ways of filling mTexture, and the later methods depend on it. Plane views and share handles are
 * made on first request, kept in members and returned as borrowed pointers or handles, so callers
 * neither release nor close them. GetShareDescription fills the description from which another
 * frame can open the same texture, and both sides rely on the same slice and decoder profile.
 * ReleaseAll is the common teardown for the destructor and for constructors that fail after taking
 * a raw handle.
 */
#include "frames/directx/direct3d11_frame.h"

#include <atomic>
#include <memory>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "frames/directx/common/shared_resource_name.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/directx_frame_helpers.h"
#include "media/graphics_format_map.h"

#include <d3d11_3.h>

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kCreateTextureTag = "CDirect3D11Frame::CreateTexture";
// Fixed log tag: tests and log readers match it.
constexpr const char* kCreateViewTag = "CDirect3D11Frame::CreateDecoderOutputView";
// Fixed log tag: tests and log readers match it.
constexpr const char* kDoMapTag = "CDirect3D11Frame::DoMap";

// DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE | GENERIC_ALL.
constexpr DWORD kOpenByNameAccess = 0x90000001u;

// Read when a constructor creates its own texture, so a change affects textures created later and
// leaves existing ones as they are.
std::atomic<bool> sUseNTHandleSharing{false};

// Takes the handle by reference and nulls it, so a second call on the same member does nothing
// instead of closing the handle twice.
void CloseOwnedHandle(HANDLE& handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

// The device's logger, or the process's when there is no device (or it has
// none).
CRelayLoggerPtr LoggerOf(const CDirect3D11DevicePtr& device) {
  if (device && device->GetLogger()) return device->GetLogger();
  return GetGlobalLogger();
}

// The returned pointer is borrowed from the device object: no reference is added, and it must not
// be released.
ID3D11Device* D3D11DeviceOf(const CDirect3D11DevicePtr& device) {
  return device ? device->GetDevice() : nullptr;
}

// A copy of source into this process, or null.
HANDLE DuplicateIntoThisProcess(HANDLE sourceProcess, HANDLE source) {
  // DUPLICATE_SAME_ACCESS makes the access argument 0 irrelevant, and FALSE keeps child processes
  // from inheriting the copy. The source handle stays open with its owner; the copy has to be
  // closed separately.
  HANDLE copy = nullptr;
  if (!DuplicateHandle(sourceProcess, source, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// The frame spec's picture format has this many planes, of which these
// three multi-plane formats have plane views without ID3D11Device3 (the view
// format selects the plane).
bool HasPlaneViewsWithoutDevice3(const CImageFormat& format) {
  // A count of 0 or 1 also passes, since there is no second plane to select.
  if (format.GetPlaneCount() <= 1) return true;
  return format.mFormat == kFormatNV12 || format.mFormat == kFormatNV21 ||
         format.mFormat == kFormatP010;
}

// A successful query adds a reference that the caller owns. Null is an ordinary result, meaning
// that the runtime lacks this interface, and the callers then fall back to views selected by
// format.
ID3D11Device3* QueryDevice3(ID3D11Device* device) {
  ID3D11Device3* device3 = nullptr;
  if (device == nullptr ||
      FAILED(device->QueryInterface(__uuidof(ID3D11Device3), reinterpret_cast<void**>(&device3))))
    return nullptr;
  return device3;
}

// Creation of one plane view of a texture (or of one slice of a texture
// array): with ID3D11Device3 the plane slice is given, else the view format
// alone selects the plane.
HRESULT CreatePlaneView(ID3D11Device* device, ID3D11Device3* device3, ID3D11Texture2D* texture,
                        DXGI_FORMAT format, int32_t slice, UINT plane,
                        ID3D11RenderTargetView** out) {
  // The three overloads differ in the type of out, which lets GetPlaneView pick the right one from
  // its template argument. A negative slice asks for a plain 2D view; zero or more asks for an
  // array view of exactly one slice.
  if (device3 != nullptr) {
    D3D11_RENDER_TARGET_VIEW_DESC1 desc{};
    desc.Format = format;
    if (slice < 0) {
      desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
      desc.Texture2D = {0, plane};
    } else {
      desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
      // The order is mip, first slice, slice count, plane: slice 3 and plane 1 give {0, 3, 1, 1}.
      desc.Texture2DArray = {0, UINT(slice), 1, plane};
    }
    // A separate variable is needed because a pointer to the derived interface converts to the
    // base one, but a pointer to such a pointer does not. The reference made by the create call
    // passes on to out.
    ID3D11RenderTargetView1* view = nullptr;
    const HRESULT hr = device3->CreateRenderTargetView1(texture, &desc, &view);
    *out = view;
    return hr;
  }
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  desc.Format = format;
  if (slice < 0) {
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    desc.Texture2D = {0};
  } else {
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray = {0, UINT(slice), 1};
  }
  // The plane argument is not used on this path, so the caller must already have checked with
  // HasPlaneViewsWithoutDevice3 that the format alone is enough.
  return device->CreateRenderTargetView(texture, &desc, out);
}

HRESULT CreatePlaneView(ID3D11Device* device, ID3D11Device3* device3, ID3D11Texture2D* texture,
                        DXGI_FORMAT format, int32_t slice, UINT plane,
                        ID3D11UnorderedAccessView** out) {
  if (device3 != nullptr) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC1 desc{};
    desc.Format = format;
    if (slice < 0) {
      desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      desc.Texture2D = {0, plane};
    } else {
      desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray = {0, UINT(slice), 1, plane};
    }
    // As for render targets, the newer interface is received in its own variable and then handed
    // out as its base type.
    ID3D11UnorderedAccessView1* view = nullptr;
    const HRESULT hr = device3->CreateUnorderedAccessView1(texture, &desc, &view);
    *out = view;
    return hr;
  }
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
  desc.Format = format;
  if (slice < 0) {
    desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    desc.Texture2D = {0};
  } else {
    desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray = {0, UINT(slice), 1};
  }
  return device->CreateUnorderedAccessView(texture, &desc, out);
}

HRESULT CreatePlaneView(ID3D11Device* device, ID3D11Device3* device3, ID3D11Texture2D* texture,
                        DXGI_FORMAT format, int32_t slice, UINT plane,
                        ID3D11ShaderResourceView** out) {
  // In a shader resource view, a mip count of -1 means all levels from the most detailed one down.
  // Render target and unordered access views address a single mip and have no such field.
  constexpr UINT kAllMips = UINT(-1);
  if (device3 != nullptr) {
    D3D11_SHADER_RESOURCE_VIEW_DESC1 desc{};
    desc.Format = format;
    if (slice < 0) {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D = {0, kAllMips, plane};
    } else {
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      // Shader views carry a mip count as second value, so the slice moves one place: slice 3 and
      // plane 1 give {0, -1, 3, 1, 1}.
      desc.Texture2DArray = {0, kAllMips, UINT(slice), 1, plane};
    }
    ID3D11ShaderResourceView1* view = nullptr;
    const HRESULT hr = device3->CreateShaderResourceView1(texture, &desc, &view);
    *out = view;
    return hr;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.Format = format;
  if (slice < 0) {
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D = {0, kAllMips};
  } else {
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
    desc.Texture2DArray = {0, kAllMips, UINT(slice), 1};
  }
  return device->CreateShaderResourceView(texture, &desc, out);
}

// The frame spec of constructor 4: the source frame's, once device and source are
// known to be there.
const CAbstractFrameSpec& SourceSpec(const CDirect3D11DevicePtr& device,
                                     const CFrameAliasLock& source) {
  // This runs inside the base-class initializer, so missing arguments are reported before the base
  // constructor or the constructor body uses them.
  if (!device || !source) ThrowIfFailed(kResultPointer);
  // The function returns a reference, so the fallback spec has to be static to outlive the call.
  static const CAbstractFrameSpec kNoSpec;
  return source ? source->GetSpec() : kNoSpec;
}

// The frame spec of constructor 3: the texture's, completed from the source's.
CAbstractFrameSpec AliasSpec(const CDirect3D11DevicePtr& device, ID3D11Texture2D* texture,
                             const CFrameAliasLock& source) {
  if (texture == nullptr) ThrowIfFailed(kResultPointer);
  // The two -1 values ask for the texture's own width and height.
  CAbstractFrameSpec spec = CDirect3D11Frame::MakeSpecFromTexture(device, texture, -1, -1);
  if (source) spec.MergeFrom(source->GetSpec());
  return spec;
}

// mTexture.Reset takes over a reference without adding one, so the frame needs this extra one;
// without it the frame's release would use up the caller's reference.
ID3D11Texture2D* Referenced(ID3D11Texture2D* texture) {
  if (texture == nullptr) ThrowIfFailed(kResultPointer);
  if (texture != nullptr) texture->AddRef();
  return texture;
}

}  // namespace

// Relaxed order is enough because the flag stands alone and no other data is published through it.
bool GetUseNTHandleSharing() { return sUseNTHandleSharing.load(std::memory_order_relaxed); }

void SetUseNTHandleSharing(bool use) { sUseNTHandleSharing.store(use, std::memory_order_relaxed); }

// ---- Construction

CDirect3D11Frame::CDirect3D11Frame(const CDirect3D11DevicePtr& device,
                                   const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, device) {
  // One slice is requested. The returned texture already carries the reference that mTexture takes
  // over.
  mTexture.Reset(CreateTexture(device, spec, 1, GetUseNTHandleSharing()));
}

// Adopts an existing texture under a spec given by the caller. The spec is not compared with the
// texture here, so the two must already agree.
CDirect3D11Frame::CDirect3D11Frame(const CDirect3D11DevicePtr& device, ID3D11Texture2D* texture,
                                   const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, device) {
  mTexture.Reset(Referenced(texture));
}

// Makes an alias: the frame uses the same texture object while the source lock goes to the base
// class. AliasSpec runs first, so a null texture is reported before the base is built.
CDirect3D11Frame::CDirect3D11Frame(const CDirect3D11DevicePtr& device, ID3D11Texture2D* texture,
                                   const CFrameAliasLock& source)
    : CAbstractFrame(AliasSpec(device, texture, source), device, source) {
  mTexture.Reset(Referenced(texture));
}

// Opens the source frame's texture on the given device through a share handle, which gives this
// frame its own texture object over the same memory. The handle remains the source's: it is not
// stored here, so ReleaseAll of this frame cannot close it.
CDirect3D11Frame::CDirect3D11Frame(const CDirect3D11DevicePtr& device,
                                   const CFrameAliasLock& source, bool useNTHandle)
    : CAbstractFrame(SourceSpec(device, source), device, source) {
  const CCountedPtr<CDirect3D11Frame> other =
      SignatureDynamicCast<CDirect3D11Frame>(CAbstractFramePtr(source.Get()));
  // The source must be a Direct3D 11 frame that holds a texture; another frame type has no share
  // handle to open.
  if (!other || other->mTexture == nullptr) ThrowIfFailed(kResultFail);
  if (!other) return;
  ID3D11Device* d3d = D3D11DeviceOf(device);
  HRESULT hr = d3d != nullptr ? S_OK : E_POINTER;
  if (SUCCEEDED(hr) && useNTHandle) {
    TComPtr<ID3D11Device2> device2;
    // OpenSharedResource1 is the call for NT handles; ID3D11Device2 inherits it from
    // ID3D11Device1. The legacy OpenSharedResource in the other branch does not accept NT handles.
    hr = d3d->QueryInterface(__uuidof(ID3D11Device2), device2.PutVoid());
    HANDLE handle = nullptr;
    if (SUCCEEDED(hr)) hr = other->GetSharedHandles(nullptr, nullptr, &handle);
    if (SUCCEEDED(hr)) hr = device2->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D), mTexture.PutVoid());
  } else if (SUCCEEDED(hr)) {
    HANDLE handle = nullptr;
    hr = other->GetSharedHandles(nullptr, &handle, nullptr);
    if (SUCCEEDED(hr)) hr = d3d->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), mTexture.PutVoid());
  }
  if (FAILED(hr)) {
    mTexture.Reset();
    ThrowIfFailed(hr);
    return;
  }
  // A source without a slice (-1) becomes slice 0, so plane views of this frame use the array form
  // with first slice 0. A source at slice 5 stays at 5.
  mArraySlice = other->mArraySlice < 0 ? 0 : other->mArraySlice;
}

// Opens a texture from a share description, trying one route only, in this order: NT handle, name,
// legacy handle. A failure is carried in hr to the end, where the cleanup is done once; there is
// no fallback from one route to the next.
CDirect3D11Frame::CDirect3D11Frame(const CDirect3D11DevicePtr& device,
                                   const CAbstractFrameSpec& spec,
                                   const CDirect3D11FrameShareDescription& share)
    : CAbstractFrame(spec, device) {
  mShareName = share.mName;
  mArraySlice = share.mArraySlice;
  ID3D11Device* d3d = D3D11DeviceOf(device);
  HRESULT hr = d3d != nullptr ? S_OK : E_POINTER;
  // The empty branch lets a null device skip all ways of opening and reach the common failure
  // handling below.
  if (FAILED(hr)) {
  } else if (share.mNTHandle != nullptr) {
    // An NT handle value has meaning only in the process that owns it, so it is duplicated from
    // there first. The copy belongs to this frame and is closed by ReleaseAll.
    mNTHandle = DuplicateIntoThisProcess(share.mSourceProcess, share.mNTHandle);
    hr = mNTHandle != nullptr ? S_OK : E_FAIL;
    TComPtr<ID3D11Device2> device2;
    if (SUCCEEDED(hr)) hr = d3d->QueryInterface(__uuidof(ID3D11Device2), device2.PutVoid());
    if (SUCCEEDED(hr))
      hr = device2->OpenSharedResource1(mNTHandle, __uuidof(ID3D11Texture2D), mTexture.PutVoid());
    if (SUCCEEDED(hr)) hr = mTexture->QueryInterface(__uuidof(IDXGIResource1), mResource.PutVoid());
  } else if (!share.mName.IsEmpty()) {
    // The name as UTF-16: every byte widened (names are ASCII).
    const int32_t length = share.mName.GetLength();
    // The extra element holds the terminating zero. With nothrow, a failed allocation becomes
    // E_OUTOFMEMORY in hr rather than an exception.
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[size_t(length) + 1]);
    hr = wide ? S_OK : E_OUTOFMEMORY;
    if (wide) {
      // The letter A, 0x41, becomes 0x0041. The widening is signed, so a byte such as 0x80 would
      // become 0xFF80; this is why the name has to be ASCII.
      for (int32_t i = 0; i < length; ++i)
        wide[i] = wchar_t(int16_t(static_cast<signed char>(share.mName.GetText()[i])));
      wide[length] = 0;
    }
    TComPtr<ID3D11Device2> device2;
    if (SUCCEEDED(hr)) hr = d3d->QueryInterface(__uuidof(ID3D11Device2), device2.PutVoid());
    if (SUCCEEDED(hr))
      hr = device2->OpenSharedResourceByName(wide.get(), kOpenByNameAccess, __uuidof(ID3D11Texture2D),
                                             mTexture.PutVoid());
  } else if (share.mSharedHandle == nullptr) {
    hr = E_FAIL;
  } else {
    // A legacy handle is valid across processes as it stands, so it is neither duplicated nor
    // stored for closing.
    hr = d3d->OpenSharedResource(share.mSharedHandle, __uuidof(ID3D11Texture2D), mTexture.PutVoid());
    if (SUCCEEDED(hr)) hr = mTexture->QueryInterface(__uuidof(IDXGIResource1), mResource.PutVoid());
  }
  // The slice comes from outside: it must lie inside the opened texture.
  if (SUCCEEDED(hr) && mArraySlice >= 0) {
    D3D11_TEXTURE2D_DESC desc{};
    mTexture->GetDesc(&desc);
    // A texture with 4 slices accepts 0 to 3 and refuses 4. A negative slice means that no slice
    // is chosen, and skips both this check and the decoder view.
    if (UINT(mArraySlice) >= desc.ArraySize) hr = E_INVALIDARG;
  }
  if (SUCCEEDED(hr) && mArraySlice >= 0) {
    // CreateDecoderOutputView reports failure by exception. It is caught here so that control
    // reaches ReleaseAll below.
    try {
      mDecoderOutputView.Reset(
          CreateDecoderOutputView(device, share.mDecoderProfile, mArraySlice, mTexture.Get()));
    } catch (int code) {
      // A code that is not negative would count as success in an HRESULT, so it is replaced by a
      // value that makes FAILED true.
      hr = code < 0 ? HRESULT(code) : E_UNEXPECTED;
    } catch (...) {
      hr = E_UNEXPECTED;
    }
  }
  // An exception leaving a constructor skips the class's own destructor, and mNTHandle is a raw
  // handle that no member destructor closes. ReleaseAll must therefore run before the throw.
  if (FAILED(hr)) {
    ReleaseAll();
    ThrowIfFailed(hr);
  }
}

// With a texture, the frame adds its own reference and is done. With null, it creates a texture on
// the device, following the store's spec.
CDirect3D11Frame::CDirect3D11Frame(const CAbstractFrameStorePtr& store, ID3D11Texture2D* texture)
    : CAbstractFrame(store) {
  if (texture != nullptr) {
    texture->AddRef();
    mTexture.Reset(texture);
    return;
  }
  const CDirect3D11DevicePtr device = GetD3D11Device();
  if (!device) {
    ThrowIfFailed(kResultPointer);
    return;
  }
  mTexture.Reset(CreateTexture(device, store->GetSpec(), 1, GetUseNTHandleSharing()));
}

// Builds a frame from parts that the caller already holds. Texture and resource get an added
// reference and the NT handle is duplicated, so the caller keeps and releases its own. The legacy
// handle is stored as it is, and only when no NT handle is given.
CDirect3D11Frame::CDirect3D11Frame(const CAbstractFrameStorePtr& store, const GUID& decoderProfile,
                                   int32_t arraySlice, ID3D11Texture2D* texture,
                                   IDXGIResource1* resource, HANDLE sharedHandle, HANDLE ntHandle,
                                   const char* name)
    : CAbstractFrame(store) {
  // The decoder view comes first, before references or handles are taken, so a failure here leaves
  // nothing that needs ReleaseAll.
  if (arraySlice >= 0) {
    const CDirect3D11DevicePtr device = GetD3D11Device();
    if (!device) {
      ThrowIfFailed(kResultPointer);
      return;
    }
    mDecoderOutputView.Reset(CreateDecoderOutputView(device, decoderProfile, arraySlice, texture));
  }
  mArraySlice = arraySlice;
  if (texture != nullptr) texture->AddRef();
  mTexture.Reset(texture);
  if (resource != nullptr) resource->AddRef();
  mResource.Reset(resource);
  if (name != nullptr) mShareName.Assign(name, -1);
  if (ntHandle != nullptr) {
    mNTHandle = DuplicateIntoThisProcess(GetCurrentProcess(), ntHandle);
    if (mNTHandle == nullptr) {
      // The destructor does not run for a constructor that throws, so the cleanup is explicit
      // here.
      ReleaseAll();
      ThrowIfFailed(kResultUnexpected);
    }
  } else {
    mSharedHandle = sharedHandle;
  }
}

CDirect3D11Frame::~CDirect3D11Frame() { ReleaseAll(); }

// Can be called repeatedly, because each member is null afterwards. The views go before the
// texture they were made from. The share name and the slice are left unchanged.
void CDirect3D11Frame::ReleaseAll() {
  for (auto& view : mUnorderedAccessViews) view.Reset();
  for (auto& view : mRenderTargetViews) view.Reset();
  for (auto& view : mShaderResourceViews) view.Reset();
  CloseOwnedHandle(mNTHandle);
  mResource.Reset();
  mDecoderOutputView.Reset();
  mTexture.Reset();
  // The legacy handle belongs to the texture and is never closed.
  mSharedHandle = nullptr;
}

// ---- Static makers

ID3D11Texture2D* CDirect3D11Frame::CreateTexture(const CDirect3D11DevicePtr& device,
                                                 const CAbstractFrameSpec& spec,
                                                 int32_t sliceCount, bool useNTHandle) {
  // The returned texture carries one reference that belongs to the caller; the constructors hand
  // it straight to mTexture.Reset.
  ID3D11Device* d3d = D3D11DeviceOf(device);
  if (d3d == nullptr || sliceCount < 1) {
    LogPrintf(LoggerOf(device), kCreateTextureTag, kLogError,
              "Cannot create a D3D11 texture with a null device.");
    ThrowIfFailed(kResultPointer);
    return nullptr;
  }
  const CImageTraits& traits = spec.GetTraits();
  const uint32_t format = DXGIFormatFromImageFormat(traits.GetImageFormat(), false);
  // Zero is DXGI_FORMAT_UNKNOWN, used here as the sign that the image format has no counterpart.
  if (format == 0) {
    CStringBuilder text("Cannot create D3D11 texture since a DXGI_FORMAT equivalent cannot be "
                        "determined for ");
    text << GetImageFormatName(traits.GetFormatId()) << ".";
    LogText(LoggerOf(device), kCreateTextureTag, kLogError, text);
    ThrowIfFailed(kResultFail);
    return nullptr;
  }
  const CDirect3D11TextureUsage usage =
      Direct3D11TextureUsage(spec.GetMapMode(), format, useNTHandle);
  // The allocation size of plane 0 is used, which can be larger than the picture. Both values stay
  // in 64 bits for the range check below.
  const int64_t width = traits.GetPlaneAllocationWidth(0);
  const int64_t height = traits.GetPlaneAllocationHeight(0);
  D3D11_TEXTURE2D_DESC desc{};
  // These casts can cut a value, for example 4294967297 to 1, but the check on the uncut values
  // keeps such a description from reaching CreateTexture2D.
  desc.Width = UINT(width);
  desc.Height = UINT(height);
  desc.MipLevels = 1;
  desc.ArraySize = UINT(sliceCount);
  desc.Format = DXGI_FORMAT(format);
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE(usage.mUsage);
  desc.BindFlags = usage.mBindFlags;
  desc.CPUAccessFlags = usage.mCPUAccessFlags;
  desc.MiscFlags = usage.mMiscFlags;
  ID3D11Texture2D* texture = nullptr;
  // A size from a spec that does not fit the API's 32 bits is refused here
  // rather than cut.
  HRESULT hr = width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX
                   ? E_INVALIDARG
                   : d3d->CreateTexture2D(&desc, nullptr, &texture);
  if (SUCCEEDED(hr)) return texture;
  LogPrintf(LoggerOf(device), kCreateTextureTag, kLogError, "Error %08X creating D3D11 texture.",
            uint32_t(hr));
  // The device's debug messages must be reported before ThrowIfFailed, since an exception would
  // leave the function.
  device->ReportDebugMessages(CRelayLoggerPtr());
  ThrowIfFailed(hr);
  return nullptr;
}

ID3D11VideoDecoderOutputView* CDirect3D11Frame::CreateDecoderOutputView(
    const CDirect3D11DevicePtr& device, const GUID& decoderProfile, int32_t arraySlice,
    ID3D11Texture2D* texture) {
  ID3D11Device* d3d = D3D11DeviceOf(device);
  TComPtr<ID3D11VideoDevice> video;
  // A negative slice is refused here too, because the cast to UINT below would turn -1 into
  // 4294967295.
  HRESULT hr = d3d == nullptr || texture == nullptr || arraySlice < 0
                   ? E_POINTER
                   : d3d->QueryInterface(__uuidof(ID3D11VideoDevice), video.PutVoid());
  ID3D11VideoDecoderOutputView* view = nullptr;
  if (SUCCEEDED(hr)) {
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc{};
    desc.DecodeProfile = decoderProfile;
    desc.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
    desc.Texture2D.ArraySlice = UINT(arraySlice);
    hr = video->CreateVideoDecoderOutputView(texture, &desc, &view);
  }
  // The view's reference passes to the caller, which stores it in mDecoderOutputView.
  if (SUCCEEDED(hr)) return view;
  LogPrintf(LoggerOf(device), kCreateViewTag, kLogError,
            "Error %08X creating D3D11 decoder output view.", uint32_t(hr));
  ThrowIfFailed(hr);
  return nullptr;
}

// Describes a texture as far as it can be known. Without device or texture the spec has no adapter
// and any map mode; with an unknown pixel format it has adapter and mode but no image traits;
// otherwise it is complete.
CAbstractFrameSpec CDirect3D11Frame::MakeSpecFromTexture(const CDirect3D11DevicePtr& device,
                                                         ID3D11Texture2D* texture, int32_t width,
                                                         int32_t height) {
  if (!device || texture == nullptr)
    return CAbstractFrameSpec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  const CAbstractFrameMapMode mode = MapModeFromCPUAccess(desc.CPUAccessFlags);
  const CImageFormat format = ImageFormatFromDXGIFormat(uint32_t(desc.Format));
  const CAbstractAdapterIDPtr adapter = device->GetAdapterID();
  if (format.mFormat == kFormatAny)
    return CAbstractFrameSpec(kFrameTypeDirect3D11, adapter.Get(), mode, kFrameSubtypeDefault);
  CImageTraits traits;
  traits.SetFormat(format);
  // A negative width or height means the texture's own. For a 1920x1088 texture, the arguments -1
  // and 1080 give 1920x1080.
  const int32_t w = width < 0 ? int32_t(desc.Width) : width;
  const int32_t h = height < 0 ? int32_t(desc.Height) : height;
  traits.SetSize(w, h);
  traits.SetAlignBits(0, 0);
  for (int32_t plane = 0; plane < 4; ++plane) traits.SetPlaneAllocSize(plane, w, h);
  return CAbstractFrameSpec(kFrameTypeDirect3D11, adapter.Get(), traits, mode,
                            kFrameSubtypeDefault);
}

// ---- Frame operations

CDirect3D11DevicePtr CDirect3D11Frame::GetD3D11Device() const {
  // The result is null when the frame has no device, so callers have to test it before use.
  const CAbstractFrameDevicePtr& device = GetDevice();
  if (!device) return CDirect3D11DevicePtr();
  return SignatureDynamicCast<CDirect3D11Device>(device->GetFrameDevice());
}

// Share handles are made on demand, and a frame keeps one kind only: once an NT or a legacy handle
// exists, the other kind is no longer created. A request for that other kind returns success with
// a null handle, so callers must look at the handle as well as the result.
HRESULT CDirect3D11Frame::GetSharedHandles(IDXGIResource1** resource, HANDLE* sharedHandle,
                                           HANDLE* ntHandle) {
  // Cleared first so that an early return leaves null in the outputs and not an old value.
  if (sharedHandle != nullptr) *sharedHandle = nullptr;
  if (ntHandle != nullptr) *ntHandle = nullptr;
  HRESULT hr = S_OK;
  if (mResource == nullptr)
    hr = mTexture == nullptr ? E_POINTER
                             : mTexture->QueryInterface(__uuidof(IDXGIResource1), mResource.PutVoid());
  // The resource is lent without an added reference and stays valid only as long as the frame
  // holds it.
  if (resource != nullptr) *resource = mResource.Get();
  if (FAILED(hr) || mResource == nullptr) return hr;
  // The NT handle is handled first. If a new frame is asked for both kinds, it gets the NT handle
  // and a null legacy one; if the NT handle cannot be made, the legacy request below is still
  // tried and its result replaces hr.
  if (ntHandle != nullptr) {
    if (mNTHandle == nullptr && mSharedHandle == nullptr) {
      const std::unique_ptr<char16_t[]> name = MakeSharedResourceName(mShareName, true, "D3D11Frame");
      // The cast is valid because wchar_t has 16 bits on Windows, like char16_t.
      hr = name ? mResource->CreateSharedHandle(nullptr, GENERIC_ALL,
                                                reinterpret_cast<const wchar_t*>(name.get()),
                                                &mNTHandle)
                : E_FAIL;
      // A name without a handle would send openers to a name that does not
      // exist: it is kept only with the handle it names.
      if (FAILED(hr) || mNTHandle == nullptr) {
        mNTHandle = nullptr;
        mShareName.Truncate(0);
      }
    }
    *ntHandle = mNTHandle;
  }
  if (sharedHandle != nullptr) {
    if (mNTHandle == nullptr && mSharedHandle == nullptr) hr = mResource->GetSharedHandle(&mSharedHandle);
    *sharedHandle = mSharedHandle;
  }
  return hr;
}

// Works in two passes: the first creates the views not yet cached, the second writes the results.
// On failure views is left untouched, while the views already created stay cached for the next
// call. The pointers carry no added reference.
HRESULT CDirect3D11Frame::GetShaderResourceViews(ID3D11ShaderResourceView** views, int32_t count,
                                                 const int* planes) {
  if (count < 1) return S_OK;
  const CImageFormat& format = GetSpec().GetTraits().GetImageFormat();
  const int32_t planeCount = format.GetPlaneCount();
  CDirect3D11DevicePtr device;
  TComPtr<ID3D11Device3> device3;
  bool queried = false;
  HRESULT hr = S_OK;
  for (int32_t k = 0; k < count && SUCCEEDED(hr); ++k) {
    // Without a plane list, entry k is plane k. With planes {1, 0}, views[0] receives plane 1 and
    // views[1] plane 0.
    const int32_t plane = planes != nullptr ? planes[k] : k;
    // The view cache has four entries, so this check also guards the array index. Asking a 2-plane
    // format for 3 views fails at k = 2.
    if (planeCount == 0 || planeCount > 4 || plane < 0 || plane >= planeCount) {
      hr = E_FAIL;
      break;
    }
    if (mShaderResourceViews[plane] != nullptr) continue;
    bool found = false;
    const uint32_t viewFormat = DXGIFormatForPlane(format, plane, &found);
    if (viewFormat == 0) {
      hr = E_FAIL;
      break;
    }
    // The device is looked up once per call, and only if some view is missing; a fully cached
    // request needs no device.
    if (!queried) {
      device = GetD3D11Device();
      device3.Reset(QueryDevice3(D3D11DeviceOf(device)));
      queried = true;
    }
    if (!device || device->GetDevice() == nullptr || mTexture == nullptr) {
      hr = E_POINTER;
      break;
    }
    if (device3 == nullptr && !HasPlaneViewsWithoutDevice3(format)) {
      hr = kResultCallNotImplemented;
      break;
    }
    hr = CreatePlaneView(device->GetDevice(), device3.Get(), mTexture.Get(), DXGI_FORMAT(viewFormat),
                         mArraySlice, UINT(plane), mShaderResourceViews[plane].Put());
  }
  if (FAILED(hr)) return hr;
  // The plane numbers can be used as indexes unchecked, since a bad one has already ended the call
  // above.
  for (int32_t k = 0; k < count; ++k) views[k] = mShaderResourceViews[planes != nullptr ? planes[k] : k].Get();
  return hr;
}

template <class View>
HRESULT CDirect3D11Frame::GetPlaneView(View** out, TComPtr<View> (&views)[4], int32_t plane) {
  // Shared by render target and unordered access views: View selects both the cache array and the
  // CreatePlaneView overload. A view is created once and then returned from the cache; on failure
  // out is not written.
  const CImageFormat& format = GetSpec().GetTraits().GetImageFormat();
  const int32_t planeCount = format.GetPlaneCount();
  if (plane < 0 || plane >= planeCount || plane >= 4) return E_FAIL;
  if (views[plane] != nullptr) {
    *out = views[plane].Get();
    return S_OK;
  }
  bool found = false;
  const uint32_t viewFormat = DXGIFormatForPlane(format, plane, &found);
  if (viewFormat == 0) return E_FAIL;
  const CDirect3D11DevicePtr device = GetD3D11Device();
  if (!device || device->GetDevice() == nullptr || mTexture == nullptr) return E_POINTER;
  const TComPtr<ID3D11Device3> device3(QueryDevice3(device->GetDevice()));
  // This result stands if the format has several planes but can be addressed neither through
  // ID3D11Device3 nor by view format.
  HRESULT hr = kResultCallNotImplemented;
  if (device3 != nullptr || HasPlaneViewsWithoutDevice3(format))
    hr = CreatePlaneView(device->GetDevice(), device3.Get(), mTexture.Get(), DXGI_FORMAT(viewFormat),
                         mArraySlice, UINT(plane), views[plane].Put());
  if (SUCCEEDED(hr)) *out = views[plane].Get();
  return hr;
}

HRESULT CDirect3D11Frame::GetRenderTargetView(ID3D11RenderTargetView** view, int32_t plane) {
  return GetPlaneView(view, mRenderTargetViews, plane);
}

HRESULT CDirect3D11Frame::GetUnorderedAccessView(ID3D11UnorderedAccessView** view, int32_t plane) {
  return GetPlaneView(view, mUnorderedAccessViews, plane);
}

HRESULT CDirect3D11Frame::GetShareDescription(CDirect3D11FrameShareDescription& share,
                                              bool useNTHandle) {
  HANDLE sharedHandle = nullptr;
  HANDLE ntHandle = nullptr;
  // Only the requested kind is asked for, so the other handle stays null and the opening side
  // takes the matching branch.
  const HRESULT hr = GetSharedHandles(nullptr, useNTHandle ? nullptr : &sharedHandle,
                                      useNTHandle ? &ntHandle : nullptr);
  if (FAILED(hr)) return hr;
  GUID profile{};
  // The profile exists only inside the decoder view, so it is read back from there; the opening
  // frame needs it to create its own decoder view for the slice.
  if (mDecoderOutputView != nullptr) {
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc{};
    mDecoderOutputView->GetDesc(&desc);
    profile = desc.DecodeProfile;
  }
  // The name has to be copied after GetSharedHandles, which may set or clear it. The handles in
  // the description are still owned by this frame and must not be closed by the receiver.
  share.mName = mShareName;
  share.mSharedHandle = sharedHandle;
  share.mNTHandle = ntHandle;
  share.mSourceProcess = GetCurrentProcess();
  share.mDecoderProfile = profile;
  share.mArraySlice = mArraySlice;
  return hr;
}

UlqResult CDirect3D11Frame::DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) {
  const CDirect3D11DevicePtr device = GetD3D11Device();
  if (mTexture == nullptr) {
    LogPrintf(LoggerOf(device), kDoMapTag, kLogError, "Tried to map a null D3D11 frame.");
    return kResultFail;
  }
  if (!device || device->GetImmediateContext() == nullptr) return kResultPointer;
  const uint32_t mapType = Direct3D11MapType(mode, GetSpec().GetMapMode());
  // The guard covers the rest of the function, including the Unmap on the error path, because the
  // immediate context is shared by users of the device.
  CDeviceContextGuard guard(device);
  ID3D11DeviceContext* context = device->GetImmediateContext();
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = context->Map(mTexture.Get(), GetSubresource(), D3D11_MAP(mapType), 0, &mapped);
  if (FAILED(hr)) {
    LogPrintf(LoggerOf(device), kDoMapTag, kLogError, "Error %08X mapping a D3D11 frame.",
              uint32_t(hr));
    return hr;
  }
  uint8_t* base = static_cast<uint8_t*>(mapped.pData);
  // A pitch above INT32_MAX would turn negative in the cast, so it is refused before the layout is
  // computed.
  UlqResult result = mapped.RowPitch > uint32_t(INT32_MAX)
                         ? kResultFail
                         : GetPlaneLayout(mapping, base, int32_t(mapped.RowPitch));
  if (result >= 0) {
    // The planes of a multi-plane texture follow each other after all of the
    // texture's rows, which may be more than the picture's (a spec's
    // allocation adds rows below the picture), and the row pitch is the
    // driver's whatever size the frame spec forces.
    D3D11_TEXTURE2D_DESC desc{};
    // In an NV12 texture 1088 rows high with a 1080-row picture and a pitch of 2048, the second
    // plane starts at 2048 * 1088 = 2228224, not at 2048 * 1080 = 2211840.
    mTexture->GetDesc(&desc);
    mapping.mForcedAllocWidth = 0;
    mapping.mForcedAllocHeight = 0;
    for (int32_t plane = 0; plane < 4; ++plane) mapping.mPlaneAllocHeight[plane] = int32_t(desc.Height);
    if (!mapping.AssignAdjacentPlanes(base, 0, 0, 0)) result = kResultFail;
  }
  if (result < 0) {
    LogPrintf(LoggerOf(device), kDoMapTag, kLogError, "Error %08X setting spec for a D3D11 frame.",
              uint32_t(result));
    // The map itself succeeded, so it has to be undone before reporting failure; otherwise the
    // texture would stay mapped after a failed call.
    context->Unmap(mTexture.Get(), GetSubresource());
    return result;
  }
  return kResultSuccess;
}

UlqResult CDirect3D11Frame::DoUnmap(int32_t /*direction*/) {
  // Without a texture nothing can be mapped, so this counts as success, whereas DoMap treats it as
  // an error.
  if (mTexture == nullptr) return kResultSuccess;
  const CDirect3D11DevicePtr device = GetD3D11Device();
  if (!device || device->GetImmediateContext() == nullptr) return kResultPointer;
  CDeviceContextGuard guard(device);
  // The subresource must be the one that DoMap mapped; both take it from GetSubresource.
  device->GetImmediateContext()->Unmap(mTexture.Get(), GetSubresource());
  return kResultSuccess;
}

// Starts from the base class's figure and lets the helper add the GPU share for this kind, worked
// out from the frame spec and not from the texture.
int64_t CDirect3D11Frame::GetResourceUsage(int32_t kind, void* context) const {
  return AddGPUFrameResourceUsage(CAbstractFrame::GetResourceUsage(kind, context), kind, GetSpec());
}
