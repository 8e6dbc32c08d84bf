/*
 * Passes sound between threads through a queue of counted buffers and can bound the frames that
 * wait there. A write goes through MakeBuffer, which copies the frames into a new sound buffer,
 * and then through Put, which drops older buffers above the ceiling. The pipe is the queue and
 * both of its sockets in one object, so they share one lifetime.
 */
#include "audio/sockets/sound_pipe.h"

#include "audio/sockets/sound_buffer.h"
#include "base/logging/relay_logger.h"
#include "base/objects/result.h"

// ---- CSoundQueue

CSoundQueue::CSoundQueue(const CSoundTraits& traits, int32_t capacity, bool keepUsage,
                         const CAbstractControlAgentPtr& agent, const char* name,
                         int64_t ceilingFrames)
    : CDataQueue(SoundDataTraits(traits), capacity, keepUsage, agent, nullptr, name),
      CSoundTraits(traits),
      mCeiling(ceilingFrames >= 1 ? ceilingFrames : kNoCeiling) {}

CSoundQueue::~CSoundQueue() = default;

// With a ceiling of 1000 and puts of 400 frames, the third put makes 1200, one buffer goes and 800
// stay. The result is the base put's: drops are not reported to the writer.
UlqResult CSoundQueue::Put(const CDataBufferPtr& item, bool front) {
  const UlqResult code = CDataQueue::Put(item, front);
  if (code != kResultSuccess || mCeiling == kNoCeiling) return code;
  CDataBufferPtr dropped;
  {
    // The base put has returned, so a reader may have taken buffers since; the length is read
    // afresh under this lock.
    CControlAgentLock lock(GetAgent());
    bool logEpisode = false;
    int64_t droppedFrames = 0;
    // The count test keeps a lone buffer even when it alone exceeds the ceiling.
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
    // Only a put that drops nothing ends the episode, so a steady overflow logs once.
    if (droppedFrames == 0) mDropping = false;
    // Logging happens outside the lock, so a slow logger does not hold up readers or writers.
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

int64_t CSoundQueueOutputSocket::MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  CSoundBufferPtr buffer;
  const UlqResult code =
      CSoundBuffer::Create(buffer, GetSoundTraits(), request.requested, request.frames,
                           CDataBuffer::kNoClear, &request.GetSideband(), GetQueue()->GetHeadRoom(),
                           GetQueue()->GetTailRoom());
  // Without a buffer, out stays untouched and the failure code travels in the request.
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
    // The base classes lie at different addresses in the object; fixing one gives the same text
    // through each face.
    text.AppendFormat(31, "@%p", static_cast<const void*>(static_cast<const CSoundQueue*>(this)));
  }
}

void CSoundPipe::Print(CStringBuilder& text) const {
  text << "[CSoundPipe ";
  PrintPipeFields(text);
  text << "]";
}
