#include "base/system/cpu_features.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/system/cpu_features_platform.h"
#include "base/system/kernel_unit_list.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TARNIX_HAS_CPUID 1
#endif

namespace {

constexpr uint32_t Bit(int32_t index) { return 1u << index; }

// The process-wide values. Readers use relaxed loads: after start-up nothing
// changes them (tests replace them between cases).
struct CFeatureState {
  std::atomic<uint32_t> word{0};
  std::atomic<int32_t> processorCount{1};
  std::atomic<uint32_t> mhz{0};
  std::atomic<int32_t> state{0};  // 0 not built, 1 being built, 2 built
};
constinit CFeatureState gFeatures;

void Publish(const CCPUFeatureWord& value) {
  gFeatures.word.store(value.word, std::memory_order_relaxed);
  gFeatures.processorCount.store(value.processorCount < 1 ? 1 : value.processorCount,
                                 std::memory_order_relaxed);
  gFeatures.mhz.store(value.mhz, std::memory_order_relaxed);
  gFeatures.state.store(2, std::memory_order_release);
}

#if defined(TARNIX_HAS_CPUID)
CPUIDRegs ReadCPUID(uint32_t leaf, uint32_t subleaf) {
  CPUIDRegs r;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  r.eax = a;
  r.ebx = b;
  r.ecx = c;
  r.edx = d;
  return r;
}

// XGETBV needs the xsave target only here; the caller has checked OSXSAVE.
__attribute__((target("xsave"))) uint64_t ReadXCR0() { return _xgetbv(0); }
#endif

// Leaf 0x80000001 exists only when the highest extended leaf reaches it.
bool HasExtendedLeaf1(const CPUIDLeaves& leaves) {
  return leaves.leaf80000000.eax >= 0x80000001u;
}

// AVX instructions fault unless the operating system saves the YMM
// registers across context switches: it says so by setting OSXSAVE and
// enabling the SSE (bit 1) and YMM (bit 2) state in XCR0. A processor that
// reports AVX under a system (or hypervisor) that does not is treated as
// having none.
bool OSSavesYMM(const CPUIDLeaves& leaves) {
  if (leaves.leaf0.eax == 0 || (leaves.leaf1.ecx & Bit(27)) == 0) return false;
  return (leaves.xcr0 & 0x6u) == 0x6u;
}

// Every kernel unit's preference, registered at static initialisation.
struct CKernelUnitRegistry {
  std::mutex lock;
  std::vector<CKernelUnitPreference*> units;
};
CKernelUnitRegistry& KernelUnits() {
  static CKernelUnitRegistry* registry = new CKernelUnitRegistry;  // never destroyed
  return *registry;
}

}  // namespace

uint32_t CCPUFeatureWord::Compose(const CPUIDLeaves& leaves, int32_t processorCount) {
  if (processorCount < 1) processorCount = 1;
  const uint32_t maxStandard = leaves.leaf0.eax;
  uint32_t word = 0;

  if (maxStandard > 0) {
    const uint32_t ecx = leaves.leaf1.ecx;
    const uint32_t edx = leaves.leaf1.edx;
    if (edx & Bit(26)) word |= Bit(kFeatureSSE2);
    if (ecx & Bit(0)) word |= Bit(kFeatureSSE3);
    if (ecx & Bit(9)) word |= Bit(kFeatureSSSE3);
    if (ecx & Bit(19)) word |= Bit(kFeatureSSE4_1);
    if (ecx & Bit(20)) word |= Bit(kFeatureSSE4_2);
    if (edx & Bit(28)) word |= Bit(kFeatureHyperthreading);
    if ((ecx & Bit(28)) && OSSavesYMM(leaves)) word |= Bit(kFeatureAVX);
    if (edx & Bit(8)) word |= Bit(kFeatureCMPXCHG8B);
    if (ecx & Bit(13)) word |= Bit(kFeatureCMPXCHG16B);
  } else {
    // Processors without leaf 1 are assumed to have these.
    word |= Bit(kFeatureSSE2) | Bit(kFeatureCMPXCHG8B);
  }
  if (maxStandard >= 7 && (leaves.leaf7.ebx & Bit(5)) && OSSavesYMM(leaves)) {
    word |= Bit(kFeatureAVX2);
  }
  // Plain integer instructions: no register state for the system to save.
  if (maxStandard >= 7) {
    if (leaves.leaf7.ebx & Bit(3)) word |= Bit(kFeatureBMI1);
    if (leaves.leaf7.ebx & Bit(8)) word |= Bit(kFeatureBMI2);
  }

  if (HasExtendedLeaf1(leaves)) {
    if (leaves.leaf80000001.ecx & Bit(5)) word |= Bit(kFeatureLZCNT);
    if (leaves.leaf80000001.ecx & Bit(6)) word |= Bit(kFeatureSSE4a);
    if (leaves.leaf80000001.edx & Bit(29)) word |= Bit(kFeature64Bit);
  } else {
    word |= Bit(kFeature64Bit);
  }

  if (processorCount >= 2) word |= Bit(kFeatureMultiProcessor);
  if (processorCount >= 4) word |= Bit(kFeatureQuadProcessor);
  return word;
}

