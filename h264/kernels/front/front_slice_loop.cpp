// The CAVLC parse kernels of I and P slices (records 0 and 1 of H2_FRONT):
// the macroblock loop of the single-pass kernels with its syntax, motion and
// residual stages, writing macroblock records and prediction operations
// into the rings of the paired reconstruction context instead of samples
// into the picture; the ring writer; the entries and the struct report.
//
// Compiled once per build; everything lives in the build's namespace or an
// anonymous one.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

#include "codec/bit_source.h"
#include "h264/kernels/d2idurori_struct_sizes.h"
#include "h264/kernels/kernel_prefetch.h"
#include "h264/kernels/single/single_cabac_engine.h"
#include "h264/kernels/single/single_cabac_skip.h"
#include "h264/kernels/single/single_clear.h"
#include "h264/kernels/single/single_loop_steps.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/front/front_skip_moved.h"
#include "h264/kernels/single/single_recon.h"
#include "h264/kernels/single/single_skip_vector.h"
#include "h264/kernels/single/single_state.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace H2FRONT::KERNEL_NS {
namespace {

namespace single = H2SINGLE::KERNEL_NS;
using H2SINGLE::SingleBiPartition;
using H2SINGLE::SingleBits;
using H2SINGLE::SingleMacroblock;
using H2SINGLE::SinglePartition;
using H2SINGLE::SingleSlice;

// Type descriptor entries of P_Skip and B_Skip.
constexpr int32_t kPSkipDescriptor = 55;
constexpr int32_t kBSkipDescriptor = 56;
// total_coeff cache value of an I_PCM block.
constexpr uint8_t kPcmTotalCoeff = 16;
// Coded-block cache bytes of CABAC slices: both nibbles not available, and
// I_PCM (counts as coded).
constexpr uint8_t kCabacNotAvailable = 0x44;
constexpr uint8_t kCabacPcm = 0x22;
constexpr int32_t kCabacLeftMvdBytes = 16;
constexpr int32_t kCabacTopMvdBytes = 16;
constexpr int32_t kPcmSamples = 384;

int32_t LoadAcquire(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

// RingHasRoom and RingPublish, expanded in the macroblock loops: a few
// instructions each, twice a macroblock, that a call would double.
//
// *readSeen is a read position the reader had (loaded at the call's start
// or since): the room it leaves is room still, as the reader only frees
// more. The reader's position is loaded again only when that room is short
// of the reserve: its line, which the reader writes every macroblock, then
// crosses from the reader's core once per so many macroblocks rather than
// once per macroblock.
[[gnu::always_inline]] inline int32_t FrontRingFree(const D2IduroriRing& ring, int32_t readPos) {
  const int32_t free = readPos - ring.writePos;
  return free <= 0 ? free + ring.size : free;
}

[[gnu::always_inline]] inline bool FrontRingHasRoom(const D2IduroriRing& ring, int32_t* readSeen) {
  if (ring.storage == nullptr) return false;
  if (FrontRingFree(ring, *readSeen) >= ring.reserve) return true;
  *readSeen = LoadAcquire(ring.readPos);
  return FrontRingFree(ring, *readSeen) >= ring.reserve;
}

// The macroblock loops' room test: *credit counts units known to be free
// past the write position, the free units found from *readSeen less the
// units published since (a record that ends past the ring's size and
// sends the writer to 0 leaves at least that many), so that while it
// reaches the reserve the test reads neither position nor the ring's size.
// Short of it, the free units are found again as FrontRingHasRoom finds
// them. INT32_MIN: nothing known yet.
[[gnu::always_inline]] inline bool FrontRingRoomKnown(const D2IduroriRing& ring, int32_t* readSeen, int32_t* credit) {
  if (*credit >= ring.reserve) return true;
  if (!FrontRingHasRoom(ring, readSeen)) return false;
  *credit = FrontRingFree(ring, *readSeen);
  return true;
}

[[gnu::always_inline]] inline void FrontRingPublish(D2IduroriRing& ring, int32_t units) {
  int32_t next = ring.writePos + units;
  if (next >= ring.size) {
    // The reader follows to 0 once it reaches the mark; it cannot be
    // reading the mark's old value for a record of this lap, as the
    // record's publication below orders the store before its read.
    std::atomic_ref<int32_t>(ring.wrapMark).store(next, std::memory_order_relaxed);
    next = 0;
  }
  std::atomic_ref<int32_t>(ring.writePos).store(next, std::memory_order_release);
}

// The slice ends here when the bits left up to end are exactly the
// rbsp_stop_one_bit and its alignment zeros.
bool FrontAtSliceEnd(const SingleBits& bits) {
  const int32_t left = bits.end - bits.pos;
  if (left <= 0 || left > 8) return false;
  return (single::PeekWord(bits) >> 24) == 0x80u;
}

// Whether the rings have the unit sizes that the slots are addressed by.
bool FrontRingUnitsKnown(const D2IduroriBackUnit& back) {
  return back.mbRing.unitSize == kD2MbRingUnit && back.predOpRing.unitSize == kD2PredOpRingUnit;
}

// The record slot at the ring's write position.
D2IduroriPredOnlyMB* FrontRecordSlot(D2IduroriRing& ring) {
  return reinterpret_cast<D2IduroriPredOnlyMB*>(ring.storage + int64_t(ring.writePos) * kD2MbRingUnit);
}

D2IduroriPredOp* FrontOperationSlot(D2IduroriRing& ring) {
  return reinterpret_cast<D2IduroriPredOp*>(ring.storage + int64_t(ring.writePos) * kD2PredOpRingUnit);
}

// Bytes of a ring asked for, owned, from the write position on: a whole
// record with residuals, or the operations of a macroblock of many blocks.
constexpr uintptr_t kFrontRingAheadBytes = 1024;
// The lines are asked for in chunks of this many bytes, once the lines
// asked for no longer reach kFrontRingAheadBytes beyond the write
// position: most macroblocks (skipped ones, of one block) write less than
// a chunk and ask for nothing.
constexpr uintptr_t kFrontRingChunkBytes = 512;

// Asks for the ring lines that the next macroblock may write, owned, before
// its parse: the reader had them last (on another core, or long enough ago
// to have left this core's caches), and the record's stores would each wait
// for their line. `asked` is the end of the lines asked for so far, so that
// consecutive macroblocks ask only for the lines beyond; a write position
// outside the lines asked for (the ring wrapped, or the first macroblock)
// starts afresh. slot: the ring's write position (FrontRecordSlot,
// FrontOperationSlot), which the macroblock's writers take too: found
// once, rather than again from the ring's fields after stores that the
// compiler cannot tell from them.
[[gnu::always_inline]] inline void FrontAskForRing(const void* slot, uintptr_t* asked) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(slot);
  uintptr_t line = *asked;
  // Asked for up to kFrontRingAheadBytes .. + kFrontRingChunkBytes beyond
  // the write position: nothing to ask (below it the difference wraps).
  if (line - start - kFrontRingAheadBytes <= kFrontRingChunkBytes) [[likely]] {
    return;
  }
  if (line < start || line > start + kFrontRingAheadBytes + kFrontRingChunkBytes) line = start & ~uintptr_t(63);
  do {
    for (uintptr_t at = 0; at < kFrontRingChunkBytes; at += 64) H2KERNELLINES::KERNEL_NS::PrefetchToWrite(line + at);
    line += kFrontRingChunkBytes;
  } while (line < start + kFrontRingAheadBytes);
  *asked = line;
}

uint8_t FrontCbpByte(const SingleMacroblock& mb) {
  return uint8_t((mb.cbp & 0x3F) | (mb.kind == H2SINGLE::kMbI16x16 ? 0x40 : 0) | (mb.transform8x8 ? 0x80 : 0));
}

// The header of a record: type word, coded_block_pattern byte, and the
// four cursors of a macroblock without operations.
void FrontRecordHeader(D2IduroriPredOnlyMB* record, uint32_t flags, const SingleMacroblock& mb,
                       D2IduroriPredOp* cursor) {
  std::memset(static_cast<void*>(record), 0, sizeof(*record));
  record->info.mbFlags = flags;
  record->info.cbpByte = FrontCbpByte(mb);
  for (D2IduroriPredOpArray& range : record->predOps) range.lumaEnd = range.chromaEnd = cursor;
}

D2IduroriResiduals* FrontResidualArea(D2IduroriPredOnlyMB* record) {
  return &reinterpret_cast<D2IduroriFullMB*>(record)->residuals;
}

// The residual area of a full record: the groups that the macroblock's
// parse wrote (RecordResidualGroups of its cbpByte), which its own area
// holds, copied; the reconstruction reads no other.
void FrontCopyResiduals(const SingleMacroblock& mb, D2IduroriPredOnlyMB* record) {
  const D2IduroriResiduals& from = mb.residuals;
  D2IduroriResiduals& to = *FrontResidualArea(record);
  const uint32_t groups = RecordResidualGroups(FrontCbpByte(mb));
  for (int32_t b = 0; b < 4; ++b) {
    if (((groups >> b) & 1) != 0) std::memcpy(to.coeffs + 64 * b, from.coeffs + 64 * b, 64 * sizeof(int16_t));
  }
  if ((groups & kRecordChromaGroups) != 0) std::memcpy(to.chromaAc, from.chromaAc, sizeof(to.chromaAc));
}

// Whether the slice's inter records carry their reference indices: the
// reconstruction weighs a slice of one structure by table 0, and a slice
// without weights reads none.
bool FrontNotesRefIdx(const D2IduroriBackUnit& back) {
  const H2WeightedPredVars& set = back.weightedPred[0];
  return set.weightMask != 0 && set.entries != nullptr;
}

// An inter record's quadrants' reference indices, read back from the
// reference words that the macroblock's motion stage has just written
// (refIdx + 1 in bits 6-15, below them the slice bits), while they are at
// hand: the reconstruction would read them from the motion store a
// picture's records later. A list without words keeps -1. Per list, per
// quadrant, as the record's refIdx holds them.
__m128i FrontRefIdxOf(const SingleSlice& s) {
  // Each row's two words in one load, both lists' eight in one vector.
  const auto pair = [](const int16_t* words) {
    int32_t both;
    std::memcpy(&both, words, sizeof(both));
    return both;
  };
  const int64_t pitch = s.tagPitch;
  const int16_t* const tags0 = s.tagsOut[0];
  const int16_t* const tags1 = s.tagsOut[1];
  const __m128i minusOne = _mm_set1_epi16(-1);
  const __m128i words = _mm_set_epi32(s.refTags[1] != nullptr ? pair(tags1 + pitch) : 0,
                                      s.refTags[1] != nullptr ? pair(tags1) : 0,
                                      s.refTags[0] != nullptr ? pair(tags0 + pitch) : 0,
                                      s.refTags[0] != nullptr ? pair(tags0) : 0);
  // A missing list's zeros give -1, as words of refIdx + 1 = 0 do.
  return _mm_max_epi16(_mm_add_epi16(_mm_srai_epi16(words, 6), minusOne), minusOne);
}

// An inter record's largest vertical vector components (list 0, both
// lists) as the motion store holds them for its sixteen blocks, from the
// prediction blocks parts (count of them, covering the macroblock) that its
// motion stage stored: a block's vector where it takes the list, zeros
// where it does not. A reconstruction that follows its references' rows
// bounds its reads by them, and would otherwise load the sixteen vectors
// of each list from the motion store a picture's records later, from
// another core. As the record's mvyMost holds them: list 0's in the low
// half.
uint32_t FrontMostVectors(const SingleBiPartition* parts, int32_t count) {
  int32_t most[2] = {INT16_MIN, INT16_MIN};
  for (int32_t p = 0; p < count; ++p) {
    for (int32_t list = 0; list < 2; ++list) {
      const int32_t mvy = parts[p].refIdx[list] >= 0 ? parts[p].mv[list][1] : 0;
      most[list] = mvy > most[list] ? mvy : most[list];
    }
  }
  const int32_t both = most[1] > most[0] ? most[1] : most[0];
  return uint32_t(uint16_t(int16_t(most[0]))) | uint32_t(uint16_t(int16_t(both))) << 16;
}

// The record (64 bytes, no residuals) of an inter macroblock of type word
// flags and coded_block_pattern byte cbpByte whose prediction blocks parts
// gave the operations from ops on (opMap, the cursors' ends): with the
// slice's vector notes its vertical vector bounds, with notesRefIdx its
// reference indices. Four stores, each field once: a clear and the fields
// over it wrote the cursors twice, and the indices over their zeros after
// the loop had read the type word back. Expanded: as a call its eleven
// arguments and its frame cost more than the stores.
[[gnu::always_inline]] inline void FrontStoreInterRecord(const SingleSlice& s, uint32_t flags, uint32_t cbpByte,
                                                       uint32_t opMap, const SingleBiPartition* parts, int32_t count,
                                                       const int32_t* lumaEnds, const int32_t* chromaEnds,
                                                       bool notesRefIdx, D2IduroriPredOnlyMB* record,
                                                       D2IduroriPredOp* ops) {
  const uint32_t most = s.front->notesVectors != 0 ? FrontMostVectors(parts, count) : 0u;
  const __m128i head = _mm_setr_epi32(int32_t(flags), int32_t(opMap | (notesRefIdx ? kOpMapRefIdx : 0u)),
                                      int32_t(cbpByte), int32_t(most));
  const __m128i indices = notesRefIdx ? FrontRefIdxOf(s) : _mm_setzero_si128();
  const auto cursors = [ops](int32_t luma, int32_t chroma) {
    return _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(ops + chroma)),
                          int64_t(reinterpret_cast<uintptr_t>(ops + luma)));
  };
  __m128i* out = reinterpret_cast<__m128i*>(record);
  _mm_storeu_si128(out, head);
  _mm_storeu_si128(out + 1, indices);
  _mm_storeu_si128(out + 2, cursors(lumaEnds[0], chromaEnds[0]));
  _mm_storeu_si128(out + 3, cursors(lumaEnds[1], chromaEnds[1]));
}

