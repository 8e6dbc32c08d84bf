// The hub's self-check: publishes, browses, resolves and looks up a test
// service through the machine's DNS-SD daemon. Nothing in the service calls
// it; it exists for a developer to run by hand.
#include <vector>

#include "base/threads/sleep.h"
#include "net/dnssd/dnssd_browsing.h"
#include "net/dnssd/dnssd_multiplex_hub.h"

namespace {

// Each wait for an answer ends after this long at the latest, so a daemon
// that never answers cannot hang the check.
constexpr int32_t kAnswerWaitMs = 10000;

// Polls until the session leaves Pending, for better or worse, so callers must check the state
// themselves. Only the sleeps are counted: with a step of 5 that is at most 2000 of them. The step
// must be above 0, or the limit is never reached.
template <class Session>
void WaitWhilePending(const CCountedPtr<Session>& session, int32_t stepMs) {
  for (int32_t waited = 0; waited < kAnswerWaitMs &&
                           session->GetState() == CNetworkBonjourSession::kStatePending;
       waited += stepMs) {
    SleepMilliseconds(stepMs);
  }
}

void LogSession(const CCountedPtr<CRelayLogger>& logger, const char* prefix,
                CNetworkBonjourSession* session) {
  CStringBuilder line(prefix);
  session->Print(line);
  LogText(logger, TARNIX_FUNCTION_NAME, kLogInfo, line);
}

}  // namespace

// Returns true when at least one service found was resolved with details. Failed publications and
// address lookups show only in the log.
bool CNetworkBonjourMultiplexHub::RunUnitTest(const CCountedPtr<CRelayLogger>& logger) {
  CNetworkBonjourTXTRecord txt;
  txt.Append(CNetworkBonjourTXTPair("Hello", "World"));
  txt.Append(CNetworkBonjourTXTPair("Foo", "Bar"));
  const CNetworkBonjourServiceDetails details(6754, nullptr, txt);
  const char* const type = "_foobarbaz._tcp";

  CCountedPtr<CNetworkBonjourPublication> publication(new CNetworkBonjourPublication(
      CNetworkBonjourRegistration(type, 0, nullptr, nullptr), details, logger, false, 3));
  WaitWhilePending(publication, 5);
  LogSession(logger, "Publication: ", publication.Get());
  // The same type again on interface index -1, which in DNS-SD means this machine only, while 0
  // above means every suitable interface.
  CCountedPtr<CNetworkBonjourPublication> publication2(new CNetworkBonjourPublication(
      CNetworkBonjourRegistration(type, -1, nullptr, nullptr), details, logger, false, 3));
  WaitWhilePending(publication2, 5);
  LogSession(logger, "Publication2: ", publication2.Get());

  CCountedPtr<CNetworkBonjourBrowsingSession> browse(new CNetworkBonjourBrowsingSession(
      CNetworkBonjourRegistration(type, 0, nullptr, nullptr), logger, nullptr, false, 3));
  // A browse is Running from the start, so waiting on Pending would return at once; a fixed pause
  // gives the replies time to arrive.
  SleepMilliseconds(5000);
  LogSession(logger, "Browse: ", browse.Get());

  bool resolved = false;
  // Holds a reference to each session, so that none ends with its loop pass and all last until the
  // function returns.
  std::vector<CCountedPtr<CNetworkBonjourSession>> kept;
  // Walks a copy, so services that come or go meanwhile do not disturb the loop.
  for (const CNetworkBonjourRegistration& service : browse->GetServices()) {
    CCountedPtr<CNetworkBonjourResolution> resolution(
        new CNetworkBonjourResolution(service, logger, false));
    WaitWhilePending(resolution, 10);
    LogSession(logger, "Resolution: ", resolution.Get());
    const std::vector<CNetworkBonjourServiceDetails> found = resolution->GetDetails();
    if (resolution->GetState() == CNetworkBonjourSession::kStateRunning && !found.empty()) {
      resolved = true;
      for (const CNetworkBonjourServiceDetails& detail : found) {
        // Asks on any interface, by multicast, and without choosing IPv4 or IPv6.
        CCountedPtr<CNetworkBonjourAddressLookup> lookup(new CNetworkBonjourAddressLookup(
            detail, logger, 0, false, false, true, false, false, UlqTimeout<0>::Forever()));
        WaitWhilePending(lookup, 10);
        LogSession(logger, "Address lookup: ", lookup.Get());
        kept.push_back(CCountedPtr<CNetworkBonjourSession>(lookup.Get()));
      }
    }
    kept.push_back(CCountedPtr<CNetworkBonjourSession>(resolution.Get()));
  }
  SleepMilliseconds(250);
  return resolved;
}
