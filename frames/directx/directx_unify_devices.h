#pragma once
// What the DirectX nodes share to put two frames on one device, for either
// device class. Included by the node sources only. Windows only.
#include <utility>

#include "base/objects/signature_id.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/directx/common/directx_conversion_rules.h"
#include "frames/frame_results.h"

// The device that owns frame (through its store or device) as a Device; empty
// when it has none or one of another class.
template <class Device>
CCountedPtr<Device> FrameDeviceAs(const CCountedPtr<CAbstractFrame>& frame) {
  const CAbstractFrameDevicePtr& device = frame->GetDevice();
  if (!device) return CCountedPtr<Device>();
  return SignatureDynamicCast<Device>(device->GetFrameDevice());
}

// The UnifyDevices of one device class: when the frames' devices differ, the
// frame that does not live on the device doing the work is locked for
// aliasing there and replaced by the Frame that Opener::New(alias, device,
// lock) makes of it on that device (the lock is handed on). A video-decoder source keeps its device (the
// destination moves, locked for writing); otherwise the source moves, locked
// for reading. device receives the device the work happens on.
template <class Device, class Frame, class Opener>
UlqResult UnifyFrameDevices(CCountedPtr<Device>& device, CCountedPtr<CAbstractFrame>& source,
                            CCountedPtr<CAbstractFrame>& dest, const CAbstractFrameConversion& conversion) {
  const CCountedPtr<Device> sourceDevice = FrameDeviceAs<Device>(source);
  const CCountedPtr<Device> destDevice = FrameDeviceAs<Device>(dest);
  if (!sourceDevice || !destDevice) return kResultFail;
  if (sourceDevice == destDevice) {
    device = sourceDevice;
    return kResultSuccess;
  }
  const int32_t subtype = source->GetSpec().GetSubtype();
  const bool moveDest = subtype == kFrameSubtypeD3D9VideoDecoder || subtype == kFrameSubtypeD3D11VideoDecoder;
  CCountedPtr<CAbstractFrame>& moved = moveDest ? dest : source;
  CCountedPtr<Device> target = moveDest ? sourceDevice : destDevice;
  CFrameAliasLock lock;
  UlqResult result = kResultSuccess;
  moved->LockForAlias(lock, moveDest ? kAliasSyncWrite : kAliasSyncRead,
                      AliasWaitFromDeadline(conversion.mAliasingTimeout, UTimeBase::Now()),
                      CAbstractFrameDevicePtr(target.Get()), false, &result);
  if (result != kResultSuccess) return result;
  CCountedPtr<Frame> alias;
  result = Opener::New(alias, target, std::move(lock));
  if (result != kResultSuccess) return result;
  moved = CCountedPtr<CAbstractFrame>(alias.Get());
  device = target;
  return kResultSuccess;
}
