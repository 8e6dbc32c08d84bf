#pragma once
// MDProcessorCommon: the codec-independent half of a video decoder that
// decodes on a thread of its own ("MD Processor Thread"). It is the decoder's
// command runner and, through "MD Dispatcher", the task master that feeds
// that runner's thread; it holds the bit reader over the decoder's input, the
// emitter and logger, the on-the-fly output settings and the statistics
// every decoder keeps.
//
// A concrete processor supplies the run loop PerformRun(command, runFlag) and
// the hooks marked concrete, and stops itself in its own destructor (the run
// loop is its code). Its run loop sets the running flag on entry and clears
// it on exit, takes commands with RunLoopYield(0, 0) between two steps and
// leaves when that answers kTaskResultThreadExit.
//
// Settings change only through commands (processor_commands.h): while the
// runner runs they are performed on its thread, so the run loop reads them
// without locks; while it does not run they are performed at once on the
// sending thread under the runner's lock. Getters are plain reads and may
// see a value one command old.
#include <atomic>
#include <cstdint>

#include "base/tasks/command_runner.h"
#include "base/tasks/task_master.h"
#include "codec/bit_source.h"
#include "codec/video_codec.h"

class CBitstreamTag;
class CStringBuilder;

class MDProcessorCommon : public XDVideoDecoder,
                          public CCommandRunner,
                          public CThreadCommandDispatcher {
 public:
  static constexpr const char* kDefaultThreadName = "MD Processor Thread";
  static constexpr const char* kDispatcherName = "MD Dispatcher";
  static constexpr int32_t kDispatcherQueueSize = 7;
  static constexpr double kStatSmoothing = 0.08;

  // deinterlace and traits are copied (null leaves the defaults); a null
  // thread name selects "MD Processor Thread".
  MDProcessorCommon(const CBitSourceManagerPtr& manager, const XDVideoEmitterPtr& emitter,
                    const CRelayLoggerPtr& logger, CImageFormat otfMode,
                    const CDeinterlaceMode* deinterlace, const CPreImageTraits* traits,
                    int32_t maxThreads, uint8_t optionFlagA, uint8_t optionFlagB,
                    int32_t decodeOptions, const char* threadName);
  ~MDProcessorCommon() override;
  MDProcessorCommon(const MDProcessorCommon&) = delete;
  MDProcessorCommon& operator=(const MDProcessorCommon&) = delete;

  // --- XDVideoDecoder: commands ---------------------------------------------
  int32_t SetOTFMode(const CImageFormat& mode, const CTaskSpec& spec) override;
  int32_t SetOTFImagingTraits(const CPreImageTraits* traits, const CTaskSpec& spec) override;
  int32_t SetDeinterlaceMode(const CDeinterlaceMode* mode, const CTaskSpec& spec) override;
  int32_t SetInhibitWeaveMode(bool inhibit, const CTaskSpec& spec) override;
  int32_t Flush(XDSkipOutput skip, const CTaskSpec& spec) override;
  int32_t Nudge(const CTaskSpec& spec) override;
  int32_t FlushCPB(const CTaskSpec& spec) override;
  int32_t BitsourceManagerWasReset(const CTaskSpec& spec) override;
  int32_t SetMaxThreads(int32_t threads, const CTaskSpec& spec) override;
  int32_t ResetLoadStats(const CTaskSpec& spec) override;
  int32_t ResetStats(const CTaskSpec& spec) override;
  int32_t SetOutputInDecodingOrder(bool inDecodingOrder, XDSkipOutput skip,
                                   const CTaskSpec& spec) override;

  // --- XDVideoDecoder: running --------------------------------------------
  // StartRunner(flag, false, spec).
  int32_t Start(bool flag, const CTaskSpec& spec) override;
  // Keeps skip for the run's final flush, then the runner's Stop.
  int32_t Stop(XDSkipOutput skip, const CTaskSpec& spec) override;
  using CCommandRunner::Stop;
  bool IsRunning() override { return mRunning.load(std::memory_order_acquire); }

  // --- XDVideoDecoder: getters and immediate setters -------------------------
  CImageFormat GetOTFMode() override { return mOTFMode; }
  XDVideoEmitterPtr& GetEmitter() override { return mEmitter; }
  bool IsProcessor() override { return true; }
  CPreImageTraits GetOTFImagingTraits() override { return mOTFImagingTraits; }
  // The stored modes; with weave inhibited, the size class of the current
  // picture answers "adaptive" in place of "weave".
  CDeinterlaceMode GetDeinterlaceMode() override;
  CDeinterlaceMode GetEffectiveDeinterlaceMode() override { return GetDeinterlaceMode(); }
  bool GetInhibitWeaveMode() override { return mInhibitWeave; }
  void SetDefaultPictureTag(const CCountedPtr<CBitstreamTag>& tag) override;
  void SetPerformanceController(const XDVideoPerformanceControllerPtr& controller) override;
  int32_t GetMaxThreads() override { return mMaxThreads; }
  double GetPreYieldLoad() override;
  double GetYieldLoad() override;
  double GetExtraLoad() override;
  double GetStoreLoad() override;
  bool HasSequenceError() override { return mSpsFailed; }
  int32_t GetStructureCount(int32_t structure) override;
  int32_t GetTypeCount(int32_t type) override;
  int32_t GetStructureTypeCount(int32_t structure, int32_t type) override;
  double GetAverageDependencyDepth(int32_t type) override;
  int32_t GetSliceCount() override { return mSliceCount; }
  int32_t GetPictureStartCount() override { return mPictureStartCount; }
  int32_t GetFramesProcessed() override { return mFramesProcessed; }
  XDStatTrackerPtr& GetStatTracker() override { return mStatTracker; }
  void SetDecodeOptions(int32_t bits) override { mDecodeOptions = bits; }
  bool GetOutputInDecodingOrder() override { return mOutputInDecodingOrder; }
  CRelayLoggerPtr& GetLogger() override { return mProcessorLogger; }

  // --- Slots of the decoder base ----------------------------------------------
  // Stores both flags, then the runner's Run.
  virtual int32_t StartRunner(bool runFlag, bool runFlag2, const CTaskSpec& spec);
  // The run loop.
  virtual int32_t PerformRun(const CCommandPtr& command, bool runFlag) = 0;
  // The command members; each receives the command being performed.
  virtual int32_t DoSetDeinterlaceMode(CCommandPtr& command, const CDeinterlaceMode* mode);
  virtual int32_t DoSetInhibitWeaveMode(CCommandPtr& command, const bool* inhibit);
  virtual int32_t DoResetLoadStats(CCommandPtr& command);
  virtual int32_t DoResetStats(CCommandPtr& command);
  virtual int32_t DoFlush(CCommandPtr& command, const XDSkipOutput* skip);
  virtual int32_t DoFlushCPBCommand(CCommandPtr& command);
  virtual int32_t DoSetOTFMode(CCommandPtr& command, const CImageFormat* mode);
  virtual int32_t DoBitsourceManagerWasResetCommand(CCommandPtr& command);
  virtual int32_t DoSetOTFImagingTraits(CCommandPtr& command, const CPreImageTraits* traits) = 0;
  virtual int32_t DoSetOutputInDecodingOrder(CCommandPtr& command, const bool* inDecodingOrder,
                                             const XDSkipOutput* skip) = 0;
  virtual int32_t DoSetMaxThreads(CCommandPtr& command, const int32_t* threads) = 0;
  virtual int32_t DoNudge(CCommandPtr& command) = 0;
  virtual void DeinterlaceChanged() = 0;
  virtual void FlushPictures(XDSkipOutput skip) = 0;
  virtual int32_t DoFlushCPB() = 0;
  virtual int32_t DoBitsourceManagerWasReset() = 0;
  virtual void LoadStatsReset() = 0;
  virtual void StatsReset() = 0;

  // --- Runner overrides -------------------------------------------------------
  // The bit reader's unblock steps (hard for umHardUnblock).
  void BeginUnblock(int32_t mode) override;
  void EndUnblock(int32_t mode) override;
  // The runner's run hook: PerformRun with runFlag.
  int32_t PerformRun(const CCommandPtr& command) final;

  // The banner's text for a feature word, processor count and clock.
  static void AppendBanner(CStringBuilder& text, uint32_t featureWord, int32_t processors,
                           int32_t mhz);

  // State a caller may read (momentary values).
  bool IsSpsFailed() const { return mSpsFailed; }
  bool IsNewSequence() const { return mNewSequence; }
  XDSkipOutput GetStopSkipMode() const { return mStopSkipMode; }
  bool GetRunFlag() const { return mRunFlag; }
  bool GetRunFlag2() const { return mRunFlag2; }
  int32_t GetDecodeOptions() const { return mDecodeOptions; }
  uint8_t GetOptionFlagA() const { return mOptionFlagA; }
  uint8_t GetOptionFlagB() const { return mOptionFlagB; }
  const XDVideoPerformanceControllerPtr& GetPerformanceController() const {
    return mPerformanceController;
  }
  const CCountedPtr<CBitstreamTag>& GetDefaultPictureTag() const { return mDefaultPictureTag; }
  CBitSource& GetBitSource() { return mBitSource; }

 protected:
  // Makes and sends one command; the creation's failure code when it cannot
  // be made (nothing is sent).
  template <class Command, class... Args>
  int32_t SendProcessorCommand(const CTaskSpec& spec, const char* name, Args... args);

  void SetRunning(bool running) { mRunning.store(running, std::memory_order_release); }

  double dependencyDepthSums[5] = {0, 0, 0, 0, 0};
  uint64_t loadTotal = 0;
  uint64_t storeLoad = 0;
  uint64_t preYieldLoad = 0;
  uint64_t yieldLoad = 0;
  uint64_t extraLoad = 0;
  XDStatTrackerPtr mStatTracker;
  CPreImageTraits mOTFImagingTraits;
  CDeinterlaceMode mDeinterlaceMode;
  CBitSource mBitSource;
  XDVideoEmitterPtr mEmitter;
  // The decoder's logger (the runner part keeps its own reference too).
  CRelayLoggerPtr mProcessorLogger;
  CCountedPtr<CBitstreamTag> mDefaultPictureTag;
  XDVideoPerformanceControllerPtr mPerformanceController;
  CImageFormat mOTFMode;
  int32_t mSliceCount = 0;
  int32_t mPictureStartCount = 0;
  int32_t mFramesProcessed = 0;
  int32_t mMaxThreads = 0;
  int32_t mDecodeOptions = 0;
  int32_t mStructureCounts[3] = {0, 0, 0};
  int32_t mTypeCounts[5] = {0, 0, 0, 0, 0};
  int32_t mStructureTypeCounts[3][5] = {};
  XDSkipOutput mStopSkipMode = mdSkipAll;
  uint8_t mOptionFlagA = 0;
  uint8_t mOptionFlagB = 0;
  bool mOutputInDecodingOrder = false;
  bool mRunFlag2 = false;
  bool mRunFlag = false;
  bool mInhibitWeave = false;
  bool mSpsFailed = false;
  bool mNewSequence = false;

 private:
  std::atomic<bool> mRunning{false};
};
using MDProcessorCommonPtr = CCountedPtr<MDProcessorCommon>;

// Platform description and configuration flags of this build, for the
// banner (one wording per platform).
const char* GetProcessorBuildPlatform();
const char* GetProcessorBuildFlags();
