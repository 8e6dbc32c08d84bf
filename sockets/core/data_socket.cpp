#include "sockets/core/data_socket.h"

#include <algorithm>

#include "base/objects/exact_class.h"
#include "base/system/mem_utils.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/transfer_guard.h"

namespace {

// Every program that moves frames prints socket results by name.
const bool sResultNamesReady = (InitSocketResultNames(), true);

const CDataTraits& TargetTraits(CDataSocket* target) {
  if (target == nullptr) ThrowIfFailed(kResultPointer);
  return target->GetTraits();
}

}  // namespace

// ---- CDataSocket

CDataSocket::Progress::~Progress() = default;
void CDataSocket::Progress::PumpIteration() {}
void CDataSocket::Progress::RelayStats(const char*) {}

void CDataSocket::PrintFields(CStringBuilder& text) const {
  text << "Type:" << GetObjectTypeName(*this) << " ";
  GetTraits().Print(text);
  text.AppendFormat(40, "  Addr:%p", static_cast<const void*>(this));
}

void CDataSocket::Print(CStringBuilder& text) const {
  text << "[Socket ";
  PrintFields(text);
  text << "]";
}

void CDataSocket::PrintTarget(CStringBuilder& text, const CDataSocket* target) {
  if (target == nullptr) return;
  text << "Target: ";
  target->Print(text);
  text << " ";
}

void CDataSocket::BeginTransfer(CDataSocketRequest&) {}
void CDataSocket::InputTransferred(CDataSocketRequest&) {}
int64_t CDataSocket::ProcessTransfer(CDataSocketRequest& sub) {
  return sub.Complete(kResultSuccess, sub.requested);
}
void CDataSocket::EndTransfer(CDataSocketRequest&, int64_t) {}
void CDataSocket::AbortTransfer(CDataSocketRequest&) {}

// ---- CDataPullSocket

void CDataPullSocket::Print(CStringBuilder& text) const {
  text << "[Pull ";
  PrintFields(text);
  text << "]";
}

// The target list is nearly always empty already. Its clear is a call of its
// own, so both ways end in a tail call and a socket that forwards reads (into
// which this is inlined) saves and restores no registers for it.
int64_t CDataPullSocket::Read(CDataSocketRequest& request) {
  if (request.GetSideband().GetHead() != nullptr) return ClearSidebandAndRead(request);
  return DoRead(request);
}

[[gnu::noinline]] int64_t CDataPullSocket::ClearSidebandAndRead(CDataSocketRequest& request) {
  request.GetSideband().Clear();
  return DoRead(request);
}

int64_t CDataPullSocket::GetLength() { return DoGetLength(); }

CCountedPtr<CDataPumpSocket> CDataPullSocket::MakePumpSocket(
    const CCountedPtr<CDataPushSocket>& target, int64_t maxChunk, Progress* progress,
    int32_t option, const char* name, bool) {
  TSafeNewRecord<CDataPumpSocket> record;
  SafeNew(record, CDataPullSocketPtr(this), target, maxChunk, progress, option != 0, name);
  return CCountedPtr<CDataPumpSocket>(record.object);
}

int64_t CDataPullSocket::PumpTo(const CCountedPtr<CDataPushSocket>& target,
                                CDataSocketRequest& request, int64_t targetPosition,
                                int64_t maxChunk, Progress* progress, int32_t option,
                                const char* name) {
  CCountedPtr<CDataPumpSocket> pump =
      MakePumpSocket(target, maxChunk, progress, option, name, false);
  if (pump == nullptr) return request.Complete(kSocketStateError, -1);
  return pump->Pump(request, targetPosition);
}

int64_t CDataPullSocket::Read(const CFramePointer& frames, int64_t count, int64_t position,
                              CSidebandList* sideband, CSocketDeadline deadline,
                              const CCountedPtr<CAbstractControlAgent>& agent) {
  CDataSocketRequest request(frames, count, position, sideband, deadline, agent,
                             CDataSocketRequest::kRaiseUsual);
  return Read(request);
}

int64_t CDataPullSocket::DoRead(CDataSocketRequest& request) {
  return request.Complete(kResultNotImpl, 0);
}

int64_t CDataPullSocket::DoGetLength() { return kSeqPosition; }

// ---- CDataPushSocket

void CDataPushSocket::Print(CStringBuilder& text) const {
  text << "[Push ";
  PrintFields(text);
  text << "]";
}

int64_t CDataPushSocket::Write(CDataSocketRequest& request) { return DoWrite(request); }

int32_t CDataPushSocket::Flush(bool complete) { return DoFlush(complete); }

int64_t CDataPushSocket::Write(const CFramePointer& frames, int64_t count, int64_t position,
                               CSidebandList* sideband, CSocketDeadline deadline,
                               const CCountedPtr<CAbstractControlAgent>& agent) {
  CDataSocketRequest request(frames, count, position, sideband, deadline, agent,
                             CDataSocketRequest::kRaiseUsual);
  return Write(request);
}

