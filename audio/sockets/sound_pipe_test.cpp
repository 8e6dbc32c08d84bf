/*
 * Tests the sound pipe with real threads and on one thread, and the sound face of a windowed
 * cache. Most streams come from StreamFrames, whose samples encode the frame number, so a lost,
 * repeated or reordered frame shows up as a wrong value. Data goes in through the output socket
 * and is compared after it leaves the input socket. The ceiling test also swaps the process-wide
 * logger and must put the old one back.
 */
#include "audio/sockets/sound_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "audio/sockets/sound_windowed_cache.h"
#include "audio/testing/sound_socket_fakes.h"
#include "base/testing/durations.h"
#include "base/testing/recording_logger.h"
#include "base/threads/sleep.h"

namespace {

using sound_test::ReadFrames;
using sound_test::WriteFrames;

const CSoundTraits kStereo16(2, 2, 48000);

// Frame f of the test stream: both samples say which frame it is.
std::vector<int16_t> StreamFrames(int32_t from, int32_t count) {
  std::vector<int16_t> out;
  for (int32_t f = from; f < from + count; ++f) {
    // The cast wraps above 32767, and a stream of 96000 frames gets there. Expected and received
    // values wrap alike, so comparing them still works.
    out.push_back(static_cast<int16_t>(f));
    out.push_back(static_cast<int16_t>(-f));
  }
  return out;
}

// A writer thread that reuses one frame buffer for every write and a reader
// thread that reads in other sizes: the reader sees the stream as written,
// and after the end mark drains the queue and then ends.
TEST(SoundPipeTest, CarriesAStreamBetweenThreads) {
  // The stream is 200 * 480 = 96000 frames, far more than 8 buffers of 480 hold, so the writer
  // depends on the reader making room.
  CSoundPipePtr pipe(new CSoundPipe(kStereo16, kSeqPosition, 8));
  static constexpr int32_t kWrites = 200;
  static constexpr int32_t kFrames = 480;
  std::thread writer([pipe] {
    std::vector<int16_t> frames(kFrames * 2);
    // The temporary counted pointer is gone after this statement; the captured pipe keeps the
    // object behind the reference alive.
    CSoundQueueOutputSocket& output = *pipe->GetOutputSocket();
    for (int32_t w = 0; w < kWrites; ++w) {
      frames = StreamFrames(w * kFrames, kFrames);
      // A frame is 4 bytes, two channels of 16 bits, given here as raw data.
      CDataSocketRequest r(CFramePointer(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(frames.data())),
                           kFrames, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
      EXPECT_EQ(output.Write(r), kFrames);
      // The pipe holds its own copy: the memory is the writer's again.
      std::fill(frames.begin(), frames.end(), int16_t{0x5555});
    }
    // Without the end mark the reader would sit in its last read until the 60 second deadline.
    output.MarkEndOfStream();
  });
  std::vector<int16_t> received;
  std::vector<uint8_t> part;
  UlqResult last = kResultSuccess;
  while (last == kResultSuccess) {
    const sound_test::Transfer t =
        ReadFrames(*pipe->GetSoundInput(), part, 333, kSeqPosition, CSocketDeadline::FromNow(60 * kSecond));
    const std::vector<int16_t> values = sound_test::ValuesOf<int16_t>(part);
    // Append before looking at the result: 288 full reads give 95904 frames, and the last 96
    // arrive together with the end of stream.
    received.insert(received.end(), values.begin(), values.end());
    last = t.result;
  }
  writer.join();
  EXPECT_EQ(last, kSocketEndOfStream);
  EXPECT_EQ(received, StreamFrames(0, kWrites * kFrames));
  // Once the end is marked, a further write is refused.
  EXPECT_EQ(WriteFrames(*pipe->GetSoundOutput(), std::vector<uint8_t>(16)).result, kSocketStateError);
  EXPECT_EQ(static_cast<CCountedObject*>(pipe.Get())->GetResourceUsage(kResourceMainMemoryBytes, nullptr), 0);
}

// A pipe that tells when a reader has begun to wait in it.
class CWatchedPipe : public CSoundPipe {
 public:
  using CSoundPipe::CSoundPipe;
  bool WaitLocked(CControlAgentLock& lock, const CSocketDeadline& deadline) override {
    // Counted before the base class waits, so a nonzero count says the reader has got as far as
    // waiting.
    waits.fetch_add(1);
    return CSoundPipe::WaitLocked(lock, deadline);
  }
  std::atomic<int32_t> waits{0};
};

// Reset wakes a reader blocked in the pipe with the end of the stream;
// afterwards writes and reads start at position 0 again.
TEST(SoundPipeTest, ResetWakesABlockedReader) {
  CCountedPtr<CWatchedPipe> pipe(new CWatchedPipe(kStereo16, kSeqPosition, 8));
  // Ten frames are queued and the reader asks for twenty, so it must wait for the rest.
  ASSERT_EQ(WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(0, 10))).count, 10);
  std::atomic<bool> done{false};
  sound_test::Transfer blocked{};
  std::thread reader([&] {
    std::vector<uint8_t> out;
    blocked = ReadFrames(*pipe->GetSoundInput(), out, 20);  // no deadline: only Reset ends it
    done = true;
  });
  // The polling is bounded, so a reader that never waits fails the expectation below instead of
  // hanging the loop.
  const int64_t giveUp = UTimeBase::Now() + 60 * kSecond;
  while (pipe->waits.load() == 0 && UTimeBase::Now() < giveUp) SleepMicroseconds(1000);
  EXPECT_GT(pipe->waits.load(), 0);
  pipe->Reset();
  // The join comes before the checks because blocked is a plain struct that the reader thread
  // writes.
  reader.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(blocked.result, kSocketEndOfStream);
  // The ten queued frames may or may not have reached the reader before Reset released the queue,
  // so only the upper bound is fixed.
  EXPECT_LE(blocked.count, 10);

