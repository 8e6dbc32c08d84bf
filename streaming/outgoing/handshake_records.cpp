#include "streaming/outgoing/handshake_records.h"

#include <cmath>
#include <cstring>

#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/counted_atom.h"
#include "base/system/module_origin.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/endpoint/stream_info_atoms.h"

namespace {

void AppendUUIDRecord(CSerAtomPlainBuffer& parent, const CAtomUUID& uuid) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kAtomUUIDCode);
  atom.AppendUUIDItem(uuid);
  parent.AppendChild(atom.GetRef());
}

void AppendTimeValueRecord(CSerAtomPlainBuffer& parent, uint32_t code, const CTimeValue& value) {
  CSerAtomPlainBuffer body;
  body.InitAtom(kZPTimeValueRecordCode);
  body.AppendInt64Item(value.whole);
  body.AppendDoubleItem(value.fraction);
  CSerAtomPlainBuffer atom;
  atom.InitAtom(code);
  atom.AppendChild(body.GetRef());
  parent.AppendChild(atom.GetRef());
}

// The raw parts, so a fraction that is not finite is seen before any
// normalisation clamps it.
CTimeValue TakeTimeValueRecord(CSerAtomCursor& cursor, uint32_t code, bool& finite) {
  CSerAtomCursor outer(cursor.TakeItem(code));
  CSerAtomCursor inner(outer.TakeItem(kZPTimeValueRecordCode));
  const int64_t whole = TakeScalarItem<int64_t>(inner, kSerItemInt64);
  const double fraction = TakeScalarItem<double>(inner, kSerItemDouble);
  if (!std::isfinite(fraction)) {
    finite = false;
    return CTimeValue(whole, 0.0);
  }
  return CTimeValue(whole, fraction);
}

// The origin's three ids and hop counts ride in the descriptions' carried
// words.
CModuleOrigin OriginOf(const uint64_t words[6], const int32_t hops[3]) {
  CModuleOrigin origin;
  std::memcpy(origin.bootId, words, 16);
  std::memcpy(origin.processId, words + 2, 16);
  std::memcpy(origin.moduleId, words + 4, 16);
  origin.bootHops = hops[0];
  origin.processHops = hops[1];
  origin.moduleHops = hops[2];
  return origin;
}

void StoreOrigin(const CModuleOrigin& origin, uint64_t words[6], int32_t hops[3]) {
  std::memcpy(words, origin.bootId, 16);
  std::memcpy(words + 2, origin.processId, 16);
  std::memcpy(words + 4, origin.moduleId, 16);
  hops[0] = origin.bootHops;
  hops[1] = origin.processHops;
  hops[2] = origin.moduleHops;
}

void AppendHeader(CSerAtomPlainBuffer& parent, uint32_t code, int32_t kind, int32_t hardware,
                  uint64_t subgroup) {
  CSerAtomPlainBuffer header;
  header.InitAtom(code);
  header.AppendUInt32Item(static_cast<uint32_t>(kind));
  header.AppendUInt32Item(static_cast<uint32_t>(hardware));
  header.AppendUInt64Item(subgroup);
  parent.AppendChild(header.GetRef());
}

void TakeHeader(CSerAtomCursor& cursor, uint32_t code, int32_t& kind, int32_t& hardware,
                uint64_t& subgroup) {
  CSerAtomCursor header(cursor.TakeItem(code));
  kind = static_cast<int32_t>(TakeScalarItem<uint32_t>(header, kSerItemUInt32));
  hardware = static_cast<int32_t>(TakeScalarItem<uint32_t>(header, kSerItemUInt32));
  subgroup = TakeScalarItem<uint64_t>(header, kSerItemUInt64);
}

CStringBuilder TakeRequiredText(CSerAtomCursor& cursor) { return ReadTextItem(cursor.TakeItem(kSerItemText)); }

}  // namespace

// ---- Writers

void AppendTargetDelayProfile(CSerAtomPlainBuffer& parent, const ZPTargetDelayProfile& profile) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPTargetDelayProfileCode);
  for (double value : {profile.mReserved1, profile.mServiceLevelSigmas, profile.mMaxOverride,
                       profile.mFixedDelay, profile.mIncreaseSigmas, profile.mDecreaseSigmas,
                       profile.mDecayFactor, profile.mShortTermQuantile}) {
    atom.AppendDoubleItem(value);
  }
  parent.AppendChild(atom.GetRef());
}

void AppendCommunicatorSpec(CSerAtomPlainBuffer& parent, const ZPModuleSpec& spec) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPModuleSpecAtomCode);
  AppendUUIDRecord(atom, spec.ID);
  AppendUUIDRecord(atom, spec.Broadcast);
  atom.AppendTextItem(spec.Name);
  atom.AppendUInt64Item(spec.Flags);
  atom.AppendUInt32Item(static_cast<uint32_t>(spec.Type));
  atom.AppendUInt32Item(static_cast<uint32_t>(spec.Subtype));
  parent.AppendChild(atom.GetRef());
}

