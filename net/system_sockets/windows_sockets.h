#pragma once
// The thin layer under every socket of the network library: starting Windows
// Sockets once, the descriptor object that owns a system socket, a connected
// loopback socket pair (the wake channel of the multiplex sets) and the
// translation of system socket errors into result codes (facilities 0xBFD and
// 0xC00).
//
// On systems without Windows Sockets the same layer runs on BSD sockets:
// start-up is empty and errno values are mapped by their names.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "net/system_sockets/socket_calls.h"
#include "sockets/io/io_descriptor.h"

// True when Windows Sockets is usable. The first successful call starts it
// (WSAStartup 2.2); a failed start is tried again by the next call. It is
// never shut down.
bool StartWindowsSockets();
// How many times the system start-up ran in this process (at most once when
// it succeeded).
int32_t GetWindowsSocketsStartupCount();

class CWindowsSocketDescriptor;
using CWindowsSocketDescriptorPtr = CCountedPtr<CWindowsSocketDescriptor>;

// A system socket handle; the descriptor closes it when it owns it. The
// handle may be closed by one thread while others read it (a socket closed
// under its reader): it is kept atomically, and Close hands it over once.
class CWindowsSocketDescriptor : public CAbstractIODescriptor, public virtual CCountedObject {
 public:
  // A descriptor for an accepted connection or a new socket owns it; one
  // around a socket another component owns does not.
  CWindowsSocketDescriptor(SocketHandle socket, bool owned) : mSocket(socket), mOwned(owned) {}
  // Closes an owned valid socket.
  ~CWindowsSocketDescriptor() override;
  CWindowsSocketDescriptor(const CWindowsSocketDescriptor&) = delete;
  CWindowsSocketDescriptor& operator=(const CWindowsSocketDescriptor&) = delete;

  bool IsValid() const override { return IsValidSocketHandle(GetSocket()); }
  // "SOCKET:" and the handle as "%llu", or "<Invalid>".
  void Print(CStringBuilder& text) const override;
  // The handle becomes invalid; an owned socket is closed.
  void Close() override;

  // Hands an owned handle over (the descriptor then holds the invalid
  // value); the invalid value and no change when not owned.
  SocketHandle Detach();

  SocketHandle GetSocket() const { return mSocket.load(std::memory_order_acquire); }
  bool IsOwned() const { return mOwned; }

 private:
  std::atomic<SocketHandle> mSocket;
  const bool mOwned;
};

// A connected loopback stream pair for family (AF_UNIX, AF_INET or AF_INET6),
// type (SOCK_STREAM only) and protocol (0, TCP or UDP): out[0] the socket that
// connected (the sending end), out[1] the accepted one (the receiving end).
// 0, or -1 with both handles invalid. The address is 127.0.0.1 in an IPv4
// socket address carrying the asked family, so in practice only AF_INET
// succeeds.
int32_t MakeSocketPair(int32_t family, int32_t type, int32_t protocol, SocketHandle out[2]);

// Both ends of a loopback pair, owned and non-blocking.
class CWindowsSocketPair {
 public:
  // A negative family means IPv4. Raises 0x8C000005 when sockets are not
  // usable and 0x8C000004 when no pair can be made.
  CWindowsSocketPair(int32_t family, int32_t type);

  CWindowsSocketDescriptorPtr sending;    // the end that connected
  CWindowsSocketDescriptorPtr receiving;  // the accepted end
};

// The result code of a system socket error, with its log line: a failure code
// always. The first time an unmapped error is seen (up to 32 distinct ones
// per process) it is logged at error level.
UlqResult MapSocketError(int32_t systemError);
// How many distinct unmapped errors were logged so far (at most 32).
int32_t GetLoggedSocketErrorCount();
// MapSocketError of the calling thread's last socket error.
UlqResult _GetSocketErrno();

// 0 for a system call's return value of 0 or above, else _GetSocketErrno().
UlqResult GetSocketCallResult(int32_t returned);
UlqResult GetSocketCallResult(int64_t returned);
