#pragma once
// MDProcessor: the MPEG-1/2 video decoder. Its run loop (on the decoder's
// run thread) reads the stream start code by start code, parses the
// headers above the slice layer, keeps one buffer store per sequence,
// prepares the slice-decoding context at each picture's first slice, has
// every slice decoded by a slice kernel and hands finished pictures to the
// emitter through the store, in display order.
//
// Picture states: 0 no usable sequence header; 1 sequence (and group)
// ready; 2 an MPEG-2 picture header waits for its coding extension; 3 the
// picture is ready, no slice decoded yet; 4 its slices are being decoded.
//
// The stream-information getters read the sequence the run thread keeps;
// they are meant for the run thread (the emitter, the performance
// controller) and for the owner between runs.
#include <cstdint>
#include <memory>

#include "codec/processor_common.h"
#include "convert/md_picture_buffer.h"
#include "mpeg/kernels/md_slice_records.h"
#include "mpeg/md_buffer_store.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_overscan.h"
#include "mpeg/md_slice_sequence.h"

class CStringBuilder;

// One user_data block: its bytes, the four bytes of the start code after
// it, and a terminating zero.
class MDBitstreamUserItem : public MDUserDataItem {
 public:
  MDBitstreamUserItem(const uint8_t* bytes, int32_t length);
  ~MDBitstreamUserItem() override;
  MDBitstreamUserItem(const MDBitstreamUserItem&) = delete;
  MDBitstreamUserItem& operator=(const MDBitstreamUserItem&) = delete;

  uint8_t* data = nullptr;
  int32_t length = 0;  // without the terminating zero
};

class MDProcessor : public MDProcessorCommon {
 public:
  static constexpr const char* kDefaultWorkerName = "MD Worker";
  // A user_data block (with the next start code's four bytes) is kept when
  // it has 1 to this many bytes.
  static constexpr int32_t kMaxUserDataBytes = 32768;

  // storeOption: the buffers' align-to-64 flag; contentMapInterval: every
  // this many pictures an I picture is decoded with a content map (0 off);
  // topBandFill: concealment after a slice paints only four lines;
  // tolerance: the header tolerance flags (md_headers.h).
  MDProcessor(const CBitSourceManagerPtr& manager, const XDVideoEmitterPtr& emitter, const CRelayLoggerPtr& logger,
              CImageFormat otfMode, const CDeinterlaceMode* deinterlace, const CPreImageTraits* traits,
              uint8_t storeOption, int32_t contentMapInterval, uint8_t topBandFill, int32_t maxThreads,
              uint8_t horizontalPadding, uint8_t verticalPadding, int32_t decodeOptions, int32_t tolerance,
              const char* threadName, const char* workerName);
  ~MDProcessor() override;

  // --- Run loop ---------------------------------------------------------------
  int32_t PerformRun(const CCommandPtr& command, bool runFlag) override;
  using MDProcessorCommon::PerformRun;
  // Finishes the current picture and lets the store emit it.
  void FlushPicture(int32_t emitMode);

  // --- Stream information -----------------------------------------------------
  int32_t GetMaxBlitters() override { return 4; }
  bool GetPictureSize(int32_t* width, int32_t* height) override;
  bool GetCropping(int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) override;
  double GetFrameRate() override;
  double GetPixelAspectRatio() override;
  double GetBitRate() override;
  int32_t GetBufferSize() override;
  bool IsProgressive() override;
  CImageFormat GetNativeFormat() override;
  CColorSpec GetColorSpec() override;
  double GetInitialDelay(double wanted) override;
  int32_t GetPictureLatency() override { return 1; }
  int32_t GetPendingPictureCount() override;
  void SetMaxChunkSize(int32_t bytes) override;
  int32_t GetAbortedSliceCount() override { return mSliceSequence.GetStatistics().abortedSlices; }
  int32_t GetProcessorTypeCount(int32_t index) override;
  int32_t GetDecodedMacroblockCount() override { return mSliceContext.mMacroblocksDecoded; }
  const char* GetFormatDescription(const char** profile, const char** level) override;

  // --- Hooks of the decoder base ----------------------------------------------
  int32_t DoSetOTFImagingTraits(CCommandPtr& command, const CPreImageTraits* traits) override;
  int32_t DoSetOutputInDecodingOrder(CCommandPtr& command, const bool* inDecodingOrder,
                                     const XDSkipOutput* skip) override;
  int32_t DoSetMaxThreads(CCommandPtr& command, const int32_t* threads) override;
  int32_t DoNudge(CCommandPtr& command) override;
  void DeinterlaceChanged() override;
  void FlushPictures(XDSkipOutput skip) override;
  int32_t DoFlushCPB() override;
  int32_t DoBitsourceManagerWasReset() override;
  void LoadStatsReset() override {}
  void StatsReset() override;

