/*
 * Carries log lines across sockets as self-contained byte buffers and turns them back into logger
 * calls at the far end. Log filters a line by level, joins it with any prefix, packs it into a new
 * CLogBuffer and writes that as a single frame. DoWrite of the debufferizer checks each received
 * buffer and passes its text, level and function name on. Both ends rely on one layout, the text
 * followed by a NUL that counts in the data length. ReadLogText runs the other way and copies raw
 * source bytes straight into the caller's memory. Stream positions are counted in frames
 * throughout.
 */
#include "sockets/buffers/log_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/objects/result.h"
#include "base/objects/signature_id.h"
#include "sockets/buffers/data_bufferizer.h"

namespace {

// Labels of levels 0 to 5.
constexpr const char* kLevelLabels[] = {"", "Bin:", "V:", "", "WARNING:", "ERROR:"};
constexpr int32_t kLevelLabelCount = static_cast<int32_t>(std::size(kLevelLabels));

// The bytes a line of length bytes at text takes: its own length, strlen for
// a negative length, 0 for no text. A text that cannot be held in one buffer
// with its NUL (raw storage stops at INT32_MAX bytes) is refused.
int64_t CheckedTextLength(const char* text, int64_t length) {
  if (text == nullptr) return 0;
  if (length < 0) length = static_cast<int64_t>(std::strlen(text));
  // INT32_MAX itself is refused because the constructor adds one byte for the NUL; the longest
  // accepted text, INT32_MAX - 1 bytes, fills exactly INT32_MAX.
  if (length >= INT32_MAX) ThrowIfFailed(kSocketParameterError);
  return length;
}

// Bytes of the text before its first NUL, never past its bytes.
int64_t TextLengthUpToNul(const char* text, int64_t bytes) {
  if (text == nullptr || bytes <= 0) return 0;
  const void* nul = std::memchr(text, 0, static_cast<size_t>(bytes));
  return nul != nullptr ? static_cast<const char*>(nul) - text : bytes;
}

}  // namespace

const char* GetLogBufferLevelLabel(LogLevel level) {
  // Both bounds are tested before the table is indexed, so -1 or 6 gives the empty label instead
  // of reading outside it.
  return level >= 0 && level < kLevelLabelCount ? kLevelLabels[level] : "";
}

// ---- CLogBuffer

CLogBuffer::CLogBuffer(LogLevel level, const CStringBuilder& text, const char* function,
                       bool copyName)
    : CLogBuffer(level, text.GetText(), text.GetLength(), function, copyName) {}

CLogBuffer::CLogBuffer(LogLevel level, const char* text, int64_t length, const char* function,
                       bool copyName)
    : CDataBuffer(CDataTraits::Raw(1), CheckedTextLength(text, length) + 1, kNoClear),
      mLevel(level) {
  // The buffer's own NUL ends the text: the caller's bytes are read only up
  // to the length given, never one past it.
  char* data = reinterpret_cast<char*>(GetData().data);
  // Taken from the allocated size because the length argument may be negative or belong to a null
  // text. "abc" with length -1 allocates 4 bytes, so n is 3 and the NUL goes to data[3]; a null
  // text gives n = 0 and is never copied from.
  const int64_t n = GetTextLength();
  if (n > 0) std::memcpy(data, text, static_cast<size_t>(n));
  data[n] = '\0';
  TakeName(function, copyName);
}

CLogBuffer::~CLogBuffer() = default;

void CLogBuffer::TakeName(const char* function, bool copyName) {
  if (!copyName) {
    mFunction = function;
    return;
  }
  const size_t length = function != nullptr ? std::strlen(function) : 0;
  // One byte more than the name, so a null name still gets a valid empty string. mFunction is then
  // not null, and Describe puts ": " before such a line.
  mOwnedName.reset(new char[length + 1]);
  if (length > 0) std::memcpy(mOwnedName.get(), function, length);
  mOwnedName[length] = '\0';
  mFunction = mOwnedName.get();
}

