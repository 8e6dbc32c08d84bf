/*
 * Serves a source in fixed chunks through a sliding window. The first fill reads from frame 0;
 * after that GetChunk moves the window to follow the wanted chunk, keeps the frames that the old
 * and new windows share and has LoadChunks read the rest. DoRead copies its frames out of the
 * chunks GetChunk returns. The frame array holds three silent chunks, the window, and three silent
 * chunks again. The length may be unknown at first; a short read settles it, and the chunk count
 * follows.
 */
#include "audio/sockets/sound_chunky_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/objects/result.h"

namespace {

constexpr int32_t kUnknownChunkCount = 0x7FFF0000;

// The window frames must be addressable with int64 and allocatable.
int64_t ChunkyFrameCount(int32_t window, int64_t chunk) {
  // The margins of three chunks on each side make the 6. The sum is taken in int64, so a huge
  // window cannot overflow it. Window 3 with chunk 4096 gives 9 * 4096 = 36864 frames.
  if (window < 1 || chunk < 1 ||
      chunk > (std::numeric_limits<int32_t>::max() / 8) / (static_cast<int64_t>(window) + 6)) {
    ThrowIfFailed(kSocketParameterError);
  }
  return (static_cast<int64_t>(window) + 6) * chunk;
}

}  // namespace

// ---- CSoundChunkyInputBuffer

CSoundChunkyInputBuffer::CSoundChunkyInputBuffer(const CSoundPullSocketPtr& source,
                                                 int32_t window, int64_t chunk, bool fillNow)
    : CSoundPullSocket(ThrowIfNull(source)->CDataPullSocket::GetTraits(), ThrowIfNull(source)->GetSoundTraits()),
      mSource(source),
      mLength(source->GetLength()),
      mMargin(3 * chunk),
      mWindow(window),
      mChunk(chunk) {
  // Any negative length becomes kSeqPosition, the one value the code below tests for as an unknown
  // length.
  if (mLength < 0) mLength = kSeqPosition;
  CFrameArray::Allocate(mFrames, CFramePointer(CDataPullSocket::GetTraits(), nullptr),
                        ChunkyFrameCount(window, chunk), true);
  // Divides by mChunk, so it has to follow the allocation, where ChunkyFrameCount refuses a chunk
  // below 1.
  SetChunkCount();
  if (fillNow) {
    CDataSocketRequest request(CFramePointer(), 0, kSeqPosition, nullptr, CSocketDeadline(),
                               nullptr, 0);
    ThrowIfFailed(Prime(request));
  }
}

void CSoundChunkyInputBuffer::SetChunkCount() {
  if (mLength == kSeqPosition) {
    mChunkCount = kUnknownChunkCount;
    return;
  }
  // Rounds up: 10000 frames in chunks of 4096 make 9999 / 4096 + 1 = 3. An empty stream still
  // counts as one chunk, so GetChunk has a last index to fall back on.
  const int64_t count = mLength <= 0 ? 1 : (mLength - 1) / mChunk + 1;
  mChunkCount = static_cast<int32_t>(std::min<int64_t>(count, kUnknownChunkCount));
}

void CSoundChunkyInputBuffer::ClearWindowFrames(int64_t from, int64_t count) {
  if (count <= 0) return;
  CFramePointer at = mFrames;
  at.Advance(from);
  CFramePointer end;
  at.traits.GetOps().Clear(end, at, count);
}

UlqResult CSoundChunkyInputBuffer::Prime(CDataSocketRequest& request) {
  if (mPrimed) return kResultSuccess;
  const int64_t windowFrames = mWindow * mChunk;
  int64_t d = windowFrames;
  if (mLength != kSeqPosition && mLength < d) d = std::max<int64_t>(mLength, 0);
  ClearWindowFrames(0, mMargin);
  ClearWindowFrames(mMargin + d, windowFrames - d);
  ClearWindowFrames(mMargin + windowFrames, mMargin);
  CFramePointer into = mFrames;
  into.Advance(mMargin);
  CDataSocketRequest read(request, into, d, 0, &mSideband);
  const int64_t got = std::max<int64_t>(d > 0 ? mSource->Read(read) : 0, 0);
  // Fewer frames than asked for end the stream there: 5000 out of 12288 set the length to 5000
  // and, with chunk 4096, the count to 2.
  if (got < d) {
    ClearWindowFrames(mMargin + got, d - got);
    mLength = got;
    SetChunkCount();
  }
  // Set whatever the read answered, so a failure is reported by this call only. End of stream and
  // an I/O error are taken as a short stream and not as a failure.
  mPrimed = true;
  const UlqResult code = d > 0 ? read.result : kResultSuccess;
  return code == kSocketEndOfStream || code == kSocketIOError ? kResultSuccess : code;
}

bool CSoundChunkyInputBuffer::LoadChunks(CDataSocketRequest& request, int32_t index,
                                         int32_t count) {
  const int64_t position = static_cast<int64_t>(index) * mChunk;
  // mFirst must already be the new first chunk here, since slots are counted from it.
  const int64_t slot = mMargin + static_cast<int64_t>(index - mFirst) * mChunk;
  const int64_t room = count * mChunk;
  int64_t wanted = room;
  if (mLength != kSeqPosition) wanted = std::clamp<int64_t>(mLength - position, 0, room);
  CFramePointer into = mFrames;
  into.Advance(slot);
  CSidebandList loaded;
  int64_t got = 0;
  UlqResult code = kResultSuccess;
  if (wanted > 0) {
    CDataSocketRequest read(request, into, wanted, position, &loaded);
    got = std::max<int64_t>(mSource->Read(read), 0);
    code = read.result;
  }
  ClearWindowFrames(slot + got, room - got);
  mSideband.InsertAll(loaded);
  if (code < 0 && code != kSocketEndOfStream && code != kSocketIOError) {
    request.SetResult(code, -1);
    return false;
  }
  if (got < wanted || (mLength == kSeqPosition && got < room)) {
    mLength = position + got;
    SetChunkCount();
  }
  return true;
}

