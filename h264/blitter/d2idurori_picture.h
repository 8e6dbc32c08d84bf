#pragma once
// The software blitter's record of one open picture: the per-picture block
// the kernels read (dequantisation tables from the PPS scaling lists,
// direct-mode tables, reference entries, dimensions), the count of its
// slices, the holds on its frame buffer's stage-0 dependencies and on its
// loop-filter task's slices-done dependency, and the decoder's picture.
// Pooled by the blitter; returning to the pool lets go of what it holds, so
// stage 0 of the frame buffer completes once the blitter and every slice
// task of the picture are done with it.
#include <cstdint>

#include "base/objects/recycled_object.h"
#include "base/tasks/task.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/dpb/picture.h"

class D2IduroriDeblockTask;
class H2Slice;

class D2IduroriPicture : public CRecycledCountedObject {
 public:
  // Slices a picture may have; the next one is refused.
  static constexpr int32_t kMaxSlices = 255;
  // The co-located order count written when a picture has none.
  static constexpr int32_t kNoColocatedPoc = -9999;

  explicit D2IduroriPicture(const CRecycledCountedObjectStorePtr& store);
  ~D2IduroriPicture() override;

  // Entries per reference list (32 and the one a modification shifts out).
  static constexpr int32_t kMaxRefEntries = 33;
  // Bytes of the dequantisation tables: levelScale4x4 int16[2][6][3][16]
  // (intra then inter; qP % 6; Y, Cb, Cr; column by column), then
  // levelScale8x8 int16[2][6][3][64] (row by row, as the coefficients).
  static constexpr int32_t kDequantBytes = 5760;
  static constexpr int32_t kLevelScale8x8Offset = 2 * 6 * 3 * 16;  // in int16

  // False when the table block or the reference entries could not be
  // allocated; such a picture must not be used.
  bool HasTables() const {
    return block.dequantTables != nullptr && block.refLists[0].entries != nullptr &&
           block.refLists[1].entries != nullptr;
  }

  // Fills the kernel block for the decoder's picture and the first slice's
  // lists and takes the stage-0 holds on the picture's own fields. 0, or
  // E_OUTOFMEMORY when a direct-mode table cannot grow.
  int32_t Prepare(const CCountedPtr<H2Picture>& picture, const H2Slice* firstSlice,
                  const H2RefPicLists& lists);
  // 0, or kD2TooManySlices once 255 slices were counted; sliceCounter is then
  // the index of the slice just counted (block.sliceCounter).
  int32_t CountSlice();
  // Holds the loop-filter task's slices-done dependency until the picture is
  // recycled, and begins the picture's view of its frame buffer's side
  // buffer. The loop-filter task's grid tells the macroblocks the slices
  // claimed; when the picture is recycled (every slice done, before the
  // filter and the pictures waiting for stage 0 can run) each macroblock
  // left unclaimed is painted black and, outside macroblock pairs, its
  // motion is cleared, as a reused buffer still holds an earlier picture's
  // there. The task is held until then.
  void TakeDeblockHold(const CDependencyPtr& slicesDone, D2IduroriDeblockTask* task);
  void ReleasePicture() { picture.Clear(); }
  bool PrepareToRecycle() override;

  // The structure (1 top, 2 bottom, 3 frame) the first slice gave.
  int32_t structure = kH2Frame;
  D2IduroriPictureBlock block{};
  H2FieldHolds ownHolds;
  CDependencyHold deblockHold;
  CCountedPtr<H2Picture> picture;
  // The rows the picture's parse tasks finished, while they publish them
  // (H2FrameBuffer::parseRows): finished, as stage 0 completes, once the
  // picture is recycled and its undecoded macroblocks settled.
  H2RowProgressPtr parseRows;

 private:
  // Set by TakeDeblockHold; pairGrid for a frame coded in macroblock pairs.
  H2PlanarBufferPtr planarBuffer;
  CCountedPtr<D2IduroriDeblockTask> gridTask;
  bool pairGrid = false;
  // The scaling lists the dequantisation tables hold now (the six 4x4 ones;
  // the two 8x8 ones, made for a set with the 8x8 transform only): a
  // picture whose lists are the same keeps the tables.
  uint8_t tableLists4x4[6][16] = {};
  uint8_t tableLists8x8[2][64] = {};
  bool tables4x4Made = false;
  bool tables8x8Made = false;

  void ClearDirectModeVars();
  void SettleUndecodedMacroblocks();
  int32_t PrepareDirectMode(const H2Picture& current, const H2Slice& slice,
                            const H2RefPicLists& lists);
  void PrepareDequantTables(const H2Slice& slice);
};
using D2IduroriPicturePtr = CCountedPtr<D2IduroriPicture>;
using D2IduroriPicturePool = TRecycledCountedObjectStore<D2IduroriPicture>;
