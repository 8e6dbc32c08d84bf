/*
 * Drives the logger against real files in a temporary folder and reads those files back, while a
 * recording logger captures the upstream side. The clock is stepped by hand, so size checks and
 * open retries fall due at chosen seconds and no test sleeps to reach them. Most scenarios follow
 * one path: build a logger, write a line so that a file exists, grow the file past a multiple of
 * its limit, move the clock to a five second mark, then write one more line, because it is a
 * logged line that triggers the check. Separate cases cover fallback names, links and concurrent
 * writers.
 */
#include "streaming/client/auto_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "base/system/kernel_unit_list.h"
#include "base/system/build_facts.h"
#include "base/testing/recording_logger.h"
#include "streaming/client/auto_logger_platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;

// The clock is the test's: size checks and open retries happen when the test
// says time has passed.
class CSteppedAutoLogger : public ZPAutoLogger {
 public:
  using ZPAutoLogger::ZPAutoLogger;
  void SetNow(int64_t now) { mNow.store(now); }

 protected:
  // Log reads the clock on the caller's thread, hence the atomic. During the base constructor this
  // override is not yet in effect, as virtual calls there resolve to ZPAutoLogger's own version.
  int64_t ReadClock() override { return mNow.load(); }

 private:
  // Equal to the fixture's mNow, so a logger built without Make, as in the threads test, starts at
  // the same time.
  std::atomic<int64_t> mNow{1000 * kSecond};
};

// Gives each test its own folder and upstream recorder. A test may call Make several times: the
// old logger is replaced, while the folder and the lines recorded upstream carry over.
class AutoLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep parallel runs out of each other's folders. An earlier
    // process may have had the same id, so leftovers are removed before the folder is created.
    mFolder = fs::temp_directory_path() /
              fs::u8path(std::string("tarnix_autolog_") + info->name() + "_" +
                         std::to_string(GetClientLogUser().pid));
    std::error_code ignored;
    fs::remove_all(mFolder, ignored);
    fs::create_directories(mFolder);
    mUpstream = new CRecordingLogger();
  }
  void TearDown() override {
    // The logger is released before its folder is deleted, since Windows refuses to remove a file
    // that is still open.
    mLogger = nullptr;
    std::error_code ignored;
    fs::remove_all(mFolder, ignored);
  }

  std::string PathOf(const std::string& name) const {
    // u8string() yields char8_t text in C++20, so the UTF-8 bytes are copied one by one into the
    // plain string that the logger's char path needs.
    const std::u8string text = (mFolder / fs::u8path(name)).u8string();
    return std::string(text.begin(), text.end());
  }
  std::string BasePath() const { return PathOf("ClientServiceLog.txt"); }
  std::string OldPath() const { return PathOf("ClientServiceLog.old.txt"); }

  // Passes false for threadedForwarding, so no pump thread sits between the logger and mUpstream
  // and tests can inspect upstream lines right after Line returns.
  void Make(int64_t limit, bool withPath = true) {
    const std::string path = BasePath();
    mLogger = new CSteppedAutoLogger(CCountedPtr<CRelayLogger>(mUpstream), withPath ? path.c_str() : nullptr,
                                     limit, false);
    mLogger->SetNow(mNow);
  }
  // Seconds count from the fixed mNow, not from the previous call: At(4) followed by At(5)
  // advances the clock by one second.
  void At(int64_t seconds) { mLogger->SetNow(mNow + seconds * kSecond); }
  void Line(const std::string& text, LogLevel level = kLogInfo) {
    mLogger->Log("Test::Line", level, text.data(), static_cast<int32_t>(text.size()));
  }

  static std::string Read(const std::string& path) {
    // Binary mode keeps "\r\n" intact and makes the string's length equal the file size, which the
    // rotation test compares. A file that cannot be opened reads as an empty string.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Error-level filler (never filtered before the file is switched off, and
  // numbered so that repeat detection keeps it) until the file holds at
  // least bytes.
  void GrowTo(const std::string& path, uint64_t bytes) {
    // The file must already exist, because file_size throws otherwise; tests therefore write a
    // line first. Each pass adds more than 200 bytes, so the target is overshot by less than one
    // line. The clock stands still meanwhile, so growing does not itself make a check fall due.
    while (fs::file_size(fs::u8path(path)) < bytes) {
      Line(std::to_string(++mFiller) + std::string(200, 'x'), kLogError);
    }
  }

  const int64_t mNow = 1000 * kSecond;
  int64_t mFiller = 0;
  fs::path mFolder;
  CCountedPtr<CRecordingLogger> mUpstream;
  CCountedPtr<CSteppedAutoLogger> mLogger;
};