CCPUFeatureWord CCPUFeatureWord::ReadLive() {
  CPUIDLeaves leaves;
#if defined(TARNIX_HAS_CPUID)
  leaves.leaf0 = ReadCPUID(0, 0);
  if (leaves.leaf0.eax > 0) leaves.leaf1 = ReadCPUID(1, 0);
  if (leaves.leaf1.ecx & Bit(27)) leaves.xcr0 = ReadXCR0();
  if (leaves.leaf0.eax >= 7) leaves.leaf7 = ReadCPUID(7, 0);
  leaves.leaf80000000 = ReadCPUID(0x80000000u, 0);
  if (HasExtendedLeaf1(leaves)) leaves.leaf80000001 = ReadCPUID(0x80000001u, 0);
#endif
  CCPUFeatureWord value;
  const int32_t count = ReadLogicalProcessorCount();
  value.processorCount = count < 1 ? 1 : count;
  value.mhz = ReadNominalProcessorMHz();
  value.word = Compose(leaves, value.processorCount);
  value.built = true;
  return value;
}

void CCPUFeatureWord::OverrideForTesting(const CCPUFeatureWord& value) { Publish(value); }

void CCPUFeatureWord::ResetForTesting() { Publish(ReadLive()); }

int32_t BuildFeatureWord() {
  if (gFeatures.state.load(std::memory_order_acquire) == 2) return 1;
  int32_t expected = 0;
  if (gFeatures.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    Publish(CCPUFeatureWord::ReadLive());
    return 1;
  }
  // Another thread is reading the processor; it takes microseconds.
  while (gFeatures.state.load(std::memory_order_acquire) != 2) std::this_thread::yield();
  return 1;
}

namespace {
// Built before the program's entry point, so no thread that reads the word
// races with its construction.
[[maybe_unused]] const int32_t gFeatureWordBuiltAtStartUp = BuildFeatureWord();
}  // namespace

int32_t HasFeature(int32_t bit) {
  if (bit < 0 || bit > 31) return 0;
  return (GetFeatureWord() >> bit) & 1u;
}

uint32_t GetFeatureWord() {
  BuildFeatureWord();
  return gFeatures.word.load(std::memory_order_relaxed);
}

int32_t GetProcessorCount() {
  BuildFeatureWord();
  return gFeatures.processorCount.load(std::memory_order_relaxed);
}

uint32_t GetProcessorMHz() {
  BuildFeatureWord();
  return gFeatures.mhz.load(std::memory_order_relaxed);
}

const char* FeatureLabel(int32_t bit) {
  switch (bit) {
    case kFeatureAltivec: return " upAltivec";
    case kFeatureSSE2: return " upSSE2";
    case kFeatureSSE3: return " upSSE3";
    case kFeatureSSSE3: return " upSSSE3";
    case kFeatureSSE4_1: return " upSSE4_1";
    case kFeatureSSE4_2: return " upSSE4_2";
    case kFeatureSSE4a: return " upSSE4a";
    case kFeatureSSE5: return " upSSE5";
    case kFeature64Bit: return " up64Bit";
    case kFeatureNEON: return " upNEON";
    case kFeatureARMv7: return " upARMv7";
    case kFeatureHyperthreading: return " upHyperthreading";
    case kFeatureAVX: return " upAVX";
    case kFeatureAVX2: return " upAVX2";
    default: return nullptr;
  }
}

