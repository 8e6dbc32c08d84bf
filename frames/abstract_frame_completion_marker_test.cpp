/*
 * Drives the marker bookkeeping of CAbstractFrameDevice without a GPU, using a device that issues
 * markers on request and markers that complete when a test sets a flag. A tracked marker ends up
 * in the device's pending list together with its frames, and the tests follow it through
 * completion checks, expiry, cancelling, abandoning and barriers. Results are seen from outside:
 * by the completion holds on a frame, by whether a marker is still pending, and by counters the
 * fake marker raises when it is read or expires. Frames refer to their device, and a pending
 * marker refers to its frames, so a test that leaves a marker pending on the device's own frame
 * has to cancel or abandon it before it ends.
 */
#include "frames/abstract_frame_completion_marker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "sockets/core/socket_result.h"

namespace {

// A marker that completes when told, and records how it was read.
class CFakeMarker : public CAbstractFrameCompletionMarker {
 public:
  // The null store leaves the marker unpooled, and the base constructor sets the expiry to never,
  // so a test that wants a timeout calls SetExpiryTime itself.
  CFakeMarker(bool throttled, bool needsContext)
      : CAbstractFrameCompletionMarker(nullptr), mThrottled(throttled), mNeedsContext(needsContext) {}

  bool NeedsContextForCheck() override { return mNeedsContext; }
  bool IsCheckThrottled() override { return mThrottled; }
  bool CheckCompletion(CAbstractFrameDevice* device) override {
    ++reads;
    // Read without the context: the context lock must be free.
    if (device->DoLockContext(true) == kResultSuccess) {
      // The lock was taken only as a probe and is given back at once, so that it does not make
      // later reads look as if the context were held.
      device->DoUnlockContext();
    } else {
      ++readsWithContextHeld;
    }
    return complete.load();
  }
  bool CheckCompletionLocked(CDeviceContextGuard& guard) override {
    ++lockedReads;
    // Counted rather than asserted here, since checks may run on several threads; the test
    // compares the counter with 0 afterwards.
    if (!guard.IsLocked()) ++lockedReadsWithoutContext;
    return complete.load();
  }
  void OnExpired(CAbstractFrameDevice* device) override { ++expiries; }

  // The flag and the counters are atomic because tests set or read them on one thread while
  // another is inside a completion check.
  std::atomic<bool> complete{false};
  std::atomic<int32_t> reads{0};
  std::atomic<int32_t> readsWithContextHeld{0};
  std::atomic<int32_t> lockedReads{0};
  std::atomic<int32_t> lockedReadsWithoutContext{0};
  std::atomic<int32_t> expiries{0};

 private:
  bool mThrottled;
  bool mNeedsContext;
};
using CFakeMarkerPtr = CCountedPtr<CFakeMarker>;

// A device that issues fake markers (or none, or fails to).
class CFakeDevice : public CAbstractFrameDevice {
 public:
  explicit CFakeDevice(const CRelayLoggerPtr& logger = nullptr,
                       int64_t checkInterval = kDefaultMarkerCheckInterval)
      : CAbstractFrameDevice(logger, checkInterval) {}

  UlqResult IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                  const CAbstractFrameDevicePtr& target) override {
    // Counts calls, not markers: an issue that fails or yields no marker is included.
    ++issued;
    lastTarget = target;
    if (issueResult < 0 || !issueMarkers) {
      // Clearing out keeps a marker left in it by an earlier call from being taken for the result
      // of this one.
      out.Clear();
      return issueResult;
    }
    CFakeMarkerPtr marker(new CFakeMarker(false, false));
    // Set before the marker is published through out and mLastMarker. Set later, it could
    // overwrite a completion that another thread had already stored.
    marker->complete = issueComplete;
    out = marker;
    // Guards mLastMarker against LastMarker, which the barrier test polls from a second thread
    // while this method runs. The other fields are touched only by the test's own thread.
    std::lock_guard<std::mutex> lock(mMutex);
    mLastMarker = marker;
    return issueResult;
  }

  // The marker issued last (read from any thread).
  CFakeMarkerPtr LastMarker() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastMarker;
  }

  bool issueMarkers = true;
  bool issueComplete = false;
  UlqResult issueResult = kResultSuccess;
  int32_t issued = 0;
  CAbstractFrameDevicePtr lastTarget;

 private:
  std::mutex mMutex;
  CFakeMarkerPtr mLastMarker;
};
using CFakeDevicePtr = CCountedPtr<CFakeDevice>;

