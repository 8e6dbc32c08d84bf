/*
 * Turns media values into text in two layers. The name functions map an integer to a constant
 * string, mostly through the bounds check in NameFromTable, and the printers combine those names
 * with numbers that AppendF formats into the caller's builder. Larger printers call the smaller
 * ones, so a conversion prints its scaling, colour and blend parts through their own functions.
 * Where a printer takes a bracketed flag, false gives the form meant to sit inside another
 * printer's brackets. The tables are constant and the printers keep no state between calls, so
 * text order is simply call order.
 */
#include "media/media_trait_names.h"

#include <cstdarg>
#include <cmath>
#include <cstdio>

#include "media/codec_format.h"
#include "media/color_spec.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"
#include "media/image_format.h"
#include "media/image_rect.h"
#include "media/image_traits.h"
#include "media/sound_traits.h"

namespace {

// printf-style append that never cuts the text: the builder is grown to the
// exact length the formatter reports.
void AppendF(CStringBuilder& sb, const char* format, ...) TARNIX_PRINTF_FORMAT(2, 3);
void AppendF(CStringBuilder& sb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting consumes a va_list, so the measuring pass works on a copy and args stays fresh for
  // the real pass.
  va_list measure;
  va_copy(measure, args);
  const int32_t length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length is a formatting error and zero is empty text; both append nothing. For
  // "%dfps" with 30 the measured length is 5, without the terminating null.
  if (length > 0) sb.AppendFormatV(length, format, args);
  va_end(args);
}

// N is deduced from the array, so adding a name at the end widens the accepted range by itself.
// The position in the table is the value: inserting or removing a name in the middle renames every
// value after it.
template <int32_t N>
const char* NameFromTable(const char* const (&names)[N], int32_t value, const char* fallback) {
  return value >= 0 && value < N ? names[value] : fallback;
}

}  // namespace

// --- Name tables ------------------------------------------------------------

const char* GetPlaneOrderName(int32_t order) {
  struct Entry {
    int32_t order;
    const char* name;
  };
  // Each hex digit is one plane index, so 0x0132 reads as 0-1-3-2. The table holds all 24 orders
  // of four planes; a value that repeats a digit, such as 0x0012, matches no entry and gets the
  // fallback. The values are sparse, hence a search rather than an index.
  static const Entry kOrders[] = {
      {0x0123, "Normal"},  {0x0132, "0-1-3-2"}, {0x0213, "0-2-1-3"}, {0x0231, "0-2-3-1"},
      {0x0312, "0-3-1-2"}, {0x0321, "0-3-2-1"}, {0x1023, "1-0-2-3"}, {0x1032, "1-0-3-2"},
      {0x1203, "1-2-0-3"}, {0x1230, "1-2-3-0"}, {0x1302, "1-3-0-2"}, {0x1320, "1-3-2-0"},
      {0x2013, "2-0-1-3"}, {0x2031, "2-0-3-1"}, {0x2103, "2-1-0-3"}, {0x2130, "2-1-3-0"},
      {0x2301, "2-3-0-1"}, {0x2310, "2-3-1-0"}, {0x3012, "3-0-1-2"}, {0x3021, "3-0-2-1"},
      {0x3102, "3-1-0-2"}, {0x3120, "3-1-2-0"}, {0x3201, "3-2-0-1"}, {0x3210, "3-2-1-0"},
  };
  for (const Entry& e : kOrders)
    if (e.order == order) return e.name;
  return "<invalid>";
}

const char* GetImageGeometryName(int32_t geometry) {
  static const char* const kNames[] = {
      "Normal-Geometry",  "Drop-Top-Field",           "Drop-Bottom-Field",
      "Half-Height",      "Half-Width",               "Half-Width-Drop-Top-Field",
      "Half-Width-Drop-Bottom-Field", "One-Fourth",
  };
  return NameFromTable(kNames, geometry, "<Unknown>");
}

