/*
 * Checks the picture parameter set parser by writing bit streams field by field and parsing them
 * against an SPS held in memory. The parser tests fill a PpsFields, BuildPps turns it into bytes,
 * and Finder answers the SPS that the PPS refers to. A successful parse leaves a mark on that SPS,
 * so where parses share one Finder their order matters. The slice-group tests go around the PPS:
 * they parse an H2SliceGroupInfo directly, or set its fields by hand and compare the map built
 * from it with a table.
 */
#include "h264/syntax/picture_par_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "codec/testing/bit_fixtures.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

// The live SPS: CIF (22 x 18 macroblocks) at level 3.0.
class Finder : public H2SequenceParSetFinder {
 public:
  // Writes an SPS with id 0 and parses it; callers check ok before relying on sps. The chroma, bit
  // depth and matrix fields exist in the High profile syntax but not in Main, so they are written
  // for profile 100 and left out for 77.
  explicit Finder(int32_t profile = 100, bool spsMatrix = false) {
    H2BitWriter w;
    w.U(8, profile), w.U(8, 0), w.U(8, 30), w.Ue(0);
    if (profile == 100) {
      w.Ue(1), w.Ue(0), w.Ue(0), w.Flag(false), w.Flag(spsMatrix);
      if (spsMatrix) {
        w.Flag(true);  // list 0: every entry 20
        // The first delta counts from 8, so 8 + 12 = 20, and the 15 zero deltas after it repeat
        // that value.
        w.Se(12);
        for (int32_t i = 1; i < 16; ++i) w.Se(0);
        // Lists 1 to 7 are flagged absent, which leaves them to the SPS's own fall-back rules.
        for (int32_t i = 1; i < 8; ++i) w.Flag(false);
      }
    }
    // Width and height are coded minus 1: 21 and 17 give 22 x 18 = 396 map units, the N that the
    // slice-group cases are built around.
    w.Ue(0), w.Ue(0), w.Ue(2), w.Ue(1), w.Flag(false), w.Ue(21), w.Ue(17), w.Flag(true), w.Flag(true),
        w.Flag(false), w.Flag(false), w.Trailing();
    Reader r(w.Bytes());
    // 77 is the position that a later PPS of this SPS is expected to report as its
    // sequencePosition.
    sps.streamPosition = 77;
    ok = sps.Parse(*r.source, 77, H2ProcessorOptions{});
  }
  H2SequenceParSet* FindSequenceParSet(int32_t id) override { return id == sps.id ? &sps : nullptr; }
  H2SequenceParSet sps;
  bool ok = false;
};

// The PPS fields that the tests vary; the defaults make a PPS that parses. Values are raw syntax
// elements, so l0Minus1 = 2 means three references.
struct PpsFields {
  int32_t spsId = 0;
  std::vector<uint64_t> sliceGroups = {0};  // ue(v)s from num_slice_groups_minus1
  int32_t l0Minus1 = 2;
  int32_t bipred = 0;
  int32_t qpMinus26 = 0;
  int32_t chromaOffset = 0;
  bool extension = false;
  bool transform8x8 = false;
  bool matrix = false;
  // Scaling list deltas by list index; an empty or missing inner vector is written as an absent
  // list.
  std::vector<std::vector<int32_t>> lists;
  int32_t secondChroma = 0;
  int32_t extraBits = 0;  // written before the trailing bits
};

// Starts at seq_parameter_set_id, because Parse expects the reader to stand behind
// pic_parameter_set_id already.
std::vector<uint8_t> BuildPps(const PpsFields& f) {
  H2BitWriter w;
  w.Ue(f.spsId);
  w.Flag(true);
  w.Flag(false);
  for (uint64_t v : f.sliceGroups) w.Ue(v);
  w.Ue(f.l0Minus1);
  w.Ue(0);
  w.Flag(false);
  w.U(2, f.bipred);
  w.Se(f.qpMinus26);
  w.Se(0);
  w.Se(f.chromaOffset);
  w.Flag(true), w.Flag(false), w.Flag(false);
  if (f.extension) {
    w.Flag(f.transform8x8);
    w.Flag(f.matrix);
    if (f.matrix) {
      // Two 8x8 lists follow the six 4x4 lists when the 8x8 transform is on. The flag count must
      // match what the parser reads, or every later field shifts.
      const int32_t count = f.transform8x8 ? 8 : 6;
      for (int32_t i = 0; i < count; ++i) {
        const bool present = i < static_cast<int32_t>(f.lists.size()) && !f.lists[i].empty();
        w.Flag(present);
        if (present) {
          for (int32_t d : f.lists[i]) w.Se(d);
        }
      }
    }
    w.Se(f.secondChroma);
  }
  for (int32_t i = 0; i < f.extraBits; ++i) w.Flag(true);
  w.Trailing();
  return w.Bytes();
}

