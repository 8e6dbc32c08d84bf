#pragma once
// Where decoded pixels live.
//
//   H2PlanarBuffer     one planar picture (an MDPictureBuffer) plus the motion
//                      side buffer (reference and motion words of both lists)
//                      and the plane block with its frame and field views
//   H2FrameBuffer      the unit the decoder hands around: a planar buffer,
//                      five completion dependencies (conversion done; per
//                      field: reconstructed, finished), tick stamps and eight
//                      attachment slots. It is itself the pool of the
//                      prediction tokens its referencing pictures hold.
//   H2BufferStore      pools frame buffers of one coded size
//   H2PlanarBufferStore  pools their planar buffers
//   H2OTFTask          converts one frame buffer on the processor's workers
//
// Nothing here has a size limit of its own: a take from an empty pool makes a
// new object, and only a failed construction fails the take.
#include <atomic>
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "base/tasks/task.h"
#include "convert/md_picture_buffer.h"
#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/dpb/row_progress.h"
#include "codec/video_codec.h"
#include "media/bitstream_tag.h"  // planar buffers carry their tag

class CSchedulerTaskSpec;
class D2IduroriBase;
class H2OTFTask;
class H2ProcessorServices;

// Completion results of a field's dependencies.
constexpr int32_t kH2BothFieldsMissingMbs = int32_t(0x8BF8000C);
constexpr int32_t kH2TopFieldMissingMbs = int32_t(0x8BF8000D);
constexpr int32_t kH2BottomFieldMissingMbs = int32_t(0x8BF8000E);

// Field masks and dependency stages.
constexpr int32_t kH2TopFieldMask = 1;
constexpr int32_t kH2BottomFieldMask = 2;
constexpr int32_t kH2BothFieldsMask = 3;
constexpr int32_t kH2StageReconstructed = 0;
constexpr int32_t kH2StageFinished = 1;

// otfState values.
constexpr int32_t kH2OTFOff = 0;
constexpr int32_t kH2OTFRequested = 1;
constexpr int32_t kH2OTFTarget = 2;
constexpr int32_t kH2OTFNoTarget = 3;
constexpr int32_t kH2OTFConverted = 4;

// outputStep values.
constexpr int32_t kH2OutputConverting = 1;
constexpr int32_t kH2OutputConverted = 2;
constexpr int32_t kH2OutputPrepared = 3;
constexpr int32_t kH2OutputFinished = 4;

// Statistics slots of a frame's picture traits.
enum H2LatencyStatistic : int32_t {
  kH2StatCPUUsage = 0,
  kH2StatCoreLatency = 1,
  kH2StatInternalLatency = 2,
  kH2StatNonIdleLatency = 3,
  kH2StatFullLatency = 4,
  kH2StatDXVAIssueLatency = 5,
  kH2StatDXVAQueueLatency = 6,
  kH2StatDXVAFrameToFrameTime = 7,
};

// Sizes of the motion side buffer of a picture widthMbs x heightMbs.
struct H2SideBufferLayout {
  int32_t paddedWidth = 0;   // P: macroblocks per padded row, even, >= widthMbs + 2
  int64_t blockCount = 0;    // B: 4 x 4 blocks of the padded area
  int64_t refBytes = 0;      // R: one reference-word array (int16 per 8 x 8 block)
  int64_t motionBytes = 0;   // M: one motion-word array (int32 per 4 x 4 block)
  int64_t totalBytes = 0;    // the heap block: (R + M) x 2 + 64

  static H2SideBufferLayout For(int32_t widthMbs, int32_t heightMbs);
};

// One view (frame, top field, bottom field) as the reconstruction engine
// addresses it.
struct H2PlanarView {
  uint16_t* refWords[2] = {nullptr, nullptr};
  int32_t* motionWords[2] = {nullptr, nullptr};
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};  // bytes; doubled for the fields
  int32_t motionStrideMbs = 0;     // P for the frame, 2P for the fields
  int32_t mbRows = 0;              // heightMbs + 4 (frame), heightMbs + 2 (field)
  int32_t skippedMbs = 0;          // P for the frame, 0 for the fields
  int32_t fieldShift = 0;
  bool bottom = false;
};

enum H2ViewIndex : int32_t {
  kH2FrameView = 0,
  kH2TopView = 1,
  kH2BottomView = 2,
};

