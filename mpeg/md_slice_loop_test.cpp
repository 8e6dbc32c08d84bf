// The slice loop of the MPEG-2 kernels on slices written bit by bit:
// addressing (increments, escapes, stuffing, the picture's end), the exits
// and their result words, the written-back position at a start code, DC
// prediction across macroblocks, concealment vectors skipped, the content
// map of slot 0, and cut slices that must stop inside their data. Every case
// runs through each vector build this processor has.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_bit_writer.h"

namespace {

// Intra macroblock, frame picture with frame_pred_frame_dct: type "1";
// luma blocks of dct_dc_size 1 with differential 1 ("00" "1"), chroma
// blocks of size 0 ("00"), each ended by "10".
const char* const kLumaPlusOne = "00 1 10";
const char* const kChromaZero = "00 10";

void IntraMacroblock(CBitWriter& w, const char* increment = "1", const char* type = "1") {
  w.Bits(increment).Bits(type);
  for (int32_t i = 0; i < 4; ++i) w.Bits(kLumaPlusOne);
  w.Bits(kChromaZero).Bits(kChromaZero);
}

struct CLoopPicture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  std::vector<uint8_t> planes[3];
  int32_t width, height;

  CLoopPicture(int32_t w, int32_t h, bool concealment = false) : width(w), height(h) {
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
    picture.concealmentMotionVectors = concealment ? 1 : 0;
    picture.fCode[0][0] = picture.fCode[0][1] = concealment ? 2 : 15;
    picture.fCode[1][0] = picture.fCode[1][1] = 15;
    planes[0].assign(size_t(w) * h, 0);
    planes[1].assign(size_t(w / 2) * (h / 2), 0);
    planes[2].assign(size_t(w / 2) * (h / 2), 0);
  }
  MDSliceTargets Targets() {
    MDSliceTargets t{};
    for (int32_t i = 0; i < 3; ++i) t.mDestPlanes[i] = planes[i].data();
    t.mDestLumaPitch = width;
    t.mDestChromaPitch = width / 2;
    return t;
  }
  uint8_t Luma(int32_t x, int32_t y) const { return planes[0][size_t(y) * width + x]; }
};

MDSliceContext& LoopContext() {
  static MDSliceContext context{CCountedPtr<CRelayLogger>()};
  return context;
}

struct CLoopResult {
  uint32_t result;
  int32_t first;
  int32_t bitOffset;
  int32_t decoded;
  int32_t scale;
};

CLoopResult RunSlice(CLoopPicture& p, const std::vector<uint8_t>& bytes, int32_t row, int32_t build,
                     uint8_t* contentMap = nullptr) {
  MDSliceContext& context = LoopContext();
  const int32_t modes[2] = {1, 1};
  EXPECT_TRUE(context.PreparePicture(p.picture, p.Targets(), modes, false));
  context.Clear();
  Reader reader(bytes);
  MDSliceBlitterUnit job;
  job.Init(&context);
  job.SetSlice(row, 8, contentMap);
  EXPECT_TRUE(job.PrepareBits(reader.source.get(), 0));
  job.mFirstAddress = -1;
  int32_t record = context.mKernelRecord;
  if (contentMap != nullptr) record -= 1;
  const MDSliceEntry entry = MDLookUpKernel(record, build);
  EXPECT_NE(entry, nullptr);
  entry(job, nullptr, build);
  return {uint32_t(job.mResult), job.mFirstAddress, reader.source->bitOffset, context.mMacroblocksDecoded,
          job.mQuantiserScale};
}

std::vector<int32_t> Builds() {
  std::vector<int32_t> out;
  for (const int32_t b : {kBuildAvx2, kBuildSse}) {
    if ((RunnableKernelBuilds() & (1u << b)) != 0) out.push_back(b);
  }
  return out;
}