// An intra macroblock (not I_PCM): modes with their missing neighbours,
// residual samples when it has a residual. Returns the record's units.
int32_t FrontIntraRecord(const SingleSlice& s, SingleMacroblock& mb, D2IduroriPredOnlyMB* record,
                         D2IduroriPredOp* cursor) {
  single::ResidualStageOf(s, mb, true);
  const bool full = (mb.typeWord & kRecordFull) != 0;
  FrontRecordHeader(record, mb.typeWord, mb, cursor);
  record->info.chromaModeByte = uint8_t(single::IntraChromaByte(mb));
  if (mb.kind == H2SINGLE::kMbINxN) {
    for (int32_t n = 0; n < (mb.transform8x8 ? 4 : 16); ++n) {
      record->info.intraModes[n] = uint8_t(single::IntraBlockByte(mb, n));
    }
  }
  if (!full) return kPredOnlyRecordUnits;
  FrontCopyResiduals(mb, record);
  return kFullRecordUnits;
}

int32_t FrontPcmRecord(const SingleMacroblock& mb, D2IduroriPredOnlyMB* record, D2IduroriPredOp* cursor) {
  FrontRecordHeader(record, mb.typeWord | kRecordFull, mb, cursor);
  std::memcpy(static_cast<void*>(FrontResidualArea(record)), mb.pcm, kPcmSamples);
  return kFullRecordUnits;
}

