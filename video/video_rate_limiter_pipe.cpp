/*
 * Thins a video pipe to a target frame rate, judging buffers by the presentation times in their
 * sideband tags. Decide is the common core: it validates timescale and rate, reads the stamps,
 * derives the period and lets the rate limiter logic choose, restamping a kept buffer whose time
 * was moved. PutBuffer runs it as a trial over the whole queue after a put, and GetHeadAction runs
 * it for real on the buffer about to leave. Rate, schedule and statistics are shared between these
 * paths under the control agent's lock.
 */
#include "video/video_rate_limiter_pipe.h"

#include <cmath>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "media/media_trait_names.h"

namespace {

const CCountedPtr<CBitstreamTagManager>& CheckedManager(const CCountedPtr<CBitstreamTagManager>& manager) {
  if (manager == nullptr) ThrowIfFailed(kResultPointer);
  return manager;
}

}  // namespace

CVideoRateLimiterPipe::CVideoRateLimiterPipe(const CCountedPtr<CBitstreamTagManager>& tagManager,
                                             const CRelayLoggerPtr& logger, int64_t frameLimit, int32_t capacity,
                                             bool keepUsage, const CAbstractControlAgentPtr& agent, bool front,
                                             const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CVideoRateLimiterPipe(tagManager, logger, agent, frameLimit, capacity, keepUsage, front, dependencyStore,
                            name) {}

CVideoRateLimiterPipe::CVideoRateLimiterPipe(const CCountedPtr<CBitstreamTagManager>& tagManager,
                                             const CRelayLoggerPtr& logger, const CAbstractControlAgentPtr& agent,
                                             int64_t frameLimit, int32_t capacity, bool keepUsage, bool front,
                                             const CRecycledCountedObjectStorePtr& dependencyStore, const char* name)
    : CVideoPipe(logger, agent, frameLimit, capacity, keepUsage, front, dependencyStore, name),
      CRateLimiterLogic(logger, CTimeValue(int64_t{0}), CTimeValue(), 0.0, 0.2, false),
      mTagManager(CheckedManager(tagManager)) {}

CVideoRateLimiterPipe::~CVideoRateLimiterPipe() { mTagManager = nullptr; }

// Takes effect at the next decision, because Decide derives the period from the rate afresh. A
// rate with a numerator of 0 or less turns limiting off in both GetHeadAction and PutBuffer.
void CVideoRateLimiterPipe::SetFrameRate(const CFrameRate& rate) {
  CControlAgentLock lock(GetAgent());
  mRate = rate;
}

CFrameRate CVideoRateLimiterPipe::GetFrameRate() {
  CControlAgentLock lock(GetAgent());
  return mRate;
}

// Told of buffers that are dropped or rejected. PutBuffer calls it with the agent lock held and
// before the slot is removed.
void CVideoRateLimiterPipe::FrameDropped(CDataBufferPtr&) {}

// Refused because the period follows from the frame rate; a value set here would be overwritten by
// the next decision.
void CVideoRateLimiterPipe::SetPeriod(const CTimeValue&) { ThrowIfFailed(kResultFail); }

void CVideoRateLimiterPipe::SetPhaseTolerance(double phaseTolerance, bool allowPhaseChange) {
  CControlAgentLock lock(GetAgent());
  CRateLimiterLogic::SetPhaseTolerance(phaseTolerance, allowPhaseChange);
}

// Finds the first usable time in the buffer and leaves out untouched when there is none. Example:
// with entries at positions 0, 0 and 3, the second 0 is skipped; if the first has no time, the one
// at 3 speaks for the whole buffer.
bool CVideoRateLimiterPipe::GetFrameTimestamp(CTimeValue& out, CDataBuffer* item) {
  if (item == nullptr) return false;
  const int64_t length = item->GetDataLength();
  // Entries are sorted by position: the first entry at each frame position
  // within the buffer is the one consulted.
  int64_t last = kSeqPosition;
  for (const CSidebandListItem& entry : item->GetSideband()) {
    if (entry.position == last) continue;
    last = entry.position;
    if (entry.position < 0 || entry.position >= length || entry.tag == nullptr) continue;
    const CTimeValue time = mTagManager->GetPresentationTime(entry.tag);
    if (time.whole >= 0) {
      out = time;
      return true;
    }
  }
  return false;
}

// Shifts all timed entries by the same amount, so that the first lands on the given time and the
// gaps survive. Example: times 100 and 140 moved to 120 become 120 and 160.
void CVideoRateLimiterPipe::RestampFrame(CDataBufferPtr& item, const CTimeValue& time) {
  if (item == nullptr) return;
  CSidebandList& sideband = item->GetSideband();
  bool haveBase = false;
  CTimeValue base;
  for (int32_t i = 0; i < sideband.GetCount(); ++i) {
    const CSidebandEntry entry = sideband.GetAt(i);
    if (entry.tag == nullptr) continue;
    const CTimeValue t = mTagManager->GetPresentationTime(entry.tag);
    if (t.whole < 0) continue;
    if (!haveBase) {
      base = t;
      haveBase = true;
    }
    const CTimeValue moved = time + (t - base);
    CCountedPtr<CBitstreamTag> copy = mTagManager->MakeRetimedTag(entry.tag, &moved, -1, false);
    // Replaced in place with the same position and band, which keeps the list sorted. If no copy
    // could be made, the entry keeps its old tag.
    if (copy != nullptr) sideband.SetAt(i, CSidebandEntry(copy, entry.position, entry.band));
  }
}

int32_t CVideoRateLimiterPipe::GetActionForFrame(CDataBufferPtr& item, CDataBuffer* next, CTimeValue* expected,
                                                 bool count) {
  // Passes no end of stream, so a missing successor is left to the logic as it is.
  return Decide(item, next, expected, count, false);
}

int32_t CVideoRateLimiterPipe::Decide(CDataBufferPtr& item, CDataBuffer* next, CTimeValue* expected, bool count,
                                      bool endOfStream) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CVideoRateLimiterPipe::GetActionForFrame";
  const int32_t scale = mTagManager->GetTimeScale();
  if (scale <= 0) {
    LogPrintf(CRateLimiterLogic::mLogger, kFunction, kLogError, "CVideoRateLimiterPipe got an invalid frame timescale: %dHz.", scale);
    return kRateActionReject;
  }
  // A rate whose period cannot be a stream time (not a number, infinite, or
  // so near 0 that the period overflows) is as invalid as a rate of 0.
  const double ticks = static_cast<double>(scale) * (1.0 / mRate.value);
  if (!(mRate.value > 0.0) || !std::isfinite(mRate.value) || !std::isfinite(ticks) ||
      !(ticks < static_cast<double>(kMaxStreamTime))) {
    CStringBuilder line("CVideoRateLimiterPipe got an invalid frame rate: ");
    AppendFrameRate(line, mRate);
    line << ".";
    LogText(CRateLimiterLogic::mLogger, kFunction, kLogError, line);
    return kRateActionReject;
  }
  CTimeValue stamp;
  // A buffer without a time passes through, and the schedule does not move for it.
  if (!GetFrameTimestamp(stamp, item.Get())) return kRateActionKeep;
  // The logic is given three distinct cases: no successor at all, a successor without a time
  // (whole part -1), or the successor's time.
  CTimeValue nextStamp = NoNextRateStamp();
  if (next != nullptr && !GetFrameTimestamp(nextStamp, next)) nextStamp = CTimeValue(int64_t{-1}, 0.0);
  mPeriod = CTimeValue(int64_t{scale}) * (1.0 / mRate.value);

  if (endOfStream && next == nullptr) {
    // No successor can come: a frame too early for its slot would wait
    // forever. Give the logic a successor as far after the slot as this frame
    // lies before it; the tie keeps this frame.
    const CTimeValue& slot = expected != nullptr ? *expected : mExpected;
    // Example: with the slot at 3000 and this frame at 2900, the invented successor is 3100, both
    // 100 away. A frame on or after its slot needs no such help.
    if (slot.whole >= 0 && stamp.whole >= 0 && stamp < slot) nextStamp = slot + (slot - stamp);
  }
  CTimeValue moved = stamp;
  const int32_t result = ComputeAction(moved, nextStamp, expected, count);
  if (result != kRateActionKeep) return result;
  // The logic works on a copy of the stamp, so a difference here means it moved the frame; tags
  // are rewritten just for a kept buffer whose time really changed.
  if (moved.whole != stamp.whole || moved.fraction != stamp.fraction) RestampFrame(item, moved);
  return kRateActionKeep;
}

