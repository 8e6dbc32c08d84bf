// The overlay's NV12 version against Debian's ffmpeg converting the same
// opaque BGRA picture (BT.601, limited range): every sample within 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/overlay_image.h"

namespace {

std::vector<uint8_t> FfmpegBgraToNv12(const std::vector<uint8_t>& bgra, int32_t width, int32_t height) {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/overlay_nv12_" + std::to_string(width);
  const std::string in = base + ".bgra", out = base + ".nv12";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
  }
  // One thread: swscale's slice threads change its vertical rule at the
  // slices' edges, which would make the answer depend on the core count.
  const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(width) +
                              "x" + std::to_string(height) + " -i " + in +
                              " -threads 1 -sws_flags area+accurate_rnd -f rawvideo -pix_fmt nv12 " + out;
  std::vector<uint8_t> result;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    result.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return result;
}

TEST(OverlayImageFfmpeg, NV12VersionIsWithinOneOfFfmpeg) {
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t sizes[][2] = {{64, 16}, {40, 10}};
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::mt19937 rng(uint32_t(w * 31 + h));
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = i % 4 == 3 ? 255 : uint8_t(rng() >> 24);
    const std::vector<uint8_t> expected = FfmpegBgraToNv12(bgra, w, h);
    ASSERT_EQ(expected.size(), size_t(w) * h * 3 / 2) << "ffmpeg failed";
    OverlayBlock block = MakeOverlayBlock(bgra.size());
    std::copy(bgra.begin(), bgra.end(), block.get());
    OverlayImage image;
    SetOverlayPixels(image, std::move(block), uint32_t(w), uint32_t(h));
    ASSERT_NE(image.plane0[1], nullptr);
    int32_t worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const int32_t ours = image.plane0[1][i];  // the UV plane follows the Y plane
      worst = std::max(worst, std::abs(ours - int32_t(expected[i])));
    }
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
