// The test binary and a shared library with its own copy of the layer,
// linked through their link functions as two separately built modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/system/library_loader.h"
#include "mx/exception_atoms.h"
#include "mx/exchange_statics.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"
#include "mx/testdata/mx_peer_module.h"
#include "mx/transport.h"

namespace {

struct PeerModule {
  MxLinkFunction link = nullptr;
  MxLinkFunction newerLink = nullptr;
  mx_peer::OpenEndsEntry openEnds = nullptr;
  MxModuleID id;
};

// Loaded once and kept: its statics live until the process ends.
const PeerModule& Peer() {
  static const PeerModule peer = [] {
    PeerModule loaded;
    std::string error;
    MxLibraryHandle library = MxLoadLibraryAtPath(TARNIX_MX_PEER_MODULE, &error);
    if (library == nullptr) {
      ADD_FAILURE() << "cannot load " << TARNIX_MX_PEER_MODULE << ": " << error;
      return loaded;
    }
    loaded.link = reinterpret_cast<mx_peer::LinkFunctionEntry>(MxFindLibraryEntry(library, mx_peer::kLinkEntry))();
    loaded.newerLink =
        reinterpret_cast<mx_peer::LinkFunctionEntry>(MxFindLibraryEntry(library, mx_peer::kNewerLinkEntry))();
    loaded.openEnds = reinterpret_cast<mx_peer::OpenEndsEntry>(MxFindLibraryEntry(library, mx_peer::kOpenEndsEntry));
    reinterpret_cast<mx_peer::ModuleIDEntry>(MxFindLibraryEntry(library, mx_peer::kModuleIDEntry))(loaded.id.half);
    return loaded;
  }();
  return peer;
}

std::string ExportName(const char* signature) {
  return BuildExportNameFromSignature(mx_peer::kEntryKind, signature).Text();
}

int32_t TestTriple(int32_t x) { return 3 * x; }
int32_t TestTripleStub(MxCallContext& context) {
  context.reply->AppendInt32Item(TestTriple(TakeScalarItem<int32_t>(context.cursor, kSerItemInt32)));
  return 0;
}
constexpr const char* kTriple = "int __cdecl Tests::Triple(int)";

class TwoModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeExchangeStatics();
    ASSERT_NE(Peer().link, nullptr);
    RegisterExport(ExportName(kTriple).c_str(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&TestTriple)),
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&TestTripleStub)));
    openBefore_ = Peer().openEnds();
  }
  void TearDown() override {
    link_.reset();
    EXPECT_EQ(Peer().openEnds(), openBefore_);
  }
  void Link() { link_ = std::make_unique<MxLinkerTransport>(Peer().link, LocalModuleEntryList()); }
  MxModuleRecord* PeerRecord() { return FindModuleByID(Peer().id); }

  // A call by key: the peer's answer items, or the raised code.
  std::vector<int32_t> CallByKey(const char* signature, const std::vector<int32_t>& arguments) {
    MxLookupAnswer answer;
    EXPECT_EQ(LookupExport(ExportName(signature).c_str(), PeerRecord(), &answer), 0);
    MxStub stub{answer.module, answer.key, 0, 0, 0};
    CSerAtomPlainBuffer request, reply;
    BeginCall(stub, request);
    for (int32_t argument : arguments) request.AppendInt32Item(argument);
    CSerAtomCursor cursor;
    FinishCall(stub, reply, request, cursor);
    std::vector<int32_t> answers;
    for (CSerAtomRef item = cursor.NextItem(); !item.IsNull(); item = cursor.NextItem()) {
      answers.push_back(ReadInt32Item(item));
    }
    return answers;
  }

  std::unique_ptr<MxLinkerTransport> link_;
  int32_t openBefore_ = 0;
};