// Shared by all tests in the process, so a test compares it with a value taken earlier and not
// with a fixed number.
std::atomic<int32_t> sFramesAlive{0};

class CMarkerFrame : public CAbstractFrame {
 public:
  CMarkerFrame(const CAbstractFrameSpec& spec, const CAbstractFrameDevicePtr& device,
             const CFrameAliasLock& aliased = CFrameAliasLock())
      : CAbstractFrame(spec, device, aliased) {
    ++sFramesAlive;
  }
  ~CMarkerFrame() override { --sFramesAlive; }
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override { return 0; }
  UlqResult DoUnmap(int32_t direction) override { return 0; }
};

CAbstractFramePtr MakeFrame(const CAbstractFrameDevicePtr& device,
                            const CFrameAliasLock& aliased = CFrameAliasLock()) {
  CImageTraits traits;
  traits.mFormat.mFormat = 1;
  traits.SetSize(16, 16);
  return CAbstractFramePtr(new CMarkerFrame(CAbstractFrameSpec(kFrameTypeAbstract, nullptr, traits),
                                          device, aliased));
}

// The result is a temporary at the call sites, so its references end with the calling statement;
// after that only the device's own copy keeps a listed frame alive. Null and repeated entries are
// appended as given.
TCountedPtrArray<CAbstractFrame> List(std::initializer_list<CAbstractFrame*> frames) {
  TCountedPtrArray<CAbstractFrame> list;
  for (CAbstractFrame* frame : frames) EXPECT_EQ(list.Append(frame), kResultSuccess);
  return list;
}

// kMarkerNoCheck asks without running a check. Otherwise the question itself could retire a
// completed marker and change the read counters under test.
bool IsPending(CAbstractFrameDevice* device, const CAbstractFrameCompletionMarkerPtr& marker) {
  return device->IsCompletionMarkerPending(marker, kMarkerNoCheck);
}

TEST(CompletionMarkerTest, NewMarkersNeverExpireAndTagsStartEmpty) {
  CAbstractFrameCompletionMarker marker(nullptr);
  EXPECT_EQ(marker.GetExpiryTime(), INT64_MAX);
  EXPECT_FALSE(marker.NeedsContextForCheck());
  EXPECT_FALSE(marker.IsCheckThrottled());
  EXPECT_FALSE(marker.CheckCompletion(nullptr));

  auto device = CCountedPtr<CAbstractFrameDevice>(new CAbstractFrameDevice(nullptr, 1000000));
  CAbstractFrameCompletionMarkerPtr made = device->MakeCompletionMarker();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetStore(), nullptr);
  EXPECT_EQ(made->GetExpiryTime(), INT64_MAX);
}

// The tracked frames belong to different devices; holds depend on the list given, not on which
// device owns a frame.
TEST(CompletionMarkerTest, TrackingHoldsEachListedFrameUntilTheMarkerCompletes) {
  auto device = CFakeDevicePtr(new CFakeDevice);
  auto other = CFakeDevicePtr(new CFakeDevice);
  CAbstractFramePtr frame = MakeFrame(device);
  CAbstractFramePtr twice = MakeFrame(other);
  auto marker = CFakeMarkerPtr(new CFakeMarker(false, false));

  // A null marker is refused before any hold is taken, so the frame's count stays at 0.
  EXPECT_EQ(device->TrackCompletionMarker(List({frame}), nullptr), kResultPointer);
  EXPECT_EQ(frame->GetCompletionHolds(), 0);

  // Four entries give three holds: one for frame, two for twice, which is listed twice, and none
  // for the null. Each hold has to be given back on its own.
  ASSERT_EQ(device->TrackCompletionMarker(List({frame, twice, nullptr, twice}), marker), kResultSuccess);
  EXPECT_EQ(frame->GetCompletionHolds(), 1);
  EXPECT_EQ(twice->GetCompletionHolds(), 2);
  EXPECT_TRUE(IsPending(device, marker));

  // The frame's last reference goes; the pending marker keeps it.
  const int32_t alive = sFramesAlive.load();
  frame.Clear();
  EXPECT_EQ(sFramesAlive.load(), alive);
  device->CheckCompletionMarkers(false);
  EXPECT_TRUE(IsPending(device, marker));
  EXPECT_EQ(sFramesAlive.load(), alive);

  marker->complete = true;
  EXPECT_FALSE(device->PollCompletionMarkers(nullptr, kMarkerNoCheck));  // no check
  EXPECT_TRUE(IsPending(device, marker));
  // The answer is false here as well as in the call without a check, so only the pending state
  // shows that this one retired the marker.
  EXPECT_FALSE(device->PollCompletionMarkers(nullptr, 0));
  EXPECT_FALSE(IsPending(device, marker));
  EXPECT_EQ(twice->GetCompletionHolds(), 0);
  // Only frame is gone, as its last reference was the pending marker's; twice is still held by the
  // test.
  EXPECT_EQ(sFramesAlive.load(), alive - 1);
}

