#include "audio/sockets/sound_parallel_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::BytesOf;
using sound_test::ValuesOf;

constexpr auto kPatience = std::chrono::seconds(60);

// Keeps what it takes, from any thread.
class CLockedSoundTarget : public CSoundPushSocket {
 public:
  explicit CLockedSoundTarget(const CSoundTraits& traits) : CSoundPushSocket(traits) {}
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBytes;
  }
  std::vector<int64_t> Positions() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPositions;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (r.requested > 0) mBytes.insert(mBytes.end(), r.frames.data, r.frames.data + r.requested * unitSize);
    mPositions.push_back(r.position);
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::mutex mMutex;
  std::vector<uint8_t> mBytes;
  std::vector<int64_t> mPositions;
};

// The pipeline: passes every write on to the next socket, but holds the
// writes at the positions in `held` until Open, and counts what passed.
class CGatePipeline : public CSoundPushSocket {
 public:
  CGatePipeline(const CSoundTraits& traits, CSoundPushSocketPtr next, std::set<int64_t> held)
      : CSoundPushSocket(traits), mNext(std::move(next)), mHeld(std::move(held)) {}

  void Open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  // Waits until count writes have passed.
  bool WaitForPassed(int32_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kPatience, [&] { return mPassed >= count; });
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (mHeld.count(r.position) != 0) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait_for(lock, kPatience, [&] { return mReleased; });
    }
    const int64_t n = mNext != nullptr ? mNext->Write(r) : r.Complete(kResultSuccess, r.requested);
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPassed;
    mChanged.notify_all();
    return n;
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  CSoundPushSocketPtr mNext;
  std::set<int64_t> mHeld;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReleased = false;
  int32_t mPassed = 0;
};

// Three writes of 512 frames of 16-bit mono, each of its own value.
std::vector<std::vector<uint8_t>> ThreeWrites() {
  std::vector<std::vector<uint8_t>> writes;
  for (int16_t v : {111, 222, 333}) writes.push_back(BytesOf(std::vector<int16_t>(512, v)));
  return writes;
}

