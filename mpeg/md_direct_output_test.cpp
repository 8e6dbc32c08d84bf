// The slice kernels' direct output on small pictures written bit by bit,
// for the cases the streams do not reach or show only in sum: the
// adaptive blend's decision on its stated values (coefficient activity
// against both thresholds, the comb test on combs, ramps and steps at both
// weights, field DCT and the skipped macroblock that inherits it, field
// pictures), the packing, reduction and blend on known samples, field
// pictures on alternate rows, the one-fourth variants refusing field
// pictures, chroma formats without output, and a failing macroblock that
// writes nothing. Macroblocks that copy a reference (motion compensated,
// not coded, zero vector) carry any samples a case needs. Every case runs
// through both units where they share it, in each vector build this
// processor has; every output frame has guard bytes around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/system/cpu_features.h"
#include "codec/testing/bit_fixtures.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_constants.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_bit_writer.h"
#include "mpeg/testing/md_output_frame.h"

namespace {

std::vector<int32_t> OutputBuilds() {
  std::vector<int32_t> out;
  for (const int32_t b : {kBuildAvx2, kBuildSse}) {
    if ((RunnableKernelBuilds() & (1u << b)) != 0) out.push_back(b);
  }
  return out;
}

// Planes with the reference margin the prediction may read around them.
struct CPlanes {
  std::vector<uint8_t> storage[3];
  int32_t pitch[3] = {}, lines[3] = {};
  void Allocate(int32_t lumaPitch, int32_t lumaLines, int32_t chromaPitch, int32_t chromaLines, uint8_t fill) {
    for (int32_t p = 0; p < 3; ++p) {
      pitch[p] = p == 0 ? lumaPitch : chromaPitch;
      lines[p] = p == 0 ? lumaLines : chromaLines;
      storage[p].assign(size_t(pitch[p]) * size_t(lines[p] + kMDReferenceMarginAbove + kMDReferenceMarginBelow), fill);
    }
  }
  uint8_t* Plane(int32_t p) { return storage[p].data() + size_t(pitch[p]) * kMDReferenceMarginAbove; }
  uint8_t& At(int32_t p, int32_t x, int32_t y) { return Plane(p)[intptr_t(y) * pitch[p] + x]; }
  // Every sample of plane p from a function of its position.
  template <typename F>
  void Fill(int32_t p, F f) {
    for (int32_t y = 0; y < lines[p]; ++y) {
      for (int32_t x = 0; x < pitch[p]; ++x) At(p, x, y) = uint8_t(f(x, y));
    }
  }
};

// A small picture of one unit: its headers, destination and reference
// planes, and the output frame of the variant it runs.
struct COutputPicture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  int32_t unit, mbWidth, mbHeight, chromaFormat;
  CPlanes dest, forward;
  CMDOutputConfig config;
  CMDOutputFrame frame;

  COutputPicture(int32_t unitNumber, int32_t w, int32_t h, int32_t type, int32_t structure = kPictureFrame,
                 int32_t chroma = 1)
      : unit(unitNumber), mbWidth(w), mbHeight(h), chromaFormat(chroma) {
    sequence.width = 16 * w;
    sequence.height = 16 * h;
    sequence.mpeg2 = unit == 2 ? 1 : 0;
    sequence.chromaFormat = uint8_t(chroma);
    sequence.progressiveSequence = 0;
    std::memset(sequence.matrices, 16, sizeof sequence.matrices);
    sequence.RebuildScanMatrices();
    group.sequence = &sequence;
    picture.group = &group;
    picture.SetCodingType(type);
    picture.traits.SetStructure(structure);
    picture.framePredFrameDCT = 1;
    picture.fCode[0][0] = picture.fCode[0][1] = picture.fCode[1][0] = picture.fCode[1][1] = 1;
    const int32_t chromaPitch = chroma == 3 ? 16 * w : 8 * w;
    const int32_t chromaLines = chroma == 1 ? 8 * h : 16 * h;
    dest.Allocate(16 * w, 16 * h, chromaPitch, chromaLines, 0);
    forward.Allocate(16 * w, 16 * h, chromaPitch, chromaLines, 128);
  }

