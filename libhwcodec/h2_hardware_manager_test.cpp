#include "libhwcodec/h2_hardware_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/testing/fake_frame.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"
#include "libhwcodec/retrieval/h2_hardware_pixel_retriever.h"
#include "media/bitstream_tag_pts.h"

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
  int32_t looks = 0;         // wakes of the worker that looked at the accelerator and the frames
  int32_t skippedWakes = 0;  // wakes of the worker while it did not look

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
  CScriptedParameters(const CAbstractFrameDevicePtr& device, bool minimumIssue, int32_t mode)
      : H2HardwareManagerParameters(device, true, H2HardwarePixelRetrieverPtr(), CDependencyStorePtr(), mode,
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
  // Every wake of the worker (at the latest each poll time-out) lets the
  // test look at the manager's state again. While the worker does not look,
  // it polls nothing and finishes nothing.
  void OnTask(bool got, const CTaskPtr& task) override {
    if (!looks.load()) {
      mEvents->Note([&] { ++mEvents->skippedWakes; });
      return;
    }
    H2HardwareManager::OnTask(got, task);
    mEvents->Note([&] { ++mEvents->looks; });
  }

  // The accelerator reports these at its next poll, in this order.
  void Report(int32_t number, int32_t statusCode = 0, bool reset = false, UlqResult match = 0) {
    std::lock_guard<std::mutex> lock(mReportsMutex);
    mReports.push_back(H2HardwarePictureResultPtr(new CScriptedResult(number, statusCode, reset, match)));
  }
  int32_t Issue(H2HardwarePicture& job) {
    const UlqResult filled = job.FillBuffer(nullptr, 0, 5);
    if (filled != kResultSuccess) return filled;
    job.MarkIssued(Now());
    // The library stops under a job: its tags lose their binding.
    if (wipeTagsOnIssue) GetTagHub().WipeAllTags();
    mEvents->Note([&] { mEvents->issued.push_back(job.reportNumber); });
    return issueResult;
  }

  std::atomic<int64_t> now{1000000000};
  std::atomic<bool> looks{true};
  std::atomic<bool> started{false};
  std::atomic<int32_t> stops{0};
  UlqResult startResult = kResultSuccess;
  int32_t issueResult = kResultSuccess;
  bool wipeTagsOnIssue = false;

 private:
  CWorkerEvents* mEvents;
  CCountedPtr<CScriptedJobPool> mPool;
  std::mutex mReportsMutex;
  std::vector<H2HardwarePictureResultPtr> mReports;
};

int32_t CScriptedJob::PerformTask() { return static_cast<CScriptedManager*>(GetManager())->Issue(*this); }

