#include "h264/socket/h2_directx_devices.h"

#include "frames/abstract_adapter_id_set.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_adapter_id.h"
#include "frames/interop/interop_statics.h"

std::vector<CAbstractAdapterIDPtr> ListDirectXAdapters(const UAbstractHubPtr& hub) {
  std::vector<CAbstractAdapterIDPtr> adapters;
  if (hub == nullptr || hub->GetStatics() == nullptr) return adapters;
  const CAbstractAdapterIDSetPtr set = hub->GetStatics()->GetAdapterIDSet();
  if (set == nullptr) return adapters;
  const int32_t count = set->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    CAbstractAdapterIDPtr adapter = set->GetAdapterID(i);
    if (IsDirectXAdapter(adapter)) adapters.push_back(adapter);
  }
  return adapters;
}

bool IsDirectXAdapter(const CAbstractAdapterIDPtr& adapter) {
  return dynamic_cast<CDirectXAdapterID*>(adapter.Get()) != nullptr;
}

CAbstractFrameDevicePtr GetReferenceDirect3D9Device(const UAbstractHubPtr& hub) {
  UInteropHub* const interop = dynamic_cast<UInteropHub*>(hub.Get());
  if (interop == nullptr) return CAbstractFrameDevicePtr();
  return CAbstractFrameDevicePtr(interop->GetReferenceDevice().Get());
}

bool IsDirect3D11Device(const CAbstractFrameDevicePtr& device) {
  return dynamic_cast<CDirect3D11Device*>(device.Get()) != nullptr;
}

bool IsDirect3D9Device(const CAbstractFrameDevicePtr& device) {
  return dynamic_cast<CDirect3D9Device*>(device.Get()) != nullptr;
}
