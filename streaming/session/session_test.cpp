#include "streaming/session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/session/connection.h"
#include "streaming/session/testing/recording_sockets.h"

namespace zp_session_tests {

using session_test::AtomFrames;
using session_test::AtomPtr;
using session_test::MakeAtom;

void SessionSleepUntilAborted(CBasicOperation& operation) {
  UlqTimeout<0> deadline = UlqTimeout<0>::Forever();
  int64_t step = kNoStep;
  for (;;) operation.GetAgent()->TimedSleep(deadline, step);
}

class CSleepingSession : public ZPSession {
 public:
  using ZPSession::ZPSession;
  void DoRunThreadLoop() override { SessionSleepUntilAborted(*this); }
};

// A connection whose thread only waits for its abort.
class CIdleConnection : public ZPConnection {
 public:
  using ZPConnection::ZPConnection;
  void DoRunThreadLoop() override { SessionSleepUntilAborted(*this); }
};

// A module that wants every connection.
class CWantingModule : public ZPCommunicator {
 public:
  using ZPCommunicator::ZPCommunicator;
  bool WantsConnection(const ZPConnectionPtr&) override { return true; }
};

struct SessionFixture {
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  CRelayLoggerPtr logger{recorder.Get()};
  CCountedPtr<CSleepingSession> session;

