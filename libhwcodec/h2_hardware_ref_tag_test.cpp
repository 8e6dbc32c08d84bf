#include "libhwcodec/h2_hardware_ref_tag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device.h"
#include "frames/testing/fake_frame.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/syntax/nal_block.h"
#include "h264/testing/fake_processor_services.h"
#include "h264/testing/frame_store_fixture.h"

namespace {

// A hub with a recording logger and a pool of standalone frame buffers to
// bind (the hub only uses them as keys).
class RefTagHubTest : public ::testing::Test {
 protected:
  RefTagHubTest()
      : logger(new CRecordingLogger()),
        hub(new H2HardwareRefTagHub(CRelayLoggerPtr(logger.Get()),
                                    H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr)))),
        bufferStore(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0)) {}

  H2FrameBuffer* Buffer(size_t i) {
    while (buffers.size() <= i) buffers.push_back(bufferStore->TakeBuffer());
    return buffers[i].Get();
  }
  int32_t LinesWith(const std::string& text) const {
    int32_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text == text;
    return n;
  }

  CCountedPtr<CRecordingLogger> logger;
  CCountedPtr<CFakeFrameDevice> device{new CFakeFrameDevice()};
  H2HardwareRefTagHubPtr hub;
  CFakeProcessorServices services;
  H2BufferStorePtr bufferStore;
  std::vector<H2FrameBufferPtr> buffers;
};

TEST_F(RefTagHubTest, BindingIsSharedThenPooledClearedAndReused) {
  H2HardwareRefTagPtr first = hub->RequestTag(Buffer(0));
  H2HardwareRefTagPtr again = hub->RequestTag(Buffer(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Get(), again.Get());
  EXPECT_EQ(first.Get(), hub->FindTag(Buffer(0)).Get());
  EXPECT_FALSE(hub->FindTag(nullptr));
  EXPECT_FALSE(hub->RequestTag(nullptr));

  H2HardwareRefTag* const raw = first.Get();
  raw->surfaceFrame = new CFakeFrame(FakeFrameSpec(), device);
  raw->referencePosition = 3;
  raw->surfaceIndex = 7;
  raw->issueTime = 1234;
  EXPECT_EQ(1, hub->GetTagsInUse());
  first.Clear();
  EXPECT_TRUE(hub->FindTag(Buffer(0)));  // one holder left
  again.Clear();
  EXPECT_EQ(0, hub->GetTagsInUse());
  EXPECT_FALSE(hub->FindTag(Buffer(0)));

  H2HardwareRefTagPtr reused = hub->RequestTag(Buffer(1));
  ASSERT_EQ(raw, reused.Get());
  EXPECT_EQ(Buffer(1), reused->frameBuffer);
  EXPECT_FALSE(reused->surfaceFrame);
  EXPECT_EQ(-1, reused->referencePosition.load());
  EXPECT_EQ(-1, reused->surfaceIndex.load());
  EXPECT_EQ(0, reused->issueTime);
  EXPECT_EQ(1, hub->GetMadeCount());
}

TEST_F(RefTagHubTest, FiveHundredTwelveTagsAtMost) {
  std::vector<H2HardwareRefTagPtr> held;
  for (size_t i = 0; i < H2HardwareRefTagHub::kMaxTags; ++i) {
    held.push_back(hub->RequestTag(Buffer(i)));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_EQ(0, LinesWith("Out of blitter tags."));
  EXPECT_FALSE(hub->RequestTag(Buffer(H2HardwareRefTagHub::kMaxTags)));
  EXPECT_EQ(1, LinesWith("Out of blitter tags."));
  // A buffer already bound still finds its tag when the hub is full.
  EXPECT_EQ(held[100].Get(), hub->RequestTag(Buffer(100)).Get());

  H2HardwareRefTag* const freed = held[200].Get();
  held[200].Clear();
  H2HardwareRefTagPtr next = hub->RequestTag(Buffer(H2HardwareRefTagHub::kMaxTags));
  EXPECT_EQ(freed, next.Get());
  EXPECT_EQ(H2HardwareRefTagHub::kMaxTags, hub->GetMadeCount());
  EXPECT_EQ(H2HardwareRefTagHub::kMaxTags, hub->GetOutstandingCount());
}

TEST_F(RefTagHubTest, WipeWarnsOnlyWhenTagsAreInUseAndReleasesEverySurface) {
  std::vector<H2HardwareRefTagPtr> held;
  for (size_t i = 0; i < 5; ++i) {
    held.push_back(hub->RequestTag(Buffer(i)));
    held.back()->surfaceFrame = new CFakeFrame(FakeFrameSpec(), device);
  }
  held.resize(0);
  hub->WipeAllTags();
  EXPECT_EQ(0u, logger->Count());

  for (size_t i = 0; i < 3; ++i) {
    held.push_back(hub->RequestTag(Buffer(i)));
    held.back()->surfaceFrame = new CFakeFrame(FakeFrameSpec(), device);
  }
  hub->WipeAllTags();
  EXPECT_EQ(1, LinesWith("In-use tags == 3 when stopping library."));
  for (const H2HardwareRefTagPtr& tag : held) {
    EXPECT_FALSE(tag->surfaceFrame);
    EXPECT_EQ(nullptr, tag->frameBuffer.load());
  }
  // The old buffer binds a fresh tag, not the still-held unbound one.
  H2HardwareRefTagPtr fresh = hub->RequestTag(Buffer(0));
  ASSERT_TRUE(fresh);
  for (const H2HardwareRefTagPtr& tag : held) EXPECT_NE(tag.Get(), fresh.Get());
}

TEST(RefTagHubMapTest, ListsEachFrameOnceListZeroFirst) {
  CFrameStoreFixture dpb;
  dpb.DecodeAll({TestIdr(0), TestFrame(H2FrameStore::kSliceP, 1, 2), TestFrame(H2FrameStore::kSliceP, 2, 4),
                 TestFrame(H2FrameStore::kSliceP, 3, 6)});
  const H2FrameStore& frames = *dpb.store;
  ASSERT_GE(frames.GetFrameCount(), 4);

  // Pictures standing for the frames (and one for a frame the store does not hold).
  std::vector<H2PicturePtr> pictures;
  auto picture = [&](H2Frame* frame) {
    pictures.emplace_back(new H2Picture());
    pictures.back()->frame = frame;
    return pictures.back();
  };
  auto frame = [&](int32_t index) { return frames.GetFrame(index).Get(); };
  H2PicturePtr foreign = picture(nullptr);
  CCountedPtr<H2Frame> stranger(new H2Frame(nullptr, nullptr, nullptr));

  H2RefPicLists lists;
  const std::vector<H2PicturePtr> list0 = {picture(frame(2)), picture(frame(1)), picture(frame(2)),
                                           picture(nullptr), H2PicturePtr()};
  const std::vector<H2PicturePtr> list1 = {picture(frame(1)), picture(stranger.Get()),
                                           picture(frame(3)), picture(frame(2)), picture(frame(0))};
  for (size_t i = 0; i < list0.size(); ++i) lists.entries[0][i] = list0[i];
  for (size_t i = 0; i < list1.size(); ++i) lists.entries[1][i] = list1[i];
  lists.counts[0] = static_cast<int32_t>(list0.size());
  lists.counts[1] = static_cast<int32_t>(list1.size());

  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  H2HardwareRefTagHubPtr hub(new H2HardwareRefTagHub(
      CRelayLoggerPtr(logger.Get()), H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr))));
  H2HardwareRefTagPtr tag = hub->RequestTag(dpb.last->frameBuffer.Get());
  tag->referencePosition = 5;
  tag->surfaceIndex = 9;

  hub->BuildReferenceMap(frames, lists);
  const std::vector<int32_t> expected = {2, 1, 3, 0};
  for (int32_t i = 0; i < H2HardwareRefTagHub::kReferenceMapSize; ++i) {
    const int32_t want = i < static_cast<int32_t>(expected.size()) ? expected[i] : -1;
    EXPECT_EQ(want, hub->GetReferenceMapEntry(i)) << i;
    EXPECT_EQ(want < 0 ? nullptr : frame(want), hub->GetReferenceFrame(frames, i)) << i;
  }
  EXPECT_EQ(nullptr, hub->GetReferenceFrame(frames, 32));
  EXPECT_EQ(nullptr, hub->GetReferenceFrame(frames, -1));
  EXPECT_EQ(-1, tag->referencePosition.load());
  EXPECT_EQ(-1, tag->surfaceIndex.load());

  // Counts beyond the lists' room are bounded, not followed.
  lists.counts[0] = 1000;
  lists.counts[1] = -5;
  hub->BuildReferenceMap(frames, lists);
  EXPECT_EQ(2, hub->GetReferenceMapEntry(0));
  EXPECT_EQ(1, hub->GetReferenceMapEntry(1));
  EXPECT_EQ(-1, hub->GetReferenceMapEntry(2));
}