// An inter macroblock of a P or B slice: its motion, its operations from
// ops on, its record. false when its motion cannot be derived as coded;
// else *units the record's units and *operations the operations used.
// The record and operations of an inter macroblock whose motion gave the
// prediction blocks parts: *units the record's units and *operations the
// operations used; whole (null in pair slices) what BuildOperationsBeside
// keeps for the next macroblock.
void FrontInterRecordOf(SingleSlice& s, SingleMacroblock& mb, const SingleBiPartition* parts, int32_t count,
                        D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops, int32_t* units, int32_t* operations,
                        FrontWholeState* whole, bool notesRefIdx);

bool FrontInterRecord(SingleSlice& s, SingleMacroblock& mb, D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops,
                      int32_t* units, int32_t* operations, FrontWholeState* whole, bool notesRefIdx) {
  SingleBiPartition parts[16];
  int32_t count = 0;
  if (mb.kind == H2SINGLE::kMbBDirect16x16) {
    // Every block direct: the direct derivation writes all the
    // macroblock's tags and vectors, none is stored ahead of it.
    mb.directMask = 0xF;
    single::DeriveBDirectMotion(s, mb, parts, &count);
  } else if (mb.kind >= H2SINGLE::kMbBDirect16x16) {
    if (!single::DeriveBMotion(s, mb, parts, &count)) return false;
  } else {
    SinglePartition pParts[16];
    if (!single::DerivePMotion(s, mb, pParts, &count)) return false;
    for (int32_t p = 0; p < count; ++p) {
      parts[p] = SingleBiPartition{pParts[p].x, pParts[p].y, pParts[p].w, pParts[p].h, {pParts[p].refIdx, -1},
                                   {{pParts[p].mvx, pParts[p].mvy}, {0, 0}}};
    }
  }
  FrontInterRecordOf(s, mb, parts, count, record, ops, units, operations, whole, notesRefIdx);
  return true;
}

void FrontInterRecordOf(SingleSlice& s, SingleMacroblock& mb, const SingleBiPartition* parts, int32_t count,
                        D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops, int32_t* units, int32_t* operations,
                        FrontWholeState* whole, bool notesRefIdx) {
  single::ResidualStageOf(s, mb, false);
  const bool full = (mb.typeWord & kRecordFull) != 0;
  uint32_t opMap = 0;
  int32_t lumaEnds[2] = {0, 0}, chromaEnds[2] = {0, 0};
  *operations = BuildOperationsBeside(s, parts, count, ops, &opMap, lumaEnds, chromaEnds, whole);
  // (A type word with the intra bit takes no indices, as the loops
  // decided before.)
  FrontStoreInterRecord(s, mb.typeWord, FrontCbpByte(mb), opMap, parts, count, lumaEnds, chromaEnds,
                        notesRefIdx && (mb.typeWord & kRecordIntra) == 0, record, ops);
  *units = kPredOnlyRecordUnits;
  if (!full) return;
  FrontCopyResiduals(mb, record);
  *units = kFullRecordUnits;
}

