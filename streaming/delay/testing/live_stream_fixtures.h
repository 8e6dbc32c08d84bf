#pragma once
// What the live-stream tests share: a gap filler that answers from a script
// and records every call, a governor whose timing a test sets and which
// records what the stream reports, and a live stream on a clock the test can
// hold still.
//
//   CCountedPtr<CScriptedFiller> filler(new CScriptedFiller(logger, governor, 10'000'000, 35'000'000));
//   filler->reads = {{2, kResultSuccess}};   // the first Read delivers 2 frames
//   filler->SetExpected(CTimeValue(now));    // the next frame's time stamp
//
// Frames are int32 values: live frame i of the source is 100 + i, a filled-in
// frame is -1. Every delivered or filled-in frame carries one PTS tag.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "sockets/core/socket_result.h"
#include "sockets/filler/data_pull_filler_socket.h"
#include "streaming/delay/live_stream.h"
#include "streaming/delay/testing/governor_fixtures.h"

class CScriptedFiller : public CDataPullFillerSocket {
 public:
  struct Call {
    bool fillIn = false;
    int64_t position = 0;
    int64_t requested = 0;
    int64_t deadline = 0;
    uint32_t flags = 0;
    CTimeValue start;  // fill-ins: the time of the first frame to fill
  };
  struct Step {
    int64_t frames = 0;
    UlqResult result = kResultSuccess;
  };

  CScriptedFiller(const CCountedPtr<CRecordingLogger>& logger,
                  const CCountedPtr<CBitstreamTagManager>& tagManager, int64_t durationTicks,
                  int64_t fillSpanTicks)
      : CDataPullFillerSocket(CDataTraits::Raw(4), CDataPullSocketPtr(new CDataPullSocket(CDataTraits::Raw(4))),
                              tagManager, CRelayLoggerPtr(logger.Get()), CTimeValue(durationTicks), nullptr,
                              CTimeValue(int64_t{1}), CTimeValue(fillSpanTicks), "Scripted", false) {}

  void SetExpected(const CTimeValue& t) { mExpectedTimestamp = t; }
  // Any duration, also those the constructor refuses (0).
  void SetDuration(const CTimeValue& d) { mFrameDuration = d; }

  bool HasFillInContent() override { return true; }
  int64_t FillInFrames(CDataSocketRequest& request, const CTimeValue& start, const CTimeValue&) override {
    Record(request, true, start);
    const int64_t m = std::min(request.requested, fillLimit);
    for (int64_t i = 0; i < m; ++i) {
      *reinterpret_cast<int32_t*>(request.frames.GetElement(i)) = -1;
      request.GetSideband().Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(start.whole).Get()), i);
    }
    return request.Complete(kResultSuccess, m);
  }
  int64_t AcquireSegment(CDataSocketRequest& request, CTimeValue& timestamp, const CTimeValue&) override {
    timestamp = CTimeValue();
    return request.Complete(kSocketTimedOut, 0);
  }
  int64_t CopyFrames(CDataSocketRequest& request, const CTimeValue&) override {
    return request.Complete(kResultSuccess, 0);
  }

  std::deque<Step> reads;  // past the end: no frames, timed out
  int64_t fillLimit = INT64_MAX;
  std::vector<Call> calls;
  int64_t delivered = 0;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    Record(request, false, CTimeValue());
    Step step{0, kSocketTimedOut};
    if (!reads.empty()) {
      step = reads.front();
      reads.pop_front();
    }
    const int64_t m = std::min(step.frames, request.requested);
    for (int64_t i = 0; i < m; ++i) {
      *reinterpret_cast<int32_t*>(request.frames.GetElement(i)) = static_cast<int32_t>(100 + delivered + i);
      const int64_t pts = mExpectedTimestamp.IsSet() ? (mExpectedTimestamp + mFrameDuration * i).whole : 0;
      request.GetSideband().Insert(CCountedPtr<CBitstreamTag>(MakeTestTag(pts).Get()), request.position + i);
    }
    delivered += m;
    if (mExpectedTimestamp.IsSet()) mExpectedTimestamp += mFrameDuration * m;
    return request.Complete(step.result, m);
  }

 private:
  void Record(const CDataSocketRequest& request, bool fillIn, const CTimeValue& start) {
    calls.push_back(Call{fillIn, request.position, request.requested, request.deadline.deadline,
                         request.flags, start});
  }
};

// Playback time = stream time (ns) + delay; release time = playback - lead.
class CFakeLiveGovernor : public ZPDelayGovernor {
 public:
  using ZPDelayGovernor::ZPDelayGovernor;

  int64_t GetReadSlack() const override { return slack.load(); }
  int64_t GetUntimedDelay() const override { return untimed.load(); }
  int64_t GetReleaseTime(const CTimeValue& t) override {
    ++timingCalls;
    return SaturatedClockAdd(t.whole, delay.load() - lead.load());
  }
  int64_t GetPlaybackTime(const CTimeValue& t) override {
    ++timingCalls;
    return SaturatedClockAdd(t.whole, delay.load());
  }
  void CheckResyncing(const ZPLiveStreamSpec&, bool fillIn) override {
    std::lock_guard<std::mutex> lock(mMutex);
    resyncs.push_back(fillIn);
  }
  void TrackFilled(const int32_t*, int64_t count, const CSidebandList&, const char* name,
                   const ZPLiveStats* statistics) override {
    std::lock_guard<std::mutex> lock(mMutex);
    filled.push_back(count);
    lastName = name != nullptr ? name : "";
    CStringBuilder text;
    if (statistics != nullptr) statistics->Print(text);
    lastStatistics = text.GetText();
  }
  void TrackTagDisposition(const int32_t*, const CCountedPtr<CBitstreamTag>&, int32_t disposition, int64_t,
                           int64_t, int64_t) override {
    std::lock_guard<std::mutex> lock(mMutex);
    dispositions.push_back(disposition);
  }
  int64_t CallCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return timingCalls.load() + static_cast<int64_t>(resyncs.size() + filled.size() + dispositions.size());
  }

  std::atomic<int64_t> delay{0};
  std::atomic<int64_t> lead{0};
  std::atomic<int64_t> slack{0};
  std::atomic<int64_t> untimed{1'600'000'000};
  std::atomic<int64_t> timingCalls{0};
  std::vector<bool> resyncs;
  std::vector<int64_t> filled;
  std::vector<int32_t> dispositions;
  std::string lastName;
  std::string lastStatistics;

 private:
  std::mutex mMutex;
};

// A live stream whose clock the test may hold still (0: the program clock).
class CClockedLiveStream : public ZPLiveStream {
 public:
  using ZPLiveStream::ZPLiveStream;
  void SetClock(int64_t now) { mClock.store(now); }

 protected:
  int64_t CurrentTime() const override {
    const int64_t now = mClock.load();
    return now != 0 ? now : ZPLiveStream::CurrentTime();
  }

 private:
  std::atomic<int64_t> mClock{0};
};