CStringBuilder CLogBuffer::Describe(bool withLevel, bool withFunction) const {
  CStringBuilder text;
  if (withFunction && mFunction != nullptr) text << mFunction << ": ";
  if (withLevel) text << GetLogBufferLevelLabel(mLevel);
  // A line may hold NULs inside its text. "ab", NUL, "cd" is stored as 6 bytes, and the search
  // stops at 2, so only "ab" is described.
  const int64_t length = TextLengthUpToNul(GetText(), GetDataLength());
  text.Append(GetText(), static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
  return text;
}

void CLogBuffer::Print(CStringBuilder& text) const { text << Describe(true, true); }

// ---- CBufferizerLogger

CBufferizerLogger::CBufferizerLogger(const CDataPushSocketPtr& target,
                                     const CDataPullSocketPtr& source, bool copyNames,
                                     const char* prefix, LogLevel minimum, LogLevel maximum,
                                     int64_t writePosition, int64_t readPosition)
    : mReadPosition(readPosition),
      mWritePosition(writePosition),
      mMinimum(minimum),
      mMaximum(maximum),
      mPrefix(prefix),
      mTarget(target),
      mSource(source),
      mCopyNames(copyNames) {}

CBufferizerLogger::~CBufferizerLogger() = default;

int32_t CBufferizerLogger::Log(const char* function, LogLevel level, const char* text,
                               int32_t length) {
  // Both level limits are inclusive. A dropped line answers length just like a written one, so the
  // caller can't tell them apart by the result.
  if (mTarget == nullptr || level < mMinimum || level > mMaximum || text == nullptr || length <= 0) {
    return length;
  }
  CLogBufferPtr buffer;
  UlqResult made;
  if (mPrefix != nullptr) {
    CStringBuilder line(mPrefix);
    line.Append(text, length);
    made = SafeNew(buffer, level, std::move(line), function, mCopyNames);
  } else {
    made = SafeNew(buffer, level, text, static_cast<int64_t>(length), function, mCopyNames);
  }
  if (made != kResultSuccess || buffer == nullptr) return length;

  constexpr uint32_t kRaiseAll = CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseUsual;
  // The request only views the local pointer, so buffer has to stay in scope until Write returns.
  CDataSocketRequest write(ViewOfPointer(buffer, MakeDataBufferTraits<CLogBuffer>()), 1,
                           mWritePosition, nullptr, CSocketDeadline::Forever(), nullptr, kRaiseAll);
  const int64_t written = mTarget->Write(write);
  // Moves by the frames written, one per line whatever its text length: from 40 the next line goes
  // to 41. kSeqPosition is a marker, and adding to it would turn it into something else.
  if (mWritePosition != kSeqPosition) mWritePosition += written;
  return length;
}

int32_t CBufferizerLogger::ReadLogText(char* buffer, int32_t size) {
  if (mSource == nullptr || buffer == nullptr) return 0;
  // Only raw bytes can be read into text: object elements would be
  // constructed into the caller's characters.
  const CDataTraits traits = mSource->GetTraits();
  if (traits.unitSize <= 0 || !traits.IsRaw()) return 0;
  // Rounds down to whole frames: size 10 with 4-byte units reads 2 frames, at most 8 bytes, and
  // leaves the last 2 bytes alone. No NUL is added after the text.
  const int64_t n = size / traits.unitSize;
  if (n <= 0) return 0;
  CDataSocketRequest read(CFramePointer(traits, reinterpret_cast<uint8_t*>(buffer)), n,
                          mReadPosition, nullptr, CSocketDeadline::Forever(), nullptr,
                          CDataSocketRequest::kRaiseUsual);
  // Capped at n, which keeps the byte count returned below within size.
  const int64_t got = std::min(mSource->Read(read), n);
  if (got <= 0) return 0;
  if (mReadPosition != kSeqPosition) mReadPosition += got;
  return static_cast<int32_t>(got * traits.unitSize);
}

int32_t CBufferizerLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  if (out == nullptr) return kResultSuccess;
  switch (which) {
    case 0:
      *out = mTarget.Get();
      return kResultSuccess;
    case 1:
      *out = mSource.Get();
      return kResultSuccess;
    default:
      return -1;
  }
}

// ---- CDataLoggerDebufferizerPushSocket

CDataLoggerDebufferizerPushSocket::CDataLoggerDebufferizerPushSocket(
    const CCountedPtr<CRelayLogger>& logger)
    : CDataPushSocket(MakeDataBufferTraits<CLogBuffer>()), mLogger(logger) {}

CDataLoggerDebufferizerPushSocket::~CDataLoggerDebufferizerPushSocket() = default;

int64_t CDataLoggerDebufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  if (IsStreamPosition(request.position) && request.position != mPosition) {
    return request.Complete(kSocketParameterError, -1);
  }
  // Tested before the frames, so an empty write succeeds even with null data or other traits.
  if (request.requested <= 0) return request.Complete(kResultSuccess, request.requested);
  // The cast below treats the elements as CLogBuffer pointers, which holds only for frames with
  // this socket's own ops.
  if (request.frames.traits.ops != GetTraits().ops || request.frames.data == nullptr) {
    return request.Complete(kSocketParameterError, -1);
  }
  CLogBuffer* const* slots = reinterpret_cast<CLogBuffer* const*>(request.frames.data);
  // The position advances in the loop header, so skipped elements count too: three slots with a
  // null in the middle move it by 3, matching the count answered at the end.
  for (int64_t i = 0; i < request.requested; ++i, ++mPosition) {
    const CLogBufferPtr buffer(slots[i]);  // held while it is logged
    if (buffer == nullptr || mLogger == nullptr) continue;
    const CFramePointer data = buffer->GetData();
    const int64_t frames = buffer->GetDataLength();
    if (frames <= 1 || !data.traits.IsRaw() || data.data == nullptr) continue;
    const int64_t bytes = frames * data.traits.unitSize;
    // The last byte must be the NUL, since it is left out of the length passed on: "hi" arrives as
    // 3 bytes and is logged with length 2.
    if (data.data[bytes - 1] != 0) continue;
    const char* function = buffer->GetFunctionName();
    mLogger->Log(function != nullptr ? function : "", buffer->GetLevel(),
                 reinterpret_cast<const char*>(data.data),
                 static_cast<int32_t>(std::min<int64_t>(bytes - 1, INT32_MAX)));
  }
  return request.Complete(kResultSuccess, request.requested);
}

int32_t CDataLoggerDebufferizerPushSocket::DoFlush(bool) { return kResultSuccess; }