bool ParsePps(const PpsFields& f, H2PictureParSet& pps, Finder& finder) {
  Reader r(BuildPps(f));
  return pps.Parse(*r.source, finder, 500);
}

TEST(PictureParSetTest, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    int32_t profile;
    PpsFields fields;
    bool ok;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, int32_t profile, bool ok, auto change) {
    PpsFields f;
    change(f);
    cases.push_back({name, profile, f, ok});
  };
  add("plain", 100, true, [](PpsFields&) {});
  add("unknown SPS", 100, false, [](PpsFields& f) { f.spsId = 1; });
  add("SPS id 32", 100, false, [](PpsFields& f) { f.spsId = 32; });
  add("32 references", 100, true, [](PpsFields& f) { f.l0Minus1 = 31; });
  // Also coded minus 1: 31 stands for 32 references, the most allowed, and 32 for 33.
  add("33 references", 100, false, [](PpsFields& f) { f.l0Minus1 = 32; });
  add("bipred 3", 100, false, [](PpsFields& f) { f.bipred = 3; });
  // The coded value is an offset from 26, so -26 gives QP 0, the lowest allowed here, while 26
  // gives 52, one past the top of 51.
  add("qp 0", 100, true, [](PpsFields& f) { f.qpMinus26 = -26; });
  add("qp 52", 100, false, [](PpsFields& f) { f.qpMinus26 = 26; });
  add("chroma offset 13", 100, false, [](PpsFields& f) { f.chromaOffset = 13; });
  add("high extension", 100, true, [](PpsFields& f) { f.extension = true, f.transform8x8 = true; });
  // The same extension bits that profile 100 accepts are refused when the SPS is Main.
  add("main with extension bits", 77, false, [](PpsFields& f) { f.extension = true, f.transform8x8 = true; });
  add("second chroma 13", 100, false, [](PpsFields& f) { f.extension = true, f.secondChroma = -13; });
  // Slice groups (N = 396 map units).
  add("type 0", 100, true, [](PpsFields& f) { f.sliceGroups = {2, 0, 4, 0, 395}; });
  // Runs are coded minus 1, so 396 asks for 397 map units, one more than the picture has; the 395
  // in the case above is the longest that fits.
  add("type 0 run of N", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 0, 4, 396}; });
  add("type 0 more groups than bits", 100, false, [](PpsFields& f) { f.sliceGroups = {1000000, 0, 1, 1}; });
  // Top-left 23 is row 1, column 1 and bottom-right 100 is row 4, column 12 (4 * 22 + 12), a
  // proper rectangle. Swapping the two corners must be refused.
  add("type 2", 100, true, [](PpsFields& f) { f.sliceGroups = {1, 2, 23, 100}; });
  add("type 2 reversed", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 2, 100, 23}; });
  // Types 3 to 5 describe exactly two groups, and the coded 2 means three.
  add("type 3 with 3 groups", 100, false, [](PpsFields& f) { f.sliceGroups = {2, 3}; });
  add("type 7", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 7}; });
  add("type 4 rate N", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 4, 0, 395}; });
  add("type 6 wrong size", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 6, 394}; });
  // The size is right this time, but the 396 one-bit group ids that must follow run past the end
  // of the data.
  add("type 6 without ids", 100, false, [](PpsFields& f) { f.sliceGroups = {1, 6, 395}; });
  for (const Case& c : cases) {
    // Each case gets its own SPS, since a successful parse changes it.
    Finder finder(c.profile);
    ASSERT_TRUE(finder.ok);
    H2PictureParSet pps(3);
    std::vector<uint8_t> bytes = BuildPps(c.fields);
    // Type 3-5 direction flags are written as ue(0) = "1" above; that suffices.
    Reader r(bytes);
    EXPECT_EQ(pps.Parse(*r.source, finder, 500), c.ok) << c.name;
  }
}

