/*
 * Checks the colour-spec mapping, the format scores and the two choice functions with plain
 * values, so no device or driver is needed. The mapping is driven by a table of cases, the choices
 * by small hand-built offer lists. Tie and fallback cases are included because they fix which of
 * several equal candidates is used.
 */
#include "frames/dxva/common/dxva_video_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(DXVAVideoRulesTest, ExtendedFormatOfColourSpecs) {
  struct Case {
    uint32_t primaries, transfer, matrix;
    bool fullRange;
    uint32_t wantPrimaries, wantTransfer, wantMatrix, wantRange;
  };
  // Columns are the primaries, transfer, matrix and range flag put in, then the primaries,
  // transfer, matrix and range expected. In the second row 5/6/5 with full range becomes 4, 2, 2
  // and 1.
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
    // The last three fields do not depend on the colour spec, so the same defaults are expected in
    // each case.
    EXPECT_EQ(fields.sampleFormat, 2u);
    EXPECT_EQ(fields.chromaSubsampling, 5u);
    EXPECT_EQ(fields.lighting, 3u);
  }
}

TEST(DXVAVideoRulesTest, FormatScores) {
  // 'N' is 0x4E and sits in the lowest byte, then 'V' 0x56, '1' 0x31 and '2' 0x32, which reads
  // 0x3231564E as a number.
  EXPECT_EQ(kDXVAFormatNV12, 0x3231564Eu);  // "NV12" in memory order
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatYV12), 90);
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatNV12), 50);
  EXPECT_EQ(DecoderFormatScore(kDXVAFormatBGRA), 10);
  // The two tables differ: this format scores 0 for a decoder but 90 for a processor.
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
  // Both arguments are 0, yet this is no match with a current format, so the table's 0 is
  // expected.
  EXPECT_EQ(ProcessorChoiceScore(0, 0), 0);
}

TEST(DXVAVideoRulesTest, DecoderChoiceNeedsAStrictlyHigherScoreToMoveOn) {
  const uint32_t nv12[] = {kDXVAFormatNV12};
  const uint32_t yv12[] = {kDXVAFormatYV12};
  // Scores run 10, 50, 90, 90: the choice moves on twice and the repeated YV12 changes nothing.
  const uint32_t mixed[] = {kDXVAFormatBGRA, kDXVAFormatNV12, kDXVAFormatYV12, kDXVAFormatYV12};
  const uint32_t unscored[] = {kDXVAFormatA8R8G8B8, DXVAFourCC('P', '0', '1', '0')};
  {
    SCOPED_TRACE("both devices NV12 only: the first keeps it");
    // List indices 3 and 5 differ from the positions 0 and 1, so a mix-up of offer and listIndex
    // would show.
    const CDXVADecoderOffer offers[] = {{3, nv12}, {5, nv12}};
    const CDXVADecoderChoice choice = ChooseDecoderFormat(offers);
    EXPECT_EQ(choice.offer, 0);
    EXPECT_EQ(choice.listIndex, 3);
    EXPECT_EQ(choice.format, kDXVAFormatNV12);
    EXPECT_EQ(choice.score, 50);
  }
  {
    SCOPED_TRACE("YV12 under the second device wins over NV12 under the first");
    const CDXVADecoderOffer offers[] = {{0, nv12}, {1, yv12}};
    const CDXVADecoderChoice choice = ChooseDecoderFormat(offers);
    EXPECT_EQ(choice.offer, 1);
    EXPECT_EQ(choice.listIndex, 1);
    EXPECT_EQ(choice.score, 90);
  }
  {
    SCOPED_TRACE("within a device the first format of the best score");
    const CDXVADecoderOffer offers[] = {{2, mixed}};
    const CDXVADecoderChoice choice = ChooseDecoderFormat(offers);
    EXPECT_EQ(choice.format, kDXVAFormatYV12);
    EXPECT_EQ(choice.score, 90);
  }
  {
    SCOPED_TRACE("nothing scored, or nothing offered: no choice");
    const CDXVADecoderOffer offers[] = {{0, unscored}};
    EXPECT_EQ(ChooseDecoderFormat(offers).offer, -1);
    EXPECT_EQ(ChooseDecoderFormat({}).score, 0);
  }
}

TEST(DXVAVideoRulesTest, DecoderConfigPrefersRawBitstreams) {
  // The 2 at index 0 does not count as raw, since only the value 1 does; of the two entries that
  // are 1, the earlier, index 2, is expected.
  const uint32_t withRaw[] = {2, 0, 1, 1};
  const uint32_t withoutRaw[] = {2, 0};
  EXPECT_EQ(ChooseDecoderConfig(withRaw), 2);
  EXPECT_EQ(ChooseDecoderConfig(withoutRaw), 0);
}

}  // namespace
