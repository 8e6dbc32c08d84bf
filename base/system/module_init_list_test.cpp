#include "base/system/module_init_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"

namespace {

constexpr int32_t kCallers = 8;

std::mutex gRunMutex;
std::vector<int32_t> gRuns;  // the entries in the order they ran
std::atomic<int32_t> gCallers{0};

void Record(int32_t entry) {
  std::lock_guard<std::mutex> lock(gRunMutex);
  gRuns.push_back(entry);
}

int32_t RunCount() {
  std::lock_guard<std::mutex> lock(gRunMutex);
  return static_cast<int32_t>(gRuns.size());
}

// The first entry holds the run until every caller has arrived, so the
// other callers find the list being run.
void First() {
  WaitUntil([] { return gCallers.load() >= kCallers; });
  Record(1);
}
void Second() { Record(2); }
void Fourth() { Record(4); }

constinit const CModuleInitEntry kEntries[] = {
    {"First", &First},
    {"Second", &Second},
    {"(empty entry)", nullptr},
    {"Fourth", &Fourth},
};
constinit CModuleInitList sList(kEntries);

}  // namespace

TEST(ModuleInitList, RunsItsEntriesOnceInOrderFromManyThreads) {
  EXPECT_EQ(sList.Count(), 4);
  EXPECT_STREQ(sList.Entries()[3].name, "Fourth");
  EXPECT_FALSE(sList.HasRun());

  std::atomic<int32_t> incompleteReturns{0};
  std::vector<std::thread> callers;
  for (int32_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      gCallers.fetch_add(1);
      sList.Run();
      // No caller returns before every entry has run.
      if (RunCount() != 3) incompleteReturns.fetch_add(1);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(incompleteReturns.load(), 0);
  EXPECT_TRUE(sList.HasRun());

  sList.Run();  // again: nothing runs
  std::lock_guard<std::mutex> lock(gRunMutex);
  EXPECT_EQ(gRuns, (std::vector<int32_t>{1, 2, 4}));
}
