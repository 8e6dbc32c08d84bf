/*
 * Provides the decoder's pooled frame buffers and the memory behind them. H2BufferStore hands out
 * H2FrameBuffers, and each of these draws an H2PlanarBuffer (sample planes plus reference and
 * motion words) from the store's inner pool and completion tokens from the processor. Tasks
 * complete, wait for or depend on those tokens per field and stage. A frame buffer is itself a
 * store, for prediction tokens. Frame, top field and bottom field are three views of the same
 * memory, so two bit masks track which views hold written or left-over motion data.
 */
#include "h264/dpb/frame_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/objects/safe_new.h"
#include "base/tasks/scheduler.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor_services.h"

namespace {

// Raised at the end of each constructor and lowered in the destructor, so an object whose
// constructor throws is not counted.
std::atomic<int32_t> gLiveFrameBuffers{0};
std::atomic<int32_t> gLivePlanarBuffers{0};

constexpr int32_t kDecodeFormatYuv420 = 1;
constexpr int32_t kPlaneOrder123 = 0x123;

// The margins around the picture: 4 rows above (the reconstruction engine
// addresses the planes from there), 16 columns right of an odd width and
// rows below as the caller's option asks.
int32_t BottomMarginFor(int32_t heightMbs, uint8_t extendedBottom) {
  // With the option set, the picture and its margins add up to a multiple of 32 rows: 45
  // macroblock rows give 720 + 4 + 12 = 736, and 68 give 1088 + 4 + 28 = 1120.
  if (extendedBottom == 0) return 4;
  return (heightMbs & 1) != 0 ? 12 : 28;
}

CPreImageTraits PreImageWithColor(uint32_t colorSpec) {
  CPreImageTraits traits;
  traits.mColorSpec.mSpec = colorSpec;
  return traits;
}

uint32_t ActiveColorOf(H2ProcessorServices* processor) {
  return processor != nullptr ? processor->GetActiveColorSpec() : kDefaultColorSpec;
}

XDVideoEmitterPtr EmitterOf(H2ProcessorServices* processor) {
  return processor != nullptr ? processor->GetEmitter() : XDVideoEmitterPtr();
}

const int32_t kPlanarOutputFormat[2] = {kDecodeFormatYuv420, kPlaneOrder123};

}  // namespace

int32_t GetLiveFrameBufferCount() { return gLiveFrameBuffers.load(std::memory_order_acquire); }
int32_t GetLivePlanarBufferCount() { return gLivePlanarBuffers.load(std::memory_order_acquire); }

// --- Side buffer layout ------------------------------------------------------

H2SideBufferLayout H2SideBufferLayout::For(int32_t widthMbs, int32_t heightMbs) {
  H2SideBufferLayout layout;
  // The constructor of H2PlanarBuffer takes a total that is not positive as a failed allocation.
  if (widthMbs <= 0 || heightMbs <= 0) return layout;
  // Adds two columns, or three when the width is odd, which keeps the result even: 120 becomes 122
  // and 45 becomes 48. One column is the left border that the macroblock addressing skips.
  layout.paddedWidth = (widthMbs + 3) & ~1;
  // Counts 4x4 blocks, with four spare macroblock rows: 120 x 68 gives 122 * 72 * 16 = 140544.
  layout.blockCount = int64_t(layout.paddedWidth) * (int64_t(heightMbs) + 4) * 16;
  // Half a byte per 4x4 block is one 16-bit word per 8x8 block. The even padded width makes the
  // unrounded size a multiple of 16, so adding 30 is enough to round up to 32. For 120 x 68 this
  // is 70272 bytes.
  layout.refBytes = (layout.blockCount / 2 + 30) & ~int64_t{31};
  layout.motionBytes = (layout.blockCount * 4 + 28) & ~int64_t{31};
  // Two lists of each kind, plus 64 spare bytes from which the constructor takes its alignment:
  // (70272 + 562176) * 2 + 64 = 1264960 for 120 x 68.
  layout.totalBytes = (layout.refBytes + layout.motionBytes) * 2 + 64;
  return layout;
}

