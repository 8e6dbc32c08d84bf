#pragma once
// The DirectX back-end's conversion node factories (one class per node class,
// named after it) and its registration groups, which the interop statics run
// according to the libraries that loaded. Each group registers its factories
// once per process; later calls do nothing. Windows only; the records and
// cost rules are in frames/directx/common/directx_node_factories.h. The rows
// whose nodes need Direct2D are not part of this build.
#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/directx_conversion_nodes.h"

using D3D9ToD3D9BlitFactory = TDirectXNodeFactory<D3D9ToD3D9Blit>;
using D3D11ToD3D11BlitFactory = TDirectXNodeFactory<D3D11ToD3D11Blit>;
using D3D11ToD3D11ShaderBlitFactory = TDirectXNodeFactory<D3D11ToD3D11ShaderBlit>;
using D3D9ToD3D11AliasFactory = TDirectXNodeFactory<D3D9ToD3D11Alias>;
using D2D1ToD2D1BlitFactory = TDirectXNodeFactory<D2D1ToD2D1Blit>;
using D2D1ToD3D11BlitFactory = TDirectXNodeFactory<D2D1ToD3D11Blit>;
using MemoryBGRA32ToD2D1BlitFactory = TDirectXNodeFactory<MemoryBGRA32ToD2D1Blit>;
using D2D1ToD3D9Factory = TDirectXNodeFactory<D2D1ToD3D9>;
using D3D9ToD2D1Factory = TDirectXNodeFactory<D3D9ToD2D1>;

// Direct3D 9 loaded: "D3D9ToD3D9Blit".
void RegisterDirect3D9NodeFactories();
// DXGI and Direct3D 11 loaded: "D3D11ToD3D11Blit", "MemoryBGRA32ToD2D1Blit",
// both "D2D1ToD2D1Blit", the
// three "D2D1ToD3D11Blit", "D3D11ToD3D11ShaderBlit".
void RegisterDirect3D11NodeFactories();
// All three loaded: "D2D1ToD3D9", "D3D9ToD2D1" from a video-processor and
// from a Default surface, "D3D9ToD3D11Alias" from a Default and from a
// video-processor surface.
void RegisterDirectXCrossNodeFactories();
// Runs the groups that DirectXConversionGroupsFor names, in the order span,
// Direct3D 9, Direct3D 11, cross.
void RegisterDirectXConversionGroups(bool direct3D9, bool dxgi, bool direct3D11);
