#include "net/network_forward_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/string_builder.h"
#include "net/net_socket_results.h"
#include "net/network_socket_kind.h"
#include "sockets/core/sideband_list.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"
#include "sockets/io/io_descriptor.h"

namespace {

// A descriptor that only has to be an object of its own.
class CTestDescriptor : public CAbstractIODescriptor {
 public:
  bool IsValid() const override { return true; }
  void Close() override { ++closed; }
  int32_t closed = 0;
};

// What every recording inner socket shares: the log of the calls it saw.
struct CCallLog {
  std::vector<std::string> calls;
  void Add(const std::string& call) { calls.push_back(call); }
  std::string Last() const { return calls.empty() ? std::string() : calls.back(); }
};

// Answers every operation with a recognisable value and logs it. Reading
// delivers 0x5A bytes; writing takes everything.
template <class Base>
class TRecordingParts : public Base {
 public:
  using Base::Base;
  CCallLog log;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    log.Add("DoRead");
    for (int64_t i = 0; i < request.requested; ++i) request.frames.data[i] = 0x5A;
    return request.Complete(kResultSuccess, request.requested);
  }
  int64_t DoGetLength() override {
    log.Add("DoGetLength");
    return 1234;
  }
  int64_t DoWrite(CDataSocketRequest& request) override {
    log.Add("DoWrite");
    return request.Complete(kResultSuccess, request.requested);
  }
  int32_t DoFlush(bool complete) override {
    log.Add(complete ? "DoFlush(1)" : "DoFlush(0)");
    return 77;
  }
};

const CNetworkAddress kLocal = CNetworkAddress::Parse("127.0.0.1:1000");
const CNetworkAddress kPeer = CNetworkAddress::Parse("127.0.0.1:2000");
const CNetworkAddress kOther = CNetworkAddress::Parse("10.0.0.1:3000");

class CRecordingStreamSocket : public TRecordingParts<CNetworkStreamSocket> {
 public:
  CRecordingStreamSocket(const CAbstractControlAgentPtr& agent,
                         const CAbstractIODescriptorPtr& descriptor)
      : TRecordingParts(kNetworkSocketStream, agent, descriptor, descriptor, CDataTraits::Raw(1),
                        kLocal, false) {
    mPeerAddress = kPeer;
  }

  void Close() override { log.Add("Close"); }
  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                    int64_t frameCount) override {
    log.Add("Receive");
    count = frameCount / 2;
    return 11;
  }
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                 int64_t frameCount) override {
    log.Add("Send");
    count = frameCount;
    return 12;
  }
  UlqResult Shutdown(bool sendSide, bool receiveSide) override {
    log.Add(std::string("Shutdown") + (sendSide ? "S" : "") + (receiveSide ? "R" : ""));
    return 13;
  }
  UlqResult StartConnect(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                         const CNetworkAddress& peer) override {
    log.Add(peer == kPeer ? "StartConnect(peer)" : "StartConnect(?)");
    return kResultSuccess;
  }
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                                       CSocketDeadline, const CAbstractControlAgentPtr&) override {
    log.Add("GetConnectCompletionResult");
    SetConnected(true);
    return kResultSuccess;
  }
  UlqResult UpdateLocalAddress() override {
    log.Add("UpdateLocalAddress");
    mAddress = kOther;
    return kResultSuccess;
  }
  UlqResult FetchPeerAddress(CNetworkAddress& storage, CAbstractIODescriptorPtr&) override {
    log.Add("FetchPeerAddress");
    storage = kOther;
    return kResultSuccess;
  }
};

class CRecordingDatagramSocket : public TRecordingParts<CNetworkConnectedDatagramSocket> {
 public:
  CRecordingDatagramSocket(const CAbstractControlAgentPtr& agent,
                           const CAbstractIODescriptorPtr& descriptor)
      : TRecordingParts(kNetworkSocketUnreliableDatagram, agent, descriptor, descriptor,
                        CDataTraits::Raw(1), kLocal, kPeer, true) {
    mPeerAddress = kPeer;
  }

