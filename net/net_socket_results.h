#pragma once
// Result codes of the network socket layer (facility 0xBFD). The names
// provider (InitNetworkSocketStatics, also forced at start-up) prints them.
#include "base/objects/result.h"

// A system error without a mapping of its own.
inline constexpr UlqResult kSockUnknownErr = MakeUlqFailure(kNetSocketResultFacility, 1);
// A pending connection failed.
inline constexpr UlqResult kSockConnectErr = MakeUlqFailure(kNetSocketResultFacility, 2);
// The connection was reset, aborted or timed out; a stream write ended short.
inline constexpr UlqResult kSockDisconnectErr = MakeUlqFailure(kNetSocketResultFacility, 3);
// Out of descriptors: the process's or the system's table is full (EMFILE,
// ENFILE; WSAEMFILE on Windows).
inline constexpr UlqResult kSockTooManyFiles = MakeUlqFailure(kNetSocketResultFacility, 4);
// An operation was interrupted (named, never produced).
inline constexpr UlqResult kSockInterruptErr = MakeUlqFailure(kNetSocketResultFacility, 5);
// An interrupted system call: the caller repeats the call at once.
inline constexpr UlqResult kSockRetryErr = MakeUlqFailure(kNetSocketResultFacility, 6);
// A closed or invalid socket, an aborted operation.
inline constexpr UlqResult kSockClosedErr = MakeUlqFailure(kNetSocketResultFacility, 7);
// A connection or call is still under way.
inline constexpr UlqResult kSockInProgressErr = MakeUlqFailure(kNetSocketResultFacility, 8);
// Creating or binding a socket failed.
inline constexpr UlqResult kSockBindErr = MakeUlqFailure(kNetSocketResultFacility, 9);
// A wait reported no event more than 2 ms before its deadline.
inline constexpr UlqResult kSockTimeoutNotReachedErr = MakeUlqFailure(kNetSocketResultFacility, 10);
// The peer refused the connection.
inline constexpr UlqResult kSockConnectRefusedErr = MakeUlqFailure(kNetSocketResultFacility, 11);

// Forces the process-wide statics of the network socket layer once: the
// socket-factory list head, then the facility's names provider.
void InitNetworkSocketStatics();
