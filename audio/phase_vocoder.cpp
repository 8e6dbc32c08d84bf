#include "audio/phase_vocoder.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numbers>

#include "audio/kernels/vocoder_bin_kernels.h"
#include "audio/kernels/vocoder_transform_kernels.h"
#include "base/objects/once_static.h"
#include "base/objects/result.h"
#include "base/system/app_var.h"
#include "base/system/cpu_features.h"
#include "base/threads/spin_lock.h"
#include "convert/specced_constant_cells.h"

namespace {

constexpr double kVocoderTwoPi = 2.0 * std::numbers::pi;
constexpr int32_t kVocoderTableSize = 8192;
constexpr int32_t kVocoderMaxStages = 16;

double VocoderSquareRoot(double x) { return std::sqrt(x); }
double VocoderArcTangent(double x) { return std::atan(x); }
double VocoderSine(double x) { return std::sin(x); }
double VocoderCosine(double x) { return std::cos(x); }

// An overlap above N would make the hop 0: a primed vocoder would then
// start writing its ring at index -1, and no frame would follow every hop.
// An input sample as the ring keeps it: NaN and the infinities as 0, and
// magnitudes capped at 2^60, far beyond any sound, so that neither float
// transform of a frame of up to 65,536 points can overflow. One NaN or
// infinity would otherwise reach every bin and, through the accumulated
// synthesis phases, every later frame of the channel.
float VocoderInputSample(float x) {
  constexpr float kLimit = 0x1p60f;
  if (!std::isfinite(x)) return 0.0f;
  return x > kLimit ? kLimit : (x < -kLimit ? -kLimit : x);
}

bool IsValidVocoderSpec(const CPhaseVocoderSpec& spec) {
  const int32_t n = spec.frameSize;
  return n >= 512 && n <= kPhaseVocoderMaxFrameSize && (n & (n - 1)) == 0 && spec.overlap >= 16 &&
         spec.overlap <= n;
}

// The bit-reversal permutation of the n complex points at x, point by point
// (reversal: each point's float index after it).
void VocoderReorder(float* x, int32_t n, const int32_t* reversal) {
  for (int32_t i = 1; i <= n - 2; ++i) {
    const int32_t r = reversal[i];
    if (2 * i < r) {
      std::swap(x[2 * i], x[r]);
      std::swap(x[2 * i + 1], x[r + 1]);
    }
  }
}

// One butterfly of the plain transform: the points at float indices i and
// j (= i + the pass's span) through the factor (wr, wi), in double.
inline void VocoderButterfly(float* x, int64_t i, int64_t j, double wr, double wi) {
  const double tr = wr * x[j] - wi * x[j + 1];
  const double ti = wr * x[j + 1] + wi * x[j];
  const double xr = x[i], xi = x[i + 1];
  x[j] = static_cast<float>(xr - tr);
  x[j + 1] = static_cast<float>(xi - ti);
  x[i] = static_cast<float>(xr + tr);
  x[i + 1] = static_cast<float>(xi + ti);
}

// The same through the list of swaps: no test per point, a point pair
// moved as one 8-byte word. No point is in two swaps, so two swaps' four
// loads go ahead of their stores; the count is read once (a store through
// the points could otherwise alias it and force a reload per swap).
void VocoderReorderBySwaps(float* x, const CPhaseVocoderConstants& k) {
  const int32_t* swaps = k.ReversalSwaps();
  const int32_t count = k.ReversalSwapCount();
  int32_t p = 0;
  for (; p + 2 <= count; p += 2) {
    float* a = x + swaps[2 * p];
    float* b = x + swaps[2 * p + 1];
    float* c = x + swaps[2 * p + 2];
    float* d = x + swaps[2 * p + 3];
    uint64_t va, vb, vc, vd;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    std::memcpy(&vc, c, sizeof vc);
    std::memcpy(&vd, d, sizeof vd);
    std::memcpy(a, &vb, sizeof vb);
    std::memcpy(b, &va, sizeof va);
    std::memcpy(c, &vd, sizeof vd);
    std::memcpy(d, &vc, sizeof vc);
  }
  for (; p < count; ++p) {
    float* a = x + swaps[2 * p];
    float* b = x + swaps[2 * p + 1];
    uint64_t va, vb;
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vb, b, sizeof vb);
    std::memcpy(a, &vb, sizeof vb);
    std::memcpy(b, &va, sizeof va);
  }
}

