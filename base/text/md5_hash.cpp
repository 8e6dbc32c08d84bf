#include "base/text/md5_hash.h"

#include <cstdlib>
#include <cstring>

#include "base/system/mem_utils.h"
#include "base/objects/once_static.h"
#include "base/system/secure_random.h"
#include "base/text/string_builder.h"

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// RFC 1321 section 3.4: per-step additive constants (floor(abs(sin(i + 1)) x 2^32))
// and rotation amounts.
constexpr uint32_t kSine[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u,
    0xFD469501u, 0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u,
    0xA679438Eu, 0x49B40821u, 0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du,
    0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u, 0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu,
    0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au, 0xFFFA3942u, 0x8771F681u, 0x6D9D6122u,
    0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u, 0x289B7EC6u, 0xEAA127FAu,
    0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u, 0xF4292244u,
    0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu,
    0xEB86D391u};

inline uint32_t RotateLeft(uint32_t x, int32_t n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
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

void CMD5Hash::Transform(const uint8_t* block) noexcept {
  uint32_t x[16];
  for (int32_t i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];

#define TARNIX_MD5_STEP(f, a, b, c, d, k, s, i) \
  a = b + RotateLeft(a + (f) + x[k] + kSine[i], s)
#define F(b, c, d) (((c ^ d) & b) ^ d)
#define G(b, c, d) (((b ^ c) & d) ^ c)
#define H(b, c, d) (b ^ c ^ d)
#define I(b, c, d) (c ^ (b | ~d))
  for (int32_t i = 0; i < 16; i += 4) {
    TARNIX_MD5_STEP(F(b, c, d), a, b, c, d, i, 7, i);
    TARNIX_MD5_STEP(F(a, b, c), d, a, b, c, i + 1, 12, i + 1);
    TARNIX_MD5_STEP(F(d, a, b), c, d, a, b, i + 2, 17, i + 2);
    TARNIX_MD5_STEP(F(c, d, a), b, c, d, a, i + 3, 22, i + 3);
  }
  for (int32_t i = 16; i < 32; i += 4) {
    TARNIX_MD5_STEP(G(b, c, d), a, b, c, d, (5 * i + 1) & 15, 5, i);
    TARNIX_MD5_STEP(G(a, b, c), d, a, b, c, (5 * i + 6) & 15, 9, i + 1);
    TARNIX_MD5_STEP(G(d, a, b), c, d, a, b, (5 * i + 11) & 15, 14, i + 2);
    TARNIX_MD5_STEP(G(c, d, a), b, c, d, a, (5 * i + 16) & 15, 20, i + 3);
  }
  for (int32_t i = 32; i < 48; i += 4) {
    TARNIX_MD5_STEP(H(b, c, d), a, b, c, d, (3 * i + 5) & 15, 4, i);
    TARNIX_MD5_STEP(H(a, b, c), d, a, b, c, (3 * i + 8) & 15, 11, i + 1);
    TARNIX_MD5_STEP(H(d, a, b), c, d, a, b, (3 * i + 11) & 15, 16, i + 2);
    TARNIX_MD5_STEP(H(c, d, a), b, c, d, a, (3 * i + 14) & 15, 23, i + 3);
  }
  for (int32_t i = 48; i < 64; i += 4) {
    TARNIX_MD5_STEP(I(b, c, d), a, b, c, d, (7 * i) & 15, 6, i);
    TARNIX_MD5_STEP(I(a, b, c), d, a, b, c, (7 * i + 7) & 15, 10, i + 1);
    TARNIX_MD5_STEP(I(d, a, b), c, d, a, b, (7 * i + 14) & 15, 15, i + 2);
    TARNIX_MD5_STEP(I(c, d, a), b, c, d, a, (7 * i + 21) & 15, 21, i + 3);
  }
#undef F
#undef G
#undef H
#undef I
#undef TARNIX_MD5_STEP

  mState[0] += a;
  mState[1] += b;
  mState[2] += c;
  mState[3] += d;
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
    Transform(mBlock);
  }
  // Whole blocks straight from the caller's buffer.
  for (; length >= 64; in += 64, length -= 64) Transform(in);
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
    Transform(mBlock);
    std::memset(mBlock, 0, 56);
  } else {
    std::memset(mBlock + pending + 1, 0, 55 - pending);
  }
  for (int32_t i = 0; i < 8; ++i) mBlock[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  Transform(mBlock);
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