// --- H2PlanarBuffer ----------------------------------------------------------

H2PlanarBuffer::H2PlanarBuffer(const CRecycledCountedObjectStorePtr& store,
                               H2ProcessorServices* processor, int32_t widthMbs_,
                               int32_t heightMbs_, uint8_t planarOptionA, uint8_t)
    : MDPictureBuffer(kPlanarOutputFormat, &kDecodeFormatYuv420, widthMbs_ * 16, heightMbs_ * 16, 1.0,
                      EmitterOf(processor), false, PreImageWithColor(ActiveColorOf(processor)),
                      PreImageWithColor(kDefaultColorSpec), nullptr, false, 0, 4,
                      (widthMbs_ & 1) != 0 ? 16 : 0, BottomMarginFor(heightMbs_, planarOptionA), false,
                      CRelayLoggerPtr()),
      CRecycledCountedObject(store),
      widthMbs(widthMbs_),
      heightMbs(heightMbs_),
      layout(H2SideBufferLayout::For(widthMbs_, heightMbs_)) {
  if (layout.totalBytes <= 0) throw std::bad_alloc();
  // Zeroed by the allocator: the motion words' reset value is 0, and the
  // pages of a block this large that come freshly mapped are not touched
  // here (the run thread makes a buffer while the workers wait for the
  // picture's tasks; the workers fault the pages in as they write them).
  mSideBlock = static_cast<uint8_t*>(std::calloc(size_t(layout.totalBytes), 1));
  if (mSideBlock == nullptr) throw std::bad_alloc();
  const uintptr_t address = reinterpret_cast<uintptr_t>(mSideBlock);
  // Moves up to the next multiple of 32: an address ending in 0x10 skips 16 bytes. The outer mask
  // turns 32 into 0 when the address is aligned already. mSideBlock keeps the original pointer,
  // which free needs.
  mSideStart = mSideBlock + ((32 - (address & 31)) & 31);
  // 0xFFFF is the reset value of a reference word. Unlike the motion words, these can't rely on
  // zeroed memory.
  for (int32_t list = 0; list < 2; ++list) std::memset(RefWords(list), 0xFF, size_t(layout.blockCount / 2));
  mWrittenViews = mStaleViews = 0;
  // Needs the aligned start and the layout. The sample planes get their place in the views later,
  // in AllocPlanarBuffer.
  SetViews();
  gLivePlanarBuffers.fetch_add(1, std::memory_order_acq_rel);
}

H2PlanarBuffer::~H2PlanarBuffer() {
  std::free(mSideBlock);
  gLivePlanarBuffers.fetch_sub(1, std::memory_order_acq_rel);
}

// The block holds references of list 0, references of list 1, motion of list 0, then motion of
// list 1. TakeSideBufferCopy and RestoreFromSideBufferCopy rely on the same order.
uint16_t* H2PlanarBuffer::RefWords(int32_t list) const {
  if (mSideStart == nullptr || list < 0 || list > 1) return nullptr;
  return reinterpret_cast<uint16_t*>(mSideStart + list * layout.refBytes);
}

int32_t* H2PlanarBuffer::MotionWords(int32_t list) const {
  if (mSideStart == nullptr || list < 0 || list > 1) return nullptr;
  return reinterpret_cast<int32_t*>(mSideStart + 2 * layout.refBytes + list * layout.motionBytes);
}

// Clears the words of all views and the borders around them, so no view counts as written or stale
// afterwards.
void H2PlanarBuffer::ResetSideBuffer() {
  for (int32_t list = 0; list < 2; ++list) {
    std::memset(RefWords(list), 0xFF, size_t(layout.blockCount / 2));
    std::memset(MotionWords(list), 0, size_t(layout.blockCount * 4));
  }
  mWrittenViews = mStaleViews = 0;
}

namespace {
constexpr uint8_t kFrameViewBit = 1u << kH2FrameView;
constexpr uint8_t kFieldViewBits = (1u << kH2TopView) | (1u << kH2BottomView);
constexpr uint8_t kAllViewBits = kFrameViewBit | kFieldViewBits;
}  // namespace

