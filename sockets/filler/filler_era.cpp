#include "sockets/filler/filler_era.h"

#include "sockets/filters/rate_limiter_logic.h"

namespace {

const CTimeValue kZeroTime(int64_t{0});

// d rounded down to a whole multiple of q when q is above 0; the multiple is
// held within 2^62 (TruncatedTimeQuotient).
CTimeValue Quantized(const CTimeValue& d, const CTimeValue& q) {
  if (!(q > kZeroTime)) return d;
  return q * TruncatedTimeQuotient(d, q);
}

}  // namespace

CFillerEra::CFillerEra(const CRelayLoggerPtr& logger) : mLogger(logger) {}

void CFillerEra::SetTimeScale(int32_t timeScale) {
  mTimeScale.store(timeScale, std::memory_order_relaxed);
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogVerbose, "CFillerEra::SetTimeScale")
      << "CFillerEra set timescale to " << timeScale << ".";
}

void CFillerEra::AddChannel(const char* name, CTimeValue& timestamp, CTimeValue quantizeDeltaBy) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "CFillerEra::AddChannel")
      << "CFillerEra added channel " << name << " with independent era " << timestamp
      << ", quantizeDeltaBy is " << quantizeDeltaBy << ".";
}

void CFillerEra::RemoveChannel(const char* name) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(mLogger, kLogInfo, "CFillerEra::RemoveChannel")
      << "CFillerEra removed channel " << name << ".";
}

CFillerSharedEra::CFillerSharedEra(double maxFillInSeconds, bool truncationAllowed,
                                   const CRelayLoggerPtr& logger)
    : CFillerEra(logger), mMaxFillInSeconds(maxFillInSeconds), mTruncationAllowed(truncationAllowed) {
  mLock.Init();
}

CFillerSharedEra::~CFillerSharedEra() { mLock.Delete(); }

CTimeValue CFillerSharedEra::GetEraStart() {
  MxScopedLock lock(&mLock);
  return mEraStart;
}

int32_t CFillerSharedEra::GetChannelCount() {
  MxScopedLock lock(&mLock);
  return mChannelCount;
}

void CFillerSharedEra::AddChannel(const char* name, CTimeValue& t, CTimeValue q) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CFillerSharedEra::AddChannel";
  // Time stamps beyond 2^62 are as unusable as unset ones.
  const bool valid = IsStreamTimeInRange(t);
  int32_t n;
  bool setHere = false;
  CTimeValue era;
  {
    MxScopedLock lock(&mLock);
    n = mChannelCount < INT32_MAX ? ++mChannelCount : mChannelCount;
    if (valid && !mEraStart.IsSet()) {
      mEraStart = t;
      setHere = true;
    }
    era = mEraStart;
  }
  if (!valid) {
    CLogLine(mLogger, kLogError, kFunction)
        << "CFillerSharedEra channel #" << n << " " << name
        << " added with an invalid initial timestamp " << t << ".";
  } else if (setHere) {
    CLogLine(mLogger, kLogInfo, kFunction)
        << "CFillerSharedEra setting era to " << era << " based on channel #" << n << " "
        << name << ", quantizeDeltaBy is " << q << ".";
  } else if (t < era && !mTruncationAllowed) {
    CLogLine(mLogger, kLogWarning, kFunction)
        << "CFillerSharedEra unaligning channel #" << n << " " << name
        << " because start truncation is not allowed (" << t << " < " << era
        << "), quantizeDeltaBy is " << q << ".";
  } else if (t < era) {
    const CTimeValue toss = Quantized(era - t, q);
    CLogLine(mLogger, kLogWarning, kFunction)
        << "CFillerSharedEra truncating start from channel #" << n << " " << name << " (" << t
        << " < " << era << ", " << toss << " tossed), quantizeDeltaBy is " << q << ".";
    t += toss;
  } else if (t > era) {
    const CTimeValue fill = Quantized(t - era, q);
    const int32_t timeScale = GetTimeScale();
    const CTimeValue maximum = timeScale > 0 && mMaxFillInSeconds > 0.0
                                   ? CTimeValue(int64_t{timeScale}) * mMaxFillInSeconds
                                   : kZeroTime;
    if (fill > maximum && maximum > kZeroTime) {
      CLogLine(mLogger, kLogWarning, kFunction)
          << "CFillerSharedEra filling in channel #" << n << " " << name
          << " partially because the era offset is too large (" << t << " > " << era
          << ", would require fill in of " << fill << ", can only fill in " << maximum
          << "), quantizeDeltaBy is " << q << ".";
      t -= maximum;
    } else if (fill > maximum) {
      CLogLine(mLogger, kLogWarning, kFunction)
          << "CFillerSharedEra not filling in channel #" << n << " " << name
          << " because it's disabled (" << t << " > " << era << ", would require fill in of "
          << fill << "), quantizeDeltaBy is " << q << ".";
    } else {
      CLogLine(mLogger, kLogInfo, kFunction)
          << "CFillerSharedEra filling in channel #" << n << " " << name << " (" << t << " > "
          << era << ", " << fill << " filled in), quantizeDeltaBy is " << q << ".";
      t -= fill;
    }
  } else {
    CLogLine(mLogger, kLogInfo, kFunction)
        << "CFillerSharedEra left channel #" << n << " " << name
        << " unchanged because it's already aligned (" << t << "), quantizeDeltaBy is " << q
        << ".";
  }
}

void CFillerSharedEra::RemoveChannel(const char* name) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CFillerSharedEra::RemoveChannel";
  int32_t left;
  CTimeValue old;
  {
    MxScopedLock lock(&mLock);
    left = mChannelCount;
    if (left > 0) {
      left = --mChannelCount;
      if (left == 0) {
        old = mEraStart;
        mEraStart = CTimeValue();
      }
    } else {
      left = -1;
    }
  }
  if (left < 0) {
    CLogLine(mLogger, kLogError, kFunction)
        << "CFillerSharedEra got too many RemoveChannel calls! Last was " << name << ".";
  } else if (left == 0) {
    CLogLine(mLogger, kLogInfo, kFunction) << "CFillerSharedEra unsetting era " << old
                                           << " after removing last channel " << name << ".";
  } else {
    CLogLine(mLogger, kLogInfo, kFunction) << "CFillerSharedEra removed channel " << name << ", "
                                           << left << " channels left.";
  }
}
