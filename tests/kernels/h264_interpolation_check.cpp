// The interpolation kernels under the kernel checker, one adapter per table
// record. Each case fills a guarded reference plane (luma, or Cb and Cr) of
// a width that follows the checker's and a random height, draws blocks of
// every height at positions inside the picture, past its top and left or
// past its bottom and right edges (the interior records get only blocks
// that need no column clamping, the edge records only blocks that do),
// describes each in an operation record and compares the block, the guard
// bytes around it and the returned pointer with the plain model of clamped
// sample interpolation.
//
// The row combination of the inter prediction (copy, rounded average, and
// the weighted forms of one and two lists) against the plain per-sample
// model: every block width the prediction uses, 1 to 16 rows, input and
// output strides and alignments drawn at random, weights of the tables'
// range and beyond it, offsets of the 10-bit field.
#include "tests/kernels/h264_interpolation_check.h"

#include <string>
#include <utility>

#include "base/system/cpu_features.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/interpolation_reference.h"
#include "h264/kernels/interpolation_kernels.h"

namespace kernel_check {
namespace {

constexpr int32_t kInterpolationBlocksPerHeight = 2;
constexpr int32_t kInterpolationDraws = 64;

class CInterpolationAdapter : public CKernelAdapter {
 public:
  CInterpolationAdapter(bool chroma, int32_t record) : chroma_(chroma), record_(record) {
    const char* groups[] = {"interior", "edge shuffle", "edge portable"};
    name_ = std::string(chroma ? "chroma kind " : "luma position ") +
            std::to_string(chroma ? record % 4 : record % 16) + " " +
            groups[chroma ? record / 4 : record / 16];
  }

  const char* Unit() const override { return "H2_LOWPASSPRED"; }
  const char* Name() const override { return name_.c_str(); }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &H2_LOWPASSPRED::Preference(); }
  int32_t DispatchedBuild() const override {
    const D2IduroriInterpKernel chosen = Kernel();
    for (int32_t build : {2, 3}) {
      if (chosen != nullptr && chosen == Record().builds[build]) return build;
    }
    return -1;
  }

  // Variants: 0 anywhere near the picture, 1 past the top and left edges,
  // 2 past the bottom and right edges, 3 samples of 0 and 255 only.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    width_ = chroma_ ? 7 + width : 15 + width;
    height_ = bench ? 64 : (chroma_ ? 8 : 16) + rng.Below(chroma_ ? 28 : 56);
    const int32_t stride = width_ + CGuardedRows::kGuardBytes + rng.Below(40);
    const int32_t planes = chroma_ ? 2 : 1;
    for (int32_t p = 0; p < planes; ++p) {
      planes_[p].Reset(height_, width_, stride, rng.Below(64));
      for (int32_t r = 0; r < height_; ++r) {
        uint8_t* row = planes_[p].Row(r);
        if (variant == 3) {
          const bool checkerboard = rng.Below(2) != 0;
          for (int32_t i = 0; i < width_; ++i) {
            row[i] = (checkerboard ? ((i ^ r) & 1) != 0 : (rng.Next() & 1) != 0) ? 255 : 0;
          }
        } else {
          rng.Fill(row, width_);
        }
      }
    }

    blocks_.clear();
    const int32_t group = chroma_ ? record_ / 4 : record_ / 16;
    for (int32_t heightCode = 0; heightCode < 4; ++heightCode) {
      if (bench && heightCode != 2) continue;
      const int32_t blocks = bench ? 16 : kInterpolationBlocksPerHeight;
      for (int32_t k = 0; k < blocks; ++k) {
        for (int32_t draw = 0; draw < kInterpolationDraws; ++draw) {
          CBlock block;
          if (DrawBlock(rng, bench ? 0 : variant, heightCode, &block) &&
              ((block.fetch.fetchWord >> 10) & 1) == (group != 0 ? 1 : 0)) {
            blocks_.push_back(block);
            break;
          }
        }
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override {
    if (chroma_) return {&planes_[0], &planes_[1]};
    return {&planes_[0]};
  }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(blocks_.size());
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const int32_t bytes = (chroma_ ? H2_LOWPASSPRED::kCrOffset : 0) + 8 * blocks_[i].rows;
      out->buffers[i].Reset(1, bytes, bytes + CGuardedRows::kGuardBytes, static_cast<int32_t>(i));
    }
  }

