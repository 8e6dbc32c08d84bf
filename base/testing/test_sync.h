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