CFramePointer CSoundChunkyInputBuffer::GetChunk(CDataSocketRequest& request, int32_t index) {
  const CFramePointer failed(CDataPullSocket::GetTraits(), nullptr);
  if (!mPrimed) {
    const UlqResult code = Prime(request);
    if (code < 0) {
      request.SetResult(code, -1);
      return failed;
    }
  }
  request.GetSideband().Clear();
  const int32_t k = mChunkCount;
  // An index outside the stream is moved to the nearest real chunk for placing the window, and
  // shift leads from there into silence: with 3 chunks, index 5 becomes 2 with shift 2, and -7
  // becomes 0 with shift -2.
  int32_t shift = 0;
  if (index < 0) {
    shift = std::max(index, -2);
    index = 0;
  } else if (index >= k) {
    shift = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(index) - k + 1, 2));
    index = k - 1;
  }
  const int32_t w = mWindow;
  int64_t first = mFirst;
  // The neighbours index - 1 and index + 1 are wanted too. With window 3 at 0, chunk 3 also needs
  // 4, so first becomes 2; chunk 2 then needs 1, so first becomes 2 - 3 + 2 = 1.
  if (std::max(index - 1, 0) < mFirst) {
    first = static_cast<int64_t>(index) - w + 2;
  } else if (static_cast<int64_t>(mFirst) + w < std::min<int64_t>(k, static_cast<int64_t>(index) + 2)) {
    first = index - 1;
  }
  first = std::max<int64_t>(std::min<int64_t>(first, static_cast<int64_t>(k) - w), 0);
  if (first != mFirst) {
    const int64_t delta = first - mFirst;
    const int32_t oldFirst = mFirst;
    mFirst = static_cast<int32_t>(first);
    mSideband.TrimToRange(first * mChunk, (first + w) * mChunk);
    bool loaded;
    if (std::llabs(delta) < w) {
      // Keep the chunks both windows hold; read only the new ones.
      const int64_t kept = (w - std::llabs(delta)) * mChunk;
      CFramePointer from = mFrames;
      CFramePointer to = mFrames;
      from.Advance(mMargin + (delta > 0 ? delta * mChunk : 0));
      to.Advance(mMargin + (delta > 0 ? 0 : -delta * mChunk));
      CFramePointer end;
      to.traits.GetOps().Copy(end, to, from, kept);
      loaded = delta > 0 ? LoadChunks(request, oldFirst + w, static_cast<int32_t>(delta))
                         : LoadChunks(request, mFirst, static_cast<int32_t>(-delta));
    } else {
      loaded = LoadChunks(request, mFirst, w);
    }
    if (!loaded) return failed;
  }
  request.GetSideband().InsertAll(
      mSideband.CopyRange(static_cast<int64_t>(index) * mChunk, (static_cast<int64_t>(index) + 1) * mChunk));
  CFramePointer chunk = mFrames;
  // The pointer leads into the shared window and holds these frames only until the window next
  // moves.
  chunk.Advance(mMargin + (static_cast<int64_t>(index) + shift - mFirst) * mChunk);
  return chunk;
}

int64_t CSoundChunkyInputBuffer::DoRead(CDataSocketRequest& request) {
  const bool sequential = request.position < 0;
  const int64_t start = sequential ? mReadPosition : request.position;
  int64_t done = 0;
  CFramePointer out = request.frames;
  while (done < request.requested) {
    const int64_t at = start + done;
    int64_t wanted = request.requested - done;
    if (mLength != kSeqPosition) wanted = std::min(wanted, mLength - at);
    const int64_t index = at / mChunk;
    if (wanted <= 0 || index > std::numeric_limits<int32_t>::max()) break;
    CDataSocketRequest chunkRequest(request, CFramePointer(), 0, kSeqPosition, nullptr);
    const CFramePointer chunk = GetChunk(chunkRequest, static_cast<int32_t>(index));
    if (chunk.data == nullptr) {
      request.MergeSubRequest(chunkRequest, 0);
      break;
    }
    // The length may have become known while the chunk was loaded.
    if (mLength != kSeqPosition) wanted = std::min(wanted, mLength - at);
    const int64_t offset = at - index * mChunk;
    // From position 0 with chunk 16, 30 frames take 16 and 14; the next sequential read starts at
    // offset 14 and takes 2, 16 and 12 for another 30.
    const int64_t n = std::min(wanted, mChunk - offset);
    if (n <= 0) break;
    CFramePointer from = chunk;
    from.Advance(offset);
    if (out.data != nullptr) out = out.Copy(from, n);
    request.GetSideband().InsertAll(mSideband.CopyRange(at, at + n));
    done += n;
  }
  if (sequential) mReadPosition += done;
  return request.Complete(kResultSuccess, done);
}

// ---- CSoundReRandomizerPullSocket

CSoundReRandomizerPullSocket::CSoundReRandomizerPullSocket(const CSoundPullSocketPtr& source)
    : CSoundPullSocket(ThrowIfNull(source)->CDataPullSocket::GetTraits(), ThrowIfNull(source)->GetSoundTraits()),
      CDataReRandomizerPullSocket(CDataPullSocketPtr(static_cast<CDataPullSocket*>(source.Get()))),
      mSource(source) {}
