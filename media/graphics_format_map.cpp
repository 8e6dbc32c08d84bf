/*
 * Translates picture formats to and from the numeric values of each graphics or video API through
 * fixed switch tables. There is no mutable shared state, so calls are independent and need no
 * order. Each API has a function that turns a CImageFormat into a value and one that turns a value
 * back, and the two tables have to be edited together. Reverse tables often accept more values
 * than the forward ones produce, so several inputs can fold into one format. What isn't listed
 * yields 0 or an empty format instead of an error.
 */
#include "media/graphics_format_map.h"

namespace {

// Returned by the reverse tables on a miss. ImageFormatFromFourCC detects a miss by testing
// mFormat against 0, so this value has to keep mFormat at 0.
constexpr CImageFormat kNoFormat{};
// YV12 has no mFormat constant of its own here: it is the planar 4:2:0 format plus the swapped
// chroma order. Both fields are needed to recognise it, and IsYV12 tests exactly this pair.
constexpr CImageFormat kYV12{kFormatYUV420P, kSwappedChromaPlaneOrder};

// 'R565' in read order: the one code these APIs take with the first
// character in the most significant byte.
constexpr uint32_t kReadOrderR565 = 0x52353635u;

// Plane orders reduced to what the forward tables can express. Anything that is neither normal nor
// swapped chroma becomes kOther, which those tables answer with 0.
enum class Order { kNormal, kSwappedChroma, kOther };

Order OrderOf(const CImageFormat& f) {
  if (f.mPlaneOrder == kNormalPlaneOrder) return Order::kNormal;
  if (f.mPlaneOrder == kSwappedChromaPlaneOrder) return Order::kSwappedChroma;
  return Order::kOther;
}

// Swapped chroma alone isn't enough: NV12 paired with the swapped order is not YV12, and the
// functions that call this then reject it as a non-normal order.
bool IsYV12(const CImageFormat& f) {
  return f.mFormat == kFormatYUV420P && OrderOf(f) == Order::kSwappedChroma;
}

// Expects read-order codes and is case-sensitive. Many codes share one result, so the original
// code can't be recovered from the format.
CImageFormat LookUpFourCC(uint32_t code) {
  switch (code) {
    case FourCC("RGB3"): case FourCC("24BG"): case FourCC("R24C"): return CImageFormat(kFormatRGB24);
    // The numeric label is 'YUY2' with its bytes reversed (0x32 '2', 0x59 'Y', 0x55 'U', 0x59
    // 'Y'), so that code is recognised in either byte order even when the caller doesn't ask for
    // swapping.
    case FourCC("YUY2"): case FourCC("YUV2"): case FourCC("YUYV"): case 0x32595559u:
      return CImageFormat(kFormatYUYV);
    case FourCC("422P"): return CImageFormat(kFormatYUV422P);
    case FourCC("8BPS"): return CImageFormat(kFormatRGB24P);
    // 'ARGB' and 'BGRA' are byte reversals of each other, so the straight lookup hits for either
    // byte order and the swapped retry never runs. Since both give the same format, the byte order
    // doesn't affect the result.
    case FourCC("ARGB"): case FourCC("BGRA"): case FourCC("BGR4"): return CImageFormat(kFormatBGRA);
    case FourCC("I420"): case FourCC("IYUV"): case FourCC("IMC1"): case FourCC("IMC2"):
    case FourCC("IMC3"): case FourCC("IMC4"): return CImageFormat(kFormatYUV420P);
    case FourCC("YV12"): return kYV12;
    case FourCC("NV12"): return CImageFormat(kFormatNV12);
    case FourCC("NV21"): return CImageFormat(kFormatNV21);
    case FourCC("P010"): return CImageFormat(kFormatP010);
    case FourCC("R565"): return CImageFormat(kFormatRGB565);
    case FourCC("RGB4"): return CImageFormat(kFormatARGB);
    case FourCC("RGB6"): return CImageFormat(kFormatRGBA64);
    case FourCC("RGBA"): return CImageFormat(kFormatRGBA);
    case FourCC("UYVY"): return CImageFormat(kFormatUYVY);
    case FourCC("Y800"): case FourCC("Y8  "): return CImageFormat(kFormatY800);
    case FourCC("YV24"): return CImageFormat(kFormatYUV444P);
    case FourCC("v308"): return CImageFormat(kFormatYUV444);
    default: return kNoFormat;
  }
}

}  // namespace

