#pragma once
// H2Processor: the H.264 video decoder. Its run loop (on the decoder's
// command thread) cuts the coded stream into NAL units, keeps the active
// SPS and the PPSs, finds where access units and coded pictures begin,
// creates each picture in the decoded picture buffer and hands every slice
// to up to four blitters. One blitter is the primary: its verdicts decide
// whether a picture is decoded and its end-of-picture result is what the
// frame store stores. Slot 0 holds the software blitter from construction.
//
// Everything but the stream-information getters runs on the run thread (or,
// between runs, under the command runner's lock). The getters may be called
// from any thread: they take a counted reference to the active SPS under a
// small lock, so an SPS change on the run thread cannot free what they read.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/objects/counted_ptr_array.h"
#include "base/objects/recycled_object.h"
#include "base/tasks/scheduler.h"
#include "convert/md_picture_buffer.h"
#include "codec/bit_source_managers.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_store.h"
#include "h264/syntax/nal_source.h"
#include "codec/processor_common.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"


// One user-data SEI payload: a heap copy with a zero byte behind it.
class H2UserDataItem : public MDUserDataItem {
 public:
  H2UserDataItem(const uint8_t* payload, int32_t length);
  ~H2UserDataItem() override;
  H2UserDataItem(const H2UserDataItem&) = delete;
  H2UserDataItem& operator=(const H2UserDataItem&) = delete;

  uint8_t* data = nullptr;
  int32_t length = 0;
};

// The user data gathered since the last slice (the base releases its list
// item by item, never recursively).
class H2BitstreamUserData : public MDUserData {
 public:

  int64_t firstPosition = -1;
  int64_t lastPosition = -1;
  int32_t flags = 0;
  uint8_t valid = 1;
  int32_t itemCount = 0;
  int64_t byteCount = 0;
};
using H2BitstreamUserDataPtr = CCountedPtr<H2BitstreamUserData>;

class H2Processor : public MDProcessorCommon, public H2SliceParseContext {
 public:
  static constexpr int32_t kMaxBlitters = 4;
  static constexpr int32_t kMaxNalBits = 8388608;
  static constexpr int32_t kCopyThresholdBits = 2048;
  static constexpr int32_t kSavedPicTimingBytes = 96;
  // What user-data SEI payloads may pile up before the next slice; later
  // payloads are dropped until then (a stream of SEI units alone would
  // otherwise grow without limit).
  static constexpr int32_t kMaxPendingUserDataItems = 64;
  static constexpr int64_t kMaxPendingUserDataBytes = 1 << 20;
  static constexpr int32_t kMvDumpChannel = 18;
  static constexpr int32_t kRefListDumpChannel = 19;
  static constexpr int32_t kClientEventsChannel = 66;
  static constexpr const char* kDefaultWorkerName = "H2 Worker";

  // What each blitter slot holds and how far its picture has come.
  enum BlitterState : int32_t {
    kBlitterEmpty = 0,
    kBlitterIdle = 1,
    kBlitterPictureBegun = 2,
    kBlitterSliceProcessed = 3,  // at least one slice of the picture
  };
  // How far the stream's syntax has come: what a slice needs before it is
  // decoded, and what the getters may read.
  enum SyntaxState : int32_t {
    kSyntaxNone = 0,
    kSyntaxSps = 1,        // an active SPS
    kSyntaxPps = 2,        // and at least one PPS
    kSyntaxSliceSeen = 3,  // and a slice went to the blitters
  };
  // The threading mode the software blitter is configured with.
  static constexpr int32_t kDefaultThreadMode = kD2ThreadSplitQueued;

  // Makes the blitter that goes into slot 0 at construction; throwing fails
  // the construction.
  using BlitterFactory = D2IduroriBasePtr (*)(H2Processor* processor);

  H2Processor(const CBitSourceManagerPtr& manager, const XDVideoEmitterPtr& emitter,
              const CRelayLoggerPtr& logger, CImageFormat otfMode,
              const CDeinterlaceMode* deinterlace, const CPreImageTraits* traits,
              bool pipelinedOutput, int32_t threadLimit, uint8_t planarOptionA,
              uint8_t planarOptionB, int32_t taskLimit, uint8_t spare, const char* threadName,
              const char* workerName, BlitterFactory slot0Factory = nullptr);
  ~H2Processor() override;

