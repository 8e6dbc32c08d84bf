#pragma once
// The parse kernel unit H2_FRONT of the two-pass slice path: per slice a
// parse kernel reads the slice data into macroblock records (with their
// residuals already scaled and inverse-transformed, their intra modes with
// the neighbours the prediction may read) and, for inter macroblocks,
// prediction operations, and hands both to the slice's reconstruction
// kernel through the two rings of its reconstruction context (one writer,
// one reader). It writes the motion store, the loop-filter grid and the
// statistics as the single-pass kernels do; their syntax, motion and
// transform stages (kernels/single/) are the ones it runs, so both paths
// decode a macroblock alike.
//
// Records (D2IduroriMBInfo and what follows it, kernels/d2idurori_records.h):
//   mbFlags   the macroblock type descriptor; bit 25 the pair's field flag
//             (frames in macroblock pairs), bit 30 with it clear: the
//             above-left sample lies two lines up; bit 26 the record carries
//             D2IduroriResiduals (55 ring units; else 4), of which only the
//             groups RecordResidualGroups names hold samples; bit 28 with
//             the intra bit: I_PCM, the 384 samples (luma rows, then Cb, Cr)
//             in the residual area
//   opMap     inter: per 8x4 block b of the combination order (luma
//             quadrants' upper and lower halves, then Cb, Cr halves) bit
//             31 - 2b when list 0 predicts it, bit 30 - 2b for list 1 (a
//             chroma block's bits: some block above it uses the list);
//             below them, per list (bits 1 and 3 for list 0, 0 and 2 for
//             list 1; kOpMapWholeLuma and kOpMapWholeChroma shifted right
//             by the list), what the parse knew of the list's runs: its
//             luma run is one 16x16 block of whole samples that needs no
//             clamping, read where it lies from the run's first tile (one
//             operation for a 16x16 block, or the four 8x8 tiles of alike
//             quadrants: top left, top right, bottom left, bottom right),
//             its chroma run one block of 8 x 8 whole
//             samples lying together in the planes (one operation, or four
//             of 4 x 4 in quadrant order), without column or row clamping.
//             A run without its bit may be such a block all the same.
//             Bit 4 (kOpMapRefIdx): refIdx holds the quadrants' reference
//             indices.
//   cbpByte   coded_block_pattern (luma bits 0-3, chroma 4-5), bit 6
//             Intra16x16, bit 7 transform_size_8x8_flag
//   chromaModeByte  intra_chroma_pred_mode with the missing neighbours
//             (single_recon.h bits); also the availability of Intra16x16
//   intraModes  I_NxN: the block bytes of the 16 4x4 blocks, or of the four
//             8x8 blocks in bytes 0-3 (mode and missing neighbours)
//   refIdx    inter, on a weighted slice of a picture without macroblock
//             pairs (opMap bit 4): per list, per quadrant (top left, top
//             right, bottom left, bottom right) the reference index that
//             the motion stage left in the reference words (refIdx + 1 in
//             bits 6-15), at least -1; the reconstruction weighs with them
//             instead of reading the motion store again
//   predOps   inter: the luma and chroma cursors after list 0's operations
//             and after list 1's; intra: all four at the ring's write
//             position
//
// Prediction operations of a P or B macroblock, list 0's, then list 1's
// (a list no block uses has none): per prediction block that uses the list
// with a usable reference, one luma half per tile of 8 columns (4 for a
// 4-wide block) and at most 8 rows, band by band, strip by strip, then one
// chroma half for the whole block; two 8x16 blocks exchange their second
// and third tiles so that the luma tiles stand in quadrant order. A block
// without a usable reference in the list gets no luma halves (its luma
// blocks have no bit of the list) and a chroma half without planes, as
// does a block that does not use a list some other block uses: each
// list's chroma run covers the macroblock, and the reconstruction takes
// the lists of a chroma half from the luma quadrant under it (none: 128).
#include <cstdint>

#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/single/single_state.h"

