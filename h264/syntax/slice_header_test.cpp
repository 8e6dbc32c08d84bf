/*
 * Tests slice header parsing on bit streams written field by field. A SetsConfig describes the
 * parameter sets: Context writes and parses them and then serves as the parser's context, while
 * BuildSlice writes a matching header from SliceFields. Both must get the same SetsConfig, because
 * the sets decide which fields the parser expects, and a mismatch would shift the bits after it.
 * The tests cover accepted and refused headers, stored values, weights, and picture order counts
 * derived from a prepared H2PocContext.
 */
#include "h264/syntax/slice_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/bit_source.h"
#include "codec/testing/bit_fixtures.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

// BuildSlice writes nothing by itself for bottomPocPresent, weightedPred, bipredIdc or cabac, so a
// case that turns one on has to supply any extra header bits through a hook.
struct SetsConfig {
  bool frameMbsOnly = true;
  bool mbaff = false;
  int32_t pocType = 0;
  bool bottomPocPresent = false;
  bool weightedPred = false;
  int32_t bipredIdc = 0;
  bool deblockingPresent = true;
  bool cabac = false;
  // Used with pocType 1 only. The cycle adds up to 6, with running sums 2 and 6.
  std::vector<int32_t> pocOffsets = {2, 4};
};

// Level 3.0, 11 x 9 macroblocks (18 map-unit rows of fields when interlaced),
// maxFrameNum 16, MaxPicOrderCntLsb 16.
class Context : public H2SliceParseContext {
 public:
  explicit Context(const SetsConfig& c) {
    H2BitWriter s;
    s.U(8, 77), s.U(8, 0), s.U(8, 30), s.Ue(0), s.Ue(0), s.Ue(c.pocType);
    if (c.pocType == 0) s.Ue(0);
    if (c.pocType == 1) {
      // Sets offset_for_non_ref_pic to -1 and offset_for_top_to_bottom_field to 1; the type 1
      // expectations in the last test depend on both.
      s.Flag(false), s.Se(-1), s.Se(1), s.Ue(c.pocOffsets.size());
      for (int32_t o : c.pocOffsets) s.Se(o);
    }
    // Sizes are coded minus one: 11 macroblocks wide and 9 rows for frames only, 99 in all.
    // Otherwise 5 map units stand for 10 frame rows, which makes 110 macroblocks per frame, 55
    // MBAFF pairs, or 55 per field.
    s.Ue(2), s.Flag(false), s.Ue(10), s.Ue(c.frameMbsOnly ? 8 : 4), s.Flag(c.frameMbsOnly);
    if (!c.frameMbsOnly) s.Flag(c.mbaff);
    s.Flag(true), s.Flag(false), s.Flag(false), s.Trailing();
    sps = new H2SequenceParSet();
    Reader rs(s.Bytes());
    // The result is kept in a flag because gtest ASSERT macros cannot be used in a constructor;
    // the tests check it afterwards.
    spsOk = sps->Parse(*rs.source, 0, H2ProcessorOptions{});

    H2BitWriter p;
    // These bits begin with the id of the sequence set; the picture set's own id 0 goes to its
    // constructor. The zeros after the flags give one slice group and one default active reference
    // per list, which is why a second list modification command is too many.
    p.Ue(0), p.Flag(c.cabac), p.Flag(c.bottomPocPresent), p.Ue(0), p.Ue(0), p.Ue(0), p.Flag(c.weightedPred),
        p.U(2, c.bipredIdc), p.Se(0), p.Se(0), p.Se(0), p.Flag(c.deblockingPresent), p.Flag(false), p.Flag(false),
        p.Trailing();
    pps = new H2PictureParSet(0);
    Reader rp(p.Bytes());
    // The parser gets this object as its finder, so sps must be set by now. Calls made during
    // construction already reach the overrides below, since Context is the class being
    // constructed.
    ppsOk = pps->Parse(*rp.source, *this, 0);
  }
  // Only id 0 exists; for any other id the lookup gives null, which ParseHeader refuses.
  H2PictureParSet* FindPictureParSet(int32_t id) override { return id == 0 ? pps.Get() : nullptr; }
  H2SequenceParSet* FindSequenceParSet(int32_t id) override { return id == 0 ? sps.Get() : nullptr; }
  H2PocContext& GetPocContext() override { return poc; }

  CCountedPtr<H2SequenceParSet> sps;
  CCountedPtr<H2PictureParSet> pps;
  H2PocContext poc;
  bool spsOk = false;
  bool ppsOk = false;
};

