#include "base/system/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr uint32_t B(int32_t i) { return 1u << i; }

class CPUFeatureTest : public ::testing::Test {
 protected:
  void TearDown() override { CCPUFeatureWord::ResetForTesting(); }
};

// A leaves record with the given highest standard and extended leaves.
CPUIDLeaves Leaves(uint32_t maxStandard, uint32_t maxExtended) {
  CPUIDLeaves l;
  l.leaf0.eax = maxStandard;
  l.leaf80000000.eax = maxExtended;
  return l;
}

}  // namespace

TEST_F(CPUFeatureTest, ComposeFromRegisterValues) {
  struct Case {
    const char* name;
    CPUIDLeaves leaves;
    int32_t processors;
    uint32_t expected;
  };
  const uint32_t kNoLeaf1 = B(kFeatureSSE2) | B(kFeatureCMPXCHG8B);

  CPUIDLeaves modern = Leaves(0xD, 0x80000008);
  modern.leaf1.ecx = B(0) | B(9) | B(13) | B(19) | B(20) | B(28);
  modern.leaf1.edx = B(8) | B(26) | B(28);
  modern.leaf7.ebx = B(5);
  modern.leaf80000001.ecx = B(6);
  modern.leaf80000001.edx = B(29);

  // Leaf 1 values present but the processor reports no leaf 1.
  CPUIDLeaves noLeaf1 = modern;
  noLeaf1.leaf0.eax = 0;
  // AVX2 reported in leaf 7 that the processor does not have.
  CPUIDLeaves leaf7Missing = modern;
  leaf7Missing.leaf0.eax = 6;
  CPUIDLeaves leaf7Exactly = modern;
  leaf7Exactly.leaf0.eax = 7;
  // Only leaf 0x80000000 itself among the extended leaves.
  CPUIDLeaves ext1Missing = modern;
  ext1Missing.leaf80000000.eax = 0x80000000;
  CPUIDLeaves noExtended = modern;
  noExtended.leaf80000000.eax = 0;
  CPUIDLeaves ext1Exactly = modern;
  ext1Exactly.leaf80000000.eax = 0x80000001;
  // A 32-bit processor: the extended leaf exists, long mode clear.
  CPUIDLeaves thirtyTwoBit = modern;
  thirtyTwoBit.leaf80000001.edx = 0;

  const uint32_t kModernBits = B(kFeatureSSE2) | B(kFeatureSSE3) | B(kFeatureSSSE3) |
                               B(kFeatureSSE4_1) | B(kFeatureSSE4_2) | B(kFeatureSSE4a) |
                               B(kFeature64Bit) | B(kFeatureHyperthreading) | B(kFeatureAVX) |
                               B(kFeatureAVX2) | B(kFeatureCMPXCHG8B) | B(kFeatureCMPXCHG16B);
  const uint32_t kMulti = B(kFeatureMultiProcessor);
  const uint32_t kQuad = B(kFeatureQuadProcessor);

  const Case cases[] = {
      {"nothing reported", Leaves(0, 0), 1, kNoLeaf1 | B(kFeature64Bit)},
      {"modern, 8 processors", modern, 8, kModernBits | kMulti | kQuad},
      {"no leaf 1", noLeaf1, 1, kNoLeaf1 | B(kFeatureSSE4a) | B(kFeature64Bit)},
      {"highest leaf 6", leaf7Missing, 1, kModernBits & ~B(kFeatureAVX2)},
      {"highest leaf 7", leaf7Exactly, 1, kModernBits},
      {"extended leaf 1 missing", ext1Missing, 1, kModernBits & ~B(kFeatureSSE4a)},
      {"no extended leaves", noExtended, 1, kModernBits & ~B(kFeatureSSE4a)},
      {"highest extended leaf 0x80000001", ext1Exactly, 1, kModernBits},
      {"32-bit processor", thirtyTwoBit, 1, kModernBits & ~B(kFeature64Bit)},
      {"0 processors count as 1", modern, 0, kModernBits},
      {"negative processors count as 1", modern, -3, kModernBits},
      {"2 processors", modern, 2, kModernBits | kMulti},
      {"3 processors", modern, 3, kModernBits | kMulti},
      {"4 processors", modern, 4, kModernBits | kMulti | kQuad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CCPUFeatureWord::Compose(c.leaves, c.processors), c.expected) << c.name;
  }

  // Each register bit alone sets exactly its feature.
  struct Single {
    uint32_t leaf;  // 1, 7 or 0x80000001
    bool edx;      // else ecx (ebx for leaf 7)
    int32_t bit;
    int32_t feature;
  };
  const Single singles[] = {
      {1, true, 26, kFeatureSSE2},        {1, false, 0, kFeatureSSE3},
      {1, false, 9, kFeatureSSSE3},       {1, false, 19, kFeatureSSE4_1},
      {1, false, 20, kFeatureSSE4_2},     {1, true, 28, kFeatureHyperthreading},
      {1, false, 28, kFeatureAVX},        {1, true, 8, kFeatureCMPXCHG8B},
      {1, false, 13, kFeatureCMPXCHG16B}, {7, false, 5, kFeatureAVX2},
      {0x80000001, false, 6, kFeatureSSE4a}, {0x80000001, true, 29, kFeature64Bit},
  };
  for (const Single& s : singles) {
    CPUIDLeaves l = Leaves(7, 0x80000001);
    CPUIDRegs& r = s.leaf == 1 ? l.leaf1 : s.leaf == 7 ? l.leaf7 : l.leaf80000001;
    (s.leaf == 7 ? r.ebx : s.edx ? r.edx : r.ecx) = B(s.bit);
    EXPECT_EQ(CCPUFeatureWord::Compose(l, 1), B(s.feature))
        << "leaf " << std::hex << s.leaf << " bit " << std::dec << s.bit;
  }
}

