#include "streaming/discovery/direct_service_browser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/objects/safe_new.h"
#include "net/testing/usbmuxd_test_fixture.h"
#include "streaming/discovery/testing/direct_phone_fixture.h"
#include "streaming/discovery/testing/scripted_browser.h"

namespace {

using namespace usbmuxd_test;

constexpr const char* kUsbPhoneTXT = "txt=ZPr:2,N:UG9ja2V0,V:AAECAwQFBgcICQoLDA0ODw,D:A7AwpiopKJ";

std::string TunnelTo(const CNetworkAddress& phone) {
  return R"({"op":"tunnel","port":)" + std::to_string(phone.GetPort()) + "}";
}

// A started direct browser with a watcher on the fake usbmuxd service.
class UsbDirectBrowserTest : public DirectPhoneTest {
 protected:
  void SetUp() override {
    DirectPhoneTest::SetUp();
    ASSERT_TRUE(mUsbmuxd.Start()) << mUsbmuxd.GetError();
    SetUsbmuxdServiceAddressForTesting(&mUsbmuxd.GetAddress());
  }
  void TearDown() override {
    mHandle = nullptr;
    // The browser's thread lets go of it after it ended.
    if (mBrowser) {
      EXPECT_TRUE(WaitUntil([&] { return mBrowser->GetReferenceCount() == 1; }));
    }
    mBrowser = nullptr;
    SetUsbmuxdServiceAddressForTesting(nullptr);
    mUsbmuxd.Stop();
    DirectPhoneTest::TearDown();
  }

  // The watcher connection (Listen answered, then the announcements), then
  // the scripts of the tunnel connections, in the order they are made.
  void StartBrowser(std::initializer_list<std::string> watcherSteps,
                    std::initializer_list<std::string> tunnels = {}) {
    mUsbmuxd.Script(Steps(watcherSteps));
    for (const std::string& tunnel : tunnels) mUsbmuxd.Script(tunnel);
    TSafeNewRecord<CUsbmuxdDeviceWatcher> watcher;
    ASSERT_EQ(SafeNew(watcher, CSocketDeadline::FromNowMilliseconds(10000), mLogger, false), 0);
    mBrowser = ZPDirectServiceBrowserPtr(
        new ZPDirectServiceBrowser(mLogger, CUsbmuxdDeviceWatcherPtr(watcher.object)));
    mBrowser->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(mNotifier.Get()));
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mBrowser.Get())), 0);
  }

  size_t CountOwnLines(const std::string& text) {
    size_t count = 0;
    for (const auto& line : mRecorder->Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }

  // Whether the browser still holds a service description of the phone (removing it).
  bool StillHeld(int64_t id, const char* serial) {
    return mBrowser->RemoveDirectServiceSpec(MakeUsbmuxdDirectServiceSpec(id, serial));
  }

  CUsbmuxdFakeService mUsbmuxd;
  ZPDirectServiceBrowserPtr mBrowser;
  ZPServiceBrowserHandle mHandle;
  CRecordingServiceNotifierPtr mNotifier{new CRecordingServiceNotifier};
};

// A direct browser without a watcher, fed with service descriptions of a
// phone on the network.
class NetworkDirectBrowserTest : public DirectPhoneTest {
 protected:
  void SetUp() override {
    DirectPhoneTest::SetUp();
    mBrowser = ZPDirectServiceBrowserPtr(new ZPDirectServiceBrowser(mLogger, CUsbmuxdDeviceWatcherPtr()));
    mBrowser->AddServiceNotifier(CCountedPtr<ZPServiceNotifier>(mNotifier.Get()));
    ASSERT_EQ(MakeServiceBrowserHandle(mHandle, CCountedPtr<ZPServiceBrowser>(mBrowser.Get())), 0);
  }
  void TearDown() override {
    mHandle = nullptr;
    if (mBrowser) {
      EXPECT_TRUE(WaitUntil([&] { return mBrowser->GetReferenceCount() == 1; }));
    }
    mBrowser = nullptr;
    DirectPhoneTest::TearDown();
  }

  ZPDirectServiceBrowserPtr mBrowser;
  ZPServiceBrowserHandle mHandle;
  CRecordingServiceNotifierPtr mNotifier{new CRecordingServiceNotifier};
};