using UVOCODERTRANSFORM::ButterflyKernel;

constexpr TKernelBuildRecord<ButterflyKernel> kButterflyBuilds = {
    {nullptr, nullptr, UVOCODERTRANSFORM::build2::Butterflies, UVOCODERTRANSFORM::build3::Butterflies}};

constinit CKernelUnitPreference gVocoderTransformUnit{"UVOCODERTRANSFORM", kBuildAvx2};
[[maybe_unused]] const bool gVocoderTransformUnitRegistered = (RegisterKernelUnit(&gVocoderTransformUnit), true);

// a when pick, else b, bit for bit, without a branch: the vocoder's per-bin
// choices (signs, quadrants) follow the sound and would be mispredicted
// about every other bin.
double PickDouble(bool pick, double a, double b) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(pick);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
}

// Brings u below 4 by quarters and doubles m as often, as the loop
// "while (u >= 4) { u *= 0.25; m *= 2; }" does, with the count read from
// u's exponent: every quarter of a value of at least 4 is exact, so one
// product by the power of two gives the same u. Not a number or infinity
// takes the loop itself.
void ScaleBelowFour(double& u, double& m) {
  const uint64_t field = (std::bit_cast<uint64_t>(u) >> 52) & 0x7FF;
  if (field == 0x7FF) {
    while (u >= 4.0) {
      u *= 0.25;
      m *= 2.0;
    }
    return;
  }
  // u in [2^e, 2^(e+1)) with e = field - 1023 takes floor(e / 2) quarters
  // when e >= 2, none below (negative u never comes: it is a sum of squares).
  const int64_t e = static_cast<int64_t>(field) - 1023;
  const int64_t k = e >= 2 ? e / 2 : 0;
  u *= std::bit_cast<double>(static_cast<uint64_t>(1023 - 2 * k) << 52);
  m *= std::bit_cast<double>(static_cast<uint64_t>(1023 + k) << 52);
}

// fmod(q, 2) != 0 for a whole q: the low bit where q converts exactly (every
// double from 2^53 on is even), fmod itself for infinities and NaN.
bool IsOddWhole(double q) {
  if (std::fabs(q) < 0x1p53) return (static_cast<int64_t>(q) & 1) != 0;
  return std::fmod(q, 2.0) != 0.0;
}

using UVOCODERBINS::CBinTable;

// CFunctionLookupTable::Lookup over the kernels' view of a table.
double LookupIn(const CBinTable& t, double x) {
  if (std::isnan(x)) return x;
  if (x <= t.minimum) return t.values[0];
  if (x >= t.maximum) return t.values[t.count - 1];
  const double p = (x - t.minimum) * t.scale;
  int32_t i = static_cast<int32_t>(p);
  if (i > t.count - 2) i = t.count - 2;
  return t.values[i] + (t.values[i + 1] - t.values[i]) * (p - double(i));
}

// The same over one table of a pair (which: 0 the first, 1 the second).
double LookupIn(const UVOCODERBINS::CBinTablePair& t, int32_t which, double x) {
  if (std::isnan(x)) return x;
  if (x <= t.minimum) return t.pairs[which];
  if (x >= t.maximum) return t.pairs[2 * (t.count - 1) + which];
  const double p = (x - t.minimum) * t.scale;
  int32_t i = static_cast<int32_t>(p);
  if (i > t.count - 2) i = t.count - 2;
  return t.pairs[2 * i + which] + (t.pairs[2 * i + 2 + which] - t.pairs[2 * i + which]) * (p - double(i));
}

