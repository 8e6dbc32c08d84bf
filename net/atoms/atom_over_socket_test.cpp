/*
 * Exercises the atom sockets and their factory in three settings: over a private factory list with
 * a recording byte factory, directly over byte sockets in memory, and over TCP and UDP on the
 * loopback interface. Atoms go in through WriteAtoms, come out through ReadAtoms, and are compared
 * with test vectors whose bytes serve as the oracle's answers. The in-memory sockets keep what was
 * written to them, so wire bytes can be checked without a network. The tests share the process's
 * factory list, so the fixture that swaps it must put it back, and the loopback tests register
 * both factories before their first request.
 */
#include "net/atom_over_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/counted_atoms.h"
#include "net/atoms/atom_over_socket_factory.h"
#include "net/network_listening_socket.h"
#include "net/system_sockets/posix_socket_factory.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/stream_position.h"

namespace {

using atom_test::AtomFrames;
using atom_test::AtomSlots;
using atom_test::Bytes;
using atom_test::DescribeAtoms;
using atom_test::FromHex;
using atom_test::MakeAtom;
using atom_test::ParseAtoms;
using atom_test::ReadVectors;
using atom_test::ThrownCode;
using atom_test::ToHex;
using Atoms = std::vector<CCountedPtr<CCountedAtom>>;

// Requests with these traits count single bytes, so a request's size and a byte vector's size are
// the same number.
const CDataTraits kBytes = CDataTraits::Raw(1);
// Stands for "no address given" wherever a test passes no local address or destination.
const CNetworkAddress kNone;
// Port 0 lets the system choose a free port, so tests must ask the opened socket for its address
// before they can reach it.
const CNetworkAddress kLoopbackAnyPort("127.0.0.1:0");
// The two in-memory addresses are labels only: nothing is bound or connected there, the tests just
// check that they are reported.
const CNetworkAddress kLocal("127.0.0.1:1000");
const CNetworkAddress kPeer("127.0.0.1:2000");

// The deadline is fixed at the moment of the call, so each request makes its own instead of
// sharing one that runs down. It only bounds a hang; a passing test does not wait for it.
CSocketDeadline Generous() { return CSocketDeadline::FromNowMilliseconds(20000); }

// ---- Byte sockets in memory

// The connected-socket operations of the sockets in memory: connected to
// kPeer from the start, nothing to do.
template <class Base>
class TConnectedInMemory : public Base {
 public:
  // The peer address is set after the base is built, so a wrapper constructed around the socket
  // already finds kPeer there without any call to Connect.
  template <class... Args>
  explicit TConnectedInMemory(Args&&... args) : Base(std::forward<Args>(args)...) {
    this->mPeerAddress = kPeer;
  }

  // Bytes in one unit. Requests count units while the vectors count bytes, so sizes are multiplied
  // or divided by this at that border.
  int64_t Unit() const { return this->GetDataTraits().unitSize; }

  UlqResult Shutdown(bool, bool) override { return kResultSuccess; }
  UlqResult StartConnect(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&, const CNetworkAddress&) override {
    return kResultSuccess;
  }
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&, CSocketDeadline,
                                       const CAbstractControlAgentPtr&) override {
    return kResultSuccess;
  }
  UlqResult UpdateLocalAddress() override { return kResultSuccess; }
  // Reports the same peer as the constructor stored; the packet-stream test expects to get this
  // answer through the wrapping socket.
  UlqResult FetchPeerAddress(CNetworkAddress& storage, CAbstractIODescriptorPtr&) override {
    storage = kPeer;
    return kResultSuccess;
  }
};

// A connected byte stream: reads serve incoming and then end the stream,
// writes append to outgoing.
class CMemoryStreamSocket : public TConnectedInMemory<CNetworkStreamSocket> {
 public:
  // The unit size can be chosen so that the refusal test can offer inner sockets of 3, 6 or 16
  // bytes a unit; the other tests use single bytes.
  explicit CMemoryStreamSocket(int32_t unit = 1)
      : TConnectedInMemory(kNetworkSocketStream, nullptr, nullptr, nullptr, CDataTraits::Raw(unit), kLocal, true) {}

  Bytes incoming;
  // Byte position of the next read in incoming. It stops at the end of the data, so a test may
  // append to incoming later and reading would go on from there.
  size_t offset = 0;
  Bytes outgoing;

