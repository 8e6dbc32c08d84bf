/*
 * Drives the time-stamping logger against a recording logger and compares what arrives there with
 * what each call returned. The cases cover stripping and raw pass-through, the prefix table, an
 * empty target, and concurrent use of one logger, including the reference count left afterwards.
 */
#include "base/logging/timestamped_logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"

namespace {

// "HH:MM:SS.mmm" at the start of text.
bool StartsWithTimeOfDay(const std::string& text) {
  // A 'd' accepts one digit; every other character must match itself.
  const char* pattern = "dd:dd:dd.ddd";
  // Keeps the twelve reads below inside the text.
  if (text.size() < 12) return false;
  for (size_t i = 0; i < 12; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
  }
  // The pattern alone would accept 99:99:99.999, so the tens digits of hours, minutes and seconds
  // are bounded as well.
  return text[0] <= '2' && text[3] <= '5' && text[6] <= '5';
}

TEST(TimestampedLoggerTest, DecoratesLevelsAboveOneAndStripsLineEnds) {
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<CTimestampedLogger> logger(new CTimestampedLogger(target.Get(), 1));

  const char text[] = "disk full\r\n";
  EXPECT_EQ(logger->Log("F::G", 4, text, 11), 9);
  EXPECT_EQ(logger->Log("F::G", 1, text, 11), 11);  // raw: unchanged
  EXPECT_EQ(logger->Log("F::G", 3, "\r\n", 2), 0);   // nothing left: not sent
  EXPECT_EQ(logger->Log("F::G", 3, "x", 0), 0);
  EXPECT_EQ(logger->Log("F::G", 3, "x", -3), -3);
  EXPECT_EQ(logger->Log("F::G", 5, "bad", 3), 3);

  const auto lines = target->Lines();
  // Of the six calls, those with levels 4, 1 and 5 arrive; the three at level 3 have nothing to
  // send and return early.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(StartsWithTimeOfDay(lines[0].text)) << lines[0].text;
  // The time fills 12 characters, so the remainder starts at the separator.
  EXPECT_EQ(lines[0].text.substr(12), ": WARNING: disk full");
  EXPECT_EQ(lines[0].function, "F::G");
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[1].text, "disk full\r\n");
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_TRUE(StartsWithTimeOfDay(lines[2].text)) << lines[2].text;
  EXPECT_EQ(lines[2].text.substr(12), ": ERROR: bad");
}

TEST(TimestampedLoggerTest, PrefixTable) {
  const char* expected[3][6] = {
      {"", "", "", "", "", ""},
      {"", "", "", "", "WARNING: ", "ERROR: "},
      {"", "", "V: ", "I: ", "WARNING: ", "ERROR: "},
  };
  for (int style = 0; style < 3; ++style)
    for (int level = 0; level < 6; ++level)
      EXPECT_STREQ(CTimestampedLogger::Prefix(style, level), expected[style][level]);
  EXPECT_STREQ(CTimestampedLogger::Prefix(3, 4), "");
  EXPECT_STREQ(CTimestampedLogger::Prefix(-1, 4), "");
  EXPECT_STREQ(CTimestampedLogger::Prefix(2, 6), "");
  EXPECT_STREQ(CTimestampedLogger::Prefix(2, -1), "");

  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<CTimestampedLogger> logger(new CTimestampedLogger(target.Get(), 2));
  logger->Log("", 2, "v", 1);
  // Level 9 lies outside the table, yet the line must arrive, just without a prefix.
  logger->Log("", 9, "odd", 3);
  const auto lines = target->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.substr(12), ": V: v");
  EXPECT_EQ(lines[1].text.substr(12), ": odd");
}

TEST(TimestampedLoggerTest, WithoutTargetAnswersAsTheBase) {
  CCountedPtr<CTimestampedLogger> logger(new CTimestampedLogger(CCountedPtr<CRelayLogger>(), 2));
  EXPECT_EQ(logger->Log("f", 3, "abc", 3), 3);
  EXPECT_EQ(logger->OpenDumpLogger(1, "dump", true, false).Get(), nullptr);
  logger->Flush();
  char buffer[8];
  // With an empty slot, this 0 and the -1 below are the base class's answers.
  EXPECT_EQ(logger->ReadLogText(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(logger->GetLogSocket(nullptr, 0), -1);
}

TEST(TimestampedLoggerTest, ManyThreadsShareTheTargetSlot) {
  CCountedPtr<CRecordingLogger> target(new CRecordingLogger);
  CCountedPtr<CTimestampedLogger> logger(new CTimestampedLogger(target.Get(), 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) logger->Log("", 3, "line", 4);
    });
  for (auto& t : threads) t.join();
  // Four threads with 200 lines each: a reader that finds the slot busy must wait, not take it for
  // empty and drop its line.
  EXPECT_EQ(target->Count(), 800u);
  // Drops the only reference to the logger, which destroys it and its slot. The threads captured
  // the pointer by reference and are joined, so the remaining count of 1 is the test's own; a
  // reference leaked by any Log call would raise it.
  logger.Clear();
  EXPECT_EQ(target->GetReferenceCount(), 1);  // the slot released its reference
}

}  // namespace
