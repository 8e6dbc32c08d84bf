#pragma once
// How far the samples of a frame decoded row by row are final. The loop
// filter of the frame publishes the macroblock rows it has filtered, and the
// reconstruction of a later frame that predicts from it waits per
// macroblock for the rows it reads instead of for the whole frame.
//
// With rows [0, n) filtered, luma lines below 16 n - 3 and chroma lines
// below 8 n - 1 (4:2:0) are final: filtering row n rewrites up to three luma
// lines and one chroma line above it. All lines are final once n is the
// frame's height.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/task.h"

class H2RowProgress : public CCountedObject {
 public:
  explicit H2RowProgress(int32_t heightInMbs, int32_t widthInMbs = 0);
  // Completes every dependency still waiting: nothing may wait on a frame
  // that no one will finish.
  ~H2RowProgress() override;
  H2RowProgress(const H2RowProgress&) = delete;
  H2RowProgress& operator=(const H2RowProgress&) = delete;

  int32_t HeightInMbs() const { return heightInMbs; }
  int32_t WidthInMbs() const { return widthInMbs; }
  // Rows filtered and published so far (acquire: the samples they cover are
  // visible to the caller).
  int32_t FinalRows() const { return finalRows.load(std::memory_order_acquire); }
  // True when rows are final already. Otherwise a dependency from store that
  // completes once they are goes to *dependency (false, with *dependency
  // null, when store has none to give).
  bool WaitFor(int32_t rows, CDependencyStore* store, CDependencyPtr* dependency);
  // Rows [0, rows) are final (values below the last published are ignored);
  // completes the waiters it satisfies.
  void Publish(int32_t rows);
  void Finish() { Publish(heightInMbs); }
  // Counting progress (made with a width): macroblocks [first, end) in
  // raster order are finished, each by one caller once; publishes the rows
  // that this and earlier additions made whole, from the top. Callers on
  // several threads may add at once.
  void AddMacroblocks(int32_t first, int32_t end);
  bool CountsMacroblocks() const { return rowMbs != nullptr; }

 private:
  struct Waiter {
    int32_t rows;
    CDependencyPtr dependency;
  };
  const int32_t heightInMbs;
  const int32_t widthInMbs;
  std::atomic<int32_t> finalRows{0};
  // Finished macroblocks per row (counting progress only).
  std::unique_ptr<std::atomic<int32_t>[]> rowMbs;
  std::mutex lock;
  std::vector<Waiter> waiters;
};
using H2RowProgressPtr = CCountedPtr<H2RowProgress>;
