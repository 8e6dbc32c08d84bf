// A request's round trip over a real link: a send endpoint (the phone's
// end) and a receive endpoint (this program's end) in two sessions joined by
// a TCP connection over loopback, each connection running its pumps.
//
//   BM_RequestRoundTrip    the sender asks the receiver for its latency
//                          summary and waits for the answer, back to back
//   BM_ClockQueryError     the receiver asks the sender's clock
//                          (QueryPeerClock); both ends run on this process's
//                          clock, so the answer can be checked against the
//                          sender's time base at the midpoint of the query
//
// Counters: "rtt_p50_ms", "rtt_p95_ms" (per request, the time measured),
// "pump_interval_ms" (the connections' idle interval, the bound a request
// waiting for the pumps' next look would meet) and, for the clock query,
// "clock_error_p50_ms" / "clock_error_p95_ms" (|answer - the sender's clock
// at the midpoint|).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "net/network_listening_socket.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/endpoint/link/send_endpoint.h"
#include "streaming/endpoint/link/testing/endpoint_fixtures.h"
#include "streaming/endpoint/stream_info_atoms.h"
#include "streaming/messages/message_atoms.h"
#include "streaming/session/testing/test_connections.h"

namespace request_round_trip_bench {

constexpr double kPumpIntervalMs = 100.0;
constexpr int64_t kRequestDeadlineNs = 30'000'000'000;

// The accepting end: no connect, the rest as the pumping test connection.
class CAcceptedBenchConnection : public ZPConnection {
 public:
  using ZPConnection::ZPConnection;
  void DoRunThreadLoop() override {
    if (!Promote()) DoThrowOnError(kTestConnectionNotAdmitted);
    if (!PromoteToLinked()) DoThrowOnError(kResultFail);
    SetDefaultDeadline(INT64_MAX);
    RunPumps();
  }
};

template <class Predicate>
bool Eventually(Predicate&& predicate) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Both ends, linked and paired, with their upkeep running.
struct CLinkedPair {
  CCountedPtr<CRecordingLogger> phoneLogger{new CRecordingLogger()};
  CCountedPtr<CRecordingLogger> pcLogger{new CRecordingLogger()};
  CCountedPtr<CIdleTestSession> phoneSession;
  CCountedPtr<CIdleTestSession> pcSession;
  ZPSendEndpointPtr sender;
  ZPReceiveEndpointPtr receiver;
  CCountedPtr<CPumpingTestConnection> pcConnection;
  CCountedPtr<CAcceptedBenchConnection> phoneConnection;
  std::unique_ptr<CUpkeepThread> upkeep;
  bool linked = false;

