#include "sockets/queues/low_latency_windowed_cache.h"

#include <algorithm>
#include <cstring>

#include "base/objects/result.h"
#include "sockets/core/socket_result.h"

namespace {

// The end of the window that starts at start, held within the int64 range.
int64_t WindowEnd(int64_t start, int64_t size) {
  return start > INT64_MAX - size ? INT64_MAX : start + size;
}

}  // namespace

CLowLatencyWindowedCache::COwnedSemaphore::COwnedSemaphore() {
  if (!semaphore.Create()) ThrowIfFailed(kResultOutOfMemory);
}

CLowLatencyWindowedCache::CLowLatencyWindowedCache(const CDataPullSocketPtr& source, bool centred,
                                                   bool prefetchOff, int32_t slotCount,
                                                   int32_t lead, int64_t windowSize)
    : CDataPullSocket(ThrowIfNull(source)->GetTraits()),
      mSource(source),
      mCentred(centred),
      mPrefetchOff(prefetchOff),
      mSlotCount(slotCount),
      mLead(lead),
      mWindowSize(windowSize),
      mFeedAgent(new CControlAgent()) {
  // The window count divides by the window size, and a cache without slots
  // could hold no window at all.
  if (lead > kMaxLead || lead >= slotCount || slotCount <= 0 || windowSize <= 0) {
    ThrowIfFailed(kSocketParameterError);
  }
  mSlots.resize(static_cast<size_t>(slotCount));
  for (CSlot& slot : mSlots) {
    slot.buffer = new CDataBuffer(GetTraits(), windowSize, CDataBuffer::kNoClear);
  }
  auto* feed = new CWindowStoreFeedThread(this);
  try {
    feed->Start();
  } catch (...) {
    delete feed;
    throw;
  }
}

CLowLatencyWindowedCache::~CLowLatencyWindowedCache() {
  mStop.semaphore.Release();
  // A load the feed thread is blocked in ends through its agent.
  mFeedAgent->Abort(kResultAbort);
  mAcknowledge.semaphore.Wait(-1);
}

void CLowLatencyWindowedCache::RunFeedLoop() {
  try {
    // One round every 50 ms; the stop request ends the wait at once.
    while (!mStop.semaphore.Wait(kFeedIntervalNs)) {
      MxScopedLock lock(&mLock.section);
      while (!mPrefetchOff) {
        const int64_t w = NextWindowToFetch();
        if (w < 0) break;
        LoadWindowLocked(w, mFeedAgent);
      }
    }
  } catch (...) {
    // A failed load ends the prefetching; reads still load their windows.
  }
  // The last touch of the cache: the destructor may finish from here on.
  mAcknowledge.semaphore.Release();
}

int64_t CLowLatencyWindowedCache::WindowCountLocked(int64_t length) const {
  return length <= 0 ? 0 : (length - 1) / mWindowSize + 1;
}

CLowLatencyWindowedCache::CWindowRange CLowLatencyWindowedCache::WantedRangeLocked(
    int64_t length) const {
  const int64_t current = mReadPosition / mWindowSize;
  int64_t first = mCentred ? current - mLead / 2 : current;
  int64_t last = first + mLead;
  first = std::max<int64_t>(first, 0);
  last = std::min(last, WindowCountLocked(length));
  first = std::min(first, last);
  return {first, last};
}

int32_t CLowLatencyWindowedCache::ChooseSlotLocked(int64_t length) const {
  const CWindowRange wanted = WantedRangeLocked(length);
  int32_t best = -1;
  int64_t bestAge = 0;
  for (int32_t i = 0; i < mSlotCount; ++i) {
    const CSlot& slot = mSlots[static_cast<size_t>(i)];
    if (slot.window < 0) return i;
    if (slot.window >= wanted.first && slot.window < wanted.last) continue;
    // Strictly older only: the earliest slot wins a tie, and the slot used
    // last (age 0) is never taken.
    const int64_t age = mUseCounter - slot.stamp;
    if (age > bestAge) {
      best = i;
      bestAge = age;
    }
  }
  return best;
}

CLowLatencyWindowedCache::CWindowRange CLowLatencyWindowedCache::ComputeWantedRange() {
  MxScopedLock lock(&mLock.section);
  return WantedRangeLocked(mSource->GetLength());
}

int32_t CLowLatencyWindowedCache::ChooseSlotToReplace() {
  MxScopedLock lock(&mLock.section);
  return ChooseSlotLocked(mSource->GetLength());
}

int64_t CLowLatencyWindowedCache::NextWindowToFetch() {
  MxScopedLock lock(&mLock.section);
  const CWindowRange wanted = WantedRangeLocked(mSource->GetLength());
  const int64_t span = wanted.last - wanted.first;
  if (span <= 0) return -1;
  // One bit per window of the range (the lead is at most 1024).
  uint8_t loaded[129];
  std::memset(loaded, 0, sizeof(loaded));
  for (const CSlot& slot : mSlots) {
    if (slot.window >= wanted.first && slot.window < wanted.last) {
      const int64_t bit = slot.window - wanted.first;
      loaded[bit / 8] = static_cast<uint8_t>(loaded[bit / 8] | (1u << (bit % 8)));
    }
  }
  for (int64_t bit = 0; bit < span;) {
    if (bit % 8 == 0 && loaded[bit / 8] == 0xFF) {
      bit += 8;
      continue;
    }
    if ((loaded[bit / 8] & (1u << (bit % 8))) == 0) return wanted.first + bit;
    ++bit;
  }
  return -1;
}

