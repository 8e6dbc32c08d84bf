#include "audio/sockets/sound_bufferizers.h"

#include <algorithm>

#include "base/objects/exact_class.h"
#include "base/objects/result.h"
#include "sockets/buffers/data_buffer_traits.h"

namespace {

// The sound traits a write request carries in its attachment, or null.
const CSoundTraits* AttachedSoundTraits(const CDataSocketRequest& request) {
  if (request.attachmentKind != kAttachSoundTraits) return nullptr;
  return static_cast<const CSoundTraits*>(request.attachment);
}

// The traits a write carries, kept for the hooks that write calls. One
// bufferizer may take writes from several threads at once (a joiner takes
// the output of every pipeline run), so they are kept per thread, with the
// bufferizer whose write they belong to.
struct CWriteTraitsSlot {
  const void* owner = nullptr;
  const CSoundTraits* traits = nullptr;
};
thread_local CWriteTraitsSlot tSoundWriteTraits;

// Sets the slot for one write and puts back what it held however the write
// ends (writes nest when one bufferizer feeds another).
class CWriteTraitsScope {
 public:
  CWriteTraitsScope(const void* owner, const CDataSocketRequest& request) : mSaved(tSoundWriteTraits) {
    tSoundWriteTraits = CWriteTraitsSlot{owner, AttachedSoundTraits(request)};
  }
  ~CWriteTraitsScope() { tSoundWriteTraits = mSaved; }
  CWriteTraitsScope(const CWriteTraitsScope&) = delete;
  CWriteTraitsScope& operator=(const CWriteTraitsScope&) = delete;

 private:
  CWriteTraitsSlot mSaved;
};

// The largest buffer, in bytes of frames, that a bufferizer keeps for reuse.
constexpr int64_t kMaxPooledFrameBytes = 64 * 1024;

bool IsSoundBufferArray(const CFramePointer& frames) {
  return frames.data != nullptr &&
         frames.traits.ops == &CCountedPtrFrameOps<CSoundBuffer>::GetSingleton();
}

}  // namespace

// ---- CSoundBufferStock

UlqResult CSoundBufferStock::Make(CSoundBufferPtr& out, const CSoundTraits& traits, int64_t count,
                                  const CFramePointer& source, const CSidebandList* sideband) {
  const auto makeNew = [&](CSoundBufferPtr* keep) {
    CSoundBufferPtr made;
    const UlqResult code =
        CSoundBuffer::Create(made, traits, count, source, CDataBuffer::kGrowable, sideband);
    if (code == kResultSuccess) {
      out = made;
      if (keep != nullptr) *keep = made;
    }
    return code;
  };
  if (count > kMaxPooledFrameBytes / std::max<int64_t>(source.traits.unitSize, 1)) return makeNew(nullptr);
  // An idle buffer of these traits and the very length first: its storage
  // then stays.
  CSoundBufferPtr* idle = nullptr;
  CSoundBufferPtr* empty = nullptr;
  for (CSoundBufferPtr& slot : mSlots) {
    if (slot == nullptr) {
      if (empty == nullptr) empty = &slot;
      continue;
    }
    if (!slot->IsHeldOnlyByCaller()) continue;
    const CSoundTraits& own = slot->GetSoundTraits();
    if (own.GetSampleType() != traits.GetSampleType() ||
        own.GetChannelCount() != traits.GetChannelCount() ||
        own.GetSampleRate() != traits.GetSampleRate()) {
      // Of another format (writes that bring their own): made room for.
      if (empty == nullptr) empty = &slot;
      continue;
    }
    if (idle == nullptr || slot->GetDataLength() == count) idle = &slot;
    if (slot->GetDataLength() == count) break;
  }
  if (idle != nullptr) {
    if ((*idle)->Refill(count, source, sideband) == kResultSuccess) {
      out = *idle;
      return kResultSuccess;
    }
    // Half refilled, or not of these frames: made anew instead.
    idle->Clear();
    if (empty == nullptr) empty = idle;
  }
  if (empty != nullptr) empty->Clear();
  return makeNew(empty);
}

// ---- CSoundBufferizerPushHelper

CSoundBufferizerPushHelper::CSoundBufferizerPushHelper(const CSoundTraits& traits)
    : CSoundPushSocket(traits) {}

int64_t CSoundBufferizerPushHelper::FillBuffer(CDataBufferPtr& buffer,
                                               CDataSocketRequest& request) {
  const CSoundTraits* attached = AttachedSoundTraits(request);
  if (attached == nullptr && tSoundWriteTraits.owner == this) attached = tSoundWriteTraits.traits;
  const CSoundTraits& traits = attached != nullptr ? *attached : GetSoundTraits();
  CSoundBufferPtr made;
  UlqResult code;
  std::unique_lock<std::mutex> stock(mStockLock, std::try_to_lock);
  if (stock.owns_lock()) {
    code = mStock.Make(made, traits, request.requested, request.frames, &request.GetSideband());
  } else {
    code = CSoundBuffer::Create(made, traits, request.requested, request.frames,
                                CDataBuffer::kGrowable, &request.GetSideband());
  }
  buffer = made.Get();
  return request.Complete(code, code == kResultSuccess ? request.requested : 0);
}

