/*
 * Carries out the socket interface on Windows Sockets, where a handle is a SOCKET and the reason
 * for a failure is kept by WSAGetLastError. StartSystemSockets has to succeed before the first
 * socket is created, or Windows Sockets refuses the call. Most functions pass their arguments
 * straight on and turn the result into the interface's own values; SocketSelect does more, merging
 * failed connects into write readiness. winsock2.h comes before windows.h, which could otherwise
 * pull in the older winsock.h and its clashing declarations.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>

#include "net/system_sockets/socket_calls.h"

const int32_t kSocketFamilyUnix = AF_UNIX;
const int32_t kSocketFamilyIPv4 = AF_INET;
// The number differs between systems, 23 here and 10 on Linux, so portable code has to take it
// from this constant.
const int32_t kSocketFamilyIPv6 = AF_INET6;
const int32_t kSocketTypeStream = SOCK_STREAM;
const int32_t kSocketTypeDatagram = SOCK_DGRAM;
const int32_t kSocketProtocolTCP = IPPROTO_TCP;
const int32_t kSocketProtocolUDP = IPPROTO_UDP;

namespace {

// In a 32-bit build the cast cuts kInvalidSocketHandle down to INVALID_SOCKET, so comparing after
// the cast works at both widths.
SOCKET ToSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// INVALID_SOCKET is all ones at SOCKET's own width. A 32-bit build would widen it to 0xFFFFFFFF,
// which is not kInvalidSocketHandle, so it is mapped explicitly.
SocketHandle ToHandle(SOCKET socket) {
  return socket != INVALID_SOCKET ? static_cast<SocketHandle>(socket) : kInvalidSocketHandle;
}

}  // namespace

bool IsValidSocketHandle(SocketHandle socket) {
  return socket != 0 && ToSocket(socket) != INVALID_SOCKET;
}

bool StartSystemSockets() {
  WSADATA data;
  // WSAStartup returns its error code directly, so after a false GetLastSocketError does not hold
  // the reason. Repeated calls succeed and only raise a count.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

int32_t GetLastSocketError() { return WSAGetLastError(); }

void SetLastSocketError(int32_t error) { WSASetLastError(error); }

// The C runtime's errno names are listed beside the Windows Sockets codes:
// the layer's callers may pass either.
CSocketErrorClass ClassifySocketError(int32_t error) {
  // The two sets of codes do not overlap here: EINTR is 4 and WSAEINTR is 10004, so both can label
  // the same case.
  switch (error) {
    case EINTR:
    case WSAEINTR:
      return {ESocketErrorKind::kInterrupted, "WSAEINTR"};
    case EBADF:
    case WSAEBADF:
    // Overlapped I/O ends with this code when it is cancelled, for example because its socket was
    // closed.
    case ERROR_OPERATION_ABORTED:
      return {ESocketErrorKind::kBadDescriptor, "WSAEBADF"};
    case EAGAIN:
    case WSAEWOULDBLOCK:
      return {ESocketErrorKind::kWouldBlock, "WSAEWOULDBLOCK"};
    case EINPROGRESS:
    case WSAEINPROGRESS:
    // An overlapped call that has started but not finished reports this code, so it means
    // progress, not failure.
    case ERROR_IO_PENDING:
      return {ESocketErrorKind::kInProgress, "WSAEINPROGRESS"};
    case ECONNREFUSED:
      return {ESocketErrorKind::kRefused, "ECONNREFUSED"};
    // ECONNRESET and WSAECONNRESET share a kind but keep their own names, so a log line tells
    // which code was passed.
    case ECONNRESET:
      return {ESocketErrorKind::kDisconnected, "ECONNRESET"};
    case ETIMEDOUT:
      return {ESocketErrorKind::kDisconnected, "ETIMEDOUT"};
    case WSAECONNABORTED:
      return {ESocketErrorKind::kDisconnected, "WSAECONNABORTED"};
    case WSAECONNRESET:
      return {ESocketErrorKind::kDisconnected, "WSAECONNRESET"};
    case EMFILE:
    case WSAEMFILE:
      return {ESocketErrorKind::kTooManyFiles, "WSAEMFILE"};
    case ENFILE:
      return {ESocketErrorKind::kTooManyFiles, "ENFILE"};
    default:
      return {ESocketErrorKind::kOther, nullptr};
  }
}

SocketHandle SocketCreate(int32_t family, int32_t type, int32_t protocol) {
  return ToHandle(::socket(family, type, protocol));
}

// A SOCKET is not a C runtime descriptor, so it has to be released with closesocket and not with
// close.
int32_t SocketClose(SocketHandle socket) { return ::closesocket(ToSocket(socket)) == 0 ? 0 : -1; }

int32_t SocketBind(SocketHandle socket, const void* address, int32_t length) {
  return ::bind(ToSocket(socket), static_cast<const sockaddr*>(address), length) == 0 ? 0 : -1;
}

int32_t SocketListen(SocketHandle socket, int32_t backlog) {
  return ::listen(ToSocket(socket), backlog) == 0 ? 0 : -1;
}

// On a non-blocking socket a connection that has only been started answers -1 with WSAEWOULDBLOCK,
// where BSD sockets give EINPROGRESS. ClassifySocketError therefore calls it kWouldBlock here.
int32_t SocketConnect(SocketHandle socket, const void* address, int32_t length) {
  return ::connect(ToSocket(socket), static_cast<const sockaddr*>(address), length) == 0 ? 0 : -1;
}

SocketHandle SocketAccept(SocketHandle socket, void* address, int32_t* length) {
  int size = length != nullptr ? *length : 0;
  const SOCKET accepted = ::accept(ToSocket(socket), static_cast<sockaddr*>(address),
                                   length != nullptr ? &size : nullptr);
  if (accepted != INVALID_SOCKET && length != nullptr) *length = size;
  return ToHandle(accepted);
}

int32_t SocketGetName(SocketHandle socket, void* address, int32_t* length) {
  // A buffer too small for the address makes the call fail with WSAEFAULT, while BSD sockets cut
  // the address. A socket not yet bound fails with WSAEINVAL.
  int size = *length;
  if (::getsockname(ToSocket(socket), static_cast<sockaddr*>(address), &size) != 0) return -1;
  *length = size;
  return 0;
}

int32_t SocketGetPeerName(SocketHandle socket, void* address, int32_t* length) {
  int size = *length;
  if (::getpeername(ToSocket(socket), static_cast<sockaddr*>(address), &size) != 0) return -1;
  *length = size;
  return 0;
}

int32_t SocketRecv(SocketHandle socket, void* buffer, int32_t length) {
  const int n = ::recv(ToSocket(socket), static_cast<char*>(buffer), length, 0);
  return n >= 0 ? n : -1;
}

int32_t SocketRecvTwo(SocketHandle socket, void* first, int32_t firstLength, void* second,
                      int32_t secondLength) {
  // The buffers are filled in array order. With lengths 4 and 100 and 6 bytes waiting, first gets
  // 4, second gets 2 and the answer is 6.
  WSABUF parts[2];
  parts[0].len = static_cast<ULONG>(firstLength);
  parts[0].buf = static_cast<char*>(first);
  parts[1].len = static_cast<ULONG>(secondLength);
  parts[1].buf = static_cast<char*>(second);
  DWORD received = 0;
  DWORD flags = 0;
  // With no overlapped structure and no completion routine the call behaves like recv, so received
  // is final on return. flags is read as well as written and must start at 0.
  if (::WSARecv(ToSocket(socket), parts, 2, &received, &flags, nullptr, nullptr) != 0) return -1;
  return static_cast<int32_t>(received);
}

int32_t SocketRecvFrom(SocketHandle socket, void* buffer, int32_t length, void* address,
                       int32_t* addressLength) {
  int size = addressLength != nullptr ? *addressLength : 0;
  // A datagram longer than the buffer fails with WSAEMSGSIZE, where BSD sockets return the part
  // that fits.
  const int n = ::recvfrom(ToSocket(socket), static_cast<char*>(buffer), length, 0,
                           static_cast<sockaddr*>(address), addressLength != nullptr ? &size : nullptr);
  if (n >= 0 && addressLength != nullptr) *addressLength = size;
  return n >= 0 ? n : -1;
}

// No flag is needed against signals: Windows has no SIGPIPE, and a send on a broken connection
// just fails.
int32_t SocketSend(SocketHandle socket, const void* buffer, int32_t length) {
  const int n = ::send(ToSocket(socket), static_cast<const char*>(buffer), length, 0);
  return n >= 0 ? n : -1;
}

int32_t SocketSendTo(SocketHandle socket, const void* buffer, int32_t length, const void* address,
                     int32_t addressLength) {
  const int n = ::sendto(ToSocket(socket), static_cast<const char*>(buffer), length, 0,
                         static_cast<const sockaddr*>(address), addressLength);
  return n >= 0 ? n : -1;
}

int32_t SetSocketNonBlocking(SocketHandle socket, bool nonBlocking) {
  // Windows Sockets has no call that reads the mode back, so it is set each time without a
  // comparison.
  u_long mode = nonBlocking ? 1 : 0;
  return ::ioctlsocket(ToSocket(socket), FIONBIO, &mode) == 0 ? 0 : -1;
}

int32_t SocketSelect(const SocketHandle* readList, int32_t readCount, const SocketHandle* writeList,
                     int32_t writeCount, int64_t timeoutUs, uint8_t* readReady,
                     uint8_t* writeReady) {
  // An fd_set is a counted array of sockets here, so FD_SETSIZE limits how many it holds and not
  // their values. FD_SET silently drops a socket that no longer fits, hence this check and the
  // count check below.
  static_assert(FD_SETSIZE >= kSocketSelectListLimit, "fd_set too small for one list");
  if (readCount < 0 || writeCount < 0 || readCount > kSocketSelectListLimit ||
      writeCount > kSocketSelectListLimit) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  fd_set readSet;
  fd_set writeSet;
  // A connection that failed shows in the exception set, not as writable
  // (poll elsewhere reports it as writable): it counts as write-ready, so
  // that a refused connect ends its wait at once.
  fd_set failedSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  FD_ZERO(&failedSet);
  for (int32_t i = 0; i < readCount; ++i) FD_SET(ToSocket(readList[i]), &readSet);
  for (int32_t i = 0; i < writeCount; ++i) {
    FD_SET(ToSocket(writeList[i]), &writeSet);
    FD_SET(ToSocket(writeList[i]), &failedSet);
  }
  timeval limit{};
  if (timeoutUs >= 0) {
    // timeval's fields are 32-bit here: longer waits are cut to about 68 years.
    const int64_t seconds = timeoutUs / 1000000;
    limit.tv_sec = static_cast<decltype(limit.tv_sec)>(seconds > 0x7FFFFFFF ? 0x7FFFFFFF : seconds);
    // 2,500,000 microseconds become 2 seconds and 500,000 microseconds.
    limit.tv_usec = static_cast<decltype(limit.tv_usec)>(timeoutUs % 1000000);
  }
  // Windows Sockets refuses a select with no socket at all.
  const int n = ::select(0, readCount > 0 ? &readSet : nullptr,
                         writeCount > 0 ? &writeSet : nullptr,
                         writeCount > 0 ? &failedSet : nullptr,
                         timeoutUs >= 0 ? &limit : nullptr);
  if (n == SOCKET_ERROR) return -1;
  // select's own total serves only to detect failure: a socket present in both writeSet and
  // failedSet would count twice there, but each list entry counts once here.
  int32_t ready = 0;
  for (int32_t i = 0; i < readCount; ++i) {
    // select leaves only the ready sockets in the sets and empties them on a timeout, so every
    // flag is then 0. A socket listed twice is stored once but answered at both positions.
    readReady[i] = FD_ISSET(ToSocket(readList[i]), &readSet) ? 1 : 0;
    ready += readReady[i];
  }
  for (int32_t i = 0; i < writeCount; ++i) {
    const SOCKET socket = ToSocket(writeList[i]);
    writeReady[i] = FD_ISSET(socket, &writeSet) || FD_ISSET(socket, &failedSet) ? 1 : 0;
    ready += writeReady[i];
  }
  return ready;
}