// The planes as the reconstruction engine addresses them (luma 4 rows into
// the allocated plane, chroma 2 rows) and the three views.
struct H2PlaneBlock {
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  H2PlanarView views[3];
};

class H2PlanarBuffer : public MDPictureBuffer, public CRecycledCountedObject {
 public:
  // Throws std::bad_alloc when the side buffer cannot be had.
  H2PlanarBuffer(const CRecycledCountedObjectStorePtr& store, H2ProcessorServices* processor,
                 int32_t widthMbs, int32_t heightMbs, uint8_t planarOptionA, uint8_t planarOptionB);
  ~H2PlanarBuffer() override;

  // The base allocation, then the plane block and the views' plane pointers.
  bool AllocPlanarBuffer() override;
  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;

  // Reference words 0xFFFF, motion words 0, in both lists.
  void ResetSideBuffer();
  // The side buffer is reset when the buffer is made and after that only
  // where it must be. A picture decoded into a frame or field view writes
  // the words of every macroblock a slice decodes and, when its slices are
  // done, clears those of the others (ClearMacroblockMotion): a reuse for
  // the same kind of picture then needs no reset, as every word of the
  // view is written again. The border rows and columns are never written.
  // Call before a picture's first slice is decoded into view (H2ViewIndex;
  // mbaff: a frame in macroblock pairs, which writes the frame view for
  // frame pairs and the field views for field pairs, and whose readers
  // tell the two apart by the words of the other form: it always starts
  // from a reset buffer). Resets the buffer when it holds another kind.
  void BeginSideBufferView(int32_t view, bool mbaff);
  // Sets the words of macroblock (mbX, mbY) of view to their reset values
  // (nothing outside the view's macroblocks).
  void ClearMacroblockMotion(int32_t view, int32_t mbX, int32_t mbY);
  // The samples of macroblocks no slice decoded. A reused buffer still
  // holds an earlier picture there, and which buffer a picture gets depends
  // on when the conversion and slice tasks let go of theirs: such places
  // are painted black (luma 16, chroma 128, as fresh planes are filled)
  // once the picture's slices are done, so that a damaged stream decodes
  // to the same pictures every time. Nothing outside the view's
  // macroblocks, nothing without planes.
  void FillMacroblockBlack(int32_t view, int32_t mbX, int32_t mbY);
  // Every macroblock of view: a picture no slice was decoded into.
  void FillViewBlack(int32_t view);
  // The view a picture of structure (1 top field, 2 bottom field, 3 frame)
  // is decoded into.
  static int32_t ViewOfStructure(int32_t structure);
  // Before a picture reads this buffer's motion as its co-located one:
  // clears what an earlier use left in views that no picture of this use
  // was decoded into. Not while a picture is being decoded into such a view.
  void SettleSideBuffer();
  // A heap copy of the whole side buffer (free with FreeSideBufferCopy); the
  // side buffer is reset. Null when the copy cannot be had.
  uint8_t* TakeSideBufferCopy();
  // Fills every reference word still 0xFFFF and every motion word still 0
  // from a copy of TakeSideBufferCopy, then frees the copy.
  void RestoreFromSideBufferCopy(uint8_t* copy);
  static void FreeSideBufferCopy(uint8_t* copy);

  // Fields the buffer holds: bit 0 top, bit 1 bottom.
  int32_t GetHeldFields() const { return int32_t(mFrameTraits.mFieldContents & 3u); }
  bool HasOTFTarget() const { return bool(mOutputBuffer); }
  // The output's field-drop mode: 1 drops the top field, 2 the bottom field.
  int32_t GetFieldDropMode() const;
  // The result value of the last conversion (positive on success).
  double GetConversionResult() const;

  uint16_t* RefWords(int32_t list) const;
  int32_t* MotionWords(int32_t list) const;
  // The kernels' form of the three views: a kH2VarSetHeaderBytes header,
  // then the frame, top-field and bottom-field D2IduroriVarSet (the address
  // a picture's deblock unit hands to the slice and loop-filter kernels).
  // Null until the planes are allocated.
  uint8_t* VarSets() { return mVarSetsReady && mAllocation ? mVarSetBlock : nullptr; }

  const int32_t widthMbs;
  const int32_t heightMbs;
  const H2SideBufferLayout layout;
  H2PlaneBlock planeBlock;

