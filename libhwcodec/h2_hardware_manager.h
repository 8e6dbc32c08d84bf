#pragma once
// The accelerator side of hardware decoding for one blitter. Its one worker
// thread ("Hardware Decoding Thread", run by "Hardware Decoding Runner")
// issues decode jobs in queue order once their references are decoded (or
// were all submitted long enough ago), at most GetMaxPicturesInFlight at
// once and, where the parameters ask for it, only after four jobs of the run
// are queued. Every 2 ms it polls the back-end's status reports, matches
// them to the issued jobs by report number, finishes the matched jobs and
// drops as orphans the jobs whose report never came.
//
// The back-end subclass provides the job pool, the library start and stop,
// the status polling (CheckForPendingResults, which calls PushResult) and
// may lower the in-flight limit. Stop the manager before releasing it: its
// worker stops the back-end's library on the way out.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "base/tasks/command_runner.h"
#include "base/tasks/scheduler.h"
#include "base/time/time_base.h"
#include "libhwcodec/h2_hardware_manager_parameters.h"
#include "libhwcodec/h2_hardware_picture.h"
#include "libhwcodec/h2_hardware_ref_tag.h"
#include "libhwcodec/h2_hardware_running_stats.h"
#include "media/image_traits.h"

class D2IduroriBase;
class H2FrameBuffer;

class H2HardwareManager : public CScheduler, public CCommandRunner {
 public:
  static constexpr int32_t kMaxPicturesInFlight = 15;
  // Jobs of the current run that must wait before the first is issued, when
  // the parameters ask for a minimum queue.
  static constexpr int32_t kMinimumQueue = 4;
  // An issued job without a report is dropped after this long (ns); sooner
  // when it belongs to an old run.
  static constexpr int64_t kStaleTime = 3000000000;
  static constexpr int64_t kStaleTimeOldSeed = 800000000;
  // Issued jobs beyond the pipeline estimate that are tolerated before the
  // oldest are dropped.
  static constexpr int32_t kMaxIssuedBeyondEstimate = 30;
  static constexpr int32_t kPollMilliseconds = 2;

  H2HardwareManager(const H2HardwareManagerParametersPtr& parameters, const H2HardwareRunningStatsPtr& stats,
                    int32_t value);
  ~H2HardwareManager() override;

  // Starts the worker and, on it, the library. kTaskResultAlreadyStarted
  // when the library runs already; StartLib's or the run's code.
  UlqResult Start(const CImageTraits& traits, int32_t timeBaseNumerator, int32_t timeBaseDenominator,
                  D2IduroriBase* startedBy);
  // Queues a job that went through Queue; blocks while the queue is full.
  UlqResult QueuePicture(const H2HardwarePicturePtr& job);
  // Waits until no job waits or is ready (discard: they are dropped).
  UlqResult Drain(bool discard);
  // Ends the worker (which stops the library); discard drops waiting jobs.
  UlqResult Stop(bool discard);
  using CCommandRunner::Stop;
  // Output number of the queued or issued job of pictureId; false when none.
  bool SetOutputNumber(int32_t pictureId, int32_t outputNumber);
  // Drops the first waiting or ready job of pictureId that is not issued and
  // not due for output.
  void DiscardPictureOfFrame(int32_t pictureId);
  // The frame buffer is wanted as it is: its job completes both fields, or
  // without a job the buffer is completed at once. In mode 1 the output
  // waits for the manager to end the frame's conversion: a frame whose job
  // has gone has its conversion ended here (a frame waiting for its late
  // conversion is brought over here, when the worker is not at it).
  void FrameBufferReady(H2FrameBuffer* frameBuffer);
  // A status report of the accelerator (any thread).
  void PushResult(const H2HardwarePictureResultPtr& result);

  // Back-end part.
  virtual H2HardwarePicturePtr TakePicture() = 0;
  // Polls the accelerator and pushes its reports (scheduler lock held).
  virtual void CheckForPendingResults() {}
  virtual void ResultProcessed(H2HardwarePictureResult& /*result*/) {}
  virtual int32_t GetMaxPicturesInFlight() { return kMaxPicturesInFlight; }
  virtual bool IsLibraryStarted() = 0;
  virtual UlqResult StartLib() = 0;
  virtual UlqResult StopLib() = 0;

