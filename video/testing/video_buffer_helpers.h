#pragma once
// Helpers for tests of video buffers, queues and pipes: writing and reading
// runs of id frames through requests, and a push socket that keeps the
// buffers written to it.
#include <cstdint>
#include <vector>

#include "video/testing/video_test_sockets.h"
#include "video/video_buffer.h"

namespace video_test {

// An array holding id frames with the given ids (0: a null frame).
inline CFrameArray FramesWithIds(const std::vector<int32_t>& ids) {
  CFrameArray slots = FrameSlots(static_cast<int64_t>(ids.size()));
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != 0) VideoFrameSlot(slots, static_cast<int64_t>(i)) = IdFrame(ids[i]);
  }
  return slots;
}

// Writes the frames (all of them) with the sideband; answers the request's
// result and the count through written.
// (Socket: any class with an unambiguous Write.)
template <class Socket>
UlqResult WriteFrames(Socket& socket, const CFramePointer& frames, int64_t n,
                             CSidebandList* sideband = nullptr, int64_t* written = nullptr,
                             int64_t position = kSeqPosition) {
  CDataSocketRequest r(frames, n, position, sideband, CSocketDeadline(), nullptr, 0);
  const int64_t count = socket.Write(r);
  if (written != nullptr) *written = count;
  return r.result;
}

// Reads up to n frames without waiting (an expired deadline); the ids read.
template <class Socket>
std::vector<int32_t> ReadIdsNow(Socket& socket, int64_t n, UlqResult* result = nullptr,
                                       CSidebandList* sideband = nullptr) {
  CFrameArray slots = FrameSlots(n);
  CDataSocketRequest r(slots, n, kSeqPosition, sideband, CSocketDeadline::Expired(), nullptr, 0);
  const int64_t got = socket.Read(r);
  if (result != nullptr) *result = r.result;
  return IdsOf(slots, got < 0 ? 0 : got);
}

// Keeps every video buffer written to it (null for an element that is none).
class CBufferSink : public CDataPushSocket {
 public:
  CBufferSink() : CDataPushSocket(MakeVideoBufferTraits()) {}
  std::vector<CVideoBufferPtr> buffers;
  std::vector<int64_t> positions;

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    positions.push_back(r.position);
    for (int64_t i = 0; i < r.requested; ++i) {
      buffers.emplace_back(*reinterpret_cast<CVideoBuffer* const*>(r.frames.GetElement(i)));
    }
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }
};

}  // namespace video_test
