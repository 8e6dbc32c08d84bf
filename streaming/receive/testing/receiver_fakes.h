#pragma once
// Stand-ins for the sample sink's side of a receiver: callbacks that record
// what they are told and hand out a prepared forwarder, and a forwarder
// whose delivery "thread" is a plain cancelable operation (its state shows
// whether the receiver started or aborted it).
#include <mutex>
#include <optional>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/cancelable_operation.h"
#include "streaming/receive/receiver_hooks.h"

class CFakeReceiverForwarder : public ZPReceiverForwarder {
 public:
  // A null video socket: no video push face. puller: answers IsVideoPuller.
  explicit CFakeReceiverForwarder(const CVideoPushSocketPtr& video = nullptr, bool puller = false)
      : mVideo(video), mPuller(puller) {}

  void SetDelayGovernor(const ZPDelayGovernorPtr& governor) override {
    std::lock_guard<std::mutex> hold(mLock);
    mGovernor = governor;
  }
  void SetFrameRate(const CFrameRate& rate) override {
    std::lock_guard<std::mutex> hold(mLock);
    mRate = rate;
  }
  CCountedPtr<CCancelableOperation> GetDeliveryOperation() override { return mPuller ? nullptr : mDelivery; }
  ZPAutoReceiverSummary MakeSummary(const ZPStreamInfoPtr& stream, const ZPLiveStats& liveStats) override {
    ZPAutoReceiverSummary summary;
    summary.Stream = stream;
    summary.LiveStats = liveStats;
    summary.FrameCount = 7;
    return summary;
  }
  CVideoPushSocketPtr GetVideoPushSocket() override { return mPuller ? nullptr : mVideo; }
  bool IsVideoPuller() override { return mPuller; }
  void SetVideoSource(const CVideoPullSocketPtr& source) override {
    std::lock_guard<std::mutex> hold(mLock);
    mSource = source;
  }

  ZPDelayGovernorPtr Governor() {
    std::lock_guard<std::mutex> hold(mLock);
    return mGovernor;
  }
  CFrameRate Rate() {
    std::lock_guard<std::mutex> hold(mLock);
    return mRate;
  }
  CVideoPullSocketPtr Source() {
    std::lock_guard<std::mutex> hold(mLock);
    return mSource;
  }
  int32_t DeliveryState() const { return mDelivery->GetState(); }

 private:
  std::mutex mLock;
  CVideoPushSocketPtr mVideo;
  bool mPuller;
  CCountedPtr<CCancelableOperation> mDelivery{new CCancelableOperation(nullptr, nullptr)};
  ZPDelayGovernorPtr mGovernor;
  CFrameRate mRate;
  CVideoPullSocketPtr mSource;
};

class CRecordingReceiverCallbacks : public ZPReceiverCallbacks {
 public:
  struct Started {
    ZPStreamInfoPtr stream;
    int64_t startTime;
  };

  void StreamStarted(const ZPStreamInfoPtr& stream, int64_t startTime) override {
    std::lock_guard<std::mutex> hold(mLock);
    mStarted.push_back({stream, startTime});
  }
  void StreamStopped(const ZPStreamInfoPtr& stream) override {
    std::lock_guard<std::mutex> hold(mLock);
    mStopped.push_back(stream);
  }
  ZPReceiverForwarderPtr MakeForwarder(const ZPDelayGovernorPtr&, const ZPLiveStreamSpec&,
                                       const ZPStreamInfoPtr&) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mForwardersAsked;
    return mNextForwarder;
  }
  bool WantsPullMode() override { return mPullMode; }
  CCountedPtr<ZPReframerLiveOptions> GetReframerLiveOptions() override { return mLiveOptions; }
  void RefineVideoConfig(const UAbstractHubPtr&, const CCountedPtr<ZPStreamInfoVideo>&, CCountedPtr<ZPReframerSpecs>&,
                         CManagedFrameConversion*, int32_t& threads, CHardwareDecodingSpec&) override {
    std::lock_guard<std::mutex> hold(mLock);
    if (mRefinedThreads.has_value()) threads = *mRefinedThreads;
  }

  void SetRefinedThreads(std::optional<int32_t> threads) {
    std::lock_guard<std::mutex> hold(mLock);
    mRefinedThreads = threads;
  }

  std::vector<Started> StartedStreams() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStarted;
  }
  std::vector<ZPStreamInfoPtr> StoppedStreams() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStopped;
  }
  int32_t ForwardersAsked() {
    std::lock_guard<std::mutex> hold(mLock);
    return mForwardersAsked;
  }

  // Set before the receiver is made.
  ZPReceiverForwarderPtr mNextForwarder;
  CCountedPtr<ZPReframerLiveOptions> mLiveOptions;
  bool mPullMode = false;

 private:
  std::mutex mLock;
  std::vector<Started> mStarted;
  std::vector<ZPStreamInfoPtr> mStopped;
  int32_t mForwardersAsked = 0;
  std::optional<int32_t> mRefinedThreads;
};
