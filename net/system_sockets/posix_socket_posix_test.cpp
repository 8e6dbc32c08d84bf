#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "net/net_socket_results.h"
#include "net/network_listening_socket.h"
#include "net/network_socket_factory.h"
#include "net/system_sockets/posix_socket.h"
#include "net/system_sockets/posix_socket_factory.h"

namespace {

int32_t ReuseAddressOf(const CNetworkListeningSocket& listener) {
  auto* descriptor =
      dynamic_cast<CWindowsSocketDescriptor*>(listener.GetListeningDescriptor().Get());
  int value = -1;
  socklen_t length = sizeof(value);
  if (descriptor == nullptr || ::getsockopt(static_cast<int>(descriptor->GetSocket()), SOL_SOCKET,
                                            SO_REUSEADDR, &value, &length) != 0) {
    return -1;
  }
  return value != 0 ? 1 : 0;
}

TEST(POSIXListeningSocketPosix, ReuseAddressOnlyWhenAsked) {
  const CNetworkAddress address("127.0.0.1:0");
  const struct {
    uint32_t options;
    int32_t reuse;
  } cases[] = {{0, 0}, {0x03000005, 1}, {0x02000000, 0}, {0x01000000, 1}};
  for (const auto& c : cases) {
    CCountedPtr<CPOSIXListeningSocket> listener(
        new CPOSIXListeningSocket(address, nullptr, c.options));
    EXPECT_EQ(ReuseAddressOf(*listener), c.reuse) << std::hex << c.options;
    EXPECT_NE(listener->GetAddress().GetPort(), 0);
  }
}

// TCP_NODELAY of a stream socket's descriptor: 1, 0, or -1 when unreadable.
int32_t NoDelayOf(CNetworkStreamSocket& socket) {
  auto* descriptor = dynamic_cast<CWindowsSocketDescriptor*>(socket.GetWriteDescriptor().Get());
  int value = -1;
  socklen_t length = sizeof(value);
  if (descriptor == nullptr || ::getsockopt(static_cast<int>(descriptor->GetSocket()), IPPROTO_TCP,
                                            TCP_NODELAY, &value, &length) != 0) {
    return -1;
  }
  return value != 0 ? 1 : 0;
}

// Small writes (the stream form's UUID atom before its atom) go out at once
// on both ends: Nagle's algorithm would hold each second one until the peer's
// delayed acknowledgement.
TEST(POSIXStreamSocketPosix, BothEndsOfAConnectionSendWithoutDelay) {
  GetPOSIXSocketFactory();
  CNetworkListeningSocketPtr listener = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
  ASSERT_TRUE(listener);
  CNetworkStreamSocketPtr client =
      ConnectStreamSocket(listener->GetAddress(), nullptr, CDataTraits::Raw(1), CNetworkAddress());
  ASSERT_TRUE(client);
  ASSERT_EQ(client->Connect(CSocketDeadline::FromNowMilliseconds(20000), nullptr), kResultSuccess);
  CCountedPtr<CNetworkListeningSocketSet> set(new CNetworkListeningSocketSet(nullptr, listener, nullptr));
  CAbstractIODescriptorPtr read, write;
  ASSERT_EQ(set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(20000), nullptr),
            kResultSuccess);
  CNetworkStreamSocketPtr server = MakeStreamSocketFromDescriptor(read, write, nullptr, CDataTraits::Raw(1));
  ASSERT_TRUE(server);
  EXPECT_EQ(NoDelayOf(*client), 1);
  EXPECT_EQ(NoDelayOf(*server), 1);
}

// No new descriptor can be had while one lives (the soft descriptor limit
// at 0; those already open keep working); the limit comes back after.
class CNoNewDescriptors {
 public:
  CNoNewDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &mSaved) != 0) return;
    rlimit lowered = mSaved;
    lowered.rlim_cur = 0;
    mLowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~CNoNewDescriptors() {
    if (mLowered) ::setrlimit(RLIMIT_NOFILE, &mSaved);
  }
  bool IsLowered() const { return mLowered; }

 private:
  rlimit mSaved{};
  bool mLowered = false;
};

// A real listener whose accepts run out of descriptors and are counted. Far
// more attempts than any backing off allows mean the call spins: the agent
// is aborted then, so a spinning call ends instead of running for ever.
// Only the accept itself goes without descriptors, so the waits, the logging
// and the sanitizers around them keep theirs.
class CStarvedListener : public CNetworkListeningSocket {
 public:
  CStarvedListener(const CNetworkListeningSocketPtr& inner, const CCountedPtr<CControlAgent>& agent)
      : CNetworkListeningSocket(nullptr), mInner(inner), mAgent(agent) {
    mListeningDescriptor = inner->GetListeningDescriptor();
  }
  UlqResult Accept(CAbstractIODescriptorPtr& readDescriptor,
                   CAbstractIODescriptorPtr& writeDescriptor,
                   const CAbstractControlAgentPtr& agent) override {
    if (++attempts == kSpinning) mAgent->Abort(kStopCode);
    if (!starved) return mInner->Accept(readDescriptor, writeDescriptor, agent);
    CNoNewDescriptors limit;
    if (!limit.IsLowered()) return kResultFail;
    return mInner->Accept(readDescriptor, writeDescriptor, agent);
  }
  static constexpr int32_t kSpinning = 1000;
  static constexpr int32_t kStopCode = 0x7123;
  int32_t attempts = 0;
  bool starved = true;

 private:
  CNetworkListeningSocketPtr mInner;
  CCountedPtr<CControlAgent> mAgent;
};

TEST(NetworkListeningSocketSetPosix, AcceptOutOfDescriptorsBacksOffAndEndsByTheDeadline) {
  GetPOSIXSocketFactory();
  CCountedPtr<CControlAgent> agent(new CControlAgent());
  CNetworkListeningSocketPtr real = OpenListeningSocket(CNetworkAddress("127.0.0.1:0"), nullptr, 0);
  ASSERT_TRUE(real);
  CCountedPtr<CStarvedListener> starved(new CStarvedListener(real, agent));
  CCountedPtr<CNetworkListeningSocketSet> set(
      new CNetworkListeningSocketSet(nullptr, CNetworkListeningSocketPtr(starved), nullptr));
  CNetworkStreamSocketPtr client =
      ConnectStreamSocket(real->GetAddress(), nullptr, CDataTraits::Raw(1), CNetworkAddress());
  ASSERT_TRUE(client);
  ASSERT_EQ(client->Connect(CSocketDeadline::FromNowMilliseconds(20000), nullptr), kResultSuccess);

  UlqResult result = kResultNotSet;
  int32_t raised = 0;
  CAbstractIODescriptorPtr read, write;
  try {
    result = set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(300),
                                          agent);
  } catch (int code) {
    raised = code;
  }
  EXPECT_EQ(raised, 0) << "spun through " << starved->attempts << " accepts";
  // The accept's own error, out of descriptors, no time-out.
  EXPECT_EQ(result, kSockTooManyFiles);
  EXPECT_FALSE(read);
  EXPECT_GE(starved->attempts, 1);
  EXPECT_LE(starved->attempts, 8);

  // With descriptors back the waiting connection is taken.
  starved->starved = false;
  EXPECT_EQ(set->TryAcceptNextConnection(read, write, CSocketDeadline::FromNowMilliseconds(20000),
                                         nullptr),
            kResultSuccess);
  EXPECT_TRUE(read);
}

}  // namespace
