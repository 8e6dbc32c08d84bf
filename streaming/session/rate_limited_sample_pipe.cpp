/*
 * Carries synchronizer tokens through a rate-limited video queue inside the byte positions of PTS
 * tags. PutBuffer registers the frames and stores their tokens before queuing, GetBuffer reads
 * them back and waits on them after taking a buffer, and FrameDropped releases them for a
 * discarded one. All three do token work only for video buffers and only when both a synchronizer
 * and an agent are set; otherwise the base behaviour is left as it is.
 */
#include "streaming/session/rate_limited_sample_pipe.h"

#include <algorithm>
#include <limits>

#include "base/time/time_base.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/sideband_list.h"

namespace {

// The PTS tag of a sideband entry that sits at a frame of the buffer, else
// null.
CBitstreamTagPTS* TokenTagAt(const CSidebandListItem& entry, int64_t frames) {
  // Sideband positions count frames here, so the valid range is 0 to frames - 1; a tag at position
  // 3 of a three-frame buffer is ignored.
  if (entry.position < 0 || entry.position >= frames) return nullptr;
  return dynamic_cast<CBitstreamTagPTS*>(entry.tag.Get());
}

// Queue length from which a reader waits for tokens only briefly.
constexpr int32_t kShortTokenWaitFrom = 3;
constexpr int32_t kShortestTokenWaitFrom = 5;
constexpr int64_t kShortTokenWaitNs = 8000000;
constexpr int64_t kShortestTokenWaitNs = 1000000;

}  // namespace

// ---- ZPRateLimitedSamplePipe

ZPRateLimitedSamplePipe::ZPRateLimitedSamplePipe(const CCountedPtr<CBitstreamTagManager>& tagManager,
                                                 const CRelayLoggerPtr& logger, const char* name,
                                                 int32_t maxBuffers,
                                                 const CAbstractControlAgentPtr& agent,
                                                 int64_t frameLimit)
    : TZPSamplePipe<CVideoRateLimiterPipe>(logger, maxBuffers, std::in_place, tagManager, logger,
                                           agent, frameLimit, 8, false, false, nullptr,
                                           name != nullptr ? name : "Sample Pipe") {}

ZPRateLimitedSamplePipe::~ZPRateLimitedSamplePipe() = default;

// ---- ZPReadySynchronizer

// The four values are accepted and read by nothing: this synchronizer never
// waits.
ZPReadySynchronizer::ZPReadySynchronizer(const CCountedObjectPtr& owner, int64_t, int64_t, int64_t,
                                         int64_t)
    : mOwner(owner) {
  // Paired with Delete in the destructor. Copying is deleted, so no second object can tear down
  // the same lock.
  mLock.Init();
}

ZPReadySynchronizer::~ZPReadySynchronizer() { mLock.Delete(); }

// Token 0 still gets written, which clears bits 16-31 of the tag: 0x00030005 becomes 0x5. Readers
// then skip the tag, so no wait or release follows.
int32_t ZPReadySynchronizer::RegisterFrame(const CAbstractFramePtr&) { return 0; }

int32_t ZPReadySynchronizer::ReleaseToken(CCountedObjectPtr&, int32_t) { return 1; }

int32_t ZPReadySynchronizer::WaitForToken(int32_t, const CAbstractControlAgentPtr&, int64_t) {
  return 1;
}

void ZPReadySynchronizer::Describe(CStringBuilder&) const {}

// ---- ZPVideoRateLimiterSamplePipe

ZPVideoRateLimiterSamplePipe::ZPVideoRateLimiterSamplePipe(
    const CRelayLoggerPtr& logger, int32_t timeScale, const char* name, int32_t maxBuffers,
    const ZPReadySynchronizerPtr& synchronizer, const CAbstractControlAgentPtr& agent,
    int64_t frameLimit)
    : ZPRateLimitedSamplePipe(
          CCountedPtr<CBitstreamTagManager>(new CBitstreamPTSTagManager(logger, timeScale)), logger,
          name, maxBuffers, nullptr, frameLimit),
      mSynchronizer(synchronizer),
      mAgent(agent) {}

ZPVideoRateLimiterSamplePipe::~ZPVideoRateLimiterSamplePipe() {
  mAgent.Clear();
  mSynchronizer.Clear();
}

