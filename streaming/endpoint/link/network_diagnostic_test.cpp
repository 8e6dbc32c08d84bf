// Network diagnostics: the 'tNtD' packet against the python atom model, the
// port rule, the link statistics of the receiving side driven with packets
// at chosen instants, and a sender and receiver over a real loopback link
// (TCP primary connection, UDP packets on 127.0.0.1).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "net/network_socket.h"
#include "net/network_socket_factory.h"
#include "net/network_wakable_operation_agent.h"
#include "net/testing/peer_program.h"
#include "net/testing/test_ports.h"
#include "streaming/endpoint/link/incoming_network_diagnostic.h"
#include "streaming/endpoint/link/network_diagnostic_packet.h"
#include "streaming/endpoint/link/outgoing_network_diagnostic.h"
#include "streaming/endpoint/link/testing/loopback_pair.h"

namespace {

using atom_test::FromHex;
using atom_test::ReadVectors;
using atom_test::ToHex;

int64_t VectorInt(const std::string& word) { return std::strtoll(word.c_str(), nullptr, 10); }

TEST(NetworkDiagnosticPacket, WritesTheModelsBytes) {
  const auto lines = ReadVectors("diagnostic_packet_vectors", "write", 7, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    ZPNetworkDiagnosticPacket packet;
    packet.Sequence = VectorInt(line.fields[0]);
    packet.SendTime = VectorInt(line.fields[1]);
    packet.ServerQueue = VectorInt(line.fields[2]);
    packet.IntervalMs = VectorInt(line.fields[3]);
    packet.Reserved1 = VectorInt(line.fields[4]);
    packet.Reserved2 = VectorInt(line.fields[5]);
    const CCountedPtr<CCountedAtom> atom = packet.Write();
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(ToHex(atom->GetData(), atom->GetTotalSize()), line.fields[6]);
    EXPECT_EQ(atom->GetTotalSize(), 104u);
    ZPNetworkDiagnosticPacket back;
    ASSERT_EQ(back.Read(atom.Get()), kResultSuccess);
    EXPECT_EQ(back.Sequence, packet.Sequence);
    EXPECT_EQ(back.SendTime, packet.SendTime);
    EXPECT_EQ(back.ServerQueue, packet.ServerQueue);
    EXPECT_EQ(back.IntervalMs, packet.IntervalMs);
  }
}

TEST(NetworkDiagnosticPacket, ReadsArrivingPacketsAsTheModelDoes) {
  const auto lines = ReadVectors("diagnostic_packet_vectors", "read", 2, true);
  ASSERT_GE(lines.size(), 8u);
  for (const auto& line : lines) {
    SCOPED_TRACE(line.fields[0]);
    const atom_test::Bytes bytes = FromHex(line.fields[0]);
    ASSERT_GE(bytes.size(), 8u);
    uint32_t code = 0, length = 0;
    std::memcpy(&code, bytes.data(), 4);
    std::memcpy(&length, bytes.data() + 4, 4);
    ASSERT_EQ(length + 8u, bytes.size());
    const CCountedPtr<CCountedAtom> atom(new CCountedAtom(code, length, bytes.data() + 8));
    ZPNetworkDiagnosticPacket packet;
    packet.Sequence = 77;
    const uint32_t expected = static_cast<uint32_t>(std::strtoul(line.fields[1].c_str(), nullptr, 16));
    EXPECT_EQ(static_cast<uint32_t>(packet.Read(atom.Get())), expected);
    if (expected != 0) {
      EXPECT_EQ(packet.Sequence, 77);  // a rejected packet changes nothing
      continue;
    }
    std::vector<int64_t> values;
    size_t pos = 0;
    while (pos < line.rest.size()) {
      const size_t end = std::min(line.rest.find(' ', pos), line.rest.size());
      values.push_back(VectorInt(line.rest.substr(pos, end - pos)));
      pos = end + 1;
    }
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ((std::vector<int64_t>{packet.Sequence, packet.SendTime, packet.ServerQueue, packet.IntervalMs,
                                    packet.Reserved1, packet.Reserved2}),
              values);
  }
  // No atom at all.
  ZPNetworkDiagnosticPacket packet;
  EXPECT_EQ(packet.Read(nullptr), kSerLayoutError);
}

TEST(NetworkDiagnosticPacket, DiagnosticAddressRule) {
  const CNetworkAddress usbmuxd(27015, 7, "serial");
  struct Case {
    CNetworkAddress address;
    int32_t port;
    const char* expected;  // nullptr: the none address
    int32_t chosen;
  } cases[] = {
      {CNetworkAddress("10.0.0.2:5000"), -1, "10.0.0.2:14445", 14445},
      {CNetworkAddress("10.0.0.2:5000"), 1024, "10.0.0.2:1024", 1024},
      {CNetworkAddress("10.0.0.2:5000"), 65534, "10.0.0.2:65534", 65534},
      {CNetworkAddress("10.0.0.2:5000"), 65535, nullptr, -1},
      {CNetworkAddress("10.0.0.2:5000"), 1023, nullptr, -1},
      {CNetworkAddress("[fe80::1]:80"), 14446, "[fe80::1]:14446", 14446},
      {usbmuxd, -1, nullptr, -1},
      {CNetworkAddress::Unspecified(), -1, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    int32_t chosen = 12345;
    const CNetworkAddress made = ZPMakeDiagnosticAddress(c.address, c.port, &chosen);
    EXPECT_EQ(chosen, c.chosen);
    if (c.expected == nullptr) {
      EXPECT_TRUE(made.IsNone());
    } else {
      EXPECT_EQ(made, CNetworkAddress(c.expected));
    }
    ZPMakeDiagnosticAddress(c.address, c.port, nullptr);  // no chosen port asked for
  }
}

// ---- Link statistics

constexpr int64_t kMeterStart = 1000000000000;
constexpr int64_t kMeterStep = 20000000;

class NetworkDiagnosticMeterTest : public ::testing::Test {
 protected:
  // Packet sequence arriving at its nominal instant, latency L seconds.
  void Receive(int64_t sequence, double latency = 0.01, int64_t intervalMs = 20) {
    Receive(sequence, kMeterStart + sequence * kMeterStep, latency, intervalMs);
  }
  void Receive(int64_t sequence, int64_t at, double latency, int64_t intervalMs) {
    ZPNetworkDiagnosticPacket packet;
    packet.Sequence = sequence;
    packet.ServerQueue = 100 + sequence;
    packet.IntervalMs = intervalMs;
    meter.ProcessPacket(packet, at, latency);
    meter.Account(at);
  }
  size_t Logged(LogLevel level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : recorder->Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }

  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger()};
  ZPNetworkDiagnosticMeter meter{CRelayLoggerPtr(recorder.Get())};
};

TEST_F(NetworkDiagnosticMeterTest, FirstPacketsAndOneLostPacket) {
  EXPECT_EQ(meter.GetServerQueue(), -1);
  Receive(1, 0.05);
  EXPECT_EQ(meter.GetPacketLoss(), 0.0);
  EXPECT_EQ(meter.GetOutageRingFilled(), 0);
  EXPECT_DOUBLE_EQ(meter.GetLatency(), 0.05);  // the first latency is taken whole
  EXPECT_EQ(meter.GetServerQueue(), 101);
  Receive(2, 0.15);
  EXPECT_DOUBLE_EQ(meter.GetLatency(), 0.1 * 0.15 + 0.9 * 0.05);
  Receive(3);
  Receive(5);
  ASSERT_EQ(meter.GetOutageRingFilled(), 1);
  EXPECT_EQ(meter.GetOutageRecord(0).Count, 2);
  EXPECT_EQ(meter.GetOutageRecord(0).Start, kMeterStart + 3 * kMeterStep);
  EXPECT_EQ(meter.GetOutageRecord(0).End, kMeterStart + 5 * kMeterStep);
  EXPECT_DOUBLE_EQ(meter.GetPacketLoss(), 0.1);  // one step: 0.9 x 0 + 0.1
  EXPECT_EQ(Logged(kLogInfo, "Network diagnostic outage detected: [Dur:"), 1u);
  EXPECT_EQ(Logged(kLogInfo, "Count:2]"), 1u);
  EXPECT_DOUBLE_EQ(meter.GetOutages().Sum, 0.04);
  EXPECT_DOUBLE_EQ(meter.GetNonOutages().Sum, 0.04);
  Receive(6);
  EXPECT_DOUBLE_EQ(meter.GetPacketLoss(), 0.09);
  EXPECT_EQ(meter.GetLatencyStats().Overall.Count, 5);
  EXPECT_EQ(meter.GetLatencyStats().Spike.Count, 0);
  Receive(7, 1.5);  // above 0.2 + 0.8 s
  EXPECT_EQ(meter.GetLatencyStats().Spike.Count, 1);
  EXPECT_EQ(meter.GetLatencyStats().Normal.Count, 5);
}

TEST_F(NetworkDiagnosticMeterTest, SequenceJumpsThatSetTheLossToOne) {
  struct Case {
    std::vector<int64_t> sequences;
    LogLevel level;
    const char* line;
    int32_t outages;
  } cases[] = {
      {{1, 2, 23}, kLogInfo, "outage detected", 1},
      {{1, 2, 3, 4, 5, 2}, kLogWarning, "out-of-order packets detected, suggesting heavy congestion or routing "
                                        "issues (delta=-3).", 0},
      {{1, 2, 200002}, kLogWarning, "Network diagnostic corrupted packets detected (delta=200000).", 0},
      {{1, 2, INT64_MIN}, kLogWarning, "corrupted packets detected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    recorder->Clear();
    ZPNetworkDiagnosticMeter fresh{CRelayLoggerPtr(recorder.Get())};
    int64_t at = kMeterStart;
    for (int64_t sequence : c.sequences) {
      ZPNetworkDiagnosticPacket packet;
      packet.Sequence = sequence;
      fresh.ProcessPacket(packet, at += kMeterStep, 0.01);
    }
    EXPECT_EQ(fresh.GetPacketLoss(), 1.0);
    EXPECT_EQ(fresh.GetOutageRingFilled(), c.outages);
    EXPECT_EQ(Logged(c.level, c.line), 1u);
  }
  // A repeated packet is an error line and leaves the loss alone.
  Receive(1);
  Receive(1);
  EXPECT_EQ(Logged(kLogError, "Network diagnostic error, duplicate packet."), 1u);
  EXPECT_EQ(meter.GetPacketLoss(), 0.0);
}

TEST_F(NetworkDiagnosticMeterTest, IntervalTakesTheLowSixteenBitsOfPositiveValues) {
  const struct {
    int64_t intervalMs;
    double interval;
  } cases[] = {{0, 0.02}, {-1, 0.02}, {65536, 0.02}, {70000, 4.464}, {100, 0.1}, {20, 0.02}};
  int64_t sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intervalMs);
    ZPNetworkDiagnosticMeter fresh{CRelayLoggerPtr(recorder.Get())};
    ZPNetworkDiagnosticPacket packet;
    packet.Sequence = ++sequence;
    packet.IntervalMs = c.intervalMs;
    fresh.ProcessPacket(packet, kMeterStart, 0.01);
    EXPECT_DOUBLE_EQ(fresh.GetInterval(), c.interval);
  }
  // The read time-out: 3 intervals up to 0.2 s, else 0.1 s.
  Receive(1, 0.01, 50);
  EXPECT_EQ(meter.GetReadTimeout(), 150000000);
  Receive(2, 0.01, 500);
  EXPECT_EQ(meter.GetReadTimeout(), 100000000);
}

