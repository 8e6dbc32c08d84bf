#include "streaming/messages/message_atoms.h"

#include "atoms/transport/counted_atom.h"
#include "sockets/core/data_socket_request.h"
#include "streaming/endpoint/stream_info_atoms.h"

namespace {

constexpr uint32_t kUUIDAtomCode = MakeAtomCode("aUID");
constexpr uint32_t kChannelKindAtomCode = MakeAtomCode("hcID");
constexpr uint32_t kClockTimeAtomCode = MakeAtomCode("LXts");
constexpr uint32_t kTimeStampAtomCode = MakeAtomCode("cfTS");
constexpr uint32_t kTimeValueAtomCode = MakeAtomCode("cfTV");

// A constructor's base level reads from a cursor made on the spot.
CSerAtomCursor& Level(CSerAtomCursor&& cursor) { return cursor; }

// ---- Writing

template <class Storage>
void AppendUUIDSection(Storage& parent, const CAtomUUID& id) {
  Storage atom;
  atom.InitAtom(kUUIDAtomCode);
  atom.AppendUUIDItem(id);
  parent.AppendChild(atom.GetRef());
}

template <class Storage, class Object>
void AppendBaseLevel(Storage& parent, uint32_t code, const Object& level) {
  Storage atom;
  atom.InitAtom(code);
  WriteMessageFields(atom, level);
  parent.AppendChild(atom.GetRef());
}

template <class Storage>
void AppendLatencySummary(Storage& parent, const ZPLatencySummary& summary) {
  Storage atom;
  atom.InitAtom(kZPLatencySummaryCode);
  atom.AppendDoubleItem(summary.mMean);
  atom.AppendDoubleItem(summary.mStdDev);
  atom.AppendDoubleItem(summary.mMax);
  atom.AppendInt32Item(summary.mN);
  parent.AppendChild(atom.GetRef());
}

// ---- Reading

// The next child is taken in any case; only an 'aUID' section gives an id.
CAtomUUID ReadOptionalUUIDSection(CSerAtomCursor& cursor) {
  const CSerAtomRef child = cursor.NextItem(true);
  if (child.IsNull() || child.GetCode() != kUUIDAtomCode) return CAtomUUID{};
  CSerAtomCursor inner(child);
  return ReadUUIDItem(inner.NextItem());
}

ZPLatencySummary ReadLatencySummary(CSerAtomCursor& cursor) {
  CSerAtomCursor inner(cursor.TakeItem(kZPLatencySummaryCode));
  ZPLatencySummary summary;
  summary.mMean = ReadDoubleItem(inner.NextItem());
  summary.mStdDev = ReadDoubleItem(inner.NextItem());
  summary.mMax = ReadDoubleItem(inner.NextItem());
  summary.mN = ReadInt32Item(inner.NextItem());
  return summary;
}

}  // namespace

