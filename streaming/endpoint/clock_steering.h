#pragma once
// The arithmetic that keeps a receive endpoint's time base locked to its
// peer's clock. At pairing the endpoint records the peer's mapping S, the
// program-clock instant T0 and S's value V0 there. Each clock answer gives
// the peer's time-base value R; its local instant is taken as the midpoint m
// of the query's round trip. From (T0, V0) and (m, R) follows the tracking
// time base (the best guess of the peer's mapping); the steering time base
// passes through the current mapping C at m and meets the tracking line
// kZPClockSteeringHorizonNs later, so the endpoint's media time never jumps.
//
//   ZPClockSteeringInput in{S, T0, V0, C, now, sendInstant, R};
//   const ZPClockSteering out = ZPComputeClockSteering(in);
//   if (out.outcome == ZPClockSteering::kSteered) endpoint->SetTimeBase(out.steering);
#include <cstdint>

#include "base/time/time_value.h"

// A round trip must take 1 ns to 1 s to be believed.
inline constexpr int64_t kZPClockMaxTurnaroundNs = 1000000000;
// No drift is estimated before this much program-clock time since pairing.
inline constexpr int64_t kZPClockMinElapsedNs = 10000000000;
// The steering time base meets the tracking one this long after the answer.
inline constexpr int64_t kZPClockSteeringHorizonNs = 120000000000;

struct ZPClockSteeringInput {
  CTimeBase setup;        // S
  int64_t setupInstant;   // T0
  CTimeValue setupValue;  // V0 = S applied to T0
  CTimeBase current;      // C, the endpoint's time base now
  int64_t now;            // when the answer was taken
  int64_t sendInstant;    // when the query went out
  CTimeValue remote;      // R, the peer's time-base value in the answer
};

struct ZPClockSteering {
  enum Outcome : int32_t {
    kOutOfRange,  // the round trip is 0, negative or above 1 s
    kTooEarly,    // less than 10 s since pairing at the midpoint
    kDegenerate,  // the peer's clock gives no finite, positive rate
    kSteered,     // steering holds the new time base
  };
  Outcome outcome = kOutOfRange;
  int64_t turnaround = 0;  // now - sendInstant
  int64_t midpoint = 0;    // m
  int64_t elapsed = 0;     // m - T0
  CTimeValue localElapsed;   // S applied to m, minus V0
  CTimeValue remoteElapsed;  // R - V0
  double ratio = 0.0;        // e = localElapsed / remoteElapsed
  CTimeBase tracking;
  CTimeBase steering;
};

ZPClockSteering ZPComputeClockSteering(const ZPClockSteeringInput& in);

// How far apart the two clocks run, in percent: (max(e, 1/e) - 1) x 100.
double ZPClockDriftPercent(double ratio);