TEST_F(AutoLoggerTest, StartupLinesAreRecordedAndReplayedUpstreamAndIntoEveryNewFile) {
  Make(1'000'000);
  // Replayed upstream at construction.
  const std::string upstream = mUpstream->Joined();
  EXPECT_NE(upstream.find("ZPAutoLogger: Recorded: Client started at "), std::string::npos);
  // The user record's fields in their order, the UUID among them.
  const size_t user = upstream.find(" for user [CSessionProcessUser mUserName:");
  ASSERT_NE(user, std::string::npos);
  const size_t sid = upstream.find(" mSystemUserID:", user);
  const size_t uuid = upstream.find(" mUserUUID:<0x", user);
  const size_t pid = upstream.find(" mPID:", user);
  EXPECT_LT(sid, uuid);
  EXPECT_LT(uuid, pid);
  // npos is the largest size_t, so a missing last item would satisfy the comparisons above it.
  // Asserting that the last one was found also proves the earlier ones, each being smaller than a
  // real position. The other order checks in these tests rely on the same pattern.
  ASSERT_NE(pid, std::string::npos);
  // The platform line names the build's tag and tool chain.
  const std::string platform = std::string("ZPAutoLogger: Recorded: Platform: Tarnix ") + GetBuildTag() + " ";
  const size_t platformAt = upstream.find(platform);
  ASSERT_NE(platformAt, std::string::npos) << upstream;
  const std::string line = upstream.substr(platformAt, upstream.find('\n', platformAt) - platformAt);
  EXPECT_NE(line.find(std::string(" 64-bit (") + GetBuildToolchain() + ") - CPUs: "), std::string::npos)
      << line;
  // A line written to the recorder joins the block.
  LogPrintf(mLogger->GetRecorder(), "ZPChannelClient::Init", kLogInfo, "client initialised");
  Line("hello");
  const std::string file = Read(BasePath());
  const size_t banner = file.find("BEGIN ZEPHRIN LOG SESSION");
  const size_t started = file.find("ZPAutoLogger: Log file started at ");
  const size_t client = file.find("Recorded: Client started at ");
  const size_t init = file.find("Recorded: client initialised");
  const size_t hello = file.find("hello");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_LT(banner, started);
  EXPECT_LT(started, client);
  EXPECT_LT(client, init);
  ASSERT_NE(init, std::string::npos);
  EXPECT_LT(init, hello);
  ASSERT_NE(hello, std::string::npos);
  // The user line does not reach the file twice.
  EXPECT_EQ(Count(file, "Client started at "), 1u);
}

// Registered once per process (the registries only ever grow): a kernel
// unit the start-up order does not name, and two serializations whose
// registration order the block must keep although the registry lists the
// newest first.
void RegisterStartupProbes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static because the registry is handed a pointer to it and lives on after this lambda
    // returns.
    static CKernelUnitPreference unit{"ZPSTARTUPPROBE", 3};
    RegisterKernelUnit(&unit);
    CCountedSerialization first;
    first.className = "ZPStartupProbeFirst";
    RegisterCountedDeserialization(nullptr, first);
    CCountedSerialization second;
    second.className = "ZPStartupProbeSecond";
    second.customCode = 0x50726232;  // 'Prb2'
    RegisterCountedDeserialization(nullptr, second);
  });
}

