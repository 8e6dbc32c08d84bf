#include "net/network_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/net_socket_results.h"
#include "net/network_socket_kind.h"
#include "sockets/core/sideband_list.h"

namespace {

TEST(NetworkSocketKind, Names) {
  const struct {
    int32_t kind;
    const char* name;
  } cases[] = {{0, "None"},      {1, "ListeningSet"},     {2, "Listening"},
               {3, "Stream"},    {4, "ReliableDatagram"}, {5, "UnreliableDatagram"},
               {6, "<Unknown>"}, {-1, "<Unknown>"},       {0x7FFFFFFF, "<Unknown>"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(GetNetworkSocketKindName(static_cast<CNetworkSocketKind>(c.kind)), c.name)
        << c.kind;
  }
}

// The base alone: no system work.
class CPlainSocket : public CNetworkSocket {
 public:
  explicit CPlainSocket(const CAbstractControlAgentPtr& agent)
      : CNetworkSocket(kNetworkSocketNone, agent, CNetworkAddress()) {}
};

TEST(NetworkSocket, EffectiveDeadlineIsTheEarlierUnlessNoneIsGiven) {
  CCountedPtr<CPlainSocket> socket(new CPlainSocket(nullptr));
  EXPECT_TRUE(socket->GetDefaultDeadline().IsForever());
  EXPECT_TRUE(socket->GetAddress().IsNone());
  const struct {
    int64_t fallback;
    int64_t given;
    int64_t effective;
  } cases[] = {
      {INT64_MAX, 0, INT64_MAX},     // none given: the default
      {INT64_MAX, 500, 500},         // earlier than the default
      {1000, 0, 1000},               // none given
      {1000, 500, 500},              // given is earlier
      {1000, 2000, 1000},            // default is earlier
      {1000, INT64_MIN, INT64_MIN},  // already expired
  };
  for (const auto& c : cases) {
    socket->SetDefaultDeadline(CSocketDeadline(c.fallback));
    EXPECT_EQ(socket->GetEffectiveDeadline(CSocketDeadline(c.given)).deadline, c.effective)
        << c.fallback << " " << c.given;
  }
}

TEST(NetworkSocket, RaiseErrorAndCheckAbortGoThroughTheChosenAgent) {
  CCountedPtr<CControlAgent> own(new CControlAgent());
  CCountedPtr<CControlAgent> given(new CControlAgent());
  CCountedPtr<CPlainSocket> socket(new CPlainSocket(own));
  CCountedPtr<CPlainSocket> bare(new CPlainSocket(nullptr));

  // Without any agent the code is thrown as it is.
  try {
    bare->RaiseError(kResultFail, false, nullptr);
    FAIL() << "not raised";
  } catch (int code) {
    EXPECT_EQ(code, kResultFail);
  }
  bare->CheckAbort(nullptr);  // nothing to check

  // A pending abort of the given agent is raised; the own agent's stays.
  own->Abort(111);
  given->Abort(222);
  try {
    socket->CheckAbort(given);
    FAIL() << "not raised";
  } catch (int code) {
    EXPECT_EQ(code, 222);
  }
  EXPECT_EQ(own->GetPendingAbortCode(), 111);
  try {
    socket->CheckAbort(nullptr);
    FAIL() << "not raised";
  } catch (int code) {
    EXPECT_EQ(code, 111);
  }
  try {
    socket->RaiseError(kResultUnexpected, false, nullptr);
    FAIL() << "not raised";
  } catch (int code) {
    EXPECT_EQ(code, kResultUnexpected);
  }
}

// A descriptor that counts its closes.
class CCountingDescriptor : public CAbstractIODescriptor {
 public:
  bool IsValid() const override { return closes.load() == 0; }
  void Close() override { ++closes; }
  std::atomic<int> closes{0};
};

// A connected stream socket whose system calls are Transfer (direction 0
// receives, 1 sends).
class CFakeStreamSocket : public CNetworkStreamSocket {
 public:
  CFakeStreamSocket(const CAbstractIODescriptorPtr& descriptor,
                    const CAbstractControlAgentPtr& agent)
      : CNetworkStreamSocket(kNetworkSocketStream, agent, descriptor, descriptor,
                             CDataTraits::Raw(1), CNetworkAddress(), true) {}
  UlqResult Receive(int64_t& count, CAbstractIODescriptorPtr& d, CSidebandList&,
                    const CFramePointer&, int64_t frameCount) override {
    return Transfer(0, d, count, frameCount);
  }
  UlqResult Send(int64_t& count, CAbstractIODescriptorPtr& d, CSidebandList&, const CFramePointer&,
                 int64_t frameCount) override {
    return Transfer(1, d, count, frameCount);
  }
  UlqResult Shutdown(bool, bool) override { return kResultSuccess; }
  UlqResult StartConnect(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                         const CNetworkAddress&) override {
    return kResultFail;
  }
  UlqResult GetConnectCompletionResult(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                                       CSocketDeadline, const CAbstractControlAgentPtr&) override {
    return kResultFail;
  }
  UlqResult UpdateLocalAddress() override { return kResultSuccess; }
  UlqResult FetchPeerAddress(CNetworkAddress&, CAbstractIODescriptorPtr&) override {
    return kResultSuccess;
  }

 protected:
  virtual UlqResult Transfer(int direction, CAbstractIODescriptorPtr& descriptor, int64_t& count,
                             int64_t frameCount) = 0;
};

// Reads (direction 0) or writes (1) four bytes on socket; the request's result.
UlqResult Transfer4(CNetworkStreamSocket& socket, int direction,
                    const CAbstractControlAgentPtr& agent = nullptr) {
  uint8_t bytes[4] = {};
  CDataSocketRequest request(CFramePointer(CDataTraits::Raw(1), bytes), 4, kSeqPosition, nullptr,
                             CSocketDeadline::FromNowMilliseconds(20000), agent, 0);
  if (direction == 0) {
    socket.Read(request);
  } else {
    socket.Write(request);
  }
  return request.result;
}

// An abort posted while the system call runs (another thread stopping the
// operation) ends the read or write as the thrown code once the call is
// back, with the frames it moved counted: the socket's own agent or the
// request's, either direction.
TEST(NetworkSocket, AnAbortDuringTheSystemCallIsThrownAfterIt) {
  class CAbortingSocket : public CFakeStreamSocket {
   public:
    using CFakeStreamSocket::CFakeStreamSocket;
    CAbstractControlAgentPtr abortee;

   protected:
    UlqResult Transfer(int, CAbstractIODescriptorPtr&, int64_t& count,
                       int64_t frameCount) override {
      abortee->Abort(kStopCode);
      count = frameCount;
      return kResultSuccess;
    }
  };
  for (const bool own : {true, false}) {
    for (const int direction : {0, 1}) {
      SCOPED_TRACE(std::string(own ? "the socket's agent, " : "the request's agent, ") +
                   (direction == 0 ? "read" : "write"));
      const CAbstractControlAgentPtr agent(new CControlAgent());
      CCountedPtr<CCountingDescriptor> descriptor(new CCountingDescriptor());
      CCountedPtr<CAbortingSocket> socket(
          new CAbortingSocket(CAbstractIODescriptorPtr(descriptor.Get()), own ? agent : nullptr));
      socket->abortee = agent;
      try {
        Transfer4(*socket, direction, own ? nullptr : agent);
        ADD_FAILURE() << "not thrown";
      } catch (int code) {
        EXPECT_EQ(code, kStopCode);
      }
      EXPECT_EQ(direction == 0 ? socket->GetFramesRead() : socket->GetFramesWritten(), 4);
    }
  }
}

// A fake stream socket whose transfers stop inside the call until their
// direction's gate opens; each tells when it is inside.
class CGatedStreamSocket : public CFakeStreamSocket {
 public:
  explicit CGatedStreamSocket(const CAbstractIODescriptorPtr& descriptor)
      : CFakeStreamSocket(descriptor, nullptr) {
    for (int d = 0; d < 2; ++d) gateOpen[d] = gate[d].get_future().share();
  }

  std::promise<void> inside[2];
  std::promise<void> gate[2];

 protected:
  UlqResult Transfer(int direction, CAbstractIODescriptorPtr&, int64_t& count,
                     int64_t frameCount) override {
    inside[direction].set_value();
    gateOpen[direction].wait();
    count = frameCount;
    return kResultSuccess;
  }

 private:
  std::shared_future<void> gateOpen[2];
};

// A close while a read and a write are both inside the system call leaves
// the descriptors open for them, whichever leaves first, and closes them
// exactly once as the last one leaves; later calls fail without touching
// them.
TEST(NetworkSocket, CloseWaitsForTheLastCallOfEitherDirection) {
  for (const int lastOut : {0, 1}) {
    SCOPED_TRACE(lastOut == 0 ? "the read leaves last" : "the write leaves last");
    CCountedPtr<CCountingDescriptor> descriptor(new CCountingDescriptor());
    CCountedPtr<CGatedStreamSocket> socket(
        new CGatedStreamSocket(CAbstractIODescriptorPtr(descriptor.Get())));
    std::future<void> inside[2] = {socket->inside[0].get_future(), socket->inside[1].get_future()};
    std::thread calls[2];
    UlqResult results[2] = {kResultFail, kResultFail};
    for (int d = 0; d < 2; ++d) {
      calls[d] = std::thread([&, d] { results[d] = Transfer4(*socket, d); });
    }
    for (auto& f : inside)
      ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    socket->Close();
    socket->Close();  // a second close changes nothing
    EXPECT_EQ(descriptor->closes.load(), 0) << "closed under two calls";
    socket->gate[1 - lastOut].set_value();
    calls[1 - lastOut].join();
    EXPECT_EQ(descriptor->closes.load(), 0) << "closed under the call still inside";
    socket->gate[lastOut].set_value();
    calls[lastOut].join();
    EXPECT_EQ(descriptor->closes.load(), 1);
    EXPECT_EQ(results[0], kResultSuccess);
    EXPECT_EQ(results[1], kResultSuccess);

    for (int d = 0; d < 2; ++d) EXPECT_EQ(Transfer4(*socket, d), kSockClosedErr) << d;
    EXPECT_EQ(descriptor->closes.load(), 1);
  }
}

// Calls of both directions racing a close: the descriptors are closed once,
// never under a call (a transfer that finds its descriptor closed is
// counted), and every call after the close fails.
TEST(NetworkSocket, CloseRacingCallsOfBothDirectionsClosesOnce) {
  class CCheckedSocket : public CFakeStreamSocket {
   public:
    explicit CCheckedSocket(const CAbstractIODescriptorPtr& descriptor)
        : CFakeStreamSocket(descriptor, nullptr) {}
    std::atomic<int> usedClosed{0};

   protected:
    UlqResult Transfer(int, CAbstractIODescriptorPtr& d, int64_t& count,
                       int64_t frameCount) override {
      if (!d->IsValid()) ++usedClosed;
      count = frameCount;
      return kResultSuccess;
    }
  };
  for (int round = 0; round < 200; ++round) {
    CCountedPtr<CCountingDescriptor> descriptor(new CCountingDescriptor());
    CCountedPtr<CCheckedSocket> socket(
        new CCheckedSocket(CAbstractIODescriptorPtr(descriptor.Get())));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int d = 0; d < 2; ++d) {
      threads.emplace_back([&, d] {
        while (!go.load()) std::this_thread::yield();
        while (Transfer4(*socket, d) != kSockClosedErr) {
        }
      });
    }
    go.store(true);
    std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
    socket->Close();
    for (auto& t : threads) t.join();
    ASSERT_EQ(descriptor->closes.load(), 1) << round;
    ASSERT_EQ(socket->usedClosed.load(), 0) << round;
  }
}

}  // namespace
