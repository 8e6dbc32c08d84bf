#pragma once
// What the stages of the single-pass slice kernels share: the slice's
// working state (picture view, bit reader, neighbour caches), the decoded
// syntax of the current macroblock, and the calls between the stages of one
// macroblock:
//
//   slice loop      -> ParseCavlcMacroblock (mb_type ... mb_qp_delta)
//                   -> QP update (loop)
//                   -> ParseCavlcResidual   (coefficients, total_coeff caches)
//                   -> intra: ReconstructIntra / I_PCM: WritePcm
//                      inter: PredictPMacroblock (P) or PredictBMacroblock
//                      (B, with the direct derivation), then AddInterResidual
//                   -> intra-mode caches, loop-filter record, state words
//
// Plain data, constexpr values and declarations only: the unit is compiled
// once per build, so anything with a body here would exist in both builds
// under one name. The stage functions are declared per build in
// single_functions.inc.
//
// Neighbour availability. Every neighbour test of these kernels (left,
// above, above-right, above-left macroblock) reads the state words of the
// slice's own neighbour caches (SingleSlice::leftState, topState...), which
// the host resets for every slice and which only this slice's kernel writes.
// A macroblock of another slice therefore always reads as "no macroblock",
// whatever its slice number, and the kernel never reads the picture data of
// a block another worker may be writing. The four slice bits of a reference
// tag are stored but never used to decide availability.
#include <cstddef>
#include <cstdint>

#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/d2idurori_units.h"

namespace H2SINGLE {

// --- Slice-mode word bits -------------------------------------------------
constexpr int32_t kModeMbaff = 1 << 0;
constexpr int32_t kModeInterIntraPred = 1 << 1;  // NOT constrained_intra_pred_flag
constexpr int32_t kModeWeightedPred = 1 << 2;
constexpr int32_t kModeDirectSpatial = 1 << 3;
constexpr int32_t kModeDirect8x8Inference = 1 << 4;
constexpr int32_t kModeFieldPic = 1 << 5;
constexpr int32_t kModeBottomField = 1 << 6;
constexpr int32_t kModeCabac = 1 << 7;
constexpr int32_t kModeTransform8x8 = 1 << 8;
constexpr int32_t kModeHighProfile = 1 << 9;
constexpr int32_t kModeReference = 1 << 10;
constexpr int32_t kModeSliceTypeShift = 11;  // 3 bits: 0 P, 1 B, 2 I
constexpr int32_t kModeSsse3 = 1 << 14;

// Slice kinds of the kernels (record = 4 x group + kind).
constexpr int32_t kKindI = 0;
constexpr int32_t kKindP = 1;
constexpr int32_t kKindBSpatial = 2;   // B, direct_spatial_mv_pred_flag 1
constexpr int32_t kKindBTemporal = 3;  // B, direct_spatial_mv_pred_flag 0

// --- Macroblock state word (16 bits) -------------------------------------
constexpr uint32_t kStateField = 1u << 0;
constexpr uint32_t kStateIntra = 1u << 1;
constexpr uint32_t kStateNone = 1u << 2;  // 0x0004 alone: no macroblock
constexpr uint32_t kStateSkipped = 1u << 3;
constexpr uint32_t kStateChromaDc = 1u << 4;  // intra, intra_chroma_pred_mode 0
constexpr uint32_t kStatePcm = 1u << 5;       // type bit 28
constexpr uint32_t kStateNxN = 1u << 6;       // type bit 29
constexpr int32_t kStateCbpLumaShift = 8;     // bits 8-11
constexpr int32_t kStateCbpChromaShift = 12;  // bits 12-13
constexpr uint32_t kStateIntra16x16 = 1u << 14;
constexpr uint32_t kStateTransform8x8 = 1u << 15;

// Cache byte of a block whose macroblock is not available (total_coeff and
// intra-mode caches).
constexpr uint8_t kNotAvailable = 0x40;

// Neighbour bits of SingleMacroblock::available / intraAvailable.
constexpr uint32_t kNeighbourA = 1u << 0;  // left
constexpr uint32_t kNeighbourB = 1u << 1;  // above
constexpr uint32_t kNeighbourC = 1u << 2;  // above right
constexpr uint32_t kNeighbourD = 1u << 3;  // above left
// intraAvailable only, with kNeighbourA clear: just one half of the left
// column serves intra prediction (the upper half: luma rows 0-7, chroma
// rows 0-3). A field macroblock beside a frame pair takes its upper left
// rows from that pair's top macroblock and its lower ones from the bottom
// one, and under constrained intra prediction one of them may be inter.
constexpr uint32_t kNeighbourAUpperOnly = 1u << 4;
constexpr uint32_t kNeighbourALowerOnly = 1u << 5;
// Bit of the CABAC loop's enter result (LoopEnterClaimCabacInline): the
// macroblock was placed by a step right of the last one (in the same row,
// its left neighbour).
constexpr int32_t kEnterSteppedRight = 1 << 8;

// --- Macroblock kinds (SingleMacroblock::kind) ----------------------------
enum SingleMbKind : int32_t {
  kMbINxN = 0,     // I_4x4, or I_8x8 when transform8x8
  kMbI16x16 = 1,
  kMbIPcm = 2,
  kMbP16x16 = 3,
  kMbP16x8 = 4,
  kMbP8x16 = 5,
  kMbP8x8 = 6,      // P_8x8 and P_8x8ref0 (refIdx all 0, none coded)
  kMbPSkip = 7,
  // B slices. The parser of the slice's entropy coding fills mbType (B
  // numbering 0-22), subMbType (0-12), directMask, refIdx / refIdxL1 and
  // mvd / mvdL1 (see SingleMacroblock); PredictBMacroblock does the rest.
  kMbBDirect16x16 = 8,  // mb_type 0
  kMbB16x16 = 9,        // mb_type 1-3
  kMbB16x8 = 10,        // mb_type 4, 6, ... 20
  kMbB8x16 = 11,        // mb_type 5, 7, ... 21
  kMbB8x8 = 12,         // mb_type 22
  kMbBSkip = 13,        // skipped macroblock of a B slice (all direct)
};

// Lists a B partition predicts from: bit 0 list 0, bit 1 list 1.
constexpr uint8_t kBListL0 = 1, kBListL1 = 2, kBListBi = 3;
// Per B mb_type 0-21: the lists of partition 0 and partition 1 (16x16:
// partition 0 only; mb_type 0 direct: none).
constexpr uint8_t kBMbTypeLists[22][2] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {1, 2}, {1, 2}, {2, 1},
    {2, 1}, {1, 3}, {1, 3}, {2, 3}, {2, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 2}, {3, 3}, {3, 3}};
