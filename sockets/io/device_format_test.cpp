#include "sockets/io/device_format.h"

#include <gtest/gtest.h>

TEST(DeviceFormat, CodesAndPictureFormatsMapBothWays) {
  struct Case {
    int32_t device;
    int32_t picture;
  } toPicture[] = {{0, kFormatBGRA}, {1, kFormatNV12}, {2, kFormatYUYV},
                   {3, kFormatAny},  {5, kFormatAny},  {-1, kFormatAny}};
  for (const Case& c : toPicture) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(DeviceFormatToImageFormat(c.device), CImageFormat(c.picture, 0x123));
  }
  Case toDevice[] = {{0, kFormatBGRA}, {1, kFormatNV12}, {2, kFormatYUYV},
                     {3, kFormatNV21}, {3, kFormatAny},  {3, kFormatRGBA}};
  for (const Case& c : toDevice) {
    SCOPED_TRACE(c.picture);
    EXPECT_EQ(ImageFormatToDeviceFormat(CImageFormat(c.picture)), c.device);
  }
  EXPECT_EQ(ImageFormatToDeviceFormat(CImageFormat(kFormatNV12, 0x132)), 1);
}
