#include "base/testing/test_sync.h"
#include "net/system_sockets/posix_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/recording_logger.h"
#include "net/multiplex_unblocker.h"
#include "net/net_socket_results.h"
#include "net/network_forward_socket.h"
#include "net/network_listening_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

const CDataTraits kSocketBytes = CDataTraits::Raw(1);
const CNetworkAddress kNone;
const CNetworkAddress kLoopbackAnyPort("127.0.0.1:0");
constexpr uint32_t kRaiseNothing = 0;

CSocketDeadline SocketDeadline() { return CSocketDeadline::FromNowMilliseconds(20000); }

std::vector<uint8_t> SocketPattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

struct CTransfer {
  int64_t returned;
  UlqResult result;
};

CTransfer ReadBytes(CNetworkIOSocket& socket, std::vector<uint8_t>& into, int64_t count,
                    CSocketDeadline deadline, int64_t position = kSeqPosition,
                    const CAbstractControlAgentPtr& agent = nullptr, int32_t attachKind = 0,
                    void* attachment = nullptr) {
  CDataSocketRequest request(CFramePointer(kSocketBytes, into.data()), count, position, nullptr, deadline,
                             agent, kRaiseNothing, attachKind, attachment);
  const int64_t returned = socket.Read(request);
  return {returned, request.result};
}

CTransfer WriteBytes(CNetworkIOSocket& socket, std::vector<uint8_t>& from, int64_t count,
                     CSocketDeadline deadline, int32_t attachKind = 0, void* attachment = nullptr) {
  CDataSocketRequest request(CFramePointer(kSocketBytes, from.data()), count, kSeqPosition, nullptr,
                             deadline, nullptr, kRaiseNothing, attachKind, attachment);
  const int64_t returned = socket.Write(request);
  return {returned, request.result};
}

// Reads exactly size bytes (several reads when the stream delivers them in
// parts).
std::vector<uint8_t> ReadAll(CNetworkIOSocket& socket, size_t size) {
  std::vector<uint8_t> bytes(size);
  size_t have = 0;
  while (have < size) {
    std::vector<uint8_t> part(size - have);
    const CTransfer t = ReadBytes(socket, part, static_cast<int64_t>(part.size()), SocketDeadline());
    if (t.returned <= 0) break;
    std::memcpy(bytes.data() + have, part.data(), static_cast<size_t>(t.returned));
    have += static_cast<size_t>(t.returned);
  }
  bytes.resize(have);
  return bytes;
}

// A connected TCP pair over 127.0.0.1 made the way the service makes one:
// through the factory, a listening set and the connect sequence.
class LoopbackStream : public ::testing::Test {
 protected:
  void SetUp() override {
    GetPOSIXSocketFactory();
    listener = OpenListeningSocket(kLoopbackAnyPort, nullptr, 0);
    ASSERT_TRUE(listener);
    client = ConnectStreamSocket(listener->GetAddress(), nullptr, kSocketBytes, kNone);
    ASSERT_TRUE(client);
    ASSERT_FALSE(client->IsConnected());
    ASSERT_EQ(client->Connect(SocketDeadline(), nullptr), kResultSuccess);
    CCountedPtr<CNetworkListeningSocketSet> set(
        new CNetworkListeningSocketSet(nullptr, listener, nullptr));
    CAbstractIODescriptorPtr read, write;
    ASSERT_EQ(set->TryAcceptNextConnection(read, write, SocketDeadline(), nullptr), kResultSuccess);
    ASSERT_EQ(read.Get(), write.Get());
    server = MakeStreamSocketFromDescriptor(read, write, nullptr, kSocketBytes);
    ASSERT_TRUE(server);
  }

  CNetworkListeningSocketPtr listener;
  CNetworkStreamSocketPtr client;
  CNetworkStreamSocketPtr server;
};

TEST_F(LoopbackStream, ConnectsAndCarriesBytesBothWays) {
  const CNetworkAddress& listening = listener->GetAddress();
  EXPECT_EQ(listening.GetIPv4(), 0x7F000001u);
  EXPECT_NE(listening.GetPort(), 0);  // the port the system chose

  // Both ends know both addresses.
  EXPECT_TRUE(client->IsConnected());
  EXPECT_TRUE(server->IsConnected());
  EXPECT_EQ(client->GetPeerAddress(), listening);
  CNetworkAddress clientLocal;
  EXPECT_EQ(client->GetLocalAddress(clientLocal), kResultSuccess);
  EXPECT_EQ(server->GetPeerAddress(), clientLocal);
  CNetworkAddress serverLocal;
  EXPECT_EQ(server->GetLocalAddress(serverLocal), kResultSuccess);
  EXPECT_EQ(serverLocal, listening);

  // Larger than one socket buffer, so the writer waits for the reader.
  std::vector<uint8_t> sent = SocketPattern(3 << 20, 3);
  std::thread writer([&] {
    const CTransfer t = WriteBytes(*client, sent, static_cast<int64_t>(sent.size()), SocketDeadline());
    EXPECT_EQ(t.returned, static_cast<int64_t>(sent.size()));
    EXPECT_EQ(t.result, kResultSuccess);
  });
  EXPECT_EQ(ReadAll(*server, sent.size()), sent);
  writer.join();
  EXPECT_EQ(client->GetFramesWritten(), static_cast<int64_t>(sent.size()));
  EXPECT_EQ(server->GetFramesRead(), static_cast<int64_t>(sent.size()));

  std::vector<uint8_t> answer = SocketPattern(1000, 99);
  EXPECT_EQ(WriteBytes(*server, answer, 1000, SocketDeadline()).returned, 1000);
  EXPECT_EQ(ReadAll(*client, 1000), answer);
  EXPECT_EQ(client->GetLength(), kSeqPosition);
  EXPECT_EQ(client->Flush(true), kResultSuccess);
}

