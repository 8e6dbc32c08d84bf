#pragma once
// The CABAC tables of the kernels' constant block: context initialisation
// pairs (m, n) and the 8x8 significance-map context increments.
#include <cstdint>

struct D2IduroriConstants;

// Fills cabacInit (tables for cabac_init_idc 0, 1, 2, then I slices) and
// cabacSignificance8x8 (per 8x8 scan position, frame then field:
// last_significant_coeff_flag increment << 4 | significant_coeff_flag
// increment; position 63 is 0).
void H2FillCabacConstants(D2IduroriConstants* constants);