class HardwareManagerTest : public ::testing::Test {
 protected:
  void Make(bool minimumIssue, int32_t mode = 0) {
    parameters = H2HardwareManagerParametersPtr(
        new CScriptedParameters(CAbstractFrameDevicePtr(new CAbstractFrameDevice(CRelayLoggerPtr(logger.Get()), 0)),
                        minimumIssue, mode));
    parameters->SetPixelRetriever(H2HardwarePixelRetrieverPtr(new H2HardwarePixelRetriever(parameters->GetLogger())));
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

  // Queues a fresh frame picture of one slice under seed, whose accelerator
  // surface (when given) is surface; its report number.
  // prepare: what the processor did to the frame buffer before decoding.
  int32_t QueueJob(int32_t seed, int32_t poc = 0, const CAbstractFramePtr& surface = CAbstractFramePtr(),
                   int32_t otfState = kH2OTFOff, const std::function<void(H2FrameBuffer&)>& prepare = nullptr) {
    const H2HardwarePicturePtr job = manager->TakePicture();
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers->TakeBuffer();
    picture->frameBuffer->owningBlitter = manager->blitter;
    picture->frameBuffer->otfState = otfState;
    for (const int32_t field : {kPictureTopField, kPictureBottomField}) {
      CPictureTraits traits;
      traits.SetStructure(field);
      traits.SetIntegrityBits(kIntegrityAll);
      picture->frameBuffer->planar->AddPicture(traits, nullptr);
    }
    if (prepare) prepare(*picture->frameBuffer);
    picture->structure = kH2Frame;
    picture->topPoc = picture->bottomPoc = poc;
    frameBuffers.push_back(picture->frameBuffer);
    CCountedPtr<H2Slice> slice(new H2Slice());
    slice->sliceType = 2;
    slice->sps = sps;
    EXPECT_EQ(0, job->Prepare(picture, *slice, nullptr));
    // What the back-end binds when it prepares the job.
    if (job->tag) job->tag->surfaceFrame = surface;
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
  // Stops the worker's polls; once it returns no poll is under way (the
  // worker's wakes come one after the other).
  bool StopLooking() {
    manager->looks = false;
    int32_t start;
    {
      std::lock_guard<std::mutex> lock(events.mutex);
      start = events.skippedWakes;
    }
    return events.WaitFor([&] { return events.skippedWakes > start; });
  }
  // Waits until the worker has looked count more times.
  bool LooksPass(int32_t count) {
    int32_t start;
    {
      std::lock_guard<std::mutex> lock(events.mutex);
      start = events.looks;
    }
    return events.WaitFor([&] { return events.looks >= start + count; });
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

// An accelerator surface of known pixels: every byte of its memory differs
// from its neighbours and from other surfaces'.
CCountedPtr<CFakeFrame> PatternSurface(int32_t width, int32_t height, int32_t format, uint8_t seed) {
  const CAbstractFrameSpec spec(kFrameTypeAbstract, nullptr, FakePictureTraits(width, height, format), kMapModeRead);
  CCountedPtr<CFakeFrame> frame(new CFakeFrame(spec, CAbstractFrameDevicePtr(new CFakeFrameDevice())));
  const size_t bytes = size_t(spec.GetTraits().GetAdjacentAllocationSize(0, 0, 0));
  for (size_t i = 0; i < bytes; ++i) frame->GetMemory()[i] = uint8_t(seed + i * 7 + (i >> 8));
  return frame;
}

CImageBufferSpec MappedPicture(CFakeFrame& surface) {
  CImageBufferSpec mapped;
  EXPECT_EQ(surface.GetPlaneLayout(mapped, surface.GetMemory(), 0), kResultSuccess);
  return mapped;
}

// Rows of every plane of a and b over width x height pixels, byte for byte.
::testing::AssertionResult SamePixels(const CImageBufferSpec& a, const CImageBufferSpec& b, int32_t width,
                                      int32_t height) {
  for (int32_t p = 0; p < a.GetPlaneCount(); ++p) {
    if (a.GetPlane(p) == nullptr || b.GetPlane(p) == nullptr) return ::testing::AssertionFailure() << "plane " << p;
    const int64_t rowBytes = a.GetPlaneRowBytes(width, p, true);
    const int64_t rows = a.GetPlaneSampleHeight(height, p, true);
    for (int64_t y = 0; y < rows; ++y) {
      if (std::memcmp(a.GetPlane(p) + y * a.GetPlanePitch(p), b.GetPlane(p) + y * b.GetPlanePitch(p),
                      size_t(rowBytes)) != 0) {
        return ::testing::AssertionFailure() << "plane " << p << " row " << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A frame's time stamp that notes the latency events recorded on it.
class CEventNotingTag : public CTSPlayerComputedPTS {
 public:
  CEventNotingTag() : CTSPlayerComputedPTS(0, 90000, CBitstreamTimeBasePtr()) {}
  void RecordEvent(CBitstreamTagEvent event, uint32_t flags, bool unused, const CTimeValue* time) override {
    events.push_back(int32_t(event));
    CTSPlayerComputedPTS::RecordEvent(event, flags, unused, time);
  }
  std::vector<int32_t> events;
};

// Decoding through the inline retrieval: each job's frame buffer, its
// surface, and the lines and counts it leaves.
class HardwareRetrievalTest : public HardwareManagerTest {
 protected:
  // Queues count frames of surfaces of width x height in format, reports
  // them all successful and waits until every job went back to its pool.
  void DecodeAll(int32_t count, int32_t width, int32_t height, int32_t format, int32_t otfState) {
    ASSERT_EQ(Start(), 0);
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < count; ++i) {
      surfaces.push_back(PatternSurface(width, height, format, uint8_t(17 * i + 3)));
      numbers.push_back(QueueJob(1, i, CAbstractFramePtr(surfaces.back().Get()), otfState, [&](H2FrameBuffer& buffer) {
        if (stamps) buffer.planar->mTag = new CEventNotingTag();
      }));
    }
    ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == size_t(count); }));
    for (const int32_t number : numbers) manager->Report(number, report);
    ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == size_t(count); }));
  }
  // A fresh manager in mode, and fresh frame buffers (for a table's next
  // case).
  void Restart(int32_t mode) {
    TearDown();
    logger->Clear();
    events.recycled.clear();
    events.issued.clear();
    frameBuffers.clear();
    surfaces.clear();
    buffers = new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0);
    Make(false, mode);
  }
  const CImageBufferSpec& Planes(size_t i) const {
    const H2PlanarBuffer& planar = *frameBuffers[i]->planar;
    return (planar.mAllocFlags & MDPictureBuffer::kAllocWholePicture) != 0 ? planar.mAllocSpec : planar.mPictureSpec;
  }
  uint32_t Integrity(size_t i) const { return frameBuffers[i]->planar->mFrameTraits.GetIntegrityBits(); }

