#include "platform/wave_out.h"

#include <atomic>

// {00000001-0000-0010-8000-00aa00389b71} and {00000003-...}, little-endian.
const uint8_t kWaveSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kWaveSubFormatFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint32_t WaveOutHeaderFlags(const CWaveOutHeader& header) {
  // Written by the device's thread.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(header.flags)).load(std::memory_order_acquire);
}
