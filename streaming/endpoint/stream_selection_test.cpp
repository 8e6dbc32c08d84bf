#include "streaming/endpoint/stream_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/module_origin.h"
#include "base/testing/recording_logger.h"
#include "streaming/endpoint/stream_info_table.h"

namespace {

// The filter scores the listed streams by their position; a stream it was not
// told about scores 1.
class CPositionFilter : public ZPStreamSelectionFilter {
 public:
  CPositionFilter(std::vector<const ZPStreamInfo*> streams, std::vector<int32_t> scores)
      : mStreams(std::move(streams)), mScores(std::move(scores)) {}
  int32_t ScoreStream(const ZPStreamInfoPtr& stream) override {
    for (size_t i = 0; i < mStreams.size() && i < mScores.size(); ++i)
      if (mStreams[i] == stream.Get()) return mScores[i];
    return 1;
  }

 private:
  std::vector<const ZPStreamInfo*> mStreams;
  std::vector<int32_t> mScores;
};

constexpr CAtomUUID kNoGroup{};
constexpr CAtomUUID kGroupA{0xA, 0};

CFrameRate Fps(int32_t fps) { return CFrameRate{fps, fps > 0 ? 1 : 0, static_cast<double>(fps)}; }

struct VideoSpec {
  int32_t width, height, fps;
  int32_t track = 1;
  int32_t proxyMode = 1;
  CAtomUUID group = kNoGroup;
};

struct AudioSpec {
  int32_t channels, rate;
  int32_t track = 1;
  int32_t sampleType = 2;
};

// A table of the given streams in order, with a log stream and an audio
// stream in front of the video ones (and the other way round), which every
// search must skip.
class CTableBuilder {
 public:
  CTableBuilder()
      : mTable(new ZPStreamInfoTable(90000, kZPMakeMuxChannelID, kNoGroup, 0, GetLocalModuleOrigin(), 1)) {}

  CTableBuilder& Video(const VideoSpec& s) {
    CImageTraits image;
    image.SetSize(s.width, s.height);
    Add(ZPStreamInfoPtr(new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 0, 0}, image, Fps(s.fps), 90000,
                                              CTimeValue(), 0, CImageRect(), s.track,
                                              kZPMakeMuxChannelID, s.group, s.proxyMode,
                                              GetLocalModuleOrigin(), 1)));
    return *this;
  }
  CTableBuilder& Audio(const AudioSpec& s) {
    Add(ZPStreamInfoPtr(new ZPStreamInfoAudio(CCodecFormat{kCodecLinearPCM, 0, 0},
                                              CSoundTraits(s.sampleType, s.channels, s.rate), s.track,
                                              48000, CTimeValue(), 0, kZPMakeMuxChannelID, kNoGroup,
                                              1, GetLocalModuleOrigin(), 1)));
    return *this;
  }
  CTableBuilder& Log() {
    mTable->AppendStream(ZPStreamInfoPtr(new ZPStreamInfoLog(0, 1000, 1, kZPMakeMuxChannelID, kNoGroup,
                                                             1, GetLocalModuleOrigin(), 1)));
    return *this;
  }

  ZPStreamInfoTable& Table() { return *mTable; }
  // The i-th stream added through Video or Audio.
  const ZPStreamInfo* At(int32_t i) const { return i < 0 ? nullptr : mAdded[i]; }
  std::vector<const ZPStreamInfo*> Added() const { return mAdded; }

 private:
  void Add(const ZPStreamInfoPtr& d) {
    mTable->AppendStream(d);
    mAdded.push_back(d.Get());
  }

  CCountedPtr<ZPStreamInfoTable> mTable;
  std::vector<const ZPStreamInfo*> mAdded;
};

CImageTraits Wanted(int32_t width, int32_t height) {
  CImageTraits t;
  t.SetSize(width, height);
  return t;
}

std::string Name(const ZPStreamInfo* d) {
  if (d == nullptr) return "null";
  CStringBuilder text;
  d->Print(text);
  return text.GetText();
}

