#pragma once
// A send endpoint (the phone's end) and a receive endpoint (this program's
// end) in two idle sessions joined by a TCP connection over loopback, for
// tests that need both ends of a real link:
//
//   class MyTest : public ::testing::Test, protected CLoopbackEndpointPair {
//     void SetUp() override { LinkOverLoopback(); }
//     void TearDown() override { UnlinkOverLoopback(HasFailure()); }
//   };
//   ... Pair(sender->GetCurrentTimeBase()); StartUpkeep(); ...
//
// Both loggers record; on failure the teardown prints what they recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "net/network_listening_socket.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/testing/test_connections.h"

// The accepting end of a loopback link: no connect, the rest as the
// pumping test connection.
class CAcceptedTestConnection : public ZPConnection {
 public:
  using ZPConnection::ZPConnection;
  void DoRunThreadLoop() override {
    if (!Promote()) DoThrowOnError(kTestConnectionNotAdmitted);
    if (!PromoteToLinked()) DoThrowOnError(kResultFail);
    SetDefaultDeadline(INT64_MAX);
    RunPumps();
  }
};

// A PC end whose link reports a usbmuxd tunnel as its local address (a
// phone over USB), for what such links must refuse.
class CUsbmuxdLocalTestConnection : public CPumpingTestConnection {
 public:
  using CPumpingTestConnection::CPumpingTestConnection;
  UlqResult GetLocalAddress(CNetworkAddress& out) override {
    out = CNetworkAddress(27015, 7, "loopback-tunnel");
    return 0;
  }
};

// Polls predicate until it holds or a generous minute has passed.
template <class Predicate>
bool EventuallyOverLoopback(Predicate&& predicate) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct CLoopbackEndpointPair {
  // Registers what the link reads, makes both ends and links them; fails
  // the calling test (fatally) when the link does not come up.
  void LinkOverLoopback() {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPRegisterCommunicatorMessageClasses();
    ZPRegisterEndpointMessageClasses();
    phoneSession = new CIdleTestSession(
        ZPMakeModuleSpec("Phone", kZPModuleTypeSession, kZPModuleSubtypeStandardIncomingSession),
        phoneLogger, -1, 0, nullptr);
    pcSession = new CIdleTestSession(
        ZPMakeModuleSpec("PC", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        pcLogger, -1, 0, nullptr);
    sender = new ZPSendEndpoint(ZPMakeModuleSpec("com.calder.StandardSendEndpoint",
                                                 kZPModuleTypeEndpoint,
                                                 kZPModuleSubtypeStandardSendEndpoint),
                                phoneLogger, 90000, ZPSourceDescription(), 3600000);
    receiver = new ZPReceiveEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint",
                                                      kZPModuleTypeEndpoint,
                                                      kZPModuleSubtypeStandardReceiveEndpoint),
                                     pcLogger, ZPDestinationDescription());
    sender->AddEndpointNotifier(ZPEndpointNotifierPtr(sendNotifier.Get()));
    receiver->AddEndpointNotifier(ZPEndpointNotifierPtr(receiveNotifier.Get()));
    ASSERT_TRUE(phoneSession->AddModule(ZPCommunicatorPtr(sender.Get())));
    ASSERT_TRUE(pcSession->AddModule(ZPCommunicatorPtr(receiver.Get())));

    CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
    ASSERT_NE(listener, nullptr);
    if (pcOverUsbmuxd) {
      CNetworkStreamSocketPtr socket =
          ConnectStreamSocket(listener->GetAddress(), CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                              MakeCountedAtomTraits(), CNetworkAddress());
      ASSERT_NE(socket, nullptr);
      pcConnection = new CUsbmuxdLocalTestConnection(ZPSessionPtr(pcSession.Get()), CNetworkIOSocketPtr(socket.Get()),
                                                     ZPConnection::kOutgoingPriority, "ZP Test Connection", true);
    } else {
      pcConnection = CPumpingTestConnection::Make(ZPSessionPtr(pcSession.Get()), listener->GetAddress());
    }
    ASSERT_NE(pcConnection, nullptr);
    pcConnection->StartOperation();
    CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
    CAbstractIODescriptorPtr read, write;
    ASSERT_EQ(set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(60000), nullptr), 0);
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket = MakeStreamSocketFromDescriptor(read, write, agent, MakeCountedAtomTraits());
    ASSERT_NE(socket, nullptr);
    phoneConnection = new CAcceptedTestConnection(ZPSessionPtr(phoneSession.Get()), CNetworkIOSocketPtr(socket.Get()),
                                                  ZPConnection::kOutgoingPriority, "ZP Accepted Test Connection", true);
    phoneConnection->StartOperation();
    // The session links its modules before the connection records level 2,
    // so the endpoints can report linked while a lookup by level still
    // misses the connection: wait for both.
    ASSERT_TRUE(EventuallyOverLoopback([&] {
      return sender->IsLinked() && receiver->IsLinked() && phoneConnection->GetPromotionLevel() == 2 &&
             pcConnection->GetPromotionLevel() == 2;
    }));
  }

  // Stops the upkeep and both connections; with dumpLogs, prints both
  // loggers' lines first.
  void UnlinkOverLoopback(bool dumpLogs) {
    upkeep.reset();
    if (dumpLogs) {
      for (auto* logger : {phoneRecorder.Get(), pcRecorder.Get()}) {
        for (const auto& line : logger->Lines()) {
          std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 300).c_str());
        }
      }
    }
    EXPECT_TRUE(AbortAndRelease(pcConnection));
    EXPECT_TRUE(AbortAndRelease(phoneConnection));
  }

  // The hello exchange's part: the receiver learns the sender, its time base
  // and its table.
  void Pair(const CTimeBase& timeBase) {
    ZPStreamInfoTablePtr table(new ZPStreamInfoTable(*sender->GetStreamTable()));
    receiver->CompleteSetup(sender->GetSpec(), timeBase, table, nullptr, ZPTargetDelayProfile(),
                            ZPSourceDescription());
  }
  void StartUpkeep() {
    upkeep = std::make_unique<CUpkeepThread>(
        std::vector<ZPSessionPtr>{ZPSessionPtr(phoneSession.Get()), ZPSessionPtr(pcSession.Get())});
  }

  CCountedPtr<CRecordingLogger> phoneRecorder{new CRecordingLogger()};
  CCountedPtr<CRecordingLogger> pcRecorder{new CRecordingLogger()};
  CRelayLoggerPtr phoneLogger{phoneRecorder.Get()};
  CRelayLoggerPtr pcLogger{pcRecorder.Get()};
  CCountedPtr<CIdleTestSession> phoneSession;
  CCountedPtr<CIdleTestSession> pcSession;
  ZPSendEndpointPtr sender;
  ZPReceiveEndpointPtr receiver;
  CCountedPtr<CRecordingNotifier> sendNotifier{new CRecordingNotifier()};
  CCountedPtr<CRecordingNotifier> receiveNotifier{new CRecordingNotifier()};
  CCountedPtr<CPumpingTestConnection> pcConnection;
  // Set before LinkOverLoopback: the PC's end reports a usbmuxd local address.
  bool pcOverUsbmuxd = false;
  CCountedPtr<CAcceptedTestConnection> phoneConnection;
  std::unique_ptr<CUpkeepThread> upkeep;
};
