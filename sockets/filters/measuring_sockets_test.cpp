/*
 * Checks the estimates and log lines of both measuring sockets against time that is moved by hand.
 * Wrapping a socket in TFakeClock makes its clock read gNow, which either the feeding helpers or
 * the slow source and target advance, so window ends and rates can be worked out exactly. Log
 * lines are collected by a recording logger and compared as text. gNow is shared by all tests, so
 * those using the fake clock set it before their first transfer.
 */
#include "sockets/filters/measuring_sockets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/durations.h"
#include "base/testing/recording_logger.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;
using testing::HasSubstr;
using testing::StartsWith;

// The time the sockets under test see; tests move it by hand.
int64_t gNow = 0;

// Overrides the ReadClock seam and inherits the constructors, so a wrapped socket is built with
// the same arguments as the plain one.
template <class S>
class TFakeClock : public S {
 public:
  using S::S;

 protected:
  int64_t ReadClock() override { return gNow; }
};

using CRatePush = TFakeClock<TFrameRateMeasuringSocket<CDataForwardPushSocket>>;
using CRatePull = TFakeClock<TFrameRateMeasuringSocket<CDataForwardPullSocket>>;
using CThroughputPull = TFakeClock<TThroughputMeasuringSocket<CDataForwardPullSocket>>;
using CThroughputPush = TFakeClock<TThroughputMeasuringSocket<CDataForwardPushSocket>>;

CCountedPtr<CRecordingLogger> NewLogger() { return CCountedPtr<CRecordingLogger>(new CRecordingLogger()); }

int64_t WriteBytes(CDataPushSocket& socket, int64_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  // Without a position the socket must count the bytes itself, which is what the GetPosition check
  // relies on.
  R r(CFramePointer(CDataTraits::Raw(1), bytes.data()), n, kSeqPosition, nullptr,
      CSocketDeadline::Forever(), nullptr, 0);
  return socket.Write(r);
}

