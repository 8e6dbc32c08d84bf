// The MPEG-1 slice kernels on slices written bit by bit: every exit and its
// result word, the written-back position at a start code, slots 0 and 1
// alike with slot 0's content map (also filled by neighbouring slices in
// parallel), skipped macroblocks and the guards on prediction reads and on
// cut data. The coded bytes and every plane live in blocks of exactly their
// size, so a read outside them is a heap overflow under AddressSanitizer.
// Every case runs through each vector build this processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/md_mpeg1_kernels.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_constants.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_bit_writer.h"

namespace {

// Intra macroblock of an I picture: type "1"; luma blocks of dct_dc_size 1
// with differential +1 ("00" "1"), chroma blocks of size 0 ("00"), each
// ended by "10". MPEG-1's DC step of 8 makes the luma blocks 129, 130, ...
void M1IntraMacroblock(CBitWriter& w, const char* increment = "1", const char* type = "1") {
  w.Bits(increment).Bits(type);
  for (int32_t i = 0; i < 4; ++i) w.Bits("00 1 10");
  w.Bits("00 10").Bits("00 10");
}

std::vector<int32_t> M1SliceBuilds() {
  std::vector<int32_t> out;
  for (const int32_t b : {kBuildAvx2, kBuildSse}) {
    if ((RunnableKernelBuilds() & (1u << b)) != 0) out.push_back(b);
  }
  return out;
}

// An MPEG-1 picture and its planes, each plane with the one line and one
// sample of margin the decoder's picture buffers carry.
struct CM1Planes {
  std::vector<uint8_t> planes[3];
  CM1Planes(int32_t w, int32_t h, uint8_t fill) {
    planes[0].assign(size_t(w) * (h + 1) + 1, fill);
    planes[1].assign(size_t(w / 2) * (h / 2 + 1) + 1, fill);
    planes[2].assign(size_t(w / 2) * (h / 2 + 1) + 1, fill);
  }
};

struct CM1Picture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  int32_t width, height;
  CM1Planes dest, forward, backward;

  CM1Picture(int32_t w, int32_t h, int32_t type = kMDPictureI)
      : width(w), height(h), dest(w, h, 0), forward(w, h, 100), backward(w, h, 200) {
    sequence.width = w;
    sequence.height = h;
    sequence.mpeg2 = 0;
    std::memset(sequence.matrices, 16, sizeof sequence.matrices);
    sequence.RebuildScanMatrices();
    group.sequence = &sequence;
    picture.group = &group;
    picture.SetCodingType(type);
    picture.traits.SetStructure(kPictureFrame);
    picture.framePredFrameDCT = 1;
    picture.fCode[0][0] = picture.fCode[0][1] = picture.fCode[1][0] = picture.fCode[1][1] = 1;
  }
  MDSliceTargets Targets() {
    MDSliceTargets t{};
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t pitch = i == 0 ? width : width / 2;
      t.mDestPlanes[i] = dest.planes[i].data();
      t.mForwardPlanes[i] = forward.planes[i].data();
      t.mForwardPlanes[3 + i] = forward.planes[i].data() + pitch;
      t.mBackwardPlanes[i] = backward.planes[i].data();
      t.mBackwardPlanes[3 + i] = backward.planes[i].data() + pitch;
    }
    t.mDestLumaPitch = width;
    t.mDestChromaPitch = width / 2;
    return t;
  }
  uint8_t Luma(int32_t x, int32_t y) const { return dest.planes[0][size_t(y) * width + x]; }
};

MDSliceContext& M1Context() {
  static MDSliceContext context{CCountedPtr<CRelayLogger>()};
  return context;
}

struct CM1Result {
  uint32_t result;
  int32_t first;
  int32_t bitOffset;
  int32_t decoded;
};

// One slice through the kernel of the picture's record at build; bytes are
// held in a block of exactly their size.
CM1Result M1RunSlice(CM1Picture& p, const std::vector<uint8_t>& bytes, int32_t row, int32_t build,
                     uint8_t* contentMap = nullptr, int32_t startBit = 0) {
  MDSliceContext& context = M1Context();
  const int32_t modes[2] = {1, 1};
  EXPECT_TRUE(context.PreparePicture(p.picture, p.Targets(), modes, false));
  EXPECT_LT(context.mKernelRecord, 4);
  context.Clear();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  CBitSource source(exact.get(), int32_t(bytes.size()), CCountedPtr<CRelayLogger>());
  source.EnsureBits(int32_t(bytes.size()) * 8);
  source.bitOffset = startBit;
  MDSliceBlitterUnit job;
  job.Init(&context);
  job.SetSlice(row, 8, contentMap);
  job.mBitSource = &source;
  job.mFirstAddress = -1;
  int32_t record = context.mKernelRecord;
  if (record == 1 && contentMap != nullptr) record = 0;
  const MDSliceEntry entry = MDLookUpKernel(record, build);
  EXPECT_NE(entry, nullptr);
  if (entry != nullptr) entry(job, nullptr, build);
  return {uint32_t(job.mResult), job.mFirstAddress, source.bitOffset, context.mMacroblocksDecoded};
}