TEST(CompletionMarkerTest, ThrottledMarkersAreReadOncePerIntervalAndInOrder) {
  // An interval no test run reaches: only a forced check is due after the
  // first one.
  auto device = CFakeDevicePtr(new CFakeDevice(nullptr, INT64_MAX / 4));
  auto older = CFakeMarkerPtr(new CFakeMarker(true, false));
  auto newer = CFakeMarkerPtr(new CFakeMarker(true, false));
  auto plain = CFakeMarkerPtr(new CFakeMarker(false, false));
  // An empty frame list is allowed: the marker is pending but holds nothing. The order of these
  // calls matters, because throttled markers are read oldest first.
  ASSERT_EQ(device->TrackCompletionMarker({}, older), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker({}, newer), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker({}, plain), kResultSuccess);

  // The first check is due: the older marker is read, found incomplete, and
  // the newer one is not read at all.
  device->CheckCompletionMarkers(false);
  EXPECT_EQ(older->reads.load(), 1);
  EXPECT_EQ(newer->reads.load(), 0);
  // The incomplete older marker stops the reading of throttled markers only; plain is read
  // although it was tracked last.
  EXPECT_EQ(plain->reads.load(), 1);

  // Not due again: throttled markers are left alone, completed plain ones
  // still retire.
  older->complete = true;
  newer->complete = true;
  plain->complete = true;
  device->CheckCompletionMarkers(false);
  EXPECT_EQ(older->reads.load(), 1);
  EXPECT_EQ(newer->reads.load(), 0);
  EXPECT_FALSE(IsPending(device, plain));
  EXPECT_TRUE(IsPending(device, older));

  // Forced: both throttled markers are read and retire.
  device->CheckCompletionMarkers(true);
  // One read from the first check plus one from the forced check. As older is now complete,
  // reading goes on to newer, which gets its first read.
  EXPECT_EQ(older->reads.load(), 2);
  EXPECT_EQ(newer->reads.load(), 1);
  EXPECT_FALSE(IsPending(device, older));
  EXPECT_FALSE(IsPending(device, newer));
  EXPECT_EQ(older->readsWithContextHeld.load(), 0);
}

TEST(CompletionMarkerTest, MarkersThatNeedTheContextAreReadWithItLocked) {
  auto device = CFakeDevicePtr(new CFakeDevice(nullptr, INT64_MAX / 4));
  auto context = CFakeMarkerPtr(new CFakeMarker(false, true));
  auto throttledContext = CFakeMarkerPtr(new CFakeMarker(true, true));
  auto throttledPlain = CFakeMarkerPtr(new CFakeMarker(true, false));
  ASSERT_EQ(device->TrackCompletionMarker({}, context), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker({}, throttledContext), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker({}, throttledPlain), kResultSuccess);
  context->complete = true;
  throttledContext->complete = true;
  throttledPlain->complete = true;

  // The throttled context marker takes the interval's reading in the second
  // pass; the throttled plain one, passed over in the first pass, is read
  // there with the context given up.
  device->CheckCompletionMarkers(true);
  // A marker that needs the context is read through CheckCompletionLocked only, never through
  // CheckCompletion.
  EXPECT_EQ(context->reads.load(), 0);
  EXPECT_EQ(context->lockedReads.load(), 1);
  EXPECT_EQ(throttledContext->lockedReads.load(), 1);
  EXPECT_EQ(throttledPlain->reads.load(), 1);
  EXPECT_EQ(throttledPlain->readsWithContextHeld.load(), 0);
  // Neither counter can be negative, so a sum of 0 proves both are 0.
  EXPECT_EQ(context->lockedReadsWithoutContext.load() + throttledContext->lockedReadsWithoutContext.load(), 0);
  EXPECT_FALSE(IsPending(device, context));
  EXPECT_FALSE(IsPending(device, throttledContext));
  EXPECT_FALSE(IsPending(device, throttledPlain));
}

