#pragma once
// The bin operations of the CABAC arithmetic decoder, expanded in place in
// the syntax parsers of the CABAC kernels. The offset lives in a 64-bit
// window refilled 32 bits at a time, so a decision costs one table row,
// one compare and one count of leading zeros; the results are bit-exact
// with the one-bit-at-a-time decoder of ITU-T H.264 clause 9.3.3.2.
//
// Kernel sources only: everything here belongs to the build's namespace,
// so the two builds never share an inline body. Start, restart and I_PCM
// are out of line (single_functions.inc).
//
// Fetches past the end of the slice data read zero bytes and still
// advance: a corrupt macroblock can fetch without bound until it ends, but
// never loads a byte outside the slice data; the slice loop's overrun test
// (CabacOverrun, after each end_of_slice_flag of 0) then fails the slice.
#include <cstdint>

#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {

// The bin operations are expanded in every syntax loop: a call would make
// the engine state live in memory, where each context store (a byte store
// that may alias anything) forces it to be reloaded.
#define TARNIX_CABAC_INLINE [[gnu::always_inline]] inline

// The word at the end of the slice data, byte by byte with zeros from
// loadEnd on (and before the data, which a start position never is); rare,
// so kept out of the decision loops.
// Takes the fields by value: a reference would make the caller's engine
// copy live in memory.
[[gnu::noinline]] inline uint32_t CabacTailWord(const uint8_t* data, int32_t loadEnd, int32_t at) {
  uint32_t word = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int64_t byte = int64_t(at) + i;
    word = word << 8 | (byte >= 0 && byte < loadEnd ? data[byte] : 0u);
  }
  return word;
}

// Appends the next 32 bits to the window (zeros at and after loadEnd).
TARNIX_CABAC_INLINE void CabacFetch(SingleCabac& c) {
  const int32_t at = c.readByte;
  uint32_t word;
  if (__builtin_expect(at >= 0 && int64_t(at) + 4 <= c.loadEnd, 1)) {
    __builtin_memcpy(&word, c.data + at, 4);
    word = __builtin_bswap32(word);
  } else {
    word = CabacTailWord(c.data, c.loadEnd, at);
  }
  c.window = c.window << 32 | word;
  // Bounded by the bins of one macroblock between two overrun tests.
  c.readByte = at + 4;
  c.bits += 32;
}

// The doublings that bring a range of 1..511 to 256 or more. A load is
// quicker than counting leading zeros on the processors this runs on, and
// it sits on the chain from one decision to the next.
struct CabacRenormTable {
  uint8_t shift[512];
  constexpr CabacRenormTable() : shift() {
    for (int32_t range = 1; range < 512; ++range) {
      int32_t k = 0;
      while ((range << k) < 256) ++k;
      shift[range] = uint8_t(k);
    }
  }
};
inline constexpr CabacRenormTable kCabacRenorm;

// RenormD in one step: range back to 256 or more, the offset takes in as
// many window bits (the terminate bin's; decisions renormalise in place).
// range is 1..510 here, never more: it starts at 510 (a resumed engine is
// checked for 256..510), and every bin leaves it at or below what it was
// before renormalisation, which brings it back to 510 at most.
TARNIX_CABAC_INLINE void CabacRenorm(SingleCabac& c) {
  const int32_t shift = kCabacRenorm.shift[c.range];
  c.range <<= shift;
  c.bits -= shift;
  if (c.bits < 0) CabacFetch(c);
}

