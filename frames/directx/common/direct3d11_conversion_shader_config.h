#pragma once
// What a generated conversion shader needs to write one output plane: the
// 400-byte UDVTransformPars constant data (layout in
// direct3d11_conversion_shader_pars.h) and the thread groups to dispatch,
// computed from a conversion transform. Made on the caller's stack for one
// plane and one dispatch.
#include <cstdint>

#include "media/image_conversion_plane_pars.h"

// The scale between the sample ranges of a source plane and a destination
// plane: 2^B(destination plane) / 2^B(source plane), B the plane's bits per
// component; 1.0 when either plane is missing.
class CDirect3D11SampleFactors : public CImageConversionSampleFactors {
public:
  CDirect3D11SampleFactors(const CImageFormat& source, const CImageFormat& destination)
      : mSourceFormat(source), mDestinationFormat(destination) {}
  double GetSampleFactor(int32_t sourcePlane, int32_t destinationPlane) const override;

protected:
  CImageFormat mSourceFormat;
  CImageFormat mDestinationFormat;
};

class CDirect3D11ConversionShaderConfig : public CDirect3D11SampleFactors,
                                          public CImageConversionPlanePars {
public:
  // Throws E_INVALIDARG for a plane the destination format lacks, E_POINTER
  // when the constant data cannot be allocated.
  CDirect3D11ConversionShaderConfig(const CImageConversionTransform& transform,
                                    int32_t outputPlane);
  ~CDirect3D11ConversionShaderConfig() override;
  CDirect3D11ConversionShaderConfig(const CDirect3D11ConversionShaderConfig&) = delete;
  CDirect3D11ConversionShaderConfig& operator=(const CDirect3D11ConversionShaderConfig&) = delete;

  // 400 bytes, 64-byte aligned.
  const uint8_t* GetConstantData() const { return mConstantData; }
  uint32_t GetThreadGroupsX() const { return mThreadGroupsX; }
  uint32_t GetThreadGroupsY() const { return mThreadGroupsY; }
  const CImageConversionPlanePars& GetPlanePars() const { return *this; }

private:
  uint8_t* mConstantData = nullptr;
  uint32_t mThreadGroupsX = 0;
  uint32_t mThreadGroupsY = 0;
};

// The plane rectangle of a picture rectangle: left and right times the
// plane's horizontal factor, top and bottom times its vertical one (0.5 on a
// subsampled axis).
CImageRect PlaneRect(const CImageRect& rect, const CImageFormat& format, int32_t plane);

// Rounds each value to the nearest float, row by row.
void MakeFloatMatrix4x4(float out[4][4], const CMatrix4x4& in);
// out[r][c] = in[c][r]; out and in must not overlap.
void TransposeMatrix4x4(uint32_t out[4][4], const uint32_t in[4][4]);
