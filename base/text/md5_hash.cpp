#include "base/text/md5_hash.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "base/system/mem_utils.h"
#include "base/objects/once_static.h"
#include "base/system/secure_random.h"
#include "base/text/string_builder.h"

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Compiles to a single rotate instruction: the count is a constant in every use.
template <int32_t N>
inline uint32_t RotateLeft(uint32_t x) {
  return (x << N) | (x >> (32 - N));
}

// memcpy lets the compiler use one plain load; the byte swap is only for
// big-endian hosts, where MD5's little-endian words need it.
inline uint32_t LoadWordLE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) {
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
  return v;
}

// RFC 1321 section 3.4 as 64 written-out steps. Each round's function is in the
// form that keeps the fewest operations on the chain through b: the parts that
// depend only on c and d (and the word plus constant) are ready before b is.
//   F: d ^ (b & (c ^ d))           chain: and, xor
//   G: (b & d) + (c & ~d)          the two halves share no bits, so '+' is '|';
//                                  c & ~d is added to a before b arrives.
//   H: b ^ (c ^ d)                 chain: xor
//   I: c ^ (b | ~d)                chain: or, xor
// Processes count whole blocks, keeping the state in registers between them.
void CompressBlocks(uint32_t state[4], const uint8_t* in, size_t count) noexcept {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, in += 64) {
    const uint32_t x0 = LoadWordLE(in + 0), x1 = LoadWordLE(in + 4), x2 = LoadWordLE(in + 8),
                   x3 = LoadWordLE(in + 12), x4 = LoadWordLE(in + 16), x5 = LoadWordLE(in + 20),
                   x6 = LoadWordLE(in + 24), x7 = LoadWordLE(in + 28), x8 = LoadWordLE(in + 32),
                   x9 = LoadWordLE(in + 36), x10 = LoadWordLE(in + 40), x11 = LoadWordLE(in + 44),
                   x12 = LoadWordLE(in + 48), x13 = LoadWordLE(in + 52), x14 = LoadWordLE(in + 56),
                   x15 = LoadWordLE(in + 60);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

#define TARNIX_MD5_F(a, b, c, d, x, s, k) \
  a += (x) + (k); \
  a += (d) ^ ((b) & ((c) ^ (d))); \
  a = RotateLeft<s>(a) + (b)
#define TARNIX_MD5_G(a, b, c, d, x, s, k) \
  a += (x) + (k) + ((c) & ~(d)); \
  a += (b) & (d); \
  a = RotateLeft<s>(a) + (b)
#define TARNIX_MD5_H(a, b, c, d, x, s, k) \
  a += (x) + (k); \
  a += (b) ^ ((c) ^ (d)); \
  a = RotateLeft<s>(a) + (b)
#define TARNIX_MD5_I(a, b, c, d, x, s, k) \
  a += (x) + (k); \
  a += (c) ^ ((b) | ~(d)); \
  a = RotateLeft<s>(a) + (b)

    TARNIX_MD5_F(a, b, c, d, x0, 7, 0xD76AA478u);
    TARNIX_MD5_F(d, a, b, c, x1, 12, 0xE8C7B756u);
    TARNIX_MD5_F(c, d, a, b, x2, 17, 0x242070DBu);
    TARNIX_MD5_F(b, c, d, a, x3, 22, 0xC1BDCEEEu);
    TARNIX_MD5_F(a, b, c, d, x4, 7, 0xF57C0FAFu);
    TARNIX_MD5_F(d, a, b, c, x5, 12, 0x4787C62Au);
    TARNIX_MD5_F(c, d, a, b, x6, 17, 0xA8304613u);
    TARNIX_MD5_F(b, c, d, a, x7, 22, 0xFD469501u);
    TARNIX_MD5_F(a, b, c, d, x8, 7, 0x698098D8u);
    TARNIX_MD5_F(d, a, b, c, x9, 12, 0x8B44F7AFu);
    TARNIX_MD5_F(c, d, a, b, x10, 17, 0xFFFF5BB1u);
    TARNIX_MD5_F(b, c, d, a, x11, 22, 0x895CD7BEu);
    TARNIX_MD5_F(a, b, c, d, x12, 7, 0x6B901122u);
    TARNIX_MD5_F(d, a, b, c, x13, 12, 0xFD987193u);
    TARNIX_MD5_F(c, d, a, b, x14, 17, 0xA679438Eu);
    TARNIX_MD5_F(b, c, d, a, x15, 22, 0x49B40821u);

    TARNIX_MD5_G(a, b, c, d, x1, 5, 0xF61E2562u);
    TARNIX_MD5_G(d, a, b, c, x6, 9, 0xC040B340u);
    TARNIX_MD5_G(c, d, a, b, x11, 14, 0x265E5A51u);
    TARNIX_MD5_G(b, c, d, a, x0, 20, 0xE9B6C7AAu);
    TARNIX_MD5_G(a, b, c, d, x5, 5, 0xD62F105Du);
    TARNIX_MD5_G(d, a, b, c, x10, 9, 0x02441453u);
    TARNIX_MD5_G(c, d, a, b, x15, 14, 0xD8A1E681u);
    TARNIX_MD5_G(b, c, d, a, x4, 20, 0xE7D3FBC8u);
    TARNIX_MD5_G(a, b, c, d, x9, 5, 0x21E1CDE6u);
    TARNIX_MD5_G(d, a, b, c, x14, 9, 0xC33707D6u);
    TARNIX_MD5_G(c, d, a, b, x3, 14, 0xF4D50D87u);
    TARNIX_MD5_G(b, c, d, a, x8, 20, 0x455A14EDu);
    TARNIX_MD5_G(a, b, c, d, x13, 5, 0xA9E3E905u);
    TARNIX_MD5_G(d, a, b, c, x2, 9, 0xFCEFA3F8u);
    TARNIX_MD5_G(c, d, a, b, x7, 14, 0x676F02D9u);
    TARNIX_MD5_G(b, c, d, a, x12, 20, 0x8D2A4C8Au);

    TARNIX_MD5_H(a, b, c, d, x5, 4, 0xFFFA3942u);
    TARNIX_MD5_H(d, a, b, c, x8, 11, 0x8771F681u);
    TARNIX_MD5_H(c, d, a, b, x11, 16, 0x6D9D6122u);
    TARNIX_MD5_H(b, c, d, a, x14, 23, 0xFDE5380Cu);
    TARNIX_MD5_H(a, b, c, d, x1, 4, 0xA4BEEA44u);
    TARNIX_MD5_H(d, a, b, c, x4, 11, 0x4BDECFA9u);
    TARNIX_MD5_H(c, d, a, b, x7, 16, 0xF6BB4B60u);
    TARNIX_MD5_H(b, c, d, a, x10, 23, 0xBEBFBC70u);
    TARNIX_MD5_H(a, b, c, d, x13, 4, 0x289B7EC6u);
    TARNIX_MD5_H(d, a, b, c, x0, 11, 0xEAA127FAu);
    TARNIX_MD5_H(c, d, a, b, x3, 16, 0xD4EF3085u);
    TARNIX_MD5_H(b, c, d, a, x6, 23, 0x04881D05u);
    TARNIX_MD5_H(a, b, c, d, x9, 4, 0xD9D4D039u);
    TARNIX_MD5_H(d, a, b, c, x12, 11, 0xE6DB99E5u);
    TARNIX_MD5_H(c, d, a, b, x15, 16, 0x1FA27CF8u);
    TARNIX_MD5_H(b, c, d, a, x2, 23, 0xC4AC5665u);

    TARNIX_MD5_I(a, b, c, d, x0, 6, 0xF4292244u);
    TARNIX_MD5_I(d, a, b, c, x7, 10, 0x432AFF97u);
    TARNIX_MD5_I(c, d, a, b, x14, 15, 0xAB9423A7u);
    TARNIX_MD5_I(b, c, d, a, x5, 21, 0xFC93A039u);
    TARNIX_MD5_I(a, b, c, d, x12, 6, 0x655B59C3u);
    TARNIX_MD5_I(d, a, b, c, x3, 10, 0x8F0CCC92u);
    TARNIX_MD5_I(c, d, a, b, x10, 15, 0xFFEFF47Du);
    TARNIX_MD5_I(b, c, d, a, x1, 21, 0x85845DD1u);
    TARNIX_MD5_I(a, b, c, d, x8, 6, 0x6FA87E4Fu);
    TARNIX_MD5_I(d, a, b, c, x15, 10, 0xFE2CE6E0u);
    TARNIX_MD5_I(c, d, a, b, x6, 15, 0xA3014314u);
    TARNIX_MD5_I(b, c, d, a, x13, 21, 0x4E0811A1u);
    TARNIX_MD5_I(a, b, c, d, x4, 6, 0xF7537E82u);
    TARNIX_MD5_I(d, a, b, c, x11, 10, 0xBD3AF235u);
    TARNIX_MD5_I(c, d, a, b, x2, 15, 0x2AD7D2BBu);
    TARNIX_MD5_I(b, c, d, a, x9, 21, 0xEB86D391u);

#undef TARNIX_MD5_F
#undef TARNIX_MD5_G
#undef TARNIX_MD5_H
#undef TARNIX_MD5_I

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int32_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void StoreBE64(uint8_t* p, uint64_t v) {
  for (int32_t i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void ShapeUUIDHalves(uint64_t& high, uint64_t& low) {
  uint8_t d[16];
  StoreBE64(d, high);
  StoreBE64(d + 8, low);
  // Version 4: the overwritten version nibble goes into d4's low nibble.
  d[4] = static_cast<uint8_t>(d[4] ^ (d[6] >> 4));
  d[6] = static_cast<uint8_t>((d[6] & 0x0F) | 0x40);
  // Variant 10: the overwritten two bits go into d9's two lowest bits.
  d[9] = static_cast<uint8_t>(d[9] ^ (d[8] >> 6));
  d[8] = static_cast<uint8_t>((d[8] & 0x3F) | 0x80);
  high = LoadBE64(d);
  low = LoadBE64(d + 8);
}

}  // namespace

void CMD5Hash::Init() noexcept {
  mByteCount = 0;
  std::memcpy(mState, kInitialState, sizeof(mState));
  std::memset(mBlock, 0, sizeof(mBlock));
}

void CMD5Hash::SetState(uint64_t byteCount, const uint32_t words[4], const uint8_t block[64]) noexcept {
  mByteCount = byteCount;
  std::memcpy(mState, words, sizeof(mState));
  std::memcpy(mBlock, block, sizeof(mBlock));
}

void CMD5Hash::Update(const void* data, size_t length) noexcept {
  if (mErrorCode != 0 || length == 0) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t pending = static_cast<size_t>(mByteCount % 64);
  mByteCount += length;
  if (pending > 0) {
    const size_t take = length < 64 - pending ? length : 64 - pending;
    std::memcpy(mBlock + pending, in, take);
    in += take;
    length -= take;
    pending += take;
    if (pending < 64) return;
    CompressBlocks(mState, mBlock, 1);
  }
  // Whole blocks straight from the caller's buffer, in one call so the state
  // stays in registers across them.
  const size_t whole = length / 64;
  if (whole > 0) {
    CompressBlocks(mState, in, whole);
    in += whole * 64;
    length -= whole * 64;
  }
  if (length > 0) std::memcpy(mBlock, in, length);
}

void CMD5Hash::UpdateBytes(const void* data, size_t length) noexcept {
  if (data == nullptr) return;
  Update(data, length);
}

void CMD5Hash::UpdateInt(uint32_t value, int32_t bitCount) noexcept {
  int32_t bytes = bitCount / 8;
  if (bytes <= 0) return;
  if (bytes > 4) bytes = 4;
  uint8_t le[4];
  StoreLE32(le, value);
  Update(le, static_cast<size_t>(bytes));
}

void CMD5Hash::UpdateInt32(const int32_t* value) noexcept { UpdateBytes(value, 4); }
void CMD5Hash::UpdateInt32(const uint32_t* value) noexcept { UpdateBytes(value, 4); }
void CMD5Hash::UpdateInt64(const int64_t* value) noexcept { UpdateBytes(value, 8); }
void CMD5Hash::UpdateInt64(const uint64_t* value) noexcept { UpdateBytes(value, 8); }

void CMD5Hash::UpdatePointer(const void* pointer) noexcept {
  const uint64_t value = reinterpret_cast<uintptr_t>(pointer);
  Update(&value, 8);
}

void CMD5Hash::UpdateUUID(const void* uuid16) noexcept { UpdateBytes(uuid16, 16); }
void CMD5Hash::UpdateFloat(float value) noexcept { Update(&value, 4); }
void CMD5Hash::UpdateDouble(double value) noexcept { Update(&value, 8); }

void CMD5Hash::UpdateString(const char* text) noexcept {
  if (text == nullptr) {
    UpdatePointer(nullptr);
    return;
  }
  Update(text, std::strlen(text) + 1);
}

void CMD5Hash::UpdateBytesTerminated(const void* data, size_t length) noexcept {
  if (data != nullptr) Update(data, length);
  const uint8_t zero = 0;
  Update(&zero, 1);
}

void CMD5Hash::UpdateStringBuilder(const CStringBuilder& text) noexcept {
  UpdateBytesTerminated(text.GetText(), static_cast<size_t>(text.GetLength()));
}

int32_t CMD5Hash::UpdateFromCallback(FillCallback fill, void* context) {
  if (fill == nullptr) return -1;
  uint8_t buffer[16] = {};
  const int32_t result = fill(buffer, context);
  if (result != 0) return result;
  Update(buffer, sizeof(buffer));
  return 0;
}

void CMD5Hash::UpdateHash(const CMD5Hash& other) noexcept {
  if (mErrorCode != 0) return;
  if (other.mErrorCode == 0 && other.mByteCount == 0) return;
  uint64_t high, low;
  other.GetHashHalves(high, low);
  uint8_t digest[16];
  StoreBE64(digest, high);
  StoreBE64(digest + 8, low);
  Update(digest, sizeof(digest));
}

void CMD5Hash::Final(uint8_t digest[16]) noexcept {
  if (mByteCount == 0) {
    std::memset(digest, 0, 16);
    Init();
    return;
  }
  const uint64_t bits = mByteCount * 8;
  const size_t pending = static_cast<size_t>(mByteCount % 64);
  mBlock[pending] = 0x80;
  if (pending >= 56) {
    std::memset(mBlock + pending + 1, 0, 63 - pending);
    CompressBlocks(mState, mBlock, 1);
    std::memset(mBlock, 0, 56);
  } else {
    std::memset(mBlock + pending + 1, 0, 55 - pending);
  }
  for (int32_t i = 0; i < 8; ++i) mBlock[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  CompressBlocks(mState, mBlock, 1);
  for (int32_t i = 0; i < 4; ++i) StoreLE32(digest + 4 * i, mState[i]);
  Init();
}

void CMD5Hash::GetHashHalves(uint64_t& high, uint64_t& low) const noexcept {
  if (mErrorCode != 0) {
    high = 0;
    low = static_cast<uint32_t>(mErrorCode);
    return;
  }
  CMD5Hash copy(*this);
  uint8_t digest[16];
  copy.Final(digest);
  high = LoadBE64(digest);
  low = LoadBE64(digest + 8);
}

uint64_t CMD5Hash::GetHash64() const noexcept {
  uint64_t high, low;
  GetHashHalves(high, low);
  return high ^ low;
}

uint32_t CMD5Hash::GetHash32() const noexcept {
  const uint64_t x = GetHash64();
  return static_cast<uint32_t>((x >> 32) ^ x);
}

void CMD5Hash::GetDigestWords(uint64_t words[2]) const noexcept {
  GetHashHalves(words[1], words[0]);
}

void CMD5Hash::GetUUIDHalves(uint64_t& high, uint64_t& low) const noexcept {
  GetHashHalves(high, low);
  ShapeUUIDHalves(high, low);
}

void CMD5Hash::GetUUID(uint64_t words[2]) const noexcept { GetUUIDHalves(words[1], words[0]); }

void CMD5Hash::GetUUIDBytes(uint8_t bytes[16]) const noexcept {
  uint64_t high, low;
  GetUUIDHalves(high, low);
  StoreBE64(bytes, high);
  StoreBE64(bytes + 8, low);
}

int32_t CMD5Hash::Compare(const CMD5Hash& other) const noexcept {
  if (mErrorCode != 0 || mErrorCode != other.mErrorCode) {
    const uint32_t a = static_cast<uint32_t>(mErrorCode);
    const uint32_t b = static_cast<uint32_t>(other.mErrorCode);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  uint64_t ah, al, bh, bl;
  GetHashHalves(ah, al);
  other.GetHashHalves(bh, bl);
  if (ah != bh) return ah < bh ? -1 : 1;
  if (al != bl) return al < bl ? -1 : 1;
  return 0;
}

namespace {

// Spreads the bits of two pseudo-random values over a 64-bit word.
uint64_t MixRandom(uint64_t first, uint64_t second) {
  return first * 0x9E3779B97F4A7C15ull ^ (second << 31 | second >> 33);
}

uint64_t PseudoRandomPair() {
  const uint64_t first = static_cast<uint64_t>(std::rand());
  return MixRandom(first, static_cast<uint64_t>(std::rand()));
}

}  // namespace

void CMD5Hash::InitRandom() {
  Init();
  mErrorCode = 0;
  const uint64_t tscStart = ReadCpuTimeStamp();
  uint64_t noise[8];
  noise[0] = GetSystemTickCount();
  {
    void* block = std::malloc(static_cast<size_t>(std::rand() % 1024 + 1));
    noise[1] = reinterpret_cast<uintptr_t>(block);
    std::free(block);
  }
  noise[2] = PseudoRandomPair();
  noise[3] = GetSystemTickCount() * 11;
  noise[4] = PseudoRandomPair();
  noise[6] = GetSystemTickCount() * 19 + 12321;
  noise[7] = PseudoRandomPair();
  noise[5] = (tscStart << 32) | (ReadCpuTimeStamp() & 0xFFFFFFFFu);
  // The recipe above is guessable by anyone who knows roughly when and where
  // the process ran; identifiers handed to peers need the system's secure
  // source. It is folded in on top, so a failing source still leaves noise.
  uint64_t secure[8];
  if (GetSecureRandomBytes(secure, sizeof(secure))) {
    for (int32_t i = 0; i < 8; ++i) noise[i] ^= secure[i];
  }
  Update(noise, sizeof(noise));
}

namespace {

struct CRandomInstanceID {
  uint64_t high = 0;
  uint64_t low = 0;
  CRandomInstanceID() {
    CMD5Hash hash;
    hash.InitRandom();
    hash.GetUUIDHalves(high, low);
  }
};

TOnceStatic<CRandomInstanceID> sRandomInstanceID;

}  // namespace

void GetRandomInstanceID(uint64_t words[2]) {
  const CRandomInstanceID& id = sRandomInstanceID.Get();
  words[0] = id.high;
  words[1] = id.low;
}