// DecodeDecision (clause 9.3.3.2.1) on a context byte held in a register
// (state: pStateIdx * 2 + valMPS), so that a run of bins of one context
// does not go through memory. rLPS and its doublings come
// from one row of the rearranged table, chosen by the range while the
// context byte loads. The MPS path doubles at most once: from a range of
// 256 or more, rMPS is 128 or more (the largest rLPS of each
// qCodIRangeIdx leaves that much). Range lies below 256 before a decision
// only after terminate bins of 1 (which the kernels never decide past, and
// the bin-sequence entry only down to 242); those leave codIOffset at or
// above range, so that decision is an LPS, which renormalises from the
// table. Answers all ones for the MPS, zero for the LPS; the caller moves
// the context on (rows->next[state + (mps & 128)]).
// The decision on the context byte whose column of the rows is column
// (rows->lps + byte): all ones (64 bits) for the MPS, else zero.
// With kPick, pick (the value the MPS chooses) takes ifLps on an LPS by
// a conditional move on the compare itself: a select by the mask after it
// waited for the mask and two operations more.
template <bool kPick>
TARNIX_CABAC_INLINE uint64_t CabacDecisionPickAt(SingleCabac& c, const uint8_t* column, uintptr_t& pick,
                                                 uintptr_t ifLps) {
  // Row range >> 6, whose qCodIRangeIdx is (range >> 6) & 3; the mask
  // keeps any range inside the table. The state's column is a pointer
  // formed off the chain from one range to the next, which then takes a
  // mask and one load with a scaled index.
  const uintptr_t row = uintptr_t(c.range & 0x1C0) * 2;
  const uint32_t rangeLps = column[row];
  const uint32_t rangeMps = c.range - rangeLps;
  uint64_t mps;
#if defined(__LZCNT__)
  const uint64_t offset = c.window >> c.bits;
  // All ones when the bin is the MPS (offset < rMPS), else zero, in one
  // instruction after the compare (the borrow subtracted from itself,
  // which keeps it): set-and-negate took two on the way to the next
  // context's select. The range is chosen by a conditional move on the
  // same borrow into rLPS's register, which nothing reads after it, so
  // rMPS needs no copy for the window's subtraction; written out: as
  // selects in C the compiler made them a branch on the bin, which
  // mispredicts. The compare takes the low halves: the offset lies below
  // range (a little above it only after a terminate bin of 1), far below
  // 2^32.
  // The doublings counted on the chosen range (1 or more: an MPS range
  // exceeds the offset): three operations and a load fewer than choosing
  // between the two counts.
  uint32_t range = rangeLps;
  if constexpr (kPick) {
    __asm__("cmp %k[rangeMps], %k[offset]\n\t"
            "cmovae %[ifLps], %[pick]\n\t"
            "sbb %[mps], %[mps]\n\t"
            "cmovb %k[rangeMps], %k[range]"
            : [mps] "=&r"(mps), [range] "+r"(range), [pick] "+r"(pick)
            : [offset] "r"(offset), [rangeMps] "r"(rangeMps), [ifLps] "r"(ifLps)
            : "cc");
  } else {
    __asm__("cmp %k[rangeMps], %k[offset]\n\t"
            "sbb %[mps], %[mps]\n\t"
            "cmovb %k[rangeMps], %k[range]"
            : [mps] "=&r"(mps), [range] "+r"(range)
            : [offset] "r"(offset), [rangeMps] "r"(rangeMps)
            : "cc");
  }
  // Written out: the compiler clears the destination first (a false
  // dependence some processors have), an operation a decision for nothing
  // here.
  uint32_t zeros;
  __asm__("lzcnt %k[range], %k[zeros]" : [zeros] "=r"(zeros) : [range] "r"(range));
  const uint32_t shift = zeros - 23u;
  c.window -= (uint64_t(rangeMps) << c.bits) & ~mps;
#else
  // Without lzcnt the count is chosen between the LPS's from the row
  // (loaded with rLPS, off the chain) and the MPS's, which is one when
  // rMPS lies below 256; bsr on the chosen range put its longer latency
  // on the chain from one decision to the next and measured slower. The
  // AVX2 build's count on the chosen range through lzcnt's encoding and
  // its key (LeadingZeros, single_bits.h) measured no faster than this
  // (it puts the key's exclusive or and the subtraction of 23 on that
  // chain); the MPS's count from a compare of range - 256 with rLPS, with
  // the compare on the offset, a step shorter on paper, measured 0.3 to
  // 1.3 % slower. The
  // window is compared with rMPS in its place (offset < rMPS exactly when
  // window < rMPS << bits, the bits below being fetched bits): that shift
  // is needed for the subtraction anyway, and the offset's shift (with its
  // count in cl) goes. The window taken by a third conditional move
  // instead of the masked subtraction cost more register copies. The
  // offset shifted off the chain as in the AVX2 build (window >> bits
  // compared with rMPS, the LPS's window by a conditional move), one step
  // shorter from rLPS's load to the compare, took two operations more and
  // measured slower (1080p High B ratio 0.7473 -> 0.7585, medians of 6).
  // The subtraction is the compare: it borrows on the MPS, whose mask of
  // all ones then adds rMPS << bits back. Without andn, masking with ~mps
  // took a copy and a not. The MPS's count is formed in the asm, in cl,
  // after the shift above has used cl for bits: formed in C, the compiler
  // built it elsewhere and copied it over. Four operations fewer a
  // decision.
  uint32_t range = rangeMps;
  const uint32_t shiftLps = column[row + SingleCabacRows::kShift];
  const uint64_t scaled = uint64_t(rangeMps) << c.bits;
  uint32_t shift;
  uint64_t window = c.window;
  if constexpr (kPick) {
    __asm__("lea -256(%q[range]), %k[shift]\n\t"
            "shr $31, %k[shift]\n\t"
            "sub %[scaled], %[window]\n\t"
            "cmovae %[ifLps], %[pick]\n\t"
            "sbb %[mps], %[mps]\n\t"
            "cmovae %k[rangeLps], %k[range]\n\t"
            "cmovae %k[shiftLps], %k[shift]"
            : [mps] "=&r"(mps), [range] "+r"(range), [shift] "=&c"(shift), [window] "+r"(window),
              [pick] "+r"(pick)
            : [scaled] "r"(scaled), [rangeLps] "r"(rangeLps), [shiftLps] "r"(shiftLps), [ifLps] "r"(ifLps)
            : "cc");
  } else {
    __asm__("lea -256(%q[range]), %k[shift]\n\t"
            "shr $31, %k[shift]\n\t"
            "sub %[scaled], %[window]\n\t"
            "sbb %[mps], %[mps]\n\t"
            "cmovae %k[rangeLps], %k[range]\n\t"
            "cmovae %k[shiftLps], %k[shift]"
            : [mps] "=&r"(mps), [range] "+r"(range), [shift] "=&c"(shift), [window] "+r"(window)
            : [scaled] "r"(scaled), [rangeLps] "r"(rangeLps), [shiftLps] "r"(shiftLps)
            : "cc");
  }
  c.window = window + (scaled & mps);
#endif
  c.range = range << shift;
  c.bits -= int32_t(shift);
  if (c.bits < 0) CabacFetch(c);
  return mps;
}

