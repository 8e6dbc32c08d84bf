#include "h264/blitter/d2idurori_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/system/mem_utils.h"
#include "h264/blitter/blitter_results.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_task.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

constexpr int32_t kBSlice = 1;
constexpr int32_t kTableAlignment = 64;
constexpr int32_t kArrayAlignment = 16;
// DistScaleFactor of a reference that needs no scaling, and the factor it
// is stored with.
constexpr int32_t kUnscaledDistance = 256;
constexpr int32_t kDistScaleStorageFactor = 32;
// Scaling lists of the PPS: 0-2 intra 4x4 (Y, Cb, Cr), 3-5 inter 4x4,
// 6 intra 8x8, 7 inter 8x8.
constexpr int32_t kInterList4x4 = 3;
constexpr int32_t kIntraList8x8 = 6;

// normAdjust4x4 (v of clause 8.5.9): columns for positions with both
// indices even, both odd, and the rest.
constexpr int32_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// normAdjust8x8 (v of clause 8.5.9), by the six position classes.
constexpr int32_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int32_t NormAdjust4x4(int32_t m, int32_t i, int32_t j) {
  if ((i & 1) == 0 && (j & 1) == 0) return kNormAdjust4x4[m][0];
  if ((i & 1) == 1 && (j & 1) == 1) return kNormAdjust4x4[m][1];
  return kNormAdjust4x4[m][2];
}

int32_t NormAdjust8x8(int32_t m, int32_t i, int32_t j) {
  if (i % 4 == 0 && j % 4 == 0) return kNormAdjust8x8[m][0];
  if (i % 2 == 1 && j % 2 == 1) return kNormAdjust8x8[m][1];
  if (i % 4 == 2 && j % 4 == 2) return kNormAdjust8x8[m][2];
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return kNormAdjust8x8[m][3];
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return kNormAdjust8x8[m][4];
  return kNormAdjust8x8[m][5];
}

// The zig-zag scan index of every raster position of an n x n block
// (scaling lists are always read with the frame zig-zag scan).
template <int32_t N>
struct CZigzagInverse {
  int32_t scanIndex[N * N];
  CZigzagInverse() {
    int32_t k = 0;
    for (int32_t s = 0; s <= 2 * (N - 1); ++s) {
      const int32_t low = std::max(0, s - (N - 1));
      const int32_t high = std::min(s, N - 1);
      for (int32_t step = 0; step <= high - low; ++step) {
        const int32_t row = (s & 1) != 0 ? low + step : high - step;
        scanIndex[row * N + (s - row)] = k++;
      }
    }
  }
};

int32_t ClipDistance(int32_t low, int32_t high, int32_t value) {
  return std::min(high, std::max(low, value));
}

// DistScaleFactor of clause 8.4.1.2.3 for one reference.
int32_t DistScaleFactor(int32_t current, int32_t reference, int32_t second, bool longTerm) {
  if (reference == second || longTerm) return kUnscaledDistance;
  const int32_t tb = ClipDistance(-128, 127, current - reference);
  const int32_t td = ClipDistance(-128, 127, second - reference);
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  return ClipDistance(-1024, 1023, (tb * tx + 32) >> 6);
}

bool IsLongTerm(const H2Picture& picture) { return picture.marking == kH2MarkingLongTerm; }

// The picture k of a reference list, null outside it.
const H2Picture* ListEntry(const H2RefPicLists& lists, int32_t list, int32_t k) {
  return k >= 0 && k < std::min(lists.counts[list], H2RefPicLists::kMaxEntries) ? lists.entries[list][k].Get()
                                                                                : nullptr;
}

int32_t ListCount(const H2RefPicLists& lists, int32_t list) {
  return std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
}

// Whether current list-0 entry i is the picture the co-located picture
// referred to with identifier id.
bool MatchesColocatedReference(const H2Picture& current, const H2Picture* entry, int32_t id,
                               bool sameKind) {
  if (entry == nullptr) return false;
  if (sameKind) return entry->serial == id;
  if (current.IsField()) {
    // The co-located picture is a frame: the frame containing the entry.
    return entry->frameView != nullptr && entry->frameView->serial == id &&
           entry->structure == current.structure;
  }
  // The co-located picture is a field: a field of the entry.
  return (entry->topView != nullptr && entry->topView->serial == id) ||
         (entry->bottomView != nullptr && entry->bottomView->serial == id);
}

