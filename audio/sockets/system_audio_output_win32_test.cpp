// Under Wine there is no audio device: opening the wave-out device fails,
// and the output socket raises the device's own code.
#include <gtest/gtest.h>

#include "audio/sockets/system_audio_output.h"
#include "sockets/testing/test_sockets.h"

namespace {

TEST(SystemAudioOutputWineTest, ConstructorRaisesTheDeviceCode) {
  const CSoundTraits traits(2, 2, 44100);
  CWaveOutDevice device = nullptr;
  const uint32_t opened = WaveOutOpen(
      &device, MakeWaveOutFormat(traits), [](CWaveOutDevice, uint32_t, void*, uintptr_t, uintptr_t) {},
      nullptr);
  if (opened == kWaveOutNoError) {
    WaveOutClose(device);
    GTEST_SKIP() << "this system has a wave-out device";
  }
  EXPECT_EQ(socket_test::CodeThrownBy([&] { CSystemAudioOutputPushSocket out(traits); }), int32_t(opened));
}

}  // namespace