  void Close() override { log.Add("Close"); }
  UlqResult UpdateLocalAddress() override {
    log.Add("UpdateLocalAddress");
    mAddress = kOther;
    return 21;
  }
  void SetDestination(const CNetworkAddress& destination) override {
    log.Add("SetDestination");
    CNetworkDatagramSocket::SetDestination(destination);
  }
  UlqResult ReceiveFrom(int64_t& count, CNetworkAddress& sender, CSidebandList&,
                        CAbstractIODescriptorPtr&, const CFramePointer&,
                        int64_t frameCount) override {
    log.Add("ReceiveFrom");
    sender = kOther;
    count = frameCount;
    return 22;
  }
  UlqResult SendTo(int64_t& count, const CNetworkAddress& destination, CSidebandList&,
                   CAbstractIODescriptorPtr&, const CFramePointer&, int64_t frameCount) override {
    log.Add(destination == kOther ? "SendTo(other)" : "SendTo(?)");
    count = frameCount;
    return 23;
  }
  UlqResult Shutdown(bool, bool) override {
    log.Add("Shutdown");
    return 24;
  }
  UlqResult StartConnect(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                         const CNetworkAddress&) override {
    log.Add("StartConnect");
    return 25;
  }
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                                       CSocketDeadline, const CAbstractControlAgentPtr&) override {
    log.Add("GetConnectCompletionResult");
    SetConnected(false);
    return 26;
  }
  UlqResult FetchPeerAddress(CNetworkAddress& storage, CAbstractIODescriptorPtr&) override {
    log.Add("FetchPeerAddress");
    storage = kOther;
    return 27;
  }
};

CDataSocketRequest MakeRequest(std::vector<uint8_t>& bytes, int64_t count) {
  return CDataSocketRequest(CFramePointer(CDataTraits::Raw(1), bytes.data()), count, kSeqPosition,
                            nullptr, CSocketDeadline::Forever(), nullptr, 0);
}

TEST(NetworkForwardStreamSocket, TakesTheInnerSocketsStateAndHoldsOneReference) {
  CAbstractControlAgentPtr agent(new CControlAgent());
  CAbstractIODescriptorPtr descriptor(new CTestDescriptor());
  CCountedPtr<CRecordingStreamSocket> inner(new CRecordingStreamSocket(agent, descriptor));
  const int32_t before = inner->GetReferenceCount();
  {
    CCountedPtr<CNetworkForwardStreamSocket> outer(new CNetworkForwardStreamSocket(inner));
    EXPECT_EQ(inner->GetReferenceCount(), before + 1);
    EXPECT_EQ(outer->GetInnerSocket().Get(), inner.Get());
    EXPECT_EQ(outer->GetKind(), kNetworkSocketStream);
    EXPECT_EQ(outer->GetAgent().Get(), agent.Get());
    EXPECT_EQ(outer->GetReadDescriptor().Get(), descriptor.Get());
    EXPECT_EQ(outer->GetWriteDescriptor().Get(), descriptor.Get());
    EXPECT_EQ(outer->GetAddress(), kLocal);
    EXPECT_EQ(outer->GetPeerAddressStorage(), kPeer);
    EXPECT_FALSE(outer->IsConnected());
    EXPECT_TRUE(outer->GetDataTraits() == CDataTraits::Raw(1));
  }
  EXPECT_EQ(inner->GetReferenceCount(), before);
}

TEST(NetworkForwardStreamSocket, OtherKindAndTraitsAreTheOuterSocketsOwn) {
  CCountedPtr<CRecordingStreamSocket> inner(new CRecordingStreamSocket(nullptr, nullptr));
  CCountedPtr<CNetworkForwardStreamSocket> outer(
      new CNetworkForwardStreamSocket(inner, kNetworkSocketReliableDatagram, CDataTraits::Raw(8)));
  EXPECT_EQ(outer->GetKind(), kNetworkSocketReliableDatagram);
  EXPECT_EQ(outer->GetDataTraits().unitSize, 8);
  EXPECT_EQ(inner->GetDataTraits().unitSize, 1);
}

TEST(NetworkForwardStreamSocket, NullInnerSocketThrowsPointerError) {
  try {
    CNetworkForwardStreamSocket outer{CNetworkStreamSocketPtr()};
    FAIL() << "constructed";
  } catch (int code) {
    EXPECT_EQ(code, kResultPointer);
  }
}