TEST_F(LoopbackStream, ShortStreamEndsWithEndOfStream) {
  std::vector<uint8_t> sent = SocketPattern(40, 1);
  ASSERT_EQ(WriteBytes(*client, sent, 40, SocketDeadline()).returned, 40);
  EXPECT_EQ(client->Shutdown(true, false), kResultSuccess);

  std::vector<uint8_t> got(100, 0);
  // The 40 bytes may come in parts; the read goes on until the peer closed.
  const CTransfer t = ReadBytes(*server, got, 100, SocketDeadline());
  EXPECT_EQ(t.returned, 40);
  EXPECT_EQ(t.result, kSocketEndOfStream);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 40), sent);

  // The send side is closed, the receive side is not.
  std::vector<uint8_t> back = SocketPattern(5, 9);
  ASSERT_EQ(WriteBytes(*server, back, 5, SocketDeadline()).returned, 5);
  EXPECT_EQ(ReadAll(*client, 5), back);
}

TEST_F(LoopbackStream, PositionsMustFollowTheFramesMovedSoFar) {
  std::vector<uint8_t> sent = SocketPattern(8, 5);
  ASSERT_EQ(WriteBytes(*client, sent, 8, SocketDeadline()).returned, 8);
  std::vector<uint8_t> got(4, 0);
  // Neither sequential nor the number read so far (0).
  CTransfer t = ReadBytes(*server, got, 4, SocketDeadline(), 3);
  EXPECT_EQ(t.result, kSocketParameterError);
  EXPECT_EQ(t.returned, 0);
  // At the number read so far: fine, twice in a row.
  t = ReadBytes(*server, got, 4, SocketDeadline(), 0);
  EXPECT_EQ(t.result, kResultSuccess);
  EXPECT_EQ(t.returned, 4);
  t = ReadBytes(*server, got, 4, SocketDeadline(), 4);
  EXPECT_EQ(t.returned, 4);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()),
            std::vector<uint8_t>(sent.begin() + 4, sent.end()));
  EXPECT_EQ(server->GetFramesRead(), 8);
}

TEST_F(LoopbackStream, DeadlineWithoutDataTimesOut) {
  std::vector<uint8_t> got(10, 0);
  const CTransfer t = ReadBytes(*server, got, 10, CSocketDeadline::FromNowMilliseconds(30));
  EXPECT_EQ(t.result, kSocketTimedOut);
  EXPECT_EQ(t.returned, 0);
  // An already expired deadline only looks.
  EXPECT_EQ(ReadBytes(*server, got, 10, CSocketDeadline::Expired()).result, kSocketTimedOut);
  // The socket's default deadline serves a request that gives none.
  server->SetDefaultDeadline(CSocketDeadline::FromNowMilliseconds(30));
  EXPECT_EQ(ReadBytes(*server, got, 10, CSocketDeadline(0)).result, kSocketTimedOut);
}

TEST_F(LoopbackStream, AbortOfTheAgentWakesABlockedRead) {
  CCountedPtr<CControlAgent> agent(new CControlAgent());
  int32_t raised = 0;
  UlqResult result = kResultNotSet;
  std::thread reader([&] {
    std::vector<uint8_t> got(10, 0);
    try {
      // No deadline: only the abort can end this read.
      result = ReadBytes(*server, got, 10, CSocketDeadline::Forever(), kSeqPosition, agent).result;
    } catch (int code) {
      raised = code;
    }
  });
  agent->Abort(kStopCode);
  reader.join();
  EXPECT_EQ(raised, kStopCode);
  EXPECT_EQ(result, kResultNotSet);
  // The connection is still usable afterwards.
  std::vector<uint8_t> sent = SocketPattern(3, 4);
  ASSERT_EQ(WriteBytes(*client, sent, 3, SocketDeadline()).returned, 3);
  EXPECT_EQ(ReadAll(*server, 3), sent);
}

TEST_F(LoopbackStream, AbortedWriteKeepsCountOfWhatWasSent) {
  // Far more than the socket buffers hold, and nobody reads: the write
  // blocks until the abort.
  CCountedPtr<CControlAgent> agent(new CControlAgent());
  std::vector<uint8_t> sent = SocketPattern(64 << 20, 5);
  int32_t raised = 0;
  std::thread writer([&] {
    CDataSocketRequest request(CFramePointer(kSocketBytes, sent.data()),
                               static_cast<int64_t>(sent.size()), kSeqPosition, nullptr,
                               CSocketDeadline::Forever(), agent, kRaiseNothing);
    try {
      client->Write(request);
    } catch (int code) {
      raised = code;
    }
  });
  agent->Abort(kStopCode);
  writer.join();
  EXPECT_EQ(raised, kStopCode);
  // What the counter says was sent is exactly what the peer can read.
  const int64_t written = client->GetFramesWritten();
  ASSERT_LT(written, static_cast<int64_t>(sent.size()));
  EXPECT_EQ(ReadAll(*server, static_cast<size_t>(written)),
            std::vector<uint8_t>(sent.begin(), sent.begin() + written));
  std::vector<uint8_t> more(1, 0);
  EXPECT_EQ(ReadBytes(*server, more, 1, CSocketDeadline::FromNowMilliseconds(20)).result,
            kSocketTimedOut);
}

TEST_F(LoopbackStream, ConnectingAgainIsAParameterError) {
  EXPECT_EQ(client->Connect(SocketDeadline(), nullptr), kSocketParameterError);
  EXPECT_EQ(server->Connect(SocketDeadline(), nullptr), kSocketParameterError);
  try {
    client->ConnectOrRaise(SocketDeadline(), nullptr);
    FAIL() << "not raised";
  } catch (int code) {
    EXPECT_EQ(code, kSocketParameterError);
  }
}

TEST_F(LoopbackStream, ForwardSocketCarriesTheInnerSocketsBytes) {
  CCountedPtr<CNetworkForwardStreamSocket> outer(new CNetworkForwardStreamSocket(client));
  EXPECT_TRUE(outer->IsConnected());
  EXPECT_EQ(outer->GetPeerAddress(), listener->GetAddress());
  std::vector<uint8_t> sent = SocketPattern(64, 8);
  EXPECT_EQ(WriteBytes(*outer, sent, 64, SocketDeadline()).returned, 64);
  EXPECT_EQ(ReadAll(*server, 64), sent);
  EXPECT_EQ(WriteBytes(*server, sent, 64, SocketDeadline()).returned, 64);
  EXPECT_EQ(ReadAll(*outer, 64), sent);
  // The counters that move are the inner socket's.
  EXPECT_EQ(client->GetFramesWritten(), 64);
  EXPECT_EQ(client->GetFramesRead(), 64);
}