// Per B sub_mb_type 0-12: its lists (0: B_Direct_8x8) and its shape in the
// P sub_mb_type numbering (0 8x8, 1 8x4, 2 4x8, 3 4x4).
constexpr uint8_t kBSubLists[13] = {0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3};
constexpr uint8_t kBSubShape[13] = {0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};
constexpr int32_t kBSubDirect = 0;

// Size of the slice data reader's zero tail: bytes read past the readable
// range of the slice data come back as zero (see SingleBits).
constexpr int32_t kBitWindowBytes = 4;

// The slice data as the kernels read it. Positions are bit counts from
// data. Bytes at or after endByte are never loaded: reads there see zero
// bits, so that a corrupt macroblock cannot walk past the slice buffer; the
// slice loop fails the slice once pos passes end.
struct SingleBits {
  const uint8_t* data;
  int32_t pos;
  int32_t end;      // first bit after the RBSP (trailing bits included)
  int32_t endByte;  // (end + 7) >> 3: first byte never loaded
};

// The decoded syntax and the working data of the current macroblock. The
// loop clears it up to pcm before ParseCavlcMacroblock, and the residual
// groups the macroblock codes before ParseCavlcResidual.
struct SingleMacroblock {
  int32_t kind;           // SingleMbKind
  uint32_t typeWord;      // type descriptor of mb_type (0 when unused)
  int32_t mbType;         // mb_type as coded (I slice numbering 0-25; P: 0-4, 5-30)
  uint32_t state;         // the state word being built (low and high byte)
  int32_t cbp;            // coded_block_pattern: luma bits 0-3, chroma bits 4-5
  int32_t transform8x8;   // transform_size_8x8_flag
  int32_t intra16x16Mode; // Intra16x16PredMode 0-3
  int32_t chromaPredMode; // intra_chroma_pred_mode 0-3
  int32_t qpDelta;        // mb_qp_delta (0 when absent)
  int32_t hasQpDelta;     // mb_qp_delta was read
  uint32_t available;      // kNeighbourA..D: the neighbour macroblock exists in this slice
  uint32_t intraAvailable; // the same, less inter neighbours under constrained intra
  // I_NxN block bytes (mode and availability, as DeriveIntra4x4Block /
  // DeriveIntra8x8Block of single_recon.h return them): one per 4x4 block
  // in luma4x4BlkIdx order, or with the 8x8 transform one per 8x8 block in
  // entries 0-3.
  uint8_t intraModes[16];
  // P macroblocks: sub_mb_type per 8x8 block (P_8x8), ref_idx_l0 per 8x8
  // block (partitions repeat theirs), mvd_l0 per 4x4 block in
  // luma4x4BlkIdx order (a partition's mvd in every block it covers).
  int8_t subMbType[4];
  int8_t refIdx[4];
  int16_t mvd[16][2];
  // B macroblocks. subMbType holds the B sub_mb_type (0-12); refIdx and mvd
  // above are list 0, refIdxL1 and mvdL1 list 1, in the same layout (an
  // entry the partition does not use stays 0). directMask: bit b set when
  // 8x8 block b is direct (0xF for B_Skip and B_Direct_16x16, the
  // B_Direct_8x8 sub-macroblocks of B_8x8). transform_size_8x8_flag is read
  // when no 8x8 block is split, a direct block counting as split unless
  // direct_8x8_inference_flag (kModeDirect8x8Inference) is set.
  int8_t refIdxL1[4];
  int16_t mvdL1[16][2];
  uint32_t directMask;
  // CABAC: min(|mvd|, 254) per list, 4x4 block in raster order (4 y + x)
  // and component, for the mvd contexts of the macroblock's later
  // partitions; zero for blocks without an mvd.
  uint8_t cabacMvd[2][16][2];
  // Coded-block mask for the loop filter: bit n for luma4x4BlkIdx n with
  // non-zero coefficients (with the 8x8 transform all four bits of a coded
  // 8x8 block). Set by ParseCavlcResidual.
  uint32_t codedMask;
  // Blocks that carry coefficients, for the reconstruction: bits 0-15 luma
  // 4x4 (luma4x4BlkIdx), bit 16 luma DC (Intra16x16), bits 17-18 chroma DC
  // Cb, Cr, bits 20-23 Cb AC blocks 0-3, bits 24-27 Cr AC blocks 0-3.
  uint32_t nonZero;
  // I_PCM samples as read: 256 luma (raster), 64 Cb, 64 Cr.
  uint8_t pcm[384];
  // Coefficient levels as the residual parse leaves them, in the layout the
  // residual stage reads (single_recon.h).
  alignas(16) D2IduroriResiduals residuals;
};