// The code is tried as given first, and the reversed form only after a miss, so a listed code is
// never reinterpreted. For example 0x3231564E reads as '21VN' and misses; reversed it is
// 0x4E563132, 'NV12', and gives kFormatNV12. With trySwapped false the same input returns the
// empty format.
CImageFormat ImageFormatFromFourCC(uint32_t code, bool trySwapped) {
  const CImageFormat f = LookUpFourCC(code);
  if (f.mFormat != 0 || !trySwapped) return f;
  return LookUpFourCC(SwapFourCC(code));
}

// --- Direct3D 9 ----------------------------------------------------------------------

uint32_t D3DFormatFromImageFormat(const CImageFormat& format, bool extended) {
  // YV12 has to be handled before the order check, which would otherwise reject it. The check in
  // turn keeps the switch, which looks at mFormat only, from describing swapped chroma as normal:
  // without it YV12 would be reported as I420 with its chroma planes exchanged.
  if (IsYV12(format)) return ApiFourCC("YV12");
  if (OrderOf(format) != Order::kNormal) return 0;
  switch (format.mFormat) {
    case kFormatYUV420P: return ApiFourCC("I420");
    case kFormatUYVY: return ApiFourCC("UYVY");
    case kFormatBGRA: return 21;    // D3DFMT_A8R8G8B8
    case kFormatRGBA: return 32;    // D3DFMT_A8B8G8R8
    case kFormatRGB565: return 23;  // D3DFMT_R5G6B5
    case kFormatNV12: return ApiFourCC("NV12");
    case kFormatNV21: return ApiFourCC("NV21");
    // Without extended the tiled layout is reported as plain NV12, so converting back gives
    // kFormatNV12 and the tiling is lost. The extended code differs only in the case of its first
    // letter.
    case kFormatNV12Tiled64x16: return extended ? ApiFourCC("nV12") : ApiFourCC("NV12");
    case kFormatYUYV: return ApiFourCC("YUY2");
    case kFormatP010: return extended ? ApiFourCC("P010") : 0;
    case kFormatRGBA64: return 36;  // D3DFMT_A16B16G16R16
    case kFormatY800: return 50;    // D3DFMT_L8
    default: return 0;
  }
}

// Takes no extended flag: numeric values and character codes are both accepted. They can't
// collide, because four printable characters make at least 0x20202020, far above the numeric
// values listed.
CImageFormat ImageFormatFromD3DFormat(uint32_t d3dFormat) {
  switch (d3dFormat) {
    // 22 is accepted but never produced: the forward function writes 21 for this format. The same
    // holds for 28 and 33 below, which come back as 50 and 32.
    case 21: case 22: case ApiFourCC("BGRA"): return CImageFormat(kFormatBGRA);
    case 23: return CImageFormat(kFormatRGB565);
    case 28: case 50: return CImageFormat(kFormatY800);
    case 32: case 33: case ApiFourCC("RGBA"): return CImageFormat(kFormatRGBA);
    case 36: return CImageFormat(kFormatRGBA64);
    case ApiFourCC("P010"): return CImageFormat(kFormatP010);
    case ApiFourCC("NV21"): return CImageFormat(kFormatNV21);
    case ApiFourCC("NV12"): return CImageFormat(kFormatNV12);
    case ApiFourCC("YV12"): return kYV12;
    case ApiFourCC("nV12"): return CImageFormat(kFormatNV12Tiled64x16);
    // Three spellings are read, but the forward function writes only 'YUY2'.
    case ApiFourCC("YUV2"): case ApiFourCC("YUY2"): case ApiFourCC("YUYV"): return CImageFormat(kFormatYUYV);
    case ApiFourCC("UYVY"): return CImageFormat(kFormatUYVY);
    default: return kNoFormat;
  }
}

// --- DXGI ------------------------------------------------------------------------------

