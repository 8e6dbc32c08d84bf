#pragma once
// Small helpers the threaded tests share: a one-shot gate that steers test
// threads, and a poll with a generous deadline (tests never rely on timing).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/threads/mx_threads.h"

class CTestGate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mOpen = true;
    }
    mChanged.notify_all();
  }
  bool Wait(int seconds = 20) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(seconds), [&] { return mOpen; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mOpen = false;
};

// A start (or finish) line for test threads, with std::latch's operations.
// std::latch and std::barrier wait through the C++ library's atomic wait,
// which in the MinGW toolchain's library can miss its wake-up (there is no
// futex under it), so threads sometimes hang at the line under Wine.
class CTestLatch {
 public:
  explicit CTestLatch(int32_t count) : mCount(count) {}
  void count_down() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      --mCount;
    }
    mChanged.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mCount <= 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int32_t mCount;
};

// The deadline of every wait in a test: generous, so a slow or loaded machine
// never fails a test that is right.
inline constexpr int64_t kGenerousNs = 20LL * 1000 * 1000 * 1000;

// Polls cond every 100 us until it holds or kGenerousNs pass.
inline bool WaitUntil(const std::function<bool()>& cond) {
  for (int64_t waited = 0; waited < kGenerousNs; waited += 100 * 1000) {
    if (cond()) return true;
    MxSleep(100 * 1000);
  }
  return cond();
}
