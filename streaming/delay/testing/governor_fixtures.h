#pragma once
// What the governor tests share: a receive endpoint that records the
// notifications queued on it and whose snap rate and source description a
// test sets, governors on a clock the test sets (and with no processor load,
// so that the load rule of the spike classification stays out of the way),
// and PTS tags with chosen times.
//
//   CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
//   CCountedPtr<TTestGovernor<ZPAutoDelayGovernor>> governor(new
//   TTestGovernor<ZPAutoDelayGovernor>(
//       endpoint, TestGovernorSettings(), profile, nullptr));
//   governor->SetClock(endpoint->Now());
//
// The endpoint's time base is the program clock itself (era 0, unit 1 ns),
// so a stream with time scale 1,000,000,000 counts its time stamps in
// program-clock nanoseconds.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/time/time_base.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/core/sideband_list.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/endpoint/link/receive_endpoint.h"
#include "streaming/messages/notification_tag.h"
#include "streaming/session/module_spec.h"

struct CRecordedNotice {
  int32_t code = 0;
  std::string message;
  int64_t par0 = 0;
  double par1 = 0.0;
  double par2 = 0.0;
  std::string par3;
};

class CGovernorTestEndpoint : public ZPReceiveEndpoint {
 public:
  explicit CGovernorTestEndpoint(const CCountedPtr<CRecordingLogger>& logger)
      : ZPReceiveEndpoint(
            ZPMakeModuleSpec("com.calder.StandardReceiveEndpoint", kZPModuleTypeEndpoint,
                             kZPModuleSubtypeStandardReceiveEndpoint),
            CRelayLoggerPtr(logger.Get()), ZPDestinationDescription()) {}

  UlqResult ScheduleNotification(const CCountedPtr<ZPNotificationTag>& tag, const CAtomUUID&,
                                 int64_t) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mNotices.push_back(CRecordedNotice{tag->mCode, tag->mMessage.GetText(), tag->mPar0, tag->mPar1,
                                       tag->mPar2, tag->mPar3.GetText()});
    return 0;
  }
  double GetSnapToHertz() const override { return mSnap.load(); }
  void SetLatencySummaries(const ZPLatencySummary& summary,
                           const ZPLatencySummary& longTermSummary) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mSummaryCount;
      mLastSummary = summary;
    }
    ZPReceiveEndpoint::SetLatencySummaries(summary, longTermSummary);
  }

  void SetSnap(double hz) { mSnap.store(hz); }
  void SetSource(const ZPSourceDescription& source) {
    MxScopedLock lock(&GetLock());
    SetSourceDescriptionLocked(source, lock);
  }
  std::vector<CRecordedNotice> Notices() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNotices;
  }
  int32_t SummaryCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSummaryCount;
  }
  ZPLatencySummary LastSummary() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastSummary;
  }
  std::vector<int32_t> NoticeCodes() {
    std::vector<int32_t> codes;
    for (const CRecordedNotice& notice : Notices()) codes.push_back(notice.code);
    return codes;
  }

 private:
  std::mutex mMutex;
  std::vector<CRecordedNotice> mNotices;
  int32_t mSummaryCount = 0;
  ZPLatencySummary mLastSummary;
  std::atomic<double> mSnap{60.0};
};

// A governor of class G on a clock the test sets (0: the program clock) and
// a processor that is never loaded.
template <class G>
class TTestGovernor : public G {
 public:
  using G::G;

  void SetClock(int64_t now) { mClock.store(now); }
  void Advance(int64_t ns) { mClock.fetch_add(ns); }
  int64_t Clock() const { return mClock.load(); }

 protected:
  int64_t CurrentTime() const override {
    const int64_t now = mClock.load();
    return now != 0 ? now : G::CurrentTime();
  }
  double SampleProcessorLoadLocked() override { return 0.0; }

 private:
  std::atomic<int64_t> mClock{0};
};

// The client factory's settings: maximum 5 s, minimum 50 ms (55 ms with
// the 5 ms lead), no elective spikes.
inline ZPDelayGovernorSettings TestGovernorSettings(double electiveFraction = 0.0) {
  return MakeDelayGovernorSettings(5'000'000'000, 50'000'000, electiveFraction);
}

// A spec of track on the program clock's nanoseconds.
inline ZPLiveStreamSpec NanosecondSpec(int32_t track, double frameRate = 0.0) {
  ZPLiveStreamSpec spec;
  spec.mSyncTrack = track;
  spec.mFrameRate = CFrameRate{0, 0, frameRate};
  spec.mTimeBase = CTimeValue(int64_t{0});
  spec.mTimeScaleHz = 1'000'000'000;
  return spec;
}

// A PTS tag without a time base, in units of scale per second, with no event
// stamped (the constructor's own TagCreated stamp is cleared).
inline CCountedPtr<CBitstreamTagPTS> MakeTestTag(int64_t pts, int64_t qts = -1,
                                                 int64_t scale = 1'000'000'000) {
  CCountedPtr<CBitstreamTagPTS> tag(
      new CBitstreamTagPTS(pts, 0, 0, -1, qts, scale, CBitstreamTimeBasePtr()));
  for (int32_t i = 1; i <= kTagEventLiveReturned; ++i) tag->GetTracker().SetElement(i, 0.0);
  return tag;
}

inline CSidebandList OneTagList(const CCountedPtr<CBitstreamTagPTS>& tag) {
  CSidebandList list;
  list.Insert(CCountedPtr<CBitstreamTag>(tag.Get()), 0);
  return list;
}

// Delivers one sample of track whose latency is `seconds` at the
// governor's clock (the time base counts nanoseconds).
template <class G>
void DeliverLatency(G& governor, int32_t track, double seconds, int64_t qts = -1) {
  const int64_t now = governor.Clock();
  const int64_t pts = now - static_cast<int64_t>(seconds * 1e9);
  governor.TrackDelivered(&track, 1, OneTagList(MakeTestTag(pts, qts)), false);
}

inline bool LogContains(const CRecordingLogger& logger, const std::string& fragment) {
  return logger.Joined().find(fragment) != std::string::npos;
}
