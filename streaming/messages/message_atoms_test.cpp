// The message atoms, texts and digests against an independent writer
// (python's testdata/message_vectors.py over tests/oracles/zp_atoms.py and
// hashlib.md5), the readers' rules for missing, foreign and malformed
// children, and the registered entries' behaviour.
#include "streaming/messages/message_atoms.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <utility>

#include "atoms/testing/atom_vectors.h"
#include "base/system/mem_utils.h"
#include "base/system/module_origin.h"
#include "base/text/md5_hash.h"
#include "gtest/gtest.h"
#include "streaming/endpoint/stream_info_atoms.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using atom_test::ToHex;

constexpr CAtomUUID kMID{0x5555666677778888ull, 0x1111222233334444ull};
constexpr CAtomUUID kDest{0x50000, 3};
constexpr CAtomUUID kSrc{0x50000, 0};
constexpr CAtomUUID kChannel{0x60000, 7};
constexpr CAtomUUID kReq{0x4444, 0};
constexpr UlqResult kEFail = kResultFail;

// ZPMessage's constructor draws a random mMessageID, so without this overwrite no two builds of a
// fixture would agree in bytes, text or digest with the vectors.
template <class T>
CCountedPtr<T> WithId(CCountedPtr<T> m) {
  m->mMessageID = kMID;
  return m;
}

// Code -1 takes the bare form, with null text, zero numbers and a null last parameter; any other
// code gets the same fixed parameters, so notification fixtures differ by code alone.
CCountedPtr<ZPNotificationTag> Tag(int32_t code) {
  if (code == -1) return new ZPNotificationTag(-1, nullptr, 0, 0.0, 0.0, nullptr);
  const CStringBuilder par3("x");
  return new ZPNotificationTag(code, "Entered latency spike mode.", -5, 1.23456, 2.0, &par3);
}

ZPLatencySummary Summary(double mean, double sd, double max, int32_t n) {
  ZPLatencySummary s;
  s.mMean = mean, s.mStdDev = sd, s.mMax = max, s.mN = n;
  return s;
}

// Serves twice: as the payload of a table message, and in EntriesKeepToTheirOwnClass as a counted
// object whose class is not one of the messages.
ZPStreamInfoTablePtr EmptyTable() {
  return new ZPStreamInfoTable(90000, CAtomUUID{0x10000, 0x81}, CAtomUUID{}, 1, CModuleOrigin(), 9);
}

// The fixtures of message_vectors.py, field for field.
CCountedObjectPtr Fixture(const std::string& name) {
  // Names are the first field of the vector lines. An unknown name falls through to nullptr, which
  // the tests assert against, so a vector without a fixture stops its test instead of being
  // skipped.
  if (name == "message") return WithId(ZPMessagePtr(new ZPMessage(kDest, kSrc)));
  if (name == "message_zero_ids") return WithId(ZPMessagePtr(new ZPMessage(CAtomUUID{}, CAtomUUID{})));
  if (name == "request") return WithId(ZPRequestMessagePtr(new ZPRequestMessage(kChannel, kDest, kSrc)));
  // A zero channel also makes the constructor set mLegacyResponseMuxChannelID to 0, so this covers
  // the branch that the "request" fixture does not take.
  if (name == "request_no_channel") {
    return WithId(ZPRequestMessagePtr(new ZPRequestMessage(CAtomUUID{}, kDest, kSrc)));
  }
  if (name == "response") return WithId(ZPResponseMessagePtr(new ZPResponseMessage(kReq, kEFail, kDest, kSrc)));
  if (name == "table_message" || name == "table_message_null") {
    return WithId(ZPStreamTableMessagePtr(new ZPStreamTableMessage(
        kChannel, name == "table_message" ? EmptyTable() : nullptr, kDest, kSrc)));
  }
  if (name == "clock_sync" || name == "clock_sync_forever") {
    // Both values need the full 64-bit field: 123456789012 is above 2^32 (4294967296), and
    // INT64_MAX is the largest the type holds.
    const int64_t wall = name == "clock_sync" ? 123456789012 : INT64_MAX;
    return WithId(ZPClockSyncResponseMessagePtr(
        new ZPClockSyncResponseMessage(kReq, wall, CTimeValue(42, 0.25), kDest, kSrc)));
  }
  if (name == "latency") {
    // The two summaries differ in every field, so a writer or reader that exchanged them, or two
    // of their numbers, would change the result.
    return WithId(ZPLatencySummaryResponseMessagePtr(new ZPLatencySummaryResponseMessage(
        kReq, Summary(1.5, 0.25, 3.75, 7), Summary(2.5, 0.5, 9.0, 1000), kDest, kSrc)));
  }
  const ZPFeatureCode qclk = kZPFeatureClockQuery;
  if (name == "feature") {
    return WithId(ZPFeatureRequestMessagePtr(new ZPFeatureRequestMessage(
        kChannel, qclk, -5, 7, CStringBuilder("abc"), CStringBuilder(), kDest, kSrc)));
  }
  if (name == "feature_default") {
    return WithId(ZPFeatureRequestMessagePtr(new ZPFeatureRequestMessage(kChannel, qclk, kDest, kSrc)));
  }
  if (name == "notification") return WithId(ZPNotificationMessagePtr(new ZPNotificationMessage(Tag(0x203), kDest, kSrc)));
  if (name == "notification_unknown") {
    return WithId(ZPNotificationMessagePtr(new ZPNotificationMessage(Tag(-1), kDest, kSrc)));
  }
  if (name == "notification_null") {
    return WithId(ZPNotificationMessagePtr(new ZPNotificationMessage(nullptr, kDest, kSrc)));
  }
  return nullptr;
}

