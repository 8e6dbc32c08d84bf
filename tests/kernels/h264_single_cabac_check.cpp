// The CABAC residual parse of the single-pass kernels under the kernel
// checker: each build against the plain reference (bit-serial engine,
// coded_block_flag conditions from the neighbouring blocks) on arbitrary
// bytes, which are always CABAC data of some residual: Intra 16x16, 4x4 and
// 8x8 luma, chroma, frame and field contexts, random context states and
// neighbours (missing, uncoded, coded, I_PCM). The slice data sits in a
// guarded row, which the engine must not read past. Outputs: the outcome,
// the first bit not yet taken into codIOffset, the coded mask, the context
// bytes, the caches and the levels.
#include "tests/kernels/h264_single_cabac_check.h"

#include <cstring>

#include "base/system/cpu_features.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/single/single_state.h"
#include "h264/reference/single_cabac_reference.h"

namespace kernel_check {
namespace {

// A neighbour state as a cache nibble (a coded one sometimes as a coded
// 8x8 block).
uint8_t CabacCheckNibble(int32_t state, bool as8x8) {
  switch (state) {
    case kH2CabacNeighbourMissing:
      return 0x4;
    case kH2CabacNeighbourCoded:
      return as8x8 ? 0x9 : 0x1;
    case kH2CabacNeighbourPcm:
      return 0x2;
    default:
      return 0x0;
  }
}

class CSingleCabacAdapter : public CKernelAdapter {
 public:
  // Above 8 bytes (luma columns, Cb, Cr), left 8 (luma rows, Cb, Cr).
  static constexpr int32_t kCachesBytes = 16;
  static constexpr int32_t kContextBytes = 1024;

  const char* Unit() const override { return "H2_SINGLE"; }
  const char* Name() const override { return "ParseCabacResidual"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &D2IduroriUnitPreference(kD2SingleUnit); }
  int32_t DispatchedBuild() const override {
    // The residual parse runs inside the kernel of record 4 (CABAC I): the
    // build the single-pass task's dispatch calls for that record.
    return KernelBuildOf(H2SingleKernelTable[4], D2IduroriChooseSingleKernel(4));
  }

