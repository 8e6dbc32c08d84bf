// The part-time vocoder socket: engaging, updating and disengaging, the
// positions each step anchors, the crossfade's gain targets, refused
// settings and a failed engagement.
#include "audio/sockets/part_time_vocoder_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "sockets/core/stream_position.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::ReadFrames;
using RampSourcePtr = CCountedPtr<CBytesSoundSource>;

constexpr CPhaseVocoderSpec kFillerSpec{2048, 32};

RampSourcePtr Ramp(int64_t frames) {
  std::vector<float> samples(size_t(frames) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 400.0f - 0.25f;  // no DC
  return RampSourcePtr(new CBytesSoundSource(CSoundTraits(6, 2, 48000), BytesOf(samples)));
}

CPartTimeVocoderPullSocketPtr PartTime(const RampSourcePtr& source, const CPhaseVocoderSpec& spec = kFillerSpec) {
  return CPartTimeVocoderPullSocketPtr(new CPartTimeVocoderPullSocket(source, -0.1, spec, true, 4096));
}

double TargetOf(const CSoundMixerSourcePtr& input) { return input->GetGainSetting().target[0]; }

bool PositionRead(const RampSourcePtr& source, int64_t position) {
  for (const socket_test::Call& call : source->calls) {
    if (call.position == position) return true;
  }
  return false;
}

TEST(PartTimeVocoderPullSocket, SpeedOneChangesNothing) {
  RampSourcePtr source = Ramp(10000);
  CPartTimeVocoderPullSocketPtr s = PartTime(source);
  EXPECT_EQ(s->GetSampleType(), 6);
  EXPECT_EQ(s->GetChannelCount(), 2);
  EXPECT_TRUE(s->SetPlaybackSpeed(1.0));
  EXPECT_FALSE(s->IsEngaged());
  EXPECT_EQ(s->GetVocoder(), nullptr);
  EXPECT_EQ(s->GetMixer()->GetSourceCount(), 1);
  // Unengaged, reads are the source itself.
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*s, out, 500).count, 500);
  EXPECT_EQ(out, std::vector<uint8_t>(source->bytes.begin(), source->bytes.begin() + 500 * 8));
}

TEST(PartTimeVocoderPullSocket, EngageUpdateAndDisengageKeepPositions) {
  RampSourcePtr source = Ramp(100000);
  CPartTimeVocoderPullSocketPtr s = PartTime(source);
  // Reads at positions: the mixer maps them through each input's offset.
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*s, out, 1000, 0).count, 1000);

  // Engage at mixer position 1000: a vocoder anchored there, its input first.
  ASSERT_TRUE(s->SetPlaybackSpeed(1.05));
  EXPECT_TRUE(s->IsEngaged());
  CPhaseVocoderPullSocketPtr vocoder = s->GetVocoder();
  ASSERT_NE(vocoder, nullptr);
  EXPECT_EQ(vocoder->GetPlaybackSpeed(), 1.05);
  EXPECT_EQ(vocoder->GetOutputPosition(), 1000);
  EXPECT_EQ(vocoder->OutputToSourcePosition(1000), 1000);
  EXPECT_EQ(vocoder->GetTimeOrigin(), -50);
  EXPECT_EQ(s->GetMixer()->GetSourceCount(), 2);
  EXPECT_EQ(TargetOf(s->GetVocoderInput()), 1.0);
  EXPECT_DOUBLE_EQ(TargetOf(s->GetDirectInput()), 1e-6);
  EXPECT_TRUE(s->GetDirectInput()->GetGainSetting().linear);
  source->calls.clear();
  ASSERT_EQ(ReadFrames(*s, out, 2000, 1000).count, 2000);
  EXPECT_TRUE(PositionRead(source, 1000));  // the vocoder's first hop

  // Update: the same vocoder, a new speed, no crossfade.
  ASSERT_TRUE(s->SetPlaybackSpeed(1.1));
  EXPECT_EQ(s->GetVocoder().Get(), vocoder.Get());
  EXPECT_EQ(vocoder->GetPlaybackSpeed(), 1.1);
  EXPECT_EQ(vocoder->OutputToSourcePosition(3000), 3100);  // 1000 + 2000 x 1.05
  EXPECT_EQ(s->GetMixer()->GetSourceCount(), 2);

  // Disengage at 3000: the direct input picks up at source 3100.
  ASSERT_TRUE(s->SetPlaybackSpeed(1.0));
  EXPECT_FALSE(s->IsEngaged());
  EXPECT_EQ(vocoder->GetPlaybackSpeed(), 1.0);
  EXPECT_EQ(vocoder->GetTimeOrigin(), 100);
  EXPECT_EQ(s->GetDirectInput()->GetPositionOffset(), -100);
  EXPECT_EQ(TargetOf(s->GetDirectInput()), 1.0);
  EXPECT_DOUBLE_EQ(TargetOf(s->GetVocoderInput()), 1e-6);
  source->calls.clear();
  ASSERT_EQ(ReadFrames(*s, out, 100, 3000).count, 100);
  EXPECT_TRUE(PositionRead(source, 3100));

  // A later engagement re-uses the vocoder, anchored where the mixer is.
  ASSERT_TRUE(s->SetPlaybackSpeed(0.9));
  EXPECT_EQ(s->GetVocoder().Get(), vocoder.Get());
  EXPECT_EQ(vocoder->GetOutputPosition(), 3100);
  EXPECT_EQ(vocoder->OutputToSourcePosition(3100), 3200);
  EXPECT_EQ(s->GetMixer()->GetSourceCount(), 2);
}

