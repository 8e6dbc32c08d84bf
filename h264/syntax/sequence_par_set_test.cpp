#include "h264/syntax/sequence_par_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "codec/testing/bit_fixtures.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

// A reader over a copy of bytes with slack behind it, as the NAL source
// hands units out.
TEST(ExpGolombTest, ReadsCodesAndRefusesLongPrefixes) {
  struct Case {
    const char* name;
    int32_t leadingZeros;  // of a hand-made code; -1: write value with Ue
    uint64_t value;
    int32_t expected;
    int32_t bitsConsumed;
  };
  const Case cases[] = {
      {"zero", -1, 0, 0, 1},
      {"one", -1, 1, 1, 3},
      {"seven", -1, 7, 7, 7},
      {"24 zeros, largest", -1, (1u << 25) - 2, (1 << 25) - 2, 49},
      {"25 zeros", 25, 0, kExpGolombError, 0},
      {"all zeros", 40, 0, kExpGolombError, 0},
  };
  for (const Case& c : cases) {
    H2BitWriter w;
    if (c.leadingZeros < 0) {
      w.Ue(c.value);
    } else {
      w.U(c.leadingZeros, 0);
      w.U(1, 1);
    }
    w.U(16, 0xFFFF);
    Reader r(w.Bytes());
    EXPECT_EQ(ReadExpGolomb(*r.source), c.expected) << c.name;
    EXPECT_EQ(r.source->bitOffset, c.bitsConsumed) << c.name;
  }
}

TEST(ExpGolombTest, SignedLongAndPastTheEnd) {
  H2BitWriter w;
  for (int64_t v : {0, 1, -1, 2, -2, 16777215, -16777215}) w.Se(v);
  w.U(31, 0);  // long code, largest value
  w.U(32, 0xFFFFFFFFu);
  Reader r(w.Bytes());
  for (int64_t v : {0, 1, -1, 2, -2, 16777215, -16777215}) EXPECT_EQ(ReadSignedExpGolomb(*r.source), v);
  EXPECT_EQ(ReadLongExpGolomb(*r.source), 0xFFFFFFFEu);
  // Only slack follows: it must not be read as data.
  EXPECT_EQ(ReadExpGolomb(*r.source), kExpGolombError);
  EXPECT_EQ(ReadLongExpGolomb(*r.source), kLongExpGolombError);

  // Slack holding ones is still never read.
  std::vector<uint8_t> one = {0x00};
  Reader r2(one);
  std::memset(r2.storage.data() + 1, 0xFF, 16);
  EXPECT_EQ(ReadExpGolomb(*r2.source), kExpGolombError);
}