// atan2 through the arc-tangent table where both parts are normal and the
// ratio lies in [0, 1]; the library elsewhere.
double VocoderPhase(double re, double im, const CBinTable& arcTangent) {
  if (im == 0.0) return std::signbit(re) ? std::copysign(std::numbers::pi, im) : std::copysign(0.0, im);
  if (re == 0.0) return std::copysign(std::numbers::pi / 2.0, im);
  if (std::isnormal(re) && std::isnormal(im)) {
    const double ratio = std::fabs(im / re);
    if (ratio <= 1.0) {
      const double a = LookupIn(arcTangent, ratio);
      const double q = re > 0.0 ? a : std::numbers::pi - a;
      return im > 0.0 ? q : -q;
    }
  }
  return std::atan2(im, re);
}

constexpr TKernelBuildRecord<UVOCODERBINS::WindowKernel> kWindowBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::Window, UVOCODERBINS::build3::Window}};
constexpr TKernelBuildRecord<UVOCODERBINS::WindowFirstPassKernel> kWindowFirstPassBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::WindowFirstPass, UVOCODERBINS::build3::WindowFirstPass}};
constexpr TKernelBuildRecord<UVOCODERBINS::OverlapAddKernel> kOverlapAddBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::OverlapAdd, UVOCODERBINS::build3::OverlapAdd}};
constexpr TKernelBuildRecord<UVOCODERBINS::AnalysisKernel> kAnalysisBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::Analysis, UVOCODERBINS::build3::Analysis}};
constexpr TKernelBuildRecord<UVOCODERBINS::FrequencyKernel> kFrequencyBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::Frequencies, UVOCODERBINS::build3::Frequencies}};
constexpr TKernelBuildRecord<UVOCODERBINS::SynthesisKernel> kSynthesisBuilds = {
    {nullptr, nullptr, UVOCODERBINS::build2::Synthesis, UVOCODERBINS::build3::Synthesis}};

constinit CKernelUnitPreference gVocoderBinsUnit{"UVOCODERBINS", kBuildAvx2};
[[maybe_unused]] const bool gVocoderBinsUnitRegistered = (RegisterKernelUnit(&gVocoderBinsUnit), true);

// ---- The process-wide cache of constants, one per vocoder description

using CVocoderConstantsMap = std::map<CPhaseVocoderSpec, CCountedPtr<CPhaseVocoderConstants>>;

constexpr const char* kVocoderConstantsSubName = "TSignatureIDString<class CPhaseVocoderConstants>::Get";

void MakeVocoderConstantsMap(void** value) { *value = new (std::nothrow) CVocoderConstantsMap(); }
void FreeVocoderConstantsMap(void** value) {
  delete static_cast<CVocoderConstantsMap*>(*value);
  *value = nullptr;
}

class CVocoderMapVariable : public CAppVariable {
 public:
  CVocoderMapVariable()
      : CAppVariable("TSpeccedConstant<CONSTANT>::sTreap_apv", MakeVocoderConstantsMap, FreeVocoderConstantsMap,
                     kVocoderConstantsSubName) {}
};

}  // namespace

// ---- The transform

void VocoderTransformReference(float* x, const CPhaseVocoderConstants& k, bool forward) {
  VocoderReorder(x, k.frameSize, k.BitReversal());
  const int64_t floats = int64_t(2) * k.frameSize;
  const float* steps = k.TwiddleSteps();
  for (int32_t s = 0; s < k.Stages(); ++s) {
    const int64_t m = int64_t(2) << s;
    const double c = steps[2 * s];
    const double t = forward ? -double(steps[2 * s + 1]) : double(steps[2 * s + 1]);
    double wr = 1.0, wi = 0.0;
    for (int64_t o = 0; o < m; o += 2) {
      for (int64_t i = o; i < floats; i += 2 * m) VocoderButterfly(x, i, i + m, wr, wi);
      const double nr = wr * c - wi * t;
      wi = wi * c + wr * t;
      wr = nr;
    }
  }
}