double Rms(const std::vector<float>& samples, size_t from) {
  double sum = 0.0;
  for (size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(samples.size() - from));
}

TEST(PartTimeVocoderPullSocket, CrossfadesKeepTheLevelAndEndOnTheSource) {
  RampSourcePtr source = Ramp(200000);
  CPartTimeVocoderPullSocketPtr s = PartTime(source);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*s, out, 1000, 0).count, 1000);
  ASSERT_TRUE(s->SetPlaybackSpeed(1.05));
  // A second: the 0.32 s crossfade, then the vocoder alone at the source's level.
  ASSERT_EQ(ReadFrames(*s, out, 48000, 1000).count, 48000);
  const std::vector<float> engaged = sound_test::ValuesOf<float>(out);
  const std::vector<float> original = sound_test::ValuesOf<float>(source->bytes);
  const double ratio = Rms(engaged, engaged.size() / 2) / Rms(original, 0);
  EXPECT_NEAR(20.0 * std::log10(ratio), 0.0, 1.0);

  ASSERT_TRUE(s->SetPlaybackSpeed(1.0));
  const int64_t origin = s->GetVocoder()->GetTimeOrigin();
  ASSERT_EQ(ReadFrames(*s, out, 48000, 49000).count, 48000);
  // Faded back: the source itself, where the vocoder had got to.
  ASSERT_EQ(ReadFrames(*s, out, 1000, 97000).count, 1000);
  const auto from = source->bytes.begin() + (97000 + origin) * 8;
  EXPECT_EQ(out, std::vector<uint8_t>(from, from + 1000 * 8));

  // Once faded out the vocoder is not read at all: at the normal rate its
  // transforms cost nothing, while the source still comes through untouched
  // (a silent input that is still read would run the vocoder all the time).
  const CPhaseVocoderPullSocketPtr& vocoder = s->GetVocoder();
  const int64_t stopped = vocoder->GetOutputPosition();
  source->calls.clear();
  ASSERT_EQ(ReadFrames(*s, out, 20000, 98000).count, 20000);
  EXPECT_EQ(vocoder->GetOutputPosition(), stopped);
  // Only the direct input reads the source, chunk after chunk.
  int64_t next = 98000 + origin;
  for (const socket_test::Call& call : source->calls) {
    EXPECT_EQ(call.position, next);
    next += call.requested;
  }
  EXPECT_EQ(next, 98000 + origin + 20000);
  const auto later = source->bytes.begin() + (98000 + origin) * 8;
  EXPECT_EQ(out, std::vector<uint8_t>(later, later + 20000 * 8));
}

TEST(PartTimeVocoderPullSocket, PitchEngagesAndDisengages) {
  RampSourcePtr source = Ramp(10000);
  CPartTimeVocoderPullSocketPtr s = PartTime(source);
  ASSERT_TRUE(s->SetPitchFactor(2.0));
  EXPECT_TRUE(s->IsEngaged());
  ASSERT_NE(s->GetVocoder(), nullptr);
  EXPECT_EQ(s->GetVocoder()->GetPitchFactor(), 2.0);
  EXPECT_EQ(s->GetVocoder()->GetPlaybackSpeed(), 1.0);
  ASSERT_TRUE(s->SetPitchFactor(1.0));
  EXPECT_FALSE(s->IsEngaged());
  EXPECT_EQ(s->GetVocoder()->GetPitchFactor(), 1.0);
}

