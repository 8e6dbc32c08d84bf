/*
 * Opens a component's numbered text channels on first use and passes text to them one complete
 * line at a time. A write enters MDLogRows, which fetches the row's channel from the shared
 * MDLogChannels once and wraps it in its own MDNewlineLogger; that logger holds back unfinished
 * text. Only the opening of a channel is locked, so the MDLogChannels must outlive the views that
 * point to it.
 */
#include "codec/debug_channels.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "codec/video_codec.h"

// ---------------------------------------------------------------------------
// MDLogChannels

MDLogChannels::MDLogChannels(void* ownerData, const CCountedPtr<CRelayLogger>& logger)
    : mOwnerData(ownerData), mLogger(logger) {
  mLock.Init();
}

MDLogChannels::~MDLogChannels() {
  mLock.Delete();
  for (CCountedPtr<CRelayLogger>& row : mRows) row = nullptr;
  mLogger = nullptr;
  for (CCountedPtr<CRelayLogger>& slot : singleSlots) slot = nullptr;
  for (auto& pair : dumpSlots) {
    for (CCountedPtr<CRelayLogger>& slot : pair) slot = nullptr;
  }
}

// The returned reference points into mRows. A row's entry is written once, before its flag is set,
// and then stays unchanged until destruction, so it can be read without the lock.
const CCountedPtr<CRelayLogger>& MDLogChannels::GetRowChannel(int32_t row) {
  if (mLogger == nullptr || row < 0 || row >= kRowCount) return GetEmptyLogger();
  if (!mRowOpened[row].load(std::memory_order_acquire)) {
    char name[16];
    if (row == 0) {
      std::snprintf(name, sizeof(name), "mdlog");
    } else {
      std::snprintf(name, sizeof(name), "mdlog%d", static_cast<int>(row));
    }
    MxScopedLock lock(&mLock);
    // A second look under the lock: two threads asking for one row open it
    // once.
    if (!mRowOpened[row].load(std::memory_order_relaxed)) {
      // Row 3, for example, is opened as channel 5 under the name "mdlog3".
      mRows[row] = mLogger->OpenDumpLogger(kRowChannelBase + row, name, false, false);
      // Stored after the pointer with release order, so a thread whose acquire load sees true also
      // sees the pointer. It is set even when the logger gave null, so that the logger is not
      // asked again.
      mRowOpened[row].store(true, std::memory_order_release);
    }
  }
  return mRows[row];
}

// ---------------------------------------------------------------------------
// MDNewlineLogger

MDNewlineLogger::MDNewlineLogger(const CCountedPtr<CRelayLogger>& target) : mTarget(target) {}

int32_t MDNewlineLogger::Log(const char* function, LogLevel level, const char* text,
                             int32_t length) {
  if (mTarget == nullptr || level <= kLogRaw) return length;
  // The text counts up to its first NUL, and never past length: the caller's
  // text need not be terminated.
  if (text != nullptr && length > 0) {
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
    const int32_t n =
        nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - text) : length;
    mPending.Append(text, n);
  }
  const char* pending = mPending.GetText();
  const int32_t total = mPending.GetLength();
  int32_t start = 0;
  for (int32_t i = 0; i < total; ++i) {
    if (pending[i] != '\n' && pending[i] != '\0') continue;
    // Each line goes on as a terminated text of its own, without its end.
    CStringBuilder line;
    line.Assign(pending + start, i - start);
    mTarget->Log(function, level, line.GetText(), line.GetLength());
    start = i + 1;
  }
  // For "ab\ncd" the loop sends "ab" and leaves start at 3, so "cd" is kept. The rest is copied to
  // a separate builder first because pending points into mPending's own text. If the text ended
  // with a newline, the rest is empty.
  if (start > 0) {
    CStringBuilder rest(pending + start);
    mPending = std::move(rest);
  }
  return length;
}

// The channel comes back as the target opened it, not wrapped for line splitting.
CCountedPtr<CRelayLogger> MDNewlineLogger::OpenDumpLogger(int32_t channel, const char* name,
                                                          bool flag1, bool flag2) {
  if (mTarget == nullptr) return nullptr;
  return mTarget->OpenDumpLogger(channel, name, flag1, flag2);
}

void MDNewlineLogger::Flush() {
  if (mTarget != nullptr) mTarget->Flush();
}

void MDNewlineLogger::ReportProgrammingError() {
  if (mTarget != nullptr) mTarget->ReportProgrammingError();
}

int32_t MDNewlineLogger::ReadLogText(char* buffer, int32_t size) {
  if (mTarget == nullptr) return 0;
  return mTarget->ReadLogText(buffer, size);
}

int32_t MDNewlineLogger::GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) {
  if (mTarget == nullptr) return -1;
  return mTarget->GetLogSocket(out, which);
}

// ---------------------------------------------------------------------------
// MDLogRows

MDLogRows::MDLogRows(MDLogChannels* channels) : mChannels(channels) {}

MDLogRows::~MDLogRows() {
  for (CCountedPtr<MDNewlineLogger>& row : mRows) row = nullptr;
}

int32_t MDLogRows::Write(int32_t row, int32_t length, const char* text) {
  // Row 0 cannot be muted alone, since a mute value of 0 means that nothing is muted.
  if (mRowMute != 0 && (mRowMute < 0 || mRowMute == row)) return 0;
  if (row < 0) {
    int32_t result = 0;
    // Reaches only rows that an earlier write has opened; it opens none itself.
    for (CCountedPtr<MDNewlineLogger>& logger : mRows) {
      if (logger != nullptr) result = logger->Log("", kLogVerbose, text, length);
    }
    return result;
  }
  if (row >= kRowCount) return 0;
  if (mRows[row] == nullptr && !mRowTried[row]) {
    // Set before the channel is asked for, so a row that has none is not looked up again on each
    // write.
    mRowTried[row] = true;
    if (mChannels != nullptr) {
      const CCountedPtr<CRelayLogger>& channel = mChannels->GetRowChannel(row);
      // Each view wraps the shared channel in a logger of its own, so unfinished lines from two
      // views do not mix.
      if (channel != nullptr) mRows[row] = new MDNewlineLogger(channel);
    }
  }
  if (mRows[row] == nullptr) return 0;
  return mRows[row]->Log("", kLogVerbose, text, length);
}