// The header up to and after the picture order count; hooks write the
// optional parts.
struct SliceFields {
  int32_t firstMb = 0;
  int32_t sliceType = 0;  // P
  // IDR cases must set this to 0, because an IDR slice with any other frame_num is refused.
  int32_t frameNum = 1;
  bool field = false;
  bool bottom = false;
  int32_t idrPicId = 0;
  int32_t pocLsb = 2;
  std::function<void(H2BitWriter&)> poc;           // instead of pic_order_cnt_lsb
  std::function<void(H2BitWriter&)> afterPoc;      // override, lists, weights
  std::function<void(H2BitWriter&)> marking;       // dec_ref_pic_marking
  std::function<void(H2BitWriter&)> deblocking;
};

// Has to follow the reading order of ParseHeader exactly. frame_num and the count's low part take
// 4 bits each because the sets choose a maximum of 16 for both.
std::vector<uint8_t> BuildSlice(const SliceFields& f, const SetsConfig& c, bool idr, int32_t nalRefIdc) {
  H2BitWriter w;
  w.Ue(f.firstMb), w.Ue(f.sliceType), w.Ue(0), w.U(4, f.frameNum);
  if (!c.frameMbsOnly) {
    w.Flag(f.field);
    if (f.field) w.Flag(f.bottom);
  }
  if (idr) w.Ue(f.idrPicId);
  if (f.poc) {
    f.poc(w);
  } else if (c.pocType == 0) {
    w.U(4, f.pocLsb);
  }
  if (f.afterPoc) {
    f.afterPoc(w);
  } else if (f.sliceType % 5 == 0) {
    w.Flag(false), w.Flag(false);  // no override, no modification
  }
  // Same condition as in the parser: with nalRefIdc 0 the header has no marking part, and the
  // marking hook is not called.
  if (nalRefIdc != 0) {
    if (f.marking) {
      f.marking(w);
    } else if (idr) {
      w.Flag(false), w.Flag(false);
    } else {
      w.Flag(false);
    }
  }
  w.Se(0);  // slice_qp_delta
  if (f.deblocking) {
    f.deblocking(w);
  } else if (c.deblockingPresent) {
    // Value 0 leaves the filter on, so two offsets must follow; a hook that writes 1 must not add
    // them.
    w.Ue(0), w.Se(0), w.Se(0);
  }
  w.Flag(true);  // slice data follows
  return w.Bytes();
}

// nalRefIdc goes both to the writer and to the parser, which must agree on whether marking bits
// exist.
bool Parse(H2Slice& slice, Context& context, const SliceFields& f, const SetsConfig& c, bool idr = false,
           int32_t nalRefIdc = 1) {
  Reader r(BuildSlice(f, c, idr, nalRefIdc));
  return slice.ParseHeader(*r.source, context, idr ? 5 : 1, nalRefIdc);
}