TEST(PictureParSetTest, ExtensionOnlyWhenMoreDataFollows) {
  // High profile: R < 4 bits reads none; 4-8 bits read none when they are
  // the stop bit and zeros, else the extension; more than 8 always.
  struct Case {
    int32_t extraZeroBytes;
    bool extension;
    bool ok;
    bool transform8x8;
  };
  // The stop bit alone (no extension): parses.
  Finder finder;
  H2PictureParSet plain;
  ASSERT_TRUE(ParsePps(PpsFields{}, plain, finder));
  EXPECT_FALSE(plain.transform_8x8_mode_flag);
  // Without the extension the second chroma offset takes the value of the first.
  EXPECT_EQ(plain.second_chroma_qp_index_offset, plain.chroma_qp_index_offset);
  // The first PPS to refer to an SPS keeps the position passed to Parse and marks the SPS as
  // referenced; the next one gets the SPS's own position, 77.
  EXPECT_EQ(plain.sequencePosition, 500);  // first PPS of the SPS
  EXPECT_TRUE(finder.sps.referenced);
  H2PictureParSet again;
  ASSERT_TRUE(ParsePps(PpsFields{}, again, finder));
  EXPECT_EQ(again.sequencePosition, 77);
  // The two differ in sequencePosition (500 and 77), so IsSame must leave that field out.
  EXPECT_TRUE(plain.IsSame(again));

  PpsFields ext;
  ext.extension = true, ext.transform8x8 = true, ext.secondChroma = -2;
  H2PictureParSet withExt;
  ASSERT_TRUE(ParsePps(ext, withExt, finder));
  EXPECT_TRUE(withExt.transform_8x8_mode_flag);
  EXPECT_EQ(withExt.second_chroma_qp_index_offset, -2);
  EXPECT_FALSE(withExt.IsSame(plain));

  // Extension "1 0 1" (3 bits + trailing bit = 4 bits: 1010) reads as data.
  PpsFields short4;
  short4.extension = true, short4.transform8x8 = true, short4.secondChroma = 0;
  H2PictureParSet p4;
  ASSERT_TRUE(ParsePps(short4, p4, finder));
  EXPECT_TRUE(p4.transform_8x8_mode_flag);
}

TEST(PictureParSetTest, ScalingListFallBack) {
  // SPS without matrices: PPS list 0 absent -> Default_4x4_Intra.
  Finder flat;
  PpsFields f;
  f.extension = true, f.matrix = true, f.transform8x8 = true;
  // The delta -8 brings list 3 to 8 - 8 = 0 at its first entry, which selects the default list and
  // ends the deltas there. The other lists are absent and fall back.
  f.lists = {{}, {}, {}, {-8}, {}, {}, {}, {}};
  H2PictureParSet pps;
  ASSERT_TRUE(ParsePps(f, pps, flat));
  EXPECT_TRUE(pps.scalingLists[0].IsSame(H2DefaultScalingList4x4Intra()));
  // An absent list 2 copies list 1, which copied list 0, so the default chosen for list 0 reaches
  // it.
  EXPECT_TRUE(pps.scalingLists[2].IsSame(H2DefaultScalingList4x4Intra()));
  EXPECT_TRUE(pps.scalingLists[3].IsSame(H2DefaultScalingList4x4Inter()));
  EXPECT_TRUE(pps.scalingLists[7].IsSame(H2DefaultScalingList8x8Inter()));
  EXPECT_TRUE(pps.scalingLists[10].IsSame(flat.sps.scalingLists[10]));  // beyond C: the SPS's

  // SPS with a matrix (list 0 all 20): PPS list 0 absent -> the SPS's.
  Finder matrix(100, true);
  ASSERT_TRUE(matrix.ok);
  // The pps object is reused, so this parse must replace the lists left by the one before.
  ASSERT_TRUE(ParsePps(f, pps, matrix));
  EXPECT_EQ(pps.scalingLists[0].maxValue, 20);
  EXPECT_TRUE(pps.scalingLists[1].IsSame(pps.scalingLists[0]));
  EXPECT_TRUE(pps.scalingLists[6].IsSame(matrix.sps.scalingLists[6]));

  // Six lists without the 8x8 transform: 6-11 from the SPS.
  PpsFields six;
  six.extension = true, six.matrix = true;
  six.lists = {std::vector<int32_t>(16, 0)};
  // 8 + 2 = 10, and the zero deltas keep all 16 entries at 10.
  six.lists[0][0] = 2;
  ASSERT_TRUE(ParsePps(six, pps, flat));
  EXPECT_EQ(pps.scalingLists[0].entries[0], 10);
  // An SPS without matrices has flat lists of 16.
  EXPECT_EQ(pps.scalingLists[6].maxValue, 16);

  // No PPS matrix: the SPS's lists.
  ASSERT_TRUE(ParsePps(PpsFields{}, pps, matrix));
  for (int32_t i = 0; i < 12; ++i) EXPECT_TRUE(pps.scalingLists[i].IsSame(matrix.sps.scalingLists[i])) << i;
}

