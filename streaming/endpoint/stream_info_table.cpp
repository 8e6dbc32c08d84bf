/*
 * Implements a stream description that holds a list of further descriptions, and a channel form of
 * it that adds ids, texts and a number of its own. A channel can be listed like any stream, so
 * copying, revision changes, printing and comparison recurse through virtual calls. CompareStreams
 * matches an old list against a new one by equality, and ApplyCommonChanges can then refresh the
 * old objects from the pairs found. OverrideFrom and CompleteFrom merge by the looser
 * compatibility, which lets unset values fit. List entries are counted references, so a merge can
 * share or change objects held elsewhere; copying a table duplicates them.
 */
#include "streaming/endpoint/stream_info_table.h"

#include <cinttypes>
#include <climits>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "base/objects/result.h"
#include "base/system/mem_utils.h"
#include "base/text/md5_hash.h"
#include "streaming/endpoint/endpoint_time_base.h"

namespace {

// Peers supply the rates: a sum that would pass INT32_MAX stays there.
int32_t SaturatingAdd(int32_t total, int32_t value) {
  // The sum is formed in 64 bits because a 32-bit addition could overflow. For example, 500000 +
  // 2147483637 is 2147983637, which passes 2147483647 and is held there. No lower bound is
  // checked: both callers start at zero and add only positive rates.
  const int64_t sum = int64_t{total} + value;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Writes the two words as one hexadecimal number. With a high word the low one is padded to 16
// digits so that its leading zeros keep their place: high 1 and low 5 give 0x10000000000000005.
// Without one there is no padding, and a zero id gives 0x0.
void PrintUUIDWords(CStringBuilder& text, const CAtomUUID& id) {
  if (id.high != 0) {
    text.AppendFormat(48, "0x%llx%016llx", static_cast<unsigned long long>(id.high),
                      static_cast<unsigned long long>(id.low));
  } else {
    text.AppendFormat(32, "0x%llx", static_cast<unsigned long long>(id.low));
  }
}

// An empty text counts as unset and fits anything, so only two non-empty texts are really
// compared. ZeroOrEqualID applies the same rule to ids, with zero as the unset value.
bool TextsMatch(const CStringBuilder& a, const CStringBuilder& b) {
  return a.IsEmpty() || b.IsEmpty() || SafeStrCmp(a.GetText(), b.GetText()) == 0;
}

bool ZeroOrEqualID(const CAtomUUID& a, const CAtomUUID& b) { return a == b || a.IsZero() || b.IsZero(); }

}  // namespace

// ---- ZPStreamInfoTable

ZPStreamInfoTable::ZPStreamInfoTable(int32_t timeScaleHz, const CAtomUUID& muxChannelID,
                                     const CAtomUUID& feedGroup, int32_t proxyMode,
                                     const CModuleOrigin& origin, int64_t tableRev)
    : ZPStreamInfo(CCodecFormat{kCodecTable, 0, -1}, kZPStreamClassTable, timeScaleHz,
                   CTimeValue(int64_t{-1}), muxChannelID, feedGroup, proxyMode, origin, tableRev) {}

// CCountedObject is a virtual base, so it has to be initialised here; it is built fresh instead of
// being copied from other.
ZPStreamInfoTable::ZPStreamInfoTable(const ZPStreamInfoTable& other)
    : CCountedObject(), ZPStreamInfo(other) {
  CopyStreamsFrom(other);
}

// Only the list is moved. The base fields are copied, so other keeps its ids, time scale and
// revision.
ZPStreamInfoTable::ZPStreamInfoTable(ZPStreamInfoTable&& other) noexcept
    : CCountedObject(), ZPStreamInfo(other), Streams(std::move(other.Streams)) {
  // A moved-from std::list is valid but its content is unspecified; the clear guarantees that it
  // is empty.
  other.Streams.clear();
}

ZPStreamInfoTable& ZPStreamInfoTable::operator=(const ZPStreamInfoTable& other) {
  // Without this test a self-assignment would clear the list before copying from it.
  if (this == &other) return *this;
  ZPStreamInfo::operator=(other);
  Streams.clear();
  CopyStreamsFrom(other);
  return *this;
}

ZPStreamInfoTable& ZPStreamInfoTable::operator=(ZPStreamInfoTable&& other) noexcept {
  if (this == &other) return *this;
  ZPStreamInfo::operator=(other);
  Streams.clear();
  Streams = std::move(other.Streams);
  other.Streams.clear();
  return *this;
}

ZPStreamInfoTable::~ZPStreamInfoTable() = default;

// Appends, so Streams has to be empty on entry: the constructor starts that way and the assignment
// clears first. Null entries are left out, which can make the copy shorter than its source.
void ZPStreamInfoTable::CopyStreamsFrom(const ZPStreamInfoTable& other) {
  for (const ZPStreamInfoPtr& d : other.Streams) {
    if (d == nullptr) continue;
    CCountedObjectPtr copy;
    // The virtual call duplicates an entry as its own class, so a channel stays a channel and
    // brings a copy of its own list. The result arrives as the general counted type, hence the
    // cast back, and one that is no description ends in kResultPointer.
    d->MakeInstance(copy);
    ZPStreamInfoPtr typed = copy.DynamicCast<ZPStreamInfo>();
    if (typed == nullptr) ThrowIfFailed(kResultPointer);
    Streams.push_back(std::move(typed));
  }
}

void ZPStreamInfoTable::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfoTable(*this);
}

