/*
 * Plans and defines the plane resizer. PlanResampleEntry turns a converter call into one
 * ResamplePlane and one kernel index per plane, matching sample size, strip and taps against a
 * shape table through a packed key. ResamplePlaneReference computes the same result as the vector
 * kernels in plain loops: a horizontal pass to 16-bit values of 32 times the sample, then a
 * vertical pass back to bytes. FoldResampleTaps moves filter taps that fall outside a row onto its
 * edge column.
 */
#include "convert/resample_plane.h"

#include <algorithm>

#include "convert/converter_kernel_call.h"
#include "convert/converter_table.h"
#include "convert/kernel_frame.h"
#include "convert/kernels/resample_unit_kernels.h"
#include "convert/resampling_coefficients.h"
#include "media/image_buffer_spec.h"

namespace {

// One tap layout in 1, 2 and 4-byte samples, in that order; the position in the table is the
// kernel's index, so H8V4 with 2-byte samples is index 4.
#define RESAMPLE_SHAPES(h, v, strip, stem) \
  {1, h, v, strip, "VU_Resample" stem "_8"}, {2, h, v, strip, "VU_Resample" stem "_16"}, \
      {4, h, v, strip, "VU_Resample" stem "_32"}

constexpr ResampleKernelShape kResampleShapes[kResampleKernelCount] = {
    RESAMPLE_SHAPES(8, 8, 8, "H8V8"),  RESAMPLE_SHAPES(8, 4, 8, "H8V4"),     RESAMPLE_SHAPES(8, 2, 8, "H8V2"),
    RESAMPLE_SHAPES(8, 1, 8, "H8"),    RESAMPLE_SHAPES(4, 8, 8, "H4V8"),     RESAMPLE_SHAPES(4, 4, 8, "H4V4"),
    RESAMPLE_SHAPES(4, 2, 8, "H4V2"),  RESAMPLE_SHAPES(4, 1, 8, "H4"),       RESAMPLE_SHAPES(1, 8, 8, "V8"),
    RESAMPLE_SHAPES(1, 4, 8, "V4"),    RESAMPLE_SHAPES(1, 2, 8, "V2"),       RESAMPLE_SHAPES(1, 8, 16, "WideV8"),
    RESAMPLE_SHAPES(1, 4, 16, "WideV4"), RESAMPLE_SHAPES(1, 2, 16, "WideV2"),
};

#undef RESAMPLE_SHAPES

int32_t ShapeKey(const ResampleKernelShape& s) {
  return MakeResampleKey(8 * s.bytes, s.stripBytes / s.bytes, s.verticalTaps, s.horizontalTaps);
}

// A filter direction as the kernels see it: taps, phases, step and table;
// one tap and no table when the object is missing or maps 1 onto 1.
struct CResampleDirection {
  int32_t taps = 1, phases = 1, step = 1;
  const int16_t* table = nullptr;

