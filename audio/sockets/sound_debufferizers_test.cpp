#include "audio/sockets/sound_debufferizers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/testing/sound_buffer_fakes.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::StereoRamp;
using socket_test::Entries;
using socket_test::EntriesOf;
using sound_test::CRecordingSoundTarget;
using sound_test::CSoundBufferSink;
using sound_test::CSoundBufferSource;
using sound_test::SoundBufferOf;
using sound_test::ValuesOf;

constexpr CSoundTraits kJoinStereo16(2, 2, 44100);
constexpr CSoundTraits kStereoFloat48k(6, 2, 48000);

CSoundBufferPtr RampBuffer(int64_t from, int64_t frames, const Entries& tags = {},
                           int64_t position = kSeqPosition) {
  return SoundBufferOf(kJoinStereo16, StereoRamp(from, frames), tags, position);
}

struct JoinWrite {
  int64_t count;
  UlqResult result;
};

JoinWrite WriteAll(CDataPushSocket& socket, std::vector<CSoundBufferPtr> buffers,
                 int64_t position = kSeqPosition) {
  CDataSocketRequest r(CFramePointer(CSoundBuffer::GetDataTraits(), reinterpret_cast<uint8_t*>(buffers.data())),
                       static_cast<int64_t>(buffers.size()), position, nullptr, CSocketDeadline::Forever(),
                       nullptr, 0);
  const int64_t n = socket.Write(r);
  return JoinWrite{n, r.result};
}

TEST(SoundDebufferizerPull, ReadsRunAcrossBuffersAndResumeInside) {
  CCountedPtr<CSoundBufferSource> source(new CSoundBufferSource(
      {RampBuffer(0, 256, {{10, 3}}), RampBuffer(256, 256, {{20, 5}, {100, 7}}), RampBuffer(512, 256)}));
  CSoundDebufferizerPullSocketPtr frames(new CSoundDebufferizerPullSocket(kJoinStereo16, source, 0, 12345));
  CSoundPullSocket& face = *frames;

  std::vector<uint8_t> out;
  // A sequential read: tags count from its first frame.
  sound_test::Transfer t = sound_test::ReadFrames(face, out, 300);
  EXPECT_EQ(t.count, 300);
  EXPECT_EQ(ValuesOf<int16_t>(out), StereoRamp(0, 300));
  EXPECT_EQ(t.sideband, (Entries{{10, 3}, {276, 5}}));
  EXPECT_EQ(source->next, 2u);  // the second buffer serves the next read

  EXPECT_EQ(sound_test::ReadFrames(face, out, 10, 299).result, kSocketParameterError);
  // A positioned read at the frames handed out: tags at stream positions,
  // from frame 44 of the second buffer on.
  t = sound_test::ReadFrames(face, out, 100, 300);
  EXPECT_EQ(t.count, 100);
  EXPECT_EQ(ValuesOf<int16_t>(out), StereoRamp(300, 100));
  EXPECT_EQ(t.sideband, (Entries{{356, 7}}));

  // The source ends: the frames gathered so far, and end of stream.
  t = sound_test::ReadFrames(face, out, 1000);
  EXPECT_EQ(t.count, 368);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  EXPECT_EQ(ValuesOf<int16_t>(out), StereoRamp(400, 368));
  EXPECT_EQ(face.GetLength(), 12345);
}

TEST(SoundDebufferizerPull, RefusesSourcesOfOtherElements) {
  CCountedPtr<CSoundBufferSource> source(
      new CSoundBufferSource({RampBuffer(0, 4)}, MakeDataBufferTraits<CDataBuffer>()));
  CSoundDebufferizerPullSocketPtr frames(new CSoundDebufferizerPullSocket(kJoinStereo16, source, 0, kSeqPosition));
  std::vector<uint8_t> out;
  const sound_test::Transfer t = sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(frames.Get()), out, 4);
  EXPECT_EQ(t.result, kSocketParameterError);
  EXPECT_LE(t.count, 0);
  EXPECT_EQ(source->next, 0u);

  // Buffers of another frame size would be copied with the wrong unit.
  CCountedPtr<CSoundBufferSource> mono(
      new CSoundBufferSource({SoundBufferOf(CSoundTraits(2, 1, 44100), std::vector<int16_t>(8, 1))}));
  CSoundDebufferizerPullSocketPtr wide(new CSoundDebufferizerPullSocket(kJoinStereo16, mono, 0, kSeqPosition));
  const sound_test::Transfer m = sound_test::ReadFrames(*static_cast<CSoundPullSocket*>(wide.Get()), out, 4);
  EXPECT_EQ(m.result, kSocketParameterError);
  EXPECT_EQ(m.count, 0);
}

