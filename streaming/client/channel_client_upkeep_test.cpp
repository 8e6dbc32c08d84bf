// The memory report of the merged-service upkeep (its period, the cache
// report from 1 GiB of working set, a failed query) and the process memory
// counters it reads from the system.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/testing/memory_hub.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/channel_client_callbacks.h"
#include "streaming/client/process_memory.h"

namespace {

constexpr int64_t kMemorySecond = 1'000'000'000;
constexpr const char* kMemoryUpkeep = "ZPChannelClientCallbacks::MergedServiceUpkeep";

// Callbacks without a client, with a stepped clock and memory counters of
// the test's.
class CMemoryReportCallbacks : public ZPChannelClientCallbacks {
 public:
  explicit CMemoryReportCallbacks(const CCountedPtr<CRelayLogger>& logger)
      : ZPChannelClientCallbacks("Tarnix", nullptr, logger, false) {}
  void Advance(int64_t ns) { mNow.fetch_add(ns); }

  std::atomic<bool> queryFails{false};
  std::atomic<uint64_t> workingSet{1000};
  std::atomic<int32_t> queries{0};
  UAbstractHubPtr hub;

 protected:
  int64_t ReadClock() override { return mNow.load(); }
  UAbstractHubPtr GetClientHub() override { return hub; }
  bool QueryProcessMemory(CProcessMemoryCounters& counters) override {
    ++queries;
    if (queryFails.load()) return false;
    counters.mWorkingSet = workingSet.load();
    counters.mPagefileUsage = 2;
    counters.mPeakWorkingSet = 3;
    counters.mPeakPagefileUsage = 4;
    return true;
  }

 private:
  std::atomic<int64_t> mNow{500 * kMemorySecond};
};

class MemoryReportTest : public ::testing::Test {
 protected:
  std::vector<std::string> UpkeepLines() {
    std::vector<std::string> texts;
    for (const auto& line : mLogger->Lines()) {
      if (line.function == kMemoryUpkeep) {
        EXPECT_EQ(line.level, kLogInfo) << line.text;
        texts.push_back(line.text);
      }
    }
    return texts;
  }

  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
  CCountedPtr<CMemoryReportCallbacks> mCallbacks{
      new CMemoryReportCallbacks(CCountedPtr<CRelayLogger>(mLogger.Get()))};
};

TEST_F(MemoryReportTest, ReportsAtOnceThenEveryThirtySeconds) {
  mCallbacks->MergedServiceUpkeep(nullptr);
  const std::vector<std::string> expected{"Process resource usage: Memory:1000/2 Peak:3/4"};
  EXPECT_EQ(UpkeepLines(), expected);

  // Passes within the period neither ask nor log.
  mCallbacks->Advance(30 * kMemorySecond - 1);
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_EQ(mCallbacks->queries.load(), 1);
  EXPECT_EQ(UpkeepLines().size(), 1u);

  mCallbacks->Advance(1);
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_EQ(UpkeepLines().size(), 2u);
  EXPECT_EQ(mCallbacks->queries.load(), 2);
}

TEST_F(MemoryReportTest, WorkingSetFromOneGiBAddsTheCacheReport) {
  struct Case {
    uint64_t workingSet;
    bool cacheReport;
  };
  for (const Case& c : {Case{0x3FFFFFFF, false}, Case{0x40000000, true}, Case{0x40000001, true},
                        Case{0xFFFFFFFFFFULL, true}}) {
    SCOPED_TRACE(c.workingSet);
    mCallbacks->workingSet = c.workingSet;
    const size_t before = UpkeepLines().size();
    mCallbacks->MergedServiceUpkeep(nullptr);
    std::vector<std::string> lines = UpkeepLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(lines.size(), c.cacheReport ? 3u : 1u);
    EXPECT_EQ(lines[0], "Process resource usage: Memory:" + std::to_string(c.workingSet) + "/2 Peak:3/4");
    if (c.cacheReport) {
      // Without a client there is no hub, so no converter line.
      EXPECT_EQ(lines[1], "Process RAM usage higher than 1073741824, checking caches.");
      EXPECT_EQ(lines[2].rfind("Frame stores resource usage: ", 0), 0u) << lines[2];
    }
    mCallbacks->Advance(30 * kMemorySecond);
  }
}

TEST_F(MemoryReportTest, FailedQueryLogsNothingAndWaitsForTheNextPeriod) {
  mCallbacks->queryFails = true;
  mCallbacks->workingSet = 0x40000000;
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_EQ(mCallbacks->queries.load(), 1);
  EXPECT_TRUE(UpkeepLines().empty());

  mCallbacks->queryFails = false;
  mCallbacks->Advance(29 * kMemorySecond);
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_EQ(mCallbacks->queries.load(), 1);
  mCallbacks->Advance(1 * kMemorySecond);
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_EQ(UpkeepLines().size(), 3u);
}

// With a client, the cache report also describes the client hub's frame
// converter (with its parents); a client without discovery neither starts
// nor stops anything.
TEST_F(MemoryReportTest, CacheReportDescribesTheClientHubsConverter) {
  memory_hub_test::CMemoryHub memory;
  mCallbacks->hub = memory.hub;
  mCallbacks->workingSet = 0x40000000;
  CCountedPtr<ZPChannelClient> client(new ZPChannelClient(CCountedPtr<ZPChannelClientCallbacks>(mCallbacks.Get()),
                                                          ZPDestinationDescription(), ZPChannelClientParameters()));
  mCallbacks->MergedServiceUpkeep(nullptr);
  EXPECT_FALSE(client->IsReceiving());
  const std::vector<std::string> lines = UpkeepLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Process RAM usage higher than 1073741824, checking caches.");
  CStringBuilder converter;
  memory.hub->GetConverter()->Print(converter, true);
  EXPECT_EQ(lines[2], std::string("Frame converter resource usage: ") + converter.GetText());
  EXPECT_NE(lines[2].find(" TotalFrames:"), std::string::npos);
  EXPECT_EQ(lines[3].rfind("Frame stores resource usage: ", 0), 0u) << lines[3];
  client = nullptr;
  mCallbacks->hub = nullptr;
}

// The system's counters follow memory the process touches: a fresh block
// of 64 MiB raises the working set and the private bytes by about as much,
// and the peaks never fall below the current values.
TEST(ProcessMemoryCountersTest, FollowTouchedMemory) {
  CProcessMemoryCounters before;
  ASSERT_TRUE(QueryProcessMemoryCounters(before));
  EXPECT_GT(before.mWorkingSet, 0u);
  EXPECT_GE(before.mPeakWorkingSet, before.mWorkingSet);
  EXPECT_GE(before.mPeakPagefileUsage, before.mPagefileUsage);

  constexpr size_t kBlock = 64u << 20;
  std::vector<char> block(kBlock);
  std::memset(block.data(), 1, block.size());
  CProcessMemoryCounters after;
  ASSERT_TRUE(QueryProcessMemoryCounters(after));
  EXPECT_GE(after.mWorkingSet, before.mWorkingSet + kBlock * 7 / 8);
  EXPECT_GE(after.mPagefileUsage, before.mPagefileUsage + kBlock * 7 / 8);
  EXPECT_GE(after.mPeakWorkingSet, after.mWorkingSet);
  EXPECT_GE(after.mPeakPagefileUsage, after.mPagefileUsage);
  EXPECT_GE(after.mPeakWorkingSet, before.mPeakWorkingSet);
  EXPECT_EQ(block[kBlock - 1], 1);
}

}  // namespace