// A tag whose return to the pool can be held at its start, when its count is
// already 0 and it is still bound: the moment a lookup on another thread
// must not revive it.
class CHeldBackTag : public H2HardwareRefTag {
 public:
  explicit CHeldBackTag(const CRecycledCountedObjectStorePtr& store) : H2HardwareRefTag(store) {}
  bool PrepareToRecycle() override {
    if (holdBack) {
      holdBack = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
      }
    }
    return H2HardwareRefTag::PrepareToRecycle();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool holdBack = false;
  bool entered = false;
  bool released = false;
};

class CHeldBackTagHub : public H2HardwareRefTagHub {
 public:
  using H2HardwareRefTagHub::H2HardwareRefTagHub;

 protected:
  H2HardwareRefTag* MakeTag() override { return new CHeldBackTag(CRecycledCountedObjectStorePtr(this)); }
};

TEST_F(RefTagHubTest, ALookupDoesNotReviveATagOnItsWayIntoThePool) {
  hub = new CHeldBackTagHub(CRelayLoggerPtr(logger.Get()), H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr)));
  H2FrameBuffer* const buffer = Buffer(0);
  H2HardwareRefTagPtr tag = hub->RequestTag(buffer);
  ASSERT_TRUE(tag);
  auto* const held = static_cast<CHeldBackTag*>(tag.Get());
  held->holdBack = true;
  // The last holder lets go on another thread (the manager's worker
  // recycling a job) and stops inside the return to the pool.
  std::thread releaser([&] { tag.Clear(); });
  {
    std::unique_lock<std::mutex> lock(held->mutex);
    ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(60), [&] { return held->entered; }));
  }
  EXPECT_EQ(held->frameBuffer.load(), buffer);
  EXPECT_FALSE(hub->FindTag(buffer));
  // The frame buffer gets a tag of its own instead.
  H2HardwareRefTagPtr fresh = hub->RequestTag(buffer);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.Get(), static_cast<H2HardwareRefTag*>(held));
  {
    std::lock_guard<std::mutex> lock(held->mutex);
    held->released = true;
  }
  held->changed.notify_all();
  releaser.join();
  // The old tag is pooled once and cleared; the lookup finds the new one.
  EXPECT_EQ(hub->GetPooledCount(), 1);
  EXPECT_EQ(hub->GetTagsInUse(), 1);
  EXPECT_EQ(held->frameBuffer.load(), nullptr);
  EXPECT_EQ(hub->FindTag(buffer).Get(), fresh.Get());
}

}  // namespace
