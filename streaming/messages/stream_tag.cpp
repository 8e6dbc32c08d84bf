/*
 * Implements a PTS tag that keeps the tag it was re-stamped from, and helper functions that read,
 * change and create PTS tags held through base-class pointers. A ZPTag begins as a copy of its
 * original, takes new times, and passes later events and time-base changes on to it. Reading,
 * writing, describing and hashing treat the tag's own PTS part first and the original second. The
 * last part registers this class and the notification tag, both at start-up and through functions
 * that can be called explicitly.
 */
#include "streaming/messages/stream_tag.h"

#include "atoms/serializers/tag_atoms.h"
#include "atoms/serializers/tag_serialization.h"
#include "base/objects/signature_id.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "base/time/time_value.h"
#include "streaming/messages/notification_tag.h"

namespace {

// The source tag of a re-stamp; a tag of any other class is refused before
// anything is copied from it.
const CBitstreamTagPTS& RequirePTSTag(const CCountedPtr<CBitstreamTag>& orig) {
  // A dynamic_cast of null gives null, so an empty pointer and a tag of another class take the
  // same way out.
  const CBitstreamTagPTS* pts = dynamic_cast<const CBitstreamTagPTS*>(orig.Get());
  if (pts == nullptr) {
    ThrowIfFailed(kResultPointer);
    throw kResultPointer;  // even with throwing off there is nothing to copy from
  }
  return *pts;
}

}  // namespace

// In the order ZPMakePTSTag passes them: PTS, seed, position, DTS, QTS, scale and time base. An
// empty tag thus has PTS 0, while DTS and QTS hold -1, the value used for a missing time.
ZPTag::ZPTag() : CBitstreamTagPTS(0, 0, 0, -1, -1, 90000, nullptr) {}

ZPTag::ZPTag(const int64_t& newPTS, const int64_t& newDTS, const CCountedPtr<CBitstreamTag>& orig)
    : CBitstreamTagPTS(RequirePTSTag(orig)) {
  // The original is shared, not cloned, so events recorded on this tag later reach the very object
  // the caller passed in.
  mOrigTag = ToPTSTag(orig);
  // A negative time keeps the copied one, and 0 is a real time: newPTS 3000 with newDTS -1 gives
  // PTS 3000 and the original's DTS.
  if (newPTS >= 0) SetPTS(newPTS);
  if (newDTS >= 0) SetDTS(newDTS);
}

ZPTag::ZPTag(CSerAtomCursor& cursor) : ZPTag() { ReadChildren(cursor); }

void ZPTag::ReadChildren(CSerAtomCursor& cursor) {
  // The tag's own fields sit in a nested atom with its own cursor, so the outer cursor is left at
  // the mOrigTag field.
  CSerAtomCursor pts(cursor.TakeItem(kTagPTSAtomCode));
  ReadTagPTSAtom(pts, *this);
  // A peer can nest 'zpTg' atoms in mOrigTag without end: the field reader
  // refuses envelopes nested deeper than kCountedPointerMaxDepth, which also
  // bounds how deep hashing and describing a read tag recurse.
  mOrigTag = ReadCountedPointerField<CBitstreamTagPTS>(cursor, kTagPTSAtomCode);
}

template <class Storage>
void ZPTag::WriteChildren(Storage& atom) const {
  // The PTS part is completed in its own storage before it is appended. It has to precede the
  // mOrigTag field, because ReadChildren takes the two in that order.
  Storage pts;
  pts.InitAtom(kTagPTSAtomCode);
  WriteTagPTSAtom(*this, pts);
  atom.AppendChild(pts.GetRef());
  AppendCountedPointerField(atom, kTagPTSAtomCode, mOrigTag.Get());
}
template void ZPTag::WriteChildren<CSerAtom>(CSerAtom&) const;
template void ZPTag::WriteChildren<CSerAtomExt8Buffer>(CSerAtomExt8Buffer&) const;
template void ZPTag::WriteChildren<CSerAtomPlainBuffer>(CSerAtomPlainBuffer&) const;

