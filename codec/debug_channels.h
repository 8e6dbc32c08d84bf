#pragma once
// Numbered debug channels of decoder components.
//
//   MDLogChannels    the channels of one component (blitter, processor): a few
//                    slots its owner fills, and ten text rows opened lazily
//                    from the component's logger ("mdlog", "mdlog1" ...
//                    "mdlog9", channel ids 2-11).
//   MDLogRows        a per-thread (or per-task) view on the rows that wraps
//                    each row in an MDNewlineLogger; takes no lock.
//   MDNewlineLogger  a relay logger that passes its text on line by line,
//                    holding back an incomplete last line.
//
// A logger that opens no dump channel (the process-wide one) leaves every row
// empty, and every write answers 0.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"

class MDLogChannels {
 public:
  static constexpr int32_t kRowCount = 10;
  // Channel id of row 0; row r is opened as id kRowChannelBase + r.
  static constexpr int32_t kRowChannelBase = 2;

  MDLogChannels(void* ownerData, const CCountedPtr<CRelayLogger>& logger);
  ~MDLogChannels();
  MDLogChannels(const MDLogChannels&) = delete;
  MDLogChannels& operator=(const MDLogChannels&) = delete;

  // The row's channel (row 0-9), opened on first use: the logger is asked at
  // most once per row, under the set's lock. Without a logger, an empty
  // process-wide pointer. Rows outside 0-9 answer the empty pointer as well.
  const CCountedPtr<CRelayLogger>& GetRowChannel(int32_t row);

  void* GetOwnerData() const { return mOwnerData; }
  const CCountedPtr<CRelayLogger>& GetLogger() const { return mLogger; }

  // Filled by the owning component; held and released here.
  CCountedPtr<CRelayLogger> dumpSlots[2][2];
  CCountedPtr<CRelayLogger> singleSlots[5];

 private:
  void* mOwnerData;
  CCountedPtr<CRelayLogger> mLogger;
  MxCriticalSection mLock;
  CCountedPtr<CRelayLogger> mRows[kRowCount];
  // Read without the lock first (double-checked), hence atomic.
  std::atomic<bool> mRowOpened[kRowCount] = {};
};

// Passes text on line by line: each complete line (ended by a newline or NUL)
// goes to the target's Log without its end character; the rest waits for a
// later write. Pending text of a destroyed logger is dropped. One writer at a
// time.
class MDNewlineLogger : public CRelayLogger {
 public:
  explicit MDNewlineLogger(const CCountedPtr<CRelayLogger>& target);

  // Answers length. Without a target, or at level 1 or below, does nothing.
  int32_t Log(const char* function, LogLevel level, const char* text, int32_t length) override;
  // The target's; null / nothing / 0 / -1 (0xFFFFFFFF) without a target.
  CCountedPtr<CRelayLogger> OpenDumpLogger(int32_t channel, const char* name, bool flag1,
                                           bool flag2) override;
  void Flush() override;
  void ReportProgrammingError() override;
  int32_t ReadLogText(char* buffer, int32_t size) override;
  int32_t GetLogSocket(CCountedPtr<CDataSocket>* out, int32_t which) override;

  // Text held back until its line is complete.
  const CStringBuilder& GetPending() const { return mPending; }

 private:
  CCountedPtr<CRelayLogger> mTarget;
  CStringBuilder mPending;
};

class MDLogRows {
 public:
  static constexpr int32_t kRowCount = MDLogChannels::kRowCount;

  explicit MDLogRows(MDLogChannels* channels);
  ~MDLogRows();
  MDLogRows(const MDLogRows&) = delete;
  MDLogRows& operator=(const MDLogRows&) = delete;

  // Writes text to a row (level 2, empty function name):
  //   rowMute < 0, or rowMute == row     0, nothing written
  //   row < 0                            every existing row logger 0-9, the
  //                                      last one's answer (0 when none)
  //   row >= 10                          0
  //   otherwise                          the row's logger (opened once), or 0
  int32_t Write(int32_t row, int32_t length, const char* text);

  // 0 writes every row, negative writes none, n > 0 suppresses row n.
  void SetRowMute(int32_t rowMute) { mRowMute = rowMute; }
  int32_t GetRowMute() const { return mRowMute; }
  // A word kept for the owner (0 at construction).
  uint32_t ownerWord = 0;

 private:
  MDLogChannels* mChannels;
  CCountedPtr<MDNewlineLogger> mRows[kRowCount];
  bool mRowTried[kRowCount] = {};
  int32_t mRowMute = 0;
};
