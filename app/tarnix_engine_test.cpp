// The engine: the kernel build policy from the feature word, the log and
// its ini level, the connection and resolution calls with their tray codes
// and log lines, and a whole start and stop on the fake drivers.
// The streaming headers come before spdlog's, which reach the Windows
// headers.
#include "app/tarn_callbacks.h"
#include "app/tarn_client.h"
#include "app/tarnix_engine.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_log.h"
#include "app/audio_device_client.h"
#include "app/testing/camera_fixtures.h"
#include "base/system/cpu_features.h"
#include "base/system/kernel_unit_list.h"
#include "base/testing/test_sync.h"
#include "base/threads/live_threads.h"
#include "net/dnssd/dnssd_multiplex_hub.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own per test, holding the ini file and the log.
class EngineFolder {
 public:
  EngineFolder() {
    static std::atomic<int32_t> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path = fs::temp_directory_path() / ("tarnix-engine-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~EngineFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  // The folder with its trailing separator, as the engine takes it.
  std::string Prefix() const { return path.string() + "/"; }
  void WriteIni(const std::string& text) const { std::ofstream(path / "Tarnix.ini") << text; }
  bool HasLog() const { return fs::exists(path / "log.txt"); }
  std::string ReadLog() const {
    std::ifstream in(path / "log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path path;
};

// Every message's text, at every level the logger lets through.
class EngineLineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    lines.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { lines.emplace_back(msg.payload.data(), msg.payload.size()); }
  void flush_() override {}

 private:
  std::vector<std::string> lines;
};

std::mutex gEngineTrayCodesLock;
std::vector<int32_t> gEngineTrayCodes;
void RecordEngineTrayCode(int32_t code) {
  std::lock_guard<std::mutex> hold(gEngineTrayCodesLock);
  gEngineTrayCodes.push_back(code);
}
std::vector<int32_t> TakeEngineTrayCodes() {
  std::lock_guard<std::mutex> hold(gEngineTrayCodesLock);
  std::vector<int32_t> codes;
  codes.swap(gEngineTrayCodes);
  return codes;
}

}  // namespace

class TarnixEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeEngineTrayCodes();
    mPreviousNotifier = SetEngineTrayNotifier(RecordEngineTrayCode);
  }
  void TearDown() override {
    SetEngineTrayNotifier(mPreviousNotifier);
    // The engine sets every logger's level; others start from the default.
    spdlog::set_level(spdlog::level::info);
  }

  EngineTrayNotifier mPreviousNotifier = nullptr;
};

namespace {

// A unit of this test's own, so the policy has something to act on even in
// a binary that links no kernel.
CKernelUnitPreference gEngineTestUnit{"ENGINE_TEST_UNIT", 2};

}  // namespace

TEST_F(TarnixEngineTest, KernelUnitsPreferTheBuildTheFeatureWordAllows) {
  RegisterKernelUnit(&gEngineTestUnit);
  EngineFolder folder;
  CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
  const struct {
    bool avx2;
    int32_t preferred;
  } cases[] = {{false, 3}, {true, 2}, {false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avx2 ? "with AVX2" : "without AVX2");
    if (c.avx2) {
      word.word |= (1u << kFeatureAVX) | (1u << kFeatureAVX2);
    } else {
      word.word &= ~(1u << kFeatureAVX2);
    }
    CCPUFeatureWord::OverrideForTesting(word);
    { TarnixEngine engine(folder.Prefix().c_str()); }
    const std::vector<CKernelUnitPreference> units = KernelUnitSnapshot();
    ASSERT_FALSE(units.empty());
    for (const CKernelUnitPreference& unit : units) EXPECT_EQ(unit.preferred, c.preferred) << unit.name;
  }
  CCPUFeatureWord::ResetForTesting();
  ApplyKernelBuildPolicy();
}