  // Claims one unit received without touching the frames. A wrapper that passed a byte-level call
  // down would thus return success and a count of 1, which the refusal test would notice. Send and
  // the datagram counterparts answer alike.
  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                    int64_t) override {
    count = 1;
    return kResultSuccess;
  }
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                 int64_t) override {
    count = 1;
    return kResultSuccess;
  }

 protected:
  // Serves whole units only and reports the end together with the last data. With 8 bytes left and
  // one-byte units, a request for 20 yields 8 and end of stream; a request for exactly 8 succeeds,
  // and the next one yields 0 and end of stream.
  int64_t DoRead(CDataSocketRequest& request) override {
    const int64_t n = std::min<int64_t>(request.requested, static_cast<int64_t>(incoming.size() - offset) / Unit());
    std::memcpy(request.frames.data, incoming.data() + offset, static_cast<size_t>(n * Unit()));
    offset += static_cast<size_t>(n * Unit());
    return request.Complete(n < request.requested ? kSocketEndOfStream : kResultSuccess, n);
  }
  // Takes the whole request at once, so a partial write does not occur with this socket.
  int64_t DoWrite(CDataSocketRequest& request) override {
    outgoing.insert(outgoing.end(), request.frames.data, request.frames.data + request.requested * Unit());
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

// A connected datagram socket that hands back what is sent to it, one
// datagram per read, as a loopback would.
class CEchoDatagramSocket : public TConnectedInMemory<CNetworkConnectedDatagramSocket> {
 public:
  explicit CEchoDatagramSocket(int32_t unit = 1)
      : TConnectedInMemory(kNetworkSocketReliableDatagram, nullptr, nullptr, nullptr, CDataTraits::Raw(unit), kLocal,
                           kPeer, true) {}

  // Two records of the same writes: reads consume datagrams, while sent keeps every datagram in
  // order, so the packets can still be compared after they have been read back.
  std::deque<Bytes> datagrams;
  std::vector<Bytes> sent;

  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                        const CFramePointer&, int64_t) override {
    count = 1;
    return kResultSuccess;
  }
  UlqResult SendTo(int64_t& count, const CNetworkAddress&, CSidebandList&, CAbstractIODescriptorPtr&,
                   const CFramePointer&, int64_t) override {
    count = 1;
    return kResultSuccess;
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    // An empty queue answers with a time-out at once instead of waiting for the deadline, since
    // nothing else could fill it during the call.
    if (datagrams.empty()) return request.Complete(kSocketTimedOut, 0);
    const Bytes datagram = datagrams.front();
    // The datagram leaves the queue whole, however little the request takes. Of a 100-byte
    // datagram, a request for 40 bytes gets 40 and the other 60 are lost; a request for 512 gets
    // 100 and a partial result.
    datagrams.pop_front();
    const int64_t n = std::min<int64_t>(request.requested, static_cast<int64_t>(datagram.size()) / Unit());
    std::memcpy(request.frames.data, datagram.data(), static_cast<size_t>(n * Unit()));
    return request.Complete(n < request.requested ? kSocketPartial : kResultSuccess, n);
  }
  int64_t DoWrite(CDataSocketRequest& request) override {
    // One write makes one datagram, copied out of the caller's frames, so packet boundaries stay
    // visible to the reader and to the test.
    const Bytes datagram(request.frames.data, request.frames.data + request.requested * Unit());
    datagrams.push_back(datagram);
    sent.push_back(datagram);
    return request.Complete(kResultSuccess, request.requested);
  }
};

// ---- Reading and writing atoms

// Reads count atoms, as many calls as it takes; a failure ends the reading.
Atoms ReadAtoms(CDataPullSocket& socket, size_t count, UlqResult* failure = nullptr) {
  Atoms atoms;
  // The slots are reused in each round, so their atoms have to be collected before the next read.
  AtomSlots slots(8);
  while (atoms.size() < count) {
    // Asks for no more than is still missing, so atoms beyond count stay in the socket for a later
    // call. A count of 20 is read as 8, 8 and 4 if each read is filled.
    const int64_t want = std::min<int64_t>(8, static_cast<int64_t>(count - atoms.size()));
    CDataSocketRequest request(slots.array, want, kSeqPosition, nullptr, Generous(), nullptr, 0);
    const int64_t got = socket.Read(request);
    // Collects the atoms before looking at the result, because a read that fails may still have
    // delivered some.
    for (int64_t i = 0; i < got; ++i) atoms.emplace_back(slots[i]);
    if (request.result != kResultSuccess) {
      // Written on failure only: a caller that checks it must set it to success beforehand.
      if (failure != nullptr) *failure = request.result;
      break;
    }
  }
  return atoms;
}

// Writes every atom and flushes; the frames taken.
int64_t WriteAtoms(CDataPushSocket& socket, const Atoms& atoms) {
  std::vector<CCountedAtom*> slots;
  // The request sees bare pointers; the caller's vector keeps the atoms alive until the write and
  // the flush are over.
  for (const auto& atom : atoms) slots.push_back(atom.Get());
  CDataSocketRequest request(AtomFrames(slots), static_cast<int64_t>(slots.size()), kSeqPosition, nullptr,
                             Generous(), nullptr, 0);
  const int64_t taken = socket.Write(request);
  EXPECT_EQ(request.result, kResultSuccess);
  // Pushes out whatever the socket still holds back, so the caller can compare the bytes on the
  // other side right after this returns.
  EXPECT_EQ(socket.Flush(true), kResultSuccess);
  return taken;
}

