/*
 * Measures the network path from a peer with a stream of small numbered packets on a datagram
 * socket of its own, next to the primary connection. Start binds a port, makes the connection,
 * asks the peer to begin and only then starts the thread; Stop aborts the thread and asks the peer
 * to end. The thread loop reads packets, hands those of the peer's host to the meter, and calls
 * Account on each pass so that silence is counted too. The meter turns sequence numbers and send
 * times into latency, loss, outages and uptime.
 */
#include "streaming/endpoint/link/incoming_network_diagnostic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/time/time_base.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "sockets/core/data_socket_request.h"
#include "media/frame_ops.h"
#include "sockets/core/socket_result.h"
#include "atoms/core/serialization_results.h"
#include "streaming/messages/feature_request_message.h"

namespace {

// Raises code as the components do, whatever the process's throwing mode:
// the callers go on only with what they checked.
[[noreturn]] void RaiseIncomingDiagnostic(UlqResult code) { throw static_cast<int>(code); }
// Raises on positive codes as well as negative ones. What is passed in must therefore be exactly 0
// on success.
void CheckIncomingDiagnostic(UlqResult code) {
  if (code != 0) RaiseIncomingDiagnostic(code);
}

constexpr int64_t kIncomingDiagnosticReportPeriodNs = 30000000000;
// How long the receive loop rests after a failed read, so that a lasting error is not logged on
// each pass.
constexpr int64_t kIncomingDiagnosticErrorPauseNs = 5000000000;
constexpr int64_t kIncomingDiagnosticExchangeNs = 10000000000;
// A jump of up to 100,000 sequence numbers forward counts as lost packets; 100,001 is taken for a
// damaged packet and makes no outage record.
constexpr int64_t kIncomingDiagnosticCorruptDelta = 100000;
// ln(100): the transmissions for a 99 % chance of delivery are
// ln(100) / -ln(loss).
constexpr double kIncomingDiagnosticLn100 = 4.605170185988092;

double DiagnosticSeconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Wrapping difference of two clock readings (no signed overflow whatever
// they are).
int64_t DiagnosticClockDelta(int64_t now, int64_t last) {
  return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(last));
}

// sequence - last, saturated at the int64 range: sequence numbers come from
// the network, and a difference beyond the range is a jump all the same (a
// wrapped one could pass for a step of one).
int64_t DiagnosticSequenceDelta(int64_t sequence, int64_t last) {
  // INT64_MAX + last can't overflow because last is negative here. With last = -1 and sequence =
  // INT64_MAX the true difference is one too large, so INT64_MAX is returned instead of a wrapped
  // negative number.
  if (last < 0 && sequence > INT64_MAX + last) return INT64_MAX;
  if (last > 0 && sequence < INT64_MIN + last) return INT64_MIN;
  return sequence - last;
}

// Used for the base class arguments of the constructor. Those are evaluated before any member, so
// a null endpoint, an unknown id or a connection without a session raises kResultPointer before
// the member initializers use the endpoint.
ZPConnectionPtr IncomingDiagnosticPrimary(const ZPEndpointPtr& endpoint, ZPConnectionID id) {
  if (endpoint == nullptr) RaiseIncomingDiagnostic(kResultPointer);
  ZPConnectionPtr primary = endpoint->FindConnectionByID(id);
  if (primary == nullptr || primary->GetSession() == nullptr) RaiseIncomingDiagnostic(kResultPointer);
  return primary;
}

// Start also leans on this check: when none of its ports could be opened it passes a null socket,
// and the constructor fails here.
const CNetworkIOSocketPtr& CheckedIncomingDiagnosticSocket(const CNetworkIOSocketPtr& socket) {
  if (socket == nullptr) RaiseIncomingDiagnostic(kResultPointer);
  return socket;
}

void LogIncomingDiagnosticFailure(const CRelayLoggerPtr& logger, const char* tag, UlqResult code,
                                  const char* what) {
  const char* name = ResultName(code);
  LogPrintf(logger, tag, kLogInfo, "Error %d (%s) trying to %s a network diagnostic.", static_cast<int>(code),
            name != nullptr ? name : "<null>", what);
}

// Sends 'Bntd' or 'Entd' for port to the peer send endpoint and waits for
// its answer: the exchange's failure, E_FAIL for no answer, or the answer's
// result.
UlqResult ExchangeDiagnosticRequest(const ZPEndpointPtr& endpoint, const ZPConnectionPtr& primary,
                                    ZPFeatureCode code, int32_t port) {
  CAtomUUID destination;
  // If the peer's endpoint isn't known the destination keeps its default value, and the request is
  // still sent.
  if (const ZPModuleSpec* peer = endpoint->FindPeerEndpointSpec(primary)) destination = peer->ID;
  ZPFeatureRequestMessagePtr request(new ZPFeatureRequestMessage(
      endpoint->GetResponseChannelID(), code, port, 0, CStringBuilder(), CStringBuilder(), destination, CAtomUUID()));
  ZPResponseMessagePtr response;
  // The wait blocks the calling thread, for up to ten seconds.
  int64_t waitDeadline = UTimeBase::Now() + kIncomingDiagnosticExchangeNs;
  int64_t tracking = kZPNoTrackDeadline;
  const UlqResult result = endpoint->ExchangeSyncMessageFor(response, ZPRequestMessagePtr(request.Get()),
                                                            waitDeadline, false, nullptr, tracking);
  if (result < 0) return result;
  if (response == nullptr) return kResultFail;
  if (response->mResult < 0) return response->mResult;
  // Other results that aren't negative are folded into kResultSuccess, because the callers pass
  // this to CheckIncomingDiagnostic, which raises on anything but 0.
  return kResultSuccess;
}

}  // namespace

