// The adapter chains' sample-rate conversion against libsoxr at its HQ
// setting on the same input: the quality signals of
// testdata/rate_converter_vectors.py (three sines left, a linear sweep right
// from 20 Hz up to 0.9 x the lower rate's Nyquist frequency, 48 <-> 44.1 kHz,
// 16-bit and float), each output compared with the ideal band-limited signal
// computed from its formula at the output instants. The SNR's band edge is
// the sweep's top, 0.9 x Nyquist (19,845 Hz for 44.1 kHz), inside soxr HQ's
// passband; the first and last 200 output frames (the filters' run-in) are
// left out. Ours must be at least as good as soxr's on every channel, to
// within 0.5 dB: soxr picks its vector code by processor, and where both
// are bound by the 16-bit input's own quantisation (about 87 dB) they lie
// within tenths of a dB of each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sockets/sound_socket.h"
#include "audio/testing/sound_socket_fakes.h"

#if defined(TARNIX_TEST_HAVE_SOXR)
#include <soxr.h>
#endif

namespace {

struct SoxrQualityCase {
  int32_t from = 0, to = 0, format = 0;
  int64_t frames = 0;
  std::vector<double> in, ideal;
};

std::vector<SoxrQualityCase> SoxrQualityCases() {
  std::vector<SoxrQualityCase> cases;
  std::ifstream file(TARNIX_TEST_DATA_DIR "/rate_converter_vectors.txt");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind != "quality") continue;
    SoxrQualityCase c;
    in >> c.from >> c.to >> c.format >> c.frames;
    c.in.resize(size_t(c.frames * 2));
    for (double& x : c.in) in >> x;
    c.ideal.resize(size_t(c.frames * c.to / c.from * 2));
    for (double& x : c.ideal) in >> x;
    cases.push_back(std::move(c));
  }
  return cases;
}

double SoxrCaseSnrDb(const std::vector<float>& got, const std::vector<double>& ideal, int32_t channel) {
  constexpr size_t kRunIn = 200;
  const size_t frames = std::min(got.size(), ideal.size()) / 2;
  double signal = 0, noise = 0;
  for (size_t f = kRunIn; f + kRunIn < frames; ++f) {
    const double want = ideal[f * 2 + size_t(channel)];
    const double err = got[f * 2 + size_t(channel)] - want;
    signal += want * want;
    noise += err * err;
  }
  return 10.0 * std::log10(signal / noise);
}

std::vector<uint8_t> SoxrCaseBytes(const SoxrQualityCase& c) {
  if (c.format == 2) {
    std::vector<int16_t> s(c.in.begin(), c.in.end());
    return sound_test::BytesOf(s);
  }
  std::vector<float> s(c.in.begin(), c.in.end());
  return sound_test::BytesOf(s);
}

TEST(SampleRateConverterSoxrTest, AtLeastSoxrHqOnTheSameInput) {
#if !defined(TARNIX_TEST_HAVE_SOXR)
  GTEST_SKIP() << "libsoxr is not installed";
#else
  const std::vector<SoxrQualityCase> cases = SoxrQualityCases();
  ASSERT_EQ(cases.size(), 4u) << "vectors missing";
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  for (const SoxrQualityCase& c : cases) {
    const std::string what = std::to_string(c.from) + " -> " + std::to_string(c.to) +
                             (c.format == 2 ? " Hz, 16-bit" : " Hz, float");
    const std::vector<uint8_t> bytes = SoxrCaseBytes(c);
    const int64_t outFrames = int64_t(c.ideal.size()) / 2;

    // Ours: the adapter chain with its default options.
    CSoundPullSocketPtr source(new sound_test::CBytesSoundSource(CSoundTraits(c.format, 2, c.from), bytes));
    CSoundPullSocketPtr adapted = source->MakeAdaptedSocket(CSoundTraits(6, 2, c.to));
    std::vector<uint8_t> read;
    sound_test::ReadFrames(*adapted, read, outFrames, 0);
    const std::vector<float> ours = sound_test::ValuesOf<float>(read);

    // soxr HQ, all input then the flush; its output is aligned with the input.
    const soxr_io_spec_t io = soxr_io_spec(c.format == 2 ? SOXR_INT16_I : SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(c.from, c.to, 2, &error, &io, &quality, nullptr);
    ASSERT_EQ(error, nullptr) << what;
    std::vector<float> theirs(size_t(outFrames * 2 + 64));
    size_t done = 0, got = 0;
    soxr_process(soxr, bytes.data(), size_t(c.frames), nullptr, theirs.data(), size_t(outFrames), &got);
    done += got;
    soxr_process(soxr, nullptr, 0, nullptr, theirs.data() + done * 2, size_t(outFrames) - done, &got);
    done += got;
    soxr_delete(soxr);
    theirs.resize(done * 2);
    ASSERT_GE(int64_t(ours.size()), outFrames * 2 - 2) << what;
    ASSERT_GE(int64_t(theirs.size()), outFrames * 2 - 2) << what;

    for (int32_t channel : {0, 1}) {
      const double oursDb = SoxrCaseSnrDb(ours, c.ideal, channel);
      const double theirsDb = SoxrCaseSnrDb(theirs, c.ideal, channel);
      std::printf("SNR %s, %s: ours %.1f dB, soxr HQ %.1f dB (passband to %.3f x Nyquist)\n", what.c_str(),
                  channel == 0 ? "sines" : "sweep to 0.9 x Nyquist", oursDb, theirsDb, quality.passband_end);
      EXPECT_GE(oursDb, theirsDb - 0.5) << what << " channel " << channel;
    }
  }
#endif
}

}  // namespace
