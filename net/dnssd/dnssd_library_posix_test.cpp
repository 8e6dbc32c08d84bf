// The Linux loader over a fake library that, like Avahi's, has no
// DNSServiceGetAddrInfo (and here no DNSServiceResolve either): a missing
// entry fails as an absent library does, and address lookups are answered
// from A and AAAA queries.
#include "net/dnssd/dnssd_library.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_browsing.h"
#include "net/testing/dnssd_fake.h"

namespace {

// Drives address lookups that the loader assembles from record queries and checks what the
// caller's callback receives. RecordAddress flattens each reply into a plain record appended to
// the vector passed as context, so it outlives the callback's address pointer and can be compared
// field by field. Tests holding a reference post a reply on one query and call DnssdProcessResult,
// which runs the callback on the same thread; the session test posts replies and waits for the
// addresses to appear. Each test releases what it made and then expects the fake's live count to
// be zero.
struct CRecordedAddressReply {
  DNSServiceFlags flags;
  uint32_t interfaceIndex;
  DNSServiceErrorType error;
  std::string hostName;
  int32_t family;  // 0 for no address
  std::string text;
  uint32_t scope;
  uint32_t ttl;
};

// The context must be the vector handed to DnssdGetAddrInfo, and it must outlive the reference. A
// reply without an address, such as an error, is still recorded, with family 0 and empty text.
void RecordAddress(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                   DNSServiceErrorType error, const char* hostName, const sockaddr* address,
                   uint32_t ttl, void* context) {
  CRecordedAddressReply reply{flags, interfaceIndex, error, hostName != nullptr ? hostName : "",
                              0, "", 0, ttl};
  // Zero-filled, so the text stays an empty string when neither branch writes to it. 64 bytes
  // exceed the longest IPv6 text form.
  char text[64] = {};
  if (address != nullptr && address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    reply.family = 4;
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (address != nullptr && address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    reply.family = 6;
    reply.scope = in6->sin6_scope_id;
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  reply.text = text;
  static_cast<std::vector<CRecordedAddressReply>*>(context)->push_back(reply);
}

class DnssdStandInTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a fake
  // that did not load.
  void SetUp() override { ASSERT_TRUE(mFake.IsLoaded()) << mFake.Error(); }

  CFakeDnssd mFake{TARNIX_FAKE_DNSSD_PARTIAL_LIBRARY};
};

TEST_F(DnssdStandInTest, AMissingEntryAnswersServiceNotRunning) {
  DNSServiceRef ref = nullptr;
  EXPECT_EQ(DnssdResolve(&ref, 0, 0, "a", "_x._tcp", nullptr, nullptr, nullptr),
            kDNSServiceErr_ServiceNotRunning);
  // Browse succeeding shows that the library itself is loaded, so the error above comes from the
  // one missing entry.
  EXPECT_EQ(DnssdBrowse(&ref, 0, 0, "_x._tcp", nullptr, nullptr, nullptr), kDNSServiceErr_NoError);
  EXPECT_NE(DnssdRefSockFD(ref), kInvalidSocketHandle);
  DnssdRefDeallocate(ref);
  EXPECT_EQ(mFake.liveCount(), 0);
}

TEST_F(DnssdStandInTest, AskedProtocolsChooseTheQueries) {
  struct Case {
    DNSServiceProtocol protocol;
    std::vector<uint16_t> types;
  };
  // The protocol is a bit mask: 1 asks for IPv4, 2 for IPv6. With 2 the IPv4 bit is clear and the
  // mask is not empty, so only AAAA is queried; with 0 the mask is empty and both are.
  const Case cases[] = {{0, {kDnsRecordTypeA, kDnsRecordTypeAAAA}},
                        {1, {kDnsRecordTypeA}},
                        {2, {kDnsRecordTypeAAAA}},
                        {3, {kDnsRecordTypeA, kDnsRecordTypeAAAA}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    std::vector<CRecordedAddressReply> replies;
    DNSServiceRef ref = nullptr;
    ASSERT_EQ(DnssdGetAddrInfo(&ref, kDNSServiceFlagsForceMulticast, 4, c.protocol, "phone.local.",
                               &RecordAddress, &replies),
              kDNSServiceErr_NoError);
    // Counts the library's own references, one per query; the combined reference handed to the
    // caller is not among them. Stopping here on a mismatch keeps the loop from asking for a query
    // that was not made.
    ASSERT_EQ(mFake.liveCount(), static_cast<int32_t>(c.types.size()));
    for (size_t i = 0; i < c.types.size(); ++i) {
      // The index restarts at 0 for each case, which relies on nth leaving out the released
      // queries of earlier cases: for protocol 2, index 0 must be the AAAA query.
      const FakeDnssdCall call = mFake.Call(mFake.nth(kFakeDnssdQueryRecord, static_cast<int32_t>(i)));
      EXPECT_EQ(call.recordType, c.types[i]);
      EXPECT_EQ(call.recordClass, kDnsRecordClassIN);
      EXPECT_STREQ(call.host, "phone.local.");
      EXPECT_EQ(call.flags, 0u);  // Avahi's query refuses every flag
      EXPECT_EQ(call.interfaceIndex, 4u);
    }
    // This is the epoll descriptor that covers the queries' sockets, not the socket of either
    // query.
    EXPECT_NE(DnssdRefSockFD(ref), kInvalidSocketHandle);
    // One release must free every query behind the reference, two of them for protocols 0 and 3.
    DnssdRefDeallocate(ref);
    EXPECT_EQ(mFake.liveCount(), 0);
  }
}

TEST_F(DnssdStandInTest, RecordAnswersBecomeAddressReplies) {
  std::vector<CRecordedAddressReply> replies;
  DNSServiceRef ref = nullptr;
  ASSERT_EQ(DnssdGetAddrInfo(&ref, 0, 0, 0, "phone.local.", &RecordAddress, &replies),
            kDNSServiceErr_NoError);
  void* a = mFake.nth(kFakeDnssdQueryRecord, 0);
  void* aaaa = mFake.nth(kFakeDnssdQueryRecord, 1);
  const uint8_t v4[4] = {192, 168, 1, 20};
  // FE 80 matches the link-local test (0x80 & 0xC0 is 0x80), so the reply's interface becomes the
  // scope. The global address below starts with 0x20 and keeps scope 0.
  const uint8_t linkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t global[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  const uint8_t shortData[3] = {1, 2, 3};

  struct Case {
    const char* name;
    void* query;
    FakeDnssdReply reply;
    // When false, the reply must be read without reaching the callback, and expected is not looked
    // at.
    bool delivered;
    CRecordedAddressReply expected;
  };
  const Case cases[] = {
      {"A added", a,
       FakeQueryReply(kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 3, kDnsRecordTypeA,
                      kDnsRecordClassIN, v4, 4, 120),
       true,
       {kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 3, 0, "phone.local.", 4, "192.168.1.20",
        0, 120}},
      {"link-local AAAA keeps its interface", aaaa,
       FakeQueryReply(kDNSServiceFlagsAdd, 3, kDnsRecordTypeAAAA, kDnsRecordClassIN, linkLocal,
                      16, 10),
       true, {kDNSServiceFlagsAdd, 3, 0, "phone.local.", 6, "fe80::1", 3, 10}},
      {"global AAAA", aaaa,
       FakeQueryReply(kDNSServiceFlagsAdd, 3, kDnsRecordTypeAAAA, kDnsRecordClassIN, global, 16,
                      10),
       true, {kDNSServiceFlagsAdd, 3, 0, "phone.local.", 6, "2001:db8::5", 0, 10}},
      {"A removed", a, FakeQueryReply(0, 3, kDnsRecordTypeA, kDnsRecordClassIN, v4, 4, 0), true,
       {0, 3, 0, "phone.local.", 4, "192.168.1.20", 0, 0}},
      {"A of the wrong size", a,
       FakeQueryReply(kDNSServiceFlagsAdd, 3, kDnsRecordTypeA, kDnsRecordClassIN, shortData, 3, 5),
       false, {}},
      {"AAAA with 4 bytes", aaaa,
       FakeQueryReply(kDNSServiceFlagsAdd, 3, kDnsRecordTypeAAAA, kDnsRecordClassIN, v4, 4, 5),
       false, {}},
      {"another class", a,
       FakeQueryReply(kDNSServiceFlagsAdd, 3, kDnsRecordTypeA, 3, v4, 4, 5), false, {}},
      {"error", a, FakeQueryReply(0, 0, kDnsRecordTypeA, kDnsRecordClassIN, nullptr, 0, 0, -65537),
       true, {0, 0, -65537, "phone.local.", 0, "", 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies.clear();
    ASSERT_TRUE(mFake.Post(c.query, c.reply));
    // This holds for the error case too: an error inside a reply goes to the callback, while the
    // return value tells only whether the library's own call failed.
    EXPECT_EQ(DnssdProcessResult(ref), kDNSServiceErr_NoError);
    // Must stop the test on a mismatch, because replies[0] is read below.
    ASSERT_EQ(replies.size(), c.delivered ? 1u : 0u);
    if (!c.delivered) continue;
    const CRecordedAddressReply& got = replies[0];
    EXPECT_EQ(got.flags, c.expected.flags);
    EXPECT_EQ(got.interfaceIndex, c.expected.interfaceIndex);
    EXPECT_EQ(got.error, c.expected.error);
    EXPECT_EQ(got.hostName, c.expected.hostName);
    EXPECT_EQ(got.family, c.expected.family);
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(got.scope, c.expected.scope);
    EXPECT_EQ(got.ttl, c.expected.ttl);
  }
  // Nothing to read: no call of the library (which would block), no reply.
  replies.clear();
  EXPECT_EQ(DnssdProcessResult(ref), kDNSServiceErr_NoError);
  EXPECT_TRUE(replies.empty());
  // A query whose daemon went away reports it.
  ASSERT_EQ(mFake.hangUp(aaaa), 0);
  // The hang-up makes the AAAA query's socket poll as ready, so the library is called and its
  // error becomes the result. The A query has nothing waiting and is skipped.
  EXPECT_EQ(DnssdProcessResult(ref), kDNSServiceErr_ServiceNotRunning);
  DnssdRefDeallocate(ref);
  EXPECT_EQ(mFake.liveCount(), 0);
}

TEST_F(DnssdStandInTest, AnAddressLookupSessionFindsTheHostsAddresses) {
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger);
  // Address replies carry no port; the 9372 in the expected texts comes from these details.
  const CNetworkBonjourServiceDetails details(9372, "phone.local.", CNetworkBonjourTXTRecord());
  CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
      details, CCountedPtr<CRelayLogger>(recorder.Get()), 0, false, false, true, false, false,
      UlqTimeout<0>::Forever()));
  ASSERT_EQ(lookup->GetState(), CNetworkBonjourSession::kStatePending);
  const uint8_t v4[4] = {10, 0, 0, 7};
  const uint8_t v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  // Query 1 is AAAA and query 0 is A. MoreComing on the first reply announces the second, which
  // arrives on a different socket.
  ASSERT_TRUE(mFake.Post(mFake.nth(kFakeDnssdQueryRecord, 1),
                         FakeQueryReply(kDNSServiceFlagsAdd | kDNSServiceFlagsMoreComing, 2,
                                        kDnsRecordTypeAAAA, kDnsRecordClassIN, v6, 16, 60)));
  ASSERT_TRUE(mFake.Post(mFake.nth(kFakeDnssdQueryRecord, 0),
                         FakeQueryReply(kDNSServiceFlagsAdd, 2, kDnsRecordTypeA,
                                        kDnsRecordClassIN, v4, 4, 60)));
  // The test does not call DnssdProcessResult itself, so it has to wait until the session has
  // taken in both replies.
  ASSERT_TRUE(WaitUntil([&] { return lookup->GetAddresses().size() == 2; }))
      << recorder->Joined();
  std::vector<std::string> texts;
  for (const CNetworkAddress& address : lookup->GetAddresses()) {
    CStringBuilder text;
    text << address;
    texts.push_back(text.GetText());
  }
  // Each query has its own socket, so either address may arrive first. Sorting fixes the order:
  // '1' comes before '['.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.7:9372", "[2001:db8::7]:9372"}));
  // Dropping the last pointer ends the lookup and must come before the count, which would
  // otherwise still include its two queries.
  lookup = nullptr;
  EXPECT_EQ(mFake.liveCount(), 0);
}

}  // namespace
