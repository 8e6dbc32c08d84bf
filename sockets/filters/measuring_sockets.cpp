/*
 * Turns the transfers seen by the socket hooks into smoothed rates and log lines. Observe divides
 * the units of a window by its elapsed time, while FinishTransfer divides the window's frames by
 * the seconds each stage took, taken from the marks set during the transfer. Both blend the new
 * figure with the previous estimate and compare it with the last logged one before the next window
 * starts. Marks 0 to 2 have to be set before FinishTransfer, which sets mark 3 itself.
 */
#include "sockets/filters/measuring_sockets.h"

#include <algorithm>

#include "base/system/mem_utils.h"

// ---- CMeasuringSocketSettings

CStringBuilder CMeasuringSocketSettings::NameOf(const CCountedObject& self) const {
  if (!mName.IsEmpty()) return mName;
  return GetObjectTypeName(self);
}

// ---- CFrameRateMeasurement

void CFrameRateMeasurement::LogStarted(const CCountedObject& self) const {
  if (mLogger == nullptr) return;
  CLogLine line(mLogger, kLogInfo, "");
  line << NameOf(self);
  line.Text().AppendFormat(64, " started with alpha %.3f, minimum window ", mAlpha);
  PrintClockDuration(line.Text(), mMinimumWindow);
  line.Text().AppendFormat(64, ", report threshold %.3f", mReportThreshold);
  if (mLogAllCalls) line << ", log all calls";
  line.Text().AppendFormat(64, ", initial rate %.3f.", mEstimate);
}

void CFrameRateMeasurement::Observe(const CDataSocketRequest& sub, int64_t count, int64_t units,
                                    bool bytes, const CCountedObject& self) {
  // A sequential request carries no position of its own, so mPosition runs on from the previous
  // transfer.
  if (sub.position != kSeqPosition) mPosition = sub.position;
  const int64_t now = ReadClock();
  if (mLogAllCalls && mLogger != nullptr) {
    CLogLine line(mLogger, kLogVerbose, "");
    line << NameOf(self);
    line.Text().AppendFormat(96, ": %lld/%lld/%lld at ", static_cast<long long>(mPosition),
                             static_cast<long long>(count), static_cast<long long>(units));
    PrintClockTime(line.Text(), now, true);
    line << ", sideband: " << sub.GetSideband();
  }

  // The first transfer only opens the window. Its units stay uncounted, because the time they took
  // lies before mWindowStart.
  if (!mWindowStarted) {
    mWindowStarted = true;
    mWindowStart = mLastLogTime = now;
  } else if (units > 0) {
    mWindowFrames += units;
    const int64_t elapsed = SaturatedClockDifference(now, mWindowStart);
    // A clock that has not moved gives no rate (and no division by zero).
    if (elapsed >= mMinimumWindow && elapsed > 0) {
      // The clock counts nanoseconds, hence the factor 1e-9.
      const double rate = static_cast<double>(mWindowFrames) / (static_cast<double>(elapsed) * 1e-9);
      // With alpha 0.1, an estimate of 125000 and a window at 200000 give 20000 + 112500 = 132500.
      const double f = rate * mAlpha + (1.0 - mAlpha) * mEstimate;
      // The test for mLastLogged <= 0 must stay ahead of the two divisions by it. It also makes
      // the first estimate due when the initial rate was 0.
      const bool due =
          (mReportInterval != 0 &&
           SaturatedClockDifference(now, mLastLogTime) >= mReportInterval) ||
          mLastLogged <= 0 || f / mLastLogged < 1.0 - mReportThreshold ||
          f / mLastLogged > 1.0 + mReportThreshold;
      if (due) {
        if (mLogger != nullptr) {
          const CStringBuilder name = NameOf(self);
          if (bytes) {
            LogPrintf(mLogger, "", kLogInfo, "%s: bitrate estimate is now %.0f bps.",
                      name.GetText(), f * 8.0);
          } else {
            LogPrintf(mLogger, "", kLogInfo, "%s: frame rate estimate is now %.2f frames/sec.",
                      name.GetText(), f);
          }
        }
        // Moves on without a logger too, so the band is centred on the last estimate that was due.
        mLastLogged = f;
        mLastLogTime = now;
      }
      mEstimate = f;
      mWindowFrames = 0;
      mWindowStart = now;
    }
  }
  // Advances by frames, not units, and only after the log line above has printed the position
  // where this transfer began.
  mPosition += count;
}

// ---- CThroughputMeasurement

const char* CThroughputMeasurement::GetStageName(int32_t stage) {
  switch (stage) {
    case 0:
      return "Input";
    case 1:
      return "Conversion";
    case 2:
      return "Output";
    default:
      return "<Invalid>";
  }
}