// ---- Statistics

void ZPDiagnosticStats::Add(double x) {
  // Mean and deviation are worked out from these two sums, so no samples are kept however long the
  // diagnostic runs.
  Sum += x;
  SumOfSquares += x * x;
  // The first sample sets both bounds; compared with the initial values instead, it might never
  // replace them.
  if (Count == 0) {
    Minimum = x;
    Maximum = x;
  } else {
    Minimum = std::min(Minimum, x);
    Maximum = std::max(Maximum, x);
  }
  ++Count;
}

void ZPDiagnosticStats::Print(CStringBuilder& text) const {
  if (Count == 0) {
    text << "N:0";
    return;
  }
  // Samples are in seconds and printed in milliseconds.
  text.AppendFormat(64, "Avg:%.2fms", Mean() * 1000.0);
  if (Count > 1) {
    // For 0.1 s and 0.3 s: the squares sum to 0.10, less 0.4 * 0.4 / 2 = 0.08 leaves 0.02, divided
    // by 1. The deviation printed is 141.42ms. One sample alone would divide by zero, hence the
    // count check.
    const double variance = (SumOfSquares - Sum * Sum / Count) / (Count - 1);
    // Rounding can leave a tiny negative variance when the samples are nearly equal, and its
    // square root would be NaN.
    text.AppendFormat(64, " SD:%.2fms", std::sqrt(std::max(0.0, variance)) * 1000.0);
  }
  text.AppendFormat(64, " N:%d", static_cast<int>(Count));
  if (Count > 1) text.AppendFormat(64, " Min:%.2fms Max:%.2fms", Minimum * 1000.0, Maximum * 1000.0);
}

void ZPDiagnosticLatencyStats::Print(CStringBuilder& text) const {
  text << "[LatencyStats Normal:[";
  Normal.Print(text);
  text << "] Spike:[";
  Spike.Print(text);
  text << "] Overall:[";
  Overall.Print(text);
  text << "]]";
}

void ZPDiagnosticOutage::Print(CStringBuilder& text) const {
  text << "[Dur:";
  PrintClockDuration(text, DiagnosticClockDelta(End, Start));
  text << " Start:";
  PrintClockTime(text, Start, false);
  text.AppendFormat(64, " Count:%lld]", static_cast<long long>(Count));
}