// A skipped macroblock of a P or B slice: its kind and type word.
void FrontSkippedKind(const SingleSlice& s, SingleMacroblock& mb) {
  if (s.sliceKind == H2SINGLE::kKindP) {
    mb.kind = H2SINGLE::kMbPSkip;
    mb.typeWord = s.constants->mbTypeDescriptors[kPSkipDescriptor];
  } else {
    mb.kind = H2SINGLE::kMbBSkip;
    mb.directMask = 0xF;
    mb.typeWord = s.constants->mbTypeDescriptors[kBSkipDescriptor];
  }
}

// A skipped macroblock of a P slice of a slice with a reference 0, whole
// after its claim: reference 0 and the skip vector in list 0 (available:
// its neighbours' presence), nothing in list 1; the one 16x16 block's
// operations and a record without residuals, with what state asks for
// (FrontSkipStateOf). No macroblock syntax, no residual stage. With
// leftSkipped the left neighbour A is the skipped macroblock just left,
// whose vector word state->leftWord holds: there with reference 0, so not
// loaded again (with that word zero, or nothing above, this one's is zero
// too). Returns the operations used.
[[gnu::always_inline]] inline int32_t FrontSkipPRecord(SingleSlice& s, uint32_t available, bool leftSkipped,
                                                     FrontSkipState* state, D2IduroriPredOnlyMB* record,
                                                     D2IduroriPredOp* ops) {
  const uint32_t leftWord = state->leftWord;
  const bool above = (available & H2SINGLE::kNeighbourB) != 0;
  const uint32_t word = !leftSkipped ? single::SkipVectorWord(s, available)
                        : above      ? single::SkipVectorBesideA(s, available, true, leftWord)
                                     : 0u;
  state->leftWord = word;
  single::SkipWriteMotion(s, word);
  if (leftSkipped && FrontSkipMoves(*state, word)) return FrontMoveSkipRecord(s.lumaPitch, state, record, ops);
  return WriteSkipPRecord(s, word, leftSkipped, state, record, ops);
}

// The state of a slice's skipped P macroblocks (WriteSkipPRecord): their
// type word, their vectors noted when the reconstruction asks for them,
// their reference indices when it weighs (a P_Skip record is inter), and
// nothing kept of a last one.
FrontSkipState FrontSkipStateOf(const SingleSlice& s, bool notesRefIdx) {
  FrontSkipState state{};
  state.flags = s.constants->mbTypeDescriptors[kPSkipDescriptor];
  const bool intra = (state.flags & kRecordIntra) != 0;
  state.notes = (s.front->notesVectors != 0 ? kSkipNotesVectors : 0u) | (notesRefIdx && !intra ? kSkipNotesRefIdx : 0u);
  return state;
}

// A skipped macroblock of a B slice, whole after its claim: every block
// direct (available: its neighbours' presence, the one field of mb the
// derivation reads besides the direct mask), the blocks' operations and a
// record without residuals. No macroblock syntax, no residual stage; mb
// keeps its kind and direct mask alone.
void FrontSkipBRecord(SingleSlice& s, SingleMacroblock& mb, uint32_t available, FrontWholeState* whole,
                      bool notesRefIdx, D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops, int32_t* operations) {
  mb.kind = H2SINGLE::kMbBSkip;
  mb.directMask = 0xF;
  mb.available = available;
  SingleBiPartition parts[16];
  int32_t count = 0;
  single::DeriveBDirectMotion(s, mb, parts, &count);
  uint32_t opMap = 0;
  int32_t lumaEnds[2] = {0, 0}, chromaEnds[2] = {0, 0};
  *operations = BuildOperationsBeside(s, parts, count, ops, &opMap, lumaEnds, chromaEnds, whole);
  const uint32_t flags = s.constants->mbTypeDescriptors[kBSkipDescriptor];
  FrontStoreInterRecord(s, flags, 0, opMap, parts, count, lumaEnds, chromaEnds,
                        notesRefIdx && (flags & kRecordIntra) == 0, record, ops);
}

// The record (and for an inter one the operations) of a macroblock whose
// syntax and residual were read: *units its ring units, *operations the
// operations used. false when its motion cannot be derived as coded.
bool FrontCodedRecord(SingleSlice& s, SingleMacroblock& mb, D2IduroriPredOnlyMB* record, D2IduroriPredOp* ops,
                      int32_t* units, int32_t* operations, FrontWholeState* whole, bool notesRefIdx) {
  if (mb.kind == H2SINGLE::kMbIPcm) {
    single::LoopWriteIntraMotion(s);
    *units = FrontPcmRecord(mb, record, ops);
    return true;
  }
  if ((mb.state & H2SINGLE::kStateIntra) != 0) {
    single::LoopWriteIntraMotion(s);
    *units = FrontIntraRecord(s, mb, record, ops);
    return true;
  }
  return FrontInterRecord(s, mb, record, ops, units, operations, whole, notesRefIdx);
}

// The leaving steps of a skipped macroblock of a P or B slice, after its
// record and its claim (single::LoopEnterClaimCabacInline): no coefficients
// in the caches, the slice's mode bytes, a skipped state word and the loop-filter
// record, as the single pass leaves one (a P_Skip leaves as a B_Skip). With
// leftSkipped (the left macroblock is the skipped one left just before) the
// left caches and state word hold what this one would write already.
// (mb keeps nothing of a skipped macroblock that a later one reads: a coded
// one clears its syntax first.) Expanded in the loops: a few stores, most
// macroblocks of a P picture, that a call would save registers around.
[[gnu::always_inline]] inline void FrontLeaveSkipped(SingleSlice& s, bool leftSkipped) {
  single::LoopLeaveSkippedCabac(s, leftSkipped);
}