int32_t H2PlanarBuffer::ViewRows(int32_t view) const {
  // A field has half the macroblock rows of the frame; an odd height rounds down, so 45 gives 22.
  return view == kH2FrameView ? heightMbs : heightMbs / 2;
}

// Call before motion data is written to a view. The frame and field views lay the same words out
// differently, so words left by the other kind would be read at wrong places and force a full
// reset. The second field of a frame finds only its sibling's bit set, which is not the other
// kind, and so keeps the first field's words.
void H2PlanarBuffer::BeginSideBufferView(int32_t view, bool mbaff) {
  if (view < kH2FrameView || view > kH2BottomView) return;
  const uint8_t bit = uint8_t(1u << view);
  const uint8_t otherKind = mbaff ? kAllViewBits : view == kH2FrameView ? kFieldViewBits : kFrameViewBit;
  if ((mWrittenViews & otherKind) != 0) ResetSideBuffer();
  // A frame in pairs marks every view: whatever comes next starts reset.
  mWrittenViews |= mbaff ? kAllViewBits : bit;
  // The view now belongs to the current picture, so SettleSideBuffer must not clear it.
  mStaleViews &= uint8_t(~bit);
}

// Puts one macroblock back to the reset values in both lists: 2 x 2 reference words and 4 x 4
// vectors. Positions outside the view are ignored.
void H2PlanarBuffer::ClearMacroblockMotion(int32_t view, int32_t mbX, int32_t mbY) {
  if (view < kH2FrameView || view > kH2BottomView || mbX < 0 || mbX >= widthMbs || mbY < 0 ||
      mbY >= ViewRows(view)) {
    return;
  }
  const H2PlanarView& v = planeBlock.views[view];
  const int64_t tagPitch = 2 * int64_t(v.motionStrideMbs);
  const int64_t vectorPitch = 4 * int64_t(v.motionStrideMbs);
  for (int32_t list = 0; list < 2; ++list) {
    // The + 1 steps over the border row and column. With a stride of 122, macroblock (0, 0) starts
    // at word 1 * 2 * 244 + 2 = 490 of the view.
    uint16_t* tags = v.refWords[list] + int64_t(mbY + 1) * 2 * tagPitch + 2 * int64_t(mbX + 1);
    for (int32_t row = 0; row < 2; ++row) std::memset(tags + row * tagPitch, 0xFF, 2 * sizeof(uint16_t));
    int32_t* vectors = v.motionWords[list] + int64_t(mbY + 1) * 4 * vectorPitch + 4 * int64_t(mbX + 1);
    for (int32_t row = 0; row < 4; ++row) std::memset(vectors + row * vectorPitch, 0, 4 * sizeof(int32_t));
  }
}

// Any value other than the two single fields selects the frame view.
int32_t H2PlanarBuffer::ViewOfStructure(int32_t structure) {
  return structure == kH2TopField ? kH2TopView : structure == kH2BottomField ? kH2BottomView : kH2FrameView;
}

// Does no range check; the two public callers do that. In a field view the stride is doubled, so
// only that field's lines are painted.
void H2PlanarBuffer::FillBlack(int32_t view, int32_t mbX, int32_t mbY, int32_t mbColumns, int32_t mbRows) {
  const H2PlanarView& v = planeBlock.views[view];
  for (int32_t plane = 0; plane < 3; ++plane) {
    uint8_t* origin = v.planes[plane];
    // Planes have no address until AllocPlanarBuffer has run.
    if (origin == nullptr) continue;
    // 4:2:0: a macroblock has 16 x 16 luma and 8 x 8 samples of each chroma.
    const int32_t size = plane == 0 ? 16 : 8;
    const int64_t stride = v.strides[plane];
    for (int32_t row = mbY * size; row < (mbY + mbRows) * size; ++row) {
      // 16 is black in video-range luma and 128 is neutral chroma. Macroblock (3, 2) covers luma
      // rows 32 to 47 and columns 48 to 63.
      std::memset(origin + row * stride + mbX * size, plane == 0 ? 16 : 128, size_t(mbColumns * size));
    }
  }
}

