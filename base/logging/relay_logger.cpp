#include "base/logging/relay_logger.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "base/threads/spin_lock.h"

// ---- CRelayLogger: the base answers ----

int32_t CRelayLogger::Log(const char* function, LogLevel level, const char* text, int32_t length) {
  return 0;
}

CCountedPtr<CRelayLogger> CRelayLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                       bool flag1, bool flag2) {
  return CCountedPtr<CRelayLogger>();
}

void CRelayLogger::Flush() {}

void CRelayLogger::ReportProgrammingError() {}

int32_t CRelayLogger::ReadLogText(char* buffer, int32_t size) { return 0; }

int32_t CRelayLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) { return -1; }

// ---- Emitting a line ----

int32_t LogPrintfV(CRelayLogger* logger, const char* function, LogLevel level, const char* format,
                   va_list args) {
  char buffer[kLogPrintfBufferSize];
  buffer[0] = '\0';
  if (format) std::vsnprintf(buffer, sizeof(buffer), format, args);
  buffer[kLogPrintfBufferSize - 1] = '\0';
  // Measured rather than taken from the formatter, which reports the length
  // it would have needed when the output was cut.
  const int32_t length = static_cast<int32_t>(std::strlen(buffer));
  if (!logger) return length;
  return logger->Log(function, level, buffer, length);
}

namespace {

// Ends a va_list when the call leaves, also by an exception from the logger.
struct CVaListEnd {
  va_list& args;
  ~CVaListEnd() { va_end(args); }
};

}  // namespace

int32_t LogPrintf(CRelayLogger* logger, const char* function, LogLevel level, const char* format,
                  ...) {
  va_list args;
  va_start(args, format);
  CVaListEnd end{args};
  return LogPrintfV(logger, function, level, format, args);
}

int32_t LogPrintf(const CCountedPtr<CRelayLogger>& logger, const char* function, LogLevel level,
                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  CVaListEnd end{args};
  return LogPrintfV(logger.Get(), function, level, format, args);
}

int32_t GlobalLogPrintf(const char* function, LogLevel level, const char* format, ...) {
  // The reference keeps the logger alive while the line is logged, even when
  // another thread swaps it out meanwhile.
  CCountedPtr<CRelayLogger> logger = GetGlobalLogger();
  va_list args;
  va_start(args, format);
  CVaListEnd end{args};
  return LogPrintfV(logger.Get(), function, level, format, args);
}

int32_t LogText(CRelayLogger* logger, const char* function, LogLevel level,
                const CStringBuilder& text) {
  if (text.IsEmpty()) return 0;
  if (!logger) return text.GetLength();
  return logger->Log(function, level, text.GetText(), text.GetLength());
}

int32_t LogText(const CCountedPtr<CRelayLogger>& logger, const char* function, LogLevel level,
                const CStringBuilder& text) {
  return LogText(logger.Get(), function, level, text);
}

// ---- CLogLine ----

CLogLine::CLogLine(const CCountedPtr<CRelayLogger>& logger, LogLevel level, const char* function)
    : mLogger(logger.Get()), mLevel(level), mFunction(function) {}

CLogLine::CLogLine(CRelayLogger* logger, LogLevel level, const char* function)
    : mLogger(logger), mLevel(level), mFunction(function) {}

CLogLine::~CLogLine() noexcept(false) {
  const char* function = mFunction ? mFunction : "";
  if (std::uncaught_exceptions() == 0) {
    LogText(mLogger, function, mLevel, mText);
    return;
  }
  // Ending during unwinding: a second exception would end the process.
  try {
    LogText(mLogger, function, mLevel, mText);
  } catch (...) {
  }
}

// ---- Process-wide logger slot ----

namespace {

// Constant-initialised, so it exists before any code runs and is never
// destroyed; it holds one counted reference to the installed logger.
struct GlobalLoggerSlot {
  CRelayLogger* logger;
  CSpinLock lock;
};

constinit GlobalLoggerSlot gGlobalLoggerSlot{nullptr, {}};

}  // namespace

CCountedPtr<CRelayLogger> GetGlobalLogger() {
  CSpinLockGuard guard(&gGlobalLoggerSlot.lock);
  return CCountedPtr<CRelayLogger>(gGlobalLoggerSlot.logger);
}

void SwapGlobalLogger(CCountedPtr<CRelayLogger>* previous,
                      const CCountedPtr<CRelayLogger>& newLogger) {
  CCountedPtr<CRelayLogger> handedBack;
  CRelayLogger* replaced = nullptr;
  {
    CSpinLockGuard guard(&gGlobalLoggerSlot.lock);
    handedBack = gGlobalLoggerSlot.logger;
    CRelayLogger* incoming = newLogger.Get();
    if (incoming != gGlobalLoggerSlot.logger) {
      if (incoming) static_cast<CCountedObject*>(incoming)->AddRef();
      replaced = gGlobalLoggerSlot.logger;
      gGlobalLoggerSlot.logger = incoming;
    }
  }
  // The slot's old reference is dropped outside the lock; the caller's new
  // reference (handedBack) keeps the logger alive until the caller lets go.
  if (replaced) static_cast<CCountedObject*>(replaced)->Release();
  if (previous) *previous = std::move(handedBack);
}
