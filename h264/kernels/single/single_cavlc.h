#pragma once
// One CAVLC residual block (residual_block_cavlc) as the single-pass kernels
// parse it, declared per build so that the kernel checker and the tests can
// run each build's parse against the plain reference. The whole macroblock
// residual and syntax are the stage functions of single_functions.inc.
#include <cstdint>

#include "h264/kernels/single/single_state.h"

namespace H2SINGLE {

// What ParseCavlcBlock answers on a syntax error.
constexpr int32_t kCavlcBlockError = -1;

}  // namespace H2SINGLE

// Parses one block with the coeff_token table of nC (-1: chroma DC) and
// maxNumCoeff coefficients (4, 15 or 16): the level of scan position i
// goes to out[scan[i]]. Returns TotalCoeff, or kCavlcBlockError (a code
// that is no code, TotalCoeff above maxNumCoeff, a level_prefix out of
// range, total_zeros or run_before that would place a level outside the
// block). Bits past the end of the slice data read as zeros.
namespace H2SINGLE::build2 {
int32_t ParseCavlcBlock(SingleBits& bits, const D2IduroriConstants& constants, int32_t nC,
                        int32_t maxNumCoeff, bool highFamily, const uint8_t* scan, int16_t* out);
}  // namespace H2SINGLE::build2
namespace H2SINGLE::build3 {
int32_t ParseCavlcBlock(SingleBits& bits, const D2IduroriConstants& constants, int32_t nC,
                        int32_t maxNumCoeff, bool highFamily, const uint8_t* scan, int16_t* out);
}  // namespace H2SINGLE::build3
