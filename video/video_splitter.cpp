/*
 * Builds the joiner and splitters that run a video stage on several threads. Frames written to the
 * joiner are packed by its bufferizer base, arrive in WriteBuffer as one buffer and join the
 * fragment of the task on the calling thread; the joiner base later sends fragments out through a
 * debufferizer. The makers check their required pointer first and return null instead of throwing
 * for it. The templates are instantiated here for both run policies.
 */
#include "video/video_splitter.h"

#include "base/objects/result.h"
#include "base/objects/safe_new.h"

// ---- The video joiner

CDataPushSocketPtr CVideoJoinerPushSocket::MakeOutput(const CVideoPushSocketPtr& outputTarget, const CJoinerSpec& spec,
                                                      const CVideoDebufferizerPushSocketPtr& debufferizer) {
  // A debufferizer that is passed in wins: the output target is then neither checked nor used, nor
  // are the position settings of the joiner spec.
  if (debufferizer != nullptr) return CDataPushSocketPtr(debufferizer.Get());
  // This throws while the joiner's first base is being initialized, so no joiner comes into being.
  if (outputTarget == nullptr) ThrowIfFailed(kResultPointer);
  return CDataPushSocketPtr(new CVideoDebufferizerPushSocket(CDataPushSocketPtr(outputTarget.Get()),
                                                             spec.OutputPosition, spec.TakeBufferPositions));
}

// MakeOutput is static because it runs before any base exists. The buffer traits given here must
// match those WriteBuffer uses for its views.
CVideoJoinerPushSocket::TJoinerPushSocket(const CVideoPushSocketPtr& negotiationTarget,
                                          const CVideoPushSocketPtr& outputTarget, const CJoinerSpec& spec,
                                          const CVideoDebufferizerPushSocketPtr& debufferizer)
    : CJoinerPushSocket(spec, MakeOutput(outputTarget, spec, debufferizer), MakeVideoBufferTraits()),
      CVideoBufferizerPushSocket(negotiationTarget, nullptr, kSeqPosition, true) {}

// The text comes from the bufferizer base alone; the joiner base adds nothing to it.
void CVideoJoinerPushSocket::Print(CStringBuilder& text) const { CVideoBufferizerPushSocket::Print(text); }

// Returns 1 for the one buffer taken, or 0 with the reason in the request. The target position is
// ignored, as the fragment decides the order.
int64_t CVideoJoinerPushSocket::WriteBuffer(CDataSocketRequest& request, const CDataBufferPtr& buffer, int64_t) {
  CVideoBufferPtr element(AsVideoBuffer(buffer.Get()));
  if (element == nullptr) {
    request.SetResult(kResultPointer, -1);
    return 0;
  }
  const int32_t code = AppendToCurrentFragment(ViewOfPointer(element, MakeVideoBufferTraits()));
  // Anything but kResultSuccess is a refusal, even a code that is not negative.
  if (code != kResultSuccess) {
    request.SetResult(code, -1);
    return 0;
  }
  return 1;
}

// ---- The instances

template class TParallelSocketTask<CVideoDebufferizerPushSocket, TRecyclingPipelineRun<CVideoPushSocket>>;
// The header declares these instances extern, so users of it link against the definitions here.
template class TParallelSocketTask<CVideoDebufferizerPushSocket, TSharedPipelineRun<CVideoPushSocket>>;
template class TSplitterPushSocket<CVideoBufferizerPushSocket, TRecyclingPipelineRun<CVideoPushSocket>,
                                   CVideoDebufferizerPushSocket>;
template class TSplitterPushSocket<CVideoBufferizerPushSocket, TSharedPipelineRun<CVideoPushSocket>,
                                   CVideoDebufferizerPushSocket>;

// ---- Makers

CVideoJoinerPushSocketPtr MakeVideoJoiner(const CVideoPushSocketPtr& target, const CJoinerSpec& spec) {
  // Checked here because the constructor would throw for a null target.
  if (target == nullptr) return nullptr;
  CVideoJoinerPushSocket* made = nullptr;
  // The target is passed twice, for negotiation and for output; the empty debufferizer makes the
  // constructor build one.
  SafeNewRaw(&made, target, target, spec, CVideoDebufferizerPushSocketPtr());
  return CVideoJoinerPushSocketPtr(made);
}

CCountedPtr<CVideoSharedSplitterPushSocket> MakeSharedVideoSplitter(const CVideoPushSocketPtr& shared,
                                                                    const CJoinerPushSocketPtr& joiner,
                                                                    const CParallelTaskSpec& spec) {
  if (shared == nullptr) return nullptr;
  CVideoSharedSplitterPushSocket* made = nullptr;
  // The shared socket serves both as negotiation partner and as the place where each task writes.
  SafeNewRaw(&made, shared, TSharedPipelineRun<CVideoPushSocket>(shared), joiner, spec);
  return CCountedPtr<CVideoSharedSplitterPushSocket>(made);
}

CCountedPtr<CVideoRecyclingSplitterPushSocket> MakeRecyclingVideoSplitter(
    const CRelayLoggerPtr& logger, const CRecycledCountedObjectStorePtr& pipelineStore,
    const CJoinerPushSocketPtr& joiner, const CParallelTaskSpec& spec) {
  if (pipelineStore == nullptr) return nullptr;
  // Without a link the splitter still works; negotiation then hears nothing.
  const CVideoPushSocketPtr link(MakeVideoPipelineLink(logger, pipelineStore).Get());
  // Starts as null, so a failed creation is returned as a null pointer.
  CVideoRecyclingSplitterPushSocket* made = nullptr;
  SafeNewRaw(&made, link, TRecyclingPipelineRun<CVideoPushSocket>(pipelineStore), joiner, spec);
  return CCountedPtr<CVideoRecyclingSplitterPushSocket>(made);
}
