// The NAL source cuts whatever bytes a phone sends into NAL units. Over one
// inline buffer or over chunks handed out one by one, every payload it hands
// out must lie inside the input (or its copy), be no longer than the input,
// hold no start code unless 03 bytes were removed, and a copy of the source taken midway
// must read the same units as the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/bit_source.h"
#include "h264/syntax/nal_source.h"

namespace {

// Hands out the input in chunks whose sizes come from a small generator.
class CChunkSource : public CBitBufferSource {
 public:
  CChunkSource(const uint8_t* data, size_t size, uint32_t seed) {
    size_t at = 0;
    while (at < size) {
      seed = seed * 1664525u + 1013904223u;
      // At most 31 chunks: a reader can then never run the manager out of
      // its 32 buffers, which would end its input early by design.
      const size_t n = std::min<size_t>(size - at, std::max<size_t>(1 + (seed >> 24) % 200, size / 31 + 1));
      std::vector<uint8_t> chunk(data + at, data + at + n);
      chunk.resize(n + 64, 0);
      mChunks.push_back(std::move(chunk));
      mLengths.push_back(static_cast<int32_t>(n));
      at += n;
    }
  }
  uint8_t* GetBuffer(int32_t* length) override {
    if (mNext >= mChunks.size()) return nullptr;
    *length = mLengths[mNext];
    return mChunks[mNext++].data();
  }

 private:
  std::vector<std::vector<uint8_t>> mChunks;
  std::vector<int32_t> mLengths;
  size_t mNext = 0;
};

// The next unit of nal (empty at the end), checked.
std::vector<uint8_t> NextUnit(CNALSource& nal, bool first, size_t inputSize) {
  const bool ok = first ? nal.EnsureBits(8) > 0 : nal.NextBuffer();
  if (!ok) return {};
  const int32_t n = nal.bitCount / 8;
  if (n <= 0 || static_cast<size_t>(n) > inputSize) std::abort();
  std::vector<uint8_t> unit(nal.data, nal.data + n);
  // A unit handed out as it stands ends at the first start code; only
  // removing 03 bytes can bring 00 00 01 together.
  for (size_t i = 0; nal.GetRemovedCount() == 0 && i + 2 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) std::abort();
  }
  return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: mode and maximum unit size; the rest is the stream.
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t mode = data[0];
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  const int32_t maxBits = (mode & 0x40) ? 64 + (mode & 0x3F) * 64 : 8388608;

  std::vector<uint8_t> padded(length + 64, 0);
  if (length > 0) std::memcpy(padded.data(), stream, length);

  std::unique_ptr<CChunkSource> chunks;
  std::unique_ptr<CBitSource> upstream;
  if (mode & 0x80) {
    chunks = std::make_unique<CChunkSource>(stream, length, mode);
    upstream = std::make_unique<CBitSource>(chunks.get(), nullptr);
  } else {
    upstream = std::make_unique<CBitSource>(padded.data(), static_cast<int32_t>(length), nullptr);
  }
  CNALSource nal(upstream.get(), maxBits, 2048);
  // One unit, then a copy: both must read on to the same units.
  // They read in step.
  if (nal.EnsureBits(8) > 0) {
    CNALSource copy(nal);
    bool first = true;
    for (;;) {
      const std::vector<uint8_t> a = NextUnit(copy, first, length);
      const std::vector<uint8_t> b = NextUnit(nal, first, length);
      first = false;
      if (a != b) std::abort();
      if (a.empty()) break;
    }
  }
  return 0;
}
