#pragma once
// The plain records that the software blitter and its kernel units exchange
// by layout: macroblock records in the rings, prediction operations, the
// loop-filter grid and slice table, weighted-prediction tables, the picture
// views of the motion store, the statistics and the constant tables. The
// kernel units are compiled separately (once per instruction set), so every
// unit reports the sizes it was built with and the blitter compares them with
// its own once per process (see d2idurori_struct_check.h).
//
// Plain data only: no inline code, nothing that differs between builds.
#include <cstdint>

// The blitter's statistics counters, summed and cleared as one record.
struct D2IduroriStats {
  int32_t flaggedSlices;
  int32_t frontRuns;
  int32_t backRuns;
  int32_t singleRuns;
  int32_t deblockRuns;
  int32_t ringStalls;
  int32_t backStarvations;
  int32_t parseErrors;
  int32_t decodedMbCount;
  int32_t spareCounters[61];
  int32_t filterStrengthCounts[6];
  int64_t spareWideCounters[9];

  // Zeroes every counter.
  void Clear();
  // Adds every counter of picture into this record, element by element.
  void Add(const D2IduroriStats& picture);
};

// The layout of the contexts' growable arrays: items is the first element
// (16-byte aligned), itemsCopy the same pointer again, block the heap block as
// allocated.
struct CShortArray {
  int16_t* items;
  int16_t* itemsCopy;
  void* block;
  int32_t count;
  int32_t capacity;
};

// Loop-filter word of one macroblock position; 0xFF000000 where no slice
// wrote.
struct D2IduroriMacroblock {
  uint16_t deblockFlags;
  uint8_t qpAndField;
  uint8_t sliceIndex;
};

// Loop-filter entry of one slice.
struct D2IduroriSlice {
  uint16_t sliceInfo;
  uint16_t filterParams;
};

// One weighted-prediction entry (not compared by the struct check).
struct alignas(16) H2WeightedPredEntry {
  int16_t weightL0Luma;
  int16_t weightL1Luma;
  int16_t weightL0Cb;
  int16_t weightL1Cb;
  int16_t weightL0Cr;
  int16_t weightL1Cr;
  uint32_t offsetSums;
};

// Weighted-prediction table of one picture structure.
struct H2WeightedPredVars {
  H2WeightedPredEntry* entries;
  int32_t count;
  int32_t capacity;
  uint8_t lumaLog2Denom;
  uint8_t chromaLog2Denom;
  uint16_t weightMask;
};

// One motion-compensation operation: a luma half and a chroma half.
struct D2IduroriPredOp {
  const uint8_t* lumaSource;
  const uint8_t* cbSource;
  const uint8_t* crSource;
  int32_t lumaFetch;
  int32_t chromaFetch;
};

// The two cursors after the last operation of one list.
struct D2IduroriPredOpArray {
  D2IduroriPredOp* lumaEnd;
  D2IduroriPredOp* chromaEnd;
};

// The head of every macroblock record. The last 16 bytes serve an intra
// record's modes or an inter record's reference indices (per list, per
// quadrant), as the record's kind says.
struct D2IduroriMBInfo {
  uint32_t mbFlags;
  uint32_t opMap;
  uint8_t cbpByte;
  uint8_t chromaModeByte;
  uint8_t untouched[2];
  // An inter macroblock of a frame slice without pairs: the largest
  // vertical vector component of its sixteen blocks in list 0 ([0]) and in
  // both lists ([1]), as the motion store holds them (an unused list's as
  // zeros), for the reconstruction's reference-row wait. 0 elsewhere.
  int16_t mvyMost[2];
  union {
    uint8_t intraModes[16];
    int16_t refIdx[2][4];
  };
};

// A macroblock record without residuals (4 ring units of 16 bytes).
struct D2IduroriPredOnlyMB {
  D2IduroriMBInfo info;
  D2IduroriPredOpArray predOps[2];
};

// Residual samples of one macroblock.
struct D2IduroriResiduals {
  int16_t coeffs[256];
  int16_t chromaAc[2][64];
  int16_t lumaDc[16];
  int16_t chromaDc[8];
};

// A macroblock record with residuals (55 ring units of 16 bytes).
struct D2IduroriFullMB {
  D2IduroriPredOnlyMB predOnly;
  D2IduroriResiduals residuals;
};

