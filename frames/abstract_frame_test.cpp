/*
 * Checks how a frame is locked for aliasing and mapping, how completion holds delay its return or
 * destruction, and how one frame views another. Many tests read the raw lock words: 0 is free, 1 a
 * begin still running, n + 1 stands for n readers, and -2 for a writer. Mapping needs an alias
 * hold first, so mapping tests check both words. The fake frame counts begins, ends, maps and
 * unmaps, and the fake device records barriers and completion checks. Threaded tests use gates and
 * the frame's waiter count to reach a known state before they go on.
 */
#include "frames/abstract_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "base/text/string_builder.h"
#include "frames/frame_results.h"
#include "frames/testing/fake_frame.h"

namespace {

// A frame store as far as frames see one: a recycling store of fake frames
// that answers its underlying device for them.
class CFakeFrameStore : public CRemoteVideoFrameStore, public CAbstractFrameDevice {
 public:
  explicit CFakeFrameStore(const CAbstractFrameDevicePtr& device)
      : CAbstractFrameDevice(CRelayLoggerPtr(), kDefaultMarkerCheckInterval),
        mDevice(device),
        mSpec(FakeFrameSpec()) {}

  const CAbstractFrameSpec& GetSpec() const { return mSpec; }
  // Names the underlying device and not the store itself, so frames made here can work with a real
  // frame device.
  CAbstractFrameDevicePtr GetFrameDevice() override { return mDevice; }
  // Makes a frame whenever asked, without a limit. The frame gets a counted pointer to this store,
  // so the store must itself be held by a counted pointer.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override {
    out = new CFakeFrame(CCountedPtr<CFakeFrameStore>(this));
  }

  // Takes with making allowed, so an empty pool leads to AttemptToMakeNewObject; a pooled frame
  // comes back as it is.
  CCountedPtr<CFakeFrame> TakeFrame() {
    CRecycledCountedObjectPtr object;
    Take(object, true);
    return CCountedPtr<CFakeFrame>(dynamic_cast<CFakeFrame*>(object.Get()));
  }

 private:
  CAbstractFrameDevicePtr mDevice;
  CAbstractFrameSpec mSpec;
};

// Counts its own destruction, for frames without a store.
class CCountedFakeFrame : public CFakeFrame {
 public:
  // The counter belongs to the test and is touched in the destructor, so it has to outlive the
  // frame.
  CCountedFakeFrame(const CAbstractFrameDevicePtr& device, std::atomic<int32_t>* destroyed)
      : CFakeFrame(FakeFrameSpec(), device), mDestroyed(destroyed) {}
  ~CCountedFakeFrame() override { mDestroyed->fetch_add(1); }

 private:
  std::atomic<int32_t>* mDestroyed;
};

// Packs a mode and a frame into the form that single lock attempts and BeginAliasing take, so
// tests can use them without the waiting loop of LockForAlias.
CAbstractAliasingPars Request(CAbstractFrame* frame, bool write = false) {
  return CAbstractAliasingPars(write ? kAliasSyncWrite : kAliasSyncRead, frame, nullptr);
}

std::string FrameText(const CAbstractFrame& frame) {
  CStringBuilder text;
  frame.Print(text);
  return text.GetText();
}

class FrameTest : public testing::Test {
 protected:
  // A null device selects the fixture's. The new frame starts with free lock words and zeroed
  // counters, so tests can compare absolute numbers.
  CCountedPtr<CFakeFrame> MakeFrame(const CAbstractFrameDevicePtr& device = nullptr) {
    return new CFakeFrame(FakeFrameSpec(), device ? device : mDevice);
  }

  CCountedPtr<CFakeFrameDevice> mDevice = new CFakeFrameDevice();
};

// ---------------------------------------------------------------------------
// The lock attempts, as a table over the word a frame is found in.

