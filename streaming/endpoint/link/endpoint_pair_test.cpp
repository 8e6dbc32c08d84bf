// A send endpoint and a receive endpoint in two sessions joined by a TCP
// connection over loopback, as the phone's and this program's ends: the
// table reaches a new subscriber, changes travel with their revisions and
// are answered, keep-alives arrive and are dropped without a word, the
// synchronous requests work both ways, and (slow) the clock is steered
// toward a peer whose clock runs 0.1 % fast.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "net/network_listening_socket.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/endpoint/link/testing/loopback_pair.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/testing/test_connections.h"

namespace {

using Events = std::vector<std::string>;

// Counts the keep-alive atoms that reach it.
class CKeepAliveCounter : public CDataPushSocket {
 public:
  CKeepAliveCounter() : CDataPushSocket(MakeCountedAtomTraits()) {}
  int32_t Count() const { return mCount.load(); }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    auto* atoms = reinterpret_cast<CCountedPtr<CCountedAtom>*>(request.frames.data);
    for (int64_t i = 0; i < request.requested; ++i) {
      if (atoms[i] != nullptr && atoms[i]->GetCode() == MakeAtomCode("kpAl")) ++mCount;
    }
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  std::atomic<int32_t> mCount{0};
};

size_t LinesContaining(const CRecordingLogger& logger, const std::string& part) {
  size_t n = 0;
  for (const auto& line : logger.Lines()) n += line.text.find(part) != std::string::npos;
  return n;
}

class EndpointPairOverLoopback : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override { LinkOverLoopback(); }
  void TearDown() override { UnlinkOverLoopback(HasFailure()); }
};

TEST_F(EndpointPairOverLoopback, TableChangesTravelWithTheirRevisionsAndAreAnswered) {
  CCountedPtr<CKeepAliveCounter> keepAlives(new CKeepAliveCounter());
  CDemuxDestinationControllerPtr tap =
      receiver->SubscribeToIncoming(sender->GetSpec().Broadcast, CDataPushSocketPtr(keepAlives.Get()));
  ASSERT_NE(tap, nullptr);
  Pair(sender->GetCurrentTimeBase());
  EXPECT_EQ(receiveNotifier->Take(), (Events{"attached", "table changed 0", "changed 0"}));
  ASSERT_TRUE(sendNotifier->WaitFor("attached"));
  sendNotifier->Take();
  StartUpkeep();

  // The receiver's subscription reaches the sender, whose upkeep forwards the
  // table to the new subscriber: equal to the one of the pairing.
  ASSERT_TRUE(receiveNotifier->WaitForNew(2));
  EXPECT_EQ(receiveNotifier->Take(), (Events{"table unchanged 0", "changed 0"}));
  EXPECT_EQ(LinesContaining(*phoneRecorder, "Need to forward table since a new subscriber has been detected"), 1u);

  ASSERT_NE(sender->AddStream(MakeTestVideoStream(0x51, 30.0), nullptr, CDataTraits::Raw(1)), nullptr);
  EXPECT_EQ(sendNotifier->Take(), (Events{"table changed 1", "added 51"}));
  ASSERT_TRUE(receiveNotifier->WaitForNew(3));
  EXPECT_EQ(receiveNotifier->Take(), (Events{"table changed 1", "changed 0", "added 51"}));
  ASSERT_TRUE(EventuallyOverLoopback([&] { return sender->GetCompletedRevision() == 2; }));

  const ZPStreamInfoPtr listed = sender->GetStreamTable()->GetStreams().front();
  ASSERT_TRUE(sender->RemoveStream(listed, nullptr));
  EXPECT_EQ(sendNotifier->Take(), (Events{"table changed 0", "removed 51"}));
  ASSERT_TRUE(receiveNotifier->WaitForNew(3));
  EXPECT_EQ(receiveNotifier->Take(), (Events{"table changed 0", "removed 51", "changed 0"}));
  ASSERT_TRUE(EventuallyOverLoopback([&] { return sender->GetCompletedRevision() == 3; }));
  for (int revision : {2, 3}) {
    EXPECT_EQ(LinesContaining(*phoneRecorder, "Completed table exchange for revision " + std::to_string(revision) +
                                                  ", success = true, advance = true."),
              1u);
  }

  // The synchronous requests, each way.
  receiver->SetLatencySummaries(ZPLatencySummary{1.0, 2.0, 3.0, 4}, ZPLatencySummary{5.0, 6.0, 7.0, 8});
  ZPLatencySummary shortTerm, longTerm;
  ASSERT_EQ(sender->RequestLatencySummary(shortTerm, longTerm, receiver->GetSpec().ID,
                                          UTimeBase::Now() + 30000000000),
            kResultSuccess);
  EXPECT_EQ(shortTerm.mN, 4);
  EXPECT_EQ(longTerm.mMax, 7.0);
  int64_t wall = 0;
  CTimeValue remote;
  const int64_t asked = UTimeBase::Now();
  ASSERT_EQ(receiver->QueryPeerClock(wall, remote, sender->GetSpec().ID, UTimeBase::Now() + 30000000000),
            kResultSuccess);
  EXPECT_GE(wall, asked);
  EXPECT_EQ(receiver->PerformClockQuery(UTimeBase::Now() + 30000000000, true), kResultSuccess);

  // Keep-alives come on the sender's Broadcast channel; the receiver takes
  // them without a word.
  ASSERT_TRUE(EventuallyOverLoopback([&] { return keepAlives->Count() >= 2; }));
  EXPECT_EQ(LinesContaining(*pcRecorder, "kpAl"), 0u);
  tap.Clear();
}

// About 10 s: the first clock query goes out 10 s after the first upkeep.
TEST_F(EndpointPairOverLoopback, Slow_ClockOfAPeerRunningFastIsSteeredToward) {
  // The sender's clock runs 0.1 % faster than the mapping the receiver is
  // told at pairing; both agree at the moment of pairing.
  const CTimeBase told = sender->GetCurrentTimeBase();
  const int64_t now = UTimeBase::Now();
  CTimeBase fast;
  fast.unit = told.unit / 1.001;
  fast.era = CTimeValue(now) - fast.unit * told.TicksToUnits(now).ToDouble();
  sender->SetTimeBase(fast);
  Pair(told);
  StartUpkeep();

  // The pairing's time base, then the steered one.
  ASSERT_TRUE(receiveNotifier->WaitForTimeBases(2));
  const auto timeBases = receiveNotifier->TimeBases();
  EXPECT_EQ(timeBases[0], told);

  // The drift line: the clocks' rates apart by 0.1 %, the local one slower,
  // within what the round trip leaves unknown (the answer may have been made
  // anywhere in it, not just at its midpoint).
  double drift = 1.0;
  for (const auto& line : pcRecorder->Lines()) {
    const std::string prefix = "Auto-undrift: Local clock estimated to be ";
    if (line.text.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const double percent = std::strtod(line.text.c_str() + prefix.size(), &end);
    drift = std::string(end).rfind("% slower than the remote clock", 0) == 0 ? percent : -percent;
  }
  int64_t sent = 0;
  int64_t answered = 0;
  receiver->GetLastQueryInstants(sent, answered);
  const double uncertainty = 100.0 * 0.5 * static_cast<double>(answered - sent) / 1e10;
  EXPECT_NEAR(drift, 0.1, uncertainty + 0.005) << "round trip " << answered - sent << " ns";
  // Catching up on a faster peer: fewer nanoseconds per unit than told.
  if (uncertainty < 0.09) {
    EXPECT_LT(timeBases[1].unit.ToDouble(), told.unit.ToDouble());
  }
}

}  // namespace
