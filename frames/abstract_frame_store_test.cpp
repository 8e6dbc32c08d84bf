/*
 * Drives a frame store through a fake device that counts the frames it makes and the completion
 * polls it answers, so a test can tell a pooled frame from a new one and see how far a take
 * searched. The fake reports as busy whatever frames the test puts in its set. Two recording
 * loggers keep the log paths apart: the device's logger gets the store's construction and
 * destruction lines, the process-wide one the refusals of a full store. The store list is
 * process-wide too, so tests that compare its whole text need earlier stores to be gone.
 */
#include "frames/abstract_frame_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame.h"
#include "frames/testing/fake_adapter_id.h"
#include "media/testing/picture_traits.h"

namespace {

// A frame without picture memory: mapping answers "not implemented", which is enough because these
// tests take, poll and return frames but do not map them.
class CTestFrame : public CAbstractFrame {
 public:
  explicit CTestFrame(const CAbstractFrameStorePtr& store) : CAbstractFrame(store) {}
  UlqResult DoMap(CImageBufferSpec&, CAbstractFrameMapMode) override { return kResultNotImpl; }
  UlqResult DoUnmap(int32_t) override { return kResultSuccess; }
};

// Makes test frames for stores and reports the frames in busy as still used
// by pending GPU work.
class CStoreFakeDevice : public CAbstractFrameDevice {
 public:
  explicit CStoreFakeDevice(const CRelayLoggerPtr& logger)
      : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval) {}

  CAbstractFrameType GetFrameType() const override { return kFrameTypeMemoryBuffer; }
  CCountedPtr<CAbstractFrame> MakeFrameForStore(const CCountedPtr<CAbstractFrameStore>& store) override {
    // The refusal comes before the count, so made stays equal to the number of frames that really
    // exist.
    if (!makesFrames) return nullptr;
    ++made;
    return new CTestFrame(store);
  }
  // True means still in use, which makes the store's Take set the frame aside. The flags play no
  // part in the answer.
  bool PollCompletionMarkers(const CCountedPtr<CAbstractFrame>& frame, uint32_t flags) override {
    ++polls;
    return busy.count(frame.Get()) != 0;
  }

  bool makesFrames = true;
  std::atomic<int32_t> made{0};
  std::atomic<int32_t> polls{0};
  std::set<CAbstractFrame*> busy;  // set by the test thread only
};

std::string PrintedStore(const CAbstractFrameDevice& device) {
  CStringBuilder text;
  device.Print(text);
  return text.GetText();
}

std::string PrintedStore(const CAbstractFrameSpec& spec) {
  CStringBuilder text;
  spec.Print(text);
  return text.GetText();
}

class FrameStoreTest : public testing::Test {
 protected:
  // The previous global logger is kept and put back in TearDown; otherwise later tests in the
  // process would go on logging into this fixture's recorder.
  void SetUp() override { SwapGlobalLogger(&mPreviousGlobal, mGlobal); }
  void TearDown() override { SwapGlobalLogger(nullptr, mPreviousGlobal); }

  CCountedPtr<CRecordingLogger> mLog = new CRecordingLogger;
  CCountedPtr<CRecordingLogger> mGlobal = new CRecordingLogger;
  CCountedPtr<CRelayLogger> mPreviousGlobal;
  // Members are initialised in declaration order, so mLog has to stay above mDevice, and mCPU
  // above mSpec, which are built from them.
  CCountedPtr<CStoreFakeDevice> mDevice = new CStoreFakeDevice(CRelayLoggerPtr(mLog));
  CAbstractAdapterIDPtr mCPU = new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 1, true);
  CAbstractFrameSpec mSpec{kFrameTypeMemoryBuffer, mCPU, PictureTraits(kFormatYUV420P, 64, 48), kMapModeAny, kFrameSubtypeDefault};
};

