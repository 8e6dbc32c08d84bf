// The CAVLC residual parse and macroblock syntax of the single-pass kernels,
// each build against blocks written from the standard's code tables and
// against the plain reference parse (h264/reference/single_cavlc_reference.h).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/system/cpu_features.h"
#include "h264/tables/cavlc_tables.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/kernels/single/single_cavlc.h"
#include "h264/reference/single_cavlc_reference.h"
#include "h264/testing/cavlc_writer.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

using H2SINGLE::SingleBits;
using H2SINGLE::SingleMacroblock;
using H2SINGLE::SingleSlice;

// The three levels of the parser in one build. block returns the number of coefficients, or -1
// when the bits are no valid block; residual and macroblock return false on failure. Each one
// advances the bit position of the reader it is given.
struct CavlcBuild {
  const char* name;
  int32_t (*block)(SingleBits&, const D2IduroriConstants&, int32_t, int32_t, bool, const uint8_t*, int16_t*);
  bool (*residual)(SingleSlice&, SingleMacroblock&);
  bool (*macroblock)(SingleSlice&, SingleMacroblock&);
};

// build2 is only listed where the CPU has AVX2, since calling it elsewhere would hit illegal
// instructions.
std::vector<CavlcBuild> RunnableCavlcBuilds() {
  std::vector<CavlcBuild> builds;
  if (HasFeature(kFeatureAVX2)) {
    builds.push_back({"build2", H2SINGLE::build2::ParseCavlcBlock, H2SINGLE::build2::ParseCavlcResidual,
                      H2SINGLE::build2::ParseCavlcMacroblock});
  }
  builds.push_back({"build3", H2SINGLE::build3::ParseCavlcBlock, H2SINGLE::build3::ParseCavlcResidual,
                    H2SINGLE::build3::ParseCavlcMacroblock});
  return builds;
}

// The slice data of a test: the bytes plus the zero tail the kernels'
// reader never loads.
struct TestBits {
  // endBits sets an end inside the last byte, for syntax that does not stop at a byte boundary.
  // The default of -1 takes all bytes. For 13 bits in 2 bytes, end is 13 while endByte is 2.
  explicit TestBits(const std::vector<uint8_t>& bytes, int64_t endBits = -1) : data(bytes) {
    if (data.empty()) data.push_back(0);  // a valid pointer; endByte keeps it unread
    bits.data = data.data();
    bits.pos = 0;
    bits.end = int32_t(endBits >= 0 ? endBits : int64_t(bytes.size()) * 8);
    bits.endByte = int32_t(bytes.size());
  }
  // bits.data points into this vector. A copied TestBits would still read the buffer of the object
  // it was copied from, so build it in place and leave data alone afterwards.
  std::vector<uint8_t> data;
  SingleBits bits;
};

