/*
 * Carries video frames from a pull socket to a push socket, agreeing on a format with both ends
 * and converting each frame in its slot. The constructor finds the ends as video sockets and, for
 * a transparent pump, links a neighbouring queue to the far end. In a run DoPump checks the ends
 * and enters the base loop; MakeIterationHelper settles a first destination answer, which
 * ProcessIteration receives through the helper and renews with each non-null frame. A forward pump
 * lends itself as the hook to another pump's loop.
 */
#include "video/video_pump_socket.h"

#include "base/text/string_builder.h"
#include "video/forward_protocol.h"
#include "video/video_queue.h"

namespace {

// The name of the queue behind a queue socket, for the bypass log lines.
const char* QueueName(const CDataQueue* queue) {
  return queue != nullptr ? queue->GetName().GetText() : "<QMissing>";
}

}  // namespace

// ---- CVideoPumpSocket

CVideoPumpSocket::CVideoPumpSocket(const CDataPullSocketPtr& source, const CDataPushSocketPtr& target,
                                   const CAbstractFrameConverterPtr& converter,
                                   const CAbstractFrameConversion& conversion, Progress* progress, const char* name,
                                   bool stopOnError)
    : CImagePumpSocket(source, target, progress, name),
      mConverter(converter),
      mConversion(conversion),
      mVideoSource(dynamic_cast<CVideoPullSocket*>(GetSource().Get())),
      mVideoTarget(dynamic_cast<CVideoPushSocket*>(GetPumpTarget().Get())),
      mStopOnError(stopOnError) {
  // A transparent pump next to a video queue answers the queue's
  // negotiation questions for its other end directly (assembly bypass).
  if (IsTransparent()) {
    // Both casts can succeed, so a pump between two queues sets both proxies. The far end may be
    // no video socket; its pointer is then null and the proxy is set empty.
    if (auto* input = dynamic_cast<CVideoQueueInputSocket*>(GetSource().Get())) {
      input->SetPushProxy(CVideoPushSocketPtr(mVideoTarget));
      // Fixed log tag: tests and log readers match it.
      LogPrintf(input->CVideoPullSocket::GetLogger(), "CVideoPumpSocket::CVideoPumpSocket", kLogInfo,
                "Video pump %s: Enabled assembly-bypass push proxy for queue input \"%s\".", NameForLog(),
                QueueName(input->GetQueue()));
    }
    if (auto* output = dynamic_cast<CVideoQueueOutputSocket*>(GetPumpTarget().Get())) {
      output->SetPullProxy(CVideoPullSocketPtr(mVideoSource));
      // Only the target's type is known here, so the source may be null and its logger needs the
      // check.
      LogPrintf(mVideoSource != nullptr ? mVideoSource->GetLogger() : CRelayLoggerPtr(),
                "CVideoPumpSocket::CVideoPumpSocket", kLogInfo,
                "Video pump %s: Enabled assembly-bypass pull proxy for queue output \"%s\".", NameForLog(),
                QueueName(output->GetQueue()));
    }
  }
  // LogNegotiation uses both ends unchecked. Called from a constructor, it reaches this class's
  // NegotiateSpecs, even when a derived class overrides it.
  if (GetVideoSource() != nullptr && GetVideoTarget() != nullptr) {
    LogNegotiation("CVideoPumpSocket::CVideoPumpSocket", "Initially");
  }
}

CVideoPumpSocket::~CVideoPumpSocket() {
  // The destructor body runs before the base is destroyed, so both ends can still be reached to
  // take the proxies off.
  if (auto* input = dynamic_cast<CVideoQueueInputSocket*>(GetSource().Get())) input->SetPushProxy(nullptr);
  if (auto* output = dynamic_cast<CVideoQueueOutputSocket*>(GetPumpTarget().Get())) output->SetPullProxy(nullptr);
}

void CVideoPumpSocket::Print(CStringBuilder& text) const {
  text << "[VideoPump ";
  PrintFields(text);
  text << "]";
}

bool CVideoPumpSocket::IsTransparent() const {
  // Decides about the queue proxies only. ProcessIteration looks at the converter alone, so a pump
  // with a converter and the default conversion counts as transparent and still converts.
  return mConverter == nullptr || mConversion == GetDefaultVideoConversion();
}

