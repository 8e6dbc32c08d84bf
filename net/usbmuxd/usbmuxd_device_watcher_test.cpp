// The device watcher against the scripted fake usbmuxd service
// (tests/peers/usbmuxd_fake.py).
#include "net/usbmuxd/usbmuxd_device_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "base/objects/safe_new.h"
#include "net/testing/usbmuxd_test_fixture.h"

using namespace usbmuxd_test;

namespace {

CSocketDeadline WatcherDeadline() { return CSocketDeadline::FromNowMilliseconds(20000); }

class UsbmuxdWatcherTest : public UsbmuxdFakeTest {
 protected:
  // The service part of every script: "Listen" answered with Result 0.
  static std::string Listening() { return Expect() + "," + Send({Result(0)}); }

  UlqResult MakeWatcher(CUsbmuxdDeviceWatcherPtr& watcher) {
    return SafeNew(watcher, WatcherDeadline(), CCountedPtr<CRelayLogger>(mOwn.Get()), false);
  }
  // A working watcher for the script's connection.
  CUsbmuxdDeviceWatcherPtr Start(const std::string& script) {
    mFake.Script(script);
    CUsbmuxdDeviceWatcherPtr watcher;
    EXPECT_EQ(MakeWatcher(watcher), kResultSuccess);
    return watcher;
  }
  // Waits until the watcher has failed and the hub dropped its connection.
  static bool WaitForFailure(const CUsbmuxdDeviceWatcherPtr& watcher) {
    return WaitUntil([&] { return watcher->GetFailureCode() != 0 && !watcher->IsAttached(); });
  }

  CCountedPtr<CRecordingDeviceNotifier> mNotifier{new CRecordingDeviceNotifier};
};

TEST_F(UsbmuxdWatcherTest, StartsOnlyWhenListenIsAnsweredWithResultZero) {
  struct {
    const char* name;
    std::string reply;  // script steps after the "Listen" request
    UlqResult expected;
  } const cases[] = {
      {"Result 0", Send({Result(0)}), kResultSuccess},
      {"Result 2", Send({Result(2)}), kSocketStateError},
      {"Result 3", Send({Result(3)}), kSocketStateError},
      {"Result -1", Send({Result(-1)}), kSocketStateError},
      {"Result beyond int32", Send({Result("4294967296")}), kSocketStateError},
      {"Result without a number", Send({Text("<?xml?><plist><dict><key>MessageType</key>"
                                             "<string>Result</string></dict></plist>")}),
       kResultFail},
      {"an Attached reply", Send({Attached(5, "A")}), kResultFail},
      {"closed before the reply", Close(), kSocketEndOfStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mFake.Script("[" + Expect() + "," + c.reply + "," + Drain() + "]");
    CUsbmuxdDeviceWatcherPtr watcher;
    EXPECT_EQ(MakeWatcher(watcher), c.expected);
    if (c.expected == kResultSuccess) {
      ASSERT_TRUE(watcher);
      // The hub now selects the connection for reading.
      EXPECT_TRUE(watcher->IsAttached());
      EXPECT_EQ(CNetworkBonjourMultiplexHub::GetHubState(), 2);
      EXPECT_EQ(watcher->GetDeviceCount(), 0);
      EXPECT_EQ(watcher->GetDeviceAt(0, nullptr), 0);
      watcher = nullptr;
    } else {
      EXPECT_FALSE(watcher);
    }
    // The hub made for the watcher went with it.
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  // Each start sent one "Listen" request with the request tag.
  const auto requests = mFake.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) {
    EXPECT_EQ(request.tag, kUsbmuxdRequestTag);
    EXPECT_NE(request.text.find("<key>MessageType</key>\n\t\t<string>Listen</string>"),
              std::string::npos)
        << request.text;
  }
}

TEST_F(UsbmuxdWatcherTest, StartFailsWhenNothingListensOrNoSocketCanBeMade) {
  // A port nobody listens on: the connect result.
  CNetworkAddress closed;
  ASSERT_NO_FATAL_FAILURE(PointAtClosedPort(closed));
  // What a plain TCP socket answers there (the platforms differ).
  CNetworkStreamSocketPtr plain = ConnectStreamSocket(closed, nullptr, CDataTraits::Raw(1), CNetworkAddress());
  ASSERT_TRUE(plain);
  const UlqResult refused = plain->Connect(WatcherDeadline(), nullptr);
  EXPECT_LT(refused, 0);
  CUsbmuxdDeviceWatcherPtr watcher;
  EXPECT_EQ(MakeWatcher(watcher), refused);
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));

