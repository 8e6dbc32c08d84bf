/*
 * Gives the socket layer's result codes their readable texts: a names provider tied to one
 * facility maps a code to a fixed string, and InitNetworkSocketStatics reaches that provider
 * through a process-wide static.
 */
#include "net/net_socket_results.h"

#include "base/objects/once_static.h"
#include "net/network_socket_factory.h"

namespace {

struct NetSocketResultNames_kNetSocketResultFacility final : ULQResultNameProvider {
  NetSocketResultNames_kNetSocketResultFacility()
      : ULQResultNameProvider(kNetSocketResultFacility, -1) {}
  // The texts are string literals, so a returned pointer stays good for the life of the program.
  const char* GetResultName(UlqResult code) override {
    switch (code) {
      case kSockUnknownErr: return "Unspecified network error (sockUnknownErr)";
      case kSockConnectErr: return "Network connection request failed (sockConnectErr)";
      case kSockDisconnectErr: return "Network connection terminated (sockDisconnectErr)";
      case kSockTooManyFiles: return "Too many network connections at once (sockTooManyFiles)";
      case kSockInterruptErr: return "Network operation interrupted (sockInterruptErr)";
      case kSockRetryErr: return "Network operation must be re-attempted (sockRetryErr)";
      // The missing blank is the system's own text.
      case kSockClosedErr: return "Network operation on a terminated connection(sockClosedErr)";
      case kSockInProgressErr: return "Network connection request in progress (sockInProgressErr)";
      case kSockBindErr: return "Could not bind to requested network address (sockBindErr)";
      case kSockTimeoutNotReachedErr:
        return "Call returned a timeout too early (sockTimeoutNotReachedErr)";
      case kSockConnectRefusedErr:
        return "Network connection request refused (sockConnectRefusedErr)";
      // A null answer means the facility has no such code; ResultName then gives "UnknownError",
      // as for 0x8BFD000C, one past the last code.
      default: return nullptr;
    }
  }
};

// constinit rules out run-time initialisation of the holder, so its state does not depend on the
// order of static initialisers.
constinit TOnceStatic<NetSocketResultNames_kNetSocketResultFacility> sNetSocketResultNames;

}  // namespace

void InitNetworkSocketStatics() {
  GetNetworkSocketFactoryList();
  sNetSocketResultNames.Get();
}
