/*
 * Fans each log line out to an optional upstream logger and to a log file that is opened on
 * demand, kept near a size limit, and either rotated or filtered as it grows. The constructor
 * first records a block of start-up facts in memory, then replays it upstream; the same block is
 * replayed into each file opened below the limit. Log drives everything else: it passes the line
 * on, runs the timed open or size check, and then writes to the file. File state is shared under
 * mLock, and the methods ending in Locked expect it held, except during destruction.
 */
#include "streaming/client/auto_logger.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "atoms/registry/counted_serialization.h"
#include "base/system/build_facts.h"
#include "base/system/cpu_features.h"
#include "base/system/kernel_unit_list.h"
#include "base/system/module_origin.h"
#include "base/time/time_base.h"
#include "sockets/buffers/log_buffer.h"
#include "sockets/io/file_io.h"
#include "sockets/io/threaded_forwarding_logger.h"
#include "streaming/client/auto_logger_platform.h"

namespace {

constexpr const char* kRecordedPrefix = "ZPAutoLogger: Recorded: ";
constexpr const char* kBeginBanner =
    "----------------------- BEGIN ZEPHRIN LOG SESSION -----------------------";

int32_t TextLength(const CStringBuilder& text) { return text.GetLength(); }

// "<path>" without a trailing ".txt" (compared exactly, as the names are ours).
CStringBuilder StemOf(const CStringBuilder& path) {
  // Works on a copy, so the caller's path stays intact: "log.txt" gives "log", while "log" or
  // "log.TXT" comes back unchanged. The length test keeps the pointer arithmetic inside strings
  // shorter than four characters.
  CStringBuilder stem(path);
  const int32_t n = stem.GetLength();
  if (n >= 4 && std::strcmp(stem.c_str() + n - 4, ".txt") == 0) stem.Truncate(n - 4);
  return stem;
}

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
constexpr const char* kWordSize = "64-bit";
#else
constexpr const char* kWordSize = "32-bit";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kProcessorName = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kProcessorName = "x86";
#elif defined(__aarch64__)
constexpr const char* kProcessorName = "ARM64";
#else
constexpr const char* kProcessorName = "unknown";
#endif

#if defined(_WIN32)
constexpr const char* kSystemName = "Windows";
#else
constexpr const char* kSystemName = "Linux";
#endif

#if defined(NDEBUG)
constexpr const char* kBuildFlags = "Release";
#else
constexpr const char* kBuildFlags = "Debug";
#endif

// Each word carries its own leading space, because the platform line appends the words directly
// one after another.
struct FeatureName {
  uint32_t bit;
  const char* word;
};
// Table order is print order, so moving a row changes the recorded line.
constexpr FeatureName kStartupFeatureWords[] = {
    {0x2, " upAltivec"},  {0x4, " upSSE2"},     {0x8, " upSSE3"},
    {0x10, " upSSSE3"},   {0x20, " upSSE4_1"},  {0x40, " upSSE4_2"},
    {0x80, " upSSE4a"},   {0x100, " upSSE5"},   {0x200, " up64Bit"},
    {0x1000, " upNEON"},  {0x2000, " upARMv7"}, {0x4000, " upHyperthreading"},
    {0x8000, " upAVX"},   {0x10000, " upAVX2"},
};

// The order in which the start-up block lists the kernel units; units it
// does not name follow in the order they registered.
constexpr const char* kStartupUnitOrder[] = {
    "H2_SINGLE",        "H2_FRONT",           "H2_BACK",           "H2_DEBLOCK",      "H2_LOWPASSPRED",
    "MDCONVERTER_BASE", "MDCONVERTER_RESAMPLE", "MDCONVERTER_ROTATE", "UFASTSYNCSEARCH", "USOUNDLOOPS",
};

// Gives the position in kStartupUnitOrder, so "H2_SINGLE" is 0 and "USOUNDLOOPS" is 9. A null or
// unlisted name gets 10, one past the end, which sorts it after the listed units.
size_t StartupUnitRank(const char* name) {
  size_t rank = 0;
  for (const char* known : kStartupUnitOrder) {
    if (name != nullptr && std::strcmp(name, known) == 0) return rank;
    ++rank;
  }
  return rank;
}

}  // namespace