  void Run(int32_t build, CKernelOutput* out) override {
    const D2IduroriInterpKernel kernel = build < 0 ? nullptr : Kernel();
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const CBlock& block = blocks_[i];
      uint8_t* destination = out->buffers[i].Row(0);
      if (build < 0) {
        for (int32_t p = 0; p < (chroma_ ? 2 : 1); ++p) {
          const H2InterpolationPlane plane{planes_[p].Row(0), width_, height_,
                                           planes_[p].stride()};
          uint8_t* target = destination + p * H2_LOWPASSPRED::kCrOffset;
          if (chroma_) {
            H2ChromaInterpolationReference(plane, block.x0, block.y0, block.xFrac, block.yFrac,
                                           block.rows, target);
          } else {
            H2LumaInterpolationReference(plane, block.x0, block.y0, block.xFrac, block.yFrac,
                                         block.rows, target);
          }
        }
        out->values.push_back(8 * block.rows);
        continue;
      }
      if (kernel == nullptr) {
        out->values.push_back(-1);  // no kernel: the dispatch check reports it
        continue;
      }
      D2IduroriPredOp op{};
      const uint8_t* first = planes_[0].Row(0) + block.fetch.sourceOffset;
      if (chroma_) {
        op.cbSource = first;
        op.crSource = planes_[1].Row(0) + block.fetch.sourceOffset;
        op.chromaFetch = block.fetch.fetchWord | block.callerBits;
      } else {
        op.lumaSource = first;
        op.lumaFetch = block.fetch.fetchWord | block.callerBits;
      }
      out->values.push_back(kernel(destination, &op, planes_[0].stride()) - destination);
    }
  }

 private:
  struct CBlock {
    int32_t x0, y0, xFrac, yFrac, rows;
    int32_t callerBits;  // fetch bits the kernels must ignore
    H2InterpolationFetch fetch;
  };

  const TKernelBuildRecord<D2IduroriInterpKernel>& Record() const {
    return chroma_ ? H2ChromaInterpolationTable[record_] : H2LumaInterpolationTable[record_];
  }
  // The kernel the slice set-up's dispatch hands out for the record.
  D2IduroriInterpKernel Kernel() const {
    return chroma_ ? H2_LOWPASSPRED::ChooseChroma(record_) : H2_LOWPASSPRED::ChooseLuma(record_);
  }

  bool DrawBlock(CCheckRandom& rng, int32_t variant, int32_t heightCode, CBlock* block) const {
    block->rows = (chroma_ ? 2 : 4) << heightCode;
    const int32_t reach = block->rows + 24;
    switch (variant) {
      case 1:
        block->x0 = rng.Below(28) - 24;
        block->y0 = rng.Below(reach + 4) - reach;
        break;
      case 2:
        block->x0 = width_ - 12 + rng.Below(28);
        block->y0 = height_ - block->rows + rng.Below(reach);
        break;
      default:
        block->x0 = rng.Below(width_ + 16) - 8;
        block->y0 = rng.Below(height_ + 8) - 4;
        break;
    }
    if (chroma_) {
      block->xFrac = (record_ & 1) != 0 ? 1 + rng.Below(7) : 0;
      block->yFrac = (record_ & 2) != 0 ? 1 + rng.Below(7) : 0;
      block->callerBits = rng.Below(4) << 6;
    } else {
      block->xFrac = record_ & 3;
      block->yFrac = (record_ >> 2) & 3;
      // Bits 2 and 5 (the writer may leave them set) and the caller's 6-7.
      block->callerBits = rng.Below(8) << 5 | rng.Below(2) << 2;
    }
    return H2DescribeInterpolationBlock(chroma_, width_, height_, planes_[0].stride(), block->x0,
                                        block->y0, block->xFrac, block->yFrac, block->rows,
                                        &block->fetch);
  }

  bool chroma_;
  int32_t record_;
  std::string name_;
  int32_t width_ = 0, height_ = 0;
  CGuardedRows planes_[2];
  std::vector<CBlock> blocks_;
};

