#pragma once
// The system's wave-out device: a sound stream played as a queue of headers,
// each finished by the device in the order written, with a "done" flag set
// in the header and a done message to the callback. On Windows the
// multimedia API; elsewhere a null sink that finishes each header when its
// bytes would have played at the stream's byte rate.
#include <cstdint>

// Result codes as the platform numbers them.
inline constexpr uint32_t kWaveOutNoError = 0;
inline constexpr uint32_t kWaveOutInvalidHandle = 5;
inline constexpr uint32_t kWaveOutInvalidParameter = 11;
inline constexpr uint32_t kWaveOutBadFormat = 32;
inline constexpr uint32_t kWaveOutStillPlaying = 33;
inline constexpr uint32_t kWaveOutUnprepared = 34;
// The callback's message for a finished header.
inline constexpr uint32_t kWaveOutDoneMessage = 0x3BD;
// Header flags.
inline constexpr uint32_t kWaveHeaderDone = 0x01;
inline constexpr uint32_t kWaveHeaderPrepared = 0x02;
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;

// One buffer handed to the device, laid out as the platform's header record.
// The device sets kWaveHeaderDone in flags from its own thread.
struct CWaveOutHeader {
  uint8_t* data;
  uint32_t bufferLength;
  uint32_t bytesRecorded;
  uintptr_t user;
  uint32_t flags;
  uint32_t loops;
  CWaveOutHeader* next;
  uintptr_t reserved;
};

// The stream's format, as the extensible wave format describes it.
struct CWaveOutFormat {
  uint16_t formatTag = 0xFFFE;
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t averageBytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;  // container bits
  uint16_t extraSize = 22;
  uint16_t validBitsPerSample = 0;
  uint32_t channelMask = 0;
  uint8_t subFormat[16] = {};
};

// The PCM and IEEE float sub-formats.
extern const uint8_t kWaveSubFormatPcm[16];
extern const uint8_t kWaveSubFormatFloat[16];

using CWaveOutDevice = void*;
// Runs on the device's thread: (device, message, instance, parameter 1,
// parameter 2).
using WaveOutCallback = void (*)(CWaveOutDevice, uint32_t, void*, uintptr_t, uintptr_t);

// The default device, opened for the format with a callback function.
uint32_t WaveOutOpen(CWaveOutDevice* device, const CWaveOutFormat& format, WaveOutCallback callback,
                     void* instance);
uint32_t WaveOutPrepareHeader(CWaveOutDevice device, CWaveOutHeader* header);
uint32_t WaveOutWrite(CWaveOutDevice device, CWaveOutHeader* header);
uint32_t WaveOutUnprepareHeader(CWaveOutDevice device, CWaveOutHeader* header);
uint32_t WaveOutClose(CWaveOutDevice device);
// The header's flags as the device last set them.
uint32_t WaveOutHeaderFlags(const CWaveOutHeader& header);
