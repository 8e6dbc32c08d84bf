// The macroblock loop of the reconstruction kernels (I, P and B slices of
// pictures of one structure or of frames in macroblock pairs), the ring
// reader, the entries and the struct report.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <atomic>
#include <cstdint>

#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/back/back_whole_copy.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/kernel_prefetch.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2BACK::KERNEL_NS {
namespace {

constexpr int32_t kModeFieldPic = 1 << 5;
constexpr int32_t kModeBottomField = 1 << 6;

int32_t LoadAcquire(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

// RingNextRecord and RingConsume, expanded in the macroblock loop: a few
// instructions each, two or three times a macroblock, that a call would
// double.
//
// *writeSeen is a write position the writer had: the records before it
// are published. The writer's position is loaded again only once the
// reader has caught up with it, so that its line, which the writer stores
// every macroblock, crosses from the writer's core only when the reader
// runs out of what it knew of.
//
// Asking ahead for the records already published (up to 2 KB past the one
// in hand) and for the next record's operations measured no faster with
// four workers, where the records come from the parse's core: within
// 0.06 ms a picture either way, paired in one process.
[[gnu::always_inline]] inline int32_t BackRingNextRecord(const D2IduroriRing& ring, int32_t* writeSeen) {
  if (ring.storage == nullptr) return -1;
  if (*writeSeen != ring.readPos) return ring.readPos;
  *writeSeen = LoadAcquire(ring.writePos);
  return *writeSeen == ring.readPos ? -1 : ring.readPos;
}

[[gnu::always_inline]] inline void BackRingConsume(D2IduroriRing& ring, int32_t units) {
  int32_t next = ring.readPos + units;
  std::atomic_ref<int32_t> wrapMark(ring.wrapMark);
  if (next >= wrapMark.load(std::memory_order_relaxed)) {
    wrapMark.store(ring.size, std::memory_order_relaxed);
    next = 0;
  }
  std::atomic_ref<int32_t>(ring.readPos).store(next, std::memory_order_release);
}

// Where a walk through the rows stands: the row and the index of its first
// column.
struct BackRowWalk {
  int32_t row = 0;
  int32_t start = 0;
};

// The column of index (a macroblock, or a pair in a frame of pairs) in
// rows of width; the row only grows within a call, as the addresses do, so
// no index is divided (nor the row multiplied).
int32_t BackWalkRow(int32_t index, int32_t width, BackRowWalk* walk) {
  int32_t x = index - walk->start;
  while (x >= width) {
    ++walk->row;
    walk->start += width;
    x -= width;
  }
  return x;
}

// Where a macroblock lies: the view (0 frame, 1 top field, 2 bottom field),
// its column and its row in that view.
struct BackPlace {
  int32_t view;
  int32_t x;
  int32_t y;
};

// A macroblock of a frame in macroblock pairs (pair addr >> 1 in pair row
// pairRow->row): a frame macroblock at frame row 2 r + (addr & 1), a field
// macroblock at row r of its field, the top macroblock of the pair in the
// top field, the bottom one in the bottom field.
BackPlace LocatePairMacroblock(int32_t addr, uint32_t flags, int32_t width, BackRowWalk* pairRow) {
  const int32_t x = BackWalkRow(addr >> 1, width, pairRow);
  const int32_t bottom = addr & 1;
  if ((flags & kRecordField) != 0) return BackPlace{1 + bottom, x, pairRow->row};
  return BackPlace{0, x, 2 * pairRow->row + bottom};
}

// The prefetch loops below are unrolled: as loops each prefetch took a
// counter, an add and a branch of its own, every macroblock.

// One list's share of BackPrefetchAhead: its first tile's luma rows when
// the list has luma operations (luma..lumaEnd), its first chroma block's
// rows when it has chroma ones with planes.
[[gnu::always_inline]] inline void BackPrefetchListAhead(const D2IduroriPredOp* luma, const D2IduroriPredOp* lumaEnd,
                                                         const D2IduroriPredOp* chroma,
                                                         const D2IduroriPredOp* chromaEnd, int64_t lumaOffset,
                                                         int64_t lumaPitch, int64_t chromaOffset,
                                                         int64_t chromaPitch) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToRead;
  if (lumaEnd > luma) {
    const uintptr_t row = reinterpret_cast<uintptr_t>(luma->lumaSource) + uintptr_t(lumaOffset);
#pragma GCC unroll 4
    for (int64_t r = 0; r < 4; ++r) PrefetchToRead(row + uintptr_t(r * lumaPitch));
  }
  if (chromaEnd > chroma && chroma->cbSource != nullptr) {
    const uintptr_t cb = reinterpret_cast<uintptr_t>(chroma->cbSource) + uintptr_t(chromaOffset);
    const uintptr_t cr = reinterpret_cast<uintptr_t>(chroma->crSource) + uintptr_t(chromaOffset);
#pragma GCC unroll 2
    for (int64_t r = 0; r < 2; ++r) {
      PrefetchToRead(cb + uintptr_t(r * chromaPitch));
      PrefetchToRead(cr + uintptr_t(r * chromaPitch));
    }
  }
}

// Asks for the reference rows that the macroblocks four to the right will
// read if they move as this one does (its first tile and chroma block of
// each list), a quarter of those rows per macroblock, as the single pass
// asks for them: the rows of consecutive macroblocks share cache lines, and
// a line asked for this early is there when they come. Addresses are
// integers (a source far outside the picture points nowhere); a prefetch
// never faults. Inlined by force and prefetching directly: GCC takes a
// function of nothing but prefetches for a pure one and drops its calls.
//
// The two lists written out (list 1's runs start where list 0's end): as a
// loop over the lists, the cursors and offsets went through the stack.
// Asking for the luma rows eight macroblocks on instead measured no faster
// with four workers.
[[gnu::always_inline]] inline void BackPrefetchAhead(const D2IduroriPredOnlyMB* record,
                                                     const D2IduroriPredOp* first, int32_t x, int64_t lumaPitch,
                                                     int64_t chromaPitch) {
  const int64_t quarter = x & 3;
  const int64_t lumaOffset = 4 * quarter * lumaPitch + 64;
  const int64_t chromaOffset = 2 * quarter * chromaPitch + 64;
  const D2IduroriPredOp* const luma0 = record->predOps[0].lumaEnd;
  const D2IduroriPredOp* const chroma0 = record->predOps[0].chromaEnd;
  BackPrefetchListAhead(first, luma0, first, chroma0, lumaOffset, lumaPitch, chromaOffset, chromaPitch);
  BackPrefetchListAhead(luma0, record->predOps[1].lumaEnd, chroma0, record->predOps[1].chromaEnd, lumaOffset,
                        lumaPitch, chromaOffset, chromaPitch);
}

// Asks for the reference words (two rows of two a macroblock, per list)
// that a weighted slice's macroblocks read, every eighth macroblock those
// of the one kRefWordsAhead to the right (a line holds sixteen
// macroblocks' words): the parse wrote them a picture's records ago, and
// each macroblock's weights wait for them.
constexpr int32_t kRefWordsAhead = 8;

[[gnu::always_inline]] inline void BackPrefetchRefWords(const D2IduroriVarSet& view, int32_t x, int32_t y) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToRead;
  if ((x & 7) != 0) return;
  const int64_t pitch = 2 * int64_t(view.motionStride);
  const int64_t offset = int64_t(y + 1) * 2 * pitch + 2 * int64_t(x + 1 + kRefWordsAhead);
  for (const int16_t* words : {view.refWordsL0, view.refWordsL1}) {
    if (words == nullptr) continue;
    const uintptr_t row = reinterpret_cast<uintptr_t>(words) + uintptr_t(2 * offset);
    PrefetchToRead(row);
    PrefetchToRead(row + uintptr_t(2 * pitch));
  }
}