  std::vector<CCountedPtr<CFakeFrame>> surfaces;
  int32_t report = 0;
  bool stamps = false;  // frames carry an event-noting time stamp
};

TEST_F(HardwareRetrievalTest, MemoryModeRetrievesEachSurfaceIntoItsFrameBuffersPlanes) {
  Make(false, 0);
  DecodeAll(3, 16, 16, kFormatYUV420P, kH2OTFOff);
  for (size_t i = 0; i < surfaces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SamePixels(Planes(i), MappedPicture(*surfaces[i]), 16, 16));
    EXPECT_EQ(surfaces[i]->maps.load(), 1);
    EXPECT_EQ(surfaces[i]->unmaps.load(), 1);
    EXPECT_EQ(Integrity(i), kIntegrityAll);
    // A decoded frame's conversion is the decoder output's (it converts
    // the frame when it emits it): the job's release on the worker does not
    // finish it, which would race with that output.
    EXPECT_EQ(frameBuffers[i]->outputStep, kH2OutputConverting);
  }
  EXPECT_EQ(Lines("processing inline conversion"), 0);
  EXPECT_EQ(Lines("picture was not complete"), 0);
}

TEST_F(HardwareRetrievalTest, ALargerSurfaceIsCutToTheFrameBuffersPicture) {
  // Accelerator surfaces are allocated in larger units than the picture.
  Make(false, 0);
  DecodeAll(1, 64, 48, kFormatYUV420P, kH2OTFOff);
  const CImageBufferSpec& planes = Planes(0);
  // The planes hold more than the picture (a right margin, two rows below):
  // they bound the retrieval only where the picture ends.
  ASSERT_GT(planes.GetPlaneAllocationWidth(0), 16);
  ASSERT_GT(planes.GetPlaneAllocationHeight(0), 16);
  EXPECT_TRUE(SamePixels(planes, MappedPicture(*surfaces[0]), 16, 16));
  EXPECT_EQ(Integrity(0), kIntegrityAll);
}

TEST_F(HardwareRetrievalTest, OnTheFlyModeRetrievesStraightIntoTheOutputAndEndsItsConversion) {
  services.emitter->giveTarget = true;
  services.otfFormat[0] = kFormatUYVY;
  Make(false, 1);
  stamps = true;
  DecodeAll(2, 16, 16, kFormatUYVY, kH2OTFRequested);
  for (size_t i = 0; i < surfaces.size(); ++i) {
    SCOPED_TRACE(i);
    const H2PlanarBuffer& planar = *frameBuffers[i]->planar;
    // Both events, in order, before the conversion's end let the output go.
    EXPECT_EQ(static_cast<CEventNotingTag*>(planar.mTag.Get())->events,
              (std::vector<int32_t>{kTagEventDecodingComplete, kTagEventConversionComplete}));
    EXPECT_TRUE(SamePixels(planar.mOutputSpec, MappedPicture(*surfaces[i]), 16, 16));
    EXPECT_EQ(frameBuffers[i]->otfState, kH2OTFConverted);
    EXPECT_GT(planar.GetConversionResult(), 0.0);
    // The planes are not needed: the picture went to the output.
    EXPECT_FALSE(planar.mAllocation);
    EXPECT_TRUE(frameBuffers[i]->conversionDone->IsComplete());
  }
  EXPECT_EQ(Lines("Frame was not OTF converted"), 0);
}

