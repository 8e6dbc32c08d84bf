/*
 * Compares the HLSL text generated for conversion shader records with literal strings, character
 * for character, down to the trailing tabs. Pars fills a record field by field, Source turns it
 * into text, and Terms cuts the component terms out of the value expression. Two tests compare
 * whole texts; those on positions, fillers and write modes mainly look for fragments. The last two
 * check the layout table and the constructor that derives a record from image formats. No device
 * or shader compiler takes part, so a pass vouches for the text and not for its compiling.
 */
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/objects/result.h"

namespace {

using atom_test::ThrownCode;

// The input type is fixed at 1, which the texts show as unorm float, and the output type defaults
// to the same. A test that needs another input type sets the field afterwards.
CDirect3D11ConversionShaderPars Pars(int32_t layout, int32_t outputs, bool compute, bool sampling,
                                     bool transform, int32_t mode, uint32_t outputType = 1) {
  CDirect3D11ConversionShaderPars p;
  p.mInputLayout = layout;
  p.mOutputComponents = outputs;
  p.mInputType = 1;
  p.mOutputType = outputType;
  p.mCompute = compute;
  p.mSampling = sampling;
  p.mApplyColorTransform = transform;
  p.mWriteMode = mode;
  return p;
}

// With stage false this asks for the vertex shader's text instead of the conversion shader's.
std::string Source(const CDirect3D11ConversionShaderPars& p, bool stage = true) {
  return p.GetSource(stage).GetText();
}

// The text between "((" of the value and the closing of its constructor:
// the component terms, split at their separators.
std::vector<std::string> Terms(const std::string& text, bool transform, int32_t n) {
  // Four outputs with the transform are searched as "((clamp(mul(float4(", and without it as
  // "((float4(". Only float constructors are recognised, so a record with an unsigned output
  // cannot be taken apart here.
  std::string open = transform ? "((clamp(mul(" : "((";
  open += n > 1 ? "float" + std::to_string(n) + "(" : "float(";
  const size_t start = text.find(open);
  EXPECT_NE(start, std::string::npos) << text;
  // EXPECT_NE records the failure but does not leave the function, so a missing opening has to
  // return before it enters the offset arithmetic.
  if (start == std::string::npos) return {};
  const size_t statementEnd = text.find(";\n", start);
  // The search runs backwards from the end of the statement because a Load term such as
  // "inTex0.Load(int3(dtid.x, dtid.y, 0)).x" contains ")).", too; a forward search would stop
  // inside the first term.
  const size_t end = text.rfind(transform ? "), mColorTransform)" : ")).", statementEnd);
  std::string body = text.substr(start + open.size(), end - start - open.size());
  std::vector<std::string> terms;
  for (size_t pos = 0;;) {
    // The separator is four characters long: a comma, a line break and two tabs. Commas within a
    // Load call are followed by a space, so they do not split a term.
    const size_t sep = body.find(",\n\t\t", pos);
    terms.push_back(body.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos));
    if (sep == std::string::npos) break;
    pos = sep + 4;
  }
  return terms;
}

// The order of the members has to agree with the byte offsets in the header. The two uint2 fields
// share the 16 bytes from 96, the four matrices take 4 * 64 = 256 bytes from 112 to 368, and the
// two chroma key vectors end at 400.
const char kConstantBuffer[] =
    "cbuffer UDVTransformPars : register(b0) { float4x4 mColorTransform; float4 mClampMin; "
    "float4 mClampMax; uint2 mDestOffset; uint2 mDestSize; float4x4 mSamplingMatrices[4]; "
    "float4 mChromaKeyValue; float4 mChromaKeyThreshold; };\n";
// Threads come in groups of 16 by 16, so a destination 20 pixels wide takes two groups across, and
// the threads 20 to 31 must return without writing. dtid counts from the corner of the destination
// rectangle; only destPos includes its offset.
const char kComputeHead[] =
    "[numthreads(16, 16, 1)]\t\t\t\nvoid main(uint2 dtid : SV_DispatchThreadID) {\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "\tif (dtid.x >= mDestSize.x || dtid.y >= mDestSize.y)\t\t\t\t\t\t\t\t\t\t\n"
    "\t\treturn;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
    "\tuint2 destPos = dtid + mDestOffset;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";

