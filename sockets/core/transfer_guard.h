#pragma once
// The guard every forwarding socket puts around the steps of a transfer: an
// exception leaving them reaches the hook socket's AbortTransfer with the
// request in progress, then propagates unchanged.
#include "sockets/core/data_socket.h"

// Runs body; with a hook, an exception leaving body calls
// hook->AbortTransfer(request) and is re-raised.
template <class Body>
auto RunGuarded(CDataSocket* hook, CDataSocketRequest& request, Body body) {
  if (hook == nullptr) return body();
  try {
    return body();
  } catch (...) {
    hook->AbortTransfer(request);
    throw;
  }
}
