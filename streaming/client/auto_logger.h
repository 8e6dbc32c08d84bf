#pragma once
// ZPAutoLogger: the logger of a streaming client. Every line goes to the
// client's own (upstream) logger and into a text log file in the client's
// data folder. While no endpoint is attached the file is rotated to
// "<name>.old.txt" when it reaches its size limit; while one is attached the
// file stays put and the minimum level written to it rises as it grows
// (info at 5x, warning at 7x, error with repeat detection at 10x, nothing
// at 15x the limit). Start-up lines recorded at construction (client, user,
// platform) are replayed at the head of every file it opens.
//
//   CCountedPtr<ZPAutoLogger> log(new ZPAutoLogger(upstream, path, 40000000, true));
//   LogPrintf(log.Get(), "ZPThing::Run", kLogInfo, "started");
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/logging/timestamped_logger.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "sockets/io/data_file_socket.h"
#include "sockets/io/socket_logger.h"

// The lines a logger was given, kept in order so that they can be handed to
// other loggers any number of times.
class CLineRecording : public CRelayLogger {
 public:
  CLineRecording();
  ~CLineRecording() override;
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  // Logs every recorded line, oldest first, into target.
  void Replay(CRelayLogger* target);

 private:
  struct Line {
    std::string function;
    LogLevel level;
    std::string text;
  };
  MxCriticalSection mLinesLock;
  std::vector<Line> mLines;
};

class ZPAutoLogger : public CRelayLogger {
 public:
  // How long a failed open waits, and how often the size is checked.
  static constexpr int64_t kRetryIntervalNs = 5'000'000'000;
  // The level that switches the file off.
  static constexpr LogLevel kFileOff = 6;

  // upstream may be null; a null or empty path means no file. With
  // threadedForwarding the upstream logger is called through a pump thread.
  ZPAutoLogger(const CCountedPtr<CRelayLogger>& upstream, const char* path, int64_t sizeLimit,
               bool threadedForwarding);
  ~ZPAutoLogger() override;

  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  // Replays the recorded start-up lines into logger.
  virtual void PlaybackRecording(const CCountedPtr<CRelayLogger>& logger);

  // Lines written here join the recorded start-up lines (prefixed
  // "ZPAutoLogger: Recorded: ").
  const CCountedPtr<CRelayLogger>& GetRecorder() const { return mRecorder; }
  void SetEndpointAttached(bool attached) { mEndpointAttached.store(attached); }

  // For tests and callers that report on the file.
  CStringBuilder GetFileName();
  LogLevel GetFileLevel();
  bool IsRepeatDetectionOn();

  // "<path without .txt>.old.txt".
  static CStringBuilder OldNameOf(const CStringBuilder& path);
  // One line of the start-up block's serialization list: "- Name: " and the
  // name ("<null>" without one), then, for a code other than 0,
  // " CustomCode: " and its four characters in quotes, or "0x" and eight hex
  // digits when one of them is not printable.
  static void AppendSerializationEntry(CStringBuilder& line, const char* name, uint32_t customCode);

 protected:
  // The program clock; a seam for tests that step through size checks.
  virtual int64_t ReadClock();

 private:
  // The file side of Log, mLock held.
  void CheckFileLocked(int64_t now, bool attached);
  // Opens the first of the five names that opens; false when none does.
  bool OpenFileLocked(int64_t now, int64_t* size);
  void CloseFileLocked();
  void ApplySizeRuleLocked(int64_t now, int64_t size, bool attached);
  void RaiseLevelLocked(int64_t size);
  void RotateLocked(int64_t now, int64_t size);
  void WriteStampedLocked(LogLevel level, const char* text, int32_t length);
  void RecordStartupLines();

  MxCriticalSection mLock;
  CCountedPtr<CTimestampedLogger> mStamped;  // over mFileLogger while a file is open
  CCountedPtr<CSocketLogger> mFileLogger;
  CDataFILESocketPtr mFile;
  CCountedPtr<CRelayLogger> mUpstream;
  int64_t mNextSizeCheck = 0;
  int64_t mNextOpenAttempt = 0;
  CStringBuilder mLastLine;
  CCountedPtr<CLineRecording> mRecording;
  CCountedPtr<CRelayLogger> mRecorder;
  int64_t mSizeLimit;
  LogLevel mFileLevel = 0;  // the file's minimum level; reset with every new file
  bool mRepeatDetection = false;
  std::atomic<bool> mEndpointAttached{false};
  CStringBuilder mBasePath;
  CStringBuilder mFileName;
};

using ZPAutoLoggerPtr = CCountedPtr<ZPAutoLogger>;
