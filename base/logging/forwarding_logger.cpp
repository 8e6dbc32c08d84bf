/*
 * Copies accepted log text into a byte ring and later passes it on to another logger. Log reserves
 * space, copies and commits; PumpToTarget reserves what is queued, sends it and then releases it.
 * The remaining operations go straight to the target and bypass the ring, with a neutral answer
 * when there is no target.
 */
#include "base/logging/forwarding_logger.h"

#include <cstring>

CForwardingLogger::CForwardingLogger(const CCountedPtr<CRelayLogger>& target,
                                     LogLevel minimumLevel, int32_t ringSize, bool mirror)
    : mRing(ringSize),
      mTarget(target),
      mBuffer(new char[static_cast<size_t>(ringSize) << (mirror ? 1 : 0)]),
      mMinimumLevel(minimumLevel),
      mMirror(mirror) {}

CForwardingLogger::~CForwardingLogger() = default;

int32_t CForwardingLogger::Log(const char* function, LogLevel level, const char* text,
                               int32_t length) {
  if (length <= 0 || level < mMinimumLevel) return length;
  if (!text) return 0;
  const int32_t position = mRing.ReserveWrite(length);
  if (position < 0) return 0;
  const int32_t size = mRing.Capacity();
  // The part that fits before the ring's end; the rest goes to the front. At position 1000 of
  // 1024, a line of 100 bytes splits into 24 and 76. Without a wrap the second copy has length
  // zero.
  const int32_t first = length < size - position ? length : size - position;
  std::memcpy(mBuffer.get() + position, text, static_cast<size_t>(first));
  std::memcpy(mBuffer.get(), text + first, static_cast<size_t>(length - first));
  // Committing must follow both copies, since it makes the bytes available to a pump.
  mRing.CommitWrite(length);
  OnDataQueued();
  return length;
}

int32_t CForwardingLogger::PumpToTarget() {
  const int32_t available = mRing.Available();
  if (available < 1) return available;
  const int32_t position = mRing.ReserveRead(available);
  if (position < 0) return position;
  const int32_t size = mRing.Capacity();
  char* buffer = mBuffer.get();
  try {
    int32_t start = position;
    int32_t length = available;
    if (position + available > size) {
      const int32_t head = position + available - size;
      if (mMirror) {
        std::memcpy(buffer + size, buffer, static_cast<size_t>(head));
      } else {
        if (mTarget) mTarget->Log("", mMinimumLevel, buffer + position, size - position);
        start = 0;
        length = head;
      }
    }
    if (mTarget) mTarget->Log("", mMinimumLevel, buffer + start, length);
  } catch (...) {
    // The target's failure must not stop the pump; this block is lost.
  }
  // The target reads directly from the ring's buffer, so the space is released only after its Log
  // calls end. Standing outside the try block, this also runs after a throw.
  mRing.CommitRead(available);
  return available;
}

void CForwardingLogger::OnDataQueued() {}

CCountedPtr<CRelayLogger> CForwardingLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                            bool flag1, bool flag2) {
  if (!mTarget) return CCountedPtr<CRelayLogger>();
  return mTarget->OpenDumpLogger(channel, name, flag1, flag2);
}

void CForwardingLogger::Flush() {
  if (mTarget) mTarget->Flush();
}

void CForwardingLogger::ReportProgrammingError() {
  if (mTarget) mTarget->ReportProgrammingError();
}

int32_t CForwardingLogger::ReadLogText(char* buffer, int32_t size) {
  return mTarget ? mTarget->ReadLogText(buffer, size) : 0;
}

int32_t CForwardingLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  return mTarget ? mTarget->GetLogSocket(out, which) : -1;
}