  // No factory makes a socket for the service.
  CNetworkSocketFactory* factories = ReplaceNetworkSocketFactoryList(nullptr);
  const UlqResult result = MakeWatcher(watcher);
  ReplaceNetworkSocketFactoryList(factories);
  EXPECT_EQ(result, kResultPointer);
  EXPECT_FALSE(watcher);
}

TEST_F(UsbmuxdWatcherTest, AnnouncementsUpdateTheMapAndReachTheNotifiers) {
  CUsbmuxdDeviceWatcherPtr watcher = Start(Steps({
      Listening(), Gate("a"),
      // Two packets in one segment; a repeated id takes the new properties.
      Send({Attached(5, "first"), Attached(5, "second")}), Gate("b"),
      Send({Attached(3, "three"), Attached(-5, "minus")}), Gate("c"),
      // Unknown id, then a known one; a Result, an unparseable text.
      Send({Detached(99), Detached(3), Result(0), Text("no plist")}), Drain()}));
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->AddNotifier(mNotifier));
  EXPECT_TRUE(mNotifier->Events().empty());

  mFake.Release("a");
  ASSERT_TRUE(mNotifier->WaitForCount(2));
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(5, "first"), Plus(5, "second")}));
  EXPECT_EQ(watcher->GetDeviceCount(), 1);
  UsbmuxdDeviceProperties properties;
  ASSERT_TRUE(watcher->GetDeviceProperties(5, &properties));
  EXPECT_STREQ(properties.mSerialNumber.GetText(), "second");
  EXPECT_EQ(properties.mProductID, 4776);
  EXPECT_EQ(properties.mLocationID, 0x14100000);
  EXPECT_EQ(properties.mConnectionSpeed, 480000000);
  EXPECT_EQ(CountLines("Usbmuxd attached: 5 properties: [UsbmuxdDeviceProperties mSerialNumber:"
                       "second mProductID:4776 mLocationID:336592896 "
                       "mConnectionSpeed:480000000]."),
            1u);

  mFake.Release("b");
  ASSERT_TRUE(mNotifier->WaitForCount(4));
  // Ids in ascending signed order.
  struct {
    int32_t index;
    int64_t id;
  } const positions[] = {{-1, -5}, {0, -5}, {1, 3}, {2, 5}, {3, 0}, {100, 0}};
  for (const auto& p : positions) {
    SCOPED_TRACE(p.index);
    EXPECT_EQ(watcher->GetDeviceAt(p.index, nullptr), p.id);
  }
  EXPECT_EQ(watcher->FindDeviceBySerial("second", &properties), 5);
  EXPECT_EQ(watcher->FindDeviceBySerial("SECOND", nullptr), 0);
  EXPECT_EQ(watcher->FindDeviceBySerial("first", nullptr), 0);

  // Addresses: by id, by serial, else the first device; the port is kept.
  struct {
    const char* name;
    CNetworkAddress address;
    bool found;
    int64_t id;
    const char* serial;
  } const addresses[] = {
      {"id", CNetworkAddress(9372, 3, nullptr), true, 3, "three"},
      {"id and another serial", CNetworkAddress(9372, 3, "minus"), true, 3, "three"},
      {"serial", CNetworkAddress(9372, 0, "second"), true, 5, "second"},
      {"absent serial", CNetworkAddress(9372, 0, "nobody"), true, -5, "minus"},
      {"nothing", CNetworkAddress(9372, 0, nullptr), true, -5, "minus"},
      {"absent id", CNetworkAddress(9372, 42, nullptr), false, 0, nullptr},
      {"IPv4", CNetworkAddress("127.0.0.1:9372"), false, 0, nullptr},
  };
  for (const auto& a : addresses) {
    SCOPED_TRACE(a.name);
    CNetworkAddress resolved;
    ASSERT_EQ(watcher->ResolveAddress(resolved, a.address), a.found);
    if (!a.found) continue;
    EXPECT_EQ(resolved, CNetworkAddress(9372, a.id, a.serial));
  }

  mFake.Release("c");
  ASSERT_TRUE(WaitForLines("Failed to parse Usbmuxd announcement: no plist.", 1));
  EXPECT_EQ(mNotifier->Events(),
            (std::vector<std::string>{Plus(5, "first"), Plus(5, "second"), Plus(3, "three"),
                                      Plus(-5, "minus"), "-99  0 0 0", Minus(3, "three")}));
  EXPECT_FALSE(watcher->GetDeviceProperties(3, nullptr));
  EXPECT_EQ(watcher->GetDeviceCount(), 2);
  EXPECT_EQ(CountLines("Usbmuxd detached: 99"), 1u);
  EXPECT_EQ(CountLines("Usbmuxd unknown message: 3"), 1u);
  EXPECT_EQ(watcher->GetFailureCode(), kResultSuccess);
}