const char* GetVideoFormatName(int32_t format) {
  static const char* const kNames[] = {"Component", "PAL",    "NTSC",      "SECAM",
                                       "MAC",       "Unspec", "Reserved1", "Reserved2"};
  // 127 lies far past the end of the eight-name table, so it must be caught before the lookup,
  // which would call it reserved.
  if (format == 127) return "<Any>";
  return NameFromTable(kNames, format, "<Reserved>");
}

const char* GetColorPrimariesName(int32_t code) {
  static const char* const kNames[] = {
      "Reserved0",        "BT.709",     "Unspec",     "Reserved3",    "BT.470-2 Sys.M",
      "BT.470-2 Sys.B/G", "SMPTE 170M", "SMPTE 240M", "Generic Film", "BT.2020-2",
  };
  // 255 means any and is tested first, because the lookup would answer the fallback for it. Codes
  // 0 and 3 have numbered names of their own; the fallback starts at 10.
  if (code == 255) return "<Any>";
  return NameFromTable(kNames, code, "<Reserved>");
}

const char* GetTransferName(int32_t code) {
  // Unused codes keep a placeholder so that later names stay at their code: 16 gives PQ and 18
  // gives HLG, while 19 is past the end and gives the fallback.
  static const char* const kNames[] = {
      "Reserved0",
      "BT.709",
      "Unspec",
      "Reserved3",
      "BT.470-2 Sys.M",
      "BT.470-2 Sys.B/G",
      "SMPTE 170M",
      "SMPTE 240M",
      "Linear",
      "Log-100",
      "Log-316.22777",
      "Reserved11",
      "Reserved12",
      "Reserved13",
      "BT.2020-2 (Gamma 10 bit)",
      "BT.2020-2 (Gamma 12 bit)",
      "BT.2100-1 (PQ)",
      "SMPTE ST 428-1 (DCDM)",
      "BT.2100-1 (HLG)",
  };
  if (code == 255) return "<Any>";
  return NameFromTable(kNames, code, "<Reserved>");
}

const char* GetMatrixName(int32_t code) {
  static const char* const kNames[] = {
      "Reserved0",  "BT.709",     "Unspec",    "Reserved3",
      "FCC",        "BT.470-2 Sys.B/G",        "SMPTE 170M",
      "SMPTE 240M", "Reserved8",  "BT.2020-2 (non-const luminance)",
      "BT.2020-2 (const luminance)",
  };
  if (code == 255) return "<Any>";
  return NameFromTable(kNames, code, "<Reserved>");
}

const char* GetDeinterlaceModeName(int32_t mode) {
  static const char* const kNames[] = {"nowhere", "drop-field", "adaptive", "everywhere", "weave"};
  // Modes count from 1 and the table from 0, so mode 1 is "nowhere" and mode 5 is "weave". Testing
  // before subtracting also keeps the smallest integer from overflowing.
  return mode >= 1 ? NameFromTable(kNames, mode - 1, "<unknown>") : "<unknown>";
}

const char* GetImageScalingName(int32_t scaling) {
  // The first 16 names form a grid: four times the vertical quality plus the horizontal one, each
  // 0 for none to 3 for high. Value 6 is 4 * 1 + 2, low vertical with medium horizontal, and 15 is
  // high in both. The names from "Auto" at 16 on are separate modes outside the grid.
  static const char* const kNames[] = {
      "None",
      "ResampleHorizLow",
      "ResampleHorizMedium",
      "ResampleHorizHigh",
      "ResampleVertLow",
      "ResampleLow",
      "ResampleVertLowHorizMedium",
      "ResampleVertLowHorizHigh",
      "ResampleVertMedium",
      "ResampleVertMediumHorizLow",
      "ResampleMedium",
      "ResampleVertMediumHorizHigh",
      "ResampleVertHigh",
      "ResampleVertHighHorizLow",
      "ResampleVertHighHorizMedium",
      "ResampleHigh",
      "Auto",
      "Deinterlace",
      "Half-width",
      "Half-height",
      "One-fourth",
  };
  return NameFromTable(kNames, scaling, "<Invalid>");
}

