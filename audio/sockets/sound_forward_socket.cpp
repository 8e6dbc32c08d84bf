/*
 * Forwards sound transfers to another socket and gives derived filters hooks around them. A read
 * goes to the target first and then through ProcessTransfer, while a write is processed first and
 * then handed on, so in both directions the hook sees the frames before their receiver does.
 * BeginTransfer and EndTransfer enclose the work, which runs inside RunGuarded. A forward socket
 * takes over its target's sound format on construction and again when the target is replaced. The
 * pump leaves the whole transfer to its target pump.
 */
#include "audio/sockets/sound_forward_socket.h"

#include <algorithm>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "sockets/core/transfer_guard.h"

namespace {

// The constructors call this in their base initializers, where mTarget is not set yet, so a null
// target throws before its traits are read.
template <class Socket>
const Socket& CheckedTarget(const CCountedPtr<Socket>& target) {
  return *ThrowIfNull(target);
}

// The pump part of a forward pump: the target pump's ends as sound sockets.
CSoundPullSocketPtr PumpSourceOf(const CDataPumpSocketPtr& pump) {
  // The cast gives null when the pump's source is not a sound socket; only a null pump throws.
  return CSoundPullSocketPtr(dynamic_cast<CSoundPullSocket*>(ThrowIfNull(pump)->GetSource().Get()));
}

CSoundPushSocketPtr PumpTargetOf(const CDataPumpSocketPtr& pump) {
  return CSoundPushSocketPtr(dynamic_cast<CSoundPushSocket*>(ThrowIfNull(pump)->GetPumpTarget().Get()));
}

// Adopts the sound traits of a new far side through the virtual setters,
// so the frame size follows.
void AdoptSoundTraits(CSoundTraits& own, const CSoundTraits& other) {
  // Setters run only for values that differ, so replacing a target by one of the same format
  // leaves the traits untouched.
  if (own.GetSampleType() != other.GetSampleType()) own.SetSampleType(other.GetSampleType());
  if (own.GetChannelCount() != other.GetChannelCount()) own.SetChannelCount(other.GetChannelCount());
  if (own.GetSampleRate() != other.GetSampleRate()) own.SetSampleRate(other.GetSampleRate());
}

}  // namespace

// ---- CSoundForwardPullSocket

CSoundForwardPullSocket::CSoundForwardPullSocket(const CSoundPullSocketPtr& target)
    : CSoundPullSocket(CheckedTarget(target).CDataPullSocket::GetTraits(),
                       CheckedTarget(target).GetSoundTraits()),
      mTarget(target) {}

// Takes the format from the caller and doesn't check the target, which may be null: reads then end
// in kSocketStateError and the length is kSeqPosition until ReplaceSource supplies one.
CSoundForwardPullSocket::CSoundForwardPullSocket(const CSoundPullSocketPtr& target,
                                                 const CSoundTraits& traits)
    : CSoundPullSocket(traits), mTarget(target) {}

void CSoundForwardPullSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, static_cast<const CDataPullSocket*>(mTarget.Get()));
  CSoundPullSocket::PrintFields(text);
}

void CSoundForwardPullSocket::Print(CStringBuilder& text) const {
  text << "[SoundForwardPull ";
  PrintFields(text);
  text << "]";
}

// A null source is refused and the old one stays in place with its format.
bool CSoundForwardPullSocket::ReplaceSource(const CSoundPullSocketPtr& source) {
  if (source == nullptr) return false;
  GetTarget() = source;
  AdoptSoundTraits(*this, source->GetSoundTraits());
  return true;
}

int64_t CSoundForwardPullSocket::DoRead(CDataSocketRequest& request) {
  BeginTransfer(request);
  // A request that BeginTransfer has failed returns here, before the target is touched and without
  // EndTransfer.
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(this, request, [&] {
    CSoundPullSocketPtr& target = GetTarget();
    int64_t got = target != nullptr ? target->Read(request)
                                    : request.Complete(kSocketStateError, 0);
    InputTransferred(request);
    // The hook gets a sub-request over the same buffer, limited to the frames that arrived.
    // kSeqPosition is no frame count, so the requested number takes its place.
    CDataSocketRequest sub(request, request.frames, got == kSeqPosition ? request.requested : got,
                           kCurPosition, CDataSocketRequest::ParentSidebandTarget());
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = ProcessTransfer(sub);
    if (sub.result < 0) {
      // The caller gets no more than both steps achieved: with 100 frames read and 60 processed
      // before the failure, the merged count is 60.
      request.MergeSubRequest(sub, std::min(got, processed));
      got = request.Finish();
    }
    return got;
  });
  EndTransfer(request, n);
  return n;
}

