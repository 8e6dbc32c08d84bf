#include "libhwcodec/h2_hardware_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"

namespace {

class CScriptedManager;

// What the worker did, for the test thread to wait on.
struct CWorkerEvents {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> issued;    // report numbers, in issue order
  std::vector<int32_t> recycled;  // dispositions, in recycling order
  int32_t polls = 0;
  int32_t processed = 0;  // reports with a number

  void Note(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
  // Generous: the worker needs milliseconds, a loaded sanitizer machine more.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }
};

class CScriptedJob : public H2HardwarePicture {
 public:
  CScriptedJob(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager, CWorkerEvents* events)
      : H2HardwarePicture(store, manager), mEvents(events) {}
  int32_t PerformTask() override;
  bool PrepareToRecycle() override {
    const int32_t state = GetState();
    const int32_t outcome = disposition;
    const bool result = H2HardwarePicture::PrepareToRecycle();
    if (state != kH2PicFree && state != kH2PicNone) mEvents->Note([&] { mEvents->recycled.push_back(outcome); });
    return result;
  }

 private:
  CWorkerEvents* mEvents;
};
using CScriptedJobPool = TRecycledCountedObjectStore<CScriptedJob, H2HardwareManager*, CWorkerEvents*>;

class CScriptedResult : public H2HardwarePictureResult {
 public:
  CScriptedResult(int32_t number, int32_t statusCode, bool reset, UlqResult match = 0) : mMatch(match) {
    reportNumber = number;
    status = statusCode;
    resetFlag = reset;
  }
  UlqResult MatchPicture(H2HardwarePicture&) override { return mMatch; }

 private:
  UlqResult mMatch;
};

class CScriptedParameters : public H2HardwareManagerParameters {
 public:
  CScriptedParameters(const CAbstractFrameDevicePtr& device, bool minimumIssue)
      : H2HardwareManagerParameters(device, true, H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), 0,
                                    minimumIssue, 5000000, H2HardwareRefTagHubPtr(), nullptr, 3) {}
  UlqResult MakeManager(H2HardwareManagerPtr*, const H2HardwareRunningStatsPtr&, const CNALParSetsPtr&) override {
    return kResultNotImpl;
  }
};

// A back-end whose accelerator reports what the test scripts, on a clock the
// test moves.
class CScriptedManager : public H2HardwareManager {
 public:
  CScriptedManager(const H2HardwareManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats,
                   CWorkerEvents* events)
      : H2HardwareManager(parameters, stats, 0),
        mEvents(events),
        mPool(new CScriptedJobPool(nullptr, static_cast<H2HardwareManager*>(this), events)) {}
  ~CScriptedManager() override { Stop(true); }

  H2HardwarePicturePtr TakePicture() override { return H2HardwarePicturePtr(mPool->Take(true).Get()); }
  bool IsLibraryStarted() override { return started.load(); }
  UlqResult StartLib() override {
    if (startResult == kResultSuccess) started = true;
    return startResult;
  }
  UlqResult StopLib() override {
    started = false;
    ++stops;
    return kResultSuccess;
  }
  void CheckForPendingResults() override {
    std::vector<H2HardwarePictureResultPtr> due;
    {
      std::lock_guard<std::mutex> lock(mReportsMutex);
      due.swap(mReports);
    }
    for (const H2HardwarePictureResultPtr& report : due) PushResult(report);
    mEvents->Note([&] { ++mEvents->polls; });
  }
  void ResultProcessed(H2HardwarePictureResult&) override { mEvents->Note([&] { ++mEvents->processed; }); }
  int64_t Now() const override { return now.load(); }

  // The accelerator reports these at its next poll, in this order.
  void Report(int32_t number, int32_t statusCode = 0, bool reset = false, UlqResult match = 0) {
    std::lock_guard<std::mutex> lock(mReportsMutex);
    mReports.push_back(H2HardwarePictureResultPtr(new CScriptedResult(number, statusCode, reset, match)));
  }
  int32_t Issue(H2HardwarePicture& job) {
    const UlqResult filled = job.FillBuffer(nullptr, 0, 5);
    if (filled != kResultSuccess) return filled;
    job.MarkIssued(Now());
    mEvents->Note([&] { mEvents->issued.push_back(job.reportNumber); });
    return issueResult;
  }

  std::atomic<int64_t> now{1000000000};
  std::atomic<bool> started{false};
  std::atomic<int32_t> stops{0};
  UlqResult startResult = kResultSuccess;
  int32_t issueResult = kResultSuccess;