bool M1AllZero(const CM1Planes& planes) {
  for (const auto& plane : planes.planes) {
    for (const uint8_t v : plane) {
      if (v != 0) return false;
    }
  }
  return true;
}

TEST(MDMPEG1SliceTest, CoreFindsTheUnit) {
  // Both builds report the core's struct sizes and hold the 28 kernels.
  for (const int32_t build : M1SliceBuilds()) {
    SCOPED_TRACE(build);
    for (int32_t record = 0; record < 28; ++record) EXPECT_NE(MDLookUpKernel(record, build), nullptr);
  }
  const MDStructReport report = MDChooseStructReport(false);
  ASSERT_NE(report, nullptr);
  EXPECT_NO_THROW(MDCheckStructs(CCountedPtr<CRelayLogger>(), report, "MPEG-1"));
  // D pictures have no kernel: the core refuses them.
  CM1Picture p(64, 48, kMDPictureD);
  MDSliceContext& context = M1Context();
  const int32_t modes[2] = {1, 1};
  EXPECT_FALSE(context.PreparePicture(p.picture, p.Targets(), modes, false));
  EXPECT_EQ(context.mKernelRecord, 0);
}

TEST(MDMPEG1SliceTest, EntryAndExits) {
  // 64 x 48: 4 macroblocks per row, 3 rows, 12 macroblocks.
  struct Case {
    const char* what;
    int32_t row;
    std::string bits;  // the slice after its header; a start code follows
    uint32_t result;
    int32_t first;
    bool writesPosition;
  };
  const auto intra = [](int32_t n, const char* firstIncrement = "1") {
    CBitWriter w;
    for (int32_t i = 0; i < n; ++i) M1IntraMacroblock(w, i == 0 ? firstIncrement : "1");
    std::string s;
    for (int32_t i = 0; i < w.Bits(); ++i) s += (w.mBytes[i / 8] & (0x80 >> (i % 8))) != 0 ? '1' : '0';
    return s;
  };
  const Case cases[] = {
      {"row 0", 0, intra(1), kMDSliceNoMacroblock, -1, false},
      {"row below the picture", 4, intra(1), kMDSliceNoMacroblock, -1, false},
      {"a start code first", 2, "", kMDSliceAtStartCode | kMDSliceNoMacroblock, -1, true},
      {"two macroblocks to a start code", 2, intra(2), kMDSliceAtStartCode | 6u, 4, true},
      {"first increment 3: the slice starts inside its row", 2, intra(2, "010"), kMDSliceAtStartCode | 8u, 6,
       true},
      {"stuffing before the first increment", 1, "0000 0001 111" + intra(1), kMDSliceAtStartCode | 1u, 0, true},
      {"the picture's last macroblock", 3, intra(1, "0011"), kMDSliceAtStartCode | 12u, 11, true},
      {"eleven zeros and a one: an invalid increment", 2, "0000 0000 0001" + intra(1), kMDSliceNoMacroblock, -1,
       false},
      {"a start code after stuffing", 2, "0000 0001 111", kMDSliceNoMacroblock, -1, false},
      {"an address past the picture", 3, intra(1, "0010"), kMDSliceNoMacroblock, -1, false},
      {"an increment of 2 after the first macroblock", 2, intra(1) + intra(1, "011").substr(0), 5u, 4, false},
      {"an invalid macroblock type", 2, intra(1) + "1 00", 5u, 4, false},
      {"quantiser_scale_code 0", 2, intra(1) + "1 01 00000", 5u, 4, false},
      // An escape whose run takes the position past 63: the macroblock
      // counts as started.
      {"a run past the last coefficient", 2, intra(1) + "1 1 00 1 000001 111111 00000001", 6u, 4, false},
  };
  for (const int32_t build : M1SliceBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", build " + std::to_string(build));
      for (const bool map : {false, true}) {
        CM1Picture p(64, 48);
        CBitWriter w;
        w.Bits(c.bits);
        const int32_t end = w.Bits();
        std::vector<uint8_t> bytes = w.Bytes();
        // The written part ends where the zero bits of the padding begin.
        uint8_t contentMap[2] = {0, 0};
        const CM1Result r = M1RunSlice(p, bytes, c.row, build, map ? contentMap : nullptr);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.bitOffset, c.writesPosition ? end : 0);
        if (c.result == kMDSliceNoMacroblock || c.result == (kMDSliceAtStartCode | kMDSliceNoMacroblock)) {
          EXPECT_TRUE(M1AllZero(p.dest));
          EXPECT_EQ(r.decoded, 0);
        }
      }
    }
  }
}

