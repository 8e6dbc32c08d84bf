#pragma once
// The constant tables the Layer I and II kernels read, in one block per
// process: scale factors, the synthesis matrix and window (float32 and Q30
// fixed point), the Layer II bit-allocation choices, the quantisation classes
// and the ungrouping tables of the grouped classes. Plain data only: both
// kernel builds read it.
#include <cstdint>

// One Layer II bit-allocation table: the allocation field width of every
// subband and, per allocation value, the quantisation class (index into
// MADTableBlock::classes, -1 for "no samples").
struct MADAllocationTable {
  int8_t bits[32];
  int8_t classIndex[32][16];
};

// The subbands a frame codes and the table their allocations come from; an
// all-zero record marks a combination the standard does not allow.
struct MADAllocationChoice {
  int64_t limit;
  const MADAllocationTable* table;
};

struct MADQuantClass {
  uint16_t steps;
  uint8_t codeBits;    // bits of the codeword of three grouped samples; 0 when not grouped
  uint8_t sampleBits;  // bits of one sample when not grouped
  uint8_t reserved[4];
  // sample = code x scale - offset maps code 0 .. steps - 1 onto
  // (-1 + 1 / steps) .. (1 - 1 / steps).
  double scale;
  double offset;
  int32_t scaleQ30;
  int32_t offsetQ30;
};

struct MADTableBlock {
  float scaleFactors[64];    // 2 x 2^(-i/3), then 0
  float matrix[32][64];      // row k: cos((16 + i)(2k + 1) pi / 64)
  float window[512];         // the synthesis window D[i]
  float layer1Factors[16];   // 0, then 2 / (2^n - 1)
  int32_t scaleFactorsQ30[64];
  int32_t matrixQ30[32][64];
  int32_t windowQ30[512];
  int32_t layer1FactorsQ30[16];  // 2^n / (2^n - 1)
  MADAllocationChoice choices[2][3][16];  // [two channels][sampling_frequency][bitrate_index - 1]
  MADAllocationChoice lowRateChoice;      // the lower sampling frequencies
  MADQuantClass classes[17];
  uint8_t ungroup3[32][3];
  uint8_t ungroup5[128][3];
  uint8_t ungroup9[1024][3];
};

// The process's block, 64-byte aligned, built on first use.
const MADTableBlock* GetMADTableBlock();
