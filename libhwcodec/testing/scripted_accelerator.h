#pragma once
// A hardware back-end for tests: manager parameters whose managers issue
// decode jobs to a scripted accelerator. The accelerator packs every job
// (three-byte start codes), keeps what it was given and reports on the
// manager's polls as the script says: at once, in reverse order of issue,
// never, under a wrong number, with a reset or non-reset error. Like a real
// back-end it binds a surface of the picture's size to every job's tag and
// its parameters carry the plain pixel retriever, so a decoded frame is
// brought into memory as on a real device (a frame whose pixels cannot be
// had goes on as damaged, and the pictures predicted from it with it). Its clock
// only moves when the test (or the script, while reports are withheld) moves
// it, so stale jobs are dropped without any sleep.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frames/abstract_frame_device.h"
#include "frames/testing/fake_frame.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "libhwcodec/h2_hardware_manager.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"
#include "libhwcodec/h2_hardware_picture.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"

namespace hwtest {

// What the accelerator does with one issued job.
struct CReportPlan {
  enum Kind : int32_t { kReport, kWithhold, kWrongNumber };
  Kind kind = kReport;
  int32_t status = 0;
  bool reset = false;
};

// One job as the accelerator saw it.
struct CIssuedJob {
  int32_t reportNumber = 0;
  int32_t inputNumber = 0;
  int32_t structure = 0;
  int32_t seed = 0;
  int32_t pictureId = 0;
  std::vector<uint8_t> bitstream;  // mode-5 packing, without the slack
};

// One job as it went back to its pool.
struct CRecycledJob {
  int32_t disposition = 0;
  int32_t inputNumber = 0;
  int32_t outputNumber = 0;
  int32_t structure = 0;
  int32_t reportNumber = 0;
  int32_t frame = -1;  // the test's name of the frame (nameFrame)
};

// Shared by every manager of one parameters object.
struct CAccelerator {
  std::mutex mutex;
  std::condition_variable changed;
  // Decides per issued job (index in issue order, from 0).
  std::function<CReportPlan(int32_t index)> script = [](int32_t) { return CReportPlan(); };
  // Pending reports are given newest first (out of order) when set.
  bool reverse = false;
  // Once a report is withheld or misnumbered, every reading of the clock on
  // the manager's worker moves it by this much (ns), so the job goes stale
  // after a few hundred polls; the other jobs are reported within a poll or
  // two, far within the stale time.
  int64_t withheldStep = 10000000;
  std::atomic<bool> clockMoves{false};
  std::vector<CIssuedJob> issued;
  std::vector<CRecycledJob> recycled;
  int32_t prepared = 0;  // jobs bound to a picture, each recycled once
  int32_t maxInFlight = 0;
  int32_t polls = 0;
  // While set, the accelerator reports nothing (the jobs stay in flight).
  std::atomic<bool> hold{false};
  // The pool hands out no job.
  std::atomic<bool> poolEmpty{false};
  int32_t startFailures = 0;  // StartLib fails this many times
  // Names the frame of a recycled job by its frame buffer (any thread).
  std::function<int32_t(const H2FrameBuffer*)> nameFrame = [](const H2FrameBuffer*) { return -1; };
  std::atomic<int64_t> now{1000000000};

