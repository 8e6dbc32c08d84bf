/*
 * Exercises the SEI payload parsers, the access unit delimiter and the NAL statistics by building
 * bit strings and comparing the parsed fields with expected values. The table-driven tests write
 * their input with H2BitWriter, wrap the bytes in a Reader and call Parse against an SPS the row
 * has prepared. Members are often preset to 5 or -1 first, so a field that Parse resets can be
 * told from one it never touched. Failure rows matter as much as good ones: they pin down which
 * fields a rejected payload has already changed.
 */
#include "h264/syntax/sei_payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "codec/testing/bit_fixtures.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

// A reader over exactly the written bits' bytes (zero slack after them for
// the 32-bit loads).
CCountedPtr<H2Slice> MakeSlice() {
  // Parsing picture timing needs an SPS behind the slice, so tests start from default objects and
  // set just the fields they care about. A slice without an SPS makes Parse fail.
  CCountedPtr<H2Slice> slice(new H2Slice());
  slice->sps = new H2SequenceParSet();
  return slice;
}

// The lengths are stored as final bit counts, not as the minus-one codes of the bitstream. CPB
// rates and delays stay at their defaults.
void SetHrd(H2HrdParameters& hrd, int32_t cpbCount, int32_t initialLength, int32_t cpbLength, int32_t dpbLength,
            int32_t timeOffsetLength) {
  hrd.present = true;
  hrd.cpbCount = cpbCount;
  hrd.initialCpbRemovalDelayLength = initialLength;
  hrd.cpbRemovalDelayLength = cpbLength;
  hrd.dpbOutputDelayLength = dpbLength;
  hrd.timeOffsetLength = timeOffsetLength;
}

TEST(SeiPayloadsTest, ClockTimestamps) {
  struct Case {
    const char* name;
    std::function<void(H2BitWriter&)> bits;  // behind clock_timestamp_flag 1
    int32_t timeOffsetLength;
    bool ok;
    int64_t timestamp;
  };
  // time_scale 60000, num_units_in_tick 1001. ct_type 1, counting_type 4.
  auto head = [](H2BitWriter& w, bool nuit, bool full, int32_t nFrames) {
    // Writes the 19-bit fixed part in coded order: ct_type 1, nuit_field_based_flag, counting_type
    // 4, full_timestamp_flag, discontinuity_flag 1, cnt_dropped_flag 0, n_frames. What must follow
    // depends on the full flag.
    w.U(2, 1), w.Flag(nuit), w.U(5, 4), w.Flag(full), w.Flag(true), w.Flag(false), w.U(8, nFrames);
  };
  // In the first row, seconds 2 and minutes 1 make 62 s, or 3720000 units. Three frames of 1001
  // units count double because nuit_field_based_flag is set, adding 6006. A full timestamp carries
  // seconds, minutes and hours without flags, while the other form puts a flag before each part.
  const std::vector<Case> cases = {
      {"full 0:01:02, 3 frames, field based", [&](H2BitWriter& w) { head(w, true, true, 3), w.U(6, 2), w.U(6, 1), w.U(5, 0); },
       0, true, 62 * 60000 + 3 * 1001 * 2},
      {"seconds only", [&](H2BitWriter& w) { head(w, false, false, 0), w.Flag(true), w.U(6, 5), w.Flag(false); }, 0, true,
       5 * 60000},
      {"seconds, minutes, hours", [&](H2BitWriter& w) {
         // Each flag announces the next larger unit. The sum is 10921 s, so 655260000 units plus
         // one frame of 1001.
         head(w, false, false, 1), w.Flag(true), w.U(6, 1), w.Flag(true), w.U(6, 2), w.Flag(true), w.U(5, 3);
       }, 0, true, (3 * 3600 + 2 * 60 + 1) * int64_t{60000} + 1001},
      {"no seconds: no minutes either", [&](H2BitWriter& w) { head(w, false, false, 2), w.Flag(false); }, 0, true, 2002},
      {"4-bit offset 1111 is -1", [&](H2BitWriter& w) { head(w, false, false, 0), w.Flag(false), w.U(4, 15); }, 4, true, -1},
      {"4-bit offset 0111 is 7", [&](H2BitWriter& w) { head(w, false, false, 0), w.Flag(false), w.U(4, 7); }, 4, true, 7},
      {"31-bit offset, most negative", [&](H2BitWriter& w) {
         // Bit 30 is the sign bit of a 31-bit offset, so this checks that sign extension uses the
         // coded length.
         head(w, false, false, 0), w.Flag(false), w.U(31, uint64_t{1} << 30);
       }, 31, true, -(int64_t{1} << 30)},
      {"ct_type 3 fails", [](H2BitWriter& w) { w.U(2, 3), w.U(17, 0), w.Flag(false); }, 0, false, 0},
      {"fixed part cut short", [](H2BitWriter& w) { w.U(2, 0), w.U(10, 0); }, 0, false, 0},
      {"full timestamp cut short", [&](H2BitWriter& w) { head(w, false, true, 0), w.U(6, 0); }, 0, false, 0},
      {"offset cut short", [&](H2BitWriter& w) { head(w, false, false, 0), w.Flag(false); }, 24, false, 0},
  };
  H2SequenceParSet sps;
  sps.time_scale = 60000;
  sps.num_units_in_tick = 1001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2BitWriter w;
    // This is clock_timestamp_flag. With it the cut rows hold 13, 26 and 21 bits, padded to 16, 32
    // and 24, while their fields need 20, 37 and 45.
    w.Flag(true);
    c.bits(w);
    // The cut cases end short of what they need even with the zero
    // padding of their last byte.
    Reader r(w.Bytes());
    H2ClockTimestamp clock;
    ASSERT_EQ(clock.Parse(r.source.get(), c.timeOffsetLength, sps), c.ok);
    if (c.ok) {
      EXPECT_EQ(clock.timestamp, c.timestamp);
    }
  }
  // The stale 5 shows that an absent timestamp is reset to -1, both for a clear flag and for a
  // null reader.
  H2ClockTimestamp clock;
  clock.timestamp = 5;
  Reader absent({0x00});
  EXPECT_TRUE(clock.Parse(absent.source.get(), 8, sps));
  EXPECT_EQ(clock.timestamp, -1);
  clock.timestamp = 5;
  EXPECT_TRUE(clock.Parse(nullptr, 8, sps));
  EXPECT_EQ(clock.timestamp, -1);
  // A reader with no bits is not the same as no reader: the flag itself cannot be read, so Parse
  // fails.
  Reader empty({});
  EXPECT_FALSE(clock.Parse(empty.source.get(), 0, sps));
}

