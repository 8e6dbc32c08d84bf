// The system audio output on the null wave-out device of the Linux build,
// which finishes each header at the stream's rate and logs what it played.
#include <gtest/gtest.h>

#include <vector>

#include "audio/sockets/system_audio_output.h"
#include "audio/testing/sound_socket_fakes.h"
#include "platform/null_wave_out.h"

namespace {

constexpr int64_t kPatienceMs = 60000;

// 441 frames of 16-bit stereo whose samples name the write and the frame.
std::vector<uint8_t> WriteNumber(int32_t n) {
  std::vector<int16_t> v(2 * 441);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(n * 300 + int32_t(i % 300));
  return sound_test::BytesOf(v);
}

TEST(SystemAudioOutputTest, PlaysEveryWriteInOrderAndDrainsAtDestruction) {
  {
    CCountedPtr<CSystemAudioOutputPushSocket> out(new CSystemAudioOutputPushSocket(CSoundTraits(2, 2, 44100)));
    // A write of nothing queues nothing and uses no header.
    EXPECT_EQ(sound_test::WriteFrames(*out, {}).count, 0);
    for (int32_t n = 0; n < 100; ++n) {
      const auto t = sound_test::WriteFrames(*out, WriteNumber(n));
      ASSERT_EQ(t.count, 441) << n;
      ASSERT_LE(out->GetPipe()->GetCount(), 3) << n;
    }
  }
  ASSERT_TRUE(NullWaveOutWaitClosed(kPatienceMs));
  const CNullWaveOutLog log = NullWaveOutLastLog();
  EXPECT_EQ(log.format.channels, 2);
  EXPECT_EQ(log.format.samplesPerSecond, 44100u);
  EXPECT_EQ(log.outstandingAtClose, 0);
  ASSERT_EQ(log.played.size(), 100u);
  for (int32_t n = 0; n < 100; ++n) {
    EXPECT_EQ(log.played[size_t(n)].size(), 1764u) << n;
    EXPECT_EQ(log.played[size_t(n)], WriteNumber(n)) << n;
  }
  EXPECT_LE(log.maxOutstanding, 63);
  EXPECT_GE(log.maxOutstanding, 1);
  EXPECT_EQ(log.outstandingAtClose, 0);
}

TEST(SystemAudioOutputTest, DeviceRefusalIsThrown) {
  // Big-endian samples get no sub-format, which the device refuses.
  EXPECT_EQ(socket_test::CodeThrownBy([] { CSystemAudioOutputPushSocket out(CSoundTraits(14, 2, 44100)); }),
            int32_t(kWaveOutBadFormat));
}

// Once the playback thread has ended nothing would ever play a write: it
// fails at once instead of queueing (or waiting for room for ever).
TEST(SystemAudioOutputTest, WriteFailsOnceThePlaybackThreadEnded) {
  CCountedPtr<CSystemAudioOutputPushSocket> out(new CSystemAudioOutputPushSocket(CSoundTraits(2, 2, 44100)));
  out->GetPipe()->GetAgent()->Abort(kSocketEndOfStream);
  // The thread waits in the queue; the abort ends that wait.
  std::vector<uint8_t> frames = WriteNumber(0);
  UlqResult result = kResultSuccess;
  for (int32_t n = 0; n < 1000 && result == kResultSuccess; ++n) {
    result = sound_test::WriteFrames(*out, frames).result;
    if (result == kResultSuccess) MxSleep(1000000);
  }
  EXPECT_EQ(result, kSocketStateError);
}

}  // namespace
