#pragma once
// Loggers whose output is a data stream.
//
//   CDataSocketLoggerHybrid  a relay logger that is also a pull and a push
//                            socket: the lines it formats are written through
//                            its push part, its pull part reads text back
//   CSocketLogger            writes its lines into a target push socket (a
//                            file socket, say) and reads old text from a
//                            source pull socket
//   CDataLoggerSocket        the other way round: bytes written into it
//                            become lines of an inner logger, and the inner
//                            logger's text is read out of it as frames
//
// A line is the logger's name, the level's prefix (format flag
// kFormatLevel), the function tag and ": " (kFormatTag, when a tag is
// given), the text and "\r\n". Text at level 1, or with a unit size other
// than 1, goes out unchanged. These loggers take no lock; callers that
// share one between threads put a locking logger in front of it.
#include <cstdint>
#include <string>

#include "base/logging/relay_logger.h"
#include "sockets/core/data_socket.h"

class CDataSocketLoggerHybrid : public CRelayLogger,
                                public CDataPullSocket,
                                public CDataPushSocket {
 public:
  static constexpr int32_t kFormatTag = 1;
  static constexpr int32_t kFormatLevel = 2;

  // Lines outside [minimum, maximum] and empty ones are dropped; the length
  // is answered in every case.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  // Reads bytes / unit frames through the pull part at the text read
  // position; answers the bytes delivered.
  int32_t ReadLogText(char* buffer, int32_t bytes) override;
  // which 0: the push part, 1: the pull part (0 answered, a reference in
  // *out when out is given); -1 for other kinds.
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;
  // Writes length / unit frames of text (length < 0: up to its NUL) through
  // the push part at the text write position, every failure raised; answers
  // the new text write position (kSeqPosition when sequential).
  virtual int64_t WriteLogText(const char* text, int64_t length);

  using CDataPushSocket::Flush;
  using CRelayLogger::Flush;
  const std::string& GetName() const { return mName; }
  int64_t GetReadPosition() const { return mReadPosition; }
  int64_t GetWritePosition() const { return mWritePosition; }

  // The level prefixes: "" "Bin:" "V:" "" "WARNING:" "ERROR:"; "<null>"
  // outside the table.
  static const char* GetLevelPrefix(LogLevel level);

 protected:
  // Only a base: its own push part logs through Log, whose output goes to
  // the push part again, so only a class that replaces one side makes a
  // working logger.
  CDataSocketLoggerHybrid(const CDataTraits& traits, LogLevel writeLevel, const char* name,
                          LogLevel minLevel, LogLevel maxLevel, int32_t formatFlags,
                          int32_t binaryThreshold, int64_t textWritePosition,
                          int64_t textReadPosition, int64_t readPosition, int64_t writePosition);

  // Reads through ReadLogText; a position other than the read position
  // completes with 0x8C000004.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return kSeqPosition; }
  // Logs the bytes written under the name as tag, at the write level or at
  // level 1 from the binary threshold on; a position other than the write
  // position completes with 0x8C000004.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  int64_t mReadPosition;
  int64_t mWritePosition;
  int64_t mTextReadPosition;
  int64_t mTextWritePosition;
  LogLevel mMinLevel;
  LogLevel mMaxLevel;
  LogLevel mWriteLevel;
  int32_t mBinaryThreshold;  // negative: never binary
  int32_t mFormatFlags;
  std::string mName;
};

class CSocketLogger : public CDataSocketLoggerHybrid {
 public:
  // Lines go to target, old text comes from source; either may be null.
  CSocketLogger(CDataPushSocketPtr target, CDataPullSocketPtr source, const char* name,
                LogLevel minLevel, LogLevel maxLevel, int32_t formatFlags,
                int64_t textWritePosition = kSeqPosition, int64_t textReadPosition = kSeqPosition,
                const CDataTraits& traits = CDataTraits::Raw(1));

  const CDataPushSocketPtr& GetTarget() const { return mTarget; }
  const CDataPullSocketPtr& GetSource() const { return mSource; }

 protected:
  // To the source; 0x8C000005 without one.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length; kSeqPosition without one.
  int64_t DoGetLength() override;
  // To the target; 0x8C000005 without one.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override;

 private:
  CDataPushSocketPtr mTarget;
  CDataPullSocketPtr mSource;
};

class CDataLoggerSocket : public CDataSocketLoggerHybrid {
 public:
  // inner may be null: lines are then only measured.
  CDataLoggerSocket(CRelayLoggerPtr inner, const CDataTraits& traits, LogLevel writeLevel,
                    const char* name, LogLevel minLevel, LogLevel maxLevel, int32_t formatFlags,
                    int32_t binaryThreshold, int64_t textWritePosition = kSeqPosition,
                    int64_t textReadPosition = kSeqPosition, int64_t readPosition = 0,
                    int64_t writePosition = 0);

  // The inner logger's; the length without one.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  // The inner logger's text; 0 without one.
  int32_t ReadLogText(char* buffer, int32_t bytes) override;
  // Kinds 0 and 1: this logger's own sockets; others: the inner logger's
  // (-1 without one).
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;
  using CDataPushSocket::Flush;

  const CRelayLoggerPtr& GetInnerLogger() const { return mInner; }

 private:
  CRelayLoggerPtr mInner;
};
