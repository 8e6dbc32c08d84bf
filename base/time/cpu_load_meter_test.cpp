#include "base/time/cpu_load_meter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"

namespace {

// A scripted counter source: which paths can be added, and what each counter
// reads.
struct FakeCounters {
  bool openFails = false;
  bool collectFails = false;
  bool machineCounter = true;                // "(*)" can be added
  std::vector<int32_t> processorsPerGroup;   // "(g,i)" exists for i < this[g]
  std::map<std::string, double> values;      // percent by path; others fail to read
  std::vector<std::string> added;
  int32_t collections = 0;
  bool open = false;
};

FakeCounters* gFake = nullptr;

const CCpuCounterApi kFakeApi = {
    []() -> void* {
      if (gFake->openFails) return nullptr;
      gFake->open = true;
      return gFake;
    },
    [](void*, const char* path, void** counter) {
      int32_t group = 0, index = 0;
      const std::string text = path;
      bool exists = false;
      if (text == "\\Processor Information(*)\\% Processor Time") {
        exists = gFake->machineCounter;
      } else if (sscanf(path, "\\Processor Information(%d,%d)", &group, &index) == 2) {
        exists = group < static_cast<int32_t>(gFake->processorsPerGroup.size()) &&
                 index < gFake->processorsPerGroup[group];
      }
      if (!exists) return false;
      gFake->added.push_back(text);
      *counter = reinterpret_cast<void*>(gFake->added.size());
      return true;
    },
    [](void*) {
      ++gFake->collections;
      return !gFake->collectFails;
    },
    [](void* counter, double* percent) {
      const std::string& path = gFake->added[reinterpret_cast<size_t>(counter) - 1];
      auto it = gFake->values.find(path);
      if (it == gFake->values.end()) return false;
      *percent = it->second;
      return true;
    },
    [](void*) { gFake->open = false; },
};

std::string Path(int32_t group, int32_t index) {
  char text[96];
  snprintf(text, sizeof text, "\\Processor Information(%d,%d)\\%% Processor Time", group, index);
  return text;
}

class CpuLoadMeterTest : public ::testing::Test {
 protected:
  void SetUp() override { gFake = &fake_; }
  void TearDown() override {
    CCPUFeatureWord::ResetForTesting();
    gFake = nullptr;
  }
  static void Machine(int32_t processors, bool hyperThreading) {
    CCPUFeatureWord word;
    word.processorCount = processors;
    word.word = hyperThreading ? 1u << kFeatureHyperthreading : 0;
    word.built = true;
    CCPUFeatureWord::OverrideForTesting(word);
  }
  FakeCounters fake_;
};

TEST_F(CpuLoadMeterTest, PairsOfSiblingsMakeOneCore) {
  Machine(8, true);
  fake_.processorsPerGroup = {8};
  const double percents[8] = {70, 70, 10, 20, 0, 0, 50, 50};
  for (int32_t i = 0; i < 8; ++i) fake_.values[Path(0, i)] = percents[i];
  CCpuLoadMeter meter(2, &kFakeApi);
  EXPECT_EQ(meter.GetMode(), 2);
  EXPECT_EQ(meter.GetCounterCount(), 8);
  EXPECT_EQ(fake_.collections, 1);  // the first sample primes the counters
  // Pairs: min(1, 1.4) + 0.3 + 0 + 1, over 4 cores.
  EXPECT_DOUBLE_EQ(meter.Sample(), (1.0 + 0.3 + 0.0 + 1.0) / 4);
  // A failed read ends the pairs; the sum so far still counts over n / 2.
  fake_.values.erase(Path(0, 3));
  EXPECT_DOUBLE_EQ(meter.Sample(), 1.0 / 4);
}

TEST_F(CpuLoadMeterTest, ModesWithoutPairs) {
  fake_.values["\\Processor Information(*)\\% Processor Time"] = 42;
  fake_.processorsPerGroup = {8};
  struct Case {
    int32_t processors;
    bool hyperThreading;
    int32_t mode;
    int32_t reportedMode;
    int32_t counters;
    double sample;
  } cases[] = {
      {8, false, 2, 1, 1, 0.42},  // no hyper-threading: as mode 1
      {1, true, 2, 1, 1, 0.42},   // one processor: as mode 1
      {8, true, 1, 1, 1, 0.42},
      {8, true, 3, 3, 0, 0.0},    // other modes: no counters
  };
  for (const Case& c : cases) {
    Machine(c.processors, c.hyperThreading);
    fake_.added.clear();
    CCpuLoadMeter meter(c.mode, &kFakeApi);
    EXPECT_EQ(meter.GetMode(), c.reportedMode);
    EXPECT_EQ(meter.GetCounterCount(), c.counters);
    EXPECT_TRUE(meter.IsWorking());
    EXPECT_DOUBLE_EQ(meter.Sample(), c.sample);
  }
}

TEST_F(CpuLoadMeterTest, ProcessorGroups) {
  Machine(6, true);
  fake_.processorsPerGroup = {4, 2};
  for (int32_t i = 0; i < 4; ++i) fake_.values[Path(0, i)] = 100;
  for (int32_t i = 0; i < 2; ++i) fake_.values[Path(1, i)] = 25;
  CCpuLoadMeter meter(2, &kFakeApi);
  EXPECT_EQ(meter.GetCounterCount(), 6);
  EXPECT_EQ(fake_.added[4], Path(1, 0));
  EXPECT_DOUBLE_EQ(meter.Sample(), (1.0 + 1.0 + 0.5) / 3);

  // The processors run out before the count says: the last add failed, so
  // the meter does not work.
  FakeCounters shortFake;
  shortFake.processorsPerGroup = {4, 1};
  gFake = &shortFake;
  {
    CCpuLoadMeter broken(2, &kFakeApi);
    EXPECT_FALSE(broken.IsWorking());
    EXPECT_FALSE(shortFake.open);
    EXPECT_EQ(broken.Sample(), 0.0);
  }
  // The first meter closes its query on the fake it opened it on, which
  // outlives it; the short one goes first.
  gFake = &fake_;
}

TEST_F(CpuLoadMeterTest, FailuresGiveZero) {
  Machine(8, true);
  {
    fake_.openFails = true;
    CCpuLoadMeter meter(1, &kFakeApi);
    EXPECT_FALSE(meter.IsWorking());
    EXPECT_EQ(meter.Sample(), 0.0);
    fake_.openFails = false;
  }
  {
    // No per-processor counters and no machine counter.
    fake_.machineCounter = false;
    CCpuLoadMeter meter(2, &kFakeApi);
    EXPECT_FALSE(meter.IsWorking());
    EXPECT_FALSE(fake_.open);
    EXPECT_EQ(meter.Sample(), 0.0);
    fake_.machineCounter = true;
  }
  {
    fake_.collectFails = true;
    CCpuLoadMeter meter(1, &kFakeApi);
    EXPECT_FALSE(meter.IsWorking());  // the first sample failed
    fake_.collectFails = false;
  }
  {
    CCpuLoadMeter meter(1, &kFakeApi);  // the counter reads nothing
    EXPECT_TRUE(meter.IsWorking());
    EXPECT_EQ(meter.Sample(), 0.0);
  }
  EXPECT_FALSE(fake_.open);
}

// The system's own counters answer within 0 and 1.
TEST(CpuLoadMeterSystemTest, SamplesWithinRange) {
  for (int32_t mode : {1, 2, 3}) {
    CCpuLoadMeter meter(mode);
    for (int32_t i = 0; i < 2; ++i) {
      const double load = meter.Sample();
      EXPECT_GE(load, 0.0);
      EXPECT_LE(load, 1.0);
    }
  }
}

}  // namespace
