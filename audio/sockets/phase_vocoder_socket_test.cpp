// The phase vocoder pull socket: source reads per hop, lengths and position
// mapping at several speeds, re-anchoring on a speed change, tags moved to
// output positions, repositioning, the end of the source and the settings
// it refuses.
#include "audio/sockets/phase_vocoder_socket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::ReadFrames;
using sound_test::ValuesOf;
using SineSourcePtr = CCountedPtr<CBytesSoundSource>;

// Both numbers matter to the figures below: the hop is 2048 / 32 = 64 frames, and the slowest
// speed is 1 / (2 x 32) = 1/64.
constexpr CPhaseVocoderSpec kLiveSpec{2048, 32};

// Left: a 440 Hz sine; right: silence.
SineSourcePtr SineLeft(int64_t frames, int32_t rate = 48000) {
  // Samples are interleaved left, right. The vector starts at zero and the loop writes the even
  // indices alone, so the right channel is exactly 0 and a test can compare it without a
  // tolerance.
  std::vector<float> samples(size_t(frames) * 2, 0.0f);
  for (int64_t i = 0; i < frames; ++i) {
    samples[size_t(2 * i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
  }
  return SineSourcePtr(new CBytesSoundSource(CSoundTraits(6, 2, rate), BytesOf(samples)));
}

// Pitch stays at 1 and priming is on for each vocoder made here, so the tests that use this helper
// differ in speed, vocoder description and start position alone.
CPhaseVocoderPullSocketPtr Vocoder(const SineSourcePtr& source, double speed,
                                   const CPhaseVocoderSpec& spec = kLiveSpec, int64_t start = 0) {
  return CPhaseVocoderPullSocketPtr(new CPhaseVocoderPullSocket(source, speed, 1.0, spec, true, start));
}

// Reads until the socket reports the end; the frames and the last result.
int64_t ReadToEnd(CPhaseVocoderPullSocket& socket, UlqResult* last = nullptr) {
  std::vector<uint8_t> out;
  int64_t total = 0;
  for (;;) {
    const sound_test::Transfer t = ReadFrames(socket, out, 1000);
    total += t.count;
    // A full block with a success result is the one case that reads on. When the stream ends
    // exactly on a multiple of 1000, one more read is needed to see the end, and it adds whatever
    // count it returns.
    if (t.result != kResultSuccess || t.count < 1000) {
      if (last != nullptr) *last = t.result;
      return total;
    }
  }
}

TEST(PhaseVocoderPullSocket, ReadsTheSourceOneHopAtATime) {
  struct Case {
    CPhaseVocoderSpec spec;
    double speed;
    int64_t read;         // output frames asked
    int64_t sourceReads;  // hops it takes
  };
  const Case cases[] = {
      {kLiveSpec, 1.0, 640, 10},       // 64 frames in, 64 out
      {{4096, 16}, 1.0, 2560, 10},     // 256 in, 256 out
      {{4096, 16}, 2.0, 2560, 20},     // two hops per 256 out
      {{4096, 16}, 0.5, 2560, 5},      // one hop gives 512
  };
  for (const Case& c : cases) {
    SineSourcePtr source = SineLeft(100000);
    CPhaseVocoderPullSocketPtr v = Vocoder(source, c.speed, c.spec);
    std::vector<uint8_t> out;
    const sound_test::Transfer t = ReadFrames(*v, out, c.read);
    EXPECT_EQ(t.count, c.read);
    EXPECT_EQ(t.result, kResultSuccess);
    // The number of source calls must match exactly, which shows that nothing is read ahead. At
    // speed 2, 2560 output frames need 5120 source frames, or 20 hops of 256; at speed 0.5 they
    // need 1280, or 5 hops.
    ASSERT_EQ(int64_t(source->calls.size()), c.sourceReads) << c.speed;
    for (size_t i = 0; i < source->calls.size(); ++i) {
      EXPECT_EQ(source->calls[i].requested, c.spec.Hop());
      EXPECT_EQ(source->calls[i].position, int64_t(i) * c.spec.Hop());
    }
    EXPECT_EQ(v->GetOutputPosition(), c.read);
    // The source position counts whole hops already read. It equals output x speed here because
    // each case asks for an output count that ends on a hop; the speed change test below shows the
    // two apart.
    EXPECT_EQ(v->GetSourcePosition(), c.sourceReads * c.spec.Hop());
  }
}

TEST(PhaseVocoderPullSocket, SpeedScalesTheLength) {
  struct Case {
    double speed;
    int64_t expected;
  };
  // The expected length is 48000 / speed. Playing to the end is compared with a tolerance of 2
  // frames, since the last partial hop is rounded, while GetLength itself must be exact.
  for (const Case c : {Case{1.0, 48000}, Case{2.0, 24000}, Case{0.5, 96000}}) {
    SineSourcePtr source = SineLeft(48000);
    CPhaseVocoderPullSocketPtr v = Vocoder(source, c.speed);
    EXPECT_EQ(v->GetLength(), c.expected);
    UlqResult last = 0;
    const int64_t played = ReadToEnd(*v, &last);
    // Everything up to the source's end, and the end reported as a short transfer.
    EXPECT_NEAR(double(played), double(c.expected), 2.0) << c.speed;
    EXPECT_EQ(last, kSocketEndOfStream);
  }
  // The last argument makes a source that does not tell its length. The marker must come through
  // as it is: dividing it by the speed would turn it into an ordinary, wrong number.
  SineSourcePtr unknown(new CBytesSoundSource(CSoundTraits(6, 2, 48000), BytesOf(std::vector<float>(200)), false));
  EXPECT_EQ(Vocoder(unknown, 2.0)->GetLength(), kSeqPosition);
}

TEST(PhaseVocoderPullSocket, ChannelsStayApart) {
  SineSourcePtr source = SineLeft(20000);
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 1.3);
  std::vector<uint8_t> out;
  // At speed 1.3 these 8000 frames take about 10400 of the 20000 source frames, so the end of the
  // source plays no part in the power measured below.
  ASSERT_EQ(ReadFrames(*v, out, 8000).count, 8000);
  const std::vector<float> samples = ValuesOf<float>(out);
  double left = 0.0;
  for (size_t i = 0; i < samples.size(); i += 2) {
    // Exact zero is the right test: each channel has its own vocoder, and silence in gives silence
    // out. Any mixing of the channels would leave small values from the sine.
    ASSERT_EQ(samples[i + 1], 0.0f) << i;
    left += double(samples[i]) * samples[i];
  }
  // A 0.5 sine has power 0.125 per sample once the first frame is through.
  EXPECT_GT(left / 8000.0, 0.05);
}

TEST(PhaseVocoderPullSocket, SpeedChangeKeepsTheCurrentSourcePosition) {
  SineSourcePtr source = SineLeft(100000);
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 1.0);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*v, out, 1000).count, 1000);
  ASSERT_TRUE(v->SetPlaybackSpeed(2.0));
  // The current output position 1000 must still map to source 1000, so the origin solves 1000 =
  // 1000 x 2 + origin, which gives -1000.
  EXPECT_EQ(v->GetTimeOrigin(), -1000);
  EXPECT_EQ(v->OutputToSourcePosition(1000), 1000);
  // Past the anchor the new speed counts: 1500 x 2 - 1000 = 2000. The reverse mapping below undoes
  // it with (2000 + 1000) / 2 = 1500.
  EXPECT_EQ(v->OutputToSourcePosition(1500), 2000);
  EXPECT_EQ(v->OutputToSourcePosition(kSeqPosition), 1000);
  EXPECT_EQ(v->SourceToOutputPosition(2000), 1500);
  // The formula gives (-2000 + 1000) / 2 = -500, which is held at 0.
  EXPECT_EQ(v->SourceToOutputPosition(-2000), 0);  // before output 0
  // Reading on continues where the source reads stopped (16 hops of 64).
  source->calls.clear();
  // The first 1000 frames needed 16 hops, since 15 hops give only 960, so the source stands at
  // 1024. Reading goes on from there and not from the mapped position 1000; the restart does not
  // read source frames again.
  ASSERT_EQ(ReadFrames(*v, out, 32).count, 32);
  ASSERT_FALSE(source->calls.empty());
  EXPECT_EQ(source->calls[0].position, 1024);

  // A fractional origin is kept beside the whole part.
  ASSERT_TRUE(v->SetPlaybackSpeed(1.25));
  // The output position is now 1032, which at speed 2 maps to 1032 x 2 - 1000 = 1064. Keeping that
  // at speed 1.25 needs the origin 1064 - 1290 = -226.
  const double origin = double(v->GetTimeOrigin()) + v->GetTimeOriginFraction();
  EXPECT_NEAR(origin, 1032.0 * 2.0 - 1000.0 - 1032.0 * 1.25, 1e-9);
  EXPECT_EQ(v->OutputToSourcePosition(1032), 1064);
}

