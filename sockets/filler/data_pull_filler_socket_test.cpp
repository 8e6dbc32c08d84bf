/*
 * Checks the gapless delivery of CDataPullFillerSocket against scripted segments, without a real
 * source. CScriptedFiller stands at the hooks: AcquireSegment takes the next Segment from a queue,
 * FillInFrames writes -1, and CopyFrames writes values that name their segment and position. Read
 * issues one request and returns its frames, tags, result code and count, so a test can tell from
 * plain numbers what was filled, skipped or copied. The socket keeps its time line between reads,
 * so the order of the reads in a test matters. The fixture's recording logger is shared by the
 * fillers of a test and gathers their lines until it is cleared.
 */
#include "sockets/filler/data_pull_filler_socket.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/recording_logger.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/testing/test_sockets.h"

namespace {

using socket_test::FramesOf;
using socket_test::Int32Traits;

CTimeValue T(int64_t ticks) { return CTimeValue(ticks); }

// The sequence number defaults to -1, the value the socket's own last sequence number starts with.
CCountedPtr<CBitstreamTag> PtsTag(int64_t pts, int32_t sequence = -1) {
  CCountedPtr<CBitstreamTagPTS> tag(new CBitstreamTagPTS(pts, 0, 0, -1, -1, 1000, nullptr));
  tag->SetSequenceNumber(sequence);
  return tag;
}

// A null tag or one that is not a PTS tag gives -99, which differs from the unusable PTS of -1
// used below, so a wrong tag shows up as a failed comparison instead of a crash.
int64_t PtsOf(const CCountedPtr<CBitstreamTag>& tag) {
  auto* pts = dynamic_cast<CBitstreamTagPTS*>(tag.Get());
  return pts != nullptr ? pts->GetPTS() : -99;
}

// {position, PTS} of every entry.
using Stamps = std::vector<std::pair<int64_t, int64_t>>;
Stamps StampsOf(const CSidebandList& list) {
  Stamps out;
  for (const CSidebandListItem& item : list) out.emplace_back(item.position, PtsOf(item.tag));
  return out;
}

// One segment the fake source hands out: its time stamp and length; frames
// copied from it hold id x 100 + their segment position.
struct Segment {
  CTimeValue ts;
  int64_t length;
  int32_t id;
  UlqResult code = kResultSuccess;
};

// A filler whose hooks follow a script: filled frames hold -1 and get one
// tag at their first frame; copied frames get a tag at their first frame
// stamped with the time the filler gave.
class CScriptedFiller : public CDataPullFillerSocket {
 public:
  // The base constructor refuses a null source, so an empty one is passed; the scripted hooks do
  // not read from it. With the default duration of 100 ticks, a stamp difference of 250 is 2.5
  // frames.
  CScriptedFiller(const CCountedPtr<CBitstreamTagManager>& manager,
                  const CRelayLoggerPtr& logger, const CCountedPtr<CFillerEra>& era,
                  CTimeValue tolerance, bool normalize, CTimeValue initialDefault = T(1),
                  CTimeValue frameDuration = T(100))
      : CDataPullFillerSocket(Int32Traits(),
                              CDataPullSocketPtr(new CDataZeroPullSocket(Int32Traits(), 0)),
                              manager, logger, frameDuration, era, initialDefault, tolerance,
                              "filler", normalize) {}

  // Consumed from the front, one entry for each acquisition. Tests assign a new queue between
  // reads to continue the same time line with other segments.
  std::deque<Segment> segments;
  int64_t fillLimit = -1;  // frames a fill-in makes at most (-1: all)
  UlqResult fillCode = kResultSuccess;
  UlqResult copyCode = kResultSuccess;
  std::vector<CTimeValue> references;  // what AcquireSegment and FillInFrames were given

  bool HasFillInContent() override { return true; }

  // An empty queue answers with an unset time stamp and a time-out. An entry is removed even when
  // its code is a failure, so the next acquisition gets the one after it.
  int64_t AcquireSegment(CDataSocketRequest& r, CTimeValue& ts, const CTimeValue& ref) override {
    references.push_back(ref);
    if (segments.empty()) {
      ts = CTimeValue();
      return r.Complete(kSocketTimedOut, 0);
    }
    const Segment s = segments.front();
    segments.pop_front();
    ts = s.ts;
    mId = s.id;
    return r.Complete(s.code, s.length) >= 0 ? s.length : 0;
  }

