/*
 * Converts pictures between pixel formats and layouts with plain per-pixel loops, looked up by
 * kernel name. The lookup at the end scans a constant table whose entries forward the call to a
 * shared routine, often with a variant number. A routine takes a snapshot of source, destination,
 * size and formats from the call, loops over the planes, writes the destination and stores its
 * outcome in the call's result. No mutable state is kept between calls. Column counts are often
 * rounded down to blocks of 8, 16, 32 or 64, and columns past the last block then keep their old
 * destination contents.
 */
#include "convert/base_conversion_reference.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/kernel_frame.h"
#include "convert/yuv_rgb_fixed_point.h"
#include "media/image_buffer_spec.h"
#include "media/image_format.h"

namespace {

// Snapshot of one call that the routines pass around by value or const reference. W and H come
// from the source region, so routines that shrink the picture derive their output size from them
// and never ask the destination for its own.
struct CRefFrame {
  MDKernelPicture s, d;
  int32_t W, H;
  int32_t sf, df;  // formats
  int32_t alphaWord;
};

// Dereferences both call->source and call->destination without a test, so a call must carry both.
// The tiled routines check the allocation rules before they come here.
CRefFrame RefFrameOf(const MDConverterKernelCall* call) {
  CRefFrame f;
  f.s = MakeKernelSource(*call->source);
  f.d = MakeKernelDestination(*call->destination);
  f.W = f.s.region.width;
  f.H = f.s.region.height;
  f.sf = KernelFormatOf(*call->source);
  f.df = KernelFormatOf(*call->destination);
  f.alphaWord = KernelConstantAlphaWord(*call->source);
  return f;
}

// Rounds halves up, so avg(1, 2) is 2. Nested averages round up repeatedly: avg(avg(0, 1), avg(0,
// 0)) is 1, while (0 + 1 + 0 + 0 + 2) >> 2 is 0. The nesting and its order are therefore part of a
// result and can't be rearranged freely.
uint8_t RefAvg(int32_t a, int32_t b) { return uint8_t((a + b + 1) >> 1); }

// Clamps to 0..255, so callers may pass sums that overshoot on either side.
uint8_t RefSat(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel in the byte order of ARGB, BGRA or RGBA.
void RefPutRgb(uint8_t* p, int32_t format, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // A format other than BGRA and RGBA falls through to the ARGB order, so callers must pass one of
  // the three 32-bit formats.
  const uint8_t argb[4] = {a, r, g, b}, bgra[4] = {b, g, r, a}, rgba[4] = {r, g, b, a};
  std::memcpy(p, format == kFormatBGRA ? bgra : (format == kFormatRGBA ? rgba : argb), 4);
}

// Takes the low 16 bits as a signed number and then clamps: 0x00FF and 0x0100 both give 255, and
// 0x8000 is negative and gives 0. The matrix routine for YUV sources masks the low byte instead,
// where 0x0100 would give 0.
uint8_t RefAlphaByte(int32_t word) { return RefSat(int16_t(uint16_t(word))); }

// The three channel sums of a sample with a chroma pair, in units of 1/32.
struct CRefSums {
  // In the order R, G, B, not yet scaled back or clamped to a byte.
  int32_t c[3];
};
CRefSums RefSums(uint8_t y, uint8_t u, uint8_t v) {
  // The luma term is computed once and shared by the three channels; G depends on both chroma
  // samples, R on V alone and B on U alone.
  const int32_t l = YuvLumaTerm(y);
  return {{l + YuvChromaR(v), l + YuvChromaG(u, v), l + YuvChromaB(u)}};
}

void RefPutForm(uint8_t* p, int32_t format, int32_t form, const CRefSums& a, const CRefSums& b, uint8_t alpha) {
  // Scales the sums down to bytes with the final step that form selects. Just the blend form reads
  // b; the other two ignore it, which is why callers pass the same sums twice for them.
  uint8_t c[3];
  for (int32_t i = 0; i < 3; ++i) {
    c[i] = form == kYuvRgbBlend ? YuvFinalBlend(a.c[i], b.c[i])
                                : (form == kYuvRgbEven ? YuvFinalEven(a.c[i]) : YuvFinalShift(a.c[i]));
  }
  RefPutRgb(p, format, c[0], c[1], c[2], alpha);
}

// Variants shared by the YUV to 32-bit RGB, the YUV to RGB565 and the swizzled tile routines. The
// switches treat kRefOneFourth as their default case.
enum : int32_t { kRefPlain, kRefDeint, kRefHalfWidth, kRefOneFourth };

// Chroma sample i of a chroma row: planar (two planes) or one plane of
// pairs (U first unless the format is NV21).
struct CRefChroma {
  const uint8_t* u;
  const uint8_t* v;
  int32_t step;  // bytes from one sample to the next
};
CRefChroma RefPlanarChroma(const uint8_t* u, const uint8_t* v) { return {u, v, 1}; }
CRefChroma RefPairChroma(const uint8_t* pairs, int32_t format) {
  // For NV21 the bytes run V0 U0 V1 U1, so u starts one byte in; with step 2, U sample 1 is then
  // at byte 3 of the row. Callers index both layouts as u[i * step].
  return format == kFormatNV21 ? CRefChroma{pairs + 1, pairs, 2} : CRefChroma{pairs, pairs + 1, 2};
}

// 4:2:0 (planar or semi-planar) and 4:2:2 planar sources to 32-bit RGB.
void RefYuvToRgb(MDConverterKernelCall* call, int32_t variant) {
  const CRefFrame f = RefFrameOf(call);
  const bool semi = f.sf == kFormatNV12 || f.sf == kFormatNV21;
  const bool is422 = f.sf == kFormatYUV422P;
  const uint8_t alpha = RefAlphaByte(f.alphaWord);
  const int64_t yp = f.s.rowBytes[0], dp = f.d.rowBytes[0];
  // Planar chroma rows are assumed to lie exactly half a luma pitch apart (luma pitch 1920 gives
  // 960); the planar chroma pitch stored in the frame is not consulted. Semi-planar chroma uses
  // its own pitch.
  const int64_t cp = semi ? f.s.rowBytes[1] : (yp >> 1);
  // The row here is a chroma row. Callers turn luma rows into chroma rows themselves, because the
  // relation differs between 4:2:0 and 4:2:2.
  auto chromaRow = [&](int64_t row) {
    return semi ? RefPairChroma(f.s.planes[1] + row * cp, f.sf)
                : RefPlanarChroma(f.s.planes[1] + row * cp, f.s.planes[2] + row * cp);
  };
  auto luma = [&](int64_t row, int64_t x) { return f.s.planes[0][row * yp + x]; };
  // Output row r, of the rows written (each row pair's two, every row of
  // plain 4:2:2, one a pair at one fourth): asked for a vertical flip, the
  // rows go bottom up.
  const int64_t written = variant == kRefOneFourth ? f.H / 2 : (is422 && variant == kRefPlain ? f.H : f.H & ~1);
  // Of the values this three-bit rotation field can hold, just the vertical flip is acted on;
  // others are written top down.
  const bool flip = ((call->flags >> kKernelCallRotationShift) & 7u) == kKernelCallVerticalFlip;
  // The flip mirrors within the rows really written. With H 480 at one fourth, 240 rows are
  // written and output row 0 lands in row 239. Using H itself would push the rows of a shrunken
  // picture too far down.
  auto out = [&](int64_t r) { return f.d.planes[0] + (flip ? written - 1 - r : r) * dp; };
  // Counted in source pixels. One fourth needs 32 of them to make 16 output pixels, so W 720 gives
  // 22 blocks and 352 output columns rather than 360.
  const int32_t blockWidth = variant == kRefOneFourth ? 32 : 16;
  const int32_t blocks = f.W / blockWidth;
  // The result is set before the width test, so a picture narrower than one block reports a
  // conversion although nothing is written. Half width reports its own code because width shrinks
  // and height doesn't.
  call->result = variant == kRefHalfWidth ? kKernelConvertedHalfAspect : kKernelConverted;
  if (blocks <= 0) return;
  // Plain 4:2:2 has a chroma row per luma row, so it handles an odd last row, and it finishes with
  // the even form. The row-pair loop below uses the shift form for plain output, so the two can't
  // be merged without changing results.
  if (is422 && variant == kRefPlain) {
    for (int64_t r = 0; r < f.H; ++r) {
      const CRefChroma c = chromaRow(r);
      for (int64_t x = 0; x < 16 * blocks; ++x) {
        const CRefSums s = RefSums(luma(r, x), c.u[(x / 2) * c.step], c.v[(x / 2) * c.step]);
        RefPutForm(out(r) + 4 * x, f.df, kYuvRgbEven, s, s, alpha);
      }
    }
    return;
  }
  for (int64_t k = 0; k < f.H / 2; ++k) {
    // For 4:2:0 both names point at the one chroma row shared by the pair; for 4:2:2 they are the
    // chroma rows of the upper and the lower luma row.
    const CRefChroma c0 = chromaRow(is422 ? 2 * k : k), c1 = chromaRow(is422 ? 2 * k + 1 : k);
    switch (variant) {
      case kRefPlain:
        for (int64_t row = 0; row < 2; ++row) {
          for (int64_t x = 0; x < 16 * blocks; ++x) {
            // Both luma rows use c0, which is right for 4:2:0; plain 4:2:2 has already returned
            // above.
            const CRefSums s = RefSums(luma(2 * k + row, x), c0.u[(x / 2) * c0.step], c0.v[(x / 2) * c0.step]);
            RefPutForm(out(2 * k + row) + 4 * x, f.df, kYuvRgbShift, s, s, alpha);
          }
        }
        break;
      case kRefDeint:
        for (int64_t x = 0; x < 16 * blocks; ++x) {
          // Each row is turned into channel sums with its own chroma, and the blend happens on
          // those sums rather than on the samples. The same blended pixel then goes to both output
          // rows, so the pair becomes identical.
          const CRefSums a = RefSums(luma(2 * k, x), c0.u[(x / 2) * c0.step], c0.v[(x / 2) * c0.step]);
          const CRefSums b = RefSums(luma(2 * k + 1, x), c1.u[(x / 2) * c1.step], c1.v[(x / 2) * c1.step]);
          RefPutForm(out(2 * k) + 4 * x, f.df, kYuvRgbBlend, a, b, alpha);
          RefPutForm(out(2 * k + 1) + 4 * x, f.df, kYuvRgbBlend, a, b, alpha);
        }
        break;
      case kRefHalfWidth:
        for (int64_t row = 0; row < 2; ++row) {
          for (int64_t i = 0; i < 8 * blocks; ++i) {
            // Two luma samples merge into one, which matches the chroma density of one sample per
            // two pixels, so chroma is used unaveraged. A 16-pixel block gives 8 output pixels.
            const uint8_t y = RefAvg(luma(2 * k + row, 2 * i), luma(2 * k + row, 2 * i + 1));
            const CRefSums s = RefSums(y, c0.u[i * c0.step], c0.v[i * c0.step]);
            RefPutForm(out(2 * k + row) + 4 * i, f.df, kYuvRgbShift, s, s, alpha);
          }
        }
        break;
      default:  // one fourth
        for (int64_t i = 0; i < 16 * blocks; ++i) {
          // Here horizontal pairs are averaged first and then the two rows. The order shows in the
          // result: a top row 0, 1 over a bottom row 2, 1 gives 2 this way but 1 when the vertical
          // pairs go first, as the RGB565 routine does.
          const uint8_t a = RefAvg(luma(2 * k, 2 * i), luma(2 * k, 2 * i + 1));
          const uint8_t b = RefAvg(luma(2 * k + 1, 2 * i), luma(2 * k + 1, 2 * i + 1));
          const CRefSums s = RefSums(RefAvg(a, b), c0.u[i * c0.step], c0.v[i * c0.step]);
          RefPutForm(out(k) + 4 * i, f.df, kYuvRgbShift, s, s, alpha);
        }
        break;
    }
  }
}

// The per-pixel double-precision kernels: alpha 0, truncation, pixel pairs.
void RefScalarYuvToRgb(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  const int64_t yp = f.s.rowBytes[0], cp = yp >> 1, dp = f.d.rowBytes[0];
  // In 4:2:0, luma rows 2n and 2n + 1 read chroma row n; in 4:2:2 luma and chroma rows correspond
  // one to one.
  const int32_t chromaShift = f.sf == kFormatYUV420P ? 1 : 0;
  // 4:2:0 drops an odd last row, 4:2:2 converts it. Columns are handled in pairs without any
  // 16-pixel blocks, so at most one column is left over.
  const int64_t rows = f.sf == kFormatYUV420P ? 2 * (f.H / 2) : f.H;
  call->result = kKernelConverted;
  if (f.W / 2 <= 0) return;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t x = 0; x < 2 * (f.W / 2); ++x) {
      // Luma is offset by 16 and scaled. Y 235 gives 219 * 1.164 = 254.916, which truncates to
      // 254, so full white with neutral chroma comes out as 254 and not 255.
      const double y = double(f.s.planes[0][r * yp + x] - 16) * 1.164;
      const double u = double(f.s.planes[1][(r >> chromaShift) * cp + x / 2] - 128);
      const double v = double(f.s.planes[2][(r >> chromaShift) * cp + x / 2] - 128);
      // Truncated toward zero (every value lies well inside the int range).
      const auto channel = [](double value) { return RefSat(int32_t(value)); };
      // G subtracts the V term before the U term. Regrouping these double operations could change
      // the last bit and, through the truncation, the byte. The fourth argument makes alpha 0; the
      // frame's constant alpha word is not used.
      RefPutRgb(f.d.planes[0] + r * dp + 4 * x, f.df, channel(y + v * 1.596), channel((y - v * 0.813) - u * 0.391),
                channel(y + u * 2.018), 0);
    }
  }
}

