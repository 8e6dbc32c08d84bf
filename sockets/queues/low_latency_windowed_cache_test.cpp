#include "sockets/queues/low_latency_windowed_cache.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "sockets/testing/gated_source.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;

CCountedPtr<CRecordingSource> WindowSource(int64_t size, bool knownLength = true) {
  return CCountedPtr<CRecordingSource>(new CRecordingSource(size, knownLength));
}

// A cache whose feed thread loads nothing, so that only reads load windows.
CLowLatencyWindowedCachePtr ReaderOnlyCache(const CDataPullSocketPtr& source, int32_t slots,
                                            int32_t lead, int64_t window, bool centred = false) {
  return CLowLatencyWindowedCachePtr(
      new CLowLatencyWindowedCache(source, centred, true, slots, lead, window));
}

// Reads count frames at position (kSeqPosition: on from the read position)
// without raising; the request's outcome is left in the request.
struct ReadOutcome {
  std::vector<int32_t> values;
  Entries sideband;
  UlqResult result;
};
ReadOutcome WindowReadAt(CLowLatencyWindowedCache& cache, int64_t position, int64_t count) {
  std::vector<int32_t> values(static_cast<size_t>(count));
  CSidebandList sideband;
  CDataSocketRequest r(FramesOf(values), count, position, &sideband, CSocketDeadline::Forever(),
                       nullptr, 0);
  const int64_t n = cache.Read(r);
  values.resize(static_cast<size_t>(n));
  return {values, EntriesOf(sideband), r.result};
}

std::vector<int64_t> SlotWindows(CLowLatencyWindowedCache& cache) {
  std::vector<int64_t> out;
  for (int32_t i = 0; i < cache.GetSlotCount(); ++i) out.push_back(cache.GetSlotWindow(i));
  return out;
}

// Releases the last reference on another thread; false when that has not
// returned within the generous deadline (unblock is then called so the
// thread can be joined).
template <class T, class F>
bool ReleasedInTime(CCountedPtr<T>& object, F unblock) {
  CTestGate done;
  std::thread releaser([&] {
    object = nullptr;
    done.Open();
  });
  const bool inTime = done.Wait();
  if (!inTime) unblock();
  releaser.join();
  return inTime;
}