  // width sets the data length; variant & 3 picks the macroblock shape.
  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const int32_t shape = variant == kBenchVariant ? 1 : variant & 3;
    input_ = H2ReferenceCabacInput();
    input_.intra16x16 = shape == 0;
    input_.transform8x8 = shape == 3;
    input_.intra = shape == 0 || rng.Below(2) == 0;
    input_.field = rng.Below(2) == 1;
    input_.cbp = shape == 0 ? (rng.Below(2) * 15 | rng.Below(3) << 4) : 1 + rng.Below(47);
    auto state = [&rng]() { return rng.Below(4) - 1; };
    for (int32_t i = 0; i < 4; ++i) {
      input_.leftLuma[i] = state();
      input_.aboveLuma[i] = state();
    }
    input_.leftLumaDc = state();
    input_.aboveLumaDc = state();
    for (int32_t c = 0; c < 2; ++c) {
      input_.leftChromaDc[c] = state();
      input_.aboveChromaDc[c] = state();
      for (int32_t i = 0; i < 2; ++i) {
        input_.leftChromaAc[c][i] = state();
        input_.aboveChromaAc[c][i] = state();
      }
    }
    // The caches as the kernel reads them; low nibbles nobody reads hold
    // noise that must survive.
    uint8_t* above = caches_;
    uint8_t* left = caches_ + 8;
    for (int32_t i = 0; i < 16; ++i) caches_[i] = uint8_t(rng.Below(16));
    for (int32_t i = 0; i < 4; ++i) {
      above[i] = uint8_t((above[i] & 15) | CabacCheckNibble(input_.aboveLuma[i], rng.Below(2) == 0) << 4);
      left[i] = uint8_t((left[i] & 15) | CabacCheckNibble(input_.leftLuma[i], rng.Below(2) == 0) << 4);
    }
    above[0] = uint8_t((above[0] & 0xF0) | CabacCheckNibble(input_.aboveLumaDc, false));
    left[0] = uint8_t((left[0] & 0xF0) | CabacCheckNibble(input_.leftLumaDc, false));
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 2; ++i) {
        uint8_t& a = above[4 + 2 * c + i];
        uint8_t& l = left[4 + 2 * c + i];
        a = uint8_t((a & 15) | CabacCheckNibble(input_.aboveChromaAc[c][i], false) << 4);
        l = uint8_t((l & 15) | CabacCheckNibble(input_.leftChromaAc[c][i], false) << 4);
      }
      above[4 + 2 * c] = uint8_t((above[4 + 2 * c] & 0xF0) | CabacCheckNibble(input_.aboveChromaDc[c], false));
      left[4 + 2 * c] = uint8_t((left[4 + 2 * c] & 0xF0) | CabacCheckNibble(input_.leftChromaDc[c], false));
    }
    for (uint8_t& context : contexts_) context = uint8_t(rng.Below(126));
    const int32_t size = 1 + width * 5;
    data_.Reset(1, size, 0, rng.Below(64));
    rng.Fill(data_.Row(0), size);
    data_.Row(0)[0] &= 0x7F;  // a first offset below 510
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&data_}; }

  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(1, kCachesBytes + kContextBytes + int32_t(sizeof(D2IduroriResiduals)), 0, 0);
  }

  void Run(int32_t build, CKernelOutput* out) override {
    uint8_t* row = out->buffers[0].Row(0);
    uint8_t* caches = row;
    uint8_t* contexts = row + kCachesBytes;
    auto* residuals = reinterpret_cast<D2IduroriResiduals*>(row + kCachesBytes + kContextBytes);
    std::memcpy(caches, caches_, kCachesBytes);
    std::memcpy(contexts, contexts_, kContextBytes);
    bool ok;
    int64_t position;
    uint32_t codedMask;
    if (build < 0) {
      H2PlainBits bits(data_.Row(0), data_.width());
      H2PlainCabac cabac(bits, contexts);
      H2ReferenceCabacOutput output;
      ok = H2ReferenceCabacResidual(cabac, input_, &output);
      position = cabac.Position();
      codedMask = output.codedMask;
      std::memcpy(static_cast<void*>(residuals), &output.residuals, sizeof(*residuals));
      ReferenceCaches(output, caches);
    } else {
      const int32_t slot = DispatchedBuild();
      if (slot < 0) {
        out->values.push_back(-2);  // no build to run: the dispatch check reports it
        return;
      }
      ok = RunKernel(slot, caches, contexts, residuals, &position, &codedMask);
    }
    out->values.push_back(ok ? 1 : 0);
    if (!ok) {
      // What a failed parse leaves is unspecified.
      std::memset(row, 0, size_t(out->buffers[0].width()));
      return;
    }
    out->values.push_back(position);
    out->values.push_back(codedMask);
  }

 private:
  // The caches the kernel leaves, from the reference's coded flags: the
  // right column and bottom row of the macroblock, DC flags in the first
  // bytes' low nibbles, other low nibbles as they were.
  void ReferenceCaches(const H2ReferenceCabacOutput& output, uint8_t* caches) const {
    uint8_t* above = caches;
    uint8_t* left = caches + 8;
    const uint8_t coded = input_.transform8x8 ? 0x9 : 0x1;
    static constexpr int32_t kRightColumn[4] = {5, 7, 13, 15};
    static constexpr int32_t kBottomRow[4] = {10, 11, 14, 15};
    for (int32_t i = 0; i < 4; ++i) {
      left[i] = uint8_t((left[i] & 15) | (output.lumaCoded[kRightColumn[i]] != 0 ? coded : 0) << 4);
      above[i] = uint8_t((above[i] & 15) | (output.lumaCoded[kBottomRow[i]] != 0 ? coded : 0) << 4);
    }
    left[0] = uint8_t((left[0] & 0xF0) | output.lumaDcCoded);
    above[0] = uint8_t((above[0] & 0xF0) | output.lumaDcCoded);
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t i = 0; i < 2; ++i) {
        uint8_t& l = left[4 + 2 * c + i];
        uint8_t& a = above[4 + 2 * c + i];
        l = uint8_t((l & 15) | output.chromaAcCoded[c][2 * i + 1] << 4);
        a = uint8_t((a & 15) | output.chromaAcCoded[c][2 + i] << 4);
      }
      left[4 + 2 * c] = uint8_t((left[4 + 2 * c] & 0xF0) | output.chromaDcCoded[c]);
      above[4 + 2 * c] = uint8_t((above[4 + 2 * c] & 0xF0) | output.chromaDcCoded[c]);
    }
  }

  bool RunKernel(int32_t slot, uint8_t* caches, uint8_t* contexts, D2IduroriResiduals* residuals,
                 int64_t* position, uint32_t* codedMask) {
    std::memcpy(unit_.front.cabacStates, contexts, kContextBytes);
    H2SINGLE::SingleSlice s;
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    s.front = &unit_.front;
    s.back = &unit_.back;
    s.constants = &D2IduroriSharedConstants();
    s.sliceMode = input_.field ? H2SINGLE::kModeFieldPic : 0;
    s.fieldScan = input_.field ? 1 : 0;
    s.bits = {data_.Row(0), 0, data_.width() * 8, data_.width()};
    // The kernels' left caches: luma rows at 0, Cb rows at 8, Cr at 12.
    uint8_t left[16] = {};
    std::memcpy(left, caches + 8, 4);
    std::memcpy(left + 8, caches + 12, 2);
    std::memcpy(left + 12, caches + 14, 2);
    s.topNnz = caches;
    s.leftNnz = left;
    s.leftNnzCb = left + 8;
    s.leftNnzCr = left + 12;
    auto* mb = new H2SINGLE::SingleMacroblock;
    std::memset(static_cast<void*>(mb), 0, sizeof(*mb));
    mb->kind = input_.intra16x16 ? H2SINGLE::kMbI16x16 : (input_.intra ? H2SINGLE::kMbINxN : H2SINGLE::kMbP16x16);
    mb->cbp = input_.cbp;
    mb->transform8x8 = input_.transform8x8 ? 1 : 0;
    mb->state = input_.intra ? H2SINGLE::kStateIntra : 0;
    const bool started = slot == 2 ? H2SINGLE::build2::CabacStart(s) : H2SINGLE::build3::CabacStart(s);
    const bool ok = started && (slot == 2 ? H2SINGLE::build2::ParseCabacResidual(s, *mb)
                                          : H2SINGLE::build3::ParseCabacResidual(s, *mb));
    *position = int64_t(s.cabac.readByte) * 8 - s.cabac.bits;
    *codedMask = mb->codedMask;
    std::memcpy(static_cast<void*>(residuals), &mb->residuals, sizeof(*residuals));
    std::memcpy(contexts, unit_.front.cabacStates, kContextBytes);
    std::memcpy(caches + 8, left, 4);
    std::memcpy(caches + 12, left + 8, 2);
    std::memcpy(caches + 14, left + 12, 2);
    delete mb;
    return ok;
  }

  H2ReferenceCabacInput input_;
  uint8_t caches_[kCachesBytes] = {};
  uint8_t contexts_[kContextBytes] = {};
  CGuardedRows data_;
  D2IduroriSingleUnit unit_{nullptr};
};

}  // namespace

void AddH264SingleCabacKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CSingleCabacAdapter>());
}

}  // namespace kernel_check