void ZPNetworkDiagnosticMeter::ProcessPacket(const ZPNetworkDiagnosticPacket& packet, int64_t now, double latency) {
  // The interval is in the low 16 bits, in milliseconds: 50 gives 0.05 s. A zero there keeps the
  // interval already known. This comes first because ProcessSequence uses the interval to place
  // lost packets in time.
  if (packet.IntervalMs > 0 && (packet.IntervalMs & 0xFFFF) != 0) {
    mInterval = static_cast<double>(packet.IntervalMs & 0xFFFF) / 1000.0;
  }
  mServerQueue.store(packet.ServerQueue, std::memory_order_relaxed);
  // A single NaN or infinity would stay in the moving average and the sums for good.
  if (std::isfinite(latency)) AddLatency(latency);
  ProcessSequence(packet.Sequence, now);
  // Last: a reader that sees the count sees the packet's figures.
  mPacketCount.fetch_add(1, std::memory_order_release);
}

void ZPNetworkDiagnosticMeter::AddLatency(double latency) {
  const double smoothed = GetLatency();
  // The first latency is taken as it is, later ones weigh a tenth: 0.10 s followed by 0.20 s gives
  // 0.11 s.
  mLatency.store(smoothed <= 0.0 ? latency : 0.1 * latency + 0.9 * smoothed, std::memory_order_relaxed);
  // Until 30 normal samples exist the limit is 0.2 + 0.8 = 1.0 s. After that it follows their
  // mean: 0.05 s gives 0.9 s. Spikes are kept out of that mean, so they don't raise the limit that
  // detects them.
  const double threshold =
      (mLatencyStats.Normal.Count >= 30 ? 2.0 * mLatencyStats.Normal.Mean() : 0.2) + 0.8;
  mLatencyStats.Overall.Add(latency);
  if (latency > threshold) {
    mLatencyStats.Spike.Add(latency);
  } else {
    mLatencyStats.Normal.Add(latency);
  }
}

void ZPNetworkDiagnosticMeter::ProcessSequence(int64_t sequence, int64_t now) {
  const int64_t delta = DiagnosticSequenceDelta(sequence, mLastSequence);
  // A last sequence of 0 means that there is nothing to compare with yet, so this packet only
  // opens the first up period.
  if (mLastSequence == 0) {
    mUpPeriodStart = now;
  } else if (delta == 1) {
    // Each packet in order takes a tenth off the loss figure, so after a loss of 1.0 about 22 good
    // packets bring it below 0.1.
    SetLoss(0.9 * GetPacketLoss());
  } else if (delta == 0) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError, "Network diagnostic error, duplicate packet.");
  } else if (delta > kIncomingDiagnosticCorruptDelta || delta < -kIncomingDiagnosticCorruptDelta) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogWarning,
              "Network diagnostic corrupted packets detected (delta=%lld).", static_cast<long long>(delta));
    SetLoss(1.0);
  } else if (delta < 0) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogWarning,
              "Network diagnostic out-of-order packets detected, suggesting heavy congestion or routing issues "
              "(delta=%lld).",
              static_cast<long long>(delta));
    SetLoss(1.0);
  } else {
    // The ring overwrites its oldest record once full; mRingFilled stops growing at the ring size
    // and tells how many entries are valid.
    ZPDiagnosticOutage& record = mOutageRing[mRingNext];
    // The count kept is the sequence difference, one more than the packets missed: 10 followed by
    // 14 gives 4, while 11, 12 and 13 are missing.
    record = ZPDiagnosticOutage{delta, mLastReceipt, now};
    mRingFilled = std::max(mRingFilled, mRingNext + 1);
    mRingNext = (mRingNext + 1) % kOutageRingSize;
    CStringBuilder text("Network diagnostic outage detected: ");
    record.Print(text);
    LogText(mLogger, TARNIX_FUNCTION_NAME, kLogInfo, text);
    // Closes the up period at the last packet before the gap, so it has to be added before
    // mUpPeriodStart moves to now.
    mNonOutages.Add(DiagnosticSeconds(mLastReceipt - mUpPeriodStart));
    mOutages.Add(DiagnosticSeconds(now - mLastReceipt));
    mUpPeriodStart = now;
    // For a long gap the loss is simply total, which also spares the loop below from running up to
    // 100,000 times.
    if (delta > 20) {
      SetLoss(1.0);
    } else {
      const int64_t step = static_cast<int64_t>(mInterval * 1e9);
      int64_t t = mLastReceipt;
      for (int64_t i = 0; i < delta; ++i, t += step) {
        // Only instants not yet counted step the loss. Packets 50 ms apart with a difference of 4
        // give t = 0, 50, 100 and 150 ms after the last receipt; the first is that receipt itself,
        // so three steps remain. If Account has already counted up to 150 ms, a difference of 5
        // adds just the step at 200 ms.
        if (t > mLossAccountedUpTo) StepLoss();
      }
    }
  }
  // Taken over whatever the difference was, so the next packet is compared with the one just
  // received: after 10 and then 8, a 9 is a step of one.
  mLastSequence = sequence;
  mLossAccountedUpTo = now;
  mLastReceipt = now;
}