TEST(CompletionMarkerTest, ExpiredMarkersAreDroppedWithOneErrorLine) {
  auto logger = CCountedPtr<CRecordingLogger>(new CRecordingLogger);
  auto device = CFakeDevicePtr(new CFakeDevice(logger));
  CAbstractFramePtr frame = MakeFrame(device);
  auto a = CFakeMarkerPtr(new CFakeMarker(false, false));
  // One expired marker needs the context and the other does not, so expiry is covered for both
  // kinds. Neither is complete, so they can only leave the list by timing out.
  auto b = CFakeMarkerPtr(new CFakeMarker(false, true));
  auto alive = CFakeMarkerPtr(new CFakeMarker(false, false));
  a->SetExpiryTime(UTimeBase::Now() - 1);
  b->SetExpiryTime(INT64_MIN);
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), a), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), b), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), alive), kResultSuccess);
  // Each tracked marker puts its own hold on the frame, so three markers give 3; dropping the two
  // expired ones leaves 1.
  EXPECT_EQ(frame->GetCompletionHolds(), 3);

  device->CheckCompletionMarkers(false);
  EXPECT_EQ(a->expiries.load(), 1);
  EXPECT_EQ(b->expiries.load(), 1);
  EXPECT_EQ(alive->expiries.load(), 0);
  EXPECT_EQ(frame->GetCompletionHolds(), 1);
  EXPECT_TRUE(IsPending(device, alive));
  // Both timeouts are reported in a single line that carries their number, not in one line per
  // marker.
  ASSERT_EQ(logger->Count(), 1u);
  const CRecordedLine line = logger->Lines()[0];
  EXPECT_EQ(line.function, "CAbstractFrameDevice::CheckCompletionMarkers");
  EXPECT_EQ(line.level, kLogError);
  EXPECT_EQ(line.text, "CAbstractFrameDevice: 2 completion markers timed out.");
  // A pending marker on the device's own frame keeps the device alive (the
  // frame refers to it) until the marker is retired.
  EXPECT_TRUE(device->CancelCompletionMarker(alive));
}

TEST(CompletionMarkerTest, CancelAndAbandonGiveTheHoldsBack) {
  auto device = CFakeDevicePtr(new CFakeDevice);
  auto other = CFakeDevicePtr(new CFakeDevice);
  // The frame belongs to other on purpose. A frame of device would refer back to it, and clearing
  // the test's pointer further down would then not destroy the device.
  CAbstractFramePtr frame = MakeFrame(other);
  auto first = CFakeMarkerPtr(new CFakeMarker(false, false));
  auto second = CFakeMarkerPtr(new CFakeMarker(false, false));
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), first), kResultSuccess);
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), second), kResultSuccess);
  // Tracking the same marker again adds a second tag with its own hold. With second in between,
  // cancelling first has to search the whole list and not stop at one match: 3 holds become 1.
  ASSERT_EQ(device->TrackCompletionMarker(List({frame}), first), kResultSuccess);
  EXPECT_EQ(frame->GetCompletionHolds(), 3);

  EXPECT_TRUE(device->CancelCompletionMarker(first));  // both of its tags
  EXPECT_EQ(frame->GetCompletionHolds(), 1);
  // Nothing is left to cancel, and the answer false tells the caller so.
  EXPECT_FALSE(device->CancelCompletionMarker(first));
  EXPECT_FALSE(device->CancelCompletionMarker(nullptr));
  EXPECT_TRUE(IsPending(device, second));

  // A device that goes away abandons what it still tracks.
  device.Clear();
  EXPECT_EQ(frame->GetCompletionHolds(), 0);
}

TEST(CompletionMarkerTest, BarrierOnABaseDeviceAnswersAtOnce) {
  auto device = CCountedPtr<CAbstractFrameDevice>(new CAbstractFrameDevice(nullptr, 1000000));
  auto target = CCountedPtr<CAbstractFrameDevice>(new CAbstractFrameDevice(nullptr, 1000000));
  // With no marker issued there is nothing to wait for, so even a wait without limit returns at
  // once.
  EXPECT_EQ(device->SynchronizationBarrier(target, UlqTimeout<0>::Forever()), kResultSuccess);
  CAbstractFrameCompletionMarkerPtr marker;
  EXPECT_EQ(device->IssueCompletionMarker(marker, target), kResultSuccess);
  EXPECT_EQ(marker, nullptr);
}