TEST(StreamSelectionTest, AppropriateVideoStream) {
  struct Case {
    const char* what;
    std::vector<VideoSpec> streams;
    int32_t width, height, playback;
    int32_t expected;  // index into streams, -1 for none
    size_t logLines = 1;
    std::vector<int32_t> scores = {};  // a filter when not empty
    int32_t track = 1;
    int32_t proxyMode = 0;
    CAtomUUID group = kNoGroup;
  };
  const Case cases[] = {
      {"both smaller: the larger one", {{1280, 720, 30}, {640, 360, 30}}, 1920, 1080, 0, 0},
      {"both larger: the smaller one", {{3840, 2160, 30}, {1920, 1080, 30}}, 1920, 1080, 0, 1},
      {"larger beats smaller", {{1280, 720, 30}, {3840, 2160, 30}}, 1920, 1080, 0, 1},
      {"portrait stream counts by its larger side", {{1080, 1920, 30}, {640, 360, 30}}, 1280, 720, 0, 0},
      {"portrait stream listed second", {{640, 360, 30}, {1080, 1920, 30}}, 1280, 720, 0, 1},
      {"one side short is still larger", {{1920, 700, 30}, {1280, 720, 30}}, 1280, 720, 0, 0},
      {"playback picks the nearest rate", {{1920, 1080, 60}, {1920, 1080, 30}}, 1920, 1080, 30, 1},
      {"no playback picks the highest rate", {{1920, 1080, 30}, {1920, 1080, 60}}, 1920, 1080, 0, 1},
      {"smaller group ties by rate too", {{1280, 720, 24}, {1280, 720, 50}}, 1920, 1080, 0, 1},
      {"rate below playback is no candidate", {{1920, 1080, 25}, {1280, 720, 60}}, 1920, 1080, 30, 1},
      {"nothing at the playback rate: second search, any proxy mode",
       {{1280, 720, 30}, {1920, 1080, 30}, {640, 360, 30}}, 1920, 1080, 60, 1, 2, {}, 1, 3},
      {"nothing at all: second search finds nothing either", {{1280, 720, 30}}, 1920, 1080, 60, -1, 2,
       {}, 2},
      {"no size: the first stream of the track, unlogged",
       {{640, 360, 30, 2}, {1280, 720, 30}, {3840, 2160, 30}}, 0, 1080, 0, 1, 0},
      {"equal scores: first listed", {{1920, 1080, 30}, {1920, 1080, 30}}, 1920, 1080, 0, 0, 1, {5, 5}},
      {"higher score wins a tie", {{1920, 1080, 30}, {1920, 1080, 30}}, 1920, 1080, 0, 1, 1, {5, 7}},
      {"score does not beat a better size", {{1920, 1080, 30}, {3840, 2160, 30}}, 1920, 1080, 0, 0, 1,
       {5, 7}},
      {"score 0 excludes the only stream", {{1920, 1080, 30}}, 1920, 1080, 0, -1, 1, {0}},
      {"negative track accepts every track", {{640, 360, 30, 3}, {1280, 720, 30, 2}}, 1920, 1080, 0, 1,
       1, {}, -1},
      {"track 2 skips the others", {{1280, 720, 30, 1}, {640, 360, 30, 2}}, 1920, 1080, 0, 1, 1, {}, 2},
      {"feed group and proxy mode", {{1920, 1080, 30, 1, 2}, {1920, 1080, 30, 1, 1, kGroupA},
        {3840, 2160, 30, 1, 2, kGroupA}}, 1920, 1080, 0, 2, 1, {}, 1, 2, kGroupA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTableBuilder b;
    b.Log().Audio({2, 48000});
    for (const VideoSpec& s : c.streams) b.Video(s);
    CCountedPtr<CPositionFilter> filter;
    if (!c.scores.empty()) {
      std::vector<int32_t> scores = {1};  // the audio stream
      scores.insert(scores.end(), c.scores.begin(), c.scores.end());
      filter = new CPositionFilter(b.Added(), scores);
    }
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<ZPStreamInfoVideo> found =
        FindAppropriateVideoStream(b.Table(), Wanted(c.width, c.height), c.track, Fps(c.playback),
                                   filter.Get(), logger.Get(), c.group, c.proxyMode);
    // At(0) is the audio stream.
    EXPECT_EQ(Name(found.Get()), Name(c.expected < 0 ? nullptr : b.At(c.expected + 1)));
    EXPECT_EQ(logger->Count(), c.logLines);
  }
}

TEST(StreamSelectionTest, AppropriateAudioStream) {
  struct Case {
    const char* what;
    std::vector<AudioSpec> streams;
    int32_t channels, rate;
    int32_t expected;
    std::vector<int32_t> scores = {};
    int32_t track = 1;
  };
  const Case cases[] = {
      {"wanted count beats fewer and more", {{1, 48000}, {2, 44100}, {6, 48000}}, 2, 48000, 1},
      {"larger group: fewest channels", {{6, 48000}, {8, 48000}, {2, 48000}}, 4, 48000, 0},
      {"smaller group: most channels", {{1, 48000}, {6, 48000}, {2, 48000}}, 8, 48000, 1},
      {"wanted rate wins", {{2, 44100}, {2, 48000}}, 2, 48000, 1},
      {"wanted rate wins listed first", {{2, 48000}, {2, 44100}}, 2, 48000, 0},
      {"no wanted rate: the higher", {{2, 44100}, {2, 48000}}, 2, 0, 1},
      // 44100: 88200 scores 74970, 48000 scores 33690, 44100 itself 44100.
      {"88200 beats 48000 for 44100", {{2, 48000}, {2, 88200}}, 2, 44100, 1},
      {"88200 beats 48000 listed first", {{2, 88200}, {2, 48000}}, 2, 44100, 0},
      {"44100 beats 48000 for 44100", {{2, 48000}, {2, 44100}}, 2, 44100, 1},
      {"an unset rate loses", {{2, 0}, {2, 8000}}, 2, 44100, 1},
      {"no channel count: the first stream", {{6, 48000}, {2, 44100}}, 0, 44100, 0},
      {"equal scores: first listed", {{2, 48000}, {2, 48000}}, 2, 48000, 0, {5, 5}},
      {"higher score wins a tie", {{2, 48000}, {2, 48000}}, 2, 48000, 1, {5, 7}},
      {"score 0 excludes the only stream", {{2, 48000}}, 2, 48000, -1, {0}},
      {"track 2 skips the others", {{2, 48000, 1}, {1, 8000, 2}}, 2, 48000, 1, {}, 2},
      {"negative track accepts every track", {{1, 8000, 3}, {2, 48000, 2}}, 2, 48000, 1, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTableBuilder b;
    b.Video({1920, 1080, 30}).Log();
    for (const AudioSpec& s : c.streams) b.Audio(s);
    CCountedPtr<CPositionFilter> filter;
    if (!c.scores.empty()) {
      std::vector<int32_t> scores = {1};  // the video stream
      scores.insert(scores.end(), c.scores.begin(), c.scores.end());
      filter = new CPositionFilter(b.Added(), scores);
    }
    CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
    CCountedPtr<ZPStreamInfoAudio> found =
        FindAppropriateAudioStream(b.Table(), CSoundTraits(2, c.channels, c.rate), c.track,
                                   filter.Get(), logger.Get(), kNoGroup, 0);
    EXPECT_EQ(Name(found.Get()), Name(c.expected < 0 ? nullptr : b.At(c.expected + 1)));
    EXPECT_EQ(logger->Count(), c.channels > 0 ? 1u : 0u);
  }
}

TEST(StreamSelectionTest, BetterSampleRateRule) {
  struct Case {
    int32_t wanted, a, b;
    bool better;
  };
  const Case cases[] = {
      {44100, 88200, 48000, true},  {44100, 48000, 88200, false}, {44100, 44100, 48000, true},
      {48000, 48000, 44100, true},  {44100, 44100, 44100, false}, {44100, 0, 48000, false},
      {44100, 8000, 0, true},       {44100, -1, -2, false},       {0, 48000, 44100, true},
      {0, 44100, 48000, false},     {-5, 8000, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBetterSampleRate(c.wanted, c.a, c.b), c.better) << c.wanted << " " << c.a << " " << c.b;
  }
}

TEST(StreamSelectionTest, DefaultStreams) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  {
    // A single candidate is answered without a search.
    CTableBuilder b;
    b.Audio({2, 48000}).Video({1280, 720, 30, 2}).Video({640, 360, 30, 1});
    // Through the table's own entries, as the receivers call them.
    EXPECT_EQ(b.Table().FindDefaultVideoStream(1, nullptr, logger.Get(), kNoGroup, 0).Get(), b.At(2));
    EXPECT_EQ(b.Table().FindDefaultAudioStream(-1, nullptr, logger.Get(), kNoGroup, 0).Get(), b.At(0));
    EXPECT_EQ(b.Table().FindDefaultAudioStream(2, nullptr, logger.Get(), kNoGroup, 0).Get(), nullptr);
    EXPECT_EQ(logger->Count(), 0u);
  }
  {
    // Largest size 1920 x 1080 at the highest rate 60: the 1920 x 1080 stream
    // at 30 fails the rate test and the smaller 1280 x 720 one is answered.
    CTableBuilder b;
    b.Video({1920, 1080, 30}).Video({1280, 720, 60});
    EXPECT_EQ(FindDefaultVideoStream(b.Table(), 1, nullptr, logger.Get(), kNoGroup, 0).Get(), b.At(1));
    ASSERT_EQ(logger->Count(), 1u);
    EXPECT_NE(logger->Lines()[0].text.find("Searching for video: "), std::string::npos);
    EXPECT_NE(logger->Lines()[0].text.find(" playback 60fps"), std::string::npos);
    logger->Clear();
  }
  {
    // Wanted: the first's sample type, 6 channels, 48000.
    CTableBuilder b;
    b.Audio({1, 48000, 1, 6}).Audio({6, 44100, 1, 2}).Audio({2, 48000, 1, 2});
    EXPECT_EQ(FindDefaultAudioStream(b.Table(), 1, nullptr, logger.Get(), kNoGroup, 0).Get(), b.At(1));
    ASSERT_EQ(logger->Count(), 1u);
    EXPECT_NE(logger->Lines()[0].text.find("[SampleType:32 bit FP Channels:6 SampleRate:48000]"),
              std::string::npos);
  }
}

TEST(StreamSelectionTest, LogLineShowsTheSearchAndBothChoices) {
  CTableBuilder b;
  b.Video({1280, 720, 30}).Video({3840, 2160, 30});
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CPositionFilter> filter(new CPositionFilter({}, {}));
  FindAppropriateVideoStream(b.Table(), Wanted(1920, 1080), 1, Fps(30), filter.Get(), logger.Get(),
                             kGroupA, 0);
  // Group A matches nothing: neither choice is shown.
  FindAppropriateVideoStream(b.Table(), Wanted(1920, 1080), 1, CFrameRate(), nullptr, logger.Get(),
                             kNoGroup, 0);
  FindAppropriateAudioStream(b.Table(), CSoundTraits(2, 2, 48000), -1, nullptr, logger.Get(),
                             kNoGroup, 0);
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(lines.size(), 4u);  // the first search searched again without playback
  CStringBuilder table;
  b.Table().Print(table);
  EXPECT_EQ(lines[0].function, "ZPStreamInfoTable::FindAppropriateVideoStream");
  EXPECT_EQ(lines[0].level, kLogInfo);
  const std::string head = "Auto-receiver: Searching for video: ";
  EXPECT_EQ(lines[0].text.rfind(head, 0), 0u);
  EXPECT_NE(lines[0].text.find(" track 1 playback 30fps group <0xa> filtered from " +
                               std::string(table.GetText()) + "."),
            std::string::npos);
  EXPECT_NE(lines[2].text.find(" track 1 playback "), std::string::npos);
  EXPECT_NE(lines[2].text.find(" group <0x0> unfiltered from " + std::string(table.GetText()) +
                               ", found equal-or-larger " + Name(b.At(1)) + ", found smaller " +
                               Name(b.At(0)) + "."),
            std::string::npos);
  EXPECT_EQ(lines[3].function, "ZPStreamInfoTable::FindAppropriateAudioStream");
  EXPECT_EQ(lines[3].text, "Auto-receiver: Searching for audio: [SampleType:16 bit Channels:2 "
                           "SampleRate:48000] track -1 group <0x0> unfiltered from " +
                               std::string(table.GetText()) + ".");
}

}  // namespace
