// Slice sequences written bit by bit and decoded through the slice sequence
// on the decoder's thread and on the worker pool: the same planes with one
// and four workers, units retired in stream order, concealment of what a
// failed slice left undecoded up to the next slice's first macroblock,
// slices that claim the macroblocks of a running slice, the slice limits and
// the worker count.
#include "mpeg/md_slice_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "codec/bit_source_search.h"
#include "codec/testing/bit_fixtures.h"
#include "media/image_format.h"
#include "media/image_traits.h"
#include "mpeg/md_headers.h"
#include "mpeg/testing/md_bit_writer.h"

namespace {

// Intra macroblocks of a frame picture with frame_pred_frame_dct: type "1";
// luma blocks of dct_dc_size 1 with differential +1 or -1, chroma blocks of
// size 0, each block ended by "10".
void SequenceMacroblock(CBitWriter& w, bool up, const char* increment = "1") {
  w.Bits(increment).Bits("1");
  for (int32_t i = 0; i < 4; ++i) w.Bits("00").Bits(up ? "1" : "0").Bits("10");
  w.Bits("00 10 00 10");
}

// An increment's code: 1 to 15 after any number of escapes of 33 (n
// must leave 1 to 15 after them).
std::string SequenceIncrement(int32_t n) {
  static const char* const kCodes[] = {"",         "1",        "011",      "010",      "0011",     "0010",
                                       "00011",    "00010",    "0000111",  "0000110",  "00001011", "00001010",
                                       "00001001", "00001000", "00000111", "00000110"};
  std::string out;
  for (; n > 15; n -= 33) out += "00000001000 ";
  return out + kCodes[n];
}

// A slice of the picture: start code, quantiser_scale_code 8, no extra
// information, count macroblocks from column (of row, 1 for the first row),
// then stop bits: "" for a clean end, or a macroblock with an invalid type
// (the slice fails at that macroblock).
struct CSequenceSlice {
  int32_t row;
  int32_t column;
  int32_t count;
  bool up = true;
  bool fails = false;
  bool empty = false;  // the first increment is invalid: nothing decodes
};

std::vector<uint8_t> SequenceStream(const std::vector<CSequenceSlice>& slices) {
  std::vector<uint8_t> out;
  for (const CSequenceSlice& s : slices) {
    out.insert(out.end(), {0, 0, 1, uint8_t(s.row)});
    CBitWriter w;
    w.Put(8, 5).Put(0, 1);
    if (s.empty) {
      w.Bits("00000000001 1");
    } else {
      for (int32_t i = 0; i < s.count; ++i) SequenceMacroblock(w, s.up, i == 0 ? SequenceIncrement(s.column + 1).c_str() : "1");
      if (s.fails) w.Bits("1 000000 1111 1111");
    }
    out.insert(out.end(), w.mBytes.begin(), w.mBytes.end());
  }
  // A user data start code ends the picture's slices.
  out.insert(out.end(), {0, 0, 1, 0xB2, 0, 0, 0, 0});
  return out;
}

struct CSequencePicture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  int32_t width, height, mbWidth, mbHeight;

  CSequencePicture(int32_t w, int32_t h) : width(w), height(h), mbWidth(w / 16), mbHeight(h / 16) {
    sequence.width = w;
    sequence.height = h;
    sequence.mpeg2 = 1;
    std::memset(sequence.matrices, 16, sizeof sequence.matrices);
    sequence.RebuildScanMatrices();
    group.sequence = &sequence;
    picture.group = &group;
    picture.SetCodingType(kMDPictureI);
    picture.traits.SetStructure(kPictureFrame);
    picture.framePredFrameDCT = 1;
    picture.fCode[0][0] = picture.fCode[0][1] = picture.fCode[1][0] = picture.fCode[1][1] = 15;
  }
};

// What one decode of a picture's slices left.
struct CSequenceDecode {
  std::vector<uint8_t> planes[3];
  // A direct-output frame the concealment paints: 16 lines of 32 bytes per
  // macroblock, filled with kSequenceUntouched before the decode.
  std::vector<uint8_t> output;
  std::vector<int32_t> retired;  // the retired units' first macroblocks, in order
  MDSliceStatistics statistics;
  uint32_t next = 0;
  int32_t programmingErrors = 0;
};
constexpr uint8_t kSequenceUntouched = 0x55;

