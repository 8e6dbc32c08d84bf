/*
 * Feeds readers with bytes in two ways: from a queue of buffers pulled from a source on demand, or
 * from a single block set by the caller. In the queue, NextBuffer moves a reader on, and
 * LoadBuffer then hands passed buffers back, renumbers the remaining entries and pulls new ones,
 * so a queue index holds only until the next load. In the single block, RequestBytes itself
 * advances the reader by the bytes consumed. Both take reader positions from the base class.
 */
#include "codec/bit_source_managers.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// CBitSourceBufferManager

CBitSourceBufferManager::CBitSourceBufferManager(CBitBufferSource* source,
                                                 const CCountedPtr<CRelayLogger>& logger)
    : CBitSourceManager(logger), mSource(source) {}

// Reset hands loaded buffers back through mSource, so a non-null source must still be alive here.
CBitSourceBufferManager::~CBitSourceBufferManager() { Reset(); }

int32_t CBitSourceBufferManager::LoadBuffer(int32_t reader) {
  // Drop the buffers that every reader has passed.
  const int32_t lowest = GetLowestReaderPosition();
  if (lowest != 0) {
    // A negative lowest position drops the whole queue and shifts no reader. Otherwise, with four
    // buffers loaded and readers at 2 and 3, two are dropped, old entries 2 and 3 become 0 and 1,
    // and the readers move to 0 and 1.
    const int32_t drop = lowest < 0 ? mLoadedCount : std::min(lowest, mLoadedCount);
    for (int32_t i = 0; i < drop; ++i) {
      Entry& entry = mQueue[i];
      if (mSource != nullptr) mSource->ReturnBuffer(entry.data, entry.length);
      entry.ref = nullptr;
    }
    if (drop > 0) {
      for (int32_t i = drop; i < mLoadedCount; ++i) {
        mQueue[i - drop].data = mQueue[i].data;
        mQueue[i - drop].length = mQueue[i].length;
        mQueue[i - drop].ref = mQueue[i].ref;
        // Clears the old slot's reference; otherwise it would keep the object alive after the
        // entry has moved down.
        mQueue[i].ref = nullptr;
      }
      for (int32_t i = mLoadedCount - drop; i < mLoadedCount; ++i) {
        mQueue[i].data = nullptr;
        mQueue[i].length = 0;
      }
      mLoadedCount -= drop;
    }
    // Entries and readers must shift together, or a reader would point at the wrong buffer.
    if (lowest > 0) ShiftReaders(-static_cast<int64_t>(lowest));
  }
  // Read only after the shift, since the position must index the compacted queue.
  const int32_t position = GetReaderPosition(reader);
  if (position < 0) return 0;
  const int32_t target = position + 1;
  while (mLoadedCount < target && mLoadedCount < kMaxBuffers) {
    Entry& entry = mQueue[mLoadedCount];
    int32_t length = 0;
    CCountedPtr<CCountedObject> ref;
    uint8_t* p = mSource != nullptr ? mSource->GetBufferWithExternalRef(&length, &ref) : nullptr;
    // Buffers loaded by earlier rounds of this loop stay queued, so a later call carries on from
    // them.
    if (p == nullptr) return 0;
    entry.data = p;
    entry.length = std::max(0, length);
    entry.ref = ref;
    ++mLoadedCount;
  }
  // Positions 0 to 31 fit. A reader waiting at 0 pins the whole queue, so another one reaching
  // position 32 gets the error and 0.
  if (target <= kMaxBuffers) return mQueue[target - 1].length;
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "CBitSourceBufferManager::LoadBuffer", kLogError,
            "CBitSourceBufferManager out of buffers.");
  return 0;
}

int32_t CBitSourceBufferManager::GetCurrentBuffer(int32_t reader, uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  const int32_t bytes = LoadBuffer(reader);
  if (bytes > 0 && data != nullptr) *data = GetReaderData(reader);
  return bytes;
}

int32_t CBitSourceBufferManager::RequestBytes(int32_t reader, int32_t* consumed, int32_t,
                                              uint8_t** data) {
  // The consumed count is cleared without being used: this call neither moves the reader nor
  // loads, and answers the full length of a buffer that is already queued.
  if (consumed != nullptr) *consumed = 0;
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  const int32_t position = GetReaderPosition(reader);
  if (position >= mLoadedCount) return 0;
  if (data != nullptr) *data = GetReaderData(reader);
  return mQueue[position].length;
}

int32_t CBitSourceBufferManager::NextBuffer(int32_t reader) {
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  // The move comes before the load so that the buffer just left can be dropped. A lone reader goes
  // from 0 to 1, the load returns buffer 0, shifts the reader back to 0 and pulls the next buffer
  // there.
  AddToReader(reader, 1);
  return LoadBuffer(reader);
}

uint8_t* CBitSourceBufferManager::GetReaderData(int32_t reader) {
  const int32_t position = GetReaderPosition(reader);
  if (position < 0 || position >= mLoadedCount) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
    return nullptr;
  }
  if (mSource != nullptr) {
    // The index counts back from the newest buffer: with three loaded, position 0 asks for -3 and
    // position 2 for -1.
    uint8_t* moved = mSource->RefreshBuffer(position - mLoadedCount);
    if (moved != nullptr) {
      // Stored so that a later ReturnBuffer passes the current address.
      mQueue[position].data = moved;
      return moved;
    }
  }
  if (mQueue[position].data == nullptr) {
    ReportProgrammingError(TARNIX_FUNCTION_NAME);
  }
  return mQueue[position].data;
}

