#include "tests/kernels/kernel_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "base/system/cpu_features.h"

namespace kernel_check {
namespace {

// A small test kernel: the rounded-up average of two rows.
using AverageRow = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width);

void AverageReference(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
}

// The same rule by another formula (as SIMD averages compute it).
void AverageCorrect(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    out[x] = static_cast<uint8_t>((a[x] | b[x]) - ((a[x] ^ b[x]) >> 1));
  }
}

// Build 2's own correct version (a different function from build 3's).
void AverageCorrectWide(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    out[x] = static_cast<uint8_t>((uint32_t{a[x]} + b[x] + 1) / 2);
  }
}

void AverageWritesPastTheRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  AverageCorrect(a, b, out, width);
  out[width] = out[width - 1];  // a vector store one byte too wide
}

void AverageWritesPastTheRowWide(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                 int32_t width) {
  AverageCorrectWide(a, b, out, width);
  out[width] = out[width - 1];
}

void AverageWritesBeforeTheRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  AverageCorrect(a, b, out, width);
  out[-1] = 0;
}

void AverageRoundsDown(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
}

// Correct except at the last pixel of rows of 33 or more: the tail a row
// wrapper forgot.
void AverageDropsTheTail(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  AverageCorrect(a, b, out, width > 32 ? width - 1 : width);
}

void AverageScribblesOnItsInput(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  AverageCorrect(a, b, out, width);
  const_cast<uint8_t*>(a)[width] ^= 1;  // the guard after the input row
}

// Leaves the row's last byte as it found it: one that every build and the
// reference agree not to write (the rest of a row a failed parse abandons).
void AverageLeavesTheLastByte(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width) {
  AverageReference(a, b, out, width - 1);
}

void AverageLeavesTheLastByteWide(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                  int32_t width) {
  AverageCorrectWide(a, b, out, width - 1);
}

void AverageLeavesTheLastByteNarrow(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                    int32_t width) {
  AverageCorrect(a, b, out, width - 1);
}

class CAverageAdapter : public CKernelAdapter {
 public:
  CAverageAdapter(AverageRow build2, AverageRow build3, int32_t tolerance = 0,
                  uint32_t claimedBuilds = 0, AverageRow reference = AverageReference)
      : reference_(reference), tolerance_(tolerance) {
    record_.builds[2] = build2;
    record_.builds[3] = build3;
    builds_ = claimedBuilds != 0 ? claimedBuilds
                                 : (build2 ? 1u << 2 : 0u) | (build3 ? 1u << 3 : 0u);
  }
  const char* Unit() const override { return "TESTAVERAGE"; }
  const char* Name() const override { return "AverageRows"; }
  uint32_t Builds() const override { return builds_; }
  CKernelUnitPreference* Preference() const override { return &unit_; }
  int32_t DispatchedBuild() const override {
    const AverageRow chosen = SelectKernelBuild(record_, -1, unit_);
    if (chosen == nullptr) return -1;
    return chosen == record_.builds[2] ? 2 : 3;
  }
  int32_t Tolerance() const override { return tolerance_; }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    stride_ = width + CGuardedRows::kGuardBytes + rng.Below(40);
    for (CGuardedRows* input : {&a_, &b_}) {
      const bool first = input == &a_;
      input->Reset(4, width, stride_, rng.Below(64));
      for (int32_t r = 0; r < 4; ++r) {
        uint8_t* row = input->Row(r);
        for (int32_t x = 0; x < width; ++x) {
          // Edge values first: the extremes (an odd sum), then alternating
          // odd and even sums, then random rows.
          if (variant == 0) {
            row[x] = first ? 0xFF : 0x00;
          } else if (variant == 1) {
            row[x] = first ? static_cast<uint8_t>(x & 1) : 0x00;
          } else {
            row[x] = static_cast<uint8_t>(rng.Next());
          }
        }
      }
    }
    outMisalign_ = rng.Below(64);
  }
  std::vector<const CGuardedRows*> Inputs() const override { return {&a_, &b_}; }
  void PrepareOutputs(CKernelOutput* out) override {
    out->buffers.resize(1);
    out->buffers[0].Reset(a_.rows(), a_.width(), stride_ + 8, outMisalign_);
  }
  void Run(int32_t build, CKernelOutput* out) override {
    const AverageRow run = build < 0 ? reference_ : SelectKernelBuild(record_, -1, unit_);
    for (int32_t r = 0; r < a_.rows(); ++r) {
      run(a_.Row(r), b_.Row(r), out->buffers[0].Row(r), a_.width());
    }
  }

 private:
  TKernelBuildRecord<AverageRow> record_;
  AverageRow reference_;
  uint32_t builds_ = 0;
  int32_t tolerance_;
  mutable CKernelUnitPreference unit_{"TESTAVERAGE", 2};
  CGuardedRows a_, b_;
  int32_t stride_ = 0;
  int32_t outMisalign_ = 0;
};

