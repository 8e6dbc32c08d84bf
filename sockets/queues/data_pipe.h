#pragma once
// The socket faces of a CDataQueue, and the pipe that is a queue with both.
//
//   CDataQueueOutputSocket  push socket: each write becomes one buffer put
//                           into the queue (it never waits: the ring grows)
//   CDataQueueInputSocket   pull socket: reads copy frames out of the
//                           buffers taken from the queue, waiting up to the
//                           request's deadline for the next one
//   CDataPipe               one counted object that is the queue and both
//                           sockets; a producer thread writes its push side,
//                           a consumer thread reads its pull side
//
// Sideband tags travel with the frames: a write's tags go into its buffer
// (counted from the buffer's first frame), a read hands them back at stream
// positions (positioned reads) or relative to the read's first frame
// (sequential reads).
//
//   CCountedPtr<CDataPipe> pipe(new CDataPipe(CCountedPtrFrameOps<CLogBuffer>::GetTraits()));
//   producer:  pipe->GetOutputSocket()->Write(frames, 1, kSeqPosition, nullptr, forever, nullptr);
//   consumer:  pipe->GetInputSocket()->Read(frames, 1, kSeqPosition, nullptr, deadline, agent);
//   producer:  pipe->GetOutputSocket()->MarkEndOfStream();  // reads drain the queue, then end
//
// One thread reads and one thread writes a pipe at a time; the queue guards
// everything they share.
//
// The buffers the output socket makes are recycled: when the last reference
// to one goes (usually on the reading thread) it returns to the socket's
// pool, and the next write of the same size takes it back without touching
// the heap.
#include <cstdint>

#include "base/tasks/control_agent.h"
#include "base/objects/recycled_object.h"
#include "base/text/string_builder.h"
#include "media/frame_ops.h"
#include "sockets/buffers/data_buffer.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/stream_position.h"
#include "sockets/queues/data_queue.h"

class CDataQueueBufferPool;

class CDataQueueInputSocket : public CDataPullSocket {
 public:
  // The queue must outlive the socket (in a pipe it is the pipe itself). A
  // frame limit of kSeqPosition means none.
  CDataQueueInputSocket(CDataQueue* queue, int64_t frameLimit);
  ~CDataQueueInputSocket() override;

  // Frames readable without waiting: the rest of the current buffer, else
  // the length of a buffer taken from the queue without waiting.
  virtual int64_t GetReadableCount();
  // Forgets the read position and the current buffer, then closes the queue.
  virtual void Close();
  // The queue's Get for the request.
  virtual UlqResult GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request);

  CDataQueue* GetQueue() const { return mQueue; }
  // Frames handed out since construction or the last Close: the stream
  // position of the next frame.
  int64_t GetFramesRead() const { return mFramesRead; }
  int64_t GetFrameLimit() const { return mFrameLimit; }
  // No buffer is partly read: the last read ended where a buffer (one
  // write of the producer) ended. Takes nothing from the queue.
  bool IsBetweenBuffers() const { return mCurrent == nullptr; }

 protected:
  // Sequential, or positioned at the frames read (else 0x8C000004 with
  // nothing read). Serves the current buffer, then takes the next ones.
  // Once the end of input is marked the queued buffers are still served;
  // the end of the stream is reported when the queue is empty.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The frame limit (kSeqPosition without one).
  int64_t DoGetLength() override { return mFrameLimit; }

 private:
  CDataQueue* mQueue;  // not counted
  int64_t mFramesRead = 0;
  int64_t mFrameLimit;
  CDataBufferPtr mCurrent;
  int64_t mOffset = 0;  // frames already read from mCurrent
};

class CDataQueueOutputSocket : public CDataPushSocket {
 public:
  // The queue must outlive the socket. With front set, writes whose request
  // carries kQueueOption go to the front of the queue.
  CDataQueueOutputSocket(CDataQueue* queue, bool front);
  ~CDataQueueOutputSocket() override;

