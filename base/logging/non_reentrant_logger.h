#pragma once
// Re-entry guards. A CNonReentrantPoint holds one thread-local bit set per
// thread: the operations in progress on that thread. A CNonReentrantScope
// sets its bits for its lifetime unless one of them is already set, in which
// case the scope did not enter and the caller takes its re-entered path.
//
// CNonReentrantLogger uses this to stop a logger that logs while logging from
// recursing: the inner call goes to a fallback logger (or is dropped).
#include <cstdint>

#include "base/logging/relay_logger.h"

class CNonReentrantPointBase {
 public:
  // Plain form: no per-thread destructor.
  CNonReentrantPointBase();
  // With a callback the platform layer runs for a non-zero value when a
  // framework thread ends.
  explicit CNonReentrantPointBase(void (*threadDestructor)(void* value));
  ~CNonReentrantPointBase();
  CNonReentrantPointBase(const CNonReentrantPointBase&) = delete;
  CNonReentrantPointBase& operator=(const CNonReentrantPointBase&) = delete;

  // The calling thread's bit set (0 when none).
  uintptr_t GetThreadBits() const;
  void SetThreadBits(uintptr_t bits) const;

 private:
  uint32_t mIndex;
};

class CNonReentrantPoint : public virtual CCountedObject, public CNonReentrantPointBase {
 public:
  CNonReentrantPoint() = default;
};

using CNonReentrantPointPtr = CCountedPtr<CNonReentrantPoint>;

// Sets mask on the calling thread for its lifetime when none of its bits were
// set; IsEntered tells whether it did.
class CNonReentrantScope {
 public:
  CNonReentrantScope(const CNonReentrantPointBase* point, uintptr_t mask);
  ~CNonReentrantScope();
  CNonReentrantScope(const CNonReentrantScope&) = delete;
  CNonReentrantScope& operator=(const CNonReentrantScope&) = delete;

  bool IsEntered() const { return mEntered; }

 private:
  const CNonReentrantPointBase* mPoint;
  uintptr_t mMask;
  uintptr_t mPrevious;
  bool mEntered;
};

// Forwards every operation to the primary logger unless the same operation is
// already in progress on this thread (Log 1, ReadLogText 2, OpenDumpLogger 4,
// Flush and GetLogSocket share 8). Re-entered, Log and ReadLogText go to the
// fallback when useFallback is set (else answer 0), OpenDumpLogger answers an
// empty pointer, Flush does nothing and GetLogSocket answers 0.
class CNonReentrantLogger : public CRelayLogger {
 public:
  // An empty point gets a new one of its own.
  CNonReentrantLogger(const CCountedPtr<CRelayLogger>& primary, bool useFallback,
                      const CCountedPtr<CRelayLogger>& fallback,
                      const CCountedPtr<CNonReentrantPoint>& point);
  ~CNonReentrantLogger() override;

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  const CCountedPtr<CNonReentrantPoint>& GetPoint() const { return mPoint; }

 private:
  CCountedPtr<CRelayLogger> mPrimary;
  CCountedPtr<CRelayLogger> mFallback;
  int32_t mUseFallback;
  CCountedPtr<CNonReentrantPoint> mPoint;
};
