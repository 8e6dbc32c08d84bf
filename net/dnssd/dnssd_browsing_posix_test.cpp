// Browsing, resolution and address lookup over the fake DNS-SD library.
#include "net/dnssd/dnssd_browsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_sync.h"
#include "net/testing/dnssd_session_fixture.h"

namespace {

// Records every notification as a line; can hold the hub thread inside a
// notification and remove another notifier from there.
class CRecordingNotifier : public CNetworkBonjourBrowsingNotifier {
 public:
  void RegistrationBatchComplete(uint32_t count) override {
    Record("batch " + std::to_string(count));
  }
  void RegistrationAdded(const CNetworkBonjourRegistration& registration) override {
    // The exchange empties the field as it reads it, so one notification is held and later ones
    // pass straight through. mInside opens before the wait, which lets the test thread know that
    // the hub thread is now stopped inside this call.
    if (CTestGate* hold = mHoldIn.exchange(nullptr)) {
      mInside.Open();
      hold->Wait();
    }
    // This runs on the hub thread, inside a notification, where the session already holds its
    // notifier lock; the removal works because that lock is recursive. While the field stays set,
    // each added service asks for the removal again.
    if (mRemoveOnAdd != nullptr && mSession != nullptr) {
      mSession->RemoveNotifier(CNetworkBonjourBrowsingNotifierPtr(mRemoveOnAdd));
    }
    // Recorded last, so an event seen by the test thread means that the hold and the removal above
    // are over.
    Record(std::string("added ") + registration.GetName() + "@" +
           std::to_string(registration.GetInterfaceIndex()));
  }
  void RegistrationRemoved(const CNetworkBonjourRegistration& registration) override {
    Record(std::string("removed ") + registration.GetName() + "@" +
           std::to_string(registration.GetInterfaceIndex()));
  }

  // Gives a copy taken under the lock, because the hub thread may append while the test thread
  // compares.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents.size();
  }

  std::atomic<CTestGate*> mHoldIn{nullptr};  // held once
  CTestGate mInside;
  // Raw pointers that hold no reference: the test keeps both objects alive, and changes the fields
  // only while the hub thread is not inside a notification that reads them.
  CNetworkBonjourBrowsingNotifier* mRemoveOnAdd = nullptr;
  CNetworkBonjourBrowsingSession* mSession = nullptr;

 private:
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(event);
  }
  std::mutex mMutex;
  std::vector<std::string> mEvents;
};

class DnssdBrowsingTest : public CDnssdFakeSessionTest {
 protected:
  // Browses on interface 0 with no name or domain, on the shared hub thread, and with a restart
  // limit of 3. The session takes its own reference to the notifier, so the caller's pointer must
  // already be counted.
  CCountedPtr<CNetworkBonjourBrowsingSession> Browse(CRecordingNotifier* notifier) {
    return CCountedPtr<CNetworkBonjourBrowsingSession>(new CNetworkBonjourBrowsingSession(
        CNetworkBonjourRegistration("_calzephrin._tcp", 0, nullptr, nullptr), mLogger,
        CNetworkBonjourBrowsingNotifierPtr(notifier), false, 3));
  }
};

// An added service with more replies to follow: the batch stays open until a reply comes without
// the MoreComing flag.
constexpr DNSServiceFlags kAddMore = kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing;