CSequenceDecode DecodeSequence(const CSequencePicture& p, const std::vector<uint8_t>& stream, int32_t workers, bool withOutput = false) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CSequenceDecode d;
  d.planes[0].assign(size_t(p.width) * p.height, 0);
  d.planes[1].assign(size_t(p.width / 2) * (p.height / 2), 0);
  d.planes[2].assign(size_t(p.width / 2) * (p.height / 2), 0);
  MDSliceTargets t{};
  for (int32_t i = 0; i < 3; ++i) t.mDestPlanes[i] = d.planes[i].data();
  t.mDestLumaPitch = p.width;
  t.mDestChromaPitch = p.width / 2;
  if (withOutput) {
    // RGB565 of normal geometry: the kernels write no direct output for it,
    // so what the output shows is the concealment alone.
    d.output.assign(size_t(p.mbWidth) * 32 * p.height, kSequenceUntouched);
    t.mOutputRows[0] = d.output.data();
    t.mOutputPitches[0] = p.mbWidth * 32;
    t.mTargetWord = uint32_t(kFormatRGB565) << 16;
  }
  MDSliceContext context{CCountedPtr<CRelayLogger>(logger)};
  const int32_t modes[2] = {1, 1};
  EXPECT_TRUE(context.PreparePicture(p.picture, t, modes, workers > 1));
  MDSliceSequence sequence(&context, CCountedPtr<CRelayLogger>(logger), nullptr, false);
  sequence.SetWorkerCount(workers);
  sequence.SetRetireObserver(
      [](void* user, const MDBlitUnit& unit) { static_cast<CSequenceDecode*>(user)->retired.push_back(unit.mFirstAddress); },
      &d);
  Reader reader(stream);
  CBitSource& r = *reader.source;
  const uint32_t first = UBitSource::NextStartCode(r, false);
  MDSliceRun run;
  run.reader = &r;
  run.picture = &p.picture;
  d.next = sequence.ProcessSliceSequence(first, run);
  sequence.FlushPicture();
  d.statistics = sequence.GetStatistics();
  d.programmingErrors = logger->ProgrammingErrors();
  return d;
}

// The macroblocks the concealment painted (all their output bytes zero);
// every other macroblock must be untouched.
std::set<int32_t> PaintedMacroblocks(const CSequencePicture& p, const CSequenceDecode& d) {
  std::set<int32_t> out;
  const size_t pitch = size_t(p.mbWidth) * 32;
  for (int32_t a = 0; a < p.mbWidth * p.mbHeight; ++a) {
    int32_t zero = 0, untouched = 0;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 32; ++x) {
        const uint8_t v = d.output[(size_t(a / p.mbWidth) * 16 + y) * pitch + size_t(a % p.mbWidth) * 32 + x];
        zero += v == 0 ? 1 : 0;
        untouched += v == kSequenceUntouched ? 1 : 0;
      }
    }
    EXPECT_TRUE(zero == 512 || untouched == 512) << "macroblock " << a << " partly painted";
    if (zero == 512) out.insert(a);
  }
  return out;
}

void ExpectSequencePlanes(const CSequenceDecode& a, const CSequenceDecode& b) {
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(a.planes[i] == b.planes[i]) << "plane " << i;
}

TEST(MDSliceSequenceTest, OneAndFourWorkersGiveTheSamePlanesAndRetireInStreamOrder) {
  // 120 x 16 macroblocks; each row in four slices starting at columns 0, 3,
  // 7 and 40 (the last after an escape), alternating the DC direction.
  CSequencePicture p(1920, 256);
  std::vector<CSequenceSlice> slices;
  std::vector<int32_t> starts;
  for (int32_t row = 1; row <= p.mbHeight; ++row) {
    const int32_t columns[] = {0, 3, 7, 40, p.mbWidth};
    for (int32_t i = 0; i < 4; ++i) {
      slices.push_back({row, columns[i], columns[i + 1] - columns[i], (row + i) % 2 == 0});
      starts.push_back((row - 1) * p.mbWidth + columns[i]);
    }
  }
  const std::vector<uint8_t> stream = SequenceStream(slices);
  const CSequenceDecode one = DecodeSequence(p, stream, 1);
  EXPECT_EQ(one.next, 0x1B2u);
  EXPECT_EQ(one.statistics.slices, int32_t(slices.size()));
  EXPECT_EQ(one.statistics.abortedSlices, 0);
  EXPECT_EQ(one.statistics.furthestMacroblock, p.mbWidth * p.mbHeight);
  // The slices wrote what their direction says: a rising and a falling DC.
  EXPECT_NE(one.planes[0][0], one.planes[0][16 * 3]);
  for (int32_t round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const CSequenceDecode four = DecodeSequence(p, stream, 4);
    ExpectSequencePlanes(one, four);
    EXPECT_EQ(four.next, 0x1B2u);
    EXPECT_EQ(four.retired, starts);
    EXPECT_EQ(four.statistics.slices, one.statistics.slices);
    EXPECT_EQ(four.statistics.pictureBits, one.statistics.pictureBits);
    EXPECT_EQ(four.statistics.furthestMacroblock, one.statistics.furthestMacroblock);
    EXPECT_EQ(four.programmingErrors, 0);
  }
}

