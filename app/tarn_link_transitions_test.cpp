// The link transitions of the product's callbacks against a real connection
// manager and camera object: the state table, the format lists handed over,
// USB or Wi-Fi, the light edition, and transitions from several library
// threads at once.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/tarn_callbacks.h"
#include "app/testing/tarn_callbacks_rig.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/endpoint/stream_info_table.h"
#include "streaming/session/peer_descriptions.h"

namespace {

using namespace tarn_sink_test;

// Drives the callbacks' link level up and down and checks after each move what the callbacks, the
// connection manager, the recording link, the recording engine and the log each saw. The helpers
// build small stream tables and format lists in memory; the fixture feeds the tables to
// RefreshConfiguration, and some tests call LinkTransition directly. The usual path is a request,
// then a refresh that completes it, then a teardown by the end of delivery, Detach or a transition
// to llNone. Camera attachment is waited for after a move, because later steps depend on it.
ZPStreamInfoPtr VideoStream(int32_t width, int32_t height, double rate, int32_t track = 1, uint64_t id = 1) {
  CImageTraits image;
  image.mWidth = width;
  image.mHeight = height;
  // The id goes into the stream's UUID {0x20000, id}, so streams that share a table are given
  // different ids by the tests.
  return new ZPStreamInfoVideo(CCodecFormat{kCodecH264, 500000, 500000}, image, CFrameRate{0, 0, rate}, 90000,
                               CTimeValue(int64_t{-1}), 0, CImageRect(), track, CAtomUUID{0x20000, id}, CAtomUUID(), 1,
                               CModuleOrigin(), 0);
}

// Each call makes a new channel object with the same channel UUIDs, so two calls with equal
// streams give tables equal in content but not in identity.
CCountedPtr<ZPStreamInfoChannel> Channel(const std::vector<ZPStreamInfoPtr>& streams) {
  CCountedPtr<ZPStreamInfoChannel> channel(new ZPStreamInfoChannel(1, CAtomUUID{1, 1}, CAtomUUID(), "cam", nullptr, 0,
                                                                   90000, nullptr, CAtomUUID{0x10000, 1}, CAtomUUID(),
                                                                   1, CModuleOrigin(), 0));
  for (const ZPStreamInfoPtr& stream : streams) channel->AppendStream(stream);
  return channel;
}

// Turns sizes into whole formats, for example {640, 480} into {640, 480, 30, 1}.
std::vector<VideoFormat> At30(const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  std::vector<VideoFormat> out;
  for (const auto& [w, h] : sizes) out.push_back(VideoFormat{w, h, 30, 1});
  return out;
}

// GoogleTest makes a new fixture for each test, so levels, counters and log lines start afresh in
// each.
class TarnLink : public ::testing::Test {
 protected:
  // Hands the callbacks' lock over without entering it. A test that runs several threads enters it
  // around the call, as ConcurrentTransitionsStress does.
  bool StartReceiving() { return rig.callbacks->ShouldStartReceivingLocked(rig.callbacks->GetCallbacksLock()); }
  bool StopReceiving() { return rig.callbacks->ShouldStopReceivingLocked(rig.callbacks->GetCallbacksLock()); }
  // The arguments after the table are fixed, so two refreshes can differ only by the table and by
  // what the callbacks already hold.
  void Refresh(const CCountedPtr<ZPStreamInfoChannel>& channel) {
    rig.callbacks->RefreshConfiguration(channel, 1, 2, 2, CFrameRate());
  }
  TarnSinkRig rig;
};

TEST_F(TarnLink, AtTheSameLevelATransitionAnswersTrueSilently) {
  // A new rig rests at llNone, so this asks for the level it already has.
  EXPECT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
  EXPECT_EQ(rig.logger->Count(), 0u);
  // A value without a name still gives a printable text, not null.
  EXPECT_STREQ(ZPTarnLinkLevelName(3), "<Unknown>");
}

TEST_F(TarnLink, TheStateTableFromAdmissionToDisconnection) {
  // llNone, no device attached, manager idle: accepted.
  EXPECT_TRUE(StartReceiving());
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llAccepted);
  EXPECT_STREQ(rig.callbacks->GetServiceDescription().GetText(), "[ZephrinService]");
  EXPECT_EQ(rig.manager.GetState(), kConnectionConnecting);
  EXPECT_EQ(rig.link.lastKind.load(), 2);
  EXPECT_EQ(rig.logger->Lines()[0].text, "Begin link transition from llNone to llAccepted.");
  // An accepted link is waiting for its completion, so it must not be stopped yet.
  EXPECT_FALSE(StopReceiving());

