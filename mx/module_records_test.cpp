/*
 * Checks the record list, the description atoms, the choice of transport, sending and the
 * resetting of stubs, with FakeTransport playing the far end. The list is shared by the whole
 * process and not cleared between tests, so tests that add records use ids with a first half of
 * their own, such as 0x101 or 0x102. Transports live on the test's stack, so they must be off
 * their records before the test returns, either removed by hand or through Deactivate.
 */
#include "mx/module_records.h"

#include <gtest/gtest.h>

#include <thread>

#include "atoms/testing/atom_vectors.h"
#include "mx/exception_atoms.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"
#include "mx/testing/fake_transport.h"

namespace {

using atom_test::ThrownCode;
using mx_test::FakeTransport;
using mx_test::TestModuleID;

MxModuleDescription Described(const MxModuleID& id, const char* name, std::vector<std::string> aliases = {}) {
  MxModuleDescription description;
  description.id = id;
  description.name = name;
  description.aliases = std::move(aliases);
  return description;
}

TEST(MxModuleRecordTest, AFirstNameFillsAnEmptyRecordButNeverReplacesOne) {
  MxModuleRecord* unnamed = FindOrAddModuleByID(TestModuleID(0x101, 1));
  // The same pointer comes back: the record is filled in place, so pointers handed out earlier see
  // the name too.
  EXPECT_EQ(FindOrAddModule(Described(TestModuleID(0x101, 1), "core", {"c1"})), unnamed);
  EXPECT_EQ(DescriptionOf(unnamed).name, "core");
  EXPECT_EQ(DescriptionOf(unnamed).aliases, std::vector<std::string>{"c1"});

  MxModuleRecord* other = FindOrAddModule(Described(TestModuleID(0x101, 2), "other"));
  // The record already has a name, so the new description is dropped as a whole and alias x does
  // not arrive either.
  FindOrAddModule(Described(TestModuleID(0x101, 2), "core", {"x"}));
  EXPECT_EQ(DescriptionOf(other).name, "other");
  EXPECT_TRUE(DescriptionOf(other).aliases.empty());
  EXPECT_EQ(FindModuleByID(TestModuleID(0x101, 2)), other);
  EXPECT_EQ(FindModuleByID(TestModuleID(0x101, 3)), nullptr);
}

TEST(MxModuleRecordTest, NameAndAliasSearchesFindTheOldestRecord) {
  MxModuleRecord* older = FindOrAddModule(Described(TestModuleID(0x102, 1), "twin", {"shared-alias"}));
  // Only the id decides whether a record is new, so the same name and alias under another id make
  // a second record.
  FindOrAddModule(Described(TestModuleID(0x102, 2), "twin", {"shared-alias"}));
  EXPECT_EQ(FindModuleByAlias("shared-alias"), older);
  EXPECT_EQ(FindModuleByName("twin"), older);
  // The alias search does not look at names.
  EXPECT_EQ(FindModuleByAlias("twin"), nullptr);
}

TEST(MxModuleRecordTest, TheLocalNameIsSetOnceAndAliasesOnce) {
  // An empty name is ignored and does not use up the one chance to set it, so "tests" still counts
  // as the first.
  SetLocalModuleName("");
  SetLocalModuleName("tests");
  SetLocalModuleName("later");
  EXPECT_EQ(LocalModuleName(), "tests");
  AddLocalModuleAlias("alias-a");
  AddLocalModuleAlias("alias-a");
  AddLocalModuleAlias(nullptr);
  // The repeated alias and the null one leave no trace. This needs a local record to which nothing
  // else in the process has added aliases.
  EXPECT_EQ(DescriptionOf(LocalModuleRecord()).aliases, std::vector<std::string>{"alias-a"});
  const MxModuleEntryList announced = LocalModuleEntryList();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].description.id, LocalModuleID());
  EXPECT_EQ(announced[0].priority, 0);
}

