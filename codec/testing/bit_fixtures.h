#pragma once
// Byte fixtures of the bitstream tests.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/bit_source.h"

// Bytes from hex digits, two per byte.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A bit reader over a copy of the bytes, with the 64 zero bytes of slack
// behind them that the readers may load ahead into.
struct Reader {
  explicit Reader(const std::vector<uint8_t>& bytes) : storage(bytes) {
    storage.resize(bytes.size() + 64, 0);
    source = std::make_unique<CBitSource>(storage.data(), static_cast<int32_t>(bytes.size()),
                                          CCountedPtr<CRelayLogger>());
  }
  std::vector<uint8_t> storage;
  std::unique_ptr<CBitSource> source;
};

// A continuous manager that reveals its bytes in random chunks, as the ring
// buffer does while the writer delivers: the view grows only when a reader
// asks for more than it holds. Each view is a copy of exactly the revealed
// bytes from the reader's position, in a block of its own: a search that
// looks past the view finds nothing there, and a load past it (where the
// ring's writer may be copying the next bytes in) is a heap overflow under
// AddressSanitizer.
class CChunkedManager : public CBitSourceManager {
 public:
  CChunkedManager(std::vector<uint8_t> bytes, uint32_t seed)
      : CBitSourceManager(nullptr), mBytes(std::move(bytes)),
        mSize(static_cast<int32_t>(mBytes.size())), mRng(seed) {}
  int32_t GetCurrentBuffer(int32_t reader, uint8_t** data) override {
    if (mRevealed == 0) Reveal();
    *data = MakeView(reader);
    return mRevealed - GetReaderPosition(reader);
  }
  int32_t RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                       uint8_t** data) override {
    const int64_t pos = AddToReader(reader, *consumed);
    while (mRevealed - pos < wanted && mRevealed < mSize) Reveal();
    *data = MakeView(reader);
    return mRevealed - static_cast<int32_t>(pos);
  }
  int32_t NextBuffer(int32_t) override { return 0; }
  uint8_t* GetReaderData(int32_t reader) override {
    return reader >= 0 && reader < kMaxReaders && mViews[reader] ? mViews[reader].get() : nullptr;
  }
  void GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t, int32_t, int32_t* start) override {
    *out = nullptr;
    if (start) *start = -1;
  }
  bool IsContinuous() override { return true; }

 private:
  void Reveal() { mRevealed = std::min(mSize, mRevealed + 1 + static_cast<int32_t>(mRng() % 300)); }
  // The reader's new view; its previous one goes (the reader takes the new
  // pointer from every fetch and request).
  uint8_t* MakeView(int32_t reader) {
    const int32_t pos = GetReaderPosition(reader);
    const int32_t n = std::max(1, mRevealed - pos);
    std::unique_ptr<uint8_t[]> view(new uint8_t[static_cast<size_t>(n)]);
    if (mRevealed > pos) std::copy(mBytes.begin() + pos, mBytes.begin() + mRevealed, view.get());
    mViews[reader] = std::move(view);
    return mViews[reader].get();
  }
  std::vector<uint8_t> mBytes;
  int32_t mSize;
  int32_t mRevealed = 0;
  std::mt19937 mRng;
  std::unique_ptr<uint8_t[]> mViews[kMaxReaders];
};