TEST(SliceHeaderTest, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    SetsConfig sets;
    SliceFields fields;
    bool idr;
    bool ok;
  };
  std::vector<Case> cases;
  // Starts from the default P slice and lets the case change only what it is about, so a refusal
  // points to that change.
  auto add = [&](const char* name, bool ok, auto change, bool idr = false) {
    Case c{name, {}, {}, idr, ok};
    change(c.sets, c.fields);
    cases.push_back(std::move(c));
  };
  add("P slice", true, [](SetsConfig&, SliceFields&) {});
  add("IDR", true, [](SetsConfig&, SliceFields& f) { f.frameNum = 0, f.sliceType = 7; }, true);
  add("IDR frame_num 1", false, [](SetsConfig&, SliceFields& f) { f.sliceType = 7; }, true);
  // One above the largest id, 65535.
  add("IDR id 65536", false, [](SetsConfig&, SliceFields& f) { f.frameNum = 0, f.sliceType = 7, f.idrPicId = 65536; }, true);
  add("slice_type 10", false, [](SetsConfig&, SliceFields& f) { f.sliceType = 10; });
  // 11 x 9 gives 99 macroblocks, so 98 is the last valid address and 99 the first refused one.
  add("last macroblock", true, [](SetsConfig&, SliceFields& f) { f.firstMb = 98; });
  add("first_mb past the picture", false, [](SetsConfig&, SliceFields& f) { f.firstMb = 99; });
  add("first_mb huge", false, [](SetsConfig&, SliceFields& f) { f.firstMb = 0x1000000; });
  // 54 is the last of 55 pairs. The frame has 110 macroblocks, and the parser doubles the address
  // before comparing.
  add("MBAFF last pair", true, [](SetsConfig& s, SliceFields& f) { s.frameMbsOnly = false, s.mbaff = true, f.firstMb = 54; });
  add("MBAFF pair past the picture", false,
      [](SetsConfig& s, SliceFields& f) { s.frameMbsOnly = false, s.mbaff = true, f.firstMb = 55; });
  add("field last macroblock", true,
      [](SetsConfig& s, SliceFields& f) { s.frameMbsOnly = false, f.field = true, f.firstMb = 54; });
  add("field past the picture", false,
      [](SetsConfig& s, SliceFields& f) { s.frameMbsOnly = false, f.field = true, f.firstMb = 55; });
  // The count is coded minus one, so 16 asks for 17 references where a frame may have 16. The
  // field case below writes 31 for its limit of 32.
  add("frame with 17 references", false, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(true), w.Ue(16), w.Flag(false); };
  });
  add("frame with 16 references", true, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(true), w.Ue(15), w.Flag(false); };
  });
  add("field with 32 references", true, [](SetsConfig& s, SliceFields& f) {
    s.frameMbsOnly = false, f.field = true;
    f.afterPoc = [](H2BitWriter& w) { w.Flag(true), w.Ue(31), w.Flag(false); };
  });
  // The flag announces commands, but the end code 3 comes first, leaving the list empty.
  add("modification ends at once", false, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(false), w.Flag(true), w.Ue(3); };
  });
  add("modification idc 4", false, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(false), w.Flag(true), w.Ue(4), w.Ue(0), w.Ue(3); };
  });
  add("modification one command", true, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(false), w.Flag(true), w.Ue(0), w.Ue(0), w.Ue(3); };
  });
  // With one active reference the list has room for one command, so the second is refused before
  // its value is read.
  add("more commands than references", false, [](SetsConfig&, SliceFields& f) {
    f.afterPoc = [](H2BitWriter& w) { w.Flag(false), w.Flag(true), w.Ue(0), w.Ue(0), w.Ue(1), w.Ue(0), w.Ue(3); };
  });
  // Writes n commands with operation 1 and value 0, then the end code. 32 fill the arrays exactly.
  auto mmcos = [](int32_t n) {
    return [n](H2BitWriter& w) {
      w.Flag(true);
      for (int32_t i = 0; i < n; ++i) w.Ue(1), w.Ue(0);
      w.Ue(0);
    };
  };
  add("32 marking operations", true, [&](SetsConfig&, SliceFields& f) { f.marking = mmcos(32); });
  add("33 marking operations", false, [&](SetsConfig&, SliceFields& f) { f.marking = mmcos(33); });
  add("marking operation 7", false, [](SetsConfig&, SliceFields& f) {
    f.marking = [](H2BitWriter& w) { w.Flag(true), w.Ue(7), w.Ue(0), w.Ue(0); };
  });
  add("deblocking idc 3", false, [](SetsConfig&, SliceFields& f) { f.deblocking = [](H2BitWriter& w) { w.Ue(3); }; });
  add("deblocking offset 7", false,
      [](SetsConfig&, SliceFields& f) { f.deblocking = [](H2BitWriter& w) { w.Ue(0), w.Se(7), w.Se(0); }; });
  // The three zero bits start an Exp-Golomb code, and the loop below cuts off the last byte, so
  // the header ends inside that code.
  add("truncated", false, [](SetsConfig&, SliceFields& f) { f.deblocking = [](H2BitWriter& w) { w.U(3, 0); }; });
  for (const Case& c : cases) {
    // Each case needs a fresh context, because an accepted header updates the picture order count
    // state.
    Context context(c.sets);
    // Without this check a broken parameter set could make the refused cases pass for the wrong
    // reason.
    ASSERT_TRUE(context.spsOk && context.ppsOk) << c.name;
    H2Slice slice;
    std::vector<uint8_t> bytes = BuildSlice(c.fields, c.sets, c.idr, 1);
    if (std::string(c.name) == "truncated") bytes.resize(bytes.size() - 1);
    Reader r(bytes);
    EXPECT_EQ(slice.ParseHeader(*r.source, context, c.idr ? 5 : 1, 1), c.ok) << c.name;
  }
}

