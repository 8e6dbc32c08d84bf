// The start-code scanner kernels, compiled once per build: build 2 with
// AVX2 (one 32-byte vector per round), build 3 with SSE2 (two 16-byte
// vectors per round). Everything here lives in the build's namespace or in
// an anonymous one, so the two builds share no symbol.
#include <immintrin.h>

#include <cstdint>

#include "codec/kernels/fast_sync_search_kernels.h"
#include "base/system/kernel_builds.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UFASTSYNCSEARCH::KERNEL_NS {
namespace {

#if TARNIX_KERNEL_BUILD == TARNIX_BUILD_AVX2
using Vec = __m256i;
constexpr int32_t kLanes = 32;
Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
Vec LoadAligned16(const uint8_t* p) { return Load(p); }
Vec Splat(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
Vec Eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
Vec Min(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
uint32_t Lanes(Vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
#elif TARNIX_KERNEL_BUILD == TARNIX_BUILD_SSE
using Vec = __m128i;
constexpr int32_t kLanes = 16;
Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// A load at a 16-byte boundary, which the compares and ORs take as their
// memory operand.
Vec LoadAligned16(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
Vec Splat(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
Vec Eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
Vec Min(Vec a, Vec b) { return _mm_min_epu8(a, b); }
uint32_t Lanes(Vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
#else
#error "TARNIX_KERNEL_BUILD must be 2 or 3"
#endif

// Each pattern marks the lanes of q at which it begins; the lanes read
// q[0 .. kLanes + 3) at most.
// kZeroPair: the pattern opens with 00 00, so a block without two zero
// bytes in a row holds none of it.
struct CStartCode {
  static constexpr bool kZeroPair = true;
  Vec Match(const uint8_t* q) const {
    const Vec zero = Splat(0);
    return And(And(Eq(Load(q), zero), Eq(Load(q + 1), zero)), Eq(Load(q + 2), Splat(1)));
  }
};

// 00 00 01 or 00 00 03: the third byte ORed with 2 is 3 exactly for 1 and 3.
struct CStartOrEscape {
  static constexpr bool kZeroPair = true;
  Vec Match(const uint8_t* q) const {
    const Vec zero = Splat(0);
    const Vec third = Eq(Or(Load(q + 2), Splat(2)), Splat(3));
    return And(And(Eq(Load(q), zero), Eq(Load(q + 1), zero)), third);
  }
};

// 00 00 x with x below 4: x has no bit above the lowest two.
struct CEscapeSite {
  static constexpr bool kZeroPair = true;
  Vec Match(const uint8_t* q) const {
    const Vec zero = Splat(0);
    const Vec third = Eq(And(Load(q + 2), Splat(0xFC)), zero);
    return And(And(Eq(Load(q), zero), Eq(Load(q + 1), zero)), third);
  }
};

struct C3ByteCode {
  static constexpr bool kZeroPair = false;
  Vec b0, b1, b2;
  explicit C3ByteCode(uint32_t code)
      : b0(Splat(static_cast<uint8_t>(code >> 16))),
        b1(Splat(static_cast<uint8_t>(code >> 8))),
        b2(Splat(static_cast<uint8_t>(code))) {}
  Vec Match(const uint8_t* q) const {
    return And(And(Eq(Load(q), b0), Eq(Load(q + 1), b1)), Eq(Load(q + 2), b2));
  }
};

struct C4ByteCode {
  static constexpr bool kZeroPair = false;
  Vec b0, b1, b2, b3;
  explicit C4ByteCode(uint32_t code)
      : b0(Splat(static_cast<uint8_t>(code >> 24))),
        b1(Splat(static_cast<uint8_t>(code >> 16))),
        b2(Splat(static_cast<uint8_t>(code >> 8))),
        b3(Splat(static_cast<uint8_t>(code))) {}
  Vec Match(const uint8_t* q) const {
    const Vec head = And(Eq(Load(q), b0), Eq(Load(q + 1), b1));
    return And(head, And(Eq(Load(q + 2), b2), Eq(Load(q + 3), b3)));
  }
};

// Whether two zero bytes in a row begin at one of the Bytes (32 or 64)
// positions from q (reads q[0 .. Bytes + 1)): byte j of q | q + 1 is zero
// exactly then. Start codes and escapes are rare, so most blocks of a unit
// end their round here, at two loads and an OR per vector and one test per
// 64 bytes, where the full match takes three loads, three compares and two
// ANDs per vector and a test per 32 bytes.
// q lies at a 16-byte boundary.
template <int32_t Bytes>
bool HasZeroPair(const uint8_t* q) {
  Vec pairs = Or(Load(q + 1), LoadAligned16(q));
#pragma GCC unroll 4
  for (int32_t lane = kLanes; lane < Bytes; lane += kLanes) {
    pairs = Min(pairs, Or(Load(q + lane + 1), LoadAligned16(q + lane)));
  }
  return Lanes(Eq(pairs, Splat(0))) != 0;
}

// One round covers 32 positions; bit j of the mask is the pattern at q + j.
// Its reads end at q + 35, inside the 16 bytes after the block, so the last
// round stays within the 32 x n + 16 bytes the caller keeps readable.
template <class Pattern>
const uint8_t* Scan(const uint8_t* p, int64_t blocks, const Pattern& pattern) {
  for (int64_t block = 0; block < blocks; ++block) {
    if constexpr (Pattern::kZeroPair) {
      // Two blocks at a time while there are two; a pair with a hit (or a
      // last block) is looked at one block at a time.
      while (block + 1 < blocks && !HasZeroPair<64>(p + 32 * block)) block += 2;
      if (block == blocks) break;
      if (!HasZeroPair<32>(p + 32 * block)) continue;
    }
    const uint8_t* q = p + 32 * block;
    uint32_t mask = 0;
#pragma GCC unroll 2
    for (int32_t lane = 0; lane < 32; lane += kLanes) {
      mask |= Lanes(pattern.Match(q + lane)) << lane;
    }
    if (mask != 0) return q + __builtin_ctz(mask);
  }
  return nullptr;
}

#define TARNIX_FSS_TEXT(x) #x
#define TARNIX_FSS_NUMBER(x) TARNIX_FSS_TEXT(x)

#if defined(NDEBUG)
#define TARNIX_FSS_MODE "release"
#else
#define TARNIX_FSS_MODE "debug"
#endif

#if defined(_WIN32)
#define TARNIX_FSS_PLATFORM "Windows x86-64"
#else
#define TARNIX_FSS_PLATFORM "Linux x86-64"
#endif

#if defined(__clang__)
#define TARNIX_FSS_COMPILER "clang " __clang_version__
#else
#define TARNIX_FSS_COMPILER "GCC " __VERSION__
#endif

#if defined(__AVX2__)
#define TARNIX_FSS_FLAGS "SSE2 SSE3 SSSE3 SSE4.1 SSE4.2 AVX AVX2"
#elif defined(__SSE4_2__)
#define TARNIX_FSS_FLAGS "SSE2 SSE3 SSSE3 SSE4.1 SSE4.2"
#else
#define TARNIX_FSS_FLAGS "SSE2"
#endif

}  // namespace

const uint8_t* ScanStartCode(const uint8_t* p, int64_t blocks, uint32_t) {
  return Scan(p, blocks, CStartCode());
}

const uint8_t* ScanStartOrEscape(const uint8_t* p, int64_t blocks, uint32_t) {
  return Scan(p, blocks, CStartOrEscape());
}

const uint8_t* ScanEscapeSite(const uint8_t* p, int64_t blocks, uint32_t) {
  return Scan(p, blocks, CEscapeSite());
}

const uint8_t* Scan3ByteCode(const uint8_t* p, int64_t blocks, uint32_t code) {
  return Scan(p, blocks, C3ByteCode(code));
}

const uint8_t* Scan4ByteCode(const uint8_t* p, int64_t blocks, uint32_t code) {
  return Scan(p, blocks, C4ByteCode(code));
}

void CheckUnit(int32_t* values) {
  values[0] = -123;
  values[1] = 0;
}

extern const char kDescription[] = "Tag_" TARNIX_FSS_NUMBER(TARNIX_KERNEL_BUILD) " UFASTSYNCSEARCH " TARNIX_FSS_MODE
                                    " " TARNIX_FSS_PLATFORM " " TARNIX_FSS_COMPILER " [" TARNIX_FSS_FLAGS "]";

}  // namespace UFASTSYNCSEARCH::KERNEL_NS
