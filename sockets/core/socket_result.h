#pragma once
// Result codes of the data sockets (facility 0xC00). A socket stores them in
// the request it completes; ResultName prints them once the facility's name
// provider exists (InitSocketResultNames, also forced at start-up).
#include "base/objects/result.h"

// A deadline passed before the transfer could complete.
inline constexpr UlqResult kSocketTimedOut = MakeUlqFailure(kSocketResultFacility, 1);
// A request (not a sub-request) moved fewer frames than it asked for.
inline constexpr UlqResult kSocketEndOfStream = MakeUlqFailure(kSocketResultFacility, 2);
// A sub-request moved fewer frames than it asked for.
inline constexpr UlqResult kSocketIOError = MakeUlqFailure(kSocketResultFacility, 3);
// Mismatched element traits, negative factors, bad arguments.
inline constexpr UlqResult kSocketParameterError = MakeUlqFailure(kSocketResultFacility, 4);
// No target or source, no pump made, a short write inside a pump.
inline constexpr UlqResult kSocketStateError = MakeUlqFailure(kSocketResultFacility, 5);
// A blocking wait ended because it was woken, not because data arrived.
inline constexpr UlqResult kSocketUnblocked = MakeUlqFailure(kSocketResultFacility, 6);
// A read got some but not all of its frames before its deadline.
inline constexpr UlqResult kSocketPartial = MakeUlqFailure(kSocketResultFacility, 7);
// A socket guarded against re-entry was entered twice.
inline constexpr UlqResult kSocketReentrancy = MakeUlqFailure(kSocketResultFacility, 8);

// Makes the facility's name provider once per process.
void InitSocketResultNames();