// Splits comma-separated hex into byte strings. For "0a0b,0c" the first piece ends at 4; the
// second search finds no comma, so min clamps the end to 7 and pos becomes 8, which ends the loop.
// An empty list gives no pieces, and a comma at the very end adds none.
std::vector<Bytes> SplitHexList(const std::string& list) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = std::min(list.find(',', pos), list.size());
    out.push_back(FromHex(list.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

// ---- The factory over a list of its own

// Makes byte sockets in memory and logs what it was asked for.
class CRecordingFactory : public CNetworkSocketFactory {
 public:
  // One line per request, in the order asked: the operation, "reliable" if that flag was set, and
  // the kind of traits.
  std::vector<std::string> calls;
  // Clearing a switch makes the factory return null for that family of sockets while it still logs
  // the request, which drives the atom factory into its fallbacks.
  bool answerStreams = true;
  bool answerDatagrams = true;
  // Keep the newest sockets reachable, so a test can check that a wrapper holds exactly the socket
  // made for it.
  CCountedPtr<CMemoryStreamSocket> lastStream;
  CCountedPtr<CEchoDatagramSocket> lastDatagram;

  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress&, const CAbstractControlAgentPtr&,
                                              const CDataTraits& traits, const CNetworkAddress&) override {
    return Stream("ConnectStreamSocket", traits);
  }
  CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(const CAbstractIODescriptorPtr&,
                                                         const CAbstractIODescriptorPtr&,
                                                         const CAbstractControlAgentPtr&,
                                                         const CDataTraits& traits) override {
    return Stream("MakeStreamSocketFromDescriptor", traits);
  }
  CNetworkDatagramSocketPtr OpenDatagramSocket(bool reliable, const CNetworkAddress&,
                                               const CAbstractControlAgentPtr&, const CNetworkAddress&,
                                               const CDataTraits& traits, uint16_t) override {
    return Datagram("OpenDatagramSocket", reliable, traits);
  }
  CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool reliable, const CNetworkAddress&,
                                                           const CAbstractControlAgentPtr&,
                                                           const CDataTraits& traits,
                                                           const CNetworkAddress&) override {
    return Datagram("ConnectDatagramSocket", reliable, traits);
  }
  CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(bool reliable, const CAbstractIODescriptorPtr&,
                                                             const CAbstractIODescriptorPtr&,
                                                             const CAbstractControlAgentPtr&,
                                                             const CDataTraits& traits) override {
    return Datagram("MakeDatagramSocketFromDescriptor", reliable, traits);
  }

 private:
  // Names the traits for the log. "atoms" appears only when a caller's own atom request got past
  // the atom factory, while "bytes" marks the inner requests and the plain byte requests.
  static std::string Describe(const CDataTraits& traits) {
    if (traits.IsRaw()) return traits.unitSize == 1 ? "bytes" : "raw";
    return IsCountedAtomTraits(traits) && traits.unitSize == 8 ? "atoms" : "objects";
  }
  CNetworkStreamSocketPtr Stream(const char* operation, const CDataTraits& traits) {
    // Logged before the decision, so refused requests appear in the log as well.
    calls.push_back(std::string(operation) + " " + Describe(traits));
    if (!answerStreams || !traits.IsRaw()) return nullptr;
    lastStream = new CMemoryStreamSocket();
    return lastStream.Get();
  }
  // Every datagram operation is answered with a connected socket, which is why the atom factory
  // wraps even the one made from descriptors in its connected form.
  CCountedPtr<CEchoDatagramSocket> Datagram(const char* operation, bool reliable, const CDataTraits& traits) {
    calls.push_back(std::string(operation) + (reliable ? " reliable " : " ") + Describe(traits));
    if (!answerDatagrams || !traits.IsRaw()) return nullptr;
    lastDatagram = new CEchoDatagramSocket();
    return lastDatagram;
  }
};

// The atom factory, counting how often it is asked to connect a stream.
class CCountingAtomFactory : public CAtomOverSocketFactory {
 public:
  int32_t connects = 0;
  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress& peer, const CAbstractControlAgentPtr& agent,
                                              const CDataTraits& traits, const CNetworkAddress& local) override {
    // Counted before the traits are examined, so a request that the base class refuses counts too.
    ++connects;
    return CAtomOverSocketFactory::ConnectStreamSocket(peer, agent, traits, local);
  }
};

// A factory list of its own: the recording byte factory, then the atom
// factory asked first. The process's list is put back afterwards.
class PrivateFactoryList : public ::testing::Test {
 protected:
  // The process's factories are made first, while the process's list is still the current one.
  // Made on first use during a test, they would join the private list instead. Only then is the
  // list swapped for an empty one.
  void SetUp() override {
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    mSaved = ReplaceNetworkSocketFactoryList(nullptr);
    // The order matters: the factory made later is asked first, so the atom factory must come
    // second to see requests before the byte factory.
    bytes = std::make_unique<CRecordingFactory>();
    atoms = std::make_unique<CCountingAtomFactory>();
  }
  // Both factories must end before the saved list returns; ended after the swap, they would empty
  // the process's list rather than the private one.
  void TearDown() override {
    atoms.reset();  // a factory's end empties the list
    bytes.reset();
    ReplaceNetworkSocketFactoryList(mSaved);
  }

  std::unique_ptr<CRecordingFactory> bytes;
  std::unique_ptr<CCountingAtomFactory> atoms;

 private:
  // The process's list as SetUp found it, held only to be put back.
  CNetworkSocketFactory* mSaved = nullptr;
};

TEST_F(PrivateFactoryList, ByteTraitsNeverReachTheWrapping) {
  // The atom factory is asked first and returns null for byte traits, so the list goes on to the
  // recording factory, whose socket reaches the caller unwrapped.
  CNetworkStreamSocketPtr stream = ConnectStreamSocket(kPeer, nullptr, kBytes, kNone);
  EXPECT_EQ(stream.Get(), bytes->lastStream.Get());  // the byte socket itself
  EXPECT_EQ(atoms->connects, 1);                     // asked, and refused
  CNetworkDatagramSocketPtr datagram = OpenDatagramSocket(false, kLocal, nullptr, kPeer, kBytes, kNetworkFamilyIPv4);
  EXPECT_EQ(datagram.Get(), bytes->lastDatagram.Get());
  EXPECT_EQ(bytes->calls, (std::vector<std::string>{"ConnectStreamSocket bytes", "OpenDatagramSocket bytes"}));
}