bool ProcessorRunsBothBuilds() {
  const uint32_t live = CCPUFeatureWord::ReadLive().word;
  const uint32_t needs = KernelBuildFeatures(2) | KernelBuildFeatures(3);
  return (live & needs) == needs;
}

}  // namespace

TEST(KernelCheckerTest, CatchesBrokenBuildsAndPassesCorrectOnes) {
  if (!ProcessorRunsBothBuilds()) GTEST_SKIP() << "this processor lacks AVX2 or SSE4.2";
  struct Case {
    const char* name;
    AverageRow broken;  // in build 3; build 2 is correct (and another function)
    int32_t tolerance;
    const char* report;  // expected in the failure report; null: passes
    AverageRow reference = AverageReference;
    AverageRow build2 = AverageCorrectWide;
  } cases[] = {
      {"correct", AverageCorrect, 0, nullptr},
      {"one byte past the row", AverageWritesPastTheRow, 0,
       "width 1 variant 0 seed 77: output 0 guard byte written at row 0 offset 1 (after the row)"},
      {"one byte before the row", AverageWritesBeforeTheRow, 0, "offset -1 (before the row)"},
      {"wrong rounding", AverageRoundsDown, 0,
       "width 1 variant 0 seed 77: output 0 row 0 byte 0: reference 0x80, build 0x7f"},
      {"wrong rounding, declared approximate", AverageRoundsDown, 1, nullptr},
      {"missing tail", AverageDropsTheTail, 0,
       "width 33 variant 0 seed 77: output 0 row 0 byte 32"},
      {"writes its input", AverageScribblesOnItsInput, 0, "input 0 was written at row 0 offset 1"},
      // The unwritten byte holds the same fill in every run, wherever the
      // run's buffers happen to lie in memory.
      {"leaves the byte the reference leaves", AverageLeavesTheLastByteNarrow, 0, nullptr,
       AverageLeavesTheLastByte, AverageLeavesTheLastByteWide},
      {"leaves a byte the reference writes", AverageLeavesTheLastByteNarrow, 0,
       "width 1 variant 0 seed 77: output 0 row 0 byte 0: reference 0x80, build 0x"},
  };
  for (const Case& c : cases) {
    CAverageAdapter adapter(c.build2, c.broken, c.tolerance, 0, c.reference);
    CCheckOptions options;
    options.seed = 77;
    std::ostringstream out;
    const CCheckSummary summary = RunKernelChecks({&adapter}, options, out);
    EXPECT_EQ(summary.checked, 2) << c.name;
    EXPECT_EQ(summary.skipped, 0) << c.name;
    EXPECT_EQ(summary.failed, c.report ? 1 : 0) << c.name << "\n" << out.str();
    EXPECT_NE(out.str().find("ok   TESTAVERAGE/AverageRows build 2"), std::string::npos)
        << c.name << "\n" << out.str();
    if (c.report) {
      EXPECT_NE(out.str().find("FAIL TESTAVERAGE/AverageRows build 3: width "), std::string::npos)
          << c.name << "\n" << out.str();
      EXPECT_NE(out.str().find(c.report), std::string::npos) << c.name << "\n" << out.str();
      EXPECT_NE(out.str().find("rerun: kernel_check --seed 77 --unit TESTAVERAGE"),
                std::string::npos);
    }
  }
  // The checker leaves the process-wide word as the processor reports it.
  EXPECT_EQ(GetFeatureWord(), CCPUFeatureWord::ReadLive().word);
}

