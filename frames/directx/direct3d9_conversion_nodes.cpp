// The conversion nodes of Direct3D 9 surfaces: the copy between two
// surfaces, and a shared surface shown or copied as a Direct3D 11 texture.
#include <algorithm>
#include <utility>

#include "base/objects/counted_ptr_array.h"
#include "base/logging/relay_logger.h"
#include "frames/abstract_frame_completion_marker.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/common/com_ptr.h"
#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/directx_conversion_nodes.h"
#include "frames/directx/directx_signatures.h"
#include "frames/directx/directx_unify_devices.h"
#include "frames/frame_results.h"

namespace {

using CAbstractFramePtr = CCountedPtr<CAbstractFrame>;

// Every Perform in this file asks this before it opens or copies a surface, because none of them
// scales or converts. A 16x8 surface and a 32x8 one do not match, and the step ends with
// E_NOTIMPL.
bool PicturesMatch(const CAbstractFrameSpec& source, const CAbstractFrameSpec& dest) {
  return source.GetTraits().Matches(dest.GetTraits(), kDirectXTraitsMatchRules);
}

}  // namespace

// All three references can be written: device receives the common device, and source or dest may
// come back as an alias opened on it. A caller whose own frames must stay as they are passes
// copies.
UlqResult UnifyDevices(CDirect3D9DevicePtr& device, CAbstractFramePtr& source, CAbstractFramePtr& dest,
                       const CAbstractFrameConversion& conversion) {
  return UnifyFrameDevices<CDirect3D9Device, CDirect3D9Frame, CDirect3D9FrameOpenedCreator>(
      device, source, dest, conversion);
}

// The numbers logged under "Line" count the failure points of a Perform in order, not source
// lines, so a log tells which step refused. Tests of the Direct3D 11 nodes look for number 4 by
// value; a new check before it would shift it.
UlqResult D3D9ToD3D9Blit::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                  CAbstractFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  if (!SignatureDynamicCast<CDirect3D9Frame>(source) || !SignatureDynamicCast<CDirect3D9Frame>(dest))
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  // Whole surface to whole surface: equal pictures make it a copy.
  if (!PicturesMatch(source->GetSpec(), dest->GetSpec()))
    return LogConversionError(E_NOTIMPL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  CAbstractFramePtr from = source, to = dest;  // aliases replace them for this call only
  CDirect3D9DevicePtr device;
  const UlqResult unified = UnifyDevices(device, from, to, GetConversion());
  if (unified != kResultSuccess) return LogConversionError(unified, logger, TARNIX_FUNCTION_NAME, "Line", 4);
  // Both surfaces are read from the unified frames, not from the parameters: StretchRect takes
  // only surfaces of the device it is called on.
  IDirect3DSurface9* const sourceSurface = SignatureDynamicCast<CDirect3D9Frame>(from)->GetSurface();
  IDirect3DSurface9* const destSurface = SignatureDynamicCast<CDirect3D9Frame>(to)->GetSurface();
  if (sourceSurface == nullptr || destSurface == nullptr || device->GetDevice() == nullptr)
    return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 5);
  CDeviceContextGuard guard{CAbstractFrameDevicePtr(device.Get())};
  // Null rectangles mean the whole surface on both sides. With equal sizes nothing is resampled,
  // so no filter is asked for.
  const HRESULT hr = device->GetDevice()->StretchRect(sourceSurface, nullptr, destSurface, nullptr, D3DTEXF_NONE);
  guard.Unlock();
  return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 6);
}