  // --- Blitter slots ----------------------------------------------------------
  // The slot taken, -1 when all four are full.
  int32_t AddBlitter(const D2IduroriBasePtr& blitter);
  // Null for a bad, empty or primary slot.
  D2IduroriBasePtr RemoveBlitter(int32_t slot);
  void SetPrimaryBlitterIndex(int32_t slot);
  int32_t GetPrimaryBlitterIndex() const { return mPrimaryIndex; }
  int32_t GetBlitterCount() const { return mBlitterCount; }
  const D2IduroriBasePtr& GetBlitter(int32_t slot) const { return mBlitters[slot & 3]; }
  int32_t GetBlitterState(int32_t slot) const { return mBlitterState[slot & 3]; }

  // --- Run loop ---------------------------------------------------------------
  int32_t PerformRun(const CCommandPtr& command, bool runFlag) override;
  using MDProcessorCommon::PerformRun;
  void PossibleBitstreamPicStart(int32_t level);
  void FlushPicture(bool flushing, XDSkipOutput skip);
  void FlushStore(XDSkipOutput skip);

  // --- Command runner overrides (client-event lines) ----------------------------
  int32_t SendCommand(const CCommandPtr& command) override;
  int32_t DoPerformCommand(const CCommandPtr& command) override;

  // --- Hooks of the decoder base ----------------------------------------------
  int32_t DoSetOTFImagingTraits(CCommandPtr& command, const CPreImageTraits* traits) override;
  int32_t DoSetOutputInDecodingOrder(CCommandPtr& command, const bool* inDecodingOrder,
                                     const XDSkipOutput* skip) override;
  int32_t DoSetMaxThreads(CCommandPtr& command, const int32_t* threads) override;
  int32_t DoNudge(CCommandPtr& command) override;
  void DeinterlaceChanged() override {}
  void FlushPictures(XDSkipOutput skip) override { FlushStore(skip); }
  int32_t DoFlushCPB() override;
  int32_t DoBitsourceManagerWasReset() override;
  void LoadStatsReset() override;
  void StatsReset() override;

  // --- Stream information (any thread) ------------------------------------------
  int32_t GetMaxBlitters() override { return kMaxBlitters; }
  bool GetPictureSize(int32_t* width, int32_t* height) override;
  bool GetCropping(int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) override;
  double GetFrameRate() override;
  double GetPixelAspectRatio() override;
  double GetBitRate() override;
  int32_t GetBufferSize() override;
  bool IsProgressive() override;
  CImageFormat GetNativeFormat() override;
  CColorSpec GetColorSpec() override;
  double GetInitialDelay(double limit) override;
  int32_t GetPictureLatency() override;
  int32_t GetPendingPictureCount() override;
  double GetWorkerLoad() override;
  void SetMaxChunkSize(int32_t bytes) override;
  int32_t GetAbortedSliceCount() override;
  int32_t GetProcessorTypeCount(int32_t index) override;
  int32_t GetDecodedMacroblockCount() override;
  const char* GetFormatDescription(const char** profile, const char** level) override;

  // The active SPS (null before one was accepted), taken under the lock.
  CCountedPtr<H2SequenceParSet> GetActiveSps();
  int32_t GetActiveSpsId();
  int32_t GetProfileIdc();
  int32_t GetLevelIdc();
  bool GetMbAdaptiveFrameField();
  int32_t GetMaxDecFrameBuffering();
  int32_t GetLastSliceKind() const;
  bool HasEntropyCodingPps() const;
  void SetBeginPictureExtra(int32_t value) { mBeginPictureExtra = value; }
  int32_t GetBeginPictureExtra() const { return mBeginPictureExtra; }
  // The HRD parameters of the active SPS (VCL first); null without.
  const H2HrdParameters* GetHRDParameters(const H2SequenceParSet* sps) const;