CVideoPullSocket* CVideoPumpSocket::GetVideoSource() const { return mVideoSource; }

CVideoPushSocket* CVideoPumpSocket::GetVideoTarget() const { return mVideoTarget; }

const char* CVideoPumpSocket::NameForLog() const { return GetName().IsEmpty() ? "<null>" : GetName().GetText(); }

void CVideoPumpSocket::NegotiateSpecs(CVideoPumpIterationHelper& state, CVideoPullSocket& source,
                                      CVideoPushSocket& destination, CAbstractFrameConversion& conversion,
                                      const CAbstractFrameSpec* forcedSource) {
  // The source proposes, knowing what the destination answered last.
  const CAbstractFrameConversionSource proposal =
      source.GetVideoPullSource(state.mDest.mKind != kOpKindNone ? &state.mDest : nullptr);
  // Tracks whether there is anything to tell the destination. The fallback kind set below doesn't
  // count, so a silent source without a forced spec makes the destination hear null.
  bool sourceSpoke = false;
  if (proposal.mKind != kAliasKindNone) {
    conversion.mSource.OverrideFrom(proposal);
    sourceSpoke = true;
  } else if (conversion.mSource.mKind == kAliasKindNone) {
    conversion.mSource.mKind = kAliasKindAliasOrBlit;
  }
  // What the frame really is overrides what was proposed.
  if (forcedSource != nullptr) {
    // Replaces the spec but keeps the kind. If the source proposes an alias 48 wide and the frame
    // is 64 wide, the destination hears an alias 64 wide.
    conversion.mSource.mSpec = *forcedSource;
    sourceSpoke = true;
  }
  // The destination decides.
  state.mDest = destination.GetVideoPushDest(sourceSpoke ? &conversion.mSource : nullptr);
  // A silent destination leaves the conversion's own setting in place, but its empty answer is
  // still stored in state, so the next pass asks the source with null.
  if (state.mDest.mKind != kOpKindNone) conversion.mDest.OverrideFrom(state.mDest);
}

void CVideoPumpSocket::LogNegotiation(const char* function, const char* what) {
  CVideoPullSocket* source = GetVideoSource();
  CVideoPushSocket* target = GetVideoTarget();
  CAbstractFrameConversion copy(mConversion);
  // Starting from the configured destination lets the source hear it in the first pass, if it has
  // a kind.
  CVideoPumpIterationHelper state(copy.mDest);
  NegotiateSpecs(state, *source, *target, copy, nullptr);
  NegotiateSpecs(state, *source, *target, copy, nullptr);
  CLogLine line(source->GetLogger(), kLogInfo, function);
  line << "Video pump " << NameForLog() << ": " << what << " negotiated sourceSpec=";
  copy.mSource.mSpec.Print(line.Text());
  line << " destSpec=";
  copy.mDest.mSpec.Print(line.Text());
}

void CVideoPumpSocket::MakeIterationHelper(CCountedObjectPtr& out, CDataSocketRequest&) {
  out = nullptr;
  CVideoPullSocket* source = GetVideoSource();
  CVideoPushSocket* target = GetVideoTarget();
  if (source == nullptr || target == nullptr) return;
  // The second pass lets the source answer the destination's first answer.
  CAbstractFrameConversion copy(mConversion);
  CCountedPtr<CVideoPumpIterationHelper> state(new CVideoPumpIterationHelper(copy.mDest));
  NegotiateSpecs(*state, *source, *target, copy, nullptr);
  NegotiateSpecs(*state, *source, *target, copy, nullptr);
  {
    // Fixed log tag: tests and log readers match it.
    CLogLine line(source->GetLogger(), kLogInfo, "CVideoPumpSocket::MakeIterationHelper");
    line << "Video pump " << NameForLog() << ": Run negotiated sourceSpec=";
    copy.mSource.mSpec.Print(line.Text());
    line << " destSpec=";
    copy.mDest.mSpec.Print(line.Text());
  }
  // The new reference keeps the helper alive once the local pointer goes. The negotiated copy is
  // dropped; only the destination's answer travels on to the frames.
  out = CCountedObjectPtr(state.Get());
}