TEST(PartTimeVocoderPullSocket, RefusedSettingsChangeNothing) {
  RampSourcePtr source = Ramp(1000);
  CPartTimeVocoderPullSocketPtr s = PartTime(source);
  for (double x : {0.0, -1.0, std::nan(""), 1.0 / 65.0}) EXPECT_FALSE(s->SetPlaybackSpeed(x)) << x;
  for (double x : {0.0, -1.0, std::nan("")}) EXPECT_FALSE(s->SetPitchFactor(x)) << x;
  EXPECT_FALSE(s->IsEngaged());
  EXPECT_EQ(s->GetVocoder(), nullptr);
  EXPECT_FALSE(s->ReplaceSource(Ramp(10)));
  EXPECT_FALSE(s->ReplaceSource(nullptr));
  try {
    CPartTimeVocoderPullSocketPtr none(new CPartTimeVocoderPullSocket(nullptr, -0.1, kFillerSpec, true, 4096));
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, kResultPointer);
  }
}

TEST(PartTimeVocoderPullSocket, FailedEngagementKeepsTheSourceAudible) {
  RampSourcePtr source = Ramp(10000);
  // 1000 is no power of two: the vocoder cannot be made.
  CPartTimeVocoderPullSocketPtr s = PartTime(source, {1000, 32});
  EXPECT_FALSE(s->SetPlaybackSpeed(1.05));
  EXPECT_FALSE(s->IsEngaged());
  EXPECT_EQ(s->GetVocoder(), nullptr);
  EXPECT_EQ(s->GetVocoderInput(), nullptr);
  EXPECT_EQ(TargetOf(s->GetDirectInput()), 1.0);
  EXPECT_EQ(s->GetMixer()->GetSourceCount(), 1);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(*s, out, 100).count, 100);
  // And it tries again next time.
  EXPECT_FALSE(s->SetPlaybackSpeed(1.05));
}

// A 16-bit read straight from the source stands in for the float mix read
// back to 16 bits only where the two agree: the same frames and tags, read
// for read, as a twin that always mixes, through a first stretch on the
// direct input alone, an engagement, the crossfade back and the time after
// it (the faded vocoder input skipped, the limiter still on the last pass).
// Loud passages above the knee must go through the mix once the limiter
// has a pass, and ramping gains always.
TEST(PartTimeVocoderPullSocket, PassThroughReadsEqualTheMixReadBack) {
  const CSoundTraits shorts(2, 2, 48000);
  constexpr int64_t kFrames = 200000;
  std::vector<int16_t> samples(size_t(kFrames) * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // A quiet tone with loud stretches at full scale every 20000 frames.
    const int64_t frame = int64_t(i / 2);
    const double level = (frame / 5000) % 4 == 1 ? 1.0 : 0.3;
    samples[i] = int16_t(std::lround(std::clamp(level * 1.02 * std::sin(double(i) * 0.01), -1.0, 32767.0 / 32768) * 32768));
  }
  socket_test::Entries tags;
  for (int64_t p = 0; p < kFrames; p += 700) tags.emplace_back(p, int32_t(p / 700 + 1));
  const auto make = [&] {
    RampSourcePtr source(new CBytesSoundSource(shorts, BytesOf(samples)));
    source->tags = tags;
    return source;
  };
  CPartTimeVocoderPullSocketPtr direct = PartTime(make());
  CPartTimeVocoderPullSocketPtr mixed = PartTime(make());
  const CSoundPullSocketPtr directBack = direct->MakeAdaptedSocket(shorts, CSampleRateConverterPars{0.5, 0x400000, 1, false}, 4096);
  const CSoundPullSocketPtr mixedBack = mixed->MakeAdaptedSocket(shorts, CSampleRateConverterPars{0.5, 0x400000, 1, false}, 4096);

  int64_t position = 0;
  int32_t passed = 0;
  // Reads of 480 frames to the given position; answers the pass-throughs.
  const auto readTo = [&](int64_t end) -> int32_t {
    int32_t through = 0;
    for (; position < end; position += 480) {
      std::vector<uint8_t> a(480 * 4), b(480 * 4);
      CSidebandList ta, tb;
      CDataSocketRequest ra(CFramePointer(directBack->GetTraits(), a.data()), 480, position, &ta, CSocketDeadline(), nullptr, 0);
      CDataSocketRequest rb(CFramePointer(mixedBack->GetTraits(), b.data()), 480, position, &tb, CSocketDeadline(), nullptr, 0);
      int64_t na = direct->ReadPassThrough(ra);
      if (na >= 0) {
        ++through;
      } else {
        na = directBack->Read(ra);
      }
      const int64_t nb = mixedBack->Read(rb);
      if (na != nb || ra.result != rb.result || a != b || socket_test::EntriesOf(ta) != socket_test::EntriesOf(tb)) {
        ADD_FAILURE() << "the reads at " << position << " differ";
        return -1;
      }
    }
    passed += through;
    return through;
  };
  // Alone at unity the direct input needs no gain pass, loud or not.
  EXPECT_EQ(readTo(24000), 50);
  for (const CPartTimeVocoderPullSocketPtr& s : {direct, mixed}) ASSERT_TRUE(s->SetPlaybackSpeed(1.05));
  EXPECT_EQ(readTo(72000), 0);
  for (const CPartTimeVocoderPullSocketPtr& s : {direct, mixed}) ASSERT_TRUE(s->SetPlaybackSpeed(1.0));
  // The crossfade back (about 0.32 s) mixes; after it the quiet reads pass, the
  // loud ones meet the limiter.
  EXPECT_EQ(readTo(72000 + 14400), 0);
  const int32_t after = readTo(150000);
  EXPECT_GT(after, 40);
  EXPECT_LT(after, 120);
  EXPECT_EQ(direct->GetMixer()->GetPosition(), mixed->GetMixer()->GetPosition());
  EXPECT_EQ(direct->GetSidebandHorizon(position), mixed->GetSidebandHorizon(position));
  // And a later engagement anchors both alike.
  for (const CPartTimeVocoderPullSocketPtr& s : {direct, mixed}) ASSERT_TRUE(s->SetPlaybackSpeed(1.05));
  EXPECT_EQ(direct->GetVocoder()->GetOutputPosition(), mixed->GetVocoder()->GetOutputPosition());
  EXPECT_EQ(readTo(160000), 0);
  EXPECT_GT(passed, 0);
}

