#pragma once
// The logger that puts the program clock's time of day and a level prefix in
// front of every line before it passes the line on:
//   "09:05:03.007: WARNING: disk full"
// Its target sits in an atomic slot, so it can be read from any thread.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "base/threads/sleep.h"

// A counted pointer in one atomic word. The value 1 marks the slot busy while
// one thread takes or changes it; the time between taking and putting back is
// a few instructions, the use of the object happens outside.
template <class T>
class TAtomicCountedSlot {
 public:
  TAtomicCountedSlot() = default;
  explicit TAtomicCountedSlot(const CCountedPtr<T>& initial) { Store(initial); }
  ~TAtomicCountedSlot() { Exchange(nullptr); }
  TAtomicCountedSlot(const TAtomicCountedSlot&) = delete;
  TAtomicCountedSlot& operator=(const TAtomicCountedSlot&) = delete;

  // A counted reference to the current object (empty when none).
  CCountedPtr<T> Read() {
    T* p = Take();
    CCountedPtr<T> result(p);
    mWord.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release);
    return result;
  }

  // Takes the slot's object (its reference goes to the caller) and leaves the
  // slot busy until the caller calls Put.
  T* Take() {
    uintptr_t value;
    for (int32_t attempt = 0; (value = mWord.exchange(kBusy, std::memory_order_acquire)) == kBusy;
         ++attempt) {
      SpinBackOff(attempt);
    }
    return reinterpret_cast<T*>(value);
  }
  // Ends a Take with a new object whose reference the slot takes over.
  void Put(T* p) { mWord.store(reinterpret_cast<uintptr_t>(p), std::memory_order_release); }

  // Installs p (a reference is taken) and drops the previous object.
  void Store(const CCountedPtr<T>& p) { Exchange(p.Get()); }

  // Plain exchange: installs p with a new reference; the old reference is
  // dropped.
  void Exchange(T* p) {
    if (p) static_cast<CCountedObject*>(p)->AddRef();
    T* old = Take();
    Put(p);
    if (old) static_cast<CCountedObject*>(old)->Release();
  }

 private:
  static constexpr uintptr_t kBusy = 1;

  std::atomic<uintptr_t> mWord{0};
};

class CTimestampedLogger : public CRelayLogger {
 public:
  // style 0: no prefixes; 1: warnings and errors marked; 2: all levels marked.
  CTimestampedLogger(const CCountedPtr<CRelayLogger>& target, int32_t style);

  // Levels 0 and 1 go to the target unchanged. Other lines get the time and
  // prefix, lose trailing CR/LF, and go on through LogText; the answer is the
  // shortened text's length (0 when nothing remains). No target: length.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  // The prefix of a style and level ("" outside the table).
  static const char* Prefix(int32_t style, LogLevel level);

 private:
  TAtomicCountedSlot<CRelayLogger> mTarget;
  int32_t mStyle;
};

using CTimestampedLoggerPtr = CCountedPtr<CTimestampedLogger>;