TEST(PosixStreamSocket, UnconnectedSocketRefusesReadAndWrite) {
  GetPOSIXSocketFactory();
  CNetworkStreamSocketPtr socket =
      ConnectStreamSocket(CNetworkAddress("127.0.0.1:9"), nullptr, kSocketBytes, kNone);
  ASSERT_TRUE(socket);
  std::vector<uint8_t> bytes(4, 0);
  EXPECT_EQ(ReadBytes(*socket, bytes, 4, SocketDeadline()).result, kSocketParameterError);
  EXPECT_EQ(WriteBytes(*socket, bytes, 4, SocketDeadline()).result, kSocketParameterError);
}

TEST(PosixStreamSocket, ConnectionToAClosedPortFails) {
  GetPOSIXSocketFactory();
  // A port that was just free: listen on it, then close the listener.
  CNetworkListeningSocketPtr listener = OpenListeningSocket(kLoopbackAnyPort, nullptr, 0);
  ASSERT_TRUE(listener);
  const CNetworkAddress address = listener->GetAddress();
  listener->Close();
  listener.Clear();

  CNetworkStreamSocketPtr socket = ConnectStreamSocket(address, nullptr, kSocketBytes, kNone);
  ASSERT_TRUE(socket);
  const UlqResult result = socket->Connect(SocketDeadline(), nullptr);
  // Refused where the system reports ECONNREFUSED as the pending error,
  // a failed connection elsewhere.
  EXPECT_TRUE(result == kSockConnectRefusedErr || result == kSockConnectErr) << std::hex << result;
  EXPECT_FALSE(socket->IsConnected());
}

// One reader and one writer may use a socket at once; their very first
// waits (which set up the socket's unblocker supply) must not race.
TEST(PosixStreamSocket, ReaderAndWriterStartTogetherOnAFreshSocket) {
  for (int32_t round = 0; round < 8; ++round) {
    CNetworkStreamSocketPtr a, b;
    MakeStreamSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
    ASSERT_TRUE(a && b);
    std::vector<uint8_t> toA = SocketPattern(64, 1);
    std::vector<uint8_t> fromA = SocketPattern(64, 2);
    CTestLatch start(2);
    std::vector<uint8_t> readByA;
    CTransfer written{};
    std::thread reader([&] {
      start.arrive_and_wait();
      readByA = ReadAll(*a, toA.size());
    });
    std::thread writer([&] {
      start.arrive_and_wait();
      written = WriteBytes(*a, fromA, static_cast<int64_t>(fromA.size()), SocketDeadline());
    });
    EXPECT_EQ(WriteBytes(*b, toA, static_cast<int64_t>(toA.size()), SocketDeadline()).returned,
              static_cast<int64_t>(toA.size()));
    EXPECT_EQ(ReadAll(*b, fromA.size()), fromA);
    reader.join();
    writer.join();
    EXPECT_EQ(readByA, toA);
    EXPECT_EQ(written.returned, static_cast<int64_t>(fromA.size()));
  }
}

// An agent that tells when a thread first blocks in a socket wait (the
// only blocking sections with an unblocker attached).
class CBlockingWatchAgent : public CControlAgent {
 public:
  void AttachUnblockerLocked(CControlAgentLock& lock, CUnblockingMechanism* mechanism) override {
    CControlAgent::AttachUnblockerLocked(lock, mechanism);
    if (mechanism != nullptr && !mTold.exchange(true)) blocked.set_value();
  }
  std::promise<void> blocked;

 private:
  std::atomic<bool> mTold{false};
};

