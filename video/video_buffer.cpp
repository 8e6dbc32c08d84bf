/*
 * Packs runs of video frames into counted buffers that travel as single stream elements, and
 * unpacks them again, by filling in the steps that the general data bufferizers leave open. On the
 * push side FillBuffer turns a write into a buffer and WriteBuffer sends it on; GetBuffer and
 * WriteFrames undo this at the far end. On the pull side MakeBuffer and StoreBuffer produce
 * buffers, and ReadBuffer fetches them for unpacking. Transfers to or from a neighbour run as
 * sub-requests whose outcome is merged into the caller's request, so an error further along
 * reaches the caller. Element types are checked through their traits before a slot is treated as a
 * buffer pointer.
 */
#include "video/video_buffer.h"

#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "sockets/core/socket_result.h"

namespace {

// The position a sub-request is given for a socket's running position:
// "current" stands for the request's, and stays a marker only when that is
// one too.
int64_t ResolvePosition(int64_t position, const CDataSocketRequest& request) {
  // With a request at 40, kCurPosition becomes 40, while an explicit 7 stays 7. If the request is
  // itself at kCurPosition, the result is kSeqPosition.
  if (position != kCurPosition) return position;
  return request.position == kCurPosition ? kSeqPosition : request.position;
}

bool IsVideoBufferArray(const CFramePointer& view) {
  // The ops object is a singleton for each element type, so comparing addresses identifies the
  // type. The pointer cast in GetBuffer depends on this check.
  return view.data != nullptr && view.traits.ops == &CCountedPtrFrameOps<CVideoBuffer>::GetSingleton();
}

}  // namespace

CDataTraits MakeVideoBufferTraits() { return CCountedPtrFrameOps<CVideoBuffer>::GetTraits(); }

CVideoBuffer* AsVideoBuffer(CDataBuffer* buffer) { return dynamic_cast<CVideoBuffer*>(buffer); }

UlqResult MakeVideoBuffer(CVideoBufferPtr& out, int64_t count, const CFramePointer& frames,
                          const CRelayLoggerPtr& logger, int32_t flags, const CSidebandList* sideband) {
  CVideoBuffer* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, count, frames, logger, flags, sideband);
  // Assigned on both paths, so a buffer that out held before is released even when the creation
  // fails.
  out = made;
  return code;
}

// ---- CVideoBuffer

CVideoBuffer::CVideoBuffer(int64_t count, const CFramePointer& frames, const CRelayLoggerPtr& logger, int32_t flags,
                           const CSidebandList* sideband)
    : CDataBuffer(frames, count, flags, sideband), CVideoPullSocket(logger), CVideoPushSocket(logger) {}

CVideoBuffer::~CVideoBuffer() = default;

void CVideoBuffer::Print(CStringBuilder& text) const { CVideoPullSocket::Print(text); }

int64_t CVideoBuffer::GetResourceUsage(int32_t kind, void* context) const {
  return CDataBuffer::GetResourceUsage(kind, context);
}

CAbstractFramePtr CVideoBuffer::GetFrame(int64_t i) const {
  const CFramePointer data = GetData();
  // The traits are checked as well as the index, because a buffer can be built over elements that
  // are not frames, and reading those as frame pointers would be invalid.
  if (i < 0 || i >= GetDataLength() || !IsVideoFrameArray(data)) return nullptr;
  return VideoFrameSlot(data, i);
}

// The data side and the socket side each bring their own version of these hooks. The four
// overrides send them all to CDataBuffer, so that every view works on the same storage.
int64_t CVideoBuffer::DoRead(CDataSocketRequest& request) { return CDataBuffer::DoRead(request); }
int64_t CVideoBuffer::DoGetLength() { return CDataBuffer::DoGetLength(); }
int64_t CVideoBuffer::DoWrite(CDataSocketRequest& request) { return CDataBuffer::DoWrite(request); }
int32_t CVideoBuffer::DoFlush(bool complete) { return CDataBuffer::DoFlush(complete); }

// ---- CVideoBufferizerPushHelper

CVideoBufferizerPushHelper::CVideoBufferizerPushHelper(const CVideoPushSocketPtr& downstream)
    : CVideoPushSocket(downstream != nullptr ? downstream->GetLogger() : CRelayLoggerPtr()), mDownstream(downstream) {}

CVideoBufferizerPushHelper::~CVideoBufferizerPushHelper() = default;

CAbstractFrameConversionDest CVideoBufferizerPushHelper::GetVideoPushDest(
    const CAbstractFrameConversionSource* offered) {
  // The qualified name matters: an unqualified call would come back to this override and recurse
  // without end.
  if (mDownstream == nullptr) return CVideoPushSocket::GetVideoPushDest(offered);
  return mDownstream->GetVideoPushDest(offered);
}

// ---- CVideoBufferizerPushSocket