int32_t CVideoRateLimiterPipe::GetHeadAction(CDataBufferPtr& head, CDataBuffer* next, CSocketDeadline&) {
  if (mRate.numerator <= 0) return kRateActionKeep;
  // The null expected time makes this the real decision, against mExpected itself. The end mark
  // matters because a lone early frame would otherwise wait for a successor.
  const int32_t result = Decide(head, next, nullptr, true, IsMarkedLocked());
  if (result == kRateActionDrop || result == kRateActionReject) FrameDropped(head);
  return result;
}

UlqResult CVideoRateLimiterPipe::PutBuffer(const CDataBufferPtr& buffer, bool front) {
  // The put takes place before the lock below is taken, so other threads may change the queue in
  // between; the walk therefore starts from whatever head it then finds. The put's own result is
  // returned even if the new buffer is thinned out again.
  const UlqResult code = CVideoPipe::PutBuffer(buffer, front);
  CControlAgentLock lock(GetAgent());
  if (mRate.numerator <= 0) return code;
  // A trial copy, carried from slot to slot, so that looking ahead does not advance the schedule
  // GetHeadAction uses.
  CTimeValue expected = mExpected;
  const int32_t tail = GetTailSlotLocked();
  for (int32_t slot = GetHeadSlotLocked(); slot != tail;) {
    // Fetched before the current slot can be removed, so the walk still knows where to go on.
    const int32_t following = NextSlotLocked(slot);
    // Holds a reference, so the buffer stays alive through FrameDropped and the removal.
    CDataBufferPtr item(GetSlotLocked(slot));
    CDataBuffer* next = following != tail ? GetSlotLocked(following) : nullptr;
    const int32_t action = Decide(item, next, &expected, false, false);
    if (action == kRateActionDrop || action == kRateActionReject) {
      // Counted by hand, since the trial decision is made with count off.
      ++mDropped;
      FrameDropped(item);
      CDataBufferPtr removed;
      RemoveSlotLocked(lock, slot, removed);
    }
    slot = following;
  }
  return code;
}

void CVideoRateLimiterPipe::PrintName(CStringBuilder& text) const {
  // The rate and the statistics change under the queue lock.
  CControlAgentLock lock(GetAgent());
  CVideoPipe::PrintName(text);
  text << " Rate:";
  AppendFrameRate(text, mRate);
  text.AppendFormat(16, " Size:%d", const_cast<CVideoRateLimiterPipe*>(this)->GetCount());
  text << " ";
  CRateLimiterLogic::PrintFields(text);
}

void CVideoRateLimiterPipe::Print(CStringBuilder& text) const {
  text << "[VideoRateLimiterPipe ";
  PrintName(text);
  text << "]";
}
