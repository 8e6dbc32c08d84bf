// The channel client: its tuning record, discovery through the browser
// wrapper, the receiving period (refusals, failures, the status kept at a
// stop), the lock-free queries while receiving starts and stops, and the
// delayed operations that act on the client from threads of their own.
#include "streaming/client/channel_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/result.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "base/threads/live_threads.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/client/auto_delayed_op.h"
#include "streaming/client/auto_logger_platform.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/testing/scripted_browser.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/outgoing/handshake_records.h"
#include "streaming/session/testing/zp_phone_peer.h"
#include "streaming/receive/standard_receiver_group.h"
#include "streaming/client/testing/client_data_folder.h"

namespace {

namespace fs = std::filesystem;

// ---- Tuning record

TEST(ChannelClientParametersTest, DefaultsAreTheClientsTuning) {
  const ZPChannelClientParameters parameters;
  const ZPDelayGovernorSettings& s = parameters.mSettings;
  EXPECT_EQ(s.mMaxDelay, 20'000'000'000);
  // 50 ms given; the settings raise it to the release lead + 50 ms.
  EXPECT_EQ(s.mMinDelay, 55'000'000);
  EXPECT_EQ(s.mReadSlack, 50'000'000);
  EXPECT_EQ(s.mReleaseLead, 5'000'000);
  EXPECT_EQ(s.mUntimedDelay, 1'600'000'000);
  EXPECT_EQ(s.mElectiveSpikeFraction, 0.0);
  EXPECT_EQ(s.mPostRegulationTolerance, 200'000'000);
  EXPECT_EQ(s.mSettlingExtension, 3'000'000'000);
  EXPECT_EQ(s.mReactionTime, 1'500'000'000);
  EXPECT_EQ(s.mNotchDelay, 100'000'000);
  EXPECT_EQ(s.mLongWindowRatio, 3.0);
  const ZPTargetDelayProfile& p = parameters.mProfile;
  const double expected[8] = {0.0, 1e-6, 0.0, 0.0, 0.03, -0.5, 3.0, 0.95};
  const double got[8] = {p.mReserved1,      p.mServiceLevelSigmas, p.mMaxOverride, p.mFixedDelay,
                         p.mIncreaseSigmas, p.mDecreaseSigmas,     p.mDecayFactor, p.mShortTermQuantile};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "profile value " << i;
  EXPECT_EQ(parameters.mStreamChoice, -1);
  EXPECT_EQ(parameters.mSelectionFlags, 0);
  EXPECT_EQ(parameters.mLatencyInfo, nullptr);
  EXPECT_EQ(parameters.mLatencyInfoSize, 0);
  EXPECT_EQ(parameters.mSoftwareDecodingBitRate, 4'000'000);
  EXPECT_TRUE(parameters.mSharedFillerEra);
}

TEST(ChannelClientParametersTest, ArgumentsBuildTheRecordAndCopiesOwnTheirLatencyBlock) {
  ZPTargetDelayProfile profile = MakeFactoryTargetDelayProfile();
  profile.mFixedDelay = 0.25;
  const uint8_t bytes[5] = {'l', 'd', 'g', 'S', 9};
  ZPChannelClientParameters parameters(2, 0x40, bytes, 5, profile, false, 0.5, 0.0801, 1'000'000);
  EXPECT_EQ(parameters.mSettings.mMaxDelay, 20'000'000'000);
  EXPECT_EQ(parameters.mSettings.mMinDelay, 80'100'000);
  EXPECT_EQ(parameters.mSettings.mElectiveSpikeFraction, 0.5);
  EXPECT_EQ(parameters.mSettings.mNotchDelay, 100'000'000);
  EXPECT_EQ(parameters.mProfile.mFixedDelay, 0.25);
  EXPECT_EQ(parameters.mStreamChoice, 2);
  EXPECT_EQ(parameters.mSelectionFlags, 0x40);
  EXPECT_EQ(parameters.mSoftwareDecodingBitRate, 1'000'000);
  EXPECT_FALSE(parameters.mSharedFillerEra);
  ASSERT_NE(parameters.mLatencyInfo, nullptr);
  EXPECT_NE(parameters.mLatencyInfo, bytes) << "the bytes are copied";
  EXPECT_EQ(parameters.mLatencyInfoSize, 5);
  EXPECT_EQ(std::memcmp(parameters.mLatencyInfo, bytes, 5), 0);

  // Copies (made and assigned) own blocks of their own: each frees its own.
  ZPChannelClientParameters copy(parameters);
  ZPChannelClientParameters assigned;
  assigned = parameters;
  for (const ZPChannelClientParameters* other : {&copy, &assigned}) {
    ASSERT_NE(other->mLatencyInfo, nullptr);
    EXPECT_NE(other->mLatencyInfo, parameters.mLatencyInfo);
    EXPECT_EQ(other->mLatencyInfoSize, 5);
    EXPECT_EQ(std::memcmp(other->mLatencyInfo, bytes, 5), 0);
    EXPECT_EQ(other->mSettings.mMinDelay, 80'100'000);
    EXPECT_EQ(other->mStreamChoice, 2);
    EXPECT_FALSE(other->mSharedFillerEra);
  }

  // A negative size leaves no block and is kept as given; a minimum delay
  // that does not fit the clock saturates instead of being undefined (and
  // the untimed delay follows it up).
  const ZPChannelClientParameters negative(-1, 0, bytes, -3, profile, true, 0.0, 1e300, 0);
  EXPECT_EQ(negative.mLatencyInfo, nullptr);
  EXPECT_EQ(negative.mLatencyInfoSize, -3);
  EXPECT_EQ(negative.mSettings.mMinDelay, INT64_MAX);
  const ZPChannelClientParameters notANumber(-1, 0, nullptr, 4, profile, true, 0.0, std::nan(""), 0);
  EXPECT_EQ(notANumber.mLatencyInfo, nullptr);
  EXPECT_EQ(notANumber.mSettings.mMinDelay, 55'000'000) << "0 raised to the release lead + 50 ms";
}

// ---- Client fixtures

// Callbacks that count DiscoveryStarted and can withhold the reframer specs.
// The browser's upkeep decides nothing here: the tests start and stop
// receiving themselves.
class CClientTestCallbacks : public ZPChannelClientCallbacks {
 public:
  explicit CClientTestCallbacks(const CCountedPtr<CRelayLogger>& logger)
      : ZPChannelClientCallbacks("Tarnix", nullptr, logger, false) {}
  void MergedServiceUpkeep(ZPMergedServiceBrowser*) override {}
  void DiscoveryStarted() override { ++discoveryStarts; }
  CCountedPtr<ZPReframerSpecs> GetReframerSpecs() override {
    return withholdSpecs ? nullptr : ZPChannelClientCallbacks::GetReframerSpecs();
  }
  std::atomic<int32_t> discoveryStarts{0};
  bool withholdSpecs = false;
};

class CClientTestWrapper : public ZPAutoBrowserWrapper {
 public:
  CClientTestWrapper(const ZPServiceBrowserHandle& browser, const ZPChannelClientCallbacksPtr& callbacks)
      : ZPAutoBrowserWrapper(browser, callbacks) {}
};

// A client whose discovery runs on the test's browser and whose group
// build can fail on demand.
class CClientUnderTest : public ZPChannelClient {
 public:
  enum class GroupFailure { None, ResultCode, OtherException };

  CClientUnderTest(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, const ZPServiceBrowserHandle& browser)
      : ZPChannelClient(callbacks, ZPDestinationDescription(), ZPChannelClientParameters()), mBrowser(browser) {}

  std::atomic<int32_t> wrappersMade{0};
  GroupFailure groupFailure = GroupFailure::None;

 protected:
  CCountedPtr<ZPAutoBrowserWrapper> MakeBrowserWrapper() override {
    ++wrappersMade;
    return CCountedPtr<ZPAutoBrowserWrapper>(new CClientTestWrapper(mBrowser, GetCallbacks()));
  }
  ZPAutoReceiverGroupPtr MakeReceiverGroup(const ZPEndpointPtr& endpoint, const ZPAutoReceiverVideoConfig& video,
                                           const ZPAutoReceiverAudioConfig& audio, bool limit) override {
    if (groupFailure == GroupFailure::ResultCode) ThrowIfFailed(kResultFail);
    if (groupFailure == GroupFailure::OtherException) throw std::runtime_error("no group");
    return ZPChannelClient::MakeReceiverGroup(endpoint, video, audio, limit);
  }

 private:
  ZPServiceBrowserHandle mBrowser;
};

class ChannelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mThreadsBefore = MxLiveThreadCount();
    mFolder = UseTestClientDataFolder("tarnix_client_");
    // A started merged browser without upstream actuations: it lists no
    // service, and direct-service actuations added to it stay listed.
    mMerged = new ZPMergedServiceBrowser(Logger(), 500'000'000, 1'000'000'000);
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mMerged.Get())), 0);
    mCallbacks = new CClientTestCallbacks(Logger());
    mClient = new CClientUnderTest(ZPChannelClientCallbacksPtr(mCallbacks.Get()), mHandle);
  }
  void TearDown() override {
    mClient = nullptr;
    mCallbacks = nullptr;
    mHandle = nullptr;
    mMerged = nullptr;
    DropTestClientDataFolder(mFolder);
    // The browser's thread ends after the handle lets it go and still
    // touches the clock then: nothing may run when the process ends.
    EXPECT_TRUE(WaitUntil([&] { return MxLiveThreadCount() <= mThreadsBefore; }));
  }
  CCountedPtr<CRelayLogger> Logger() { return CCountedPtr<CRelayLogger>(mLogger.Get()); }
  // The client's and the actuation helpers' lines ("function: text").
  std::vector<std::string> ClientLines() {
    std::vector<std::string> lines;
    for (const auto& line : mLogger->Lines()) {
      if (line.function.rfind("ZPChannelClient::", 0) == 0 || line.function.rfind("ZPAutoDelayedOp::", 0) == 0 ||
          line.function.find("ActuationToMergedBrowser") != std::string::npos ||
          line.function.find("ActuationFromMergedBrowser") != std::string::npos) {
        lines.push_back(line.function + ": " + line.text);
      }
    }
    return lines;
  }
  bool Start() {
    MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
    MxScopedLock held(&lock);
    const ZPServiceInstructions instructions =
        mCallbacks->MakeServiceInstructions(mClient->GetBrowserWrapper().Get());
    return mClient->StartReceivingLocked(instructions, lock);
  }

  fs::path mFolder;
  int32_t mThreadsBefore = 0;
  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
  CCountedPtr<ZPMergedServiceBrowser> mMerged;
  ZPServiceBrowserHandle mHandle;
  CCountedPtr<CClientTestCallbacks> mCallbacks;
  CCountedPtr<CClientUnderTest> mClient;
};

TEST_F(ChannelClientTest, ConstructionNeedsCallbacksWithALoggerAndSetsTheBackPointer) {
  EXPECT_EQ(mCallbacks->GetClient(), mClient.Get());
  EXPECT_EQ(mClient->GetLogger().Get(), mCallbacks->GetLogger().Get());
  const ZPStatisticsSettings& statistics = mClient->GetStatisticsSettings();
  EXPECT_STREQ(statistics.mLabel.GetText(), "UNK");
  EXPECT_STREQ(statistics.mSecondLabel.GetText(), "UNK");
  EXPECT_EQ(statistics.mGraphSpan, 32'000'000'000);
  EXPECT_EQ(statistics.mRefreshInterval, 200'000'000);
  EXPECT_EQ(statistics.mTextRefreshInterval, 2'000'000'000);
  EXPECT_EQ(statistics.mFlags, 2u);
  const std::vector<std::string> lines = ClientLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("ZPChannelClient::ZPChannelClient: ZPChannelClient: Initialized, hub:", 0), 0u)
      << lines[0];

  const size_t before = ClientLines().size();
  try {
    ZPChannelClientPtr none(new ZPChannelClient(nullptr, ZPDestinationDescription(), ZPChannelClientParameters()));
    ADD_FAILURE() << "made without callbacks";
  } catch (int code) {
    EXPECT_EQ(code, static_cast<int>(kResultPointer));
  }
  EXPECT_EQ(ClientLines().size(), before) << "nothing logged";

  mClient = nullptr;
  EXPECT_EQ(mCallbacks->GetClient(), nullptr) << "the client clears the back pointer when it goes";
  EXPECT_EQ(ClientLines().back(), "ZPChannelClient::AbortLocked: ZPChannelClient aborting.");
}

TEST_F(ChannelClientTest, DiscoveryRunsOnceAndDirectSpecsNeedIt) {
  ZPDirectServiceSpec spec;
  spec.mRetryInterval = 7;
  const size_t before = ClientLines().size();
  EXPECT_FALSE(mClient->AddDirectServiceSpec(spec));
  EXPECT_FALSE(mClient->RemoveDirectServiceSpec(spec));
  EXPECT_EQ(ClientLines().size(), before) << "without discovery nothing is logged";
  EXPECT_EQ(mClient->GetDiscoveredService(0), nullptr);
  EXPECT_EQ(mClient->FindDiscoveredService("any"), nullptr);

  mClient->StartDiscovery();
  mClient->StartDiscovery();
  EXPECT_EQ(mClient->wrappersMade.load(), 1);
  EXPECT_EQ(mCallbacks->discoveryStarts.load(), 1);
  int32_t starting = 0;
  for (const std::string& line : ClientLines()) {
    starting += line == "ZPChannelClient::StartDiscovery: ZPChannelClient starting discovery.";
  }
  EXPECT_EQ(starting, 2) << "the second call logs and returns";
  const CCountedPtr<ZPAutoBrowserWrapper> wrapper = mClient->GetBrowserWrapper();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->mBrowser.Get(), mHandle.Get());

  EXPECT_TRUE(mClient->AddDirectServiceSpec(spec));
  EXPECT_TRUE(mClient->RemoveDirectServiceSpec(spec));
  EXPECT_FALSE(mClient->RemoveDirectServiceSpec(spec)) << "an unknown spec is the actuation's failure";
  EXPECT_EQ(mClient->GetDiscoveredService(0), nullptr) << "the browser lists nothing";

  mClient->StopDiscovery();
  EXPECT_EQ(mClient->GetBrowserWrapper(), nullptr);
  EXPECT_FALSE(mClient->AddDirectServiceSpec(spec));
  mClient->StartDiscovery();
  EXPECT_EQ(mClient->wrappersMade.load(), 2) << "stopped discovery starts again";
}

TEST_F(ChannelClientTest, StartIsRefusedWithoutDiscoveryAndWhileReceiving) {
  const std::string refusal =
      "ZPChannelClient::StartReceivingLocked: Can't start receiving from device, already receiving or environment "
      "was not set up right.";
  EXPECT_FALSE(Start());
  EXPECT_EQ(ClientLines().back(), refusal);
  EXPECT_FALSE(mClient->IsReceiving());

  mClient->StartDiscovery();
  ASSERT_TRUE(Start());
  const ZPAutoReceiverGroupPtr group = mClient->GetReceiverGroup();
  const CCountedPtr<ZPOutgoingSession> session = mClient->GetOutgoingSession();
  ASSERT_NE(group, nullptr);
  ASSERT_NE(session, nullptr);
  EXPECT_NE(dynamic_cast<ZPAutoReceiverStandardGroup*>(group.Get()), nullptr);
  EXPECT_EQ(mCallbacks->GetReceiveEndpoint().Get(), group->GetEndpoint().Get());
  EXPECT_STREQ(group->GetEndpoint()->GetSpec().Name.GetText(), "com.calder.StandardReceiveEndpoint");

  EXPECT_FALSE(Start());
  EXPECT_EQ(ClientLines().back(), refusal);
  EXPECT_EQ(mClient->GetReceiverGroup().Get(), group.Get()) << "the first period is untouched";
  EXPECT_EQ(mClient->GetOutgoingSession().Get(), session.Get());
  EXPECT_EQ(mCallbacks->GetReceiveEndpoint().Get(), group->GetEndpoint().Get());
  EXPECT_FALSE(mClient->GetPeerAddress().IsValid()) << "no phone connected";

  mClient->StopReceiving();
  EXPECT_FALSE(mClient->IsReceiving());
  EXPECT_EQ(mClient->GetReceiverGroup(), nullptr);
  EXPECT_EQ(mClient->GetOutgoingSession(), nullptr);
  EXPECT_EQ(mClient->GetDelayGovernor(), nullptr);
  EXPECT_EQ(mCallbacks->GetReceiveEndpoint(), nullptr);
  EXPECT_EQ(session->GetState(), CCancelableOperation::kStateDone) << "the session ends with the period";
  EXPECT_GE(group->GetState(), CCancelableOperation::kStateAborting);
}

TEST_F(ChannelClientTest, StatusBeforeDuringAndAfterAStop) {
  ZPReceiverGroupStatus status = mClient->GetReceiverStatus();
  EXPECT_EQ(status.CreationTime, 0);
  EXPECT_EQ(status.ConnectionText.GetLength(), 0);
  EXPECT_TRUE(status.Receivers.empty());

  // A stop while idle detaches the callbacks' endpoint and keeps no status.
  mCallbacks->SetReceiveEndpoint(ZPEndpointPtr(new ZPReceiveEndpoint(
      ZPMakeModuleSpec("x", kZPModuleTypeEndpoint, kZPModuleSubtypeStandardReceiveEndpoint), Logger(),
      ZPDestinationDescription())));
  mClient->StopReceiving();
  EXPECT_EQ(ClientLines().back(), "ZPChannelClient::StopReceivingLocked: ZPChannelClient stop receiving.");
  EXPECT_EQ(mCallbacks->GetReceiveEndpoint(), nullptr);
  EXPECT_EQ(mClient->GetReceiverStatus().CreationTime, 0);

  mClient->StartDiscovery();
  ASSERT_TRUE(Start());
  const ZPAutoReceiverGroupPtr group = mClient->GetReceiverGroup();
  const ZPReceiverGroupStatus live = mClient->GetReceiverStatus();
  EXPECT_NE(live.CreationTime, 0);
  EXPECT_EQ(live.CreationTime, group->GetReceiverSummary().CreationTime);
  mClient->StopReceiving();

  status = mClient->GetReceiverStatus();
  EXPECT_EQ(status.CreationTime, live.CreationTime) << "the status saved at the stop";
  EXPECT_EQ(std::string(status.ConnectionText.GetText()), std::string(live.ConnectionText.GetText()));
  EXPECT_EQ(status.Receivers.size(), live.Receivers.size());

  // A second period replaces the saved status at its own stop.
  ASSERT_TRUE(Start());
  const int64_t second = mClient->GetReceiverGroup()->GetReceiverSummary().CreationTime;
  EXPECT_EQ(mClient->GetReceiverStatus().CreationTime, second);
  mClient->StopReceiving();
  EXPECT_EQ(mClient->GetReceiverStatus().CreationTime, second);
}

TEST_F(ChannelClientTest, FailureWhileSettingUpStopsAndLogs) {
  struct Case {
    const char* name;
    bool withholdSpecs;
    CClientUnderTest::GroupFailure group;
    std::string line;
  };
  const Case cases[] = {
      {"no reframer specs", true, CClientUnderTest::GroupFailure::None,
       "Error -2147467261 (" + std::string(ResultName(kResultPointer)) + ") setting up client."},
      {"group build fails", false, CClientUnderTest::GroupFailure::ResultCode,
       "Error -2147467259 (" + std::string(ResultName(kResultFail)) + ") setting up client."},
      {"group build throws something else", false, CClientUnderTest::GroupFailure::OtherException,
       "Error setting up client."},
  };
  mClient->StartDiscovery();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mCallbacks->withholdSpecs = c.withholdSpecs;
    mClient->groupFailure = c.group;
    mLogger->Clear();
    EXPECT_FALSE(Start());
    const std::vector<std::string> lines = ClientLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZPChannelClient::StopReceivingLocked: ZPChannelClient stop receiving.");
    EXPECT_EQ(lines[1], "ZPChannelClient::StartReceivingLocked: " + c.line);
    EXPECT_FALSE(mClient->IsReceiving());
    EXPECT_EQ(mCallbacks->GetReceiveEndpoint(), nullptr) << "the callbacks hold no endpoint";
  }
  // The client is usable again once the failure is gone.
  mCallbacks->withholdSpecs = false;
  mClient->groupFailure = CClientUnderTest::GroupFailure::None;
  EXPECT_TRUE(Start());
  mClient->Abort();
  EXPECT_FALSE(mClient->IsReceiving());
  EXPECT_EQ(mClient->GetBrowserWrapper(), nullptr) << "abort stops discovery too";
}

// Receiving from the scripted phone: the peer address is the phone's while
// its connection lives, the empty address once receiving stopped.
TEST_F(ChannelClientTest, PeerAddressIsThePhonesWhileConnected) {
  GetPOSIXSocketFactory();
  GetAtomOverSocketFactory();
  RegisterStreamInfoClasses();
  constexpr const char* kClientPhoneKey = "cl13nt-k3y";
  ZPSetHandshakeKey(CAtomHandshakeKey(kClientPhoneKey));
  CZPPhonePeer phone;
  ASSERT_TRUE(phone.Start()) << phone.GetError();
  // An empty stream table, as the phone's hello hands it over.
  CSerAtomPlainBuffer holder;
  holder.InitAtom(MakeAtomCode("hold"));
  AppendStreamTableObject(holder, ZPStreamInfoTablePtr(new ZPStreamInfoTable(90000, CAtomUUID{5, 6},
                                                                             CAtomUUID{7, 8}, 0, CModuleOrigin(), 1)));
  const CSerAtomRef table = CSerAtomCursor(holder.GetRef()).NextItem(true);
  std::string hex;
  for (uint64_t i = 0; i < table.GetTotalSize(); ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", table.GetData()[i]);
    hex += two;
  }
  ASSERT_EQ(phone.Command(std::string("hello ") + kClientPhoneKey + " complete table=" + hex), "ok");

  // The session follows the caller's instructions: here a browser that
  // lists the phone.
  CScriptedServiceBrowserPtr browser(new CScriptedServiceBrowser(Logger()));
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, ZPServiceBrowserPtr(browser.Get())), kResultSuccess);
  CScriptedResolvingServicePtr service(new CScriptedResolvingService(
      ZPServiceSessionID(kSessionIDTypeDirectBasic, "phone", "phone", 0), kNoSessionID));
  service->AddAddress(ZPServiceAddress(phone.GetAddress(), 0, 0));
  service->SetResult(kResultSuccess);
  ASSERT_TRUE(browser->Add(service));
  ZPServiceInstructions instructions;
  instructions.mBrowser = handle;
  instructions.mLogger = Logger();
  instructions.mMode = kZPInstructionCycleAll;

  mClient->StartDiscovery();
  {
    MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
    MxScopedLock held(&lock);
    ASSERT_TRUE(mClient->StartReceivingLocked(instructions, lock));
  }
  EXPECT_TRUE(WaitUntil([&] { return mClient->GetPeerAddress().IsValid(); })) << mLogger->Joined();
  const CNetworkAddress peer = mClient->GetPeerAddress();
  EXPECT_EQ(peer.GetPort(), phone.GetAddress().GetPort());
  EXPECT_TRUE(peer == phone.GetAddress());
  mClient->StopReceiving();
  EXPECT_FALSE(mClient->GetPeerAddress().IsValid());
  handle = nullptr;
  phone.Stop();
  ZPSetHandshakeKey(CAtomHandshakeKey());
}