TEST(MDMPEG1SliceTest, IntraCoefficientCodes) {
  // One intra macroblock whose first luma block has a DC of 1024 (size 0,
  // "100") and the AC codes of the case; quantiser scale 8, weights 16. The
  // block must hold the inverse transform (checked on its own against the
  // model) of exactly the coefficient the case names, at its raster index.
  struct Case {
    const char* what;
    const char* ac;
    int32_t raster;
    int32_t value;
  };
  const Case cases[] = {
      {"11s: level +1", "110", 1, 7},
      {"11s: level -1", "111", 1, -7},
      {"level 2 made odd", "0100 0", 1, 15},
      {"escape, run 3, level 127", "000001 000011 01111111", 9, 1015},
      {"escape, 0x80 then 0x01: level -255", "000001 000000 10000000 00000001", 1, -2039},
      {"escape, 0x00 then 0xFF: level 255", "000001 000000 00000000 11111111", 1, 2039},
      {"escape, 0x00 then 0x00: level 0", "000001 000000 00000000 00000000", 1, 0},
  };
  for (const int32_t build : M1SliceBuilds()) {
    const MDMPEG1Build& unit = build == kBuildAvx2 ? UMDMPEG1::build2::kBuild : UMDMPEG1::build3::kBuild;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", build " + std::to_string(build));
      CM1Picture p(16, 16);
      CBitWriter w;
      w.Bits("1 1").Bits("100").Bits(c.ac).Bits("10");
      for (int32_t i = 0; i < 3; ++i) w.Bits("100 10");
      w.Bits("00 10 00 10");
      const CM1Result r = M1RunSlice(p, w.Bytes(), 1, build);
      EXPECT_EQ(r.result, kMDSliceAtStartCode | 1u);
      alignas(16) int16_t block[64] = {};
      block[0] = 1024;
      block[c.raster] = int16_t(c.value);
      unit.transform(block, GetMDSliceBlitterConstants());
      for (int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(p.Luma(i % 8, i / 8), std::clamp<int32_t>(block[i], 0, 255)) << "sample " << i;
      }
    }
  }
}

TEST(MDMPEG1SliceTest, SlotsAgreeAndSlotZeroMarksCompletedMacroblocks) {
  for (const int32_t build : M1SliceBuilds()) {
    SCOPED_TRACE(build);
    // Row 2 of 64 x 48: macroblocks 4 and 5 decode, 6 fails in its first
    // block (a run past 63) and is left unmarked.
    CBitWriter w;
    M1IntraMacroblock(w);
    M1IntraMacroblock(w);
    w.Bits("1 1 00 1 000001 111111 00000001");
    const std::vector<uint8_t> bytes = w.Bytes();
    CM1Picture plain(64, 48), marked(64, 48);
    const CM1Result a = M1RunSlice(plain, bytes, 2, build);
    uint8_t contentMap[2] = {0x01, 0x00};  // a bit of another slice, kept
    const CM1Result b = M1RunSlice(marked, bytes, 2, build, contentMap);
    EXPECT_EQ(a.result, 7u);
    EXPECT_EQ(b.result, a.result);
    EXPECT_EQ(b.decoded, a.decoded);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(marked.dest.planes[i], plain.dest.planes[i]);
    EXPECT_EQ(contentMap[0], 0x01 | 0x08 | 0x04);
    EXPECT_EQ(contentMap[1], 0x00);
    // DC prediction runs on across the macroblocks: 129 to 132, 133 to 136.
    EXPECT_EQ(plain.Luma(0, 16), 129);
    EXPECT_EQ(plain.Luma(15, 31), 132);
    EXPECT_EQ(plain.Luma(16, 16), 133);
  }
}