// The origin atom of a table ends with its writer process's three ids (its
// last three 'aUID' children): ours in our atoms, stand-ins in python's.
void SwapIds(Bytes& bytes, bool toStandIns) {
  // Overwrites the ids in place and keeps every length, so the enclosing atoms stay valid. With
  // toStandIns the bytes become comparable with python's; without it a python atom carries the ids
  // of this process, like one written here.
  const CModuleOrigin& local = GetLocalModuleOrigin();
  const uint64_t* ours[3] = {local.bootId, local.processId, local.moduleId};
  const uint32_t origin = kZPOriginAtomCode;
  // The origin atom sits at a depth that depends on the message, so each byte offset is tried for
  // its code instead of walking the tree. Messages without a table pass through unchanged.
  for (size_t start = 0; start + 8 <= bytes.size(); ++start) {
    if (std::memcmp(bytes.data() + start, &origin, 4) != 0) continue;
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + start + 4, 4);
    // The length field excludes the 8-byte header. Some vectors are malformed on purpose, so the
    // end is clamped to the buffer in case the stated length runs past it.
    const size_t end = std::min(bytes.size(), start + 8 + length);
    int32_t index = 0;
    for (size_t at = start + 8; at + 8 <= end; ++index) {
      uint32_t childLength = 0;
      std::memcpy(&childLength, bytes.data() + at + 4, 4);
      // Children 6, 7 and 8 are the three process ids. Each is a 32-byte 'aUID' atom: 8 bytes of
      // atom header, 8 of item header, then the 16 id bytes, hence at + 16 for the copy and at +
      // 32 for the bound.
      if (index >= 6 && index < 9 && at + 32 <= end) {
        // Index 6 gives first word 1, index 7 gives 2 and index 8 gives 3, each followed by
        // 0xB007; these have to match what message_vectors.py writes.
        const uint64_t standIn[2] = {static_cast<uint64_t>(index - 5), 0xB007};
        std::memcpy(bytes.data() + at + 16, toStandIns ? standIn : ours[index - 6], 16);
      }
      at += 8 + childLength;
    }
  }
}

// Bytes of the object as the given storage class writes them, with the process ids already
// replaced. Every comparison with a vector goes through here, because raw output of a table
// message differs from one process to the next.
template <class Storage>
Bytes Written(CCountedObject* object) {
  Storage storage;
  SerializeCountedObject(storage, object, true);
  Bytes out(storage.GetData(), storage.GetData() + storage.GetTotalSize());
  SwapIds(out, true);
  return out;
}

std::string TypeName(const CCountedObjectPtr& object) {
  return object == nullptr ? "(null)" : GetObjectTypeName(*object).GetText();
}