TEST_F(FrameTest, AliasAttemptsFollowTheLockWord) {
  // One attempt on a frame that already has holders. No row mixes readers and writers, since the
  // two cannot hold a frame together.
  struct Case {
    const char* name;
    int32_t readers, writers;  // holders before the attempt
    bool write, exclusive;
    UlqResult result;
    int32_t wordAfter;  // with the attempt's hold, if it got one
  };
  const Case cases[] = {
      {"free, read", 0, 0, false, false, kResultSuccess, 2},
      {"free, exclusive read", 0, 0, false, true, kResultSuccess, 2},
      {"free, write", 0, 0, true, true, kResultSuccess, -2},
      {"readers share", 1, 0, false, false, kResultSuccess, 3},
      {"third reader", 2, 0, false, false, kResultSuccess, 4},
      {"exclusive read among readers", 1, 0, false, true, kFrameLockReadersPresent, 2},
      {"writer among readers", 1, 0, true, true, kFrameLockBusy, 2},
      {"reader at a writer", 0, 1, false, false, kFrameLockBusy, -2},
      {"second writer", 0, 1, true, true, kFrameLockBusy, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CFakeFrame> frame = MakeFrame();
    // Holders below the reader count lock for reading, the rest for writing. With one reader the
    // word is 2 before the attempt, with one writer -2.
    std::vector<CFrameAliasLock> holders(c.readers + c.writers);
    for (int32_t i = 0; i < c.readers + c.writers; ++i)
      ASSERT_EQ(TryAcquireFrameAliasing(holders[i], i >= c.readers, Request(frame, i >= c.readers), false),
                kResultSuccess);
    // 1 when there are holders, since the first of them ran the begin, and 0 for a free frame.
    const int32_t beginsBefore = frame->begins.load();

    CFrameAliasLock lock;
    EXPECT_EQ(TryAcquireFrameAliasing(lock, c.write, Request(frame, c.write), c.exclusive), c.result);
    // A refused attempt must leave the word as it found it: a writer among one reader still sees
    // 2, not 1 or 3.
    EXPECT_EQ(frame->GetAliasWord(), c.wordAfter);
    EXPECT_EQ(lock.Get(), c.result == kResultSuccess ? frame.Get() : nullptr);
    EXPECT_EQ(lock.IsWrite(), c.result == kResultSuccess && c.write);
    // Only the first holder begins; a refused attempt ends nothing.
    EXPECT_EQ(frame->begins.load(), beginsBefore + (holders.empty() ? 1 : 0));
    EXPECT_EQ(frame->ends.load(), 0);

    // The attempt's own hold goes before the others, so in the shared cases an end that came too
    // early would push the count to 2.
    lock.Reset();
    holders.clear();
    EXPECT_EQ(frame->GetAliasWord(), 0);
    EXPECT_EQ(frame->ends.load(), 1);  // only the last holder ends
    EXPECT_EQ(frame->GetAliasingMode(), kAliasSyncNone);
  }

  CFrameAliasLock lock;
  // Empty parameters name no frame, and the attempt answers with its own code instead of touching
  // a word.
  EXPECT_EQ(TryAcquireFrameAliasing(lock, false, CAbstractAliasingPars(), false), kFrameLockNoFrame);
  EXPECT_TRUE(lock.IsEmpty());
}

TEST_F(FrameTest, LockForAliasDerivesDirectionAndExclusivityFromTheMode) {
  struct Case {
    CAbstractFrameAliasSync mode;
    bool exclusive;
    int32_t word;
  };
  // The rows pass false for exclusive, yet the write modes end at -2: the direction and a writer's
  // exclusivity come from the mode alone.
  for (const Case& c : {Case{kAliasSyncRead, false, 2}, Case{kAliasSyncReadUnsynced, false, 2},
                        Case{kAliasSyncWrite, false, -2}, Case{kAliasSyncWriteUnsynced, false, -2}}) {
    CCountedPtr<CFakeFrame> frame = MakeFrame();
    CFrameAliasLock lock;
    // 1 is a value no check here expects, so a call that forgot to report a result would be
    // noticed.
    UlqResult result = 1;
    frame->LockForAlias(lock, c.mode, 0, nullptr, c.exclusive, &result);
    EXPECT_EQ(result, kResultSuccess);
    EXPECT_EQ(frame->GetAliasWord(), c.word);
    EXPECT_EQ(frame->GetAliasingMode(), c.mode);
    EXPECT_EQ(lock.IsWrite(), c.word < 0);
  }

  // An exclusive read among readers is refused at once, whatever the wait.
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock reader, exclusiveReader;
  frame->LockForAlias(reader, kAliasSyncRead, 0, nullptr, false);
  UlqResult result = 1;
  // The reader is held by this same thread, so a call that waited for it to leave would hang here.
  frame->LockForAlias(exclusiveReader, kAliasSyncRead, -1, nullptr, true, &result);
  EXPECT_EQ(result, kFrameLockReadersPresent);
  EXPECT_EQ(frame->GetAliasWord(), 2);
  // Being refused must not leave a waiter counted, or later releases would try to wake somebody
  // who is not there.
  EXPECT_EQ(frame->GetAliasWaiters(), 0);
}

TEST_F(FrameTest, AWriterWithoutTimeToWaitIsBusyAndWithTimeTimesOut) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock first, second, writer;
  frame->LockForAlias(first, kAliasSyncRead, 0, nullptr, false);
  frame->LockForAlias(second, kAliasSyncRead, 0, nullptr, false);
  EXPECT_EQ(frame->GetAliasWord(), 3);

  UlqResult result = 1;
  frame->LockForAlias(writer, kAliasSyncWrite, 0, nullptr, false, &result);
  EXPECT_EQ(result, kFrameLockBusy);
  // The wait is given in nanoseconds, so this is 1 ms. With some time to wait the code is "timed
  // out" instead of "busy", though the obstacle is the same two readers.
  frame->LockForAlias(writer, kAliasSyncWrite, 1000000, nullptr, false, &result);
  EXPECT_EQ(result, kFrameLockTimedOut);
  EXPECT_TRUE(writer.IsEmpty());
  EXPECT_EQ(frame->GetAliasWord(), 3);
  EXPECT_EQ(frame->GetAliasWaiters(), 0);

  first.Reset();
  second.Reset();
  // The same lock object is used again after two refusals, which works because a failed attempt
  // leaves it empty.
  frame->LockForAlias(writer, kAliasSyncWrite, 0, nullptr, false, &result);
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(frame->GetAliasWord(), -2);
}

