// The outgoing session's passes against the scripted phone in hello mode:
// service choice, connection, notifications, reconnection and the handling
// of the connections' result codes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "atoms/handshake/atom_handshake.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/net_socket_results.h"
#include "net/testing/usbmuxd_fake_service.h"
#include "net/usbmuxd/usbmuxd_packet.h"
#include "net/usbmuxd/usbmuxd_stream_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/testing/scripted_browser.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/outgoing/handshake_records.h"
#include "streaming/outgoing/outgoing_session.h"
#include "streaming/session/testing/zp_phone_peer.h"
#include "streaming/outgoing/testing/stream_table_hex.h"

namespace {

constexpr const char* kSessionTestKey = "s3ss10n-k3";

// A module that records the session's notifications: "code" or
// "code:par0" when Par0 is not 0.
class CNotificationRecorder : public ZPCommunicator {
 public:
  explicit CNotificationRecorder(const CRelayLoggerPtr& logger)
      : ZPCommunicator(ZPMakeModuleSpec("recorder", kZPModuleTypeModule, kZPModuleSubtypeOtherModule), logger) {}
  UlqResult ProcessNotificationReceived(const CCountedPtr<ZPNotificationTag>& tag) override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string entry = std::to_string(tag->mCode);
    if (tag->mPar0 != 0) entry += ":" + std::to_string(tag->mPar0);
    mEntries.push_back(entry);
    return kResultSuccess;
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }
  size_t Count(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<size_t>(std::count(mEntries.begin(), mEntries.end(), entry));
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mEntries;
};

std::string Joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) text += (text.empty() ? "" : " ") + entry;
  return text;
}

class OutgoingSessionWithPhone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPSetHandshakeKey(CAtomHandshakeKey(kSessionTestKey));
  }
  void SetUp() override {
    ASSERT_TRUE(phone.Start()) << phone.GetError();
    browser = new CScriptedServiceBrowser(logger);
    ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser.Get())), kResultSuccess);
    endpoint = new ZPReceiveEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                                      kZPModuleSubtypeStandardReceiveEndpoint),
                                     logger, ZPDestinationDescription());
  }
  void TearDown() override {
    if (session != nullptr) {
      session->AbortWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr(recorder.Get()));
    }
    session.Clear();
    handle.Clear();
    phone.Stop();
    if (HasFailure()) {
      for (const auto& line : lines->Lines()) {
        if (line.function.find("Outgoing") != std::string::npos) {
          std::printf("%s: %s\n", line.function.c_str(), line.text.substr(0, 300).c_str());
        }
      }
    }
  }
  void Hello(const std::string& options) {
    ASSERT_EQ(phone.Command(std::string("hello ") + kSessionTestKey +
                            " complete table=" + EmptyStreamTableHex(CAtomUUID{5, 6}, CAtomUUID{7, 8}, 1) +
                            (options.empty() ? "" : " " + options)),
              "ok");
  }
  CScriptedResolvingServicePtr AddService(const char* id) {
    CScriptedResolvingServicePtr service(
        new CScriptedResolvingService(ZPServiceSessionID(kSessionIDTypeDirectBasic, id, id, 0), kNoSessionID));
    service->AddAddress(ZPServiceAddress(phone.GetAddress(), 0, 0));
    service->SetResult(kResultSuccess);
    EXPECT_TRUE(browser->Add(service));
    return service;
  }
  void StartSession(int32_t mode, bool retry, const ZPServiceAddressList& addresses = {}) {
    ZPServiceInstructions instructions;
    instructions.mBrowser = handle;
    instructions.mLogger = logger;
    instructions.mMode = mode;
    instructions.mAddresses = addresses;
    const ZPTimingProfile profile{0, kGenerousNs, retry ? 10'000'000 : 0, 3'000'000'000, true};
    session = new ZPOutgoingSession(instructions, profile, 0, versions, 0, profile);
    session->StartWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr(recorder.Get()));
  }
  bool WaitEntry(const std::string& entry, size_t count = 1) {
    return WaitUntil([&] { return recorder->Count(entry) >= count; });
  }
  bool WaitSessionDone() {
    return WaitUntil([&] { return session->GetState() == CCancelableOperation::kStateDone; });
  }
  // The services the session attempted, in order.
  std::vector<std::string> Attempted() {
    std::vector<std::string> ids;
    for (const auto& line : lines->Lines()) {
      const size_t at = line.text.find("Outgoing session attempting service ");
      if (at == std::string::npos) continue;
      for (const char* id : {"svc0", "svc1", "svc2"}) {
        if (line.text.find(id) != std::string::npos) ids.emplace_back(id);
      }
    }
    return ids;
  }

  CCountedPtr<CRecordingLogger> lines{new CRecordingLogger()};
  CRelayLoggerPtr logger{lines.Get()};
  CAtomHandshakeVersions versions{0x10000, 0x10000, 0x1FFFF, 0};
  CZPPhonePeer phone;
  CScriptedServiceBrowserPtr browser;
  ZPServiceBrowserHandle handle;
  ZPReceiveEndpointPtr endpoint;
  CCountedPtr<CNotificationRecorder> recorder{new CNotificationRecorder(logger)};
  ZPOutgoingSessionPtr session;
};

