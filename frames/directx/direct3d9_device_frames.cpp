// The frames a Direct3D 9 device makes: kept apart from the device's own
// code because they build on the frame class, which builds on the device.
#include "base/objects/signature_id.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/directx/directx_signatures.h"

CCountedPtr<CAbstractFrame> CDirect3D9Device::MakeFrame(const CAbstractFrameSpec& spec) {
  CDirect3D9FramePtr frame;
  // The device is held by a counted pointer while the frame is made.
  const UlqResult code = CDirect3D9FrameOnDevicePointerCreator::New(frame, this, spec);
  if (code != kResultSuccess) {
    LogSafeNewResult(GetLogger(), TARNIX_FUNCTION_NAME, code,
                     "CDirect3D9FramePtr, this, spec", 976);
    return nullptr;
  }
  return frame;
}

CCountedPtr<CAbstractFrame> CDirect3D9Device::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  CDirect3D9FramePtr frame;
  const UlqResult code = CDirect3D9FrameForStoreCreator::New(frame, store);
  if (code != kResultSuccess) {
    LogSafeNewResult(GetLogger(), TARNIX_FUNCTION_NAME, code,
                     "CDirect3D9FramePtr, store", 981);
    return nullptr;
  }
  return frame;
}
