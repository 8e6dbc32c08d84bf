// The sound mixer: mixes against a numpy model of its gain stage
// (testdata/sound_mixer_vectors.py), the limiter's numbers, skip modes,
// the source list, the wait for sources and sources that come and go while
// another thread reads.
#include "audio/sockets/sound_mixer_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio/testing/sound_socket_fakes.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

using sound_test::BytesOf;
using sound_test::CBytesSoundSource;
using sound_test::ReadFrames;
using sound_test::SplitCommas;
using sound_test::StoredSamples;
using sound_test::ValuesOf;

// Decibels here count 10 per decade of amplitude, so the knee at -0.1 dB sits at 10^-0.01, about
// 0.9772 of full scale.
constexpr double kKneeDb = -0.1;
// A source whose gain lies under this counts as silent: the tests use -70 and -80 dB and expect it
// to add exactly nothing.
constexpr double kThresholdDb = -60.0;

using SourcePtr = CCountedPtr<CBytesSoundSource>;

// Samples are interleaved, so n frames need n times the channel count of values. The traits should
// be of type 6, as the bytes are stored float32.
SourcePtr FloatSource(const CSoundTraits& traits, const std::vector<float>& samples) {
  return SourcePtr(new CBytesSoundSource(traits, BytesOf(samples)));
}

// The defaults suit most tests: limiter on, steps of up to 4096 frames, and no wait for sources.
// Tests that expect sums above the knee, or exact sums, pass limiter mode 2.
CSoundMixerSocketPtr MakeMixer(const CSoundTraits& traits, int32_t limiterMode = 1, int64_t maxChunk = 4096,
                               int32_t minimumSources = 0) {
  return CSoundMixerSocketPtr(new CSoundMixerSocket(traits, minimumSources, kKneeDb, maxChunk, 0, nullptr,
                                                    limiterMode, kThresholdDb));
}

// Normalised values of stored samples.
std::vector<double> SampleValues(const std::vector<uint8_t>& bytes, int32_t type) {
  std::vector<double> values;
  // Type 6 is float32 and already normalised. Below, type 14 is read as big-endian 16-bit and
  // whatever else arrives as little-endian 16-bit.
  if (type == 6) {
    for (float f : ValuesOf<float>(bytes)) values.push_back(f);
    return values;
  }
  // The bound i + 1 keeps the pair inside the buffer; a lone trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint16_t bits = type == 14 ? uint16_t(bytes[i] << 8 | bytes[i + 1]) : uint16_t(bytes[i + 1] << 8 | bytes[i]);
    // The cast to int16_t brings the sign back before scaling: bits 0x4000 give 0.5 and 0x8000
    // gives -1.0.
    values.push_back(static_cast<int16_t>(bits) / 32768.0);
  }
  return values;
}