  // --- Services for the frame store, frame buffers and blitters ---------------
  int32_t SubmitTask(const CTaskPtr& task, const CSchedulerTaskSpec& spec);
  void JoinScheduler();
  bool AsksConversionTask(D2IduroriBase* blitter) { return blitter->IsHardware(); }

  // --- H2SliceParseContext --------------------------------------------------
  H2SequenceParSet* FindSequenceParSet(int32_t id) override;
  H2PictureParSet* FindPictureParSet(int32_t id) override;
  H2PocContext& GetPocContext() override { return mPocState; }

  // --- State for the owner and tests ------------------------------------------
  void SetNudgeOnMarker(bool on) { mNudgeOnMarker = on; }
  bool GetNudgeOnMarker() const { return mNudgeOnMarker; }
  int32_t GetSyntaxState() const { return mSyntaxState.load(std::memory_order_acquire); }
  int32_t GetPicStartLevel() const { return mPicStartLevel; }
  int32_t GetPicturePrimaryPicType() const { return mPicturePrimaryPicType; }
  const H2FrameStorePtr& GetFrameStore() const { return mFrameStore; }
  const H2PicturePtr& GetCurrentPicture() const { return mCurrentPicture; }
  const H2BitstreamUserDataPtr& GetPendingUserData() const { return mPendingUserData; }
  const H2NALStatistics& GetNALStatistics() const { return mNalStatistics; }
  int64_t GetBlitterBacklogSum() const { return mBlitterBacklogSum; }
  int32_t GetThreadModeSetting() const { return mThreadModeSetting; }
  // The configured threading mode of the software blitter (kD2ThreadSplitQueued
  // from construction): with several workers a picture runs in it while the
  // frame store's output is pipelined, else in kD2ThreadSplitWaitEachSlice;
  // with one worker in kD2ThreadSplitInline when it is that, else in
  // kD2ThreadSingleInline. Set before Start (tools and tests force a mode with
  // it).
  void SetThreadModeSetting(int32_t mode) { mThreadModeSetting = mode; }
  int32_t GetSliceMode() const { return mSliceMode; }
  int32_t GetPictureCount() const { return mPictureStartCount; }
  CScheduler* GetScheduler() const { return mScheduler.Get(); }
  int32_t GetWorkerCount() const { return mWorkerCount; }
  int32_t GetTaskLimit() const { return mTaskLimit; }
  const CRelayLoggerPtr& GetClientEvents() const { return mClientEvents; }

  // max(1, min(threadLimit, processors)) and the scheduler's task limit.
  // The processors are those the process may run on (UsableProcessorCount):
  // workers beyond them only take turns on the same processors.
  static int32_t WorkerCountFor(int32_t threadLimit, int32_t processors);
  static int32_t TaskLimitFor(int32_t taskLimit, int32_t workerCount);

  // "Baseline", "High", ... and "1", "3.1", ...; "Unknown" for other values.
  static const char* ProfileName(int32_t profileIdc);
  static const char* LevelName(int32_t levelIdc);

  // Slice kinds of a primary_pic_type (0 for 8 and above) and the witnessed
  // type of a kind set (-1 for the empty set).
  static uint32_t KindsOfPrimaryPicType(int32_t primaryPicType);
  static int32_t WitnessedPrimaryPicType(uint32_t kinds);
  // The type handed to EndPicture for a declared type (-1 none) and the
  // kinds seen; *mismatch tells whether the two disagreed.
  static int32_t MergePrimaryPicType(int32_t declared, uint32_t kindsSeen, bool* mismatch);

 private:
  class Host;
  friend class Host;

