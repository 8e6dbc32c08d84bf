// The atoms of the seven classes against an independent writer (python's
// testdata/stream_info_vectors.py over tests/oracles/zp_atoms.py), the
// readers' rules for missing, foreign and malformed children, and the hop
// counts an origin gains when it is read elsewhere.
#include "streaming/endpoint/stream_info_atoms.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "atoms/testing/atom_vectors.h"
#include "base/system/mem_utils.h"
#include "base/text/md5_hash.h"
#include "gtest/gtest.h"

namespace {

using atom_test::Bytes;
using atom_test::FromHex;
using atom_test::ToHex;


// The three hop counts differ (1, 2, 3), and so do the three ids, so a reader or writer that swaps
// two of them changes the bytes. OriginGainsOneHopPerBoundary counts up from these same numbers.
CModuleOrigin FixtureOrigin() {
  CModuleOrigin o;
  o.bootId[0] = 0x12, o.bootId[1] = 0x11;
  o.processId[0] = 0x21;
  o.moduleId[0] = 0x32, o.moduleId[1] = 0x31;
  o.bootHops = 1, o.processHops = 2, o.moduleHops = 3;
  return o;
}

// The FeedGroup {0xABCD, 0} and the TableRev of 5 are the values ReaderCases expects after a
// foreign seventh child, so they must stay in step with the vectors.
ZPStreamInfoPtr Plain() {
  return new ZPStreamInfo(CCodecFormat{kCodecH264, 500000, 800000}, 0x20000, 90000,
                          CTimeValue(int64_t{77}), CAtomUUID{0x20000, 0x1234}, CAtomUUID{0xABCD, 0},
                          1, FixtureOrigin(), 5);
}

// The flags have bits set in both 32-bit halves, so losing either half shows in the bytes and in
// the reader checks.
ZPStreamInfoPtr Video() {
  CImageTraits image;
  image.mWidth = 1920;
  image.mHeight = 1080;
  image.mFormat.mFormat = MakeCodecFourCC("420v");
  CFrameRate rate{30000, 1001, 30000.0 / 1001.0};
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 4000000, 6000000}, image, rate, 90000,
                               CTimeValue(int64_t{1000}), 0x0001000000000002ull,
                               CImageRect(0.0, 0.0, 1.0, 0.5), 1, CAtomUUID{0x20000, 0x51},
                               CAtomUUID{}, 1, FixtureOrigin(), 7);
}

ZPStreamInfoPtr Audio() {
  return new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 1536000, 1536000}, CSoundTraits(6, 2, 48000),
                               1, 48000, CTimeValue(int64_t{-1}), 0x8000, CAtomUUID{0x30001, 0x61},
                               CAtomUUID{}, 1, FixtureOrigin(), 7);
}

// The log atom stores its flags as two uint32 items, low half first: 0x0000000100000002 becomes 2,
// then 1.
ZPStreamInfoPtr Log() {
  return new ZPStreamInfoLog(0x0000000100000002ull, 1000, 2, CAtomUUID{0x40001, 0x71}, CAtomUUID{}, 1,
                             FixtureOrigin(), 0);
}

// Streams go in one by one in the order given, and that order is what the 'mxSL' list and the
// class checks on "table3" depend on.
ZPStreamInfoTablePtr Table(std::initializer_list<ZPStreamInfoPtr> streams, CAtomUUID mux = {0x10000, 0x81}) {
  ZPStreamInfoTablePtr t = new ZPStreamInfoTable(90000, mux, CAtomUUID{}, 1, CModuleOrigin(), 9);
  for (const ZPStreamInfoPtr& s : streams) t->AddStream(s);
  return t;
}

ZPStreamInfoPtr Channel(std::initializer_list<ZPStreamInfoPtr> streams) {
  // "Front" and the empty string after it are written as neighbouring text items; LayoutDetails
  // searches for exactly that pair of items.
  ZPStreamInfoChannelPtr c = new ZPStreamInfoChannel(4, CAtomUUID{0xC2, 0xC1}, CAtomUUID{0xD1, 0}, "Front",
                                                     "", 3, 90000, "k=v", CAtomUUID{0x10000, 0x91},
                                                     CAtomUUID{}, 1, CModuleOrigin(), 9);
  for (const ZPStreamInfoPtr& s : streams) c->AddStream(s);
  return c;
}