TEST(SliceHeaderTest, FieldsAndPacking) {
  SetsConfig sets;
  Context context(sets);
  H2Slice slice;
  SliceFields f;
  f.sliceType = 7;
  f.frameNum = 0;
  f.idrPicId = 9;
  // Alpha -6 becomes nibble 0 and beta 6 becomes 12, hence 0x0C below.
  f.deblocking = [](H2BitWriter& w) { w.Ue(0), w.Se(-6), w.Se(6); };
  ASSERT_TRUE(Parse(slice, context, f, sets, true));
  EXPECT_EQ(slice.sliceType, 2);
  EXPECT_TRUE(slice.sliceTypeFixed);
  EXPECT_EQ(slice.idr_pic_id, 9);
  EXPECT_EQ(slice.deblocking[0], 0);
  EXPECT_EQ(slice.deblocking[1], 0x0C);
  EXPECT_EQ(slice.sps.Get(), context.sps.Get());

  // Parses into the same slice again: with the filter disabled no offsets are sent, and the byte
  // must return to 0x66 instead of keeping 0x0C.
  f.deblocking = [](H2BitWriter& w) { w.Ue(1); };
  ASSERT_TRUE(Parse(slice, context, f, sets, true));
  EXPECT_EQ(slice.deblocking[0], 1);
  EXPECT_EQ(slice.deblocking[1], 0x66);

  // Marking: operations with their values, 5 flags the context.
  SliceFields m;
  // Operation 3 takes 4 and 2, operation 5 takes nothing, operation 6 takes 1, and 0 ends the
  // list. Had operation 5 consumed a value, the third command would be misread.
  m.marking = [](H2BitWriter& w) { w.Flag(true), w.Ue(3), w.Ue(4), w.Ue(2), w.Ue(5), w.Ue(6), w.Ue(1), w.Ue(0); };
  ASSERT_TRUE(Parse(slice, context, m, sets));
  ASSERT_EQ(slice.marking.count, 3);
  EXPECT_EQ(slice.marking.operation[0], 3);
  EXPECT_EQ(slice.marking.value1[0], 4);
  EXPECT_EQ(slice.marking.value2[0], 2);
  EXPECT_EQ(slice.marking.operation[1], 5);
  EXPECT_EQ(slice.marking.value1[2], 1);
  EXPECT_TRUE(context.poc.currentHasMmco5);

  // Same picture: only first_mb_in_slice differs; nal_ref_idc 1 vs 2 differs.
  H2Slice a, b, c;
  SliceFields s1, s2;
  s2.firstMb = 50;
  ASSERT_TRUE(Parse(a, context, s1, sets));
  ASSERT_TRUE(Parse(b, context, s2, sets));
  ASSERT_TRUE(Parse(c, context, s1, sets, false, 2));
  EXPECT_TRUE(a.IsSamePicture(b));
  EXPECT_FALSE(a.IsSamePicture(c));
}

TEST(SliceHeaderTest, PredictionWeights) {
  struct Case {
    int32_t denom;
    int32_t weight;
    int32_t stored;
  };
  // Only denominator 0 clamps, to -64..63. The value 63 sits on the edge and stays, 100 is kept
  // once the denominator is 1, and -128 is the lowest weight that can be coded.
  const Case cases[] = {{0, 100, 63}, {0, -100, -64}, {1, 100, 100}, {0, 63, 63}, {7, -128, -128}};
  for (const Case& c : cases) {
    SetsConfig sets;
    sets.weightedPred = true;
    Context context(sets);
    SliceFields f;
    // Weights come right after the list modifications, so the hook also has to write the two flags
    // that BuildSlice would otherwise supply.
    f.afterPoc = [&c](H2BitWriter& w) {
      w.Flag(false), w.Flag(false);  // no override (1 reference), no modification
      w.Ue(c.denom), w.Ue(c.denom);
      w.Flag(true), w.Se(c.weight), w.Se(-3);  // luma
      w.Flag(false);                           // chroma default
    };
    H2Slice slice;
    ASSERT_TRUE(Parse(slice, context, f, sets)) << c.weight;
    ASSERT_EQ(slice.weights.lists[0].count, 1);
    EXPECT_EQ(slice.weights.lists[0].entry[0].lumaWeight, c.stored);
    EXPECT_EQ(slice.weights.lists[0].entry[0].lumaOffset, -3);
    EXPECT_EQ(slice.weights.lists[0].entry[0].cbWeight, 1 << c.denom);
    // A P slice has weights for list 0 only, so list 1 must stay empty.
    EXPECT_EQ(slice.weights.lists[1].count, 0);
  }
}

