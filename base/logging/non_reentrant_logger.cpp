/*
 * Detects an operation that starts again on a thread still running it, and keeps it away from the
 * primary logger. The running operations are bits in one thread-local slot; a scope tests and sets
 * its bit on construction and puts the old set back on destruction. Each logger method opens such
 * a scope first, then picks its path by IsEntered. Scopes on one thread must end in reverse order,
 * because each restores the whole set it saved.
 */
#include "base/logging/non_reentrant_logger.h"

#include "base/threads/mx_threads.h"

// ---- CNonReentrantPointBase ----

CNonReentrantPointBase::CNonReentrantPointBase() : mIndex(MxTlsAlloc(nullptr)) {}

CNonReentrantPointBase::CNonReentrantPointBase(void (*threadDestructor)(void* value))
    : mIndex(MxTlsAlloc(threadDestructor)) {}

CNonReentrantPointBase::~CNonReentrantPointBase() {
  if (mIndex != kMxTlsInvalidIndex) MxTlsFree(mIndex);
}

uintptr_t CNonReentrantPointBase::GetThreadBits() const {
  // With no slot allocated the set reads as 0 and writes are ignored, so scopes enter and re-entry
  // goes unnoticed.
  if (mIndex == kMxTlsInvalidIndex) return 0;
  return reinterpret_cast<uintptr_t>(MxTlsGetValue(mIndex));
}

void CNonReentrantPointBase::SetThreadBits(uintptr_t bits) const {
  if (mIndex != kMxTlsInvalidIndex) MxTlsSetValue(mIndex, reinterpret_cast<void*>(bits));
}

// ---- CNonReentrantScope ----

CNonReentrantScope::CNonReentrantScope(const CNonReentrantPointBase* point, uintptr_t mask)
    : mPoint(point), mMask(mask), mPrevious(0), mEntered(false) {
  // With no point the scope stays not entered, so the caller takes its re-entered path.
  if (!mPoint) return;
  mPrevious = mPoint->GetThreadBits();
  // With bit 1 already set, mask 2 gives 1 & 2 = 0, enters and stores 3; mask 1 gives 1 and does
  // not enter.
  mEntered = (mPrevious & mMask) == 0;
  if (mEntered) mPoint->SetThreadBits(mPrevious | mMask);
}

CNonReentrantScope::~CNonReentrantScope() {
  // Only the scope that set the bits puts them back, from 3 to 1 in that example. A scope that did
  // not enter must leave them alone, as they still guard the outer call.
  if (mEntered) mPoint->SetThreadBits(mPrevious);
}

// ---- CNonReentrantLogger ----

namespace {

// Separate bits let different operations nest: ReadLogText called inside Log still reaches the
// primary.
constexpr uintptr_t kLogBit = 1;
constexpr uintptr_t kReadLogTextBit = 2;
constexpr uintptr_t kOpenDumpLoggerBit = 4;
constexpr uintptr_t kFlushBit = 8;  // shared with GetLogSocket

}  // namespace

CNonReentrantLogger::CNonReentrantLogger(const CCountedPtr<CRelayLogger>& primary,
                                         bool useFallback,
                                         const CCountedPtr<CRelayLogger>& fallback,
                                         const CCountedPtr<CNonReentrantPoint>& point)
    : mPrimary(primary),
      mFallback(fallback),
      mUseFallback(useFallback ? 1 : 0),
      mPoint(point ? point : CCountedPtr<CNonReentrantPoint>(new CNonReentrantPoint)) {}

CNonReentrantLogger::~CNonReentrantLogger() = default;

int32_t CNonReentrantLogger::Log(const char* function, LogLevel level, const char* text,
                                 int32_t length) {
  CNonReentrantScope scope(mPoint.Get(), kLogBit);
  // A missing primary answers length and does not bring in the fallback, which serves re-entry
  // only.
  if (scope.IsEntered()) return mPrimary ? mPrimary->Log(function, level, text, length) : length;
  // The fallback runs with the outer call's bit still set, so a line it logged back here would
  // come to the fallback again.
  if (mUseFallback && mFallback) return mFallback->Log(function, level, text, length);
  return 0;
}

int32_t CNonReentrantLogger::ReadLogText(char* buffer, int32_t size) {
  CNonReentrantScope scope(mPoint.Get(), kReadLogTextBit);
  if (scope.IsEntered()) return mPrimary ? mPrimary->ReadLogText(buffer, size) : 0;
  if (mUseFallback && mFallback) return mFallback->ReadLogText(buffer, size);
  return 0;
}

CCountedPtr<CRelayLogger> CNonReentrantLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                              bool flag1, bool flag2) {
  CNonReentrantScope scope(mPoint.Get(), kOpenDumpLoggerBit);
  if (scope.IsEntered() && mPrimary) return mPrimary->OpenDumpLogger(channel, name, flag1, flag2);
  return CCountedPtr<CRelayLogger>();
}

void CNonReentrantLogger::Flush() {
  CNonReentrantScope scope(mPoint.Get(), kFlushBit);
  if (scope.IsEntered() && mPrimary) mPrimary->Flush();
}

// The hook shares Flush's bit: a report made while one is being passed on
// (on the same thread) is dropped.
void CNonReentrantLogger::ReportProgrammingError() {
  CNonReentrantScope scope(mPoint.Get(), kFlushBit);
  if (scope.IsEntered() && mPrimary) mPrimary->ReportProgrammingError();
}

int32_t CNonReentrantLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  CNonReentrantScope scope(mPoint.Get(), kFlushBit);
  // 0 means re-entered and -1 means no primary; out is left alone in both cases.
  if (!scope.IsEntered()) return 0;
  return mPrimary ? mPrimary->GetLogSocket(out, which) : -1;
}
