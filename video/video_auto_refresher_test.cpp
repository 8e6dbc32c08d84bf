// The auto-refresher: repeats of the last frame at the refresh deadlines
// with moved presentation times, what stays a plain time-out, and the
// memorizers that fill a shared cache.
#include "video/video_auto_refresher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "base/testing/recording_logger.h"
#include "frames/abstract_frame_device_set.h"
#include "media/bitstream_tag_pts.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/testing/video_test_sockets.h"

using namespace video_test;

namespace {

// Intervals and deadlines are written as multiples of this, in the unit UTimeBase::Now() counts
// in.
constexpr int64_t kRefresherMs = 1'000'000;

// The stamp runs on a 90000 clock, the same rate the rig's tag manager is built with, so 100 ms of
// refresh interval is 9000 ticks of stamp.
CCountedPtr<CBitstreamTag> RefresherPtsTag(int64_t pts) {
  return CCountedPtr<CBitstreamTag>(new CBitstreamTagPTS(pts, 1, 0, pts, pts, 90000, nullptr));
}

// A null tag or one of another type gives -1, so a missing stamp fails the comparison in the test
// instead of crashing it.
int64_t RefresherPtsOf(const CCountedPtr<CBitstreamTag>& tag) {
  auto* pts = dynamic_cast<CBitstreamTagPTS*>(tag.Get());
  return pts != nullptr ? pts->GetPTS() : -1;
}

// A source that hands out its queued frames one per read, each with its tag
// at the read's position, and otherwise waits for the read's deadline.
class CStallingSource : public CVideoPullSocket {
 public:
  explicit CStallingSource(const CRelayLoggerPtr& logger = CRelayLoggerPtr()) : CVideoPullSocket(logger) {}
  std::deque<std::pair<CAbstractFramePtr, CCountedPtr<CBitstreamTag>>> queue;
  std::vector<int64_t> positions;

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    // Recorded before the outcome is known, so reads that time out are listed too and back() is
    // the position of the latest read.
    positions.push_back(r.position);
    if (!queue.empty()) {
      VideoFrameSlot(r.frames, 0) = queue.front().first;
      if (queue.front().second != nullptr) r.GetSideband().Insert(queue.front().second, r.position);
      queue.pop_front();
      return r.Complete(kResultSuccess, 1);
    }
    // Nothing will come: the deadline decides (a finite one in every test).
    while (UTimeBase::Now() < r.deadline.deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The poll above may end a little after the deadline but not before it, which lets a test
    // demand the full wait as a lower bound. Zero frames with a time-out is the answer a refresher
    // can turn into a repeat.
    return r.Complete(kSocketTimedOut, 0);
  }
};

struct RefresherOutcome {
  UlqResult result;
  int64_t count;
  CAbstractFramePtr frame;
  CSidebandList sideband;
};

// Reads a single frame. The count that Read returns and the code left in the request are kept
// apart, because a time-out must show both: kSocketTimedOut and 0 frames.
RefresherOutcome RefresherRead(CVideoPullSocket& socket, int64_t deadline, int64_t position = kSeqPosition) {
  RefresherOutcome out;
  CFrameArray slots = FrameSlots(1);
  CDataSocketRequest r(slots, 1, position, &out.sideband, CSocketDeadline(deadline), nullptr, 0);
  out.count = socket.Read(r);
  out.result = r.result;
  out.frame = VideoFrameSlot(slots, 0);
  return out;
}

// The logger has to stay declared before the source, whose initializer uses it. The refresher
// takes no logger argument, so the lines the tests look for arrive by way of the source's.
struct RefresherRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger};
  CCountedPtr<CStallingSource> source{new CStallingSource(logger)};
  CCountedPtr<CBitstreamTagManager> tags{new CBitstreamPTSTagManager(nullptr, 90000)};
};

// A converter whose every conversion fails.
class CFailingConverter : public CAbstractFrameConverter {
 public:
  CFailingConverter() : CAbstractFrameConverter(CCountedPtr<CAbstractFrameDeviceSet>(), CRelayLoggerPtr()) {}
  UlqResult Convert(const CAbstractFramePtr&, const CAbstractFramePtr&, const CAbstractFrameConversion&,
                    CAbstractFramePtr*, const char*, CAbstractFramePtr*,
                    const CFrameConversionNodeDebugHelperPtr&) override {
    // Counted so that a test can tell a copy that was tried and failed from one that was skipped.
    ++calls;
    return kResultAbort;
  }
  int32_t calls = 0;
};

}  // namespace

