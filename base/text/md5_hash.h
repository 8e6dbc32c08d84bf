#pragma once
// CMD5Hash: the system's one hash. Standard MD5 (RFC 1321) with a few rules of
// our own: a stored error code stands in for the digest, a hash that took in
// no bytes reads as 16 zero bytes, typed updates, and several ways to read the
// digest (halves, folded, shaped as a version-4 UUID) without finalising it.
#include <cstddef>
#include <cstdint>

class CStringBuilder;

class CMD5Hash {
 public:
  // Fills a 16-byte buffer (which starts zeroed); 0 means success.
  using FillCallback = int32_t (*)(uint8_t buffer[16], void* context);

  CMD5Hash() noexcept { Init(); }

  // Byte count 0, MD5 initial state, block cleared. The error code stays.
  void Init() noexcept;
  // Init, error code 0, then a 64-byte block of noise: the operating
  // system's secure random source mixed with ticks, heap addresses,
  // pseudo-random values and time-stamp counter reads.
  void InitRandom();

  // The error code: 0 normally. While it is not 0 the hash stands for that
  // error; updates are ignored and the readers report the code.
  void SetErrorCode(int32_t code) noexcept { mErrorCode = code; }
  int32_t GetErrorCode() const noexcept { return mErrorCode; }
  bool HasError() const noexcept { return mErrorCode != 0; }

  // Updates; each is ignored while an error code is stored.
  void UpdateBytes(const void* data, size_t length) noexcept;
  // The first bitCount / 8 bytes of value, little-endian (bitCount <= 32).
  void UpdateInt(uint32_t value, int32_t bitCount) noexcept;
  void UpdateInt32(const int32_t* value) noexcept;
  void UpdateInt32(const uint32_t* value) noexcept;
  void UpdateInt64(const int64_t* value) noexcept;
  void UpdateInt64(const uint64_t* value) noexcept;
  // The 8 bytes of the pointer value (zero-extended where pointers are
  // narrower), so digests agree between builds.
  void UpdatePointer(const void* pointer) noexcept;
  void UpdateUUID(const void* uuid16) noexcept;
  void UpdateFloat(float value) noexcept;
  void UpdateDouble(double value) noexcept;
  // The bytes including the terminator; null hashes as UpdatePointer(null).
  void UpdateString(const char* text) noexcept;
  // The bytes, then one zero byte.
  void UpdateBytesTerminated(const void* data, size_t length) noexcept;
  // A builder's text: its length bytes, then one zero byte.
  void UpdateStringBuilder(const CStringBuilder& text) noexcept;
  // Null function: -1. A non-zero answer is returned without hashing;
  // otherwise the 16 bytes are hashed and 0 returned.
  int32_t UpdateFromCallback(FillCallback fill, void* context = nullptr);
  // The other hash's current digest (16 bytes). Nothing when this hash holds
  // an error code, or when the other holds none and has hashed nothing.
  void UpdateHash(const CMD5Hash& other) noexcept;

  // The digest, then back to the initial state (error code unchanged). A hash
  // that took in no bytes since Init gives 16 zero bytes.
  void Final(uint8_t digest[16]) noexcept;

  // Readers work on a copy, so the hash can go on taking updates.
  // Digest bytes d0..d7 big-endian in high, d8..d15 in low; with an error
  // code: high 0, low the code as an unsigned 32-bit value.
  void GetHashHalves(uint64_t& high, uint64_t& low) const noexcept;
  uint64_t GetHash64() const noexcept;
  uint32_t GetHash32() const noexcept;
  // words[0] = low, words[1] = high.
  void GetDigestWords(uint64_t words[2]) const noexcept;
  // The halves shaped as a version-4 UUID; the overwritten version and
  // variant bits are XORed into neighbouring bits first.
  void GetUUIDHalves(uint64_t& high, uint64_t& low) const noexcept;
  // words[0] = low, words[1] = high (shaped).
  void GetUUID(uint64_t words[2]) const noexcept;
  // The shaped UUID in its usual byte order.
  void GetUUIDBytes(uint8_t bytes[16]) const noexcept;

  // -1, 0 or 1: by error codes (unsigned) when this one holds one or they
  // differ, else by the high and then the low halves (unsigned).
  int32_t Compare(const CMD5Hash& other) const noexcept;

  // Bytes taken in since the last Init or Final.
  uint64_t GetByteCount() const noexcept { return mByteCount; }

  // The running state, so that a hash can be saved part-way and resumed:
  // the words A, B, C, D and the 64-byte block whose first
  // GetByteCount() % 64 bytes wait for the next transform (the rest is left
  // over from earlier blocks and never enters the digest).
  const uint32_t* GetStateWords() const noexcept { return mState; }
  const uint8_t* GetBlock() const noexcept { return mBlock; }
  // Restores a saved state; the error code stays as it is.
  void SetState(uint64_t byteCount, const uint32_t words[4], const uint8_t block[64]) noexcept;

 private:
  void Update(const void* data, size_t length) noexcept;

  uint64_t mByteCount;
  uint32_t mState[4];
  uint8_t mBlock[64];
  int32_t mErrorCode = 0;
};

// The process's random 128-bit instance identifier, made once: words[0] =
// high, words[1] = low. Every call returns the same value.
void GetRandomInstanceID(uint64_t words[2]);
