#pragma once
// The slice-data reader's common case, expanded where the macroblock syntax
// reads its elements one after the other: a word from one 64-bit load and
// the exp-Golomb codes of up to 31 bits. Near the end of the data and for
// longer codes the out-of-line readers (PeekWord, ReadUe) take over, which
// answer the same. Kernel sources only: it lives in the build's namespace.
#include <cstdint>
#include <cstring>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// The next 32 bits into *word when their 64-bit load lies inside the data
// and all of them before the end of the RBSP; false otherwise.
[[gnu::always_inline]] inline bool BitsPeekInside(const SingleBits& bits, uint32_t* word) {
  const int32_t byte = bits.pos >> 3;
  if (__builtin_expect(int64_t(byte) + 8 > bits.endByte || int64_t(bits.end) - bits.pos < 32, 0)) return false;
  uint64_t loaded;
  std::memcpy(&loaded, bits.data + byte, sizeof(loaded));
  *word = uint32_t((__builtin_bswap64(loaded) << (bits.pos & 7)) >> 32);
  return true;
}

// PeekWord.
[[gnu::always_inline]] inline uint32_t BitsPeek(const SingleBits& bits) {
  uint32_t word;
  return BitsPeekInside(bits, &word) ? word : PeekWord(bits);
}

// ReadBits.
[[gnu::always_inline]] inline uint32_t BitsRead(SingleBits& bits, int32_t n) {
  if (n <= 0) return 0;
  const uint32_t value = BitsPeek(bits) >> (32 - n);
  bits.pos += n;
  return value;
}

// ReadUe.
[[gnu::always_inline]] inline bool BitsReadUe(SingleBits& bits, uint32_t* value) {
  const uint32_t word = BitsPeek(bits);
  if (word < (1u << 16)) return ReadUe(bits, value);
  const int32_t zeros = __builtin_clz(word);
  const int32_t length = 2 * zeros + 1;
  *value = (word >> (32 - length)) - 1;
  bits.pos += length;
  return true;
}

// ReadSe.
[[gnu::always_inline]] inline bool BitsReadSe(SingleBits& bits, int32_t* value) {
  uint32_t code = 0;
  if (!BitsReadUe(bits, &code)) return false;
  const int32_t magnitude = int32_t((code + 1) >> 1);
  *value = (code & 1) != 0 ? magnitude : -magnitude;
  return true;
}

}  // namespace H2SINGLE::KERNEL_NS