// The names are the first field of the "atom" vectors. Each call builds a new object, so a test
// can compare a read object with an untouched one. An unknown name gives null, which the writing
// test reports as a failure.
CCountedObjectPtr Fixture(const std::string& name) {
  if (name == "plain") return Plain();
  if (name == "video") return Video();
  if (name == "audio") return Audio();
  if (name == "log") return Log();
  if (name == "table_empty") return Table({});
  if (name == "table3") return Table({Video(), Audio(), Log()});
  if (name == "channel") return Channel({Audio(), Table({Log()})});
  if (name == "timebase") {
    CTimeBase tb;
    // 0.25 is exact in binary while 0.111 is not, so the byte comparison also covers a double
    // whose mantissa is filled to the end.
    tb.era = CTimeValue(123456789, 0.25);
    tb.unit = CTimeValue(11111, 0.111);
    return new ZPEndpointTimeBase(tb, false);
  }
  return nullptr;
}

// The bytes are copied out because the storage, and the buffer it returns, end with this function.
// The storage type is a parameter so that one object can be written through each kind and the
// results compared.
template <class Storage>
Bytes Written(CCountedObject* object) {
  Storage storage;
  SerializeCountedObject(storage, object, true);
  return Bytes(storage.GetData(), storage.GetData() + storage.GetTotalSize());
}

// The writer's ids that every 'CLgB' origin atom ends with: this process's
// own in our atoms, stand-ins in python's (it cannot know ours).
CAtomUUID LocalId(int32_t i) {
  const CModuleOrigin& local = GetLocalModuleOrigin();
  const uint64_t* words = i == 0 ? local.bootId : (i == 1 ? local.processId : local.moduleId);
  return CAtomUUID{words[0], words[1]};
}
// Index 0 gives {1, 0xB007} and index 2 gives {3, 0xB007}. The vectors must carry these same
// words, or the hex comparison fails in every atom that has an origin.
CAtomUUID StandIn(int32_t i) { return CAtomUUID{static_cast<uint64_t>(i + 1), 0xB007}; }

// Overwrites the writer's ids of every 'CLgB' atom inside atom (i = 0 boot,
// 1 process, 2 module).
void SetWriterIds(uint8_t* atom, const CAtomUUID ids[3]) {
  // Walks the children recursively and patches in place. No length changes, so the sizes in the
  // enclosing headers stay right. Origins inside nested tables are reached too.
  CSerAtomCursor cursor{CSerAtomRef(atom)};
  const bool origin = CSerAtomRef(atom).GetCode() == kZPOriginAtomCode;
  for (CSerAtomRef child = cursor.NextItem(); child; child = cursor.NextItem()) {
    uint8_t* bytes = const_cast<uint8_t*>(child.GetData());
    // The first six children of an origin are the record's own three ids and three hop counts.
    // Children 7, 8 and 9 take ids[0], ids[1] and ids[2]; an origin must have no more than nine
    // children, since ids has only three entries.
    if (origin && cursor.index >= 7) {
      // GetData points at the child's own header. Skipping 16 bytes passes two 8-byte headers
      // (code and size), that of the 'aUID' atom and that of the item inside it, and lands on the
      // 16 id bytes.
      std::memcpy(bytes + 16, &ids[cursor.index - 7], 16);  // 'aUID' { UUID item }
    } else if ((child.GetCode() & 0xFF000000u) != 0x44000000u) {
      // Codes with the high byte 0x44, such as the uint32 item 0x44000007, hold raw values.
      // Walking into one would take its payload for atom headers.
      SetWriterIds(bytes, ids);
    }
  }
}

// Takes the vector by value, so the caller's bytes keep their ids and only the returned copy is
// patched.
Bytes WithWriterIds(Bytes bytes, const CAtomUUID ids[3]) {
  SetWriterIds(bytes.data(), ids);
  return bytes;
}
Bytes ToStandIns(const Bytes& bytes) {
  const CAtomUUID ids[3] = {StandIn(0), StandIn(1), StandIn(2)};
  return WithWriterIds(bytes, ids);
}
// Needed before reading a vector: with foreign ids the reader would count a crossed boundary, for
// example bootHops 1 would become 2, and the object would no longer write back to the same bytes.
Bytes FromStandIns(const Bytes& bytes) {
  const CAtomUUID ids[3] = {LocalId(0), LocalId(1), LocalId(2)};
  return WithWriterIds(bytes, ids);
}

// The code a call throws, 0 when it returns.
template <class F>
uint32_t ThrownBy(F&& f) {
  // Only int is caught, so an exception of another type still fails the test. The cast turns the
  // negative int into the usual form: -2147467259 becomes 0x80004005.
  try {
    f();
  } catch (int code) {
    return static_cast<uint32_t>(code);
  }
  return 0;
}

