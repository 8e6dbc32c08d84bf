/*
 * Implements tags that carry time stamps and event times, with the derived class laying the
 * stream's PTS and DTS over the base's computed and adjusted PTS. Event times enter through
 * RecordEvent, and OffsetBy later moves stamps and, on request, events by one delta. An offset
 * checks the stamps of both classes before it changes any, so a refusal leaves the tag as it was.
 * The block methods flatten the fields to 64-bit words, and the hash methods feed those same
 * words, so their order is part of both the stored form and the digest. The conversions at the end
 * narrow a general tag to either class.
 */
#include "media/bitstream_tag_pts.h"

#include <cmath>

#include "base/objects/exact_class.h"
#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "media/frame_tag.h"
#include "media/tag_interval_stats.h"

// --- CTSPlayerComputedPTS ---------------------------------------------------

CTSPlayerComputedPTS::CTSPlayerComputedPTS(int64_t value, int64_t scale,
                                           const CBitstreamTimeBasePtr& timeBase)
    : mComputedPTS(value), mAdjustedPTS(value), mScale(scale), mTimeBase(timeBase) {
  // Scale 1000 gives 1.0 millisecond per unit, scale 90000 about 0.0111; the division is done in
  // double so the fraction is kept.
  mTracker.SetMillisecondsPerUnit(1000.0 / static_cast<double>(scale));
  // The null time makes RecordEvent read the time base, or store -12345 without one. During
  // construction this class's version runs, even when a derived class overrides it.
  RecordEvent(kTagEventTagCreated, 0, true, nullptr);
}

CTSPlayerComputedPTS::CTSPlayerComputedPTS(const CTSPlayerComputedPTS& other)
    : CCountedObject(other),
      CBitstreamTag(other),
      mComputedPTS(other.mComputedPTS),
      mAdjustedPTS(other.mAdjustedPTS),
      mScale(other.mScale),
      mFlags(other.mFlags),
      mReserved(other.mReserved),
      mTracker(other.mTracker),
      mTimeBase(other.mTimeBase) {}

CTSPlayerComputedPTS::~CTSPlayerComputedPTS() = default;

// The brackets are added here and not in PrintFields, so a derived class can place those fields
// inside its own line.
void CTSPlayerComputedPTS::Print(CStringBuilder& out) const {
  out << "[";
  PrintFields(out, true);
  out << "]";
}

// On false, creationTime is not written. The withheld flag wins over a recorded time, and a tag
// created without a time base holds -12345 and so reports none.
bool CTSPlayerComputedPTS::GetCreationTime(int32_t& creationTime) const {
  if (IsCreationTimeWithheld()) return false;
  const double created = mTracker.GetEventTime(kTagEventTagCreated);
  // Also false for NaN; times beyond the 64-bit range are not creation times.
  if (!(created > 0.0) || created >= 9223372036854775808.0) return false;
  // Truncates: 41.9 gives 41. The range test above must come first, because converting a double
  // that does not fit in 64 bits is undefined.
  const int64_t whole = static_cast<int64_t>(created);
  // Keeps the low 32 bits, so 4294967301 becomes 5. A result with its top bit set comes out
  // negative.
  creationTime = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
  return true;
}

int64_t CTSPlayerComputedPTS::GetComputedPTS() const { return mComputedPTS; }

// This drops a separate adjustment, so a caller that wants the two to differ must call
// SetAdjustedPTS afterwards.
void CTSPlayerComputedPTS::SetComputedPTS(int64_t value) {
  mComputedPTS = value;
  mAdjustedPTS = value;
}

int64_t CTSPlayerComputedPTS::GetAdjustedPTS() const { return mAdjustedPTS; }

void CTSPlayerComputedPTS::SetAdjustedPTS(int64_t value) { mAdjustedPTS = value; }

// Once set, the bit stays until SetComputedPTSBlock replaces the whole flags word.
void CTSPlayerComputedPTS::MarkFinal() { mFlags |= kComputedPTSFinal; }

bool CTSPlayerComputedPTS::IsFinal() const { return (mFlags & kComputedPTSFinal) != 0; }

namespace {

// True when a set (non-negative) time stamp moved by delta stays non-negative.
// A sum beyond the 64-bit range is refused too rather than wrapped.
bool CanOffset(int64_t stamp, int64_t delta) {
  // An unset stamp is never moved, so it cannot stand in the way of an offset.
  if (stamp < 0) return true;
  if (delta < 0) return stamp + delta >= 0;  // cannot overflow: stamp >= 0
  // Written as a subtraction because stamp + delta could overflow. Stamp 1 with delta INT64_MAX
  // compares 1 <= 0 and is refused.
  return stamp <= INT64_MAX - delta;
}

}  // namespace

