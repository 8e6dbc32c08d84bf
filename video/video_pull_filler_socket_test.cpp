#include "video/video_pull_filler_socket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "video/testing/video_test_sockets.h"

namespace {

using namespace video_test;

// One source frame: its id (0: a null frame), its PTS (-1: unset), the
// sequence number of its tag, and whether the tag is an initial fill-in
// marker.
struct SourceFrame {
  int32_t id;
  int64_t pts;
  int32_t sequence = -1;
  bool marker = false;
};

// Hands out one frame per read with its tag at the read's position; reads
// past the end end the stream.
class CTaggedSource : public CVideoPullSocket {
 public:
  explicit CTaggedSource(std::vector<SourceFrame> frames) : CVideoPullSocket(CRelayLoggerPtr()), mFrames(std::move(frames)) {}

  std::vector<int64_t> positions;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    if (mNext >= mFrames.size() || r.requested < 1) return r.Complete(kSocketEndOfStream, 0);
    const SourceFrame& f = mFrames[mNext++];
    VideoFrameSlot(r.frames, 0) = f.id != 0 ? IdFrame(f.id) : nullptr;
    CCountedPtr<CBitstreamTagPTS> tag(new CBitstreamTagPTS(f.pts, 0, 0, -1, -1, 1000, nullptr));
    tag->SetSequenceNumber(f.sequence);
    tag->SetCreationTimeWithheld(f.marker);
    r.GetSideband().Insert(CCountedPtr<CBitstreamTag>(tag.Get()), r.position == kSeqPosition ? 0 : r.position);
    return r.Complete(kResultSuccess, 1);
  }

 private:
  std::vector<SourceFrame> mFrames;
  size_t mNext = 0;
};

// What the reads delivered, frame by frame: the frame's id, and the PTS
// and sequence number of the tag at its position (-99 without a tag).
struct Delivered {
  std::vector<int32_t> ids;
  std::vector<int64_t> stamps;
  std::vector<int32_t> sequences;
};

struct FillerRig {
  FillerRig(std::vector<SourceFrame> frames, double fps, int32_t timeScale)
      : manager(new CBitstreamPTSTagManager(nullptr, timeScale)),
        source(new CTaggedSource(std::move(frames))),
        filler(new CVideoPullFillerSocket(source, fps, manager, logger, nullptr, CTimeValue(int64_t{1}), 0, "cam",
                                          0.0, false)) {}