TEST_F(TarnixEngineTest, IniLevelIsClampedAndChoosesTheSinks) {
  const struct {
    const char* ini;  // null: no ini file
    int32_t level;
    spdlog::level::level_enum loggerLevel;
  } cases[] = {
      {"[logging]\nloglevel=7\n", 3, spdlog::level::trace},
      {"[logging]\nloglevel=-2\n", 0, spdlog::level::off},
      {"[Logging]\nLogLevel = 1\n", 1, spdlog::level::warn},
      {"[logging]\nloglevel=2\n", 2, spdlog::level::info},
      {"[other]\nloglevel=3\n", 0, spdlog::level::off},
      {nullptr, 0, spdlog::level::off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini != nullptr ? c.ini : "no ini file");
    EngineFolder folder;
    if (c.ini != nullptr) folder.WriteIni(c.ini);
    {
      TarnixEngine engine(folder.Prefix().c_str());
      EXPECT_EQ(engine.GetLogLevel(), c.level);
      EXPECT_EQ(engine.GetIniPath(), folder.Prefix() + "Tarnix.ini");
      ASSERT_NE(GetAppLogger(), nullptr);
      EXPECT_EQ(GetAppLogger()->name(), "Tarnix");
      EXPECT_EQ(spdlog::get("Tarnix"), GetAppLogger());
      EXPECT_EQ(GetAppLogger()->level(), c.loggerLevel);
      const std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks = engine.GetLogSink()->sinks();
      if (c.level == 0) {
        // Nothing reaches the debugger output or a file.
        ASSERT_EQ(sinks.size(), 1u);
        EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::null_sink_st>(sinks[0]), nullptr);
      } else {
        ASSERT_EQ(sinks.size(), 2u);
        EXPECT_EQ(std::dynamic_pointer_cast<spdlog::sinks::rotating_file_sink_mt>(sinks[0]), nullptr);
        EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::rotating_file_sink_mt>(sinks[1]), nullptr);
      }
    }
    EXPECT_EQ(GetAppLogger(), nullptr);
    // The registry keeps the logger: its last line reaches the file at the
    // next flush.
    if (const auto kept = spdlog::get("Tarnix")) kept->flush();
    if (c.level == 0) {
      EXPECT_FALSE(folder.HasLog());
      continue;
    }
    const std::string log = folder.ReadLog();
    // Level 3 shows the trace line of creation, every level from 2 the info
    // lines of deletion, level 1 neither.
    EXPECT_EQ(log.find("] TarnixEngine created with log level 3\r\n") != std::string::npos, c.level == 3) << log;
    EXPECT_EQ(log.find("] TarnixEngine deleted\r\n") != std::string::npos, c.level >= 2) << log;
    if (c.level >= 2) {
      // "[hh:mm:ss:mmm] " before each line.
      ASSERT_GE(log.size(), 15u);
      EXPECT_EQ(log[0], '[');
      EXPECT_EQ(log[3], ':');
      EXPECT_EQ(log[6], ':');
      EXPECT_EQ(log[9], ':');
      EXPECT_EQ(log.substr(13, 2), "] ");
    }
  }
}

TEST_F(TarnixEngineTest, ResolutionChangeChoosesAgainAndTheSameSizeIsSilent) {
  EngineFolder folder;
  folder.WriteIni("[logging]\nloglevel=3\n");
  TarnixEngine engine(folder.Prefix().c_str());
  auto lines = std::make_shared<EngineLineSink>();
  engine.GetLogSink()->add_sink(lines);

  engine.VideoResolutionChanged(1280, 720);
  // The two lines of the change, then those of the format choice.
  ASSERT_GE(lines->Lines().size(), 2u);
  EXPECT_EQ(lines->Lines()[0],
            "Video resolution changed, reconnecting to change client resolution from 0 x 0 to 1280 x 720");
  EXPECT_EQ(lines->Lines()[1], "Preferred: 1280x720, current: 0x0");
  EXPECT_EQ(engine.GetWantedWidth(), 1280u);
  EXPECT_EQ(engine.GetWantedHeight(), 720u);
  // No phone formats: the wanted size itself at 30 frames per second.
  EXPECT_EQ(engine.GetChosenFormat(), (VideoFormat{1280, 720, 30, 1}));

  lines->Clear();
  engine.VideoResolutionChanged(1280, 720);
  EXPECT_TRUE(lines->Lines().empty());

  engine.VideoResolutionChanged(640, 480);
  ASSERT_GE(lines->Lines().size(), 2u);
  EXPECT_EQ(lines->Lines()[1], "Preferred: 640x480, current: 1280x720");
  EXPECT_EQ(engine.GetChosenFormat(), (VideoFormat{640, 480, 30, 1}));
  EXPECT_TRUE(TakeEngineTrayCodes().empty());
}