// The arithmetic decoder of a CABAC slice (operations: single_cabac_engine.h).
// codIOffset is window >> bits; the low `bits` bits of window are fetched
// bits the offset has not taken in yet. Byte positions count from data.
// The unit's state-transition rows rearranged for the decision: indexed by
// the context byte itself (pStateIdx * 2 + valMPS) and, for rangeTabLPS, by
// range >> 6 first (qCodIRangeIdx is its low two bits; the rows repeat),
// so that a decision finds rLPS, the doublings after an LPS and the next
// context byte with no arithmetic on the state and one operation on the
// range, and the doublings do not wait for a second load after the range
// is chosen. Built from the unit's rows whenever the engine starts or
// resumes.
// Aligned so that a pointer lps + byte has the byte's low bit (valMPS).
struct alignas(64) SingleCabacRows {
  static constexpr int32_t kShift = 1024;  // where the doublings start
  static constexpr int32_t kNext = 2048;   // next[] from lps
  static constexpr int32_t kFlip = 2304;   // flip[] from lps
  // rangeTabLPS[pStateIdx][q & 3] at 128 q + context byte, q = range >> 6;
  // from kShift on, in the same order, the doublings that bring that rLPS
  // to 256 or more.
  uint8_t lps[2048];
  uint8_t next[256];  // next context byte after an LPS (0-127) / MPS (128 on)
  // valMPS - 1 of each context byte (0 or all ones), loaded with sign
  // extension: the MPS mask of a decision xor this is the bin as a mask, in
  // one operation after the load, which needs nothing from the chain.
  int8_t flip[128];
};
static_assert(offsetof(SingleCabacRows, next) == SingleCabacRows::kNext);
static_assert(offsetof(SingleCabacRows, flip) == SingleCabacRows::kFlip);