// Asks, owned, for the picture lines that the macroblocks to the right will
// write, as the single pass asks for its output: the luma lines of the next
// four macroblocks (a line is four macroblocks wide) and the chroma lines of
// the next eight, the lines just past this macroblock's. Each macroblock asks
// for its share, four luma rows and one row of each chroma plane (the rows
// of its place in the group of four or eight), rather than every fourth
// macroblock asking for sixteen to thirty-two lines at once: with four
// workers, whose copies of whole macroblocks wait on these lines and on the
// reference rows, the reconstruction's share of their time came out about
// 4 % lower. Inlined by force and prefetching directly, for the reason
// above.
[[gnu::always_inline]] inline void BackPrefetchOutput(uint8_t* luma, uint8_t* cb, uint8_t* cr, int32_t x,
                                                      int32_t width, int64_t lumaPitch, int64_t chromaPitch) {
  using H2KERNELLINES::KERNEL_NS::PrefetchToWrite;
  if ((x | 3) + 1 < width) {
    const uintptr_t row = reinterpret_cast<uintptr_t>(luma) + uintptr_t(4 * int64_t(x & 3) * lumaPitch + 64);
#pragma GCC unroll 4
    for (int64_t r = 0; r < 4; ++r) PrefetchToWrite(row + uintptr_t(r * lumaPitch));
  }
  if ((x | 7) + 1 < width) {
    const uintptr_t offset = uintptr_t(int64_t(x & 7) * chromaPitch + 64);
    PrefetchToWrite(reinterpret_cast<uintptr_t>(cb) + offset);
    PrefetchToWrite(reinterpret_cast<uintptr_t>(cr) + offset);
  }
}

