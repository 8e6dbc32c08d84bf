// The vocoder's per-bin passes and frame loops under the kernel checker:
// the dispatched build of each against its plain loop, which every build must match
// bit for bit. The width is the number of bins (the extra width is the
// service's frame of 1,025); the variants alternate sound-like bins and edge
// values: signed zeros, subnormal floats, large parts, NaN, ratios of
// exactly 1, phases at the ends of their ranges and quotients too large for
// the vectors' parity test.
#include "tests/kernels/vocoder_bins_check.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/phase_vocoder.h"

namespace kernel_check {
namespace {

constexpr double kBinPi = std::numbers::pi;
constexpr float kBinNaN = std::numeric_limits<float>::quiet_NaN();

float BinUnit(CCheckRandom& rng) { return float(int32_t(rng.Next() >> 8) - (1 << 23)) * 0x1p-23f; }

// A float of any sign and mantissa with an exponent from -126 to top.
float BinAnyFloat(CCheckRandom& rng, int32_t top) {
  const uint32_t exponent = 1u + uint32_t(rng.Below(126 + top + 1));
  return std::bit_cast<float>((rng.Next() & 0x807FFFFFu) | (exponent << 23));
}

float BinEdgePart(CCheckRandom& rng) {
  switch (rng.Below(9)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return std::bit_cast<float>((rng.Next() & 0x807FFFFFu) | 1u);  // subnormal
    case 3: return rng.Below(2) ? 0x1p71f : -0x1p71f;
    case 4: return rng.Below(16) == 0 ? kBinNaN : 1.0f;
    default: return BinAnyFloat(rng, 72);
  }
}

const CPhaseVocoderConstants& BinConstants() {
  static const CCountedPtr<CPhaseVocoderConstants> constants = FindOrMakePhaseVocoderConstants({2048, 32});
  return *constants;
}

template <class T>
T* BinFloats(CGuardedRows& rows) {
  return reinterpret_cast<T*>(rows.Row(0));
}

class CBinAdapter : public CKernelAdapter {
 public:
  const char* Unit() const override { return "UVOCODERBINS"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &VocoderBinsPreference(); }
  int32_t DispatchedBuild() const override { return VocoderBinsBuild(); }
  std::vector<int32_t> ExtraWidths(CCheckRandom&) const override { return {1025}; }
  int32_t BenchWidth() const override { return 1025; }