// NV12 to a four-component output, compute form, colour transform, texels
// loaded: the whole text.
TEST(Direct3D11ConversionShaderParsTest, ComputeTextOfNV12WithTransform) {
  // The two planes give three components, and the filler 1.0f completes the float4 that mul needs.
  // As the vector stands on the left, that 1 adds the matrix's fourth row as a constant offset.
  const std::string expected =
      std::string(kConstantBuffer) + "RWTexture2D<unorm float4> outTex : register(u0);\n" +
      "Texture2D<unorm float> inTex0 : register(t0); \n"
      "Texture2D<unorm float2> inTex1 : register(t1); \n" +
      kComputeHead +
      "\toutTex[destPos] = float4((clamp(mul(float4(inTex0.Load(int3(dtid.x, dtid.y, 0)).x,\n"
      "\t\tinTex1.Load(int3(dtid.x, dtid.y, 0)).xy,\n"
      "\t\t1.0f), mColorTransform), mClampMin, mClampMax)).xyzw);\n"
      "}\n";
  EXPECT_EQ(Source(Pars(12, 4, true, false, true, 0)), expected);
}

// Render form, sampling, one output component from a planar source: the
// whole text; the absolute position goes through the matrices.
TEST(Direct3D11ConversionShaderParsTest, PixelShaderTextWithSampling) {
  // All three planes are declared although the single output component reads only the first. The
  // position has its 1.0 in the third place, so the third row of a sampling matrix carries the
  // translation. The line with "float res" starts without a tab, and the comparison depends on
  // that.
  const std::string expected =
      std::string(kConstantBuffer) +
      "typedef struct { float4 mPosition : SV_POSITION; } UDVPixelPars;\n"
      "Texture2D<unorm float> inTex0 : register(t0); \n"
      "Texture2D<unorm float> inTex1 : register(t1); \n"
      "Texture2D<unorm float> inTex2 : register(t2); \n"
      "SamplerState sSampler { MinFilter = LINEAR; MagFilter = LINEAR; };\t\t\t\t\t\t\t\n"
      "float main(UDVPixelPars pixelPars) : SV_TARGET {\t\t\t\t\t\t\t\t\t\t\n"
      "\tint2 pos = int2(pixelPars.mPosition.xy);\t\t\t\t\t\t\t\t\t\t\t\t\n"
      "float res = float((float(inTex0.SampleLevel(sSampler, mul(mSamplingMatrices[0], "
      "float4(pos.x, pos.y, 1.0, 0.0)).xy, 0).x)).x);\n"
      "\treturn res;\n"
      "}\n";
  EXPECT_EQ(Source(Pars(111, 1, false, true, false, 0)), expected);
}

TEST(Direct3D11ConversionShaderParsTest, VertexText) {
  // The comparison below uses the same constant on both sides and would not notice an edit to it;
  // the fixed length catches one that adds or drops characters.
  EXPECT_EQ(std::strlen(kConversionVertexShaderSource), 401u);
  EXPECT_EQ(Source(Pars(12, 4, false, false, true, 0), false), kConversionVertexShaderSource);
  // The compute form has no vertex stage.
  EXPECT_EQ(Source(Pars(12, 4, true, false, true, 0), false), "");
}