// --- CLineRecording ---------------------------------------------------------

CLineRecording::CLineRecording() { mLinesLock.Init(); }

CLineRecording::~CLineRecording() { mLinesLock.Delete(); }

// Null or empty text is dropped with a result of 0. Function name and text are copied, so the
// caller's buffers may go away before a replay, and a null function becomes an empty string
// because Replay hands out c_str().
int32_t CLineRecording::Log(const char* function, LogLevel level, const char* text,
                            int32_t length) {
  if (text == nullptr || length <= 0) return 0;
  MxScopedLock lock(&mLinesLock);
  mLines.push_back(Line{function != nullptr ? function : "", level,
                        std::string(text, static_cast<size_t>(length))});
  return length;
}

// The recording is not consumed, so the same lines can be replayed for the upstream logger and
// again for later files. Levels and function names are passed on as they were recorded.
void CLineRecording::Replay(CRelayLogger* target) {
  if (target == nullptr) return;
  // Copied first: the target may be slow, and may log back into a recorder.
  std::vector<Line> lines;
  {
    MxScopedLock lock(&mLinesLock);
    lines = mLines;
  }
  for (const Line& line : lines) {
    target->Log(line.function.c_str(), line.level, line.text.data(),
                static_cast<int32_t>(line.text.size()));
  }
}

// --- ZPAutoLogger -------------------------------------------------------------

ZPAutoLogger::ZPAutoLogger(const CCountedPtr<CRelayLogger>& upstream, const char* path,
                           int64_t sizeLimit, bool threadedForwarding)
    : mRecording(new CLineRecording()),
      mSizeLimit(sizeLimit),
      mBasePath(path != nullptr ? path : "") {
  mLock.Init();
  if (upstream != nullptr) {
    mUpstream = threadedForwarding ? CCountedPtr<CRelayLogger>(new CThreadedForwardingLogger(upstream))
                                   : upstream;
  }
  // Lines logged to mRecorder travel through this socket into mRecording, which is what
  // PlaybackRecording reads.
  CDataPushSocketPtr recordingSocket(
      new CDataLoggerDebufferizerPushSocket(CCountedPtr<CRelayLogger>(mRecording)));
  mRecorder = new CBufferizerLogger(recordingSocket, nullptr, true, kRecordedPrefix, 0, kLogError,
                                    kSeqPosition, kSeqPosition);
  // Must come after the recorder chain is built and before the playback below, which would
  // otherwise have no lines to hand upstream.
  RecordStartupLines();
  if (mUpstream != nullptr) PlaybackRecording(mUpstream);
}

// Takes no lock, so no other thread may still be calling in. The file chain is let go before the
// lock is deleted.
ZPAutoLogger::~ZPAutoLogger() {
  CloseFileLocked();
  mLock.Delete();
}

int64_t ZPAutoLogger::ReadClock() { return UTimeBase::Now(); }

