#include "streaming/client/channel_client_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "streaming/client/auto_browser_wrapper.h"
#include "streaming/client/auto_logger.h"
#include "streaming/client/auto_logger_platform.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/discovery/testing/scripted_browser.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/session/module_spec.h"
#include "streaming/client/testing/client_data_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kCbSecond = 1'000'000'000;

std::string CbReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A client log whose clock the test steps, so size checks happen when the
// test says time has passed.
class CCbSteppedLogger : public ZPAutoLogger {
 public:
  using ZPAutoLogger::ZPAutoLogger;
  void Advance(int64_t ns) { mNow.fetch_add(ns); }

 protected:
  int64_t ReadClock() override { return mNow.load(); }

 private:
  std::atomic<int64_t> mNow{1000 * kCbSecond};
};

// An endpoint that describes a chosen source.
class CCbSourceEndpoint : public ZPEndpoint {
 public:
  CCbSourceEndpoint(const CCountedPtr<CRecordingLogger>& logger, const ZPSourceDescription& source)
      : ZPEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                    kZPModuleSubtypeStandardReceiveEndpoint),
                   CRelayLoggerPtr(logger.Get()), source) {}
};

// Callbacks whose locked upkeep answers chosen flags and notes whether the
// callbacks lock was held while it ran.
class CCbUpkeepCallbacks : public ZPChannelClientCallbacks {
 public:
  using ZPChannelClientCallbacks::ZPChannelClientCallbacks;
  uint32_t PerformNotifierUpkeepLocked(const CCountedPtr<ZPEndpoint>&, MxCriticalSection& lock) override {
    ++calls;
    std::thread other([&] { heldElsewhere = !lock.TryEnter(); });
    other.join();
    return flags;
  }
  uint32_t flags = 0x105;
  int calls = 0;
  bool heldElsewhere = false;
};

class CCbTestWrapper : public ZPAutoBrowserWrapper {
 public:
  CCbTestWrapper(const ZPServiceBrowserHandle& browser, const ZPChannelClientCallbacksPtr& callbacks)
      : ZPAutoBrowserWrapper(browser, callbacks) {}
};

class ChannelClientCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFolder = UseTestClientDataFolder("tarnix_cbtest_");
  }
  void TearDown() override {
    DropTestClientDataFolder(mFolder);
  }

  ZPChannelClientCallbacksPtr MakeCallbacks(const char* name, const CCountedPtr<CRelayLogger>& clientLogger = nullptr) {
    return ZPChannelClientCallbacksPtr(
        new ZPChannelClientCallbacks(name, CCountedPtr<CRelayLogger>(mUpstream.Get()), clientLogger, false));
  }
  CCountedPtr<ZPEndpoint> MakeEndpoint(const ZPSourceDescription& source) {
    return CCountedPtr<ZPEndpoint>(new CCbSourceEndpoint(mUpstream, source));
  }
  bool UpstreamHas(const std::string& function, LogLevel level, const std::string& text) const {
    for (const auto& line : mUpstream->Lines()) {
      if (line.function == function && line.level == level && line.text == text) return true;
    }
    return false;
  }

  fs::path mFolder;
  CCountedPtr<CRecordingLogger> mUpstream{new CRecordingLogger()};
};

TEST_F(ChannelClientCallbacksTest, ClientLogIsNamedAfterTheClientInTheDataFolder) {
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"Tarnix", "TarnixServiceLog.txt"}, Case{nullptr, "ZephrinServiceLog.txt"}}) {
    SCOPED_TRACE(c.file);
    ZPChannelClientCallbacksPtr callbacks = MakeCallbacks(c.name);
    auto* log = dynamic_cast<ZPAutoLogger*>(callbacks->GetLogger().Get());
    ASSERT_NE(log, nullptr);
    LogPrintf(callbacks->GetLogger(), "Test::Line", kLogInfo, "first line");
    EXPECT_EQ(std::string(log->GetFileName().GetText()), (mFolder / c.file).string());
    const std::string text = CbReadFile(mFolder / c.file);
    EXPECT_NE(text.find("BEGIN ZEPHRIN LOG SESSION"), std::string::npos);
    EXPECT_NE(text.find("first line"), std::string::npos);
    EXPECT_TRUE(UpstreamHas("Test::Line", kLogInfo, "first line"));
    // The recorded start-up lines are what GetAutoLogger hands out.
    EXPECT_EQ(callbacks->GetAutoLogger().Get(), log->GetRecorder().Get());
  }
}

