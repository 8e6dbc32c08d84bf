#pragma once
// The reference of the latency-window benchmarks: a window of the last
// `capacity` values kept sorted in a std::multiset (insert, erase of the
// oldest through a ring of iterators), its quantile's rank reached by
// stepping from the smallest value.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

class CMultisetLatencyWindow {
 public:
  explicit CMultisetLatencyWindow(int32_t capacity) : mRing(static_cast<size_t>(capacity)) {}

  double AddAndQuantile(double x, double q) {
    if (mFill == static_cast<int32_t>(mRing.size())) {
      mValues.erase(mRing[static_cast<size_t>(mNext)]);
    } else {
      ++mFill;
    }
    mRing[static_cast<size_t>(mNext)] = mValues.insert(x);
    mNext = (mNext + 1) % static_cast<int32_t>(mRing.size());
    const auto rank = static_cast<int64_t>(static_cast<double>(mFill) * q);
    return *std::next(mValues.begin(), std::min<int64_t>(rank, mFill - 1));
  }

 private:
  std::multiset<double> mValues;
  std::vector<std::multiset<double>::iterator> mRing;
  int32_t mFill = 0;
  int32_t mNext = 0;
};
