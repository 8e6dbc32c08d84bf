#pragma once
// The seeded 64-bit byte hash behind the checksum of the atom packet form.
#include <cstdint>

// h = seed; for each byte b: h = h * 5693 + (b + 1) * 263 (mod 2^64).
// A length of 0 or less returns the seed.
uint64_t HashBytes(const void* data, int32_t length, uint64_t seed);

// The first 12 bytes of a packet header as stored (little-endian): magic,
// fragment length, atom sequence number, checksum.
struct CAtomPacketHeaderStart {
  uint16_t magic;
  uint16_t fragmentLength;
  uint32_t sequenceNumber;
  uint32_t checksum;
};

constexpr uint64_t kPacketHeaderSeed = 0x4C1947CD2995ull;

// HashBytes over the first 8 bytes of a header (magic, fragment length,
// sequence number) with kPacketHeaderSeed. header points at the stored bytes.
uint64_t HashPacketHeaderStart(const void* header);

// Copies the 12-byte start field by field; returns dest.
CAtomPacketHeaderStart* CopyPacketHeaderStart(CAtomPacketHeaderStart* dest,
                                              const CAtomPacketHeaderStart* src);
