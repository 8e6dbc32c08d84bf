#pragma once
// Sound bufferizers: cut a stream of sound frames into counted CSoundBuffer
// objects, each holding a run of frames with the tags of those frames (tag
// positions counted from the buffer's first frame).
//
//   CSoundBufferizerPushSocket      every write becomes one buffer
//   CSoundTagBufferizerPushSocket   a new buffer begins at every boundary tag
//   CSoundBufferizerPullSocket      every buffer read holds a fixed number
//                                   of frames read from a sound source
//   CSoundTagBufferizerPullSocket   the source is read in chunks and cut at
//                                   boundary tags
//
// The cutting, positioning and tag bookkeeping is the data bufferizers'; the
// sound classes make CSoundBuffer objects and hand them on as streams of
// CSoundBuffer::GetDataTraits. The push sockets are sound push sockets; the
// pull sockets are data sockets of buffers whose sound format is the
// source's. None of them locks: one thread at a time.
//
//   CCountedPtr<CSoundBufferizerPushSocket> cut(
//       new CSoundBufferizerPushSocket(traits, bufferTarget, kSeqPosition, false));
//   cut->Write(request);   // one CSoundBuffer of the request's frames to bufferTarget
#include <cstdint>
#include <mutex>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_socket.h"
#include "sockets/buffers/data_bufferizer.h"
#include "sockets/buffers/data_tag_bufferizer.h"

// The attachment kind of a write request whose frames are of other sound
// traits than the bufferizer's own: the attachment points to a CSoundTraits
// that the buffer made from the write takes.
inline constexpr int32_t kAttachSoundTraits = 2;

// The buffers a bufferizer handed out, kept for reuse: a buffer per chunk
// made and destroyed costs the cutting thread more than the chunk's copy. A
// kept buffer is handed out again only once nothing else holds it, refilled
// exactly as a new one would be made; one still held is passed over, and
// with every slot busy a buffer is made that is not kept. Enough slots for
// the buffers a pipe of a few chunks and its reader hold at once. Buffers of
// more than 64 KiB of frames (a source whose boundaries went missing) are
// not kept: their storage would stay pinned while the stock sits idle. One
// thread at a time.
class CSoundBufferStock {
 public:
  // A growable CSoundBuffer of traits and count frames, copied from source
  // when it has storage (else cleared), with a copy of sideband (may be
  // null): 0 and the buffer in out, or the creation's failure.
  UlqResult Make(CSoundBufferPtr& out, const CSoundTraits& traits, int64_t count,
                 const CFramePointer& source, const CSidebandList* sideband);

 private:
  static constexpr int kSlots = 12;
  CSoundBufferPtr mSlots[kSlots];
};

// The sound face of the push bufferizers and the making and writing of
// their buffers.
class CSoundBufferizerPushHelper : public CSoundPushSocket {
 public:
  explicit CSoundBufferizerPushHelper(const CSoundTraits& traits);

  // A growable CSoundBuffer holding a copy of the request's frames and
  // sideband, in the format of the request's sound-traits attachment or
  // else this socket's: one handed out before, refilled as new, once the
  // target has let go of it. Completes the request with the creation's code
  // and answers the frames packed.
  virtual int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request);
  // Writes the buffer (a buffer that is no CSoundBuffer as an empty element)
  // to target as one element at position (kCurPosition: the request's) and
  // folds the outcome into the request. Answers the elements the target
  // took. Without a target the request fails with 0x8C000005: frames taken
  // and gone nowhere would be a loss reported as success.
  virtual int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                              int64_t position, CDataPushSocket* target);

 private:
  // Writes may come from several threads at once: the one that finds the
  // stock taken makes its buffer as before rather than wait for it.
  std::mutex mStockLock;
  CSoundBufferStock mStock;
};

class CSoundBufferizerPushSocket : public CSoundBufferizerPushHelper,
                                   public CDataBufferizerPushSocket {
 public:
  // target: receives the buffers (elements of CSoundBuffer::GetDataTraits).
  // targetPosition and stamp as CDataBufferizerPushSocket's.
  CSoundBufferizerPushSocket(const CSoundTraits& traits, const CDataPushSocketPtr& target,
                             int64_t targetPosition, bool stamp);

  // Both faces write through the bufferizer.
  int64_t Write(CDataSocketRequest& request) override { return CSoundPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CSoundPushSocket::Flush(complete); }
  void Print(CStringBuilder& text) const override { CSoundPushSocket::Print(text); }
  void PrintFields(CStringBuilder& text) const override { CSoundPushSocket::PrintFields(text); }

 protected:
  // A write of no frames makes no buffer.
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override { return CDataBufferizerPushSocket::DoFlush(complete); }
  int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request) override {
    return CSoundBufferizerPushHelper::FillBuffer(buffer, request);
  }
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t targetPosition) override {
    return CSoundBufferizerPushHelper::WriteBuffer(request, buffer, targetPosition,
                                                   GetTarget().Get());
  }
  using CSoundBufferizerPushHelper::WriteBuffer;
};
using CSoundBufferizerPushSocketPtr = CCountedPtr<CSoundBufferizerPushSocket>;