// Meant to be called regularly, with or without packets. Both totals start again from the sums of
// closed periods, so the period still open is added afresh on each call and never piles up.
void ZPNetworkDiagnosticMeter::Account(int64_t now) {
  double up = mNonOutages.Sum;
  double down = mOutages.Sum;
  if (mLastReceipt != 0) {
    // Silence counts as an outage after three intervals when the interval is at most 0.2 s, such
    // as 150 ms for 50 ms packets, and after one second otherwise.
    const double limit = mInterval > 0.0 && mInterval <= 0.2 ? 3.0 * mInterval : 1.0;
    // At least one nanosecond, because a step of zero would keep the loop below from ending.
    const int64_t interval = std::max<int64_t>(1, static_cast<int64_t>(mInterval * 1e9));
    if (now > mLastReceipt + static_cast<int64_t>(limit * 1e9)) {
      const double outage = DiagnosticSeconds(now - mLastReceipt);
      mCurrentOutage.store(outage, std::memory_order_relaxed);
      down += outage;
      // Steps the loss once for each interval of silence. Moving mLossAccountedUpTo along keeps
      // ProcessSequence from counting the same packets again when the next one arrives.
      while (mLossAccountedUpTo + interval <= now) {
        mLossAccountedUpTo += interval;
        StepLoss();
      }
    } else {
      mCurrentOutage.store(0.0, std::memory_order_relaxed);
      up += DiagnosticSeconds(now - mUpPeriodStart);
    }
  }
  mUp = up;
  mDown = down;
  // With no downtime the uptime is 1, which also avoids 0 / 0 before the first packet.
  mUptime = down <= 0.0 ? 1.0 : up / (up + down);
}

int64_t ZPNetworkDiagnosticMeter::GetReadTimeout() const {
  // The same band of intervals as in Account, so that for steady packets a read gives up at about
  // the moment when silence becomes an outage.
  const double seconds = mInterval > 0.0 && mInterval <= 0.2 ? 3.0 * mInterval : 0.1;
  return static_cast<int64_t>(seconds * 1e9);
}

void ZPNetworkDiagnosticMeter::PrintReport(CStringBuilder& text) const {
  text.AppendFormat(128, "Network diagnostics: Uptime:%.3f%% (%.3fs up / %.3fs down) Latency:", mUptime * 100.0, mUp,
                    mDown);
  mLatencyStats.Print(text);
  text << " Outages:[";
  mOutages.Print(text);
  text << "] Non-outages:[";
  mNonOutages.Print(text);
  text << "].";
}

// During silence the outage grows and takes the lag with it; once packets arrive in time again,
// only the latency is left.
double ZPNetworkDiagnosticMeter::GetUdpLag() const { return GetCurrentOutage() + GetLatency(); }

double ZPNetworkDiagnosticMeter::TcpLagOf(double lag, double loss) {
  if (lag >= 1000.0) return lag;
  if (loss > 0.95) return 1000.0;
  // Adds a two-lag wait for each transmission that the loss calls for. With lag 0.1 s and loss
  // 0.1, 4.605 / 2.303 is 2, so the result is 0.1 + 2 * 0.1 * 2 = 0.5 s. The bounds on loss keep
  // the logarithm away from 0, where the division would blow up.
  if (loss > 0.01) return std::min(1000.0, lag + 2.0 * lag * kIncomingDiagnosticLn100 / -std::log(loss));
  return lag;
}

// ---- Connection