const char* GetImageDropFieldName(int32_t dropField) {
  static const char* const kNames[] = {"None", "Even", "Odd", "Auto"};
  return NameFromTable(kNames, dropField, "<Invalid>");
}

const char* GetImageOverscanModeName(int32_t mode) {
  static const char* const kNames[] = {"Unapplied", "Override", "Add-to", "Auto"};
  return NameFromTable(kNames, mode, "<Invalid>");
}

const char* GetRotationName(int32_t rotation) {
  static const char* const kNames[] = {"Unchanged", "Horizontal", "Vertical", "180",
                                       "Backslash", "Slash",      "90CW",     "90CCW"};
  return NameFromTable(kNames, rotation, "<Invalid>");
}

const char* GetImageBlendName(int32_t blend) {
  static const char* const kNames[] = {"None", "Opaque", "ChromaKey", "AlphaFirst", "AlphaLast"};
  return NameFromTable(kNames, blend, "<Invalid>");
}

void MakeAnyColorSpec(CColorSpec* spec) {
  // A null pointer is accepted and ignored.
  if (spec) spec->mSpec = kAnyColorSpec;
}

int32_t CompareImageFormats(const CImageFormat& a, const CImageFormat& b) {
  // Comparing an object with itself needs no field tests. The later tests compare instead of
  // subtracting, so large values cannot overflow and turn the order round.
  if (&a == &b) return 0;
  if (a.mFormat != b.mFormat) return a.mFormat < b.mFormat ? -255 : 1;
  if (a.mPlaneOrder != b.mPlaneOrder) return a.mPlaneOrder < b.mPlaneOrder ? -255 : 1;
  return 0;
}

// --- Single values ------------------------------------------------------------

void AppendImageRect(CStringBuilder& sb, const CImageRect& rect) {
  if (rect.left >= rect.right && rect.top >= rect.bottom) {
    sb << "[Empty]";
    return;
  }
  AppendF(sb, "[L:%.3f T:%.3f R:%.3f B:%.3f]", rect.left, rect.top, rect.right, rect.bottom);
}

void AppendColorSpec(CStringBuilder& sb, const CColorSpec& spec, bool bracketed) {
  // The two special specs are recognised by their whole value before any field is decoded. The
  // inline default prints nothing at all, so a caller that needs visible text must ask for
  // brackets.
  if (spec.mSpec == kDefaultColorSpec) {
    if (bracketed) sb << "[DefaultColorSpec]";
    return;
  }
  if (spec.mSpec == kAnyColorSpec) {
    sb << (bracketed ? "[AnyColorSpec]" : " <AnyColorSpec>");
    return;
  }
  // Both forms share the rest of the text; only the start and the closing bracket differ. A spec
  // in which just some fields are "any" also comes here and shows "<Any>" for those fields.
  AppendF(sb, bracketed ? "[Format:%s" : " Format:%s", GetVideoFormatName(int32_t(spec.GetVideoFormat())));
  AppendF(sb, " Primaries:%s Transfer:%s Matrix:%s", GetColorPrimariesName(int32_t(spec.GetPrimaries())),
          GetTransferName(int32_t(spec.GetTransfer())), GetMatrixName(int32_t(spec.GetMatrix())));
  if (spec.IsFullRange()) sb << " Full-Range";
  if (bracketed) sb << "]";
}

void AppendDeinterlaceModes(CStringBuilder& sb, const CDeinterlaceMode& modes, bool bracketed) {
  if (bracketed) sb << "[";
  // Unlike the inline colour spec, this text has no leading space; the caller has to add the
  // separator.
  AppendF(sb, "DeintHD:%s DeintSD:%s", GetDeinterlaceModeName(modes.mHighDefinitionMode),
          GetDeinterlaceModeName(modes.mStandardMode));
  if (bracketed) sb << "]";
}