// Copies rows of bytes.
void RefCopyRows(const uint8_t* s, int64_t sp, uint8_t* d, int64_t dp, int64_t rows, int64_t bytes) {
  // The test on bytes stops a zero or negative count before the cast to size_t, which would turn a
  // negative one into a huge length. Rows are copied one by one because the two pitches may
  // differ.
  for (int64_t r = 0; r < rows && bytes > 0; ++r) std::memcpy(d + r * dp, s + r * sp, size_t(bytes));
}

void RefPlanarSemiPlanar(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  RefCopyRows(f.s.planes[0], f.s.rowBytes[0], f.d.planes[0], f.d.rowBytes[0], f.H, f.W);
  // NV21 stores V first in a pair and the other semi-planar format stores U first, so the choice
  // of source planes settles the byte order for the loop below.
  const uint8_t* first = f.df == kFormatNV21 ? f.s.planes[2] : f.s.planes[1];
  const uint8_t* second = f.df == kFormatNV21 ? f.s.planes[1] : f.s.planes[2];
  // An odd last row or column has no chroma output, though its luma was copied above. The pitch of
  // source plane 1 serves both chroma planes, so they must share it.
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    for (int64_t j = 0; j < (f.W >> 1); ++j) {
      f.d.planes[1][i * f.d.rowBytes[1] + 2 * j] = first[i * f.s.rowBytes[1] + j];
      f.d.planes[1][i * f.d.rowBytes[1] + 2 * j + 1] = second[i * f.s.rowBytes[1] + j];
    }
  }
  call->result = kKernelConverted;
}

// The destination planes that take the first and the second byte of a
// semi-planar source's pairs.
void RefPairTargets(const CRefFrame& f, uint8_t** first, uint8_t** second) {
  *first = f.sf == kFormatNV21 ? f.d.planes[2] : f.d.planes[1];
  *second = f.sf == kFormatNV21 ? f.d.planes[1] : f.d.planes[2];
}

void RefSemiPlanarPlanar(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  RefCopyRows(f.s.planes[0], f.s.rowBytes[0], f.d.planes[0], f.d.rowBytes[0], f.H, f.W);
  uint8_t *first, *second;
  RefPairTargets(f, &first, &second);
  // Chroma is split in blocks of 8 pairs, while luma is copied in full. W 724 gives 724 / 16 = 45
  // blocks, so 360 pairs out of 362 are written.
  const int64_t pairs = 8 * ((2 * (f.W >> 1)) / 16);
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    const uint8_t* c = f.s.planes[1] + i * f.s.rowBytes[1];
    for (int64_t j = 0; j < pairs; ++j) {
      first[i * f.d.rowBytes[1] + j] = c[2 * j];
      second[i * f.d.rowBytes[1] + j] = c[2 * j + 1];
    }
  }
  call->result = kKernelConverted;
}

// Byte x of output row i of a three-row blend over the rows of one plane.
uint8_t RefThreeRow(const uint8_t* s, int64_t pitch, int64_t rows, int64_t i, int64_t x) {
  // The edge row stands in for a missing neighbour, and a plane of one row blends with itself.
  // There must be at least one row, since with zero rows next would become -1.
  const int64_t prev = i > 0 ? i - 1 : 0, next = i + 1 < rows ? i + 1 : rows - 1;
  // The centre row weighs one half and each neighbour one quarter. Rows 10, 20, 31 give avg(10,
  // 31) = 21 and then avg(20, 21) = 21.
  return RefAvg(s[i * pitch + x], RefAvg(s[prev * pitch + x], s[next * pitch + x]));
}

void RefSemiPlanarPlanarDeint(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  // Unlike the plain split, luma is limited to whole blocks of 32 columns here, because it is
  // blended rather than copied.
  const int64_t lumaColumns = 32 * (f.W / 32);
  for (int64_t i = 0; i < f.H; ++i) {
    for (int64_t x = 0; x < lumaColumns; ++x) {
      f.d.planes[0][i * f.d.rowBytes[0] + x] = RefThreeRow(f.s.planes[0], f.s.rowBytes[0], f.H, i, x);
    }
  }
  uint8_t *first, *second;
  RefPairTargets(f, &first, &second);
  const int64_t pairs = 16 * ((2 * (f.W >> 1)) / 32);
  const int64_t rows = f.H >> 1;
  // A height of 0 or 1 leaves no chroma row by the shift, yet one row is still split. It is taken
  // unblended because RefThreeRow needs a row count of at least 1.
  for (int64_t i = 0; i < (rows == 0 ? 1 : rows); ++i) {
    for (int64_t j = 0; j < pairs; ++j) {
      const uint8_t* c = f.s.planes[1];
      const int64_t pitch = f.s.rowBytes[1];
      // Neighbouring rows are blended within one component: byte 2j with the bytes 2j above and
      // below, never with the other half of the pair.
      first[i * f.d.rowBytes[1] + j] = rows > 0 ? RefThreeRow(c, pitch, rows, i, 2 * j) : c[2 * j];
      second[i * f.d.rowBytes[1] + j] = rows > 0 ? RefThreeRow(c, pitch, rows, i, 2 * j + 1) : c[2 * j + 1];
    }
  }
  call->result = kKernelConverted;
}

// avg(avg(a, c), avg(b, d)) of the 2x2 group at (2i, 2x) of a plane whose
// samples of one component are step bytes apart.
uint8_t RefQuad(const uint8_t* s, int64_t pitch, int64_t i, int64_t x, int64_t step) {
  // top[pitch] is the sample below and top[step] the one to the right, so the vertical pairs are
  // averaged first. With step 2 and x = 3 the group starts at byte 12 and its right neighbour is
  // byte 14, which skips the other component.
  const uint8_t* top = s + 2 * i * pitch + 2 * x * step;
  return RefAvg(RefAvg(top[0], top[pitch]), RefAvg(top[step], top[pitch + step]));
}

void RefSemiPlanarPlanarOneFourth(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  // Whole blocks of 32 source columns give 16 outputs, and a remainder of 16 or more adds 8. W 720
  // gives 22 * 16 + 8 = 360; W 730 also gives 360, leaving out the last few columns.
  const int64_t lumaOut = 16 * (f.W / 32) + (f.W % 32 >= 16 ? 8 : 0);
  for (int64_t i = 0; i < (f.H >> 1); ++i) {
    for (int64_t x = 0; x < lumaOut; ++x) {
      f.d.planes[0][i * f.d.rowBytes[0] + x] = RefQuad(f.s.planes[0], f.s.rowBytes[0], i, x, 1);
    }
  }
  uint8_t *first, *second;
  RefPairTargets(f, &first, &second);
  const int64_t bytes = 2 * (f.W >> 1);
  // The same rule in chroma bytes, counted in output samples per plane: W 720 has 720 bytes, so 22
  // * 8 + 4 = 180.
  const int64_t chromaOut = 8 * (bytes / 32) + (bytes % 32 >= 16 ? 4 : 0);
  // Halved twice, once for 4:2:0 and once for the scaling: H 1080 gives 270 chroma rows.
  for (int64_t i = 0; i < ((f.H >> 1) >> 1); ++i) {
    for (int64_t x = 0; x < chromaOut; ++x) {
      first[i * f.d.rowBytes[1] + x] = RefQuad(f.s.planes[1], f.s.rowBytes[1], i, x, 2);
      // Starting one byte later selects the second component; the step of 2 then stays on it.
      second[i * f.d.rowBytes[1] + x] = RefQuad(f.s.planes[1] + 1, f.s.rowBytes[1], i, x, 2);
    }
  }
  call->result = kKernelConverted;
}

void RefAnyPlanar(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  const MDKernelFormatLayout& sl = KernelFormatLayout(f.sf);
  const MDKernelFormatLayout& dl = KernelFormatLayout(f.df);
  call->result = kKernelConverted;
  for (int32_t p = 0; p < sl.planeCount && p < 3; ++p) {
    const uint8_t* s = f.s.planes[p];
    uint8_t* d = f.d.planes[p];
    // A plane missing on either side is skipped and the result stays converted.
    if (s == nullptr || d == nullptr) continue;
    // The codes count in powers of two: the shift by 3 - code below makes 3 full size and 2 half.
    // A difference of -1 thus means the plane shrinks by two in that direction, 0 that it keeps
    // its size and +1 that it doubles.
    const int32_t dh = dl.planes[p].widthCode - sl.planes[p].widthCode;
    const int32_t dv = dl.planes[p].heightCode - sl.planes[p].heightCode;
    // A change by more than a factor of two is refused. Planes converted before this one keep
    // their new contents even though the call reports failure.
    if (dh < -1 || dh > 1 || dv < -1 || dv > 1) {
      call->result = kKernelCannotHandle;
      return;
    }
    const int64_t rows = int64_t(f.H) >> (3 - sl.planes[p].heightCode);
    const int64_t ws = int64_t(f.W) >> (3 - sl.planes[p].widthCode);
    const int64_t sp = f.s.rowBytes[p], dp = f.d.rowBytes[p];
    if (dh == 0 && dv == 0) {
      RefCopyRows(s, sp, d, dp, rows, ws);
      continue;
    }
    // Halving consumes 32 samples per block and the other cases 16, so a resampled plane is
    // written in units of 16 or 32 output samples. Planes of unchanged size were copied above
    // without that rounding.
    const int64_t inSamples = dh < 0 ? 32 * (ws / 32) : 16 * (ws / 16);
    const int64_t outRows = dv < 0 ? rows >> 1 : rows;
    for (int64_t i = 0; i < outRows; ++i) {
      for (int64_t x = 0; x < (dh < 0 ? inSamples / 2 : inSamples); ++x) {
        // When height is halved, the two source rows are averaged here first, and the horizontal
        // average below then works on these results. Swapping the two steps could change the
        // rounding.
        const auto at = [&](int64_t col) {
          return dv < 0 ? RefAvg(s[2 * i * sp + col], s[(2 * i + 1) * sp + col]) : s[i * sp + col];
        };
        const uint8_t value = dh < 0 ? RefAvg(at(2 * x), at(2 * x + 1)) : at(x);
        // Doubling repeats a sample without interpolation. With both directions doubled, source
        // sample 5 of row 2 fills columns 10 and 11 of rows 4 and 5.
        for (int64_t rr = 0; rr < (dv > 0 ? 2 : 1); ++rr) {
          uint8_t* out = d + (dv > 0 ? 2 * i + rr : i) * dp;
          if (dh > 0) {
            out[2 * x] = value;
            out[2 * x + 1] = value;
          } else {
            out[x] = value;
          }
        }
      }
    }
  }
}