TARNIX_CABAC_INLINE uint64_t CabacDecisionMpsAt(SingleCabac& c, const uint8_t* column) {
  uintptr_t unused = 0;
  return CabacDecisionPickAt<false>(c, column, unused, 0);
}

// The bin of a decision on column as a mask (all ones for a 1) from its
// MPS mask: one operation after a load off the chain, where taking valMPS
// from the column's low bit took three.
TARNIX_CABAC_INLINE uint64_t CabacBinMask(const uint8_t* column, uint64_t mps) {
  return mps ^ uint64_t(int64_t(reinterpret_cast<const int8_t*>(column)[SingleCabacRows::kFlip]));
}

TARNIX_CABAC_INLINE uint32_t CabacDecisionMps(SingleCabac& c, uint32_t state) {
  return uint32_t(CabacDecisionMpsAt(c, c.rows->lps + state));
}

// The decision on state, which becomes the context's next byte.
TARNIX_CABAC_INLINE uint32_t CabacDecisionState(SingleCabac& c, uint32_t& state) {
  const uint32_t mps = CabacDecisionMps(c, state);
  const uint32_t bin = (state ^ mps ^ 1u) & 1u;
  state = c.rows->next[state + (mps & 128u)];
  return bin;
}

// CabacDecisionState for a run of bins on one context held in a register:
// both next bytes load before the decision, so the next bin waits for a
// select instead of a load. Where the byte goes back to memory after each
// bin, the load after the decision is off the chain and takes fewer
// registers.
TARNIX_CABAC_INLINE uint32_t CabacDecisionChained(SingleCabac& c, uint32_t& state) {
  const uint32_t nextLps = c.rows->next[state];
  const uint32_t nextMps = c.rows->next[state + 128];
  const uint32_t mps = CabacDecisionMps(c, state);
  const uint32_t bin = (state ^ mps ^ 1u) & 1u;
  state = nextLps ^ ((nextLps ^ nextMps) & mps);
  return bin;
}

// CabacDecisionChained on a context carried as its column of the rows
// (rows->lps + byte; the byte is column - rows->lps): the next column is
// the select itself, so the next bin's rLPS load does not wait for an add;
// the select is a conditional move on the decision's compare. Answers the
// bin as a mask (CabacBinMask).
TARNIX_CABAC_INLINE uint64_t CabacDecisionChainedAt(SingleCabac& c, const uint8_t*& column) {
  const uint8_t* const lpsRows = c.rows->lps;
  const uintptr_t nextLps = uintptr_t(lpsRows + column[SingleCabacRows::kNext]);
  uintptr_t next = uintptr_t(lpsRows + column[SingleCabacRows::kNext + 128]);
  const uint64_t mps = CabacDecisionPickAt<true>(c, column, next, nextLps);
  const uint64_t bin = CabacBinMask(column, mps);
  column = reinterpret_cast<const uint8_t*>(next);
  return bin;
}

