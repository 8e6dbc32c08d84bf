/*
 * Checks how shader identities are ordered, when two sets of module parameters count as the same
 * module, how query keys pack their numbers, and how the full-target quad is wound. The shader
 * cases start from one common set of fields and change one or two of them, so a wrong result
 * points at the field that was changed. Each test builds its own objects, so they can run in any
 * order.
 */
#include "frames/directx/common/direct3d11_module_pars.h"

#include <gtest/gtest.h>

namespace {

// The values leave room to move both ways: write mode 2 can go down to 0 or up to 4, and each flag
// starts true, so clearing it makes that side the smaller one.
CDirect3D11ConversionShaderPars BasePars() {
  CDirect3D11ConversionShaderPars p;
  p.mInputLayout = 12;
  p.mOutputComponents = 4;
  p.mInputType = 1;
  p.mOutputType = 1;
  p.mCompute = true;
  p.mSampling = true;
  p.mApplyColorTransform = true;
  p.mWriteMode = 2;
  return p;
}

TEST(Direct3D11ModuleParsTest, ComparisonReadsTheFieldsInOrderWithTheirSignedness) {
  using Pars = CDirect3D11ConversionShaderPars;
  // The two edits are lambdas without captures, which convert to plain function pointers. The
  // expected value is the sign of the left side against the right.
  struct Case {
    const char* what;
    void (*left)(Pars&);
    void (*right)(Pars&);
    int32_t expected;
  };
  // In "layout decides first" the left layout 11 is below 12 while the left write mode 2 is above
  // 0, so -1 proves that the earlier field wins. A layout of -1 sorts below 1 because it is
  // signed; a write mode of -1 sorts above 1 because it is read as a large unsigned number.
  const Case cases[] = {
      {"equal", [](Pars&) {}, [](Pars&) {}, 0},
      {"layout decides first", [](Pars& p) { p.mInputLayout = 11; },
       [](Pars& p) { p.mWriteMode = 0; }, -1},
      {"layout signed", [](Pars& p) { p.mInputLayout = -1; }, [](Pars& p) { p.mInputLayout = 1; }, -1},
      {"components signed", [](Pars& p) { p.mOutputComponents = -1; }, [](Pars&) {}, -1},
      {"input type unsigned", [](Pars& p) { p.mInputType = 0xFFFFFFFFu; }, [](Pars&) {}, 1},
      {"output type", [](Pars&) {}, [](Pars& p) { p.mOutputType = 2; }, -1},
      {"compute", [](Pars&) {}, [](Pars& p) { p.mCompute = false; }, 1},
      {"sampling", [](Pars& p) { p.mSampling = false; }, [](Pars&) {}, -1},
      {"colour transform", [](Pars&) {}, [](Pars& p) { p.mApplyColorTransform = false; }, 1},
      {"write mode unsigned", [](Pars& p) { p.mWriteMode = -1; }, [](Pars& p) { p.mWriteMode = 1; }, 1},
      {"only the write mode", [](Pars&) {}, [](Pars& p) { p.mWriteMode = 4; }, -1},
  };
  for (const Case& c : cases) {
    Pars a = BasePars(), b = BasePars();
    c.left(a);
    c.right(b);
    EXPECT_EQ(CompareConversionShaderPars(a, b), c.expected) << c.what;
    // Swapping the sides must flip the sign, otherwise the comparison could not serve as an
    // ordering.
    EXPECT_EQ(CompareConversionShaderPars(b, a), -c.expected) << c.what;
  }
  const Pars self = BasePars();
  EXPECT_EQ(CompareConversionShaderPars(self, self), 0);
}

TEST(Direct3D11ModuleParsTest, ShaderParametersMatchOnlyShaderParametersOfTheSameShader) {
  const CDirect3D11ShaderModuleParsPtr a(
      new CDirect3D11ShaderModulePars(kD3D11ModuleComputeShaderName, kD3D11ModuleComputeShader, BasePars()));
  const CDirect3D11ShaderModuleParsPtr same(
      new CDirect3D11ShaderModulePars(kD3D11ModuleComputeShaderName, kD3D11ModuleComputeShader, BasePars()));
  // Only the last field in comparison order differs, so a comparison that stopped early would
  // wrongly report a match.
  CDirect3D11ConversionShaderPars otherMode = BasePars();
  otherMode.mWriteMode = 3;
  const CDirect3D11ShaderModuleParsPtr differentShader(
      new CDirect3D11ShaderModulePars(kD3D11ModuleComputeShaderName, kD3D11ModuleComputeShader, otherMode));
  const CDirect3D11ShaderModuleParsPtr renderKind(
      new CDirect3D11ShaderModulePars(kD3D11ModuleRenderShadersName, kD3D11ModuleRenderShaders, BasePars()));
  // Keeps the compute key and changes the name alone, so the mismatch below can only come from the
  // name.
  const CDirect3D11ShaderModuleParsPtr otherName(
      new CDirect3D11ShaderModulePars(kD3D11ModuleRenderShadersName, kD3D11ModuleComputeShader, BasePars()));
  const CAbstractFrameDeviceModuleParsPtr plain(
      new CAbstractFrameDeviceModulePars(kD3D11ModuleComputeShaderName, kD3D11ModuleComputeShader));

  EXPECT_TRUE(a->IsSame(a));
  EXPECT_TRUE(a->IsSame(same));
  EXPECT_TRUE(same->IsSame(a));
  EXPECT_FALSE(a->IsSame(differentShader));
  EXPECT_FALSE(a->IsSame(renderKind));
  EXPECT_FALSE(a->IsSame(otherName));
  EXPECT_FALSE(a->IsSame(plain));  // same key and name, but no shader
  // A null pointer has to give a plain false rather than be dereferenced.
  EXPECT_FALSE(a->IsSame(nullptr));
  EXPECT_EQ(a->GetShaderPars(), BasePars());
  EXPECT_STREQ(a->GetName(), "@SC");
}

TEST(Direct3D11ModuleParsTest, KeysCarryTheKindAndTheQuery) {
  EXPECT_EQ(D3D11QueryModuleKey(3, 5), 0x0100000300000005ull);
  // 0x12345 is cut to 0x2345; without the mask its top bit would land in bit 48, outside the type
  // field.
  EXPECT_EQ(D3D11QueryModuleKey(0x12345, 0xFFFFFFFFu), 0x01002345FFFFFFFFull);  // type kept to 16 bits
  EXPECT_EQ(D3D11ModuleKind(D3D11QueryModuleKey(3, 5)), 1u);
  EXPECT_EQ(D3D11QueryModuleType(0x0100000300000005ull), 3u);
  EXPECT_EQ(D3D11QueryModuleMiscFlags(0x0100000300000005ull), 5u);
  EXPECT_EQ(D3D11ModuleKind(kD3D11ModuleComputeShader), 2u);
  EXPECT_EQ(D3D11ModuleKind(kD3D11ModuleRenderShaders), 3u);
  EXPECT_EQ(D3D11ModuleKind(kD3D11ModuleCommonTransform), 4u);
}

// Direct3D culls counter-clockwise triangles by default: both triangles must
// wind clockwise (y up in clip space) and together cover the 2 x 2 target.
TEST(Direct3D11ModuleParsTest, TheQuadCoversTheTargetWithFrontFacingTriangles) {
  const float* v = kFullTargetQuadVertices;
  double area = 0.0;
  for (int32_t t = 0; t < 2; ++t) {
    const float* p = v + t * 9;
    // The cross product of the edges from the first vertex to the other two, negative for
    // clockwise order with y up. The first triangle gives 0 * 0 - 2 * 2 = -4, hence an area of 2,
    // and the second gives 2 * -2 - 0 * 2 = -4 as well.
    const double cross = (p[3] - p[0]) * (p[7] - p[1]) - (p[4] - p[1]) * (p[6] - p[0]);
    EXPECT_LT(cross, 0.0) << "triangle " << t << " winds counter-clockwise";
    area += -cross / 2.0;
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(p[k * 3 + 2], 0.0f);
  }
  EXPECT_DOUBLE_EQ(area, 4.0);
}

}  // namespace