  int64_t FillInFrames(CDataSocketRequest& r, const CTimeValue& start,
                       const CTimeValue& ref) override {
    references.push_back(ref);
    // With a limit of 2 and 4 frames requested, the hook completes with fillCode and a count of 2.
    // This lets a test produce a short fill-in that still reports success.
    int64_t n = fillLimit >= 0 ? std::min(fillLimit, r.requested) : r.requested;
    auto* values = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < n; ++i) values[i] = -1;
    // The tag goes to position 0 of the hook's own sideband, wherever the fill-in lies in the
    // read; a fill-in of no frames leaves no tag. Only the whole ticks of start are kept.
    if (n > 0) r.GetSideband().Insert(PtsTag(start.whole), 0);
    return r.Complete(fillCode, n);
  }

  int64_t CopyFrames(CDataSocketRequest& r, const CTimeValue& ts) override {
    auto* values = reinterpret_cast<int32_t*>(r.frames.data);
    for (int64_t i = 0; i < r.requested; ++i) {
      // The request's position is the segment position, so the value shows how many frames were
      // skipped: 205 is frame 5 of the segment with id 2. This stays unambiguous for segments of
      // up to 100 frames; longer ones run into the next hundred, as 680 does for frame 480 of id
      // 2.
      values[i] = mId * 100 + static_cast<int32_t>(r.position + i);
    }
    // The tag is placed at the segment position, not at 0. The socket has to shift it to the place
    // in the read, which the expected tag positions check.
    r.GetSideband().Insert(PtsTag(ts.whole), r.position);
    // A failing copy answers 0 frames although the buffer has been written and a tag inserted, so
    // the read must go by the count.
    return r.Complete(copyCode, copyCode == kResultSuccess ? r.requested : 0);
  }

  using CDataPullFillerSocket::ProcessSideband;

 private:
  // Set by AcquireSegment and used by later copies, because one segment may be delivered over
  // several reads.
  int32_t mId = 0;
};

struct ReadResult {
  std::vector<int32_t> frames;
  Stamps tags;
  UlqResult result;
  int64_t transferred;
};

// Issues one request with a deadline that does not expire. The default position reads on from
// wherever the socket stands; an explicit one must match its running total.
ReadResult Read(CDataPullSocket& socket, int64_t count, int64_t position = kSeqPosition,
                const CTimeValue* reference = nullptr) {
  // The buffer has at least one element, so a read of 0 frames still passes real storage. It is
  // cut to the delivered count afterwards, so untouched frames do not enter a comparison.
  std::vector<int32_t> frames(static_cast<size_t>(count > 0 ? count : 1), 7);
  CSidebandList tags;
  // The reference time is attached only when a pointer is given; without the flag the hooks must
  // see an unset value. The request takes a non-const pointer, hence the cast.
  CDataSocketRequest r(FramesOf(frames), count, position, &tags, CSocketDeadline::Forever(),
                       nullptr, 0, reference != nullptr ? CDataSocketRequest::kAttachReferenceTime : 0,
                       const_cast<CTimeValue*>(reference));
  const int64_t n = socket.Read(r);
  frames.resize(static_cast<size_t>(n > 0 ? n : 0));
  return {frames, StampsOf(tags), r.result, n};
}

class Filler : public ::testing::Test {
 protected:
  // A null era makes the socket create a private one, so its line starts at its own first segment
  // and nothing is filled in before it.
  CCountedPtr<CScriptedFiller> Make(CTimeValue tolerance = T(0), bool normalize = false,
                                    CCountedPtr<CFillerEra> era = nullptr) {
    return CCountedPtr<CScriptedFiller>(
        new CScriptedFiller(manager, logger, era, tolerance, normalize));
  }
  // A shared era whose start another channel already set at 400 ticks.
  CCountedPtr<CFillerEra> SharedEraAt400() {
    CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(3.0, true, logger));
    era->SetTimeScale(1000);
    CTimeValue start = T(400);
    era->AddChannel("other", start, T(100));
    return era;
  }
  // Looks for a piece of text anywhere in the joined log, so a match may come from any filler
  // since the last Clear.
  bool Logged(const std::string& text) const {
    return logger->Joined().find(text) != std::string::npos;
  }

  CCountedPtr<CBitstreamPTSTagManager> manager{new CBitstreamPTSTagManager(nullptr, 1000)};
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
};

