// A phone that is not our own send side: the scripted phone
// (tests/peers/zp_phone.py) says hello with a stream table and a time base
// written by the independent atom model (testdata/foreign_phone_vectors.py),
// and the channel client takes them in as the service does, through the
// outgoing session, the receive endpoint and the standard receiver group.
// What such a phone may well send: image traits naming format 0, a 90 kHz
// unit split in its own floating point, streams outside any channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "base/threads/live_threads.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "streaming/client/channel_client.h"
#include "streaming/client/testing/client_data_folder.h"
#include "streaming/discovery/atom_channel.h"
#include "streaming/discovery/merged_service_browser.h"
#include "streaming/discovery/testing/scripted_browser.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/session/testing/zp_phone_peer.h"

namespace {

constexpr const char* kForeignPhoneKey = "f0r31gn-k3";

// The process's frame hub while a test runs: system memory, as the service
// has it without a GPU.
memory_hub_test::CMemoryHub* gForeignPhoneHub = nullptr;

// The hello options of a case of the generated vectors ("" when missing).
std::string HelloOptionsOf(const std::string& name) {
  std::ifstream in(std::string(TARNIX_TEST_DATA_DIR) + "/foreign_phone_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

// Discovery is the test's own: the browser's upkeep starts nothing.
class CForeignPhoneCallbacks : public ZPChannelClientCallbacks {
 public:
  explicit CForeignPhoneCallbacks(const CCountedPtr<CRelayLogger>& logger)
      : ZPChannelClientCallbacks("Tarnix", nullptr, logger, false) {}
  void MergedServiceUpkeep(ZPMergedServiceBrowser*) override {}
};

class CForeignPhoneBrowserWrapper : public ZPAutoBrowserWrapper {
 public:
  CForeignPhoneBrowserWrapper(const ZPServiceBrowserHandle& browser, const ZPChannelClientCallbacksPtr& callbacks)
      : ZPAutoBrowserWrapper(browser, callbacks) {}
};

class CForeignPhoneClient : public ZPChannelClient {
 public:
  CForeignPhoneClient(const CCountedPtr<ZPChannelClientCallbacks>& callbacks, const ZPServiceBrowserHandle& browser)
      : ZPChannelClient(callbacks, ZPDestinationDescription(), ZPChannelClientParameters()), mBrowser(browser) {}

 protected:
  CCountedPtr<ZPAutoBrowserWrapper> MakeBrowserWrapper() override {
    return CCountedPtr<ZPAutoBrowserWrapper>(new CForeignPhoneBrowserWrapper(mBrowser, GetCallbacks()));
  }

 private:
  ZPServiceBrowserHandle mBrowser;
};

class ForeignPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    mThreadsBefore = MxLiveThreadCount();
    gForeignPhoneHub = &mMemory;
    SetProcessHubGetter([] { return gForeignPhoneHub->hub; });
    mFolder = UseTestClientDataFolder("tarnix_foreign_");
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPSetHandshakeKey(CAtomHandshakeKey(kForeignPhoneKey));
    mMerged = new ZPMergedServiceBrowser(Logger(), 500'000'000, 1'000'000'000);
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mMerged.Get())), 0);
    mCallbacks = new CForeignPhoneCallbacks(Logger());
    // The camera's format, as the service sets it once a reader opened it.
    CImageTraits camera = PictureTraits(kFormatNV12, 1280, 720);
    camera.SetPlaneAllocSize(-1, 1280, 720);
    const CAbstractFrameSpec target = memory_hub_test::MemorySpec(camera);
    ASSERT_GE(mCallbacks->GetReframerSpecs()->SetArray(std::span<const CAbstractFrameSpec>(&target, 1), false), 0);
    mClient = new CForeignPhoneClient(ZPChannelClientCallbacksPtr(mCallbacks.Get()), mHandle);
  }
  void TearDown() override {
    if (mClient != nullptr) mClient->StopReceiving();
    mPhone.Stop();
    mClient = nullptr;
    mCallbacks = nullptr;
    mPhoneHandle = nullptr;
    mHandle = nullptr;
    mMerged = nullptr;
    ZPSetHandshakeKey(CAtomHandshakeKey());
    DropTestClientDataFolder(mFolder);
    EXPECT_TRUE(WaitUntil([&] { return MxLiveThreadCount() <= mThreadsBefore; }));
    SetProcessHubGetter(nullptr);
    gForeignPhoneHub = nullptr;
    if (HasFailure()) {
      for (const auto& line : mLogger->Lines()) std::printf("  [%d] %s\n", line.level, line.text.c_str());
    }
  }
  CCountedPtr<CRelayLogger> Logger() { return CCountedPtr<CRelayLogger>(mLogger.Get()); }

  // The client connects to the phone, which says hello with the options of
  // the named case; true once the phone's half of the hello is over.
  bool Connect(const std::string& name) {
    const std::string options = HelloOptionsOf(name);
    if (options.empty()) {
      ADD_FAILURE() << "no case " << name << " in foreign_phone_vectors.txt";
      return false;
    }
    if (!mPhone.Start()) {
      ADD_FAILURE() << mPhone.GetError();
      return false;
    }
    if (mPhone.Command(std::string("hello ") + kForeignPhoneKey + " complete " + options) != "ok") return false;
    CScriptedServiceBrowserPtr browser(new CScriptedServiceBrowser(Logger()));
    if (MakeServiceBrowserHandle(mPhoneHandle, ZPServiceBrowserPtr(browser.Get())) != kResultSuccess) return false;
    CScriptedResolvingServicePtr service(new CScriptedResolvingService(
        ZPServiceSessionID(kSessionIDTypeDirectBasic, "phone", "phone", 0), kNoSessionID));
    service->AddAddress(ZPServiceAddress(mPhone.GetAddress(), 0, 0));
    service->SetResult(kResultSuccess);
    if (!browser->Add(service)) return false;
    ZPServiceInstructions instructions;
    instructions.mBrowser = mPhoneHandle;
    instructions.mLogger = Logger();
    instructions.mMode = kZPInstructionCycleAll;
    mClient->StartDiscovery();
    {
      MxCriticalSection& lock = mCallbacks->GetCallbacksLock();
      MxScopedLock held(&lock);
      if (!mClient->StartReceivingLocked(instructions, lock)) return false;
    }
    const std::string replies = mPhone.Command("replies");
    EXPECT_EQ(replies.rfind("ok ", 0), 0u) << replies;
    return replies.rfind("ok ", 0) == 0;
  }
  size_t Lines(const std::string& text, LogLevel level) const {
    size_t n = 0;
    for (const auto& line : mLogger->Lines()) n += line.level == level && line.text.find(text) != std::string::npos;
    return n;
  }
  // Waits for the group to have settled the stream: bootstrapped (the
  // wanted end), timed out on its fill-in content, or refused by the delay
  // governor.
  bool WaitForTheStreamsFate() {
    return WaitUntil([&] {
      return Lines("Auto-receiver: Bootstrapped and added stream in auto receiver group: ", kLogInfo) +
                 Lines("Auto-receiver: Missing fill-in content, timing out: ", kLogError) +
                 Lines("Auto-receiver: Rejecting stream because the delay governor rejected", kLogError) >
             0;
    });
  }

  memory_hub_test::CMemoryHub mMemory;
  std::filesystem::path mFolder;
  int32_t mThreadsBefore = 0;
  CCountedPtr<CRecordingLogger> mLogger{new CRecordingLogger()};
  CCountedPtr<ZPMergedServiceBrowser> mMerged;
  ZPServiceBrowserHandle mHandle;
  ZPServiceBrowserHandle mPhoneHandle;
  CCountedPtr<CForeignPhoneCallbacks> mCallbacks;
  CCountedPtr<CForeignPhoneClient> mClient;
  CZPPhonePeer mPhone;
};