// For a field macroblock of parity bottom over a co-located field picture:
// the index, in the macroblock's field list (2i the field of frame i with
// its parity, 2i + 1 the other), of the field the co-located picture
// referred to with identifier id; -1 when list 0 holds none.
int16_t ColocatedFieldIndex(const H2RefPicLists& lists, int32_t id, bool bottom) {
  for (int32_t i = 0; i < ListCount(lists, 0); ++i) {
    const H2Picture* entry = ListEntry(lists, 0, i);
    if (entry == nullptr) continue;
    const H2Picture* same = bottom ? entry->bottomView : entry->topView;
    const H2Picture* other = bottom ? entry->topView : entry->bottomView;
    if (same != nullptr && same->serial == id) return int16_t(2 * i);
    if (other != nullptr && other->serial == id) return int16_t(2 * i + 1);
  }
  return -1;
}

}  // namespace

D2IduroriPicture::D2IduroriPicture(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {
  block.dequantTables =
      static_cast<int16_t*>(MemAllocAligned(kDequantBytes, kTableAlignment));
  if (block.dequantTables != nullptr) std::memset(block.dequantTables, 0, kDequantBytes);
  for (D2IduroriRefList& list : block.refLists) {
    list.entries = static_cast<D2IduroriRefEntry*>(
        MemAllocAligned(kMaxRefEntries * sizeof(D2IduroriRefEntry), kArrayAlignment));
    list.capacity = list.entries != nullptr ? kMaxRefEntries : 0;
  }
}

D2IduroriPicture::~D2IduroriPicture() {
  for (D2IduroriDirectModeVars& vars : block.directModeVars) {
    D2ArrayFree(vars.colRefMap[0]);
    D2ArrayFree(vars.colRefMap[1]);
    D2ArrayFree(vars.distScale);
  }
  if (block.dequantTables != nullptr) MemFreeAligned(block.dequantTables);
  for (D2IduroriRefList& list : block.refLists) {
    if (list.entries != nullptr) MemFreeAligned(list.entries);
  }
}

int32_t D2IduroriPicture::Prepare(const CCountedPtr<H2Picture>& picture_, const H2Slice* slice,
                                  const H2RefPicLists& lists) {
  structure = kH2Frame;
  if (slice != nullptr && slice->field_pic_flag) structure = slice->bottom_field_flag ? kH2BottomField : kH2TopField;
  picture = picture_;
  const H2SequenceParSet* sps = slice != nullptr ? slice->sps.Get() : nullptr;
  const int32_t fieldShift = structure == kH2Frame ? 0 : 1;
  block.widthInMbs = sps != nullptr ? sps->widthMbs : 0;
  block.heightInMbs = sps != nullptr ? sps->frameHeightMbs >> fieldShift : 0;
  block.heightInMapUnits = sps != nullptr ? sps->heightMapUnits : 0;
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t count = ListCount(lists, list);
    block.refLists[list].count = count;
    for (int32_t i = 0; i < kMaxRefEntries; ++i) {
      const H2Picture* entry = i < count ? lists.entries[list][i].Get() : nullptr;
      block.refLists[list].entries[i] = entry != nullptr
                                      ? D2IduroriRefEntry{entry->planes, entry->structure, entry->marking}
                                      : D2IduroriRefEntry{nullptr, 0, 0};
    }
    block.refListInfo[list] = lists.available[list];
  }
  block.sliceCounter = -1;
  ClearDirectModeVars();
  if (picture) picture->colPoc = kNoColocatedPoc;
  int32_t result = 0;
  if (picture && slice != nullptr && slice->sliceType == kBSlice && ListEntry(lists, 1, 0) != nullptr) {
    result = PrepareDirectMode(*picture, *slice, lists);
  }
  if (slice != nullptr && slice->pps && HasTables()) PrepareDequantTables(*slice);
  ownHolds = H2FieldHolds();
  if (picture && picture->frameBuffer) {
    ownHolds = picture->frameBuffer->GetFieldDependencies(structure, kH2StageReconstructed);
  }
  return result;
}