void VocoderTransform(float* x, const CPhaseVocoderConstants& k, bool forward) {
  const ButterflyKernel butterflies = SelectKernelBuild(kButterflyBuilds, -1, gVocoderTransformUnit);
  if (butterflies == nullptr) {
    VocoderTransformReference(x, k, forward);
    return;
  }
  VocoderReorderBySwaps(x, k);
  butterflies(x, k.ButterflyTwiddles(forward), k.Stages(), 0);
}

void VocoderFrameTransform(const float* ring, int32_t first, float* points, const CPhaseVocoderConstants& k) {
  const ButterflyKernel butterflies = SelectKernelBuild(kButterflyBuilds, -1, gVocoderTransformUnit);
  const CVocoderBinKernels bins = SelectVocoderBinKernels();
  if (butterflies == nullptr) {
    bins.window(ring, first, k.Window(), points, k.frameSize);
    VocoderTransformReference(points, k, true);
    return;
  }
  bins.windowFirstPass(ring, first, k.Window(), k.BitReversal(), points, k.frameSize);
  butterflies(points, k.ButterflyTwiddles(true), k.Stages(), 1);
}

CKernelUnitPreference& VocoderTransformPreference() { return gVocoderTransformUnit; }

int32_t VocoderTransformBuild() {
  return KernelBuildOf(kButterflyBuilds, SelectKernelBuild(kButterflyBuilds, -1, gVocoderTransformUnit));
}

// ---- The per-bin passes

namespace UVOCODERBINS {

int32_t AnalysisReference(const float* points, int32_t first, int32_t end, float* magnitudes,
                          double* phases, int32_t* library, int32_t libraryCount,
                          const CBinTable& squareRoot, const CBinTable& arcTangent) {
  for (int32_t b = first; b < end; ++b) {
    const double re = points[2 * b], im = points[2 * b + 1];
    double u = re * re + im * im;
    double m = 2.0;
    ScaleBelowFour(u, m);
    magnitudes[b] = static_cast<float>(m * LookupIn(squareRoot, u));
    if (im == 0.0 || re == 0.0) {  // silence and the edge bins: rare
      phases[b] = VocoderPhase(re, im, arcTangent);
      continue;
    }
    // The choices without a branch on the sound.
    const double ratio = std::fabs(im / re);
    const bool table = std::isnormal(re) && std::isnormal(im) && ratio <= 1.0;
    const double a = LookupIn(arcTangent, PickDouble(table, ratio, 0.5));
    const double q = PickDouble(re > 0.0, a, std::numbers::pi - a);
    phases[b] = PickDouble(im > 0.0, q, -q);
    library[libraryCount] = b;
    libraryCount += table ? 0 : 1;
  }
  return libraryCount;
}

void FrequencyReference(const double* phases, const float* magnitudes, float* previous, float* analysis,
                        int32_t first, int32_t end, double expected, double toBins) {
  for (int32_t b = first; b < end; ++b) {
    const double phi = phases[b];
    double d = phi - double(previous[b]) - double(b) * expected;
    previous[b] = static_cast<float>(phi);
    double q = std::trunc(d / std::numbers::pi);
    q = PickDouble(IsOddWhole(q), q + PickDouble(q > 0.0, 1.0, -1.0), q);
    d -= q * std::numbers::pi;
    analysis[2 * b] = magnitudes[b];
    analysis[2 * b + 1] = static_cast<float>(double(b) + d * toBins);
  }
}

void SynthesisReference(float* points, float* phaseSum, int32_t first, int32_t end, double advance,
                        const CBinTablePair& sineCosine) {
  for (int32_t b = first; b < end; ++b) {
    double t = double(phaseSum[b]) + double(points[2 * b + 1]) * advance;
    while (t >= kVocoderTwoPi) t -= kVocoderTwoPi;
    while (t <= -kVocoderTwoPi) t += kVocoderTwoPi;
    phaseSum[b] = static_cast<float>(t);
    const double a = std::fabs(t);
    const double magnitude = points[2 * b];
    const double s = LookupIn(sineCosine, 0, a);
    points[2 * b] = static_cast<float>(magnitude * LookupIn(sineCosine, 1, a));
    points[2 * b + 1] = static_cast<float>(magnitude * PickDouble(t < 0.0, -s, s));
  }
}

void WindowReference(const float* ring, int32_t first, const float* window, float* points, int32_t n) {
  for (int32_t l = 0; l < n; ++l) {
    points[2 * l] = ring[(first + l) & (n - 1)] * window[l];
    points[2 * l + 1] = 0.0f;
  }
}

// Window, the transform's reordering and its first pass one after the
// other, each as the plain transform has it.
void WindowFirstPassReference(const float* ring, int32_t first, const float* window, const int32_t* reversal,
                              float* points, int32_t n) {
  WindowReference(ring, first, window, points, n);
  VocoderReorder(points, n, reversal);
  for (int64_t i = 0; i < int64_t(2) * n; i += 4) VocoderButterfly(points, i, i + 2, 1.0, 0.0);
}

void OverlapAddReference(const float* points, const float* window, float* accumulator, int32_t start, int32_t n,
                         double gain) {
  for (int32_t l = 0; l < n; ++l) {
    float& sum = accumulator[(start + l) & (n - 1)];
    sum += static_cast<float>(double(points[2 * l] * window[l]) * gain);
  }
}

}  // namespace UVOCODERBINS

