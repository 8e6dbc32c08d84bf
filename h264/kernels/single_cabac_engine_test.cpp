// The CABAC decoding engine of the single-pass kernels, each build against
// the one-bit-at-a-time model of h264/testdata/cabac_model.py: bins, context
// states, codIRange and the bit position after random bin sequences (data
// the model's encoder wrote, and random data), the starts that fail, and
// data that runs out (fetches past the end read zeros).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/kernels/single/single_state.h"

namespace {

using CabacBinsFunction = int32_t (*)(const uint8_t*, int32_t, int32_t, const uint16_t*, int32_t,
                                      uint8_t*, const uint8_t (*)[6], uint8_t*, uint32_t*);

struct CabacEngineBuild {
  const char* name;
  CabacBinsFunction decode;
};

std::vector<CabacEngineBuild> CabacEngineBuilds() {
  std::vector<CabacEngineBuild> builds;
  if (HasFeature(kFeatureAVX2)) builds.push_back({"build2", H2SINGLE::build2::CabacDecodeBins});
  builds.push_back({"build3", H2SINGLE::build3::CabacDecodeBins});
  return builds;
}

std::vector<uint8_t> CabacHexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct CabacEngineCase {
  int32_t startBit = 0;
  int32_t endBit = 0;
  std::vector<uint8_t> data;
  std::vector<uint16_t> ops;
  std::vector<uint8_t> contextsIn;
  std::string bins;  // "-": the start fails
  std::vector<uint8_t> contextsOut;
  int64_t range = 0;
  int64_t position = 0;
};

std::vector<CabacEngineCase> ReadCabacEngineCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/cabac_engine_vectors.txt");
  std::vector<CabacEngineCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    CabacEngineCase c;
    std::string data, ops, contextsIn, contextsOut;
    fields >> c.startBit >> c.endBit >> data >> ops >> contextsIn >> c.bins >> contextsOut >> c.range >>
        c.position;
    c.data = CabacHexBytes(data);
    c.contextsIn = CabacHexBytes(contextsIn);
    c.contextsOut = CabacHexBytes(contextsOut);
    std::istringstream opList(ops);
    std::string op;
    while (std::getline(opList, op, ',')) c.ops.push_back(uint16_t(std::stoi(op)));
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(SingleCabacEngine, BinSequencesMatchTheBitSerialModel) {
  const std::vector<CabacEngineCase> cases = ReadCabacEngineCases();
  ASSERT_GT(cases.size(), 40u) << "run the build to generate the vectors";
  for (const CabacEngineBuild& build : CabacEngineBuilds()) {
    for (size_t n = 0; n < cases.size(); ++n) {
      const CabacEngineCase& c = cases[n];
      SCOPED_TRACE(std::string(build.name) + " case " + std::to_string(n));
      // Exactly the data: anything the engine loaded beyond it would be an
      // overflow that the sanitizer reports.
      const std::vector<uint8_t> data(c.data);
      uint8_t contexts[1024] = {};
      std::memcpy(contexts, c.contextsIn.data(), c.contextsIn.size());
      std::vector<uint8_t> bins(c.ops.size());
      uint32_t range = 0;
      const int32_t position =
          build.decode(data.data(), c.endBit, c.startBit, c.ops.data(), int32_t(c.ops.size()), contexts,
                       D2CabacTransitionRows(), bins.data(), &range);
      if (c.bins == "-") {
        EXPECT_EQ(position, -1);
        continue;
      }
      std::string got(bins.size(), '0');
      for (size_t i = 0; i < bins.size(); ++i) got[i] = char('0' + bins[i]);
      ASSERT_EQ(got, c.bins);
      EXPECT_EQ(std::vector<uint8_t>(contexts, contexts + c.contextsOut.size()), c.contextsOut);
      EXPECT_EQ(int64_t(range), c.range);
      EXPECT_EQ(int64_t(position), c.position);
    }
  }
}

}  // namespace
