/*
 * Moves whole video frames to and from a byte stream, with one sub-request per plane. DoWrite
 * takes the frames in turn, asks the PrepareFrameWrite hook, then lets WriteFrame map the frame
 * and push its planes; DoRead makes memory frames and fills them from an offset computed from the
 * frame index. Both sides size planes with GetVideoFramePlaneBytes, which keeps the written and
 * the read layout equal. A frame index lasts between requests on both sides, and a byte position
 * on the output side. Sideband positions turn from frame indexes into byte positions on writing,
 * and back on reading.
 */
#include "video/video_file_sockets.h"

#include <limits>

#include "frames/memory/memory_buffer_frame.h"
#include "sockets/core/socket_result.h"

int64_t GetVideoFramePlaneBytes(const CImageTraits& traits, int32_t plane) {
  if (plane < 0 || plane >= traits.GetPlaneCount()) return -1;
  return traits.GetPlaneAllocationSize(plane, 0, 0);
}

int64_t GetVideoFrameBytes(const CImageTraits& traits) {
  int64_t total = 0;
  for (int32_t i = 0; i < traits.GetPlaneCount(); ++i) {
    const int64_t bytes = GetVideoFramePlaneBytes(traits, i);
    // Comparing with what is left below the maximum, before adding, keeps the sum itself from
    // overflowing.
    if (bytes < 0 || bytes > std::numeric_limits<int64_t>::max() - total) return -1;
    total += bytes;
  }
  return total;
}

namespace {

void ThrowUnlessByteSocket(const CDataSocket* socket) {
  // A null socket passes here; it shows up later, as kSocketStateError from the first read or
  // write.
  if (socket != nullptr && socket->unitSize != 1) ThrowIfFailed(kSocketParameterError);
}

// The flags of the per-plane transfers: no raise bits of the caller's.
uint32_t PlaneFlags(const CDataSocketRequest& request) {
  // DoWrite adds kSubRequest back for its planes, while DoRead passes the flags as they come from
  // here.
  return request.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest);
}

}  // namespace

CVideoFileOutputSocket::CVideoFileOutputSocket(const CDataPushSocketPtr& target, const CRelayLoggerPtr& logger,
                                               int64_t dataStartOffset, int64_t runningPosition)
    : CVideoPushSocket(logger),
      mTarget(target),
      mDataStartOffset(dataStartOffset),
      mRunningPosition(runningPosition) {
  // A throw here means the destructor does not run, so a refused target is released without a
  // Flush.
  ThrowUnlessByteSocket(mTarget.Get());
}

CVideoFileOutputSocket::~CVideoFileOutputSocket() {
  if (mTarget != nullptr) mTarget->Flush(true);
}

UlqResult CVideoFileOutputSocket::PrepareFrameWrite(CDataSocketRequest&, const CAbstractFramePtr&) {
  return kResultSuccess;
}

int32_t CVideoFileOutputSocket::DoFlush(bool complete) {
  if (mTarget == nullptr) return kSocketStateError;
  mTarget->Flush(complete);
  return kResultSuccess;
}

int64_t CVideoFileOutputSocket::DoWrite(CDataSocketRequest& request) {
  if (mTarget == nullptr || !IsVideoFrameArray(request.frames)) return request.Complete(kSocketStateError, 0);
  // An explicit position renumbers the frames for the hook and the sideband; where the bytes go
  // follows mRunningPosition alone.
  if (request.position != kSeqPosition && request.position != kCurPosition) mFrameIndex = request.position;
  int64_t count = 0;
  for (int64_t i = 0; i < request.requested; ++i) {
    // The reference and the mapping end with this iteration whatever
    // happens, so a failed frame never stays mapped or held.
    const CAbstractFramePtr frame = VideoFrameSlot(request.frames, i);
    if (frame == nullptr) {
      request.SetResult(kSocketParameterError, count);
      break;
    }
    // The hook runs before the frame is mapped and while mFrameIndex still names this frame. A
    // refusal of the second frame of two ends the write with a count of 1.
    request.SetResult(PrepareFrameWrite(request, frame), -1);
    if (request.result < 0) break;
    WriteFrame(request, frame);
    if (request.result < 0) break;
    // Reached once all planes are written, so a frame that broke off midway is not counted.
    ++count;
    ++mFrameIndex;
  }
  return request.Complete(request.result == kResultNotSet ? kResultSuccess : request.result, count);
}

