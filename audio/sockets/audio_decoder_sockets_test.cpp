/*
 * Runs the decoder sockets on decoders and sources whose samples count up from 0, so a lost,
 * repeated or misplaced frame shows up as a wrong value. CScriptedDecoder feeds the reader and the
 * processor socket with frames of chosen length, rate, channel count and tag, and Drain collects
 * what comes out until a read is short. For the opposite direction, TaggedSource supplies a tagged
 * sound source that ADSocketProcessor cuts into frames. These are checked by direct calls, through
 * an emitter, and finally by a processor socket that turns them back into sound.
 */
#include "audio/sockets/audio_decoder_sockets.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/testing/sound_socket_fakes.h"

namespace {

using socket_test::Entries;
using socket_test::Tag;
using socket_test::TagId;
using sound_test::ValuesOf;

// A decoder of 16-bit frames whose samples count up from 0 through the
// whole stream, frame after frame as scripted.
class CScriptedDecoder : public XDAudioDecoder {
 public:
  // A tag of -1 means the frame has none.
  struct Frame {
    int32_t length, rate = 44100, channels = 2, tag = -1;
  };
  explicit CScriptedDecoder(std::vector<Frame> frames)
      : XDAudioDecoder(nullptr, nullptr), frames(std::move(frames)) {}

  std::vector<Frame> frames;
  // Only DecodeInto moves this on, so PrepareOutput can be repeated for the same frame. The
  // sockets need that at a change of rate, when the old reader and then the new one ask about it.
  size_t next = 0;
  int16_t counter = 0;

  int32_t PrepareOutput(CSoundTraits* traits) override {
    if (next >= frames.size()) return 0;
    *traits = CSoundTraits(2, frames[next].channels, frames[next].rate);
    return frames[next].length;
  }
  int32_t DecodeInto(const XDAudioBufferInfo& info, int32_t capacity) override {
    if (next >= frames.size()) return 0;
    const Frame& f = frames[next];
    // Decodes whole frames or nothing: a stereo frame of 1,152 needs 1,152 x 2 x 2 = 4,608 bytes.
    if (capacity < f.length || int64_t(info.bytes) < int64_t(f.length) * f.channels * 2) return 0;
    auto* out = static_cast<int16_t*>(info.data);
    for (int64_t i = 0; i < int64_t(f.length) * f.channels; ++i) out[i] = counter++;
    ++next;
    return f.length;
  }
  void GetTag(CCountedPtr<CBitstreamTag>* out) override {
    *out = next < frames.size() && frames[next].tag >= 0 ? Tag(frames[next].tag) : nullptr;
  }
  void AudioDecoderHook() override {}
};

// Each frame's tag is its index, so the tags that come out also show the order of the frames.
std::vector<CScriptedDecoder::Frame> Frames(int32_t count, int32_t length, int32_t rate = 44100) {
  std::vector<CScriptedDecoder::Frame> frames;
  for (int32_t i = 0; i < count; ++i) frames.push_back({length, rate, 2, i});
  return frames;
}

// Reads in steps of `step` until a read comes back short.
struct Drained {
  std::vector<int16_t> samples;
  Entries tags;
  UlqResult lastResult = 0;
};
// The frames and the result of the short read are kept too. The limit of 10,000 reads ends the
// test if a socket never runs short.
Drained Drain(CSoundPullSocket& socket, int64_t step) {
  Drained d;
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> bytes;
    const auto t = sound_test::ReadFrames(socket, bytes, step);
    const auto v = ValuesOf<int16_t>(bytes);
    d.samples.insert(d.samples.end(), v.begin(), v.end());
    d.tags.insert(d.tags.end(), t.sideband.begin(), t.sideband.end());
    d.lastResult = t.result;
    if (t.count < step) break;
  }
  return d;
}

// n counts samples, not frames, so a stereo stream needs twice its frame count.
std::vector<int16_t> Counting(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int16_t(i);
  return v;
}

