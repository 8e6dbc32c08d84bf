#pragma once
// The processor's features, read once into a 32-bit word, with the number of
// logical processors and the nominal clock; and the kernel build records
// through which every SIMD kernel operation is reached.
#include <cstdint>

#include "base/system/kernel_builds.h"

enum CPUFeatureBit : int32_t {
  kFeatureAltivec = 1,
  kFeatureSSE2 = 2,
  kFeatureSSE3 = 3,
  kFeatureSSSE3 = 4,
  kFeatureSSE4_1 = 5,
  kFeatureSSE4_2 = 6,
  kFeatureSSE4a = 7,
  kFeatureSSE5 = 8,
  kFeature64Bit = 9,
  kFeatureMultiProcessor = 10,
  kFeatureQuadProcessor = 11,
  kFeatureNEON = 12,
  kFeatureARMv7 = 13,
  kFeatureHyperthreading = 14,
  kFeatureAVX = 15,
  kFeatureAVX2 = 16,
  kFeatureCMPXCHG8B = 17,
  kFeatureCMPXCHG16B = 18,
  // The bit-manipulation sets that the AVX2 kernel build is compiled for as
  // well. No label: the platform description prints the bits above only.
  kFeatureLZCNT = 19,
  kFeatureBMI1 = 20,
  kFeatureBMI2 = 21,
};

// CPUID register values as read from the processor (eax, ebx, ecx, edx).
struct CPUIDRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The leaves the feature word is composed from. A leaf that the processor
// does not report stays zero.
struct CPUIDLeaves {
  CPUIDRegs leaf0;          // highest standard leaf in eax
  CPUIDRegs leaf1;
  CPUIDRegs leaf7;          // sub-leaf 0
  CPUIDRegs leaf80000000;   // highest extended leaf in eax
  CPUIDRegs leaf80000001;
  // XCR0 as XGETBV(0) reports it; read only when leaf 1 reports OSXSAVE
  // (the instruction faults otherwise), else zero.
  uint64_t xcr0 = 0;
};

struct CCPUFeatureWord {
  uint32_t word = 0;
  int32_t processorCount = 1;
  uint32_t mhz = 0;
  bool built = false;

  // Pure: the word for the given CPUID values and processor count.
  static uint32_t Compose(const CPUIDLeaves& leaves, int32_t processorCount);

  // Reads the live processor. Tests can replace the process-wide values
  // (processor count and feature bits vary between machines).
  static CCPUFeatureWord ReadLive();
  static void OverrideForTesting(const CCPUFeatureWord& value);
  static void ResetForTesting();
};

// Builds the process-wide word once; later calls return at once. Returns 1.
int32_t BuildFeatureWord();
int32_t HasFeature(int32_t bit);
uint32_t GetFeatureWord();
int32_t GetProcessorCount();
uint32_t GetProcessorMHz();

// The label with which the platform description prints a set bit; null for
// bits that have none.
const char* FeatureLabel(int32_t bit);

// The builds of one kernel operation, indexed by build number (kBuildAvx2,
// kBuildSse; 0 and 1 empty). Fn is the operation's function pointer type.
template <class Fn>
struct TKernelBuildRecord {
  Fn builds[kKernelBuildSlots] = {nullptr, nullptr, nullptr, nullptr};
};

// The process-wide preferred build of one kernel unit.
struct CKernelUnitPreference {
  const char* name;
  int32_t preferred = kBuildAvx2;
};

// The feature bits (of the word) that build number build needs to run:
// AVX, AVX2, LZCNT, BMI1 and BMI2 for kBuildAvx2 (its compiler flags allow
// all five), SSE2 to SSE4.2 for kBuildSse, none for the
// plain builds 0 and 1; 0 for numbers out of range.
uint32_t KernelBuildFeatures(int32_t build);

// Bit b is set when the process-wide word has everything build b needs.
uint32_t RunnableKernelBuilds();

// The one rule every dispatch uses. available has bit b set for each build
// that exists and can run. For wanted (negative: preferred) capped at the
// last slot: the highest available build not above the level, else the
// lowest above it; -1 when none is available.
int32_t ChooseKernelBuild(uint32_t available, int32_t wanted, int32_t preferred);

// The build of record to call: the rule above over the builds that exist
// and that this processor can run (a unit preferring kBuildAvx2 still gets
// kBuildSse where AVX2 is missing); null when none qualifies.
template <class Fn>
Fn SelectKernelBuild(const TKernelBuildRecord<Fn>& record, int32_t wanted, int32_t preferred) {
  uint32_t present = 0;
  for (int32_t i = 0; i < kKernelBuildSlots; ++i) {
    if (record.builds[i] != nullptr) present |= 1u << i;
  }
  const int32_t index = ChooseKernelBuild(present & RunnableKernelBuilds(), wanted, preferred);
  return index < 0 ? nullptr : record.builds[index];
}

template <class Fn>
Fn SelectKernelBuild(const TKernelBuildRecord<Fn>& record, int32_t wanted,
                     const CKernelUnitPreference& unit) {
  return SelectKernelBuild(record, wanted, unit.preferred);
}

// The build number under which record holds fn; -1 for null or a function
// the record does not hold. Says which build a dispatch handed out.
template <class Fn>
int32_t KernelBuildOf(const TKernelBuildRecord<Fn>& record, Fn fn) {
  if (fn == nullptr) return -1;
  for (int32_t i = 0; i < kKernelBuildSlots; ++i) {
    if (record.builds[i] == fn) return i;
  }
  return -1;
}

// Every kernel unit registers its preference once (at static initialisation).
void RegisterKernelUnit(CKernelUnitPreference* unit);

// The start-up build policy: with AVX2 every preferred build holding
// kBuildSse becomes kBuildAvx2, without it every one holding kBuildAvx2
// becomes kBuildSse; other values stay.
void ApplyKernelBuildPolicy(bool hasAVX2);
void ApplyKernelBuildPolicy();  // from the live feature word