// Planar and semi-planar sources to YUYV (16) or UYVY (4).
void RefToPacked(MDConverterKernelCall* call, bool halfWidth) {
  const CRefFrame f = RefFrameOf(call);
  const int64_t yp = f.s.rowBytes[0], dp = f.d.rowBytes[0];
  const bool uyvy = f.df == kFormatUYVY;
  const bool semi = f.sf == kFormatNV12 || f.sf == kFormatNV21;
  // These formats share a chroma row between two luma rows, so their rows are processed in pairs
  // and an odd last row is left out.
  const bool pairRows = f.sf == kFormatYUV420P || semi;
  // Semi-planar sources and full-width 4:2:0 use the stored chroma pitch. 4:4:4 uses the luma
  // pitch, and both 4:2:2 and half-width 4:2:0 use half of it. Changing one case to the stored
  // pitch matters as soon as a buffer pads its planes differently.
  const int64_t cp = semi || (f.sf == kFormatYUV420P && !halfWidth) ? f.s.rowBytes[1]
                     : (f.sf == kFormatYUV444P ? yp : (yp >> 1));
  const bool remainder = f.sf == kFormatNV12;
  call->result = kKernelConverted;
  // NV12 alone also converts the columns after the last block of 16: W 724 gives 724 pixels for
  // NV12 but 720 for NV21 and the planar formats. Half width makes 16 pixels from 32.
  const int64_t pixels = halfWidth ? 16 * (f.W / 32) : (remainder ? 2 * (f.W / 2) : 16 * (f.W / 16));
  const int64_t rows = pairRows ? 2 * (f.H / 2) : f.H;
  for (int64_t r = 0; r < rows; ++r) {
    const int64_t cr = pairRows ? r / 2 : r;
    const uint8_t* y = f.s.planes[0] + r * yp;
    uint8_t* d = f.d.planes[0] + r * dp;
    for (int64_t i = 0; i < pixels / 2; ++i) {
      uint8_t y0, y1, u, v;
      if (halfWidth) {
        // One output element holds two pixels, so at half width it takes four luma samples and two
        // chroma samples of each component.
        y0 = RefAvg(y[4 * i], y[4 * i + 1]);
        y1 = RefAvg(y[4 * i + 2], y[4 * i + 3]);
        u = RefAvg(f.s.planes[1][cr * cp + 2 * i], f.s.planes[1][cr * cp + 2 * i + 1]);
        v = RefAvg(f.s.planes[2][cr * cp + 2 * i], f.s.planes[2][cr * cp + 2 * i + 1]);
      } else {
        y0 = y[2 * i];
        y1 = y[2 * i + 1];
        if (semi) {
          const CRefChroma c = RefPairChroma(f.s.planes[1] + cr * cp, f.sf);
          // The index is 2 * i because a pair is two bytes, the step RefPairChroma reports.
          u = c.u[2 * i];
          v = c.v[2 * i];
        } else if (f.sf == kFormatYUV444P) {
          // 4:4:4 has a chroma sample per pixel, so two neighbours are averaged for the one the
          // packed pair shares.
          u = RefAvg(f.s.planes[1][cr * cp + 2 * i], f.s.planes[1][cr * cp + 2 * i + 1]);
          v = RefAvg(f.s.planes[2][cr * cp + 2 * i], f.s.planes[2][cr * cp + 2 * i + 1]);
        } else {
          u = f.s.planes[1][cr * cp + i];
          v = f.s.planes[2][cr * cp + i];
        }
      }
      const uint8_t yuyv[4] = {y0, u, y1, v}, uyvy_[4] = {u, y0, v, y1};
      std::memcpy(d + 4 * i, uyvy ? uyvy_ : yuyv, 4);
    }
  }
}

// 32-bit RGB to 4:2:0 planar or semi-planar.
int32_t RefTerm(int32_t c, int32_t k) { return (c * 64 * k) >> 16; }
uint8_t RefRgbY(int32_t r, int32_t g, int32_t b) {
  // The terms are truncated one by one and then summed; 1024 >> 6 supplies the offset 16. White
  // gives terms 4116, 797 and 2096, so (4913 * 2 + 1024 + 4192) >> 6 = 235, and black gives 16.
  return RefSat(((RefTerm(g, 16530) + RefTerm(b, 3203)) * 2 + 1024 + RefTerm(r, 8420) * 2) >> 6);
}
uint8_t RefRgbU(int32_t r, int32_t g, int32_t b) {
  // 8192 >> 6 supplies the offset 128. The three factors add up to 0, but the shift rounds
  // negative terms down: white gives terms -2375, 3583 and -1210, so the sum is 8188 and U is 127,
  // while black gives exactly 128.
  return RefSat(((RefTerm(g, -9534) + RefTerm(b, 14391)) * 2 + 8192 + RefTerm(r, -4857) * 2) >> 6);
}
uint8_t RefRgbV(int32_t r, int32_t g, int32_t b) {
  return RefSat(((RefTerm(g, -12055) + RefTerm(b, -2336)) * 2 + 8192 + RefTerm(r, 14391) * 2) >> 6);
}

// Tiled layouts. 64x32 Z-flipped: byte (x, y) of a plane with n tile rows.
int64_t RefZOffset(int64_t pitch, int64_t n, int64_t x, int64_t y) {
  // A tile is 64 * 32 = 2048 bytes. Tile rows go in pairs, so two tile rows take 64 * pitch bytes.
  const int64_t c = x / 64, t = y / 32;
  const int64_t pair = (t / 2) * 64 * pitch;
  int64_t tile;
  // An odd tile row count leaves the last row without a partner, and its tiles then lie simply
  // left to right.
  if (t == n - 1 && n % 2 == 1) {
    tile = pair + c * 2048;
  } else {
    // Eight tiles, four columns by two rows, form a group of 16384 bytes. The path runs through
    // upper 0 and 1, lower 2 to 5 and back to upper 6 and 7. With pitch 256 and two tile rows,
    // byte (130, 40) is in column 2 of the lower row, tile 4, so its offset is 4 * 2048 + 8 * 64 +
    // 2 = 8706.
    const int64_t upper[4] = {0, 1, 6, 7}, lower[4] = {2, 3, 4, 5};
    tile = pair + (c / 4) * 16384 + (t % 2 == 0 ? upper : lower)[c % 4] * 2048;
  }
  return tile + (y % 32) * 64 + x % 64;
}
// 64x16 raster: byte (x, y).
int64_t RefRasterOffset(int64_t pitch, int64_t x, int64_t y) {
  // Tiles of 1024 bytes lie left to right, row after row. With pitch 128, byte (70, 18) is at 2048
  // + 1024 + 2 * 64 + 6 = 3206.
  return (y / 16) * 16 * pitch + (x / 64) * 1024 + (y % 16) * 64 + x % 64;
}
void RefRgbToYuv(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  // Byte positions of R, G and B within a source pixel; a format other than ARGB and BGRA is read
  // as RGBA. The alpha byte has no influence on the output.
  const int32_t ri = f.sf == kFormatARGB ? 1 : (f.sf == kFormatBGRA ? 2 : 0), gi = f.sf == kFormatARGB ? 2 : 1,
                bi = f.sf == kFormatARGB ? 3 : (f.sf == kFormatBGRA ? 0 : 2);
  const int64_t sp = f.s.rowBytes[0];
  call->result = kKernelConverted;
  const int64_t columns = 16 * (f.W / 16);
  for (int64_t k = 0; k < f.H / 2; ++k) {
    for (int64_t x = 0; x < columns; ++x) {
      for (int64_t row = 0; row < 2; ++row) {
        const uint8_t* p = f.s.planes[0] + (2 * k + row) * sp + 4 * x;
        const int64_t y = 2 * k + row;
        // x and y are picture coordinates in both cases; the tiled format differs just in how they
        // map to a byte offset.
        const int64_t at = f.df == kFormatNV12Tiled64x16 ? RefRasterOffset(f.d.rowBytes[0], x, y) : y * f.d.rowBytes[0] + x;
        f.d.planes[0][at] = RefRgbY(p[ri], p[gi], p[bi]);
      }
    }
    for (int64_t j = 0; j < columns / 2; ++j) {
      const uint8_t* tl = f.s.planes[0] + 2 * k * sp + 8 * j;
      int32_t c[4];
      for (int32_t ch = 0; ch < 4; ++ch) {
        // The RGB bytes of the 2x2 block are averaged, horizontal pairs first, and converted once.
        // Converting four pixels and averaging their chroma would round differently.
        c[ch] = RefAvg(RefAvg(tl[ch], tl[4 + ch]), RefAvg(tl[sp + ch], tl[sp + 4 + ch]));
      }
      const uint8_t u = RefRgbU(c[ri], c[gi], c[bi]), v = RefRgbV(c[ri], c[gi], c[bi]);
      if (f.df == kFormatYUV420P) {
        f.d.planes[1][k * f.d.rowBytes[1] + j] = u;
        f.d.planes[2][k * f.d.rowBytes[2] + j] = v;
      } else {
        // The tiled offset takes a byte column, hence 2 * j. As that is even and tiles are 64
        // bytes wide, the second byte of the pair stays in the same tile and pair[1] is valid.
        uint8_t* pair = f.d.planes[1] + (f.df == kFormatNV12Tiled64x16 ? RefRasterOffset(f.d.rowBytes[1], 2 * j, k)
                                                    : k * f.d.rowBytes[1] + 2 * j);
        pair[0] = f.df == kFormatNV21 ? v : u;
        pair[1] = f.df == kFormatNV21 ? u : v;
      }
    }
  }
}