TEST_F(UsbmuxdWatcherTest, NotifiersHearTheDevicesAttachedBeforeAndLeaveWithTheirDetach) {
  CUsbmuxdDeviceWatcherPtr watcher = Start(Steps(
      {Listening(), Send({Attached(7, "seven"), Attached(-2, "two")}), Mark("sent"), Drain()}));
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(mFake.WaitMark("sent"));
  ASSERT_TRUE(WaitUntil([&] { return watcher->GetDeviceCount() == 2; }));

  // Replayed at once, in ascending id order; a second add does nothing.
  ASSERT_TRUE(watcher->AddNotifier(mNotifier));
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(-2, "two"), Plus(7, "seven")}));
  EXPECT_FALSE(watcher->AddNotifier(mNotifier));
  EXPECT_EQ(mNotifier->Events().size(), 2u);

  ASSERT_TRUE(watcher->RemoveNotifier(mNotifier.Get()));
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(-2, "two"), Plus(7, "seven"),
                                                           Minus(-2, "two"), Minus(7, "seven")}));
  EXPECT_FALSE(watcher->RemoveNotifier(mNotifier.Get()));
  EXPECT_EQ(mNotifier->Events().size(), 4u);
  // The devices stay: only the notifier left.
  EXPECT_EQ(watcher->GetDeviceCount(), 2);
}

// A notifier may call back into the watcher from its call, on the same
// thread: here it leaves the watcher while the others are still being told.
class CLeavingNotifier : public CRecordingDeviceNotifier {
 public:
  explicit CLeavingNotifier(CUsbmuxdDeviceWatcher* watcher) : mWatcher(watcher) {}
  void DeviceAttached(const int64_t& id, const UsbmuxdDeviceProperties& properties) override {
    CRecordingDeviceNotifier::DeviceAttached(id, properties);
    mCount = mWatcher->GetDeviceCount();
    mLeft = mWatcher->RemoveNotifier(this);
  }
  CUsbmuxdDeviceWatcher* mWatcher;
  int32_t mCount = -1;
  bool mLeft = false;
};

TEST_F(UsbmuxdWatcherTest, NotifiersMayCallBackIntoTheWatcher) {
  CUsbmuxdDeviceWatcherPtr watcher =
      Start(Steps({Listening(), Gate("attach"), Send({Attached(8, "eight")}), Drain()}));
  ASSERT_TRUE(watcher);
  CCountedPtr<CLeavingNotifier> leaving(new CLeavingNotifier(watcher.Get()));
  ASSERT_TRUE(watcher->AddNotifier(leaving));
  ASSERT_TRUE(watcher->AddNotifier(mNotifier));
  mFake.Release("attach");
  ASSERT_TRUE(mNotifier->WaitForCount(1));
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(8, "eight")}));
  EXPECT_EQ(leaving->Events(), (std::vector<std::string>{Plus(8, "eight"), Minus(8, "eight")}));
  EXPECT_EQ(leaving->mCount, 1);
  EXPECT_TRUE(leaving->mLeft);
  EXPECT_FALSE(watcher->RemoveNotifier(leaving.Get()));
}

