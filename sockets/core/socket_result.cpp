#include "sockets/core/socket_result.h"

#include "base/objects/once_static.h"

namespace {

struct SocketResultNames_kSocketResultFacility final : ULQResultNameProvider {
  SocketResultNames_kSocketResultFacility() : ULQResultNameProvider(kSocketResultFacility, -1) {}
  const char* GetResultName(UlqResult code) override {
    switch (code) {
      case kSocketTimedOut: return "Socket operation timed out";
      case kSocketEndOfStream: return "End of socket stream";
      case kSocketIOError: return "Socket I/O error";
      case kSocketParameterError: return "Socket parameter error";
      case kSocketStateError: return "Socket state error";
      case kSocketUnblocked: return "Socket unblocked";
      case kSocketPartial: return "Socket operation completed partially";
      case kSocketReentrancy: return "Socket reentrancy check failed";
      default: return nullptr;
    }
  }
};

constinit TOnceStatic<SocketResultNames_kSocketResultFacility> sSocketResultNames;

// Start-up step: the names exist before any socket runs.
const bool sSocketResultNamesForced = (InitSocketResultNames(), true);

}  // namespace

void InitSocketResultNames() { sSocketResultNames.Get(); }
