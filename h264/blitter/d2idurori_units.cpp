// Construction of the unit contexts, the record rings and the loop-filter
// context's per-picture bookkeeping. The per-slice set-up of the parse and
// reconstruction contexts is in d2idurori_setup_slice.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "h264/blitter/blitter_results.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_setup_slice.h"
#include "codec/debug_channels.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/syntax/nal_source.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/slice_header.h"
#include "h264/blitter/blitter_base.h"

namespace {

constexpr size_t kD2RingAlignment = 32;
constexpr size_t kD2BlockAlignment = 64;
constexpr int32_t kD2NoLastResult = -10000000;

// mbRing: four full records of reserve; predOpRing: 512 operations of
// reserve.
constexpr int32_t kD2MbRingSize = 112640;
constexpr int32_t kD2MbRingReserve = 220;
constexpr int32_t kD2PredOpRingSize = 262144;
constexpr int32_t kD2PredOpRingReserve = 512;

void FillScratchVector(uint8_t* scratch, int32_t vector, int16_t even, int16_t odd) {
  int16_t words[8];
  for (int32_t i = 0; i < 8; ++i) words[i] = (i & 1) == 0 ? even : odd;
  std::memcpy(scratch + kD2ScratchConstVectors + 16 * vector, words, sizeof(words));
}

}  // namespace

// ---------------------------------------------------------------------------
// Record ring

UlqResult D2IduroriRing::Create(int32_t unitSizeBytes, int32_t sizeUnits, int32_t reserveUnits,
                                int32_t minCapacity) {
  storage = nullptr;
  unitSize = unitSizeBytes;
  reserve = reserveUnits;
  initialSize = sizeUnits;
  size = sizeUnits;
  readPos = 0;
  writePos = 0;
  wrapMark = sizeUnits;
  const int64_t need = int64_t(sizeUnits) + reserveUnits + 2;
  const int64_t units = std::max<int64_t>(minCapacity, need);
  capacity = 0;
  if (units > std::numeric_limits<int32_t>::max()) return kD2OutOfMemory;
  // Records are written whole before the reader is told of them, and the
  // rebasing walks only published records: nothing reads a byte before it
  // is written.
  storage = static_cast<uint8_t*>(
      D2AllocateAlignedUncleared(size_t(units) * size_t(unitSizeBytes), kD2RingAlignment));
  if (storage == nullptr) return kD2OutOfMemory;
  capacity = int32_t(units);
  return 0;
}

void D2IduroriRing::Destroy() {
  D2FreeAligned(storage, kD2RingAlignment);
  storage = nullptr;
  capacity = 0;
}

int64_t D2IduroriRing::ByteCapacity() const { return int64_t(capacity) * unitSize; }

UlqResult D2IduroriRing::Resize(int32_t newSize, int32_t minCapacity) {
  int64_t used = int64_t(writePos) - readPos;
  const bool wrapped = used < 0;
  if (wrapped) used += wrapMark;
  if (int64_t(newSize) <= reserve + used) return kD2RingTooFull;
  const int64_t need = int64_t(newSize) + reserve + 2;
  int64_t wanted = std::max<int64_t>(minCapacity, need);
  const int32_t delta = newSize - size;
  // Moving the wrapped part up must stay inside the storage; otherwise the
  // data is laid out afresh in a larger block.
  if (wrapped && int64_t(wrapMark) + delta > capacity) {
    wanted = std::max<int64_t>(wanted, int64_t(capacity) + 1);
  }
  if (wanted > capacity) {
    if (wanted > std::numeric_limits<int32_t>::max()) return kD2OutOfMemory;
    const size_t unitBytes = size_t(unitSize);
    auto* grown =
        static_cast<uint8_t*>(D2AllocateAlignedUncleared(size_t(wanted) * unitBytes, kD2RingAlignment));
    if (grown == nullptr) return kD2OutOfMemory;
    // The used units go to the front of the new block in reading order.
    if (!wrapped) {
      std::memcpy(grown, storage + size_t(readPos) * unitBytes, size_t(used) * unitBytes);
    } else {
      const size_t tail = size_t(wrapMark - readPos);
      std::memcpy(grown, storage + size_t(readPos) * unitBytes, tail * unitBytes);
      std::memcpy(grown + tail * unitBytes, storage, size_t(writePos) * unitBytes);
    }
    D2FreeAligned(storage, kD2RingAlignment);
    storage = grown;
    capacity = int32_t(wanted);
    readPos = 0;
    writePos = int32_t(used);
    wrapMark = newSize;
  } else {
    if (wrapped) {
      // Only the part from readPos to wrapMark sits at the old end.
      std::memmove(storage + size_t(readPos + delta) * unitSize,
                   storage + size_t(readPos) * unitSize, size_t(wrapMark - readPos) * unitSize);
      readPos += delta;
    }
    wrapMark += delta;
  }
  size = newSize;
  return 0;
}

