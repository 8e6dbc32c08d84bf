#include "platform/wave_out.h"

#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstring>

// The header record is handed to the device as it is.
static_assert(sizeof(CWaveOutHeader) == sizeof(WAVEHDR));
static_assert(offsetof(CWaveOutHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(CWaveOutHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(CWaveOutHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded));
static_assert(offsetof(CWaveOutHeader, user) == offsetof(WAVEHDR, dwUser));
static_assert(offsetof(CWaveOutHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(CWaveOutHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(CWaveOutHeader, next) == offsetof(WAVEHDR, lpNext));
static_assert(offsetof(CWaveOutHeader, reserved) == offsetof(WAVEHDR, reserved));

namespace {

WAVEHDR* Native(CWaveOutHeader* header) { return reinterpret_cast<WAVEHDR*>(header); }

}  // namespace

uint32_t WaveOutOpen(CWaveOutDevice* device, const CWaveOutFormat& format, WaveOutCallback callback,
                     void* instance) {
  WAVEFORMATEXTENSIBLE native = {};
  native.Format.wFormatTag = format.formatTag;
  native.Format.nChannels = format.channels;
  native.Format.nSamplesPerSec = format.samplesPerSecond;
  native.Format.nAvgBytesPerSec = format.averageBytesPerSecond;
  native.Format.nBlockAlign = format.blockAlign;
  native.Format.wBitsPerSample = format.bitsPerSample;
  native.Format.cbSize = format.extraSize;
  native.Samples.wValidBitsPerSample = format.validBitsPerSample;
  native.dwChannelMask = format.channelMask;
  static_assert(sizeof(native.SubFormat) == sizeof(format.subFormat));
  std::memcpy(&native.SubFormat, format.subFormat, sizeof(format.subFormat));
  HWAVEOUT handle = nullptr;
  const MMRESULT result =
      waveOutOpen(&handle, WAVE_MAPPER, &native.Format, reinterpret_cast<DWORD_PTR>(callback),
                  reinterpret_cast<DWORD_PTR>(instance), CALLBACK_FUNCTION);
  *device = result == MMSYSERR_NOERROR ? handle : nullptr;
  return result;
}

uint32_t WaveOutPrepareHeader(CWaveOutDevice device, CWaveOutHeader* header) {
  return waveOutPrepareHeader(static_cast<HWAVEOUT>(device), Native(header), sizeof(WAVEHDR));
}

uint32_t WaveOutWrite(CWaveOutDevice device, CWaveOutHeader* header) {
  return waveOutWrite(static_cast<HWAVEOUT>(device), Native(header), sizeof(WAVEHDR));
}

uint32_t WaveOutUnprepareHeader(CWaveOutDevice device, CWaveOutHeader* header) {
  return waveOutUnprepareHeader(static_cast<HWAVEOUT>(device), Native(header), sizeof(WAVEHDR));
}

uint32_t WaveOutClose(CWaveOutDevice device) { return waveOutClose(static_cast<HWAVEOUT>(device)); }
