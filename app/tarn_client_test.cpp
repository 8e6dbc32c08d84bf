// The streaming client set-up: the service's description of itself, the
// statistics label, the tuning record, the two callbacks operations over
// the registry, and a client made by the factory with the library's lines
// reaching the application log.
#include "app/tarn_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "base/system/application_descriptor.h"
#include "base/system/build_stamp.h"
#include "base/system/cpu_features.h"
#include "base/system/registry_store.h"
#include "base/threads/live_threads.h"
#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_multiplex_hub.h"
#include "sockets/io/zp_tarn_logger.h"
// Last: spdlog reaches the Windows headers.
#include "app/testing/app_log_capture.h"

namespace {

// A fixed machine, so the expected texts don't depend on where the test runs. The fields join in
// the order set here: 10, 0, 2009, 19045, then 9, 8664, 6 and 40457 give
// "Windows_10_0_2009_19045_9_8664_6_40457".
ZPHostFacts SampleHostFacts() {
  ZPHostFacts facts;
  facts.versionFields[0] = "10";
  facts.versionFields[1] = "0";
  facts.versionFields[2] = "2009";
  facts.versionFields[3] = "19045";
  facts.hasComputerName = true;
  facts.computerName = "DESK-7";
  facts.architecture = 9;
  facts.processorType = 8664;
  facts.level = 6;
  facts.revision = 40457;
  return facts;
}

// A registry value put back as it was at the end of a scope.
class SavedRegistryValue {
 public:
  // Takes the snapshot, so it must be constructed before the test touches the value. A read that
  // returns anything but 0 counts as an absent value.
  SavedRegistryValue(const char* key, const char* name) : mKey(key), mName(name) {
    uint32_t length = 0;
    mExisted = RegistryReadValue(kRegistryLocalMachine, key, name, mBytes, sizeof(mBytes), &length, &mType) == 0;
    mLength = length;
  }
  // Runs on an early return from a failed ASSERT too. A value that was absent at the start is
  // deleted, so nothing the test wrote stays behind.
  ~SavedRegistryValue() {
    if (mExisted) {
      RegistryWriteValue(kRegistryLocalMachine, mKey, mName, mType, mBytes, mLength);
    } else {
      RegistryDeleteValue(kRegistryLocalMachine, mKey, mName);
    }
  }

 private:
  // Key and name are kept as pointers, not copies: the strings must outlive this object, as the
  // literals and constants passed here do.
  const char* mKey;
  const char* mName;
  uint8_t mBytes[512] = {};
  uint32_t mLength = 0, mType = 0;
  // Separates an absent value from one that exists with length 0; mLength alone could not.
  bool mExisted = false;
};

CCountedPtr<CRelayLogger> MakeTestClientLogger() { return CCountedPtr<CRelayLogger>(new CRecordingLogger()); }

}  // namespace