void H2PlanarBuffer::FillMacroblockBlack(int32_t view, int32_t mbX, int32_t mbY) {
  if (view < kH2FrameView || view > kH2BottomView || mbX < 0 || mbX >= widthMbs || mbY < 0 ||
      mbY >= ViewRows(view)) {
    return;
  }
  FillBlack(view, mbX, mbY, 1, 1);
}

void H2PlanarBuffer::FillViewBlack(int32_t view) {
  if (view < kH2FrameView || view > kH2BottomView) return;
  FillBlack(view, 0, 0, widthMbs, ViewRows(view));
}

// Resets one view and leaves the other field alone: a field's pitch is two block rows, while each
// memset covers just one.
void H2PlanarBuffer::ClearViewMotion(int32_t view) {
  const H2PlanarView& v = planeBlock.views[view];
  const int64_t tagPitch = 2 * int64_t(v.motionStrideMbs);
  const int64_t vectorPitch = 4 * int64_t(v.motionStrideMbs);
  // Whole padded rows of the view: its border columns hold the reset
  // values already.
  const int64_t p = layout.paddedWidth;
  for (int32_t list = 0; list < 2; ++list) {
    for (int32_t mbY = 0; mbY < ViewRows(view); ++mbY) {
      for (int32_t row = 0; row < 2; ++row) {
        std::memset(v.refWords[list] + (int64_t(mbY + 1) * 2 + row) * tagPitch, 0xFF, size_t(2 * p) * sizeof(uint16_t));
      }
      for (int32_t row = 0; row < 4; ++row) {
        std::memset(v.motionWords[list] + (int64_t(mbY + 1) * 4 + row) * vectorPitch, 0, size_t(4 * p) * sizeof(int32_t));
      }
    }
  }
}

// Carries out the reset that PrepareToReuse put off, for views that the current picture has not
// begun. It has to run before motion words are read that this picture may not have written.
void H2PlanarBuffer::SettleSideBuffer() {
  if (mStaleViews == 0) return;
  // Nothing has been begun since reuse, so one full reset does the job.
  if ((mWrittenViews & ~mStaleViews) == 0) {
    ResetSideBuffer();
    return;
  }
  // Reached when, for example, only the top field was begun: its words stay and the stale bottom
  // field is cleared.
  for (int32_t view = kH2FrameView; view <= kH2BottomView; ++view) {
    if ((mStaleViews & (1u << view)) != 0) ClearViewMotion(view);
  }
  mWrittenViews &= uint8_t(~mStaleViews);
  mStaleViews = 0;
}

void H2PlanarBuffer::SetViews() {
  const int64_t p = layout.paddedWidth;
  // Byte offsets of each view's first words: the frame one macroblock row
  // in, the top field at the start, the bottom field one block row in.
  const int64_t refOffsets[3] = {8 * p, 0, 4 * p};
  const int64_t motionOffsets[3] = {64 * p, 0, 16 * p};
  for (int32_t v = 0; v < 3; ++v) {
    H2PlanarView& view = planeBlock.views[v];
    const bool field = v != kH2FrameView;
    for (int32_t list = 0; list < 2; ++list) {
      view.refWords[list] =
          reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(RefWords(list)) + refOffsets[v]);
      view.motionWords[list] =
          reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(MotionWords(list)) + motionOffsets[v]);
    }
    // A field steps over the other field's block rows, hence the doubled stride.
    view.motionStrideMbs = field ? 2 * layout.paddedWidth : layout.paddedWidth;
    view.mbRows = field ? heightMbs + 2 : heightMbs + 4;
    view.skippedMbs = field ? 0 : layout.paddedWidth;
    view.fieldShift = field ? 1 : 0;
    view.bottom = v == kH2BottomView;
  }
}