void D2IduroriPicture::ClearDirectModeVars() {
  for (D2IduroriDirectModeVars& vars : block.directModeVars) {
    vars.colocated = nullptr;
    vars.colStructure = 0;
    vars.refPicList1Marking = 0;
    vars.colBottomNearer = 0;
    vars.colRefMap[0].count = vars.colRefMap[1].count = vars.distScale.count = 0;
  }
}

int32_t D2IduroriPicture::PrepareDirectMode(const H2Picture& current, const H2Slice& slice,
                                            const H2RefPicLists& lists) {
  const H2Picture& first = *ListEntry(lists, 1, 0);
  const bool mbaff = slice.mbaffFrame && !current.IsField();
  // Co-located pictures of the three entries (Table 8-6).
  const H2Picture* colocated[3];
  if (current.IsField()) {
    const H2Picture* chosen = &first;
    if (first.IsField() && first.codedAsFrame != 0 && first.frameView != nullptr) chosen = first.frameView;
    colocated[0] = colocated[1] = colocated[2] = chosen;
  } else if (first.codedAsFrame != 0 || first.topView == nullptr || first.bottomView == nullptr) {
    colocated[0] = colocated[1] = colocated[2] = &first;
  } else {
    const bool topNearer = std::abs(first.topPoc - current.poc) < std::abs(first.bottomPoc - current.poc);
    colocated[0] = topNearer ? first.topView : first.bottomView;
    colocated[1] = mbaff ? first.topView : colocated[0];
    colocated[2] = mbaff ? first.bottomView : colocated[0];
  }
  const int32_t lastEntry = mbaff ? 2 : 0;
  for (int32_t e = 0; e <= lastEntry; ++e) {
    const H2FrameBuffer* buffer = colocated[e]->frameBuffer.Get();
    if (buffer != nullptr && buffer->planar) buffer->planar->SettleSideBuffer();
  }
  if (mbaff) {
    block.directModeVars[0].colBottomNearer =
        std::abs(int64_t(first.topPoc) - current.poc) >= std::abs(int64_t(first.bottomPoc) - current.poc) ? 1 : 0;
  }
  // Reference maps, from the last entry down so that an entry can share the
  // maps of the one above it.
  for (int32_t e = lastEntry; e >= 0; --e) {
    D2IduroriDirectModeVars& vars = block.directModeVars[e];
    const H2Picture& col = *colocated[e];
    vars.colocated = col.planes;
    vars.colStructure = col.structure;
    vars.refPicList1Marking = col.marking;
    // Field macroblocks over a field picture map to field indices, frame
    // macroblocks to frames: entry 0 shares no map then.
    const bool fieldIndices = e > 0 && col.IsField();
    if (e < lastEntry && colocated[e] == colocated[e + 1] && (e > 0 || !col.IsField())) {
      for (int32_t list = 0; list < 2; ++list) {
        const CShortArray& above = block.directModeVars[e + 1].colRefMap[list];
        if (D2ArraySetCount(vars.colRefMap[list], above.count) != 0) return kResultOutOfMemory;
        if (above.count > 0) std::memcpy(vars.colRefMap[list].items, above.items, size_t(above.count) * sizeof(int16_t));
      }
      continue;
    }
    const bool sameKind = e > 0 || col.IsField() == current.IsField();
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t* ids = list == 0 ? col.refIds0 : col.refIds1;
      const int32_t idCount = std::clamp(list == 0 ? col.refIdCount0 : col.refIdCount1, 0, H2Picture::kMaxRefIds);
      CShortArray& map = vars.colRefMap[list];
      if (D2ArraySetCount(map, idCount) != 0) return kResultOutOfMemory;
      for (int32_t k = 0; k < idCount; ++k) {
        if (fieldIndices) {
          map.items[k] = ColocatedFieldIndex(lists, ids[k], e == 2);
          continue;
        }
        int16_t found = -1;
        for (int32_t i = 0; i < ListCount(lists, 0); ++i) {
          if (MatchesColocatedReference(current, ListEntry(lists, 0, i), ids[k], sameKind)) {
            found = int16_t(i);
            break;
          }
        }
        map.items[k] = found;
      }
    }
  }
  if (!slice.direct_spatial_mv_pred_flag) {
    const int32_t count0 = ListCount(lists, 0);
    for (int32_t e = 0; e <= lastEntry; ++e) {
      CShortArray& scale = block.directModeVars[e].distScale;
      const int32_t count = e == 0 ? count0 : 2 * count0;
      if (D2ArraySetCount(scale, count) != 0) return kResultOutOfMemory;
      const int32_t currentPoc = e == 0 ? current.poc : e == 1 ? current.topPoc : current.bottomPoc;
      const int32_t secondPoc = e == 0 ? first.poc : e == 1 ? first.topPoc : first.bottomPoc;
      for (int32_t m = 0; m < count; ++m) {
        const H2Picture* entry = ListEntry(lists, 0, e == 0 ? m : m / 2);
        if (entry == nullptr) {
          scale.items[m] = int16_t(kUnscaledDistance * kDistScaleStorageFactor);
          continue;
        }
        int32_t referencePoc = entry->poc;
        if (e > 0) {
          // Even indices take the field of the entry's parity, odd ones the other.
          const bool top = (e == 1) == ((m & 1) == 0);
          referencePoc = top ? entry->topPoc : entry->bottomPoc;
        }
        const int32_t factor = DistScaleFactor(currentPoc, referencePoc, secondPoc, IsLongTerm(*entry));
        scale.items[m] = int16_t(factor * kDistScaleStorageFactor);
      }
    }
  }
  if (picture) picture->colPoc = colocated[0]->poc;
  return 0;
}

