/*
 * Computes plane addresses for a picture in caller-owned memory, then reads, writes, fills and
 * draws pixels through them. The plane pointers are the shared state: AssignAdjacentPlanes or a
 * caller sets them, CropToRect moves them, and the pixel code combines them with the geometry from
 * CImageTraits. A colour travels as one packed 64-bit value, which ExtractPlaneValue splits per
 * plane before bytes are stored. GetDrawableArea supplies the clip limits; lines and text go
 * through WritePixel, rectangles through FillElements row by row. FillPlane and FillPlanes do not
 * use those limits and cover whole allocations.
 */
#include "media/image_buffer_spec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Works byte by byte, so p needs no alignment and the host's byte order does not matter. For
// example, 0x030201 with 3 bytes is stored as 01 02 03.
void StoreLittleEndian(uint8_t* p, uint64_t v, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t LoadLittleEndian(const uint8_t* p, int32_t bytes) {
  uint64_t v = 0;
  // The cast comes before the shift because a uint8_t would be promoted to int, too narrow for
  // shifts of 32 and more.
  for (int32_t i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// 64 bits is a separate case, since shifting a 64-bit value by 64 is undefined.
uint64_t LowBits(int32_t bits) {
  return bits >= 64 ? ~uint64_t(0) : (bits <= 0 ? 0 : (uint64_t(1) << bits) - 1);
}

}  // namespace

void FillElements(uint8_t* p, int64_t byteCount, int32_t elementSize, uint64_t value) {
  if (p == nullptr || byteCount <= 0) return;
  switch (elementSize) {
    case 1:
      std::memset(p, int(value & 0xFF), size_t(byteCount));
      return;
    case 2:
    case 3:
    case 4:
    case 8: {
      const int64_t count = byteCount / elementSize;
      // With less than one whole element of room, the first memcpy below would run past the end.
      if (count == 0) return;
      uint8_t pattern[8];
      StoreLittleEndian(pattern, value, elementSize);
      std::memcpy(p, pattern, size_t(elementSize));
      // Doubling copies: every chunk already written is a whole number of
      // elements, so the pattern repeats exactly.
      int64_t done = elementSize;
      const int64_t total = count * elementSize;
      // For five 3-byte elements, total is 15 and done goes 3, 6, 12, 15. Since n is never more
      // than done, source and destination do not overlap, as memcpy requires. Bytes after the last
      // whole element stay untouched.
      while (done < total) {
        const int64_t n = std::min(done, total - done);
        std::memcpy(p + done, p, size_t(n));
        done += n;
      }
      return;
    }
    default:
      return;
  }
}

// With 8-bit samples (shift 3), first sample 1 and count 2, the value 0x44332211 is shifted by 8
// and masked to 16 bits, giving 0x3322.
uint64_t ExtractPackedSamples(uint64_t value, int32_t firstSample, int32_t sampleCount,
                              int32_t bitsPerSampleShift) {
  const int32_t w = 1 << std::clamp(bitsPerSampleShift, 0, 6);
  const int64_t shift = int64_t(firstSample) * w;
  // A shift outside 0 to 63 is undefined in C++, so a start beyond the value reads as 0.
  if (shift < 0 || shift >= 64) return 0;
  return (value >> shift) & LowBits(sampleCount * w);
}

// Replaces only the chosen run: putting 0xAA at 8-bit sample 2 of 0x44332211 gives 0x44AA2211.
// Bits of samples wider than the run are masked off, and a start outside the value changes
// nothing.
void InsertPackedSamples(uint64_t* value, uint64_t samples, int32_t firstSample,
                         int32_t sampleCount, int32_t bitsPerSampleShift) {
  const int32_t w = 1 << std::clamp(bitsPerSampleShift, 0, 6);
  const int64_t shift = int64_t(firstSample) * w;
  if (shift < 0 || shift >= 64) return;
  const uint64_t mask = LowBits(sampleCount * w) << shift;
  *value = (*value & ~mask) | ((samples << shift) & mask);
}

uint64_t BlendPackedValue(uint64_t a, uint64_t b, uint32_t weight, int32_t sampleWidth) {
  uint64_t maxValue;
  if (sampleWidth == 8)
    maxValue = 255;
  else if (sampleWidth == 16)
    maxValue = 65535;
  else
    return 0;
  // Capping the weight keeps maxValue - w from wrapping below zero.
  const uint64_t w = std::min<uint64_t>(weight, maxValue);
  uint64_t result = 0;
  for (int32_t shift = 0; shift < 64; shift += sampleWidth) {
    const uint64_t sa = (a >> shift) & maxValue;
    const uint64_t sb = (b >> shift) & maxValue;
    // Adding half the divisor rounds to nearest. With 8-bit samples 200 and 100 and weight 128,
    // (25600 + 12700 + 127) / 255 gives 150. The result never exceeds maxValue, so it cannot spill
    // into the next sample.
    const uint64_t s = (sa * w + sb * (maxValue - w) + maxValue / 2) / maxValue;
    result |= s << shift;
  }
  return result;
}

// --- Layout ----------------------------------------------------------------------

bool CImageBufferSpec::AssignAdjacentPlanes(uint8_t* block, int32_t alignExponent,
                                            int32_t extraRows, int32_t extraColumns) {
  // Cleared before anything can fail, so pointers to an earlier block do not survive a failed
  // call.
  for (auto& p : mPlanes) p = nullptr;
  if (block == nullptr) return false;
  // Offset 0 is a real position, so a separate marker tells the planes that were not placed; those
  // stay null.
  constexpr uint32_t kUnplaced = 0xFFFFFFFFu;
  uint32_t offsets[4] = {kUnplaced, kUnplaced, kUnplaced, kUnplaced};
  const uint32_t total = GetAdjacentAllocationSize(alignExponent, extraRows, extraColumns, offsets);
  for (int32_t p = 0; p < 4; ++p)
    if (offsets[p] != kUnplaced) mPlanes[p] = block + offsets[p];
  return total != kBadPlaneLayout;
}

// Walks the planes in index order, tracking where the last one ended. With a previous pitch of 640
// and largestGapRows 2, a gap of up to 1280 bytes passes. *size is written only on success and
// includes the gaps.
bool CImageBufferSpec::GetContiguousSize(uint32_t* size, int32_t largestGapRows) const {
  const int32_t count = GetPlaneCount();
  if (count == 0 || mPlanes[0] == nullptr) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mPlanes[0]);
  uintptr_t previousEnd = 0;
  int64_t previousPitch = 0;
  for (int32_t p = 0; p < count; ++p) {
    if (mPlanes[p] == nullptr) return false;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mPlanes[p]);
    if (p > 0) {
      // Tested before the subtraction: an overlapping or earlier plane would make the unsigned gap
      // wrap to a huge number.
      if (begin < previousEnd) return false;
      const uint64_t gap = begin - previousEnd;
      // A negative allowance rejects any picture with a second plane, even when the planes touch.
      if (largestGapRows < 0 || gap > uint64_t(largestGapRows) * uint64_t(previousPitch)) return false;
    }
    const int64_t pitch = GetPlanePitch(p);
    const int64_t rows = GetPlaneRows(p);
    if (pitch < 0 || rows < 0) return false;
    previousEnd = begin + uintptr_t(rows) * uintptr_t(pitch);
    previousPitch = pitch;
  }
  const uint64_t total = uint64_t(previousEnd - start);
  if (total > 0xFFFFFFFFull) return false;
  if (size) *size = uint32_t(total);
  return true;
}

