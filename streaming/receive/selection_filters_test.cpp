// The consumers' stream filters (codec gate, bit-rate score, the software
// decoding limit, preferred streams) and the bracket that keeps an audio
// receiver's source in a mixer while it is held.
#include "streaming/receive/selection_filters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "audio/testing/sound_socket_fakes.h"
#include "base/system/module_origin.h"
#include "streaming/endpoint/stream_info_table.h"

namespace {

ZPStreamInfoPtr Video(const char (&codec)[5], int32_t bitrate, uint64_t flags = 0) {
  CImageTraits image;
  image.SetSize(1280, 720);
  return ZPStreamInfoPtr(new ZPStreamInfoVideo(
      CCodecFormat{MakeCodecFourCC(codec), bitrate, 0}, image, CFrameRate{30, 1, 30.0}, 90000,
      CTimeValue(), flags, CImageRect(), 1, kZPMakeMuxChannelID, CAtomUUID{}, 1,
      GetLocalModuleOrigin(), 1));
}

ZPStreamInfoPtr Audio(const char (&codec)[5], int32_t bitrate) {
  return ZPStreamInfoPtr(new ZPStreamInfoAudio(CCodecFormat{MakeCodecFourCC(codec), bitrate, 0},
                                               CSoundTraits(2, 2, 48000), 1, 48000, CTimeValue(),
                                               0, kZPMakeMuxChannelID, CAtomUUID{}, 1,
                                               GetLocalModuleOrigin(), 1));
}

TEST(StreamSelectionFilters, ScoreTable) {
  constexpr int32_t kMax = 0x7FFFFFFF;
  struct Case {
    const char* what;
    ZPStreamInfoPtr stream;
    int32_t maxBitRate, flags;  // video filter; ignored for audio rows
    bool audio;
    int32_t score;
  } cases[] = {
      {"H.265 rejected", Video("v265", 6000000), -1, 0, false, -1},
      {"null rejected", nullptr, -1, 0, false, -1},
      {"no limit", Video("v264", 20000000), -1, 0, false, 20000000},
      {"above the limit", Video("v264", 20000000), 16000000, 1, false, 1},
      {"at the limit", Video("v264", 16000000), 16000000, 0, false, 16000000},
      {"within the limit", Video("v264", 6000000), 16000000, 0, false, 6000000},
      {"flag bit 1 doubles", Video("v264", 6000000, 0x2), 16000000, 1, false, 12000000},
      {"flag bit 2 doubles", Video("v264", 6000000, 0x4), -1, 1, false, 12000000},
      {"other flag bits do not", Video("v264", 6000000, 0x9), -1, 1, false, 6000000},
      {"preference off", Video("v264", 6000000, 0x6), -1, 0, false, 6000000},
      {"doubling saturates", Video("v264", 0x60000000, 0x2), -1, 1, false, kMax},
      {"AAC rejected", Audio("aAAC", 128000), 0, 0, true, -1},
      {"PCM scores its rate", Audio("aPCM", 1536000), 0, 0, true, 1536000},
      {"PCM rate 0", Audio("aPCM", 0), 0, 0, true, 1},
      {"PCM rate -1", Audio("aPCM", -1), 0, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCountedPtr<ZPStreamSelectionFilter> filter;
    if (c.audio) {
      filter = new ZPAudioConsumerSelectionFilter();
    } else {
      filter = new ZPVideoConsumerSelectionFilter(c.maxBitRate, c.flags);
    }
    EXPECT_EQ(filter->ScoreStream(c.stream), c.score);
  }
  // A non-video stream with a video codec is never "preferred".
  ZPVideoConsumerSelectionFilter preferring(-1, 1);
  EXPECT_EQ(preferring.ScoreStream(Audio("v264", 1000)), 1000);
}

TEST(StreamSelectionFilters, LimitMakesTheTablePickTheStreamWithinIt) {
  CCountedPtr<ZPStreamInfoTable> table(
      new ZPStreamInfoTable(90000, kZPMakeMuxChannelID, CAtomUUID{}, 0, GetLocalModuleOrigin(), 1));
  const ZPStreamInfoPtr fast = Video("v264", 20000000), slow = Video("v264", 6000000);
  table->AppendStream(fast);
  table->AppendStream(slow);
  CImageTraits wanted;
  wanted.SetSize(1280, 720);
  CCountedPtr<ZPVideoConsumerSelectionFilter> limited(new ZPVideoConsumerSelectionFilter(16000000, 1));
  EXPECT_EQ(FindAppropriateVideoStream(*table, wanted, 1, CFrameRate{}, limited.Get(), nullptr,
                                       CAtomUUID{}, 0).Get(),
            slow.Get());
  CCountedPtr<ZPVideoConsumerSelectionFilter> open(new ZPVideoConsumerSelectionFilter(-1, 0));
  EXPECT_EQ(FindAppropriateVideoStream(*table, wanted, 1, CFrameRate{}, open.Get(), nullptr,
                                       CAtomUUID{}, 0).Get(),
            fast.Get());
}

// Records the begin and end calls and can be told to throw on removal.
class CRecordingMixer : public CSoundMixerSocket {
 public:
  explicit CRecordingMixer(const CSoundTraits& traits)
      : CSoundMixerSocket(traits, 0, -3.0, 4096, 0, nullptr, 1, -1.0) {}
  void AddSource(const CSoundMixerSourcePtr& source, int32_t position) override {
    adds.push_back(position);
    if (throwOnAdd) ThrowIfFailed(kResultOutOfMemory);
    CSoundMixerSocket::AddSource(source, position);
  }
  void RemoveSource(const CSoundMixerSourcePtr& source) override {
    ++removes;
    CSoundMixerSocket::RemoveSource(source);
    if (throwOnRemove) throw std::runtime_error("remove");
  }
  std::vector<int32_t> adds;
  int32_t removes = 0;
  bool throwOnRemove = false;
  bool throwOnAdd = false;
};

TEST(MixerSourceBracket, SourceIsMixedWhileHeldAndMainSourceGoesFirst) {
  const CSoundTraits traits(6, 2, 48000);
  CCountedPtr<CRecordingMixer> mixer(new CRecordingMixer(traits));
  auto source = [&] {
    return CSoundMixerSourcePtr(new CSoundMixerSource(
        traits, CSoundPullSocketPtr(new sound_test::CBytesSoundSource(traits, std::vector<uint8_t>(64))), 0, 0,
        0.0, false));
  };
  const CSoundMixerSourcePtr microphone = source(), main = source();
  const auto add = static_cast<CSoundMixerBeginAction>(&CSoundMixerSocket::AddSource);

  ZPMixerSourceBracketPtr micBracket, mainBracket;
  ASSERT_EQ(MakeMixerSourceBracket(micBracket, mixer, microphone, add, 100000000), kResultSuccess);
  ASSERT_EQ(MakeMixerSourceBracket(mainBracket, mixer, main, add, 0), kResultSuccess);
  // The begin action ran through the mixer's table (the override saw it).
  EXPECT_EQ(mixer->adds, (std::vector<int32_t>{100000000, 0}));
  EXPECT_EQ(mixer->GetSourceCount(), 2);
  // Index 0 is the main source although it came later.
  mixer->SetSourcePositionOffset(0, 77);
  EXPECT_EQ(main->GetPositionOffset(), 77);
  EXPECT_NE(microphone->GetPositionOffset(), 77);

  // Released: removed, and a throwing removal stays inside the destructor.
  mixer->throwOnRemove = true;
  mainBracket.Clear();
  EXPECT_EQ(mixer->removes, 1);
  EXPECT_EQ(mixer->GetSourceCount(), 1);
  micBracket.Clear();
  EXPECT_EQ(mixer->GetSourceCount(), 0);

  // Without a mixer nothing happens at either end.
  ZPMixerSourceBracketPtr idle;
  ASSERT_EQ(MakeMixerSourceBracket(idle, nullptr, main, add, 0), kResultSuccess);
  idle.Clear();
  EXPECT_EQ(mixer->removes, 2);

  // The two further makers: the holder alone (null when the begin action
  // fails), and one that registers only with both a mixer and a source.
  EXPECT_EQ(MakeMixerSourceBracketOfBoth(nullptr, main, add, 0), nullptr);
  EXPECT_EQ(MakeMixerSourceBracketOfBoth(mixer, nullptr, add, 0), nullptr);
  EXPECT_EQ(mixer->adds.size(), 2u);
  ZPMixerSourceBracketPtr both = MakeMixerSourceBracketOfBoth(mixer, main, add, 0);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(mixer->GetSourceCount(), 1);
  both.Clear();
  EXPECT_EQ(mixer->GetSourceCount(), 0);
  mixer->throwOnAdd = true;
  EXPECT_EQ(MakeMixerSourceBracket(mixer, main, add, 0), nullptr);
  mixer->throwOnAdd = false;
  EXPECT_NE(MakeMixerSourceBracket(mixer, main, add, 0), nullptr);
}

}  // namespace