// Closing a socket while another thread waits in a read with no deadline (a
// service shutting down) wakes the reader with an error, for both kinds of
// socket; calls after the close fail at once.
TEST(PosixSocket, CloseWakesABlockedReader) {
  CNetworkStreamSocketPtr streamA, streamB;
  MakeStreamSocketPair(streamA, streamB, nullptr, nullptr, kSocketBytes, -1);
  CNetworkDatagramSocketPtr datagramA, datagramB;
  MakeDatagramSocketPair(datagramA, datagramB, nullptr, nullptr, kSocketBytes, -1);
  ASSERT_TRUE(streamA && datagramA);
  for (CNetworkIOSocket* socket : {static_cast<CNetworkIOSocket*>(streamA.Get()),
                                   static_cast<CNetworkIOSocket*>(datagramA.Get())}) {
    SCOPED_TRACE(GetNetworkSocketKindName(socket->GetKind()));
    CCountedPtr<CBlockingWatchAgent> agent(new CBlockingWatchAgent());
    std::future<void> blocked = agent->blocked.get_future();
    std::promise<CTransfer> done;
    std::future<CTransfer> finished = done.get_future();
    std::thread reader([&] {
      std::vector<uint8_t> got(10, 0);
      try {
        done.set_value(
            ReadBytes(*socket, got, 10, CSocketDeadline::Forever(), kSeqPosition, agent));
      } catch (int code) {
        done.set_value({-1, code});
      }
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    socket->Close();
    const bool woken = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!woken) agent->Abort(0x7123);  // so that the reader can be joined
    reader.join();
    ASSERT_TRUE(woken) << "the close did not wake the reader";
    const CTransfer t = finished.get();
    EXPECT_EQ(t.returned, 0);
    EXPECT_EQ(t.result, kSockClosedErr);

    std::vector<uint8_t> bytes(4, 0);
    EXPECT_EQ(ReadBytes(*socket, bytes, 4, SocketDeadline()).result, kSockClosedErr);
    EXPECT_EQ(WriteBytes(*socket, bytes, 4, SocketDeadline()).result, kSockClosedErr);
    EXPECT_FALSE(socket->GetReadDescriptor()->IsValid());
  }
}

// A stream may split a unit anywhere: its first bytes wait for the rest
// instead of being dropped, and a part alone is no end of stream.
TEST(PosixStreamSocket, UnitSplitAcrossArrivalsIsKept) {
  const CDataTraits units = CDataTraits::Raw(4);
  CNetworkStreamSocketPtr a, b;
  MakeStreamSocketPair(a, b, nullptr, nullptr, units, -1);
  ASSERT_TRUE(a && b);
  auto* peer = dynamic_cast<CWindowsSocketDescriptor*>(b->GetWriteDescriptor().Get());
  ASSERT_NE(peer, nullptr);
  const std::vector<uint8_t> sent = SocketPattern(8, 9);
  std::vector<uint8_t> got(8, 0);
  auto read = [&](CSocketDeadline deadline) {
    CDataSocketRequest request(CFramePointer(units, got.data()), 2, kSeqPosition, nullptr,
                               deadline, nullptr, kRaiseNothing, 0, nullptr);
    const int64_t returned = a->Read(request);
    return CTransfer{returned, request.result};
  };

  ASSERT_EQ(SocketSend(peer->GetSocket(), sent.data(), 2), 2);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
  const CTransfer first = read(CSocketDeadline::Expired());
  EXPECT_EQ(first.returned, 0);
  EXPECT_EQ(first.result, kSocketTimedOut);

  ASSERT_EQ(SocketSend(peer->GetSocket(), sent.data() + 2, 6), 6);
  const CTransfer second = read(SocketDeadline());
  EXPECT_EQ(second.returned, 2);
  EXPECT_EQ(second.result, kResultSuccess);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(a->GetFramesRead(), 2);
}

// A connected pair whose reading end a has read-ahead on; peer is the
// writing end's system socket, for sends that bypass the socket stack.
struct CReadAheadPair {
  CNetworkStreamSocketPtr a, b;
  CPOSIXSocket* reader = nullptr;
  SocketHandle peer{};
};

void OpenReadAheadPair(CReadAheadPair& pair, const CDataTraits& traits) {
  MakeStreamSocketPair(pair.a, pair.b, nullptr, nullptr, traits, -1);
  ASSERT_TRUE(pair.a && pair.b);
  pair.reader = dynamic_cast<CPOSIXSocket*>(pair.a.Get());
  ASSERT_NE(pair.reader, nullptr);
  pair.reader->SetReadAhead(true);
  auto* peer = dynamic_cast<CWindowsSocketDescriptor*>(pair.b->GetWriteDescriptor().Get());
  ASSERT_NE(peer, nullptr);
  pair.peer = peer->GetSocket();
}

// With read-ahead, one receive takes what has arrived and later reads are
// served from it: they must not wait on the descriptor, which shows nothing
// while the bytes sit in the socket (a read whose deadline has passed still
// gets them). Large reads continue in place, partial units wait for their
// rest, and the end of the stream comes after the last byte held.
TEST(PosixStreamSocket, ReadAheadServesHeldBytesWithoutWaiting) {
  CReadAheadPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenReadAheadPair(pair, kSocketBytes));
  const CNetworkStreamSocketPtr &a = pair.a, &b = pair.b;
  CPOSIXSocket* reader = pair.reader;

  // One small segment: the first read takes it whole.
  const std::vector<uint8_t> burst = SocketPattern(3000, 5);
  ASSERT_EQ(SocketSend(pair.peer, burst.data(), 3000), 3000);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
  std::vector<uint8_t> got(3000, 0);
  ASSERT_EQ(ReadBytes(*a, got, 8, SocketDeadline()).returned, 8);
  EXPECT_EQ(reader->GetBufferedBytes(), 2992);
  size_t at = 8;
  for (int64_t piece : {1, 1000, 1991}) {
    std::vector<uint8_t> part(static_cast<size_t>(piece));
    const CTransfer t = ReadBytes(*a, part, piece, CSocketDeadline::Expired());
    EXPECT_EQ(t.returned, piece);
    EXPECT_EQ(t.result, kResultSuccess);
    std::memcpy(got.data() + at, part.data(), part.size());
    at += part.size();
  }
  std::copy(burst.begin(), burst.begin() + 8, got.begin());
  EXPECT_EQ(got, burst);
  EXPECT_EQ(reader->GetBufferedBytes(), 0);
  const CTransfer empty = ReadBytes(*a, got, 1, CSocketDeadline::Expired());
  EXPECT_EQ(empty.returned, 0);
  EXPECT_EQ(empty.result, kSocketTimedOut);

  // More than the read-ahead holds, then the end of the stream: a small
  // read fills the buffer, a large one takes it and receives the rest in
  // place.
  std::vector<uint8_t> big = SocketPattern(300000, 11);
  std::thread writer([&] {
    EXPECT_EQ(WriteBytes(*b, big, static_cast<int64_t>(big.size()), SocketDeadline()).returned,
              static_cast<int64_t>(big.size()));
    EXPECT_EQ(b->Shutdown(true, false), kResultSuccess);
  });
  std::vector<uint8_t> head(10);
  ASSERT_EQ(ReadBytes(*a, head, 10, SocketDeadline()).returned, 10);
  std::vector<uint8_t> rest = ReadAll(*a, big.size() - 10);
  writer.join();
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_TRUE(head == big);
  const CTransfer ended = ReadBytes(*a, got, 1, SocketDeadline());
  EXPECT_EQ(ended.returned, 0);
  EXPECT_EQ(ended.result, kSocketEndOfStream);
}