TEST_F(FrameTest, AFailedBeginLeavesTheWordFreeAndPassesItsCodeOn) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock lock;
  UlqResult result = 1;
  // No mode: the begin refuses.
  frame->LockForAlias(lock, kAliasSyncNone, 0, nullptr, false, &result);
  EXPECT_EQ(result, kResultUnexpected);
  // The word goes from 0 to 1 for the begin and has to return to 0 when the begin fails; left at
  // 1, it would block later lockers.
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_TRUE(lock.IsEmpty());

  // A begin that throws frees the word too, and the exception passes.
  frame->beginHook = []() -> UlqResult { throw 7; };
  // The exception has to reach the caller, but only after the word and the waiter count have been
  // put back.
  EXPECT_THROW(frame->LockForAlias(lock, kAliasSyncRead, 0, nullptr, false), int);
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_EQ(frame->GetAliasWaiters(), 0);
  frame->beginHook = nullptr;

  // An aliasing mode left recorded makes the next begin fail with E_FAIL.
  ASSERT_EQ(frame->BeginAliasing(Request(frame)), kResultSuccess);
  // The direct BeginAliasing call recorded a mode without taking the word. The lock therefore
  // finds the word free, starts a begin and fails there, not at the word.
  frame->LockForAlias(lock, kAliasSyncRead, 0, nullptr, false, &result);
  EXPECT_EQ(result, kResultFail);
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_EQ(frame->EndAliasing(), kResultSuccess);
  // The first end cleared the recorded mode, so a second one has nothing to end.
  EXPECT_EQ(frame->EndAliasing(), kResultFail);
}

// ---------------------------------------------------------------------------
// The aliasing lock as a value.

TEST_F(FrameTest, CopiesOfALockHoldOnTheirOwn) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock lock;
  frame->LockForAlias(lock, kAliasSyncRead, 0, nullptr, false);
  {
    // A copy is a further read hold, so the word goes from 2 to 3. The move below hands that hold
    // over and leaves the word alone.
    CFrameAliasLock copy(lock);
    EXPECT_EQ(copy.Get(), frame.Get());
    EXPECT_EQ(frame->GetAliasWord(), 3);
    CFrameAliasLock moved(std::move(copy));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(frame->GetAliasWord(), 3);

    // Copy-assigning drops the hold the target had first.
    CCountedPtr<CFakeFrame> other = MakeFrame();
    CFrameAliasLock onOther;
    other->LockForAlias(onOther, kAliasSyncWrite, 0, nullptr, false);
    // Drops the write hold on the other frame, which was its last and so runs its end, then adds a
    // third reader here: 3 becomes 4.
    onOther = lock;
    EXPECT_EQ(other->GetAliasWord(), 0);
    EXPECT_EQ(other->ends.load(), 1);
    EXPECT_EQ(frame->GetAliasWord(), 4);
    const auto& self = onOther;
    // Self-assignment must keep the hold. Releasing first and then copying from the emptied lock
    // would leave the word at 3.
    onOther = self;
    EXPECT_EQ(frame->GetAliasWord(), 4);
  }
  // Two of the three holds went with the block, so 4 falls to 2. One reader is left, and no end
  // has run yet.
  EXPECT_EQ(frame->GetAliasWord(), 2);
  EXPECT_EQ(frame->ends.load(), 0);
  CFrameAliasLock empty, copyOfEmpty(empty);
  EXPECT_TRUE(copyOfEmpty.IsEmpty());
  // Assigning an empty lock is a release; it drops the last hold and so runs the end.
  lock = empty;
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_EQ(frame->ends.load(), 1);
}

// ---------------------------------------------------------------------------
// Waiting across threads.

TEST_F(FrameTest, AWaitingWriterGetsTheFrameWhenTheLastReaderLeaves) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock first, second;
  frame->LockForAlias(first, kAliasSyncRead, 0, nullptr, false);
  frame->LockForAlias(second, kAliasSyncRead, 0, nullptr, false);

  UlqResult result = 1;
  std::thread writer([&] {
    CFrameAliasLock lock;
    frame->LockForAlias(lock, kAliasSyncWrite, kGenerousNs, nullptr, false, &result);
    if (result == kResultSuccess) {
      EXPECT_EQ(frame->GetAliasWord(), -2);
    }
  });
  // The readers must not leave before the writer is counted as waiting, or it could find the frame
  // free and the wake-up would go untested.
  ASSERT_TRUE(WaitUntil([&] { return frame->GetAliasWaiters() == 1; }));
  first.Reset();
  EXPECT_EQ(frame->GetAliasWord(), 2);  // one reader left: the writer still waits
  second.Reset();
  writer.join();
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_EQ(frame->GetAliasWaiters(), 0);
  // One begin for the two readers together and one for the writer; the second reader joined
  // without its own.
  EXPECT_EQ(frame->begins.load(), 2);
  EXPECT_EQ(frame->ends.load(), 2);
}

TEST_F(FrameTest, AWriterThatFoundABeginRunningIsWokenWhenTheBeginFails) {
  // A reader's begin is held in the middle; a writer meets the word in
  // transition, goes to sleep, and must be woken when the begin fails,
  // although no holder will ever release the lock.
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CTestGate beginEntered, finishBegin;
  std::atomic<int32_t> calls{0};
  frame->beginHook = [&]() -> UlqResult {
    // Only the first call, the reader's, is held and fails. The writer must get through its begin,
    // or its success could not show that it was woken.
    if (calls.fetch_add(1) != 0) return kResultSuccess;  // the writer's own begin
    beginEntered.Open();
    finishBegin.Wait();
    return kResultFail;
  };
  UlqResult readResult = 1, writeResult = 1;
  std::thread reader([&] {
    CFrameAliasLock lock;
    frame->LockForAlias(lock, kAliasSyncRead, 0, nullptr, false, &readResult);
  });
  ASSERT_TRUE(beginEntered.Wait());
  // The begin is still running, so the word holds the transitional value: neither free nor held.
  EXPECT_EQ(frame->GetAliasWord(), 1);
  std::thread writer([&] {
    CFrameAliasLock lock;
    frame->LockForAlias(lock, kAliasSyncWrite, kGenerousNs, nullptr, false, &writeResult);
  });
  // Both threads are inside the waiting loop now: the reader in its begin,
  // the writer on its way to sleep.
  ASSERT_TRUE(WaitUntil([&] { return frame->GetAliasWaiters() == 2; }));
  finishBegin.Open();
  reader.join();
  writer.join();
  // Each side gets its own outcome: the reader receives the code of its failed begin, and the
  // writer then locks the frame from 0.
  EXPECT_EQ(readResult, kResultFail);
  EXPECT_EQ(writeResult, kResultSuccess);
  EXPECT_EQ(frame->GetAliasWord(), 0);
}