// Copies the views into the flat records that lie behind the header of mVarSetBlock. The records
// hold plain pointers, so this must run again whenever the planes change.
void H2PlanarBuffer::SetVarSets() {
  auto* records = reinterpret_cast<D2IduroriVarSet*>(mVarSetBlock + kH2VarSetHeaderBytes);
  for (int32_t v = 0; v < 3; ++v) {
    const H2PlanarView& view = planeBlock.views[v];
    D2IduroriVarSet& record = records[v];
    record.refWordsL0 = reinterpret_cast<int16_t*>(view.refWords[0]);
    record.refWordsL1 = reinterpret_cast<int16_t*>(view.refWords[1]);
    record.vectorsL0 = view.motionWords[0];
    record.vectorsL1 = view.motionWords[1];
    record.lumaBase = view.planes[0];
    record.cbBase = view.planes[1];
    record.crBase = view.planes[2];
    record.planarMemory = this;
    record.lumaPitch = view.strides[0];
    record.chromaPitch = view.strides[1];
    record.crPitch = view.strides[2];
    record.motionStride = view.motionStrideMbs;
    record.motionRows = view.mbRows;
    record.frameWidth = view.skippedMbs;
    record.fieldView = view.fieldShift;
    record.bottomView = view.bottom ? 1 : 0;
  }
  // Ready means that all three planes exist.
  mVarSetsReady = planeBlock.planes[0] != nullptr && planeBlock.planes[1] != nullptr &&
                  planeBlock.planes[2] != nullptr;
}

bool H2PlanarBuffer::AllocPlanarBuffer() {
  if (!MDPictureBuffer::AllocPlanarBuffer()) return false;
  for (int32_t plane = 0; plane < 3; ++plane) {
    uint8_t* origin = mOrigins[plane];
    // The pitch is the distance between the first two rows as the base class placed them. With a
    // pitch of 2048 a field view steps 4096, and the bottom one starts 2048 bytes in.
    const int32_t stride = origin != nullptr ? int32_t(mSecondRowOrigins[plane] - origin) : 0;
    planeBlock.planes[plane] = origin;
    for (int32_t v = 0; v < 3; ++v) {
      H2PlanarView& view = planeBlock.views[v];
      const bool field = v != kH2FrameView;
      view.planes[plane] = origin != nullptr && v == kH2BottomView ? origin + stride : origin;
      view.strides[plane] = field ? 2 * stride : stride;
    }
  }
  SetVarSets();
  return true;
}

bool H2PlanarBuffer::PrepareToReuse() {
  if (!CRecycledCountedObject::PrepareToReuse()) return false;
  // What the last use wrote stays until a picture of the same kind writes
  // it again or a reader settles it (BeginSideBufferView, SettleSideBuffer).
  mStaleViews = mWrittenViews;
  Recycle();
  // Planes freed on reuse leave no views behind until they are made again.
  if (!mAllocation) mVarSetsReady = false;
  return true;
}

bool H2PlanarBuffer::PrepareToRecycle() {
  ReleaseOutput();
  return CRecycledCountedObject::PrepareToRecycle();
}

int32_t H2PlanarBuffer::GetFieldDropMode() const {
  const int32_t mode = mOutputSpec.GetGeometry() & 3;
  // Only the low two bits count, and 3 means no drop just as 0 does: a geometry of 6 gives 2, one
  // of 7 gives 0.
  return mode == 1 || mode == 2 ? mode : 0;
}

double H2PlanarBuffer::GetConversionResult() const { return mOutputSpec.GetPixelAspectRatio(); }

// Moves the motion data out: the caller owns the copy and must pass it to
// RestoreFromSideBufferCopy or FreeSideBufferCopy. When memory runs out it returns null and the
// side buffer keeps its content.
uint8_t* H2PlanarBuffer::TakeSideBufferCopy() {
  const size_t bytes = size_t((layout.refBytes + layout.motionBytes) * 2);
  uint8_t* copy = new (std::nothrow) uint8_t[bytes];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, mSideStart, bytes);
  ResetSideBuffer();
  return copy;
}