// CycleAll over three services: every pass that ends because the phone
// closed starts a new one with the next service, wrapping to the first.
TEST_F(OutgoingSessionWithPhone, CycleAllVisitsEveryServiceAndReconnects) {
  Hello("");
  AddService("svc0");
  AddService("svc1");
  AddService("svc2");
  StartSession(kZPInstructionCycleAll, true);
  for (size_t pass = 1; pass <= 4; ++pass) {
    ASSERT_TRUE(WaitEntry(std::to_string(sncConnectionAttemptEndedWithSuccess), pass)) << pass;
    ASSERT_TRUE(WaitUntil([&] { return session->GetLinkedCount() > 0; }));
    ASSERT_EQ(phone.Command("close"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return session->GetAdmittedCount() == 0; }));
  }
  EXPECT_EQ(Attempted(), (std::vector<std::string>{"svc0", "svc1", "svc2", "svc0"}));
  // One pass: browsing, resolving, connecting, connected.
  const std::vector<std::string> entries = recorder->Entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(Joined({entries.begin(), entries.begin() + 4}), "1792:-1 1794 1796 1802");
}

// A service dropped from the browser while it still resolves (a merged
// service that lost its last path never resolves) is given up: when the
// phone comes back as a new service, the session connects to that one.
TEST_F(OutgoingSessionWithPhone, ServiceDroppedWhileResolvingIsGivenUp) {
  Hello("");
  // Never given a result: it stays resolving.
  const CScriptedResolvingServicePtr stale(
      new CScriptedResolvingService(ZPServiceSessionID(kSessionIDTypeDirectBasic, "svc0", "svc0", 0), kNoSessionID));
  stale->AddAddress(ZPServiceAddress(phone.GetAddress(), 0, 0));
  ASSERT_EQ(stale->GetResult(), 1);
  ASSERT_TRUE(browser->Add(stale));
  StartSession(kZPInstructionCycleAllIndefinitely, true);
  ASSERT_TRUE(WaitUntil([&] { return Attempted().size() == 1; }));
  ASSERT_TRUE(browser->Remove(stale));
  AddService("svc1");
  ASSERT_TRUE(WaitEntry(std::to_string(sncConnectionAttemptEndedWithSuccess)));
  const std::vector<std::string> attempted = Attempted();
  ASSERT_FALSE(attempted.empty());
  EXPECT_EQ(attempted.front(), "svc0");
  EXPECT_EQ(attempted.back(), "svc1");
}

// An empty browser ends CycleAll at once.
TEST_F(OutgoingSessionWithPhone, CycleAllWithoutServicesEnds) {
  StartSession(kZPInstructionCycleAll, true);
  ASSERT_TRUE(WaitSessionDone());
  EXPECT_EQ(static_cast<uint32_t>(session->GetResult()), 0x8C000002u);
  EXPECT_EQ(Joined(recorder->Entries()), "1792:-1 1793:2");
}