// Identity scan (one entry of padding for the 15-coefficient offset).
constexpr uint8_t kIdentityScan[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// nC selects the coeff_token table, with -1 for chroma DC. maxNumCoeff is 4, 15 or 16, and 15
// means a block whose DC coefficient is coded elsewhere.
struct BlockCase {
  int32_t nC;
  int32_t maxNumCoeff;
};

// The nC values fall on both sides of the table changes at 2, 4 and 8, and each of the ranges
// above -1 appears with 15 and with 16 coefficients.
constexpr BlockCase kBlockCases[] = {{-1, 4}, {0, 16}, {1, 15}, {2, 16}, {3, 15}, {4, 16},
                                     {7, 15}, {8, 16}, {16, 15}, {5, 16}, {0, 15}, {12, 16}};

// Written blocks decode to the levels written, in every build and in the
// reference, and consume exactly the bits written.
TEST(SingleCavlcBlock, DecodesWhatTheCodeTablesWrite) {
  const D2IduroriConstants& constants = D2IduroriSharedConstants();
  std::mt19937 rng(20261218);
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    for (int32_t round = 0; round < 3000; ++round) {
      const BlockCase c = kBlockCases[round % std::size(kBlockCases)];
      const bool high = round % 3 == 0;
      int16_t levels[16];
      // The limit of 30000 goes only with high. Without it level_prefix stops at 15, whose 12-bit
      // suffix reaches only a little past 2000, so larger levels could not be written in a form
      // the parse accepts.
      cavlc_testing::RandomBlock(rng, c.maxNumCoeff, high ? 30000 : 2000, levels);
      H2BitWriter w;
      const int32_t total = cavlc_testing::WriteBlock(w, levels, c.maxNumCoeff, c.nC);
      w.U(8, 0xA5);  // data after the block stays unread
      TestBits in(w.Bytes());

      int16_t out[17] = {};
      // A 15-coefficient block fills entries 1 to 15 and leaves entry 0 to the DC level. Moving
      // the scan by one does this: coefficient 0 goes to entry 1 and coefficient 14 to entry 15.
      const int32_t shift = c.maxNumCoeff == 15 ? 1 : 0;
      ASSERT_EQ(build.block(in.bits, constants, c.nC, c.maxNumCoeff, high, kIdentityScan + shift, out), total)
          << build.name << " round " << round;
      // The 8 bits taken off are the 0xA5 byte written after the block.
      EXPECT_EQ(in.bits.pos, w.BitLength() - 8) << build.name << " round " << round;
      for (int32_t i = 0; i < c.maxNumCoeff; ++i) ASSERT_EQ(out[i + shift], levels[i]) << build.name << " " << i;
      // The DC entry has to stay as it was, because it does not belong to this block.
      if (shift != 0) {
        EXPECT_EQ(out[0], 0);
      }

      // The reference takes no scan and returns the levels in coefficient order from entry 0, so
      // this comparison needs no shift.
      H2PlainBits plain(w.Bytes().data(), int64_t(w.Bytes().size()));
      int16_t reference[16];
      ASSERT_EQ(H2ReferenceCavlcBlock(plain, c.nC, c.maxNumCoeff, high, reference), total);
      EXPECT_EQ(plain.Position(), w.BitLength() - 8);
      for (int32_t i = 0; i < c.maxNumCoeff; ++i) ASSERT_EQ(reference[i], levels[i]);
    }
  }
}

// On arbitrary bits (mostly corrupt) every build agrees with the reference
// on the outcome, and on levels and bits used when the block parses; no
// write lands outside the block's entries.
TEST(SingleCavlcBlock, AgreesWithReferenceOnArbitraryBits) {
  const D2IduroriConstants& constants = D2IduroriSharedConstants();
  std::mt19937 rng(4711);
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    int32_t parsed = 0;
    for (int32_t round = 0; round < 20000; ++round) {
      const BlockCase c = kBlockCases[round % std::size(kBlockCases)];
      const bool high = round % 2 == 0;
      // 1 to 12 bytes: short enough that many blocks also run out of data.
      std::vector<uint8_t> bytes(1 + rng() % 12);
      // Each extra AND halves the chance that a bit is set, from 1/2 down to 1/16 at a bias of 3.
      // The long runs of zeros this gives lead to the long codes, which evenly random bits seldom
      // reach.
      const uint32_t zeroBias = rng() % 4;
      for (uint8_t& b : bytes) {
        b = uint8_t(rng());
        for (uint32_t k = 0; k < zeroBias; ++k) b &= uint8_t(rng());
      }
      TestBits in(bytes);
      int16_t out[24];
      // The fill marks entries that must not be written. The block starts at entry 4, so 16
      // coefficients use entries 4 to 19 and leave four guard entries on each side. With 15
      // coefficients entry 4, the DC place, is a guard too.
      for (int16_t& v : out) v = 0x5A5A;
      int16_t* block = out + 4;
      const int32_t shift = c.maxNumCoeff == 15 ? 1 : 0;
      // The block's own entries start at zero, as in the other block tests, so positions without a
      // coefficient can be compared with the reference.
      for (int32_t i = 0; i < c.maxNumCoeff; ++i) block[i + shift] = 0;
      const int32_t result = build.block(in.bits, constants, c.nC, c.maxNumCoeff, high, kIdentityScan + shift, block);

      H2PlainBits plain(bytes.data(), int64_t(bytes.size()));
      int16_t reference[16];
      const int32_t expected = H2ReferenceCavlcBlock(plain, c.nC, c.maxNumCoeff, high, reference);
      ASSERT_EQ(result, expected) << build.name << " round " << round;
      // This runs before failed blocks are skipped, because a parse that gives up halfway must not
      // have written outside either.
      for (int32_t i = 0; i < 24; ++i) {
        if (i < 4 + shift || i >= 4 + shift + c.maxNumCoeff) {
          ASSERT_EQ(out[i], 0x5A5A) << "entry " << i;
        }
      }
      // After a failure neither the levels nor the bit position are compared; only the outcome has
      // to agree.
      if (expected < 0) continue;
      ++parsed;
      EXPECT_EQ(in.bits.pos, plain.Position());
      for (int32_t i = 0; i < c.maxNumCoeff; ++i) ASSERT_EQ(block[i + shift], reference[i]) << build.name;
    }
    // Guards the test itself: if nearly all random blocks were corrupt, the comparison of levels
    // and positions would hardly run.
    EXPECT_GT(parsed, 1000);
  }
}