TEST_F(ChannelClientCallbacksTest, OneClientLogPerProcessWhileItLives) {
  CCountedPtr<ZPAutoLogger> first =
      ZPChannelClientCallbacks::MakeClientLogger("First", CCountedPtr<CRelayLogger>(mUpstream.Get()), false);
  ASSERT_NE(first, nullptr);
  // Another name, the same logger and file.
  CCountedPtr<ZPAutoLogger> second = ZPChannelClientCallbacks::MakeClientLogger("Second", nullptr, false);
  EXPECT_EQ(first.Get(), second.Get());
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Third");
  EXPECT_EQ(callbacks->GetLogger().Get(), static_cast<CRelayLogger*>(first.Get()));
  LogPrintf(second.Get(), "Test::Line", kLogInfo, "shared");
  EXPECT_TRUE(fs::exists(mFolder / "FirstServiceLog.txt"));
  EXPECT_FALSE(fs::exists(mFolder / "SecondServiceLog.txt"));

  // Once the last user lets go the next call makes a new one.
  first = nullptr;
  second = nullptr;
  callbacks = nullptr;
  CCountedPtr<ZPAutoLogger> fresh = ZPChannelClientCallbacks::MakeClientLogger("Second", nullptr, false);
  ASSERT_NE(fresh, nullptr);
  LogPrintf(fresh.Get(), "Test::Line", kLogInfo, "own");
  EXPECT_TRUE(fs::exists(mFolder / "SecondServiceLog.txt"));
}

TEST_F(ChannelClientCallbacksTest, ClientLogSurvivesRacingReleasesAndMakers) {
  // Makers and releasers at once: every maker gets a live logger and the
  // last release frees it (ASan sees a use after free or a leak).
  std::vector<std::thread> threads;
  std::atomic<int> nulls{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        CCountedPtr<ZPAutoLogger> log = ZPChannelClientCallbacks::MakeClientLogger("Race", nullptr, false);
        if (log == nullptr) {
          ++nulls;
          continue;
        }
        log->SetEndpointAttached(false);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(nulls.load(), 0);
}

TEST_F(ChannelClientCallbacksTest, ExistingLogAtTheSizeLimitIsRotatedAtOnce) {
  // A sparse file of exactly 40,000,000 bytes stands for a full log.
  const fs::path path = mFolder / "TarnixServiceLog.txt";
  const fs::path old = mFolder / "TarnixServiceLog.old.txt";
  for (uintmax_t size : {uintmax_t{39'999'999}, uintmax_t{40'000'000}}) {
    SCOPED_TRACE(size);
    std::error_code ignored;
    fs::remove(old, ignored);
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    fs::resize_file(path, size);
    ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix");
    LogPrintf(callbacks->GetLogger(), "Test::Line", kLogInfo, "after start");
    EXPECT_EQ(fs::exists(old), size >= 40'000'000u);
    if (size >= 40'000'000u) {
      EXPECT_EQ(fs::file_size(old), size);
      EXPECT_NE(CbReadFile(path).find("ZPAutoLogger: Rotating log file. Size was 40000000"), std::string::npos);
    }
  }
}

TEST_F(ChannelClientCallbacksTest, AttachedEndpointRaisesTheLevelInsteadOfRotating) {
  // A small limit and a stepped clock: the size rule of the client log
  // follows the callbacks' attach and detach.
  const fs::path path = mFolder / "Small.txt";
  CCountedPtr<CCbSteppedLogger> log(
      new CCbSteppedLogger(CCountedPtr<CRelayLogger>(mUpstream.Get()), path.string().c_str(), 1000, false));
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(log.Get()));
  ZPSourceDescription source;
  source.Signal = kZPSignalVideoCapture;
  const CCountedPtr<ZPEndpoint> endpoint = MakeEndpoint(source);
  callbacks->Attach(endpoint);

  const std::string filler(200, 'x');
  for (int i = 0; i < 30; ++i) LogPrintf(log.Get(), "Test::Fill", kLogVerbose, "%s", filler.c_str());
  ASSERT_GE(fs::file_size(path), 5000u);
  log->Advance(6 * kCbSecond);
  LogPrintf(log.Get(), "Test::Line", kLogInfo, "check while attached");
  EXPECT_FALSE(fs::exists(mFolder / "Small.old.txt"));
  EXPECT_EQ(log->GetFileLevel(), kLogInfo);
  EXPECT_NE(CbReadFile(path).find(", increasing minimum level to info."), std::string::npos);

  callbacks->Detach(endpoint);
  log->Advance(6 * kCbSecond);
  LogPrintf(log.Get(), "Test::Line", kLogInfo, "check after detach");
  EXPECT_TRUE(fs::exists(mFolder / "Small.old.txt"));
  EXPECT_EQ(log->GetFileLevel(), 0);
}

