/*
 * Checks the live stream's reads against a scripted filler and a fake governor, on a clock that
 * moves only when a test moves it. A table case prepares a fresh rig, clears what was recorded,
 * makes one read and compares the filler calls, result, frame count, log lines and counters. In
 * the returned data a live frame holds 100 plus its source position and a filled-in frame holds
 * -1, so the values show where each frame came from. Further tests cover saturating time sums, the
 * name and statistics given to the governor, the media forms and the factories.
 */
#include "streaming/delay/live_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/live_stream_media.h"
#include "streaming/delay/testing/live_stream_fixtures.h"

namespace {

constexpr int64_t kStreamMs = 1'000'000;
constexpr int64_t kFrame = 10 * kStreamMs;   // D: 100 frames per second
constexpr int64_t kDelay = 100 * kStreamMs;  // playback = stream time + 100 ms
// Raise bits, the sub-request bit and two bits a sub-request keeps.
constexpr uint32_t kAllFlags = 0x81BF;
// This is what remains of kAllFlags in a sub-request: 0x81BF & ~0x803F = 0x0180. Cases run with
// either constant therefore expect the same sub-request flags.
constexpr uint32_t kPlainFlags = 0x0180;

// A live stream over a scripted filler and a fake governor, on a clock held
// at T. Stream times count program-clock nanoseconds.
struct CLiveRig {
  // Members are initialised in the order they are declared, and the later ones use the earlier:
  // the endpoint needs the logger, the governor the endpoint, and the filler both logger and
  // governor. Keep this order.
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CCountedPtr<CGovernorTestEndpoint> endpoint{new CGovernorTestEndpoint(logger)};
  CCountedPtr<CFakeLiveGovernor> governor{
      new CFakeLiveGovernor(ZPEndpointPtr(endpoint.Get()), TestGovernorSettings(), nullptr)};
  // The 35 ms fill span over 10 ms frames truncates to 3, the frame cap when there are no time
  // stamps.
  CCountedPtr<CScriptedFiller> filler{new CScriptedFiller(
      logger, CCountedPtr<CBitstreamTagManager>(governor.Get()), kFrame, 35 * kStreamMs)};
  CCountedPtr<CClockedLiveStream> stream;
  // The real clock is read once; after that T changes only in Advance, which also passes it on to
  // the stream.
  int64_t T = UTimeBase::Now();
  UlqResult result = kResultNotSet;
  int64_t count = 0;
  std::vector<int32_t> frames;