TEST(LowLatencyWindowedCache, WantedRange) {
  struct Case {
    const char* what;
    bool centred;
    int64_t length;  // -1 unknown
    int64_t position;
    int64_t first, last;
  };
  const Case cases[] = {
      {"from the read position, clipped by the window count", false, 250, 250, 2, 3},
      {"centred, clipped at window 0", true, 250, 250, 0, 3},
      {"from the read position", false, 1000, 250, 2, 6},
      {"centred on the read position", true, 1000, 250, 0, 4},
      {"centred further on", true, 1000, 650, 4, 8},
      {"at the last window", false, 1000, 999, 9, 10},
      {"past the end", false, 1000, 1500, 10, 10},
      {"unknown length", false, -1, 250, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cache = ReaderOnlyCache(WindowSource(c.length < 0 ? 1000 : c.length, c.length >= 0), 5, 4, 100,
                                 c.centred);
    WindowReadAt(*cache, c.position, 0);
    EXPECT_EQ(cache->GetReadPosition(), c.position);
    const CLowLatencyWindowedCache::CWindowRange range = cache->ComputeWantedRange();
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
  }
}

TEST(LowLatencyWindowedCache, SlotChoice) {
  // Each read of one frame loads its window when missing; the use counter
  // then decides which slot goes next.
  struct Case {
    const char* what;
    int32_t slots, lead;
    std::vector<int64_t> reads;
    std::vector<int64_t> windows;  // the slots' windows afterwards
    int32_t choice;
  };
  const Case cases[] = {
      {"an empty cache takes slot 0", 4, 2, {}, {-1, -1, -1, -1}, 0},
      {"the first empty slot", 4, 2, {0, 100}, {0, 1, -1, -1}, 2},
      {"the oldest outside the wanted range", 4, 2, {0, 100, 200, 300}, {0, 1, 2, 3}, 0},
      {"a reused window is young again", 4, 2, {0, 100, 200, 300, 0}, {0, 1, 2, 3}, 2},
      {"windows in the wanted range stay", 4, 3, {0, 100, 200, 300, 100}, {0, 1, 2, 3}, 0},
      {"a replaced slot takes the new window", 3, 1, {0, 100, 200, 300}, {3, 1, 2}, 1},
      {"the slot used last is never taken", 1, 0, {0}, {0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cache = ReaderOnlyCache(WindowSource(1000), c.slots, c.lead, 100);
    for (int64_t position : c.reads) {
      EXPECT_EQ(WindowReadAt(*cache, position, 1).values, ValuesFrom(static_cast<int32_t>(position), 1));
    }
    EXPECT_EQ(SlotWindows(*cache), c.windows);
    EXPECT_EQ(cache->ChooseSlotToReplace(), c.choice);
  }
}

TEST(LowLatencyWindowedCache, NoSlotToReplaceFailsTheRead) {
  auto cache = ReaderOnlyCache(WindowSource(1000), 1, 0, 100);
  WindowReadAt(*cache, 0, 1);
  EXPECT_EQ(CodeThrownBy([&] { WindowReadAt(*cache, 100, 1); }), kSocketStateError);
  // The lock was released on the way out.
  EXPECT_EQ(SlotWindows(*cache), std::vector<int64_t>{0});
  EXPECT_EQ(WindowReadAt(*cache, 50, 2).values, ValuesFrom(50, 2));
}

TEST(LowLatencyWindowedCache, NextWindowToFetch) {
  auto cache = ReaderOnlyCache(WindowSource(1000), 6, 4, 100);
  EXPECT_EQ(cache->NextWindowToFetch(), 0);
  for (int64_t w : {0, 1, 3}) cache->LoadWindow(w);
  EXPECT_EQ(cache->NextWindowToFetch(), 2);
  cache->LoadWindow(2);
  EXPECT_EQ(cache->NextWindowToFetch(), -1);
  WindowReadAt(*cache, 350, 0);  // wanted: 3 to 6, window 3 loaded
  EXPECT_EQ(cache->NextWindowToFetch(), 4);
  WindowReadAt(*cache, 1200, 0);  // past the end: nothing wanted
  EXPECT_EQ(cache->NextWindowToFetch(), -1);
}

TEST(LowLatencyWindowedCache, ReadAcrossWindowsWithStreamPositionTags) {
  auto source = WindowSource(250);
  source->tags = {{10, 1}, {99, 2}, {100, 3}, {160, 4}, {240, 5}};
  auto cache = ReaderOnlyCache(source, 3, 2, 100);
  WindowReadAt(*cache, 0, 1);  // window 0 loaded
  source->calls.clear();

  const ReadOutcome read = WindowReadAt(*cache, 50, 150);
  EXPECT_EQ(read.result, kResultSuccess);
  EXPECT_EQ(read.values, ValuesFrom(50, 150));
  EXPECT_EQ(read.sideband, (Entries{{99, 2}, {100, 3}, {160, 4}}));
  // Window 1 was loaded on the reader's thread, whole.
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].position, 100);
  EXPECT_EQ(source->calls[0].requested, 100);
  EXPECT_EQ(cache->GetReadPosition(), 200);

  // Sequential reads go on from the read position; tags keep stream
  // positions.
  const ReadOutcome next = WindowReadAt(*cache, kSeqPosition, 30);
  EXPECT_EQ(next.values, ValuesFrom(200, 30));
  EXPECT_TRUE(next.sideband.empty());
  EXPECT_EQ(WindowReadAt(*cache, kSeqPosition, 20).sideband, (Entries{{240, 5}}));
}

TEST(LowLatencyWindowedCache, ShortLastWindowEndsTheStream) {
  // 250 frames in windows of 100: window 2 holds 50 frames. With the length
  // known only 50 are asked for; with it unknown a whole window is asked for
  // and the source delivers 50. Either way a read there ends after them
  // instead of handing out the cleared rest of the window.
  for (const bool knownLength : {true, false}) {
    SCOPED_TRACE(knownLength ? "known length" : "unknown length");
    auto source = WindowSource(250, knownLength);
    auto cache = ReaderOnlyCache(source, 3, 2, 100);
    const ReadOutcome read = WindowReadAt(*cache, 200, 100);
    EXPECT_EQ(read.values, ValuesFrom(200, 50));
    EXPECT_EQ(read.result, kSocketEndOfStream);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].requested, knownLength ? 50 : 100);
    const ReadOutcome after = WindowReadAt(*cache, kSeqPosition, 10);
    EXPECT_TRUE(after.values.empty());
    EXPECT_EQ(after.result, kSocketEndOfStream);
  }
}