TEST_F(AutoLoggerTest, StartupBlockListsKernelUnitsAndSerializationsInOrder) {
  RegisterStartupProbes();
  Make(1'000'000);
  const std::string upstream = mUpstream->Joined();
  int32_t preferred = -1;
  // The value is read back from the registry, not assumed to be the 3 it was registered with, so
  // the expected texts follow what this machine reports. With 3 they are "Preferred:0" for build 2
  // and "Preferred:1" for build 3; with 2 the flags swap.
  for (const CKernelUnitPreference& unit : KernelUnitSnapshot()) {
    if (std::string(unit.name) == "ZPSTARTUPPROBE") preferred = unit.preferred;
  }
  // Still -1 here would mean that the snapshot does not list the probe.
  ASSERT_TRUE(preferred == 2 || preferred == 3);
  const std::string avx = std::string("Recorded: - Preferred:") + (preferred == 2 ? "1" : "0") +
                          " Unit:ZPSTARTUPPROBE BuildNumber:2 Description:AVX/AVX2.";
  const std::string sse = std::string("Recorded: - Preferred:") + (preferred == 3 ? "1" : "0") +
                          " Unit:ZPSTARTUPPROBE BuildNumber:3 Description:SSE2-SSE4.2.";
  const size_t platform = upstream.find("Recorded: Platform: ");
  const size_t avxAt = upstream.find(avx);
  const size_t sseAt = upstream.find(sse);
  const size_t header = upstream.find("Recorded: Installed CCountedSerializations:");
  const size_t first = upstream.find("Recorded: - Name: ZPStartupProbeFirst");
  const size_t second = upstream.find("Recorded: - Name: ZPStartupProbeSecond CustomCode: 'Prb2'");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(platform, avxAt);
  EXPECT_LT(avxAt, sseAt);
  EXPECT_LT(sseAt, header);
  EXPECT_LT(header, first);
  EXPECT_LT(first, second);
  EXPECT_EQ(upstream.find("BuildNumber:0"), std::string::npos);  // no unit is built as 0 or 1
  EXPECT_EQ(upstream.find("BuildNumber:1"), std::string::npos);
}

TEST(AutoLoggerStartupTest, SerializationEntryTexts) {
  // The code's highest byte is printed first: 0x6C646753 holds 6C, 64, 67, 53 and becomes 'ldgS'.
  // One unprintable byte is enough to switch the whole code to hex, as E3 does in 0x6162E364
  // although its other three bytes are letters.
  const struct {
    const char* name;
    uint32_t code;
    const char* expected;
  } cases[] = {
      {"ZPLatencyDatabase", 0x6C646753, "- Name: ZPLatencyDatabase CustomCode: 'ldgS'"},
      {nullptr, 0, "- Name: <null>"},
      {"CLogBuffer", 0, "- Name: CLogBuffer"},
      {"Binary", 0x01020304, "- Name: Binary CustomCode: 0x01020304"},
      {"HighBit", 0x6162E364, "- Name: HighBit CustomCode: 0x6162e364"},
  };
  for (const auto& c : cases) {
    CStringBuilder line;
    ZPAutoLogger::AppendSerializationEntry(line, c.name, c.code);
    EXPECT_STREQ(line.c_str(), c.expected);
  }
}

TEST_F(AutoLoggerTest, WithoutPathNothingTouchesTheDiskAndLinesGoUpstream) {
  Make(100, false);
  // Drops the start-up lines replayed at construction, so that the count below covers the one line
  // logged here.
  mUpstream->Clear();
  Line("only upstream");
  EXPECT_TRUE(fs::is_empty(mFolder));
  ASSERT_EQ(mUpstream->Count(), 1u);
  EXPECT_EQ(mUpstream->Lines()[0].text, "only upstream");
}

