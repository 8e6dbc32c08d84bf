#pragma once
// Byte sockets of the fuzz targets: a source over the fuzzer's input that
// hands over at most `chunk` units a call, and a target that keeps what it
// takes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sockets/core/data_socket.h"

class CFuzzByteSource : public CDataPullSocket {
 public:
  CFuzzByteSource(const uint8_t* data, size_t size, int32_t unit, int64_t chunk)
      : CDataPullSocket(CDataTraits::Raw(unit)), mData(data), mSize(size), mChunk(chunk) {}
  size_t offset = 0;
  // No whole unit left.
  bool AtEnd() const { return mSize - offset < static_cast<size_t>(unitSize); }

 protected:
  int64_t DoRead(CDataSocketRequest& r) override {
    const int64_t available = static_cast<int64_t>((mSize - offset) / static_cast<size_t>(unitSize));
    const int64_t n = std::min({r.requested, available, mChunk});
    if (n > 0) std::memcpy(r.frames.data, mData + offset, static_cast<size_t>(n * unitSize));
    offset += static_cast<size_t>(n * unitSize);
    return r.Complete(kResultSuccess, n);
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  int64_t mChunk;
};

class CFuzzByteTarget : public CDataPushSocket {
 public:
  explicit CFuzzByteTarget(int32_t unit) : CDataPushSocket(CDataTraits::Raw(unit)) {}
  std::vector<uint8_t> bytes;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (r.requested > 0) bytes.insert(bytes.end(), r.frames.data, r.frames.data + r.requested * unitSize);
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};