// What one read delivers: frames, tags {position, stamp}, expected time after.
struct Step {
  int64_t count;
  std::vector<int32_t> frames;
  Stamps tags;
  int64_t expectedAfter;
};

// Tolerance decides what a segment 40 ticks late, at 1540 against 1500, does to the line. At 0 it
// is stamped 1500 and two frames end at 1700. At 20 the line moves to it and ends at 1740. At 50
// the segment keeps its stamp of 1540 while the line stays and ends at 1700. The logged texts must
// each occur; other lines are ignored.
struct TimelineCase {
  const char* what;
  int64_t tolerance;  // ticks; one frame is 100
  bool sharedEra;     // a shared era set to 400 by another channel
  std::vector<Segment> segments;
  std::vector<Step> steps;
  std::vector<const char*> logged;
};

TEST_F(Filler, TimeLine) {
  // In the 2.5 frames early case, 1250 lies 250 ticks before the expected 1500. Two whole frames
  // are skipped, which brings the segment to 1450; the remaining 50 ticks are less than a frame,
  // so frame 202 is put onto the line at 1500. In the last case, 1250 is 1.5 frames after 1100:
  // one frame is filled, and the segment, still 50 ticks late, is stamped 1200.
  const TimelineCase cases[] = {
      {"an era that starts before the first segment",
       0,
       true,
       {{T(1000), 10, 1}},
       {{10, {-1, -1, -1, -1, -1, -1, 100, 101, 102, 103}, {{0, 400}, {6, 1000}}, 1400}},
       {"CFillerSharedEra filling in channel #2 filler (1000 > 400, 600 filled in), "
        "quantizeDeltaBy is 100.",
        "filler live stream first timestamp is 1000."}},
      {"a private era copies at once",
       0,
       false,
       {{T(1000), 10, 1}},
       {{4, {100, 101, 102, 103}, {{0, 1000}}, 1400}, {2, {104, 105}, {{0, 1400}}, 1600}},
       {"CFillerEra added channel filler with independent era 1000, quantizeDeltaBy is 100."}},
      {"a segment 2.5 frames early",
       0,
       false,
       {{T(1000), 5, 1}, {T(1250), 5, 2}},
       {{5, {100, 101, 102, 103, 104}, {{0, 1000}}, 1500},
        {3, {202, 203, 204}, {{0, 1500}}, 1800}},
       {"filler live stream warning: obsolete segment received (ts:1250 expectedTs:1500, "
        "delta:-250).",
        "filler live stream warning: obsolete segment received (ts:1450 expectedTs:1500, "
        "delta:-50)."}},
      {"a segment before the first time stamp is truncated",
       0,
       false,
       {{T(1000), 2, 1}, {T(700), 6, 2}},
       {{3, {100, 101, 205}, {{0, 1000}, {2, 1200}}, 1300}},
       {"filler live stream truncating start segment (ts:700 expectedTs:1200, delta:-500)."}},
      {"0.4 frame late without tolerance: onto the line",
       0,
       false,
       {{T(1000), 5, 1}, {T(1540), 5, 2}},
       {{5, {100, 101, 102, 103, 104}, {{0, 1000}}, 1500}, {2, {200, 201}, {{0, 1500}}, 1700}},
       {"filler live stream issue: timestamp is slightly unaligned beyond the tolerance "
        "(ts:1540 expectedTs:1500)."}},
      {"0.4 frame late, tolerance 0.2 frame: the line moves",
       20,
       false,
       {{T(1000), 5, 1}, {T(1540), 5, 2}},
       {{5, {100, 101, 102, 103, 104}, {{0, 1000}}, 1500}, {2, {200, 201}, {{0, 1540}}, 1740}},
       {"filler live stream issue: timestamp is slightly unaligned beyond the tolerance "
        "(ts:1540 expectedTs:1500)."}},
      {"0.4 frame late, tolerance 0.5 frame: copied as it is",
       50,
       false,
       {{T(1000), 5, 1}, {T(1540), 5, 2}},
       {{5, {100, 101, 102, 103, 104}, {{0, 1000}}, 1500}, {2, {200, 201}, {{0, 1540}}, 1700}},
       {}},
      {"a gap larger than the read",
       0,
       false,
       {{T(1000), 2, 1}, {T(1500), 3, 2}},
       {{2, {100, 101}, {{0, 1000}}, 1200},
        {2, {-1, -1}, {{0, 1200}}, 1400},
        {3, {-1, 200, 201}, {{0, 1400}, {1, 1500}}, 1700}},
       {}},
      {"a fill-in that leaves the segment off the line",
       0,
       false,
       {{T(1000), 1, 1}, {T(1250), 2, 2}},
       {{1, {100}, {{0, 1000}}, 1100}, {3, {-1, 200, 201}, {{0, 1100}, {1, 1200}}, 1400}},
       {"filler live stream issue: post-incomplete fill-in timestamp remains unaligned "
        "(ts:1250 expectedTs:1200)."}},
  };
  for (const TimelineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a line logged by an earlier case could satisfy a later one.
    logger->Clear();
    CCountedPtr<CScriptedFiller> filler =
        Make(T(c.tolerance), false, c.sharedEra ? SharedEraAt400() : nullptr);
    filler->segments.assign(c.segments.begin(), c.segments.end());
    int64_t total = 0;
    for (const Step& step : c.steps) {
      const ReadResult got = Read(*filler, step.count);
      EXPECT_EQ(got.result, kResultSuccess) << logger->Joined();
      EXPECT_EQ(got.frames, step.frames);
      EXPECT_EQ(got.tags, step.tags);
      // Passing false keeps this a pure query; true would start a line that has no first time
      // stamp yet.
      EXPECT_EQ(filler->GetExpectedTimestamp(false), T(step.expectedAfter));
      // Adding the requested count is right because each step expects a full, successful read.
      total += step.count;
      EXPECT_EQ(filler->GetRunningTotal(), total);
    }
    for (const char* line : c.logged) EXPECT_TRUE(Logged(line)) << line << "\n" << logger->Joined();
  }
}

