#pragma once
// CDataBuffer: a counted block of frames that is both a pull and a push
// socket. Frames are written into it and read out of it through requests,
// with their sideband; reads and writes share one cursor, and a request's
// position (other than kSeqPosition) moves the cursor first.
//
//   CCountedPtr<CDataBuffer> buffer(new CDataBuffer(traits, 0, CDataBuffer::kGrowable));
//   buffer->Write(frames, n, kSeqPosition, &sideband, deadline, nullptr);
//   buffer->Read(out, n, 0, &outSideband, deadline, nullptr);   // from the start
//
// Room can be reserved before and after the frames (head and tail room).
// Positions of the buffer's sideband count like the cursor, from the first
// frame after the head room. Reads before the start deliver cleared frames;
// writes past the end grow a growable buffer and are short otherwise.
#include <cstdint>

#include "media/frame_ops.h"
#include "sockets/core/data_socket.h"
#include "sockets/core/sideband_list.h"

class CDataBuffer : public CDataPullSocket, public CDataPushSocket {
 public:
  // Flags.
  static constexpr int32_t kNoClear = 1;   // frames are not cleared at construction
  static constexpr int32_t kGrowable = 2;  // writes past the end extend the buffer

  // head room + length + tail room frames of traits' kind, cleared unless
  // kNoClear; the sideband is a copy of the given list. Negative sizes, or
  // sizes whose sum overflows, throw 0x8C000004; missing memory throws
  // E_OUTOFMEMORY.
  CDataBuffer(const CDataTraits& traits, int64_t length, int32_t flags = 0,
              const CSidebandList* sideband = nullptr, int64_t headRoom = 0, int64_t tailRoom = 0);
  // The same with the view's traits; with storage, length frames are copied
  // from the view (head and tail room cleared).
  CDataBuffer(const CFramePointer& view, int64_t length, int32_t flags = 0,
              const CSidebandList* sideband = nullptr, int64_t headRoom = 0, int64_t tailRoom = 0);
  // count frames read from source at position (kSeqPosition: its own) in one
  // request; count kSeqPosition takes the source's length, and throws
  // 0x8C000004 when that is unknown. The sideband counts from the buffer's
  // first frame. A short read leaves cleared frames at the end. Failures
  // other than end of stream and time-out are raised.
  CDataBuffer(const CDataPullSocketPtr& source, int64_t count, int64_t position,
              int32_t flags = 0);
  // Same traits, frames (head and tail room too), head and tail room,
  // position and flags; cursor 0, no sideband.
  CDataBuffer(const CDataBuffer& other);
  // Frames, traits, head and tail room and flags of other (cursor 0); the
  // sideband and position stay. Other traits throw 0x8C000004.
  CDataBuffer& operator=(const CDataBuffer& other);
  ~CDataBuffer() override;

  // Memory bytes: this object and its frames; other kinds: the frames'.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;

  // Resizes to length frames between the head and tail room, keeping the
  // frames that fit; new frames read as cleared. 0, 0x8C000004 for a bad
  // length, or E_OUTOFMEMORY (buffer unchanged).
  UlqResult SetLength(int64_t length);
  // SetLength for a caller that writes every frame before anything reads
  // them: a buffer of raw frames without room gets new storage of length
  // frames that neither keeps the old frames nor clears the new ones (any
  // other buffer takes SetLength). The same codes; unchanged on failure.
  UlqResult SetLengthToOverwrite(int64_t length);
  void SetSideband(const CSidebandList& list) { mSideband = list; }

  const CDataTraits& GetTraits() const { return CDataPullSocket::GetTraits(); }
  // Frames between the head and tail room (what GetLength answers).
  int64_t GetDataLength() const { return mFrames.count - mHeadRoom - mTailRoom; }
  // The first frame after the head room.
  CFramePointer GetData() const;
  const CFrameArray& GetFrames() const { return mFrames; }
  int64_t GetCursor() const { return mCursor; }
  void SetCursor(int64_t cursor) { mCursor = cursor; }
  int64_t GetHeadRoom() const { return mHeadRoom; }
  int64_t GetTailRoom() const { return mTailRoom; }
  // The stream position of the first frame, for the users that place
  // buffers in a stream (kSeqPosition at first).
  int64_t GetPosition() const { return mPosition; }
  void SetPosition(int64_t position) { mPosition = position; }
  CSidebandList& GetSideband() { return mSideband; }
  const CSidebandList& GetSideband() const { return mSideband; }
  int32_t GetFlags() const { return mFlags; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return GetDataLength(); }
  int64_t DoWrite(CDataSocketRequest& request) override;
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  // Allocates head + length + tail frames of the model's kind.
  void AllocateFrames(const CDataTraits& traits, int64_t length, bool zeroFill);
  // Clears n frames from index i of the whole allocation.
  void ClearFrames(int64_t i, int64_t n);
  // The cursor a request's position selects; false for frames of another
  // kind or missing storage (the request is then refused).
  bool StartTransfer(CDataSocketRequest& request);

  CFrameArray mFrames;
  int64_t mCursor = 0;
  int64_t mHeadRoom;
  int64_t mTailRoom;
  int64_t mPosition = kSeqPosition;
  CSidebandList mSideband;
  int32_t mFlags;
};

using CDataBufferPtr = CCountedPtr<CDataBuffer>;