// A handshake request as another module would send it, straight to the
// peer's link function: the reply's code and, for an error, its result.
std::pair<uint32_t, int32_t> OfferHandshake(int32_t version) {
  MxLinkRecord create;
  create.allocate = reinterpret_cast<void*>(&MxModuleLink);
  EXPECT_EQ(Peer().link(nullptr, &create, nullptr), 0);
  CSerAtomPlainBuffer request;
  request.InitAtom(kMxHandshakeRequest);
  request.AppendInt32Item(version);
  request.AppendInt32Item(kMxLinkBasePriority);
  CSerAtomPlainBuffer list;
  list.InitAtom(kMxListAtom);
  request.AppendChild(list.GetRef());
  MxLinkRecord serve;
  InitLocalLinkRecord(serve);
  EXPECT_EQ(Peer().link(create.data, &serve, request.GetData()), 0);
  std::pair<uint32_t, int32_t> answer{0, 0};
  if (serve.data != nullptr) {
    const CSerAtomRef reply(serve.data);
    answer.first = reply.GetCode();
    CSerAtomCursor cursor(reply);
    answer.second = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  }
  ReserveLinkRecord(serve, 0, false);
  MxLinkRecord close;
  EXPECT_EQ(Peer().link(create.data, &close, nullptr), 0);
  return answer;
}

TEST_F(TwoModulesTest, HandshakeVersionsOutsideTheRangeAreRefused) {
  struct Case {
    int32_t version;
    uint32_t replyCode;
    int32_t first;  // result of an error reply, version of a handshake reply
  } cases[] = {{0, kMxErrorReply, kMxResultHandshakeVersionLow},
               {-5, kMxErrorReply, kMxResultHandshakeVersionLow},
               {70000, kMxErrorReply, kMxResultHandshakeVersionHigh},
               {65537, kMxErrorReply, kMxResultHandshakeVersionHigh},
               {65536, kMxHandshakeReply, 1},
               {1, kMxHandshakeReply, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(OfferHandshake(c.version), std::make_pair(c.replyCode, c.first)) << c.version;
  }
  // The peer's link function refuses a create or serve form without a record.
  EXPECT_EQ(Peer().link(nullptr, nullptr, nullptr), -1);
}

TEST_F(TwoModulesTest, ANewerHandshakeReplyFailsTheLinkAndClosesTheOtherEnd) {
  try {
    MxLinkerTransport refused(Peer().newerLink, LocalModuleEntryList());
    ADD_FAILURE() << "linked";
  } catch (const MxGenericException& e) {
    EXPECT_EQ(e.GetCode(), kMxResultReplyVersionHigh);
  }
  EXPECT_EQ(Peer().openEnds(), openBefore_);
}

TEST_F(TwoModulesTest, ALinkFilesEachEndWithTheOthersModules) {
  Link();
  EXPECT_EQ(link_->State(), 0);
  ASSERT_NE(PeerRecord(), nullptr);
  EXPECT_EQ(DescriptionOf(PeerRecord()).name, "peer");
  EXPECT_EQ(ModuleTransportCount(PeerRecord()), 1);
  const MxModuleEntryList remote = link_->DescribeRemoteEntries();
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].description.id, Peer().id);
  EXPECT_EQ(remote[0].priority, kMxLinkBasePriority);  // 5 plus the announced 0
  EXPECT_EQ(Peer().openEnds(), openBefore_ + 1);
  link_.reset();
  EXPECT_EQ(ModuleTransportCount(PeerRecord()), 0);
}

TEST_F(TwoModulesTest, LookupsFindThePeersExportsByName) {
  Link();
  MxLookupAnswer answer;
  ASSERT_EQ(LookupExport(ExportName(mx_peer::kAdd).c_str(), PeerRecord(), &answer), 0);
  EXPECT_EQ(answer.module, PeerRecord());
  EXPECT_EQ(answer.kind, 1);
  EXPECT_NE(answer.address, 0u);
  EXPECT_NE(answer.key, 0u);
  // Without a target every known module is asked; only the peer has it.
  MxLookupAnswer found;
  ASSERT_EQ(LookupExport(ExportName(mx_peer::kAdd).c_str(), nullptr, &found), 0);
  EXPECT_EQ(found.module, PeerRecord());
  EXPECT_EQ(found.address, answer.address);
  EXPECT_EQ(LookupsInProgress(), 0);
  EXPECT_EQ(LookupExport("Peer::Missing", PeerRecord(), &answer), kMxResultNoExport);
  EXPECT_EQ(LookupExport("Peer::Missing", nullptr, &answer), kMxResultNoExport);
}