  CLiveRig() {
    stream = new CClockedLiveStream(CCountedPtr<CDataPullFillerSocket>(filler.Get()),
                                    CBitstreamTimeBasePtr(endpoint->GetEndpointTimeBase().Get()),
                                    NanosecondSpec(0), ZPDelayGovernorPtr(governor.Get()), 0, nullptr);
    stream->SetClock(T);
    governor->delay = kDelay;
  }
  void Advance(int64_t ns) {
    T += ns;
    stream->SetClock(T);
  }
  // The deadline is a point on the program clock, not a duration, and 0 selects T + 10 s.
  // Afterwards frames holds just the frames returned, so a test can compare it whole.
  void Read(int64_t n, int64_t position = kSeqPosition, int64_t deadline = 0, uint32_t flags = kPlainFlags) {
    // A read of 0 frames still gets one element, so that the request has a real address to point
    // at.
    frames.assign(static_cast<size_t>(n > 0 ? n : 1), 0);
    CDataSocketRequest request(CFramePointer(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(frames.data())), n,
                               position, nullptr, CSocketDeadline(deadline != 0 ? deadline : T + 10'000 * kStreamMs),
                               nullptr, flags);
    count = stream->Read(request);
    result = request.result;
    frames.resize(static_cast<size_t>(count > 0 ? count : 0));
  }
  // A read of n frames when nothing arrives and the frames are overdue: all
  // n are filled in, putting the output n ahead of the source.
  void FillAhead(int64_t n) {
    // With n = 10 the last frame is stamped T - 1000 + 90 ms and due 100 ms later, at T - 810 ms.
    // The whole batch is overdue, so the filler is asked to fill it in.
    filler->SetExpected(CTimeValue(T - 1000 * kStreamMs));
    Read(n);
    // Only the recordings are cleared. The stream keeps its positions and counters, so later
    // checks of the statistics include these frames.
    filler->calls.clear();
    governor->dispositions.clear();
    governor->resyncs.clear();
    logger->Clear();
  }
  // The lines are returned as copies, so a result stays usable after the logger is cleared.
  std::vector<CRecordedLine> LinesWith(const std::string& fragment) const {
    std::vector<CRecordedLine> found;
    for (const CRecordedLine& line : logger->Lines()) {
      if (line.text.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

// One expected call to the filler. Live requests name the source position they want, while
// fill-ins are expected with kSeqPosition.
struct CSubCall {
  bool fillIn;
  int64_t position;
  int64_t requested;
};

// One row of the table. setup and check may be null, and setup may make reads of its own; calls
// lists only what the row's final read asks of the filler.
struct CReadCase {
  const char* name;
  std::function<void(CLiveRig&)> setup;
  int64_t n;
  int64_t position;
  int64_t deadlineFromT;  // 0: T + 10 s
  uint32_t flags;
  std::vector<CSubCall> calls;
  UlqResult result;
  int64_t count;
  std::function<void(CLiveRig&)> check;
};

TEST(LiveStreamRead, CasesOverScriptedFiller) {
  const std::vector<CReadCase> cases = {
      {"position other than the output position", nullptr, 2, 7, 0, kPlainFlags, {}, kSocketParameterError, 0,
       [](CLiveRig& rig) {
         // The read is refused before the governor is called at all.
         EXPECT_EQ(rig.governor->CallCount(), 0);
         EXPECT_EQ(rig.stream->GetOutputPosition(), 0);
       }},
      {"zero frames", nullptr, 0, kSeqPosition, 0, kPlainFlags, {}, kResultSuccess, 0,
       [](CLiveRig& rig) { EXPECT_EQ(rig.governor->CallCount(), 0); }},
      {"three fill-ins, then three live frames discarded",
       [](CLiveRig& rig) {
         // The output is now at 3 and the source at 0. The first scripted batch brings live frames
         // 0 to 2, whose places are taken, so it is dropped; the second brings 3 to 5, which are
         // returned as 103 to 105.
         rig.FillAhead(3);
         rig.filler->reads = {{3, kResultSuccess}, {3, kResultSuccess}};
       },
       3, kSeqPosition, 0, kAllFlags, {{false, 0, 3}, {false, 3, 3}}, kResultSuccess, 3,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.frames, (std::vector<int32_t>{103, 104, 105}));
         EXPECT_EQ(rig.governor->dispositions,
                   std::vector<int32_t>(3, kZPTagDispositionDiscardOther));
         const auto lines = rig.LinesWith("discarding 3 frames of previously filled-in input, info [");
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].level, kLogInfo);
         EXPECT_EQ(lines[0].function, "ZPLiveStream::DoRead");
         EXPECT_EQ(rig.stream->GetStats().mUnderflowFrames, 3);
         // Discarded frames do not count as returned: 3 filled in earlier plus 3 live make 6.
         EXPECT_EQ(rig.stream->GetStats().mTotalFrames, 6);
         EXPECT_EQ(rig.governor->resyncs, std::vector<bool>{false});
       }},
      {"ten discard lines in 15 s, then the demotion note",
       [](CLiveRig& rig) {
         rig.FillAhead(10);
         // Ten one-frame batches catch up with the ten filled-in frames and are discarded one by
         // one; the eleventh satisfies the read. Output and source then both stand at 11.
         rig.filler->reads.assign(11, {1, kResultSuccess});
         rig.Read(1);
         const auto first = rig.LinesWith(" discarding 1 frames of previously filled-in input");
         ASSERT_EQ(first.size(), 10u);
         // Within one window the first three discard lines are logged at info level and the other
         // seven at verbose.
         for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].level, i < 3 ? kLogInfo : kLogVerbose) << i;
         // 15 s later a new log window begins, so the next discard is logged at info level again
         // and reports the 10 - 3 = 7 lines demoted before.
         rig.Advance(15'000 * kStreamMs);
         // This puts the output at 12 with the source still at 11, so live frame 11 is discarded
         // and frame 12 returned.
         rig.FillAhead(1);
         rig.filler->reads = {{1, kResultSuccess}, {1, kResultSuccess}};
       },
       1, kSeqPosition, 0, kPlainFlags, {{false, 11, 1}, {false, 12, 1}}, kResultSuccess, 1,
       [](CLiveRig& rig) {
         const auto lines = rig.LinesWith(" discarding ");
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].level, kLogInfo);
         EXPECT_NE(lines[0].text.find("ms left. (7 previously demoted discard logs.)"), std::string::npos)
             << lines[0].text;
       }},
      {"no time stamps: untimed deadline and frame cap",
       [](CLiveRig& rig) { rig.filler->reads = {{3, kResultSuccess}}; }, 8, kSeqPosition, 0, kAllFlags,
       {{false, 0, 3}, {false, 3, 3}, {true, kSeqPosition, 5}}, kResultSuccess, 8,
       [](CLiveRig& rig) {
         // Without time stamps a batch may wait for the untimed delay from now, 1600 ms in this
         // rig. The clock stands still, so both batches get the same deadline.
         EXPECT_EQ(rig.filler->calls[0].deadline, rig.T + 1'600 * kStreamMs);
         EXPECT_EQ(rig.filler->calls[1].deadline, rig.T + 1'600 * kStreamMs);
         // Of 8 frames the cap lets 3 be asked for at once. The first batch arrives, the second
         // brings nothing, and the remaining 5 are filled in by a single call that the cap does
         // not limit.
         EXPECT_EQ(rig.frames, (std::vector<int32_t>{100, 101, 102, -1, -1, -1, -1, -1}));
         EXPECT_EQ(rig.stream->GetStats().mUnderflowFrames, 5);
       }},
      {"a sample duration of 0: one frame at a time, a fade of one frame",
       [](CLiveRig& rig) {
         // A cap cannot be worked out from a duration of 0, so each live request falls back to one
         // frame. One arrives, the next does not, and the last 3 are filled in.
         rig.filler->SetDuration(CTimeValue(int64_t{0}));
         rig.filler->reads = {{1, kResultSuccess}};
       },
       4, kSeqPosition, 0, kPlainFlags, {{false, 0, 1}, {false, 1, 1}, {true, kSeqPosition, 3}}, kResultSuccess,
       4, [](CLiveRig& rig) { EXPECT_EQ(rig.stream->GetStats().mOverflowFrames, 1); }},
      {"data 40 ms in the future",
       [](CLiveRig& rig) {
         rig.filler->SetExpected(CTimeValue(rig.T + 40 * kStreamMs));
         rig.filler->reads = {{2, kResultSuccess}};
       },
       2, kSeqPosition, 0, kAllFlags, {{false, 0, 2}}, kResultSuccess, 2,
       [](CLiveRig& rig) {
         const auto lines = rig.LinesWith(" received data from the future (40ms,) one of the two systems");
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].level, kLogError);
         // The second of the two frames is stamped T + 40 + 10 ms, and the playback delay adds 100
         // ms: the batch may wait until T + 150 ms.
         EXPECT_EQ(rig.filler->calls[0].deadline, rig.T + 40 * kStreamMs + kFrame + kDelay);
         EXPECT_EQ(rig.stream->GetStats().mOverflowFrames, 0);
       }},
      {"late by five frames: a fade of five",
       [](CLiveRig& rig) {
         // The first frame was due at T - 50 ms, which is 50 / 10 = 5 frames late. The last of the
         // 8 is due at T + 20 ms, so the batch itself is not overdue and is still read live.
         rig.filler->SetExpected(CTimeValue(rig.T - kDelay - 5 * kFrame));
         rig.filler->reads = {{8, kResultSuccess}};
       },
       8, kSeqPosition, 0, kAllFlags, {{false, 0, 8}}, kResultSuccess, 8,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.stream->GetStats().mOverflowFrames, 5);
         EXPECT_EQ(rig.LinesWith(" nominally overflowed by 50ms (fading over ~5 frames.)").size(), 1u);
       }},
      {"late by less than a frame: a fade of one",
       [](CLiveRig& rig) {
         // 3 ms is less than one 10 ms frame, yet the fade is a whole frame and not zero.
         rig.filler->SetExpected(CTimeValue(rig.T - kDelay - 3 * kStreamMs));
         rig.filler->reads = {{4, kResultSuccess}};
       },
       4, kSeqPosition, 0, kAllFlags, {{false, 0, 4}}, kResultSuccess, 4,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.stream->GetStats().mOverflowFrames, 1);
         EXPECT_EQ(rig.LinesWith(" nominally overflowed by 3ms (fading over ~1 frames.)").size(), 1u);
       }},
      {"late by two frames with nothing returned: no fade",
       [](CLiveRig& rig) {
         // The lateness alone would make a fade of 20 / 10 = 2 frames, but with the fill-in held
         // to 0 frames there is nothing to fade. The log line still appears, with a count of 0.
         rig.filler->SetExpected(CTimeValue(rig.T - kDelay - 2 * kFrame));
         rig.filler->fillLimit = 0;
       },
       2, kSeqPosition, 0, kPlainFlags, {{false, 0, 2}, {true, kSeqPosition, 2}}, kSocketEndOfStream, 0,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.stream->GetStats().mOverflowFrames, 0);
         EXPECT_EQ(rig.LinesWith("(fading over ~0 frames.)").size(), 1u);
         EXPECT_EQ(rig.LinesWith(" fill-in error.").size(), 1u);
       }},
      {"short only because the caller's deadline passed: not incomplete",
       [](CLiveRig& rig) { rig.filler->SetExpected(CTimeValue(rig.T + 1000 * kStreamMs)); }, 2, kSeqPosition, -1,
       kPlainFlags, {{false, 0, 2}}, kSocketTimedOut, 0,
       [](CLiveRig& rig) {
         // The batch could wait until T + 1110 ms, but the caller's deadline of T - 1 ns is
         // earlier and wins. No fill-in follows, and the governor is still told of a read of 0
         // frames.
         EXPECT_EQ(rig.filler->calls[0].deadline, rig.T - 1);
         EXPECT_TRUE(rig.LinesWith("incomplete read.").empty());
         EXPECT_EQ(rig.governor->filled, std::vector<int64_t>{0});
       }},
      {"a short fill-in is an incomplete read",
       [](CLiveRig& rig) {
         // The live read brings nothing and the fill-in supplies 1 of the 3 frames, so the caller
         // gets a count of 1 together with the end-of-stream result.
         rig.filler->SetExpected(CTimeValue(rig.T - 1000 * kStreamMs));
         rig.filler->fillLimit = 1;
       },
       3, kSeqPosition, 0, kPlainFlags, {{false, 0, 3}, {true, kSeqPosition, 3}}, kSocketEndOfStream, 1,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.LinesWith(" fill-in error.").size(), 1u);
         EXPECT_EQ(rig.LinesWith(" incomplete read.").size(), 1u);
         EXPECT_EQ(rig.governor->resyncs, std::vector<bool>{false});
       }},
      {"a read error: one fill-in, then the error ends the read",
       [](CLiveRig& rig) {
         rig.filler->SetExpected(CTimeValue(rig.T - 1000 * kStreamMs));
         // The live read fails without a frame and the fill-in then supplies all 3. The read's
         // error remains the result, so the caller gets a full count and an error together.
         rig.filler->reads = {{0, kSocketStateError}};
       },
       3, kSeqPosition, 0, kPlainFlags, {{false, 0, 3}, {true, kSeqPosition, 3}}, kSocketStateError, 3,
       [](CLiveRig& rig) {
         EXPECT_EQ(rig.LinesWith(" while reading data.").size(), 1u);
         EXPECT_EQ(rig.LinesWith(" fill-in error.").size(), 1u);
       }},
  };

  for (const CReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig, because positions, counters and the discard log window carry
    // over from read to read.
    CLiveRig rig;
    if (c.setup) c.setup(rig);
    // The recordings are cleared after setup, since setup may have made reads. governor->filled
    // belongs here too, as FillAhead leaves it alone.
    rig.filler->calls.clear();
    rig.logger->Clear();
    rig.governor->filled.clear();
    // T is taken after setup, which may have advanced the clock.
    rig.Read(c.n, c.position, c.deadlineFromT != 0 ? rig.T + c.deadlineFromT : 0, c.flags);
    EXPECT_EQ(rig.result, c.result);
    EXPECT_EQ(rig.count, c.count);
    // This must stop the case on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(rig.filler->calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rig.filler->calls[i].fillIn, c.calls[i].fillIn);
      EXPECT_EQ(rig.filler->calls[i].position, c.calls[i].position);
      EXPECT_EQ(rig.filler->calls[i].requested, c.calls[i].requested);
      // Sub-requests never inherit the raise bits or the sub-request bit.
      EXPECT_EQ(rig.filler->calls[i].flags, c.flags & ~0x803Fu);
    }
    if (c.check) c.check(rig);
  }
}