class StreamInfoAtoms : public testing::Test {
 protected:
  // Runs before every test in the fixture, so registration is repeated within one process and has
  // to tolerate that.
  void SetUp() override { RegisterStreamInfoClasses(); }
};

TEST_F(StreamInfoAtoms, FixturesWriteThePythonBytesInEveryStorage) {
  const auto lines = atom_test::ReadVectors("stream_info_vectors", "atom", 2, false);
  // One line for each name Fixture knows; the count keeps a shortened vector file from passing
  // unnoticed.
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& line : lines) {
    const std::string& name = line.fields[0];
    const CCountedObjectPtr object = Fixture(name);
    ASSERT_NE(object, nullptr) << name;
    const Bytes atom = Written<CSerAtom>(object);
    EXPECT_EQ(Written<CSerAtomExt8Buffer>(object), atom) << name;
    EXPECT_EQ(Written<CSerAtomPlainBuffer>(object), atom) << name;
    // The patched temporary lives until the end of the full expression, so its data pointer is
    // still valid inside ToHex. Patching keeps the length, so the size of the unpatched atom fits.
    EXPECT_EQ(ToHex(ToStandIns(atom).data(), atom.size()), line.fields[1]) << name;
  }
}

TEST_F(StreamInfoAtoms, PythonAtomsReadBackToTheSameObjects) {
  for (const auto& line : atom_test::ReadVectors("stream_info_vectors", "atom", 2, false)) {
    const std::string& name = line.fields[0];
    const Bytes theirs = FromStandIns(FromHex(line.fields[1]));
    const CCountedObjectPtr object = DeserializeCountedObject(CSerAtomRef(theirs.data()), true);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_STREQ(GetObjectTypeName(*object).GetText(), GetObjectTypeName(*Fixture(name)).GetText()) << name;
    // Written by this process, read by this process: nothing changes.
    EXPECT_EQ(Written<CSerAtom>(object), theirs) << name;
    CMD5Hash a, b;
    UpdateCountedObject(a, object);
    UpdateCountedObject(b, Fixture(name));
    EXPECT_EQ(a.Compare(b), 0) << name;
    // Tables and channels stop here, having been compared by type name, bytes and hash. A time
    // base goes on, but the cast below gives null for it.
    if (name != "plain" && name != "video" && name != "audio" && name != "log" && name != "timebase") continue;
    // Descriptions read back equal their fixtures.
    if (const auto info = object.DynamicCast<ZPStreamInfo>(); info != nullptr) {
      EXPECT_TRUE(info->IsEqual(Fixture(name).DynamicCast<ZPStreamInfo>())) << name;
    }
  }
  // A table keeps its streams' classes and order.
  const Bytes table = Written<CSerAtom>(Fixture("table3"));
  const auto read = DeserializeCountedObject(CSerAtomRef(table.data()), true).DynamicCast<ZPStreamInfoTable>();
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetStreamCount(), 3);
  // One iterator steps through all three checks, so they must stay in list order.
  auto it = read->GetStreams().begin();
  EXPECT_NE(dynamic_cast<ZPStreamInfoVideo*>(it->Get()), nullptr);
  EXPECT_NE(dynamic_cast<ZPStreamInfoAudio*>((++it)->Get()), nullptr);
  EXPECT_NE(dynamic_cast<ZPStreamInfoLog*>((++it)->Get()), nullptr);
}

