#include "frames/directx/common/direct3d11_conversion_shader_config.h"

#include <cstring>
#include <utility>

#include "base/system/mem_utils.h"
#include "base/objects/result.h"
#include "frames/directx/common/direct3d11_conversion_shader_pars.h"

namespace {

// The plane parameters' options: normalised plane transforms when scaling,
// plane sizes of the source and of the destination.
constexpr uint32_t kShaderPlaneParsOptions = 25;

// Thresholds of the key per destination component; 2048 marks the alpha
// component, which no difference of normalised values can reach, so the key
// ignores it.
constexpr float kKeyThreshold = 0.0001f;
constexpr float kKeyIgnored = 2048.0f;

void KeyThresholds(int32_t format, float out[4]) {
  const float alphaLast[4] = {kKeyThreshold, kKeyThreshold, kKeyThreshold, kKeyIgnored};
  const float alphaFirst[4] = {kKeyIgnored, kKeyThreshold, kKeyThreshold, kKeyThreshold};
  const float all[4] = {kKeyThreshold, kKeyThreshold, kKeyThreshold, kKeyThreshold};
  const float* t = alphaLast;
  if (format == kFormatARGB) t = alphaFirst;
  if (format == kFormatUYVY || format == kFormatYUYV) t = all;
  std::memcpy(out, t, 4 * sizeof(float));
}

// The matrix column by column, as the shader's column-major float4x4 reads it.
void StoreMatrix(uint8_t* at, const CMatrix4x4& m) {
  float rows[4][4];
  MakeFloatMatrix4x4(rows, m);
  uint32_t bits[4][4], columns[4][4];
  std::memcpy(bits, rows, sizeof(bits));
  TransposeMatrix4x4(columns, bits);
  std::memcpy(at, columns, sizeof(columns));
}

void StoreFloats(uint8_t* at, const float v[4]) { std::memcpy(at, v, 4 * sizeof(float)); }

// Truncated towards zero, then as the shader's unsigned value.
uint32_t TruncateToUInt32(double v) { return uint32_t(int64_t(v)); }

}  // namespace

double CDirect3D11SampleFactors::GetSampleFactor(int32_t sourcePlane,
                                                 int32_t destinationPlane) const {
  const int32_t s = mSourceFormat.GetBitsPerSample(sourcePlane);
  const int32_t d = mDestinationFormat.GetBitsPerSample(destinationPlane);
  if (s <= 0 || d <= 0) return 1.0;
  return double(uint64_t(1) << d) / double(uint64_t(1) << s);
}

CDirect3D11ConversionShaderConfig::CDirect3D11ConversionShaderConfig(
    const CImageConversionTransform& transform, int32_t p)
    : CDirect3D11SampleFactors(transform.mSource.mFormat, transform.mDestination.mFormat) {
  const CImageFormat& destination = transform.mDestination.mFormat;
  const int32_t bits = destination.GetBitsPerSample(p);
  if (p < 0 || p >= destination.GetPlaneCount() || bits <= 0 || bits > 32)
    ThrowIfFailed(kResultInvalidArg);
  BuildConversionPlanePars(this, transform, *this, p, kShaderPlaneParsOptions);

  mConstantData = static_cast<uint8_t*>(MemAllocAligned(kTransformParsSize, 64));
  if (mConstantData == nullptr) ThrowIfFailed(kResultPointer);
  // The sampling matrices of planes that do not feed the output are never
  // read; they are zero rather than stale memory.
  std::memset(mConstantData, 0, kTransformParsSize);

  // The shader reads a BGRA texture as (R, G, B, A): put the matrix's BGRA
  // columns and rows back into that order.
  CMatrix4x4 m = mMatrix;
  if (destination.mFormat == kFormatBGRA)
    for (auto& row : m.m) std::swap(row[0], row[2]);
  if (transform.mSource.mFormat.mFormat == kFormatBGRA)
    for (int32_t c = 0; c < 4; ++c) std::swap(m.m[0][c], m.m[2][c]);
  StoreMatrix(mConstantData + kTransformParsColorTransform, m);

  const double g = 1.0 / (double(uint64_t(1) << bits) - 1.0);
  const float low = float(double(transform.mLowest) * g);
  const float high = float(double(transform.mHighest) * g);
  const float clampMin[4] = {low, low, low, low};
  const float clampMax[4] = {high, high, high, high};
  StoreFloats(mConstantData + kTransformParsClampMin, clampMin);
  StoreFloats(mConstantData + kTransformParsClampMax, clampMax);

  for (int32_t i = 0; i < mSourcePlaneCount && i < 4; ++i) {
    CMatrix4x4 s;
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) s.m[r][c] = mPlaneTransforms[i].m[r][c];
    StoreMatrix(mConstantData + kTransformParsSamplingMatrices + 64 * i, s);
  }

  const CImageRect rect = PlaneRect(transform.mRect, destination, p);
  const uint32_t offset[2] = {TruncateToUInt32(rect.left), TruncateToUInt32(rect.top)};
  const uint32_t size[2] = {TruncateToUInt32(rect.right - rect.left),
                            TruncateToUInt32(rect.bottom - rect.top)};
  std::memcpy(mConstantData + kTransformParsDestOffset, offset, sizeof(offset));
  std::memcpy(mConstantData + kTransformParsDestSize, size, sizeof(size));

  float thresholds[4];
  KeyThresholds(destination.mFormat, thresholds);
  float key[4], threshold[4];
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t o = mFirstComponent + k;
    const bool inPlane = k < mComponentCount && o >= 0 && o < 4;
    key[k] = inPlane ? float(double(mFillColor.v[o]) * g) : 0.0f;
    threshold[k] = inPlane ? thresholds[o] : kKeyIgnored;
  }
  StoreFloats(mConstantData + kTransformParsChromaKeyValue, key);
  StoreFloats(mConstantData + kTransformParsChromaKeyThreshold, threshold);

  mThreadGroupsX = uint32_t((uint64_t(size[0]) + kConversionThreadGroupSize - 1) / kConversionThreadGroupSize);
  mThreadGroupsY = uint32_t((uint64_t(size[1]) + kConversionThreadGroupSize - 1) / kConversionThreadGroupSize);
}

CDirect3D11ConversionShaderConfig::~CDirect3D11ConversionShaderConfig() {
  MemFreeAligned(mConstantData);
}

CImageRect PlaneRect(const CImageRect& rect, const CImageFormat& format, int32_t plane) {
  const double h = format.GetPlaneScaleX(plane), v = format.GetPlaneScaleY(plane);
  return CImageRect(h * rect.left, v * rect.top, h * rect.right, v * rect.bottom);
}

void MakeFloatMatrix4x4(float out[4][4], const CMatrix4x4& in) {
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) out[r][c] = float(in.m[r][c]);
}

void TransposeMatrix4x4(uint32_t out[4][4], const uint32_t in[4][4]) {
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) out[r][c] = in[c][r];
}