  // llAccepted: true again, no new request.
  EXPECT_TRUE(StartReceiving());
  // The count is still 1 from the first admission: the second answer came from the level alone.
  EXPECT_EQ(rig.link.requested.load(), 1);

  // A non-empty stream table completes; the camera object streams.
  Refresh(Channel({VideoStream(1280, 720, 30.0)}));
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llEstabilished);
  EXPECT_EQ(rig.manager.GetState(), kConnectionWifiConnected);
  // The wait makes the refusal below certain, since that refusal depends on an attached device.
  ASSERT_TRUE(rig.callbacks->WaitForAttached(true));
  // The format asked for is separate from the stream table, which named 1280 x 720.
  EXPECT_EQ(rig.callbacks->GetRequestedFormat(), (VideoFormat{640, 480, 30, 1}));
  EXPECT_FALSE(StartReceiving());  // devices attached
  EXPECT_EQ(rig.logger->Lines().back().text, "Will not attempt to start receiving, driver/delegate still attached.");

  // The delivery ends: camera object back to idle, manager idle.
  rig.callbacks->EndDeliverySection();
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llNone);
  EXPECT_EQ(rig.manager.GetState(), kConnectionIdle);
  EXPECT_EQ(rig.engine.disconnected, 1);
  EXPECT_EQ(rig.LogCount("Completing disconnect."), 1u);
  ASSERT_TRUE(rig.callbacks->WaitForAttached(false));
  EXPECT_TRUE(StopReceiving());
  EXPECT_EQ(rig.logger->Lines().back().text, "Will stop receiving, callbacks detached.");

  // Accepted then detached: only the disconnection.
  EXPECT_TRUE(StartReceiving());
  rig.callbacks->Detach(nullptr);
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llNone);
  // One disconnection came from EndDeliverySection above and the second from this Detach.
  EXPECT_EQ(rig.link.disconnected.load(), 2);
  EXPECT_EQ(rig.engine.disconnected, 1);  // never established, nothing for the engine
  EXPECT_EQ(rig.manager.GetState(), kConnectionIdle);

  // Without a link: stop, and no admission.
  rig.callbacks->SetConnectionLink(nullptr);
  // With no link the level no longer matters: stopping is granted and starting is refused.
  EXPECT_TRUE(StopReceiving());
  EXPECT_EQ(rig.logger->Lines().back().text, "Will stop receiving, no connection link.");
  EXPECT_FALSE(StartReceiving());
  EXPECT_EQ(rig.LogCount("Error, connection attempt while there is no connection link!"), 1u);
}

TEST_F(TarnLink, ABusyManagerRejectsAndARefusedCompletionIsRetriedByTheNextRefresh) {
  // The request goes straight to the manager, so the callbacks know nothing of it and stay at
  // llNone.
  ASSERT_TRUE(rig.manager.ConnectionRequested(3));  // another connection holds the manager
  EXPECT_FALSE(StartReceiving());
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llNone);
  EXPECT_EQ(rig.LogCount("ZPTarn rejecting connection attempt to [ZephrinService]."), 1u);
  EXPECT_EQ(rig.LogCount("Will not attempt to start receiving, service process is still busy."), 1u);
  // Frees the manager again; otherwise the next admission would be rejected as well.
  rig.manager.ConnectionDisconnected();

  ASSERT_TRUE(StartReceiving());
  rig.manager.ConnectionDisconnected();  // the manager forgot the attempt: it refuses the completion
  const CCountedPtr<ZPStreamInfoChannel> table = Channel({VideoStream(1280, 720, 30.0)});
  Refresh(table);
  // A refused completion leaves the level at llAccepted instead of dropping it to llNone, and that
  // is what lets a later refresh try again.
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llAccepted);
  EXPECT_EQ(rig.LogCount("Error, connection completion rejected by connection link!"), 1u);

  // Puts the manager back into a pending attempt, with the same kind 2 that an admission requests.
  ASSERT_TRUE(rig.manager.ConnectionRequested(2));
  Refresh(table);  // the same table: no list change, but the completion runs again
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llEstabilished);
  // The counter counts calls, not successes: one refused completion plus one accepted makes 2.
  EXPECT_EQ(rig.link.completed.load(), 2);
}