  explicit CResampleDirection(const MDResamplingTable* object) {
    if (object == nullptr) return;
    // Unchecked cast: a table handed to the entry must be one with 16-bit coefficients.
    const auto* coefficients = static_cast<const TResamplingFilterCoefficients<short>*>(object);
    if (coefficients->outputCount <= 1 && coefficients->outputCount >= 0 && coefficients->inputCount <= 1 &&
        coefficients->inputCount >= 0) {
      return;
    }
    taps = coefficients->taps;
    // Output x reads from column x * step / phases with the coefficient set x * step % phases, so
    // the output count is the number of sets.
    phases = coefficients->outputCount;
    step = coefficients->inputCount;
    table = coefficients->coefficients;
  }
};

int32_t Clamp16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }
uint8_t Clamp8(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// The intermediate value of one channel of one output sample from one source
// row: taps t on columns start + t with the folded set c.
int32_t HorizontalValue(const uint8_t* row, int32_t bytes, int32_t taps, int32_t start, const int16_t* c,
                        int32_t channel) {
  auto s = [&](int32_t t) { return int64_t(row[int64_t(start + t) * bytes + channel]); };
  // One-byte samples are summed exactly and rounded once. Sample 200 under two coefficients of
  // 16384 gives (6553600 + 512) >> 10 = 6400, 32 times the sample.
  if (bytes == 1) {
    int64_t sum = 0;
    for (int32_t t = 0; t < taps; ++t) sum += s(t) * c[t];
    return Clamp16((sum + 512) >> 10);
  }
  // Groups of taps, each rounded and saturated on its own: tap t belongs to
  // group t mod groups.
  const int32_t groups = (bytes == 2 && taps == 8) ? 4 : 2;
  int32_t g[4] = {};
  for (int32_t k = 0; k < groups; ++k) {
    int64_t sum = 0;
    // Rounding per group is part of the result: two samples of 1 with coefficients of 512 in
    // different groups give 1 + 1 = 2, where one common sum would give 1.
    for (int32_t t = k; t < taps; t += groups) sum += 32 * s(t) * c[t];
    g[k] = Clamp16((sum + 16384) >> 15);
  }
  if (groups == 2) return Clamp16(g[0] + g[1]);
  return Clamp16(Clamp16(g[0] + g[1]) + Clamp16(g[2] + g[3]));
}

// Adds v into c[at], saturating at +-32767, and what is cut off into the
// taps beyond it in direction step; what is left after the last is dropped.
void AddFolded(int32_t* c, int32_t taps, int32_t at, int32_t v, int32_t step) {
  // With 30000 in place, adding 5000 stores 32767 and carries 2233 to the next tap.
  for (int32_t j = at; j >= 0 && j < taps && v != 0; j += step) {
    const int32_t sum = c[j] + v;
    c[j] = std::clamp(sum, -32767, 32767);
    v = sum - c[j];
  }
}

}  // namespace

// Fits a tap window that starts at column first into a row of width samples, repeating the edge
// sample. Four taps a, b, c, d at first = -1 become a + b, c, d, 0 at column 0. Width must be at
// least taps, which PlanResampleEntry checks; otherwise the returned start could be negative.
int32_t FoldResampleTaps(const int16_t* c, int32_t taps, int64_t first, int32_t width, int16_t* out) {
  int32_t set[8] = {};
  for (int32_t t = 0; t < taps; ++t) set[t] = c[t];
  int64_t start = first;
  if (first < 0) {
    // Capped so that a window wholly left of the row puts its weight on column 0.
    const int32_t k = int32_t(std::min<int64_t>(-first, taps - 1));
    int32_t total = 0;
    for (int32_t u = 0; u <= k; ++u) total += set[u];
    // total already contains this tap, so it is cleared before the sum is added back.
    set[k] = 0;
    AddFolded(set, taps, k, total, 1);
    // Shifts in place, reading ahead of the writes; the mirrored loop below must run downwards for
    // the same reason.
    for (int32_t u = 0; u < taps; ++u) set[u] = u + k < taps ? set[u + k] : 0;
    start = 0;
  } else if (first > width - taps) {
    // With width 10, four taps at 7 reach column 10: k is 1, the last two taps merge on column 9
    // and the start becomes 6.
    const int32_t k = int32_t(std::min<int64_t>(first - (width - taps), taps - 1));
    int32_t total = 0;
    for (int32_t u = taps - 1 - k; u < taps; ++u) total += set[u];
    set[taps - 1 - k] = 0;
    AddFolded(set, taps, taps - 1 - k, total, -1);
    for (int32_t u = taps - 1; u >= 0; --u) set[u] = u >= k ? set[u - k] : 0;
    start = width - taps;
  }
  for (int32_t t = 0; t < taps; ++t) out[t] = int16_t(set[t]);
  return int32_t(start);
}

const MDConverterKernelEntry* ResampleUnitConverterKernels() {
  static const MDConverterKernelEntry kEntries[] = {
      {"VU_Identity8_Resample", UMDCONVERTERRESAMPLE::build2::VU_Identity8_Resample,
       UMDCONVERTERRESAMPLE::build3::VU_Identity8_Resample},
      {nullptr, nullptr, nullptr},
  };
  return kEntries;
}

const ResampleKernelShape& GetResampleKernelShape(int32_t index) {
  // An index out of range gives the first or last shape instead of reading outside the table.
  return kResampleShapes[std::clamp(index, 0, kResampleKernelCount - 1)];
}

