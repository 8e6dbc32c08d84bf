#include "h264/dpb/row_progress.h"

#include <algorithm>
#include <new>
#include <utility>

H2RowProgress::H2RowProgress(int32_t heightInMbs_, int32_t widthInMbs_)
    : heightInMbs(std::max(heightInMbs_, 0)), widthInMbs(std::max(widthInMbs_, 0)) {
  if (widthInMbs > 0 && heightInMbs > 0) {
    // Without counts nothing is published before Finish: the readers then
    // wait for the whole frame.
    rowMbs.reset(new (std::nothrow) std::atomic<int32_t>[size_t(heightInMbs)]);
    if (rowMbs) {
      for (int32_t r = 0; r < heightInMbs; ++r) rowMbs[r].store(0, std::memory_order_relaxed);
    }
  }
}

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

void H2RowProgress::AddMacroblocks(int32_t first, int32_t end) {
  if (!rowMbs) return;
  const int64_t last = std::min<int64_t>(end, int64_t(widthInMbs) * heightInMbs);
  bool rowCompleted = false;
  for (int64_t at = std::max(first, 0); at < last;) {
    const int32_t row = int32_t(at / widthInMbs);
    const int64_t rowEnd = std::min<int64_t>(int64_t(row + 1) * widthInMbs, last);
    const int32_t added = int32_t(rowEnd - at);
    // Sequentially consistent with the loads below: of two slices that
    // complete neighbouring rows at once, at least one sees the other's
    // count and publishes both.
    rowCompleted |= rowMbs[row].fetch_add(added, std::memory_order_seq_cst) + added >= widthInMbs;
    at = rowEnd;
  }
  if (!rowCompleted) return;
  int32_t whole = finalRows.load(std::memory_order_acquire);
  while (whole < heightInMbs && rowMbs[whole].load(std::memory_order_seq_cst) >= widthInMbs) ++whole;
  Publish(whole);
}
