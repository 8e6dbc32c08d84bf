// The struct-size check between the blitter and its kernel builds: the
// messages of a short list and of the first differing record, the thrown
// -1020, the build choice that picks which report is asked (never one the
// processor cannot run), and the once-per-process rule around the blitter's
// construction.
#include "h264/blitter/d2idurori_struct_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/blitter/d2idurori.h"

namespace {

int32_t sReportCalls = 0;

void FullReport(D2IduroriStructCheckRecord* record) {
  ++sReportCalls;
  D2IduroriLocalStructSizes(record);
}

void ShortReport(D2IduroriStructCheckRecord* record) {
  ++sReportCalls;
  D2IduroriLocalStructSizes(record);
  record->count = 19;
  record->sizes[0] += 4;  // never compared: the count already differs
}

// A build whose residual block is larger, and with it the full macroblock.
void WiderResidualsReport(D2IduroriStructCheckRecord* record) {
  ++sReportCalls;
  D2IduroriLocalStructSizes(record);
  record->sizes[10] += 16;
  record->sizes[11] += 16;
}

class CFlushCountingLogger : public CRecordingLogger {
 public:
  void Flush() override { ++flushes; }
  int32_t flushes = 0;
};

// Saves and restores the process-wide build records and the passed flag.
class D2IduroriStructCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t unit = 0; unit < kD2CheckedUnitCount; ++unit) {
      saved[unit] = D2IduroriBuildRecord(unit);
      savedPreferred[unit] = D2IduroriUnitPreference(unit).preferred;
    }
    savedPassed = D2IduroriStructChecksPassed();
    D2IduroriResetStructChecks();
    sReportCalls = 0;
  }
  void TearDown() override {
    for (int32_t unit = 0; unit < kD2CheckedUnitCount; ++unit) {
      D2IduroriBuildRecord(unit) = saved[unit];
      D2IduroriUnitPreference(unit).preferred = savedPreferred[unit];
    }
    CCPUFeatureWord::ResetForTesting();
    D2IduroriResetStructChecks();
    if (savedPassed) D2IduroriRunStructChecksOnce(CRelayLoggerPtr());
  }

  // The int D2IduroriCheckStructs throws, or 0.
  static int32_t Check(const CRelayLoggerPtr& logger, D2IduroriStructReport report,
                       const char* unit) {
    try {
      D2IduroriCheckStructs(logger, report, unit);
    } catch (int code) {
      return code;
    }
    return 0;
  }

  D2IduroriUnitBuilds saved[kD2CheckedUnitCount];
  int32_t savedPreferred[kD2CheckedUnitCount];
  bool savedPassed = false;
  CCountedPtr<CFlushCountingLogger> logger{new CFlushCountingLogger()};
};

TEST_F(D2IduroriStructCheckTest, ShortListIsACountMismatch) {
  EXPECT_EQ(Check(CRelayLoggerPtr(logger.Get()), &ShortReport, "Single"), kD2StructCheckFailed);
  EXPECT_EQ(kD2StructCheckFailed, -1020);
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "D2IduroriCheckStructs");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text,
            "BUILD ERROR: Struct list doesn't match for H2 unit Single (20 local entries, 19 remote "
            "entries)");
  EXPECT_EQ(logger->flushes, 1);
}

TEST_F(D2IduroriStructCheckTest, OnlyTheFirstDifferingRecordIsNamed) {
  EXPECT_EQ(Check(CRelayLoggerPtr(logger.Get()), &WiderResidualsReport, "Back"),
            kD2StructCheckFailed);
  D2IduroriStructCheckRecord local{};
  D2IduroriLocalStructSizes(&local);
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "BUILD ERROR: Size for struct \"D2IduroriResiduals\" doesn't match for H2 "
                           "unit Back: local=" +
                               std::to_string(local.sizes[10]) +
                               " remote=" + std::to_string(local.sizes[10] + 16) + "!");
  EXPECT_EQ(logger->flushes, 1);
}

TEST_F(D2IduroriStructCheckTest, MatchingAndMissingReportsPass) {
  EXPECT_EQ(Check(CRelayLoggerPtr(logger.Get()), &FullReport, "Front"), 0);
  EXPECT_EQ(Check(CRelayLoggerPtr(logger.Get()), nullptr, "Front"), 0);
  EXPECT_EQ(Check(CRelayLoggerPtr(), &ShortReport, "Front"), kD2StructCheckFailed);  // no logger
  EXPECT_EQ(logger->Count(), 0u);
  EXPECT_EQ(logger->flushes, 0);
  EXPECT_EQ(sReportCalls, 2);
}

