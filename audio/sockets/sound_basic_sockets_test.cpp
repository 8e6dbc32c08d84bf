#include "audio/sockets/sound_basic_sockets.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sockets/sound_buffer.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::CBytesSoundSource;
using sound_test::CRecordingSoundTarget;

TEST(SoundSilenceTest, ReadsClearedFramesOfItsLength) {
  CCountedPtr<CSilencePullSocket> silence(new CSilencePullSocket(CSoundTraits(2, 2, 8000), 1234));
  EXPECT_EQ(silence->GetLength(), 1234);
  std::vector<uint8_t> out(40, 0xAB);
  CDataSocketRequest r(CFramePointer(silence->GetTraits(), out.data()), 10, 77, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(silence->Read(r), 10);
  EXPECT_EQ(out, std::vector<uint8_t>(40, 0));
  CDataSocketRequest none(CFramePointer(silence->GetTraits(), nullptr), 5, kSeqPosition, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(silence->Read(none), 5);
  EXPECT_EQ(none.result, kResultSuccess);
}

TEST(SoundTossTest, TakesEverything) {
  CCountedPtr<CSoundTossSocket> toss(new CSoundTossSocket(CSoundTraits(6, 6, 48000)));
  EXPECT_EQ(toss->unitSize, 24);
  EXPECT_EQ(sound_test::WriteFrames(*toss, std::vector<uint8_t>(24 * 7)).count, 7);
  EXPECT_EQ(toss->Flush(true), kResultSuccess);
}

// One write reaches a 16-bit and a float destination, each in its format.
TEST(SoundForkTest, WritesEveryDestinationInItsFormat) {
  CCountedPtr<CSoundForkSocket> fork(new CSoundForkSocket(CSoundTraits(2, 2, 48000)));
  CCountedPtr<CRecordingSoundTarget> shorts(new CRecordingSoundTarget(CSoundTraits(2, 2, 48000)));
  CCountedPtr<CRecordingSoundTarget> floats(new CRecordingSoundTarget(CSoundTraits(6, 2, 48000)));
  fork->AddSoundDestination(shorts);
  fork->AddSoundDestination(floats);
  EXPECT_EQ(fork->GetDestinationCount(), 2);
  EXPECT_EQ(fork->GetSoundDestination(0).Get(), static_cast<CSoundPushSocket*>(shorts.Get()));
  EXPECT_EQ(fork->GetSoundDestination(1).Get(), static_cast<CSoundPushSocket*>(floats.Get()));
  EXPECT_EQ(fork->GetSoundDestination(-1), nullptr);
  EXPECT_EQ(fork->GetSoundDestination(2), nullptr);

  const std::vector<int16_t> samples = {16384, -16384, 8192, 0};
  EXPECT_EQ(sound_test::WriteFrames(*static_cast<CSoundPushSocket*>(fork.Get()), sound_test::BytesOf(samples)).count, 2);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(shorts->bytes), samples);
  EXPECT_EQ(sound_test::ValuesOf<float>(floats->bytes), (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f}));

  for (const CSoundTraits& other : {CSoundTraits(2, 1, 48000), CSoundTraits(2, 2, 44100)}) {
    CCountedPtr<CRecordingSoundTarget> wrong(new CRecordingSoundTarget(other));
    EXPECT_EQ(socket_test::CodeThrownBy([&] { fork->AddSoundDestination(wrong); }), kSocketParameterError);
  }
  fork->RemoveDestinationAt(0);
  EXPECT_EQ(fork->GetSoundDestination(0).Get(), static_cast<CSoundPushSocket*>(floats.Get()));
}

TEST(SampleRateChangerTest, RelabelsTheRate) {
  std::vector<int16_t> samples = {1, 2, 3, 4};
  CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(CSoundTraits(2, 2, 44100), sound_test::BytesOf(samples)));
  CCountedPtr<CSampleRateChangerPullSocket> changer(new CSampleRateChangerPullSocket(source, 44100));
  changer->SetOutputSampleRate(48000);
  EXPECT_EQ(changer->GetSampleRate(), 48000);
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(*changer, out, 2).count, 2);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), samples);
  CCountedPtr<CBytesSoundSource> other(new CBytesSoundSource(CSoundTraits(6, 1, 22050), {}));
  ASSERT_TRUE(changer->ReplaceSource(other));
  EXPECT_EQ(changer->GetSampleRate(), 48000);
  EXPECT_EQ(changer->GetChannelCount(), 1);
  EXPECT_EQ(changer->unitSize, 4);
}