// A batch whose last frame lies beyond the range of stream times: its sum
// saturates instead of wrapping into the past (which would make the batch
// overdue at once and drop the wait for it).
TEST(LiveStreamRead, FrameSumsSaturate) {
  CLiveRig rig;
  // With D = 2^61 ns the eighth frame lies 7 x 2^61 after the first, while an int64_t ends just
  // below 4 x 2^61.
  rig.filler->SetDuration(CTimeValue(int64_t{1} << 61));
  rig.filler->SetExpected(CTimeValue(rig.T));
  rig.filler->reads = {{8, kResultSuccess}};
  rig.Read(8);
  ASSERT_EQ(rig.filler->calls.size(), 1u);
  // The saturated batch time lies far beyond the caller's deadline of T + 10 s, so the caller's is
  // the one used.
  EXPECT_EQ(rig.filler->calls[0].deadline, rig.T + 10'000 * kStreamMs);
  EXPECT_EQ(rig.count, 8);
}

TEST(LiveStreamRead, LogNameAndStatistics) {
  CLiveRig rig;
  rig.filler->SetExpected(CTimeValue(rig.T + kStreamMs));
  rig.filler->reads = {{1, kResultSuccess}};
  rig.Read(1);
  // The rig passes a null name, so the class name of the object as built is reported, not that of
  // its ZPLiveStream base.
  EXPECT_EQ(rig.governor->lastName, "CClockedLiveStream");
  // The text already includes the frame just returned, so the counters have to be updated before
  // the governor is told.
  EXPECT_EQ(rig.governor->lastStatistics, "[ZPLiveStats mTotalFrames:1 mUnderflowFrames:0 mOverflowFrames:0]");
}

}  // namespace

