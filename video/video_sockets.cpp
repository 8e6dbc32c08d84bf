/*
 * Lets two ends of a video link agree on a frame description, moves frames between them through
 * pumps, and passes them through filters that see one frame at a time. The base sockets turn trait
 * questions and combine attempts into their video-typed virtual calls, so a subclass overrides
 * only the typed form. The forward sockets send each question, read, write and flush on to the
 * socket GetTarget returns, and fall back to the base answer or an error when it is null. Both run
 * their transfers through WalkFrames, which keeps a stream position across calls in the socket
 * itself.
 */
#include "video/video_sockets.h"

#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"
#include "sockets/core/sideband_list.h"
#include "video/forward_protocol.h"
#include "video/video_pump_socket.h"

namespace {

// The MemoryBuffer description of wanted traits that NegotiateSpec asks with.
CAbstractFrameSpec MemorySpecOf(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, nullptr, traits, kMapModeAny, kFrameSubtypeDefault);
}

// The per-frame walk of both forward video sockets over a sub-request. The
// running position continues from the previous call unless the sub-request
// names one ("current", which a write passes on as given, names none); a
// null frame is passed over but counted; a hook that fails stops the walk at
// its frame, which is neither counted nor advances the position.
template <class Hook>
int64_t WalkFrames(CDataSocketRequest& sub, int64_t& position, Hook&& hook) {
  // Both special values mean "carry on". With position at 40, a sub-request of 5 frames naming 100
  // leaves it at 105, and a following one with kCurPosition starts there.
  if (sub.position != kSeqPosition && sub.position != kCurPosition) position = sub.position;
  if (!IsVideoFrameArray(sub.frames)) {
    // Nothing to walk (no frame storage, or elements of another kind): the
    // frames pass untouched, as through the plain forward sockets.
    return sub.Complete(kResultSuccess, sub.requested > 0 ? sub.requested : 0);
  }
  int64_t processed = 0;
  const CSidebandList& sideband = sub.GetSideband();
  for (int64_t i = 0; i < sub.requested; ++i) {
    // A reference into the array, not a copy: a hook that replaces or nulls the frame changes what
    // the request carries onward.
    CAbstractFramePtr& frame = VideoFrameSlot(sub.frames, i);
    if (frame != nullptr) {
      // The hook gets this local pointer by reference, so assigning to it does not put another tag
      // into the sideband list.
      CCountedPtr<CBitstreamTag> tag;
      if (sideband.GetCount() != 0) {
        CSidebandEntry entry = sideband.FindAtOrAfter(position);
        // The search may return a later entry, so the positions must match exactly. With a tag at
        // 12 and the walk at 10, frames 10 and 11 get a null tag and frame 12 gets the tag;
        // without the test all three would.
        if (entry.tag != nullptr && entry.position == position) tag = entry.tag;
      }
      const int32_t code = hook(frame, position, tag);
      tag = nullptr;
      // Leaving here skips both increments. If three frames start at 10 and the hook fails on the
      // second, processed is 1 and position is 11, the failed frame's own place.
      if (sub.SetResult(code, -1) != kResultSuccess) break;
    }
    ++position;
    ++processed;
  }
  // Reached after a break as well, so the frames walked before a failure are still reported.
  sub.SetResult(kResultSuccess, processed);
  return sub.Finish();
}

}  // namespace

CDataTraits MakeVideoFrameTraits() { return CCountedPtrFrameOps<CAbstractFrame>::GetTraits(); }

// Compares the address of the operations table, not its contents, so just arrays built on that one
// singleton pass. VideoFrameSlot casts without checking; test an array of unknown kind here first.
bool IsVideoFrameArray(const CFramePointer& frames) {
  return frames.data != nullptr && frames.traits.ops == &CCountedPtrFrameOps<CAbstractFrame>::GetSingleton();
}

// Built on first use and kept until the program ends, so a pump may hold the reference longer than
// the call that made it.
const CAbstractFrameConversion& GetDefaultVideoConversion() {
  static const CAbstractFrameConversion sDefault;
  return sDefault;
}

// ---- CVideoPullSocket

CVideoPullSocket::CVideoPullSocket(const CRelayLoggerPtr& logger)
    : CImagePullSocket(MakeVideoFrameTraits()), mLogger(logger) {}

void CVideoPullSocket::Print(CStringBuilder& text) const {
  text << "[VideoPull ";
  PrintFields(text);
  text << "]";
}

CImageTraits CVideoPullSocket::NegotiateSpec(const CImageTraits* wanted) {
  if (wanted == nullptr) return GetVideoPullSource(nullptr).mSpec.GetTraits();
  // The question lives on the stack and is passed by address: an override of GetVideoPullSource
  // must not keep the pointer after it returns.
  const CAbstractFrameConversionDest asked(kOpKindAssignOrConstruct, MemorySpecOf(*wanted));
  return GetVideoPullSource(&asked).mSpec.GetTraits();
}