std::vector<int16_t> Concatenated(const std::vector<std::vector<uint8_t>>& writes) {
  std::vector<int16_t> all;
  for (const auto& w : writes) {
    const auto v = ValuesOf<int16_t>(w);
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

CParallelTaskSpec TwoWorkers() {
  CParallelTaskSpec spec;
  spec.mWorkerCount = 2;
  return spec;
}

// The first task is held while the second and third run and finish: the
// target still gets the three outputs in write order, at their positions,
// and the flush returns only once they are there.
TEST(SoundParallelPipelineTest, OutputKeepsWriteOrder) {
  for (uint32_t emit : {CJoinerSpec::kEmitOnSubmit, CJoinerSpec::kEmitOnEnd}) {
    const CSoundTraits traits(2, 1, 8000);
    CCountedPtr<CLockedSoundTarget> target(new CLockedSoundTarget(traits));
    CJoinerSpec order;
    order.EmitPoint = emit;
    order.OrderMode = CJoinerSpec::kOrderedSerialized;
    order.TakeBufferPositions = true;
    CSoundJoinerPushSocketPtr joiner = MakeSoundJoiner(traits, target, order);
    ASSERT_NE(joiner, nullptr);
    CCountedPtr<CGatePipeline> gate(new CGatePipeline(traits, CSoundPushSocketPtr(joiner.Get()), {0}));
    auto splitter = MakeSharedSoundSplitter(gate, joiner, TwoWorkers());
    ASSERT_NE(splitter, nullptr);
    const auto writes = ThreeWrites();
    for (const auto& w : writes) EXPECT_EQ(sound_test::WriteFrames(static_cast<CSoundPushSocket&>(*splitter), w).count, 512);
    ASSERT_TRUE(gate->WaitForPassed(2));
    // The later two are done, but may not go out before the first.
    EXPECT_TRUE(target->Bytes().empty()) << emit;
    gate->Open();
    EXPECT_EQ(splitter->Flush(true), kResultSuccess);
    EXPECT_EQ(ValuesOf<int16_t>(target->Bytes()), Concatenated(writes)) << emit;
    EXPECT_EQ(target->Positions(), (std::vector<int64_t>{0, 512, 1024})) << emit;
  }
}

// Each task borrows a float pipeline of its own: the 16-bit writes are
// adapted into it, and the joiner's float output back to the 16-bit target.
class CFloatCarrierStore : public CRecycledCountedObjectStore {
 public:
  explicit CFloatCarrierStore(CSoundPushSocketPtr joiner)
      : CRecycledCountedObjectStore(nullptr), mJoiner(std::move(joiner)) {}
  std::atomic<int32_t> made{0};

  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    ++made;
    CSoundPushSocketPtr head(new CGatePipeline(CSoundTraits(6, 1, 8000), mJoiner, {}));
    out = new TRecycledCarrier<CSoundPushSocket>(CRecycledCountedObjectStorePtr(this), head);
  }

 private:
  CSoundPushSocketPtr mJoiner;
};

TEST(SoundParallelPipelineTest, RecyclingPipelinesAdaptFormats) {
  CCountedPtr<CLockedSoundTarget> target(new CLockedSoundTarget(CSoundTraits(2, 1, 8000)));
  CJoinerSpec order;
  order.EmitPoint = CJoinerSpec::kEmitOnEnd;
  CSoundJoinerPushSocketPtr joiner = MakeSoundJoiner(CSoundTraits(6, 1, 8000), target, order);
  CCountedPtr<CFloatCarrierStore> carriers(new CFloatCarrierStore(CSoundPushSocketPtr(joiner.Get())));
  auto splitter = MakeRecyclingSoundSplitter(CSoundTraits(2, 1, 8000), carriers, joiner, TwoWorkers());
  ASSERT_NE(splitter, nullptr);
  std::vector<std::vector<uint8_t>> writes;
  for (int i = 0; i < 8; ++i) {
    std::vector<int16_t> v(100);
    for (size_t k = 0; k < v.size(); ++k) v[k] = int16_t(i * 1000 - int(k) * 37);
    writes.push_back(BytesOf(v));
    sound_test::WriteFrames(static_cast<CSoundPushSocket&>(*splitter), writes.back());
  }
  EXPECT_EQ(splitter->Flush(true), kResultSuccess);
  EXPECT_EQ(ValuesOf<int16_t>(target->Bytes()), Concatenated(writes));
  EXPECT_GE(carriers->made, 1);
  EXPECT_LE(carriers->made, 8);
}

// Without a joiner the pipeline's output is not collected: every write
// still reaches the pipeline, at its stream position.
TEST(SoundParallelPipelineTest, WithoutJoinerTasksStillRun) {
  const CSoundTraits traits(2, 1, 8000);
  CCountedPtr<CLockedSoundTarget> sink(new CLockedSoundTarget(traits));
  auto splitter = MakeSharedSoundSplitter(sink, nullptr, TwoWorkers());
  ASSERT_NE(splitter, nullptr);
  for (const auto& w : ThreeWrites()) sound_test::WriteFrames(static_cast<CSoundPushSocket&>(*splitter), w);
  EXPECT_EQ(splitter->Flush(true), kResultSuccess);
  std::vector<int64_t> positions = sink->Positions();
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 512, 1024}));
  EXPECT_EQ(sink->Bytes().size(), 3u * 1024);
}

// A write that reaches the joiner from a thread that runs no task has no
// fragment to go to.
TEST(SoundParallelPipelineTest, JoinerRefusesWritesOutsideTasks) {
  const CSoundTraits traits(2, 1, 8000);
  CCountedPtr<CLockedSoundTarget> target(new CLockedSoundTarget(traits));
  CSoundJoinerPushSocketPtr joiner = MakeSoundJoiner(traits, target, CJoinerSpec());
  const auto t = sound_test::WriteFrames(static_cast<CSoundPushSocket&>(*joiner), ThreeWrites()[0]);
  EXPECT_EQ(t.result, kResultUnexpected);
  UlqResult code = 0;
  EXPECT_EQ(MakeSoundJoiner(traits, nullptr, CJoinerSpec(), &code), nullptr);
  EXPECT_EQ(code, kResultPointer);
}

}  // namespace
