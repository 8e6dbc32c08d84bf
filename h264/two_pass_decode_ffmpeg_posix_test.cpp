// The two-pass slice path against libavcodec on streams made at test time:
// the tables of CAVLC and CABAC streams the single-pass kernels are held to
// (one per coding feature; I, P and B pictures, weighted or not; every
// slice takes the parse and reconstruction kernels) and our own streams of
// I_PCM and flat intra macroblocks, CAVLC and CABAC, decoded on 2, 4 and 8 workers in each threading
// mode with split tasks (2 inline, 3 and 5 on the workers), must give
// frame by frame the MD5s of `ffmpeg -threads 1 -f framemd5` and of the
// single-pass decode on one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/md5_hash.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/pair_records_stand_in.h"
#include "h264/testing/stream_sweeps.h"
#include "h264/testing/test_rings_scope.h"
#include "h264/testing/x264_feature_streams.h"
#include "h264/testing/x264_streams.h"

namespace {

struct TableStream {
  const char* name;
  const char* params;  // x264 parameters
  const char* size;
  int32_t frames;
  const char* options;
};

// weightp=0: unweighted P pictures (the weighted ones are in the tables
// below).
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

// CABAC streams, B pictures of either direct mode, explicitly weighted P
// and B pictures, implicit weights, a pyramid, 1080p High and a fast pan
// (vector differences of hundreds of samples): every slice of them takes
// the parse and reconstruction kernels.
const TableStream kCabacTable[] = {
    {"cabac_i_p", "bframes=0:keyint=4", "176x144", 6, ""},
    {"cabac_transform_8x8_jvt", "bframes=0:8x8dct=1:cqm=jvt:keyint=3", "176x144", 5, ""},
    {"cabac_twenty_slices", "bframes=0:slices=20", "320x320", 3, ""},
    {"cabac_one_mb_slices", "bframes=0:slice-max-mbs=1", "256x64", 3, ""},
    {"cabac_constrained_intra", "bframes=0:constrained-intra=1:keyint=4", "176x144", 6, ""},
    {"cabac_cropped", "bframes=0", "98x62", 4, ""},
    {"cabac_weightp_2", "bframes=0:weightp=2", "176x144", 8, ""},
    {"cabac_b_spatial", "bframes=3:b-adapt=0:direct=spatial", "176x144", 9, ""},
    {"cabac_b_temporal", "bframes=3:b-adapt=0:direct=temporal", "176x144", 9, ""},
    {"cabac_b_temporal_8x8_slices", "bframes=3:b-adapt=0:direct=temporal:8x8dct=1:slices=3", "176x144", 9, ""},
    {"cabac_weightb", "bframes=3:b-adapt=0:weightb=1", "176x144", 9, ""},
    {"cabac_weightp_2_b", "bframes=3:b-adapt=0:weightp=2", "176x144", 9, ""},
    {"cabac_b_pyramid", "bframes=3:b-adapt=0:b-pyramid=normal:ref=3", "176x144", 13, ""},
    {"cabac_1080p_high", "bframes=3:b-adapt=0:keyint=8", "1920x1080", 5, "-profile:v high"},
};
// Fade-ins, so that the weighted streams carry weights.
const char* TwoPassTableFilters(const std::string& name) {
  return name.find("weight") != std::string::npos ? ",fade=in:0:9" : "";
}

// A textured strip seen through a window that moves 200 samples a frame.
constexpr const char* kTwoPassPanFilters =
    ",geq=\"lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)'\","
    "crop=1024:64:x=n*200:y=0";

// CAVLC streams with B pictures and weighted P pictures.
const TableStream kCavlcBTable[] = {
    {"b_spatial", "cabac=0:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 10, ""},
    {"b_temporal", "cabac=0:bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 10, ""},
    {"b_weightb_implicit", "cabac=0:bframes=3:b-adapt=0:direct=temporal:weightb=1", "176x144", 9, ""},
    {"b_weightp_2", "cabac=0:bframes=3:b-adapt=0:weightb=1:weightp=2", "176x144", 9, ""},
    {"weightp_1", "cabac=0:bframes=0:weightp=1", "176x144", 8, ""},
    {"b_8x8_cqm", "cabac=0:bframes=3:b-adapt=0:8x8dct=1:cqm=jvt:direct=temporal", "176x144", 9, ""},
    {"b_slices_cropped", "cabac=0:bframes=2:b-adapt=0:slices=3:direct=spatial", "98x62", 7, ""},
};

// ipcm_stream.py arguments: I_PCM and flat Intra16x16 macroblocks, two
// slices a picture; the last adds P pictures with vectors far past the
// picture's edges.
const char* const kOwnStreams[] = {"3 5 4 41", "2 1 3 7", "2 9 2 12", "4 5 4 41 motion=2000"};

// Under the race detector: streams of many slices, whose tasks run on
// several workers at once, and pictures that wait on the rows of their
// references (four of them; B pictures with temporal direct motion, which
// also reads the co-located picture's vectors). Each is decoded in every
// split mode on 2, 4 and 8 workers.
std::vector<TableStream> SweepTable(const std::vector<TableStream>& all, std::initializer_list<std::string_view> few) {
  return SweepStreams(all, few, [](const TableStream& s) { return std::string_view(s.name); });
}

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
      EXPECT_EQ(run.stats.parseErrors, 0);
      if (!run.TookTwoPasses(mode)) continue;
      // Every slice took the parse and reconstruction kernels.
      EXPECT_GT(run.stats.frontRuns, 0);
      EXPECT_EQ(run.stats.singleRuns, 0);
    }
  }
}

