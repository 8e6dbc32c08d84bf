// The base unit's conversion kernels on random pictures against numpy
// models of their arithmetic (testdata/base_conversion_vectors.py): the
// multiply-high YUV to RGB pipeline in its three final forms, the Q15 RGB
// to YUV factors with 2x2 chroma averaging, and the rounding averages of
// the deinterlacing and down-scaling kernels, the byte permutations, RGB565
// packing and the colour-matrix kernels' multiply-high sums, all exact; the
// YUV to RGB shift form, RGB to YUV and the colour-matrix kernels also
// within 1 of a float model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convert/testing/kernel_pictures.h"

namespace {

using converter_testing::CKernelPicture;

struct CModelCase {
  std::string kernel;
  int32_t sourceFormat = 0, destinationFormat = 0, width = 0, height = 0;
  uint32_t alpha = 0xFFFF;
  int32_t result = 0;
  std::vector<uint8_t> source, expected, near;
  std::vector<int16_t> matrix;
};

std::vector<uint8_t> ModelHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

std::vector<CModelCase> LoadModelCases() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/base_conversion_vectors.txt");
  std::vector<CModelCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "case") {
      CModelCase c;
      fields >> c.kernel >> c.sourceFormat >> c.destinationFormat >> c.width >> c.height >> c.alpha >> c.result;
      cases.push_back(c);
    } else if (tag == "matrix" && !cases.empty()) {
      int32_t factor = 0;
      while (fields >> factor) cases.back().matrix.push_back(int16_t(factor));
    } else if (!cases.empty()) {
      std::string hex;
      fields >> hex;
      (tag == "source" ? cases.back().source : (tag == "expect" ? cases.back().expected : cases.back().near)) =
          ModelHex(hex);
    }
  }
  return cases;
}

TEST(BaseConversionVectors, KernelsEqualTheModelsAndStayNearFloatBt601) {
  const std::vector<CModelCase> cases = LoadModelCases();
  ASSERT_GE(cases.size(), 15u) << "the model's vectors are missing";
  for (const CModelCase& c : cases) {
    for (int32_t build : converter_testing::RunnableConversionBuilds()) {
      SCOPED_TRACE(c.kernel + " build " + std::to_string(build));
      CKernelPicture source(c.sourceFormat, c.width, c.height, c.width);
      source.SetTight(c.source);
      ASSERT_EQ(source.Tight(), c.source);
      source.spec.SetAlpha(c.alpha);
      CKernelPicture destination(c.destinationFormat, c.width, c.height, c.width, 0x5A);
      const int32_t result = converter_testing::RunTableKernel(c.kernel.c_str(), build, source.spec, &destination.spec,
                                                               c.matrix.empty() ? nullptr : c.matrix.data());
      EXPECT_EQ(result, c.result);
      const std::vector<uint8_t> got = destination.Tight();
      ASSERT_EQ(got.size(), c.expected.size());
      size_t firstDifference = 0;
      while (firstDifference < got.size() && got[firstDifference] == c.expected[firstDifference]) ++firstDifference;
      EXPECT_EQ(firstDifference, got.size()) << "first differing byte";
      for (size_t i = 0; i < c.near.size() && i < got.size(); ++i) {
        ASSERT_LE(std::abs(int32_t(got[i]) - int32_t(c.near[i])), 1) << "byte " << i;
      }
    }
  }
}

}  // namespace