uint32_t DXGIFormatFromImageFormat(const CImageFormat& format, bool extended) {
  // There is no numeric value for YV12 in this table, so it can be expressed only as a code, and
  // without extended the result is 0.
  if (IsYV12(format)) return extended ? ApiFourCC("YV12") : 0;
  if (OrderOf(format) != Order::kNormal) return 0;
  switch (format.mFormat) {
    case kFormatYUV420P: return 106;  // DXGI_FORMAT_420_OPAQUE
    case kFormatUYVY: return 68;      // DXGI_FORMAT_R8G8_B8G8_UNORM
    case kFormatBGRA: return 87;      // DXGI_FORMAT_B8G8R8A8_UNORM
    case kFormatRGBA: return 28;      // DXGI_FORMAT_R8G8B8A8_UNORM
    case kFormatRGB565: return 85;    // DXGI_FORMAT_B5G6R5_UNORM
    case kFormatNV12: return 103;     // DXGI_FORMAT_NV12
    case kFormatNV21: return extended ? ApiFourCC("NV21") : 0;
    case kFormatNV12Tiled64x16: return extended ? ApiFourCC("nV12") : ApiFourCC("NV12");
    case kFormatYUYV: return 107;     // DXGI_FORMAT_YUY2
    case kFormatP010: return 104;     // DXGI_FORMAT_P010
    case kFormatRGBA64: return 11;    // DXGI_FORMAT_R16G16B16A16_UNORM
    case kFormatY800: return 62;      // DXGI_FORMAT_R8_UINT
    default: return 0;
  }
}

// Accepts whole families of numeric values as well as the codes, so the exact member is lost: 29
// gives kFormatRGBA, and converting that forward gives 28.
CImageFormat ImageFormatFromDXGIFormat(uint32_t value) {
  switch (value) {
    case 11: return CImageFormat(kFormatRGBA64);
    case 27: case 28: case 29: case 30: case 31: case 32: case ApiFourCC("RGBA"):
      return CImageFormat(kFormatRGBA);
    // The forward function writes 62 for this format; the neighbouring values are accepted on
    // input only.
    case 60: case 61: case 62: case 63: case 64: case 65: return CImageFormat(kFormatY800);
    case 68: case ApiFourCC("UYVY"): return CImageFormat(kFormatUYVY);
    case 69: case 107: case ApiFourCC("YUV2"): case ApiFourCC("YUY2"): case ApiFourCC("YUYV"):
      return CImageFormat(kFormatYUYV);
    case 85: return CImageFormat(kFormatRGB565);
    // The run has a gap: 89 isn't listed and falls through to the empty format, so don't close it
    // into a range.
    case 87: case 88: case 90: case 91: case 92: case 93: case ApiFourCC("BGRA"):
      return CImageFormat(kFormatBGRA);
    case 103: case ApiFourCC("NV12"): return CImageFormat(kFormatNV12);
    case 104: case ApiFourCC("P010"): return CImageFormat(kFormatP010);
    case 106: return CImageFormat(kFormatYUV420P);
    case ApiFourCC("NV21"): return CImageFormat(kFormatNV21);
    case ApiFourCC("YV12"): return kYV12;
    case ApiFourCC("nV12"): return CImageFormat(kFormatNV12Tiled64x16);
    default: return kNoFormat;
  }
}

// Gives the per-plane view format, which can differ from the whole-surface value: Y800 is 62 as a
// surface but 61 as a view. For NV12, view 0 gives 61 (one 8-bit channel for luma), view 1 gives
// 49 (two channels for the chroma pair), and view 2 gives 0 with *found false.
uint32_t DXGIFormatForPlane(const CImageFormat& format, int32_t view, bool* found) {
  uint32_t result = 0;
  const int32_t f = format.mFormat;
  switch (view) {
    case 0:
      switch (f) {
        case kFormatYUV420P: case kFormatYUV422P: case kFormatYUV444P: case kFormatNV12:
        case kFormatNV21: case kFormatY800: result = 61; break;  // DXGI_FORMAT_R8_UNORM
        // ARGB and RGBA share one view format, so the view alone doesn't tell them apart; the
        // channel order has to come from the picture format.
        case kFormatARGB: case kFormatRGBA: result = 28; break;  // DXGI_FORMAT_R8G8B8A8_UNORM
        case kFormatBGRA: result = 87; break;                    // DXGI_FORMAT_B8G8R8A8_UNORM
        case kFormatP010: result = 56; break;                    // DXGI_FORMAT_R16_UNORM
        case kFormatRGBA64: result = 11; break;                  // DXGI_FORMAT_R16G16B16A16_UNORM
        default: break;
      }
      break;
    case 1:
      switch (f) {
        case kFormatYUV420P: case kFormatYUV422P: case kFormatYUV444P: result = 61; break;
        // NV12 and NV21 differ only in the order of the two chroma bytes, which this format
        // doesn't record. A shader has to take that order from the picture format.
        case kFormatNV12: case kFormatNV21: result = 49; break;  // DXGI_FORMAT_R8G8_UNORM
        case kFormatP010: result = 35; break;                    // DXGI_FORMAT_R16G16_UNORM
        default: break;
      }
      break;
    case 2:
      if (f == kFormatYUV420P || f == kFormatYUV422P || f == kFormatYUV444P) result = 61;
      break;
    // Negative views and views above 2 end here, leaving the result at 0.
    default:
      break;
  }
  // 0 is never a listed result, so it doubles as the miss marker, and a caller that passes null
  // for found can test the return value instead.
  if (found) *found = result != 0;
  return result;
}