// A packet split over many segments is waited for, however many it takes;
// the watcher reads each segment as the hub finds the connection readable.
TEST_F(UsbmuxdWatcherTest, PacketsSplitOverManySegmentsAreDelivered) {
  const std::string packet = Attached(11, "split");
  // Cuts inside the header (5, 12) and inside the payload; more cuts than
  // the incomplete reads a closing service is allowed.
  const int64_t cuts[] = {0, 5, 12, 16, 40, 90, 200, 300};
  std::vector<std::string> steps = {Listening()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    steps.push_back(Send({packet}, cuts[i], cuts[i + 1]));
    steps.push_back(Mark("part" + std::to_string(i)));
    steps.push_back(Gate("part" + std::to_string(i)));
  }
  // The rest of the packet and a whole one behind it, in one segment.
  steps.push_back(Send({packet, Attached(12, "whole")}, cuts[std::size(cuts) - 1]));
  steps.push_back(Drain());
  std::string script = "[";
  for (size_t i = 0; i < steps.size(); ++i) script += (i ? "," : "") + steps[i];
  CUsbmuxdDeviceWatcherPtr watcher = Start(script + "]");
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->AddNotifier(mNotifier));

  // Each segment is taken by one call of the watcher, which logs the
  // unfinished read (the byte read times out at once) and goes on.
  const auto serviced = [&] {
    return CountLines("receiving a usbmuxd listing") + CountLines("Incomplete usbmuxd service read");
  };
  size_t before = 0;
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    ASSERT_TRUE(mFake.WaitMark("part" + std::to_string(i)));
    ASSERT_TRUE(WaitUntil([&] { return serviced() > before; })) << i;
    before = serviced();
    EXPECT_TRUE(mNotifier->Events().empty());
    mFake.Release("part" + std::to_string(i));
  }
  ASSERT_TRUE(mNotifier->WaitForCount(2));
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(11, "split"), Plus(12, "whole")}));
  EXPECT_EQ(watcher->GetFailureCode(), kResultSuccess);
  EXPECT_TRUE(watcher->IsAttached());
}

TEST_F(UsbmuxdWatcherTest, ServiceClosingFailsTheWatcherAndDetachesEveryDevice) {
  CUsbmuxdDeviceWatcherPtr watcher =
      Start(Steps({Listening(), Gate("attach"), Send({Attached(4, "four"), Attached(-9, "nine")}),
                   Gate("close"), Close()}));
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->AddNotifier(mNotifier));
  mFake.Release("attach");
  ASSERT_TRUE(mNotifier->WaitForCount(2));

  mFake.Release("close");
  ASSERT_TRUE(WaitForFailure(watcher));
  // Four reads without a byte are waited out, the fifth gives up.
  for (int count = 1; count <= 4; ++count) {
    EXPECT_EQ(CountLines("Incomplete usbmuxd service read, will complete on subsequent calls "
                         "(count == " +
                         std::to_string(count) + "."),
              1u);
  }
  EXPECT_EQ(CountLines("(count == 5."), 0u);
  EXPECT_EQ(CountLines("Device watcher disconnected from usbmuxd (" +
                       std::to_string(kSocketEndOfStream) + "), Apple's service probably died."),
            1u);
  EXPECT_EQ(CountLines("Device watcher failing, removing all devices."), 1u);
  EXPECT_EQ(watcher->GetFailureCode(), kSocketEndOfStream);
  // Every device detached, in ascending id order.
  EXPECT_EQ(mNotifier->Events(), (std::vector<std::string>{Plus(4, "four"), Plus(-9, "nine"),
                                                           Minus(-9, "nine"), Minus(4, "four")}));

  // Every query answers false or 0 now.
  CNetworkAddress resolved;
  EXPECT_FALSE(watcher->ResolveAddress(resolved, CNetworkAddress(9372, 4, nullptr)));
  EXPECT_FALSE(watcher->GetDeviceProperties(4, nullptr));
  EXPECT_EQ(watcher->GetDeviceAt(0, nullptr), 0);
  EXPECT_EQ(watcher->FindDeviceBySerial("four", nullptr), 0);
  EXPECT_EQ(watcher->GetDeviceCount(), 0);
  CCountedPtr<CRecordingDeviceNotifier> late(new CRecordingDeviceNotifier);
  EXPECT_FALSE(watcher->AddNotifier(late));
  EXPECT_TRUE(late->Events().empty());
  // The failed watcher let its notifier go: nothing is left to remove.
  EXPECT_TRUE(WaitUntil([&] { return mNotifier->GetReferenceCount() == 1; }));
  EXPECT_FALSE(watcher->RemoveNotifier(mNotifier.Get()));
  EXPECT_EQ(mNotifier->Events().size(), 4u);
}

