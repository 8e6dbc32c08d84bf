#pragma once
// Video sample pipes that thin their frames to a target rate.
//
//   TZPSamplePipe<CVideoRateLimiterPipe>  the sample pipe (bound, drops and
//                                         fill statistics) over the rate
//                                         limiting video pipe
//   ZPVideoRateLimiterSamplePipe          that pipe with a frame synchronizer:
//                                         every frame put is registered and
//                                         its token written into bits 16-31
//                                         of its tags' byte positions; a
//                                         reader waits for the tokens of the
//                                         buffer it took, and the tokens of
//                                         buffers the rate limiter discards
//                                         are released
//   ZPReadySynchronizer                   the synchronizer with fixed
//                                         answers: token 0 for every frame,
//                                         everything ready
//
//   CCountedPtr<ZPVideoRateLimiterSamplePipe> pipe(new ZPVideoRateLimiterSamplePipe(
//       logger, 90000, "Preview", 4, CCountedPtr<ZPReadySynchronizer>(new ZPReadySynchronizer), agent));
//   pipe->SetFrameRate(CFrameRate{30, 1, 30.0});
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame.h"
#include "media/bitstream_tag_manager.h"
#include "sockets/core/stream_position.h"
#include "streaming/session/sample_pipe.h"
#include "video/video_buffer.h"
#include "video/video_rate_limiter_pipe.h"

template <>
struct TZPSamplePipeNames<CVideoRateLimiterPipe> {
  static constexpr const char* kPutBuffer = "TZPSamplePipe<class CVideoRateLimiterPipe>::PutBuffer";
  static constexpr const char* kGetBuffer = "TZPSamplePipe<class CVideoRateLimiterPipe>::GetBuffer";
};

// The plain rate-limited sample pipe. A null name is "Sample Pipe".
class ZPRateLimitedSamplePipe : public TZPSamplePipe<CVideoRateLimiterPipe> {
 public:
  ZPRateLimitedSamplePipe(const CCountedPtr<CBitstreamTagManager>& tagManager,
                          const CRelayLoggerPtr& logger, const char* name, int32_t maxBuffers,
                          const CAbstractControlAgentPtr& agent = nullptr,
                          int64_t frameLimit = kSeqPosition);
  ~ZPRateLimitedSamplePipe() override;
};

// Bits of a tag's byte position that carry a synchronizer token.
inline constexpr int64_t kZPTokenPositionMask = 0xFFFF0000LL;
inline constexpr int32_t kZPTokenPositionShift = 16;

inline int32_t ZPTokenOfPosition(int64_t position) {
  return static_cast<int32_t>((position & kZPTokenPositionMask) >> kZPTokenPositionShift);
}
inline int64_t ZPPositionWithToken(int64_t position, int32_t token) {
  return (position & ~kZPTokenPositionMask) |
         ((static_cast<int64_t>(token) << kZPTokenPositionShift) & kZPTokenPositionMask);
}

// Hands out tokens for frames and tells when a token's frame is ready. This
// one hands out none (0) and reports everything ready; subclasses may hand
// out real tokens.
class ZPReadySynchronizer : public virtual CCountedObject {
 public:
  ZPReadySynchronizer(const CCountedObjectPtr& owner = nullptr, int64_t value0 = 0,
                      int64_t value1 = 0, int64_t value2 = 0, int64_t value3 = 0);
  ~ZPReadySynchronizer() override;
  ZPReadySynchronizer(const ZPReadySynchronizer&) = delete;
  ZPReadySynchronizer& operator=(const ZPReadySynchronizer&) = delete;

  // The frame's token (0: none).
  virtual int32_t RegisterFrame(const CAbstractFramePtr& frame);
  // Gives the token up (its frame was discarded); 1.
  virtual int32_t ReleaseToken(CCountedObjectPtr& out, int32_t token);
  // Waits until the token's frame is ready or the deadline (absolute program
  // clock ns) passes; 1.
  virtual int32_t WaitForToken(int32_t token, const CAbstractControlAgentPtr& agent,
                               int64_t deadline);
  // Appends the synchronizer's state: nothing here.
  virtual void Describe(CStringBuilder& text) const;

 private:
  struct Entry {
    int64_t time = kClockNever;
    int64_t a = 0;
    int64_t b = 0;
  };

  CCountedObjectPtr mOwner;
  Entry mTable[64];
  MxCriticalSection mLock;
};

using ZPReadySynchronizerPtr = CCountedPtr<ZPReadySynchronizer>;

class ZPVideoRateLimiterSamplePipe : public ZPRateLimitedSamplePipe {
 public:
  // A CBitstreamPTSTagManager of the time scale serves the rate limiter.
  // Without synchronizer or agent the pipe behaves as its base.
  ZPVideoRateLimiterSamplePipe(const CRelayLoggerPtr& logger, int32_t timeScale, const char* name,
                               int32_t maxBuffers, const ZPReadySynchronizerPtr& synchronizer,
                               const CAbstractControlAgentPtr& agent,
                               int64_t frameLimit = kSeqPosition);
  ~ZPVideoRateLimiterSamplePipe() override;

  // Registers every frame of a video buffer with the synchronizer and writes
  // its token into the byte positions of the PTS tags at that frame, then
  // puts it.
  UlqResult PutBuffer(const CDataBufferPtr& buffer, bool front) override;
  // Takes a buffer, then waits for its tokens (shorter when the queue is
  // backing up: 8 ms with 3-4 buffers left, 1 ms with 5 or more, never past
  // the request's deadline).
  UlqResult GetBuffer(CDataBufferPtr& out, CDataSocketRequest& request) override;
  // Releases the tokens of a buffer the rate limiter discards.
  void FrameDropped(CDataBufferPtr& item) override;
  // " SynchronizerPipe:[" description "]" with a synchronizer.
  void PrintExtraStats(CStringBuilder& text) override;

  const ZPReadySynchronizerPtr& GetSynchronizer() const { return mSynchronizer; }

 private:
  bool IsSynchronized() const { return mSynchronizer != nullptr && mAgent != nullptr; }

  ZPReadySynchronizerPtr mSynchronizer;
  CAbstractControlAgentPtr mAgent;
};

using ZPVideoRateLimiterSamplePipePtr = CCountedPtr<ZPVideoRateLimiterSamplePipe>;
