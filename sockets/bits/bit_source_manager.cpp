#include "sockets/bits/bit_source_manager.h"

#include <algorithm>

namespace {

// A registered position after adding delta: readers stay registered, so the
// result is held within 0 ... INT32_MAX.
int32_t MovedPosition(int32_t position, int64_t delta) {
  return static_cast<int32_t>(std::clamp<int64_t>(position + delta, 0, INT32_MAX));
}

}  // namespace

CBitSourceManager::CBitSourceManager(const CCountedPtr<CRelayLogger>& logger)
    : mLogger(logger), mReaderSlots(1) {
  for (std::atomic<int32_t>& position : mReaderPos) position.store(kFreeReader);
}

CBitSourceManager::~CBitSourceManager() = default;

void CBitSourceManager::ReportProgrammingError(const char*) const {
  // The hook carries the news; the lines that some breaches log come from
  // their callers.
  if (mLogger != nullptr) mLogger->ReportProgrammingError();
}

bool CBitSourceManager::CheckReader(int32_t reader, const char* function) const {
  if (reader >= 0 && reader < kMaxReaders &&
      mReaderPos[reader].load(std::memory_order_acquire) >= 0) {
    return true;
  }
  ReportProgrammingError(function);
  return false;
}

void CBitSourceManager::RegisterMainReader() {
  int32_t expected = kFreeReader;
  if (!mReaderPos[0].compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
  }
}

int32_t CBitSourceManager::CloneReader(int32_t reader) {
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return -1;
  const int32_t position = mReaderPos[reader].load(std::memory_order_acquire);
  for (;;) {
    const int32_t slots = mReaderSlots.load(std::memory_order_acquire);
    for (int32_t i = 0; i < slots; ++i) {
      int32_t expected = kFreeReader;
      if (mReaderPos[i].compare_exchange_strong(expected, position, std::memory_order_acq_rel)) {
        return i;
      }
    }
    if (slots >= kMaxReaders) break;
    int32_t seen = slots;
    mReaderSlots.compare_exchange_strong(seen, slots + 1, std::memory_order_acq_rel);
  }
  ReportProgrammingError(TARNIX_FUNCTION_NAME);
  return -1;
}

void CBitSourceManager::ReleaseReader(int32_t reader) {
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return;
  mReaderPos[reader].store(kFreeReader, std::memory_order_release);
  if (reader != 0) return;
  const int32_t slots = GetReaderSlots();
  for (int32_t i = 1; i < slots; ++i) {
    if (mReaderPos[i].load(std::memory_order_acquire) >= 0) {
      ReportProgrammingError(TARNIX_FUNCTION_NAME);
      return;
    }
  }
}

int32_t CBitSourceManager::RequestSomeBytes(int32_t reader, int32_t* consumed, int32_t, int32_t wanted,
                                            uint8_t** data) {
  return RequestBytes(reader, consumed, wanted, data);
}

int32_t CBitSourceManager::BeginUnblock(bool) { return -1; }
int32_t CBitSourceManager::EndUnblock(bool) { return -1; }
int32_t CBitSourceManager::Reset() { return -1; }

void CBitSourceManager::ShiftReaders(int64_t delta) {
  const int32_t slots = GetReaderSlots();
  for (int32_t i = 0; i < slots; ++i) {
    int32_t position = mReaderPos[i].load(std::memory_order_acquire);
    while (position >= 0 &&
           !mReaderPos[i].compare_exchange_weak(position, MovedPosition(position, delta),
                                                std::memory_order_acq_rel)) {
    }
  }
}

int64_t CBitSourceManager::AddToReader(int32_t reader, int64_t delta) {
  std::atomic<int32_t>& slot = mReaderPos[reader];
  int32_t position = slot.load(std::memory_order_acquire);
  while (position >= 0) {
    const int32_t moved = MovedPosition(position, delta);
    if (slot.compare_exchange_weak(position, moved, std::memory_order_acq_rel)) return moved;
  }
  return -1;
}

int32_t CBitSourceManager::GetLowestReaderPosition() const {
  int32_t lowest = -1;
  const int32_t slots = GetReaderSlots();
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t position = mReaderPos[i].load(std::memory_order_acquire);
    if (position >= 0 && (lowest < 0 || position < lowest)) lowest = position;
  }
  return lowest;
}

int32_t CBitSourceManager::GetReaderPosition(int32_t reader) const {
  if (reader < 0 || reader >= kMaxReaders) return -1;
  return mReaderPos[reader].load(std::memory_order_acquire);
}