bool CTSPlayerComputedPTS::OffsetBy(int64_t delta, bool shiftEventTimes) {
  // Both stamps are tested before either is written; a later refusal would leave the tag half
  // moved.
  if (!CanOffset(mComputedPTS, delta) || !CanOffset(mAdjustedPTS, delta)) return false;
  // Returning before the flag is set keeps a zero offset from marking the tag as synthesized.
  if (delta == 0) return true;
  mFlags |= kComputedPTSSynthesized;
  // Adding to an unset stamp could make it look set: -1 moved by 100 would read as 99.
  if (mComputedPTS >= 0) mComputedPTS += delta;
  if (mAdjustedPTS >= 0) mAdjustedPTS += delta;
  // Event times use the same units as the stamps, so the same delta applies: with -40, an event at
  // 50.0 moves to 10.0.
  if (shiftEventTimes) mTracker.Shift(static_cast<double>(delta));
  return true;
}

void CTSPlayerComputedPTS::PrintFields(CStringBuilder& out, bool withTracker) const {
  out << "Comp:";
  // The cast makes the argument match %lld on platforms where int64_t is long.
  out.AppendFormat(63, "%lld", static_cast<long long>(mComputedPTS));
  out << " Adj:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mAdjustedPTS));
  out << " Scale:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mScale));
  if (IsFinal()) out << " Fin";
  if (IsSynthesized()) out << " Synth";
  if (withTracker) out << " Tracker:[" << mTracker << "]";
}

// Picks the time first, then applies the two ordering rules, then stores. The stored time can
// therefore be later than the one given. An event that already has a time is overwritten.
void CTSPlayerComputedPTS::RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool /*unused*/,
                                       const CTimeValue* time) {
  double when;
  if (time != nullptr) {
    // The fraction may be negative: 17 and -0.5 give 16.5.
    when = static_cast<double>(time->whole) + time->fraction;
  } else if (mTimeBase) {
    CTimeValue now;
    mTimeBase->GetCurrentTime(now);
    when = static_cast<double>(now.whole) + now.fraction;
  } else {
    when = static_cast<double>(kNoTimeBaseEventTime);
  }
  const int32_t e = event;
  // The range keeps the previous event within 1 to 16, so event 1 has no predecessor here.
  if ((flags & kTagEventNotBeforePrevious) != 0 && e >= 2 && e <= 17) {
    const double previous = mTracker.GetEventTime(static_cast<CBitstreamTagEvent>(e - 1));
    // A time of 0.0 means not recorded. Without that test an event at -10.0 would be raised to 0.0
    // by a predecessor that never happened.
    if (previous != 0.0 && previous > when) when = previous;
  }
  // The range keeps the next event within 1 to 16, so event 16 pushes nothing.
  if ((flags & kTagEventPushNext) != 0 && e >= 0 && e <= 15) {
    const auto next = static_cast<CBitstreamTagEvent>(e + 1);
    const double nextTime = mTracker.GetEventTime(next);
    // This comes after the rule above so that the raised time is the one pushed: 10 with a
    // previous of 20 and a next of 15 makes both this event and the next 20. Events further on are
    // not looked at.
    if (nextTime != 0.0 && nextTime < when) mTracker.SetEventTime(next, when);
  }
  mTracker.SetEventTime(event, when);
}

void CTSPlayerComputedPTS::PrintLatency(CStringBuilder& out) const {
  if (IsSynthesized()) out << "[Synthesized] ";
  out << mTracker;
}

void CTSPlayerComputedPTS::AddToIntervalStats(CTagIntervalStats& stats) const {
  stats.AddTracker(mTracker);
}

void CTSPlayerComputedPTS::SetTimeBase(const CBitstreamTimeBasePtr& timeBase) {
  // The counted pointer takes the new reference before it drops the old one.
  mTimeBase = timeBase;
}

void CTSPlayerComputedPTS::SetSynthesized(bool on) {
  mFlags = on ? (mFlags | kComputedPTSSynthesized) : (mFlags & ~kComputedPTSSynthesized);
}

void CTSPlayerComputedPTS::SetCreationTimeWithheld(bool on) {
  mFlags = on ? (mFlags | kComputedPTSCreationTimeWithheld)
              : (mFlags & ~kComputedPTSCreationTimeWithheld);
}

// The casts keep the bits, so -1 becomes a word of all ones and reads back as -1. The tracker and
// the time base are not in the block.
void CTSPlayerComputedPTS::GetComputedPTSBlock(uint64_t words[kBlockWords]) const {
  words[0] = static_cast<uint64_t>(mComputedPTS);
  words[1] = static_cast<uint64_t>(mAdjustedPTS);
  words[2] = static_cast<uint64_t>(mScale);
  words[3] = mFlags;
  words[4] = static_cast<uint64_t>(mReserved);
}