TEST(NetworkForwardStreamSocket, ForwardsEveryOperation) {
  CCountedPtr<CRecordingStreamSocket> inner(new CRecordingStreamSocket(nullptr, nullptr));
  CCountedPtr<CNetworkForwardStreamSocket> outer(new CNetworkForwardStreamSocket(inner));
  CCallLog& log = inner->log;
  std::vector<uint8_t> bytes(8, 0);

  // Data parts: the inner socket's public entry points run.
  CDataSocketRequest read = MakeRequest(bytes, 8);
  EXPECT_EQ(outer->Read(read), 8);
  EXPECT_EQ(log.Last(), "DoRead");
  EXPECT_EQ(bytes[7], 0x5A);
  EXPECT_EQ(outer->GetLength(), 1234);
  CDataSocketRequest write = MakeRequest(bytes, 5);
  EXPECT_EQ(outer->Write(write), 5);
  EXPECT_EQ(log.Last(), "DoWrite");
  EXPECT_EQ(outer->Flush(true), 77);
  EXPECT_EQ(log.Last(), "DoFlush(1)");

  // Byte-level operations unchanged, answers passed back.
  CSidebandList sideband;
  int64_t count = -1;
  EXPECT_EQ(outer->Receive(count, outer->GetReadDescriptor(), sideband, write.frames, 8), 11);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(outer->Send(count, outer->GetWriteDescriptor(), sideband, write.frames, 6), 12);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(outer->Shutdown(true, false), 13);
  EXPECT_EQ(log.Last(), "ShutdownS");
  outer->Close();
  EXPECT_EQ(log.Last(), "Close");

  // Default deadline: forwarded and kept in both.
  outer->SetDefaultDeadline(CSocketDeadline(555));
  EXPECT_EQ(inner->GetDefaultDeadline().deadline, 555);
  inner->SetDefaultDeadline(CSocketDeadline(666));
  EXPECT_EQ(outer->GetDefaultDeadline().deadline, 666);

  // Local address: forwarded, then copied out of the inner socket.
  EXPECT_EQ(outer->UpdateLocalAddress(), kResultSuccess);
  EXPECT_EQ(outer->GetAddress(), kOther);
}

TEST(NetworkForwardStreamSocket, ConnectRunsTheSequenceThroughTheInnerSocket) {
  CCountedPtr<CRecordingStreamSocket> inner(new CRecordingStreamSocket(nullptr, nullptr));
  CCountedPtr<CNetworkForwardStreamSocket> outer(new CNetworkForwardStreamSocket(inner));
  EXPECT_EQ(outer->Connect(CSocketDeadline::Forever(), nullptr), kResultSuccess);
  EXPECT_EQ(inner->log.calls,
            (std::vector<std::string>{"StartConnect(peer)", "GetConnectCompletionResult",
                                      "UpdateLocalAddress", "FetchPeerAddress"}));
  // Both sockets agree on what the system reported.
  EXPECT_TRUE(outer->IsConnected());
  EXPECT_TRUE(inner->IsConnected());
  EXPECT_EQ(outer->GetPeerAddress(), kOther);
  EXPECT_EQ(inner->GetPeerAddress(), kOther);
  EXPECT_EQ(outer->GetAddress(), kOther);
  // Connected now: a second connect is a parameter error.
  EXPECT_EQ(outer->Connect(CSocketDeadline::Forever(), nullptr), kSocketParameterError);
}

TEST(NetworkForwardStreamSocket, DerivedSocketReplacesDataPartsAndByteOperations) {
  // What the atom sockets do: own pull and push parts over the inner socket,
  // byte-level receive and send refused.
  class CDerived : public CNetworkForwardStreamSocket {
   public:
    using CNetworkForwardStreamSocket::CNetworkForwardStreamSocket;
    UlqResult Receive(int64_t&, CAbstractIODescriptorPtr&, CSidebandList&, const CFramePointer&,
                      int64_t) override {
      return kSocketStateError;
    }

   protected:
    int64_t DoRead(CDataSocketRequest& request) override {
      return request.Complete(kResultSuccess, 0);
    }
  };
  CCountedPtr<CRecordingStreamSocket> inner(new CRecordingStreamSocket(nullptr, nullptr));
  CCountedPtr<CDerived> outer(new CDerived(inner, kNetworkSocketStream, CDataTraits::Raw(8)));
  std::vector<uint8_t> bytes(8, 0);
  CDataSocketRequest read = MakeRequest(bytes, 0);
  outer->Read(read);
  CSidebandList sideband;
  int64_t count = 0;
  EXPECT_EQ(outer->Receive(count, outer->GetReadDescriptor(), sideband, read.frames, 1),
            kSocketStateError);
  // Neither reached the inner socket; writing still does.
  EXPECT_TRUE(inner->log.calls.empty());
  CDataSocketRequest write = MakeRequest(bytes, 1);
  outer->Write(write);
  EXPECT_EQ(inner->log.Last(), "DoWrite");
}