TEST(MxModuleRecordTest, DescriptionAtomsRoundTripAndMisorderedOnesFail) {
  const MxModuleDescription written = Described(TestModuleID(0x0102030405060708, 0x1112131415161718), "core",
                                                {"first", "second"});
  CSerAtomPlainBuffer atom;
  WriteModuleDescription(atom, written);
  const MxModuleDescription read = ReadModuleDescription(atom.GetRef());
  EXPECT_EQ(read.id, written.id);
  EXPECT_EQ(read.name, "core");
  EXPECT_EQ(read.aliases, written.aliases);

  CSerAtomPlainBuffer id;
  // The outer atom serves only as a wrapper: its payload is the bare id item, which idItem below
  // refers to so that the cases can place it freely.
  id.InitAtom(0);
  AppendModuleID(id, written.id);
  CSerAtomPlainBuffer aliases;
  WriteTextList(aliases, {"a"});
  const CSerAtomRef idItem(id.GetPayload());
  // Each case departs in one point from the valid order of id, name and alias list, and its text
  // names the failing case in the output.
  struct Case {
    const char* what;
    std::function<void(CSerAtomPlainBuffer&)> build;
  } cases[] = {
      {"alias list before the name",
       [&](CSerAtomPlainBuffer& out) { out.AppendChild(idItem).AppendChild(aliases.GetRef()).AppendTextItem("n"); }},
      {"no id", [&](CSerAtomPlainBuffer& out) { out.AppendTextItem("n").AppendChild(aliases.GetRef()); }},
      {"an id of 15 bytes",
       [&](CSerAtomPlainBuffer& out) {
         // The item code is right and only the length is wrong, so this reaches the size check in
         // ReadModuleID: 15 is not 16.
         out.AppendScalarItem(kMxModuleIDItem, written.id.half, 15).AppendTextItem("n").AppendChild(aliases.GetRef());
       }},
      {"an alias that is not text",
       [&](CSerAtomPlainBuffer& out) {
         CSerAtomPlainBuffer bad;
         // The list has the expected code and place; it is the int32 inside it that ReadTextList
         // must refuse.
         bad.InitAtom(kMxListAtom);
         bad.AppendInt32Item(1);
         out.AppendChild(idItem).AppendTextItem("n").AppendChild(bad.GetRef());
       }},
      {"trailing item",
       [&](CSerAtomPlainBuffer& out) {
         // The first three items are valid, so it is the check for the end of the atom that must
         // throw.
         out.AppendChild(idItem).AppendTextItem("n").AppendChild(aliases.GetRef()).AppendInt32Item(0);
       }},
  };
  for (const Case& c : cases) {
    CSerAtomPlainBuffer bad;
    bad.InitAtom(kMxModuleDescriptionAtom);
    c.build(bad);
    EXPECT_EQ(ThrownCode([&] { ReadModuleDescription(bad.GetRef()); }), kSerLayoutError) << c.what;
  }
}

TEST(MxModuleRecordTest, TransportChoicePrefersThisThreadThenTheLowestPriorityThenTheNewest) {
  MxModuleRecord* record = FindOrAddModuleByID(TestModuleID(0x103, 1));
  const uint64_t self = MxGetCurrentThreadId();
  // Thread id 0, the default, means unbound; self + 1 serves as the id of some other thread.
  FakeTransport unbound5, bound60(0), boundHere5(self), boundElsewhere(self + 1);
  for (FakeTransport* transport : {&unbound5, &bound60, &boundHere5, &boundElsewhere}) transport->Activate();
  // By priority alone -1000 would win easily, but the foreign owner turns its score into
  // INT32_MAX.
  AddModuleTransport(record, &boundElsewhere, -1000);
  AddModuleTransport(record, &unbound5, 5);
  AddModuleTransport(record, &bound60, 60);
  AddModuleTransport(record, &boundHere5, 5);
  // Scores -95, 5 and 60; the other thread's transport is never chosen.
  MxTransport* chosen = ChooseTransport(record);
  EXPECT_EQ(chosen, &boundHere5);
  // ChooseTransport returns a transport already acquired, so each successful choice needs its own
  // Release.
  chosen->Release();
  RemoveModuleTransport(record, &boundHere5, 5);
  chosen = ChooseTransport(record);
  EXPECT_EQ(chosen, &unbound5);
  chosen->Release();
  // A transport bound to another thread cannot be held here even when active.
  EXPECT_FALSE(boundElsewhere.Acquire());
  RemoveModuleTransport(record, &unbound5, 5);
  RemoveModuleTransport(record, &bound60, 60);
  // Only the other thread's transport is left. Scoring passes it over, the last fallback pass does
  // try it, and Acquire refuses.
  EXPECT_EQ(ChooseTransport(record), nullptr);
  RemoveModuleTransport(record, &boundElsewhere, -1000);

  // Of two unbound transports of one priority the newest wins.
  FakeTransport older, newer;
  older.Activate();
  newer.Activate();
  AddModuleTransport(record, &older, 7);
  AddModuleTransport(record, &newer, 7);
  chosen = ChooseTransport(record);
  EXPECT_EQ(chosen, &newer);
  chosen->Release();
  // An inactive best choice gives way to the next usable one.
  newer.Deactivate(0);
  // The newer one still has the best score, 7 and newest, but cannot be used. The fallback pass
  // for unbound transports then moves on from it to the older one.
  chosen = ChooseTransport(record);
  EXPECT_EQ(chosen, &older);
  chosen->Release();
  RemoveModuleTransport(record, &older, 7);
  RemoveModuleTransport(record, &newer, 7);
  EXPECT_EQ(ModuleTransportCount(record), 0);
}