  // Program-clock nanoseconds; tests give the manager a clock of their own.
  virtual int64_t Now() const { return UTimeBase::Now(); }
  // Completes the structure's fields of a frame buffer whose job ended; the
  // fields its job did not finish complete with the missing-macroblock codes
  // so that output goes on. Once both fields are complete the frame's
  // on-the-fly conversion is finished, as the output mode says: modes 0 and
  // 1 here, mode 3 unless the processor converts the frame as a task of its
  // own, mode 2 never (the frame goes on as a surface). Without convert the
  // conversion is left to the frame's output, which does it on its own
  // thread unless it waits for the manager (FrameBufferReady).
  virtual void CompleteOTF(H2FrameBuffer* frameBuffer, int32_t structure, bool convert);
  // Brings the decoded surface of frameBuffer's tag into memory through the
  // parameters' pixel retriever: in mode 1 straight into the on-the-fly
  // output picture (ending the frame's on-the-fly conversion), in the other
  // modes into the picture buffer's own planes. Nothing is converted when
  // the decode failed. kD2BlitterTagFailed without a tag, E_POINTER without
  // a picture buffer or retriever; a failed retrieval is not an error of the
  // call (the retriever logs it) but leaves the frame marked incomplete.
  // In mode 1 a frame whose decode failed, or whose surface was lost, is
  // left converting: BringOver ends it.
  UlqResult RunInlineConversion(H2FrameBuffer& frameBuffer, bool succeeded);
  // Mode 1: the output of every frame waits for the manager to end its
  // conversion, so a decoded job's frame is its finishing's (now or, while
  // the processor still holds its fields, later), never its release's.
  bool EndsDecodedConversions() const;
  // A frame buffer is the manager's when its blitter decoded into it.
  bool OwnsFrameBuffer(const H2FrameBuffer& frameBuffer) const;