TEST(SliceGroupInfoTest, ChangeCycleBits) {
  struct Case {
    int32_t w, h, rateMinus1, bits;
  };
  // The width is Ceil(Log2(N / rate + 1)) with an exact division. For 7 x 1 at rate 2 that is
  // Log2(4.5), so 3 bits; an integer division would give Log2(4), only 2.
  const Case cases[] = {{11, 9, 0, 7}, {11, 9, 1, 6}, {7, 1, 1, 3}, {22, 18, 0, 9}, {2, 1, 0, 2}};
  for (const Case& c : cases) {
    H2BitWriter w;
    // The 16 one bits exceed the widest field tested (9 bits), so the cycle read is all ones in
    // every case.
    w.Ue(1), w.Ue(4), w.Flag(true), w.Ue(c.rateMinus1), w.U(16, 0xFFFF), w.Trailing();
    Reader r(w.Bytes());
    H2SliceGroupInfo info;
    ASSERT_TRUE(info.Parse(*r.source, c.w, c.h, true));
    EXPECT_EQ(info.changeCycleBits, c.bits) << c.w << "x" << c.h << " rate " << c.rateMinus1 + 1;
    // The slice reads that many bits: all ones, clamped to N map units.
    ASSERT_TRUE(info.ReadChangeCycle(*r.source));
    // The cycle itself is kept as read and only the product with the rate is clamped: for 11 x 9
    // at rate 2, 63 * 2 = 126 becomes 99.
    EXPECT_EQ(info.slice_group_change_cycle, (1 << c.bits) - 1);
    EXPECT_EQ(info.mapUnitsInSliceGroup0, c.w * c.h);
    EXPECT_EQ(info.state, 2);
  }
}

TEST(SliceGroupInfoTest, LaterSlicesMustRepeatTheCycle) {
  H2BitWriter w;
  // Rate 2 on 99 map units makes the cycle 6 bits wide, so the three values stand for three
  // slices: 5, the same 5 again, then a differing 6.
  w.Ue(1), w.Ue(5), w.Flag(false), w.Ue(1), w.U(6, 5), w.U(6, 5), w.U(6, 6), w.Trailing();
  Reader r(w.Bytes());
  H2SliceGroupInfo info;
  ASSERT_TRUE(info.Parse(*r.source, 11, 9, true));
  ASSERT_TRUE(info.ReadChangeCycle(*r.source));
  // Cycle 5 times rate 2.
  EXPECT_EQ(info.mapUnitsInSliceGroup0, 10);
  EXPECT_TRUE(info.ReadChangeCycle(*r.source));
  EXPECT_FALSE(info.ReadChangeCycle(*r.source));
}

// One expected result: the inputs of Build, then the map and the three next tables in the order of
// H2SliceGroupMap::next.
struct MapVector {
  int32_t w, h;
  bool frameMbsOnly;
  int32_t type, groups, d, units0;
  std::vector<int32_t> values, map;
  std::vector<int32_t> next[3];
};

const MapVector kMapVectors[] = {
#include "h264/testdata/slice_group_map_table.inc"
};

// Against a python model of the standard's map rules and NextMbAddress.
TEST(SliceGroupMapTest, MatchesTheStandardsRules) {
  for (const MapVector& v : kMapVectors) {
    H2SliceGroupInfo info;
    // Parse and ReadChangeCycle are bypassed, so the state they would leave, cycle recorded, is
    // set by hand along with units0.
    info.state = 2;
    info.widthMbs = v.w;
    info.heightMapUnits = v.h;
    info.frame_mbs_only_flag = v.frameMbsOnly;
    info.slice_group_map_type = v.type;
    info.numSliceGroups = v.groups;
    info.slice_group_change_direction_flag = v.d != 0;
    info.mapUnitsInSliceGroup0 = v.units0;
    info.values = v.values;
    H2SliceGroupMap map;
    map.Build(info);
    SCOPED_TRACE(testing::Message() << v.w << "x" << v.h << " type " << v.type << " d " << v.d);
    EXPECT_EQ(map.map, v.map);
    for (int32_t t = 0; t < 3; ++t) EXPECT_EQ(map.next[t], v.next[t]) << "table " << t;
  }
}

}  // namespace