TEST(SoundDebufferizerPush, WritesEachBufferAtItsTargetPosition) {
  struct Case {
    const char* name;
    bool takePositions;
    std::vector<int64_t> positions;  // of the target writes
    Entries tags;                    // as the target got them
  };
  const Case cases[] = {
      {"buffer positions taken", true, {0, 96000, 96050}, {{2, 1}, {96005, 2}, {96051, 4}}},
      {"running position", false, {0, 100, 150}, {{2, 1}, {105, 2}, {151, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(kJoinStereo16));
    CSoundDebufferizerPushSocketPtr frames(new CSoundDebufferizerPushSocket(target, 0, c.takePositions));
    const JoinWrite w = WriteAll(*frames, {RampBuffer(0, 100, {{2, 1}}, 0), RampBuffer(100, 50, {{5, 2}}, 96000),
                                         nullptr, RampBuffer(150, 10, {{1, 4}})});
    EXPECT_EQ(w.count, 4);  // the empty element counts as handled
    std::vector<int64_t> positions;
    for (const auto& call : target->calls) positions.push_back(call.position);
    EXPECT_EQ(positions, c.positions);
    EXPECT_EQ(target->sideband, c.tags);
    EXPECT_EQ(ValuesOf<int16_t>(target->bytes), StereoRamp(0, 160));
    EXPECT_EQ(frames->GetAdapter(), nullptr);
  }
}

TEST(SoundDebufferizerPush, RefusesForeignElementsAndSkipsAPlainTarget) {
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(kJoinStereo16));
  CSoundDebufferizerPushSocketPtr frames(new CSoundDebufferizerPushSocket(target, kSeqPosition, false));
  // Elements of another kind would be read with the wrong type.
  std::vector<CDataBufferPtr> plain(1);
  CDataSocketRequest r(CFramePointer(MakeDataBufferTraits<CDataBuffer>(), reinterpret_cast<uint8_t*>(plain.data())),
                       1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(frames->Write(r), 0);
  EXPECT_EQ(r.result, kSocketParameterError);
  EXPECT_EQ(WriteAll(*frames, {RampBuffer(0, 4)}, 5).result, kSocketParameterError);  // not at the count

  // A target that takes no sound: the buffers are handled without frames.
  CCountedPtr<CSoundBufferSink> notSound(new CSoundBufferSink);
  CSoundDebufferizerPushSocketPtr lost(new CSoundDebufferizerPushSocket(notSound, kSeqPosition, false));
  const JoinWrite w = WriteAll(*lost, {RampBuffer(0, 4), RampBuffer(4, 4)});
  EXPECT_EQ(w.count, 2);
  EXPECT_EQ(w.result, kResultSuccess);
  EXPECT_TRUE(notSound->buffers.empty());
}

// 48 kHz float stereo buffers of a 1 kHz sine (left) and its negation
// (right) into a 44.1 kHz 16-bit stereo target: one adapter serves every
// buffer of that format; a buffer in the target's format goes straight to it
// and drops the adapter, flushing it.
TEST(SoundDebufferizerPush, OneAdapterFitsEveryBufferOfAnotherFormat) {
  constexpr double kFrequency = 1000.0;
  constexpr double kAmplitude = 0.5;
  constexpr int64_t kBufferFrames = 4800;
  constexpr int kBuffers = 10;  // one second
  CCountedPtr<CRecordingSoundTarget> target(new CRecordingSoundTarget(kJoinStereo16));
  CSoundDebufferizerPushSocketPtr frames(new CSoundDebufferizerPushSocket(target, kSeqPosition, false));

  CSoundPushSocket* adapter = nullptr;
  for (int b = 0; b < kBuffers; ++b) {
    std::vector<float> samples;
    for (int64_t i = b * kBufferFrames; i < (b + 1) * kBufferFrames; ++i) {
      const double x = kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * static_cast<double>(i) / 48000.0);
      samples.push_back(static_cast<float>(x));
      samples.push_back(static_cast<float>(-x));
    }
    ASSERT_EQ(WriteAll(*frames, {SoundBufferOf(kStereoFloat48k, samples)}).count, 1);
    ASSERT_NE(frames->GetAdapter(), nullptr);
    if (adapter == nullptr) adapter = frames->GetAdapter().Get();
    EXPECT_EQ(frames->GetAdapter().Get(), adapter) << "buffer " << b;
    EXPECT_EQ(frames->GetAdapter()->GetSampleRate(), 48000);
    EXPECT_EQ(frames->GetAdapter()->GetSampleType(), 6);
  }
  ASSERT_EQ(WriteAll(*frames, {RampBuffer(0, 441)}).count, 1);
  EXPECT_EQ(frames->GetAdapter(), nullptr);

  const std::vector<int16_t> got = ValuesOf<int16_t>(target->bytes);
  ASSERT_GE(got.size(), 2u * 441);
  const std::vector<int16_t> direct(got.end() - 2 * 441, got.end());
  EXPECT_EQ(direct, StereoRamp(0, 441));
  const int64_t resampled = static_cast<int64_t>(got.size()) / 2 - 441;
  // The adapter was flushed completely: its filter's tail came out too.
  EXPECT_NEAR(static_cast<double>(resampled), 44100.0, 2.0);

  // Output frame k lies at input time k / 44100 s. Compare with the ideal
  // sine away from the two ends, where the filter lacks history.
  double signal = 0;
  double noise = 0;
  for (int64_t k = 1000; k < resampled - 1000; ++k) {
    const double ideal = kAmplitude * 32768.0 * std::sin(2 * std::numbers::pi * kFrequency * static_cast<double>(k) / 44100.0);
    const double left = got[2 * k];
    const double right = got[2 * k + 1];
    signal += 2 * ideal * ideal;
    noise += (left - ideal) * (left - ideal) + (right + ideal) * (right + ideal);
  }
  const double snr = 10 * std::log10(signal / noise);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GT(snr, 80.0);  // 16-bit quantisation alone allows about 92 dB

  // Buffers of yet another format get an adapter of their own.
  ASSERT_EQ(WriteAll(*frames, {SoundBufferOf(CSoundTraits(6, 2, 32000), std::vector<float>(64, 0.25f))}).count, 1);
  ASSERT_NE(frames->GetAdapter(), nullptr);
  EXPECT_EQ(frames->GetAdapter()->GetSampleRate(), 32000);
}

}  // namespace