void CVideoFileOutputSocket::WriteFrame(CDataSocketRequest& request, const CAbstractFramePtr& frame) {
  CFrameMapLock map;
  UlqResult mapped = kResultFail;
  frame->Map(map, kMapModeRead, 0, &mapped);
  // The code that Map stores in mapped is not passed on: a map refused with kResultAbort still
  // ends the request with kResultFail.
  if (!map || !map.IsMapped()) {
    request.SetResult(kResultFail, -1);
    return;
  }
  const CImageBufferSpec& picture = map.GetMapping();
  // The mapping's own traits decide the layout; a plane without memory or
  // of no usable size is refused before any byte of it moves.
  const int32_t planes = picture.GetPlaneCount();
  for (int32_t p = 0; p < planes; ++p) {
    if (GetVideoFramePlaneBytes(picture, p) < 0 || picture.GetPlane(p) == nullptr) {
      request.SetResult(kSocketParameterError, -1);
      return;
    }
  }
  const bool positioned = mRunningPosition != kSeqPosition;
  // Has a meaning only when positioned; in sequential mode the sum is not used.
  const int64_t frameStart = mRunningPosition + mDataStartOffset;
  for (int32_t p = 0; p < planes; ++p) {
    const int64_t bytes = GetVideoFramePlaneBytes(picture, p);
    CSidebandList sideband;
    // Just the first plane carries the frame's sideband, so an entry reaches the target once, at
    // the frame's first byte. With a data start of 100 and 4800 bytes per frame, frame 1 starts at
    // 4900, the shift is 4899, and an entry at position 1 moves to 4900.
    if (p == 0 && positioned) {
      sideband = request.GetSideband().CopyRange(mFrameIndex, mFrameIndex + 1);
      sideband.TransformPositions(frameStart - mFrameIndex, 1.0);
    }
    // The position is worked out anew for each plane, since mRunningPosition has moved past the
    // plane before. Planes of 3200, 800 and 800 bytes after a start of 100 go to 100, 3300 and
    // 4100.
    CDataSocketRequest sub(CFramePointer(mTarget->GetTraits(), picture.GetPlane(p)), bytes,
                           positioned ? mRunningPosition + mDataStartOffset : kSeqPosition, &sideband,
                           request.deadline, request.agent, PlaneFlags(request) | CDataSocketRequest::kSubRequest);
    const int64_t written = mTarget->Write(sub);
    if (positioned && written > 0) mRunningPosition += written;
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) return;
  }
}

// A null device is accepted and gives an empty logger; DoRead then answers kSocketStateError.
CVideoFileInputSocket::CVideoFileInputSocket(const CDataPullSocketPtr& source, const CImageTraits& traits,
                                             const CAbstractFrameDevicePtr& device, int64_t dataStartOffset,
                                             int64_t fixedLength)
    : CVideoPullSocket(device != nullptr ? device->GetLogger() : CRelayLoggerPtr()),
      mDevice(device),
      mTraits(traits),
      mSource(source),
      mFixedLength(fixedLength),
      mDataStartOffset(dataStartOffset) {
  ThrowUnlessByteSocket(mSource.Get());
}

CVideoFileInputSocket::~CVideoFileInputSocket() = default;

UlqResult CVideoFileInputSocket::PrepareRead(CDataSocketRequest&) { return kResultSuccess; }

// Announces the same frame type, adapter, traits and map mode that DoRead asks the device for, so
// the two must change together.
CAbstractFrameConversionSource CVideoFileInputSocket::GetVideoPullSource(const CAbstractFrameConversionDest*) {
  const CAbstractAdapterIDPtr adapter = mDevice != nullptr ? mDevice->GetAdapterID() : CAbstractAdapterIDPtr();
  return CAbstractFrameConversionSource(
      kAliasKindAliasOrBlit,
      CAbstractFrameSpec(kFrameTypeMemoryBuffer, adapter.Get(), mTraits, kMapModeReadWrite, kFrameSubtypeDefault));
}

int64_t CVideoFileInputSocket::DoGetLength() {
  if (mFixedLength != 0) return mFixedLength;
  if (mSource == nullptr) return kSeqPosition;
  const int64_t length = mSource->GetLength();
  if (length == kSeqPosition) return kSeqPosition;
  // A source that ends before the frame data begins holds no frames, which is different from an
  // unknown length.
  if (length < mDataStartOffset) return 0;
  const int64_t frameBytes = GetVideoFrameBytes(mTraits);
  if (frameBytes <= 0) return kSeqPosition;
  // The division drops a partial last frame: 12100 bytes with a start of 100 and 4800 per frame
  // give 2.
  return (length - mDataStartOffset) / frameBytes;
}

