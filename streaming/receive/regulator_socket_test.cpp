// The regulator socket: how long a writer is held back for the levels it is
// given, the added-delay tags, the stream position it keeps, its statistics
// line, and an abort of the writer's agent ending a held write.
#include "streaming/receive/regulator_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/objects/result.h"
#include "base/tasks/cancelable_operation.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "sockets/testing/test_sockets.h"
#include "video/testing/video_buffer_helpers.h"
#include "video/testing/video_pipeline_fixtures.h"

namespace {

using socket_test::FramesOf;
using socket_test::Int32Traits;

constexpr int64_t kMs = 1000000;

// Takes the earliest buffer off a queue without waiting; false when empty.
bool TakeOne(CDataQueue& queue) {
  CDataSocketRequest r(CFramePointer(), 1, kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
  CDataBufferPtr buffer;
  return queue.Get(buffer, r) == kResultSuccess && buffer != nullptr;
}

// An agent that sleeps each step out for real, then lets the reader of the
// watched queue take one buffer: every step of a held write lowers the level
// by one, so the number of steps tells the level the writer waited for.
class CDrainingAgent : public CControlAgent {
 public:
  explicit CDrainingAgent(CDataQueue* queue) : mQueue(queue) {}
  bool TimedSleep(UlqTimeout<0>& deadline, int64_t& step) override {
    deadlines.push_back(deadline.deadline);
    // A platform sleep may round a short wait down: sleep until it has passed.
    while (UTimeBase::Now() < deadline.deadline) SleepUntilOrFor(deadline, step);
    TakeOne(*mQueue);
    return false;
  }
  std::vector<int64_t> deadlines;

 private:
  CDataQueue* mQueue;
};

// Keeps, per write, the frame count and the added-delay tags it carried.
class CDelayTagTarget : public CDataPushSocket {
 public:
  CDelayTagTarget() : CDataPushSocket(Int32Traits()) {}
  struct Write {
    int64_t frames;
    std::vector<std::pair<int64_t, int64_t>> tags;  // {position, delay}
  };
  std::vector<Write> writes;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    Write w{r.requested, {}};
    for (const CSidebandListItem& item : r.GetSideband()) {
      if (auto* tag = dynamic_cast<CAddedDelayTag*>(item.tag.Get())) {
        w.tags.emplace_back(item.position, tag->GetDelay());
      }
    }
    writes.push_back(std::move(w));
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

struct RegulatorRig {
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  CDataPipePtr watched{new CDataPipe(Int32Traits(), kSeqPosition, 8, false, nullptr, false, nullptr, "W")};
  CCountedPtr<CJournaledAtomicBalanceAccount> account{new CJournaledAtomicBalanceAccount()};
  CCountedPtr<CDelayTagTarget> target{new CDelayTagTarget()};
  CCountedPtr<CDrainingAgent> agent{new CDrainingAgent(watched.Get())};
  CCountedPtr<CDataRegulatorSocket> regulator;

  RegulatorRig(int32_t high, int32_t low, int64_t step, bool tags, bool withAccount,
               const char* name = "R") {
    CRegulatorSpec spec(watched->GetOutputSocket(), high, low, step,
                        withAccount ? account : CCountedPtr<CJournaledAtomicBalanceAccount>(), tags,
                        CRelayLoggerPtr(logger.Get()), 3600000 * kMs, name);
    regulator = new CDataRegulatorSocket(target, spec);
  }

  void Fill(int32_t buffers) {
    for (int32_t i = 0; i < buffers; ++i) {
      std::vector<int32_t> one{i};
      CDataSocketRequest r(FramesOf(one), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
      watched->GetOutputSocket()->Write(r);
    }
  }

  int64_t Write(int64_t frames, int64_t position = kSeqPosition) {
    std::vector<int32_t> values(static_cast<size_t>(frames), 0);
    CDataSocketRequest r(FramesOf(values), frames, position, nullptr, CSocketDeadline::Forever(),
                         CCountedPtr<CAbstractControlAgent>(agent.Get()), 0);
    return regulator->Write(r);
  }
};

std::string DurationText(int64_t ns) {
  CStringBuilder text;
  PrintClockDuration(text, ns);
  return text.GetText();
}

TEST(RegulatorSocket, HoldsTheWriterUntilTheLevelFallsToTheResumeLevel) {
  struct Case {
    const char* what;
    int32_t high, low;
    int32_t queued, balance;  // the level is their sum
    size_t steps;             // of the wait step, one buffer taken per step
    const char* firstLine;
  };
  const Case cases[] = {
      {"high 0 never waits", 0, 0, 30, 0, 0, "R statistics: range 0 .. 0, pos 0, total added delay "},
      {"below high", 20, 17, 19, 0, 0, "R statistics: range 17 .. 20, level 19, pos 0, total added delay "},
      {"20/17 from 22", 20, 17, 22, 0, 5, "R statistics: range 17 .. 20, level 22, pos 0, total added delay "},
      {"low capped to high - 1", 20, 25, 22, 0, 3,
       "R statistics: range 25 .. 20, level 22, pos 0, total added delay "},
      {"account counts", 20, 17, 10, 12, 5,
       "R statistics: range 17 .. 20, level 22, pos 0, total added delay "},
      {"1/0 with a frame queued", 1, 0, 1, 0, 1, "R statistics: range 0 .. 1, level 1, pos 0, total added delay "},
      {"1/0 with none", 1, 0, 0, 0, 0, "R statistics: range 0 .. 1, level 0, pos 0, total added delay "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegulatorRig rig(c.high, c.low, 2 * kMs, false, c.balance != 0);
    rig.Fill(c.queued);
    rig.account->AddToBalance(c.balance);

    const int64_t before = UTimeBase::Now();
    EXPECT_EQ(rig.Write(3), 3);
    ASSERT_EQ(rig.agent->deadlines.size(), c.steps);
    for (int64_t deadline : rig.agent->deadlines) EXPECT_GE(deadline, before + 2 * kMs);
    EXPECT_EQ(rig.watched->GetCount(), c.queued - static_cast<int32_t>(c.steps));
    ASSERT_EQ(rig.target->writes.size(), 1u);
    EXPECT_EQ(rig.target->writes[0].frames, 3);
    EXPECT_TRUE(rig.target->writes[0].tags.empty());  // tags are off
    EXPECT_EQ(rig.regulator->GetState().IsDelaying(), c.steps > 0);

    // One line: the first step's, or the pass's; the next is an hour away.
    const auto lines = rig.logger->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].function, "");
    EXPECT_EQ(lines[0].level, kLogInfo);
    std::string expected = std::string(c.firstLine) + DurationText(0);
    if (c.balance != 0) {
      CStringBuilder account;
      rig.account->Print(account);
      expected += std::string(", account ") + account.GetText();
    }
    EXPECT_EQ(lines[0].text, expected + ".");
  }
}

TEST(RegulatorSocket, TagsHeldWritesThenOneZeroThenNothing) {
  RegulatorRig rig(20, 17, 1 * kMs, true, false);
  rig.Fill(22);
  EXPECT_EQ(rig.Write(2), 2);  // held: 5 steps
  EXPECT_EQ(rig.Write(3), 3);  // passes: the end of the added delay
  EXPECT_EQ(rig.Write(1), 1);  // passes: nothing to announce
  rig.Fill(5);                 // 17 + 5: held again, 5 steps
  EXPECT_EQ(rig.Write(2, 100), 2);

  const auto& w = rig.target->writes;
  ASSERT_EQ(w.size(), 4u);
  // Sequential writes carry their tag on their first frame, positioned ones
  // at their stream position.
  ASSERT_EQ(w[0].tags.size(), 1u);
  EXPECT_EQ(w[0].tags[0].first, 0);
  EXPECT_GE(w[0].tags[0].second, 5 * kMs);  // each step sleeps its 1 ms out
  EXPECT_EQ(w[1].tags, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_TRUE(w[2].tags.empty());
  ASSERT_EQ(w[3].tags.size(), 1u);
  EXPECT_EQ(w[3].tags[0].first, 100);
  EXPECT_GE(w[3].tags[0].second, 5 * kMs);

  EXPECT_EQ(rig.regulator->GetState().GetTotalAddedDelay(), w[0].tags[0].second + w[3].tags[0].second);
  EXPECT_TRUE(rig.regulator->GetState().IsDelaying());
}

TEST(RegulatorSocket, PositionFollowsTheWrites) {
  RegulatorRig rig(20, 17, 1 * kMs, false, false);
  struct Step {
    int64_t position;  // of the write
    int64_t frames;
    int64_t after;     // the regulator's position after it
  };
  const Step steps[] = {
      {kSeqPosition, 2, 2}, {kSeqPosition, 3, 5}, {100, 1, 101}, {kSeqPosition, 4, 105}, {7, 0, 7},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(rig.Write(s.frames, s.position), s.frames);
    EXPECT_EQ(rig.regulator->GetState().GetPosition(), s.after);
  }
}

TEST(RegulatorSocket, EmptyNameIsSocketRegulatorAndLinesKeepTheirInterval) {
  RegulatorRig rig(0, 0, 1 * kMs, false, false, "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.Write(1), 1);
  const auto lines = rig.logger->Lines();
  ASSERT_EQ(lines.size(), 1u);  // the interval is an hour
  EXPECT_EQ(lines[0].text, "SocketRegulator statistics: range 0 .. 0, pos 0, total added delay " +
                               DurationText(0) + ".");
}

// A writer held with a full queue that nobody reads is freed by an abort of
// its agent: an abortable agent wakes the sleep at once (the step is an
// hour), a plain one ends the wait after the step it is in.
TEST(RegulatorSocket, AbortOfTheAgentFreesAHeldWriter) {
  struct Case {
    const char* what;
    bool abortable;
    int64_t step;
  };
  const Case cases[] = {{"abortable agent", true, 3600000 * kMs}, {"plain agent", false, 1 * kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegulatorRig rig(1, 0, c.step, false, false);
    rig.Fill(1);
    CCountedPtr<CAbstractControlAgent> agent;
    if (c.abortable) {
      agent = new CCancelableOperationAgent();
    } else {
      agent = new CControlAgent();
    }
    std::atomic<bool> entered{false};
    std::atomic<int32_t> thrown{0};
    std::thread writer([&] {
      std::vector<int32_t> values{1};
      CDataSocketRequest r(FramesOf(values), 1, kSeqPosition, nullptr, CSocketDeadline::Forever(), agent, 0);
      entered = true;
      try {
        rig.regulator->Write(r);
      } catch (int code) {
        thrown = code;
      }
    });
    // An abort before the sleep starts throws at once too; waiting for the
    // sleep to attach shows the abortable agent wakes a sleep in progress.
    const int64_t deadline = UTimeBase::Now() + 20000 * kMs;
    while (!entered) std::this_thread::yield();
    if (c.abortable) {
      auto* abortable = static_cast<CCancelableOperationAgent*>(agent.Get());
      for (;;) {
        CControlAgentLock lock(agent);
        if (abortable->GetAttachedUnblocker() != nullptr || UTimeBase::Now() > deadline) break;
        lock.Unlock();
        std::this_thread::yield();
      }
    }
    agent->Abort(kStopCode);
    writer.join();
    EXPECT_EQ(thrown.load(), kStopCode);
    EXPECT_TRUE(rig.target->writes.empty());
    EXPECT_EQ(rig.watched->GetCount(), 1);
  }
}

TEST(RegulatorSocket, VideoFormHoldsFramesWhileTheOverlayPipeHoldsOne) {
  using namespace video_test;
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CVideoPipePtr overlay(new CVideoPipe(logger, kSeqPosition, 8, false, nullptr, false, nullptr, "Overlay Pipe"));
  CVideoPipePtr sink(new CVideoPipe(logger, kSeqPosition, 8, false, nullptr, false, nullptr, "Sink"));
  CCountedPtr<CDrainingAgent> agent(new CDrainingAgent(overlay.Get()));
  CCountedPtr<CVideoRegulatorSocket> regulator(new CVideoRegulatorSocket(
      sink->GetOutputSocket(), overlay->GetOutputSocket(), 1, 0, 2, nullptr, false));
  EXPECT_EQ(regulator->GetState().GetSpec().mWaitStep, 2 * kMs);
  EXPECT_STREQ(regulator->GetState().GetSpec().mName.GetText(), "SocketRegulator");

  ASSERT_EQ(WriteFrames(*overlay->GetOutputSocket(), 1, 1), kResultSuccess);
  for (int32_t id = 10; id <= 11; ++id) {
    CAbstractFramePtr frame = IdFrame(id);
    CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                         CSocketDeadline::Forever(), CCountedPtr<CAbstractControlAgent>(agent.Get()), 0);
    EXPECT_EQ(regulator->Write(r), 1);
  }
  EXPECT_EQ(agent->deadlines.size(), 1u);  // only the first frame found the overlay frame
  EXPECT_EQ(overlay->GetCount(), 0);
  EXPECT_EQ(ReadIdsNow(*sink->GetInputSocket(), 2), (std::vector<int32_t>{10, 11}));
}

TEST(RegulatorSocket, NullTargetIsRefused) {
  EXPECT_THROW(CDataRegulatorSocket(CDataPushSocketPtr(), CRegulatorSpec()), int);
}

}  // namespace