TEST(KernelCheckerTest, WritesOutsideTheRowsFailWhoeverMakesThem) {
  if (!ProcessorRunsBothBuilds()) GTEST_SKIP() << "this processor lacks AVX2 or SSE4.2";
  const struct {
    const char* name;
    AverageRow reference, build2, build3;
    const char* report;  // expected for each build, after its name
  } cases[] = {
      {"both builds one byte past the row", AverageReference, AverageWritesPastTheRowWide,
       AverageWritesPastTheRow,
       "width 1 variant 0 seed 9: output 0 guard byte written at row 0 offset 1 (after the row) "
       "by the build"},
      {"the reference one byte past the row", AverageWritesPastTheRow, AverageCorrectWide,
       AverageCorrect,
       "width 1 variant 0 seed 9: output 0 guard byte written at row 0 offset 1 (after the row) "
       "by the reference"},
      {"the reference before the row", AverageWritesBeforeTheRow, AverageCorrectWide,
       AverageCorrect,
       "width 1 variant 0 seed 9: output 0 guard byte written at row 0 offset -1 (before the row) "
       "by the reference"},
      {"the reference writes its input", AverageScribblesOnItsInput, AverageCorrectWide,
       AverageCorrect,
       "width 1 variant 0 seed 9: input 0 was written at row 0 offset 1 (after the row) by the "
       "reference"},
  };
  for (const auto& c : cases) {
    CAverageAdapter adapter(c.build2, c.build3, 0, 0, c.reference);
    CCheckOptions options;
    options.seed = 9;
    std::ostringstream out;
    const CCheckSummary summary = RunKernelChecks({&adapter}, options, out);
    EXPECT_EQ(summary.checked, 2) << c.name;
    EXPECT_EQ(summary.failed, 2) << c.name << "\n" << out.str();
    for (const char* build : {"build 2: ", "build 3: "}) {
      const std::string line = std::string("FAIL TESTAVERAGE/AverageRows ") + build + c.report;
      EXPECT_NE(out.str().find(line), std::string::npos) << c.name << "\n" << out.str();
    }
  }
}

TEST(KernelCheckerTest, ForcedFeatureWordMustSteerTheDispatch) {
  if (!ProcessorRunsBothBuilds()) GTEST_SKIP() << "this processor lacks AVX2 or SSE4.2";
  // A build 3 the dispatch cannot reach: the unit claims it, the table lacks it.
  CAverageAdapter unreachable(AverageCorrect, nullptr, 0, (1u << 2) | (1u << 3));
  std::ostringstream out;
  const CCheckSummary summary = RunKernelChecks({&unreachable}, CCheckOptions(), out);
  EXPECT_EQ(summary.failed, 1) << out.str();
  EXPECT_NE(out.str().find("build 3: the dispatch picked build -1 under the forced feature word"),
            std::string::npos)
      << out.str();

  // The same seed gives the same verdict; another unit's name selects nothing.
  CAverageAdapter broken(AverageCorrect, AverageRoundsDown);
  CCheckOptions options;
  options.seed = 5;
  std::ostringstream first, second;
  RunKernelChecks({&broken}, options, first);
  RunKernelChecks({&broken}, options, second);
  EXPECT_EQ(first.str(), second.str());
  options.unit = "OTHER";
  EXPECT_EQ(RunKernelChecks({&broken}, options, first).checked, 0);
}