int64_t CVideoFileInputSocket::DoRead(CDataSocketRequest& request) {
  if (mSource == nullptr || mDevice == nullptr || !IsVideoFrameArray(request.frames)) {
    return request.Complete(kSocketStateError, 0);
  }
  // The hook comes before the traits and the data start are used, so a derived class can set both
  // inside it and have this same read follow them.
  if (request.SetResult(PrepareRead(request), -1) < 0) return request.Complete(request.result, 0);
  if (request.position != kSeqPosition && request.position != kCurPosition) mFrameIndex = request.position;
  const CAbstractAdapterIDPtr adapter = mDevice->GetAdapterID();
  const CAbstractFrameSpec spec(kFrameTypeMemoryBuffer, adapter.Get(), mTraits, kMapModeReadWrite,
                                kFrameSubtypeDefault);
  const int64_t frameBytes = GetVideoFrameBytes(mTraits);
  const int32_t planes = mTraits.GetPlaneCount();
  // Positions of frames beyond what 64 bits can address are refused rather
  // than wrapped.
  if (frameBytes <= 0 || mFrameIndex < 0) return request.Complete(kSocketParameterError, 0);
  int64_t count = 0;
  for (int64_t i = 0; i < request.requested; ++i) {
    // Checked again for each frame because mFrameIndex grows in the loop; it guards the
    // multiplication and addition that give the frame's start.
    if (mFrameIndex > (std::numeric_limits<int64_t>::max() - mDataStartOffset) / frameBytes) {
      request.SetResult(kSocketParameterError, -1);
      break;
    }
    CAbstractFramePtr made = mDevice->MakeFrame(spec);
    // The cast gives null both when the device made nothing and when it made another kind of
    // frame; both end as kResultOutOfMemory.
    CCountedPtr<CMemoryBufferFrame> frame(dynamic_cast<CMemoryBufferFrame*>(made.Get()));
    if (frame == nullptr) {
      request.SetResult(kResultOutOfMemory, -1);
      break;
    }
    // The sizes come from the socket's traits; the device may have made
    // planes of another layout, and no plane is filled beyond what it holds.
    const CImageBufferSpec& buffer = frame->GetBufferSpec();
    bool fits = buffer.GetPlaneCount() >= planes;
    for (int32_t p = 0; fits && p < planes; ++p) {
      fits = buffer.GetPlane(p) != nullptr && GetVideoFramePlaneBytes(buffer, p) >= GetVideoFramePlaneBytes(mTraits, p);
    }
    if (!fits) {
      request.SetResult(kSocketParameterError, -1);
      break;
    }
    // Computed from the index for each frame, then moved on by the bytes received. Frame 3 at 4800
    // bytes with a start of 100 begins at 14500, and its later planes at 17700 and 18500.
    int64_t h = mDataStartOffset + frameBytes * mFrameIndex;
    for (int32_t p = 0; p < planes && request.result >= 0; ++p) {
      const int64_t bytes = GetVideoFramePlaneBytes(mTraits, p);
      CDataSocketRequest sub(CFramePointer(mSource->GetTraits(), buffer.GetPlane(p)), bytes, h, nullptr,
                             request.deadline, request.agent, PlaneFlags(request));
      const int64_t got = mSource->Read(sub);
      // Back to stream positions in frames, as the writer had them.
      for (const CSidebandListItem& entry : sub.GetSideband()) {
        // Integer division maps a position inside a frame to that frame's index: (4900 - 100) /
        // 4800 is 1.
        request.GetSideband().Insert(entry.tag, (entry.position - mDataStartOffset) / frameBytes, entry.band);
      }
      request.MergeSubRequest(sub, count);
      if (got > 0) h += got;
    }
    if (request.result < 0) break;
    // A slot is filled only after all planes have arrived, so a frame cut off by the end of the
    // source is dropped and the count covers whole frames.
    VideoFrameSlot(request.frames, count) = CAbstractFramePtr(frame.Get());
    ++count;
    ++mFrameIndex;
  }
  return request.Complete(request.result == kResultNotSet ? kResultSuccess : request.result, count);
}
