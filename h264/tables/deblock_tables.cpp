// The loop filter's standard tables, its one-row kernel table and the
// installation of its builds' struct-size reports.
#include "h264/tables/deblock_tables.h"

#include <cstring>

#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/d2idurori_records.h"
#include "h264/kernels/deblock_kernels.h"

// The 12 entries in front let a negative qPI index the table without a clip, and the 12 at the end
// do the same above 51. For qPI 30 the index is 42 and the value 29.
const uint8_t kH2ChromaQpTable[76] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,                   // qPI -12..-1
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  // 0..15
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,          // 16..29
    29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38,  // 30..45
    38, 38, 39, 39, 39, 39,                                          // 46..51
    39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39, 39,                  // 52..63
};

const uint8_t kH2FilterAlpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,    // 0..15
    4,  4,  5,  6,  7,  8,  9,  10, 12, 13, 15, 17,  20,  22,  25,  28,   // 16..31
    32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182,  // 32..47
    203, 226, 255, 255,                                                   // 48..51
};

// The zeros for indexB 0..15 switch filtering off in the same way, whatever alpha is.
const uint8_t kH2FilterBeta[52] = {
    0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0..15
    2, 2, 2, 3, 3, 3, 3,  4,  4,  4,  6,  6,  7,  7,  8,  8,   // 16..31
    9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,  // 32..47
    17, 17, 18, 18,                                            // 48..51
};

// bS 4 has no row because the strong filter does not clip with tC0. At indexA 40 the rows give 4,
// 5 and 7 for bS 1, 2 and 3. A zero here does not by itself stop the filter, since the clipping
// limit can still grow by the neighbour terms added to tC0.
const uint8_t kH2FilterTc0[3][52] = {
    {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0..16
        0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,     // 17..32
        2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9,     // 33..48
        10, 11, 13,                                         // 49..51
    },
    {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0..16
        0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2,     // 17..32
        2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 10, 11, 12,  // 33..48
        13, 15, 17,                                         // 49..51
    },
    {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // 0..16
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,         // 17..32
        3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18,   // 33..48
        20, 23, 25,                                             // 49..51
    },
};

void H2FillLoopFilterConstants(D2IduroriConstants* constants) {
  // The byte counts of these copies come from the source tables, so each field must have byte
  // elements and at least the same size.
  std::memcpy(constants->chromaQp, kH2ChromaQpTable, sizeof(kH2ChromaQpTable));
  std::memcpy(constants->alpha, kH2FilterAlpha, sizeof(kH2FilterAlpha));
  std::memcpy(constants->beta, kH2FilterBeta, sizeof(kH2FilterBeta));
  // All 156 bytes go over in one run, row after row; a field whose rows were not 52 bytes wide
  // would misplace the values for bS 2 and 3.
  std::memcpy(constants->tc0, kH2FilterTc0, sizeof(kH2FilterTc0));
}

// The position in the record is the build number: slots 0 and 1 are empty, so a choice of build
// must end at 2 or 3 to give a callable kernel.
const TKernelBuildRecord<D2IduroriDeblockKernel> H2DeblockKernelTable[1] = {
    {{nullptr, nullptr, H2DEBLOCK::build2::DeblockEntry, H2DEBLOCK::build3::DeblockEntry}},
};

void H2DEBLOCK::InstallStructReports() {
  // Taken by reference so that the assignments reach the unit's own record. Only function pointers
  // are stored and no report runs here, so a repeated call just stores the same values.
  D2IduroriUnitBuilds& record = D2IduroriBuildRecord(kD2DeblockUnit);
  record.structReport[kBuildAvx2] = build2::ReportStructSizes;
  record.structReport[kBuildSse] = build3::ReportStructSizes;
}