void AppendColorAdjustment(CStringBuilder& sb, const CColorAdjustment& adjustment) {
  if (adjustment.IsZero()) {
    sb << "[None]";
    return;
  }
  AppendF(sb, "[Brightness:%.3f Contrast:%.3f Saturation:%.3f]", adjustment.mBrightness,
          adjustment.mContrast, adjustment.mSaturation);
}

void AppendColor4(CStringBuilder& sb, const CColor4F& color) {
  sb << "{";
  // The first value follows the brace with a space and the others follow a comma, giving for
  // example "{ 0.000, 0.500, 1.000, 1.000 }".
  for (int32_t i = 0; i < 4; ++i) AppendF(sb, i == 0 ? " %.3f" : ", %.3f", double(color.v[i]));
  sb << " }";
}

void AppendColor1(CStringBuilder& sb, float value) { AppendF(sb, "%.3f", double(value)); }

void AppendBlend(CStringBuilder& sb, const CImageConversionPars& pars) {
  sb << "[Blend:" << GetImageBlendName(pars.mBlend);
  // The fill colour is shown for chroma key alone; the other blends print just their name.
  if (pars.mBlend == kBlendChromaKey) {
    sb << " Color:";
    AppendColor4(sb, pars.mFillColor);
  }
  sb << "]";
}

void AppendCodecFormat(CStringBuilder& sb, const CCodecFormat& format) {
  sb << "[Format:" << GetCodecName(format.format);
  // Zero counts as a known rate and is printed; a negative rate is left out.
  if (format.bitrate >= 0) AppendF(sb, " Bitrate:%d", format.bitrate);
  if (format.maxBitrate >= 0) AppendF(sb, " MaxBitrate:%d", format.maxBitrate);
  sb << "]";
}

void AppendFrameRate(CStringBuilder& sb, const CFrameRate& rate) {
  const double v = rate.value;
  // Saturating truncation: a rate read from a stream may hold any double.
  const int32_t whole = TruncToInt32(v);
  // The range test keeps saturated values out of the integer form: 25.0 prints "25fps", but
  // 3000000000.0 goes on to the two-decimal form. NaN and infinity fail this test and the next, so
  // they end in the form with the ratio.
  if (std::fabs(v - std::trunc(v)) <= 1e-9 && std::fabs(v) < 2147483648.0) {
    AppendF(sb, "%dfps", whole);
    return;
  }
  const double hundredths = v * 100;
  // 12.5 gives 1250 with no remainder and prints "12.50fps". 30000/1001 gives about 2997.003,
  // whose remainder is far above the tolerance, so the ratio is added to keep the exact rate
  // visible.
  if (std::fabs(hundredths - std::trunc(hundredths)) <= 1e-9)
    AppendF(sb, "%.2ffps", v);
  else
    AppendF(sb, "%.2f(%d/%d)fps", v, rate.numerator, rate.denominator);
}

// --- Pictures -------------------------------------------------------------------

void AppendImageGeometry(CStringBuilder& sb, const CImageTraits& traits, bool bracketed) {
  AppendF(sb, bracketed ? "[%s" : " %s", GetImageGeometryName(traits.GetGeometry()));
  if (traits.IsFlipped()) sb << " Vertically-Flipped";
  const CImageRect& o = traits.mOverscan;
  // The values are printed as left, right, top, bottom, which is not the order AppendImageRect
  // uses.
  if (o.left != 0.0 || o.top != 0.0 || o.right != 0.0 || o.bottom != 0.0)
    AppendF(sb, " Overscan:%.2f,%.2f,%.2f,%.2f", o.left, o.right, o.top, o.bottom);
  const int32_t fw = traits.mForcedAllocWidth, fh = traits.mForcedAllocHeight;
  // A zero side counts as not forced. With width 1920 and height 0 the text is "
  // ForcedAllocWidth:1920"; with both zero nothing is printed.
  if (fw != 0 && fh != 0)
    AppendF(sb, " ForcedAllocSize:%dx%d", fw, fh);
  else if (fw != 0)
    AppendF(sb, " ForcedAllocWidth:%d", fw);
  else if (fh != 0)
    AppendF(sb, " ForcedAllocHeight:%d", fh);
  // The inline form brings its own leading space and adds nothing for the default spec, so no test
  // is needed here.
  AppendColorSpec(sb, traits.mColorSpec, false);
  if (bracketed) sb << "]";
}

