#include "net/network_socket_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/network_listening_socket.h"
#include "net/network_socket.h"
#include "sockets/core/socket_result.h"

namespace {

// A listener that accepts nothing; it tells which factory made it.
class TestListener final : public CNetworkListeningSocket {
 public:
  explicit TestListener(char maker) : CNetworkListeningSocket(nullptr), maker(maker) {}
  UlqResult Accept(CAbstractIODescriptorPtr&, CAbstractIODescriptorPtr&,
                   const CAbstractControlAgentPtr&) override {
    return kSocketTimedOut;
  }
  const char maker;
};

// Notes every question it is asked in a shared log ("<name>:<operation>");
// makes a listener only for the port it serves.
class TestFactory final : public CNetworkSocketFactory {
 public:
  TestFactory(char name, std::string& log, uint16_t servedPort)
      : mName(name), mLog(log), mServedPort(servedPort) {}

  CNetworkStreamSocketPtr ConnectStreamSocket(const CNetworkAddress&,
                                              const CAbstractControlAgentPtr&, const CDataTraits&,
                                              const CNetworkAddress&) override {
    return Note('c'), nullptr;
  }
  CNetworkStreamSocketPtr MakeStreamSocketFromDescriptor(const CAbstractIODescriptorPtr&,
                                                         const CAbstractIODescriptorPtr&,
                                                         const CAbstractControlAgentPtr&,
                                                         const CDataTraits&) override {
    return Note('s'), nullptr;
  }
  CNetworkDatagramSocketPtr OpenDatagramSocket(bool, const CNetworkAddress&,
                                               const CAbstractControlAgentPtr&,
                                               const CNetworkAddress&, const CDataTraits&,
                                               uint16_t) override {
    return Note('o'), nullptr;
  }
  CNetworkConnectedDatagramSocketPtr ConnectDatagramSocket(bool, const CNetworkAddress&,
                                                           const CAbstractControlAgentPtr&,
                                                           const CDataTraits&,
                                                           const CNetworkAddress&) override {
    return Note('d'), nullptr;
  }
  CNetworkDatagramSocketPtr MakeDatagramSocketFromDescriptor(bool,
                                                             const CAbstractIODescriptorPtr&,
                                                             const CAbstractIODescriptorPtr&,
                                                             const CAbstractControlAgentPtr&,
                                                             const CDataTraits&) override {
    return Note('m'), nullptr;
  }
  CNetworkListeningSocketPtr OpenListeningSocket(const CNetworkAddress& address,
                                                 const CAbstractControlAgentPtr&,
                                                 uint32_t options) override {
    Note('l');
    lastOptions = options;
    if (address.GetPort() != mServedPort) return nullptr;
    return CNetworkListeningSocketPtr(new TestListener(mName));
  }

  uint32_t lastOptions = 0;

 private:
  void Note(char operation) { mLog += std::string{mName, ':', operation, ' '}; }

  const char mName;
  std::string& mLog;
  const uint16_t mServedPort;
};

// Every test starts from an empty list and gives the process its list back
// afterwards (its own factories are gone by then, and took the list along).
class NetworkSocketFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { mSaved = ReplaceNetworkSocketFactoryList(nullptr); }
  void TearDown() override { ReplaceNetworkSocketFactoryList(mSaved); }

  // Asks all six entry points once.
  static bool AnySocketMade() {
    const CNetworkAddress peer("127.0.0.1:27015");
    const CDataTraits raw = CDataTraits::Raw(1);
    return ConnectStreamSocket(peer, nullptr, raw, CNetworkAddress()) != nullptr ||
           MakeStreamSocketFromDescriptor(nullptr, nullptr, nullptr, raw) != nullptr ||
           OpenDatagramSocket(false, CNetworkAddress(), nullptr, peer, raw,
                              kNetworkFamilyIPv4) != nullptr ||
           ConnectDatagramSocket(true, peer, nullptr, raw, CNetworkAddress()) != nullptr ||
           MakeDatagramSocketFromDescriptor(false, nullptr, nullptr, nullptr, raw) != nullptr ||
           OpenListeningSocket(peer, nullptr, 0) != nullptr;
  }

 private:
  CNetworkSocketFactory* mSaved = nullptr;
};

TEST_F(NetworkSocketFactoryTest, EmptyListMakesNothing) {
  EXPECT_EQ(GetNetworkSocketFactoryList(), nullptr);
  EXPECT_FALSE(AnySocketMade());
}

TEST_F(NetworkSocketFactoryTest, AsksNewestFirstAndTakesTheFirstSocket) {
  std::string log;
  TestFactory a('a', log, 1);
  TestFactory b('b', log, 2);
  TestFactory c('c', log, 2);
  ASSERT_EQ(GetNetworkSocketFactoryList(), &c);
  EXPECT_EQ(c.GetNext(), &b);
  EXPECT_EQ(b.GetNext(), &a);
  EXPECT_EQ(a.GetNext(), nullptr);

  // Nobody makes these: every factory is asked, newest first.
  EXPECT_FALSE(AnySocketMade());
  EXPECT_EQ(log,
            "c:c b:c a:c c:s b:s a:s c:o b:o a:o c:d b:d a:d c:m b:m a:m c:l b:l a:l ");

  log.clear();
  CNetworkListeningSocketPtr listener =
      OpenListeningSocket(CNetworkAddress("0.0.0.0:2"), nullptr, 0x01000005);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(static_cast<TestListener*>(listener.Get())->maker, 'c');
  EXPECT_EQ(c.lastOptions, 0x01000005u);
  EXPECT_EQ(log, "c:l ");  // the first socket ends the walk

  log.clear();
  listener = OpenListeningSocket(CNetworkAddress("0.0.0.0:1"), nullptr, 0);
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(static_cast<TestListener*>(listener.Get())->maker, 'a');
  EXPECT_EQ(log, "c:l b:l a:l ");

  // A factory registered after the others is asked before them.
  TestFactory late('z', log, 1);
  log.clear();
  listener = OpenListeningSocket(CNetworkAddress("0.0.0.0:1"), nullptr, 0);
  EXPECT_EQ(static_cast<TestListener*>(listener.Get())->maker, 'z');
  EXPECT_EQ(log, "z:l ");
}

TEST_F(NetworkSocketFactoryTest, DestroyingAFactoryEmptiesTheWholeList) {
  std::string log;
  TestFactory kept('k', log, 1);
  { TestFactory gone('g', log, 1); }
  EXPECT_EQ(GetNetworkSocketFactoryList(), nullptr);
  EXPECT_EQ(OpenListeningSocket(CNetworkAddress("0.0.0.0:1"), nullptr, 0), nullptr);
  EXPECT_EQ(log, "");
}

}  // namespace