TEST(MessageAtomsTest, WritesThePythonBytesFromEveryStorageAndReadsThemBack) {
  const auto lines = ReadVectors("message_vectors", "atom", 1, true);
  // The exact count makes a missing or shortened vector file fail here; the loop below would
  // otherwise pass without checking anything.
  ASSERT_EQ(lines.size(), 14u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const CCountedObjectPtr object = Fixture(line.fields[0]);
    ASSERT_NE(object, nullptr);
    // Data and size come from two separate temporaries. Both live until the end of the full
    // expression, and both hold the same bytes because the object is not changed between the
    // writes.
    EXPECT_EQ(ToHex(Written<CSerAtom>(object.Get()).data(), Written<CSerAtom>(object.Get()).size()), line.rest);
    EXPECT_EQ(Written<CSerAtomExt8Buffer>(object.Get()), Written<CSerAtom>(object.Get()));
    EXPECT_EQ(Written<CSerAtomPlainBuffer>(object.Get()), Written<CSerAtom>(object.Get()));
    // The python atom reads as an object of the same class that writes it again.
    Bytes bytes = FromHex(line.rest);
    SwapIds(bytes, false);
    const CCountedObjectPtr read = DeserializeCountedObject(CSerAtomRef(bytes.data()), true);
    EXPECT_EQ(TypeName(read), TypeName(object));
    EXPECT_EQ(ToHex(Written<CSerAtomPlainBuffer>(read.Get()).data(), Written<CSerAtomPlainBuffer>(read.Get()).size()),
              line.rest);
  }
}

TEST(MessageAtomsTest, UUIDSectionIsTheDocumentedExample) {
  const auto lines = ReadVectors("message_vectors", "bytes", 1, true);
  ASSERT_EQ(lines.size(), 1u);
  // In order: the code 'aUID' in little-endian bytes, length 0x18 = 24, the UUID item's type, its
  // length 0x10 = 16, then the id itself, 01 followed by fifteen zero bytes. That is 32 bytes in
  // all.
  const std::string spec = "44495561" "18000000" "13000044" "10000000" "01" + std::string(30, '0');
  EXPECT_EQ(lines[0].rest, spec);
  // The destination section of a message whose destination is 1.
  ZPMessagePtr m = new ZPMessage(CAtomUUID{1, 0}, CAtomUUID{});
  const Bytes bytes = Written<CSerAtom>(m.Get());
  // Skips the 8-byte header of the 'zpMg' atom and the 24-byte MessageID item (8 of header, 16 of
  // id). The destination takes the next 32 bytes and the source the last 32, which makes 96.
  EXPECT_EQ(ToHex(bytes.data() + 8 + 24, 32), spec);
}

TEST(MessageAtomsTest, TextsMatchTheDocumentedForm) {
  const auto lines = ReadVectors("message_vectors", "text", 1, true);
  ASSERT_EQ(lines.size(), 11u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const CCountedObjectPtr object = Fixture(line.fields[0]);
    ASSERT_NE(object, nullptr);
    CStringBuilder text;
    // False would mean that no describer was found for the class, so this checks the registry
    // lookup as well as the text.
    ASSERT_TRUE(DescribeCountedObject(text, object.Get()));
    EXPECT_EQ(std::string(text.GetText()), line.rest);
  }
}

TEST(MessageAtomsTest, DigestsMatchPythonMD5OfTheDocumentedBytes) {
  const auto lines = ReadVectors("message_vectors", "digest", 2, false);
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const CCountedObjectPtr object = Fixture(line.fields[0]);
    ASSERT_NE(object, nullptr);
    CMD5Hash hash;
    ASSERT_TRUE(HashCountedObject(hash, object.Get()));
    uint8_t digest[16];
    hash.Final(digest);
    // The first field is the fixture's name and the second the expected digest in hex. Since the
    // digest covers fields in order, reordering the calls in an UpdateHash fails here even if the
    // same values are hashed.
    EXPECT_EQ(ToHex(digest, 16), line.fields[1]);
  }
}