// ---- Writers

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPMessage& message) {
  atom.AppendUUIDItem(message.mMessageID);
  AppendUUIDSection(atom, message.mDestinationID);
  AppendUUIDSection(atom, message.mSourceID);
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPRequestMessage& message) {
  AppendBaseLevel(atom, kZPMessageCode, static_cast<const ZPMessage&>(message));
  Storage kind;
  kind.InitAtom(kChannelKindAtomCode);
  kind.AppendUInt64Item(message.mLegacyResponseMuxChannelID);
  atom.AppendChild(kind.GetRef());
  AppendUUIDSection(atom, message.mResponseMuxChannelID);
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPResponseMessage& message) {
  AppendBaseLevel(atom, kZPMessageCode, static_cast<const ZPMessage&>(message));
  atom.AppendUUIDItem(message.mRequestID);
  atom.AppendInt32Item(message.mResult);
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPStreamTableMessage& message) {
  AppendBaseLevel(atom, kZPRequestMessageCode, static_cast<const ZPRequestMessage&>(message));
  AppendCountedPointerField(atom, kZPStreamInfoTableCode, message.mTable.Get());
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPClockSyncResponseMessage& message) {
  AppendBaseLevel(atom, kZPResponseMessageCode, static_cast<const ZPResponseMessage&>(message));
  Storage clock;
  clock.InitAtom(kClockTimeAtomCode);
  clock.AppendInt64Item(message.mWallClock);
  atom.AppendChild(clock.GetRef());
  Storage value;
  value.InitAtom(kTimeValueAtomCode);
  value.AppendInt64Item(message.mTimeBaseClock.whole);
  value.AppendDoubleItem(message.mTimeBaseClock.fraction);
  Storage stamp;
  stamp.InitAtom(kTimeStampAtomCode);
  stamp.AppendChild(value.GetRef());
  atom.AppendChild(stamp.GetRef());
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPLatencySummaryResponseMessage& message) {
  AppendBaseLevel(atom, kZPResponseMessageCode, static_cast<const ZPResponseMessage&>(message));
  AppendLatencySummary(atom, message.mSummary);
  AppendLatencySummary(atom, message.mLongTermSummary);
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPFeatureRequestMessage& message) {
  AppendBaseLevel(atom, kZPRequestMessageCode, static_cast<const ZPRequestMessage&>(message));
  atom.AppendInt32Item(message.mFeatureCode);
  atom.AppendInt64Item(message.mPar0);
  atom.AppendInt64Item(message.mPar1);
  atom.AppendTextItem(message.mPar2);
  atom.AppendTextItem(message.mPar3);
}

template <class Storage>
void WriteMessageFields(Storage& atom, const ZPNotificationMessage& message) {
  AppendBaseLevel(atom, kZPRequestMessageCode, static_cast<const ZPRequestMessage&>(message));
  AppendCountedPointerField(atom, kZPNotificationTagClassCode, message.mNotification.Get());
}

// ---- Readers (the constructors from a class atom's children)

ZPMessage::ZPMessage(CSerAtomCursor& cursor) : mMessageID(ReadUUIDItem(cursor.NextItem())) {
  mDestinationID = ReadOptionalUUIDSection(cursor);
  mSourceID = ReadOptionalUUIDSection(cursor);
}

ZPRequestMessage::ZPRequestMessage(CSerAtomCursor& cursor)
    : ZPMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPMessageCode)))) {
  CSerAtomCursor kind(cursor.TakeItem(kChannelKindAtomCode));
  mLegacyResponseMuxChannelID = ReadUInt64Item(kind.NextItem());
  mResponseMuxChannelID = ReadOptionalUUIDSection(cursor);
}

ZPResponseMessage::ZPResponseMessage(CSerAtomCursor& cursor)
    : ZPMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPMessageCode)))) {
  mRequestID = ReadUUIDItem(cursor.NextItem());
  mResult = ReadInt32Item(cursor.NextItem());
}

ZPStreamTableMessage::ZPStreamTableMessage(CSerAtomCursor& cursor)
    : ZPRequestMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPRequestMessageCode)))) {
  mTable = ReadCountedPointerField<ZPStreamInfoTable>(cursor, kZPStreamInfoTableCode);
}

ZPClockSyncResponseMessage::ZPClockSyncResponseMessage(CSerAtomCursor& cursor)
    : ZPResponseMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPResponseMessageCode)))) {
  {
    CSerAtomCursor clock(cursor.TakeItem(kClockTimeAtomCode));
    mWallClock = ReadInt64Item(clock.NextItem());
  }
  CSerAtomCursor stamp(cursor.TakeItem(kTimeStampAtomCode));
  CSerAtomCursor value(stamp.TakeItem(kTimeValueAtomCode));
  const int64_t whole = ReadInt64Item(value.NextItem());
  const double fraction = ReadDoubleItem(value.NextItem());
  // A peer's fraction may be anything (NaN, 1e300): normalised as every
  // time value is, so later arithmetic and printing stay defined.
  mTimeBaseClock = CTimeValue(whole, fraction);
}