ZPIncomingNetworkDiagnosticConnection::ZPIncomingNetworkDiagnosticConnection(const ZPEndpointPtr& endpoint,
                                                                             ZPConnectionID primaryID,
                                                                             const CNetworkIOSocketPtr& socket)
    : ZPConnection(IncomingDiagnosticPrimary(endpoint, primaryID)->GetSession(),
                   CheckedIncomingDiagnosticSocket(socket),
                   IncomingDiagnosticPrimary(endpoint, primaryID)->GetPriority(), "ZP Incoming Diagnostic", false),
      mEndpoint(endpoint),
      mMeter(endpoint->GetLogger()),
      mPrimaryID(primaryID),
      mPeerHost(IncomingDiagnosticPrimary(endpoint, primaryID)->GetPeerAddress()) {}

void ZPIncomingNetworkDiagnosticConnection::DoRunThreadCleanupLocked(CControlAgentLock& lock) {
  if (mSocket != nullptr) mSocket->Close();
  ZPConnection::DoRunThreadCleanupLocked(lock);
}

ZPIncomingNetworkDiagnosticConnection::~ZPIncomingNetworkDiagnosticConnection() { mEndpoint = nullptr; }

// Blocks while the peer is asked, and reports failures as a code instead of raising them. The
// thread starts last, so each earlier failure can be undone by discard alone.
UlqResult ZPIncomingNetworkDiagnosticConnection::Start(const ZPEndpointPtr& endpoint, ZPConnectionID id) {
  const CRelayLoggerPtr logger = endpoint != nullptr ? endpoint->GetLogger() : CRelayLoggerPtr();
  // Made but not started: taken out of the session again on any failure.
  ZPIncomingNetworkDiagnosticConnectionPtr connection;
  auto discard = [&connection] {
    if (connection != nullptr) connection->UnlinkFromSession();
    connection = nullptr;
  };
  try {
    const ZPConnectionPtr primary = endpoint != nullptr ? endpoint->FindConnectionByID(id) : nullptr;
    const ZPSessionPtr session = primary != nullptr ? primary->GetSession() : nullptr;
    if (session == nullptr) RaiseIncomingDiagnostic(kResultPointer);
    const ZPConnectionID primaryID = primary->mConnectionID;
    // One diagnostic for each primary connection: a second start fails and leaves the running one
    // as it is.
    if (ZPFindIncomingNetworkDiagnosticConnection(session, primaryID) != nullptr) {
      RaiseIncomingDiagnostic(kResultPointer);
    }

    CNetworkAddress local;
    // The socket is bound to the local address the primary uses, with only the port changed.
    CheckIncomingDiagnostic(primary->GetLocalAddress(local));
    CNetworkIOSocketPtr socket;
    int32_t port = -1;
    // Tries five ports in a row. Each attempt rewrites port, so after the loop it belongs to the
    // address that was bound, and this is the number sent to the peer.
    for (int32_t candidate = kZPDiagnosticDefaultPort; candidate < kZPDiagnosticDefaultPort + 5; ++candidate) {
      const CNetworkAddress address = ZPMakeDiagnosticAddress(local, candidate, &port);
      if (address.IsNone()) RaiseIncomingDiagnostic(kResultFail);
      const CNetworkWakableOperationAgentPtr agent(new CNetworkWakableOperationAgent());
      // The factory raises a bind failure: a port in use only moves on to
      // the next one.
      CNetworkDatagramSocketPtr opened;
      try {
        opened = OpenDatagramSocket(false, address, CAbstractControlAgentPtr(agent.Get()), CNetworkAddress(),
                                    MakeCountedAtomTraits(), address.GetFamily());
      } catch (int code) {
        // A stop request must end the whole start, not be mistaken for a port in use.
        if (code == kStopCode) throw;
      }
      if (opened != nullptr) {
        socket = CNetworkIOSocketPtr(opened.Get());
        break;
      }
    }

    TSafeNewRecord<ZPIncomingNetworkDiagnosticConnection> made;
    // If no port could be opened, socket is still null here and the constructor's own check fails
    // the start.
    CheckIncomingDiagnostic(SafeNew(made, endpoint, primaryID, socket));
    connection = ZPIncomingNetworkDiagnosticConnectionPtr(made.object);
    // Kept for Stop, which has to name the same port when it asks the peer to end.
    connection->mPort = port;

    CheckIncomingDiagnostic(
        ExchangeDiagnosticRequest(endpoint, primary, kZPFeatureBeginNetworkDiagnostic, port));
    connection->StartOperation();
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo, "Incoming network diagnostic started.");
    return kResultSuccess;
  } catch (int code) {
    discard();
    LogIncomingDiagnosticFailure(logger, TARNIX_FUNCTION_NAME, code, "start");
    return code;
  } catch (...) {
    discard();
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo, "Error trying to start a network diagnostic.");
    return kResultFail;
  }
}

