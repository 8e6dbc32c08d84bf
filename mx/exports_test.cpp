#include "mx/exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/objects/mx_generic_exception.h"
#include "mx/exception_atoms.h"
#include "mx/export_directory.h"
#include "mx/testing/fake_transport.h"

namespace {

using mx_test::FakeTransport;
using mx_test::TestModuleID;

int32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const MxGenericException& e) {
    return e.GetCode();
  }
  return 0;
}

TEST(MxExportRegistryTest, TheFirstRegistrationStaysAndKeysNameTheirExport) {
  RegisterExport("Foo::Bar", 1, 2);
  RegisterExport("Foo::Bar", 1, 2);
  EXPECT_EQ(CodeOf([] { RegisterExport("Foo::Bar", 1, 3); }), kMxResultExportConflict);
  EXPECT_EQ(CodeOf([] { RegisterExport("Foo::Bar", 4, 2); }), kMxResultExportConflict);
  MxExportValue value;
  ASSERT_TRUE(FindExport("Foo::Bar", &value));
  EXPECT_EQ(value.address, 1u);
  EXPECT_EQ(value.key, 2u);
  EXPECT_FALSE(FindExport(nullptr, &value));
  EXPECT_EQ(ExportNameOfKey(2), "Foo::Bar");
  EXPECT_EQ(ExportNameOfKey(3), "");
  EXPECT_EQ(ExportNameOfKey(0), "");
  // Filed in the directory under its class.
  ASSERT_NE(ExportDirectory(), nullptr);
  ASSERT_NE(ExportDirectory()->FindClass("Foo"), nullptr);
  EXPECT_NE(ExportDirectory()->FindMember("Foo::Bar"), nullptr);
}

int32_t sStubRuns = 0;
int32_t CountingStub(MxCallContext& context) {
  ++sStubRuns;
  context.reply->AppendInt32Item(TakeScalarItem<int32_t>(context.cursor, kSerItemInt32) * 2);
  return 0;
}

TEST(MxExportCallTest, OnlyRegisteredKeysAreCalled) {
  const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&CountingStub));
  RegisterExport("Calls::Twice", 0, key);
  FakeTransport transport;
  struct Case {
    uint64_t key;
    uint32_t replyCode;
    int32_t answer;
  } cases[] = {{key, kMxCallReply, 42}, {key + 1, kMxErrorReply, kMxResultUnknownTarget},
               {0, kMxErrorReply, kMxResultUnknownTarget}};
  for (const Case& c : cases) {
    sStubRuns = 0;
    CSerAtomPlainBuffer request, reply;
    request.InitAtom(kMxCallRequest);
    AppendModuleID(request, LocalModuleID());
    request.AppendUInt64Item(c.key);
    request.AppendInt32Item(21);
    transport.ServeCaptured(reply, request.GetRef());
    ASSERT_EQ(reply.GetCode(), c.replyCode) << c.key;
    CSerAtomCursor cursor(reply.GetRef());
    EXPECT_EQ(TakeScalarItem<int32_t>(cursor, kSerItemInt32), c.answer);
    EXPECT_EQ(sStubRuns, c.replyCode == kMxCallReply ? 1 : 0);
  }
}

TEST(MxExportLookupTest, AnswersAreTakenOnlyFromTheModuleAsked) {
  // Declared before the transports: a transport that goes resets the stubs
  // bound through it, so they must outlive it.
  MxStub stub, byKey;
  MxModuleRecord* target = FindOrAddModuleByID(TestModuleID(0x301, 1));
  FakeTransport transport(0, 1);
  transport.Link({{target, 0}});
  auto answerAs = [](const MxModuleID& id) {
    return [id](CSerAtomPlainBuffer& r) {
      r.InitAtom(kMxLookupReply);
      AppendModuleID(r, id);
      r.AppendUInt64Item(0xA0);
      r.AppendUInt64Item(0xB0);
    };
  };
  MxLookupAnswer answer;
  transport.replies.push_back(answerAs(TestModuleID(0x301, 2)));
  EXPECT_EQ(LookupExport("X::y", target, &answer), kMxResultNoExport);
  transport.replies.push_back([](CSerAtomPlainBuffer& r) {
    r.InitAtom(kMxErrorReply);
    r.AppendInt32Item(kMxResultNoExport);
  });
  EXPECT_EQ(LookupExport("X::y", target, &answer), kMxResultNoExport);

  // Binding over a transport of kind 1 keeps the direct address, over kind 0
  // the call key.
  transport.replies.push_back(answerAs(target->id));
  ASSERT_EQ(BindStub(&stub, "X::y", target), 0);
  EXPECT_EQ(stub.module, target);
  EXPECT_EQ(stub.value, 0xA0u);
  EXPECT_EQ(stub.kind, 1);
  FakeTransport keyed(0, 0);
  MxModuleRecord* other = FindOrAddModuleByID(TestModuleID(0x301, 3));
  keyed.Link({{other, 0}});
  keyed.replies.push_back(answerAs(other->id));
  ASSERT_EQ(BindStub(&byKey, "X::y", other), 0);
  EXPECT_EQ(byKey.value, 0xB0u);
  EXPECT_EQ(byKey.kind, 0);
  // Losing the module's transport unbinds the stub.
  EXPECT_TRUE(keyed.Deactivate(0));
  EXPECT_EQ(byKey.value, 0u);
  EXPECT_EQ(byKey.module, nullptr);

  // A malformed answer fails the atom check.
  transport.replies.push_back([](CSerAtomPlainBuffer& r) { r.InitAtom(kMxLookupReply); });
  EXPECT_THROW(LookupExport("X::y", target, &answer), int);
}

