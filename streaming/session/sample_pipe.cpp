#include "streaming/session/sample_pipe.h"

#include <cmath>

#include "base/objects/result.h"
#include "base/threads/mx_threads.h"
#include "net/net_socket_results.h"

namespace {

// Longest step of a wake that waits for its readers to leave.
constexpr int64_t kWakeYieldNs = 1000000;

}  // namespace

TMultiplexablePipe<CDataPipe>::TMultiplexablePipe(const CDataTraits& traits, int32_t capacity,
                                                  bool queueOptions,
                                                  const CAbstractControlAgentPtr& agent,
                                                  int64_t frameLimit, bool outputOption,
                                                  const CRecycledCountedObjectStorePtr& endListener,
                                                  const char* name)
    : CDataPipe(traits, frameLimit, capacity, queueOptions, agent, outputOption, endListener, name),
      mUnblocker(TakeMultiplexUnblocker()) {
  // Without an unblocker the pipe could neither wait nor be watched.
  if (mUnblocker == nullptr) ThrowIfFailed(kResultPointer);
  mWriteLock.Init();
  mReaderLeft.Init();
}

TMultiplexablePipe<CDataPipe>::~TMultiplexablePipe() {
  if (mArmed) mUnblocker->BlockingSectionFinished();
  mUnblocker.Clear();
  mReaderLeft.Delete();
  mWriteLock.Delete();
}

int64_t TMultiplexablePipe<CDataPipe>::DoWrite(CDataSocketRequest& request) {
  MxScopedLock lock(&mWriteLock);
  return CDataPipe::DoWrite(request);
}

void TMultiplexablePipe<CDataPipe>::GetWakeSocket(CAbstractIODescriptorPtr& out) const {
  out = mUnblocker->GetSet()->GetWakeDescriptor();
}

void TMultiplexablePipe<CDataPipe>::FillStateChangedLocked(CControlAgentLock& lock, bool nonEmpty) {
  if (nonEmpty && !mArmed) {
    mArmed = true;
    // A reader waiting on an empty pipe may hold a section open already
    // (WaitLocked); starting one again then leaves it as it is.
    mUnblocker->BlockingSectionStarted();
    mUnblocker->UnblockLocked(lock, 0);
  } else if (!nonEmpty && mArmed) {
    mUnblocker->BlockingSectionFinished();
    mArmed = false;
  }
}

bool TMultiplexablePipe<CDataPipe>::WaitLocked(CControlAgentLock& lock,
                                               const CSocketDeadline& deadline) {
  // On an empty pipe the reader opens the unblocker's section itself, so that
  // a wake of the queue (an abort, a close) can send a byte the wait sees; a
  // put that arms the pipe meanwhile takes the section over.
  const bool ownSection = !mArmed;
  if (ownSection) mUnblocker->BlockingSectionStarted();
  const bool held = lock.IsHeld();
  if (held) lock.Unlock();
  int32_t code = kSocketTimedOut;
  try {
    // The set may give up a little before the deadline: the rest is waited
    // out here.
    for (;;) {
      code = mUnblocker->GetSet()->Wait(CMultiplexUnblockerPtr(), deadline, nullptr,
                                        CMultiplexChoice::Keep(), CMultiplexChoice::Keep());
      if (code != kSocketTimedOut && code != kSockTimeoutNotReachedErr) break;
      if (deadline.IsForever()) continue;
      if (deadline.deadline == kClockNever || UTimeBase::Now() >= deadline.deadline) break;
    }
  } catch (...) {
    if (held) lock.Lock();
    if (ownSection && !mArmed) mUnblocker->BlockingSectionFinished();
    mReaderLeft.WakeAll();
    throw;
  }
  if (held) lock.Lock();
  if (ownSection && !mArmed) mUnblocker->BlockingSectionFinished();
  // A writer waking this reader waits until it has left.
  mReaderLeft.WakeAll();
  return code == kSocketUnblocked;
}

void TMultiplexablePipe<CDataPipe>::WakeLocked(CControlAgentLock& lock, bool, bool yield) {
  // The wake leaves the lock while the readers go, and a woken reader's
  // thread may drop the last other reference to the pipe (a consumer lets
  // go of its pipeline as it ends): the pipe is kept until the wake is over.
  // During construction and destruction nobody holds it, and nothing is kept.
  struct CKeep {
    CCountedObject* object;
    ~CKeep() {
      if (object != nullptr) object->Release();
    }
  } keep{AddRefIfHeld() ? static_cast<CCountedObject*>(this) : nullptr};
  for (;;) {
    mUnblocker->UnblockLocked(lock, 0);
    const bool held = lock.IsHeld();
    if (held && yield) {
      // The lock is left for the wait, which ends as soon as a reader leaves
      // its own: a sleep of the whole step would hold up the thread that
      // puts (a connection's pump) a millisecond for every wake.
      mReaderLeft.Sleep(lock.section, kWakeYieldNs);
    } else {
      if (held) lock.Unlock();
      if (yield) SleepNanoseconds(kWakeYieldNs);
      if (held) lock.Lock();
    }
    // Every reader must have left its wait, or the pipe be empty again. The
    // waiter count is looked at on every pass: a reader that left through
    // an abort leaves its data behind and must not keep this loop going.
    if (GetWaiterCountLocked() <= 0 || !mArmed) return;
    yield = true;
  }
}

void ZPSampleStats::Add(double value) {
  sum += value;
  sumOfSquares += value * value;
  if (count == 0) {
    minimum = value;
    maximum = value;
  } else {
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
  }
  ++count;
}

void ZPSampleStats::Print(CStringBuilder& text) const {
  if (count == 0) {
    text << "[N:0]";
    return;
  }
  const double n = count;
  text.AppendFormat(64, "Avg:%.3f", sum / n);
  if (count > 1) {
    double variance = (sumOfSquares - sum * sum / n) / (n - 1);
    // Rounding may leave a tiny negative for constant samples.
    if (variance < 0) variance = 0;
    text.AppendFormat(64, " SD:%.3f", std::sqrt(variance));
  }
  text.AppendFormat(32, " N:%d", count);
  if (count > 1) text.AppendFormat(96, " Min:%.3f Max:%.3f", minimum, maximum);
}

UlqResult MakeZPSamplePipe(ZPSamplePipePtr& out, const CDataTraits& traits,
                           const CRelayLoggerPtr& logger, const char* name, int32_t maxBuffers,
                           bool queueOptions, const CAbstractControlAgentPtr& agent,
                           int64_t frameLimit, bool outputOption,
                           const CRecycledCountedObjectStorePtr& endListener) {
  TSafeNewRecord<ZPSamplePipe> record;
  const UlqResult code = SafeNew(record, traits, logger, name, maxBuffers, queueOptions, agent,
                                 frameLimit, outputOption, endListener);
  if (code != kResultSuccess) return code;
  out = ZPSamplePipePtr(record.object);
  return kResultSuccess;
}