TEST_F(NetworkDiagnosticMeterTest, TheOutageRingKeepsTheLatestSixtyFour) {
  // Every other packet lost: 65 outages.
  for (int64_t sequence = 1; sequence <= 131; sequence += 2) Receive(sequence);
  EXPECT_EQ(meter.GetOutageRingFilled(), 64);
  EXPECT_EQ(meter.GetOutageRingNext(), 1);
  // The 65th (between packets 129 and 131) took the first's place.
  EXPECT_EQ(meter.GetOutageRecord(0).Start, kMeterStart + 129 * kMeterStep);
  EXPECT_EQ(meter.GetOutageRecord(1).Start, kMeterStart + 3 * kMeterStep);
  EXPECT_EQ(meter.GetOutages().Count, 65);
}

TEST_F(NetworkDiagnosticMeterTest, SilenceGrowsTheOutageAndTheLossStepByStep) {
  Receive(1, 0.03);
  Receive(2, 0.03);
  const int64_t last = kMeterStart + 2 * kMeterStep;
  meter.Account(last + 50000000);  // within 3 intervals: no outage yet
  EXPECT_EQ(meter.GetCurrentOutage(), 0.0);
  EXPECT_DOUBLE_EQ(meter.GetUptime(), 1.0);
  meter.Account(last + 100000000);
  EXPECT_DOUBLE_EQ(meter.GetCurrentOutage(), 0.1);
  EXPECT_DOUBLE_EQ(meter.GetUdpLag(), 0.1 + 0.03);
  EXPECT_NEAR(meter.GetPacketLoss(), 1.0 - std::pow(0.9, 5), 1e-12);  // five missing 20 ms
  meter.Account(last + 110000000);
  EXPECT_NEAR(meter.GetPacketLoss(), 1.0 - std::pow(0.9, 5), 1e-12);
  meter.Account(last + 120000000);
  EXPECT_NEAR(meter.GetPacketLoss(), 1.0 - std::pow(0.9, 6), 1e-12);
  EXPECT_LT(meter.GetUptime(), 1.0);
  // The next packet ends it.
  Receive(3, last + 130000000, 0.03, 20);
  EXPECT_EQ(meter.GetCurrentOutage(), 0.0);
}