TEST_F(FrameTest, AReaderThatFindsABeginRunningWaitsForItAndJoins) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CTestGate beginEntered, finishBegin;
  frame->beginHook = [&]() -> UlqResult {
    beginEntered.Open();
    finishBegin.Wait();
    return kResultSuccess;
  };
  // Declared outside the threads so that both holds survive the joins and the word can be read as
  // 3 afterwards.
  CFrameAliasLock first, second;
  UlqResult firstResult = 1, secondResult = 1;
  std::thread firstReader(
      [&] { frame->LockForAlias(first, kAliasSyncRead, 0, nullptr, false, &firstResult); });
  ASSERT_TRUE(beginEntered.Wait());
  std::atomic<bool> secondDone{false};
  std::thread secondReader([&] {
    // No time to wait: the transitional word is looked at again, not waited on.
    frame->LockForAlias(second, kAliasSyncRead, 0, nullptr, false, &secondResult);
    secondDone = true;
  });
  EXPECT_EQ(frame->GetAliasWord(), 1);
  // True whether or not the second reader has started, since it can get no outcome while the first
  // begin is still running.
  EXPECT_FALSE(secondDone.load());
  finishBegin.Open();
  firstReader.join();
  secondReader.join();
  EXPECT_EQ(firstResult, kResultSuccess);
  EXPECT_EQ(secondResult, kResultSuccess);
  EXPECT_EQ(frame->GetAliasWord(), 3);
  // The second reader joined the finished begin; a second begin would mean it had not recognised
  // the first.
  EXPECT_EQ(frame->begins.load(), 1);
}

TEST_F(FrameTest, WaitingReadersAllGetInWhenAWriterLeaves) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameAliasLock writer;
  frame->LockForAlias(writer, kAliasSyncWrite, 0, nullptr, false);

  constexpr int32_t kReaders = 4;
  CTestGate release;
  std::atomic<int32_t> holding{0};
  // One slot per thread, so the threads write to separate elements and need no lock; the joins
  // make the results readable here.
  std::vector<UlqResult> results(kReaders, 1);
  std::vector<std::thread> readers;
  for (int32_t i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      // Lives until the thread's function ends, so the hold lasts while the thread waits at the
      // gate.
      CFrameAliasLock lock;
      frame->LockForAlias(lock, kAliasSyncRead, kGenerousNs, nullptr, false, &results[i]);
      holding.fetch_add(1);
      release.Wait();  // all readers hold at once: they share
    });
  // With all four asleep, one release has to wake them all. If it woke a single reader, the
  // holding count would stay short of four.
  ASSERT_TRUE(WaitUntil([&] { return frame->GetAliasWaiters() == kReaders; }));
  writer.Reset();
  EXPECT_TRUE(WaitUntil([&] { return holding.load() == kReaders; }));
  // Four readers make the word 5. It can be read without a race because no reader leaves before
  // the gate opens.
  EXPECT_EQ(frame->GetAliasWord(), kReaders + 1);
  release.Open();
  for (std::thread& t : readers) t.join();
  // A reader that timed out would also have raised the holding count, so the codes are checked on
  // their own.
  for (UlqResult r : results) EXPECT_EQ(r, kResultSuccess);
  EXPECT_EQ(frame->GetAliasWord(), 0);
}

TEST_F(FrameTest, ReadersAndWritersNeverOverlap) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  constexpr int32_t kThreads = 6, kRounds = 300;
  std::atomic<int32_t> readers{0}, writers{0}, overlaps{0}, failures{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < kRounds; ++i) {
        // Shifts the write rounds by thread, so writers and readers meet. In 300 rounds each
        // thread writes 100 times and reads 200 times.
        const bool write = (i + t) % 3 == 0;
        CFrameAliasLock lock;
        UlqResult result = 1;
        frame->LockForAlias(lock, write ? kAliasSyncWrite : kAliasSyncRead, kGenerousNs, nullptr,
                            false, &result);
        if (result != kResultSuccess) {
          failures.fetch_add(1);
          continue;
        }
        if (write) {
          // Each side announces itself before it looks for the other, so if a reader and a writer
          // overlapped, at least one of them would see it.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) overlaps.fetch_add(1);
          // The counter goes down while the lock is still held; after the release the next holder
          // could see a stale count and report a false overlap.
          writers.fetch_sub(1);
        } else {
          readers.fetch_add(1);
          if (writers.load() != 0) overlaps.fetch_add(1);
          readers.fetch_sub(1);
        }
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(frame->GetAliasWord(), 0);
  EXPECT_EQ(frame->GetAliasWaiters(), 0);
  // The number of begins varies from run to run, because readers that share need one between them,
  // but each successful begin must have its end.
  EXPECT_EQ(frame->begins.load(), frame->ends.load());
}

// ---------------------------------------------------------------------------
// Mapping.