// --- AMF -------------------------------------------------------------------------------

uint32_t AMFSurfaceFormatFromImageFormat(const CImageFormat& format, bool extended) {
  // AMF has its own value for YV12, so it is returned whether or not extended is set. It still has
  // to precede the order check.
  if (IsYV12(format)) return 2;  // AMF_SURFACE_YV12
  if (OrderOf(format) != Order::kNormal) return 0;
  switch (format.mFormat) {
    case kFormatYUV420P: return 7;  // AMF_SURFACE_YUV420P
    case kFormatARGB: return 4;     // AMF_SURFACE_ARGB
    case kFormatBGRA: return 3;     // AMF_SURFACE_BGRA
    case kFormatRGBA: return 5;     // AMF_SURFACE_RGBA
    case kFormatNV12: return 1;     // AMF_SURFACE_NV12
    case kFormatYUYV: return 9;     // AMF_SURFACE_YUY2
    case kFormatP010: return 10;    // AMF_SURFACE_P010
    case kFormatY800: return 6;     // AMF_SURFACE_GRAY8
    case kFormatUYVY: return extended ? ApiFourCC("UYVY") : 0;
    case kFormatNV21: return extended ? ApiFourCC("NV21") : 0;
    case kFormatRGBA64: return extended ? ApiFourCC("RGB6") : 0;
    // This code goes out in read order, unlike its neighbours: the value is 0x52353635, whereas
    // API order would give 0x35363552. The reverse table matches only the read-order value, so
    // both sides have to change together.
    case kFormatRGB565: return extended ? kReadOrderR565 : 0;
    default: return 0;
  }
}

// The values 1 to 10 are listed except 8, which gives the empty format. Codes are accepted without
// knowing whether extended was used to create them.
CImageFormat ImageFormatFromAMFSurfaceFormat(uint32_t value) {
  switch (value) {
    case 1: return CImageFormat(kFormatNV12);
    case 2: return kYV12;
    case 3: return CImageFormat(kFormatBGRA);
    case 4: return CImageFormat(kFormatARGB);
    case 5: return CImageFormat(kFormatRGBA);
    case 6: return CImageFormat(kFormatY800);
    case 7: return CImageFormat(kFormatYUV420P);
    case 9: return CImageFormat(kFormatYUYV);
    case 10: return CImageFormat(kFormatP010);
    case ApiFourCC("NV21"): return CImageFormat(kFormatNV21);
    case ApiFourCC("RGB6"): return CImageFormat(kFormatRGBA64);
    case kReadOrderR565: return CImageFormat(kFormatRGB565);
    case ApiFourCC("UYVY"): return CImageFormat(kFormatUYVY);
    default: return kNoFormat;
  }
}

// --- NVENC -------------------------------------------------------------------------------

uint32_t NVEncBufferFormatFromImageFormat(const CImageFormat& format, bool extended) {
  if (IsYV12(format)) return 0x10;  // YV12
  if (OrderOf(format) != Order::kNormal) return 0;
  switch (format.mFormat) {
    case kFormatNV12: return 0x1;
    // The tiled layout has a numeric value of its own here, so it survives a round trip without
    // extended.
    case kFormatNV12Tiled64x16: return 0x3;
    case kFormatYUV420P: return 0x100;     // IYUV
    case kFormatYUV444P: return 0x1000;    // YUV444
    case kFormatP010: return 0x10000;      // YUV420 10-bit
    case kFormatARGB: return 0x1000000;    // ARGB
    case kFormatUYVY: return extended ? ApiFourCC("UYVY") : 0;
    case kFormatBGRA: return extended ? ApiFourCC("BGRA") : 0;
    case kFormatRGBA: return extended ? ApiFourCC("RGBA") : 0;
    case kFormatNV21: return extended ? ApiFourCC("NV21") : 0;
    case kFormatYUYV: return extended ? ApiFourCC("YUY2") : 0;
    case kFormatRGBA64: return extended ? ApiFourCC("RGB6") : 0;
    case kFormatY800: return extended ? ApiFourCC("Y800") : 0;
    case kFormatRGB565: return extended ? kReadOrderR565 : 0;
    default: return 0;
  }
}

