// The two-pass slice path against libavcodec on streams made at test time:
// the table of CAVLC I and P streams the single-pass kernels are held to
// (one per coding feature, unweighted P pictures, so that every slice takes
// the parse and reconstruction kernels) and our own streams of I_PCM and
// flat intra macroblocks, decoded on 2, 4 and 8 workers in each threading
// mode with split tasks (2 inline, 3 and 5 on the workers), must give
// frame by frame the MD5s of `ffmpeg -threads 1 -f framemd5` and of the
// single-pass decode on one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/text/md5_hash.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/x264_streams.h"

namespace {

struct TableStream {
  const char* name;
  const char* params;  // x264 parameters
  const char* size;
  int32_t frames;
  const char* options;
};

// weightp=0: x264 otherwise weighs some P pictures (or gives them a
// weighted duplicate reference), and those stay single-pass.
const TableStream kTable[] = {
    {"baseline_720p", "bframes=0:keyint=3", "1280x720", 3, "-profile:v baseline"},
    {"transform_8x8_jvt", "cabac=0:bframes=0:8x8dct=1:cqm=jvt:keyint=3:weightp=0", "176x144", 5, ""},
    {"four_refs", "cabac=0:bframes=0:ref=4:keyint=12:weightp=0", "176x144", 8, ""},
    {"twenty_slices", "cabac=0:bframes=0:slices=20:weightp=0", "320x320", 3, ""},
    {"one_mb_slices", "cabac=0:bframes=0:slice-max-mbs=1:weightp=0", "256x64", 3, ""},
    {"constrained_intra", "cabac=0:bframes=0:constrained-intra=1:keyint=4:weightp=0", "176x144", 6, ""},
    {"cropped", "cabac=0:bframes=0:weightp=0", "98x62", 4, ""},
    {"no_deblock", "cabac=0:bframes=0:no-deblock=1:weightp=0", "176x144", 4, ""},
    {"deblock_offsets", "cabac=0:bframes=0:deblock=3,-2:weightp=0", "176x144", 4, ""},
    {"qp_low", "cabac=0:bframes=0:qp=4:weightp=0", "176x144", 3, ""},
};

// ipcm_stream.py arguments: I_PCM and flat Intra16x16 macroblocks, two
// slices a picture; the last adds P pictures with vectors far past the
// picture's edges.
const char* const kOwnStreams[] = {"3 5 4 41", "2 1 3 7", "2 9 2 12", "4 5 4 41 motion=2000"};

std::vector<std::string> Md5s(const H2DecodeRun& run) {
  std::vector<std::string> md5s;
  for (const H2DecodedFrame& frame : run.frames) {
    CMD5Hash hash;
    hash.UpdateBytes(frame.samples.data(), frame.samples.size());
    uint8_t digest[16];
    hash.Final(digest);
    char text[33];
    for (int32_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    md5s.push_back(text);
  }
  return md5s;
}

void ExpectEveryModeMatches(const std::string& file, size_t frames) {
  const std::vector<std::string> ffmpeg = FfmpegStreamMd5s(file);
  ASSERT_EQ(ffmpeg.size(), frames) << "ffmpeg could not decode " << file;
  const std::vector<uint8_t> stream = ReadWholeFile(file);
  const H2DecodeRun single = DecodeWithSoftwareBlitter(stream, H2DecodeOptions{});
  EXPECT_EQ(Md5s(single), ffmpeg) << "single pass";
  EXPECT_EQ(single.stats.frontRuns, 0);
  for (const int32_t threads : {2, 4, 8}) {
    for (const int32_t mode : {2, 3, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " workers, mode " + std::to_string(mode));
      const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, H2DecodeOptions::ForMode(threads, mode));
      EXPECT_EQ(Md5s(run), ffmpeg);
      // Every slice took the parse and reconstruction kernels.
      EXPECT_GT(run.stats.frontRuns, 0);
      EXPECT_EQ(run.stats.singleRuns, 0);
      EXPECT_EQ(run.stats.parseErrors, 0);
    }
  }
}

TEST(TwoPassFfmpegTest, CavlcTableMatchesFfmpegAndTheSinglePassInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const TableStream& s : kTable) {
    SCOPED_TRACE(s.name);
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, "", s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectEveryModeMatches(file, size_t(s.frames));
  }
}

TEST(TwoPassFfmpegTest, PcmAndFlatIntraMacroblocksMatchFfmpegInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : kOwnStreams) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("pcm.264");
    ASSERT_TRUE(RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR + "/h264/testdata/ipcm_stream.py " +
                                 file + " " + arguments)
                    .Succeeded());
    ExpectEveryModeMatches(file, size_t(arguments[0] - '0'));
  }
}

}  // namespace