TEST_F(NetworkDiagnosticMeterTest, StreamLagGrowsWithTheLoss) {
  // A gap of 21 sets the loss to 1: the stream lag is the 1000 s cap.
  Receive(1, 0.1);
  Receive(23, 0.1);
  EXPECT_EQ(meter.GetTcpLag(), 1000.0);
  int64_t sequence = 23;
  for (int32_t i = 0; i < 7; ++i) Receive(++sequence, 0.1);  // loss 0.9^7 = 0.478
  const double loss = std::pow(0.9, 7);
  ASSERT_NEAR(meter.GetPacketLoss(), loss, 1e-12);
  ASSERT_NEAR(meter.GetUdpLag(), 0.1, 1e-12);
  EXPECT_NEAR(meter.GetTcpLag(), 0.1 + 0.2 * std::log(100.0) / -std::log(loss), 1e-9);
  while (meter.GetPacketLoss() > 0.01) Receive(++sequence, 0.1);
  EXPECT_NEAR(meter.GetTcpLag(), 0.1, 1e-12);
}

TEST_F(NetworkDiagnosticMeterTest, StreamLagTable) {
  const struct {
    double lag, loss, expected;
  } cases[] = {
      {0.1, 0.5, 0.1 + 0.2 * 4.605170185988092 / 0.6931471805599453},  // about 1.4288
      {0.1, 0.01, 0.1},      // up to 1 % loss: the datagram lag
      {0.1, 0.0, 0.1},       {0.1, 0.951, 1000.0},  // past 95 %: the cap
      {0.1, 1.0, 1000.0},    {999.0, 0.9, 1000.0},  // the stretched lag is capped
      {1000.0, 0.5, 1000.0}, {2500.0, 0.99, 2500.0},  // a lag past the cap as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lag << " " << c.loss);
    EXPECT_NEAR(ZPNetworkDiagnosticMeter::TcpLagOf(c.lag, c.loss), c.expected, 1e-9);
  }
  EXPECT_NEAR(ZPNetworkDiagnosticMeter::TcpLagOf(0.1, 0.5), 1.4288, 1e-4);
}

