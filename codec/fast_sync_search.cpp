#include "codec/fast_sync_search.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace UFASTSYNCSEARCH {
namespace {

struct CUnitTable {
  TKernelBuildRecord<ScanKernel> scans[5];
  TKernelBuildRecord<UnitCheckFunction> check;
};

constexpr CUnitTable kTable = {
    {
        {{nullptr, nullptr, build2::ScanStartCode, build3::ScanStartCode}},
        {{nullptr, nullptr, build2::ScanStartOrEscape, build3::ScanStartOrEscape}},
        {{nullptr, nullptr, build2::ScanEscapeSite, build3::ScanEscapeSite}},
        {{nullptr, nullptr, build2::Scan3ByteCode, build3::Scan3ByteCode}},
        {{nullptr, nullptr, build2::Scan4ByteCode, build3::Scan4ByteCode}},
    },
    {{nullptr, nullptr, build2::CheckUnit, build3::CheckUnit}},
};

constinit CKernelUnitPreference gUnit{"UFASTSYNCSEARCH", kBuildAvx2};
[[maybe_unused]] const bool gUnitRegistered = (RegisterKernelUnit(&gUnit), true);

constexpr uint32_t kFirstSelfTestSeed = 90237123u;
std::atomic<uint32_t> gSelfTestSeed{kFirstSelfTestSeed};

// The byte-wise scans, all with the kernels' shape. Each tests the positions
// from p to the last one whose whole pattern lies in [p, p + length).
using Bytewise = const uint8_t* (*)(const uint8_t* p, int64_t length, uint32_t code);

const uint8_t* ScanBytesStartCode(const uint8_t* p, int64_t length, uint32_t) {
  for (int64_t i = 0; i + 3 <= length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return p + i;
  }
  return nullptr;
}

const uint8_t* ScanBytesStartOrEscape(const uint8_t* p, int64_t length, uint32_t) {
  for (int64_t i = 0; i + 3 <= length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && (p[i + 2] == 1 || p[i + 2] == 3)) return p + i;
  }
  return nullptr;
}

const uint8_t* ScanBytesEscapeSite(const uint8_t* p, int64_t length, uint32_t) {
  for (int64_t i = 0; i + 3 <= length; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] < 4) return p + i;
  }
  return nullptr;
}

const uint8_t* ScanBytes3ByteCode(const uint8_t* p, int64_t length, uint32_t code) {
  const uint8_t b0 = static_cast<uint8_t>(code >> 16);
  const uint8_t b1 = static_cast<uint8_t>(code >> 8);
  const uint8_t b2 = static_cast<uint8_t>(code);
  for (int64_t i = 0; i + 3 <= length; ++i) {
    if (p[i] == b0 && p[i + 1] == b1 && p[i + 2] == b2) return p + i;
  }
  return nullptr;
}

const uint8_t* ScanBytes4ByteCode(const uint8_t* p, int64_t length, uint32_t code) {
  const uint8_t b0 = static_cast<uint8_t>(code >> 24);
  const uint8_t b1 = static_cast<uint8_t>(code >> 16);
  const uint8_t b2 = static_cast<uint8_t>(code >> 8);
  const uint8_t b3 = static_cast<uint8_t>(code);
  for (int64_t i = 0; i + 4 <= length; ++i) {
    if (p[i] == b0 && p[i + 1] == b1 && p[i + 2] == b2 && p[i + 3] == b3) return p + i;
  }
  return nullptr;
}

struct CPattern {
  int32_t record;
  int32_t size;  // bytes of the pattern
  Bytewise bytewise;
};

constexpr CPattern kStartCode = {kRecordStartCode, 3, ScanBytesStartCode};
constexpr CPattern kStartOrEscape = {kRecordStartOrEscape, 3, ScanBytesStartOrEscape};
constexpr CPattern kEscapeSite = {kRecordEscapeSite, 3, ScanBytesEscapeSite};
constexpr CPattern k3ByteCode = {kRecord3ByteCode, 3, ScanBytes3ByteCode};
constexpr CPattern k4ByteCode = {kRecord4ByteCode, 4, ScanBytes4ByteCode};

// How far a kernel's loads reach past its 32-byte blocks: the last round
// reads its 32 positions and the 3 bytes that a 4-byte pattern needs.
constexpr int64_t kKernelReadsPastBlocks = 3;

// The wrappers' split of a range: short ranges byte-wise; else the unaligned
// head byte-wise (with the pattern's last bytes reaching into the first
// block), the aligned 32-byte blocks by the kernel, and the rest byte-wise
// from (pattern size - 1) bytes before it, so nothing straddling a seam is
// missed. The kernel reads nothing past the range, so every hit it reports
// lies inside it.
int64_t HeadBytes(const uint8_t* p) {
  return static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
}