// Direct-mode inputs of one picture structure.
struct D2IduroriDirectModeVars {
  const void* colocated;
  int32_t colStructure;
  int32_t refPicList1Marking;
  CShortArray colRefMap[2];
  CShortArray distScale;
  // Frames in macroblock pairs, entry 0: 1 when the bottom field of
  // RefPicList1[0] is at least as near in picture order as its top field
  // (a frame macroblock over a co-located field pair reads that field's
  // macroblock).
  int32_t colBottomNearer;
};

// One structure view (frame, top field, bottom field) of a picture.
struct D2IduroriVarSet {
  int16_t* refWordsL0;
  int16_t* refWordsL1;
  int32_t* vectorsL0;
  int32_t* vectorsL1;
  uint8_t* lumaBase;
  uint8_t* cbBase;
  uint8_t* crBase;
  void* planarMemory;
  int32_t lumaPitch;
  int32_t chromaPitch;
  int32_t crPitch;
  int32_t motionStride;
  int32_t motionRows;
  int32_t frameWidth;
  int32_t fieldView;
  int32_t bottomView;
};

// The read-only tables of all kernels, in this order.
struct alignas(16) D2IduroriConstants {
  // Sixteen dequantisation factors of one 4x4 block.
  struct DequantConstants {
    int16_t factors[16];
  };
  // Byte-shuffle vectors of one directional 4x4 intra mode.
  struct alignas(16) IntraPredVecPerm4x4 {
    uint8_t vectors[3][16];
  };
  // The paired 4x4 scans and the CAVLC 8x8 scan of one structure.
  struct StructureScans {
    uint8_t pairScans[2][16];
    uint8_t cavlcScan8x8[64];
  };

  uint8_t byteIndex[16];
  int16_t laneMask[8];
  IntraPredVecPerm4x4 intra4x4[6];
  uint8_t intra8x8[6][384];
  const void* coeffTokenTables[10];
  // The coeff_token table of a luma or chroma AC block by the sum (mod
  // 256) of its left and above total_coeff cache bytes (a count 0..16, or
  // 0x40 for a neighbour not available): the nC of both counts, of the one
  // available, or 0; the chroma DC table at kH2CoeffTokenChromaDcSum.
  const void* coeffTokenByNeighbours[256];
  uint32_t mbTypeDescriptors[76];
  uint8_t cbpInter[48];
  uint8_t cbpIntra[48];
  uint8_t totalZeros[10][128];
  // total_zeros of TotalCoeff 1..10 by the next 6 bits alone: length << 4 |
  // total_zeros for a code of at most 6 bits (every code but the longer
  // ones of TotalCoeff 1), 0 for the others, which take totalZeros.
  uint8_t totalZerosShort[10][64];
  uint8_t totalZerosHigh[5][16];
  uint8_t totalZerosChromaDc[3][8];
  uint8_t runBefore[6][8];
  uint8_t runBeforeLong[80];
  // Two levels' run_before codes in one look-up, for zerosLeft 0..15 and
  // the next 6 bits: the length of both codes in bits 0-3 (bits 4-5 clear,
  // so the entry itself is the window's shift), zerosLeft after the second
  // run (read with what the first left) times 64 in 6-9, the offset of its
  // row, and zerosLeft after the first run in 10-13. Steps [1] read the
  // first code alone (the second level is the block's last, which has no
  // run_before) and repeat its zerosLeft in bits 6-9. Row 0 (no zeros left)
  // reads nothing; kH2RunBeforeLongStep marks a first code longer than 3
  // bits or, above 6 zeros left, a second one (a run of 7 or more), which
  // runBeforeLong reads one level at a time.
  uint16_t runBeforeSteps[2][16][64];
  uint8_t dcScans[2][16];
  StructureScans structureScans[2];
  uint8_t chromaDcPositions[8];
  uint8_t zigzagScan8x8[64];
  uint8_t fieldScan8x8[64];
  uint8_t chromaQp[76];
  uint8_t alpha[52];
  uint8_t beta[52];
  uint8_t tc0[3][52];
  uint8_t cabacSignificance8x8[2][64];
  uint8_t iMbTypeTree[256];
  uint8_t pMbTypePrefixTree[16];
  uint8_t pSubMbTypeTree[16];
  uint8_t bMbTypeTree[256];
  uint8_t bSubMbTypeTree[128];
  int8_t cabacInit[4][1024][2];
};

// What a kernel build reports of the records it was compiled with: the count
// 20, then the sizes in the order of the check list.
struct D2IduroriStructCheckRecord {
  static constexpr int32_t kEntries = 20;
  int32_t count;
  int32_t sizes[kEntries];
};

// A kernel build's struct-size report.
using D2IduroriStructReport = void (*)(D2IduroriStructCheckRecord* record);
