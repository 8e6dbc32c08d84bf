#include "app/audio_device_client.h"

#include <string>

#include "app/app_log.h"
#include "platform/device_channel.h"
#include "platform/device_enumerator.h"
#include "platform/driver_io_controls.h"

namespace {

constexpr uint32_t kAudioPathSize = 256;
constexpr uint32_t kMonoChunkFrames = 1024;

}  // namespace

bool FindAudioDevicePath(char* buffer, uint32_t size) {
  const int32_t result =
      FindVideoInputDevicePath([](const std::string& name) { return name == kAudioFriendlyName; }, buffer, size);
  if (result != 0) {
    AppLog(spdlog::level::err, "AudioDriver CoCreateInstance failed: {0}", result);
    return false;
  }
  if (buffer == nullptr || size == 0 || buffer[0] == '\0') return false;
  AppLog(spdlog::level::trace, "AudioDriver DevicePath OK");
  return true;
}

AudioDeviceClient::AudioDeviceClient() {
  char path[kAudioPathSize] = {};
  FindAudioDevicePath(path, sizeof(path));
  uint32_t error = 0;
  mDevice = OpenDeviceChannel(path, &error);
  if (!mDevice) {
    AppLog(spdlog::level::err, "AudioDriver CreateFile failed: {0} -> {1}", path, error);
    mState = kOpenFailed;
    return;
  }
  AppLog(spdlog::level::info, "AudioDriver loaded");
  mState = kOpen;
}

AudioDeviceClient::~AudioDeviceClient() = default;

void AudioDeviceClient::Close() { mDevice.reset(); }

bool AudioDeviceClient::WriteAudioFrames(const int16_t* frames, uint32_t count) {
  if (mState == kOpenFailed) return false;
  uint8_t reply[kWriteBufferedOutputSize] = {};
  uint32_t returned = 0;
  // A closed client answers as the platform does for a closed handle.
  uint32_t error = 6;
  // Frames of 4 bytes; a count that would not fit the 32-bit length fails.
  if (mDevice && count <= 0xFFFFFFFFu / 4 &&
      mDevice->IoControl(kIoctlWriteBuffered, frames, count * 4, reply, sizeof(reply), &returned, &error)) {
    return true;
  }
  AppLog(spdlog::level::err, "AudioDriver DeviceIoControl failed: {0}", error);
  return false;
}

bool AudioDeviceClient::WriteMonoSamples(const int16_t* samples, uint32_t byteCount) {
  if (mState == kOpenFailed) return false;
  // Shared by the process, as the one caller writes from one thread.
  static int16_t stereo[kMonoChunkFrames * 2];
  const uint32_t chunkBytes = kMonoChunkFrames * 2;
  const uint32_t chunks = byteCount < chunkBytes ? 1 : byteCount / chunkBytes;
  const uint32_t framesPerChunk = byteCount < chunkBytes ? byteCount / 2 : kMonoChunkFrames;
  for (uint32_t c = 0; c < chunks; ++c) {
    const int16_t* chunk = samples + size_t(c) * kMonoChunkFrames;
    for (uint32_t i = 0; i < framesPerChunk; ++i) {
      stereo[2 * i] = chunk[i];
      stereo[2 * i + 1] = chunk[i];
    }
    if (!WriteAudioFrames(stereo, framesPerChunk)) return false;
  }
  return true;
}