// Same-format copy and three-row blend.
void RefIdentity(MDConverterKernelCall* call, bool deint) {
  const CRefFrame f = RefFrameOf(call);
  const MDKernelFormatLayout& layout = KernelFormatLayout(f.sf);
  call->result = kKernelConverted;
  for (int32_t p = 0; p < layout.planeCount && p < 3; ++p) {
    const uint8_t* s = f.s.planes[p];
    uint8_t* d = f.d.planes[p];
    const MDKernelPlaneLayout& plane = layout.planes[p];
    const int64_t rows = int64_t(f.H) >> (3 - plane.heightCode);
    const int64_t bytes = (int64_t(f.W) >> (3 - plane.widthCode)) * plane.bytes;
    // Skipping planes without rows also meets RefThreeRow's need for at least one row.
    if (s == nullptr || d == nullptr || rows <= 0) continue;
    if (!deint) {
      RefCopyRows(s, f.s.rowBytes[p], d, f.d.rowBytes[p], rows, bytes);
      continue;
    }
    const bool aligned =
        ((reinterpret_cast<uintptr_t>(s) | reinterpret_cast<uintptr_t>(d) | uintptr_t(bytes)) & 15u) == 0;
    // Whole groups of 8 bytes are blended in both cases, since an aligned row has a multiple of 16
    // bytes. A row of 724 bytes is blended up to 720 and its last 4 bytes are left alone.
    const int64_t columns = aligned ? bytes : (bytes & ~int64_t(7));
    for (int64_t i = 0; i < rows; ++i) {
      // Row i reads source row i - 1 after destination row i - 1 was written, so source and
      // destination must be separate buffers, or rows already blended would feed the next blend.
      for (int64_t x = 0; x < columns; ++x) d[i * f.d.rowBytes[p] + x] = RefThreeRow(s, f.s.rowBytes[p], rows, i, x);
    }
  }
}

// 32-bit RGB byte orders: output byte i of a pixel takes input byte
// order[i]; pixels after the last group of four are left alone.
void RefSwizzle(MDConverterKernelCall* call, const int32_t (&order)[4]) {
  const CRefFrame f = RefFrameOf(call);
  call->result = kKernelConverted;
  for (int64_t r = 0; r < f.H; ++r) {
    const uint8_t* s = f.s.planes[0] + r * f.s.rowBytes[0];
    uint8_t* d = f.d.planes[0] + r * f.d.rowBytes[0];
    for (int64_t x = 0; x < 4 * (f.W / 4); ++x) {
      // Bytes are written one at a time while the same source pixel is still being read, so an
      // in-place call would overwrite inputs. Order {1, 2, 3, 0} turns A R G B into R G B A.
      for (int32_t i = 0; i < 4; ++i) d[4 * x + i] = s[4 * x + order[i]];
    }
  }
}

// Chroma sample j of chroma row k of a planar or semi-planar source, U
// (which = 0) or V (which = 1), at the row step of the UYVY variants.
struct CRefPackedSource {
  CRefFrame f;
  // Chroma pitch in bytes, filled in by RefPackedSourceOf; Chroma() gives wrong rows until then.
  int64_t cp;
  uint8_t Luma(int64_t r, int64_t x) const { return f.s.planes[0][r * f.s.rowBytes[0] + x]; }
  uint8_t Chroma(int32_t which, int64_t k, int64_t j) const {
    if (f.sf == kFormatNV12 || f.sf == kFormatNV21) {
      // U is byte 0 for NV12 and byte 1 for NV21, and V the reverse, so the two conditions are
      // compared for difference: NV21 with V is true against true and gives 0.
      const int32_t byte = (f.sf == kFormatNV21) != (which == 1) ? 1 : 0;
      return f.s.planes[1][k * cp + 2 * j + byte];
    }
    return f.s.planes[1 + which][k * cp + j];
  }
};
CRefPackedSource RefPackedSourceOf(MDConverterKernelCall* call) {
  CRefPackedSource src{RefFrameOf(call), 0};
  const int64_t yp = src.f.s.rowBytes[0];
  // Semi-planar sources use their own chroma pitch, 4:4:4 the luma pitch, and the remaining planar
  // ones half the luma pitch.
  src.cp = src.f.sf == kFormatNV12 || src.f.sf == kFormatNV21 ? src.f.s.rowBytes[1] : (src.f.sf == kFormatYUV444P ? yp : (yp >> 1));
  return src;
}

// Same weights as RefThreeRow, but the caller picks the rows: previous, current, next. The outer
// rows are averaged first, then the centre.
uint8_t RefBlend(uint8_t p, uint8_t c, uint8_t n) { return RefAvg(RefAvg(p, n), c); }

void RefPutUyvy(uint8_t* d, uint8_t u, uint8_t y0, uint8_t v, uint8_t y1) {
  d[0] = u;
  d[1] = y0;
  d[2] = v;
  d[3] = y1;
}

// UYVY, every row the three-row blend of its source row with the rows
// above and below (the edge rows stand in for the missing ones).
void RefUyvyDeint(MDConverterKernelCall* call) {
  const CRefPackedSource src = RefPackedSourceOf(call);
  const CRefFrame& f = src.f;
  const bool semi = f.sf == kFormatNV12 || f.sf == kFormatNV21, halfHeight = semi || f.sf == kFormatYUV420P;
  // Semi-planar sources drop an odd last row, planar ones keep it. With H 5, NV12 has 4 rows over
  // 2 chroma rows, while planar 4:2:0 has 5 rows over 3, and row 4 reads chroma row 2.
  const int64_t rows = semi ? 2 * (f.H / 2) : f.H;
  const int64_t chromaRows = halfHeight ? (rows + 1) / 2 : rows;
  call->result = kKernelConverted;
  const auto clampRow = [](int64_t r, int64_t count) { return r < 0 ? 0 : (r >= count ? count - 1 : r); };
  // Chroma sample i (one per pixel pair) of chroma row k, the 4:4:4 rows
  // halved horizontally.
  const auto chroma = [&](int32_t which, int64_t k, int64_t i) -> uint8_t {
    if (f.sf == kFormatYUV444P) return RefAvg(src.Chroma(which, k, 2 * i), src.Chroma(which, k, 2 * i + 1));
    return src.Chroma(which, k, i);
  };
  for (int64_t r = 0; r < rows; ++r) {
    // For half-height chroma the blend runs over chroma rows, not luma rows, so output rows 2k and
    // 2k + 1 carry the same chroma.
    const int64_t k = halfHeight ? r / 2 : r;
    uint8_t* d = f.d.planes[0] + r * f.d.rowBytes[0];
    for (int64_t i = 0; i < 8 * (f.W / 16); ++i) {
      uint8_t y[2], c[2];
      // t serves twice: as the position of a luma sample in the pixel pair and as the chroma
      // component, 0 for U and 1 for V.
      for (int32_t t = 0; t < 2; ++t) {
        const int64_t x = 2 * i + t;
        y[t] = RefBlend(src.Luma(clampRow(r - 1, rows), x), src.Luma(r, x), src.Luma(clampRow(r + 1, rows), x));
        c[t] = RefBlend(chroma(t, clampRow(k - 1, chromaRows), i), chroma(t, k, i),
                        chroma(t, clampRow(k + 1, chromaRows), i));
      }
      RefPutUyvy(d + 4 * i, c[0], y[0], c[1], y[1]);
    }
  }
}

// UYVY at half width and half height.
void RefUyvyOneFourth(MDConverterKernelCall* call) {
  const CRefPackedSource src = RefPackedSourceOf(call);
  const CRefFrame& f = src.f;
  call->result = kKernelConverted;
  for (int64_t k = 0; k < f.H / 2; ++k) {
    uint8_t* d = f.d.planes[0] + k * f.d.rowBytes[0];
    // One output element covers four source columns and two source rows, so 32 source columns make
    // 8 elements.
    for (int64_t i = 0; i < 8 * (f.W / 32); ++i) {
      uint8_t y[2], c[2];
      for (int32_t t = 0; t < 2; ++t) {
        const int64_t j = 2 * i + t;
        const auto v = [&](int64_t x) { return RefAvg(src.Luma(2 * k, x), src.Luma(2 * k + 1, x)); };
        // Luma averages vertical pairs first. The chroma cases below use differing orders, and
        // each order belongs to its result.
        y[t] = RefAvg(v(2 * j), v(2 * j + 1));
        const int32_t which = t;
        // The literals are source format values, told apart by how much chroma they read. Format 2
        // averages two columns of two rows, horizontally first. Format 3 averages four columns of
        // two rows, vertically first and then in two horizontal steps. The others average two
        // columns of one row.
        switch (f.sf) {
          case 2: {
            const auto h = [&](int64_t row) {
              return RefAvg(src.Chroma(which, row, 2 * i), src.Chroma(which, row, 2 * i + 1));
            };
            c[t] = RefAvg(h(2 * k), h(2 * k + 1));
            break;
          }
          case 3: {
            const auto u = [&](int64_t x) { return RefAvg(src.Chroma(which, 2 * k, x), src.Chroma(which, 2 * k + 1, x)); };
            const auto h = [&](int64_t m) { return RefAvg(u(2 * m), u(2 * m + 1)); };
            c[t] = RefAvg(h(2 * i), h(2 * i + 1));
            break;
          }
          default:
            c[t] = RefAvg(src.Chroma(which, k, 2 * i), src.Chroma(which, k, 2 * i + 1));
            break;
        }
      }
      RefPutUyvy(d + 4 * i, c[0], y[0], c[1], y[1]);
    }
  }
}

// Same-format down-scaling of 8-bit pictures, plane by plane.
enum : int32_t { kRefHalfHeightScale, kRefHalfWidthScale, kRefOneFourthScale };

