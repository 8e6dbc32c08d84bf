#pragma once
// The Direct2D back-end: a frame device of type Direct2D1 over one
// ID2D1DeviceContext (made over a CDirect3D11Device or handed in), and frames
// that are ID2D1Bitmap1 bitmaps on it. Every Direct2D call runs under the
// context lock: the frame-device lock followed by ID2D1Multithread::Enter
// when the context was handed a multithread interface. A mapped frame keeps
// the lock until it is unmapped. Windows only.
//
//   CDirect2D1ContextPtr context(new CDirect2D1Context(d3d11, nullptr, logger));
//   CCountedPtr<CAbstractFrame> frame = context->MakeFrame(spec);   // a bitmap
#include <cstdint>
#include <functional>
#include <string>

#include "base/objects/signature_id.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/directx/directx_platform.h"

#include <d2d1_1.h>

#undef GetClassName

class CDirect2D1Frame;
using CDirect2D1FramePtr = CCountedPtr<CDirect2D1Frame>;

class CDirect2D1Context : public CAbstractFrameDevice, public virtual CCountedObject {
 public:
  using FactoryHook = std::function<long(ID2D1Factory1*)>;

  // A device context over device's ID3D11Device; hook (when set) sees the
  // factory first and a negative answer ends the construction with it.
  // Throws E_FAIL without device or ID3D11Device, else the failing step's
  // code, after "Error %08X creating D2D1 context." on the process logger.
  CDirect2D1Context(const CDirect3D11DevicePtr& device, FactoryHook hook, const CRelayLoggerPtr& logger);
  // Wraps context (one reference taken) on adapterID's adapter, with its
  // multithread interface when context is not null.
  CDirect2D1Context(ID2D1DeviceContext* context, const CDirectXAdapterIDPtr& adapterID,
                    const CRelayLoggerPtr& logger, ID2D1Multithread* multithread = nullptr);
  ~CDirect2D1Context() override;
  CDirect2D1Context(const CDirect2D1Context&) = delete;
  CDirect2D1Context& operator=(const CDirect2D1Context&) = delete;

  // logger when set, else the Direct3D 11 device's, else the adapter's, else
  // the process's.
  static CRelayLoggerPtr PickLogger(const CRelayLoggerPtr& logger, const CDirect3D11DevicePtr& device,
                                    const CDirectXAdapterIDPtr& adapterID);

  // kFrameTypeDirect2D1.
  CAbstractFrameType GetFrameType() const override;
  CAbstractAdapterIDPtr GetAdapterID() const override;
  // The ID2D1DeviceContext (no reference added).
  const void* GetAPISpecificID() const override;
  // A new frame with a bitmap of its own; empty after a level-4 line.
  CCountedPtr<CAbstractFrame> MakeFrame(const CAbstractFrameSpec& spec) override;
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override;
  // The frame-device lock, then Enter on the multithread interface.
  UlqResult DoLockContext(bool tryOnly) override;
  // Leave on the multithread interface, then the frame-device unlock.
  UlqResult DoUnlockContext() override;

  ID2D1DeviceContext* GetContext() const { return mContext.Get(); }
  ID2D1Multithread* GetMultithread() const { return mMultithread.Get(); }

 private:
  TComPtr<ID2D1DeviceContext> mContext;
  MxCriticalSection mLock;
  CDirectXAdapterIDPtr mAdapterID;
  TComPtr<ID2D1Multithread> mMultithread;
};
using CDirect2D1ContextPtr = CCountedPtr<CDirect2D1Context>;

class CDirect2D1Frame : public CAbstractFrame {
 public:
  // Constructors fail by throwing their result code (ThrowIfFailed).

  // A premultiplied 96-dpi bitmap of the frame description's traits, with the options of
  // its map mode.
  CDirect2D1Frame(const CDirect2D1ContextPtr& context, const CAbstractFrameSpec& spec);
  // Wraps bitmap (one reference taken); its frame description is read from
  // the bitmap and completed from the source frame's when one is held.
  CDirect2D1Frame(const CDirect2D1ContextPtr& context, ID2D1Bitmap1* bitmap,
                  const CFrameAliasLock& source = CFrameAliasLock());
  // A bitmap of traits made as given, with initial pixels (may be null).
  CDirect2D1Frame(const CDirect2D1ContextPtr& context, const CImageTraits& traits, D2D1_BITMAP_OPTIONS options,
                  D2D1_ALPHA_MODE alphaMode, float dpiX, float dpiY, const void* pixels);
  // A frame of store (E_POINTER when the store's device is no Direct2D
  // context).
  explicit CDirect2D1Frame(const CAbstractFrameStorePtr& store);
  ~CDirect2D1Frame() override;

  // A new bitmap (its reference goes to the caller). E_FAIL without a
  // context, native context, DXGI format or usable size; else
  // CreateBitmap's code; logged as "Error %08X creating D2D1 bitmap." and
  // thrown (null when throwing is disabled).
  static ID2D1Bitmap1* CreateBitmap(const CDirect2D1ContextPtr& context, const CImageTraits& traits,
                                    D2D1_BITMAP_OPTIONS options, D2D1_ALPHA_MODE alphaMode, float dpiX,
                                    float dpiY, const void* pixels);
  static CAbstractFrameSpec MakeSpecFromBitmap(const CDirect2D1ContextPtr& context, ID2D1Bitmap1* bitmap);

