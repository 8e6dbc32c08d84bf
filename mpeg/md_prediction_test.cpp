// Motion-compensated prediction of the MPEG-2 kernels at the macroblock
// level, on slices written bit by bit over reference planes of random
// samples: field prediction and dual prime in frame pictures, both
// directions of a B macroblock and a dropped one, skipped macroblocks of a
// bottom field, and the farthest source the bounds test admits read from
// references that carry exactly the stated margin (the sanitizer watches).
// Field pictures and dual prime are not written by ffmpeg's encoder, so
// these cases stand in for a stream test.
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

// A reference picture in three heap blocks of exactly the margin the
// kernels may read around it.
struct CMarginedPlanes {
  std::unique_ptr<uint8_t[]> blocks[3];
  uint8_t* planes[3] = {};
  int32_t pitch[3] = {}, lines[3] = {};
  CMarginedPlanes(int32_t lumaPitch, int32_t lumaLines, int32_t chromaPitch, int32_t chromaLines, uint32_t seed,
                  int32_t fill = -1) {
    for (int32_t p = 0; p < 3; ++p) {
      pitch[p] = p == 0 ? lumaPitch : chromaPitch;
      lines[p] = p == 0 ? lumaLines : chromaLines;
      const size_t size = size_t(pitch[p]) * size_t(lines[p] + kMDReferenceMarginAbove + kMDReferenceMarginBelow);
      blocks[p].reset(new uint8_t[size]);
      for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        blocks[p][i] = fill >= 0 ? uint8_t(fill) : uint8_t(seed >> 16);
      }
      planes[p] = blocks[p].get() + size_t(pitch[p]) * kMDReferenceMarginAbove;
    }
  }
  int32_t At(int32_t p, int32_t x, int32_t y) const { return planes[p][intptr_t(y) * pitch[p] + x]; }
  void Sets(uint8_t** out) const {
    for (int32_t p = 0; p < 3; ++p) {
      out[p] = planes[p];
      out[3 + p] = planes[p] + pitch[p];
    }
  }
};

struct CPredPicture {
  MDSequenceHeader sequence;
  MDGroupOfPictures group;
  MDPictureHeader picture;
  std::vector<uint8_t> planes[3];
  int32_t width, height, chromaWidth, chromaHeight;

  CPredPicture(int32_t w, int32_t h, int32_t type, int32_t structure, int32_t chromaFormat = 1)
      : width(w), height(h) {
    sequence.width = w;
    sequence.height = h;
    sequence.mpeg2 = 1;
    sequence.chromaFormat = uint8_t(chromaFormat);
    sequence.progressiveSequence = 0;
    std::memset(sequence.matrices, 16, sizeof sequence.matrices);
    sequence.RebuildScanMatrices();
    group.sequence = &sequence;
    picture.group = &group;
    picture.SetCodingType(type);
    picture.traits.SetStructure(structure);
    picture.SetProgressiveFrame(false);
    picture.framePredFrameDCT = 0;
    picture.fCode[0][0] = picture.fCode[0][1] = 1;
    picture.fCode[1][0] = picture.fCode[1][1] = 1;
    chromaWidth = chromaFormat == 3 ? w : w / 2;
    chromaHeight = chromaFormat == 1 ? h / 2 : h;
    planes[0].assign(size_t(w) * h, 0);
    planes[1].assign(size_t(chromaWidth) * chromaHeight, 0);
    planes[2].assign(size_t(chromaWidth) * chromaHeight, 0);
  }
  CMarginedPlanes Reference(uint32_t seed, int32_t fill = -1) const {
    return CMarginedPlanes(width, height, chromaWidth, chromaHeight, seed, fill);
  }
  int32_t At(int32_t p, int32_t x, int32_t y) const {
    return planes[p][size_t(y) * (p == 0 ? width : chromaWidth) + x];
  }
};

struct CPredResult {
  uint32_t result;
  int32_t decoded;
};

CPredResult RunPredSlice(CPredPicture& p, const CMarginedPlanes* forward, const CMarginedPlanes* backward,
                         const std::vector<uint8_t>& bytes, int32_t row, int32_t build) {
  static MDSliceContext context{CCountedPtr<CRelayLogger>()};
  MDSliceTargets t{};
  for (int32_t i = 0; i < 3; ++i) t.mDestPlanes[i] = p.planes[i].data();
  t.mDestLumaPitch = p.width;
  t.mDestChromaPitch = p.chromaWidth;
  if (forward != nullptr) forward->Sets(t.mForwardPlanes);
  if (backward != nullptr) backward->Sets(t.mBackwardPlanes);
  const int32_t modes[2] = {1, 1};
  EXPECT_TRUE(context.PreparePicture(p.picture, t, modes, false));
  context.Clear();
  Reader reader(bytes);
  MDSliceBlitterUnit job;
  job.Init(&context);
  job.SetSlice(row, 8, nullptr);
  EXPECT_TRUE(job.PrepareBits(reader.source.get(), 0));
  const MDSliceEntry entry = MDLookUpKernel(context.mKernelRecord, build);
  EXPECT_NE(entry, nullptr);
  entry(job, nullptr, build);
  return {uint32_t(job.mResult), context.mMacroblocksDecoded};
}