TEST(SeiPayloadsTest, PicStructFromTheSliceWithoutTiming) {
  struct Case {
    bool field, bottom;
    int32_t top, bottomCount;
    int32_t picStruct, clocks;
  };
  // Fields give 1 for top and 2 for bottom. For frames the order counts decide: equal gives 0 with
  // one clock, top first gives 3 and bottom first gives 4, both with two clocks.
  const Case cases[] = {
      {true, false, 0, 0, 1, 1}, {true, true, 0, 0, 2, 1},  {false, false, 4, 4, 0, 1},
      {false, false, 4, 5, 3, 2}, {false, false, 5, 4, 4, 2},
  };
  for (const Case& c : cases) {
    CCountedPtr<H2Slice> slice = MakeSlice();
    slice->field_pic_flag = c.field;
    slice->bottom_field_flag = c.bottom;
    slice->topFieldOrderCnt = c.top;
    slice->bottomFieldOrderCnt = c.bottomCount;
    H2PicTiming timing;
    ASSERT_TRUE(timing.Parse(nullptr, *slice));
    EXPECT_EQ(timing.pic_struct, c.picStruct);
    EXPECT_EQ(timing.numClockTS, c.clocks);
    for (int32_t i = 0; i < c.clocks; ++i) EXPECT_EQ(timing.clock[i].timestamp, -1);
  }
  // A reader, but an SPS without pic_struct: the delays only, the structure
  // from the slice, and no clock timestamps read from what follows.
  CCountedPtr<H2Slice> slice = MakeSlice();
  SetHrd(slice->sps->nalHrd, 1, 24, 8, 8, 24);
  slice->topFieldOrderCnt = 4, slice->bottomFieldOrderCnt = 5;
  // Two 8-bit delays fill the first two bytes. The 0xFF bytes would show up as set clock flags if
  // Parse read on.
  Reader r({0x07, 0x09, 0xFF, 0xFF});
  H2PicTiming timing;
  ASSERT_TRUE(timing.Parse(r.source.get(), *slice));
  EXPECT_EQ(timing.cpb_removal_delay, 7);
  EXPECT_EQ(timing.dpb_output_delay, 9);
  EXPECT_EQ(timing.pic_struct, 3);
  EXPECT_EQ(timing.clock[0].timestamp, -1);
  EXPECT_EQ(timing.clock[1].timestamp, -1);
  EXPECT_EQ(r.source->bitOffset, 16);
  CCountedPtr<H2Slice> noSps(new H2Slice());
  EXPECT_FALSE(timing.Parse(nullptr, *noSps));
}