int64_t ReadFrames(CDataPullSocket& socket, int64_t n, int64_t position = kSeqPosition) {
  // A read of 0 frames still gets a buffer of one frame, so the request never points into an empty
  // vector.
  std::vector<int32_t> frames(static_cast<size_t>(n > 0 ? n : 1));
  R r(FramesOf(frames), n, position, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  return socket.Read(r);
}

// The lines that carry an estimate (not the start line).
std::vector<std::string> EstimateLines(const CRecordingLogger& logger) {
  std::vector<std::string> out;
  for (const CRecordedLine& line : logger.Lines()) {
    // The start line speaks of an initial rate and does not contain this word, so the search
    // leaves it out.
    if (line.text.find("estimate") != std::string::npos) out.push_back(line.text);
  }
  return out;
}

// A byte-stream consumer's socket: initial 125,000 bytes/s, threshold 30 %,
// report every 30 s, alpha 10 %, windows of 1 s.
CCountedPtr<CRatePush> ByteRateSocket(const CCountedPtr<CRecordingLogger>& logger,
                                      double initialRate) {
  // Raw traits with one-byte units are what makes ProcessTransfer report bytes, and so what makes
  // the socket log a bit rate.
  CCountedPtr<CDataTossSocket> toss(new CDataTossSocket(CDataTraits::Raw(1)));
  const int64_t interval = 30 * kSecond;
  const int64_t window = kSecond;
  return CCountedPtr<CRatePush>(new CRatePush(toss, initialRate, CStringBuilder("Cam"), logger,
                                              0.3, interval, 0.1, window, false, 0));
}

// Writes `perWrite` bytes every 100 ms for `seconds` seconds.
void FeedBytes(CRatePush& socket, int64_t perWrite, int32_t seconds) {
  for (int32_t i = 0; i < seconds * 10; ++i) {
    // The clock moves before the write, so with a window already open, every tenth write lands
    // exactly on the one-second minimum and closes it.
    gNow += 100 * kMs;
    // A fatal assertion leaves only this helper, and the calling test goes on to its own checks.
    ASSERT_EQ(WriteBytes(socket, perWrite), perWrite);
  }
}

TEST(FrameRateMeasuringSocket, SteadyBitrateIsLoggedOnlyAtTheReportInterval) {
  gNow = 1000 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  CCountedPtr<CRatePush> socket = ByteRateSocket(logger, 125000);
  ASSERT_EQ(logger->Count(), 1u);
  const CRecordedLine started = logger->Lines()[0];
  EXPECT_EQ(started.text,
            "Cam started with alpha 0.100, minimum window 1s, report threshold 0.300, initial "
            "rate 125000.000.");
  EXPECT_EQ(started.level, kLogInfo);
  EXPECT_EQ(started.function, "");

  ASSERT_EQ(WriteBytes(*socket, 12500), 12500);  // starts the window
  // At 12500 bytes per 100 ms every window measures 125000 bytes/s, equal to the initial rate. The
  // estimate never leaves the band, and only the report interval can make a line due: at 30 s and
  // at 60 s of the 65.
  FeedBytes(*socket, 12500, 65);
  EXPECT_EQ(EstimateLines(*logger),
            std::vector<std::string>(2, "Cam: bitrate estimate is now 1000000 bps."));
  EXPECT_NEAR(socket->GetEstimate(), 125000, 1e-6);
  // The position includes the write that opened the window, although the rate does not: 1 + 650
  // writes.
  EXPECT_EQ(socket->GetPosition(), 12500 * 651);
}

TEST(FrameRateMeasuringSocket, JumpMovesTheEstimateByAlphaAndLogsOnceItLeavesTheBand) {
  gNow = 1000 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  CCountedPtr<CRatePush> socket = ByteRateSocket(logger, 125000);
  ASSERT_EQ(WriteBytes(*socket, 12500), 12500);
  // Five windows at the initial rate leave the estimate at 125000, so the jump below starts from a
  // known value.
  FeedBytes(*socket, 12500, 5);
  // 200,000 bytes/s: 132,500 after one window, ... 160,142 after six (inside
  // 87,500-162,500), 164,128 after seven.
  FeedBytes(*socket, 20000, 1);
  EXPECT_NEAR(socket->GetEstimate(), 132500, 1e-6);
  // Each window closes a tenth of the gap to 200000, so after n windows the estimate is 200000 -
  // 75000 * 0.9^n. For n = 6 that is still below the upper edge of 162500.
  FeedBytes(*socket, 20000, 5);
  EXPECT_TRUE(EstimateLines(*logger).empty());
  EXPECT_DOUBLE_EQ(socket->GetLastLoggedEstimate(), 125000);
  FeedBytes(*socket, 20000, 1);
  // The seventh window gives 164127.7325 bytes/s, a ratio of about 1.313 to the last logged
  // 125000. Times 8 and rounded, that is the bit rate in the line.
  EXPECT_EQ(EstimateLines(*logger),
            std::vector<std::string>{"Cam: bitrate estimate is now 1313022 bps."});
  EXPECT_NEAR(socket->GetLastLoggedEstimate(), 164127.7325, 1e-6);
}

TEST(FrameRateMeasuringSocket, FramesAtAnInitialRateOfZeroAreLoggedAtTheFirstEstimate) {
  gNow = 5 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100000));
  CCountedPtr<CRatePull> socket(new CRatePull(source, 0.0, CStringBuilder("Cam"), logger, 0.3,
                                              30 * kSecond, 0.1, kSecond, false));
  // Opens the window, so these 10 frames are not part of the 110 counted below.
  ASSERT_EQ(ReadFrames(*socket, 10), 10);
  // A clock that does not move gives no estimate (and no division by zero).
  ASSERT_EQ(ReadFrames(*socket, 10), 10);
  EXPECT_EQ(socket->GetEstimate(), 0.0);
  // The tenth step makes the window one second long. The estimate becomes 110 * 0.1 + 0 * 0.9 =
  // 11, and it is logged at once because the last logged value is still 0.
  for (int32_t i = 0; i < 10; ++i) {
    gNow += 100 * kMs;
    ASSERT_EQ(ReadFrames(*socket, 10), 10);
  }
  // 110 frames in one second at 10 % weight.
  EXPECT_EQ(EstimateLines(*logger),
            std::vector<std::string>{"Cam: frame rate estimate is now 11.00 frames/sec."});
}