TEST_F(PrivateFactoryList, AtomTraitsWrapWhatTheListMakesAndTheRecursionEndsAfterOneLevel) {
  const CDataTraits atomTraits = MakeCountedAtomTraits();

  // One call passes through the list twice. The atom factory takes the request and asks the list
  // for byte traits; there it is asked again and refuses; the recording factory then makes the
  // byte socket, and the outer call wraps it.
  CNetworkStreamSocketPtr stream = ConnectStreamSocket(kPeer, nullptr, atomTraits, kNone);
  auto* atomStream = dynamic_cast<CAtomOverStreamSocket*>(stream.Get());
  ASSERT_NE(atomStream, nullptr);
  EXPECT_EQ(atomStream->GetInnerSocket().Get(), bytes->lastStream.Get());
  EXPECT_TRUE(IsCountedAtomTraits(stream->GetDataTraits()));
  EXPECT_EQ(stream->GetPeerAddress(), kPeer);
  EXPECT_EQ(stream->GetReferenceCount(), 1);  // the caller's only
  EXPECT_EQ(atoms->connects, 2);              // the caller's request and the refused inner one
  // A second entry naming atoms would mean that the outer request had slipped past the atom
  // factory.
  EXPECT_EQ(bytes->calls, std::vector<std::string>{"ConnectStreamSocket bytes"});

  EXPECT_NE(dynamic_cast<CAtomOverStreamSocket*>(
                MakeStreamSocketFromDescriptor(nullptr, nullptr, nullptr, atomTraits).Get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CAtomOverDatagramSocket*>(
                OpenDatagramSocket(false, kLocal, nullptr, kPeer, atomTraits, kNetworkFamilyIPv4).Get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CAtomOverConnectedDatagramSocket*>(
                ConnectDatagramSocket(false, kPeer, nullptr, atomTraits, kNone).Get()),
            nullptr);
  // The list's datagram socket from a descriptor is a connected one here.
  EXPECT_NE(dynamic_cast<CAtomOverConnectedDatagramSocket*>(
                MakeDatagramSocketFromDescriptor(false, nullptr, nullptr, nullptr, atomTraits).Get()),
            nullptr);
  // Neither factory of the private list makes listening sockets, so the answer is null and the log
  // below gains no entry from it.
  EXPECT_EQ(OpenListeningSocket(kLocal, nullptr, 0), nullptr);
  // The log has not been cleared since the start of the test, so it also holds the stream request
  // made above.
  EXPECT_EQ(bytes->calls, (std::vector<std::string>{
                              "ConnectStreamSocket bytes", "MakeStreamSocketFromDescriptor bytes",
                              "OpenDatagramSocket bytes", "ConnectDatagramSocket bytes",
                              "MakeDatagramSocketFromDescriptor bytes"}));

  // No stream socket: a stream over a reliable connected datagram socket.
  bytes->calls.clear();
  // With streams refused, the log must show the byte stream tried first and the datagram socket
  // second, the latter with the reliable flag set.
  bytes->answerStreams = false;
  stream = ConnectStreamSocket(kPeer, nullptr, atomTraits, kNone);
  EXPECT_NE(dynamic_cast<CAtomStreamOverConnectedDatagramSocket*>(stream.Get()), nullptr);
  EXPECT_EQ(bytes->calls, (std::vector<std::string>{"ConnectStreamSocket bytes",
                                                    "ConnectDatagramSocket reliable bytes"}));

  // Nothing at all: null, and the caller's request went down the list.
  bytes->calls.clear();
  bytes->answerDatagrams = false;
  EXPECT_EQ(ConnectStreamSocket(kPeer, nullptr, atomTraits, kNone), nullptr);
  // The last entry is the caller's own request: after both inner attempts failed, the atom factory
  // returned null, the list moved on with the original traits, and the recording factory refused
  // them because they are not raw.
  EXPECT_EQ(bytes->calls, (std::vector<std::string>{"ConnectStreamSocket bytes",
                                                    "ConnectDatagramSocket reliable bytes",
                                                    "ConnectStreamSocket atoms"}));
}

// ---- The sockets over byte sockets in memory

TEST(AtomNetworkSockets, InnerSocketsOfUnfitUnitsAreRefused) {
  // A case pairs the unit size of the inner socket with the code its wrapper's constructor throws,
  // 0 meaning that it throws nothing. The accepted sizes 1, 2, 4 and 8 divide 8 evenly; 3 and 6 do
  // not, and 16 is larger than 8.
  struct Case {
    int32_t unit;
    UlqResult expected;
  };
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{4, 0}, Case{8, 0}, Case{3, kSocketParameterError},
                       Case{6, kSocketParameterError}, Case{16, kSocketParameterError}}) {
    CNetworkStreamSocketPtr stream(new CMemoryStreamSocket(c.unit));
    CNetworkConnectedDatagramSocketPtr datagram(new CEchoDatagramSocket(c.unit));
    // The wrapper lives only inside the lambda. The inner sockets must therefore be back at one
    // reference at the end of the round whether the construction went through or threw.
    EXPECT_EQ(ThrownCode([&] { CCountedPtr<CAtomOverStreamSocket> s(new CAtomOverStreamSocket(stream)); }),
              c.expected)
        << c.unit;
    EXPECT_EQ(ThrownCode([&] {
                CCountedPtr<CAtomOverDatagramSocket> s(
                    new CAtomOverDatagramSocket(CNetworkDatagramSocketPtr(datagram.Get()), 64));
              }),
              c.expected)
        << c.unit;
    EXPECT_EQ(ThrownCode([&] {
                CCountedPtr<CAtomOverConnectedDatagramSocket> s(new CAtomOverConnectedDatagramSocket(datagram, 64));
              }),
              c.expected)
        << c.unit;
    EXPECT_EQ(ThrownCode([&] {
                CCountedPtr<CAtomStreamOverConnectedDatagramSocket> s(
                    new CAtomStreamOverConnectedDatagramSocket(datagram, 64));
              }),
              c.expected)
        << c.unit;
    // A refused construction keeps no reference.
    EXPECT_EQ(stream->GetReferenceCount(), 1);
    EXPECT_EQ(datagram->GetReferenceCount(), 1);
  }
  // The constructor throws on a null inner socket, so this local object never comes to life.
  EXPECT_EQ(ThrownCode([] { CAtomOverStreamSocket s{CNetworkStreamSocketPtr()}; }), kResultPointer);
}