// Each case in the vector file is one "case" line, then as many "source" lines as it announces,
// then one "expect" line with the mixed samples. The reader depends on that order and stops at the
// first line that breaks it.
TEST(SoundMixer, MixesEqualTheNumpyModel) {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/sound_mixer_vectors.txt");
  ASSERT_TRUE(in.good());
  int32_t cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream head(line);
    std::string word, name;
    int32_t type, channels, rate, mode, sources;
    int64_t maxChunk, read, frames;
    head >> word >> name >> type >> channels >> rate >> mode >> maxChunk >> read >> frames >> sources;
    ASSERT_EQ(word, "case");
    SCOPED_TRACE(name);
    const CSoundTraits traits(type, channels, rate);
    // maxChunk bounds one mixing step inside the socket, while read is what the test asks for per
    // call. The result has to match the model for either division of the frames.
    CSoundMixerSocketPtr mixer = MakeMixer(traits, mode, maxChunk);
    for (int32_t s = 0; s < sources; ++s) {
      ASSERT_TRUE(std::getline(in, line));
      std::istringstream fields(line);
      std::string newGain, channelGains, samples;
      double gainDb, rampDb;
      int32_t linear;
      fields >> word >> gainDb >> newGain >> rampDb >> linear >> channelGains >> samples;
      ASSERT_EQ(word, "source");
      CCountedPtr<CBytesSoundSource> source(new CBytesSoundSource(traits, StoredSamples(samples, type)));
      ASSERT_NE(mixer->AddSourceSocket(source, true, false, 0, gainDb), nullptr);
      // A dash marks an absent field. Per-channel gains win over a single new gain, and with
      // neither the source stays at the gain it was added with. Sources are added in file order,
      // so s is also the index in the mixer's list.
      if (channelGains != "-") {
        std::vector<double> gains;
        for (const std::string& g : SplitCommas(channelGains)) gains.push_back(std::stod(g));
        mixer->SetSourceChannelGains(s, gains, rampDb, linear != 0);
      } else if (newGain != "-") {
        mixer->SetSourceGain(s, std::stod(newGain), rampDb, linear != 0);
      }
    }
    ASSERT_TRUE(std::getline(in, line));
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test; substr(7) then cuts off "expect " with its space.
    ASSERT_EQ(line.rfind("expect ", 0), 0u);
    const std::vector<double> want = SampleValues(StoredSamples(line.substr(7), type), type);
    std::vector<uint8_t> all;
    // The last read is cut to what remains: 100 frames read by 30 come as 30, 30, 30 and 10. The
    // step past the end only ends the loop.
    for (int64_t done = 0; done < frames; done += read) {
      std::vector<uint8_t> out;
      const sound_test::Transfer t = ReadFrames(*mixer, out, std::min(read, frames - done));
      ASSERT_EQ(t.result, kResultSuccess);
      all.insert(all.end(), out.begin(), out.end());
    }
    const std::vector<double> got = SampleValues(all, type);
    // Equal sizes must be asserted first, since the loop below indexes both vectors by want's
    // length.
    ASSERT_EQ(got.size(), want.size());
    // Float: the vector classes step gains in float32 and divide
    // approximately in the limiter; 16-bit: one rounding step per pass.
    const double tolerance = type == 6 ? 2e-5 : 2.5 / 32768.0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i << " frame " << i / size_t(channels);
    }
    ++cases;
  }
  // An empty file opens well and runs no case, so without this count the test would pass having
  // compared nothing.
  EXPECT_GT(cases, 0);
}

// Each source alone stays below the knee at 0.6; only their sum of 1.2 goes over it, so the
// limiter has to act on the sum and not on the single sources.
TEST(SoundMixer, TwoUnitySourcesMeetTheLimiterOnTheLastPass) {
  const CSoundTraits traits(6, 1, 48000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits);
  mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(16, 0.6f)), true, false, 0, 0.0);
  mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(16, 0.6f)), true, false, 0, 0.0);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*mixer, out, 16).count, 16);
  const double k = std::pow(10.0, -0.01);
  const double over = 0.6f + 0.6f - k;
  // The part above the knee is bent so that the result nears 1 without reaching it. Here over is
  // 0.22276 and 1 - k is 0.02276, so over is divided by 9.786 + 1, giving 0.02065, and the sum is
  // 0.99789.
  const double want = k + over / (over / (1 - k) + 1);
  EXPECT_NEAR(want, 0.99789, 1e-5);
  // The vector limiter divides with an approximate reciprocal.
  for (float y : ValuesOf<float>(out)) EXPECT_NEAR(y, want, 1e-5);
}

// Mode 0 reads a silent source regardless, mode 1 skips it only when it is not the first, and mode
// 2 skips it in first place too.
TEST(SoundMixer, SilentSourcesAreSkippedByTheirSkipMode) {
  const CSoundTraits traits(6, 1, 1000);
  struct Row {
    int32_t skipMode;
    bool first;
    bool read;
  };
  // Skipping needs a positioned read; a later source counts as skippable
  // only without a sideband merger.
  const Row rows[] = {{0, true, true}, {0, false, true}, {1, true, true}, {1, false, false},
                      {2, true, false}, {2, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "skip " << row.skipMode << " first " << row.first);
    CSoundMixerSocketPtr mixer = MakeMixer(traits);
    SourcePtr loud = FloatSource(traits, std::vector<float>(64, 0.25f));
    SourcePtr quiet = FloatSource(traits, std::vector<float>(64, 0.5f));
    // With row.first the quiet source is alone in the mixer, so the expected output is 0;
    // otherwise the loud one comes before it and must come through unchanged.
    if (!row.first) mixer->AddSourceSocket(loud, true, false, 0, 0.0);
    mixer->AddSourceSocket(quiet, true, false, row.skipMode, -70.0);
    std::vector<uint8_t> out;
    // The explicit position 0 makes this a positioned read; the default would be a sequential one,
    // where nothing is skipped.
    const sound_test::Transfer t = ReadFrames(*mixer, out, 32, 0);
    ASSERT_EQ(t.count, 32);
    // The fake source records its reads in calls, which tells a skipped source from one that was
    // read and then silenced. The output is the same for both.
    EXPECT_EQ(!quiet->calls.empty(), row.read);
    for (float y : ValuesOf<float>(out)) ASSERT_EQ(y, row.first ? 0.0f : 0.25f);
  }
}