// The reference rows (of a frame that follows its rows, see
// h264/dpb/row_progress.h) that an inter macroblock in row y of a frame
// reads: from the largest vertical vector of its sixteen blocks in list 0
// (and list 1 with both), which the parse noted in the record, the last
// luma line the six-tap filter reads (three below the block) and the last
// chroma line the bilinear filter reads (one below), each one line further
// for reads that run past a line's end, clamped into the frame as the
// fetches clamp; then the rows whose filtering leaves those lines final.
[[gnu::always_inline]] inline int32_t BackRowsNeeded(const D2IduroriMBInfo& info, int32_t y, bool bothLists,
                                                     int32_t height) {
  const int32_t mvy = info.mvyMost[bothLists ? 1 : 0];
  // Plain comparisons: a library template here would be one symbol for
  // both builds.
  // (Shifts of values made non-negative first.)
  int32_t lumaLast = 16 * y + 15 + (mvy >> 2) + 3 + 1;
  lumaLast = lumaLast < 0 ? 0 : lumaLast;
  int32_t chromaLast = 8 * y + 7 + (mvy >> 3) + 1 + 1;
  chromaLast = chromaLast < 0 ? 0 : chromaLast;
  const int32_t lumaRows = ((lumaLast + 3) >> 4) + 1;
  const int32_t chromaRows = ((chromaLast + 1) >> 3) + 1;
  const int32_t rows = lumaRows > chromaRows ? lumaRows : chromaRows;
  // A line past the frame's last is read as the last one.
  return rows < height ? rows : height;
}

// What the unit's caller set for a call of the macroblock loop, asked once
// rather than per macroblock: the ring's stores and loads that order the
// records keep the compiler from holding the unit's fields in registers.
struct BackCallSettings {
  int32_t width;
  int32_t heightInMbs;
  int32_t refRowsReady;
  bool followRefs;
  bool rowStops;
  bool boundedRows;
  bool bothLists;
};

// The reference rows an inter macroblock in row y waits for when the call
// follows them and not all of them are ready yet; 0 when it may go on.
[[gnu::always_inline]] inline int32_t BackRowsMissing(const BackCallSettings& call, const D2IduroriMBInfo& info,
                                                      int32_t y) {
  if (!call.followRefs) return 0;
  // Without vectors to bound the reads, every row.
  const int32_t needed =
      call.boundedRows ? BackRowsNeeded(info, y, call.bothLists, call.heightInMbs) : call.heightInMbs;
  return needed > call.refRowsReady ? needed : 0;
}

