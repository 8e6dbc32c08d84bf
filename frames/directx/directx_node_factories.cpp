#include "frames/directx/directx_node_factories.h"

void RegisterDirect3D9NodeFactories() {
  RegisterDirectXNodeFactory<D3D9ToD3D9BlitFactory, kD3D9ToD3D9BlitRecord>();
}

void RegisterDirect3D11NodeFactories() {
  RegisterDirectXNodeFactory<D3D11ToD3D11BlitFactory, kD3D11ToD3D11BlitRecord>();
  RegisterDirectXNodeFactory<MemoryBGRA32ToD2D1BlitFactory, kMemoryBGRA32ToD2D1BlitRecord>();
  RegisterDirectXNodeFactory<D2D1ToD2D1BlitFactory, kD2D1ToD2D1BlitRecord>();
  RegisterDirectXNodeFactory<D2D1ToD2D1BlitFactory, kD2D1ToD2D1ReadWriteBlitRecord>();
  RegisterDirectXNodeFactory<D2D1ToD3D11BlitFactory, kD2D1ToD3D11BlitRecord>();
  RegisterDirectXNodeFactory<D2D1ToD3D11BlitFactory, kD2D1ToD3D11RGBA64BlitRecord>();
  RegisterDirectXNodeFactory<D2D1ToD3D11BlitFactory, kD2D1ToD3D11P010BlitRecord>();
  RegisterDirectXNodeFactory<D3D11ToD3D11ShaderBlitFactory, kD3D11ToD3D11ShaderBlitRecord>();
}

void RegisterDirectXCrossNodeFactories() {
  RegisterDirectXNodeFactory<D2D1ToD3D9Factory, kD2D1ToD3D9Record>();
  RegisterDirectXNodeFactory<D3D9ToD2D1Factory, kD3D9ProcessorToD2D1Record>();
  RegisterDirectXNodeFactory<D3D9ToD2D1Factory, kD3D9ToD2D1Record>();
  RegisterDirectXNodeFactory<D3D9ToD3D11AliasFactory, kD3D9ToD3D11AliasRecord>();
  RegisterDirectXNodeFactory<D3D9ToD3D11AliasFactory, kD3D9ProcessorToD3D11AliasRecord>();
}

void RegisterDirectXConversionGroups(bool direct3D9, bool dxgi, bool direct3D11) {
  const uint32_t groups = DirectXConversionGroupsFor(direct3D9, dxgi, direct3D11);
  if ((groups & kDirectXSpanGroup) != 0) RegisterDirectXSpanModifiers();
  if ((groups & kDirect3D9Group) != 0) RegisterDirect3D9NodeFactories();
  if ((groups & kDirect3D11Group) != 0) RegisterDirect3D11NodeFactories();
  if ((groups & kDirectXCrossGroup) != 0) RegisterDirectXCrossNodeFactories();
}
