#pragma once
// Back-pressure between a writer and a queue further down its chain.
//
//   TRegulatorSocket  a forward push socket that, before a write goes on to
//                     its target, holds the writer back while the watched
//                     level (queued items + account balance) is at or above
//                     the high level, polling every wait step until it has
//                     fallen to min(low, high - 1); its settings are a
//                     CRegulatorSpec (streaming/delay/regulator_spec.h)
//
//   CRegulatorSpec spec(playbackInput, 20, 17, 30 * kMillisecond, account, false, logger,
//                       30 * kSecond, "ZP Video Regulator");
//   CCountedPtr<CDataRegulatorSocket> regulator(new CDataRegulatorSocket(decoderInput, spec));
//   consumer thread: regulator->Write(...)   // may wait; an abort of the agent ends it
//
// The waits run through the write's control agent: aborting the writer's
// operation ends a held write with the abort code. Every held write can carry
// a CAddedDelayTag with its wait, and the first write that passes unheld
// after held ones carries one with 0: the end of the added delay.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "sockets/accounting/balance_account.h"
#include "sockets/core/data_socket.h"
#include "sockets/queues/data_pipe.h"
#include "streaming/delay/regulator_spec.h"
#include "video/video_queue.h"
#include "video/video_sockets.h"

// The regulating part shared by both socket kinds: the state of one writer
// and the steps of a transfer. Touched only by the writer's thread.
class CRegulatorState {
 public:
  // The level argument of WriteStatistics when there is none.
  static constexpr int32_t kNoLevel = -1000000;

  explicit CRegulatorState(CRegulatorSpec spec) : mSpec(std::move(spec)) {}

  // Holds the writer back as the settings ask, tags the frames' sideband and
  // completes sub with its requested count.
  int64_t RegulateTransfer(CDataSocketRequest& sub);
  // One statistics line at most every interval (none without a logger).
  void WriteStatistics(int64_t time, int32_t level);

  const CRegulatorSpec& GetSpec() const { return mSpec; }
  int64_t GetPosition() const { return mPosition; }
  int64_t GetTotalAddedDelay() const { return mTotalAddedDelay; }
  bool IsDelaying() const { return mDelaying; }

 private:
  // Sleeps in steps until the level is down to the resume level; the time
  // held.
  int64_t HoldBack(const CDataSocketRequest& sub, int32_t level);

  CRegulatorSpec mSpec;
  int64_t mPosition = 0;
  int64_t mTotalAddedDelay = 0;
  int64_t mLastStatsTime = 0;  // 0: no line yet
  bool mDelaying = false;
};

// F is the forward push socket (CDataForwardPushSocket or
// CVideoForwardPushSocket), Q the kind of the watched queue's push side.
template <class F, class Q>
class TRegulatorSocket : public F {
 public:
  using TargetPtr = std::remove_cvref_t<decltype(std::declval<F&>().GetTarget())>;

  // A null target throws E_POINTER. The wait step is in milliseconds; no
  // logger (so no statistics), name "SocketRegulator".
  TRegulatorSocket(const TargetPtr& target, const CCountedPtr<Q>& watchedOutput, int32_t highLevel,
                   int32_t lowLevel, int64_t waitStepMs,
                   const CCountedPtr<CJournaledAtomicBalanceAccount>& balanceAccount,
                   bool tagAddedDelay)
      : F(target),
        mState(CRegulatorSpec(CCountedPtr<CDataQueueOutputSocket>(watchedOutput.Get()), highLevel,
                              lowLevel, MillisecondsToNs(waitStepMs), balanceAccount,
                              tagAddedDelay, CRelayLoggerPtr(),
                              CRegulatorSpec::kDefaultStatsInterval, nullptr)) {}
  // With a copy of spec.
  TRegulatorSocket(const TargetPtr& target, const CRegulatorSpec& spec)
      : F(target), mState(spec) {}

  int64_t ProcessTransfer(CDataSocketRequest& sub) override { return mState.RegulateTransfer(sub); }

  const CRegulatorState& GetState() const { return mState; }

 private:
  static int64_t MillisecondsToNs(int64_t ms) {
    constexpr int64_t kNsPerMs = 1000000;
    if (ms > INT64_MAX / kNsPerMs) return INT64_MAX;
    if (ms < INT64_MIN / kNsPerMs) return INT64_MIN;
    return ms * kNsPerMs;
  }

  CRegulatorState mState;
};

using CDataRegulatorSocket = TRegulatorSocket<CDataForwardPushSocket, CDataQueueOutputSocket>;
using CVideoRegulatorSocket = TRegulatorSocket<CVideoForwardPushSocket, CVideoQueueOutputSocket>;

extern template class TRegulatorSocket<CDataForwardPushSocket, CDataQueueOutputSocket>;
extern template class TRegulatorSocket<CVideoForwardPushSocket, CVideoQueueOutputSocket>;