// Format 0 in the stream's image traits: the fill picture is black NV12 and
// the stream starts at once, with no wait for input inside the hello.
TEST_F(ForeignPhone, AStreamNamingImageFormatZeroGetsABlackFillPictureAndStarts) {
  ASSERT_TRUE(Connect("format0"));
  ASSERT_TRUE(WaitForTheStreamsFate());
  EXPECT_EQ(Lines("setting up initial video fill content", kLogError), 0u);
  EXPECT_EQ(Lines("ZPVideoConsumer: Cannot make initial video fill content in the stream's format 0 (", kLogWarning),
            1u);
  EXPECT_EQ(Lines("ZPVideoConsumer: Emitting initial video fill content with spec ", kLogInfo), 1u);
  EXPECT_EQ(Lines("waiting for initial playback input", kLogVerbose), 0u);
  EXPECT_EQ(Lines("Auto-receiver: Missing fill-in content", kLogError), 0u);
  EXPECT_EQ(Lines("Auto-receiver: Bootstrapped and added stream in auto receiver group: ", kLogInfo), 1u);
}

// The phone's own split of 1e9 / 90000 is 2e-13 ns off ours: the same clock.
TEST_F(ForeignPhone, AUnitThePhoneSplitInFloatingPointIsTheSameClock) {
  ASSERT_TRUE(Connect("phone_split"));
  ASSERT_TRUE(WaitForTheStreamsFate());
  EXPECT_EQ(Lines("does not match timebase unit duration", kLogError), 0u);
  EXPECT_EQ(Lines("Time scale 90000 unit duration differs from the timebase unit duration by ", kLogInfo), 1u);
  EXPECT_EQ(Lines("Auto-receiver: Bootstrapped and added stream in auto receiver group: ", kLogInfo), 1u);
}

// Streams outside any channel tune in nothing: one warning says so.
TEST_F(ForeignPhone, StreamsOutsideAnyChannelAreToldOnce) {
  ASSERT_TRUE(Connect("outside"));
  // The endpoint logs the new table after its notifiers heard of it.
  ASSERT_TRUE(WaitUntil([&] { return Lines("Receive endpoint got new table: ", kLogInfo) > 0; }));
  EXPECT_EQ(Lines("Auto-receiver: Nothing to receive: none of the table's 1 streams is in a channel: ", kLogWarning),
            1u);
  EXPECT_EQ(Lines("Auto-receiver: Created new receiver for stream", kLogInfo), 0u);
}

}  // namespace
