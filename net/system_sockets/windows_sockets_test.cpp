#include "net/system_sockets/windows_sockets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/logging/relay_logger.h"
#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "net/net_socket_results.h"
#include "sockets/core/socket_result.h"

namespace {

std::string PrintedSocket(const CAbstractIODescriptor& descriptor) {
  CStringBuilder text;
  descriptor.Print(text);
  return text.GetText();
}

bool IsOpenSocket(SocketHandle socket) {
  unsigned char address[128];
  int32_t length = sizeof(address);
  return SocketGetName(socket, address, &length) == 0;
}

// A connected pair of owned handles that the test closes itself.
struct CRawPair {
  CRawPair() {
    EXPECT_TRUE(StartWindowsSockets());
    EXPECT_EQ(MakeSocketPair(kSocketFamilyIPv4, kSocketTypeStream, 0, handles), 0);
  }
  ~CRawPair() {
    for (SocketHandle handle : handles) {
      if (IsValidSocketHandle(handle)) SocketClose(handle);
    }
  }
  SocketHandle handles[2] = {kInvalidSocketHandle, kInvalidSocketHandle};
};

// Installs a recording logger as the process-wide logger for a test.
class CGlobalLogCapture {
 public:
  CGlobalLogCapture() : mLogger(new CRecordingLogger) { SwapGlobalLogger(&mPrevious, mLogger); }
  ~CGlobalLogCapture() { SwapGlobalLogger(nullptr, mPrevious); }
  CRecordingLogger& Logger() { return *mLogger; }