TEST(LowLatencyWindowedCache, UnknownLengthLoadsOnlyOnDemand) {
  auto source = WindowSource(1000, false);
  auto cache =
      CLowLatencyWindowedCachePtr(new CLowLatencyWindowedCache(source, false, false, 4, 2, 100));
  EXPECT_EQ(cache->GetWindowCount(), 0);
  EXPECT_EQ(cache->GetLength(), kSeqPosition);
  // Nothing is wanted, so the feed thread has nothing to fetch.
  const CLowLatencyWindowedCache::CWindowRange range = cache->ComputeWantedRange();
  EXPECT_EQ(range.first, range.last);
  EXPECT_EQ(cache->NextWindowToFetch(), -1);
  EXPECT_EQ(WindowReadAt(*cache, 120, 200).values, ValuesFrom(120, 200));
  cache = nullptr;  // the feed thread is done with the source
  std::set<int64_t> positions;
  for (const Call& call : source->calls) {
    EXPECT_EQ(call.requested, 100);
    positions.insert(call.position);
  }
  EXPECT_EQ(positions, (std::set<int64_t>{100, 200, 300}));
}

TEST(LowLatencyWindowedCache, ConstructionLimits) {
  struct Case {
    int32_t slots, lead;
    int64_t window;
    int32_t code;
  };
  const Case cases[] = {
      {1025, 1024, 1, 0},
      {1026, 1025, 1, kSocketParameterError},
      {4, 4, 100, kSocketParameterError},
      {4, 5, 100, kSocketParameterError},
      {0, -1, 100, kSocketParameterError},
      {-3, -5, 100, kSocketParameterError},
      {4, 2, 0, kSocketParameterError},
      {4, 2, -100, kSocketParameterError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.slots << " slots, lead " << c.lead << ", window " << c.window);
    EXPECT_EQ(CodeThrownBy([&] { ReaderOnlyCache(WindowSource(10), c.slots, c.lead, c.window); }),
              c.code);
  }
}

TEST(LowLatencyWindowedCache, FeedThreadLoadsTheWantedWindows) {
  auto cache = CLowLatencyWindowedCachePtr(
      new CLowLatencyWindowedCache(WindowSource(1000), false, false, 4, 3, 100));
  auto holds = [&](std::set<int64_t> windows) {
    return [&cache, windows] {
      const std::vector<int64_t> slots = SlotWindows(*cache);
      const std::set<int64_t> held(slots.begin(), slots.end());
      for (int64_t w : windows) {
        if (held.count(w) == 0) return false;
      }
      return true;
    };
  };
  EXPECT_TRUE(WaitUntil(holds({0, 1, 2})));
  EXPECT_EQ(WindowReadAt(*cache, 500, 1).values, ValuesFrom(500, 1));
  EXPECT_TRUE(WaitUntil(holds({5, 6, 7})));
  EXPECT_EQ(WindowReadAt(*cache, 650, 200).values, ValuesFrom(650, 200));
}

TEST(LowLatencyWindowedCache, FailedLoadLeavesTheSlotEmpty) {
  auto source = WindowSource(1000);
  source->script = {Answer{-1, kResultFail}};
  auto cache = ReaderOnlyCache(source, 3, 2, 100);
  EXPECT_EQ(CodeThrownBy([&] { WindowReadAt(*cache, 20, 10); }), kResultFail);
  EXPECT_EQ(cache->GetSlotWindow(0), -1);
  EXPECT_EQ(WindowReadAt(*cache, 20, 10).values, ValuesFrom(20, 10));
}

TEST(LowLatencyWindowedCache, DestroyedWhileTheFeedThreadWaits) {
  // The feed thread loads window 0 and waits in the source (a blocked read,
  // or one that failed and ended the thread); releasing the cache returns.
  for (const CGatedSource::Mode mode : {CGatedSource::kBlock, CGatedSource::kFail}) {
    SCOPED_TRACE(mode == CGatedSource::kBlock ? "blocked" : "failed");
    CCountedPtr<CGatedSource> source(new CGatedSource(1000, mode));
    auto cache =
        CLowLatencyWindowedCachePtr(new CLowLatencyWindowedCache(source, false, false, 4, 2, 100));
    ASSERT_TRUE(source->entered.Wait());
    EXPECT_TRUE(ReleasedInTime(cache, [&] { source->Open(); }));
    if (mode == CGatedSource::kBlock) {
      EXPECT_EQ(source->aborted.load(), 1);
    }
  }
}

}  // namespace
