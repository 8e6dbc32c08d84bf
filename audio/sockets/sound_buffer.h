#pragma once
// CSoundBuffer: a counted block of sound frames with its sideband, the unit
// in which cut sound travels. It is a CDataBuffer (which owns the frames and
// serves reads and writes with one cursor) with two sound faces, a
// CSoundPullSocket and a CSoundPushSocket, whose transfers run the
// CDataBuffer's, so every face reads and writes the same frames.
//
//   CCountedPtr<CSoundBuffer> buffer;
//   UlqResult code = CSoundBuffer::Create(buffer, traits, frames, source, 1);
//
// Streams of counted CSoundBuffer pointers are described by GetDataTraits.
#include <cstdint>
#include <utility>

#include "audio/sockets/sound_socket.h"
#include "base/objects/safe_new.h"
#include "sockets/buffers/data_buffer.h"

class CSoundBuffer : public CDataBuffer, public CSoundPullSocket, public CSoundPushSocket {
 public:
  // frames + room frames of the traits' kind, cleared unless kNoClear.
  CSoundBuffer(const CSoundTraits& traits, int64_t frames, int32_t flags = 0,
               const CSidebandList* sideband = nullptr, int64_t headRoom = 0,
               int64_t tailRoom = 0);
  // The frames take source's data traits; with source data, frames frames
  // are copied from it (the room cleared), else cleared unless kNoClear.
  CSoundBuffer(const CSoundTraits& traits, int64_t frames, const CFramePointer& source,
               int32_t flags = 0, const CSidebandList* sideband = nullptr,
               int64_t headRoom = 0, int64_t tailRoom = 0);

  // Either constructor without an escaping exception: 0 with the buffer in
  // out, or the failure (E_OUTOFMEMORY, a thrown code) with out unchanged.
  template <class... Args>
  static UlqResult Create(CCountedPtr<CSoundBuffer>& out, Args&&... args);

  // The traits of a stream of counted CSoundBuffer pointers.
  static CDataTraits GetDataTraits();

  // Whether the caller's reference is the only one: a pool that holds the
  // buffer may then refill it, as nothing else can reach it any more.
  bool IsHeldOnlyByCaller() const { return HoldsOnlyReference(); }
  // For a pool's buffer that only the pool holds: makes it what a new buffer
  // of this buffer's sound traits and flags, frames frames copied from
  // source (cleared when source has no storage, whatever the flags) and a
  // copy of sideband
  // would be: no room, cursor 0, no stream position, the sideband's base 0.
  // 0x8C000004 (nothing done) for a buffer with room or a source of other
  // frames than its own; E_OUTOFMEMORY or a thrown code leave the buffer
  // unfit for use (the pool then drops it).
  UlqResult Refill(int64_t frames, const CFramePointer& source, const CSidebandList* sideband);

  // Both sound faces and the buffer face transfer through the buffer.
  int64_t Read(CDataSocketRequest& request) override { return CDataBuffer::Read(request); }
  int64_t GetLength() override { return CDataBuffer::GetLength(); }
  // A plain data pump on either face (it needs equal frames); a pump that
  // converts comes from MakePumpSocket on the sound face or PumpToSound.
  int64_t PumpTo(const CCountedPtr<CDataPushSocket>& target, CDataSocketRequest& request,
                 int64_t targetPosition, int64_t maxChunk, Progress* progress, int32_t option,
                 const char* name) override {
    return CDataBuffer::PumpTo(target, request, targetPosition, maxChunk, progress, option, name);
  }
  int64_t Write(CDataSocketRequest& request) override { return CDataBuffer::Write(request); }
  int32_t Flush(bool complete) override { return CDataBuffer::Flush(complete); }

  const CSoundTraits& GetSoundTraits() const { return CSoundPullSocket::GetSoundTraits(); }
  CSoundPullSocket* GetPullFace() { return this; }
  CSoundPushSocket* GetPushFace() { return this; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override { return CDataBuffer::DoRead(request); }
  int64_t DoGetLength() override { return CDataBuffer::DoGetLength(); }
  int64_t DoWrite(CDataSocketRequest& request) override { return CDataBuffer::DoWrite(request); }
  int32_t DoFlush(bool complete) override { return CDataBuffer::DoFlush(complete); }
};

// A stream element of a buffer costs one buffer object besides what the
// buffer holds.
template <>
inline constexpr int64_t kCountedPtrElementOverhead<CSoundBuffer> = sizeof(CSoundBuffer);

using CSoundBufferPtr = CCountedPtr<CSoundBuffer>;

template <class... Args>
UlqResult CSoundBuffer::Create(CCountedPtr<CSoundBuffer>& out, Args&&... args) {
  CSoundBuffer* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, std::forward<Args>(args)...);
  if (made != nullptr) out = made;
  return code;
}