TEST_F(AutoLoggerTest, RotatesToOldNameWhileDetachedWithBannerReplayThenRotationLine) {
  Make(1000);
  Line("first file");
  GrowTo(BasePath(), 1000);
  At(4);
  Line("still first");  // before the 5 s check: no rotation
  EXPECT_FALSE(fs::exists(fs::u8path(OldPath())));
  // Five seconds after the file was opened the check is due. It runs before the triggering line is
  // written, so "second file" lands in the new file, behind the banner, the replayed block and the
  // rotation line.
  At(5);
  Line("second file");
  const std::string old = Read(OldPath());
  EXPECT_NE(old.find("first file"), std::string::npos);
  EXPECT_NE(old.find("still first"), std::string::npos);
  const std::string file = Read(BasePath());
  EXPECT_EQ(file.find("first file"), std::string::npos);
  const size_t banner = file.find("BEGIN ZEPHRIN LOG SESSION");
  const size_t replay = file.find("Recorded: Client started at ");
  // The reported size must equal the moved file's length, which shows that nothing was written
  // between measuring and renaming.
  const size_t rotation = file.find(
      "ZPAutoLogger: Rotating log file. Size was " + std::to_string(old.size()) +
      ", previous old log was absent, move succeeded.");
  const size_t line = file.find("second file");
  ASSERT_NE(rotation, std::string::npos);
  EXPECT_LT(banner, replay);
  EXPECT_LT(replay, rotation);
  EXPECT_LT(rotation, line);
  ASSERT_NE(line, std::string::npos);

  // The next rotation replaces the old copy.
  GrowTo(BasePath(), 1000);
  At(10);
  Line("third file");
  EXPECT_NE(Read(OldPath()).find("second file"), std::string::npos);
  EXPECT_NE(Read(BasePath()).find("previous old log was present, move succeeded."), std::string::npos);
}

// A file found over its limit on opening is moved away without waiting for the five second check,
// and an attached endpoint does not prevent it. The level stays 0 because the 1500 old bytes do
// not count against the new file.
TEST_F(AutoLoggerTest, FileAlreadyOverLimitIsRotatedAtOnceEvenWhenAttached) {
  {
    std::ofstream pre(fs::u8path(BasePath()), std::ios::binary);
    pre << std::string(1500, 'p');
  }
  Make(1000);
  mLogger->SetEndpointAttached(true);
  Line("fresh");
  EXPECT_EQ(fs::file_size(fs::u8path(OldPath())), 1500u);
  const std::string file = Read(BasePath());
  EXPECT_NE(file.find("Size was 1500, previous old log was absent, move succeeded."), std::string::npos);
  EXPECT_NE(file.find("fresh"), std::string::npos);
  EXPECT_EQ(mLogger->GetFileLevel(), 0);
}

TEST_F(AutoLoggerTest, WhileAttachedTheLevelRisesOneStepPerCheck) {
  // The start-up block alone (every registered kernel unit and
  // serialization) must stay below the first step's 4 x limit.
  const int64_t limit = 4000;
  // With this limit the file is grown to 16000, 20000, 28000, 40000 and 60000 bytes in turn, with
  // one check after each.
  Make(limit);
  mLogger->SetEndpointAttached(true);
  Line("start");
  struct Step {
    int64_t times;           // the file is grown to this multiple of the limit
    LogLevel level;          // the level after the next check
    bool repeatDetection;
    const char* ending;
  };
  const Step steps[] = {
      {4, 0, false, nullptr},  // over the limit but below 5x: no step, no line
      {5, 3, false, ", increasing minimum level to info."},
      {7, 4, false, ", increasing minimum level to warning."},
      {10, 5, true, ", increasing minimum level to error and enabling repeat detection."},
      {15, 6, true, ", turning off logging completely until the end of the running session."},
  };
  int64_t t = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.times);
    GrowTo(BasePath(), static_cast<uint64_t>(step.times * limit));
    t += 5;
    At(t);
    // Logged as an error so that it still passes the file's filter once the minimum level has
    // reached 5. The line announcing a step must reach the file even when that step switches the
    // file off.
    Line("check", kLogError);
    EXPECT_EQ(mLogger->GetFileLevel(), step.level);
    EXPECT_EQ(mLogger->IsRepeatDetectionOn(), step.repeatDetection);
    if (step.ending != nullptr) {
      EXPECT_NE(Read(BasePath()).find(std::string(step.ending)), std::string::npos);
    }
  }
  // While attached the file is never renamed, however large it grows.
  EXPECT_FALSE(fs::exists(fs::u8path(OldPath())));
  // Switched off: nothing more reaches the file, everything goes upstream.
  const auto size = fs::file_size(fs::u8path(BasePath()));
  Line("after off", kLogError);
  EXPECT_EQ(fs::file_size(fs::u8path(BasePath())), size);
  EXPECT_EQ(mUpstream->Lines().back().text, "after off");
}

