// Block reconstruction, bit-exact: the plain reference and each vector
// build of the kernel unit against a python model of the rules
// (testdata/md_idct_vectors.py) on single-coefficient, extreme and random
// blocks, for the inverse transform and for inverse quantisation with
// saturation and mismatch control; then the stores of the reconstruction
// cases that show the per-row biases and the clamping.
#include "mpeg/md_block_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/kernels/md_mpeg2_kernels.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_constants.h"

namespace {

// The 64 input values of one block and the 64 the transform must turn them into.
struct CTransformCase {
  std::vector<int16_t> in, out;
};
// One block through the whole chain: the inputs of the dequantisation, whether it accepts the
// runs, the coefficients it must give and the residual the transform must make of them. The last
// two are compared only when ok is true.
struct CBlockCase {
  int32_t intra = 0, dc = 0, scale = 0, alternate = 0;
  std::vector<uint8_t> weights;
  std::vector<int32_t> runs, levels;
  bool ok = false;
  std::vector<int16_t> coefficients, residual;
};

struct CVectors {
  std::vector<CTransformCase> transforms;
  std::vector<CBlockCase> blocks;
};

// Reads through int64_t because extracting into a uint8_t would take one character, not a number.
// The result has n elements even when the line is short: value then stays 0, so the memcmp calls
// in the tests don't read past a vector.
template <class T>
std::vector<T> Take(std::istringstream& in, size_t n) {
  std::vector<T> v(n);
  for (T& x : v) {
    int64_t value = 0;
    in >> value;
    x = T(value);
  }
  return v;
}

// Parsed once, on the first call, and shared by the two vector tests. A file that can't be opened
// gives empty lists, which the size assertions in those tests turn into a failure. Lines of any
// other kind are skipped.
const CVectors& Vectors() {
  static const CVectors vectors = [] {
    CVectors v;
    std::ifstream file(TARNIX_TEST_DATA_DIR "/md_idct_vectors.txt");
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string kind;
      in >> kind;
      if (kind == "idct") {
        CTransformCase c;
        c.in = Take<int16_t>(in, 64);
        c.out = Take<int16_t>(in, 64);
        v.transforms.push_back(c);
      } else if (kind == "block") {
        CBlockCase c;
        in >> c.intra >> c.dc >> c.scale >> c.alternate;
        c.weights = Take<uint8_t>(in, 64);
        // One count serves both lists, so runs and levels have equal length.
        size_t count = 0;
        in >> count;
        c.runs = Take<int32_t>(in, count);
        c.levels = Take<int32_t>(in, count);
        int32_t ok = 0;
        in >> ok;
        c.ok = ok != 0;
        c.coefficients = Take<int16_t>(in, 64);
        c.residual = Take<int16_t>(in, 64);
        v.blocks.push_back(c);
      }
    }
    return v;
  }();
  return vectors;
}

// The reference and every build this processor runs.
struct CImplementation {
  const char* name;
  void (*transform)(int16_t*, const MDSliceBlitterConstants*);
  bool (*dequantise)(const MDBlockCheckInput*, int16_t*);
  void (*store)(const int16_t*, const int16_t*, uint8_t*, int32_t);
};

// The builds take pointers where the reference takes C++ references, so these two adapt it;
// MDReferenceStore already has the right signature.
void ReferenceTransform(int16_t* block, const MDSliceBlitterConstants* c) { MDReferenceTransform(block, *c); }
bool ReferenceDequantise(const MDBlockCheckInput* in, int16_t* block) { return MDReferenceDequantise(*in, block); }

// The mask is tested before a build is listed, because running AVX2 code on a processor without it
// faults. With neither bit set the reference is tested alone.
std::vector<CImplementation> Implementations() {
  std::vector<CImplementation> out = {{"reference", &ReferenceTransform, &ReferenceDequantise, &MDReferenceStore}};
  if ((RunnableKernelBuilds() & (1u << kBuildAvx2)) != 0) {
    const MDMPEG2Build& b = UMDMPEG2::build2::kBuild;
    out.push_back({"build 2", b.transform, b.dequantise, b.store});
  }
  if ((RunnableKernelBuilds() & (1u << kBuildSse)) != 0) {
    const MDMPEG2Build& b = UMDMPEG2::build3::kBuild;
    out.push_back({"build 3", b.transform, b.dequantise, b.store});
  }
  return out;
}

TEST(MDBlockTest, TransformMatchesTheModel) {
  const MDSliceBlitterConstants* constants = GetMDSliceBlitterConstants();
  ASSERT_GT(Vectors().transforms.size(), 500u);
  for (const CImplementation& impl : Implementations()) {
    SCOPED_TRACE(impl.name);
    int32_t failures = 0;
    // Five failures end the loop for this implementation, so a broken build doesn't flood the log.
    for (size_t i = 0; i < Vectors().transforms.size() && failures < 5; ++i) {
      const CTransformCase& c = Vectors().transforms[i];
      alignas(64) int16_t block[64];
      // The transform works in place; the copy keeps the shared vector intact for the next
      // implementation.
      std::memcpy(block, c.in.data(), sizeof block);
      impl.transform(block, constants);
      if (std::memcmp(block, c.out.data(), sizeof block) != 0) {
        ++failures;
        // The search needs no bound, because memcmp has just found a difference among the 64
        // elements.
        int32_t at = 0;
        while (block[at] == c.out[at]) ++at;
        ADD_FAILURE() << "vector " << i << " element " << at << ": " << block[at] << " vs " << c.out[at];
      }
    }
  }
}

