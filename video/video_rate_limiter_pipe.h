#pragma once
// CVideoRateLimiterPipe: a video pipe whose reader receives the written
// frames thinned to a target frame rate by their presentation times. The
// head buffer is handed out, held back until more is known, or thrown away,
// as the rate limiter logic decides from its time, the time of the buffer
// behind it and the period of the target rate in the stream's time scale;
// every write also sweeps the queue for buffers the reader would throw away
// anyway. Presentation times come from the buffers' sideband tags through a
// tag manager; a kept frame the logic moves onto its slot is re-stamped.
//
//   CCountedPtr<CVideoRateLimiterPipe> pipe(new CVideoRateLimiterPipe(tagManager, logger));
//   pipe->SetFrameRate(CFrameRate{30, 1, 30.0});     // off until a rate is set
//
// Every decision runs under the queue lock (the reader's Get holds it, the
// sweep and the setters take it); FrameDropped and the tag manager are
// called with it held.
#include <cstdint>

#include "media/bitstream_tag_manager.h"
#include "media/codec_format.h"
#include "sockets/filters/rate_limiter_logic.h"
#include "video/video_queue.h"

class CVideoRateLimiterPipe : public CVideoPipe, public CRateLimiterLogic {
 public:
  // The pipe's arguments with the tag manager first (it must not be null:
  // E_POINTER is thrown). The logger serves both sockets, the pipe's lines
  // and the logic.
  CVideoRateLimiterPipe(const CCountedPtr<CBitstreamTagManager>& tagManager, const CRelayLoggerPtr& logger,
                        int64_t frameLimit = kSeqPosition, int32_t capacity = 8, bool keepUsage = false,
                        const CAbstractControlAgentPtr& agent = nullptr, bool front = false,
                        const CRecycledCountedObjectStorePtr& dependencyStore = nullptr, const char* name = nullptr);
  CVideoRateLimiterPipe(const CCountedPtr<CBitstreamTagManager>& tagManager, const CRelayLoggerPtr& logger,
                        const CAbstractControlAgentPtr& agent, int64_t frameLimit, int32_t capacity, bool keepUsage,
                        bool front, const CRecycledCountedObjectStorePtr& dependencyStore, const char* name);
  ~CVideoRateLimiterPipe() override;

  // Under the queue lock. A numerator of 0 or below switches limiting off.
  virtual void SetFrameRate(const CFrameRate& rate);
  // Called once for every buffer the pipe drops, before it is released.
  virtual void FrameDropped(CDataBufferPtr& item);
  // Moves every presentation time of the buffer's tags so that the first
  // becomes time.
  virtual void RestampFrame(CDataBufferPtr& item, const CTimeValue& time);
  // The presentation time of the first frame of the buffer that has one.
  virtual bool GetFrameTimestamp(CTimeValue& out, CDataBuffer* item);
  // 1 hold, 2 pass, 3 drop, 4 drop (error). next may be null; expected null
  // uses the logic's own; count updates the logic's counters.
  virtual int32_t GetActionForFrame(CDataBufferPtr& item, CDataBuffer* next, CTimeValue* expected, bool count);

  int32_t GetHeadAction(CDataBufferPtr& head, CDataBuffer* next, CSocketDeadline& deadline) override;
  // The queue's put, then the sweep (while limiting is on).
  UlqResult PutBuffer(const CDataBufferPtr& buffer, bool front) override;
  // The pipe's name, " Rate:" rate, " Size:" items, " " and the logic's
  // statistics.
  void PrintName(CStringBuilder& text) const override;
  // Every view: "[VideoRateLimiterPipe " PrintName "]".
  void Print(CStringBuilder& text) const override;
  // The period is always the pipe's own: raises E_FAIL.
  void SetPeriod(const CTimeValue& period) override;
  // The logic's, under the queue lock.
  void SetPhaseTolerance(double phaseTolerance, bool allowPhaseChange) override;

  CFrameRate GetFrameRate();

 private:
  // GetActionForFrame; with endOfStream a frame that would wait for a
  // successor passes instead (none can come).
  int32_t Decide(CDataBufferPtr& item, CDataBuffer* next, CTimeValue* expected, bool count, bool endOfStream);

  CCountedPtr<CBitstreamTagManager> mTagManager;
  CFrameRate mRate;
};
using CVideoRateLimiterPipePtr = CCountedPtr<CVideoRateLimiterPipe>;