double CThroughputMeasurement::GetRate(int32_t stage) const {
  return stage >= 0 && stage < kStageCount ? mRates[stage] : 0.0;
}

double CThroughputMeasurement::GetLastLoggedRate(int32_t stage) const {
  return stage >= 0 && stage < kStageCount ? mLastLogged[stage] : 0.0;
}

void CThroughputMeasurement::MarkStage(int32_t index) {
  if (index >= 0 && index < 4) mMarks[index] = ReadClock();
}

// The old end mark becomes the start of the added interval, so only the time since the last
// booking is added. If that booking closed a window, the time falls into the new one.
void CThroughputMeasurement::ExtendOutputStage() {
  const int64_t before = mMarks[3];
  MarkStage(3);
  mStageTimes[2] += static_cast<double>(SaturatedClockDifference(mMarks[3], before)) * 1e-9;
}

void CThroughputMeasurement::FinishTransfer(const CCountedObject& self) {
  MarkStage(3);
  const int64_t now = mMarks[3];
  mWindowFrames += mCurrentCount;
  // Clearing the count while setting mEndBooked sends a repeated EndTransfer to ExtendOutputStage
  // instead of booking the frames again.
  mCurrentCount = 0;
  mEndBooked = true;
  for (int32_t q = 0; q < kStageCount; ++q) {
    mStageTimes[q] += static_cast<double>(SaturatedClockDifference(mMarks[q + 1], mMarks[q])) * 1e-9;
  }
  double raw[kStageCount];
  for (int32_t q = 0; q < kStageCount; ++q) {
    // A stage that took no measurable time gets rate 0, which stands for "no figure" below and
    // avoids dividing by zero.
    raw[q] = mWindowFrames >= 1 && mStageTimes[q] > 0
                 ? static_cast<double>(mWindowFrames) / mStageTimes[q]
                 : 0.0;
  }
  if (!mWindowStarted) {
    mWindowStarted = true;
    mWindowStart = now;
    // The first rates are taken unsmoothed. The frames and stage times are kept, so this transfer
    // also counts in the first full window.
    std::copy(raw, raw + kStageCount, mRates);
    return;
  }
  if (SaturatedClockDifference(now, mWindowStart) < mMinimumWindow) return;

  double updated[kStageCount];
  double low = 1.0;
  double high = 1.0;
  bool anyLogged = false;
  for (int32_t q = 0; q < kStageCount; ++q) {
    updated[q] = raw[q] * mAlpha + (1.0 - mAlpha) * mRates[q];
    double ratio;
    // A ratio of 1.0 keeps a stage without a rate from triggering a report, and 100.0 lets a stage
    // that was never logged exceed any threshold below 99.
    if (updated[q] <= 0) {
      ratio = 1.0;
    } else if (mLastLogged[q] <= 0) {
      ratio = 100.0;
    } else {
      ratio = updated[q] / mLastLogged[q];
    }
    low = std::min(low, ratio);
    high = std::max(high, ratio);
    if (mLastLogged[q] > 0) anyLogged = true;
  }
  const bool due = (mReportInterval != 0 &&
                    SaturatedClockDifference(now, mLastLogTime) >= mReportInterval) ||
                   !anyLogged || low < 1.0 - mReportThreshold || high > 1.0 + mReportThreshold;
  if (due) {
    if (mLogger != nullptr) {
      CLogLine line(mLogger, kLogInfo, "");
      line << NameOf(self) << ": throughput estimates are now: ";
      bool first = true;
      for (int32_t q = 0; q < kStageCount; ++q) {
        if (!(updated[q] > 0)) continue;
        if (!first) line << ", ";
        first = false;
        line.Text().AppendFormat(48, "%.3ffps %s", updated[q], GetStageName(q));
      }
      line << ".";
    }
    std::copy(updated, updated + kStageCount, mLastLogged);
    mLastLogTime = now;
  }
  // Rates are stored whether or not a line was due, so slow drift adds up against mLastLogged
  // until it leaves the band.
  std::copy(updated, updated + kStageCount, mRates);
  mWindowStart = now;
  mWindowFrames = 0;
  std::fill(mStageTimes, mStageTimes + kStageCount, 0.0);
}

// The header declares these six extern, so users of the templates link against the code generated
// here.
template class TFrameRateMeasuringSocket<CDataForwardPullSocket>;
template class TFrameRateMeasuringSocket<CDataForwardPushSocket>;
template class TFrameRateMeasuringSocket<CDataForwardPumpSocket>;
template class TThroughputMeasuringSocket<CDataForwardPullSocket>;
template class TThroughputMeasuringSocket<CDataForwardPushSocket>;
template class TThroughputMeasuringSocket<CDataForwardPumpSocket>;
