/*
 * Writes the HLSL text of a conversion shader from a few parameters. The constructor derives
 * component count and type codes from the formats, and GetSource assembles the text in order:
 * constant buffer, resources, entry point, the expression that fetches and converts a pixel, and
 * the tail that writes it. The compute form stores or blends the result itself, while the render
 * form returns it and is paired with a fixed vertex shader. The input layout decides how many
 * textures are declared and how many components each one supplies.
 */
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

#include <algorithm>

#include "base/objects/result.h"
#include "media/graphics_format_map.h"

namespace {

// Linear search from the first entry up to the terminator (code 0).
constexpr CConversionInputLayout kInputLayouts[] = {
    {1, 1, 1, {1, 0, 0, 0}},      {2, 1, 2, {2, 0, 0, 0}},      {3, 1, 3, {3, 0, 0, 0}},
    {4, 1, 4, {4, 0, 0, 0}},      {11, 2, 2, {1, 1, 0, 0}},     {12, 2, 3, {1, 2, 0, 0}},
    {13, 2, 4, {1, 3, 0, 0}},     {21, 2, 3, {2, 1, 0, 0}},     {22, 2, 4, {2, 2, 0, 0}},
    {31, 2, 4, {3, 1, 0, 0}},     {111, 3, 3, {1, 1, 1, 0}},    {112, 3, 4, {1, 1, 2, 0}},
    {121, 3, 4, {1, 2, 1, 0}},    {211, 3, 4, {2, 1, 1, 0}},    {1111, 4, 4, {1, 1, 1, 1}},
    {0, 0, 0, {0, 0, 0, 0}},
};
// A changed member type or padding in the table entry stops the build here.
static_assert(sizeof(CConversionInputLayout) == 8);

// Component type codes: 1 and 5 unsigned normalised, 3 signed normalised,
// 4 float, 2 and 6 unsigned integer.
const char* ElementTypeName(uint32_t type) {
  // This is the type inside the texture declaration's angle brackets, where the unorm and snorm
  // qualifiers belong. Codes outside 1 to 6 raise an error.
  switch (type) {
    case 1: case 5: return "unorm float";
    case 2: case 6: return "uint";
    case 3: return "snorm float";
    case 4: return "float";
    default: ThrowIfFailed(kResultFail); return "";
  }
}

// In expressions normalised and float elements are all plain float, so the qualifiers are dropped.
const char* ValueTypeName(uint32_t type) {
  switch (type) {
    case 1: case 3: case 4: case 5: return "float";
    case 2: case 6: return "uint";
    default: ThrowIfFailed(kResultFail); return "";
  }
}

// Stands in for a fourth component that no plane supplies: full scale, which for integers means
// all bits set.
const char* OneValue(uint32_t type) {
  switch (type) {
    case 1: case 3: case 4: case 5: return "1.0f";
    case 2: case 6: return "0xffffffff";
    default: ThrowIfFailed(kResultFail); return "";
  }
}

// A type name with n components: the base name, followed by n when n > 1.
void AppendTypeName(CStringBuilder& out, const char* base, int32_t n) {
  out << base;
  if (n > 1) out.AppendFormat(12, "%d", n);
}

// Takes a count, and anything but 1 to 3 gives all four components.
const char* Swizzle(int32_t n) {
  switch (n) {
    case 1: return ".x";
    case 2: return ".xy";
    case 3: return ".xyz";
    default: return ".xyzw";
  }
}

// Takes a zero-based index, unlike Swizzle: Comp(2) is ".z" while Swizzle(2) is ".xy".
const char* Comp(int32_t k) {
  switch (k) {
    case 1: return ".y";
    case 2: return ".z";
    case 3: return ".w";
    default: return ".x";
  }
}

}  // namespace

// Passes the position through with w = 1, so the vertices must already be in clip space.
const char kConversionVertexShaderSource[] =
    "\ttypedef struct {\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "\t\tfloat3\t\t\t\t\t\tmPosition : POSITION;\t\t\t\t\t\t\t\t\t\t\t\n"
    "\t} UDVVertexPars;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "typedef struct { float4 mPosition : SV_POSITION; } UDVPixelPars;\t\n"
    "\tUDVPixelPars main(UDVVertexPars vertexPars) {\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "\t\tUDVPixelPars pixelPars; pixelPars.mPosition = float4(vertexPars.mPosition, 1.0);\t\t\t\n"
    "\t\treturn pixelPars;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "\t}\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";

// The digits of a code are the component counts of its planes: 112 is three planes with 1, 1 and 2
// components, 4 in total. Code 0 ends the search and is never found, so it gives null like any
// unknown code.
const CConversionInputLayout* FindConversionInputLayout(int32_t code) {
  for (const CConversionInputLayout* e = kInputLayouts; e->mCode != 0; ++e)
    if (e->mCode == code) return e;
  return nullptr;
}