namespace {

// The media forms send their reads to the live stream they contain and log
// under their own class names.
TEST(LiveStreamMedia, FormsReadAsTheirLiveStream) {
  CLiveRig rig;
  const CSoundTraits traits;
  ZPLiveAudioStreamPtr audio(new ZPLiveAudioStream(CCountedPtr<CDataPullFillerSocket>(rig.filler.Get()), traits,
                                                   CBitstreamTimeBasePtr(rig.endpoint->GetEndpointTimeBase().Get()),
                                                   NanosecondSpec(1), ZPDelayGovernorPtr(rig.governor.Get()), 0,
                                                   nullptr));
  EXPECT_STREQ(audio->GetStreamName().GetText(), "ZPLiveAudioStream");
  // This stream runs on the real clock and not on the rig's T, so the stamp is taken from the
  // current time. Being 1 s old, the frames are overdue and the read does not wait for the missing
  // third.
  rig.filler->SetExpected(CTimeValue(UTimeBase::Now() - 1000 * kStreamMs));
  rig.filler->reads = {{2, kResultSuccess}};
  std::vector<int32_t> frames(3, 0);
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(4), reinterpret_cast<uint8_t*>(frames.data())), 3,
                             kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  // The read enters through the sound socket side and has to reach ZPLiveStream::DoRead through
  // the override.
  EXPECT_EQ(static_cast<CSoundPullSocket&>(*audio).Read(request), 3);
  EXPECT_EQ(frames, (std::vector<int32_t>{100, 101, -1}));
  EXPECT_EQ(audio->GetStats().mUnderflowFrames, 1);
  EXPECT_EQ(rig.governor->lastName, "ZPLiveAudioStream");
  EXPECT_EQ(rig.LinesWith("ZPLiveAudioStream constructed.").size(), 1u);
  // This drops the only reference, so the destructor has run and logged before the next line looks
  // for its message.
  audio.Clear();
  EXPECT_EQ(rig.LinesWith("ZPLiveAudioStream destructed.").size(), 1u);
}