  // One slice at row through the variant's record; the result word.
  uint32_t Run(const std::vector<uint8_t>& bytes, int32_t row, int32_t build, int32_t scale = 8) {
    static MDSliceContext context{CCountedPtr<CRelayLogger>()};
    MDSliceTargets t{};
    for (int32_t p = 0; p < 3; ++p) {
      t.mDestPlanes[p] = dest.Plane(p);
      t.mForwardPlanes[p] = t.mBackwardPlanes[p] = forward.Plane(p);
      t.mForwardPlanes[3 + p] = t.mBackwardPlanes[3 + p] = forward.Plane(p) + forward.pitch[p];
    }
    t.mDestLumaPitch = dest.pitch[0];
    t.mDestChromaPitch = dest.pitch[1];
    if (config.variant != 0) {
      config.mpeg1 = unit == 1;
      if (frame.planes[0].empty()) frame.Allocate(config, mbWidth, mbHeight);
      frame.FillTargets(config, &t);
    }
    const int32_t modes[2] = {1, 1};
    EXPECT_TRUE(context.PreparePicture(picture, t, modes, false));
    CMDOutputFrame::Apply(config, &context);
    Reader reader(bytes);
    MDSliceBlitterUnit job;
    job.Init(&context);
    job.SetSlice(row, scale, nullptr);
    EXPECT_TRUE(job.PrepareBits(reader.source.get(), 0));
    job.mFirstAddress = -1;
    const MDSliceEntry entry = MDLookUpKernel(context.mKernelRecord, build);
    EXPECT_NE(entry, nullptr);
    if (entry != nullptr) entry(job, nullptr, build);
    int32_t plane = 0;
    int64_t offset = 0;
    EXPECT_FALSE(frame.FindChangedOutsideRows(config.fill, &plane, &offset))
        << "plane " << plane << " offset " << offset;
    return uint32_t(job.mResult);
  }

  // Output row r of plane p (the frame may be stored bottom-up).
  const uint8_t* Out(int32_t p, int32_t r) const {
    const int32_t memoryRow = config.flipped ? frame.rows[p] - 1 - r : r;
    return frame.planes[p].data() + CMDOutputFrame::kGuard + intptr_t(memoryRow) * frame.pitch[p];
  }
  bool OutputUntouched() const {
    for (const auto& plane : frame.planes) {
      if (std::any_of(plane.begin(), plane.end(), [&](uint8_t v) { return v != config.fill; })) return false;
    }
    return true;
  }
  // Whether the UYVY output of macroblock (x, y) of the window is the plain
  // packing of the destination planes (4:2:0).
  bool PlainUYVY(int32_t x, int32_t y) {
    for (int32_t r = 0; r < 16; ++r) {
      const uint8_t* out = Out(0, 16 * y + r) + 32 * x;
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t cy = (16 * y + r) / 2, cx = 8 * x + i;
        const uint8_t expected[4] = {dest.At(1, cx, cy), dest.At(0, 16 * x + 2 * i, 16 * y + r), dest.At(2, cx, cy),
                                     dest.At(0, 16 * x + 2 * i + 1, 16 * y + r)};
        if (std::memcmp(out + 4 * i, expected, 4) != 0) return false;
      }
    }
    return true;
  }
};

// Macroblocks that copy the forward reference: motion compensated, not
// coded, vector (0, 0), in a P or a B picture (frame_pred_frame_dct).
void CopyMacroblock(CBitWriter& w, int32_t type, const char* increment = "1") {
  w.Bits(increment).Bits(type == kMDPictureP ? "001" : "0010").Bits("1 1");
}

std::vector<uint8_t> CopyRow(int32_t type, int32_t count) {
  CBitWriter w;
  for (int32_t i = 0; i < count; ++i) CopyMacroblock(w, type);
  return w.Bytes();
}