TEST(TwoPassFfmpegTest, CavlcTableMatchesFfmpegAndTheSinglePassInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const TableStream& s :
       SweepTable({std::begin(kTable), std::end(kTable)}, {"twenty_slices", "one_mb_slices", "four_refs"})) {
    SCOPED_TRACE(s.name);
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, "", s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectEveryModeMatches(file, size_t(s.frames));
  }
}

TEST(TwoPassFfmpegTest, CabacTableMatchesFfmpegAndTheSinglePassInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const TableStream& s : SweepTable({std::begin(kCabacTable), std::end(kCabacTable)},
                                         {"cabac_twenty_slices", "cabac_b_temporal_8x8_slices"})) {
    SCOPED_TRACE(s.name);
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, TwoPassTableFilters(s.name), s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectEveryModeMatches(file, size_t(s.frames));
  }
  SCOPED_TRACE("cabac_fast_pan");
  const std::string pan =
      folder.Make("cabac_fast_pan",
                  "bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:level=5.1",
                  "2816x64", 9, kTwoPassPanFilters, "");
  ASSERT_FALSE(pan.empty()) << "ffmpeg could not make the stream";
  ExpectEveryModeMatches(pan, 9);
}

// Windows that move 200 samples a frame down (or up) a textured column:
// the vectors reach twelve macroblock rows below (above) the macroblock.
// The workers reconstruct a picture while its references are still being
// filtered, each macroblock waiting only for the reference rows that its
// vectors read: rows released too early give other samples (the unfiltered
// ones, or none yet) with several workers.
TEST(TwoPassFfmpegTest, FarVerticalVectorsMatchFfmpegInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  constexpr const char* kTexture =
      ",geq=\"lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)'\",";
  const TableStream pans[] = {
      {"cabac_pan_down", "bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:level=5.1",
       "64x2816", 9, ""},
      {"cavlc_pan_up", "cabac=0:bframes=0:ref=2:scenecut=0:me=tesa:merange=1024:mvrange=1024:level=5.1", "64x2816", 9,
       ""},
  };
  for (const TableStream& s : pans) {
    SCOPED_TRACE(s.name);
    const bool down = std::string_view(s.name).find("down") != std::string_view::npos;
    const std::string filters = std::string(kTexture) + (down ? "crop=64:1024:x=0:y=n*200" : "crop=64:1024:x=0:y=1600-n*200");
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, filters.c_str(), s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectEveryModeMatches(file, size_t(s.frames));
    // The mode that parses on the run thread and reconstructs on the workers.
    const std::vector<std::string> ffmpeg = FfmpegStreamMd5s(file);
    for (const int32_t threads : {2, 8}) {
      const H2DecodeRun run = DecodeWithSoftwareBlitter(ReadWholeFile(file), H2DecodeOptions::ForMode(threads, 4));
      EXPECT_EQ(Md5s(run), ffmpeg) << threads << " workers, mode 4";
    }
  }
}

TEST(TwoPassFfmpegTest, CavlcBAndWeightedStreamsMatchFfmpegInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const TableStream& s :
       SweepTable({std::begin(kCavlcBTable), std::end(kCavlcBTable)}, {"b_temporal", "b_slices_cropped"})) {
    SCOPED_TRACE(s.name);
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, TwoPassTableFilters(s.name), s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectEveryModeMatches(file, size_t(s.frames));
  }
}

