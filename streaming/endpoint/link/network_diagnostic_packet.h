#pragma once
// What both ends of a network diagnostic share: the diagnostic port rule and
// the 'tNtD' packet. The measuring side opens a UDP port (14445, else the
// next free one up to 14449) and asks its peer over the primary streaming
// connection ('Bntd', mPar0 = the port) to send it one packet every 20 ms;
// 'Entd' ends it.
//
// The packet is one atom 'tNtD' of six int64 items (104 bytes in all):
// Sequence, SendTime (units of the sender's endpoint time base), ServerQueue
// (bytes waiting in the sender's send pipes), IntervalMs and two reserved
// zeros. It arrives from the network: the reader bounds every child by its
// container and takes nothing it has not checked.
#include <cstdint>

#include "atoms/transport/counted_atom.h"
#include "base/objects/result.h"
#include "net/network_address.h"

inline constexpr uint32_t kZPNetworkDiagnosticPacketCode = MakeAtomCode("tNtD");
inline constexpr int32_t kZPDiagnosticDefaultPort = 14445;
inline constexpr int32_t kZPDiagnosticLowestPort = 1024;
inline constexpr int32_t kZPDiagnosticHighestPort = 65534;
// The sender's period.
inline constexpr int64_t kZPDiagnosticIntervalMs = 20;

// The address with the diagnostic port set (a negative port means 14445).
// Only IPv4 and IPv6 addresses take a port, and only 1024-65534; anything
// else gives the none address and a chosen port of -1. chosenPort may be
// null.
CNetworkAddress ZPMakeDiagnosticAddress(const CNetworkAddress& address, int32_t port,
                                        int32_t* chosenPort);

// Whether two IPv4 or IPv6 addresses name the same host (port, IPv6 flow
// information and scope aside). Datagrams of a diagnostic count only when
// they come from the host at the other end of the primary connection.
bool ZPIsSameDiagnosticHost(const CNetworkAddress& a, const CNetworkAddress& b);

struct ZPNetworkDiagnosticPacket {
  int64_t Sequence = 0;
  int64_t SendTime = 0;
  int64_t ServerQueue = 0;
  int64_t IntervalMs = kZPDiagnosticIntervalMs;
  int64_t Reserved1 = 0;
  int64_t Reserved2 = 0;

  // The packet as one counted atom; null when it cannot be had.
  CCountedPtr<CCountedAtom> Write() const;
  // Reads a received atom: 0, or kSerLayoutError (0x8C010001) for another
  // code or a missing Sequence, SendTime or ServerQueue (the fields are
  // then left as they were). IntervalMs reads -1 and the reserved fields 0
  // when missing or of another item type; items after the sixth are
  // ignored. Never throws.
  UlqResult Read(const CCountedAtom* atom);
};