// The values the forward function writes without extended, up to 0x1000000, are all below any code
// of four printable characters, so both kinds share this switch without clashing.
CImageFormat ImageFormatFromNVEncBufferFormat(uint32_t value) {
  switch (value) {
    case 0x1: return CImageFormat(kFormatNV12);
    case 0x3: return CImageFormat(kFormatNV12Tiled64x16);
    case 0x10: return kYV12;
    case 0x100: return CImageFormat(kFormatYUV420P);
    case 0x1000: return CImageFormat(kFormatYUV444P);
    case 0x10000: return CImageFormat(kFormatP010);
    // ARGB is accepted as a code too, though the forward function always writes the number.
    case 0x1000000: case ApiFourCC("ARGB"): return CImageFormat(kFormatARGB);
    case ApiFourCC("BGRA"): return CImageFormat(kFormatBGRA);
    case ApiFourCC("RGBA"): return CImageFormat(kFormatRGBA);
    case ApiFourCC("Y800"): return CImageFormat(kFormatY800);
    case ApiFourCC("NV21"): return CImageFormat(kFormatNV21);
    case ApiFourCC("YUV2"): case ApiFourCC("YUY2"): case ApiFourCC("YUYV"): return CImageFormat(kFormatYUYV);
    case ApiFourCC("RGB6"): return CImageFormat(kFormatRGBA64);
    case kReadOrderR565: return CImageFormat(kFormatRGB565);
    case ApiFourCC("UYVY"): return CImageFormat(kFormatUYVY);
    default: return kNoFormat;
  }
}

// --- Core Video ----------------------------------------------------------------------------

uint32_t CoreVideoFormatFromImageFormat(const CImageFormat& format, bool extended, bool fullRange) {
  // Core Video types are read-order codes, hence FourCC here and in the reverse function where the
  // other APIs use ApiFourCC. Mixing the two would produce byte-reversed values that the reverse
  // table doesn't list.
  switch (format.mFormat) {
    case kFormatYUV420P: return fullRange ? FourCC("f420") : FourCC("y420");
    case kFormatYUV422P: return extended ? (fullRange ? FourCC("f422") : FourCC("y422")) : 0;
    case kFormatYUV444P: return FourCC("v308");
    // Formats with a single code ignore fullRange. UYVY asked for as full range still gives
    // '2vuy', and converting that back reports fullRange false.
    case kFormatUYVY: return FourCC("2vuy");
    case kFormatRGB24: return 24;
    case kFormatARGB: return 32;
    case kFormatBGRA: return FourCC("BGRA");
    case kFormatRGBA: return FourCC("RGBA");
    case kFormatRGB565: return FourCC("B565");
    // The range is carried by the code itself: NV12 gives '420f' for full range and '420v'
    // otherwise, and the reverse function recovers the flag from that.
    case kFormatNV12: return fullRange ? FourCC("420f") : FourCC("420v");
    case kFormatNV21: return extended ? (fullRange ? FourCC("42f0") : FourCC("42v0")) : 0;
    case kFormatYUYV: return fullRange ? FourCC("yuvf") : FourCC("yuvs");
    case kFormatP010: return fullRange ? FourCC("xf20") : FourCC("x420");
    case kFormatRGBA64: return extended ? FourCC("RGB6") : 0;
    case kFormatY800: return FourCC("L008");
    default: return 0;
  }
}