TEST(PhaseVocoderPullSocket, RefusedSettingsChangeNothing) {
  SineSourcePtr source = SineLeft(1000);
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 1.5);
  // 1/65 lies just under the limit of 1/64 for this vocoder description. NaN needs its own case
  // because comparisons with it are false, so a plain x <= 0 check would let it through.
  for (double x : {0.0, -1.0, std::nan(""), HUGE_VAL, 1.0 / 65.0}) {
    EXPECT_FALSE(v->SetPlaybackSpeed(x)) << x;
    EXPECT_EQ(v->GetPlaybackSpeed(), 1.5);
  }
  // The limit itself is accepted, which together with 1/65 above pins the boundary from both
  // sides.
  EXPECT_TRUE(v->SetPlaybackSpeed(1.0 / 64.0));
  for (double x : {0.0, -1.0, std::nan("")}) {
    EXPECT_FALSE(v->SetPitchFactor(x)) << x;
    EXPECT_EQ(v->GetPitchFactor(), 1.0);
  }
  EXPECT_TRUE(v->SetPitchFactor(0.5));

  // The channel vocoders are made for two channels.
  SineSourcePtr mono(new CBytesSoundSource(CSoundTraits(6, 1, 48000), BytesOf(std::vector<float>(100))));
  EXPECT_FALSE(v->ReplaceSource(mono));
  EXPECT_FALSE(v->ReplaceSource(nullptr));
  SineSourcePtr other = SineLeft(500);
  EXPECT_TRUE(v->ReplaceSource(other));
  // The source is already float, so no adapter stands between and the target is the very object
  // passed in.
  EXPECT_EQ(v->GetTarget().Get(), other.Get());

  // Gives the thrown code, or 0 when construction succeeds. Each call below spoils one argument
  // and keeps the others valid, so a code can be traced to a single cause.
  auto thrown = [&](double speed, double pitch, const CPhaseVocoderSpec& spec, const CSoundPullSocketPtr& s) {
    try {
      CPhaseVocoderPullSocketPtr made(new CPhaseVocoderPullSocket(s, speed, pitch, spec, true, 0));
    } catch (int code) {
      return code;
    }
    return 0;
  };
  EXPECT_EQ(thrown(1.0, 1.0, kLiveSpec, nullptr), kResultPointer);
  EXPECT_EQ(thrown(1.0, 1.0, {1000, 32}, source), kResultFail);
  EXPECT_EQ(thrown(0.001, 1.0, kLiveSpec, source), kSocketParameterError);
  EXPECT_EQ(thrown(1.0, 0.0, kLiveSpec, source), kSocketParameterError);
}