// A hole of 480 frames and content 480 frames early, with frames of one tick
// (a time scale equal to the sample rate) and of other lengths, whole or not
// (90 kHz at 48 kHz, 96 kHz at 48 kHz, 100 ticks, 10 MHz at 32 kHz; stamps
// rounded to whole ticks either way): the hole gets exactly 480 fill-in
// frames, the early content loses exactly 480 frames, and the next copy lies
// on the line where its stamp says.
TEST_F(Filler, HolesAndEarlyContentAreWholeFramesAtEveryDuration) {
  // At 1.875 ticks, the first segment ends at 18.75 ticks after start and place 490 is at 918.75.
  // Stamped down to 918, the hole measures 899.25 ticks, or 479.6 frames, so plain truncation
  // would fill one frame too few. Stamped up to 919, it measures about 480.1 frames.
  const struct {
    const char* what;
    CTimeValue duration;
  } durations[] = {
      {"1 tick", T(1)},
      {"1.875 ticks", CTimeValue(int64_t{90000}) * (1.0 / 48000.0)},
      {"2 ticks", T(2)},
      {"100 ticks", T(100)},
      {"312.5 ticks", CTimeValue(int64_t{10000000}) * (1.0 / 32000.0)},
  };
  for (const auto& d : durations) {
    for (const bool roundUp : {false, true}) {
      SCOPED_TRACE(std::string(d.what) + (roundUp ? ", stamps rounded up" : ", stamps rounded down"));
      // A segment's stamp: a place on the line in whole ticks.
      const auto stamp = [&](const CTimeValue& place) {
        return T(place.whole + (roundUp && place.fraction > 0 ? 1 : 0));
      };
      // High enough that content 480 frames early keeps a positive stamp: at 312.5 ticks it begins
      // at 853125.
      const CTimeValue start = T(1000000);
      {
        SCOPED_TRACE("a hole");
        CCountedPtr<CScriptedFiller> filler(
            new CScriptedFiller(manager, logger, nullptr, T(0), false, T(1), d.duration));
        filler->segments = {{start, 10, 1}, {stamp(start + d.duration * 490), 5, 2}};
        ASSERT_EQ(Read(*filler, 10).transferred, 10);
        const ReadResult got = Read(*filler, 483);
        std::vector<int32_t> frames(480, -1);
        frames.insert(frames.end(), {200, 201, 202});
        EXPECT_EQ(got.frames, frames);
        // The copied tag carries the place on the line, not the segment's own stamp: at 1.875
        // ticks it is 1000918 even when the segment was stamped 1000919.
        EXPECT_EQ(got.tags,
                  (Stamps{{0, (start + d.duration * 10).whole}, {480, (start + d.duration * 490).whole}}));
        EXPECT_EQ(filler->GetExpectedTimestamp(false), start + d.duration * 493);
        // A stamp off by a fraction of a tick comes from rounding and must not be reported as
        // misaligned, even with a tolerance of 0.
        EXPECT_FALSE(Logged("unaligned")) << logger->Joined();
      }
      {
        SCOPED_TRACE("early content");
        CCountedPtr<CScriptedFiller> filler(
            new CScriptedFiller(manager, logger, nullptr, T(0), false, T(1), d.duration));
        // Frame 480 of the second segment belongs where the first ends.
        const CTimeValue end = start + d.duration * 10;
        filler->segments = {{start, 10, 1}, {stamp(end - d.duration * 480), 490, 2}};
        ASSERT_EQ(Read(*filler, 10).transferred, 10);
        const ReadResult got = Read(*filler, 3);
        // Frame 480 of segment 2 has the value 2 x 100 + 480 = 680, so exactly 480 frames were
        // skipped.
        EXPECT_EQ(got.frames, (std::vector<int32_t>{680, 681, 682}));
        EXPECT_EQ(got.tags, (Stamps{{0, end.whole}}));
        EXPECT_EQ(filler->GetExpectedTimestamp(false), end + d.duration * 3);
      }
      // The search for "unaligned" covers the whole log, so lines from the early content must not
      // reach the next round.
      logger->Clear();
    }
  }
}