// At 16 times the limit the file is past all four thresholds at once, yet each check raises the
// level by a single step: 3, 4, 5 and 6 at 5, 10, 15 and 20 seconds.
TEST_F(AutoLoggerTest, BigJumpTakesOneStepPerCheckAndFiltersBelowTheLevel) {
  Make(1000);
  mLogger->SetEndpointAttached(true);
  Line("start");
  GrowTo(BasePath(), 16'000);
  const LogLevel expected[] = {3, 4, 5, 6};
  for (int32_t i = 0; i < 4; ++i) {
    At(5 * (i + 1));
    Line("check", kLogError);
    EXPECT_EQ(mLogger->GetFileLevel(), expected[i]) << "check " << i;
    // Filtering is probed at level 3, where info is the lowest level kept and verbose falls just
    // below it.
    if (i == 0) {
      Line("verbose hidden", kLogVerbose);
      Line("info kept", kLogInfo);
      const std::string file = Read(BasePath());
      EXPECT_EQ(file.find("verbose hidden"), std::string::npos);
      EXPECT_NE(file.find("info kept"), std::string::npos);
    }
  }
}

// A line is compared with the one written just before it, not with the whole history. Of "same
// again" twice, "different" and "same again", the file drops the second alone and keeps two
// copies, while upstream receives all four lines.
TEST_F(AutoLoggerTest, RepeatDetectionDropsRepeatsFromTheFileOnly) {
  Make(100);
  mLogger->SetEndpointAttached(true);
  Line("start");
  GrowTo(BasePath(), 1000);
  for (int32_t check = 1; check <= 3; ++check) {  // info, warning, error
    At(5 * check);
    Line("check", kLogError);
  }
  ASSERT_TRUE(mLogger->IsRepeatDetectionOn());
  mUpstream->Clear();
  Line("same again", kLogError);
  Line("same again", kLogError);
  Line("different", kLogError);
  Line("same again", kLogError);
  const std::string file = Read(BasePath());
  EXPECT_EQ(Count(file, "same again"), 2u);
  EXPECT_EQ(Count(file, "different"), 1u);
  EXPECT_EQ(mUpstream->Count(), 4u);
}

// Each round leaves a folder in place of the file it just opened, so the next round has to fall
// through to the following name. After five rounds no name is left, and the rest of the test
// relies on that state.
TEST_F(AutoLoggerTest, FallsBackThroughTheFiveNamesAndRetriesAfterFiveSeconds) {
  const std::string uid = std::to_string(GetClientLogUser().uid);
  const std::string names[] = {
      "ClientServiceLog.txt",
      "ClientServiceLog-" + uid + ".txt",
      "ClientServiceLog-" + uid + "-1.txt",
      "ClientServiceLog-" + uid + "-2.txt",
      "ClientServiceLog-" + uid + "-3.txt",
  };
  // A folder in the way stands for a file another process holds.
  for (int32_t blocked = 0; blocked < 5; ++blocked) {
    SCOPED_TRACE(blocked);
    Make(1'000'000);
    Line("where am I");
    EXPECT_EQ(std::string(mLogger->GetFileName().c_str()), PathOf(names[blocked]));
    EXPECT_NE(Read(PathOf(names[blocked])).find("where am I"), std::string::npos);
    // Closes the log before its file is removed and replaced by a folder.
    mLogger = nullptr;
    fs::remove(fs::u8path(PathOf(names[blocked])));
    fs::create_directory(fs::u8path(PathOf(names[blocked])));
  }

  Make(1'000'000);
  Line("nowhere");
  EXPECT_NE(mUpstream->Joined().find("ZPAutoLogger: Log file opening FAILED. Will retry at "),
            std::string::npos);
  // Frees the last name alone. The failed open set the next attempt five seconds ahead, so the
  // line at 4 s leaves the disk untouched and the one at 5 s opens the file.
  fs::remove(fs::u8path(PathOf(names[4])));
  At(4);
  Line("too early");
  EXPECT_FALSE(fs::exists(fs::u8path(PathOf(names[4]))));
  At(5);
  Line("retried");
  const std::string file = Read(PathOf(names[4]));
  EXPECT_NE(file.find("retried"), std::string::npos);
  // Lines logged while no file is open are not kept for it later.
  EXPECT_EQ(file.find("too early"), std::string::npos);
}

TEST_F(AutoLoggerTest, FailedRenameWritesOnAndRetriesOnlyAtTheNextCheck) {
  // A non-empty folder under the old name can be neither removed nor
  // replaced by the rename.
  fs::create_directories(fs::u8path(OldPath()) / "keep");
  Make(1000);
  Line("first");
  GrowTo(BasePath(), 1000);
  At(5);
  Line("after failed move");
  // The file is still over its limit here, but the move is not tried again for this line, so a
  // rename that keeps failing adds one message per check, not one per line.
  Line("more");
  std::string file = Read(BasePath());
  EXPECT_EQ(Count(file, "move FAILED."), 1u);
  EXPECT_NE(file.find("first"), std::string::npos);
  EXPECT_NE(file.find("ERROR:"), std::string::npos);
  // The failure is reported ahead of the line that triggered the check, and the earlier content
  // stays in place.
  EXPECT_LT(file.find("move FAILED."), file.find("after failed move"));
  At(9);
  Line("no check yet");
  EXPECT_EQ(Count(Read(BasePath()), "move FAILED."), 1u);
  At(10);
  Line("second check");
  file = Read(BasePath());
  EXPECT_EQ(Count(file, "move FAILED."), 2u);
  EXPECT_NE(file.find("second check"), std::string::npos);
}

TEST_F(AutoLoggerTest, LinkPlantedAtTheLogNameIsNotFollowed) {
  const std::string victim = PathOf("victim.txt");
  {
    std::ofstream out(fs::u8path(victim), std::ios::binary);
    out << "untouched";
  }
  std::error_code error;
  fs::create_symlink(fs::u8path(victim), fs::u8path(BasePath()), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  Make(1'000'000);
  Line("not into the link");
  // The link makes the first name fail to open, so its target keeps its text and the log moves on
  // to the second name, the one with the user id.
  EXPECT_EQ(Read(victim), "untouched");
  const std::string fallback =
      PathOf("ClientServiceLog-" + std::to_string(GetClientLogUser().uid) + ".txt");
  EXPECT_EQ(std::string(mLogger->GetFileName().c_str()), fallback);
  EXPECT_NE(Read(fallback).find("not into the link"), std::string::npos);
}

TEST_F(AutoLoggerTest, ThreadsLogWhileTheEndpointComesAndGoes) {
  const std::string path = BasePath();
  // Built directly because Make turns the pump thread off. The limit is far above what 600 short
  // lines need, so neither rotation nor level changes can remove lines from the count.
  mLogger = new CSteppedAutoLogger(CCountedPtr<CRelayLogger>(mUpstream), path.c_str(), 1'000'000,
                                   true);
  constexpr int32_t kThreads = 3;
  constexpr int32_t kLines = 200;
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int32_t i = 0; i < kLines; ++i) Line("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  // Flips the flag while the writers are running; the last value, for i = 99, is false.
  for (int32_t i = 0; i < 100; ++i) mLogger->SetEndpointAttached(i % 2 == 0);
  for (std::thread& thread : threads) thread.join();
  const std::string file = Read(path);
  for (int32_t t = 0; t < kThreads; ++t) {
    // The trailing "\r\n" shows that a thread's last line was written whole, without another
    // thread's text cut into it.
    EXPECT_NE(file.find("thread " + std::to_string(t) + " line " + std::to_string(kLines - 1) + "\r\n"),
              std::string::npos);
  }
  EXPECT_EQ(Count(file, " line "), static_cast<size_t>(kThreads * kLines));
  // The upstream side runs on its own pump thread, after the replayed
  // start-up lines.
  const size_t all = static_cast<size_t>(kThreads * kLines);
  size_t seen = 0;
  // WaitForCount counts the start-up lines as well, so 600 recorded lines hold fewer than 600 from
  // the threads. The loop waits for one more line each time and counts again: with 8 start-up
  // lines it may have to go up to 608. If a wait returns false the loop ends and the check below
  // reports the shortfall.
  for (size_t n = all; seen < all && mUpstream->WaitForCount(n); ++n) {
    seen = Count(mUpstream->Joined(), " line ");
  }
  EXPECT_EQ(seen, all);
}

}  // namespace