  // Generous: the worker needs milliseconds, a loaded sanitizer machine more.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
  template <typename F>
  void Note(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // The worker lets its last jobs go after their frames were output, so the
  // statistics they leave are complete only once every job is back.
  bool WaitForEveryJobBack() {
    return WaitFor([&] { return recycled.size() == size_t(prepared); });
  }
  std::vector<CRecycledJob> Recycled() {
    std::lock_guard<std::mutex> lock(mutex);
    return recycled;
  }
  std::vector<CIssuedJob> Issued() {
    std::lock_guard<std::mutex> lock(mutex);
    return issued;
  }
};

class CAcceleratorJob : public H2HardwarePicture {
 public:
  CAcceleratorJob(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager, CAccelerator* accelerator)
      : H2HardwarePicture(store, manager), mAccelerator(accelerator) {}
  int32_t PerformTask() override;
  // The accelerator's decoding target: a surface of the coded picture's size,
  // kept by the tag while it stays bound to its frame buffer.
  UlqResult CheckPreparation(const CCountedPtr<H2Picture>&, const H2Slice& firstSlice,
                             const H2RefPicLists*) override {
    if (!tag || !firstSlice.sps) return kResultPointer;
    const int32_t width = std::clamp(firstSlice.sps->widthMbs, 1, 512) * 16;
    const int32_t height = std::clamp(firstSlice.sps->frameHeightMbs, 1, 512) * 16;
    const CAbstractFramePtr& bound = tag->surfaceFrame;
    if (!bound || bound->GetSpec().GetTraits().GetWidth() != width ||
        bound->GetSpec().GetTraits().GetHeight() != height) {
      const CAbstractFrameSpec spec(kFrameTypeAbstract, nullptr, FakePictureTraits(width, height), kMapModeRead);
      tag->surfaceFrame = CAbstractFramePtr(new CFakeFrame(spec, CAbstractFrameDevicePtr(new CFakeFrameDevice())));
    }
    mAccelerator->Note([&] { ++mAccelerator->prepared; });
    return kResultSuccess;
  }
  bool PrepareToRecycle() override {
    const int32_t state = GetState();
    CRecycledJob seen;
    seen.disposition = disposition;
    seen.inputNumber = inputNumber;
    seen.outputNumber = outputNumber;
    seen.structure = structure;
    seen.reportNumber = reportNumber;
    seen.frame = mAccelerator->nameFrame(frameBuffer.Get());
    const bool result = H2HardwarePicture::PrepareToRecycle();
    if (state != kH2PicFree && state != kH2PicNone) mAccelerator->Note([&] { mAccelerator->recycled.push_back(seen); });
    return result;
  }

 private:
  CAccelerator* mAccelerator;
};
using CAcceleratorJobPool = TRecycledCountedObjectStore<CAcceleratorJob, H2HardwareManager*, CAccelerator*>;

class CAcceleratorResult : public H2HardwarePictureResult {
 public:
  CAcceleratorResult(int32_t number, int32_t statusCode, bool reset) {
    reportNumber = number;
    status = statusCode;
    resetFlag = reset;
  }
  UlqResult MatchPicture(H2HardwarePicture&) override { return 0; }
};

class CAcceleratorManager : public H2HardwareManager {
 public:
  CAcceleratorManager(const H2HardwareManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats,
                   CAccelerator* accelerator)
      : H2HardwareManager(parameters, stats, 0),
        mAccelerator(accelerator),
        mPool(new CAcceleratorJobPool(nullptr, static_cast<H2HardwareManager*>(this), accelerator)) {}
  ~CAcceleratorManager() override { Stop(true); }

  H2HardwarePicturePtr TakePicture() override {
    if (mAccelerator->poolEmpty.load()) return H2HardwarePicturePtr();
    return H2HardwarePicturePtr(mPool->Take(true).Get());
  }
  bool IsLibraryStarted() override { return mStarted.load(); }
  UlqResult StartLib() override {
    bool fail = false;
    mAccelerator->Note([&] {
      if (mAccelerator->startFailures > 0) {
        --mAccelerator->startFailures;
        fail = true;
      }
    });
    if (fail) return kResultFail;
    mStarted = true;
    return 0;
  }
  UlqResult StopLib() override {
    mStarted = false;
    return 0;
  }
  int64_t Now() const override {
    if (mAccelerator->clockMoves.load() && std::this_thread::get_id() == mWorker.load()) {
      return mAccelerator->now += mAccelerator->withheldStep;
    }
    return mAccelerator->now.load();
  }