TEST(PhaseVocoderPullSocket, SlowestSpeedFitsItsBuffer) {
  // One frame writes 2N + 1 samples at 1 / (2 x overlap); ASan watches the buffer.
  SineSourcePtr source = SineLeft(3000);
  // With {512, 16} the hop is 32 frames, and at speed 1/32 each hop yields 32 x 32 = 1024 output
  // frames, twice the frame size. That is the largest output per hop the description allows.
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 1.0 / 32.0, {512, 16});
  UlqResult last = 0;
  EXPECT_NEAR(double(ReadToEnd(*v, &last)), 3000.0 * 32.0, 2.0);
  EXPECT_EQ(last, kSocketEndOfStream);
}

TEST(PhaseVocoderPullSocket, SixteenBitSourcesAreReadAsFloat) {
  std::vector<int16_t> samples(4000, 16384);
  SineSourcePtr source(new CBytesSoundSource(CSoundTraits(2, 2, 44100), BytesOf(samples)));
  // The source holds 2000 stereo frames of 16-bit samples. The socket must report float with the
  // source's channels and rate, as the adapter in front of the vocoders delivers it.
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 1.0);
  EXPECT_EQ(v->GetSampleType(), 6);
  EXPECT_EQ(v->GetChannelCount(), 2);
  EXPECT_EQ(v->GetSampleRate(), 44100);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadFrames(*v, out, 1000).count, 1000);
}

