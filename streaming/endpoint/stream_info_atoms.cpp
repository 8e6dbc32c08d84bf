#include "streaming/endpoint/stream_info_atoms.h"

#include <climits>

#include "atoms/serializers/frame_atoms.h"
#include "base/objects/result.h"

namespace {

constexpr uint32_t kStreamClassAtomCode = MakeAtomCode("hcID");
constexpr uint32_t kStreamFormatAtomCode = MakeAtomCode("StTr");
constexpr uint32_t kUUIDAtomCode = MakeAtomCode("aUID");
constexpr uint32_t kTimeValueAtomCode = MakeAtomCode("cfTV");
constexpr uint32_t kTimeStampAtomCode = MakeAtomCode("cfTS");
constexpr uint32_t kDurationAtomCode = MakeAtomCode("cfDu");
constexpr uint32_t kTimeBaseAtomCode = MakeAtomCode("CTib");
constexpr uint32_t kSampleTypeAtomCode = MakeAtomCode("asTy");
constexpr uint32_t kSoundTraitsAtomCode = MakeAtomCode("asTr");
constexpr uint32_t kFrameRateAtomCode = MakeAtomCode("FrRt");
constexpr uint32_t kRegionAtomCode = MakeAtomCode("reCt");

// ---- Writing helpers

template <class Storage>
void AppendUUIDAtom(Storage& parent, const CAtomUUID& id) {
  Storage atom;
  atom.InitAtom(kUUIDAtomCode);
  atom.AppendUUIDItem(id);
  parent.AppendChild(atom.GetRef());
}

template <class Storage>
void AppendTimeValueIn(Storage& parent, uint32_t code, const CTimeValue& value) {
  Storage inner;
  inner.InitAtom(kTimeValueAtomCode);
  inner.AppendInt64Item(value.whole);
  inner.AppendDoubleItem(value.fraction);
  Storage outer;
  outer.InitAtom(code);
  outer.AppendChild(inner.GetRef());
  parent.AppendChild(outer.GetRef());
}

template <class Storage>
void AppendLevel(Storage& parent, uint32_t code, const auto& object) {
  Storage level;
  level.InitAtom(code);
  WriteStreamInfoFields(level, object);
  parent.AppendChild(level.GetRef());
}

// ---- Reading helpers

// The next child when it carries code; a missing child, or one of another
// code (consumed all the same), gives null.
CSerAtomRef TakeOptional(CSerAtomCursor& cursor, uint32_t code) {
  const CSerAtomRef child = cursor.NextItem(true);
  if (child.IsNull() || child.GetCode() != code) return CSerAtomRef();
  return child;
}

CAtomUUID ReadUUIDAtom(CSerAtomRef atom) {
  CSerAtomCursor inner(atom);
  return ReadUUIDItem(inner.NextItem());
}

CTimeValue ReadTimeValueIn(CSerAtomCursor& cursor, uint32_t code) {
  CSerAtomCursor outer(cursor.TakeItem(code));
  CSerAtomCursor inner(outer.TakeItem(kTimeValueAtomCode));
  const int64_t whole = ReadInt64Item(inner.NextItem());
  const double fraction = ReadDoubleItem(inner.NextItem());
  // A peer's fraction may be anything (NaN, 1e300): the value is normalised
  // as every time value is, so later arithmetic and printing stay defined.
  return CTimeValue(whole, fraction);
}

int32_t SaturatingHop(int32_t hops) { return hops == INT32_MAX ? hops : hops + 1; }

bool SameWords(const uint64_t a[2], const uint64_t b[2]) { return a[0] == b[0] && a[1] == b[1]; }

CAtomUUID WordsToUUID(const uint64_t words[2]) { return CAtomUUID{words[0], words[1]}; }
void UUIDToWords(uint64_t words[2], const CAtomUUID& id) {
  words[0] = id.low;
  words[1] = id.high;
}

}  // namespace

// ---- Origin

template <class Storage>
void WriteOriginAtom(Storage& parent, const CModuleOrigin& origin) {
  const CModuleOrigin& local = GetLocalModuleOrigin();
  Storage atom;
  atom.InitAtom(kZPOriginAtomCode);
  AppendUUIDAtom(atom, WordsToUUID(origin.bootId));
  AppendUUIDAtom(atom, WordsToUUID(origin.processId));
  AppendUUIDAtom(atom, WordsToUUID(origin.moduleId));
  atom.AppendInt32Item(origin.bootHops);
  atom.AppendInt32Item(origin.processHops);
  atom.AppendInt32Item(origin.moduleHops);
  AppendUUIDAtom(atom, WordsToUUID(local.bootId));
  AppendUUIDAtom(atom, WordsToUUID(local.processId));
  AppendUUIDAtom(atom, WordsToUUID(local.moduleId));
  parent.AppendChild(atom.GetRef());
}