TEST_F(FrameTest, MapRunsDoMapOnceAndDoUnmapWhenTheLockGoes) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  {
    CFrameMapLock map;
    UlqResult result = 1;
    frame->Map(map, kMapModeRead, 0, &result);
    ASSERT_EQ(result, kResultSuccess);
    EXPECT_EQ(map.GetFrame(), frame.Get());
    EXPECT_TRUE(map.IsMapped());
    // Map takes the frame for writing even for a read mode, so both words stand at -2 and a second
    // mapper cannot share.
    EXPECT_TRUE(map.IsMapWrite());
    EXPECT_EQ(map.GetMapMode(), kMapModeRead);
    // The mapping starts at the fake frame's own memory, which shows that DoMap's layout reached
    // the lock.
    EXPECT_EQ(map.GetMapping().GetPlane(0), frame->GetMemory());
    EXPECT_EQ(frame->maps.load(), 1);
    EXPECT_EQ(frame->lastMapMode.load(), kMapModeRead);
    EXPECT_EQ(frame->GetMapWord(), -2);
    EXPECT_EQ(frame->GetAliasWord(), -2);  // the map lock's own write hold

    // A second map has to wait; without time it is busy.
    CFrameMapLock second;
    // Refused at the alias word already, which the first map lock holds at -2.
    frame->Map(second, kMapModeWrite, 0, &result);
    EXPECT_EQ(result, kFrameLockBusy);
    EXPECT_FALSE(second);

    // Moving the lock keeps the mapping.
    CFrameMapLock moved(std::move(map));
    EXPECT_FALSE(map);
    EXPECT_EQ(moved.GetMapping().GetPlane(0), frame->GetMemory());
    EXPECT_EQ(frame->unmaps.load(), 0);
  }
  EXPECT_EQ(frame->unmaps.load(), 1);
  // -1 is the direction of an unmap that ends a write hold; read mappers end with 1.
  EXPECT_EQ(frame->lastUnmapDirection.load(), -1);
  EXPECT_EQ(frame->ends.load(), 1);
  EXPECT_EQ(frame->GetMapWord(), 0);
  EXPECT_EQ(frame->GetAliasWord(), 0);
}

TEST_F(FrameTest, AFailedDoMapLeavesBothWordsFree) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  frame->mapResult = kAFMappingNotSupported;
  CFrameMapLock map;
  UlqResult result = 1;
  frame->Map(map, kMapModeRead, 0, &result);
  EXPECT_EQ(result, kAFMappingNotSupported);
  EXPECT_FALSE(map);
  EXPECT_EQ(frame->GetMapWord(), 0);
  EXPECT_EQ(frame->GetAliasWord(), 0);
  // Nothing was mapped, so an unmap here would be one too many.
  EXPECT_EQ(frame->unmaps.load(), 0);
  EXPECT_EQ(frame->ends.load(), 1);  // the alias hold taken for the map went again
}

TEST_F(FrameTest, ReadMappersShareOneDoMap) {
  // The mapping attempts on their own: two read mappers over one read alias.
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  // Serves as a template: it carries the map mode and an alias hold, from which each attempt below
  // takes a copy of its own.
  CFrameMapLock request;
  request.SetMapMode(kMapModeRead);
  frame->LockForAlias(request.GetAliasLock(), kAliasSyncRead, 0, nullptr, false);
  CFrameMapLock first, second, exclusive, writer;
  EXPECT_EQ(first.TryAcquireFrameMapping(false, request, false), kResultSuccess);
  EXPECT_EQ(second.TryAcquireFrameMapping(false, request, false), kResultSuccess);
  EXPECT_EQ(frame->GetMapWord(), 3);
  // Three read holds, 3 + 1 = 4, while the two mappers alone make the map word 3.
  EXPECT_EQ(frame->GetAliasWord(), 4);  // the request's hold and one of each mapper
  EXPECT_EQ(frame->maps.load(), 1);
  // The refused attempts must also give back the alias hold they took on the way, so the alias
  // word is still 4 afterwards.
  EXPECT_EQ(exclusive.TryAcquireFrameMapping(false, request, true), kFrameLockReadersPresent);
  EXPECT_EQ(writer.TryAcquireFrameMapping(true, request, true), kFrameLockBusy);
  EXPECT_FALSE(exclusive);
  EXPECT_FALSE(writer);
  EXPECT_EQ(frame->GetMapWord(), 3);
  EXPECT_EQ(frame->GetAliasWord(), 4);

  CFrameMapLock noFrame;
  // The refused exclusive lock is still empty, so it can stand in as a request without a frame.
  EXPECT_EQ(noFrame.TryAcquireFrameMapping(false, exclusive, false), kFrameLockNoFrame);

  first.Reset();
  EXPECT_EQ(frame->unmaps.load(), 0);
  second.Reset();
  // The unmap belongs to the last mapper, not to the one that ran DoMap; the first mapper left
  // without one.
  EXPECT_EQ(frame->unmaps.load(), 1);
  EXPECT_EQ(frame->lastUnmapDirection.load(), 1);
  EXPECT_EQ(frame->GetMapWord(), 0);
  // The request keeps its alias hold after both mappers have gone.
  EXPECT_EQ(frame->GetAliasWord(), 2);
}

