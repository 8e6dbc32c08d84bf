// Our sessions against a real avahi-daemon, checked by Avahi's own tools.
// The daemon runs in a private network namespace (net/testing/
// private_avahi.sh), so nothing leaves the machine; it needs root.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/testing/test_sync.h"
#include "net/dnssd/dnssd_browsing.h"
#include "net/testing/private_avahi_posix.h"

namespace {

using namespace private_avahi;

// The quoted strings of an avahi-browse -p TXT field, sorted.
std::vector<std::string> QuotedStrings(const std::string& field) {
  // Scans for pairs of quotes and keeps what lies between them: "Foo=Bar" "Hello=World" gives
  // Foo=Bar and Hello=World.
  std::vector<std::string> texts;
  size_t at = 0;
  while ((at = field.find('"', at)) != std::string::npos) {
    const size_t end = field.find('"', at + 1);
    // An opening quote with no partner ends the scan, and the text after it is dropped.
    if (end == std::string::npos) break;
    texts.push_back(field.substr(at + 1, end - at - 1));
    // The search resumes past the closing quote; otherwise that quote would be read as the next
    // opening one.
    at = end + 1;
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Renders a TXT record as sorted key or key=value texts, the same form QuotedStrings returns, so
// the two can be compared whatever order the pairs arrive in.
std::vector<std::string> PairTexts(const CNetworkBonjourTXTRecord& record) {
  std::vector<std::string> texts;
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr;
       pair = pair->GetNext()) {
    std::string text = pair->GetKey().GetText();
    // A pair with no value stays a bare key: Flag with a null value becomes "Flag", not "Flag=".
    if (!pair->GetValue().IsEmpty()) text += std::string("=") + pair->GetValue().GetText();
    texts.push_back(text);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Records browsing events so that a test can poll for them. The mutex is needed because events may
// arrive on a different thread from the one that polls.
class CEventNotifier : public CNetworkBonjourBrowsingNotifier {
 public:
  void RegistrationAdded(const CNetworkBonjourRegistration& registration) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mAdded.push_back(registration);
  }
  void RegistrationRemoved(const CNetworkBonjourRegistration& registration) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mRemoved.push_back(registration);
  }
  // Copies the first match out while the lock is held and leaves *found untouched when there is
  // none, so it can be called repeatedly from WaitUntil.
  bool Added(const char* name, CNetworkBonjourRegistration* found) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& registration : mAdded) {
      if (std::string(registration.GetName()) == name) {
        *found = registration;
        return true;
      }
    }
    return false;
  }
  bool Removed(const char* name) {
    std::lock_guard<std::mutex> lock(mMutex);
    // mRemoved only grows, so once a removal has been seen this keeps answering true.
    return std::any_of(mRemoved.begin(), mRemoved.end(), [&](const auto& registration) {
      return std::string(registration.GetName()) == name;
    });
  }

 private:
  std::mutex mMutex;
  std::vector<CNetworkBonjourRegistration> mAdded;
  std::vector<CNetworkBonjourRegistration> mRemoved;
};

class DnssdAvahiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { private_avahi::StartDaemon(); }
  static void TearDownTestSuite() { private_avahi::StopDaemon(); }

  void SetUp() override {
    // This check comes first so that a machine which cannot run the daemon skips the test, while
    // one that can but lacks the library fails.
    if (!private_avahi::SkipReason().empty()) GTEST_SKIP() << private_avahi::SkipReason();
    ASSERT_TRUE(DnssdIsLibraryLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
  }
  void TearDown() override {
    // The sessions are locals of the test body and are gone by now. The hub may need a moment to
    // wind down, so its state is polled until it is back to 0; a session left behind would show up
    // here.
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  // Must be declared before mLogger, whose initialiser takes a pointer from it.
  CCountedPtr<CRecordingLogger> mRecorder{new CRecordingLogger};
  CCountedPtr<CRelayLogger> mLogger{mRecorder.Get()};
};

TEST_F(DnssdAvahiTest, OurPublicationIsSeenByAvahiBrowse) {
  CNetworkBonjourTXTRecord txt;
  txt.Append(CNetworkBonjourTXTPair("Hello", "World"));
  txt.Append(CNetworkBonjourTXTPair("Foo", "Bar"));
  txt.Append(CNetworkBonjourTXTPair("Flag", nullptr));
  CCountedPtr<CNetworkBonjourPublication> publication(new CNetworkBonjourPublication(
      CNetworkBonjourRegistration("_tarnixh7._tcp", 0, "TarnixPublished", nullptr),
      CNetworkBonjourServiceDetails(6754, nullptr, txt), mLogger, true, 10000000));
  ASSERT_TRUE(WaitUntil([&] {
    return publication->GetState() != CNetworkBonjourSession::kStatePending;
  }));
  ASSERT_EQ(publication->GetState(), CNetworkBonjourSession::kStateRunning) << mRecorder->Joined();
  EXPECT_STREQ(publication->GetRegistration().GetName(), "TarnixPublished");

  std::vector<std::string> fields;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string output = Capture("timeout 20 avahi-browse -rpt _tarnixh7._tcp 2>/dev/null");
    for (const std::string& line : Split(output, '\n')) {
      std::vector<std::string> parts = Split(line, ';');
      // Resolved rows begin with "=". Field 3 is the name, 4 the type, 8 the port and 9 the TXT
      // strings, so at least ten fields are required before any of them is read.
      if (parts.size() >= 10 && parts[0] == "=" && parts[3] == "TarnixPublished") {
        fields = parts;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(fields[4], "_tarnixh7._tcp");
  EXPECT_EQ(fields[8], "6754");
  EXPECT_EQ(QuotedStrings(fields[9]), PairTexts(txt));

  // Dropping the test's reference ends the publication. The daemon needs time to withdraw it,
  // hence the polling.
  publication = nullptr;
  EXPECT_TRUE(WaitUntil([&] {
    return Capture("timeout 20 avahi-browse -pt _tarnixh7._tcp 2>/dev/null")
               .find("TarnixPublished") == std::string::npos;
  }));
}

TEST_F(DnssdAvahiTest, AnAvahiPublishedServiceIsFoundResolvedAndLookedUp) {
  CCountedPtr<CEventNotifier> notifier(new CEventNotifier);
  CCountedPtr<CNetworkBonjourBrowsingSession> browse(new CNetworkBonjourBrowsingSession(
      CNetworkBonjourRegistration("_tarnixphone._tcp", 0, nullptr, nullptr), mLogger,
      CNetworkBonjourBrowsingNotifierPtr(notifier.Get()), false, 3));
  // No wait is needed here: the browsing constructor sets Running itself as soon as the browse
  // call succeeds.
  ASSERT_EQ(browse->GetState(), CNetworkBonjourSession::kStateRunning) << mRecorder->Joined();

  const pid_t publisher = Spawn({"avahi-publish", "-s", "TarnixPhone", "_tarnixphone._tcp",
                                 "9372", "ZPr=1", "N=My Phone"});
  ASSERT_GT(publisher, 0);
  // A failed ASSERT returns from the test body early; this destructor still stops the publisher
  // then.
  struct CStopGuard {
    pid_t pid;
    ~CStopGuard() { StopChild(pid); }
  } guard{publisher};
  CNetworkBonjourRegistration found;
  ASSERT_TRUE(WaitUntil([&] { return notifier->Added("TarnixPhone", &found); }))
      << mRecorder->Joined();

  CCountedPtr<CNetworkBonjourResolution> resolution(
      new CNetworkBonjourResolution(found, mLogger, false));
  ASSERT_TRUE(WaitUntil([&] {
    return resolution->GetState() != CNetworkBonjourSession::kStatePending;
  }));
  ASSERT_EQ(resolution->GetState(), CNetworkBonjourSession::kStateRunning) << mRecorder->Joined();
  const std::vector<CNetworkBonjourServiceDetails> details = resolution->GetDetails();
  ASSERT_FALSE(details.empty());
  // 9372 is 0x249C, so this also checks the byte order: swapped bytes would give 0x9C24, which is
  // 39972.
  EXPECT_EQ(details[0].GetPort(), 9372);
  EXPECT_EQ(PairTexts(details[0].GetTXTRecord()), (std::vector<std::string>{"N=My Phone", "ZPr=1"}));
  std::string host = details[0].GetHost();
  ASSERT_FALSE(host.empty());

  // The host's address through the Linux stand-in, as the discovery asks
  // for it; avahi-resolve must agree.
  CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
      details[0], mLogger, 0, false, false, true, false, false, UlqTimeout<0>::Forever()));
  // GetAddresses returns nothing until the lookup is Running, so one condition covers both the
  // state and the answer.
  ASSERT_TRUE(WaitUntil([&] { return !lookup->GetAddresses().empty(); })) << mRecorder->Joined();
  // The resolved host name may end in the root dot, which is cut off before the name goes on the
  // command line.
  if (host.back() == '.') host.pop_back();
  const std::vector<std::string> resolved =
      Split(Capture("timeout 20 avahi-resolve -4 -n " + host + " 2>/dev/null"), '\t');
  ASSERT_EQ(resolved.size(), 2u);
  // The second field still carries the line's newline, which has to go before the comparison.
  std::string expected = resolved[1];
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
  std::vector<std::string> ours;
  for (const CNetworkAddress& address : lookup->GetAddresses()) {
    CStringBuilder text;
    text << address;
    ours.push_back(text.GetText());
  }
  // The lookup stamps the service's port on each address it finds, so ":9372" is added to the
  // tool's bare address.
  EXPECT_NE(std::find(ours.begin(), ours.end(), expected + ":9372"), ours.end())
      << "avahi-resolve: " << expected;

  StopChild(publisher);
  // Keeps the guard from stopping the same pid a second time.
  guard.pid = -1;
  EXPECT_TRUE(WaitUntil([&] { return notifier->Removed("TarnixPhone"); })) << mRecorder->Joined();
  // Needs no polling: the session erases the entry from its list before it calls
  // RegistrationRemoved.
  EXPECT_TRUE(browse->GetServices().empty());
}

}  // namespace