// Merges a saved copy back: words still at their reset value take the saved one, the others keep
// what was written since. It frees the copy, which must not be used afterwards.
void H2PlanarBuffer::RestoreFromSideBufferCopy(uint8_t* copy) {
  if (copy == nullptr) return;
  for (int32_t list = 0; list < 2; ++list) {
    uint16_t* refs = RefWords(list);
    const uint8_t* savedRefs = copy + list * layout.refBytes;
    for (int64_t i = 0; i < layout.blockCount / 4; ++i) {
      if (refs[i] == 0xFFFF) std::memcpy(&refs[i], savedRefs + i * 2, 2);
    }
    int32_t* motion = MotionWords(list);
    const uint8_t* savedMotion = copy + 2 * layout.refBytes + list * layout.motionBytes;
    for (int64_t i = 0; i < layout.blockCount; ++i) {
      if (motion[i] == 0) std::memcpy(&motion[i], savedMotion + i * 4, 4);
    }
  }
  // Words of any view may have come back: the next picture starts reset.
  mWrittenViews = mStaleViews = kAllViewBits;
  FreeSideBufferCopy(copy);
}

void H2PlanarBuffer::FreeSideBufferCopy(uint8_t* copy) { delete[] copy; }

// --- H2PlanarBufferStore -----------------------------------------------------

H2PlanarBufferStore::H2PlanarBufferStore(const CRecycledCountedObjectStorePtr& parent,
                                         H2ProcessorServices* processor_, int32_t widthMbs_,
                                         int32_t heightMbs_, uint8_t planarOptionA_,
                                         uint8_t planarOptionB_)
    : CRecycledCountedObjectStore(parent),
      processor(processor_),
      widthMbs(widthMbs_),
      heightMbs(heightMbs_),
      planarOptionA(planarOptionA_),
      planarOptionB(planarOptionB_) {}

// made starts as null, so out is empty unless an object was made.
void H2PlanarBufferStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  H2PlanarBuffer* made = nullptr;
  SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this), processor, widthMbs, heightMbs,
             planarOptionA, planarOptionB);
  out = made;
}

// An empty result of Take passes through the cast as null, so callers must test the pointer.
H2PlanarBufferPtr H2PlanarBufferStore::TakeBuffer() {
  CRecycledCountedObjectPtr object;
  Take(object, true);
  return H2PlanarBufferPtr(dynamic_cast<H2PlanarBuffer*>(object.Get()));
}

// --- Prediction tokens -------------------------------------------------------

