#pragma once
// Bit-level readers shared by the parameter-set, slice-header and SEI parsers.
//
// They read at the reader's position in its current buffer. Bits behind the
// end of the buffer read as zeros (never the slack bytes behind it), so a
// truncated unit makes the Exp-Golomb readers answer their error value and a
// parser that keeps reading cannot wander through memory: every parser also
// checks at its end (CheckTrailingBits, RbspWithin) that it stayed inside.
#include <cstdint>

class CBitSource;

// The error answer of ReadExpGolomb and ReadSignedExpGolomb.
inline constexpr int32_t kExpGolombError = 0x7FFFFFFF;
// The error answer of ReadLongExpGolomb.
inline constexpr uint32_t kLongExpGolombError = 0xFFFFFFFFu;

// ue(v) with at most 24 leading zero bits; kExpGolombError (position kept)
// for more.
int32_t ReadExpGolomb(CBitSource& reader);
// se(v) over the same code; kExpGolombError when the code is unreadable.
int32_t ReadSignedExpGolomb(CBitSource& reader);
// ue(v) with up to 31 leading zero bits; kLongExpGolombError when 32 zero
// bits follow.
uint32_t ReadLongExpGolomb(CBitSource& reader);
// An n-bit field, 0 <= n <= 32.
uint32_t ReadLongBits(CBitSource& reader, int32_t n);
// One bit.
inline bool ReadFlag(CBitSource& reader) { return ReadLongBits(reader, 1) != 0; }
// True when the bits up to the end of the current byte are 1 then zeros; the
// position then moves to the next byte boundary (on false only when
// alignAnyway is set).
bool CheckTrailingBits(CBitSource& reader, bool alignAnyway);
// True while the read position has not passed the end of the buffer.
bool RbspWithin(const CBitSource& reader);

// The parsers' checked reads, short because every syntax element uses one:
// the value goes to out only when it reads and lies within the bounds.
namespace exp_golomb {

// ue(v) of at most maxValue.
inline bool Ue(CBitSource& reader, int32_t& out, int32_t maxValue) {
  const int32_t v = ReadExpGolomb(reader);
  if (v == kExpGolombError || v > maxValue) return false;
  out = v;
  return true;
}

// se(v) within [minValue, maxValue].
inline bool Se(CBitSource& reader, int32_t& out, int32_t minValue = INT32_MIN, int32_t maxValue = INT32_MAX) {
  const int32_t v = ReadSignedExpGolomb(reader);
  if (v == kExpGolombError || v < minValue || v > maxValue) return false;
  out = v;
  return true;
}

}  // namespace exp_golomb
