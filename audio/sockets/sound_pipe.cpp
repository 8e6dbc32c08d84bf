#include "audio/sockets/sound_pipe.h"

#include "audio/sockets/sound_buffer.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"

namespace {

// The largest buffer kept for another write, and how many a socket keeps
// idle: a burst of writes must not pin its memory for the life of the pipe.
constexpr int64_t kMaxRecycledFrameBytes = 64 * 1024;
constexpr int32_t kRecycledBufferLimit = 16;

// A sound buffer that goes back to the socket that made it when its last
// reference goes (usually on the reading thread) instead of to the heap.
class CRecycledSoundBuffer final : public CSoundBuffer, public CRecycledCountedObject {
 public:
  CRecycledSoundBuffer(const CRecycledCountedObjectStorePtr& store, const CSoundTraits& traits,
                       int64_t frames, const CFramePointer& source, const CSidebandList* sideband)
      : CSoundBuffer(traits, frames, source, CDataBuffer::kNoClear, sideband),
        CRecycledCountedObject(store) {}

  void OnFinalRelease() override { CRecycledCountedObject::OnFinalRelease(); }

  // The tags go with the last reader; a large buffer goes to the heap.
  bool PrepareToRecycle() override {
    const CFrameArray& frames = GetFrames();
    if (frames.GetByteSize(frames.count) > kMaxRecycledFrameBytes) return false;
    GetSideband().Clear();
    return true;
  }

  // Makes the buffer what a new one of these frames would be: the frames
  // copied (the storage stays when the length does), the sideband copied,
  // and the cursor, position and sideband base of a new buffer.
  UlqResult Refill(const CFramePointer& source, int64_t length, const CSidebandList& sideband) {
    const UlqResult code = GetDataLength() == length ? kResultSuccess : SetLength(length);
    if (code < 0) return code;
    if (length > 0) GetData().Copy(source, length);
    SetCursor(0);
    SetPosition(kSeqPosition);
    CSidebandList& own = GetSideband();
    own.SetBasePosition(0);
    try {
      own = sideband;
    } catch (...) {
      own.Clear();
      return CodeOfCurrentException();
    }
    return kResultSuccess;
  }
};

}  // namespace

// ---- CSoundQueue

CSoundQueue::CSoundQueue(const CSoundTraits& traits, int32_t capacity, bool keepUsage,
                         const CAbstractControlAgentPtr& agent, const char* name,
                         int64_t ceilingFrames)
    : CDataQueue(SoundDataTraits(traits), capacity, keepUsage, agent, nullptr, name),
      CSoundTraits(traits),
      mCeiling(ceilingFrames >= 1 ? ceilingFrames : kNoCeiling) {}

CSoundQueue::~CSoundQueue() = default;

UlqResult CSoundQueue::Put(const CDataBufferPtr& item, bool front) {
  const UlqResult code = CDataQueue::Put(item, front);
  if (code != kResultSuccess || mCeiling == kNoCeiling) return code;
  CDataBufferPtr dropped;
  {
    CControlAgentLock lock(GetAgent());
    bool logEpisode = false;
    int64_t droppedFrames = 0;
    while (GetQueuedLength() > mCeiling && CountLocked() > 1) {
      // The item just put stays: at the back it is never the head, at the
      // front it is skipped.
      int32_t slot = GetHeadSlotLocked();
      if (front && GetSlotLocked(slot) == item.Get()) slot = NextSlotLocked(slot);
      RemoveSlotLocked(lock, slot, dropped);
      droppedFrames += dropped->GetDataLength();
      mDroppedBuffers.fetch_add(1, std::memory_order_relaxed);
      mDroppedFrames.fetch_add(dropped->GetDataLength(), std::memory_order_relaxed);
      dropped = nullptr;
      if (!mDropping) logEpisode = true;
      mDropping = true;
    }
    if (droppedFrames == 0) mDropping = false;
    lock.Unlock();
    if (logEpisode) {
      GlobalLogPrintf(TARNIX_FUNCTION_NAME, kLogWarning,
                      "Sound queue %s: reader behind, dropping the oldest sound above %lld frames",
                      GetName().IsEmpty() ? "(unnamed)" : GetName().GetText(),
                      static_cast<long long>(mCeiling));
    }
  }
  return code;
}