TEST_F(TarnLink, RefreshConfigurationKeepsTheServerListAndOffersTheUsualSizesAt30) {
  ASSERT_TRUE(StartReceiving());
  // 29.97 is truncated; track 2, a zero size and a size beyond the decoder
  // are left out; a duplicate size is added once.
  Refresh(Channel({VideoStream(1280, 720, 29.97), VideoStream(1920, 1080, 60.0, 2, 2), VideoStream(0, 0, 30.0, 1, 3),
                   VideoStream(20000, 720, 30.0, 1, 4), VideoStream(1280, 720, 15.0, 1, 5)}));
  // The last stream has the same size at 15 frames per second. The entry keeps the 29 of the
  // first, so duplicates are judged by size and the earlier one wins.
  EXPECT_EQ(rig.callbacks->GetServerFormats(), (std::vector<VideoFormat>{{1280, 720, 29, 1}}));
  // The offer is not derived from the server list: 1920 x 1080 is in it although the only stream
  // of that size was on track 2, and the rate is 30 although the server list says 29.
  const std::vector<VideoFormat> offered = At30({{640, 480}, {1280, 720}, {1920, 1080}});
  EXPECT_EQ(rig.callbacks->GetOfferedFormats(), offered);
  EXPECT_EQ(rig.LogCount("Changed server format list detected: from VideoFormat[] = { } to VideoFormat[] = { "
                         "(1280x720 29fps) }."),
            1u)
      << rig.logger->Joined();
  {
    // The engine's record is read under its own mutex, and the block releases it before the next
    // refresh.
    std::lock_guard<std::mutex> hold(rig.engine.mMutex);
    EXPECT_EQ(rig.engine.handed, offered);
  }
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llEstabilished);

  // The same table again while established: nothing logged, nothing changed.
  rig.logger->Clear();
  // This table has one stream where the first had five, but both reduce to the same single format,
  // so no change is detected.
  Refresh(Channel({VideoStream(1280, 720, 29.97)}));
  EXPECT_EQ(rig.logger->Count(), 0u) << rig.logger->Joined();
  EXPECT_EQ(rig.link.completed.load(), 1);

  // Tables with nothing usable change no list.
  Refresh(Channel({VideoStream(0, 720, 30.0), VideoStream(640, 480, std::numeric_limits<double>::infinity()),
                   VideoStream(640, 480, std::numeric_limits<double>::quiet_NaN())}));
  // An unusable table keeps the old list instead of emptying it. Infinite and NaN rates have to be
  // sorted out before truncation, because converting them to an integer is undefined in C++.
  EXPECT_EQ(rig.callbacks->GetServerFormats(), (std::vector<VideoFormat>{{1280, 720, 29, 1}}));
  EXPECT_EQ(rig.logger->Count(), 0u);
}