std::vector<int32_t> PredBuilds() {
  std::vector<int32_t> out;
  for (const int32_t b : {kBuildAvx2, kBuildSse}) {
    if ((RunnableKernelBuilds() & (1u << b)) != 0) out.push_back(b);
  }
  return out;
}

int32_t Avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

TEST(MDPredictionTest, FieldPredictionInAFramePictureTakesEachFieldFromItsSelectedField) {
  // Macroblock 2 (column 0, row 1) of a 32x48 P frame: "001" motion
  // compensated, not coded; "01" field motion; select 1, vector (0, 0),
  // select 0, vector (0, 0).
  for (const int32_t build : PredBuilds()) {
    SCOPED_TRACE(build);
    CPredPicture p(32, 48, kMDPictureP, kPictureFrame);
    const CMarginedPlanes ref = p.Reference(7);
    CBitWriter w;
    w.Bits("1 001 01 1 1 1 0 1 1");
    const CPredResult r = RunPredSlice(p, &ref, nullptr, w.Bytes(), 2, build);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 3u);
    for (int32_t j = 0; j < 8; ++j) {
      for (int32_t x = 0; x < 16; ++x) {
        // Top-field lines from the bottom field and the other way round.
        EXPECT_EQ(p.At(0, x, 16 + 2 * j), ref.At(0, x, 16 + 2 * j + 1)) << x << "," << j;
        EXPECT_EQ(p.At(0, x, 17 + 2 * j), ref.At(0, x, 16 + 2 * j)) << x << "," << j;
      }
    }
    for (int32_t j = 0; j < 4; ++j) {
      for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(p.At(1, x, 8 + 2 * j), ref.At(1, x, 8 + 2 * j + 1));
        EXPECT_EQ(p.At(2, x, 9 + 2 * j), ref.At(2, x, 8 + 2 * j));
      }
    }
  }
}

TEST(MDPredictionTest, DualPrimeInAFramePictureAveragesBothParities) {
  // Macroblock 2 of a top-field-first P frame: "001" "11" dual prime,
  // vector (0, 0) with dmvector (0, 0). The top field's opposite-parity
  // vector is (0, -1) from the bottom field, the bottom field's (0, +1)
  // from the top field, in half field lines.
  for (const int32_t build : PredBuilds()) {
    SCOPED_TRACE(build);
    CPredPicture p(32, 48, kMDPictureP, kPictureFrame);
    p.picture.SetTopFieldFirst(true);
    const CMarginedPlanes ref = p.Reference(11);
    CBitWriter w;
    w.Bits("1 001 11 1 0 1 0");
    EXPECT_EQ(RunPredSlice(p, &ref, nullptr, w.Bytes(), 2, build).result, kMDSliceAtStartCode | 3u);
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t top = 16 + 2 * j, bottom = top + 1;
      for (int32_t x = 0; x < 16; ++x) {
        const int32_t topOpposite = Avg(ref.At(0, x, bottom - 2), ref.At(0, x, bottom));
        EXPECT_EQ(p.At(0, x, top), Avg(ref.At(0, x, top), topOpposite)) << x << "," << j;
        const int32_t bottomOpposite = Avg(ref.At(0, x, top), ref.At(0, x, top + 2));
        EXPECT_EQ(p.At(0, x, bottom), Avg(ref.At(0, x, bottom), bottomOpposite)) << x << "," << j;
      }
    }
    // Chroma: the derived vertical components halve to 0.
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t top = 8 + 2 * j;
      for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(p.At(1, x, top), Avg(ref.At(1, x, top), ref.At(1, x, top + 1)));
        EXPECT_EQ(p.At(1, x, top + 1), Avg(ref.At(1, x, top + 1), ref.At(1, x, top)));
      }
    }
  }
}