TEST(MDSliceLoopTest, TwoMacroblocksToAStartCode) {
  for (const int32_t build : Builds()) {
    SCOPED_TRACE(build);
    CLoopPicture p(64, 48);
    CBitWriter w;
    IntraMacroblock(w);
    IntraMacroblock(w);
    const int32_t end = w.Bits();
    w.Put(0, 8 - w.mBit % 8);
    std::vector<uint8_t> bytes = w.mBytes;
    bytes.insert(bytes.end(), {0, 0, 1, 0x02});
    const CLoopResult r = RunSlice(p, bytes, 2, build);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 6u);
    EXPECT_EQ(r.first, 4);
    EXPECT_EQ(r.bitOffset, end);  // the first of the zero bits
    EXPECT_EQ(r.decoded, 2);
    // DC prediction runs on through both macroblocks: 129 to 132, 133 to 136.
    EXPECT_EQ(p.Luma(0, 16), 129);
    EXPECT_EQ(p.Luma(8, 16), 130);
    EXPECT_EQ(p.Luma(0, 24), 131);
    EXPECT_EQ(p.Luma(15, 31), 132);
    EXPECT_EQ(p.Luma(16, 16), 133);
    EXPECT_EQ(p.Luma(31, 31), 136);
    EXPECT_EQ(p.Luma(32, 16), 0);
    EXPECT_EQ(p.Luma(0, 15), 0);
    EXPECT_EQ(p.planes[1][8 * 32], 128);
  }
}

TEST(MDSliceLoopTest, ExitsAndTheirResultWords) {
  struct Case {
    const char* what;
    int32_t width, height, row;
    void (*write)(CBitWriter&);
    uint32_t result;
    int32_t first;
    int32_t decoded;
  };
  const Case cases[] = {
      {"second increment 2 in an I picture: the skipped address", 64, 48, 1,
       [](CBitWriter& w) { IntraMacroblock(w); IntraMacroblock(w, "011"); }, 1, 0, 1},
      {"escapes and stuffing: 33 + 33 + 1 from row 1", 192, 96, 1,
       [](CBitWriter& w) {
         IntraMacroblock(w, "0000 0001 000  0000 0001 111  0000 0001 000  1");
       },
       kMDSliceAtStartCode | 67u, 66, 1},
      {"an increment past the picture", 64, 48, 3, [](CBitWriter& w) { IntraMacroblock(w, "0000 110"); },
       kMDSliceNoMacroblock, -1, 0},
      {"invalid increment code", 64, 48, 1, [](CBitWriter& w) { w.Bits("0000 0000 111"); }, kMDSliceNoMacroblock, -1,
       0},
      {"quantiser_scale_code 0 at address 90", 192, 128, 8,
       [](CBitWriter& w) { w.Bits("0001 0").Bits("01").Bits("00000"); }, 90, 90, 0},
      {"invalid macroblock_type", 64, 48, 1, [](CBitWriter& w) { w.Bits("1 00"); }, 0, 0, 0},
      {"a run past the last coefficient: the next address", 64, 48, 1,
       [](CBitWriter& w) {
         w.Bits("1 1").Bits("100");                         // DC size 0
         w.Bits("000001").Put(63, 6).Put(1, 12);            // escape, run 63
         w.Bits("110");                                     // one more coefficient
       },
       1, 0, 1},
  };
  for (const int32_t build : Builds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << build << ": " << c.what);
      CLoopPicture p(c.width, c.height);
      CBitWriter w;
      c.write(w);
      const CLoopResult r = RunSlice(p, w.Bytes(), c.row, build);
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.decoded, c.decoded);
      // The position is written back only at a start code.
      if ((c.result & kMDSliceAtStartCode) == 0) {
        EXPECT_EQ(r.bitOffset, 0);
      }
    }
  }
}

TEST(MDSliceLoopTest, LastMacroblockOfThePictureThenAStartCode) {
  for (const int32_t build : Builds()) {
    CLoopPicture p(64, 48);
    CBitWriter w;
    for (int32_t i = 0; i < 4; ++i) IntraMacroblock(w);
    const CLoopResult r = RunSlice(p, w.Bytes(), 3, build);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 12u);
    EXPECT_EQ(p.Luma(63, 47), 144);
  }
}

TEST(MDSliceLoopTest, QuantiserScaleAndConcealmentVectors) {
  for (const int32_t build : Builds()) {
    // Concealment: a forward vector (codes 1 and "01 s" + residual) and a
    // marker bit of either value before the blocks.
    CLoopPicture p(64, 48, true);
    CBitWriter w;
    w.Bits("1").Bits("01").Put(7, 5);       // increment, intra + quant, scale code 7
    w.Bits("1").Bits("010 1").Bits("0");    // vector: 0, then +1 with a 1-bit residual; marker 0
    for (int32_t i = 0; i < 4; ++i) w.Bits(kLumaPlusOne);
    w.Bits(kChromaZero).Bits(kChromaZero);
    const CLoopResult r = RunSlice(p, w.Bytes(), 1, build);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 1u);
    EXPECT_EQ(r.scale, 14);
    EXPECT_EQ(p.Luma(15, 15), 132);
  }
}