CModuleOrigin ReadOriginAtom(CSerAtomCursor& cursor) {
  CModuleOrigin origin;
  const CSerAtomRef atom = TakeOptional(cursor, kZPOriginAtomCode);
  if (atom.IsNull()) return origin;
  CSerAtomCursor inner(atom);
  UUIDToWords(origin.bootId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  UUIDToWords(origin.processId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  UUIDToWords(origin.moduleId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  origin.bootHops = ReadInt32Item(inner.NextItem());
  origin.processHops = ReadInt32Item(inner.NextItem());
  origin.moduleHops = ReadInt32Item(inner.NextItem());
  CModuleOrigin writer;
  UUIDToWords(writer.bootId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  UUIDToWords(writer.processId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  UUIDToWords(writer.moduleId, ReadUUIDAtom(inner.TakeItem(kUUIDAtomCode)));
  // One hop more for each module, process or machine boundary crossed; the
  // counts come from the peer, so they stop at INT32_MAX.
  const CModuleOrigin& local = GetLocalModuleOrigin();
  if (SameWords(writer.moduleId, local.moduleId)) return origin;
  if (SameWords(writer.bootId, local.bootId)) {
    if (SameWords(writer.processId, local.processId)) {
      origin.moduleHops = SaturatingHop(origin.moduleHops);
    } else {
      origin.processHops = SaturatingHop(origin.processHops);
    }
  } else {
    origin.bootHops = SaturatingHop(origin.bootHops);
  }
  return origin;
}

// ---- Counted fields and the stream list

template <class Storage>
void WriteCountedField(Storage& parent, CCountedObject* object, uint32_t declaredCode) {
  AppendCountedPointerField(parent, declaredCode, object);
}

template <class Storage>
void WriteStreamList(Storage& parent, const ZPStreamInfoList& streams) {
  Storage list;
  list.InitAtom(kZPStreamListCode);
  for (const ZPStreamInfoPtr& d : streams) WriteCountedField(list, d.Get(), kZPStreamInfoCode);
  parent.AppendChild(list.GetRef());
}

ZPStreamInfoList ReadStreamList(CSerAtomCursor& cursor) {
  CSerAtomCursor list(cursor.TakeItem(kZPStreamListCode));
  ZPStreamInfoList streams;
  int32_t entries = 0;
  while (!list.NextItem(false).IsNull()) {
    // Comparing tables costs the product of their counts: a longer list
    // than any phone publishes is refused before anything is made of it.
    if (++entries > kZPMaxStreamsPerTable) ThrowSerLayoutError();
    ZPStreamInfoPtr d = ReadCountedPointerField<ZPStreamInfo>(list, kZPStreamInfoCode);
    if (d != nullptr) streams.push_back(std::move(d));
  }
  // Bytes left over that make no whole child are a list cut short.
  if (list.offset != list.atom.GetPayloadSize()) ThrowSerLayoutError();
  return streams;
}

// ---- Writers

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfo& info) {
  Storage streamClass;
  streamClass.InitAtom(kStreamClassAtomCode);
  streamClass.AppendUInt64Item(static_cast<uint64_t>(info.StreamClass));
  atom.AppendChild(streamClass.GetRef());
  Storage format;
  format.InitAtom(kStreamFormatAtomCode);
  format.AppendUInt32Item(static_cast<uint32_t>(info.Stream.format));
  format.AppendInt32Item(info.Stream.bitrate);
  format.AppendInt32Item(info.Stream.maxBitrate);
  atom.AppendChild(format.GetRef());
  atom.AppendInt64Item(info.ApproxTS);
  atom.AppendInt32Item(info.TimeScaleHz);
  AppendUUIDAtom(atom, info.MuxChannelID);
  AppendUUIDAtom(atom, info.StreamUUID);
  const ZPEndpointTimeBasePtr tb = info.GetTranslationTB();
  WriteCountedField(atom, tb.Get(), kZPEndpointTimeBaseCode);
  AppendUUIDAtom(atom, info.FeedGroup);
  atom.AppendUInt32Item(static_cast<uint32_t>(info.ProxyMode));
  WriteOriginAtom(atom, info.Origin);
  atom.AppendInt64Item(info.TableRev);
}

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoVideo& info) {
  AppendLevel(atom, kZPStreamInfoCode, static_cast<const ZPStreamInfo&>(info));
  AppendImageTraitsAtom(atom, info.Image);
  Storage rate;
  rate.InitAtom(kFrameRateAtomCode);
  rate.AppendInt32Item(info.FrameRate.numerator);
  rate.AppendInt32Item(info.FrameRate.denominator);
  rate.AppendDoubleItem(info.FrameRate.value);
  atom.AppendChild(rate.GetRef());
  atom.AppendUInt64Item(info.Flags);
  Storage region;
  region.InitAtom(kRegionAtomCode);
  region.AppendDoubleItem(info.Region.left);
  region.AppendDoubleItem(info.Region.top);
  region.AppendDoubleItem(info.Region.right);
  region.AppendDoubleItem(info.Region.bottom);
  atom.AppendChild(region.GetRef());
  atom.AppendInt32Item(info.Track);
}

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoAudio& info) {
  AppendLevel(atom, kZPStreamInfoCode, static_cast<const ZPStreamInfo&>(info));
  Storage type;
  type.InitAtom(kSampleTypeAtomCode);
  type.AppendUInt32Item(static_cast<uint32_t>(info.Sound.mSampleType));
  Storage sound;
  sound.InitAtom(kSoundTraitsAtomCode);
  sound.AppendChild(type.GetRef());
  sound.AppendInt32Item(info.Sound.mChannelCount);
  sound.AppendInt32Item(info.Sound.mSampleRate);
  atom.AppendChild(sound.GetRef());
  atom.AppendInt32Item(info.Track);
  atom.AppendUInt64Item(info.Flags);
}

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoLog& info) {
  AppendLevel(atom, kZPStreamInfoCode, static_cast<const ZPStreamInfo&>(info));
  atom.AppendUInt32Item(info.FlagsLow());
  atom.AppendUInt32Item(info.FlagsHigh());
  atom.AppendInt32Item(info.Track);
}

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoTable& info) {
  AppendLevel(atom, kZPStreamInfoCode, static_cast<const ZPStreamInfo&>(info));
  WriteStreamList(atom, info.GetStreams());
}

