/*
 * Implements the socket option calls on BSD sockets. Each call that takes a handle first passes it
 * through CheckedDescriptor and goes no further when that fails, so errno holds the reason for
 * both a refused handle and a failed system call.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "net/system_sockets/socket_options.h"

namespace {

int CheckedDescriptor(SocketHandle socket) {
  // The cast below would cut a wider handle down to some other descriptor: 0x100000003 would
  // become 3.
  if (socket > static_cast<SocketHandle>(INT_MAX)) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(socket);
}

}  // namespace

int32_t PosixSocketShutdown(SocketHandle socket, bool sendSide, bool receiveSide) {
  const int fd = CheckedDescriptor(socket);
  if (fd < 0) return -1;
  // The handle is checked first, so a bad one fails even when neither direction is asked for.
  if (!sendSide && !receiveSide) return 0;
  const int how = sendSide && receiveSide ? SHUT_RDWR : (sendSide ? SHUT_WR : SHUT_RD);
  return ::shutdown(fd, how) == 0 ? 0 : -1;
}

int32_t PosixSocketGetPendingError(SocketHandle socket, int32_t* error) {
  const int fd = CheckedDescriptor(socket);
  if (fd < 0) return -1;
  int value = -1;
  socklen_t length = sizeof(value);
  // Reading SO_ERROR also clears it, so a second call no longer sees the same error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) return -1;
  *error = value;
  return 0;
}

bool PosixSocketIsRefusedError(int32_t error) { return error == ECONNREFUSED; }

int32_t PosixSocketSetReuseAddress(SocketHandle socket) {
  const int fd = CheckedDescriptor(socket);
  if (fd < 0) return -1;
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 ? 0 : -1;
}

int32_t PosixSocketSetNoDelay(SocketHandle socket) {
  const int fd = CheckedDescriptor(socket);
  if (fd < 0) return -1;
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : -1;
}

int32_t PosixSocketSetExclusiveAddressUse(SocketHandle socket) {
  return CheckedDescriptor(socket) < 0 ? -1 : 0;
}

int32_t PosixSocketSetQoS(SocketHandle socket, const CPOSIXFlowSpec&, const CPOSIXFlowSpec&) {
  return CheckedDescriptor(socket) < 0 ? -1 : 0;
}