// A notifier that holds its watcher, as the direct browser does; it notes
// its end.
class CHoldingNotifier : public CRecordingDeviceNotifier {
 public:
  explicit CHoldingNotifier(std::atomic<bool>& gone) : mGone(gone) {}
  ~CHoldingNotifier() override { mGone.store(true); }
  CUsbmuxdDeviceWatcherPtr watcher;

 private:
  std::atomic<bool>& mGone;
};

// When the service goes, a notifier that holds the watcher and is held by
// nobody else ends, and with it the watcher and the hub it took: neither
// keeps the other alive.
TEST_F(UsbmuxdWatcherTest, FailedWatcherAndAHoldingNotifierEndTogether) {
  std::atomic<bool> gone{false};
  {
    CUsbmuxdDeviceWatcherPtr watcher =
        Start(Steps({Listening(), Send({Attached(3, "three")}), Gate("go"), Close()}));
    ASSERT_TRUE(watcher);
    CCountedPtr<CHoldingNotifier> holder(new CHoldingNotifier(gone));
    holder->watcher = watcher;
    ASSERT_TRUE(watcher->AddNotifier(CUsbmuxdDeviceNotifierPtr(holder.Get())));
    ASSERT_TRUE(holder->WaitForCount(1));
  }
  mFake.Release("go");
  EXPECT_TRUE(WaitUntil([&] { return gone.load(); }));
  EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
}

// A packet the reader refuses stays in front of everything after it, and the
// connection stays readable: the watcher gives up on the connection at once
// instead of failing the same read on every pass of the hub.
TEST_F(UsbmuxdWatcherTest, UnreadablePacketFailsTheWatcherLikeALostConnection) {
  struct {
    const char* name;
    std::string packet;
    UlqResult code;
  } const cases[] = {
      {"one byte above the limit", Header(kUsbmuxdPacketSizeLimit + 1), kSerAtomTooLarge},
      {"length 2^31", Header(0x80000000LL), kSerAtomTooLarge},
      // An identity announcement whose payload is no identity item.
      {"bad identity announcement", R"({"kind":"text","text":"not an identity item","tag":)" +
                                        std::to_string(0x61554944) + "}",
       kSerLayoutError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string gate = std::string("bad ") + c.name;  // gates stay open
    CUsbmuxdDeviceWatcherPtr watcher =
        Start(Steps({Listening(), Send({Attached(1, "one")}), Gate(gate),
                     Send({c.packet, Attached(2, "two")}), Drain()}));
    ASSERT_TRUE(watcher);
    CCountedPtr<CRecordingDeviceNotifier> notifier(new CRecordingDeviceNotifier);
    ASSERT_TRUE(watcher->AddNotifier(notifier));
    ASSERT_TRUE(notifier->WaitForCount(1));
    mFake.Release(gate);
    ASSERT_TRUE(WaitForFailure(watcher));
    EXPECT_EQ(watcher->GetFailureCode(), c.code);
    EXPECT_EQ(notifier->Events(), (std::vector<std::string>{Plus(1, "one"), Minus(1, "one")}));
    EXPECT_EQ(CountLines("Error " + std::to_string(c.code) + " ("), 1u);
    EXPECT_EQ(CountLines("Device watcher disconnected from usbmuxd (" + std::to_string(c.code)),
              1u);
    watcher = nullptr;
    mGlobal->Clear();
    mOwn->Clear();
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }
}

}  // namespace