// The call's result when the record of the macroblock at addr waits for
// needed reference rows: the record stays in the ring, and the call after
// the wait begins there.
int32_t BackWaitForRows(D2IduroriBackUnit* unit, int32_t needed, int32_t addr) {
  unit->rowsNeeded = needed;
  unit->starved = kD2BackWaitRows;
  return addr;
}

// The macroblock at addr done: true with *to the next one's address when
// the call goes on, false with *to the call's result when it ends there (the
// slice or the parse's records end, or its row when the call stops at row
// ends; x the macroblock's column).
[[gnu::always_inline]] inline bool BackMacroblockDone(D2IduroriBackUnit* unit, const BackCallSettings& call,
                                                      int32_t addr, int32_t x, int32_t* to) {
  unit->doneMbEnd = addr + 1;
  const int32_t next = unit->nextMbMap[addr];
  const int32_t end = LoadAcquire(unit->parseEndPos);
  // A map that does not lead on ended the parse here too.
  if (next <= addr) {
    *to = end > unit->picSizeInMbs ? end : unit->picSizeInMbs;
    return false;
  }
  *to = next;
  if (next >= end) return false;
  if (call.rowStops && x == call.width - 1) {
    unit->starved = kD2BackRowEnd;
    return false;
  }
  return true;
}