TEST(ExpGolombTest, TrailingBits) {
  struct Case {
    int32_t skip;
    uint8_t byte;
    bool ok;
  };
  const Case cases[] = {{0, 0x80, true}, {3, 0x10, true}, {7, 0x01, true}, {0, 0x00, false},
                        {3, 0x18, false}, {7, 0x00, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {c.byte};
    Reader r(bytes);
    r.source->bitOffset = c.skip;
    EXPECT_EQ(CheckTrailingBits(*r.source, false), c.ok) << int(c.byte);
    EXPECT_EQ(r.source->bitOffset, c.ok ? 8 : c.skip);
  }
}

// What BuildSps writes; defaults are a 4:2:0 High profile 1080p stream at
// level 4.0 without VUI.
struct SpsFields {
  int32_t profile = 100;
  uint32_t constraints = 0;  // the 8 bits after profile_idc
  int32_t level = 40;
  int32_t id = 0;
  int32_t chroma = 1;
  int32_t depthLuma = 0;
  int32_t depthChroma = 0;
  bool bypass = false;
  bool scaling = false;
  std::vector<std::vector<int32_t>> lists;  // per list 0-7: empty = absent, else the deltas
  int32_t log2FrameNum = 0;
  int32_t pocType = 0;
  int32_t pocLsb = 2;
  std::vector<int32_t> pocOffsets;
  int32_t refs = 4;
  int32_t widthMinus1 = 119;
  int32_t heightMinus1 = 67;
  bool frameMbsOnly = true;
  bool direct8x8 = true;
  std::vector<int32_t> crop;  // left, right, top, bottom when given
  bool vui = false;
  int32_t aspect = -1;
  int32_t sarW = 0, sarH = 0;
  int32_t matrix = -1;
  int64_t units = -1, scale = -1;
  int32_t hrdCpbCntMinus1 = -1;
  uint32_t hrdRateMinus1 = 0;
  int32_t reorder = -1, decBuffering = -1;
  bool truncate = false;
};

std::vector<uint8_t> BuildSps(const SpsFields& f) {
  H2BitWriter w;
  w.U(8, f.profile);
  w.U(8, f.constraints);
  w.U(8, f.level);
  w.Ue(f.id);
  if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
    w.Ue(f.chroma);
    if (f.chroma == 3) w.Flag(false);
    w.Ue(f.depthLuma);
    w.Ue(f.depthChroma);
    w.Flag(f.bypass);
    w.Flag(f.scaling);
    if (f.scaling) {
      for (int32_t i = 0; i < 8; ++i) {
        const bool present = i < static_cast<int32_t>(f.lists.size()) && !f.lists[i].empty();
        w.Flag(present);
        if (present) {
          for (int32_t d : f.lists[i]) w.Se(d);
        }
      }
    }
  }
  w.Ue(f.log2FrameNum);
  w.Ue(f.pocType);
  if (f.pocType == 0) w.Ue(f.pocLsb);
  if (f.pocType == 1) {
    w.Flag(false);
    w.Se(-3);
    w.Se(5);
    w.Ue(f.pocOffsets.size());
    for (int32_t o : f.pocOffsets) w.Se(o);
  }
  w.Ue(f.refs);
  w.Flag(false);
  w.Ue(f.widthMinus1);
  w.Ue(f.heightMinus1);
  w.Flag(f.frameMbsOnly);
  if (!f.frameMbsOnly) w.Flag(false);
  w.Flag(f.direct8x8);
  w.Flag(!f.crop.empty());
  for (int32_t c : f.crop) w.Ue(c);
  w.Flag(f.vui);
  if (f.vui) {
    w.Flag(f.aspect >= 0);
    if (f.aspect >= 0) {
      w.U(8, f.aspect);
      if (f.aspect == 255) {
        w.U(16, f.sarW);
        w.U(16, f.sarH);
      }
    }
    w.Flag(false);  // overscan
    w.Flag(f.matrix >= 0);
    if (f.matrix >= 0) {
      w.U(3, 5);
      w.Flag(false);
      w.Flag(true);
      w.U(8, 1);
      w.U(8, 1);
      w.U(8, f.matrix);
    }
    w.Flag(false);  // chroma loc
    w.Flag(f.units >= 0);
    if (f.units >= 0) {
      w.U(32, f.units);
      w.U(32, f.scale);
      w.Flag(false);
    }
    w.Flag(f.hrdCpbCntMinus1 >= 0);
    if (f.hrdCpbCntMinus1 >= 0) {
      w.Ue(f.hrdCpbCntMinus1);
      w.U(4, 0);
      w.U(4, 0);
      for (int32_t i = 0; i <= f.hrdCpbCntMinus1; ++i) {
        w.Ue(f.hrdRateMinus1);
        w.Ue(99);
        w.Flag(false);
      }
      w.U(5, 23);
      w.U(5, 23);
      w.U(5, 23);
      w.U(5, 24);
    }
    w.Flag(false);  // VCL HRD
    if (f.hrdCpbCntMinus1 >= 0) w.Flag(false);
    w.Flag(false);  // pic_struct
    w.Flag(f.reorder >= 0);
    if (f.reorder >= 0) {
      w.Flag(true);
      w.Ue(0);
      w.Ue(0);
      w.Ue(16);
      w.Ue(16);
      w.Ue(f.reorder);
      w.Ue(f.decBuffering);
    }
  }
  w.Trailing();
  std::vector<uint8_t> bytes = w.Bytes();
  if (f.truncate) bytes.resize(bytes.size() / 2);
  return bytes;
}

