/*
 * Checks how CPUID register values become the feature word, how that word narrows the choice of a
 * kernel build, and how the start-up policy moves the preferred builds. The composition tests feed
 * made-up leaves to the pure Compose, so their results do not depend on the machine. The dispatch
 * tests first override the process-wide word, which SelectKernelBuild then reads through
 * RunnableKernelBuilds. One test compares the live word with the kernel's own report and skips
 * itself where there is none. Because overrides are process-wide, they have to be undone before
 * another test reads the word.
 */
#include "base/system/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

// The index must be 0 to 31, as a wider or negative shift is undefined. The unsigned literal keeps
// bit 31 well defined.
constexpr uint32_t B(int32_t i) { return 1u << i; }

// Fixture for tests that may replace the process-wide feature values.
class CPUFeatureTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT or a skip has ended the test early, so an overridden word
  // cannot leak into the next test. The reset reads the processor again rather than restoring a
  // saved copy.
  void TearDown() override { CCPUFeatureWord::ResetForTesting(); }
};

// A leaves record with the given highest standard and extended leaves.
CPUIDLeaves Leaves(uint32_t maxStandard, uint32_t maxExtended) {
  // Registers not set here are zero, so no feature bit is present until a test adds one. A
  // maxExtended below 0x80000001 still yields the 64-bit feature, because Compose assumes it when
  // that leaf is missing.
  CPUIDLeaves l;
  l.leaf0.eax = maxStandard;
  l.leaf80000000.eax = maxExtended;
  return l;
}

TEST_F(CPUFeatureTest, ComposeFromRegisterValues) {
  struct Case {
    const char* name;
    CPUIDLeaves leaves;
    int32_t processors;
    uint32_t expected;
  };
  // With a highest leaf of 0, Compose sets these two bits without looking at leaf 1. The 64-bit
  // feature is added per row, since it depends on the extended leaves instead.
  const uint32_t kNoLeaf1 = B(kFeatureSSE2) | B(kFeatureCMPXCHG8B);

  CPUIDLeaves modern = Leaves(0xD, 0x80000008);
  // Bit 27 (OSXSAVE) gives no feature of its own, but without it Compose would drop both AVX (bit
  // 28) and AVX2.
  modern.leaf1.ecx = B(0) | B(9) | B(13) | B(19) | B(20) | B(27) | B(28);
  modern.xcr0 = 0x7;  // x87, SSE and YMM state
  modern.leaf1.edx = B(8) | B(26) | B(28);
  modern.leaf7.ebx = B(5);
  modern.leaf80000001.ecx = B(6);
  modern.leaf80000001.edx = B(29);

  // Leaf 1 values present but the processor reports no leaf 1.
  CPUIDLeaves noLeaf1 = modern;
  // Only the maximum changes, and the register values stay filled in. The row therefore passes
  // only if Compose goes by the maximum and ignores leftover values.
  noLeaf1.leaf0.eax = 0;
  // AVX2 reported in leaf 7 that the processor does not have.
  CPUIDLeaves leaf7Missing = modern;
  leaf7Missing.leaf0.eax = 6;
  CPUIDLeaves leaf7Exactly = modern;
  leaf7Exactly.leaf0.eax = 7;
  // Only leaf 0x80000000 itself among the extended leaves.
  CPUIDLeaves ext1Missing = modern;
  // One short of the 0x80000001 that HasExtendedLeaf1 asks for, so SSE4a goes while the 64-bit
  // feature stays by assumption.
  ext1Missing.leaf80000000.eax = 0x80000000;
  CPUIDLeaves noExtended = modern;
  noExtended.leaf80000000.eax = 0;
  CPUIDLeaves ext1Exactly = modern;
  ext1Exactly.leaf80000000.eax = 0x80000001;
  // A 32-bit processor: the extended leaf exists, long mode clear.
  CPUIDLeaves thirtyTwoBit = modern;
  thirtyTwoBit.leaf80000001.edx = 0;

  // LZCNT, BMI1 and BMI2 are absent because the record above leaves their register bits clear; the
  // single-bit table below covers them.
  const uint32_t kModernBits = B(kFeatureSSE2) | B(kFeatureSSE3) | B(kFeatureSSSE3) |
                               B(kFeatureSSE4_1) | B(kFeatureSSE4_2) | B(kFeatureSSE4a) |
                               B(kFeature64Bit) | B(kFeatureHyperthreading) | B(kFeatureAVX) |
                               B(kFeatureAVX2) | B(kFeatureCMPXCHG8B) | B(kFeatureCMPXCHG16B);
  const uint32_t kMulti = B(kFeatureMultiProcessor);
  const uint32_t kQuad = B(kFeatureQuadProcessor);

  // The processor bits add up: 2 and 3 processors set the multiprocessor bit, while 4 or more set
  // both it and the quad bit.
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
  // Compose tests AVX and AVX2 independently, so the leaf 7 row gives AVX2 alone although leaf 1
  // does not report AVX.
  const Single singles[] = {
      {1, true, 26, kFeatureSSE2},        {1, false, 0, kFeatureSSE3},
      {1, false, 9, kFeatureSSSE3},       {1, false, 19, kFeatureSSE4_1},
      {1, false, 20, kFeatureSSE4_2},     {1, true, 28, kFeatureHyperthreading},
      {1, false, 28, kFeatureAVX},        {1, true, 8, kFeatureCMPXCHG8B},
      {1, false, 13, kFeatureCMPXCHG16B}, {7, false, 5, kFeatureAVX2},
      {0x80000001, false, 6, kFeatureSSE4a}, {0x80000001, true, 29, kFeature64Bit},
      {7, false, 3, kFeatureBMI1},        {7, false, 8, kFeatureBMI2},
      {0x80000001, false, 5, kFeatureLZCNT},
  };
  for (const Single& s : singles) {
    // The system saves the YMM state (that alone is no feature).
    CPUIDLeaves l = Leaves(7, 0x80000001);
    l.leaf1.ecx = B(27);
    l.xcr0 = 0x7;
    // A reference into l, so the bit is added in place. Or-ing keeps OSXSAVE set: for leaf 1 ecx
    // bit 28 the register holds bits 27 and 28, and the word is B(15), 0x8000.
    CPUIDRegs& r = s.leaf == 1 ? l.leaf1 : s.leaf == 7 ? l.leaf7 : l.leaf80000001;
    (s.leaf == 7 ? r.ebx : s.edx ? r.edx : r.ecx) |= B(s.bit);
    // Exact equality works because nothing else contributes: one processor sets no processor bit,
    // and the extended leaf exists with long mode clear, so the 64-bit feature is not assumed.
    EXPECT_EQ(CCPUFeatureWord::Compose(l, 1), B(s.feature))
        << "leaf " << std::hex << s.leaf << " bit " << std::dec << s.bit;
  }
}

