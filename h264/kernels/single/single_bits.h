#pragma once
// The slice-data reader's common case, expanded where the macroblock syntax
// reads its elements one after the other: a word from one 64-bit load and
// the exp-Golomb codes of up to 31 bits. Near the end of the data and for
// longer codes the out-of-line readers (PeekWord, ReadUe) take over, which
// answer the same. Kernel sources only: it lives in the build's namespace.
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// The leading zeros of a word: its width for 0 where kLeadingZerosOfZero,
// else any value (a word that holds a one has its count in both builds).
// The SSE build may not assume lzcnt, and a processor without it runs
// lzcnt's encoding as bsr, which answers the index of the leading one (63 -
// count in 64 bits); but where both exist bsr takes three to four times
// lzcnt's latency (AMD's processors have had lzcnt since long before AVX2),
// and on the chain from one code's window to the next that showed. So both
// builds issue lzcnt's encoding, and the SSE build turns the answer into a
// count whichever way the processor read it: an exclusive or with a key,
// what the processor answers for 1 (63 as lzcnt, 0 as bsr) with 63 taken
// out. The AVX2 build has lzcnt and no key.
#if defined(__LZCNT__)
constexpr bool kLeadingZerosOfZero = true;
[[gnu::always_inline]] inline int32_t LeadingZeros(uint64_t word) { return int32_t(_lzcnt_u64(word)); }
[[gnu::always_inline]] inline int32_t LeadingZeros(uint32_t word) { return int32_t(_lzcnt_u32(word)); }
#else
constexpr bool kLeadingZerosOfZero = false;
// The keys of 64 and 32 bits: 0 and 0 where lzcnt runs, 63 and 31 where
// bsr does. Probed once at start-up, which any x86-64 processor runs.
struct LzcntKeys {
  uint64_t wide;
  uint32_t narrow;
};
inline LzcntKeys ProbeLzcntKeys() {
  uint64_t wide = 1;
  uint32_t narrow = 1;
  __asm__("lzcnt %[wide], %[wide]\n\tlzcnt %[narrow], %[narrow]" : [wide] "+r"(wide), [narrow] "+r"(narrow) : : "cc");
  return {wide ^ 63u, narrow ^ 31u};
}
inline const LzcntKeys kLzcntKeys = ProbeLzcntKeys();
// The exclusive or takes its key from memory, so that no key holds a
// register through the slice loop: kept in registers, the keys pushed the
// CAVLC residual's mask of blocks out to the stack.
template <typename Word>
[[gnu::always_inline]] inline int32_t LeadingZerosKeyed(Word word, const Word& key) {
  Word count;
  __asm__("lzcnt %[word], %[count]\n\txor %[key], %[count]"
          : [count] "=&r"(count)
          : [word] "r"(word), [key] "m"(key)
          : "cc");
  return int32_t(count);
}
[[gnu::always_inline]] inline int32_t LeadingZeros(uint64_t word) { return LeadingZerosKeyed(word, kLzcntKeys.wide); }
[[gnu::always_inline]] inline int32_t LeadingZeros(uint32_t word) {
  return LeadingZerosKeyed(word, kLzcntKeys.narrow);
}
#endif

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
  const int32_t zeros = LeadingZeros(word);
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
