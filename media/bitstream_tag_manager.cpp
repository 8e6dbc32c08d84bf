/*
 * Answers timing questions by narrowing a tag to its PTS class and reading the stamps from it; a
 * tag of another class gets false, unset times or null. The virtual methods for withheld creation
 * times and tag timing forward to static ones that need no manager. Retiming works on a clone and
 * returns it only if every step succeeded, and a plain copy is a retiming with nothing to change.
 */
#include "media/bitstream_tag_manager.h"

#include "media/bitstream_tag.h"
#include "media/bitstream_tag_pts.h"

CBitstreamTagManager::CBitstreamTagManager(const CCountedObjectPtr& owner) : mOwner(owner) {}

CBitstreamTagManager::~CBitstreamTagManager() = default;

bool CBitstreamTagManager::IsCreationTimeWithheld(const CCountedPtr<CBitstreamTag>&) {
  return false;
}

void CBitstreamTagManager::TagFilled(const CCountedPtr<CBitstreamTag>&) {}

CBitstreamPTSTagManager::CBitstreamPTSTagManager(const CCountedObjectPtr& owner, int32_t timeScale)
    : CBitstreamTagManager(owner), mTimeScale(timeScale) {}

int32_t CBitstreamPTSTagManager::GetTimeScale() const { return mTimeScale; }

// The callers hold their tags for the call: the per-sample questions below
// narrow without a counted copy (tags are shared between the media threads,
// every count a contended line).

bool CBitstreamPTSTagManager::IsCreationTimeWithheld(const CCountedPtr<CBitstreamTag>& tag) {
  return IsPTSCreationTimeWithheld(tag.Get());
}

bool CBitstreamPTSTagManager::IsPTSCreationTimeWithheld(const CBitstreamTag* tag) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag);
  return pts && pts->IsCreationTimeWithheld();
}

void CBitstreamPTSTagManager::GetTagTiming(const CCountedPtr<CBitstreamTag>& tag,
                                           const CTimeValue* duration, bool /*flag*/,
                                           CTagTiming& timing) {
  GetPTSTagTiming(tag.Get(), duration, timing);
}

void CBitstreamPTSTagManager::GetPTSTagTiming(const CBitstreamTag* tag, const CTimeValue* duration,
                                              CTagTiming& timing) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag);
  if (!pts) {
    // Resets the whole structure, so times from an earlier call do not pass for this tag's.
    timing = CTagTiming();
    return;
  }
  const CTimeValue start(pts->GetPTS());
  CTimeValue end = start;
  // A PTS of 9000 with a duration of 3000 gives a span of 9000 to 12000. An unset start stays
  // unset at both ends; adding 3000 to -1 would yield 2999, which looks like a real time.
  if (duration && start.whole >= 0) end += *duration;
  timing.mSampleStart = start;
  timing.mSampleEnd = end;
  // Samples play at their own rate here, so the playback span equals the sample span.
  timing.mPlaybackStart = start;
  timing.mPlaybackEnd = end;
  timing.mDTS = CTimeValue(pts->GetDTS());
  timing.mQTS = CTimeValue(pts->GetQTS());
}

CTimeValue CBitstreamPTSTagManager::GetPresentationTime(const CCountedPtr<CBitstreamTag>& tag) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  return pts ? CTimeValue(pts->GetPTS()) : CTimeValue();
}

void CBitstreamPTSTagManager::TagFilled(const CCountedPtr<CBitstreamTag>& tag) {
  CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  // Changes the caller's tag itself, unlike retiming, which touches only a clone.
  if (pts) pts->RecordEvent(kTagEventFilled, 0, false, nullptr);
}

CCountedPtr<CBitstreamTag> CBitstreamPTSTagManager::MakeRetimedTag(
    const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* newTime, int32_t firstEventToForget,
    bool shiftEventTimes) {
  // A counted pointer, so the source stays alive while it is cloned.
  const CCountedPtr<CBitstreamTagPTS> source = ToPTSTag(tag);
  if (!source) return nullptr;
  CCountedPtr<CBitstreamTagPTS> clone = CBitstreamTagPTS::Clone(*source);
  if (!clone) return nullptr;
  // Without a new time, or with an unset one, the clone keeps its stamps and events can still be
  // cleared below.
  if (newTime && newTime->whole >= 0) {
    const int64_t pts = clone->GetPTS();
    // Time stamps come from the network: a new time that cannot be reached
    // from the PTS in 64 bits is refused like any other impossible retiming.
    if (pts < 0 && newTime->whole > INT64_MAX + pts) return nullptr;
    // The move is a difference: from PTS 9000 to 12000 the offset is 3000. Only the whole part of
    // the new time counts. With a PTS of zero or more the subtraction cannot overflow, as both
    // sides are non-negative; the check above covers a negative PTS.
    if (!clone->OffsetBy(newTime->whole - pts, shiftEventTimes)) return nullptr;
  }
  // A value of 12 clears events 12 to 16, and a value outside 1 to 16 clears nothing. Element 0 is
  // never reached, so the clone keeps its scale.
  if (firstEventToForget >= 1 && firstEventToForget <= kLastTrackedTagEvent) {
    CLatencyTracker& tracker = clone->GetTracker();
    for (int32_t k = firstEventToForget; k <= kLastTrackedTagEvent; ++k) tracker.SetElement(k, 0.0);
  }
  return clone;
}

CCountedPtr<CBitstreamTag> CBitstreamPTSTagManager::MakeTagCopy(
    const CCountedPtr<CBitstreamTag>& tag) {
  // A default time is unset, so the move is skipped; -1 clears no event, and the shift flag is
  // then not read.
  const CTimeValue noRetiming;
  return MakeRetimedTag(tag, &noRetiming, -1, true);
}
