// Start and restart of the CABAC arithmetic decoder (clause 9.3.1.2), the
// I_PCM samples between two engine runs, and the bin-sequence entry the
// engine's checks drive. The bin operations are inline in
// single_cabac_engine.h.
#include <cstring>

#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2SINGLE::KERNEL_NS {
namespace {

constexpr int32_t kCabacPcmBytes = 384;
constexpr uint16_t kCabacOpBypass = 1024;
constexpr uint16_t kCabacOpTerminate = 1025;
constexpr uint32_t kCabacMinRange = 242;

// The slice data's bounds; false when they are not usable.
bool CabacSetBounds(SingleCabac& c, const uint8_t* data, int32_t endBit) {
  if (data == nullptr || endBit < 0) return false;
  c.data = data;
  c.endByte = endBit >> 3;
  c.loadEnd = int32_t((int64_t(endBit) + 7) >> 3);
  return true;
}

// codIRange 510 and the first 9 offset bits from the byte at bytePos.
bool CabacLoadAt(SingleCabac& c, int32_t bytePos) {
  if (bytePos < 0) return false;
  c.readByte = bytePos;
  c.window = 0;
  c.bits = 0;
  CabacFetch(c);
  c.range = 510;
  c.bits = 23;
  // An offset of 510 or 511 is not a valid start.
  return (c.window >> 24) != 0xFF;
}

// Skips the cabac_alignment_one_bits from bitPos; -1 when one of them is 0.
int32_t CabacAlignedStart(const SingleCabac& c, int32_t bitPos) {
  if (bitPos < 0) return -1;
  const int32_t byte = bitPos >> 3;
  const int32_t used = bitPos & 7;
  if (used == 0) return byte;
  const uint32_t value = byte < c.loadEnd ? c.data[byte] : 0u;
  const uint32_t ones = 0xFFu >> used;
  return (value & ones) == ones ? byte + 1 : -1;
}

// The unit's transition rows (rangeTabLPS[4], 2 x transIdxLPS,
// 2 x transIdxMPS per pStateIdx) as the decisions read them.
void CabacBuildRows(SingleCabacRows& rows, const uint8_t (*transition)[6]) {
  for (int32_t byte = 0; byte < 128; ++byte) {
    const uint8_t* row = transition[byte >> 1];
    const uint32_t mps = uint32_t(byte) & 1;
    for (int32_t q = 0; q < 8; ++q) {
      rows.lps[128 * q + byte] = row[q & 3];
      rows.lps[SingleCabacRows::kShift + 128 * q + byte] = kCabacRenorm.shift[row[q & 3]];
    }
    // An LPS in state 0 also swaps the MPS.
    rows.next[byte] = uint8_t(row[4] | (mps ^ (byte < 2 ? 1u : 0u)));
    rows.next[128 + byte] = uint8_t(row[5] | mps);
    rows.flip[byte] = int8_t(mps - 1);
  }
}

}  // namespace

bool CabacStart(SingleSlice& s) {
  SingleCabac& c = s.cabac;
  c.contexts = s.front->cabacStates;
  CabacBuildRows(s.cabacRows, s.front->cabacTransition);
  c.rows = &s.cabacRows;
  if (!CabacSetBounds(c, s.bits.data, s.bits.end)) return false;
  // Until the engine has fetched, the stored position is where it started.
  c.readByte = s.bits.pos >> 3;
  return CabacLoadAt(c, CabacAlignedStart(c, s.bits.pos));
}

bool CabacRestart(SingleSlice& s, int32_t bytePos) { return CabacLoadAt(s.cabac, bytePos); }

bool CabacResume(SingleSlice& s, uint64_t window, int32_t range, int32_t bits) {
  SingleCabac& c = s.cabac;
  c.contexts = s.front->cabacStates;
  CabacBuildRows(s.cabacRows, s.front->cabacTransition);
  c.rows = &s.cabacRows;
  if (!CabacSetBounds(c, s.bits.data, s.bits.end)) return false;
  // Registers the kernel itself saved; out of their range they are not.
  if (range < 256 || range > 510 || bits < 0 || bits > 31 || s.bits.pos < 0) return false;
  if ((window >> bits) >= uint64_t(range)) return false;
  c.window = window;
  c.range = uint32_t(range);
  c.bits = bits;
  c.readByte = s.bits.pos >> 3;
  return true;
}

int32_t CabacSuspend(SingleSlice& s, int32_t result) {
  D2IduroriFrontUnit& front = *s.front;
  front.cabacWindow = s.cabac.window;
  front.cabacRange = int32_t(s.cabac.range);
  front.cabacLookahead = s.cabac.bits;
  front.cabacResume = 1;
  // Words fetched past the end of the slice data were zeros and count
  // towards the overrun test: the exact position goes back, not a clamped
  // one.
  s.bits.pos = s.cabac.readByte * 8;
  return LoopFinish(s, result);
}

bool CabacReadPcm(SingleSlice& s, uint8_t* samples) {
  SingleCabac& c = s.cabac;
  const int64_t bitPos = CabacBitPosition(s);
  const int64_t byte = (bitPos + 7) >> 3;
  // pcm_alignment_zero_bits: the rest of the byte the offset ended in.
  if ((bitPos & 7) != 0) {
    const uint32_t value = (bitPos >> 3) < c.loadEnd ? c.data[bitPos >> 3] : 0u;
    if ((value & (0xFFu >> (bitPos & 7))) != 0) return false;
  }
  if (byte + kCabacPcmBytes > c.endByte) return false;
  std::memcpy(samples, c.data + byte, kCabacPcmBytes);
  return CabacLoadAt(c, int32_t(byte + kCabacPcmBytes));
}

int32_t CabacDecodeBins(const uint8_t* data, int32_t endBit, int32_t startBit, const uint16_t* ops,
                        int32_t count, uint8_t* contexts, const uint8_t (*transition)[6],
                        uint8_t* bins, uint32_t* finalRange) {
  SingleCabac c{};
  SingleCabacRows rows;
  CabacBuildRows(rows, transition);
  c.contexts = contexts;
  c.rows = &rows;
  if (!CabacSetBounds(c, data, endBit) || !CabacLoadAt(c, CabacAlignedStart(c, startBit))) {
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Only a run of terminate bins of 1, which ends every engine run of a
    // slice, brings range below 256 between bins; below the largest rLPS
    // plus 2 a further bin would take range through zero, so the sequence
    // ends there.
    if (c.range < kCabacMinRange) return -1;
    const uint16_t op = ops[i];
    if (op == kCabacOpBypass) {
      bins[i] = uint8_t(CabacBypass(c));
    } else if (op == kCabacOpTerminate) {
      bins[i] = uint8_t(CabacTerminate(c));
    } else {
      bins[i] = uint8_t(CabacDecision(c, op & 1023));
    }
  }
  *finalRange = c.range;
  return int32_t(int64_t(c.readByte) * 8 - c.bits);
}

}  // namespace H2SINGLE::KERNEL_NS