TEST_F(NetworkDiagnosticMeterTest, NonFiniteLatencyCountsThePacketOnly) {
  Receive(1, 0.02);
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(bad);
    ZPNetworkDiagnosticPacket packet;
    packet.Sequence = 3;  // a gap: the sequence rules still apply
    meter.ProcessPacket(packet, kMeterStart + 3 * kMeterStep, bad);
    EXPECT_DOUBLE_EQ(meter.GetLatency(), 0.02);
    EXPECT_EQ(meter.GetLatencyStats().Overall.Count, 1);
    EXPECT_TRUE(std::isfinite(meter.GetLatencyStats().Overall.Sum));
    EXPECT_TRUE(std::isfinite(meter.GetTcpLag()));
  }
  EXPECT_EQ(meter.GetOutageRingFilled(), 1);
  EXPECT_EQ(meter.GetPacketCount(), 4);
}

TEST_F(NetworkDiagnosticMeterTest, Texts) {
  meter.Account(kMeterStart);
  CStringBuilder report;
  meter.PrintReport(report);
  EXPECT_STREQ(report.GetText(),
               "Network diagnostics: Uptime:100.000% (0.000s up / 0.000s down) Latency:[LatencyStats "
               "Normal:[N:0] Spike:[N:0] Overall:[N:0]] Outages:[N:0] Non-outages:[N:0].");

  ZPDiagnosticStats stats;
  stats.Add(0.010);
  CStringBuilder one;
  stats.Print(one);
  EXPECT_STREQ(one.GetText(), "Avg:10.00ms N:1");
  stats.Add(0.020);
  stats.Add(0.030);
  CStringBuilder three;
  stats.Print(three);
  EXPECT_STREQ(three.GetText(), "Avg:20.00ms SD:10.00ms N:3 Min:10.00ms Max:30.00ms");
}

// ---- Over a loopback link

class NetworkDiagnosticOverLoopback : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override {
    // The measuring side takes a UDP port of the five from 14445, and the
    // other shards and test programs of a parallel run take them too: these
    // tests take turns, by holding the TCP port of the same number (a port
    // space of its own, so the UDP ports stay free for the holder).
    mPortTurn = HoldTcpPort(uint16_t(kZPDiagnosticDefaultPort));
    if (mPortTurn == nullptr) GTEST_SKIP() << "another program holds TCP port 14445";
    LinkOverLoopback();
    if (HasFatalFailure()) return;
    Pair(sender->GetCurrentTimeBase());
    StartUpkeep();
    // The requests travel once the phone's module is announced over the link.
    ASSERT_TRUE(EventuallyOverLoopback(
        [&] { return receiver->FindConnectionForDestination(sender->GetSpec().ID) != nullptr; }));
  }
  void TearDown() override {
    if (mPortTurn == nullptr) return;
    ZPIncomingNetworkDiagnosticConnection::Stop(ZPEndpointPtr(receiver.Get()), FirstLiveConnectionID);
    UnlinkOverLoopback(HasFailure());
  }
  ZPEndpointPtr PcEnd() const { return ZPEndpointPtr(receiver.Get()); }
  ZPOutgoingNetworkDiagnosticConnectionPtr PhoneSender() const {
    return ZPFindOutgoingNetworkDiagnosticConnection(ZPSessionPtr(phoneSession.Get()), FirstLiveConnectionID);
  }
  static size_t Lines(const CRecordingLogger& logger, const std::string& part) {
    size_t n = 0;
    for (const auto& line : logger.Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  CNetworkListeningSocketPtr mPortTurn;
};

TEST_F(NetworkDiagnosticOverLoopback, StartMakesThePeerStreamPacketsAndStopEndsThem) {
  EXPECT_FALSE(ZPIncomingNetworkDiagnosticConnection::IsRunning(PcEnd(), FirstLiveConnectionID));
  ASSERT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultSuccess);
  EXPECT_TRUE(ZPIncomingNetworkDiagnosticConnection::IsRunning(PcEnd(), FirstLiveConnectionID));
  EXPECT_EQ(Lines(*pcRecorder, "Incoming network diagnostic started."), 1u);

  const ZPIncomingNetworkDiagnosticConnectionPtr incoming =
      ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(pcSession.Get()), FirstLiveConnectionID);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->GetAccompaniedConnectionID(), pcConnection->mConnectionID);
  EXPECT_GE(incoming->GetPort(), 14445);
  EXPECT_LE(incoming->GetPort(), 14449);
  const ZPOutgoingNetworkDiagnosticConnectionPtr outgoing = PhoneSender();
  ASSERT_NE(outgoing, nullptr);
  EXPECT_EQ(outgoing->GetPrimaryConnectionID(), phoneConnection->mConnectionID);
  EXPECT_EQ(outgoing->GetPeerAddress().GetPort(), incoming->GetPort());
  EXPECT_EQ(Lines(*phoneRecorder, "Started diagnostic connection targeting 127.0.0.1:"), 1u);

  ASSERT_TRUE(EventuallyOverLoopback([&] { return incoming->GetPacketCount() >= 5; }));
  EXPECT_GE(incoming->GetServerQueue(), 0);
  // Both ends share the machine's clock and the paired time base.
  EXPECT_GT(incoming->GetUdpLag(), -0.001);
  EXPECT_LT(incoming->GetUdpLag(), 60.0);
  EXPECT_GE(incoming->GetTcpLag(), incoming->GetUdpLag());

  // One diagnostic per primary connection.
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultPointer);
  EXPECT_EQ(Lines(*pcRecorder, "trying to start a network diagnostic."), 1u);

  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Stop(PcEnd(), FirstLiveConnectionID), kResultSuccess);
  EXPECT_FALSE(ZPIncomingNetworkDiagnosticConnection::IsRunning(PcEnd(), FirstLiveConnectionID));
  // The port is free once Stop returns, though the connection is still held
  // here: the next Start must find it again.
  CNetworkAddress freed("127.0.0.1:0");
  freed.SetPort(static_cast<uint16_t>(incoming->GetPort()));
  EXPECT_NE(OpenDatagramSocket(false, freed, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                               CNetworkAddress(), MakeCountedAtomTraits(), kNetworkFamilyIPv4),
            nullptr);
  EXPECT_EQ(Lines(*phoneRecorder, "Stopped diagnostic connection targeting 127.0.0.1:"), 1u);
  EXPECT_TRUE(EventuallyOverLoopback([&] { return PhoneSender() == nullptr; }));
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Stop(PcEnd(), FirstLiveConnectionID), kResultPointer);
  for (const auto* logger : {pcRecorder.Get(), phoneRecorder.Get()}) {
    EXPECT_EQ(Lines(*logger, "network diagnostic packet."), 0u);  // no send or receive errors
    EXPECT_EQ(Lines(*logger, "never unlinked"), 0u);
  }
}

