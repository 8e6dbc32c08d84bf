// Network diagnostic packets as they arrive from the network: whatever the
// bytes, the reader stays inside the atom and either rejects the packet
// with the layout error or gives fields that write back to a packet reading
// the same; the link statistics fed with the read packets (at instants
// taken from the input too) keep the packet loss and uptime within 0..1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "atoms/core/serialization_results.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"
#include "tests/fuzz/fuzz_counted_atom.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 65536) return 0;
  ZPNetworkDiagnosticMeter meter{CRelayLoggerPtr()};
  int64_t now = 1000000000000;
  // The input is read as a run of packets: each an atom, then 4 bytes of
  // arrival step in microseconds.
  size_t offset = 0;
  while (size - offset >= 8) {
    const CCountedPtr<CCountedAtom> atom = FuzzCountedAtom(data + offset, size - offset);
    offset += static_cast<size_t>(atom->GetTotalSize());
    uint32_t step = 20000;
    if (size - offset >= 4) {
      std::memcpy(&step, data + offset, 4);
      offset += 4;
    }
    now += static_cast<int64_t>(step) * 1000;
    ZPNetworkDiagnosticPacket packet;
    const UlqResult result = packet.Read(atom.Get());
    if (result != kResultSuccess) {
      if (result != kSerLayoutError) std::abort();
    } else {
      const CCountedPtr<CCountedAtom> again = packet.Write();
      ZPNetworkDiagnosticPacket back;
      if (again == nullptr || back.Read(again.Get()) != kResultSuccess || back.Sequence != packet.Sequence ||
          back.SendTime != packet.SendTime || back.ServerQueue != packet.ServerQueue ||
          back.IntervalMs != packet.IntervalMs) {
        std::abort();
      }
      meter.ProcessPacket(packet, now, static_cast<double>(packet.SendTime % 1000000) / 1e6);
    }
    meter.Account(now);
    const double loss = meter.GetPacketLoss();
    if (!(loss >= 0.0 && loss <= 1.0) || !(meter.GetUptime() >= 0.0 && meter.GetUptime() <= 1.0)) std::abort();
    if (std::isnan(meter.GetTcpLag())) std::abort();
  }
  CStringBuilder report;
  meter.PrintReport(report);
  return 0;
}