// ---- sound buffers

TEST(SoundBufferTest, ReadsThroughEveryFace) {
  std::vector<int16_t> samples(2000);
  for (int i = 0; i < 2000; ++i) samples[i] = static_cast<int16_t>(i + 1);
  const std::vector<uint8_t> bytes = sound_test::BytesOf(samples);
  const CSoundTraits traits(2, 2, 48000);
  CSoundBufferPtr buffer;
  ASSERT_EQ(CSoundBuffer::Create(buffer, traits, 1000, CFramePointer(CDataTraits::Raw(4), const_cast<uint8_t*>(bytes.data())), 0), kResultSuccess);
  CSoundPullSocket& pull = *buffer->GetPullFace();
  std::vector<uint8_t> out;
  EXPECT_EQ(sound_test::ReadFrames(pull, out, 300, -100).count, 300);
  std::vector<int16_t> expected(200, 0);
  expected.insert(expected.end(), samples.begin(), samples.begin() + 400);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out), expected);
  // The data face continues where the sound face stopped.
  CDataPullSocket& dataFace = static_cast<CDataBuffer&>(*buffer);
  EXPECT_EQ(sound_test::ReadFrames(dataFace, out, 10).count, 10);
  EXPECT_EQ(sound_test::ValuesOf<int16_t>(out).front(), 401);
  EXPECT_EQ(pull.GetLength(), 1000);

  CSoundBufferPtr empty(new CSoundBuffer(traits, 0));
  const sound_test::Transfer t = sound_test::ReadFrames(*empty->GetPullFace(), out, 5);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.result, kSocketEndOfStream);

  CSoundBufferPtr growable(new CSoundBuffer(traits, 3, CFramePointer(CDataTraits::Raw(4), nullptr), CDataBuffer::kGrowable));
  EXPECT_EQ(sound_test::ReadFrames(*growable->GetPullFace(), out, 3, 0).count, 3);
  EXPECT_EQ(out, std::vector<uint8_t>(12, 0));
  EXPECT_EQ(sound_test::WriteFrames(*growable->GetPushFace(), std::vector<uint8_t>(40, 1), 0).count, 10);
  EXPECT_EQ(growable->GetDataLength(), 10);
}

TEST(SoundBufferTest, StreamsOfBuffersAreTheirOwnKind) {
  const CDataTraits sound = CSoundBuffer::GetDataTraits();
  EXPECT_EQ(sound.unitSize, 8);
  EXPECT_EQ(sound.raw, 0);
  EXPECT_FALSE(sound == CCountedPtrFrameOps<CDataBuffer>::GetTraits());
  EXPECT_TRUE(sound == CSoundBuffer::GetDataTraits());

  // A plain data pump refuses other frames; a sound pump converts.
  std::vector<int16_t> samples = {16384, -16384};
  CSoundBufferPtr buffer(new CSoundBuffer(CSoundTraits(2, 2, 8000), 1,
                                          CFramePointer(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(samples.data()))));
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(CSoundTraits(6, 2, 8000)));
  CDataSocketRequest r(CFramePointer(), 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  buffer->GetPullFace()->PumpTo(CDataPushSocketPtr(target.Get()), r, 0, 16, nullptr, 0, nullptr);
  EXPECT_EQ(r.result, kSocketStateError);
  CDataSocketRequest s(CFramePointer(), 1, 0, nullptr, CSocketDeadline(), nullptr, 0);
  EXPECT_EQ(buffer->GetPullFace()->PumpToSound(target, s, 0, CSampleRateConverterPars(), 16, nullptr, nullptr), 1);
  EXPECT_EQ(sound_test::ValuesOf<float>(target->bytes), (std::vector<float>{0.5f, -0.5f}));
}

}  // namespace