CVocoderBinKernels SelectVocoderBinKernels() {
  CVocoderBinKernels kernels = {SelectKernelBuild(kWindowBuilds, -1, gVocoderBinsUnit),
                                SelectKernelBuild(kWindowFirstPassBuilds, -1, gVocoderBinsUnit),
                                SelectKernelBuild(kAnalysisBuilds, -1, gVocoderBinsUnit),
                                SelectKernelBuild(kFrequencyBuilds, -1, gVocoderBinsUnit),
                                SelectKernelBuild(kSynthesisBuilds, -1, gVocoderBinsUnit),
                                SelectKernelBuild(kOverlapAddBuilds, -1, gVocoderBinsUnit)};
  if (kernels.window == nullptr) kernels.window = UVOCODERBINS::WindowReference;
  if (kernels.windowFirstPass == nullptr) kernels.windowFirstPass = UVOCODERBINS::WindowFirstPassReference;
  if (kernels.overlapAdd == nullptr) kernels.overlapAdd = UVOCODERBINS::OverlapAddReference;
  if (kernels.analysis == nullptr) kernels.analysis = UVOCODERBINS::AnalysisReference;
  if (kernels.frequencies == nullptr) kernels.frequencies = UVOCODERBINS::FrequencyReference;
  if (kernels.synthesis == nullptr) kernels.synthesis = UVOCODERBINS::SynthesisReference;
  return kernels;
}

CKernelUnitPreference& VocoderBinsPreference() { return gVocoderBinsUnit; }

int32_t VocoderBinsBuild() {
  return KernelBuildOf(kAnalysisBuilds, SelectKernelBuild(kAnalysisBuilds, -1, gVocoderBinsUnit));
}

// ---- CFunctionLookupTable

CFunctionLookupTable::CFunctionLookupTable(double (*function)(double), double minimum, double maximum,
                                           int32_t count)
    : mFunction(function),
      mMinimum(minimum),
      mMaximum(maximum),
      mCount(count),
      mValues(new double[size_t(count)]),
      mScale(double(count - 1) / (maximum - minimum)) {
  const double step = (maximum - minimum) / double(count - 1);
  mValues[0] = function(minimum);
  for (int32_t i = 1; i < count - 1; ++i) mValues[i] = function(minimum + double(i) * step);
  mValues[count - 1] = function(maximum);
}