 private:
  CWorkerEvents* mEvents;
  CCountedPtr<CScriptedJobPool> mPool;
  std::mutex mReportsMutex;
  std::vector<H2HardwarePictureResultPtr> mReports;
};

int32_t CScriptedJob::PerformTask() { return static_cast<CScriptedManager*>(GetManager())->Issue(*this); }

class HardwareManagerTest : public ::testing::Test {
 protected:
  void Make(bool minimumIssue) {
    parameters = H2HardwareManagerParametersPtr(
        new CScriptedParameters(CAbstractFrameDevicePtr(new CAbstractFrameDevice(CRelayLoggerPtr(logger.Get()), 0)),
                        minimumIssue));
    manager = CCountedPtr<CScriptedManager>(new CScriptedManager(parameters, stats, &events));
    sps->widthMbs = 4;
    sps->frameHeightMbs = 6;
  }
  void TearDown() override {
    if (manager != nullptr) manager->Stop(true);
  }
  UlqResult Start() {
    return manager->Start(CImageTraits(), 2, 50, reinterpret_cast<D2IduroriBase*>(&blitterStandIn));
  }

  // Queues a fresh frame picture of one slice under seed; its report number.
  int32_t QueueJob(int32_t seed, int32_t poc = 0) {
    const H2HardwarePicturePtr job = manager->TakePicture();
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers->TakeBuffer();
    picture->frameBuffer->owningBlitter = manager->blitter;
    picture->structure = kH2Frame;
    picture->topPoc = picture->bottomPoc = poc;
    frameBuffers.push_back(picture->frameBuffer);
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 2;
    slice->sps = sps;
    EXPECT_EQ(0, job->Prepare(picture, *slice, nullptr));
    CNALUnitRef ref;
    ref.data = unit;
    ref.length = sizeof(unit);
    ref.kind = kNALUnit;
    EXPECT_EQ(0, job->AddSlice(*slice, CNALBlockPtr(new CNALBlock(ref)), 0, nullptr));
    job->EndSlices();
    EXPECT_EQ(0, job->Queue(static_cast<int32_t>(frameBuffers.size()), seed, 0, 0, 0, 0));
    const int32_t number = job->reportNumber;
    EXPECT_EQ(0, manager->QueuePicture(job));
    return number;
  }
  int32_t Lines(const std::string& text) const {
    int32_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text.find(text) != std::string::npos;
    return n;
  }
  size_t Issued() {
    std::lock_guard<std::mutex> lock(events.mutex);
    return events.issued.size();
  }
  // Waits until the worker has polled the accelerator count more times.
  bool PollsPass(int32_t count) {
    int32_t start;
    {
      std::lock_guard<std::mutex> lock(events.mutex);
      start = events.polls;
    }
    return events.WaitFor([&] { return events.polls >= start + count; });
  }

  int blitterStandIn = 0;
  uint8_t unit[8] = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0x01, 0x80};
  CCountedPtr<CRecordingLogger> logger{new CRecordingLogger()};
  H2HardwareRunningStatsPtr stats{new H2HardwareRunningStats()};
  CWorkerEvents events;
  H2HardwareManagerParametersPtr parameters;
  CFakeProcessorServices services;
  H2BufferStorePtr buffers{new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0)};
  CCountedPtr<H2SequenceParSet> sps{new H2SequenceParSet()};
  std::vector<H2FrameBufferPtr> frameBuffers;
  CCountedPtr<CScriptedManager> manager;
};

TEST_F(HardwareManagerTest, IssuesInQueueOrderAndMatchesReportsInAnyOrder) {
  Make(false);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Start(), kTaskResultAlreadyStarted);
  std::vector<int32_t> queued;
  for (int32_t i = 0; i < 6; ++i) queued.push_back(QueueJob(1));
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 6; }));
  EXPECT_EQ(events.issued, queued);
  EXPECT_EQ(Lines("Starting to issue because codec does not have a minimum issue requirement."), 1);

  // Out of order, with every kind of outcome, and reports that match nothing.
  manager->Report(0);
  manager->Report(queued[2]);
  manager->Report(-1);
  manager->Report(queued[0], 5, false);
  manager->Report(queued[1], 7, true);
  manager->Report(9999);
  manager->Report(queued[5], 0, false, kD2BadStatusState);
  manager->Report(queued[4]);
  manager->Report(queued[3]);
  ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 6; }));
  EXPECT_EQ(stats->GetDispositionCount(kH2DispSuccess), 3);
  EXPECT_EQ(stats->GetDispositionCount(kH2DispNonResetError), 2);
  EXPECT_EQ(stats->GetDispositionCount(kH2DispResetError), 1);
  int32_t counted = 0;
  EXPECT_DOUBLE_EQ(stats->GetSuccessRate(2, &counted), 5.0 / 6.0);
  EXPECT_EQ(counted, 6);
  EXPECT_EQ(stats->GetIssuedTotal(), 0);
  EXPECT_EQ(Lines(": Invalid report number."), 1);
  EXPECT_EQ(Lines(": Report number not found (last assigned 6)."), 1);
  EXPECT_EQ(Lines(": Processing error "), 1);
  // Successful reports are not logged.
  EXPECT_EQ(Lines(": Successful."), 0);
  // Every frame buffer was completed by its job.
  for (const H2FrameBufferPtr& buffer : frameBuffers) EXPECT_TRUE(buffer->AreFieldsComplete(3, kH2StageFinished));
  EXPECT_EQ(Lines("picture was not complete"), 0);

  ASSERT_EQ(manager->Stop(false), 0);
  EXPECT_EQ(manager->stops.load(), 1);
}

