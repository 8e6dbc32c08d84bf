#pragma once
// ZPIncomingNetworkDiagnosticConnection: the measuring side of a network
// diagnostic. Start opens a local UDP port (14445, else the next free one up
// to 14449) on the interface of a primary streaming connection, asks the
// peer over that connection to send 'tNtD' packets to it ('Bntd') and runs a
// thread that receives them; Stop aborts the thread and asks the peer to
// end ('Entd').
//
// From the packets the thread keeps the link statistics
// (ZPNetworkDiagnosticMeter): smoothed latency, packet loss, uptime, latency
// and outage statistics and the latest 64 outages, and writes a report to
// the log every 30 s. The lags, the packet loss and the peer's send backlog
// are read by other threads without a lock; a reader may combine values of
// different passes.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "streaming/endpoint/link/endpoint.h"
#include "streaming/endpoint/link/network_diagnostic_packet.h"
#include "streaming/session/connection.h"

// A running accumulator of values in seconds.
struct ZPDiagnosticStats {
  double Sum = 0.0;
  double SumOfSquares = 0.0;
  double Minimum = 0.0;
  double Maximum = 0.0;
  int32_t Count = 0;

  void Add(double x);
  double Mean() const { return Count > 0 ? Sum / Count : 0.0; }
  // "N:0", or "Avg:%.2fms[ SD:%.2fms] N:%d[ Min:%.2fms Max:%.2fms]".
  void Print(CStringBuilder& text) const;
};

struct ZPDiagnosticLatencyStats {
  ZPDiagnosticStats Normal;
  ZPDiagnosticStats Spike;
  ZPDiagnosticStats Overall;

  // "[LatencyStats Normal:[..] Spike:[..] Overall:[..]]".
  void Print(CStringBuilder& text) const;
};

// One detected outage: the sequence step that revealed it and the receipts
// before and after the gap (program clock, ns).
struct ZPDiagnosticOutage {
  int64_t Count = 0;
  int64_t Start = 0;
  int64_t End = 0;

  // "[Dur:<duration> Start:hh:mm:ss.mmm Count:<n>]".
  void Print(CStringBuilder& text) const;
};

// The link statistics of one diagnostic: fed by the receiving thread (the
// only writer), read anywhere through the getters.
class ZPNetworkDiagnosticMeter {
 public:
  static constexpr int32_t kOutageRingSize = 64;

  explicit ZPNetworkDiagnosticMeter(const CRelayLoggerPtr& logger) : mLogger(logger) {}

  // One packet received at now (program clock, ns) whose send time lies
  // latency seconds back. A latency that is not finite (a send time no
  // clock gives) counts the packet but enters no latency figure.
  void ProcessPacket(const ZPNetworkDiagnosticPacket& packet, int64_t now, double latency);
  // The per-pass accounting: outage in progress, loss steps for missing
  // intervals, uptime.
  void Account(int64_t now);
  // The read time-out of the next pass, ns.
  int64_t GetReadTimeout() const;
  // "Network diagnostics: Uptime:..." as of the last Account.
  void PrintReport(CStringBuilder& text) const;

  double GetUdpLag() const;
  double GetTcpLag() const { return TcpLagOf(GetUdpLag(), GetPacketLoss()); }
  // The datagram lag stretched by the transmissions a stream needs at that
  // packet loss for a 99 % chance of delivery; 1000 s at most (a larger lag
  // is returned as it is).
  static double TcpLagOf(double udpLag, double packetLoss);
  double GetPacketLoss() const { return mPacketLoss.load(std::memory_order_relaxed); }
  int64_t GetServerQueue() const { return mServerQueue.load(std::memory_order_relaxed); }
  double GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  double GetCurrentOutage() const { return mCurrentOutage.load(std::memory_order_relaxed); }
  double GetUptime() const { return mUptime; }
  double GetInterval() const { return mInterval; }
  int64_t GetPacketCount() const { return mPacketCount.load(std::memory_order_acquire); }

  // Receiving-thread state (tests read them there).
  const ZPDiagnosticLatencyStats& GetLatencyStats() const { return mLatencyStats; }
  const ZPDiagnosticStats& GetNonOutages() const { return mNonOutages; }
  const ZPDiagnosticStats& GetOutages() const { return mOutages; }
  const ZPDiagnosticOutage& GetOutageRecord(int32_t index) const { return mOutageRing[index]; }
  int32_t GetOutageRingFilled() const { return mRingFilled; }
  int32_t GetOutageRingNext() const { return mRingNext; }