// ---- CPhaseVocoderConstants

CPhaseVocoderConstants::CPhaseVocoderConstants(const CPhaseVocoderSpec& spec)
    : CPhaseVocoderSpec(spec),
      sine(VocoderSine, 0.0, kVocoderTwoPi, kVocoderTableSize),
      cosine(VocoderCosine, 0.0, kVocoderTwoPi, kVocoderTableSize),
      squareRoot(VocoderSquareRoot, 0.0, 4.0, kVocoderTableSize),
      arcTangent(VocoderArcTangent, 0.0, 1.0, kVocoderTableSize) {
  // Checked before the block is sized by N: frame sizes above 65,536 would
  // need more twiddle steps than the block holds.
  if (!IsValidVocoderSpec(spec)) ThrowIfFailed(kResultFail);
  const int32_t n = frameSize;
  const size_t bytes = size_t(n) * sizeof(float) + size_t(n) * sizeof(int32_t) +
                       size_t(kVocoderMaxStages) * 2 * sizeof(float);
  mBlock.reset(new uint8_t[bytes]());
  mWindow = reinterpret_cast<float*>(mBlock.get());
  mBitReversal = reinterpret_cast<int32_t*>(mWindow + n);
  mTwiddles = reinterpret_cast<float*>(mBitReversal + n);
  while ((int32_t(1) << mStages) < n) ++mStages;

  for (int32_t i = 1; i <= n - 2; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < mStages; ++b) r |= ((i >> b) & 1) << (mStages - 1 - b);
    mBitReversal[i] = 2 * r;
    if (i < r) ++mReversalSwapCount;
  }
  mReversalSwaps.reset(new int32_t[size_t(2) * size_t(mReversalSwapCount)]);
  for (int32_t i = 1, p = 0; i <= n - 2; ++i) {
    if (2 * i < mBitReversal[i]) {
      mReversalSwaps[2 * p] = 2 * i;
      mReversalSwaps[2 * p + 1] = mBitReversal[i];
      ++p;
    }
  }
  for (int32_t s = 0; s < mStages; ++s) {
    const double angle = std::numbers::pi / double(int64_t(1) << s);
    mTwiddles[2 * s] = static_cast<float>(std::cos(angle));
    mTwiddles[2 * s + 1] = static_cast<float>(std::sin(angle));
  }
  // The plain transform's running factors, pass by pass, with the same
  // operations in the same order (see VocoderTransformReference).
  mButterflyTwiddles.reset(new double[size_t(8) * size_t(n - 1)]);
  for (const bool forward : {true, false}) {
    double* table = mButterflyTwiddles.get() + (forward ? 0 : 4 * (size_t(n) - 1));
    for (int32_t s = 0; s < mStages; ++s) {
      const double c = mTwiddles[2 * s];
      const double t = forward ? -double(mTwiddles[2 * s + 1]) : double(mTwiddles[2 * s + 1]);
      double wr = 1.0, wi = 0.0;
      const size_t factors = size_t(1) << s;
      double* real = table + 4 * (factors - 1);
      double* imaginary = real + 2 * factors;
      for (int64_t o = 0; o < (int64_t(1) << s); ++o) {
        real[2 * o] = real[2 * o + 1] = wr;
        imaginary[2 * o] = imaginary[2 * o + 1] = wi;
        const double nr = wr * c - wi * t;
        wi = wi * c + wr * t;
        wr = nr;
      }
    }
  }
  const UVOCODERBINS::CBinTable sineView = sine.View(), cosineView = cosine.View();
  mSineCosine.reset(new double[size_t(2) * size_t(sineView.count)]);
  for (int32_t i = 0; i < sineView.count; ++i) {
    mSineCosine[2 * size_t(i)] = sineView.values[i];
    mSineCosine[2 * size_t(i) + 1] = cosineView.values[i];
  }
  for (int32_t i = 0; i < n; ++i) {
    mWindow[i] = static_cast<float>(0.5 - 0.5 * std::cos(kVocoderTwoPi * double(i) / double(n)));
  }
}