// A null other fails the cast too and gives false.
bool CVideoPullSocket::TryCombineWith(const CCountedPtr<CImagePullSocket>& other) {
  auto* video = dynamic_cast<CVideoPullSocket*>(other.Get());
  if (video == nullptr) return false;
  return TryCombineWithVideo(CVideoPullSocketPtr(video));
}

CAbstractFrameConversionSource CVideoPullSocket::GetVideoPullSource(const CAbstractFrameConversionDest*) {
  return CAbstractFrameConversionSource();
}

// PumpToVideo and MakePumpSocket both come through this virtual method, so overriding it changes
// the pump for either route. The socket hands itself over as a counted pointer and must therefore
// already be owned by one.
CCountedPtr<CVideoPumpSocket> CVideoPullSocket::MakeVideoPumpSocket(const CVideoPushSocketPtr& target,
                                                                    const CAbstractFrameConverterPtr& converter,
                                                                    const CAbstractFrameConversion& conversion,
                                                                    Progress* progress, const char* name,
                                                                    bool stopOnError) {
  TSafeNewRecord<CVideoPumpSocket> record;
  SafeNew(record, CDataPullSocketPtr(this), CDataPushSocketPtr(target.Get()), converter, conversion, progress, name,
          stopOnError);
  return CCountedPtr<CVideoPumpSocket>(record.object);
}

int64_t CVideoPullSocket::PumpToVideo(const CVideoPushSocketPtr& target, CDataSocketRequest& request,
                                      int64_t targetPosition, const CAbstractFrameConverterPtr& converter,
                                      const CAbstractFrameConversion& conversion, Progress* progress, const char* name,
                                      bool stopOnError) {
  CCountedPtr<CVideoPumpSocket> pump = MakeVideoPumpSocket(target, converter, conversion, progress, name, stopOnError);
  // Completes the request with the error, so the caller finds the failure there and not just in
  // the return value.
  if (pump == nullptr) return request.Complete(kSocketStateError, -1);
  return pump->Pump(request, targetPosition);
}

bool CVideoPullSocket::TryCombineWithVideo(const CVideoPullSocketPtr&) { return false; }

// Without a converter this returns before out is touched. The empty second argument supplies no
// destination frame, and the frame received in handedBack is released on return.
UlqResult CVideoPullSocket::RunConversion(const CAbstractFrameConverterPtr& converter, const CAbstractFramePtr& source,
                                          const CAbstractFrameConversion& conversion, CAbstractFramePtr& out,
                                          const char* name) {
  if (converter == nullptr) return kResultPointer;
  CAbstractFramePtr handedBack;
  return converter->Convert(source, CAbstractFramePtr(), conversion, &out, name, &handedBack,
                            CFrameConversionNodeDebugHelperPtr());
}

CCountedPtr<CDataPumpSocket> CVideoPullSocket::MakePumpSocket(const CCountedPtr<CDataPushSocket>& target, int64_t,
                                                              Progress* progress, int32_t, const char* name,
                                                              bool flag) {
  // A target of another kind becomes null here and is passed on as null; MakeVideoPumpSocket has
  // to cope with it.
  CVideoPushSocketPtr video(dynamic_cast<CVideoPushSocket*>(target.Get()));
  // The new pointer takes its reference while the temporary from MakeVideoPumpSocket is still
  // alive, so the pump survives the change of pointer type.
  return CCountedPtr<CDataPumpSocket>(
      MakeVideoPumpSocket(video, CAbstractFrameConverterPtr(), GetDefaultVideoConversion(), progress, name, flag)
          .Get());
}

// ---- CVideoPushSocket

CVideoPushSocket::CVideoPushSocket(const CRelayLoggerPtr& logger)
    : CImagePushSocket(MakeVideoFrameTraits()), mLogger(logger) {}

void CVideoPushSocket::Print(CStringBuilder& text) const {
  text << "[VideoPush ";
  PrintFields(text);
  text << "]";
}

CImageTraits CVideoPushSocket::NegotiateSpec(const CImageTraits* wanted) {
  if (wanted == nullptr) return GetVideoPushDest(nullptr).mSpec.GetTraits();
  // The roles are swapped against the pull socket: the asker here offers frames, so its traits are
  // wrapped as a conversion source and the answer is a destination.
  const CAbstractFrameConversionSource asked(kAliasKindAliasOrBlit, MemorySpecOf(*wanted));
  return GetVideoPushDest(&asked).mSpec.GetTraits();
}

bool CVideoPushSocket::TryCombineWith(const CCountedPtr<CImagePushSocket>& other) {
  auto* video = dynamic_cast<CVideoPushSocket*>(other.Get());
  if (video == nullptr) return false;
  return TryCombineWithVideo(CVideoPushSocketPtr(video));
}

CAbstractFrameConversionDest CVideoPushSocket::GetVideoPushDest(const CAbstractFrameConversionSource*) {
  return CAbstractFrameConversionDest();
}