void D2IduroriPicture::PrepareDequantTables(const H2Slice& slice) {
  static const CZigzagInverse<4> zigzag4x4;
  static const CZigzagInverse<8> zigzag8x8;
  const H2PictureParSet& pps = *slice.pps;
  // Pictures mostly share their lists: the tables of the last picture that
  // had them stay.
  bool same4x4 = tables4x4Made;
  for (int32_t i = 0; i < 6 && same4x4; ++i) {
    same4x4 = std::memcmp(tableLists4x4[i], pps.scalingLists[i].entries, 16) == 0;
  }
  int16_t* scale4x4 = block.dequantTables;
  for (int32_t inter = 0; inter < 2 && !same4x4; ++inter) {
    for (int32_t m = 0; m < 6; ++m) {
      for (int32_t component = 0; component < 3; ++component) {
        const uint8_t* list = pps.scalingLists[inter * kInterList4x4 + component].entries;
        int16_t* out = scale4x4 + ((inter * 6 + m) * 3 + component) * 16;
        for (int32_t n = 0; n < 16; ++n) {
          const int32_t row = n % 4, column = n / 4;
          out[n] = int16_t(list[zigzag4x4.scanIndex[row * 4 + column]] * NormAdjust4x4(m, row, column));
        }
      }
    }
  }
  for (int32_t i = 0; i < 6 && !same4x4; ++i) std::memcpy(tableLists4x4[i], pps.scalingLists[i].entries, 16);
  tables4x4Made = true;
  if (!pps.transform_8x8_mode_flag) return;
  bool same8x8 = tables8x8Made;
  for (int32_t i = 0; i < 2 && same8x8; ++i) {
    same8x8 = std::memcmp(tableLists8x8[i], pps.scalingLists[kIntraList8x8 + i].entries, 64) == 0;
  }
  if (same8x8) return;
  int16_t* scale8x8 = block.dequantTables + kLevelScale8x8Offset;
  for (int32_t inter = 0; inter < 2; ++inter) {
    const uint8_t* list = pps.scalingLists[kIntraList8x8 + inter].entries;
    for (int32_t m = 0; m < 6; ++m) {
      for (int32_t component = 0; component < 3; ++component) {
        int16_t* out = scale8x8 + ((inter * 6 + m) * 3 + component) * 64;
        // Row by row, as the 8x8 coefficients are stored.
        for (int32_t n = 0; n < 64; ++n) {
          const int32_t row = n / 8, column = n % 8;
          out[n] = int16_t(list[zigzag8x8.scanIndex[row * 8 + column]] * NormAdjust8x8(m, row, column));
        }
      }
    }
  }
  for (int32_t i = 0; i < 2; ++i) std::memcpy(tableLists8x8[i], pps.scalingLists[kIntraList8x8 + i].entries, 64);
  tables8x8Made = true;
}