  void ClientEvent(const char* function, const char* format, ...) TARNIX_PRINTF_FORMAT(3, 4);
  // "<ticks>: <what>: <command>, <resultName> result = <result>." on the
  // client-events channel.
  void CommandEvent(const char* function, const char* what, const CCommandPtr& command,
                    const char* resultName, int32_t result);
  void LogLine(const char* function, LogLevel level, const char* format, ...)
      TARNIX_PRINTF_FORMAT(4, 5);
  void ResetAccessUnit() {
    mAudPrimaryPicType = -1;
    mPicStartLevel = kPicStartNone;
  }
  void SetSyntaxState(int32_t state) { mSyntaxState.store(state, std::memory_order_release); }
  void ReplaceSps(const CCountedPtr<H2SequenceParSet>& sps);
  int32_t BeginRunSessions();
  void EndRun(XDSkipOutput skip);
  void CleanupRunSessions();
  void HandleSlice(int32_t nalUnitType, int32_t nalRefIdc, int64_t streamBitPos, int64_t t0,
                   int64_t t2);
  void BeginNewPicture(const CCountedPtr<H2Slice>& slice, int64_t t0, int64_t t2);
  void ProcessSliceOnBlitters(int64_t streamBitPos);
  void HandleSps(int64_t streamBitPos);
  void HandlePps(int64_t streamBitPos);
  void HandleSei();
  void HandleSeiMessage(int32_t payloadType, const uint8_t* payload, int32_t payloadSize);
  void AddUserData(const uint8_t* payload, int32_t payloadSize);
  void HandleDelimiter();
  void RefetchReaderData();
  void DumpRefLists();
  static void ClearRefLists(H2RefPicLists& lists);

  // Relays to every attached blitter in slot order.
  template <class Call>
  void ForEachBlitter(Call call) {
    for (int32_t i = 0; i < kMaxBlitters; ++i) {
      if (mBlitters[i]) call(i, mBlitters[i].Get());
    }
  }
  D2IduroriBase* Primary() const { return mBlitters[mPrimaryIndex].Get(); }

  CNALSource mNalSource;
  H2PocContext mPocState;
  int32_t mPicturePrimaryPicType = -1;
  std::unique_ptr<Host> mHost;
  H2FrameStorePtr mFrameStore;
  std::atomic<int32_t> mSyntaxState{kSyntaxNone};
  int32_t mPicStartLevel = kPicStartNone;
  // Guards mSps against the getters' threads (written on the run thread).
  mutable std::mutex mSpsLock;
  CCountedPtr<H2SequenceParSet> mSps;
  TCountedPtrArray<H2PictureParSet> mPpsList;
  CCountedPtr<TRecycledCountedObjectStore<H2Slice>> mSlicePool;
  CCountedPtr<H2Slice> mLastSlice;
  H2PicturePtr mCurrentPicture;
  H2FieldHolds mPictureHolds[2];
  int32_t mBlitterCount = 0;
  int32_t mPrimaryIndex = 0;
  D2IduroriBasePtr mBlitters[kMaxBlitters];
  int32_t mBlitterState[kMaxBlitters] = {kBlitterEmpty, kBlitterEmpty, kBlitterEmpty, kBlitterEmpty};
  H2PicTiming mPicTiming;
  std::atomic<int32_t> mPicStruct{0};
  H2BitstreamUserDataPtr mPendingUserData;
  bool mUserDataCapped = false;
  int32_t mAudPrimaryPicType = -1;
  int64_t mBlitterBacklogSum = 0;
  int32_t mFullFramesByType[5] = {0, 0, 0, 0, 0};
  CRelayLoggerPtr mMvDump;
  CRelayLoggerPtr mRefListDump;
  CRelayLoggerPtr mClientEvents;
  int32_t mMvDumpCount = 0;
  int32_t mRefListDumpCount = 0;
  CCountedPtr<CBitSourceInlineManager> mInlineManager;
  int32_t mThreadModeSetting = kDefaultThreadMode;
  int32_t mSliceMode = kDefaultThreadMode;
  CCountedPtr<CScheduler> mScheduler;
  bool mFlushedSinceSps = false;
  bool mNudgeOnMarker = false;
  int32_t mBeginPictureExtra = 0;
  H2RefPicLists mRefLists;
  int32_t mSavedPicTimingLength = 0;
  uint8_t mSavedPicTiming[kSavedPicTimingBytes + 8] = {};
  H2NALStatistics mNalStatistics;
  bool mPipelinedOutput;
  int32_t mWorkerCount = 1;
  int32_t mTaskLimit = 32;
  int32_t mLastPollResult = 0;
};
using H2ProcessorPtr = CCountedPtr<H2Processor>;