H2FrameBufferPredictionDependency::H2FrameBufferPredictionDependency(
    const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

// --- H2FrameBuffer -----------------------------------------------------------

H2FrameBuffer::H2FrameBuffer(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObjectStore(store) {
  // The processor has to be known before AttachPlanarBuffer, which takes the tokens from its
  // dependency store.
  if (const H2BufferStore* owner = dynamic_cast<const H2BufferStore*>(store.Get())) {
    processor = owner->processor;
    widthMbs = owner->widthMbs;
    heightMbs = owner->heightMbs;
  }
  if (!AttachPlanarBuffer()) throw int(kResultOutOfMemory);
  gLiveFrameBuffers.fetch_add(1, std::memory_order_acq_rel);
}

H2FrameBuffer::~H2FrameBuffer() {
  gLiveFrameBuffers.fetch_sub(1, std::memory_order_acq_rel);
}

H2BufferStore* H2FrameBuffer::OwningStore() const {
  return dynamic_cast<H2BufferStore*>(GetStore());
}

void H2FrameBuffer::ClearDependencies() {
  conversionDone.Clear();
  rowProgress.Clear();
  parseRows.Clear();
  for (int32_t stage = 0; stage < 2; ++stage) {
    topDeps[stage].Clear();
    bottomDeps[stage].Clear();
  }
}

// Gives the buffer fresh memory and tokens for one use. A failure can leave some of them set,
// which is why PrepareToReuse clears up after it.
bool H2FrameBuffer::AttachPlanarBuffer() {
  H2BufferStore* owner = OwningStore();
  planar = owner != nullptr && owner->planarStore ? owner->planarStore->TakeBuffer() : H2PlanarBufferPtr();
  ClearDependencies();
  if (!planar) return false;
  CDependencyStore* pool = processor != nullptr ? processor->GetDependencyStore() : nullptr;
  if (pool == nullptr) return false;
  // One token for the conversion and one per field for each of the two stages. ClearDependencies
  // also empties rowProgress and parseRows, which are not refilled here.
  CDependencyPtr* slots[5] = {&conversionDone, &topDeps[0], &topDeps[1], &bottomDeps[0],
                              &bottomDeps[1]};
  for (CDependencyPtr* slot : slots) {
    *slot = pool->Take(true);
    if (!*slot) return false;
  }
  return true;
}

// Expects a single field: a mask with both bits matches neither test and gives null. The pointer
// is borrowed, and the buffer keeps its own hold.
CDependency* H2FrameBuffer::GetFieldDependency(int32_t field, int32_t stage) const {
  if (stage < 0 || stage > 1) return nullptr;
  if (field == kH2TopFieldMask) return topDeps[stage].Get();
  if (field == kH2BottomFieldMask) return bottomDeps[stage].Get();
  return nullptr;
}

H2FieldHolds H2FrameBuffer::GetFieldDependencies(int32_t fieldMask, int32_t stage) {
  H2FieldHolds holds;
  if ((fieldMask & kH2TopFieldMask) != 0) holds.top = GetFieldDependency(kH2TopFieldMask, stage);
  if ((fieldMask & kH2BottomFieldMask) != 0) {
    holds.bottom = GetFieldDependency(kH2BottomFieldMask, stage);
  }
  return holds;
}

// A field without a token counts as complete, and so does an empty mask.
bool H2FrameBuffer::AreFieldsComplete(int32_t fieldMask, int32_t stage) {
  for (int32_t field : {kH2TopFieldMask, kH2BottomFieldMask}) {
    if ((fieldMask & field) == 0) continue;
    CDependency* dependency = GetFieldDependency(field, stage);
    if (dependency != nullptr && !dependency->IsComplete()) return false;
  }
  return true;
}

// Blocks without a time limit until each chosen field is complete. When both report their
// missing-macroblocks code the two merge into one; otherwise the first nonzero result wins, top
// before bottom.
int32_t H2FrameBuffer::WaitFields(int32_t fieldMask, int32_t stage) {
  int32_t results[2] = {0, 0};
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t field = i == 0 ? kH2TopFieldMask : kH2BottomFieldMask;
    if ((fieldMask & field) == 0) continue;
    CDependency* dependency = GetFieldDependency(field, stage);
    if (dependency != nullptr) dependency->Wait(CRelativeTimeout::Infinite(), &results[i]);
  }
  if (results[0] == kH2TopFieldMissingMbs && results[1] == kH2BottomFieldMissingMbs) {
    return kH2BothFieldsMissingMbs;
  }
  return results[0] == 0 ? results[1] : results[0];
}

// Each field has its own damage code, so WaitFields can tell which one suffered. Completing both
// as damaged makes it return kH2BothFieldsMissingMbs.
void H2FrameBuffer::CompleteFields(int32_t fieldMask, int32_t stage, bool damaged) {
  if ((fieldMask & kH2TopFieldMask) != 0) {
    if (CDependency* top = GetFieldDependency(kH2TopFieldMask, stage)) {
      top->Complete(damaged ? kH2TopFieldMissingMbs : 0);
    }
  }
  if ((fieldMask & kH2BottomFieldMask) != 0) {
    if (CDependency* bottom = GetFieldDependency(kH2BottomFieldMask, stage)) {
      bottom->Complete(damaged ? kH2BottomFieldMissingMbs : 0);
    }
  }
}

// The task then waits in the scheduler instead of blocking a thread as WaitFields does.
void H2FrameBuffer::AddFieldDependencies(CSchedulerTaskSpec& spec, int32_t fieldMask,
                                         int32_t stage) {
  for (int32_t field : {kH2TopFieldMask, kH2BottomFieldMask}) {
    if ((fieldMask & field) == 0) continue;
    if (CDependency* dependency = GetFieldDependency(field, stage)) {
      spec.AddDependency(CDependencyPtr(dependency));
    }
  }
}

bool H2FrameBuffer::AttachObject(const CCountedPtr<CCountedObject>& object) {
  if (!object) return false;
  // All slots are searched before a free one is used: DetachObject leaves gaps, and with slots
  // (empty, X) a single pass would store X twice. One detach therefore always removes the object.
  for (const auto& slot : attachments) {
    if (slot.Get() == object.Get()) return true;
  }
  for (auto& slot : attachments) {
    if (!slot) {
      slot = object;
      return true;
    }
  }
  // All slots are taken by other objects; the caller has to handle the refusal.
  return false;
}

bool H2FrameBuffer::DetachObject(const CCountedPtr<CCountedObject>& object) {
  if (!object) return false;
  for (auto& slot : attachments) {
    if (slot.Get() == object.Get()) {
      slot.Clear();
      return true;
    }
  }
  return false;
}

// The token comes from this buffer's own pool and may be null.
H2FrameBufferPredictionDependencyPtr H2FrameBuffer::TakePredictionDependency() {
  CRecycledCountedObjectPtr object;
  Take(object, true);
  return H2FrameBufferPredictionDependencyPtr(
      dynamic_cast<H2FrameBufferPredictionDependency*>(object.Get()));
}

void H2FrameBuffer::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  H2FrameBufferPredictionDependency* made = nullptr;
  SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this));
  out = made;
}