void ZPTag::RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused, const CTimeValue* time) {
  CBitstreamTagPTS::RecordEvent(event, flags, unused, time);
  // The original is in use elsewhere as a tag in its own right, so it gets the same event and
  // time.
  if (mOrigTag != nullptr) mOrigTag->RecordEvent(event, flags, unused, time);
}

void ZPTag::SetTimeBase(const CBitstreamTimeBasePtr& timeBase) {
  CBitstreamTagPTS::SetTimeBase(timeBase);
  if (mOrigTag != nullptr) mOrigTag->SetTimeBase(timeBase);
}

CCountedSerialization& ZPTag::GetCountedDeserializationEntry() {
  return ZPTagEntries::GetCountedDeserializationEntry();
}
CCountedSerializationWriterForAtom& ZPTag::GetCountedSerializationEntryForAtom() {
  return ZPTagEntries::GetCountedSerializationEntryForAtom();
}
CCountedSerializationWriterForExt8Buffer& ZPTag::GetCountedSerializationEntryForExt8Buffer() {
  return ZPTagEntries::GetCountedSerializationEntryForExt8Buffer();
}
CCountedSerializationWriterForPlainBuffer& ZPTag::GetCountedSerializationEntryForPlainBuffer() {
  return ZPTagEntries::GetCountedSerializationEntryForPlainBuffer();
}

// ---- Registry operations

void ZPTagSerialization::Read(CCountedPtr<ZPTag>& out, CSerAtomRef atom) {
  // Made empty first so that a malformed atom's error comes out of the
  // reader rather than being swallowed by the construction.
  CCountedPtr<ZPTag> tag;
  if (SafeNew(tag) != kResultSuccess) return;
  CSerAtomCursor cursor(atom);
  tag->ReadChildren(cursor);
  // Assigned last: a throw from ReadChildren or a failed allocation leaves the caller's pointer
  // unchanged.
  out = tag;
}

// Without an original the text ends in " mOrigTag:(null)]". Otherwise the original's registered
// class describes it, and Print steps in when the registry has no entry for it.
void ZPTagSerialization::Describe(CStringBuilder& text, const ZPTag& tag) {
  text << "[" << "ZPTag" << " @" << "CBitstreamTagPTS" << ":";
  tag.Print(text);
  text << " " << "mOrigTag" << ":";
  CBitstreamTagPTS* orig = tag.GetOrigTag().Get();
  if (orig == nullptr) {
    text << "(null)";
  } else if (!DescribeCountedObject(text, orig)) {
    orig->Print(text);
  }
  text << "]";
}

void ZPTagSerialization::Hash(CMD5Hash& hash, const ZPTag& tag) {
  // The qualified call hashes just the PTS level of the tag; the original is added separately
  // below.
  tag.CBitstreamTagPTS::UpdateHash(hash);
  CBitstreamTagPTS* orig = tag.GetOrigTag().Get();
  if (orig == nullptr) {
    // A missing original is fed in as a null pointer rather than skipped.
    hash.UpdatePointer(nullptr);
  } else if (!HashCountedObject(hash, orig)) {
    orig->CBitstreamTagPTS::UpdateHash(hash);
  }
}

// ---- Helpers over counted tags
//
// The callers hold their tags for the call: the helpers narrow without a
// counted copy (a tag is shared between the media threads, every count a
// contended line).

int32_t ZPGetTagSeed(const CCountedPtr<CBitstreamTag>& tag) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  return pts == nullptr ? -1 : pts->GetSeed();
}

int64_t ZPGetTagPosition(const CCountedPtr<CBitstreamTag>& tag) {
  const CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  // The 0 for a tag without PTS data looks the same as a real position 0; ZPGetTagTimes, which
  // returns a bool, can tell the two apart.
  return pts == nullptr ? 0 : pts->GetPosition();
}

// Either output may be null when the caller does not want it, and both are left untouched when the
// answer is false.
bool ZPGetTagTimes(const CCountedPtr<CBitstreamTag>& tag, CTimeValue* pts, CTimeValue* dts) {
  const CBitstreamTagPTS* ptsTag = AsPTSTag(tag.Get());
  if (ptsTag == nullptr) return false;
  if (pts != nullptr) *pts = CTimeValue(ptsTag->GetPTS());
  if (dts != nullptr) *dts = CTimeValue(ptsTag->GetDTS());
  return true;
}

