// MPEG-1 video streams made by ffmpeg's mpeg1video encoder (I, P and B
// pictures, quantiser changes, static areas that give skipped macroblocks,
// several slices per row, odd sizes), decoded by our headers and MPEG-1
// slice kernels and by ffmpeg's decoder (-threads 1). Our inverse transform
// is a fixed-point one of its own and MPEG-1 has no mismatch control, so the
// pictures agree within a stated tolerance rather than bit for bit: every
// plane of every picture within 4 levels and above 50 dB PSNR (measured:
// at most 3 levels, at least 58 dB), up to the last pictures of each group
// of pictures, so an error that drifts along the predictions fails. Both
// kernel builds give identical pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/md_mpeg1_stream.h"

namespace {

std::vector<uint8_t> M1ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MDMPEG1FfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char dir[] = "/tmp/md_mpeg1_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }
  std::string mDir;
};

TEST_F(MDMPEG1FfmpegTest, StreamsAgreeWithFfmpegWithinTolerance) {
  struct Case {
    const char* what;
    const char* source;
    int32_t frames;
    const char* options;
  };
  const Case cases[] = {
      {"I, P and B pictures", "testsrc2=size=176x144:rate=25", 14, "-g 12 -bf 2 -qscale:v 4"},
      {"quantiser changes inside pictures, 352x240", "testsrc2=size=352x240:rate=30", 10,
       "-g 9 -bf 2 -b:v 600k -scplx_mask 0.5 -lumi_mask 0.3"},
      {"static bars with a moving box: skipped macroblocks", "smptebars=size=176x144:rate=25,"
       "drawbox=x=20+100*t:y=40:w=24:h=24:color=white:t=fill", 12, "-g 12 -bf 2 -qscale:v 3"},
      {"several slices per row", "testsrc2=size=176x144:rate=25", 8, "-g 12 -bf 1 -qscale:v 5 -ps 120"},
      {"odd size 178x100", "testsrc2=size=178x100:rate=25", 8, "-g 6 -bf 2 -qscale:v 4"},
      {"fast motion, wide vectors", "testsrc2=size=176x144:rate=125,fps=25", 8, "-g 8 -bf 2 -qscale:v 4 -me_range 64"},
      {"720x576", "testsrc2=size=720x576:rate=25", 6, "-g 6 -bf 2 -qscale:v 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m1v";
    const std::string raw = mDir + "/out.yuv";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -f lavfi -i \"") + c.source +
                               "\" -frames:v " + std::to_string(c.frames) +
                               " -pix_fmt yuv420p -c:v mpeg1video -threads 1 " + c.options + " -f mpeg1video " + stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    // Every picture once, in display order: no frames repeated to fill the
    // frame rate.
    const std::string decode =
        "ffmpeg -nostdin -v error -y -threads 1 -i " + stream + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const std::vector<uint8_t> bytes = M1ReadBytes(stream);
    const std::vector<uint8_t> theirs = M1ReadBytes(raw);

    std::vector<std::vector<CMPEG1Picture>> byBuild;
    for (const int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      CMPEG1Decoder ours;
      ASSERT_TRUE(ours.Decode(bytes, build)) << ours.failure;
      ASSERT_EQ(ours.pictures.size(), size_t(c.frames));
      size_t offset = 0;
      for (size_t n = 0; n < ours.pictures.size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) {
          const std::vector<uint8_t>& mine = ours.pictures[n].planes[p];
          ASSERT_LE(offset + mine.size(), theirs.size());
          int32_t worst = 0;
          double squared = 0;
          for (size_t s = 0; s < mine.size(); ++s) {
            const int32_t d = std::abs(int32_t(mine[s]) - int32_t(theirs[offset + s]));
            worst = std::max(worst, d);
            squared += double(d) * d;
          }
          offset += mine.size();
          const double mse = squared / double(mine.size());
          const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
          EXPECT_LE(worst, 4) << "picture " << n << " (type " << ours.pictures[n].type << ") plane " << p;
          EXPECT_GE(psnr, 50.0) << "picture " << n << " (type " << ours.pictures[n].type << ") plane " << p;
          if (getenv("MD_MPEG1_REPORT") != nullptr) {
            printf("%s: picture %zu type %d plane %d worst %d psnr %.1f\n", c.what, n, ours.pictures[n].type, p,
                   worst, psnr);
          }
        }
      }
      EXPECT_EQ(offset, theirs.size());
      if (getenv("MD_MPEG1_REPORT") != nullptr) {
        // A digest of our pictures, to compare the optimised and the
        // sanitizer builds' decodes of the same stream by hand.
        uint64_t digest = 1469598103934665603ull;
        for (const CMPEG1Picture& picture : ours.pictures) {
          for (const auto& plane : picture.planes) {
            for (const uint8_t v : plane) digest = (digest ^ v) * 1099511628211ull;
          }
        }
        printf("%s: build %d digest %016llx\n", c.what, build, static_cast<unsigned long long>(digest));
      }
      byBuild.push_back(ours.pictures);
    }
    for (size_t b = 1; b < byBuild.size(); ++b) {
      ASSERT_EQ(byBuild[b].size(), byBuild[0].size());
      for (size_t n = 0; n < byBuild[0].size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(byBuild[b][n].planes[p], byBuild[0][n].planes[p]);
      }
    }
  }
}

}  // namespace