// A failed read straight from the source is answered, not read again through
// the mix: the failure can be an abort code that the read took from its agent
// (a caching source turns the thrown code into its result), which a second
// read would not see, and the playback reading would never end. A time-out
// is read again through the mix, which gets the same frames.
TEST(PartTimeVocoderPullSocket, PassThroughAnswersAFailedReadAndLeavesATimeOutToTheMix) {
  const CSoundTraits shorts(2, 2, 48000);
  std::vector<int16_t> samples(2000 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7);
  struct Case {
    UlqResult code;
    int64_t answered;  // what ReadPassThrough answers
  };
  for (const Case& c : {Case{kStopCode, 300}, Case{kResultAbort, 300}, Case{kSocketTimedOut, -1}}) {
    RampSourcePtr source(new CBytesSoundSource(shorts, BytesOf(samples)));
    source->script.push_back(socket_test::Answer{300, c.code, 0});  // once, then plain reads
    CPartTimeVocoderPullSocketPtr s = PartTime(source);
    std::vector<uint8_t> out(480 * 4);
    CSoundPullSocketPtr back = s->MakeAdaptedSocket(shorts, CSampleRateConverterPars{0.5, 0x400000, 1, false}, 4096);
    CDataSocketRequest read(CFramePointer(back->GetTraits(), out.data()), 480, 0, nullptr, CSocketDeadline(), nullptr,
                            0);
    EXPECT_EQ(s->ReadPassThrough(read), c.answered) << c.code;
    if (c.answered >= 0) {
      EXPECT_EQ(read.result, c.code);
      EXPECT_EQ(s->GetMixer()->GetPosition(), c.answered);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.answered * 4),
                std::vector<uint8_t>(source->bytes.begin(), source->bytes.begin() + c.answered * 4));
    } else {
      // Left as it was: the mix reads the frames again, whole.
      EXPECT_EQ(back->Read(read), 480);
      EXPECT_EQ(read.result, kResultSuccess);
      EXPECT_EQ(out, std::vector<uint8_t>(source->bytes.begin(), source->bytes.begin() + 480 * 4));
    }
  }
}

}  // namespace