  // One read of n frames, appended to out; answers the frames delivered.
  int64_t Read(int64_t n, Delivered& out) {
    CFrameArray slots = FrameSlots(n);
    CSidebandList tags;
    CDataSocketRequest r(slots, n, kSeqPosition, &tags, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = static_cast<CVideoPullSocket&>(*filler).Read(r);  // the video view
    for (int64_t i = 0; i < got; ++i) {
      out.ids.push_back(IdOf(VideoFrameSlot(slots, i)));
      int64_t stamp = -99;
      int32_t sequence = -99;
      for (const CSidebandListItem& item : tags) {
        if (item.position != i) continue;
        auto* pts = dynamic_cast<CBitstreamTagPTS*>(item.tag.Get());
        stamp = pts != nullptr ? pts->GetPTS() : -98;
        sequence = pts != nullptr ? pts->GetSequenceNumber() : -98;
      }
      out.stamps.push_back(stamp);
      out.sequences.push_back(sequence);
    }
    return got;
  }

  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CBitstreamPTSTagManager> manager;
  CCountedPtr<CTaggedSource> source;
  CVideoPullFillerSocketPtr filler;
};

std::vector<SourceFrame> EveryTicks(int32_t count, int64_t ticks) {
  std::vector<SourceFrame> frames;
  for (int32_t i = 0; i < count; ++i) frames.push_back({i + 1, i * ticks});
  return frames;
}

struct FillerCase {
  const char* what;
  std::vector<SourceFrame> source;
  double fps;
  int32_t timeScale;
  std::vector<int64_t> reads;  // frames asked for by each read
  Delivered expected;
  std::vector<const char*> logged;
};

TEST(VideoFiller, TimeLine) {
  const FillerCase cases[] = {
      // The second frame comes half a period early with nothing queued after
      // it: the rate limiter keeps it for the next slot; from then on every
      // second frame is dropped.
      {"a 60 frames/s source into a 30 frames/s filler: about every second frame is dropped",
       EveryTicks(12, 10),
       30.0,
       600,
       {3, 3},
       {{1, 2, 4, 6, 8, 10}, {0, 20, 40, 60, 80, 100}, {-1, -1, -1, -1, -1, -1}},
       {}},
      {"a hole of 4 frames before sequence number 15: repeats numbered 16 to 19",
       {{1, 0, 13}, {2, 40, 14}, {3, 240, 15}, {4, 280, 16}},
       25.0,
       1000,
       {8},
       {{1, 2, 3, 3, 3, 3, 3, 4}, {0, 40, 80, 120, 160, 200, 240, 280}, {13, 14, 16, 17, 18, 19, 15, 16}},
       {}},
      // One tick per frame: the hole is exactly as many frames as ticks.
      {"a hole of 4 frames at a time scale equal to the frame rate",
       {{1, 0, 13}, {2, 1, 14}, {3, 6, 15}, {4, 7, 16}},
       25.0,
       25,
       {8},
       {{1, 2, 3, 3, 3, 3, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, {13, 14, 16, 17, 18, 19, 15, 16}},
       {}},
      {"a hole longer than the read is filled up to the read and on in the next",
       {{1, 0, 13}, {2, 40, 14}, {3, 240, 15}},
       25.0,
       1000,
       {4, 3},
       {{1, 2, 3, 3, 3, 3, 3}, {0, 40, 80, 120, 160, 200, 240}, {13, 14, 16, 17, 18, 19, 15}},
       {}},
      {"sequence number 0: the repeats keep the cloned number",
       {{1, 0, 0}, {2, 120, 0}},
       25.0,
       1000,
       {4},
       {{1, 2, 2, 2}, {0, 40, 80, 120}, {0, 0, 0, 0}},
       {}},
      {"an initial fill-in marker is never delivered",
       {{1, 500, -1, true}, {2, 0}, {3, 40}},
       25.0,
       1000,
       {2},
       {{2, 3}, {0, 40}, {-1, -1}},
       {}},
      {"a null frame and a frame without a stamp are skipped with their lines",
       {{0, 0}, {1, -1}, {2, 0}, {3, 40}},
       25.0,
       1000,
       {2},
       {{2, 3}, {0, 40}, {-1, -1}},
       {"cam video live stream error: null frame.", "cam filler error: invalid interval"}},
  };
  for (const FillerCase& c : cases) {
    SCOPED_TRACE(c.what);
    FillerRig rig(c.source, c.fps, c.timeScale);
    Delivered got;
    for (const int64_t n : c.reads) EXPECT_EQ(rig.Read(n, got), n);
    EXPECT_EQ(got.ids, c.expected.ids);
    EXPECT_EQ(got.stamps, c.expected.stamps);
    EXPECT_EQ(got.sequences, c.expected.sequences);
    const std::string log = rig.logger->Joined();
    for (const char* line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    // Source reads are positioned from the start position on.
    for (size_t i = 0; i < rig.source->positions.size(); ++i) {
      EXPECT_EQ(rig.source->positions[i], static_cast<int64_t>(i));
    }
  }
}

// The hooks alone: nothing to repeat before a frame came, frames that are
// not counted frame pointers, and the description offered once a frame came.
TEST(VideoFiller, HooksAndNegotiation) {
  FillerRig rig({{7, 0}}, 25.0, 1000);
  CFrameArray slots = FrameSlots(2);
  CDataSocketRequest fill(slots, 2, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_FALSE(rig.filler->HasFillInContent());
  EXPECT_EQ(rig.filler->GetVideoPullSource(nullptr).mKind, kAliasKindNone);
  EXPECT_EQ(rig.filler->FillInFrames(fill, CTimeValue(int64_t{0}), CTimeValue()), 0);
  EXPECT_EQ(fill.result, kSocketStateError);
  EXPECT_NE(rig.logger->Joined().find("cam video live stream error: can't synthesize first frame."),
            std::string::npos);

  Delivered got;
  ASSERT_EQ(rig.Read(1, got), 1);
  EXPECT_TRUE(rig.filler->HasFillInContent());
  const CAbstractFrameConversionSource offered = rig.filler->GetVideoPullSource(nullptr);
  EXPECT_EQ(offered.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(CAbstractFrameSpec::Compare(offered.mSpec, rig.filler->GetLastFrame()->GetSpec()), 0);

  const size_t lines = rig.logger->Count();
  int32_t plain[2] = {0, 0};
  CDataSocketRequest foreign(CFramePointer(socket_test::Int32Traits(), reinterpret_cast<uint8_t*>(plain)), 2,
                             kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(rig.filler->FillInFrames(foreign, CTimeValue(int64_t{40}), CTimeValue()), 0);
  EXPECT_EQ(foreign.result, kSocketParameterError);
  EXPECT_EQ(rig.logger->Count(), lines);  // no line for that one
}

// Plays every tag at half speed: its presentation lasts twice its sample.
class CHalfSpeedManager : public CBitstreamPTSTagManager {
 public:
  CHalfSpeedManager() : CBitstreamPTSTagManager(nullptr, 1000) {}
  void GetTagTiming(const CCountedPtr<CBitstreamTag>& tag, const CTimeValue* duration, bool flag,
                    CTagTiming& timing) override {
    CBitstreamPTSTagManager::GetTagTiming(tag, duration, flag, timing);
    if (timing.mPlaybackStart.IsSet()) {
      timing.mPlaybackEnd = timing.mPlaybackStart + (timing.mPlaybackEnd - timing.mPlaybackStart) * int64_t{2};
    }
  }
};

// A frame played slower than it was taken keeps one period on the line.
TEST(VideoFiller, ASlowFrameIsShortenedToItsSampleLength) {
  CCountedPtr<CHalfSpeedManager> manager(new CHalfSpeedManager);
  CCountedPtr<CTaggedSource> source(new CTaggedSource({{1, 400}}));
  CVideoPullFillerSocketPtr filler(
      new CVideoPullFillerSocket(source, 25.0, manager, nullptr, nullptr, CTimeValue(int64_t{1}), 0, "cam", 0.0, false));
  CFrameArray slots = FrameSlots(1);
  CDataSocketRequest r(slots, 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  ASSERT_EQ(static_cast<CVideoPullSocket&>(*filler).Read(r), 1);
  EXPECT_EQ(filler->GetTimeMapping().presentation, CTimeInterval(CTimeValue(int64_t{400}), CTimeValue(int64_t{440})));
}

// The fill-in arithmetic divides by the frame duration: a frame rate that
// gives none is refused at construction.
TEST(VideoFiller, RefusesFrameRatesWithoutADuration) {
  const double rates[] = {0.0, -30.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (const double fps : rates) {
    SCOPED_TRACE(fps);
    try {
      FillerRig rig({}, fps, 1000);
      ADD_FAILURE() << "made";
    } catch (int code) {
      EXPECT_EQ(code, kSocketParameterError);
    }
  }
  try {
    CCountedPtr<CBitstreamPTSTagManager> manager(new CBitstreamPTSTagManager(nullptr, 1000));
    CVideoPullFillerSocketPtr made(
        new CVideoPullFillerSocket(nullptr, 30.0, manager, nullptr, nullptr, CTimeValue(), 0, "x", 0.0, false));
    ADD_FAILURE() << "made without a source";
  } catch (int code) {
    EXPECT_EQ(code, kResultPointer);
  }
}

}  // namespace
