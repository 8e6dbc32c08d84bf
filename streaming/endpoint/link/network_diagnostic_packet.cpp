#include "streaming/endpoint/link/network_diagnostic_packet.h"

#include <cstring>

#include "atoms/core/ser_atom_cursor.h"
#include "atoms/core/serialization_results.h"

namespace {

// The value of an int64 item of the right width; false for none, another
// code or another width.
bool TakeDiagnosticInt64(CSerAtomCursor& cursor, int64_t& value) {
  const CSerAtomRef item = cursor.NextItem(true);
  if (item.IsNull() || item.GetCode() != kSerItemInt64 || item.GetPayloadSize() != 8) return false;
  std::memcpy(&value, item.GetPayload(), 8);
  return true;
}

}  // namespace

CNetworkAddress ZPMakeDiagnosticAddress(const CNetworkAddress& address, int32_t port,
                                        int32_t* chosenPort) {
  if (port < 0) port = kZPDiagnosticDefaultPort;
  const uint16_t family = address.GetFamily();
  if ((family == kNetworkFamilyIPv4 || family == kNetworkFamilyIPv6) &&
      port >= kZPDiagnosticLowestPort && port <= kZPDiagnosticHighestPort) {
    CNetworkAddress out = address;
    out.SetPort(static_cast<uint16_t>(port));
    if (chosenPort != nullptr) *chosenPort = port;
    return out;
  }
  if (chosenPort != nullptr) *chosenPort = -1;
  return CNetworkAddress();
}

bool ZPIsSameDiagnosticHost(const CNetworkAddress& a, const CNetworkAddress& b) {
  const uint16_t family = a.GetFamily();
  if (family != b.GetFamily()) return false;
  if (family == kNetworkFamilyIPv4) return a.GetIPv4() == b.GetIPv4() && a.GetIPv4() != 0xFFFFFFFFu;
  // The 16 address bytes sit at offset 8 of an IPv6 socket address.
  if (family == kNetworkFamilyIPv6) return std::memcmp(a.GetBytes() + 8, b.GetBytes() + 8, 16) == 0;
  return false;
}

CCountedPtr<CCountedAtom> ZPNetworkDiagnosticPacket::Write() const {
  try {
    CCountedAtom::Storage storage;
    storage.InitAtom(kZPNetworkDiagnosticPacketCode);
    storage.AppendInt64Item(Sequence)
        .AppendInt64Item(SendTime)
        .AppendInt64Item(ServerQueue)
        .AppendInt64Item(IntervalMs)
        .AppendInt64Item(Reserved1)
        .AppendInt64Item(Reserved2);
    if (storage.IsEmpty() || storage.GetPayloadSize() != 96) return nullptr;
    return CCountedPtr<CCountedAtom>(new CCountedAtom(std::move(storage)));
  } catch (...) {
    return nullptr;
  }
}

UlqResult ZPNetworkDiagnosticPacket::Read(const CCountedAtom* atom) {
  if (atom == nullptr || atom->IsEmpty() || atom->GetCode() != kZPNetworkDiagnosticPacketCode) {
    return kSerLayoutError;
  }
  CSerAtomCursor cursor(atom->GetRef());
  int64_t sequence = 0, sendTime = 0, serverQueue = 0;
  if (!TakeDiagnosticInt64(cursor, sequence) || !TakeDiagnosticInt64(cursor, sendTime) ||
      !TakeDiagnosticInt64(cursor, serverQueue)) {
    return kSerLayoutError;
  }
  Sequence = sequence;
  SendTime = sendTime;
  ServerQueue = serverQueue;
  int64_t value = 0;
  IntervalMs = TakeDiagnosticInt64(cursor, value) ? value : -1;
  Reserved1 = TakeDiagnosticInt64(cursor, value) ? value : 0;
  Reserved2 = TakeDiagnosticInt64(cursor, value) ? value : 0;
  return kResultSuccess;
}