TEST_F(TarnixEngineTest, ConnectionsSendTrayCodesKeepTheFormatsAndMoveTheState) {
  EngineFolder folder;
  folder.WriteIni("[logging]\nloglevel=3\n");
  TarnixEngine engine(folder.Prefix().c_str());
  auto lines = std::make_shared<EngineLineSink>();
  engine.GetLogSink()->add_sink(lines);

  const struct {
    int32_t kind, edition;
    std::vector<int32_t> codes;
  } cases[] = {
      {2, 0, {5}}, {3, 0, {4}}, {2, 1, {7}}, {3, 1, {6}}, {0, 0, {5}}, {1, 1, {6}}, {2, 2, {}}, {4, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " edition " + std::to_string(c.edition));
    engine.ConnectionEstablished(c.kind, c.edition, nullptr, 0);
    EXPECT_EQ(TakeEngineTrayCodes(), c.codes);
    engine.ConnectionDisconnected();
  }

  lines->Clear();
  const VideoFormat first[] = {{640, 480, 30, 1}, {1280, 720, 30, 1}};
  engine.VideoResolutionChanged(1280, 720);
  engine.ConnectionEstablished(3, 1, first, 2);
  EXPECT_EQ(engine.GetEngineState(), kEngineTarnixConnected);
  EXPECT_EQ(engine.GetConnectionKind(), kEngineConnectionUsb);
  EXPECT_EQ(engine.GetClientEdition(), 1);
  EXPECT_EQ(engine.GetClientFormats(), std::vector<VideoFormat>(first, first + 2));
  EXPECT_EQ(engine.GetChosenFormat(), (VideoFormat{1280, 720, 30, 1}));
  const std::vector<std::string> seen = lines->Lines();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Tarnix connection received"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "TarnixEngine: IDLE -> TARNIX CONNECTED"), seen.end());

  // A second connection replaces the list; the state stays, and with it
  // the kind of the first.
  const VideoFormat second[] = {{1920, 1080, 30, 1}};
  engine.ConnectionEstablished(2, 0, second, 1);
  EXPECT_EQ(engine.GetClientFormats(), std::vector<VideoFormat>(second, second + 1));
  EXPECT_EQ(engine.GetConnectionKind(), kEngineConnectionUsb);

  lines->Clear();
  engine.ConnectionDisconnected();
  EXPECT_EQ(lines->Lines(), (std::vector<std::string>{"ConnectionDisconnected", "TarnixEngine: TARNIX CONNECTED -> IDLE"}));
  EXPECT_EQ(engine.GetEngineState(), kEngineIdle);
  EXPECT_EQ(engine.GetConnectionKind(), kEngineConnectionNone);
  EXPECT_EQ(engine.GetChosenFormat().width, 0u);
  EXPECT_EQ(engine.GetChosenFormat().height, 0u);
  TakeEngineTrayCodes();
  engine.ConnectionNotice();
  EXPECT_EQ(TakeEngineTrayCodes(), std::vector<int32_t>{1});
}

TEST_F(TarnixEngineTest, StopEngineSendsCodeZeroEvenWithoutAnEngine) {
  ASSERT_EQ(GetRunningEngine(), nullptr);
  StopEngine();
  EXPECT_EQ(TakeEngineTrayCodes(), std::vector<int32_t>{0});
}

TEST_F(TarnixEngineTest, StartsAndStopsTheWholeGraphOnTheFakeDrivers) {
  const int32_t threadsBefore = MxLiveThreadCount();
  FakeAppDevices devices;
  ASSERT_TRUE(StartEngine());
  TarnixEngine* engine = GetRunningEngine();
  ASSERT_NE(engine, nullptr);
  // A second start keeps the engine.
  EXPECT_TRUE(StartEngine());
  EXPECT_EQ(GetRunningEngine(), engine);
  ASSERT_NE(engine->GetClient(), nullptr);
  ASSERT_NE(engine->GetCameraObject(), nullptr);
  ASSERT_NE(engine->GetAudioClient(), nullptr);
  EXPECT_EQ(engine->GetAudioClient()->GetState(), AudioDeviceClient::kOpen);
  const ZPTarnCallbacksPtr callbacks = GetTarnCallbacks(engine->GetClient());
  EXPECT_EQ(callbacks->GetConnectionLink(), engine->GetConnectionManager());
  EXPECT_NE(engine->GetClient()->GetBrowserWrapper(), nullptr);
  // The wanted size comes from "Setup" (640 x 480 without one).
  EXPECT_GE(engine->GetWantedWidth(), 640u);
  EXPECT_GE(engine->GetWantedHeight(), 480u);

  StopEngine();
  EXPECT_EQ(GetRunningEngine(), nullptr);
  EXPECT_EQ(TakeEngineTrayCodes(), std::vector<int32_t>{0});
  // The engine let go of the client: its callbacks lost their link.
  EXPECT_EQ(callbacks->GetConnectionLink(), nullptr);
  // The DNS-SD thread ends on its own once the last browser has gone:
  // nothing the test started may still run when the process ends.
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  // Nor may the browsers' threads, which log their last line after they
  // have ended.
  EXPECT_TRUE(WaitUntil([&] { return MxLiveThreadCount() <= threadsBefore; }));
}