TEST_F(FrameStoreTest, FramesAreMadeOnDemandAndPooledWhenReleased) {
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, "Pool");
  EXPECT_EQ(store->TakeFrame(false), nullptr);  // nothing pooled, none made
  EXPECT_EQ(mDevice->made, 0);

  CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(mDevice->made, 1);
  // Take polls a frame for completion only if its device equals the store's device, so this
  // equality is what makes the busy check apply to pooled frames.
  EXPECT_EQ(frame->GetDevice(), mDevice);  // the underlying device, not the store
  EXPECT_EQ(CAbstractFrameSpec::Compare(frame->GetSpec(), mSpec), 0);
  EXPECT_EQ(static_cast<CRecycledCountedObject*>(frame.Get())->GetStore(), store.Get());
  EXPECT_EQ(store->GetOutstandingCount(), 1);
  EXPECT_EQ(store->GetPooledCount(), 0);

  // Kept for comparing identity only. After Clear the frame belongs to the pool, and the same
  // address coming back proves reuse.
  CAbstractFrame* const first = frame.Get();
  frame.Clear();
  EXPECT_EQ(store->GetPooledCount(), 1);
  frame = store->TakeFrame(false);
  EXPECT_EQ(frame.Get(), first);  // the pooled frame, not a new one
  EXPECT_EQ(mDevice->made, 1);
  EXPECT_EQ(mGlobal->Count(), 0u);

  // A device that makes no frame: null, and the store logs nothing.
  mDevice->makesFrames = false;
  // The one existing frame is still held, so the pool is empty and the request reaches the device.
  // Without a maximum the store passes on the device's null and writes no warning.
  EXPECT_EQ(store->TakeFrame(true), nullptr);
  EXPECT_EQ(mGlobal->Count(), 0u);
}

TEST_F(FrameStoreTest, AFullStoreLogsAndMakesNoMoreFrames) {
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, "Decoder");
  EXPECT_EQ(store->GetMaximumSize(), -1);
  store->SetMaximumSize(2);
  CCountedPtr<CAbstractFrame> a = store->TakeFrame(true);
  CCountedPtr<CAbstractFrame> b = store->TakeFrame(true);
  ASSERT_NE(b, nullptr);
  // Two frames are out and no other attempt is running, so 2 + 0 >= 2 refuses before the device is
  // asked; made stays 2.
  EXPECT_EQ(store->TakeFrame(true), nullptr);
  EXPECT_EQ(store->TakeFrame(true), nullptr);
  const std::vector<CRecordedLine> lines = mGlobal->Lines();
  ASSERT_EQ(lines.size(), 2u);  // each refusal
  EXPECT_EQ(lines[0].function, "CAbstractFrameStore::AttemptToMakeNewObject");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, "Pool <Decoder> - pool full, not returning new buffer - pool size 2");
  EXPECT_EQ(mDevice->made, 2);

  CAbstractFrame* const released = a.Get();
  a.Clear();
  // The total is still 2, but a pooled frame satisfies the take before a new one is considered.
  // The temporary pointer returns the frame to the pool at the end of the statement.
  EXPECT_EQ(store->TakeFrame(true).Get(), released);  // taken back from the pool

  // 0 is a real limit that forbids new frames; negative values are the ones that mean unlimited.
  store->SetMaximumSize(0);
  b.Clear();
  EXPECT_NE(store->TakeFrame(true), nullptr);  // pooled frames are still handed out
}

TEST_F(FrameStoreTest, BusyFramesAreSetAsideAndReturnToThePool) {
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, nullptr);
  std::vector<CCountedPtr<CAbstractFrame>> frames;
  for (int32_t i = 0; i < 3; ++i) frames.push_back(store->TakeFrame(true));
  CAbstractFrame* const idle = frames[0].Get();
  // The set is filled before the vector is cleared, while the pointers can still be read from it.
  mDevice->busy = {frames[1].Get(), frames[2].Get()};
  frames.clear();  // pooled, last released on top
  mDevice->polls = 0;

  CCountedPtr<CAbstractFrame> taken = store->TakeFrame(false);
  EXPECT_EQ(taken.Get(), idle);
  // The idle frame was released first and lies deepest, so the take polls the two busy frames,
  // sets them aside, and then polls the idle one: 3 polls.
  EXPECT_EQ(mDevice->polls, 3);
  EXPECT_EQ(store->GetPooledCount(), 2);  // the busy ones are back
  taken.Clear();

  // With every frame busy, the 17th is handed out anyway.
  for (int32_t i = 0; i < 20; ++i) frames.push_back(store->TakeFrame(true));
  // The 20 frames are the idle one and 19 new ones, since the two busy ones were passed over.
  // Together with those two, 22 frames end up busy and pooled, more than one take may set aside.
  for (const auto& frame : frames) mDevice->busy.insert(frame.Get());
  frames.clear();
  mDevice->polls = 0;
  taken = store->TakeFrame(false);
  EXPECT_NE(taken, nullptr);
  // 16 frames are polled and set aside; the 17th is polled, found busy too and handed out because
  // the array is full. The other 21 of the 22 are pooled again afterwards.
  EXPECT_EQ(mDevice->polls, CAbstractFrameStore::kHoldAsideCapacity + 1);
  EXPECT_EQ(store->GetPooledCount(), store->GetOutstandingCount() - 1);
}

