#pragma once
// Direct3D 11 frames: a frame whose pixels live in one ID3D11Texture2D (or
// one slice of a texture array) on a CDirect3D11Device. Such a frame can be
// made for a spec, wrap a texture made elsewhere, open the texture of a frame
// on another device, or open a texture that another device or process shares
// through a share description. It hands out per-plane shader, render-target
// and unordered-access views, made on first request and then kept, and maps
// its own texture for the CPU when it was made with a CPU map mode (a staging
// or dynamic texture). Windows only.
//
//   CDirect3D11FramePtr frame;
//   SafeNew(frame, device, spec);                  // a texture of its own
//   CDirect3D11FrameShareDescription share;
//   frame->GetShareDescription(share, GetUseNTHandleSharing());
//   SafeNew(opened, otherDevice, spec, share);     // the same texture there
//
// Sharing uses DXGI shared handles only: a legacy handle (never closed), or an
// NT handle owned by exactly one frame (every other holder owns a duplicate).

#include <cstdint>

#include "base/text/string_builder.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/common/direct3d11_texture_rules.h"
#include "frames/directx/directx_platform.h"

#include <dxgi1_2.h>

class CDirect3D11Device;
using CDirect3D11DevicePtr = CCountedPtr<CDirect3D11Device>;

// The process-wide switch that adds NT handles to shared textures: false at
// start, and nothing in this system turns it on. Readers take its value when
// they run and pass it on; a frame never stores it.
bool GetUseNTHandleSharing();
void SetUseNTHandleSharing(bool use);

// What another device or process needs to open a frame's texture.
struct CDirect3D11FrameShareDescription {
  // The name of the NT handle; empty when the texture is shared unnamed.
  CStringBuilder mName;
  // The legacy DXGI shared handle, or null.
  HANDLE mSharedHandle = nullptr;
  // The NT handle as valid in mSourceProcess, or null.
  HANDLE mNTHandle = nullptr;
  // The process in which mNTHandle is valid (the writer stores the value of
  // GetCurrentProcess, which names the writer only inside the writer).
  HANDLE mSourceProcess = nullptr;
  // The decode profile of the frame's decoder output view; zero without one.
  GUID mDecoderProfile = {};
  // The texture-array slice of the frame; -1 when it is not a slice.
  int32_t mArraySlice = -1;
};
// The name the frame-atom layer knows the share record by.
using CDirect3D11ShareInfo = CDirect3D11FrameShareDescription;

class CDirect3D11Frame : public CAbstractFrame {
 public:
  // Constructors fail by throwing their result code (ThrowIfFailed); what a
  // constructor obtained before the failure is released.

  // A new frame with a texture of its own: CreateTexture(device, spec, 1,
  // GetUseNTHandleSharing()).
  CDirect3D11Frame(const CDirect3D11DevicePtr& device, const CAbstractFrameSpec& spec);
  // Wraps texture (one reference taken) under spec.
  CDirect3D11Frame(const CDirect3D11DevicePtr& device, ID3D11Texture2D* texture,
                   const CAbstractFrameSpec& spec);
  // Wraps texture (one reference taken), which aliases source's frame; the
  // spec is read from the texture and completed from the source's spec.
  CDirect3D11Frame(const CDirect3D11DevicePtr& device, ID3D11Texture2D* texture,
                   const CFrameAliasLock& source);
  // Opens the texture of source's CDirect3D11Frame, which lives on another
  // device, on device: by its NT handle when useNTHandle, else by its legacy
  // handle. E_POINTER without device or source; E_FAIL when the source is no
  // Direct3D 11 frame or has no texture.
  CDirect3D11Frame(const CDirect3D11DevicePtr& device, const CFrameAliasLock& source,
                   bool useNTHandle);
  // Opens a texture that another device or process shares: by the NT handle
  // (duplicated from the source process first), else by the name, else by
  // the legacy handle; E_FAIL when the description has none of them. A slice
  // that is not negative also gets a decoder output view.
  CDirect3D11Frame(const CDirect3D11DevicePtr& device, const CAbstractFrameSpec& spec,
                   const CDirect3D11FrameShareDescription& share);
  // A frame for store, with the store's spec and device: texture (one
  // reference taken), or a new texture when it is null (E_POINTER when the
  // store's device is no Direct3D 11 device).
  explicit CDirect3D11Frame(const CAbstractFrameStorePtr& store,
                            ID3D11Texture2D* texture = nullptr);
  // One slice of a decoder texture array: keeps texture and resource (one
  // reference each), makes the decoder output view for a slice >= 0, copies
  // name, duplicates ntHandle (E_UNEXPECTED when it cannot) or else keeps
  // sharedHandle.
  CDirect3D11Frame(const CAbstractFrameStorePtr& store, const GUID& decoderProfile,
                   int32_t arraySlice, ID3D11Texture2D* texture, IDXGIResource1* resource,
                   HANDLE sharedHandle = nullptr, HANDLE ntHandle = nullptr,
                   const char* name = nullptr);
  ~CDirect3D11Frame() override;