// A fast accelerator reports a frame before the processor has let go of
// its fields (its picture has not ended yet). The output waits for the
// frame's conversion: the frame is brought over once its fields are free,
// whether the output asks for it first or the worker looks again first,
// and only once.
TEST_F(HardwareRetrievalTest, AFrameReportedWhileTheProcessorHoldsItsFieldsIsBroughtOverOnce) {
  services.emitter->giveTarget = true;
  services.otfFormat[0] = kFormatUYVY;
  for (const bool outputFirst : {true, false}) {
    SCOPED_TRACE(outputFirst ? "the output asks first" : "the worker looks again first");
    Restart(1);
    ASSERT_EQ(Start(), 0);
    surfaces.push_back(PatternSurface(16, 16, kFormatUYVY, 41));
    H2FieldHolds processorHolds[2];
    const int32_t number =
        QueueJob(1, 0, CAbstractFramePtr(surfaces[0].Get()), kH2OTFRequested, [&](H2FrameBuffer& buffer) {
          processorHolds[0] = buffer.GetFieldDependencies(kH2BothFieldsMask, kH2StageReconstructed);
          processorHolds[1] = buffer.GetFieldDependencies(kH2BothFieldsMask, kH2StageFinished);
        });
    ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 1; }));
    manager->Report(number);
    ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 1; }));
    H2FrameBuffer& frame = *frameBuffers[0];
    ASSERT_TRUE(LooksPass(2));
    EXPECT_FALSE(frame.conversionDone->IsComplete()) << "brought over while the processor held it";
    EXPECT_EQ(surfaces[0]->maps.load(), 0);

    ASSERT_TRUE(StopLooking());
    processorHolds[0] = H2FieldHolds();
    processorHolds[1] = H2FieldHolds();
    if (outputFirst) {
      manager->FrameBufferReady(&frame);
      EXPECT_TRUE(frame.conversionDone->IsComplete());
      manager->looks = true;
      ASSERT_TRUE(LooksPass(2));
    } else {
      manager->looks = true;
      ASSERT_TRUE(events.WaitFor([&] { return frame.conversionDone->IsComplete(); }));
      manager->FrameBufferReady(&frame);
    }
    EXPECT_EQ(frame.otfState, kH2OTFConverted);
    EXPECT_TRUE(SamePixels(frame.planar->mOutputSpec, MappedPicture(*surfaces[0]), 16, 16));
    EXPECT_EQ(surfaces[0]->maps.load(), 1);
    EXPECT_EQ(Integrity(0), kIntegrityAll);
  }
}

// A field dependency that, once armed, lets go of the processor's holds the
// first time it is found pending with no hold but the processor's: the
// processor's thread ending the picture just after the worker's job has let
// go of the fields, while the worker is looking at them.
class CLetGoWhenLookedAt : public CDependency {
 public:
  bool IsComplete() override {
    const bool complete = CDependency::IsComplete();
    if (!complete && armed.load() && GetHolds() == 1) {
      armed = false;
      letGo();
    }
    return complete;
  }
  std::atomic<bool> armed{false};
  std::function<void()> letGo;
};

