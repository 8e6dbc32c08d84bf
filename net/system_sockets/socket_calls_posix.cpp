/*
 * Carries out the socket interface on BSD sockets: each 64-bit handle becomes a descriptor number
 * for a system call, and the result becomes a byte count, 0, a handle or -1. A handle outside the
 * descriptor range becomes -1, which the kernel refuses with EBADF, so most calls need no check of
 * their own. The reason for a failure stays in errno, which a caller must read before another call
 * changes it. SocketSelect waits with ppoll but reports as select would, so it checks descriptors
 * and translates events itself.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "net/system_sockets/socket_calls.h"

// The header's extern declarations give these constants external linkage; without them a const at
// namespace scope would be private to this file.
const int32_t kSocketFamilyUnix = AF_UNIX;
const int32_t kSocketFamilyIPv4 = AF_INET;
const int32_t kSocketFamilyIPv6 = AF_INET6;
const int32_t kSocketTypeStream = SOCK_STREAM;
const int32_t kSocketTypeDatagram = SOCK_DGRAM;
const int32_t kSocketProtocolTCP = IPPROTO_TCP;
const int32_t kSocketProtocolUDP = IPPROTO_UDP;

namespace {

// kInvalidSocketHandle is all ones and so lands on -1. Without the range check the cast would drop
// the high bits, and 0x100000003 would name descriptor 3.
int ToDescriptor(SocketHandle socket) {
  return socket <= static_cast<SocketHandle>(INT_MAX) ? static_cast<int>(socket) : -1;
}

SocketHandle ToHandle(int fd) {
  return fd >= 0 ? static_cast<SocketHandle>(fd) : kInvalidSocketHandle;
}

// The narrowing holds while the requested length fits int32_t, since a call moves no more than it
// was asked to. For SocketRecvTwo this applies to the sum of both lengths.
int32_t Bytes(ssize_t n) { return n >= 0 ? static_cast<int32_t>(n) : -1; }

}  // namespace

// Looks only at the number's range: a descriptor that has been closed still passes.
bool IsValidSocketHandle(SocketHandle socket) { return ToDescriptor(socket) >= 0; }

bool StartSystemSockets() { return true; }

int32_t GetLastSocketError() { return errno; }

void SetLastSocketError(int32_t error) { errno = error; }

// The names are string literals and never expire. For kOther the name is null, so a caller must
// test it before printing.
CSocketErrorClass ClassifySocketError(int32_t error) {
  switch (error) {
    case EINTR:
      return {ESocketErrorKind::kInterrupted, "EINTR"};
    case EBADF:
      return {ESocketErrorKind::kBadDescriptor, "EBADF"};
    // EAGAIN and EWOULDBLOCK are often the same number, and a repeated case label does not
    // compile, so the second label exists only where they differ.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return {ESocketErrorKind::kWouldBlock, "EAGAIN"};
    case EINPROGRESS:
      return {ESocketErrorKind::kInProgress, "EINPROGRESS"};
    case ECONNREFUSED:
      return {ESocketErrorKind::kRefused, "ECONNREFUSED"};
    case ECONNRESET:
      return {ESocketErrorKind::kDisconnected, "ECONNRESET"};
    case ETIMEDOUT:
      return {ESocketErrorKind::kDisconnected, "ETIMEDOUT"};
    // The errno names of what Windows Sockets reports as WSAECONNABORTED and,
    // for a send on a connection the peer closed, WSAECONNRESET.
    case ECONNABORTED:
      return {ESocketErrorKind::kDisconnected, "ECONNABORTED"};
    case EPIPE:
      return {ESocketErrorKind::kDisconnected, "EPIPE"};
    case EMFILE:
      return {ESocketErrorKind::kTooManyFiles, "EMFILE"};
    case ENFILE:
      return {ESocketErrorKind::kTooManyFiles, "ENFILE"};
    default:
      return {ESocketErrorKind::kOther, nullptr};
  }
}

SocketHandle SocketCreate(int32_t family, int32_t type, int32_t protocol) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could pass the descriptor on to a child program.
  return ToHandle(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int32_t SocketClose(SocketHandle socket) {
  const int fd = ToDescriptor(socket);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  // A close that fails with EINTR is not repeated: Linux has already freed the number by then, and
  // a second close could hit a descriptor another thread has just opened.
  return ::close(fd) == 0 ? 0 : -1;
}

int32_t SocketBind(SocketHandle socket, const void* address, int32_t length) {
  return ::bind(ToDescriptor(socket), static_cast<const sockaddr*>(address),
                static_cast<socklen_t>(length)) == 0
             ? 0
             : -1;
}

int32_t SocketListen(SocketHandle socket, int32_t backlog) {
  return ::listen(ToDescriptor(socket), backlog) == 0 ? 0 : -1;
}

// On a non-blocking socket a connection that has only been started also answers -1, with
// EINPROGRESS. Its end can be awaited through the write list of SocketSelect.
int32_t SocketConnect(SocketHandle socket, const void* address, int32_t length) {
  return ::connect(ToDescriptor(socket), static_cast<const sockaddr*>(address),
                   static_cast<socklen_t>(length)) == 0
             ? 0
             : -1;
}

SocketHandle SocketAccept(SocketHandle socket, void* address, int32_t* length) {
  socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
  int fd;
  // A signal during the wait restarts the accept, so callers do not see EINTR from here.
  // SocketRecv, SocketSend and SocketSelect do hand it back.
  do {
    fd = ::accept4(ToDescriptor(socket), static_cast<sockaddr*>(address),
                   length != nullptr ? &size : nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && length != nullptr) *length = static_cast<int32_t>(size);
  return ToHandle(fd);
}

int32_t SocketGetName(SocketHandle socket, void* address, int32_t* length) {
  // The size that comes back can be larger than the buffer, which means that the address was cut
  // to fit.
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getsockname(ToDescriptor(socket), static_cast<sockaddr*>(address), &size) != 0) return -1;
  *length = static_cast<int32_t>(size);
  return 0;
}

int32_t SocketGetPeerName(SocketHandle socket, void* address, int32_t* length) {
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getpeername(ToDescriptor(socket), static_cast<sockaddr*>(address), &size) != 0) return -1;
  *length = static_cast<int32_t>(size);
  return 0;
}

// 0 is not a failure: it marks the orderly end of a stream or an empty datagram.
int32_t SocketRecv(SocketHandle socket, void* buffer, int32_t length) {
  return Bytes(::recv(ToDescriptor(socket), buffer, static_cast<size_t>(length), 0));
}

int32_t SocketRecvTwo(SocketHandle socket, void* first, int32_t firstLength, void* second,
                      int32_t secondLength) {
  // The kernel fills the parts in array order. With lengths 10 and 20 and 15 bytes waiting, first
  // gets 10, second gets 5 and the answer is 15.
  iovec parts[2] = {{first, static_cast<size_t>(firstLength)},
                    {second, static_cast<size_t>(secondLength)}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  return Bytes(::recvmsg(ToDescriptor(socket), &message, 0));
}

int32_t SocketRecvFrom(SocketHandle socket, void* buffer, int32_t length, void* address,
                       int32_t* addressLength) {
  socklen_t size = addressLength != nullptr ? static_cast<socklen_t>(*addressLength) : 0;
  const ssize_t n = ::recvfrom(ToDescriptor(socket), buffer, static_cast<size_t>(length), 0,
                               static_cast<sockaddr*>(address),
                               addressLength != nullptr ? &size : nullptr);
  if (n >= 0 && addressLength != nullptr) *addressLength = static_cast<int32_t>(size);
  return Bytes(n);
}

int32_t SocketSend(SocketHandle socket, const void* buffer, int32_t length) {
  // Without MSG_NOSIGNAL a send to a closed peer would raise SIGPIPE, which ends the process by
  // default; with it the call fails with EPIPE. A stream may take fewer bytes than length, and the
  // caller has to send the rest.
  return Bytes(::send(ToDescriptor(socket), buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int32_t SocketSendTo(SocketHandle socket, const void* buffer, int32_t length, const void* address,
                     int32_t addressLength) {
  return Bytes(::sendto(ToDescriptor(socket), buffer, static_cast<size_t>(length), MSG_NOSIGNAL,
                        static_cast<const sockaddr*>(address),
                        static_cast<socklen_t>(addressLength)));
}

int32_t SetSocketNonBlocking(SocketHandle socket, bool nonBlocking) {
  const int fd = ToDescriptor(socket);
  // The current flags are read first so that the other status flags survive the change. A bad
  // handle already fails here with EBADF.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted == flags) return 0;
  return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : -1;
}

// poll has no descriptor-number limit (select's FD_SETSIZE is 1024 here);
// its events are read the way select reads them.
int32_t SocketSelect(const SocketHandle* readList, int32_t readCount, const SocketHandle* writeList,
                     int32_t writeCount, int64_t timeoutUs, uint8_t* readReady,
                     uint8_t* writeReady) {
  if (readCount < 0 || writeCount < 0 || readCount > kSocketSelectListLimit ||
      writeCount > kSocketSelectListLimit) {
    errno = EINVAL;
    return -1;
  }
  // Each list entry adds at most one element, so two full lists of 64 fit even when they share no
  // socket.
  pollfd fds[2 * kSocketSelectListLimit];
  int32_t readSlot[kSocketSelectListLimit];
  int32_t writeSlot[kSocketSelectListLimit];
  nfds_t count = 0;
  // Gives a socket one element however often it is listed. Socket 5 in both lists gets POLLIN |
  // POLLOUT, and its read slot and write slot hold the same index.
  auto slotOf = [&](SocketHandle socket, short events) -> int32_t {
    const int fd = ToDescriptor(socket);
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == fd) {
        fds[i].events = static_cast<short>(fds[i].events | events);
        return static_cast<int32_t>(i);
      }
    }
    fds[count] = pollfd{fd, events, 0};
    return static_cast<int32_t>(count++);
  };
  for (int32_t i = 0; i < readCount; ++i) readSlot[i] = slotOf(readList[i], POLLIN);
  for (int32_t i = 0; i < writeCount; ++i) writeSlot[i] = slotOf(writeList[i], POLLOUT);
  // ppoll ignores negative descriptors without an error, so an invalid handle would otherwise just
  // never become ready, and a wait without limit might not end.
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd < 0) {
      errno = EBADF;
      return -1;
    }
  }

  timespec limit{};
  if (timeoutUs >= 0) {
    // 1,500,000 microseconds become 1 second and 500,000,000 nanoseconds.
    limit.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
    limit.tv_nsec = static_cast<long>((timeoutUs % 1000000) * 1000);  // NOLINT(runtime/int)
  }
  const int n = ::ppoll(fds, count, timeoutUs >= 0 ? &limit : nullptr, nullptr);
  if (n < 0) return -1;
  for (nfds_t i = 0; i < count; ++i) {
    if ((fds[i].revents & POLLNVAL) != 0) {  // select fails on a closed descriptor
      errno = EBADF;
      return -1;
    }
  }
  // Counts list entries, not sockets: one socket ready for both reading and writing adds 2, so the
  // answer can exceed ppoll's.
  int32_t ready = 0;
  for (int32_t i = 0; i < readCount; ++i) {
    const short events = fds[readSlot[i]].revents;
    // POLLHUP and POLLERR are reported without being asked for. They count as readable because a
    // recv would then return without waiting.
    readReady[i] = (events & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
    ready += readReady[i];
  }
  for (int32_t i = 0; i < writeCount; ++i) {
    const short events = fds[writeSlot[i]].revents;
    // POLLERR makes a refused connect count as writable, so its wait ends; the caller still has to
    // find out whether the connect succeeded.
    writeReady[i] = (events & (POLLOUT | POLLERR)) != 0 ? 1 : 0;
    ready += writeReady[i];
  }
  return ready;
}
