// The build choice of a conversion function and its first-use log: which
// build the preferred build leads to, the first-use and missing-flag texts,
// the silence after 128 triples, and concurrent first uses.
#include "convert/converter_function_set.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "convert/testing/converter_seam.h"

namespace {

using converter_testing::CKernelScope;

// Both builds usable whatever this processor runs (a feature word that has
// both builds' instruction sets), the preference restored.
class PickBestFunctionTest : public ::testing::Test {
 protected:
  // Everything set here except the logger is process-wide state rather than part of the fixture,
  // so each setting needs its counterpart in TearDown. The tests compare the returned entries and
  // don't call them, which is why the feature word may claim instruction sets that this processor
  // lacks.
  void SetUp() override {
    preferred_ = ConverterUnitPreference(kConverterUnitBase).preferred;
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    // OR-ed onto the live word, so the features the processor does have stay set beside those of
    // the two builds.
    word.word |= KernelBuildFeatures(2) | KernelBuildFeatures(3);
    CCPUFeatureWord::OverrideForTesting(word);
    for (int32_t build : {2, 3}) SetConverterBuildStatusForTesting(kConverterUnitBase, build, 1);
    logger_ = new CRecordingLogger();
  }
  // Runs even when a fatal ASSERT has ended the test body early, so a failed test doesn't leave
  // its preference or feature word to the next one.
  void TearDown() override {
    ConverterUnitPreference(kConverterUnitBase).preferred = preferred_;
    CCPUFeatureWord::ResetForTesting();
    for (int32_t build : {2, 3}) SetConverterBuildStatusForTesting(kConverterUnitBase, build, -1);
  }
  const MDConverterFunction& Row(int32_t row, int32_t slot = kSlotPlain) {
    return GetConverterTable()[row].functions[slot];
  }
  // A fresh counted pointer to the one recorder per call, so concurrent callers each hold their
  // own.
  CRelayLoggerPtr Logger() { return CRelayLoggerPtr(logger_.Get()); }

  CKernelScope kernels_;
  CCountedPtr<CRecordingLogger> logger_;
  int32_t preferred_ = 2;
};

// With builds 2 and 3 usable, the search goes down from the preferred build first and then up: 5
// passes 4 and stops at 3, while 0 finds nothing at or below itself and climbs to 2.
TEST_F(PickBestFunctionTest, TakesThePreferredBuild) {
  const struct {
    int32_t preferred;
    MDConverterKernel expected;
  } cases[] = {{2, CKernelScope::Build2()},
               {3, CKernelScope::Build3()},
               {5, CKernelScope::Build3()},
               {0, CKernelScope::Build2()}};
  for (const auto& c : cases) {
    ConverterUnitPreference(kConverterUnitBase).preferred = c.preferred;
    EXPECT_EQ(MDBasicConverterSet::PickBestFunction(Row(55), nullptr, 0, 0), c.expected) << c.preferred;
  }
  // A build the processor cannot run is passed over for the other: one its
  // status word rules out, and one of instruction sets the processor lacks,
  // whatever its status word says.
  ConverterUnitPreference(kConverterUnitBase).preferred = 2;
  SetConverterBuildStatusForTesting(kConverterUnitBase, 2, 0);
  EXPECT_EQ(MDBasicConverterSet::PickBestFunction(Row(55), nullptr, 0, 0), CKernelScope::Build3());
  // Build 2's status is put back to 1 so that the next check rests on the feature word alone.
  SetConverterBuildStatusForTesting(kConverterUnitBase, 2, 1);
  CCPUFeatureWord withoutAVX2;
  withoutAVX2.word = KernelBuildFeatures(3) | (1u << kFeatureAVX);
  CCPUFeatureWord::OverrideForTesting(withoutAVX2);
  EXPECT_EQ(MDBasicConverterSet::PickBestFunction(Row(55), nullptr, 0, 0), CKernelScope::Build3());
}

TEST_F(PickBestFunctionTest, NEONHasNoBuildAndLogsNothing) {
  // With no usable build the pick returns null before it reaches the first-use list, even though a
  // logger and valid capabilities are given.
  EXPECT_EQ(MDBasicConverterSet::PickBestFunction(Row(0), Logger(), 0, 0), nullptr);
  EXPECT_EQ(logger_->Count(), 0u);
}

TEST_F(PickBestFunctionTest, LogsTheFirstUseOfEachTriple) {
  ConverterUnitPreference(kConverterUnitBase).preferred = 2;
  // The three calls give 1 + 0 + 2 lines: the repeat is already listed, and request 1 against
  // capabilities 0 is both different (the longer text) and unmet (the warning).
  MDBasicConverterSet::PickBestFunction(Row(55), Logger(), 0, 0);
  MDBasicConverterSet::PickBestFunction(Row(55), Logger(), 0, 0);
  MDBasicConverterSet::PickBestFunction(Row(8), Logger(), 0, 1);
  const auto lines = logger_->Lines();
  ASSERT_EQ(lines.size(), 3u) << logger_->Joined();
  EXPECT_EQ(lines[0].text,
            "MDConverter using function VU_420SemiPlanarUV_ARGB_2(normal->normal) for the first time.");
  EXPECT_EQ(lines[0].level, kLogInfo);
  EXPECT_EQ(lines[0].function, "MDBasicConverterSet::PickBestFunction");
  EXPECT_EQ(lines[1].text,
            "MDConverter using function VU_420Planar_RGB565_2(normal->normal) for the first time to fulfill "
            "request for (matrix,normal->normal).");
  EXPECT_EQ(
      lines[2].text,
      "MDConverter function VU_420Planar_RGB565_2(normal->normal) does not support all of the requested "
      "flags (matrix,normal->normal).");
  EXPECT_EQ(lines[2].level, kLogWarning);
}

// The logger and capabilities are tested ahead of adding the triple. In the other order, the first
// call would use up the triple of the last one, which would then log nothing.
TEST_F(PickBestFunctionTest, NoLineWithoutALoggerOrWithNegativeCapabilities) {
  MDBasicConverterSet::PickBestFunction(Row(55), nullptr, 0, 0);
  MDBasicConverterSet::PickBestFunction(Row(56), Logger(), -1, 0);
  EXPECT_EQ(logger_->Count(), 0u);
  // Neither use was listed: the next one with a logger is still the first.
  MDBasicConverterSet::PickBestFunction(Row(55), Logger(), 0, 0);
  EXPECT_EQ(logger_->Count(), 1u);
}

TEST_F(PickBestFunctionTest, The129thTripleIsSilent) {
  // Requests equal to the capabilities: one line per triple.
  for (int32_t flags = 0; flags < MDBasicConverterSet::kFirstUseCapacity; ++flags) {
    // Using the flag value on both sides makes 128 distinct triples from one entry, and no warning
    // adds to the count.
    MDBasicConverterSet::PickBestFunction(Row(55), Logger(), flags, flags);
  }
  EXPECT_EQ(logger_->Count(), size_t(MDBasicConverterSet::kFirstUseCapacity));
  // With room in the list this call would log two lines, as request 1 is not covered by
  // capabilities 0. Both depend on the triple being added, so a full list silences the warning
  // too, yet the entry is still returned.
  EXPECT_NE(MDBasicConverterSet::PickBestFunction(Row(85), Logger(), 0, 1), nullptr);
  EXPECT_EQ(logger_->Count(), size_t(MDBasicConverterSet::kFirstUseCapacity));
}

TEST_F(PickBestFunctionTest, ConcurrentFirstUsesAreLoggedOnce) {
  constexpr int32_t kThreads = 8, kTriples = 16;
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int32_t request = 0; request < kTriples; ++request) {
        // Capabilities 15 cover every request from 0 to 15, so no warning is logged and the 128
        // calls should leave exactly 16 lines.
        MDBasicConverterSet::PickBestFunction(Row(55), Logger(), 15, request);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto lines = logger_->Lines();
  EXPECT_EQ(lines.size(), size_t(kTriples));
  std::set<std::string> distinct;
  for (const auto& line : lines) distinct.insert(line.text);
  // The line count alone would also pass if one triple were logged twice and another missed;
  // distinct texts rule that out.
  EXPECT_EQ(distinct.size(), size_t(kTriples));
}

}  // namespace

