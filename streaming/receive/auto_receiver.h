#pragma once
// ZPAutoReceiver: the base of the per-stream receivers a receiver group
// keeps. A receiver joins an input half, the consumer thread that feeds the
// stream into the receiver's pipeline, to an output half built by the
// subclass: normally a live playback releasing samples at playback time and
// a forwarder handing them to the sample sink.
//
//   receiver->StartReceiving(stream);   // subclass makes mConsumer, calls StartConsumer
//   ...
//   receiver->StopReceiving();          // consumer gone; playback and forwarder go on
//   receiver->MatchesStreamSpec(spec);  // idle and equal: recycle for the next stream
//   receiver->StartReceiving(other);    // only the new consumer starts
//
// The first StartConsumer bootstraps the output half (initial fill content,
// playback, forwarder thread, overlay pump) and waits up to 3 s for the
// playback's fill-in content; later ones only start the new consumer. When
// the consumer makes no fill content nothing is waited for: no sample can
// come while the start holds its caller.
//
// Threads: every operation runs on the receive endpoint's thread under the
// group's locks, so the receiver takes no lock of its own; the consumer,
// playback, overlay pump and forwarder run their own threads.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/tasks/cancelable_operation.h"
#include "streaming/delay/delay_governor.h"
#include "streaming/delay/delay_governor_vocabulary.h"
#include "streaming/delay/live_playback.h"
#include "streaming/delay/regulator_spec.h"
#include "streaming/endpoint/stream_info.h"
#include "streaming/receive/receiver_hooks.h"
#include "streaming/receive/stream_consumers.h"

class CRelayLogger;

class ZPAutoReceiver : public virtual CCountedObject {
 public:
  // How long a bootstrapping start waits for the playback's first input and
  // for its fill-in content, and the step of the fill-in poll (ns).
  static constexpr int64_t kInitialInputWait = 3000000000;
  static constexpr int64_t kFillInWait = 3000000000;
  static constexpr int64_t kFillInPollStep = 1000000;
  // Every rate measuring node of a receiver's pipeline reports a 10 % move,
  // at least every 30 s, smoothing 0.1 over windows of at least 1 s.
  static constexpr double kRateReportThreshold = 0.1;
  static constexpr int64_t kRateReportInterval = 30000000000;
  static constexpr double kRateReportAlpha = 0.1;
  static constexpr int64_t kRateReportWindow = 1000000000;

  // Both pointers may be null; the live stream spec is copied.
  ZPAutoReceiver(const ZPReceiverCallbacksPtr& callbacks, const ZPDelayGovernorPtr& governor,
                 const ZPLiveStreamSpec& spec);
  ZPAutoReceiver(const ZPAutoReceiver&) = delete;
  ZPAutoReceiver& operator=(const ZPAutoReceiver&) = delete;

  virtual bool StartReceiving(const ZPStreamInfoPtr& stream) = 0;
  // false when there was no consumer (nothing is called then).
  virtual bool StopReceiving();
  virtual void Abort();
  // True without a live playback: such a receiver is not kept for reuse.
  virtual bool IsDisposable();
  // false (nothing done) without a consumer or with one already started.
  // Throws E_FAIL when a bootstrapping start whose fill content was made
  // sees no fill-in content in time; the consumer, playback and forwarder
  // are left running then.
  virtual bool StartConsumer();
  virtual void AttachForwarder();
  virtual void DetachForwarder();
  virtual void RefreshConfiguration() {}

  ZPAutoReceiverSummary GetSummary();
  // The reuse test: idle, with a live playback whose live stream spec is
  // spec itself or has the same sync track, an equal frame rate (same
  // fraction, else the same rate; NaN equals nothing) and the same time
  // scale. The time base is not compared.
  bool MatchesStreamSpec(const ZPLiveStreamSpec& spec) const;
  bool IsReceivingStream(const ZPStreamInfoPtr& stream) const;
  bool HasPlayback() const { return mPlayback != nullptr; }
  const ZPLivePlaybackPtr& GetPlayback() const { return mPlayback; }

  const ZPLiveStreamSpec& GetStreamSpec() const { return mStreamSpec; }
  const ZPDelayGovernorPtr& GetDelayGovernor() const { return mDelayGovernor; }
  const ZPConsumerPtr& GetConsumer() const { return mConsumer; }
  const ZPStreamInfoPtr& GetStream() const { return mStream; }
  const ZPReceiverForwarderPtr& GetForwarder() const { return mForwarder; }
  const CRegulatorSpec& GetRegulatorSpec() const { return mRegulatorSpec; }
  int64_t GetStartTime() const { return mStartTime; }
  bool IsBootstrapped() const { return mBootstrapped; }

  // Two frame rates as MatchesStreamSpec compares them.
  static bool FrameRatesMatch(const CFrameRate& a, const CFrameRate& b);

 protected:
  ~ZPAutoReceiver() override;

  // The receive endpoint's logger behind the delay governor; null without.
  CRelayLogger* GetReceiverLogger() const;
  // The stream's text, or nothing without one.
  void AppendStream(CStringBuilder& text) const;

  ZPReceiverCallbacksPtr mCallbacks;
  ZPDelayGovernorPtr mDelayGovernor;
  ZPLiveStreamSpec mStreamSpec;
  ZPConsumerPtr mConsumer;
  ZPStreamInfoPtr mStream;
  int64_t mStartTime = 0;
  CRegulatorSpec mRegulatorSpec;
  ZPLivePlaybackPtr mPlayback;
  ZPReceiverForwarderPtr mForwarder;
  CCountedPtr<CCountedObject> mOverlay;
  CCountedPtr<CCancelableOperation> mOverlayPumpOp;
  bool mBootstrapped = false;

 private:
  void AbortBase(bool virtualStop);
};
using ZPAutoReceiverPtr = CCountedPtr<ZPAutoReceiver>;

// The two rules every operation member is driven by: start one that is
// idle (or Done and restartable), abort one that has started.
void ZPStartOperationIfIdle(CCancelableOperation* operation);
void ZPAbortOperationIfActive(CCancelableOperation* operation);