// A large read is made in place and takes what has arrived behind it into
// the read-ahead buffer in the same call: the reads after it are served from
// there without waiting, in order, whole units only, and a following large
// read goes on from the buffer into place again.
TEST(PosixStreamSocket, ReadAheadTakesWhatFollowsALargeRead) {
  const CDataTraits units = CDataTraits::Raw(4);
  CReadAheadPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenReadAheadPair(pair, kSocketBytes));
  const CNetworkStreamSocketPtr& a = pair.a;
  CPOSIXSocket& reader = *pair.reader;
  const std::vector<uint8_t> sent = SocketPattern(50000, 3);
  ASSERT_EQ(SocketSend(pair.peer, sent.data(), 50000), 50000);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);

  std::vector<uint8_t> got(50000, 0);
  auto read = [&](size_t at, int64_t count, CSocketDeadline deadline) {
    CDataSocketRequest request(CFramePointer(units, got.data() + at), count, kSeqPosition, nullptr,
                               deadline, nullptr, kRaiseNothing, 0, nullptr);
    const int64_t returned = a->Read(request);
    return CTransfer{returned, request.result};
  };
  const CTransfer large = read(0, 5000, SocketDeadline());
  ASSERT_EQ(large.returned, 5000);
  EXPECT_EQ(reader.GetBufferedBytes(), CPOSIXSocket::kReadAheadSize);
  const CTransfer small = read(20000, 3, CSocketDeadline::Expired());
  EXPECT_EQ(small.returned, 3);
  EXPECT_EQ(small.result, kResultSuccess);
  const CTransfer rest = read(20012, 7497, SocketDeadline());
  EXPECT_EQ(rest.returned, 7497);
  EXPECT_EQ(rest.result, kResultSuccess);
  EXPECT_EQ(reader.GetBufferedBytes(), 0);
  EXPECT_TRUE(got == sent);
}

// A receive that came back short leaves the next read to wait on the
// descriptor before it asks the system again. Bytes and the end of the
// stream that came meanwhile are still found by a read whose deadline has
// passed, in order, and a read after them asks again (no answer sticks).
TEST(PosixStreamSocket, ReadAheadAfterAShortReceiveFindsWhatCameMeanwhile) {
  CReadAheadPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenReadAheadPair(pair, kSocketBytes));
  const CNetworkStreamSocketPtr &a = pair.a, &b = pair.b;
  CPOSIXSocket& reader = *pair.reader;
  const std::vector<uint8_t> sent = SocketPattern(150, 7);
  std::vector<uint8_t> got;
  auto take = [&](int64_t count, CSocketDeadline deadline) {
    std::vector<uint8_t> part(static_cast<size_t>(std::max<int64_t>(count, 1)));
    const CTransfer t = ReadBytes(*a, part, count, deadline);
    if (t.returned > 0) got.insert(got.end(), part.begin(), part.begin() + t.returned);
    return t;
  };

  // Each case: bytes sent (or the end), then reads with an expired deadline.
  ASSERT_EQ(SocketSend(pair.peer, sent.data(), 100), 100);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
  EXPECT_EQ(take(8, SocketDeadline()).returned, 8);  // short: 100 of 16384
  EXPECT_EQ(take(92, CSocketDeadline::Expired()).returned, 92);
  const CTransfer none = take(1, CSocketDeadline::Expired());
  EXPECT_EQ(none.returned, 0);
  EXPECT_EQ(none.result, kSocketTimedOut);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SocketSend(pair.peer, sent.data() + 100 + 25 * round, 25), 25);
    ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
    const CTransfer t = take(25, CSocketDeadline::Expired());
    EXPECT_EQ(t.returned, 25) << round;
    EXPECT_EQ(t.result, kResultSuccess) << round;
  }
  ASSERT_EQ(b->Shutdown(true, false), kResultSuccess);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
  const CTransfer ended = take(1, CSocketDeadline::Expired());
  EXPECT_EQ(ended.returned, 0);
  EXPECT_EQ(ended.result, kSocketEndOfStream);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(reader.GetBufferedBytes(), 0);
}

TEST(PosixStreamSocket, ReadAheadKeepsAPartialUnitForItsRest) {
  const CDataTraits units = CDataTraits::Raw(4);
  CReadAheadPair pair;
  ASSERT_NO_FATAL_FAILURE(OpenReadAheadPair(pair, units));
  const CNetworkStreamSocketPtr& a = pair.a;
  const std::vector<uint8_t> sent = SocketPattern(12, 3);
  std::vector<uint8_t> got(12, 0);
  auto read = [&](int64_t units4, size_t at, CSocketDeadline deadline) {
    CDataSocketRequest request(CFramePointer(units, got.data() + at), units4, kSeqPosition, nullptr,
                               deadline, nullptr, kRaiseNothing, 0, nullptr);
    const int64_t returned = a->Read(request);
    return CTransfer{returned, request.result};
  };

  ASSERT_EQ(SocketSend(pair.peer, sent.data(), 10), 10);
  ASSERT_GE(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
  EXPECT_EQ(read(1, 0, SocketDeadline()).returned, 1);
  // One whole unit and half of the next are held: the unit comes, the half
  // waits for its rest.
  const CTransfer second = read(2, 4, CSocketDeadline::Expired());
  EXPECT_EQ(second.returned, 1);
  EXPECT_EQ(second.result, kSocketTimedOut);
  ASSERT_EQ(SocketSend(pair.peer, sent.data() + 10, 2), 2);
  const CTransfer third = read(1, 8, SocketDeadline());
  EXPECT_EQ(third.returned, 1);
  EXPECT_EQ(third.result, kResultSuccess);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(a->GetFramesRead(), 3);
}

TEST(PosixStreamSocket, SocketPairIsConnectedBothWays) {
  CNetworkStreamSocketPtr a, b;
  MakeStreamSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->IsConnected());
  EXPECT_TRUE(b->IsConnected());
  CNetworkAddress aLocal;
  a->GetLocalAddress(aLocal);
  EXPECT_EQ(b->GetPeerAddress(), aLocal);
  std::vector<uint8_t> sent = SocketPattern(16, 2);
  EXPECT_EQ(WriteBytes(*a, sent, 16, SocketDeadline()).returned, 16);
  EXPECT_EQ(ReadAll(*b, 16), sent);
  EXPECT_EQ(WriteBytes(*b, sent, 16, SocketDeadline()).returned, 16);
  EXPECT_EQ(ReadAll(*a, 16), sent);
}

