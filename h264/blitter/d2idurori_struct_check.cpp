/*
 * Compares the record sizes compiled in here with those that the chosen build of each kernel unit
 * reports, and throws on the first disagreement. The run-once entry walks the units in order,
 * picks each one's report from its build slots and preferred level, and hands it to the
 * comparison. Build slots and preferences are process-wide and unlocked here, so fill them before
 * the first check; a passed check is remembered in an atomic flag and later calls return at once.
 */
#include "h264/blitter/d2idurori_struct_check.h"

#include <algorithm>
#include <atomic>

#include "codec/bit_source.h"
#include "h264/kernels/d2idurori_units.h"

namespace {

// Entries are matched with a remote report by position alone; the name serves the log text.
struct CheckedStruct {
  const char* name;
  int32_t size;
};

// The check list: the order every kernel build reports its sizes in.
constexpr CheckedStruct kCheckedStructs[D2IduroriStructCheckRecord::kEntries] = {
    {"D2IduroriMacroblock", int32_t(sizeof(D2IduroriMacroblock))},
    {"D2IduroriSlice", int32_t(sizeof(D2IduroriSlice))},
    {"H2WeightedPredVars", int32_t(sizeof(H2WeightedPredVars))},
    {"D2IduroriStats", int32_t(sizeof(D2IduroriStats))},
    {"D2IduroriConstants", int32_t(sizeof(D2IduroriConstants))},
    {"D2IduroriConstants::DequantConstants", int32_t(sizeof(D2IduroriConstants::DequantConstants))},
    {"D2IduroriConstants::IntraPredVecPerm4x4",
     int32_t(sizeof(D2IduroriConstants::IntraPredVecPerm4x4))},
    {"D2IduroriPredOp", int32_t(sizeof(D2IduroriPredOp))},
    {"D2IduroriPredOpArray", int32_t(sizeof(D2IduroriPredOpArray))},
    {"D2IduroriMBInfo", int32_t(sizeof(D2IduroriMBInfo))},
    {"D2IduroriResiduals", int32_t(sizeof(D2IduroriResiduals))},
    {"D2IduroriFullMB", int32_t(sizeof(D2IduroriFullMB))},
    {"D2IduroriPredOnlyMB", int32_t(sizeof(D2IduroriPredOnlyMB))},
    {"D2IduroriDirectModeVars", int32_t(sizeof(D2IduroriDirectModeVars))},
    {"D2IduroriVarSet", int32_t(sizeof(D2IduroriVarSet))},
    {"D2IduroriDeblockUnit", int32_t(sizeof(D2IduroriDeblockUnit))},
    {"D2IduroriFrontUnit", int32_t(sizeof(D2IduroriFrontUnit))},
    {"D2IduroriBackUnit", int32_t(sizeof(D2IduroriBackUnit))},
    {"D2IduroriSingleUnit", int32_t(sizeof(D2IduroriSingleUnit))},
    {"CBitSource", int32_t(sizeof(CBitSource))},
};

// The ring units of 16 bytes the record ring counts in.
static_assert(sizeof(D2IduroriPredOnlyMB) == 4 * 16);
// That is 880 bytes. The ring walk in d2idurori_task.cpp steps by its own constants 55 and 4, so a
// change of either size must be made there too.
static_assert(sizeof(D2IduroriFullMB) == 55 * 16);

// Indexed by D2IduroriKernelUnit, as are the two arrays below, so all three must keep the enum's
// order.
constexpr const char* kUnitNames[kD2CheckedUnitCount] = {"Front", "Back", "Single", "Deblock"};

D2IduroriUnitBuilds sUnitBuilds[kD2CheckedUnitCount] = {};
// Constant initialisation puts the level 2 in place before any dynamic initialiser runs, including
// the registration below.
constinit CKernelUnitPreference sH2UnitPreferences[kD2CheckedUnitCount] = {
    {"H2_FRONT", 2}, {"H2_BACK", 2}, {"H2_SINGLE", 2}, {"H2_DEBLOCK", 2}};
[[maybe_unused]] const bool sH2UnitPreferencesRegistered = [] {
  for (CKernelUnitPreference& unit : sH2UnitPreferences) RegisterKernelUnit(&unit);
  return true;
}();
// Set once all four units passed; two blitters made at once may both check,
// which only reads.
std::atomic<bool> sStructChecksPassed{false};

constexpr const char* kCheckFunction = "D2IduroriCheckStructs";

}  // namespace