TEST(SeiPayloadsTest, PicTimingFields) {
  struct Case {
    const char* name;
    std::function<void(H2SequenceParSet&)> sps;
    std::function<void(H2BitWriter&)> bits;
    bool ok;
    int32_t cpb, dpb, picStruct, clocks;
    int64_t firstClock = -1;
  };
  auto structPresent = [](H2SequenceParSet& s) { s.pic_struct_present_flag = true; };
  // The first row gives the NAL HRD lengths of 24, the value an absent HRD also gets, and expects
  // the VCL lengths of 16 and 5. The second has NAL lengths of 13 and 7, which then win over the
  // VCL ones. An expected -1 in a failing row means the preset survived, so Parse stopped before
  // storing that field.
  const std::vector<Case> cases = {
      {"NAL length 24 defers to the VCL HRD's 16",
       [](H2SequenceParSet& s) { SetHrd(s.nalHrd, 1, 24, 24, 24, 24), SetHrd(s.vclHrd, 1, 24, 16, 5, 24); },
       [](H2BitWriter& w) { w.U(16, 0xBEEF), w.U(5, 17); }, true, 0xBEEF, 17, 0, 1},
      {"NAL lengths rule otherwise",
       [](H2SequenceParSet& s) { SetHrd(s.nalHrd, 1, 24, 13, 7, 0), SetHrd(s.vclHrd, 1, 24, 16, 5, 24); },
       [](H2BitWriter& w) { w.U(13, 2), w.U(7, 6); }, true, 2, 6, 0, 1},
      {"no HRD: no delays",
       structPresent, [](H2BitWriter& w) { w.U(4, 4), w.Flag(false), w.Flag(false); }, true, 0, 0, 4, 2},
      {"frame tripling has three clocks",
       structPresent, [](H2BitWriter& w) { w.U(4, 8), w.U(3, 0); }, true, 0, 0, 8, 3},
      {"pic_struct 9 fails and leaves 0", structPresent, [](H2BitWriter& w) { w.U(4, 9), w.U(4, 0); }, false, 0, 0, 0, -1},
      {"pic_struct cut short", structPresent, [](H2BitWriter&) {}, false, 0, 0, -1, -1},
      {"delays cut short", [](H2SequenceParSet& s) { SetHrd(s.vclHrd, 1, 24, 16, 16, 24); },
       [](H2BitWriter& w) { w.U(16, 1), w.U(8, 0); }, false, 1, 0, -1, -1},
      {"clock of a timing with HRD: the HRD's time-offset length",
       [](H2SequenceParSet& s) { SetHrd(s.nalHrd, 1, 24, 4, 4, 3), s.pic_struct_present_flag = true; },
       [](H2BitWriter& w) {
         // Delays 1 and 2 in 4 bits each, then pic_struct 0, which has a single clock, then its
         // clock_timestamp_flag.
         w.U(4, 1), w.U(4, 2), w.U(4, 0), w.Flag(true);
         // One frame and no seconds give 1001 units. The 3-bit offset that follows lowers this to
         // 1000.
         w.U(2, 0), w.Flag(false), w.U(5, 0), w.Flag(false), w.Flag(false), w.Flag(false), w.U(8, 1), w.Flag(false);
         w.U(3, 7);  // time_offset -1
       },
       true, 1, 2, 0, 1, 1001 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<H2Slice> slice = MakeSlice();
    c.sps(*slice->sps);
    H2BitWriter w;
    c.bits(w);
    Reader r(w.Bytes());
    H2PicTiming timing;
    // cpb_removal_delay needs no preset here. The expected dpb value of 0 in failing rows shows
    // that the delays are cleared before any reading.
    timing.pic_struct = -1, timing.dpb_output_delay = -1, timing.numClockTS = -1;
    ASSERT_EQ(timing.Parse(r.source.get(), *slice), c.ok);
    EXPECT_EQ(timing.cpb_removal_delay, c.cpb);
    EXPECT_EQ(timing.dpb_output_delay, c.dpb);
    EXPECT_EQ(timing.pic_struct, c.picStruct);
    EXPECT_EQ(timing.numClockTS, c.clocks);
    if (!c.ok) continue;
    // Matching the written length proves the right field widths were chosen, even where the values
    // alone would agree.
    EXPECT_EQ(r.source->bitOffset, w.BitLength()) << "every bit read";
    EXPECT_EQ(timing.clock[0].timestamp, c.firstClock);
  }
}

TEST(SeiPayloadsTest, Descriptions) {
  CCountedPtr<H2Slice> slice = MakeSlice();
  slice->sps->pic_struct_present_flag = true;
  slice->sps->time_scale = 50;
  slice->sps->num_units_in_tick = 1;
  // At time_scale 50, one second and two frames of one unit give 52. The 24 zero bits are a
  // time_offset: its length is 24 although no HRD is present. The absent second clock prints as
  // progressive because its ct_type is cleared to 0.
  H2BitWriter w;
  // TopBottomFields: one timestamp (interlaced, 1 s, 2 frames, discontinuity), one absent.
  w.U(4, 3), w.Flag(true), w.U(2, 1), w.Flag(false), w.U(5, 0), w.Flag(false), w.Flag(true), w.Flag(false), w.U(8, 2),
      w.Flag(true), w.U(6, 1), w.Flag(false), w.U(24, 0), w.Flag(false);
  Reader r(w.Bytes());
  H2PicTiming timing;
  ASSERT_TRUE(timing.Parse(r.source.get(), *slice));
  CStringBuilder text;
  timing.Describe(text);
  EXPECT_STREQ(text.c_str(),
               "[PicStruct:TopBottomFields CPBRemovalDelay:0 DPBOutputDelay:0 FieldOutputSpecs:["
               "[Type:interlaced TS:52 Discontinuity:1][Type:progressive TS:-1 Discontinuity:0]]]");
  EXPECT_STREQ(H2PicStructName(9), "Reserved");
  EXPECT_STREQ(H2ClockTypeName(3), "reserved");
}

TEST(SeiPayloadsTest, BufferingPeriod) {
  H2SequenceParSet sps;
  sps.id = 3;
  SetHrd(sps.nalHrd, 2, 20, 24, 24, 24);
  SetHrd(sps.vclHrd, 1, 10, 24, 24, 24);
  H2BitWriter w;
  // Each CPB takes a delay and an offset, first both NAL CPBs at 20 bits and then the VCL one at
  // 10, or 100 bits in all. 1023 fills its field and must stay positive.
  w.U(20, 161999), w.U(20, 18001), w.U(20, 5), w.U(20, 6), w.U(10, 1023), w.U(10, 1);
  Reader r(w.Bytes());
  ASSERT_TRUE(sps.ParseBufferingPeriod(*r.source));
  CStringBuilder text;
  DescribeBufferingPeriod(sps, text);
  EXPECT_STREQ(text.c_str(),
               "BufferingPeriodSEI:[ID:3 NAL:[ (0):[InitialCPBRemovalDelay:161999 InitialCPBRemovalDelayOffset:18001]"
               " (1):[InitialCPBRemovalDelay:5 InitialCPBRemovalDelayOffset:6]] VCL:[ (0):[InitialCPBRemovalDelay:1023"
               " InitialCPBRemovalDelayOffset:1]]]");

  // Cut inside the second NAL CPB: the first keeps its new values, the
  // second and the VCL HRD keep theirs.
  H2BitWriter cut;
  // The 60 bits pad to 64. The first CPB uses 40, and the remaining 24 are fewer than the 40 the
  // second needs, so neither of its values changes.
  cut.U(20, 7), cut.U(20, 8), cut.U(20, 9);
  Reader rc(cut.Bytes());
  EXPECT_FALSE(sps.ParseBufferingPeriod(*rc.source));
  EXPECT_EQ(sps.nalHrd.cpb[0].initialCpbRemovalDelay, 7);
  EXPECT_EQ(sps.nalHrd.cpb[0].initialCpbRemovalDelayOffset, 8);
  EXPECT_EQ(sps.nalHrd.cpb[1].initialCpbRemovalDelay, 5);
  EXPECT_EQ(sps.vclHrd.cpb[0].initialCpbRemovalDelay, 1023);

  // Without HRDs there is nothing to read.
  H2SequenceParSet plain;
  Reader none({});
  EXPECT_TRUE(plain.ParseBufferingPeriod(*none.source));
  CStringBuilder empty;
  DescribeBufferingPeriod(plain, empty);
  EXPECT_STREQ(empty.c_str(), "BufferingPeriodSEI:[ID:-1 NAL:[] VCL:[]]");
}

TEST(SeiPayloadsTest, AccessUnitDelimiter) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    int32_t primaryPicType;
  };
  // 0x30 is 001 10000, so type 1 with a proper tail. 0x31 has a stray last bit, 0x20 lacks the
  // stop bit and 0x18 has a second bit set in the tail. Failures leave the output at -1.
  const Case cases[] = {
      {{0x30}, true, 1}, {{0x10}, true, 0}, {{0xF0}, true, 7}, {{0x31}, false, -1},
      {{0x20}, false, -1}, {{0x18}, false, -1}, {{}, false, -1},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    int32_t type = -1;
    EXPECT_EQ(ParseAccessUnitDelimiter(*r.source, &type), c.ok) << int(c.bytes.empty() ? -1 : c.bytes[0]);
    EXPECT_EQ(type, c.primaryPicType);
  }
}