TEST(TarnClient, DescriptionFieldsFromDescriptorAndMachine) {
  const ApplicationDescriptor* program = GetApplicationDescriptor();
  ZPDestinationDescription d;
  BuildDestinationDescription(d, program, SampleHostFacts());
  EXPECT_EQ(d.Sink, kZPSinkInfrastructure);
  EXPECT_EQ(d.Hardware, kZPHardwareWindowsComputer);
  EXPECT_EQ(d.Subgroup, 8u);
  EXPECT_EQ(d.GetClientSubgroup(), TarnClientWin);
  EXPECT_EQ(d.ModelID, 0u);
  EXPECT_EQ(d.Signature, 0u);
  EXPECT_EQ(d.Manufacturer, kZPMakerManufacturerID);
  EXPECT_EQ(d.UpdateDate, uint64_t(program->buildStamp));
  EXPECT_STREQ(d.DestinationType.c_str(), "Windows_10_0_2009_19045_9_8664_6_40457");
  EXPECT_STREQ(d.Destination.c_str(), "DESK-7");
  EXPECT_STREQ(d.Version.c_str(), "Tarnix Service Windows 3.4.0rc2");
  // Processor count, speed and feature word come from the running machine and not from
  // ZPHostFacts, so these expectations call the same functions instead of naming fixed values.
  EXPECT_EQ(d.CPUCount, GetProcessorCount());
  EXPECT_EQ(d.CPUSpeed, int32_t(GetProcessorMHz()));
  EXPECT_EQ(std::string(d.Platform.c_str()), FormatPlatformLine(GetProcessorCount(), GetProcessorMHz(), GetFeatureWord()));
  const CModuleOrigin& origin = GetLocalModuleOrigin();
  // One probe in each id: slot 0 is the boot id's first word, slot 3 the process id's second, slot
  // 5 the module id's second. This fits three two-word ids laid end to end.
  EXPECT_EQ(d.Extra64[0], origin.bootId[0]);
  EXPECT_EQ(d.Extra64[3], origin.processId[1]);
  EXPECT_EQ(d.Extra64[5], origin.moduleId[1]);

  // A machine without ReleaseID and without a readable name.
  ZPHostFacts bare = SampleHostFacts();
  // An empty field keeps its place: the result has two underscores in a row ("0__19045"), so the
  // later fields do not shift.
  bare.versionFields[2].clear();
  // The flag decides, not the text: computerName still holds "DESK-7", yet the fallback name is
  // expected.
  bare.hasComputerName = false;
  BuildDestinationDescription(d, program, bare);
  EXPECT_STREQ(d.DestinationType.c_str(), "Windows_10_0__19045_9_8664_6_40457");
  EXPECT_STREQ(d.Destination.c_str(), "WindowsPC");

  // Number, stamp, name and version of other descriptors.
  const struct {
    // 20000 and 1 come through as ModelID, while 20001 and -5 give 0.
    int32_t number;
    // A stamp of 0 or below (0 and -3 here) is replaced by the compile-time stamp.
    int64_t stamp;
    // A null name becomes "ZPTarnixService"; a null version is left out together with the space
    // before it.
    const char* name;
    const char* version;
    uint64_t modelId;
    uint64_t updateDate;  // 0: the compile-time stamp
    const char* versionText;
  } cases[] = {
      {20000, 1'600'000'000, "App", "1.2", 20000, 1'600'000'000, "App 1.2"},
      {20001, 1'600'000'000, "App", nullptr, 0, 1'600'000'000, "App"},
      {-5, 0, nullptr, "9", 0, 0, "ZPTarnixService 9"},
      {1, -3, nullptr, nullptr, 1, 0, "ZPTarnixService"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versionText);
    // Works on a copy, so the program's own descriptor stays unchanged and each case starts from
    // the same remaining fields.
    ApplicationDescriptor descriptor = *program;
    descriptor.lowNumber = c.number;
    descriptor.buildStamp = c.stamp;
    descriptor.applicationName = c.name;
    descriptor.versionText = c.version;
    BuildDestinationDescription(d, &descriptor, SampleHostFacts());
    EXPECT_EQ(d.ModelID, c.modelId);
    EXPECT_EQ(d.UpdateDate, c.updateDate != 0 ? c.updateDate : uint64_t(GetBuildStamp(0)));
    EXPECT_STREQ(d.Version.c_str(), c.versionText);
  }
  // The description still holds the last case's ModelID of 1, so the 0 expected below also shows
  // that a rebuild overwrites old contents.
  BuildDestinationDescription(d, nullptr, SampleHostFacts());
  EXPECT_STREQ(d.Version.c_str(), "ZPTarnixService");
  EXPECT_EQ(d.ModelID, 0u);
}

