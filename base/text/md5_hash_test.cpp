#include "base/text/md5_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/system/secure_random.h"
#include "base/text/string_builder.h"

namespace {

std::string DigestHex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<uint8_t> DigestFromHex(const std::string& hex) {
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

std::string FinalHex(CMD5Hash& hash) {
  uint8_t digest[16];
  hash.Final(digest);
  return DigestHex(digest, 16);
}

std::string DigestOf(const std::string& text) {
  CMD5Hash hash;
  hash.UpdateBytes(text.data(), text.size());
  return FinalHex(hash);
}

std::string HalvesHex(const CMD5Hash& hash) {
  uint64_t high, low;
  hash.GetHashHalves(high, low);
  char text[33];
  std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

}  // namespace

// RFC 1321 appendix A.5. The empty message is the one exception: a hash that
// took in nothing reads as 16 zero bytes.
TEST(MD5Hash, RfcTestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "00000000000000000000000000000000"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DigestOf(c.text), c.digest);
    CMD5Hash hash;
    hash.UpdateBytes(c.text, std::strlen(c.text));
    EXPECT_EQ(HalvesHex(hash), c.digest);
  }
}

TEST(MD5Hash, MatchesHashlibOnRandomInputsInRandomChunks) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/md5_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int32_t rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dataHex, chunkList, expected;
    fields >> dataHex >> chunkList >> expected;
    const std::vector<uint8_t> data = DigestFromHex(dataHex);
    SCOPED_TRACE("length " + std::to_string(data.size()) + " chunks " + chunkList);
    CMD5Hash hash;
    size_t at = 0;
    std::istringstream chunks(chunkList);
    for (std::string piece; std::getline(chunks, piece, ',');) {
      const size_t n = std::stoul(piece);
      ASSERT_LE(at + n, data.size());
      hash.UpdateBytes(data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(HalvesHex(hash), expected);  // readers leave the hash alone
    EXPECT_EQ(FinalHex(hash), expected);
    ++rows;
  }
  EXPECT_GT(rows, 40);
}