TEST(VideoAutoRefresher, RepeatsTheLastFrameWithMovedStamps) {
  RefresherRig rig;
  const int64_t t = 900000;
  CAbstractFramePtr frame = IdFrame(7);
  rig.source->queue.push_back({frame, RefresherPtsTag(t)});
  // No shared cache is given, so the only frame this refresher can repeat is one it has read
  // itself.
  CVideoAutoRefresherPtr refresher(
      new CVideoAutoRefresher(rig.source, rig.tags, 100 * kRefresherMs, nullptr, 0.5, nullptr, true));

  RefresherOutcome first = RefresherRead(*refresher, kClockForever);
  // Taken after the read has returned, so a deadline counted from the frame's arrival can come
  // slightly less than 100 ms after this moment. That is why the check below asks for 90 ms only.
  const int64_t afterFirst = UTimeBase::Now();
  ASSERT_EQ(first.count, 1);
  EXPECT_EQ(first.frame, frame);
  ASSERT_EQ(first.sideband.GetCount(), 1);
  EXPECT_EQ(first.sideband.GetAt(0).position, 0);

  // Silence: the next reads repeat the frame at the refresh deadlines, the
  // first stamped half an interval after the frame, the second one more
  // interval on.
  RefresherOutcome repeat = RefresherRead(*refresher, kClockForever);
  EXPECT_GE(UTimeBase::Now() - afterFirst, 90 * kRefresherMs);
  ASSERT_EQ(repeat.count, 1);
  EXPECT_EQ(repeat.result, kResultSuccess);
  EXPECT_EQ(repeat.frame, frame);
  ASSERT_EQ(repeat.sideband.GetCount(), 1);
  // A read at kSeqPosition gets its tag at 0, counted from the read's own first frame, although
  // this is the second frame delivered. The positioned read further down gets its tag at 2.
  EXPECT_EQ(repeat.sideband.GetAt(0).position, 0);
  const int64_t stamp1 = RefresherPtsOf(repeat.sideband.GetAt(0).tag);
  // Half of the 9000 ticks in an interval is 4500, so the stamp may reach 904500. The lower bound,
  // 902250, leaves 25 ms of slack.
  EXPECT_LE(stamp1, t + 4500);
  EXPECT_GT(stamp1, t + 2250);

  RefresherOutcome again = RefresherRead(*refresher, kClockForever, 2);
  ASSERT_EQ(again.count, 1);
  ASSERT_EQ(again.sideband.GetCount(), 1);
  EXPECT_EQ(again.sideband.GetAt(0).position, 2);
  // Measured from the first repeat and not from t, so the slack in that stamp does not add up. One
  // interval is 9000 ticks, and the tolerance of 1 is for rounding.
  EXPECT_NEAR(double(RefresherPtsOf(again.sideband.GetAt(0).tag)), double(stamp1 + 9000), 1.0);
  EXPECT_EQ(refresher->GetDeliveredCount(), 3);
  // The two counts part here: three frames were delivered, but only one of them came from the
  // source.
  EXPECT_EQ(refresher->GetSourcePosition(), 1);

  // A positioned read must continue the refresher's own stream.
  EXPECT_EQ(RefresherRead(*refresher, kClockForever, 1).result, kSocketStateError);
  // A new frame from the source is counted in the refresher's numbering.
  rig.source->queue.push_back({IdFrame(8), RefresherPtsTag(t + 30000)});
  // The three deliveries took positions 0 to 2 and the refused read moved nothing, so 3 is the
  // next one.
  RefresherOutcome fresh = RefresherRead(*refresher, kClockForever, 3);
  ASSERT_EQ(fresh.count, 1);
  EXPECT_EQ(IdOf(fresh.frame), 8);
  EXPECT_EQ(fresh.sideband.GetAt(0).position, 3);
  // The source is still read at its own position, 1, while the caller reads at 3.
  EXPECT_EQ(rig.source->positions.back(), 1);
}

