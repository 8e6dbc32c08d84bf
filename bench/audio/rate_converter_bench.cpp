// 48 -> 44.1 kHz stereo through the adapter chain's sample-rate converter
// (default options, and float tables), beside libsoxr at its HQ setting and libswresample's
// default on the same input in the same loop. Counters: "ours_xrt",
// "soxr_xrt", "swr_xrt" (seconds of sound converted per second), and
// "vs_soxr", "vs_swr" (our speed / theirs: above 1, ours is faster). The
// SNR of ours and of soxr against the ideal band-limited signal (three
// sines left, a sweep to 0.9 x 22.05 kHz right, computed from their
// formulas at the output instants) is printed once as "snr_*" counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/sockets/sound_socket.h"

#if TARNIX_BENCH_HAVE_SOXR
#include <soxr.h>
#endif
#if TARNIX_BENCH_HAVE_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

constexpr int32_t kBenchFromRate = 48000;
constexpr int32_t kBenchToRate = 44100;
constexpr int64_t kRateBenchFrames = kBenchFromRate * 4;  // 4 s a pass
constexpr double kSweepTop = 0.9 * kBenchToRate / 2;

// The test signal at time t: left three sines, right a linear sweep.
void IdealFrame(double t, double* out) {
  constexpr double kTau = 2 * std::numbers::pi;
  const double seconds = double(kRateBenchFrames) / kBenchFromRate;
  out[0] = 0.25 * (std::sin(kTau * 997 * t) + std::sin(kTau * 7001 * t + 0.3) + std::sin(kTau * 15013 * t + 1.1));
  const double k = (kSweepTop - 20.0) / seconds;
  out[1] = 0.5 * std::sin(kTau * (20.0 * t + 0.5 * k * t * t));
}

// A source over one block of interleaved samples, read at any position.
class CBenchSoundSource : public CSoundPullSocket {
 public:
  CBenchSoundSource(CSoundSampleType type, std::vector<uint8_t> bytes)
      : CSoundPullSocket(CSoundTraits(type, 2, kBenchFromRate)), mBytes(std::move(bytes)) {}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t at = r.position >= 0 ? r.position : mPosition;
    const int64_t frames = int64_t(mBytes.size()) / unitSize;
    const int64_t n = std::clamp<int64_t>(frames - at, 0, r.requested);
    if (n > 0) std::memcpy(r.frames.data, mBytes.data() + at * unitSize, size_t(n * unitSize));
    mPosition = at + n;
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override { return int64_t(mBytes.size()) / unitSize; }

 private:
  std::vector<uint8_t> mBytes;
  int64_t mPosition = 0;
};

struct CBenchInput {
  explicit CBenchInput(bool int16) : int16(int16) {
    floats.resize(size_t(kRateBenchFrames * 2));
    for (int64_t f = 0; f < kRateBenchFrames; ++f) {
      double frame[2];
      IdealFrame(double(f) / kBenchFromRate, frame);
      floats[size_t(f * 2)] = float(frame[0]);
      floats[size_t(f * 2 + 1)] = float(frame[1]);
    }
    shorts.resize(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) shorts[i] = int16_t(std::lround(floats[i] * 32767.0));
    if (int16) {
      for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(shorts[i] / 32768.0);
    }
  }
  const void* Data() const { return int16 ? static_cast<const void*>(shorts.data()) : floats.data(); }
  size_t Bytes() const { return floats.size() * (int16 ? 2 : 4); }

  bool int16;
  std::vector<float> floats;  // the input as float (for the SNR's reference)
  std::vector<int16_t> shorts;
};

constexpr int64_t kRateBenchOutFrames = kRateBenchFrames * kBenchToRate / kBenchFromRate;

std::vector<float> RunOurs(const CBenchInput& in, int32_t mode) {
  const uint8_t* p = static_cast<const uint8_t*>(in.Data());
  CSoundPullSocketPtr source(
      new CBenchSoundSource(in.int16 ? 2 : 6, std::vector<uint8_t>(p, p + in.Bytes())));
  CSampleRateConverterPars pars;
  pars.mode = mode;
  CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(6, 2, kBenchToRate), pars, 4096);
  std::vector<float> out(size_t(kRateBenchOutFrames * 2));
  CDataSocketRequest r(CFramePointer(adapted->GetTraits(), reinterpret_cast<uint8_t*>(out.data())), kRateBenchOutFrames,
                       0, nullptr, CSocketDeadline(), nullptr, 0);
  out.resize(size_t(std::max<int64_t>(adapted->Read(r), 0) * 2));
  return out;
}

