/*
 * Checks the exact text that the media formatting functions append to a CStringBuilder, along with
 * two small companions: format comparison and the any-colour spec. Tables pair a call with its
 * expected string, and NameText runs an appender on a fresh builder so that the result holds that
 * call's output alone. BareTraits supplies an image description with little to print, and the
 * cases then set just the fields whose text they examine. The comparisons cover whole strings, so
 * a change in spacing, field order or number of decimals shows up as a failure.
 */
#include "media/media_trait_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "media/codec_format.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"
#include "media/image_traits.h"
#include "media/sound_traits.h"

namespace {

// Takes a callable because some printers are stream operators and others are Append functions with
// extra arguments; a lambda hides the difference. The text is copied into the returned std::string
// before the builder goes out of scope.
std::string NameText(const std::function<void(CStringBuilder&)>& print) {
  CStringBuilder sb;
  print(sb);
  return sb.GetText();
}

// The bare traits of the golden example: everything at zero but the
// deinterlace modes (1, 1) and the default colour spec.
CImageTraits BareTraits(int32_t format) {
  // Fields not assigned here keep what the CImageTraits constructor gives them, so a changed
  // default there alters the expected texts below.
  CImageTraits t;
  t.mFormat = CImageFormat(format);
  t.mPixelAspectRatio = 0;
  // With no flag bits set the text carries Alpha:0 and No-decoder-overscan; the cases that use
  // kDefaultImageFlags lose the second.
  t.mFlags = 0;
  t.mGeometry = 0;
  return t;
}

// Probes the lookups mainly at the edges of their tables: the last named value, the first one past
// it, and negative input that would index before the start.
TEST(MediaTraitNamesTest, NameTables) {
  struct Case {
    // One signature, int32_t in and C string out, fits all these lookups. GetSampleTypeName needs
    // no cast because CSoundSampleType is an alias of int32_t.
    const char* (*get)(int32_t);
    int32_t value;
    const char* name;
  };
  // The fallback texts differ between lookups and must match to the letter: "<invalid>",
  // "<Invalid>", "<Unknown>", "<unknown>", "<Reserved>" and plain "unknown". Some lookups also
  // name one far value, 127 or 255, "<Any>", although the value just past their last name is
  // reserved.
  const Case cases[] = {
      {GetPlaneOrderName, 0x0123, "Normal"},
      {GetPlaneOrderName, 0x0132, "0-1-3-2"},
      {GetPlaneOrderName, 0x2031, "2-0-3-1"},
      {GetPlaneOrderName, 0x3210, "3-2-1-0"},
      {GetPlaneOrderName, 0x0122, "<invalid>"},  // not a permutation
      {GetPlaneOrderName, 0x10123, "<invalid>"},
      {GetPlaneOrderName, -1, "<invalid>"},
      {GetImageGeometryName, 0, "Normal-Geometry"},
      {GetImageGeometryName, 6, "Half-Width-Drop-Bottom-Field"},
      {GetImageGeometryName, 7, "One-Fourth"},
      {GetImageGeometryName, 8, "<Unknown>"},
      {GetImageGeometryName, -1, "<Unknown>"},
      {GetVideoFormatName, 0, "Component"},
      {GetVideoFormatName, 7, "Reserved2"},
      {GetVideoFormatName, 8, "<Reserved>"},
      {GetVideoFormatName, 127, "<Any>"},
      {GetColorPrimariesName, 9, "BT.2020-2"},
      {GetColorPrimariesName, 10, "<Reserved>"},
      {GetColorPrimariesName, 255, "<Any>"},
      {GetTransferName, 10, "Log-316.22777"},
      {GetTransferName, 17, "SMPTE ST 428-1 (DCDM)"},
      {GetTransferName, 18, "BT.2100-1 (HLG)"},
      {GetTransferName, 19, "<Reserved>"},
      {GetTransferName, 255, "<Any>"},
      {GetMatrixName, 4, "FCC"},
      {GetMatrixName, 10, "BT.2020-2 (const luminance)"},
      {GetMatrixName, 11, "<Reserved>"},
      {GetMatrixName, -5, "<Reserved>"},
      {GetDeinterlaceModeName, 0, "<unknown>"},
      {GetDeinterlaceModeName, 1, "nowhere"},
      {GetDeinterlaceModeName, 5, "weave"},
      {GetDeinterlaceModeName, 6, "<unknown>"},
      {GetDeinterlaceModeName, INT32_MIN, "<unknown>"},
      {GetImageScalingName, 0, "None"},
      {GetImageScalingName, 6, "ResampleVertLowHorizMedium"},
      {GetImageScalingName, 16, "Auto"},
      {GetImageScalingName, 20, "One-fourth"},
      {GetImageScalingName, 21, "<Invalid>"},
      {GetImageDropFieldName, 3, "Auto"},
      {GetImageDropFieldName, 4, "<Invalid>"},
      {GetImageOverscanModeName, 2, "Add-to"},
      {GetImageOverscanModeName, -1, "<Invalid>"},
      {GetRotationName, 3, "180"},
      {GetRotationName, 7, "90CCW"},
      {GetRotationName, 8, "<Invalid>"},
      {GetImageBlendName, 2, "ChromaKey"},
      {GetImageBlendName, 5, "<Invalid>"},
      {GetSampleTypeName, 1, "8 bit"},
      {GetSampleTypeName, 2, "16 bit"},
      {GetSampleTypeName, 16, "24 bit (wide) swapped"},
      {GetSampleTypeName, 24, "32 bit unsigned swapped"},
      {GetSampleTypeName, 25, "unknown"},
      {GetSampleTypeName, 26, "unknown"},
      {GetSampleTypeName, 0, "unknown"},
      {GetSampleTypeName, -1, "unknown"},
  };
  // STREQ compares characters, not pointers. The message adds only the value, so the expected name
  // has to tell which lookup failed.
  for (const Case& c : cases) EXPECT_STREQ(c.get(c.value), c.name) << c.value;

  // Every permutation of 0-3 has a name spelled by its digits.
  int32_t named = 0;
  // Each hex digit is one plane, highest digit first: 0x2031 reads 2-0-3-1. Trying all 65536
  // values also catches an order such as 0x0122 that wrongly gained a name, since the count would
  // then pass 24.
  for (int32_t v = 0; v <= 0xFFFF; ++v) {
    const char* name = GetPlaneOrderName(v);
    if (std::string(name) == "<invalid>") continue;
    ++named;
    // The identity order is counted but not spelled out: its name is "Normal", not "0-1-2-3".
    if (v == 0x0123) continue;
    char digits[24];
    // v stays within 16 bits, so v >> 12 needs no mask. The longest possible text, 15-15-15-15,
    // has 11 characters and fits the buffer.
    std::snprintf(digits, sizeof digits, "%d-%d-%d-%d", v >> 12, (v >> 8) & 15, (v >> 4) & 15, v & 15);
    EXPECT_STREQ(name, digits);
  }
  // Four planes can be ordered in 4 * 3 * 2 * 1 = 24 ways.
  EXPECT_EQ(named, 24);
}

// The objects are built first and printed later through lambdas that capture by reference, so a
// change made to one of them after the table would still alter its text.
TEST(MediaTraitNamesTest, GoldenTexts) {
  CImageTraits golden = BareTraits(kFormatYUV420P);

  CImageTraits sized = BareTraits(kFormatNV12);
  sized.SetSize(1920, 1080);
  // Any ratio but 0 is printed, 1.0 included; BareTraits leaves it at 0, which hides the field.
  sized.mPixelAspectRatio = 1.0;
  sized.mFormat.mPlaneOrder = 0x0132;
  sized.mFlags = kDefaultImageFlags | kImageFlagAlignTo64 | kImageFlagSlowMemory;
  // The first argument is the SD mode and the second the HD mode, although HD is printed first: 3
  // becomes DeintSD:adaptive and 4 becomes DeintHD:everywhere. The (2, 9) case in the table shows
  // the same order.
  sized.mDeinterlaceModes = CDeinterlaceMode(3, 4);
  // The flip is a separate bit on top of the geometry value, and it prints as a second word after
  // the geometry's name.
  sized.mGeometry = kGeometryFlipBit | kGeometryHalfHeight;
  // The rectangle is left, top, right, bottom, but the traits text lists left, right, top, bottom,
  // hence 1.00,3.00,2.00,4.00.
  sized.mOverscan = CImageRect(1, 2, 3, 4);
  sized.mForcedAllocWidth = 2048;
  sized.mColorSpec = CColorSpec(5, 1, 1, 1, true);

  CImageTraits planes = BareTraits(kFormatYUV420P);
  // Plane index -1 addresses the planes together, and equal sizes collapse into a single
  // AllocSize:640x480.
  planes.SetPlaneAllocSize(-1, 640, 480);
  CImageTraits planesDiffer = BareTraits(kFormatYUV420P);
  // A height of 0 is unset, so only widths are printed. They differ between planes, so they are
  // listed one by one: 640,320,320.
  planesDiffer.SetPlaneAllocSize(0, 640, 0);
  planesDiffer.SetPlaneAllocSize(1, 320, 0);
  planesDiffer.SetPlaneAllocSize(2, 320, 0);
  CImageTraits heightsOnly = BareTraits(kFormatYUV420P);
  // The mirror case, with the width unset. The forced height set next is a field of its own and is
  // printed separately at the end.
  heightsOnly.SetPlaneAllocSize(-1, 0, 480);
  heightsOnly.mForcedAllocHeight = 500;
  // Alpha scaled to plane 0's sample width: 8-bit samples always show it,
  // 16-bit samples hide an opaque 0xFFFF.
  CImageTraits alpha16 = BareTraits(kFormatP010);
  // The default flags drop the overscan note, and this format prints as <Unknown>, so hardly
  // anything remains in the text.
  alpha16.mFlags = kDefaultImageFlags;
  CImageTraits alpha8 = BareTraits(kFormatBGRA);
  alpha8.mFlags = kDefaultImageFlags;
  // Within the traits text this spec appears as <AnyColorSpec>, whereas AppendColorSpec with
  // brackets gives [AnyColorSpec].
  alpha8.mColorSpec = CColorSpec(kAnyColorSpec);

  CImageConversionPars rotation;
  // Rotation alone does not bring in the ApproxScalingOK part; that part shows up in the cases
  // that also print a Scaling section.
  rotation.mRotation = kRotation90CW;
  CImageConversionPars chromaKey;
  // The fill colour is printed for this blend; the AlphaLast case below shows a blend without one.
  chromaKey.mBlend = kBlendChromaKey;
  chromaKey.mFillColor = CColor4F(0.0f, 1.0f, 0.0f, 1.0f);
  CImageConversionPars everything;
  everything.mScaling = kScalingResampleMedium;
  everything.mDestRect = CImageRect(0, 0, 640, 360);
  everything.mDropField = kDropFieldOdd;
  everything.mOverscanMode = kOverscanAddTo;
  everything.mOverscan = CImageRect(8, 0, 16, 0);  // empty on one axis only: not "[Empty]"
  everything.mColorAdjustment = CColorAdjustment(0.5, -0.25, 0);
  everything.mRotation = kRotation180;
  everything.mBlend = kBlendAlphaLast;
  everything.SetApproxColorsOK(false);
  CImageConversionPars opaque;
  opaque.mBlend = kBlendOpaque;
  opaque.mScaling = kScalingNone;  // None with an empty destination counts as unset
  CImageConversionPars noneWithRect;
  noneWithRect.mScaling = kScalingNone;
  noneWithRect.mDestRect = CImageRect(0, 0, 10, 10);

  // 2997/100 is exactly 29.97 and prints without its fraction. 30000/1001 is 29.97003 when rounded
  // to five decimals, so its text adds the fraction: 29.97(30000/1001)fps.
  CFrameRate rate30{30, 1, 30.0};
  CFrameRate rate2997{2997, 100, 29.97};
  CFrameRate ntsc{30000, 1001, 30000.0 / 1001.0};

  struct Case {
    const char* name;
    std::function<void(CStringBuilder&)> print;
    const char* text;
  };
  // Where an appender takes a final bool, true wraps the text in brackets and false yields a part
  // with a leading space for use inside a longer text, or nothing at all for the default colour
  // spec. A rectangle prints as [Empty] when neither axis has extent: (5, 5, 5, 1) has width 0 and
  // height -4.
  const Case cases[] = {
      {"golden traits", [&](CStringBuilder& sb) { sb << golden; },
       "[YUV 4:2:0 Planar Alpha:0 No-decoder-overscan Normal-Geometry]"},
      {"full traits", [&](CStringBuilder& sb) { sb << sized; },
       "[YUV 4:2:0 Semi-planar UV Order:0-1-3-2 1920x1080 PixelAspectRatio:1.000 Align-to-64 "
       "Slow-memory Alpha:255 DeintHD:everywhere DeintSD:adaptive Half-Height Vertically-Flipped "
       "Overscan:1.00,3.00,2.00,4.00 ForcedAllocWidth:2048 Format:Unspec Primaries:BT.709 "
       "Transfer:BT.709 Matrix:BT.709 Full-Range]"},
      {"equal planes", [&](CStringBuilder& sb) { sb << planes; },
       "[YUV 4:2:0 Planar AllocSize:640x480 Alpha:0 No-decoder-overscan Normal-Geometry]"},
      {"widths differ", [&](CStringBuilder& sb) { sb << planesDiffer; },
       "[YUV 4:2:0 Planar AllocWidth:640,320,320 Alpha:0 No-decoder-overscan Normal-Geometry]"},
      {"heights only", [&](CStringBuilder& sb) { sb << heightsOnly; },
       "[YUV 4:2:0 Planar AllocHeight:480 Alpha:0 No-decoder-overscan Normal-Geometry "
       "ForcedAllocHeight:500]"},
      {"opaque 16-bit alpha", [&](CStringBuilder& sb) { sb << alpha16; },
       "[<Unknown> Normal-Geometry]"},
      {"8-bit alpha, any spec", [&](CStringBuilder& sb) { sb << alpha8; },
       "[BGRA Interleaved Alpha:255 Normal-Geometry <AnyColorSpec>]"},
      {"geometry bracketed", [&](CStringBuilder& sb) { AppendImageGeometry(sb, sized, true); },
       "[Half-Height Vertically-Flipped Overscan:1.00,3.00,2.00,4.00 ForcedAllocWidth:2048 "
       "Format:Unspec Primaries:BT.709 Transfer:BT.709 Matrix:BT.709 Full-Range]"},
      {"default spec", [](CStringBuilder& sb) { AppendColorSpec(sb, CColorSpec(), true); },
       "[DefaultColorSpec]"},
      {"default spec inline", [](CStringBuilder& sb) { AppendColorSpec(sb, CColorSpec(), false); },
       ""},
      {"any spec", [](CStringBuilder& sb) { AppendColorSpec(sb, CColorSpec(kAnyColorSpec), true); },
       "[AnyColorSpec]"},
      {"spec", [](CStringBuilder& sb) { AppendColorSpec(sb, CColorSpec(0, 9, 16, 9, false), true); },
       "[Format:Component Primaries:BT.2020-2 Transfer:BT.2100-1 (PQ) "
       "Matrix:BT.2020-2 (non-const luminance)]"},
      {"any with full range is spelled out",
       [](CStringBuilder& sb) { AppendColorSpec(sb, CColorSpec(kAnyColorSpecFullRange), false); },
       " Format:<Any> Primaries:<Any> Transfer:<Any> Matrix:<Any> Full-Range"},
      {"deinterlace", [](CStringBuilder& sb) { AppendDeinterlaceModes(sb, CDeinterlaceMode(2, 9), true); },
       "[DeintHD:<unknown> DeintSD:drop-field]"},
      {"rect", [](CStringBuilder& sb) { AppendImageRect(sb, CImageRect(0, 0.5, 1920, 1080)); },
       "[L:0.000 T:0.500 R:1920.000 B:1080.000]"},
      {"empty rect", [](CStringBuilder& sb) { AppendImageRect(sb, CImageRect(5, 5, 5, 1)); },
       "[Empty]"},
      {"no adjustment", [](CStringBuilder& sb) { AppendColorAdjustment(sb, CColorAdjustment()); },
       "[None]"},
      {"adjustment", [](CStringBuilder& sb) { AppendColorAdjustment(sb, CColorAdjustment(0, 0, -1)); },
       "[Brightness:0.000 Contrast:0.000 Saturation:-1.000]"},
      {"colour", [](CStringBuilder& sb) { AppendColor4(sb, CColor4F(0, 1, 0, 1)); },
       "{ 0.000, 1.000, 0.000, 1.000 }"},
      {"one value", [](CStringBuilder& sb) { AppendColor1(sb, 0.25f); }, "0.250"},
      {"sound", [](CStringBuilder& sb) { sb << CSoundTraits(2, 2, 44100); },
       "[SampleType:16 bit Channels:2 SampleRate:44100]"},
      {"unset sound", [](CStringBuilder& sb) { sb << CSoundTraits(26, -1, 0); },
       "[SampleType:unknown Channels:-1 SampleRate:0]"},
      {"codec", [](CStringBuilder& sb) { AppendCodecFormat(sb, CCodecFormat{kCodecH264, 0, -1}); },
       "[Format:H.264 Bitrate:0]"},
      {"codec rates", [](CStringBuilder& sb) { AppendCodecFormat(sb, CCodecFormat{0x12345678, -1, 8000000}); },
       "[Format:<Unknown> MaxBitrate:8000000]"},
      {"rate 30", [&](CStringBuilder& sb) { AppendFrameRate(sb, rate30); }, "30fps"},
      {"rate 29.97", [&](CStringBuilder& sb) { AppendFrameRate(sb, rate2997); }, "29.97fps"},
      {"rate NTSC", [&](CStringBuilder& sb) { AppendFrameRate(sb, ntsc); }, "29.97(30000/1001)fps"},
      {"unset rate", [](CStringBuilder& sb) { AppendFrameRate(sb, CFrameRate()); }, "0fps"},
      {"huge rate", [](CStringBuilder& sb) { AppendFrameRate(sb, CFrameRate{1, 1, 1e300}); },
       nullptr},  // only must not misbehave
      {"default conversion", [](CStringBuilder& sb) { sb << CImageConversionPars(); }, "[None]"},
      {"opaque is no blend", [&](CStringBuilder& sb) { sb << opaque; }, "[None]"},
      {"rotation only", [&](CStringBuilder& sb) { sb << rotation; }, "[Rotation:90CW]"},
      {"chroma key only", [&](CStringBuilder& sb) { sb << chromaKey; },
       "[ Blend:[Blend:ChromaKey Color:{ 0.000, 1.000, 0.000, 1.000 }]]"},
      {"none with a rect", [&](CStringBuilder& sb) { sb << noneWithRect; },
       "[Scaling:[Mode:None DestRect:[L:0.000 T:0.000 R:10.000 B:10.000]] ApproxScalingOK:true]"},
      {"everything", [&](CStringBuilder& sb) { sb << everything; },
       "[Scaling:[Mode:ResampleMedium DestRect:[L:0.000 T:0.000 R:640.000 B:360.000] DropField:Odd "
       "Overscan:Add-to OverscanRect:[L:8.000 T:0.000 R:16.000 B:0.000]] "
       "Colors:[Brightness:0.500 Contrast:-0.250 Saturation:0.000] Rotation:180 "
       "Blend:[Blend:AlphaLast] ApproxScalingOK:true ApproxColorsOK:false]"},
      {"auto hides the rect", [](CStringBuilder& sb) {
         // mScaling keeps its default, which prints as Auto. In that mode the 4x4 destination
         // leaves no trace, whereas mode None above prints its 10x10 one.
         CImageConversionPars p;
         p.mDestRect = CImageRect(0, 0, 4, 4);
         p.mDropField = kDropFieldEven;
         AppendScalingPars(sb, p);
       },
       "[Mode:Auto DropField:Even]"},
  };
  for (const Case& c : cases) {
    const std::string text = NameText(c.print);
    // A null text marks a case that is only run: the 1e300 rate has been printed by now, and its
    // result is not compared.
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }
}

TEST(MediaTraitNamesTest, LongTextsAreNeverCut) {
  // A builder filled close to its inline capacity: each part must still
  // arrive whole, the aspect ratio with its 22 characters included.
  CImageTraits t = BareTraits(kFormatYUV420P);
  t.mPixelAspectRatio = 123456789.0;
  CStringBuilder sb;
  sb.Append(nullptr, 110);  // 110 spaces
  sb << t;
  const std::string text = sb.GetText();
  // The blanks at both ends of the pattern show that the field is complete and still separated
  // from its neighbours.
  EXPECT_NE(text.find(" PixelAspectRatio:123456789.000 "), std::string::npos) << text;
  // "Normal-Geometry]" has 16 characters. Finding it at the end shows that the text after the long
  // number arrived too.
  EXPECT_EQ(text.substr(text.size() - 16), "Normal-Geometry]");
}

// The form of %p depends on the C library, so the expected text is formatted at run time with the
// same conversion instead of being a literal.
TEST(MediaTraitNamesTest, BufferSpecListsPlanes) {
  uint8_t block[16] = {};
  CImageBufferSpec spec(BareTraits(kFormatNV12));
  spec.mPlanes[0] = block;
  spec.mPlanes[1] = block + 8;
  spec.mPlanes[2] = block + 12;  // beyond the format's planes: not listed
  char expected[256];
  std::snprintf(expected, sizeof expected, "[0:%p 1:%p [YUV 4:2:0 Semi-planar UV Alpha:0 "
                "No-decoder-overscan Normal-Geometry]]",
                static_cast<void*>(block), static_cast<void*>(block + 8));
  // The std::string is compared with the array's contents up to its terminator, not with its
  // address.
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { sb << spec; }), expected);
}