  // Under the scheduler lock, on the worker.
  void CheckForPendingResults() override {
    mAccelerator->Note([&] { ++mAccelerator->polls; });
    if (mAccelerator->hold.load()) return;
    std::vector<H2HardwarePictureResultPtr> due;
    {
      std::lock_guard<std::mutex> lock(mPendingMutex);
      ++mPolls;
      // Out of order: reports go in batches of three, newest first (a short
      // batch goes after a few polls, so the last jobs are reported too).
      int32_t reportable = 0;
      for (const Pending& p : mPending) reportable += p.plan.kind != CReportPlan::kWithhold;
      if (mAccelerator->reverse && reportable > 0 && reportable < 3 && mPolls - mBatchStart < 5) return;
      mBatchStart = mPolls;
      std::vector<Pending> keep;
      for (const Pending& p : mPending) {
        if (p.plan.kind == CReportPlan::kWithhold) {
          keep.push_back(p);
          continue;
        }
        // A wrong number never reaches its job: it stays issued until stale.
        const int32_t number = p.plan.kind == CReportPlan::kWrongNumber ? p.number + 100000 : p.number;
        due.push_back(H2HardwarePictureResultPtr(new CAcceleratorResult(number, p.plan.status, p.plan.reset)));
      }
      mPending.swap(keep);
    }
    if (mAccelerator->reverse) std::reverse(due.begin(), due.end());
    // The stack hands reports oldest first: push in the order wanted.
    for (const H2HardwarePictureResultPtr& report : due) PushResult(report);
  }

  int32_t Issue(H2HardwarePicture& job) {
    mWorker.store(std::this_thread::get_id());
    const UlqResult filled = job.FillBuffer(nullptr, 0, 5);
    if (filled != 0) return filled;
    job.MarkIssued(Now());
    CIssuedJob seen;
    seen.reportNumber = job.reportNumber;
    seen.inputNumber = job.inputNumber;
    seen.structure = job.structure;
    seen.seed = job.seed;
    seen.pictureId = job.pictureId;
    const CNALBlockPtr& packed = job.GetPackedBitstream();
    const int32_t size = job.GetFilledSize();
    if (packed && packed->data != nullptr && size > 0) seen.bitstream.assign(packed->data, packed->data + size);
    int32_t index = 0;
    mAccelerator->Note([&] {
      index = int32_t(mAccelerator->issued.size());
      mAccelerator->issued.push_back(seen);
      mAccelerator->maxInFlight = std::max(mAccelerator->maxInFlight, GetRunningStats().GetIssuedTotal() + 1);
    });
    const CReportPlan plan = mAccelerator->script(index);
    if (plan.kind != CReportPlan::kReport) mAccelerator->clockMoves = true;
    std::lock_guard<std::mutex> lock(mPendingMutex);
    mPending.push_back(Pending{job.reportNumber, plan});
    return 0;
  }

 private:
  struct Pending {
    int32_t number;
    CReportPlan plan;
  };
  CAccelerator* mAccelerator;
  CCountedPtr<CAcceleratorJobPool> mPool;
  std::atomic<bool> mStarted{false};
  std::mutex mPendingMutex;
  std::vector<Pending> mPending;
  std::atomic<std::thread::id> mWorker{};
  int64_t mPolls = 0;
  int64_t mBatchStart = 0;
};

inline int32_t CAcceleratorJob::PerformTask() { return static_cast<CAcceleratorManager*>(GetManager())->Issue(*this); }

// Parameters of the scripted back-end; once failAfter (not -1) managers were
// made, MakeManager fails.
class CAcceleratorParameters : public H2HardwareManagerParameters {
 public:
  CAcceleratorParameters(const CRelayLoggerPtr& logger, CAccelerator* accelerator, bool minimumIssue, int32_t mode = 3,
                      bool reuse = true)
      : H2HardwareManagerParameters(CAbstractFrameDevicePtr(new CAbstractFrameDevice(logger, 0)), reuse,
                                    H2HardwarePixelRetrieverPtr(new H2HardwarePixelRetriever(logger)),
                                    CDependencyStorePtr(), mode, minimumIssue, 5000000,
                                    H2HardwareRefTagHubPtr(), nullptr, 3),
        mAccelerator(accelerator) {}
  UlqResult MakeManager(H2HardwareManagerPtr* out, const H2HardwareRunningStatsPtr& stats,
                        const CNALParSetsPtr&) override {
    if (failAfter >= 0 && made >= failAfter) return kResultOutOfMemory;
    ++made;
    *out = H2HardwareManagerPtr(new CAcceleratorManager(H2HardwareManagerParametersPtr(this), stats, mAccelerator));
    return 0;
  }

  std::atomic<int32_t> failAfter{-1};
  std::atomic<int32_t> made{0};

 private:
  CAccelerator* mAccelerator;
};

}  // namespace hwtest