// DecodeDecision with the context byte at context (one of c.contexts).
TARNIX_CABAC_INLINE uint32_t CabacDecisionAt(SingleCabac& c, uint8_t* context) {
  uint32_t state = *context;
  const uint32_t bin = CabacDecisionState(c, state);
  *context = uint8_t(state);
  return bin;
}

// DecodeDecision with context ctxIdx.
TARNIX_CABAC_INLINE uint32_t CabacDecision(SingleCabac& c, int32_t ctxIdx) {
  return CabacDecisionAt(c, c.contexts + ctxIdx);
}

// DecodeBypass (clause 9.3.3.2.3).
TARNIX_CABAC_INLINE uint32_t CabacBypass(SingleCabac& c) {
  if (--c.bits < 0) CabacFetch(c);
  const uint64_t scaled = uint64_t(c.range) << c.bits;
  const uint32_t bin = c.window >= scaled ? 1u : 0u;
  c.window -= scaled & (0 - uint64_t(bin));
  return bin;
}

// DecodeBypass as a mask: all ones for a bin of 0, else zero. For bins
// whose value is data, not control (signs are coin tosses no predictor
// learns): the caller selects with the mask, and nothing branches on it.
// The subtraction is the compare, as in the decision without lzcnt: its
// borrow is the bin of 0, whose mask adds the scaled range back. A compare,
// a set, a negation and the set's cleared register took two operations
// more, one of them on the chain from one bin to the next.
TARNIX_CABAC_INLINE uint32_t CabacBypassZeroMask(SingleCabac& c) {
  if (--c.bits < 0) CabacFetch(c);
  const uint64_t scaled = uint64_t(c.range) << c.bits;
  uint64_t window = c.window;
  uint64_t zero;
  __asm__("sub %[scaled], %[window]\n\t"
          "sbb %[zero], %[zero]"
          : [window] "+r"(window), [zero] "=&r"(zero)
          : [scaled] "r"(scaled)
          : "cc");
  c.window = window + (scaled & zero);
  return uint32_t(zero);
}

// DecodeTerminate (clause 9.3.3.2.2.3): end_of_slice_flag and the I_PCM
// bin of mb_type. A 1 leaves the state as it is.
TARNIX_CABAC_INLINE uint32_t CabacTerminate(SingleCabac& c) {
  c.range -= 2;
  if ((c.window >> c.bits) >= c.range) return 1;
  CabacRenorm(c);
  return 0;
}

// The registers of an engine copy back into the engine it was copied from.
// A syntax element of several bins runs on a copy in locals: on the
// slice's engine, every store of a context byte (which may alias it) would
// send the next bin through memory.
TARNIX_CABAC_INLINE void CabacKeep(SingleCabac& engine, const SingleCabac& c) {
  engine.window = c.window;
  engine.range = c.range;
  engine.bits = c.bits;
  engine.readByte = c.readByte;
}

TARNIX_CABAC_INLINE uint32_t CabacDecision(SingleSlice& s, int32_t ctxIdx) { return CabacDecision(s.cabac, ctxIdx); }
TARNIX_CABAC_INLINE uint32_t CabacBypass(SingleSlice& s) { return CabacBypass(s.cabac); }
TARNIX_CABAC_INLINE uint32_t CabacTerminate(SingleSlice& s) { return CabacTerminate(s.cabac); }

// The first bit the offset has not taken in: where the I_PCM alignment
// bits start after the terminate bin of mb_type.
inline int32_t CabacBitPosition(const SingleSlice& s) {
  return int32_t(int64_t(s.cabac.readByte) * 8 - s.cabac.bits);
}

// The slice data ran out: the read position lies more than 4 bytes beyond
// the end (tested after each end_of_slice_flag of 0).
inline bool CabacOverrun(const SingleSlice& s) {
  return int64_t(s.cabac.readByte) > int64_t(s.cabac.endByte) + 4;
}

// The bit position the kernel stores back on leaving: the fetched words,
// clamped to the end of the slice data.
inline int32_t CabacFinalBitPosition(const SingleSlice& s) {
  const int32_t byte = s.cabac.readByte < s.cabac.endByte ? s.cabac.readByte : s.cabac.endByte;
  return byte * 8;
}

}  // namespace H2SINGLE::KERNEL_NS
