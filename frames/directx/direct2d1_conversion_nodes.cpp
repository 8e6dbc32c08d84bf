// The Direct2D conversion nodes: bitmap to bitmap, and bitmap to a Direct3D
// 11 texture of the context's device.
#include <algorithm>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_ptr_array.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/directx/common/device_context_pair.h"
#include "frames/directx/common/directx_conversion_rules.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/directx_conversion_nodes.h"
#include "frames/directx/directx_signatures.h"
#include "frames/frame_results.h"
#include "frames/memory/memory_buffer_frame.h"

#include <d3d10_1.h>

namespace {

using CFramePtr = CCountedPtr<CAbstractFrame>;

// The geometry comes from the two specs' traits and the step's mTransform, not from the real
// bitmaps, so the blits still clip it against actual pixel sizes in CopyRectWithin.
CImageConversionTransform BitmapTransformOf(const CFramePtr& source, const CFramePtr& dest,
                                            const CAbstractFrameConversion& conversion) {
  CImageConversionTransform transform;
  BuildConversionTransform(&transform, source->GetSpec().GetTraits(), dest->GetSpec().GetTraits(),
                           conversion.mTransform);
  return transform;
}

// True (after logging the reason at level 5) when the transform cannot be used.
bool RefuseBitmapTransform(const CImageConversionTransform& transform, const CRelayLoggerPtr& logger,
                           const char* tag) {
  // CheckConversionTransform answers true when it finds a problem and leaves the reason in
  // message. The text goes through "%s" so that a percent sign in it is not read as a format.
  CStringBuilder message;
  if (!CheckConversionTransform(transform, &message)) return false;
  LogPrintf(logger, tag, kLogError, "%s", message.GetText());
  return true;
}

// The source rectangle S at the truncated destination position, cut to what
// the source and destination hold; false when nothing is left.
bool CopyRectWithin(D2D1_RECT_U& rect, D2D1_POINT_2U& point, const CImageRect& area, const CImageRect& destRect,
                    D2D1_SIZE_U from, D2D1_SIZE_U to) {
  // Signed 64-bit values keep sums such as left + to.width - dx from wrapping in unsigned 32-bit
  // arithmetic. Fractions are cut toward zero, so an area starting at 2.7 starts at pixel 2.
  const int64_t left = std::max<int64_t>(int64_t(area.left), 0), top = std::max<int64_t>(int64_t(area.top), 0);
  const int64_t dx = int64_t(destRect.left), dy = int64_t(destRect.top);
  // A destination that starts left of, above or beyond the target is refused, not shifted. A start
  // of -0.5 truncates to 0 and still passes.
  if (dx < 0 || dy < 0 || dx >= int64_t(to.width) || dy >= int64_t(to.height)) return false;
  // Right and bottom are exclusive and take the smallest of three limits: the area's edge, the
  // source's edge and the room left in the destination. For an area from 2 to 10, a source 8 wide
  // and a destination 6 wide with dx = 3, right is min(10, 8, 2 + 6 - 3) = 5, so columns 2 to 4
  // land on 3 to 5.
  const int64_t right = std::min({int64_t(area.right), int64_t(from.width), left + int64_t(to.width) - dx});
  const int64_t bottom = std::min({int64_t(area.bottom), int64_t(from.height), top + int64_t(to.height) - dy});
  if (right <= left || bottom <= top) return false;
  // The casts lose nothing: starts are at least 0 and ends are bounded by the 32-bit source size.
  // Both outputs are written only on this path.
  rect = D2D1::RectU(UINT32(left), UINT32(top), UINT32(right), UINT32(bottom));
  point = D2D1::Point2U(UINT32(dx), UINT32(dy));
  return true;
}

// A bitmap on context over the Direct3D 9 surface behind shared, opened on
// the Direct3D 10.1 device of reference's DXGI surface.
HRESULT OpenSharedBitmap(ID2D1Bitmap1** out, ID2D1DeviceContext* context, ID2D1Bitmap1* reference, HANDLE shared) {
  *out = nullptr;
  TComPtr<IDXGISurface> referenceSurface;
  TComPtr<ID3D10Device1> device;
  TComPtr<ID3D10Texture2D> texture;
  TComPtr<IDXGISurface> surface;
  // Each later step runs only while hr is a success, so the first failure keeps its code. A
  // success without a surface becomes E_FAIL, because the next step calls through that pointer.
  HRESULT hr = reference->GetSurface(referenceSurface.Put());
  if (SUCCEEDED(hr) && referenceSurface == nullptr) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = referenceSurface->GetDevice(__uuidof(ID3D10Device1), device.PutVoid());
  // After a failed call the pointer is detached, not released, so whatever the call left in it is
  // not treated as a held reference.
  if (FAILED(hr)) device.Detach();
  if (SUCCEEDED(hr)) hr = device->OpenSharedResource(shared, __uuidof(ID3D10Texture2D), texture.PutVoid());
  if (FAILED(hr)) texture.Detach();
  D3D10_TEXTURE2D_DESC desc{};
  if (SUCCEEDED(hr)) {
    texture->GetDesc(&desc);
    hr = texture->QueryInterface(__uuidof(IDXGISurface), surface.PutVoid());
    if (FAILED(hr)) surface.Detach();
  }
  if (SUCCEEDED(hr)) {
    const D2D1_BITMAP_PROPERTIES properties =
        D2D1::BitmapProperties(D2D1::PixelFormat(desc.Format, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
    // CreateSharedBitmap hands back one reference. QueryInterface takes a second for out and the
    // Release drops the first, so on success the caller owns exactly one.
    ID2D1Bitmap* bitmap = nullptr;
    hr = context->CreateSharedBitmap(__uuidof(IDXGISurface), surface.Get(), &properties, &bitmap);
    if (SUCCEEDED(hr) && bitmap != nullptr) {
      hr = bitmap->QueryInterface(__uuidof(ID2D1Bitmap1), reinterpret_cast<void**>(out));
      bitmap->Release();
    } else if (SUCCEEDED(hr)) {
      hr = E_FAIL;
    }
  }
  return hr;
}

// The marker call takes arrays, so each frame goes into an array of one. Both callers come here
// only after a successful copy.
UlqResult IssueMarkers(const CFramePtr& source, const CFramePtr& dest) {
  TCountedPtrArray<CAbstractFrame> sources, destinations;
  sources.Append(source.Get());
  destinations.Append(dest.Get());
  return IssueFrameCompletionMarkers(sources, destinations);
}

}  // namespace

// The copy can neither scale nor convert, so the checks for that come before the lock. Each exit
// has its own number, which tells apart steps with the same code, such as 4 and 5.
UlqResult D2D1ToD2D1Blit::Perform(CAbstractFrameConversionExecContext& context, CFramePtr& source, CFramePtr& dest,
                                  uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect2D1FramePtr from = SignatureDynamicCast<CDirect2D1Frame>(source);
  const CDirect2D1FramePtr to = SignatureDynamicCast<CDirect2D1Frame>(dest);
  if (!from || !to || from->GetBitmap() == nullptr || to->GetBitmap() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  const CImageConversionTransform transform = BitmapTransformOf(source, dest, GetConversion());
  if (RefuseBitmapTransform(transform, logger, TARNIX_FUNCTION_NAME))
    return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  if (IsUnfitForCopy(transform)) return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 4);
  D2D1_RECT_U rect{};
  D2D1_POINT_2U point{};
  if (!CopyRectWithin(rect, point, SourceVisibleArea(transform), transform.mRect, from->GetBitmap()->GetPixelSize(),
                      to->GetBitmap()->GetPixelSize()))
    return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 5);
  HRESULT hr = S_OK;
  {
    // Both guards are built with false and handed together to LockDeviceContextPair, whose failure
    // skips the copy. The block ends both guards before the markers are issued.
    CDeviceContextGuard first(from->GetDevice(), false), second(to->GetDevice(), false);
    hr = LockDeviceContextPair(first, second);
    if (SUCCEEDED(hr)) hr = to->GetBitmap()->CopyFromBitmap(&point, from->GetBitmap(), &rect);
  }
  if (FAILED(hr)) return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 6);
  return LogConversionError(IssueMarkers(source, dest), logger, TARNIX_FUNCTION_NAME, "Line", 7);
}