struct SingleCabac {
  uint64_t window;
  uint32_t range;    // codIRange, 256..510 between bins
  int32_t bits;      // 0..31 between bins
  int32_t readByte;  // next byte to fetch (4 at a time)
  int32_t endByte;   // end bit position >> 3: the overrun test's end
  int32_t loadEnd;   // first byte never loaded: fetches see zeros from here
  const uint8_t* data;
  uint8_t* contexts;                // the unit's 1024 context bytes, by ctxIdx
  const SingleCabacRows* rows;      // the unit's state-transition rows, rearranged
};

// The motion block of a co-located picture as the direct derivations read
// it (D2IduroriDirectModeVars::colocated points at it): the three plane
// origins, then the frame, top-field and bottom-field views over the
// picture's reference tags and vectors. The same layout as H2PlaneBlock of
// h264/dpb/frame_buffer.h, which the host test holds equal.
struct SingleColocatedView {
  const int16_t* refTags[2];  // view origins, as SingleSlice::refTags
  const int32_t* vectors[2];
  uint8_t* planes[3];
  int32_t pitches[3];
  int32_t motionPitchMbs;
  int32_t rowsInMbs;  // macroblock rows of the arrays from the view origin
  int32_t originOffsetMbs;
  int32_t fieldShift;
  bool bottom;
};
struct SingleColocatedBlock {
  uint8_t* planes[3];
  SingleColocatedView views[3];
};

// The co-located picture's view as the direct derivations of a slice read
// it, and how its rows relate to the current picture's (view null: there
// is no co-located picture, or its arrays do not have the current
// picture's geometry).
struct SingleDirectColocated {
  const SingleColocatedView* view;
  const D2IduroriDirectModeVars* vars;
  bool fieldFromFrame;  // current field picture, co-located frame
  bool frameFromField;  // current frame, co-located field
  // Macroblock rows mb_y below this read co-located rows inside the view's
  // arrays; 0 without a view.
  int32_t rowLimit;
  // Spatial direct's still test applies: entry 0 of list 1 is not a
  // long-term reference.
  bool stillTested;
};

// One prediction block of a P macroblock as its motion derivation leaves
// it: position and size in 4x4 blocks of the macroblock, reference index,
// vector in quarter samples.
struct SinglePartition {
  int8_t x, y, w, h;
  int8_t refIdx;
  int16_t mvx, mvy;
};

// One prediction block of a B macroblock: position and size in 4x4 blocks
// of the macroblock, and per list the reference index (-1: the list is not
// used) and the vector in quarter samples.
struct SingleBiPartition {
  int8_t x, y, w, h;
  int8_t refIdx[2];
  int16_t mv[2][2];
};

// A reference picture as one prediction fetches it: the three plane
// origins of the current structure (a bottom field one frame line down),
// and the vertical chroma vector offset of clause 8.4.1.4 (a field of the
// other parity).
struct SingleReference {
  const uint8_t* planes[3];
  int32_t chromaOffset;
};

// Where one list's rows of a block lie: row r at rows + r * stride, and
// in a block 16 samples wide its right eight samples half bytes further
// (fetched blocks come in columns of 8; a plane row is contiguous).
struct InterSource {
  const uint8_t* rows;
  int32_t stride;
  int32_t half;
};

// The prediction of one partition from one list before it goes into the
// planes: the fetched samples and where each component's rows lie (in
// these buffers, or in the reference planes for whole-sample blocks that
// need no clamping). Fetched luma comes in columns of 8 samples 128 bytes
// apart, rows 8 bytes apart; fetched Cb rows 8 bytes apart with the Cr rows
// 256 bytes after them.
struct SinglePrediction {
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[320];
  InterSource lumaSource;
  InterSource cbSource;
  InterSource crSource;
};

