/*
 * Creates the Direct3D 11 objects that conversions run on: a compute shader, a vertex and pixel
 * shader pair with its quad and input layout, and a constant buffer for transform data. Each
 * module builds everything in its constructor or throws, so a finished one is complete. Shader
 * text comes from the module's parameters and passes through CDirect3D11ShaderBlob, whose byte
 * code then feeds the device's create calls.
 */
#include "frames/directx/direct3d11_shader_modules.h"

#include "base/objects/result.h"
#include "frames/directx/direct3d11_device.h"

namespace {

// The ID3D11Device of a module's device; E_POINTER without one.
ID3D11Device* RequireDevice(CDirect3D11Device* device) {
  if (device == nullptr || device->GetDevice() == nullptr) ThrowIfFailed(E_POINTER);
  return device->GetDevice();
}

// The conversion stage's text of pars; E_POINTER without pars. An identity
// that gives no shader gives an empty text, which fails to compile (logged).
CStringBuilder ConversionSource(const CDirect3D11ShaderModuleParsPtr& pars) {
  if (pars == nullptr) ThrowIfFailed(E_POINTER);
  return pars->GetShaderPars().GetSource(true);
}

// Takes the pointer by reference so that the member itself becomes null, which makes a second call
// harmless.
template <class T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

// ---- compute shader

CDirect3D11ComputeShader::CDirect3D11ComputeShader(CDirect3D11Device* device,
                                                   const CDirect3D11ShaderModuleParsPtr& pars)
    : CAbstractFrameDeviceModule(device, pars) {
  ID3D11Device* d3d = RequireDevice(device);
  const CStringBuilder source = ConversionSource(pars);
  // A compile error throws here, before any shader exists. If creating the shader fails
  // afterwards, the counted pointer frees the blob.
  mBlob = new CDirect3D11ShaderBlob(device, source.GetText(), "cs_5_0", true);
  ThrowIfFailed(d3d->CreateComputeShader(mBlob->GetByteCode(), mBlob->GetByteCodeSize(), nullptr,
                                         &mShader));
}

CDirect3D11ComputeShader::~CDirect3D11ComputeShader() {
  ReleaseAndClear(mShader);
  mBlob = nullptr;
}

// ---- render shaders

CDirect3D11RenderShaders::CDirect3D11RenderShaders(CDirect3D11Device* device,
                                                   const CDirect3D11ShaderModuleParsPtr& pars)
    : CAbstractFrameDeviceModule(device, pars) {
  // Checked here because the vertex text is read from pars before ConversionSource makes its own
  // check.
  if (pars == nullptr) ThrowIfFailed(E_POINTER);
  ID3D11Device* d3d = RequireDevice(device);
  const CStringBuilder vertexSource = pars->GetShaderPars().GetSource(false);
  const CStringBuilder pixelSource = ConversionSource(pars);
  mVertexBlob = new CDirect3D11ShaderBlob(device, vertexSource.GetText(), "vs_5_0", false);
  mPixelBlob = new CDirect3D11ShaderBlob(device, pixelSource.GetText(), "ps_5_0", true);

  // One attribute of three floats, 12 bytes a vertex, read from slot 0; kFullTargetQuadVertices
  // must keep to this layout.
  static const D3D11_INPUT_ELEMENT_DESC kInputElement = {
      "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  D3D11_BUFFER_DESC bufferDescription{};
  bufferDescription.ByteWidth = sizeof(kFullTargetQuadVertices);
  bufferDescription.Usage = D3D11_USAGE_DEFAULT;
  bufferDescription.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA initial{};
  initial.pSysMem = kFullTargetQuadVertices;

  // Each step runs only if the one before it succeeded, so hr ends up as the first failure.
  HRESULT hr = d3d->CreateVertexShader(mVertexBlob->GetByteCode(), mVertexBlob->GetByteCodeSize(),
                                       nullptr, &mVertexShader);
  if (SUCCEEDED(hr))
    hr = d3d->CreatePixelShader(mPixelBlob->GetByteCode(), mPixelBlob->GetByteCodeSize(), nullptr,
                                &mPixelShader);
  // Direct3D checks the layout against the vertex shader's input signature, hence the vertex byte
  // code; that shader must take a POSITION input.
  if (SUCCEEDED(hr))
    hr = d3d->CreateInputLayout(&kInputElement, 1, mVertexBlob->GetByteCode(),
                                mVertexBlob->GetByteCodeSize(), &mInputLayout);
  if (SUCCEEDED(hr)) hr = d3d->CreateBuffer(&bufferDescription, &initial, &mVertexBuffer);
  if (FAILED(hr)) {
    // The destructor will not run after the throw, so the raw pointers made so far are released
    // here; the blobs free themselves.
    ReleaseObjects();
    ThrowIfFailed(hr);
  }
}

CDirect3D11RenderShaders::~CDirect3D11RenderShaders() {
  ReleaseObjects();
  mPixelBlob = nullptr;
  mVertexBlob = nullptr;
}

// Copes with a partly built set, since objects not yet created are still null.
void CDirect3D11RenderShaders::ReleaseObjects() {
  ReleaseAndClear(mVertexBuffer);
  ReleaseAndClear(mInputLayout);
  ReleaseAndClear(mPixelShader);
  ReleaseAndClear(mVertexShader);
}

// ---- common transform

CDirect3D11CommonTransform::CDirect3D11CommonTransform(
    CDirect3D11Device* device, const CAbstractFrameDeviceModuleParsPtr& pars)
    : CAbstractFrameDeviceModule(device, pars) {
  ID3D11Device* d3d = RequireDevice(device);
  D3D11_BUFFER_DESC description{};
  description.ByteWidth = kTransformParsSize;
  // Default usage lets Update write the buffer with UpdateSubresource, which a dynamic or
  // immutable buffer would not accept.
  description.Usage = D3D11_USAGE_DEFAULT;
  description.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ThrowIfFailed(d3d->CreateBuffer(&description, nullptr, &mBuffer));
}

CDirect3D11CommonTransform::~CDirect3D11CommonTransform() { ReleaseAndClear(mBuffer); }

// Copies the whole buffer, so data must hold at least kTransformParsSize bytes. Returns null if
// the device or its context is gone, otherwise the module's own buffer with no reference added.
ID3D11Buffer* CDirect3D11CommonTransform::Update(CDeviceContextGuard& guard, const void* data) {
  // The local counted pointer keeps the device alive until the call returns.
  const CAbstractFrameDevicePtr owner = GetDevice();
  auto* device = dynamic_cast<CDirect3D11Device*>(owner.Get());
  if (device == nullptr || device->GetImmediateContext() == nullptr) return nullptr;
  device->GetImmediateContext()->UpdateSubresource(mBuffer, 0, nullptr, data, 0, 0);
  return mBuffer;
}
