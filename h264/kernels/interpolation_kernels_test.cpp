// The interpolation kernels on hand-described blocks: the two rowLimit forms
// of the row walk, the column clamping of the edge groups, extreme samples
// and the chroma output layout, each against the plain model with clamped
// coordinates, in every build the processor runs. (The random sweep over all
// records, heights and edges is the kernel checker's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/interpolation_kernels.h"

namespace {

// A plane of random samples with 32 guard bytes around every row (the
// kernels read up to 15 bytes outside the picture on either side).
class CInterpTestPlane {
 public:
  static constexpr int32_t kGuard = 32;
  CInterpTestPlane(int32_t width, int32_t height, uint32_t seed)
      : width_(width), height_(height), stride_(width + kGuard),
        storage_(static_cast<size_t>(stride_) * height + 2 * kGuard, 0xA5) {
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) At(x, y) = static_cast<uint8_t>(rng());
    }
  }
  uint8_t& At(int32_t x, int32_t y) { return storage_[kGuard + y * stride_ + x]; }
  const uint8_t* Origin() const { return storage_.data() + kGuard; }
  int32_t stride() const { return stride_; }
  H2InterpolationPlane View() const { return {Origin(), width_, height_, stride_}; }

 private:
  int32_t width_, height_, stride_;
  std::vector<uint8_t> storage_;
};

int32_t InterpFetchWord(int32_t xFrac, int32_t yFrac, int32_t heightCode, int32_t rowLimit,
                  int32_t edge = 0, int32_t right = 0, int32_t edgeIndex = 0) {
  return xFrac | yFrac << 3 | heightCode << 8 | edge << 10 | right << 11 | edgeIndex << 12 |
         static_cast<int32_t>(static_cast<uint32_t>(rowLimit) << 16);
}

std::vector<int32_t> InterpRunnableBuilds() {
  std::vector<int32_t> builds;
  for (int32_t build : {2, 3}) {
    if ((RunnableKernelBuilds() >> build) & 1) builds.push_back(build);
  }
  if (builds.empty()) ADD_FAILURE() << "the processor runs no build of the unit";
  return builds;
}