TEST(KernelCheckerTest, GuardedRowsLocateDamage) {
  CGuardedRows rows;
  rows.Reset(3, 5, 40, 7);
  EXPECT_EQ(rows.stride(), 40);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rows.Row(0)) % 64, 7u);
  int32_t row = -1;
  int64_t offset = 0;
  uint8_t found = 0, expected = 0;
  for (int32_t r = 0; r < 3; ++r) std::fill(rows.Row(r), rows.Row(r) + 5, 0);
  EXPECT_FALSE(rows.FindDamagedGuard(&row, &offset, &found, &expected));
  const struct {
    int32_t row;
    int64_t offset;
  } damage[] = {{0, -CGuardedRows::kGuardBytes}, {0, -1}, {1, 5}, {1, 34}, {2, -3}, {2, 5 + 31}};
  for (const auto& d : damage) {
    CGuardedRows copy = rows;
    copy.Row(d.row)[d.offset] ^= 0x40;
    ASSERT_TRUE(copy.FindDamagedGuard(&row, &offset, &found, &expected))
        << d.row << " " << d.offset;
    // Bytes between rows count as after the earlier row.
    const int64_t absolute = d.row * 40 + d.offset;
    const int32_t wantRow =
        absolute < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(absolute / 40, 2));
    EXPECT_EQ(row, wantRow);
    EXPECT_EQ(offset, absolute - wantRow * 40);
    EXPECT_EQ(found, expected ^ 0x40);
    ASSERT_TRUE(copy.FindDifference(rows, &row, &offset));
    EXPECT_EQ(offset, absolute - wantRow * 40);
  }
  // A copy keeps the layout and the bytes, row 0 at the same alignment.
  CGuardedRows copy = rows;
  copy.Row(2)[4] = 0x11;
  const CGuardedRows second = copy;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second.Row(0)) % 64, 7u);
  EXPECT_FALSE(second.FindDifference(copy, &row, &offset));
  ASSERT_TRUE(second.FindDifference(rows, &row, &offset));
  EXPECT_EQ(row, 2);
  EXPECT_EQ(offset, 4);
  // A stride too small for the guards between rows is widened.
  rows.Reset(2, 10, 3, 0);
  EXPECT_EQ(rows.stride(), 10 + CGuardedRows::kGuardBytes);
}

// Bytes no kernel wrote must be the same in every buffer of one layout
// (else a reference and a build that both leave them alone differ by where
// the allocator put their memory): the fill runs from the start of row 0.
TEST(KernelCheckerTest, GuardFillDependsOnTheLayoutOnly) {
  const std::vector<uint8_t> fill = {1, 2, 3, 4, 5, 6, 7};
  const int64_t n = static_cast<int64_t>(fill.size());
  for (int32_t misalign = 0; misalign < 8; ++misalign) {
    CGuardedRows rows;
    rows.Reset(2, 3, 0, misalign, fill);
    const int64_t span = rows.stride() + rows.width();
    for (int64_t k = -CGuardedRows::kGuardBytes; k < span + CGuardedRows::kGuardBytes; ++k) {
      ASSERT_EQ(rows.Row(0)[k], fill[static_cast<size_t>((k % n + n) % n)])
          << "misalign " << misalign << " offset " << k;
    }
    // Restoring the guards leaves the rows alone and mends every guard,
    // whatever the fill's phase where a stretch of guards begins.
    for (int64_t k = -CGuardedRows::kGuardBytes; k < span + CGuardedRows::kGuardBytes; ++k) rows.Row(0)[k] = 0xEE;
    rows.RestoreGuards();
    for (int64_t k = -CGuardedRows::kGuardBytes; k < span + CGuardedRows::kGuardBytes; ++k) {
      const bool inRow = (k >= 0 && k < rows.width()) || (k >= rows.stride() && k < span);
      ASSERT_EQ(rows.Row(0)[k], inRow ? 0xEE : fill[static_cast<size_t>((k % n + n) % n)])
          << "misalign " << misalign << " offset " << k;
    }
  }
  // Two buffers of one layout compare equal until one of them is written,
  // in its row (within a tolerance) or in a guard (never).
  CGuardedRows a, b;
  a.Reset(2, 5, 40, 3);
  b.Reset(2, 5, 40, 3);
  int32_t row = 0;
  int64_t offset = 0;
  uint8_t mine = 0, theirs = 0;
  EXPECT_FALSE(a.FindDifference(b, &row, &offset));
  b.Row(1)[2] ^= 1;
  EXPECT_FALSE(a.FindDifference(b, 1, &row, &offset, &mine, &theirs));
  ASSERT_TRUE(a.FindDifference(b, 0, &row, &offset, &mine, &theirs));
  EXPECT_EQ(row, 1);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(mine ^ theirs, 1);
  b.Row(1)[5] ^= 1;
  ASSERT_TRUE(a.FindDifference(b, 1, &row, &offset, &mine, &theirs));
  EXPECT_EQ(offset, 5);
  b.Reset(2, 5, 41, 3);
  EXPECT_TRUE(a.FindDifference(b, &row, &offset));
}

}  // namespace kernel_check