  // Puts a buffer of the socket's traits with the head and tail room the
  // queue demands (else 0x8C000004); the total grows by its length when the
  // queue takes it. The queue's result.
  virtual UlqResult PutBuffer(const CDataBufferPtr& buffer, bool front);
  // Marks the queue's end of input; readers see the end of the stream once
  // the queue is empty. A caller that holds the queue's lock passes it.
  virtual void MarkEndOfStream(CControlAgentLock* lock = nullptr);
  virtual void ResetTotal() { mTotal = 0; }
  // A new buffer holding a copy of the request's frames and sideband, with
  // the queue's head and tail room; completes the request with the creation
  // result and the requested count.
  virtual int64_t MakeBuffer(CDataBufferPtr& out, CDataSocketRequest& request);

  CDataQueue* GetQueue() const { return mQueue; }
  // Frames put into the queue: the stream position of the next frame.
  int64_t GetTotal() const { return mTotal; }
  bool GetFrontOption() const { return mFront; }

 protected:
  // Sequential, or positioned at the total (else 0x8C000004). One buffer
  // per write of at least one frame, made by MakeBuffer and put by
  // PutBuffer (a plain CDataPipe does their work without the calls).
  int64_t DoWrite(CDataSocketRequest& request) override;
  // 0: nothing is held back.
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  // DoWrite through a buffer made for the write (MakeBuffer's, or the
  // plain pipe's own making) and put (PutBuffer, or the plain pipe's put).
  [[gnu::noinline]] int64_t WriteNewBuffer(CDataSocketRequest& request);
  // MakeBuffer's work with the queue's head and tail room: the creation
  // result.
  UlqResult NewBuffer(CDataBufferPtr& out, const CFramePointer& frames, int64_t length,
                      const CSidebandList* sideband, int64_t head, int64_t tail);

  CDataQueue* mQueue;  // not counted
  CDataQueueBufferPool* mPool = nullptr;  // made at the first MakeBuffer; counted by hand
  int64_t mTotal = 0;
  bool mFront;
  // The queue's frames are plain bytes of the default table.
  bool mPlainFrames;
};

class CDataPipe : public CDataQueue, public CDataQueueInputSocket, public CDataQueueOutputSocket {
 public:
  // The queue (traits, capacity, keepUsage, agent, store, name) with its
  // input socket (frame limit) and output socket (front option). The
  // defaults make the plain pipe: no frame limit, a ring of 8, its own agent.
  explicit CDataPipe(const CDataTraits& traits, int64_t frameLimit = kSeqPosition,
                     int32_t capacity = 8, bool keepUsage = false,
                     const CAbstractControlAgentPtr& agent = nullptr, bool front = false,
                     const CRecycledCountedObjectStorePtr& dependencyStore = nullptr,
                     const char* name = nullptr);
  ~CDataPipe() override;

  // Virtual operations after the queue's.

  // Total back to 0, then the input socket's Close (which closes the queue):
  // writes and reads start at position 0 again.
  virtual void Reset();
  // "Name:" and the name, or "@" and the pipe's address without a name.
  virtual void PrintName(CStringBuilder& text) const;

  // Both socket faces: "[CDataPipe " PrintName "]".
  void Print(CStringBuilder& text) const override;
  // The counted base's, plus this object's size for memory bytes, plus the
  // queue's.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  const CDataTraits& GetTraits() const { return GetItemTraits(); }
  // The socket faces as counted pointers (for pumps and loggers).
  CCountedPtr<CDataQueueInputSocket> GetInputSocket() {
    return CCountedPtr<CDataQueueInputSocket>(this);
  }
  CCountedPtr<CDataQueueOutputSocket> GetOutputSocket() {
    return CCountedPtr<CDataQueueOutputSocket>(this);
  }

  // The pipe whose output socket this is; null for any other socket.
  static CCountedPtr<CDataPipe> GetPipeOf(CDataPushSocket* socket);
};

using CDataPipePtr = CCountedPtr<CDataPipe>;