// Halves the height, the width or both. Half height works on bytes whatever the element size; the
// modes that halve the width have to keep components apart and so depend on it.
void RefScaleSame(MDConverterKernelCall* call, int32_t mode) {
  const CRefFrame f = RefFrameOf(call);
  const MDKernelFormatLayout& layout = KernelFormatLayout(f.sf);
  call->result = kKernelConverted;
  for (int32_t p = 0; p < layout.planeCount && p < 3; ++p) {
    const uint8_t* s = f.s.planes[p];
    uint8_t* d = f.d.planes[p];
    const MDKernelPlaneLayout& plane = layout.planes[p];
    const int64_t rows = int64_t(f.H) >> (3 - plane.heightCode);
    const int64_t bytes = (int64_t(f.W) >> (3 - plane.widthCode)) * plane.bytes;
    const int64_t sp = f.s.rowBytes[p], dp = f.d.rowBytes[p];
    if (s == nullptr || d == nullptr) continue;
    if (mode == kRefHalfHeightScale) {
      // An odd last row is dropped. No column rounding is needed, as bytes are combined just with
      // the byte below them.
      for (int64_t i = 0; i < rows / 2; ++i) {
        for (int64_t k = 0; k < bytes; ++k) d[i * dp + k] = RefAvg(s[2 * i * sp + k], s[(2 * i + 1) * sp + k]);
      }
      continue;
    }
    const int32_t e = plane.bytes;
    // An unsupported element size marks the whole call as not handled, but the loop goes on, so
    // other planes may still be written.
    if (e != 1 && e != 2 && e != 4) {
      call->result = kKernelCannotHandle;
      continue;
    }
    // Output byte o of a row: the two source bytes of its row it averages.
    const auto pairOf = [&](int64_t o, int64_t* a, int64_t* b) {
      // Packed 4:2:2 needs tables, as one element holds two lumas: its output lumas average
      // neighbouring lumas, and its chroma averages the same component of two elements. In other
      // planes a byte pairs with the same byte of the next element: with e = 2, output byte 5
      // averages bytes 9 and 11.
      if (e == 4 && (f.sf == kFormatUYVY || f.sf == kFormatYUYV)) {
        static const int32_t kUyvy[4][2] = {{0, 4}, {1, 3}, {2, 6}, {5, 7}};
        static const int32_t kYuyv[4][2] = {{0, 2}, {1, 5}, {4, 6}, {3, 7}};
        const int32_t(*t)[2] = f.sf == kFormatUYVY ? kUyvy : kYuyv;
        *a = 8 * (o / 4) + t[o % 4][0];
        *b = 8 * (o / 4) + t[o % 4][1];
        return;
      }
      *a = 2 * e * (o / e) + o % e;
      *b = *a + e;
    };
    // Counts whole pairs of elements; an unpaired last element gives no output.
    const int64_t outBytes = e * (bytes / (2 * e));
    if (mode == kRefHalfWidthScale) {
      for (int64_t r = 0; r < rows; ++r) {
        for (int64_t o = 0; o < outBytes; ++o) {
          int64_t a, b;
          pairOf(o, &a, &b);
          d[r * dp + o] = RefAvg(s[r * sp + a], s[r * sp + b]);
        }
      }
      continue;
    }
    const auto aligned = [](const void* ptr, int64_t pitch, uintptr_t m) {
      return ((reinterpret_cast<uintptr_t>(ptr) | uintptr_t(pitch)) % m) == 0;
    };
    const bool d16 = aligned(d, dp, 16);
    // Number of leading source bytes per row whose 2x2 groups use nested averages; the rest use
    // one sum with a single rounding. The two can differ by one, so this boundary decides output
    // values and depends on buffer alignment.
    int64_t cascade = 0;
    if (e == 1) {
      // With 730 bytes and both sides 16-aligned this is 720. With a 16-aligned destination but an
      // unaligned source, or a destination aligned just to 4, it is 728. Below that alignment it
      // is 0 and the single rounding applies throughout.
      cascade = d16 ? (aligned(s, sp, 16) ? bytes / 16 * 16 : bytes / 8 * 8) : (aligned(d, dp, 4) ? bytes / 8 * 8 : 0);
    } else if (e == 2) {
      cascade = d16 ? bytes / 32 * 32 : 0;
    } else {
      cascade = d16 && bytes >= 128 ? bytes / 128 * 128 : 0;
    }
    for (int64_t i = 0; i < rows / 2; ++i) {
      const uint8_t* up = s + 2 * i * sp;
      const uint8_t* lo = up + sp;
      for (int64_t o = 0; o < outBytes; ++o) {
        int64_t a, b;
        pairOf(o, &a, &b);
        // An output byte stands for two source bytes, hence 2 * o. With a boundary of 720, output
        // bytes 0 to 359 use the nested averages.
        const bool useCascade = 2 * o < cascade;
        d[i * dp + o] = useCascade ? RefAvg(RefAvg(up[a], lo[a]), RefAvg(up[b], lo[b]))
                                   : uint8_t((up[a] + up[b] + lo[a] + lo[b] + 2) >> 2);
      }
    }
  }
}

// RGB565 words, low byte first.
void RefPut565(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  // Low bits are cut off, not rounded. (200, 100, 50) becomes 25, 25 and 6, the word 0xCB26,
  // stored as bytes 26 CB.
  const uint16_t word = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  p[0] = uint8_t(word & 0xFF);
  p[1] = uint8_t(word >> 8);
}

void RefPut565Form(uint8_t* p, int32_t form, const CRefSums& a, const CRefSums& b) {
  // Same choice of final step as RefPutForm: b counts for the blend form alone, and there is no
  // alpha to store.
  uint8_t c[3];
  for (int32_t i = 0; i < 3; ++i) {
    c[i] = form == kYuvRgbBlend ? YuvFinalBlend(a.c[i], b.c[i])
                                : (form == kYuvRgbEven ? YuvFinalEven(a.c[i]) : YuvFinalShift(a.c[i]));
  }
  RefPut565(p, c[0], c[1], c[2]);
}

// Planar 4:2:0 and 4:2:2 to RGB565; chroma rows half a luma pitch apart.
void RefYuvToRgb565(MDConverterKernelCall* call, int32_t variant) {
  const CRefFrame f = RefFrameOf(call);
  const bool is422 = f.sf == kFormatYUV422P;
  const int64_t yp = f.s.rowBytes[0], cp = yp >> 1, dp = f.d.rowBytes[0];
  const auto luma = [&](int64_t row, int64_t x) { return f.s.planes[0][row * yp + x]; };
  const auto cu = [&](int64_t row, int64_t j) { return f.s.planes[1][row * cp + j]; };
  const auto cv = [&](int64_t row, int64_t j) { return f.s.planes[2][row * cp + j]; };
  uint8_t* d = f.d.planes[0];
  call->result = variant == kRefHalfWidth ? kKernelConvertedHalfAspect : kKernelConverted;
  const int64_t blocks = f.W / (variant == kRefOneFourth ? 32 : 16);
  if (blocks <= 0) return;
  // As in the 32-bit routine, plain 4:2:2 has a chroma row for each luma row and ends with the
  // even form. Rows are always written top down here; the flip bits are not read.
  if (is422 && variant == kRefPlain) {
    for (int64_t r = 0; r < f.H; ++r) {
      for (int64_t x = 0; x < 16 * blocks; ++x) {
        const CRefSums s = RefSums(luma(r, x), cu(r, x / 2), cv(r, x / 2));
        RefPut565Form(d + r * dp + 2 * x, kYuvRgbEven, s, s);
      }
    }
    return;
  }
  for (int64_t k = 0; k < f.H / 2; ++k) {
    // Chroma rows for the upper and lower luma row of the pair; they coincide for 4:2:0.
    const int64_t c0 = is422 ? 2 * k : k, c1 = is422 ? 2 * k + 1 : k;
    switch (variant) {
      case kRefPlain:
        for (int64_t row = 0; row < 2; ++row) {
          for (int64_t x = 0; x < 16 * blocks; ++x) {
            const CRefSums s = RefSums(luma(2 * k + row, x), cu(k, x / 2), cv(k, x / 2));
            RefPut565Form(d + (2 * k + row) * dp + 2 * x, kYuvRgbShift, s, s);
          }
        }
        break;
      case kRefDeint:
        for (int64_t x = 0; x < 16 * blocks; ++x) {
          const CRefSums a = RefSums(luma(2 * k, x), cu(c0, x / 2), cv(c0, x / 2));
          const CRefSums b = RefSums(luma(2 * k + 1, x), cu(c1, x / 2), cv(c1, x / 2));
          RefPut565Form(d + 2 * k * dp + 2 * x, kYuvRgbBlend, a, b);
          RefPut565Form(d + (2 * k + 1) * dp + 2 * x, kYuvRgbBlend, a, b);
        }
        break;
      case kRefHalfWidth:
        for (int64_t row = 0; row < 2; ++row) {
          for (int64_t j = 0; j < 8 * blocks; ++j) {
            const uint8_t y = RefAvg(luma(2 * k + row, 2 * j), luma(2 * k + row, 2 * j + 1));
            const CRefSums s = RefSums(y, cu(k, j), cv(k, j));
            // Half width and one fourth finish with the even form here, whereas the 32-bit routine
            // uses the shift form for them.
            RefPut565Form(d + (2 * k + row) * dp + 2 * j, kYuvRgbEven, s, s);
          }
        }
        break;
      default:  // one fourth: vertical pairs first
        for (int64_t j = 0; j < 16 * blocks; ++j) {
          const uint8_t y = RefAvg(RefAvg(luma(2 * k, 2 * j), luma(2 * k + 1, 2 * j)),
                                   RefAvg(luma(2 * k, 2 * j + 1), luma(2 * k + 1, 2 * j + 1)));
          // 4:2:2 has two chroma rows for the luma pair, so they are averaged; 4:2:0 has one that
          // already covers both.
          const uint8_t u = is422 ? RefAvg(cu(c0, j), cu(c1, j)) : cu(k, j);
          const uint8_t v = is422 ? RefAvg(cv(c0, j), cv(c1, j)) : cv(k, j);
          const CRefSums s = RefSums(y, u, v);
          RefPut565Form(d + k * dp + 2 * j, kYuvRgbEven, s, s);
        }
        break;
    }
  }
}

void RefRgb565ToRgb32(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  const uint8_t alpha = RefAlphaByte(f.alphaWord);
  call->result = kKernelConverted;
  for (int64_t r = 0; r < f.H; ++r) {
    const uint8_t* s = f.s.planes[0] + r * f.s.rowBytes[0];
    uint8_t* d = f.d.planes[0] + r * f.d.rowBytes[0];
    for (int64_t x = 0; x < 8 * (f.W / 8); ++x) {
      // The word is assembled low byte first, matching RefPut565, so the result doesn't depend on
      // the host's byte order.
      const uint32_t word = uint32_t(s[2 * x]) | (uint32_t(s[2 * x + 1]) << 8);
      // Channels are shifted up with zeros in the low bits and not stretched, so a white word
      // becomes (248, 252, 248).
      RefPutRgb(d + 4 * x, f.df, uint8_t(((word >> 11) & 31) << 3), uint8_t(((word >> 5) & 63) << 2),
                uint8_t((word & 31) << 3), alpha);
    }
  }
}

// Packed 4:2:2 sources: element i of a row is Y0 U Y1 V (YUYV) or U Y0 V Y1.
struct CRefElement {
  uint8_t y0, u, y1, v;
};
CRefElement RefElementOf(const uint8_t* e, bool uyvy) {
  return uyvy ? CRefElement{e[1], e[0], e[3], e[2]} : CRefElement{e[0], e[1], e[2], e[3]};
}

void RefPacked422ToRgb(MDConverterKernelCall* call, bool blend) {
  const CRefFrame f = RefFrameOf(call);
  const bool uyvy = f.sf == kFormatUYVY;
  const uint8_t alpha = RefAlphaByte(f.alphaWord);
  const int64_t sp = f.s.rowBytes[0], dp = f.d.rowBytes[0];
  const int64_t pixelBytes = f.df == kFormatRGB565 ? 2 : 4;
  call->result = kKernelConverted;
  // Each blended row is the average of a row and the one below, so there is one row less than in
  // the source; the last one is filled in after the loop.
  const int64_t rows = blend ? f.H - 1 : f.H;
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t i = 0; i < 8 * (f.W / 16); ++i) {
      uint8_t bytes[4];
      for (int32_t b = 0; b < 4; ++b) {
        const uint8_t* e = f.s.planes[0] + r * sp + 4 * i + b;
        // Averaging raw bytes is enough, because the same byte position holds the same component
        // in both rows for either packing.
        bytes[b] = blend ? RefAvg(e[0], e[sp]) : e[0];
      }
      const CRefElement el = RefElementOf(bytes, uyvy);
      const uint8_t ys[2] = {el.y0, el.y1};
      for (int32_t t = 0; t < 2; ++t) {
        const CRefSums s = RefSums(ys[t], el.u, el.v);
        uint8_t* p = f.d.planes[0] + r * dp + pixelBytes * (2 * i + t);
        if (f.df == kFormatRGB565) {
          // The blended and the plain conversion end with different final steps, so their results
          // may differ even where two rows are equal.
          RefPut565Form(p, blend ? kYuvRgbEven : kYuvRgbShift, s, s);
        } else {
          RefPutForm(p, f.df, blend ? kYuvRgbEven : kYuvRgbShift, s, s, alpha);
        }
      }
    }
  }
  // The last row repeats the one above it. The copy spans the full width, so columns past the last
  // block of 16 also take whatever the destination's row H - 2 holds. With H 1 the blend writes
  // nothing at all.
  if (blend && f.H >= 2) {
    std::memmove(f.d.planes[0] + (f.H - 1) * dp, f.d.planes[0] + (f.H - 2) * dp, size_t(pixelBytes * f.W));
  }
}