TEST(NetworkForwardConnectedDatagramSocket, ForwardsEveryOperation) {
  CCountedPtr<CRecordingDatagramSocket> inner(new CRecordingDatagramSocket(nullptr, nullptr));
  const int32_t before = inner->GetReferenceCount();
  CCountedPtr<CNetworkForwardConnectedDatagramSocket> outer(
      new CNetworkForwardConnectedDatagramSocket(inner));
  EXPECT_EQ(inner->GetReferenceCount(), before + 1);
  EXPECT_EQ(outer->GetKind(), kNetworkSocketUnreliableDatagram);
  EXPECT_EQ(outer->GetDestination(), kPeer);
  EXPECT_TRUE(outer->IsConnected());
  EXPECT_EQ(outer->GetPeerAddressStorage(), kPeer);
  CCallLog& log = inner->log;

  std::vector<uint8_t> bytes(4, 0);
  CDataSocketRequest read = MakeRequest(bytes, 4);
  EXPECT_EQ(outer->Read(read), 4);
  EXPECT_EQ(log.Last(), "DoRead");
  EXPECT_EQ(outer->GetLength(), 1234);
  CDataSocketRequest write = MakeRequest(bytes, 3);
  EXPECT_EQ(outer->Write(write), 3);
  EXPECT_EQ(log.Last(), "DoWrite");
  EXPECT_EQ(outer->Flush(false), 77);

  CSidebandList sideband;
  CNetworkAddress sender;
  int64_t count = 0;
  EXPECT_EQ(outer->ReceiveFrom(count, sender, sideband, outer->GetReadDescriptor(), read.frames, 4),
            22);
  EXPECT_EQ(sender, kOther);
  EXPECT_EQ(outer->SendTo(count, kOther, sideband, outer->GetWriteDescriptor(), read.frames, 4),
            23);
  EXPECT_EQ(log.Last(), "SendTo(other)");

  outer->SetDestination(kOther);
  EXPECT_EQ(outer->GetDestination(), kOther);
  EXPECT_EQ(inner->GetDestination(), kOther);
  EXPECT_EQ(outer->UpdateLocalAddress(), 21);
  EXPECT_EQ(outer->GetAddress(), kOther);
  EXPECT_EQ(outer->Shutdown(true, true), 24);
  EXPECT_EQ(outer->StartConnect(outer->GetReadDescriptor(), outer->GetWriteDescriptor(), kPeer),
            25);
  EXPECT_EQ(
      outer->GetConnectCompletionResult(outer->GetReadDescriptor(), outer->GetWriteDescriptor(),
                                        CSocketDeadline::Forever(), nullptr),
      26);
  EXPECT_FALSE(outer->IsConnected());  // copied from the inner socket
  CNetworkAddress peer;
  EXPECT_EQ(outer->FetchPeerAddress(peer, outer->GetWriteDescriptor()), 27);
  EXPECT_EQ(peer, kOther);
  EXPECT_EQ(outer->GetPeerAddress(), kOther);
  EXPECT_EQ(inner->GetPeerAddress(), kOther);
  outer->Close();
  EXPECT_EQ(log.Last(), "Close");
}

TEST(NetworkForwardDatagramSocket, ForwardsDataAndAddressOperations) {
  CCountedPtr<CRecordingDatagramSocket> inner(new CRecordingDatagramSocket(nullptr, nullptr));
  CCountedPtr<CNetworkForwardDatagramSocket> outer(
      new CNetworkForwardDatagramSocket(CNetworkDatagramSocketPtr(inner)));
  EXPECT_EQ(outer->GetDestination(), kPeer);
  std::vector<uint8_t> bytes(4, 0);
  CDataSocketRequest read = MakeRequest(bytes, 2);
  EXPECT_EQ(outer->Read(read), 2);
  EXPECT_EQ(inner->log.Last(), "DoRead");
  outer->SetDestination(kOther);
  EXPECT_EQ(inner->GetDestination(), kOther);
  EXPECT_EQ(outer->GetDestination(), kOther);
  CSidebandList sideband;
  int64_t count = 0;
  EXPECT_EQ(outer->SendTo(count, kOther, sideband, outer->GetWriteDescriptor(), read.frames, 4),
            23);
  EXPECT_EQ(outer->UpdateLocalAddress(), 21);
  EXPECT_EQ(outer->GetAddress(), kOther);
  outer->Close();
  EXPECT_EQ(inner->log.Last(), "Close");
}

}  // namespace