const char* D2IduroriUnitName(int32_t unit) {
  return unit >= 0 && unit < kD2CheckedUnitCount ? kUnitNames[unit] : "";
}

// Out-of-range units are clamped to give a valid reference: -1 yields the Front record and 7 the
// Deblock one.
D2IduroriUnitBuilds& D2IduroriBuildRecord(int32_t unit) {
  return sUnitBuilds[std::clamp(unit, 0, kD2CheckedUnitCount - 1)];
}

CKernelUnitPreference& D2IduroriUnitPreference(int32_t unit) {
  return sH2UnitPreferences[std::clamp(unit, 0, kD2CheckedUnitCount - 1)];
}

// An unknown unit gives null here instead of being clamped, so it is never mistaken for a
// neighbouring unit.
D2IduroriStructReport D2IduroriChooseStructReport(int32_t unit) {
  if (unit < 0 || unit >= kD2CheckedUnitCount) return nullptr;
  TKernelBuildRecord<D2IduroriStructReport> record;
  for (int32_t slot = 0; slot < 4; ++slot) record.builds[slot] = sUnitBuilds[unit].structReport[slot];
  return SelectKernelBuild(record, -1, sH2UnitPreferences[unit]);
}

void D2IduroriLocalStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) {
    record->sizes[i] = kCheckedStructs[i].size;
  }
}

const char* D2IduroriStructName(int32_t index) {
  return index >= 0 && index < D2IduroriStructCheckRecord::kEntries ? kCheckedStructs[index].name
                                                                    : "";
}

void D2IduroriCheckStructs(const CRelayLoggerPtr& logger, D2IduroriStructReport report,
                           const char* unitName) {
  if (report == nullptr) return;
  // Zeroed first, so a report that writes nothing leaves count 0 and fails as a count mismatch.
  D2IduroriStructCheckRecord remote{};
  remote.count = 0;
  report(&remote);
  if (remote.count != D2IduroriStructCheckRecord::kEntries) {
    LogPrintf(logger, kCheckFunction, kLogError,
              "BUILD ERROR: Struct list doesn't match for H2 unit %s (%d local entries, %d remote "
              "entries)",
              unitName, D2IduroriStructCheckRecord::kEntries, remote.count);
  } else {
    // Stops at the first difference: if entries 10 and 11 both differ, only 10 is logged, since a
    // grown record also enlarges those that contain it.
    int32_t index = 0;
    while (index < D2IduroriStructCheckRecord::kEntries &&
           remote.sizes[index] == kCheckedStructs[index].size) {
      ++index;
    }
    if (index == D2IduroriStructCheckRecord::kEntries) return;
    LogPrintf(logger, kCheckFunction, kLogError,
              "BUILD ERROR: Size for struct \"%s\" doesn't match for H2 unit %s: local=%d remote=%d!",
              kCheckedStructs[index].name, unitName, kCheckedStructs[index].size,
              remote.sizes[index]);
  }
  // Both kinds of mismatch arrive here; flushing comes first because the throw leaves the
  // function.
  if (logger) logger->Flush();
  // The cast fixes the exception type, which handlers must match with catch (int).
  throw int(kD2StructCheckFailed);
}

void D2IduroriRunStructChecksOnce(const CRelayLoggerPtr& logger) {
  if (sStructChecksPassed.load(std::memory_order_acquire)) return;
  for (int32_t unit = 0; unit < kD2CheckedUnitCount; ++unit) {
    D2IduroriCheckStructs(logger, D2IduroriChooseStructReport(unit), kUnitNames[unit]);
  }
  // Reached only if no unit threw; the release pairs with the acquire loads of the flag.
  sStructChecksPassed.store(true, std::memory_order_release);
}

bool D2IduroriStructChecksPassed() { return sStructChecksPassed.load(std::memory_order_acquire); }

void D2IduroriResetStructChecks() { sStructChecksPassed.store(false, std::memory_order_release); }
