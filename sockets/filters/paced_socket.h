#pragma once
// TPacedSocket: lets frames pass at no more than a fixed rate. The pull
// flavour delays the frames after the target delivered them, the push
// flavour before they reach the target, the pump flavour every chunk between
// its read and its write.
//
// The pacer starts with one second of credit and keeps at most three seconds
// of it after an idle spell. It sleeps through the transfer's control agent,
// so aborting the operation wakes it.
#include <cmath>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "sockets/filters/filter_socket.h"

template <class Base>
class TPacedSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TPacedSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  static constexpr int64_t kStartCredit = 1000000000;  // ns
  static constexpr int64_t kMaxCredit = 3000000000;    // ns

  // rate in frames per second. A rate of 0 (or NaN) holds frames for as long
  // as the agent lets the sleep last; a negative rate never delays.
  TPacedSocket(const TargetPtr& target, double rate) : TFilterSocket<Base>(target), mRate(rate) {}

  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    const int64_t now = UTimeBase::Now();
    if (mNextRelease == INT64_MIN) {
      mNextRelease = now - kStartCredit;
    } else if (mNextRelease < now - kMaxCredit) {
      mNextRelease = now - kMaxCredit;
    }
    const int64_t frames =
        this->GetOps().GetResourceUsage(sub.frames, sub.requested, kResourceFrameCount, nullptr);
    const int64_t release = SaturatedClockAdd(mNextRelease, DelayOf(frames));
    CSocketDeadline deadline(release);
    int64_t step = kNoStep;
    SleepWithAgent(deadline, sub.agent, step);
    mNextRelease = release;
    return sub.Complete(kResultSuccess, sub.requested);
  }

  double GetRate() const { return mRate; }
  // The program-clock time until which the frames paced so far are held;
  // INT64_MIN before the first transfer.
  int64_t GetNextReleaseTime() const { return mNextRelease; }

 protected:
  // The time frames take at the rate, in ns, held to the clock's range.
  int64_t DelayOf(int64_t frames) const {
    if (frames <= 0 || mRate < 0) return 0;
    if (!(mRate > 0)) return INT64_MAX;  // 0 or NaN
    const double ns = std::trunc(static_cast<double>(frames) / mRate * 1e9);
    return ns < 9.2e18 ? static_cast<int64_t>(ns) : INT64_MAX;
  }

  double mRate;
  int64_t mNextRelease = INT64_MIN;
};

extern template class TPacedSocket<CDataForwardPullSocket>;
extern template class TPacedSocket<CDataForwardPushSocket>;
extern template class TPacedSocket<CDataForwardPumpSocket>;
