/*
 * Checks the release times the pacer works out, mostly without waiting for them. A recording agent
 * stands in for the sleep and keeps every deadline it is given. The pacer reads the clock itself,
 * so tests take the time before and after a call and expect the deadline between the two, shifted
 * by the credit left. One test passes no agent and sleeps for real.
 */
#include "sockets/filters/paced_socket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/testing/durations.h"
#include "sockets/testing/test_sockets.h"

namespace {

using namespace socket_test;
using R = CDataSocketRequest;

// An agent whose sleeps return at once and remember their deadlines: the
// pacer's release times can be checked without waiting for them.
class CSleepRecordingAgent : public CControlAgent {
 public:
  // Notes the deadline, an absolute time on the program clock, and returns without waiting. The
  // pacer ignores the outcome of its sleep, so the frames pass at once.
  bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) override {
    deadlines.push_back(deadline.deadline);
    steps.push_back(step);
    return false;
  }
  std::vector<int64_t> deadlines;
  std::vector<int64_t> steps;
};

// A pacer whose last release time a test can move back, as after an idle spell.
template <class Base>
class TTestPacer : public TPacedSocket<Base> {
 public:
  using TPacedSocket<Base>::TPacedSocket;
  // Any time other than INT64_MIN also makes the pacer skip its starting credit and apply the
  // three-second limit instead.
  void SetNextRelease(int64_t time) { this->mNextRelease = time; }
};

// Reads sequentially and drops the frames, as only the count and the agent's record matter here.
int64_t ReadPaced(CDataPullSocket& socket, int64_t count,
                    const CCountedPtr<CAbstractControlAgent>& agent) {
  std::vector<int32_t> frames(static_cast<size_t>(count));
  R r(FramesOf(frames), count, kSeqPosition, nullptr, CSocketDeadline::Forever(), agent, 0);
  return socket.Read(r);
}

TEST(PacedSocket, ReleaseTimesFollowTheRateFromOneSecondOfCredit) {
  CCountedPtr<CSleepRecordingAgent> agent(new CSleepRecordingAgent());
  CCountedPtr<CRecordingSource> source(new CRecordingSource(100));
  CCountedPtr<TPacedSocket<CDataForwardPullSocket>> pacer(
      new TPacedSocket<CDataForwardPullSocket>(source, 10.0));
  EXPECT_EQ(pacer->GetNextReleaseTime(), INT64_MIN);

  const int64_t before = UTimeBase::Now();
  EXPECT_EQ(ReadPaced(*pacer, 5, agent), 5);
  const int64_t after = UTimeBase::Now();
  // One second of credit, half a second used: the first call is not held.
  ASSERT_EQ(agent->deadlines.size(), 1u);
  // At 10 frames per second, 5 frames take 0.5 s; counted from one second ago, they are due half a
  // second before now.
  EXPECT_GE(agent->deadlines[0], before - kSecond / 2);
  EXPECT_LE(agent->deadlines[0], after - kSecond / 2);
  EXPECT_EQ(agent->steps[0], kNoStep);
  // Ten more frames right after: held until half a second after the first.
  EXPECT_EQ(ReadPaced(*pacer, 10, agent), 10);
  ASSERT_EQ(agent->deadlines.size(), 2u);
  // Exact, because the second release is added to the stored first one and not to the clock. It
  // would stop holding if more than 2.5 s passed between the reads, since the three-second limit
  // would then move the start.
  EXPECT_EQ(agent->deadlines[1], agent->deadlines[0] + kSecond);
  EXPECT_EQ(pacer->GetNextReleaseTime(), agent->deadlines[1]);
}

TEST(PacedSocket, IdleSpellLeavesAtMostThreeSecondsOfCredit) {
  CCountedPtr<CSleepRecordingAgent> agent(new CSleepRecordingAgent());
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CCountedPtr<TTestPacer<CDataForwardPushSocket>> pacer(
      new TTestPacer<CDataForwardPushSocket>(target, 10.0));
  std::vector<int32_t> frames(40);
  // The limit moves this start up to 3 s ago, and 20 frames at 10 per second add 2 s, which gives
  // the 1 s checked below.
  pacer->SetNextRelease(UTimeBase::Now() - 10 * kSecond);

  const int64_t before = UTimeBase::Now();
  R r(FramesOf(frames), 20, 0, nullptr, CSocketDeadline::Forever(), agent, 0);
  EXPECT_EQ(pacer->Write(r), 20);
  const int64_t after = UTimeBase::Now();
  // 10 s idle counts as 3 s; 20 frames use 2 of them.
  ASSERT_EQ(agent->deadlines.size(), 1u);
  EXPECT_GE(agent->deadlines[0], before - kSecond);
  EXPECT_LE(agent->deadlines[0], after - kSecond);
  EXPECT_EQ(target->written.size(), 20u);
}

