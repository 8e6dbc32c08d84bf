/*
 * Gives picture sockets their text form and default layout answers, and lets a forward socket
 * stand in front of another one. Reads and writes go through ForwardRead and ForwardWrite, which
 * run this socket's hooks around the target's call, while a pump hands itself to the target's
 * DoPump as the hook socket. The constructors refuse a null target, but TryCombineWith or an
 * assignment through GetTarget can clear it later, so the forwarded calls have to cope with null.
 */
#include "video/image_sockets.h"

#include "base/text/string_builder.h"
#include "frames/remote_video_frame.h"
#include "media/frame_ops.h"
#include "video/forward_protocol.h"

namespace {

// The initializer runs the call during static initialization, before main in a plain executable;
// the comma drops its void result and stores true.
const bool sFrameOpsForced = (ForceImageFrameOpsSingletons(), true);

}  // namespace

void ForceImageFrameOpsSingletons() {
  CCountedPtrFrameOps<CCountedObject>::GetSingleton();
  CCountedPtrFrameOps<CRemoteVideoFrame>::GetSingleton();
}

// ---- CImagePullSocket, CImagePushSocket, CImagePumpSocket

void CImagePullSocket::Print(CStringBuilder& text) const {
  text << "[ImagePull ";
  PrintFields(text);
  text << "]";
}

CImageTraits CImagePullSocket::NegotiateSpec(const CImageTraits*) { return CImageTraits(); }

bool CImagePullSocket::TryCombineWith(const CCountedPtr<CImagePullSocket>&) { return false; }

void CImagePushSocket::Print(CStringBuilder& text) const {
  text << "[ImagePush ";
  PrintFields(text);
  text << "]";
}

CImageTraits CImagePushSocket::NegotiateSpec(const CImageTraits*) { return CImageTraits(); }

bool CImagePushSocket::TryCombineWith(const CCountedPtr<CImagePushSocket>&) { return false; }

void CImagePumpSocket::Print(CStringBuilder& text) const {
  text << "[ImagePump ";
  PrintFields(text);
  text << "]";
}

// ---- CImageForwardPullSocket

CImageForwardPullSocket::CImageForwardPullSocket(const CImagePullSocketPtr& target)
    : CImagePullSocket(*CheckedTarget(target)), mTarget(target) {}

// Prints mTarget itself, whereas the forwarded calls ask the virtual GetTarget, so a subclass
// overriding that accessor changes the forwarding but not this text.
void CImageForwardPullSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CImagePullSocket::PrintFields(text);
}

void CImageForwardPullSocket::Print(CStringBuilder& text) const {
  text << "[ImageForwardPull ";
  PrintFields(text);
  text << "]";
}

CImageTraits CImageForwardPullSocket::NegotiateSpec(const CImageTraits* wanted) {
  CImagePullSocketPtr& target = GetTarget();
  return target != nullptr ? target->NegotiateSpec(wanted) : CImageTraits();
}

// Only the pointer changes: the traits copied from the first target at construction stay, and the
// answer is true even for null or for the target already held.
bool CImageForwardPullSocket::TryCombineWith(const CCountedPtr<CImagePullSocket>& other) {
  return TakeTarget(GetTarget(), other);
}

// Without a target the hooks still run over 0 frames: the count is clamped from -1 to 0, and the
// caller finds kSocketStateError in the request's result.
int64_t CImageForwardPullSocket::DoRead(CDataSocketRequest& request) {
  return ForwardRead(*this, GetTarget().Get(), request);
}

int64_t CImageForwardPullSocket::DoGetLength() {
  CImagePullSocketPtr& target = GetTarget();
  return target != nullptr ? target->GetLength() : kSeqPosition;
}

// ---- CImageForwardPushSocket

CImageForwardPushSocket::CImageForwardPushSocket(const CImagePushSocketPtr& target)
    : CImagePushSocket(*CheckedTarget(target)), mTarget(target) {}

void CImageForwardPushSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CImagePushSocket::PrintFields(text);
}

void CImageForwardPushSocket::Print(CStringBuilder& text) const {
  text << "[ImageForwardPush ";
  PrintFields(text);
  text << "]";
}

CImageTraits CImageForwardPushSocket::NegotiateSpec(const CImageTraits* wanted) {
  CImagePushSocketPtr& target = GetTarget();
  return target != nullptr ? target->NegotiateSpec(wanted) : CImageTraits();
}

bool CImageForwardPushSocket::TryCombineWith(const CCountedPtr<CImagePushSocket>& other) {
  return TakeTarget(GetTarget(), other);
}

// The hooks see the frames before the target does, so a failing ProcessTransfer keeps the whole
// write from it, including the frames already processed.
int64_t CImageForwardPushSocket::DoWrite(CDataSocketRequest& request) {
  return ForwardWrite(*this, GetTarget().Get(), request);
}

// Success means only that a target was there to flush; a failure of its own flush does not show in
// this result.
int32_t CImageForwardPushSocket::DoFlush(bool complete) {
  CImagePushSocketPtr& target = GetTarget();
  if (target == nullptr) return kSocketStateError;
  target->Flush(complete);
  return kResultSuccess;
}

// ---- CImageForwardPumpSocket

CImageForwardPumpSocket::CImageForwardPumpSocket(const CImagePumpSocketPtr& target)
    : CImagePumpSocket(CheckedPump(target).GetSource(), CheckedPump(target).GetPumpTarget(),
                       CheckedPump(target).GetProgress(), nullptr),
      mTarget(target) {}

void CImageForwardPumpSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CImagePumpSocket::PrintFields(text);
}

void CImageForwardPumpSocket::Print(CStringBuilder& text) const {
  text << "[ImageForwardPump ";
  PrintFields(text);
  text << "]";
}

int64_t CImageForwardPumpSocket::Pump(CDataSocketRequest& request, int64_t targetPosition) {
  CImagePumpSocketPtr& target = GetTarget();
  if (target == nullptr) return request.Complete(kSocketStateError, -1);
  return target->DoPump(request, targetPosition, this);
}