template <class Storage>
void WriteStreamInfoFields(Storage& atom, const ZPStreamInfoChannel& info) {
  AppendLevel(atom, kZPStreamInfoTableCode, static_cast<const ZPStreamInfoTable&>(info));
  atom.AppendUUIDItem(info.ChannelUUID);
  atom.AppendUUIDItem(info.SourceUUID);
  atom.AppendUInt64Item(info.Flags);
  atom.AppendTextItem(info.Name);
  atom.AppendTextItem(info.SourceSpecificID);
  atom.AppendTextItem(info.Metadata);
  atom.AppendInt32Item(info.Num);
}

template <class Storage>
void WriteTimeBaseFields(Storage& atom, const ZPEndpointTimeBase& timeBase) {
  const CTimeBase value = timeBase.GetTimeBase();
  Storage level;
  level.InitAtom(kTimeBaseAtomCode);
  AppendTimeValueIn(level, kTimeStampAtomCode, value.era);
  AppendTimeValueIn(level, kDurationAtomCode, value.unit);
  atom.AppendChild(level.GetRef());
  const uint8_t wallClock = timeBase.IsWallClock() ? 1 : 0;
  atom.AppendScalarItem(kSerItemChar, &wallClock, 1);
}

// ---- Readers (the constructors from a level's children)