TEST(VideoAutoRefresher, TimeOutsThatStayTimeOuts) {
  // Nothing cached yet: the source's time-out passes through.
  {
    RefresherRig rig;
    CVideoAutoRefresherPtr refresher(
        new CVideoAutoRefresher(rig.source, rig.tags, 10 * kRefresherMs, nullptr, 0.5, nullptr, true));
    // The wait spans three refresh intervals, so it is the lack of a frame and not of time that
    // prevents a repeat.
    RefresherOutcome idle = RefresherRead(*refresher, UTimeBase::Now() + 30 * kRefresherMs);
    EXPECT_EQ(idle.result, kSocketTimedOut);
    EXPECT_EQ(idle.count, 0);
  }
  // A read deadline before the refresh deadline.
  {
    RefresherRig rig;
    rig.source->queue.push_back({IdFrame(1), RefresherPtsTag(1000)});
    CVideoAutoRefresherPtr refresher(
        new CVideoAutoRefresher(rig.source, rig.tags, 100 * kRefresherMs, nullptr, 0.5, nullptr, true));
    ASSERT_EQ(RefresherRead(*refresher, kClockForever).count, 1);
    // A frame is held by now, but 20 ms ends well inside the 100 ms interval.
    RefresherOutcome early = RefresherRead(*refresher, UTimeBase::Now() + 20 * kRefresherMs);
    EXPECT_EQ(early.result, kSocketTimedOut);
    EXPECT_EQ(early.count, 0);
    EXPECT_EQ(early.sideband.GetCount(), 0);
  }
  // An interval of 0 or less: refreshing is off, even with a frame in a
  // shared cache.
  for (const int64_t interval : {int64_t(0), -5 * kRefresherMs}) {
    RefresherRig rig;
    CVideoAutoRefresherCachePtr cache(new CVideoAutoRefresherCache);
    // The frame and its tag could be repeated, which leaves the interval as the only reason for
    // the time-out.
    cache->StoreFrame(IdFrame(3), RefresherPtsTag(1000));
    CVideoAutoRefresherPtr refresher(
        new CVideoAutoRefresher(rig.source, rig.tags, interval, cache, 0.5, nullptr, true));
    const int64_t begin = UTimeBase::Now();
    RefresherOutcome off = RefresherRead(*refresher, begin + 30 * kRefresherMs);
    EXPECT_EQ(off.result, kSocketTimedOut) << interval;
    EXPECT_EQ(off.count, 0) << interval;
    // The read has to last until its own deadline; an interval of 0 must not be taken for a
    // refresh that is due at once.
    EXPECT_GE(UTimeBase::Now() - begin, 30 * kRefresherMs) << interval;
  }
}

TEST(VideoAutoRefresher, ATagWithoutPresentationTimeIsNotRepeated) {
  RefresherRig rig;
  CVideoAutoRefresherCachePtr cache(new CVideoAutoRefresherCache);
  cache->StoreFrame(IdFrame(4), CCountedPtr<CBitstreamTag>(new CAddedDelayTag(1)));
  // The 10 ms interval ends before the 15 ms read deadline, so a refresh falls due within the read
  // and only the tag stands in its way.
  CVideoAutoRefresherPtr refresher(new CVideoAutoRefresher(rig.source, rig.tags, 10 * kRefresherMs, cache, 0.5, nullptr, false));
  // The refresh attempt logs one line and the read ends with the time-out.
  RefresherOutcome out = RefresherRead(*refresher, UTimeBase::Now() + 15 * kRefresherMs);
  EXPECT_EQ(out.result, kSocketTimedOut);
  EXPECT_EQ(out.count, 0);
  const std::vector<CRecordedLine> lines = rig.logger->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].function, "CVideoAutoRefresher::DoRead");
  EXPECT_EQ(lines[0].level, kLogError);
  // rfind with start 0 gives 0 only when the line begins with this text. The rest of the line is
  // left unchecked.
  EXPECT_EQ(lines[0].text.rfind("CVideoAutoRefresher can't replicate frame with shift ", 0), 0u) << lines[0].text;
}

TEST(VideoAutoRefresher, PhaseIsHeldInsideTheInterval) {
  RefresherRig rig;
  // Values are held to 0.01 through 0.99: 0.0 rises to 0.01 and 1.5 drops to 0.99. NAN compares
  // false with everything, so a plain pair of range checks would let it through; it has to end at
  // the lower bound.
  const struct {
    double given, used;
  } cases[] = {{0.0, 0.01}, {0.01, 0.01}, {0.5, 0.5}, {0.99, 0.99}, {1.5, 0.99}, {NAN, 0.01}};
  for (const auto& c : cases) {
    CVideoAutoRefresherPtr refresher(
        new CVideoAutoRefresher(rig.source, rig.tags, 10 * kRefresherMs, nullptr, c.given, nullptr, false));
    EXPECT_EQ(refresher->GetStampPhase(), c.used) << c.given;
  }
  EXPECT_THROW(CVideoAutoRefresherPtr(new CVideoAutoRefresher(nullptr, rig.tags, 1, nullptr, 0.5, nullptr, false)),
               int);
}