// ---------------------------------------------------------------------------
// Parse context

int32_t D2KernelRecordForSliceMode(int32_t sliceMode) {
  const int32_t mbaff = (sliceMode & kD2ModeMbaff) != 0 ? 1 : 0;
  const int32_t cabac = (sliceMode & kD2ModeCabac) != 0 ? 1 : 0;
  const int32_t group = 2 * mbaff + cabac;
  int32_t kind;
  switch ((sliceMode >> kD2ModeSliceTypeShift) & 7) {
    case 2:  // I
      kind = 0;
      break;
    case 0:  // P
      kind = 1;
      break;
    case 1:  // B
      kind = (sliceMode & kD2ModeSpatialDirect) != 0 ? 2 : 3;
      break;
    default:
      return kD2InvalidSliceType;
  }
  return 4 * group + kind;
}

D2IduroriFrontUnit::D2IduroriFrontUnit(MDLogChannels* logOwner) {
  // Every field starts zeroed; the arrays are empty that way.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  logRows = new MDLogRows(logOwner);
  scratch = static_cast<uint8_t*>(D2AllocateAligned(kD2ScratchBytes, kD2BlockAlignment));
  if (scratch == nullptr) {
    delete logRows;
    throw std::bad_alloc();
  }
  FillScratchVector(scratch, 0, 1, 1);
  FillScratchVector(scratch, 1, 2, 2);
  FillScratchVector(scratch, 2, 2, 0);
  FillScratchVector(scratch, 3, 1, 0);
  constants = &D2IduroriSharedConstants();
  std::memcpy(cabacTransition, D2CabacTransitionRows(), sizeof(cabacTransition));
  sliceIndex = -1;
  lastMbInRow = std::numeric_limits<int32_t>::max();
  lastResult = kD2NoLastResult;
  pendingSkipRun = -1;
}

D2IduroriFrontUnit::~D2IduroriFrontUnit() {
  delete ownedNalSource;
  D2FreeAligned(scratch, kD2BlockAlignment);
  D2ArrayFree(topNeighbourBytes);
  D2ArrayFree(topCabacBytes);
  D2ArrayFree(mbPairBytes);
  D2ArrayFree(columnWords);
  delete logRows;
}

void D2IduroriFrontUnit::SetTargets(D2IduroriBackUnit* back, D2IduroriDeblockUnit* deblock) {
  backUnit = back;
  deblockUnit = deblock;
}

UlqResult D2IduroriFrontUnit::Prepare(D2IduroriPictureBlock* picture, const H2Slice& slice,
                                      int32_t sliceNumber, CRelayLogger* dumpChannel,
                                      D2IduroriBackUnit* back, D2IduroriDeblockUnit* deblock) {
  UlqResult result = SizeForPicture(picture);
  if (result != 0) return result;
  result = SetUpSlice(slice, sliceNumber, dumpChannel);
  if (result != 0) return result;
  SetTargets(back, deblock);
  claimsAlone = 0;
  notesVectors = 0;
  rowDone = nullptr;
  rowOwner = nullptr;
  colocatedMbEnd = picSizeInMbs;
  return 0;
}

int32_t D2IduroriFrontUnit::GetKernelRecord() const {
  return D2KernelRecordForSliceMode(sliceMode);
}

void D2IduroriFrontUnit::BindSliceData(CNALSource* source, bool privateCopy) {
  if (!privateCopy) {
    bitSource = source;
    return;
  }
  delete ownedNalSource;
  ownedNalSource = nullptr;
  if (source != nullptr) {
    try {
      ownedNalSource = new CNALSource(*source);
    } catch (const std::bad_alloc&) {
      ownedNalSource = nullptr;
    }
  }
  bitSource = ownedNalSource;
}