CStringBuilder& operator<<(CStringBuilder& sb, const CImageTraits& traits) {
  const CImageFormat& format = traits.mFormat;
  // This opens the bracket that the end of the function closes. Each optional part in between
  // starts with its own space, so any of them can be missing without leaving a gap.
  AppendF(sb, "[%s", GetImageFormatName(format.mFormat));
  if (format.mPlaneOrder != kNormalPlaneOrder)
    sb << " Order:" << GetPlaneOrderName(int32_t(format.mPlaneOrder));
  // One nonzero side is enough to print the size, so a half-set picture shows up as, say, 1920x0.
  if (traits.mWidth != 0 || traits.mHeight != 0) AppendF(sb, " %dx%d", traits.mWidth, traits.mHeight);
  if (traits.mPixelAspectRatio > 0) AppendF(sb, " PixelAspectRatio:%.3f", traits.mPixelAspectRatio);

  // Per-plane allocation sizes: one entry when all planes agree.
  const int32_t planes = format.GetPlaneCount() < 4 ? format.GetPlaneCount() : 4;
  bool widths = false, heights = false, differ = false;
  for (int32_t p = 0; p < planes; ++p) {
    widths = widths || traits.mPlaneAllocWidth[p] != 0;
    heights = heights || traits.mPlaneAllocHeight[p] != 0;
    // Comparing each plane with its neighbour is enough to find out whether all of them agree.
    if (p > 0 && (traits.mPlaneAllocWidth[p] != traits.mPlaneAllocWidth[p - 1] ||
                  traits.mPlaneAllocHeight[p] != traits.mPlaneAllocHeight[p - 1]))
      differ = true;
  }
  if (widths || heights) {
    const int32_t listed = differ ? planes : 1;
    // One label serves the whole list, chosen from what any plane has set. Widths 1920, 960, 960
    // without heights give " AllocWidth:1920,960,960"; three planes of 1920x1088 give a single "
    // AllocSize:1920x1088".
    sb << (widths && heights ? " AllocSize:" : (heights ? " AllocHeight:" : " AllocWidth:"));
    for (int32_t p = 0; p < listed; ++p) {
      if (p > 0) sb << ",";
      if (widths && heights)
        AppendF(sb, "%dx%d", traits.mPlaneAllocWidth[p], traits.mPlaneAllocHeight[p]);
      else
        AppendF(sb, "%d", heights ? traits.mPlaneAllocHeight[p] : traits.mPlaneAllocWidth[p]);
    }
  }

  if (traits.IsAlignTo64()) sb << " Align-to-64";
  if (traits.IsSlowMemory()) sb << " Slow-memory";
  // The alpha value scaled to the sample width of plane 0; with 16-bit samples
  // an opaque alpha (0xFFFF) goes unmentioned.
  const int32_t bits = format.GetBitsPerSample(0);
  // With 8-bit samples the shift is 8, so 0xFFFF becomes 255 and prints " Alpha:255". A bit count
  // outside 0 to 16 leaves the value unshifted, which also keeps the shift amount valid.
  const int32_t shift = bits >= 0 && bits <= 16 ? 16 - bits : 0;
  const uint32_t alpha = traits.GetAlpha() >> shift;
  if (alpha != 0xFFFFu) AppendF(sb, " Alpha:%d", int32_t(alpha));
  if (!traits.HasDecoderOverscan()) sb << " No-decoder-overscan";
  if (traits.mDeinterlaceModes.mStandardMode != kDeinterlaceNowhere ||
      traits.mDeinterlaceModes.mHighDefinitionMode != kDeinterlaceNowhere) {
    sb << " ";
    AppendDeinterlaceModes(sb, traits.mDeinterlaceModes, false);
  }
  AppendImageGeometry(sb, traits, false);
  sb << "]";
  return sb;
}