// Unrecoverable handshake codes end a session outside the cycling modes
// (1799, then the code as the session's result); in a cycling mode they are
// reported as 1800 and the pass fails like any other.
TEST_F(OutgoingSessionWithPhone, UnrecoverableCodes) {
  const std::string code = std::to_string(static_cast<int32_t>(kHandshakeClientTooNew));
  struct Case {
    int32_t mode;
    std::string notifications;
    UlqResult result;
  };
  const Case cases[] = {
      {kZPInstructionAddresses, "1792 1794 1796 1799:" + code + " 1801", kHandshakeClientTooNew},
      {kZPInstructionCycleAll, "1792:-1 1794 1796 1801 1800:" + code + " 1801 1793:4", kResultFail},
  };
  Hello("version=0xFFFF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.mode == kZPInstructionCycleAll) AddService("svc0");
    recorder = new CNotificationRecorder(logger);
    StartSession(c.mode, false, {ZPServiceAddress(phone.GetAddress(), 0, 0)});
    ASSERT_TRUE(WaitSessionDone());
    EXPECT_EQ(static_cast<uint32_t>(session->GetResult()), static_cast<uint32_t>(c.result));
    EXPECT_EQ(Joined(recorder->Entries()), c.notifications);
    session->AbortWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr(recorder.Get()));
    session.Clear();
  }
}

// Two addresses that both answer: one connection goes live, the other ends
// with 0x8BFE0007, which is no error to report. When the first is live
// before the pass reaches the second, the second is never tried.
TEST_F(OutgoingSessionWithPhone, SecondAnsweringAddressIsIgnored) {
  Hello("");
  const ZPServiceAddress address(phone.GetAddress(), 0, 0);
  StartSession(kZPInstructionAddresses, false, {address, address});
  ASSERT_TRUE(WaitEntry(std::to_string(sncConnectionAttemptEndedWithSuccess)));
  // The pass is over once success is told: its attempts are all logged.
  const std::string log = lines->Joined();
  size_t attempts = 0;
  for (size_t at = log.find("attempting to connect to ["); at != std::string::npos;
       at = log.find("attempting to connect to [", at + 1)) {
    ++attempts;
  }
  ASSERT_TRUE(attempts == 1 || attempts == 2) << log;
  if (attempts == 2) {
    ASSERT_TRUE(WaitUntil([&] {
      const std::vector<int32_t> results = session->GetConnectionResults();
      return std::find(results.begin(), results.end(), static_cast<int32_t>(kHandshakeTooManyOutgoing)) !=
             results.end();
    }));
  }
  EXPECT_EQ(Joined(recorder->Entries()), "1792 1794 1796 1802");
  EXPECT_EQ(session->GetAdmittedCount(), 1);
}

// A phone reached through usbmuxd: the first Connect finds no device (the
// attempt fails, the pass is retried), the second opens the tunnel to the
// phone and the session goes live through it.
TEST_F(OutgoingSessionWithPhone, ThroughUsbmuxdAfterAnAbsentDevice) {
  CUsbmuxdFakeService usbmuxd;
  ASSERT_TRUE(usbmuxd.Start()) << usbmuxd.GetError();
  InitUsbmuxdSocketStatics();
  SetUsbmuxdServiceAddressForTesting(&usbmuxd.GetAddress());
  usbmuxd.Script(R"([{"op":"expect"},{"op":"send","packets":[{"kind":"result","number":2}]},{"op":"close"}])");
  usbmuxd.Script(R"([{"op":"expect"},{"op":"send","packets":[{"kind":"result","number":0}]},)"
                 R"({"op":"tunnel","port":)" + std::to_string(phone.GetAddress().GetPort()) + "}]");
  Hello("");
  StartSession(kZPInstructionAddresses, true, {ZPServiceAddress(CNetworkAddress(9372, 7, "phone-serial"), 0, 0)});
  const bool live = WaitEntry(std::to_string(sncConnectionAttemptEndedWithSuccess));
  session->AbortWithModules(ZPCommunicatorPtr(endpoint.Get()), ZPCommunicatorPtr(recorder.Get()));
  session.Clear();
  SetUsbmuxdServiceAddressForTesting(nullptr);
  ASSERT_TRUE(live);
  const std::string refused = std::to_string(static_cast<int32_t>(kSockConnectErr));
  EXPECT_EQ(Joined(recorder->Entries()), "1792 1794 1796 1797:" + refused + " 1801 1792 1794 1796 1802");
  EXPECT_EQ(usbmuxd.Requests().size(), 2u);
}

}  // namespace
