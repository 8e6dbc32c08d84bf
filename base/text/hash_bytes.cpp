#include "base/text/hash_bytes.h"

#include <cstring>

uint64_t HashBytes(const void* data, int32_t length, uint64_t seed) {
  uint64_t h = seed;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) h = h * 5693u + (uint64_t{p[i]} + 1u) * 263u;
  return h;
}

uint64_t HashPacketHeaderStart(const void* header) {
  // Hash an aligned copy: the header may sit at any offset of a datagram.
  CAtomPacketHeaderStart start;
  std::memcpy(&start, header, sizeof start);
  return HashBytes(&start, 8, kPacketHeaderSeed);
}

CAtomPacketHeaderStart* CopyPacketHeaderStart(CAtomPacketHeaderStart* dest,
                                              const CAtomPacketHeaderStart* src) {
  dest->magic = src->magic;
  dest->fragmentLength = src->fragmentLength;
  dest->sequenceNumber = src->sequenceNumber;
  dest->checksum = src->checksum;
  return dest;
}