TEST_F(NetworkDiagnosticOverLoopback, MissingEndpointOrConnectionIsAPointerError) {
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(nullptr, FirstLiveConnectionID), kResultPointer);
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), 0x7000), kResultPointer);
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Stop(PcEnd(), FirstLiveConnectionID), kResultPointer);
  EXPECT_FALSE(ZPIncomingNetworkDiagnosticConnection::IsRunning(nullptr, FirstLiveConnectionID));
  EXPECT_GE(Lines(*pcRecorder, "Error -2147467261 (Invalid pointer (E_POINTER)) trying to st"), 2u);
}

TEST_F(NetworkDiagnosticOverLoopback, SendingSideAnswersRequests) {
  const ZPEndpointPtr phoneEnd(sender.Get());
  auto ask = [&](const char (&code)[5], int64_t port, ZPConnection* over) {
    const ZPFeatureRequestMessagePtr request(new ZPFeatureRequestMessage(
        CAtomUUID(), static_cast<ZPFeatureCode>(MakeAtomCode(code)), port, 0, CStringBuilder(), CStringBuilder(),
        CAtomUUID(), CAtomUUID()));
    return ZPOutgoingNetworkDiagnosticConnection::ProcessFeatureRequest(phoneEnd, request, over);
  };
  ZPConnection* primary = phoneConnection.Get();
  EXPECT_EQ(ask("Bntd", 0, primary), kZephrinFeatureDenied);
  EXPECT_EQ(ask("Bntd", 1023, primary), kZephrinFeatureDenied);
  EXPECT_EQ(ask("Bntd", 65535, primary), kZephrinFeatureDenied);
  EXPECT_EQ(ask("Bntd", int64_t{1} << 40 | 14445, primary), kZephrinFeatureDenied);
  EXPECT_EQ(ask("Entd", 14445, primary), kResultFail);  // none running
  EXPECT_EQ(ask("Qxyz", 14445, primary), kZephrinUnknownFeature);
  EXPECT_EQ(ask("Bntd", 14445, nullptr), kResultFail);
  EXPECT_EQ(ZPOutgoingNetworkDiagnosticConnection::ProcessFeatureRequest(phoneEnd, nullptr, primary), kResultFail);
  EXPECT_EQ(PhoneSender(), nullptr);

  // A port nobody listens on: the sender streams into the void all the same.
  ASSERT_EQ(ask("Bntd", 40000, primary), kResultSuccess);
  EXPECT_EQ(ask("Bntd", 40001, primary), kZephrinFeatureDenied);  // one per primary connection
  ASSERT_NE(PhoneSender(), nullptr);
  EXPECT_EQ(ask("Entd", 0, primary), kResultSuccess);
  EXPECT_TRUE(EventuallyOverLoopback([&] { return PhoneSender() == nullptr; }));
}

TEST_F(NetworkDiagnosticOverLoopback, BothSidesEndWithTheirPrimaryConnection) {
  ASSERT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultSuccess);
  const ZPConnectionID pcPrimary = pcConnection->mConnectionID;
  ASSERT_NE(PhoneSender(), nullptr);
  // The phone's end of the link goes: its sender stops, the PC's end sees
  // the link close and its receiver stops too.
  ASSERT_TRUE(AbortAndRelease(phoneConnection));
  EXPECT_TRUE(EventuallyOverLoopback([&] { return PhoneSender() == nullptr; }));
  EXPECT_TRUE(EventuallyOverLoopback([&] {
    return ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(pcSession.Get()), pcPrimary) == nullptr;
  }));
  EXPECT_EQ(Lines(*phoneRecorder, "Primary connection terminated, stopping outgoing network diagnostic."), 1u);
  EXPECT_EQ(Lines(*pcRecorder, "Primary connection terminated, stopping incoming network diagnostic."), 1u);
}