TEST(MxModuleRecordTest, SendingToAModuleWithoutTransportsFails) {
  // A record made from an id alone has no transports, so the request goes nowhere.
  MxModuleRecord* record = FindOrAddModuleByID(TestModuleID(0x104, 1));
  CSerAtomPlainBuffer request, reply;
  request.InitAtom(kMxBeginRequest);
  EXPECT_EQ(SendToModule(record, reply, request.GetRef(), kMxBeginReply), kMxResultNoTransport);
}

TEST(MxModuleRecordTest, SendingReleasesTheTransportAlsoWhenAnExceptionPasses) {
  MxModuleRecord* record = FindOrAddModuleByID(TestModuleID(0x105, 1));
  FakeTransport transport;
  transport.Link({{record, 0}});
  // The far end answers with a serialized exception instead of the expected reply, which must come
  // out of SendToModule as a C++ exception.
  transport.replies.push_back([](CSerAtomPlainBuffer& reply) {
    CSerAtomPlainBuffer thrown;
    SerializeException(MxGenericException(9, "far"), thrown);
    reply.InitAtom(kMxExceptionReply);
    reply.AppendChild(thrown.GetRef());
  });
  CSerAtomPlainBuffer request, reply;
  request.InitAtom(kMxBeginRequest);
  EXPECT_THROW(SendToModule(record, reply, request.GetRef(), kMxBeginReply), MxGenericException);
  // The call left by an exception, so a state of 0 shows that the guard in SendToModule gave the
  // use back during unwinding.
  EXPECT_EQ(transport.State(), 0);
  EXPECT_TRUE(transport.Deactivate(0));
}

TEST(MxModuleRecordTest, LosingTheLastTransportResetsBoundStubs) {
  MxModuleRecord* record = FindOrAddModuleByID(TestModuleID(0x106, 1));
  FakeTransport first, second;
  first.Link({{record, 1}});
  second.Link({{record, 2}});
  // The two stubs differ in their pinned field, which decides whether the module pointer survives
  // the reset.
  MxStub pinned{record, 0x1234, 1, 1, 1};
  MxStub loose{record, 0x5678, 0, 0, 1};
  AddModuleStub(record, &pinned);
  AddModuleStub(record, &loose);
  // Deactivating takes the transport's entry off the record. The second entry is still there, so
  // no reset happens yet.
  EXPECT_TRUE(first.Deactivate(0));
  EXPECT_EQ(pinned.value, 0x1234u);  // one transport is left
  EXPECT_TRUE(second.Deactivate(0));
  // The pinned stub still knows its module, but its value, kind and flag are zero.
  EXPECT_EQ(pinned.module, record);
  EXPECT_EQ(pinned.value, 0u);
  EXPECT_EQ(pinned.kind, 0);
  EXPECT_EQ(pinned.flag, 0);
  EXPECT_EQ(loose.module, nullptr);
  EXPECT_EQ(loose.value, 0u);
}

}  // namespace