UlqResult ZPIncomingNetworkDiagnosticConnection::Stop(const ZPEndpointPtr& endpoint, ZPConnectionID id) {
  const CRelayLoggerPtr logger = endpoint != nullptr ? endpoint->GetLogger() : CRelayLoggerPtr();
  try {
    const ZPConnectionPtr primary = endpoint != nullptr ? endpoint->FindConnectionByID(id) : nullptr;
    const ZPSessionPtr session = primary != nullptr ? primary->GetSession() : nullptr;
    if (session == nullptr) RaiseIncomingDiagnostic(kResultPointer);
    const ZPIncomingNetworkDiagnosticConnectionPtr connection =
        ZPFindIncomingNetworkDiagnosticConnection(session, primary->mConnectionID);
    if (connection == nullptr) RaiseIncomingDiagnostic(kResultPointer);
    const int32_t port = connection->mPort;
    // The local side stops before the peer is asked. If the request then fails, Stop returns that
    // failure although the diagnostic here has already been aborted. The port is read beforehand
    // for the same reason.
    connection->AbortOperation();
    CheckIncomingDiagnostic(
        ExchangeDiagnosticRequest(endpoint, primary, kZPFeatureEndNetworkDiagnostic, port));
    return kResultSuccess;
  } catch (int code) {
    LogIncomingDiagnosticFailure(logger, TARNIX_FUNCTION_NAME, code, "stop");
    return code;
  } catch (...) {
    LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogInfo, "Error trying to stop a network diagnostic.");
    return kResultFail;
  }
}

bool ZPIncomingNetworkDiagnosticConnection::IsRunning(const ZPEndpointPtr& endpoint, ZPConnectionID id) {
  if (endpoint == nullptr) return false;
  const ZPConnectionPtr primary = endpoint->FindConnectionByID(id);
  if (primary == nullptr) return false;
  // Needs no check of the session, since the lookup answers null for a null one.
  return ZPFindIncomingNetworkDiagnosticConnection(primary->GetSession(), primary->mConnectionID) != nullptr;
}

// Converts the send time to a local clock reading through the endpoint's current time base, so the
// latency is only as exact as that time base. With era 0 and unit 1, a packet sent at
// 5,000,000,000 and received at 5,020,000,000 took 0.02 s.
double ZPIncomingNetworkDiagnosticConnection::LatencyOf(int64_t sendTime, int64_t now) const {
  const CTimeBase timeBase = mEndpoint->GetCurrentTimeBase();
  // The send time comes from the network: the exact conversion only where
  // its arithmetic stays far inside the int64 range.
  const double sent = timeBase.era.ToDouble() + static_cast<double>(sendTime) * timeBase.unit.ToDouble();
  if (std::fabs(sent) < 4.0e18) {
    return DiagnosticSeconds(DiagnosticClockDelta(now, timeBase.UnitsToTicks(CTimeValue(sendTime))));
  }
  // For far-off send times a rough figure is enough. Should it not be finite, ProcessPacket leaves
  // it out of the statistics.
  return (static_cast<double>(now) - sent) / 1e9;
}