int64_t CSoundBufferizerPushHelper::WriteBuffer(CDataSocketRequest& request,
                                                const CDataBufferPtr& buffer, int64_t position,
                                                CDataPushSocket* target) {
  if (target == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return 0;
  }
  // Every buffer of these sockets is a plain CSoundBuffer: the class graph
  // is searched only for another kind.
  CSoundBufferPtr element(DynamicCastExpecting<CSoundBuffer>(buffer.Get()));
  CSidebandList none;
  CDataSocketRequest write(request, ViewOfPointer(element, CSoundBuffer::GetDataTraits()), 1,
                           position, &none);
  write.flags |= CDataSocketRequest::kSubRequest;
  const int64_t accepted = target->Write(write);
  request.MergeSubRequest(write, request.transferred);
  return accepted;
}

// ---- CSoundBufferizerPushSocket

CSoundBufferizerPushSocket::CSoundBufferizerPushSocket(const CSoundTraits& traits,
                                                       const CDataPushSocketPtr& target,
                                                       int64_t targetPosition, bool stamp)
    : CSoundBufferizerPushHelper(traits),
      CDataBufferizerPushSocket(SoundDataTraits(traits), target, targetPosition, stamp) {}

int64_t CSoundBufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  // An empty buffer would travel the whole road for nothing.
  if (request.requested < 1) return request.Complete(kResultSuccess, 0);
  CWriteTraitsScope scope(static_cast<CSoundBufferizerPushHelper*>(this), request);
  return CDataBufferizerPushSocket::DoWrite(request);
}

// ---- CSoundTagBufferizerPushSocket

CSoundTagBufferizerPushSocket::CSoundTagBufferizerPushSocket(const CSoundTraits& traits,
                                                             const CDataPushSocketPtr& target,
                                                             DataBoundaryTest isBoundary,
                                                             int64_t targetPosition, bool skip)
    : CSoundBufferizerPushHelper(traits),
      CDataTagBufferizerPushSocket(SoundDataTraits(traits), target, isBoundary, targetPosition,
                                   skip) {}

int64_t CSoundTagBufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  CWriteTraitsScope scope(static_cast<CSoundBufferizerPushHelper*>(this), request);
  return CDataTagBufferizerPushSocket::DoWrite(request);
}

// ---- CSoundBufferizerPullHelper

UlqResult CSoundBufferizerPullHelper::NewBuffer(CDataBufferPtr& buffer, int64_t count,
                                                const CFramePointer& descriptor,
                                                const CSidebandList& sideband) {
  CSoundBufferPtr made;
  const UlqResult code = mStock.Make(made, *this, count, descriptor, &sideband);
  if (code == kResultSuccess) buffer = made.Get();
  return code;
}

UlqResult CSoundBufferizerPullHelper::StoreBuffer(CDataSocketRequest& request, int64_t index,
                                                  const CDataBufferPtr& buffer) {
  CSoundBufferPtr element(DynamicCastExpecting<CSoundBuffer>(buffer.Get()));
  if (!IsSoundBufferArray(request.frames) || element == nullptr || index < 0 ||
      index >= request.requested) {
    return kSocketStateError;
  }
  CFramePointer at = request.frames;
  at.Advance(index).Copy(ViewOfPointer(element, request.frames.traits), 1);
  return kResultSuccess;
}

// ---- CSoundBufferizerPullSocket

CSoundBufferizerPullSocket::CSoundBufferizerPullSocket(const CSoundPullSocketPtr& source,
                                                       int64_t framesPerBuffer,
                                                       int64_t sourcePosition)
    : CSoundBufferizerPullHelper(ThrowIfNull(source)->GetSoundTraits()),
      CDataBufferizerPullSocket(source, framesPerBuffer, sourcePosition,
                                CSoundBuffer::GetDataTraits()) {}

// ---- CSoundTagBufferizerPullSocket

CSoundTagBufferizerPullSocket::CSoundTagBufferizerPullSocket(const CSoundPullSocketPtr& source,
                                                             DataBoundaryTest isBoundary,
                                                             int64_t chunk,
                                                             int64_t startPosition, bool skip)
    : CSoundBufferizerPullHelper(ThrowIfNull(source)->GetSoundTraits()),
      CDataTagBufferizerPullSocket(source, isBoundary, chunk, startPosition, skip,
                                   CSoundBuffer::GetDataTraits()) {}