bool CImageBufferSpec::CropToRect(const CImageRect& rect, int32_t xShift, int32_t yShift,
                                  CImageRect* out) {
  CImageRect aligned;
  const bool moved = CImageTraits::CropToRect(rect, xShift, yShift, &aligned);
  // Reported even when the origin stays put, so a caller gets the aligned rectangle along with a
  // false result.
  if (out) *out = aligned;
  if (!moved) return false;
  const int64_t x0 = int64_t(aligned.left), y0 = int64_t(aligned.top);
  for (int32_t p = 0; p < 4; ++p) {
    if (mPlanes[p] == nullptr) continue;
    const int64_t a = GetBytesPerElement(p);
    // A size code of 3 means full resolution, and each step below it halves the plane. At code 2
    // the shift is 1, so a crop at x = 16 moves that plane by 8 elements.
    const int32_t sx = 3 - GetPlaneWidthCode(p), sy = 3 - GetPlaneHeightCode(p);
    // The crop kept the earlier plane widths, so the pitch is the buffer's.
    mPlanes[p] += a * (x0 >> sx) + GetPlanePitch(p) * (y0 >> sy);
  }
  return true;
}

uint8_t* CImageBufferSpec::GetPixelPointer(int32_t x, int32_t y, int32_t plane, int32_t xShift,
                                           int32_t yShift, bool roundUp) const {
  uint8_t* base = GetPlane(plane);
  if (base == nullptr) return nullptr;
  // Clears the low bits: x = 13 with xShift 2 becomes 12. Negative values round down too, so -1
  // becomes -4.
  const int64_t ax = int64_t(x) & ~((int64_t(1) << std::clamp(xShift, 0, 30)) - 1);
  const int64_t ay = int64_t(y) & ~((int64_t(1) << std::clamp(yShift, 0, 30)) - 1);
  const int64_t element = GetPlaneElementWidth(ax, plane, roundUp);
  const int64_t row = GetPlaneElementHeight(ay, plane, roundUp);
  return base + GetBytesPerElement(plane) * element + GetPlanePitch(plane) * row;
}