TEST(MDSliceSequenceTest, WhatAFailedSliceLeftIsPaintedUpToTheNextSlice) {
  // 4 x 3 macroblocks with a direct-output frame.
  CSequencePicture p(64, 48);
  struct Case {
    const char* what;
    std::vector<CSequenceSlice> slices;
    std::set<int32_t> painted;
    int32_t aborted;
  };
  const Case cases[] = {
      {"no failure", {{1, 0, 4}, {2, 0, 4}, {3, 0, 4}}, {}, 0},
      {"a row's slice fails after two macroblocks", {{1, 0, 4}, {2, 0, 2, true, true}, {3, 0, 4}}, {6, 7}, 1},
      // The gap ends at the next slice's first macroblock, not at its
      // row's start (which lies before the failure).
      {"the next slice starts inside the same row", {{1, 0, 4}, {2, 0, 1, true, true}, {2, 3, 1}, {3, 0, 4}}, {5, 6}, 1},
      {"the last slice fails", {{1, 0, 4}, {2, 0, 4}, {3, 0, 1, true, true}}, {9, 10, 11}, 1},
      // A successor that decodes nothing bounds the gap at its row (it
      // fails there itself); the row after it keeps its output.
      {"the next slice decodes nothing",
       {{1, 0, 4}, {2, 0, 2, true, true}, {2, 0, 0, true, false, true}, {3, 0, 4}},
       {4, 5, 6, 7},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> stream = SequenceStream(c.slices);
    for (const int32_t workers : {1, 4}) {
      SCOPED_TRACE(workers);
      const CSequenceDecode d = DecodeSequence(p, stream, workers, true);
      EXPECT_EQ(PaintedMacroblocks(p, d), c.painted);
      EXPECT_EQ(d.statistics.abortedSlices, c.aborted);
      EXPECT_EQ(d.statistics.slices, int32_t(c.slices.size()));
    }
  }
}

TEST(MDSliceSequenceTest, SlicesClaimingTheMacroblocksOfARunningSliceFollowIt) {
  // Every row twice (a damaged stream repeating its slices), the second
  // copy with the opposite DC direction, then a short third copy: the
  // stream's last word on each macroblock wins, as on one worker, and the
  // kernels never write the same samples at once (TSan).
  CSequencePicture p(1920, 64);
  std::vector<CSequenceSlice> slices;
  for (int32_t row = 1; row <= p.mbHeight; ++row) {
    slices.push_back({row, 0, p.mbWidth, true});
    slices.push_back({row, 0, p.mbWidth, false});
    slices.push_back({row, 0, 10, true});
  }
  const std::vector<uint8_t> stream = SequenceStream(slices);
  const CSequenceDecode one = DecodeSequence(p, stream, 1);
  // The last copy's samples stand: the short rising one, then the falling.
  const CSequenceDecode last = DecodeSequence(p, SequenceStream({{1, 0, p.mbWidth, false}, {1, 0, 10, true}}), 1);
  for (size_t y = 0; y < 16; ++y) {
    EXPECT_TRUE(std::equal(last.planes[0].begin() + y * p.width, last.planes[0].begin() + (y + 1) * p.width,
                           one.planes[0].begin() + y * p.width))
        << "line " << y;
  }
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const CSequenceDecode four = DecodeSequence(p, stream, 4);
    ExpectSequencePlanes(one, four);
    EXPECT_EQ(four.statistics.slices, int32_t(slices.size()));
    EXPECT_EQ(four.retired.size(), slices.size());
  }
}

TEST(MDSliceSequenceTest, ASliceRunningIntoTheNextOneStopsWhereItStarts) {
  // Damaged data carrying each row's first slice 15 macroblocks into the
  // second slice, which starts later: run side by side, the first stops at
  // the second's first macroblock, whose samples come from the second as on
  // one worker (where the second overwrites them), and no sample is written
  // by both at once (TSan).
  CSequencePicture p(1920, 128);
  std::vector<CSequenceSlice> slices;
  for (int32_t row = 1; row <= p.mbHeight; ++row) {
    slices.push_back({row, 0, 20, true});
    slices.push_back({row, 5, p.mbWidth - 5, false});
  }
  const std::vector<uint8_t> stream = SequenceStream(slices);
  const CSequenceDecode one = DecodeSequence(p, stream, 1);
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const CSequenceDecode four = DecodeSequence(p, stream, 4);
    ExpectSequencePlanes(one, four);
    EXPECT_EQ(four.retired.size(), slices.size());
  }
}