// Feeds one reply at a time and checks the whole event history after each, then the state, log and
// service list that an error leaves behind.
TEST_F(DnssdBrowsingTest, BatchesAddAndRemoveServicesAndTellTheNotifiers) {
  CCountedPtr<CRecordingNotifier> notifier(new CRecordingNotifier);
  CCountedPtr<CNetworkBonjourBrowsingSession> browse = Browse(notifier.Get());
  ASSERT_EQ(browse->GetState(), CNetworkBonjourSession::kStateRunning);
  void* ref = mFake.Latest(kFakeDnssdBrowse);
  const FakeDnssdCall call = mFake.Call(ref);
  EXPECT_STREQ(call.type, "_calzephrin._tcp");
  // The null domain must reach the library as null, not as an empty string.
  EXPECT_EQ(call.domainNull, 1);

  const char* type = "_calzephrin._tcp.";
  struct Step {
    FakeDnssdReply reply;
    std::vector<std::string> events;
  };
  // Each step holds one reply and the events it adds. A and B carry MoreComing, so no batch ends
  // until C, which gives "batch 1". Flags of 0 mean a removal that also ends its batch, and the
  // error reply still counts as batch 4.
  const Step steps[] = {
      {FakeBrowseReply(kAddMore, 2, "A", type, "local."), {"added A@2"}},
      {FakeBrowseReply(kAddMore, 2, "B", type, "local."), {"added B@2"}},
      {FakeBrowseReply(kDNSServiceFlagsAdd, 3, "C", type, "local."), {"added C@3", "batch 1"}},
      {FakeBrowseReply(0, 2, "B", type, "local."), {"removed B@2", "batch 2"}},
      // Added on interface 3: a removal on 2 is not that entry.
      {FakeBrowseReply(0, 2, "C", type, "local."), {"batch 3"}},
      {FakeBrowseReply(0, 0, "", "", "", -65537), {"batch 4"}},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    ASSERT_TRUE(mFake.Post(ref, step.reply));
    expected.insert(expected.end(), step.events.begin(), step.events.end());
    // The wait ends as soon as enough events are there; the exact comparison after it catches a
    // wrong order or one event too many.
    ASSERT_TRUE(WaitUntil([&] { return notifier->Count() >= expected.size(); }));
    EXPECT_EQ(notifier->Events(), expected);
  }
  EXPECT_TRUE(WaitForLine("Could not find entry for removed Bonjour service "
                          "[RegType:_calzephrin._tcp. Name:C Domain:local. InterfaceIndex:2]"));
  EXPECT_EQ(browse->GetState(), CNetworkBonjourSession::kStateFailed);
  EXPECT_EQ(browse->GetErrorCode(), -65537);
  // Unlike the details of a resolution, the services stay readable after a failure. B was removed,
  // so A on interface 2 and C on interface 3 are left, in the order they were found.
  const std::vector<CNetworkBonjourRegistration> services = browse->GetServices();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_STREQ(services[0].GetName(), "A");
  EXPECT_STREQ(services[1].GetName(), "C");
  EXPECT_NE(Text(browse.Get()).find(
                " Services:[0:[RegType:_calzephrin._tcp. Name:A Domain:local. InterfaceIndex:2] "
                "1:[RegType:_calzephrin._tcp. Name:C Domain:local. InterfaceIndex:3]]]"),
            std::string::npos)
      << Text(browse.Get());
}

// Covers both ways to remove a notifier during a round: from inside another notifier on the hub
// thread, and from a different thread that has to wait.
TEST_F(DnssdBrowsingTest, ARemovedNotifierIsNotCalledAgain) {
  CCountedPtr<CRecordingNotifier> first(new CRecordingNotifier);
  CCountedPtr<CRecordingNotifier> second(new CRecordingNotifier);
  CCountedPtr<CRecordingNotifier> third(new CRecordingNotifier);
  CCountedPtr<CNetworkBonjourBrowsingSession> browse = Browse(first.Get());
  // False because the list already holds the notifier given to the constructor.
  EXPECT_FALSE(browse->AddNotifier(CNetworkBonjourBrowsingNotifierPtr(second.Get())));
  EXPECT_FALSE(browse->AddNotifier(CNetworkBonjourBrowsingNotifierPtr(third.Get())));
  void* ref = mFake.Latest(kFakeDnssdBrowse);

  // Removed by a notifier called before it in the same round.
  first->mSession = browse.Get();
  first->mRemoveOnAdd = second.Get();
  ASSERT_TRUE(mFake.Post(ref, FakeBrowseReply(kDNSServiceFlagsAdd, 1, "A", "_t.", "local.")));
  // Third stands behind second in the list. Once it has its two events, the added service and the
  // end of the batch, the round has passed second's place, so a count of 0 there is final.
  ASSERT_TRUE(WaitUntil([&] { return third->Count() >= 2; }));
  EXPECT_EQ(second->Count(), 0u);
  first->mRemoveOnAdd = nullptr;

  // Removed from the owner's thread while the hub thread is inside a
  // notification: the removal waits for that round, and nothing reaches the
  // notifier after it returned.
  CTestGate release;
  first->mHoldIn = &release;
  ASSERT_TRUE(mFake.Post(ref, FakeBrowseReply(kDNSServiceFlagsAdd, 1, "B", "_t.", "local.")));
  // Without this wait the removal could run before the notification began, and there would be
  // nothing for it to wait for.
  ASSERT_TRUE(first->mInside.Wait());
  std::atomic<bool> removed{false};
  size_t countAtRemoval = 0;
  // The removal needs its own thread: it blocks until the round ends, and the round ends only
  // after this thread opens the gate below.
  std::thread owner([&] {
    EXPECT_TRUE(browse->RemoveNotifier(CNetworkBonjourBrowsingNotifierPtr(third.Get())));
    // Read as soon as the removal returns. The number is taken rather than fixed, because it
    // depends on how much of B's round reached third before the removal got the lock.
    countAtRemoval = third->Count();
    removed = true;
  });
  // The hub thread is still held in first's notification, so the removal cannot have returned yet.
  EXPECT_FALSE(removed.load());
  release.Open();
  // The join also makes the plain countAtRemoval written by that thread readable here.
  owner.join();
  ASSERT_TRUE(mFake.Post(ref, FakeBrowseReply(kDNSServiceFlagsAdd, 1, "C", "_t.", "local.")));
  // First gets two events for each of A, B and C, so the sixth shows that C's round has reached
  // its batch end.
  ASSERT_TRUE(WaitUntil([&] { return first->Count() >= 6; }));
  EXPECT_EQ(third->Count(), countAtRemoval);
  // The entry is already gone, so a second removal finds nothing.
  EXPECT_FALSE(browse->RemoveNotifier(CNetworkBonjourBrowsingNotifierPtr(third.Get())));
}

