#pragma once
// CLockingLogger: serialises every call to its target with one critical
// section, for targets that are not thread-safe.
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"

class CLockingLogger : public CRelayLogger {
 public:
  explicit CLockingLogger(const CCountedPtr<CRelayLogger>& target);
  ~CLockingLogger() override;

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

 private:
  CCountedPtr<CRelayLogger> mTarget;
  MxCriticalSection mLock;
};
