// Pitch factor 2 doubles the frequency of the spectrum's peak, measured with
// numpy.fft on the vocoder's input and output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/phase_vocoder.h"

namespace {

// The frequency (Hz at 48 kHz) of the largest numpy.fft.rfft bin of a
// Hann-windowed float32 file.
double PeakFrequency(const std::vector<float>& samples, const std::string& name) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
  }
  const std::string script =
      "import sys, numpy as np; x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64); "
      "s = np.abs(np.fft.rfft(x * np.hanning(len(x)))); f = np.fft.rfftfreq(len(x), 1 / 48000.0); "
      "print(repr(float(f[int(np.argmax(s))])))";
  const std::string command = std::string(TARNIX_PYTHON) + " -c \"" + script + "\" " + path.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1.0;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::filesystem::remove(path);
  return read ? std::strtod(line, nullptr) : -1.0;
}

TEST(PhaseVocoderPitch, FactorTwoDoublesThePeak) {
  std::vector<float> in(48000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 441.3 * double(i) / 48000.0));
  }
  CCountedPtr<CChannelPhaseVocoder> v(new CChannelPhaseVocoder({2048, 32}, true));
  std::vector<float> out;
  std::vector<float> room(4096);
  for (size_t at = 0; at + 64 <= in.size(); at += 64) {
    const int32_t n = v->Process(room.data(), 1, 2.0, 1.0, 64, in.data() + at, 1);
    out.insert(out.end(), room.begin(), room.begin() + n);
  }
  // The first frame's worth of output still fades in.
  out.erase(out.begin(), out.begin() + 4096);
  const double before = PeakFrequency(in, "tarnix_vocoder_in.f32");
  const double after = PeakFrequency(out, "tarnix_vocoder_out.f32");
  ASSERT_GT(before, 0.0);
  ASSERT_GT(after, 0.0);
  EXPECT_NEAR(before, 441.3, 2.0);
  // Bins of 48000 / 2048 Hz: the shifted peak lands within a bin of 2x.
  EXPECT_NEAR(after / before, 2.0, 48000.0 / 2048.0 / before);
}

}  // namespace