TEST(AtomNetworkSockets, ByteLevelReceiveAndSendAreRefused) {
  CCountedPtr<CMemoryStreamSocket> bytes(new CMemoryStreamSocket());
  CCountedPtr<CEchoDatagramSocket> datagrams(new CEchoDatagramSocket());
  // The two kinds of stream wrapper, and below them the two datagram kinds, get the same
  // treatment. The packet-based ones can share one echo socket because no call is meant to reach
  // it.
  CNetworkStreamSocketPtr streams[] = {
      new CAtomOverStreamSocket(bytes.Get()),
      new CAtomStreamOverConnectedDatagramSocket(datagrams.Get(), kNetworkAtomPacketSize)};
  CNetworkDatagramSocketPtr datagramSockets[] = {
      new CAtomOverDatagramSocket(datagrams.Get(), kNetworkAtomPacketSize),
      new CAtomOverConnectedDatagramSocket(datagrams.Get(), kNetworkAtomPacketSize)};

  uint8_t buffer[16] = {};
  const CFramePointer frames(kBytes, buffer);
  CSidebandList sideband;
  for (auto& socket : streams) {
    // Starts at -1 so that the 0 expected afterwards must have been written by the refusing call
    // itself.
    int64_t count = -1;
    EXPECT_EQ(socket->Receive(count, socket->GetReadDescriptor(), sideband, frames, 16), kSocketStateError);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(socket->Send(count, socket->GetWriteDescriptor(), sideband, frames, 16), kSocketStateError);
    EXPECT_EQ(count, 0);
  }
  for (auto& socket : datagramSockets) {
    int64_t count = -1;
    CNetworkAddress sender;
    EXPECT_EQ(socket->ReceiveFrom(count, sender, sideband, socket->GetReadDescriptor(), frames, 16),
              kSocketStateError);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(socket->SendTo(count, kPeer, sideband, socket->GetWriteDescriptor(), frames, 16), kSocketStateError);
    EXPECT_EQ(count, 0);
  }
  // Nothing reached the byte sockets.
  EXPECT_TRUE(bytes->outgoing.empty());
  EXPECT_TRUE(datagrams->sent.empty());
}

// Each vector gives a length and the oracle's result code. Only the eight header bytes are
// supplied, so the outcome depends on the length alone: a refusal on sight of the header, or an
// end of stream while waiting for the payload.
TEST(AtomOverStreamSocket, AtomsAbove40MiBAreRefusedAndTheStreamIsNotReadFurther) {
  // The oracle's answers for headers at and above the limit.
  const auto cases = ReadVectors("atom_network_vectors", "size", 2, false);
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& v : cases) {
    // The length is written in decimal, the result code in hexadecimal.
    const uint32_t length = static_cast<uint32_t>(std::stoul(v.fields[0]));
    const UlqResult oracle = static_cast<UlqResult>(std::stoul(v.fields[1], nullptr, 16));
    CCountedPtr<CMemoryStreamSocket> bytes(new CMemoryStreamSocket());
    bytes->incoming = FromHex("3167694200000000");  // 'Big1', length set below
    // The length takes the second four bytes of the header, in the machine's own byte order; this
    // fits the stream on a little-endian host, where the code's letters are stored in reverse as
    // well.
    std::memcpy(bytes->incoming.data() + 4, &length, 4);
    CCountedPtr<CAtomOverStreamSocket> socket(new CAtomOverStreamSocket(bytes.Get()));
    UlqResult failure = kResultSuccess;
    EXPECT_TRUE(ReadAtoms(*socket, 1, &failure).empty());
    if (oracle == kResultSuccess) {
      // Accepted: the stream ends inside the atom.
      EXPECT_EQ(failure, kSocketEndOfStream) << length;
    } else {
      EXPECT_EQ(failure, oracle) << length;
      EXPECT_EQ(failure, kSerAtomTooLarge);
      bytes->incoming.insert(bytes->incoming.end(), 8, 0);  // an empty atom behind it stays unread
      // Reset because ReadAtoms writes the code on failure only; otherwise the value from the
      // first read could satisfy the next check.
      failure = kResultSuccess;
      // A socket that moved on past the refused header would now return the empty atom. No atom
      // and the same code again show that the refusal lasts.
      EXPECT_TRUE(ReadAtoms(*socket, 1, &failure).empty());
      EXPECT_EQ(failure, kSerAtomTooLarge);
    }
  }
}

TEST(AtomStreamOverConnectedDatagramSocket, CarriesAtomsInPacketsAndFollowsTheInnerPeer) {
  // The vector's first field describes the atoms, the second lists the datagrams expected for
  // them.
  const auto lines = ReadVectors("atom_network_vectors", "packets", 2, false);
  ASSERT_EQ(lines.size(), 1u);
  const Atoms atoms = ParseAtoms(lines[0].fields[0]);
  // The echo socket queues what is written to it, so one atom socket can send the packets and then
  // read its own atoms back.
  CCountedPtr<CEchoDatagramSocket> inner(new CEchoDatagramSocket());
  CCountedPtr<CAtomStreamOverConnectedDatagramSocket> socket(
      new CAtomStreamOverConnectedDatagramSocket(inner.Get(), kNetworkAtomPacketSize));
  // The test never calls Connect: the state and the peer address have to come from the inner
  // socket.
  EXPECT_TRUE(socket->IsConnected());
  EXPECT_EQ(socket->GetPeerAddress(), kPeer);
  EXPECT_EQ(socket->GetLength(), kSeqPosition);

  EXPECT_EQ(WriteAtoms(*socket, atoms), static_cast<int64_t>(atoms.size()));
  // Compares the number, order and boundaries of the datagrams as well as their bytes, since sent
  // holds one entry for each write.
  EXPECT_EQ(inner->sent, SplitHexList(lines[0].fields[1]));  // the oracle's datagrams
  const Atoms read = ReadAtoms(*socket, atoms.size());
  ASSERT_EQ(read.size(), atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(read[i]->GetCode(), atoms[i]->GetCode());
    EXPECT_EQ(ToHex(read[i]->GetPayload(), read[i]->GetPayloadSize()),
              ToHex(atoms[i]->GetPayload(), atoms[i]->GetPayloadSize()));
    EXPECT_TRUE(read[i]->GetUUID() == atoms[0]->GetUUID());  // the first atom's UUID goes on
  }

  // The peer address follows what the inner socket reports.
  CNetworkAddress fetched;
  // Checks both the address handed to the caller and the copy the socket keeps for itself.
  EXPECT_EQ(socket->FetchPeerAddress(fetched, socket->GetWriteDescriptor()), kResultSuccess);
  EXPECT_EQ(fetched, kPeer);
  EXPECT_EQ(socket->GetPeerAddressStorage(), kPeer);
}