TEST(SoundMixer, SourceListKeepsOrderAndRefusesMisfits) {
  const CSoundTraits traits(6, 2, 48000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits);
  // Eight values are four stereo frames, and each source has its own constant, so a sum shows
  // which sources took part.
  auto make = [&](float value) {
    return CSoundMixerSourcePtr(new CSoundMixerSource(
        traits, FloatSource(traits, std::vector<float>(8, value)), 0, 0, 0.0, false));
  };
  CSoundMixerSourcePtr a = make(1), b = make(2), c = make(3), d = make(4), e = make(5);
  mixer->AddSource(a, 0);
  // An index past the end appends, so a huge one means "last".
  mixer->AddSource(b, 1000000000);
  mixer->AddSource(c, 1000000000);
  // The list goes from a, b, c to a, d, b, c, and then e at index 4 is put at the end. Adding b
  // again neither moves it nor counts twice.
  mixer->AddSource(d, 1);  // becomes the second
  mixer->AddSource(e, 4);  // appended
  mixer->AddSource(b, 0);  // already there
  EXPECT_EQ(mixer->GetSourceCount(), 5);
  // Fitted to another mixer's traits.
  const CSoundTraits other(6, 2, 44100);
  mixer->AddSource(CSoundMixerSourcePtr(new CSoundMixerSource(
                       other, FloatSource(other, std::vector<float>(8, 0)), 0, 0, 0.0, false)),
                   0);
  EXPECT_EQ(mixer->GetSourceCount(), 5);
  // Order shows through the indexed setters: silencing index 1 drops d.
  mixer->SetSourceGain(5, -80.0, 0.0, false);
  mixer->SetSourceGain(-1, -80.0, 0.0, false);
  mixer->SetSourceGain(1, -80.0, 0.0, false);
  mixer->RemoveSource(c);
  // Removing a source that is no longer in the list does nothing; the count drops by one, not two.
  mixer->RemoveSource(c);
  EXPECT_EQ(mixer->GetSourceCount(), 4);
  std::vector<uint8_t> out;
  CSoundMixerSocketPtr unlimited = MakeMixer(traits, 2);
  // Limiter mode 2 lets the sum of 8.0 through. The order a, d, b, e puts d at index 1, so
  // silencing that index leaves 1 + 2 + 5.
  for (const CSoundMixerSourcePtr& s : {a, d, b, e}) unlimited->AddSource(s, 1000000000);
  unlimited->SetSourceGain(1, -80.0, 0.0, false);
  ASSERT_EQ(ReadFrames(*unlimited, out, 4).count, 4);
  for (float y : ValuesOf<float>(out)) EXPECT_EQ(y, 1.0f + 2.0f + 5.0f);
}

// The first step gets 16 frames from both sources, the second only 4 from the later one. That step
// still goes out whole, with the first source alone from frame 20 on, and the read stops there
// instead of going on to 64.
TEST(SoundMixer, ShortLaterSourceEndsTheReadWithWhatWasMixed) {
  const CSoundTraits traits(6, 1, 1000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits, 2, 16);
  mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(100, 0.25f)), true, false, 0, 0.0);
  mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(20, 0.5f)), true, false, 0, 0.0);
  std::vector<uint8_t> out;
  const sound_test::Transfer t = ReadFrames(*mixer, out, 64);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  ASSERT_EQ(t.count, 32);  // two steps of 16; the second was short
  const std::vector<float> y = ValuesOf<float>(out);
  EXPECT_EQ(y[19], 0.75f);
  EXPECT_EQ(y[20], 0.25f);
}

