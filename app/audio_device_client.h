#pragma once
// Writes the phone's sound to the virtual audio driver: interleaved 16-bit
// stereo frames at 44,100 Hz through one I/O control. The device is opened
// once, at construction; a client whose device did not open refuses every
// write without calling the driver.
#include <cstdint>
#include <memory>

class DeviceChannel;

inline constexpr char kAudioFriendlyName[] = "Tarnix Audio";

// The audio device's path: the video input device whose friendly name is
// exactly "Tarnix Audio". False (and an empty buffer) when none.
bool FindAudioDevicePath(char* buffer, uint32_t size);

class AudioDeviceClient {
 public:
  enum State : int32_t { kNotOpened = 0, kOpen = 1, kOpenFailed = 2 };

  AudioDeviceClient();
  ~AudioDeviceClient();
  AudioDeviceClient(const AudioDeviceClient&) = delete;
  AudioDeviceClient& operator=(const AudioDeviceClient&) = delete;

  // count frames of two 16-bit samples each, left then right.
  bool WriteAudioFrames(const int16_t* frames, uint32_t count);
  // Mono samples written to both channels, in chunks of 1024; the bytes of
  // a last, partial chunk of a long block are not written.
  bool WriteMonoSamples(const int16_t* samples, uint32_t byteCount);
  void Close();

  State GetState() const { return mState; }

 private:
  State mState = kNotOpened;
  std::unique_ptr<DeviceChannel> mDevice;
};