#if TARNIX_BENCH_HAVE_SOXR
std::vector<float> RunSoxr(const CBenchInput& in) {
  soxr_io_spec_t io = soxr_io_spec(in.int16 ? SOXR_INT16_I : SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_t soxr = soxr_create(kBenchFromRate, kBenchToRate, 2, &error, &io, &quality, nullptr);
  std::vector<float> out(size_t(kRateBenchOutFrames * 2 + 64));
  size_t done = 0, got = 0;
  soxr_process(soxr, in.Data(), size_t(kRateBenchFrames), nullptr, out.data(), size_t(kRateBenchOutFrames), &got);
  done += got;
  soxr_process(soxr, nullptr, 0, nullptr, out.data() + done * 2, size_t(kRateBenchOutFrames) - done, &got);
  done += got;
  soxr_delete(soxr);
  out.resize(done * 2);
  return out;
}
#endif

#if TARNIX_BENCH_HAVE_SWRESAMPLE
std::vector<float> RunSwr(const CBenchInput& in) {
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* swr = nullptr;
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kBenchToRate, &stereo,
                      in.int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT, kBenchFromRate, 0, nullptr);
  swr_init(swr);
  std::vector<float> out(size_t(kRateBenchOutFrames * 2 + 256));
  uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* inPlane = static_cast<const uint8_t*>(in.Data());
  int done = swr_convert(swr, &outPlane, int(kRateBenchOutFrames + 128), &inPlane, int(kRateBenchFrames));
  outPlane += std::max(done, 0) * 8;
  done += std::max(swr_convert(swr, &outPlane, int(kRateBenchOutFrames + 128 - done), nullptr, 0), 0);
  swr_free(&swr);
  out.resize(size_t(std::max(done, 0) * 2));
  return out;
}
#endif

// SNR of one channel against the ideal signal, without the ends.
double BenchSnrDb(const std::vector<float>& got, int32_t channel) {
  double signal = 0, noise = 0;
  const int64_t frames = int64_t(got.size()) / 2;
  for (int64_t f = 1000; f + 1000 < frames; ++f) {
    double ideal[2];
    IdealFrame(double(f) / kBenchToRate, ideal);
    const double err = got[size_t(f * 2 + channel)] - ideal[channel];
    signal += ideal[channel] * ideal[channel];
    noise += err * err;
  }
  return 10 * std::log10(signal / noise);
}

template <class F>
double TimeOf(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RateConverter48To44(benchmark::State& state) {
  const CBenchInput in(state.range(0) == 16);
  const auto mode = static_cast<int32_t>(state.range(1));
  double ours = 0, soxr = 0, swr = 0;
  for (auto _ : state) {
    ours += TimeOf([&] { benchmark::DoNotOptimize(RunOurs(in, mode)); });
#if TARNIX_BENCH_HAVE_SOXR
    soxr += TimeOf([&] { benchmark::DoNotOptimize(RunSoxr(in)); });
#endif
#if TARNIX_BENCH_HAVE_SWRESAMPLE
    swr += TimeOf([&] { benchmark::DoNotOptimize(RunSwr(in)); });
#endif
  }
  const double sound = double(state.iterations()) * kRateBenchFrames / kBenchFromRate;
  state.counters["ours_xrt"] = sound / ours;
  const std::vector<float> oursOut = RunOurs(in, mode);
  state.counters["snr_ours_sines"] = BenchSnrDb(oursOut, 0);
  state.counters["snr_ours_sweep"] = BenchSnrDb(oursOut, 1);
#if TARNIX_BENCH_HAVE_SOXR
  state.counters["soxr_xrt"] = sound / soxr;
  state.counters["vs_soxr"] = soxr / ours;
  const std::vector<float> soxrOut = RunSoxr(in);
  state.counters["snr_soxr_sines"] = BenchSnrDb(soxrOut, 0);
  state.counters["snr_soxr_sweep"] = BenchSnrDb(soxrOut, 1);
#endif
#if TARNIX_BENCH_HAVE_SWRESAMPLE
  state.counters["swr_xrt"] = sound / swr;
  state.counters["vs_swr"] = swr / ours;
#endif
}

// {16: 16-bit input, 32: float input; the converters' mode: 1 the chains'
// default (double tables), 2 float tables}.
BENCHMARK(BM_RateConverter48To44)->Args({16, 1})->Args({32, 1})->Args({16, 2})->Args({32, 2})->Unit(
    benchmark::kMillisecond);

}  // namespace
