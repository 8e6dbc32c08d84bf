// Explicit weighted bi-prediction (weighted_bipred_idc 1) through the whole
// decoder against libavcodec. Streams of our own writer
// (h264/testing/weighted_b_stream.h), CAVLC and CABAC, one or two
// references a list and two slices a picture with weight tables of their
// own: weights that differ per list, component and reference, offsets whose
// sums are odd and negative, so that both the weighting and the rounding of
// the pair's offset (o0 + o1 + 1) >> 1 show in the samples, and one-list
// weights large enough that their doubled form leaves the weights' usual
// range.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/testing/decoded_frames.h"
#include "h264/testing/weighted_b_stream.h"
#include "h264/testing/x264_streams.h"

namespace {

using Row = H2ExplicitWeightRow;

H2WeightedBSlice WeightedSlice(int32_t mbCount, int32_t lumaDenom, int32_t chromaDenom, std::vector<Row> l0,
                               std::vector<Row> l1) {
  H2WeightedBSlice slice;
  slice.mbCount = mbCount;
  slice.lumaDenom = lumaDenom;
  slice.chromaDenom = chromaDenom;
  slice.rows[0] = std::move(l0);
  slice.rows[1] = std::move(l1);
  return slice;
}

struct BipredCase {
  const char* name;
  H2WeightedBStreamSpec spec;
};

std::vector<BipredCase> BipredCases() {
  std::vector<BipredCase> cases;
  // Rows: {luma flag, weight, offset, chroma flag, Cb weight, offset, Cr weight, offset}.
  // The pairs' offset sums: 7, -3, -9, -1, 1 and the like.
  const H2WeightedBSlice first =
      WeightedSlice(11, 5, 3, {{true, 40, 3, true, 12, -5, 6, 2}, {true, -10, -7, true, 8, 1, -3, 0}},
                    {{true, 21, 4, true, 5, 2, 9, -1}, {false, 1, 0, true, 11, -2, 8, 3}});
  const H2WeightedBSlice second =
      WeightedSlice(0, 0, 6, {{true, 1, -3, true, 50, 7, 64, -6}, {true, 2, -64, false}},
                    {{true, 1, 6, true, 30, -4, 20, 5}, {true, -1, 127, true, -20, 9, 40, -8}});
  H2WeightedBStreamSpec cavlc;
  cavlc.slices = {first, second};
  cavlc.seed = 7;
  cases.push_back({"cavlc_two_refs", cavlc});

  H2WeightedBStreamSpec cabac = cavlc;
  cabac.cabac = true;
  cabac.seed = 11;
  cabac.slices = {WeightedSlice(9, 6, 2, {{true, 50, -1, true, 3, 5, 2, -2}, {true, 64, 1, true, 4, -3, 6, 1}},
                                {{true, 30, -2, true, 5, -4, 1, 7}, {true, 12, 0, false}}),
                  WeightedSlice(0, 1, 0, {{true, 3, 17, true, 1, -1, 2, 1}, {false}},
                                {{true, -1, -18, true, 2, 0, 1, -2}, {true, 2, 5, true, 1, 3, 1, 4}})};
  cases.push_back({"cabac_two_refs", cabac});

  // One reference a list, one slice: negative weights and offsets.
  H2WeightedBStreamSpec single;
  single.cabac = true;
  single.refsPerList = 1;
  single.widthMbs = 5;
  single.heightMbs = 3;
  single.seed = 3;
  single.slices = {WeightedSlice(0, 4, 4, {{true, -8, -1, true, 20, -3, -16, -5}}, {{true, 30, -2, true, -4, 0, 36, 2}})};
  cases.push_back({"cabac_one_ref", single});
  H2WeightedBStreamSpec singleCavlc = single;
  singleCavlc.cabac = false;
  cases.push_back({"cavlc_one_ref", singleCavlc});

  // One-list weights above 64: their doubled weights leave -128..128. The
  // first slice's pairs have odd weights, which no lower denominator holds;
  // the second's even ones halve without loss.
  H2WeightedBStreamSpec large = singleCavlc;
  large.seed = 5;
  large.slices = {WeightedSlice(7, 5, 6, {{true, 65, 3, true, 127, -4, 70, 1}}, {{true, 33, 4, true, -62, 2, 5, 6}}),
                  WeightedSlice(0, 5, 6, {{true, 66, -3, true, 100, 5, 2, 0}}, {{true, 34, 6, true, -40, 0, 64, 3}})};
  cases.push_back({"cavlc_large_weights", large});
  return cases;
}

TEST(H2ExplicitBipredTest, WeightedBPicturesMatchFfmpegFrameByFrame) {
  // B slices with spatial direct prediction, CAVLC (record 2) and CABAC (6).
  if (D2IduroriChooseSingleKernel(2) == nullptr || D2IduroriChooseSingleKernel(6) == nullptr) {
    GTEST_SKIP() << "no single-pass kernel for B slices in some build";
  }
  CX264StreamFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const BipredCase& c : BipredCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = MakeWeightedBStream(c.spec);
    const std::string file = folder.File(std::string(c.name) + ".264");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    // libavcodec reads the stream without a complaint: the writer wrote
    // what it meant to.
    const CCommandOutput complaints =
        RunCommandOutput("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " + file + " -f null - 2>&1");
    EXPECT_EQ(complaints.text, "");
    const std::vector<std::string> expected = FfmpegStreamMd5s(file);
    ASSERT_EQ(expected.size(), size_t(c.spec.bPictures + 2));
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const H2DecodeRun run = DecodeWithSoftwareBlitter(stream, threads);
      const std::vector<std::string> ours = DecodedFrameMd5s(run.frames, folder.File("ours.yuv"));
      ASSERT_EQ(ours.size(), expected.size());
      for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "frame " << i;
    }
  }
}

}  // namespace