TEST(VideoRefreshMemorizer, RemembersTheLastTaggedFrameOfEachWrite) {
  CCountedPtr<CListSink> sink(new CListSink);
  CVideoAutoRefresherCachePtr cache(new CVideoAutoRefresherCache);
  CCountedPtr<CRefreshMemorizerPushSocket> memorizer(new CRefreshMemorizerPushSocket(sink, cache, 0));
  // tagAt counts from the first frame of this write, and a negative value writes without a tag.
  const auto write = [&](std::vector<int32_t> ids, int64_t tagAt) {
    CFrameArray frames = FramesWithIds(ids);
    CSidebandList sideband;
    if (tagAt >= 0) sideband.Insert(RefresherPtsTag(100 + tagAt), tagAt);
    CDataSocketRequest r(frames, int64_t(ids.size()), kSeqPosition, &sideband, CSocketDeadline(), nullptr, 0);
    memorizer->Write(r);
    return r.result;
  };
  const auto cachedId = [&] {
    CAbstractFramePtr frame;
    cache->GetFrame(&frame, nullptr, nullptr);
    return IdOf(frame);
  };
  EXPECT_EQ(write({0, 1, 2, 3, 4}, 4), kResultSuccess);
  EXPECT_EQ(cachedId(), 4);
  EXPECT_EQ(write({5, 6, 7, 8, 9}, 4), kResultSuccess);
  // The tag is again at 4 although the frame is the tenth of the stream, because a write at
  // kSeqPosition counts its tags from its own start.
  EXPECT_EQ(cachedId(), 9);
  // A tag that is not on the last frame stores nothing.
  EXPECT_EQ(write({10, 11}, 0), kResultSuccess);
  // The tag was on frame 10 and the last frame, 11, had none, so neither replaces 9.
  EXPECT_EQ(cachedId(), 9);
  // All of 5 + 5 + 2 frames are counted and passed on, including those of the write that stored
  // nothing.
  EXPECT_EQ(memorizer->GetMemorizerPosition(), 12);
  EXPECT_EQ(sink->Ids().size(), 12u);
}

TEST(VideoRefreshMemorizer, FeedsARefresherOnAnotherChain) {
  RefresherRig rig;
  CCountedPtr<CListSink> sink(new CListSink);
  CVideoAutoRefresherCachePtr cache(new CVideoAutoRefresherCache);
  CCountedPtr<CRefreshMemorizerPushSocket> memorizer(new CRefreshMemorizerPushSocket(sink, cache, 0));
  CFrameArray frames = FramesWithIds({21});
  CSidebandList sideband;
  sideband.Insert(RefresherPtsTag(5000), 0);
  CDataSocketRequest w(frames, 1, 0, &sideband, CSocketDeadline(), nullptr, 0);
  memorizer->Write(w);
  // The refresher never read the frame; with a failing copy it hands out the
  // cached frame itself after one line.
  CCountedPtr<CFailingConverter> converter(new CFailingConverter);
  CVideoAutoRefresherPtr refresher(
      new CVideoAutoRefresher(rig.source, rig.tags, 10 * kRefresherMs, cache, 0.5, converter, false));
  // The source's queue is empty, so the frame can only have come through the shared cache.
  RefresherOutcome repeat = RefresherRead(*refresher, kClockForever);
  ASSERT_EQ(repeat.count, 1);
  EXPECT_EQ(IdOf(repeat.frame), 21);
  EXPECT_EQ(converter->calls, 1);
  ASSERT_EQ(repeat.sideband.GetCount(), 1);
  // Only the forward move is checked; half of a 10 ms interval would be 450 ticks.
  EXPECT_GT(RefresherPtsOf(repeat.sideband.GetAt(0).tag), 5000);
  const std::vector<CRecordedLine> lines = rig.logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The code is printed as a signed 32-bit decimal: 0x80004004 reads as -2147467260.
  EXPECT_EQ(lines[0].text, "Error -2147467260 (" + std::string(ResultName(kResultAbort)) +
                               ") duplicating frame for auto-refreshing.");
}