// --- Clipping ------------------------------------------------------------------------

void CImageBufferSpec::GetDrawableArea(int64_t* width, int64_t* height) const {
  int64_t w = GetAllocationWidth(), h = GetAllocationHeight();
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    if (mPlanes[p] == nullptr) continue;
    // The pixels whose element and row lie inside the plane.
    const int32_t sx = 3 - GetPlaneWidthCode(p), sy = 3 - GetPlaneHeightCode(p);
    // Converts elements back to pixels: 3 elements at shift 1 could hold 6 pixels, but an
    // allocation 5 wide still limits w to 5.
    w = std::min(w, GetPlaneAllocationElementWidth(p, true) << sx);
    h = std::min(h, GetPlaneAllocationRows(p, true) << sy);
    w = std::min(w, GetPlaneAllocationWidth(p));
    h = std::min(h, GetPlaneAllocationHeight(p));
  }
  *width = std::max<int64_t>(w, 0);
  *height = std::max<int64_t>(h, 0);
}

bool CImageBufferSpec::IsDrawable(int64_t x, int64_t y) const {
  int64_t w, h;
  GetDrawableArea(&w, &h);
  return x >= 0 && y >= 0 && x < w && y < h;
}

// Does no checking itself. Callers must have found the plane present and clipped x and y to the
// drawable area.
uint8_t* CImageBufferSpec::ElementAddress(int32_t plane, int64_t x, int64_t y) const {
  const int32_t sx = 3 - GetPlaneWidthCode(plane), sy = 3 - GetPlaneHeightCode(plane);
  return GetPlane(plane) + GetBytesPerElement(plane) * (x >> sx) + GetPlanePitch(plane) * (y >> sy);
}

// --- Pixels ----------------------------------------------------------------------------

bool CImageBufferSpec::WritePixel(uint64_t value, int32_t x, int32_t y) {
  if (!IsDrawable(x, y)) return false;
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    if (mPlanes[p] == nullptr) continue;
    const int32_t a = GetBytesPerElement(p);
    if (a == 1 || a == 2 || a == 3 || a == 4 || a == 8)
      StoreLittleEndian(ElementAddress(p, x, y), ExtractPlaneValue(value, p), a);
  }
  return true;
}