// Tokens must be in the tags before the base call: once the buffer is queued, a reader may take it
// or the limiter may discard it, and both look for the tokens there.
UlqResult ZPVideoRateLimiterSamplePipe::PutBuffer(const CDataBufferPtr& buffer, bool front) {
  CVideoBuffer* video = IsSynchronized() ? AsVideoBuffer(buffer.Get()) : nullptr;
  if (video != nullptr) {
    // Each frame is registered once; its token goes to every PTS tag at it.
    // The entries are sorted by position, so one walk serves all frames.
    const int64_t frames = video->GetFrameCount();
    auto entry = video->GetSideband().begin();
    const auto end = video->GetSideband().end();
    for (int64_t i = 0; i < frames; ++i) {
      while (entry != end && entry->position < i) ++entry;
      const CAbstractFramePtr frame = video->GetFrame(i);
      // A null frame gets no token, and the tags at it keep their position unchanged.
      if (frame == nullptr) continue;
      // Registration doesn't depend on tags, so a frame without a PTS tag is registered too.
      const int32_t token = mSynchronizer->RegisterFrame(frame);
      // Walks with a copy, leaving entry at the first tag of this frame; the while loop above
      // moves it on for the next one.
      for (auto at = entry; at != end && at->position == i; ++at) {
        auto* tag = dynamic_cast<CBitstreamTagPTS*>(at->tag.Get());
        // Token 8 turns position 0x22 into 0x80022. Only the low 16 bits of a token fit, so a
        // synchronizer's real tokens must stay within 1 to 65535.
        if (tag != nullptr) tag->SetPosition(ZPPositionWithToken(tag->GetPosition(), token));
      }
    }
  }
  return ZPRateLimitedSamplePipe::PutBuffer(buffer, front);
}

UlqResult ZPVideoRateLimiterSamplePipe::GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) {
  const UlqResult result = ZPRateLimitedSamplePipe::GetBuffer(out, request);
  if (result != kResultSuccess) return result;
  CVideoBuffer* video = IsSynchronized() ? AsVideoBuffer(out.Get()) : nullptr;
  if (video == nullptr) return kResultSuccess;

  // A queue that backs up must not wait long for the frame it hands out.
  int64_t deadline = std::numeric_limits<int64_t>::max();
  // Counted after the take, so the buffer being handed out is not included.
  const int32_t left = GetCount();
  // The higher threshold has to be tested first, or a queue of 5 would already match 3 and get the
  // 8 ms wait.
  if (left >= kShortestTokenWaitFrom) {
    deadline = SaturatedClockAdd(UTimeBase::Now(), kShortestTokenWaitNs);
  } else if (left >= kShortTokenWaitFrom) {
    deadline = SaturatedClockAdd(UTimeBase::Now(), kShortTokenWaitNs);
  }
  // With two or fewer buffers left, the request's own deadline is the only limit. The value is an
  // absolute time shared by all waits below, so several tokens don't add up to several times 1 or
  // 8 ms.
  deadline = std::min(deadline, request.deadline.deadline);

  const int64_t frames = video->GetFrameCount();
  for (const CSidebandListItem& entry : video->GetSideband()) {
    const CBitstreamTagPTS* tag = TokenTagAt(entry, frames);
    if (tag == nullptr) continue;
    const int32_t token = ZPTokenOfPosition(tag->GetPosition());
    // The result is ignored: a wait that runs out still hands the buffer over. Two tags at one
    // frame cause two waits for the same token.
    if (token != 0) mSynchronizer->WaitForToken(token, mAgent, deadline);
  }
  return kResultSuccess;
}

void ZPVideoRateLimiterSamplePipe::FrameDropped(CDataBufferPtr& item) {
  CVideoBuffer* video = IsSynchronized() ? AsVideoBuffer(item.Get()) : nullptr;
  if (video == nullptr) return;
  const int64_t frames = video->GetFrameCount();
  for (const CSidebandListItem& entry : video->GetSideband()) {
    const CBitstreamTagPTS* tag = TokenTagAt(entry, frames);
    if (tag == nullptr) continue;
    const int32_t token = ZPTokenOfPosition(tag->GetPosition());
    if (token == 0) continue;
    // A fresh holder for each tag, so whatever the synchronizer puts in it is let go before the
    // next release.
    CCountedObjectPtr released;
    // Called once per tag, not per frame: tags carrying 7, 8 and 8 release 8 twice, which a
    // subclass has to accept.
    mSynchronizer->ReleaseToken(released, token);
  }
}

void ZPVideoRateLimiterSamplePipe::PrintExtraStats(CStringBuilder& text) {
  // Depends on the synchronizer alone, so the section is printed even if there is no agent and no
  // tokens are used.
  if (mSynchronizer == nullptr) return;
  text << " SynchronizerPipe:[";
  mSynchronizer->Describe(text);
  text << "]";
}