TEST(TarnClient, PlatformLineNamesTheFeatureBitsInOrder) {
  const std::string none = FormatPlatformLine(4, 2400, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(none.rfind("Platform: ", 0), 0u) << none;
  EXPECT_NE(none.find(" - CPUs: 4 - MHz: 2400 - Flags: "), std::string::npos) << none;
  // The tail " - Features:." is 13 characters long: with no bit set, the full stop follows the
  // colon directly.
  EXPECT_EQ(none.substr(none.size() - 13), " - Features:.") << none;

  // The bits are combined out of order, but the names must come out in the fixed order of the tail
  // below. The multiprocessor bit is set as well and must add no name, since the tail starts at "
  // - Features:" and would show it.
  const uint32_t word = (1u << kFeatureAVX2) | (1u << kFeatureSSE2) | (1u << kFeature64Bit) |
                        (1u << kFeatureMultiProcessor) | (1u << kFeatureHyperthreading) | (1u << kFeatureAltivec);
  const std::string some = FormatPlatformLine(16, 3000, word);
  const std::string tail = " - Features: upAltivec upSSE2 up64Bit upHyperthreading upAVX2.";
  // Guards the unsigned subtraction below: a shorter text would wrap around and make substr throw.
  ASSERT_GE(some.size(), tail.size());
  EXPECT_EQ(some.substr(some.size() - tail.size()), tail) << some;
  EXPECT_LE(FormatPlatformLine(1, 1, 0xFFFFFFFFu).size(), 2047u);
}

TEST(TarnClient, StatisticsLabel) {
  ApplicationDescriptor descriptor = *GetApplicationDescriptor();
  char date[12] = {}, time[9] = {};
  FormatBuildStamp(date, time, descriptor.buildStamp, 10'000'000);
  // This program: the build date.
  EXPECT_EQ(FormatStatisticsLabel(&descriptor), std::string("VQS ") + date);
  // "Dec  1 2021" at the standard offset (-8 h) of 1638400000 (2021-12-01 23:06 UTC).
  descriptor.buildStamp = 1'638'400'000;
  EXPECT_EQ(FormatStatisticsLabel(&descriptor), "VQS Dec  1 2021");
  descriptor.lowNumber = 20001;
  // The stamp is still set here, so the number takes precedence over the date. Unlike ModelID, the
  // label keeps 20001.
  EXPECT_EQ(FormatStatisticsLabel(&descriptor), "VQS20001");
  descriptor.lowNumber = 0;
  descriptor.buildStamp = 0;
  // With neither number nor stamp, the version text follows "VQS" without the space that the date
  // form has.
  EXPECT_EQ(FormatStatisticsLabel(&descriptor), "VQS3.4.0rc2");
  descriptor.versionText = nullptr;
  EXPECT_EQ(FormatStatisticsLabel(&descriptor), "VQS");
  EXPECT_EQ(FormatStatisticsLabel(nullptr), "VQS");
}

TEST(TarnClient, TuningRecord) {
  const ZPChannelClientParameters p = MakeTarnClientParameters();
  // As stored after the governor settings' own adjustments.
  EXPECT_EQ(p.mSettings.mReadSlack, 50'000'000);
  EXPECT_EQ(p.mSettings.mReleaseLead, 5'000'000);
  EXPECT_EQ(p.mSettings.mMinDelay, 55'000'000);
  EXPECT_EQ(p.mSettings.mMaxDelay, 5'000'000'000);
  EXPECT_EQ(p.mSettings.mUntimedDelay, 1'600'000'000);
  EXPECT_EQ(p.mSettings.mPostRegulationTolerance, 200'000'000);
  EXPECT_EQ(p.mSettings.mSettlingExtension, 3'000'000'000);
  EXPECT_EQ(p.mSettings.mReactionTime, 1'500'000'000);
  EXPECT_EQ(p.mSettings.mNotchDelay, 100'000'000);
  EXPECT_EQ(p.mSettings.mLongWindowRatio, 3.0);
  EXPECT_EQ(p.mSettings.mElectiveSpikeFraction, 0.0);
  // Listed in the order of the expected array, so index 5 pairs mDecreaseSigmas with -0.5 and
  // index 7 pairs mShortTermQuantile with 0.95. The comparison is exact: a value that had been
  // through rounding arithmetic could fail.
  const double profile[] = {p.mProfile.mReserved1,      p.mProfile.mServiceLevelSigmas, p.mProfile.mMaxOverride,
                            p.mProfile.mFixedDelay,     p.mProfile.mIncreaseSigmas,     p.mProfile.mDecreaseSigmas,
                            p.mProfile.mDecayFactor,    p.mProfile.mShortTermQuantile};
  const double expected[] = {0.0, 0.000001, 0.0, 0.0, 0.03, -0.5, 3.0, 0.95};
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(profile[i], expected[i]) << i;
  EXPECT_EQ(p.mStreamChoice, -1);
  EXPECT_EQ(p.mSelectionFlags, 0);
  EXPECT_EQ(p.mLatencyInfo, nullptr);
  EXPECT_EQ(p.mLatencyInfoSize, 0);
  EXPECT_EQ(p.mSoftwareDecodingBitRate, 4'000'000);
  EXPECT_TRUE(p.mSharedFillerEra);
}

TEST(TarnClient, VersionFieldsComeFromTheRegistry) {
  // This test overwrites the machine's own Windows version values. All four are saved before the
  // first write and are put back when the array goes out of scope.
  SavedRegistryValue saved[4] = {{kWindowsVersionKey, kWindowsVersionValues[0]},
                                 {kWindowsVersionKey, kWindowsVersionValues[1]},
                                 {kWindowsVersionKey, kWindowsVersionValues[2]},
                                 {kWindowsVersionKey, kWindowsVersionValues[3]}};
  const uint32_t major = 10, minor = 0;
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kWindowsVersionKey, kWindowsVersionValues[0], kRegTypeDword,
                               &major, 4), 0);
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kWindowsVersionKey, kWindowsVersionValues[1], kRegTypeDword,
                               &minor, 4), 0);
  // The result is ignored because the value may already be absent; either way the field must read
  // as empty.
  RegistryDeleteValue(kRegistryLocalMachine, kWindowsVersionKey, kWindowsVersionValues[2]);
  // The length of 6 is the five digits and the terminating zero.
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kWindowsVersionKey, kWindowsVersionValues[3], kRegTypeString,
                               "19045", 6), 0);
  const ZPHostFacts facts = ReadHostFacts();
  EXPECT_EQ(facts.versionFields[0], "10");
  EXPECT_EQ(facts.versionFields[1], "0");
  EXPECT_EQ(facts.versionFields[2], "");
  EXPECT_EQ(facts.versionFields[3], "19045");
  // Only the start is compared, as the remaining fields describe the real machine.
  EXPECT_EQ(FormatDestinationType(facts).rfind("Windows_10_0__19045_", 0), 0u) << FormatDestinationType(facts);
}