// Writes to mRecorder alone, although mUpstream is already set: the constructor replays the
// recording there afterwards, and logging directly as well would give each line twice.
void ZPAutoLogger::RecordStartupLines() {
  // Fixed log tag: tests and log readers match it.
  const char* function = "ZPAutoLogger::ZPAutoLogger";
  const CClientLogUser& user = GetClientLogUser();
  CStringBuilder line("Client started at ");
  PrintClockTime(line, ReadClock(), true);
  line << " for user [CSessionProcessUser mUserName:" << user.userName.c_str()
       << " mDomainName:" << user.domainName.c_str()
       << " mSystemUserID:" << user.systemUserID.c_str() << " mUserUUID:";
  // The user's UUID is the digest of the account's SID text, the same value
  // the module identities carry.
  line.AppendUUID128(GetUserIdentity().sidHash);
  line.AppendFormat(64, " mPID:%d mSessionID:%d mGID:%d mUID:%d]", user.pid, user.sessionID,
                    user.gid, user.uid);
  LogText(mRecorder, function, kLogInfo, line);

  CStringBuilder platform;
  // The build's tag and tool chain come from the configure step; the room is
  // bounded, so an unusually long tag is cut, never overrun.
  platform.AppendFormat(512, "Platform: Tarnix %.64s %s %s %s (%.96s) - CPUs: %d - MHz: %d - Flags: %s - Features:",
                        GetBuildTag(), kSystemName, kProcessorName, kWordSize, GetBuildToolchain(),
                        GetProcessorCount(), static_cast<int32_t>(GetProcessorMHz()), kBuildFlags);
  const uint32_t word = GetFeatureWord();
  // Bits of the feature word that have no row in the table are left out silently.
  for (const FeatureName& feature : kStartupFeatureWords) {
    if ((word & feature.bit) != 0) platform << feature.word;
  }
  platform << ".";
  LogText(mRecorder, function, kLogInfo, platform);

  std::vector<CKernelUnitPreference> units = KernelUnitSnapshot();
  // The sort has to be stable: unlisted units all share rank 10, and stability alone keeps them in
  // snapshot order.
  std::stable_sort(units.begin(), units.end(), [](const CKernelUnitPreference& a, const CKernelUnitPreference& b) {
    return StartupUnitRank(a.name) < StartupUnitRank(b.name);
  });
  for (const CKernelUnitPreference& unit : units) {
    // A unit gets one line per build slot that has a description, and Preferred is 1 on the slot
    // that matches unit.preferred. If the preferred slot has no description, no line of that unit
    // shows a 1.
    for (int32_t build = 0; build < kKernelBuildSlots; ++build) {
      const char* description = KernelBuildDescription(build);
      if (description == nullptr) continue;
      CStringBuilder line;
      line.AppendFormat(256, "- Preferred:%d Unit:%s BuildNumber:%d Description:%s.", unit.preferred == build ? 1 : 0,
                        unit.name != nullptr ? unit.name : "<null>", build, description);
      LogText(mRecorder, function, kLogInfo, line);
    }
  }

  LogText(mRecorder, function, kLogInfo, CStringBuilder("Installed CCountedSerializations:"));
  // The list grows at its head: walked from there it runs newest first.
  std::vector<const CCountedSerialization*> entries;
  for (const CCountedSerialization* entry = GetCountedSerializationRegistry().load(); entry != nullptr;
       entry = entry->next) {
    entries.push_back(entry);
  }
  // Walking the collected entries backwards turns newest first into oldest first.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    CStringBuilder line;
    AppendSerializationEntry(line, (*entry)->className, (*entry)->customCode);
    LogText(mRecorder, function, kLogInfo, line);
  }
}

// A code of 0 means none, and the line ends after the name. 0x41424344 prints as 'ABCD', whereas
// 0x41420001 prints as 0x41420001, since one byte outside 0x20 to 0x7E switches the whole code to
// hex.
void ZPAutoLogger::AppendSerializationEntry(CStringBuilder& line, const char* name, uint32_t customCode) {
  line << "- Name: " << (name != nullptr ? name : "<null>");
  if (customCode == 0) return;
  // Codes are four characters kept as a number: most significant first.
  char code[4];
  bool printable = true;
  for (int32_t i = 0; i < 4; ++i) {
    code[i] = static_cast<char>((customCode >> (24 - 8 * i)) & 0xFFu);
    printable = printable && code[i] >= 0x20 && code[i] < 0x7F;
  }
  line << " CustomCode: ";
  if (printable) {
    line << "'";
    line.Append(code, 4);
    line << "'";
  } else {
    line.AppendFormat(16, "0x%08x", customCode);
  }
}

void ZPAutoLogger::PlaybackRecording(const CCountedPtr<CRelayLogger>& logger) {
  mRecording->Replay(logger.Get());
}