bool CImageBufferSpec::ReadPixel(uint64_t* value, int32_t x, int32_t y) const {
  *value = 0;
  if (!IsDrawable(x, y)) return false;
  uint64_t v = 0;
  int32_t slotsRead = 0, lastWidth = 0;
  int32_t slot = 0;
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    // An absent plane still advances slot below, so the samples of later planes keep their usual
    // positions in the packed value.
    const int32_t samples = GetSamplesPerElement(p);
    const int32_t w = GetBitsPerSample(p);
    if (mPlanes[p] != nullptr) {
      const int32_t a = GetBytesPerElement(p);
      const uint64_t element =
          (a >= 1 && a <= 4) || a == 8 ? LoadLittleEndian(ElementAddress(p, x, y), a) : 0;
      const int32_t shift = slot * w;
      if (shift < 64) v |= (element & LowBits(samples * w)) << shift;
      slotsRead = slot + samples;
      lastWidth = w;
    }
    slot += samples;
  }
  // Formats without alpha read as opaque: the slots above the samples read,
  // up to the fourth, become all ones.
  for (int32_t s = slotsRead; s < 4 && lastWidth > 0; ++s) {
    const int32_t shift = s * lastWidth;
    if (shift < 64) v |= LowBits(lastWidth) << shift;
  }
  *value = v;
  return true;
}

// --- Fills -------------------------------------------------------------------------------

bool CImageBufferSpec::FillPlane(uint64_t planeValue, int32_t plane, int32_t extraRows,
                                 int32_t extraColumns) {
  uint8_t* base = GetPlane(plane);
  if (base == nullptr) return false;
  const int64_t bytes = GetPlaneAllocationSize(plane, extraRows, extraColumns);
  if (bytes < 0) return false;
  FillElements(base, bytes, GetBytesPerElement(plane), planeValue);
  return true;
}

// Stops at the first plane that cannot be filled, leaving the planes before it already changed.
bool CImageBufferSpec::FillPlanes(uint64_t value, int32_t extraRows, int32_t extraColumns) {
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p)
    if (!FillPlane(ExtractPlaneValue(value, p), p, extraRows, extraColumns)) return false;
  return true;
}

bool CImageBufferSpec::FillRect(uint64_t value, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int64_t w, h;
  GetDrawableArea(&w, &h);
  const int64_t cx0 = std::max<int64_t>(x0, 0), cy0 = std::max<int64_t>(y0, 0);
  const int64_t cx1 = std::min<int64_t>(x1, w), cy1 = std::min<int64_t>(y1, h);
  for (int32_t p = 0; p < std::min(GetPlaneCount(), 4); ++p) {
    // Unlike WritePixel, which skips an absent plane, this gives up, and planes with a lower index
    // have already been filled.
    if (mPlanes[p] == nullptr) return false;
    const int32_t a = GetBytesPerElement(p);
    const int32_t sx = 3 - GetPlaneWidthCode(p);
    const int64_t span = cx1 > cx0 ? int64_t(a) * ((cx1 - cx0) >> sx) : 0;
    if (span <= 0) continue;
    const uint64_t planeValue = ExtractPlaneValue(value, p);
    // In a vertically subsampled plane neighbouring y values reach the same row, which is then
    // rewritten with the same value.
    for (int64_t y = cy0; y < cy1; ++y) FillElements(ElementAddress(p, cx0, y), span, a, planeValue);
  }
  return true;
}

bool CImageBufferSpec::FillRect(uint64_t value, const CImageRect& rect) {
  return FillRect(value, TruncToInt32(rect.left), TruncToInt32(rect.top), TruncToInt32(rect.right),
                  TruncToInt32(rect.bottom));
}

bool CImageBufferSpec::FillOutsideRect(uint64_t value, const CImageRect& rect) {
  const CImageRect a = GetAllocationRect();
  const CImageRect i = rect.Intersection(a);
  // A rect that misses the allocation leaves everything outside it, so whole planes are filled.
  if (i.IsEmpty()) return FillPlanes(value, 0, 0);
  bool ok = true;
  // Top and bottom take the full width, the sides only the rows between, so the bands do not
  // overlap. For a 100 x 80 allocation and rect (10, 20, 60, 50) they are (0, 0, 100, 20), (0, 50,
  // 100, 80), (0, 20, 10, 50) and (60, 20, 100, 50).
  const CImageRect bands[4] = {
      CImageRect(a.left, a.top, a.right, i.top),        // top
      CImageRect(a.left, i.bottom, a.right, a.bottom),  // bottom
      CImageRect(a.left, i.top, i.left, i.bottom),      // left
      CImageRect(i.right, i.top, a.right, i.bottom),    // right
  };
  for (const CImageRect& band : bands) {
    if (band.IsEmpty()) continue;
    // A failed band is remembered but does not stop the remaining ones.
    if (!FillRect(value, band)) ok = false;
  }
  return ok;
}