ZPStreamInfo::ZPStreamInfo(CSerAtomCursor& cursor) {
  {
    CSerAtomCursor inner(cursor.TakeItem(kStreamClassAtomCode));
    StreamClass = static_cast<int64_t>(ReadUInt64Item(inner.NextItem()));
  }
  {
    CSerAtomCursor inner(cursor.TakeItem(kStreamFormatAtomCode));
    Stream.format = static_cast<int32_t>(ReadUInt32Item(inner.NextItem()));
    Stream.bitrate = ReadInt32Item(inner.NextItem());
    Stream.maxBitrate = ReadInt32Item(inner.NextItem());
  }
  ApproxTS = ReadInt64Item(cursor.NextItem());
  TimeScaleHz = ReadInt32Item(cursor.NextItem());
  if (const CSerAtomRef id = TakeOptional(cursor, kUUIDAtomCode); !id.IsNull()) {
    MuxChannelID = ReadUUIDAtom(id);
  }
  if (const CSerAtomRef id = TakeOptional(cursor, kUUIDAtomCode); !id.IsNull()) {
    StreamUUID = ReadUUIDAtom(id);
  }
  // Installed only once the whole level has read: a constructor that throws
  // runs no destructor that could release it.
  ZPEndpointTimeBasePtr translation;
  const CSerAtomRef field = cursor.NextItem(false);
  if (!field.IsNull()) {
    if (field.GetCode() == kCountedPointerAtomCode) {
      translation = ReadCountedPointerField<ZPEndpointTimeBase>(cursor, kZPEndpointTimeBaseCode);
    } else {
      cursor.NextItem(true);
    }
  }
  if (const CSerAtomRef id = TakeOptional(cursor, kUUIDAtomCode); !id.IsNull()) {
    FeedGroup = ReadUUIDAtom(id);
  }
  ProxyMode = kZPProxyModeUnproxied;
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemUInt32); !item.IsNull()) {
    ProxyMode = static_cast<int32_t>(ReadUInt32Item(item));
  }
  Origin = ReadOriginAtom(cursor);
  TableRev = 0;
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemInt64); !item.IsNull()) {
    TableRev = ReadInt64Item(item);
  }
  SetTranslationTB(translation.Get());
}

ZPStreamInfoVideo::ZPStreamInfoVideo(CSerAtomCursor& cursor)
    : ZPStreamInfo(FromBaseLevel{}, CSerAtomCursor(cursor.TakeItem(kZPStreamInfoCode))) {
  {
    CSerAtomCursor inner(cursor.TakeItem(kImageTraitsAtomCode));
    ReadImageTraitsAtom(inner, Image);
  }
  {
    CSerAtomCursor inner(cursor.TakeItem(kFrameRateAtomCode));
    FrameRate.numerator = ReadInt32Item(inner.NextItem());
    FrameRate.denominator = ReadInt32Item(inner.NextItem());
    FrameRate.value = ReadDoubleItem(inner.NextItem());
  }
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemUInt64); !item.IsNull()) {
    Flags = ReadUInt64Item(item);
  }
  if (const CSerAtomRef rect = TakeOptional(cursor, kRegionAtomCode); !rect.IsNull()) {
    CSerAtomCursor inner(rect);
    ReadImageRectItems(inner, Region);
  }
  Track = 1;
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemInt32); !item.IsNull()) {
    Track = ReadInt32Item(item);
  }
}

ZPStreamInfoAudio::ZPStreamInfoAudio(CSerAtomCursor& cursor)
    : ZPStreamInfo(FromBaseLevel{}, CSerAtomCursor(cursor.TakeItem(kZPStreamInfoCode))) {
  {
    CSerAtomCursor sound(cursor.TakeItem(kSoundTraitsAtomCode));
    CSerAtomCursor type(sound.TakeItem(kSampleTypeAtomCode));
    Sound.mSampleType = static_cast<int32_t>(ReadUInt32Item(type.NextItem()));
    Sound.mChannelCount = ReadInt32Item(sound.NextItem());
    Sound.mSampleRate = ReadInt32Item(sound.NextItem());
  }
  Track = ReadInt32Item(cursor.NextItem());
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemUInt64); !item.IsNull()) {
    Flags = ReadUInt64Item(item);
  }
}

ZPStreamInfoLog::ZPStreamInfoLog(CSerAtomCursor& cursor) : ZPStreamInfo(FromBaseLevel{}, CSerAtomCursor(cursor.TakeItem(kZPStreamInfoCode))) {
  uint64_t flags = ReadUInt32Item(cursor.NextItem());
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemUInt32); !item.IsNull()) {
    flags |= uint64_t{ReadUInt32Item(item)} << 32;
  }
  Flags = flags;
  Track = 1;
  if (const CSerAtomRef item = TakeOptional(cursor, kSerItemInt32); !item.IsNull()) {
    Track = ReadInt32Item(item);
  }
}

ZPStreamInfoTable::ZPStreamInfoTable(CSerAtomCursor& cursor)
    : ZPStreamInfo(FromBaseLevel{}, CSerAtomCursor(cursor.TakeItem(kZPStreamInfoCode))), Streams(ReadStreamList(cursor)) {}