TEST(MxStubTableTest, GrowsThroughTheListedPrimesCountingOnlyNewEntries) {
  EXPECT_EQ(MxStubTable::PrimeAtLeast(10000), 12289);
  EXPECT_EQ(MxStubTable::PrimeAtLeast(12582918), 50331653);
  EXPECT_EQ(MxStubTable::PrimeAtLeast(100663320), -1);
  EXPECT_EQ(CodeOf([] { MxStubTable table(100663320); }), kMxResultStubTableFull);
  MxStubTable table;
  EXPECT_EQ(table.Capacity(), 12289);
  EXPECT_EQ(table.Limit(), 1228);
  const MxModuleID id = TestModuleID(0x401, 1);
  std::vector<MxStub*> stubs;
  for (uint64_t key = 1; key <= 1228; ++key) stubs.push_back(table.StubFor(key, id));
  EXPECT_EQ(table.Capacity(), 12289);
  EXPECT_EQ(table.StubFor(1, id), stubs[0]);  // known keys add nothing
  stubs.push_back(table.StubFor(1229, id));
  EXPECT_EQ(table.Capacity(), 24593);
  EXPECT_EQ(table.Used(), 1);
  for (uint64_t key = 1230; key < 1229 + 2459; ++key) table.StubFor(key, id);
  EXPECT_EQ(table.Capacity(), 24593);
  table.StubFor(1229 + 2459, id);
  EXPECT_EQ(table.Capacity(), 49157);
  // Every stub survives the growths at its address.
  for (uint64_t key = 1; key <= 1229; ++key) ASSERT_EQ(table.StubFor(key, id), stubs[key - 1]) << key;
  // The module id is part of the key.
  MxStub* elsewhere = table.StubFor(1, TestModuleID(0x401, 2));
  EXPECT_NE(elsewhere, stubs[0]);
  EXPECT_EQ(elsewhere->module->id, TestModuleID(0x401, 2));
  EXPECT_EQ(elsewhere->pinned, 1);
  EXPECT_EQ(elsewhere->value, 0u);
}

// A growth that copies the block between a writer's choice of a free slot
// and its install would leave the new entry behind in the replaced block: the
// next ask for the same key would make a second stub.
TEST(MxStubTableTest, AnEntryInstalledDuringAGrowthIsFoundAfterIt) {
  struct GrowingMidInstall : MxStubTable {
    GrowingMidInstall() : MxStubTable(700) {}
    MxModuleID id = TestModuleID(0x403, 1);
    uint64_t trigger = 7;
    bool growing = false;
    void BeforeInstall(uint64_t key) override {
      if (key != trigger || growing) return;
      growing = true;  // what another thread would do just now
      const int32_t before = Capacity();
      for (uint64_t other = 1u << 20; Capacity() == before; ++other) StubFor(other, id);
      growing = false;
    }
  } table;
  MxStub* first = table.StubFor(table.trigger, table.id);
  EXPECT_EQ(table.Capacity(), 1543);
  EXPECT_EQ(table.StubFor(table.trigger, table.id), first);
}

// Readers asking for known keys while writers add keys that grow the table
// several times: every reader gets the stub first made for its key, and no
// reader walks a block that was freed under it.
TEST(MxStubTableTest, ReadersAndWritersAgreeWhileTheTableGrows) {
  MxStubTable table(700);
  EXPECT_EQ(table.Capacity(), 769);
  const MxModuleID id = TestModuleID(0x402, 1);
  constexpr uint64_t kKnown = 50;
  std::vector<MxStub*> known;
  for (uint64_t key = 1; key <= kKnown; ++key) known.push_back(table.StubFor(key, id));
  std::atomic<bool> done{false};
  std::atomic<int32_t> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&, r] {
      uint64_t key = 1 + r;
      while (!done.load(std::memory_order_acquire)) {
        if (table.StubFor(key, id) != known[key - 1]) wrong.fetch_add(1);
        key = key % kKnown + 1;
      }
    });
  }
  // Two writers race for the same new keys: each key must still get one stub.
  std::vector<MxStub*> firstWriter(12000), secondWriter(12000);
  std::thread writer([&] {
    for (uint64_t i = 0; i < 12000; ++i) firstWriter[i] = table.StubFor(1000 + i, id);
  });
  for (uint64_t i = 0; i < 12000; ++i) secondWriter[i] = table.StubFor(1000 + i, id);
  writer.join();
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(table.Capacity(), 24593);
  for (uint64_t i = 0; i < 12000; ++i) {
    ASSERT_EQ(firstWriter[i], secondWriter[i]) << i;
    ASSERT_EQ(table.StubFor(1000 + i, id), firstWriter[i]) << i;
  }
}

}  // namespace