// Runs luma record `record` of every runnable build; returns each build's
// output (8 * rows bytes).
std::vector<std::vector<uint8_t>> RunInterpLuma(int32_t record, const D2IduroriPredOp& op,
                                          int32_t stride, int32_t rows) {
  std::vector<std::vector<uint8_t>> outputs;
  for (int32_t build : InterpRunnableBuilds()) {
    std::vector<uint8_t> out(8 * rows + 16, 0xEE);
    uint8_t* end = H2LumaInterpolationTable[record].builds[build](out.data(), &op, stride);
    EXPECT_EQ(end, out.data() + 8 * rows) << "build " << build;
    for (size_t i = 8 * rows; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "past the block";
    out.resize(8 * rows);
    outputs.push_back(out);
  }
  return outputs;
}

void ExpectInterpLumaMatches(const CInterpTestPlane& plane, int32_t record, const D2IduroriPredOp& op,
                       int32_t x0, int32_t y0, int32_t rows) {
  const int32_t position = record % 16;
  std::vector<uint8_t> expected(8 * rows);
  H2LumaInterpolationReference(plane.View(), x0, y0, position & 3, position >> 2, rows,
                               expected.data());
  for (const auto& out : RunInterpLuma(record, op, plane.stride(), rows)) {
    EXPECT_EQ(out, expected) << "record " << record << " rows " << rows;
  }
}

TEST(InterpolationKernels, TopFormRepeatsRowZeroAboveThePicture) {
  // y0 = -3 with rowLimit 29: rows -5 .. 0 of the 6-tap window are row 0.
  const CInterpTestPlane plane(48, 40, 1);
  for (int32_t position = 0; position < 16; ++position) {
    for (int32_t heightCode = 0; heightCode < 3; ++heightCode) {
      const int32_t xf = position & 3, yf = position >> 2;
      D2IduroriPredOp op{};
      op.lumaSource = plane.Origin() + (xf != 0 ? 16 - 2 : 16);
      op.lumaFetch = InterpFetchWord(xf, yf, heightCode, 29);
      ExpectInterpLumaMatches(plane, position, op, 16, -3, 4 << heightCode);
    }
  }
}

TEST(InterpolationKernels, BottomFormRepeatsTheLastRowBelowThePicture) {
  // A block starting on the last row with rowLimit -16: rows -2 and -1 are
  // the real rows above, every row from the first output row down repeats
  // the last row.
  const int32_t height = 24;
  const CInterpTestPlane plane(48, height, 2);
  for (int32_t position = 0; position < 16; ++position) {
    for (int32_t heightCode = 0; heightCode < 3; ++heightCode) {
      const int32_t xf = position & 3, yf = position >> 2;
      D2IduroriPredOp op{};
      op.lumaSource = plane.Origin() + (height - 1) * plane.stride() + (xf != 0 ? 8 - 2 : 8);
      op.lumaFetch = InterpFetchWord(xf, yf, heightCode, -16);
      ExpectInterpLumaMatches(plane, position, op, 8, height - 1, 4 << heightCode);
    }
  }
}

TEST(InterpolationKernels, RowLimitZeroRepeatsTheAddressedRow) {
  // Every row the filters read (up to t = 32) is the source row.
  CInterpTestPlane plane(32, 40, 3);
  for (int32_t x = 0; x < 32; ++x) {
    for (int32_t y = 0; y < 40; ++y) plane.At(x, y) = plane.At(x, 10);
  }
  const CInterpTestPlane reference(32, 40, 3);
  for (int32_t position : {0, 8, 10, 15}) {
    D2IduroriPredOp op{};
    const int32_t xf = position & 3;
    op.lumaSource = reference.Origin() + 10 * reference.stride() + (xf != 0 ? 6 : 8);
    op.lumaFetch = InterpFetchWord(xf, position >> 2, 2, 0);
    // The plane whose every row is row 10 gives the same block at any y0.
    std::vector<uint8_t> expected(8 * 16);
    H2LumaInterpolationReference(plane.View(), 8, 20, xf, position >> 2, 16, expected.data());
    for (const auto& out : RunInterpLuma(position, op, reference.stride(), 16)) {
      EXPECT_EQ(out, expected) << "position " << position;
    }
  }
}

TEST(InterpolationKernels, LeftEdgeGroupsUseColumnZeroLeftOfThePicture) {
  // x0 = -5: with a horizontal fraction the load starts at column -7 (index
  // of column 0 is 7), without at column -5 (index 5). Both edge groups.
  const CInterpTestPlane plane(40, 40, 4);
  for (int32_t group : {1, 2}) {
    for (int32_t position = 0; position < 16; ++position) {
      const int32_t xf = position & 3, yf = position >> 2;
      const int32_t start = xf != 0 ? -7 : -5;
      D2IduroriPredOp op{};
      op.lumaSource = plane.Origin() + 12 * plane.stride() + start;
      op.lumaFetch = InterpFetchWord(xf, yf, 1, 39, 1, 0, -start);
      ExpectInterpLumaMatches(plane, 16 * group + position, op, -5, 12, 8);
    }
  }
}

TEST(InterpolationKernels, RightEdgeCopyWithIndexZeroRepeatsTheFirstByte) {
  const CInterpTestPlane plane(40, 40, 5);
  for (int32_t group : {1, 2}) {
    D2IduroriPredOp op{};
    op.lumaSource = plane.Origin() + 3 * plane.stride() + 39;  // the last column
    op.lumaFetch = InterpFetchWord(0, 0, 1, 39, 1, 1, 0);
    for (const auto& out : RunInterpLuma(16 * group, op, plane.stride(), 8)) {
      for (int32_t r = 0; r < 8; ++r) {
        for (int32_t c = 0; c < 8; ++c) {
          EXPECT_EQ(out[8 * r + c], plane.View().origin[(3 + r) * plane.stride() + 39]);
        }
      }
    }
  }
}

TEST(InterpolationKernels, ExtremeSamplesKeepTheCentreExact) {
  // 0 and 255 in alternating rows and columns (and in random 0/255 mixes)
  // drive b1 and j1 to their extremes. Patterns 4 and 5 put rows of the
  // largest horizontal sum (0 at columns 1 and 4 of every six, 255 at the
  // others) and of the smallest (the opposite) in the orders that make the
  // centre sum most negative and largest, where a 16-bit form of the
  // vertical filter has to saturate rather than wrap.
  CInterpTestPlane plane(48, 48, 6);
  std::mt19937 rng(7);
  for (int32_t pattern = 0; pattern < 6; ++pattern) {
    for (int32_t y = 0; y < 48; ++y) {
      const bool largestRow = (y % 3 == 1) == (pattern == 4);
      for (int32_t x = 0; x < 48; ++x) {
        const bool high = pattern == 0   ? ((x ^ y) & 1) != 0
                          : pattern == 1 ? (x % 6 == 2 || x % 6 == 3) == (y % 6 == 2 || y % 6 == 3)
                          : pattern == 2 ? (x & 1) != 0
                          : pattern == 3 ? (rng() & 1) != 0
                                         : largestRow != (x % 6 == 1 || x % 6 == 4);
        plane.At(x, y) = high ? 255 : 0;
      }
    }
    for (int32_t position : {6, 9, 10, 11, 14}) {
      for (int32_t x0 : {8, 9, 10, 11, 12, 13}) {
        const int32_t y0 = 9 + x0 % 6;
        D2IduroriPredOp op{};
        op.lumaSource = plane.Origin() + x0 - 2 + y0 * plane.stride();
        op.lumaFetch = InterpFetchWord(position & 3, position >> 2, 2, 39);
        ExpectInterpLumaMatches(plane, position, op, x0, y0, 16);
      }
    }
  }
}

TEST(InterpolationKernels, ChromaWritesCrAfter256BytesAndSaturatesNothing) {
  // Cb and Cr planes of 255 with both fractions 7: every sample stays 255;
  // a second pair of random planes checks the layout against the model.
  CInterpTestPlane cb(24, 24, 8), cr(24, 24, 9);
  for (int32_t heightCode = 0; heightCode < 4; ++heightCode) {
    const int32_t rows = 2 << heightCode;
    for (int32_t kind = 0; kind < 4; ++kind) {
      const int32_t xf = (kind & 1) ? 7 : 0, yf = (kind & 2) ? 7 : 0;
      D2IduroriPredOp op{};
      op.cbSource = cb.Origin() + 4;
      op.crSource = cr.Origin() + 4;
      op.chromaFetch = InterpFetchWord(xf, yf, heightCode, 19);
      std::vector<uint8_t> expectedCb(8 * rows), expectedCr(8 * rows);
      H2ChromaInterpolationReference(cb.View(), 4, 0, xf, yf, rows, expectedCb.data());
      H2ChromaInterpolationReference(cr.View(), 4, 0, xf, yf, rows, expectedCr.data());
      for (int32_t build : InterpRunnableBuilds()) {
        std::vector<uint8_t> out(256 + 8 * rows + 16, 0xEE);
        uint8_t* end = H2ChromaInterpolationTable[kind].builds[build](out.data(), &op,
                                                                      cb.stride());
        EXPECT_EQ(end, out.data() + 8 * rows);
        EXPECT_TRUE(std::equal(expectedCb.begin(), expectedCb.end(), out.begin()));
        EXPECT_TRUE(std::equal(expectedCr.begin(), expectedCr.end(), out.begin() + 256));
        for (int32_t i = 8 * rows; i < 256; ++i) ASSERT_EQ(out[i], 0xEE) << "between the halves";
        for (size_t i = 256 + 8 * rows; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
      }
    }
  }
  for (int32_t y = 0; y < 24; ++y) {
    for (int32_t x = 0; x < 24; ++x) cb.At(x, y) = cr.At(x, y) = 255;
  }
  D2IduroriPredOp op{};
  op.cbSource = cb.Origin() + 2 * cb.stride();
  op.crSource = cr.Origin() + 2 * cr.stride();
  op.chromaFetch = InterpFetchWord(7, 7, 3, 19);
  for (int32_t build : InterpRunnableBuilds()) {
    std::vector<uint8_t> out(256 + 8 * 16);
    H2ChromaInterpolationTable[3].builds[build](out.data(), &op, cb.stride());
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        ASSERT_EQ(out[8 * r + c], 255);
        ASSERT_EQ(out[256 + 8 * r + c], 255);
      }
    }
  }
}

