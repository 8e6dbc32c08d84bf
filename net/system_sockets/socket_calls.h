#pragma once
// The system's socket interface, one thin call per system call: Windows
// Sockets 2.2 on Windows, BSD sockets elsewhere. Handles are unsigned 64-bit
// (SOCKET's size on Windows; a descriptor number >= 0 elsewhere) and every
// call answers -1 (or kInvalidSocketHandle) on failure, leaving the reason
// in the calling thread's last socket error (GetLastSocketError).
//
// Socket addresses travel as raw bytes (a sockaddr of the platform) with
// their length.
#include <cstdint>

using SocketHandle = uint64_t;
// INVALID_SOCKET; a failed call's -1 on other systems.
inline constexpr SocketHandle kInvalidSocketHandle = ~static_cast<SocketHandle>(0);

// The platform's values of the constants the portable code needs.
extern const int32_t kSocketFamilyUnix;   // AF_UNIX
extern const int32_t kSocketFamilyIPv4;   // AF_INET
extern const int32_t kSocketFamilyIPv6;   // AF_INET6
extern const int32_t kSocketTypeStream;   // SOCK_STREAM
extern const int32_t kSocketTypeDatagram; // SOCK_DGRAM
extern const int32_t kSocketProtocolTCP;  // IPPROTO_TCP
extern const int32_t kSocketProtocolUDP;  // IPPROTO_UDP

// Whether a handle can name a socket: on Windows neither 0 nor
// INVALID_SOCKET; elsewhere a descriptor number (0 included).
bool IsValidSocketHandle(SocketHandle socket);

// WSAStartup for version 2.2; nothing to do elsewhere. True when sockets are
// usable.
bool StartSystemSockets();

// The calling thread's last socket error (WSAGetLastError or errno), and
// setting it.
int32_t GetLastSocketError();
void SetLastSocketError(int32_t error);

// What a system error means to the socket layer; name is the error's own
// name for the kinds whose log line shows it (kDisconnected).
enum class ESocketErrorKind : int32_t {
  kInterrupted,
  kBadDescriptor,
  kWouldBlock,
  kInProgress,
  kRefused,
  kDisconnected,
  kTooManyFiles,  // out of descriptors, the process's or the system's
  kOther,
};
struct CSocketErrorClass {
  ESocketErrorKind kind;
  const char* name;
};
CSocketErrorClass ClassifySocketError(int32_t error);

SocketHandle SocketCreate(int32_t family, int32_t type, int32_t protocol);
int32_t SocketClose(SocketHandle socket);
int32_t SocketBind(SocketHandle socket, const void* address, int32_t length);
int32_t SocketListen(SocketHandle socket, int32_t backlog);
int32_t SocketConnect(SocketHandle socket, const void* address, int32_t length);
// address and length may be null.
SocketHandle SocketAccept(SocketHandle socket, void* address, int32_t* length);
// length: in the buffer's size, out the address's size.
int32_t SocketGetName(SocketHandle socket, void* address, int32_t* length);
int32_t SocketGetPeerName(SocketHandle socket, void* address, int32_t* length);

// recv, recvfrom, send and sendto with flags 0 (a send to a closed peer never
// raises a signal): bytes moved, or -1.
int32_t SocketRecv(SocketHandle socket, void* buffer, int32_t length);
int32_t SocketRecvFrom(SocketHandle socket, void* buffer, int32_t length, void* address,
                       int32_t* addressLength);
// One recv into two buffers: first is filled before any byte goes to second.
// Bytes received, or -1.
int32_t SocketRecvTwo(SocketHandle socket, void* first, int32_t firstLength, void* second,
                      int32_t secondLength);
int32_t SocketSend(SocketHandle socket, const void* buffer, int32_t length);
int32_t SocketSendTo(SocketHandle socket, const void* buffer, int32_t length, const void* address,
                     int32_t addressLength);
// Switches the handle's blocking mode; 0 or -1.
int32_t SetSocketNonBlocking(SocketHandle socket, bool nonBlocking);

// The most sockets one list of SocketSelect may hold (Windows Sockets'
// select limit).
inline constexpr int32_t kSocketSelectListLimit = 64;

// Waits until a socket of the read list is readable (data, end of stream or an
// error) or one of the write list writable, or timeoutUs microseconds pass
// (-1: no limit, 0: only looks). readReady and writeReady get one byte per
// entry of their list (1 ready). Answers the number of ready entries (0 when
// the time ran out), or -1.
int32_t SocketSelect(const SocketHandle* readList, int32_t readCount, const SocketHandle* writeList,
                     int32_t writeCount, int64_t timeoutUs, uint8_t* readReady,
                     uint8_t* writeReady);
