// MPEG-1 block reconstruction, bit-exact: each vector build of the MPEG-1
// kernel unit against python models of the rules, the inverse transform on
// single-coefficient, extreme and random blocks (testdata/md_idct_vectors.py)
// and the intra and non-intra inverse quantisation followed by the transform
// (testdata/md_mpeg1_block_vectors.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/kernels/md_mpeg1_kernels.h"
#include "mpeg/md_slice_constants.h"

namespace {

// The values that follow the kind word on one line of a vector file; each test knows its own
// layout.
struct CM1Line {
  std::vector<int64_t> numbers;
};

// The lines of a vector file that start with kind, as numbers.
std::vector<CM1Line> M1Lines(const char* file, const char* kind) {
  std::vector<CM1Line> out;
  // A file that can't be opened gives no lines rather than an error here, so each test first
  // asserts that the list is not empty.
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR "/") + file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string k;
    s >> k;
    if (k != kind) continue;
    CM1Line l;
    int64_t v = 0;
    while (s >> v) l.numbers.push_back(v);
    out.push_back(l);
  }
  return out;
}

// Kernel tables of the builds this processor can run; a build whose bit is clear is left out, as
// calling it could hit an unsupported instruction.
std::vector<const MDMPEG1Build*> M1Builds() {
  std::vector<const MDMPEG1Build*> out;
  if ((RunnableKernelBuilds() & (1u << kBuildAvx2)) != 0) out.push_back(&UMDMPEG1::build2::kBuild);
  if ((RunnableKernelBuilds() & (1u << kBuildSse)) != 0) out.push_back(&UMDMPEG1::build3::kBuild);
  return out;
}

TEST(MDMPEG1BlockTest, TransformMatchesModel) {
  const std::vector<CM1Line> lines = M1Lines("md_idct_vectors.txt", "idct");
  ASSERT_FALSE(lines.empty());
  for (const MDMPEG1Build* build : M1Builds()) {
    for (size_t n = 0; n < lines.size(); ++n) {
      alignas(16) int16_t block[64];
      // A line holds 128 numbers: the 64 input coefficients, then from index 64 the 64 expected
      // samples.
      for (int32_t i = 0; i < 64; ++i) block[i] = int16_t(lines[n].numbers[i]);
      // The transform works in place, so the block is filled afresh from the line for each build.
      build->transform(block, GetMDSliceBlitterConstants());
      for (int32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(block[i], lines[n].numbers[64 + i]) << "case " << n << " sample " << i;
      }
    }
  }
}

TEST(MDMPEG1BlockTest, DequantisationAndTransformMatchModel) {
  const std::vector<CM1Line> lines = M1Lines("md_mpeg1_block_vectors.txt", "block");
  ASSERT_FALSE(lines.empty());
  const uint8_t* zigzag = GetMDSliceBlitterConstants()->mScans;
  for (const MDMPEG1Build* build : M1Builds()) {
    for (size_t n = 0; n < lines.size(); ++n) {
      // Fields are read in file order through at. With a count of 2: intra, dc and scale at 0 to
      // 2, weights at 3 to 66, count at 67, runs at 68 and 69, levels at 70 and 71, ok at 72,
      // coefficients from 73 and residuals from 137.
      const std::vector<int64_t>& v = lines[n].numbers;
      size_t at = 0;
      MDBlockCheckInput in{};
      in.intra = int32_t(v[at++]);
      in.dc = int32_t(v[at++]);
      in.quantiserScale = int32_t(v[at++]);
      uint8_t weights[64];
      for (uint8_t& w : weights) w = uint8_t(v[at++]);
      in.weights = weights;
      in.scan = zigzag;
      in.count = int32_t(v[at++]);
      // The input holds only pointers, so runs, levels and weights must outlive the dequantise
      // call.
      std::vector<int32_t> runs(v.begin() + at, v.begin() + at + in.count);
      at += in.count;
      std::vector<int32_t> levels(v.begin() + at, v.begin() + at + in.count);
      at += in.count;
      in.runs = runs.data();
      in.levels = levels.data();
      // Zero marks a block the kernel must refuse; its output is then not compared.
      const bool ok = v[at++] != 0;
      alignas(16) int16_t block[64];
      ASSERT_EQ(build->dequantise(&in, block), ok) << "case " << n;
      if (!ok) continue;
      for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(block[i], v[at + i]) << "case " << n << " coefficient " << i;
      // The coefficients have just been found equal to the model's, so a difference from here on
      // comes from the transform.
      build->transform(block, GetMDSliceBlitterConstants());
      for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(block[i], v[at + 64 + i]) << "case " << n << " residual " << i;
    }
  }
}

}  // namespace
