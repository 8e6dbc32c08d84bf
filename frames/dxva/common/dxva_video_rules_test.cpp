#include "frames/dxva/common/dxva_video_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(DXVAVideoRulesTest, ExtendedFormatOfColourSpecs) {
  struct Case {
    uint32_t primaries, transfer, matrix;
    bool fullRange;
    uint32_t wantPrimaries, wantTransfer, wantMatrix, wantRange;
  };
  const Case cases[] = {
      // BT.709 everywhere, limited range.
      {1, 1, 1, false, 2, 5, 1, 2},
      // BT.601 625 (primaries 5, matrix 5), full range.
      {5, 6, 5, true, 4, 2, 2, 1},
      // SMPTE 170M (6), transfer 6 is the 1.8 curve, matrix 6 BT.601.
      {6, 6, 6, false, 5, 2, 2, 2},
      // System M (4), gamma 2.2 (4); SMPTE 240M (7) on all three.
      {4, 4, 7, false, 3, 4, 3, 2},
      {7, 7, 7, false, 6, 6, 3, 2},
      // Gamma 2.8 (5); unknown codes fall back to BT.709.
      {2, 5, 2, false, 2, 8, 1, 2},
      {9, 16, 9, false, 2, 5, 1, 2},
  };
  for (const Case& c : cases) {
    const CDXVAExtendedFormatFields fields =
        DXVAExtendedFormatOf(CColorSpec(0, c.primaries, c.transfer, c.matrix, c.fullRange));
    SCOPED_TRACE(testing::Message() << c.primaries << "/" << c.transfer << "/" << c.matrix);
    EXPECT_EQ(fields.primaries, c.wantPrimaries);
    EXPECT_EQ(fields.transferFunction, c.wantTransfer);
    EXPECT_EQ(fields.transferMatrix, c.wantMatrix);
    EXPECT_EQ(fields.nominalRange, c.wantRange);
    EXPECT_EQ(fields.sampleFormat, 2u);
    EXPECT_EQ(fields.chromaSubsampling, 5u);
    EXPECT_EQ(fields.lighting, 3u);
  }
}

TEST(DXVAVideoRulesTest, FormatScores) {
  EXPECT_EQ(kDXVAFormatNV12, 0x3231564Eu);  // "NV12" in memory order
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatYV12), 90);
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatNV12), 50);
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatBGRA), 10);
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatA8R8G8B8), 0);

  EXPECT_EQ(ProcessorFormatScore(kDXVAFormatA8R8G8B8), 90);
  EXPECT_EQ(ProcessorFormatScore(kDXVAFormatBGRA), 50);
  EXPECT_EQ(ProcessorFormatScore(kDXVAFormatX8R8G8B8), 40);
  EXPECT_EQ(ProcessorFormatScore(kDXVAFormatNV12), 20);
  EXPECT_EQ(ProcessorFormatScore(kDXVAFormatYV12), 10);
  EXPECT_EQ(ProcessorFormatScore(DXVAFourCC('P', '0', '1', '0')), 0);

  // The current render-target format wins over every table score; without
  // one the table decides.
  EXPECT_EQ(ProcessorChoiceScore(kDXVAFormatNV12, kDXVAFormatNV12), kDXVACurrentFormatScore);
  EXPECT_EQ(ProcessorChoiceScore(kDXVAFormatA8R8G8B8, kDXVAFormatNV12), 90);
  EXPECT_EQ(ProcessorChoiceScore(0, 0), 0);
}

}  // namespace