TEST(CompletionMarkerTest, BarrierAnswersWhenItsMarkerCompletes) {
  auto device = CFakeDevicePtr(new CFakeDevice);
  auto target = CFakeDevicePtr(new CFakeDevice);

  // Complete before the first test: no wait even with an expired deadline.
  device->issueComplete = true;
  // Completion is tested before the deadline, so an expired timeout still gives success when the
  // work is already done.
  EXPECT_EQ(device->SynchronizationBarrier(target, UlqTimeout<0>::Expired()), kResultSuccess);
  EXPECT_EQ(device->lastTarget.Get(), target.Get());
  EXPECT_FALSE(IsPending(device, device->LastMarker()));

  // Completed by another thread while the barrier waits without limit.
  device->issueComplete = false;
  // Taken before the thread starts, so that the thread can tell the next barrier's marker from
  // this one, which is complete and has been read.
  const CFakeMarkerPtr first = device->LastMarker();
  std::thread completer([&] {
    CFakeMarkerPtr marker;
    ASSERT_TRUE(WaitUntil([&] {
      marker = device->LastMarker();  // set before the barrier waits
      // A read count above 0 shows that the barrier has found its marker incomplete at least once,
      // so the completion arrives during the wait and not before it.
      return marker != first && marker->reads.load() > 0;
    }));
    marker->complete = true;
  });
  EXPECT_EQ(device->SynchronizationBarrier(target, UlqTimeout<0>::Forever()), kResultSuccess);
  // The thread uses locals by reference and must end before they do; destroying a thread that is
  // still joinable would also terminate the program.
  completer.join();
}

TEST(CompletionMarkerTest, BarrierThatRunsOutOfTimeCancelsItsMarker) {
  auto logger = CCountedPtr<CRecordingLogger>(new CRecordingLogger);
  auto device = CFakeDevicePtr(new CFakeDevice(logger));
  EXPECT_EQ(device->SynchronizationBarrier(nullptr, UlqTimeout<0>::Expired()), kSocketTimedOut);
  ASSERT_NE(device->LastMarker(), nullptr);
  // The barrier removes its marker from the pending list when it gives up, although the marker
  // never completed.
  EXPECT_FALSE(IsPending(device, device->LastMarker()));
  ASSERT_EQ(logger->Count(), 1u);
  EXPECT_EQ(logger->Lines()[0].function, "CAbstractFrameDevice::SynchronizationBarrier");
  EXPECT_EQ(logger->Lines()[0].level, kLogWarning);
  EXPECT_EQ(logger->Lines()[0].text, "Timeout expired while querying completion for arbitration.");

  // A failed issue is the answer.
  device->issueResult = kResultFail;
  // The negative result is returned without waiting; otherwise the unlimited timeout would never
  // end.
  EXPECT_EQ(device->SynchronizationBarrier(nullptr, UlqTimeout<0>::Forever()), kResultFail);
}