void CBitSourceBufferManager::GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader,
                                             int32_t offset, int32_t* blockStart) {
  if (out != nullptr) *out = nullptr;
  if (blockStart != nullptr) *blockStart = -1;
  const int32_t position = GetReaderPosition(reader);
  if (position < 0) return;
  int64_t start = 0;
  for (int32_t i = position; i < mLoadedCount; ++i) {
    const int64_t end = start + mQueue[i].length;
    // The offset counts from the start of the reader's buffer. With lengths 100 and 50, offset 99
    // falls in the first, while 100 falls in the second with blockStart 100. An offset beyond the
    // loaded buffers leaves null and -1.
    if (end > offset) {
      if (out != nullptr) *out = mQueue[i].ref;
      if (blockStart != nullptr) *blockStart = static_cast<int32_t>(start);
      return;
    }
    start = end;
  }
}

int32_t CBitSourceBufferManager::BeginUnblock(bool) { return 0; }

int32_t CBitSourceBufferManager::EndUnblock(bool hard) {
  // A soft unblock keeps the queue and the reader positions.
  if (!hard) return 0;
  Reset();
  return 1;
}

int32_t CBitSourceBufferManager::Reset() {
  const int32_t slots = GetReaderSlots();
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t position = GetReaderPosition(i);
    // Each reader moves back by its own position, unlike the common shift in LoadBuffer, so
    // readers that were apart all meet at 0.
    if (position > 0) ShiftReadersOf(i, position);
  }
  for (int32_t i = 0; i < mLoadedCount; ++i) {
    Entry& entry = mQueue[i];
    if (mSource != nullptr) mSource->ReturnBuffer(entry.data, entry.length);
    entry.data = nullptr;
    entry.length = 0;
    entry.ref = nullptr;
  }
  mLoadedCount = 0;
  return 0;
}

void CBitSourceBufferManager::ShiftReadersOf(int32_t reader, int32_t position) {
  AddToReader(reader, -static_cast<int64_t>(position));
}

// ---------------------------------------------------------------------------
// CBitSourceInlineManager

CBitSourceInlineManager::CBitSourceInlineManager(const uint8_t* data, int32_t length,
                                                 const CCountedPtr<CRelayLogger>& logger)
    : CBitSourceManager(logger),
      mData(const_cast<uint8_t*>(data)),
      mLength(data != nullptr ? std::max(0, length) : 0) {}

CBitSourceInlineManager::~CBitSourceInlineManager() = default;

void CBitSourceInlineManager::SetBuffer(const uint8_t* data, int32_t length) {
  mData = const_cast<uint8_t*>(data);
  mLength = data != nullptr ? std::max(0, length) : 0;
  const int32_t lowest = GetLowestReaderPosition();
  // One common shift keeps the distance between readers: positions 10 and 14 become 0 and 4.
  if (lowest > 0) ShiftReaders(-static_cast<int64_t>(lowest));
}

int32_t CBitSourceInlineManager::GetCurrentBuffer(int32_t reader, uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return 0;
  // An empty block leaves the data pointer null, whereas a reader at the end of a non-empty one
  // gets the end pointer with length 0.
  if (mLength <= 0) return 0;
  if (data != nullptr) *data = GetReaderData(reader);
  // The bytes from the reader's position on: a reader that has moved into
  // the buffer must not be told the whole length, or it reads past the end.
  return mLength - std::min(GetReaderPosition(reader), mLength);
}

int32_t CBitSourceInlineManager::RequestBytes(int32_t reader, int32_t* consumed, int32_t,
                                              uint8_t** data) {
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) {
    if (consumed != nullptr) *consumed = 0;
    return 0;
  }
  // Here the consumed count is an input, with negative values taken as 0. At position 4 of 10
  // bytes, a count of 3 moves the reader to 7 and answers 3.
  const int32_t step = consumed != nullptr ? std::max(0, *consumed) : 0;
  const int64_t moved = step > 0 ? AddToReader(reader, step) : GetReaderPosition(reader);
  // The move is kept even when it reaches or passes the end.
  if (moved < 0 || moved >= mLength) return 0;
  if (data != nullptr) *data = GetReaderData(reader);
  return mLength - static_cast<int32_t>(moved);
}

int32_t CBitSourceInlineManager::NextBuffer(int32_t) { return 0; }

uint8_t* CBitSourceInlineManager::GetReaderData(int32_t reader) {
  const int32_t position = GetReaderPosition(reader);
  if (mData == nullptr || position < 0) return nullptr;
  // The clamp keeps the pointer at most one past the last byte, even for a reader that has moved
  // further.
  return mData + std::min(position, mLength);
}

void CBitSourceInlineManager::GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t, int32_t,
                                             int32_t* blockStart) {
  if (out != nullptr) *out = mRef;
  // Unlike in the queue manager, -1 can come with a valid reference here.
  if (blockStart != nullptr) *blockStart = -1;
}