TEST_F(FrameTest, ASecondMapWaitsForTheFirstAndMapsAgain) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CFrameMapLock first;
  frame->Map(first, kMapModeWrite, 0);
  ASSERT_TRUE(first);

  UlqResult result = 1;
  int32_t unmapsSeen = -1;
  std::thread second([&] {
    CFrameMapLock map;
    frame->Map(map, kMapModeRead, kGenerousNs, &result);
    // Read while the second mapping is still held, so its own unmap is not counted. The start
    // value -1 would show that the thread did not get this far.
    unmapsSeen = frame->unmaps.load();
  });
  // The second map waits for the alias hold it needs first, so it is counted among the alias
  // waiters, not at the map word.
  ASSERT_TRUE(WaitUntil([&] { return frame->GetAliasWaiters() == 1; }));
  EXPECT_EQ(frame->maps.load(), 1);
  first.Reset();
  second.join();
  EXPECT_EQ(result, kResultSuccess);
  EXPECT_EQ(unmapsSeen, 1);  // the first mapping ended before the second began
  EXPECT_EQ(frame->maps.load(), 2);
  EXPECT_EQ(frame->unmaps.load(), 2);
  EXPECT_EQ(frame->GetMapWord(), 0);
  EXPECT_EQ(frame->GetAliasWord(), 0);
}

// ---------------------------------------------------------------------------
// Completion holds.

TEST_F(FrameTest, CompletionHoldsDelayTheReturnToTheStore) {
  CCountedPtr<CFakeFrameStore> store = new CFakeFrameStore(mDevice);
  struct Order {
    const char* name;
    bool holdEndsFirst;
  };
  // The frame may return to its store only when both the last reference and the last hold are
  // gone, so both orders are played through.
  for (const Order& order : {Order{"reference goes first", false}, Order{"hold ends first", true}}) {
    SCOPED_TRACE(order.name);
    CCountedPtr<CFakeFrame> frame = store->TakeFrame();
    ASSERT_TRUE(frame);
    // 0 in both rounds: the second round takes out the frame that the first one put back.
    const int32_t pooled = store->GetPooledCount();
    // Usable after frame.Clear as long as a hold is left, because the hold keeps the frame from
    // going back.
    CFakeFrame* raw = frame.Get();
    raw->AdjustCompletionHolds(+1);
    raw->AdjustCompletionHolds(+1);
    EXPECT_EQ(raw->GetCompletionHolds(), 2);
    if (order.holdEndsFirst) {
      raw->AdjustCompletionHolds(-1);
      raw->AdjustCompletionHolds(-1);
      // The holds are gone but a reference is left, so the frame must not return yet.
      EXPECT_EQ(store->GetPooledCount(), pooled);
      frame.Clear();
    } else {
      frame.Clear();
      raw->AdjustCompletionHolds(-1);
      EXPECT_EQ(store->GetPooledCount(), pooled);  // one hold is left
      raw->AdjustCompletionHolds(-1);
    }
    EXPECT_EQ(store->GetPooledCount(), pooled + 1);
    // One frame served both rounds; a second one would mean the first had not come back properly.
    EXPECT_EQ(store->GetOutstandingCount(), 1);
  }
  // The pooled frame is handed out again.
  CCountedPtr<CFakeFrame> again = store->TakeFrame();
  EXPECT_EQ(store->GetPooledCount(), 0);
  EXPECT_EQ(again->GetCompletionHolds(), 0);
}

TEST_F(FrameTest, AFrameWithoutStoreIsDestroyedOnceTheLastHoldGoes) {
  std::atomic<int32_t> destroyed{0};
  CCountedPtr<CCountedFakeFrame> frame = new CCountedFakeFrame(mDevice, &destroyed);
  CCountedFakeFrame* raw = frame.Get();
  raw->AdjustCompletionHolds(+1);
  frame.Clear();
  EXPECT_EQ(destroyed.load(), 0);
  // Destroys the frame, so the raw pointer must not be used after this line.
  raw->AdjustCompletionHolds(-1);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(FrameTest, ARaceOfLastReferenceAndLastHoldReturnsTheFrameExactlyOnce) {
  CCountedPtr<CFakeFrameStore> store = new CFakeFrameStore(mDevice);
  for (int32_t round = 0; round < 200; ++round) {
    CCountedPtr<CFakeFrame> frame = store->TakeFrame();
    ASSERT_TRUE(frame);
    CFakeFrame* raw = frame.Get();
    raw->AdjustCompletionHolds(+1);
    // Starts the holder's decrement close to the clearing of the reference, so that either of the
    // two may turn out to be the last.
    CTestGate go;
    std::thread holder([&] {
      go.Wait();
      raw->AdjustCompletionHolds(-1);
    });
    go.Open();
    frame.Clear();
    // Joined before counting, because the holder's decrement may be the one that returns the
    // frame.
    holder.join();
    // 2 would mean that both sides returned the frame, 0 that each left it to the other.
    ASSERT_EQ(store->GetPooledCount(), 1) << "round " << round;
  }
  EXPECT_EQ(store->GetOutstandingCount(), 1);
}

// ---------------------------------------------------------------------------
// One frame aliasing another.

TEST_F(FrameTest, AFrameViewingAnotherHoldsItsAliasForItsLife) {
  CCountedPtr<CFakeFrameDevice> otherDevice = new CFakeFrameDevice();
  CCountedPtr<CFakeFrame> base = MakeFrame();
  CFrameAliasLock lock;
  UlqResult result = 1;
  // The fourth argument is the device that will use the alias. It differs from the frame's own
  // device, which is what makes a barrier necessary.
  base->LockForAlias(lock, kAliasSyncRead, 0, otherDevice, false, &result);
  ASSERT_EQ(result, kResultSuccess);
  // A read alias from another device waits for this device's work first.
  auto barriers = mDevice->TakeBarriers();
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].from, mDevice.Get());
  EXPECT_EQ(barriers[0].to, otherDevice.Get());

  // The view copies the lock, so the word is 3 for a moment and falls to 2 when the original is
  // released.
  CCountedPtr<CFakeFrame> view = new CFakeFrame(FakeFrameSpec(), otherDevice, lock);
  lock.Reset();
  EXPECT_EQ(base->GetAliasWord(), 2);  // the view's own hold
  EXPECT_EQ(view->GetAliasedFrame().Get(), base.Get());

  // Synchronising a view of a read alias: the aliased frame's device waits.
  EXPECT_EQ(view->SynchronizeWithAlias(), kResultSuccess);
  barriers = mDevice->TakeBarriers();
  ASSERT_EQ(barriers.size(), 1u);
  EXPECT_EQ(barriers[0].to, otherDevice.Get());
  EXPECT_EQ(base->SynchronizeWithAlias(), kResultFail);  // it views nothing

  // Completion checks run down the chain.
  const int32_t baseChecks = mDevice->GetChecks(), viewChecks = otherDevice->GetChecks();
  view->CheckChainCompletionMarkers();
  // One check for each frame in the chain, on that frame's own device.
  EXPECT_EQ(mDevice->GetChecks(), baseChecks + 1);
  EXPECT_EQ(otherDevice->GetChecks(), viewChecks + 1);

  const std::string text = FrameText(*view);
  EXPECT_NE(text.find(" Aliasing:[Frame:(CAbstractFrame const *) "), std::string::npos) << text;
  // The view's text contains the description of the aliased frame, whose word 2 stands for the
  // view's single read hold.
  EXPECT_NE(text.find("Read-aliased:2"), std::string::npos) << text;

  view.Clear();
  EXPECT_EQ(base->GetAliasWord(), 0);
  EXPECT_EQ(base->ends.load(), 1);
  EXPECT_TRUE(mDevice->TakeBarriers().empty());  // a read alias ends without a barrier
}