// An intra macroblock of an I picture whose luma DCs give 129 in the upper
// blocks and 131 in the lower ones (a step a blend shows), chroma 128, and
// the first block's AC coefficients (natural position, level) by escape
// codes. MPEG-1 escapes carry an 8-bit level, MPEG-2 ones a 12-bit level.
void OutputIntraMacroblock(CBitWriter& w, int32_t unit, const std::vector<std::pair<int32_t, int32_t>>& ac,
                     const char* type = "1") {
  const uint8_t* inverse = GetMDSliceBlitterConstants()->mInverseScans;
  std::vector<std::pair<int32_t, int32_t>> scanned;
  for (const auto& [position, level] : ac) scanned.emplace_back(inverse[position], level);
  std::sort(scanned.begin(), scanned.end());
  w.Bits("1").Bits(type);
  w.Bits("00 1");  // luma DC size 1, +1
  int32_t last = 0;
  for (const auto& [index, level] : scanned) {
    w.Bits("000001").Put(uint32_t(index - last - 1), 6);
    w.Put(uint32_t(level) & (unit == 1 ? 0xFFu : 0xFFFu), unit == 1 ? 8 : 12);
    last = index;
  }
  w.Bits("10");
  w.Bits("100 10");     // size 0
  w.Bits("01 10 10");   // size 2, +2
  w.Bits("100 10");
  w.Bits("00 10 00 10");
}

TEST(MDDirectOutputTest, AdaptiveBlendDecidesOnCoefficientActivity) {
  // With the threshold of mode "adaptive", 4 x 82 > 327 blends and 4 x 81
  // does not; with that of "everywhere", any coefficient at the natural
  // positions 7 to 14 blends, one at 1 or 15 does not. An MPEG-1 level of
  // 82 becomes 81 (odd), so 82 is two coefficients there.
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> ac;
    int32_t threshold;
    bool blended;
  };
  const Case cases[] = {
      {"activity 81 at 327", {{8, 81}}, 327, false},
      {"activity 82 at 327", {{7, 41}, {8, 41}}, 327, true},
      {"activity 82 of negative levels at 327", {{9, -41}, {14, -41}}, 327, true},
      {"position 7 at 0", {{7, 1}}, 0, true},
      {"position 14 at 0", {{14, -1}}, 0, true},
      {"position 1 at 0", {{1, 9}}, 0, false},
      {"position 15 at 0", {{15, 9}}, 0, false},
  };
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t unit : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "build " << build << " unit " << unit << ": " << c.what);
        COutputPicture p(unit, 1, 1, kMDPictureI);
        p.config.variant = 5;
        p.config.setThresholds = true;
        p.config.motionThreshold = c.threshold;
        p.config.blendWeight = 0.265f;
        CBitWriter w;
        OutputIntraMacroblock(w, unit, c.ac);
        EXPECT_EQ(p.Run(w.Bytes(), 1, build, 1), kMDSliceAtStartCode | 1u);
        EXPECT_EQ(!p.PlainUYVY(0, 0), c.blended);
      }
    }
  }
}

TEST(MDDirectOutputTest, AdaptiveBlendCombTestOnPredictedBlocks) {
  // Copied macroblocks of a P picture whose luma rows follow the pattern
  // (chroma flat): a pure comb has sum2 = 4 x sumsq and is never marked at
  // a weight of 0.25 or more; a ramp has sum2 = 0 and is; a single step
  // after the first row has sum2 = sumsq: marked at 0.265, not at 1.0.
  struct Case {
    const char* what;
    int32_t rows[8];
    float weight;
    bool blended;
  };
  const Case cases[] = {
      {"comb at 0.265", {100, 200, 100, 200, 100, 200, 100, 200}, 0.265f, false},
      {"comb at 1.0", {100, 200, 100, 200, 100, 200, 100, 200}, 1.0f, false},
      {"ramp at 0.265", {10, 20, 30, 40, 50, 60, 70, 80}, 0.265f, true},
      {"ramp at 1.0", {10, 20, 30, 40, 50, 60, 70, 80}, 1.0f, true},
      {"step at 0.265", {0, 10, 10, 10, 10, 10, 10, 10}, 0.265f, true},
      {"step at 1.0", {0, 10, 10, 10, 10, 10, 10, 10}, 1.0f, false},
      {"flat at 0.265", {77, 77, 77, 77, 77, 77, 77, 77}, 0.265f, false},
  };
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t unit : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "build " << build << " unit " << unit << ": " << c.what);
        COutputPicture p(unit, 1, 1, kMDPictureP);
        p.forward.Fill(0, [&](int32_t, int32_t y) { return c.rows[y & 7]; });
        p.config.variant = 5;
        p.config.setThresholds = true;
        p.config.motionThreshold = 1 << 30;
        p.config.blendWeight = c.weight;
        EXPECT_EQ(p.Run(CopyRow(kMDPictureP, 1), 1, build), kMDSliceAtStartCode | 1u);
        EXPECT_EQ(!p.PlainUYVY(0, 0), c.blended);
      }
    }
  }
}

