/*
 * Checks the logging interface from its base answers up to the process-wide slot shared by
 * threads. Most cases put a recording logger behind the code under test, then compare the recorded
 * lines and the returned lengths. The slot outlives a single test, so tests that install a logger
 * there hold a reset object that empties it at the end. Reference counts and a count of living
 * loggers show that swapping neither leaks nor drops a logger too early.
 */
#include "base/logging/relay_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/forwarding_logger.h"
#include "base/logging/locking_logger.h"
#include "base/logging/non_reentrant_logger.h"
#include "base/logging/timestamped_logger.h"
#include "base/testing/recording_logger.h"

namespace {

// Restores an empty process-wide slot whatever a test left there.
struct GlobalLoggerReset {
  // Runs also when a failed ASSERT leaves the test early; otherwise the slot's counted reference
  // would carry the logger into later tests.
  ~GlobalLoggerReset() { SwapGlobalLogger(nullptr, CCountedPtr<CRelayLogger>()); }
};

}  // namespace

TEST(RelayLogger, BaseAnswers) {
  CCountedPtr<CRelayLogger> logger(new CRelayLogger);
  EXPECT_EQ(logger->Log("f", kLogInfo, "abc", 3), 0);
  // An empty pointer tells callers that there is no dump logger to write into.
  EXPECT_EQ(logger->OpenDumpLogger(1, "h2nallist", true, true).Get(), nullptr);
  logger->Flush();
  logger->ReportProgrammingError();
  char buffer[8] = {};
  EXPECT_EQ(logger->ReadLogText(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(logger->GetLogSocket(nullptr, 0), -1);
}

TEST(RelayLogger, LogPrintfFormatsMeasuresAndCuts) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CCountedPtr<CRelayLogger> logger(recorder.Get());
  CCountedPtr<CRelayLogger> none;
  const std::string long5000(5000, 'x');

  // Empty holder: only measured.
  EXPECT_EQ(LogPrintf(none, "F", kLogInfo, "%d-%s", 42, "ab"), 5);
  // The 4096-byte buffer keeps one byte for the terminator, so 5000 characters are cut to 4095,
  // and the answer is the cut length rather than 5000.
  EXPECT_EQ(LogPrintf(none, "F", kLogInfo, "%s", long5000.c_str()), 4095);
  // The cast picks the overload that takes a plain pointer, the one the holder overload does not
  // cover.
  EXPECT_EQ(LogPrintf(static_cast<CRelayLogger*>(nullptr), "F", kLogInfo, "abc"), 3);
  EXPECT_EQ(recorder->Count(), 0u);

  EXPECT_EQ(LogPrintf(logger, "CThing::Run", kLogWarning, "%d-%s", 42, "ab"), 5);
  // Same cut with a logger present: the length answered is the recorder's own, for the text it was
  // handed.
  EXPECT_EQ(LogPrintf(logger.Get(), "G", kLogError, "%s", long5000.c_str()), 4095);
  auto lines = recorder->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "CThing::Run");
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, "42-ab");
  EXPECT_EQ(lines[1].text, std::string(4095, 'x'));
}

TEST(RelayLogger, LogTextSkipsEmptyTextAndMeasuresWithoutLogger) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CStringBuilder empty;
  CStringBuilder text("hello");
  // Empty text is turned away before the logger is looked at, so no empty line is recorded.
  EXPECT_EQ(LogText(recorder.Get(), "F", kLogInfo, empty), 0);
  EXPECT_EQ(LogText(static_cast<CRelayLogger*>(nullptr), "F", kLogInfo, text), 5);
  EXPECT_EQ(recorder->Count(), 0u);
  EXPECT_EQ(LogText(recorder.Get(), "F", kLogInfo, text), 5);
  EXPECT_EQ(recorder->Count(), 1u);
}