// Each line holds a name, the expected code in hex and an atom. Code 0 means the atom must read;
// any other value must be the code thrown.
TEST_F(StreamInfoAtoms, ReaderCases) {
  const auto lines = atom_test::ReadVectors("stream_info_vectors", "read", 3, false);
  ASSERT_FALSE(lines.empty());
  std::map<std::string, CCountedObjectPtr> made;
  for (const auto& line : lines) {
    const std::string& name = line.fields[0];
    const uint32_t expected = static_cast<uint32_t>(std::stoul(line.fields[1], nullptr, 16));
    const Bytes atom = FromStandIns(FromHex(line.fields[2]));
    CCountedObjectPtr object;
    EXPECT_EQ(ThrownBy([&] { object = DeserializeCountedObject(CSerAtomRef(atom.data()), true); }), expected)
        << name;
    if (expected == 0) {
      ASSERT_NE(object, nullptr) << name;
      // Keeps the object for the field checks below, which look it up by name. Those names must be
      // in the vectors with an expected code of 0, as a lookup of any other name gives a null
      // pointer.
      made[name] = object;
    }
  }
  const auto info = [&](const char* name) { return made[name].DynamicCast<ZPStreamInfo>(); };

  const auto shortLevel = info("level_ends_after_timescale");
  ASSERT_NE(shortLevel, nullptr);
  EXPECT_EQ(shortLevel->TimeScaleHz, 90000);
  EXPECT_TRUE(shortLevel->MuxChannelID.IsZero());
  EXPECT_TRUE(shortLevel->StreamUUID.IsZero());
  EXPECT_TRUE(shortLevel->FeedGroup.IsZero());
  EXPECT_EQ(shortLevel->GetTranslationTB(), nullptr);
  EXPECT_EQ(shortLevel->ProxyMode, kZPProxyModeUnproxied);
  EXPECT_EQ(shortLevel->TableRev, 0);
  // The OR is zero only when all three counts are zero, so one check covers them; it also shows
  // that a defaulted origin gains no hops.
  EXPECT_EQ(shortLevel->Origin.bootHops | shortLevel->Origin.processHops | shortLevel->Origin.moduleHops, 0);

  // The foreign seventh child is consumed: the eighth still reads as FeedGroup.
  const auto seventh = info("seventh_child_other");
  ASSERT_NE(seventh, nullptr);
  EXPECT_EQ(seventh->GetTranslationTB(), nullptr);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(seventh->FeedGroup, (CAtomUUID{0xABCD, 0}));
  EXPECT_EQ(seventh->TableRev, 5);
  EXPECT_EQ(info("no_translation_tb")->GetTranslationTB(), nullptr);

  // This table and the next read without an error yet hold no streams, because an entry without an
  // object adds nothing.
  EXPECT_EQ(made["list_entry_empty"].DynamicCast<ZPStreamInfoTable>()->GetStreamCount(), 0);
  EXPECT_EQ(made["streams_1024"].DynamicCast<ZPStreamInfoTable>()->GetStreamCount(), 0);

  const auto log = made["log_low_half_only"].DynamicCast<ZPStreamInfoLog>();
  // The low half alone gives 2; the missing high half counts as 0 and the missing Track as 1.
  EXPECT_EQ(log->Flags, 2u);
  EXPECT_EQ(log->Track, 1);

  const auto video = made["video_without_region_track"].DynamicCast<ZPStreamInfoVideo>();
  EXPECT_TRUE(video->Region.IsZero());
  EXPECT_EQ(video->Track, 1);
  EXPECT_EQ(video->Flags, 0x0001000000000002ull);

  const auto timeBase = made["timebase_unnormalised"].DynamicCast<ZPEndpointTimeBase>();
  ASSERT_NE(timeBase, nullptr);
  // 9 with a fraction of -0.25 stands for 8.75. The fraction may be negative beside a positive
  // whole, so a reader that gave 8 and 0.75 would fail here.
  EXPECT_EQ(timeBase->GetTimeBase().era.whole, 9);
  EXPECT_EQ(timeBase->GetTimeBase().era.fraction, -0.25);
  EXPECT_EQ(timeBase->GetTimeBase().unit.whole, 1);
  EXPECT_EQ(timeBase->GetTimeBase().unit.fraction, 0.0);

  const auto channel = made["channel_text_without_nul"].DynamicCast<ZPStreamInfoChannel>();
  // Text without its terminator reads as empty, but its item is still consumed, so the later
  // Metadata and Num keep their places.
  EXPECT_TRUE(channel->Name.IsEmpty());
  EXPECT_STREQ(channel->Metadata.GetText(), "k=v");
  EXPECT_EQ(channel->Num, 4);
}

TEST_F(StreamInfoAtoms, RegistryRefusesSideObjectsAndForeignObjects) {
  const Bytes atom = Written<CSerAtom>(Plain());
  CCountedObjectPtr side = Plain();
  // The stream info entry accepts no side object: a non-null third argument throws even though the
  // atom itself is valid.
  EXPECT_EQ(ThrownBy([&] { DeserializeCountedObject(CSerAtomRef(atom.data()), true, &side); }), 0x80004005u);
  CSerAtom storage;
  CCountedObjectPtr timeBase = Fixture("timebase");
  // An entry writes only its own class; given a time base, the stream info entry throws a code
  // different from the layout error.
  EXPECT_EQ(ThrownBy([&] { ZPStreamInfoEntries::WriteEntry(storage, timeBase.Get(), nullptr); }), 0x8C010003u);
  CStringBuilder text("x");
  // A base-class object is no match for the video entry. It answers false and leaves the text as
  // it was, which the next check confirms.
  EXPECT_FALSE(ZPStreamInfoVideoEntries::DescribeEntry(text, Plain().Get()));
  EXPECT_STREQ(text.GetText(), "x");
  // Registering again adds nothing: the same entries answer.
  CCountedSerialization* first = &ZPStreamInfoEntries::GetCountedDeserializationEntry();
  RegisterStreamInfoClasses();
  EXPECT_EQ(&ZPStreamInfoEntries::GetCountedDeserializationEntry(), first);
  EXPECT_EQ(FindCountedSerializationByTypeName("ZPStreamInfoTable"),
            &ZPStreamInfoTableEntries::GetCountedDeserializationEntry());
}