// The working state of one kernel call. Built by the slice loop at entry;
// the stage functions read it and update the caches named below.
struct SingleSlice {
  D2IduroriFrontUnit* front;  // parse context: neighbour arrays, QP, slice data
  D2IduroriBackUnit* back;    // reconstruction context: maps, weights, work block
  const D2IduroriConstants* constants;
  const D2IduroriPictureBlock* picture;  // level scales, reference lists
  SingleBits bits;
  int32_t sliceMode;
  int32_t sliceKind;    // kKindI, kKindP, kKindBSpatial, kKindBTemporal
  int32_t sliceNumber;
  uint32_t sliceTagWord;  // (sliceNumber & 15) x 0x10001
  int32_t widthInMbs;
  int32_t picSizeInMbs;
  int32_t paddedWidthInMbs;
  int32_t fieldScan;    // field picture: field scans

  // The view of the slice's picture structure.
  uint8_t* planeY;
  uint8_t* planeCb;
  uint8_t* planeCr;
  int32_t lumaPitch;
  int32_t chromaPitch;
  int16_t* refTags[2];   // view origins (guard row, guard column)
  int32_t* vectors[2];
  int32_t motionPitchMbs;
  int32_t viewHeightInMbs;  // macroblock rows of the view

  // The current macroblock.
  int32_t addr;
  int32_t mbX;
  int32_t mbY;
  int32_t col;  // mbX + 1: index into the per-column arrays
  uint8_t* lumaOut;  // its first luma sample in the view
  uint8_t* cbOut;
  uint8_t* crOut;
  // Its first reference tag (4 per macroblock: two across, two rows down,
  // tagPitch apart) and first vector (16: four across, four rows down,
  // vectorPitch apart), per list. Left and above neighbours lie at negative
  // offsets; the guard row and column keep them inside the arrays.
  int16_t* tagsOut[2];
  int32_t* vectorsOut[2];
  int32_t tagPitch;     // 2 x motionPitchMbs
  int32_t vectorPitch;  // 4 x motionPitchMbs
  int32_t qp;    // QPY, written back to the unit after each macroblock
  int32_t qpCb;  // QP'c of Cb and Cr for the current macroblock
  int32_t qpCr;

  // The left and above neighbours' state words (kStateNone when not
  // available in this slice), as the CABAC contexts read them.
  uint32_t leftState;
  uint32_t topState;
  // total_coeff caches: above 8 bytes at mbX (4 luma, 2 Cb, 2 Cr: the
  // bottom row of the macroblock above), left 4 luma + 2 Cb + 2 Cr (the
  // right column of the left macroblock). ParseCavlcResidual updates them
  // block by block and leaves the current macroblock's bottom row and right
  // column in them; kNotAvailable marks a missing neighbour.
  uint8_t* topNnz;
  uint8_t* leftNnz;
  uint8_t* leftNnzCb;
  uint8_t* leftNnzCr;
  // Intra-mode caches: above 4 bytes at col (bottom row of the macroblock
  // above), left 4 bytes (right column of the left macroblock). An I_NxN
  // macroblock writes its own modes there (ParseCavlcMacroblock); the loop
  // writes the others.
  uint8_t* topModes;
  uint8_t* leftModes;
  // CABAC mvd magnitude caches of the current macroblock: left 4 rows and
  // above 4 columns of list 0 x, y then list 1 x, y. A neighbour's vertical
  // magnitude is brought to this macroblock's units by its scale: 0 as it
  // is, 1 doubled (a field neighbour of a frame macroblock), -1 halved (a
  // frame neighbour of a field macroblock); frames and fields have 0.
  uint8_t* leftMvd;
  uint8_t* topMvd;
  int32_t mvdScaleLeft;
  int32_t mvdScaleTop;
  // CABAC coded_block_pattern: bit 1 (3) set when the 8x8 block left of
  // block 0 (2) counts as coded, a missing or I_PCM neighbour included. In
  // macroblock pairs the two may lie in different macroblocks.
  uint32_t leftLumaCbp;
  // CABAC ref_idx with neighbours of the other pair kind: when
  // refOuterKnown, bit 4 list + k says whether the outer neighbour k (0, 1:
  // left of rows 0 and 2; 2, 3: above columns 0 and 2) has a reference
  // index above 0 in this macroblock's units and is not direct.
  uint32_t refOuterConds;
  bool refOuterKnown;