bool ZPModifyTagPosition(const CCountedPtr<CBitstreamTag>& tag, uint64_t set, uint64_t clear) {
  CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  if (pts == nullptr) return false;
  // Clearing comes before setting, so a bit in both masks ends up set. Position 12 with clear 4
  // and set 1 becomes 8, then 9.
  const uint64_t position = (static_cast<uint64_t>(pts->GetPosition()) & ~clear) | set;
  pts->SetPosition(static_cast<int64_t>(position));
  return true;
}

UlqResult ZPMakePTSTag(CCountedPtr<CBitstreamTagPTS>& out, int32_t scale, const int64_t& pts,
                       const CBitstreamTimeBasePtr& tracker, const int64_t& dts, int32_t seed,
                       const int64_t& qts, int64_t pos) {
  CCountedPtr<CBitstreamTagPTS> tag;
  // Any negative time is folded into -1, so a PTS of -5 is stored as -1.
  const UlqResult result = SafeNew(tag, pts < 0 ? int64_t{-1} : pts, seed, pos, dts < 0 ? int64_t{-1} : dts,
                                   qts < 0 ? int64_t{-1} : qts, int64_t{scale}, tracker);
  if (result != kResultSuccess) return result;
  // Recorded before the tag is handed out, so a caller never gets one without its sample-taken
  // event.
  tag->RecordEvent(kTagEventSampleTaken, 0, false, nullptr);
  out = tag;
  return kResultSuccess;
}

// A tag that carries no PTS data is ignored without notice. MarkFinal comes last, once both flags
// are in place.
void ZPMarkTagSynthesized(const CCountedPtr<CBitstreamTag>& tag) {
  CBitstreamTagPTS* pts = AsPTSTag(tag.Get());
  if (pts == nullptr) return;
  pts->SetCreationTimeWithheld(true);
  pts->SetSynthesized(true);
  pts->MarkFinal();
}

// ---- Registration

namespace {
constexpr auto kTagSteps = JoinRegistrationSteps(ZPNotificationTagEntries::ReverseOrderSteps(),
                                                 ZPTagEntries::ReverseOrderSteps());
// Ties the joined list to the constant that bounds the tail template. Adding a class here means
// raising the constant and extending the instantiations below.
static_assert(kTagSteps.size() == size_t(kZPTagClassSteps));
}  // namespace

void ZPRegisterTagClasses() { ZPRegisterTagClassesTail<kZPTagClassSteps>(); }

// N outside 1 to kZPTagClassSteps does not compile. Whatever N is, the returned entry is ZPTag's.
template <int32_t N>
CCountedSerialization& ZPRegisterTagClassesTail() {
  static_assert(N >= 1 && N <= kZPTagClassSteps);
  RunRegistrationTail(kTagSteps, N);
  return ZPTagEntries::GetCountedDeserializationEntry();
}

// The body is visible only in this source, so each count that others call must be instantiated
// here.
template CCountedSerialization& ZPRegisterTagClassesTail<1>();
template CCountedSerialization& ZPRegisterTagClassesTail<2>();
template CCountedSerialization& ZPRegisterTagClassesTail<3>();
template CCountedSerialization& ZPRegisterTagClassesTail<4>();
template CCountedSerialization& ZPRegisterTagClassesTail<5>();
template CCountedSerialization& ZPRegisterTagClassesTail<6>();
template CCountedSerialization& ZPRegisterTagClassesTail<7>();
template CCountedSerialization& ZPRegisterTagClassesTail<8>();

namespace {

// The PTS-tag classes that mOrigTag holds are registered with them.
[[maybe_unused]] const bool sStreamTagRegistered = [] {
  RegisterTagSerializations();
  ZPNotificationTagEntries::RegisterInStartUpOrder();
  ZPTagEntries::RegisterInStartUpOrder();
  return true;
}();

}  // namespace