// Holds the only reference to its session and lets it go when told of a
// service: the session's last reference drops inside its own reply.
class CDroppingNotifier : public CNetworkBonjourBrowsingNotifier {
 public:
  void RegistrationAdded(const CNetworkBonjourRegistration&) override {
    // The flag is set after the reference is dropped, so a test thread that sees it knows the drop
    // is done.
    mSession = nullptr;
    mDropped.store(true);
  }
  // The session refers to this notifier and the notifier to the session; the drop in
  // RegistrationAdded breaks that cycle, and without it neither would be freed.
  CCountedPtr<CNetworkBonjourBrowsingSession> mSession;
  std::atomic<bool> mDropped{false};
};

TEST_F(DnssdBrowsingTest, ASessionDroppedInsideItsOwnReplyEndsAfterTheReply) {
  CCountedPtr<CDroppingNotifier> notifier(new CDroppingNotifier);
  notifier->mSession = CCountedPtr<CNetworkBonjourBrowsingSession>(new CNetworkBonjourBrowsingSession(
      CNetworkBonjourRegistration("_calzephrin._tcp", 0, nullptr, nullptr), mLogger,
      CNetworkBonjourBrowsingNotifierPtr(notifier.Get()), false, 3));
  // The test reads mSession only before the reply is posted, as the hub thread clears it from then
  // on.
  ASSERT_EQ(notifier->mSession->GetState(), CNetworkBonjourSession::kStateRunning);
  void* ref = mFake.Latest(kFakeDnssdBrowse);
  // The reply goes on after the notifier (the batch's end is told too), and
  // the library after the reply: the session must still be there.
  ASSERT_TRUE(mFake.Post(ref, FakeBrowseReply(kDNSServiceFlagsAdd, 1, "A", "_t.", "local.")));
  ASSERT_TRUE(WaitUntil([&] { return notifier->mDropped.load(); }));
  EXPECT_TRUE(WaitForLine("Bonjour session ref (void *) 0x"));
  // Polled, because the session ends on its own time after the reply; zero live refs shows that
  // the browse was given back to the library.
  EXPECT_TRUE(WaitUntil([&] { return mFake.liveCount() == 0; }));
}