TEST_F(ChannelClientCallbacksTest, AttachLogsTheSourceAndKeepsItsSubgroup) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  ZPSourceDescription source;
  source.Signal = kZPSignalVideoCapture;
  source.Manufacturer = kZPMakerManufacturerID;
  source.Subgroup = 1;
  CStringBuilder described;
  source.Describe(described);
  const CCountedPtr<ZPEndpoint> endpoint = MakeEndpoint(source);
  callbacks->Attach(endpoint);
  EXPECT_TRUE(UpstreamHas("ZPChannelClientCallbacks::Attach", kLogInfo,
                          std::string("ZPChannelClientCallbacks attaching, endpoint source = ") + described.GetText()));
  EXPECT_EQ(callbacks->GetClientSubgroup(), source.GetClientSubgroup());
  EXPECT_NE(callbacks->GetClientSubgroup(), kZPClientSubgroupNone);
  callbacks->Detach(endpoint);
  EXPECT_TRUE(UpstreamHas("ZPChannelClientCallbacks::Detach", kLogInfo, "ZPChannelClientCallbacks detaching."));
}

TEST_F(ChannelClientCallbacksTest, VideoSizeAndRotationAreKeptUntilDetach) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  EXPECT_EQ(callbacks->GetVideoWidth(), 0);
  callbacks->StreamStarted(MakeTestAudioStream(1), 0);  // not video: nothing kept
  EXPECT_EQ(callbacks->GetVideoWidth(), 0);
  callbacks->StreamStarted(MakeTestVideoStream(2, 30.0), 0);
  EXPECT_EQ(callbacks->GetVideoWidth(), 1280);
  EXPECT_EQ(callbacks->GetVideoHeight(), 720);

  const CCountedPtr<CBitstreamTag> tag(new CBitstreamTagPTS(0, 6, 0, -1, -1, 90000, nullptr));
  EXPECT_TRUE(callbacks->ForwardVideoSample(nullptr, nullptr, CTimeValue(int64_t{0}), CTimeValue(int64_t{0}),
                                            CTimeValue(int64_t{0}), tag));
  EXPECT_EQ(callbacks->GetRotationCode(), 6);
  // An untagged sample keeps the code.
  EXPECT_TRUE(callbacks->ForwardVideoSample(nullptr, nullptr, CTimeValue(int64_t{0}), CTimeValue(int64_t{0}),
                                            CTimeValue(int64_t{0}), nullptr));
  EXPECT_EQ(callbacks->GetRotationCode(), 6);
  callbacks->StreamStopped(MakeTestVideoStream(2, 30.0));
  EXPECT_EQ(callbacks->GetVideoWidth(), 1280);

  // A detach that finds the callbacks lock busy leaves the values alone.
  const CCountedPtr<ZPEndpoint> endpoint = MakeEndpoint(ZPSourceDescription());
  callbacks->GetCallbacksLock().Enter();
  std::thread([&] { callbacks->Detach(endpoint); }).join();
  callbacks->GetCallbacksLock().Leave();
  EXPECT_EQ(callbacks->GetVideoWidth(), 1280);
  EXPECT_EQ(callbacks->GetRotationCode(), 6);

  callbacks->Detach(endpoint);
  EXPECT_EQ(callbacks->GetVideoWidth(), 0);
  EXPECT_EQ(callbacks->GetVideoHeight(), 0);
  EXPECT_EQ(callbacks->GetRotationCode(), 0);
}