CStringBuilder& operator<<(CStringBuilder& sb, const CImageBufferSpec& spec) {
  sb << "[";
  const int32_t planes = spec.GetPlaneCount() < 4 ? spec.GetPlaneCount() : 4;
  for (int32_t p = 0; p < planes; ++p)
    AppendF(sb, "%d:%p ", p, static_cast<const void*>(spec.mPlanes[p]));
  // The cast selects the traits printer; without it the call would choose this same operator and
  // recurse without end. The traits bring their own brackets, nested inside the ones written here.
  sb << static_cast<const CImageTraits&>(spec) << "]";
  return sb;
}

void AppendColorSpecChange(CStringBuilder& sb, const CColorSpec& before, const CColorSpec& after) {
  if (before == after) return;
  sb << ", ColorSpec: ";
  // Brackets are required on both sides: the inline form of the default spec is empty and would
  // leave nothing beside the arrow.
  AppendColorSpec(sb, before, true);
  sb << " -> ";
  AppendColorSpec(sb, after, true);
}

void AppendImageGeometryChanges(CStringBuilder& sb, const CImageTraits& before,
                                const CImageTraits& after) {
  // Every change starts with a comma and a space, so the text is meant to follow something the
  // caller has already written.
  if (before.mOverscan != after.mOverscan) {
    sb << ", Overscan: ";
    AppendImageRect(sb, before.mOverscan);
    sb << " -> ";
    AppendImageRect(sb, after.mOverscan);
  }
  const int32_t w0 = before.mForcedAllocWidth, h0 = before.mForcedAllocHeight;
  const int32_t w1 = after.mForcedAllocWidth, h1 = after.mForcedAllocHeight;
  if (w0 != w1 || h0 != h1) {
    // A side is mentioned when it is nonzero before or after. Going from nothing forced to
    // 1920x1088 prints "0x0 -> 1920x1088". Since the values differ, at least one is nonzero, so
    // the last branch is reached only for a height.
    const bool width = w0 != 0 || w1 != 0, height = h0 != 0 || h1 != 0;
    if (width && height)
      AppendF(sb, ", ForcedAlloc: %dx%d -> %dx%d", w0, h0, w1, h1);
    else if (width)
      AppendF(sb, ", ForcedAllocWidth: %d -> %d", w0, w1);
    else
      AppendF(sb, ", ForcedAllocHeight: %d -> %d", h0, h1);
  }
  AppendColorSpecChange(sb, before.mColorSpec, after.mColorSpec);
}

void AppendImageTraitsChanges(CStringBuilder& sb, const CImageTraits& before,
                              const CImageTraits& after) {
  if (!(before.mFormat == after.mFormat))
    sb << ", Format: " << GetImageFormatName(before.mFormat.mFormat) << " -> "
       << GetImageFormatName(after.mFormat.mFormat);
  if (before.mWidth != after.mWidth || before.mHeight != after.mHeight)
    AppendF(sb, ", Size: %dx%d -> %dx%d", before.mWidth, before.mHeight, after.mWidth, after.mHeight);
  if (before.mPixelAspectRatio != after.mPixelAspectRatio)
    AppendF(sb, ", PAR: %.3f -> %.3f", before.mPixelAspectRatio, after.mPixelAspectRatio);
  if (before.mPlaneAllocWidth[0] != after.mPlaneAllocWidth[0] ||
      before.mPlaneAllocHeight[0] != after.mPlaneAllocHeight[0]) {
    // The stored plane 0 sizes decide which label is used, while the printed numbers come from the
    // allocation getters.
    const bool width = before.mPlaneAllocWidth[0] != 0 || after.mPlaneAllocWidth[0] != 0;
    const bool height = before.mPlaneAllocHeight[0] != 0 || after.mPlaneAllocHeight[0] != 0;
    // The long long variables make the arguments match %lld whatever integer type the getters
    // return.
    const long long x0 = before.GetPlaneAllocationWidth(0), y0 = before.GetPlaneAllocationHeight(0);
    const long long x1 = after.GetPlaneAllocationWidth(0), y1 = after.GetPlaneAllocationHeight(0);
    if (!width && height)
      AppendF(sb, ", AllocHeight: %lld -> %lld", y0, y1);
    else if (height)
      AppendF(sb, ", Alloc: %lldx%lld -> %lldx%lld", x0, y0, x1, y1);
    else
      AppendF(sb, ", AllocWidth: %lld -> %lld", x0, x1);
  }
  AppendImageGeometryChanges(sb, before, after);
}