// A zero id gets no special treatment and finds the first entry whose id is zero. The search
// covers this list only, not the lists inside nested channels.
ZPStreamInfoPtr ZPStreamInfoTable::FindByMuxChannelID(const CAtomUUID& id) const {
  for (const ZPStreamInfoPtr& d : Streams) {
    if (d != nullptr && d->MuxChannelID == id) return d;
  }
  return nullptr;
}

namespace {

template <class Kind>
CCountedPtr<Kind> FindStreamOfKind(const ZPStreamInfoList& streams, int32_t n) {
  for (const ZPStreamInfoPtr& d : streams) {
    // The cast gives null both for a null entry and for one of another kind, so the next test
    // passes over either.
    auto* found = dynamic_cast<Kind*>(d.Get());
    // GetTrack is virtual and answers Num for a channel, which lets one template serve all four
    // lookups. With videos on tracks 2, 3 and 3, n = 3 gives the first one on track 3 and n = 4
    // gives null.
    if (found != nullptr && (n < 0 || found->GetTrack() == n)) return CCountedPtr<Kind>(found);
  }
  return nullptr;
}

}  // namespace

CCountedPtr<ZPStreamInfoVideo> ZPStreamInfoTable::FindVideo(int32_t n) const {
  return FindStreamOfKind<ZPStreamInfoVideo>(Streams, n);
}
CCountedPtr<ZPStreamInfoAudio> ZPStreamInfoTable::FindAudio(int32_t n) const {
  return FindStreamOfKind<ZPStreamInfoAudio>(Streams, n);
}
CCountedPtr<ZPStreamInfoLog> ZPStreamInfoTable::FindLog(int32_t n) const {
  return FindStreamOfKind<ZPStreamInfoLog>(Streams, n);
}
CCountedPtr<ZPStreamInfoChannel> ZPStreamInfoTable::FindChannel(int32_t n) const {
  return FindStreamOfKind<ZPStreamInfoChannel>(Streams, n);
}

ZPStreamInfoPtr ZPStreamInfoTable::FindByStreamUUID(const CAtomUUID& id) const {
  for (const ZPStreamInfoPtr& d : Streams) {
    if (d != nullptr && d->StreamUUID == id) return d;
  }
  return nullptr;
}