  int32_t NextReportNumber() { return mLastReport.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int32_t GetLastReportNumber() const { return mLastReport.load(std::memory_order_acquire); }

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  H2HardwareRefTagHub& GetTagHub() const { return *mParameters->GetTagHub(); }
  H2HardwareRunningStats& GetRunningStats() const { return *mStats; }
  const H2HardwareManagerParametersPtr& GetParameters() const { return mParameters; }
  const CImageTraits& GetOutputTraits() const { return mOutputTraits; }
  // The stream's time base from Start: num_units_in_tick x 2 over time_scale.
  int32_t GetTimeBaseNumerator() const { return mTimeBaseNumerator; }
  int32_t GetTimeBaseDenominator() const { return mTimeBaseDenominator; }
  int32_t GetQueueAllowance() const { return mQueueAllowance.load(std::memory_order_acquire); }
  bool HasStartedIssuing() const { return mIssuingStarted; }
  int32_t GetOutstanding() const { return mOutstanding; }

  // Written by the blitter: the run seed (jobs of an older one are
  // discarded) and the blitter that started the manager (not counted).
  std::atomic<int32_t> seed{1};
  D2IduroriBase* blitter = nullptr;

  // Scheduler part.
  bool IsTaskReady(CSchedulerTask* record, MxScopedLock& lock) override;
  // Every job queued counts toward the minimum queue that lets earlier jobs
  // go, whatever its own references: each queueing hands out a pass.
  bool MayBeReadyWhenQueued(CSchedulerTask*, MxScopedLock&) override { return true; }
  // A job may also go once its references were submitted long enough ago,
  // whatever its dependencies: every completion hands out a pass.
  bool MayBeReadyOnCompletion(MxScopedLock&) override { return true; }
  // The first ready job: jobs are issued in queue order.
  CSchedulerTask* PickNextTask(CSchedulerTask* first, MxScopedLock& lock) override;
  int32_t GetMaxWaitingTasks() override { return GetQueueAllowance() + 2; }
  using CScheduler::PerformTask;

  // Runner part.
  int32_t PerformTask(const CTaskPtr& task) override;
  int32_t PerformSync(const CCommandPtr& command) override;
  int32_t PerformRun(const CCommandPtr& command) override;
  int32_t GetLoopTimeout() override { return kPollMilliseconds; }
  void OnTask(bool got, const CTaskPtr& task) override;
  void FinishRun() override;

 private:
  bool EnoughInQueueToStartIssuing(CSchedulerTask* record);
  // The issue step of one job on the worker.
  int32_t IssuePicture(H2HardwarePicture& job);
  // The poll: under the lock the reports are matched and stale jobs taken
  // out; outside it the matched jobs are finished.
  void Poll(bool timedOut);
  void ProcessCompletedPictures(MxScopedLock& lock);
  void ProcessOrphanedPictures(MxScopedLock& lock);
  // Drops an issued job whose report is not coming (disposition Orphaned).
  void Orphan(CSchedulerTask* record, H2HardwarePicture& job, const char* what, bool period, MxScopedLock& lock);
  void FinalizePicture(H2HardwarePicture& job);
  // RunInlineConversion under the conversion lock, with its error logged
  // and the frame marked damaged; in mode 1 the frame's conversion is ended
  // either way (a frame not brought over goes on damaged), and a frame
  // whose conversion another step has ended is left alone.
  void BringOver(H2FrameBuffer& frameBuffer, bool succeeded);
  // A decoded frame of mode 1 whose fields the processor still held when
  // its job was finished (a fast accelerator reports before the picture
  // has ended): it is brought over once both fields are complete, by the
  // worker's next poll or by the output asking for it, whichever comes
  // first. Its tag keeps the surface bound meanwhile.
  struct CLateConversion {
    H2FrameBufferPtr frameBuffer;
    H2HardwareRefTagPtr tag;
    int32_t fields = 0;  // the fields its job decoded
    bool succeeded = false;
  };
  // Under the scheduler lock: the entry of frameBuffer, or end.
  std::vector<CLateConversion>::iterator FindLateConversion(const H2FrameBuffer* frameBuffer);
  // Under the scheduler lock: moves the entries whose frames are complete
  // into due (their frame buffers marked finishing) and those whose own
  // fields completed without the other field into dropped: the other
  // field's job finishes such a frame.
  void TakeLateConversions(std::vector<CLateConversion>& due, std::vector<CLateConversion>& dropped);
  // The worker's end: what can be brought over is, the rest goes on damaged
  // (the library and its surfaces go next).
  void EndLateConversions();
  // Ends a mode-1 frame's conversion without its picture.
  static void EndUnretrieved(H2FrameBuffer& frameBuffer);
  // Clears the integrity bits of a frame whose decoded picture could not be
  // brought over.
  static void MarkUnretrieved(H2FrameBuffer& frameBuffer);
  // Mode 3: whether the processor converts the frame on its own workers.
  static bool ProcessorConvertsAsTask(const H2FrameBuffer& frameBuffer);
  H2HardwarePictureResultPtr TakeResults();
  void ReleaseRunning();
  // " issued a/b/c" counts of the statistics.
  void AppendIssued(CStringBuilder& text) const;
  // The job of a scheduler record; null for any other task.
  static H2HardwarePicture* JobOf(const CSchedulerTask* record);

  bool mIssuingStarted = false;
  std::atomic<int32_t> mQueueAllowance{0};
  H2HardwareManagerParametersPtr mParameters;
  H2HardwareRunningStatsPtr mStats;
  CRelayLoggerPtr mLogger;
  int32_t mValue;
  // Newest first; the word holds 1 while a thread exchanges it.
  std::atomic<uintptr_t> mResults{0};
  CImageTraits mOutputTraits;
  int32_t mTimeBaseNumerator = 0;
  int32_t mTimeBaseDenominator = 0;
  // Filled under the scheduler lock, emptied by the worker.
  std::vector<H2HardwarePicturePtr> mCompleted;
  std::vector<H2HardwarePicturePtr> mOrphaned;
  // Under the scheduler lock: the frame buffers of the jobs the worker is
  // finishing outside the lock, and those of them wanted meanwhile (their
  // CompleteOTF waits until the job has completed what it decoded).
  std::vector<const H2FrameBuffer*> mFinishing;
  std::vector<CCountedPtr<H2FrameBuffer>> mReadyWhileFinishing;
  // Under the scheduler lock.
  std::vector<CLateConversion> mLateConversions;
  // Serialises the steps that end a frame's conversion (the inline and late
  // conversions, CompleteOTF) and so the pixel retriever, which serves one
  // picture at a time: a late conversion may run on the output's thread.
  // Never taken under the scheduler lock.
  MxCriticalSection mConversionLock;
  std::atomic<int32_t> mLastReport{0};
  int32_t mLastIssuedInput = 0;
  int32_t mOutstanding = 0;
  int64_t mLastDecodeTime = 0;
  // Set by the destructor: the back-end's part is gone, so the worker's end
  // no longer reaches it.
  std::atomic<bool> mTearingDown{false};
};
using H2HardwareManagerPtr = CCountedPtr<H2HardwareManager>;
