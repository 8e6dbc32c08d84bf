#pragma once
// Handing sound from one thread to another.
//
//   CSoundQueue              a CDataQueue of counted sound buffers that
//                            knows its sound format
//   CSoundQueueInputSocket   its read side, a sound pull socket
//   CSoundQueueOutputSocket  its write side: every write is copied into a
//                            new CSoundBuffer and queued, so the writer may
//                            reuse its memory as soon as the write returns
//   CSoundPipe               one counted object that is the queue and both
//                            sockets
//
//   CCountedPtr<CSoundPipe> pipe(new CSoundPipe(traits, kSeqPosition, 8));
//   writer:  pipe->GetOutputSocket()->Write(frames, n, kSeqPosition, ...);
//   reader:  pipe->GetInputSocket()->Read(frames, n, kSeqPosition, ...);
//
// A queue may be given a ceiling in frames: a reader that stalls must not
// grow the memory without end, so past the ceiling the oldest queued buffer
// is dropped and counted (one log line per episode of drops).
#include <cstdint>

#include "audio/sockets/sound_socket.h"
#include "sockets/queues/data_pipe.h"
#include "sockets/queues/data_queue.h"

class CSoundQueue : public CDataQueue, public CSoundTraits {
 public:
  // No ceiling.
  static constexpr int64_t kNoCeiling = -1;

  // The queue of frames of the traits' size (0x8C000004 thrown when that
  // does not fit). ceilingFrames >= 1 bounds the queued frames.
  CSoundQueue(const CSoundTraits& traits, int32_t capacity, bool keepUsage,
              const CAbstractControlAgentPtr& agent, const char* name,
              int64_t ceilingFrames = kNoCeiling);
  ~CSoundQueue() override;

  // The data queue's put; past the ceiling the oldest buffers go (never the
  // one just put).
  UlqResult Put(const CDataBufferPtr& item, bool front) override;

  int64_t GetCeiling() const { return mCeiling; }
  // Buffers and frames dropped at the ceiling so far.
  int64_t GetDroppedBuffers() const { return mDroppedBuffers.load(std::memory_order_relaxed); }
  int64_t GetDroppedFrames() const { return mDroppedFrames.load(std::memory_order_relaxed); }

 private:
  int64_t mCeiling;
  std::atomic<int64_t> mDroppedBuffers{0};
  std::atomic<int64_t> mDroppedFrames{0};
  bool mDropping = false;  // an episode of drops is going on (under the lock)
};

class CSoundQueueInputSocket : public CSoundPullSocket, public CDataQueueInputSocket {
 public:
  CSoundQueueInputSocket(CSoundQueue* queue, int64_t frameLimit);

  int64_t Read(CDataSocketRequest& request) override { return CDataQueueInputSocket::Read(request); }
  int64_t GetLength() override { return CDataQueueInputSocket::GetLength(); }
  int64_t PumpTo(const CCountedPtr<CDataPushSocket>& target, CDataSocketRequest& request,
                 int64_t targetPosition, int64_t maxChunk, Progress* progress, int32_t option,
                 const char* name) override {
    return CDataQueueInputSocket::PumpTo(target, request, targetPosition, maxChunk, progress,
                                         option, name);
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    return CDataQueueInputSocket::DoRead(request);
  }
  int64_t DoGetLength() override { return CDataQueueInputSocket::DoGetLength(); }
};

class CSoundQueueOutputSocket : public CSoundPushSocket, public CDataQueueOutputSocket {
 public:
  CSoundQueueOutputSocket(CSoundQueue* queue, bool front);

  int64_t Write(CDataSocketRequest& request) override {
    return CDataQueueOutputSocket::Write(request);
  }
  int32_t Flush(bool complete) override { return CDataQueueOutputSocket::Flush(complete); }
  // A CSoundBuffer holding a copy of the frames and their sideband.
  int64_t MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request) override;

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override {
    return CDataQueueOutputSocket::DoWrite(request);
  }
  int32_t DoFlush(bool complete) override { return CDataQueueOutputSocket::DoFlush(complete); }
};

class CSoundPipe : public CSoundQueue, public CSoundQueueInputSocket, public CSoundQueueOutputSocket {
 public:
  // Without an agent the pipe makes its own. ceilingFrames: as the queue's.
  CSoundPipe(const CSoundTraits& traits, int64_t frameLimit, int32_t capacity,
             bool keepUsage = false, const CAbstractControlAgentPtr& agent = nullptr,
             bool front = false, const char* name = nullptr,
             int64_t ceilingFrames = CSoundQueue::kNoCeiling);
  ~CSoundPipe() override;

  // The writer's total back to 0, then the reader's Close: queued buffers
  // are released, a blocked reader ends with end of stream, and reads and
  // writes start at position 0 again.
  virtual void Reset();
  // "Name:" and the name, or the address as "@%p" without a name.
  virtual void PrintPipeFields(CStringBuilder& text) const;

  // Every socket face: "[CSoundPipe " PrintPipeFields "]".
  void Print(CStringBuilder& text) const override;

  const CSoundTraits& GetSoundTraits() const { return static_cast<const CSoundQueue&>(*this); }
  CCountedPtr<CSoundQueueInputSocket> GetInputSocket() {
    return CCountedPtr<CSoundQueueInputSocket>(this);
  }
  CCountedPtr<CSoundQueueOutputSocket> GetOutputSocket() {
    return CCountedPtr<CSoundQueueOutputSocket>(this);
  }
  CSoundPullSocketPtr GetSoundInput() { return CSoundPullSocketPtr(this); }
  CSoundPushSocketPtr GetSoundOutput() { return CSoundPushSocketPtr(this); }
};

using CSoundPipePtr = CCountedPtr<CSoundPipe>;