int64_t CSoundForwardPullSocket::DoGetLength() {
  CSoundPullSocketPtr& target = GetTarget();
  return target != nullptr ? target->GetLength() : kSeqPosition;
}

// ---- CSoundForwardPushSocket

CSoundForwardPushSocket::CSoundForwardPushSocket(const CSoundPushSocketPtr& target)
    : CSoundPushSocket(CheckedTarget(target).CDataPushSocket::GetTraits(),
                       CheckedTarget(target).GetSoundTraits()),
      mTarget(target) {}

CSoundForwardPushSocket::CSoundForwardPushSocket(const CSoundPushSocketPtr& target,
                                                 const CSoundTraits& traits)
    : CSoundPushSocket(traits), mTarget(target) {}

void CSoundForwardPushSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, static_cast<const CDataPushSocket*>(mTarget.Get()));
  CSoundPushSocket::PrintFields(text);
}

void CSoundForwardPushSocket::Print(CStringBuilder& text) const {
  text << "[SoundForwardPush ";
  PrintFields(text);
  text << "]";
}

bool CSoundForwardPushSocket::ReplaceTarget(const CSoundPushSocketPtr& target) {
  if (target == nullptr) return false;
  GetTarget() = target;
  AdoptSoundTraits(*this, target->GetSoundTraits());
  return true;
}

int64_t CSoundForwardPushSocket::DoWrite(CDataSocketRequest& request) {
  BeginTransfer(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(this, request, [&] {
    InputTransferred(request);
    CDataSocketRequest sub(request, request.frames, request.requested, kCurPosition,
                           CDataSocketRequest::ParentSidebandTarget());
    // The target has not seen the request yet, so the hook is given the position as the caller
    // stated it.
    sub.position = request.position;
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = ProcessTransfer(sub);
    // A failure in the hook ends the write before the target is called, so none of the frames
    // reach it, not even those already processed.
    if (sub.result < 0) {
      request.MergeSubRequest(sub, processed);
      return request.Finish();
    }
    CSoundPushSocketPtr& target = GetTarget();
    return target != nullptr ? target->Write(request) : request.Complete(kSocketStateError, 0);
  });
  EndTransfer(request, n);
  return n;
}

// With no target there is nothing to flush and the state error is returned.
int32_t CSoundForwardPushSocket::DoFlush(bool complete) {
  CSoundPushSocketPtr& target = GetTarget();
  if (target == nullptr) return kSocketStateError;
  target->Flush(complete);
  return kResultSuccess;
}

// ---- CSoundForwardPumpSocket

CSoundForwardPumpSocket::CSoundForwardPumpSocket(const CDataPumpSocketPtr& target)
    : CSoundPumpSocket(PumpSourceOf(target), PumpTargetOf(target), CSampleRateConverterPars(),
                       CheckedTarget(target).GetMaxChunk(), CheckedTarget(target).GetProgress(),
                       nullptr),
      mTargetPump(target) {}

void CSoundForwardPumpSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTargetPump.Get());
  CSoundPumpSocket::PrintFields(text);
}

void CSoundForwardPumpSocket::Print(CStringBuilder& text) const {
  text << "[SoundForwardPump ";
  PrintFields(text);
  text << "]";
}

// The inherited transfer code is bypassed: the target pump does the work and receives this socket
// as its third argument, which gives it access to the outer pump.
int64_t CSoundForwardPumpSocket::Pump(CDataSocketRequest& request, int64_t targetPosition) {
  CDataPumpSocketPtr& target = GetTarget();
  if (target == nullptr) return request.Complete(kSocketStateError, 0);
  return target->DoPump(request, targetPosition, this);
}