// The first read at 1000 fixes the source's start there, so mixer position 1010 is source position
// 10. The tag at 12 comes out at 1012, and the length is 1000 + 100.
TEST(SoundMixer, AlignedSourceStartsAtTheMixersPosition) {
  const CSoundTraits traits(6, 1, 1000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits);
  SourcePtr source = FloatSource(traits, std::vector<float>(100, 0.5f));
  source->tags = {{5, 7}, {12, 8}};
  mixer->AddSourceSocket(source, true, false, 0, 0.0);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadFrames(*mixer, out, 10, 1000).count, 10);
  const sound_test::Transfer second = ReadFrames(*mixer, out, 10, 1010);
  ASSERT_EQ(second.count, 10);
  ASSERT_EQ(source->calls.size(), 2u);
  EXPECT_EQ(source->calls[0].position, 0);
  EXPECT_EQ(source->calls[1].position, 10);
  // Tags move onto the mixer's time line.
  EXPECT_EQ(second.sideband, (socket_test::Entries{{1012, 8}}));
  EXPECT_EQ(mixer->GetLength(), 1100);
  EXPECT_EQ(mixer->GetPosition(), 1020);
}

// Later sources' tags reach the output only through a merger, which sees
// each step once per later source.
class CTakeAllMerger : public CSidebandMergeHelper {
 public:
  void MergeSidebands(CSidebandList& first, const CSoundPullSocketPtr&, CSidebandList& later,
                      const CSoundPullSocketPtr&, int64_t frames, int64_t position) override {
    // The first list is the one that goes on to the output, so tags not put into it are lost.
    first.InsertAll(later);
    steps.emplace_back(position, frames);
  }
  std::vector<std::pair<int64_t, int64_t>> steps;
};

TEST(SoundMixer, LaterSidebandsReachTheOutputThroughAMerger) {
  const CSoundTraits traits(6, 1, 1000);
  for (bool withMerger : {false, true}) {
    CCountedPtr<CTakeAllMerger> merger(withMerger ? new CTakeAllMerger : nullptr);
    // Steps of 8 split the 16-frame read in two, and with one later source the merger is called
    // once for each step. The later tag at 10 falls into the second step.
    CSoundMixerSocketPtr mixer(new CSoundMixerSocket(traits, 0, kKneeDb, 8, 0, merger, 1, kThresholdDb));
    SourcePtr first = FloatSource(traits, std::vector<float>(32, 0.25f));
    SourcePtr later = FloatSource(traits, std::vector<float>(32, 0.25f));
    first->tags = {{3, 1}};
    later->tags = {{10, 2}};
    mixer->AddSourceSocket(first, false, false, 0, 0.0);
    mixer->AddSourceSocket(later, false, false, 0, 0.0);
    std::vector<uint8_t> out;
    const sound_test::Transfer t = ReadFrames(*mixer, out, 16, 0);
    ASSERT_EQ(t.count, 16);
    if (withMerger) {
      EXPECT_EQ(t.sideband, (socket_test::Entries{{3, 1}, {10, 2}}));
      EXPECT_EQ(merger->steps, (std::vector<std::pair<int64_t, int64_t>>{{0, 8}, {8, 8}}));
    } else {
      EXPECT_EQ(t.sideband, (socket_test::Entries{{3, 1}}));
    }
  }
}

// A sequential read longer than the mixing chunk: each step's tags reach the
// caller counted from the read's first frame, also from a source given an
// offset (which places positioned reads only).
TEST(SoundMixer, SequentialReadsKeepTagsOfEveryStep) {
  // 200 frames in steps of 64 run as 64, 64, 64 and 8, so the tags at 100 and 150 come from later
  // steps and need the frames already mixed added to their place.
  CSoundMixerSocketPtr mixer = MakeMixer(CSoundTraits(6, 2, 48000), 1, 64);
  mixer->AddSourceSocket(CCountedPtr<sound_test::CEvenlyTaggedSource>(new sound_test::CEvenlyTaggedSource(50)),
                         false, false, 0, 0.0);
  mixer->AddSourceSocket(CCountedPtr<sound_test::CEvenlyTaggedSource>(new sound_test::CEvenlyTaggedSource(50)),
                         false, false, 0, 0.0);
  mixer->SetSourcePositionOffset(0, 1000);
  std::vector<uint8_t> out;
  const sound_test::Transfer first = ReadFrames(*mixer, out, 200);
  EXPECT_EQ(first.count, 200);
  EXPECT_EQ(first.sideband, (socket_test::Entries{{0, 0}, {50, 50}, {100, 100}, {150, 150}}));
  const sound_test::Transfer second = ReadFrames(*mixer, out, 100);
  EXPECT_EQ(second.count, 100);
  // Tag values keep counting source frames while positions restart with each read: source frame
  // 250 is frame 50 of a read that begins at 200.
  EXPECT_EQ(second.sideband, (socket_test::Entries{{0, 200}, {50, 250}}));
}

