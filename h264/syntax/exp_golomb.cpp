#include "h264/syntax/exp_golomb.h"

#include <bit>

#include "codec/bit_source.h"

namespace {

// 64 bits from the read position, big-endian; bytes outside the current
// buffer count as zero. Asks the manager for more first when the buffer holds
// fewer than `wanted` bits.
uint64_t Peek64(CBitSource& reader, int32_t wanted) {
  if (reader.bitCount - reader.bitOffset < wanted && reader.bitOffset >= 0) reader.EnsureBits(wanted);
  if (reader.data == nullptr || reader.bitOffset < 0) return 0;
  const int64_t bytes = reader.bitCount / 8 + ((reader.bitCount & 7) != 0 ? 1 : 0);
  const int64_t first = reader.bitOffset >> 3;
  uint64_t word = 0;
  for (int64_t i = 0; i < 8; ++i) {
    const int64_t at = first + i;
    word = (word << 8) | (at < bytes ? reader.data[at] : 0u);
  }
  // Bits of a partial last byte beyond bitCount also read as zero.
  const int64_t validBits = static_cast<int64_t>(reader.bitCount) - reader.bitOffset + (reader.bitOffset & 7);
  if (validBits <= 0) return 0;
  if (validBits < 64) word &= ~(~uint64_t{0} >> validBits);
  return word << (reader.bitOffset & 7);
}

void Skip(CBitSource& reader, int32_t n) {
  // Positions stay far below int32's range: a parser reads a few thousand
  // bits at most, and the trailing checks refuse any position past the end.
  if (reader.bitOffset <= 0x3FFFFFFF) reader.bitOffset += n;
}

}  // namespace

uint32_t ReadLongBits(CBitSource& reader, int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  const uint64_t word = Peek64(reader, n);
  Skip(reader, n);
  return static_cast<uint32_t>(word >> (64 - n));
}

int32_t ReadExpGolomb(CBitSource& reader) {
  const uint64_t word = Peek64(reader, 49);
  const int32_t zeros = word == 0 ? 64 : std::countl_zero(word);
  if (zeros > 24) return kExpGolombError;
  const int32_t length = 2 * zeros + 1;
  Skip(reader, length);
  return static_cast<int32_t>((word >> (64 - length)) - 1);
}

int32_t ReadSignedExpGolomb(CBitSource& reader) {
  const int32_t k = ReadExpGolomb(reader);
  if (k == kExpGolombError) return kExpGolombError;
  return (k & 1) != 0 ? (k + 1) / 2 : -(k / 2);
}

uint32_t ReadLongExpGolomb(CBitSource& reader) {
  const uint64_t word = Peek64(reader, 63);
  const int32_t zeros = word == 0 ? 64 : std::countl_zero(word);
  if (zeros > 31) return kLongExpGolombError;
  // The code can be 63 bits long: the zeros first, then the rest.
  Skip(reader, zeros);
  return static_cast<uint32_t>((uint64_t{ReadLongBits(reader, zeros + 1)}) - 1);
}

bool CheckTrailingBits(CBitSource& reader, bool alignAnyway) {
  const int32_t rest = 8 - (reader.bitOffset & 7);
  const uint32_t bits = static_cast<uint32_t>(Peek64(reader, rest) >> (64 - rest));
  const bool ok = bits == (1u << (rest - 1)) && reader.bitOffset + rest <= reader.bitCount;
  if (ok || alignAnyway) Skip(reader, rest);
  return ok;
}

bool RbspWithin(const CBitSource& reader) {
  return reader.bitOffset >= 0 && reader.bitOffset <= reader.bitCount;
}
