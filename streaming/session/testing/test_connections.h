#pragma once
// Connections for tests.
//
//   CPumpingTestConnection  a real connection over a TCP atom socket: its
//                           thread connects, promotes, links and runs the
//                           pumps, with no hello exchange in between (the
//                           phone peer, testing/zp_phone_peer.h, needs none);
//   CBareTestConnection     a connection without socket or session whose
//                           fields a test sets by hand (the communicator's
//                           routing tests).
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "atoms/transport/counted_atom.h"
#include "base/objects/result.h"
#include "base/time/time_base.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/session/connection.h"
#include "streaming/session/session.h"

// A connection refused by its session raises this.
inline constexpr UlqResult kTestConnectionNotAdmitted = static_cast<UlqResult>(0x8BFE0007u);

class CPumpingTestConnection : public ZPConnection {
 public:
  enum Stage : int32_t { kMade, kPumping, kPumpsReturned };

  using ZPConnection::ZPConnection;

  // A connection of session to peer over a new atom stream socket with a
  // wakable agent of its own; null when no socket could be made.
  static CCountedPtr<CPumpingTestConnection> Make(const ZPSessionPtr& session,
                                                  const CNetworkAddress& peer,
                                                  int32_t priority = kOutgoingPriority) {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket =
        ConnectStreamSocket(peer, agent, MakeCountedAtomTraits(), CNetworkAddress());
    if (socket == nullptr) return nullptr;
    return CCountedPtr<CPumpingTestConnection>(new CPumpingTestConnection(
        session, CNetworkIOSocketPtr(socket.Get()), priority, "ZP Test Connection", true));
  }

  // Connect, Promote, PromoteToLinked, then RunPumps with no deadline.
  void DoRunThreadLoop() override {
    SetDefaultDeadline(UTimeBase::Now() + 60'000'000'000);
    DoThrowOnError(Connect(UTimeBase::Now() + 60'000'000'000));
    if (!Promote()) DoThrowOnError(kTestConnectionNotAdmitted);
    if (!PromoteToLinked()) DoThrowOnError(kResultFail);
    SetDefaultDeadline(INT64_MAX);
    SetStage(kPumping);
    RunPumps();
    SetStage(kPumpsReturned);
  }

  // Waits (generously) until the thread reached stage, or ended.
  bool WaitStage(Stage stage) {
    std::unique_lock<std::mutex> lock(mStageMutex);
    return mStageChanged.wait_for(lock, std::chrono::seconds(30), [&] {
      return mStage >= stage || GetState() == kStateDone;
    }) && mStage >= stage;
  }
  Stage GetStage() {
    std::lock_guard<std::mutex> lock(mStageMutex);
    return mStage;
  }

 private:
  void SetStage(Stage stage) {
    {
      std::lock_guard<std::mutex> lock(mStageMutex);
      mStage = stage;
    }
    mStageChanged.notify_all();
  }

  std::mutex mStageMutex;
  std::condition_variable mStageChanged;
  Stage mStage = kMade;
};

class CBareTestConnection : public ZPConnection {
 public:
  explicit CBareTestConnection(const CRelayLoggerPtr& logger) : ZPConnection(logger) {}
  void DoRunThreadLoop() override {}
  // Sets the operation state the communicator's lookups test.
  void SetOperationState(int32_t state) { mState.store(state); }
};
