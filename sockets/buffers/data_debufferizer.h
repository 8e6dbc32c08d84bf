#pragma once
// Debufferizers: take a stream of counted CDataBuffer objects and hand on
// their frames, with the buffers' sideband moved back to stream positions.
//
//   CDataDebufferizerPushSocket   each buffer written to it is written on to
//                                 a target push socket of plain frames, in
//                                 place (the frames are not copied)
//   CDataDebufferizerPullSocket   reads buffers from a source and copies
//                                 their frames into the reader's request, a
//                                 buffer at a time across reads
//
// Both refuse frames of another kind than they carry: a buffer of 1-byte
// frames is never copied into a request of 4-byte frames.
#include <cstdint>

#include "sockets/buffers/data_buffer.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/core/data_socket.h"

class CDataDebufferizerPushSocket : public CDataPushSocket {
 public:
  // targetPosition: where the target receives the first frame (kSeqPosition:
  // sequential, never advanced). stamp: a buffer's own position, when it has
  // one, becomes the target position of its frames. bufferTraits: the traits
  // of the buffers written to it.
  CDataDebufferizerPushSocket(const CDataPushSocketPtr& target, int64_t targetPosition,
                              bool stamp,
                              const CDataTraits& bufferTraits = MakeDataBufferTraits<CDataBuffer>());

  const CDataPushSocketPtr& GetTarget() const { return mTarget; }
  void SetTarget(const CDataPushSocketPtr& target) { mTarget = target; }
  int64_t GetTargetPosition() const { return mTargetPosition; }
  int64_t GetBufferCount() const { return mBufferCount; }
  // Starts counting buffers from 0 again with the given target position.
  void Restart(int64_t targetPosition) {
    mBufferCount = 0;
    mTargetPosition = targetPosition;
  }

 protected:
  // Writes the frames of every buffer of the request to the target. An
  // empty element is counted and skipped. Frames that are not buffers of
  // this socket's kind are refused with 0x8C000004.
  int64_t DoWrite(CDataSocketRequest& request) override;
  // Forwards the flush to the target; answers 0.
  int32_t DoFlush(bool complete) override;

  // The buffer in the descriptor's first element, when the descriptor holds
  // CDataBuffer pointers; else null.
  virtual CDataBufferPtr GetBuffer(const CFramePointer& descriptor);
  // Writes the buffer's frames and sideband to the target at targetPosition
  // (kCurPosition: the request's) and folds the outcome into the request.
  // Answers the frames the target took. Without a target the request fails
  // with 0x8C000005.
  virtual int64_t WriteFrames(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                              int64_t targetPosition);

 private:
  CDataPushSocketPtr mTarget;
  int64_t mBufferCount = 0;
  int64_t mTargetPosition;
  bool mStamp;
};

class CDataDebufferizerPullSocket : public CDataPullSocket {
 public:
  // frameTraits: the frames handed out, which every buffer read must carry.
  // sourcePosition: the buffer index of the next source read (kSeqPosition:
  // sequential). length: what GetLength answers (kSeqPosition unknown).
  CDataDebufferizerPullSocket(const CDataTraits& frameTraits, const CDataPullSocketPtr& source,
                              int64_t sourcePosition, int64_t length,
                              const CDataTraits& bufferTraits = MakeDataBufferTraits<CDataBuffer>());

  int64_t GetFramesHandedOut() const { return mFramesHandedOut; }
  int64_t GetSourcePosition() const { return mSourcePosition; }

 protected:
  // Copies frames from the current buffer, reading the next buffer when it
  // is used up, until the request is full or the source ends.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mLength; }

  // Reads one buffer from the source at sourcePosition (kCurPosition: the
  // request's) and folds the outcome into the request; null at the end of
  // the source, without a source, or when the source does not deliver
  // buffers (0x8C000004).
  virtual CDataBufferPtr ReadBuffer(CDataSocketRequest& request, CDataPullSocket* source,
                                    int64_t sourcePosition);

 private:
  CDataTraits mBufferTraits;
  CDataPullSocketPtr mSource;
  int64_t mFramesHandedOut = 0;
  int64_t mSourcePosition;
  int64_t mOffset = 0;
  int64_t mLength;
  CDataBufferPtr mCurrent;
};