void RefPacked422To420(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  const bool uyvy = f.sf == kFormatUYVY;
  const int64_t sp = f.s.rowBytes[0], yp = f.d.rowBytes[0], cp = f.d.rowBytes[1];
  call->result = kKernelConverted;
  for (int64_t p = 0; p < f.H / 2; ++p) {
    for (int64_t i = 0; i < 8 * (f.W / 16); ++i) {
      const CRefElement a = RefElementOf(f.s.planes[0] + 2 * p * sp + 4 * i, uyvy);
      // Both luma rows are kept, while chroma, present in each packed row, is averaged over the
      // pair to reach 4:2:0.
      const CRefElement b = RefElementOf(f.s.planes[0] + (2 * p + 1) * sp + 4 * i, uyvy);
      uint8_t* y = f.d.planes[0] + 2 * p * yp + 2 * i;
      y[0] = a.y0;
      y[1] = a.y1;
      y[yp] = b.y0;
      y[yp + 1] = b.y1;
      const uint8_t u = RefAvg(a.u, b.u), v = RefAvg(a.v, b.v);
      if (f.df == kFormatNV12) {
        f.d.planes[1][p * cp + 2 * i] = u;
        f.d.planes[1][p * cp + 2 * i + 1] = v;
      } else {
        f.d.planes[1][p * cp + i] = u;
        // Plane 2 is addressed with the pitch of plane 1, so the two destination chroma planes
        // must share it.
        f.d.planes[2][p * cp + i] = v;
      }
    }
  }
}

// The colour-matrix kernels: output j of a pixel is a multiply-high sum of
// its four inputs weighted by factor 4i + j, wrapped to 16 bits.
int16_t RefMulHigh(int32_t a, int16_t b) { return int16_t((a * int32_t(b)) >> 16); }

// YUV sources (factors at 2^13): 2 x mulhi(x x 128, f), summed, >> 5.
uint8_t RefMatrixYuvOut(const int16_t* m, const uint8_t (&x)[4], int32_t j) {
  // Input i contributes to output j through factor 4i + j, so the matrix has 16 entries. A factor
  // of 8192 stands for 1.0: for x 255, 255 * 128 * 8192 >> 16 is 4080, doubled 8160, and >> 5
  // gives 255 again.
  int16_t sum = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int16_t p = RefMulHigh(int32_t(x[i]) * 128, m[4 * i + j]);
    // Additions wrap rather than saturate, so a partial sum may leave the 16-bit range as long as
    // the final sum fits.
    sum = int16_t(sum + int16_t(p + p));
  }
  return RefSat(sum >> 5);
}

// RGB sources: mulhi(x x 64, f), summed, doubled, >> shift (6 to YUV at
// 2^15, 5 to RGB at 2^14).
uint8_t RefMatrixRgbOut(const int16_t* m, const uint8_t (&x)[4], int32_t j, int32_t shift) {
  int16_t sum = 0;
  for (int32_t i = 0; i < 4; ++i) sum = int16_t(sum + RefMulHigh(int32_t(x[i]) * 64, m[4 * i + j]));
  // The sum is doubled and wrapped before the shift. For x 200 and factor 16384 the term is 3200,
  // doubled 6400: shift 6 gives 100, as the factor means 0.5 there, and shift 5 gives 200, as it
  // means 1.0.
  return RefSat(int16_t(sum + sum) >> shift);
}

enum : int32_t { kRefMatPlain, kRefMatDeint, kRefMatOneFourth };

void RefMatrixYuv(MDConverterKernelCall* call, int32_t variant) {
  const CRefFrame f = RefFrameOf(call);
  const int16_t* m = call->matrix;
  const bool semi = f.sf == kFormatNV12 || f.sf == kFormatNV21, is444 = f.sf == kFormatYUV444P;
  const uint8_t alpha = uint8_t(f.alphaWord & 0xFF);
  const int64_t yp = f.s.rowBytes[0], dp = f.d.rowBytes[0];
  call->result = kKernelConverted;
  const auto luma = [&](int64_t r, int64_t x) { return f.s.planes[0][r * yp + x]; };
  // Chroma input 1 or 2 of sample j of chroma row k.
  const auto chroma = [&](int32_t which, int64_t k, int64_t j) -> uint8_t {
    // Inputs 1 and 2 are the first and second byte of a pair as stored. Nothing is swapped for
    // NV21, so the factors alone decide which byte acts as U or V.
    if (semi) return f.s.planes[1][k * f.s.rowBytes[1] + 2 * j + (which - 1)];
    return f.s.planes[which][k * f.s.rowBytes[which] + j];
  };
  const auto put = [&](uint8_t* p, uint8_t y, uint8_t c1, uint8_t c2) {
    // The constant alpha is the fourth input, the same for the whole picture, so factors 12 to 15
    // act as a constant offset on the four outputs.
    const uint8_t x[4] = {y, c1, c2, alpha};
    for (int32_t j = 0; j < 4; ++j) p[j] = RefMatrixYuvOut(m, x, j);
  };
  // 4:4:4 needs no chroma lookup by halves and returns before the variant is looked at.
  if (is444) {
    for (int64_t r = 0; r < f.H; ++r) {
      for (int64_t x = 0; x < 8 * (f.W / 8); ++x) put(f.d.planes[0] + r * dp + 4 * x, luma(r, x), chroma(1, r, x), chroma(2, r, x));
    }
    return;
  }
  // An odd last row is dropped, and the row clamps below use 2 * n and n, so the blend never reads
  // it either.
  const int64_t n = f.H / 2;
  if (variant == kRefMatOneFourth) {
    for (int64_t k = 0; k < n; ++k) {
      for (int64_t j = 0; j < 8 * (f.W / 16); ++j) {
        // Vertical pairs first, then horizontal. Chroma already has one sample per 2x2 block and
        // is used as it is.
        const uint8_t y = RefAvg(RefAvg(luma(2 * k, 2 * j), luma(2 * k + 1, 2 * j)),
                                 RefAvg(luma(2 * k, 2 * j + 1), luma(2 * k + 1, 2 * j + 1)));
        put(f.d.planes[0] + k * dp + 4 * j, y, chroma(1, k, j), chroma(2, k, j));
      }
    }
    return;
  }
  const auto clampRow = [](int64_t r, int64_t count) { return r < 0 ? 0 : (r >= count ? count - 1 : r); };
  const auto lumaIn = [&](int64_t r, int64_t x) -> uint8_t {
    if (variant != kRefMatDeint) return luma(r, x);
    return RefBlend(luma(clampRow(r - 1, 2 * n), x), luma(r, x), luma(clampRow(r + 1, 2 * n), x));
  };
  const auto chromaIn = [&](int32_t which, int64_t k, int64_t j) -> uint8_t {
    if (variant != kRefMatDeint) return chroma(which, k, j);
    // Blends neighbouring chroma rows, so both luma rows of a pair get the same chroma.
    return RefBlend(chroma(which, clampRow(k - 1, n), j), chroma(which, k, j), chroma(which, clampRow(k + 1, n), j));
  };
  // The plain semi-planar kernel covers the whole width.
  const int64_t cols = semi && variant == kRefMatPlain ? f.W : 16 * (f.W / 16);
  for (int64_t r = 0; r < 2 * n; ++r) {
    for (int64_t x = 0; x < cols; ++x) {
      put(f.d.planes[0] + r * dp + 4 * x, lumaIn(r, x), chromaIn(1, r / 2, x / 2), chromaIn(2, r / 2, x / 2));
    }
  }
}

void RefMatrixRgb(MDConverterKernelCall* call) {
  const CRefFrame f = RefFrameOf(call);
  const int16_t* m = call->matrix;
  const int64_t sp = f.s.rowBytes[0];
  call->result = kKernelConverted;
  // Fetches the four bytes as stored. No channel order is applied here, so the matrix has to match
  // the byte order of the source format.
  const auto pixel = [&](int64_t r, int64_t x, uint8_t (&out)[4]) {
    std::memcpy(out, f.s.planes[0] + r * sp + 4 * x, 4);
  };
  if (f.df == kFormatYUV444P || f.df == kFormatARGB || f.df == kFormatBGRA || f.df == kFormatRGBA) {
    for (int64_t r = 0; r < f.H; ++r) {
      for (int64_t x = 0; x < 8 * (f.W / 8); ++x) {
        // The pixel is copied out first, so writing output bytes one by one does not disturb the
        // inputs of the later ones.
        uint8_t in[4];
        pixel(r, x, in);
        if (f.df == kFormatYUV444P) {
          for (int32_t p = 0; p < 3; ++p) f.d.planes[p][r * f.d.rowBytes[p] + x] = RefMatrixRgbOut(m, in, p, 6);
        } else {
          for (int32_t j = 0; j < 4; ++j) f.d.planes[0][r * f.d.rowBytes[0] + 4 * x + j] = RefMatrixRgbOut(m, in, j, 5);
        }
      }
    }
    return;
  }
  const int64_t dp0 = f.d.rowBytes[0], dp1 = f.d.rowBytes[1];
  // Byte offsets of luma pixel (x, y) and of chroma pair (i, j) in the
  // destination planes: linear rows, or 64x16 tiles.
  const auto lumaAt = [&](int64_t x, int64_t y) {
    if (f.df != kFormatNV12Tiled64x16) return y * dp0 + x;
    return (y / 16) * 16 * dp0 + (x / 64) * 1024 + (y % 16) * 64 + (x % 64);
  };
  const auto pairAt = [&](int64_t i, int64_t j) {
    if (f.df != kFormatNV12Tiled64x16) return j * dp1 + 2 * i;
    // Pairs are two bytes, so a 64-byte tile holds 32 of them. With pitch 128, pair (35, 17) is at
    // 2048 + 1024 + 64 + 6 = 3142, the same as RefRasterOffset gives for byte column 70.
    return (j / 16) * 16 * dp1 + (i / 32) * 1024 + (j % 16) * 64 + 2 * (i % 32);
  };
  for (int64_t j = 0; j < f.H / 2; ++j) {
    for (int64_t i = 0; i < 8 * (f.W / 16); ++i) {
      uint8_t px[2][2][4];
      for (int32_t dy = 0; dy < 2; ++dy) {
        for (int32_t dx = 0; dx < 2; ++dx) {
          pixel(2 * j + dy, 2 * i + dx, px[dy][dx]);
          // Luma uses output 0 of each single pixel, while chroma uses outputs 1 and 2 of the
          // averaged block below.
          f.d.planes[0][lumaAt(2 * i + dx, 2 * j + dy)] = RefMatrixRgbOut(m, px[dy][dx], 0, 6);
        }
      }
      uint8_t block[4];
      for (int32_t b = 0; b < 4; ++b) {
        // All four input bytes are averaged, the fourth included, since the matrix may weigh it as
        // well.
        block[b] = RefAvg(RefAvg(px[0][0][b], px[0][1][b]), RefAvg(px[1][0][b], px[1][1][b]));
      }
      const uint8_t c1 = RefMatrixRgbOut(m, block, 1, 6), c2 = RefMatrixRgbOut(m, block, 2, 6);
      if (f.df == kFormatYUV420P) {
        f.d.planes[1][j * dp1 + i] = c1;
        f.d.planes[2][j * f.d.rowBytes[2] + i] = c2;
      } else {
        f.d.planes[1][pairAt(i, j)] = c1;
        f.d.planes[1][pairAt(i, j) + 1] = c2;
      }
    }
  }
}

