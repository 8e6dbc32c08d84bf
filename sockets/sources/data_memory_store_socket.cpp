#include "sockets/sources/data_memory_store_socket.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "sockets/sources/stream_arithmetic.h"

namespace {

int64_t CheckedPageSize(int64_t pageSize) {
  if (pageSize < 1) ThrowIfFailed(kSocketParameterError);
  return pageSize;
}

// The part of a transfer that falls in one page: the page holding position,
// where that page starts, position's offset in it, and how many of the
// remaining frames fit before the page ends.
struct CPageSpan {
  CPageSpan(int64_t position, int64_t pageSize, int64_t remaining)
      : index(static_cast<int32_t>(position / pageSize)),
        pageStart(static_cast<int64_t>(index) * pageSize),
        offset(position - pageStart),
        count(std::min(remaining, pageSize - offset)) {}

  int32_t index;
  int64_t pageStart;
  int64_t offset;
  int64_t count;
};

}  // namespace

CDataMemoryStoreSocket::CDataMemoryStoreSocket(const CDataTraits& traits, int64_t pageSize)
    : CDataPullSocket(traits), CDataPushSocket(traits), mPageSize(CheckedPageSize(pageSize)) {}

CDataMemoryStoreSocket::~CDataMemoryStoreSocket() { delete[] mPages; }

void CDataMemoryStoreSocket::AddPage() {
  if (mPageCount == mPageCapacity) {
    if (mPageCapacity > INT32_MAX / 2) ThrowIfFailed(kResultOutOfMemory);
    const int32_t capacity = mPageCapacity == 0 ? 256 : 2 * mPageCapacity;
    auto* grown = new (std::nothrow) CDataBufferPtr[static_cast<size_t>(capacity)];
    if (grown == nullptr) ThrowIfFailed(kResultOutOfMemory);
    std::move(mPages, mPages + mPageCount, grown);
    delete[] mPages;
    mPages = grown;
    mPageCapacity = capacity;
  }
  mPages[mPageCount] = new CDataBuffer(GetTraits(), mPageSize);
  ++mPageCount;
  mLength += mPageSize;
}

bool CDataMemoryStoreSocket::Prepare(CDataSocketRequest& request, int64_t& count) {
  const int64_t position = request.position == kSeqPosition ? mPosition : request.position;
  count = std::max<int64_t>(request.requested, 0);
  // Pages are counted in 32 bits: the store covers at most INT32_MAX pages.
  int64_t limit = INT64_MAX;
  if (!CheckedMultiply(INT32_MAX, mPageSize, limit)) limit = INT64_MAX;
  if (position < 0 || position > limit || count > limit - position) {
    request.Complete(kSocketParameterError, 0);
    return false;
  }
  mPosition = position;
  while (mLength < position + count) AddPage();
  return true;
}

int64_t CDataMemoryStoreSocket::DoRead(CDataSocketRequest& request) {
  int64_t count = 0;
  if (!Prepare(request, count)) return request.transferred;
  int64_t done = 0;
  while (done < count) {
    const CPageSpan span(mPosition, mPageSize, count - done);
    CSidebandList sideband;
    CFramePointer frames = request.frames;
    frames.Advance(done);
    CDataSocketRequest sub(request, frames, span.count, span.offset, &sideband);
    const int64_t got = std::clamp<int64_t>(mPages[span.index]->Read(sub), 0, span.count);
    sideband.TransformPositions(span.pageStart, 1.0);
    request.GetSideband().MoveAll(sideband);
    mPosition += got;
    done += got;
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) break;
  }
  return request.Complete(kResultSuccess, done);
}

int64_t CDataMemoryStoreSocket::DoWrite(CDataSocketRequest& request) {
  int64_t count = 0;
  if (!Prepare(request, count)) return request.transferred;
  int64_t done = 0;
  while (done < count) {
    const CPageSpan span(mPosition, mPageSize, count - done);
    CSidebandList sideband = request.GetSideband().CopyRange(mPosition, mPosition + span.count);
    sideband.TransformPositions(-span.pageStart, 1.0);
    CFramePointer frames = request.frames;
    frames.Advance(done);
    CDataSocketRequest sub(request, frames, span.count, span.offset, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t put = std::clamp<int64_t>(mPages[span.index]->Write(sub), 0, span.count);
    mPosition += put;
    done += put;
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) break;
  }
  return request.Complete(kResultSuccess, done);
}