// Our own CABAC I slices (cabac_ipcm_stream.py): I_PCM macroblocks after
// each of which the arithmetic decoder starts again behind the samples.
TEST(TwoPassFfmpegTest, CabacPcmMacroblocksMatchFfmpegInEverySplitMode) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : {"3 5 4 41", "2 1 3 7", "3 11 6 5"}) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("cabac_pcm.264");
    ASSERT_TRUE(RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR +
                                 "/h264/testdata/cabac_ipcm_stream.py " + file + " " + arguments)
                    .Succeeded());
    ExpectEveryModeMatches(file, size_t(arguments[0] - '0'));
  }
}

// A stream of frames in macroblock pairs: with the reconstruction kernels of
// pairs in every split mode once they exist, and in any case with the
// stand-in that places pair records through the frame kernels (split tasks
// one after the other).
void ExpectPairStreamMatches(const std::string& file, size_t frames) {
  if (D2IduroriChooseBackKernel(8) != nullptr && D2IduroriChooseBackKernel(13) != nullptr) {
    ExpectEveryModeMatches(file, frames);
  }
  const std::vector<std::string> ffmpeg = FfmpegStreamMd5s(file);
  ASSERT_EQ(ffmpeg.size(), frames) << "ffmpeg could not decode " << file;
  const std::vector<uint8_t> stream = ReadWholeFile(file);
  EXPECT_EQ(Md5s(DecodeWithSoftwareBlitter(stream, H2DecodeOptions{})), ffmpeg) << "single pass";
  const h264_testing::CPairStandInScope standIn;
  ASSERT_TRUE(standIn.Installed());
  for (const int32_t threads : {1, 4}) {
    const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, H2DecodeOptions::ForMode(threads, 2));
    EXPECT_EQ(Md5s(run), ffmpeg) << threads << " workers";
    EXPECT_TRUE(run.stats.frontRuns > 0 || !run.TookTwoPasses(2));
    EXPECT_EQ(run.stats.parseErrors, 0);
  }
}

// Our own CABAC I slices in macroblock pairs (cabac_ipcm_stream.py mbaff):
// I_PCM macroblocks at the top and at the bottom of frame and field pairs,
// after each of which the arithmetic decoder starts again behind the
// samples. With "b", B pictures after two I pictures mix them with skipped
// macroblocks (skipped top macroblocks whose bottom macroblock is I_PCM,
// pairs skipped whole with their field flag inferred), the first with
// temporal, the others with spatial direct prediction; these also with
// rings so small that the parse tasks stall between the two macroblocks of
// a pair, after a skipped top macroblock whose bottom macroblock's skip
// flag they have read.
TEST(TwoPassFfmpegTest, CabacPcmMacroblockPairsMatchFfmpeg) {
  if (!h264_testing::PairParseKernelsExist()) GTEST_SKIP() << "no parse kernels for frames in macroblock pairs";
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const std::string arguments : {"3 5 4 41 mbaff", "2 1 6 7 mbaff", "3 11 6 5 mbaff", "2 6 8 9 mbaff",
                                      "5 5 4 41 mbaff b", "4 1 6 7 mbaff b", "5 11 6 5 mbaff b", "4 6 8 9 mbaff b"}) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("cabac_pcm_pairs.264");
    ASSERT_TRUE(RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR +
                                 "/h264/testdata/cabac_ipcm_stream.py " + file + " " + arguments)
                    .Succeeded());
    const size_t frames = size_t(arguments[0] - '0');
    ExpectPairStreamMatches(file, frames);
    if (arguments.back() != 'b' || D2IduroriChooseBackKernel(14) == nullptr) continue;
    const std::vector<std::string> ffmpeg = FfmpegStreamMd5s(file);
    ASSERT_EQ(ffmpeg.size(), frames);
    const D2IduroriTestRings rings{57, 56, 34, 33};
    const CTestRingsScope scope(rings);
    for (const int32_t mode : {2, 3, 5}) {
      const H2DecodeRun run = DecodeWithSoftwareBlitter(ReadWholeFile(file), H2DecodeOptions::ForMode(4, mode));
      EXPECT_EQ(Md5s(run), ffmpeg) << "small rings, mode " << mode;
      EXPECT_EQ(run.stats.parseErrors, 0) << "mode " << mode;
      if (!run.TookTwoPasses(mode)) continue;
      EXPECT_GT(run.stats.ringStalls, 0) << "mode " << mode;
      EXPECT_EQ(run.stats.singleRuns, 0) << "mode " << mode;
    }
  }
}