TEST(FrameRateMeasuringSocket, UnnamedSocketPrintsItsClassAndCanLogEveryCall) {
  gNow = 5 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  CCountedPtr<CRecordingSource> source(new CRecordingSource(1000));
  // The tag at 101 lies inside the read of frames 100 to 103 below, so the call's line has a
  // sideband entry to show.
  source->tags = {{101, 7}};
  // Not wrapped in TFakeClock, so the name printed is the socket's own. It therefore runs on the
  // real clock.
  CCountedPtr<TFrameRateMeasuringSocket<CDataForwardPullSocket>> plain(
      new TFrameRateMeasuringSocket<CDataForwardPullSocket>(
          source, 30.0, CStringBuilder(), logger, 0.3, 0, 0.1, kSecond, true));
  ASSERT_EQ(logger->Count(), 1u);
  EXPECT_THAT(logger->Lines()[0].text,
              StartsWith("TFrameRateMeasuringSocket<CDataForwardPullSocket> started with alpha "
                         "0.100, minimum window 1s, report threshold 0.300, log all calls, "
                         "initial rate 30.000."));
  EXPECT_EQ(plain->GetDisplayName().GetText(),
            std::string("TFrameRateMeasuringSocket<CDataForwardPullSocket>"));

  ASSERT_EQ(ReadFrames(*plain, 4, 100), 4);
  ASSERT_EQ(logger->Count(), 2u);
  const CRecordedLine call = logger->Lines()[1];
  EXPECT_EQ(call.level, kLogVerbose);
  // Position, frames and units. The time that follows comes from the real clock, so only the text
  // before it is compared.
  EXPECT_THAT(call.text, StartsWith("TFrameRateMeasuringSocket<CDataForwardPullSocket>: 100/4/4 at "));
  EXPECT_THAT(call.text, HasSubstr(", sideband: [0:[Pos:101 Data:T7]]"));
  // The explicit position 100 replaced the running one, and the 4 frames then moved it on.
  EXPECT_EQ(plain->GetPosition(), 104);
  ReadFrames(*plain, 0);  // no frames: no line, no move
  EXPECT_EQ(logger->Count(), 2u);
  EXPECT_EQ(plain->GetPosition(), 104);
}

// Takes `step` of the fake clock per read or write.
class CSlowSource : public CDataPullSocket {
 public:
  explicit CSlowSource(int64_t step) : CDataPullSocket(Int32Traits()), step(step) {}
  int64_t step;
  int64_t deliver = -1;  // frames per read; -1 all

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    // The time passes inside the target's read, between mark 0 and mark 1 of the measuring socket,
    // so it is booked as input.
    gNow += step;
    // A deliver of 0 is a real limit, which makes the read succeed without frames; only a negative
    // value means no limit.
    const int64_t n = deliver >= 0 ? std::min(deliver, r.requested) : r.requested;
    return r.Complete(kResultSuccess, n);
  }
};

class CSlowTarget : public CDataPushSocket {
 public:
  explicit CSlowTarget(int64_t step) : CDataPushSocket(Int32Traits()), step(step) {}
  int64_t step;
  int64_t limit = -1;  // frames taken per write; -1 all
  int64_t taken = 0;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    // The time passes inside the target's write, after the frames were processed, so it is booked
    // as output.
    gNow += step;
    // With a limit of 2, a write of 4 frames takes 2 and reports 2, leaving the caller to write
    // the rest.
    const int64_t n = limit >= 0 ? std::min(limit, r.requested) : r.requested;
    taken += n;
    return r.Complete(kResultSuccess, n);
  }
};