TEST_F(CPUFeatureTest, AVXCountsOnlyWhenTheSystemSavesTheYMMState) {
  // A processor with AVX and AVX2 under systems that do and do not save
  // the YMM registers.
  CPUIDLeaves avx = Leaves(7, 0);
  avx.leaf1.ecx = B(20) | B(28);  // SSE4.2, AVX
  avx.leaf7.ebx = B(5);           // AVX2
  const uint32_t kAVX = B(kFeatureAVX) | B(kFeatureAVX2);
  const uint32_t kOSXSAVE = B(27);
  struct Case {
    const char* name;
    uint32_t osxsave;
    uint64_t xcr0;
    bool avxCounts;
  };
  // Compose needs (xcr0 & 6) == 6. For example, 0x5 & 6 is 4 and fails, while 0xE7 & 6 is 6 and
  // passes whatever the other bits hold.
  const Case cases[] = {
      {"OSXSAVE clear, XCR0 complete", 0, 0x7, false},
      {"OSXSAVE clear, XCR0 zero", 0, 0, false},
      {"XCR0 lacks the YMM state", kOSXSAVE, 0x3, false},
      {"XCR0 lacks the SSE state", kOSXSAVE, 0x5, false},
      {"XCR0 x87 only", kOSXSAVE, 0x1, false},
      {"everything present", kOSXSAVE, 0x7, true},
      {"SSE and YMM without x87", kOSXSAVE, 0x6, true},
      {"AVX-512 state too", kOSXSAVE, 0xE7, true},
      {"upper XCR0 bits", kOSXSAVE, 0xFFFFFFFF00000006ull, true},
  };
  for (const Case& c : cases) {
    CPUIDLeaves l = avx;
    l.leaf1.ecx |= c.osxsave;
    l.xcr0 = c.xcr0;
    const uint32_t word = CCPUFeatureWord::Compose(l, 1);
    EXPECT_EQ(word & kAVX, c.avxCounts ? kAVX : 0u) << c.name;
    // Nothing else depends on the YMM state.
    EXPECT_EQ(word & ~kAVX, CCPUFeatureWord::Compose(avx, 1) & ~kAVX) << c.name;
    // The comparison above would also hold if SSE4.2 were lost on both sides, so its presence is
    // checked by itself.
    EXPECT_NE(word & B(kFeatureSSE4_2), 0u) << c.name;
  }
  // A processor without leaf 7 never gets AVX2 from a complete XCR0.
  CPUIDLeaves noLeaf7 = avx;
  // Leaf 7 keeps its AVX2 bit but lies above the maximum, so only AVX from leaf 1 remains.
  noLeaf7.leaf0.eax = 6;
  noLeaf7.leaf1.ecx |= kOSXSAVE;
  noLeaf7.xcr0 = 0x7;
  EXPECT_EQ(CCPUFeatureWord::Compose(noLeaf7, 1) & kAVX, B(kFeatureAVX));
}