// Codes the syntax forbids, written bit by bit.
TEST(SingleCavlcBlock, RefusesWhatTheSyntaxForbids) {
  // expected is the value block has to return, the number of coefficients or -1. The writers
  // capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char* what;
    int32_t nC, maxNumCoeff;
    bool high;
    void (*write)(H2BitWriter&);
    int32_t expected;
  };
  // From nC 8 on, coeff_token is six fixed bits: TotalCoeff - 1 in four, the trailing ones in two.
  // So 15 << 2 | 3 is 16 coefficients with three trailing ones. 000010 would be one coefficient
  // with two trailing ones and 000111 two with three, which cannot be. 000011 is the exception
  // that stands for an empty block.
  const Case cases[] = {
      // TotalCoeff 1, level +1 as trailing one, total_zeros 15: the only
      // coefficient would sit at position 15 of a 15-entry block.
      {"total_zeros 16 - TotalCoeff in a 15-coefficient block", 0, 15, false,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 1, 1));
         // The sign bit of the trailing one; 0 means +1.
         w.U(1, 0);
         cavlc_testing::WriteCode(w, H2TotalZerosCode(1, 15));
       },
       -1},
      {"the same in a 16-coefficient block", 0, 16, false,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 1, 1));
         w.U(1, 0);
         // The same bits as in the case before. One coefficient after 15 zeros sits at position
         // 15, the last of a 16-entry block, so only maxNumCoeff decides between failure and
         // success.
         cavlc_testing::WriteCode(w, H2TotalZerosCode(1, 15));
       },
       1},
      {"TotalCoeff 16 in a 15-coefficient block", 8, 15, false,
       [](H2BitWriter& w) { w.U(6, 15 << 2 | 3); },
       -1},
      {"nC >= 8 pattern 000010", 8, 16, false, [](H2BitWriter& w) { w.U(6, 2); }, -1},
      {"nC >= 8 pattern 000111", 9, 16, false, [](H2BitWriter& w) { w.U(6, 7); }, -1},
      {"nC >= 8 pattern 000011: no coefficient", 8, 16, false, [](H2BitWriter& w) { w.U(6, 3); }, 0},
      {"level_prefix 16 outside the High profiles", 0, 16, false,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 1, 0));
         // Sixteen zeros and a one make level_prefix 16. The 13 bits that follow are its suffix,
         // whose length is the prefix minus 3.
         w.U(17, 1);
         w.U(13, 0);
       },
       -1},
      {"level_prefix 16 in a High profile", 0, 16, true,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 1, 0));
         w.U(17, 1);
         w.U(13, 0);
         // With fewer coefficients than the block can hold, total_zeros follows the levels, and
         // the block is only complete with it.
         cavlc_testing::WriteCode(w, H2TotalZerosCode(1, 0));
       },
       1},
      {"level_prefix 20", 0, 16, true,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 1, 0));
         // Twenty zeros and a one. This is refused although high is set, so the flag raises the
         // limit on the prefix without removing it.
         w.U(21, 1);
       },
       -1},
      // TotalCoeff 2 (one trailing one), total_zeros 7: zerosLeft 7 reads
      // the long run_before table, whose eleven zero bits are no code.
      {"undefined run_before pattern", 0, 16, false,
       [](H2BitWriter& w) {
         // Both coefficients are trailing ones, so the next two bits are their signs and no level
         // code follows.
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 2, 2));
         w.U(2, 0);
         cavlc_testing::WriteCode(w, H2TotalZerosCode(2, 7));
         w.U(12, 0);
       },
       -1},
      // total_zeros 7, run_before 14 > zerosLeft.
      {"run_before above zerosLeft", 0, 16, false,
       [](H2BitWriter& w) {
         cavlc_testing::WriteCode(w, H2CoeffTokenCode(kH2CoeffTokenNc0, 2, 2));
         w.U(2, 0);
         cavlc_testing::WriteCode(w, H2TotalZerosCode(2, 7));
         // The code itself is valid in the table for more than six zeros left. It fails because a
         // run of 14 does not fit into the 7 zeros that total_zeros gave.
         cavlc_testing::WriteCode(w, H2RunBeforeCode(7, 14));
       },
       -1},
  };
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    for (const Case& c : cases) {
      H2BitWriter w;
      c.write(w);
      // Filler after the code, so that a refusal comes from the forbidden pattern and not from the
      // end of the data.
      w.U(16, 0xFFFF);
      TestBits in(w.Bytes());
      int16_t out[17] = {};
      const int32_t shift = c.maxNumCoeff == 15 ? 1 : 0;
      EXPECT_EQ(build.block(in.bits, D2IduroriSharedConstants(), c.nC, c.maxNumCoeff, c.high,
                            kIdentityScan + shift, out),
                c.expected)
          << build.name << ": " << c.what;
      H2PlainBits plain(w.Bytes().data(), int64_t(w.Bytes().size()));
      int16_t reference[16];
      EXPECT_EQ(H2ReferenceCavlcBlock(plain, c.nC, c.maxNumCoeff, c.high, reference), c.expected) << c.what;
    }
  }
}

