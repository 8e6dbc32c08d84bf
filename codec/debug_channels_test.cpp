/*
 * Checks the line splitting of MDNewlineLogger, the lazy opening of rows in MDLogChannels, and the
 * muting and row choice of MDLogRows. CChannelSource stands in for the component's logger: it
 * notes each request and keeps the recording logger it hands out, so a test can write through a
 * row and then read what arrived. Since row r is opened as channel r + 2, the tests look up its
 * logger under that index.
 */
#include "codec/debug_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"

namespace {

// A component logger whose dump channels are recording loggers (or none):
// it counts and names every channel asked for.
class CChannelSource : public CRelayLogger {
 public:
  // With opens false, requests are still noted but answered with null, like a logger that has no
  // dump channels.
  explicit CChannelSource(bool opens) : mOpens(opens) {}

  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override {
    // Guards asked and rows, as requests may come from several threads. Tests read both without
    // the lock, once their threads are joined.
    std::lock_guard<std::mutex> lock(mMutex);
    asked.push_back({channel, name});
    EXPECT_FALSE(flag1);
    EXPECT_FALSE(flag2);
    if (!mOpens) return nullptr;
    CCountedPtr<CRecordingLogger> row(new CRecordingLogger);
    // Indexed by channel id. Rows 0 to 9 use ids 2 to 11, which fit the 16 entries.
    rows[channel] = row;
    return row;
  }

  std::vector<std::pair<int32_t, std::string>> asked;
  CCountedPtr<CRecordingLogger> rows[16];

 private:
  std::mutex mMutex;
  bool mOpens;
};

// The length leaves out the terminating NUL, so "all\n" counts as 4.
int32_t WriteText(MDLogRows& rows, int32_t row, const char* text) {
  return rows.Write(row, static_cast<int32_t>(std::strlen(text)), text);
}

std::vector<std::string> Texts(const CRecordingLogger& logger) {
  std::vector<std::string> texts;
  for (const CRecordedLine& line : logger.Lines()) texts.push_back(line.text);
  return texts;
}

// The writes go to one logger in order; lines is what the target must have received by the end,
// and pending what is still held back.
struct CNewlineCase {
  const char* name;
  std::vector<std::pair<LogLevel, std::string>> writes;
  std::vector<std::string> lines;
  std::string pending;
};

class NewlineLoggerCase : public ::testing::TestWithParam<CNewlineCase> {};

TEST_P(NewlineLoggerCase, PassesCompleteLinesOnly) {
  const CNewlineCase& c = GetParam();
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<MDNewlineLogger> logger(new MDNewlineLogger(target));
  for (const auto& [level, text] : c.writes) {
    // The answer is the full length in every case, even when the level keeps the text from being
    // passed on or a NUL cuts it short.
    EXPECT_EQ(logger->Log("Fn", level, text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
  }
  EXPECT_EQ(Texts(*target), c.lines);
  EXPECT_EQ(std::string(logger->GetPending().GetText()), c.pending);
  for (const CRecordedLine& line : target->Lines()) {
    EXPECT_EQ(line.function, "Fn");
    EXPECT_EQ(line.level, kLogVerbose);
  }
}

// In the first case "ab\ncd" sends "ab" and holds "cd", which "e\n" completes to "cde". In the
// last, the length of 6 covers the NUL at index 3: "a" is sent, "b" waits, and the "c\n" behind
// the NUL is dropped.
INSTANTIATE_TEST_SUITE_P(
    Lines, NewlineLoggerCase,
    ::testing::Values(
        CNewlineCase{"LineCompletedByALaterWrite", {{2, "ab\ncd"}, {2, "e\n"}}, {"ab", "cde"}, ""},
        CNewlineCase{"HeldBackWithoutANewline", {{2, "no end"}}, {}, "no end"},
        CNewlineCase{"SeveralLinesAndAnEmptyOne", {{2, "x\ny\n\nz"}}, {"x", "y", ""}, "z"},
        CNewlineCase{"LevelOnePassesNothing", {{1, "raw\n"}}, {}, ""},
        // The text ends at its first NUL, whatever the length says.
        CNewlineCase{"TextEndsAtItsNul", {{2, std::string("a\nb\0c\n", 6)}}, {"a"}, "b"}),
    [](const ::testing::TestParamInfo<CNewlineCase>& info) {
      return std::string(info.param.name);
    });

TEST(MDNewlineLogger, DropsPendingTextWhenDestroyedAndForwardsTheRest) {
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  {
    CCountedPtr<MDNewlineLogger> logger(new MDNewlineLogger(target));
    // All 11 characters lack a newline, so they stay pending and vanish when the scope ends. The
    // error report does not wait for a line and reaches the target at once.
    logger->Log("", kLogVerbose, "half a line", 11);
    logger->ReportProgrammingError();
  }
  EXPECT_EQ(target->Count(), 0u);
  EXPECT_EQ(target->ProgrammingErrors(), 1);

  // Without a target each call has a fixed answer; Log still answers the length, as if the text
  // had been taken.
  CCountedPtr<MDNewlineLogger> orphan(new MDNewlineLogger(nullptr));
  EXPECT_EQ(orphan->Log("", kLogVerbose, "x\n", 2), 2);
  EXPECT_EQ(orphan->OpenDumpLogger(5, "x", false, false), nullptr);
  char buffer[4];
  EXPECT_EQ(orphan->ReadLogText(buffer, 4), 0);
  EXPECT_EQ(orphan->GetLogSocket(nullptr, 0), -1);
  orphan->ReportProgrammingError();
}

TEST(MDLogChannels, RowsAreNamedAndOpenedOnceEach) {
  CCountedPtr<CChannelSource> source(new CChannelSource(true));
  MDLogChannels channels(nullptr, source);
  for (int32_t row = 0; row < 10; ++row) {
    // Each row is asked for twice in this loop, yet the source must have noted only ten requests.
    EXPECT_NE(channels.GetRowChannel(row), nullptr);
    EXPECT_EQ(channels.GetRowChannel(row).Get(), source->rows[row + 2].Get());
  }
  ASSERT_EQ(source->asked.size(), 10u);
  EXPECT_EQ(source->asked[0], std::make_pair(2, std::string("mdlog")));
  EXPECT_EQ(source->asked[1], std::make_pair(3, std::string("mdlog1")));
  EXPECT_EQ(source->asked[9], std::make_pair(11, std::string("mdlog9")));

  MDLogChannels bare(nullptr, nullptr);
  EXPECT_EQ(bare.GetRowChannel(0), nullptr);
}

TEST(MDLogChannels, ThreadsAskingForOneRowOpenItOnce) {
  CCountedPtr<CChannelSource> source(new CChannelSource(true));
  MDLogChannels channels(nullptr, source);
  // The latch holds the threads until all four have arrived, so that they compete for the first
  // opening of the row.
  CTestLatch start(4);
  std::vector<std::thread> threads;
  std::atomic<CRelayLogger*> seen[4] = {};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = channels.GetRowChannel(7).Get();
    });
  }
  // Joining first makes it valid to read asked and rows without the source's mutex.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(source->asked.size(), 1u);
  // Row 7 is channel 9, and every thread must have got that same logger.
  for (auto& s : seen) EXPECT_EQ(s.load(), source->rows[9].Get());
}