// Both "log.txt" and "log" give "log.old.txt", so there is a single old generation per file name.
CStringBuilder ZPAutoLogger::OldNameOf(const CStringBuilder& path) {
  CStringBuilder old = StemOf(path);
  old << ".old.txt";
  return old;
}

// An upstream result of 1 or more is returned; otherwise the caller gets the file's result, which
// stays 0 when there is no file or the level is below mFileLevel.
int32_t ZPAutoLogger::Log(const char* function, LogLevel level, const char* text,
                          int32_t length) {
  const int64_t now = ReadClock();
  // Upstream first and outside the lock, so that a slow upstream logger
  // never holds up the file.
  const int32_t upstreamResult =
      mUpstream != nullptr ? mUpstream->Log(function, level, text, length) : 0;
  MxScopedLock lock(&mLock);
  const bool attached = mEndpointAttached.load();
  // With an empty base path no file is ever opened here, and the logger only forwards upstream.
  // The check precedes the write, so a line that triggers a rotation lands in the new file.
  if (!mBasePath.IsEmpty()) CheckFileLocked(now, attached);

  int32_t fileResult = 0;
  if (mStamped != nullptr && level >= mFileLevel) {
    if (!mRepeatDetection) {
      fileResult = mStamped->Log(function, level, text, length);
    } else {
      // Null text or a negative length counts as an empty line, which keeps memcmp and Assign away
      // from a bad pointer or size.
      const int32_t n = text != nullptr && length > 0 ? length : 0;
      // Only the text is compared, not the level or function. A repeat is reported as fully
      // written although nothing reaches the file, and mLastLine changes only when a different
      // line arrives, so a long run of equal lines leaves one.
      const bool same = n == mLastLine.GetLength() &&
                        (n == 0 || std::memcmp(text, mLastLine.c_str(), static_cast<size_t>(n)) == 0);
      if (same) {
        fileResult = length;
      } else {
        mLastLine.Assign(text, n);
        fileResult = mStamped->Log(function, level, text, length);
      }
    }
  }
  return upstreamResult >= 1 ? upstreamResult : fileResult;
}

// Two timers keep this cheap on the logging path: mNextOpenAttempt spaces out retries while no
// file is open, and mNextSizeCheck spaces out measurements while one is. Between checks the file
// can therefore grow past the limit.
void ZPAutoLogger::CheckFileLocked(int64_t now, bool attached) {
  int64_t size = 0;
  if (mFile == nullptr) {
    if (now < mNextOpenAttempt) return;
    if (!OpenFileLocked(now, &size)) return;
    // A file already over the limit is rotated at once, attached or not.
    attached = false;
  } else {
    if (now < mNextSizeCheck) return;
    size = GetFileStreamLength(mFile->GetStream());
  }
  ApplySizeRuleLocked(now, size, attached);
}

