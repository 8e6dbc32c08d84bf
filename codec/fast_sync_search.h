#pragma once
// Start-code scanning: the hot loop of bitstream input. The wrappers find
// the first position of a pattern in [p, p + length): they check the first
// position at once, scan short ranges and the unaligned head and tail byte by
// byte, and hand the 16-byte-aligned 32-byte blocks of longer ranges to the
// SIMD kernels of the UFASTSYNCSEARCH kernel unit (build 2 AVX2, build 3
// SSE4.2, chosen by the unit's preferred build and what the processor runs).
//
// Callers keep 16 readable bytes after every range: the kernels read up to
// 16 bytes past their last block. A pattern is reported only when it lies
// entirely inside the range, so every wrapper answers exactly as its
// byte-wise twin does. Lengths of 0 or less find nothing.
#include <cstdint>

#include "base/system/cpu_features.h"
#include "codec/kernels/fast_sync_search_kernels.h"

namespace UFASTSYNCSEARCH {

// The unit's dispatch table, one build record per kernel.
enum EKernelRecord : int32_t {
  kRecordStartCode = 0,      // 00 00 01
  kRecordStartOrEscape = 1,  // 00 00 01 or 00 00 03
  kRecordEscapeSite = 2,     // 00 00 x, x < 4
  kRecord3ByteCode = 3,      // a given 3-byte code
  kRecord4ByteCode = 4,      // a given 4-byte code
  kRecordUnitCheck = 5,
  kRecordCount = 6,
};

// 00 00 01. A start code at p answers p; 00 00 00 01 at p answers p + 1.
const uint8_t* FindStartCode(const uint8_t* p, int64_t length);
// 00 00 01 or 00 00 03 (a start code or an emulation-prevention byte).
const uint8_t* FindStartOrEscape(const uint8_t* p, int64_t length);
// 00 00 followed by a byte below 4: a place that needs an emulation-prevention
// byte; the answer is the first 00.
const uint8_t* FindEscapeSite(const uint8_t* p, int64_t length);
// The 24-bit big-endian code (bits above 24 are ignored).
const uint8_t* Find3ByteCode(const uint8_t* p, int64_t length, uint32_t code);
// The 32-bit big-endian code.
const uint8_t* Find4ByteCode(const uint8_t* p, int64_t length, uint32_t code);

// The byte-wise twins: every position from p to the last one that leaves
// room for the whole pattern inside the range.
const uint8_t* FindStartCodeBytewise(const uint8_t* p, int64_t length);
const uint8_t* FindStartOrEscapeBytewise(const uint8_t* p, int64_t length);
const uint8_t* FindEscapeSiteBytewise(const uint8_t* p, int64_t length);
const uint8_t* Find3ByteCodeBytewise(const uint8_t* p, int64_t length, uint32_t code);
const uint8_t* Find4ByteCodeBytewise(const uint8_t* p, int64_t length, uint32_t code);

// The first position whose big-endian 32-bit word w has w & mask == value.
// Byte-wise only; a position counts while the bytes the mask selects lie
// inside the range (the others are never read). A zero mask matches every
// word when value is 0 (the answer is p), none otherwise.
const uint8_t* FindMaskedCode(const uint8_t* p, int64_t length, uint32_t value, uint32_t mask);

// The 32-byte blocks the wrappers hand to the kernels for [p, p + length):
// those from the first 16-byte-aligned address at or after p, when there are
// at least three; 0 when the whole range is scanned byte by byte.
int64_t KernelBlocks(const uint8_t* p, int64_t length);

// Runs the unit check of the chosen build on values[0..1]: 0 when it ran,
// -1 when no build has one the processor can run (or values is null).
int32_t RunUnitCheck(int32_t* values);

// The scan kernel of record 0-4 for the level (negative: the preferred
// build; capped at 3), among the builds the processor runs; null for other
// records or when none qualifies.
ScanKernel GetKernel(int32_t record, int32_t level);

// The build number GetKernel and RunUnitCheck take for the level, -1 when
// none.
int32_t ChosenBuild(int32_t level);

// The description of build 2 or 3 (tag, unit, mode, platform, compiler,
// processor features it was built for); null for other builds.
const char* BuildDescription(int32_t build);

// The unit's preferred build (2 at start-up; the engine sets it from the
// processor's AVX2 flag).
CKernelUnitPreference& Preference();

// Randomised self-tests over a 640-byte counting buffer: a pattern planted at
// each position of a 512-byte range from a random start must be found exactly
// there, and 16 ranges of the clean buffer must find nothing. bytewise tests
// the byte-wise twin instead of the wrapper. The code must not occur in the
// counting sequence 0, 1, ... 255, 0, 1, ... (start codes never do).
bool TestFindStartCode(bool bytewise);
bool TestFindStartOrEscape(bool bytewise);
bool TestFindEscapeSite(bool bytewise);
bool TestFind3ByteCode(bool bytewise, uint32_t code);
bool TestFind4ByteCode(bool bytewise, uint32_t code);

// The self-tests' generator: seed = seed * 1664525 + 984121 (mod 2^32),
// starting from 90237123; each draw returns the new seed. Not meant for
// several threads at once (draws stay well defined, their order does not).
uint32_t DrawSelfTestRandom();
void SetSelfTestSeed(uint32_t seed);

}  // namespace UFASTSYNCSEARCH