TEST_F(NetworkDiagnosticOverLoopback, AllFivePortsTakenIsAPointerError) {
  std::vector<CNetworkDatagramSocketPtr> held;
  for (uint16_t port = 14445; port <= 14449; ++port) {
    CNetworkAddress address("127.0.0.1:0");
    address.SetPort(port);
    CNetworkDatagramSocketPtr socket;
    try {
      socket = OpenDatagramSocket(false, address, CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()),
                                  CNetworkAddress(), MakeCountedAtomTraits(), kNetworkFamilyIPv4);
    } catch (...) {
    }
    if (socket == nullptr) GTEST_SKIP() << "another program holds UDP port " << port;
    held.push_back(socket);
  }
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultPointer);
  EXPECT_EQ(Lines(*pcRecorder, "Error -2147467261 (Invalid pointer (E_POINTER)) trying to start a network "
                               "diagnostic."),
            1u);
  EXPECT_FALSE(ZPIncomingNetworkDiagnosticConnection::IsRunning(PcEnd(), FirstLiveConnectionID));
  EXPECT_EQ(PhoneSender(), nullptr);  // nothing was asked of the peer
  held.back()->Close();  // 14449 free again: Start takes it
  ASSERT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultSuccess);
  const ZPIncomingNetworkDiagnosticConnectionPtr incoming =
      ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(pcSession.Get()), FirstLiveConnectionID);
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->GetPort(), 14449);
}

TEST_F(NetworkDiagnosticOverLoopback, StressStartAndStopWhilePacketsFlow) {
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(PcEnd(), FirstLiveConnectionID), kResultSuccess);
    const ZPIncomingNetworkDiagnosticConnectionPtr incoming =
        ZPFindIncomingNetworkDiagnosticConnection(ZPSessionPtr(pcSession.Get()), FirstLiveConnectionID);
    ASSERT_NE(incoming, nullptr);
    ASSERT_TRUE(EventuallyOverLoopback([&] { return incoming->GetPacketCount() >= 2; }));
    // Readers on this thread while the receiving thread writes.
    EXPECT_GE(incoming->GetTcpLag() + incoming->GetPacketLoss() + incoming->GetServerQueue(), 0.0);
    ASSERT_EQ(ZPIncomingNetworkDiagnosticConnection::Stop(PcEnd(), FirstLiveConnectionID), kResultSuccess);
    ASSERT_TRUE(EventuallyOverLoopback([&] { return PhoneSender() == nullptr; }));
  }
}

// A link whose PC end is a usbmuxd tunnel has no address a datagram can
// reach: Start fails before it asks the peer anything.
class NetworkDiagnosticOverUsbmuxd : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override {
    pcOverUsbmuxd = true;
    LinkOverLoopback();
    if (HasFatalFailure()) return;
    Pair(sender->GetCurrentTimeBase());
    StartUpkeep();
    ASSERT_TRUE(EventuallyOverLoopback(
        [&] { return receiver->FindConnectionForDestination(sender->GetSpec().ID) != nullptr; }));
  }
  void TearDown() override { UnlinkOverLoopback(HasFailure()); }
};

TEST_F(NetworkDiagnosticOverUsbmuxd, StartFailsWithoutAsking) {
  const ZPEndpointPtr pc(receiver.Get());
  EXPECT_EQ(ZPIncomingNetworkDiagnosticConnection::Start(pc, FirstLiveConnectionID), kResultFail);
  EXPECT_FALSE(ZPIncomingNetworkDiagnosticConnection::IsRunning(pc, FirstLiveConnectionID));
  EXPECT_EQ(ZPFindOutgoingNetworkDiagnosticConnection(ZPSessionPtr(phoneSession.Get()), FirstLiveConnectionID),
            nullptr);
  size_t failures = 0;
  for (const auto& line : pcRecorder->Lines()) {
    failures += line.text.find("Error -2147467259 (") != std::string::npos &&
                line.text.find("trying to start a network diagnostic.") != std::string::npos;
  }
  EXPECT_EQ(failures, 1u);
}

// A datagram socket whose path can be blocked: while blocked every send
// waits out its deadline and times out, as a full send queue does; once
// open every packet is taken. It keeps the sequence number of each attempt.
class CBlockableDiagnosticSocket : public CNetworkDatagramSocket {
 public:
  struct Attempt {
    int64_t sequence;
    bool sent;
  };
  explicit CBlockableDiagnosticSocket(const CNetworkAddress& destination)
      : CNetworkDatagramSocket(kNetworkSocketUnreliableDatagram,
                               CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), nullptr, nullptr,
                               MakeCountedAtomTraits(), CNetworkAddress("127.0.0.1:0"), destination) {}

  void SetBlocked(bool blocked) {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mBlocked = blocked;
    }
    mChanged.notify_all();
  }
  std::vector<Attempt> Attempts() {
    std::lock_guard<std::mutex> hold(mLock);
    return mAttempts;
  }
  size_t Count(bool sent) {
    size_t n = 0;
    for (const Attempt& attempt : Attempts()) n += attempt.sent == sent;
    return n;
  }

  UlqResult UpdateLocalAddress() override { return kResultSuccess; }
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                        const CFramePointer&, int64_t) override {
    count = 0;
    return kSocketTimedOut;
  }
  UlqResult SendTo(int64_t& count, const CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                   const CFramePointer&, int64_t) override {
    count = 0;
    return kSocketTimedOut;
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    if (request.requested != 1 || request.frames.data == nullptr) return request.Complete(kSocketParameterError, 0);
    ZPNetworkDiagnosticPacket packet;
    if (packet.Read(*reinterpret_cast<CCountedAtom* const*>(request.frames.data)) != kResultSuccess) {
      return request.Complete(kSocketParameterError, 0);
    }
    std::unique_lock<std::mutex> hold(mLock);
    if (mBlocked) {
      const int64_t left = request.deadline.deadline - UTimeBase::Now();
      mChanged.wait_for(hold, std::chrono::nanoseconds(std::max<int64_t>(left, 0)), [&] { return !mBlocked; });
    }
    const bool sent = !mBlocked;
    mAttempts.push_back({packet.Sequence, sent});
    hold.unlock();
    CheckAbort(request.agent);
    return sent ? request.Complete(kResultSuccess, 1) : request.Complete(kSocketTimedOut, 0);
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mBlocked = true;
  std::vector<Attempt> mAttempts;
};