TEST(MDSliceSequenceTest, ALastSliceTooShortForATaskIsDecodedAtOnce) {
  // The data ends 18 bits into the last slice, without a start code after
  // it: too few bits to hand out, so it runs on the decoder's thread and
  // stops inside its first macroblock.
  CSequencePicture p(64, 48);
  std::vector<uint8_t> stream = SequenceStream({{1, 0, 4}, {2, 0, 4}});
  stream.resize(stream.size() - 8);
  stream.insert(stream.end(), {0, 0, 1, 3});
  CBitWriter w;
  w.Put(8, 5).Put(0, 1).Bits("1 1 00 1 10");
  stream.insert(stream.end(), w.mBytes.begin(), w.mBytes.end());
  const CSequenceDecode one = DecodeSequence(p, stream, 1);
  EXPECT_EQ(one.next, 0u);
  EXPECT_EQ(one.statistics.slices, 3);
  for (const int32_t workers : {2, 4}) {
    SCOPED_TRACE(workers);
    const CSequenceDecode pooled = DecodeSequence(p, stream, workers);
    ExpectSequencePlanes(one, pooled);
    EXPECT_EQ(pooled.next, 0u);
    EXPECT_EQ(pooled.statistics.slices, 3);
    EXPECT_EQ(pooled.statistics.abortedSlices, one.statistics.abortedSlices);
    EXPECT_EQ(pooled.retired, (std::vector<int32_t>{0, 4, 8}));
  }
}

TEST(MDSliceSequenceTest, SliceLimitFollowsTheBitRateAndTheChunkSize) {
  struct Case {
    double bitRate;
    int32_t chunkBytes;
    int32_t limit;
    const char* warning;  // null: none
  };
  const Case cases[] = {
      {0.0, 0, 57344, nullptr},
      {5000000.0, 0, 57344, nullptr},
      {15000000.0, 0, 172032, nullptr},
      {15000000.0, 10000, 80000,
       "WARNING: MD maximum chunk size set below tentative max slice size (10000 < 21504,) this is probably wrong."},
      {5000000.0, 40000, 320000, nullptr},
      {100000000.0, 0, 1048576, nullptr},
      {5000000.0, 200000, 1048576, nullptr},
      {1e300, 0, 1048576, nullptr},
      {5000000.0, 2147483647, 1048576, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate);
    SCOPED_TRACE(c.chunkBytes);
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
    MDSliceContext context{CCountedPtr<CRelayLogger>(logger)};
    MDSliceSequence sequence(&context, CCountedPtr<CRelayLogger>(logger), nullptr, false);
    MDSequenceHeader header;
    header.bitRate = c.bitRate;
    // Nothing changes before a sequence is accepted.
    sequence.SetMaxChunkBytes(c.chunkBytes, nullptr);
    EXPECT_EQ(sequence.GetMaxSliceBits(), kMDDefaultSliceBits);
    sequence.UpdateSliceLimits(&header);
    EXPECT_EQ(sequence.GetMaxSliceBits(), c.limit);
    const std::vector<CRecordedLine> lines = logger->Lines();
    if (c.warning == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, c.warning);
      EXPECT_EQ(lines[0].level, kLogWarning);
      EXPECT_EQ(lines[0].function, "MDProcessor::UpdateSliceLimits");
    }
  }
}

TEST(MDSliceSequenceTest, WorkerCountFollowsProcessorsAndInKernelDeinterlacing) {
  const uint32_t normal = uint32_t(kFormatUYVY) << 16;
  const uint32_t oneFourth = normal | uint32_t(kGeometryOneFourth);
  struct Case {
    const char* what;
    int32_t requested, processors;
    bool otf;
    uint32_t targetWord;
    int32_t width, height;
    int32_t sd, hd;
    int32_t workers;
  };
  const Case cases[] = {
      {"eight requested on four processors", 8, 4, false, 0, 720, 576, 3, 3, 4},
      {"no thread asked for", 0, 4, false, 0, 720, 576, 1, 1, 1},
      {"one processor", 8, 1, true, normal, 720, 576, 1, 1, 1},
      {"normal-size output, SD adaptive", 8, 4, true, normal, 720, 576, 3, 1, 1},
      {"normal-size output, SD nowhere", 8, 4, true, normal, 720, 576, 1, 3, 4},
      {"normal-size output, HD adaptive", 8, 4, true, normal, 1920, 1088, 1, 3, 1},
      {"normal-size output, HD nowhere", 8, 4, true, normal, 1920, 1088, 3, 1, 4},
      {"one-fourth output, adaptive", 8, 4, true, oneFourth, 720, 576, 3, 3, 4},
      {"no output format, adaptive", 8, 4, false, normal, 720, 576, 3, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t modes[2] = {c.sd, c.hd};
    EXPECT_EQ(MDSliceWorkerCount(c.requested, c.processors, c.otf, c.targetWord, c.width, c.height, modes),
              c.workers);
  }
}

}  // namespace
