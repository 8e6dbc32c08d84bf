#pragma once
// CForwardingLogger: queues lines in a lock-free byte ring and hands the
// queued text to its target when somebody pumps it. A logging thread never
// blocks: when the ring has no room the line is dropped. Many threads may log
// and many may pump at once.
//
// The target receives the queued text in blocks that may hold several lines
// or part of one, always with an empty function name and the minimum level.
// With mirror set the buffer has a second copy area behind the ring, so a
// block that wraps past the ring's end still reaches the target as one text.
#include <cstdint>
#include <memory>

#include "base/threads/lock_free_ring_index.h"
#include "base/logging/relay_logger.h"

class CForwardingLogger : public CRelayLogger {
 public:
  // ringSize must be 0 or a power of two (otherwise throws -1).
  CForwardingLogger(const CCountedPtr<CRelayLogger>& target, LogLevel minimumLevel,
                    int32_t ringSize, bool mirror);
  ~CForwardingLogger() override;

  // Queues the line when length > 0 and level >= the minimum level; answers
  // the length, or 0 when the ring had no room and the line was dropped.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  // Sends everything queued so far to the target; answers the bytes taken
  // off the ring (0 when nothing was queued), or a negative value when
  // another pump reserved the text first. Exceptions of the target end the
  // sending and are swallowed; the text is consumed in every case.
  virtual int32_t PumpToTarget();
  // Called after a line was queued; a hook for subclasses that wake a pump.
  virtual void OnDataQueued();

 private:
  CLockFreeRingIndex mRing;
  CCountedPtr<CRelayLogger> mTarget;
  std::unique_ptr<char[]> mBuffer;
  LogLevel mMinimumLevel;
  bool mMirror;
};