TEST(MessageAtomsTest, ReadersRefuseMalformedAtomsWithTheirCodes) {
  const auto lines = ReadVectors("message_vectors", "read", 2, true);
  ASSERT_GE(lines.size(), 30u);
  std::map<std::string, CCountedObjectPtr> read;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    Bytes bytes = FromHex(line.rest);
    SwapIds(bytes, false);
    CCountedObjectPtr object;
    // Each line gives a name, the expected code in hex and the atom. Code 0 marks an atom that
    // must be accepted, and a refused one must leave object null.
    const int32_t code = ThrownCode([&] { object = DeserializeCountedObject(CSerAtomRef(bytes.data()), true); });
    // The code is compared unsigned: 0x8C010001 is negative as an int32_t, and sign extension to a
    // 64-bit unsigned long would give 0xFFFFFFFF8C010001, which differs from the parsed value.
    EXPECT_EQ(static_cast<uint32_t>(code), std::stoul(line.fields[1], nullptr, 16));
    EXPECT_EQ(object != nullptr, code == 0);
    read[line.fields[0]] = object;
  }
  // What the accepted ones read as.
  const auto message = read["message_uuid_only"].DynamicCast<ZPMessage>();
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->mDestinationID.IsZero() && message->mSourceID.IsZero());
  // The foreign child uses up the destination's place, giving a zero id, and the source is still
  // read from the next one. A reader that left the foreign child in place would lose the source
  // too.
  const auto shifted = read["message_second_child_uuid_item"].DynamicCast<ZPMessage>();
  ASSERT_NE(shifted, nullptr);
  EXPECT_TRUE(shifted->mDestinationID.IsZero());
  EXPECT_EQ(shifted->mSourceID, kSrc);
  const auto request = read["request_channel_other_child"].DynamicCast<ZPRequestMessage>();
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->mResponseMuxChannelID.IsZero());
  // A 'CCPt' holding just its code stands for a null table and is accepted, unlike a missing
  // 'CCPt'.
  const auto table = read["table_ccpt_code_only"].DynamicCast<ZPStreamTableMessage>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->mTable, nullptr);
  const auto grown = read["table_ccpt_child_after_table"].DynamicCast<ZPStreamTableMessage>();
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown->mTable, nullptr);
  // Text without its terminating NUL is read as empty and is not an error; the fields before it
  // keep their values.
  const auto feature = read["feature_text_without_nul"].DynamicCast<ZPFeatureRequestMessage>();
  ASSERT_NE(feature, nullptr);
  EXPECT_TRUE(feature->mPar2.IsEmpty());
  EXPECT_EQ(feature->mFeatureCode, kZPFeatureClockQuery);
  const auto notification = read["notification_ccpt_code_only"].DynamicCast<ZPNotificationMessage>();
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->mNotification, nullptr);
  const auto clock = read["clock_fraction_nan"].DynamicCast<ZPClockSyncResponseMessage>();
  ASSERT_NE(clock, nullptr);
  // NaN compares false with everything, so these two checks also prove that the NaN was replaced
  // by a number in [-0.5, 0.5).
  EXPECT_GE(clock->mTimeBaseClock.fraction, -0.5);
  EXPECT_LT(clock->mTimeBaseClock.fraction, 0.5);
  EXPECT_NE(read["extra_children"].DynamicCast<ZPClockSyncResponseMessage>(), nullptr);
}

