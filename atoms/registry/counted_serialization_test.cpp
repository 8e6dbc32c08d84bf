#include "atoms/registry/counted_serialization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "atoms/registry/counted_serialization_entries.h"
#include "atoms/testing/atom_vectors.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"

namespace {

using atom_test::Bytes;
using atom_test::ThrownCode;

// Test classes: a thing with a value, a derived thing, a class that shares
// the thing's code but is no thing, and a node that holds another node as a
// counted field (to nest envelopes).
class CTestThing : public virtual CCountedObject {
 public:
  explicit CTestThing(int32_t value = 0) : value(value) {}
  int32_t value;
};
class CTestDerivedThing : public CTestThing {
 public:
  explicit CTestDerivedThing(int32_t value = 0, int32_t extra = 0) : CTestThing(value), extra(extra) {}
  int32_t extra;
};
class CTestImpostor : public virtual CCountedObject {};
class CTestNode : public virtual CCountedObject {
 public:
  CCountedPtr<CTestNode> child;
};

constexpr uint32_t kThingCode = MakeAtomCode("Tst1");
constexpr uint32_t kDerivedCode = MakeAtomCode("Tst2");
constexpr uint32_t kNodeCode = MakeAtomCode("Node");
constexpr uint32_t kOtherCode = MakeAtomCode("Othr");

// Readers that ran, by class.
std::atomic<int32_t> sThingReads{0};
std::atomic<int32_t> sImpostorReads{0};

struct CTestThingSerialization {
  using Class = CTestThing;
  static constexpr uint32_t kCode = kThingCode;
  static constexpr const char* kName = "(anonymous namespace)::CTestThing";
  static void Read(CCountedPtr<CTestThing>& out, CSerAtomRef atom) {
    ++sThingReads;
    CSerAtomCursor cursor(atom);
    const int32_t value = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
    out = new CTestThing(value);
  }
  template <class Storage>
  static void Write(Storage& atom, const CTestThing& thing) {
    atom.AppendInt32Item(thing.value);
  }
  static void Describe(CStringBuilder& text, const CTestThing& thing) {
    text.AppendFormat(32, "[Thing %d]", thing.value);
  }
  static void Hash(CMD5Hash& hash, const CTestThing& thing) { hash.UpdateInt(static_cast<uint32_t>(thing.value), 32); }
};
using CThingEntries = TCountedSerializationEntries<CTestThingSerialization>;

struct CTestDerivedSerialization {
  using Class = CTestDerivedThing;
  static constexpr uint32_t kCode = kDerivedCode;
  static constexpr const char* kName = "(anonymous namespace)::CTestDerivedThing";
  static void Read(CCountedPtr<CTestDerivedThing>& out, CSerAtomRef atom) {
    CSerAtomCursor cursor(atom);
    const int32_t value = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
    const int32_t extra = ReadInt32Item(cursor.TakeItem(kSerItemInt32));
    out = new CTestDerivedThing(value, extra);
  }
  template <class Storage>
  static void Write(Storage& atom, const CTestDerivedThing& thing) {
    atom.AppendInt32Item(thing.value).AppendInt32Item(thing.extra);
  }
  static void Describe(CStringBuilder& text, const CTestDerivedThing&) { text << "[Derived]"; }
  static void Hash(CMD5Hash&, const CTestDerivedThing&) {}
};
using CDerivedEntries = TCountedSerializationEntries<CTestDerivedSerialization>;

struct CTestNodeSerialization {
  using Class = CTestNode;
  static constexpr uint32_t kCode = kNodeCode;
  static constexpr const char* kName = "(anonymous namespace)::CTestNode";
  static void Read(CCountedPtr<CTestNode>& out, CSerAtomRef atom) {
    CCountedPtr<CTestNode> node(new CTestNode);
    CSerAtomCursor cursor(atom);
    node->child = ReadCountedPointerField<CTestNode>(cursor, kNodeCode);
    out = node;
  }
  template <class Storage>
  static void Write(Storage& atom, const CTestNode& node) {
    AppendCountedPointerField(atom, kNodeCode, node.child.Get());
  }
  static void Describe(CStringBuilder&, const CTestNode&) {}
  static void Hash(CMD5Hash&, const CTestNode&) {}
};
using CNodeEntries = TCountedSerializationEntries<CTestNodeSerialization>;

// The impostor accepts the thing's code, registered after the thing (so it
// is asked first). It is registered by hand: its reader counts its calls.
void ReadImpostor(CCountedObjectPtr& out, CSerAtomRef, CCountedObjectPtr*) {
  ++sImpostorReads;
  out = new CTestImpostor;
}
bool AcceptsThingCode(CSerAtomRef atom) { return atom.GetCode() == kThingCode; }
void ProbeImpostor() { throw static_cast<CTestImpostor*>(nullptr); }

// An entry for kOtherCode whose reader never makes anything.
void ReadNothing(CCountedObjectPtr& out, CSerAtomRef, CCountedObjectPtr*) { out = nullptr; }
bool AcceptsOtherCode(CSerAtomRef atom) { return atom.GetCode() == kOtherCode; }
void ProbeThing() { throw static_cast<CTestThing*>(nullptr); }

// Registers the test classes once: the thing, the derived thing, the node,
// then the impostor and the empty reader.
void RegisterTestClasses() {
  static const bool registered = [] {
    CThingEntries::RegisterInStartUpOrder();
    CDerivedEntries::RegisterInStartUpOrder();
    CNodeEntries::RegisterInStartUpOrder();
    CCountedSerialization impostor;
    impostor.reader = &ReadImpostor;
    impostor.checker = &AcceptsThingCode;
    impostor.className = "(anonymous namespace)::CTestImpostor";
    impostor.customCode = kThingCode;
    impostor.classType = &typeid(CTestImpostor);
    impostor.classProbe = &ProbeImpostor;
    EXPECT_EQ(RegisterCountedDeserialization(nullptr, impostor), 0);
    CCountedSerialization empty;
    empty.reader = &ReadNothing;
    empty.checker = &AcceptsOtherCode;
    empty.className = "EmptyReader";
    empty.customCode = kOtherCode;
    empty.classProbe = &ProbeThing;  // of the thing's kind, but it reads nothing
    EXPECT_EQ(RegisterCountedDeserialization(nullptr, empty), 0);
    return true;
  }();
  (void)registered;
}

class CountedSerializationTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

template <class Storage>
Bytes SerializedBytes(CCountedObject* object) {
  Storage storage;
  SerializeCountedObject(storage, object, true);
  return Bytes(storage.GetData(), storage.GetData() + storage.GetTotalSize());
}

// An atom whose payload is the given bytes.
CSerAtomPlainBuffer Container(uint32_t code, const Bytes& payload) {
  return CSerAtomPlainBuffer(code, payload.data(), static_cast<int64_t>(payload.size()), 0, false);
}

Bytes BytesOf(const CSerAtomPlainBuffer& atom) {
  return Bytes(atom.GetData(), atom.GetData() + atom.GetTotalSize());
}

TEST_F(CountedSerializationTest, RoundTripsThroughEveryStorage) {
  CCountedPtr<CTestThing> thing(new CTestThing(-7));
  const Bytes atom = SerializedBytes<CSerAtom>(thing.Get());
  EXPECT_EQ(atom, (Bytes{'1', 't', 's', 'T', 12, 0, 0, 0, 8, 0, 0, 0x44, 4, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(SerializedBytes<CSerAtomExt8Buffer>(thing.Get()), atom);
  EXPECT_EQ(SerializedBytes<CSerAtomPlainBuffer>(thing.Get()), atom);

  // (The impostor also accepts the code: only things may read here.)
  const CCountedObjectPtr back =
      DeserializeCountedObject(CSerAtomRef(atom.data()), true, nullptr, &IsCountedSerializationOfKind<CTestThing>);
  auto* read = dynamic_cast<CTestThing*>(back.Get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, -7);
  EXPECT_EQ(typeid(*read), typeid(CTestThing));

  CCountedPtr<CTestDerivedThing> derived(new CTestDerivedThing(3, 4));
  const Bytes derivedAtom = SerializedBytes<CSerAtomPlainBuffer>(derived.Get());
  const CCountedObjectPtr derivedBack = DeserializeCountedObject(
      CSerAtomRef(derivedAtom.data()), true, nullptr, &IsCountedSerializationOfKind<CTestThing>);
  auto* readDerived = dynamic_cast<CTestDerivedThing*>(derivedBack.Get());
  ASSERT_NE(readDerived, nullptr);
  EXPECT_EQ(readDerived->extra, 4);
}

TEST_F(CountedSerializationTest, MissingWritersAndReaders) {
  CCountedPtr<CTestImpostor> unregistered(new CTestImpostor);  // no writer entry
  CSerAtom atom;
  EXPECT_EQ(ThrownCode([&] { SerializeCountedObject(atom, unregistered.Get(), true); }), kSerSerializationMissing);
  EXPECT_EQ(ThrownCode([&] { SerializeCountedObject(atom, nullptr, true); }), kSerSerializationMissing);
  SerializeCountedObject(atom, unregistered.Get(), false);
  EXPECT_EQ(atom.GetCode(), 0u);
  EXPECT_EQ(atom.GetPayloadSize(), 0u);

  // A class written into CSerAtom only.
  class CAtomOnly : public virtual CCountedObject {};
  static CCountedSerializationWriterForAtom entry;
  if (entry.writer == nullptr) {
    CCountedSerializationWriterForAtom fields;
    fields.writer = [](CSerAtom& storage, CCountedObject*, CCountedObjectPtr*) -> CSerAtom& {
      storage.InitAtom(MakeAtomCode("Only"));
      return storage;
    };
    fields.classType = &typeid(CAtomOnly);
    ASSERT_EQ(RegisterCountedSerializationForAtom(&entry, fields), 0);
  }
  CCountedPtr<CAtomOnly> only(new CAtomOnly);
  SerializeCountedObject(atom, only.Get(), true);
  EXPECT_EQ(atom.GetCode(), MakeAtomCode("Only"));
  CSerAtomPlainBuffer plain;
  EXPECT_EQ(ThrownCode([&] { SerializeCountedObject(plain, only.Get(), true); }), kSerSerializationMissing);

  // Reading: nobody accepts the code, or the one that does makes nothing.
  const CSerAtomPlainBuffer unknown = Container(MakeAtomCode("Unkn"), {});
  EXPECT_EQ(ThrownCode([&] { DeserializeCountedObject(unknown.GetRef(), true); }), kSerSerializationMissing);
  EXPECT_EQ(DeserializeCountedObject(unknown.GetRef(), false), nullptr);
  EXPECT_EQ(DeserializeCountedObject(CSerAtomRef(), false), nullptr);
  const CSerAtomPlainBuffer other = Container(kOtherCode, {});
  EXPECT_EQ(ThrownCode([&] { DeserializeCountedObject(other.GetRef(), true); }), kSerDeserializationFailed);
  EXPECT_EQ(DeserializeCountedObject(other.GetRef(), false), nullptr);
}

TEST_F(CountedSerializationTest, NewestEntryReadsFirstWithoutADeclaredClass) {
  // Two classes accept 'Tst1': the newer one (the impostor) makes its object.
  CCountedPtr<CTestThing> thing(new CTestThing(1));
  const Bytes atom = SerializedBytes<CSerAtom>(thing.Get());
  const CCountedObjectPtr any = DeserializeCountedObject(CSerAtomRef(atom.data()), true);
  EXPECT_NE(dynamic_cast<CTestImpostor*>(any.Get()), nullptr);
  const CCountedSerialization* named = FindCountedSerializationByTypeName("(anonymous namespace)::CTestThing");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named, &CThingEntries::GetCountedDeserializationEntry());
  EXPECT_EQ(named->customCode, kThingCode);
  EXPECT_EQ(FindCountedSerializationByTypeName("CNoSuchClass"), nullptr);
}

TEST_F(CountedSerializationTest, AFieldOfADeclaredClassNeverBuildsAnotherClass) {
  // A thing field holding the thing's atom: the impostor, though newer and
  // accepting the code, never reads it.
  CCountedPtr<CTestThing> thing(new CTestThing(42));
  CSerAtom parent;
  parent.InitAtom(MakeAtomCode("Prnt"));
  AppendCountedPointerField(parent, kThingCode, thing.Get());
  const int32_t impostorReadsBefore = sImpostorReads;
  CSerAtomCursor cursor(parent.GetRef());
  const CCountedPtr<CTestThing> read = ReadCountedPointerField<CTestThing>(cursor, kThingCode);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->value, 42);
  EXPECT_EQ(sImpostorReads, impostorReadsBefore);

  // A derived thing travels in a thing field (its own code inside).
  CCountedPtr<CTestDerivedThing> derived(new CTestDerivedThing(5, 6));
  CSerAtomExt8Buffer parent2;
  parent2.InitAtom(MakeAtomCode("Prnt"));
  AppendCountedPointerField(parent2, kThingCode, derived.Get());
  CSerAtomCursor cursor2(parent2.GetRef());
  const CCountedPtr<CTestThing> read2 = ReadCountedPointerField<CTestThing>(cursor2, kThingCode);
  ASSERT_NE(dynamic_cast<CTestDerivedThing*>(read2.Get()), nullptr);

  // A derived-thing field given a plain thing's atom: the thing's reader is
  // not allowed to run, and only the impostor (not allowed either) is left.
  CSerAtom own;
  SerializeCountedObject(own, thing.Get(), true);
  CSerAtomPlainBuffer envelope;
  envelope.InitAtom(kCountedPointerAtomCode);
  envelope.AppendUInt32Item(kDerivedCode).AppendChild(own.GetRef());
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("Prnt"));
  holder.AppendChild(envelope.GetRef());
  const int32_t thingReadsBefore = sThingReads;
  CSerAtomCursor cursor3(holder.GetRef());
  EXPECT_EQ(ThrownCode([&] { ReadCountedPointerField<CTestDerivedThing>(cursor3, kDerivedCode); }),
            kSerNotSubclass);
  EXPECT_EQ(sThingReads, thingReadsBefore);
  EXPECT_EQ(sImpostorReads, impostorReadsBefore);

  EXPECT_TRUE(IsCountedSerializationOfKind<CTestThing>(CDerivedEntries::GetCountedDeserializationEntry()));
  EXPECT_TRUE(IsCountedSerializationOfKind<CCountedObject>(CDerivedEntries::GetCountedDeserializationEntry()));
  EXPECT_FALSE(IsCountedSerializationOfKind<CTestDerivedThing>(CThingEntries::GetCountedDeserializationEntry()));
  EXPECT_FALSE(IsCountedSerializationOfKind<CTestThing>(CNodeEntries::GetCountedDeserializationEntry()));
}

TEST_F(CountedSerializationTest, NullFieldIsTheCodeItemOnly) {
  CSerAtomPlainBuffer parent;
  parent.InitAtom(MakeAtomCode("Prnt"));
  AppendCountedPointerField(parent, kThingCode, nullptr);
  const Bytes expected{'t', 'n', 'r', 'P', 20, 0, 0, 0, 't', 'P', 'C', 'C', 12, 0, 0, 0,
                       7, 0, 0, 0x44, 4, 0, 0, 0, '1', 't', 's', 'T'};
  EXPECT_EQ(BytesOf(parent), expected);
  CSerAtomCursor cursor(parent.GetRef());
  EXPECT_EQ(ReadCountedPointerField<CTestThing>(cursor, kThingCode), nullptr);
  EXPECT_EQ(cursor.index, 1);
}

// Envelopes that must be refused, each inside a parent atom.
TEST_F(CountedSerializationTest, FieldReaderStrictness) {
  CCountedPtr<CTestThing> thing(new CTestThing(9));
  CSerAtomPlainBuffer own;
  SerializeCountedObject(own, thing.Get(), true);
  const Bytes ownBytes = BytesOf(own);
  auto item = [](uint32_t code, uint32_t value) {
    Bytes b(12);
    std::memcpy(b.data(), &code, 4);
    const uint32_t four = 4;
    std::memcpy(b.data() + 4, &four, 4);
    std::memcpy(b.data() + 8, &value, 4);
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes cut(ownBytes.begin(), ownBytes.end() - 1);
  struct Case {
    const char* name;
    uint32_t envelopeCode;
    Bytes payload;
    int32_t expected;
  } cases[] = {
      {"the derived class's code where the thing's is declared", kCountedPointerAtomCode,
       cat({item(kSerItemUInt32, kDerivedCode), ownBytes}), kSerLayoutError},
      {"no envelope", MakeAtomCode("CCPx"), cat({item(kSerItemUInt32, kThingCode)}), kSerLayoutError},
      {"code as an int32 item", kCountedPointerAtomCode, cat({item(kSerItemInt32, kThingCode)}), kSerLayoutError},
      {"no code item", kCountedPointerAtomCode, Bytes{}, kSerLayoutError},
      {"stray bytes after the code", kCountedPointerAtomCode,
       cat({item(kSerItemUInt32, kThingCode), Bytes{1, 2, 3}}), kSerLayoutError},
      {"object cut short", kCountedPointerAtomCode, cat({item(kSerItemUInt32, kThingCode), cut}), kSerLayoutError},
      {"object of an unregistered code", kCountedPointerAtomCode,
       cat({item(kSerItemUInt32, kThingCode), item(MakeAtomCode("Unkn"), 0)}), kSerSerializationMissing},
      {"object whose reader makes nothing", kCountedPointerAtomCode,
       cat({item(kSerItemUInt32, kThingCode), Bytes{'r', 'h', 't', 'O', 0, 0, 0, 0}}), kSerDeserializationFailed},
      {"malformed object", kCountedPointerAtomCode,
       cat({item(kSerItemUInt32, kThingCode), Bytes{'1', 't', 's', 'T', 0, 0, 0, 0}}), kSerLayoutError},
      {"a well-formed field", kCountedPointerAtomCode, cat({item(kSerItemUInt32, kThingCode), ownBytes}), 0},
  };
  for (const Case& c : cases) {
    const CSerAtomPlainBuffer envelope = Container(c.envelopeCode, c.payload);
    CSerAtomPlainBuffer parent;
    parent.InitAtom(MakeAtomCode("Prnt"));
    parent.AppendChild(envelope.GetRef());
    CSerAtomCursor cursor(parent.GetRef());
    EXPECT_EQ(ThrownCode([&] { ReadCountedPointerField<CTestThing>(cursor, kThingCode); }), c.expected) << c.name;
  }
}

// After its object an envelope may carry further whole children (a newer
// writer's additions): they are skipped unread, for every declared/carried
// pair a field allows. Bytes that are no whole child, or a child running
// past the envelope, still make it malformed before any reader runs, inside
// a nested envelope too.
TEST_F(CountedSerializationTest, OnlyWholeChildrenMayFollowTheObjectInAnEnvelope) {
  auto envelope = [](uint32_t declaredCode, const Bytes& object, const Bytes& trailing) {
    CSerAtomPlainBuffer atom;
    atom.InitAtom(kCountedPointerAtomCode);
    atom.AppendUInt32Item(declaredCode);
    Bytes out = BytesOf(atom);
    out.insert(out.end(), object.begin(), object.end());
    out.insert(out.end(), trailing.begin(), trailing.end());
    const uint32_t payloadSize = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &payloadSize, 4);
    return out;
  };
  auto header = [](uint32_t code, uint32_t size) {
    Bytes b(8);
    std::memcpy(b.data(), &code, 4);
    std::memcpy(b.data() + 4, &size, 4);
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  CCountedPtr<CTestThing> thing(new CTestThing(3));
  CCountedPtr<CTestDerivedThing> derived(new CTestDerivedThing(4, 5));
  CCountedPtr<CTestNode> node(new CTestNode);
  node->child = new CTestNode;
  const Bytes thingBytes = SerializedBytes<CSerAtomPlainBuffer>(thing.Get());
  const Bytes derivedBytes = SerializedBytes<CSerAtomPlainBuffer>(derived.Get());
  const Bytes nodeBytes = SerializedBytes<CSerAtomPlainBuffer>(node.Get());
  const Bytes leafBytes = SerializedBytes<CSerAtomPlainBuffer>(node->child.Get());
  const Bytes extraItem = cat({header(kSerItemInt32, 4), Bytes{7, 0, 0, 0}});

  struct Case {
    const char* name;
    uint32_t declaredCode;
    CCountedClassFilter filter;
    Bytes object;
    const std::type_info* made;
  } cases[] = {
      {"thing in a thing field", kThingCode, &IsCountedSerializationOfKind<CTestThing>, thingBytes,
       &typeid(CTestThing)},
      {"derived in a thing field", kThingCode, &IsCountedSerializationOfKind<CTestThing>, derivedBytes,
       &typeid(CTestDerivedThing)},
      {"derived in a derived field", kDerivedCode, &IsCountedSerializationOfKind<CTestDerivedThing>,
       derivedBytes, &typeid(CTestDerivedThing)},
      {"thing in an object field", kThingCode, &IsCountedSerializationOfKind<CCountedObject>, thingBytes,
       nullptr},  // the impostor, newer, reads it
      {"node in a node field", kNodeCode, &IsCountedSerializationOfKind<CTestNode>, nodeBytes,
       &typeid(CTestNode)},
  };
  auto read = [](const Bytes& field, const Case& c, CCountedObjectPtr* out) {
    CSerAtomPlainBuffer parent;
    parent.InitAtom(MakeAtomCode("Prnt"));
    parent.AppendChild(Container(kCountedPointerAtomCode, Bytes(field.begin() + 8, field.end())).GetRef());
    CSerAtomCursor cursor(parent.GetRef());
    return ThrownCode([&] { *out = ReadCountedPointerFieldObject(cursor, c.declaredCode, c.filter); });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const struct {
      const char* name;
      Bytes trailing;
    } skipped[] = {
        {"nothing", Bytes{}},
        {"the object again", c.object},
        {"an item of a code the field does not know", extraItem},
        {"an empty child and an item", cat({header(MakeAtomCode("Newr"), 0), extraItem})},
        {"a whole child of code 0", header(0, 0)},
    };
    for (const auto& s : skipped) {
      SCOPED_TRACE(s.name);
      CCountedObjectPtr object;
      ASSERT_EQ(read(envelope(c.declaredCode, c.object, s.trailing), c, &object), 0);
      ASSERT_NE(object, nullptr);
      const CCountedObject& made = *object;
      if (c.made != nullptr) {
        EXPECT_EQ(typeid(made), *c.made);
      }
    }

    const int32_t thingReads = sThingReads;
    const struct {
      const char* name;
      Bytes trailing;
    } refused[] = {
        {"one zero byte", Bytes{0}},
        {"one 0xFF byte", Bytes{0xFF}},
        {"seven bytes of a header", Bytes(7, 0)},
        {"a child one byte longer than what is left", cat({header(kSerItemInt32, 5), Bytes{7, 0, 0, 0}})},
        {"a child claiming 4 GB", cat({header(kSerItemInt32, 0xFFFFFFFFu), Bytes{7, 0, 0, 0}})},
        {"a whole child, then one byte", cat({extraItem, Bytes{0}})},
    };
    for (const auto& r : refused) {
      CCountedObjectPtr object;
      EXPECT_EQ(read(envelope(c.declaredCode, c.object, r.trailing), c, &object), kSerLayoutError) << r.name;
      EXPECT_EQ(object, nullptr) << r.name;
    }
    EXPECT_EQ(sThingReads, thingReads);  // refused before any reader ran
  }
  // Inside a nested envelope: a node whose own field carries its child and
  // then one stray byte, or then a whole extra child.
  const Case& nodeCase = cases[4];
  const Bytes badInner = BytesOf(Container(kNodeCode, envelope(kNodeCode, leafBytes, Bytes{0xAA})));
  const Bytes grownInner = BytesOf(Container(kNodeCode, envelope(kNodeCode, leafBytes, extraItem)));
  CCountedObjectPtr object;
  EXPECT_EQ(read(envelope(kNodeCode, badInner, Bytes{}), nodeCase, &object), kSerLayoutError);
  ASSERT_EQ(read(envelope(kNodeCode, grownInner, extraItem), nodeCase, &object), 0);
  const CCountedPtr<CTestNode> outer = object.DynamicCast<CTestNode>();
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(outer->child, nullptr);
  EXPECT_EQ(outer->child->child, nullptr);
}

TEST_F(CountedSerializationTest, NestingIsLimited) {
  auto chain = [](int32_t n) {
    CCountedPtr<CTestNode> head;
    for (int32_t i = 0; i < n; ++i) {
      CCountedPtr<CTestNode> node(new CTestNode);
      node->child = head;
      head = node;
    }
    CSerAtom parent;
    parent.InitAtom(MakeAtomCode("Prnt"));
    AppendCountedPointerField(parent, kNodeCode, head.Get());
    return parent;
  };
  const CSerAtom deepest = chain(kCountedPointerMaxDepth);
  CSerAtomCursor cursor(deepest.GetRef());
  CCountedPtr<CTestNode> read = ReadCountedPointerField<CTestNode>(cursor, kNodeCode);
  int32_t depth = 0;
  for (CTestNode* node = read.Get(); node != nullptr; node = node->child.Get()) ++depth;
  EXPECT_EQ(depth, kCountedPointerMaxDepth);

  const CSerAtom tooDeep = chain(kCountedPointerMaxDepth + 1);
  CSerAtomCursor cursor2(tooDeep.GetRef());
  EXPECT_EQ(ThrownCode([&] { ReadCountedPointerField<CTestNode>(cursor2, kNodeCode); }), kSerLayoutError);
  // The failed read left no depth behind.
  CSerAtomCursor cursor3(deepest.GetRef());
  EXPECT_NE(ReadCountedPointerField<CTestNode>(cursor3, kNodeCode), nullptr);
}

TEST_F(CountedSerializationTest, EntryFunctionsCheckTheirClassAndTheAuxSlot) {
  CCountedPtr<CTestThing> thing(new CTestThing(1));
  CSerAtomPlainBuffer own;
  SerializeCountedObject(own, thing.Get(), true);
  CCountedObjectPtr object;
  CCountedObjectPtr filled(new CTestImpostor);
  EXPECT_EQ(ThrownCode([&] { CThingEntries::ReadEntry(object, own.GetRef(), &filled); }), kResultFail);
  const CSerAtomPlainBuffer other = Container(kOtherCode, {});
  EXPECT_EQ(ThrownCode([&] { CThingEntries::ReadEntry(object, other.GetRef(), nullptr); }), kSerLayoutError);
  EXPECT_FALSE(CThingEntries::CheckEntry(CSerAtomRef()));

  // A writer empties the slot and refuses objects of other classes.
  CSerAtomPlainBuffer storage;
  CThingEntries::WriteEntry(storage, thing.Get(), &filled);
  EXPECT_EQ(filled, nullptr);
  CCountedPtr<CTestImpostor> impostor(new CTestImpostor);
  EXPECT_EQ(ThrownCode([&] { CThingEntries::WriteEntry(storage, impostor.Get(), nullptr); }), kSerWrongSerialization);
  EXPECT_EQ(ThrownCode([&] { CThingEntries::WriteEntry(storage, nullptr, nullptr); }), kSerWrongSerialization);
  // A derived object is written by the base class's writer as the base's atom.
  CCountedPtr<CTestDerivedThing> derived(new CTestDerivedThing(8, 9));
  CThingEntries::WriteEntry(storage, derived.Get(), nullptr);
  EXPECT_EQ(storage.GetCode(), kThingCode);
  EXPECT_EQ(storage.GetPayloadSize(), 12u);
}

TEST_F(CountedSerializationTest, DescribesAndHashesThroughTheEntries) {
  CCountedPtr<CTestThing> thing(new CTestThing(77));
  CStringBuilder text;
  EXPECT_TRUE(DescribeCountedObject(text, thing.Get()));
  EXPECT_STREQ(text.GetText(), "[Thing 77]");
  CCountedPtr<CTestImpostor> impostor(new CTestImpostor);  // described by name: no describer
  EXPECT_FALSE(DescribeCountedObject(text, impostor.Get()));
  EXPECT_FALSE(DescribeCountedObject(text, nullptr));
  EXPECT_STREQ(text.GetText(), "[Thing 77]");

  auto digest = [](CMD5Hash& hash) {
    uint8_t d[16];
    hash.Final(d);
    return Bytes(d, d + 16);
  };
  CMD5Hash viaRegistry, direct;
  UpdateCountedObject(viaRegistry, thing.Get());
  direct.UpdateInt(77, 32);
  EXPECT_EQ(digest(viaRegistry), digest(direct));
  // No hasher: the object's address; no object: a null pointer.
  CMD5Hash unhashed, address;
  EXPECT_FALSE(HashCountedObject(unhashed, impostor.Get()));
  UpdateCountedObject(unhashed, impostor.Get());
  address.UpdatePointer(static_cast<CCountedObject*>(impostor.Get()));
  EXPECT_EQ(digest(unhashed), digest(address));
  CMD5Hash null, nullPointer;
  UpdateCountedObject(null, nullptr);
  nullPointer.UpdatePointer(nullptr);
  EXPECT_EQ(digest(null), digest(nullPointer));
}

TEST_F(CountedSerializationTest, RegistrationPushesAtTheHeadFromAnyThread) {
  // Entries pushed concurrently (each made by the registration, as no
  // storage is given) all end up in the list, each once. The list outlives
  // the test, so entries of an earlier repeat are left out.
  const auto pushed = [] {
    std::vector<CCountedSerializationWriterForPlainBuffer*> list;
    for (auto* e = GetCountedSerializationListForPlainBuffer().load(); e != nullptr; e = e->next) {
      if (e->className != nullptr && std::strcmp(e->className, "(pushed)") == 0) list.push_back(e);
    }
    std::sort(list.begin(), list.end());
    return list;
  };
  const std::vector<CCountedSerializationWriterForPlainBuffer*> earlier = pushed();
  constexpr int32_t kThreads = 4;
  constexpr int32_t kEach = 50;
  std::vector<std::vector<CCountedSerializationWriterForPlainBuffer*>> made(kThreads);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int32_t i = 0; i < kEach; ++i) {
        CCountedSerializationWriterForPlainBuffer fields;
        fields.className = "(pushed)";
        CCountedSerializationWriterForPlainBuffer* entry = nullptr;
        if (RegisterCountedSerializationForPlainBuffer(nullptr, fields, &entry) == 0) made[t].push_back(entry);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<CCountedSerializationWriterForPlainBuffer*> expected;
  for (const auto& list : made) expected.insert(expected.end(), list.begin(), list.end());
  ASSERT_EQ(expected.size(), static_cast<size_t>(kThreads * kEach));
  const std::vector<CCountedSerializationWriterForPlainBuffer*> all = pushed();
  std::vector<CCountedSerializationWriterForPlainBuffer*> found;
  std::set_difference(all.begin(), all.end(), earlier.begin(), earlier.end(), std::back_inserter(found));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  // The newest registration is at the head.
  CCountedSerializationWriterForExt8Buffer storage;
  CCountedSerializationWriterForExt8Buffer fields;
  fields.className = "(static)";
  CCountedSerializationWriterForExt8Buffer* out = nullptr;
  ASSERT_EQ(RegisterCountedSerializationForExt8Buffer(&storage, fields, &out), 0);
  EXPECT_EQ(out, &storage);
  EXPECT_EQ(GetCountedSerializationListForExt8Buffer().load(), &storage);
  // Only because this entry lives on the test's stack: take it off again.
  GetCountedSerializationListForExt8Buffer().store(storage.next);
}

}  // namespace