bool H2FrameBuffer::PrepareToReuse() {
  if (!CRecycledCountedObjectStore::PrepareToReuse()) return false;
  if (AttachPlanarBuffer()) return true;
  // Drops whatever was attached before the failure, so no half-equipped buffer stays behind.
  planar.Clear();
  ClearDependencies();
  return false;
}

bool H2FrameBuffer::PrepareToRecycle() {
  // The output and the processor's notice come first, while the planes, tokens and attachments are
  // still in place.
  if (planar) planar->ReleaseOutput();
  if (processor != nullptr) processor->NotifyFrameBufferReleased(this);
  for (auto& slot : attachments) slot.Clear();
  ClearDependencies();
  // The planar buffer goes back to its own pool once no one else holds it; the next use may get a
  // different one.
  planar.Clear();
  otfState = 0;
  outputStep = kH2OutputConverting;
  storedNumber = 0;
  skipConversion = false;
  owningBlitter = nullptr;
  for (int32_t& tick : ticks) tick = 0;
  for (auto& pair : accounting) pair[0] = pair[1] = 0.0;
  return CRecycledCountedObjectStore::PrepareToRecycle();
}

// --- H2BufferStore -----------------------------------------------------------

H2BufferStore::H2BufferStore(const CRecycledCountedObjectStorePtr& parent,
                             H2ProcessorServices* processor_, int32_t widthMbs_, int32_t heightMbs_,
                             uint8_t planarOptionA, uint8_t planarOptionB)
    : CRecycledCountedObjectStore(parent),
      processor(processor_),
      planarStore(new H2PlanarBufferStore(CRecycledCountedObjectStorePtr(), processor_, widthMbs_,
                                          heightMbs_, planarOptionA, planarOptionB)),
      widthMbs(widthMbs_),
      heightMbs(heightMbs_) {}

void H2BufferStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  H2FrameBuffer* made = nullptr;
  // The new frame buffer reads its size and processor from this store, so these must be set before
  // the first take.
  SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this));
  out = made;
}

H2FrameBufferPtr H2BufferStore::TakeBuffer() {
  CRecycledCountedObjectPtr object;
  Take(object, true);
  return H2FrameBufferPtr(dynamic_cast<H2FrameBuffer*>(object.Get()));
}