// A slice context around one macroblock: the caches, the shared constants.
struct MacroblockRig {
  explicit MacroblockRig(const std::vector<uint8_t>& bytes, int64_t endBits = -1) : in(bytes, endBits) {
    std::memset(&s, 0, sizeof(s));
    s.front = &unit.front;
    s.back = &unit.back;
    s.constants = &D2IduroriSharedConstants();
    // The slice gets its own copy of the reader. Its position moves with the parse, while in.bits
    // keeps the original end to compare with.
    s.bits = in.bits;
    s.sliceKind = H2SINGLE::kKindI;
    // Missing neighbours are marked in the caches themselves, so a cache left at zero would mean
    // an available neighbour with a count or mode of 0.
    std::memset(top, H2SINGLE::kNotAvailable, sizeof(top));
    std::memset(left, H2SINGLE::kNotAvailable, sizeof(left));
    std::memset(modes, H2SINGLE::kNotAvailable, sizeof(modes));
    s.topNnz = top;
    s.leftNnz = left;
    // Luma counts start at left[0], the chroma planes at 8 and 12. The mode caches share one array
    // in the same way, with the row above at 0 and the left column at 8.
    s.leftNnzCb = left + 8;
    s.leftNnzCr = left + 12;
    s.topModes = modes;
    s.leftModes = modes + 8;
    std::memset(static_cast<void*>(&mb), 0, sizeof(mb));
  }
  D2IduroriSingleUnit unit{nullptr};
  TestBits in;
  SingleSlice s;
  SingleMacroblock mb;
  uint8_t top[8];
  uint8_t left[16];
  uint8_t modes[16];
};

// Compares a build's run with the reference's. The ASSERT leaves only this helper, so the calling
// test goes on with its next round.
void ExpectSameResidual(const cavlc_testing::ResidualRun& tested, const cavlc_testing::ResidualRun& expected,
                        const std::string& label) {
  ASSERT_EQ(tested.ok, expected.ok) << label;
  // When both fail, the remaining state is not compared, so a build may leave anything in its
  // record and caches.
  if (!expected.ok) return;
  EXPECT_EQ(tested.pos, expected.pos) << label;
  // The whole record is compared byte by byte, so blocks that are not coded have to match as well.
  EXPECT_EQ(std::memcmp(&tested.residuals, &expected.residuals, sizeof(expected.residuals)), 0) << label;
  EXPECT_EQ(tested.codedMask, expected.codedMask) << label;
  EXPECT_EQ(std::memcmp(tested.left, expected.left, sizeof(expected.left)), 0) << label << ": left caches";
  EXPECT_EQ(std::memcmp(tested.above, expected.above, sizeof(expected.above)), 0) << label << ": above caches";
}

// Whole macroblock residuals written block by block with the nC the
// neighbour counts give: every build leaves the reference's levels, counts
// and coded mask, and the caches hold the macroblock's right column and
// bottom row.
TEST(SingleCavlcResidual, MatchesReferenceOnWrittenMacroblocks) {
  std::mt19937 rng(99);
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    for (int32_t round = 0; round < 500; ++round) {
      const H2ReferenceResidualInput input = cavlc_testing::RandomResidualInput(rng, round % 4);
      H2BitWriter w;
      cavlc_testing::WriteResidual(w, rng, input);
      // Taken before the trailing bits are added, since the residual has to end exactly where its
      // last code ends.
      const int64_t written = w.BitLength();
      w.Trailing();
      const std::vector<uint8_t>& bytes = w.Bytes();
      const auto expected = cavlc_testing::RunReferenceResidual(bytes.data(), int32_t(bytes.size()), input);
      // Checked before the builds run: if the reference refused well-formed data, agreeing with it
      // would prove nothing.
      ASSERT_TRUE(expected.ok) << "round " << round;
      EXPECT_EQ(expected.pos, written);
      const auto tested =
          cavlc_testing::RunKernelResidual(build.residual, bytes.data(), int32_t(bytes.size()), input);
      ExpectSameResidual(tested, expected, std::string(build.name) + " round " + std::to_string(round));
    }
  }
}