TEST_F(FrameTest, WriteAliasesAcrossDevicesSynchroniseBothWays) {
  CCountedPtr<CFakeFrameDevice> otherDevice = new CFakeFrameDevice();
  CCountedPtr<CFakeFrame> base = MakeFrame();
  CFrameAliasLock lock;
  base->LockForAlias(lock, kAliasSyncWrite, 0, otherDevice, false);
  // Takes away the barrier recorded when the lock was taken, so that the later counts show new
  // ones only.
  ASSERT_EQ(mDevice->TakeBarriers().size(), 1u);
  CCountedPtr<CFakeFrame> view = new CFakeFrame(FakeFrameSpec(), otherDevice, lock);
  lock.Reset();

  EXPECT_EQ(view->SynchronizeWithAlias(), kResultSuccess);
  // The barrier is on the writer's device this time, the reverse of the read alias, where the
  // frame's device issued it.
  auto barriers = otherDevice->TakeBarriers();
  ASSERT_EQ(barriers.size(), 1u);  // the writer's device waits for the frame's
  EXPECT_EQ(barriers[0].to, mDevice.Get());

  view.Clear();
  barriers = otherDevice->TakeBarriers();
  ASSERT_EQ(barriers.size(), 1u);  // the end of a write alias makes the frame's device wait
  EXPECT_EQ(barriers[0].to, mDevice.Get());

  // Unsynchronised aliases and aliases on the frame's own device need no barrier.
  base->LockForAlias(lock, kAliasSyncWriteUnsynced, 0, otherDevice, false);
  // Taking and ending the unsynchronised alias must record nothing, although the devices differ;
  // both records are checked at the end.
  lock.Reset();
  base->LockForAlias(lock, kAliasSyncWrite, 0, mDevice, false);
  CCountedPtr<CFakeFrame> sameDevice = new CFakeFrame(FakeFrameSpec(), mDevice, lock);
  lock.Reset();
  EXPECT_EQ(sameDevice->SynchronizeWithAlias(), kResultSuccess);
  sameDevice.Clear();
  EXPECT_TRUE(mDevice->TakeBarriers().empty());
  EXPECT_TRUE(otherDevice->TakeBarriers().empty());
}

// ---------------------------------------------------------------------------
// Construction, description, layout.

TEST_F(FrameTest, ConstructionCountsFramesAndRefusesBadArguments) {
  // The count covers the whole process, so the test compares against this starting value instead
  // of against 0.
  const int32_t before = CAbstractFrame::GetGlobalFrameCount(kFrameTypeAbstract);
  {
    CCountedPtr<CFakeFrame> frame = MakeFrame();
    EXPECT_EQ(CAbstractFrame::GetGlobalFrameCount(kFrameTypeAbstract), before + 1);
    EXPECT_EQ(frame->GetResourceUsage(kResourceFrameCount, nullptr), 1);
    EXPECT_GE(frame->GetResourceUsage(kResourceMainMemoryBytes, nullptr), int64_t(sizeof(CAbstractFrame)));
    EXPECT_EQ(frame->GetTimeStamp(), 0);
  }
  EXPECT_EQ(CAbstractFrame::GetGlobalFrameCount(kFrameTypeAbstract), before);

  // Runs a construction and returns the integer code it threw, or 0 when it threw nothing, so that
  // refusals can be compared like results.
  auto codeOf = [](auto make) {
    try {
      make();
    } catch (int code) {
      return code;
    }
    return 0;
  };
  EXPECT_EQ(codeOf([] { CCountedPtr<CFakeFrame> f = new CFakeFrame(FakeFrameSpec(), nullptr); }),
            kResultPointer);
  // This spec names a frame type but has no picture description, and a frame cannot be built from
  // it.
  EXPECT_EQ(codeOf([] {
              CCountedPtr<CFakeFrame> f =
                  new CFakeFrame(CAbstractFrameSpec(kFrameTypeAbstract), new CFakeFrameDevice());
            }),
            kResultFail);
  CCountedPtr<CFakeFrameStore> store = new CFakeFrameStore(mDevice);
  // A store is a device by type, but it is refused here as the device of a frame built from a
  // spec.
  EXPECT_EQ(codeOf([&] { CCountedPtr<CFakeFrame> f = new CFakeFrame(FakeFrameSpec(), store); }),
            kResultFail);
  EXPECT_EQ(codeOf([] { CCountedPtr<CFakeFrame> f = new CFakeFrame(CCountedPtr<CFakeFrameStore>()); }),
            kResultPointer);
  // The refused constructions must not leave the count raised, whichever check stopped them.
  EXPECT_EQ(CAbstractFrame::GetGlobalFrameCount(kFrameTypeAbstract), before);
}