TEST(MDBlockTest, DequantisationAndMismatchMatchTheModel) {
  const MDSliceBlitterConstants* constants = GetMDSliceBlitterConstants();
  ASSERT_GT(Vectors().blocks.size(), 500u);
  for (const CImplementation& impl : Implementations()) {
    SCOPED_TRACE(impl.name);
    int32_t failures = 0;
    for (size_t i = 0; i < Vectors().blocks.size() && failures < 5; ++i) {
      const CBlockCase& c = Vectors().blocks[i];
      // Filled by position, so the order must follow the struct's fields. The pointers lead into
      // the static vectors, which outlive the call.
      const MDBlockCheckInput in{c.intra,        c.dc,          c.scale,         c.weights.data(),
                                 c.alternate != 0 ? kMDAlternate : kMDZigzag, int32_t(c.runs.size()),
                                 c.runs.data(), c.levels.data()};
      alignas(64) int16_t block[64];
      const bool ok = impl.dequantise(&in, block);
      if (ok != c.ok) {
        ++failures;
        ADD_FAILURE() << "vector " << i << ": ok " << ok;
        continue;
      }
      // A rejected block may be half filled, so its contents aren't compared.
      if (!ok) continue;
      if (std::memcmp(block, c.coefficients.data(), sizeof block) != 0) {
        ++failures;
        ADD_FAILURE() << "vector " << i << ": coefficients differ";
        // Going on would report the same error again as a wrong residual.
        continue;
      }
      impl.transform(block, constants);
      if (std::memcmp(block, c.residual.data(), sizeof block) != 0) {
        ++failures;
        ADD_FAILURE() << "vector " << i << ": residual differs";
      }
    }
  }
}

TEST(MDBlockTest, StoresOfSingleCoefficients) {
  struct Case {
    const char* what;
    int32_t index, value, prediction;
    uint8_t lines[8];  // every column of line i holds lines[i]
    bool columns;      // the values run across the columns instead
  };
  const Case cases[] = {
      {"mid grey", 0, 1024, 0, {128, 128, 128, 128, 128, 128, 128, 128}, false},
      {"one up", 0, 1032, 0, {129, 129, 129, 129, 129, 129, 129, 129}, false},
      {"row biases", 0, 1028, 0, {129, 129, 129, 128, 128, 129, 129, 129}, false},
      {"row biases down", 0, 1020, 0, {128, 128, 128, 127, 127, 128, 128, 128}, false},
      {"clamped high", 0, 2047, 0, {255, 255, 255, 255, 255, 255, 255, 255}, false},
      {"clamped low over prediction 0", 0, -8, 0, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"lowered by one", 0, -8, 100, {99, 99, 99, 99, 99, 99, 99, 99}, false},
      {"vertical frequency", 8, 64, 0, {11, 9, 6, 2, 0, 0, 0, 0}, false},
      {"horizontal frequency", 1, 64, 0, {11, 9, 6, 2, 0, 0, 0, 0}, true},
      {"mismatch toggle alone", 63, 1, 7, {7, 7, 7, 7, 7, 7, 7, 7}, false},
      {"empty block keeps the prediction", 0, 0, 200, {200, 200, 200, 200, 200, 200, 200, 200}, false},
  };
  const MDSliceBlitterConstants* constants = GetMDSliceBlitterConstants();
  for (const CImplementation& impl : Implementations()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << impl.name << ": " << c.what);
      alignas(64) int16_t block[64] = {};
      alignas(64) int16_t prediction[64];
      for (int16_t& p : prediction) p = int16_t(c.prediction);
      block[c.index] = int16_t(c.value);
      impl.transform(block, constants);
      // Lines two apart (a field block) inside guard bytes.
      const int32_t step = 24;
      // Each line takes 8 of its 24 bytes. The other 16, and the 8 bytes in front of the first
      // line, must keep 0xEE, so a store that writes more than 8 bytes a line is caught.
      std::vector<uint8_t> out(step * 8 + 16, 0xEE);
      impl.store(block, prediction, out.data() + 8, step);
      for (int32_t i = 0; i < 8; ++i) {
        for (int32_t j = 0; j < 8; ++j) {
          ASSERT_EQ(out[8 + i * step + j], c.columns ? c.lines[j] : c.lines[i]) << i << "," << j;
        }
        for (int32_t j = 8; j < step; ++j) {
          if (8 + i * step + j < int32_t(out.size())) {
            ASSERT_EQ(out[8 + i * step + j], 0xEE);
          }
        }
      }
      for (int32_t j = 0; j < 8; ++j) ASSERT_EQ(out[j], 0xEE);
    }
  }
}

}  // namespace
