#include "streaming/endpoint/clock_steering.h"

#include <cmath>

namespace {

// A divisor taken from the peer's numbers: usable only when it is a finite
// number above 0.
bool IsUsableDivisor(double x) { return std::isfinite(x) && x > 0.0; }

}  // namespace

ZPClockSteering ZPComputeClockSteering(const ZPClockSteeringInput& in) {
  ZPClockSteering out;
  out.turnaround = in.now - in.sendInstant;
  if (out.turnaround < 1 || out.turnaround > kZPClockMaxTurnaroundNs) return out;

  out.midpoint = in.now - static_cast<int64_t>(static_cast<double>(out.turnaround) * 0.5);
  out.elapsed = out.midpoint - in.setupInstant;
  if (out.elapsed < kZPClockMinElapsedNs) {
    out.outcome = ZPClockSteering::kTooEarly;
    return out;
  }

  out.localElapsed = in.setup.TicksToUnits(out.midpoint) - in.setupValue;
  out.remoteElapsed = in.remote - in.setupValue;
  const double remoteElapsed = out.remoteElapsed.ToDouble();
  // A peer whose clock stood still (or ran backwards) since pairing gives no
  // rate: the time base is left as it is.
  out.outcome = ZPClockSteering::kDegenerate;
  if (!IsUsableDivisor(remoteElapsed)) return out;
  out.ratio = out.localElapsed.ToDouble() / remoteElapsed;
  if (!IsUsableDivisor(out.ratio)) return out;

  const double unit = static_cast<double>(out.elapsed) / remoteElapsed;
  out.tracking.unit = CTimeValue(unit);
  out.tracking.era =
      CTimeValue(static_cast<double>(in.setupInstant) - in.setupValue.ToDouble() * unit);

  const CTimeValue localNow = in.current.TicksToUnits(out.midpoint);
  const CTimeValue target =
      in.remote + out.tracking.DurationToUnits(kZPClockSteeringHorizonNs);
  const double span = (target - localNow).ToDouble();
  if (!IsUsableDivisor(span)) return out;
  const double steeringUnit = static_cast<double>(kZPClockSteeringHorizonNs) / span;
  if (!IsUsableDivisor(steeringUnit)) return out;
  out.steering.unit = CTimeValue(steeringUnit);
  out.steering.era = CTimeValue(out.midpoint) - out.steering.unit * localNow.ToDouble();
  out.outcome = ZPClockSteering::kSteered;
  return out;
}

double ZPClockDriftPercent(double ratio) {
  return ((ratio > 1.0 ? ratio : 1.0 / ratio) - 1.0) * 100.0;
}