namespace {

// Empty because only the addresses of these two entries matter.
void Entry2(MDConverterKernelCall*) {}
void Entry3(MDConverterKernelCall*) {}

// The first entry down from the build, then up, among the builds the
// processor runs: without AVX2 the unit's build 2 is never handed out.
TEST(PickUnitBuild, FirstRunnableEntryDownFromTheBuildThenUp) {
  // A position in the record is the build number, so builds 0 and 1 have no entry here.
  const TKernelBuildRecord<MDConverterKernel> both{{nullptr, nullptr, Entry2, Entry3}};
  const TKernelBuildRecord<MDConverterKernel> only2{{nullptr, nullptr, Entry2, nullptr}};
  const TKernelBuildRecord<MDConverterKernel> only3{{nullptr, nullptr, nullptr, Entry3}};
  const TKernelBuildRecord<MDConverterKernel> none{};
  CKernelUnitPreference& rotate = ConverterUnitPreference(kConverterUnitRotate);
  const int32_t saved = rotate.preferred;
  const uint32_t kBoth = KernelBuildFeatures(2) | KernelBuildFeatures(3), kSSE = KernelBuildFeatures(3);
  // Build -1 leaves the choice to the unit's preference; any other value takes its place as the
  // starting point. Thus preferred 3 with build 1 finds nothing at 1 or 0 and climbs to Entry2,
  // and build 9 comes down to Entry3.
  const struct {
    uint32_t word;
    const TKernelBuildRecord<MDConverterKernel>* record;
    int32_t preferred, build;
    MDConverterKernel expected;
  } cases[] = {
      {kBoth, &both, 2, -1, Entry2},  {kBoth, &both, 3, -1, Entry3},  {kBoth, &both, 5, -1, Entry3},
      {kBoth, &both, 2, 3, Entry3},   {kBoth, &both, 3, 9, Entry3},   {kBoth, &both, 3, 1, Entry2},
      {kBoth, &only3, 2, -1, Entry3}, {kBoth, &none, 2, -1, nullptr}, {kSSE, &both, 2, -1, Entry3},
      {kSSE, &both, 2, 2, Entry3},    {kSSE, &only2, 2, -1, nullptr},
  };
  for (const auto& c : cases) {
    CCPUFeatureWord word;
    word.word = c.word;
    CCPUFeatureWord::OverrideForTesting(word);
    rotate.preferred = c.preferred;
    EXPECT_EQ(PickUnitBuild(*c.record, kConverterUnitRotate, c.build), c.expected)
        << c.preferred << " " << c.build << (c.word == kSSE ? " without AVX2" : "");
  }
  // Restored by hand, as this test has no fixture; the checks above are non-fatal, so a failing
  // case still gets here.
  rotate.preferred = saved;
  CCPUFeatureWord::ResetForTesting();
}

}  // namespace