// The writer's ids in a 'CLgB' atom against the reader's decide the hops.
TEST_F(StreamInfoAtoms, OriginGainsOneHopPerBoundary) {
  // Matches none of this process's ids, so wherever it is used the reader sees a boundary.
  const CAtomUUID other{0x99, 0x77};
  // The expected counts start from the fixture's 1, 2, 3. Only the widest boundary crossed adds a
  // hop: on another machine all three ids differ, yet only bootHops grows, from 1 to 2.
  struct Case {
    const char* what;
    CAtomUUID boot, process, module;
    int32_t bootHops, processHops, moduleHops;
  } cases[] = {
      {"same module", LocalId(0), LocalId(1), LocalId(2), 1, 2, 3},
      {"other module of this process", LocalId(0), LocalId(1), other, 1, 2, 4},
      {"other process on this machine", LocalId(0), other, other, 1, 3, 3},
      {"other machine", other, other, other, 2, 2, 3},
  };
  for (const Case& c : cases) {
    const CAtomUUID ids[3] = {c.boot, c.process, c.module};
    const Bytes atom = WithWriterIds(Written<CSerAtom>(Plain()), ids);
    const auto read = DeserializeCountedObject(CSerAtomRef(atom.data()), true).DynamicCast<ZPStreamInfo>();
    ASSERT_NE(read, nullptr) << c.what;
    EXPECT_EQ(read->Origin.bootHops, c.bootHops) << c.what;
    EXPECT_EQ(read->Origin.processHops, c.processHops) << c.what;
    EXPECT_EQ(read->Origin.moduleHops, c.moduleHops) << c.what;
  }
  // Peer-supplied counts stop at the largest int32.
  ZPStreamInfoPtr far = Plain();
  far->Origin.bootHops = INT32_MAX;
  // All three ids are foreign, so bootHops is the count due to grow; with a matching boot id the
  // limit would not be tested.
  const CAtomUUID elsewhere[3] = {other, other, other};
  const Bytes atom = WithWriterIds(Written<CSerAtom>(far), elsewhere);
  const auto read = DeserializeCountedObject(CSerAtomRef(atom.data()), true).DynamicCast<ZPStreamInfo>();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Origin.bootHops, INT32_MAX);
}

TEST_F(StreamInfoAtoms, LayoutDetails) {
  // An empty translation time base is a 'CCPt' of the code item alone.
  ZPStreamInfoPtr bare = Plain();
  bare->SetTranslationTB(nullptr);
  const Bytes atom = Written<CSerAtom>(bare);
  // Little-endian bytes: the code 'CCPt', size 12, then a uint32 item (code 0x44000007, size 4)
  // holding 'SEtb'. The 12 is the item's 8-byte header plus its 4 bytes, so an envelope that also
  // held an object would have a larger size and not match.
  const Bytes empty = FromHex("74504343" "0c000000" "07000044" "04000000" "62744553");
  EXPECT_NE(std::search(atom.begin(), atom.end(), empty.begin(), empty.end()), atom.end());
  // A name of five characters is a text item of six bytes; an empty one of one.
  const Bytes channel = Written<CSerAtom>(Channel({}));
  // The second item's header directly follows the six bytes of "Front" and its terminator, so this
  // also shows that items are not padded.
  const Bytes name = FromHex("30000044" "06000000" "46726f6e7400" "30000044" "01000000" "00");
  EXPECT_NE(std::search(channel.begin(), channel.end(), name.begin(), name.end()), channel.end());
  // Printing and hashing through the registry match the classes' own.
  const ZPStreamInfoPtr table = Table({Video(), Audio()});
  CStringBuilder viaRegistry, own;
  // The table is held through a base-class pointer, so both the registry and the direct call must
  // reach the table's own Print for the texts to agree.
  ASSERT_TRUE(DescribeCountedObject(viaRegistry, table.Get()));
  table->Print(own);
  EXPECT_STREQ(viaRegistry.GetText(), own.GetText());
}

}  // namespace
