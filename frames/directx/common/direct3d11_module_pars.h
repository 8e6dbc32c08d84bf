#pragma once
// How a Direct3D 11 device names the modules of its cache: the top byte of a
// module key picks the module class, and the name text goes with it. Shader
// modules carry the identity of their conversion shader as well, so two
// requests share a compiled shader exactly when every field of it agrees.
#include <cstdint>

#include "frames/abstract_frame_device.h"
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

// Module kinds of the device's cache (the top byte of a module key).
inline constexpr uint64_t kD3D11ModuleQuery = 0x0100000000000000ull;
inline constexpr uint64_t kD3D11ModuleComputeShader = 0x0200000000000000ull;
inline constexpr uint64_t kD3D11ModuleRenderShaders = 0x0300000000000000ull;
inline constexpr uint64_t kD3D11ModuleCommonTransform = 0x0400000000000000ull;

// The name texts that go with the kinds.
inline constexpr const char kD3D11ModuleQueryName[] = "@QU";
inline constexpr const char kD3D11ModuleComputeShaderName[] = "@SC";
inline constexpr const char kD3D11ModuleRenderShadersName[] = "@SR";
inline constexpr const char kD3D11ModuleCommonTransformName[] = "@CT";

// The kind byte of a module key.
constexpr uint32_t D3D11ModuleKind(uint64_t key) { return static_cast<uint32_t>(key >> 56); }

// The key of a query module: kind 1, the query type in bits 32-47, the misc
// flags in bits 0-31.
constexpr uint64_t D3D11QueryModuleKey(uint32_t queryType, uint32_t miscFlags) {
  return kD3D11ModuleQuery | (static_cast<uint64_t>(queryType & 0xFFFFu) << 32) | miscFlags;
}
// The query type and misc flags of a query module key.
constexpr uint32_t D3D11QueryModuleType(uint64_t key) {
  return static_cast<uint32_t>((key >> 32) & 0xFFFFu);
}
constexpr uint32_t D3D11QueryModuleMiscFlags(uint64_t key) {
  return static_cast<uint32_t>(key & 0xFFFFFFFFu);
}

// Three-way comparison of two shader identities in field order (input
// layout, output components, input type, output type, compute, sampling,
// colour transform, write mode): -1, 0 or 1, the first difference deciding.
// The two int32 counts compare signed, the rest unsigned.
int32_t CompareConversionShaderPars(const CDirect3D11ConversionShaderPars& a,
                                    const CDirect3D11ConversionShaderPars& b);

// The parameters of a compute ("@SC") or render ("@SR") shader module.
class CDirect3D11ShaderModulePars : public CAbstractFrameDeviceModulePars,
                                    public virtual CCountedObject {
 public:
  CDirect3D11ShaderModulePars(const char* name, uint64_t key,
                              const CDirect3D11ConversionShaderPars& shaderPars);
  ~CDirect3D11ShaderModulePars() override;

  // True for this object itself; otherwise only for another
  // CDirect3D11ShaderModulePars with the same key and name whose shader
  // identity compares equal. Base parameters never match.
  bool IsSame(const CAbstractFrameDeviceModuleParsPtr& other) const override;

  const CDirect3D11ConversionShaderPars& GetShaderPars() const { return mShaderPars; }

 private:
  CDirect3D11ConversionShaderPars mShaderPars;
};
using CDirect3D11ShaderModuleParsPtr = CCountedPtr<CDirect3D11ShaderModulePars>;

// The render form's fixed geometry: two triangles covering the whole target
// in clip space, three floats (x, y, z) per vertex.
inline constexpr uint32_t kFullTargetQuadVertexCount = 6;
inline constexpr uint32_t kFullTargetQuadVertexStride = 12;
inline constexpr float kFullTargetQuadVertices[kFullTargetQuadVertexCount * 3] = {
    -1.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f,
    -1.0f, 1.0f,  0.0f, 1.0f,  1.0f, 0.0f, 1.0f, -1.0f, 0.0f,
};
static_assert(sizeof(kFullTargetQuadVertices) == 72);
