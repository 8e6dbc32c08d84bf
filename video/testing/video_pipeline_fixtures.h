#pragma once
// Fixtures for the parallel video pipeline: a stage that stands for one
// pipeline instance (optionally held at a gate, optionally delayed a random
// while so that runs overlap and end in any order), a pool of such stages,
// and a sink that takes writes from several threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/testing/test_sync.h"
#include "video/testing/video_test_sockets.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "video/video_pipeline_link.h"

namespace video_test {

// Frames written to a sink, kept under a lock.
class CLockedSink : public CVideoPushSocket {
 public:
  CLockedSink() : CVideoPushSocket(CRelayLoggerPtr()) {}

  std::vector<int32_t> Ids() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIds;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIds.size();
  }
  // Waits (generously) until n frames came; false on time-out.
  bool WaitForCount(size_t n) const {
    return WaitUntil([&] { return Count() >= n; });
  }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    std::lock_guard<std::mutex> lock(mMutex);
    for (int64_t i = 0; i < r.requested; ++i) mIds.push_back(IdOf(VideoFrameSlot(r.frames, i)));
    return r.Complete(kResultSuccess, r.requested);
  }
  int32_t DoFlush(bool) override { return kResultSuccess; }

 private:
  mutable std::mutex mMutex;
  std::vector<int32_t> mIds;
};

// What the stages saw, shared by all of them.
struct StageLog {
  std::mutex mutex;
  std::vector<std::string> threadNames;
  std::atomic<int32_t> runs{0};
  // A stage given a frame of id holdId waits at hold before passing it on.
  int32_t holdId = -1;
  CTestGate hold;
};

// One pipeline instance: records its thread, waits as the log says, then
// writes its frames on to next (the joiner), on the calling thread.
class CStage : public CVideoPushSocket {
 public:
  CStage(const CVideoPushSocketPtr& next, StageLog* log, int32_t maxDelayUs)
      : CVideoPushSocket(CRelayLoggerPtr()), mNext(next), mLog(log), mMaxDelayUs(maxDelayUs) {}

  CAbstractFrameConversionDest answer;
  CAbstractFrameConversionDest GetVideoPushDest(const CAbstractFrameConversionSource*) override { return answer; }

 protected:
  int64_t DoWrite(CDataSocketRequest& r) override {
    if (mLog != nullptr) {
      {
        std::lock_guard<std::mutex> lock(mLog->mutex);
        char name[256];
        if (MxGetThreadDescription(MxGetCurrentThreadId(), name, sizeof(name)) >= 0) {
          mLog->threadNames.emplace_back(name);
        }
      }
      if (r.requested > 0 && IdOf(VideoFrameSlot(r.frames, 0)) == mLog->holdId) mLog->hold.Wait();
    }
    if (mMaxDelayUs > 0) {
      thread_local std::mt19937 random(static_cast<uint32_t>(MxGetCurrentThreadId()));
      MxSleep(1000 * static_cast<int64_t>(random() % static_cast<uint32_t>(mMaxDelayUs)));
    }
    int64_t passed = r.requested;
    if (mNext != nullptr) {
      CDataSocketRequest sub(r, r.frames, r.requested, r.position, CDataSocketRequest::ParentSidebandTarget());
      sub.flags |= CDataSocketRequest::kSubRequest;
      passed = mNext->Write(sub);
      r.MergeSubRequest(sub, passed);
    }
    if (mLog != nullptr) ++mLog->runs;
    return r.Complete(kResultSuccess, passed);
  }

 private:
  CVideoPushSocketPtr mNext;
  StageLog* mLog;
  int32_t mMaxDelayUs;
};

// A pool of stages; counts the stages it made. With carryNothing its
// carriers hold no pipeline head.
class CStageStore : public CVideoPipelineStore {
 public:
  CStageStore(const CVideoPushSocketPtr& next, StageLog* log, int32_t maxDelayUs, bool carryNothing = false)
      : mNext(next), mLog(log), mMaxDelayUs(maxDelayUs), mCarryNothing(carryNothing) {}

  std::atomic<int32_t> made{0};
  CAbstractFrameConversionDest answer;  // what the stages made from now on want

 protected:
  CVideoPushSocketPtr MakePipeline() override {
    ++made;
    if (mCarryNothing) return nullptr;
    CCountedPtr<CStage> stage(new CStage(mNext, mLog, mMaxDelayUs));
    stage->answer = answer;
    return CVideoPushSocketPtr(stage.Get());
  }

 private:
  CVideoPushSocketPtr mNext;
  StageLog* mLog;
  int32_t mMaxDelayUs;
  bool mCarryNothing;
};

// A store that has nothing to hand out.
class CEmptyStore : public CRecycledCountedObjectStore {
 public:
  CEmptyStore() : CRecycledCountedObjectStore(nullptr) {}
};

// Writes one id frame per write, ids first .. first + n - 1.
inline UlqResult WriteFrames(CVideoPushSocket& socket, int32_t first, int32_t n) {
  UlqResult last = kResultSuccess;
  for (int32_t id = first; id < first + n; ++id) {
    CAbstractFramePtr frame = IdFrame(id);
    CDataSocketRequest r(ViewOfPointer(frame, MakeVideoFrameTraits()), 1, kSeqPosition, nullptr,
                         CSocketDeadline::Forever(), nullptr, 0);
    socket.Write(r);
    if (r.result != kResultSuccess) last = r.result;
  }
  return last;
}

}  // namespace video_test