// Which rows a write reaches under each mute setting.
struct CMuteCase {
  int32_t rowMute;
  std::vector<int32_t> written;
};

class RowMuteCase : public ::testing::TestWithParam<CMuteCase> {};

TEST_P(RowMuteCase, WritesReachTheUnmutedRows) {
  CCountedPtr<CChannelSource> source(new CChannelSource(true));
  MDLogChannels channels(nullptr, source);
  MDLogRows rows(&channels);
  rows.SetRowMute(GetParam().rowMute);
  std::vector<int32_t> written;
  for (int32_t row = 0; row < 10; ++row) {
    const int32_t answer = WriteText(rows, row, "line\n");
    if (answer != 0) {
      // The answer counts all 5 bytes written, newline included, though the channel receives
      // "line" without it. A muted row answers 0 and is left out of written.
      EXPECT_EQ(answer, 5);
      written.push_back(row);
      EXPECT_EQ(Texts(*source->rows[row + 2]), std::vector<std::string>{"line"});
    }
  }
  EXPECT_EQ(written, GetParam().written);
}

// 0 mutes nothing, 3 mutes row 3 alone, and -1 mutes every row.
INSTANTIATE_TEST_SUITE_P(Mute, RowMuteCase,
                         ::testing::Values(CMuteCase{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           CMuteCase{3, {0, 1, 2, 4, 5, 6, 7, 8, 9}},
                                           CMuteCase{-1, {}}));

TEST(MDLogRows, NegativeRowWritesEveryOpenRowAndRowTenNone) {
  CCountedPtr<CChannelSource> source(new CChannelSource(true));
  MDLogChannels channels(nullptr, source);
  MDLogRows rows(&channels);
  // No row has been opened yet, so a write to all rows finds no logger and answers 0.
  EXPECT_EQ(WriteText(rows, -1, "none open\n"), 0);
  WriteText(rows, 2, "a\n");
  WriteText(rows, 5, "b\n");
  EXPECT_EQ(WriteText(rows, -1, "all\n"), 4);
  // Rows 2 and 5 are channels 4 and 7. Both got the shared line after their own.
  EXPECT_EQ(Texts(*source->rows[4]), (std::vector<std::string>{"a", "all"}));
  EXPECT_EQ(Texts(*source->rows[7]), (std::vector<std::string>{"b", "all"}));
  // Remembered to show that writes to rows out of range do not even ask the source for a channel.
  const size_t asked = source->asked.size();
  EXPECT_EQ(WriteText(rows, 10, "x\n"), 0);
  EXPECT_EQ(WriteText(rows, 1000, "x\n"), 0);
  EXPECT_EQ(source->asked.size(), asked);
}

TEST(MDLogRows, ALoggerWithoutChannelsIsAskedOncePerRow) {
  CCountedPtr<CChannelSource> source(new CChannelSource(false));
  MDLogChannels channels(nullptr, source);
  MDLogRows rows(&channels);
  EXPECT_EQ(WriteText(rows, 4, "x\n"), 0);
  // The view remembers that it tried this row, so the second write does not get as far as the
  // channels.
  EXPECT_EQ(WriteText(rows, 4, "x\n"), 0);
  EXPECT_EQ(source->asked.size(), 1u);
  // A second view on the same channels finds the row opened (empty).
  MDLogRows other(&channels);
  EXPECT_EQ(WriteText(other, 4, "x\n"), 0);
  // The new view does look the row up, but the channels remember that it was opened and give the
  // empty pointer without asking the source.
  EXPECT_EQ(source->asked.size(), 1u);
}

}  // namespace