int32_t MakeResampleKey(int32_t bitsPerSample, int32_t samplesPerStrip, int32_t verticalTaps,
                        int32_t horizontalTaps) {
  // Fields start at bits 0, 9, 18 and 25; a sample size or strip count of 512 or more would run
  // into its neighbour.
  return int32_t(uint32_t(bitsPerSample) | (uint32_t(samplesPerStrip) << 9) | (uint32_t(verticalTaps) << 18) |
                 (uint32_t(horizontalTaps) << 25));
}

int32_t FindResampleKernel(int32_t key) {
  for (int32_t i = 0; i < kResampleKernelCount; ++i) {
    if (ShapeKey(kResampleShapes[i]) == key) return i;
  }
  return -1;
}

// Stops at the first plane it can't serve, leaving the earlier ones counted, so a caller must look
// at result before using the planes. A format without planes succeeds with a count of 0.
void PlanResampleEntry(const MDConverterKernelCall& call, ResampleEntryPlan* plan) {
  *plan = ResampleEntryPlan{};
  const auto* work = static_cast<const MDConverterResampling*>(call.work);
  if (work == nullptr || call.source == nullptr || call.destination == nullptr) {
    plan->result = kKernelUnsupported;
    return;
  }
  const CResampleDirection across(work->horizontal), down(work->vertical);
  const CImageBufferSpec& source = *call.source;
  const CImageBufferSpec& destination = *call.destination;
  const int32_t format = KernelFormatOf(source) & 0x7FFFFFFF;
  const int32_t destinationFormat = KernelFormatOf(destination) & 0x7FFFFFFF;
  const MDKernelFormatLayout& layout = KernelFormatLayout(format);
  const MDKernelFormatLayout& destinationLayout = KernelFormatLayout(destinationFormat);
  const MDKernelRegion from = ComputeKernelRegion(source);
  const MDKernelRegion to = ComputeKernelRegion(destination);
  const bool wide = (call.flags & 1u) != 0;

  for (int32_t i = 0; i < layout.planeCount && i < 4; ++i) {
    const MDKernelPlaneLayout& p = layout.planes[i];
    const MDKernelPlaneLayout& q = destinationLayout.planes[i];
    const int32_t hs = 3 - p.widthCode, vs = 3 - p.heightCode;
    const int32_t hd = 3 - q.widthCode, vd = 3 - q.heightCode;
    // Filled before the plane is accepted; count moves on only once a kernel is found.
    ResamplePlane& r = plan->planes[plan->count];
    r.source = source.GetPlane(i);
    r.destination = destination.GetPlane(i);
    r.horizontalCoefficients = across.table;
    r.verticalCoefficients = down.table;
    r.scratch = work->scratch;
    r.columns = const_cast<const uint8_t**>(work->columns);
    r.horizontalPhases = across.phases;
    r.verticalPhases = down.phases;
    r.horizontalStep = across.step;
    r.verticalStep = down.step;
    r.sourceWidth = from.allocWidth >> hs;
    r.sourceHeight = from.allocHeight >> vs;
    r.destinationWidth = to.allocWidth >> hd;
    r.destinationHeight = to.allocHeight >> vd;
    r.sourceColumn = from.left >> hs;
    r.sourceRow = from.top >> vs;
    // Shifted before multiplying, so the pitch is a whole number of samples.
    r.sourcePitch = int32_t((KernelPlanePitchPixels(source, from, i) >> hs) * p.bytes);
    r.destinationPitch = int32_t((KernelPlanePitchPixels(destination, to, i) >> hd) * q.bytes);
    r.bitsPerSample = 8 * p.bytes;

    // 8, 4 or 2 samples for 1, 2 or 4 bytes, doubled when wide. Wide shapes have no horizontal
    // filter, so asking for both finds no kernel.
    const int32_t samplesPerStrip = p.bytes > 0 ? (64 / (8 * p.bytes)) << (wide ? 1 : 0) : 0;
    const int32_t kernel = FindResampleKernel(MakeResampleKey(8 * p.bytes, samplesPerStrip, down.taps, across.taps));
    // Folding needs a row at least as wide as the filter; rows are clamped instead, so one is
    // enough.
    const bool fits = r.sourceWidth >= std::max(across.taps, 1) && r.sourceHeight >= 1;
    if (kernel < 0 || !fits) {
      plan->result = kKernelUnsupported;
      return;
    }
    plan->kernels[plan->count++] = kernel;
  }
  plan->result = kKernelConverted;
}