TEST(SoundMixer, ReadWaitsForTheMinimumSourceCount) {
  const CSoundTraits traits(6, 1, 1000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits, 1, 4096, 1);
  std::vector<uint8_t> out;
  // No source is there yet, so the read must give up at its deadline with no frames instead of
  // returning silence.
  const sound_test::Transfer late = ReadFrames(*mixer, out, 8, kSeqPosition, CSocketDeadline::FromNowMilliseconds(20));
  EXPECT_EQ(late.result, kSocketTimedOut);
  EXPECT_EQ(late.count, 0);

  // The source may arrive before the read starts or while it waits; the result is the same. The 60
  // seconds below only bound a hang.
  std::thread adder([&] { mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(8, 0.5f)), true, false, 0, 0.0); });
  const sound_test::Transfer t = ReadFrames(*mixer, out, 8, kSeqPosition, CSocketDeadline::FromNowMilliseconds(60000));
  adder.join();
  EXPECT_EQ(t.result, kResultSuccess);
  EXPECT_EQ(t.count, 8);
}

// Sources come and go and change gains on another thread while this one
// reads; every read sees whole gain settings (a gain either 0 dB or -6 dB in
// every lane, never a mix of the two).
TEST(SoundMixer, SourcesChangeWhileAnotherThreadReads) {
  const CSoundTraits traits(6, 2, 48000);
  CSoundMixerSocketPtr mixer = MakeMixer(traits, 2, 64);
  // 400 reads of 256 frames take 102400 frames, so this source of 200000 cannot run out and every
  // read should be full.
  mixer->AddSourceSocket(FloatSource(traits, std::vector<float>(2 * 200000, 0.25f)), true, true, 0, 0.0);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    // On the mixer's scale this is about -3.01 dB and halves the amplitude, taking the lasting
    // source from 0.25 to 0.125.
    const double halfDb = 10.0 * std::log10(0.5);
    for (int32_t i = 0; !stop.load(); ++i) {
      CSoundMixerSourcePtr extra = mixer->AddSourceSocket(
          FloatSource(traits, std::vector<float>(2 * 200000, 0.125f)), true, false, 0, 0.0);
      mixer->SetSourceGain(0, i % 2 == 0 ? halfDb : 0.0, 0.0, false);
      // Only this thread changes the list, so index 1 is the source just added. Both channels are
      // set to 0 dB, which leaves its level as it was.
      mixer->SetSourceChannelGains(1, std::vector<double>{0.0, 0.0}, 0.0, false);
      mixer->RemoveSource(extra);
    }
  });
  for (int32_t r = 0; r < 400; ++r) {
    std::vector<uint8_t> out;
    const sound_test::Transfer t = ReadFrames(*mixer, out, 256);
    ASSERT_EQ(t.count, 256);
    const std::vector<float> y = ValuesOf<float>(out);
    for (size_t i = 0; i < y.size(); i += 2) {
      // Both channels hold equal samples, so a difference would mean that a gain change reached
      // one lane before the other.
      ASSERT_EQ(y[i], y[i + 1]);
      const float v = y[i];
      // The lasting source gives 0.25 or 0.125, and the extra one adds 0.125 or nothing: 0.25,
      // 0.125, 0.375, and 0.25 again as 0.125 + 0.125.
      ASSERT_TRUE(v == 0.25f || v == 0.125f || v == 0.375f || v == 0.25f) << v;
    }
  }
  // The flag has to be set before the join, as the changer loops until it sees it. The thread uses
  // this function's locals by reference, so it must end before they do.
  stop = true;
  changer.join();
}

TEST(SoundMixer, RefusesBadTraitsAndChunks) {
  // Nine channels, no channels and a chunk of no frames are each refused by the constructor, which
  // throws.
  EXPECT_ANY_THROW(MakeMixer(CSoundTraits(6, 9, 48000)));
  EXPECT_ANY_THROW(MakeMixer(CSoundTraits(6, 0, 48000)));
  EXPECT_ANY_THROW(MakeMixer(CSoundTraits(6, 2, 48000), 1, 0));
  // Other sample types become float.
  EXPECT_EQ(MakeMixer(CSoundTraits(10, 2, 48000))->GetSampleType(), 6);
}

}  // namespace