bool RefTileRules(const CImageBufferSpec& spec, int64_t heightMultiple) {
  // The allocation must span whole tiles: a width multiple of 64 and a height multiple of the tile
  // height. A height of 0 is let through.
  const int64_t h = spec.GetPlaneAllocationHeight(0);
  return spec.GetPlaneAllocationWidth(0) % 64 == 0 && (h == 0 || h % heightMultiple == 0);
}
bool RefAligned16(const void* p, int64_t pitch) {
  // Combining pointer and pitch tests both at once; when both are multiples of 16, each row start
  // is too. Null is refused.
  return p != nullptr && ((reinterpret_cast<uintptr_t>(p) | uintptr_t(pitch)) % 16) == 0;
}

void RefZTiled(MDConverterKernelCall* call, int32_t variant) {
  const CImageBufferSpec& src = *call->source;
  // Checked before anything is read, since the offset arithmetic counts tile rows from the
  // allocation height.
  if (!RefTileRules(src, 32)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const CRefFrame f = RefFrameOf(call);
  const uint8_t* luma = src.GetPlane(0);
  const uint8_t* chroma = src.GetPlane(1);
  if (luma == nullptr || chroma == nullptr || f.W <= 0 || f.H <= 0) return;
  const bool quarter = variant == kRefOneFourth;
  // Tile rows in the allocation. The chroma plane has half as many, rounded up, and the parity of
  // each count changes where its last tile row lies, so the two planes need their own counts.
  const int64_t n = src.GetPlaneAllocationHeight(0) / 32, nc = (n + 1) / 2;
  int64_t columns = f.W / 64;
  const int64_t rounded = (f.W + 63) / 64;
  // A partly used last tile column is converted in full if the destination pitch has room for it.
  // W 720 has 11 full columns and takes a twelfth if the pitch is at least 768, or 384 at one
  // fourth.
  if (f.W % 64 != 0 && f.d.rowBytes[0] >= (quarter ? 32 : 64) * rounded) columns = rounded;
  columns = std::min<int64_t>(columns, src.GetPlaneAllocationWidth(0) / 64);
  const int64_t a = (f.H + 31) / 32;
  int64_t tileRows = (f.H / 64) * 2;
  // Tile rows start from whole pairs and extend to the last one when the destination is tall
  // enough. H 1080 gives 32 from pairs and needs 34; that requires an allocation height of 1088,
  // or 544 at one fourth.
  if (tileRows < a && call->destination->GetPlaneAllocationHeight(0) >= (quarter ? 32 : 64) * ((a + 1) / 2)) {
    tileRows = a;
  }
  tileRows = std::min(tileRows, n);
  const int64_t chromaTiles = std::min((tileRows + 1) / 2, nc);
  const int64_t yp = f.s.rowBytes[0], cp = f.s.rowBytes[1];
  // Only tile columns whose tiles lie inside both planes' tile rows.
  const auto inside = [&](int64_t c, int64_t pitch, int64_t tiles, int64_t used) {
    for (int64_t t = 0; t < used; ++t) {
      // Groups are four columns wide, so a pitch that is not a multiple of 256 can push tiles past
      // the plane's end. With pitch 320 and two tile rows the plane has 20480 bytes, but the lower
      // tile of column 4 ends at 22528, so that column is refused.
      if (RefZOffset(pitch, tiles, 64 * c, 32 * t) + 2048 > tiles * 32 * pitch) return false;
    }
    return true;
  };
  for (int64_t c = 0; c < columns; ++c) {
    if (!inside(c, yp, n, tileRows) || !inside(c, cp, nc, chromaTiles)) {
      // Conversion stops at the first column that doesn't fit in either plane; later columns are
      // dropped with it, so the output stays one contiguous block.
      columns = c;
      break;
    }
  }
  // Whole tile rows are converted, so the output may reach past H: 34 tile rows write 1088 lines
  // for H 1080.
  const int64_t lumaRows = 32 * tileRows, chromaRows = 32 * chromaTiles;
  const auto Y = [&](int64_t x, int64_t y) { return luma[RefZOffset(yp, n, x, y)]; };
  const auto C = [&](int64_t x, int64_t y) { return chroma[RefZOffset(cp, nc, x, y)]; };
  const auto clamp = [](int64_t y, int64_t rows) { return y < 0 ? 0 : (y >= rows ? rows - 1 : y); };
  for (int64_t y = 0; y < (quarter ? lumaRows / 2 : lumaRows); ++y) {
    for (int64_t x = 0; x < (quarter ? 32 : 64) * columns; ++x) {
      uint8_t v;
      if (quarter) {
        v = RefAvg(RefAvg(Y(2 * x, 2 * y), Y(2 * x, 2 * y + 1)), RefAvg(Y(2 * x + 1, 2 * y), Y(2 * x + 1, 2 * y + 1)));
      } else if (variant == kRefDeint) {
        v = RefBlend(Y(x, clamp(y - 1, lumaRows)), Y(x, y), Y(x, clamp(y + 1, lumaRows)));
      } else {
        v = Y(x, y);
      }
      f.d.planes[0][y * f.d.rowBytes[0] + x] = v;
    }
  }
  for (int64_t y = 0; y < (quarter ? chromaRows / 2 : chromaRows); ++y) {
    for (int64_t i = 0; i < (quarter ? 16 : 32) * columns; ++i) {
      // k is the byte within the source pair and also picks the destination plane, so this loop
      // performs the split into U and V planes.
      for (int32_t k = 0; k < 2; ++k) {
        uint8_t v;
        if (quarter) {
          // Output sample i averages source pairs 2i and 2i + 1, whose bytes of component k are at
          // 4i + k and 4i + 2 + k.
          const int64_t x0 = 4 * i + k, x1 = 4 * i + 2 + k;
          v = RefAvg(RefAvg(C(x0, 2 * y), C(x0, 2 * y + 1)), RefAvg(C(x1, 2 * y), C(x1, 2 * y + 1)));
        } else if (variant == kRefDeint) {
          v = RefBlend(C(2 * i + k, clamp(y - 1, chromaRows)), C(2 * i + k, y), C(2 * i + k, clamp(y + 1, chromaRows)));
        } else {
          v = C(2 * i + k, y);
        }
        f.d.planes[1 + k][y * f.d.rowBytes[1 + k] + i] = v;
      }
    }
  }
}

void RefToRasterTiles(MDConverterKernelCall* call) {
  // The tile rules apply to the destination here, with tiles of 16 rows rather than 32.
  if (!RefTileRules(*call->destination, 16)) {
    call->result = kKernelCannotHandle;
    return;
  }
  call->result = kKernelConverted;
  const CRefFrame f = RefFrameOf(call);
  if (f.W <= 0 || f.H <= 0) return;
  const int64_t dp0 = f.d.rowBytes[0], dp1 = f.d.rowBytes[1];
  const int64_t columns = f.W / 64;
  if (f.sf == kFormatNV12) {
    // Chroma rows and bytes are rounded up, so an odd last row or column keeps its chroma.
    const int64_t rows[2] = {f.H, (f.H + 1) / 2}, bytes[2] = {f.W, 2 * ((f.W + 1) / 2)};
    for (int32_t p = 0; p < 2; ++p) {
      // A missing source plane or an unaligned destination plane is skipped on its own; the other
      // plane is still written and the result remains converted.
      if (f.s.planes[p] == nullptr || !RefAligned16(f.d.planes[p], f.d.rowBytes[p])) continue;
      for (int64_t y = 0; y < rows[p]; ++y) {
        // Just whole 64-byte tiles are filled for NV12; the bytes of a partial last tile column
        // are left alone, unlike in the two cases below.
        for (int64_t x = 0; x < 64 * (bytes[p] / 64); ++x) {
          f.d.planes[p][RefRasterOffset(f.d.rowBytes[p], x, y)] = f.s.planes[p][y * f.s.rowBytes[p] + x];
        }
      }
    }
    return;
  }
  if (f.sf == kFormatYUV420P) {
    if (f.s.planes[0] != nullptr && RefAligned16(f.d.planes[0], dp0)) {
      for (int64_t y = 0; y < f.H; ++y) {
        for (int64_t x = 0; x < f.W; ++x) f.d.planes[0][RefRasterOffset(dp0, x, y)] = f.s.planes[0][y * f.s.rowBytes[0] + x];
      }
    }
    if (f.s.planes[1] == nullptr || f.s.planes[2] == nullptr || !RefAligned16(f.d.planes[1], dp1)) return;
    // Adds up to W / 2, so with an odd width the last luma column gets no chroma pair of its own.
    const int64_t pairs = 32 * columns + (f.W % 64) / 2;
    for (int64_t y = 0; y < (f.H + 1) / 2; ++y) {
      for (int64_t i = 0; i < pairs; ++i) {
        f.d.planes[1][RefRasterOffset(dp1, 2 * i, y)] = f.s.planes[1][y * f.s.rowBytes[1] + i];
        f.d.planes[1][RefRasterOffset(dp1, 2 * i + 1, y)] = f.s.planes[2][y * f.s.rowBytes[2] + i];
      }
    }
    return;
  }
  // Packed 4:2:2: luma everywhere except the whole tile columns of an odd
  // last row; chroma of each row pair of a band, averaged.
  if (f.s.planes[0] == nullptr || !RefAligned16(f.d.planes[0], dp0) || !RefAligned16(f.d.planes[1], dp1)) return;
  const bool uyvy = f.sf == kFormatUYVY;
  const int64_t sp = f.s.rowBytes[0];
  for (int64_t band = 0; band < f.H; band += 16) {
    const int64_t rows = std::min<int64_t>(16, f.H - band);
    for (int64_t y = band; y < band + rows; ++y) {
      // In a band with an odd number of rows, the last row has no partner. With H 37 the third
      // band has 5 rows, and row 36 is written just from column 64 * columns onwards.
      const bool paired = (y - band) + 1 < rows || (y - band) % 2 == 1;
      for (int64_t x = paired ? 0 : 64 * columns; x < f.W; ++x) {
        f.d.planes[0][RefRasterOffset(dp0, x, y)] = f.s.planes[0][y * sp + 2 * x + (uyvy ? 1 : 0)];
      }
    }
    // Steps by row pairs and stops when no partner is left, so the unpaired last row adds no
    // chroma row.
    for (int64_t y = band; y + 1 < band + rows; y += 2) {
      for (int64_t m = 0; m < f.W; ++m) {
        // m is a byte column of the interleaved chroma, even for U and odd for V. For m 0, 1, 2
        // the source bytes are 1, 3, 5 in YUYV and 0, 2, 4 in UYVY.
        const int64_t at = 4 * (m / 2) + 2 * (m % 2) + (uyvy ? 0 : 1);
        f.d.planes[1][RefRasterOffset(dp1, m, y / 2)] = RefAvg(f.s.planes[0][y * sp + at], f.s.planes[0][(y + 1) * sp + at]);
      }
    }
  }
}

// Pairs a kernel name with the plain function that carries it out.
struct CRefEntry {
  const char* name;
  MDConverterKernel reference;
};

// The lambda captures nothing and so converts to a function pointer. The body must name its
// parameter call, and commas in it are fine as long as they stand inside the parentheses of the
// routine call.
#define REF(name, body)                             \
  {                                                 \
    name, [](MDConverterKernelCall* call) { body; } \
  }
// Many names share a routine and variant because the routines read the formats from the call
// itself; the name doesn't pass them on. A call whose formats disagree with the name is therefore
// converted by its formats. The swizzle entries differ: their byte order is fixed here.
const CRefEntry kRefEntries[] = {
    REF("VU_420Planar_ARGB", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420Planar_BGRA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420Planar_RGBA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420Planar_ARGB_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420Planar_BGRA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420Planar_RGBA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420Planar_ARGB_HalfWidth", RefYuvToRgb(call, kRefHalfWidth)),
    REF("VU_420Planar_BGRA_HalfWidth", RefYuvToRgb(call, kRefHalfWidth)),
    REF("VU_420Planar_RGBA_HalfWidth", RefYuvToRgb(call, kRefHalfWidth)),
    REF("VU_420Planar_ARGB_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420Planar_BGRA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420Planar_RGBA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_422Planar_ARGB", RefYuvToRgb(call, kRefPlain)),
    REF("VU_422Planar_BGRA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_422Planar_RGBA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_422Planar_ARGB_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_422Planar_BGRA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_422Planar_RGBA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarUV_ARGB", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarUV_BGRA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarUV_RGBA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarVU_ARGB", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarVU_BGRA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarVU_RGBA", RefYuvToRgb(call, kRefPlain)),
    REF("VU_420SemiPlanarUV_ARGB_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarUV_BGRA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarUV_RGBA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarVU_ARGB_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarVU_BGRA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarVU_RGBA_Deint", RefYuvToRgb(call, kRefDeint)),
    REF("VU_420SemiPlanarUV_ARGB_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420SemiPlanarUV_BGRA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420SemiPlanarUV_RGBA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420SemiPlanarVU_ARGB_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420SemiPlanarVU_BGRA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("VU_420SemiPlanarVU_RGBA_OneFourth", RefYuvToRgb(call, kRefOneFourth)),
    REF("Scalar_420Planar_ARGB", RefScalarYuvToRgb(call)),
    REF("Scalar_420Planar_BGRA", RefScalarYuvToRgb(call)),
    REF("Scalar_420Planar_RGBA", RefScalarYuvToRgb(call)),
    REF("Scalar_422Planar_ARGB", RefScalarYuvToRgb(call)),
    REF("Scalar_422Planar_BGRA", RefScalarYuvToRgb(call)),
    REF("Scalar_422Planar_RGBA", RefScalarYuvToRgb(call)),
    REF("VU_Planar_SemiPlanar", RefPlanarSemiPlanar(call)),
    REF("VU_SemiPlanar_Planar", RefSemiPlanarPlanar(call)),
    REF("VU_SemiPlanar_Planar_Deint", RefSemiPlanarPlanarDeint(call)),
    REF("VU_SemiPlanar_Planar_OneFourth", RefSemiPlanarPlanarOneFourth(call)),
    REF("VU_AnyPlanar_AnyPlanar", RefAnyPlanar(call)),
    REF("VU_420Planar_422YUYV", RefToPacked(call, false)),
    REF("VU_420Planar_422UYVY", RefToPacked(call, false)),
    REF("VU_420Planar_422UYVY_HalfWidth", RefToPacked(call, true)),
    REF("VU_422Planar_422UYVY", RefToPacked(call, false)),
    REF("VU_444Planar_422UYVY", RefToPacked(call, false)),
    REF("VU_420SemiPlanarUV_422YUYV", RefToPacked(call, false)),
    REF("VU_420SemiPlanarUV_422UYVY", RefToPacked(call, false)),
    REF("VU_420SemiPlanarVU_422YUYV", RefToPacked(call, false)),
    REF("VU_420SemiPlanarVU_422UYVY", RefToPacked(call, false)),
    REF("VU_ARGB_420Planar", RefRgbToYuv(call)),
    REF("VU_BGRA_420Planar", RefRgbToYuv(call)),
    REF("VU_RGBA_420Planar", RefRgbToYuv(call)),
    REF("VU_ARGB_420SemiPlanar", RefRgbToYuv(call)),
    REF("VU_BGRA_420SemiPlanar", RefRgbToYuv(call)),
    REF("VU_RGBA_420SemiPlanar", RefRgbToYuv(call)),
    REF("Scalar_Identity", RefIdentity(call, false)),
    REF("VU_Identity8_Deint", RefIdentity(call, true)),
    REF("VU_RGBA_BGRA", RefSwizzle(call, {2, 1, 0, 3})),
    REF("VU_ARGB_BGRA", RefSwizzle(call, {3, 2, 1, 0})),
    REF("VU_ARGB_RGBA", RefSwizzle(call, {1, 2, 3, 0})),
    REF("VU_RGBA_ARGB", RefSwizzle(call, {3, 0, 1, 2})),
    REF("VU_420Planar_422UYVY_Deint", RefUyvyDeint(call)),
    REF("VU_422Planar_422UYVY_Deint", RefUyvyDeint(call)),
    REF("VU_444Planar_422UYVY_Deint", RefUyvyDeint(call)),
    REF("VU_420SemiPlanarUV_422UYVY_Deint", RefUyvyDeint(call)),
    REF("VU_420SemiPlanarVU_422UYVY_Deint", RefUyvyDeint(call)),
    REF("VU_420Planar_422UYVY_OneFourth", RefUyvyOneFourth(call)),
    REF("VU_422Planar_422UYVY_OneFourth", RefUyvyOneFourth(call)),
    REF("VU_444Planar_422UYVY_OneFourth", RefUyvyOneFourth(call)),
    REF("VU_420SemiPlanarUV_422UYVY_OneFourth", RefUyvyOneFourth(call)),
    REF("VU_420SemiPlanarVU_422UYVY_OneFourth", RefUyvyOneFourth(call)),
    REF("VU_420Planar_RGB565", RefYuvToRgb565(call, kRefPlain)),
    REF("VU_420Planar_RGB565_Deint", RefYuvToRgb565(call, kRefDeint)),
    REF("VU_420Planar_RGB565_OneFourth", RefYuvToRgb565(call, kRefOneFourth)),
    REF("VU_420Planar_RGB565_HalfWidth", RefYuvToRgb565(call, kRefHalfWidth)),
    REF("VU_422Planar_RGB565", RefYuvToRgb565(call, kRefPlain)),
    REF("VU_422Planar_RGB565_Deint", RefYuvToRgb565(call, kRefDeint)),
    REF("VU_422Planar_RGB565_OneFourth", RefYuvToRgb565(call, kRefOneFourth)),
    REF("VU_RGB565_ARGB", RefRgb565ToRgb32(call)),
    REF("VU_RGB565_BGRA", RefRgb565ToRgb32(call)),
    REF("VU_RGB565_RGBA", RefRgb565ToRgb32(call)),
    REF("VU_422YUYV_ARGB", RefPacked422ToRgb(call, false)),
    REF("VU_422YUYV_BGRA", RefPacked422ToRgb(call, false)),
    REF("VU_422YUYV_RGBA", RefPacked422ToRgb(call, false)),
    REF("VU_422UYVY_ARGB", RefPacked422ToRgb(call, false)),
    REF("VU_422UYVY_BGRA", RefPacked422ToRgb(call, false)),
    REF("VU_422UYVY_RGBA", RefPacked422ToRgb(call, false)),
    REF("VU_422UYVY_RGB565", RefPacked422ToRgb(call, false)),
    REF("VU_422UYVY_ARGB_Deint", RefPacked422ToRgb(call, true)),
    REF("VU_422UYVY_BGRA_Deint", RefPacked422ToRgb(call, true)),
    REF("VU_422UYVY_RGBA_Deint", RefPacked422ToRgb(call, true)),
    REF("VU_422UYVY_RGB565_Deint", RefPacked422ToRgb(call, true)),
    REF("VU_422YUYV_420Planar", RefPacked422To420(call)),
    REF("VU_422UYVY_420Planar", RefPacked422To420(call)),
    REF("VU_422YUYV_420SemiPlanarUV", RefPacked422To420(call)),
    REF("VU_422UYVY_420SemiPlanarUV", RefPacked422To420(call)),
    REF("VU_Matrix_420Planar_Interleaved32", RefMatrixYuv(call, kRefMatPlain)),
    REF("VU_Matrix_420Planar_Interleaved32_Deint", RefMatrixYuv(call, kRefMatDeint)),
    REF("VU_Matrix_420Planar_Interleaved32_OneFourth", RefMatrixYuv(call, kRefMatOneFourth)),
    REF("VU_Matrix_444Planar_Interleaved32", RefMatrixYuv(call, kRefMatPlain)),
    REF("VU_Matrix_420SemiPlanar_Interleaved32", RefMatrixYuv(call, kRefMatPlain)),
    REF("VU_Matrix_420SemiPlanar_Interleaved32_Deint", RefMatrixYuv(call, kRefMatDeint)),
    REF("VU_Matrix_420SemiPlanar_Interleaved32_OneFourth", RefMatrixYuv(call, kRefMatOneFourth)),
    REF("VU_Matrix_Interleaved32_444Planar", RefMatrixRgb(call)),
    REF("VU_Matrix_Interleaved32_420Planar", RefMatrixRgb(call)),
    REF("VU_Matrix_Interleaved32_420SemiPlanar", RefMatrixRgb(call)),
    REF("VU_Matrix_Interleaved32_420SemiPlanarTiled64x16", RefMatrixRgb(call)),
    REF("VU_Matrix_Interleaved32_Interleaved32", RefMatrixRgb(call)),
    REF("VU_420SemiPlanarUVTiled64x32Swizzled_420Planar", RefZTiled(call, kRefPlain)),
    REF("VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_Deinterlace", RefZTiled(call, kRefDeint)),
    REF("VU_420SemiPlanarUVTiled64x32Swizzled_420Planar_OneFourth", RefZTiled(call, kRefOneFourth)),
    REF("VU_Planar_Tiled64x16", RefToRasterTiles(call)),
    REF("VU_422UYVY_420SemiPlanarUVTiled64x16", RefToRasterTiles(call)),
    REF("VU_422YUYV_420SemiPlanarUVTiled64x16", RefToRasterTiles(call)),
    REF("VU_420Planar_420SemiPlanarUVTiled64x16", RefToRasterTiles(call)),
    REF("VU_ARGB_420SemiPlanarUVTiled64x16", RefRgbToYuv(call)),
    REF("VU_BGRA_420SemiPlanarUVTiled64x16", RefRgbToYuv(call)),
    REF("VU_RGBA_420SemiPlanarUVTiled64x16", RefRgbToYuv(call)),
    REF("Scalar_Identity8_HalfHeight", RefScaleSame(call, kRefHalfHeightScale)),
    REF("Scalar_Identity8_HalfWidth", RefScaleSame(call, kRefHalfWidthScale)),
    REF("Scalar_Identity8_OneFourth", RefScaleSame(call, kRefOneFourthScale)),
};
#undef REF

}  // namespace

MDConverterKernel BaseConversionReference(const char* name) {
  // Null and unknown names both give a null pointer, so callers have to test the result before
  // calling it.
  if (name == nullptr) return nullptr;
  for (const CRefEntry& entry : kRefEntries) {
    // An exact, case-sensitive comparison in table order, so the first of two equal names would
    // win.
    if (std::strcmp(entry.name, name) == 0) return entry.reference;
  }
  return nullptr;
}