TEST_F(TwoModulesTest, CallsGoThroughTheDirectAddressAndThroughCallKeys) {
  Link();
  MxStub stub;
  ASSERT_EQ(BindStub(&stub, ExportName(mx_peer::kAdd).c_str(), nullptr), 0);
  ASSERT_EQ(stub.kind, 1);
  auto add = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(static_cast<uintptr_t>(stub.value));
  EXPECT_EQ(add(20, 22), 42);
  EXPECT_EQ(CallByKey(mx_peer::kAdd, {40, 2}), std::vector<int32_t>{42});
  // The link gone, the bound stub is reset.
  link_.reset();
  EXPECT_EQ(stub.value, 0u);
  EXPECT_EQ(stub.module, nullptr);
}

TEST_F(TwoModulesTest, ErrorAndExceptionRepliesReachTheCaller) {
  Link();
  struct Case {
    const char* signature;
    int32_t code;
    const char* text;
  } cases[] = {
      {mx_peer::kFail, -42, "MxError"},  // FinishCall raises the error reply's code
      {mx_peer::kThrow, mx_peer::kThrownCode, "peer failed"},
      {mx_peer::kThrowStd, kMxResultStdException, "peer std failure"},
      {mx_peer::kThrowForeign, kMxResultUnknownException, "unregistered exception type"},
  };
  for (const Case& c : cases) {
    try {
      CallByKey(c.signature, {});
      ADD_FAILURE() << c.signature << ": no exception";
    } catch (const MxGenericException& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.signature;
      EXPECT_STREQ(e.what(), c.text) << c.signature;
    }
  }
  // Without FinishCall an error reply is a plain result.
  MxLookupAnswer answer;
  ASSERT_EQ(LookupExport(ExportName(mx_peer::kFail).c_str(), PeerRecord(), &answer), 0);
  MxStub stub{answer.module, answer.key, 0, 0, 0};
  CSerAtomPlainBuffer request, reply;
  BeginCall(stub, request);
  EXPECT_EQ(SendToModule(PeerRecord(), reply, request.GetRef(), kMxCallReply), -42);
  // A key the peer never registered runs nothing there.
  MxStub unknown{PeerRecord(), answer.key + 1, 0, 0, 0};
  BeginCall(unknown, request);
  EXPECT_EQ(SendToModule(PeerRecord(), reply, request.GetRef(), kMxCallReply), kMxResultUnknownTarget);
}

TEST_F(TwoModulesTest, ThePeerAsksBackWhileTheCallWaitsForItsReply) {
  Link();
  MxLookupAnswer answer;
  ASSERT_EQ(LookupExport(ExportName(mx_peer::kAskBack).c_str(), PeerRecord(), &answer), 0);
  MxStub stub{answer.module, answer.key, 0, 0, 0};
  CSerAtomPlainBuffer request, reply;
  BeginCall(stub, request);
  request.AppendTextItem(ExportName(kTriple).c_str());
  request.AppendInt32Item(14);
  CSerAtomCursor cursor;
  FinishCall(stub, reply, request, cursor);
  EXPECT_EQ(TakeScalarItem<int32_t>(cursor, kSerItemInt32), 42);  // by our direct address
  EXPECT_EQ(TakeScalarItem<int32_t>(cursor, kSerItemInt32), 42);  // by our call key, served inside the call
  EXPECT_EQ(link_->State(), 0);
}

TEST_F(TwoModulesTest, DeactivatingTimesOutWhileAUserHoldsTheLink) {
  Link();
  ASSERT_TRUE(link_->Acquire());
  EXPECT_FALSE(link_->Deactivate(12'000'000));
  EXPECT_EQ(link_->State(), 1);
  EXPECT_EQ(ModuleTransportCount(PeerRecord()), 1);
  link_->Release();
  EXPECT_TRUE(link_->Deactivate(12'000'000));
  EXPECT_EQ(ModuleTransportCount(PeerRecord()), 0);
  // Inactive, the link is no longer chosen for the peer.
  MxLookupAnswer answer;
  EXPECT_EQ(LookupExport(ExportName(mx_peer::kAdd).c_str(), PeerRecord(), &answer), kMxResultNoTransport);
}

}  // namespace