TEST_F(Filler, PositionedReadsAndEmptyReads) {
  CCountedPtr<CScriptedFiller> filler = Make();
  filler->segments = {{T(1000), 10, 1}};
  ReadResult got = Read(*filler, 3, 0);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{100, 101, 102}));
  got = Read(*filler, 3, 3);  // at the running total: tags at stream positions
  EXPECT_EQ(got.frames, (std::vector<int32_t>{103, 104, 105}));
  EXPECT_EQ(got.tags, (Stamps{{3, 1300}}));
  // With 6 frames delivered, 6 is the one explicit position that would be accepted. Positions
  // behind it and ahead of it are both refused, and the refusal leaves the running total as it
  // was.
  for (int64_t position : {0, 5, 7}) {
    got = Read(*filler, 3, position);
    EXPECT_EQ(got.result, kSocketParameterError);
    EXPECT_EQ(got.transferred, 0);
  }
  EXPECT_EQ(filler->GetRunningTotal(), 6);
  EXPECT_EQ(logger->Count(), 3u);  // constructed, first timestamp, era: nothing for these

  // An empty read succeeds, yet it is logged at error level.
  got = Read(*filler, 0);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.transferred, 0);
  EXPECT_TRUE(Logged("filler live stream count is 0.\n"));
  EXPECT_EQ(logger->Lines().back().level, kLogError);
  EXPECT_EQ(logger->Lines().back().function, "CDataPullFillerSocket::DoRead");
}

