/*
 * Starts the system's sockets once per process, wraps handles in descriptors that may own them,
 * builds connected loopback pairs and turns system errors into result codes. Start-up is guarded
 * by an atomic flag and a spin lock, and the list of already logged errors has a lock of its own.
 * A CWindowsSocketPair runs start-up first, then has MakeSocketPair connect two sockets through a
 * temporary listener, and finally gives each handle to an owning descriptor. Failed calls reach
 * MapSocketError through _GetSocketErrno, which reads the calling thread's last error.
 */
#include "net/system_sockets/windows_sockets.h"

#include <atomic>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/threads/spin_lock.h"
#include "base/text/string_builder.h"
#include "net/net_socket_results.h"
#include "sockets/core/socket_result.h"

namespace {

// Set only after a successful start. The release store pairs with the acquire loads, so a thread
// that sees true also sees what start-up wrote.
std::atomic<bool> gSocketsStarted{false};
std::atomic<int32_t> gStartupCount{0};
CSpinLock gStartupLock{};

// Unmapped system errors already logged.
constexpr int32_t kFirstTimeCapacity = 32;
// Guards both the array and its count; the first gFirstTimeCount entries are the distinct errors
// remembered so far.
CSpinLock gFirstTimeLock{};
int32_t gFirstTimeErrors[kFirstTimeCapacity] = {};
int32_t gFirstTimeCount = 0;

// True when the error is new and there was room to remember it.
bool NoteFirstTime(int32_t error) {
  CSpinLockGuard guard(&gFirstTimeLock);
  for (int32_t i = 0; i < gFirstTimeCount; ++i) {
    if (gFirstTimeErrors[i] == error) return false;
  }
  // A full list answers false just as a known error does, so the 33rd distinct error is never
  // reported as new.
  if (gFirstTimeCount >= kFirstTimeCapacity) return false;
  gFirstTimeErrors[gFirstTimeCount++] = error;
  return true;
}

// A sockaddr_in: family (host order), port (network order), IPv4 address,
// eight zero bytes. Its layout is the same on every supported system.
constexpr int32_t kIPv4AddressSize = 16;

void MakeLoopbackAddress(int32_t family, unsigned char (&address)[kIPv4AddressSize]) {
  // The port stays 0, which makes bind choose a free one.
  std::memset(address, 0, sizeof(address));
  const uint16_t familyField = static_cast<uint16_t>(family);
  std::memcpy(address, &familyField, sizeof(familyField));
  address[4] = 127;
  address[7] = 1;
}

void CloseIfValid(SocketHandle& socket) {
  if (IsValidSocketHandle(socket)) SocketClose(socket);
  // The caller's variable is reset, so closing it a second time does nothing.
  socket = kInvalidSocketHandle;
}

using AddressQuery = int32_t (*)(SocketHandle socket, void* address, int32_t* length);

// Whether two socket addresses (each read by its query) have the same length,
// IPv4 address and port.
bool SameIPv4Address(SocketHandle a, AddressQuery queryA, SocketHandle b, AddressQuery queryB) {
  unsigned char addressA[kIPv4AddressSize] = {};
  unsigned char addressB[kIPv4AddressSize] = {};
  int32_t lengthA = kIPv4AddressSize;
  int32_t lengthB = kIPv4AddressSize;
  // Offset 2 skips the family; the six bytes compared are the port (2) and the IPv4 address (4). A
  // failed query counts as different.
  return queryA(a, addressA, &lengthA) == 0 && queryB(b, addressB, &lengthB) == 0 &&
         lengthA == lengthB && std::memcmp(addressA + 2, addressB + 2, 6) == 0;
}

}  // namespace

bool StartWindowsSockets() {
  if (gSocketsStarted.load(std::memory_order_acquire)) return true;
  // One thread starts them; the others wait here and see its outcome.
  CSpinLockGuard guard(&gStartupLock);
  // Another thread may have finished the start while this one waited for the lock.
  if (gSocketsStarted.load(std::memory_order_acquire)) return true;
  // Counted before the attempt, so failed starts are included: one failure followed by a success
  // gives 2.
  gStartupCount.fetch_add(1, std::memory_order_relaxed);
  if (!StartSystemSockets()) return false;
  gSocketsStarted.store(true, std::memory_order_release);
  return true;
}