void AppendCommunicatorSpecList(CSerAtomPlainBuffer& parent, const std::vector<ZPModuleSpec>& specs) {
  CSerAtomPlainBuffer list;
  list.InitAtom(kZPSpecListCode);
  for (const ZPModuleSpec& spec : specs) AppendCommunicatorSpec(list, spec);
  parent.AppendChild(list.GetRef());
}

void AppendSourceDescription(CSerAtomPlainBuffer& parent, const ZPSourceDescription& source) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPSourceDescriptionCode);
  AppendHeader(atom, kZPSourceHeaderCode, source.Signal, source.Hardware, source.Subgroup);
  atom.AppendUInt64Item(source.ModelID);
  atom.AppendUInt64Item(source.Signature);
  atom.AppendUInt64Item(source.Manufacturer);
  atom.AppendTextItem(source.SourceType);
  atom.AppendTextItem(source.Source);
  atom.AppendTextItem(source.Version);
  atom.AppendUInt64Item(source.UpdateDate);
  WriteOriginAtom(atom, OriginOf(source.Extra64, source.Extra32));
  parent.AppendChild(atom.GetRef());
}

void AppendDestinationDescription(CSerAtomPlainBuffer& parent,
                                  const ZPDestinationDescription& destination) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPDestinationDescriptionCode);
  AppendHeader(atom, kZPDestinationHeaderCode, destination.Sink, destination.Hardware,
               destination.Subgroup);
  atom.AppendUInt64Item(destination.ModelID);
  atom.AppendUInt64Item(destination.Signature);
  atom.AppendUInt64Item(destination.Manufacturer);
  atom.AppendUInt64Item(destination.UpdateDate);
  atom.AppendTextItem(destination.DestinationType);
  atom.AppendTextItem(destination.Destination);
  atom.AppendTextItem(destination.Version);
  atom.AppendTextItem(destination.Platform);
  atom.AppendInt32Item(destination.CPUCount);
  atom.AppendInt32Item(destination.CPUSpeed);
  WriteOriginAtom(atom, OriginOf(destination.Extra64, destination.Extra32));
  parent.AppendChild(atom.GetRef());
}

void AppendTimeBaseRecord(CSerAtomPlainBuffer& parent, const CTimeBase& timeBase) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPTimeBaseRecordCode);
  AppendTimeValueRecord(atom, kZPTimeStampRecordCode, timeBase.era);
  AppendTimeValueRecord(atom, kZPDurationRecordCode, timeBase.unit);
  parent.AppendChild(atom.GetRef());
}

void AppendClockStamp(CSerAtomPlainBuffer& parent, int64_t stamp) {
  CSerAtomPlainBuffer atom;
  atom.InitAtom(kZPClockStampCode);
  atom.AppendInt64Item(stamp);
  parent.AppendChild(atom.GetRef());
}

void AppendStreamTableObject(CSerAtomPlainBuffer& parent, const ZPStreamInfoTablePtr& table) {
  AppendCountedPointerField(parent, kZPStreamTableClassCode, table.Get());
}

// ---- Readers

ZPTargetDelayProfile ReadTargetDelayProfile(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPTargetDelayProfileCode));
  ZPTargetDelayProfile profile;
  for (double* field : {&profile.mReserved1, &profile.mServiceLevelSigmas, &profile.mMaxOverride,
                        &profile.mFixedDelay, &profile.mIncreaseSigmas, &profile.mDecreaseSigmas,
                        &profile.mDecayFactor, &profile.mShortTermQuantile}) {
    *field = TakeScalarItem<double>(atom, kSerItemDouble);
  }
  return profile;
}

std::vector<ZPModuleSpec> ReadCommunicatorSpecList(CSerAtomCursor& cursor) {
  CSerAtomCursor list(cursor.TakeItem(kZPSpecListCode));
  std::vector<ZPModuleSpec> specs;
  while (!list.NextItem(false).IsNull()) {
    if (static_cast<int32_t>(specs.size()) >= kZPMaxPeerModuleSpecs) ThrowSerLayoutError();
    specs.push_back(ReadModuleSpecAtom(list.TakeItem(kZPModuleSpecAtomCode)));
  }
  // Bytes that make no whole child are a list cut short.
  if (list.offset != list.atom.GetPayloadSize()) ThrowSerLayoutError();
  return specs;
}

CStringBuilder ReadTextOrEmpty(CSerAtomCursor& cursor) {
  const CSerAtomRef item = cursor.NextItem(true);
  if (item.IsNull() || item.GetCode() != kSerItemText) return CStringBuilder();
  return ReadTextItem(item);
}