TEST_F(ChannelClientCallbacksTest, NotifierUpkeepRunsOnlyWhenTheLockIsFree) {
  CCountedPtr<CCbUpkeepCallbacks> callbacks(
      new CCbUpkeepCallbacks("Tarnix", nullptr, CCountedPtr<CRelayLogger>(mUpstream.Get()), false));
  const CCountedPtr<ZPEndpoint> endpoint = MakeEndpoint(ZPSourceDescription());
  EXPECT_EQ(callbacks->PerformNotifierUpkeep(endpoint), 0x105u);
  EXPECT_EQ(callbacks->calls, 1);
  EXPECT_TRUE(callbacks->heldElsewhere);
  EXPECT_TRUE(callbacks->GetCallbacksLock().TryEnter()) << "the lock is left after the upkeep";
  callbacks->GetCallbacksLock().Leave();

  callbacks->GetCallbacksLock().Enter();
  uint32_t busy = 1;
  std::thread([&] { busy = callbacks->PerformNotifierUpkeep(endpoint); }).join();
  callbacks->GetCallbacksLock().Leave();
  EXPECT_EQ(busy, 0u);
  EXPECT_EQ(callbacks->calls, 1) << "no wait and no locked work while the lock is busy";

  // The base's own locked upkeep asks for nothing.
  ZPChannelClientCallbacksPtr plain = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  EXPECT_EQ(plain->PerformNotifierUpkeep(endpoint), 0u);
}

TEST_F(ChannelClientCallbacksTest, DecisionsDefaultsAndServiceRelayLines) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  MxCriticalSection& lock = callbacks->GetCallbacksLock();
  EXPECT_TRUE(callbacks->ShouldStartReceivingLocked(lock));
  EXPECT_FALSE(callbacks->ShouldStopReceivingLocked(lock));
  EXPECT_FALSE(callbacks->SupportsTransposedDelivery());
  EXPECT_EQ(callbacks->GetIntegerSetting(callbacks->GetSettings().mEnableSpyWindow, nullptr), -1);

  callbacks->ServiceAdded("Phone", "USID:1");
  callbacks->ServiceRemoved("Phone", "USID:1");
  EXPECT_TRUE(UpstreamHas("ZPChannelClientCallbacks::ServiceAdded", kLogInfo,
                          "Relaying service added: USID:1 (Phone)."));
  EXPECT_TRUE(UpstreamHas("ZPChannelClientCallbacks::ServiceRemoved", kLogInfo,
                          "Relaying service removed: USID:1 (Phone)."));
}

