#include "sockets/io/socket_logger.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

// ---- CDataSocketLoggerHybrid

CDataSocketLoggerHybrid::CDataSocketLoggerHybrid(const CDataTraits& traits, LogLevel writeLevel,
                                                 const char* name, LogLevel minLevel,
                                                 LogLevel maxLevel, int32_t formatFlags,
                                                 int32_t binaryThreshold, int64_t textWritePosition,
                                                 int64_t textReadPosition, int64_t readPosition,
                                                 int64_t writePosition)
    : CDataPullSocket(traits),
      CDataPushSocket(traits),
      mReadPosition(readPosition),
      mWritePosition(writePosition),
      mTextReadPosition(textReadPosition),
      mTextWritePosition(textWritePosition),
      mMinLevel(minLevel),
      mMaxLevel(maxLevel),
      mWriteLevel(writeLevel),
      mBinaryThreshold(binaryThreshold),
      mFormatFlags(formatFlags),
      mName(name != nullptr ? name : "") {}

const char* CDataSocketLoggerHybrid::GetLevelPrefix(LogLevel level) {
  static const char* const kPrefixes[] = {"", "Bin:", "V:", "", "WARNING:", "ERROR:"};
  if (level < 0 || level >= static_cast<LogLevel>(std::size(kPrefixes))) return "<null>";
  return kPrefixes[level];
}

int32_t CDataSocketLoggerHybrid::Log(const char* function, LogLevel level, const char* text,
                                     int32_t length) {
  if (level < mMinLevel || level > mMaxLevel || length <= 0 || text == nullptr) return length;
  if (CDataPushSocket::GetTraits().unitSize != 1 || level == kLogRaw) {
    WriteLogText(text, length);
    return length;
  }
  std::string line = mName;
  if ((mFormatFlags & kFormatLevel) != 0) line += GetLevelPrefix(level);
  if ((mFormatFlags & kFormatTag) != 0 && function != nullptr && function[0] != '\0') {
    line += function;
    line += ": ";
  }
  line.append(text, static_cast<size_t>(length));
  line += "\r\n";
  WriteLogText(line.data(), static_cast<int64_t>(line.size()));
  return length;
}

int64_t CDataSocketLoggerHybrid::WriteLogText(const char* text, int64_t length) {
  if (length < 0) length = text != nullptr ? static_cast<int64_t>(strlen(text)) : 0;
  const CDataTraits& traits = CDataPushSocket::GetTraits();
  if (traits.unitSize <= 0) return length;
  const int64_t frames = text != nullptr ? length / traits.unitSize : 0;
  // The sockets behind may work on the frames in place: they get a copy.
  std::string copy(text != nullptr ? text : "", static_cast<size_t>(frames * traits.unitSize));
  CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(copy.data())), frames,
                             mTextWritePosition, nullptr, CSocketDeadline::Forever(), nullptr,
                             CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseUsual);
  CDataPushSocket::Write(request);
  if (mTextWritePosition != kSeqPosition) mTextWritePosition += frames;
  return mTextWritePosition;
}

int32_t CDataSocketLoggerHybrid::ReadLogText(char* buffer, int32_t bytes) {
  const CDataTraits& traits = CDataPullSocket::GetTraits();
  if (traits.unitSize <= 0 || buffer == nullptr || bytes <= 0) return 0;
  const int64_t frames = bytes / traits.unitSize;
  CDataSocketRequest request(CFramePointer(traits, reinterpret_cast<uint8_t*>(buffer)), frames,
                             mTextReadPosition, nullptr, CSocketDeadline::Forever(), nullptr,
                             CDataSocketRequest::kRaiseUsual);
  const int64_t got = std::clamp<int64_t>(CDataPullSocket::Read(request), 0, frames);
  if (mTextReadPosition != kSeqPosition) mTextReadPosition += got;
  return static_cast<int32_t>(got * traits.unitSize);
}

int32_t CDataSocketLoggerHybrid::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  if (which != 0 && which != 1) return -1;
  if (out == nullptr) return kResultSuccess;
  if (which == 0) {
    *out = static_cast<CDataSocket*>(static_cast<CDataPushSocket*>(this));
  } else {
    *out = static_cast<CDataSocket*>(static_cast<CDataPullSocket*>(this));
  }
  return kResultSuccess;
}

