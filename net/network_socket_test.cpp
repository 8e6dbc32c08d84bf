#include "net/network_socket.h"

#include <gtest/gtest.h>

#include "net/network_socket_kind.h"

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

}  // namespace
