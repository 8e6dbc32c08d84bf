#pragma once

#include <cstdint>

// Moves bytes through a platform read or write call that takes at most
// maxPiece bytes at a time. call(offset, piece) moves up to piece bytes at
// offset and returns how many it moved, or a negative value on an error.
// Stops at the first short piece (end of file, a pipe with less at hand);
// an error after some bytes returns those bytes, an error before any -1.
template <class Call>
int64_t TransferInPieces(int64_t bytes, int64_t maxPiece, Call call) {
  int64_t total = 0;
  while (total < bytes) {
    const int64_t piece = bytes - total < maxPiece ? bytes - total : maxPiece;
    const int64_t moved = call(total, piece);
    if (moved < 0) return total > 0 ? total : -1;
    total += moved;
    if (moved < piece) break;
  }
  return total;
}
