#pragma once
// Writes MPEG video syntax bit by bit, most significant first, as an
// encoder would: the fixtures of the header and slice tests.
#include <cstdint>
#include <string>
#include <vector>

class CBitWriter {
 public:
  CBitWriter& Put(uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; --i) {
      if (mBit == 0) mBytes.push_back(0);
      if ((value >> i) & 1u) mBytes.back() |= static_cast<uint8_t>(0x80u >> mBit);
      mBit = (mBit + 1) & 7;
    }
    return *this;
  }
  // Bits given as '0'/'1' characters; spaces ignored.
  CBitWriter& Bits(const std::string& bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') Put(uint32_t(c - '0'), 1);
    }
    return *this;
  }
  // Pads to a byte and appends the start-code prefix of a following header,
  // as a stream would.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = mBytes;
    out.insert(out.end(), {0, 0, 1, 0xB2});
    return out;
  }
  int32_t Bits() const { return int32_t(mBytes.size()) * 8 - (8 - mBit) % 8; }
  std::vector<uint8_t> mBytes;
  int32_t mBit = 0;
};
