#pragma once
// The DirectX back-end's conversion node factories (one class per node class,
// named after it) and its registration groups, which the interop statics run
// according to the libraries that loaded. Each group registers its factories
// once per process; later calls do nothing. Windows only; the records and
// cost rules are in frames/directx/common/directx_node_factories.h.
#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/directx_conversion_nodes.h"

using D3D11ToD3D11BlitFactory = TDirectXNodeFactory<D3D11ToD3D11Blit>;
using D3D11ToD3D11ShaderBlitFactory = TDirectXNodeFactory<D3D11ToD3D11ShaderBlit>;

// DXGI and Direct3D 11 loaded: "D3D11ToD3D11Blit", "D3D11ToD3D11ShaderBlit".
void RegisterDirect3D11NodeFactories();
// Runs the groups that DirectXConversionGroupsFor names, in the order span,
// Direct3D 9, Direct3D 11, cross. The Direct3D 9 group ("D3D9ToD3D9Blit") and
// the cross group (the two "D3D9ToD3D11Alias") need the Direct3D 9 frames,
// which this build does not have yet: they register nothing so far.
void RegisterDirectXConversionGroups(bool direct3D9, bool dxgi, bool direct3D11);
