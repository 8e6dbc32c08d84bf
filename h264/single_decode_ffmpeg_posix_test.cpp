// The whole decoder on one thread (processor, software blitter with its
// single-pass kernels, loop filter, frame store, emitter) against
// libavcodec: CAVLC I and P streams that libx264 makes at test time, one per
// coding feature, must give frames whose MD5s equal `ffmpeg -threads 1
// -f framemd5` of the same stream, our frames cropped as the SPS says.
// Streams the decoder cannot decode are refused with a reason at error
// level and give no pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/x264_feature_streams.h"
#include "h264/testing/x264_streams.h"

namespace {

using h264_testing::FeatureStream;
using h264_testing::kCabacMbaffBSpatialStreams;
using h264_testing::kCabacMbaffBTemporalStreams;
using h264_testing::kNoisyWeaveTop;
using h264_testing::kWeaveBottom;
using h264_testing::kWeaveTop;
using h264_testing::MakeFeatureStream;

// Whether the single-pass kernels of CAVLC I and P slices (records 0 and 1)
// exist in some build.
bool HasCavlcKernels() {
  return D2IduroriChooseSingleKernel(0) != nullptr && D2IduroriChooseSingleKernel(1) != nullptr;
}

// Where the first sample of two tight yuv420p frames differs, for the
// failure message.
std::string FirstDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, int32_t width,
                            int32_t height) {
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const int32_t sizes[3] = {width * height, cw * ch, cw * ch};
  const int32_t widths[3] = {width, cw, cw};
  size_t offset = 0;
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t i = 0; i < sizes[p]; ++i) {
      if (offset + size_t(i) >= ours.size() || offset + size_t(i) >= theirs.size()) return "size differs";
      if (ours[offset + i] != theirs[offset + i]) {
        const int32_t x = i % widths[p], y = i / widths[p];
        const int32_t mbShift = p == 0 ? 4 : 3;
        return "plane " + std::to_string(p) + " sample (" + std::to_string(x) + ", " + std::to_string(y) +
               ") in macroblock (" + std::to_string(x >> mbShift) + ", " + std::to_string(y >> mbShift) +
               "): ours " + std::to_string(ours[offset + i]) + ", ffmpeg " + std::to_string(theirs[offset + i]);
      }
    }
    offset += size_t(sizes[p]);
  }
  return "no sample differs";
}

// Decodes file with our decoder on threadLimit workers and holds every
// frame's MD5 against ffmpeg's; a mismatch names the first differing sample.
void ExpectFramesEqualFfmpeg(const CX264StreamFolder& folder, const std::string& file, size_t frameCount,
                             int32_t threadLimit = 1) {
  const std::vector<std::string> expected = FfmpegStreamMd5s(file);
  ASSERT_EQ(expected.size(), frameCount) << "ffmpeg could not decode " << file;
  const H2DecodeRun run = DecodeWithSoftwareBlitter(ReadWholeFile(file), threadLimit);
  ASSERT_EQ(run.frames.size(), expected.size());
  const std::vector<std::string> ours = DecodedFrameMd5s(run.frames, folder.File("ours.yuv"));
  ASSERT_EQ(ours.size(), expected.size());
  std::vector<uint8_t> reference;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (ours[i] == expected[i]) continue;
    if (reference.empty()) {
      reference = FfmpegRawFrames(file, folder.File("theirs.yuv"));
      // A stream ffmpeg found faulty is no reference: say so.
      const CCommandOutput errors = RunCommandOutput("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " +
                                                     file + " -f null - 2>&1");
      if (!errors.text.empty()) ADD_FAILURE() << "ffmpeg reports errors in " << file << ":\n" << errors.text;
    }
    const H2DecodedFrame& frame = run.frames[i];
    const size_t bytes = frame.samples.size();
    const std::vector<uint8_t> theirs(reference.begin() + std::min(reference.size(), i * bytes),
                                      reference.begin() + std::min(reference.size(), (i + 1) * bytes));
    ADD_FAILURE() << "frame " << i << " MD5 " << ours[i] << ", ffmpeg " << expected[i] << ": "
                  << FirstDifference(frame.samples, theirs, frame.width, frame.height);
  }
}

// CAVLC I and P pictures only (no B frames, no CABAC): one stream per coding
// feature the single-pass kernels must get right.
const FeatureStream kFeatureStreams[] = {
    {"baseline_720p", "bframes=0:keyint=3", "1280x720", 3, "", "-profile:v baseline"},
    {"transform_8x8_jvt", "cabac=0:bframes=0:8x8dct=1:cqm=jvt:keyint=3", "176x144", 5, "", ""},
    {"weights_255_qp51", "cabac=0:bframes=0:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144", 3, "", ""},
    {"weightp_1", "cabac=0:bframes=0:weightp=1", "176x144", 8, ",fade=in:0:8", ""},
    {"weightp_2", "cabac=0:bframes=0:weightp=2", "176x144", 8, ",fade=in:0:8", ""},
    {"four_refs", "cabac=0:bframes=0:ref=4:keyint=12", "176x144", 8, "", ""},
    {"twenty_slices", "cabac=0:bframes=0:slices=20", "320x320", 3, "", ""},
    // 16 macroblocks a row, one slice each: the slice above is 16 back.
    {"one_mb_slices", "cabac=0:bframes=0:slice-max-mbs=1", "256x64", 3, "", ""},
    {"constrained_intra", "cabac=0:bframes=0:constrained-intra=1:keyint=4", "176x144", 6, "", ""},
    {"cropped", "cabac=0:bframes=0", "98x62", 4, "", ""},
    {"no_deblock", "cabac=0:bframes=0:no-deblock=1", "176x144", 4, "", ""},
    {"deblock_offsets", "cabac=0:bframes=0:deblock=3,-2", "176x144", 4, "", ""},
};

// A textured strip 2816 samples wide seen through a window that moves 200
// samples a frame: fast pans with vectors (and vector differences) of
// hundreds of samples.
constexpr const char* kPanFilters =
    ",geq=\"lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)'\","
    "crop=1024:64:x=n*200:y=0";