TEST(SeiPayloadsTest, NALStatistics) {
  H2NALStatistics stats;
  // Ranges must be set before units are counted, since a default histogram has a single bin. Bin 0
  // stands for the lowest value of the range, so startCodeLength.bins[0] counts codes of length 3.
  stats.payloadBits.SetRange(0, 12);
  stats.startCodeLength.SetRange(3, 4);
  stats.emptyUnits.SetRange(0, 2);
  stats.skippedBytes.SetRange(0, 2);
  stats.removedCount.SetRange(0, 4);
  stats.headerByte.SetRange(0, 255);
  struct Unit {
    H2NALUnitRecord record;
    int32_t bitLength;
  };
  // Record fields run header byte, payload length, removed count, start code length, skipped
  // bytes, empty units. 255 and 256 straddle the step from 8 to 9 bits.
  const Unit units[] = {
      {{0x67, 0, 0, 4, 0, 0}, 0},        {{0x68, 1, 0, 3, 0, 0}, 1},
      {{0x65, 255, 2, 3, 1, 0}, 8},      {{0x41, 256, 0, 4, 0, 1}, 9},
      {{0x01, 100000, 9, 3, 7, 3}, 17},
  };
  int64_t bytes = 0;
  for (const Unit& u : units) {
    UpdateNALStatistics(stats, u.record);
    bytes += u.record.payloadLength;
  }
  EXPECT_EQ(stats.payloadBytes, bytes);
  EXPECT_EQ(stats.payloadBits.count, 5);
  // The sum takes unclamped values: the last unit adds 17 here although it is counted in bin 12.
  EXPECT_EQ(stats.payloadBits.sum, 0 + 1 + 8 + 9 + 17);
  EXPECT_EQ(stats.payloadBits.bins[0], 1);   // the empty payload
  EXPECT_EQ(stats.payloadBits.bins[12], 1);  // 17 clamps to the highest bin
  EXPECT_EQ(stats.startCodeLength.bins[0], 3);
  EXPECT_EQ(stats.startCodeLength.bins[1], 2);
  EXPECT_EQ(stats.emptyUnits.sum, 4);
  EXPECT_EQ(stats.emptyUnits.bins[2], 1);
  EXPECT_EQ(stats.skippedBytes.sum, 8);
  EXPECT_EQ(stats.skippedBytes.bins[2], 1);
  EXPECT_EQ(stats.removedCount.sum, 11);
  EXPECT_EQ(stats.removedCount.bins[4], 1);
  EXPECT_EQ(stats.headerByte.bins[0x65], 1);
  EXPECT_EQ(stats.headerByte.sum, 0x67 + 0x68 + 0x65 + 0x41 + 0x01);
}

}  // namespace
