#include "streaming/session/subscriber_forward_push_socket.h"

#include "atoms/registry/counted_serialization.h"
#include "sockets/core/socket_result.h"

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriberForwardPushSocket<ForwardSocket, Subscriber>::TAtomDemuxSubscriberForwardPushSocket(
    const CDataPushSocketPtr& target, int64_t targetPosition, const CCountedObjectPtr& heldObject,
    int64_t sourcePosition)
    : ForwardSocket(target),
      mHeldObject(heldObject),
      mSourcePosition(sourcePosition),
      mTargetPosition(targetPosition) {}

template <class ForwardSocket, class Subscriber>
TAtomDemuxSubscriberForwardPushSocket<ForwardSocket, Subscriber>::~TAtomDemuxSubscriberForwardPushSocket() {
  mHeldObject.Clear();
}

template <class ForwardSocket, class Subscriber>
void TAtomDemuxSubscriberForwardPushSocket<ForwardSocket, Subscriber>::Print(CStringBuilder& text) const {
  text << "[SubForward Sub:";
  mSubscription.Print(text);
  text << " ";
  this->PrintFields(text);
  text << "]";
}

template <class ForwardSocket, class Subscriber>
int64_t TAtomDemuxSubscriberForwardPushSocket<ForwardSocket, Subscriber>::DoWrite(CDataSocketRequest& request) {
  int64_t p = 0;
  if (request.position != kSeqPosition) {
    if (request.position != mSourcePosition) return request.Complete(kSocketParameterError, -1);
    p = mSourcePosition;
  }
  if (!IsCountedAtomTraits(request.frames.traits) || request.frames.data == nullptr) {
    return request.Complete(kSocketParameterError, -1);
  }
  // With the null key every atom is taken without a look at its key.
  const bool all = mSubscription.HasKey(CAtomUUID{});
  auto* atoms = reinterpret_cast<CCountedPtr<CCountedAtom>*>(request.frames.data);
  int64_t i = 0;
  for (; i < request.requested; ++i) {
    CCountedPtr<CCountedAtom> atom = atoms[i];
    if (atom != nullptr && (all || mSubscription.HasKey(atom->GetUUID()))) {
      const int64_t at = mTargetPosition == kSeqPosition ? 0 : mTargetPosition;
      CSidebandList sideband = request.GetSideband().CopyRange(p, p + 1);
      if (at != p) sideband.TransformPositions(at - p, 1.0);
      CDataSocketRequest sub(request, CFramePointer(request.frames.traits, request.frames.data + i * 8), 1,
                             mTargetPosition, &sideband);
      sub.flags |= CDataSocketRequest::kSubRequest;
      if (request.attachmentKind == CDataSocketRequest::kAttachPumpSource) {
        sub.attachmentKind = CDataSocketRequest::kAttachPumpSource;
        sub.attachment = request.attachment != nullptr ? request.attachment : static_cast<CDataSocket*>(this);
      }
      const int64_t taken = ForwardSocket::DoWrite(sub);
      if (mTargetPosition != kSeqPosition) mTargetPosition += taken;
      if (request.MergeSubRequest(sub, -1) < 0) break;
    }
    ++mSourcePosition;
    ++p;
  }
  request.SetResult(kResultSuccess, i);
  return request.Finish();
}

template class TAtomDemuxSubscriberForwardPushSocket<CAtomForwardPushSocket, CAtomDemuxSubscriber>;

UlqResult MakeDemuxDestinationController(CDemuxDestinationControllerPtr& out, const CAtomDemuxPushSocketPtr& demux,
                                         const CDataPushSocketPtr& destination) {
  CDataPushSocketPtr argument = destination;
  TSafeNewRecord<CDemuxDestinationController> record;
  const UlqResult code =
      SafeNew(record, demux, destination, &CAtomDemuxPushSocket::AddDestination, argument);
  if (record.object != nullptr) out = CDemuxDestinationControllerPtr(record.object);
  return code;
}

CDemuxDestinationControllerPtr SubscribeDemuxKey(const CAtomDemuxPushSocketPtr& demux, const CAtomUUID& key,
                                                 const CAtomUUID& value, const CDataPushSocketPtr& target,
                                                 int64_t targetPosition) {
  TSafeNewRecord<CAtomDemuxSubscriberForwardPushSocket> record;
  if (SafeNew(record, target, targetPosition) != kResultSuccess || record.object == nullptr) return nullptr;
  CCountedPtr<CAtomDemuxSubscriberForwardPushSocket> socket(record.object);
  try {
    socket->GetSubscription().AddKey(key, value);
  } catch (...) {
    return nullptr;
  }
  CDemuxDestinationControllerPtr controller;
  MakeDemuxDestinationController(controller, demux, CDataPushSocketPtr(socket.Get()));
  return controller;
}

CCountedObjectPtr ReadCountedObject(CDataPullSocket& source, CDataSocketRequest& parent, int32_t* code) {
  CCountedPtr<CCountedAtom> slot;
  const int64_t position = parent.position == kCurPosition ? kSeqPosition : parent.position;
  CDataSocketRequest read(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1, position,
                          parent.sidebandTarget, parent.deadline, parent.agent,
                          parent.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest));
  const int64_t got = source.Read(read);
  if (got >= 1) {
    const uint32_t type = slot != nullptr ? slot->GetCode() : 0;
    if (code != nullptr) *code = static_cast<int32_t>(type);
    CCountedObjectPtr object;
    if (type != 0) object = DeserializeCountedObject(slot->GetRef(), false);
    parent.SetResult(kResultSuccess, object != nullptr ? 1 : 0);
    parent.Finish();
    return object;
  }
  if (code != nullptr) *code = 0;
  parent.MergeSubRequest(read, -1);
  parent.Finish();
  return nullptr;
}
