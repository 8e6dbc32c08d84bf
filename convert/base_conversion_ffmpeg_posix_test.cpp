// The reshuffle kernels against Debian's ffmpeg converting the same raw
// frames with -pix_fmt: copies, interleaving, chroma repeated (ffmpeg's
// neighbor scaling) and chroma pairs averaged with rounding (its area
// scaling, which for two samples is the rounding average). 4:4:4 to 4:2:0
// is left out: ffmpeg rounds the four-sample mean once, the kernel nests two
// rounding averages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/testing/kernel_pictures.h"

namespace {

using converter_testing::CKernelPicture;

struct CFfmpegCase {
  const char* kernel;
  int32_t sourceFormat, destinationFormat;
  const char* sourcePixFmt;
  const char* destinationPixFmt;
  const char* flags;
};

const CFfmpegCase kFfmpegCases[] = {
    {"VU_Planar_SemiPlanar", 1, 12, "yuv420p", "nv12", "neighbor"},
    {"VU_Planar_SemiPlanar", 1, 13, "yuv420p", "nv21", "neighbor"},
    {"VU_SemiPlanar_Planar", 12, 1, "nv12", "yuv420p", "neighbor"},
    {"VU_SemiPlanar_Planar", 13, 1, "nv21", "yuv420p", "neighbor"},
    {"VU_AnyPlanar_AnyPlanar", 1, 2, "yuv420p", "yuv422p", "neighbor"},
    {"VU_AnyPlanar_AnyPlanar", 1, 3, "yuv420p", "yuv444p", "neighbor"},
    {"VU_AnyPlanar_AnyPlanar", 2, 3, "yuv422p", "yuv444p", "neighbor"},
    {"VU_AnyPlanar_AnyPlanar", 2, 1, "yuv422p", "yuv420p", "area"},
    {"VU_AnyPlanar_AnyPlanar", 3, 2, "yuv444p", "yuv422p", "area"},
    {"VU_420Planar_422YUYV", 1, 16, "yuv420p", "yuyv422", "neighbor"},
    {"VU_420Planar_422UYVY", 1, 4, "yuv420p", "uyvy422", "neighbor"},
    {"VU_422Planar_422UYVY", 2, 4, "yuv422p", "uyvy422", "neighbor"},
    {"VU_444Planar_422UYVY", 3, 4, "yuv444p", "uyvy422", "area"},
    {"VU_420SemiPlanarUV_422YUYV", 12, 16, "nv12", "yuyv422", "neighbor"},
    {"VU_420SemiPlanarUV_422UYVY", 12, 4, "nv12", "uyvy422", "neighbor"},
    {"VU_420SemiPlanarVU_422YUYV", 13, 16, "nv21", "yuyv422", "neighbor"},
    {"VU_420SemiPlanarVU_422UYVY", 13, 4, "nv21", "uyvy422", "neighbor"},
};

std::vector<uint8_t> FfmpegReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ffmpeg's conversion of one raw frame; empty when it failed.
std::vector<uint8_t> Ffmpeg(const CFfmpegCase& c, const std::vector<uint8_t>& frame, int32_t width, int32_t height) {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/base_conversion_ffmpeg_" +
                           std::to_string(reinterpret_cast<uintptr_t>(&c));
  const std::string in = base + ".in", out = base + ".out";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // One thread: with slice threads swscale's vertical chroma rule changes at
  // the slices' edges (seen with three threads at 96x10), so the answer would
  // depend on the machine's core count.
  const std::string command = std::string("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt ") + c.sourcePixFmt +
                              " -s " + size + " -i " + in + " -threads 1 -sws_flags " + c.flags +
                              " -f rawvideo -pix_fmt " + c.destinationPixFmt + " " + out;
  std::vector<uint8_t> result;
  if (std::system(command.c_str()) == 0) result = FfmpegReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

TEST(BaseConversionFfmpeg, ReshufflesEqualFfmpegsPixelFormatConversion) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  // Sizes whose every column and row the kernels convert; the third
  // argument 1 lays both pictures without a gap between rows (as the
  // decoder's and the camera's are), whose rows the luma copies move in long
  // runs.
  const int32_t sizes[][3] = {{96, 10, 0}, {64, 6, 0}, {640, 480, 1}};
  for (const CFfmpegCase& c : kFfmpegCases) {
    for (const auto& size : sizes) {
      const bool tight = size[2] != 0;
      SCOPED_TRACE(std::string(c.kernel) + " " + c.sourcePixFmt + " to " + c.destinationPixFmt + " at " +
                   std::to_string(size[0]) + "x" + std::to_string(size[1]) + (tight ? " without gaps" : ""));
      CKernelPicture source(c.sourceFormat, size[0], size[1], size[0] + (tight ? 0 : 32));
      source.FillRandom(uint32_t(size[0] * 131 + c.destinationFormat));
      const std::vector<uint8_t> expected = Ffmpeg(c, source.Tight(), size[0], size[1]);
      ASSERT_FALSE(expected.empty()) << "ffmpeg failed";
      for (int32_t build : converter_testing::RunnableConversionBuilds()) {
        CKernelPicture destination(c.destinationFormat, size[0], size[1], size[0] + (tight ? 0 : 64), 0x5A);
        ASSERT_EQ(converter_testing::RunTableKernel(c.kernel, build, source.spec, &destination.spec), 0);
        EXPECT_EQ(destination.Tight(), expected) << "build " << build;
      }
    }
  }
}

}  // namespace