// 5 x 1,152 = 5,760 frames read by 1,000, so most reads begin or end within a decoder frame. The
// tags must still appear once each, at multiples of 1,152, and not at the starts of the reads.
TEST(ADProcessorReaderTest, FramesLongerThanReadsAreHeld) {
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder(Frames(5, 1152)));
  bool ended = false;
  CCountedPtr<ADProcessorReaderSocket> reader(new ADProcessorReaderSocket(decoder, 2, &ended));
  EXPECT_EQ(reader->GetChannelCount(), 2);
  std::vector<uint8_t> bytes;
  const auto first = sound_test::ReadFrames(*reader, bytes, 1000);
  EXPECT_EQ(first.count, 1000);
  EXPECT_EQ(first.sideband, (Entries{{0, 0}}));
  const Drained rest = Drain(*reader, 1000);
  std::vector<int16_t> all = ValuesOf<int16_t>(bytes);
  all.insert(all.end(), rest.samples.begin(), rest.samples.end());
  EXPECT_EQ(all, Counting(5 * 1152 * 2));
  EXPECT_EQ(rest.tags, (Entries{{1152, 1}, {2304, 2}, {3456, 3}, {4608, 4}}));
  EXPECT_TRUE(ended);
}

TEST(ADProcessorReaderTest, HoldingBufferGrowsForLongFrames) {
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder(Frames(1, 5000)));
  bool ended = false;
  CCountedPtr<ADProcessorReaderSocket> reader(new ADProcessorReaderSocket(decoder, 2, &ended));
  EXPECT_EQ(reader->GetHoldingCapacity(), 4096);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(sound_test::ReadFrames(*reader, bytes, 100).count, 100);
  // Twice the frame length of 5,000. Only 100 frames were asked for, but the whole decoder frame
  // has to be held.
  EXPECT_EQ(reader->GetHoldingCapacity(), 10000);
  EXPECT_EQ(ValuesOf<int16_t>(bytes), Counting(200));
}

// A frame length from the stream beyond any real frame is refused instead
// of sizing the holding buffer by it.
TEST(ADProcessorReaderTest, RefusesFramesAboveTheCap) {
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder(Frames(1, kAudioDecoderMaxFrame + 1)));
  bool ended = false;
  CCountedPtr<ADProcessorReaderSocket> reader(new ADProcessorReaderSocket(decoder, 2, &ended));
  std::vector<uint8_t> bytes;
  const auto t = sound_test::ReadFrames(*reader, bytes, 100);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.result, kSocketParameterError);
  EXPECT_TRUE(ended);
  // The unchanged capacity shows that no buffer was made for the long frame. The constructor
  // accepts the length; the refusal comes with the read.
  EXPECT_EQ(reader->GetHoldingCapacity(), 4096);
}

// The socket has to switch chains within a read: 4 x 1,152 = 4,608 frames come at its own rate,
// and reads of 1,000 don't end there.
TEST(ADProcessorSocketTest, RateSwitchUnderAFixedRate) {
  std::vector<CScriptedDecoder::Frame> frames = Frames(4, 1152);
  // Adding 4 continues the numbering, so the tags run from 0 to 7 over both parts.
  for (auto f : Frames(4, 1152, 48000)) frames.push_back({f.length, f.rate, 2, f.tag + 4});
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder(frames));
  CCountedPtr<ADProcessorSocket> socket(
      new ADProcessorSocket(CSoundTraits(2, 2, 44100), decoder, 2, CSampleRateConverterPars(), 4096));
  const Drained d = Drain(*socket, 1000);
  EXPECT_EQ(d.lastResult, kSocketEndOfStream);
  // The 44.1 kHz part unchanged, then the 48 kHz part resampled, right
  // behind it.
  ASSERT_GE(d.samples.size(), size_t(4608 * 2));
  EXPECT_EQ(std::vector<int16_t>(d.samples.begin(), d.samples.begin() + 4608 * 2), Counting(4608 * 2));
  // About 4,233.6 frames, each decoder frame of 1,152 shrinking to 1,058.4. The length may differ
  // by 64 frames, the later tags by 2.
  const double resampled = 4608.0 * 44100 / 48000;
  EXPECT_NEAR(double(d.samples.size()) / 2 - 4608, resampled, 64);
  ASSERT_EQ(d.tags.size(), 8u);
  // Exact, because the second chain begins at its own position 0, which is shifted by the 4,608
  // frames already delivered.
  EXPECT_EQ(d.tags[4], (std::pair<int64_t, int32_t>{4608, 4}));
  for (size_t i = 5; i < 8; ++i) {
    EXPECT_NEAR(double(d.tags[i].first), 4608 + double(i - 4) * 1152 * 44100 / 48000, 2) << i;
  }
}