class NetworkDiagnosticSendTimeouts : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override {
    LinkOverLoopback();
    if (HasFatalFailure()) return;
    Pair(sender->GetCurrentTimeBase());
    StartUpkeep();
  }
  void TearDown() override {
    if (mSender != nullptr) {
      mSocket->SetBlocked(false);
      mSender->AbortOperation();
      EXPECT_TRUE(EventuallyOverLoopback([&] {
        return ZPFindOutgoingNetworkDiagnosticConnection(ZPSessionPtr(phoneSession.Get()), FirstLiveConnectionID) ==
               nullptr;
      }));
      mSender = nullptr;
    }
    UnlinkOverLoopback(HasFailure());
  }

  size_t Logged(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : phoneRecorder->Lines()) n += line.text.find(part) != std::string::npos;
    return n;
  }

  CCountedPtr<CBlockableDiagnosticSocket> mSocket{new CBlockableDiagnosticSocket(CNetworkAddress("127.0.0.1:14445"))};
  ZPOutgoingNetworkDiagnosticConnectionPtr mSender;
};

TEST_F(NetworkDiagnosticSendTimeouts, SequenceHoldsWhileSendsTimeOutThenStepsByOne) {
  mSender = new ZPOutgoingNetworkDiagnosticConnection(ZPEndpointPtr(sender.Get()), phoneConnection->mConnectionID,
                                                      CNetworkIOSocketPtr(mSocket.Get()));
  mSender->StartOperation();
  // Several timed-out sends: each retry carries the packet that has not
  // left yet, with its number.
  ASSERT_TRUE(EventuallyOverLoopback([&] { return mSocket->Count(false) >= 4; }));
  mSocket->SetBlocked(false);
  ASSERT_TRUE(EventuallyOverLoopback([&] { return mSocket->Count(true) >= 5; }));
  const std::vector<CBlockableDiagnosticSocket::Attempt> attempts = mSocket->Attempts();
  int64_t expected = 1;
  bool sending = false;
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(::testing::Message() << attempt.sequence << (attempt.sent ? " sent" : " timed out"));
    if (!attempt.sent) {
      EXPECT_FALSE(sending);  // no time-out once the path is open
      EXPECT_EQ(attempt.sequence, 1);
      continue;
    }
    sending = true;
    EXPECT_EQ(attempt.sequence, expected++);
  }
  EXPECT_EQ(Logged("Timeout trying to send network diagnostic packet."), mSocket->Count(false));
  EXPECT_EQ(Logged("trying to send a network diagnostic packet."), 0u);
}

// ---- Driven by a scripted sender (python, over UDP)

// The receiving side of a diagnostic on the PC's end of a loopback link, on
// a port of its own (no fixed port: Start's five ports are not needed here),
// fed by tests/peers/diagnostic_sender.py.
class NetworkDiagnosticFromScript : public ::testing::Test, protected CLoopbackEndpointPair {
 protected:
  void SetUp() override {
    LinkOverLoopback();
    if (HasFatalFailure()) return;
    Pair(sender->GetCurrentTimeBase());
    if (!mScript.Start()) GTEST_SKIP() << mScript.GetError();
  }
  void TearDown() override {
    Discard();
    mScript.Stop();
    UnlinkOverLoopback(HasFailure());
  }
  // A fresh receiver: new statistics, new port.
  void Fresh() {
    Discard();
    pcRecorder->Clear();
    CNetworkDatagramSocketPtr socket =
        OpenDatagramSocket(false, CNetworkAddress("127.0.0.1:0"),
                           CAbstractControlAgentPtr(new CNetworkWakableOperationAgent()), CNetworkAddress(),
                           MakeCountedAtomTraits(), kNetworkFamilyIPv4);
    ASSERT_NE(socket, nullptr);
    CNetworkAddress local;
    ASSERT_EQ(socket->GetLocalAddress(local), kResultSuccess);
    mPort = local.GetPort();
    ASSERT_NE(mPort, 0);
    mDiagnostic = new ZPIncomingNetworkDiagnosticConnection(ZPEndpointPtr(receiver.Get()),
                                                            pcConnection->mConnectionID,
                                                            CNetworkIOSocketPtr(socket.Get()));
    mDiagnostic->StartOperation();
  }
  void Discard() {
    if (mDiagnostic == nullptr) return;
    mDiagnostic->AbortOperation();
    mDiagnostic = nullptr;
  }
  // Sends the packets from host and waits until the receiver has taken
  // `taken` packets in all.
  void Send(const char* from, int64_t intervalMs, const std::vector<int64_t>& sequences, int64_t taken) {
    std::string line = "send 127.0.0.1 " + std::to_string(mPort) + " " + from + " " + std::to_string(intervalMs);
    for (int64_t sequence : sequences) line += " " + std::to_string(sequence);
    ASSERT_EQ(mScript.Command(line), "sent " + std::to_string(sequences.size()));
    ASSERT_TRUE(EventuallyOverLoopback([&] { return mDiagnostic->GetPacketCount() >= taken; }));
    EXPECT_EQ(mDiagnostic->GetPacketCount(), taken);
  }
  size_t Logged(LogLevel level, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : pcRecorder->Lines()) n += line.level == level && line.text.find(part) != std::string::npos;
    return n;
  }

  CPeerProgram mScript{"tests/peers/diagnostic_sender.py", "the diagnostic sender"};
  ZPIncomingNetworkDiagnosticConnectionPtr mDiagnostic;
  uint16_t mPort = 0;
};