TEST(InterpolationKernels, DescribedBlocksUseTheDocumentedForms) {
  H2InterpolationFetch fetch{};
  // The edge case of the kernels' documentation: x0 = -5, xFrac 1.
  ASSERT_TRUE(H2DescribeInterpolationBlock(false, 64, 64, 100, -5, 10, 1, 0, 8, &fetch));
  EXPECT_EQ(fetch.sourceOffset, 10 * 100 - 7);
  EXPECT_EQ(fetch.fetchWord & 0xFC00, 1 << 10 | 7 << 12);
  ASSERT_TRUE(H2DescribeInterpolationBlock(false, 64, 64, 100, -5, 10, 0, 2, 8, &fetch));
  EXPECT_EQ(fetch.sourceOffset, 10 * 100 - 5);
  EXPECT_EQ(fetch.fetchWord >> 16, 39);
  // Top form y0 + 32 with the source on row 0; bottom form y0 - H - 15 on
  // the last row.
  ASSERT_TRUE(H2DescribeInterpolationBlock(false, 64, 64, 100, 8, -3, 0, 1, 4, &fetch));
  EXPECT_EQ(fetch.sourceOffset, 8);
  EXPECT_EQ(fetch.fetchWord >> 16, 29);
  ASSERT_TRUE(H2DescribeInterpolationBlock(false, 64, 64, 100, 8, 63, 0, 1, 4, &fetch));
  EXPECT_EQ(fetch.sourceOffset, 63 * 100 + 8);
  EXPECT_EQ(fetch.fetchWord >> 16, -16);
  ASSERT_TRUE(H2DescribeInterpolationBlock(true, 32, 32, 100, 30, 31, 3, 3, 2, &fetch));
  EXPECT_EQ(fetch.fetchWord >> 16, 31 - 32 - 7);
  EXPECT_EQ(fetch.fetchWord & 0xFC00, 1 << 10 | 1 << 11 | 1 << 12);
  // What one call cannot describe.
  EXPECT_FALSE(H2DescribeInterpolationBlock(false, 64, 64, 100, 8, 8, 0, 0, 12, &fetch));
  EXPECT_FALSE(H2DescribeInterpolationBlock(false, 64, 16, 100, 8, -1, 0, 2, 16, &fetch));
  EXPECT_FALSE(H2DescribeInterpolationBlock(false, 10, 64, 100, 0, 8, 1, 0, 4, &fetch));
}