// CABAC streams (x264's default entropy coding): one per coding feature of
// the CAVLC table, B pictures with either direct mode, weighted and
// pyramid B pictures, and a 1080p High profile stream.
const FeatureStream kCabacStreams[] = {
    {"cabac_i_p", "bframes=0:keyint=4", "176x144", 6, "", ""},
    {"cabac_transform_8x8_jvt", "bframes=0:8x8dct=1:cqm=jvt:keyint=3", "176x144", 5, "", ""},
    {"cabac_weights_255_qp51", "bframes=0:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144", 3, "", ""},
    {"cabac_weightp_2", "bframes=0:weightp=2", "176x144", 8, ",fade=in:0:8", ""},
    {"cabac_four_refs", "bframes=0:ref=4:keyint=12", "176x144", 8, "", ""},
    // P_8x8 blocks split into 8x4, 4x8 and 4x4: mvd of one 4x4 row or column.
    {"cabac_p_sub8x8", "bframes=0:partitions=all:keyint=8", "176x144", 8, "", ""},
    {"cabac_twenty_slices", "bframes=0:slices=20", "320x320", 3, "", ""},
    {"cabac_one_mb_slices", "bframes=0:slice-max-mbs=1", "256x64", 3, "", ""},
    {"cabac_constrained_intra", "bframes=0:constrained-intra=1:keyint=4", "176x144", 6, "", ""},
    {"cabac_cropped", "bframes=0", "98x62", 4, "", ""},
    {"cabac_b_spatial", "bframes=3:b-adapt=0:direct=spatial", "176x144", 9, "", ""},
    {"cabac_b_temporal", "bframes=3:b-adapt=0:direct=temporal", "176x144", 9, "", ""},
    {"cabac_b_temporal_8x8_slices", "bframes=3:b-adapt=0:direct=temporal:8x8dct=1:slices=3", "176x144", 9, "",
     ""},
    {"cabac_weightb", "bframes=3:b-adapt=0:weightb=1", "176x144", 9, ",fade=in:0:9", ""},
    {"cabac_weightp_2_b", "bframes=3:b-adapt=0:weightp=2", "176x144", 9, ",fade=in:0:9", ""},
    {"cabac_b_pyramid", "bframes=3:b-adapt=0:b-pyramid=normal:ref=3", "176x144", 13, "", ""},
    {"cabac_1080p_high", "bframes=3:b-adapt=0:keyint=8", "1920x1080", 5, "", "-profile:v high"},
    // Vector differences of hundreds of samples: long Exp-Golomb suffixes.
    {"cabac_fast_pan", "bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:level=5.1",
     "2816x64", 9, kPanFilters, ""},
};

// Makes each stream of a table and holds our frames against ffmpeg's.
template <size_t kCount>
void ExpectStreamsEqualFfmpeg(const FeatureStream (&streams)[kCount]) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const FeatureStream& s : streams) {
    SCOPED_TRACE(s.name);
    const std::string file = MakeFeatureStream(folder, s);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    ExpectFramesEqualFfmpeg(folder, file, size_t(s.frames));
  }
}

TEST(H2SingleDecodeTest, CavlcFeatureStreamsMatchFfmpegFrameByFrame) {
  if (!HasCavlcKernels()) GTEST_SKIP() << "no single-pass kernel for CAVLC I and P slices in any build";
  ExpectStreamsEqualFfmpeg(kFeatureStreams);
}

bool HasCabacKernels() {
  for (int32_t record = 4; record < 8; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) return false;
  }
  return true;
}

TEST(H2SingleDecodeTest, CabacFeatureStreamsMatchFfmpegFrameByFrame) {
  if (!HasCabacKernels()) GTEST_SKIP() << "no single-pass kernel for CABAC slices in any build";
  ExpectStreamsEqualFfmpeg(kCabacStreams);
}