// Tries up to five names. For "log.txt" and uid 1000 these are log.txt, log-1000.txt,
// log-1000-1.txt, log-1000-2.txt and log-1000-3.txt. On success the whole logger chain is set; on
// failure the next attempt is put off and the caller must not use size.
bool ZPAutoLogger::OpenFileLocked(int64_t now, int64_t* size) {
  const CStringBuilder stem = StemOf(mBasePath);
  const int32_t uid = GetClientLogUser().uid;
  FILE* stream = nullptr;
  for (int32_t attempt = 0; attempt < 5 && stream == nullptr; ++attempt) {
    if (attempt == 0) {
      mFileName = mBasePath;
    } else {
      mFileName = stem;
      mFileName.AppendFormat(16, "-%d", uid);
      if (attempt > 1) mFileName.AppendFormat(16, "-%d", attempt - 1);
      mFileName << ".txt";
    }
    stream = OpenClientLogFile(mFileName.c_str());
  }
  if (stream == nullptr) {
    mNextOpenAttempt = SaturatedClockAdd(now, kRetryIntervalNs);
    if (mUpstream != nullptr) {
      CStringBuilder line("ZPAutoLogger: Log file opening FAILED. Will retry at ");
      PrintClockTime(line, mNextOpenAttempt, false);
      line << ".";
      LogText(mUpstream, TARNIX_FUNCTION_NAME, kLogError, line);
    }
    return false;
  }
  mFile = new CDataFILESocket(stream, true, 1, true);
  mFile->SeekTo(0, 2);
  *size = GetFileStreamLength(stream);
  // Stacked loggers: mStamped writes to mFileLogger, which writes to mFile. The replay below goes
  // to mFileLogger directly, so the recorded lines do not get the time of this opening stamped on
  // them.
  mFileLogger = new CSocketLogger(CDataPushSocketPtr(mFile), nullptr, "", 0, kLogError,
                                  CDataSocketLoggerHybrid::kFormatTag);
  // A newly opened file starts again at the lowest threshold, undoing any level raised for the
  // previous one.
  mFileLevel = 0;
  mStamped = new CTimestampedLogger(CCountedPtr<CRelayLogger>(mFileLogger), 1);
  // A file at or over the limit gets no banner, as CheckFileLocked is about to rotate it and the
  // reopened file will get one. The comparison matches ApplySizeRuleLocked, where a size equal to
  // the limit already counts as too large.
  if (*size < mSizeLimit) {
    WriteStampedLocked(kLogInfo, kBeginBanner, static_cast<int32_t>(std::strlen(kBeginBanner)));
    CStringBuilder started("ZPAutoLogger: Log file started at ");
    PrintClockTime(started, now, true);
    started << ".";
    WriteStampedLocked(kLogInfo, started.c_str(), TextLength(started));
    PlaybackRecording(CCountedPtr<CRelayLogger>(mFileLogger));
  }
  return true;
}

// Releases the chain from the outside in, so no logger is left pointing at a closed file. A null
// mStamped tells the other methods there is no file, and a null mFile makes CheckFileLocked try to
// open one.
void ZPAutoLogger::CloseFileLocked() {
  mStamped = nullptr;
  mFileLogger = nullptr;
  mFile = nullptr;
}

// Skips the mFileLevel and repeat checks that Log applies, so the logger's own notices get into
// the file even when ordinary lines are filtered out.
void ZPAutoLogger::WriteStampedLocked(LogLevel level, const char* text, int32_t length) {
  if (mStamped != nullptr) mStamped->Log(TARNIX_FUNCTION_NAME, level, text, length);
}

void ZPAutoLogger::ApplySizeRuleLocked(int64_t now, int64_t size, bool attached) {
  // Set before either branch, so the next measurement is a full interval away even when nothing
  // could be done about the size.
  mNextSizeCheck = SaturatedClockAdd(now, kRetryIntervalNs);
  if (size < mSizeLimit) return;
  // While attached, the file is kept in one piece and its level is raised instead; otherwise it is
  // moved aside and a new one begun.
  if (attached) {
    RaiseLevelLocked(size);
  } else {
    RotateLocked(now, size);
  }
}

// Takes at most one step per size check. With a limit of 1000 the steps lie at 5000, 7000, 10000
// and 15000 bytes. A file found at 12000 with level 0 goes to 3 now, to 4 at the next check and to
// 5 at the one after. Sizes between the limit and the first step change nothing.
void ZPAutoLogger::RaiseLevelLocked(int64_t size) {
  // Limits far beyond any file size saturate instead of wrapping.
  auto times = [this](int64_t k) {
    return mSizeLimit > INT64_MAX / k ? INT64_MAX : mSizeLimit * k;
  };
  const char* ending = nullptr;
  if (mFileLevel < 3 && size >= times(5)) {
    mFileLevel = 3;
    ending = ", increasing minimum level to info.";
  } else if (mFileLevel < 4 && size >= times(7)) {
    mFileLevel = 4;
    ending = ", increasing minimum level to warning.";
  } else if ((mFileLevel < 5 || !mRepeatDetection) && mFileLevel < kFileOff &&
             size >= times(10)) {
    mFileLevel = 5;
    mRepeatDetection = true;
    ending = ", increasing minimum level to error and enabling repeat detection.";
  } else if (mFileLevel == 5 && size >= times(15)) {
    mFileLevel = kFileOff;
    ending = ", turning off logging completely until the end of the running session.";
  }
  if (ending == nullptr) return;
  CStringBuilder line;
  line.AppendFormat(64, "ZPAutoLogger: Log file size is %lld", static_cast<long long>(size));
  line << ending;
  // Goes out after mFileLevel has been raised, and still arrives even for the final step, because
  // WriteStampedLocked does not look at the level.
  WriteStampedLocked(kLogError, line.c_str(), TextLength(line));
}

