#include "audio/sockets/sound_pull_filler_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "audio/testing/sound_buffer_fakes.h"
#include "base/objects/result.h"
#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"

namespace {

// Interleaved 16-bit stereo at 48 kHz.
const CSoundTraits kFillerTraits(2, 2, 48000);

// A PTS manager whose tags present their samples over `presentation` times
// their length and claim `sample` times the frames they cover.
class CScaledTimingManager : public CBitstreamPTSTagManager {
 public:
  CScaledTimingManager(int32_t timeScale, double presentation, double sample)
      : CBitstreamPTSTagManager(nullptr, timeScale), presentation(presentation), sample(sample) {}
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration, bool flag,
                    CTagTiming& timing) override {
    CBitstreamPTSTagManager::GetTagTiming(tag, duration, flag, timing);
    if (!timing.mPlaybackStart.IsSet()) return;
    const CTimeValue length = timing.mSampleEnd - timing.mSampleStart;
    timing.mSampleEnd = timing.mSampleStart + length * sample;
    timing.mPlaybackEnd = timing.mPlaybackStart + length * presentation;
  }

  double presentation;
  double sample;
};

CCountedPtr<CBitstreamTag> PtsTag(int64_t pts) {
  return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(pts, 0, 0, -1, -1, 1000, nullptr));
}

int64_t PtsOf(const CCountedPtr<CBitstreamTag>& tag) {
  auto* pts = dynamic_cast<CBitstreamTagPTS*>(tag.Get());
  return pts != nullptr ? pts->GetPTS() : -99;
}

// frames frames of the stereo ramp from value from + 1 (never 0), tagged
// pts at its first frame.
CSoundBufferPtr TaggedBuffer(int64_t from, int64_t frames, int64_t pts) {
  std::vector<int16_t> samples = sound_test::StereoRamp(from + 1, frames);
  CSidebandList tags;
  tags.Insert(PtsTag(pts), 0);
  return CSoundBufferPtr(new CSoundBuffer(
      kFillerTraits, frames,
      CFramePointer(SoundDataTraits(kFillerTraits), reinterpret_cast<uint8_t*>(samples.data())), 0, &tags));
}

struct FillerRead {
  int64_t count = 0;
  UlqResult result = 0;
  std::vector<int16_t> samples;
  std::vector<std::pair<int64_t, int64_t>> stamps;  // {position, PTS}
};

struct SoundFillerRig {
  SoundFillerRig(std::vector<CSoundBufferPtr> buffers, int32_t timeScale, double presentation = 1.0,
                 double sample = 1.0, CPhaseVocoderSpec spec = {2048, 32})
      : manager(new CScaledTimingManager(timeScale, presentation, sample)),
        source(new sound_test::CSoundBufferSource(std::move(buffers))),
        filler(new CSoundPullFillerSocket(source, kFillerTraits, manager, logger, nullptr, CTimeValue(int64_t{1}),
                                          0, "mic", 0.0, false, spec, 4096, -0.1)) {}

