#pragma once
// The logging interface of the framework. Every component hands its finished
// lines to a CRelayLogger it was given at construction; loggers are chained
// (decorate, buffer, serialise, guard against re-entry, move to another
// thread) and end at the application's logger. Nothing here writes to a file
// or a console.
//
// Two ways to emit a line: printf-style LogPrintf (a fixed 4096-byte local
// buffer, no allocation) and the scoped CLogLine statement, which collects
// text with operator<< and sends it when the statement ends.
//
// The process-wide logger slot (GetGlobalLogger / SwapGlobalLogger) is empty
// until a component installs a logger; lines logged through it until then are
// only measured.
#include <cstdarg>
#include <cstdint>

#include "base/logging/function_name.h"
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"

class CDataSocket;

// Severity of a line. Values below 2 carry no severity: decorating loggers
// pass them on unchanged.
using LogLevel = int32_t;
inline constexpr LogLevel kLogRaw = 1;       // raw output, passed on undecorated
inline constexpr LogLevel kLogVerbose = 2;
inline constexpr LogLevel kLogInfo = 3;
inline constexpr LogLevel kLogWarning = 4;
inline constexpr LogLevel kLogError = 5;

class CRelayLogger : public virtual CCountedObject {
 public:
  // Hands over one line. function may be empty (never null from the
  // framework's own callers); text need not be NUL-terminated. Answers the
  // characters taken: most loggers answer length, the base 0.
  virtual int32_t Log(const char* function, LogLevel level, const char* text, int32_t length);
  // A separate logger for raw dump data (written at level 1). Callers write
  // into it only when it is not empty; no logger of this system opens one.
  virtual CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                                   bool flag2);
  virtual void Flush();
  // Told when a caller broke a protocol of the component that logs here (a
  // bit-source reader released twice, say); the component then goes on with
  // an empty answer. The base does nothing; loggers that pass lines on pass
  // this on too.
  virtual void ReportProgrammingError();
  // Lines of loggers whose text travels as data: bytes read into buffer.
  virtual int32_t ReadLogText(char* buffer, int32_t size);
  // which: 0 the socket lines are written into, 1 the socket they are read
  // from. The base answers -1 and leaves out alone.
  virtual int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which);
};

using CRelayLoggerPtr = CCountedPtr<CRelayLogger>;

// Size of LogPrintf's local buffer; at most kLogPrintfBufferSize - 1
// characters are logged, longer output is cut.
inline constexpr int32_t kLogPrintfBufferSize = 4096;

// Formats and logs one line through the held logger. With no logger the line
// is only formatted and its length returned. Exceptions of Log pass through.
int32_t LogPrintf(const CCountedPtr<CRelayLogger>& logger, const char* function, LogLevel level,
                  const char* format, ...) TARNIX_PRINTF_FORMAT(4, 5);
int32_t LogPrintf(CRelayLogger* logger, const char* function, LogLevel level, const char* format,
                  ...) TARNIX_PRINTF_FORMAT(4, 5);
int32_t LogPrintfV(CRelayLogger* logger, const char* function, LogLevel level, const char* format,
                   va_list args) TARNIX_PRINTF_FORMAT(4, 0);
// The same on the process-wide logger.
int32_t GlobalLogPrintf(const char* function, LogLevel level, const char* format, ...)
    TARNIX_PRINTF_FORMAT(3, 4);

// Logs a builder's text: an empty text returns 0 and logs nothing; no logger
// returns the text's length.
int32_t LogText(const CCountedPtr<CRelayLogger>& logger, const char* function, LogLevel level,
                const CStringBuilder& text);
int32_t LogText(CRelayLogger* logger, const char* function, LogLevel level,
                const CStringBuilder& text);

// Scoped log statement:
//   CLogLine(mLogger, kLogVerbose, "CThing::Run") << GetName() << " started.";
// The text is sent when the statement ends. The logger is borrowed: its owner
// keeps it alive for the statement. An exception from Log leaves the
// statement's end unless the statement ends during stack unwinding, where it
// is swallowed so the first exception goes on.
class CLogLine {
 public:
  CLogLine(const CCountedPtr<CRelayLogger>& logger, LogLevel level, const char* function);
  CLogLine(CRelayLogger* logger, LogLevel level, const char* function);
  ~CLogLine() noexcept(false);
  CLogLine(const CLogLine&) = delete;
  CLogLine& operator=(const CLogLine&) = delete;

  template <typename T>
  CLogLine& operator<<(const T& value) {
    mText << value;
    return *this;
  }

  CStringBuilder& Text() { return mText; }

 private:
  CStringBuilder mText;
  CRelayLogger* mLogger;
  LogLevel mLevel;
  const char* mFunction;
};

// Process-wide logger: a counted reference to the current one, empty when none
// is installed. Taken under the slot's spin lock, so a concurrent swap cannot
// destroy the logger while the caller uses it.
CCountedPtr<CRelayLogger> GetGlobalLogger();
// Installs newLogger (may be empty) and hands the one it replaces to
// *previous as a new reference (dropped when previous is null). Installing the
// logger that is already there changes nothing.
void SwapGlobalLogger(CCountedPtr<CRelayLogger>* previous,
                      const CCountedPtr<CRelayLogger>& newLogger);