TEST_F(NetworkDirectBrowserTest, AServiceDescriptionCountsAsBrowsingUntilItIsRemoved) {
  // While the browser moves the description along (made into a service,
  // pending, announced, listed), another thread asks all the time: it must
  // never hear "not browsing" while the description is held. A look counts
  // only when the description was held before it started and still is after
  // it ended.
  Greet(kUsbPhoneTXT);
  std::atomic<int32_t> heldRound{0};  // the round whose description is held, 0 for none
  std::atomic<bool> stop{false};
  std::atomic<int32_t> wrong{0};
  std::thread asker([&] {
    while (!stop.load()) {
      const int32_t before = heldRound.load();
      const bool browsing = mBrowser->IsBrowsing();
      if (before != 0 && heldRound.load() == before && !browsing) ++wrong;
    }
  });
  constexpr int32_t kRounds = 40;
  for (int32_t round = 1; round <= kRounds && !HasFailure(); ++round) {
    const ZPDirectServiceSpec spec = DirectTestSpec({mPhone.GetAddress()});
    ASSERT_TRUE(mBrowser->AddDirectServiceSpec(spec));
    heldRound.store(round);
    EXPECT_TRUE(mNotifier->WaitForCount(static_cast<size_t>(2 * round - 1)));
    heldRound.store(0);
    EXPECT_TRUE(mBrowser->RemoveDirectServiceSpec(spec));
    EXPECT_TRUE(mNotifier->WaitForCount(static_cast<size_t>(2 * round)));
  }
  stop.store(true);
  asker.join();
  EXPECT_EQ(wrong.load(), 0);
  // The last removal is told before the service leaves the list.
  EXPECT_TRUE(WaitUntil([&] { return !mBrowser->IsBrowsing(); }));
}

TEST(UsbmuxdDirectSpecTest, TenAddressesOnThePhonePorts) {
  const std::string serial(100, 's');
  const ZPDirectServiceSpec spec = MakeUsbmuxdDirectServiceSpec(42, serial.c_str());
  const uint16_t ports[] = {9372, 9373, 9372, 9374, 9372, 9372, 9372, 9373, 9372, 9372};
  ASSERT_EQ(spec.mTentativeAddresses.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(spec.mTentativeAddresses[i],
              CNetworkAddress(ports[i], 42, serial.substr(0, 87).c_str())) << i;
  }
  EXPECT_EQ(spec.mRetryInterval, 2'000'000'000);
  EXPECT_EQ(spec.mGiveUpTimeout, INT64_MAX);
  EXPECT_EQ(spec.mProtocolVersions.version, 0x10000);
  EXPECT_EQ(spec.mProtocolVersions.minimum, 0x10000);
  EXPECT_EQ(spec.mProtocolVersions.maximum, 0x1FFFF);
  EXPECT_EQ(spec.mRequestedRegistration, MakeServiceRegistration(nullptr, false));
  EXPECT_EQ(spec.Compare(MakeUsbmuxdDirectServiceSpec(42, serial.c_str())), 0);
  EXPECT_NE(spec.Compare(MakeUsbmuxdDirectServiceSpec(43, serial.c_str())), 0);
}

TEST_F(UsbDirectBrowserTest, AttachedPhoneResolvesThroughTheTunnel) {
  Greet(kUsbPhoneTXT);
  // The first attempt (9372) is refused, the second (9373) reaches the phone,
  // whose answer the daemon holds back for a while, as a busy daemon or a
  // phone slow to take its connection does.
  StartBrowser({Expect(), Send({Result(0), Attached(7, "abc")}), Gate("detach"),
                Send({Detached(7)}), Gate("end")},
               {Steps({Expect(), Send({Result(3)})}),
                Steps({Expect(), Mark("asked"), Gate("answer"), Send({Result(0)}),
                       TunnelTo(mPhone.GetAddress())})});
  ASSERT_TRUE(mUsbmuxd.WaitMark("asked"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  mUsbmuxd.Release("answer");

  ASSERT_TRUE(mNotifier->WaitForCount(1));
  EXPECT_EQ(mNotifier->Events()[0], "+[USID:%:00010203-0405-0607-0809-0a0b0c0d0e0f:%:0:%:0]");
  const ZPResolvingServicePtr service = mBrowser->WaitForServiceAt(0, UlqTimeout<0>(INT64_MIN));
  ASSERT_TRUE(service);
  EXPECT_STREQ(service->GetSessionID(ZPSessionIDKind::Preferred).mName.GetText(), "Pocket");
  ASSERT_EQ(service->GetAddresses().size(), 1u);
  EXPECT_EQ(service->GetAddresses().front().mAddress, CNetworkAddress(9373, 7, "abc"));
  const std::vector<CUsbmuxdFakeService::CRequest> requests = mUsbmuxd.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].text.find("Listen"), std::string::npos);
  EXPECT_NE(requests[1].text.find("<integer>39972</integer>"), std::string::npos);  // 9372
  EXPECT_NE(requests[2].text.find("<integer>40228</integer>"), std::string::npos);  // 9373

  // The detach takes the listed service away.
  mUsbmuxd.Release("detach");
  ASSERT_TRUE(mNotifier->WaitForCount(2));
  EXPECT_EQ(mNotifier->Events()[1][0], '-');
  EXPECT_FALSE(StillHeld(7, "abc"));
  mUsbmuxd.Release("end");
}

TEST_F(UsbDirectBrowserTest, DetachWhileTheTunnelIsOpening) {
  // The tunnel's Connect is held unanswered: the service waits for the
  // daemon's answer and counts as browsing meanwhile.
  StartBrowser({Expect(), Send({Result(0), Attached(1, "one")}), Gate("detach"),
                Send({Detached(1)}), Gate("end")},
               {Steps({Expect(), Mark("connecting"), Gate("never")})});
  ASSERT_TRUE(mUsbmuxd.WaitMark("connecting"));
  EXPECT_TRUE(mBrowser->IsBrowsing());
  mUsbmuxd.Release("detach");
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("removing direct service spec") >= 1; }));
  EXPECT_FALSE(StillHeld(1, "one"));
  mUsbmuxd.Release("end");
  mUsbmuxd.Release("never");
}

