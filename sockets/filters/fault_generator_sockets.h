#pragma once
// Fault generators for testing pipelines against misbehaving peers:
//
//   TOutageGeneratorSocket               a source that alternates periods of
//                                        normal reading with outages in which
//                                        reads block, and time out when the
//                                        outage outlasts their deadline
//   TPartialReadTimeoutsGeneratorSocket  reads that, at random, move only
//   TPartialWriteTimeoutsGeneratorSocket part of their frames (writes) and
//                                        then report a time-out
//
// Sleeps go through the request's control agent, so aborting the operation
// wakes a blocked call.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "sockets/filters/filter_socket.h"

// A span in seconds as ns of the program clock. Negative, non-finite and
// out-of-range spans would turn into nonsense or undefined conversions, so
// they throw 0x8C000004 instead.
int64_t FaultSpanNanoseconds(double seconds);

// Sleeps through the agent until the clock reaches `until`; returns at once
// for a time already passed or INT64_MAX (no time to wait for).
void SleepUntilThroughAgent(int64_t until, const CCountedPtr<CAbstractControlAgent>& agent);

// Reads pass for `up` seconds, then block for `outage` seconds, and so on;
// the first outage starts `firstDelay` seconds after construction. A read
// that finds an outage waits until it ends and then reads, or, when the
// outage lasts beyond its deadline, waits until the deadline and fails with
// 0x8C000001 and no frames. One reader at a time.
template <class Base>
class TOutageGeneratorSocket : public TFilterSocket<Base> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TOutageGeneratorSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TOutageGeneratorSocket(const TargetPtr& target, double upTime, double outageTime,
                         double firstDelay)
      : TFilterSocket<Base>(target),
        mUpTime(upTime),
        mOutageTime(outageTime),
        mUpNs(FaultSpanNanoseconds(upTime)),
        mOutageNs(FaultSpanNanoseconds(outageTime)),
        mNextSwitch(SaturatedClockAdd(UTimeBase::Now(), FaultSpanNanoseconds(firstDelay))) {}

  double GetUpTime() const { return mUpTime; }
  double GetOutageTime() const { return mOutageTime; }
  int64_t GetNextSwitch() const { return mNextSwitch; }
  bool IsInOutage() const { return mInOutage; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    const int64_t now = UTimeBase::Now();
    if (mInOutage) {
      if (now >= mNextSwitch) {
        mInOutage = false;
        mNextSwitch = SaturatedClockAdd(now, mUpNs);
        return Base::DoRead(request);
      }
    } else {
      if (now < mNextSwitch) return Base::DoRead(request);
      mInOutage = true;
      mNextSwitch = SaturatedClockAdd(now, mOutageNs);
    }
    // Blocked by the outage. The flag stays set: the next call that finds
    // the switch time passed ends the outage and starts the next up period.
    if (mNextSwitch < request.deadline.deadline) {
      SleepUntilThroughAgent(mNextSwitch, request.agent);
      return Base::DoRead(request);
    }
    SleepUntilThroughAgent(request.deadline.deadline, request.agent);
    return request.Complete(kSocketTimedOut, 0);
  }

 private:
  double mUpTime;
  double mOutageTime;
  int64_t mUpNs;
  int64_t mOutageNs;
  int64_t mNextSwitch;  // program clock
  bool mInOutage = false;
};

// The random decision of the partial time-out generators. The draws come
// from one process-wide generator of integers 0 to 32767, shared under a
// lock by every generator of every thread; it starts from a fixed seed, so a
// run is repeatable unless someone seeds it.
class CPartialTimeoutsGenerator {
 public:
  // probability: chance per transfer of a shortened transfer. centre: the
  // kept fraction is uniform over [centre - 0.5, centre + 0.5], clamped to
  // [0, 1]. wait: a shortened transfer blocks until its deadline.
  CPartialTimeoutsGenerator(double probability, double centre, bool wait)
      : mProbability(probability), mCentre(centre), mWait(wait) {}

  // count := the frames to move. True when the transfer is to be shortened
  // to count (< requested). A transfer without deadline or without frames
  // is never shortened and draws nothing.
  bool ShouldTruncate(const CDataSocketRequest& request, int64_t& count);
  // Unless the request already failed: 0x8C000001, then with wait set a
  // sleep until the request's deadline.
  void ApplyTimeout(CDataSocketRequest& request);

  int32_t GetEventCount() const { return mEvents.load(std::memory_order_relaxed); }
  double GetProbability() const { return mProbability; }
  double GetCentre() const { return mCentre; }
  bool GetWait() const { return mWait; }

  // One draw of the process-wide generator: 0 to 32767.
  static int32_t DrawRandom();
  // Restarts the process-wide generator's sequence (tests repeat draws).
  static void SeedRandom(uint32_t seed);

 private:
  double mProbability;
  double mCentre;
  std::atomic<int32_t> mEvents{0};
  bool mWait;
};

// The shared steps of both generators: shorten, transfer through the base
// (hooks and target), report the time-out.
template <class Base, bool kWrite>
class TPartialTimeoutsFrame : public TFilterSocket<Base>, public CPartialTimeoutsGenerator {
 public:
  using typename TFilterSocket<Base>::TargetPtr;

  TPartialTimeoutsFrame(const TargetPtr& target, double probability, double centre, bool wait)
      : TFilterSocket<Base>(target), CPartialTimeoutsGenerator(probability, centre, wait) {}

 protected:
  int64_t Transfer(CDataSocketRequest& request) {
    int64_t count = 0;
    const bool shorten = ShouldTruncate(request, count);
    int64_t done = 0;
    if (shorten && count < 1) {
      ApplyTimeout(request);
    } else {
      CDataSocketRequest sub(request, request.frames, count, kCurPosition,
                             CDataSocketRequest::ParentSidebandTarget());
      // A write's short sub-request ends with 0x8C000003, which then stands.
      if (kWrite) sub.flags |= CDataSocketRequest::kSubRequest;
      if constexpr (kWrite) {
        done = Base::DoWrite(sub);
      } else {
        done = Base::DoRead(sub);
      }
      request.MergeSubRequest(sub, 0, false);
      if (shorten) ApplyTimeout(request);
    }
    request.SetResult(kResultSuccess, done);
    return request.Finish();
  }
};

template <class Base>
class TPartialReadTimeoutsGeneratorSocket : public TPartialTimeoutsFrame<Base, false> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TPartialReadTimeoutsGeneratorSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TPartialReadTimeoutsGeneratorSocket(const TargetPtr& target, double probability, double centre,
                                      bool wait)
      : TPartialTimeoutsFrame<Base, false>(target, probability, centre, wait) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override { return this->Transfer(request); }
};

template <class Base>
class TPartialWriteTimeoutsGeneratorSocket : public TPartialTimeoutsFrame<Base, true> {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TPartialWriteTimeoutsGeneratorSocket"; }

  using typename TFilterSocket<Base>::TargetPtr;

  TPartialWriteTimeoutsGeneratorSocket(const TargetPtr& target, double probability,
                                       double centre, bool wait)
      : TPartialTimeoutsFrame<Base, true>(target, probability, centre, wait) {}

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override { return this->Transfer(request); }
};

extern template class TOutageGeneratorSocket<CDataForwardPullSocket>;
extern template class TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>;
extern template class TPartialWriteTimeoutsGeneratorSocket<CDataForwardPushSocket>;
