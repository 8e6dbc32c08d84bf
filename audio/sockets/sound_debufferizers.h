#pragma once
// Sound debufferizers: turn a stream of counted CSoundBuffer objects back
// into sound frames with their tags (moved back to stream positions).
//
//   CSoundDebufferizerPullSocket   a sound source that reads buffers from a
//                                  source of buffers and hands out their
//                                  frames, a buffer at a time across reads
//   CSoundDebufferizerPushSocket   written with buffers; writes their frames
//                                  to a sound target, through a format
//                                  adapter while the buffers' format differs
//                                  from the target's
//
// The pull socket does not convert: its buffers must hold frames of its own
// format. Neither socket locks: one thread at a time.
#include <cstdint>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_socket.h"
#include "sockets/buffers/data_debufferizer.h"

class CSoundDebufferizerPullSocket : public CSoundPullSocket, public CDataDebufferizerPullSocket {
 public:
  // traits: the format of the frames handed out. source: a stream of
  // CSoundBuffer pointers (CSoundBuffer::GetDataTraits). sourcePosition: the
  // buffer index of the next source read (kSeqPosition: sequential).
  // length: what GetLength answers (kSeqPosition unknown).
  CSoundDebufferizerPullSocket(const CSoundTraits& traits, const CDataPullSocketPtr& source,
                               int64_t sourcePosition, int64_t length);

  // Both faces read through the debufferizer.
  int64_t Read(CDataSocketRequest& request) override { return CSoundPullSocket::Read(request); }
  int64_t GetLength() override { return CSoundPullSocket::GetLength(); }
  void Print(CStringBuilder& text) const override { CSoundPullSocket::Print(text); }
  void PrintFields(CStringBuilder& text) const override { CSoundPullSocket::PrintFields(text); }
  CCountedPtr<CDataPumpSocket> MakePumpSocket(const CCountedPtr<CDataPushSocket>& target,
                                              int64_t maxChunk, Progress* progress,
                                              int32_t option, const char* name,
                                              bool flag) override {
    return CSoundPullSocket::MakePumpSocket(target, maxChunk, progress, option, name, flag);
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    return CDataDebufferizerPullSocket::DoRead(request);
  }
  int64_t DoGetLength() override { return CDataDebufferizerPullSocket::DoGetLength(); }
  // One CSoundBuffer from the source (a source of another element kind
  // fails the request with 0x8C000004); null when none came.
  CDataBufferPtr ReadBuffer(CDataSocketRequest& request, CDataPullSocket* source,
                            int64_t sourcePosition) override;
};
using CSoundDebufferizerPullSocketPtr = CCountedPtr<CSoundDebufferizerPullSocket>;

class CSoundDebufferizerPushSocket : public CDataDebufferizerPushSocket {
 public:
  // target: receives the frames; only a CSoundPushSocket gets any.
  // targetPosition: where the target receives the first frame
  // (kSeqPosition: sequential). takePositions: a buffer's own position,
  // when it has one, becomes the target position of its frames.
  CSoundDebufferizerPushSocket(const CDataPushSocketPtr& target, int64_t targetPosition,
                               bool takePositions);

  // The adapter that fits the current buffers to the target; null while
  // they have the target's own format.
  const CSoundPushSocketPtr& GetAdapter() const { return mAdapter; }

 protected:
  // With complete set the adapter is flushed and dropped first; then the
  // target is flushed. Answers 0.
  int32_t DoFlush(bool complete) override;
  // The CSoundBuffer in the descriptor's first element, or null.
  CDataBufferPtr GetBuffer(const CFramePointer& descriptor) override;
  // Writes the buffer's frames and tags to the target, through an adapter
  // when the buffer's format is not the target's. A buffer that is no
  // CSoundBuffer, or a target that is no sound socket, writes nothing and
  // fails nothing. A failure to make the adapter is thrown.
  int64_t WriteFrames(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t targetPosition) override;

 private:
  // Flushes (completely) and drops the adapter, when there is one.
  void ReleaseAdapter();

  CSoundPushSocketPtr mAdapter;
};
using CSoundDebufferizerPushSocketPtr = CCountedPtr<CSoundDebufferizerPushSocket>;