// The processor lets go of a frame's fields while the worker finishes its
// job (a look at them found them held, the next finds them free): the frame
// is still brought over by the job's finishing, not left for its output to
// end without its picture.
TEST_F(HardwareRetrievalTest, AFrameLetGoOfWhileItsJobFinishesIsBroughtOver) {
  services.emitter->giveTarget = true;
  services.otfFormat[0] = kFormatUYVY;
  Restart(1);
  ASSERT_EQ(Start(), 0);
  surfaces.push_back(PatternSurface(16, 16, kFormatUYVY, 23));
  H2FieldHolds processorHolds[2];
  CCountedPtr<CLetGoWhenLookedAt> top(new CLetGoWhenLookedAt());
  top->letGo = [&] {
    processorHolds[0] = H2FieldHolds();
    processorHolds[1] = H2FieldHolds();
  };
  const int32_t number =
      QueueJob(1, 0, CAbstractFramePtr(surfaces[0].Get()), kH2OTFRequested, [&](H2FrameBuffer& buffer) {
        buffer.topDeps[kH2StageFinished] = CDependencyPtr(top.Get());
        processorHolds[0] = buffer.GetFieldDependencies(kH2BothFieldsMask, kH2StageReconstructed);
        processorHolds[1] = buffer.GetFieldDependencies(kH2BothFieldsMask, kH2StageFinished);
      });
  ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 1; }));
  top->armed = true;
  manager->Report(number);
  ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 1; }));
  H2FrameBuffer& frame = *frameBuffers[0];
  EXPECT_FALSE(top->armed.load()) << "the fields were never looked at while the processor held them";
  EXPECT_TRUE(frame.conversionDone->IsComplete()) << "left for the output";
  // The output asks for it as it would; it must find it converted.
  manager->FrameBufferReady(&frame);
  EXPECT_EQ(frame.otfState, kH2OTFConverted);
  EXPECT_TRUE(SamePixels(frame.planar->mOutputSpec, MappedPicture(*surfaces[0]), 16, 16));
  EXPECT_EQ(surfaces[0]->maps.load(), 1);
  EXPECT_EQ(Integrity(0), kIntegrityAll);
}

// In mode 1 the output of every frame waits for the manager to end its
// conversion: a frame whose job failed goes on damaged, also when the job
// went before the output asked for the frame.
TEST_F(HardwareRetrievalTest, OnTheFlyAFrameWhoseJobFailedStillEndsItsConversion) {
  struct Case {
    const char* name;
    int32_t issueResult;  // of the back-end's issue
    int32_t report;       // status of the accelerator's report; -1: none
    UlqResult mapResult;  // of the surface's mapping
    bool endedAtOnce;     // before the output asks
  };
  const Case cases[] = {
      {"the decode failed", 0, 5, kResultSuccess, true},
      {"the surface cannot be read", 0, 0, kResultOutOfMemory, true},
      {"the issue failed", int32_t(kResultFail), -1, kResultSuccess, false},
      {"the report never came", 0, -1, kResultSuccess, false},
  };
  services.emitter->giveTarget = true;
  services.otfFormat[0] = kFormatUYVY;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(1);
    manager->issueResult = c.issueResult;
    ASSERT_EQ(Start(), 0);
    surfaces.push_back(PatternSurface(16, 16, kFormatUYVY, 7));
    surfaces[0]->mapResult = c.mapResult;
    const int32_t number = QueueJob(1, 0, CAbstractFramePtr(surfaces[0].Get()), kH2OTFRequested);
    ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 1; }));
    if (c.report >= 0) manager->Report(number, c.report);
    if (c.issueResult == 0 && c.report < 0) manager->now += H2HardwareManager::kStaleTime + 1;
    ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 1; }));
    H2FrameBuffer& frame = *frameBuffers[0];
    EXPECT_EQ(frame.conversionDone->IsComplete(), c.endedAtOnce);
    // As the output does: it asks only for a frame still converting, then
    // waits for its conversion (a job that went stale may still be
    // finishing on the worker, which then ends it).
    if (!frame.conversionDone->IsComplete()) manager->FrameBufferReady(&frame);
    ASSERT_TRUE(events.WaitFor([&] { return frame.conversionDone->IsComplete(); }));
    EXPECT_TRUE(frame.AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
    EXPECT_EQ(Integrity(0) & kIntegrityComplete, 0u);
    EXPECT_EQ(surfaces[0]->maps.load(), c.mapResult != kResultSuccess ? 1 : 0);
    // What goes on is the output frame or, without the picture in it, the
    // frame's own planes: a frame without memory would be dropped.
    EXPECT_TRUE(frame.otfState == kH2OTFConverted || frame.planar->mAllocation)
        << "otf state " << frame.otfState;
  }
}