void D2IduroriFrontUnit::FinishSlice(int32_t firstAddr, int32_t endAddr) {
  if (endAddr > 0 && deblockUnit != nullptr) deblockUnit->AddProgress(firstAddr, endAddr);
  delete ownedNalSource;
  ownedNalSource = nullptr;
  bitSource = nullptr;
}

// ---------------------------------------------------------------------------
// Reconstruction context

D2IduroriBackUnit::D2IduroriBackUnit(MDLogChannels* logOwner) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // A context whose blocks are missing reports it through IsValid: the task
  // pool then refuses the task rather than letting a kernel run on it.
  mbRing.Create(kD2MbRingUnit, kD2MbRingSize, kD2MbRingReserve, -1);
  predOpRing.Create(kD2PredOpRingUnit, kD2PredOpRingSize, kD2PredOpRingReserve, -1);
  logRows = new MDLogRows(logOwner);
  sliceGroupCache = new H2SliceGroupInfo();
  constants = &D2IduroriSharedConstants();
  work = static_cast<uint8_t*>(D2AllocateAligned(kD2BackWorkBytes, kD2BlockAlignment));
  if (work != nullptr) {
    const int16_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::memcpy(work, ones, sizeof(ones));
  }
}

D2IduroriBackUnit::~D2IduroriBackUnit() {
  D2FreeAligned(work, kD2BlockAlignment);
  for (H2WeightedPredVars& set : weightedPred) {
    D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
    set.entries = nullptr;
  }
  D2ArrayFree(sliceGroupMap);
  for (CIntArray& map : nextMbMaps) D2ArrayFree(map);
  delete sliceGroupCache;
  delete logRows;
  predOpRing.Destroy();
  mbRing.Destroy();
}

bool D2IduroriBackUnit::IsValid() const {
  return mbRing.storage != nullptr && predOpRing.storage != nullptr && work != nullptr;
}

UlqResult D2IduroriBackUnit::SizeForPicture(int32_t width, int32_t height) {
  widthInMbs = width;
  paddedWidthInMbs = (width + 3) & ~1;
  picSizeInMbs = width * height;
  heightInMbs = height;
  rowFollow = 0;
  return 0;
}

UlqResult D2IduroriBackUnit::Prepare(int32_t width, int32_t height, const H2Picture& current,
                                     const H2Slice& slice, int32_t sliceModeWord,
                                     int32_t sliceNumber, const H2RefPicLists* lists,
                                     D2IduroriDeblockUnit* deblock) {
  UlqResult result = SizeForPicture(width, height);
  if (result != 0) return result;
  result = SetUpSlice(current, slice, sliceModeWord, sliceNumber, lists);
  if (result != 0) return result;
  SetDeblockUnit(deblock);
  return 0;
}

void D2IduroriBackUnit::SetDeblockUnit(D2IduroriDeblockUnit* deblock) { deblockUnit = deblock; }

// ---------------------------------------------------------------------------
// Single-pass context

D2IduroriSingleUnit::D2IduroriSingleUnit(MDLogChannels* logOwner)
    : front(logOwner), back(logOwner) {}

// ---------------------------------------------------------------------------
// Loop-filter context

D2IduroriDeblockUnit::D2IduroriDeblockUnit(MDLogChannels* logOwner) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  stats.Clear();
  logRows = new MDLogRows(logOwner);
  constants = &D2IduroriSharedConstants();
  pictureFlag = 1;
  // Without the block every walk builds its tables afresh.
  walkTables = D2AllocateAligned(kD2DeblockTablesBytes, 64);
}

D2IduroriDeblockUnit::~D2IduroriDeblockUnit() {
  D2FreeAligned(walkTables, 64);
  D2ArrayFree(transformSizes);
  D2ArrayFree(refIdentities[1]);
  D2ArrayFree(refIdentities[0]);
  D2ArrayFree(macroblocks);
  delete logRows;
}