TEST(LiveStreamMedia, FactoriesNeedAGovernorWithAcceptedSpec) {
  CLiveRig rig;
  const CBitstreamTimeBasePtr timeBase(rig.endpoint->GetEndpointTimeBase().Get());
  // The rig's governor has not accepted a stream spec yet, so it has no tag manager; the source
  // itself is not null.
  EXPECT_EQ(MakeLiveAudioStream(CDataPullSocketPtr(new CDataPullSocket(CDataTraits::Raw(4))),
                                ZPDelayGovernorPtr(rig.governor.Get()), NanosecondSpec(1), CSoundTraits(), timeBase,
                                nullptr, 0.001, 0),
            nullptr);
  // Accepted: a video stream without a name logs as its class.
  ASSERT_TRUE(rig.governor->VerifyStreamSpec(NanosecondSpec(0, 30.0), true));
  ZPLiveVideoStreamPtr video =
      MakeLiveVideoStream(CVideoPullSocketPtr(new CVideoPullSocket(CRelayLoggerPtr())),
                          ZPDelayGovernorPtr(rig.governor.Get()), NanosecondSpec(0, 30.0), timeBase, nullptr, 0.001, 0);
  ASSERT_NE(video, nullptr);
  EXPECT_STREQ(video->GetStreamName().GetText(), "ZPLiveVideoStream");
  // GetVideoPullSource relies on this same cast, so the factory must put a video filler under the
  // stream.
  EXPECT_NE(dynamic_cast<CVideoPullFillerSocket*>(video->GetSource().Get()), nullptr);
}

}  // namespace
