#include "media/codec_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodecNames, TableOfCodesNamesAndKinds) {
  struct Case {
    CodecFourCC code;
    const char* name;
    CodecStreamKind kind;
  } cases[] = {
      {0, "None", kCodecStreamNone},
      {1, "Custom", kCodecStreamCustom},
      {0x61414143, "AAC", kCodecStreamAudio},
      {MakeCodecFourCC("aAC3"), "AC-3", kCodecStreamAudio},
      {MakeCodecFourCC("aAIF"), "AIFF", kCodecStreamAudio},
      {MakeCodecFourCC("aMP1"), "MP1", kCodecStreamAudio},
      {MakeCodecFourCC("aMP2"), "MP2", kCodecStreamAudio},
      {MakeCodecFourCC("aMP3"), "MP3", kCodecStreamAudio},
      {MakeCodecFourCC("aPCM"), "LinearPCM", kCodecStreamAudio},
      {MakeCodecFourCC("aWAV"), "WAV", kCodecStreamAudio},
      {MakeCodecFourCC("oLog"), "Log", kCodecStreamLog},
      {MakeCodecFourCC("oTab"), "Table", kCodecStreamTable},
      {MakeCodecFourCC("v264"), "H.264", kCodecStreamVideo},
      {MakeCodecFourCC("v265"), "H.265", kCodecStreamVideo},
      {MakeCodecFourCC("vMP4"), "MPEG-4", kCodecStreamVideo},
      {MakeCodecFourCC("vMPV"), "MPEG-1/2", kCodecStreamVideo},
      {MakeCodecFourCC("vRDF"), "RawVideoDump", kCodecStreamVideo},
      {MakeCodecFourCC("vRaw"), "RawVideo", kCodecStreamVideo},
      {MakeCodecFourCC("vraw"), "<Unknown>", kCodecStreamNone},
      {2, "<Unknown>", kCodecStreamNone},
      {-1, "<Unknown>", kCodecStreamNone},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(GetCodecName(c.code), c.name) << c.code;
    EXPECT_EQ(GetCodecStreamKind(c.code), c.kind) << c.code;
  }
  const char* kindNames[] = {"None", "Custom", "Table", "Video", "Audio", "Log"};
  for (int32_t k = 0; k < 6; ++k) {
    EXPECT_STREQ(GetCodecStreamKindName(static_cast<CodecStreamKind>(k)), kindNames[k]);
  }
  EXPECT_STREQ(GetCodecStreamKindName(static_cast<CodecStreamKind>(6)), "<Unknown>");
  EXPECT_STREQ(GetCodecStreamKindName(static_cast<CodecStreamKind>(-1)), "<Unknown>");
}

TEST(CodecFormat, CompatibilityOverrideAndCompletion) {
  const CCodecFormat h264{kCodecH264, 4000000, 0};
  EXPECT_TRUE(h264.IsCompatible(CCodecFormat{kCodecH264, 0, 8000000}));
  EXPECT_TRUE(h264.IsCompatible(CCodecFormat{0, -5, 0}));  // negative rate = unset
  EXPECT_FALSE(h264.IsCompatible(CCodecFormat{kCodecH265, 0, 0}));
  EXPECT_FALSE(h264.IsCompatible(CCodecFormat{kCodecH264, 3000000, 0}));

  CCodecFormat overridden = h264;
  overridden.OverrideFrom(CCodecFormat{0, 2000000, -1});
  EXPECT_EQ(overridden, (CCodecFormat{kCodecH264, 2000000, 0}));

  CCodecFormat completed{0, -1, 9};
  completed.CompleteFrom(CCodecFormat{kCodecAAC, 128000, 256000});
  EXPECT_EQ(completed, (CCodecFormat{kCodecAAC, 128000, 9}));
}

