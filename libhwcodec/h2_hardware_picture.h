#pragma once
// A hardware decode job: one coded picture (a frame or one field) on its way
// through the accelerator, and the accelerator's status report for it.
//
// The job is an explicit state machine; every step checks the state it
// expects and reports a programming error (leaving the state alone) when it
// finds another:
//
//   Free -Prepare-> AddingSlices -AddSlice...-> -EndSlices-> Completed
//        -Queue-> Queued -FillBuffer-> Filled -MarkIssued-> Issued
//        -CompleteDecoding-> Decoded;  any -last release-> Free
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/objects/recycled_object.h"
#include "base/tasks/task.h"
#include "base/text/string_builder.h"
#include "h264/blitter/d2idurori_task_tracker.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/syntax/nal_block.h"
#include "libhwcodec/h2_hardware_ref_tag.h"

class H2HardwareManager;
class H2Picture;
class H2Slice;
struct H2RefPicLists;

enum H2HardwarePictureState : int32_t {
  kH2PicNone = 0,
  kH2PicFree = 1,
  kH2PicAddingSlices = 2,
  kH2PicCompleted = 3,
  kH2PicQueued = 4,
  kH2PicFilled = 5,
  kH2PicIssued = 6,
  kH2PicDecoded = 7,
};

enum H2HardwarePictureDisposition : int32_t {
  kH2DispNone = 0,
  kH2DispSuccess = 1,
  kH2DispNonResetError = 2,
  kH2DispDiscarded = 3,
  kH2DispOrphaned = 4,
  kH2DispStuck = 5,
  kH2DispResetError = 6,
};

// "<None>" ... "Decoded", "<Unknown>" for any other value.
const char* H2HardwarePictureStateName(int32_t state);
// "None" ... "Reset Error", "Other" for any other value.
const char* H2HardwarePictureDispositionName(int32_t disposition);
// "None", "Top", "Bottom", "Frame"; null for any other value.
const char* H2HardwareStructureName(int32_t structure);
// "P", "B", "I", "SP", "SI", then "?" ... "?????" up to 9; null beyond.
const char* H2HardwareCodingTypeName(int32_t codingType);

class H2HardwarePicture : public CRecycledCountedObject, public CTask {
 public:
  // The offset table: one entry per slice plus the end the back-ends write
  // after the last, so a job holds at most kMaxSlices slices.
  static constexpr int32_t kSliceOffsetEntries = 256;
  static constexpr int32_t kMaxSlices = kSliceOffsetEntries - 1;
  // Bytes of zero padding behind the packed bitstream.
  static constexpr int32_t kPackingSlack = CNALBlock::kSlack;

  H2HardwarePicture(const CRecycledCountedObjectStorePtr& store, H2HardwareManager* manager);
  ~H2HardwarePicture() override;

  // Binds the job to the decoder's picture and frame buffer; the job stays
  // Free on failure (no frame buffer or tag: kD2BlitterTagFailed).
  UlqResult Prepare(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                    const H2RefPicLists* lists);
  // Back-end hook run by Prepare before the job leaves Free.
  virtual UlqResult CheckPreparation(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                                     const H2RefPicLists* lists);
  // Appends a slice NAL unit. A slice that cannot be held (beyond kMaxSlices,
  // or when the array cannot grow) fails the job: the answer is an error and
  // HasFailedSlices turns true, so the caller drops the picture instead of
  // decoding it with a hole.
  virtual UlqResult AddSlice(const H2Slice& slice, const CNALBlockPtr& block, int32_t bitOffset,
                             const H2RefPicLists* lists);
  virtual void EndSlices();
  virtual UlqResult Queue(int32_t inputNumber, int32_t seed, int32_t cropLeft, int32_t cropRight,
                          int32_t cropTop, int32_t cropBottom);
  // Packs the slices in the packaging mode (0 bare, 1/2 a 2/4-byte length,
  // 3 start codes with a 4-byte one first and before parameter sets, 4 four-
  // byte and 5 three-byte start codes) into destination (when it holds the
  // packed size + kPackingSlack) or into a buffer of the job's own.
  UlqResult FillBuffer(uint8_t* destination, int32_t capacity, int32_t mode);
  int32_t GetFilledSize();
  int32_t GetRequiredBufferSize(int32_t mode) const;
  virtual void MarkIssued(int64_t issueStartTime);
  virtual void CompleteDecoding(int64_t previousDecodeTime);
  // Whether a slice whose NAL type lies in [low, high] is held (high 0: low).
  bool HasSliceOfType(int32_t low, int32_t high) const;
  void SetCompletionStructure(int32_t structure);
  // Adds the stage-1 completion of every reference's fields to spec: the job
  // is ready once its references are decoded.
  void AddPredictionDependencies(CSchedulerTaskSpec& spec) const;
  // The latest issue time of the references, 0 while one is not issued.
  int64_t GetLatestReferenceIssueTime() const;
  void ChangeState(int32_t expected, int32_t next);