bool ParseSps(const SpsFields& f, H2SequenceParSet& sps, uint32_t options = 0) {
  Reader r(BuildSps(f));
  return sps.Parse(*r.source, 1234, H2ProcessorOptions{options});
}

TEST(SequenceParSetTest, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    SpsFields fields;
    bool ok;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, bool ok, auto change) {
    SpsFields f;
    change(f);
    cases.push_back({name, f, ok});
  };
  add("1080p high", true, [](SpsFields&) {});
  add("main profile", true, [](SpsFields& f) { f.profile = 77; });
  add("profile 1b signalling", false, [](SpsFields& f) { f.profile = 66, f.constraints = 0x10; });
  add("reserved bits", false, [](SpsFields& f) { f.constraints = 0x01; });
  add("constrained high", true, [](SpsFields& f) { f.constraints = 0x0C; });
  add("progressive main", true, [](SpsFields& f) { f.profile = 77, f.constraints = 0x08; });
  add("high with constraint_set3", true, [](SpsFields& f) { f.constraints = 0x10; });
  add("main with constraint_set3", false, [](SpsFields& f) { f.profile = 77, f.constraints = 0x10; });
  add("level 1b", false, [](SpsFields& f) { f.level = 9; });
  add("level 60", false, [](SpsFields& f) { f.level = 60; });
  add("unknown profile", false, [](SpsFields& f) { f.profile = 99; });
  add("monochrome", false, [](SpsFields& f) { f.chroma = 0; });
  add("4:2:2", false, [](SpsFields& f) { f.chroma = 2; });
  add("4:4:4", false, [](SpsFields& f) { f.chroma = 3; });
  add("14-bit luma", false, [](SpsFields& f) { f.depthLuma = 6; });
  add("10-bit chroma", false, [](SpsFields& f) { f.depthChroma = 2; });
  add("transform bypass", false, [](SpsFields& f) { f.profile = 244, f.bypass = true; });
  add("log2 frame num 16", true, [](SpsFields& f) { f.log2FrameNum = 12; });
  add("log2 frame num 17", false, [](SpsFields& f) { f.log2FrameNum = 13; });
  add("poc type 3", false, [](SpsFields& f) { f.pocType = 3; });
  add("poc lsb 17 bits", false, [](SpsFields& f) { f.pocLsb = 13; });
  add("refs above DPB", false, [](SpsFields& f) { f.refs = 5; });
  add("field pictures without direct 8x8", false,
      [](SpsFields& f) { f.frameMbsOnly = false, f.direct8x8 = false, f.heightMinus1 = 33; });
  add("crop all width", false, [](SpsFields& f) { f.crop = {480, 480, 0, 0}; });
  add("crop all but one column pair", true, [](SpsFields& f) { f.crop = {479, 480, 0, 0}; });
  add("crop huge", false, [](SpsFields& f) { f.crop = {0x3FFFFFFF, 0x3FFFFFFF, 0, 0}; });
  // Sizes: level 5.2 frames at most, 543 macroblocks on a side.
  add("level 5.2 square", true, [](SpsFields& f) { f.level = 52, f.widthMinus1 = 191, f.heightMinus1 = 191, f.refs = 1; });
  add("above MaxFS", false, [](SpsFields& f) { f.level = 52, f.widthMinus1 = 192, f.heightMinus1 = 191, f.refs = 1; });
  add("side 543", true, [](SpsFields& f) { f.level = 52, f.widthMinus1 = 542, f.heightMinus1 = 9, f.refs = 1; });
  add("side 544", false, [](SpsFields& f) { f.level = 52, f.widthMinus1 = 543, f.heightMinus1 = 9, f.refs = 1; });
  add("field height 544", false,
      [](SpsFields& f) { f.level = 52, f.widthMinus1 = 9, f.heightMinus1 = 271, f.frameMbsOnly = false, f.refs = 1; });
  add("width wraps int32", false, [](SpsFields& f) { f.widthMinus1 = 0x1FFFFFF, f.heightMinus1 = 0x1FFFFFF; });
  add("aspect 17", false, [](SpsFields& f) { f.vui = true, f.aspect = 17; });
  add("sar width 0", false, [](SpsFields& f) { f.vui = true, f.aspect = 255, f.sarW = 0, f.sarH = 1; });
  add("matrix 0", false, [](SpsFields& f) { f.vui = true, f.matrix = 0; });
  add("matrix 1", true, [](SpsFields& f) { f.vui = true, f.matrix = 1; });
  add("500 fps", false, [](SpsFields& f) { f.vui = true, f.units = 1, f.scale = 1000; });
  add("no rate", false, [](SpsFields& f) { f.vui = true, f.units = 0, f.scale = 0; });
  add("negative rate", false, [](SpsFields& f) { f.vui = true, f.units = 1, f.scale = 0x80000000u; });
  add("33 CPBs", false, [](SpsFields& f) { f.vui = true, f.hrdCpbCntMinus1 = 32; });
  add("32 CPBs", true, [](SpsFields& f) { f.vui = true, f.hrdCpbCntMinus1 = 31, f.hrdRateMinus1 = 2499; });
  add("HRD above level", false, [](SpsFields& f) { f.vui = true, f.hrdCpbCntMinus1 = 0, f.hrdRateMinus1 = 400000; });
  add("reorder above buffering", false, [](SpsFields& f) { f.vui = true, f.reorder = 3, f.decBuffering = 2; });
  add("buffering above DPB", false, [](SpsFields& f) { f.vui = true, f.reorder = 3, f.decBuffering = 5; });
  add("truncated", false, [](SpsFields& f) { f.truncate = true; });
  add("scaling delta 128", false, [](SpsFields& f) { f.scaling = true, f.lists = {{128}}; });
  add("poc cycle of 255 large offsets", true,
      [](SpsFields& f) { f.pocType = 1, f.pocOffsets.assign(255, 16777215); });
  for (const Case& c : cases) {
    H2SequenceParSet sps;
    EXPECT_EQ(ParseSps(c.fields, sps), c.ok) << c.name;
  }
}