ZPStreamInfoChannel::ZPStreamInfoChannel(CSerAtomCursor& cursor)
    : ZPStreamInfoTable(FromBaseLevel{}, CSerAtomCursor(cursor.TakeItem(kZPStreamInfoTableCode))) {
  ChannelUUID = ReadUUIDItem(cursor.NextItem());
  SourceUUID = ReadUUIDItem(cursor.NextItem());
  Flags = ReadUInt64Item(cursor.NextItem());
  Name = ReadTextItem(cursor.TakeItem(kSerItemText));
  SourceSpecificID = ReadTextItem(cursor.TakeItem(kSerItemText));
  Metadata = ReadTextItem(cursor.TakeItem(kSerItemText));
  Num = ReadInt32Item(cursor.NextItem());
}

// ---- Registry entries

#define TARNIX_ZP_READ(Traits, ClassName)                               \
  void Traits::Read(CCountedPtr<ClassName>& out, CSerAtomRef atom) {    \
    CSerAtomCursor cursor(atom);                                        \
    out = new ClassName(cursor);                                        \
  }
TARNIX_ZP_READ(ZPStreamInfoSerialization, ZPStreamInfo)
TARNIX_ZP_READ(ZPStreamInfoVideoSerialization, ZPStreamInfoVideo)
TARNIX_ZP_READ(ZPStreamInfoAudioSerialization, ZPStreamInfoAudio)
TARNIX_ZP_READ(ZPStreamInfoLogSerialization, ZPStreamInfoLog)
TARNIX_ZP_READ(ZPStreamInfoTableSerialization, ZPStreamInfoTable)
TARNIX_ZP_READ(ZPStreamInfoChannelSerialization, ZPStreamInfoChannel)
#undef TARNIX_ZP_READ

void ZPEndpointTimeBaseSerialization::Read(CCountedPtr<ZPEndpointTimeBase>& out, CSerAtomRef atom) {
  CSerAtomCursor cursor(atom);
  CSerAtomCursor level(cursor.TakeItem(kTimeBaseAtomCode));
  CTimeBase value;
  value.era = ReadTimeValueIn(level, kTimeStampAtomCode);
  value.unit = ReadTimeValueIn(level, kDurationAtomCode);
  const CSerAtomRef flag = cursor.NextItem();
  if (flag.IsNull() || flag.GetCode() != kSerItemChar || flag.GetPayloadSize() != 1) {
    ThrowSerLayoutError();
  }
  out = new ZPEndpointTimeBase(value, flag.GetPayload()[0] != 0);
}

void RegisterStreamInfoClasses() {
  ZPStreamInfoEntries::RegisterInReverseOrder();
  ZPStreamInfoVideoEntries::RegisterInReverseOrder();
  ZPStreamInfoAudioEntries::RegisterInReverseOrder();
  ZPStreamInfoLogEntries::RegisterInReverseOrder();
  ZPStreamInfoTableEntries::RegisterInReverseOrder();
  ZPStreamInfoChannelEntries::RegisterInReverseOrder();
  ZPEndpointTimeBaseEntries::RegisterInReverseOrder();
}

namespace {
// Registered before any atom is read.
[[maybe_unused]] const bool sStreamInfoClassesRegistered = [] {
  ZPStreamInfoEntries::RegisterInStartUpOrder();
  ZPStreamInfoVideoEntries::RegisterInStartUpOrder();
  ZPStreamInfoAudioEntries::RegisterInStartUpOrder();
  ZPStreamInfoLogEntries::RegisterInStartUpOrder();
  ZPStreamInfoTableEntries::RegisterInStartUpOrder();
  ZPStreamInfoChannelEntries::RegisterInStartUpOrder();
  ZPEndpointTimeBaseEntries::RegisterInStartUpOrder();
  return true;
}();
}  // namespace

// The three storage kinds.
#define TARNIX_ZP_STORAGE(Storage)                                                         \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfo&);             \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfoVideo&);        \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfoAudio&);        \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfoLog&);          \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfoTable&);        \
  template void WriteStreamInfoFields<Storage>(Storage&, const ZPStreamInfoChannel&);      \
  template void WriteTimeBaseFields<Storage>(Storage&, const ZPEndpointTimeBase&);         \
  template void WriteCountedField<Storage>(Storage&, CCountedObject*, uint32_t);           \
  template void WriteStreamList<Storage>(Storage&, const ZPStreamInfoList&);               \
  template void WriteOriginAtom<Storage>(Storage&, const CModuleOrigin&);
TARNIX_ZP_STORAGE(CSerAtom)
TARNIX_ZP_STORAGE(CSerAtomExt8Buffer)
TARNIX_ZP_STORAGE(CSerAtomPlainBuffer)
#undef TARNIX_ZP_STORAGE