TEST(PacedSocket, RatesWithoutAQuotient) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double rate;
    bool forever;  // else: no delay beyond the credit
  } const cases[] = {{0.0, true}, {kNaN, true}, {-5.0, false}, {1e-300, true}};
  // 3 frames at 1e-300 per second overflow the double to infinity, which is held to INT64_MAX like
  // the rates 0 and NaN. The negative rate adds no delay, so its deadline is just the start, one
  // second ago.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    CCountedPtr<CSleepRecordingAgent> agent(new CSleepRecordingAgent());
    CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
    CCountedPtr<TPacedSocket<CDataForwardPullSocket>> pacer(
        new TPacedSocket<CDataForwardPullSocket>(source, c.rate));
    const int64_t before = UTimeBase::Now();
    // The read returns even with an endless deadline, because the recording agent does not sleep.
    EXPECT_EQ(ReadPaced(*pacer, 3, agent), 3);
    ASSERT_EQ(agent->deadlines.size(), 1u);
    if (c.forever) {
      EXPECT_EQ(agent->deadlines[0], INT64_MAX);
    } else {
      EXPECT_LE(agent->deadlines[0], UTimeBase::Now() - kSecond);
      EXPECT_GE(agent->deadlines[0], before - kSecond);
    }
  }
}

TEST(PacedSocket, PumpFlavourPacesEveryChunk) {
  CCountedPtr<CSleepRecordingAgent> agent(new CSleepRecordingAgent());
  CCountedPtr<CRecordingSource> source(new CRecordingSource(10));
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CDataPumpSocketPtr pump(new CDataPumpSocket(source, target, 4, nullptr, false, "pump"));
  CCountedPtr<TPacedSocket<CDataForwardPumpSocket>> pacer(
      new TPacedSocket<CDataForwardPumpSocket>(pump, 10.0));
  // The agent goes in with the pump's request and is handed on to each chunk, where the pacer
  // finds it.
  R r(CFramePointer(), 10, 0, nullptr, CSocketDeadline::Forever(), agent, 0);
  EXPECT_EQ(pacer->Pump(r, 0), 10);
  EXPECT_EQ(target->written.size(), 10u);
  // Chunks of 4, 4 and 2 frames: 0.4 s, 0.4 s and 0.2 s apart.
  ASSERT_EQ(agent->deadlines.size(), 3u);
  // Each difference is the cost of the later chunk, so no clock tolerance is needed; the first
  // chunk's own 0.4 s is not checked.
  EXPECT_EQ(agent->deadlines[1] - agent->deadlines[0], 4 * kSecond / 10);
  EXPECT_EQ(agent->deadlines[2] - agent->deadlines[1], 2 * kSecond / 10);
}

TEST(PacedSocket, HoldsFramesUntilTheirReleaseTime) {
  // Without an agent the pacer sleeps for real: 100 frames at 100 per
  // second use the starting credit, the next 10 are held 0.1 s.
  CCountedPtr<CRecordingTarget> target(new CRecordingTarget());
  CCountedPtr<TPacedSocket<CDataForwardPushSocket>> pacer(
      new TPacedSocket<CDataForwardPushSocket>(target, 100.0));
  std::vector<int32_t> frames(100);
  R first(FramesOf(frames), 100, 0, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pacer->Write(first), 100);
  R second(FramesOf(frames), 10, 100, nullptr, CSocketDeadline::Forever(), nullptr, 0);
  EXPECT_EQ(pacer->Write(second), 10);
  // Only a lower bound, so a slow machine cannot fail it.
  EXPECT_GE(UTimeBase::Now(), pacer->GetNextReleaseTime());
  EXPECT_EQ(target->written.size(), 110u);
}

TEST(PacedSocket, NullTargetIsRefused) {
  // The constructor itself throws, so no pacer without a target ever exists.
  EXPECT_EQ(CodeThrownBy([] {
              TPacedSocket<CDataForwardPullSocket> pacer(CDataPullSocketPtr(), 1.0);
            }),
            kResultPointer);
}

}  // namespace

namespace {

TEST(PacedSocket, PrintsUnderItsClassName) {
  CCountedPtr<socket_test::CRecordingTarget> target(new socket_test::CRecordingTarget());
  CCountedPtr<TPacedSocket<CDataForwardPushSocket>> pacer(
      new TPacedSocket<CDataForwardPushSocket>(target, 1.0));
  const std::string text = socket_test::PrintOf(*pacer);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("[ForwardPush Target: [Push Type:", 0), 0u) << text;
  EXPECT_NE(text.find("Type:TPacedSocket<CDataForwardPushSocket> Raw:4"), std::string::npos)
      << text;
}

}  // namespace