void ZPIncomingNetworkDiagnosticConnection::DoRunThreadLoop() {
  const CRelayLoggerPtr& logger = GetLogger();
  LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogVerbose, "Network diagnostic: ThreadLoop started");
  int64_t reportDeadline = UTimeBase::Now() + kIncomingDiagnosticReportPeriodNs;
  CFrameArray slots;
  for (;;) {
    const ZPSessionPtr session = GetSession();
    // Looked up by id on each pass rather than held, so the diagnostic notices that its primary
    // has gone and ends by itself.
    const ZPConnectionPtr primary = session != nullptr ? session->FindConnection(mPrimaryID, 0) : nullptr;
    if (primary == nullptr || !primary->IsLive()) {
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogVerbose,
                "Primary connection terminated, stopping incoming network diagnostic.");
      return;
    }
    {
      // The deadline has already been reached, so this call is made for the agent and not for a
      // pause.
      UlqTimeout<0> passed(UTimeBase::Now());
      int64_t step = INT64_MAX;
      SleepWithAgent(passed, GetAgent(), step);
    }

    UlqResult failure = kResultSuccess;
    try {
      // A fresh slot each pass (the old element is released).
      CFrameArray::Allocate(slots, CFramePointer(MakeCountedAtomTraits(), nullptr), 1, true);
      CNetworkAddress source;
      // The read ends after the meter's timeout even if nothing arrives; otherwise Account would
      // not run and an outage would go unnoticed until the next packet.
      CDataSocketRequest request(slots, 1, kSeqPosition, nullptr,
                                 CSocketDeadline(UTimeBase::Now() + mMeter.GetReadTimeout()), GetAgent(), 0,
                                 CDataSocketRequest::kAttachNetworkAddress, &source);
      const int64_t got = mSocket->Read(request);
      const int64_t now = UTimeBase::Now();
      // Packets from another host are counted but never reach the meter, where their sequence
      // numbers would look like loss or damage.
      if (got == 1 && !ZPIsSameDiagnosticHost(source, mPeerHost)) {
        mForeignPackets.fetch_add(1, std::memory_order_relaxed);
      } else if (got == 1) {
        CCountedAtom* atom = reinterpret_cast<CCountedAtom**>(slots.data)[0];
        ZPNetworkDiagnosticPacket packet;
        failure = atom != nullptr ? packet.Read(atom) : kSerSerializationMissing;
        if (failure == kResultSuccess) mMeter.ProcessPacket(packet, now, LatencyOf(packet.SendTime, now));
      } else if (request.result != kSocketTimedOut) {
        // A timeout is the normal result of silence and is left to Account; only other results go
        // on to the error handling.
        failure = request.result;
      }
    } catch (int code) {
      failure = code;
    }
    // Raised outside the try block so that it leaves the loop, and tested before the general
    // failure so that stopping is neither logged as an error nor delayed by the pause.
    if (failure == kStopCode) RaiseIncomingDiagnostic(kStopCode);
    if (failure < 0) {
      const char* name = ResultName(failure);
      LogPrintf(logger, TARNIX_FUNCTION_NAME, kLogError,
                "Error %d (%s) trying to receive a network diagnostic packet.", static_cast<int>(failure),
                name != nullptr ? name : "<null>");
      UlqTimeout<0> until(UTimeBase::Now() + kIncomingDiagnosticErrorPauseNs);
      int64_t step = INT64_MAX;
      // Goes back to waiting for as long as the call asks for it, until the five seconds are over.
      while (SleepWithAgent(until, GetAgent(), step)) {
      }
    }

    // Read again because the pause above may have taken seconds, and that time belongs to the
    // outage.
    const int64_t now = UTimeBase::Now();
    mMeter.Account(now);
    if (now >= reportDeadline) {
      CStringBuilder text;
      mMeter.PrintReport(text);
      LogText(logger, TARNIX_FUNCTION_NAME, kLogInfo, text);
      // Counted from now and not from the missed deadline, so reports don't bunch up after a long
      // pause.
      reportDeadline = now + kIncomingDiagnosticReportPeriodNs;
    }
  }
}

// Accepts a null session and answers null, so callers need not check the session of a connection
// first.
ZPIncomingNetworkDiagnosticConnectionPtr ZPFindIncomingNetworkDiagnosticConnection(const ZPSessionPtr& session,
                                                                                 ZPConnectionID id) {
  if (session == nullptr) return nullptr;
  return session->FindIncomingNetworkDiagnosticConnection(id);
}
