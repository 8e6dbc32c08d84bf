#include "streaming/receive/regulator_socket.h"

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/tasks/control_agent.h"
#include "base/time/time_base.h"
#include "media/latency_probe.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/stream_position.h"

int64_t CRegulatorState::HoldBack(const CDataSocketRequest& sub, int32_t level) {
  const int32_t resume = mSpec.GetResumeLevel();
  const int64_t start = UTimeBase::Now();
  int64_t t = start;
  for (;;) {
    WriteStatistics(t, level);
    CSocketDeadline deadline(SaturatedClockAdd(t, mSpec.mWaitStep));
    int64_t step = kNoStep;
    SleepWithAgent(deadline, sub.agent, step);
    // An agent whose sleeps an abort does not interrupt still ends the wait
    // at the next step.
    if (sub.agent != nullptr) sub.agent->CheckAbort();
    level = mSpec.GetLevel();
    if (level <= resume) break;
    t = UTimeBase::Now();
  }
  return SaturatedClockDifference(UTimeBase::Now(), start);
}

int64_t CRegulatorState::RegulateTransfer(CDataSocketRequest& sub) {
  for (const CSidebandListItem& item : sub.GetSideband()) {
    ReportLatencyProbe(CLatencyProbePoint::kRegulatorEntered, item.tag.Get());
  }
  if (sub.position != kSeqPosition) mPosition = sub.position;
  const int64_t n = sub.requested;
  int64_t delay = 0;
  if (mSpec.mHighLevel <= 0) {
    WriteStatistics(UTimeBase::Now(), kNoLevel);
  } else {
    const int32_t level = mSpec.GetLevel();
    if (level < mSpec.mHighLevel) {
      WriteStatistics(UTimeBase::Now(), level);
    } else {
      delay = HoldBack(sub, level);
      mTotalAddedDelay = SaturatedClockAdd(mTotalAddedDelay, delay);
      mDelaying = true;
    }
  }
  if (mDelaying) {
    if (mSpec.mTagAddedDelay) {
      TSafeNewRecord<CAddedDelayTag> tag;
      if (SafeNew(tag, delay) == kResultSuccess) {
        // A positioned write's sideband counts in stream positions, a
        // sequential one's from the write's first frame.
        const int64_t at = sub.position != kSeqPosition ? mPosition : 0;
        try {
          sub.GetSideband().Insert(CCountedPtr<CBitstreamTag>(tag.object), at, 0);
        } catch (int) {
          // No room for the tag: the write goes on without it.
        }
      }
    }
    if (delay == 0) mDelaying = false;
  }
  mPosition = SaturatedClockAdd(mPosition, n > 0 ? n : 0);
  return sub.Complete(kResultSuccess, n);
}

void CRegulatorState::WriteStatistics(int64_t time, int32_t level) {
  if (mSpec.mLogger == nullptr || mSpec.mStatsInterval <= 0) return;
  if (mLastStatsTime != 0 && time < SaturatedClockAdd(mLastStatsTime, mSpec.mStatsInterval)) return;
  mLastStatsTime = time;
  CStringBuilder line;
  line << mSpec.mName.GetText();
  line.AppendFormat(64, " statistics: range %d .. %d", mSpec.mLowLevel, mSpec.mHighLevel);
  if (level != kNoLevel) line.AppendFormat(32, ", level %d", level);
  line.AppendFormat(48, ", pos %lld, total added delay ", static_cast<long long>(mPosition));
  PrintClockDuration(line, mTotalAddedDelay);
  if (mSpec.mBalanceAccount != nullptr) {
    line << ", account ";
    mSpec.mBalanceAccount->Print(line);
  }
  line << ".";
  LogText(mSpec.mLogger, "", kLogInfo, line);
}

template class TRegulatorSocket<CDataForwardPushSocket, CDataQueueOutputSocket>;
template class TRegulatorSocket<CVideoForwardPushSocket, CVideoQueueOutputSocket>;
