#pragma once
// The loop filter's tables of ITU-T H.264 for 8-bit samples, as the kernels'
// constant block carries them, and the filler that puts them there.
#include <cstdint>

struct D2IduroriConstants;

// QPc for qPI = -12..63 at index qPI + 12 (Table 8-15 of Clip3(0, 51, qPI)).
extern const uint8_t kH2ChromaQpTable[76];
// alpha' by indexA and beta' by indexB (Table 8-16).
extern const uint8_t kH2FilterAlpha[52];
extern const uint8_t kH2FilterBeta[52];
// tC0 by bS 1..3 (row bS - 1) and indexA (Table 8-17).
extern const uint8_t kH2FilterTc0[3][52];

// Copies the four tables into constants (chromaQp, alpha, beta, tc0).
void H2FillLoopFilterConstants(D2IduroriConstants* constants);