// Makes its own destination, so a dest that is already set is refused, the reverse of the two
// blits. It opens the surface's shared handle on a Direct3D 11 device, locks the source for
// aliasing and wraps the texture in a frame; no pixel is copied.
UlqResult D3D9ToD3D11Alias::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                    CAbstractFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect3D9FramePtr surface = SignatureDynamicCast<CDirect3D9Frame>(source);
  if (!surface) return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  const CAbstractFrameConversion& step = GetConversion();
  // The specs come from the step, since there is no destination frame yet whose spec could be
  // read.
  if (!PicturesMatch(step.mSource.mSpec, step.mDest.mSpec))
    return LogConversionError(E_NOTIMPL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  // Only a shared surface can be opened by another runtime.
  const HANDLE handle = surface->GetSharedHandle();
  if (handle == nullptr) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 4);

  const CCountedPtr<CAbstractFrameDeviceSet>& devices = context.mConverter->GetDeviceSet();
  CDirect3D11DevicePtr device;
  if (devices) {
    const CAbstractFrameDevicePtr found = devices->FindOrMakeDeviceForSpec(step.mDest.mSpec, true, true);
    if (found) device = SignatureDynamicCast<CDirect3D11Device>(found->GetFrameDevice());
  }
  // Catches a converter without a device set, a set that gives no device for the destination's
  // spec, and a device of another class or without its native interface.
  if (!device || device->GetDevice() == nullptr) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 5);

  TComPtr<ID3D11Texture2D> texture;
  const HRESULT opened = device->GetDevice()->OpenSharedResource(handle, IID_ID3D11Texture2D, texture.PutVoid());
  if (FAILED(opened)) {
    const UlqResult logged = LogConversionError(opened, logger, TARNIX_FUNCTION_NAME, "Line", 6);
    device->ReportDebugMessages(logger);
    return logged;
  }
  CFrameAliasLock lock;
  UlqResult result = kResultSuccess;
  // The lock is taken only after the texture has opened, so a failed open leaves the source
  // unlocked. The wait is worked out from the step's aliasing timeout and the present time.
  source->LockForAlias(lock, kAliasSyncWrite, AliasWaitFromDeadline(step.mAliasingTimeout, UTimeBase::Now()),
                       CAbstractFrameDevicePtr(device.Get()), false, &result);
  CDirect3D11FramePtr alias;
  // The lock is handed on to the new frame: the alias ends with it.
  if (result == kResultSuccess) {
    ID3D11Texture2D* opened = texture.Get();  // the creator's key takes the pointer by reference
    result = CDirect3D11FrameAliasCreator::New(alias, device, opened, std::move(lock));
  }
  if (result != kResultSuccess) return LogConversionError(result, logger, TARNIX_FUNCTION_NAME, "Line", 7);
  // dest is written only here, so it stays empty on each failure above.
  dest = CAbstractFramePtr(alias.Get());
  return kResultSuccess;
}

UlqResult D3D9ToD3D11Blit::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                   CAbstractFramePtr& dest, uint32_t) {
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  if (!dest) return LogConversionError(kAFIncongruentParameters, logger, TARNIX_FUNCTION_NAME, "Line", 1);
  const CDirect3D9FramePtr surface = SignatureDynamicCast<CDirect3D9Frame>(source);
  const CDirect3D11FramePtr target = SignatureDynamicCast<CDirect3D11Frame>(dest);
  if (!surface || !target) return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 2);
  if (!PicturesMatch(source->GetSpec(), dest->GetSpec()))
    return LogConversionError(E_NOTIMPL, logger, TARNIX_FUNCTION_NAME, "Line", 3);
  const HANDLE handle = surface->GetSharedHandle();
  if (handle == nullptr) return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 4);
  // The device is the destination's own, not one from the converter's set: an immediate context
  // works only on resources of its device, so the source has to be opened there.
  const CDirect3D11DevicePtr device = FrameDeviceAs<CDirect3D11Device>(dest);
  if (!device || device->GetDevice() == nullptr || target->GetTexture() == nullptr)
    return LogConversionError(E_FAIL, logger, TARNIX_FUNCTION_NAME, "Line", 5);

  TComPtr<ID3D11Texture2D> opened;
  const HRESULT hr = device->GetDevice()->OpenSharedResource(handle, IID_ID3D11Texture2D, opened.PutVoid());
  if (FAILED(hr)) return LogConversionError(hr, logger, TARNIX_FUNCTION_NAME, "Line", 6);
  {
    // The immediate context must not be used by two threads at once. The block ends the guard
    // before the markers are issued; CDirect3D9Device::IssueCompletionMarker takes a guard itself.
    CDeviceContextGuard guard{CAbstractFrameDevicePtr(device.Get())};
    ID3D11DeviceContext* immediate = device->GetImmediateContext();
    if (immediate == nullptr) return LogConversionError(E_POINTER, logger, TARNIX_FUNCTION_NAME, "Line", 7);
    // Into the destination's own slice (a whole-resource copy would write
    // every slice of a texture array), cut to what both textures hold: the
    // runtime does not check a copy's bounds.
    D3D11_TEXTURE2D_DESC from = {}, to = {};
    opened->GetDesc(&from);
    target->GetTexture()->GetDesc(&to);
    // Right and bottom are exclusive. If the opened texture is 16x8 and the target 20x8, the box
    // runs from 0 to min(16, 20) = 16 and from 0 to 8, and columns 16 to 19 of the target keep
    // their content.
    const D3D11_BOX box = {0, 0, 0, std::min(from.Width, to.Width), std::min(from.Height, to.Height), 1};
    immediate->CopySubresourceRegion(target->GetTexture(), target->GetSubresource(), 0, 0, 0, opened.Get(), 0,
                                     &box);
  }
  opened.Reset();
  // CopySubresourceRegion only queues the copy. Both frames get markers, as the source must not be
  // rewritten, nor the destination counted as finished, before the GPU has run it.
  TCountedPtrArray<CAbstractFrame> sources, destinations;
  sources.Append(source.Get());
  destinations.Append(dest.Get());
  const UlqResult issued = IssueFrameCompletionMarkers(sources, destinations);
  return LogConversionError(issued, logger, TARNIX_FUNCTION_NAME, "Line", 8);
}
