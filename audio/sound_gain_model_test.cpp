// The channel-count gain loops of both builds against a numpy float64 model
// of the per-sample rule (testdata/sound_gain_vectors.py): every sample and
// every written-back gain bit for bit (any NaN matches any NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/kernels/sound_loop_kernels.h"
#include "base/system/cpu_features.h"

namespace {

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  if (text == "=" || text == "-") return items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

std::vector<double> Doubles(const std::string& text) {
  std::vector<double> values;
  for (const std::string& item : SplitList(text)) values.push_back(std::strtod(item.c_str(), nullptr));
  return values;
}

// Samples as the record stores them: float32 bits, or int16 (byte-swapped
// for format 3).
std::vector<uint8_t> SampleBytes(const std::string& text, int32_t format) {
  std::vector<uint8_t> bytes;
  for (const std::string& item : SplitList(text)) {
    if (format == kSoundLoopFloat32) {
      const uint32_t bits = uint32_t(std::stoul(item, nullptr, 16));
      bytes.insert(bytes.end(), {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
    } else {
      const uint16_t bits = uint16_t(int16_t(std::stoi(item)));
      if (format == kSoundLoopSwappedInt16) {
        bytes.insert(bytes.end(), {uint8_t(bits >> 8), uint8_t(bits)});
      } else {
        bytes.insert(bytes.end(), {uint8_t(bits), uint8_t(bits >> 8)});
      }
    }
  }
  return bytes;
}

bool SameSample(const uint8_t* a, const uint8_t* b, int32_t format) {
  if (format != kSoundLoopFloat32) return std::memcmp(a, b, 2) == 0;
  float x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return (std::isnan(x) && std::isnan(y)) || std::memcmp(a, b, 4) == 0;
}

TEST(SoundGainModel, ChannelCountClassesEqualTheNumpyModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/sound_gain_vectors.txt");
  ASSERT_TRUE(in.good());
  int32_t cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int32_t record, channels, frames;
    std::string t, k, gains, steps, source, destination, expected, after;
    fields >> record >> channels >> frames >> t >> k >> gains >> steps >> source >> destination >> expected >> after;
    const int32_t format = (record % 6) / 2 + 1;
    const int32_t bytes = format == kSoundLoopFloat32 ? 4 : 2;
    const std::vector<uint8_t> want = SampleBytes(expected, format);
    std::vector<uint8_t> from = SampleBytes(source, format);
    SCOPED_TRACE(line.substr(0, 60));
    for (int32_t build : {2, 3}) {
      if ((RunnableKernelBuilds() & (1u << build)) == 0) continue;
      std::vector<uint8_t> to = SampleBytes(destination, format);
      SoundGainLoopPars pars{};
      const std::vector<double> g = Doubles(gains), s = Doubles(steps);
      for (int32_t j = 0; j < 8; ++j) pars.gains[j] = g[size_t(j)], pars.steps[j] = s[size_t(j)];
      pars.threshold = std::strtod(t.c_str(), nullptr);
      pars.knee = std::strtod(k.c_str(), nullptr);
      pars.limiterConstant = 1.0;
      pars.source = source == "-" ? nullptr : from.data();
      pars.destination = to.data();
      pars.frames = frames;
      pars.channels = channels;
      pars.format = format;
      const SoundLoopKernel kernel = USOUNDLOOPS::RecordTable(build)[record];
      kernel(&pars);
      EXPECT_EQ(pars.result, frames * channels) << "build " << build;
      for (size_t i = 0; i < want.size(); i += size_t(bytes)) {
        ASSERT_TRUE(SameSample(&to[i], &want[i], format)) << "build " << build << " sample " << i / size_t(bytes);
      }
      const std::vector<double> gainsAfter = Doubles(after);
      for (int32_t c = 0; c < channels; ++c) EXPECT_EQ(pars.gains[c], gainsAfter[size_t(c)]) << "build " << build;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