TEST_F(HardwareManagerTest, WaitsForFourJobsOfTheRunWhenTheBackEndAsksForAMinimumQueue) {
  Make(true);
  ASSERT_EQ(Start(), 0);
  for (int32_t i = 0; i < 3; ++i) QueueJob(1);
  // Three queued: the queue grew to take them, but nothing went out.
  ASSERT_TRUE(events.WaitFor([&] { return manager->GetQueueAllowance() >= 3; }));
  ASSERT_TRUE(PollsPass(0));
  EXPECT_EQ(Issued(), 0u);
  EXPECT_FALSE(manager->HasStartedIssuing());
  EXPECT_EQ(Lines("Minimum queue threshold passed, starting to issue."), 0);
  QueueJob(1);
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 4; }));
  EXPECT_EQ(Lines("Issuing test passed because we have at least 4 unissued pictures."), 1);
  EXPECT_EQ(Lines("Minimum queue threshold passed, starting to issue."), 1);
}

TEST_F(HardwareManagerTest, KeepsAtMostFifteenInFlight) {
  Make(false);
  ASSERT_EQ(Start(), 0);
  std::vector<int32_t> queued;
  for (int32_t i = 0; i < 17; ++i) queued.push_back(QueueJob(1));
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 15; })) << events.issued.size();
  // The worker looks again on every poll; the sixteenth stays back.
  ASSERT_TRUE(PollsPass(5));
  EXPECT_EQ(Issued(), 15u);
  EXPECT_EQ(stats->GetIssuedTotal(), 15);
  manager->Report(queued[0]);
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 16; })) << events.issued.size();
  EXPECT_EQ(events.issued.back(), queued[15]);
}

TEST_F(HardwareManagerTest, DiscardsJobsOfAnEarlierRunWithoutIssuingThem) {
  Make(true);
  manager->seed = 2;
  ASSERT_EQ(Start(), 0);
  QueueJob(1);
  std::vector<int32_t> current;
  for (int32_t i = 0; i < 4; ++i) current.push_back(QueueJob(2));
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 4 && events.recycled.size() == 1; }));
  EXPECT_EQ(events.issued, current);
  EXPECT_EQ(events.recycled, std::vector<int32_t>{kH2DispDiscarded});
  EXPECT_EQ(Lines("Letting through unissued wrong-seed picture to be discarded (possibly below threshold): "), 1);
  EXPECT_EQ(Lines("Dropping for wrong seed "), 1);
}

TEST_F(HardwareManagerTest, DropsJobsWhoseReportNeverComesAfterTheStaleTime) {
  Make(false);
  ASSERT_EQ(Start(), 0);
  QueueJob(1);
  QueueJob(1);
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 2; }));
  // The run moves on: the older run's jobs go sooner.
  manager->seed = 2;
  const int32_t current = QueueJob(2);
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 3; }));
  manager->now += H2HardwareManager::kStaleTimeOldSeed + 1;
  ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 2; }));
  EXPECT_EQ(events.recycled, (std::vector<int32_t>{kH2DispOrphaned, kH2DispOrphaned}));
  ASSERT_TRUE(PollsPass(3));
  EXPECT_EQ(stats->GetIssuedTotal(), 1);
  manager->now += H2HardwareManager::kStaleTime;
  ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 3; }));
  EXPECT_EQ(Lines("Dropping stale picture "), 3);
  // A report that comes after all is only logged.
  manager->Report(current);
  ASSERT_TRUE(events.WaitFor([&] { return events.processed == 1; }));
  EXPECT_EQ(Lines(": Report number not found"), 1);
  EXPECT_EQ(stats->GetDispositionCount(kH2DispOrphaned), 3);
}

TEST_F(HardwareManagerTest, AFailedLibraryStartFailsEveryJobAndTellsTheStatistics) {
  Make(false);
  manager->startResult = kResultFail;
  EXPECT_EQ(Start(), kResultFail);
  EXPECT_TRUE(stats->startFailed);
  int32_t counted = 0;
  EXPECT_EQ(stats->GetSuccessRate(2, &counted), 0.0);
  EXPECT_EQ(counted, 1000);
  EXPECT_EQ(Lines("from StartLib()."), 1);
}

}  // namespace
