/*
 * Implements the same option calls on Winsock. Handles go to the system call unchecked, and
 * Winsock itself refuses a bad one and keeps the reason for WSAGetLastError. Traffic control does
 * real work here: both flow specifications are copied into one QOS record and handed over in a
 * single control call.
 */
#include <winsock2.h>
// qos.h needs the types of winsock2.h.
#include <qos.h>

#include <cerrno>

#include "net/system_sockets/socket_options.h"

namespace {

SOCKET AsWinSocket(SocketHandle socket) { return static_cast<SOCKET>(socket); }

void Fill(FLOWSPEC& out, const CPOSIXFlowSpec& in) {
  out.TokenRate = in.tokenRate;
  out.TokenBucketSize = in.tokenBucketSize;
  out.PeakBandwidth = in.peakBandwidth;
  out.Latency = in.latency;
  out.DelayVariation = in.delayVariation;
  out.ServiceType = in.serviceType;
  out.MaxSduSize = in.maxSduSize;
  out.MinimumPolicedSize = in.minimumPolicedSize;
}

}  // namespace

int32_t PosixSocketShutdown(SocketHandle socket, bool sendSide, bool receiveSide) {
  // Answers before the handle is looked at, so asking for neither direction gives 0 even for an
  // invalid socket.
  if (!sendSide && !receiveSide) return 0;
  const int how = sendSide && receiveSide ? SD_BOTH : (sendSide ? SD_SEND : SD_RECEIVE);
  return ::shutdown(AsWinSocket(socket), how) == 0 ? 0 : -1;
}

int32_t PosixSocketGetPendingError(SocketHandle socket, int32_t* error) {
  int value = -1;
  int length = sizeof(value);
  // The result tells only whether the option could be read. A connection that failed still answers
  // 0 here, with its error in the output; when the read fails, the output is left untouched.
  if (::getsockopt(AsWinSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value),
                   &length) != 0) {
    return -1;
  }
  *error = value;
  return 0;
}

bool PosixSocketIsRefusedError(int32_t error) { return error == ECONNREFUSED; }

int32_t PosixSocketSetReuseAddress(SocketHandle socket) {
  const BOOL on = TRUE;
  return ::setsockopt(AsWinSocket(socket), SOL_SOCKET, SO_REUSEADDR,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0
             ? 0
             : -1;
}

int32_t PosixSocketSetNoDelay(SocketHandle socket) {
  const BOOL on = TRUE;
  return ::setsockopt(AsWinSocket(socket), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0
             ? 0
             : -1;
}

int32_t PosixSocketSetExclusiveAddressUse(SocketHandle socket) {
  const BOOL on = TRUE;
  return ::setsockopt(AsWinSocket(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0
             ? 0
             : -1;
}

int32_t PosixSocketSetQoS(SocketHandle socket, const CPOSIXFlowSpec& sending,
                          const CPOSIXFlowSpec& receiving) {
  QOS qos{};
  Fill(qos.SendingFlowspec, sending);
  Fill(qos.ReceivingFlowspec, receiving);
  qos.ProviderSpecific.len = 0;
  qos.ProviderSpecific.buf = nullptr;
  // Two FLOWSPECs of 32 bytes and a 16-byte WSABUF make 80. With 4-byte pointers the WSABUF takes
  // 8, the sum is 72 and the build stops here.
  static_assert(sizeof(QOS) == 80, "the QoS record is 80 bytes");
  DWORD returned = 0;
  // Without an overlapped structure the call finishes before it returns, and Winsock then requires
  // the returned-bytes pointer although the count is not used.
  return ::WSAIoctl(AsWinSocket(socket), SIO_SET_QOS, &qos, sizeof(qos), nullptr, 0, &returned,
                    nullptr, nullptr) == 0
             ? 0
             : -1;
}