TEST(FrameRate, SetFromRatioSnapsToRatesInUse) {
  struct Case {
    double a, b;
    bool snap;
    int32_t numerator, denominator;
    double value;
  } cases[] = {
      // Known rates.
      {30000, 1001, true, 30000, 1001, 30000.0 / 1001.0},
      {25, 1, true, 25, 1, 25.0},
      {7.5, 1, true, 15, 2, 7.5},
      {60, 11, false, 60, 11, 60.0 / 11.0},
      {120000, 2002, true, 60000, 1001, 60000.0 / 1001.0},
      // Whole multiples: the last one that fits wins.
      {2997, 100, true, 2999997, 100100, 29.97},
      {12.5, 1, true, 12500, 1000, 12.5},
      {29.97, 1, true, 29970, 1000, 29.97},
      {100, 3, true, 100100, 3003, 100.0 / 3.0},
      {3000000, 1, true, 180000000, 60, 3000000.0},
      // Thousandths.
      {3.14159265, 1, true, 3141, 1000, 3.141},
      {3.14159265, 1, false, 3141, 1000, 3.14159265},
      // A ratio whose second number rounds to a whole 0 fits no multiple.
      {1, 1e-6, true, 1000000000, 1000, 1e6},
      // Unset.
      {1e-7, 1, true, 0, 0, 0.0},
      {25, 1e-7, true, 0, 0, 0.0},
      {-25, 1, true, 0, 0, 0.0},
      {1e10, 1, true, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    CFrameRate rate{7, 7, 7.0};
    rate.SetFromRatio(c.a, c.b, c.snap);
    const std::string what = std::to_string(c.a) + " : " + std::to_string(c.b);
    EXPECT_EQ(rate.numerator, c.numerator) << what;
    EXPECT_EQ(rate.denominator, c.denominator) << what;
    EXPECT_NEAR(rate.value, c.value, 1e-9) << what;
  }
}

TEST(FrameRate, RationalCompatibleAndMerged) {
  CFrameRate ntsc;
  ntsc.SetFromRatio(30000, 1001, true);
  EXPECT_TRUE(ntsc.IsRational());
  EXPECT_FALSE((CFrameRate{30, 0, 30.0}).IsRational());
  EXPECT_FALSE((CFrameRate{0, 0, 0.0}).IsRational());
  EXPECT_FALSE((CFrameRate{3141, 1000, 3.14159265}).IsRational());
  EXPECT_EQ(RationalToDouble(1, 0), 0.0);
  EXPECT_EQ(RationalToDouble(1, 4), 0.25);

  const CFrameRate unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_TRUE(unset.IsCompatible(ntsc));
  EXPECT_TRUE(ntsc.IsCompatible(CFrameRate{2997, 100, 29.97002997}));
  EXPECT_FALSE(ntsc.IsCompatible(CFrameRate{2997, 100, 29.97}));

  CFrameRate r = ntsc;
  r.OverrideFrom(unset);
  EXPECT_EQ(r, ntsc);
  r.OverrideFrom(CFrameRate{25, 1, 25.0});
  EXPECT_EQ(r, (CFrameRate{25, 1, 25.0}));
  r.CompleteFrom(ntsc);
  EXPECT_EQ(r.numerator, 25);
  CFrameRate empty;
  empty.CompleteFrom(ntsc);
  EXPECT_EQ(empty, ntsc);
}

TEST(FrameRate, ScalingThroughTheRatio) {
  CFrameRate r{15, 1, 15.0};
  r *= 2;  // rational, snapped: 30/1
  EXPECT_EQ(r, (CFrameRate{30, 1, 30.0}));
  r /= 4;  // 30/4 = 7.5: the known rate 15/2
  EXPECT_EQ(r, (CFrameRate{15, 2, 7.5}));
  CFrameRate ntsc{30000, 1001, 30000.0 / 1001.0};
  ntsc *= 2;
  EXPECT_EQ(ntsc, (CFrameRate{60000, 1001, 60000.0 / 1001.0}));
  ntsc /= 2.0;  // by a double: the same ratio, never snapped
  EXPECT_EQ(ntsc.numerator, 30000);
  EXPECT_EQ(ntsc.denominator, 1001);

  CFrameRate irrational{3141, 1000, 3.14159265};  // not rational: the value scales
  irrational *= 2;
  EXPECT_EQ(irrational.denominator, 1000);
  EXPECT_NEAR(irrational.value, 6.2831853, 1e-12);
  irrational *= 0.5;
  EXPECT_NEAR(irrational.value, 3.14159265, 1e-12);
}

}  // namespace