TEST(TarnClient, IntegerSettingsAndServiceInstructions) {
  ZPTarnCallbacksPtr callbacks(
      new ZPTarnCallbacks(CCountedPtr<CRelayLogger>(new ZPTarnLogger(nullptr)), MakeTestClientLogger()));
  SavedRegistryValue spy(kProductKey, "EnableSpyWindow");
  SavedRegistryValue gpu(kProductKey, "PrimaryGPU");
  // Both values start out absent, so the calls below have to fall back on the settings' defaults.
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, "EnableSpyWindow");
  RegistryDeleteValue(kRegistryLocalMachine, kProductKey, "PrimaryGPU");

  ZPChannelClientSetting primary(kTarnClientName, "PrimaryGPU", TextSetting, -1, nullptr);
  CStringBuilder text;
  EXPECT_EQ(callbacks->GetIntegerSetting(primary, &text), -1);
  uint8_t bytes[8];
  uint32_t length = 0, type = 0;
  // Asking for PrimaryGPU returned -1 and left no value in the registry. EnableSpyWindow below
  // differs: the first request answers 0 and also creates a four-byte value.
  EXPECT_NE(RegistryReadValue(kRegistryLocalMachine, kProductKey, "PrimaryGPU", bytes, sizeof(bytes), &length, &type), 0);

  EXPECT_EQ(callbacks->GetIntegerSetting(callbacks->GetSettings().mEnableSpyWindow, nullptr), 0);
  ASSERT_EQ(RegistryReadValue(kRegistryLocalMachine, kProductKey, "EnableSpyWindow", bytes, sizeof(bytes), &length, &type), 0);
  EXPECT_EQ(length, 4u);
  const uint32_t two = 2;
  ASSERT_EQ(RegistryWriteValue(kRegistryLocalMachine, kProductKey, "EnableSpyWindow", kRegTypeDword, &two, 4), 0);
  // The changed value is seen by the next call, so the earlier answer of 0 was not kept.
  EXPECT_EQ(callbacks->GetIntegerSetting(callbacks->GetSettings().mEnableSpyWindow, nullptr), 2);

  const ZPServiceInstructions instructions = callbacks->MakeServiceInstructions(nullptr);
  EXPECT_EQ(instructions.mFlag, 1);
  EXPECT_EQ(instructions.mMode, kZPInstructionCycleAll);
  EXPECT_EQ(instructions.mIndex, 0);
  EXPECT_EQ(instructions.mService, nullptr);
  EXPECT_TRUE(instructions.mAddresses.empty());
  EXPECT_TRUE(instructions.mDeviceID.IsEmpty());
}