// *fullRange is written on every call when the pointer is given, also on a miss. False therefore
// doesn't prove video range: RGB types and unknown values report it too, so check the returned
// format first.
CImageFormat ImageFormatFromCoreVideoFormat(uint32_t osType, bool* fullRange) {
  bool full = false;
  CImageFormat f;
  switch (osType) {
    case 24: f = CImageFormat(kFormatRGB24); break;
    case 32: f = CImageFormat(kFormatARGB); break;
    // All three codes read as NV12, but converting forward writes only '420v' or '420f'.
    case FourCC("&8v0"): case FourCC("420v"): case FourCC("v0a8"): f = CImageFormat(kFormatNV12); break;
    case FourCC("420f"): f = CImageFormat(kFormatNV12); full = true; break;
    case FourCC("2vuy"): f = CImageFormat(kFormatUYVY); break;
    case FourCC("42f0"): f = CImageFormat(kFormatNV21); full = true; break;
    case FourCC("42v0"): f = CImageFormat(kFormatNV21); break;
    case FourCC("B565"): f = CImageFormat(kFormatRGB565); break;
    case FourCC("BGRA"): f = CImageFormat(kFormatBGRA); break;
    case FourCC("L008"): f = CImageFormat(kFormatY800); break;
    case FourCC("RGB6"): f = CImageFormat(kFormatRGBA64); break;
    case FourCC("RGBA"): f = CImageFormat(kFormatRGBA); break;
    case FourCC("f420"): f = CImageFormat(kFormatYUV420P); full = true; break;
    case FourCC("f422"): f = CImageFormat(kFormatYUV422P); full = true; break;
    case FourCC("v308"): f = CImageFormat(kFormatYUV444P); break;
    case FourCC("x420"): f = CImageFormat(kFormatP010); break;
    case FourCC("xf20"): f = CImageFormat(kFormatP010); full = true; break;
    case FourCC("y420"): f = CImageFormat(kFormatYUV420P); break;
    case FourCC("y422"): f = CImageFormat(kFormatYUV422P); break;
    case FourCC("yuvf"): f = CImageFormat(kFormatYUYV); full = true; break;
    case FourCC("yuvs"): f = CImageFormat(kFormatYUYV); break;
    default: break;
  }
  if (fullRange) *fullRange = full;
  return f;
}

// --- Metal ---------------------------------------------------------------------------------

int32_t MetalPlaneFormatsFromImageFormat(const CImageFormat& format, uint32_t planeFormats[3],
                                         int32_t* layoutKind, bool normalised, bool sRGB) {
  // Used as an offset, since the sRGB variant directly follows the plain normalised value: r8 goes
  // from 10 to 11, rgba8 from 70 to 71 and BGRA from 80 to 81. It is added only in the normalised
  // case, so sRGB has no effect on integer formats.
  const uint32_t s = sRGB ? 1 : 0;
  const uint32_t r8 = normalised ? 10 + s : 13;
  const uint32_t rg8 = normalised ? 30 : 33;
  const uint32_t rgba8 = normalised ? 70 + s : 73;
  uint32_t p[3] = {0, 0, 0};
  // An unlisted format keeps these defaults: a plane count of 0 and kind 6. The kind means nothing
  // then, so callers should test the count first.
  int32_t count = 0, kind = 6;
  switch (format.mFormat) {
    case kFormatYUV420P: p[0] = p[1] = p[2] = r8; count = 3; kind = 6; break;
    case kFormatYUV422P:
    case kFormatYUV444P: p[0] = p[1] = p[2] = r8; count = 3; kind = 4; break;
    case kFormatUYVY: p[0] = 241; count = 1; kind = 4; break;
    case kFormatARGB: p[0] = rgba8; count = 1; kind = 1; break;
    // The integer case uses the same value as ARGB and RGBA, 73, so only kind 2 identifies it as
    // BGRA on the way back.
    case kFormatBGRA: p[0] = normalised ? 80 + s : 73; count = 1; kind = 2; break;
    case kFormatRGBA: p[0] = rgba8; count = 1; kind = 0; break;
    case kFormatRGB565: p[0] = 60; count = 1; kind = 0; break;
    case kFormatRGB24P: p[0] = p[1] = p[2] = r8; count = 3; kind = 0; break;
    case kFormatNV12: p[0] = r8; p[1] = rg8; count = 2; kind = 6; break;
    case kFormatNV21: p[0] = r8; p[1] = rg8; count = 2; kind = 7; break;
    // Packed 4:2:2 has one value whatever the flags say, and the reverse function reports both 240
    // and 241 as normalised.
    case kFormatYUYV: p[0] = 240; count = 1; kind = 5; break;
    case kFormatP010:
      p[0] = normalised ? 20 : 23;
      p[1] = normalised ? 60 : 63;
      count = 2;
      kind = 6;
      break;
    case kFormatRGBA64: p[0] = normalised ? 110 : 113; count = 1; kind = 0; break;
    case kFormatY800: p[0] = r8; count = 1; kind = 6; break;
    default: break;
  }
  // All three entries are written whatever the count, with unused ones set to 0, so the caller's
  // array must have room for three even for a single-plane format.
  if (planeFormats)
    for (int32_t i = 0; i < 3; ++i) planeFormats[i] = p[i];
  if (layoutKind) *layoutKind = kind;
  return count;
}

