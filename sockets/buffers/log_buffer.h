#pragma once
// Log lines as data: a thread that logs packs each line into a counted
// CLogBuffer and writes it into a push socket (typically a pipe), so it never
// waits for the slow end of the logging chain; at the other end a
// CDataLoggerDebufferizerPushSocket takes the buffers and hands each line to a
// real logger.
//
//   CBufferizerLogger        a logger whose lines become CLogBuffer frames
//                            written to its target
//   CDataLoggerDebufferizerPushSocket
//                            a push socket of CLogBuffer frames that logs
//                            every line it is given
//
// A stream of log buffers has the traits MakeDataBufferTraits<CLogBuffer>():
// its frames never match those of plain CDataBuffer streams.
#include <cstdint>
#include <memory>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/core/data_socket.h"

// One log line: a buffer of raw bytes (unit size 1) holding the text and a
// terminating NUL, so its length is the text length + 1; no head or tail
// room, no sideband. Immutable once made.
class CLogBuffer : public CDataBuffer {
 public:
  // The builder's text and its NUL (its length + 1 bytes). With copyName the
  // function name is copied (an absent name gives an empty copy) and owned;
  // otherwise the pointer is kept and must outlive the buffer.
  CLogBuffer(LogLevel level, const CStringBuilder& text, const char* function, bool copyName);
  // length bytes of text (length < 0: up to its NUL; null text: empty),
  // followed by a NUL of the buffer's own. Names as above.
  CLogBuffer(LogLevel level, const char* text, int64_t length, const char* function,
             bool copyName);
  ~CLogBuffer() override;

  LogLevel GetLevel() const { return mLevel; }
  // Null when the line has none (only a borrowed name can be null).
  const char* GetFunctionName() const { return mFunction; }
  bool OwnsFunctionName() const { return mOwnedName != nullptr; }
  // The text with its NUL; the length in bytes without it.
  const char* GetText() const { return reinterpret_cast<const char*>(GetData().data); }
  int64_t GetTextLength() const { return GetDataLength() - 1; }

  // With withFunction and a name: the name and ": "; with withLevel: the
  // level's label ("Bin:", "V:", "WARNING:", "ERROR:"; empty for 0, 3 and
  // any level outside 0..5); then the text up to its first NUL.
  CStringBuilder Describe(bool withLevel, bool withFunction) const;
  // Appends Describe(true, true); the print form of both socket parts.
  void Print(CStringBuilder& text) const override;

 private:
  void TakeName(const char* function, bool copyName);

  LogLevel mLevel;
  const char* mFunction = nullptr;
  std::unique_ptr<char[]> mOwnedName;
};

using CLogBufferPtr = CCountedPtr<CLogBuffer>;

// The label of a level in a log buffer's description; "" for levels without
// one (0, 3 and everything outside 0..5).
const char* GetLogBufferLevelLabel(LogLevel level);

// A logger that writes every accepted line as one CLogBuffer frame into its
// target and reads text back from its source.
class CBufferizerLogger : public CRelayLogger {
 public:
  // target: a push socket of CLogBuffer frames (may be null: lines are then
  // dropped). source: a pull socket of raw text bytes read by ReadLogText
  // (may be null). copyNames: whether each buffer copies its function name.
  // prefix: put before every line, not copied (may be null). Lines with a
  // level outside [minimum, maximum] are dropped. writePosition and
  // readPosition: the stream positions of the next line written and the next
  // text read (kSeqPosition: sequential, never advanced).
  CBufferizerLogger(const CDataPushSocketPtr& target, const CDataPullSocketPtr& source,
                    bool copyNames, const char* prefix, LogLevel minimum, LogLevel maximum,
                    int64_t writePosition, int64_t readPosition);
  ~CBufferizerLogger() override;

  // Writes the line as one buffer to the target at the write position, with
  // every failure raised; a buffer that cannot be made drops the line.
  // Answers length in every case.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  // Reads size / unit whole frames of the source into buffer; answers the
  // bytes read (0 without a source or when it does not deliver raw bytes).
  int32_t ReadLogText(char* buffer, int32_t size) override;
  // which 0: the target, 1: the source (each with a reference), 0 answered;
  // -1 for any other which; 0 and nothing done for a null out.
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  int64_t GetWritePosition() const { return mWritePosition; }
  int64_t GetReadPosition() const { return mReadPosition; }

 private:
  int64_t mReadPosition;
  int64_t mWritePosition;
  LogLevel mMinimum;
  LogLevel mMaximum;
  const char* mPrefix;
  CDataPushSocketPtr mTarget;
  CDataPullSocketPtr mSource;
  bool mCopyNames;
};

// A push socket of CLogBuffer frames: each buffer that holds a NUL-terminated
// text is logged on its logger with the buffer's function name and level;
// empty elements and buffers without such a text are passed over.
class CDataLoggerDebufferizerPushSocket : public CDataPushSocket {
 public:
  explicit CDataLoggerDebufferizerPushSocket(const CCountedPtr<CRelayLogger>& logger);
  ~CDataLoggerDebufferizerPushSocket() override;

  int64_t GetPosition() const { return mPosition; }

 protected:
  // Frames of another kind are refused with 0x8C000004, as is a position
  // that is neither sequential nor the socket's own (count -1).
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Nothing is held back: 0.
  int32_t DoFlush(bool complete) override;

 private:
  int64_t mPosition = 0;
  CCountedPtr<CRelayLogger> mLogger;
};