  int32_t skipRun;  // P and B slices: macroblocks of the current run still to skip; -1: none read
  // The loop-filter grid entry of the current macroblock while it is claimed
  // but not finished (LoopClaimMacroblock); null otherwise.
  uint32_t* claimedEntry;
  // The CABAC slice loop's last claimed entry, kept past the leave: a
  // macroblock stepped right of it takes the next one. Null when the rest
  // of that row does not lie wholly inside the grid and the transform-size
  // map, when there is no above mvd cache, or no claim made.
  uint32_t* stepEntry;
  // The transform-size byte of the entry the CABAC enter and claim took;
  // null when the map lacks one.
  uint8_t* sizeEntry;
  // The loop writes the picture's samples itself (the single pass) and asks
  // for their lines ahead (LoopPrefetchMotion); the two-pass parse leaves
  // them to the reconstruction, on another core, which would only have to
  // take each line back.
  bool prefetchSamples;
  // What every claim of the slice stores: its slice number in bits 24-31.
  uint32_t claimWord;
  // The intra-mode bytes of a skipped macroblock of the slice, four times.
  uint32_t skipModeWord;
  // The claim may be a plain load and store (D2IduroriFrontUnit::claimsAlone).
  bool claimsAlone;
  // Macroblocks finished by this call, added to the unit's count once when
  // the call ends (LoopFinish): slices of one picture may decode at once,
  // and a locked add per macroblock costs more than the bookkeeping.
  int32_t finishedMbs;
  // Scratch for the inter stage (the unit's back block, 3168 bytes).
  uint8_t* backBlock;
  // CABAC slices: the arithmetic decoder (CabacStart sets it up) and the
  // transition rows it reads.
  SingleCabac cabac;
  // The inter stage's look-ups, kept for the rest of the slice: bit i of
  // referencesKnown[list] set once references[list][i] holds entry i of the
  // list (the lists and the picture do not change within a slice), and the
  // picture's luma height once it is above 0. Zero, as the set-up's clear
  // leaves them, means not known yet.
  uint32_t referencesKnown[2];
  int32_t interLumaHeight;
  SingleReference references[2][32];
  // The direct derivations' co-located view, looked up once for the
  // picture directColPicture (null, as the clear leaves it: not yet). The
  // picture, its co-located motion and the slice's structure do not change
  // within a slice; the pair loop, whose structure does, derives its own.
  const D2IduroriPictureBlock* directColPicture;
  SingleDirectColocated directCol;
  // The weights of bi-predicted whole macroblocks, kept for the
  // weight-table entry last asked (interBiEntry; null, as the clear leaves
  // it: none kept) under the table's mask and denominators (interBiKey):
  // plain (interBiForm 0), the combiner's short form with its weight pairs,
  // offsets and rounding multipliers per component in interBiLanes (1), or
  // neither (2). A table's entries do not change within a kernel call.
  const H2WeightedPredEntry* interBiEntry;
  uint32_t interBiKey;
  int32_t interBiForm;
  alignas(16) int16_t interBiLanes[3][3][8];
  alignas(64) SingleCabacRows cabacRows;
};

// The state words of the neighbours A (left), B (above), C (above right)
// and D (above left) of a macroblock of a pair, as its availability and
// intra tests read them.
struct PairNeighbourWords {
  uint32_t left;
  // The other macroblock of the left pair whose samples the left column
  // holds (left itself when the column holds one macroblock's): a field
  // macroblock beside a frame pair has its upper left rows from left and
  // its lower ones from this, a frame macroblock beside a field pair its
  // even rows from left and its odd ones from this.
  uint32_t leftOther;
  uint32_t top;
  uint32_t topRight;
  uint32_t topLeft;
};

// Puts both builds' struct-size reports into the empty slots of the
// single-pass unit's build record of the struct check (host side).
void InstallStructReports();

}  // namespace H2SINGLE

// The per-build declarations of the stage functions.
namespace H2SINGLE::build2 {
#include "h264/kernels/single/single_functions.inc"
}  // namespace H2SINGLE::build2
namespace H2SINGLE::build3 {
#include "h264/kernels/single/single_functions.inc"
}  // namespace H2SINGLE::build3