// A stream socket whose system calls first answer from a script: retry,
// nothing yet, then the real call.
class CScriptedStreamSocket : public CPOSIXStreamSocket {
 public:
  using CPOSIXStreamSocket::CPOSIXStreamSocket;
  std::vector<UlqResult> receiveScript;
  std::vector<UlqResult> sendScript;
  int32_t receiveCalls = 0;
  int32_t sendCalls = 0;

  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& readDescriptor,
                    CSidebandList& sideband, const CFramePointer& frames,
                    int64_t frameCount) override {
    ++receiveCalls;
    if (!receiveScript.empty()) return Next(receiveScript, count);
    // One byte at a time: the read has to go round its loop.
    return CPOSIXStreamSocket::Receive(count, readDescriptor, sideband, frames, 1);
  }
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& writeDescriptor, CSidebandList& sideband,
                 const CFramePointer& frames, int64_t frameCount) override {
    ++sendCalls;
    if (!sendScript.empty()) return Next(sendScript, count);
    return CPOSIXStreamSocket::Send(count, writeDescriptor, sideband, frames, frameCount);
  }

 private:
  static UlqResult Next(std::vector<UlqResult>& script, int64_t& count) {
    const UlqResult answer = script.front();
    script.erase(script.begin());
    count = 0;
    return answer;
  }
};

TEST(PosixStreamSocket, RetryAndNothingYetAnswersKeepTheTransferGoing) {
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  CCountedPtr<CScriptedStreamSocket> a(
      new CScriptedStreamSocket(CAbstractIODescriptorPtr(pair.sending), nullptr, kSocketBytes));
  CCountedPtr<CScriptedStreamSocket> b(
      new CScriptedStreamSocket(CAbstractIODescriptorPtr(pair.receiving), nullptr, kSocketBytes));
  a->sendScript = {kSockRetryErr, kSocketTimedOut, kSockRetryErr};
  b->receiveScript = {kSocketTimedOut, kSockRetryErr, kSockRetryErr};

  std::vector<uint8_t> sent = SocketPattern(5, 1);
  const CTransfer w = WriteBytes(*a, sent, 5, SocketDeadline());
  EXPECT_EQ(w.returned, 5);
  EXPECT_EQ(w.result, kResultSuccess);
  EXPECT_EQ(a->sendCalls, 4);

  std::vector<uint8_t> got(5, 0);
  const CTransfer r = ReadBytes(*b, got, 5, SocketDeadline());
  EXPECT_EQ(r.returned, 5);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(b->receiveCalls, 3 + 5);

  // Any other failure ends the transfer with it.
  ASSERT_EQ(WriteBytes(*a, sent, 1, SocketDeadline()).returned, 1);  // something to wait for
  b->receiveScript = {kSockDisconnectErr};
  const CTransfer failed = ReadBytes(*b, got, 5, SocketDeadline());
  EXPECT_EQ(failed.result, kSockDisconnectErr);
  EXPECT_EQ(failed.returned, 0);
}

TEST(PosixDatagramSocket, OneDatagramPerReadWithItsSender) {
  CNetworkDatagramSocketPtr a, b;
  MakeDatagramSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
  ASSERT_TRUE(a && b);
  CNetworkAddress aAddress, bAddress;
  a->GetLocalAddress(aAddress);
  b->GetLocalAddress(bAddress);
  EXPECT_EQ(aAddress.GetIPv4(), 0x7F000001u);
  EXPECT_NE(aAddress.GetPort(), 0);
  EXPECT_EQ(a->GetDestination(), bAddress);
  EXPECT_EQ(b->GetDestination(), aAddress);

  // 300 bytes to the default destination, read with room for 1,000.
  std::vector<uint8_t> sent = SocketPattern(300, 6);
  EXPECT_EQ(WriteBytes(*a, sent, 300, SocketDeadline()).returned, 300);
  std::vector<uint8_t> got(1000, 0);
  CNetworkAddress sender;
  const CTransfer t = ReadBytes(*b, got, 1000, SocketDeadline(), kSeqPosition, nullptr,
                                CDataSocketRequest::kAttachNetworkAddress, &sender);
  EXPECT_EQ(t.returned, 300);
  EXPECT_EQ(t.result, kSocketPartial);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 300), sent);
  EXPECT_EQ(sender, aAddress);

  // An attached destination replaces the default one.
  std::vector<uint8_t> reply = SocketPattern(20, 1);
  CNetworkAddress to = aAddress;
  EXPECT_EQ(WriteBytes(*b, reply, 20, SocketDeadline(), CDataSocketRequest::kAttachNetworkAddress, &to)
                .returned,
            20);
  std::vector<uint8_t> back(20, 0);
  const CTransfer r = ReadBytes(*a, back, 20, SocketDeadline());
  EXPECT_EQ(r.returned, 20);
  EXPECT_EQ(r.result, kResultSuccess);
  EXPECT_EQ(back, reply);

  // Nothing waiting: the deadline ends the read.
  EXPECT_EQ(ReadBytes(*a, back, 20, CSocketDeadline::FromNowMilliseconds(20)).result,
            kSocketTimedOut);
}

TEST(PosixDatagramSocket, SendToTheNoneAddressIsAParameterError) {
  CNetworkDatagramSocketPtr a, b;
  MakeDatagramSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
  std::vector<uint8_t> bytes(4, 1);
  CSidebandList sideband;
  int64_t count = -1;
  EXPECT_EQ(a->SendTo(count, kNone, sideband, a->GetWriteDescriptor(),
                      CFramePointer(kSocketBytes, bytes.data()), 4),
            kSocketParameterError);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadBytes(*b, bytes, 4, CSocketDeadline::Expired()).result, kSocketTimedOut);
}

TEST(PosixSocket, QoSClassesAndUnknownClass) {
  CNetworkStreamSocketPtr a, b;
  MakeStreamSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
  auto* posix = dynamic_cast<CPOSIXSocket*>(a.Get());
  ASSERT_NE(posix, nullptr);
  EXPECT_EQ(posix->SetQoS(5, 1000000), kResultFail);
  EXPECT_EQ(posix->SetQoS(0, 1000000), kResultFail);
}

// A listener whose descriptor is readable but whose accept fails once.
class CFailingListener : public CNetworkListeningSocket {
 public:
  CFailingListener() : CNetworkListeningSocket(nullptr), mPair(-1, kSocketTypeStream) {
    mListeningDescriptor = mPair.receiving;
    const char byte = 'x';
    SocketSend(mPair.sending->GetSocket(), &byte, 1);
  }
  UlqResult Accept(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                   const CAbstractControlAgentPtr&) override {
    char byte = 0;
    SocketRecv(mPair.receiving->GetSocket(), &byte, 1);  // readable no more
    ++attempts;
    return kSockClosedErr;
  }
  int32_t attempts = 0;

