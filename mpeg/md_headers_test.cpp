// Header parsing under the tolerance rules: sizes, aspect and frame-rate
// codes, the vbv size, matrices in raster and scan order, f_code repair and
// the coding-extension rules of progressive and interlaced sequences. The
// headers are written bit by bit as an encoder would.
#include "mpeg/md_headers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "codec/testing/bit_fixtures.h"
#include "mpeg/testing/md_bit_writer.h"

namespace {

struct CSequenceFields {
  uint32_t width = 720, height = 576, aspect = 2, rate = 3, bitRate = 15000, marker = 1, vbv = 112;
  bool intraMatrix = false;
  bool nonIntraMatrix = false;
};

CBitWriter SequenceHeader(const CSequenceFields& f) {
  CBitWriter w;
  w.Put(f.width, 12).Put(f.height, 12).Put(f.aspect, 4).Put(f.rate, 4).Put(f.bitRate, 18).Put(f.marker, 1);
  w.Put(f.vbv, 10).Put(0, 1);
  w.Put(f.intraMatrix ? 1 : 0, 1);
  // Matrix values in zigzag order: value = 10 + scan index.
  if (f.intraMatrix) for (uint32_t i = 0; i < 64; ++i) w.Put(10 + i, 8);
  w.Put(f.nonIntraMatrix ? 1 : 0, 1);
  if (f.nonIntraMatrix) for (uint32_t i = 0; i < 64; ++i) w.Put(100 + i, 8);
  return w;
}

bool ParseSequence(const CBitWriter& w, MDSequenceHeader* s, int32_t tolerance) {
  Reader r(w.Bytes());
  return ParseSequenceHeader(s, r.source.get(), tolerance);
}

TEST(MDHeadersTest, SequenceHeaderFieldsAndTolerance) {
  struct Case {
    const char* what;
    CSequenceFields f;
    int32_t tolerance;
    bool ok;
    int32_t height;
    double pelAspect;
    double frameRate;
  };
  const auto fields = [](auto change) {
    CSequenceFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"1088 lines are 1080", fields([](auto& f) { f.width = 1920; f.height = 1088; f.aspect = 3; }), 0, true, 1080,
       1920 * 0.5625 / 1080, 25},
      {"aspect 2 at 720x576", fields([](auto&) {}), 0, true, 576, 720 * 0.75 / 576, 25},
      {"MPEG-1 aspect 8", fields([](auto& f) { f.aspect = 8; }), 0, true, 576, 0.9157, 25},
      {"MPEG-1 aspect 14", fields([](auto& f) { f.aspect = 14; }), 0, true, 576, 1.2015, 25},
      {"aspect 0 refused", fields([](auto& f) { f.aspect = 0; }), 0, false, 0, 0, 0},
      {"aspect 15 tolerated", fields([](auto& f) { f.aspect = 15; }), kMDTolerateAspectCode, true, 576, 1.0, 25},
      {"rate 1", fields([](auto& f) { f.rate = 1; }), 0, true, 576, 720 * 0.75 / 576, 24000.0 / 1001},
      {"rate 8", fields([](auto& f) { f.rate = 8; }), 0, true, 576, 720 * 0.75 / 576, 60},
      {"rate 9 refused", fields([](auto& f) { f.rate = 9; }), 0, false, 0, 0, 0},
      {"rate 9 tolerated", fields([](auto& f) { f.rate = 9; }), kMDTolerateFrameRateCode, true, 576,
       720 * 0.75 / 576, 30000.0 / 1001},
      {"rate 0 tolerated", fields([](auto& f) { f.rate = 0; }), kMDTolerateFrameRateCode, true, 576,
       720 * 0.75 / 576, 30000.0 / 1001},
      {"marker 0 refused", fields([](auto& f) { f.marker = 0; }), 0, false, 0, 0, 0},
      {"marker 0 tolerated", fields([](auto& f) { f.marker = 0; }), kMDTolerateMarkerBit, true, 576,
       720 * 0.75 / 576, 25},
      {"width 0 refused", fields([](auto& f) { f.width = 0; }), 0x7F, false, 0, 0, 0},
      {"height 0 refused", fields([](auto& f) { f.height = 0; }), 0x7F, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MDSequenceHeader s;
    ASSERT_EQ(ParseSequence(SequenceHeader(c.f), &s, c.tolerance), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s.height, c.height);
    EXPECT_DOUBLE_EQ(s.pelAspectRatio, c.pelAspect);
    EXPECT_DOUBLE_EQ(s.frameRate, c.frameRate);
    EXPECT_EQ(s.mpeg2, 0);
    EXPECT_EQ(s.chromaFormat, 1);
    EXPECT_EQ(s.progressiveSequence, 1);
    EXPECT_EQ(s.colorSpec.mSpec, kDefaultColorSpec);
  }
}

TEST(MDHeadersTest, SizesRatesAndBuffer) {
  CSequenceFields f;
  f.width = 1920;
  f.height = 1088;
  MDSequenceHeader s;
  ASSERT_TRUE(ParseSequence(SequenceHeader(f), &s, 0));
  EXPECT_EQ(s.GetCodedHeight() / 16, 68);
  EXPECT_EQ(s.GetVBVBufferBytes(), 229376);
  EXPECT_DOUBLE_EQ(s.bitRate, 15000 * 400.0);

  f.bitRate = 0x3FFFF;  // variable rate
  ASSERT_TRUE(ParseSequence(SequenceHeader(f), &s, 0));
  EXPECT_EQ(s.bitRate, 0.0);
}

TEST(MDHeadersTest, MatricesArriveInZigzagOrderAndAreKeptPerScan) {
  CSequenceFields f;
  f.intraMatrix = true;
  MDSequenceHeader s;
  ASSERT_TRUE(ParseSequence(SequenceHeader(f), &s, 0));
  // Raster position 8 (row 1, column 0) is zigzag index 2: value 12.
  EXPECT_EQ(s.matrices[kMDIntraLuma][8], 12);
  EXPECT_EQ(s.matrices[kMDIntraLuma][1], 11);
  EXPECT_EQ(s.matrices[kMDIntraChroma][8], 12);
  for (int32_t n = 0; n < 64; ++n) {
    EXPECT_EQ(s.scanMatrices[kMDZigzagScan][kMDIntraLuma][n], 10 + n);
    EXPECT_EQ(s.scanMatrices[kMDZigzagScan][kMDNonIntraLuma][n], 16);
  }
  // Alternate index 1 is raster 8 (zigzag index 2), index 4 is raster 1.
  EXPECT_EQ(s.scanMatrices[kMDAlternateScan][kMDIntraLuma][1], 12);
  EXPECT_EQ(s.scanMatrices[kMDAlternateScan][kMDIntraLuma][4], 11);

  // The default intra matrix without a load, 16 for the non-intra ones.
  f.intraMatrix = false;
  f.nonIntraMatrix = true;
  ASSERT_TRUE(ParseSequence(SequenceHeader(f), &s, 0));
  EXPECT_EQ(s.matrices[kMDIntraLuma][63], 83);
  EXPECT_EQ(s.matrices[kMDIntraLuma][8], 16);
  EXPECT_EQ(s.matrices[kMDNonIntraChroma][kMDZigzag[5]], 105);

  // A matrix cut short fails the header.
  CBitWriter cut = SequenceHeader(f);
  cut.mBytes.resize(cut.mBytes.size() - 20);
  Reader r(cut.mBytes);
  EXPECT_FALSE(ParseSequenceHeader(&s, r.source.get(), 0));
}

CBitWriter SequenceExtension(uint32_t profile, uint32_t progressive, uint32_t chroma, uint32_t vbvExt,
                             uint32_t n = 0, uint32_t d = 0) {
  CBitWriter w;
  w.Put(profile, 8).Put(progressive, 1).Put(chroma, 2).Put(0, 2).Put(0, 2).Put(1, 12).Put(1, 1);
  w.Put(vbvExt, 8).Put(0, 1).Put(n, 2).Put(d, 5);
  return w;
}

TEST(MDHeadersTest, ExtensionsAndDisplayAspect) {
  MDSequenceHeader s;
  CSequenceFields f;
  f.aspect = 3;
  ASSERT_TRUE(ParseSequence(SequenceHeader(f), &s, 0));
  {
    Reader r(SequenceExtension(0x48, 0, 2, 2, 1, 0).Bytes());
    ASSERT_TRUE(ParseSequenceExtension(&s, r.source.get()));
  }
  EXPECT_EQ(s.mpeg2, 1);
  EXPECT_EQ(s.chromaFormat, 2);
  EXPECT_EQ(s.progressiveSequence, 0);
  EXPECT_EQ(s.vbvBufferSize, 112 + 2048);
  EXPECT_DOUBLE_EQ(s.frameRate, 50);
  EXPECT_DOUBLE_EQ(s.bitRate, (15000 + 262144.0) * 400);
  EXPECT_DOUBLE_EQ(s.pelAspectRatio, 720 * 0.5625 / 576);

  // Display 704x576 with colour description.
  CBitWriter display;
  display.Put(2, 3).Put(1, 1).Put(1, 8).Put(1, 8).Put(1, 8).Put(704, 14).Put(1, 1).Put(576, 14);
  {
    Reader r(display.Bytes());
    ASSERT_TRUE(ParseSequenceDisplayExtension(&s, r.source.get(), 0));
  }
  EXPECT_DOUBLE_EQ(s.pelAspectRatio, 0.6875);
  EXPECT_EQ(s.colorSpec.mSpec, 0x01010102u);

  // Larger than coded: refused, or cut under the tolerance.
  CBitWriter large;
  large.Put(7, 3).Put(0, 1).Put(800, 14).Put(1, 1).Put(576, 14);
  {
    Reader r(large.Bytes());
    EXPECT_FALSE(ParseSequenceDisplayExtension(&s, r.source.get(), 0));
  }
  {
    Reader r(large.Bytes());
    ASSERT_TRUE(ParseSequenceDisplayExtension(&s, r.source.get(), kMDTolerateDisplaySize));
    EXPECT_EQ(s.displayWidth, 720);
    EXPECT_EQ(s.colorSpec.GetVideoFormat(), 5u);
  }

  // Profiles: only High, Main, Simple and the escape; chroma 0 fails.
  for (const auto& [profile, chroma, ok] : {std::tuple{0x14u, 1u, true}, std::tuple{0x58u, 1u, true},
                                            std::tuple{0x85u, 1u, true}, std::tuple{0x28u, 1u, false},
                                            std::tuple{0x48u, 0u, false}}) {
    SCOPED_TRACE(profile);
    MDSequenceHeader t;
    ASSERT_TRUE(ParseSequence(SequenceHeader(f), &t, 0));
    Reader r(SequenceExtension(profile, 1, chroma, 0).Bytes());
    EXPECT_EQ(ParseSequenceExtension(&t, r.source.get()), ok);
  }
}

TEST(MDHeadersTest, QuantMatrixExtensionIntraOnlyReplacesIntraChroma) {
  MDSequenceHeader s;
  ASSERT_TRUE(ParseSequence(SequenceHeader(CSequenceFields{}), &s, 0));
  CBitWriter w;
  w.Put(1, 1);
  for (uint32_t i = 0; i < 64; ++i) w.Put(50 + i, 8);
  w.Put(0, 3);
  Reader r(w.Bytes());
  ASSERT_TRUE(ParseQuantMatrixExtension(&s, r.source.get()));
  EXPECT_EQ(s.matrices[kMDIntraChroma][kMDZigzag[7]], 57);
  EXPECT_EQ(s.scanMatrices[kMDZigzagScan][kMDIntraChroma][7], 57);
  EXPECT_EQ(s.matrices[kMDNonIntraChroma][0], 16);
}

// A picture header of the type with the given f_codes, then extra bits.
CBitWriter PictureHeader(uint32_t type, uint32_t forward = 3, uint32_t backward = 2, int32_t extras = 0) {
  CBitWriter w;
  w.Put(5, 10).Put(type, 3).Put(0xFFFF, 16);
  if (type == 2 || type == 3) w.Put(0, 1).Put(forward, 3);
  if (type == 3) w.Put(1, 1).Put(backward, 3);
  for (int32_t i = 0; i < extras; ++i) w.Put(1, 1).Put(0xAB, 8);
  w.Put(0, 1);
  return w;
}

TEST(MDHeadersTest, PictureHeaderTypesAndCodes) {
  struct Case {
    uint32_t type, forward, backward;
    int32_t extras;
    bool ok;
    uint8_t f00, f10;
    bool reference;
  };
  const Case cases[] = {
      {1, 0, 0, 0, true, 1, 1, true},  {2, 3, 0, 2, true, 3, 1, true}, {3, 3, 2, 1, true, 3, 2, false},
      {2, 0, 0, 0, false, 0, 0, false}, {3, 2, 0, 0, false, 0, 0, false}, {4, 0, 0, 0, false, 1, 1, false},
      {0, 0, 0, 0, false, 0, 0, false}, {5, 0, 0, 0, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " forward " << c.forward);
    MDPictureHeader p;
    Reader r(PictureHeader(c.type, c.forward, c.backward, c.extras).Bytes());
    ASSERT_EQ(ParsePictureHeader(&p, r.source.get(), 1000), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.GetCodingType(), int32_t(c.type));
    EXPECT_EQ(p.fCode[0][0], c.f00);
    EXPECT_EQ(p.fCode[1][0], c.f10);
    EXPECT_EQ(p.traits.IsReference(), c.reference);
    EXPECT_EQ(p.traits.mOrder, 5);
    EXPECT_EQ(p.traits.mInclusiveBitPos, 1000);
    EXPECT_EQ(p.GetStructure(), kPictureFrame);
    EXPECT_TRUE(p.GetTopFieldFirst());
    EXPECT_TRUE(p.GetProgressiveFrame());
    EXPECT_EQ(p.traits.mFlags & kMDDisplayRepeatMask, 1u);
    // The reader stops after the last extra bit.
    EXPECT_EQ(r.source->bitOffset, PictureHeader(c.type, c.forward, c.backward, c.extras).Bits());
  }
}

struct CCodingFields {
  uint32_t f00 = 15, f01 = 15, f10 = 15, f11 = 15;
  uint32_t structure = 3, tff = 0, fpfd = 1, cmv = 0, rff = 0, progressive = 1;
};

CBitWriter CodingExtension(const CCodingFields& c) {
  CBitWriter w;
  w.Put(c.f00, 4).Put(c.f01, 4).Put(c.f10, 4).Put(c.f11, 4).Put(0, 2).Put(c.structure, 2);
  w.Put(c.tff, 1).Put(c.fpfd, 1).Put(c.cmv, 1).Put(1, 1).Put(1, 1).Put(1, 1).Put(c.rff, 1).Put(0, 1);
  w.Put(c.progressive, 1).Put(0, 1);
  return w;
}

TEST(MDHeadersTest, CodingExtensionRules) {
  struct Case {
    const char* what;
    int32_t type;
    bool progressiveSequence;
    CCodingFields c;
    int32_t tolerance;
    bool ok;
    uint8_t f00, f10;
    uint32_t repeat;
  };
  const auto with = [](auto change) {
    CCodingFields c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"I plain", 1, true, {}, 0, true, 15, 15, 1},
      {"P forward 15 read as 1", 2, true, with([](auto& c) { c.f00 = 15; c.f01 = 2; }), 0, true, 1, 15, 1},
      {"P forward 0 fails", 2, true, with([](auto& c) { c.f00 = 0; }), 0, false, 0, 0, 0},
      {"P forward 10 fails", 2, true, with([](auto& c) { c.f01 = 10; }), 0, false, 0, 0, 0},
      {"I backward 1 fails", 1, true, with([](auto& c) { c.f10 = 1; c.f11 = 1; }), 0, false, 0, 0, 0},
      {"I backward 1 repaired", 1, true, with([](auto& c) { c.f10 = 1; c.f11 = 1; }), kMDTolerateFCode, true, 15,
       15, 1},
      {"I forward 3 without concealment fails", 1, true, with([](auto& c) { c.f00 = 3; }), 0, false, 0, 0, 0},
      {"I forward 3 repaired", 1, true, with([](auto& c) { c.f00 = 3; }), kMDTolerateFCode, true, 15, 15, 1},
      {"I forward 3 with concealment", 1, true, with([](auto& c) { c.f00 = 3; c.f01 = 3; c.cmv = 1; }), 0, true, 3,
       15, 1},
      {"B backward 15 read as 1", 3, true, with([](auto& c) { c.f00 = 2; c.f01 = 2; }), 0, true, 2, 1, 1},
      {"B backward 12 fails", 3, true, with([](auto& c) { c.f00 = 2; c.f01 = 2; c.f10 = 12; }), 0, false, 0, 0, 0},
      {"progressive: repeat keeps 2|tff", 1, true, with([](auto& c) { c.rff = 1; c.tff = 1; }), 0, true, 15, 15, 3},
      {"progressive: tff without repeat fails", 1, true, with([](auto& c) { c.tff = 1; }), 0, false, 0, 0, 0},
      {"progressive: tff without repeat tolerated", 1, true, with([](auto& c) { c.tff = 1; }),
       kMDTolerateTopFieldFirst, true, 15, 15, 1},
      {"progressive: field picture fails", 1, true, with([](auto& c) { c.structure = 1; c.progressive = 0; }), 0,
       false, 0, 0, 0},
      {"progressive frame with field DCT fails", 1, true, with([](auto& c) { c.fpfd = 0; }), 0, false, 0, 0, 0},
      {"structure 0 fails", 1, false, with([](auto& c) { c.structure = 0; }), 0, false, 0, 0, 0},
      {"interlaced field picture", 1, false, with([](auto& c) { c.structure = 2; c.progressive = 0; }), 0, true, 15,
       15, 1},
      {"interlaced field picture marked progressive fails", 1, false, with([](auto& c) { c.structure = 2; }), 0,
       false, 0, 0, 0},
      {"interlaced repeat of an interlaced frame fails", 1, false,
       with([](auto& c) { c.rff = 1; c.progressive = 0; }), 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MDSequenceHeader s;
    s.progressiveSequence = c.progressiveSequence ? 1 : 0;
    MDGroupOfPictures g;
    g.sequence = &s;
    MDPictureHeader p;
    p.group = &g;
    p.SetCodingType(c.type);
    Reader r(CodingExtension(c.c).Bytes());
    ASSERT_EQ(ParsePictureCodingExtension(&p, r.source.get(), c.tolerance), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.fCode[0][0], c.f00);
    EXPECT_EQ(p.fCode[1][0], c.f10);
    EXPECT_EQ(p.traits.mFlags & kMDDisplayRepeatMask, c.repeat);
    EXPECT_EQ(p.qScaleType, 1);
    EXPECT_EQ(p.alternateScan, 1);
  }
}

TEST(MDHeadersTest, SliceHeaderScales) {
  struct Case {
    uint8_t qScaleType;
    uint32_t code;
    int32_t tolerance;
    bool ok;
    int16_t scale;
  };
  const Case cases[] = {{0, 31, 0, true, 62},  {1, 31, 0, true, 112}, {0, 9, 0, true, 18}, {1, 9, 0, true, 10},
                        {0, 0, 0, false, 0},   {1, 0, kMDTolerateQuantiserZero, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.qScaleType) << " " << c.code);
    MDPictureHeader p;
    p.qScaleType = c.qScaleType;
    MDSliceHeader slice;
    slice.picture = &p;
    CBitWriter w;
    w.Put(c.code, 5).Put(1, 1).Put(0x55, 8).Put(0, 1);
    Reader r(w.Bytes());
    ASSERT_EQ(ParseSliceHeader(&slice, r.source.get(), 0x10Au, c.tolerance), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(slice.quantiserScale, c.scale);
    EXPECT_EQ(slice.verticalPosition, 10);
    EXPECT_EQ(r.source->bitOffset, 15);
  }
}

TEST(MDHeadersTest, ShortHeadersFail) {
  // Each parser asks for its whole fixed part first.
  const std::vector<uint8_t> few = {0x12, 0x34};
  MDSequenceHeader s;
  MDGroupOfPictures g;
  MDPictureHeader p;
  {
    Reader r(few);
    EXPECT_FALSE(ParseSequenceHeader(&s, r.source.get(), 0x7F));
  }
  {
    Reader r(few);
    EXPECT_FALSE(ParseGroupOfPictures(&g, r.source.get()));
  }
  {
    Reader r(few);
    EXPECT_FALSE(ParsePictureHeader(&p, r.source.get(), -1));
  }
  {
    Reader r(few);
    EXPECT_FALSE(ParsePictureCodingExtension(&p, r.source.get(), 0x7F));
  }
  // An extra-information loop that runs into the end of the data (29 + 27
  // bits: whole bytes, nothing behind them).
  CBitWriter w;
  w.Put(5, 10).Put(1, 3).Put(0, 16);
  for (int32_t i = 0; i < 3; ++i) w.Put(0x1FF, 9);
  Reader r(w.mBytes);
  EXPECT_FALSE(ParsePictureHeader(&p, r.source.get(), -1));
}

}  // namespace