// Follows a resolution through its states: Pending while more answers are announced, Running once
// the batch is complete, and Failed after a late error.
TEST_F(DnssdBrowsingTest, AResolutionListsEveryAnswerOfItsBatchOnceComplete) {
  CCountedPtr<CNetworkBonjourResolution> resolution(new CNetworkBonjourResolution(
      CNetworkBonjourRegistration("_calzephrin._tcp.", 2, "Phone", "local."), mLogger, false));
  void* ref = mFake.Latest(kFakeDnssdResolve);
  const FakeDnssdCall call = mFake.Call(ref);
  EXPECT_STREQ(call.name, "Phone");
  EXPECT_STREQ(call.domain, "local.");
  EXPECT_EQ(call.interfaceIndex, 2u);

  // The TXT data is a length byte before each pair: 5 for "ZPr=1" and 3 for "N=x", so 1 + 5 + 1 +
  // 3 = 10 bytes. The length is passed explicitly to match.
  ASSERT_TRUE(mFake.Post(ref, FakeResolveReply(kDNSServiceFlagsMoreComing, 2, "phone.local.",
                                               9372, std::string("\x05ZPr=1\x03N=x", 10))));
  ASSERT_TRUE(WaitForLine("Bonjour resolution found on interface 2: [Port:9372 "
                          "Host:phone.local. TXTRecord:[0:[ZPr=1] 1:[N=x]]]"));
  // The answer is already logged and stored, but MoreComing keeps the session Pending, and details
  // are handed out only when Running.
  EXPECT_EQ(resolution->GetState(), CNetworkBonjourSession::kStatePending);
  EXPECT_TRUE(resolution->GetDetails().empty());
  EXPECT_NE(Text(resolution.Get()).find(" Details:[]]"), std::string::npos);

  // No MoreComing flag, so this answer completes the batch. It comes from interface 3 and is kept
  // beside the first one, not in place of it.
  ASSERT_TRUE(mFake.Post(ref, FakeResolveReply(0, 3, "phone.local.", 9372, "")));
  ASSERT_TRUE(WaitUntil([&] { return resolution->GetState() == CNetworkBonjourSession::kStateRunning; }));
  const std::vector<CNetworkBonjourServiceDetails> details = resolution->GetDetails();
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].GetPort(), 9372);
  EXPECT_STREQ(details[0].GetHost(), "phone.local.");
  EXPECT_EQ(details[0].GetTXTRecord().GetCount(), 2);
  // An empty TXT record gives no pairs, and the printed details then leave out the TXTRecord part.
  EXPECT_EQ(details[1].GetTXTRecord().GetCount(), 0);
  EXPECT_NE(Text(resolution.Get()).find(
                " Details:[0:[Port:9372 Host:phone.local. TXTRecord:[0:[ZPr=1] 1:[N=x]]] "
                "1:[Port:9372 Host:phone.local.]]]"),
            std::string::npos)
      << Text(resolution.Get());
  EXPECT_TRUE(WaitForLine("Bonjour resolution complete: [RegType:_calzephrin._tcp."));

  // An error after completion still fails the session, and the two answers found before are no
  // longer handed out.
  ASSERT_TRUE(mFake.Post(ref, FakeResolveReply(0, 2, "", 0, "", -65537)));
  ASSERT_TRUE(WaitUntil([&] { return resolution->GetState() == CNetworkBonjourSession::kStateFailed; }));
  EXPECT_TRUE(resolution->GetDetails().empty());
  EXPECT_TRUE(WaitForLine("Bonjour delayed resolution error -65537 for browse result "
                          "[RegType:_calzephrin._tcp. Name:Phone Domain:local. InterfaceIndex:2]"));
}

TEST_F(DnssdBrowsingTest, ALookupAsksForWhatItWasGiven) {
  struct Case {
    bool ipv4, ipv6, multicast, longLived;
    uint32_t interfaceIndex;
    DNSServiceProtocol protocol;
    DNSServiceFlags flags;
    const char* suffix;
  };
  // Protocol is 1 for IPv4, 2 for IPv6, 3 for both and 0 when neither is asked for. Flags are
  // 0x400 for multicast and 0x100 for long-lived, so both give 0x500. The query text names the
  // interface only when it is not 0.
  const Case cases[] = {
      {true, false, false, false, 0, 1, 0, "] V4"},
      {false, false, true, false, 0, 0, 0x400, "] Multicast"},
      {true, true, false, true, 5, 3, 0x100, "] Long-lived Interface:5 V4 V6"},
      {false, true, true, true, 0, 2, 0x500, "] Multicast Long-lived V6"},
  };
  const CNetworkBonjourServiceDetails details(9372, "phone.local.", CNetworkBonjourTXTRecord());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
        details, mLogger, c.interfaceIndex, c.ipv4, c.ipv6, c.multicast, c.longLived, false,
        UlqTimeout<0>::Forever()));
    // Latest gives the newest address lookup, so it must be read before the next case starts
    // another.
    const FakeDnssdCall call = mFake.Call(mFake.Latest(kFakeDnssdGetAddrInfo));
    EXPECT_EQ(call.protocol, c.protocol);
    EXPECT_EQ(call.flags, c.flags);
    EXPECT_EQ(call.interfaceIndex, c.interfaceIndex);
    EXPECT_STREQ(call.host, "phone.local.");
    EXPECT_EQ(std::string(lookup->GetQueryText().GetText()),
              std::string("[Port:9372 Host:phone.local.") + c.suffix);
  }
}