TEST(MessageAtomsTest, EntriesKeepToTheirOwnClass) {
  const CCountedObjectPtr clock = Fixture("clock_sync");
  // The plain response's writer writes the response level of a clock-sync
  // response, but serialization by class name picks the clock-sync writer.
  CSerAtom atom;
  ZPResponseMessage::GetCountedSerializationEntryForAtom().writer(atom, clock.Get(), nullptr);
  EXPECT_EQ(atom.GetCode(), kZPResponseMessageCode);
  EXPECT_EQ(atom.GetTotalSize(), 140u);
  // Writes into the atom that still holds the 140-byte response. A size of 220 and not 360 shows
  // that the old content is replaced. The extra 80 bytes are the new header (8), 'LXts' (24) and
  // 'cfTS' (48).
  SerializeCountedObject(atom, clock.Get(), true);
  EXPECT_EQ(atom.GetCode(), kZPClockSyncResponseMessageCode);
  EXPECT_EQ(atom.GetTotalSize(), 220u);
  // 'sCSr' refuses an 'sMRs' atom; null is refused too.
  CSerAtom response;
  SerializeCountedObject(response, Fixture("response").Get(), true);
  EXPECT_FALSE(ZPClockSyncResponseMessage::GetCountedDeserializationEntry().checker(response.GetRef()));
  EXPECT_FALSE(ZPClockSyncResponseMessage::GetCountedDeserializationEntry().checker(CSerAtomRef()));
  // A writer handed another class throws 0x8C010003 and leaves an empty atom.
  const CCountedObjectPtr table = EmptyTable();
  CSerAtomPlainBuffer plain;
  // The atom starts with a code and an item, so code 0 and size 8, a bare header, can come from
  // nothing but the writer clearing it.
  plain.InitAtom(kZPMessageCode);
  plain.AppendInt32Item(1);
  EXPECT_EQ(static_cast<uint32_t>(ThrownCode([&] {
              ZPLatencySummaryResponseMessage::GetCountedSerializationEntryForPlainBuffer().writer(
                  plain, table.Get(), nullptr);
            })),
            0x8C010003u);
  EXPECT_EQ(plain.GetCode(), 0u);
  EXPECT_EQ(plain.GetTotalSize(), 8u);
  // Describe and Hash of another class add nothing.
  CStringBuilder text("x");
  // The second hash gets no input at all; equal digests at the end show that the refused hasher
  // added nothing to the first.
  CMD5Hash hash, untouched;
  EXPECT_FALSE(ZPMessage::GetCountedDeserializationEntry().describer(text, table.Get()));
  EXPECT_FALSE(ZPMessage::GetCountedDeserializationEntry().hasher(hash, table.Get()));
  EXPECT_STREQ(text.GetText(), "x");
  uint8_t a[16], b[16];
  hash.Final(a);
  untouched.Final(b);
  EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
  // Create reads only into a fresh object and only its own code.
  CCountedObjectPtr out;
  CCountedObjectPtr existing = Fixture("message");
  EXPECT_EQ(ThrownCode([&] { ZPMessage::GetCountedDeserializationEntry().reader(out, atom.GetRef(), &existing); }),
            static_cast<int32_t>(kResultFail));
  // The atom still holds the 'sCSr' atom from above. A 'zpMg' atom lies nested inside it, but the
  // reader checks the outermost code and does not search for its own.
  EXPECT_EQ(static_cast<uint32_t>(ThrownCode(
                [&] { ZPMessage::GetCountedDeserializationEntry().reader(out, atom.GetRef(), nullptr); })),
            0x8C010001u);
  EXPECT_EQ(out, nullptr);
}

// The endpoint group's chained registrations, of every length, answer the
// stream-table message's reader, which reads that class's atoms only.
template <int32_t... N>
std::vector<CCountedSerialization*> EndpointMessageTails(std::integer_sequence<int32_t, N...>) {
  // The sequence runs from 0 to 11 and the template takes 1 to 12, hence N + 1. Each length is a
  // separate instantiation, so a plain loop could not call them.
  return {&ZPRegisterEndpointMessageTail<N + 1>()...};
}

TEST(MessageAtomsTest, EveryEndpointTailAnswersTheStreamTableReader) {
  CSerAtom table;
  // An atom with a code and no children is enough for the checker, so its yes does not mean that
  // the reader will accept the content.
  table.InitAtom(kZPStreamTableMessageCode);
  CSerAtom clock;
  clock.InitAtom(kZPClockSyncResponseMessageCode);
  for (CCountedSerialization* entry :
       EndpointMessageTails(std::make_integer_sequence<int32_t, kZPEndpointMessageSteps>())) {
    ASSERT_EQ(entry, &ZPStreamTableMessage::GetCountedDeserializationEntry());
    EXPECT_STREQ(entry->className, "ZPStreamTableMessage");
    EXPECT_TRUE(entry->checker(table.GetRef()));
    EXPECT_FALSE(entry->checker(clock.GetRef()));
  }
  ZPRegisterCommunicatorMessageTail(-1);  // nothing to run
  ZPRegisterCommunicatorMessageTail(99);  // the whole order
  EXPECT_NE(FindCountedSerializationByTypeName("ZPFeatureRequestMessage"), nullptr);
}

}  // namespace