ZPStreamInfoPtr ZPStreamInfoTable::FindEqual(const ZPStreamInfo* x) const {
  if (x == nullptr) return nullptr;
  for (const ZPStreamInfoPtr& d : Streams) {
    // The identity test spares the full comparison when x itself is listed. Entries are tried in
    // order, so an equal one standing before x is returned first.
    if (d.Get() == x || x->IsEqual(d)) return d;
  }
  return nullptr;
}

ZPStreamInfoPtr ZPStreamInfoTable::FindCompatible(const ZPStreamInfo* x) const {
  if (x == nullptr) return nullptr;
  for (const ZPStreamInfoPtr& d : Streams) {
    // x asks the question and the entry is the argument. The direction matters, because
    // compatibility of tables is not symmetric.
    if (d.Get() == x || x->IsCompatible(d)) return d;
  }
  return nullptr;
}

bool ZPStreamInfoTable::AddStream(const ZPStreamInfoPtr& d) {
  if (d == nullptr) return false;
  // The search does not look into nested channels, so an id may occur there as well. AppendStream
  // bypasses this test; ids are unique only in lists filled through AddStream.
  if (!d->MuxChannelID.IsZero() && FindByMuxChannelID(d->MuxChannelID) != nullptr) return false;
  Streams.push_back(d);
  return true;
}

bool ZPStreamInfoTable::RemoveStream(const ZPStreamInfo* d) {
  for (auto it = Streams.begin(); it != Streams.end(); ++it) {
    if (it->Get() == d) {
      // The erase gives up the table's reference, so a caller that goes on using d needs one of
      // its own. Returning at once avoids stepping the erased iterator, and if the object is
      // listed twice the later entry stays.
      Streams.erase(it);
      return true;
    }
  }
  return false;
}

int32_t ZPStreamInfoTable::GetStreamCount() const { return static_cast<int32_t>(Streams.size()); }

void ZPStreamInfoTable::SetTableRev(int64_t revision, bool propagate) {
  TableRev = revision;
  if (!propagate) return;
  for (const ZPStreamInfoPtr& d : Streams) {
    // Passing true on makes a nested channel hand the revision to its own streams too.
    if (d != nullptr) d->SetTableRev(revision, true);
  }
}

bool ZPStreamInfoTable::IsEqual(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoTable*>(other);
  if (o == nullptr || !ZPStreamInfo::IsEqual(other)) return false;
  // Both directions are needed, since this loop alone would accept an other with extra entries.
  // Order plays no part: {a, b} equals {b, a}.
  for (const ZPStreamInfoPtr& d : Streams) {
    if (o->FindEqual(d) == nullptr) return false;
  }
  for (const ZPStreamInfoPtr& d : o->Streams) {
    if (FindEqual(d) == nullptr) return false;
  }
  return true;
}

