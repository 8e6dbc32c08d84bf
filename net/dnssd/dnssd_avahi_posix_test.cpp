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

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// libdbus, under Avahi's client library, takes its own locks in orders that
// ThreadSanitizer's lock-order check reports (both sides inside libdbus, on
// one thread). Only reports that pass through libdbus are left out.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so.3\n"; }
#endif

namespace {

// Runs a shell command line and answers its standard output (and whether it
// exited with 0).
std::string Capture(const std::string& command, bool* ok = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (ok != nullptr) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return output;
}

bool HasProgram(const char* name) {
  bool ok = false;
  Capture(std::string("command -v ") + name + " >/dev/null 2>&1", &ok);
  return ok;
}

pid_t Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void StopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The quoted strings of an avahi-browse -p TXT field, sorted.
std::vector<std::string> QuotedStrings(const std::string& field) {
  std::vector<std::string> texts;
  size_t at = 0;
  while ((at = field.find('"', at)) != std::string::npos) {
    const size_t end = field.find('"', at + 1);
    if (end == std::string::npos) break;
    texts.push_back(field.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> PairTexts(const CNetworkBonjourTXTRecord& record) {
  std::vector<std::string> texts;
  for (const CNetworkBonjourTXTPair* pair = record.GetFirst(); pair != nullptr;
       pair = pair->GetNext()) {
    std::string text = pair->GetKey().GetText();
    if (!pair->GetValue().IsEmpty()) text += std::string("=") + pair->GetValue().GetText();
    texts.push_back(text);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
    fields.push_back(line.substr(start, at - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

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
  static void SetUpTestSuite() {
    sSkip.clear();
    if (geteuid() != 0) {
      sSkip = "needs root for a private network namespace";
      return;
    }
    for (const char* program : {"unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse",
                                "avahi-publish", "avahi-resolve"}) {
      if (!HasProgram(program)) {
        sSkip = std::string(program) + " is not installed";
        return;
      }
    }
    bool ok = false;
    Capture("unshare -n true >/dev/null 2>&1", &ok);
    if (!ok) {
      sSkip = "unshare cannot make a network namespace here";
      return;
    }
    char folder[] = "/tmp/tarnix-avahi-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      sSkip = "no temporary folder";
      return;
    }
    sFolder = folder;
    sScript = std::string(TARNIX_SOURCE_DIR) + "/net/testing/private_avahi.sh";
    std::string address = Capture(sScript + " start " + sFolder, &ok);
    while (!address.empty() && address.back() == '\n') address.pop_back();
    if (!ok || address.empty()) {
      sSkip = "the private avahi-daemon did not start";
      return;
    }
    // Our library, the Avahi tools and the daemon all use this bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    DnssdUseLibraryForTesting(nullptr);
    sStarted = WaitUntil([] {
      bool up = false;
      Capture("timeout 10 avahi-browse -a -t -p >/dev/null 2>&1", &up);
      return up;
    });
    if (!sStarted) sSkip = "the private avahi-daemon did not come up";
  }

  static void TearDownTestSuite() {
    if (!sFolder.empty()) {
      Capture(sScript + " stop " + sFolder);
      Capture("rm -rf " + sFolder);
      sFolder.clear();
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  void SetUp() override {
    if (!sSkip.empty()) GTEST_SKIP() << sSkip;
    ASSERT_TRUE(DnssdIsLibraryLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is missing";
  }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return CNetworkBonjourMultiplexHub::GetHubState() == 0; }));
  }

  static inline std::string sSkip;
  static inline std::string sFolder;
  static inline std::string sScript;
  static inline bool sStarted = false;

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
  ASSERT_EQ(browse->GetState(), CNetworkBonjourSession::kStateRunning) << mRecorder->Joined();

  const pid_t publisher = Spawn({"avahi-publish", "-s", "TarnixPhone", "_tarnixphone._tcp",
                                 "9372", "ZPr=1", "N=My Phone"});
  ASSERT_GT(publisher, 0);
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
  EXPECT_EQ(details[0].GetPort(), 9372);
  EXPECT_EQ(PairTexts(details[0].GetTXTRecord()), (std::vector<std::string>{"N=My Phone", "ZPr=1"}));
  std::string host = details[0].GetHost();
  ASSERT_FALSE(host.empty());

  // The host's address through the Linux stand-in, as the discovery asks
  // for it; avahi-resolve must agree.
  CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
      details[0], mLogger, 0, false, false, true, false, false, UlqTimeout<0>::Forever()));
  ASSERT_TRUE(WaitUntil([&] { return !lookup->GetAddresses().empty(); })) << mRecorder->Joined();
  if (host.back() == '.') host.pop_back();
  const std::vector<std::string> resolved =
      Split(Capture("timeout 20 avahi-resolve -4 -n " + host + " 2>/dev/null"), '\t');
  ASSERT_EQ(resolved.size(), 2u);
  std::string expected = resolved[1];
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
  std::vector<std::string> ours;
  for (const CNetworkAddress& address : lookup->GetAddresses()) {
    CStringBuilder text;
    text << address;
    ours.push_back(text.GetText());
  }
  EXPECT_NE(std::find(ours.begin(), ours.end(), expected + ":9372"), ours.end())
      << "avahi-resolve: " << expected;

  StopChild(publisher);
  guard.pid = -1;
  EXPECT_TRUE(WaitUntil([&] { return notifier->Removed("TarnixPhone"); })) << mRecorder->Joined();
  EXPECT_TRUE(browse->GetServices().empty());
}

}  // namespace

namespace {

TEST_F(DnssdAvahiTest, TheHubSelfCheckResolvesItsOwnPublication) {
  EXPECT_TRUE(CNetworkBonjourMultiplexHub::RunUnitTest(mLogger)) << mRecorder->Joined();
  const std::string log = mRecorder->Joined();
  for (const char* prefix : {"Publication: [RegType:_foobarbaz._tcp", "Browse: [",
                             "Resolution: [", "Address lookup: ["}) {
    EXPECT_NE(log.find(prefix), std::string::npos) << prefix;
  }
}

}  // namespace