ZPSourceDescription ReadSourceDescription(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPSourceDescriptionCode));
  ZPSourceDescription source;
  TakeHeader(atom, kZPSourceHeaderCode, source.Signal, source.Hardware, source.Subgroup);
  source.ModelID = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  source.Signature = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  source.Manufacturer = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  source.SourceType = TakeRequiredText(atom);
  source.Source = TakeRequiredText(atom);
  source.Version = ReadTextOrEmpty(atom);
  const CSerAtomRef date = atom.NextItem(true);
  if (!date.IsNull() && date.GetCode() == kSerItemUInt64 && IsValidScalarItem(date)) {
    source.UpdateDate = ReadUInt64Item(date);
  }
  StoreOrigin(ReadOriginAtom(atom), source.Extra64, source.Extra32);
  return source;
}

ZPDestinationDescription ReadDestinationDescription(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPDestinationDescriptionCode));
  ZPDestinationDescription destination;
  TakeHeader(atom, kZPDestinationHeaderCode, destination.Sink, destination.Hardware,
             destination.Subgroup);
  destination.ModelID = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  destination.Signature = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  destination.Manufacturer = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  destination.UpdateDate = TakeScalarItem<uint64_t>(atom, kSerItemUInt64);
  destination.DestinationType = TakeRequiredText(atom);
  destination.Destination = TakeRequiredText(atom);
  destination.Version = TakeRequiredText(atom);
  destination.Platform = TakeRequiredText(atom);
  destination.CPUCount = TakeScalarItem<int32_t>(atom, kSerItemInt32);
  destination.CPUSpeed = TakeScalarItem<int32_t>(atom, kSerItemInt32);
  StoreOrigin(ReadOriginAtom(atom), destination.Extra64, destination.Extra32);
  return destination;
}

ZPTimeBaseRecord ReadTimeBaseRecord(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPTimeBaseRecordCode));
  ZPTimeBaseRecord record;
  record.timeBase.era = TakeTimeValueRecord(atom, kZPTimeStampRecordCode, record.finite);
  record.timeBase.unit = TakeTimeValueRecord(atom, kZPDurationRecordCode, record.finite);
  return record;
}

int64_t ReadClockStamp(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPClockStampCode));
  return TakeScalarItem<int64_t>(atom, kSerItemInt64);
}

ZPClockTimeBase ReadClockTimeBase(CSerAtomCursor& cursor) {
  CSerAtomCursor atom(cursor.TakeItem(kZPClockTimeBaseCode));
  ZPClockTimeBase clock;
  clock.era = ReadClockStamp(atom);
  CSerAtomCursor unit(atom.TakeItem(kZPClockDurationCode));
  clock.unit = TakeScalarItem<int64_t>(unit, kSerItemInt64);
  return clock;
}

ZPStreamInfoTablePtr ReadStreamTableObject(CSerAtomCursor& cursor) {
  return ReadCountedPointerField<ZPStreamInfoTable>(cursor, kZPStreamTableClassCode);
}

// ---- Text forms

void PrintCommunicatorSpecList(CStringBuilder& text, const std::vector<ZPModuleSpec>& specs) {
  text << "List<ZPCommunicatorSpec> = {";
  const char* separator = " ";
  for (const ZPModuleSpec& spec : specs) {
    text << separator;
    ZPPrintModuleSpec(text, spec);
    separator = ", ";
  }
  text << " }";
}

void AppendEscapedPeerText(CStringBuilder& text, const CStringBuilder& peerText) {
  const char* bytes = peerText.GetText();
  const int32_t length = peerText.GetLength();
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      const char one[2] = {static_cast<char>(c), 0};
      text << one;
    } else {
      text.AppendFormat(8, "\\x%02X", static_cast<unsigned>(c));
    }
  }
}

void PrintPeerDestination(CStringBuilder& text, const ZPDestinationDescription& destination) {
  text << "[";
  destination.PrintKindFields(text);
  text << " DestinationType:";
  AppendEscapedPeerText(text, destination.DestinationType);
  text << " Destination:";
  AppendEscapedPeerText(text, destination.Destination);
  text << " Version:";
  AppendEscapedPeerText(text, destination.Version);
  text << " Platform:";
  AppendEscapedPeerText(text, destination.Platform);
  text.AppendFormat(64, " CPUs:%d CPUSpeed:%d]", destination.CPUCount, destination.CPUSpeed);
}

void PrintPeerSource(CStringBuilder& text, const ZPSourceDescription& source) {
  text << "[";
  source.PrintKindFields(text);
  text << " SourceType:";
  AppendEscapedPeerText(text, source.SourceType);
  text << " Source:";
  AppendEscapedPeerText(text, source.Source);
  text << " Version:";
  AppendEscapedPeerText(text, source.Version);
  text << "]";
}