  FillerRead Read(int64_t frames) {
    FillerRead out;
    out.samples.assign(static_cast<size_t>(frames * 2), 0x5555);
    CSidebandList tags;
    CDataSocketRequest r(CFramePointer(SoundDataTraits(kFillerTraits), reinterpret_cast<uint8_t*>(out.samples.data())),
                         frames, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    out.count = static_cast<CSoundPullSocket&>(*filler).Read(r);  // the sound view
    out.result = r.result;
    out.samples.resize(static_cast<size_t>(std::max<int64_t>(out.count, 0) * 2));
    for (const CSidebandListItem& item : tags) out.stamps.emplace_back(item.position, PtsOf(item.tag));
    return out;
  }

  bool Logged(const char* text) const { return logger->Joined().find(text) != std::string::npos; }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CScaledTimingManager> manager;
  CCountedPtr<sound_test::CSoundBufferSource> source;
  CSoundPullFillerSocketPtr filler;
};

// The samples a run of buffers made by TaggedBuffer(from, frames, ...)
// holds, with zeroed frames for holes: {from, frames} runs, from -1 = hole.
std::vector<int16_t> Expected(const std::vector<std::pair<int64_t, int64_t>>& runs) {
  std::vector<int16_t> out;
  for (const auto& [from, frames] : runs) {
    const std::vector<int16_t> part =
        from < 0 ? std::vector<int16_t>(static_cast<size_t>(frames * 2), 0) : sound_test::StereoRamp(from + 1, frames);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Buffers that play at speed 1 reach the time line sample for sample: holes
// are silence under one makeshift tag, and the buffers that would play
// slower, or in no time, play over their own length.
TEST(SoundFiller, SpeedOneTimeLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> buffers;  // {frames, PTS in frames}
    double presentation;
    int64_t read;
    std::vector<std::pair<int64_t, int64_t>> samples;  // Expected's runs
    std::vector<std::pair<int64_t, int64_t>> stamps;   // {position, PTS in frames}
  };
  const Case cases[] = {
      {"back to back: the samples and their own tags", {{960, 0}, {960, 960}}, 1.0, 1920,
       {{0, 960}, {960, 960}}, {{0, 0}, {960, 960}}},
      {"a hole of 480 frames: zeroes under one tag stamped where it starts", {{960, 0}, {960, 1440}}, 1.0, 2400,
       {{0, 960}, {-1, 480}, {960, 960}}, {{0, 0}, {960, 960}, {1440, 1440}}},
      {"presented over twice its length: played at speed 1, the rest is a hole", {{960, 0}, {960, 1920}}, 2.0,
       2880, {{0, 960}, {-1, 960}, {960, 960}}, {{0, 0}, {960, 960}, {1920, 1920}}},
      {"presented in no time: played at speed 1 over its own length", {{960, 0}, {480, 960}}, 0.0, 1440,
       {{0, 960}, {960, 480}}, {{0, 0}, {960, 960}}},
  };
  // One tick per frame (the time scale is the sample rate) and two.
  for (const int64_t ticks : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", ticks per frame " + std::to_string(ticks));
      std::vector<CSoundBufferPtr> buffers;
      int64_t from = 0;
      for (const auto& [frames, pts] : c.buffers) {
        buffers.push_back(TaggedBuffer(from, frames, ticks * pts));
        from += frames;
      }
      SoundFillerRig rig(buffers, int32_t(ticks * 48000), c.presentation);
      const FillerRead got = rig.Read(c.read);
      EXPECT_EQ(got.count, c.read);
      EXPECT_EQ(got.result, kResultSuccess);
      EXPECT_TRUE(got.samples == Expected(c.samples));
      std::vector<std::pair<int64_t, int64_t>> stamps;
      for (const auto& [position, pts] : c.stamps) stamps.emplace_back(position, ticks * pts);
      EXPECT_EQ(got.stamps, stamps);
      EXPECT_FALSE(rig.filler->GetVocoder()->IsEngaged());
      EXPECT_EQ(rig.filler->GetFramesWritten(), from);
    }
  }
}

// A buffer presented over its own length, give or take the rounding of the
// time arithmetic, plays all its frames: a frame cut for a hair's breadth
// would come back as a zeroed frame on the time line between two buffers.
TEST(SoundFiller, AWholeBufferPlaysWholeDespiteRounding) {
  // Both sides of the mapping a hair short: speed exactly 1.
  for (const double scale : {1.0 - 1e-12, 1.0 + 1e-12}) {
    SCOPED_TRACE(scale);
    SoundFillerRig rig({TaggedBuffer(0, 960, 0), TaggedBuffer(960, 960, 2 * 960), TaggedBuffer(1920, 960, 2 * 1920)},
                       96000, scale, scale);
    const FillerRead got = rig.Read(2880);
    EXPECT_EQ(got.count, 2880);
    EXPECT_TRUE(got.samples == Expected({{0, 2880}}));
  }
}