 private:
  void SetViews();
  // Copies planeBlock's views into the kernel records of mVarSetBlock.
  void SetVarSets();

  alignas(64) uint8_t mVarSetBlock[kH2VarSetHeaderBytes + 3 * sizeof(D2IduroriVarSet)] = {};
  bool mVarSetsReady = false;
  // Rows of macroblocks of a view.
  int32_t ViewRows(int32_t view) const;
  void ClearViewMotion(int32_t view);
  // Paints mbColumns x mbRows macroblocks from (mbX, mbY) of view black.
  void FillBlack(int32_t view, int32_t mbX, int32_t mbY, int32_t mbColumns, int32_t mbRows);

  uint8_t* mSideBlock = nullptr;
  uint8_t* mSideStart = nullptr;  // first 32-byte-aligned address of the block
  // Bit 1 << H2ViewIndex: views whose macroblocks' words may differ from
  // the reset values; of those, the ones an earlier use of the buffer wrote
  // and no picture of this use was decoded into.
  uint8_t mWrittenViews = 0;
  uint8_t mStaleViews = 0;
};
using H2PlanarBufferPtr = CCountedPtr<H2PlanarBuffer>;

class H2PlanarBufferStore : public CRecycledCountedObjectStore {
 public:
  H2PlanarBufferStore(const CRecycledCountedObjectStorePtr& parent, H2ProcessorServices* processor,
                      int32_t widthMbs, int32_t heightMbs, uint8_t planarOptionA,
                      uint8_t planarOptionB);
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  H2PlanarBufferPtr TakeBuffer();

  H2ProcessorServices* processor;
  int32_t widthMbs;
  int32_t heightMbs;
  uint8_t planarOptionA;
  uint8_t planarOptionB;
};
using H2PlanarBufferStorePtr = CCountedPtr<H2PlanarBufferStore>;

// A token a picture holds while it predicts from a frame buffer: its
// reference to its store (the buffer) keeps the buffer alive.
class H2FrameBufferPredictionDependency : public CRecycledCountedObject {
 public:
  explicit H2FrameBufferPredictionDependency(const CRecycledCountedObjectStorePtr& store);
};
using H2FrameBufferPredictionDependencyPtr = CCountedPtr<H2FrameBufferPredictionDependency>;

// Pending holds on the dependencies of one stage of the selected fields.
struct H2FieldHolds {
  CDependencyHold top;
  CDependencyHold bottom;
};

class H2BufferStore;

class H2FrameBuffer : public CRecycledCountedObjectStore {
 public:
  static constexpr int32_t kAttachmentSlots = 8;
  static constexpr int32_t kTickSlots = 8;

  // Throws UlqResult kResultOutOfMemory when the planar buffer or a
  // dependency cannot be had.
  explicit H2FrameBuffer(const CRecycledCountedObjectStorePtr& store);
  ~H2FrameBuffer() override;

  // A new planar buffer and five dependencies; false unless all were taken.
  bool AttachPlanarBuffer();

  H2FieldHolds GetFieldDependencies(int32_t fieldMask, int32_t stage);
  bool AreFieldsComplete(int32_t fieldMask, int32_t stage);
  // Waits without limit and combines the fields' results.
  int32_t WaitFields(int32_t fieldMask, int32_t stage);
  void CompleteFields(int32_t fieldMask, int32_t stage, bool damaged);
  void AddFieldDependencies(CSchedulerTaskSpec& spec, int32_t fieldMask, int32_t stage);
  bool AttachObject(const CCountedPtr<CCountedObject>& object);
  bool DetachObject(const CCountedPtr<CCountedObject>& object);
  // A prediction token; null when none can be had.
  H2FrameBufferPredictionDependencyPtr TakePredictionDependency();

  // On-the-fly conversion and emission.
  void BeginOTFConversion();
  bool PerformOTFConversion();
  // endTag: a tag that gets the ConversionComplete event when this call
  // ends the conversion, before conversionDone releases the emitting thread
  // (which copies the tag); null records nothing.
  void RunOTFConversion(const CCountedPtr<CBitstreamTag>* endTag = nullptr);
  void EndOTFConversion(bool positiveResult, const CCountedPtr<CBitstreamTag>* endTag = nullptr);
  void AddConversionDependencies(CSchedulerTaskSpec& spec);
  bool AdvanceOutputState(bool previousFinished);
  // A consistent copy of accounting.
  void CopyAccounting(double (&to)[2][2]) const;
  void Emit(XDSkipOutput* skipMode);
  // Starts an H2OTFTask from pool (see StartFrameConversionTask).
  bool StartConversionTask(TRecycledCountedObjectStore<H2OTFTask>* pool);

