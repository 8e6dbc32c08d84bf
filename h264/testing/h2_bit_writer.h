#pragma once
// Writes H.264 syntax elements MSB first, for tests that build parameter
// sets and slice headers bit by bit.
#include <cstdint>
#include <vector>

class H2BitWriter {
 public:
  void U(int32_t n, uint64_t value) {
    for (int32_t i = n - 1; i >= 0; --i) Bit(static_cast<uint32_t>((value >> i) & 1u));
  }
  void Flag(bool value) { Bit(value ? 1u : 0u); }
  void Ue(uint64_t value) {
    const uint64_t code = value + 1;
    int32_t bits = 0;
    while ((code >> bits) > 1) ++bits;
    U(bits, 0);
    U(bits + 1, code);
  }
  void Se(int64_t value) { Ue(value > 0 ? static_cast<uint64_t>(2 * value - 1) : static_cast<uint64_t>(-2 * value)); }
  // rbsp_trailing_bits.
  void Trailing() {
    Bit(1);
    while (mBits % 8 != 0) Bit(0);
  }
  // The bytes written (a partial last byte padded with zeros).
  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  int64_t BitLength() const { return mBits; }

 private:
  void Bit(uint32_t b) {
    if (mBits % 8 == 0) mBytes.push_back(0);
    if (b != 0) mBytes.back() = static_cast<uint8_t>(mBytes.back() | (0x80u >> (mBits % 8)));
    ++mBits;
  }
  std::vector<uint8_t> mBytes;
  int64_t mBits = 0;
};