// Cut-short and corrupt residuals: every build fails where the reference
// fails, and agrees with it where it parses.
TEST(SingleCavlcResidual, AgreesWithReferenceOnCorruptData) {
  std::mt19937 rng(7);
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    for (int32_t round = 0; round < 500; ++round) {
      const H2ReferenceResidualInput input = cavlc_testing::RandomResidualInput(rng, round % 4);
      H2BitWriter w;
      cavlc_testing::WriteResidual(w, rng, input);
      // A copy, because the bytes are about to be cut or changed.
      std::vector<uint8_t> bytes = w.Bytes();
      if (round % 2 == 0 && !bytes.empty()) {
        // The new size is 0 to size - 1, so at least one byte is lost and the data may become
        // empty.
        bytes.resize(rng() % bytes.size());
      } else {
        // Flips one to three bits. Empty data also comes here, and the test for it in the loop
        // condition keeps the modulo below from dividing by zero.
        for (int32_t flips = 1 + int32_t(rng() % 3); flips > 0 && !bytes.empty(); --flips) {
          bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        }
      }
      // No success is asserted: a flipped bit can still give a valid residual, and then the levels
      // and caches are compared in full.
      const auto expected = cavlc_testing::RunReferenceResidual(bytes.data(), int32_t(bytes.size()), input);
      const auto tested =
          cavlc_testing::RunKernelResidual(build.residual, bytes.data(), int32_t(bytes.size()), input);
      ExpectSameResidual(tested, expected, std::string(build.name) + " round " + std::to_string(round));
    }
  }
}