class CSoundTagBufferizerPushSocket : public CSoundBufferizerPushHelper,
                                      public CDataTagBufferizerPushSocket {
 public:
  // isBoundary: selects the tags that start a buffer (null: every tag).
  // skip: frames before the first boundary reach no buffer, and a plain
  // flush keeps the open buffer.
  CSoundTagBufferizerPushSocket(const CSoundTraits& traits, const CDataPushSocketPtr& target,
                                DataBoundaryTest isBoundary, int64_t targetPosition, bool skip);

  int64_t Write(CDataSocketRequest& request) override { return CSoundPushSocket::Write(request); }
  int32_t Flush(bool complete) override { return CSoundPushSocket::Flush(complete); }
  void Print(CStringBuilder& text) const override { CSoundPushSocket::Print(text); }
  void PrintFields(CStringBuilder& text) const override { CSoundPushSocket::PrintFields(text); }

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool complete) override { return CDataTagBufferizerPushSocket::DoFlush(complete); }
  int64_t FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request) override {
    return CSoundBufferizerPushHelper::FillBuffer(buffer, request);
  }
  int64_t WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                      int64_t targetPosition) override {
    return CSoundBufferizerPushHelper::WriteBuffer(request, buffer, targetPosition,
                                                   GetTarget().Get());
  }
  using CSoundBufferizerPushHelper::WriteBuffer;
};
using CSoundTagBufferizerPushSocketPtr = CCountedPtr<CSoundTagBufferizerPushSocket>;

// The sound format of the pull bufferizers' buffers and the making and
// storing of those buffers.
class CSoundBufferizerPullHelper : public CSoundTraits {
 public:
  explicit CSoundBufferizerPullHelper(const CSoundTraits& traits) : CSoundTraits(traits) {}

  // A growable CSoundBuffer of this format and count frames: a copy of the
  // descriptor's frames when it has storage, else cleared, with a copy of
  // the sideband. A buffer handed out before (of at most 64 KiB of frames)
  // is handed out again, refilled as new, once every other holder has let
  // go of it.
  virtual UlqResult NewBuffer(CDataBufferPtr& buffer, int64_t count,
                              const CFramePointer& descriptor, const CSidebandList& sideband);
  // Stores the buffer into element index of the request's frames, which
  // must be CSoundBuffer pointers with storage, and the buffer a
  // CSoundBuffer (else 0x8C000005, nothing stored).
  virtual UlqResult StoreBuffer(CDataSocketRequest& request, int64_t index,
                                const CDataBufferPtr& buffer);

 private:
  CSoundBufferStock mStock;
};

class CSoundBufferizerPullSocket : public CSoundBufferizerPullHelper,
                                   public CDataBufferizerPullSocket {
 public:
  // source: a sound source (null throws E_POINTER); its format becomes the
  // buffers'. framesPerBuffer and sourcePosition as
  // CDataBufferizerPullSocket's.
  CSoundBufferizerPullSocket(const CSoundPullSocketPtr& source, int64_t framesPerBuffer,
                             int64_t sourcePosition);

 protected:
  UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count, const CFramePointer& descriptor,
                       const CSidebandList& sideband) override {
    return NewBuffer(buffer, count, descriptor, sideband);
  }
  UlqResult StoreBuffer(CDataSocketRequest& request, int64_t index,
                        const CDataBufferPtr& buffer) override {
    return CSoundBufferizerPullHelper::StoreBuffer(request, index, buffer);
  }
};
using CSoundBufferizerPullSocketPtr = CCountedPtr<CSoundBufferizerPullSocket>;

class CSoundTagBufferizerPullSocket : public CSoundBufferizerPullHelper,
                                      public CDataTagBufferizerPullSocket {
 public:
  // source: a sound source (null throws E_POINTER). chunk: the frames of
  // each source read. startPosition: the stream position of the source's
  // next frame, not negative (0x8C000004 thrown). skip: the first buffer
  // starts at the first boundary instead of the first frame.
  CSoundTagBufferizerPullSocket(const CSoundPullSocketPtr& source, DataBoundaryTest isBoundary,
                                int64_t chunk, int64_t startPosition, bool skip);

 protected:
  UlqResult MakeBuffer(CDataBufferPtr& buffer, int64_t count, const CFramePointer& descriptor,
                       const CSidebandList& sideband) override {
    return NewBuffer(buffer, count, descriptor, sideband);
  }
  UlqResult StoreBuffer(CDataSocketRequest& request, int64_t index,
                        const CDataBufferPtr& buffer) override {
    return CSoundBufferizerPullHelper::StoreBuffer(request, index, buffer);
  }
};
using CSoundTagBufferizerPullSocketPtr = CCountedPtr<CSoundTagBufferizerPullSocket>;
