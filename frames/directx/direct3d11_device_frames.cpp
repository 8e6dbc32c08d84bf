// The frames a Direct3D 11 device makes: kept apart from the device's own
// code because they build on the frame class, which builds on the device.
#include "base/objects/signature_id.h"
#include "frames/abstract_frame_store.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/directx_signatures.h"

CCountedPtr<CAbstractFrame> CDirect3D11Device::MakeFrame(const CAbstractFrameSpec& spec) {
  CDirect3D11FramePtr frame;
  // The device is held by a counted pointer while the frame is made.
  const UlqResult code = CDirect3D11FrameOnDevicePointerCreator::New(frame, this, spec);
  if (code != kResultSuccess) {
    LogSafeNewResult(GetLogger(), TARNIX_FUNCTION_NAME, code,
                     "CDirect3D11FramePtr, this, spec", 2177);
    return nullptr;
  }
  return frame;
}

CCountedPtr<CAbstractFrame> CDirect3D11Device::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  CDirect3D11FramePtr frame;
  const UlqResult code = CDirect3D11FrameForStoreCreator::New(frame, store);
  if (code != kResultSuccess) {
    LogSafeNewResult(GetLogger(), TARNIX_FUNCTION_NAME, code,
                     "CDirect3D11FramePtr, store", 2182);
    return nullptr;
  }
  return frame;
}
