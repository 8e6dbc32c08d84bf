#include "app/tray_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "app/app_settings.h"

namespace {

// Records what the notifier does with the pipe and the launcher.
struct TrayScript {
  std::deque<TraySystem::OpenStatus> opens;  // one per attempt; kAbsent once used up
  bool waitSucceeds = true;
  bool setModeSucceeds = true;
  bool writeSucceeds = true;
  std::deque<TrayPipeConnection::ReadStatus> reads;  // kDone once used up
  uint32_t session = 1;
  const char* installFolder = "C:\\Program Files\\Tarnix\\";

  int32_t openCalls = 0;
  int32_t waitCalls = 0;
  std::vector<std::vector<uint8_t>> written;
  std::vector<uint32_t> readSizes;
  int32_t closed = 0;
  std::vector<std::pair<uint32_t, std::string>> started;
  std::vector<bool> hidden;
};

class ScriptedConnection final : public TrayPipeConnection {
 public:
  explicit ScriptedConnection(TrayScript& script) : mScript(script) {}
  ~ScriptedConnection() override { ++mScript.closed; }
  bool SetMessageReadMode() override { return mScript.setModeSucceeds; }
  bool Write(const uint8_t* bytes, uint32_t count) override {
    mScript.written.emplace_back(bytes, bytes + count);
    return mScript.writeSucceeds;
  }
  ReadStatus Read(uint8_t* buffer, uint32_t size) override {
    mScript.readSizes.push_back(size);
    if (mScript.reads.empty()) return ReadStatus::kDone;
    const ReadStatus status = mScript.reads.front();
    mScript.reads.pop_front();
    return status;
  }

 private:
  TrayScript& mScript;
};

class ScriptedTraySystem final : public TraySystem {
 public:
  explicit ScriptedTraySystem(TrayScript& script) : mScript(script) {}
  std::unique_ptr<TrayPipeConnection> OpenPipe(OpenStatus* status) override {
    ++mScript.openCalls;
    *status = OpenStatus::kAbsent;
    if (!mScript.opens.empty()) {
      *status = mScript.opens.front();
      mScript.opens.pop_front();
    }
    return *status == OpenStatus::kOpened ? std::make_unique<ScriptedConnection>(mScript) : nullptr;
  }
  bool WaitForPipe(uint32_t milliseconds) override {
    EXPECT_EQ(milliseconds, 10u);
    ++mScript.waitCalls;
    return mScript.waitSucceeds;
  }
  bool InstallFolder(char* buffer) override {
    if (mScript.installFolder == nullptr) return false;
    snprintf(buffer, kInstallFolderSize, "%s", mScript.installFolder);
    return true;
  }
  uint32_t ActiveConsoleSession() override { return mScript.session; }
  bool StartInSession(uint32_t session, const std::string& commandLine, bool hidden) override {
    mScript.started.emplace_back(session, commandLine);
    mScript.hidden.push_back(hidden);
    return true;
  }