CVideoBufferizerPushSocket::CVideoBufferizerPushSocket(const CVideoPushSocketPtr& downstream,
                                                       const CDataPushSocketPtr& bufferTarget,
                                                       int64_t outputPosition, bool stamp)
    : CVideoBufferizerPushHelper(downstream),
      CDataBufferizerPushSocket(MakeVideoFrameTraits(), bufferTarget, outputPosition, stamp) {}

CVideoBufferizerPushSocket::~CVideoBufferizerPushSocket() = default;

void CVideoBufferizerPushSocket::Print(CStringBuilder& text) const { CVideoBufferizerPushHelper::Print(text); }

int64_t CVideoBufferizerPushSocket::DoWrite(CDataSocketRequest& request) {
  // An empty buffer would travel the whole road for nothing.
  if (request.requested < 1) return request.Complete(kResultSuccess, 0);
  return CDataBufferizerPushSocket::DoWrite(request);
}

int32_t CVideoBufferizerPushSocket::DoFlush(bool complete) { return CDataBufferizerPushSocket::DoFlush(complete); }

int64_t CVideoBufferizerPushSocket::FillBuffer(CDataBufferPtr& buffer, CDataSocketRequest& request) {
  CVideoBufferPtr made;
  // The buffer takes references to the request's frames and a copy of its sideband, so it no
  // longer depends on the caller's arrays once it is made.
  const UlqResult code = MakeVideoBuffer(made, request.requested, request.frames, CVideoPushSocket::GetLogger(),
                                         CDataBuffer::kGrowable, &request.GetSideband());
  // buffer takes its own reference before made gives up the first one. After a failure it is null,
  // and the request completes with the error and 0 frames.
  buffer = made.Get();
  return request.Complete(code, code == kResultSuccess ? request.requested : 0);
}

// Sends the buffer on as one element and returns what the target reports for that write, which is
// counted in buffers and not in frames.
int64_t CVideoBufferizerPushSocket::WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                                                int64_t targetPosition) {
  const CDataPushSocketPtr& target = CDataBufferizerPushSocket::GetTarget();
  // Frames taken and gone nowhere would be a loss reported as success.
  if (target == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return 0;
  }
  CVideoBufferPtr element(AsVideoBuffer(buffer.Get()));
  // The view points at the local variable element, which must therefore live until Write returns.
  // No sideband is passed, because the tags already travel inside the buffer and would otherwise
  // arrive twice.
  CDataSocketRequest write(request, ViewOfPointer(element, MakeVideoBufferTraits()), 1,
                           ResolvePosition(targetPosition, request), nullptr);
  write.flags |= CDataSocketRequest::kSubRequest;
  const int64_t accepted = target->Write(write);
  // The sub-request counts buffers and the request counts frames, so the request's own count is
  // handed to the merge, not that of the sub-request.
  request.MergeSubRequest(write, request.transferred);
  return accepted;
}

// ---- CVideoBufferizerPullSocket

CVideoBufferizerPullSocket::CVideoBufferizerPullSocket(const CDataPullSocketPtr& source, int64_t framesPerBuffer,
                                                       int64_t sourcePosition, const CRelayLoggerPtr& logger)
    : CDataBufferizerPullSocket(source, framesPerBuffer, sourcePosition, MakeVideoBufferTraits()), mLogger(logger) {}

CVideoBufferizerPullSocket::~CVideoBufferizerPullSocket() = default;

UlqResult CVideoBufferizerPullSocket::MakeBuffer(CDataBufferPtr& buffer, int64_t count,
                                                 const CFramePointer& descriptor, const CSidebandList& sideband) {
  CVideoBufferPtr made;
  // There is no request to complete here, so the code is returned instead. The logger becomes that
  // of the buffer's own pull and push sockets.
  const UlqResult code = MakeVideoBuffer(made, count, descriptor, mLogger, CDataBuffer::kGrowable, &sideband);
  buffer = made.Get();
  return code;
}

UlqResult CVideoBufferizerPullSocket::StoreBuffer(CDataSocketRequest& request, int64_t index,
                                                  const CDataBufferPtr& buffer) {
  CVideoBufferPtr element(AsVideoBuffer(buffer.Get()));
  // The slots must really hold buffer pointers, since the copy below writes one in, and index must
  // lie in 0 to requested - 1.
  if (!IsVideoBufferArray(request.frames) || element == nullptr || index < 0 || index >= request.requested) {
    return kSocketStateError;
  }
  CFramePointer at = request.frames;
  // Advance works on a copy of the view, so request.frames still starts at element 0 for the next
  // call; index 2 fills the third slot.
  at.Advance(index).Copy(ViewOfPointer(element, request.frames.traits), 1);
  return kResultSuccess;
}

// ---- CVideoDebufferizerPushSocket

CVideoDebufferizerPushSocket::CVideoDebufferizerPushSocket(const CDataPushSocketPtr& target, int64_t outputPosition,
                                                           bool adopt)
    : CDataDebufferizerPushSocket(target, outputPosition, adopt, MakeVideoBufferTraits()) {}