TEST_F(TarnLink, UsbIsAUsbmuxdPeerOrALoopbackTunnel) {
  // With client false the peer address must not count, whatever it holds.
  struct Case {
    const char* name;
    CNetworkAddress peer;
    bool client;
    bool usb;
  };
  const Case cases[] = {
      {"usbmuxd", CNetworkAddress(62078, 7, "serial"), true, true},
      {"127.0.0.1", CNetworkAddress::Parse("127.0.0.1:5000"), true, true},
      {"IPv4", CNetworkAddress::Parse("192.168.1.10:5000"), true, false},
      {"127.0.0.2", CNetworkAddress::Parse("127.0.0.2:5000"), true, false},
      {"IPv6", CNetworkAddress::Parse("[fe80::1]:9372"), true, false},
      {"no client", CNetworkAddress(62078, 7, "serial"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Peer and client are set before the transition, since the completion is where USB or Wi-Fi is
    // decided.
    rig.callbacks->peer = c.peer;
    rig.callbacks->hasClient = c.client;
    ASSERT_TRUE(rig.callbacks->LinkTransition(llEstabilished, "[test]"));
    EXPECT_EQ(rig.link.lastUsb.load(), c.usb);
    EXPECT_EQ(rig.manager.GetState(), c.usb ? kConnectionUsbConnected : kConnectionWifiConnected);
    ASSERT_TRUE(rig.callbacks->WaitForAttached(true));
    // Each case must return to llNone. From llEstabilished the next transition would answer true
    // without doing anything, and lastUsb would still show the case before.
    ASSERT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
    ASSERT_TRUE(rig.callbacks->WaitForAttached(false));
  }
}

TEST_F(TarnLink, TheLightEditionCompletesWithTrayCodesFourAndFive) {
  struct Case {
    ZPClientSubgroup subgroup;
    bool usb;
    int32_t trayCode;
  };
  // The subgroup picks the pair and the connection picks within it: TarnixLite gives 4 on USB and
  // 5 on Wi-Fi, the other two subgroups 6 and 7.
  const Case cases[] = {{TarnixLite, true, 4}, {TarnixLite, false, 5}, {kZPClientSubgroupNone, true, 6},
                        {Mirrovan, false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trayCode);
    rig.callbacks->SetClientSubgroupForTest(c.subgroup);
    // The loopback address stands for USB and the other for Wi-Fi, by the rule of the test above.
    rig.callbacks->peer = CNetworkAddress::Parse(c.usb ? "127.0.0.1:1" : "10.0.0.2:1");
    ASSERT_TRUE(rig.callbacks->LinkTransition(llEstabilished, "[test]"));
    {
      std::lock_guard<std::mutex> hold(rig.engine.mMutex);
      // Stops the test here when no code arrived, because back() on an empty vector is undefined.
      ASSERT_FALSE(rig.engine.trayCodes.empty());
      EXPECT_EQ(rig.engine.trayCodes.back(), c.trayCode);
    }
    ASSERT_TRUE(rig.callbacks->WaitForAttached(true));
    ASSERT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
    ASSERT_TRUE(rig.callbacks->WaitForAttached(false));
  }
}

TEST_F(TarnLink, ACompletionWithoutConnectionLinkIsRefusedAndTeardownStillMoves) {
  ASSERT_TRUE(StartReceiving());
  rig.callbacks->SetConnectionLink(nullptr);  // the engine detached the link meanwhile
  // The refusal comes before anything reaches the link, so its completion count stays 0 and the
  // level is kept.
  EXPECT_FALSE(rig.callbacks->LinkTransition(llEstabilished, nullptr));
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llAccepted);
  EXPECT_EQ(rig.LogCount("Error, connection attempt while there is no connection link!"), 1u);
  EXPECT_EQ(rig.link.completed.load(), 0);

  rig.callbacks->SetConnectionLink(&rig.link);
  // The earlier request is still pending in the manager, so the same attempt can be completed
  // without a new one.
  ASSERT_TRUE(rig.callbacks->LinkTransition(llEstabilished, nullptr));
  ASSERT_TRUE(rig.callbacks->WaitForAttached(true));
  rig.callbacks->SetConnectionLink(nullptr);
  // Unlike a completion, a teardown goes through without a link: it logs two errors, one for each
  // step that wanted the link, and still releases the camera side.
  EXPECT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
  EXPECT_EQ(rig.callbacks->GetLinkLevel(), llNone);
  EXPECT_EQ(rig.LogCount("Error, connection teardown while there is no connection link!"), 1u);
  EXPECT_EQ(rig.LogCount("Error, disconnection while there is no connection link!"), 1u);
  EXPECT_EQ(rig.callbacks->GetDriverWidth(), 0);
  ASSERT_TRUE(rig.callbacks->WaitForAttached(false));
  rig.callbacks->SetConnectionLink(&rig.link);
}

// The library's receiver group, delivery sections and upkeep call the
// transitions at once: the manager must see every request, completion and
// disconnection in an order it accepts.
TEST_F(TarnLink, ConcurrentTransitionsStress) {
  const CCountedPtr<ZPStreamInfoChannel> table = Channel({VideoStream(1280, 720, 30.0)});
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) Refresh(table);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) rig.callbacks->EndDeliverySection();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      // StartReceiving expects the callbacks' lock to be held while the other two threads move the
      // level.
      rig.callbacks->GetCallbacksLock().Enter();
      StartReceiving();
      rig.callbacks->GetCallbacksLock().Leave();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Which thread ran last is unknown, so the link is brought down here; if it is already at llNone
  // this answers true and does nothing.
  ASSERT_TRUE(rig.callbacks->LinkTransition(llNone, nullptr));
  // Each completion was preceded by its own request, and the manager never
  // refused what the link level allowed.
  EXPECT_EQ(rig.LogCount("Error, connection completion rejected by connection link!"), 0u);
  // The totals depend on how the threads interleave, so the test compares them with each other:
  // each request must have ended in one disconnection.
  EXPECT_EQ(rig.link.requested.load(), rig.link.disconnected.load());
  EXPECT_EQ(rig.manager.GetState(), kConnectionIdle);
}

}  // namespace