int32_t GetWindowsSocketsStartupCount() { return gStartupCount.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// CWindowsSocketDescriptor

CWindowsSocketDescriptor::~CWindowsSocketDescriptor() {
  const SocketHandle socket = GetSocket();
  if (mOwned && IsValidSocketHandle(socket)) SocketClose(socket);
}

void CWindowsSocketDescriptor::Print(CStringBuilder& text) const {
  text << "SOCKET:";
  const SocketHandle socket = GetSocket();
  if (IsValidSocketHandle(socket)) {
    text.AppendFormat(24, "%llu", static_cast<unsigned long long>(socket));
  } else {
    text << "<Invalid>";
  }
}

void CWindowsSocketDescriptor::Close() {
  // Two closing threads: only the one that took the handle closes it.
  const SocketHandle socket = mSocket.exchange(kInvalidSocketHandle, std::memory_order_acq_rel);
  // The exchange leaves the invalid value behind, so a later Close or the destructor finds nothing
  // to close. A borrowed socket is only forgotten and stays open.
  if (mOwned && IsValidSocketHandle(socket)) SocketClose(socket);
}

SocketHandle CWindowsSocketDescriptor::Detach() {
  if (!mOwned) return kInvalidSocketHandle;
  return mSocket.exchange(kInvalidSocketHandle, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// Socket pair

int32_t MakeSocketPair(int32_t family, int32_t type, int32_t protocol, SocketHandle out[2]) {
  // Set before any check, so every failing return leaves both outputs invalid.
  out[0] = kInvalidSocketHandle;
  out[1] = kInvalidSocketHandle;
  if (family != kSocketFamilyUnix && family != kSocketFamilyIPv4 && family != kSocketFamilyIPv6) {
    return -1;
  }
  if (type != kSocketTypeStream) return -1;
  if (protocol != 0 && protocol != kSocketProtocolTCP && protocol != kSocketProtocolUDP) return -1;

  unsigned char address[kIPv4AddressSize];
  MakeLoopbackAddress(family, address);
  int32_t addressLength = kIPv4AddressSize;

  SocketHandle listener = SocketCreate(family, kSocketTypeStream, protocol);
  if (!IsValidSocketHandle(listener)) return -1;
  // The order matters: bind picks the port, SocketGetName writes it back into address for the
  // connect below, and the socket must listen before anything can connect.
  if (SocketBind(listener, address, kIPv4AddressSize) != 0 ||
      SocketGetName(listener, address, &addressLength) != 0 || SocketListen(listener, 1) != 0) {
    CloseIfValid(listener);
    return -1;
  }

  SocketHandle first = SocketCreate(family, kSocketTypeStream, protocol);
  SocketHandle second = kInvalidSocketHandle;
  // The system completes the connection from the listener's backlog, so this one thread can
  // connect first and accept afterwards.
  if (IsValidSocketHandle(first) && SocketConnect(first, address, addressLength) == 0) {
    second = SocketAccept(listener, nullptr, nullptr);
  }
  // The accepted socket is independent of the listener, which is no longer needed whether or not
  // the pair was made.
  CloseIfValid(listener);
  if (!IsValidSocketHandle(first) || !IsValidSocketHandle(second)) {
    CloseIfValid(first);
    CloseIfValid(second);
    return -1;
  }

  // The accepted connection must be the one this call made: the first
  // socket's peer is the second's local address and, so that a connection
  // another local program slipped into the listener is never taken for the
  // wake channel, the second's peer is the first's local address.
  if (!SameIPv4Address(first, SocketGetPeerName, second, SocketGetName) ||
      !SameIPv4Address(first, SocketGetName, second, SocketGetPeerName)) {
    CloseIfValid(first);
    CloseIfValid(second);
    return -1;
  }
  out[0] = first;
  out[1] = second;
  return 0;
}

CWindowsSocketPair::CWindowsSocketPair(int32_t family, int32_t type) {
  // Must come before MakeSocketPair, which creates sockets without starting them itself.
  if (!StartWindowsSockets()) ThrowIfFailed(kSocketStateError);
  if (family < 0) family = kSocketFamilyIPv4;
  SocketHandle handles[2];
  if (MakeSocketPair(family, type, 0, handles) != 0) ThrowIfFailed(kSocketParameterError);
  // From here on the descriptors own the handles and close them when they are destroyed.
  sending = CWindowsSocketDescriptorPtr(new CWindowsSocketDescriptor(handles[0], true));
  receiving = CWindowsSocketDescriptorPtr(new CWindowsSocketDescriptor(handles[1], true));
  // Done only now because MakeSocketPair takes any nonzero connect result as failure, and a
  // non-blocking connect may report that it is still in progress.
  SetSocketNonBlocking(handles[0], true);
  SetSocketNonBlocking(handles[1], true);
}

// ---------------------------------------------------------------------------
// Error mapping

UlqResult MapSocketError(int32_t systemError) {
  const CSocketErrorClass found = ClassifySocketError(systemError);
  switch (found.kind) {
    case ESocketErrorKind::kInterrupted:
      return kSockRetryErr;
    case ESocketErrorKind::kBadDescriptor:
      return kSockClosedErr;
    case ESocketErrorKind::kWouldBlock:
      // An operation that would block shares the timeout code, so a caller polling an empty
      // non-blocking socket sees kSocketTimedOut.
      return kSocketTimedOut;
    case ESocketErrorKind::kInProgress:
      return kSockInProgressErr;
    case ESocketErrorKind::kRefused:
      return kSockConnectRefusedErr;
    case ESocketErrorKind::kDisconnected:
      GlobalLogPrintf("_GetSocketErrno", kLogInfo, "Socket debug: disconnected (%s).", found.name);
      return kSockDisconnectErr;
    case ESocketErrorKind::kTooManyFiles:
      return kSockTooManyFiles;
    case ESocketErrorKind::kOther:
      break;
  }
  // Only unclassified errors get here. The log line depends on the list, the result does not: a
  // repeated error gives the same code silently.
  if (NoteFirstTime(systemError)) {
    GlobalLogPrintf("_GetSocketErrno", kLogError, "Received WSA error %08X for the first time.",
                    static_cast<uint32_t>(systemError));
  }
  return kSockUnknownErr;
}

int32_t GetLoggedSocketErrorCount() {
  CSpinLockGuard guard(&gFirstTimeLock);
  return gFirstTimeCount;
}

// Call this right after the failing call on the same thread, since another socket call may replace
// the last error.
UlqResult _GetSocketErrno() { return MapSocketError(GetLastSocketError()); }

// A byte count is not passed on: 17 gives 0, and only a negative value has the last error looked
// up.
UlqResult GetSocketCallResult(int32_t returned) { return returned >= 0 ? 0 : _GetSocketErrno(); }

UlqResult GetSocketCallResult(int64_t returned) { return returned >= 0 ? 0 : _GetSocketErrno(); }