 private:
  void AddLatency(double latency);
  void ProcessSequence(int64_t sequence, int64_t now);
  void StepLoss() { SetLoss(0.9 * GetPacketLoss() + 0.1); }
  void SetLoss(double loss) { mPacketLoss.store(loss, std::memory_order_relaxed); }

  CRelayLoggerPtr mLogger;
  ZPDiagnosticLatencyStats mLatencyStats;
  ZPDiagnosticStats mNonOutages;
  ZPDiagnosticStats mOutages;
  std::atomic<double> mLatency{0.0};
  std::atomic<double> mPacketLoss{0.0};
  double mUptime = 1.0;
  double mInterval = 0.02;
  std::atomic<double> mCurrentOutage{0.0};
  int64_t mLastSequence = 0;
  int64_t mLastReceipt = 0;
  int64_t mLossAccountedUpTo = 0;
  int64_t mUpPeriodStart = 0;
  ZPDiagnosticOutage mOutageRing[kOutageRingSize];
  std::atomic<int64_t> mServerQueue{-1};
  int32_t mRingNext = 0;
  int32_t mRingFilled = 0;
  double mUp = 0.0;
  double mDown = 0.0;
  std::atomic<int64_t> mPacketCount{0};
};

class ZPIncomingNetworkDiagnosticConnection : public ZPConnection {
 public:
  // Joins the session of the endpoint's connection primaryID with socket
  // (no send pipe). Throws E_POINTER for a null endpoint or socket, or no
  // connection primaryID on the endpoint.
  ZPIncomingNetworkDiagnosticConnection(const ZPEndpointPtr& endpoint, ZPConnectionID primaryID,
                                        const CNetworkIOSocketPtr& socket);

  // 0 once the peer accepted and the receiving thread runs.
  static UlqResult Start(const ZPEndpointPtr& endpoint, ZPConnectionID id);
  // Aborts the local side (even when the peer's answer then fails) and
  // asks the peer to end.
  static UlqResult Stop(const ZPEndpointPtr& endpoint, ZPConnectionID id);
  // Whether the session of the endpoint's connection id lists an incoming
  // diagnostic for it.
  static bool IsRunning(const ZPEndpointPtr& endpoint, ZPConnectionID id);

  // Receives until the primary connection goes or the connection is aborted.
  void DoRunThreadLoop() override;
  // Closes the socket before the thread is reported finished: the port is
  // free again once Stop (which waits for the thread) returns, however long
  // others hold the connection.
  void DoRunThreadCleanupLocked(CControlAgentLock& lock) override;

  // Seconds: the outage in progress plus the smoothed latency.
  double GetUdpLag() const { return mMeter.GetUdpLag(); }
  // Seconds: the datagram lag stretched by the retransmissions a stream
  // needs at the current packet loss.
  double GetTcpLag() const { return mMeter.GetTcpLag(); }
  double GetPacketLoss() const { return mMeter.GetPacketLoss(); }
  // The peer's last reported send backlog; -1 before the first packet.
  int64_t GetServerQueue() const { return mMeter.GetServerQueue(); }
  int64_t GetPacketCount() const { return mMeter.GetPacketCount(); }
  // Datagrams dropped unread because they came from another host than the
  // primary connection's peer (anyone on the network could otherwise steer
  // the lags the delay governor reads).
  int64_t GetForeignPacketCount() const { return mForeignPackets.load(std::memory_order_relaxed); }
  ZPConnectionID GetAccompaniedConnectionID() const { return mPrimaryID; }
  int32_t GetPort() const { return mPort; }

 protected:
  ~ZPIncomingNetworkDiagnosticConnection() override;

 private:
  // Latency in seconds of a packet sent at sendTime (endpoint units)
  // received at now.
  double LatencyOf(int64_t sendTime, int64_t now) const;

  ZPEndpointPtr mEndpoint;
  ZPNetworkDiagnosticMeter mMeter;
  const ZPConnectionID mPrimaryID;
  int32_t mPort = -1;
  // The primary connection's peer: the only host whose datagrams count.
  CNetworkAddress mPeerHost;
  std::atomic<int64_t> mForeignPackets{0};
};
using ZPIncomingNetworkDiagnosticConnectionPtr = CCountedPtr<ZPIncomingNetworkDiagnosticConnection>;

// session->FindIncomingNetworkDiagnosticConnection(id); null for a null
// session.
ZPIncomingNetworkDiagnosticConnectionPtr ZPFindIncomingNetworkDiagnosticConnection(const ZPSessionPtr& session,
                                                                                 ZPConnectionID id);