TEST_F(FrameTest, PrintShowsSpecDeviceAndRawWords) {
  CCountedPtr<CFakeFrame> frame = MakeFrame();
  CStringBuilder spec;
  frame->GetSpec().Print(spec);
  const std::string prefix = std::string("Spec:") + spec.GetText() + " Device:[Type:Abstract AdapterID:<missing>]";
  CStringBuilder fields;
  frame->PrintFields(fields);
  // Free words are left out of the text; an unlocked frame shows its spec and device only.
  EXPECT_EQ(fields.GetText(), prefix);

  CFrameMapLock map;
  frame->Map(map, kMapModeRead, 0);
  fields = CStringBuilder();
  frame->PrintFields(fields);
  // The words are -2 for a writer; the text gives the direction as a word and the magnitude as the
  // number.
  EXPECT_EQ(fields.GetText(), prefix + " Write-aliased:2 Write-mapped:2");

  const std::string text = FrameText(*frame);
  char address[40];
  // The text shows the address of the CAbstractFrame part, which need not equal that of the whole
  // object, so the pointer is converted to that class first.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(static_cast<CAbstractFrame*>(frame.Get())));
  EXPECT_EQ(text, std::string("[Frame:(CAbstractFrame const *) ") + address + " " + prefix +
                      " Write-aliased:2 Write-mapped:2]");
}

TEST_F(FrameTest, PlaneLayoutTakesWidthsFromThePitch) {
  CCountedPtr<CFakeFrame> frame = new CFakeFrame(FakeFrameSpec(1920, 1080), mDevice);
  std::vector<uint8_t> block(4 << 20);  // room for every layout below
  uint8_t* base = block.data();

  CImageBufferSpec layout;
  ASSERT_EQ(frame->GetPlaneLayout(layout, base, 2048), kResultSuccess);
  for (int32_t plane = 0; plane < 4; ++plane) {
    // The width is recorded in full-picture pixels for each plane, chroma included, though the
    // chroma rows are 1024 bytes apart.
    EXPECT_EQ(layout.mPlaneAllocWidth[plane], 2048);
    EXPECT_EQ(layout.mPlaneAllocHeight[plane], 1088);  // 1080 aligned to 16
  }
  EXPECT_EQ(layout.GetPlane(0), base);
  EXPECT_EQ(layout.GetPlane(1), base + 2048 * 1088);
  // The first plane takes 2048 * 1088 = 2228224 bytes and the second, halved both ways, 1024 * 544
  // = 557056, so the third starts at 2785280.
  EXPECT_EQ(layout.GetPlane(2), base + 2048 * 1088 + 1024 * 544);
  EXPECT_EQ(layout.GetPlane(3), nullptr);

  // Pitch 0 keeps the traits' widths.
  ASSERT_EQ(frame->GetPlaneLayout(layout, base, 0), kResultSuccess);
  // The recorded width stays 0, for not set, and the offsets fall back to the picture width of
  // 1920.
  EXPECT_EQ(layout.mPlaneAllocWidth[0], 0);
  EXPECT_EQ(layout.GetPlane(1), base + 1920 * 1088);

  // A packed format: 4 bytes hold 2 pixels.
  CCountedPtr<CFakeFrame> packed = new CFakeFrame(
      CAbstractFrameSpec(kFrameTypeAbstract, nullptr, FakePictureTraits(64, 32, kFormatUYVY)), mDevice);
  ASSERT_EQ(packed->GetPlaneLayout(layout, base, 256), kResultSuccess);
  // The pitch is in bytes, the width in pixels: 256 / 4 * 2 = 128.
  EXPECT_EQ(layout.mPlaneAllocWidth[0], 128);

  // Per-plane heights of the traits are kept.
  CImageTraits tall = FakePictureTraits(64, 32);
  // 40 is neither the picture height, 32, nor a multiple of 16, so a layout that aligned the
  // height again would give a different number.
  tall.SetPlaneAllocSize(-1, 0, 40);
  CCountedPtr<CFakeFrame> withHeights =
      new CFakeFrame(CAbstractFrameSpec(kFrameTypeAbstract, nullptr, tall), mDevice);
  ASSERT_EQ(withHeights->GetPlaneLayout(layout, base, 64), kResultSuccess);
  EXPECT_EQ(layout.mPlaneAllocHeight[0], 40);
  // The kept height also moves the planes: the second starts at 64 * 40 = 2560, not at 64 * 32 =
  // 2048.
  EXPECT_EQ(layout.GetPlane(1), base + 64 * 40);
}

}  // namespace