// CAVLC streams with B pictures: spatial and temporal direct prediction,
// implicit and explicit bi-predictive weights, a pyramid of referenced B
// pictures (with memory management), the 8x8 transform in B macroblocks, and
// a fast pan whose co-located vectors pass 2048 quarter samples (800 pixels
// between the P pictures four frames apart) in temporal direct prediction.
const FeatureStream kBStreams[] = {
    {"b_spatial", "cabac=0:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 10, "", ""},
    {"b_temporal", "cabac=0:bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 10, "", ""},
    {"b_weightb_implicit", "cabac=0:bframes=3:b-adapt=0:direct=temporal:weightb=1", "176x144", 9, ",fade=in:0:9", ""},
    {"b_weightp_2", "cabac=0:bframes=3:b-adapt=0:weightb=1:weightp=2", "176x144", 9, ",fade=in:0:9", ""},
    {"b_pyramid", "cabac=0:bframes=3:b-adapt=0:b-pyramid=normal:ref=3:direct=spatial", "176x144", 13, "", ""},
    {"b_pyramid_temporal", "cabac=0:bframes=3:b-adapt=0:b-pyramid=normal:ref=3:direct=temporal", "176x144", 13,
     "", ""},
    {"b_8x8_cqm", "cabac=0:bframes=3:b-adapt=0:8x8dct=1:cqm=jvt:direct=temporal", "176x144", 9, "", ""},
    {"b_slices_cropped", "cabac=0:bframes=2:b-adapt=0:slices=3:direct=spatial", "98x62", 7, "", ""},
    // A textured strip panning 200 pixels a frame (testsrc2 itself is mostly
    // flat there). scenecut=0 keeps the B pictures; x264 bounds horizontal
    // vectors by the level's vertical range unless mvrange lifts it, and
    // level=5.1 keeps the level_idc our parameter sets accept.
    {"b_fast_pan",
     "cabac=0:bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:level=5.1:qp=20",
     "2816x64", 9, kPanFilters, ""},
};

TEST(H2SingleDecodeTest, CavlcBStreamsMatchFfmpegFrameByFrame) {
  if (!HasCavlcKernels() || D2IduroriChooseSingleKernel(2) == nullptr || D2IduroriChooseSingleKernel(3) == nullptr) {
    GTEST_SKIP() << "no single-pass kernel for CAVLC B slices in any build";
  }
  ExpectStreamsEqualFfmpeg(kBStreams);
}

// CAVLC frames coded in macroblock pairs (x264 --interlaced), I pictures
// only. The sources are woven from two moments of testsrc2 (tinterlace), so
// that its moving parts comb and x264 codes them as field pairs beside frame
// pairs; Main profile, as x264 marks intra-only High streams with
// constraint_set3_flag, which the parameter-set parser refuses. These
// tables are made without the loop filter, so that they show the decoding
// of the pairs alone; the filtered ones follow them.
const FeatureStream kMbaffIntraStreams[] = {
    {"mbaff_i_tff", "cabac=0:interlaced=1:keyint=1:no-deblock=1", "176x144", 4, kWeaveTop, "-profile:v main"},
    {"mbaff_i_bff", "cabac=0:interlaced=1:bff=1:keyint=1:no-deblock=1", "176x144", 4, kWeaveBottom,
     "-profile:v main"},
    // 55 pairs in 8 slices: slices start in the middle of pair rows.
    {"mbaff_i_slices", "cabac=0:interlaced=1:keyint=1:no-deblock=1:slices=8", "176x144", 3, kWeaveTop,
     "-profile:v main"},
    // One pair wide: every pair starts a pair row and sees no left pair.
    {"mbaff_i_one_pair_wide", "cabac=0:interlaced=1:keyint=1:no-deblock=1", "16x96", 3, kWeaveTop,
     "-profile:v main"},
    {"mbaff_i_constrained_intra", "cabac=0:interlaced=1:keyint=1:no-deblock=1:constrained-intra=1", "176x144", 3,
     kWeaveTop, "-profile:v main"},
    {"mbaff_i_1080i", "cabac=0:interlaced=1:keyint=1:no-deblock=1", "1920x1080", 2, kWeaveTop, "-profile:v main"},
    // Low QP on noisy moving content: frame and field pairs side by side in
    // every intra mode, so bottom frame macroblocks beside field pairs
    // predict from their above-left sample (the left pair's bottom field
    // line just above them; the top field's line two above gives other
    // pictures).
    {"mbaff_i_low_qp_8x8dct", "cabac=0:interlaced=1:keyint=1:no-deblock=1:qp=4:8x8dct=1", "176x144", 6,
     kNoisyWeaveTop, "-profile:v high"},
    {"mbaff_i_low_qp_4x4", "cabac=0:interlaced=1:keyint=1:no-deblock=1:qp=4:8x8dct=0", "176x144", 6, kNoisyWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CavlcMbaffIntraStreamsMatchFfmpegFrameByFrame) {
  if (D2IduroriChooseSingleKernel(8) == nullptr) GTEST_SKIP() << "no single-pass kernel for CAVLC MBAFF I slices";
  ExpectStreamsEqualFfmpeg(kMbaffIntraStreams);
}

// CAVLC P pictures in macroblock pairs: field references of both parities
// (four reference frames), explicit weights per field, the 8x8 transform,
// slices starting mid pair row, constrained intra prediction beside inter
// pairs, skipped pairs whose field flag is inferred, and 1080i.
const FeatureStream kMbaffPStreams[] = {
    {"mbaff_p_refs_weightp", "cabac=0:interlaced=1:bframes=0:no-deblock=1:ref=4:weightp=2", "176x144", 8,
     ",fade=in:0:16,tinterlace=mode=interleave_top", "-profile:v main"},
    {"mbaff_p_bff", "cabac=0:interlaced=1:bff=1:bframes=0:no-deblock=1:ref=2", "176x144", 6, kWeaveBottom,
     "-profile:v main"},
    {"mbaff_p_8x8dct", "cabac=0:interlaced=1:bframes=0:no-deblock=1:8x8dct=1:ref=2", "176x144", 6, kWeaveTop,
     "-profile:v high"},
    {"mbaff_p_slices", "cabac=0:interlaced=1:bframes=0:no-deblock=1:slices=8:ref=2", "176x144", 6, kWeaveTop,
     "-profile:v main"},
    {"mbaff_p_constrained_intra", "cabac=0:interlaced=1:bframes=0:no-deblock=1:constrained-intra=1:ref=2",
     "176x144", 6, kWeaveTop, "-profile:v main"},
    {"mbaff_p_one_pair_wide", "cabac=0:interlaced=1:bframes=0:no-deblock=1:ref=2", "16x96", 6, kWeaveTop,
     "-profile:v main"},
    {"mbaff_p_1080i", "cabac=0:interlaced=1:bframes=0:no-deblock=1:ref=2", "1920x1080", 3, kWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CavlcMbaffPStreamsMatchFfmpegFrameByFrame) {
  if (D2IduroriChooseSingleKernel(8) == nullptr || D2IduroriChooseSingleKernel(9) == nullptr) {
    GTEST_SKIP() << "no single-pass kernel for CAVLC MBAFF I and P slices";
  }
  ExpectStreamsEqualFfmpeg(kMbaffPStreams);
}

// CAVLC B pictures in macroblock pairs with spatial direct prediction: B_Skip
// pairs with inferred field flags, co-located pairs of both kinds, implicit
// and explicit weights per field, a pyramid of referenced B pictures, the
// 8x8 transform, slices, 1080i, and constrained intra prediction with intra
// field pairs beside frame pairs of one intra and one inter macroblock (each
// half of their left column serves on its own) and intra frame pairs beside
// such field pairs.
const FeatureStream kMbaffBSpatialStreams[] = {
    {"mbaff_b_spatial", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    {"mbaff_b_spatial_bff", "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:ref=2",
     "176x144", 9, kWeaveBottom, "-profile:v main"},
    {"mbaff_b_spatial_weights",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:weightb=1:weightp=2", "176x144", 9,
     ",fade=in:0:18,tinterlace=mode=interleave_top", "-profile:v main"},
    {"mbaff_b_spatial_pyramid",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:b-pyramid=normal:ref=3", "176x144", 13,
     kWeaveTop, "-profile:v main"},
    {"mbaff_b_spatial_8x8dct", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:8x8dct=1",
     "176x144", 9, kWeaveTop, "-profile:v high"},
    {"mbaff_b_spatial_slices", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:slices=8",
     "176x144", 9, kWeaveTop, "-profile:v main"},
    {"mbaff_b_constrained_intra",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    // Noise (one seed per stream) makes x264 code intra macroblocks in the
    // B and P pictures; with the 8x8 transform also intra bottom frame
    // macroblocks beside field pairs whose bottom macroblock alone is intra.
    {"mbaff_b_constrained_intra_bff",
     "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2",
     "176x144", 9, ",noise=alls=25:allf=t,tinterlace=mode=interleave_bottom", "-profile:v main"},
    {"mbaff_b_constrained_intra_8x8dct_bff",
     "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1:constrained-intra=1:ref=2:8x8dct=1",
     "176x144", 12, ",noise=alls=25:allf=t:all_seed=8,tinterlace=mode=interleave_bottom", "-profile:v high"},
    {"mbaff_b_spatial_1080i", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:no-deblock=1", "1920x1080", 5,
     kWeaveTop, "-profile:v main"},
};

TEST(H2SingleDecodeTest, CavlcMbaffBSpatialStreamsMatchFfmpegFrameByFrame) {
  for (int32_t record = 8; record <= 10; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kMbaffBSpatialStreams);
}

// CAVLC B pictures in macroblock pairs with temporal direct prediction:
// co-located pairs of both kinds under frame and field macroblocks, field
// reference indices of co-located field macroblocks, four references,
// implicit weights per field, a pyramid, the 8x8 transform with slices, a
// fast pan whose co-located vectors pass 2048 quarter samples, and 1080i.
const FeatureStream kMbaffBTemporalStreams[] = {
    {"mbaff_b_temporal", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    {"mbaff_b_temporal_bff_refs",
     "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:ref=4", "176x144", 9,
     kWeaveBottom, "-profile:v main"},
    {"mbaff_b_temporal_weightb",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:weightb=1:ref=3", "176x144", 9,
     ",fade=in:0:18,tinterlace=mode=interleave_top", "-profile:v main"},
    {"mbaff_b_temporal_pyramid",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:b-pyramid=normal:ref=3", "176x144", 13,
     kWeaveTop, "-profile:v main"},
    {"mbaff_b_temporal_8x8dct_slices",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1:8x8dct=1:slices=8", "176x144", 9,
     kWeaveTop, "-profile:v high"},
    {"mbaff_b_temporal_fast_pan",
     "cabac=0:interlaced=1:bframes=3:b-adapt=0:scenecut=0:direct=temporal:me=tesa:merange=1024:mvrange=1024:"
     "level=5.1:qp=20:no-deblock=1",
     "2816x64", 9, ",geq=\"lum='mod(X*X*X*7+Y*Y*131+X*Y*97,253)':cb='128+mod(X*X*3+Y*11,31)':cr='128+mod(Y*Y*5+X*7,29)'\","
     "crop=1024:64:x=n*200:y=0,tinterlace=mode=interleave_top", ""},
    {"mbaff_b_temporal_1080i", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:no-deblock=1", "1920x1080",
     5, kWeaveTop, "-profile:v main"},
};

TEST(H2SingleDecodeTest, CavlcMbaffBTemporalStreamsMatchFfmpegFrameByFrame) {
  for (int32_t record = 8; record <= 11; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kMbaffBTemporalStreams);
}

// CABAC frames coded in macroblock pairs (x264 --interlaced, its default
// entropy coding), woven sources as above, without the loop filter. High
// profile where the 8x8 transform or a scaling matrix needs it.
const FeatureStream kCabacMbaffIntraStreams[] = {
    {"cabac_mbaff_i_tff", "interlaced=1:keyint=1:no-deblock=1", "176x144", 4, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_i_bff", "interlaced=1:bff=1:keyint=1:no-deblock=1", "176x144", 4, kWeaveBottom,
     "-profile:v main"},
    {"cabac_mbaff_i_slices", "interlaced=1:keyint=1:no-deblock=1:slices=8", "176x144", 3, kWeaveTop,
     "-profile:v main"},
    {"cabac_mbaff_i_one_pair_wide", "interlaced=1:keyint=1:no-deblock=1", "16x96", 3, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_i_constrained_intra", "interlaced=1:keyint=1:no-deblock=1:constrained-intra=1", "176x144", 3,
     kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_i_1080i", "interlaced=1:keyint=1:no-deblock=1", "1920x1080", 2, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_i_low_qp_8x8dct", "interlaced=1:keyint=1:no-deblock=1:qp=4:8x8dct=1", "176x144", 6, kNoisyWeaveTop,
     "-profile:v high"},
    {"cabac_mbaff_i_low_qp_4x4", "interlaced=1:keyint=1:no-deblock=1:qp=4:8x8dct=0", "176x144", 6, kNoisyWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CabacMbaffIntraStreamsMatchFfmpegFrameByFrame) {
  if (D2IduroriChooseSingleKernel(12) == nullptr) GTEST_SKIP() << "no single-pass kernel for CABAC MBAFF I slices";
  ExpectStreamsEqualFfmpeg(kCabacMbaffIntraStreams);
}

// CABAC P pictures in pairs: skipped pairs whose bottom macroblock carries
// the field flag, field references, weights, the 8x8 transform and scaling
// matrices.
const FeatureStream kCabacMbaffPStreams[] = {
    {"cabac_mbaff_p_refs_weightp", "interlaced=1:bframes=0:no-deblock=1:ref=4:weightp=2", "176x144", 8,
     ",fade=in:0:8,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_p_bff", "interlaced=1:bff=1:bframes=0:no-deblock=1:ref=2", "176x144", 6, kWeaveBottom,
     "-profile:v main"},
    {"cabac_mbaff_p_8x8dct_jvt", "interlaced=1:bframes=0:no-deblock=1:8x8dct=1:cqm=jvt:ref=2", "176x144", 6,
     kWeaveTop, "-profile:v high"},
    {"cabac_mbaff_p_cqm255_qp51", "interlaced=1:bframes=0:no-deblock=1:8x8dct=1:cqmfile=CQMFILE:qp=51", "176x144",
     4, kWeaveTop, "-profile:v high"},
    {"cabac_mbaff_p_slices", "interlaced=1:bframes=0:no-deblock=1:slices=8:ref=2", "176x144", 6, kWeaveTop,
     "-profile:v main"},
    {"cabac_mbaff_p_constrained_intra", "interlaced=1:bframes=0:no-deblock=1:constrained-intra=1:ref=2", "176x144",
     6, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_p_one_pair_wide", "interlaced=1:bframes=0:no-deblock=1:ref=2", "16x96", 6, kWeaveTop,
     "-profile:v main"},
    {"cabac_mbaff_p_1080i", "interlaced=1:bframes=0:no-deblock=1:ref=2", "1920x1080", 3, kWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CabacMbaffPStreamsMatchFfmpegFrameByFrame) {
  if (D2IduroriChooseSingleKernel(12) == nullptr || D2IduroriChooseSingleKernel(13) == nullptr) {
    GTEST_SKIP() << "no single-pass kernel for CABAC MBAFF I and P slices";
  }
  ExpectStreamsEqualFfmpeg(kCabacMbaffPStreams);
}

TEST(H2SingleDecodeTest, CabacMbaffBSpatialStreamsMatchFfmpegFrameByFrame) {
  for (const int32_t record : {12, 13, 14}) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kCabacMbaffBSpatialStreams);
}

TEST(H2SingleDecodeTest, CabacMbaffBTemporalStreamsMatchFfmpegFrameByFrame) {
  for (const int32_t record : {12, 13, 14, 15}) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kCabacMbaffBTemporalStreams);
}

// The same kinds of pairs with the loop filter on: field macroblocks
// filtered in their field's lines, frame pairs under field pairs (the top
// edge filtered once per field), field pairs under frame pairs, and left
// edges between pairs of the two kinds (each line against the left
// macroblock it meets); filter offsets with slices, and 1080i.
const FeatureStream kMbaffDeblockedStreams[] = {
    {"mbaff_dbk_i_tff", "cabac=0:interlaced=1:keyint=1", "176x144", 4, kWeaveTop, "-profile:v main"},
    {"mbaff_dbk_i_bff", "cabac=0:interlaced=1:bff=1:keyint=1", "176x144", 4, kWeaveBottom, "-profile:v main"},
    {"mbaff_dbk_p_refs_weightp", "cabac=0:interlaced=1:bframes=0:ref=4:weightp=2", "176x144", 8,
     ",fade=in:0:16,tinterlace=mode=interleave_top", "-profile:v main"},
    {"mbaff_dbk_p_bff", "cabac=0:interlaced=1:bff=1:bframes=0:ref=2", "176x144", 6, kWeaveBottom, "-profile:v main"},
    {"mbaff_dbk_b_spatial", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 9, kWeaveTop,
     "-profile:v main"},
    {"mbaff_dbk_b_spatial_bff", "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 9,
     kWeaveBottom, "-profile:v main"},
    {"mbaff_dbk_b_temporal", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v main"},
    {"mbaff_dbk_b_temporal_bff_refs", "cabac=0:interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:ref=4",
     "176x144", 9, kWeaveBottom, "-profile:v main"},
    {"mbaff_dbk_8x8dct", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:8x8dct=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v high"},
    {"mbaff_dbk_slices_offsets_a", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=temporal:slices=8:deblock=-3,2",
     "176x144", 9, kWeaveTop, "-profile:v main"},
    // Slices of 7 pairs: they start mid pair row.
    {"mbaff_dbk_slices_offsets_b", "cabac=0:interlaced=1:bff=1:bframes=0:slice-max-mbs=14:deblock=2,-1:ref=2",
     "176x144", 6, kWeaveBottom, "-profile:v main"},
    {"mbaff_dbk_one_pair_wide", "cabac=0:interlaced=1:bframes=0:ref=2", "16x96", 6, kWeaveTop, "-profile:v main"},
    {"mbaff_dbk_1080i", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial", "1920x1080", 5, kWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CavlcMbaffDeblockedStreamsMatchFfmpegFrameByFrame) {
  for (int32_t record = 8; record <= 11; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kMbaffDeblockedStreams);
}

// The same coded with CABAC.
const FeatureStream kCabacMbaffDeblockedStreams[] = {
    {"cabac_mbaff_dbk_i_tff", "interlaced=1:keyint=1", "176x144", 4, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_dbk_i_bff", "interlaced=1:bff=1:keyint=1", "176x144", 4, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_dbk_p_refs_weightp", "interlaced=1:bframes=0:ref=4:weightp=2", "176x144", 8,
     ",fade=in:0:16,tinterlace=mode=interleave_top", "-profile:v main"},
    {"cabac_mbaff_dbk_p_bff", "interlaced=1:bff=1:bframes=0:ref=2", "176x144", 6, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_dbk_b_spatial", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 9, kWeaveTop,
     "-profile:v main"},
    {"cabac_mbaff_dbk_b_spatial_bff", "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=spatial:ref=2", "176x144", 9,
     kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_dbk_b_temporal", "interlaced=1:bframes=3:b-adapt=0:direct=temporal:ref=2", "176x144", 9, kWeaveTop,
     "-profile:v main"},
    {"cabac_mbaff_dbk_b_temporal_bff_refs", "interlaced=1:bff=1:bframes=3:b-adapt=0:direct=temporal:ref=4",
     "176x144", 9, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_dbk_8x8dct", "interlaced=1:bframes=3:b-adapt=0:direct=spatial:8x8dct=1:ref=2", "176x144", 9,
     kWeaveTop, "-profile:v high"},
    {"cabac_mbaff_dbk_slices_offsets_a", "interlaced=1:bframes=3:b-adapt=0:direct=temporal:slices=8:deblock=-3,2",
     "176x144", 9, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_dbk_slices_offsets_b", "interlaced=1:bff=1:bframes=0:slice-max-mbs=14:deblock=2,-1:ref=2",
     "176x144", 6, kWeaveBottom, "-profile:v main"},
    {"cabac_mbaff_dbk_one_pair_wide", "interlaced=1:bframes=0:ref=2", "16x96", 6, kWeaveTop, "-profile:v main"},
    {"cabac_mbaff_dbk_1080i", "interlaced=1:bframes=3:b-adapt=0:direct=spatial", "1920x1080", 5, kWeaveTop,
     "-profile:v main"},
};

TEST(H2SingleDecodeTest, CabacMbaffDeblockedStreamsMatchFfmpegFrameByFrame) {
  for (int32_t record = 12; record <= 15; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  ExpectStreamsEqualFfmpeg(kCabacMbaffDeblockedStreams);
}

// Slice edges left alone (disable_deblocking_filter_idc 2): x264 writes
// only 0 and 1, so h264/testdata/deblock_idc_stream.py rewrites the slice
// headers of its streams. Slices of 15 macroblocks or 7 pairs, so that they
// start mid row, with filter offsets; frames and macroblock pairs.
TEST(H2SingleDecodeTest, StreamsFilteringAllButSliceEdgesMatchFfmpeg) {
  for (int32_t record = 0; record <= 11; ++record) {
    if (record >= 4 && record < 8) continue;
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  const FeatureStream streams[] = {
      {"idc2_frame_b", "cabac=0:bframes=3:b-adapt=0:direct=temporal:slice-max-mbs=15:ref=2:deblock=1,-1", "176x144", 9, "",
       ""},
      {"idc2_mbaff_i", "cabac=0:interlaced=1:keyint=1:slice-max-mbs=14:deblock=2,1", "176x144", 3, kWeaveTop,
       "-profile:v main"},
      {"idc2_mbaff_b", "cabac=0:interlaced=1:bframes=3:b-adapt=0:direct=spatial:slice-max-mbs=14:ref=2:deblock=-1,2",
       "176x144", 9, kWeaveTop, "-profile:v main"},
      {"idc2_mbaff_p_bff", "cabac=0:interlaced=1:bff=1:bframes=0:slice-max-mbs=14:ref=3", "176x144", 6, kWeaveBottom,
       "-profile:v main"},
  };
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const FeatureStream& s : streams) {
    SCOPED_TRACE(s.name);
    const std::string made = folder.Make(s.name, s.params, s.size, s.frames, s.filters, s.options);
    ASSERT_FALSE(made.empty()) << "ffmpeg could not make the stream";
    const std::string file = folder.File(std::string(s.name) + "_idc2.264");
    const std::string command =
        std::string("python3 ") + TARNIX_SOURCE_DIR + "/h264/testdata/deblock_idc_stream.py " + made + " " + file;
    ASSERT_TRUE(RunCommandOutput(command).Succeeded()) << command;
    ExpectFramesEqualFfmpeg(folder, file, size_t(s.frames));
  }
}

// The MBAFF tables, CAVLC and CABAC, on the Windows build of the decoder,
// as MinGW compiles its kernels: the streams and ffmpeg's framemd5 text are
// made here, where ffmpeg runs, and the Windows h264_framemd5
// (TARNIX_WINDOWS_FRAMEMD5) decodes each under Wine, through the cross
// build's test runner; its whole output must be ffmpeg's text. The tables
// with the loop filter, which reach every pair kernel, run in the SSE build
// too, as a processor without AVX2 would. scripts/test.sh runs this test in
// its Wine stage, under the Wine prefix and display of the Windows tests;
// without the variable it is skipped.
TEST(H2SingleDecodeTest, MbaffStreamsMatchFfmpegOnTheWindowsBuild) {
  const char* tool = std::getenv("TARNIX_WINDOWS_FRAMEMD5");
  if (tool == nullptr || *tool == '\0') GTEST_SKIP() << "TARNIX_WINDOWS_FRAMEMD5 names no Windows h264_framemd5";
  ASSERT_TRUE(std::ifstream(tool).good()) << tool;
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const auto check = [&](const FeatureStream& s, const std::string& options = "") {
    SCOPED_TRACE(std::string(s.name) + options);
    const std::string file = MakeFeatureStream(folder, s);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make the stream";
    const std::string expected = FfmpegFrameMd5Text(file);
    ASSERT_FALSE(expected.empty()) << "ffmpeg could not decode the stream";
    // Wine's Z: drive is the root of this file system.
    const CCommandOutput run = RunCommandOutput(std::string("bash ") + TARNIX_SOURCE_DIR + "/scripts/wine-run.sh " +
                                                tool + " Z:" + file + options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.text, expected);
  };
  for (const FeatureStream& s : kMbaffIntraStreams) check(s);
  for (const FeatureStream& s : kMbaffPStreams) check(s);
  for (const FeatureStream& s : kMbaffBSpatialStreams) check(s);
  for (const FeatureStream& s : kMbaffBTemporalStreams) check(s);
  for (const FeatureStream& s : kMbaffDeblockedStreams) check(s);
  for (const FeatureStream& s : kCabacMbaffIntraStreams) check(s);
  for (const FeatureStream& s : kCabacMbaffPStreams) check(s);
  for (const FeatureStream& s : kCabacMbaffBSpatialStreams) check(s);
  for (const FeatureStream& s : kCabacMbaffBTemporalStreams) check(s);
  for (const FeatureStream& s : kCabacMbaffDeblockedStreams) check(s);
  for (const FeatureStream& s : kMbaffDeblockedStreams) check(s, " --no-avx2");
  for (const FeatureStream& s : kCabacMbaffDeblockedStreams) check(s, " --no-avx2");
}

// The few streams of the tables above whose slices reach every record of the
// single-pass table (CAVLC and CABAC I, P and B pictures with either direct
// mode, in frames and in macroblock pairs, the 8x8 transform in both), and
// the loop filters and interpolation kernels on the way: the decode that a
// processor without AVX2 is tried with (under qemu-x86_64 -cpu Westmere and
// SandyBridge, tests/CMakeLists.txt), where the whole tables would take too
// long.
TEST(H2SingleDecodeTest, StreamsReachingEveryKernelRecordMatchFfmpeg) {
  for (int32_t record = 0; record < 16; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  const std::string names[] = {"b_spatial", "b_temporal", "b_8x8_cqm", "cabac_b_spatial", "cabac_b_temporal_8x8_slices",
                               "mbaff_dbk_b_spatial", "mbaff_dbk_8x8dct", "mbaff_dbk_b_temporal",
                               "cabac_mbaff_dbk_b_spatial", "cabac_mbaff_dbk_8x8dct", "cabac_mbaff_dbk_b_temporal"};
  const std::pair<const FeatureStream*, const FeatureStream*> tables[] = {
      {std::begin(kBStreams), std::end(kBStreams)},
      {std::begin(kCabacStreams), std::end(kCabacStreams)},
      {std::begin(kMbaffDeblockedStreams), std::end(kMbaffDeblockedStreams)},
      {std::begin(kCabacMbaffDeblockedStreams), std::end(kCabacMbaffDeblockedStreams)},
  };
  FeatureStream streams[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) {
    const FeatureStream* found = nullptr;
    for (const auto& [first, last] : tables) {
      const FeatureStream* at = std::find_if(first, last, [&](const FeatureStream& s) { return names[i] == s.name; });
      if (at != last) found = at;
    }
    ASSERT_NE(found, nullptr) << names[i];
    streams[i] = *found;
  }
  ExpectStreamsEqualFfmpeg(streams);
}

// The same decode on several workers: slices then run as queued tasks
// whose pictures complete out of line with the run thread, so a reference
// handed on before its reconstruction ended, or a frame emitted before its
// loop filter ran, shows as a mismatch. Several slices a picture and B
// pictures referring to both neighbours keep more than one task in flight.
TEST(H2SingleDecodeTest, SeveralWorkersMatchFfmpegFrameByFrame) {
  if (!HasCavlcKernels() || !HasCabacKernels() || D2IduroriChooseSingleKernel(2) == nullptr ||
      D2IduroriChooseSingleKernel(3) == nullptr) {
    GTEST_SKIP() << "no single-pass kernel for every slice kind in any build";
  }
  const FeatureStream streams[] = {
      {"mt_cavlc_b_slices", "cabac=0:bframes=3:b-adapt=0:slices=4:direct=temporal:ref=2", "176x144", 10, "", ""},
      {"mt_cavlc_b_pyramid", "cabac=0:bframes=3:b-adapt=0:b-pyramid=normal:ref=3", "176x144", 13, "", ""},
      {"mt_cabac_b_slices", "bframes=3:b-adapt=0:slices=4:direct=spatial:8x8dct=1:weightb=1", "176x144", 10,
       ",fade=in:0:9", ""},
      {"mt_cabac_b_pyramid", "bframes=3:b-adapt=0:b-pyramid=normal:ref=3:direct=temporal", "176x144", 13, "", ""},
      // Macroblock pairs, without and with the loop filter.
      {"mt_cavlc_mbaff_b_slices",
       "cabac=0:interlaced=1:bframes=3:b-adapt=0:slices=4:direct=temporal:ref=2:no-deblock=1", "176x144", 10,
       ",tinterlace=mode=interleave_top", "-profile:v main"},
      {"mt_cavlc_mbaff_b_slices_deblocked", "cabac=0:interlaced=1:bframes=3:b-adapt=0:slices=4:direct=temporal:ref=2",
       "176x144", 10, ",tinterlace=mode=interleave_top", "-profile:v main"},
      {"mt_cabac_mbaff_b_slices", "interlaced=1:bframes=3:b-adapt=0:slices=4:direct=spatial:ref=2:no-deblock=1",
       "176x144", 10, ",tinterlace=mode=interleave_top", "-profile:v main"},
  };
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const FeatureStream& s : streams) {
    const std::string file = folder.Make(s.name, s.params, s.size, s.frames, s.filters, s.options);
    ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << s.name;
    for (const int32_t workers : {2, 3, 4}) {
      SCOPED_TRACE(std::string(s.name) + " on " + std::to_string(workers) + " workers");
      ExpectFramesEqualFfmpeg(folder, file, size_t(s.frames), workers);
    }
  }
}

// B frames in macroblock pairs whose first list-1 picture was coded as two
// field pictures (h264/testdata/field_pair_stream.py; x264 codes no P
// fields): frame macroblocks read the field nearer in order, doubling its
// vertical vectors, field macroblocks the field of their own parity, and
// temporal direct maps the field's references (the second field's own
// first field among them) into the frame's lists. Both field orders, the
// loop filter off and on; with "far", co-located horizontal vectors past
// 2048 quarter samples, which temporal direct scales exactly.
std::string MakeFieldPairStream(const CX264StreamFolder& folder, const std::string& name,
                                const std::string& arguments) {
  const std::string file = folder.File(name + ".264");
  const std::string command = std::string("python3 ") + TARNIX_SOURCE_DIR + "/h264/testdata/field_pair_stream.py " +
                              file + " " + arguments;
  return RunCommandOutput(command).Succeeded() ? file : std::string();
}

TEST(H2SingleDecodeTest, MbaffDirectPredictionFromAFieldPairMatchesFfmpeg) {
  for (int32_t record = 8; record <= 11; ++record) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : {"spatial tff 11 5 86", "spatial bff 11 5 87 deblock", "temporal tff 11 5 86",
                                "temporal bff 11 5 87 deblock", "temporal tff 11 5 86 - far",
                                "temporal bff 11 5 87 deblock far"}) {
    SCOPED_TRACE(arguments);
    const std::string file = MakeFieldPairStream(folder, "field_pair", arguments);
    ASSERT_FALSE(file.empty());
    ExpectFramesEqualFfmpeg(folder, file, 3);
  }
}

// Streams of our own (h264/testdata/ipcm_stream.py): CAVLC I slices that mix
// I_PCM macroblocks with Intra 16x16 macroblocks without residual, two
// slices a picture.
std::string MakeOwnStream(const CX264StreamFolder& folder, const std::string& name, const std::string& arguments) {
  const std::string file = folder.File(name + ".264");
  const std::string command = std::string("python3 ") + TARNIX_SOURCE_DIR + "/h264/testdata/ipcm_stream.py " + file +
                              " " + arguments;
  return RunCommandOutput(command).Succeeded() ? file : std::string();
}

TEST(H2SingleDecodeTest, PcmAndFlatIntraMacroblocksMatchFfmpeg) {
  if (!HasCavlcKernels()) GTEST_SKIP() << "no single-pass kernel for CAVLC I and P slices in any build";
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  // The last stream adds P pictures whose vectors reach 500 samples past
  // the picture's edges.
  for (const char* arguments : {"3 5 4 41", "2 1 3 7", "2 9 2 12", "4 5 4 41 motion=2000"}) {
    SCOPED_TRACE(arguments);
    const std::string file = MakeOwnStream(folder, "pcm", arguments);
    ASSERT_FALSE(file.empty());
    ExpectFramesEqualFfmpeg(folder, file, size_t(arguments[0] - '0'));
  }
}

// CABAC I slices of our own (h264/testdata/cabac_ipcm_stream.py): I_PCM
// macroblocks, after each of which the arithmetic decoder starts again
// behind the samples, between Intra 16x16 macroblocks with DC levels and
// QP changes; two slices a picture.
TEST(H2SingleDecodeTest, CabacPcmAndIntraMacroblocksMatchFfmpeg) {
  if (!HasCabacKernels()) GTEST_SKIP() << "no single-pass kernel for CABAC slices in any build";
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : {"3 5 4 41", "2 1 3 7", "3 11 6 5"}) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("cabac_pcm.264");
    const std::string command = std::string("python3 ") + TARNIX_SOURCE_DIR +
                                "/h264/testdata/cabac_ipcm_stream.py " + file + " " + arguments;
    ASSERT_TRUE(RunCommandOutput(command).Succeeded());
    ExpectFramesEqualFfmpeg(folder, file, size_t(arguments[0] - '0'));
  }
}

// The same in frames coded in macroblock pairs, field and frame pairs at
// random: the samples of a field macroblock go to every second line, the
// contexts read the neighbours the pair rules name. One stream one pair
// wide, where every pair starts a pair row. With "b", B pictures that mix
// them with skipped macroblocks, the field flag of a pair whose top
// macroblock is skipped coded with the bottom one's or inferred.
TEST(H2SingleDecodeTest, CabacPcmAndIntraMacroblockPairsMatchFfmpeg) {
  for (const int32_t record : {12, 14, 15}) {
    if (D2IduroriChooseSingleKernel(record) == nullptr) GTEST_SKIP() << "no single-pass kernel for record " << record;
  }
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const char* arguments : {"3 5 4 41 mbaff", "2 1 6 7 mbaff", "3 11 6 5 mbaff", "2 6 8 9 mbaff",
                                "5 5 4 41 mbaff b", "4 1 6 7 mbaff b", "5 11 6 5 mbaff b"}) {
    SCOPED_TRACE(arguments);
    const std::string file = folder.File("cabac_pcm_pairs.264");
    const std::string command = std::string("python3 ") + TARNIX_SOURCE_DIR +
                                "/h264/testdata/cabac_ipcm_stream.py " + file + " " + arguments;
    ASSERT_TRUE(RunCommandOutput(command).Succeeded());
    ExpectFramesEqualFfmpeg(folder, file, size_t(arguments[0] - '0'));
  }
}

// Streams the decoder cannot decode give no picture and say why at error
// level.
TEST(H2SingleDecodeTest, UndecodableStreamsAreRefusedWithAReason) {
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  struct Refused {
    const char* name;
    std::string file;
  };
  const Refused streams[] = {
      {"4:2:2", folder.Make("chroma422", "cabac=0:bframes=0", "64x48", 2, "", "-pix_fmt yuv422p")},
      {"10-bit", folder.Make("depth10", "cabac=0:bframes=0", "64x48", 2, "", "-pix_fmt yuv420p10le")},
      {"two slice groups", MakeOwnStream(folder, "groups", "2 5 4 41 groups")},
  };
  for (const Refused& r : streams) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.file.empty()) << "could not make the stream";
    const H2DecodeRun run = DecodeWithSoftwareBlitter(ReadWholeFile(r.file));
    EXPECT_TRUE(run.frames.empty());
    EXPECT_TRUE(run.HasLine(kLogError, "")) << "no error-level line";
  }
}

// Damaged streams (cut short, bits flipped, vectors far beyond any legal
// range) must decode without a read or write outside any buffer (the
// sanitizer build checks that) and give no more pictures than they hold.
TEST(H2SingleDecodeTest, DamagedStreamsDecodeWithinTheirBuffers) {
  if (!HasCavlcKernels()) GTEST_SKIP() << "no single-pass kernel for CAVLC I and P slices in any build";
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string files[] = {
      folder.Make("sliced", "cabac=0:bframes=0:slices=3:8x8dct=1:weightp=2", "176x144", 4, ",fade=in:0:4", ""),
      // CABAC: the arithmetic decoder reads zero bytes past the slice data
      // and the overrun test after end_of_slice_flag ends the slice.
      folder.Make("cabac_sliced", "bframes=2:b-adapt=0:slices=3:8x8dct=1:weightp=2:direct=temporal", "176x144", 4,
                  ",fade=in:0:4", ""),
      folder.Make("cabac_spatial", "bframes=2:b-adapt=0:direct=spatial:ref=3", "96x64", 4, "", ""),
      // CAVLC B pictures, temporal direct and implicit weights.
      folder.Make("cavlc_b", "cabac=0:bframes=2:b-adapt=0:slices=2:8x8dct=1:direct=temporal:weightb=1", "176x144", 4,
                  ",fade=in:0:4", ""),
      MakeOwnStream(folder, "huge_mvd", "3 5 4 9 motion=200000"),
      // Macroblock pairs of both kinds.
      folder.Make("mbaff_i", "cabac=0:interlaced=1:keyint=1:slices=2:no-deblock=1", "176x144", 4,
                  ",tinterlace=mode=interleave_top", "-profile:v main"),
      folder.Make("mbaff_p", "cabac=0:interlaced=1:bframes=0:slices=2:ref=3:weightp=2:no-deblock=1", "176x144", 4,
                  ",fade=in:0:8,tinterlace=mode=interleave_top", "-profile:v main"),
      folder.Make("mbaff_b", "cabac=0:interlaced=1:bframes=2:b-adapt=0:slices=2:direct=spatial:weightb=1:no-deblock=1",
                  "176x144", 4, ",fade=in:0:8,tinterlace=mode=interleave_top", "-profile:v main"),
      folder.Make("mbaff_b_temporal",
                  "cabac=0:interlaced=1:bframes=2:b-adapt=0:slices=2:direct=temporal:ref=3:no-deblock=1", "176x144", 4,
                  ",tinterlace=mode=interleave_top", "-profile:v main"),
      // Pairs through the loop filter: damaged entries, reference indices
      // and vectors reach its walk.
      folder.Make("mbaff_b_filtered", "cabac=0:interlaced=1:bframes=2:b-adapt=0:slices=2:direct=spatial:ref=3", "176x144",
                  4, ",tinterlace=mode=interleave_top", "-profile:v main"),
      // Pairs over a co-located field pair: damaged reference indices of
      // the fields reach the temporal direct maps.
      MakeFieldPairStream(folder, "field_pair_temporal", "temporal tff 11 5 86"),
      MakeFieldPairStream(folder, "field_pair_spatial", "spatial bff 11 5 87 deblock"),
      // CABAC macroblock pairs: I and P pictures, B pictures of either
      // direct mode.
      folder.Make("cabac_mbaff_p", "interlaced=1:bframes=0:slices=2:ref=3:weightp=2:8x8dct=1:no-deblock=1", "176x144",
                  4, ",fade=in:0:8,tinterlace=mode=interleave_top", "-profile:v high"),
      folder.Make("cabac_mbaff_b", "interlaced=1:bframes=2:b-adapt=0:slices=2:direct=spatial:weightb=1:no-deblock=1",
                  "176x144", 4, ",fade=in:0:8,tinterlace=mode=interleave_top", "-profile:v main"),
      folder.Make("cabac_mbaff_b_temporal",
                  "interlaced=1:bframes=2:b-adapt=0:slices=2:direct=temporal:ref=3:no-deblock=1", "176x144", 4,
                  ",tinterlace=mode=interleave_top", "-profile:v main"),
  };
  // A flipped bit may turn a later slice's first_mb_in_slice into 0, and
  // that slice begins a picture of its own: a damaged stream gives at most
  // one picture per slice (the CABAC pair streams, the last three, have two
  // slices a picture).
  const auto limitOf = [&files](size_t index, bool damaged) {
    return damaged && index + 3 >= std::size(files) ? size_t(8) : size_t(4);
  };
  std::mt19937 random(41);
  for (size_t index = 0; index < std::size(files); ++index) {
    const std::string& file = files[index];
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> stream = ReadWholeFile(file);
    ASSERT_GT(stream.size(), 200u);
    SCOPED_TRACE(file);
    EXPECT_LE(DecodeWithSoftwareBlitter(stream).frames.size(), limitOf(index, false));
    for (int32_t cut = 1; cut <= 12; ++cut) {
      const std::vector<uint8_t> head(stream.begin(), stream.begin() + stream.size() * cut / 13);
      EXPECT_LE(DecodeWithSoftwareBlitter(head).frames.size(), limitOf(index, false)) << "cut at " << head.size();
    }
    for (int32_t round = 0; round < 24; ++round) {
      std::vector<uint8_t> damaged(stream);
      // Past the parameter sets, so that the slices themselves are hit.
      for (int32_t flip = 0; flip < 1 + round % 6; ++flip) {
        const size_t at = 40 + random() % (damaged.size() - 40);
        damaged[at] ^= uint8_t(1u << (random() % 8));
      }
      EXPECT_LE(DecodeWithSoftwareBlitter(damaged).frames.size(), limitOf(index, true)) << "round " << round;
    }
  }
}

}  // namespace
