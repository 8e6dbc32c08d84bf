/*
 * Holds one critical section around the whole call into the target, so threads enter it one after
 * another and the scoped lock is given back even when the target throws. With no target, the
 * methods answer by themselves.
 */
#include "base/logging/locking_logger.h"

CLockingLogger::CLockingLogger(const CCountedPtr<CRelayLogger>& target) : mTarget(target) {
  mLock.Init(0);
}

CLockingLogger::~CLockingLogger() { mLock.Delete(); }

int32_t CLockingLogger::Log(const char* function, LogLevel level, const char* text,
                            int32_t length) {
  MxScopedLock lock(&mLock);
  // Without a target the line counts as taken: 5 characters answer 5, not the base logger's 0.
  return mTarget ? mTarget->Log(function, level, text, length) : length;
}

CCountedPtr<CRelayLogger> CLockingLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                         bool flag1, bool flag2) {
  MxScopedLock lock(&mLock);
  if (!mTarget) return CCountedPtr<CRelayLogger>();
  // The dump logger comes back as the target made it: the lock covers opening it, not later calls
  // on it.
  return mTarget->OpenDumpLogger(channel, name, flag1, flag2);
}

void CLockingLogger::Flush() {
  MxScopedLock lock(&mLock);
  if (mTarget) mTarget->Flush();
}

void CLockingLogger::ReportProgrammingError() {
  MxScopedLock lock(&mLock);
  if (mTarget) mTarget->ReportProgrammingError();
}

int32_t CLockingLogger::ReadLogText(char* buffer, int32_t size) {
  MxScopedLock lock(&mLock);
  return mTarget ? mTarget->ReadLogText(buffer, size) : 0;
}

int32_t CLockingLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  MxScopedLock lock(&mLock);
  return mTarget ? mTarget->GetLogSocket(out, which) : -1;
}