TEST(LogLine, SendsAtStatementEnd) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  CCountedPtr<CRelayLogger> logger(recorder.Get());
  { CLogLine(logger, kLogInfo, "F"); }  // nothing appended: nothing sent
  // The temporary ends at the semicolon, which sends the line. The null function name is replaced
  // by an empty string before the logger sees it.
  CLogLine(logger, kLogVerbose, nullptr) << "n=" << 7 << CStringBuilder(" done");
  CLogLine(static_cast<CRelayLogger*>(nullptr), kLogVerbose, "F") << "dropped";
  {
    CLogLine line(logger, kLogError, "CThing::Stop");
    line << std::string(200, 'y').c_str();  // past the inline buffer
    // The one line counted here is "n=7 done"; the named object sends its text only at the closing
    // brace below.
    EXPECT_EQ(recorder->Count(), 1u);  // not yet: the statement is still open
  }
  auto lines = recorder->Lines();
  // The statement with nothing appended and the one without a logger left no trace.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "");
  EXPECT_EQ(lines[0].level, kLogVerbose);
  EXPECT_EQ(lines[0].text, "n=7 done");
  EXPECT_EQ(lines[1].function, "CThing::Stop");
  EXPECT_EQ(lines[1].text, std::string(200, 'y'));
}

TEST(LogLine, LoggerExceptionReachesCallerUnlessUnwinding) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  recorder->ThrowOnLog(-5);
  CCountedPtr<CRelayLogger> logger(recorder.Get());

  try {
    // The destructor of the temporary throws here, which works only because it is declared
    // noexcept(false); a destructor is noexcept by default and would end the process.
    CLogLine(logger, kLogInfo, "F") << "x";
    ADD_FAILURE() << "the logger's exception was lost";
  } catch (int code) {
    EXPECT_EQ(code, -5);
  }

  // The statement ends while a runtime_error unwinds: the logger's int is
  // swallowed and the first exception continues.
  try {
    // Declared before the throw, so its destructor runs during unwinding, where
    // uncaught_exceptions() is 1 and the guarded path is taken.
    CLogLine line(logger, kLogInfo, "F");
    line << "y";
    throw std::runtime_error("first");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  } catch (int) {
    ADD_FAILURE() << "the second exception replaced the first";
  }
}

TEST(GlobalLogger, EmptyUntilInstalledThenSwapped) {
  GlobalLoggerReset reset;
  // Starts from an empty slot whatever ran earlier in the process.
  SwapGlobalLogger(nullptr, CCountedPtr<CRelayLogger>());
  EXPECT_EQ(GetGlobalLogger().Get(), nullptr);
  EXPECT_EQ(GlobalLogPrintf("F", kLogInfo, "%s", "12345"), 5);

  CCountedPtr<CRecordingLogger> first(new CRecordingLogger);
  CCountedPtr<CRecordingLogger> second(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(first.Get()));
  EXPECT_EQ(previous.Get(), nullptr);
  // The temporary holder passed to the swap is already gone, so it does not count.
  EXPECT_EQ(first->GetReferenceCount(), 2);  // ours and the slot's
  EXPECT_EQ(GlobalLogPrintf("G", kLogWarning, "v=%d", 3), 3);
  ASSERT_EQ(first->Count(), 1u);
  EXPECT_EQ(first->Lines()[0].function, "G");

  // The installed logger again: handed back, slot unchanged, counts balanced.
  SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(first.Get()));
  EXPECT_EQ(previous.Get(), first.Get());
  // The handed-back reference must go first, or the count below would be 3.
  previous.Clear();
  EXPECT_EQ(first->GetReferenceCount(), 2);
  EXPECT_EQ(GetGlobalLogger().Get(), first.Get());

  SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(second.Get()));
  EXPECT_EQ(previous.Get(), first.Get());
  previous.Clear();
  // Only the test's own holder is left, which shows that the slot released its reference on
  // replacement.
  EXPECT_EQ(first->GetReferenceCount(), 1);  // the slot let go
  EXPECT_EQ(GetGlobalLogger().Get(), second.Get());
}

