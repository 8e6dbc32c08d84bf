#pragma once
// The Direct3D 11 device modules behind the shader conversions, kept in the
// device's module cache: a compiled compute shader ("@SC"), the pipeline of
// the render form ("@SR": vertex and pixel shader, input layout and the
// full-target quad) and the 400-byte constant buffer of the conversion
// parameters ("@CT"). Shaders are shared by every conversion on the device;
// the constant buffer is taken exclusively, so concurrent conversions never
// overwrite each other's parameters. Windows only.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/directx/common/direct3d11_module_pars.h"
#include "frames/directx/direct3d11_shader_blob.h"
#include "frames/directx/directx_platform.h"

class CDirect3D11Device;
class CDeviceContextGuard;

class CDirect3D11ComputeShader : public CAbstractFrameDeviceModule, public virtual CCountedObject {
 public:
  // Compiles the conversion shader of pars ("cs_5_0", with the sampler) and
  // makes it on device. Failures are thrown (E_POINTER without pars).
  CDirect3D11ComputeShader(CDirect3D11Device* device, const CDirect3D11ShaderModuleParsPtr& pars);
  ~CDirect3D11ComputeShader() override;

  // Owned by the module: no reference added.
  ID3D11ComputeShader* GetShader() const { return mShader; }
  const CDirect3D11ShaderBlobPtr& GetBlob() const { return mBlob; }
  ID3D11SamplerState* GetSampler() const { return mBlob->GetSampler(); }

 private:
  CDirect3D11ShaderBlobPtr mBlob;
  ID3D11ComputeShader* mShader = nullptr;
};
using CDirect3D11ComputeShaderPtr = CCountedPtr<CDirect3D11ComputeShader>;

class CDirect3D11RenderShaders : public CAbstractFrameDeviceModule, public virtual CCountedObject {
 public:
  // Compiles the fixed vertex shader ("vs_5_0") and the conversion pixel
  // shader of pars ("ps_5_0", with the sampler), then makes the shaders, the
  // input layout (one POSITION float3) and the quad's vertex buffer on
  // device. A failed step releases what the earlier ones made and is thrown
  // (E_POINTER without pars).
  CDirect3D11RenderShaders(CDirect3D11Device* device, const CDirect3D11ShaderModuleParsPtr& pars);
  ~CDirect3D11RenderShaders() override;

  // Owned by the module: no reference added.
  ID3D11VertexShader* GetVertexShader() const { return mVertexShader; }
  ID3D11PixelShader* GetPixelShader() const { return mPixelShader; }
  ID3D11InputLayout* GetInputLayout() const { return mInputLayout; }
  ID3D11Buffer* GetVertexBuffer() const { return mVertexBuffer; }
  const CDirect3D11ShaderBlobPtr& GetVertexBlob() const { return mVertexBlob; }
  const CDirect3D11ShaderBlobPtr& GetPixelBlob() const { return mPixelBlob; }
  ID3D11SamplerState* GetSampler() const { return mPixelBlob->GetSampler(); }

 private:
  void ReleaseObjects();

  ID3D11VertexShader* mVertexShader = nullptr;
  ID3D11PixelShader* mPixelShader = nullptr;
  ID3D11InputLayout* mInputLayout = nullptr;
  ID3D11Buffer* mVertexBuffer = nullptr;
  CDirect3D11ShaderBlobPtr mVertexBlob;
  CDirect3D11ShaderBlobPtr mPixelBlob;
};
using CDirect3D11RenderShadersPtr = CCountedPtr<CDirect3D11RenderShaders>;

class CDirect3D11CommonTransform : public CAbstractFrameDeviceModule,
                                   public virtual CCountedObject {
 public:
  // A default-usage constant buffer of kTransformParsSize bytes on device.
  // A failed CreateBuffer is thrown.
  CDirect3D11CommonTransform(CDirect3D11Device* device,
                             const CAbstractFrameDeviceModuleParsPtr& pars);
  ~CDirect3D11CommonTransform() override;

  // Uploads the kTransformParsSize bytes of data to the buffer through the
  // device's immediate context, whose lock guard proves the caller holds,
  // and returns the buffer (owned by the module); null without a device.
  ID3D11Buffer* Update(CDeviceContextGuard& guard, const void* data);

  ID3D11Buffer* GetBuffer() const { return mBuffer; }

 private:
  ID3D11Buffer* mBuffer = nullptr;
};
using CDirect3D11CommonTransformPtr = CCountedPtr<CDirect3D11CommonTransform>;
