#pragma once
// The conversion table: per pair of picture formats, the kernels that
// convert between them plainly, deinterlacing, and at the fixed down-scales;
// the identity entries that serve same-format requests; the options a
// request needs (path flags) and the usability of a kernel's builds on this
// processor.
//
// A function's builds are null until its kernel unit installs them
// (SetConverterFunctionBuilds); a function without builds is not usable, so
// the search passes over it as it passes over a build the processor cannot
// run.
#include <cstdint>

#include "base/system/cpu_features.h"
#include "convert/converter_kernel_call.h"

// What a request needs, and what a table row's kernels can do.
enum MDConverterPathFlags : int32_t {
  kPathNormal = 0,
  kPathMatrix = 1,           // a colour matrix is applied
  kPathSlowSource = 2,       // the source is read through its staging buffer
  kPathSlowDestination = 4,  // the destination lies in slow memory
  kPathRotation = 8,         // rotated or mirrored
};

// "(normal->normal)", "(matrix,slow->normal)", ...; "(<unknown>)" outside 0-15.
const char* GetPathFlagsName(int32_t flags);

enum MDConverterUnit : int32_t {
  kConverterUnitBase = 0,      // MDCONVERTER_BASE
  kConverterUnitResample = 1,  // MDCONVERTER_RESAMPLE
  kConverterUnitRotate = 2,    // MDCONVERTER_ROTATE
};

// What the processor must offer for a build to run: Scalar always, VU when
// the unit's status word for the build allows it, NEON never here; 1 and 2
// name a feature bit plus the status word, any other value a feature bit.
enum MDConverterKind : int32_t {
  kConverterKindScalar = 0,
  kConverterKindNEON = 12,
  kConverterKindVector = 100,
};

struct MDConverterFunction {
  int32_t unit = kConverterUnitBase;
  int32_t kind = kConverterKindScalar;
  const char* name = nullptr;
  TKernelBuildRecord<MDConverterKernel> builds;

  bool IsEmpty() const {
    for (const MDConverterKernel entry : builds.builds) {
      if (entry != nullptr) return false;
    }
    return true;
  }
};

// Function slots of a table row by operation.
enum MDConverterSlot : int32_t {
  kSlotPlain = 0,       // operation 0
  kSlotDeint = 1,       // 17
  kSlotOneFourth = 2,   // 20
  kSlotHalfHeight = 3,  // 19
  kSlotHalfWidth = 4,   // 18
  kSlotOther = 5,       // empty in every row
  kSlotCount = 6,
};

struct MDConverterTableRecord {
  int32_t sourceFormat;
  int32_t destinationFormat;
  int32_t capabilities;  // MDConverterPathFlags
  int32_t reserved;
  MDConverterFunction functions[kSlotCount];
};

inline constexpr int32_t kConverterTableRows = 118;
const MDConverterTableRecord* GetConverterTable();
// The rows of a pair of formats in table order: the first, then each one's
// next; -1 when there is none (formats outside the table's have none).
int32_t FirstConverterTableRow(int32_t sourceFormat, int32_t destinationFormat);
int32_t NextConverterTableRow(int32_t row);

enum MDConverterIdentityEntry : int32_t {
  kIdentityDeint = 0,       // VU_Identity8_Deint
  kIdentityOneFourth = 1,   // Scalar_Identity8_OneFourth
  kIdentityHalfHeight = 2,  // Scalar_Identity8_HalfHeight
  kIdentityHalfWidth = 3,   // Scalar_Identity8_HalfWidth
  kIdentityCopy = 4,        // Scalar_Identity
  kIdentityResample = 5,    // VU_Identity8_Resample
  kIdentityRotate = 6,      // VU_Identity8_Rotate
  kIdentityEntries = 7,
};
const MDConverterFunction* GetConverterIdentityTable();

// The slot of an operation (scaling kind 0, 17-20), kSlotOther for others.
int32_t ConverterSlotOfOperation(int32_t operation);

// Whether build b of the function may run here: what its kind asks for and,
// for any kind but Scalar (plain code compiled once, for the baseline
// processor), a processor that runs the instruction sets of build b.
bool IsBuildUsable(const MDConverterFunction& function, int32_t build);
// The lowest usable build, -1 when none is.
int32_t IsUsable(const MDConverterFunction& function);

// The preferred build of a unit: the resample unit's for 1, the rotate
// unit's for 2, the base unit's for any other value.
CKernelUnitPreference& ConverterUnitPreference(int32_t unit);

// The entry of a unit's build record for build number build (negative: the
// unit's preferred build; capped at the last slot) by the one dispatch rule
// (SelectKernelBuild): the first entry from that number down to 0, then
// upward to the last slot, among the builds this processor can run; null when there is
// none. No other usability test: the kernels outside the table take what
// exists.
template <class Fn>
Fn PickUnitBuild(const TKernelBuildRecord<Fn>& record, int32_t unit, int32_t build = -1) {
  return SelectKernelBuild(record, build, ConverterUnitPreference(unit));
}

// The status word of build b of a unit: null for builds 0 and 1 and for
// unknown units; 1 when the processor runs the build, else 0 (unless a test
// forced it).
const int32_t* GetConverterBuildStatus(int32_t unit, int32_t build);

// Installs builds 2 and 3 into every function of both tables named name;
// answers how many functions took them. Kernel units install theirs once,
// before the first conversion: the tables are read without a lock.
int32_t SetConverterFunctionBuilds(const char* name, MDConverterKernel build2, MDConverterKernel build3);

// Moves on whenever what the tables make usable may have changed: builds
// installed or taken out, the tables put back, a status word forced. A
// search result kept from one conversion to the next is kept with it (and
// with the feature word, which the other half of usability reads).
uint32_t GetConverterTablesGeneration();

// A kernel unit's builds of one table function, by name; a unit's list
// ends with a null name. The tables take every listed unit's builds when
// they are first read.
struct MDConverterKernelEntry {
  const char* name;
  MDConverterKernel build2;
  MDConverterKernel build3;
};
const MDConverterKernelEntry* BaseUnitConverterKernels();
// Whether a build of a base unit kernel writes its destination rows bottom
// up when its call carries the rotation code of a vertical flip (the YUV to
// 32-bit RGB picture kernels); no other conversion kernel turns anything.
bool KernelWritesRowsBottomUp(MDConverterKernel kernel);
const MDConverterKernelEntry* ResampleUnitConverterKernels();
const MDConverterKernelEntry* RotateUnitConverterKernels();

// Test seams: force a status word (-1 gives it back to the processor), and
// put both tables back as they were before the first installation made by a
// test (SnapshotConverterTablesForTesting marks that point).
void SetConverterBuildStatusForTesting(int32_t unit, int32_t build, int32_t value);
void SnapshotConverterTablesForTesting();
// Takes every installed build out of both tables (snapshot first to get
// them back).
void ClearConverterBuildsForTesting();
void RestoreConverterTablesForTesting();