// Wraps the texture in a temporary bitmap on the source's own context, so that the copy can go
// bitmap to bitmap.
UlqResult D2D1ToD3D11Blit::Perform(CAbstractFrameConversionExecContext& context, CFramePtr& source, CFramePtr& dest,
                                   uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect2D1FramePtr from = SignatureDynamicCast<CDirect2D1Frame>(source);
  const CDirect3D11FramePtr to = SignatureDynamicCast<CDirect3D11Frame>(dest);
  const CDirect2D1ContextPtr d2d = from ? from->GetContext() : CDirect2D1ContextPtr();
  if (!from || !to || !d2d || d2d->GetContext() == nullptr || from->GetBitmap() == nullptr ||
      to->GetTexture() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  const CImageConversionTransform transform = BitmapTransformOf(source, dest, GetConversion());
  if (RefuseBitmapTransform(transform, logger, TARNIX_FUNCTION_NAME))
    return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  // A bitmap over a DXGI surface covers a whole texture, never one slice.
  if (to->GetArraySlice() >= 0) return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 4);
  if (IsUnfitForCopy(transform)) return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 5);
  D3D11_TEXTURE2D_DESC desc{};
  to->GetTexture()->GetDesc(&desc);
  D2D1_RECT_U rect{};
  D2D1_POINT_2U point{};
  if (!CopyRectWithin(rect, point, SourceVisibleArea(transform), transform.mRect, from->GetBitmap()->GetPixelSize(),
                      D2D1::SizeU(desc.Width, desc.Height)))
    return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 6);
  HRESULT hr = S_OK;
  {
    CDeviceContextGuard first(from->GetDevice(), false), second(to->GetDevice(), false);
    hr = LockDeviceContextPair(first, second);
    // Declared after the guards, so the surface and the temporary bitmap are released while the
    // guards still exist.
    TComPtr<IDXGISurface> surface;
    TComPtr<ID2D1Bitmap1> target;
    if (SUCCEEDED(hr)) {
      hr = to->GetTexture()->QueryInterface(__uuidof(IDXGISurface), surface.PutVoid());
      if (FAILED(hr)) surface.Detach();
    }
    if (SUCCEEDED(hr)) {
      // With no properties given, Direct2D takes the pixel format from the surface. The bitmap
      // shares the texture's memory, so copying into target writes the texture itself.
      hr = d2d->GetContext()->CreateBitmapFromDxgiSurface(surface.Get(), nullptr, target.Put());
      if (FAILED(hr)) target.Detach();
    }
    if (SUCCEEDED(hr)) hr = target->CopyFromBitmap(&point, from->GetBitmap(), &rect);
  }
  if (FAILED(hr)) return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 7);
  return LogConversionError(IssueMarkers(source, dest), logger, TARNIX_FUNCTION_NAME, "Line", 8);
}

