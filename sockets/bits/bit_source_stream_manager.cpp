#include "sockets/bits/bit_source_stream_manager.h"

#include <algorithm>

#include "base/objects/result.h"
#include "sockets/core/socket_result.h"

namespace {

// The source, once its unit size and the window are known to be usable:
// every byte position is divided by the unit size.
const CDataPullSocketPtr& CheckedSource(const CDataPullSocketPtr& source, int32_t window) {
  if (source == nullptr) ThrowIfFailed(kResultPointer);
  if (source->GetTraits().unitSize < 1 || window < 0) ThrowIfFailed(kSocketParameterError);
  return source;
}

int32_t ClampByteCount(int64_t bytes) {
  return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX));
}

}  // namespace

CBitSourceStreamManager::CBitSourceStreamManager(const CDataPullSocketPtr& source, int32_t window,
                                                 int64_t granularity, int32_t minimumBlocks,
                                                 int64_t tailRoom,
                                                 const CCountedPtr<CRelayLogger>& logger)
    : CBitSourceManager(logger),
      mCache(CheckedSource(source, window), window, granularity, minimumBlocks, tailRoom, 0),
      mWindow(window),
      mUnit(source->GetTraits().unitSize) {
  mLock.Init();
}

CBitSourceStreamManager::~CBitSourceStreamManager() { mLock.Delete(); }

int64_t CBitSourceStreamManager::GetBaseOffset() {
  MxScopedLock lock(&mLock);
  return mBaseOffset;
}

int32_t CBitSourceStreamManager::GetBuffer(int32_t reader, uint8_t** data) {
  return Advance(reader, 0, ClampByteCount(static_cast<int64_t>(mWindow) * mUnit), data);
}

int32_t CBitSourceStreamManager::Advance(int32_t reader, int32_t advance, int32_t minimum,
                                         uint8_t** data) {
  const char* const kFunction = TARNIX_FUNCTION_NAME;
  if (data != nullptr) *data = nullptr;
  if (!CheckReader(reader, kFunction)) return 0;
  if (advance < 0) {
    ReportProgrammingError(kFunction);
    advance = 0;
  }
  const int64_t u = mUnit;
  MxScopedLock lock(&mLock);
  int64_t p = AddToReader(reader, advance);
  if (p < 0) {
    ReportProgrammingError(kFunction);  // released while we waited for the lock
    return 0;
  }

  // Drop the whole frames that every reader has passed.
  const int32_t low = GetLowestReaderPosition();
  if (low < 0) ReportProgrammingError(kFunction);
  const int64_t k = low > 0 ? low / u : 0;
  if (k > 0) {
    const int64_t b = k * u;
    mCache.Consume(k);
    ShiftReaders(-b);
    mBaseOffset += b;
    p = std::max<int64_t>(p - b, 0);
  }
  // A reader that moved on beyond the cached bytes made the cache seek past
  // them, so the count is taken from the cache rather than reduced by b.
  mCachedBytes = u * mCache.GetCachedCount();

  const int64_t need = std::min<int64_t>(std::max<int32_t>(minimum, 0) + p, INT32_MAX);
  if (mCachedBytes < need) {
    mCache.Fill((need + u - 1) / u, true, false);
    mCachedBytes = u * mCache.GetCachedCount();
  }

  if (data != nullptr) *data = GetDataPointerLocked(reader);
  return ClampByteCount(mCachedBytes - p);
}

uint8_t* CBitSourceStreamManager::GetDataPointer(int32_t reader) {
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return nullptr;
  MxScopedLock lock(&mLock);
  return GetDataPointerLocked(reader);
}

uint8_t* CBitSourceStreamManager::GetDataPointerLocked(int32_t reader) {
  const int32_t position = GetReaderPosition(reader);
  if (position < 0) return nullptr;
  uint8_t* frame = mCache.GetFramePointer(position / mUnit);
  // Readers count bytes: inside a frame of several bytes the pointer moves
  // on to the reader's own byte.
  return frame != nullptr ? frame + position % mUnit : nullptr;
}

void CBitSourceStreamManager::GetTag(CCountedPtr<CBitstreamTag>* out, int32_t reader,
                                     int32_t lookahead, int32_t* offset) {
  if (offset != nullptr) *offset = -1;
  if (out == nullptr) return;
  *out = nullptr;
  if (!CheckReader(reader, TARNIX_FUNCTION_NAME)) return;
  MxScopedLock lock(&mLock);
  const int32_t position = GetReaderPosition(reader);
  if (position < 0) return;
  const int64_t u = mUnit;
  const int64_t readerByte = mBaseOffset + position;
  const int64_t at = readerByte + lookahead;
  if (at < 0) return;
  const CSidebandEntry entry = mCache.FindSidebandAtOrBefore(at / u);
  if (entry.IsEmpty() || entry.tag == nullptr) return;
  *out = entry.tag;
  if (offset != nullptr && entry.position >= 0 && entry.position <= INT64_MAX / u) {
    const int64_t distance = entry.position * u - readerByte;
    if (distance >= 0 && distance <= lookahead) *offset = static_cast<int32_t>(distance);
  }
}

int32_t CBitSourceStreamManager::GetCurrentBuffer(int32_t reader, uint8_t** data) {
  return GetBuffer(reader, data);
}

int32_t CBitSourceStreamManager::RequestBytes(int32_t reader, int32_t* consumed, int32_t wanted,
                                              uint8_t** data) {
  const int32_t advance = consumed != nullptr ? *consumed : 0;
  // A negative count is reported by Advance and not applied.
  if (consumed != nullptr && advance < 0) *consumed = 0;
  return Advance(reader, advance, wanted, data);
}

int32_t CBitSourceStreamManager::NextBuffer(int32_t) { return 0; }

uint8_t* CBitSourceStreamManager::GetReaderData(int32_t reader) { return GetDataPointer(reader); }

void CBitSourceStreamManager::GetExternalRef(CCountedPtr<CCountedObject>* out, int32_t reader,
                                             int32_t offset, int32_t* blockStart) {
  CCountedPtr<CBitstreamTag> tag;
  GetTag(&tag, reader, offset, blockStart);
  if (out != nullptr) *out = tag;
}