ZPLatencySummaryResponseMessage::ZPLatencySummaryResponseMessage(CSerAtomCursor& cursor)
    : ZPResponseMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPResponseMessageCode)))) {
  mSummary = ReadLatencySummary(cursor);
  mLongTermSummary = ReadLatencySummary(cursor);
}

ZPFeatureRequestMessage::ZPFeatureRequestMessage(CSerAtomCursor& cursor)
    : ZPRequestMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPRequestMessageCode)))) {
  mFeatureCode = ReadInt32Item(cursor.NextItem());
  mPar0 = ReadInt64Item(cursor.NextItem());
  mPar1 = ReadInt64Item(cursor.NextItem());
  // A text without its NUL reads as empty: nothing is read past the item.
  mPar2 = ReadTextItem(cursor.TakeItem(kSerItemText));
  mPar3 = ReadTextItem(cursor.TakeItem(kSerItemText));
}

ZPNotificationMessage::ZPNotificationMessage(CSerAtomCursor& cursor)
    : ZPRequestMessage(Level(CSerAtomCursor(cursor.TakeItem(kZPRequestMessageCode)))) {
  mNotification = ReadCountedPointerField<ZPNotificationTag>(cursor, kZPNotificationTagClassCode);
}

// ---- Registry entries

#define TARNIX_ZP_MESSAGE_ENTRIES(ClassName)                                                      \
  void ClassName##Serialization::Read(CCountedPtr<ClassName>& out, CSerAtomRef atom) {            \
    CSerAtomCursor cursor(atom);                                                                  \
    out = new ClassName(cursor);                                                                  \
  }                                                                                               \
  CCountedSerialization& ClassName::GetCountedDeserializationEntry() {                            \
    return ClassName##Entries::GetCountedDeserializationEntry();                                  \
  }                                                                                               \
  CCountedSerializationWriterForAtom& ClassName::GetCountedSerializationEntryForAtom() {          \
    return ClassName##Entries::GetCountedSerializationEntryForAtom();                             \
  }                                                                                               \
  CCountedSerializationWriterForExt8Buffer& ClassName::GetCountedSerializationEntryForExt8Buffer() { \
    return ClassName##Entries::GetCountedSerializationEntryForExt8Buffer();                       \
  }                                                                                               \
  CCountedSerializationWriterForPlainBuffer& ClassName::GetCountedSerializationEntryForPlainBuffer() { \
    return ClassName##Entries::GetCountedSerializationEntryForPlainBuffer();                      \
  }
TARNIX_ZP_MESSAGE_ENTRIES(ZPMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPRequestMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPResponseMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPStreamTableMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPClockSyncResponseMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPLatencySummaryResponseMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPFeatureRequestMessage)
TARNIX_ZP_MESSAGE_ENTRIES(ZPNotificationMessage)
#undef TARNIX_ZP_MESSAGE_ENTRIES

namespace {

// The two register-all orders: per class the writers for CSerAtomExt8Buffer,
// CSerAtom and CSerAtomPlainBuffer, then the reader.
constexpr auto kCommunicatorMessageSteps = JoinRegistrationSteps(
    ZPFeatureRequestMessageEntries::ReverseOrderSteps(),
    ZPNotificationMessageEntries::ReverseOrderSteps(),
    ZPResponseMessageEntries::ReverseOrderSteps(), ZPRequestMessageEntries::ReverseOrderSteps(),
    ZPMessageEntries::ReverseOrderSteps());
static_assert(kCommunicatorMessageSteps.size() == size_t(kZPCommunicatorMessageSteps));

constexpr auto kEndpointMessageSteps = JoinRegistrationSteps(
    ZPLatencySummaryResponseMessageEntries::ReverseOrderSteps(),
    ZPClockSyncResponseMessageEntries::ReverseOrderSteps(),
    ZPStreamTableMessageEntries::ReverseOrderSteps());
static_assert(kEndpointMessageSteps.size() == size_t(kZPEndpointMessageSteps));

}  // namespace

