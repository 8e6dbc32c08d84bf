#pragma once
// A raw byte stream whose every byte is a known function of its stream
// position, with tags at chosen frame positions: readers that move, drop and
// refill check each byte they see against PatternByte. The length may be
// unknown, and the source may end before the length it claims.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "sockets/core/data_socket.h"
#include "sockets/testing/test_sockets.h"

namespace socket_test {

// Varies within every 256 bytes and from each 256-byte block to the next, so
// a reader that is off by a few bytes or by whole blocks sees other bytes.
inline uint8_t PatternByte(int64_t position) {
  return static_cast<uint8_t>((position + (position >> 8) * 31) & 0xFF);
}

inline std::vector<uint8_t> PatternBytes(int64_t from, int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = PatternByte(from + static_cast<int64_t>(i));
  return out;
}

// Frames of unitSize bytes; `delivered` bytes exist, `claimed` is the length
// it answers (kSeqPosition for an unknown length; a claimed length above the
// delivered bytes makes a source that ends early).
class CPatternSource : public CDataPullSocket {
 public:
  CPatternSource(int32_t unitSize, int64_t deliveredFrames, int64_t claimedFrames)
      : CDataPullSocket(CDataTraits::Raw(unitSize)),
        delivered(deliveredFrames),
        claimed(claimedFrames) {}

  int64_t delivered;
  int64_t claimed;
  Entries tags;  // {frame position, id}

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t at = r.position == kSeqPosition ? mCursor : r.position;
    const int64_t n = std::max<int64_t>(0, std::min(r.requested, delivered - at));
    const int64_t unit = GetTraits().unitSize;
    for (int64_t i = 0; i < n * unit; ++i) r.frames.data[i] = PatternByte(at * unit + i);
    for (const auto& [position, id] : tags) {
      if (position >= at && position < at + n) r.GetSideband().Insert(Tag(id), position);
    }
    mCursor = at + n;
    return r.Complete(kResultSuccess, n);
  }
  int64_t DoGetLength() override { return claimed; }

 private:
  int64_t mCursor = 0;
};

}  // namespace socket_test