// --- Conversions ----------------------------------------------------------------

void AppendScalingPars(CStringBuilder& sb, const CImageConversionPars& pars) {
  sb << "[Mode:" << GetImageScalingName(pars.mScaling);
  // In auto mode the destination rectangle is left out even when one is set.
  if (pars.mScaling != kScalingAuto && !pars.mDestRect.IsEmpty()) {
    sb << " DestRect:";
    AppendImageRect(sb, pars.mDestRect);
  }
  if (!pars.IsDropFieldNoneOrAuto()) sb << " DropField:" << GetImageDropFieldName(pars.mDropField);
  if (!pars.IsOverscanUnappliedOrAuto()) {
    sb << " Overscan:" << GetImageOverscanModeName(pars.mOverscanMode) << " OverscanRect:";
    AppendImageRect(sb, pars.mOverscan);
  }
  sb << "]";
}

CStringBuilder& operator<<(CStringBuilder& sb, const CImageConversionPars& pars) {
  // Scaling counts as present if a drop field or overscan mode is set explicitly, if the mode is
  // neither auto nor none, or if the mode is none with a destination rectangle. Auto mode with
  // only a rectangle does not count, in line with AppendScalingPars, which would not show it.
  const bool scaling =
      !(pars.IsDropFieldNoneOrAuto() && pars.IsOverscanUnappliedOrAuto() &&
        (pars.mScaling == kScalingAuto || (pars.mScaling == kScalingNone && pars.mDestRect.IsEmpty())));
  const bool colors = pars.mColorAdjustment.IsNonZero();
  const bool rotation = pars.mRotation != kRotationUnchanged;
  // This relies on the order of the blend values: None and Opaque must stay below ChromaKey, and
  // the alpha blends above it.
  const bool blend = pars.mBlend >= kBlendChromaKey;  // None and Opaque blend nothing
  if (!scaling && !colors && !rotation && !blend) {
    sb << "[None]";
    return sb;
  }
  sb << "[";
  bool printed = false;
  if (scaling) {
    sb << "Scaling:";
    AppendScalingPars(sb, pars);
    printed = true;
  }
  if (colors) {
    sb << (printed ? " Colors:" : "Colors:");
    AppendColorAdjustment(sb, pars.mColorAdjustment);
    printed = true;
  }
  if (rotation) sb << (printed ? " Rotation:" : "Rotation:") << GetRotationName(pars.mRotation);
  if (blend) {
    sb << " Blend:";
    AppendBlend(sb, pars);
  }
  // The approximation flags follow all the parts, and each appears only when the part it qualifies
  // was printed.
  if (scaling) sb << " ApproxScalingOK:" << (pars.IsApproxScalingOK() ? "true" : "false");
  if (colors) sb << " ApproxColorsOK:" << (pars.IsApproxColorsOK() ? "true" : "false");
  sb << "]";
  return sb;
}

// --- Sound ----------------------------------------------------------------------

CStringBuilder& operator<<(CStringBuilder& sb, const CSoundTraits& traits) {
  sb << "[SampleType:" << GetSampleTypeName(traits.mSampleType);
  // The closing bracket is part of this format, so a new field has to go before it. Stereo at 48
  // kHz ends in " Channels:2 SampleRate:48000]".
  AppendF(sb, " Channels:%d SampleRate:%d]", traits.mChannelCount, traits.mSampleRate);
  return sb;
}
