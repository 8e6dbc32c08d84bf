#pragma once
// Stream positions of frames in a socket's stream, with the two markers that
// stand for a position not given as a number.
#include <cstdint>

// Sequential or unknown: the socket's own current position. Also marks the
// empty sideband entry. Printed "Seq".
inline constexpr int64_t kSeqPosition = -0x7FFFFFFF;
// The parent request's position, resolved when a sub-request is built.
inline constexpr int64_t kCurPosition = -0x7FFFFFFE;
