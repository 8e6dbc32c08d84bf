#pragma once
// CAtomUUID: the 128-bit identifier every counted atom carries beside its
// bytes. It names the logical stream or channel an atom belongs to. In memory
// and on the wire it is the 128-bit value in little-endian order: the low
// 64-bit half first, then the high half.
#include <cstdint>

class CStringBuilder;

struct CAtomUUID {
  uint64_t low = 0;
  uint64_t high = 0;

  bool IsZero() const { return (low | high) == 0; }
  friend bool operator==(const CAtomUUID& a, const CAtomUUID& b) {
    return a.low == b.low && a.high == b.high;
  }
};
static_assert(sizeof(CAtomUUID) == 16);

// -1, 0 or 1 ordering two 64-bit values unsigned.
int32_t CompareAtomUUID(uint64_t a, uint64_t b);
// -1, 0 or 1: the high halves first, then the low halves, both unsigned.
int32_t CompareAtomUUID(const CAtomUUID& a, const CAtomUUID& b);

// "<0x%llx%016llx>" (high, low) when the high half is not 0, else "<0x%llx>"
// of the low half.
void AppendUUID128(CStringBuilder& text, const CAtomUUID& uuid);

// A fresh version-4 identifier drawn from the operating system's secure
// random source (shaped as CMD5Hash::GetUUID shapes a digest). Only if that
// source fails does it fall back to CMD5Hash::InitRandom's noise.
CAtomUUID GenerateRandomUUID();
