#pragma once
// The identity of one generated Direct3D 11 conversion shader and the
// generator of its HLSL text. A conversion writes one output plane of the
// destination from the planes of the source that feed it; the shader is
// either a compute shader writing an unordered-access view or a pixel
// shader (drawn over a full-target quad by a fixed vertex shader) writing a
// render target. Every text declares the same interface:
//
//   b0      UDVTransformPars  the 400-byte constant buffer (below)
//   t0..t3  inTex0..inTex3    one Texture2D per input plane
//   u0      outTex            compute form only: RWTexture2D of the output
//   s0      sSampler          only when sampling: the linear sampler
#include <cstdint>

#include "base/text/string_builder.h"
#include "media/image_format.h"

// Byte offsets of the fields of the UDVTransformPars constant buffer
// (standard constant-buffer packing, matrices column by column).
inline constexpr uint32_t kTransformParsColorTransform = 0;       // float4x4
inline constexpr uint32_t kTransformParsClampMin = 64;            // float4
inline constexpr uint32_t kTransformParsClampMax = 80;            // float4
inline constexpr uint32_t kTransformParsDestOffset = 96;          // uint2
inline constexpr uint32_t kTransformParsDestSize = 104;           // uint2
inline constexpr uint32_t kTransformParsSamplingMatrices = 112;   // float4x4[4]
inline constexpr uint32_t kTransformParsChromaKeyValue = 368;     // float4
inline constexpr uint32_t kTransformParsChromaKeyThreshold = 384; // float4
inline constexpr uint32_t kTransformParsSize = 400;

// The edge of the square thread groups of the compute form.
inline constexpr uint32_t kConversionThreadGroupSize = 16;

// One entry of the input-layout table: a layout code is one decimal digit per
// bound input plane, in binding order, each digit that plane's component
// count (12 = a one-component plane, then a two-component plane).
struct CConversionInputLayout {
  uint16_t mCode;
  uint8_t mPlaneCount;
  uint8_t mComponentCount;
  uint8_t mPlaneComponents[4];
};

// The layout of a code, or null when the table lacks it.
const CConversionInputLayout* FindConversionInputLayout(int32_t code);

struct CDirect3D11ConversionShaderPars {
  int32_t mInputLayout = 0;
  int32_t mOutputComponents = 0;
  uint32_t mInputType = 0;   // component type code of every input texture
  uint32_t mOutputType = 0;  // component type code of the output
  bool mCompute = false;     // compute form, else the render (pixel shader) form
  bool mSampling = false;    // linear sampling through the sampling matrices
  bool mApplyColorTransform = false;
  int32_t mWriteMode = 0;    // CImageBlendMode: 0 None ... 4 AlphaLast

  CDirect3D11ConversionShaderPars() = default;
  // Throws E_FAIL when the output plane has no components or either plane
  // (output plane of the output format, plane 0 of the input format) has no
  // DXGI view format.
  CDirect3D11ConversionShaderPars(bool compute, const CImageFormat& outputFormat,
                                  int32_t outputPlane, int32_t inputLayout,
                                  const CImageFormat& inputFormat, bool sampling,
                                  bool applyColorTransform, int32_t writeMode);

  // The conversion shader's text (compute or pixel shader by mCompute) when
  // conversionStage is set, else the fixed vertex shader's. Empty when the
  // record cannot give a shader, and for the vertex text of a compute
  // record. Throws E_POINTER for a layout code the table lacks and E_FAIL for
  // a component type code outside 1-6.
  CStringBuilder GetSource(bool conversionStage) const;

  bool operator==(const CDirect3D11ConversionShaderPars&) const = default;
};

// The vertex shader of the render form: passes each vertex's position
// through with w = 1.
extern const char kConversionVertexShaderSource[];
