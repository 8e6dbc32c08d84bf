#include "audio/sockets/sound_bufferizers.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio/testing/sound_buffer_fakes.h"
#include "audio/testing/sound_socket_fakes.h"

namespace {

using sound_test::StereoRamp;
using socket_test::Entries;
using socket_test::EntriesOf;
using socket_test::TagId;
using sound_test::CBytesSoundSource;
using sound_test::CSoundBufferSink;
using sound_test::SamplesOf;

constexpr CSoundTraits kCutStereo16(2, 2, 44100);

struct CutWrite {
  int64_t count;
  UlqResult result;
};

// Writes samples (16-bit stereo) with tags at position; attached traits go
// with the request as its sound-traits attachment.
CutWrite WriteSamples(CSoundPushSocket& socket, std::vector<int16_t> samples, int64_t position,
                     const Entries& tags = {}, CSoundTraits* attached = nullptr) {
  CSidebandList sideband;
  for (const auto& [at, id] : tags) sideband.Insert(socket_test::Tag(id), at);
  CDataSocketRequest r(CFramePointer(socket.GetTraits(), reinterpret_cast<uint8_t*>(samples.data())),
                       static_cast<int64_t>(samples.size()) / 2, position, &sideband,
                       CSocketDeadline::Forever(), nullptr, 0,
                       attached != nullptr ? kAttachSoundTraits : CDataSocketRequest::kAttachNone,
                       attached);
  const int64_t n = socket.Write(r);
  return CutWrite{n, r.result};
}

// Tags with an even id start buffers; odd ones ride along.
bool EvenTag(const CSidebandEntry& entry) { return TagId(entry.tag) % 2 == 0; }

// A buffer handed out again must be what a new one made for the same frames
// was: nothing of its last use may show.
void ExpectSameAsNew(const CSoundBuffer& reused, const CSoundBuffer& made) {
  EXPECT_EQ(SamplesOf<int16_t>(reused), SamplesOf<int16_t>(made));
  EXPECT_EQ(reused.GetFrames().count, made.GetFrames().count);
  EXPECT_EQ(reused.GetHeadRoom(), made.GetHeadRoom());
  EXPECT_EQ(reused.GetCursor(), made.GetCursor());
  EXPECT_EQ(reused.GetPosition(), made.GetPosition());
  EXPECT_EQ(reused.GetFlags(), made.GetFlags());
  EXPECT_EQ(reused.GetSideband().GetBasePosition(), made.GetSideband().GetBasePosition());
  EXPECT_EQ(EntriesOf(reused.GetSideband()), EntriesOf(made.GetSideband()));
  EXPECT_TRUE(reused.CDataBuffer::GetTraits() == made.CDataBuffer::GetTraits());
  EXPECT_EQ(reused.GetSoundTraits().GetSampleType(), made.GetSoundTraits().GetSampleType());
  EXPECT_EQ(reused.GetSoundTraits().GetChannelCount(), made.GetSoundTraits().GetChannelCount());
  EXPECT_EQ(reused.GetSoundTraits().GetSampleRate(), made.GetSoundTraits().GetSampleRate());
}

// What a user may leave on a buffer: frames written over and past its end
// (growing it), the cursor after them, a tag, a stream position and a moved
// sideband base.
void LeaveMarks(CSoundBuffer& buffer) {
  ASSERT_EQ(WriteSamples(*buffer.GetPushFace(), std::vector<int16_t>(2 * 500, 0x5A5A), 0, {{3, 9}}).count, 500);
  buffer.SetPosition(1234);
  buffer.GetSideband().SetBasePosition(77);
}

TEST(SoundBufferizerPush, EachWriteBecomesOneBufferOfItsFramesAndTags) {
  CCountedPtr<CSoundBufferSink> sink(new CSoundBufferSink);
  CSoundBufferizerPushSocketPtr cut(new CSoundBufferizerPushSocket(kCutStereo16, sink, 0, false));

  EXPECT_EQ(WriteSamples(*cut, StereoRamp(0, 1024), kSeqPosition, {{0, 1}, {1000, 3}}).count, 1024);
  EXPECT_EQ(WriteSamples(*cut, {}, kSeqPosition).count, 0);  // no frames, no buffer
  // Tags of a positioned write are at stream positions; the buffer's count
  // from its first frame.
  EXPECT_EQ(WriteSamples(*cut, StereoRamp(1024, 10), 1024, {{1030, 5}}).count, 10);

  ASSERT_EQ(sink->buffers.size(), 2u);
  const auto& [at0, first] = sink->buffers[0];
  EXPECT_EQ(at0, 0);
  EXPECT_EQ(first->GetDataLength(), 1024);
  EXPECT_EQ(SamplesOf<int16_t>(*first), StereoRamp(0, 1024));
  EXPECT_EQ(EntriesOf(first->GetSideband()), (Entries{{0, 1}, {1000, 3}}));
  EXPECT_EQ(first->GetSoundTraits().GetSampleType(), 2);
  EXPECT_EQ(first->GetSoundTraits().GetSampleRate(), 44100);
  EXPECT_EQ(first->GetPosition(), kSeqPosition);  // not stamped
  const auto& [at1, second] = sink->buffers[1];
  EXPECT_EQ(at1, 1);  // the target position advances by the buffers taken
  EXPECT_EQ(SamplesOf<int16_t>(*second), StereoRamp(1024, 10));
  EXPECT_EQ(EntriesOf(second->GetSideband()), (Entries{{6, 5}}));
}

TEST(SoundBufferizerPush, PositionedWritesFollowTheCounterOrJumpWhenStamped) {
  struct Case {
    bool stamp;
    int64_t position;
    int64_t count;
    UlqResult result;
    int64_t bufferPosition;  // of the one buffer; kSeqPosition: no buffer
  };
  const Case cases[] = {
      {false, 0, 16, kResultSuccess, kSeqPosition},  // at the counter, unstamped
      {false, 96, 0, kSocketParameterError, kSeqPosition},
      {true, 96, 16, kResultSuccess, 96},
      {true, 0, 16, kResultSuccess, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stamp " << c.stamp << " position " << c.position);
    CCountedPtr<CSoundBufferSink> sink(new CSoundBufferSink);
    CSoundBufferizerPushSocketPtr cut(
        new CSoundBufferizerPushSocket(kCutStereo16, sink, kSeqPosition, c.stamp));
    const CutWrite w = WriteSamples(*cut, StereoRamp(0, 16), c.position);
    EXPECT_EQ(w.count, c.count);
    EXPECT_EQ(w.result, c.result);
    if (c.result < 0) {
      EXPECT_TRUE(sink->buffers.empty());
      EXPECT_EQ(cut->GetPosition(), 0);
      continue;
    }
    ASSERT_EQ(sink->buffers.size(), 1u);
    EXPECT_EQ(sink->buffers[0].second->GetPosition(), c.bufferPosition);
    EXPECT_EQ(cut->GetPosition(), c.position + 16);
  }
}

TEST(SoundBufferizerPush, AttachedTraitsGiveTheBufferItsFormat) {
  CCountedPtr<CSoundBufferSink> sink(new CSoundBufferSink);
  CSoundBufferizerPushSocketPtr cut(new CSoundBufferizerPushSocket(kCutStereo16, sink, kSeqPosition, false));
  CSoundTraits attached(5, 1, 22050);  // 32-bit mono: the frames keep their size
  ASSERT_EQ(WriteSamples(*cut, StereoRamp(0, 8), kSeqPosition, {}, &attached).count, 8);
  ASSERT_EQ(sink->buffers.size(), 1u);
  const CSoundBuffer& buffer = *sink->buffers[0].second;
  EXPECT_EQ(buffer.GetSoundTraits().GetSampleType(), 5);
  EXPECT_EQ(buffer.GetSoundTraits().GetChannelCount(), 1);
  EXPECT_EQ(buffer.GetSoundTraits().GetSampleRate(), 22050);
  EXPECT_EQ(buffer.GetDataLength(), 8);
  // Without the attachment the next buffer is in the socket's own format.
  ASSERT_EQ(WriteSamples(*cut, StereoRamp(0, 8), kSeqPosition).count, 8);
  EXPECT_EQ(sink->buffers[1].second->GetSoundTraits().GetChannelCount(), 2);
  EXPECT_EQ(sink->buffers[1].second->GetSoundTraits().GetSampleRate(), 44100);
}

// A buffer comes back once the target has let go of it, refilled as new and
// in the format of the write that fills it; one the target still holds is
// not touched.
TEST(SoundBufferizerPush, ReusesOnlyBuffersTheTargetLetGoOfInTheWritesFormat) {
  CSoundTraits mono32(5, 1, 22050);
  struct Write {
    int64_t first;
    int64_t frames;
    Entries tags;
    CSoundTraits* attached;
  };
  const Write writes[] = {{0, 100, {{0, 2}}, nullptr},
                          {100, 100, {}, &mono32},
                          {200, 300, {{7, 4}}, nullptr},
                          {500, 100, {{0, 6}}, nullptr}};
  const auto write = [&writes](CSoundPushSocket& socket, int i) {
    const Write& w = writes[i];
    return WriteSamples(socket, StereoRamp(w.first, w.frames), kSeqPosition, w.tags, w.attached).count ==
           w.frames;
  };
  // A target that keeps every buffer: none comes back, so these are new.
  CCountedPtr<CSoundBufferSink> keeps(new CSoundBufferSink);
  CSoundBufferizerPushSocketPtr fresh(new CSoundBufferizerPushSocket(kCutStereo16, keeps, kSeqPosition, false));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(write(*fresh, i));

  CCountedPtr<CSoundBufferSink> sink(new CSoundBufferSink);
  CSoundBufferizerPushSocketPtr cut(new CSoundBufferizerPushSocket(kCutStereo16, sink, kSeqPosition, false));
  ASSERT_TRUE(write(*cut, 0));
  CSoundBufferPtr first = sink->buffers.at(0).second;
  LeaveMarks(*first);
  sink->buffers.clear();
  ASSERT_TRUE(write(*cut, 1));
  EXPECT_NE(sink->buffers.at(0).second.Get(), first.Get());
  EXPECT_EQ(first->GetPosition(), 1234);
  EXPECT_EQ(EntriesOf(first->GetSideband()), (Entries{{0, 2}, {3, 9}}));

  // Both let go of: the stereo one is refilled; the mono one, of the very
  // length of the last write, must not be.
  CSoundBuffer* const firstAt = first.Get();
  first.Clear();
  sink->buffers.clear();
  ASSERT_TRUE(write(*cut, 2));
  EXPECT_EQ(sink->buffers.at(0).second.Get(), firstAt);  // else nothing below is a reuse
  ExpectSameAsNew(*sink->buffers[0].second, *keeps->buffers[2].second);
  sink->buffers.clear();
  ASSERT_TRUE(write(*cut, 3));
  EXPECT_EQ(sink->buffers.at(0).second.Get(), firstAt);
  ExpectSameAsNew(*sink->buffers[0].second, *keeps->buffers[3].second);
}

TEST(SoundBufferizerPush, WithoutTargetTheWriteFailsInsteadOfLosingFrames) {
  CSoundBufferizerPushSocketPtr cut(
      new CSoundBufferizerPushSocket(kCutStereo16, nullptr, kSeqPosition, false));
  const CutWrite w = WriteSamples(*cut, StereoRamp(0, 4), kSeqPosition);
  EXPECT_EQ(w.result, kSocketStateError);
  EXPECT_EQ(cut->GetPosition(), 0);
}

TEST(SoundTagBufferizerPush, BuffersRunFromOneSelectedTagToTheNext) {
  struct Case {
    const char* name;
    bool skip;
    std::vector<int64_t> writes;  // frames per write; tags at stream positions below
    Entries tags;
    std::vector<int64_t> lengths;      // buffers after the writes
    std::vector<Entries> bufferTags;   // their tags
    std::vector<int64_t> firstFrames;  // stream position of each buffer's first frame
    int64_t afterFlush;                // buffers after Flush(true)
  };
  const Case cases[] = {
      {"two tags 100 apart in one write", false, {300}, {{50, 2}, {150, 4}},
       {50, 100}, {{}, {{0, 2}}}, {0, 50}, 3},
      {"skip drops frames before the first tag", true, {300}, {{50, 2}, {150, 4}},
       {100}, {{{0, 2}}}, {50}, 2},
      {"odd tags ride along and do not cut", true, {120, 120}, {{10, 2}, {60, 3}, {200, 4}},
       {190}, {{{0, 2}, {50, 3}}}, {10}, 2},
      {"a tag at a write's first frame closes the buffer", true, {100, 100}, {{0, 2}, {100, 4}},
       {100}, {{{0, 2}}}, {0}, 2},
      {"skip without any tag keeps nothing", true, {100}, {}, {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCountedPtr<CSoundBufferSink> sink(new CSoundBufferSink);
    CSoundTagBufferizerPushSocketPtr cut(
        new CSoundTagBufferizerPushSocket(kCutStereo16, sink, EvenTag, 0, c.skip));
    int64_t at = 0;
    for (int64_t frames : c.writes) {
      Entries tags;
      for (const auto& [position, id] : c.tags) {
        if (position >= at && position < at + frames) tags.emplace_back(position, id);
      }
      ASSERT_EQ(WriteSamples(*cut, StereoRamp(at, frames), at, tags).count, frames);
      at += frames;
    }
    ASSERT_EQ(sink->buffers.size(), c.lengths.size());
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      const CSoundBuffer& buffer = *sink->buffers[i].second;
      EXPECT_EQ(buffer.GetDataLength(), c.lengths[i]) << i;
      EXPECT_EQ(EntriesOf(buffer.GetSideband()), c.bufferTags[i]) << i;
      EXPECT_EQ(SamplesOf<int16_t>(buffer), StereoRamp(c.firstFrames[i], c.lengths[i])) << i;
      EXPECT_EQ(sink->buffers[i].first, static_cast<int64_t>(i));
    }
    // A plain flush keeps the open buffer when skipping; a complete one
    // writes it out.
    EXPECT_EQ(cut->Flush(false), kResultSuccess);
    if (c.skip) {
      EXPECT_EQ(sink->buffers.size(), c.lengths.size());
    }
    EXPECT_EQ(cut->Flush(true), kResultSuccess);
    EXPECT_EQ(static_cast<int64_t>(sink->buffers.size()), c.afterFlush);
    if (c.afterFlush > 0) {
      const CSoundBuffer& last = *sink->buffers.back().second;
      EXPECT_EQ(last.GetSoundTraits().GetChannelCount(), 2);
      const int64_t lastStart = at - last.GetDataLength();
      EXPECT_EQ(SamplesOf<int16_t>(last), StereoRamp(lastStart, last.GetDataLength()));
    }
    EXPECT_EQ(sink->flushes, 2);
  }
}

// A 16-bit stereo source of `frames` frames of StereoRamp with tags.
CCountedPtr<CBytesSoundSource> RampSource(int64_t frames, const Entries& tags, bool knownLength = true) {
  CCountedPtr<CBytesSoundSource> source(
      new CBytesSoundSource(kCutStereo16, sound_test::BytesOf(StereoRamp(0, frames)), knownLength));
  source->tags = tags;
  return source;
}

struct ReadBuffers {
  std::vector<CSoundBufferPtr> buffers;
  int64_t count;
  UlqResult result;
};

ReadBuffers ReadSoundBuffers(CDataPullSocket& socket, int64_t n, int64_t position = kSeqPosition) {
  std::vector<CSoundBufferPtr> slots(static_cast<size_t>(n));
  CDataSocketRequest r(CFramePointer(CSoundBuffer::GetDataTraits(), reinterpret_cast<uint8_t*>(slots.data())),
                       n, position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  const int64_t count = socket.Read(r);
  slots.resize(static_cast<size_t>(std::max<int64_t>(count, 0)));
  return ReadBuffers{slots, count, r.result};
}

TEST(SoundBufferizerPull, FixedSizeBuffersUntilTheSourceRunsShort) {
  CSoundBufferizerPullSocketPtr cut(new CSoundBufferizerPullSocket(RampSource(600, {{300, 7}}), 256, 0));
  EXPECT_EQ(cut->GetLength(), 3);  // 600 frames in buffers of 256, rounded up
  EXPECT_EQ(ReadSoundBuffers(*cut, 1, 5).result, kSocketParameterError);  // not at the counter

  const ReadBuffers got = ReadSoundBuffers(*cut, 3, 0);
  // The third buffer would be short: it is not handed out, and the read ends
  // as end of stream.
  EXPECT_EQ(got.count, 2);
  EXPECT_EQ(got.result, kSocketEndOfStream);
  ASSERT_EQ(got.buffers.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    const CSoundBuffer& buffer = *got.buffers[i];
    EXPECT_EQ(SamplesOf<int16_t>(buffer), StereoRamp(i * 256, 256));
    EXPECT_EQ(buffer.GetSoundTraits().GetSampleType(), 2);
    EXPECT_EQ(buffer.GetSoundTraits().GetChannelCount(), 2);
    EXPECT_EQ(buffer.GetSoundTraits().GetSampleRate(), 44100);
  }
  EXPECT_EQ(EntriesOf(got.buffers[0]->GetSideband()), Entries{});
  EXPECT_EQ(EntriesOf(got.buffers[1]->GetSideband()), (Entries{{44, 7}}));
}

// A bufferizer whose buffers are plain data buffers of the sound frames: the
// store's cast must see through the shared bases and refuse them.
class CPlainBufferPull : public CSoundBufferizerPullSocket {
 public:
  using CSoundBufferizerPullSocket::CSoundBufferizerPullSocket;

 protected:
  UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count, const CFramePointer& descriptor,
                       const CSidebandList& sideband) override {
    return CDataBufferizerPullSocket::MakeBuffer(buffer, count, descriptor, sideband);
  }
};

TEST(SoundBufferizerPull, StoresOnlySoundBuffers) {
  CCountedPtr<CPlainBufferPull> cut(new CPlainBufferPull(RampSource(600, {}), 256, 0));
  const ReadBuffers got = ReadSoundBuffers(*cut, 1);
  EXPECT_EQ(got.count, 0);
  EXPECT_EQ(got.result, kSocketStateError);
}

TEST(SoundBufferizerPull, StoresOnlyIntoStreamsOfSoundBuffers) {
  CSoundBufferizerPullSocketPtr cut(new CSoundBufferizerPullSocket(RampSource(600, {}), 256, 0));
  std::vector<CDataBufferPtr> slots(1);
  CDataSocketRequest r(CFramePointer(MakeDataBufferTraits<CDataBuffer>(), reinterpret_cast<uint8_t*>(slots.data())),
                       1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(cut->Read(r), 0);
  EXPECT_EQ(r.result, kSocketStateError);
  EXPECT_EQ(slots[0], nullptr);
}

TEST(SoundTagBufferizerPull, CutsAtSelectedTagsAndAtTheKnownEnd) {
  struct Case {
    const char* name;
    bool skip;
    bool knownLength;
    std::vector<int64_t> starts;  // of the buffers handed out
    std::vector<int64_t> lengths;
    UlqResult result;
  };
  // 1000 frames; selected tags at 100, 400 and 700; an odd one at 500.
  const Entries tags = {{100, 2}, {400, 4}, {500, 5}, {700, 6}};
  const Case cases[] = {
      {"from the first frame", false, true, {0, 100, 400, 700}, {100, 300, 300, 300}, kResultSuccess},
      {"skip to the first tag", true, true, {100, 400, 700}, {300, 300, 300}, kSocketEndOfStream},
      // Without a known end the frames after the last tag are never handed out.
      {"unknown length", true, false, {100, 400}, {300, 300}, kSocketEndOfStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoundTagBufferizerPullSocketPtr cut(
        new CSoundTagBufferizerPullSocket(RampSource(1000, tags, c.knownLength), EvenTag, 128, 0, c.skip));
    const ReadBuffers got = ReadSoundBuffers(*cut, 4);
    EXPECT_EQ(got.count, static_cast<int64_t>(c.starts.size()));
    if (c.result != kResultSuccess) {
      EXPECT_LT(got.result, 0);
    }
    ASSERT_EQ(got.buffers.size(), c.starts.size());
    for (size_t i = 0; i < c.starts.size(); ++i) {
      const CSoundBuffer& buffer = *got.buffers[i];
      EXPECT_EQ(SamplesOf<int16_t>(buffer), StereoRamp(c.starts[i], c.lengths[i])) << i;
      EXPECT_EQ(buffer.GetSoundTraits().GetChannelCount(), 2);
      Entries expected;
      for (const auto& [at, id] : tags) {
        if (at >= c.starts[i] && at < c.starts[i] + c.lengths[i]) expected.emplace_back(at - c.starts[i], id);
      }
      EXPECT_EQ(EntriesOf(buffer.GetSideband()), expected) << i;
    }
  }
}

// The bufferizer hands a buffer out again once nothing else holds it. The
// buffer must then be exactly what a new one would be, and one still held
// must be neither handed out nor touched.
TEST(SoundTagBufferizerPull, ReusesOnlyBuffersNoOneHoldsAndRefillsThemAsNew) {
  // Buffers of 100, 300, 300 and 300 frames.
  const Entries tags = {{100, 2}, {400, 4}, {500, 5}, {700, 6}};
  // All held to the end, so none is reused: these are new buffers.
  CSoundTagBufferizerPullSocketPtr fresh(
      new CSoundTagBufferizerPullSocket(RampSource(1000, tags), EvenTag, 128, 0, false));
  const ReadBuffers made = ReadSoundBuffers(*fresh, 4);
  ASSERT_EQ(made.count, 4);

  CSoundTagBufferizerPullSocketPtr cut(
      new CSoundTagBufferizerPullSocket(RampSource(1000, tags), EvenTag, 128, 0, false));
  const auto next = [&cut] {
    ReadBuffers got = ReadSoundBuffers(*cut, 1);
    return got.count == 1 ? got.buffers[0] : CSoundBufferPtr();
  };
  CSoundBufferPtr first = next();
  ASSERT_NE(first, nullptr);
  LeaveMarks(*first);
  const std::vector<int16_t> marks(2 * 500, 0x5A5A);
  CSoundBuffer* const firstAt = first.Get();

  CSoundBufferPtr second = next();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.Get(), firstAt);
  EXPECT_EQ(SamplesOf<int16_t>(*first), marks);
  EXPECT_EQ(first->GetPosition(), 1234);
  EXPECT_EQ(EntriesOf(first->GetSideband()), (Entries{{3, 9}}));
  CSoundBuffer* const secondAt = second.Get();

  first.Clear();
  CSoundBufferPtr third = next();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third.Get(), firstAt);  // else the checks below prove nothing
  second.Clear();
  CSoundBufferPtr fourth = next();
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth.Get(), secondAt);

  ExpectSameAsNew(*third, *made.buffers[2]);
  ExpectSameAsNew(*fourth, *made.buffers[3]);
}

TEST(SoundTagBufferizerPull, RefusesANegativeStartAndAMissingSource) {
  EXPECT_EQ(socket_test::CodeThrownBy([] {
              CSoundTagBufferizerPullSocketPtr cut(
                  new CSoundTagBufferizerPullSocket(RampSource(10, {}), EvenTag, 4, -1, false));
            }),
            kSocketParameterError);
  EXPECT_EQ(socket_test::CodeThrownBy([] {
              CSoundTagBufferizerPullSocketPtr cut(
                  new CSoundTagBufferizerPullSocket(nullptr, EvenTag, 4, 0, false));
            }),
            kResultPointer);
}

}  // namespace
