#pragma once
// The virtual camera's format codes and the picture formats they stand for:
// 0 BGRA, 1 NV12, 2 YUYV, all with the normal plane order.
#include <cstdint>

#include "media/image_format.h"

// Device code 0, 1, 2 -> BGRA, NV12, YUYV; any other code -> the "any"
// format. The plane order is always the normal one.
CImageFormat DeviceFormatToImageFormat(int32_t deviceCode);
// BGRA, NV12, YUYV -> 0, 1, 2; any other picture format -> 3. The plane
// order is not looked at.
int32_t ImageFormatToDeviceFormat(const CImageFormat& format);