TEST(InterpolationKernels, InteriorDescriptionEqualsTheFullOneWhereNoEdgeIsNear) {
  // Every position around and inside a small picture, every fraction kind
  // and row count: the short form describes exactly the blocks the full one
  // describes without clamping, with the same fields.
  for (const bool chroma : {false, true}) {
    const int32_t width = chroma ? 24 : 48, height = chroma ? 20 : 40, stride = 77;
    const int32_t shortest = chroma ? 2 : 4;
    const int32_t fractions[] = {0, 1, chroma ? 7 : 3};
    for (int32_t rows = shortest / 2; rows <= 8 * shortest; ++rows) {
      for (const int32_t xFrac : fractions) {
        for (const int32_t yFrac : fractions) {
          for (int32_t y0 = -24; y0 < height + 8; ++y0) {
            for (int32_t x0 = -20; x0 < width + 8; ++x0) {
              H2InterpolationFetch full{-1, -1}, interior{-2, -2};
              const bool described =
                  H2DescribeInterpolationBlock(chroma, width, height, stride, x0, y0, xFrac, yFrac, rows, &full);
              const bool plain = described && (full.fetchWord & (1 << 10)) == 0 &&
                                 (full.fetchWord >> 16) == (chroma ? 19 : 39);
              ASSERT_EQ(H2DescribeInteriorBlock(chroma, width, height, stride, x0, y0, xFrac, yFrac, rows, &interior),
                        plain)
                  << chroma << " " << x0 << "," << y0 << " frac " << xFrac << "," << yFrac << " rows " << rows;
              if (!plain) continue;
              EXPECT_EQ(interior.sourceOffset, full.sourceOffset);
              EXPECT_EQ(interior.fetchWord, full.fetchWord);
            }
          }
        }
      }
    }
  }
}

TEST(InterpolationKernels, InverseTransform8x8EqualsTheButterfliesWithoutRounding) {
  // A lone DC coefficient spreads unchanged over the block (no final
  // rounding); random blocks small enough that no intermediate leaves 16
  // bits equal the 32-bit model.
  using Transform = void (*)(int16_t*);
  std::vector<Transform> builds;
  for (int32_t build : InterpRunnableBuilds()) {
    builds.push_back(build == 2 ? &H2_LOWPASSPRED::build2::InverseTransform8x8
                                : &H2_LOWPASSPRED::build3::InverseTransform8x8);
  }
  for (Transform transform : builds) {
    int16_t block[64] = {};
    block[0] = 64;
    transform(block);
    for (int16_t value : block) ASSERT_EQ(value, 64);
  }
  std::mt19937 rng(11);
  for (int32_t round = 0; round < 200; ++round) {
    int16_t input[64], expected[64];
    const int32_t range = round % 2 == 0 ? 400 : 20;
    for (int16_t& value : input) {
      value = static_cast<int16_t>(static_cast<int32_t>(rng() % (2 * range + 1)) - range);
    }
    std::copy(input, input + 64, expected);
    H2InverseTransform8x8Reference(expected);
    for (Transform transform : builds) {
      int16_t block[64];
      std::copy(input, input + 64, block);
      transform(block);
      ASSERT_TRUE(std::equal(block, block + 64, expected)) << "round " << round;
    }
  }
}

TEST(InterpolationKernels, BuildsReportTheHostsStructSizes) {
  D2IduroriStructCheckRecord host{}, build2{}, build3{};
  D2IduroriLocalStructSizes(&host);
  H2_LOWPASSPRED::build2::ReportStructSizes(&build2);
  H2_LOWPASSPRED::build3::ReportStructSizes(&build3);
  for (const auto* report : {&build2, &build3}) {
    EXPECT_EQ(report->count, host.count);
    EXPECT_EQ(0, std::memcmp(report->sizes, host.sizes, sizeof(host.sizes)));
  }
}

}  // namespace
