// The audio device client: the exact friendly name, the frames it writes,
// the mono chunking and the refusal after a failed open.
#include <gtest/gtest.h>

#include <vector>

#include "app/audio_device_client.h"
#include "app/testing/app_log_capture.h"
#include "app/testing/camera_fixtures.h"

namespace {

TEST(AudioDeviceClient, TakesOnlyTheExactFriendlyName) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {{"Tarnix Audio", true}, {"Tarnix Audio (2)", false}, {"tarnix audio", false}, {"My Tarnix Audio", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetVideoInputDeviceStandIn(std::vector<VideoInputDevice>{{"Tarnix Camera", "cam"}, {c.name, "audio-path"}});
    char path[256];
    EXPECT_EQ(FindAudioDevicePath(path, sizeof(path)), c.taken);
    EXPECT_STREQ(path, c.taken ? "audio-path" : "");
  }
  SetVideoInputDeviceStandIn(std::nullopt);
}

TEST(AudioDeviceClient, WritesStereoFramesAndMonoChunks) {
  FakeAppDevices devices(false, true);
  AudioDeviceClient client;
  ASSERT_EQ(client.GetState(), AudioDeviceClient::kOpen);
  const int16_t frames[] = {1, -1, 32767, -32768};
  EXPECT_TRUE(client.WriteAudioFrames(frames, 2));
  auto writes = devices.audio->Calls(kIoctlWriteBuffered);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].input, (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));

  // 5000 bytes: two chunks of 1024 frames, the last 904 bytes dropped; 100
  // bytes: one chunk of 50 frames.
  std::vector<int16_t> mono(2500);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = int16_t(i);
  const struct {
    uint32_t bytes;
    std::vector<size_t> chunkBytes;
  } cases[] = {{5000, {4096, 4096}}, {100, {200}}};
  for (const auto& c : cases) {
    devices.audio->ClearCalls();
    EXPECT_TRUE(client.WriteMonoSamples(mono.data(), c.bytes));
    writes = devices.audio->Calls(kIoctlWriteBuffered);
    ASSERT_EQ(writes.size(), c.chunkBytes.size());
    for (size_t k = 0; k < writes.size(); ++k) {
      ASSERT_EQ(writes[k].input.size(), c.chunkBytes[k]);
      const size_t sample = k * 1024 + 7;
      const auto* s = reinterpret_cast<const int16_t*>(writes[k].input.data());
      EXPECT_EQ(s[14], int16_t(sample));
      EXPECT_EQ(s[15], int16_t(sample));
    }
  }
}

TEST(AudioDeviceClient, AFailedOpenRefusesWritesSilently) {
  FakeAppDevices devices(true, false);
  AppLogCapture log;
  AudioDeviceClient client;
  EXPECT_EQ(client.GetState(), AudioDeviceClient::kOpenFailed);
  EXPECT_EQ(log.Count("AudioDriver CreateFile failed:  -> 2"), 1u);
  log.Clear();
  const int16_t frames[4] = {};
  EXPECT_FALSE(client.WriteAudioFrames(frames, 2));
  EXPECT_FALSE(client.WriteMonoSamples(frames, 8));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AudioDeviceClient, ADriverFailureIsLogged) {
  FakeAppDevices devices(false, true);
  AppLogCapture log;
  AudioDeviceClient client;
  devices.audio->SetError(kIoctlWriteBuffered, 1167);
  const int16_t frames[4] = {};
  EXPECT_FALSE(client.WriteAudioFrames(frames, 2));
  EXPECT_EQ(log.Count("AudioDriver DeviceIoControl failed: 1167"), 1u);
}

}  // namespace