int32_t D2IduroriPicture::CountSlice() {
  if (block.sliceCounter >= kMaxSlices - 1) return kD2TooManySlices;
  ++block.sliceCounter;
  return 0;
}

void D2IduroriPicture::TakeDeblockHold(const CDependencyPtr& slicesDone, D2IduroriDeblockTask* task) {
  deblockHold = slicesDone;
  H2PlanarBuffer* planar = picture && picture->frameBuffer ? picture->frameBuffer->planar.Get() : nullptr;
  if (planar == nullptr || task == nullptr) return;
  pairGrid = (task->unit.pictureStructure & kH2MbaffPictureBit) != 0;
  planar->BeginSideBufferView(H2PlanarBuffer::ViewOfStructure(structure), pairGrid);
  planarBuffer = H2PlanarBufferPtr(planar);
  gridTask = CCountedPtr<D2IduroriDeblockTask>(task);
}

void D2IduroriPicture::SettleUndecodedMacroblocks() {
  if (!planarBuffer || !gridTask) return;
  const D2IduroriDeblockUnit& unit = gridTask->unit;
  if (unit.macroblocks.items == nullptr) return;
  const int32_t view = H2PlanarBuffer::ViewOfStructure(structure);
  const int32_t width = block.widthInMbs;
  const int32_t height = block.heightInMbs;
  const int64_t stride = (int64_t(width) + 3) & ~int64_t{1};
  const D2IduroriMacroblock* grid = unit.macroblocks.items;
  const int64_t count = unit.macroblocks.count;
  // The grid word of the macroblock in row y, column x; its top byte is the
  // slice that decoded it.
  auto wordAt = [&](int32_t y, int32_t x, uint32_t* word) {
    const int64_t at = (int64_t(y) + 1) * stride + x + 1;
    if (at >= count) return false;
    std::memcpy(word, &grid[at], sizeof(*word));
    return true;
  };
  auto undecoded = [](uint32_t word) { return (word >> 24) == (kD2UndecodedMacroblock >> 24); };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t word;
      if (!wordAt(y, x, &word)) return;
      if (!undecoded(word)) continue;
      if (!pairGrid) {
        planarBuffer->ClearMacroblockMotion(view, x, y);
        planarBuffer->FillMacroblockBlack(view, x, y);
        continue;
      }
      // Frame rows 2p and 2p + 1 are pair p. The side buffer of a frame in
      // pairs starts reset; of the samples, a macroblock whose partner was
      // decoded as a field macroblock holds the lines of its own field in
      // the pair (field row p), any other its frame rows.
      uint32_t partner;
      const bool fieldPartner = wordAt(y ^ 1, x, &partner) && !undecoded(partner) &&
                                ((partner >> 16) & 0x40) != 0;
      if (fieldPartner) {
        planarBuffer->FillMacroblockBlack((y & 1) != 0 ? kH2BottomView : kH2TopView, x, y >> 1);
      } else {
        planarBuffer->FillMacroblockBlack(kH2FrameView, x, y);
      }
    }
  }
}

bool D2IduroriPicture::PrepareToRecycle() {
  SettleUndecodedMacroblocks();
  if (parseRows) parseRows->Finish();
  parseRows.Clear();
  planarBuffer.Clear();
  gridTask.Clear();
  pairGrid = false;
  deblockHold = nullptr;
  ownHolds = H2FieldHolds();
  block.sliceCounter = -1;
  picture.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}
