#pragma once
// The kernels of the base conversion unit in each build. Both builds are
// compiled from the sources of this folder, once per namespace; this header
// only declares them (anything with a body here would exist in both builds
// under one name).
#include <cstdint>

struct MDPictureScanJob;

namespace UMDCONVERTERBASE {

namespace build2 {
void VU_PictureChecksum(MDPictureScanJob* job);
void Scalar_PictureHistogram(MDPictureScanJob* job);
// The vector YUV to RGB pipeline over count 4:4:4 pixels, as
// YuvToRgbPixelsReference (convert/yuv_rgb_fixed_point.h) states it.
void YuvToRgbPixels(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v, int32_t count,
                    int32_t form, int32_t alphaWord, int32_t format, uint8_t* out);
}  // namespace build2

namespace build3 {
void VU_PictureChecksum(MDPictureScanJob* job);
void Scalar_PictureHistogram(MDPictureScanJob* job);
void YuvToRgbPixels(const uint8_t* y, const uint8_t* y2, const uint8_t* u, const uint8_t* v, int32_t count,
                    int32_t form, int32_t alphaWord, int32_t format, uint8_t* out);
}  // namespace build3

}  // namespace UMDCONVERTERBASE