 protected:
  // A fresh output buffer holding a copy of input (the kernels that write
  // over their inputs start from it).
  static void CopyOf(const CGuardedRows& input, CGuardedRows* out) {
    out->Reset(1, input.width(), input.width(), 0);
    std::memcpy(out->Row(0), input.Row(0), size_t(input.width()));
  }
  int32_t bins_ = 0;
};

class CAnalysisAdapter : public CBinAdapter {
 public:
  const char* Name() const override { return "VocoderAnalysis"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    bins_ = width;
    points_.Reset(1, 8 * width, 8 * width, 0);
    float* x = BinFloats<float>(points_);
    const bool edges = variant >= 0 && variant % 2 == 1;
    for (int32_t b = 0; b < width; ++b) {
      if (edges) {
        x[2 * b] = BinEdgePart(rng);
        x[2 * b + 1] = rng.Below(8) == 0 ? x[2 * b] * (rng.Below(2) ? 1.0f : -1.0f) : BinEdgePart(rng);
      } else {
        // A spectrum's bins, a few hundred at most.
        x[2 * b] = 300.0f * BinUnit(rng);
        x[2 * b + 1] = 300.0f * BinUnit(rng);
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&points_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(3);
    out->buffers[0].Reset(1, 4 * bins_, 4 * bins_, 0);
    out->buffers[1].Reset(1, 8 * bins_, 8 * bins_, 0);
    out->buffers[2].Reset(1, 4 * bins_, 4 * bins_, 0);
    const CPhaseVocoderConstants& k = BinConstants();
    const UVOCODERBINS::AnalysisKernel kernel =
        build < 0 ? UVOCODERBINS::AnalysisReference : SelectVocoderBinKernels().analysis;
    const int32_t count = kernel(BinFloats<const float>(points_), 0, bins_, BinFloats<float>(out->buffers[0]),
                                 BinFloats<double>(out->buffers[1]), BinFloats<int32_t>(out->buffers[2]), 0,
                                 k.squareRoot.View(), k.arcTangent.View());
    out->values.push_back(count);
  }

 private:
  CGuardedRows points_;
};

class CFrequencyAdapter : public CBinAdapter {
 public:
  const char* Name() const override { return "VocoderFrequencies"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    bins_ = width;
    phases_.Reset(1, 8 * width, 8 * width, 0);
    magnitudes_.Reset(1, 4 * width, 4 * width, 0);
    previous_.Reset(1, 4 * width, 4 * width, 0);
    double* phases = BinFloats<double>(phases_);
    float* magnitudes = BinFloats<float>(magnitudes_);
    float* previous = BinFloats<float>(previous_);
    const bool edges = variant >= 0 && variant % 2 == 1;
    // The service's hop of 64 in a frame of 2,048, or any first bin's
    // step; the bins' numbers run to 1,024 and beyond through the step.
    expected_ = edges ? 6.0 * double(BinUnit(rng)) : 64.0 * 2.0 * kBinPi / 2048.0;
    toBins_ = 32.0 / (2.0 * kBinPi);
    for (int32_t b = 0; b < width; ++b) {
      magnitudes[b] = edges ? BinEdgePart(rng) : 100.0f * std::fabs(BinUnit(rng));
      previous[b] = float(kBinPi * double(BinUnit(rng)));
      phases[b] = kBinPi * double(BinUnit(rng));
      if (!edges) continue;
      switch (rng.Below(8)) {
        case 0: phases[b] = rng.Below(2) ? kBinPi : -kBinPi; break;
        case 1: phases[b] = rng.Below(2) ? 0.0 : -0.0; break;
        case 2: phases[b] = rng.Below(4) == 0 ? double(kBinNaN) : 1e300 * double(BinUnit(rng)); break;
        case 3: previous[b] = float(phases[b]); break;
        default: break;
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&phases_, &magnitudes_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(2);
    CopyOf(previous_, &out->buffers[0]);
    out->buffers[1].Reset(1, 8 * bins_, 8 * bins_, 0);
    const UVOCODERBINS::FrequencyKernel kernel =
        build < 0 ? UVOCODERBINS::FrequencyReference : SelectVocoderBinKernels().frequencies;
    kernel(BinFloats<const double>(phases_), BinFloats<const float>(magnitudes_), BinFloats<float>(out->buffers[0]),
           BinFloats<float>(out->buffers[1]), 0, bins_, expected_, toBins_);
  }

 private:
  CGuardedRows phases_, magnitudes_, previous_;
  double expected_ = 0.0, toBins_ = 0.0;
};

class CSynthesisAdapter : public CBinAdapter {
 public:
  const char* Name() const override { return "VocoderSynthesis"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    bins_ = width;
    points_.Reset(1, 8 * width, 8 * width, 0);
    phaseSum_.Reset(1, 4 * width, 4 * width, 0);
    float* x = BinFloats<float>(points_);
    float* sum = BinFloats<float>(phaseSum_);
    const int32_t kind = variant < 0 ? 0 : variant % 4;
    const bool edges = kind == 1;
    // Speeds from 0.5 to 2 at the service's overlap of 32; for the phases
    // that land on whole multiples of 2 pi, 2 pi itself (times whole
    // frequencies); for those around the wraps' switch at 64, 1.
    advance_ = kind == 2 ? 2.0 * kBinPi
               : kind == 3 ? 1.0
                           : 2.0 * kBinPi / (32.0 * (1.25 + 0.75 * double(BinUnit(rng))));
    for (int32_t b = 0; b < width; ++b) {
      x[2 * b] = edges ? BinEdgePart(rng) : 100.0f * std::fabs(BinUnit(rng));
      // True frequencies of up to twice the top bin (a pitch shift), both signs.
      x[2 * b + 1] = 2048.0f * BinUnit(rng);
      sum[b] = float(2.0 * kBinPi * double(BinUnit(rng)));
      if (kind == 2) {
        x[2 * b + 1] = float(rng.Below(81) - 40);
        const float small[] = {0.0f, -0.0f, 0x1p-20f, -0x1p-20f, float(2.0 * kBinPi), -float(2.0 * kBinPi)};
        sum[b] = small[rng.Below(6)];
        continue;
      }
      if (kind == 3) {
        // 64 and the multiples of 2 pi near it, a few spacings either side.
        const double centre = rng.Below(2) ? 64.0 : 2.0 * kBinPi * double(9 + rng.Below(2));
        const float f = float(centre) + float(rng.Below(9) - 4) * 0x1p-18f;
        x[2 * b + 1] = rng.Below(2) ? f : -f;
        sum[b] = float(rng.Below(5) - 2) * 0x1p-24f;
        continue;
      }
      if (!edges) continue;
      switch (rng.Below(8)) {
        case 0: sum[b] = rng.Below(2) ? float(2.0 * kBinPi) : -float(2.0 * kBinPi); break;
        case 1: x[2 * b + 1] = rng.Below(2) ? 0.0f : -0.0f; sum[b] = rng.Below(2) ? 0.0f : -0.0f; break;
        case 2:
          x[2 * b + 1] = rng.Below(4) == 0 ? kBinNaN : float(double(rng.Below(400)) * 2.0 * kBinPi / advance_);
          break;
        case 3: x[2 * b + 1] = BinAnyFloat(rng, 14); break;
        default: break;
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&points_, &phaseSum_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(2);
    CopyOf(points_, &out->buffers[0]);
    CopyOf(phaseSum_, &out->buffers[1]);
    const CPhaseVocoderConstants& k = BinConstants();
    const UVOCODERBINS::SynthesisKernel kernel =
        build < 0 ? UVOCODERBINS::SynthesisReference : SelectVocoderBinKernels().synthesis;
    kernel(BinFloats<float>(out->buffers[0]), BinFloats<float>(out->buffers[1]), 0, bins_, advance_,
           k.SineCosine());
  }

 private:
  CGuardedRows points_, phaseSum_;
  double advance_ = 0.0;
};

// The frame loops: width w is a frame of 2^(w mod 4 + 1) samples (2 to 16,
// so that every vector width meets every split of the ring), the extra
// width the service's frame of 2,048; the ring position is drawn.
int32_t FrameOf(int32_t width) { return width > 67 ? width : 2 << (width % 4); }

class CWindowAdapter : public CBinAdapter {
 public:
  const char* Name() const override { return "VocoderWindow"; }
  std::vector<int32_t> ExtraWidths(CCheckRandom&) const override { return {2048}; }
  int32_t BenchWidth() const override { return 2048; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    n_ = FrameOf(width);
    first_ = rng.Below(n_);
    ring_.Reset(1, 4 * n_, 4 * n_, 0);
    window_.Reset(1, 4 * n_, 4 * n_, 0);
    const bool edges = variant >= 0 && variant % 2 == 1;
    for (int32_t l = 0; l < n_; ++l) {
      BinFloats<float>(ring_)[l] = edges ? BinEdgePart(rng) : BinUnit(rng);
      BinFloats<float>(window_)[l] = edges && rng.Below(2) ? BinEdgePart(rng) : std::fabs(BinUnit(rng));
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&ring_, &window_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(1, 8 * n_, 8 * n_, 0);
    const UVOCODERBINS::WindowKernel kernel =
        build < 0 ? UVOCODERBINS::WindowReference : SelectVocoderBinKernels().window;
    kernel(BinFloats<const float>(ring_), first_, BinFloats<const float>(window_), BinFloats<float>(out->buffers[0]),
           n_);
  }

 protected:
  CGuardedRows ring_, window_;
  int32_t n_ = 0, first_ = 0;
};

// The window straight into the transform's order and first pass, over the
// same frames and ring positions, with the bit reversal of each frame size.
class CWindowFirstPassAdapter : public CWindowAdapter {
 public:
  const char* Name() const override { return "VocoderWindowFirstPass"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    CWindowAdapter::MakeInputs(rng, width, variant);
    int32_t stages = 0;
    while ((int32_t(1) << stages) < n_) ++stages;
    reversal_.assign(size_t(n_), 0);
    for (int32_t i = 1; i <= n_ - 2; ++i) {
      int32_t r = 0;
      for (int32_t b = 0; b < stages; ++b) r |= ((i >> b) & 1) << (stages - 1 - b);
      reversal_[size_t(i)] = 2 * r;
    }
  }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(1, 8 * n_, 8 * n_, 0);
    const UVOCODERBINS::WindowFirstPassKernel kernel =
        build < 0 ? UVOCODERBINS::WindowFirstPassReference : SelectVocoderBinKernels().windowFirstPass;
    kernel(BinFloats<const float>(ring_), first_, BinFloats<const float>(window_), reversal_.data(),
           BinFloats<float>(out->buffers[0]), n_);
  }

 private:
  std::vector<int32_t> reversal_;
};

class COverlapAddAdapter : public CBinAdapter {
 public:
  const char* Name() const override { return "VocoderOverlapAdd"; }
  std::vector<int32_t> ExtraWidths(CCheckRandom&) const override { return {2048}; }
  int32_t BenchWidth() const override { return 2048; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    n_ = FrameOf(width);
    start_ = rng.Below(n_);
    points_.Reset(1, 8 * n_, 8 * n_, 0);
    window_.Reset(1, 4 * n_, 4 * n_, 0);
    accumulator_.Reset(1, 4 * n_, 4 * n_, 0);
    const bool edges = variant >= 0 && variant % 2 == 1;
    // The service's gain at speed 1.05, or one of any size.
    gain_ = edges ? double(BinAnyFloat(rng, 20)) : 2.0 * std::sqrt(1.05) / (1024.0 * 32.0 * 1.05) * (2.0 / 3.0);
    for (int32_t l = 0; l < n_; ++l) {
      BinFloats<float>(points_)[2 * l] = edges ? BinEdgePart(rng) : 500.0f * BinUnit(rng);
      BinFloats<float>(points_)[2 * l + 1] = edges ? BinEdgePart(rng) : 500.0f * BinUnit(rng);
      BinFloats<float>(window_)[l] = std::fabs(BinUnit(rng));
      BinFloats<float>(accumulator_)[l] = edges ? BinEdgePart(rng) : 0.1f * BinUnit(rng);
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&points_, &window_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(1);
    CopyOf(accumulator_, &out->buffers[0]);
    const UVOCODERBINS::OverlapAddKernel kernel =
        build < 0 ? UVOCODERBINS::OverlapAddReference : SelectVocoderBinKernels().overlapAdd;
    kernel(BinFloats<const float>(points_), BinFloats<const float>(window_), BinFloats<float>(out->buffers[0]),
           start_, n_, gain_);
  }

 private:
  CGuardedRows points_, window_, accumulator_;
  int32_t n_ = 0, start_ = 0;
  double gain_ = 0.0;
};

}  // namespace

void AddVocoderBinKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CWindowAdapter>());
  adapters->push_back(std::make_unique<CWindowFirstPassAdapter>());
  adapters->push_back(std::make_unique<CAnalysisAdapter>());
  adapters->push_back(std::make_unique<CFrequencyAdapter>());
  adapters->push_back(std::make_unique<CSynthesisAdapter>());
  adapters->push_back(std::make_unique<COverlapAddAdapter>());
}

}  // namespace kernel_check
