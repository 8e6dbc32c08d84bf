#include "net/network_socket_kind.h"

const char* GetNetworkSocketKindName(CNetworkSocketKind kind) {
  static constexpr const char* kNames[] = {"None",   "ListeningSet",     "Listening",
                                           "Stream", "ReliableDatagram", "UnreliableDatagram"};
  const int32_t index = static_cast<int32_t>(kind);
  if (index < 0 || index >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0]))) {
    return "<Unknown>";
  }
  return kNames[index];
}
