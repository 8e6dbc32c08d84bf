// MPEG-2 streams made by ffmpeg's encoder, intra-only and with P and B
// pictures, one per coding feature, decoded by our headers and slice
// kernels and by ffmpeg's decoder
// (-threads 1). Our transform is a fixed-point one of its own, so the
// pictures agree within a stated tolerance rather than bit for bit: the
// largest sample difference and the PSNR of every plane of every picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_intra_stream.h"

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MDIntraFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    char dir[] = "/tmp/md_intra_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }
  std::string mDir;
};

TEST_F(MDIntraFfmpegTest, IntraStreamsAgreeWithFfmpegWithinTolerance) {
  struct Case {
    const char* what;
    const char* size;
    const char* pixelFormat;
    const char* options;
  };
  const Case cases[] = {
      {"plain", "176x144", "yuv420p", "-qscale:v 3"},
      {"intra VLC table", "176x144", "yuv420p", "-qscale:v 2 -intra_vlc 1"},
      {"alternate scan", "176x144", "yuv420p", "-qscale:v 3 -alternate_scan 1"},
      {"non-linear quantiser", "176x144", "yuv420p", "-qscale:v 5 -qmax 28 -non_linear_quant 1"},
      {"field DCT", "176x144", "yuv420p", "-qscale:v 3 -flags +ildct"},
      {"4:2:2", "176x144", "yuv422p", "-qscale:v 3"},
      {"DC precision 10", "176x144", "yuv420p", "-qscale:v 2 -dc 10"},
      {"custom intra matrix", "176x144", "yuv420p",
       "-qscale:v 3 -intra_matrix "
       "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,"
       "40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71"},
      {"fine quantiser, 1080 lines in 68 rows", "1920x1080", "yuv420p", "-qscale:v 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m2v";
    const std::string raw = mDir + "/out.yuv";
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + c.size +
                               ":rate=25 -frames:v 3 -pix_fmt " + c.pixelFormat +
                               " -c:v mpeg2video -g 1 -bf 0 " + c.options + " -f mpeg2video " + stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::string decode = "ffmpeg -nostdin -v error -y -threads 1 -i " + stream + " -f rawvideo -pix_fmt " +
                               c.pixelFormat + " " + raw;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    const std::vector<uint8_t> theirs = ReadBytes(raw);

    std::vector<std::vector<CDecodedPicture>> byBuild;
    for (const int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      CIntraDecoder ours;
      ASSERT_TRUE(ours.Decode(bytes, build)) << ours.failure;
      ASSERT_EQ(ours.pictures.size(), 3u);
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
          EXPECT_LE(worst, 2) << "picture " << n << " plane " << p;
          EXPECT_GE(psnr, 50.0) << "picture " << n << " plane " << p;
        }
      }
      EXPECT_EQ(offset, theirs.size());
      byBuild.push_back(ours.pictures);
    }
    // Both builds give the same pictures.
    for (size_t b = 1; b < byBuild.size(); ++b) {
      for (size_t n = 0; n < byBuild[0].size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(byBuild[b][n].planes[p], byBuild[0][n].planes[p]);
      }
    }
  }
}