 private:
  CWindowsSocketPair mPair;
};

TEST(NetworkListeningSocketSet, ListenerThatFailsToAcceptIsLoggedAndTheWaitGoesOn) {
  GetPOSIXSocketFactory();
  CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger());
  CCountedPtr<CRelayLogger> previous;
  SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(recorder.Get()));

  CCountedPtr<CFailingListener> failing(new CFailingListener());
  CNetworkListeningSocketPtr real = OpenListeningSocket(kLoopbackAnyPort, nullptr, 0);
  ASSERT_TRUE(real);
  CCountedPtr<CNetworkListeningSocketSet> set(
      new CNetworkListeningSocketSet(nullptr, CNetworkListeningSocketPtr(failing), real));
  EXPECT_EQ(set->GetKind(), kNetworkSocketListeningSet);
  EXPECT_EQ(set->GetListenerCount(), 2);

  CNetworkStreamSocketPtr client = ConnectStreamSocket(real->GetAddress(), nullptr, kSocketBytes, kNone);
  ASSERT_TRUE(client);
  ASSERT_EQ(client->Connect(SocketDeadline(), nullptr), kResultSuccess);
  CAbstractIODescriptorPtr read, write;
  EXPECT_EQ(set->TryAcceptNextConnection(read, write, SocketDeadline(), nullptr), kResultSuccess);
  EXPECT_TRUE(read);
  EXPECT_EQ(failing->attempts, 1);

  SwapGlobalLogger(nullptr, previous);
  const std::vector<CRecordedLine> lines = recorder->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CNetworkListeningSocketSet::TryAcceptNextConnection");
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].text,
            "Error " + std::to_string(kSockClosedErr) + " accepting connection from listener 0.");

  // Nothing more waiting: the deadline ends the next attempt.
  EXPECT_EQ(
      set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(20), nullptr),
      kSocketTimedOut);
  EXPECT_FALSE(read);
}

TEST(NetworkListeningSocketSet, OpensListenersThroughTheFactories) {
  GetPOSIXSocketFactory();
  CCountedPtr<CNetworkListeningSocketSet> set(
      new CNetworkListeningSocketSet(nullptr, kLoopbackAnyPort, nullptr, kNone, nullptr, 0));
  EXPECT_EQ(set->GetListenerCount(), 1);
  EXPECT_EQ(set->OpenListener(kLoopbackAnyPort, nullptr, 0), kResultSuccess);
  EXPECT_EQ(set->GetListenerCount(), 2);
  // No factory serves a usbmuxd address for listening.
  EXPECT_EQ(set->OpenListener(CNetworkAddress(62078, 5, "serial"), nullptr, 0), kResultFail);
  EXPECT_EQ(set->GetListenerCount(), 2);
  set->Close();
  EXPECT_FALSE(set->GetListener(0)->GetListeningDescriptor()->IsValid());
  EXPECT_FALSE(set->GetListener(1)->GetListeningDescriptor()->IsValid());
}

// A listener that stays readable and fails every accept; its first failure
// closes the set from another thread first (Close waits for nothing while an
// accept is under way), so the accept's pause begins after the Close.
class CClosingFailingListener : public CNetworkListeningSocket {
 public:
  explicit CClosingFailingListener(CNetworkListeningSocketSet** set)
      : CNetworkListeningSocket(nullptr), mSet(set), mPair(-1, kSocketTypeStream) {
    mListeningDescriptor = mPair.receiving;
    const char byte = 'x';
    SocketSend(mPair.sending->GetSocket(), &byte, 1);
  }
  UlqResult Accept(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                   const CAbstractControlAgentPtr&) override {
    if (attempts++ == 0) std::thread([this] { (*mSet)->Close(); }).join();
    return kSockUnknownErr;
  }
  int32_t attempts = 0;

 private:
  CNetworkListeningSocketSet** mSet;
  CWindowsSocketPair mPair;
};

// Close from another thread ends an accept whose deadline is far ahead,
// whether it waits for a connection or pauses after a failed accept; the
// listeners close as the accept leaves, and later accepts answer at once.
TEST(NetworkListeningSocketSet, CloseWakesAThreadWaitingToAccept) {
  GetPOSIXSocketFactory();
  for (const bool pausing : {false, true}) {
    SCOPED_TRACE(pausing ? "in the pause after a failed accept" : "in the wait for a connection");
    CCountedPtr<CRecordingLogger> recorder(new CRecordingLogger());
    CCountedPtr<CRelayLogger> previous;
    SwapGlobalLogger(&previous, CCountedPtr<CRelayLogger>(recorder.Get()));
    CNetworkListeningSocketSet* raw = nullptr;
    CCountedPtr<CClosingFailingListener> failing(new CClosingFailingListener(&raw));
    CNetworkListeningSocketPtr real = OpenListeningSocket(kLoopbackAnyPort, nullptr, 0);
    ASSERT_TRUE(real);
    CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(
        nullptr, pausing ? CNetworkListeningSocketPtr(failing) : nullptr, real));
    raw = set.Get();

    std::promise<UlqResult> accepted;
    std::future<UlqResult> result = accepted.get_future();
    std::thread waiter([&] {
      CAbstractIODescriptorPtr read, write;
      accepted.set_value(set->TryAcceptNextConnection(
          read, write, CSocketDeadline::FromNowMilliseconds(120000), nullptr));
    });
    if (!pausing) set->Close();
    // Without the wake the accept waits out its deadline.
    EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    waiter.join();
    SwapGlobalLogger(nullptr, previous);
    EXPECT_EQ(result.get(), kSockClosedErr);
    if (pausing) {
      EXPECT_EQ(failing->attempts, 1);
    }
    EXPECT_FALSE(real->GetListeningDescriptor()->IsValid());
    CAbstractIODescriptorPtr read, write;
    EXPECT_EQ(set->TryAcceptNextConnection(read, write, SocketDeadline(), nullptr), kSockClosedErr);
  }
}