TEST(MDDirectOutputTest, AdaptiveBlendOfFieldCodedMacroblocks) {
  // MPEG-2 frame pictures without frame_pred_frame_dct: an intra
  // macroblock coded with field DCT blends whatever its coefficients, one
  // with frame DCT does not; a skipped macroblock after a field-DCT one
  // keeps its block layout and blends, a pure comb of its own copied from
  // the reference notwithstanding, while the next copied macroblock (frame
  // motion) does not. In a field picture nothing blends.
  for (const int32_t build : OutputBuilds()) {
    SCOPED_TRACE(build);
    for (const auto& [type, blended] : {std::pair{"11", true}, std::pair{"10", false}}) {
      COutputPicture p(2, 1, 1, kMDPictureI);
      p.picture.framePredFrameDCT = 0;
      p.config.variant = 5;
      p.config.setThresholds = true;
      p.config.motionThreshold = 1 << 30;
      p.config.blendWeight = 0.265f;
      CBitWriter w;
      OutputIntraMacroblock(w, 2, {}, type);
      EXPECT_EQ(p.Run(w.Bytes(), 1, build), kMDSliceAtStartCode | 1u);
      EXPECT_EQ(!p.PlainUYVY(0, 0), blended) << type;
    }
    {
      COutputPicture p(2, 3, 1, kMDPictureP);
      p.picture.framePredFrameDCT = 0;
      p.forward.Fill(0, [](int32_t, int32_t y) { return (y & 1) != 0 ? 200 : 100; });
      p.config.variant = 5;
      p.config.setThresholds = true;
      p.config.motionThreshold = 1 << 30;
      p.config.blendWeight = 0.265f;
      CBitWriter w;
      // Intra with field DCT ("00011" then dct_type 1), macroblock 1
      // skipped, macroblock 2 copied with frame motion ("10").
      w.Bits("1 00011 1");
      for (int32_t b = 0; b < 4; ++b) w.Bits("100 10");
      w.Bits("00 10 00 10");
      w.Bits("011 001 10 1 1");
      EXPECT_EQ(p.Run(w.Bytes(), 1, build), kMDSliceAtStartCode | 3u);
      EXPECT_FALSE(p.PlainUYVY(1, 0));
      EXPECT_TRUE(p.PlainUYVY(2, 0));
    }
    for (const int32_t structure : {kPictureTopField, kPictureBottomField}) {
      // A ramp that a frame picture would blend: the field's rows are packed
      // plainly on every other output row.
      COutputPicture p(2, 1, 2, kMDPictureI, structure);
      p.config.variant = 5;
      p.config.setThresholds = true;
      p.config.motionThreshold = -1;
      p.config.blendWeight = 0.265f;
      CBitWriter w;
      OutputIntraMacroblock(w, 2, {{8, 40}});
      EXPECT_EQ(p.Run(w.Bytes(), 1, build), kMDSliceAtStartCode | 1u);
      const int32_t parity = structure == kPictureBottomField ? 1 : 0;
      for (int32_t r = 0; r < 32; ++r) {
        const uint8_t* out = p.Out(0, r);
        if ((r & 1) != parity) {
          EXPECT_EQ(out[1], p.config.fill) << r;
          continue;
        }
        for (int32_t i = 0; i < 8; ++i) {
          EXPECT_EQ(out[4 * i + 1], p.dest.At(0, 2 * i, r)) << r;
          EXPECT_EQ(out[4 * i], p.dest.At(1, i, parity + 2 * ((r >> 1) >> 1))) << r;
        }
      }
    }
  }
}

