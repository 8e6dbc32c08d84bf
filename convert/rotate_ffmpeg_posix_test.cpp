// Mirrors, flips and quarter turns through the converter against Debian's
// ffmpeg (hflip, vflip and transpose filters) on raw I420, NV12 and RGBA
// pictures: an independent reference for every rotation code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/md_basic_converter.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CPicture;
using converter_testing::MakeTraits;

// The process id in the path keeps runs that overlap in time out of each other's files; without
// TARNIX_BINARY_DIR the directory lies under /tmp.
std::string TurnScratchDir() {
  const char* dir = std::getenv("TARNIX_BINARY_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/rotate-test-data/" + std::to_string(getpid());
}

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The picture's planes, rows packed, as ffmpeg's rawvideo holds them.
std::string PackedPlanes(const CImageBufferSpec& picture) {
  // Only the visible bytes of a row are appended and the rest of its pitch is skipped: rawvideo
  // has no row padding, so a single extra byte would shift everything after it.
  std::string out;
  for (int32_t p = 0; p < picture.GetPlaneCount(); ++p) {
    const int64_t rows = picture.GetPlaneElementHeight(picture.GetHeight(), p, false);
    const int64_t bytes = picture.GetPlaneRowBytes(picture.GetWidth(), p, false);
    for (int64_t y = 0; y < rows; ++y) {
      out.append(reinterpret_cast<const char*>(picture.GetPlane(p) + y * picture.GetPlanePitch(p)), size_t(bytes));
    }
  }
  return out;
}

TEST(RotateFfmpeg, EveryCodeMatchesFfmpegsFilters) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // The sizes leave odd counts where they can: 66 x 38 has chroma planes of 33 x 19, 48 x 30 has
  // 15 chroma rows, and the RGBA picture is odd both ways.
  const struct {
    int32_t format;
    const char* pixFmt;
    int32_t width, height;
  } formats[] = {{1, "yuv420p", 66, 38}, {12, "nv12", 48, 30}, {8, "rgba", 37, 23}};
  // The index is the rotation code, so the order here must follow the codes. Entry 0 only holds
  // its place, as the loop starts at 1; cclock_flip is the plain transpose.
  const char* const filters[8] = {"null",       "hflip",           "vflip",          "hflip,vflip",
                                  "transpose=cclock_flip", "transpose=clock_flip", "transpose=clock",
                                  "transpose=cclock"};
  const std::string dir = TurnScratchDir();
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  for (const auto& f : formats) {
    CPicture source(MakeTraits(f.format, f.width, f.height));
    source.spec.SetPixelAspectRatio(1.0);
    for (size_t i = 0; i < source.Size(); ++i) source.Data()[i] = uint8_t((i * 2654435761u) >> 17);
    const std::string in = dir + "/" + f.pixFmt + ".raw";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(in, std::ios::binary) << PackedPlanes(source.spec);
    for (int32_t code = 1; code < 8; ++code) {
      SCOPED_TRACE(std::string(f.pixFmt) + " " + filters[code]);
      const bool turns = code >= 4;
      CPicture destination(MakeTraits(f.format, turns ? f.height : f.width, turns ? f.width : f.height));
      CImageConversionPars pars;
      pars.SetRotation(code);
      MDBasicConverter converter{CRelayLoggerPtr()};
      ASSERT_EQ(converter.Convert(source.spec, destination.spec, pars), 1.0);

      const std::string out = dir + "/" + f.pixFmt + "-" + std::to_string(code) + ".raw";
      // Raw video has no header, so format and size must be given, and the size is the source's
      // even for a turn. With -nostdin ffmpeg leaves the test's input alone, and -y overwrites
      // without asking.
      const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + std::string(f.pixFmt) +
                                  " -s " + std::to_string(f.width) + "x" + std::to_string(f.height) + " -i '" + in +
                                  "' -vf " + filters[code] + " -f rawvideo '" + out + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      std::ifstream result(out, std::ios::binary);
      const std::string theirs((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(theirs == PackedPlanes(destination.spec));
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