CDirect3D11ConversionShaderPars::CDirect3D11ConversionShaderPars(
    bool compute, const CImageFormat& outputFormat, int32_t outputPlane, int32_t inputLayout,
    const CImageFormat& inputFormat, bool sampling, bool applyColorTransform, int32_t writeMode)
    : mInputLayout(inputLayout),
      mCompute(compute),
      mSampling(sampling),
      mApplyColorTransform(applyColorTransform),
      mWriteMode(writeMode) {
  mOutputComponents = outputFormat.GetComponentsPerElement(outputPlane);
  // Every plane view format is unsigned normalised, so a found view gives
  // type 1.
  bool outputFound = false, inputFound = false;
  DXGIFormatForPlane(outputFormat, outputPlane, &outputFound);
  // Plane 0 stands for the whole input: its type code is used for every source texture.
  DXGIFormatForPlane(inputFormat, 0, &inputFound);
  mOutputType = outputFound ? 1 : 0;
  mInputType = inputFound ? 1 : 0;
  // The input layout is not checked here; GetSource deals with a bad one.
  if (mOutputComponents < 1 || !outputFound || !inputFound) ThrowIfFailed(kResultFail);
}

CStringBuilder CDirect3D11ConversionShaderPars::GetSource(bool conversionStage) const {
  CStringBuilder out;
  // Unset parameters, or a vertex shader asked of the compute form, give an empty text instead of
  // an error.
  if (mOutputComponents < 1 || mInputLayout < 1 || mOutputType == 0 || mInputType == 0 ||
      (mCompute && !conversionStage))
    return out;
  if (!conversionStage) {
    out << kConversionVertexShaderSource;
    return out;
  }

  const CConversionInputLayout* layout = FindConversionInputLayout(mInputLayout);
  // A positive code missing from the table, such as 5, ends here before the pointer is used.
  if (layout == nullptr) ThrowIfFailed(kResultPointer);
  const int32_t planes = layout->mPlaneCount;
  const int32_t outputs = mOutputComponents;

  // The order and packing must match the 400 bytes the config fills: colour matrix at 0, clamp
  // limits at 64 and 80, offset and size sharing one register at 96, sampling matrices at 112, key
  // value at 368 and threshold at 384.
  out << "cbuffer UDVTransformPars : register(b0) { float4x4 mColorTransform; float4 mClampMin; "
         "float4 mClampMax; uint2 mDestOffset; uint2 mDestSize; float4x4 mSamplingMatrices[4]; "
         "float4 mChromaKeyValue; float4 mChromaKeyThreshold; };\n";
  if (mCompute) {
    out << "RWTexture2D<";
    AppendTypeName(out, ElementTypeName(mOutputType), outputs);
    out << "> outTex : register(u0);\n";
  } else {
    out << "typedef struct { float4 mPosition : SV_POSITION; } UDVPixelPars;\n";
  }
  // Texture registers follow plane order: layout 12 declares a one-component inTex0 at t0 and a
  // two-component inTex1 at t1.
  for (int32_t i = 0; i < planes; ++i) {
    out << "Texture2D<";
    AppendTypeName(out, ElementTypeName(mInputType), layout->mPlaneComponents[i]);
    out.AppendFormat(48, "> inTex%d : register(t%d); \n", i, i);
  }
  if (mSampling) out << "SamplerState sSampler { MinFilter = LINEAR; MagFilter = LINEAR; };\t\t\t\t\t\t\t\n";

  CStringBuilder value;
  AppendTypeName(value, ValueTypeName(mOutputType), outputs);
  // Opaque writes like None; a blend needs an unsigned normalised output,
  // and a mode without its own tail writes directly so that no shader ends
  // without writing.
  int32_t mode = 0;
  if (mCompute) {
    out.AppendFormat(32, "[numthreads(%u, %u, 1)]", kConversionThreadGroupSize,
                     kConversionThreadGroupSize);
    // Group counts are rounded up, so threads beyond the destination size must leave before they
    // write outside the rectangle. dtid counts from the rectangle's corner; destPos is the
    // position in the texture.
    out << "\t\t\t\nvoid main(uint2 dtid : SV_DispatchThreadID) {\t\t\t\t\t\t\t\t\t\t\t\t\n"
           "\tif (dtid.x >= mDestSize.x || dtid.y >= mDestSize.y)\t\t\t\t\t\t\t\t\t\t\n"
           "\t\treturn;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
           "\tuint2 destPos = dtid + mDestOffset;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
    // A blend first keeps the pixel in outColor for the tail below; otherwise the expression is
    // assigned straight to the texture.
    if (mOutputType == 1 && mWriteMode >= 2 && mWriteMode <= 4) mode = mWriteMode;
    if (mode == 0)
      out << "\toutTex[destPos] = ";
    else
      out << "\t" << value.GetText() << " outColor = ";
  } else {
    out << value.GetText()
        << " main(UDVPixelPars pixelPars) : SV_TARGET {\t\t\t\t\t\t\t\t\t\t\n"
           "\tint2 pos = int2(pixelPars.mPosition.xy);\t\t\t\t\t\t\t\t\t\t\t\t\n";
    // Only the unsampled fetch subtracts the offset; with sampling the matrix receives the
    // absolute destination position and has to account for it.
    if (!mSampling) out << "\tint2 sourcePos = pos - mDestOffset;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
    out << value.GetText() << " res = ";
  }

  out << value.GetText() << "((";
  int32_t n = outputs;
  uint32_t type = mOutputType;
  // The matrix needs a whole float4 even when the plane keeps fewer components, so four are
  // gathered here and the closing swizzle cuts the result back. Type 4 also makes a missing fourth
  // component 1.0f.
  if (mApplyColorTransform) {
    n = 4;
    type = 4;
    out << "clamp(mul(";
  }
  AppendTypeName(out, ValueTypeName(type), n);
  out << "(";

  // The components in order: each input plane in binding order gives as many
  // as it has (up to what is still missing); the components no plane gives
  // are 0, and 1 for the fourth.
  const char* position = mCompute ? (mSampling ? "destPos.x, destPos.y" : "dtid.x, dtid.y")
                                  : (mSampling ? "pos.x, pos.y" : "sourcePos.x, sourcePos.y");
  int32_t plane = 0;
  // With layout 12 and n = 4, plane 0 gives .x, plane 1 gives .xy and the fourth becomes the one
  // value. With n = 1 only inTex0 is read, though inTex1 stays declared.
  for (int32_t p = 0; p < n;) {
    if (p > 0) out << ",\n\t\t";
    if (plane < planes) {
      const int32_t k = std::min<int32_t>(n - p, layout->mPlaneComponents[plane]);
      out.AppendFormat(16, "inTex%d", plane);
      // The position enters as (x, y, 1, 0), so the matrix's third column acts as the translation
      // and its fourth has no effect.
      if (mSampling)
        out.AppendFormat(64, ".SampleLevel(sSampler, mul(mSamplingMatrices[%d], float4(", plane);
      else
        out << ".Load(int3(";
      out << position << (mSampling ? ", 1.0, 0.0)).xy, 0)" : ", 0))") << Swizzle(k);
      p += k;
      ++plane;
    } else {
      out << (p < 3 ? "0" : OneValue(type));
      ++p;
    }
  }

  out << ")";
  if (mApplyColorTransform) out << ", mColorTransform), mClampMin, mClampMax)";
  // For three outputs with the transform the whole reads float3((clamp(mul(float4(...),
  // mColorTransform), mClampMin, mClampMax)).xyz); the brackets opened above must balance here.
  out << ")" << Swizzle(outputs) << ");\n";

  // The write mode leaves no trace in the pixel shader's text.
  if (!mCompute) {
    out << "\treturn res;\n";
  } else if (mode == 2) {
    // The pixel is skipped, and the destination kept, only when every component is strictly within
    // its threshold of the key.
    out << "\tif (!all(abs(outColor - mChromaKeyValue" << Swizzle(outputs)
        << ") < mChromaKeyThreshold" << Swizzle(outputs)
        << "))\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\toutTex[destPos] = outColor;\n";
  } else if (mode == 3 || mode == 4) {
    // The alpha component weighs the blend and the destination keeps its
    // own: the first component for AlphaFirst, the last for AlphaLast.
    const int32_t alpha = mode == 3 ? 0 : outputs - 1;
    out << "\t" << value.GetText() << " readColor = outTex[destPos];\t\t\t\t\t\t\t\t\t\t\t\n\t"
        << "float blendOut = outColor" << Comp(alpha)
        << ", blendIn = 1.0 - blendOut;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\toutTex[destPos] = "
        << value.GetText() << "(";
    // The kept alpha is written back from readColor, the rest are mixed: alpha 0.25 gives a
    // quarter new and three quarters old. With a single output component no loop adds a term, so
    // the destination stays as it was.
    if (mode == 3) {
      out << "readColor.x";
      for (int32_t k = 1; k < outputs; ++k)
        out << ", blendOut * outColor" << Comp(k) << " + blendIn * readColor" << Comp(k);
    } else {
      for (int32_t k = 0; k < outputs - 1; ++k)
        out << "blendOut * outColor" << Comp(k) << " + blendIn * readColor" << Comp(k) << ", ";
      out << "readColor" << Comp(outputs - 1);
    }
    out << ");\n";
  }
  out << "}\n";
  return out;
}