TEST(MDDirectOutputTest, PackingReductionAndBlendOnKnownSamples) {
  // One copied macroblock (B pictures: through the scratch macroblock)
  // whose reference rows the case gives; the output row and bytes it
  // checks.
  struct Case {
    const char* what;
    int32_t variant;
    int32_t chroma;
    int32_t (*luma)(int32_t x, int32_t y);
    int32_t (*chromaSample)(int32_t x, int32_t y);
    int32_t plane, row;
    std::vector<int32_t> bytes;
  };
  const auto lumaIndex = [](int32_t x, int32_t y) { return 16 * y + x; };
  const auto chromaCount = [](int32_t x, int32_t y) { return 100 + x + 10 * y; };
  const auto flat = [](int32_t, int32_t) { return 128; };
  // Luma pairs 10, 11; 0, 255; 254, 255 on the even rows, 0 on the odd ones.
  const auto pairs = [](int32_t x, int32_t y) {
    if ((y & 1) != 0) return 0;
    const int32_t row[4] = {10, 11, 0, 255};
    return x < 4 ? row[x] : 254 + (x & 1);
  };
  // 2 x 2 squares 0, 0 over 0, 1; 255, 255 over 254, 255; 10, 20 over 30, 40.
  const auto squares = [](int32_t x, int32_t y) {
    if (x < 2) return y == 1 && x == 1 ? 1 : 0;
    if (x < 4) return y == 0 ? 255 : 254 + (x & 1);
    return 10 + 10 * (x & 1) + 20 * (y & 1);
  };
  const Case cases[] = {
      {"UYVY 4:2:0 row 0", 4, 1, lumaIndex, chromaCount, 0, 0, {100, 0, 100, 1, 101, 2, 101, 3}},
      {"UYVY 4:2:0 row 1: chroma row 0 again", 4, 1, lumaIndex, chromaCount, 0, 1, {100, 16, 100, 17, 101, 18}},
      {"UYVY 4:2:2 row 1: chroma row 1", 4, 2, lumaIndex, chromaCount, 0, 1, {110, 16, 110, 17, 111, 18}},
      {"one-fourth UYVY: luma pairs, even rows", 6, 1, pairs, [](int32_t x, int32_t) { return 100 + (x & 1); }, 0, 0,
       {101, 11, 101, 128, 101, 255}},
      {"one-fourth UYVY 4:2:2: chroma row 2r", 6, 2, flat, [](int32_t, int32_t y) { return y; }, 0, 3, {6, 128, 6}},
      {"one-fourth planar: vertical first", 3, 1, squares, flat, 0, 0, {1, 255, 25}},
      {"planar blend: 0, 0, 1 gives 1", 2, 1, [](int32_t, int32_t y) { return y >= 3 ? 1 : 0; }, flat, 0, 2, {1}},
      {"planar blend: a comb becomes 150", 2, 1, [](int32_t, int32_t y) { return (y & 1) != 0 ? 200 : 100; }, flat,
       0, 5, {150}},
      {"planar blend: one bright line", 2, 1, [](int32_t, int32_t y) { return y == 6 ? 200 : 100; }, flat, 0, 5,
       {125}},
      {"planar blend: on the bright line", 2, 1, [](int32_t, int32_t y) { return y == 6 ? 200 : 100; }, flat, 0, 6,
       {150}},
      {"planar blend: the first row", 2, 1, [](int32_t, int32_t y) { return y == 0 ? 10 : 20; }, flat, 0, 0, {13}},
      {"planar blend: flat stays flat", 2, 1, [](int32_t, int32_t) { return 77; }, [](int32_t, int32_t) { return 33; },
       1, 6, {33}},
  };
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t type : {kMDPictureP, kMDPictureB}) {
      for (const int32_t unit : {1, 2}) {
        for (const Case& c : cases) {
          if (unit == 1 && c.chroma != 1) continue;
          SCOPED_TRACE(::testing::Message() << "build " << build << " type " << type << " unit " << unit << ": "
                                            << c.what);
          COutputPicture p(unit, 1, 1, type, kPictureFrame, c.chroma);
          p.forward.Fill(0, c.luma);
          p.forward.Fill(1, c.chromaSample);
          p.forward.Fill(2, c.chromaSample);
          p.config.variant = c.variant;
          EXPECT_EQ(p.Run(CopyRow(type, 1), 1, build), kMDSliceAtStartCode | 1u);
          const uint8_t* out = p.Out(c.plane, c.row);
          for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << "byte " << i;
          // B pictures never reach the destination planes.
          if (type == kMDPictureB) {
            EXPECT_EQ(p.dest.At(0, 3, 3), 0);
          }
        }
      }
    }
  }
}

