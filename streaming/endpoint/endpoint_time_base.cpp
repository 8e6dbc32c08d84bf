#include "streaming/endpoint/endpoint_time_base.h"

#include <limits>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"
#include "base/time/time_base.h"

namespace {

// A copy that began at sequence s is good while fewer than three further
// SetTimeBase calls have completed: the fourth one after s refills s's entry
// and starts to do so only once s + 3 has been published.
constexpr uint32_t kSafeLaps = ZPEndpointTimeBase::kEntryCount - 1;

}  // namespace

// The fields are stored with release and loaded with acquire: a reader that
// loads any value of a refill sees everything its writer did before, the
// publication of the lap that allowed the refill included (the writers pass
// it on through the lock).
CTimeBase ZPEndpointTimeBase::Entry::Load() const {
  CTimeBase timeBase;
  timeBase.era.whole = eraWhole.load(std::memory_order_acquire);
  timeBase.era.fraction = eraFraction.load(std::memory_order_acquire);
  timeBase.unit.whole = unitWhole.load(std::memory_order_acquire);
  timeBase.unit.fraction = unitFraction.load(std::memory_order_acquire);
  return timeBase;
}

void ZPEndpointTimeBase::Entry::Store(const CTimeBase& timeBase) {
  eraWhole.store(timeBase.era.whole, std::memory_order_release);
  eraFraction.store(timeBase.era.fraction, std::memory_order_release);
  unitWhole.store(timeBase.unit.whole, std::memory_order_release);
  unitFraction.store(timeBase.unit.fraction, std::memory_order_release);
}

ZPEndpointTimeBase::ZPEndpointTimeBase(const CTimeBase& initial, bool wallClock)
    : mWallClock(wallClock) {
  mLock.Init();
  mEntries[0].Store(initial);
}

ZPEndpointTimeBase::~ZPEndpointTimeBase() { mLock.Delete(); }

CTimeBase ZPEndpointTimeBase::GetTimeBase() const {
  for (int32_t attempt = 0;; ++attempt) {
    const uint32_t sequence = mSequence.load(std::memory_order_acquire);
    // Acquire loads: when the copy saw any value of a refill, the sequence
    // read below shows the lap that allowed it.
    const CTimeBase timeBase = mEntries[sequence & (kEntryCount - 1)].Load();
    if (mSequence.load(std::memory_order_acquire) - sequence < kSafeLaps) return timeBase;
    SpinBackOff(attempt);
  }
}

CTimeBase ZPEndpointTimeBase::GetEntry(int32_t i) const {
  return mEntries[static_cast<uint32_t>(i) & (kEntryCount - 1)].Load();
}

CTimeValue& ZPEndpointTimeBase::GetCurrentTime(CTimeValue& now) {
  if (!mWallClock) {
    now = CTimeValue();
    return now;
  }
  const CTimeBase timeBase = GetTimeBase();
  now = CTimeValue(UTimeBase::Now()) - timeBase.era;
  // An integral unit divides exactly (the remainder goes to the fraction), so
  // the identity answers the clock's nanoseconds at any uptime; others divide
  // in double.
  if (timeBase.unit.fraction == 0.0 && timeBase.unit.whole != 0) {
    now /= timeBase.unit.whole;
  } else {
    now /= timeBase.unit.ToDouble();
  }
  return now;
}

void ZPEndpointTimeBase::UpdateHash(CMD5Hash& hash) const {
  const CTimeBase timeBase = GetTimeBase();
  hash.UpdateInt64(&timeBase.era.whole);
  hash.UpdateDouble(timeBase.era.fraction);
  hash.UpdateInt64(&timeBase.unit.whole);
  hash.UpdateDouble(timeBase.unit.fraction);
  hash.UpdateInt(mWallClock ? 1u : 0u, 8);
}

void ZPEndpointTimeBase::Print(CStringBuilder& text) const {
  const uint32_t sequence = mSequence.load(std::memory_order_acquire);
  text << "[ZPEndpointTimeBase ";
  GetTimeBase().Print(text);
  text.AppendFormat(8, " WallClock:%s", mWallClock ? "true" : "false");
  text.AppendFormat(16, " Index:%d", static_cast<int32_t>(sequence & (kEntryCount - 1)));
  text << "]";
}

void ZPEndpointTimeBase::SetTimeBase(const CTimeBase& timeBase) {
  MxScopedLock lock(&mLock);
  // The publication of sequence (by the previous writer, seen through the
  // lock) comes before every release store of the refill below.
  const uint32_t sequence = mSequence.load(std::memory_order_relaxed);
  mEntries[(sequence + 1) & (kEntryCount - 1)].Store(timeBase);
  mSequence.store(sequence + 1, std::memory_order_release);
}

CTimeValue MakeTimeScaleUnit(int32_t rate) {
  if (rate <= 0) return CTimeValue();
  return CTimeValue(int64_t{1000000000}) / rate;
}

int64_t MinutesToNanoseconds(int32_t minutes) {
  constexpr int64_t kNsPerMinute = 60000000000;
  constexpr int64_t kMostMinutes = std::numeric_limits<int64_t>::max() / kNsPerMinute;
  if (minutes > kMostMinutes) return std::numeric_limits<int64_t>::max();
  if (minutes < -kMostMinutes) return std::numeric_limits<int64_t>::min();
  return int64_t{minutes} * kNsPerMinute;
}