// The records from *addr on (of a slice of pictures of one structure, in
// view) that one list predicts whole, luma and chroma lying in the
// reference planes (BackPlainCopyList), copied one after the other in a
// loop of their own: most records of the service's P pictures are such
// skipped macroblocks, which come in runs, and in the macroblock loop,
// among the values all its other kinds of record keep, the copy's
// pointers and counter went through the stack. Returns -1, with *addr
// (and *row, *recordsWritten) at the first record not copied or not yet
// published, which the macroblock loop takes; else the call's result, as
// the loop returns it. Not inlined, for registers of its own. Each record
// is prefetched for as BackPrefetchAhead prefetches it, its one list
// alone.
//
// The copy's rows take fourteen registers, so what the loop keeps beside
// them goes through the stack. On the 1080p P clip (1651 M instructions
// for the two-pass decode), these were measured on one thread, paired
// with the form here, and none was faster:
// - output origins stepped 16 and 8 samples along a row, instead of being
//   formed from the column and row: 1.0 M more instructions (the three
//   pointers went through the stack);
// - the rings' unit sizes taken as constants, and the last reference
//   indices of each list found plain kept so that the next record only
//   compares them: 1.9 M fewer instructions, the same time;
// - the reference rows asked for 8, 12 or 16 macroblocks ahead (the
//   chroma rows 16 too), or the output lines 8 ahead: the same time.
// Most of the loop's time samples fall on the copy's loads of the
// reference rows, however far ahead those are asked for.
[[gnu::noinline]] int32_t BackCopyRun(D2IduroriBackUnit* unit, const BackCallSettings& call,
                                      const D2IduroriVarSet& view, const BackWeightPlan& plan, int32_t* addrAt,
                                      BackRowWalk* rowAt, int32_t* recordsWritten) {
  D2IduroriRing& mbRing = unit->mbRing;
  D2IduroriRing& opRing = unit->predOpRing;
  // Neither the rings' storage nor the picture moves within a call: held
  // here, they are not loaded again after each store that orders the ring.
  const uint8_t* const records = mbRing.storage;
  const int64_t recordUnit = mbRing.unitSize;
  const uint8_t* const operations = opRing.storage;
  const int64_t operationUnit = opRing.unitSize;
  const int64_t lumaPitch = view.lumaPitch;
  const int64_t chromaPitch = view.chromaPitch;
  int32_t addr = *addrAt;
  BackRowWalk row = *rowAt;
  int32_t result = -1;
  for (;;) {
    int32_t at = mbRing.readPos;
    if (at == *recordsWritten) {
      at = BackRingNextRecord(mbRing, recordsWritten);
      if (at < 0) break;
    }
    const auto* record = reinterpret_cast<const D2IduroriPredOnlyMB*>(records + at * recordUnit);
    const int32_t list = BackPlainCopyList(plan, record);
    if (list < 0) break;
    const int32_t x = BackWalkRow(addr, call.width, &row);
    const int32_t needed = BackRowsMissing(call, record->info, row.row);
    if (needed != 0) {
      result = BackWaitForRows(unit, needed, addr);
      break;
    }
    uint8_t* luma = view.lumaBase + 16 * int64_t(x) + 16 * int64_t(row.row) * lumaPitch;
    uint8_t* cb = view.cbBase + 8 * int64_t(x) + 8 * int64_t(row.row) * chromaPitch;
    uint8_t* cr = view.crBase + 8 * int64_t(x) + 8 * int64_t(row.row) * chromaPitch;
    BackPrefetchOutput(luma, cb, cr, x, call.width, lumaPitch, chromaPitch);
    const auto* first = reinterpret_cast<const D2IduroriPredOp*>(operations + opRing.readPos * operationUnit);
    // List 1's runs start where list 0's end; neither of the list's runs is
    // empty, and its chroma has planes.
    const D2IduroriPredOp* ops = list == 0 ? first : record->predOps[0].lumaEnd;
    const D2IduroriPredOp* chromaOps = list == 0 ? first : record->predOps[0].chromaEnd;
    const int64_t quarter = x & 3;
    BackPrefetchListAhead(ops, ops + 1, chromaOps, chromaOps + 1, 4 * quarter * lumaPitch + 64, lumaPitch,
                          2 * quarter * chromaPitch + 64, chromaPitch);
    const uint8_t* const lumaSource = ops->lumaSource;
    const uint8_t* const cbSource = chromaOps->cbSource;
    const uint8_t* const crSource = chromaOps->crSource;
    // The record and its operations are read: their units go back to the
    // parse before the copy, which then keeps fewer values beside its own.
    const D2IduroriPredOp* end = record->predOps[1].lumaEnd > record->predOps[1].chromaEnd
                                     ? record->predOps[1].lumaEnd
                                     : record->predOps[1].chromaEnd;
    if (end > first) BackRingConsume(opRing, int32_t(end - first));
    BackRingConsume(mbRing, H2FRONT::kPredOnlyRecordUnits);
    H2SINGLE::KERNEL_NS::InterCopyMacroblockRows(lumaSource, cbSource, crSource, chromaPitch, luma, cb, cr, lumaPitch,
                                                 chromaPitch);
    int32_t to;
    if (!BackMacroblockDone(unit, call, addr, x, &to)) {
      result = to;
      break;
    }
    addr = to;
  }
  *addrAt = addr;
  *rowAt = row;
  return result;
}