TEST(MDMPEG1SliceTest, NeighbouringSlicesShareTheContentMapInParallel) {
  // 32 x 64: two macroblocks per row, so the four rows' slices own the bits
  // of one byte between them and set them at the same time.
  CM1Picture p(32, 64);
  MDSliceContext context{CCountedPtr<CRelayLogger>()};
  const int32_t modes[2] = {1, 1};
  ASSERT_TRUE(context.PreparePicture(p.picture, p.Targets(), modes, true));
  CBitWriter w;
  M1IntraMacroblock(w);
  M1IntraMacroblock(w);
  const std::vector<uint8_t> bytes = w.Bytes();
  uint8_t contentMap[1] = {0};
  std::vector<std::thread> threads;
  for (int32_t row = 1; row <= 4; ++row) {
    threads.emplace_back([&, row] {
      CBitSource source(bytes.data(), int32_t(bytes.size()), CCountedPtr<CRelayLogger>());
      source.EnsureBits(int32_t(bytes.size()) * 8);
      MDSliceBlitterUnit job;
      job.Init(&context);
      job.SetSlice(row, 8, contentMap);
      job.mBitSource = &source;
      EXPECT_EQ(uint32_t(context.RunSliceKernel(job)), kMDSliceAtStartCode | uint32_t(2 * row));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(contentMap[0], 0xFF);
  EXPECT_EQ(context.mMacroblocksDecoded, 8);
}

// P and B macroblocks on a 32 x 32 picture (2 x 2 macroblocks) whose forward
// reference holds 100 and backward reference 200 everywhere.
TEST(MDMPEG1SliceTest, PredictedMacroblocks) {
  struct Case {
    const char* what;
    int32_t type;
    int32_t row;
    const char* bits;
    uint32_t result;
    int32_t luma[4];  // the top-left sample of each macroblock afterwards
    int32_t chroma[4];
  };
  const Case cases[] = {
      // Forward, not coded ("001"), vector (0, 0); increment 3 skips
      // macroblocks 1 and 2, which copy the reference.
      {"P: skipped macroblocks copy the reference", kMDPictureP, 1, "1 001 1 1  010 001 1 1",
       kMDSliceAtStartCode | 4u, {100, 100, 100, 100}, {100, 100, 100, 100}},
      // Vector (-2, +2) half samples at macroblock 0: the luma area starts
      // one line down and one sample left, inside the plane, but the chroma
      // area would start one sample in front of its plane. The direction is
      // dropped: zero prediction, no coefficients.
      {"P: a chroma area left of the plane drops the direction", kMDPictureP, 1, "1 001 0011 0010",
       kMDSliceAtStartCode | 1u, {0, -1, -1, -1}, {0, -1, -1, -1}},
      // Macroblock 2 with a vector one line down: past the last row.
      {"P: an area below the last row drops the direction", kMDPictureP, 2, "1 001 1 0010",
       kMDSliceAtStartCode | 3u, {-1, -1, 0, -1}, {-1, -1, 0, -1}},
      // Macroblock 3's area starts at the last offset the range admits; a
      // half sample to the right reads into the margin line, one sample
      // to the right is past the range.
      {"P: the last admitted area", kMDPictureP, 2, "011 001 1 1", kMDSliceAtStartCode | 4u, {-1, -1, -1, 100},
       {-1, -1, -1, 100}},
      {"P: a half sample right of it", kMDPictureP, 2, "011 001 010 1", kMDSliceAtStartCode | 4u,
       {-1, -1, -1, 100}, {-1, -1, -1, 100}},
      {"P: a sample right of it", kMDPictureP, 2, "011 001 0010 1", kMDSliceAtStartCode | 4u, {-1, -1, -1, 0},
       {-1, -1, -1, 0}},
      // "10": interpolated, not coded; 100 and 200 average to 150.
      {"B: interpolated prediction", kMDPictureB, 1, "1 10 1 1 1 1", kMDSliceAtStartCode | 1u,
       {150, -1, -1, -1}, {150, -1, -1, -1}},
      // Backward only ("010"), then a skipped macroblock repeating it.
      {"B: a skipped macroblock repeats the last directions", kMDPictureB, 1, "1 010 1 1  011 0010 1 1",
       kMDSliceAtStartCode | 3u, {200, 200, 100, -1}, {200, 200, 100, -1}},
      // An intra macroblock ("00011", luma DC differentials +1, chroma 0),
      // then increment 2: the
      // skipped macroblock right after it ends the slice at its address.
      {"B: a skipped macroblock after an intra one", kMDPictureB, 1,
       "1 00011 00110 00110 00110 00110 0010 0010  011 0010 1 1", 1u, {129, -1, -1, -1}, {128, -1, -1, -1}},
      // Intra in a P picture ("00011"): the reference does not show.
      {"P: an intra macroblock", kMDPictureP, 1, "1 00011 00110 00110 00110 00110 0010 0010",
       kMDSliceAtStartCode | 1u, {129, -1, -1, -1}, {128, -1, -1, -1}},
      // Forward and coded ("1"), zero vector, pattern 60 (the luma blocks,
      // code "111") whose blocks hold the first code "10": level +1 at DC,
      // 11 after dequantisation (scale 8, weight 16), +1 on every sample.
      {"P: coded luma blocks over the prediction", kMDPictureP, 1, "1 1 1 1 111 10 10 10 10 10 10 10 10",
       kMDSliceAtStartCode | 1u, {101, -1, -1, -1}, {100, -1, -1, -1}},
      {"P: a coded block pattern of nine zeros", kMDPictureP, 1, "1 1 1 1 000000000", 0u, {0, -1, -1, -1},
       {0, -1, -1, -1}},
      {"P: an invalid motion code", kMDPictureP, 1, "1 001 00000000000", 0u, {0, -1, -1, -1}, {0, -1, -1, -1}},
  };
  for (const int32_t build : M1SliceBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", build " + std::to_string(build));
      CM1Picture p(32, 32, c.type);
      CBitWriter w;
      w.Bits(c.bits);
      const CM1Result r = M1RunSlice(p, w.Bytes(), c.row, build);
      EXPECT_EQ(r.result, c.result);
      for (int32_t m = 0; m < 4; ++m) {
        const int32_t x = (m % 2) * 16, y = (m / 2) * 16;
        const int32_t luma = p.dest.planes[0][size_t(y) * 32 + x];
        const int32_t chroma = p.dest.planes[1][size_t(y / 2) * 16 + x / 2];
        EXPECT_EQ(luma, c.luma[m] < 0 ? 0 : c.luma[m]) << "macroblock " << m;
        EXPECT_EQ(chroma, c.chroma[m] < 0 ? 0 : c.chroma[m]) << "macroblock " << m;
      }
    }
  }
}

TEST(MDMPEG1SliceTest, FullSampleVectors) {
  // Forward reference luma 4 y + x. With full_pel_forward_vector, motion
  // codes +1 and +2 move the area 1 sample right and 2 lines down: 9 at the
  // origin; as half samples the same codes would give (4 + 5 + 1) >> 1.
  for (const int32_t build : M1SliceBuilds()) {
    SCOPED_TRACE(build);
    for (const bool full : {true, false}) {
      CM1Picture p(32, 32, kMDPictureP);
      for (int32_t y = 0; y <= 32; ++y) {
        for (int32_t x = 0; x < 32; ++x) p.forward.planes[0][size_t(y) * 32 + x] = uint8_t(4 * y + x);
      }
      p.picture.fullPelForward = full ? 1 : 0;
      CBitWriter w;
      w.Bits("1 001 010 0010");
      const CM1Result r = M1RunSlice(p, w.Bytes(), 1, build);
      EXPECT_EQ(r.result, kMDSliceAtStartCode | 1u);
      EXPECT_EQ(p.Luma(0, 0), full ? 9 : 5);
      EXPECT_EQ(p.Luma(15, 15), full ? 4 * 17 + 16 : 4 * 16 + 16);
    }
  }
}

TEST(MDMPEG1SliceTest, CutSlicesStopInsideTheirData) {
  // A slice cut inside its second macroblock, at every bit: the kernel must
  // end with an error or at the zeros behind the cut, never read past the
  // bytes (held in a block of exactly their size), and never report an
  // address past the macroblocks it could have decoded.
  CBitWriter w;
  M1IntraMacroblock(w);
  M1IntraMacroblock(w);
  M1IntraMacroblock(w);
  for (const int32_t build : M1SliceBuilds()) {
    for (size_t bytes = 1; bytes < w.mBytes.size(); ++bytes) {
      SCOPED_TRACE(bytes);
      CM1Picture p(64, 48);
      const std::vector<uint8_t> cut(w.mBytes.begin(), w.mBytes.begin() + bytes);
      const CM1Result r = M1RunSlice(p, cut, 2, build);
      if ((r.result & kMDSliceAtStartCode) != 0) {
        EXPECT_LE(r.bitOffset, int32_t(bytes) * 8);
      }
      if ((r.result & kMDSliceNoMacroblock) == 0) {
        EXPECT_LE(r.result & kMDSliceAddressMask, 7u);
      }
    }
  }
}

}  // namespace
