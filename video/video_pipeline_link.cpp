#include "video/video_pipeline_link.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"

namespace {

constexpr char kLinkFunction[] =
    "TVideoPipelineLinkPushSocket<class TRecyclingPipelineRun<class CVideoPushSocket> >::GetVideoPushDest";

// Kinds first, then the specs, then the store objects.
template <class Part>
bool Differs(const Part& a, const Part& b) {
  if (a.mKind != b.mKind) return true;
  if (CAbstractFrameSpec::Compare(a.mSpec, b.mSpec) != 0) return true;
  return a.mStore.Get() != b.mStore.Get();
}

}  // namespace

TVideoPipelineLinkPushSocket<TRecyclingPipelineRun<CVideoPushSocket>>::TVideoPipelineLinkPushSocket(
    const CRelayLoggerPtr& logger, const CRecycledCountedObjectStorePtr& pipelineStore)
    : CVideoPushSocket(logger), mRun(pipelineStore) {}

CAbstractFrameConversionDest TVideoPipelineLinkPushSocket<TRecyclingPipelineRun<CVideoPushSocket>>::GetVideoPushDest(
    const CAbstractFrameConversionSource* source) {
  CAbstractFrameConversionDest result;
  {
    // Holds the carrier (and with it the pipeline) until the answer is in;
    // its release returns the pipeline to the pool, also when the head throws.
    const Run::Instance instance = mRun.Begin();
    const CVideoPushSocketPtr head = instance.GetHead();
    result = head != nullptr ? head->GetVideoPushDest(source) : CVideoPushSocket::GetVideoPushDest(source);
  }

  if (source != nullptr && source->mKind != kAliasKindNone && source != &mLastSource &&
      Differs(*source, mLastSource)) {
    mLastSource = *source;
    CLogLine line(GetLogger(), kLogInfo, kLinkFunction);
    line << "PipelineLink changed source to ";
    mLastSource.Print(line.Text());
    line << ".";
  }
  if (result.mKind != kOpKindNone && Differs(result, mLastDest)) {
    mLastDest = result;
    CLogLine line(GetLogger(), kLogInfo, kLinkFunction);
    line << "PipelineLink changed dest to ";
    mLastDest.Print(line.Text());
    line << " (downstream.)";
  }
  return result;
}

CCountedPtr<CVideoPipelineLinkPushSocket> MakeVideoPipelineLink(const CRelayLoggerPtr& logger,
                                                                const CRecycledCountedObjectStorePtr& pipelineStore) {
  if (pipelineStore == nullptr) return nullptr;
  CVideoPipelineLinkPushSocket* made = nullptr;
  SafeNewRaw(&made, logger, pipelineStore);
  return CCountedPtr<CVideoPipelineLinkPushSocket>(made);
}
