#include "h264/dpb/row_progress.h"

#include <algorithm>
#include <utility>

H2RowProgress::H2RowProgress(int32_t heightInMbs_) : heightInMbs(std::max(heightInMbs_, 0)) {}

H2RowProgress::~H2RowProgress() { Finish(); }

bool H2RowProgress::WaitFor(int32_t rows, CDependencyStore* store, CDependencyPtr* dependency) {
  dependency->Clear();
  rows = std::min(rows, heightInMbs);
  if (FinalRows() >= rows) return true;
  CDependencyPtr taken = store != nullptr ? store->Take(true) : CDependencyPtr();
  if (!taken) return false;
  {
    const std::lock_guard<std::mutex> held(lock);
    // Published under the lock too: a publication between the test above
    // and this one is seen here, and a later one sees the waiter.
    if (finalRows.load(std::memory_order_acquire) >= rows) return true;
    waiters.push_back(Waiter{rows, taken});
  }
  *dependency = std::move(taken);
  return false;
}

void H2RowProgress::Publish(int32_t rows) {
  rows = std::min(rows, heightInMbs);
  std::vector<CDependencyPtr> ready;
  {
    const std::lock_guard<std::mutex> held(lock);
    if (rows <= finalRows.load(std::memory_order_relaxed)) return;
    finalRows.store(rows, std::memory_order_release);
    size_t kept = 0;
    for (size_t i = 0; i < waiters.size(); ++i) {
      if (waiters[i].rows <= rows) {
        ready.push_back(std::move(waiters[i].dependency));
      } else {
        if (kept != i) waiters[kept] = std::move(waiters[i]);
        ++kept;
      }
    }
    waiters.resize(kept);
  }
  // Completed outside the lock: completion runs the scheduler's notification.
  for (const CDependencyPtr& dependency : ready) dependency->Complete(0);
}