uint32_t KernelBuildFeatures(int32_t build) {
  switch (build) {
    case 0:
    case 1: return 0;
    // Every AVX2 processor known has the three others, but a hypervisor
    // may hide some of them: the build then runs nowhere rather than
    // fault on its first leading-zero count.
    case kBuildAvx2:
      return Bit(kFeatureAVX) | Bit(kFeatureAVX2) | Bit(kFeatureLZCNT) | Bit(kFeatureBMI1) |
             Bit(kFeatureBMI2);
    case kBuildSse:
      return Bit(kFeatureSSE2) | Bit(kFeatureSSE3) | Bit(kFeatureSSSE3) | Bit(kFeatureSSE4_1) |
             Bit(kFeatureSSE4_2);
    default: return 0;
  }
}

uint32_t RunnableKernelBuilds() {
  const uint32_t word = GetFeatureWord();
  // Every picture conversion asks many times (once for each function its
  // search looks at): the answer for the last word is kept, the word in the
  // high half, the builds in the low half with bit 31 marking it made.
  // Tests replace the word, which then gets an answer of its own.
  static_assert(kKernelBuildSlots < 31);
  constexpr uint64_t kMade = uint64_t(1) << 31;
  static std::atomic<uint64_t> sLast{0};
  const uint64_t last = sLast.load(std::memory_order_relaxed);
  if ((last & kMade) != 0 && uint32_t(last >> 32) == word) return uint32_t(last & (kMade - 1));
  uint32_t runnable = 0;
  for (int32_t build = 0; build < kKernelBuildSlots; ++build) {
    const uint32_t needs = KernelBuildFeatures(build);
    if ((word & needs) == needs) runnable |= Bit(build);
  }
  sLast.store(uint64_t(word) << 32 | kMade | runnable, std::memory_order_relaxed);
  return runnable;
}

int32_t ChooseKernelBuild(uint32_t available, int32_t wanted, int32_t preferred) {
  int32_t level = wanted < 0 ? preferred : wanted;
  if (level > kKernelBuildSlots - 1) level = kKernelBuildSlots - 1;
  // The highest available build not above the level...
  for (int32_t i = level; i >= 0; --i) {
    if (available & Bit(i)) return i;
  }
  // ...else the lowest one above it. A negative level starts at build 0.
  for (int32_t i = level + 1 < 0 ? 0 : level + 1; i < kKernelBuildSlots; ++i) {
    if (available & Bit(i)) return i;
  }
  return -1;
}

void RegisterKernelUnit(CKernelUnitPreference* unit) {
  if (unit == nullptr) return;
  CKernelUnitRegistry& registry = KernelUnits();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (CKernelUnitPreference* known : registry.units) {
    if (known == unit) return;
  }
  registry.units.push_back(unit);
}

void ApplyKernelBuildPolicy(bool hasAVX2) {
  CKernelUnitRegistry& registry = KernelUnits();
  std::lock_guard<std::mutex> hold(registry.lock);
  for (CKernelUnitPreference* unit : registry.units) {
    if (hasAVX2) {
      if (unit->preferred == kBuildSse) unit->preferred = kBuildAvx2;
    } else {
      if (unit->preferred == kBuildAvx2) unit->preferred = kBuildSse;
    }
  }
}

void ApplyKernelBuildPolicy() { ApplyKernelBuildPolicy(HasFeature(kFeatureAVX2) != 0); }

std::vector<CKernelUnitPreference> KernelUnitSnapshot() {
  CKernelUnitRegistry& registry = KernelUnits();
  std::lock_guard<std::mutex> hold(registry.lock);
  std::vector<CKernelUnitPreference> units;
  units.reserve(registry.units.size());
  for (const CKernelUnitPreference* unit : registry.units) units.push_back(*unit);
  return units;
}

const char* KernelBuildDescription(int32_t build) {
  switch (build) {
    case kBuildAvx2:
      return "AVX/AVX2";
    case kBuildSse:
      return "SSE2-SSE4.2";
    default:
      return nullptr;
  }
}
