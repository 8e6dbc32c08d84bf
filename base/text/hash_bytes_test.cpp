#include "base/text/hash_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HashBytes, KnownAnswers) {
  EXPECT_EQ(HashBytes("abc", 3, 0), 0xC28715DDFBull);
  EXPECT_EQ(HashBytes("abc", 0, 1234), 1234u);
  EXPECT_EQ(HashBytes("abc", -7, 99), 99u);
  // Bytes are unsigned: 0xFF contributes 256 * 263.
  const uint8_t ff = 0xFF;
  EXPECT_EQ(HashBytes(&ff, 1, 0), 256u * 263u);
  // Wraps modulo 2^64 without trapping.
  EXPECT_EQ(HashBytes(&ff, 1, ~0ull), ~0ull * 5693u + 256u * 263u);
}

TEST(HashBytes, PacketHeaderStartSeesOnlyTheFirstEightBytes) {
  uint8_t header[40];
  for (int i = 0; i < 40; ++i) header[i] = uint8_t(i * 7 + 1);
  const uint64_t expected = HashBytes(header, 8, 83671462521237ull);
  EXPECT_EQ(HashPacketHeaderStart(header), expected);
  for (int i = 8; i < 40; ++i) header[i] ^= 0x5A;
  EXPECT_EQ(HashPacketHeaderStart(header + 0), expected);
  header[7] ^= 1;
  EXPECT_NE(HashPacketHeaderStart(header), expected);
  // Any alignment of the stored header.
  uint8_t shifted[41];
  std::memcpy(shifted + 1, header, 40);
  EXPECT_EQ(HashPacketHeaderStart(shifted + 1), HashPacketHeaderStart(header));
}

TEST(HashBytes, CopyPacketHeaderStart) {
  CAtomPacketHeaderStart src{0x63EF, 1200, 0xDEADBEEF, 0x01020304}, dst{};
  EXPECT_EQ(CopyPacketHeaderStart(&dst, &src), &dst);
  EXPECT_EQ(std::memcmp(&src, &dst, sizeof src), 0);
}