// The flags line and processor count of the kernel's own report, or false
// when there is none (Windows; under Wine the host's file is on drive Z:).
bool ReadCpuInfo(std::set<std::string>* flags, int32_t* processors) {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) f = std::fopen("Z:/proc/cpuinfo", "r");
  if (f == nullptr) return false;
  *processors = 0;
  bool haveFlags = false;
  // The buffer must hold the whole flags line: fgets returns a longer one in pieces, and only the
  // first piece would be parsed.
  char line[8192];
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "processor", 9) == 0) ++*processors;
    // The flags repeat for each processor. The first line is enough, but reading goes on to count
    // the remaining processors.
    if (!haveFlags && std::strncmp(line, "flags", 5) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon == nullptr) continue;
      std::istringstream words(colon + 1);
      // Splitting at white space gives whole words, so looking up "avx" is not satisfied by
      // "avx2".
      std::string word;
      while (words >> word) flags->insert(word);
      haveFlags = true;
    }
  }
  std::fclose(f);
  return haveFlags;
}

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
      {kFeatureLZCNT, "abm", false},     {kFeatureBMI1, "bmi1", false},
      {kFeatureBMI2, "bmi2", false},
  };
  // A second, fresh reading, which must equal the published word as no override is in force here.
  const CCPUFeatureWord live = CCPUFeatureWord::ReadLive();
  EXPECT_TRUE(live.built);
  EXPECT_EQ(GetFeatureWord(), live.word);
  for (const auto& m : map) {
    const uint32_t reported = flags.count(m.flag) ? 1u : 0u;
    const uint32_t ours = (live.word >> m.feature) & 1u;
    if (m.kernelMayHide) {
      // Both values are 0 or 1, so this demands our bit when the kernel reports the flag and
      // accepts our bit when it does not.
      EXPECT_GE(ours, reported) << m.flag;
    } else {
      EXPECT_EQ(ours, reported) << m.flag;
    }
    EXPECT_EQ(HasFeature(m.feature), static_cast<int32_t>(ours)) << m.flag;
  }
  // Compose has no branch that sets these four bits.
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
  // An index outside 0 to 31 must give 0 before any shift takes place.
  EXPECT_EQ(HasFeature(-1), 0);
  EXPECT_EQ(HasFeature(32), 0);
  EXPECT_EQ(GetProcessorCount(), 1);
  EXPECT_EQ(GetProcessorMHz(), 0u);
}

// Distinct functions standing for the builds of one kernel operation.
using TestKernel = int32_t (*)();
// Each function returns its own number, so a linker that folds identical code cannot merge them,
// and comparing pointers tells the builds apart.
int32_t Build0() { return 0; }
int32_t Build1() { return 1; }
int32_t Build2() { return 2; }
int32_t Build3() { return 3; }

// A feature word that runs every build.
CCPUFeatureWord RunsEverything() {
  // Builds 0 and 1 need no feature, so the needs of 2 and 3 together make all four runnable.
  CCPUFeatureWord word;
  word.word = KernelBuildFeatures(2) | KernelBuildFeatures(3);
  return word;
}

TEST_F(CPUFeatureTest, SelectKernelBuild) {
  CCPUFeatureWord::OverrideForTesting(RunsEverything());
  using Record = TKernelBuildRecord<TestKernel>;
  const Record both = {{nullptr, nullptr, Build2, Build3}};
  const Record only2 = {{nullptr, nullptr, Build2, nullptr}};
  const Record only3 = {{nullptr, nullptr, nullptr, Build3}};
  const Record all = {{Build0, Build1, Build2, Build3}};
  const Record none = {};
  struct Case {
    const Record* record;
    int32_t wanted;
    int32_t preferred;
    TestKernel expected;
  };
  // For only3 with level 2, the search down from 2 finds nothing and the search up finds 3. With
  // -5 and -9 the level is -9, so the downward search is empty and the upward one starts at 0.
  const Case cases[] = {
      {&both, -1, 2, Build2},   // with AVX2
      {&both, -1, 3, Build3},   // without
      {&only2, -1, 3, Build2},  // the search goes down from 3
      {&only3, 2, 2, Build3},   // nothing at 2 or below: up
      {&only3, 7, 2, Build3},   // level at most 3
      {&both, 7, 2, Build3},
      {&both, 0, 3, Build2},    // wanted overrides the preference
      {&all, 1, 3, Build1},
      {&all, -1, -1, Build0},   // a negative preferred level searches up from 0
      {&only3, -5, -9, Build3},
      {&none, -1, 2, nullptr},
      {&none, 3, 2, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectKernelBuild(*c.record, c.wanted, c.preferred), c.expected)
        << "wanted " << c.wanted << " preferred " << c.preferred;
  }
  CKernelUnitPreference unit{"test unit"};
  EXPECT_EQ(unit.preferred, 2);
  EXPECT_EQ(SelectKernelBuild(both, -1, unit), Build2);
}

