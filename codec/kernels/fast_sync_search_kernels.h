#pragma once
// The start-code scanner kernels of each build. Both builds are compiled
// from fast_sync_search_kernels.cpp, once per namespace; this header only
// declares them (anything with a body here would exist in both builds under
// one name).
//
// A scan kernel takes a 16-byte-aligned pointer p and a block count n and
// returns the first of the 32 x n positions from p at which its pattern
// begins, or null. A pattern may end in the bytes after the last position;
// the kernel reads the 32 x n bytes and the 16 bytes after them. code is the
// big-endian 3- or 4-byte code of the code scanners; the others ignore it.
#include <cstdint>

namespace UFASTSYNCSEARCH {

using ScanKernel = const uint8_t* (*)(const uint8_t* p, int64_t blocks, uint32_t code);
// Writes -123 and 0 into values[0] and values[1]: proof that the build runs.
using UnitCheckFunction = void (*)(int32_t* values);

namespace build2 {
const uint8_t* ScanStartCode(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* ScanStartOrEscape(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* ScanEscapeSite(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* Scan3ByteCode(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* Scan4ByteCode(const uint8_t* p, int64_t blocks, uint32_t code);
void CheckUnit(int32_t* values);
// The build's description text: data, so that it is read without running
// any code of a build the processor may lack.
extern const char kDescription[];
}  // namespace build2

namespace build3 {
const uint8_t* ScanStartCode(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* ScanStartOrEscape(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* ScanEscapeSite(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* Scan3ByteCode(const uint8_t* p, int64_t blocks, uint32_t code);
const uint8_t* Scan4ByteCode(const uint8_t* p, int64_t blocks, uint32_t code);
void CheckUnit(int32_t* values);
extern const char kDescription[];
}  // namespace build3

}  // namespace UFASTSYNCSEARCH