TEST(SequenceParSetTest, TwentyFiveZerosAnywhereFail) {
  // max_num_ref_frames written as a 25-zero prefix code.
  H2BitWriter w;
  w.U(8, 77), w.U(8, 0), w.U(8, 40), w.Ue(0), w.Ue(0), w.Ue(0), w.Ue(2);
  w.U(25, 0), w.U(26, 1);
  w.Flag(false), w.Ue(119), w.Ue(67), w.Flag(true), w.Flag(true), w.Flag(false), w.Flag(false), w.Trailing();
  Reader r(w.Bytes());
  H2SequenceParSet sps;
  EXPECT_FALSE(sps.Parse(*r.source, 0, H2ProcessorOptions{}));
}

TEST(SequenceParSetTest, DerivedValues) {
  H2SequenceParSet sps;
  ASSERT_TRUE(ParseSps(SpsFields{}, sps));
  EXPECT_EQ(sps.widthPixels, 1920);
  EXPECT_EQ(sps.heightPixels, 1088);
  EXPECT_EQ(sps.maxDpbFrames, 4);  // 12,582,912 / 3,133,440
  EXPECT_EQ(sps.max_num_reorder_frames, 4);
  EXPECT_EQ(sps.max_dec_frame_buffering, 4);
  EXPECT_NEAR(sps.frameRate, 29.97, 0.001);
  EXPECT_EQ(sps.streamPosition, 1234);
  EXPECT_EQ(sps.log2MaxPicOrderCntLsb, 6);

  // 720p at level 3.1 with a preferred DPB of 2 (options bits 2-5).
  SpsFields f720;
  f720.level = 31, f720.widthMinus1 = 79, f720.heightMinus1 = 44, f720.refs = 1;
  ASSERT_TRUE(ParseSps(f720, sps, 2u << 2));
  EXPECT_EQ(sps.maxDpbFrames, 5);
  EXPECT_EQ(sps.max_num_reorder_frames, 2);
  EXPECT_EQ(sps.max_dec_frame_buffering, 2);

  SpsFields vui;
  vui.vui = true, vui.aspect = 255, vui.sarW = 4, vui.sarH = 3, vui.units = 1, vui.scale = 60;
  vui.hrdCpbCntMinus1 = 0, vui.hrdRateMinus1 = 2499;
  ASSERT_TRUE(ParseSps(vui, sps));
  EXPECT_DOUBLE_EQ(sps.pixelAspectRatio, 0.75);
  EXPECT_DOUBLE_EQ(sps.frameRate, 30.0);
  EXPECT_TRUE(sps.timing_info_present_flag);
  int32_t sarWidth = 0, sarHeight = 0;
  EXPECT_TRUE(sps.GetSampleAspectRatio(&sarWidth, &sarHeight));
  EXPECT_EQ(sarWidth, 4);
  EXPECT_EQ(sarHeight, 3);
  EXPECT_TRUE(sps.nalHrd.present);
  EXPECT_EQ(sps.nalHrd.cpb[0].bitRate, 160000);
  EXPECT_EQ(sps.nalHrd.cpb[0].cpbSize, 1600);
  EXPECT_EQ(sps.nalHrd.timeOffsetLength, 24);
  EXPECT_EQ(sps.vclHrd.cpb[0].bitRate, 20000000);  // level 4.0 default

  // Clamped to the level instead of refused.
  vui.hrdRateMinus1 = 400000;
  ASSERT_TRUE(ParseSps(vui, sps, 1u));
  EXPECT_EQ(sps.nalHrd.cpb[0].bitRate, 24000000);
  EXPECT_EQ(sps.nalHrd.cpb[0].cpbSize, 30000000);

  SpsFields aspect;
  aspect.vui = true, aspect.aspect = 14;  // 4:3 samples
  ASSERT_TRUE(ParseSps(aspect, sps));
  EXPECT_DOUBLE_EQ(sps.pixelAspectRatio, 0.75);
  // A later SPS without the extended pair or timing keeps neither.
  EXPECT_FALSE(sps.timing_info_present_flag);
  EXPECT_TRUE(sps.GetSampleAspectRatio(&sarWidth, &sarHeight));
  EXPECT_EQ(sarWidth, 4);
  EXPECT_EQ(sarHeight, 3);
  EXPECT_EQ(sps.sar_width, 0);
  aspect.aspect = 0;  // unspecified
  ASSERT_TRUE(ParseSps(aspect, sps));
  EXPECT_FALSE(sps.GetSampleAspectRatio(&sarWidth, &sarHeight));

  // Picture order offsets whose sums leave int32.
  SpsFields poc;
  poc.pocType = 1, poc.pocOffsets.assign(255, 16777215);
  ASSERT_TRUE(ParseSps(poc, sps));
  EXPECT_EQ(sps.offset_for_non_ref_pic, -3);
  EXPECT_EQ(sps.offset_for_top_to_bottom_field, 5);
  EXPECT_EQ(sps.offsetForRefFrameSum[0], 16777215);
  EXPECT_EQ(sps.offsetForRefFrameSum[254], int64_t{255} * 16777215);
  EXPECT_EQ(sps.expectedDeltaPerPicOrderCntCycle, int64_t{255} * 16777215);
}