TEST_F(Filler, ReadsThatEndEarly) {
  // No further segment: the read ends with a time-out and what it made.
  CCountedPtr<CScriptedFiller> filler = Make();
  filler->segments = {{T(1000), 2, 1}};
  ReadResult got = Read(*filler, 5);
  // The two frames made before the source ran dry are kept along with the time-out, and the line
  // moves by just those two.
  EXPECT_EQ(got.result, kSocketTimedOut);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{100, 101}));
  EXPECT_EQ(filler->GetExpectedTimestamp(false), T(1200));
  EXPECT_FALSE(Logged("acquisition error"));

  // A segment without a time stamp is no segment.
  filler->segments = {{CTimeValue(), 3, 2}};
  got = Read(*filler, 5);
  EXPECT_EQ(got.result, kSocketTimedOut);
  EXPECT_EQ(got.transferred, 0);

  // A failing acquisition.
  filler->segments = {{T(1200), 3, 3, kSocketStateError}};
  got = Read(*filler, 5);
  EXPECT_EQ(got.result, kSocketStateError);
  EXPECT_TRUE(Logged("filler live stream acquisition error.\n"));

  // A stamp no time line reaches is dropped; the next segment serves.
  logger->Clear();
  // The expected time is still 1200, since the reads in between delivered nothing. A value of 2^62
  // is dropped within the same read, which then goes on to the segment with id 5.
  filler->segments = {{CTimeValue(int64_t{1} << 62, 0.0), 3, 4}, {T(1200), 1, 5}};
  got = Read(*filler, 1);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{500}));
  // Comparing the whole log also shows that the segment at 1200 met the line without a
  // misalignment message.
  EXPECT_EQ(logger->Joined(),
            "filler live stream error: segment timestamp out of range 4611686018427387904.\n");
}

TEST_F(Filler, FillInAndCopyFailures) {
  // A fill-in that makes 2 of 4 frames: I/O error, and the time line moves
  // by the 2 frames made, so the next read continues where this one ended.
  CCountedPtr<CScriptedFiller> filler = Make();
  filler->segments = {{T(1000), 1, 1}, {T(1500), 2, 2}};
  Read(*filler, 1);
  // The hole from 1100 to 1500 needs 4 frames. The hook makes 2 and reports success, and it is the
  // read that turns the short count into an I/O error.
  filler->fillLimit = 2;
  ReadResult got = Read(*filler, 6);
  EXPECT_EQ(got.result, kSocketIOError);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(filler->GetExpectedTimestamp(false), T(1300));
  EXPECT_EQ(filler->GetRunningTotal(), 3);
  EXPECT_TRUE(Logged("filler live stream fill-in error.\n"));
  filler->fillLimit = -1;
  // The segment at 1500 is still held after the failed read: two more fill-in frames lead from
  // 1300 to it, and its frames follow.
  got = Read(*filler, 4);
  EXPECT_EQ(got.result, kResultSuccess);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{-1, -1, 200, 201}));
  EXPECT_EQ(got.tags, (Stamps{{0, 1300}, {2, 1500}}));

  // A fill-in's own failure is the read's.
  CCountedPtr<CScriptedFiller> failing = Make();
  failing->segments = {{T(1000), 1, 1}, {T(1500), 2, 2}};
  Read(*failing, 1);
  // Here the fill-in makes all its frames and only its code is a failure, which must reach the
  // caller unchanged.
  failing->fillCode = kSocketStateError;
  EXPECT_EQ(Read(*failing, 6).result, kSocketStateError);

  // So is a copy's.
  CCountedPtr<CScriptedFiller> copying = Make();
  copying->segments = {{T(1000), 4, 1}};
  copying->copyCode = kSocketStateError;
  got = Read(*copying, 3);
  EXPECT_EQ(got.result, kSocketStateError);
  EXPECT_EQ(got.transferred, 0);
  EXPECT_TRUE(Logged("filler live stream copy error.\n"));
}