TEST_F(D2IduroriStructCheckTest, LocalListNamesTwentyRecordsInOrder) {
  D2IduroriStructCheckRecord local{};
  D2IduroriLocalStructSizes(&local);
  EXPECT_EQ(local.count, 20);
  EXPECT_STREQ(D2IduroriStructName(0), "D2IduroriMacroblock");
  EXPECT_STREQ(D2IduroriStructName(5), "D2IduroriConstants::DequantConstants");
  EXPECT_STREQ(D2IduroriStructName(19), "CBitSource");
  // The fixed layouts the kernels address by hand.
  EXPECT_EQ(local.sizes[0], 4);   // D2IduroriMacroblock
  EXPECT_EQ(local.sizes[1], 4);   // D2IduroriSlice
  EXPECT_EQ(local.sizes[5], 32);  // sixteen factors
  EXPECT_EQ(local.sizes[6], 48);  // three shuffle vectors
  EXPECT_EQ(local.sizes[9], 32);  // D2IduroriMBInfo
  EXPECT_EQ(local.sizes[10], 816);
  EXPECT_EQ(local.sizes[11], 880);  // 55 ring units
  EXPECT_EQ(local.sizes[12], 64);   // 4 ring units
  EXPECT_EQ(local.sizes[3], (9 + 61 + 6) * 4 + 9 * 8);  // D2IduroriStats
}

// A report is code of its build. On a processor without AVX2 the check asks
// the build-3 reports even while every unit still prefers build 2 (no engine
// has applied its policy), and a unit whose only report is of build 2
// passes unchecked; with AVX2 the build-2 reports are asked.
TEST_F(D2IduroriStructCheckTest, ReportOfABuildTheProcessorCannotRunIsNeverCalled) {
  for (int32_t unit = 0; unit < kD2CheckedUnitCount; ++unit) {
    D2IduroriUnitPreference(unit).preferred = 2;
    D2IduroriBuildRecord(unit) = {};
    D2IduroriBuildRecord(unit).structReport[2] = &ShortReport;
  }
  D2IduroriBuildRecord(kD2BackUnit).structReport[3] = &FullReport;
  D2IduroriBuildRecord(kD2SingleUnit).structReport[3] = &FullReport;
  const struct {
    const char* name;
    uint32_t word;
    int32_t thrown, reportCalls;
  } cases[] = {
      {"SSE4.2, no AVX", KernelBuildFeatures(3), 0, 2},
      {"AVX, no AVX2", KernelBuildFeatures(3) | (1u << kFeatureAVX), 0, 2},
      {"AVX2", KernelBuildFeatures(3) | KernelBuildFeatures(2), kD2StructCheckFailed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCPUFeatureWord word;
    word.word = c.word;
    CCPUFeatureWord::OverrideForTesting(word);
    D2IduroriResetStructChecks();
    sReportCalls = 0;
    int32_t thrown = 0;
    try {
      D2IduroriRunStructChecksOnce(CRelayLoggerPtr(logger.Get()));
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(sReportCalls, c.reportCalls);
    EXPECT_EQ(D2IduroriStructChecksPassed(), c.thrown == 0);
  }
}

TEST_F(D2IduroriStructCheckTest, FirstBlitterChecksTheChosenBuildsOnce) {
  // The preferred build (2) of the single-pass unit reports a short list;
  // its other build would pass. Both builds can run here.
  CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
  word.word |= KernelBuildFeatures(2) | KernelBuildFeatures(3);
  CCPUFeatureWord::OverrideForTesting(word);
  for (int32_t unit = 0; unit < kD2CheckedUnitCount; ++unit) D2IduroriUnitPreference(unit).preferred = 2;
  D2IduroriBuildRecord(kD2FrontUnit).structReport[2] = &FullReport;
  D2IduroriBuildRecord(kD2BackUnit).structReport[2] = &FullReport;
  D2IduroriBuildRecord(kD2SingleUnit).structReport[2] = &ShortReport;
  D2IduroriBuildRecord(kD2SingleUnit).structReport[3] = &FullReport;
  CRelayLoggerPtr relay(logger.Get());
  int32_t thrown = 0;
  try {
    D2IduroriPtr blitter(new D2Idurori(nullptr, relay));
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(thrown, kD2StructCheckFailed);
  EXPECT_EQ(sReportCalls, 3);  // Front, Back, then Single failed; Deblock not reached
  EXPECT_FALSE(D2IduroriStructChecksPassed());
  ASSERT_EQ(logger->Count(), 1u);
  EXPECT_NE(logger->Lines()[0].text.find("H2 unit Single "), std::string::npos);

  // The failed check left the flag clear: the next blitter checks again,
  // this time with the other build of the single-pass unit.
  D2IduroriUnitPreference(kD2SingleUnit).preferred = 3;
  sReportCalls = 0;
  D2IduroriPtr first(new D2Idurori(nullptr, relay));
  EXPECT_EQ(sReportCalls, 3);
  EXPECT_TRUE(D2IduroriStructChecksPassed());
  D2IduroriPtr second(new D2Idurori(nullptr, relay));
  EXPECT_EQ(sReportCalls, 3);
  EXPECT_EQ(logger->Count(), 1u);
}

}  // namespace