CPhaseVocoderConstants::~CPhaseVocoderConstants() = default;

CCountedPtr<CPhaseVocoderConstants> FindOrMakePhaseVocoderConstants(const CPhaseVocoderSpec& spec) {
  static CAppVariable* const lockVariable = [] {
    CAppVariable* attached = nullptr;
    AttachSpecLock(nullptr, "TSpeccedConstant<CONSTANT>::sLock_apv", MakeSpecLockCell, kVocoderConstantsSubName,
                   &attached);
    return attached;
  }();
  static TOnceStatic<CVocoderMapVariable> mapVariable;
  // This module's own cache, for a process without the registry.
  static CSpinLock localLock;
  static CVocoderConstantsMap localMap;
  auto* lock = lockVariable != nullptr ? static_cast<CSpinLock*>(lockVariable->GetValue()) : nullptr;
  auto* map = static_cast<CVocoderConstantsMap*>(mapVariable.Get().GetValue());
  if (lock == nullptr || map == nullptr) {
    lock = &localLock;
    map = &localMap;
  }
  CSpinLockGuard guard(lock);
  auto found = map->find(spec);
  if (found != map->end()) return found->second;
  CCountedPtr<CPhaseVocoderConstants> made(new CPhaseVocoderConstants(spec));
  map->emplace(spec, made);
  return made;
}

// ---- CChannelPhaseVocoder

CChannelPhaseVocoder::CChannelPhaseVocoder(const CPhaseVocoderSpec& spec, bool prime)
    : CPhaseVocoderSpec(spec), mConstants(FindOrMakePhaseVocoderConstants(spec)), mPrime(prime) {
  const int32_t n = frameSize;
  mBlock.reset(new float[size_t(5) * n + 6]());
  mPhases.reset(new double[size_t(n / 2 + 1)]);
  mLibraryBins.reset(new int32_t[size_t(n / 2 + 1)]);
  mMagnitudes.reset(new float[size_t(n / 2 + 1)]);
  mRing = mBlock.get();
  mWork = mRing + n;
  mAccumulator = mWork + 2 * n + 4;
  mPreviousPhase = mAccumulator + n;
  mPhaseSum = mPreviousPhase + n / 2 + 1;
  mNextFrameIndex = Hop();
  mWriteIndex = prime ? Hop() - 1 : 0;
}

CChannelPhaseVocoder::~CChannelPhaseVocoder() = default;

void CChannelPhaseVocoder::Reset() {
  std::memset(mRing, 0, sizeof(float) * size_t(frameSize));
  mNextFrameIndex = Hop();
  mWriteIndex = mPrime ? Hop() - 1 : 0;
}