int64_t WriteFrames(CDataPushSocket& socket, int64_t n) {
  std::vector<int32_t> frames = ValuesFrom(0, n);
  R r(FramesOf(frames), n, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  return socket.Write(r);
}

// One-frame transfers whose slow stage takes a fixed time, the others none:
// the first transfer starts the window, the one that ends a second later
// gives the first estimate, which is logged (nothing was logged before);
// stages that took no time have rate 0 and are left out.
TEST(ThroughputMeasuringSocket, SlowStageSetsItsRateAndIdleStagesAreLeftOut) {
  struct Case {
    bool pull;
    int64_t step;
    int32_t stage;
    const char* line;
  };
  const Case cases[] = {
      {true, 10 * kMs, 0, "Tp: throughput estimates are now: 100.000fps Input."},
      {false, 20 * kMs, 2, "Tp: throughput estimates are now: 50.000fps Output."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    gNow = 7 * kSecond;
    CCountedPtr<CRecordingLogger> logger = NewLogger();
    // Both flavours share this base, so the checks below need no knowledge of which one runs.
    CThroughputMeasurement* meter = nullptr;  // kept alive by transfer
    std::function<int64_t()> transfer;
    if (c.pull) {
      CCountedPtr<CThroughputPull> pull(new CThroughputPull(
          CCountedPtr<CSlowSource>(new CSlowSource(c.step)), CStringBuilder("Tp"), logger, 0.3,
          30 * kSecond, 0.1, kSecond));
      // The closure holds its own counted reference, which keeps the socket alive after pull goes
      // out of scope.
      transfer = [pull] { return ReadFrames(*pull, 1); };
      meter = pull.Get();
    } else {
      CCountedPtr<CThroughputPush> push(new CThroughputPush(
          CCountedPtr<CSlowTarget>(new CSlowTarget(c.step)), CStringBuilder("Tp"), logger, 0.3,
          30 * kSecond, 0.1, kSecond));
      transfer = [push] { return WriteFrames(*push, 1); };
      meter = push.Get();
    }
    EXPECT_EQ(logger->Count(), 0u);  // nothing at construction
    const int32_t perSecond = static_cast<int32_t>(kSecond / c.step);
    // The window opens at the end of the first transfer, not at its start. With 10 ms steps the
    // hundredth transfer ends 990 ms later, just short of the minimum window, so nothing is logged
    // yet.
    for (int32_t i = 0; i < perSecond; ++i) ASSERT_EQ(transfer(), 1);
    EXPECT_EQ(logger->Count(), 0u);
    // This is still the unsmoothed rate of the first transfer: one frame in 10 ms gives 100, one
    // in 20 ms gives 50.
    EXPECT_NEAR(meter->GetRate(c.stage), static_cast<double>(perSecond), 1e-6);
    // This transfer ends exactly one second after the window opened. For 10 ms steps it holds 101
    // frames over 1.01 s of stage time, again 100, so smoothing changes nothing.
    ASSERT_EQ(transfer(), 1);
    ASSERT_EQ(logger->Count(), 1u);
    EXPECT_EQ(logger->Lines()[0].text, c.line);
    for (int32_t q = 0; q < 3; ++q) {
      EXPECT_NEAR(meter->GetRate(q), q == c.stage ? perSecond : 0.0, 1e-6);
      EXPECT_NEAR(meter->GetLastLoggedRate(q), q == c.stage ? perSecond : 0.0, 1e-6);
    }
  }
  EXPECT_STREQ(CThroughputMeasurement::GetStageName(1), "Conversion");
  EXPECT_STREQ(CThroughputMeasurement::GetStageName(3), "<Invalid>");
}

TEST(ThroughputMeasuringSocket, TransfersWithoutFramesChangeNoFigure) {
  gNow = 7 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  CCountedPtr<CSlowSource> source(new CSlowSource(10 * kMs));
  CCountedPtr<CThroughputPull> socket(new CThroughputPull(source, CStringBuilder("Tp"), logger,
                                                          0.3, 30 * kSecond, 0.1, kSecond));
  ASSERT_EQ(ReadFrames(*socket, 1), 1);  // starts the window
  const double rate = socket->GetRate(0);

  source->deliver = 0;
  // Two seconds would be enough to end the window if this read were booked. BeginTransfer has
  // cleared both the count and mEndBooked, so EndTransfer neither finishes nor extends anything.
  source->step = 2 * kSecond;
  EXPECT_EQ(ReadFrames(*socket, 1), 0);
  EXPECT_EQ(logger->Count(), 0u);
  EXPECT_EQ(socket->GetRate(0), rate);
}

// A pump whose target takes two frames per write (10 ms each) ends every
// chunk of four twice: the output stage runs at 200 frames per second, and
// neither the frames nor the stage time of a chunk may count twice.
TEST(ThroughputMeasuringSocket, PumpChunkWrittenInPartsCountsOnce) {
  gNow = 7 * kSecond;
  CCountedPtr<CRecordingLogger> logger = NewLogger();
  // 60 chunks of 4 frames at two writes of 10 ms each take 1.2 s in all, enough to close one
  // window of a second but not two.
  CCountedPtr<CRecordingSource> source(new CRecordingSource(4 * 60));
  CCountedPtr<CSlowTarget> target(new CSlowTarget(10 * kMs));
  target->limit = 2;
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "pump"));
  // Alpha 1.0 makes the estimate the rate of the latest window alone. Otherwise the first booking,
  // 4 frames after only one 10 ms write, would leave its rate of 400 in the result.
  CCountedPtr<TFakeClock<TThroughputMeasuringSocket<CDataForwardPumpSocket>>> meter(
      new TFakeClock<TThroughputMeasuringSocket<CDataForwardPumpSocket>>(
          pump, CStringBuilder("Tp"), logger, 0.3, 30 * kSecond, 1.0, kSecond));
  // Each pump call ends at a partly written chunk; the next call writes its
  // rest first.
  for (int32_t call = 0; call < 1000 && target->taken < 4 * 60; ++call) {
    R r(CFramePointer(), -1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    meter->Pump(r, kSeqPosition);
  }
  EXPECT_EQ(target->taken, 4 * 60);
  ASSERT_EQ(logger->Count(), 1u);
  // The window closes after the first write of chunk 51, with 204 frames booked over 1.01 s of
  // output, about 202 per second. The tolerance covers that missing half chunk, while counting the
  // frames twice would give about 400.
  EXPECT_NEAR(meter->GetLastLoggedRate(2), 200.0, 4.0);
  // Nothing moves the fake clock while the source is read, so the input stage has no time and no
  // rate.
  EXPECT_EQ(meter->GetLastLoggedRate(0), 0.0);
}

}  // namespace