TEST_F(MDIntraFfmpegTest, CutAndFlippedStreamsDecodeWithoutFault) {
  // Every slice that stops early stops inside its picture, whatever was
  // cut or flipped; the sanitizers watch every read and write.
  const std::string stream = mDir + "/in.m2v";
  const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 2 "
                             "-pix_fmt yuv422p -c:v mpeg2video -g 1 -bf 0 -qscale:v 2 -intra_vlc 1 -f mpeg2video " +
                             stream;
  ASSERT_EQ(std::system(encode.c_str()), 0);
  const std::vector<uint8_t> bytes = ReadBytes(stream);
  ASSERT_GT(bytes.size(), 200u);
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int32_t stopped = 0;
  for (int32_t round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = bytes;
    if (round % 3 == 0) {
      damaged.resize(60 + next() % (bytes.size() - 60));
    } else {
      for (int32_t flips = 1 + int32_t(next() % 8); flips > 0; --flips) {
        // Past the headers, into the slice data.
        const size_t at = 60 + next() % (damaged.size() - 60);
        damaged[at] = uint8_t(damaged[at] ^ (1u << (next() % 8)));
      }
    }
    for (const int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      CIntraDecoder ours;
      ours.tolerateSliceErrors = true;
      ours.Decode(damaged, build);
      stopped += ours.pictures.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(stopped, 0);
}


// Streams with P and B pictures: every picture of a GOP in display order,
// within the tolerance of the intra streams widened for the error that
// prediction carries from picture to picture, and no worse at the GOP's
// end than the stated bound (no drift).
TEST_F(MDIntraFfmpegTest, PredictedStreamsAgreeWithFfmpegWithoutDrift) {
  struct Case {
    const char* what;
    const char* size;
    const char* pixelFormat;
    const char* options;
    const char* filter = "";  // after the source, each picture's content
  };
  const Case cases[] = {
      {"P pictures", "176x144", "yuv420p", "-qscale:v 3 -g 12 -bf 0"},
      {"P and B pictures", "176x144", "yuv420p", "-qscale:v 3 -g 12 -bf 2"},
      {"field prediction and field DCT", "176x144", "yuv420p", "-qscale:v 3 -g 12 -bf 2 -flags +ildct+ilme"},
      {"4:2:2 with B pictures", "176x144", "yuv422p", "-qscale:v 3 -g 12 -bf 2"},
      {"alternate scan, non-linear quantiser", "176x144", "yuv420p",
       "-qscale:v 6 -g 12 -bf 2 -alternate_scan 1 -non_linear_quant 1 -qmax 28"},
      // Content scrolling up: the bottom row's vectors reach into the coded
      // row below the 144 lines (with the alternate scan ffmpeg's encoder
      // marks the sequence not progressive: 160 lines coded). One encoder
      // thread, as its vectors change with its thread count.
      {"vectors into the coded row below the picture", "176x144", "yuv420p",
       "-qscale:v 6 -g 12 -bf 2 -alternate_scan 1 -non_linear_quant 1 -qmax 28 -threads 1", ",scroll=vertical=0.03"},
      {"custom inter matrix, coarse quantiser", "176x144", "yuv420p",
       "-qscale:v 12 -g 12 -bf 1 -inter_matrix "
       "16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,"
       "48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79"},
      {"fast motion, 720x576", "720x576", "yuv420p", "-qscale:v 4 -g 12 -bf 2 -me_range 64"},
  };
  constexpr int32_t kPictures = 13;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = mDir + "/in.m2v";
    const std::string raw = mDir + "/out.yuv";
    // testsrc2 moves its pattern every picture; at 720x576 the moving
    // parts travel far enough for vectors beyond the smallest range.
    const std::string encode = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + c.size +
                               ":rate=25" + c.filter + " -frames:v " + std::to_string(kPictures) +
                               " -pix_fmt " + c.pixelFormat + " -c:v mpeg2video " + c.options + " -f mpeg2video " +
                               stream;
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::string decode = "ffmpeg -nostdin -v error -y -threads 1 -i " + stream + " -f rawvideo -pix_fmt " +
                               c.pixelFormat + " " + raw;
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const std::vector<uint8_t> bytes = ReadBytes(stream);
    const std::vector<uint8_t> theirs = ReadBytes(raw);

    std::vector<std::vector<CDecodedPicture>> byBuild;
    for (const int32_t build : {kBuildAvx2, kBuildSse}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      CIntraDecoder ours;
      ASSERT_TRUE(ours.Decode(bytes, build)) << ours.failure;
      ASSERT_EQ(ours.pictures.size(), size_t(kPictures));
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
          EXPECT_LE(worst, 4) << "picture " << n << " plane " << p;
          EXPECT_GE(psnr, 50.0) << "picture " << n << " plane " << p;
        }
      }
      EXPECT_EQ(offset, theirs.size());
      byBuild.push_back(ours.pictures);
    }
    for (size_t b = 1; b < byBuild.size(); ++b) {
      for (size_t n = 0; n < byBuild[0].size(); ++n) {
        for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(byBuild[b][n].planes[p], byBuild[0][n].planes[p]);
      }
    }
  }
}

}  // namespace
