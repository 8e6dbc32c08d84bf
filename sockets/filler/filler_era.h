#pragma once
// Filler eras: the time origin of the live-stream fillers.
//
// A filler registers as a channel of its era with the time stamp it wants to
// start at. A plain CFillerEra leaves every channel on its own time line; a
// CFillerSharedEra moves each joining channel's start so that all channels of
// one group (the video and the audio of one phone) start on one instant: the
// first channel sets the era, a later one that starts after it fills in up to
// a limit, one that starts before it is truncated when that is allowed. The
// era is unset again when the last channel leaves.
//
// A CFillerEraRegistration keeps a channel registered while it lives:
//
//   registration = new CFillerEraRegistration(era, name, &CFillerEra::AddChannel,
//                                             name, firstTimestamp, frameDuration);
#include <atomic>
#include <cstdint>
#include <utility>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "base/logging/relay_logger.h"
#include "base/time/time_value.h"

class CFillerEra : public virtual CCountedObject {
 public:
  explicit CFillerEra(const CRelayLoggerPtr& logger);
  CFillerEra(const CFillerEra&) = delete;
  CFillerEra& operator=(const CFillerEra&) = delete;

  // The stream's ticks per second (0 until set).
  virtual void SetTimeScale(int32_t timeScale);
  // Registers a channel that wants to start at timestamp (in/out: the era
  // may move it). quantizeDeltaBy is the channel's frame duration: moves are
  // whole multiples of it when it is above 0. The plain era moves nothing.
  virtual void AddChannel(const char* name, CTimeValue& timestamp, CTimeValue quantizeDeltaBy);
  virtual void RemoveChannel(const char* name);

  int32_t GetTimeScale() const { return mTimeScale.load(std::memory_order_relaxed); }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 protected:
  ~CFillerEra() override = default;

  CRelayLoggerPtr mLogger;
  // Set by the stream's owner while channels may be joining on other threads.
  std::atomic<int32_t> mTimeScale{0};
};

class CFillerSharedEra : public CFillerEra {
 public:
  // maxFillInSeconds: how far a late channel may be filled in (with the time
  // scale; 0 or less: not at all); truncationAllowed: an early channel's
  // start may be cut.
  CFillerSharedEra(double maxFillInSeconds, bool truncationAllowed,
                   const CRelayLoggerPtr& logger);

  void AddChannel(const char* name, CTimeValue& timestamp, CTimeValue quantizeDeltaBy) override;
  void RemoveChannel(const char* name) override;

  // The era start (unset while no channel is registered) and the channels.
  CTimeValue GetEraStart();
  int32_t GetChannelCount();

 protected:
  ~CFillerSharedEra() override;

 private:
  // Guards the era start and the channel count only.
  MxCriticalSection mLock;
  CTimeValue mEraStart;
  double mMaxFillInSeconds;
  int32_t mChannelCount = 0;
  bool mTruncationAllowed;
};

// Keeps an operation bracketed while it lives: made with a target, a
// parameter and the start operation with its arguments, it starts at once;
// destroyed, it calls Stop(parameter). A null target does neither. The
// parameter is borrowed: its owner keeps it valid for the controller's life.
template <class T, class P, void (T::*Stop)(P)>
class TFillerEraBracketingController : public virtual CCountedObject {
 public:
  template <class Start, class... Args>
  TFillerEraBracketingController(const CCountedPtr<T>& target, P parameter, Start start,
                                    Args&&... args)
      : mTarget(target), mParameter(parameter) {
    if (mTarget != nullptr) (mTarget.Get()->*start)(std::forward<Args>(args)...);
  }
  TFillerEraBracketingController(const TFillerEraBracketingController&) = delete;
  TFillerEraBracketingController& operator=(const TFillerEraBracketingController&) = delete;

  const CCountedPtr<T>& GetTarget() const { return mTarget; }

 protected:
  // A failing stop is swallowed: the controller goes away regardless.
  ~TFillerEraBracketingController() override {
    if (mTarget != nullptr) {
      try {
        (mTarget.Get()->*Stop)(mParameter);
      } catch (...) {
      }
    }
    mTarget.Clear();
  }

 private:
  CCountedPtr<T> mTarget;
  P mParameter;
};

using CFillerEraRegistration =
    TFillerEraBracketingController<CFillerEra, const char*, &CFillerEra::RemoveChannel>;