TEST_F(HardwareRetrievalTest, AFrameWhosePixelsCannotBeHadGoesOnAsDamaged) {
  struct Case {
    const char* name;
    std::function<void(CScriptedManager&, CFakeFrame&)> arrange;
    int32_t report;        // status of the accelerator's report
    int32_t maps;          // of the surface
    uint32_t integrity;    // left in the frame
    const char* line;      // logged, or null
  };
  const Case cases[] = {
      {"mapping fails", [](CScriptedManager&, CFakeFrame& s) { s.mapResult = kResultOutOfMemory; }, 0, 1, 0,
       "while mapping source surface."},
      {"decode failed", [](CScriptedManager&, CFakeFrame&) {}, 5, 0, 0, nullptr},
      {"conversion fails", [](CScriptedManager&, CFakeFrame&) {}, 0, 1, 0, "Conversion from GPU surface failed."},
      {"no surface bound", [](CScriptedManager&, CFakeFrame&) {}, 0, 0, 0, nullptr},
      {"tag lost its binding", [](CScriptedManager& m, CFakeFrame&) { m.wipeTagsOnIssue = true; }, 0, 0, 0,
       "Error -1946681229 processing inline conversion."},
      {"no retriever",
       [](CScriptedManager& m, CFakeFrame&) { m.GetParameters()->SetPixelRetriever(H2HardwarePixelRetrieverPtr()); },
       0, 0, 0, "Error -2147467261 processing inline conversion."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart(0);
    // A surface the converter has no way from into the planes.
    const bool unconvertible = std::string(c.name) == "conversion fails";
    const CCountedPtr<CFakeFrame> surface =
        PatternSurface(16, 16, unconvertible ? kFormatNV12Tiled64x32 : kFormatYUV420P, 9);
    c.arrange(*manager, *surface);
    report = c.report;
    surfaces.push_back(surface);
    ASSERT_EQ(Start(), 0);
    const bool bound = std::string(c.name) != "no surface bound";
    const int32_t number = QueueJob(1, 0, bound ? CAbstractFramePtr(surface.Get()) : CAbstractFramePtr());
    ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 1; }));
    manager->Report(number, report);
    ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 1; }));
    EXPECT_EQ(surface->maps.load(), c.maps);
    EXPECT_EQ(Integrity(0), c.integrity);
    if (c.line != nullptr) {
      EXPECT_EQ(Lines(c.line), 1);
    }
    // The frame buffer is complete and has its planes either way.
    EXPECT_TRUE(frameBuffers[0]->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
    EXPECT_TRUE(frameBuffers[0]->planar->mAllocation);
  }
}

// A retriever that notes what it is asked before retrieving.
class CNotingRetriever : public H2HardwarePixelRetriever {
 public:
  using H2HardwarePixelRetriever::H2HardwarePixelRetriever;
  int32_t RetrieveAndConvert(const CAbstractFramePtr& surface, const CImageBufferSpec& destination,
                             const CImageRect& crop, int32_t maxWidth, int32_t maxHeight,
                             const XDOTFBufferPtr& buffer) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lastCrop = crop;
      lastMaxWidth = maxWidth;
      lastMaxHeight = maxHeight;
      lastModes = destination.GetDeinterlaceModes();
      lastBuffer = buffer.Get();
      ++calls;
    }
    return H2HardwarePixelRetriever::RetrieveAndConvert(surface, destination, crop, maxWidth, maxHeight, buffer);
  }

  std::mutex mutex;
  CImageRect lastCrop;
  int32_t lastMaxWidth = 0, lastMaxHeight = 0;
  CDeinterlaceMode lastModes;
  XDOTFBuffer* lastBuffer = nullptr;
  int32_t calls = 0;
};