TEST(MDDirectOutputTest, AdaptiveHandOverBetweenMacroblockRows) {
  // Two macroblocks one above the other (two slices, in stream order). The
  // upper one, blended, leaves its unblended luma row 15 and stashes row
  // 14 in the second half of the lower one's first row; a blended lower
  // one completes that row as blend(14, 15, its row 0), a plain one leaves
  // it. Its first output row has luma avg(Y0, Y1) in the window's first row.
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t unit : {1, 2}) {
      for (const int32_t type : {kMDPictureP, kMDPictureB}) {
        for (const bool lowerBlended : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "build " << build << " unit " << unit << " type " << type
                                            << (lowerBlended ? " lower blended" : " lower plain"));
          COutputPicture p(unit, 1, 2, type);
          // A ramp (always marked) above, a flat area below; flat chroma.
          p.forward.Fill(0, [&](int32_t, int32_t y) { return y < 16 ? 10 * y : lowerBlended ? 3 * y : 90; });
          p.config.variant = 5;
          p.config.setThresholds = true;
          p.config.motionThreshold = 1 << 30;
          p.config.blendWeight = 0.265f;
          EXPECT_EQ(p.Run(CopyRow(type, 1), 1, build), kMDSliceAtStartCode | 1u);
          EXPECT_EQ(p.Out(0, 0)[1], (0 + 10 + 1) / 2);
          EXPECT_EQ(p.Out(0, 16)[17], 140) << "the stash";
          EXPECT_EQ(p.Run(CopyRow(type, 1), 2, build), kMDSliceAtStartCode | 2u);
          const int32_t y14 = 140, y15 = 150, y0 = lowerBlended ? 48 : 90;
          const int32_t completed = (y15 + ((y14 + y0 + 1) >> 1) + 1) >> 1;
          EXPECT_EQ(p.Out(0, 15)[1], lowerBlended ? completed : y15);
          EXPECT_EQ(p.Out(0, 15)[31], lowerBlended ? completed : y15);
          EXPECT_EQ(p.Out(0, 15)[0], 128) << "chroma bytes stay";
        }
      }
    }
  }
}

TEST(MDDirectOutputTest, FieldPicturesFillAlternateRows) {
  // An MPEG-2 frame of two field pictures (2 x 2 macroblocks, each field
  // one macroblock row): the top field's output rows are 0, 2, 4, ..., the
  // bottom field's 1, 3, 5, ..., together the frame the destination holds.
  // With a top margin of one macroblock the field's first macroblock row is
  // cut, and its last one is written (the bound is the frame's). The
  // one-fourth variants take no field picture.
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t variant : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "build " << build << " variant " << variant);
      COutputPicture p(2, 2, 2, kMDPictureI, kPictureTopField);
      p.config.variant = variant;
      CBitWriter top;
      OutputIntraMacroblock(top, 2, {{8, 30}});
      OutputIntraMacroblock(top, 2, {{2, -20}});
      EXPECT_EQ(p.Run(top.Bytes(), 1, build), kMDSliceAtStartCode | 2u);
      p.picture.traits.SetStructure(kPictureBottomField);
      CBitWriter bottom;
      OutputIntraMacroblock(bottom, 2, {{16, 25}});
      OutputIntraMacroblock(bottom, 2, {{9, -40}});
      EXPECT_EQ(p.Run(bottom.Bytes(), 1, build), kMDSliceAtStartCode | 2u);
      for (int32_t r = 0; r < 32; ++r) {
        for (int32_t x = 0; x < 32; ++x) {
          const int32_t luma = variant == 1 ? p.Out(0, r)[x] : p.Out(0, r)[2 * x + 1];
          ASSERT_EQ(luma, p.dest.At(0, x, r)) << x << "," << r;
        }
      }
      if (variant == 1) {
        for (int32_t r = 0; r < 16; ++r) {
          for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(p.Out(1, r)[x], p.dest.At(1, x, r)) << x << "," << r;
        }
      } else {
        // Each chroma row of a field serves two rows of that field.
        for (int32_t r = 0; r < 32; ++r) {
          const int32_t field = r & 1, chromaRow = field + 2 * ((r >> 1) >> 1);
          for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(p.Out(0, r)[4 * i], p.dest.At(1, i, chromaRow)) << i << "," << r;
        }
      }
    }
    {
      // Field rows at and past the top margin: with one macroblock row cut
      // the top field writes its second row only, from output row 0.
      COutputPicture p(2, 1, 4, kMDPictureI, kPictureTopField);
      p.config.variant = 1;
      p.config.marginY = 16;
      CBitWriter first, second;
      OutputIntraMacroblock(first, 2, {});
      OutputIntraMacroblock(second, 2, {{8, 30}});
      p.Run(first.Bytes(), 1, build);
      EXPECT_TRUE(p.OutputUntouched());
      EXPECT_EQ(p.Run(second.Bytes(), 2, build), kMDSliceAtStartCode | 2u);
      for (int32_t j = 0; j < 16; ++j) EXPECT_EQ(p.Out(0, 2 * j)[5], p.dest.At(0, 5, 32 + 2 * j)) << j;
      EXPECT_EQ(p.Out(0, 1)[5], p.config.fill);
    }
    for (const int32_t variant : {3, 6}) {
      COutputPicture p(2, 2, 2, kMDPictureI, kPictureBottomField);
      p.config.variant = variant;
      CBitWriter w;
      OutputIntraMacroblock(w, 2, {});
      EXPECT_EQ(p.Run(w.Bytes(), 1, build), 0u) << "the first macroblock's address, no start code";
      EXPECT_TRUE(p.OutputUntouched());
      EXPECT_EQ(p.dest.At(0, 0, 1), 0);
    }
  }
}