TEST_F(ChannelClientCallbacksTest, SettingsAreReadFromFilesPrefixedWithTheClientName) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  EXPECT_STREQ(callbacks->GetSettings().mEnableSpyWindow.GetPrefix(), "Tarnix");
  { std::ofstream(mFolder / "TarnixEnableSpyWindow.txt") << " yes\r\n"; }
  EXPECT_EQ(callbacks->GetSettings().mEnableSpyWindow.Get(*callbacks), 1);
  EXPECT_EQ(callbacks->GetSettings().mPipelineHardwareMode.Get(*callbacks), 0);
  EXPECT_TRUE(UpstreamHas("ZPChannelClientSetting::Get", kLogInfo,
                          "ZPChannelClientCallbacks: Detected change of setting EnableSpyWindow to 1."));
}

TEST_F(ChannelClientCallbacksTest, ServiceInstructionsCycleThroughTheWrappersBrowser) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  CCountedPtr<CRecordingLogger> browserLogger(new CRecordingLogger());
  CCountedPtr<CScriptedServiceBrowser> browser(new CScriptedServiceBrowser(CCountedPtr<CRelayLogger>(browserLogger.Get())));
  ZPServiceBrowserHandle handle;
  ASSERT_EQ(MakeServiceBrowserHandle(handle, CCountedPtr<ZPServiceBrowser>(browser.Get())), 0);
  ZPAutoBrowserWrapperPtr wrapper(new CCbTestWrapper(handle, callbacks));
  EXPECT_EQ(browser->GetNotifierCount(), 1) << "the callbacks listen to the browser";

  const ZPServiceInstructions instructions = callbacks->MakeServiceInstructions(wrapper.Get());
  EXPECT_EQ(instructions.mBrowser.Get(), handle.Get());
  EXPECT_EQ(instructions.mService, nullptr);
  EXPECT_EQ(instructions.mLogger.Get(), static_cast<CRelayLogger*>(browserLogger.Get()));
  EXPECT_TRUE(instructions.mAddresses.empty());
  EXPECT_EQ(instructions.mDeviceID.GetLength(), 0);
  EXPECT_EQ(instructions.mMode, kZPInstructionCycleAll);
  EXPECT_EQ(instructions.mIndex, 0);
  EXPECT_EQ(instructions.mFlag, 0);
  EXPECT_FALSE(instructions.IsSatisfiable()) << "no service listed yet";

  wrapper = nullptr;
  EXPECT_EQ(browser->GetNotifierCount(), 0) << "the wrapper unregisters the callbacks";
  handle = nullptr;
}

TEST_F(ChannelClientCallbacksTest, CheckMetadataDeliveryDropsTheReceiveEndpoint) {
  ZPChannelClientCallbacksPtr callbacks = MakeCallbacks("Tarnix", CCountedPtr<CRelayLogger>(mUpstream.Get()));
  callbacks->CheckMetadataDelivery();  // none held: nothing happens
  const CCountedPtr<ZPEndpoint> endpoint = MakeEndpoint(ZPSourceDescription());
  const int32_t before = endpoint->GetReferenceCount();
  callbacks->SetReceiveEndpoint(endpoint);
  EXPECT_EQ(callbacks->GetReceiveEndpoint().Get(), endpoint.Get());
  callbacks->CheckMetadataDelivery();
  EXPECT_EQ(callbacks->GetReceiveEndpoint(), nullptr);
  EXPECT_EQ(endpoint->GetReferenceCount(), before);
  // Set again after a drop, and cleared by hand: each check sees the
  // endpoint the last set left.
  callbacks->SetReceiveEndpoint(endpoint);
  callbacks->CheckMetadataDelivery();
  EXPECT_EQ(callbacks->GetReceiveEndpoint(), nullptr);
  EXPECT_EQ(endpoint->GetReferenceCount(), before);
  callbacks->SetReceiveEndpoint(endpoint);
  callbacks->SetReceiveEndpoint(nullptr);
  callbacks->CheckMetadataDelivery();
  callbacks->SetReceiveEndpoint(endpoint);
  EXPECT_EQ(callbacks->GetReceiveEndpoint().Get(), endpoint.Get());
  callbacks->CheckMetadataDelivery();
  EXPECT_EQ(endpoint->GetReferenceCount(), before);
}

}  // namespace