UlqResult D2IduroriDeblockUnit::SetUpPicture(const H2Picture& picture, const H2Slice& firstSlice,
                                             int32_t width, int32_t height) {
  // Whatever follows, no walk takes the tables of the last picture.
  if (++tablesSerial == 0) tablesSerial = 1;
  widthInMbs = width;
  pictureStructure =
      ((firstSlice.field_pic_flag ? 1 : 0) | (firstSlice.bottom_field_flag ? 2 : 0) | (firstSlice.mbaffFrame ? 4 : 0))
      << 5;
  const int64_t entries = int64_t((width + 3) & ~1) * ((height + 3) & ~1);
  if (width < 0 || height < 0 || entries > std::numeric_limits<int32_t>::max()) {
    return kResultOutOfMemory;
  }
  UlqResult result = D2ArraySetCount(macroblocks, int32_t(entries));
  if (result != 0) return result;
  // A position that no slice of this picture writes must not keep the entry
  // of an earlier picture: its slice number could look decoded and the
  // filter would run on it.
  D2IduroriMacroblock undecoded;
  std::memcpy(&undecoded, &kD2UndecodedMacroblock, sizeof(undecoded));
  std::fill(macroblocks.items, macroblocks.items + macroblocks.count, undecoded);
  result = D2ArraySetCount(transformSizes, int32_t(entries));
  if (result != 0) return result;
  std::memset(transformSizes.items, 0, size_t(entries));

  const int32_t counts[2] = {std::clamp(picture.refIdCount0, 0, H2Picture::kMaxRefIds),
                             std::clamp(picture.refIdCount1, 0, H2Picture::kMaxRefIds)};
  const int32_t* identities[2] = {picture.refIds0, picture.refIds1};
  for (int32_t list = 0; list < 2; ++list) {
    result = D2ArraySetCount(refIdentities[list], counts[list]);
    if (result != 0) return result;
    std::copy(identities[list], identities[list] + counts[list], refIdentities[list].items);
  }
  // The slice and loop-filter kernels read the picture through the planar
  // buffer's D2IduroriVarSet views; without planes there are none, and the
  // kernels leave the picture alone.
  H2FrameBuffer* buffer = picture.frameBuffer.Get();
  varSets = buffer != nullptr && buffer->planar ? buffer->planar->VarSets() : nullptr;
  std::atomic_ref<int32_t>(maxMbEnd).store(0, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(decodedMbs).store(0, std::memory_order_relaxed);
  sliceCount = 0;
  filterRows[0] = filterRows[1] = 0;
  return 0;
}

UlqResult D2IduroriDeblockUnit::AddSlice(const H2Slice& slice, int32_t sliceNumber,
                                         const H2RefPicLists* list) {
  if (sliceNumber < 0 || sliceNumber >= 256) return kD2TooManySlices;
  const H2PictureParSet* pps = slice.pps.Get();
  const int32_t cbOffset = pps != nullptr ? pps->chroma_qp_index_offset + 12 : 12;
  const int32_t crOffset = pps != nullptr ? pps->second_chroma_qp_index_offset + 12 : 12;
  D2IduroriSlice& entry = slices[sliceNumber];
  entry.sliceInfo = uint16_t(slice.sliceType | (cbOffset << 3) | (crOffset << 8));
  entry.filterParams = uint16_t(slice.deblocking[0] | (slice.deblocking[1] << 8));
  // A loop filter following the rows may be walking the picture: it reads
  // the count, and the entry it publishes, as they were when the rows it
  // filters were reconstructed.
  std::atomic_ref<int32_t> count(sliceCount);
  count.store(std::max(count.load(std::memory_order_relaxed), sliceNumber + 1), std::memory_order_release);
  if (list != nullptr && (list->counts[0] > 0 || list->counts[1] > 0)) {
    std::atomic_ref<int32_t>(stats.flaggedSlices).fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

void D2IduroriDeblockUnit::AddProgress(int32_t firstAddr, int32_t endAddr) {
  std::atomic_ref<int32_t>(decodedMbs).fetch_add(endAddr - firstAddr, std::memory_order_acq_rel);
  std::atomic_ref<int32_t> highest(maxMbEnd);
  int32_t seen = highest.load(std::memory_order_acquire);
  while (seen < endAddr &&
         !highest.compare_exchange_weak(seen, endAddr, std::memory_order_acq_rel)) {
  }
}
