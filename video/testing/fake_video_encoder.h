#pragma once
// An encoder session for the encoder socket tests: every queued frame turns
// into one scripted access unit (its bytes given by the test, its tag the
// one queued), delivered in order. It can refuse to queue for a while, block
// a receive until interrupted, and end the stream after QueueEOS.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "encode/video_encoder.h"
#include "sockets/core/socket_result.h"

namespace video_test {

// A unit of no session: its bytes stay locked until it is released.
class CFakeOutputBuffer : public XDVideoEncoderOutputBuffer {
 public:
  CFakeOutputBuffer(std::vector<uint8_t> bytes, CCountedPtr<CBitstreamTag> tag)
      : XDVideoEncoderOutputBuffer(nullptr), mBytes(std::move(bytes)) {
    SetSampleInfo(tag, CTimeValue(0), CTimeValue(0));
    SetLockedData(mBytes.data(), uint32_t(mBytes.size()));
  }

 private:
  std::vector<uint8_t> mBytes;
};

class CFakeVideoEncoder : public XDVideoEncoder {
 public:
  explicit CFakeVideoEncoder(const CAbstractFrameSpec& input, const CRelayLoggerPtr& logger = CRelayLoggerPtr())
      : XDVideoEncoder(logger), input(input) {}

  CAbstractFrameSpec input;
  // The bytes of the access unit of each queued frame, in turn (the last one
  // again when they run out).
  std::vector<std::vector<uint8_t>> units{{0x00, 0x00, 0x01, 0x65, 0x88}};
  int32_t refuseQueues = 0;   // queue attempts answered with a time-out first
  bool interruptible = false;  // QueryCapability(2) answers 0
  struct Queued {
    CAbstractFramePtr frame;
    CTimeValue dts, pts;
    CCountedPtr<CBitstreamTag> tag;
  };
  std::vector<Queued> queued;
  int32_t queueAttempts = 0;
  int32_t interrupts = 0;

  UlqResult QueueEOS(const UlqTimeout<0>*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mEnded = true;
    mChanged.notify_all();
    return kResultSuccess;
  }
  UlqResult QueryCapability(int32_t capability) override {
    return capability == kVideoEncoderCanInterruptReceive && interruptible ? kResultSuccess
                                                                           : XDVideoEncoder::QueryCapability(capability);
  }
  void Abort() override { QueueEOS(nullptr); }
  UlqResult GetRawFrameSpec(CAbstractFrameSpec& out) override {
    out = input;
    return kResultSuccess;
  }
  UlqResult QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& dts, const CTimeValue& pts,
                       const CCountedPtr<CBitstreamTag>& tag, const UlqTimeout<0>*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++queueAttempts;
    if (refuseQueues > 0) {
      --refuseQueues;
      return kSocketTimedOut;
    }
    queued.push_back({CAbstractFramePtr(dynamic_cast<CAbstractFrame*>(frame.Get())), dts, pts, tag});
    const size_t k = std::min(queued.size() - 1, units.size() - 1);
    mReady.push_back(CCountedPtr<XDVideoEncoderOutputBuffer>(new CFakeOutputBuffer(units[k], tag)));
    mChanged.notify_all();
    return kResultSuccess;
  }
  UlqResult ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out, const UlqTimeout<0>* deadline) override {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      if (!mReady.empty()) {
        out = mReady.front();
        mReady.pop_front();
        return kResultSuccess;
      }
      if (mEnded) return kEncoderEndOfStream;
      if (mInterrupted) {
        mInterrupted = false;
        return kEncoderInterrupted;
      }
      const int64_t now = UTimeBase::Now();
      if (deadline->deadline != kClockForever && now >= deadline->deadline) return kSocketTimedOut;
      ++mWaiting;
      mChanged.notify_all();
      if (deadline->deadline == kClockForever) {
        mChanged.wait(lock);
      } else {
        mChanged.wait_for(lock, std::chrono::nanoseconds(deadline->deadline - now));
      }
      --mWaiting;
    }
  }
  UlqResult InterruptReceive(CControlAgentLock&, int32_t) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++interrupts;
    if (!interruptible) return kEncoderCannotInterrupt;
    mInterrupted = true;
    mChanged.notify_all();
    return kResultSuccess;
  }
  // Waits (without limit) until a receive is blocked in the encoder.
  void WaitForBlockedReceive() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mWaiting > 0; });
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReady.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<XDVideoEncoderOutputBufferPtr> mReady;
  bool mEnded = false;
  bool mInterrupted = false;
  int32_t mWaiting = 0;
};

}  // namespace video_test