// Variants: 0 unweighted, 1 weighted with the tables' weights (-128..128
// a list, the whole one-list weights up to 255, implicit weighting's
// pairs), 2 weighted with any 16-bit weights, 3 weighted or not on samples
// of 0 and 255 only. One or two lists at random in each.
class CInterCombineAdapter : public CKernelAdapter {
 public:
  const char* Unit() const override { return "H2_SINGLE"; }
  const char* Name() const override { return "CombineInterRows"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2SingleUnit); }
  int32_t DispatchedBuild() const override {
    // The build the single-pass task's dispatch calls for the CABAC B records.
    return KernelBuildOf(H2SingleKernelTable[6], D2IduroriChooseSingleKernel(6));
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const bool bench = variant == kBenchVariant;
    static constexpr int32_t kWidths[4] = {2, 4, 8, 16};
    width_ = bench ? 8 : kWidths[width % 4];
    rows_ = bench ? 8 : 1 + rng.Below(16);
    // Half of variant 3: both lists, with weight pairs about the bound of
    // the combination's 16-bit form (|w0| + |w1| <= 128, each in
    // -128..127), where the sums on samples of 0 and 255 reach the edge of
    // 16-bit lanes.
    const bool edge = variant == 3 && rng.Below(2) != 0;
    const int32_t lists = bench || edge ? 3 : 1 + rng.Below(3);  // bit 0 list 0, bit 1 list 1
    weighted_ = bench || edge ? true : variant == 3 ? rng.Below(2) != 0 : variant != 0;
    for (int32_t list = 0; list < 2; ++list) {
      used_[list] = ((lists >> list) & 1) != 0;
      inputs_[list].Reset(rows_, 16, 16 + CGuardedRows::kGuardBytes + rng.Below(48), rng.Below(64));
      for (int32_t r = 0; r < rows_; ++r) {
        uint8_t* row = inputs_[list].Row(r);
        if (variant == 3) {
          for (int32_t i = 0; i < 16; ++i) row[i] = rng.Below(2) != 0 ? 255 : 0;
        } else {
          rng.Fill(row, 16);
        }
      }
      if (variant == 2) {
        weights_[list] = rng.Below(65536) - 32768;
      } else if (lists != 3 && rng.Below(2) != 0) {
        weights_[list] = rng.Below(256);
      } else {
        weights_[list] = rng.Below(257) - 128;
      }
    }
    offset_ = rng.Below(1024) - 512;
    logWD_ = rng.Below(8);
    if (edge) {
      const int32_t first = 64 + rng.Below(65);
      const int32_t second = 127 + rng.Below(3) - first;
      const int32_t signs = rng.Below(4);  // half of them both positive
      weights_[0] = signs == 1 ? -first : first;
      weights_[1] = signs >= 2 ? -second : second;
      if (rng.Below(2) != 0) std::swap(weights_[0], weights_[1]);
      // Only the largest shift with a small offset brings a saturated sum
      // back into 0..255.
      if (rng.Below(2) != 0) logWD_ = 7;
      offset_ = rng.Below(64) - 32;
    } else if (variant == 1 && rng.Below(4) == 0) {
      // The weights of the plain forms (implicit weighting's one-list
      // entries, an even split), with or without an offset.
      weights_[0] = weights_[1] = (lists == 3 ? 1 : 2) << logWD_;
      if (rng.Below(2) != 0) offset_ = 0;
    } else if (variant == 1 && rng.Below(3) == 0) {
      // Implicit weighting's pairs: w1 in -64..128, w0 = 64 - w1, no
      // offset, shift 5 (the ends take 128 and -64).
      weights_[1] = rng.Below(4) == 0 ? (rng.Below(2) != 0 ? 128 : -64) : rng.Below(193) - 64;
      weights_[0] = 64 - weights_[1];
      offset_ = 0;
      logWD_ = 5;
    }
    outStride_ = width_ + CGuardedRows::kGuardBytes + rng.Below(40);
    outMisalign_ = rng.Below(64);
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&inputs_[0], &inputs_[1]}; }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(rows_, width_, outStride_, outMisalign_);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    CGuardedRows& output = out->buffers[0];
    if (build < 0) {
      for (int32_t r = 0; r < rows_; ++r) {
        for (int32_t i = 0; i < width_; ++i) {
          const int32_t p0 = used_[0] ? inputs_[0].Row(r)[i] : -1;
          const int32_t p1 = used_[1] ? inputs_[1].Row(r)[i] : -1;
          output.Row(r)[i] = H2CombinePredictionReference(p0, p1, weights_, offset_, logWD_, weighted_);
        }
      }
      return;
    }
    build = DispatchedBuild();
    if (build < 0) {
      out->values.push_back(-2);  // no build to run: the dispatch check reports it
      return;
    }
    const auto combine = build == kBuildAvx2 ? &H2SINGLE::build2::CombineInterRows
                                             : &H2SINGLE::build3::CombineInterRows;
    combine(output.Row(0), output.stride(), used_[0] ? inputs_[0].Row(0) : nullptr, inputs_[0].stride(),
            used_[1] ? inputs_[1].Row(0) : nullptr, inputs_[1].stride(), width_, rows_, weights_, offset_, logWD_,
            weighted_);
  }

 private:
  CGuardedRows inputs_[2];
  bool used_[2] = {true, true};
  bool weighted_ = false;
  int32_t weights_[2] = {0, 0};
  int32_t offset_ = 0, logWD_ = 0;
  int32_t width_ = 8, rows_ = 1, outStride_ = 0, outMisalign_ = 0;
};

}  // namespace

void AddH264InterpolationKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (int32_t record = 0; record < H2_LOWPASSPRED::kLumaRecords; ++record) {
    adapters->push_back(std::make_unique<CInterpolationAdapter>(false, record));
  }
  for (int32_t record = 0; record < H2_LOWPASSPRED::kChromaRecords; ++record) {
    adapters->push_back(std::make_unique<CInterpolationAdapter>(true, record));
  }
  adapters->push_back(std::make_unique<CInterCombineAdapter>());
}

}  // namespace kernel_check