TEST_F(FrameStoreTest, TheStoreActsAsADeviceOfItsSpec) {
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, "Pool");
  CAbstractFrameStorePtr other = new CAbstractFrameStore(mDevice, mSpec, "Other");
  const CAbstractFrameDevicePtr asDevice = store;
  EXPECT_EQ(asDevice->GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(asDevice->GetAdapterID(), mCPU);
  EXPECT_EQ(asDevice->GetFrameDevice(), mDevice);
  // The store does not override this one, so it gives the base device's answer instead of
  // forwarding the call.
  EXPECT_EQ(asDevice->GetAPISpecificID(), nullptr);

  // Frames of the store's own spec come from the pool; other specs get none.
  CCountedPtr<CAbstractFrame> frame = asDevice->MakeFrame(mSpec);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(static_cast<CRecycledCountedObject*>(frame.Get())->GetStore(), store.Get());
  // Differs from the store's spec in the width alone, 128 instead of 64, which is enough for
  // Compare to be non-zero.
  const CAbstractFrameSpec larger(kFrameTypeMemoryBuffer, mCPU, PictureTraits(kFormatYUV420P, 128, 48), kMapModeAny,
                                  kFrameSubtypeDefault);
  EXPECT_EQ(asDevice->MakeFrame(larger), nullptr);
  // Stores are compared by address: the other store has the same device and spec and is still
  // refused.
  EXPECT_EQ(asDevice->MakeFrameForStore(other), nullptr);
  CAbstractFrame* const released = frame.Get();
  frame.Clear();
  frame = asDevice->MakeFrameForStore(store);
  EXPECT_EQ(frame.Get(), released);
  EXPECT_EQ(mDevice->made, 1);

  EXPECT_TRUE(asDevice->CanServeSpec(mSpec));
  EXPECT_FALSE(asDevice->CanServeSpec(CAbstractFrameSpec(kFrameTypeCuda, nullptr, kMapModeAny,
                                                         kFrameSubtypeDefault)));

  // Completion polls go to the underlying device.
  mDevice->polls = 0;
  mDevice->busy = {released};
  EXPECT_TRUE(asDevice->PollCompletionMarkers(frame, 0));
  EXPECT_EQ(mDevice->polls, 1);

  // Conversion keys tell stores apart by address.
  CMD5Hash byStore, byAddress;
  // Both hashes must agree, so nothing besides the address, such as the name or the spec, may be
  // fed in.
  store->UpdateHash(byStore);
  byAddress.UpdatePointer(store.Get());
  EXPECT_EQ(byStore.Compare(byAddress), 0);
}

TEST_F(FrameStoreTest, PrintsAndLogsItsNameAndSpec) {
  // Expected texts are put together from what the spec and the device print themselves, so this
  // test does not depend on their formats.
  const std::string spec = PrintedStore(mSpec);
  const std::string device = PrintedStore(*mDevice);
  const struct {
    const char* name;
    const char* logged;  // after the frame spec
    const char* printed;
  } cases[] = {
      {"Pool", ": Pool.", " Name:Pool"},
      {nullptr, ": Unnamed FrameStore.", " Name:Unnamed FrameStore"},
      {"", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    // A new logger and device for each case keep the line counts below exact: one after
    // construction, two after destruction.
    CCountedPtr<CRecordingLogger> log = new CRecordingLogger;
    CCountedPtr<CStoreFakeDevice> fake = new CStoreFakeDevice(CRelayLoggerPtr(log));
    {
      CAbstractFrameStorePtr store = new CAbstractFrameStore(fake, mSpec, c.name);
      CStringBuilder fields;
      // The qualified call skips the store's override and yields the base device's fields alone,
      // the part that precedes " Device:".
      store->CAbstractFrameDevice::PrintFields(fields);
      EXPECT_EQ(PrintedStore(*store), "[" + std::string(fields.GetText()) + " Device:" + PrintedStore(*fake) +
                                     c.printed + " Spec:" + spec + "]");
      ASSERT_EQ(log->Count(), 1u);
      const CRecordedLine line = log->Lines()[0];
      EXPECT_EQ(line.function, "CAbstractFrameStore::CAbstractFrameStore");
      EXPECT_EQ(line.level, kLogVerbose);
      EXPECT_EQ(line.text, "CAbstractFrameStore constructed for spec " + spec + c.logged);
    }
    ASSERT_EQ(log->Count(), 2u);
    const CRecordedLine line = log->Lines()[1];
    EXPECT_EQ(line.function, "CAbstractFrameStore::~CAbstractFrameStore");
    EXPECT_EQ(line.text, std::string("CAbstractFrameStore destructed: ") +
                             (c.name ? c.name : "Unnamed FrameStore") + ".");
  }
  EXPECT_NE(device, "");
}

TEST_F(FrameStoreTest, AllStoresAreDescribedOldestFirst) {
  // Needs a process without living stores; one leaked by an earlier test would show up here.
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(), "");
  CAbstractFrameStorePtr a = new CAbstractFrameStore(mDevice, mSpec, "A");
  CAbstractFrameStorePtr b = new CAbstractFrameStore(mDevice, mSpec, nullptr);
  CAbstractFrameStorePtr c = new CAbstractFrameStore(mDevice, mSpec, "C");
  std::vector<CCountedPtr<CAbstractFrame>> frames;
  for (int32_t i = 0; i < 3; ++i) frames.push_back(a->TakeFrame(true));
  // The popped frame goes back to the pool but still counts in the total, hence Total:3 Free:1.
  frames.pop_back();
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(),
               "0:[Name:\"A Total:3 Free:1] 1:[Name:\"Unnamed FrameStore Total:0 Free:0] "
               "2:[Name:\"C Total:0 Free:0]");
  // Unlinking a middle store has to join both neighbours. Numbers are given out while listing, so
  // C moves from 2 to 1.
  b.Clear();  // from the middle
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(),
               "0:[Name:\"A Total:3 Free:1] 1:[Name:\"C Total:0 Free:0]");
  // Removing the newest store moves the list's head back to A; D is then linked in front of A.
  c.Clear();  // the newest
  CAbstractFrameStorePtr d = new CAbstractFrameStore(mDevice, mSpec, "D");
  frames.clear();
  a.Clear();  // frames handed out kept it alive; the oldest goes now
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(), "0:[Name:\"D Total:0 Free:0]");
  d.Clear();
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(), "");
}