// --- Drawing -----------------------------------------------------------------------------

void CImageBufferSpec::DrawLine(uint64_t value, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                int32_t thicknessAcross, int32_t thicknessAlong, int32_t dash) {
  if (thicknessAcross <= 0 || thicknessAlong <= 0) return;
  int64_t areaW, areaH;
  GetDrawableArea(&areaW, &areaH);
  if (areaW <= 0 || areaH <= 0) return;

  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  // Walk from the end with the smaller coordinate on the long axis.
  int64_t longStart, longEnd, shortStart, shortEnd;
  if (alongX) {
    const bool forward = x0 <= x1;
    longStart = forward ? x0 : x1;
    longEnd = forward ? x1 : x0;
    shortStart = forward ? y0 : y1;
    shortEnd = forward ? y1 : y0;
  } else {
    const bool forward = y0 <= y1;
    longStart = forward ? y0 : y1;
    longEnd = forward ? y1 : y0;
    shortStart = forward ? x0 : x1;
    shortEnd = forward ? x1 : x0;
  }
  const int64_t steps = longEnd - longStart;
  // A line whose ends coincide has no steps to divide by; slope 0 makes it a single block.
  const double slope = steps == 0 ? 0.0 : double(shortEnd - shortStart) / double(steps);
  // A block starts half its thickness before the centre: thickness 3 covers -1 to +1, thickness 4
  // covers -2 to +1.
  const int64_t halfAcross = uint32_t(thicknessAcross) / 2u;
  const int64_t halfAlong = uint32_t(thicknessAlong) / 2u;
  const int64_t longLimit = alongX ? areaW : areaH;
  const int64_t shortLimit = alongX ? areaH : areaW;

  // Only the steps whose block can reach the drawable area are walked.
  const int64_t firstStep = std::max<int64_t>(0, -longStart + halfAlong - thicknessAlong + 1);
  // With longLimit 50, a start at 0 and halfAlong 1, step 50 is still walked because its block
  // begins at pixel 49. This bound keeps far-off endpoints from costing time.
  const int64_t lastStep = std::min<int64_t>(steps, longLimit - 1 - longStart + halfAlong);
  const double dashPeriod = 2.0 * double(dash);
  // Steep lines use up the dash faster per step: at slope 1 each step counts as 2.
  const double increment = 1.0 + std::fabs(slope);
  for (int64_t step = firstStep; step <= lastStep; ++step) {
    if (dash > 0) {
      // The running dash sum after `step` steps, kept in [-dash, dash).
      const double sum = std::fmod(double(step) * increment + double(dash), dashPeriod) - double(dash);
      if (sum < 0) continue;
    }
    const int64_t l = longStart + step;
    const int64_t s = shortStart + int64_t(std::trunc(double(step) * slope));
    const int64_t l0 = std::max<int64_t>(l - halfAlong, 0);
    const int64_t l1 = std::min<int64_t>(l - halfAlong + thicknessAlong, longLimit);
    const int64_t s0 = std::max<int64_t>(s - halfAcross, 0);
    const int64_t s1 = std::min<int64_t>(s - halfAcross + thicknessAcross, shortLimit);
    for (int64_t a = l0; a < l1; ++a)
      for (int64_t b = s0; b < s1; ++b) {
        if (alongX)
          WritePixel(value, int32_t(a), int32_t(b));
        else
          WritePixel(value, int32_t(b), int32_t(a));
      }
  }
}

