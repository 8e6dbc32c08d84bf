#pragma once
// The decoder core's side of the slice kernel contract: the kernel table,
// the kernel units' preferred builds, the once-per-process struct-size check
// and the sequence limits the kernels can serve. The context's and the slice
// job's operations are declared with their records
// (mpeg/kernels/md_slice_records.h).
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/system/cpu_features.h"
#include "mpeg/kernels/md_slice_records.h"

struct MDSequenceHeader;

// Thrown (as an int) out of the first context's construction when a kernel
// build was compiled against other record layouts.
constexpr int32_t kMDStructCheckFailed = -1030;

// The largest picture the decoder accepts, in luma samples. The kernels hold
// plane pitches as signed 16-bit values and plane offsets as 32-bit ones:
// both fit with room to spare below this cap.
constexpr int32_t kMDMaxPictureWidth = 4096;
constexpr int32_t kMDMaxPictureHeight = 4096;
constexpr int32_t kMDMaxKernelPitch = 32767;

// Whether the kernels can decode pictures of the sequence: a coded size
// within the cap (the processor refuses the sequence header otherwise).
bool MDSequenceFitsKernels(const MDSequenceHeader& sequence);

// Kernel records: slot (0 I with a content map, 1 I, 2 P, 3 B) + 4 x output
// variant, plus 40 for MPEG-2.
constexpr int32_t kMDKernelRecords = 80;
constexpr int32_t kMDMPEG2FirstRecord = 40;

// The entry of record at a build level (negative: the unit's preferred
// build), by the one dispatch rule; null when none exists or runs here.
MDSliceEntry MDLookUpKernel(int32_t record, int32_t level);
// The process-wide preferred builds ("MD_MPEG1", "MD_MPEG2"; 2 initially).
CKernelUnitPreference& MDMPEG1Preference();
CKernelUnitPreference& MDMPEG2Preference();

// The struct-size report of the unit's build that its kernels run in; null
// without one.
MDStructReport MDChooseStructReport(bool mpeg2);
// The core's sizes, in report order.
void MDLocalStructSizes(MDStructSizes* sizes);
// Compares report's answer with the core's sizes; logs the first difference
// at level 5 ("CheckStructs") and throws kMDStructCheckFailed. A null report
// is skipped.
void MDCheckStructs(const CCountedPtr<CRelayLogger>& logger, MDStructReport report, const char* unitName);
// Both units once per process; the flag is set before the check, so a
// failed check is not repeated by a later construction.
void MDRunStructChecksOnce(const CCountedPtr<CRelayLogger>& logger);
void MDResetStructChecksForTesting();
