#pragma once
// Bufferizers: turn a stream of frames of any kind into a stream whose frames
// are counted CDataBuffer objects, each carrying a run of the frames with
// their sideband, the tag positions counted from the buffer's first frame.
//
//   CDataBufferizerPushSocket   each write becomes one buffer, written on to a
//                               target push socket of buffers
//   CDataBufferizerPullSocket   each frame read is a new buffer of a fixed
//                               number of frames read from a source
//
// The debufferizers (data_debufferizer.h) do the reverse. Whole buffers can
// then be queued, handed to other threads, or split and joined for parallel
// work; the sound and video bufferizers derive from these classes and make
// their own buffer classes through the hooks after the socket operations.
#include <atomic>
#include <cstdint>

#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/core/data_socket.h"

// A position that counts frames: neither of the two markers.
constexpr bool IsStreamPosition(int64_t position) {
  return position != kSeqPosition && position != kCurPosition;
}

class CDataBufferizerPushSocket : public CDataPushSocket {
 public:
  // frameTraits: the frames written to it. targetPosition: where the target
  // receives the first buffer (kSeqPosition: sequential, never advanced).
  // stamp: every buffer carries the stream position of its first frame, and
  // a write may jump to another position.
  CDataBufferizerPushSocket(const CDataTraits& frameTraits, const CDataPushSocketPtr& target,
                            int64_t targetPosition, bool stamp);

  const CDataPushSocketPtr& GetTarget() const { return mTarget; }
  void SetTarget(const CDataPushSocketPtr& target) { mTarget = target; }
  // The stream position of the next frame written.
  int64_t GetPosition() const { return mPosition.load(std::memory_order_relaxed); }
  int64_t GetTargetPosition() const { return mTargetPosition; }

 protected:
  // For derived sockets that cut the stream themselves.
  void SetPosition(int64_t position) { mPosition.store(position, std::memory_order_relaxed); }
  void SetTargetPosition(int64_t position) { mTargetPosition = position; }

  // Packs the request's frames and sideband into one buffer and writes it
  // on. The request completes with all its frames once the buffer was
  // accepted. A position other than the socket's own is refused with
  // 0x8C000004 unless buffers are stamped.
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Forwards the flush to the target; answers 0.
  int32_t DoFlush(bool complete) override;

  // Makes a growable buffer holding a copy of the request's frames and
  // sideband and completes the request with the creation's result. Answers
  // the frames packed.
  virtual int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request);
  // Writes the buffer to the target as one frame at targetPosition
  // (kCurPosition: the request's) and folds the outcome into the request.
  // Answers the buffers accepted, 0 or 1. Without a target nothing is
  // written and the request fails with 0x8C000005.
  virtual int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                              int64_t targetPosition);

 private:
  CDataPushSocketPtr mTarget;
  // Atomic because the joiner's input side is written by several runs at
  // once (each stamps its own buffers; the running position is shared).
  std::atomic<int64_t> mPosition{0};
  int64_t mTargetPosition;
  bool mStamp;
};

class CDataBufferizerPullSocket : public CDataPullSocket {
 public:
  // framesPerBuffer below 1 throws 0x8C000004. sourcePosition: the position
  // of the next source frame (kSeqPosition: sequential, untracked; the
  // buffers' sideband is then passed on as the source gives it).
  // bufferTraits: the traits of the stream of buffers handed out.
  CDataBufferizerPullSocket(const CDataPullSocketPtr& source, int64_t framesPerBuffer,
                            int64_t sourcePosition,
                            const CDataTraits& bufferTraits = MakeDataBufferTraits<CDataBuffer>());

  int64_t GetFramesPerBuffer() const { return mFramesPerBuffer; }
  int64_t GetBuffersHandedOut() const { return mBuffersHandedOut; }
  int64_t GetSourcePosition() const { return mSourcePosition; }
  const CDataPullSocketPtr& GetSource() const { return mSource; }

 protected:
  // For derived sockets that read the source themselves.
  void SetSourcePosition(int64_t position) { mSourcePosition = position; }
  void SetBuffersHandedOut(int64_t count) { mBuffersHandedOut = count; }

  // Fills each requested frame with a new buffer of framesPerBuffer frames.
  // A source that runs short ends the read with end of stream; its last,
  // partly filled buffer is not handed out.
  int64_t DoRead(CDataSocketRequest& request) override;
  // The source's length in whole or partial buffers; kSeqPosition unknown.
  int64_t DoGetLength() override;

  // A new growable buffer of count frames of the descriptor's traits with
  // the given sideband; the descriptor's frames are copied when it has any.
  virtual UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count,
                               const CFramePointer& descriptor, const CSidebandList& sideband);
  // Stores the buffer into element index of the request's frames, which
  // must be CDataBuffer pointers (else 0x8C000005).
  virtual UlqResult StoreBuffer(CDataSocketRequest& request, int64_t index,
                                const CDataBufferPtr& buffer);

 private:
  CDataPullSocketPtr mSource;
  int64_t mFramesPerBuffer;
  int64_t mBuffersHandedOut = 0;
  int64_t mSourcePosition;
};