template <bool kInter, bool kPairs>
int32_t BackReconstructSlice(D2IduroriBackUnit* unit) {
  int32_t addr = unit->progressPos;
  const D2IduroriDeblockUnit* deblock = unit->deblockUnit;
  const int32_t width = unit->widthInMbs;
  // Without the picture's views or the map there is nothing to write into:
  // the slice is over for this kernel.
  if (deblock == nullptr || deblock->varSets == nullptr || unit->nextMbMap == nullptr || width <= 0) {
    const int32_t end = LoadAcquire(unit->parseEndPos);
    return end > addr ? end : addr;
  }
  const auto* views = reinterpret_cast<const D2IduroriVarSet*>(deblock->varSets + kH2VarSetHeaderBytes);
  // Slices of pictures of one structure take their view once; a frame of
  // pairs takes it per macroblock. (Pairs only exist in frames.)
  const int32_t fieldPicture = (unit->sliceMode & kModeFieldPic) != 0 ? 1 : 0;
  const int32_t bottom = (unit->sliceMode & kModeBottomField) != 0 ? 1 : 0;
  const D2IduroriVarSet sliceView = views[kPairs ? 0 : fieldPicture + (fieldPicture & bottom)];
  D2IduroriRing& mbRing = unit->mbRing;
  D2IduroriRing& opRing = unit->predOpRing;
  BackRowWalk row;
  // The weight tables are the slice's: what they decide alone is found once
  // per structure, and kept in the unit for the slice's later calls when
  // its set-up allows. The call reads its own copy: the unit's line is
  // shared with the fields the parse publishes while the call runs.
  BackWeightPlan plans[3] = {};
  if constexpr (kInter) {
    constexpr int32_t kStructures = kPairs ? 3 : 1;
    if (unit->weightPlansKept == 0 || unit->weightPlansMade < kStructures) {
      for (int32_t structure = 0; structure < kStructures; ++structure) {
        unit->weightPlans[structure] = PlanStructureWeights(*unit, structure);
      }
      if (unit->weightPlansKept != 0) unit->weightPlansMade = kStructures;
    }
    for (int32_t structure = 0; structure < kStructures; ++structure) plans[structure] = unit->weightPlans[structure];
  }
  const int32_t rowFollow = unit->rowFollow;
  BackCallSettings call;
  call.width = width;
  call.heightInMbs = unit->heightInMbs;
  call.refRowsReady = unit->refRowsReady;
  call.followRefs = kInter && !kPairs && (rowFollow & kD2BackRowRefs) != 0;
  call.rowStops = !kPairs && (rowFollow & kD2BackRowStops) != 0;
  call.boundedRows = sliceView.vectorsL0 != nullptr && sliceView.vectorsL1 != nullptr;
  call.bothLists = (rowFollow & kD2BackRowBothLists) != 0;
  const bool wholeKernels = kInter && BackWholeKernels(*unit);
  uint8_t* const work = unit->work;
  // The forms of the last whole macroblock combined, found anew by each
  // call: the weight table may change between calls.
  BackWholeForms wholeForms;
  wholeForms.key = 0;
  // The operations of a record are published before it: its record's
  // publication stands for them.
  int32_t recordsWritten = mbRing.readPos;
  for (;;) {
    const int32_t at = BackRingNextRecord(mbRing, &recordsWritten);
    if (at < 0) {
      unit->starved = 1;
      return addr;
    }
    const auto* record =
        reinterpret_cast<const D2IduroriPredOnlyMB*>(mbRing.storage + int64_t(at) * mbRing.unitSize);
    if constexpr (kInter && !kPairs) {
      if (wholeKernels && BackPlainCopyList(plans[0], record) >= 0) {
        const int32_t result = BackCopyRun(unit, call, sliceView, plans[0], &addr, &row, &recordsWritten);
        if (result >= 0) return result;
        continue;
      }
    }
    const uint32_t flags = record->info.mbFlags;
    BackPlace place;
    if constexpr (kPairs) {
      place = LocatePairMacroblock(addr, flags, width, &row);
    } else {
      const int32_t x = BackWalkRow(addr, width, &row);
      place = BackPlace{0, x, row.row};
    }
    const D2IduroriVarSet& view = kPairs ? views[place.view] : sliceView;
    uint8_t* luma = view.lumaBase + 16 * int64_t(place.x) + 16 * int64_t(place.y) * view.lumaPitch;
    uint8_t* cb = view.cbBase + 8 * int64_t(place.x) + 8 * int64_t(place.y) * view.chromaPitch;
    uint8_t* cr = view.crBase + 8 * int64_t(place.x) + 8 * int64_t(place.y) * view.chromaPitch;
    BackPrefetchOutput(luma, cb, cr, place.x, width, view.lumaPitch, view.chromaPitch);
    if constexpr (kInter && !kPairs) {
      if ((flags & H2FRONT::kRecordIntra) == 0) {
        const int32_t needed = BackRowsMissing(call, record->info, place.y);
        if (needed != 0) return BackWaitForRows(unit, needed, addr);
      }
    }
    if ((flags & H2FRONT::kRecordIntra) != 0) {
      // Every neighbour, the above-left sample of a bottom frame macroblock
      // beside a field pair included, is the sample next to the macroblock
      // in its own view, as the single pass reads it.
      ReconstructIntraRecord(record, luma, cb, cr, view.lumaPitch, view.chromaPitch, unit->constants);
    } else if constexpr (kInter) {
      const auto* first =
          reinterpret_cast<const D2IduroriPredOp*>(opRing.storage + int64_t(opRing.readPos) * opRing.unitSize);
      BackPrefetchAhead(record, first, place.x, view.lumaPitch, view.chromaPitch);
      // Slices without pairs weight with the table of their picture,
      // whatever its structure.
      const int32_t structure = kPairs ? place.view : 0;
      // Records that note their reference indices read no reference word.
      if (plans[structure].weighted && (record->info.opMap & H2FRONT::kOpMapRefIdx) == 0) {
        BackPrefetchRefWords(view, place.x, place.y);
      }
      // The commonest records, a skipped macroblock copied whole and a
      // whole one of both lists (or weighted) combined straight from the
      // reference rows, are written here; every other one goes through the
      // call (which tries the copy and the combination again, failing at
      // their first tests).
      if (!wholeKernels || (!BackCopyWholeRecord(*unit, plans[structure], record, first, work, luma, cb, cr,
                                                 view.lumaPitch, view.chromaPitch) &&
                            !BackCombineWholeRecord(*unit, plans[structure], structure, &wholeForms, record, first,
                                                    work, luma, cb, cr, view.lumaPitch, view.chromaPitch))) {
        ReconstructPlannedInterRecord(*unit, plans[structure], structure, view, place.x, place.y, work, record,
                                      first, luma, cb, cr, view.lumaPitch, view.chromaPitch);
      }
      const D2IduroriPredOp* end = record->predOps[1].lumaEnd > record->predOps[1].chromaEnd
                                       ? record->predOps[1].lumaEnd
                                       : record->predOps[1].chromaEnd;
      if (end > first) BackRingConsume(opRing, int32_t(end - first));
    }
    BackRingConsume(mbRing, (flags & H2FRONT::kRecordFull) != 0 ? H2FRONT::kFullRecordUnits
                                                                 : H2FRONT::kPredOnlyRecordUnits);
    int32_t to;
    if (!BackMacroblockDone(unit, call, addr, place.x, &to)) return to;
    addr = to;
  }
}