// ---- sockets

CSoundQueueInputSocket::CSoundQueueInputSocket(CSoundQueue* queue, int64_t frameLimit)
    : CSoundPullSocket(*ThrowIfNull(queue)), CDataQueueInputSocket(queue, frameLimit) {}

CSoundQueueOutputSocket::CSoundQueueOutputSocket(CSoundQueue* queue, bool front)
    : CSoundPushSocket(*ThrowIfNull(queue)), CDataQueueOutputSocket(queue, front) {}

CSoundQueueOutputSocket::~CSoundQueueOutputSocket() = default;

int64_t CSoundQueueOutputSocket::MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  // Frames of the queue's kind, with storage, into a queue without room:
  // the buffer is a recycled one when one has come back, else a new one
  // that will come back.
  CDataQueue* queue = GetQueue();
  if (request.frames.data != nullptr && request.requested >= 0 &&
      request.frames.traits == CDataQueueOutputSocket::GetTraits() && queue->GetHeadRoom() == 0 &&
      queue->GetTailRoom() == 0) {
    if (mBufferStore == nullptr) {
      CRecycledCountedObjectStore* store = nullptr;
      SafeNewRaw(&store, CRecycledCountedObjectStorePtr());
      if (store != nullptr) {
        mBufferStore = store;
        store->SetPoolLimit(kRecycledBufferLimit);
      }
    }
    if (mBufferStore != nullptr) {
      CRecycledCountedObjectPtr idle;
      mBufferStore->Take(idle, false);
      UlqResult code = kResultSuccess;
      if (idle != nullptr) {
        auto* reused = static_cast<CRecycledSoundBuffer*>(idle.Get());
        code = reused->Refill(request.frames, request.requested, request.GetSideband());
        if (code >= 0) out = CDataBufferPtr(static_cast<CDataBuffer*>(reused));
      } else {
        CRecycledSoundBuffer* made = nullptr;
        code = SafeNewRaw(&made, mBufferStore, GetSoundTraits(), request.requested,
                          request.frames, &request.GetSideband());
        if (made != nullptr) out = CDataBufferPtr(static_cast<CDataBuffer*>(made));
      }
      request.SetResult(code, request.requested);
      return request.Finish();
    }
  }
  CSoundBufferPtr buffer;
  const UlqResult code =
      CSoundBuffer::Create(buffer, GetSoundTraits(), request.requested, request.frames,
                           CDataBuffer::kNoClear, &request.GetSideband(), GetQueue()->GetHeadRoom(),
                           GetQueue()->GetTailRoom());
  if (buffer != nullptr) out = CDataBufferPtr(static_cast<CDataBuffer*>(buffer.Get()));
  request.SetResult(code, request.requested);
  return request.Finish();
}

// ---- CSoundPipe

CSoundPipe::CSoundPipe(const CSoundTraits& traits, int64_t frameLimit, int32_t capacity,
                       bool keepUsage, const CAbstractControlAgentPtr& agent, bool front,
                       const char* name, int64_t ceilingFrames)
    : CSoundQueue(traits, capacity, keepUsage, agent, name, ceilingFrames),
      CSoundQueueInputSocket(this, frameLimit),
      CSoundQueueOutputSocket(this, front) {}

CSoundPipe::~CSoundPipe() = default;

void CSoundPipe::Reset() {
  ResetTotal();
  CSoundQueueInputSocket::Close();
}

void CSoundPipe::PrintPipeFields(CStringBuilder& text) const {
  const CStringBuilder& name = GetName();
  if (!name.IsEmpty()) {
    text << "Name:" << name;
  } else {
    text.AppendFormat(31, "@%p", static_cast<const void*>(static_cast<const CSoundQueue*>(this)));
  }
}

void CSoundPipe::Print(CStringBuilder& text) const {
  text << "[CSoundPipe ";
  PrintPipeFields(text);
  text << "]";
}