  // No other thread uses the pipe now, so both counters can be checked for exactly 0.
  pipe->Reset();
  EXPECT_EQ(pipe->GetOutputSocket()->GetTotal(), 0);
  EXPECT_EQ(pipe->GetInputSocket()->GetFramesRead(), 0);
  // The explicit position 0 checks that the write side accepts the start of the stream again; the
  // read below does the same.
  EXPECT_EQ(WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(7, 4)), 0).count, 4);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(*pipe->GetSoundInput(), out, 4, 0).count, 4);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(7, 4));
}

// The limit binds the reader, not the writer: all 1500 frames are accepted, yet the reads give 700
// and then 1000 - 700 = 300.
TEST(SoundPipeTest, FrameLimitEndsTheStream) {
  CSoundPipePtr unlimited(new CSoundPipe(kStereo16, kSeqPosition, 8));
  // A pipe without a limit reports kSeqPosition as its length.
  EXPECT_EQ(unlimited->GetSoundInput()->GetLength(), kSeqPosition);
  CSoundPipePtr pipe(new CSoundPipe(kStereo16, 1000, 8));
  EXPECT_EQ(pipe->GetSoundInput()->GetLength(), 1000);
  ASSERT_EQ(WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(0, 1500))).count, 1500);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(*pipe->GetSoundInput(), out, 700).count, 700);
  const sound_test::Transfer t = ReadFrames(*pipe->GetSoundInput(), out, 700);
  EXPECT_EQ(t.count, 300);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(700, 300));
}

// Past the ceiling the oldest buffers go, the newest stays, and each
// episode of drops is logged once.
TEST(SoundPipeTest, CeilingDropsTheOldestSound) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<CRelayLogger> previous;
  // Until the old logger is restored at the end, use EXPECT rather than ASSERT: an early return
  // would leave the recording logger installed for later tests.
  SwapGlobalLogger(&previous, logger);
  CSoundPipePtr pipe(new CSoundPipe(kStereo16, kSeqPosition, 8, false, nullptr, false, "Voice", 1000));
  std::thread writer([pipe] {
    for (int32_t w = 0; w < 5; ++w) {
      EXPECT_EQ(WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(w * 400, 400))).count, 400);
    }
  });
  // Joining before the first read means nothing drains the queue meanwhile, which makes the counts
  // below exact.
  writer.join();
  // The third, fourth and fifth puts each reach 1200 frames and drop one buffer of 400. That
  // leaves two buffers, frames 1200 to 1999.
  EXPECT_EQ(pipe->GetQueuedLength(), 800);
  EXPECT_EQ(pipe->GetDroppedBuffers(), 3);
  EXPECT_EQ(pipe->GetDroppedFrames(), 1200);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(*pipe->GetSoundInput(), out, 800).count, 800);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(1200, 800));
  // Three drops in a row are one episode, hence one line.
  EXPECT_EQ(logger->Count(), 1u);

  // A put below the ceiling ends the episode; the next overflow logs again.
  WriteFrames(*pipe->GetSoundOutput(), std::vector<uint8_t>(400 * 4));
  WriteFrames(*pipe->GetSoundOutput(), std::vector<uint8_t>(400 * 4));
  EXPECT_EQ(logger->Count(), 1u);
  // The third put after the drain reaches 1200 again and starts a new episode.
  WriteFrames(*pipe->GetSoundOutput(), std::vector<uint8_t>(400 * 4));
  EXPECT_EQ(logger->Count(), 2u);
  EXPECT_NE(logger->Lines()[1].text.find("Voice"), std::string::npos);
  SwapGlobalLogger(nullptr, previous);
}