TEST(TarnClient, FactoryMakesARunningLabelledClient) {
  // Taken before the manager and the client exist, as the baseline for the thread check at the
  // end.
  const int32_t threadsBefore = MxLiveThreadCount();
  AppLogCapture appLog;
  // Declared before the client, so it is destroyed after it: the callbacks hold only a plain
  // pointer to the manager.
  ConnectionManager manager(nullptr);
  CCountedPtr<ZPChannelClient> client;
  // The engine's way: no logger, so the library's lines go through the
  // client's own log file into the application log.
  MakeTarnChannelClient(&client, GetApplicationDescriptor(), &manager, nullptr);
  // The factory reports failure by leaving null here, and the lines below dereference the client.
  ASSERT_NE(client, nullptr);
  const ZPTarnCallbacksPtr callbacks = GetTarnCallbacks(client.Get());
  EXPECT_EQ(callbacks->GetConnectionLink(), &manager);
  EXPECT_NE(client->GetBrowserWrapper(), nullptr);
  EXPECT_STREQ(client->GetStatisticsSettings().mLabel.c_str(), FormatStatisticsLabel(GetApplicationDescriptor()).c_str());
  // The blank after "VQS" belongs to the build date form, so this also pins which form was chosen.
  EXPECT_EQ(std::string(client->GetStatisticsSettings().mLabel.c_str()).rfind("VQS ", 0), 0u);
  EXPECT_STREQ(client->GetStatisticsSettings().mSecondLabel.c_str(), "Tarnix Statistics");
  EXPECT_EQ(client->GetDestination().Subgroup, 8u);
  EXPECT_STREQ(client->GetDestination().Version.c_str(), "Tarnix Service Windows 3.4.0rc2");
  EXPECT_EQ(client->GetParameters().mSettings.mMaxDelay, 5'000'000'000);
  EXPECT_EQ(client->GetParameters().mSoftwareDecodingBitRate, 4'000'000);

  // Braces in a library line are text; a raw line never arrives.
  const std::string braces = "Session {0} of {} ended";
  // Logged before the warning, so its count of 0 is taken after a later line has already come
  // through.
  client->GetLogger()->Log("Test", kLogRaw, "raw line", 8);
  client->GetLogger()->Log("Test", kLogWarning, braces.c_str(), int32_t(braces.size()));
  // The line may arrive late. The loop ends as soon as it does; the 30 seconds only bound a
  // failing run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (appLog.Count(braces) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Exactly one: a line that reached the application log by two routes would be counted twice.
  EXPECT_EQ(appLog.Count(braces), 1u);
  EXPECT_EQ(appLog.Count("raw line"), 0u);

  // Stops receiving, then discovery, and clears the link last, so a delivery section that ends
  // during the stop can still report the disconnection to the manager.
  DetachConnectionLink(client.Get());
  EXPECT_EQ(callbacks->GetConnectionLink(), nullptr);
  EXPECT_EQ(client->GetBrowserWrapper(), nullptr);
  // The DNS-SD thread ends on its own once the last browser has gone:
  // nothing the test started may still run when the process ends.
  client.Clear();
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  // Nor may the browsers' threads, which log their last line after they
  // have ended.
  EXPECT_TRUE(WaitUntil([&] { return MxLiveThreadCount() <= threadsBefore; }));
}

TEST(TarnClient, CallbacksOfAnotherKindAreRefused) {
  // Checks the null client only, and the type thrown rather than its value.
  EXPECT_THROW(GetTarnCallbacks(nullptr), int);
}
