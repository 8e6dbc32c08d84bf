#pragma once
// The struct-size check between the software blitter and its kernel units,
// and the kernel units' preferred builds. Every kernel unit comes in builds
// for different processor feature levels; a unit's build record has four
// slots (levels 0-3), any of which may be empty, and the unit has a
// process-wide preferred level. The check compares what the chosen build of
// each unit reports with the blitter's own record sizes once per process.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/system/cpu_features.h"
#include "h264/kernels/d2idurori_records.h"

// The result thrown (as an int) when a kernel build's layout differs.
constexpr int32_t kD2StructCheckFailed = -1020;

// The kernel units whose layouts are checked, in check order.
enum D2IduroriKernelUnit : int32_t {
  kD2FrontUnit = 0,
  kD2BackUnit = 1,
  kD2SingleUnit = 2,
  kD2DeblockUnit = 3,
  kD2CheckedUnitCount = 4,
};

// The unit names the check logs: "Front", "Back", "Single", "Deblock".
const char* D2IduroriUnitName(int32_t unit);

// One unit's build record as far as the check needs it: the struct-size
// report of each build slot (null: that build is absent or reports nothing).
struct D2IduroriUnitBuilds {
  D2IduroriStructReport structReport[4];
};

// The process-wide build records and preferred builds of the checked units
// ("H2_FRONT", "H2_BACK", "H2_SINGLE", "H2_DEBLOCK"; registered kernel units,
// so the engine's start-up policy sets them; 2 until then). The kernel units
// fill the records; tests may put fake reports in them.
D2IduroriUnitBuilds& D2IduroriBuildRecord(int32_t unit);
CKernelUnitPreference& D2IduroriUnitPreference(int32_t unit);

// The report of the build the unit's kernels run in (the one dispatch rule of
// base/system/cpu_features.h: the preferred build among the builds present
// that the processor can run); null when there is none, which the check
// skips. A report is code of its build: one the processor cannot run is
// never called.
D2IduroriStructReport D2IduroriChooseStructReport(int32_t unit);

// The host's sizes of the twenty checked records, in check order, and their
// names as the check logs them.
void D2IduroriLocalStructSizes(D2IduroriStructCheckRecord* record);
const char* D2IduroriStructName(int32_t index);

// Compares report's record sizes with the host's. A null report is skipped.
// A count other than 20 or the first differing size is logged at level 5
// ("D2IduroriCheckStructs"), the logger flushed, and kD2StructCheckFailed
// thrown as an int.
void D2IduroriCheckStructs(const CRelayLoggerPtr& logger, D2IduroriStructReport report,
                           const char* unitName);

// Checks the four units with their chosen builds unless a check already
// passed in this process; throws as D2IduroriCheckStructs does, leaving the
// flag clear so that the next call checks again.
void D2IduroriRunStructChecksOnce(const CRelayLoggerPtr& logger);
// Whether the check passed in this process; Reset makes the next blitter
// check again (tests).
bool D2IduroriStructChecksPassed();
void D2IduroriResetStructChecks();