TEST(Direct3D11ConversionShaderParsTest, ComponentTerms) {
  const std::string load0 = "inTex0.Load(int3(dtid.x, dtid.y, 0))";
  const std::string load1 = "inTex1.Load(int3(dtid.x, dtid.y, 0))";
  const std::string load2 = "inTex2.Load(int3(dtid.x, dtid.y, 0))";
  const std::string load3 = "inTex3.Load(int3(dtid.x, dtid.y, 0))";
  struct Case {
    int32_t layout, outputs;
    bool transform;
    uint32_t outputType;
    std::vector<std::string> terms;
  };
  // Components are taken plane by plane until the output is full: layout 12 with two outputs uses
  // only .x of its second plane, and layout 4 with three outputs stops at .xyz. When the planes
  // run out, 0 fills the second and third places and 1.0f the fourth, as layout 1 with four
  // outputs shows.
  const Case cases[] = {
      {1111, 4, false, 1, {load0 + ".x", load1 + ".x", load2 + ".x", load3 + ".x"}},
      // The filler follows the transform's float type.
      {12, 4, true, 1, {load0 + ".x", load1 + ".xy", "1.0f"}},
      {12, 2, false, 1, {load0 + ".x", load1 + ".x"}},
      {4, 3, false, 1, {load0 + ".xyz"}},
      {1, 4, true, 1, {load0 + ".x", "0", "0", "1.0f"}},
      {112, 4, false, 1, {load0 + ".x", load1 + ".x", load2 + ".xy"}},
      // A plane of two components before a plane of one: each plane gives
      // its own components.
      {21, 4, false, 1, {load0 + ".xy", load1 + ".x", "1.0f"}},
      {121, 4, true, 1, {load0 + ".x", load1 + ".xy", load2 + ".x"}},
      {211, 3, false, 1, {load0 + ".xy", load1 + ".x"}},
  };
  for (const Case& c : cases) {
    // The trace joins both numbers: layout 12 with four outputs reads 124.
    SCOPED_TRACE(c.layout * 10 + c.outputs);
    EXPECT_EQ(Terms(Source(Pars(c.layout, c.outputs, true, false, c.transform, 0, c.outputType)),
                    c.transform, c.outputs),
              c.terms);
  }
}

TEST(Direct3D11ConversionShaderParsTest, UnsignedOutputFillers) {
  // Both type codes must give uint text. Layout 2 leaves the third and fourth components unfed:
  // the third becomes 0, and the fourth is filled with all bits set where a float output gets
  // 1.0f.
  for (uint32_t type : {2u, 6u}) {
    std::string text = Source(Pars(2, 3, true, false, false, 0, type));
    EXPECT_NE(text.find("RWTexture2D<uint3> outTex"), std::string::npos) << text;
    EXPECT_NE(text.find("uint3((uint3(inTex0.Load(int3(dtid.x, dtid.y, 0)).xy,\n\t\t0)).xyz);"),
              std::string::npos)
        << text;
    text = Source(Pars(2, 4, true, false, false, 0, type));
    EXPECT_NE(text.find(".xy,\n\t\t0,\n\t\t0xffffffff)).xyzw);"), std::string::npos) << text;
  }
}

