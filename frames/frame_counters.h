#pragma once
// Process-wide counts of the frame library's live devices and live frames by
// frame type, the validation of a frame's spec when the frame is made, and a
// short count report in the log when the number of frames has grown large and
// moved. The counters are shared by every module of the process through the
// application variable "sGlobalFrameCounts_apv".
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "frames/frame_kinds.h"

class CAbstractFrameSpec;

// Index 0 counts live frame devices; indexes 1 to 10 count live frames of
// the frame types 1 ("Abstract") to 10 ("QXAV").
inline constexpr int32_t kFrameCounterDevices = 0;
inline constexpr int32_t kFrameCounterCount = 11;

struct CFrameCounters {
  std::atomic<int32_t> counts[kFrameCounterCount];
};

// The shared counters (made on first use).
CFrameCounters& GetFrameCounters();

// Adds delta atomically to one counter; an index outside 0..10 changes
// nothing. Returns the new value (0 for a bad index).
int32_t AdjustFrameCounter(int32_t index, int32_t delta);
// The current value of one counter; 0 for a bad index.
int32_t GetFrameCount(int32_t index);

// Validates the frame spec of a frame being constructed and counts it: throws
// E_FAIL (as an int) when the frame spec carries no traits, shows no picture (its
// visible width or height is 0 or less) or has a format outside 1..19;
// otherwise adds 1 to the counter of the frame spec's frame type and reports.
void CountNewFrame(const CAbstractFrameSpec& spec, const CRelayLoggerPtr& logger);
// Takes a destroyed frame of a type off its counter and reports.
void UncountFrame(CAbstractFrameType type, const CRelayLoggerPtr& logger);

// Logs "CAbstractFrame counts: ..." at level 3 under "AbstractFrameCounts"
// when more than 100 frames are alive and the total moved by 5 or more since
// the last report.
void ReportFrameCounts(const CRelayLoggerPtr& logger);

// The text of a count report for the counters as they are now, and the total
// of frames it states (for the report and its tests).
void FormatFrameCounts(CStringBuilder& text, int32_t* total);