TEST(CompletionMarkerTest, FrameMarkersAreIssuedPerDeviceDownTheAliasChain) {
  auto a = CFakeDevicePtr(new CFakeDevice);
  auto b = CFakeDevicePtr(new CFakeDevice);
  auto c = CFakeDevicePtr(new CFakeDevice);
  CAbstractFramePtr viewed = MakeFrame(b);
  CFrameAliasLock alias;
  // Starts as a failure, so the assertion below also catches a call that leaves the result
  // unwritten.
  UlqResult locked = kResultFail;
  viewed->LockForAlias(alias, kAliasSyncReadUnsynced, -1, a, false, &locked);
  ASSERT_EQ(locked, kResultSuccess);
  CAbstractFramePtr source = MakeFrame(a, alias);
  alias.Reset();
  CAbstractFramePtr destination = MakeFrame(c);
  // Makes the two devices' answers differ: a gives 0 and b gives 1, so the expected 1 shows which
  // result is passed on.
  b->issueResult = 1;

  EXPECT_EQ(IssueFrameCompletionMarkers(List({source}), List({destination, nullptr, destination})), 1);
  // Device a (the source's) and device b (the aliased frame's) each issued
  // one marker and track the source and the destination.
  EXPECT_EQ(a->issued, 1);
  EXPECT_EQ(b->issued, 1);
  // The destination's device is not asked for a marker; a destination is only held by the markers
  // of the source's chain.
  EXPECT_EQ(c->issued, 0);
  EXPECT_EQ(a->lastTarget, nullptr);
  EXPECT_EQ(source->GetCompletionHolds(), 2);
  // One hold per issuing device, a and b. The repeated entry adds none and the null is ignored,
  // unlike in a direct TrackCompletionMarker call, where a repeated frame is held twice.
  EXPECT_EQ(destination->GetCompletionHolds(), 2);
  // The aliased frame brings its device into the issue but gets no hold itself.
  EXPECT_EQ(viewed->GetCompletionHolds(), 0);
  EXPECT_TRUE(IsPending(a, a->LastMarker()));
  EXPECT_TRUE(IsPending(b, b->LastMarker()));

  // A device whose issue fails is skipped.
  a->issueResult = kResultFail;
  EXPECT_EQ(IssueFrameCompletionMarkers(List({source}), List({})), 1);
  // Only b adds a hold, 2 + 1 = 3; the failed issue on a leaves nothing to track.
  EXPECT_EQ(source->GetCompletionHolds(), 3);

  // Needed for cleanup too: a keeps source alive through its pending marker, and source refers
  // back to a.
  a->AbandonCompletionMarkers();
  b->AbandonCompletionMarkers();
  EXPECT_EQ(source->GetCompletionHolds(), 0);
  EXPECT_EQ(destination->GetCompletionHolds(), 0);
}

TEST(CompletionMarkerTest, FrameMarkersNeedEverySource) {
  auto a = CFakeDevicePtr(new CFakeDevice);
  CAbstractFramePtr source = MakeFrame(a);
  // The valid source comes first, so an issue count of 0 on a shows that the whole source list is
  // checked before any device is asked.
  EXPECT_EQ(IssueFrameCompletionMarkers(List({source, nullptr}), List({})), kResultPointer);
  EXPECT_EQ(a->issued, 0);
  EXPECT_EQ(source->GetCompletionHolds(), 0);
  // No sources: nothing to issue.
  EXPECT_EQ(IssueFrameCompletionMarkers(List({}), List({source})), kResultSuccess);
  EXPECT_EQ(a->issued, 0);
}

TEST(CompletionMarkerTest, ChecksFromManyThreadsRetireEachMarkerOnce) {
  // With an interval of 0 the throttled markers are due at unforced checks too, so all threads
  // compete for them.
  auto device = CFakeDevicePtr(new CFakeDevice(nullptr, 0));
  CAbstractFramePtr frame = MakeFrame(device);
  std::vector<CFakeMarkerPtr> markers;
  // The kinds repeat every six markers: 0 is throttled and needs the context, 1 is neither, 2 is
  // throttled only, 3 needs the context only. All 64 hold the same frame, so its count starts at
  // 64.
  for (int i = 0; i < 64; ++i) {
    // A mix of every kind of marker.
    markers.push_back(CFakeMarkerPtr(new CFakeMarker(i % 2 == 0, i % 3 == 0)));
    ASSERT_EQ(device->TrackCompletionMarker(List({frame}), markers.back()), kResultSuccess);
  }
  CTestGate start;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      for (int round = 0; round < 200; ++round) {
        // Only the first thread completes markers, one every third round: round 9 completes marker
        // 3. Rounds 0 to 198 give indices 0 to 66, so all 64 are reached and the modulo wraps the
        // last three to 0, 1 and 2.
        if (t == 0 && round % 3 == 0) markers[round / 3 % 64]->complete = true;
        device->CheckCompletionMarkers(round % 2 == 0);
      }
    });
  }
  start.Open();
  for (auto& thread : threads) thread.join();
  for (auto& marker : markers) marker->complete = true;
  // The count falls from 64 to 0 only if each marker's hold is given back exactly once; a tag lost
  // between threads would keep it above 0 until the wait fails.
  ASSERT_TRUE(WaitUntil([&] {
    device->CheckCompletionMarkers(true);
    return frame->GetCompletionHolds() == 0;
  }));
  for (auto& marker : markers) EXPECT_FALSE(IsPending(device, marker));
}

}  // namespace