TEST(MD5Hash, FinalResetsAndEmptyReadsAsZero) {
  CMD5Hash hash;
  uint64_t high = 1, low = 1;
  hash.GetHashHalves(high, low);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(hash.GetHash64(), 0u);

  hash.UpdateBytes("abc", 3);
  EXPECT_EQ(FinalHex(hash), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(FinalHex(hash), "00000000000000000000000000000000");
  hash.UpdateBytes("abc", 3);
  EXPECT_EQ(FinalHex(hash), "900150983cd24fb0d6963f7d28e17f72");

  // Reading does not disturb: more updates continue the same message.
  hash.UpdateBytes("a", 1);
  EXPECT_EQ(HalvesHex(hash), "0cc175b9c0f1b6a831c399e269772661");
  hash.UpdateBytes("bc", 2);
  EXPECT_EQ(HalvesHex(hash), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Hash, UUIDShapingAndFoldedForms) {
  CMD5Hash hash;
  hash.UpdateBytes("abc", 3);
  uint8_t uuid[16];
  hash.GetUUIDBytes(uuid);
  EXPECT_EQ(DigestHex(uuid, 16), "9001509838d24fb096953f7d28e17f72");
  EXPECT_EQ(hash.GetHash32(), 0x52a45f27u);

  uint64_t high, low;
  hash.GetHashHalves(high, low);
  EXPECT_EQ(high, 0x900150983cd24fb0ull);
  EXPECT_EQ(low, 0xd6963f7d28e17f72ull);
  EXPECT_EQ(hash.GetHash64(), high ^ low);
  EXPECT_EQ(hash.GetHash32(), static_cast<uint32_t>(high ^ (high >> 32) ^ low ^ (low >> 32)));
  uint64_t words[2];
  hash.GetDigestWords(words);
  EXPECT_EQ(words[0], low);
  EXPECT_EQ(words[1], high);

  uint64_t uhigh, ulow;
  hash.GetUUIDHalves(uhigh, ulow);
  EXPECT_EQ(uhigh, 0x9001509838d24fb0ull);
  EXPECT_EQ(ulow, 0x96953f7d28e17f72ull);
  hash.GetUUID(words);
  EXPECT_EQ(words[0], ulow);
  EXPECT_EQ(words[1], uhigh);

  // Version and variant bits over many digests; the overwritten bits land
  // in d4 and d9.
  for (uint32_t i = 0; i < 64; ++i) {
    CMD5Hash h;
    h.UpdateInt(i, 32);
    uint8_t d[16], u[16];
    CMD5Hash copy = h;
    copy.Final(d);
    h.GetUUIDBytes(u);
    EXPECT_EQ(u[6] >> 4, 4);
    EXPECT_EQ(u[8] >> 6, 2);
    EXPECT_EQ(u[4], d[4] ^ (d[6] >> 4));
    EXPECT_EQ(u[9], d[9] ^ (d[8] >> 6));
    EXPECT_EQ(u[6] & 15, d[6] & 15);
    EXPECT_EQ(u[8] & 0x3F, d[8] & 0x3F);
  }
}

TEST(MD5Hash, ErrorCodeStandsInForTheDigest) {
  CMD5Hash plain;
  plain.UpdateBytes("abc", 3);

  CMD5Hash failed;
  failed.SetErrorCode(static_cast<int32_t>(0x8007000Eu));
  failed.UpdateBytes("abc", 3);
  failed.UpdateString("more");
  EXPECT_EQ(failed.GetByteCount(), 0u);
  uint64_t high = 1, low = 0;
  failed.GetHashHalves(high, low);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(low, 0x8007000Eu);
  EXPECT_EQ(failed.Compare(plain), 1);
  EXPECT_EQ(plain.Compare(failed), -1);

  CMD5Hash sameError;
  sameError.SetErrorCode(static_cast<int32_t>(0x8007000Eu));
  EXPECT_EQ(failed.Compare(sameError), 0);
  CMD5Hash otherError;
  otherError.SetErrorCode(static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(otherError.Compare(failed), -1);

  // The code survives Init and Final.
  failed.Init();
  uint8_t digest[16];
  failed.Final(digest);
  EXPECT_EQ(failed.GetErrorCode(), static_cast<int32_t>(0x8007000Eu));
  // InitRandom clears it.
  failed.InitRandom();
  EXPECT_EQ(failed.GetErrorCode(), 0);
}

TEST(MD5Hash, CompareOrdersByHalves) {
  CMD5Hash a, b;
  a.UpdateBytes("abc", 3);  // 9001...
  b.UpdateBytes("a", 1);    // 0cc1...
  EXPECT_EQ(a.Compare(b), 1);
  EXPECT_EQ(b.Compare(a), -1);
  CMD5Hash c;
  c.UpdateBytes("ab", 2);
  c.UpdateBytes("c", 1);
  EXPECT_EQ(a.Compare(c), 0);
  // High halves equal in no realistic pair; a fresh hash is all zeros and
  // sorts first.
  CMD5Hash empty;
  EXPECT_EQ(empty.Compare(b), -1);
}

TEST(MD5Hash, TypedUpdatesHashTheirBytes) {
  auto same = [](auto&& feedTyped, const void* bytes, size_t n) {
    CMD5Hash typed, raw;
    feedTyped(typed);
    raw.UpdateBytes(bytes, n);
    return typed.Compare(raw) == 0 && typed.GetByteCount() == n;
  };
  const uint8_t le[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateInt(0x04030201u, 32); }, le, 4));
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateInt(0x04030201u, 16); }, le, 2));
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateInt(0x04030201u, 8); }, le, 1));
  const int32_t i32 = -2;
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateInt32(&i32); }, &i32, 4));
  const int64_t i64 = 0x0102030405060708ll;
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateInt64(&i64); }, &i64, 8));
  const double d = 3.25;
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateDouble(d); }, &d, 8));
  const float f = -1.5f;
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateFloat(f); }, &f, 4));
  const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateUUID(uuid); }, uuid, 16));
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateString("abc"); }, "abc", 4));
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateBytesTerminated("abcd", 3); }, "abc", 4));
  const uint8_t zeros[8] = {};
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdateString(nullptr); }, zeros, 8));
  EXPECT_TRUE(same([](CMD5Hash& h) { h.UpdatePointer(nullptr); }, zeros, 8));
  const CStringBuilder text("tex\0t", 0);
  EXPECT_TRUE(same([&](CMD5Hash& h) { h.UpdateStringBuilder(text); }, "tex", 4));
}