  // A new texture for spec (slices > 1 make a texture array), with the
  // usage, binding and CPU access that spec's map mode asks for; shared
  // (and with an NT handle when useNTHandle) unless the mode maps it for the
  // CPU. Throws E_POINTER without a device, E_FAIL without a DXGI format,
  // or CreateTexture2D's code; null instead when throwing is disabled.
  static ID3D11Texture2D* CreateTexture(const CDirect3D11DevicePtr& device,
                                        const CAbstractFrameSpec& spec, int32_t sliceCount,
                                        bool useNTHandle);
  // A new decoder output view onto one slice of texture for profile; throws
  // the failing code (null when throwing is disabled).
  static ID3D11VideoDecoderOutputView* CreateDecoderOutputView(const CDirect3D11DevicePtr& device,
                                                               const GUID& decoderProfile,
                                                               int32_t arraySlice,
                                                               ID3D11Texture2D* texture);
  // The frame spec of a texture: map mode from its CPU access, picture format from
  // its DXGI format, size from width and height (-1: the texture's own).
  static CAbstractFrameSpec MakeSpecFromTexture(const CDirect3D11DevicePtr& device,
                                                ID3D11Texture2D* texture, int32_t width,
                                                int32_t height);

  // Frame operations. What they hand out stays owned by the frame.

  // The DXGI resource (queried on first use) and the legacy and/or NT handle
  // (made on first request). A frame is shared one way only: once it holds a
  // legacy handle NT requests give null, and the other way round.
  virtual HRESULT GetSharedHandles(IDXGIResource1** resource, HANDLE* sharedHandle,
                                   HANDLE* ntHandle);
  // Shader-resource views of count planes (planes[k], or k when planes is
  // null), in request order. E_FAIL for a plane the format lacks;
  // 0x80070078 for a multi-plane format other than NV12, NV21 and P010 on a
  // device without ID3D11Device3.
  virtual HRESULT GetShaderResourceViews(ID3D11ShaderResourceView** views, int32_t count,
                                         const int* planes);
  virtual HRESULT GetRenderTargetView(ID3D11RenderTargetView** view, int32_t plane);
  virtual HRESULT GetUnorderedAccessView(ID3D11UnorderedAccessView** view, int32_t plane);
  // Fills share so that another device can open this frame's texture; the
  // output is untouched on failure.
  virtual HRESULT GetShareDescription(CDirect3D11FrameShareDescription& share, bool useNTHandle);
  // The same under the name the frame-atom layer calls.
  int32_t GetShareInfo(CDirect3D11ShareInfo& share, bool useNTHandle) {
    return GetShareDescription(share, useNTHandle);
  }

  // Maps the frame's own texture (subresource max(slice, 0)) under the
  // device's context lock; only staging and dynamic textures can be mapped.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;

  // The frame's usage, plus 32 main-memory bytes and the picture's bytes of
  // video memory.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  ID3D11Texture2D* GetTexture() const { return mTexture.Get(); }
  ID3D11VideoDecoderOutputView* GetDecoderOutputView() const { return mDecoderOutputView.Get(); }
  int32_t GetArraySlice() const { return mArraySlice; }
  // max(array slice, 0): the subresource this frame occupies.
  UINT GetSubresource() const { return UINT(mArraySlice < 0 ? 0 : mArraySlice); }
  const char* GetShareName() const { return mShareName.GetText(); }

 private:
  // The frame's device as a CDirect3D11Device (through the store for a
  // frame of a store); null when it is none.
  CDirect3D11DevicePtr GetD3D11Device() const;
  // Releases every interface and closes the NT handle.
  void ReleaseAll();
  // The view creation shared by render-target and unordered-access views.
  template <class View>
  HRESULT GetPlaneView(View** out, TComPtr<View> (&views)[4], int32_t plane);

  TComPtr<ID3D11Texture2D> mTexture;
  TComPtr<ID3D11VideoDecoderOutputView> mDecoderOutputView;
  TComPtr<IDXGIResource1> mResource;
  HANDLE mSharedHandle = nullptr;  // not owned
  HANDLE mNTHandle = nullptr;      // owned
  CStringBuilder mShareName;
  TComPtr<ID3D11ShaderResourceView> mShaderResourceViews[4];
  TComPtr<ID3D11RenderTargetView> mRenderTargetViews[4];
  TComPtr<ID3D11UnorderedAccessView> mUnorderedAccessViews[4];
  int32_t mArraySlice = -1;
};

using CDirect3D11FramePtr = CCountedPtr<CDirect3D11Frame>;