// Whether the left neighbour of the macroblock just placed is the skipped
// one left just before it: that one was skipped (lastSkipped), this one was
// placed by a step right, and the row did not start here.
bool FrontLeftSkipped(const SingleSlice& s, bool lastSkipped, bool stepRight) {
  return lastSkipped && stepRight && (s.leftState & H2SINGLE::kStateNone) == 0;
}

// The records of a slice of a frame coded in macroblock pairs: the pair
// walk of the single-pass kernels, each macroblock written into the rings
// as the frame kernels write theirs, with the pair's field flag in the
// type word.
class FrontPairRecords final : public single::PairSink {
 public:
  FrontPairRecords(D2IduroriFrontUnit* unit, D2IduroriBackUnit* back, bool inter)
      : unit_(unit),
        mbRing_(back->mbRing),
        opRing_(back->predOpRing),
        inter_(inter),
        recordsRead_(LoadAcquire(mbRing_.readPos)),
        operationsRead_(LoadAcquire(opRing_.readPos)) {}

  bool Room(SingleSlice&) override {
    if (!FrontRingHasRoom(mbRing_, &recordsRead_)) return Suspend(1);
    if (inter_ && !FrontRingHasRoom(opRing_, &operationsRead_)) return Suspend(2);
    FrontAskForRing(Record(), &recordsAsked_);
    if (inter_) FrontAskForRing(Operations(), &operationsAsked_);
    units_ = kPredOnlyRecordUnits;
    operations_ = 0;
    return true;
  }
  void Pcm(SingleSlice&, SingleMacroblock& mb) override { units_ = FrontPcmRecord(mb, Record(), Operations()); }
  void Intra(SingleSlice& s, SingleMacroblock& mb) override { units_ = FrontIntraRecord(s, mb, Record(), Operations()); }
  bool Inter(SingleSlice& s, SingleMacroblock& mb, const SingleBiPartition* parts, int32_t count) override {
    if (mb.kind == H2SINGLE::kMbPSkip || mb.kind == H2SINGLE::kMbBSkip) {
      const uint32_t field = mb.typeWord & kRecordField;
      FrontSkippedKind(s, mb);
      mb.typeWord |= field;
    }
    FrontInterRecordOf(s, mb, parts, count, Record(), Operations(), &units_, &operations_, nullptr, false);
    return true;
  }
  // The operations before the record that points at them.
  void Publish() override {
    if (operations_ > 0) FrontRingPublish(opRing_, operations_);
    FrontRingPublish(mbRing_, units_);
  }

 private:
  bool Suspend(int32_t ring) {
    unit_->suspended = ring;
    return false;
  }
  D2IduroriPredOnlyMB* Record() { return FrontRecordSlot(mbRing_); }
  D2IduroriPredOp* Operations() { return FrontOperationSlot(opRing_); }

  D2IduroriFrontUnit* unit_;
  D2IduroriRing& mbRing_;
  D2IduroriRing& opRing_;
  bool inter_;
  int32_t recordsRead_;
  int32_t operationsRead_;
  int32_t units_ = kPredOnlyRecordUnits;
  int32_t operations_ = 0;
  uintptr_t recordsAsked_ = 0;
  uintptr_t operationsAsked_ = 0;
};

template <int32_t kKind, bool kCabac>
int32_t FrontParsePairSlice(D2IduroriFrontUnit* unit) {
  unit->suspended = 0;
  D2IduroriBackUnit* back = unit->backUnit;
  if (back == nullptr || back->predOpRing.storage == nullptr || back->mbRing.storage == nullptr ||
      !FrontRingUnitsKnown(*back)) {
    unit->cabacResume = 0;
    return ~unit->nextMbAddr;
  }
  FrontPairRecords records(unit, back, kKind != H2SINGLE::kKindI);
  return single::ParsePairSlice(unit, back, kKind, kCabac, &records);
}

// A ring without room: the call ends before anything of the macroblock is
// read, to be resumed there once the ring has grown or drained.
int32_t FrontStall(SingleSlice& s, D2IduroriFrontUnit* unit, int32_t ring) {
  unit->suspended = ring;
  unit->pendingSkipRun = s.skipRun;
  return single::LoopFinish(s, s.addr);
}

// The first macroblock of the row after the one of addr, where the kernel
// calls the unit's rowDone next (never without one).
int32_t FrontNextRowStart(const D2IduroriFrontUnit& unit, int32_t addr) {
  if (unit.rowDone == nullptr || unit.widthInMbs < 1) return INT32_MAX;
  return int32_t(std::min<int64_t>((int64_t(addr) / unit.widthInMbs + 1) * unit.widthInMbs, INT32_MAX));
}

// Between two macroblocks: rowDone as a row begins (rowStart moves to the
// next one), then whether the call must end for the co-located motion.
[[gnu::always_inline]] inline bool FrontColocatedStop(D2IduroriFrontUnit* unit, int32_t addr, int32_t* rowStart) {
  if (addr >= *rowStart) {
    unit->rowDone(unit, addr);
    *rowStart = FrontNextRowStart(*unit, addr);
  }
  return addr >= unit->colocatedMbEnd;
}

