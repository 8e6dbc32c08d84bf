#include "frames/directx/directx_node_factories.h"

void RegisterDirect3D11NodeFactories() {
  RegisterDirectXNodeFactory<D3D11ToD3D11BlitFactory, kD3D11ToD3D11BlitRecord>();
  RegisterDirectXNodeFactory<D3D11ToD3D11ShaderBlitFactory, kD3D11ToD3D11ShaderBlitRecord>();
}

void RegisterDirectXConversionGroups(bool direct3D9, bool dxgi, bool direct3D11) {
  const uint32_t groups = DirectXConversionGroupsFor(direct3D9, dxgi, direct3D11);
  if ((groups & kDirectXSpanGroup) != 0) RegisterDirectXSpanModifiers();
  if ((groups & kDirect3D11Group) != 0) RegisterDirect3D11NodeFactories();
}