const uint8_t* SplitScan(const CPattern& pattern, const uint8_t* p, int64_t length, uint32_t code) {
  const int64_t blocks = KernelBlocks(p, length);
  if (blocks == 0) return pattern.bytewise(p, length, code);
  const int64_t head = HeadBytes(p);

  const int64_t overlap = pattern.size - 1;
  if (head > 0) {
    const uint8_t* hit = pattern.bytewise(p, head + overlap, code);
    if (hit != nullptr) return hit;
  }
  const uint8_t* aligned = p + head;
  const uint8_t* end = p + length;
  // The kernel's last round loads a few bytes past its blocks; when they lie
  // past the range (the end of a live ring's view, where its writer may be
  // copying the next bytes in), the last block goes to the byte-wise tail.
  const int64_t kernelBlocks = 32 * blocks + kKernelReadsPastBlocks > length - head ? blocks - 1 : blocks;
  const ScanKernel kernel = GetKernel(pattern.record, -1);
  // Without a runnable build the byte-wise scan covers the same positions.
  const uint8_t* hit = kernel != nullptr ? kernel(aligned, kernelBlocks, code)
                                         : pattern.bytewise(aligned, 32 * kernelBlocks + overlap, code);
  if (hit != nullptr && hit + pattern.size <= end) return hit;

  const uint8_t* rest = aligned + 32 * kernelBlocks;
  if (rest == end) return nullptr;
  return pattern.bytewise(rest - overlap, end - (rest - overlap), code);
}

bool IsStartCodeAt(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The function one self-test calls: the wrapper or its byte-wise twin.
struct CSelfTest {
  const uint8_t* (*wrapper)(const uint8_t* p, int64_t length, uint32_t code);
  Bytewise bytewise;
  int32_t size;
  bool escapeSite;
};

const uint8_t* CallStartCode(const uint8_t* p, int64_t n, uint32_t) { return FindStartCode(p, n); }
const uint8_t* CallStartOrEscape(const uint8_t* p, int64_t n, uint32_t) {
  return FindStartOrEscape(p, n);
}
const uint8_t* CallEscapeSite(const uint8_t* p, int64_t n, uint32_t) {
  return FindEscapeSite(p, n);
}

bool RunSelfTest(const CSelfTest& test, bool bytewise, uint32_t code) {
  constexpr int32_t kBufferSize = 640;
  constexpr int32_t kRange = 512;
  uint8_t buffer[kBufferSize];
  for (int32_t i = 0; i < kBufferSize; ++i) buffer[i] = static_cast<uint8_t>(i);
  auto call = [&](const uint8_t* start) {
    return bytewise ? test.bytewise(start, kRange, code) : test.wrapper(start, kRange, code);
  };
  auto randomStart = [&]() { return buffer + ((DrawSelfTestRandom() >> 26) & 31); };

  for (int32_t i = 0; i + test.size <= kRange; ++i) {
    uint8_t* start = randomStart();
    uint8_t* at = start + i;
    uint8_t pattern[4];
    if (test.escapeSite) {
      // 00 00 x right after a zero byte would make the site one byte earlier.
      if (i > 0 && start[i - 1] == 0) ++at;
      pattern[0] = 0;
      pattern[1] = 0;
      pattern[2] = static_cast<uint8_t>(i % 4);
    } else {
      for (int32_t b = 0; b < test.size; ++b) {
        pattern[b] = static_cast<uint8_t>(code >> (8 * (test.size - 1 - b)));
      }
    }
    uint8_t saved[4];
    std::memcpy(saved, at, test.size);
    std::memcpy(at, pattern, test.size);
    // A site moved past the range's last position lies partly outside it.
    const uint8_t* expected = at + test.size <= start + kRange ? at : nullptr;
    const uint8_t* found = call(start);
    std::memcpy(at, saved, test.size);
    if (found != expected) return false;
  }
  for (int32_t i = 0; i < 16; ++i) {
    if (call(randomStart()) != nullptr) return false;
  }
  return true;
}

}  // namespace

const uint8_t* FindStartCodeBytewise(const uint8_t* p, int64_t length) {
  return p == nullptr ? nullptr : ScanBytesStartCode(p, length, 0);
}
const uint8_t* FindStartOrEscapeBytewise(const uint8_t* p, int64_t length) {
  return p == nullptr ? nullptr : ScanBytesStartOrEscape(p, length, 0);
}
const uint8_t* FindEscapeSiteBytewise(const uint8_t* p, int64_t length) {
  return p == nullptr ? nullptr : ScanBytesEscapeSite(p, length, 0);
}
const uint8_t* Find3ByteCodeBytewise(const uint8_t* p, int64_t length, uint32_t code) {
  return p == nullptr ? nullptr : ScanBytes3ByteCode(p, length, code);
}
const uint8_t* Find4ByteCodeBytewise(const uint8_t* p, int64_t length, uint32_t code) {
  return p == nullptr ? nullptr : ScanBytes4ByteCode(p, length, code);
}