template <int32_t kKind>
int32_t FrontParseSlice(D2IduroriFrontUnit* unit) {
  unit->suspended = 0;
  D2IduroriBackUnit* back = unit->backUnit;
  SingleSlice s;
  // Without what a kernel needs nothing is read: the position stays.
  if (back == nullptr || !single::LoopSetUp(unit, back, kKind, s)) return ~unit->nextMbAddr;
  // The reconstruction context's work block belongs to the reconstruction
  // kernel, which may run at this moment.
  s.backBlock = nullptr;
  s.addr = unit->nextMbAddr;
  s.skipRun = kKind == H2SINGLE::kKindI ? -1 : unit->pendingSkipRun;
  unit->pendingSkipRun = -1;
  if (s.addr < 0 || s.addr >= s.picSizeInMbs) return single::LoopFinish(s, ~(s.addr < 0 ? 0 : s.addr));
  const int32_t* nextMb = back->nextMbMap;
  D2IduroriRing& mbRing = back->mbRing;
  D2IduroriRing& opRing = back->predOpRing;
  if (opRing.storage == nullptr || !FrontRingUnitsKnown(*back)) return single::LoopFinish(s, ~s.addr);
  SingleMacroblock mb;
  uintptr_t recordsAsked = 0, operationsAsked = 0;
  int32_t recordsRead = LoadAcquire(mbRing.readPos), operationsRead = LoadAcquire(opRing.readPos);
  int32_t recordsCredit = INT32_MIN, operationsCredit = INT32_MIN;
  bool stepRight = false;
  // The macroblock left just before was skipped (with skipState its P
  // vector word and operations).
  bool lastSkipped = false;
  const bool notesRefIdx = kKind != H2SINGLE::kKindI && FrontNotesRefIdx(*back);
  FrontSkipState skipState = kKind == H2SINGLE::kKindP ? FrontSkipStateOf(s, notesRefIdx) : FrontSkipState{};
  // A skipped P macroblock of a slice without reference 0 is an error (the
  // slice's, found once).
  const bool noReference0 = kKind == H2SINGLE::kKindP && s.front->maxRefIdxL0 < 0;
  // The last 16x16 block kept for the one right of it: none yet. B slices
  // only: a coded P_16x16 block seldom moves as its left neighbour does.
  FrontWholeState wholeState{};
  wholeState.mbX = INT32_MIN;
  FrontWholeState* const whole = kKind == H2SINGLE::kKindP ? nullptr : &wholeState;
  int32_t rowStart = FrontNextRowStart(*unit, s.addr);
  for (;;) {
    if (FrontColocatedStop(unit, s.addr, &rowStart)) return FrontStall(s, unit, kD2FrontRowStop);
    if (!FrontRingRoomKnown(mbRing, &recordsRead, &recordsCredit)) return FrontStall(s, unit, 1);
    if (kKind != H2SINGLE::kKindI && !FrontRingRoomKnown(opRing, &operationsRead, &operationsCredit)) {
      return FrontStall(s, unit, 2);
    }
    D2IduroriPredOnlyMB* const record = FrontRecordSlot(mbRing);
    D2IduroriPredOp* const ops = FrontOperationSlot(opRing);
    FrontAskForRing(record, &recordsAsked);
    if constexpr (kKind != H2SINGLE::kKindI) FrontAskForRing(ops, &operationsAsked);

    bool skipped = false;
    if constexpr (kKind != H2SINGLE::kKindI) {
      if (s.skipRun < 0) {
        if (FrontAtSliceEnd(s.bits)) return single::LoopFinish(s, s.addr);
        uint32_t run = 0;
        if (!single::ReadUe(s.bits, &run) || s.bits.pos > s.bits.end ||
            int64_t(run) > int64_t(s.picSizeInMbs) - s.addr) {
          return single::LoopFinish(s, ~s.addr);
        }
        s.skipRun = int32_t(run);
        if (run > 0) {
          skipped = true;
          --s.skipRun;
        }
      } else if (s.skipRun > 0) {
        skipped = true;
        --s.skipRun;
      } else if (FrontAtSliceEnd(s.bits)) {
        // The run that just ended was the last of the slice.
        return single::LoopFinish(s, s.addr);
      }
    } else {
      if (FrontAtSliceEnd(s.bits)) return single::LoopFinish(s, s.addr);
    }

    // Placed once the slice is known to go on, as the single pass places
    // it: a macroblock right of the last one steps on from its places and
    // its grid entry (the CABAC entry's steps; a CAVLC parse reads none of
    // its CABAC caches). The intra presence waits for a coded macroblock.
    const int32_t presence = single::LoopEnterClaimCabacInline(s, stepRight);
    if (presence < 0) return single::LoopFinish(s, ~s.addr);
    const uint32_t available = uint32_t(presence) & 0xF;
    int32_t units = kPredOnlyRecordUnits;
    int32_t operations = 0;
    const bool leftSkipped = FrontLeftSkipped(s, lastSkipped, stepRight);
    lastSkipped = skipped;
    if (skipped && kKind == H2SINGLE::kKindP) {
      // The generic motion path fails a macroblock of a slice without
      // reference 0 too.
      if (noReference0) return single::LoopFinish(s, ~s.addr);
      operations = FrontSkipPRecord(s, available, leftSkipped, &skipState, record, ops);
      FrontLeaveSkipped(s, leftSkipped);
    } else if (skipped) {
      FrontSkipBRecord(s, mb, available, whole, notesRefIdx, record, ops, &operations);
      FrontLeaveSkipped(s, leftSkipped);
    } else {
      if constexpr (kKind != H2SINGLE::kKindI) s.skipRun = -1;
      // The macroblock's syntax is cleared once it is known not to be a
      // skipped one, which needs none of it.
      single::ClearMacroblockSyntax(mb);
      mb.available = available;
      mb.intraAvailable = single::LoopIntraAvailable(s, available);
      if (!single::ParseCavlcMacroblock(s, mb)) return single::LoopFinish(s, ~s.addr);
      // Only the groups the residual parse may write: the record takes
      // zeros for the others.
      single::LoopClearCodedResiduals(mb);
      mb.state = single::LoopStateWord(mb);
      if (mb.hasQpDelta) {
        const int64_t qp = (int64_t(s.qp) + mb.qpDelta) % 52;
        single::LoopSetQp(s, int32_t(qp < 0 ? qp + 52 : qp));
      }
      if (mb.kind == H2SINGLE::kMbIPcm) {
        single::LoopFillTotalCoeff(s, kPcmTotalCoeff);
      } else if (!single::ParseCavlcResidual(s, mb)) {
        return single::LoopFinish(s, ~s.addr);
      }
      // Bits read past the end of the slice data were zeros, not data.
      if (s.bits.pos > s.bits.end) return single::LoopFinish(s, ~s.addr);
      if (!FrontCodedRecord(s, mb, record, ops, &units, &operations, whole, notesRefIdx)) {
        return single::LoopFinish(s, ~s.addr);
      }
      single::LoopLeaveMacroblock(s, mb);
    }
    // The operations before the record that points at them.
    if (operations > 0) {
      FrontRingPublish(opRing, operations);
      operationsCredit -= operations;
    }
    FrontRingPublish(mbRing, units);
    recordsCredit -= units;
    const int32_t next = nextMb[s.addr];
    if (next >= s.picSizeInMbs || next <= s.addr) return single::LoopFinish(s, next > s.addr ? next : s.picSizeInMbs);
    stepRight = next == s.addr + 1;
    s.addr = next;
  }
}