// Matches by plane count first, then by the plane values, and consults layoutKind only where
// several formats share the same values. Only planeCount entries are read, and a null array or any
// count outside 1 to 3 gives the empty format.
CImageFormat ImageFormatFromMetalPlaneFormats(int32_t planeCount, const uint32_t* planeFormats,
                                              int32_t layoutKind, bool* normalised, bool* sRGB) {
  bool n = false, s = false;
  int32_t f = 0;
  // Resolves the values shared by the four-channel 8-bit formats: 73 with kind 1 is ARGB, with
  // kind 2 BGRA, and with any other kind RGBA.
  auto rgbaByKind = [layoutKind]() {
    return layoutKind == 1 ? kFormatARGB : (layoutKind == 2 ? kFormatBGRA : kFormatRGBA);
  };
  if (planeFormats != nullptr && planeCount == 1) {
    switch (planeFormats[0]) {
      case 1: case 10: f = kFormatY800; n = true; break;
      case 11: f = kFormatY800; n = s = true; break;
      case 13: f = kFormatY800; break;
      case 60: f = kFormatRGB565; n = true; break;
      case 70: f = rgbaByKind(); n = true; break;
      case 71: f = rgbaByKind(); n = s = true; break;
      case 73: f = rgbaByKind(); break;
      // 80, 81 and 83 name the BGRA order themselves and skip this lookup, whereas 70, 71 and 73
      // depend on the kind.
      case 80: f = kFormatBGRA; n = true; break;
      case 81: f = kFormatBGRA; n = s = true; break;
      case 83: f = kFormatBGRA; break;
      case 110: f = kFormatRGBA64; n = true; break;
      case 113: f = kFormatRGBA64; break;
      case 240: f = kFormatYUYV; n = true; break;
      case 241: f = kFormatUYVY; n = true; break;
      default: break;
    }
  } else if (planeFormats != nullptr && planeCount == 2) {
    const uint32_t a = planeFormats[0], b = planeFormats[1];
    if (a == 10 && b == 30) {
      // Both formats have identical plane values, so kind 7 is the only sign of NV21; every other
      // kind is taken as NV12.
      f = layoutKind == 7 ? kFormatNV21 : kFormatNV12;
      n = true;
    } else if (a == 13 && b == 33) {
      f = layoutKind == 7 ? kFormatNV21 : kFormatNV12;
    } else if (a == 20 && b == 60) {
      f = kFormatP010;
      n = true;
    } else if (a == 23 && b == 63) {
      f = kFormatP010;
    }
  } else if (planeFormats != nullptr && planeCount == 3 && planeFormats[0] == planeFormats[1] &&
             planeFormats[1] == planeFormats[2]) {
    const uint32_t a = planeFormats[0];
    // Three sRGB planes are taken as colour planes without looking at layoutKind.
    if (a == 11) {
      f = kFormatRGB24P;
      n = s = true;
    } else if (a == 10 || a == 13) {
      n = a == 10;
      // Three equal 8-bit planes fit planar YUV and planar RGB alike, so the kind decides: with
      // three planes of 10, kind 6 gives kFormatYUV420P and kind 0 gives kFormatRGB24P, both
      // normalised.
      switch (layoutKind) {
        case 3: f = kFormatYUV444P; break;
        case 4: case 5: f = kFormatYUV422P; break;
        case 6: case 7: f = kFormatYUV420P; break;
        default: f = kFormatRGB24P; break;
      }
    }
  }
  // On a miss both flags are reported as false, so a caller never sees attributes without a
  // format.
  if (f == 0) n = s = false;
  if (normalised) *normalised = n;
  if (sRGB) *sRGB = s;
  return CImageFormat(f);
}