// ---- Over real sockets on the loopback interface

// A TCP connection whose client asked the process's factory list for atoms;
// the server end is a plain byte socket.
class LoopbackAtomStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both factories have to be in the list before the first request: one makes the real sockets,
    // the other wraps them. A fatal failure anywhere in this set-up keeps the test body from
    // running.
    GetPOSIXSocketFactory();
    GetAtomOverSocketFactory();
    listener = OpenListeningSocket(kLoopbackAnyPort, nullptr, 0);
    ASSERT_TRUE(listener);
    // The factory returns a socket that is not connected yet; the connection is made by the
    // Connect call below. The listener's address supplies the port the system chose.
    client = ConnectStreamSocket(listener->GetAddress(), nullptr, MakeCountedAtomTraits(), kNone);
    ASSERT_NE(dynamic_cast<CAtomOverStreamSocket*>(client.Get()), nullptr);
    // Can finish on this single thread before anything accepts: the system completes the TCP
    // handshake for a listening socket and queues the connection until it is taken below.
    ASSERT_EQ(client->Connect(Generous(), nullptr), kResultSuccess);
    CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
    CAbstractIODescriptorPtr read, write;
    ASSERT_EQ(set->TryAcceptNextConnection(read, write, Generous(), nullptr), kResultSuccess);
    // Byte traits make the atom factory step aside, so the server end shows the raw wire bytes.
    peer = MakeStreamSocketFromDescriptor(read, write, nullptr, kBytes);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->GetDataTraits().IsRaw());
  }

  CNetworkListeningSocketPtr listener;
  CNetworkStreamSocketPtr client;
  CNetworkStreamSocketPtr peer;
};

TEST_F(LoopbackAtomStream, ReadsWholeAtomsAndWritesTheirExactBytes) {
  EXPECT_TRUE(client->IsConnected());
  EXPECT_EQ(client->GetPeerAddress(), listener->GetAddress());

  // The peer's bytes as the oracle encodes them; the atoms as it decodes them.
  const auto in = ReadVectors("atom_network_vectors", "peer-stream", 2, false);
  ASSERT_EQ(in.size(), 1u);
  Bytes sent = FromHex(in[0].fields[0]);
  // Writes from a second thread so that the client can read meanwhile; without a reader, a write
  // larger than the socket buffers would block. The thread uses the locals by reference, so it is
  // joined before they are left.
  std::thread sender([&] {
    CDataSocketRequest request(CFramePointer(kBytes, sent.data()), static_cast<int64_t>(sent.size()), kSeqPosition,
                               nullptr, Generous(), nullptr, 0);
    EXPECT_EQ(peer->Write(request), static_cast<int64_t>(sent.size()));
  });
  const Atoms expected = ParseAtoms(in[0].fields[1]);
  const Atoms got = ReadAtoms(*client, expected.size());
  sender.join();
  EXPECT_EQ(DescribeAtoms(got), DescribeAtoms(expected));

  // Atoms written through the atom socket arrive as the oracle's bytes.
  const auto out = ReadVectors("atom_network_vectors", "socket-stream", 2, false);
  ASSERT_EQ(out.size(), 1u);
  const Atoms atoms = ParseAtoms(out[0].fields[0]);
  const Bytes wire = FromHex(out[0].fields[1]);
  std::thread writer([&] { EXPECT_EQ(WriteAtoms(*client, atoms), static_cast<int64_t>(atoms.size())); });
  Bytes received(wire.size());
  // One request for the full length: the read has to gather the bytes however TCP divides them.
  CDataSocketRequest request(CFramePointer(kBytes, received.data()), static_cast<int64_t>(received.size()),
                             kSeqPosition, nullptr, Generous(), nullptr, 0);
  EXPECT_EQ(peer->Read(request), static_cast<int64_t>(wire.size()));
  writer.join();
  EXPECT_TRUE(received == wire);
}

TEST_F(LoopbackAtomStream, FlushToAPeerThatNeverReadsEndsAtTheDeadline) {
  // An atom far larger than the socket buffers: the write times out with
  // most of it unsent, and the flush that would send the rest ends with a
  // time-out too, under the caller's deadline or the socket's default.
  const Atoms atoms{MakeAtom(MakeAtomCode("Big1"), Bytes(32 << 20, 7))};
  // The payload is 32 << 20, or 33554432 bytes, which stays below the 40 MiB limit, so it is the
  // peer's silence and not the size that stops the write.
  std::vector<CCountedAtom*> slots{atoms[0].Get()};
  for (const bool byDefault : {false, true}) {
    SCOPED_TRACE(byDefault);
    // Taken anew in each round. Flush has no deadline argument, so in the first round it has to
    // end by the one the request carried.
    const CSocketDeadline soon = CSocketDeadline::FromNowMilliseconds(300);
    if (byDefault) client->SetDefaultDeadline(soon);
    // The first round hands over the atom. The second asks for 0 atoms, because the rest of the
    // first is still waiting to be sent, and passes Forever, so that only the socket's default
    // deadline can end the call.
    CDataSocketRequest request(AtomFrames(slots), byDefault ? 0 : 1, kSeqPosition, nullptr,
                               byDefault ? CSocketDeadline::Forever() : soon, nullptr, 0);
    client->Write(request);
    EXPECT_EQ(request.result, kSocketTimedOut);
    EXPECT_EQ(client->Flush(true), kSocketTimedOut);
  }
}