 private:
  CCountedPtr<CRecordingLogger> mLogger;
  CCountedPtr<CRelayLogger> mPrevious;
};

TEST(WindowsSocketsTest, StartsOnceAndStaysStarted) {
  ASSERT_TRUE(StartWindowsSockets());
  const int32_t startups = GetWindowsSocketsStartupCount();
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(StartWindowsSockets());
  EXPECT_EQ(GetWindowsSocketsStartupCount(), startups);
}

TEST(WindowsSocketsTest, DescriptorPrintsItsHandleOrInvalid) {
  EXPECT_EQ(PrintedSocket(CWindowsSocketDescriptor(kInvalidSocketHandle, false)), "SOCKET:<Invalid>");
  EXPECT_EQ(PrintedSocket(CWindowsSocketDescriptor(300, false)), "SOCKET:300");
  // Handle 0 is a descriptor number on BSD sockets but never a Windows socket.
  EXPECT_EQ(PrintedSocket(CWindowsSocketDescriptor(0, false)),
            IsValidSocketHandle(0) ? "SOCKET:0" : "SOCKET:<Invalid>");
  EXPECT_FALSE(CWindowsSocketDescriptor(kInvalidSocketHandle, true).IsValid());
}

// Close and destruction close only an owned socket; Detach hands an owned
// socket over and refuses a borrowed one.
TEST(WindowsSocketsTest, OwnershipDecidesWhoClosesTheSocket) {
  struct Case {
    const char* action;
    bool owned;
    bool validAfter;  // not looked at for "destroy"
    bool openAfter;
  };
  const Case cases[] = {
      {"close", true, false, false},   {"close", false, false, true},
      {"destroy", true, false, false}, {"destroy", false, false, true},
      {"detach", true, false, true},   {"detach", false, true, true},
  };
  for (const Case& c : cases) {
    const std::string action = c.action;
    SCOPED_TRACE(action + (c.owned ? " owned" : " borrowed"));
    CRawPair pair;
    const SocketHandle socket = pair.handles[0];
    ASSERT_TRUE(IsValidSocketHandle(socket));
    if (c.owned) pair.handles[0] = kInvalidSocketHandle;  // the descriptor owns it now
    CWindowsSocketDescriptorPtr descriptor(new CWindowsSocketDescriptor(socket, c.owned));
    EXPECT_TRUE(descriptor->IsValid());
    EXPECT_EQ(PrintedSocket(*descriptor), "SOCKET:" + std::to_string(socket));
    if (action == "close") {
      descriptor->Close();
      EXPECT_EQ(PrintedSocket(*descriptor), "SOCKET:<Invalid>");
      descriptor->Close();  // nothing left to close
    } else if (action == "detach") {
      const SocketHandle detached = descriptor->Detach();
      EXPECT_EQ(detached, c.owned ? socket : kInvalidSocketHandle);
      if (c.owned) pair.handles[0] = detached;  // back to the test
    }
    if (action != "destroy") {
      EXPECT_EQ(descriptor->IsValid(), c.validAfter);
    }
    descriptor.Clear();
    EXPECT_EQ(IsOpenSocket(socket), c.openAfter);
  }
}

TEST(WindowsSocketsTest, APairCarriesBytesBothWays) {
  CWindowsSocketPair pair(-1, kSocketTypeStream);
  ASSERT_NE(pair.sending, nullptr);
  ASSERT_NE(pair.receiving, nullptr);
  ASSERT_TRUE(pair.sending->IsValid());
  ASSERT_TRUE(pair.receiving->IsValid());
  EXPECT_TRUE(pair.sending->IsOwned());
  EXPECT_TRUE(pair.receiving->IsOwned());

  // Both ends are non-blocking: an empty read would block.
  char byte = 0;
  EXPECT_EQ(SocketRecv(pair.receiving->GetSocket(), &byte, 1), -1);
  EXPECT_EQ(_GetSocketErrno(), kSocketTimedOut);

  struct Direction {
    CWindowsSocketDescriptor* from;
    CWindowsSocketDescriptor* to;
    char value;
  };
  for (const Direction& d : {Direction{pair.sending.Get(), pair.receiving.Get(), '{'},
                             Direction{pair.receiving.Get(), pair.sending.Get(), '\x80'}}) {
    ASSERT_EQ(SocketSend(d.from->GetSocket(), &d.value, 1), 1);
    // Loopback delivery is not instantaneous: poll generously.
    int32_t got = -1;
    for (int32_t attempt = 0; attempt < 200000 && got != 1; ++attempt) {
      got = SocketRecv(d.to->GetSocket(), &byte, 1);
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(byte, d.value);
  }
}

TEST(WindowsSocketsTest, MakeSocketPairRefusesWhatItCannotMake) {
  struct Case {
    const char* what;
    int32_t family, type, protocol;
  };
  const Case cases[] = {
      {"datagram type", kSocketFamilyIPv4, kSocketTypeDatagram, 0},
      {"protocol 3", kSocketFamilyIPv4, kSocketTypeStream, 3},
      {"unknown family", 12345, kSocketTypeStream, 0},
      // Allowed, but the IPv4 loopback address cannot be bound by this family.
      {"IPv6 family", kSocketFamilyIPv6, kSocketTypeStream, 0},
  };
  ASSERT_TRUE(StartWindowsSockets());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketHandle out[2] = {1, 2};
    EXPECT_EQ(MakeSocketPair(c.family, c.type, c.protocol, out), -1);
    EXPECT_EQ(out[0], kInvalidSocketHandle);
    EXPECT_EQ(out[1], kInvalidSocketHandle);
  }
  for (int32_t protocol : {0, kSocketProtocolTCP}) {
    SocketHandle out[2];
    ASSERT_EQ(MakeSocketPair(kSocketFamilyIPv4, kSocketTypeStream, protocol, out), 0);
    EXPECT_TRUE(IsValidSocketHandle(out[0]));
    EXPECT_TRUE(IsValidSocketHandle(out[1]));
    SocketClose(out[0]);
    SocketClose(out[1]);
  }
  // The record turns a refused pair into "Socket parameter error".
  try {
    CWindowsSocketPair refused(kSocketFamilyIPv4, kSocketTypeDatagram);
    ADD_FAILURE() << "a datagram pair was made";
  } catch (int code) {
    EXPECT_EQ(code, kSocketParameterError);
  }
}

TEST(WindowsSocketsTest, CallResultsMapOnlyFailures) {
  EXPECT_EQ(GetSocketCallResult(int32_t{0}), 0);
  EXPECT_EQ(GetSocketCallResult(int32_t{17}), 0);
  EXPECT_EQ(GetSocketCallResult(int64_t{1} << 40), 0);
  char byte = 0;
  ASSERT_EQ(SocketRecv(kInvalidSocketHandle - 1, &byte, 1), -1);
  const UlqResult failed = GetSocketCallResult(int32_t{-1});
  EXPECT_LT(failed, 0);
  EXPECT_EQ(GetUlqResultFacility(failed), kNetSocketResultFacility);
}

// Unmapped errors are logged the first time only, and only the first 32
// distinct ones of the process. The codes are this test's own and the count
// of errors logged before is read first, so the test holds whatever ran
// before it (and when it runs again).
TEST(WindowsSocketsTest, UnknownErrorsAreLoggedTheFirstTimeOnly) {
  CGlobalLogCapture capture;
  constexpr int32_t kBase = 0x5EC0DE00;
  constexpr int32_t kCodes = 40;
  const int32_t loggedBefore = GetLoggedSocketErrorCount();
  int32_t logged = 0;
  bool prefix = true;
  for (int32_t i = 0; i < kCodes; ++i) {
    const size_t before = capture.Logger().Count();
    EXPECT_EQ(MapSocketError(kBase + i), kSockUnknownErr);
    const bool wasLogged = capture.Logger().Count() == before + 1;
    if (wasLogged) {
      if (logged != i) prefix = false;
      ++logged;
      const CRecordedLine line = capture.Logger().Lines().back();
      EXPECT_EQ(line.function, "_GetSocketErrno");
      EXPECT_EQ(line.level, kLogError);
      char expected[64];
      snprintf(expected, sizeof(expected), "Received WSA error %08X for the first time.",
               static_cast<uint32_t>(kBase + i));
      EXPECT_EQ(line.text, expected);
    }
  }
  EXPECT_TRUE(prefix);
  // Until the list is full: the 33rd distinct error is not logged.
  EXPECT_EQ(logged, 32 - loggedBefore);
  EXPECT_EQ(GetLoggedSocketErrorCount(), 32);
  // Reported again, none is logged.
  const size_t before = capture.Logger().Count();
  for (int32_t i = 0; i < kCodes; ++i) EXPECT_EQ(MapSocketError(kBase + i), kSockUnknownErr);
  EXPECT_EQ(capture.Logger().Count(), before);
}

}  // namespace