TEST_F(CPUFeatureTest, DispatchNeverPicksABuildTheProcessorCannotRun) {
  using Record = TKernelBuildRecord<TestKernel>;
  const Record both = {{nullptr, nullptr, Build2, Build3}};
  const Record only2 = {{nullptr, nullptr, Build2, nullptr}};
  const Record all = {{Build0, Build1, Build2, Build3}};
  const uint32_t kSSE = KernelBuildFeatures(3);
  struct Case {
    const char* name;
    uint32_t word;
    const Record* record;
    int32_t wanted;
    TestKernel expected;
  };
  // First row: builds 2 and 3 exist (binary 1100) and 0, 1 and 3 can run (1011), leaving 1000.
  // Nothing lies at level 2 or below, so build 3 is chosen. With an empty word only 0 and 1 can
  // run, so wanting 3 falls to 1.
  const Case cases[] = {
      // A unit still preferring build 2 on a processor without AVX2.
      {"SSE4.2 only", kSSE, &both, -1, Build3},
      {"SSE4.2 only, build 2 wanted", kSSE, &both, 2, Build3},
      {"AVX without AVX2", kSSE | B(kFeatureAVX), &both, -1, Build3},
      {"AVX2 without AVX", kSSE | B(kFeatureAVX2), &both, -1, Build3},
      // Build 2 is compiled for the bit-manipulation sets too.
      {"AVX2 without LZCNT", kSSE | (KernelBuildFeatures(2) & ~B(kFeatureLZCNT)), &both, -1, Build3},
      {"AVX2 without BMI1", kSSE | (KernelBuildFeatures(2) & ~B(kFeatureBMI1)), &both, -1, Build3},
      {"AVX2 without BMI2", kSSE | (KernelBuildFeatures(2) & ~B(kFeatureBMI2)), &both, 2, Build3},
      {"SSE4.2 only, no SSE build", kSSE, &only2, -1, nullptr},
      // Build 3 needs every SSE level up to 4.2.
      {"no SSE4.2", kSSE & ~B(kFeatureSSE4_2), &both, -1, nullptr},
      {"no SSSE3", kSSE & ~B(kFeatureSSSE3), &both, 3, nullptr},
      {"nothing, plain builds remain", 0, &all, -1, Build1},
      {"nothing, build 3 wanted", 0, &all, 3, Build1},
      {"everything", kSSE | KernelBuildFeatures(2), &both, -1, Build2},
  };
  for (const Case& c : cases) {
    CCPUFeatureWord word;
    word.word = c.word;
    // RunnableKernelBuilds keeps its last answer together with the word it was made for, so a row
    // with a new word gets a new answer.
    CCPUFeatureWord::OverrideForTesting(word);
    EXPECT_EQ(SelectKernelBuild(*c.record, c.wanted, 2), c.expected) << c.name;
  }
  EXPECT_EQ(KernelBuildFeatures(0), 0u);
  EXPECT_EQ(KernelBuildFeatures(4), 0u);
  EXPECT_EQ(KernelBuildFeatures(-1), 0u);
}

TEST(KernelBuildTest, PolicyMovesBetweenTheTwoBuildsOnly) {
  // Static because the registry keeps these pointers after the test, and a later policy call
  // writes through them.
  static CKernelUnitPreference units[] = {
      {"at 2", 2}, {"at 3", 3}, {"at 1", 1}, {"at 0", 0}, {"negative", -1}};
  for (CKernelUnitPreference& u : units) RegisterKernelUnit(&u);
  RegisterKernelUnit(&units[0]);  // twice: still one entry
  RegisterKernelUnit(nullptr);

  ApplyKernelBuildPolicy(false);
  EXPECT_EQ(units[0].preferred, 3);
  EXPECT_EQ(units[1].preferred, 3);
  // Both units end at 2 although one started at 3: the policy keeps no record of earlier values.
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
  // The policy looks at the AVX2 bit alone. This word lacks LZCNT, BMI1 and BMI2, so the
  // preference becomes 2 even though dispatch would not hand out build 2 under it.
  withAVX2.word = B(kFeatureAVX) | B(kFeatureAVX2);
  CCPUFeatureWord::OverrideForTesting(withAVX2);
  ApplyKernelBuildPolicy();
  EXPECT_EQ(units[0].preferred, 2);
  // This test does not use the fixture, so it has to restore the live values itself.
  CCPUFeatureWord::ResetForTesting();
}

}  // namespace