// macroblock_layer() syntax up to mb_qp_delta: what is read, what is
// derived, and every range check, in both slice kinds.
TEST(SingleCavlcMacroblock, ReadsAndChecksTheSyntax) {
  using namespace H2SINGLE;
  // One macroblock written code by code. check looks at the parsed result and runs only when ok is
  // true.
  struct Case {
    const char* what;
    int32_t kind;      // kKindI or kKindP
    int32_t maxRef;    // num_ref_idx_l0_active_minus1
    int32_t sliceMode;
    void (*write)(H2BitWriter&);
    bool ok;
    void (*check)(const SingleMacroblock&, const MacroblockRig&);
  };
  // Fills the check field of the cases that must fail, where it is not called.
  auto none = [](const SingleMacroblock&, const MacroblockRig&) {};
  const Case cases[] = {
      {"I_NxN at the left edge: DC from an unavailable left, min(A, B) inside", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(0);
         for (int32_t n = 0; n < 16; ++n) {
           if (n == 3) {
             // Flag 0, then the 3-bit rem. Block 3 is predicted as min(2, 1) = 1 from blocks 2 and
             // 1. A rem that is not below the prediction goes up by one, so rem 1 becomes mode 2
             // and the predicted mode is not coded twice.
             w.U(1, 0), w.U(3, 1);
           } else if (n == 6) {
             // Block 6 is predicted as min(2, 0) = 0 from blocks 3 and 4, so rem 4 becomes mode 5.
             w.U(1, 0), w.U(3, 4);  // rem 4: 5
           } else {
             w.U(1, 1);
           }
         }
         w.Ue(0);  // intra_chroma_pred_mode DC
         // For intra macroblocks codeNum 3 maps to pattern 0. With nothing coded there is no
         // mb_qp_delta, and the data ends here.
         w.Ue(3);  // coded_block_pattern 0
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig& rig) {
         EXPECT_EQ(mb.kind, kMbINxN);
         EXPECT_EQ(mb.intraModes[0], 2);  // left missing, above 0
         EXPECT_EQ(mb.intraModes[1], 1);  // min(2, 1)
         EXPECT_EQ(mb.intraModes[2], 2);  // left missing
         EXPECT_EQ(mb.intraModes[3], 2);  // rem 1 not below the predicted 1
         EXPECT_EQ(mb.intraModes[4], 0);  // min(1, 0)
         EXPECT_EQ(mb.intraModes[6], 5);
         EXPECT_EQ(mb.cbp, 0);
         EXPECT_EQ(mb.hasQpDelta, 0);
         EXPECT_EQ(rig.s.bits.pos, rig.in.bits.end);
         // The caches roll to the right column and the bottom row.
         EXPECT_EQ(rig.s.leftModes[0], mb.intraModes[5]);
         // Blocks are numbered in coding order: 5 is the right end of the top row, 15 the bottom
         // right corner.
         EXPECT_EQ(rig.s.topModes[3], mb.intraModes[15]);
       }},
      {"I_16x16_3_2_1: pattern and mode from the type, mb_qp_delta +26 taken", kKindI, 0, 0,
       [](H2BitWriter& w) {
         // The type packs three values: 1 + mode 3 + 4 * chroma 2 + 12 * luma 1 = 24. Luma 1
         // stands for all four 8x8 blocks, so the pattern is 15 + (2 << 4) = 0x2F and is not read
         // from the data.
         w.Ue(24);
         w.Ue(3);
         // The largest value accepted here; the cases below have 27 refused.
         w.Se(26);
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.kind, kMbI16x16);
         EXPECT_EQ(mb.cbp, 0x2F);
         EXPECT_EQ(mb.intra16x16Mode, 3);
         EXPECT_EQ(mb.chromaPredMode, 3);
         EXPECT_EQ(mb.qpDelta, 26);
         EXPECT_EQ(mb.hasQpDelta, 1);
       }},
      {"I_16x16_0_0_0 still reads mb_qp_delta", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(1);
         w.Ue(0);
         // For Intra 16x16 the delta is read even with pattern 0, since the luma DC block is
         // parsed in any case. -26 is the lower limit, and -27 is refused below.
         w.Se(-26);
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.cbp, 0);
         EXPECT_EQ(mb.qpDelta, -26);
       }},
      {"mb_qp_delta 27", kKindI, 0, 0, [](H2BitWriter& w) { w.Ue(1), w.Ue(0), w.Se(27); }, false, none},
      {"mb_qp_delta -27", kKindI, 0, 0, [](H2BitWriter& w) { w.Ue(1), w.Ue(0), w.Se(-27); }, false, none},
      {"I mb_type 26", kKindI, 0, 0, [](H2BitWriter& w) { w.Ue(26); }, false, none},
      {"P mb_type 31", kKindP, 0, 0, [](H2BitWriter& w) { w.Ue(31); }, false, none},
      {"intra_chroma_pred_mode 4", kKindI, 0, 0, [](H2BitWriter& w) { w.Ue(1), w.Ue(4); }, false, none},
      {"coded_block_pattern codeNum 48", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(0);
         // Sixteen flags of 1: each block takes its predicted mode and no rem follows.
         w.U(16, 0xFFFF);
         w.Ue(0);
         // There are 48 patterns, so 47 is the last valid codeNum.
         w.Ue(48);
       },
       false, none},
      {"an empty window", kKindI, 0, 0, [](H2BitWriter& w) { w.U(8, 0); }, false, none},
      {"I_PCM after a non-zero alignment bit", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(25);  // 9 bits: 7 alignment bits follow
         // Six zeros and a one in the last alignment bit. All 384 samples follow, so only that bit
         // can make the parse fail.
         w.U(7, 1);
         for (int32_t i = 0; i < 384; ++i) w.U(8, 0x80);
       },
       false, none},
      {"I_PCM samples after zero alignment bits", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(25);
         w.U(7, 0);
         // Neighbouring samples differ by 7, so samples read from the wrong offset would not
         // match.
         for (int32_t i = 0; i < 384; ++i) w.U(8, uint64_t(i * 7 & 255));
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig& rig) {
         EXPECT_EQ(mb.kind, kMbIPcm);
         for (int32_t i = 0; i < 384; ++i) ASSERT_EQ(mb.pcm[i], uint8_t(i * 7 & 255));
         EXPECT_EQ(rig.s.bits.pos, rig.in.bits.end);
       }},
      {"I_PCM payload shorter than 384 bytes", kKindI, 0, 0,
       [](H2BitWriter& w) {
         w.Ue(25);
         w.U(7, 0);
         // One byte less than 256 luma and 2 * 64 chroma samples. The length has to be checked
         // before the samples are taken.
         for (int32_t i = 0; i < 383; ++i) w.U(8, 0x10);
       },
       false, none},
      {"P_L0_16x16 with two references: one inverted bit", kKindP, 1, 0,
       [](H2BitWriter& w) {
         // With only two references ref_idx is a single inverted bit, so a 1 gives index 0. Read
         // as an ordinary Exp-Golomb code it would give the same index; the bit length is also the
         // same.
         w.Ue(0);
         w.U(1, 1);  // refIdx 0
         w.Se(-3), w.Se(5);
         w.Ue(0);  // inter cbp 0
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.kind, kMbP16x16);
         for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(mb.refIdx[b], 0);
         // The one difference of the macroblock is copied to all 16 blocks.
         for (int32_t n = 0; n < 16; ++n) {
           EXPECT_EQ(mb.mvd[n][0], -3);
           EXPECT_EQ(mb.mvd[n][1], 5);
         }
         EXPECT_EQ(mb.hasQpDelta, 0);
       }},
      {"P_L0_L0_16x8: refs and mvds per half", kKindP, 3, 0,
       [](H2BitWriter& w) {
         w.Ue(1);
         // Both ref_idx come before the first mvd. With four references they are ordinary
         // Exp-Golomb codes.
         w.Ue(3), w.Ue(1);
         w.Se(1), w.Se(2), w.Se(-100000), w.Se(4);
         w.Ue(0);
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.kind, kMbP16x8);
         // refIdx has one entry per 8x8 block, so the upper half fills 0 and 1 and the lower half
         // 2 and 3.
         EXPECT_EQ(mb.refIdx[0], 3); EXPECT_EQ(mb.refIdx[1], 3);
         EXPECT_EQ(mb.refIdx[2], 1); EXPECT_EQ(mb.refIdx[3], 1);
         // mvd is indexed by 4x4 block in coding order: 0 to 7 are the upper half, 8 to 15 the
         // lower.
         EXPECT_EQ(mb.mvd[7][0], 1); EXPECT_EQ(mb.mvd[8][1], 4);
         // No range check: the value wraps in 16 bits.
         EXPECT_EQ(mb.mvd[15][0], int16_t(-100000 + 131072));
       }},
      {"ref_idx above num_ref_idx_l0_active_minus1", kKindP, 2, 0,
       [](H2BitWriter& w) { w.Ue(2), w.Ue(3); }, false, none},
      {"P_8x8ref0: no ref_idx, 8x8 transform flag read when unsplit", kKindP, 3, kModeTransform8x8,
       [](H2BitWriter& w) {
         // Four references are active, yet type 4 has no ref_idx: the sub-macroblock types are
         // followed directly by the mvds, and all indices are 0.
         w.Ue(4);
         for (int32_t b = 0; b < 4; ++b) w.Ue(0);
         for (int32_t b = 0; b < 4; ++b) w.Se(b + 1), w.Se(-b);
         w.Ue(13);   // inter cbp 7
         // The flag is present because the slice mode allows it, the pattern has luma and none of
         // the four blocks is split further.
         w.U(1, 1);  // transform_size_8x8_flag
         w.Se(0);
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.kind, kMbP8x8);
         for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(mb.refIdx[b], 0);
         // Block 12 is the first of 8x8 block 3, whose written difference is (4, -3).
         EXPECT_EQ(mb.mvd[12][0], 4);
         EXPECT_EQ(mb.cbp, 7);
         EXPECT_EQ(mb.transform8x8, 1);
         EXPECT_EQ(mb.hasQpDelta, 1);
       }},
      {"P_8x8 with a 4x4 split: no transform flag; sub-partition mvds", kKindP, 0, kModeTransform8x8,
       [](H2BitWriter& w) {
         w.Ue(3);
         // Sub-types 0, 3, 1 and 2 are 8x8, 4x4, 8x4 and 4x8. With one active reference no ref_idx
         // follows them.
         w.Ue(0), w.Ue(3), w.Ue(1), w.Ue(2);
         w.Se(9), w.Se(9);                                   // block 0: 8x8
         for (int32_t i = 0; i < 4; ++i) w.Se(i), w.Se(0);   // block 1: 4x4
         w.Se(5), w.Se(0), w.Se(6), w.Se(0);                 // block 2: 8x4
         w.Se(7), w.Se(0), w.Se(8), w.Se(0);                 // block 3: 4x8
         w.Ue(13);  // cbp 7: still no flag
         w.Se(1);
       },
       true,
       [](const SingleMacroblock& mb, const MacroblockRig&) {
         EXPECT_EQ(mb.transform8x8, 0);
         EXPECT_EQ(mb.mvd[3][0], 9);
         // Block 6 is the third 4x4 block of 8x8 block 1, which was written with i = 2.
         EXPECT_EQ(mb.mvd[6][0], 2);
         // The 8x4 parts lie one above the other, so 8 and 9 share the first difference and 10 and
         // 11 the second.
         EXPECT_EQ(mb.mvd[9][0], 5); EXPECT_EQ(mb.mvd[10][0], 6);
         // The 4x8 parts stand side by side: 12 and 14 are the left one, 13 and 15 the right one.
         EXPECT_EQ(mb.mvd[12][0], 7); EXPECT_EQ(mb.mvd[13][0], 8); EXPECT_EQ(mb.mvd[14][0], 7);
         // This shows that no flag was read. The delta +1 is written as 010, and a parser that
         // took its first 0 as the flag would go on with 1 and get a delta of 0, while
         // transform8x8 would still be 0.
         EXPECT_EQ(mb.qpDelta, 1);
       }},
      {"P_L0_16x16 with the pattern's luma 0: no transform flag", kKindP, 0, kModeTransform8x8,
       [](H2BitWriter& w) {
         w.Ue(0);
         w.Se(0), w.Se(0);
         w.Ue(1);   // inter cbp 16: chroma only
         // Written as 00101. A parser that took the first 0 as a transform flag would read 010
         // next and get +1, so the check on -2 catches it.
         w.Se(-2);  // mb_qp_delta follows at once
       },
       true, [](const SingleMacroblock& mb, const MacroblockRig&) { EXPECT_EQ(mb.qpDelta, -2); }},
      {"sub_mb_type 4", kKindP, 0, 0, [](H2BitWriter& w) { w.Ue(3), w.Ue(4); }, false, none},
  };
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    for (const Case& c : cases) {
      H2BitWriter w;
      c.write(w);
      // A fresh rig for each case, because a parse changes the caches and the position. The exact
      // bit length is passed so that the padding of the last byte does not count as data.
      MacroblockRig rig(w.Bytes(), w.BitLength());
      rig.s.sliceKind = c.kind;
      rig.s.sliceMode = c.sliceMode;
      rig.unit.front.maxRefIdxL0 = c.maxRef;
      // The above macroblock is available with modes 0, 1, 0, 1.
      const uint8_t above[4] = {0, 1, 0, 1};
      // Only the row above becomes available. The left modes start at modes[8] and stay missing,
      // which the first case depends on.
      std::memcpy(rig.modes, above, 4);
      EXPECT_EQ(build.macroblock(rig.s, rig.mb), c.ok) << build.name << ": " << c.what;
      if (c.ok) c.check(rig.mb, rig);
    }
  }
}