// Scales each glyph to its cell by going over the target pixels and sampling the glyph with
// bilinear interpolation. Empty text or an empty rect counts as success with nothing drawn.
bool CImageBufferSpec::DrawText(const char* text, uint64_t color, const CImageRect& rect) {
  if (text == nullptr || text[0] == '\0') return true;
  const int64_t n = int64_t(std::strlen(text));
  const double width = rect.right - rect.left, height = rect.bottom - rect.top;
  // Written as negated comparisons so that a NaN size is rejected too.
  if (!(width > 0) || !(height > 0)) return true;
  int64_t areaW, areaH;
  GetDrawableArea(&areaW, &areaH);
  const int32_t sampleWidth = GetBitsPerSample(0);
  // The width is shared equally: 10 characters in a rect 280 wide get 28 pixels each.
  const double cellWidth = width / double(n);
  const int64_t yFirst = std::max<int64_t>(TruncToInt64(rect.top), 0);
  // An inclusive bound that may take in one row too many; the gy test below drops rows that fall
  // outside the glyph.
  const int64_t yLast = std::min<int64_t>(TruncToInt64(rect.bottom), areaH - 1);
  for (int64_t k = 0; k < n; ++k) {
    const double cellLeft = rect.left + double(k) * cellWidth;
    const double cellRight = cellLeft + cellWidth;
    const int64_t xFirst = std::max<int64_t>(TruncToInt64(cellLeft), 0);
    const int64_t xLast = std::min<int64_t>(TruncToInt64(cellRight), areaW - 1);
    if (xFirst > xLast) continue;
    const uint8_t* glyph = GetTextGlyph(GlyphIndexOfChar(text[k]));
    for (int64_t y = yFirst; y <= yLast; ++y) {
      // Maps the pixel row onto 40 glyph rows: at height 80, a pixel 5 below the top gives gy 2.5,
      // so row 2 and fraction 0.5.
      const double gy = (double(y) - rect.top) * 40.0 / height;
      // Ends at 39, not 40, because row + 1 is read as well; the limit of 27 for gx does the same
      // for col + 1.
      if (!(gy >= 0 && gy < 39)) continue;
      const int32_t row = int32_t(gy);
      const double fy = gy - row;
      for (int64_t x = xFirst; x <= xLast; ++x) {
        const double gx = (double(x) - cellLeft) * 28.0 * double(n) / width;
        if (!(gx >= 0 && gx < 27)) continue;
        const int32_t col = int32_t(gx);
        const double fx = gx - col;
        const int32_t c00 = glyph[row * kGlyphStride + col];
        const int32_t c01 = glyph[row * kGlyphStride + col + 1];
        const int32_t c10 = glyph[(row + 1) * kGlyphStride + col];
        const int32_t c11 = glyph[(row + 1) * kGlyphStride + col + 1];
        int32_t coverage = c00;
        // Four equal corners, as in blank or solid areas, need no interpolation.
        if (!(c00 == c01 && c00 == c10 && c00 == c11)) {
          const double top = c00 + (c01 - c00) * fx;
          const double bottom = c10 + (c11 - c10) * fx;
          coverage = int32_t(top + (bottom - top) * fy);
        }
        // Near-full coverage writes the colour directly and coverage below 2 leaves the pixel
        // alone, so only glyph edges pay for the read and blend.
        if (coverage >= 253) {
          WritePixel(color, int32_t(x), int32_t(y));
        } else if (coverage >= 2) {
          uint64_t pixel = 0;
          ReadPixel(&pixel, int32_t(x), int32_t(y));
          // Coverage runs to 255, but the blend expects a weight on the sample's own scale: 128
          // becomes 32768 for 16-bit samples.
          const uint32_t weight =
              sampleWidth > 8 ? uint32_t(coverage) << (sampleWidth - 8) : uint32_t(coverage);
          WritePixel(BlendPackedValue(color, pixel, weight, sampleWidth), int32_t(x), int32_t(y));
        }
      }
    }
  }
  return true;
}

int32_t GlyphIndexOfChar(char c) {
  // Where char is signed, characters above 127 would be negative; the cast brings them to 128 to
  // 255, which select the box glyph. 'A' is 65 and gives index 33.
  const int32_t u = static_cast<unsigned char>(c);
  return u >= 32 && u <= 126 ? u - 32 : 95;
}
