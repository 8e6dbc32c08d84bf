// What the reconstruction kernels do per macroblock: an intra record
// through the single-pass kernels' intra prediction, an inter record of a
// P slice through its prediction operations and the combination with the
// residual.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <cstdint>
#include <cstring>

#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/single/single_recon.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2BACK::KERNEL_NS {
namespace {

namespace single = H2SINGLE::KERNEL_NS;

constexpr uint32_t kFlagIntraNxN = 1u << 11;
constexpr int32_t kFlagIntra16x16ModeShift = 15;
constexpr uint8_t kCbpTransform8x8 = 0x80;
// Sample value of a block no list predicts.
constexpr uint8_t kNoPrediction = 128;

const D2IduroriResiduals* BackResiduals(const D2IduroriPredOnlyMB* record) {
  if ((record->info.mbFlags & H2FRONT::kRecordFull) == 0) return nullptr;
  return &reinterpret_cast<const D2IduroriFullMB*>(record)->residuals;
}

uint8_t BackClip(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The 4-bit size code of an operation (width code, plus four times the row
// code) and its rows.
int32_t BackMergeCode(int32_t fetch) { return (fetch >> 6) & 15; }

// Copies `bytes` leading bytes of each of rows rows of the newer block to
// the columns from `column` on of the older block, in the Cb and Cr areas.
void BackChromaCopy(uint8_t* older, const uint8_t* newer, int32_t rows, int32_t column, int32_t bytes) {
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(older + 8 * r + column, newer + 8 * r, size_t(bytes));
    std::memcpy(older + kCrRows + 8 * r + column, newer + kCrRows + 8 * r, size_t(bytes));
  }
}

// The chroma stream's gathering: the block just written (its code and its
// start) against the stack of the codes of the blocks before it. Two
// blocks of 2 columns become one of 4, two of 4 columns and 2 rows stacked
// are one 4x4 block, two of 4 columns side by side one of 8. Returns the
// write position after the gathered block.
uint8_t* BackMergeChroma(int32_t* stack, int32_t* depth, int32_t code, uint8_t* start, uint8_t* end) {
  while (*depth > 0 && stack[*depth - 1] == code) {
    const int32_t width = code & 3, rowCode = code >> 2;
    const int32_t rows = 2 << rowCode;
    if (width >= 2) break;
    --*depth;
    uint8_t* older = start - 8 * rows;
    if (width == 0) {
      BackChromaCopy(older, start, rows, 2, 2);
      end = start;
      code = (code & ~3) | 1;
    } else if (rowCode == 0) {
      code = 5;  // stacked: 4 columns, 4 rows
    } else {
      BackChromaCopy(older, start, rows, 4, 4);
      end = start;
      code = (code & ~3) | 2;
    }
    start = older;
  }
  stack[(*depth)++] = code;
  return end;
}

}  // namespace

void ReconstructIntraRecord(const D2IduroriPredOnlyMB* record, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                            int32_t lumaPitch, int32_t chromaPitch, const D2IduroriConstants* constants) {
  const uint32_t flags = record->info.mbFlags;
  const D2IduroriResiduals* r = BackResiduals(record);
  if ((flags & H2FRONT::kRecordPcm) != 0) {
    if (r == nullptr) return;
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(r);
    for (int32_t y = 0; y < 16; ++y) std::memcpy(luma + int64_t(y) * lumaPitch, samples + 16 * y, 16);
    for (int32_t y = 0; y < 8; ++y) {
      std::memcpy(cb + int64_t(y) * chromaPitch, samples + 256 + 8 * y, 8);
      std::memcpy(cr + int64_t(y) * chromaPitch, samples + 320 + 8 * y, 8);
    }
    return;
  }
  const uint32_t chromaByte = record->info.chromaModeByte;
  single::PredictIntraChroma(cb, chromaPitch, chromaByte, r != nullptr ? r->chromaAc[0] : nullptr);
  single::PredictIntraChroma(cr, chromaPitch, chromaByte, r != nullptr ? r->chromaAc[1] : nullptr);
  if ((flags & kFlagIntraNxN) == 0) {
    single::PredictIntra16x16(luma, lumaPitch, int32_t((flags >> kFlagIntra16x16ModeShift) & 3), chromaByte,
                              r != nullptr ? r->coeffs : nullptr);
  } else if ((record->info.cbpByte & kCbpTransform8x8) != 0) {
    for (int32_t b = 0; b < 4; ++b) {
      uint8_t* dst = luma + 8 * (b & 1) + int64_t(8 * (b >> 1)) * lumaPitch;
      single::PredictIntra8x8(dst, lumaPitch, record->info.intraModes[b], r != nullptr ? r->coeffs + 64 * b : nullptr,
                              constants);
    }
  } else {
    for (int32_t n = 0; n < 16; ++n) {
      const int32_t bx = (n & 1) + 2 * ((n >> 2) & 1);
      const int32_t by = ((n >> 1) & 1) + 2 * (n >> 3);
      uint8_t* dst = luma + 4 * bx + int64_t(4 * by) * lumaPitch;
      const int16_t* rows = r != nullptr ? r->coeffs + 64 * (n >> 2) + 32 * ((n >> 1) & 1) + 4 * (n & 1) : nullptr;
      single::PredictIntra4x4(dst, lumaPitch, record->info.intraModes[n], rows, constants);
    }
  }
}

void ReconstructPInterRecord(const D2IduroriBackUnit& unit, uint8_t* work, const D2IduroriPredOnlyMB* record,
                             const D2IduroriPredOp* first, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                             int32_t lumaPitch, int32_t chromaPitch) {
  uint8_t* const buffer = work + kPredictionBuffer;
  uint8_t* write = buffer;
  // Luma: list 0, then list 1 (whose ends equal list 0's in P slices).
  uint8_t* lumaStart = buffer;
  const D2IduroriPredOp* op = first;
  for (int32_t list = 0; list < 2; ++list) {
    if (list == 0) lumaStart = write;
    int32_t previous = -1;
    for (; op < record->predOps[list].lumaEnd; ++op) {
      const int32_t fetch = op->lumaFetch;
      const int32_t rows = 4 << ((fetch >> 8) & 3);
      const int32_t entry = ((fetch >> 10) & 1) * 16 + ((fetch >> 3) & 3) * 4 + (fetch & 3);
      const D2IduroriInterpKernel kernel = unit.lumaInterp[entry];
      uint8_t* end = write + 8 * rows;
      if (kernel != nullptr) {
        end = kernel(write, op, lumaPitch);
      } else {
        std::memset(write, kNoPrediction, size_t(8 * rows));
      }
      const int32_t code = BackMergeCode(fetch);
      if (code == previous && (code & 3) == 0) {
        // A 4-column block beside the one before it: one 8-column block.
        uint8_t* older = write - 8 * rows;
        for (int32_t r = 0; r < rows; ++r) std::memcpy(older + 8 * r + 4, write + 8 * r, 4);
        previous = -1;
      } else {
        previous = code;
        write = end;
      }
    }
  }
  // Chroma: both planes per operation, Cr 256 bytes after Cb.
  uint8_t* chromaStart = write;
  op = first;
  for (int32_t list = 0; list < 2; ++list) {
    if (list == 0) chromaStart = write;
    int32_t stack[16];
    int32_t depth = 0;
    for (; op < record->predOps[list].chromaEnd; ++op) {
      const int32_t fetch = op->chromaFetch;
      const int32_t rows = 2 << ((fetch >> 8) & 3);
      uint8_t* end = write + 8 * rows;
      const int32_t entry = ((fetch >> 10) & 1) * 4 + ((fetch & 0x38) != 0 ? 2 : 0) + ((fetch & 7) != 0 ? 1 : 0);
      const D2IduroriInterpKernel kernel = op->cbSource != nullptr ? unit.chromaInterp[entry] : nullptr;
      if (kernel != nullptr) {
        end = kernel(write, op, chromaPitch);
      } else {
        std::memset(write, kNoPrediction, size_t(8 * rows));
        std::memset(write + kCrRows, kNoPrediction, size_t(8 * rows));
      }
      write = BackMergeChroma(stack, &depth, BackMergeCode(fetch), write, end);
    }
  }

  // The twelve 8x4 blocks: luma quadrants top-left, top-right, bottom-left,
  // bottom-right (upper, then lower half each), Cb upper and lower, Cr
  // upper and lower. A P slice predicts from list 0 only.
  const uint32_t lists = record->info.opMap;
  const D2IduroriResiduals* residuals = BackResiduals(record);
  const int16_t* residual = residuals != nullptr ? residuals->coeffs : nullptr;
  const uint8_t* next[3] = {lumaStart, chromaStart, chromaStart + kCrRows};
  for (int32_t b = 0; b < 12; ++b) {
    const int32_t plane = b < 8 ? 0 : (b < 10 ? 1 : 2);
    const uint8_t* prediction = nullptr;
    if ((lists >> (31 - 2 * b)) & 1) {
      prediction = next[plane];
      next[plane] += 32;
    }
    uint8_t* dst;
    int32_t pitch;
    if (plane == 0) {
      const int32_t q = b >> 1;
      dst = luma + 8 * (q & 1) + int64_t(8 * (q >> 1) + 4 * (b & 1)) * lumaPitch;
      pitch = lumaPitch;
    } else {
      dst = (plane == 1 ? cb : cr) + int64_t(4 * (b & 1)) * chromaPitch;
      pitch = chromaPitch;
    }
    const int16_t* res = residual != nullptr ? residual + 32 * b : nullptr;
    for (int32_t r = 0; r < 4; ++r) {
      uint8_t* row = dst + int64_t(r) * pitch;
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t p = prediction != nullptr ? prediction[8 * r + i] : kNoPrediction;
        row[i] = res != nullptr ? BackClip(p + res[8 * r + i]) : uint8_t(p);
      }
    }
  }
}

}  // namespace H2BACK::KERNEL_NS