CVideoDebufferizerPushSocket::~CVideoDebufferizerPushSocket() = default;

CDataBufferPtr CVideoDebufferizerPushSocket::GetBuffer(const CFramePointer& descriptor) {
  if (!IsVideoBufferArray(descriptor)) return nullptr;
  // The slot's bytes are read as a plain pointer, which holds only for the element type checked
  // above. The counted pointer returned adds a reference of its own, so the buffer outlives a
  // change to the slot. A null slot gives null, which WriteFrames accepts.
  CVideoBuffer* buffer = *reinterpret_cast<CVideoBuffer* const*>(descriptor.data);
  return CDataBufferPtr(buffer);
}

int64_t CVideoDebufferizerPushSocket::WriteFrames(CDataSocketRequest& request, const CDataBufferPtr& buffer,
                                                  int64_t targetPosition) {
  // Not a video buffer, or no video socket to hand it to: the element is
  // consumed without frames and without an error.
  CVideoBuffer* video = AsVideoBuffer(buffer.Get());
  auto* target = dynamic_cast<CVideoPushSocket*>(GetTarget().Get());
  if (video == nullptr || target == nullptr) return 0;
  const int64_t n = video->GetDataLength();
  // The target is thus not sent a write of zero frames.
  if (n < 1) return 0;
  const int64_t position = ResolvePosition(targetPosition, request);
  // A copy: the buffer may be read by other threads at the same time.
  CSidebandList sideband(video->GetSideband());
  // Tags in a buffer count from its first frame and are moved to where the frames go: a tag at 2
  // in a buffer written at 100 goes out at 102. A marker is no stream position to add, and at 0
  // there is nothing to shift.
  if (IsStreamPosition(position) && position != 0) sideband.TransformPositions(position, 1.0);
  CDataSocketRequest write(request, video->GetData(), n, position, &sideband);
  write.flags |= CDataSocketRequest::kSubRequest;
  const int64_t written = target->Write(write);
  // Here the units are the other way round: the sub-request counts frames and the request counts
  // buffers, so again the request keeps its own count.
  request.MergeSubRequest(write, request.transferred);
  return written;
}

// ---- CVideoDebufferizerPullSocket

CVideoDebufferizerPullSocket::CVideoDebufferizerPullSocket(const CDataPullSocketPtr& bufferSource,
                                                           const CVideoPullSocketPtr& videoSource,
                                                           int64_t sourcePosition, int64_t length,
                                                           const CRelayLoggerPtr& logger)
    : CVideoPullSocket(logger),
      CDataDebufferizerPullSocket(MakeVideoFrameTraits(), bufferSource, sourcePosition, length,
                                  MakeVideoBufferTraits()),
      mVideoSource(videoSource) {}

CVideoDebufferizerPullSocket::~CVideoDebufferizerPullSocket() = default;

void CVideoDebufferizerPullSocket::Print(CStringBuilder& text) const { CVideoPullSocket::Print(text); }

CAbstractFrameConversionSource CVideoDebufferizerPullSocket::GetVideoPullSource(
    const CAbstractFrameConversionDest* wanted) {
  // The video source is only asked about formats here; the frames themselves come from the buffer
  // source.
  if (mVideoSource == nullptr) return CVideoPullSocket::GetVideoPullSource(wanted);
  return mVideoSource->GetVideoPullSource(wanted);
}

int64_t CVideoDebufferizerPullSocket::DoRead(CDataSocketRequest& request) {
  return CDataDebufferizerPullSocket::DoRead(request);
}

int64_t CVideoDebufferizerPullSocket::DoGetLength() { return CDataDebufferizerPullSocket::DoGetLength(); }

CDataBufferPtr CVideoDebufferizerPullSocket::ReadBuffer(CDataSocketRequest& request, CDataPullSocket* source,
                                                        int64_t sourcePosition) {
  if (source == nullptr) return nullptr;
  // Checked before reading, because the source writes straight into a CVideoBufferPtr. Elements of
  // another type would overwrite that pointer with something else.
  if (!(source->GetTraits() == MakeVideoBufferTraits())) {
    request.SetResult(kSocketParameterError, -1);
    return nullptr;
  }
  CVideoBufferPtr element;
  // The local pointer serves as a one-element array for the source to fill. The tags come inside
  // the buffer, so no sideband is asked for.
  CDataSocketRequest read(request, ViewOfPointer(element, MakeVideoBufferTraits()), 1,
                          ResolvePosition(sourcePosition, request), nullptr);
  source->Read(read);
  // Merged whether or not a buffer came, so that a caller who gets null finds the reason in the
  // request. One buffer read says nothing about frames delivered, so its count is not passed on.
  request.MergeSubRequest(read, -1);
  // The result takes its own reference before element releases the one the source gave; an element
  // that stayed null gives null.
  return CDataBufferPtr(element.Get());
}