TEST_F(NetworkDiagnosticFromScript, SequenceScripts) {
  // A 20 s interval: the loss moves only by the sequence steps, however
  // slowly the packets are taken (silence costs a loss step per interval).
  const struct {
    std::vector<int64_t> sequences;
    double loss;
    LogLevel level;
    const char* line;
    size_t outages;
  } cases[] = {
      {{1, 2, 3, 5}, 0.1, kLogInfo, "Count:2]", 1},  // one loss step: 0.9 x 0 + 0.1
      {{1, 2, 3, 6}, 0.19, kLogInfo, "Count:3]", 1},
      {{1, 22}, 1.0, kLogInfo, "Count:21]", 1},  // more than 20 lost: all lost
      {{1, 2, 3, 4, 5, 2}, 1.0, kLogWarning, "out-of-order packets detected, suggesting heavy congestion or "
                                             "routing issues (delta=-3).", 0},
      {{1, 2, 200002}, 1.0, kLogWarning, "Network diagnostic corrupted packets detected (delta=200000).", 0},
      {{1, 2, -9223372036854775807}, 1.0, kLogWarning, "corrupted packets detected", 0},
      // A difference beyond the int64 range is a jump, not a wrapped step of one.
      {{9223372036854775807, -9223372036854775807 - 1}, 1.0, kLogWarning,
       "corrupted packets detected (delta=-9223372036854775808).", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    if (HasFatalFailure()) return;
    Send("127.0.0.1", 20000, c.sequences, static_cast<int64_t>(c.sequences.size()));
    if (HasFatalFailure()) return;
    EXPECT_NEAR(mDiagnostic->GetPacketLoss(), c.loss, 1e-12);
    EXPECT_EQ(Logged(c.level, c.line), 1u);
    EXPECT_EQ(Logged(kLogInfo, "Network diagnostic outage detected: [Dur:"), c.outages);
    EXPECT_EQ(mDiagnostic->GetServerQueue(), (c.sequences.back() & 0xFFFF) * 10);
    EXPECT_EQ(mDiagnostic->GetForeignPacketCount(), 0);
  }
}

TEST_F(NetworkDiagnosticFromScript, OnlyThePeerHostCounts) {
  Fresh();
  if (HasFatalFailure()) return;
  // From another host of the loopback network: dropped and counted, even
  // when it would end the link's figures (a step of 200000).
  ASSERT_EQ(mScript.Command("send 127.0.0.1 " + std::to_string(mPort) + " 127.0.0.2 20000 1 200001"), "sent 2");
  Send("127.0.0.1", 20000, {1, 2}, 2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(mDiagnostic->GetForeignPacketCount(), 2);
  EXPECT_EQ(mDiagnostic->GetPacketLoss(), 0.0);
  EXPECT_EQ(mDiagnostic->GetServerQueue(), 20);
  EXPECT_EQ(Logged(kLogWarning, "corrupted"), 0u);
  // What does not read as a packet is an error line, not a packet.
  ASSERT_EQ(mScript.Command("short 127.0.0.1 " + std::to_string(mPort) + " 127.0.0.1 3"), "sent 1");
  Send("127.0.0.1", 20000, {3}, 3);
  EXPECT_EQ(mDiagnostic->GetPacketLoss(), 0.0);
  EXPECT_EQ(Logged(kLogError, "trying to receive a network diagnostic packet."), 1u);
}

TEST_F(NetworkDiagnosticFromScript, SilenceGrowsTheCurrentOutage) {
  Fresh();
  if (HasFatalFailure()) return;
  Send("127.0.0.1", 20, {1, 2}, 2);
  if (HasFatalFailure()) return;
  // Past 3 intervals (60 ms) without a packet the outage in progress counts
  // in the datagram lag, and the loss rises a step per missing 20 ms.
  const double latency = mDiagnostic->GetUdpLag();
  ASSERT_TRUE(EventuallyOverLoopback([&] { return mDiagnostic->GetUdpLag() > latency + 0.1; }));
  ASSERT_TRUE(EventuallyOverLoopback([&] { return mDiagnostic->GetPacketLoss() > 0.3; }));
  EXPECT_EQ(Logged(kLogInfo, "outage detected"), 0u);  // no packet has ended it yet
  Send("127.0.0.1", 20, {3}, 3);
  EXPECT_EQ(Logged(kLogInfo, "outage detected"), 0u);  // a step of one
}

}  // namespace