TEST(SequenceParSetTest, ScalingListsFallBack) {
  // Deltas: list 0 explicit, 1 absent (-> list 0), 2 default by a first 0,
  // 3 absent (-> Default_4x4_Inter), 4 repeats its last value after 3
  // entries, 6 explicit, 7 absent (-> Default_8x8_Inter).
  std::vector<int32_t> list0;
  for (int32_t i = 0; i < 16; ++i) list0.push_back(i == 0 ? 2 : 1);  // 10, 11, ... 25
  std::vector<int32_t> list6(64, 0);
  list6[0] = 12;  // every entry 20
  SpsFields f;
  f.scaling = true;
  f.lists = {list0, {}, {-8}, {}, {4, 1, -13}, {}, list6, {}};
  H2SequenceParSet sps;
  ASSERT_TRUE(ParseSps(f, sps));
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(sps.scalingLists[0].entries[i], 10 + i);
  EXPECT_EQ(sps.scalingLists[0].maxValue, 25);
  EXPECT_TRUE(sps.scalingLists[1].IsSame(sps.scalingLists[0]));
  EXPECT_TRUE(sps.scalingLists[2].IsSame(H2DefaultScalingList4x4Intra()));
  EXPECT_TRUE(sps.scalingLists[3].IsSame(H2DefaultScalingList4x4Inter()));
  const uint8_t list4[16] = {12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13};
  EXPECT_EQ(std::memcmp(sps.scalingLists[4].entries, list4, 16), 0);
  EXPECT_TRUE(sps.scalingLists[5].IsSame(sps.scalingLists[4]));
  EXPECT_EQ(sps.scalingLists[6].entries[63], 20);
  EXPECT_TRUE(sps.scalingLists[7].IsSame(H2DefaultScalingList8x8Inter()));
  EXPECT_TRUE(sps.scalingLists[8].IsSame(sps.scalingLists[6]));
  EXPECT_TRUE(sps.scalingLists[9].IsSame(sps.scalingLists[7]));
  EXPECT_TRUE(sps.scalingLists[10].IsSame(sps.scalingLists[6]));
  EXPECT_TRUE(sps.scalingLists[11].IsSame(sps.scalingLists[7]));

  // No matrix: all flat.
  ASSERT_TRUE(ParseSps(SpsFields{}, sps));
  for (const H2ScalingList& list : sps.scalingLists) EXPECT_EQ(list.maxValue, 16);
  EXPECT_EQ(sps.scalingLists[11].size, 64);
}