TEST(SoundPipeTest, EndOfStreamDrainsQueuedBuffers) {
  CSoundPipePtr pipe(new CSoundPipe(kStereo16, kSeqPosition, 8));
  WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(0, 3)));
  WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(3, 3)));
  pipe->GetOutputSocket()->MarkEndOfStream();
  std::vector<uint8_t> out;
  // One read joins both buffers, and a short count of 6 out of 10 comes with the end of stream in
  // the same result.
  const sound_test::Transfer t = ReadFrames(*pipe->GetSoundInput(), out, 10);
  EXPECT_EQ(t.count, 6);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(0, 6));
  EXPECT_EQ(WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(StreamFrames(6, 1))).result,
            kSocketStateError);
}

TEST(SoundPipeTest, EveryFaceDescribesThePipe) {
  CSoundPipePtr named(new CSoundPipe(kStereo16, kSeqPosition, 8, false, nullptr, false, "Voice"));
  CSoundPipePtr unnamed(new CSoundPipe(kStereo16, kSeqPosition, 8));
  char address[40];
  // The cast must match the one in PrintPipeFields, since another base of the same pipe can have
  // another address.
  std::snprintf(address, sizeof address, "[CSoundPipe @%p]",
                static_cast<const void*>(static_cast<CSoundQueue*>(unnamed.Get())));
  for (const auto& [pipe, text] : {std::pair{named, std::string("[CSoundPipe Name:Voice]")},
                                   std::pair{unnamed, std::string(address)}}) {
    // Each face is a different base class; all must arrive at the pipe's own Print.
    EXPECT_EQ(socket_test::PrintOf(*pipe->GetSoundInput()), text);
    EXPECT_EQ(socket_test::PrintOf(*pipe->GetSoundOutput()), text);
    EXPECT_EQ(socket_test::PrintOf(static_cast<CDataQueueInputSocket&>(*pipe)), text);
    EXPECT_EQ(socket_test::PrintOf(static_cast<CDataQueueOutputSocket&>(*pipe)), text);
  }
}

// A plain data pump needs equal frames; a sound pump converts.
TEST(SoundPipeTest, PumpToSoundConvertsWherePumpToCannot) {
  CSoundPipePtr pipe(new CSoundPipe(kStereo16, kSeqPosition, 8));
  // One stereo frame; as floats the samples are 16384 / 32768 = 0.5 and -8192 / 32768 = -0.25.
  WriteFrames(*pipe->GetSoundOutput(), sound_test::BytesOf(std::vector<int16_t>{16384, -8192}));
  CCountedPtr<sound_test::CRecordingSoundTarget> target(
      new sound_test::CRecordingSoundTarget(CSoundTraits(6, 2, 48000)));
  CDataSocketRequest r(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  pipe->GetSoundInput()->PumpTo(CDataPushSocketPtr(target.Get()), r, kSeqPosition, 16, nullptr, 0,
                                nullptr);
  // The refused pump must leave the frame queued, because the sound pump below still delivers it.
  EXPECT_EQ(r.result, kSocketStateError);
  // A fresh request, as the first one already carries an error result.
  CDataSocketRequest s(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(pipe->GetSoundInput()->PumpToSound(target, s, kSeqPosition, CSampleRateConverterPars(),
                                               16, nullptr, nullptr),
            1);
  EXPECT_EQ(sound_test::ValuesOf<float>(target->bytes), (std::vector<float>{0.5f, -0.25f}));
}

// The sound face of a windowed cache reads through the cache (whose feed
// thread runs meanwhile) and describes itself as a sound socket.
TEST(WindowedSoundCacheTest, ReadsThroughTheCache) {
  CCountedPtr<sound_test::CBytesSoundSource> source(
      new sound_test::CBytesSoundSource(kStereo16, sound_test::BytesOf(StreamFrames(0, 1000))));
  CCountedPtr<CLowLatencyWindowedSoundCache> cache(
      new CLowLatencyWindowedSoundCache(source, false, false, 4, 2, 128));
  CSoundPullSocket& sound = *cache;
  EXPECT_EQ(sound.GetLength(), 1000);
  EXPECT_EQ(sound.GetSampleRate(), 48000);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(socket_test::PrintOf(sound).rfind("[SoundPull Type:16 bit Channels:2", 0), 0u);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(sound, out, 300, 500).count, 300);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(500, 300));
  // No position is given, so the read continues where the positioned one ended, at 500 + 300 =
  // 800.
  EXPECT_EQ(ReadFrames(sound, out, 100).count, 100);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), StreamFrames(800, 100));
}

}  // namespace
