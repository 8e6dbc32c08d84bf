#pragma once
// One compiled HLSL shader of a Direct3D 11 device: the byte code and, when
// the shader samples, the linear clamping sampler it binds at s0. The HLSL
// compiler (D3DCompile of "d3dcompiler_47.dll") is loaded on first use and
// stays loaded for the life of the process: the byte-code blobs it hands out
// are its own objects. Windows only.
#include "base/objects/counted_object.h"
#include "frames/directx/directx_platform.h"

#include <d3dcommon.h>

#undef GetClassName

class CDirect3D11Device;

// The compiler's entry point, or null when "d3dcompiler_47.dll" or its
// D3DCompile cannot be had. Loaded on the first call.
using D3DCompileFn = HRESULT(WINAPI*)(const void* sourceData, SIZE_T sourceSize,
                                      const char* sourceName, const D3D_SHADER_MACRO* defines,
                                      ID3DInclude* include, const char* entryPoint,
                                      const char* target, UINT flags1, UINT flags2,
                                      ID3DBlob** code, ID3DBlob** errorMessages);
D3DCompileFn GetD3DCompile();

class CDirect3D11ShaderBlob : public virtual CCountedObject {
 public:
  // Compiles source (entry point "main", target profile such as "cs_5_0",
  // optimisation level 3) and, when makeSampler is set, makes the sampler on
  // device. Success is logged at level 3 with the source; a failure at level
  // 5 with the compiler's message and the source, on the device's logger,
  // and its code is thrown (a missing compiler: 0x8007007E). A null source
  // throws E_FAIL, a null device E_POINTER.
  CDirect3D11ShaderBlob(CDirect3D11Device* device, const char* source, const char* target,
                        bool makeSampler);
  ~CDirect3D11ShaderBlob() override;
  CDirect3D11ShaderBlob(const CDirect3D11ShaderBlob&) = delete;
  CDirect3D11ShaderBlob& operator=(const CDirect3D11ShaderBlob&) = delete;

  // Owned by the blob: no reference added.
  ID3DBlob* GetBlob() const { return mBlob; }
  const void* GetByteCode() const { return mBlob->GetBufferPointer(); }
  SIZE_T GetByteCodeSize() const { return mBlob->GetBufferSize(); }
  // Null unless asked for.
  ID3D11SamplerState* GetSampler() const { return mSampler; }

 private:
  ID3DBlob* mBlob = nullptr;
  ID3D11SamplerState* mSampler = nullptr;
};
using CDirect3D11ShaderBlobPtr = CCountedPtr<CDirect3D11ShaderBlob>;

// The sampler every sampling conversion shader binds: linear minification and
// magnification, point mip, clamped on all three axes, LOD 0 only.
D3D11_SAMPLER_DESC ConversionSamplerDescription();