int32_t CVideoPumpSocket::ProcessIteration(CCountedObject* context, const CFramePointer& frames, int64_t count) {
  CVideoPullSocket* source = GetVideoSource();
  CVideoPushSocket* target = GetVideoTarget();
  auto* state = dynamic_cast<CVideoPumpIterationHelper*>(context);
  if (source == nullptr || target == nullptr || state == nullptr || count <= 0) return kResultSuccess;
  if (!IsVideoFrameArray(frames)) {
    // Fixed log tag: tests and log readers match it.
    CLogLine(source->GetLogger(), kLogError, "CVideoPumpSocket::ProcessIteration")
        << "Null source pointer to CVideoPumpSocket.";
    return kResultSuccess;
  }
  int32_t result = kResultSuccess;
  for (int64_t i = 0; i < count; ++i) {
    // A reference into the caller's array, so assigning to it below replaces the frame in place.
    CAbstractFramePtr& frame = VideoFrameSlot(frames, i);
    if (frame == nullptr) {
      CLogLine(source->GetLogger(), kLogWarning, "CVideoPumpSocket::ProcessIteration")
          << "Null frame sourced by CVideoPumpSocket.";
      // Keeps the first failure: with a null frame followed by a failed conversion, the result
      // stays kResultPointer. The loop still handles the rest of the chunk.
      if (mStopOnError && result >= 0) result = kResultPointer;
      continue;
    }
    // Every frame is converted from what it really is: a description that
    // changed in mid-stream is negotiated anew with the destination.
    CAbstractFrameConversion conversion(mConversion);
    NegotiateSpecs(*state, *source, *target, conversion, &frame->GetSpec());
    // Comes after the negotiation, so the destination hears about frames that pass unconverted
    // too.
    if (mConverter == nullptr) continue;
    CAbstractFramePtr converted;
    // The converter gets a null name for an unnamed pump, not the "<null>" text used in the log.
    const UlqResult code = source->RunConversion(mConverter, frame, conversion, converted,
                                                 GetName().IsEmpty() ? nullptr : GetName().GetText());
    if (code < 0) {
      CLogLine line(source->GetLogger(), kLogWarning, "CVideoPumpSocket::ProcessIteration");
      line.Text().AppendFormat(120, "Conversion error %d (%s) in CVideoPumpSocket::ProcessIteration().", int(code),
                               ResultName(code));
      // Emptying the slot rather than removing it keeps the order and count: ids 1, 2, 3 with 2
      // failing arrive as 101, null, 103.
      frame = nullptr;
      if (mStopOnError && result >= 0) result = code;
    } else {
      frame = converted;
    }
  }
  return result;
}

int64_t CVideoPumpSocket::DoPump(CDataSocketRequest& request, int64_t targetPosition, CDataSocket* hook) {
  // Checked before the base loop starts, so a run without two video ends reads no frame.
  if (GetVideoSource() == nullptr || GetVideoTarget() == nullptr) {
    return request.Complete(kSocketStateError, 0);
  }
  return CImagePumpSocket::DoPump(request, targetPosition, hook);
}

// ---- CVideoForwardPumpSocket

CVideoForwardPumpSocket::CVideoForwardPumpSocket(const CVideoPumpSocketPtr& target)
    : CVideoPumpSocket(CheckedPump(target).GetSource(), CheckedPump(target).GetPumpTarget(),
                       CheckedPump(target).GetConverter(), CheckedPump(target).GetConversion(),
                       CheckedPump(target).GetProgress(), nullptr, false),
      mTarget(target) {}

CVideoForwardPumpSocket::~CVideoForwardPumpSocket() { mTarget = nullptr; }

void CVideoForwardPumpSocket::PrintFields(CStringBuilder& text) const {
  PrintTarget(text, mTarget);
  CVideoPumpSocket::PrintFields(text);
}

void CVideoForwardPumpSocket::Print(CStringBuilder& text) const {
  text << "[VideoForwardPump ";
  PrintFields(text);
  text << "]";
}

int64_t CVideoForwardPumpSocket::Pump(CDataSocketRequest& request, int64_t targetPosition) {
  // Fetched anew for each run, since GetTarget hands out a changeable reference: a target cleared
  // between runs makes the next one fail.
  CVideoPumpSocketPtr& target = GetTarget();
  if (target == nullptr) return request.Complete(kSocketStateError, -1);
  // Calls DoPump, not Pump, because only DoPump takes a hook. The target's own check of its ends
  // still applies.
  return target->DoPump(request, targetPosition, this);
}