  bool PrepareToRecycle() override;
  void Print(CStringBuilder& text) override;

  int32_t GetState() const { return mState; }
  bool HasFailedSlices() const { return mSlicesFailed; }
  H2HardwareManager* GetManager() const { return mManager; }
  const CNALBlockArrayPtr& GetSlices() const { return mSlices; }
  const CNALBlockPtr& GetPackedBitstream() const { return mPacked; }
  int32_t GetSliceOffset(int32_t i) const {
    return i >= 0 && i < kSliceOffsetEntries ? sliceOffsets[i] : 0;
  }
  // The two reference-tag lists, in the prediction tracker's order.
  const std::vector<H2HardwareRefTagPtr>& GetReferenceTags(int32_t list) const {
    return mReferenceTags[list & 1];
  }

  // Written by the manager, the blitter or the back-ends (see the steps).
  int32_t disposition = kH2DispNone;
  int32_t pictureKind = 0;
  int32_t codingType = 2;
  int32_t structure = 0;
  int32_t completionStructure = 0;
  int32_t macroblockCount = 0;
  H2FrameBufferPtr frameBuffer;
  H2HardwareRefTagPtr tag;
  int32_t seed = -1;
  int32_t sliceCount = 0;
  int32_t reportNumber = 0;
  int32_t status = 0;
  bool backEndFlag = false;
  // Set under the manager's lock when the frame's output asked the manager
  // to finish the frame while this job had it (FrameBufferReady); read at
  // release, which may be on another thread.
  std::atomic<bool> outputWaits{false};
  int32_t pictureId = 0;
  int32_t inputNumber = -1;
  int32_t outputNumber = -1;
  int32_t poc = 0;
  int32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  int64_t prepareTime = 0, readyTime = 0, queueTime = 0, issueStartTime = 0, issueTime = 0,
          decodeTime = 0;
  int32_t sliceOffsets[kSliceOffsetEntries] = {};

 protected:
  const CRelayLoggerPtr& Logger() const;
  // For a back-end whose own per-slice records could not take a slice: the
  // picture then is never packed, as when the unit array cannot grow.
  void MarkSlicesFailed() { mSlicesFailed = true; }

 private:
  void AcquireDependencies(const H2RefPicLists* lists, bool isB);
  void ReleaseDependencies();
  void ClearSlices();
  void TakeHolds();
  void ReleaseHolds();

  H2PredictionDependencyTrackerPtr mTracker;
  H2HardwareManager* mManager;
  int32_t mState = kH2PicNone;
  bool mSlicesFailed = false;
  H2FieldHolds mFirstStage;
  H2FieldHolds mSecondStage;
  CNALBlockArrayPtr mSlices;
  CNALBlockPtr mPacked;
  std::vector<H2HardwareRefTagPtr> mReferenceTags[2];
};
using H2HardwarePicturePtr = CCountedPtr<H2HardwarePicture>;

// One status report of the accelerator, matched to its job by report number.
class H2HardwarePictureResult : public virtual CCountedObject {
 public:
  H2HardwarePictureResult();
  ~H2HardwarePictureResult() override;

  // "[PicResult:%p Report:%d Status:%d]".
  virtual void Print(CStringBuilder& text);
  // The back-end's check of the report against its job; not 0 is a
  // processing error.
  virtual UlqResult MatchPicture(H2HardwarePicture& job) = 0;
  // The level of the manager's completion line (2: not logged); may append
  // a remark.
  virtual LogLevel GetReportLevel(CStringBuilder& text);
  virtual void Clear();

  // The next report of a chain, with a reference.
  CCountedPtr<H2HardwarePictureResult> GetNext() const;
  // Replaces the next link (taking a reference), releasing the old one.
  void SetNext(const CCountedPtr<H2HardwarePictureResult>& next);

  int32_t reportNumber = 0;
  int32_t status = 0;
  bool resetFlag = false;

 private:
  // The word holds kBusy while a thread exchanges it.
  static constexpr uintptr_t kBusy = 1;
  uintptr_t Lock() const;

  mutable std::atomic<uintptr_t> mNext{0};
};
using H2HardwarePictureResultPtr = CCountedPtr<H2HardwarePictureResult>;