TEST_F(UsbDirectBrowserTest, DetachFromTheRetryList) {
  // The tunnel opens and closes at once: the service fails and waits 2 s.
  StartBrowser({Expect(), Send({Result(0), Attached(2, "two")}), Gate("detach"),
                Send({Detached(2)}), Mark("detached"), Gate("end")},
               {Steps({Expect(), Send({Result(0)}), Close()})});
  EXPECT_TRUE(WaitUntil([&] { return CountLines("Incomplete ZPDirectService read") >= 1; }));
  EXPECT_TRUE(WaitUntil([&] { return !mBrowser->IsBrowsing(); }));
  mUsbmuxd.Release("detach");
  ASSERT_TRUE(mUsbmuxd.WaitMark("detached"));
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("removing direct service spec") >= 1; }));
  EXPECT_FALSE(StillHeld(2, "two"));
  mUsbmuxd.Release("end");
}

TEST_F(UsbDirectBrowserTest, PhoneAttachedTwiceLeavesNothingAfterOneDetach) {
  StartBrowser({Expect(), Send({Result(0), Attached(3, "three"), Attached(3, "three")}),
                Mark("attached"), Gate("detach"), Send({Detached(3)}), Mark("detached"),
                Gate("end")});
  ASSERT_TRUE(mUsbmuxd.WaitMark("attached"));
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("adding direct service spec") >= 1; }));
  mUsbmuxd.Release("detach");
  ASSERT_TRUE(mUsbmuxd.WaitMark("detached"));
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("removing direct service spec") >= 1; }));
  EXPECT_FALSE(StillHeld(3, "three"));
  mUsbmuxd.Release("end");
}

TEST_F(UsbDirectBrowserTest, DevicesAnnouncedWhileServicesAreMadeNeverDeadlock) {
  // Forty phones come and go in one burst while the browser's thread makes
  // and polls their services (each attaching to the hub whose thread is
  // announcing the devices).
  std::string burst = R"({"op":"send","packets":[)";
  for (int64_t id = 1; id <= 40; ++id) {
    burst += (id > 1 ? "," : "") + Attached(id, "s" + std::to_string(id));
  }
  for (int64_t id = 1; id <= 40; id += 2) burst += "," + Detached(id);
  burst += "]}";
  StartBrowser({Expect(), Send({Result(0)}), burst, Mark("sent"), Gate("end")});
  ASSERT_TRUE(mUsbmuxd.WaitMark("sent"));
  // The watcher takes one announcement a pass: wait for the twenty detaches.
  EXPECT_TRUE(WaitUntil([&] { return CountOwnLines("removing direct service spec") >= 20; }));
  // Twenty phones stay; their service descriptions are held somewhere in the browser.
  EXPECT_TRUE(WaitUntil([&] {
    for (int64_t id = 2; id <= 40; id += 2) {
      if (!StillHeld(id, ("s" + std::to_string(id)).c_str())) return false;
      mBrowser->AddDirectServiceSpec(MakeUsbmuxdDirectServiceSpec(id, ("s" + std::to_string(id)).c_str()));
    }
    return true;
  }));
  for (int64_t id = 1; id <= 40; id += 2) EXPECT_FALSE(StillHeld(id, ("s" + std::to_string(id)).c_str()));
  // Stopping the browser (which detaches every phone) ends.
  mHandle = nullptr;
  mUsbmuxd.Release("end");
}

}  // namespace
