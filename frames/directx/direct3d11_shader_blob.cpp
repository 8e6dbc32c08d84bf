/*
 * Compiles HLSL text to byte code through a compiler entry point that is looked up once and kept
 * in a static. The blob's constructor does all the work: it compiles, makes the sampler if asked,
 * and carries one HRESULT to a single failure branch that cleans up, logs and throws. An object
 * that was constructed therefore holds byte code, which its accessors use without a check.
 */
#include "frames/directx/direct3d11_shader_blob.h"

#include <cstring>
#include <type_traits>

#include "base/system/library_loader.h"
#include "base/objects/once_static.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "frames/directx/direct3d11_device.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kBlobTag = "CDirect3D11ShaderBlob::CDirect3D11ShaderBlob";
constexpr UINT kOptimizationLevel3 = 0x8000;  // D3DCOMPILE_OPTIMIZATION_LEVEL3

// The compiler, loaded once and never unloaded: every ID3DBlob it made lives
// on code of its library.
struct CD3DCompiler {
  D3DCompileFn compile = nullptr;

  CD3DCompiler() {
    const MxLibraryHandle library = MxLoadSystemLibrary("d3dcompiler_47.dll");
    // A missing library or entry leaves compile null, which GetD3DCompile passes on for its
    // callers to test.
    if (library != nullptr)
      compile = reinterpret_cast<D3DCompileFn>(MxFindLibraryEntry(library, "D3DCompile"));
  }
};
// With no destructor to run at process exit, nothing can unload the library under blobs that are
// still alive.
static_assert(std::is_trivially_destructible_v<CD3DCompiler>);

TOnceStatic<CD3DCompiler> sCompiler;

// The module-not-found code of a compiler that cannot be had.
constexpr HRESULT kNoCompiler = static_cast<HRESULT>(0x8007007Eu);

}  // namespace

D3DCompileFn GetD3DCompile() { return sCompiler.Get().compile; }

D3D11_SAMPLER_DESC ConversionSamplerDescription() {
  D3D11_SAMPLER_DESC description{};
  description.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  description.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  description.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  description.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  description.MipLODBias = 0.0f;
  description.MaxAnisotropy = 1;
  description.ComparisonFunc = D3D11_COMPARISON_NEVER;
  // Border colour (0, 0, 0, 0) by the zeroing above; it is unused when clamping.
  description.MinLOD = 0.0f;
  // Equal minimum and maximum LOD pin sampling to the top mip level.
  description.MaxLOD = 0.0f;
  return description;
}

CDirect3D11ShaderBlob::CDirect3D11ShaderBlob(CDirect3D11Device* device, const char* source,
                                             const char* target, bool makeSampler) {
  if (device == nullptr || device->GetDevice() == nullptr) ThrowIfFailed(E_POINTER);
  if (source == nullptr) ThrowIfFailed(E_FAIL);
  CStringBuilder message;
  HRESULT hr = S_OK;
  const D3DCompileFn compile = GetD3DCompile();
  if (compile == nullptr) {
    // Recorded instead of thrown at once, so that a missing compiler is logged like any other
    // failure.
    hr = kNoCompiler;
    message << "no D3DCompile in d3dcompiler_47.dll";
  } else {
    ID3DBlob* errors = nullptr;
    // No include handler is passed, so the source must be self-contained.
    hr = compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", target,
                 kOptimizationLevel3, 0, &mBlob, &errors);
    // The compiler may also return text, such as warnings, when it succeeds; the text is released
    // either way but logged only on failure.
    if (errors != nullptr) {
      // The compiler's text need not be NUL-terminated within its size.
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      const size_t size = errors->GetBufferSize();
      if (text != nullptr) {
        // With a size of 20 and a NUL at index 19 the length is 19; without a NUL it is the full
        // 20.
        const void* nul = std::memchr(text, 0, size);
        const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
        message.Append(text, static_cast<int32_t>(length));
      }
      errors->Release();
    }
    if (SUCCEEDED(hr) && mBlob == nullptr) hr = E_FAIL;
  }
  if (SUCCEEDED(hr) && makeSampler) {
    const D3D11_SAMPLER_DESC description = ConversionSamplerDescription();
    hr = device->GetDevice()->CreateSamplerState(&description, &mSampler);
  }
  if (FAILED(hr)) {
    // The destructor does not run for a constructor that throws, so the byte code is released by
    // hand. The sampler needs no release, because making it is the last step that can fail.
    if (mBlob != nullptr) mBlob->Release();
    mBlob = nullptr;
    CLogLine(device->GetLogger(), kLogError, kBlobTag)
        << "Error \"" << message << "\" compiling D3D shader: " << source;
    ThrowIfFailed(hr);
  }
  CLogLine(device->GetLogger(), kLogInfo, kBlobTag) << "Successfully compiled D3D shader: " << source;
}

CDirect3D11ShaderBlob::~CDirect3D11ShaderBlob() {
  if (mSampler != nullptr) mSampler->Release();
  if (mBlob != nullptr) mBlob->Release();
}