TEST_F(FrameStoreTest, ANullDeviceIsRefused) {
  try {
    CAbstractFrameStorePtr store = new CAbstractFrameStore(nullptr, mSpec, "X");
    FAIL() << "constructed";
  } catch (int code) {
    // The null check runs while the base class is being initialised, and a store enters the list
    // as the last step of its constructor, so the list stays empty.
    EXPECT_EQ(static_cast<UlqResult>(code), kResultPointer);
  }
  EXPECT_STREQ(CAbstractFrameStore::DescribeAllStores().GetText(), "");
}

// Threads take and return frames while the stores are listed and made.
TEST_F(FrameStoreTest, ThreadsShareAStore) {
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, "Shared");
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int32_t i = 0; i < 500; ++i) {
        CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);
        if (frame == nullptr || frame->GetDevice() != mDevice) failed = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int32_t i = 0; i < 200; ++i) {
      // Goes out of scope on each pass, so links are added and removed while other threads use the
      // shared store. The shared store outlives the loop, so the description cannot be empty.
      CAbstractFrameStorePtr passing = new CAbstractFrameStore(mDevice, mSpec, "Passing");
      if (CAbstractFrameStore::DescribeAllStores().IsEmpty()) failed = true;
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // Each of the four threads holds at most one frame at a time, and a pooled frame is preferred to
  // a new one, so a fifth is not needed.
  EXPECT_LE(store->GetOutstandingCount(), 4);
  EXPECT_EQ(store->GetPooledCount(), store->GetOutstandingCount());
  EXPECT_EQ(mDevice->made, store->GetOutstandingCount());
}

// Threads that take at once from a store at its maximum never push its
// total past the maximum: frames being made count too.
TEST_F(FrameStoreTest, TheMaximumHoldsWhenThreadsTakeAtOnce) {
  constexpr int32_t kThreads = 6, kMaximum = 3;
  CAbstractFrameStorePtr store = new CAbstractFrameStore(mDevice, mSpec, "Bounded");
  store->SetMaximumSize(kMaximum);
  for (int32_t round = 0; round < 50; ++round) {
    // Each thread keeps its frame until all six have tried. Otherwise a frame returned early could
    // serve a later thread and the limit would not be put under pressure.
    std::atomic<int32_t> attempted{0};
    std::atomic<int32_t> taken{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);
        if (frame != nullptr) taken.fetch_add(1);
        attempted.fetch_add(1);
        while (attempted.load() < kThreads) std::this_thread::yield();  // hold until all tried
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Fewer than 3 is allowed. A finished frame whose attempt is still open counts twice, so with
    // a second one being made a third attempt sees 1 + 2 >= 3 and is refused.
    ASSERT_LE(taken.load(), kMaximum) << round;
    ASSERT_LE(store->GetOutstandingCount(), kMaximum) << round;
  }
  EXPECT_EQ(mDevice->made, store->GetOutstandingCount());
}

}  // namespace