// Replaces the whole flags word, unknown bits included, and leaves the tracker alone, with the
// milliseconds per unit it had. Unlike SetComputedPTS, it can leave the computed and adjusted PTS
// different.
void CTSPlayerComputedPTS::SetComputedPTSBlock(const uint64_t words[kBlockWords]) {
  mComputedPTS = static_cast<int64_t>(words[0]);
  mAdjustedPTS = static_cast<int64_t>(words[1]);
  mScale = static_cast<int64_t>(words[2]);
  mFlags = words[3];
  mReserved = static_cast<int64_t>(words[4]);
}

// Not virtual: the static type of the tag decides which fields are fed. The time base takes no
// part, so it affects the digest only through the event times it supplied.
void CTSPlayerComputedPTS::UpdateHash(CMD5Hash& hash) const {
  uint64_t words[kBlockWords];
  GetComputedPTSBlock(words);
  UpdateArray<kBlockWords>(words, hash);
  for (int32_t i = 0; i < CLatencyTracker::kElementCount; ++i) {
    hash.UpdateDouble(mTracker.GetElement(i));
  }
}

// --- CBitstreamTagPTS -------------------------------------------------------

CBitstreamTagPTS::CBitstreamTagPTS(int64_t pts, int32_t seed, int64_t position, int64_t dts,
                                   int64_t qts, int64_t scale,
                                   const CBitstreamTimeBasePtr& timeBase)
    : CTSPlayerComputedPTS(pts, scale, timeBase),
      mPTS(pts),
      mPosition(position),
      mDTS(dts),
      mQTS(qts),
      mSeed(seed) {}

void CBitstreamTagPTS::Print(CStringBuilder& out) const {
  out << "[";
  PrintPTSFields(out, true);
  out << "]";
}

void CBitstreamTagPTS::SetSequenceNumber(int32_t sequenceNumber) {
  mSequenceNumber = sequenceNumber;
}

int32_t CBitstreamTagPTS::GetSequenceNumber() const { return mSequenceNumber; }

bool CBitstreamTagPTS::OffsetBy(int64_t delta, bool shiftEventTimes) {
  // This class's stamps must pass before the base is called, since the base moves its own on
  // success. With PTS 100, DTS 90 and delta -95 the DTS would be -5, and the call ends here with
  // the base untouched.
  if (!CanOffset(mPTS, delta) || !CanOffset(mDTS, delta)) return false;
  // Once this succeeds the base part has moved, so nothing after it may fail.
  if (!CTSPlayerComputedPTS::OffsetBy(delta, shiftEventTimes)) return false;
  if (delta != 0) {
    if (mPTS >= 0) mPTS += delta;
    if (mDTS >= 0) mDTS += delta;
  }
  return true;
}

int64_t CBitstreamTagPTS::GetPTS() const { return mPTS; }
int64_t CBitstreamTagPTS::GetDTS() const { return mDTS; }
int64_t CBitstreamTagPTS::GetQTS() const { return mQTS; }
int32_t CBitstreamTagPTS::GetSeed() const { return mSeed; }
int64_t CBitstreamTagPTS::GetPosition() const { return mPosition; }

void CBitstreamTagPTS::SetPTS(int64_t pts) {
  mPTS = pts;
  SetComputedPTS(pts);
  // SetComputedPTS as defined here has already set the adjusted PTS. Both setters are virtual, so
  // a derived class that overrides either one still gets its call.
  SetAdjustedPTS(pts);
}

void CBitstreamTagPTS::SetDTS(int64_t dts) { mDTS = dts; }

void CBitstreamTagPTS::SetPosition(int64_t position) { mPosition = position; }

void CBitstreamTagPTS::PrintPTSFields(CStringBuilder& out, bool withTracker) const {
  out << "PTS:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mPTS));
  out << " DTS:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mDTS));
  out << " ";
  // The base fields go in the middle of the line, between DTS and Pos, which is why they come
  // without brackets.
  PrintFields(out, withTracker);
  out << " Pos:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mPosition));
  out << " QTS:";
  out.AppendFormat(63, "%lld", static_cast<long long>(mQTS));
  out << " Seed:";
  out.AppendFormat(31, "%d", mSeed);
  // 0 is the initial value and is left out; a negative number such as -4 is printed.
  if (mSequenceNumber != 0) {
    out << " Seq:";
    out.AppendFormat(31, "%d", mSequenceNumber);
  }
}

// The new object is exactly a CBitstreamTagPTS, so a source of a derived class loses its extra
// fields. Copying records no event: the clone keeps the source's TagCreated time and shares its
// time base.
UlqResult CBitstreamTagPTS::Clone(const CBitstreamTagPTS& source,
                                  CCountedPtr<CBitstreamTagPTS>& out) {
  // The creator takes the source by reference: SafeNew's by-value argument
  // made two more copies of the tag per clone (each counting the shared time
  // base up and down, a line the other media threads use), and the sound
  // path clones tags on every block.
  return TSignatureIDString<CCreatorEntry, CBitstreamTagPTS, const CBitstreamTagPTS&>::New(out, source);
}