void ResamplePlaneReference(const ResamplePlane& plane, const ResampleKernelShape& shape) {
  const int32_t bytes = shape.bytes, th = shape.horizontalTaps, tv = shape.verticalTaps;
  const int32_t ws = plane.sourceWidth, hs = plane.sourceHeight;
  const int32_t wd = plane.destinationWidth, hd = plane.destinationHeight;
  const int32_t x0 = plane.sourceColumn, y0 = plane.sourceRow;
  auto write = [&](int32_t x, int32_t y, int32_t channel, uint8_t v) {
    plane.destination[int64_t(y) * plane.destinationPitch + int64_t(x) * bytes + channel] = v;
  };
  const int32_t firstRow = tv > 1 ? y0 - (tv / 2 - 1) : y0;
  // When even the first tap of output row 0 lies below the source, the output is zero rather than
  // a repeat of the last row.
  if (firstRow >= hs) {
    for (int32_t y = 0; y < hd; ++y) {
      for (int32_t x = 0; x < wd; ++x) {
        for (int32_t c = 0; c < bytes; ++c) write(x, y, c, 0);
      }
    }
    return;
  }
  auto rowAt = [&](int64_t r) {
    return plane.source + std::clamp<int64_t>(r, 0, hs - 1) * plane.sourcePitch;
  };
  // The intermediate value of output column x, channel c, from source row r.
  auto value = [&](int32_t x, int64_t r, int32_t c) -> int32_t {
    const uint8_t* row = rowAt(r);
    if (th == 1) {
      const int64_t column = int64_t(x0) + x;
      // Without a horizontal filter, columns outside the row give 0, not the edge sample. The
      // factor 32 matches the scale of filtered values.
      return column < 0 || column >= ws ? 0 : 32 * row[column * bytes + c];
    }
    // Output 5 with step 3 and 2 phases is position 15: phase 1, column 7. Four taps then start at
    // column 6 when x0 is 0.
    const int64_t position = int64_t(x) * plane.horizontalStep;
    const int32_t phase = int32_t(position % plane.horizontalPhases);
    const int64_t first = int64_t(x0) - (th / 2 - 1) + position / plane.horizontalPhases;
    int16_t folded[8];
    const int32_t start = FoldResampleTaps(plane.horizontalCoefficients + int64_t(phase) * th, th, first, ws, folded);
    return HorizontalValue(row, bytes, th, start, folded, c);
  };
  for (int32_t y = 0; y < hd; ++y) {
    for (int32_t x = 0; x < wd; ++x) {
      for (int32_t c = 0; c < bytes; ++c) {
        if (tv == 1) {
          // Takes the factor 32 off again by cutting, without rounding.
          write(x, y, c, Clamp8(value(x, int64_t(y0) + y, c) >> 5));
          continue;
        }
        const int64_t position = int64_t(y) * plane.verticalStep;
        const int16_t* set = plane.verticalCoefficients + (position % plane.verticalPhases) * tv;
        const int64_t first = int64_t(y0) - (tv / 2 - 1) + position / plane.verticalPhases;
        // 32-bit sums, wrapping as the vector adds do.
        uint32_t sum = 524288u;
        // A product of two 16-bit values fits in 32 bits; the sum is unsigned so that its wrapping
        // is defined.
        for (int32_t t = 0; t < tv; ++t) sum += uint32_t(int32_t(value(x, first + t, c)) * int32_t(set[t]));
        // 20 bits are 15 of coefficient and 5 of intermediate scale, and the starting 524288 is
        // half a unit. A flat sample of 100 gives 3200 * 32768, which comes back as 100.
        write(x, y, c, Clamp8(Clamp16(int32_t(sum) >> 20)));
      }
    }
  }
}