TEST(Direct3D11ConversionShaderParsTest, PositionsByFormAndSampling) {
  struct Case {
    bool compute, sampling;
    const char* read;
    bool declaresSourcePos;
  };
  // Loads use positions relative to the destination rectangle, while sampled reads use absolute
  // ones in both forms. With an x offset of 10, compute thread 5 loads texel 5 and writes pixel
  // 15; the pixel shader at 15 gets the same texel from 15 - 10 = 5.
  const Case cases[] = {
      {true, false, "inTex0.Load(int3(dtid.x, dtid.y, 0)).x", false},
      {true, true,
       "inTex0.SampleLevel(sSampler, mul(mSamplingMatrices[0], float4(destPos.x, destPos.y, 1.0, "
       "0.0)).xy, 0).x",
       false},
      {false, false, "inTex0.Load(int3(sourcePos.x, sourcePos.y, 0)).x", true},
      {false, true,
       "inTex0.SampleLevel(sSampler, mul(mSamplingMatrices[0], float4(pos.x, pos.y, 1.0, "
       "0.0)).xy, 0).x",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const std::string text = Source(Pars(12, 2, c.compute, c.sampling, false, 0));
    EXPECT_NE(text.find(c.read), std::string::npos) << text;
    // Comparing two bools checks absence as well as presence, so a declaration that turns up in
    // the wrong form fails too.
    EXPECT_EQ(text.find("int2 sourcePos = pos - mDestOffset;") != std::string::npos,
              c.declaresSourcePos);
    EXPECT_EQ(text.find("SamplerState sSampler") != std::string::npos, c.sampling);
    EXPECT_EQ(text.find("register(u0)") != std::string::npos, c.compute);
    // Plane 1 reads through its own matrix.
    if (c.sampling) {
      EXPECT_NE(text.find("mSamplingMatrices[1]"), std::string::npos);
    }
  }
}

TEST(Direct3D11ConversionShaderParsTest, WriteModes) {
  // This text is the reference for the modes below that must fall back to a plain write.
  const std::string direct = Source(Pars(4, 4, true, false, true, 0));
  EXPECT_NE(direct.find("\toutTex[destPos] = float4(("), std::string::npos);
  // Opaque writes like None; any mode writes directly to a non-unorm output
  // and in the render form, which ends by returning the value.
  EXPECT_EQ(Source(Pars(4, 4, true, false, true, 1)), direct);
  EXPECT_EQ(Source(Pars(4, 4, true, false, true, 4, 4)),
            Source(Pars(4, 4, true, false, true, 0, 4)));
  const std::string render = Source(Pars(4, 4, false, false, true, 0));
  for (int32_t mode = 1; mode <= 4; ++mode)
    EXPECT_EQ(Source(Pars(4, 4, false, false, true, mode)), render);
  // The tail is exactly 15 characters long, counting the tab and both line breaks; a changed
  // ending needs a changed count.
  EXPECT_EQ(render.substr(render.size() - 15), "\treturn res;\n}\n");
  // A mode the blend has no name for writes directly too.
  EXPECT_EQ(Source(Pars(4, 4, true, false, true, 7)), direct);

  // The modes that test or blend the value use it more than once, so it goes into outColor first.
  const std::string value = "\tfloat4 outColor = float4((clamp(mul(";
  const std::string key = Source(Pars(4, 4, true, false, true, 2));
  EXPECT_NE(key.find(value), std::string::npos) << key;
  // The pixel is left alone only if all four components are closer to the key than their
  // thresholds. The comparison is strict: a component that differs by exactly its threshold counts
  // as no match, and a threshold of 0 in one component makes every pixel be written.
  EXPECT_NE(key.find("\tif (!all(abs(outColor - mChromaKeyValue.xyzw) < mChromaKeyThreshold.xyzw))"
                     "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n\toutTex[destPos] = outColor;\n}\n"),
            std::string::npos)
      << key;

  // Blending reads the current pixel back through the same view that it then writes.
  const std::string read = "\tfloat4 readColor = outTex[destPos];\t\t\t\t\t\t\t\t\t\t\t\n\t";
  const std::string weight = ", blendIn = 1.0 - blendOut;\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
  const std::string last = Source(Pars(4, 4, true, false, true, 4));
  EXPECT_NE(last.find(value), std::string::npos);
  // Mode 4 takes the weight from w and keeps the target's own w. With a weight of 0.25, a value of
  // 0.8 over 0.4 gives 0.25 * 0.8 + 0.75 * 0.4 = 0.5.
  EXPECT_NE(last.find(read + "float blendOut = outColor.w" + weight +
                      "\toutTex[destPos] = float4(blendOut * outColor.x + blendIn * readColor.x, "
                      "blendOut * outColor.y + blendIn * readColor.y, blendOut * outColor.z + "
                      "blendIn * readColor.z, readColor.w);\n}\n"),
            std::string::npos)
      << last;
  const std::string first = Source(Pars(4, 4, true, false, true, 3));
  // Mode 3 mirrors this with the weight in x: the target's x stays, and y, z and w are blended.
  EXPECT_NE(first.find(read + "float blendOut = outColor.x" + weight +
                       "\toutTex[destPos] = float4(readColor.x, blendOut * outColor.y + blendIn * "
                       "readColor.y, blendOut * outColor.z + blendIn * readColor.z, blendOut * "
                       "outColor.w + blendIn * readColor.w);\n}\n"),
            std::string::npos)
      << first;
}

TEST(Direct3D11ConversionShaderParsTest, RecordsWithoutAShader) {
  // A zero component count, layout or type code means that there is no shader and gives empty
  // text; a nonzero code that is unknown throws instead.
  EXPECT_EQ(Source(Pars(12, 0, true, false, false, 0)), "");
  EXPECT_EQ(Source(Pars(0, 4, true, false, false, 0)), "");
  EXPECT_EQ(Source(Pars(12, 4, true, false, false, 0, 0)), "");
  CDirect3D11ConversionShaderPars p = Pars(12, 4, true, false, false, 0);
  // Pars cannot set the input type, so the record is changed by hand, here and again for the
  // unknown code 9.
  p.mInputType = 0;
  EXPECT_EQ(Source(p), "");
  EXPECT_EQ(ThrownCode([] { Source(Pars(5, 4, true, false, false, 0)); }), kResultPointer);
  // 7 is the first code above the accepted range of 1 to 6.
  EXPECT_EQ(ThrownCode([] { Source(Pars(12, 4, true, false, false, 0, 7)); }), kResultFail);
  p.mInputType = 9;
  EXPECT_EQ(ThrownCode([&] { Source(p); }), kResultFail);
}

TEST(Direct3D11ConversionShaderParsTest, InputLayoutTable) {
  // These are all 15 ordered ways to split one to four components over planes: 1 for a total of
  // one, 2 for two, 4 for three and 8 for four.
  const int32_t codes[] = {1, 2, 3, 4, 11, 12, 13, 21, 22, 31, 111, 112, 121, 211, 1111};
  for (int32_t code : codes) {
    const CConversionInputLayout* e = FindConversionInputLayout(code);
    ASSERT_NE(e, nullptr) << code;
    // The digits of the code are the planes' component counts.
    int32_t total = 0, planes = 0, rebuilt = 0;
    for (int32_t i = 0; i < 4; ++i) {
      if (e->mPlaneComponents[i] == 0) continue;
      // For 112 the value grows from 1 to 11 to 112; entries of unused planes are 0 and are
      // skipped above.
      rebuilt = rebuilt * 10 + e->mPlaneComponents[i];
      total += e->mPlaneComponents[i];
      ++planes;
    }
    EXPECT_EQ(rebuilt, code);
    EXPECT_EQ(e->mPlaneCount, planes);
    EXPECT_EQ(e->mComponentCount, total);
  }
  // 14 and 1112 have valid digits but add up to five components, more than an output can hold.
  for (int32_t code : {0, 5, 14, 1112, -1}) EXPECT_EQ(FindConversionInputLayout(code), nullptr);
}

TEST(Direct3D11ConversionShaderParsTest, RecordFromFormats) {
  struct Case {
    int32_t output, plane, input, components;
  };
  // The component count follows the chosen output plane, not the whole format: plane 0 of NV12
  // gives 1 and plane 1 gives 2.
  const Case cases[] = {
      {kFormatBGRA, 0, kFormatNV12, 4}, {kFormatNV12, 0, kFormatBGRA, 1},
      {kFormatNV12, 1, kFormatBGRA, 2}, {kFormatYUV420P, 2, kFormatP010, 1},
      {kFormatARGB, 0, kFormatRGBA64, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output * 10 + c.plane);
    const CDirect3D11ConversionShaderPars p(true, CImageFormat(c.output), c.plane, 12,
                                            CImageFormat(c.input), true, false, 2);
    EXPECT_EQ(p.mOutputComponents, c.components);
    EXPECT_EQ(p.mInputType, 1u);
    EXPECT_EQ(p.mOutputType, 1u);
    // The layout is stored as passed, even where the input format is BGRA and has no two planes.
    EXPECT_EQ(p.mInputLayout, 12);
    EXPECT_TRUE(p.mCompute);
    EXPECT_TRUE(p.mSampling);
    EXPECT_FALSE(p.mApplyColorTransform);
    EXPECT_EQ(p.mWriteMode, 2);
  }
  // Formats or planes without a view format.
  const Case bad[] = {{kFormatRGB24, 0, kFormatNV12, 0}, {kFormatNV12, 2, kFormatNV12, 0},
                      {kFormatBGRA, 0, kFormatUYVY, 0},  {kFormatBGRA, 1, kFormatNV12, 0},
                      {kFormatInvalid, 0, kFormatNV12, 0}, {kFormatBGRA, -1, kFormatNV12, 0}};
  // The layout, flags and mode stay the same and are valid throughout, so the throw can only come
  // from a format or a plane index. The UYVY case fails on the input side, the others on the
  // output side.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.output * 10 + c.plane);
    EXPECT_EQ(ThrownCode([&] {
                CDirect3D11ConversionShaderPars(false, CImageFormat(c.output), c.plane, 1,
                                                CImageFormat(c.input), false, false, 0);
              }),
              kResultFail);
  }
}

}  // namespace
