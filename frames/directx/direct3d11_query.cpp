#include "frames/directx/direct3d11_query.h"

#include "frames/directx/direct3d11_device.h"

CDirect3D11Query::CDirect3D11Query(CAbstractFrameDevice* device,
                                   const CAbstractFrameDeviceModuleParsPtr& pars)
    : CAbstractFrameDeviceModule(device, pars) {
  if (pars == nullptr) ThrowIfFailed(E_POINTER);
  auto* d3d11 = dynamic_cast<CDirect3D11Device*>(device);
  if (d3d11 == nullptr || d3d11->GetDevice() == nullptr) ThrowIfFailed(E_POINTER);
  const uint64_t key = pars->GetKey();
  D3D11_QUERY_DESC description{};
  description.Query = static_cast<D3D11_QUERY>((key >> 32) & 0xFFFFu);
  description.MiscFlags = static_cast<UINT>(key & 0xFFFFFFFFu);
  mType = description.Query;
  ThrowIfFailed(d3d11->GetDevice()->CreateQuery(&description, &mQuery));
}

CDirect3D11Query::~CDirect3D11Query() {
  if (mQuery != nullptr) mQuery->Release();
}

ID3D11DeviceContext* CDirect3D11Query::GetContext() const {
  // The module lives in its device's cache or is held by one of its markers,
  // so the device outlives every call.
  const CAbstractFrameDevicePtr device = GetDevice();
  auto* d3d11 = dynamic_cast<CDirect3D11Device*>(device.Get());
  return d3d11 != nullptr ? d3d11->GetImmediateContext() : nullptr;
}

void CDirect3D11Query::Begin() {
  if (mState == kBegun) return;
  // A query ended earlier and never read (its marker was dropped) starts
  // over: keeping it "ended" would answer with the earlier work's status.
  ID3D11DeviceContext* context = GetContext();
  if (context == nullptr) return;
  if ((mType & 0xFFFD) != D3D11_QUERY_EVENT) context->Begin(mQuery);
  mState = kBegun;
}

void CDirect3D11Query::End() {
  if (mState != kBegun) return;
  ID3D11DeviceContext* context = GetContext();
  if (context == nullptr) return;
  context->End(mQuery);
  mState = kEnded;
}

HRESULT CDirect3D11Query::GetData(uint32_t size, void* data, uint32_t flags) {
  if (mState != kEnded) return E_UNEXPECTED;
  ID3D11DeviceContext* context = GetContext();
  if (context == nullptr) return E_UNEXPECTED;
  const HRESULT hr = context->GetData(mQuery, data, size, flags);
  if (hr != S_FALSE) mState = kIdle;
  return hr;
}

HRESULT CDirect3D11Query::GetData32(uint32_t* data, uint32_t flags) {
  return GetData(sizeof(*data), data, flags);
}