// The rate is 44,100 until a read builds the first chain, then follows the decoder to 22,050 and
// to 48,000. The 100 frames of the first read and the drained rest add up to 3 x 1,152 = 3,456,
// and after that a read at position 5 is out of order.
TEST(ADProcessorSocketTest, RateFromTheDecoder) {
  std::vector<CScriptedDecoder::Frame> frames = Frames(2, 1152, 22050);
  frames.push_back({1152, 48000, 2, 9});
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder(frames));
  CCountedPtr<ADProcessorSocket> socket(
      new ADProcessorSocket(CSoundTraits(2, 2, 0), decoder, 2, CSampleRateConverterPars(), 4096));
  EXPECT_EQ(socket->GetSampleRate(), 44100);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(sound_test::ReadFrames(*socket, bytes, 100).count, 100);
  EXPECT_EQ(socket->GetSampleRate(), 22050);
  const Drained d = Drain(*socket, 1000);
  EXPECT_EQ(socket->GetSampleRate(), 48000);
  // Each part at its own rate: nothing resampled.
  EXPECT_EQ(d.samples.size() / 2 + 100, 3u * 1152);
  // Reads in order only.
  EXPECT_EQ(sound_test::ReadFrames(*socket, bytes, 10, 5).result, kSocketParameterError);
}

// The socket can be constructed because the chain is built, and the mismatch found, only by the
// first read.
TEST(ADProcessorSocketTest, DecoderOfAnotherChannelCountThrows) {
  CCountedPtr<CScriptedDecoder> decoder(new CScriptedDecoder({{1152, 44100, 6, 0}}));
  CCountedPtr<ADProcessorSocket> socket(
      new ADProcessorSocket(CSoundTraits(2, 2, 44100), decoder, 2, CSampleRateConverterPars(), 4096));
  std::vector<uint8_t> bytes;
  EXPECT_EQ(socket_test::CodeThrownBy([&] { sound_test::ReadFrames(*socket, bytes, 10); }),
            int32_t(kSocketParameterError));
}

// 16-bit mono frames counting up from 0, tags at 100 and 2,000.
CCountedPtr<sound_test::CBytesSoundSource> TaggedSource(int64_t frames) {
  CCountedPtr<sound_test::CBytesSoundSource> source(
      new sound_test::CBytesSoundSource(CSoundTraits(2, 1, 8000), sound_test::BytesOf(Counting(size_t(frames)))));
  // Each tag's number is its position, so a tag found elsewhere is recognised at once.
  source->tags = {{100, 100}, {2000, 2000}};
  return source;
}

// With splitting, frames start at 0, 100, 1,124, 2,000 and 3,024: each tag begins a frame, and a
// full chunk is used where no tag comes sooner. Without it they start at 0, 1,024 and 2,048, and
// the tag at 2,000 falls within the second. The tag lists are one shorter than the lengths because
// the loop stops at length 0 before using them.
TEST(ADSocketProcessorTest, CutsFramesAtTags) {
  struct Case {
    bool split;
    std::vector<int32_t> lengths, lastTags, nextTags;
  } cases[] = {
      {true, {100, 1024, 876, 1024, 48, 0}, {-1, 100, -1, 2000, -1}, {-1, 100, -1, 2000, -1}},
      {false, {1024, 1024, 1024, 0}, {100, 2000, -1}, {100, 2000, -1}},
  };
  for (const Case& c : cases) {
    CCountedPtr<ADSocketProcessor> p(new ADSocketProcessor(TaggedSource(3072), nullptr, 1024, c.split));
    std::vector<int16_t> out(2048);
    int64_t at = 0;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      CSoundTraits traits;
      const int32_t n = p->PrepareOutput(&traits);
      EXPECT_EQ(n, c.lengths[i]) << c.split << " " << i;
      if (n == 0) {
        EXPECT_EQ(traits.GetSampleType(), 0);
        break;
      }
      EXPECT_EQ(traits.GetSampleRate(), 8000);
      CCountedPtr<CBitstreamTag> next;
      p->GetTag(&next);
      EXPECT_EQ(TagId(next), c.nextTags[i]) << c.split << " " << i;
      XDAudioBufferInfo info{out.data(), int32_t(out.size() * 2), int32_t(out.size())};
      // Only whole frames.
      EXPECT_EQ(p->DecodeInto(info, n - 1), 0);
      // This must still give the complete frame: the refused call just before it may not consume
      // anything.
      ASSERT_EQ(p->DecodeInto(info, n), n);
      // The source is mono and counts from 0, so a sample's value is its position; the first and
      // last value show where the frame was cut.
      EXPECT_EQ(out[0], int16_t(at));
      EXPECT_EQ(out[size_t(n - 1)], int16_t(at + n - 1));
      EXPECT_EQ(TagId(p->GetLastTag()), c.lastTags[i]) << c.split << " " << i;
      at += n;
    }
  }
}