int64_t CDataPushSocket::DoWrite(CDataSocketRequest& request) {
  return request.Complete(kResultNotImpl, 0);
}

int32_t CDataPushSocket::DoFlush(bool) { return kResultNotImpl; }

// ---- CDataForwardPullSocket

// A forward socket of exactly the plain class runs the base hooks, which do
// nothing: no refusal, no filtering, a processing step that takes every frame
// and no abort work. Its transfer is then the target's, and the hooks and the
// sub-request they would see are left out. Any derived class, whatever it
// overrides, takes the full path (as does a false "no" of IsExactly). The
// full path is a function of its own, so the pass-through saves and restores
// no more registers than it uses itself.

CDataForwardPullSocket::CDataForwardPullSocket(const CDataPullSocketPtr& target)
    : CDataPullSocket(TargetTraits(target)), mTarget(target) {}

void CDataForwardPullSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CDataPullSocket::PrintFields(text);
}

void CDataForwardPullSocket::Print(CStringBuilder& text) const {
  text << "[ForwardPull ";
  PrintFields(text);
  text << "]";
}

CDataForwardPullSocket* CDataForwardPullSocket::AsPassThrough(CDataPullSocket* socket) {
  if (socket == nullptr || !IsExactly<CDataForwardPullSocket>(*socket)) return nullptr;
  return static_cast<CDataForwardPullSocket*>(socket);
}

int64_t CDataForwardPullSocket::DoRead(CDataSocketRequest& request) {
  if (!IsExactly<CDataForwardPullSocket>(*this)) return ReadThroughHooks(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  return mTarget != nullptr ? mTarget->Read(request) : request.Complete(kSocketStateError, 0);
}

int64_t CDataForwardPullSocket::ReadThroughHooks(CDataSocketRequest& request) {
  BeginTransfer(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(this, request, [&] {
    int64_t got = mTarget != nullptr ? mTarget->Read(request)
                                     : request.Complete(kSocketStateError, 0);
    InputTransferred(request);
    CDataSocketRequest sub(request, request.frames, got, kCurPosition,
                           CDataSocketRequest::ParentSidebandTarget());
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = ProcessTransfer(sub);
    if (sub.result < 0) {
      request.MergeSubRequest(sub, std::min(got, processed));
      got = request.Finish();
    }
    return got;
  });
  EndTransfer(request, n);
  return n;
}

int64_t CDataForwardPullSocket::DoGetLength() {
  return mTarget != nullptr ? mTarget->GetLength() : kSeqPosition;
}

// ---- CDataForwardPushSocket

CDataForwardPushSocket::CDataForwardPushSocket(const CDataPushSocketPtr& target)
    : CDataPushSocket(TargetTraits(target)), mTarget(target) {}

void CDataForwardPushSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CDataPushSocket::PrintFields(text);
}

void CDataForwardPushSocket::Print(CStringBuilder& text) const {
  text << "[ForwardPush ";
  PrintFields(text);
  text << "]";
}

CDataForwardPushSocket* CDataForwardPushSocket::AsPassThrough(CDataPushSocket* socket) {
  if (socket == nullptr || !IsExactly<CDataForwardPushSocket>(*socket)) return nullptr;
  return static_cast<CDataForwardPushSocket*>(socket);
}

int64_t CDataForwardPushSocket::DoWrite(CDataSocketRequest& request) {
  if (!IsExactly<CDataForwardPushSocket>(*this)) return WriteThroughHooks(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  return mTarget != nullptr ? mTarget->Write(request) : request.Complete(kSocketStateError, 0);
}

int64_t CDataForwardPushSocket::WriteThroughHooks(CDataSocketRequest& request) {
  BeginTransfer(request);
  if (request.result < 0) return request.Complete(kResultSuccess, 0);
  const int64_t n = RunGuarded(this, request, [&] {
    InputTransferred(request);
    CDataSocketRequest sub(request, request.frames, request.requested, request.position,
                           CDataSocketRequest::ParentSidebandTarget());
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t processed = ProcessTransfer(sub);
    if (sub.result < 0) {
      request.MergeSubRequest(sub, processed);
      return request.Finish();
    }
    return mTarget != nullptr ? mTarget->Write(request)
                              : request.Complete(kSocketStateError, 0);
  });
  EndTransfer(request, n);
  return n;
}

int32_t CDataForwardPushSocket::DoFlush(bool complete) {
  if (mTarget == nullptr) return kSocketStateError;
  mTarget->Flush(complete);
  return kResultSuccess;
}

// ---- CDataZeroPullSocket, CDataTossSocket

int64_t CDataZeroPullSocket::DoRead(CDataSocketRequest& request) {
  if (request.frames.data != nullptr && request.requested > 0) {
    CFramePointer after;
    request.frames.traits.GetOps().Clear(after, request.frames, request.requested);
  }
  return request.Complete(kResultSuccess, request.requested);
}

int64_t CDataTossSocket::DoWrite(CDataSocketRequest& request) {
  return request.Complete(kResultSuccess, request.requested);
}
