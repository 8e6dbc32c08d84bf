#pragma once
// What a network socket is: the kind every socket carries and its name.
#include <cstdint>

enum CNetworkSocketKind : int32_t {
  kNetworkSocketNone = 0,
  kNetworkSocketListeningSet = 1,  // CNetworkListeningSocketSet
  kNetworkSocketListening = 2,     // listening sockets
  kNetworkSocketStream = 3,        // stream sockets
  kNetworkSocketReliableDatagram = 4,
  kNetworkSocketUnreliableDatagram = 5,  // datagram sockets
};

// "None", "ListeningSet", "Listening", "Stream", "ReliableDatagram",
// "UnreliableDatagram"; "<Unknown>" for any other value.
const char* GetNetworkSocketKindName(CNetworkSocketKind kind);