int64_t CDataSocketLoggerHybrid::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mReadPosition) {
    return request.Complete(kSocketParameterError, 0);
  }
  const int32_t unit = CDataPullSocket::GetTraits().unitSize;
  if (request.requested <= 0 || unit <= 0) return request.Complete(kResultSuccess, 0);
  if (request.frames.data == nullptr) return request.Complete(kSocketParameterError, 0);
  // ReadLogText takes an int32 count: a larger request is read short.
  const int64_t frames = std::min<int64_t>(request.requested, INT32_MAX / unit);
  const int32_t bytes = static_cast<int32_t>(frames * unit);
  const int32_t got =
      std::clamp(ReadLogText(reinterpret_cast<char*>(request.frames.data), bytes), 0, bytes);
  mReadPosition += got / unit;
  return request.Complete(kResultSuccess, got / unit);
}

int64_t CDataSocketLoggerHybrid::DoWrite(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mWritePosition) {
    return request.Complete(kSocketParameterError, 0);
  }
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  const int32_t unit = CDataPushSocket::GetTraits().unitSize;
  if (request.frames.data != nullptr && unit > 0) {
    // Log takes an int32 length.
    if (request.requested > INT32_MAX / unit) return request.Complete(kSocketParameterError, 0);
    const int32_t bytes = static_cast<int32_t>(request.requested * unit);
    const LogLevel level =
        mBinaryThreshold >= 0 && bytes >= mBinaryThreshold ? kLogRaw : mWriteLevel;
    Log(mName.c_str(), level, reinterpret_cast<const char*>(request.frames.data), bytes);
  }
  mWritePosition += request.requested;
  return request.Complete(kResultSuccess, request.requested);
}

// ---- CSocketLogger

CSocketLogger::CSocketLogger(CDataPushSocketPtr target, CDataPullSocketPtr source, const char* name,
                             LogLevel minLevel, LogLevel maxLevel, int32_t formatFlags,
                             int64_t textWritePosition, int64_t textReadPosition,
                             const CDataTraits& traits)
    : CDataSocketLoggerHybrid(traits, kLogRaw, name, minLevel, maxLevel, formatFlags, -1,
                              textWritePosition, textReadPosition, 0, 0),
      mTarget(std::move(target)),
      mSource(std::move(source)) {}

int64_t CSocketLogger::DoRead(CDataSocketRequest& request) {
  if (mSource == nullptr) return request.Complete(kSocketStateError, 0);
  return mSource->Read(request);
}

int64_t CSocketLogger::DoGetLength() {
  return mSource != nullptr ? mSource->GetLength() : kSeqPosition;
}

int64_t CSocketLogger::DoWrite(CDataSocketRequest& request) {
  if (mTarget == nullptr) return request.Complete(kSocketStateError, 0);
  return mTarget->Write(request);
}

int32_t CSocketLogger::DoFlush(bool complete) {
  if (mTarget == nullptr) return kSocketStateError;
  mTarget->Flush(complete);
  return kResultSuccess;
}

// ---- CDataLoggerSocket

CDataLoggerSocket::CDataLoggerSocket(CRelayLoggerPtr inner, const CDataTraits& traits,
                                     LogLevel writeLevel, const char* name, LogLevel minLevel,
                                     LogLevel maxLevel, int32_t formatFlags,
                                     int32_t binaryThreshold, int64_t textWritePosition,
                                     int64_t textReadPosition, int64_t readPosition,
                                     int64_t writePosition)
    : CDataSocketLoggerHybrid(traits, writeLevel, name, minLevel, maxLevel, formatFlags,
                              binaryThreshold, textWritePosition, textReadPosition, readPosition,
                              writePosition),
      mInner(std::move(inner)) {}

int32_t CDataLoggerSocket::Log(const char* function, LogLevel level, const char* text,
                               int32_t length) {
  return mInner != nullptr ? mInner->Log(function, level, text, length) : length;
}

CCountedPtr<CRelayLogger> CDataLoggerSocket::OpenDumpLogger(int32_t channel, const char* name,
                                                            bool flag1, bool flag2) {
  return mInner != nullptr ? mInner->OpenDumpLogger(channel, name, flag1, flag2) : nullptr;
}

void CDataLoggerSocket::Flush() {
  if (mInner != nullptr) mInner->Flush();
}

void CDataLoggerSocket::ReportProgrammingError() {
  if (mInner != nullptr) mInner->ReportProgrammingError();
}

int32_t CDataLoggerSocket::ReadLogText(char* buffer, int32_t bytes) {
  return mInner != nullptr ? mInner->ReadLogText(buffer, bytes) : 0;
}

int32_t CDataLoggerSocket::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  if (which == 0 || which == 1) return CDataSocketLoggerHybrid::GetLogSocket(out, which);
  return mInner != nullptr ? mInner->GetLogSocket(out, which) : -1;
}
