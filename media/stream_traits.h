#pragma once
// What a stream is, beside its pictures: its format (a four-character code
// of the codec table, 'v264', 'vRaw', 'vRDF' ...) and its bit rates in bits
// per second, a negative rate meaning unknown.
#include <cstdint>

struct CStreamTraits {
  uint32_t format = 0;
  int32_t bitRate = -1;
  int32_t maxBitRate = -1;

  friend bool operator==(const CStreamTraits&, const CStreamTraits&) = default;
};
