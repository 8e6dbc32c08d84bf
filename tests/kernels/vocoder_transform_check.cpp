// The vocoder's transform under the kernel checker: the dispatched build
// against the plain loop with a running twiddle factor, which every build
// must match bit for bit. Width w below 68 is a frame of 512 << (w mod 3)
// points, the extra widths are frame sizes themselves (up to the largest);
// the variants alternate forward and inverse, over sound-like real frames
// and spectra, and over edge values: signed zeros, subnormals, the input
// limit 2^60 and floats of any exponent.
#include "tests/kernels/vocoder_transform_check.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "audio/phase_vocoder.h"
#include "base/system/cpu_features.h"

namespace kernel_check {
namespace {

float RandomUnit(CCheckRandom& rng) { return float(int32_t(rng.Next() >> 8) - (1 << 23)) * 0x1p-23f; }

float EdgeValue(CCheckRandom& rng) {
  switch (rng.Below(8)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return std::bit_cast<float>((rng.Next() & 0x807FFFFFu) | 1u);  // subnormal
    case 3: return rng.Below(2) ? 0x1p60f : -0x1p60f;
    case 4: return rng.Below(2) ? 1.0f : -1.0f;
    default: {
      // Any sign and mantissa, exponents from 2^-126 to 2^60.
      const uint32_t exponent = 1u + uint32_t(rng.Below(186));
      return std::bit_cast<float>((rng.Next() & 0x807FFFFFu) | (exponent << 23));
    }
  }
}

// What the transform unit's entries share: the unit, its builds, and frame
// sizes from the checker's widths (the small ones mapped onto 512-2048
// points, the extra ones taken as they are).
class CVocoderTransformAdapterBase : public CKernelAdapter {
 public:
  const char* Unit() const override { return "UVOCODERTRANSFORM"; }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &VocoderTransformPreference(); }
  int32_t DispatchedBuild() const override { return VocoderTransformBuild(); }
  std::vector<int32_t> ExtraWidths(CCheckRandom&) const override { return {4096, 65536}; }
  int32_t BenchWidth() const override { return 2048; }

 protected:
  // Makes the constants of the frame size for width; returns the size.
  int32_t MakeConstants(int32_t width) {
    const int32_t n = width > 67 ? width : 512 << (width % 3);
    constants_ = FindOrMakePhaseVocoderConstants({n, 32});
    return n;
  }

  CCountedPtr<CPhaseVocoderConstants> constants_;
};

class CVocoderTransformAdapter : public CVocoderTransformAdapterBase {
 public:
  const char* Name() const override { return "VocoderTransform"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const int32_t n = MakeConstants(width);
    const int32_t kind = variant < 0 ? 0 : variant % 4;
    forward_ = kind % 2 == 0;
    input_.Reset(1, 8 * n, 8 * n, 0);
    float* x = reinterpret_cast<float*>(input_.Row(0));
    const float* window = constants_->Window();
    for (int32_t i = 0; i < n; ++i) {
      if (kind >= 2) {
        x[2 * i] = EdgeValue(rng);
        x[2 * i + 1] = forward_ && rng.Below(2) ? 0.0f : EdgeValue(rng);
      } else if (forward_) {
        // A windowed sound frame, as the analysis transforms it.
        x[2 * i] = RandomUnit(rng) * window[i];
        x[2 * i + 1] = 0.0f;
      } else {
        // A spectrum of bins with magnitudes up to a few hundred.
        const double magnitude = 400.0 * std::fabs(double(RandomUnit(rng)));
        const double phase = 3.14159 * double(RandomUnit(rng));
        x[2 * i] = i <= n / 2 ? float(magnitude * std::cos(phase)) : 0.0f;
        x[2 * i + 1] = i <= n / 2 ? float(magnitude * std::sin(phase)) : 0.0f;
      }
    }
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&input_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    out->buffers.resize(1);
    CGuardedRows& rows = out->buffers[0];
    rows.Reset(1, input_.width(), input_.width(), 0);
    std::memcpy(rows.Row(0), input_.Row(0), size_t(input_.width()));
    float* x = reinterpret_cast<float*>(rows.Row(0));
    if (build < 0) {
      VocoderTransformReference(x, *constants_, forward_);
    } else {
      VocoderTransform(x, *constants_, forward_);
    }
  }

 private:
  CGuardedRows input_;
  bool forward_ = true;
};

// The analysis frame's forward transform, whose fast path puts the window,
// the reordering and the first pass in one walk and starts the butterflies
// at pass 1, against the window and the plain transform one after the
// other; the ring position is drawn, so that the frame may wrap anywhere.
class CVocoderFrameTransformAdapter : public CVocoderTransformAdapterBase {
 public:
  const char* Name() const override { return "VocoderFrameTransform"; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    const int32_t n = MakeConstants(width);
    first_ = int32_t(rng.Below(n));
    ring_.Reset(1, 4 * n, 4 * n, 0);
    float* ring = reinterpret_cast<float*>(ring_.Row(0));
    const bool edges = variant >= 0 && variant % 2 == 1;
    for (int32_t i = 0; i < n; ++i) ring[i] = edges ? EdgeValue(rng) : RandomUnit(rng);
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {&ring_}; }

  void Run(int32_t build, CKernelOutput* out) override {
    const int32_t n = constants_->frameSize;
    out->buffers.resize(1);
    CGuardedRows& rows = out->buffers[0];
    rows.Reset(1, 8 * n, 8 * n, 0);
    const float* ring = reinterpret_cast<const float*>(ring_.Row(0));
    float* x = reinterpret_cast<float*>(rows.Row(0));
    if (build < 0) {
      UVOCODERBINS::WindowReference(ring, first_, constants_->Window(), x, n);
      VocoderTransformReference(x, *constants_, true);
    } else {
      VocoderFrameTransform(ring, first_, x, *constants_);
    }
  }

 private:
  CGuardedRows ring_;
  int32_t first_ = 0;
};

}  // namespace

void AddVocoderTransformKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  adapters->push_back(std::make_unique<CVocoderTransformAdapter>());
  adapters->push_back(std::make_unique<CVocoderFrameTransformAdapter>());
}

}  // namespace kernel_check