// Readers on other threads ask for the group and the session while the
// main thread starts and stops receiving: each gets a live, referenced
// object or none (run under ThreadSanitizer and AddressSanitizer).
TEST_F(ChannelClientTest, StressLockFreeQueriesWhileReceivingStartsAndStops) {
  mClient->StartDiscovery();
  std::atomic<bool> done{false};
  std::atomic<int64_t> seen{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        if (const ZPAutoReceiverGroupPtr group = mClient->GetReceiverGroup()) {
          // Touch the object: a released one shows under the sanitizers.
          if (group->GetEndpoint() != nullptr && group->GetReceiverCount() >= 0) ++seen;
        }
        if (r == 1) {
          if (const CCountedPtr<ZPOutgoingSession> session = mClient->GetOutgoingSession()) {
            (void)session->GetState();
          }
          (void)mClient->GetPeerAddress();
          (void)mClient->GetDelayGovernor();
        }
        if (r == 2) (void)mClient->GetReceiverStatus();
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    if (!Start()) {
      std::string lines;
      for (const std::string& line : ClientLines()) lines += line + "\n";
      ADD_FAILURE() << "period " << i << " did not start:\n" << lines.substr(lines.size() > 2000 ? lines.size() - 2000 : 0);
      break;
    }
    // Let the readers find this period before it ends.
    const int64_t target = seen.load() + 1;
    EXPECT_TRUE(WaitUntil([&] { return seen.load() >= target; }));
    mClient->StopReceiving();
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(mClient->IsReceiving());
}

// ---- Delayed operation

// A delayed operation whose diagnostics answer a chosen result and note
// the thread and endpoint they ran with.
class CDelayedOpUnderTest : public ZPAutoDelayedOp {
 public:
  CDelayedOpUnderTest(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, ZPDelayedClientAction action,
                      UlqResult answer)
      : ZPAutoDelayedOp(callbacks, action), mAnswer(answer) {}
  std::atomic<int32_t> calls{0};
  std::thread::id thread;
  ZPEndpoint* endpoint = nullptr;
  ZPConnectionID connection = 0;
  bool start = false;

 protected:
  UlqResult ControlNetworkDiagnostics(bool starting, const ZPEndpointPtr& on, ZPConnectionID id) override {
    thread = std::this_thread::get_id();
    endpoint = on.Get();
    connection = id;
    start = starting;
    ++calls;
    return mAnswer;
  }

 private:
  UlqResult mAnswer;
};

TEST_F(ChannelClientTest, DelayedDiagnosticsRunOnTheirOwnThreadOnlyWhileReceiving) {
  const auto run = [&](ZPDelayedClientAction action, UlqResult answer) {
    CCountedPtr<CDelayedOpUnderTest> op(
        new CDelayedOpUnderTest(ZPChannelClientCallbacksPtr(mCallbacks.Get()), action, answer));
    op->StartOperation();
    op->AbortOperation();  // returns once the thread has ended
    EXPECT_EQ(op->GetState(), CCancelableOperation::kStateDone);
    return op;
  };
  mLogger->Clear();
  EXPECT_EQ(run(kZPDelayedStartNetworkDiagnostics, kResultFail)->calls.load(), 0);
  EXPECT_TRUE(ClientLines().empty()) << "not receiving: nothing done, nothing logged";

  mClient->StartDiscovery();
  ASSERT_TRUE(Start());
  const ZPAutoReceiverGroupPtr group = mClient->GetReceiverGroup();
  struct Case {
    ZPDelayedClientAction action;
    UlqResult answer;
    std::vector<std::string> lines;
  };
  const std::string failName = ResultName(kResultFail);
  const Case cases[] = {
      {kZPDelayedStartNetworkDiagnostics, kResultFail,
       {"ZPAutoDelayedOp::DoRunThreadLoop: ZPChannelClient starting network diagnostics thread.",
        "ZPAutoDelayedOp::DoRunThreadLoop: Error -2147467259 (" + failName +
            ") starting network diagnostics thread."}},
      {kZPDelayedStopNetworkDiagnostics, kResultSuccess,
       {"ZPAutoDelayedOp::DoRunThreadLoop: ZPChannelClient stopping network diagnostics thread."}},
      {3, kResultFail, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    mLogger->Clear();
    const CCountedPtr<CDelayedOpUnderTest> op = run(c.action, c.answer);
    EXPECT_EQ(ClientLines(), c.lines);
    if (c.action > 1) {
      EXPECT_EQ(op->calls.load(), 0);
      continue;
    }
    EXPECT_EQ(op->calls.load(), 1);
    EXPECT_NE(op->thread, std::this_thread::get_id());
    EXPECT_EQ(op->endpoint, group->GetEndpoint().Get());
    EXPECT_EQ(op->connection, FirstLiveConnectionID);
    EXPECT_EQ(op->start, c.action == kZPDelayedStartNetworkDiagnostics);
  }
  EXPECT_TRUE(mClient->IsReceiving());
  mClient->StopReceiving();
}

TEST_F(ChannelClientTest, DelayedStopReceivingStopsTheClientFromItsThread) {
  mClient->StartDiscovery();
  ASSERT_TRUE(Start());
  // Started and forgotten: the operation lives on its thread's reference.
  ZPStartDelayedClientOp(ZPChannelClientCallbacksPtr(mCallbacks.Get()), kZPDelayedStopReceiving);
  EXPECT_TRUE(WaitUntil([&] { return !mClient->IsReceiving(); }));
  bool logged = false;
  for (const std::string& line : ClientLines()) {
    logged |= line == "ZPAutoDelayedOp::DoRunThreadLoop: ZPChannelClient stop receiving.";
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(WaitUntil([&] { return mClient->GetReferenceCount() == 1; })) << "the thread lets the client go";

  // Without a client the action does nothing.
  ZPChannelClientCallbacksPtr lone(new CClientTestCallbacks(Logger()));
  CCountedPtr<CDelayedOpUnderTest> op(new CDelayedOpUnderTest(lone, kZPDelayedStopReceiving, 0));
  EXPECT_EQ(op->GetClient(), nullptr);
  mLogger->Clear();
  op->StartOperation();
  op->AbortOperation();
  EXPECT_TRUE(ClientLines().empty());
}

}  // namespace