namespace H2FRONT {

// Record bits beside the type descriptor's own.
constexpr uint32_t kRecordFull = 1u << 26;
constexpr uint32_t kRecordPcm = 1u << 28;
constexpr uint32_t kRecordIntra = 1u << 10;
// Frames in macroblock pairs: the pair's field flag. (The above-left sample
// of a bottom frame macroblock beside a field pair is the line directly
// above it, row 7 of the left pair's bottom field macroblock, in its own
// view: no mark needed.)
constexpr uint32_t kRecordField = 1u << 25;
// opMap bits of list 0's whole-sample runs (list 1's one lower).
constexpr uint32_t kOpMapWholeLuma = 1u << 1;
constexpr uint32_t kOpMapWholeChroma = 1u << 3;
// opMap bit of a record that carries its quadrants' reference indices.
constexpr uint32_t kOpMapRefIdx = 1u << 4;
// The residual groups of a full record by its cbpByte: bits 0-3 the luma
// quadrants' 64 samples (all four with Intra16x16, whose DC reaches every
// block), kRecordChromaGroups both chroma planes' (coded chroma DC reaches
// every AC block). The parse copies these alone into the record and the
// reconstruction adds these alone: the other groups (and the DC arrays,
// already within the samples) hold whatever the ring held before.
constexpr uint32_t kRecordChromaGroups = 1u << 4;
constexpr uint32_t RecordResidualGroups(uint32_t cbpByte) {
  return ((cbpByte & 0x40) != 0 ? 15u : cbpByte & 15u) | ((cbpByte & 0x30) != 0 ? kRecordChromaGroups : 0u);
}
// Ring units of a record. Full records of 56 units in a ring aligned to 64
// bytes (every record on lines of its own, none sharing one with the
// next) measured no faster with four workers: 0.3 % in the median of
// eleven rounds paired in one process.
constexpr int32_t kFullRecordUnits = 55;
constexpr int32_t kPredOnlyRecordUnits = 4;
// What the record of a skipped P macroblock notes beside its operations
// (WriteSkipPRecord): its vertical vector bounds, its reference indices.
constexpr uint32_t kSkipNotesVectors = 1u << 0;
constexpr uint32_t kSkipNotesRefIdx = 1u << 1;

// What WriteSkipPRecord takes for a slice's skipped P macroblocks and
// keeps of the last one whose block lay inside the picture, for the one
// right of it: with the same vector it reads the same rows 16 luma and 8
// chroma samples on, and needs no other test than the room left on the
// right.
struct FrontSkipState {
  // Of the slice: the records' type word, what they note
  // (kSkipNotesVectors, kSkipNotesRefIdx).
  uint32_t flags;
  uint32_t notes;
  // The vector word of the last skipped macroblock (kept or not), which
  // the skip vector of the one right of it reads as its neighbour A's.
  uint32_t leftWord;
  // Of the last macroblock: its record's head (the same for one of the
  // same vector), its first operation (luma tile, chroma block, fetch
  // words) and its vector word.
  D2IduroriMBInfo info;
  D2IduroriPredOp first;
  uint32_t word;
  // Its luma operations (1 or 4); 0: nothing kept.
  int32_t luma;
  // Samples between the last ones its filters read and the planes' right
  // edges (luma, chroma).
  int32_t lumaRoom;
  int32_t chromaRoom;
};
// What BuildOperationsBeside keeps of the last 16x16 block (of a skipped
// or direct B macroblock mostly) whose halves in every list it uses lay
// inside the picture, for the block right of it: with the same references
// and vectors it reads the same rows 16 luma and 8 chroma samples on.
struct FrontWholeState {
  // The macroblock it lay in; mbX INT32_MIN (as the loops start): none.
  int32_t mbX;
  int32_t mbY;
  int8_t refIdx[2];
  int16_t mv[2][2];
  // Per list: the first luma tile's half and the chroma block's half as
  // one operation, and the luma tiles (1 or 4; 0: the list is not used).
  struct List {
    D2IduroriPredOp first;
    int32_t tiles;
  } lists[2];
  uint32_t opMap;
  // Samples between the last ones its filters read and the planes' right
  // edges, the fewer of the lists' (luma, chroma).
  int32_t lumaRoom;
  int32_t chromaRoom;
};

// Prediction operations of one macroblock at most (sixteen 4x4 blocks in
// each of two lists).
constexpr int32_t kMaxMacroblockOperations = 32;

// Puts both builds' struct-size reports into the empty slots of the parse
// unit's build record (host side).
void InstallStructReports();

}  // namespace H2FRONT

namespace H2FRONT::build2 {
#include "h264/kernels/front/front_functions.inc"
}  // namespace H2FRONT::build2
namespace H2FRONT::build3 {
#include "h264/kernels/front/front_functions.inc"
}  // namespace H2FRONT::build3