// Asks whether each description in other can be given a compatible partner of its own here. The
// answer depends on the direction: an empty list in other fits any table, while an empty list here
// fits only another empty one.
bool ZPStreamInfoTable::IsCompatible(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoTable*>(other);
  if (o == nullptr || !ZPStreamInfo::IsCompatible(other)) return false;
  if (o->Streams.empty()) return true;
  if (Streams.empty() || Streams.size() != o->Streams.size()) return false;
  std::vector<bool> paired(Streams.size(), false);
  for (const ZPStreamInfoPtr& x : o->Streams) {
    bool found = false;
    size_t i = 0;
    for (auto it = Streams.begin(); it != Streams.end(); ++it, ++i) {
      // The first free fit is taken and not reconsidered later. The paired flags keep two entries
      // from sharing a partner, so two alike descriptions in other need two here.
      if (!paired[i] && x != nullptr && x->IsCompatible(*it)) {
        paired[i] = true;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Brings the list into line with the other one: compatible entries are updated in place and keep
// their object and position, unmatched ones from other are appended, and old ones without a
// partner are removed.
void ZPStreamInfoTable::OverrideFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoTable*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::OverrideFrom(other);
  // A merge with itself has to end here, since the loop below may append to the very list it would
  // be walking.
  if (o == this) return;
  if (Streams.empty()) {
    // The references are shared, not duplicated, so a later change to such a description shows in
    // both tables.
    for (const ZPStreamInfoPtr& x : o->Streams) Streams.push_back(x);
    return;
  }
  // An empty list in other is a real value that clears this one, unlike an empty text or zero id
  // in the channel merge, which is skipped.
  if (o->Streams.empty()) {
    Streams.clear();
    return;
  }
  // Marks where the old entries end. Appended ones lie beyond and are not offered for pairing:
  // merging two alike videos into a list that holds one audio stream appends both, although the
  // second would fit the first.
  const size_t before = Streams.size();
  std::vector<bool> paired(before, false);
  for (const ZPStreamInfoPtr& x : o->Streams) {
    bool found = false;
    size_t i = 0;
    for (auto it = Streams.begin(); i < before; ++it, ++i) {
      if (!paired[i] && x != nullptr && x->IsCompatible(*it)) {
        (*it)->OverrideFrom(x);
        paired[i] = true;
        found = true;
        break;
      }
    }
    if (!found) Streams.push_back(x);
  }
  // Drop the old descriptions nothing paired with, last first.
  auto it = Streams.begin();
  // The iterator now stands just past the last old entry, and each round steps back onto entry i.
  // erase answers the entry after the removed one, so the next step back lands on i - 1, in line
  // with paired.
  std::advance(it, static_cast<std::ptrdiff_t>(before));
  for (size_t i = before; i-- > 0;) {
    --it;
    if (!paired[i]) it = Streams.erase(it);
  }
}

// Neither adds nor removes entries. Each one here is completed from the first compatible
// description in other, and as no pairing is recorded, one description there may complete several
// here.
void ZPStreamInfoTable::CompleteFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoTable*>(other);
  if (o == nullptr) return;
  ZPStreamInfo::CompleteFrom(other);
  for (const ZPStreamInfoPtr& y : Streams) {
    if (y == nullptr) continue;
    for (const ZPStreamInfoPtr& x : o->Streams) {
      if (y->IsCompatible(x)) {
        y->CompleteFrom(x);
        break;
      }
    }
  }
}

// Compares the lists only, not the tables' own fields, and treats a null other like an empty one.
// The first search finds what other has in addition; the second finds what it lacks and forms the
// pairs.
bool ZPStreamInfoTable::CompareStreams(const ZPStreamInfoTable* other, ZPStreamInfoList& added,
                                       ZPStreamInfoList& removed,
                                       ZPStreamInfoChangeList* changes) const {
  added.clear();
  removed.clear();
  bool same = true;
  if (other != nullptr && !other->Streams.empty()) {
    if (!Streams.empty()) {
      for (const ZPStreamInfoPtr& x : other->Streams) {
        bool found = false;
        for (const ZPStreamInfoPtr& y : Streams) {
          if (y != nullptr && y->IsEqual(x)) {
            found = true;
            break;
          }
        }
        if (!found) {
          same = false;
          added.push_back(x);
        }
      }
      for (const ZPStreamInfoPtr& y : Streams) {
        ZPStreamInfoPtr partner;
        for (const ZPStreamInfoPtr& x : other->Streams) {
          if (x != nullptr && x->IsEqual(y)) {
            partner = x;
            break;
          }
        }
        if (partner != nullptr) {
          // Pairs come in the order of this list, old description first. They are appended even
          // when the tables differ elsewhere, and changes is never cleared here, so a caller that
          // reuses it has to empty it.
          if (changes != nullptr) changes->push_back(ZPStreamInfoChange{y, partner});
        } else {
          same = false;
          removed.push_back(y);
        }
      }
    } else {
      same = false;
      for (const ZPStreamInfoPtr& x : other->Streams) added.push_back(x);
    }
  } else if (!Streams.empty()) {
    same = false;
    for (const ZPStreamInfoPtr& y : Streams) removed.push_back(y);
  }
  return same;
}

int32_t ZPStreamInfoTable::GetTotalBitrate() const {
  int32_t total = 0;
  for (const ZPStreamInfoPtr& d : Streams) {
    // Takes each entry's own rate and does not descend into nested lists. A channel is constructed
    // with bitrate 0 and maxBitrate -1, so it adds nothing to either total until a rate is set on
    // it.
    if (d != nullptr && d->Stream.bitrate > 0) total = SaturatingAdd(total, d->Stream.bitrate);
  }
  return total;
}

int32_t ZPStreamInfoTable::GetTotalMaxBitrate() const {
  int32_t total = 0;
  for (const ZPStreamInfoPtr& d : Streams) {
    if (d != nullptr && d->Stream.maxBitrate > 0) total = SaturatingAdd(total, d->Stream.maxBitrate);
  }
  return total;
}

// Writes no enclosing brackets, so that the table's and the channel's Print can each put the list
// and base fields under their own heading.
void ZPStreamInfoTable::PrintStreams(CStringBuilder& text) const {
  text << "Streams:List<ZPStreamInfoPtr> = {";
  bool first = true;
  for (const ZPStreamInfoPtr& d : Streams) {
    text << (first ? " " : ", ");
    first = false;
    if (d == nullptr) {
      text << "(null)";
    } else if (!DescribeCountedObject(text, d.Get())) {
      d->Print(text);
    }
  }
  text << " } ";
  PrintFields(text);
}

void ZPStreamInfoTable::Print(CStringBuilder& text) const {
  text << "[ZPStreamInfoTable ";
  PrintStreams(text);
  text << "]";
}

// Suited to the pairs from CompareStreams: the old object in mFirst stays in use and takes over
// values that do not count for equality.
void ZPStreamInfoTable::ApplyCommonChanges(const ZPStreamInfoChangeList& changes) {
  for (const ZPStreamInfoChange& change : changes) {
    if (change.mFirst == nullptr) continue;
    if (change.mSecond != nullptr) {
      change.mFirst->OverrideCommonFrom(change.mSecond);
    } else if (const ZPEndpointTimeBasePtr tb = change.mFirst->GetTranslationTB(); tb != nullptr) {
      // Reached only if a time base exists; none is created just to be reset.
      tb->SetTimeBase(CTimeBase());
    }
  }
}

void ZPStreamInfoTable::UpdateHash(CMD5Hash& hash) const {
  ZPStreamInfo::UpdateHash(hash);
  // Entries are hashed in list order, so tables that IsEqual accepts can still differ in digest
  // when their order differs.
  for (const ZPStreamInfoPtr& d : Streams) {
    if (d == nullptr) {
      hash.UpdatePointer(nullptr);
    } else if (!HashCountedObject(hash, d.Get())) {
      // The qualified name feeds the base level only, as the fallback when HashCountedObject
      // returns false.
      d->ZPStreamInfo::UpdateHash(hash);
    }
  }
}

// ---- ZPStreamInfoChannel

ZPStreamInfoChannel::ZPStreamInfoChannel(int32_t num, const CAtomUUID& channelUUID,
                                         const CAtomUUID& sourceUUID, const char* name,
                                         const char* sourceSpecificID, uint64_t flags,
                                         int32_t timeScaleHz, const char* metadata,
                                         const CAtomUUID& muxChannelID, const CAtomUUID& feedGroup,
                                         int32_t proxyMode, const CModuleOrigin& origin,
                                         int64_t tableRev)
    : ZPStreamInfoTable(timeScaleHz, muxChannelID, feedGroup, proxyMode, origin, tableRev),
      ChannelUUID(channelUUID),
      SourceUUID(sourceUUID),
      Flags(flags),
      Name(name),
      SourceSpecificID(sourceSpecificID),
      Metadata(metadata),
      Num(num) {}

// The defaulted copy runs the table's copy constructor, so the channel's listed streams are
// duplicated too.
ZPStreamInfoChannel::ZPStreamInfoChannel(const ZPStreamInfoChannel& other) = default;
// The table's move constructor touches only the base part and the list, so the channel fields of
// other are still intact when they are read after it.
ZPStreamInfoChannel::ZPStreamInfoChannel(ZPStreamInfoChannel&& other) noexcept
    : CCountedObject(),
      ZPStreamInfoTable(std::move(other)),
      ChannelUUID(other.ChannelUUID),
      SourceUUID(other.SourceUUID),
      Flags(other.Flags),
      Name(other.Name),
      SourceSpecificID(other.SourceSpecificID),
      Metadata(other.Metadata),
      Num(other.Num) {}
ZPStreamInfoChannel& ZPStreamInfoChannel::operator=(const ZPStreamInfoChannel& other) = default;
ZPStreamInfoChannel& ZPStreamInfoChannel::operator=(ZPStreamInfoChannel&& other) noexcept {
  if (this == &other) return *this;
  ZPStreamInfoTable::operator=(std::move(other));
  ChannelUUID = other.ChannelUUID;
  SourceUUID = other.SourceUUID;
  Flags = other.Flags;
  Name = other.Name;
  SourceSpecificID = other.SourceSpecificID;
  Metadata = other.Metadata;
  Num = other.Num;
  return *this;
}
ZPStreamInfoChannel::~ZPStreamInfoChannel() = default;

void ZPStreamInfoChannel::MakeInstance(CCountedPtr<CCountedObject>& out) const {
  out = new ZPStreamInfoChannel(*this);
}

int32_t ZPStreamInfoChannel::GetTrack() const { return Num; }
uint64_t ZPStreamInfoChannel::GetFlagBits() const { return Flags & kZPStreamFlagBitsMask; }

// Unset values get no leeway here: Num 0 and Num 1 differ, though IsCompatible accepts them.
bool ZPStreamInfoChannel::ChannelFieldsEqual(const ZPStreamInfoChannel& o) const {
  return ChannelUUID == o.ChannelUUID && Flags == o.Flags &&
         SafeStrCmp(Name.GetText(), o.Name.GetText()) == 0 && SourceUUID == o.SourceUUID &&
         SafeStrCmp(SourceSpecificID.GetText(), o.SourceSpecificID.GetText()) == 0 &&
         SafeStrCmp(Metadata.GetText(), o.Metadata.GetText()) == 0 && Num == o.Num;
}

bool ZPStreamInfoChannel::IsEqual(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoChannel*>(other);
  return o != nullptr && ZPStreamInfoTable::IsEqual(other) && ChannelFieldsEqual(*o);
}

bool ZPStreamInfoChannel::IsCompatible(const ZPStreamInfo* other) const {
  const auto* o = dynamic_cast<const ZPStreamInfoChannel*>(other);
  if (o == nullptr || !ZPStreamInfoTable::IsCompatible(other)) return false;
  // An unset value on either side fits: a zero id, zero Flags, an empty text or a Num of 0 or
  // less. Num 0 fits 3, while 2 does not.
  return ZeroOrEqualID(ChannelUUID, o->ChannelUUID) &&
         (Flags == o->Flags || Flags == 0 || o->Flags == 0) && TextsMatch(Name, o->Name) &&
         ZeroOrEqualID(SourceUUID, o->SourceUUID) &&
         TextsMatch(SourceSpecificID, o->SourceSpecificID) && TextsMatch(Metadata, o->Metadata) &&
         (Num == o->Num || Num <= 0 || o->Num <= 0);
}

void ZPStreamInfoChannel::OverrideFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoChannel*>(other);
  if (o == nullptr) return;
  // The lists are merged first under the table's rules. After that, a value unset in o leaves the
  // present one alone.
  ZPStreamInfoTable::OverrideFrom(other);
  if (!o->ChannelUUID.IsZero()) ChannelUUID = o->ChannelUUID;
  if (!o->SourceUUID.IsZero()) SourceUUID = o->SourceUUID;
  if (!o->Name.IsEmpty()) Name = o->Name;
  if (!o->SourceSpecificID.IsEmpty()) SourceSpecificID = o->SourceSpecificID;
  if (!o->Metadata.IsEmpty()) Metadata = o->Metadata;
  if (o->Flags != 0) Flags = o->Flags;
}

void ZPStreamInfoChannel::CompleteFrom(const ZPStreamInfo* other) {
  const auto* o = dynamic_cast<const ZPStreamInfoChannel*>(other);
  if (o == nullptr) return;
  // The reverse preference of OverrideFrom: a present value wins and o only fills gaps. A channel
  // named "Cam" keeps that name whatever o is called.
  ZPStreamInfoTable::CompleteFrom(other);
  if (ChannelUUID.IsZero()) ChannelUUID = o->ChannelUUID;
  if (SourceUUID.IsZero()) SourceUUID = o->SourceUUID;
  if (Name.IsEmpty() && !o->Name.IsEmpty()) Name = o->Name;
  if (SourceSpecificID.IsEmpty() && !o->SourceSpecificID.IsEmpty()) SourceSpecificID = o->SourceSpecificID;
  if (Metadata.IsEmpty() && !o->Metadata.IsEmpty()) Metadata = o->Metadata;
  if (Flags == 0) Flags = o->Flags;
}

bool ZPStreamInfoChannel::CompareStreams(const ZPStreamInfoTable* other, ZPStreamInfoList& added,
                                         ZPStreamInfoList& removed,
                                         ZPStreamInfoChangeList* changes) const {
  // If the lists differ, the channel fields are not looked at. If they match, the fields decide,
  // so false with both lists empty means that the channel itself has changed.
  if (!ZPStreamInfoTable::CompareStreams(other, added, removed, changes)) return false;
  const auto* o = dynamic_cast<const ZPStreamInfoChannel*>(other);
  // A null other or a plain table gives false here, even where the table's own version would
  // accept it.
  return o != nullptr && ChannelFieldsEqual(*o);
}

void ZPStreamInfoChannel::Print(CStringBuilder& text) const {
  text.AppendFormat(48, "[ZPStreamInfoChannel Num:%d", Num);
  if (!Name.IsEmpty()) text << " Name:\"" << Name << "\"";
  text.AppendFormat(48, " Flags:%llu", static_cast<unsigned long long>(Flags));
  text << " ChannelUUID:";
  PrintUUIDWords(text, ChannelUUID);
  text << " SourceUUID:";
  PrintUUIDWords(text, SourceUUID);
  if (!SourceSpecificID.IsEmpty()) text << " SourceSpecificID:" << SourceSpecificID;
  if (!Metadata.IsEmpty()) text << " Metadata:" << Metadata;
  text << " ";
  PrintStreams(text);
  text << "]";
}

void ZPStreamInfoChannel::UpdateHash(CMD5Hash& hash) const {
  ZPStreamInfoTable::UpdateHash(hash);
  uint8_t bytes[16];
  // The digest covers the low word and then the high word, each in the machine's byte order.
  // Changing this layout, or the order of the updates below, changes the digest.
  std::memcpy(bytes, &ChannelUUID.low, 8);
  std::memcpy(bytes + 8, &ChannelUUID.high, 8);
  hash.UpdateUUID(bytes);
  std::memcpy(bytes, &SourceUUID.low, 8);
  std::memcpy(bytes + 8, &SourceUUID.high, 8);
  hash.UpdateUUID(bytes);
  hash.UpdateInt64(&Flags);
  hash.UpdateStringBuilder(Name);
  hash.UpdateStringBuilder(SourceSpecificID);
  hash.UpdateStringBuilder(Metadata);
  hash.UpdateInt32(&Num);
}