TEST_F(Filler, NormalizedSidebandCarriesOneTagStampedAtTheReadsStart) {
  CCountedPtr<CScriptedFiller> filler = Make(T(0), true);
  filler->segments = {{T(1000), 2, 1}, {T(1400), 5, 2}};
  // The copied frames' tag is already stamped right: it stays.
  ReadResult got = Read(*filler, 2);
  EXPECT_EQ(got.tags, (Stamps{{0, 1000}}));
  // Fill-in and copy: one tag, the first, at the read's first frame.
  got = Read(*filler, 4);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{-1, -1, 200, 201}));
  // The hooks give two tags, one for the fill-in at 1200 and one for the copy at 1400;
  // normalisation leaves the first alone.
  EXPECT_EQ(got.tags, (Stamps{{0, 1200}}));
  // A positioned read gets its tag at its stream position.
  got = Read(*filler, 2, 6);
  EXPECT_EQ(got.tags, (Stamps{{6, 1600}}));
  // The scripted hooks do not call ProcessSideband, so no last tag is held and the tags above came
  // from the hooks, not from a clone.
  EXPECT_EQ(filler->GetLastTag(), nullptr);

  // A read whose hooks give no tag: a clone of the last tag, or an error.
  CCountedPtr<CScriptedFiller> bare = Make(T(0), true);
  CSidebandList list;
  list.Insert(PtsTag(900, 5), 0);
  // Gives the filler a last tag without any read. NormalizeSideband then has an empty target and
  // must clone that tag, restamped from 900 to 4000 and placed at 3.
  ASSERT_EQ(bare->ProcessSideband(list, 1, 0, CTimeValue()),
            CDataPullFillerSocket::kSidebandTaken);
  std::vector<int32_t> frames(1);
  CSidebandList target;
  CDataSocketRequest r(FramesOf(frames), 1, kSeqPosition, &target, CSocketDeadline::Forever(),
                       nullptr, 0);
  EXPECT_EQ(bare->NormalizeSideband(r, T(4000), 3), kResultSuccess);
  EXPECT_EQ(StampsOf(target), (Stamps{{3, 4000}}));
  CCountedPtr<CScriptedFiller> tagless = Make(T(0), true);
  target.Clear();
  EXPECT_EQ(tagless->NormalizeSideband(r, T(4000), 3), kSocketStateError);
  EXPECT_TRUE(Logged("filler live stream error: cloning tag for normalization.\n"));

  // In a read, a failed normalisation is logged and leaves the result alone.
  logger->Clear();
  CCountedPtr<CScriptedFiller> empty = Make(T(0), true);
  EXPECT_EQ(Read(*empty, 1).result, kSocketTimedOut);
  // The number is 0x8C000005 printed as a signed 32-bit value, the same code as kSocketStateError
  // above. The read itself still answers with the time-out.
  EXPECT_TRUE(Logged("filler live stream sideband normalization error -1946157051.\n"))
      << logger->Joined();
}

TEST_F(Filler, ReferenceTimestampReachesTheHooks) {
  CCountedPtr<CScriptedFiller> filler = Make();
  filler->segments = {{T(1000), 1, 1}, {T(1200), 1, 2}};
  const CTimeValue reference = T(77);
  Read(*filler, 1, kSeqPosition, &reference);
  Read(*filler, 2);
  // The first read only acquires; the second acquires the segment at 1200 and fills the frame at
  // 1100, which makes three calls. The reference of the first read must not carry over to the
  // second.
  ASSERT_EQ(filler->references.size(), 3u);
  EXPECT_EQ(filler->references[0], reference);
  EXPECT_FALSE(filler->references[1].IsSet());
  EXPECT_FALSE(filler->references[2].IsSet());
}

TEST_F(Filler, StartingWithFillInContent) {
  CCountedPtr<CScriptedFiller> filler = Make();
  EXPECT_FALSE(filler->GetExpectedTimestamp(false).IsSet());
  // This call changes state: it starts the line at the initial default of 1. The segment at 201 is
  // then exactly two frames later, so the read fills 1 and 101 before copying.
  EXPECT_EQ(filler->GetExpectedTimestamp(true), T(1));
  EXPECT_TRUE(Logged("filler live stream starting out with fill-in content, using initial "
                     "default timestamp of 1.\n"));
  EXPECT_EQ(filler->GetFirstTimestamp(), T(1));
  filler->segments = {{T(201), 1, 1}};
  const ReadResult got = Read(*filler, 3);
  EXPECT_EQ(got.frames, (std::vector<int32_t>{-1, -1, 100}));
  EXPECT_EQ(got.tags, (Stamps{{0, 1}, {2, 201}}));
}

