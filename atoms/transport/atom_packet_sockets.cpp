/*
 * Converts packet headers to and from their wire bytes, and holds the fragment checksum, the size
 * check and the refusal that both packet sockets share.
 */
#include "atoms/transport/atom_packet_sockets.h"

namespace {

void StoreLE(uint8_t* out, uint64_t value, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadLE(const uint8_t* in, int32_t bytes) {
  uint64_t value = 0;
  // Widened before the shift: an 8-byte field shifts by up to 56 bits, too far for a promoted int.
  for (int32_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

void CAtomPacketHeader::Store(uint8_t* out) const {
  // Low byte first on any host: 0x63EF goes out as EF 63. Load must mirror these offsets and
  // widths.
  StoreLE(out + 0, magic, 2);
  StoreLE(out + 2, fragmentLength, 2);
  StoreLE(out + 4, sequence, 4);
  StoreLE(out + 8, checksum, 4);
  StoreLE(out + 12, offset, 4);
  StoreLE(out + 16, total, 4);
  StoreLE(out + 20, firstWord, 4);
  StoreLE(out + 24, uuid.low, 8);
  StoreLE(out + 32, uuid.high, 8);
}

// Checks nothing; the reader tests IsWellFormed before it uses a length or offset.
CAtomPacketHeader CAtomPacketHeader::Load(const uint8_t* in) {
  CAtomPacketHeader header;
  header.magic = static_cast<uint16_t>(LoadLE(in + 0, 2));
  header.fragmentLength = static_cast<uint16_t>(LoadLE(in + 2, 2));
  header.sequence = static_cast<uint32_t>(LoadLE(in + 4, 4));
  header.checksum = static_cast<uint32_t>(LoadLE(in + 8, 4));
  header.offset = static_cast<uint32_t>(LoadLE(in + 12, 4));
  header.total = static_cast<uint32_t>(LoadLE(in + 16, 4));
  header.firstWord = static_cast<uint32_t>(LoadLE(in + 20, 4));
  header.uuid.low = LoadLE(in + 24, 8);
  header.uuid.high = LoadLE(in + 32, 8);
  return header;
}

uint32_t AtomPacketChecksum(const uint8_t* bytes, int32_t length) {
  const uint64_t h = HashBytes(bytes, length, 0);
  const uint32_t folded = static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
  // IsWellFormed rejects checksum 0, so a fragment that folds to 0 would otherwise never be
  // accepted.
  return folded != 0 ? folded : 1;
}

namespace atom_packet {

void CheckPacketSize(const CDataTraits& byteTraits, int64_t packetSize) {
  // Keeps the fragment's byte count within the 16-bit fragmentLength: with 8-byte units, 8191 pass
  // (65,528 bytes) and 8192 are refused. A packet with no room beyond its header passes here;
  // DoWrite refuses it.
  if (!atom_stream::IsByteSocketTraits(byteTraits) || packetSize <= 0 ||
      packetSize * byteTraits.unitSize >= 65536) {
    ThrowIfFailed(kSocketParameterError);
  }
}

int64_t Refuse(CDataSocketRequest& request, UlqResult code) {
  request.SetResult(code, -1);
  request.transferred = -1;
  return request.Finish();
}

}  // namespace atom_packet