int32_t CChannelPhaseVocoder::Process(float* out, int32_t outStride, double pitchFactor, double playbackSpeed,
                                      int32_t count, const float* in, int32_t inStride) {
  const int32_t n = frameSize;
  const int32_t hop = Hop();
  int32_t total = 0;
  for (int32_t c = 0; c < count; ++c) {
    mRing[mWriteIndex] = VocoderInputSample(in[int64_t(c) * inStride]);
    if (++mWriteIndex == n) mWriteIndex = 0;
    if (mWriteIndex != mNextFrameIndex) continue;
    mNextFrameIndex += hop;
    if (mNextFrameIndex >= n) mNextFrameIndex -= n;

    const double p0 = mSynthesisPosition;
    const double p1 = p0 + double(n) / (double(overlap) * playbackSpeed);
    const int32_t start = static_cast<int32_t>(p0);
    const int32_t produced = static_cast<int32_t>(p1) - start;
    mSynthesisPosition = p1;
    while (mSynthesisPosition >= double(n)) mSynthesisPosition -= double(n);
    ProcessFrame(pitchFactor, playbackSpeed);
    // Overlap-add, then hand out the finished head of the accumulator.
    const float* window = mConstants->Window();
    // Overlapped squared Hann windows sum to 3/8 x overlap x speed: the 2/3
    // makes speed 1 give back its input at its own level (without it every
    // vocoded sample came out 1.5 times too loud).
    const double gain = 2.0 * std::sqrt(playbackSpeed) / (double(n / 2) * double(overlap) * playbackSpeed) *
                        (2.0 / 3.0);
    SelectVocoderBinKernels().overlapAdd(mWork, window, mAccumulator, start & (n - 1), n, gain);
    for (int32_t j = 0; j < produced; ++j) {
      float& sum = mAccumulator[(start + j) & (n - 1)];
      out[int64_t(total + j) * outStride] = sum;
      sum = 0.0f;
    }
    total += produced;
  }
  return total;
}

void CChannelPhaseVocoder::ProcessFrame(double pitchFactor, double playbackSpeed) {
  const CPhaseVocoderConstants& k = *mConstants;
  const int32_t n = frameSize;
  const int32_t half = n / 2;
  const int32_t hop = Hop();
  float* work = mWork;

  const CVocoderBinKernels bins = SelectVocoderBinKernels();
  VocoderFrameTransform(mRing, mWriteIndex, work, k);

  // Analysis: magnitude and true frequency (in bins) of every bin, written
  // behind the points still to be read.
  float* analysis = work + n + 2;
  const double expected = double(hop) * kVocoderTwoPi / double(n);
  // Phase deviation per hop -> bins: overlap / (2 pi).
  const double toBins = double(overlap) / kVocoderTwoPi;
  // Three passes over the bins (see UVOCODERBINS): the magnitudes and the
  // table's phases; the library's phases of the bins the table does not
  // cover (about half); the true frequencies.
  double* phases = mPhases.get();
  float* magnitudes = mMagnitudes.get();
  const int32_t libraryCount = bins.analysis(work, 0, half + 1, magnitudes, phases, mLibraryBins.get(), 0,
                                             k.squareRoot.View(), k.arcTangent.View());
  for (int32_t i = 0; i < libraryCount; ++i) {
    const int32_t b = mLibraryBins[i];
    phases[b] = std::atan2(double(work[2 * b + 1]), double(work[2 * b]));
  }
  // The last pass reads only the scratch arrays, so with no pitch shift it
  // writes the pairs at the front, where the synthesis takes them, and no
  // copy follows.
  bins.frequencies(phases, magnitudes, mPreviousPhase, pitchFactor == 1.0 ? work : analysis, 0, half + 1,
                   expected, toBins);

  // Pitch shift: the pairs move to the front, bin k to bin trunc(k x factor).
  if (pitchFactor != 1.0) {
    std::memset(work, 0, sizeof(float) * size_t(2 * half + 2));
    for (int32_t b = 0; b <= half; ++b) {
      const double target = std::trunc(double(b) * pitchFactor);
      if (target > double(half)) continue;
      const int32_t j = static_cast<int32_t>(target);
      work[2 * j] += analysis[2 * b];
      work[2 * j + 1] = static_cast<float>(double(analysis[2 * b + 1]) * pitchFactor);
    }
  }
  std::memset(analysis, 0, sizeof(float) * size_t(2 * half + 2));

  // Synthesis with accumulated phases.
  const double advance = kVocoderTwoPi / (double(overlap) * playbackSpeed);
  bins.synthesis(work, mPhaseSum, 0, half + 1, advance, k.SineCosine());
  VocoderTransform(work, k, false);
}
