/*
 * Gives shader records a total order and uses it to decide whether two shader modules are the
 * same. A module matches when the base class accepts the other one and the records compare as 0.
 */
#include "frames/directx/common/direct3d11_module_pars.h"

namespace {

template <class T>
int32_t ThreeWay(T a, T b) {
  // Comparing instead of subtracting keeps unsigned values right: 1 - 2 would wrap to a large
  // positive number.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

int32_t CompareConversionShaderPars(const CDirect3D11ConversionShaderPars& a,
                                    const CDirect3D11ConversionShaderPars& b) {
  if (&a == &b) return 0;
  if (const int32_t c = ThreeWay(a.mInputLayout, b.mInputLayout)) return c;
  if (const int32_t c = ThreeWay(a.mOutputComponents, b.mOutputComponents)) return c;
  if (const int32_t c = ThreeWay(a.mInputType, b.mInputType)) return c;
  if (const int32_t c = ThreeWay(a.mOutputType, b.mOutputType)) return c;
  if (const int32_t c = ThreeWay<uint8_t>(a.mCompute, b.mCompute)) return c;
  if (const int32_t c = ThreeWay<uint8_t>(a.mSampling, b.mSampling)) return c;
  if (const int32_t c = ThreeWay<uint8_t>(a.mApplyColorTransform, b.mApplyColorTransform)) return c;
  // The mode is compared as unsigned, so a negative one sorts after all others. A new field of the
  // record needs its own step here, or modules that differ only in it count as the same.
  return ThreeWay(static_cast<uint32_t>(a.mWriteMode), static_cast<uint32_t>(b.mWriteMode));
}

CDirect3D11ShaderModulePars::CDirect3D11ShaderModulePars(
    const char* name, uint64_t key, const CDirect3D11ConversionShaderPars& shaderPars)
    : CAbstractFrameDeviceModulePars(name, key), mShaderPars(shaderPars) {}

CDirect3D11ShaderModulePars::~CDirect3D11ShaderModulePars() = default;

bool CDirect3D11ShaderModulePars::IsSame(const CAbstractFrameDeviceModuleParsPtr& other) const {
  const auto* shader = dynamic_cast<const CDirect3D11ShaderModulePars*>(other.Get());
  // A null pointer or a module of another type fails the cast and is never the same.
  if (shader == nullptr || !CAbstractFrameDeviceModulePars::IsSame(other)) return false;
  if (shader == this) return true;
  return CompareConversionShaderPars(mShaderPars, shader->mShaderPars) == 0;
}