// A buffer whose frames the read-back chain cannot carry (another channel
// count) is skipped like any unusable buffer: its place becomes a hole and
// the buffers after it still play.
TEST(SoundFiller, SkipsABufferOfAnotherLayout) {
  CSidebandList tags;
  tags.Insert(PtsTag(2 * 960), 0);
  const CSoundTraits mono(2, 1, 48000);
  std::vector<int16_t> samples(960, 1000);
  CSoundBufferPtr foreign(new CSoundBuffer(
      mono, 960, CFramePointer(SoundDataTraits(mono), reinterpret_cast<uint8_t*>(samples.data())), 0, &tags));
  SoundFillerRig rig({TaggedBuffer(0, 960, 0), foreign, TaggedBuffer(960, 960, 2 * 1920)}, 96000);
  const FillerRead got = rig.Read(2880);
  EXPECT_EQ(got.count, 2880) << rig.logger->Joined();
  EXPECT_TRUE(got.samples == Expected({{0, 960}, {-1, 960}, {960, 960}}));
  EXPECT_EQ(got.stamps, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {960, 2 * 960}, {1920, 2 * 1920}}));
  EXPECT_EQ(rig.filler->GetFramesWritten(), 1920);
}

// 1,024 frames presented in 960 ticks of a 48,000 tick/s line play 1024/960
// times faster: each buffer gives exactly 960 frames, and the segments
// follow each other on the line under tags stamped where they start.
TEST(SoundFiller, StretchesABufferToItsPresentation) {
  std::vector<CSoundBufferPtr> buffers;
  for (int64_t k = 0; k < 4; ++k) buffers.push_back(TaggedBuffer(1024 * k, 1024, 960 * k));
  SoundFillerRig rig(buffers, 48000, 960.0 / 1024.0);

  const FillerRead first = rig.Read(960);
  ASSERT_EQ(first.count, 960) << rig.logger->Joined();
  EXPECT_TRUE(rig.filler->GetVocoder()->IsEngaged());
  EXPECT_DOUBLE_EQ(rig.filler->GetVocoder()->GetPlaybackSpeed(), 1024.0 / 960.0);
  EXPECT_EQ(rig.filler->GetLastReadCount(), 960);

  const FillerRead rest = rig.Read(3 * 960);
  ASSERT_EQ(rest.count, 3 * 960) << rig.logger->Joined();
  EXPECT_EQ(rig.filler->GetOutputPosition(), 4 * 960);
  EXPECT_EQ(rig.filler->GetFramesWritten(), 4 * 1024);
  EXPECT_EQ(first.stamps, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_EQ(rest.stamps, (std::vector<std::pair<int64_t, int64_t>>{{0, 960}, {960, 1920}, {1920, 2880}}));
  // Each segment ends where the next begins: nothing filled, skipped or
  // moved onto the line.
  EXPECT_EQ(rig.logger->Joined().find("live stream issue"), std::string::npos) << rig.logger->Joined();
  EXPECT_EQ(rig.logger->Joined().find("obsolete"), std::string::npos) << rig.logger->Joined();
  // The stretched audio is the ramp, not silence: its samples grow with
  // the source's.
  int64_t loud = 0;
  for (const int16_t s : rest.samples) loud += std::abs(s) > 100 ? 1 : 0;
  EXPECT_GT(loud, static_cast<int64_t>(rest.samples.size()) / 2);
}

// The read-back cache keeps seconds of samples, but the tags of frames the
// output has left behind are let go: a long run at speed 1, stretched, and
// going in and out of the vocoder keeps only the last buffers' tags alive,
// while every segment still starts under its own buffer's tag.
TEST(SoundFiller, LetsGoOfTagsBehindTheOutput) {
  struct Case {
    const char* what;
    std::vector<double> presentations;  // repeated over the buffers
  };
  const Case cases[] = {
      {"speed 1", {1.0}},
      {"stretched", {960.0 / 1024.0}},
      {"in and out of the vocoder", {960.0 / 1024.0, 960.0 / 1024.0, 960.0 / 1024.0, 1.0, 1.0}},
  };
  constexpr int64_t kBuffers = 15;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CSoundBufferPtr> buffers;
    std::vector<CCountedPtr<CBitstreamTag>> tags;
    std::vector<int64_t> lengths;
    int64_t pts = 0;
    for (int64_t k = 0; k < kBuffers; ++k) {
      buffers.push_back(TaggedBuffer(1024 * k, 1024, pts));
      tags.push_back(buffers.back()->GetSideband().GetHead()->tag);
      lengths.push_back(static_cast<int64_t>(1024 * c.presentations[size_t(k) % c.presentations.size()]));
      pts += lengths.back();
    }
    SoundFillerRig rig(buffers, 48000);
    buffers.clear();
    pts = 0;
    for (int64_t k = 0; k < kBuffers; ++k) {
      SCOPED_TRACE(k);
      rig.manager->presentation = double(lengths[size_t(k)]) / 1024.0;
      CSidebandList stamps;
      std::vector<int16_t> samples(static_cast<size_t>(lengths[size_t(k)] * 2));
      CDataSocketRequest r(CFramePointer(SoundDataTraits(kFillerTraits), reinterpret_cast<uint8_t*>(samples.data())),
                           lengths[size_t(k)], kSeqPosition, &stamps, CSocketDeadline::Forever(), nullptr, 0);
      ASSERT_EQ(static_cast<CSoundPullSocket&>(*rig.filler).Read(r), lengths[size_t(k)]) << rig.logger->Joined();
      rig.source->list[size_t(k)] = nullptr;
      ASSERT_EQ(stamps.GetCount(), 1);
      EXPECT_EQ(stamps.GetHead()->position, 0);
      EXPECT_EQ(PtsOf(stamps.GetHead()->tag), pts);
      EXPECT_EQ(stamps.GetHead()->tag.Get(), tags[size_t(k)].Get()) << "the buffer's own tag";
      pts += lengths[size_t(k)];
    }
    for (int64_t k = 0; k + 4 < kBuffers; ++k) EXPECT_EQ(tags[size_t(k)]->GetReferenceCount(), 1) << "tag " << k;
  }
}

