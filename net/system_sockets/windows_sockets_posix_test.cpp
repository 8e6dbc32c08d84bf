/*
 * Checks on BSD sockets that errno values, given by their symbolic names, map to the expected
 * result codes, by passing a table of rows to the shared checker.
 */
#include <cerrno>

#include "net/net_socket_results.h"
#include "net/testing/socket_error_table.h"
#include "sockets/core/socket_result.h"

namespace {

TEST(WindowsSocketsPosixTest, ErrnoValuesMapByTheirWindowsSocketsNames) {
  // The last column is the expected log text or null; only the disconnect rows have one, matching
  // the single mapped kind that MapSocketError logs. EAGAIN and EWOULDBLOCK are the same number on
  // many systems, so both rows must expect the same result.
  const CSocketErrorRow rows[] = {
      {"EINTR", EINTR, kSockRetryErr, nullptr},
      {"EBADF", EBADF, kSockClosedErr, nullptr},
      {"EAGAIN", EAGAIN, kSocketTimedOut, nullptr},
      {"EWOULDBLOCK", EWOULDBLOCK, kSocketTimedOut, nullptr},
      {"EINPROGRESS", EINPROGRESS, kSockInProgressErr, nullptr},
      {"ECONNREFUSED", ECONNREFUSED, kSockConnectRefusedErr, nullptr},
      {"ECONNRESET", ECONNRESET, kSockDisconnectErr, "Socket debug: disconnected (ECONNRESET)."},
      {"ETIMEDOUT", ETIMEDOUT, kSockDisconnectErr, "Socket debug: disconnected (ETIMEDOUT)."},
      {"ECONNABORTED", ECONNABORTED, kSockDisconnectErr,
       "Socket debug: disconnected (ECONNABORTED)."},
      {"EPIPE", EPIPE, kSockDisconnectErr, "Socket debug: disconnected (EPIPE)."},
      {"EMFILE", EMFILE, kSockTooManyFiles, nullptr},
      {"ENFILE", ENFILE, kSockTooManyFiles, nullptr},
  };
  CheckSocketErrorTable(rows, static_cast<int32_t>(sizeof(rows) / sizeof(rows[0])));
}

}  // namespace