  CLinkedPair() {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    RegisterStreamInfoClasses();
    ZPRegisterCommunicatorMessageClasses();
    ZPRegisterEndpointMessageClasses();
    phoneSession = new CIdleTestSession(
        ZPMakeModuleSpec("Phone", kZPModuleTypeSession, kZPModuleSubtypeStandardIncomingSession),
        CRelayLoggerPtr(phoneLogger.Get()), -1, 0, nullptr);
    pcSession = new CIdleTestSession(
        ZPMakeModuleSpec("PC", kZPModuleTypeSession, kZPModuleSubtypeStandardOutgoingSession),
        CRelayLoggerPtr(pcLogger.Get()), -1, 0, nullptr);
    sender = new ZPSendEndpoint(ZPMakeModuleSpec("com.calder.StandardSendEndpoint", kZPModuleTypeEndpoint,
                                                 kZPModuleSubtypeStandardSendEndpoint),
                                CRelayLoggerPtr(phoneLogger.Get()), 90000, ZPSourceDescription(), 3600000);
    receiver = new ZPReceiveEndpoint(ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                                                      kZPModuleSubtypeStandardReceiveEndpoint),
                                     CRelayLoggerPtr(pcLogger.Get()), ZPDestinationDescription());
    if (!phoneSession->AddModule(ZPCommunicatorPtr(sender.Get())) ||
        !pcSession->AddModule(ZPCommunicatorPtr(receiver.Get()))) {
      return;
    }
    CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 1);
    if (listener == nullptr) return;
    pcConnection = CPumpingTestConnection::Make(ZPSessionPtr(pcSession.Get()), listener->GetAddress());
    if (pcConnection == nullptr) return;
    pcConnection->StartOperation();
    CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
    CAbstractIODescriptorPtr read, write;
    if (set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(60000), nullptr) != 0) {
      return;
    }
    CAbstractControlAgentPtr agent(new CNetworkWakableOperationAgent());
    CNetworkStreamSocketPtr socket = MakeStreamSocketFromDescriptor(read, write, agent, MakeCountedAtomTraits());
    if (socket == nullptr) return;
    phoneConnection = new CAcceptedBenchConnection(ZPSessionPtr(phoneSession.Get()), CNetworkIOSocketPtr(socket.Get()),
                                                   ZPConnection::kOutgoingPriority, "ZP Bench Connection", true);
    phoneConnection->StartOperation();
    if (!Eventually([&] { return sender->IsLinked() && receiver->IsLinked(); })) return;
    ZPStreamInfoTablePtr table(new ZPStreamInfoTable(*sender->GetStreamTable()));
    receiver->CompleteSetup(sender->GetSpec(), sender->GetCurrentTimeBase(), table, nullptr, ZPTargetDelayProfile(),
                            ZPSourceDescription());
    upkeep = std::make_unique<CUpkeepThread>(
        std::vector<ZPSessionPtr>{ZPSessionPtr(phoneSession.Get()), ZPSessionPtr(pcSession.Get())});
    receiver->SetLatencySummaries(ZPLatencySummary{1.0, 2.0, 3.0, 4}, ZPLatencySummary{5.0, 6.0, 7.0, 8});
    linked = true;
  }
  ~CLinkedPair() {
    upkeep.reset();
    AbortAndRelease(pcConnection);
    AbortAndRelease(phoneConnection);
  }
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void ReportRoundTrips(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["rtt_p50_ms"] = Percentile(ms, 0.5);
  state.counters["rtt_p95_ms"] = Percentile(ms, 0.95);
  state.counters["pump_interval_ms"] = kPumpIntervalMs;
}

void BM_RequestRoundTrip(benchmark::State& state) {
  CLinkedPair pair;
  if (!pair.linked) {
    state.SkipWithError("the loopback link did not come up");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ZPLatencySummary shortTerm, longTerm;
    const int64_t asked = UTimeBase::Now();
    const UlqResult result = pair.sender->RequestLatencySummary(shortTerm, longTerm, pair.receiver->GetSpec().ID,
                                                                UTimeBase::Now() + kRequestDeadlineNs);
    const int64_t answered = UTimeBase::Now();
    if (result != kResultSuccess) {
      state.SkipWithError("a request failed");
      return;
    }
    state.SetIterationTime(double(answered - asked) * 1e-9);
    ms.push_back(double(answered - asked) * 1e-6);
  }
  ReportRoundTrips(state, ms);
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ClockQueryError(benchmark::State& state) {
  CLinkedPair pair;
  if (!pair.linked) {
    state.SkipWithError("the loopback link did not come up");
    return;
  }
  const CTimeBase senderClock = pair.sender->GetCurrentTimeBase();
  std::vector<double> ms, errors;
  for (auto _ : state) {
    int64_t wall = 0;
    CTimeValue remote;
    const int64_t asked = UTimeBase::Now();
    const UlqResult result =
        pair.receiver->QueryPeerClock(wall, remote, pair.sender->GetSpec().ID, UTimeBase::Now() + kRequestDeadlineNs);
    const int64_t answered = UTimeBase::Now();
    if (result != kResultSuccess) {
      state.SkipWithError("a clock query failed");
      return;
    }
    state.SetIterationTime(double(answered - asked) * 1e-9);
    ms.push_back(double(answered - asked) * 1e-6);
    // The sender's clock at the midpoint, in its units (90 kHz ticks).
    const double expected = senderClock.TicksToUnits(asked + (answered - asked) / 2).ToDouble();
    errors.push_back(std::fabs(remote.ToDouble() - expected) * 1000.0 / 90000.0);
  }
  ReportRoundTrips(state, ms);
  state.counters["clock_error_p50_ms"] = Percentile(errors, 0.5);
  state.counters["clock_error_p95_ms"] = Percentile(errors, 0.95);
}
BENCHMARK(BM_ClockQueryError)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace request_round_trip_bench