// The base's pump into an emitter attaches each tag to the frame that
// starts at it.
class CRecordingEmitter : public XDAudioEmitter {
 public:
  class CBytes : public XDAudioBuffer {
   public:
    explicit CBytes(int32_t bytes) : data(size_t(bytes)) {}
    // The frame count is half the bytes, which holds only for the 16-bit mono used here.
    void GetBufferInfo(XDAudioBufferInfo* info) override {
      *info = XDAudioBufferInfo{data.data(), int32_t(data.size()), int32_t(data.size() / 2)};
    }
    std::vector<uint8_t> data;
  };
  void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits&, int32_t, int32_t bytes) override {
    *out = new CBytes(bytes);
  }
  void EmitAudioBuffer(const XDAudioBufferPtr& buffer, const CSoundTraits&, int32_t frames,
                       const CCountedPtr<CBitstreamTag>& tag) override {
    // The cast relies on the buffer having been made by AllocateAudioBuffer above.
    const auto* bytes = static_cast<CBytes*>(buffer.Get());
    // The first sample gives the frame's start in the source, so each pair links a position with a
    // tag.
    emitted.emplace_back(int32_t(ValuesOf<int16_t>(bytes->data)[0]), TagId(tag));
    lengths.push_back(frames);
  }
  std::vector<std::pair<int32_t, int32_t>> emitted;  // {first sample, tag}
  std::vector<int32_t> lengths;
};

TEST(ADSocketProcessorTest, PumpTagsTheFrameThatStartsAtTheTag) {
  CCountedPtr<CRecordingEmitter> emitter(new CRecordingEmitter);
  CCountedPtr<ADSocketProcessor> p(new ADSocketProcessor(TaggedSource(3072), emitter, 1024, true));
  p->Pump();
  EXPECT_EQ(emitter->lengths, (std::vector<int32_t>{100, 1024, 876, 1024, 48}));
  EXPECT_EQ(emitter->emitted,
            (std::vector<std::pair<int32_t, int32_t>>{{0, -1}, {100, 100}, {1124, -1}, {2000, 2000}, {3024, -1}}));
  // Another source starts it over.
  EXPECT_TRUE(p->SetSource(TaggedSource(10)));
  CSoundTraits traits;
  EXPECT_EQ(p->PrepareOutput(&traits), 10);
}

// A sound source read back through the decoder sockets, converted to float.
TEST(ADSocketProcessorTest, SourceThroughProcessorSocket) {
  CCountedPtr<ADSocketProcessor> p(new ADSocketProcessor(TaggedSource(3000), nullptr, 1024, true));
  CCountedPtr<ADProcessorSocket> socket(
      new ADProcessorSocket(CSoundTraits(6, 1, 8000), p, 2, CSampleRateConverterPars(), 4096));
  std::vector<float> all;
  Entries tags;
  for (;;) {
    std::vector<uint8_t> bytes;
    const auto t = sound_test::ReadFrames(*socket, bytes, 700);
    const auto v = ValuesOf<float>(bytes);
    all.insert(all.end(), v.begin(), v.end());
    tags.insert(tags.end(), t.sideband.begin(), t.sideband.end());
    // 3,000 frames give four full reads of 700 and a last one of 200.
    if (t.count < 700) break;
  }
  ASSERT_EQ(all.size(), 3000u);
  // Exact comparison works because dividing these small integers by a power of two loses nothing
  // in a float.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], float(i) / 32768) << i;
  EXPECT_EQ(tags, (Entries{{100, 100}, {2000, 2000}}));
}

}  // namespace