void ZPAutoLogger::RotateLocked(int64_t now, int64_t size) {
  // Built from the name actually opened, not the base path: log-1000.txt moves to
  // log-1000.old.txt. It is fixed now because reopening starts over from the base path and may
  // settle on another name.
  const CStringBuilder oldName = OldNameOf(mFileName);
  // The old file goes first to free the target name, and the current one is closed before the
  // move, since Windows can refuse to rename onto an existing file or to rename an open one.
  const bool oldPresent = RemoveFile(oldName.c_str());
  CloseFileLocked();
  const bool moved = RenameFile(mFileName.c_str(), oldName.c_str());
  CStringBuilder line;
  line.AppendFormat(64, "ZPAutoLogger: Rotating log file. Size was %lld", static_cast<long long>(size));
  line << ", previous old log was " << (oldPresent ? "present" : "absent") << ", move "
       << (moved ? "succeeded" : "FAILED") << ".";
  // The fresh file is not measured again here: after a failed move it is the
  // same file, still over the limit, and it is written on until the next size
  // check instead of being rotated over and over.
  int64_t reopenedSize = 0;
  // The rotation notice is written only now so that it lands in the reopened file. If reopening
  // fails the notice is dropped, and OpenFileLocked has already scheduled the retry.
  if (OpenFileLocked(now, &reopenedSize)) {
    mNextSizeCheck = SaturatedClockAdd(now, kRetryIntervalNs);
    WriteStampedLocked(moved ? kLogInfo : kLogError, line.c_str(), TextLength(line));
  }
}

// This and the forwarding methods below hold mLock because a size check in Log on another thread
// can replace mStamped. They act on the file chain alone, not on the upstream logger, and do
// nothing or return a fallback value while no file is open.
CCountedPtr<CRelayLogger> ZPAutoLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                       bool flag1, bool flag2) {
  MxScopedLock lock(&mLock);
  return mStamped != nullptr ? mStamped->OpenDumpLogger(channel, name, flag1, flag2) : nullptr;
}

void ZPAutoLogger::Flush() {
  MxScopedLock lock(&mLock);
  if (mStamped != nullptr) mStamped->Flush();
}

void ZPAutoLogger::ReportProgrammingError() {
  MxScopedLock lock(&mLock);
  if (mStamped != nullptr) mStamped->ReportProgrammingError();
}

int32_t ZPAutoLogger::ReadLogText(char* buffer, int32_t size) {
  MxScopedLock lock(&mLock);
  return mStamped != nullptr ? mStamped->ReadLogText(buffer, size) : 0;
}

int32_t ZPAutoLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  MxScopedLock lock(&mLock);
  // Here the fallback is -1 and out is left untouched, unlike ReadLogText, which answers 0.
  return mStamped != nullptr ? mStamped->GetLogSocket(out, which) : -1;
}

// Returns a copy, as a rotation may rewrite the name at any time. After a failed opening it is the
// last name tried, so a name here does not prove that a file is open.
CStringBuilder ZPAutoLogger::GetFileName() {
  MxScopedLock lock(&mLock);
  return mFileName;
}

// A snapshot: the next size check may raise it, and the next opening sets it back to 0.
LogLevel ZPAutoLogger::GetFileLevel() {
  MxScopedLock lock(&mLock);
  return mFileLevel;
}

bool ZPAutoLogger::IsRepeatDetectionOn() {
  MxScopedLock lock(&mLock);
  return mRepeatDetection;
}