// Every address found carries the port of the details looked up; a reply
// without the Add flag takes its address away; only the first answer sets
// the expiry; a reply without an IP address adds nothing.
TEST_F(DnssdBrowsingTest, ALookupKeepsTheAddressesPresent) {
  const CNetworkBonjourServiceDetails details(9372, "phone.local.", CNetworkBonjourTXTRecord());
  CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
      details, mLogger, 0, false, false, true, false, false, UlqTimeout<0>::Forever()));
  void* ref = mFake.Latest(kFakeDnssdGetAddrInfo);
  const uint8_t v4[4] = {192, 168, 1, 20};
  const uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  // Formats a fresh copy of the addresses on each call; the list is empty unless the lookup is
  // Running.
  auto texts = [&] {
    std::vector<std::string> all;
    for (const CNetworkAddress& address : lookup->GetAddresses()) {
      CStringBuilder text;
      text << address;
      all.push_back(text.GetText());
    }
    return all;
  };

  // The times before and after the replies bracket the moment at which the expiry is worked out.
  const int64_t before = UTimeBase::Now();
  ASSERT_TRUE(mFake.Post(ref, FakeAddressReply(kAddMore, 1, 4, v4, 120)));
  ASSERT_TRUE(mFake.Post(ref, FakeAddressReply(kAddMore, 1, 6, v6, 5)));
  // Family 99 is not an IP family, so no address is added, yet the missing MoreComing flag still
  // completes the batch and makes the lookup Running.
  ASSERT_TRUE(mFake.Post(ref, FakeAddressReply(kDNSServiceFlagsAdd, 1, 99, v4, 5)));
  ASSERT_TRUE(WaitUntil([&] { return lookup->GetState() == CNetworkBonjourSession::kStateRunning; }));
  const int64_t after = UTimeBase::Now();
  EXPECT_EQ(texts(), (std::vector<std::string>{"192.168.1.20:9372", "[2001:db8::5]:9372"}));
  // 120 seconds are 120000000000 nanoseconds. Had the second answer's 5 seconds replaced the
  // first, the expiry would fall far below this lower bound.
  EXPECT_GE(lookup->GetExpiry(), before + 120000000000LL);
  EXPECT_LE(lookup->GetExpiry(), after + 120000000000LL);

  ASSERT_TRUE(mFake.Post(ref, FakeAddressReply(0, 1, 4, v4, 0)));
  // The state is Running before and after this reply, so the wait watches the list itself.
  ASSERT_TRUE(WaitUntil([&] { return lookup->GetAddresses().size() == 1; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"[2001:db8::5]:9372"}));
  EXPECT_NE(Text(lookup.Get()).find(" Addresses:[0:[2001:db8::5]:9372]]"), std::string::npos)
      << Text(lookup.Get());

  // An error reply may carry a null address; it fails the lookup, and the IPv6 address still
  // present is no longer handed out.
  ASSERT_TRUE(mFake.Post(ref, FakeAddressReply(0, 1, 0, nullptr, 0, -65537)));
  ASSERT_TRUE(WaitUntil([&] { return lookup->GetState() == CNetworkBonjourSession::kStateFailed; }));
  EXPECT_EQ(lookup->GetErrorCode(), -65537);
  EXPECT_TRUE(lookup->GetAddresses().empty());
  EXPECT_TRUE(WaitForLine("Bonjour delayed resolution error -65537 for address lookup [Port:9372 "
                          "Host:phone.local.] hostname phone.local. : "));
}

}  // namespace