namespace {

TEST_F(DnssdAvahiTest, TheHubSelfCheckResolvesItsOwnPublication) {
  EXPECT_TRUE(CNetworkBonjourMultiplexHub::RunUnitTest(mLogger)) << mRecorder->Joined();
  const std::string log = mRecorder->Joined();
  // One prefix for each kind of session; a missing one means that step of the self-check left no
  // trace in the log.
  for (const char* prefix : {"Publication: [RegType:_foobarbaz._tcp", "Browse: [",
                             "Resolution: [", "Address lookup: ["}) {
    EXPECT_NE(log.find(prefix), std::string::npos) << prefix;
  }
}

}  // namespace

#if defined(PRIVATE_AVAHI_TSAN)
namespace {

// The report hook leaves out libdbus's own lock orders only: a cycle through
// locks that our code takes is still printed. The cycle is made in a child
// process (the report stops it when halt_on_error is set).
TEST(DnssdAvahiReportHookDeathTest, ACycleThroughOurOwnLocksIsStillReported) {
  // The threadsafe style runs the child by starting the test binary again, so it does not inherit
  // the state of threads already running here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One thread takes the locks in both orders, so nothing can deadlock, yet the order graph has a
  // cycle. Any normal exit code is accepted, because the report may change it; the proof is the
  // text on stderr.
  EXPECT_EXIT(
      {
        std::mutex first;
        std::mutex second;
        {
          std::lock_guard<std::mutex> outer(first);
          std::lock_guard<std::mutex> inner(second);
        }
        {
          std::lock_guard<std::mutex> outer(second);
          std::lock_guard<std::mutex> inner(first);
        }
        std::_Exit(0);
      },
      [](int status) { return WIFEXITED(status); }, "lock-order-inversion");
}

}  // namespace
#endif