// At a byte boundary I_PCM reads no alignment bit: the samples start there.
TEST(SingleCavlcMacroblock, PcmAtByteBoundaryReadsNoAlignmentBit) {
  H2BitWriter w;
  // Seven bits in front and a 9-bit type bring the reader to bit 16, exactly a byte boundary.
  w.U(7, 0x55);  // the end of an earlier macroblock
  // In a P slice the intra types follow the five P types, so I_PCM is 5 + 25 = 30.
  w.Ue(30);      // P mb_type 30 (I_PCM), 9 bits: ends at bit 16
  // The samples are all ones, so a parser that looked for zero alignment bits here would find a
  // one and fail.
  for (int32_t i = 0; i < 384; ++i) w.U(8, 0xFF);
  for (const CavlcBuild& build : RunnableCavlcBuilds()) {
    MacroblockRig rig(w.Bytes(), w.BitLength());
    rig.s.sliceKind = H2SINGLE::kKindP;
    // Skips the seven bits, as if an earlier macroblock had ended there.
    rig.s.bits.pos = 7;
    ASSERT_TRUE(build.macroblock(rig.s, rig.mb)) << build.name;
    EXPECT_EQ(rig.mb.kind, H2SINGLE::kMbIPcm);
    EXPECT_EQ(rig.mb.pcm[0], 0xFF);
    EXPECT_EQ(rig.mb.pcm[383], 0xFF);
    // 7 + 9 + 384 * 8 = 3088 bits, all of them used.
    EXPECT_EQ(rig.s.bits.pos, w.BitLength());
  }
}

}  // namespace