namespace {

// The flags line and processor count of the kernel's own report, or false
// when there is none (Windows; under Wine the host's file is on drive Z:).
bool ReadCpuInfo(std::set<std::string>* flags, int32_t* processors) {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) f = std::fopen("Z:/proc/cpuinfo", "r");
  if (f == nullptr) return false;
  *processors = 0;
  bool haveFlags = false;
  char line[8192];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "processor", 9) == 0) ++*processors;
    if (!haveFlags && std::strncmp(line, "flags", 5) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon == nullptr) continue;
      std::istringstream words(colon + 1);
      std::string word;
      while (words >> word) flags->insert(word);
      haveFlags = true;
    }
  }
  std::fclose(f);
  return haveFlags;
}

}  // namespace

TEST_F(CPUFeatureTest, LiveWordAgreesWithTheKernelsReport) {
  std::set<std::string> flags;
  int32_t processors = 0;
  if (!ReadCpuInfo(&flags, &processors)) GTEST_SKIP() << "no /proc/cpuinfo to compare with";

  // The kernel never reports a feature the processor lacks, but it may hide
  // some the processor has: virtual machines mask AMD's extended ones.
  const struct {
    int32_t feature;
    const char* flag;
    bool kernelMayHide;
  } map[] = {
      {kFeatureSSE2, "sse2", false},     {kFeatureSSE3, "pni", false},
      {kFeatureSSSE3, "ssse3", false},   {kFeatureSSE4_1, "sse4_1", false},
      {kFeatureSSE4_2, "sse4_2", false}, {kFeatureSSE4a, "sse4a", true},
      {kFeature64Bit, "lm", false},      {kFeatureHyperthreading, "ht", false},
      {kFeatureAVX, "avx", false},       {kFeatureAVX2, "avx2", false},
      {kFeatureCMPXCHG8B, "cx8", false}, {kFeatureCMPXCHG16B, "cx16", false},
  };
  const CCPUFeatureWord live = CCPUFeatureWord::ReadLive();
  EXPECT_TRUE(live.built);
  EXPECT_EQ(GetFeatureWord(), live.word);
  for (const auto& m : map) {
    const uint32_t reported = flags.count(m.flag) ? 1u : 0u;
    const uint32_t ours = (live.word >> m.feature) & 1u;
    if (m.kernelMayHide) {
      EXPECT_GE(ours, reported) << m.flag;
    } else {
      EXPECT_EQ(ours, reported) << m.flag;
    }
    EXPECT_EQ(HasFeature(m.feature), static_cast<int32_t>(ours)) << m.flag;
  }
  for (int32_t never : {kFeatureAltivec, kFeatureSSE5, kFeatureNEON, kFeatureARMv7}) {
    EXPECT_EQ(HasFeature(never), 0);
  }
  ASSERT_GT(processors, 0);
  EXPECT_EQ(GetProcessorCount(), processors);
  EXPECT_EQ(HasFeature(kFeatureMultiProcessor), processors >= 2 ? 1 : 0);
  EXPECT_EQ(HasFeature(kFeatureQuadProcessor), processors >= 4 ? 1 : 0);
  EXPECT_EQ(BuildFeatureWord(), 1);
}