// --- CABAC slices ------------------------------------------------------------

// Leaves the kernel at a slice end or an error: the bit position of the
// fetched words, clamped to the slice data, goes back.
int32_t FrontCabacLeave(SingleSlice& s, D2IduroriFrontUnit* unit, int32_t result) {
  unit->cabacResume = 0;
  s.bits.pos = single::CabacFinalBitPosition(s);
  return single::LoopFinish(s, result);
}

// A ring without room between two macroblocks: the decoder's registers and
// its exact read position stay in the unit (words fetched past the end of
// the slice data were zeros and count towards the overrun test), and the
// next call goes on from there.
int32_t FrontCabacStall(SingleSlice& s, D2IduroriFrontUnit* unit, int32_t ring) {
  unit->suspended = ring;
  return single::CabacSuspend(s, s.addr);
}

// mb_type to mb_qp_delta, the QP and the residual of a macroblock that is
// not skipped, as the single-pass CABAC loop takes them.
//
// The residual parse clears the whole residual area itself, and only a
// macroblock it ran for has a record that carries the residuals.
bool FrontCabacSyntax(SingleSlice& s, SingleMacroblock& mb) {
  if (!single::ParseCabacMacroblock(s, mb)) return false;
  mb.state = single::LoopStateWord(mb);
  // B_Direct_16x16 carries both type bits that otherwise mark I_PCM and
  // I_NxN; mb_type contexts of later macroblocks test the pair.
  if (mb.kind == H2SINGLE::kMbBDirect16x16) mb.state |= H2SINGLE::kStatePcm | H2SINGLE::kStateNxN;
  if (mb.hasQpDelta) {
    const int32_t qp = (s.qp + mb.qpDelta) % 52;
    single::LoopSetQp(s, qp < 0 ? qp + 52 : qp);
  }
  if (mb.kind == H2SINGLE::kMbIPcm) {
    single::LoopFillTotalCoeff(s, kCabacPcm);
  } else if ((mb.cbp & 0x3F) != 0 || mb.kind == H2SINGLE::kMbI16x16) {
    if (!single::ParseCabacResidual(s, mb)) return false;
  } else {
    single::LoopFillTotalCoeff(s, 0);
  }
  return true;
}