CCountedPtr<CBitstreamTagPTS> CBitstreamTagPTS::Clone(const CBitstreamTagPTS& source) {
  CCountedPtr<CBitstreamTagPTS> copy;
  // The result code can be dropped because a failure leaves copy null, which is what the caller
  // tests.
  Clone(source, copy);
  return copy;
}

void CBitstreamTagPTS::GetPTSBlock(uint64_t words[kBlockWords]) const {
  words[0] = static_cast<uint64_t>(mPTS);
  words[1] = static_cast<uint64_t>(mPosition);
  words[2] = static_cast<uint64_t>(mDTS);
  words[3] = static_cast<uint64_t>(mQTS);
  // Casting to 32 bits unsigned first stops sign extension; otherwise a negative seed would fill
  // the half meant for the sequence number. Seed 5 with sequence number -2 gives
  // 0xFFFFFFFE00000005.
  words[4] = static_cast<uint64_t>(static_cast<uint32_t>(mSeed)) |
             (static_cast<uint64_t>(static_cast<uint32_t>(mSequenceNumber)) << 32);
  words[5] = static_cast<uint64_t>(mReserved);
}

void CBitstreamTagPTS::SetPTSBlock(const uint64_t words[kBlockWords]) {
  mPTS = static_cast<int64_t>(words[0]);
  mPosition = static_cast<int64_t>(words[1]);
  mDTS = static_cast<int64_t>(words[2]);
  mQTS = static_cast<int64_t>(words[3]);
  // The narrowing cast keeps the low half, the seed; the shift on the next line brings down the
  // high half.
  mSeed = static_cast<int32_t>(static_cast<uint32_t>(words[4]));
  mSequenceNumber = static_cast<int32_t>(static_cast<uint32_t>(words[4] >> 32));
  mReserved = static_cast<int64_t>(words[5]);
}

void CBitstreamTagPTS::UpdateHash(CMD5Hash& hash) const {
  CTSPlayerComputedPTS::UpdateHash(hash);
  // kBlockWords is this class's 6 here, which hides the base's 5.
  uint64_t words[kBlockWords];
  GetPTSBlock(words);
  UpdateArray<kBlockWords>(words, hash);
}

// --- Conversions ------------------------------------------------------------

namespace {

// The playback paths ask for every tag of every frame, and a tag is most
// often exactly a PTS tag or a frame's tag (whose second base makes the
// general cast search the whole class graph): those two are told by their
// class alone.
template <class To, class Tag>
auto AsTagOf(Tag* given) {
  // Null is tested first because IsExactly needs an object. A class derived from CBitstreamTagPTS
  // is not an exact match, so it takes the second cast, as do null and computed-only tags.
  if (given != nullptr && IsExactly<CBitstreamTagPTS>(*given)) {
    return DynamicCastExpecting<To, CBitstreamTagPTS>(given);
  }
  return DynamicCastExpecting<To, CFrameTag>(given);
}

}  // namespace

CCountedPtr<CTSPlayerComputedPTS> ToComputedPTSTag(const CCountedPtr<CBitstreamTag>& tag) {
  return CCountedPtr<CTSPlayerComputedPTS>(AsTagOf<CTSPlayerComputedPTS>(tag.Get()));
}

CCountedPtr<CBitstreamTagPTS> ToPTSTag(const CCountedPtr<CBitstreamTag>& tag) {
  return CCountedPtr<CBitstreamTagPTS>(AsTagOf<CBitstreamTagPTS>(tag.Get()));
}

const CTSPlayerComputedPTS* AsComputedPTSTag(const CBitstreamTag* tag) {
  return AsTagOf<CTSPlayerComputedPTS>(tag);
}

CTSPlayerComputedPTS* AsComputedPTSTag(CBitstreamTag* tag) { return AsTagOf<CTSPlayerComputedPTS>(tag); }

const CBitstreamTagPTS* AsPTSTag(const CBitstreamTag* tag) { return AsTagOf<CBitstreamTagPTS>(tag); }

CBitstreamTagPTS* AsPTSTag(CBitstreamTag* tag) { return AsTagOf<CBitstreamTagPTS>(tag); }

bool ToComputedPTSTag(const CCountedPtr<CBitstreamTag>& tag,
                      CCountedPtr<CTSPlayerComputedPTS>& out) {
  // Assigned on failure too, so out gives up the tag it held and is null whenever the result is
  // false.
  out = ToComputedPTSTag(tag);
  return out.Get() != nullptr;
}

bool ToPTSTag(const CCountedPtr<CBitstreamTag>& tag, CCountedPtr<CBitstreamTagPTS>& out) {
  out = ToPTSTag(tag);
  return out.Get() != nullptr;
}