// Each row gives the state before the slice and the top count and frame number offset expected
// after it. Refused rows only check the return value.
TEST(SliceHeaderTest, PictureOrderCounts) {
  struct Case {
    const char* name;
    int32_t pocType;
    H2PocContext before;
    int32_t frameNum;
    int32_t lsb;
    int32_t nalRefIdc;
    bool ok;
    int32_t top;
    int32_t frameNumOffset;
  };
  // Previous lsb 14 followed by 2 falls by 12, more than half of 16, so msb rises from 32 to 48.
  // The next context goes the other way, from 2 to 14, and msb drops to 16.
  H2PocContext wrapLow;
  wrapLow.prevPicOrderCntMsb = 32, wrapLow.prevPicOrderCntLsb = 14, wrapLow.prevFrameNum = 3;
  H2PocContext wrapHigh;
  wrapHigh.prevPicOrderCntMsb = 32, wrapHigh.prevPicOrderCntLsb = 2, wrapHigh.prevFrameNum = 3;
  H2PocContext frameWrap;
  frameWrap.prevFrameNum = 15, frameWrap.prevFrameNumOffset = 32;
  // The old offset 32 must be ignored after operation 5. The top field count 6 takes the place of
  // the previous lsb, so lsb 8 is no wrap and the count is 8.
  H2PocContext afterMmco5;
  afterMmco5.prevFrameNum = 0, afterMmco5.prevFrameNumOffset = 32, afterMmco5.prevRefHasMmco5 = true;
  afterMmco5.prevRefTopFieldOrderCnt = 6;
  H2PocContext nearLimit;
  // The wrap from 15 to 0 adds 16 to an offset only 10 below the int32 maximum, so the offset
  // itself no longer fits.
  nearLimit.prevFrameNum = 15, nearLimit.prevFrameNumOffset = std::numeric_limits<int32_t>::max() - 10;
  H2PocContext halfLimit;
  // Here the offset fits but the count does not. Type 2 doubles 0x40000001 past int32, and type 1
  // multiplies about 2^29 cycles by 6.
  halfLimit.prevFrameNum = 0, halfLimit.prevFrameNumOffset = 0x40000000;
  const Case cases[] = {
      {"lsb wraps forward", 0, wrapLow, 4, 2, 1, true, 32 + 16 + 2, 0},
      {"lsb wraps back", 0, wrapHigh, 4, 14, 1, true, 32 - 16 + 14, 0},
      {"frame_num wraps", 2, frameWrap, 0, 0, 1, true, 2 * 48, 48},
      {"type 2 non-reference", 2, H2PocContext{}, 3, 0, 0, true, 5, 0},
      {"type 2 reference", 2, H2PocContext{}, 3, 0, 1, true, 6, 0},
      {"after operation 5", 0, afterMmco5, 0, 8, 1, true, 8, 0},
      {"frame offset leaves int32", 2, nearLimit, 0, 0, 1, false, 0, 0},
      {"type 2 count leaves int32", 2, halfLimit, 1, 0, 1, false, 0, 0},
      {"type 1 count leaves int32", 1, halfLimit, 1, 0, 1, false, 0, 0},
      // Type 1, cycle {2, 4}: absFrameNum 3 -> one cycle (6) + 2, plus delta 1.
      {"type 1", 1, H2PocContext{}, 3, 0, 1, true, 6 + 2 + 1, 0},
      {"type 1 non-reference", 1, H2PocContext{}, 3, 0, 0, true, 6 - 1 + 1, 0},
  };
  for (const Case& c : cases) {
    SetsConfig sets;
    sets.pocType = c.pocType;
    Context context(sets);
    ASSERT_TRUE(context.spsOk && context.ppsOk);
    context.poc = c.before;
    SliceFields f;
    f.frameNum = c.frameNum;
    f.pocLsb = c.lsb;
    // Type 1 sends deltas instead of an lsb. Only the first is written, since bottomPocPresent is
    // false and the second is then taken as 0.
    if (c.pocType == 1) f.poc = [](H2BitWriter& w) { w.Se(1); };
    H2Slice slice;
    ASSERT_EQ(Parse(slice, context, f, sets, false, c.nalRefIdc), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(slice.topFieldOrderCnt, c.top) << c.name;
    EXPECT_EQ(context.poc.currentFrameNumOffset, c.frameNumOffset) << c.name;
    EXPECT_EQ(context.poc.currentFrameNum, c.frameNum) << c.name;
    if (c.pocType == 1) {
      EXPECT_EQ(slice.bottomFieldOrderCnt, c.top + 1) << c.name;  // offset_for_top_to_bottom 1
    }
  }
}

}  // namespace