bool CVideoPushSocket::TryCombineWithVideo(const CVideoPushSocketPtr&) { return false; }

UlqResult CVideoPushSocket::RunConversion(const CAbstractFrameConverterPtr& converter, const CAbstractFramePtr& source,
                                          const CAbstractFrameConversion& conversion, CAbstractFramePtr& out,
                                          const char* name) {
  if (converter == nullptr) return kResultPointer;
  CAbstractFramePtr handedBack;
  return converter->Convert(source, CAbstractFramePtr(), conversion, &out, name, &handedBack,
                            CFrameConversionNodeDebugHelperPtr());
}

// ---- CVideoForwardPullSocket

CVideoForwardPullSocket::CVideoForwardPullSocket(const CVideoPullSocketPtr& target)
    : CVideoPullSocket(CheckedTarget(target)->GetLogger()), mTarget(target) {}

void CVideoForwardPullSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CVideoPullSocket::PrintFields(text);
}

void CVideoForwardPullSocket::Print(CStringBuilder& text) const {
  text << "[VideoForwardPull ";
  PrintFields(text);
  text << "]";
}

// Passes mPosition by reference, so consecutive transfers number their frames without a gap. The
// lambda calls the virtual ProcessFrame, which reaches a subclass's hook.
int64_t CVideoForwardPullSocket::ProcessTransfer(CDataSocketRequest& sub) {
  return WalkFrames(sub, mPosition,
                    [this](CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>& tag) {
                      return ProcessFrame(frame, position, tag);
                    });
}

// The fallback names the base class explicitly; a plain call would come back to this method
// without end.
CAbstractFrameConversionSource CVideoForwardPullSocket::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  CVideoPullSocketPtr& target = GetTarget();
  return target != nullptr ? target->GetVideoPullSource(wanted) : CVideoPullSocket::GetVideoPullSource(wanted);
}

// Replaces the pointer in place through the reference from GetTarget. The running position is not
// reset, so frames from the new target continue the old numbering.
bool CVideoForwardPullSocket::TryCombineWithVideo(const CVideoPullSocketPtr& other) {
  return TakeTarget(GetTarget(), other);
}

int32_t CVideoForwardPullSocket::ProcessFrame(CAbstractFramePtr&, int64_t, CCountedPtr<CBitstreamTag>&) {
  return kResultSuccess;
}

// Hands over the socket itself besides the target, since the filter hooks to run around the read
// belong to this object.
int64_t CVideoForwardPullSocket::DoRead(CDataSocketRequest& request) {
  return ForwardRead(*this, GetTarget().Get(), request);
}

// Without a target the answer is kSeqPosition rather than 0, which would read as an empty stream.
int64_t CVideoForwardPullSocket::DoGetLength() {
  CVideoPullSocketPtr& target = GetTarget();
  return target != nullptr ? target->GetLength() : kSeqPosition;
}

// ---- CVideoForwardPushSocket

CVideoForwardPushSocket::CVideoForwardPushSocket(const CVideoPushSocketPtr& target)
    : CVideoPushSocket(CheckedTarget(target)->GetLogger()), mTarget(target) {}

void CVideoForwardPushSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CVideoPushSocket::PrintFields(text);
}

void CVideoForwardPushSocket::Print(CStringBuilder& text) const {
  text << "[VideoForwardPush ";
  PrintFields(text);
  text << "]";
}

int64_t CVideoForwardPushSocket::ProcessTransfer(CDataSocketRequest& sub) {
  return WalkFrames(sub, mPosition,
                    [this](CAbstractFramePtr& frame, int64_t position, CCountedPtr<CBitstreamTag>& tag) {
                      return ProcessFrame(frame, position, tag);
                    });
}

// Asks the target anew on each call and stores nothing, so a changed target takes effect at the
// next question.
CAbstractFrameConversionDest CVideoForwardPushSocket::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  CVideoPushSocketPtr& target = GetTarget();
  return target != nullptr ? target->GetVideoPushDest(wanted) : CVideoPushSocket::GetVideoPushDest(wanted);
}

bool CVideoForwardPushSocket::TryCombineWithVideo(const CVideoPushSocketPtr& other) {
  return TakeTarget(GetTarget(), other);
}

int32_t CVideoForwardPushSocket::ProcessFrame(CAbstractFramePtr&, int64_t, CCountedPtr<CBitstreamTag>&) {
  return kResultSuccess;
}

int64_t CVideoForwardPushSocket::DoWrite(CDataSocketRequest& request) {
  return ForwardWrite(*this, GetTarget().Get(), request);
}

// Success means only that there was a target to flush; nothing is taken from the Flush call
// itself.
int32_t CVideoForwardPushSocket::DoFlush(bool complete) {
  CVideoPushSocketPtr& target = GetTarget();
  if (target == nullptr) return kSocketStateError;
  target->Flush(complete);
  return kResultSuccess;
}