TEST(MDDirectOutputTest, ChromaFormatsWithoutOutputAndAFailingMacroblock) {
  // 4:2:2 has no planar output but UYVY at both sizes; 4:4:4 has none at
  // all; the picture decodes into its planes either way. A macroblock that
  // fails writes nothing; the ones before it are in the output.
  for (const int32_t build : OutputBuilds()) {
    for (const int32_t chroma : {2, 3}) {
      for (int32_t variant = 1; variant <= 6; ++variant) {
        SCOPED_TRACE(::testing::Message() << "build " << build << " chroma " << chroma << " variant " << variant);
        COutputPicture p(2, 1, 1, kMDPictureP, kPictureFrame, chroma);
        p.forward.Fill(0, [](int32_t x, int32_t y) { return x + 3 * y; });
        p.config.variant = variant;
        p.config.setThresholds = true;
        p.config.motionThreshold = -1;
        p.config.blendWeight = 1.0f;
        EXPECT_EQ(p.Run(CopyRow(kMDPictureP, 1), 1, build), kMDSliceAtStartCode | 1u);
        EXPECT_EQ(p.dest.At(0, 7, 9), 7 + 27);
        EXPECT_EQ(p.OutputUntouched(), chroma == 3 || variant <= 3);
      }
    }
    for (const int32_t unit : {1, 2}) {
      for (int32_t variant = 1; variant <= 6; ++variant) {
        SCOPED_TRACE(::testing::Message() << "build " << build << " unit " << unit << " variant " << variant);
        COutputPicture p(unit, 3, 1, kMDPictureP);
        p.forward.Fill(0, [](int32_t x, int32_t) { return 1 + x; });
        p.config.variant = variant;
        p.config.setThresholds = true;
        p.config.motionThreshold = -1;
        p.config.blendWeight = 1.0f;
        // Two copied macroblocks, then one coded with a pattern code that
        // does not exist ("000000000").
        CBitWriter w;
        CopyMacroblock(w, kMDPictureP);
        CopyMacroblock(w, kMDPictureP);
        w.Bits("1 1 1 1 000000000");
        const uint32_t result = p.Run(w.Bytes(), 1, build);
        EXPECT_EQ(result & kMDSliceAtStartCode, 0u);
        const int32_t scale = variant == 3 || variant == 6 ? 8 : 16;
        const int32_t bytes = variant <= 3 ? 1 : 2;
        const uint8_t* row = p.Out(0, 1);
        EXPECT_NE(row[2 * scale * bytes - 1], p.config.fill) << "the second macroblock";
        for (int32_t i = 2 * scale * bytes; i < 3 * scale * bytes; ++i) ASSERT_EQ(row[i], p.config.fill) << i;
      }
    }
  }
}

}  // namespace
