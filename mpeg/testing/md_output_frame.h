#pragma once
// The direct-output frame the slice drivers let the kernels write: each
// plane exactly as large as the output window needs (rows of the window's
// bytes, a gap of bytes between rows), with guard bytes before and after it
// and every byte preset to a known fill, so that any write outside the
// window's places shows as a changed byte (and a write past the planes as
// a heap overflow under AddressSanitizer). Shared by the drivers of the
// MPEG-1 and MPEG-2 slice kernels, their tests and the fuzz targets.
#include <cstdint>
#include <vector>

#include "mpeg/md_slice_context.h"

// What output the kernels are asked for. The driver runs every picture's
// slices with the variant's records, whatever the context would choose (an
// MPEG-1 sequence, always progressive, never gets the blending variants
// from the core).
struct CMDOutputConfig {
  int32_t variant = 0;  // 0 none, 1-3 "YUV 4:2:0 Planar", 4-6 "UYVY Interleaved"
  int32_t marginX = 0, marginY = 0;
  bool flipped = false;  // stored bottom-up: negative pitches
  // The MPEG-1 unit cuts a further half macroblock off each side of a UYVY
  // output at full size when bit 3 of marginX is set.
  bool mpeg1 = false;
  // Replace the adaptive variant's thresholds after the context chose them.
  bool setThresholds = false;
  int32_t motionThreshold = 0;
  float blendWeight = 0;
  uint8_t fill = 0x5A;

  int32_t Format() const { return variant == 0 ? 0 : variant <= 3 ? 1 : 4; }
  int32_t Geometry() const { return variant == 3 || variant == 6 ? 7 : 0; }
};

struct CMDOutputFrame {
  static constexpr int32_t kGuard = 64;
  static constexpr int32_t kRowGap = 16;

  std::vector<uint8_t> planes[3];  // guard, rows x pitch, guard
  int32_t rows[3] = {};
  int32_t rowBytes[3] = {};
  int32_t pitch[3] = {};

  // The window's size in output pixels for a picture of the macroblocks.
  static void WindowSize(const CMDOutputConfig& c, int32_t mbWidth, int32_t mbHeight, int32_t* width,
                         int32_t* height) {
    const int32_t scale = c.Geometry() == 7 ? 8 : 16;
    const int32_t columns = mbWidth - 2 * (c.marginX >> 4);
    const int32_t lines = mbHeight - 2 * (c.marginY >> 4);
    *width = columns > 0 ? columns * scale : 0;
    *height = lines > 0 ? lines * scale : 0;
    if (c.mpeg1 && (c.variant == 4 || c.variant == 5) && (c.marginX & 8) != 0) *width = *width > 16 ? *width - 16 : 0;
  }

  void Allocate(const CMDOutputConfig& c, int32_t mbWidth, int32_t mbHeight) {
    int32_t width = 0, height = 0;
    WindowSize(c, mbWidth, mbHeight, &width, &height);
    const int32_t count = c.Format() == 1 ? 3 : 1;
    for (int32_t p = 0; p < 3; ++p) {
      if (p >= count) {
        rows[p] = rowBytes[p] = pitch[p] = 0;
        planes[p].clear();
        continue;
      }
      rows[p] = p == 0 ? height : height / 2;
      rowBytes[p] = c.Format() == 4 ? 2 * width : p == 0 ? width : width / 2;
      // Plane 0 and its pitch are multiples of 16, as the core gives them.
      pitch[p] = ((rowBytes[p] + 15) & ~15) + kRowGap;
      planes[p].assign(size_t(2 * kGuard) + size_t(rows[p]) * size_t(pitch[p]), c.fill);
    }
  }

  uint8_t* Plane(int32_t p) { return planes[p].empty() ? nullptr : planes[p].data() + kGuard; }

  // The output half of the slice targets.
  void FillTargets(const CMDOutputConfig& c, MDSliceTargets* t) {
    t->mTargetWord = uint32_t(c.Geometry()) | (c.flipped ? 1u << 8 : 0u) | uint32_t(c.Format()) << 16;
    for (int32_t p = 0; p < 3; ++p) {
      uint8_t* base = Plane(p);
      t->mOutputPlanes[p] = base;
      if (base != nullptr && c.flipped && rows[p] > 0) base += int64_t(rows[p] - 1) * pitch[p];
      t->mOutputRows[p] = base;
      t->mOutputPitches[p] = c.flipped ? -pitch[p] : pitch[p];
    }
    t->mOutputLeft = c.marginX;
    t->mOutputTop = c.marginY;
  }

  // After PreparePicture: the variant's record for the picture, the
  // thresholds asked for, and dither fields that no kernel may read.
  static void Apply(const CMDOutputConfig& c, MDSliceContext* context) {
    if (c.variant == 0) return;
    const int32_t unit = context->mKernelRecord >= kMDMPEG2FirstRecord ? kMDMPEG2FirstRecord : 0;
    context->mKernelRecord = unit + context->mPictureCodingType + 4 * c.variant;
    if (c.setThresholds) {
      context->mMotionThreshold = c.motionThreshold;
      context->mBlendWeight = c.blendWeight;
    }
    context->mDitherAmplitude = 3;
    for (int32_t w = 0; w < 8; ++w) context->mDitherSeeds[w] = uint16_t(0x9E37 * (w + 1));
  }

  // The first byte outside the rows' window bytes that differs from the
  // fill (guards, the gaps between rows): its plane and offset from the
  // plane's first row; false when every one holds the fill.
  bool FindChangedOutsideRows(uint8_t fill, int32_t* plane, int64_t* offset) const {
    for (int32_t p = 0; p < 3; ++p) {
      if (planes[p].empty()) continue;
      const uint8_t* first = planes[p].data() + kGuard;
      const int64_t size = int64_t(rows[p]) * pitch[p];
      const auto check = [&](int64_t from, int64_t to) {
        for (int64_t at = from; at < to; ++at) {
          if (first[at] != fill) {
            *plane = p;
            *offset = at;
            return true;
          }
        }
        return false;
      };
      if (check(-kGuard, 0) || check(size, size + kGuard)) return true;
      for (int64_t r = 0; r < rows[p]; ++r) {
        if (check(r * pitch[p] + rowBytes[p], (r + 1) * pitch[p])) return true;
      }
    }
    return false;
  }
};

// One picture as a driver decoded it: its picture type, the coded planes
// (every macroblock row, each row its plane's pitch), and the output frame
// the kernels wrote for it.
struct CMDCodedPicture {
  int32_t type = 0;
  int32_t pitch[3] = {};
  int32_t lines[3] = {};
  std::vector<uint8_t> planes[3];
  CMDOutputFrame output;
};