void ZPRegisterCommunicatorMessageClasses() {
  ZPRegisterCommunicatorMessageTail(kZPCommunicatorMessageSteps);
}

void ZPRegisterEndpointMessageClasses() { ZPRegisterEndpointMessageTail<kZPEndpointMessageSteps>(); }

void ZPRegisterCommunicatorMessageTail(int32_t count) {
  RunRegistrationTail(kCommunicatorMessageSteps, count);
}

template <int32_t N>
CCountedSerialization& ZPRegisterEndpointMessageTail() {
  static_assert(N >= 1 && N <= kZPEndpointMessageSteps);
  RunRegistrationTail(kEndpointMessageSteps, N);
  return ZPStreamTableMessage::GetCountedDeserializationEntry();
}

template CCountedSerialization& ZPRegisterEndpointMessageTail<1>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<2>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<3>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<4>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<5>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<6>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<7>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<8>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<9>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<10>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<11>();
template CCountedSerialization& ZPRegisterEndpointMessageTail<12>();

namespace {
// Registered before any atom is read.
[[maybe_unused]] const bool sRegisteredAtStartUp = [] {
  // A stream-table message reads and writes its table through the table
  // classes' entries.
  RegisterStreamInfoClasses();
  ZPMessageEntries::RegisterInStartUpOrder();
  ZPRequestMessageEntries::RegisterInStartUpOrder();
  ZPResponseMessageEntries::RegisterInStartUpOrder();
  ZPStreamTableMessageEntries::RegisterInStartUpOrder();
  ZPClockSyncResponseMessageEntries::RegisterInStartUpOrder();
  ZPLatencySummaryResponseMessageEntries::RegisterInStartUpOrder();
  ZPFeatureRequestMessageEntries::RegisterInStartUpOrder();
  ZPNotificationMessageEntries::RegisterInStartUpOrder();
  return true;
}();
}  // namespace

int64_t WriteCountedObjectAsAtom(const CDataPushSocketPtr& socket, CCountedObject* object,
                                 int64_t position) {
  if (socket == nullptr) {
    ThrowIfFailed(kResultPointer);
    return 0;
  }
  CSerAtom storage;
  SerializeCountedObject(storage, object, true);
  const CCountedPtr<CCountedAtom> atom = new CCountedAtom(std::move(storage));
  CCountedAtom* frames[1] = {atom.Get()};
  // A sub-request that raises every kind of failure, a short write too.
  CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(frames)),
                             1, position, nullptr, CSocketDeadline::Forever(), nullptr,
                             CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseUsual);
  return socket->Write(request);
}

#define TARNIX_ZP_STORAGE(Storage)                                                             \
  template void WriteMessageFields<Storage>(Storage&, const ZPMessage&);                       \
  template void WriteMessageFields<Storage>(Storage&, const ZPRequestMessage&);                \
  template void WriteMessageFields<Storage>(Storage&, const ZPResponseMessage&);               \
  template void WriteMessageFields<Storage>(Storage&, const ZPStreamTableMessage&);            \
  template void WriteMessageFields<Storage>(Storage&, const ZPClockSyncResponseMessage&);      \
  template void WriteMessageFields<Storage>(Storage&, const ZPLatencySummaryResponseMessage&); \
  template void WriteMessageFields<Storage>(Storage&, const ZPFeatureRequestMessage&);         \
  template void WriteMessageFields<Storage>(Storage&, const ZPNotificationMessage&);
TARNIX_ZP_STORAGE(CSerAtom)
TARNIX_ZP_STORAGE(CSerAtomExt8Buffer)
TARNIX_ZP_STORAGE(CSerAtomPlainBuffer)
#undef TARNIX_ZP_STORAGE