TEST_F(HardwareRetrievalTest, TheRetrieverIsAskedForWhatTheDestinationShows) {
  struct Case {
    const char* name;
    int32_t mode;
    bool fullSizeFields;      // frame flag bit 10
    int32_t outputHDMode;     // deinterlace mode of the output
    CImageRect crop;
    int32_t maxWidth, maxHeight;
    int32_t hdMode;           // as the retriever sees it
    bool buffer;              // the on-the-fly buffer handed on
  };
  const Case cases[] = {
      {"memory", 0, false, 3, {0, 0, 0, 0}, 16, 16, kDeinterlaceNowhere, false},
      {"memory ignores the field flag", 0, true, 3, {0, 0, 0, 0}, 16, 16, kDeinterlaceNowhere, false},
      {"on the fly", 1, false, 3, {2, 4, 0, 0}, 14, 12, 3, true},
      {"on the fly, fields at full size", 1, true, 3, {2, 4, 0, 0}, 28, 24, kDeinterlaceNowhere, true},
      {"on the fly, output not deinterlaced", 1, true, kDeinterlaceNowhere, {2, 4, 0, 0}, 14, 12,
       kDeinterlaceNowhere, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.emitter->giveTarget = true;
    Restart(c.mode);
    CCountedPtr<CNotingRetriever> retriever(new CNotingRetriever(parameters->GetLogger()));
    parameters->SetPixelRetriever(H2HardwarePixelRetrieverPtr(retriever.Get()));
    ASSERT_EQ(Start(), 0);
    surfaces.push_back(PatternSurface(16, 16, kFormatUYVY, 1));
    const int32_t number = QueueJob(1, 0, CAbstractFramePtr(surfaces[0].Get()), kH2OTFOff, [&](H2FrameBuffer& buffer) {
      // The output the processor prepared: a target with an overscan of its
      // own, and the frame's flags.
      CPreImageTraits output;
      output.mOverscan.left = 2;
      output.mOverscan.top = 4;
      const int32_t format[2] = {kFormatUYVY, 0x123};
      const int32_t modes[2] = {c.outputHDMode, c.outputHDMode};
      buffer.planar->PrepareOutput(format, output, modes, 3);
      buffer.otfState = kH2OTFTarget;
      if (c.fullSizeFields) buffer.planar->mFrameTraits.mFlags |= 1u << 10;
    });
    ASSERT_TRUE(events.WaitFor([&] { return events.issued.size() == 1; }));
    manager->Report(number);
    ASSERT_TRUE(events.WaitFor([&] { return events.recycled.size() == 1; }));
    std::lock_guard<std::mutex> lock(retriever->mutex);
    ASSERT_EQ(retriever->calls, 1);
    EXPECT_EQ(retriever->lastCrop.left, c.crop.left);
    EXPECT_EQ(retriever->lastCrop.top, c.crop.top);
    EXPECT_EQ(retriever->lastCrop.right, c.crop.right);
    EXPECT_EQ(retriever->lastCrop.bottom, c.crop.bottom);
    EXPECT_EQ(retriever->lastMaxWidth, c.maxWidth);
    EXPECT_EQ(retriever->lastMaxHeight, c.maxHeight);
    if (c.mode == 1) {
      EXPECT_EQ(retriever->lastModes.mHighDefinitionMode, c.hdMode);
    }
    EXPECT_EQ(retriever->lastBuffer != nullptr, c.buffer);
    if (c.buffer) {
      EXPECT_EQ(retriever->lastBuffer, frameBuffers[0]->planar->mOutputBuffer.Get());
    }
  }
}

TEST_F(HardwareManagerTest, CompletingAFrameFinishesItsConversionAsTheOutputModeSays) {
  struct Case {
    int32_t mode;
    bool processorConverts;  // pipelined output with a hardware primary blitter
    bool finished;           // the frame's on-the-fly conversion ended here
    bool warned;             // "Frame was not OTF converted"
  };
  const Case cases[] = {
      {0, false, true, true},  {1, false, true, true},  {2, false, false, false},
      {2, true, false, false}, {3, false, true, false}, {3, true, false, false},
  };
  const std::vector<int32_t> decoded = {kTagEventDecodingComplete};
  const std::vector<int32_t> converted = {kTagEventDecodingComplete, kTagEventConversionComplete};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.processorConverts ? ", processor converts" : ""));
    logger->Clear();
    services.pipelined = c.processorConverts;
    services.wantsTask = true;
    Make(false, c.mode);
    const H2FrameBufferPtr buffer = buffers->TakeBuffer();
    CCountedPtr<CEventNotingTag> stamp(new CEventNotingTag());
    buffer->planar->mTag = stamp.Get();
    buffer->CompleteFields(kH2TopFieldMask, kH2StageReconstructed, false);
    buffer->CompleteFields(kH2TopFieldMask, kH2StageFinished, false);
    // The bottom field's job ended without decoding it.
    manager->CompleteOTF(buffer.Get(), kH2BottomFieldMask, true);
    EXPECT_EQ(Lines("Bottom picture was not complete, fb="), 1);
    EXPECT_TRUE(buffer->AreFieldsComplete(kH2BothFieldsMask, kH2StageFinished));
    EXPECT_EQ(buffer->WaitFields(kH2BottomFieldMask, kH2StageFinished), kH2BottomFieldMissingMbs);
    EXPECT_EQ(buffer->outputStep == kH2OutputConverted, c.finished);
    EXPECT_EQ(buffer->conversionDone->IsComplete(), c.finished);
    EXPECT_EQ(Lines("Frame was not OTF converted, fb="), c.warned ? 1 : 0);
    EXPECT_EQ(stamp->events, c.finished ? converted : decoded);
    // Planes for whatever goes on from memory: every mode without an
    // on-the-fly target.
    EXPECT_TRUE(buffer->planar->mAllocation);
  }
}

