#include "sockets/filters/fault_generator_sockets.h"

#include "base/threads/spin_lock.h"

int64_t FaultSpanNanoseconds(double seconds) {
  const double ns = std::trunc(seconds * 1e9);
  // 2^63 is the first value beyond the clock's range; NaN fails both tests.
  if (!(ns >= 0.0) || !(ns < 9223372036854775808.0)) ThrowIfFailed(kSocketParameterError);
  return static_cast<int64_t>(ns);
}

void SleepUntilThroughAgent(int64_t until, const CCountedPtr<CAbstractControlAgent>& agent) {
  if (until == kClockForever) return;
  CSocketDeadline deadline(until);
  int64_t step = kNoStep;
  // A sleep may end early (an agent's step, a coarse timer): go on until the
  // time has come.
  while (SleepWithAgent(deadline, agent, step)) {
  }
}

// ---- CPartialTimeoutsGenerator

namespace {

// The process-wide generator: a 32-bit linear congruential sequence whose
// high bits give the draws (the classic C library form, 0 to 32767).
// Constant-initialised, so it is ready before any static constructor runs.
CSpinLock sRandomLock;
uint32_t sRandomState = 1;

}  // namespace

int32_t CPartialTimeoutsGenerator::DrawRandom() {
  CSpinLockGuard guard(&sRandomLock);
  sRandomState = sRandomState * 214013u + 2531011u;
  return static_cast<int32_t>((sRandomState >> 16) & 0x7FFF);
}

void CPartialTimeoutsGenerator::SeedRandom(uint32_t seed) {
  CSpinLockGuard guard(&sRandomLock);
  sRandomState = seed;
}

bool CPartialTimeoutsGenerator::ShouldTruncate(const CDataSocketRequest& request,
                                               int64_t& count) {
  const int64_t requested = request.requested;
  count = requested;
  if (request.deadline.deadline == kClockForever || requested <= 0) return false;
  const double u1 = DrawRandom() / 32767.0;
  // Written so that a NaN probability never shortens.
  if (!(mProbability > u1)) return false;
  const double u2 = DrawRandom() / 32767.0;
  double x = u2 + mCentre - 0.5;
  if (!(x > 0.0)) x = 0.0;  // NaN too
  if (x > 1.0) x = 1.0;
  const double kept = std::trunc(x * static_cast<double>(requested));
  // Compared as doubles first: the product of a huge count may not fit.
  if (!(kept < static_cast<double>(requested))) return false;
  const int64_t n = static_cast<int64_t>(kept);
  if (n >= requested) return false;
  count = n;
  mEvents.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CPartialTimeoutsGenerator::ApplyTimeout(CDataSocketRequest& request) {
  if (request.result < 0) return;
  request.SetResult(kSocketTimedOut, 0);
  if (mWait && !request.deadline.HasExpired()) {
    SleepUntilThroughAgent(request.deadline.deadline, request.agent);
  }
}

template class TOutageGeneratorSocket<CDataForwardPullSocket>;
template class TPartialReadTimeoutsGeneratorSocket<CDataForwardPullSocket>;
template class TPartialWriteTimeoutsGeneratorSocket<CDataForwardPushSocket>;