TEST_F(CPUFeatureTest, OverrideReplacesTheProcessWideValues) {
  CCPUFeatureWord fake;
  fake.word = B(kFeatureAVX) | B(kFeatureSSE2);
  fake.processorCount = 0;  // treated as 1
  fake.mhz = 0;
  CCPUFeatureWord::OverrideForTesting(fake);
  EXPECT_EQ(GetFeatureWord(), fake.word);
  EXPECT_EQ(HasFeature(kFeatureAVX), 1);
  EXPECT_EQ(HasFeature(kFeatureAVX2), 0);
  EXPECT_EQ(HasFeature(-1), 0);
  EXPECT_EQ(HasFeature(32), 0);
  EXPECT_EQ(GetProcessorCount(), 1);
  EXPECT_EQ(GetProcessorMHz(), 0u);
}

TEST(KernelBuildTest, SelectKernelBuild) {
  static const int kBuild[4] = {};
  const void* b0 = &kBuild[0];
  const void* b1 = &kBuild[1];
  const void* b2 = &kBuild[2];
  const void* b3 = &kBuild[3];
  const CKernelBuildRecord both = {{nullptr, nullptr, b2, b3}};
  const CKernelBuildRecord only2 = {{nullptr, nullptr, b2, nullptr}};
  const CKernelBuildRecord only3 = {{nullptr, nullptr, nullptr, b3}};
  const CKernelBuildRecord all = {{b0, b1, b2, b3}};
  const CKernelBuildRecord none = {};
  struct Case {
    const CKernelBuildRecord* record;
    int32_t wanted;
    int32_t preferred;
    const void* expected;
  };
  const Case cases[] = {
      {&both, -1, 2, b2},   // with AVX2
      {&both, -1, 3, b3},   // without
      {&only2, -1, 3, b2},  // the search goes down from 3
      {&only3, 2, 2, b3},   // nothing at 2 or below: up
      {&only3, 7, 2, b3},   // level at most 3
      {&both, 7, 2, b3},
      {&both, 0, 3, b2},    // wanted overrides the preference
      {&all, 1, 3, b1},
      {&all, -1, -1, b0},   // a negative preferred level searches up from 0
      {&only3, -5, -9, b3},
      {&none, -1, 2, nullptr},
      {&none, 3, 2, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectKernelBuild(*c.record, c.wanted, c.preferred), c.expected)
        << "wanted " << c.wanted << " preferred " << c.preferred;
  }
  CKernelUnitPreference unit{"test unit"};
  EXPECT_EQ(unit.preferred, 2);
  EXPECT_EQ(SelectKernelBuild(both, -1, unit), b2);
}

TEST(KernelBuildTest, PolicyMovesBetweenTheTwoBuildsOnly) {
  static CKernelUnitPreference units[] = {
      {"at 2", 2}, {"at 3", 3}, {"at 1", 1}, {"at 0", 0}, {"negative", -1}};
  for (CKernelUnitPreference& u : units) RegisterKernelUnit(&u);
  RegisterKernelUnit(&units[0]);  // twice: still one entry
  RegisterKernelUnit(nullptr);

  ApplyKernelBuildPolicy(false);
  EXPECT_EQ(units[0].preferred, 3);
  EXPECT_EQ(units[1].preferred, 3);
  ApplyKernelBuildPolicy(true);
  EXPECT_EQ(units[0].preferred, 2);
  EXPECT_EQ(units[1].preferred, 2);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(units[i].preferred, i == 2 ? 1 : i == 3 ? 0 : -1);

  // From the live word: follows its AVX2 bit.
  CCPUFeatureWord noAVX2;
  noAVX2.word = B(kFeatureAVX);
  CCPUFeatureWord::OverrideForTesting(noAVX2);
  ApplyKernelBuildPolicy();
  EXPECT_EQ(units[0].preferred, 3);
  CCPUFeatureWord withAVX2;
  withAVX2.word = B(kFeatureAVX) | B(kFeatureAVX2);
  CCPUFeatureWord::OverrideForTesting(withAVX2);
  ApplyKernelBuildPolicy();
  EXPECT_EQ(units[0].preferred, 2);
  CCPUFeatureWord::ResetForTesting();
}