// An entry: the kernel's result kept in the unit and returned.
template <bool kInter, bool kPairs>
int32_t BackEntry(D2IduroriBackUnit* unit) {
  const int32_t result = BackReconstructSlice<kInter, kPairs>(unit);
  unit->result = result;
  return result;
}

}  // namespace

int32_t RingNextRecord(const D2IduroriRing& ring, int32_t* writeSeen) { return BackRingNextRecord(ring, writeSeen); }

void RingConsume(D2IduroriRing& ring, int32_t units) { BackRingConsume(ring, units); }

int32_t EntryReconstructI(D2IduroriBackUnit* unit) { return BackEntry<false, false>(unit); }
int32_t EntryReconstructP(D2IduroriBackUnit* unit) { return BackEntry<true, false>(unit); }
int32_t EntryReconstructB(D2IduroriBackUnit* unit) { return BackEntry<true, false>(unit); }
int32_t EntryReconstructIMbaff(D2IduroriBackUnit* unit) { return BackEntry<false, true>(unit); }
int32_t EntryReconstructPMbaff(D2IduroriBackUnit* unit) { return BackEntry<true, true>(unit); }
int32_t EntryReconstructBMbaff(D2IduroriBackUnit* unit) { return BackEntry<true, true>(unit); }

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) record->sizes[i] = kD2KernelStructSizes[i];
}

}  // namespace H2BACK::KERNEL_NS