  CDependency* GetFieldDependency(int32_t field, int32_t stage) const;

  // Pool hooks and the token maker.
  bool PrepareToReuse() override;
  bool PrepareToRecycle() override;
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  // Tick sums wrap as 32-bit values do.
  void AddTicks(int32_t slot, uint32_t add) {
    std::atomic_ref<int32_t>(ticks[slot]).fetch_add(int32_t(add), std::memory_order_relaxed);
  }
  int32_t TicksAt(int32_t slot) const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(ticks[slot])).load(std::memory_order_relaxed);
  }

  H2PlanarBufferPtr planar;
  H2ProcessorServices* processor = nullptr;
  CDependencyPtr conversionDone;
  CDependencyPtr topDeps[2];
  CDependencyPtr bottomDeps[2];
  // The rows of the frame decoded into the buffer that are final, while its
  // loop filter follows its reconstruction row by row; null for anything
  // else (fields, frames in macroblock pairs, single-pass pictures), whose
  // readers wait for stage 1. Set by the decoding blitter as the picture
  // begins, run thread only; let go with the dependencies.
  H2RowProgressPtr rowProgress;
  // The rows of that frame whose parse is done (their motion and reference
  // words are final), while its slices' parse tasks publish them: a B
  // picture that reads them as its co-located motion waits for the rows it
  // reads instead of for stage 0. Null for anything else; set and let go
  // as rowProgress is.
  H2RowProgressPtr parseRows;
  double accounting[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  CCountedPtr<CCountedObject> attachments[kAttachmentSlots];
  int32_t widthMbs = 0;
  int32_t heightMbs = 0;
  // Latency ticks: the run thread adds to them while a conversion task may
  // read them on a worker, so both go through AddTicks and TicksAt.
  int32_t ticks[kTickSlots] = {};
  int32_t otfState = 0;
  int32_t outputStep = kH2OutputConverting;
  int32_t storedNumber = 0;
  bool skipConversion = false;
  // The blitter that decoded into the buffer (not counted); null until one
  // claims it.
  D2IduroriBase* owningBlitter = nullptr;

 private:
  H2BufferStore* OwningStore() const;
  void ClearDependencies();
};
using H2FrameBufferPtr = CCountedPtr<H2FrameBuffer>;

class H2BufferStore : public CRecycledCountedObjectStore {
 public:
  H2BufferStore(const CRecycledCountedObjectStorePtr& parent, H2ProcessorServices* processor,
                int32_t widthMbs, int32_t heightMbs, uint8_t planarOptionA, uint8_t planarOptionB);
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;
  // A pooled or new frame buffer; null when none could be had.
  H2FrameBufferPtr TakeBuffer();

  H2ProcessorServices* processor;
  H2PlanarBufferStorePtr planarStore;
  int32_t widthMbs;
  int32_t heightMbs;
};
using H2BufferStorePtr = CCountedPtr<H2BufferStore>;

class H2OTFTask : public CTask, public CRecycledCountedObject {
 public:
  explicit H2OTFTask(const CRecycledCountedObjectStorePtr& store = CRecycledCountedObjectStorePtr());
  int32_t PerformTask() override;
  virtual void SetFrameBuffer(const H2FrameBufferPtr& buffer);
  bool PrepareToRecycle() override;

  H2FrameBufferPtr frameBuffer;
};
using H2OTFTaskPool = TRecycledCountedObjectStore<H2OTFTask>;
using H2OTFTaskPoolPtr = CCountedPtr<H2OTFTaskPool>;

// The conversion of a stored frame as a task on the processor's workers:
// only with pipelined output, a buffer holding both fields and a primary
// blitter that wants conversion tasks. True when the task was queued.
// H2FrameStore::StartConversionTask is this with the store's task pool.
bool StartFrameConversionTask(H2OTFTaskPool* pool, const H2FrameBufferPtr& buffer);

// Live frame buffers and planar buffers in the process.
int32_t GetLiveFrameBufferCount();
int32_t GetLivePlanarBufferCount();