// Atoms that arrived together are read one by one even by a reader that
// never waits (a pump's reads, whose deadline has passed): what the socket
// took ahead of the first atom is not left waiting for a descriptor that
// shows nothing.
TEST_F(LoopbackAtomStream, AtomsThatArrivedTogetherNeedNoWait) {
  Atoms atoms;
  Bytes burst;
  for (uint8_t i = 0; i < 6; ++i) {
    // Payloads grow from 100 to 350 bytes and each has its own fill byte, so a lost, cut or
    // swapped atom changes the description compared at the end.
    atoms.push_back(MakeAtom(MakeAtomCode("Msg1"), Bytes(100 + i * 50, i)));
    burst.insert(burst.end(), atoms.back()->GetData(), atoms.back()->GetData() + atoms.back()->GetTotalSize());
  }
  // All six atoms go out in a single write, so the client can take several of them from the system
  // in one go.
  CDataSocketRequest write(CFramePointer(kBytes, burst.data()), static_cast<int64_t>(burst.size()), kSeqPosition,
                           nullptr, Generous(), nullptr, 0);
  ASSERT_EQ(peer->Write(write), static_cast<int64_t>(burst.size()));

  AtomSlots slots(1);
  Atoms got;
  for (size_t i = 0; i < atoms.size(); ++i) {
    SCOPED_TRACE(i);
    // Only the first read may wait for the data to arrive. The other five come with an expired
    // deadline and succeed only if the socket looks at the bytes it already holds before it waits
    // on the descriptor.
    CDataSocketRequest read(slots.array, 1, kSeqPosition, nullptr,
                            i == 0 ? Generous() : CSocketDeadline::Expired(), nullptr, 0);
    ASSERT_EQ(client->Read(read), 1);
    EXPECT_EQ(read.result, kResultSuccess);
    got.emplace_back(slots[0]);
  }
  EXPECT_EQ(DescribeAtoms(got), DescribeAtoms(atoms));
  // With all six atoms taken, the same kind of read finds nothing and times out, which shows that
  // an expired deadline does not wait.
  CDataSocketRequest none(slots.array, 1, kSeqPosition, nullptr, CSocketDeadline::Expired(), nullptr, 0);
  EXPECT_EQ(client->Read(none), 0);
  EXPECT_EQ(none.result, kSocketTimedOut);
}

TEST(LoopbackAtomDatagrams, PacketsOfAtMost512BytesAndMultiPacketAtomsArriveWhole) {
  GetPOSIXSocketFactory();
  GetAtomOverSocketFactory();
  const CDataTraits atomTraits = MakeCountedAtomTraits();
  // Two receivers, one for the raw packets and one for whole atoms. Both are opened on port 0, so
  // their real addresses are fetched before the sender is pointed at them.
  CNetworkDatagramSocketPtr rawPeer =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, kNone, kBytes, kNetworkFamilyIPv4);
  CNetworkDatagramSocketPtr atomPeer =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, kNone, atomTraits, kNetworkFamilyIPv4);
  ASSERT_TRUE(rawPeer && atomPeer);
  ASSERT_NE(dynamic_cast<CAtomOverDatagramSocket*>(atomPeer.Get()), nullptr);
  CNetworkAddress rawAddress, atomAddress;
  ASSERT_EQ(rawPeer->GetLocalAddress(rawAddress), kResultSuccess);
  ASSERT_EQ(atomPeer->GetLocalAddress(atomAddress), kResultSuccess);
  CNetworkDatagramSocketPtr sender =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, rawAddress, atomTraits, kNetworkFamilyIPv4);
  ASSERT_NE(dynamic_cast<CAtomOverDatagramSocket*>(sender.Get()), nullptr);
  // The default destination passed to the list has to survive the inner byte request and show up
  // on the wrapper.
  EXPECT_EQ(sender->GetDestination(), rawAddress);

  const auto lines = ReadVectors("atom_network_vectors", "packets", 2, false);
  ASSERT_EQ(lines.size(), 1u);
  const Atoms atoms = ParseAtoms(lines[0].fields[0]);
  const std::vector<Bytes> packets = SplitHexList(lines[0].fields[1]);
  ASSERT_GT(packets.size(), atoms.size());  // one atom takes several packets

  // Each datagram is one of the oracle's packets: at most 512 bytes, a
  // 40-byte header and at most 472 payload bytes.
  EXPECT_EQ(WriteAtoms(*sender, atoms), static_cast<int64_t>(atoms.size()));
  for (const Bytes& packet : packets) {
    // Much larger than a packet may be, so an oversized datagram would show its true size instead
    // of being cut down to an acceptable one.
    Bytes datagram(2000, 0);
    CNetworkAddress from;
    CDataSocketRequest request(CFramePointer(kBytes, datagram.data()), 2000, kSeqPosition, nullptr, Generous(),
                               nullptr, 0, CDataSocketRequest::kAttachNetworkAddress, &from);
    // Fewer bytes than the 2000 asked for are normal here, so the size is judged; the result code
    // is only printed if nothing arrives.
    const int64_t size = rawPeer->Read(request);
    ASSERT_GT(size, 0) << std::hex << request.result;
    EXPECT_LE(size, 512);
    // The fragment length is a 16-bit value at offset 2 of the packet header. A full packet has 40
    // + 472 = 512 bytes, and one with a 4-byte fragment has 44.
    uint16_t fragment = 0;
    std::memcpy(&fragment, datagram.data() + 2, 2);
    EXPECT_LE(fragment, 472);
    EXPECT_EQ(size, 40 + fragment);
    // Cut to the received size, so that the comparison covers the length as well as the content.
    datagram.resize(static_cast<size_t>(size));
    EXPECT_TRUE(datagram == packet);
  }

  // Through an atom socket at the other end, the atoms arrive whole.
  sender->SetDestination(atomAddress);
  // The sender has already sent a full run of packets elsewhere, so the atom receiver joins in the
  // middle and still has to deliver every atom of this run.
  EXPECT_EQ(WriteAtoms(*sender, atoms), static_cast<int64_t>(atoms.size()));
  const Atoms read = ReadAtoms(*atomPeer, atoms.size());
  ASSERT_EQ(read.size(), atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(read[i]->GetCode(), atoms[i]->GetCode());
    EXPECT_EQ(ToHex(read[i]->GetPayload(), read[i]->GetPayloadSize()),
              ToHex(atoms[i]->GetPayload(), atoms[i]->GetPayloadSize()));
  }
}