TEST(POSIXSocketFactory, ServesIPAddressesWithRawTraits) {
  CPOSIXSocketFactory& factory = GetPOSIXSocketFactory();
  const CNetworkAddress loopback("127.0.0.1:27015");
  const CNetworkAddress lan("192.168.1.1:5000");
  const CNetworkAddress usbmuxd(62078, 7, nullptr);
  CDataTraits objects = CDataTraits::Raw(8);
  objects.raw = 0;

  EXPECT_TRUE(factory.ConnectStreamSocket(loopback, nullptr, kSocketBytes, kNone));
  EXPECT_FALSE(factory.ConnectStreamSocket(usbmuxd, nullptr, kSocketBytes, kNone));
  EXPECT_FALSE(factory.ConnectStreamSocket(loopback, nullptr, objects, kNone));
  EXPECT_FALSE(factory.ConnectStreamSocket(kNone, nullptr, kSocketBytes, kNone));
  EXPECT_FALSE(factory.ConnectStreamSocket(CNetworkAddress::Unspecified(), nullptr, kSocketBytes, kNone));

  // Reliable datagrams only on 127.0.0.1.
  EXPECT_FALSE(factory.OpenDatagramSocket(true, CNetworkAddress("192.168.1.1:0"), nullptr, kNone,
                                          kSocketBytes, kNetworkFamilyIPv4));
  CNetworkDatagramSocketPtr reliable = factory.OpenDatagramSocket(
      true, kLoopbackAnyPort, nullptr, kNone, kSocketBytes, kNetworkFamilyIPv4);
  ASSERT_TRUE(reliable);
  EXPECT_EQ(reliable->GetKind(), kNetworkSocketUnreliableDatagram);
  EXPECT_FALSE(factory.OpenDatagramSocket(true, kNone, nullptr, lan, kSocketBytes, kNetworkFamilyIPv4));
  EXPECT_TRUE(factory.OpenDatagramSocket(false, kNone, nullptr, lan, kSocketBytes, kNetworkFamilyIPv4));
  EXPECT_TRUE(factory.OpenDatagramSocket(false, kNone, nullptr, kNone, kSocketBytes, kNetworkFamilyIPv4));
  EXPECT_FALSE(factory.OpenDatagramSocket(true, kNone, nullptr, kNone, kSocketBytes, kNetworkFamilyIPv4));

  EXPECT_FALSE(factory.OpenListeningSocket(kNone, nullptr, 0));
  EXPECT_FALSE(factory.OpenListeningSocket(usbmuxd, nullptr, 0));

  EXPECT_TRUE(IsUsableIPAddress(loopback, true));
  EXPECT_FALSE(IsUsableIPAddress(lan, true));
  EXPECT_TRUE(IsUsableIPAddress(CNetworkAddress("[::1]:80"), false));
  EXPECT_FALSE(IsUsableIPAddress(CNetworkAddress("[::1]:80"), true));
}

TEST(POSIXSocketFactory, StreamSocketFromAnythingButOneSocketDescriptorIsRefused) {
  CPOSIXSocketFactory& factory = GetPOSIXSocketFactory();
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  CAbstractIODescriptorPtr sending(pair.sending);
  CAbstractIODescriptorPtr receiving(pair.receiving);
  EXPECT_FALSE(factory.MakeStreamSocketFromDescriptor(sending, receiving, nullptr, kSocketBytes));
  EXPECT_FALSE(factory.MakeStreamSocketFromDescriptor(nullptr, nullptr, nullptr, kSocketBytes));
  CNetworkStreamSocketPtr made =
      factory.MakeStreamSocketFromDescriptor(sending, sending, nullptr, kSocketBytes);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->IsConnected());
  // The handle moved into the socket.
  EXPECT_FALSE(sending->IsValid());
}

TEST(POSIXListeningSocket, RefusesTheNoneAddress) {
  try {
    CPOSIXListeningSocket listener(kNone, nullptr, 0);
    FAIL() << "made";
  } catch (int code) {
    EXPECT_EQ(code, kSocketParameterError);
  }
}

// A socket lends one kept multiplex entry per direction to its waits. The
// loan must carry only that wait's direction (a read wait on a writable
// socket with nothing to read still times out), leave no entry in the
// pooled set it goes back to (another socket's wait would watch it), and a
// second wait of the same direction at the same time still works with an
// entry of its own.
TEST(PosixStreamSocket, WaitsBorrowTheSocketsEntries) {
  CNetworkStreamSocketPtr a, b;
  MakeStreamSocketPair(a, b, nullptr, nullptr, kSocketBytes, -1);
  ASSERT_TRUE(a && b);
  CCountedPtr<CMultiplexUnblockerStore> store = GetMultiplexUnblockerStore();
  ASSERT_NE(store, nullptr);
  std::vector<uint8_t> one(1, 0x5A);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(a->WaitForIO(false, true, SocketDeadline(), nullptr), 0);
    EXPECT_EQ(a->WaitForIO(true, false, CSocketDeadline::FromNowMilliseconds(30), nullptr),
              kSocketTimedOut);
    ASSERT_EQ(WriteBytes(*b, one, 1, SocketDeadline()).returned, 1);
    EXPECT_EQ(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
    EXPECT_EQ(a->WaitForIO(true, true, SocketDeadline(), nullptr), 0);
    std::vector<uint8_t> got(1, 0);
    ASSERT_EQ(ReadBytes(*a, got, 1, SocketDeadline()).returned, 1);
    const CMultiplexUnblockerPtr pooled = store->Take(true);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->GetSet()->GetCount(), 0);
  }

  CTestLatch started(4);
  std::vector<int32_t> results(3, -1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      started.arrive_and_wait();
      results[i] = a->WaitForIO(i < 2, i == 2, SocketDeadline(), nullptr);
    });
  }
  started.arrive_and_wait();
  ASSERT_EQ(WriteBytes(*b, one, 1, SocketDeadline()).returned, 1);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(results, std::vector<int32_t>({0, 0, 0}));
  EXPECT_EQ(a->WaitForIO(true, false, SocketDeadline(), nullptr), 0);
}

}  // namespace