 private:
  TrayScript& mScript;
};

using Open = TraySystem::OpenStatus;
using Read = TrayPipeConnection::ReadStatus;

TEST(TrayClient, EveryDigitGoesOutAsItsCharacterAndANul) {
  for (int32_t code = 0; code <= 9; ++code) {
    SCOPED_TRACE(code);
    TrayScript script;
    script.opens = {Open::kOpened};
    ScriptedTraySystem system(script);
    NotifyTray(system, code);
    ASSERT_EQ(script.written.size(), 1u);
    EXPECT_EQ(script.written[0], (std::vector<uint8_t>{uint8_t('0' + code), 0}));
    EXPECT_EQ(script.readSizes, std::vector<uint32_t>{512u});
    EXPECT_EQ(script.closed, 1);
    EXPECT_TRUE(script.started.empty());
  }
}

TEST(TrayClient, PipeOutcomes) {
  const std::string launched = std::string("\"C:\\Program Files\\Tarnix\\") + kTrayProgramName + "\" 6";
  struct Case {
    const char* name;
    std::deque<Open> opens;
    bool waitSucceeds;
    bool setModeSucceeds;
    bool writeSucceeds;
    std::deque<Read> reads;
    int32_t openCalls;
    size_t writes;
    size_t readCalls;
    bool launches;
  } cases[] = {
      {"reply read until it fits", {Open::kOpened}, true, true, true, {Read::kMoreData, Read::kMoreData}, 1, 1, 3, false},
      {"failed read ends it", {Open::kOpened}, true, true, true, {Read::kFailed, Read::kMoreData}, 1, 1, 1, false},
      {"busy then free", {Open::kBusy, Open::kOpened}, true, true, true, {}, 2, 1, 1, false},
      {"busy twice loses the message", {Open::kBusy, Open::kBusy, Open::kOpened}, true, true, true, {}, 2, 0, 0, false},
      {"failed wait loses the message", {Open::kBusy, Open::kOpened}, false, true, true, {}, 1, 0, 0, false},
      {"busy then absent launches", {Open::kBusy, Open::kAbsent}, true, true, true, {}, 2, 0, 0, true},
      {"no pipe launches", {Open::kAbsent}, true, true, true, {}, 1, 0, 0, true},
      {"mode refused: nothing written", {Open::kOpened}, true, false, true, {}, 1, 0, 0, false},
      {"write failed: no read", {Open::kOpened}, true, true, false, {}, 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayScript script;
    script.opens = c.opens;
    script.waitSucceeds = c.waitSucceeds;
    script.setModeSucceeds = c.setModeSucceeds;
    script.writeSucceeds = c.writeSucceeds;
    script.reads = c.reads;
    ScriptedTraySystem system(script);
    NotifyTray(system, 6);
    EXPECT_EQ(script.openCalls, c.openCalls);
    EXPECT_EQ(script.written.size(), c.writes);
    EXPECT_EQ(script.readSizes.size(), c.readCalls);
    EXPECT_EQ(script.closed, c.writes > 0 || !c.setModeSucceeds ? 1 : 0);
    if (c.launches) {
      ASSERT_EQ(script.started.size(), 1u);
      EXPECT_EQ(script.started[0].first, 1u);
      EXPECT_EQ(script.started[0].second, launched);
    } else {
      EXPECT_TRUE(script.started.empty());
    }
  }
}

TEST(TrayClient, LaunchNeedsInstallFolderAndConsoleSession) {
  struct Case {
    const char* installFolder;
    uint32_t session;
    bool starts;
  } cases[] = {
      {"D:\\Tarnix\\", 3, true},
      {"D:\\Tarnix\\", kNoConsoleSession, false},
      {nullptr, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installFolder == nullptr ? "no install folder" : c.installFolder);
    TrayScript script;
    script.installFolder = c.installFolder;
    script.session = c.session;
    ScriptedTraySystem system(script);
    NotifyTray(system, 0);
    ASSERT_EQ(script.started.size(), c.starts ? 1u : 0u);
    if (c.starts) {
      EXPECT_EQ(script.started[0].first, 3u);
      EXPECT_EQ(script.started[0].second, std::string("\"D:\\Tarnix\\") + kTrayProgramName + "\" 0");
      EXPECT_TRUE(script.hidden[0]);
    }
  }
}

// The companion program starts like the tray program, without a show state,
// with its argument cut at the given length.
TEST(TrayClient, TheCompanionProgramGetsTheCutArgumentAndNoShowState) {
  TrayScript script;
  script.installFolder = "D:\\Tarnix\\";
  ScriptedTraySystem system(script);
  LaunchCompanionProgram(system, "open settings", 4);
  LaunchCompanionProgram(system, "all", 100);
  LaunchCompanionProgram(system, nullptr, 3);
  ASSERT_EQ(script.started.size(), 2u);
  const std::string program = std::string("\"D:\\Tarnix\\") + kCompanionProgramName + "\" ";
  EXPECT_EQ(script.started[0].second, program + "open");
  EXPECT_EQ(script.started[1].second, program + "all");
  EXPECT_EQ(script.hidden, (std::vector<bool>{false, false}));
}

TEST(TrayClient, CodesOutsideOneDigitAreIgnored) {
  for (int32_t code : {-1, 10, 42}) {
    TrayScript script;
    ScriptedTraySystem system(script);
    NotifyTray(system, code);
    EXPECT_EQ(script.openCalls, 0) << code;
    EXPECT_TRUE(script.started.empty()) << code;
  }
}

}  // namespace