template <int32_t kKind>
int32_t FrontParseCabacSlice(D2IduroriFrontUnit* unit) {
  unit->suspended = 0;
  D2IduroriBackUnit* back = unit->backUnit;
  SingleSlice s;
  if (back == nullptr || !single::LoopSetUp(unit, back, kKind, s)) {
    unit->cabacResume = 0;
    return ~unit->nextMbAddr;
  }
  s.backBlock = nullptr;
  s.addr = unit->nextMbAddr;
  if (s.addr < 0 || s.addr >= s.picSizeInMbs) return FrontCabacLeave(s, unit, ~(s.addr < 0 ? 0 : s.addr));
  const bool started = unit->cabacResume != 0
                           ? single::CabacResume(s, unit->cabacWindow, unit->cabacRange, unit->cabacLookahead)
                           : single::CabacStart(s);
  if (!started) return FrontCabacLeave(s, unit, ~s.addr);
  const int32_t* nextMb = back->nextMbMap;
  D2IduroriRing& mbRing = back->mbRing;
  D2IduroriRing& opRing = back->predOpRing;
  if (opRing.storage == nullptr || !FrontRingUnitsKnown(*back)) return FrontCabacLeave(s, unit, ~s.addr);
  SingleMacroblock mb;
  uintptr_t recordsAsked = 0, operationsAsked = 0;
  int32_t recordsRead = LoadAcquire(mbRing.readPos), operationsRead = LoadAcquire(opRing.readPos);
  int32_t recordsCredit = INT32_MIN, operationsCredit = INT32_MIN;
  bool stepRight = false;
  // The macroblock left just before was skipped (with skipState its P
  // vector word and operations).
  bool lastSkipped = false;
  const bool notesRefIdx = kKind != H2SINGLE::kKindI && FrontNotesRefIdx(*back);
  FrontSkipState skipState = kKind == H2SINGLE::kKindP ? FrontSkipStateOf(s, notesRefIdx) : FrontSkipState{};
  // A skipped P macroblock of a slice without reference 0 is an error (the
  // slice's, found once).
  const bool noReference0 = kKind == H2SINGLE::kKindP && s.front->maxRefIdxL0 < 0;
  // The last 16x16 block kept for the one right of it: none yet. B slices
  // only: a coded P_16x16 block seldom moves as its left neighbour does.
  FrontWholeState wholeState{};
  wholeState.mbX = INT32_MIN;
  FrontWholeState* const whole = kKind == H2SINGLE::kKindP ? nullptr : &wholeState;
  int32_t rowStart = FrontNextRowStart(*unit, s.addr);
  for (;;) {
    if (FrontColocatedStop(unit, s.addr, &rowStart)) return FrontCabacStall(s, unit, kD2FrontRowStop);
    if (!FrontRingRoomKnown(mbRing, &recordsRead, &recordsCredit)) return FrontCabacStall(s, unit, 1);
    if (kKind != H2SINGLE::kKindI && !FrontRingRoomKnown(opRing, &operationsRead, &operationsCredit)) {
      return FrontCabacStall(s, unit, 2);
    }
    D2IduroriPredOnlyMB* const record = FrontRecordSlot(mbRing);
    D2IduroriPredOp* const ops = FrontOperationSlot(opRing);
    FrontAskForRing(record, &recordsAsked);
    if constexpr (kKind != H2SINGLE::kKindI) FrontAskForRing(ops, &operationsAsked);
    // The macroblock's syntax (the left coded_block_pattern bits and the
    // intra presence too) is formed once it is known not to be a skipped
    // one, which needs none of it. A step right takes the grid entry after
    // the last one without its index and bounds, as the single pass does.
    const int32_t presence = single::LoopEnterClaimCabacInline(s, stepRight);
    if (presence < 0) return FrontCabacLeave(s, unit, ~s.addr);
    const uint32_t available = uint32_t(presence) & 0xF;
    if ((s.leftState & H2SINGLE::kStateNone) != 0) {
      // A row (or the slice) starts: nothing on the left.
      std::memset(s.leftNnz, kCabacNotAvailable, 4);
      std::memset(s.leftNnzCb, kCabacNotAvailable, 2);
      std::memset(s.leftNnzCr, kCabacNotAvailable, 2);
      std::memset(unit->scratch + kD2ScratchLeftMvd, 0, kCabacLeftMvdBytes);
    }
    unit->qpDeltaTracker = uint8_t((unit->qpDeltaTracker >> 1) | 2);
    const bool skipped = kKind != H2SINGLE::kKindI && single::CabacSkipFlag(s, kKind);
    int32_t units = kPredOnlyRecordUnits;
    int32_t operations = 0;
    if (skipped) {
      // What the next macroblocks' contexts read of a skipped one: its
      // state word, no coefficients and no mvd (the left mvd cache of one
      // beside a skipped one holds none already).
      const bool leftSkipped = FrontLeftSkipped(s, lastSkipped, stepRight);
      if (!leftSkipped) std::memset(s.leftMvd, 0, kCabacLeftMvdBytes);
      std::memset(s.topMvd, 0, kCabacTopMvdBytes);
      if (kKind == H2SINGLE::kKindP) {
        if (noReference0) return FrontCabacLeave(s, unit, ~s.addr);
        operations = FrontSkipPRecord(s, available, leftSkipped, &skipState, record, ops);
      } else {
        FrontSkipBRecord(s, mb, available, whole, notesRefIdx, record, ops, &operations);
      }
      FrontLeaveSkipped(s, leftSkipped);
      lastSkipped = true;
    } else {
      lastSkipped = false;
      s.leftLumaCbp = single::CabacLeftLumaCbp(s.leftState, 1, s.leftState, 3);
      single::ClearMacroblockSyntax(mb);
      mb.available = available;
      mb.intraAvailable = single::LoopIntraAvailable(s, available);
      if (!FrontCabacSyntax(s, mb) || !FrontCodedRecord(s, mb, record, ops, &units, &operations, whole, notesRefIdx)) {
        return FrontCabacLeave(s, unit, ~s.addr);
      }
      single::KeepCabacMvdCaches(s, mb);
      single::LoopLeaveMacroblock(s, mb);
    }
    if (operations > 0) {
      FrontRingPublish(opRing, operations);
      operationsCredit -= operations;
    }
    FrontRingPublish(mbRing, units);
    recordsCredit -= units;
    const int32_t next = nextMb[s.addr];
    const int32_t end = next > s.addr ? next : s.picSizeInMbs;
    if (single::CabacTerminate(s) != 0) return FrontCabacLeave(s, unit, end);
    if (single::CabacOverrun(s)) return FrontCabacLeave(s, unit, ~end);
    // A slice that reaches the end of the picture needs no final flag of 1.
    if (next >= s.picSizeInMbs || next <= s.addr) return FrontCabacLeave(s, unit, end);
    stepRight = next == s.addr + 1;
    s.addr = next;
  }
}

}  // namespace

bool RingHasRoom(const D2IduroriRing& ring, int32_t* readSeen) { return FrontRingHasRoom(ring, readSeen); }

void RingPublish(D2IduroriRing& ring, int32_t units) { FrontRingPublish(ring, units); }

namespace {
// An entry's result is also left in the unit, where the task that ran it
// looks.
int32_t FrontEntryResult(D2IduroriFrontUnit* unit, int32_t result) {
  unit->result = result;
  return result;
}
}  // namespace

int32_t EntryCavlcI(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseSlice<H2SINGLE::kKindI>(unit));
}

int32_t EntryCavlcP(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseSlice<H2SINGLE::kKindP>(unit));
}

int32_t EntryCavlcBSpatial(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseSlice<H2SINGLE::kKindBSpatial>(unit));
}

int32_t EntryCavlcBTemporal(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseSlice<H2SINGLE::kKindBTemporal>(unit));
}

int32_t EntryCabacI(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseCabacSlice<H2SINGLE::kKindI>(unit));
}

int32_t EntryCabacP(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseCabacSlice<H2SINGLE::kKindP>(unit));
}

int32_t EntryCavlcMbaffI(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindI, false>(unit));
}

int32_t EntryCavlcMbaffP(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindP, false>(unit));
}

int32_t EntryCavlcMbaffBSpatial(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindBSpatial, false>(unit));
}

int32_t EntryCavlcMbaffBTemporal(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindBTemporal, false>(unit));
}

int32_t EntryCabacMbaffI(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindI, true>(unit));
}

int32_t EntryCabacMbaffP(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindP, true>(unit));
}

int32_t EntryCabacMbaffBSpatial(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindBSpatial, true>(unit));
}

int32_t EntryCabacMbaffBTemporal(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParsePairSlice<H2SINGLE::kKindBTemporal, true>(unit));
}

int32_t EntryCabacBSpatial(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseCabacSlice<H2SINGLE::kKindBSpatial>(unit));
}

int32_t EntryCabacBTemporal(D2IduroriFrontUnit* unit) {
  return FrontEntryResult(unit, FrontParseCabacSlice<H2SINGLE::kKindBTemporal>(unit));
}

void ReportStructSizes(D2IduroriStructCheckRecord* record) {
  record->count = D2IduroriStructCheckRecord::kEntries;
  for (int32_t i = 0; i < D2IduroriStructCheckRecord::kEntries; ++i) record->sizes[i] = kD2KernelStructSizes[i];
}

}  // namespace H2FRONT::KERNEL_NS