// The change appenders write old -> new, put ", " before each difference so that the result can
// follow other text, and write nothing for equal inputs.
TEST(MediaTraitNamesTest, Changes) {
  const CImageTraits base = BareTraits(kFormatNV12);
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageTraitsChanges(sb, base, base); }), "");

  CImageTraits other = base;
  other.mFormat.mPlaneOrder = 0x0213;  // plane order alone still names the formats
  other.SetSize(640, 480);
  other.mPixelAspectRatio = 1.5;
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageTraitsChanges(sb, base, other); }),
            ", Format: YUV 4:2:0 Semi-planar UV -> YUV 4:2:0 Semi-planar UV, Size: 0x0 -> 640x480, "
            "PAR: 0.000 -> 1.500");

  // Plane-0 allocation: the printed values are the effective ones (forced,
  // per-plane or derived).
  CImageTraits a = base, b = base;
  // With no allocation set, plane 0's height is derived and gains two rows: 32 becomes the 34 in
  // the expected text.
  a.SetSize(64, 32);
  b.SetSize(64, 32);
  b.mPlaneAllocHeight[0] = 100;
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageTraitsChanges(sb, a, b); }),
            ", AllocHeight: 34 -> 100");
  // Now both dimensions differ, so they are joined into one Alloc entry instead of two.
  b.mPlaneAllocWidth[0] = 128;
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageTraitsChanges(sb, a, b); }),
            ", Alloc: 64x34 -> 128x100");
  // Clearing the plane's height makes both sides derive 34 again, so only widths remain. The
  // forced 256 wins over the plane's own 128, which is still set, and is reported a second time as
  // a field of its own.
  b.mPlaneAllocHeight[0] = 0;
  b.mForcedAllocWidth = 256;
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageTraitsChanges(sb, a, b); }),
            ", AllocWidth: 64 -> 256, ForcedAllocWidth: 0 -> 256");

  CImageTraits g = base;
  g.mOverscan = CImageRect(1, 2, 3, 4);
  g.mForcedAllocHeight = 720;
  g.mColorSpec = CColorSpec(kAnyColorSpec);
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageGeometryChanges(sb, base, g); }),
            ", Overscan: [Empty] -> [L:1.000 T:2.000 R:3.000 B:4.000], ForcedAllocHeight: 0 -> 720, "
            "ColorSpec: [DefaultColorSpec] -> [AnyColorSpec]");
  CImageTraits h = g;
  // Both forced sizes now differ from g and are joined as 0x720 -> 1280x0. The overscan and colour
  // spec came over with the copy, so they are not reported.
  h.mForcedAllocWidth = 1280;
  h.mForcedAllocHeight = 0;
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendImageGeometryChanges(sb, g, h); }),
            ", ForcedAlloc: 0x720 -> 1280x0");
  EXPECT_EQ(NameText([&](CStringBuilder& sb) { AppendColorSpecChange(sb, g.mColorSpec, h.mColorSpec); }), "");
}

// The result is not the usual -1, 0, 1: a smaller first operand gives -255 and a larger one gives
// 1, so callers should test the sign.
TEST(MediaTraitNamesTest, CompareImageFormatsAndAnySpec) {
  const CImageFormat a(3, 0x123), b(3, 0x132), c(4, 0x123);
  EXPECT_EQ(CompareImageFormats(a, b), -255);
  EXPECT_EQ(CompareImageFormats(b, a), 1);
  EXPECT_EQ(CompareImageFormats(a, c), -255);
  // The first constructor argument decides before the second: c has 4 against 3, so it ranks
  // higher although its 0x123 is below 0x132.
  EXPECT_EQ(CompareImageFormats(c, b), 1);
  // An equal but separately built format shows that values are compared, not addresses.
  EXPECT_EQ(CompareImageFormats(a, CImageFormat(3, 0x123)), 0);
  EXPECT_EQ(CompareImageFormats(a, a), 0);

  CColorSpec spec;
  MakeAnyColorSpec(&spec);
  // The bytes are 0x7F and three times 0xFF, that is 127 and 255, the values that the name lookups
  // above call "<Any>".
  EXPECT_EQ(spec.mSpec, 0xFFFFFF7Fu);
}

}  // namespace