// Loggers installed and replaced while 8 threads log through the slot: no
// line goes to a destroyed logger (AddressSanitizer / ThreadSanitizer would
// report it), and every logger is destroyed once nothing holds it.
TEST(GlobalLogger, SwapWhileEightThreadsLog) {
  GlobalLoggerReset reset;
  // Static because member functions of a local struct cannot use the enclosing function's
  // automatic variables.
  static std::atomic<int> alive{0};
  struct CountingLogger : CRelayLogger {
    CountingLogger() { alive.fetch_add(1); }
    ~CountingLogger() override { alive.fetch_sub(1); }
    int32_t Log(const char*, LogLevel, const char*, int32_t length) override {
      lines.fetch_add(1);
      return length;
    }
    std::atomic<int> lines{0};
  };

  std::atomic<bool> stop{false};
  std::atomic<int64_t> logged{0};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (GlobalLogPrintf("T", kLogInfo, "line %d", 5) != 6) wrongAnswers.fetch_add(1);
        logged.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    CCountedPtr<CRelayLogger> previous;
    // Each fifth swap, i = 4, 9 and on to 1999, installs no logger, so threads also meet an empty
    // slot, and it is empty when the loop ends. The replaced logger loses the reference in
    // previous at the end of each round; a thread still logging through it may then hold the last
    // one.
    SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(i % 5 == 4 ? nullptr : new CountingLogger));
  }
  // Let the loggers run on the last installed logger for a moment too.
  while (logged.load() < 1000) std::this_thread::yield();
  stop.store(true);
  // Join before counting: a running thread can still hold a reference that keeps a logger alive.
  for (auto& t : threads) t.join();
  SwapGlobalLogger(nullptr, CCountedPtr<CRelayLogger>());
  // Constructions and destructions must balance to 0; a leaked reference would leave the count
  // above it.
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(wrongAnswers.load(), 0);
}

// Every logger that passes lines on passes the programming-error hook on to
// the logger behind it, once per report.
TEST(RelayLogger, WrappersPassTheProgrammingErrorHookOn) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; their
    // spelled-out return type makes them match it.
    CCountedPtr<CRelayLogger> (*make)(const CCountedPtr<CRelayLogger>& target);
  };
  const Case cases[] = {
      {"locking", [](const CCountedPtr<CRelayLogger>& t) -> CCountedPtr<CRelayLogger> {
         return CCountedPtr<CRelayLogger>(new CLockingLogger(t));
       }},
      {"forwarding", [](const CCountedPtr<CRelayLogger>& t) -> CCountedPtr<CRelayLogger> {
         return CCountedPtr<CRelayLogger>(new CForwardingLogger(t, kLogInfo, 0, false));
       }},
      {"timestamped", [](const CCountedPtr<CRelayLogger>& t) -> CCountedPtr<CRelayLogger> {
         return CCountedPtr<CRelayLogger>(new CTimestampedLogger(t, 1));
       }},
      {"non-reentrant", [](const CCountedPtr<CRelayLogger>& t) -> CCountedPtr<CRelayLogger> {
         return CCountedPtr<CRelayLogger>(
             new CNonReentrantLogger(t, false, nullptr, CCountedPtr<CNonReentrantPoint>()));
       }},
  };
  for (const Case& c : cases) {
    // Names the wrapper in a failure message, since the cases share the same checks.
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
    const CCountedPtr<CRelayLogger> wrapper = c.make(CCountedPtr<CRelayLogger>(recorder.Get()));
    wrapper->ReportProgrammingError();
    wrapper->ReportProgrammingError();
    // Two reports in a row must both arrive. For the non-reentrant wrapper this also shows that
    // its bit is cleared after the first, as a bit left set would drop the second and give 1.
    EXPECT_EQ(recorder->ProgrammingErrors(), 2);
    EXPECT_EQ(recorder->Count(), 0u);  // a report is no line
    // Without a logger behind it a wrapper takes the report quietly.
    c.make(CCountedPtr<CRelayLogger>())->ReportProgrammingError();
  }
}