  // --- Other members ------------------------------------------------------------
  // Borrowed; null detaches.
  void SetOverscanController(MDOverscanController* controller) { mOverscanController = controller; }
  void SetContentMapInterval(int32_t interval);
  void RestartMatteDetection();
  // The current sequence header, null before one is usable.
  const MDSequenceHeader* GetSequenceHeader() const { return mState >= 1 ? &mSequence : nullptr; }
  // A copy of the sequence header (an empty one without a usable sequence).
  MDSequenceHeader CopySequenceHeader() const { return mState >= 1 ? mSequence : MDSequenceHeader(); }
  // Appends the statistics line; analysis adds the per-type durations and
  // sizes.
  void PrintStats(CStringBuilder& text, bool analysis) const;

  int32_t GetState() const { return mState; }
  const MDBufferStore* GetBufferStore() const { return mBufferStore.get(); }
  int32_t GetWorkerCount() const { return mWorkerCount; }
  // The slice kernel record of the current picture (its output variant:
  // record % 40 / 4), chosen from the on-the-fly output's format, geometry
  // and deinterlace mode, which a performance controller may change before
  // each I or P picture (the decoder's "SetOTFImagingTraits" and
  // "SetInhibitWeaveMode" commands).
  int32_t GetKernelRecord() const { return mSliceContext.mKernelRecord; }
  int32_t GetMaxSliceBits() const { return mSliceSequence.GetMaxSliceBits(); }
  const char* GetWorkerName() const { return mWorkerName; }

  // Names from profile_and_level_indication; null for the three without a
  // sequence.
  static void DescribeProfileAndLevel(bool mpeg2, int32_t profileAndLevel, const char** codec,
                                      const char** profile, const char** level);

 private:
  struct TypeStats {
    int64_t durationSum = 0;
    double durationSquares = 0;
    double durationTimesSize = 0;
    double sizeSquares = 0;
    double sizeSum = 0;
  };

  void Log(LogLevel level, const char* format, ...) TARNIX_PRINTF_FORMAT(3, 4);
  // Consumes the pending start code (not a slice, or a slice before the
  // picture is ready) and handles it by kind.
  void HandleHeader(uint32_t code);
  void HandlePictureStart();
  void HandleSequenceHeader();
  // Reads a user_data block; null when it is empty or too long. The next
  // start code becomes pending.
  MDBitstreamUserItem* CollectUserData();
  // The first slice of a picture: the store, the targets and the context.
  void BeginPicture();
  // The slices from the pending one up to the next other start code, which
  // is left pending.
  void DecodeSliceSequence();
  void SetUpBufferStore();
  void CountSlices();
  void DeinterlaceModes(int32_t modes[2]);
  MDPictureBuffer* Destination() const { return mTargets.mDestBuffer; }

  MDSequenceHeader mSequence;
  MDGroupOfPictures mGroup;
  MDPictureHeader mPicture;
  MDSliceHeader mSliceHeader;
  std::unique_ptr<MDBufferStore> mBufferStore;
  MDSliceTargets mTargets{};
  MDSliceContext mSliceContext;
  MDSliceSequence mSliceSequence;
  MDOverscanController* mOverscanController = nullptr;
  int32_t mState = 0;
  uint8_t mStoreOption;
  uint8_t mHorizontalPadding;
  uint8_t mVerticalPadding;
  int32_t mTolerance;
  int32_t mContentMapInterval;
  int32_t mNextContentMapPicture = 0;
  bool mContentMapPicture = false;  // the current picture's slices mark the map
  bool mSequenceChanged = false;
  bool mPictureStartNotified = false;
  int32_t mWorkerCount = 1;
  const char* mWorkerName;
  uint32_t mPendingStartCode = 0;
  int64_t mSequenceStart = -1;  // -1: none
  MDUserDataPtr mPictureUserData;
  int32_t mPreviousPictureType = -1;
  int32_t mCountedSlices = 0;  // of the slice statistics, added to the decoder's count
  TypeStats mPictureTypeStats[4];
};
using MDProcessorPtr = CCountedPtr<MDProcessor>;