TEST(MDSliceLoopTest, ContentMapMarksDecodedMacroblocks) {
  for (const int32_t build : Builds()) {
    CLoopPicture p(64, 48);
    CBitWriter w;
    IntraMacroblock(w, "0011");  // address 3 of row 1 (h = -1 + 4)
    uint8_t map[2] = {0, 0};
    const CLoopResult r = RunSlice(p, w.Bytes(), 1, build, map);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 4u);
    EXPECT_EQ(map[0], 0x10);
    EXPECT_EQ(map[1], 0);
  }
}

TEST(MDSliceLoopTest, FieldPicturesWriteTheirOwnLines) {
  // One macroblock of each field of a 64x64 interlaced frame: field rows
  // cover 32 frame lines, the bottom field's lines are the odd ones.
  for (const int32_t build : Builds()) {
    for (const int32_t structure : {kPictureTopField, kPictureBottomField}) {
      SCOPED_TRACE(testing::Message() << build << " structure " << structure);
      CLoopPicture p(64, 64);
      p.sequence.progressiveSequence = 0;
      p.picture.traits.SetStructure(structure);
      p.picture.SetProgressiveFrame(false);
      CBitWriter w;
      IntraMacroblock(w, "1");
      // Field rows: 2; a slice of row 3 is beyond the field.
      EXPECT_EQ(RunSlice(p, w.Bytes(), 3, build).result, kMDSliceNoMacroblock);
      const CLoopResult r = RunSlice(p, w.Bytes(), 2, build);
      EXPECT_EQ(r.result, kMDSliceAtStartCode | 5u);
      const int32_t own = structure == kPictureBottomField ? 1 : 0;
      // Macroblock 4: column 0 of field row 1, frame lines 32 to 63 of
      // the field's parity.
      for (int32_t y = 0; y < 64; ++y) {
        const bool mine = y >= 32 && (y & 1) == own;
        const int32_t block = (y - 32) / 2 < 8 ? 0 : 2;
        EXPECT_EQ(p.Luma(0, y), mine ? 129 + block : 0) << y;
        EXPECT_EQ(p.Luma(8, y), mine ? 130 + block : 0) << y;
      }
      // Chroma 4:2:0: 8 lines of the field's parity from chroma line 16.
      for (int32_t y = 0; y < 32; ++y) {
        const bool mine = y >= 16 && (y & 1) == own;
        EXPECT_EQ(p.planes[1][size_t(y) * 32], mine ? 128 : 0) << y;
      }
    }
  }
}

TEST(MDSliceLoopTest, CutSlicesStopInsideTheirData) {
  // Every prefix of a two-macroblock slice, without the start code behind
  // it: the kernel reads nothing beyond the bytes (the sanitizer watches)
  // and stops with an error or at the zeros it sees past the end.
  CBitWriter w;
  IntraMacroblock(w);
  w.Bits("1").Bits("01").Put(5, 5);
  w.Bits("000001").Put(3, 6).Put(0x800, 12).Bits("110 0111 10");
  w.Bits(kLumaPlusOne).Bits(kLumaPlusOne);
  for (const int32_t build : Builds()) {
    for (size_t n = 0; n <= w.mBytes.size(); ++n) {
      SCOPED_TRACE(n);
      // A heap copy of exactly n bytes: a load past it is an overflow.
      std::vector<uint8_t> cut(w.mBytes.begin(), w.mBytes.begin() + n);
      CLoopPicture p(64, 48);
      MDSliceContext& context = LoopContext();
      const int32_t modes[2] = {1, 1};
      ASSERT_TRUE(context.PreparePicture(p.picture, p.Targets(), modes, false));
      std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
      if (n != 0) std::memcpy(exact.get(), cut.data(), n);
      CBitSource reader(exact.get(), int32_t(n), CCountedPtr<CRelayLogger>());
      reader.EnsureBits(int32_t(n) * 8);
      MDSliceBlitterUnit job;
      job.Init(&context);
      job.SetSlice(1, 8, nullptr);
      job.mBitSource = &reader;
      MDLookUpKernel(context.mKernelRecord, build)(job, nullptr, build);
      const uint32_t result = uint32_t(job.mResult);
      EXPECT_LE(result & kMDSliceAddressMask, 2u);
      EXPECT_LE(reader.bitOffset, int32_t(n) * 8 + 32);
    }
  }
}

}  // namespace
