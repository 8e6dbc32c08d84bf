#include "frames/remote_video_frame.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int32_t> sLiveFrames{0};

class CRemoteTestFrame : public CRemoteVideoFrame {
 public:
  explicit CRemoteTestFrame(const CRecycledCountedObjectStorePtr& store) : CRemoteVideoFrame(store) {
    ++sLiveFrames;
  }
  ~CRemoteTestFrame() override { --sLiveFrames; }
  int64_t GetResourceUsage(int32_t kind, void* context) const override {
    // 1000 bytes of its own, to show that other kinds pass through.
    return CRemoteVideoFrame::GetResourceUsage(kind, context) +
           (kind == kResourceMainMemoryBytes ? 1000 : 0);
  }
};

class CTestFrameStore : public CRemoteVideoFrameStore {
 public:
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    out = new CRemoteTestFrame(CRecycledCountedObjectStorePtr(this));
  }
};

TEST(RemoteVideoFrameTest, FramesReturnToTheirStoreAndAreHandedOutAgain) {
  auto store = CCountedPtr<CTestFrameStore>(new CTestFrameStore);
  EXPECT_EQ(store->GetPoolLimit(), -1);
  CRecycledCountedObjectPtr taken;
  store->Take(taken, true);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(store->GetOutstandingCount(), 1);
  auto* frame = dynamic_cast<CRemoteVideoFrame*>(taken.Get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetStore().Get(), store.Get());
  const int32_t generation = frame->GetGeneration();

  taken.Clear();  // back into the pool, not destroyed
  EXPECT_EQ(store->GetPooledCount(), 1);
  EXPECT_EQ(sLiveFrames.load(), 1);

  store->Take(taken, false);
  EXPECT_EQ(taken.Get(), static_cast<CRecycledCountedObject*>(frame));
  EXPECT_NE(frame->GetGeneration(), generation);
  EXPECT_EQ(store->GetPooledCount(), 0);
  taken.Clear();
}

TEST(RemoteVideoFrameTest, StoreReportsPooledFramesAsFrameUsage) {
  auto store = CCountedPtr<CTestFrameStore>(new CTestFrameStore);
  CRecycledCountedObjectPtr a, b, c;
  store->Take(a, true);
  store->Take(b, true);
  store->Take(c, true);
  EXPECT_EQ(a->GetResourceUsage(kResourceFrameCount, nullptr), 1);
  EXPECT_EQ(a->GetResourceUsage(kResourceMainMemoryBytes, nullptr), 1000);
  EXPECT_EQ(a->GetResourceUsage(kResourceVideoMemoryBytes, nullptr), 0);
  a.Clear();
  b.Clear();
  EXPECT_EQ(store->GetResourceUsage(kResourceFrameCount, nullptr), 2);
  EXPECT_EQ(store->GetResourceUsage(kResourceMainMemoryBytes, nullptr), 2000);
  EXPECT_EQ(store->GetResourceUsage(kResourceVideoMemoryBytes, nullptr), 0);
  c.Clear();
}

TEST(RemoteVideoFrameTest, DestroyingTheStoreDestroysItsPooledFrames) {
  const int32_t before = sLiveFrames.load();
  auto store = CCountedPtr<CTestFrameStore>(new CTestFrameStore);
  CRecycledCountedObjectPtr a, b;
  store->Take(a, true);
  store->Take(b, true);
  a.Clear();
  b.Clear();
  EXPECT_EQ(sLiveFrames.load(), before + 2);
  store.Clear();
  EXPECT_EQ(sLiveFrames.load(), before);
}

TEST(RemoteVideoFrameTest, GetStoreIsNullWithoutAStoreOrForAForeignStore) {
  auto alone = CCountedPtr<CRemoteTestFrame>(new CRemoteTestFrame(nullptr));
  EXPECT_EQ(alone->GetStore(), nullptr);
  EXPECT_EQ(alone->GetResourceUsage(kResourceFrameCount, nullptr), 1);

  // A plain recycling store is not a frame store.
  auto foreign = CRecycledCountedObjectStorePtr(new CRecycledCountedObjectStore(nullptr));
  auto frame = CCountedPtr<CRemoteTestFrame>(new CRemoteTestFrame(foreign));
  EXPECT_EQ(frame->CRecycledCountedObject::GetStore(), foreign.Get());
  EXPECT_EQ(frame->GetStore(), nullptr);
  EXPECT_EQ(foreign->GetOutstandingCount(), 1);
  frame.Clear();
  EXPECT_EQ(foreign->GetPooledCount(), 1);
  foreign.Clear();

  // Without a store the last release destroys the frame.
  const int32_t before = sLiveFrames.load();
  alone.Clear();
  EXPECT_EQ(sLiveFrames.load(), before - 1);
}

}  // namespace