TEST(PhaseVocoderPullSocket, TagsMoveToOutputPositions) {
  SineSourcePtr source = SineLeft(20000);
  source->tags = {{1000, 1}, {1001, 2}, {3000, 3}};
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 2.0);
  std::vector<uint8_t> out;
  // trunc(source / 2 + 0.5): 1000 -> 500, 1001 -> 501, 3000 -> 1500.
  const sound_test::Transfer first = ReadFrames(*v, out, 501);
  EXPECT_EQ(first.sideband, (sound_test::Entries{{500, 1}}));
  const sound_test::Transfer second = ReadFrames(*v, out, 1500);
  EXPECT_EQ(second.sideband, (sound_test::Entries{{501, 2}, {1500, 3}}));

  // Sequential sockets hand out every tag they hold with each read.
  SineSourcePtr plain = SineLeft(20000);
  plain->tags = {{100, 7}};
  CPhaseVocoderPullSocketPtr sequential = Vocoder(plain, 1.0, kLiveSpec, kSeqPosition);
  EXPECT_EQ(sequential->GetOutputPosition(), kSeqPosition);
  const sound_test::Transfer t = ReadFrames(*sequential, out, 64);
  EXPECT_EQ(t.count, 64);
  const sound_test::Transfer u = ReadFrames(*sequential, out, 64);
  // Without positions the test does not fix which of the two reads brings the tag, only that it
  // comes once in total: neither lost nor repeated.
  EXPECT_EQ(t.sideband.size() + u.sideband.size(), 1u);
}

TEST(PhaseVocoderPullSocket, RequestElsewhereRestartsAtTheMappedSourcePosition) {
  SineSourcePtr source = SineLeft(100000);
  source->tags = {{10, 1}};
  CPhaseVocoderPullSocketPtr v = Vocoder(source, 2.0);
  std::vector<uint8_t> out;
  // Source tag 10 maps to output 5, beyond the three frames read, so it is held as pending. The
  // jump to 5000 must drop it, or it would come out with frames it does not belong to.
  ReadFrames(*v, out, 3);  // the tag at output 5 waits
  source->calls.clear();
  const sound_test::Transfer t = ReadFrames(*v, out, 100, 5000);
  EXPECT_EQ(t.count, 100);
  EXPECT_TRUE(t.sideband.empty());
  ASSERT_FALSE(source->calls.empty());
  // Output 5000 at speed 2 and origin 0 is source 10000, so the first hop after the jump has to
  // start there.
  EXPECT_EQ(source->calls[0].position, 10000);
  EXPECT_EQ(v->GetOutputPosition(), 5100);
  // The current-position marker reads on.
  source->calls.clear();
  EXPECT_EQ(ReadFrames(*v, out, 10, kCurPosition).count, 10);
  EXPECT_EQ(v->GetOutputPosition(), 5110);
}

}  // namespace