// B frames in macroblock pairs over a P frame coded as two field pictures
// (field_pair_stream.py): direct prediction per field or frame macroblock
// from co-located fields; with "far", co-located horizontal vectors past
// 2048 quarter samples, which temporal direct scales exactly.
TEST(TwoPassFfmpegTest, PairsOverAFieldPairMatchFfmpegInEverySplitMode) {
  for (int32_t record = 8; record <= 11; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr || D2IduroriChooseBackKernel(record) == nullptr) {
      GTEST_SKIP() << "no parse and reconstruction kernels for record " << record;
    }
  }
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : {"spatial bff 11 5 87 deblock", "temporal tff 11 5 86", "temporal tff 11 5 86 - far",
                                "temporal bff 11 5 87 deblock far"}) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("field_pair.264");
    ASSERT_TRUE(RunCommandOutput(std::string("python3 ") + TARNIX_SOURCE_DIR +
                                 "/h264/testdata/field_pair_stream.py " + file + " " + arguments)
                    .Succeeded());
    ExpectEveryModeMatches(file, 3);
  }
}

// x264 --interlaced over woven fields: intra pictures at low QP of noisy
// moving content (frame and field pairs side by side in every intra mode,
// bottom frame macroblocks beside field pairs predicting from the sample
// above and to the left among them), CAVLC and CABAC; P and B pictures
// with the loop filter, weights and slices.
struct PairStream {
  const char* name;
  const char* params;
  const char* size;
  int32_t frames;
  const char* filters;
  const char* options;
};
constexpr const char* kNoisyWeave = ",noise=alls=40:allf=t,tinterlace=mode=interleave_top";
const PairStream kPairStreams[] = {
    {"pairs_intra_qp20", "cabac=0:interlaced=1:keyint=1:no-deblock=1:qp=20", "320x240", 4, kNoisyWeave,
     "-profile:v high"},
    {"pairs_intra_8x8_qp8", "cabac=0:interlaced=1:keyint=1:no-deblock=1:qp=8:8x8dct=1", "320x240", 4, kNoisyWeave,
     "-profile:v high"},
    {"cabac_pairs_intra_qp20", "interlaced=1:keyint=1:no-deblock=1:qp=20:8x8dct=1", "320x240", 4, kNoisyWeave,
     "-profile:v high"},
    {"pairs_p_deblocked", "cabac=0:interlaced=1:bframes=0:ref=2", "176x144", 6, ",tinterlace=mode=interleave_top",
     "-profile:v main"},
    {"pairs_b_deblocked_slices", "cabac=0:interlaced=1:bframes=3:b-adapt=0:slices=4:weightb=1", "176x144", 9,
     ",fade=in:0:9,tinterlace=mode=interleave_bottom", "-profile:v main"},
    {"cabac_pairs_p_deblocked", "interlaced=1:bframes=0:ref=3:weightp=2:slices=3", "176x144", 6,
     ",fade=in:0:6,tinterlace=mode=interleave_top", "-profile:v main"},
};

TEST(TwoPassFfmpegTest, PairStreamsMatchFfmpeg) {
  if (!h264_testing::PairParseKernelsExist()) GTEST_SKIP() << "no parse kernels for frames in macroblock pairs";
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const PairStream& s : kPairStreams) {
    SCOPED_TRACE(s.name);
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, s.filters, s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectPairStreamMatches(file, size_t(s.frames));
  }
}

// CABAC B pictures in macroblock pairs, the single pass's tables of either
// direct mode: skipped pairs whose bottom macroblock carries the field
// flag, direct prediction per field or frame macroblock over co-located
// pairs of either kind, weights, pyramids, the 8x8 transform, the largest
// matrix weights at QP 51, eight slices, both field orders, constrained
// intra prediction, 1080i and the fast pan whose co-located vectors pass
// 2048 quarter samples.
TEST(TwoPassFfmpegTest, CabacBPairStreamsMatchFfmpegAndTheSinglePassInEverySplitMode) {
  for (int32_t record = 12; record <= 15; ++record) {
    if (D2IduroriChooseFrontKernel(record) == nullptr || D2IduroriChooseBackKernel(record) == nullptr) {
      GTEST_SKIP() << "no parse and reconstruction kernels for record " << record;
    }
  }
  std::vector<h264_testing::FeatureStream> all(std::begin(h264_testing::kCabacMbaffBSpatialStreams),
                                               std::end(h264_testing::kCabacMbaffBSpatialStreams));
  all.insert(all.end(), std::begin(h264_testing::kCabacMbaffBTemporalStreams),
             std::end(h264_testing::kCabacMbaffBTemporalStreams));
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const h264_testing::FeatureStream& s :
       SweepStreams(all, {"cabac_mbaff_b_spatial_slices", "cabac_mbaff_b_temporal_8x8_slices"},
                    [](const h264_testing::FeatureStream& f) { return std::string_view(f.name); })) {
    SCOPED_TRACE(s.name);
    const std::string file = h264_testing::MakeFeatureStream(folder, s);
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