TEST(MD5Hash, UpdateFromCallback) {
  CMD5Hash hash;
  EXPECT_EQ(hash.UpdateFromCallback(nullptr), -1);
  EXPECT_EQ(hash.UpdateFromCallback([](uint8_t buffer[16], void*) -> int32_t {
              buffer[0] = 9;
              return 5;
            }),
            5);
  EXPECT_EQ(hash.GetByteCount(), 0u);

  int32_t calls = 0;
  EXPECT_EQ(hash.UpdateFromCallback(
                [](uint8_t buffer[16], void* context) -> int32_t {
                  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
                  buffer[15] = 0x7F;
                  ++*static_cast<int32_t*>(context);
                  return 0;
                },
                &calls),
            0);
  EXPECT_EQ(calls, 1);
  uint8_t expected[16] = {};
  expected[15] = 0x7F;
  CMD5Hash raw;
  raw.UpdateBytes(expected, 16);
  EXPECT_EQ(hash.Compare(raw), 0);
}

TEST(MD5Hash, UpdateHashTakesTheOtherDigest) {
  CMD5Hash inner;
  inner.UpdateBytes("abc", 3);
  uint8_t digest[16];
  CMD5Hash copy = inner;
  copy.Final(digest);

  CMD5Hash outer, expected;
  outer.UpdateHash(inner);
  expected.UpdateBytes(digest, 16);
  EXPECT_EQ(outer.Compare(expected), 0);
  EXPECT_EQ(inner.GetByteCount(), 3u);  // the inner hash is not disturbed

  // Nothing for an empty other or a failed self.
  CMD5Hash untouched;
  untouched.UpdateHash(CMD5Hash());
  EXPECT_EQ(untouched.GetByteCount(), 0u);
  CMD5Hash failed;
  failed.SetErrorCode(-7);
  failed.UpdateHash(inner);
  EXPECT_EQ(failed.GetByteCount(), 0u);

  // A failed other contributes its code in the digest's place.
  CMD5Hash takesError;
  takesError.UpdateHash(failed);
  const uint8_t errorDigest[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF9};
  CMD5Hash errorExpected;
  errorExpected.UpdateBytes(errorDigest, 16);
  EXPECT_EQ(takesError.Compare(errorExpected), 0);
}

TEST(MD5Hash, RandomHashesAndInstanceID) {
  CMD5Hash a, b;
  a.InitRandom();
  b.InitRandom();
  EXPECT_NE(a.Compare(b), 0);
  EXPECT_EQ(a.GetByteCount(), 64u);

  uint64_t first[2] = {};
  GetRandomInstanceID(first);
  EXPECT_NE(first[0] | first[1], 0u);
  EXPECT_EQ((first[0] >> 12) & 15, 4u);  // version nibble
  EXPECT_EQ(first[1] >> 62, 2u);         // variant bits
  std::vector<std::thread> threads;
  std::vector<std::array<uint64_t, 2>> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { GetRandomInstanceID(seen[i].data()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : seen) {
    EXPECT_EQ(id[0], first[0]);
    EXPECT_EQ(id[1], first[1]);
  }
}

TEST(SecureRandom, FillsBuffers) {
  uint8_t a[100] = {}, b[100] = {};
  ASSERT_TRUE(GetSecureRandomBytes(a, sizeof(a)));
  ASSERT_TRUE(GetSecureRandomBytes(b, sizeof(b)));
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_TRUE(GetSecureRandomBytes(a, 0));
}

// A state saved part-way and restored into another hash goes on to the digest
// of the whole input, wherever the cut falls within a block.
TEST(MD5HashTest, SavedStateResumes) {
  std::string text;
  for (int32_t i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  const std::string whole = DigestOf(text);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{55}, size_t{64}, size_t{65}, size_t{130}, size_t{200}}) {
    CMD5Hash first;
    first.UpdateBytes(text.data(), cut);
    CMD5Hash resumed;
    resumed.UpdateBytes("noise", 5);
    resumed.SetState(first.GetByteCount(), first.GetStateWords(), first.GetBlock());
    resumed.UpdateBytes(text.data() + cut, text.size() - cut);
    EXPECT_EQ(FinalHex(resumed), whole) << cut;
  }
}