void CLowLatencyWindowedCache::LoadWindow(int64_t w) {
  MxScopedLock lock(&mLock.section);
  LoadWindowLocked(w, nullptr);
}

void CLowLatencyWindowedCache::LoadWindowLocked(int64_t w, const CAbstractControlAgentPtr& agent) {
  // Window w starts at stream position w * F, which must exist.
  if (w < 0 || w > INT64_MAX / mWindowSize) ThrowIfFailed(kSocketParameterError);
  const int64_t length = mSource->GetLength();
  const int32_t s = ChooseSlotLocked(length);
  if (s < 0) ThrowIfFailed(kSocketStateError);
  CSlot& slot = mSlots[static_cast<size_t>(s)];
  slot.window = w;
  slot.stamp = ++mUseCounter;
  slot.valid = 0;

  const int64_t F = mWindowSize;
  const int64_t start = w * F;
  int64_t n = std::min(F, WindowEnd(start, F) - start);
  if (length >= 0) n = std::min(n, length - start);
  CDataBuffer& buffer = *slot.buffer;
  buffer.GetSideband().Clear();
  try {
    if (n > 0) {
      if (agent != nullptr) agent->CheckAbort();
      CSidebandList arrived;
      CDataSocketRequest read(buffer.GetData(), n, start, &arrived, CSocketDeadline::Forever(),
                              agent, CDataSocketRequest::kRaiseUsual);
      n = std::clamp<int64_t>(mSource->Read(read), 0, n);
      // The window's tags count from its first frame, as its buffer's do.
      arrived.TrimToRange(start, start + n);
      arrived.TransformPositions(-start, 1.0);
      buffer.GetSideband().MoveAll(arrived);
    }
  } catch (...) {
    // The slot's frames are not the window's.
    slot.window = -1;
    buffer.GetSideband().Clear();
    throw;
  }
  n = std::max<int64_t>(n, 0);
  if (n < F) {
    CFramePointer tail = buffer.GetData();
    CFramePointer after;
    GetTraits().GetOps().Clear(after, tail.Advance(n), F - n);
  }
  slot.valid = n;
}

CLowLatencyWindowedCache::CSlot* CLowLatencyWindowedCache::FindSlotLocked(int64_t position) {
  for (CSlot& slot : mSlots) {
    if (slot.window < 0) continue;
    const int64_t start = slot.window * mWindowSize;
    if (start <= position && position < WindowEnd(start, mWindowSize)) return &slot;
  }
  return nullptr;
}

int64_t CLowLatencyWindowedCache::DoRead(CDataSocketRequest& request) {
  MxScopedLock lock(&mLock.section);
  if (request.position != kSeqPosition) {
    if (request.position < 0) return request.Complete(kSocketParameterError, 0);
    mReadPosition = request.position;
  }
  const int64_t length = mSource->GetLength();
  int64_t want = std::max<int64_t>(request.requested, 0);
  if (length >= 0) want = std::min(want, std::max<int64_t>(0, length - mReadPosition));

  int64_t done = 0;
  CFramePointer to = request.frames;
  while (done < want) {
    CSlot* slot = FindSlotLocked(mReadPosition);
    if (slot != nullptr) {
      const int64_t start = slot->window * mWindowSize;
      const int64_t offset = mReadPosition - start;
      // A window the source ended in holds no frames past that end.
      if (offset >= slot->valid) break;
      const int64_t n = std::min(want - done, slot->valid - offset);
      CDataSocketRequest sub(request, to, n, offset, nullptr);
      const int64_t t = std::clamp<int64_t>(slot->buffer->Read(sub), 0, n);
      sub.GetSideband().TransformPositions(start, 1.0);
      request.GetSideband().MoveAll(sub.GetSideband());
      to.Advance(t);
      slot->stamp = ++mUseCounter;
      mReadPosition += t;
      done += t;
      if (request.MergeSubRequest(sub, done) >= 0) continue;
      if (done >= want) break;
    }
    if (request.result < 0) break;
    LoadWindowLocked(mReadPosition / mWindowSize, nullptr);
  }
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

int64_t CLowLatencyWindowedCache::DoGetLength() {
  // Under the lock: the feed thread may be reading the source.
  MxScopedLock lock(&mLock.section);
  return mSource->GetLength();
}

int64_t CLowLatencyWindowedCache::GetWindowCount() {
  MxScopedLock lock(&mLock.section);
  return WindowCountLocked(mSource->GetLength());
}

int64_t CLowLatencyWindowedCache::GetSlotWindow(int32_t slot) {
  MxScopedLock lock(&mLock.section);
  if (slot < 0 || slot >= mSlotCount) return -1;
  return mSlots[static_cast<size_t>(slot)].window;
}

int64_t CLowLatencyWindowedCache::GetReadPosition() {
  MxScopedLock lock(&mLock.section);
  return mReadPosition;
}