TEST_F(Filler, ProcessSideband) {
  CCountedPtr<CScriptedFiller> filler = Make();
  // A segment of 4 frames from position 10 with a tag at 12.
  CSidebandList list;
  const CCountedPtr<CBitstreamTag> tag = PtsTag(5000, 15);
  list.Insert(tag, 12);
  EXPECT_EQ(filler->ProcessSideband(list, 4, 10, CTimeValue()),
            CDataPullFillerSocket::kSidebandTaken);
  EXPECT_EQ(filler->GetLastTag(), tag);
  EXPECT_EQ(filler->GetLastSequenceNumber(), 15);
  // The tag at 12 is two frames into the segment, so the interval starts at 5000 - 2 x 100 = 4800
  // and, with 4 frames, ends at 5200.
  EXPECT_EQ(filler->GetTimeMapping().presentation, CTimeInterval(T(4800), T(5200)));
  // Every tag is noted as filled.
  auto* pts = static_cast<CBitstreamTagPTS*>(tag.Get());
  EXPECT_NE(pts->GetTracker().GetEventTime(kTagEventFilled), 0.0);
  EXPECT_TRUE(Logged("filler sideband parse warning: first tag not at start of segment (10->2).\n"));

  // Nothing usable.
  logger->Clear();
  CSidebandList unusable;
  unusable.Insert(PtsTag(-1), 10);
  EXPECT_EQ(filler->ProcessSideband(unusable, 4, 10, CTimeValue()),
            CDataPullFillerSocket::kSidebandError);
  // The valid mapping from the first call does not survive a failed one.
  EXPECT_FALSE(filler->GetTimeMapping().presentation.IsValid());
  EXPECT_EQ(logger->Joined(),
            "filler filler error: invalid interval [Sample:InvalidInterval "
            "Presentation:InvalidInterval] with no tag.\n");

  // An initial fill-in marker becomes the last tag when none is held.
  CCountedPtr<CScriptedFiller> fresh = Make();
  CCountedPtr<CBitstreamTagPTS> marker(new CBitstreamTagPTS(10, 0, 0, -1, -1, 1000, nullptr));
  // Apart from its time, this setting is all that distinguishes the marker from the tags PtsTag
  // makes, and it is what selects the marker answer.
  marker->SetCreationTimeWithheld(true);
  CSidebandList markers;
  markers.Insert(CCountedPtr<CBitstreamTag>(marker), 0);
  EXPECT_EQ(fresh->ProcessSideband(markers, 1, 0, CTimeValue()),
            CDataPullFillerSocket::kSidebandFillInMarker);
  EXPECT_EQ(fresh->GetLastTag(), CCountedPtr<CBitstreamTag>(marker));
  EXPECT_EQ(fresh->GetLastSequenceNumber(), -1);
  EXPECT_EQ(fresh->ProcessSideband(markers, 1, 0, CTimeValue()),
            CDataPullFillerSocket::kSidebandError);
  EXPECT_TRUE(Logged("filler filler error: received initial fill-in content twice.\n"));
}

TEST_F(Filler, ConstructionAndDestruction) {
  CCountedPtr<CFillerSharedEra> era(new CFillerSharedEra(3.0, true, logger));
  {
    CCountedPtr<CScriptedFiller> filler = Make(T(0), false, CCountedPtr<CFillerEra>(era));
    filler->segments = {{T(1000), 1, 1}};
    Read(*filler, 1);
    // The filler joins the era at its first time stamp, so the read is needed before the count
    // becomes 1.
    EXPECT_EQ(era->GetChannelCount(), 1);
  }
  EXPECT_EQ(era->GetChannelCount(), 0);
  const std::vector<CRecordedLine> lines = logger->Lines();
  // Guards the index size() - 2 below; an assertion that only recorded the failure would let it
  // run out of range.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().text, "filler constructed.");
  EXPECT_EQ(lines.front().function, "CDataPullFillerSocket::CDataPullFillerSocket");
  // The order of the last two lines shows that the socket logs its destruction before it leaves
  // the era.
  EXPECT_EQ(lines[lines.size() - 2].text, "filler destructed.");
  EXPECT_EQ(lines.back().text,
            "CFillerSharedEra unsetting era 1000 after removing last channel filler.");

  // A missing tag manager; a frame duration no time line can be made of.
  EXPECT_EQ(socket_test::CodeThrownBy([&] {
              CCountedPtr<CBitstreamTagManager> none;
              CScriptedFiller f(none, logger, nullptr, T(0), false);
            }),
            kResultPointer);
  // The durations are the boundary 0, a negative value, and 2^62, the first value too large to be
  // accepted.
  for (const CTimeValue& duration : {T(0), T(-5), CTimeValue(int64_t{1} << 62, 0.0)}) {
    EXPECT_EQ(socket_test::CodeThrownBy([&] {
                CScriptedFiller f(manager, logger, nullptr, T(0), false, T(1), duration);
              }),
              kSocketParameterError);
  }
}

}  // namespace