  SessionFixture(int32_t admissionLimit, int64_t inactivityLimit) {
    GetPOSIXSocketFactory();
    InitAtomOverSocketStatics();
    session = new CSleepingSession(
        ZPMakeModuleSpec("Session", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        logger, admissionLimit, inactivityLimit, nullptr);
  }

  // A connection that is never connected (these tests need no peer).
  CCountedPtr<CIdleConnection> Connection(bool withPipe, int32_t priority = 0) {
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket = ConnectStreamSocket(CNetworkAddress("127.0.0.1:9"), agent,
                                                         MakeCountedAtomTraits(), CNetworkAddress());
    EXPECT_TRUE(socket != nullptr);
    return CCountedPtr<CIdleConnection>(new CIdleConnection(
        ZPSessionPtr(session.Get()), CNetworkIOSocketPtr(socket.Get()), priority, "Test", withPipe));
  }

  CCountedPtr<CWantingModule> Module(const char* name) {
    return CCountedPtr<CWantingModule>(new CWantingModule(
        ZPMakeModuleSpec(name, kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint),
        logger));
  }

  size_t LinesContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }
};

ZPConnectionPtr AsConnection(const CCountedPtr<CIdleConnection>& connection) {
  return ZPConnectionPtr(connection.Get());
}

// ---- Admission

TEST(SessionAdmission, LimitCountsOnlyConnectionsWithAPipe) {
  struct Row {
    const char* name;
    int32_t limit;
    int32_t withPipe;     // connections with an outgoing pipe, promoted in turn
    int32_t admitted;     // how many of them the session admits
  };
  const Row rows[] = {
      {"limit 1", 1, 3, 1},
      {"limit 2", 2, 3, 2},
      {"limit 0 admits none", 0, 2, 0},
      {"negative limit admits all", -1, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SessionFixture f(row.limit, 0);
    std::vector<CCountedPtr<CIdleConnection>> connections;
    int32_t admitted = 0;
    for (int32_t i = 0; i < row.withPipe; ++i) {
      connections.push_back(f.Connection(true));
      admitted += connections.back()->Promote();
    }
    EXPECT_EQ(admitted, row.admitted);
    EXPECT_EQ(f.session->GetAdmittedCount(), row.admitted);
    // Connections without a pipe pass whatever the limit, uncounted.
    for (int i = 0; i < 3; ++i) {
      connections.push_back(f.Connection(false));
      EXPECT_TRUE(connections.back()->Promote());
    }
    EXPECT_EQ(f.session->GetAdmittedCount(), row.admitted);
    for (auto& connection : connections) connection->UnlinkFromSession();
    EXPECT_EQ(f.session->GetAdmittedCount(), 0);
    EXPECT_EQ(f.session->GetConnectionCount(), 0);
  }
}

TEST(SessionAdmission, AdmitsAgainAfterDemotionAndAfterAPromotedConnectionIsReleased) {
  SessionFixture f(1, 0);
  auto first = f.Connection(true);
  auto second = f.Connection(true);
  ASSERT_TRUE(first->Promote());
  EXPECT_FALSE(second->Promote());
  EXPECT_EQ(second->GetPromotionLevel(), 0);

  first->Demote();
  EXPECT_TRUE(second->Promote());

  // The admitted connection goes away still at level 1: its admission must
  // not be lost with it, or this session never admits again.
  second.Clear();
  EXPECT_EQ(f.LinesContaining("Connection deleted without demoting it first."), 1u);
  EXPECT_EQ(f.session->GetAdmittedCount(), 0);
  auto third = f.Connection(true);
  EXPECT_TRUE(third->Promote());
  EXPECT_FALSE(first->Promote());
  third->UnlinkFromSession();
  first->UnlinkFromSession();
}

TEST(SessionAdmission, ConcurrentPromotionsNeverExceedTheLimit) {
  SessionFixture f(2, 0);
  std::vector<CCountedPtr<CIdleConnection>> connections;
  for (int i = 0; i < 8; ++i) connections.push_back(f.Connection(true));
  std::atomic<int32_t> admitted{0};
  std::vector<std::thread> threads;
  for (auto& connection : connections) {
    threads.emplace_back([&admitted, connection] { admitted += connection->Promote(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 2);
  EXPECT_EQ(f.session->GetAdmittedCount(), 2);
  for (auto& connection : connections) connection->UnlinkFromSession();
}

// ---- Lookups and linking

TEST(SessionLookups, FindConnectionHonoursIdAndLevel) {
  SessionFixture f(-1, 0);
  auto made = f.Connection(true);     // level 0
  auto admitted = f.Connection(true);  // level 1
  auto linked = f.Connection(true);    // level 2
  ASSERT_TRUE(admitted->Promote());
  ASSERT_TRUE(linked->Promote());
  ASSERT_TRUE(linked->PromoteToLinked());

  struct Row {
    const char* name;
    ZPConnectionID id;
    int32_t level;
    ZPConnection* expected;
  };
  const Row rows[] = {
      {"first live, level 2", FirstLiveConnectionID, 2, linked.Get()},
      {"first live, level 1", FirstLiveConnectionID, 1, admitted.Get()},
      {"first live, any level", FirstLiveConnectionID, 0, made.Get()},
      {"null id", NullConnectionID, 0, nullptr},
      {"broadcast id", BroadcastConnectionID, 0, nullptr},
      {"by id", admitted->mConnectionID, 1, admitted.Get()},
      {"by id, level too low", admitted->mConnectionID, 2, nullptr},
      {"unknown id", linked->mConnectionID + 100, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(f.session->FindConnection(row.id, row.level).Get(), row.expected);
  }

  std::vector<ZPConnectionID> visited;
  EXPECT_EQ(f.session->NextConnectionWithLevel(visited, 1).Get(), admitted.Get());
  EXPECT_EQ(f.session->NextConnectionWithLevel(visited, 1).Get(), linked.Get());
  EXPECT_EQ(f.session->NextConnectionWithLevel(visited, 1).Get(), nullptr);

  for (auto* c : {made.Get(), admitted.Get(), linked.Get()}) c->UnlinkFromSession();
}

TEST(SessionLookups, DoneConnectionIsNotFound) {
  SessionFixture f(-1, 0);
  auto connection = f.Connection(true);
  connection->StartOperation();
  const ZPConnectionID id = connection->mConnectionID;
  EXPECT_EQ(f.session->FindConnection(id, 0).Get(), connection.Get());
  connection->AbortOperation();  // its thread ends and it leaves the session
  EXPECT_EQ(connection->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(f.session->FindConnection(id, 0).Get(), nullptr);
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
}

// Until its creator holds it, a connection's derived constructors may still
// run: it is listed in its session (whose lookups hand connections to other
// threads) only from its first reference on.
TEST(SessionLookups, ConnectionJoinsItsSessionWhenFirstHeld) {
  SessionFixture f(-1, 0);
  CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
  CNetworkStreamSocketPtr socket = ConnectStreamSocket(CNetworkAddress("127.0.0.1:9"), agent,
                                                       MakeCountedAtomTraits(), CNetworkAddress());
  ASSERT_TRUE(socket != nullptr);
  auto* raw = new CIdleConnection(ZPSessionPtr(f.session.Get()), CNetworkIOSocketPtr(socket.Get()),
                                  0, "Test", true);
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
  EXPECT_EQ(f.session->FindConnection(FirstLiveConnectionID, 0).Get(), nullptr);

  CCountedPtr<CIdleConnection> held(raw);
  EXPECT_EQ(f.session->GetConnectionCount(), 1);
  EXPECT_EQ(f.session->FindConnection(raw->mConnectionID, 0).Get(), raw);
  held->UnlinkFromSession();
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
  // Held again after leaving (a final release does so): it stays out.
  held.Clear();
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
}

// A lookup takes a reference only from a connection someone holds: one in
// its final release (count 0, still listed until it unlinks itself) must not
// be revived and destroyed a second time.
TEST(SessionLookups, ConnectionInItsFinalReleaseIsNotHandedOut) {
  SessionFixture f(-1, 0);
  ZPConnectionPtr found;
  class CProbingConnection : public CIdleConnection {
   public:
    using CIdleConnection::CIdleConnection;
    void OnFinalRelease() override {
      *probe = session->FindConnection(FirstLiveConnectionID, 0);
      CIdleConnection::OnFinalRelease();
    }
    ZPConnectionPtr* probe = nullptr;
    ZPSession* session = nullptr;
  };
  CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
  CNetworkStreamSocketPtr socket = ConnectStreamSocket(CNetworkAddress("127.0.0.1:9"), agent,
                                                       MakeCountedAtomTraits(), CNetworkAddress());
  ASSERT_TRUE(socket != nullptr);
  CCountedPtr<CProbingConnection> connection(new CProbingConnection(
      ZPSessionPtr(f.session.Get()), CNetworkIOSocketPtr(socket.Get()), 0, "Test", true));
  connection->probe = &found;
  connection->session = f.session.Get();
  connection.Clear();  // final release, still listed: "never unlinked"
  EXPECT_EQ(found.Get(), nullptr);
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
  EXPECT_EQ(f.LinesContaining("Connection never unlinked from session."), 1u);
}

TEST(SessionLinking, ModulesLinkToLinkedConnectionsAndCountConnectionsOnce) {
  SessionFixture f(-1, 0);
  f.session->StartOperation();
  auto a = f.Connection(true);
  auto b = f.Connection(true);
  auto below = f.Connection(true);  // stays at level 1
  for (auto* c : {a.Get(), b.Get(), below.Get()}) ASSERT_TRUE(c->Promote());
  ASSERT_TRUE(a->PromoteToLinked());
  ASSERT_TRUE(b->PromoteToLinked());
  EXPECT_FALSE(f.session->IsUp());  // no module yet
  EXPECT_EQ(f.session->GetLinkedCount(), 0);

  auto first = f.Module("First");
  auto second = f.Module("Second");
  EXPECT_TRUE(f.session->AddModule(ZPCommunicatorPtr(first.Get())));
  EXPECT_TRUE(first->IsLinkedToConnection(AsConnection(a)));
  EXPECT_TRUE(first->IsLinkedToConnection(AsConnection(b)));
  EXPECT_FALSE(first->IsLinkedToConnection(AsConnection(below)));
  EXPECT_EQ(f.session->GetLinkedCount(), 2);
  EXPECT_TRUE(f.session->IsUp());

  EXPECT_TRUE(f.session->AddModule(ZPCommunicatorPtr(second.Get())));
  EXPECT_EQ(f.session->GetLinkedCount(), 2);  // connections, not links

  // A session is no module of another session.
  SessionFixture other(-1, 0);
  EXPECT_FALSE(f.session->AddModule(ZPCommunicatorPtr(other.session.Get())));
  EXPECT_EQ(f.session->GetModuleCount(), 2);

  // Linking later reaches the modules already listed.
  ASSERT_TRUE(below->PromoteToLinked());
  EXPECT_TRUE(second->IsLinkedToConnection(AsConnection(below)));
  EXPECT_EQ(f.session->GetLinkedCount(), 3);

  EXPECT_TRUE(f.session->RemoveModule(ZPCommunicatorPtr(first.Get())));
  EXPECT_EQ(f.session->GetLinkedCount(), 3);
  a->Demote();
  EXPECT_FALSE(second->IsLinkedToConnection(AsConnection(a)));
  EXPECT_EQ(f.session->GetLinkedCount(), 2);
  EXPECT_TRUE(f.session->RemoveModule(ZPCommunicatorPtr(second.Get())));
  EXPECT_EQ(f.session->GetLinkedCount(), 0);
  EXPECT_EQ(second->GetLinkCount(), 0);

  for (auto* c : {a.Get(), b.Get(), below.Get()}) c->UnlinkFromSession();
  f.session->AbortOperation();
}

// Linking a connection walks the module list while other threads add and
// remove modules: the two must not race, and no module may end up linked to
// a connection that is gone or miss one that is linked.
TEST(SessionLinking, ModuleChangesWhileConnectionsLinkStayConsistent) {
  SessionFixture f(-1, 0);
  auto connection = f.Connection(true);
  ASSERT_TRUE(connection->Promote());
  auto steady = f.Module("Steady");
  ASSERT_TRUE(f.session->AddModule(ZPCommunicatorPtr(steady.Get())));

  constexpr int kRounds = 1000;
  std::thread linker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!connection->PromoteToLinked()) ADD_FAILURE() << "link refused";
      connection->Demote();
      if (!connection->Promote()) ADD_FAILURE() << "admission refused";
    }
  });
  std::thread changer([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto module = f.Module("Passing");
      f.session->AddModule(ZPCommunicatorPtr(module.Get()));
      f.session->RemoveModule(ZPCommunicatorPtr(module.Get()));
      if (module->GetLinkCount() != 0) ADD_FAILURE() << "a removed module stayed linked";
    }
  });
  linker.join();
  changer.join();

  EXPECT_EQ(f.session->GetModuleCount(), 1);
  EXPECT_EQ(f.session->GetLinkedCount(), 0);
  ASSERT_TRUE(connection->PromoteToLinked());
  EXPECT_EQ(f.session->GetLinkedCount(), 1);
  EXPECT_TRUE(steady->IsLinkedToConnection(AsConnection(connection)));
  connection->UnlinkFromSession();
  EXPECT_EQ(f.session->GetLinkedCount(), 0);
  EXPECT_EQ(steady->GetLinkCount(), 0);
}

// A module that looks its session's connections up while it holds its own
// lock, as the receive endpoint does when it completes its set-up and as
// the camera's callbacks do inside a link or an unlink.
class CLookingModule : public CWantingModule {
 public:
  CLookingModule(const ZPModuleSpec& spec, const CRelayLoggerPtr& logger, ZPSession* session)
      : CWantingModule(spec, logger), mSession(session) {}
  void LookUpUnderOwnLock() {
    MxScopedLock lock(&GetLock());
    mSession->FindConnection(FirstLiveConnectionID, 0);
  }

 protected:
  bool DoLinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) override {
    mSession->FindConnection(FirstLiveConnectionID, 0);
    return CWantingModule::DoLinkConnection(connection, lock);
  }
  bool DoUnlinkConnection(const ZPConnectionPtr& connection, MxScopedLock& lock) override {
    mSession->FindConnection(FirstLiveConnectionID, 0);
    return CWantingModule::DoUnlinkConnection(connection, lock);
  }

 private:
  ZPSession* mSession;
};

// The session links and unlinks its modules without holding its list lock,
// so a module that takes the list lock under its own lock cannot deadlock
// against a connection being linked (the race detector also sees the two
// lock orders of one thread).
TEST(SessionLinking, ModuleMayLookUpConnectionsUnderItsOwnLockWhileLinking) {
  SessionFixture f(-1, 0);
  auto connection = f.Connection(true);
  ASSERT_TRUE(connection->Promote());
  CCountedPtr<CLookingModule> module(new CLookingModule(
      ZPMakeModuleSpec("Looking", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint), f.logger,
      f.session.Get()));
  ASSERT_TRUE(f.session->AddModule(ZPCommunicatorPtr(module.Get())));

  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread looker([&] {
    while (!done.load()) module->LookUpUnderOwnLock();
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(connection->PromoteToLinked());
    connection->Demote();
    ASSERT_TRUE(connection->Promote());
  }
  ASSERT_TRUE(connection->PromoteToLinked());
  EXPECT_TRUE(f.session->RemoveModule(ZPCommunicatorPtr(module.Get())));
  EXPECT_TRUE(f.session->AddModule(ZPCommunicatorPtr(module.Get())));
  EXPECT_TRUE(module->IsLinkedToConnection(AsConnection(connection)));
  done = true;
  looker.join();
  connection->UnlinkFromSession();
  EXPECT_EQ(module->GetLinkCount(), 0);
}

TEST(SessionLifecycle, EndOfTheSessionAbortsItsConnections) {
  SessionFixture f(-1, 0);
  CStringBuilder empty;
  f.session->DescribeFields(empty);
  EXPECT_EQ(std::string(empty.c_str()).find(" Connections:["), std::string::npos);

  f.session->StartOperation();
  auto low = f.Connection(true, 1);
  auto high = f.Connection(true, 5);
  low->StartOperation();
  high->StartOperation();
  CStringBuilder text;
  f.session->Print(text);
  EXPECT_NE(std::string(text.c_str()).find(" Connections:[["), std::string::npos) << text.c_str();

  f.session->AbortConnections(2);
  EXPECT_EQ(low->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(high->GetState(), CCancelableOperation::kStateRunning);

  f.session->AbortOperation();
  EXPECT_EQ(high->GetState(), CCancelableOperation::kStateDone);
  EXPECT_EQ(f.session->GetConnectionCount(), 0);
}

// ---- Inactivity

// Writes one atom into the connection's incoming demultiplexer, as its
// incoming pump does for every atom from the peer.
void ReceiveOneAtom(ZPConnection& connection) {
  std::vector<AtomPtr> atoms{MakeAtom(MakeAtomCode("abcd"), CAtomUUID{0x1234, 0})};
  CDataSocketRequest request(AtomFrames(atoms), 1, kSeqPosition, nullptr,
                             CSocketDeadline::Forever(), nullptr, 0);
  connection.mIncomingDemux->Write(request);
}

constexpr int64_t kInactivityLimitNs = 50000000;  // 50 ms

TEST(SessionInactivity, SilentConnectionIsAbortedOnceAndANeverReceivingOneIsLeftAlone) {
  SessionFixture f(-1, kInactivityLimitNs);
  auto silent = f.Connection(true);
  auto quiet = f.Connection(true);  // never receives anything
  for (auto* c : {silent.Get(), quiet.Get()}) {
    c->StartOperation();
    ASSERT_TRUE(c->Promote());
  }
  ReceiveOneAtom(*silent);
  const int64_t lastWrite = silent->mIncomingDemux->GetLastWriteTime();
  ASSERT_NE(lastWrite, 0);

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (silent->GetState() <= CCancelableOperation::kStateRunning &&
         std::chrono::steady_clock::now() < giveUp) {
    int64_t delay = 1000000000;
    f.session->PerformUpkeep(delay);
    const int64_t after = UTimeBase::Now();
    // Never before the limit has passed since its last atom.
    if (silent->GetState() > CCancelableOperation::kStateRunning) {
      EXPECT_GT(after - lastWrite, kInactivityLimitNs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(silent->GetState(), CCancelableOperation::kStateRunning);

  int64_t delay = 1000000000;
  f.session->PerformUpkeep(delay);
  f.session->PerformUpkeep(delay);
  std::vector<CRecordedLine> warnings;
  for (const auto& line : f.recorder->Lines()) {
    if (line.text.rfind("Aborting connection ", 0) == 0) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].function, "ZPSession::PerformUpkeep");
  EXPECT_EQ(warnings[0].level, kLogWarning);
  const std::string& text = warnings[0].text;
  EXPECT_EQ(text.substr(text.size() - std::string(" of inactivity.").size()), " of inactivity.");
  EXPECT_EQ(quiet->GetState(), CCancelableOperation::kStateRunning);
  quiet->AbortOperation();
}

TEST(SessionInactivity, LimitZeroAbortsNone) {
  SessionFixture f(-1, 0);
  auto connection = f.Connection(true);
  connection->StartOperation();
  ASSERT_TRUE(connection->Promote());
  ReceiveOneAtom(*connection);
  const int64_t lastWrite = connection->mIncomingDemux->GetLastWriteTime();
  // Well past any limit the other test uses.
  while (UTimeBase::Now() - lastWrite < 2 * kInactivityLimitNs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int64_t delay = 1000000000;
  f.session->PerformUpkeep(delay);
  EXPECT_EQ(connection->GetState(), CCancelableOperation::kStateRunning);
  EXPECT_EQ(f.LinesContaining("Aborting connection "), 0u);
  connection->AbortOperation();
}

}  // namespace zp_session_tests