// The copy hook keeps tags that sit on the time line and puts the others
// back on it; the first frame of a copied range always has a tag.
TEST(SoundFiller, CopyRetagsOntoTheLine) {
  const int64_t ts = 5000;
  struct Case {
    const char* what;
    int64_t at;
    int64_t frames;
    std::vector<std::pair<int64_t, int64_t>> held;      // output buffer tags {position, PTS}
    std::vector<std::pair<int64_t, int64_t>> stamps;    // after the copy {position, PTS}
    std::vector<bool> same;                             // tag object kept as it was
  };
  const Case cases[] = {
      {"no tag in the range: a clone of the last tag at its first frame", 441, 441, {{100, 7}}, {{441, ts}}, {false}},
      {"tags on the line are kept as they are", 480, 100, {{480, ts}, {500, ts + 20}}, {{480, ts}, {500, ts + 20}},
       {true, true}},
      {"one tag off the line: it is re-stamped, the other kept", 480, 100, {{480, ts}, {500, ts + 7}},
       {{480, ts}, {500, ts + 20}}, {true, false}},
      {"no tag at the first frame: a clone is put there", 480, 100, {{500, ts + 20}}, {{480, ts}, {500, ts + 20}},
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundFillerRig rig({TaggedBuffer(0, 960, 0)}, 48000);
    ASSERT_EQ(rig.Read(1).count, 1);
    ASSERT_EQ(rig.filler->GetLastReadCount(), 960);
    CSidebandList& held = rig.filler->GetOutputBuffer()->GetSideband();
    held.Clear();
    std::vector<CCountedPtr<CBitstreamTag>> placed;
    for (const auto& [position, pts] : c.held) {
      placed.push_back(PtsTag(pts));
      held.Insert(placed.back(), position);
    }

    std::vector<int16_t> frames(static_cast<size_t>(c.frames * 2));
    CDataSocketRequest r(CFramePointer(SoundDataTraits(kFillerTraits), reinterpret_cast<uint8_t*>(frames.data())),
                         c.frames, c.at, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    EXPECT_EQ(rig.filler->CopyFrames(r, CTimeValue(ts)), c.frames);
    EXPECT_TRUE(frames == sound_test::StereoRamp(c.at + 1, c.frames));
    std::vector<std::pair<int64_t, int64_t>> stamps;
    std::vector<bool> same;
    for (const CSidebandListItem& item : r.GetSideband()) {
      stamps.emplace_back(item.position, PtsOf(item.tag));
      bool kept = false;
      for (const auto& tag : placed) kept = kept || tag.Get() == item.tag.Get();
      same.push_back(kept);
    }
    EXPECT_EQ(stamps, c.stamps);
    EXPECT_EQ(same, c.same);
  }
}

// The hooks refuse what they cannot serve, with their lines.
TEST(SoundFiller, HooksRefuse) {
  SoundFillerRig rig({TaggedBuffer(0, 960, 0)}, 48000);
  std::vector<int16_t> frames(2 * 200);
  const CFramePointer at(SoundDataTraits(kFillerTraits), reinterpret_cast<uint8_t*>(frames.data()));

  // Nothing to fill with before a tag came.
  EXPECT_FALSE(rig.filler->HasFillInContent());
  CDataSocketRequest fill(at, 100, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(rig.filler->FillInFrames(fill, CTimeValue(int64_t{0}), CTimeValue()), 0);
  EXPECT_EQ(fill.result, kSocketStateError);
  EXPECT_TRUE(rig.Logged("mic audio live stream error: can't synthesize first buffer."));

  ASSERT_EQ(rig.Read(1).count, 1);
  EXPECT_TRUE(rig.filler->HasFillInContent());
  // Past the frames the vocoder made for the segment.
  CDataSocketRequest beyond(at, 100, 900, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(rig.filler->CopyFrames(beyond, CTimeValue(int64_t{900})), 0);
  EXPECT_EQ(beyond.result, kSocketStateError);
  EXPECT_TRUE(rig.Logged("mic audio live stream error: bad copy request."));
}

// A segment the read-back chain cannot make, or a speed the vocoder
// refuses, ends the acquisition with E_FAIL; the read keeps the frames
// delivered before it.
TEST(SoundFiller, VocoderFailuresEndTheRead) {
  {
    SCOPED_TRACE("tags that claim twice the samples the buffer holds");
    SoundFillerRig rig({TaggedBuffer(0, 480, 0)}, 48000, 2.0, 2.0);
    const FillerRead got = rig.Read(960);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.result, kResultFail);
    EXPECT_TRUE(rig.Logged("mic filler error ")) << rig.logger->Joined();
    EXPECT_TRUE(rig.Logged(" reading from vocoder, read ")) << rig.logger->Joined();
    EXPECT_EQ(rig.filler->GetLastReadCount(), 0);
  }
  {
    SCOPED_TRACE("a vocoder spec no vocoder can be made of, engaged by the second buffer");
    SoundFillerRig rig({TaggedBuffer(0, 960, 0), TaggedBuffer(960, 1024, 960)}, 48000, 1.0, 1.0, {3000, 32});
    ASSERT_EQ(rig.Read(480).count, 480);
    rig.manager->presentation = 960.0 / 1024.0;
    const FillerRead got = rig.Read(960);
    EXPECT_EQ(got.count, 480);
    EXPECT_EQ(got.result, kResultFail);
    EXPECT_TRUE(rig.Logged("mic filler error changing vocoder playback speed.")) << rig.logger->Joined();
  }
}

// A source of anything but sound buffers, and a rate that gives no frame
// duration, are refused at construction.
TEST(SoundFiller, RefusesSourcesAndRatesItCannotRead) {
  CCountedPtr<CBitstreamPTSTagManager> manager(new CBitstreamPTSTagManager(nullptr, 48000));
  const auto make = [&](const CDataPullSocketPtr& source, const CSoundTraits& traits) {
    CSoundPullFillerSocketPtr made(new CSoundPullFillerSocket(source, traits, manager, nullptr, nullptr, CTimeValue(), 0,
                                                              "x", 0.0, false, {2048, 32}, 4096, -0.1));
  };
  CDataPullSocketPtr buffers(new sound_test::CSoundBufferSource({}));
  CDataPullSocketPtr raw(new sound_test::CSoundBufferSource({}, SoundDataTraits(kFillerTraits)));
  struct Case {
    const char* what;
    CDataPullSocketPtr source;
    CSoundTraits traits;
    UlqResult code;
  };
  const Case cases[] = {
      {"no source", nullptr, kFillerTraits, kResultPointer},
      {"a source of raw frames", raw, kFillerTraits, kSocketParameterError},
      {"a rate of 0", buffers, CSoundTraits(2, 2, 0), kSocketParameterError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      make(c.source, c.traits);
      ADD_FAILURE() << "made";
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
