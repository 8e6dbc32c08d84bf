#include <winsock2.h>
#include <windows.h>
// <windows.h> maps GetClassName onto GetClassNameW, which would rename the
// counted objects' GetClassName in the inline code of the headers below.
#undef GetClassName

#include <cerrno>

#include "net/net_socket_results.h"
#include "net/testing/socket_error_table.h"
#include "sockets/core/socket_result.h"

namespace {

TEST(WindowsSocketsWin32Test, WindowsSocketsErrorsMapAsListed) {
  const CSocketErrorRow rows[] = {
      {"EINTR", EINTR, kSockRetryErr, nullptr},
      {"WSAEINTR", WSAEINTR, kSockRetryErr, nullptr},
      {"EBADF", EBADF, kSockClosedErr, nullptr},
      {"WSAEBADF", WSAEBADF, kSockClosedErr, nullptr},
      {"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED, kSockClosedErr, nullptr},
      {"EAGAIN", EAGAIN, kSocketTimedOut, nullptr},
      {"WSAEWOULDBLOCK", WSAEWOULDBLOCK, kSocketTimedOut, nullptr},
      {"EINPROGRESS", EINPROGRESS, kSockInProgressErr, nullptr},
      {"WSAEINPROGRESS", WSAEINPROGRESS, kSockInProgressErr, nullptr},
      {"ERROR_IO_PENDING", ERROR_IO_PENDING, kSockInProgressErr, nullptr},
      {"ECONNREFUSED", ECONNREFUSED, kSockConnectRefusedErr, nullptr},
      {"ECONNRESET", ECONNRESET, kSockDisconnectErr, "Socket debug: disconnected (ECONNRESET)."},
      {"ETIMEDOUT", ETIMEDOUT, kSockDisconnectErr, "Socket debug: disconnected (ETIMEDOUT)."},
      {"WSAECONNABORTED", WSAECONNABORTED, kSockDisconnectErr,
       "Socket debug: disconnected (WSAECONNABORTED)."},
      {"WSAECONNRESET", WSAECONNRESET, kSockDisconnectErr,
       "Socket debug: disconnected (WSAECONNRESET)."},
      {"WSAEMFILE", WSAEMFILE, kSockTooManyFiles, nullptr},
      {"EMFILE", EMFILE, kSockTooManyFiles, nullptr},
      {"ENFILE", ENFILE, kSockTooManyFiles, nullptr},
  };
  CheckSocketErrorTable(rows, static_cast<int32_t>(sizeof(rows) / sizeof(rows[0])));
}

// WSAECONNREFUSED and WSAETIMEDOUT have no row of their own: they are unknown.
TEST(WindowsSocketsWin32Test, OtherWindowsSocketsCodesAreUnknown) {
  EXPECT_EQ(MapSocketError(WSAECONNREFUSED), kSockUnknownErr);
  EXPECT_EQ(MapSocketError(WSAETIMEDOUT), kSockUnknownErr);
}

}  // namespace
