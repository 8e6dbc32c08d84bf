#include "sockets/io/device_format.h"

namespace {

constexpr int32_t kDeviceFormats[] = {kFormatBGRA, kFormatNV12, kFormatYUYV};
constexpr int32_t kDeviceFormatCount = 3;

}  // namespace

CImageFormat DeviceFormatToImageFormat(int32_t deviceCode) {
  const int32_t format =
      deviceCode >= 0 && deviceCode < kDeviceFormatCount ? kDeviceFormats[deviceCode] : kFormatAny;
  return CImageFormat(format, kNormalPlaneOrder);
}

int32_t ImageFormatToDeviceFormat(const CImageFormat& format) {
  for (int32_t code = 0; code < kDeviceFormatCount; ++code) {
    if (kDeviceFormats[code] == format.GetFormat()) return code;
  }
  return kDeviceFormatCount;
}
