#pragma once
// The system calls the socket classes need beyond the thin layer of
// socket_calls.h: shutting down directions, the pending error of a
// connection, the address-use options of a listener and traffic control.
// Every call answers 0, or -1 with the reason in the thread's last socket
// error.
#include <cstdint>

#include "net/system_sockets/socket_calls.h"

// Shuts down the send side, the receive side or both.
int32_t PosixSocketShutdown(SocketHandle socket, bool sendSide, bool receiveSide);
// Reads the pending error of the socket (SO_ERROR) into error.
int32_t PosixSocketGetPendingError(SocketHandle socket, int32_t* error);
// Whether a pending error is the C runtime's ECONNREFUSED. Windows reports
// WSAECONNREFUSED there instead, which is not.
bool PosixSocketIsRefusedError(int32_t error);
// SO_REUSEADDR = 1.
int32_t PosixSocketSetReuseAddress(SocketHandle socket);
// TCP_NODELAY = 1: every send goes out at once instead of waiting for the
// acknowledgement of data still in flight.
int32_t PosixSocketSetNoDelay(SocketHandle socket);
// SO_EXCLUSIVEADDRUSE = 1 on Windows; elsewhere an address in use is never
// shared unless SO_REUSEADDR asks for it, so there is nothing to set.
int32_t PosixSocketSetExclusiveAddressUse(SocketHandle socket);

// One direction's FLOWSPEC of a QoS record.
struct CPOSIXFlowSpec {
  uint32_t tokenRate;
  uint32_t tokenBucketSize;
  uint32_t peakBandwidth;
  uint32_t latency;
  uint32_t delayVariation;
  uint32_t serviceType;
  uint32_t maxSduSize;
  uint32_t minimumPolicedSize;
};

// Applies the sending and receiving FLOWSPECs with SIO_SET_QOS
// (no provider data). Other systems have no such control: nothing is done
// and the answer is 0.
int32_t PosixSocketSetQoS(SocketHandle socket, const CPOSIXFlowSpec& sending,
                          const CPOSIXFlowSpec& receiving);