  // Maps the bitmap under the context lock, which stays held until DoUnmap.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  // ID2D1Bitmap::CopyFromMemory under the context lock.
  HRESULT CopyFromMemory(const void* data, uint32_t pitch, const D2D1_RECT_U* destination);
  // Writes the bitmap to path as a PNG file through the imaging component's
  // Direct2D image encoder, under the context lock; the calling thread must
  // have COM initialised. E_POINTER without a path or bitmap, E_FAIL when
  // the frame's Direct2D device cannot be had, E_INVALIDARG for a bitmap
  // size outside 1..INT32_MAX, else the first failing step's code. A failed
  // save leaves no file behind.
  HRESULT SaveAsPNG(const wchar_t* path);

  ID2D1Bitmap1* GetBitmap() const { return mBitmap.Get(); }
  // The frame's device as a Direct2D context; null when it is none.
  CDirect2D1ContextPtr GetContext() const;

 private:
  TComPtr<ID2D1Bitmap1> mBitmap;
};

// Drawing into one frame: the frame's bitmap is the context's target from
// construction to EndDraw, under the context lock.
class CDirect2D1DrawScope {
 public:
  explicit CDirect2D1DrawScope(const CDirect2D1FramePtr& frame);
  ~CDirect2D1DrawScope();
  CDirect2D1DrawScope(const CDirect2D1DrawScope&) = delete;
  CDirect2D1DrawScope& operator=(const CDirect2D1DrawScope&) = delete;

  // EndDraw's answer; later calls return it again without touching the
  // context.
  HRESULT EndDraw();

 private:
  CDeviceContextGuard mGuard;
  CDirect2D1FramePtr mFrame;
  HRESULT mResult = S_OK;
  bool mActive = false;
};

// ---- Spellings of the Direct2D types in creator keys.
template <>
struct TSignatureTypeName<ID2D1DeviceContext> {
  static void Append(std::string& text) { text += "struct ID2D1DeviceContext"; }
};
template <>
struct TSignatureTypeName<ID2D1Bitmap1> {
  static void Append(std::string& text) { text += "struct ID2D1Bitmap1"; }
};
template <>
struct TSignatureTypeName<D2D1_BITMAP_OPTIONS> {
  static void Append(std::string& text) { text += "enum D2D1_BITMAP_OPTIONS"; }
};
template <>
struct TSignatureTypeName<D2D1_ALPHA_MODE> {
  static void Append(std::string& text) { text += "enum D2D1_ALPHA_MODE"; }
};
template <>
struct TSignatureTypeName<CDirect2D1Context::FactoryHook> {
  static void Append(std::string& text) {
    text += "class std::function<long __cdecl(struct ID2D1Factory1 *)>";
  }
};

namespace directx_creators {
// The constructor's trailing null multithread interface.
UlqResult MakeDirect2D1ContextOverContext(CDirect2D1Context** out, ID2D1DeviceContext* context,
                                          const CCountedPtr<CDirectXAdapterID>& adapterID,
                                          const CCountedPtr<CRelayLogger>& logger);
// An empty factory hook and an empty logger.
UlqResult MakeDirect2D1ContextOnDevice(CDirect2D1Context** out, CCountedPtr<CDirect3D11Device>& device);
// An empty source frame.
UlqResult MakeDirect2D1FrameOverBitmap(CDirect2D1Frame** out, const CCountedPtr<CDirect2D1Context>& context,
                                       ID2D1Bitmap1* bitmap);
// The context held for the construction.
UlqResult MakeDirect2D1FrameOnContextPointer(CDirect2D1Frame** out, CDirect2D1Context* context,
                                             const CAbstractFrameSpec& spec);
}  // namespace directx_creators

// (Direct3D 11 device, factory hook, logger)
using CDirect2D1ContextCreator =
    TSignatureIDString<CCreatorEntry, CDirect2D1Context, const CCountedPtr<CDirect3D11Device>&,
                       CDirect2D1Context::FactoryHook, const CCountedPtr<CRelayLogger>&>;
using CDirect2D1ContextOverContextCreator =
    TSignatureCreator<CDirect2D1Context, &directx_creators::MakeDirect2D1ContextOverContext,
                      ID2D1DeviceContext*, const CCountedPtr<CDirectXAdapterID>&, const CCountedPtr<CRelayLogger>&>;
// Used by the spawning set.
using CDirect2D1ContextSpawnCreator =
    TSignatureCreator<CDirect2D1Context, &directx_creators::MakeDirect2D1ContextOnDevice,
                      CCountedPtr<CDirect3D11Device>&>;
using CDirect2D1FrameCreator =
    TSignatureIDString<CCreatorEntry, CDirect2D1Frame, const CCountedPtr<CDirect2D1Context>&,
                       const CAbstractFrameSpec&>;
using CDirect2D1FrameOverTraitsCreator =
    TSignatureIDString<CCreatorEntry, CDirect2D1Frame, const CCountedPtr<CDirect2D1Context>&, const CImageTraits&,
                       D2D1_BITMAP_OPTIONS, D2D1_ALPHA_MODE, float, float, const void*>;
using CDirect2D1FrameOverBitmapCreator =
    TSignatureCreator<CDirect2D1Frame, &directx_creators::MakeDirect2D1FrameOverBitmap,
                      const CCountedPtr<CDirect2D1Context>&, ID2D1Bitmap1*>;
// Used by CDirect2D1Context::MakeFrameForStore.
using CDirect2D1FrameForStoreCreator =
    TSignatureIDString<CCreatorEntry, CDirect2D1Frame, const CCountedPtr<CAbstractFrameStore>&>;
// Used by CDirect2D1Context::MakeFrame.
using CDirect2D1FrameOnContextPointerCreator =
    TSignatureCreator<CDirect2D1Frame, &directx_creators::MakeDirect2D1FrameOnContextPointer, CDirect2D1Context*,
                      const CAbstractFrameSpec&>;