const uint8_t* FindStartCode(const uint8_t* p, int64_t length) {
  if (p == nullptr || length < 3) return nullptr;
  // The common case: the read position sits on a start code.
  if (IsStartCodeAt(p)) return p;
  if (length >= 4 && p[0] == 0 && IsStartCodeAt(p + 1)) return p + 1;
  return SplitScan(kStartCode, p, length, 0);
}

const uint8_t* FindStartOrEscape(const uint8_t* p, int64_t length) {
  if (p == nullptr || length < 3) return nullptr;
  if (p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 3)) return p;
  if (length >= 4 && p[0] == 0 && IsStartCodeAt(p + 1)) return p + 1;
  return SplitScan(kStartOrEscape, p, length, 0);
}

const uint8_t* FindEscapeSite(const uint8_t* p, int64_t length) {
  if (p == nullptr || length < 3) return nullptr;
  return SplitScan(kEscapeSite, p, length, 0);
}

const uint8_t* Find3ByteCode(const uint8_t* p, int64_t length, uint32_t code) {
  if (p == nullptr || length < 3) return nullptr;
  code &= 0xFFFFFFu;
  if (p[0] == (code >> 16) && p[1] == ((code >> 8) & 0xFF) && p[2] == (code & 0xFF)) return p;
  return SplitScan(k3ByteCode, p, length, code);
}

const uint8_t* Find4ByteCode(const uint8_t* p, int64_t length, uint32_t code) {
  if (p == nullptr || length < 4) return nullptr;
  const uint32_t word =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (word == code) return p;
  return SplitScan(k4ByteCode, p, length, code);
}

const uint8_t* FindMaskedCode(const uint8_t* p, int64_t length, uint32_t value, uint32_t mask) {
  if (p == nullptr || length <= 0) return nullptr;
  // No word has bits outside the mask set after masking.
  if ((value & ~mask) != 0) return nullptr;
  if (mask == 0) return p;
  // The last byte of the word that the mask selects: a position counts while
  // that byte lies inside the range.
  int32_t last = 3;
  while (((mask >> (8 * (3 - last))) & 0xFF) == 0) --last;
  for (int64_t i = 0; i + last < length; ++i) {
    uint32_t word = 0;
    for (int32_t b = 0; b <= last; ++b) word |= uint32_t{p[i + b]} << (8 * (3 - b));
    if ((word & mask) == value) return p + i;
  }
  return nullptr;
}

int64_t KernelBlocks(const uint8_t* p, int64_t length) {
  if (p == nullptr) return 0;
  const int64_t blocks = (length - HeadBytes(p)) / 32;
  return blocks < 3 ? 0 : blocks;
}

int32_t RunUnitCheck(int32_t* values) {
  if (values == nullptr) return -1;
  const UnitCheckFunction check = SelectKernelBuild(kTable.check, -1, gUnit);
  if (check == nullptr) return -1;
  check(values);
  return 0;
}

ScanKernel GetKernel(int32_t record, int32_t level) {
  if (record < kRecordStartCode || record > kRecord4ByteCode) return nullptr;
  return SelectKernelBuild(kTable.scans[record], level, gUnit);
}

int32_t ChosenBuild(int32_t level) {
  // Every record of the unit has both vector builds.
  return ChooseKernelBuild(kVectorBuildBits & RunnableKernelBuilds(), level, gUnit.preferred);
}

const char* BuildDescription(int32_t build) {
  switch (build) {
    case kBuildAvx2: return build2::kDescription;
    case kBuildSse: return build3::kDescription;
    default: return nullptr;
  }
}

CKernelUnitPreference& Preference() { return gUnit; }

bool TestFindStartCode(bool bytewise) {
  return RunSelfTest({CallStartCode, ScanBytesStartCode, 3, false}, bytewise, 0x000001);
}

bool TestFindStartOrEscape(bool bytewise) {
  return RunSelfTest({CallStartOrEscape, ScanBytesStartOrEscape, 3, false}, bytewise, 0x000001);
}

bool TestFindEscapeSite(bool bytewise) {
  return RunSelfTest({CallEscapeSite, ScanBytesEscapeSite, 3, true}, bytewise, 0);
}

bool TestFind3ByteCode(bool bytewise, uint32_t code) {
  return RunSelfTest({Find3ByteCode, ScanBytes3ByteCode, 3, false}, bytewise, code & 0xFFFFFFu);
}

bool TestFind4ByteCode(bool bytewise, uint32_t code) {
  return RunSelfTest({Find4ByteCode, ScanBytes4ByteCode, 4, false}, bytewise, code);
}

uint32_t DrawSelfTestRandom() {
  uint32_t seed = gSelfTestSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = seed * 1664525u + 984121u;
  } while (!gSelfTestSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}

void SetSelfTestSeed(uint32_t seed) { gSelfTestSeed.store(seed, std::memory_order_relaxed); }

}  // namespace UFASTSYNCSEARCH