TEST(SequenceParSetTest, IsSameIgnoresSarValuesOnly) {
  SpsFields a;
  a.vui = true, a.aspect = 255, a.sarW = 4, a.sarH = 3;
  SpsFields b = a;
  b.sarW = 5;
  SpsFields c = a;
  c.level = 41;
  H2SequenceParSet sa, sb, sc;
  ASSERT_TRUE(ParseSps(a, sa));
  ASSERT_TRUE(ParseSps(b, sb));
  ASSERT_TRUE(ParseSps(c, sc));
  EXPECT_TRUE(sa.IsSame(sb));
  EXPECT_FALSE(sa.IsSame(sc));
  CStringBuilder text;
  sa.Describe(text);
  EXPECT_NE(std::string(text.c_str()).find("Size:1920x1088"), std::string::npos);
}

TEST(SequenceParSetTest, Extension) {
  H2SequenceParSet sps;
  ASSERT_TRUE(ParseSps(SpsFields{}, sps));
  H2BitWriter other;
  other.Ue(1), other.Ue(0), other.Flag(false), other.Trailing();
  Reader wrongId(other.Bytes());
  EXPECT_FALSE(sps.ParseExtension(*wrongId.source));

  H2BitWriter alpha;
  alpha.Ue(0), alpha.Ue(1), alpha.Ue(2), alpha.Flag(true), alpha.U(11, 1023), alpha.U(11, 5), alpha.Flag(false),
      alpha.Trailing();
  Reader ok(alpha.Bytes());
  ASSERT_TRUE(sps.ParseExtension(*ok.source));
  EXPECT_EQ(sps.aux_format_idc, 1);
  EXPECT_EQ(sps.bitDepthAux, 10);
  EXPECT_TRUE(sps.alpha_incr_flag);
  EXPECT_EQ(sps.alpha_opaque_value, 1023);
  EXPECT_EQ(sps.alpha_transparent_value, 5);

  // A failed extension changes nothing.
  H2BitWriter bad;
  bad.Ue(0), bad.Ue(0), bad.Flag(false), bad.U(8, 0);
  Reader badReader(bad.Bytes());
  EXPECT_FALSE(sps.ParseExtension(*badReader.source));
  EXPECT_EQ(sps.aux_format_idc, 1);
}

}  // namespace