TEST_F(HardwareManagerTest, AReleasedJobLeavesTheConversionToTheOutputUntilItAsks) {
  // A failed job's release completes the fields it leaves but converts
  // nothing: an output converting by itself does it on its own thread, one
  // that waits asks through FrameBufferReady.
  for (const int32_t mode : {0, 1, 3}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    logger->Clear();
    services.pipelined = false;
    Make(false, mode);
    const H2FrameBufferPtr buffer = buffers->TakeBuffer();
    manager->CompleteOTF(buffer.Get(), kH2BothFieldsMask, false);
    EXPECT_EQ(Lines("Frame picture was not complete, fb="), 1);
    EXPECT_EQ(buffer->WaitFields(kH2BothFieldsMask, kH2StageFinished), kH2BothFieldsMissingMbs);
    EXPECT_EQ(buffer->outputStep, kH2OutputConverting);
    EXPECT_FALSE(buffer->conversionDone->IsComplete());
    // Fields complete already are the output's: a second release leaves them.
    manager->CompleteOTF(buffer.Get(), kH2BothFieldsMask, false);
    EXPECT_EQ(Lines("picture was not complete, fb="), 1);
    EXPECT_EQ(Lines("Frame was not OTF converted, fb="), 0);
    manager->FrameBufferReady(buffer.Get());
    EXPECT_EQ(buffer->outputStep, kH2OutputConverted);
    EXPECT_TRUE(buffer->conversionDone->IsComplete());
  }
}

TEST(H2HardwareRunningStats, PipelineDepthFollowsTheStreamsBufferingAndPicturesPerFrame) {
  struct Case {
    const char* name;
    int32_t maxDecFrameBuffering;
    int32_t top, bottom, frames;  // queued
    int32_t issuedFrames;
    int32_t allowance;
    int32_t estimate, depth;
  };
  const Case cases[] = {
      {"no sequence, nothing queued", 0, 0, 0, 0, 0, 0, 3, 7},
      {"buffering of 1 counts as 3", 1, 0, 0, 0, 0, 0, 3, 7},
      {"16, frames only", 16, 0, 0, 5, 0, 0, 16, 20},
      {"16, field pairs only", 16, 4, 4, 0, 0, 0, 32, 20},
      {"16, fields and frames", 16, 2, 2, 2, 0, 0, 24, 20},
      {"issued beyond the estimate", 4, 0, 0, 9, 9, 0, 4, 13},
      {"queue allowance", 4, 0, 0, 1, 0, 3, 4, 11},
      {"allowance halved for fields", 4, 2, 2, 0, 0, 3, 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2HardwareRunningStats stats;
    stats.AddQueued(1, c.top);
    stats.AddQueued(2, c.bottom);
    stats.AddQueued(3, c.frames);
    stats.AddIssued(3, c.issuedFrames);
    EXPECT_EQ(stats.EstimatePipelineDepth(c.maxDecFrameBuffering, c.allowance), c.depth);
    EXPECT_EQ(stats.pipelineEstimate.load(), c.estimate);
  }
  // Counts below zero (jobs recorded after a reset) count as none.
  H2HardwareRunningStats reset;
  reset.AddQueued(3, -3);
  reset.AddQueued(1, -1);
  EXPECT_EQ(reset.EstimatePipelineDepth(16, 0), 20);
}

}  // namespace