TEST(MDPredictionTest, BothDirectionsAverageAndADroppedSourceLeavesTheOther) {
  // First macroblock of a B frame with frame_pred_frame_dct: "10"
  // interpolated, not coded; forward (0, 0), backward (0, y). Forward
  // samples 100, backward 103.
  struct Case {
    const char* backwardY;
    int32_t expected;
  };
  const Case cases[] = {
      {"1", 102},     // (100 + 103 + 1) >> 1
      {"0011", 100},  // y = -2 points above the picture: forward alone
  };
  for (const int32_t build : PredBuilds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << build << " " << c.backwardY);
      CPredPicture p(32, 32, kMDPictureB, kPictureFrame);
      p.picture.framePredFrameDCT = 1;
      p.picture.fCode[1][1] = 2;
      const CMarginedPlanes forward = p.Reference(1, 100);
      const CMarginedPlanes backward = p.Reference(2, 103);
      CBitWriter w;
      w.Bits("1 10 1 1 1").Bits(c.backwardY);
      if (c.backwardY[1] != 0) w.Bits("0");  // the residual of r_size 1
      EXPECT_EQ(RunPredSlice(p, &forward, &backward, w.Bytes(), 1, build).result, kMDSliceAtStartCode | 1u);
      for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(p.At(0, 5, y), c.expected) << y;
      EXPECT_EQ(p.At(1, 3, 7), c.expected);
    }
  }
}

TEST(MDPredictionTest, SkippedMacroblocksOfABottomFieldPredictFromTheBottomField) {
  // A 64x64 bottom field: macroblock 0 predicted from the top reference
  // field (select 0), increment 3, macroblock 3 likewise; macroblocks 1
  // and 2 are skipped and come from the bottom reference field.
  for (const int32_t build : PredBuilds()) {
    SCOPED_TRACE(build);
    CPredPicture p(64, 64, kMDPictureP, kPictureBottomField);
    const CMarginedPlanes ref = p.Reference(5);
    CBitWriter w;
    w.Bits("1 001 01 0 1 1").Bits("010 001 01 0 1 1");
    const CPredResult r = RunPredSlice(p, &ref, nullptr, w.Bytes(), 1, build);
    EXPECT_EQ(r.result, kMDSliceAtStartCode | 4u);
    EXPECT_EQ(r.decoded, 4);
    for (int32_t mb = 0; mb < 4; ++mb) {
      const bool skipped = mb == 1 || mb == 2;
      for (int32_t j = 0; j < 16; ++j) {
        for (int32_t x = 16 * mb; x < 16 * mb + 16; x += 5) {
          EXPECT_EQ(p.At(0, x, 2 * j + 1), ref.At(0, x, 2 * j + (skipped ? 1 : 0))) << mb << " " << x << "," << j;
          EXPECT_EQ(p.At(0, x, 2 * j), 0);  // the top field is not this picture's
        }
      }
      for (int32_t j = 0; j < 8; ++j) {
        EXPECT_EQ(p.At(2, 8 * mb + 3, 2 * j + 1), ref.At(2, 8 * mb + 3, 2 * j + (skipped ? 1 : 0))) << mb;
      }
    }
  }
}

TEST(MDPredictionTest, TheFarthestAdmittedSourceStaysInsideTheReferenceMargin) {
  // A 32x64 bottom field, macroblock 3 (column 1 of field row 1): with
  // r_size 4 the vector (1, 17) from the bottom field starts exactly at the
  // last offset the bounds test admits, both half-sample flags set, so its
  // reads reach farthest below the plane; (2, 17) starts one sample
  // beyond and is dropped. Every chroma format, whose chroma reaches in
  // proportion.
  struct Case {
    const char* x;
    bool present;
  };
  const Case cases[] = {{"010 0000", true}, {"010 0001", false}};
  for (const int32_t build : PredBuilds()) {
    for (const int32_t format : {1, 2, 3}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << build << " format " << format << " x " << c.x);
        CPredPicture p(32, 64, kMDPictureP, kPictureBottomField, format);
        p.picture.fCode[0][0] = p.picture.fCode[0][1] = 5;
        const CMarginedPlanes ref = p.Reference(3, 77);
        CBitWriter w;
        w.Bits("011 001 01 1").Bits(c.x).Bits("0010 0000");
        EXPECT_EQ(RunPredSlice(p, &ref, nullptr, w.Bytes(), 2, build).result, kMDSliceAtStartCode | 4u);
        const int32_t expected = c.present ? 77 : 0;
        for (int32_t j = 0; j < 16; ++j) EXPECT_EQ(p.At(0, 16 + 7, 32 + 2 * j + 1), expected) << j;
        const int32_t cx = format == 3 ? 16 : 8;
        const int32_t cy = format == 1 ? 16 : 32;
        EXPECT_EQ(p.At(1, cx + 2, cy + 1), expected);
        EXPECT_EQ(p.At(2, cx + 2, p.chromaHeight - 1), expected);
      }
    }
  }
}

}  // namespace