// Uploads the picture's top left part to the bitmap's origin, as far as both reach. It consults no
// transform and issues no completion markers, unlike the two blits above.
UlqResult MemoryBGRA32ToD2D1Blit::Perform(CAbstractFrameConversionExecContext& context, CFramePtr& source,
                                          CFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  auto* memory = dynamic_cast<CMemoryBufferFrame*>(source.Get());
  const CDirect2D1FramePtr to = SignatureDynamicCast<CDirect2D1Frame>(dest);
  if (memory == nullptr || !to || to->GetBitmap() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  CDeviceContextGuard guard(to->GetDevice(), bool(to->GetDevice()));
  const CImageBufferSpec& buffer = memory->GetBufferSpec();
  // A buffer without a first plane ends in success and leaves the bitmap as it was.
  const uint8_t* plane = buffer.GetPlane(0);
  if (plane == nullptr) return kResultSuccess;
  // Four bytes a pixel; the overscan margins are skipped, the left one in
  // whole groups of 16 pixels.
  // Margins below zero count as none, so the rows read stay inside the
  // allocation.
  const CImageRect margins = buffer.GetAllocationOverscan();
  const int64_t left = std::max<int64_t>(int64_t(margins.left), 0), right = std::max<int64_t>(int64_t(margins.right), 0);
  const int64_t top = std::max<int64_t>(int64_t(margins.top), 0), bottom = std::max<int64_t>(int64_t(margins.bottom), 0);
  // A left margin of 20 gives 20 & ~15 = 16 pixels, so 64 bytes are skipped, while width still
  // loses the full 20. In a 100-pixel allocation the 80 pixels read are then 16 to 95, inside the
  // row.
  const int64_t leftBytes = 4 * (left & ~int64_t(15));
  const int64_t pitch = buffer.GetPlanePitch(0);
  const int64_t width = buffer.GetAllocationWidth() - left - right;
  const int64_t height = buffer.GetAllocationHeight() - top - bottom;
  const D2D1_SIZE_U size = to->GetBitmap()->GetPixelSize();
  // Margins wider than the allocation make width or height zero or negative; min keeps that and
  // the test below refuses it. The pitch must cover the skipped bytes plus the copy: 64 skipped
  // bytes and 16 pixels need at least 128. The INT32_MAX limit keeps the cast to UINT32 exact.
  const int64_t copyWidth = std::min<int64_t>(width, size.width), copyHeight = std::min<int64_t>(height, size.height);
  // What is read must lie inside the source's rows.
  if (pitch < 4 * copyWidth + leftBytes || pitch > int64_t(INT32_MAX) || copyWidth <= 0 || copyHeight <= 0)
    return LogConversionError(E_UNEXPECTED, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  const D2D1_RECT_U rect = D2D1::RectU(0, 0, UINT32(copyWidth), UINT32(copyHeight));
  // CopyFromMemory takes no format, so the bytes must already be in the bitmap's own pixel format.
  const HRESULT hr = to->GetBitmap()->CopyFromMemory(&rect, plane + pitch * top + leftBytes, UINT32(pitch));
  return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 4);
}

// Reaches the Direct3D 9 surface only through its shared handle, not through a Direct3D 9 device.
// No transform is read and no completion markers are issued.
UlqResult D2D1ToD3D9::Perform(CAbstractFrameConversionExecContext& context, CFramePtr& source, CFramePtr& dest,
                              uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect2D1FramePtr from = SignatureDynamicCast<CDirect2D1Frame>(source);
  const CDirect3D9FramePtr to = SignatureDynamicCast<CDirect3D9Frame>(dest);
  const CDirect2D1ContextPtr d2d = from ? from->GetContext() : CDirect2D1ContextPtr();
  if (!from || !to || !d2d || d2d->GetContext() == nullptr || from->GetBitmap() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  if (to->GetSharedHandle() == nullptr) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  CDeviceContextGuard guard(from->GetDevice());
  TComPtr<ID2D1Bitmap1> shared;
  HRESULT hr = OpenSharedBitmap(shared.Put(), d2d->GetContext(), from->GetBitmap(), to->GetSharedHandle());
  if (SUCCEEDED(hr)) {
    const D2D1_SIZE_U size = from->GetBitmap()->GetPixelSize();
    const D2D1_SIZE_U room = shared->GetPixelSize();
    // Only the overlap is copied, at the origin: an 8 x 4 bitmap into a 6 x 6 surface copies 6 x 4
    // pixels and leaves the last two rows as they were.
    const D2D1_RECT_U rect = D2D1::RectU(0, 0, std::min(size.width, room.width), std::min(size.height, room.height));
    const D2D1_POINT_2U point = D2D1::Point2U(0, 0);
    hr = shared->CopyFromBitmap(&point, from->GetBitmap(), &rect);
  }
  return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 4);
}

// Mirror of D2D1ToD3D9: here the destination supplies the context and the reference bitmap,
// because OpenSharedBitmap needs the Direct2D side whichever way the pixels go.
UlqResult D3D9ToD2D1::Perform(CAbstractFrameConversionExecContext& context, CFramePtr& source, CFramePtr& dest,
                              uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect3D9FramePtr from = SignatureDynamicCast<CDirect3D9Frame>(source);
  const CDirect2D1FramePtr to = SignatureDynamicCast<CDirect2D1Frame>(dest);
  const CDirect2D1ContextPtr d2d = to ? to->GetContext() : CDirect2D1ContextPtr();
  if (!from || !to || !d2d || d2d->GetContext() == nullptr || to->GetBitmap() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  CDeviceContextGuard guard(to->GetDevice());
  if (from->GetSharedHandle() == nullptr) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  TComPtr<ID2D1Bitmap1> shared;
  HRESULT hr = OpenSharedBitmap(shared.Put(), d2d->GetContext(), to->GetBitmap(), from->GetSharedHandle());
  if (SUCCEEDED(hr)) {
    const D2D1_SIZE_U size = shared->GetPixelSize();
    const D2D1_SIZE_U room = to->GetBitmap()->GetPixelSize();
    const D2D1_RECT_U rect = D2D1::RectU(0, 0, std::min(size.width, room.width), std::min(size.height, room.height));
    const D2D1_POINT_2U point = D2D1::Point2U(0, 0);
    hr = to->GetBitmap()->CopyFromBitmap(&point, shared.Get(), &rect);
  }
  return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 4);
}
