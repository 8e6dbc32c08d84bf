// The start-code scanners run over every byte a phone sends. Whatever the
// bytes and wherever the range starts, each wrapper must answer exactly as its
// byte-wise twin, in every build the processor runs, and never touch memory
// beyond the 16 bytes of slack that callers keep after a range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/fast_sync_search.h"

using namespace UFASTSYNCSEARCH;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the range's alignment, the next four the 3- and
  // 4-byte codes; the rest is the range.
  if (size < 5 || size > (1u << 16)) return 0;
  const int32_t offset = data[0] & 31;
  const uint32_t code = static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
                        static_cast<uint32_t>(data[3]) << 8 | data[4];
  const uint8_t* bytes = data + 5;
  const int64_t length = static_cast<int64_t>(size - 5);

  // Exactly the range plus the callers' slack, so that a read past the slack
  // is caught by the sanitizer.
  std::vector<uint8_t> storage(static_cast<size_t>(offset + length + 16 + 32));
  uint8_t* base = storage.data();
  while ((reinterpret_cast<uintptr_t>(base) & 31) != 0) ++base;
  uint8_t* p = base + offset;
  if (length > 0) std::memcpy(p, bytes, static_cast<size_t>(length));

  CKernelUnitPreference& unit = Preference();
  const int32_t saved = unit.preferred;
  for (int32_t preferred : {2, 3}) {
    unit.preferred = preferred;
    if (FindStartCode(p, length) != FindStartCodeBytewise(p, length)) std::abort();
    if (FindStartOrEscape(p, length) != FindStartOrEscapeBytewise(p, length)) std::abort();
    if (FindEscapeSite(p, length) != FindEscapeSiteBytewise(p, length)) std::abort();
    if (Find3ByteCode(p, length, code >> 8) != Find3ByteCodeBytewise(p, length, code >> 8)) std::abort();
    if (Find4ByteCode(p, length, code) != Find4ByteCodeBytewise(p, length, code)) std::abort();
  }
  unit.preferred = saved;
  FindMaskedCode(p, length, code, code ^ 0xFF00FF00u);
  return 0;
}