// Sends one bad datagram ahead of twenty good atoms and reads until all of them are in. The same
// three sockets serve every case, so the receiver also has to recover from each bad datagram
// before the next one comes.
TEST(LoopbackAtomDatagrams, ADatagramThatIsNoPacketCostsItselfOnly) {
  GetPOSIXSocketFactory();
  GetAtomOverSocketFactory();
  const CDataTraits atomTraits = MakeCountedAtomTraits();
  CNetworkDatagramSocketPtr receiver =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, kNone, atomTraits, kNetworkFamilyIPv4);
  ASSERT_TRUE(receiver);
  CNetworkAddress address;
  ASSERT_EQ(receiver->GetLocalAddress(address), kResultSuccess);
  CNetworkDatagramSocketPtr rawSender =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, address, kBytes, kNetworkFamilyIPv4);
  CNetworkDatagramSocketPtr atomSender =
      OpenDatagramSocket(false, kLoopbackAnyPort, nullptr, address, atomTraits, kNetworkFamilyIPv4);
  ASSERT_TRUE(rawSender && atomSender);

  // A well-formed packet of a 4-byte atom, the datagram cut or padded to
  // size bytes.
  auto packet = [](size_t size) {
    // The fragment is the whole atom: fragment length and total are both 4 and the checksum
    // matches, so a wrong datagram size is the only thing amiss.
    const Bytes fragment{1, 2, 3, 4};
    CAtomPacketHeader header;
    header.fragmentLength = 4;
    header.sequence = 77;
    header.checksum = AtomPacketChecksum(fragment.data(), 4);
    header.total = 4;
    header.firstWord = MakeAtomCode("Bad!");
    Bytes bytes(CAtomPacketHeader::kSize);
    header.Store(bytes.data());
    bytes.insert(bytes.end(), fragment.begin(), fragment.end());
    // The natural size is 40 + 4 = 44. A size of 104 adds 60 bytes of padding, 42 cuts two bytes
    // off the fragment, and 30 ends inside the header.
    bytes.resize(size, 0xA5);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"junk", Bytes(37, 0x5A)},
      {"longer than its header says", packet(44 + 60)},
      {"shorter than its header says", packet(42)},
      {"header cut short", packet(30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes datagram = c.datagram;
    CDataSocketRequest raw(CFramePointer(kBytes, datagram.data()), static_cast<int64_t>(datagram.size()),
                           kSeqPosition, nullptr, Generous(), nullptr, 0);
    // Sent first and from a socket of its own, so the good packets that follow come from a
    // different source address.
    ASSERT_EQ(rawSender->Write(raw), static_cast<int64_t>(datagram.size()));
    Atoms atoms;
    for (int32_t i = 0; i < 20; ++i) {
      // Payloads run from 1 to 134 bytes in steps of 7, each filled with its index, so every atom
      // can be told apart.
      atoms.push_back(MakeAtom(MakeAtomCode("Good"), Bytes(static_cast<size_t>(1 + i * 7), static_cast<uint8_t>(i))));
    }
    EXPECT_EQ(WriteAtoms(*atomSender, atoms), 20);

    // The bad datagram fails one read at most; every good atom arrives.
    Atoms read;
    int32_t refused = 0;
    AtomSlots slots(8);
    // ReadAtoms would stop at the first failure, so this loop reads on after a refusal. A second
    // refusal ends it, and the comparison below then fails unless every atom has already arrived.
    while (read.size() < atoms.size() && refused <= 1) {
      const int64_t want = std::min<int64_t>(8, static_cast<int64_t>(atoms.size() - read.size()));
      CDataSocketRequest request(slots.array, want, kSeqPosition, nullptr, Generous(), nullptr, 0);
      const int64_t got = receiver->Read(request);
      // Atoms are kept even when the same read reports the refusal.
      for (int64_t i = 0; i < got; ++i) read.emplace_back(slots[i]);
      if (request.result == kSocketStateError) {
        ++refused;
      } else if (request.result != kResultSuccess) {
        // Any other code, a time-out for instance, is reported and ends the loop, so a lost atom
        // does not cause one long wait after another.
        ADD_FAILURE() << std::hex << request.result;
        break;
      }
    }
    EXPECT_EQ(DescribeAtoms(read), DescribeAtoms(atoms));
  }
}

}  // namespace
