// The kernel-unit contexts and their set-up: CABAC context states against an
// independent model of the standard's formula, the slice-mode word and the
// kernel record it selects, the weighted-prediction tables, the record rings
// growing with wrapped data, the interpolation pointers without SSSE3 and the
// loop-filter grid's per-picture reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/system/cpu_features.h"
#include "base/testing/recording_logger.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/blitter_results.h"
#include "h264/tables/d2idurori_constants.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_setup_slice.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/d2idurori_units.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/syntax/nal_source.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "codec/testing/bit_fixtures.h"

namespace {

// A slice with its SPS and PPS, 2 x 2 macroblocks, one slice group.
struct SliceFixture {
  SliceFixture() {
    sps->profile_idc = 100;
    sps->highProfile = true;
    sps->widthMbs = 2;
    sps->heightMapUnits = 2;
    sps->frame_mbs_only_flag = true;
    pps->picInitQp = 26;
    H2SliceGroupInfo& groups = pps->sliceGroups;
    groups.state = 2;
    groups.widthMbs = 2;
    groups.heightMapUnits = 2;
    groups.frame_mbs_only_flag = true;
    slice->sps = sps;
    slice->pps = pps;
    slice->sliceType = 0;
    slice->numRefIdxActive[0] = 2;
    slice->numRefIdxActive[1] = 0;
    block.widthInMbs = 2;
    block.heightInMbs = 2;
    block.heightInMapUnits = 2;
  }

  CCountedPtr<H2SequenceParSet> sps{new H2SequenceParSet()};
  CCountedPtr<H2PictureParSet> pps{new H2PictureParSet(0)};
  CCountedPtr<H2Slice> slice{new H2Slice()};
  H2PicturePtr current{new H2Picture()};
  D2IduroriPictureBlock block{};
};

// The state bytes of one (m, n) pair per byte, one row per QP.
std::vector<std::vector<uint8_t>> ReadCabacVectors() {
  std::ifstream in(TARNIX_TEST_DATA_DIR "/cabac_init_vectors.txt");
  std::vector<std::vector<uint8_t>> rows;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    std::vector<uint8_t> row;
    row.reserve((line.size() - colon) / 2);
    for (size_t i = colon + 1; i + 1 < line.size(); i += 2) {
      row.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(D2IduroriCabacInit, EveryPairAndQpMatchesTheModel) {
  const std::vector<std::vector<uint8_t>> expected = ReadCabacVectors();
  ASSERT_EQ(expected.size(), 52u) << "run the build to generate the vectors";
  auto constants = std::make_unique<D2IduroriConstants>();
  uint8_t states[1024];
  // All 65536 (m, n) pairs in 16 batches of four tables x 1024 contexts.
  for (int32_t batch = 0; batch < 16; ++batch) {
    for (int32_t table = 0; table < 4; ++table) {
      for (int32_t ctx = 0; ctx < 1024; ++ctx) {
        const int32_t pair = batch * 4096 + table * 1024 + ctx;
        constants->cabacInit[table][ctx][0] = int8_t((pair >> 8) - 128);
        constants->cabacInit[table][ctx][1] = int8_t((pair & 255) - 128);
      }
    }
    for (int32_t qp = 0; qp < 52; ++qp) {
      ASSERT_EQ(expected[qp].size(), 65536u);
      for (int32_t table = 0; table < 4; ++table) {
        D2InitCabacStates(*constants, table, qp, states);
        const int32_t first = batch * 4096 + table * 1024;
        const int32_t mismatch = int32_t(
            std::mismatch(states, states + 1024, expected[qp].begin() + first).first - states);
        ASSERT_EQ(mismatch, 1024) << "qp " << qp << " m " << ((first + mismatch) >> 8) - 128
                                  << " n " << ((first + mismatch) & 255) - 128;
      }
    }
  }
}

TEST(D2IduroriCabacInit, SliceSetUpPicksTheTableAndChecksQp) {
  SliceFixture f;
  f.pps->entropy_coding_mode_flag = true;
  auto constants = std::make_unique<D2IduroriConstants>();
  std::memset(constants.get(), 0, sizeof(D2IduroriConstants));
  // Table k gives every context n = 10 k + 1, so t = 10 k: state 124 - 20 k.
  for (int32_t table = 0; table < 4; ++table) {
    for (auto& pair : constants->cabacInit[table]) pair[1] = int8_t(10 * table + 1);
  }
  D2IduroriFrontUnit front(nullptr);
  front.constants = constants.get();
  ASSERT_EQ(front.SizeForPicture(&f.block), 0);
  const struct {
    int32_t sliceType;
    int32_t cabacInitIdc;
    int32_t table;
  } cases[] = {{0, 0, 0}, {0, 2, 2}, {1, 1, 1}, {2, 1, 3}, {7, 2, 3}, {4, 0, 3}};
  for (const auto& c : cases) {
    f.slice->sliceType = c.sliceType;
    f.slice->cabac_init_idc = c.cabacInitIdc;
    ASSERT_EQ(front.SetUpSlice(*f.slice, 0, nullptr), 0);
    EXPECT_EQ(front.cabacStates[0], 124 - 20 * c.table) << c.sliceType << "/" << c.cabacInitIdc;
    EXPECT_EQ(front.cabacStates[1023], 124 - 20 * c.table);
  }

  // SliceQPY 0 and 51 pass; -1 and 52 stop after the first fields.
  const struct {
    int32_t delta;
    UlqResult result;
  } qps[] = {{-26, 0}, {25, 0}, {-27, kD2QpOutOfRange}, {26, kD2QpOutOfRange}};
  for (const auto& q : qps) {
    front.sliceMode = 0x7777;
    f.slice->slice_qp_delta = q.delta;
    f.slice->first_mb_in_slice = 3;
    EXPECT_EQ(front.SetUpSlice(*f.slice, 9, nullptr), q.result) << q.delta;
    EXPECT_EQ(front.sliceQp, 26 + q.delta);
    EXPECT_EQ(front.sliceIndex, 9);
    EXPECT_EQ(front.firstMbAddr, 3);
    if (q.result != 0) {
      EXPECT_EQ(front.sliceMode, 0x7777);
    }
  }
}

TEST(D2IduroriSliceMode, WordAndKernelRecord) {
  SliceFixture f;
  H2Slice& slice = *f.slice;
  slice.sliceType = 6;  // B, fixed
  slice.mbaffFrame = true;
  slice.direct_spatial_mv_pred_flag = true;
  slice.nal_ref_idc = 1;
  f.pps->entropy_coding_mode_flag = true;
  f.pps->constrained_intra_pred_flag = true;
  f.pps->transform_8x8_mode_flag = true;
  f.sps->direct_8x8_inference_flag = true;
  const uint32_t ssse3 = 1u << kFeatureSSSE3;
  EXPECT_EQ(D2MakeSliceMode(slice, ssse3),
            0x1 | 0x8 | 0x10 | 0x80 | 0x100 | 0x200 | 0x400 | (1 << 11) | 0x4000);
  slice.mbaffFrame = false;
  slice.field_pic_flag = true;
  slice.bottom_field_flag = true;
  f.pps->constrained_intra_pred_flag = false;
  f.pps->weighted_pred_flag = true;
  f.sps->profile_idc = 77;
  f.sps->highProfile = false;
  EXPECT_EQ(D2MakeSliceMode(slice, 0), 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 |
                                           0x400 | (1 << 11));

  // Records: 4 x (2 MBAFF + CABAC) + kind (I, P, B spatial, B temporal).
  const struct {
    int32_t sliceType;
    bool mbaff;
    bool cabac;
    bool spatial;
    int32_t record;
  } cases[] = {
      {1, true, true, true, 14},  {1, true, true, false, 15}, {0, false, false, false, 1},
      {2, false, false, false, 0}, {2, false, true, false, 4}, {0, true, false, true, 9},
      {1, false, false, true, 2}, {3, false, false, false, kD2InvalidSliceType},
      {4, true, true, false, kD2InvalidSliceType},
  };
  for (const auto& c : cases) {
    slice.sliceType = c.sliceType;
    slice.mbaffFrame = c.mbaff;
    slice.field_pic_flag = !c.mbaff;
    slice.direct_spatial_mv_pred_flag = c.spatial;
    f.pps->entropy_coding_mode_flag = c.cabac;
    EXPECT_EQ(D2KernelRecordForSliceMode(D2MakeSliceMode(slice, 0)), c.record)
        << c.sliceType << c.mbaff << c.cabac << c.spatial;
  }
}

TEST(D2IduroriFrontUnit, PrepareSizesArraysAndSetsNeighbourDefaults) {
  SliceFixture f;
  f.slice->mbaffFrame = true;
  f.slice->first_mb_in_slice = 1;
  f.pps->chroma_qp_index_offset = -3;
  f.pps->second_chroma_qp_index_offset = 4;
  f.slice->numRefIdxActive[0] = 3;
  f.slice->numRefIdxActive[1] = 1;
  D2IduroriFrontUnit front(nullptr);
  D2IduroriDeblockUnit deblock(nullptr);
  ASSERT_EQ(front.Prepare(&f.block, *f.slice, 4, nullptr, nullptr, &deblock), 0);
  EXPECT_EQ(front.firstMbAddr, 2);
  EXPECT_EQ(front.paddedWidthInMbs, 4);
  EXPECT_EQ(front.chromaQpOffset, 9);
  EXPECT_EQ(front.secondChromaQpOffset, 16);
  EXPECT_EQ(front.maxRefIdxL0, 2);
  EXPECT_EQ(front.maxRefIdxL1, 0);
  EXPECT_EQ(front.deblockUnit, &deblock);
  ASSERT_EQ(front.topNeighbourBytes.count, 32);
  ASSERT_EQ(front.columnWords.count, 8);
  EXPECT_EQ(front.topNeighbourBytes.items[31], 0x40);
  EXPECT_EQ(front.mbPairBytes.items[31], 0x40);
  EXPECT_EQ(front.columnWords.items[7], 4);
  EXPECT_EQ(uintptr_t(front.topNeighbourBytes.items) % 16, 0u);
  EXPECT_EQ(uintptr_t(front.scratch) % 64, 0u);

  f.pps->entropy_coding_mode_flag = true;
  front.topCabacBytes.items[5] = 9;
  ASSERT_EQ(front.SetUpSlice(*f.slice, 5, nullptr), 0);
  EXPECT_EQ(front.topNeighbourBytes.items[0], 0x44);
  EXPECT_EQ(front.scratch[kD2ScratchLeftBytes + 31], 0x44);
  EXPECT_EQ(front.topCabacBytes.items[5], 0);

  // A wider picture grows the arrays; a narrower one keeps their capacity.
  f.block.widthInMbs = 40;
  ASSERT_EQ(front.SizeForPicture(&f.block), 0);
  EXPECT_EQ(front.topCabacBytes.count, 32 * 40);
  f.block.widthInMbs = 1;
  ASSERT_EQ(front.SizeForPicture(&f.block), 0);
  EXPECT_EQ(front.topCabacBytes.capacity, 32 * 40);

  // Progress reaches the loop-filter context; a slice without macroblocks
  // adds nothing.
  front.FinishSlice(2, 6);
  front.FinishSlice(0, 0);
  EXPECT_EQ(deblock.decodedMbs, 4);
  EXPECT_EQ(deblock.maxMbEnd, 6);
}

TEST(D2IduroriFrontUnit, ScalingMatrixDumpPrintsRasterOrder) {
  SliceFixture f;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t k = 0; k < 64; ++k) f.pps->scalingLists[i].entries[k] = uint8_t(k);
  }
  D2IduroriFrontUnit front(nullptr);
  ASSERT_EQ(front.SizeForPicture(&f.block), 0);
  CCountedPtr<CRecordingLogger> channel(new CRecordingLogger());
  ASSERT_EQ(front.SetUpSlice(*f.slice, 0, channel.Get()), 0);
  const std::vector<CRecordedLine> lines = channel->Lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].text, "0: 0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15");
  EXPECT_EQ(lines[5].text.substr(0, 3), "5: ");
  EXPECT_EQ(lines[6].text.substr(0, 40), "6: 0, 1, 5, 6, 14, 15, 27, 28, 2, 4, 7, ");
  EXPECT_EQ(lines[7].text.substr(lines[7].text.size() - 8), ", 62, 63") << lines[7].text;
  EXPECT_EQ(lines[7].level, kLogInfo);
  EXPECT_EQ(lines[7].function, "");
}

TEST(D2IduroriFrontUnit, SliceDataBindsTheSourceOrAPrivateCopy) {
  Reader reader(FromHex("00000165b8400fffaa5533"));
  CNALSource nal(reader.source.get(), 8388608, 2048);
  ASSERT_TRUE(nal.NextBuffer());
  nal.ReadBits(8);
  D2IduroriFrontUnit front(nullptr);
  front.BindSliceData(&nal, false);
  EXPECT_EQ(front.bitSource, static_cast<CBitSource*>(&nal));
  EXPECT_EQ(front.ownedNalSource, nullptr);
  front.BindSliceData(&nal, true);
  ASSERT_NE(front.ownedNalSource, nullptr);
  EXPECT_EQ(front.bitSource, static_cast<CBitSource*>(front.ownedNalSource));
  // The copy reads on from the same bit without moving the original.
  EXPECT_EQ(front.bitSource->ReadBits(16), 0xb840u);
  EXPECT_EQ(nal.PeekBits(16), 0xb840u);
  front.BindSliceData(&nal, true);  // replaces the earlier copy
  front.FinishSlice(0, 0);
  EXPECT_EQ(front.ownedNalSource, nullptr);
  EXPECT_EQ(front.bitSource, nullptr);
}

// ---------------------------------------------------------------------------
// Weighted prediction

const H2WeightedPredEntry& EntryAt(const H2WeightedPredVars& set, int32_t num0, int32_t i0,
                                   int32_t i1) {
  return set.entries[(i1 + 1) * (num0 + 1) + (i0 + 1)];
}

TEST(D2IduroriWeightedPred, UnweightedDefaults) {
  SliceFixture f;
  f.slice->sliceType = 0;
  H2WeightedPredVars set{};
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
  ASSERT_EQ(set.count, 3);
  EXPECT_GE(set.capacity, 64);
  EXPECT_EQ(EntryAt(set, 2, -1, -1).weightL0Luma, 0);
  for (int32_t i0 = 0; i0 < 2; ++i0) {
    const H2WeightedPredEntry& e = EntryAt(set, 2, i0, -1);
    EXPECT_EQ(e.weightL0Luma, 64);
    EXPECT_EQ(e.weightL1Luma, 0);
    EXPECT_EQ(e.weightL0Cr, 64);
    EXPECT_EQ(e.offsetSums, 0u);
  }
  EXPECT_EQ(set.weightMask, 0);

  // B slice without weighting: (0, 64) for list 1 alone, (32, 32) for both.
  f.slice->sliceType = 1;
  f.slice->numRefIdxActive[1] = 1;
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
  EXPECT_EQ(EntryAt(set, 2, -1, 0).weightL1Cb, 64);
  EXPECT_EQ(EntryAt(set, 2, -1, 0).weightL0Cb, 0);
  EXPECT_EQ(EntryAt(set, 2, 1, 0).weightL0Luma, 32);
  EXPECT_EQ(EntryAt(set, 2, 1, 0).weightL1Luma, 32);
  D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
}

TEST(D2IduroriWeightedPred, ExplicitWeightsShiftIntoRange) {
  SliceFixture f;
  f.pps->weighted_pred_flag = true;
  H2PredWeightTable& table = f.slice->weights;
  table.luma_log2_weight_denom = 7;
  table.chroma_log2_weight_denom = 6;
  table.lists[0].count = 2;
  table.lists[0].entry[0] = {127, -3, 64, 0, 64, 0};
  // Cb fits at shift 0, Cr does not: Cb is redone with Cr's shift.
  table.lists[0].entry[1] = {128, 5, 60, 1, 100, 0};
  H2WeightedPredVars set{};
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
  EXPECT_EQ(set.lumaLog2Denom, 6);
  EXPECT_EQ(set.chromaLog2Denom, 5);
  EXPECT_EQ(EntryAt(set, 2, 0, -1).weightL0Luma, 127);
  EXPECT_EQ(EntryAt(set, 2, 1, -1).weightL0Luma, 128);
  EXPECT_EQ(EntryAt(set, 2, 1, -1).weightL0Cb, 60);
  EXPECT_EQ(EntryAt(set, 2, 1, -1).weightL0Cr, 100);
  EXPECT_EQ(EntryAt(set, 2, 0, -1).weightL0Cb, 64);
  // Offsets modulo 1024 in three 10-bit fields.
  EXPECT_EQ(EntryAt(set, 2, 0, -1).offsetSums, 0x3FDu);
  EXPECT_EQ(EntryAt(set, 2, 1, -1).offsetSums, 5u | (1u << 10));
  // Luma and both chroma weights differ from their denominators.
  EXPECT_EQ(set.weightMask, 0x0FFF);
  EXPECT_EQ(EntryAt(set, 2, -1, -1).weightL0Luma, 0);

  // Only Cb differs: mask bits 8-9.
  table.lists[0].entry[0] = {128, 0, 60, 0, 64, 0};
  table.lists[0].entry[1] = {128, 0, 64, 0, 64, 0};
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
  EXPECT_EQ(set.weightMask, 0x0300);
  EXPECT_EQ(set.lumaLog2Denom, 6);

  // A luma offset alone (a duplicated reference one step darker) weights
  // the luma strips too, else the offset would be lost.
  table.lists[0].entry[1] = {128, -1, 64, 0, 64, 0};
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
  EXPECT_EQ(set.weightMask, 0x03FF);
  D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
}

// Explicit bi-prediction adds one offset after the weighted sum: a pair of
// lists holds (o0 + o1 + 1) >> 1 (rounded towards minus infinity for a
// negative odd sum), a single list its own offset.
TEST(D2IduroriWeightedPred, ExplicitPairsTakeTheRoundedMeanOffset) {
  SliceFixture f;
  f.slice->sliceType = 1;
  f.slice->numRefIdxActive[0] = 1;
  f.slice->numRefIdxActive[1] = 1;
  f.pps->weighted_bipred_idc = 1;
  H2PredWeightTable& table = f.slice->weights;
  table.luma_log2_weight_denom = 5;
  table.chroma_log2_weight_denom = 5;
  table.lists[0].count = table.lists[1].count = 1;
  struct Case {
    int16_t o0, o1;
    int32_t pair;
  };
  const Case cases[] = {{3, 4, 4}, {3, -2, 1}, {-1, -1, -1}, {-1, 0, 0}, {-128, -127, -127}, {127, 127, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.o0) + " + " + std::to_string(c.o1));
    // Cb carries the pair's offsets, Cr their negation, luma none.
    table.lists[0].entry[0] = {40, 0, 20, c.o0, 20, int16_t(-c.o0)};
    table.lists[1].entry[0] = {24, 0, 12, c.o1, 12, int16_t(-c.o1)};
    H2WeightedPredVars set{};
    ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
    auto field = [](const H2WeightedPredEntry& e, int32_t component) {
      return int32_t(e.offsetSums << (22 - 10 * component)) >> 22;
    };
    const int32_t negated = (-c.o0 - c.o1 + 1) >> 1;
    EXPECT_EQ(field(EntryAt(set, 1, 0, 0), 0), 0);
    EXPECT_EQ(field(EntryAt(set, 1, 0, 0), 1), c.pair);
    EXPECT_EQ(field(EntryAt(set, 1, 0, 0), 2), negated);
    EXPECT_EQ(field(EntryAt(set, 1, 0, -1), 1), c.o0);
    EXPECT_EQ(field(EntryAt(set, 1, -1, 0), 1), c.o1);
    EXPECT_EQ(field(EntryAt(set, 1, -1, 0), 2), -c.o1);
    EXPECT_EQ(EntryAt(set, 1, 0, 0).weightL0Luma, 40);
    EXPECT_EQ(EntryAt(set, 1, 0, -1).weightL0Luma, 80);
    D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
  }
}

// A one-list weight above 64 doubles out of range. Halving every weight
// is exact when the pairs' weights are even; an odd one keeps the weights
// whole under the coded denominator.
TEST(D2IduroriWeightedPred, ExplicitPairsAreHalvedOnlyWithoutLoss) {
  SliceFixture f;
  f.slice->sliceType = 1;
  f.slice->numRefIdxActive[0] = 1;
  f.slice->numRefIdxActive[1] = 1;
  f.pps->weighted_bipred_idc = 1;
  H2PredWeightTable& table = f.slice->weights;
  table.luma_log2_weight_denom = 5;
  table.chroma_log2_weight_denom = 7;
  table.lists[0].count = table.lists[1].count = 1;
  struct Case {
    int16_t w0, w1;
    int32_t denominator, pair0, pair1, single0;
  };
  const Case cases[] = {{66, 34, 4, 33, 17, 66}, {65, 33, 5, 65, 33, 130}, {-66, 34, 4, -33, 17, -66},
                        {-65, 34, 5, -65, 34, -130}, {64, 33, 5, 64, 33, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w0) + ", " + std::to_string(c.w1));
    // Chroma the same at denominator 7, where 1 << 7 is a weight too.
    table.lists[0].entry[0] = {c.w0, 1, c.w0, 0, 128, 0};
    table.lists[1].entry[0] = {c.w1, 2, c.w1, 0, 128, 0};
    H2WeightedPredVars set{};
    ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, nullptr), 0);
    EXPECT_EQ(set.lumaLog2Denom, c.denominator);
    EXPECT_EQ(EntryAt(set, 1, 0, 0).weightL0Luma, c.pair0);
    EXPECT_EQ(EntryAt(set, 1, 0, 0).weightL1Luma, c.pair1);
    EXPECT_EQ(EntryAt(set, 1, 0, -1).weightL0Luma, c.single0);
    EXPECT_EQ(EntryAt(set, 1, 0, 0).offsetSums & 0x3FFu, 2u);
    // Cr's 128 doubles to 256 and halves to 128 without loss twice over;
    // Cb's pair weights then decide how far.
    const int32_t chromaShift = (c.w0 % 2 != 0 || c.w1 % 2 != 0) ? 0 : 1;
    EXPECT_EQ(set.chromaLog2Denom, 7 - chromaShift);
    EXPECT_EQ(EntryAt(set, 1, 0, 0).weightL1Cr, 128 >> chromaShift);
    D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
  }
}

TEST(D2IduroriWeightedPred, ImplicitWeightsAndMbaffSets) {
  SliceFixture f;
  f.slice->sliceType = 1;
  f.slice->numRefIdxActive[0] = 2;
  f.slice->numRefIdxActive[1] = 1;
  f.pps->weighted_bipred_idc = 2;
  f.current->structure = kH2Frame;
  f.current->poc = f.current->topPoc = 2;
  f.current->bottomPoc = 3;
  H2RefPicLists lists;
  const int32_t pocs[3] = {0, 2, 8};  // list 0: 0, 2; list 1: 8
  for (int32_t i = 0; i < 3; ++i) {
    H2PicturePtr picture(new H2Picture());
    picture->structure = kH2Frame;
    picture->poc = picture->topPoc = pocs[i];
    picture->bottomPoc = pocs[i] + 1;
    picture->marking = kH2MarkingShortTerm;
    lists.entries[i / 2][i % 2] = picture;
  }
  lists.counts[0] = 2;
  lists.counts[1] = 1;
  H2WeightedPredVars set{};
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, &lists), 0);
  // tb 2, td 8: DistScaleFactor 64, w 16.
  EXPECT_EQ(EntryAt(set, 2, 0, 0).weightL0Luma, 48);
  EXPECT_EQ(EntryAt(set, 2, 0, 0).weightL1Cr, 16);
  EXPECT_EQ(set.weightMask, 0x0FFF);
  // Equal order counts of the pair: (32, 32).
  lists.entries[0][1]->poc = 8;
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, &lists), 0);
  EXPECT_EQ(EntryAt(set, 2, 1, 0).weightL0Luma, 32);
  EXPECT_EQ(EntryAt(set, 2, 1, 0).weightL1Luma, 32);
  // A long-term reference: (32, 32) too; one list used: 64.
  lists.entries[0][0]->marking = kH2MarkingLongTerm;
  ASSERT_EQ(D2FillWeightedPredSet(set, 0, *f.slice, *f.current, &lists), 0);
  EXPECT_EQ(EntryAt(set, 2, 0, 0).weightL0Luma, 32);
  EXPECT_EQ(EntryAt(set, 2, 0, -1).weightL0Luma, 64);

  // Non-MBAFF: sets 1 and 2 stay unweighted with twice the indices.
  H2WeightedPredVars field{};
  ASSERT_EQ(D2FillWeightedPredSet(field, 1, *f.slice, *f.current, &lists), 0);
  EXPECT_EQ(field.count, 5 * 3);
  EXPECT_EQ(EntryAt(field, 4, 3, 1).weightL0Luma, 32);
  EXPECT_EQ(field.weightMask, 0);
  // MBAFF: set 1 weighs the top-field macroblocks with field order counts.
  // i0 = 1 is the bottom field of list-0 entry 0 (poc 1), i1 = 0 the top
  // field of entry 0 of list 1 (poc 8), current top poc 2: tb 1, td 7.
  lists.entries[0][0]->marking = kH2MarkingShortTerm;
  f.slice->mbaffFrame = true;
  ASSERT_EQ(D2FillWeightedPredSet(field, 1, *f.slice, *f.current, &lists), 0);
  // tx 2341, DistScaleFactor 37, w 9.
  EXPECT_EQ(EntryAt(field, 4, 1, 0).weightL0Luma, 55);
  EXPECT_EQ(EntryAt(field, 4, 1, 0).weightL1Luma, 9);
  D2FreeAligned(set.entries, alignof(H2WeightedPredEntry));
  D2FreeAligned(field.entries, alignof(H2WeightedPredEntry));
}

// ---------------------------------------------------------------------------
// Record rings

// Writes `units` units of value `tag` at the ring's write position in one
// piece; a record that ends at or past size sets wrapMark and the next one
// starts at 0, as the parse side does.
void PutRecord(D2IduroriRing& ring, int32_t units, uint8_t tag) {
  std::memset(ring.storage + size_t(ring.writePos) * ring.unitSize, tag,
              size_t(units) * ring.unitSize);
  ring.writePos += units;
  if (ring.writePos >= ring.size) {
    ring.wrapMark = ring.writePos;
    ring.writePos = 0;
  }
}

// The tags of the used units in reading order.
std::vector<uint8_t> ReadAll(const D2IduroriRing& ring) {
  std::vector<uint8_t> tags;
  int32_t pos = ring.readPos;
  while (pos != ring.writePos) {
    if (pos >= ring.wrapMark) pos = 0;
    if (pos == ring.writePos) break;
    tags.push_back(ring.storage[size_t(pos) * ring.unitSize]);
    ++pos;
  }
  return tags;
}

TEST(D2IduroriRing, ResizeKeepsWrappedRecordsInOrder) {
  for (const bool reallocate : {true, false}) {
    D2IduroriRing ring{};
    ASSERT_EQ(ring.Create(16, 10, 2, reallocate ? -1 : 40), 0);
    EXPECT_EQ(ring.capacity, reallocate ? 14 : 40);
    EXPECT_EQ(uintptr_t(ring.storage) % 32, 0u);
    PutRecord(ring, 4, 1);
    PutRecord(ring, 4, 2);
    ring.readPos = 4;  // record 1 consumed
    PutRecord(ring, 3, 3);  // ends at 11, past size: wraps
    PutRecord(ring, 2, 4);
    ASSERT_EQ(ring.wrapMark, 11);
    ASSERT_LT(ring.writePos, ring.readPos);
    const std::vector<uint8_t> before = ReadAll(ring);
    ASSERT_EQ(before.size(), 9u);

    ASSERT_EQ(ring.Resize(20, -1), 0);
    EXPECT_EQ(ring.size, 20);
    EXPECT_EQ(ReadAll(ring), before);
    if (reallocate) {
      EXPECT_EQ(ring.capacity, 24);
      EXPECT_EQ(ring.readPos, 0);
      EXPECT_EQ(ring.writePos, 9);
      EXPECT_EQ(ring.wrapMark, 20);
    } else {
      // In place: only readPos..wrapMark moved up by 10 units.
      EXPECT_EQ(ring.capacity, 40);
      EXPECT_EQ(ring.readPos, 14);
      EXPECT_EQ(ring.wrapMark, 21);
      EXPECT_EQ(ring.writePos, 2);
      EXPECT_EQ(ring.storage[0], 4);
    }
    EXPECT_EQ(ring.ByteCapacity(), int64_t(ring.capacity) * 16);
    // Not above reserve + used: refused, ring unchanged.
    const int32_t size = ring.size;
    EXPECT_EQ(ring.Resize(11, -1), kD2RingTooFull);
    EXPECT_EQ(ring.size, size);
    EXPECT_EQ(ReadAll(ring), before);
    ring.Destroy();
  }
}

// ---------------------------------------------------------------------------
// Reconstruction context

TEST(D2IduroriBackUnit, SetUpFillsMapsAndInterpolationPointers) {
  SliceFixture f;
  D2IduroriBackUnit back(nullptr);
  ASSERT_TRUE(back.IsValid());
  EXPECT_EQ(back.mbRing.capacity, 112640 + 220 + 2);
  EXPECT_EQ(back.predOpRing.unitSize, 32);
  D2IduroriDeblockUnit deblock(nullptr);
  // The build is the unit's dispatch's (tested with the unit); what counts
  // here is which record each entry takes.
  const auto expected = [](const TKernelBuildRecord<D2IduroriInterpKernel>& record) {
    return SelectKernelBuild(record, -1, H2_LOWPASSPRED::Preference());
  };
  for (const bool ssse3 : {true, false}) {
    CCPUFeatureWord features = CCPUFeatureWord::ReadLive();
    features.word = ssse3 ? features.word | (1u << kFeatureSSSE3)
                          : features.word & ~(1u << kFeatureSSSE3);
    CCPUFeatureWord::OverrideForTesting(features);
    const int32_t mode = D2MakeSliceMode(*f.slice, features.word);
    ASSERT_EQ(back.Prepare(2, 2, *f.current, *f.slice, mode, 3, nullptr, &deblock), 0);
    EXPECT_EQ(back.sliceIndex, 3);
    EXPECT_EQ(back.numRefIdxL0, 2);
    EXPECT_EQ(back.deblockUnit, &deblock);
    ASSERT_NE(back.nextMbMap, nullptr);
    EXPECT_EQ(back.nextMbMap[0], 1);
    EXPECT_EQ(back.nextMbMap[3], 4);
    for (int32_t e = 0; e < 32; ++e) {
      const int32_t record = e >= 16 && !ssse3 ? e + 16 : e;
      EXPECT_EQ(back.lumaInterp[e], expected(H2LumaInterpolationTable[record])) << e;
    }
    for (int32_t e = 0; e < 8; ++e) {
      const int32_t record = e >= 4 && !ssse3 ? e + 4 : e;
      EXPECT_EQ(back.chromaInterp[e], expected(H2ChromaInterpolationTable[record])) << e;
    }
    CCPUFeatureWord::ResetForTesting();
  }
  // A picture larger than its slice-group map is refused.
  EXPECT_NE(back.Prepare(4, 4, *f.current, *f.slice, 0, 0, nullptr, &deblock), 0);
}

// ---------------------------------------------------------------------------
// Loop-filter context

TEST(D2IduroriDeblockUnit, SetUpPictureResetsTheGrid) {
  SliceFixture f;
  D2IduroriDeblockUnit deblock(nullptr);
  EXPECT_EQ(deblock.pictureFlag, 1);
  f.current->AddRefId(0, 7);
  f.current->AddRefId(1, 9);
  f.current->AddRefId(1, 11);
  f.slice->field_pic_flag = true;
  f.slice->bottom_field_flag = true;
  ASSERT_EQ(deblock.SetUpPicture(*f.current, *f.slice, 3, 2), 0);
  EXPECT_EQ(deblock.pictureStructure, 0x60);
  ASSERT_EQ(deblock.macroblocks.count, 6 * 4);
  EXPECT_EQ(deblock.refIdentities[1].count, 2);
  EXPECT_EQ(deblock.refIdentities[1].items[1], 11);
  // A slice of this picture writes some entries; the next picture must not
  // see them as decoded.
  for (int32_t i = 0; i < deblock.macroblocks.count; ++i) {
    deblock.macroblocks.items[i] = D2IduroriMacroblock{0x1234, 0x20, 0};
  }
  deblock.AddProgress(0, 6);
  ASSERT_EQ(deblock.SetUpPicture(*f.current, *f.slice, 3, 2), 0);
  for (int32_t i = 0; i < deblock.macroblocks.count; ++i) {
    uint32_t word;
    std::memcpy(&word, &deblock.macroblocks.items[i], sizeof(word));
    ASSERT_EQ(word, kD2UndecodedMacroblock) << i;
  }
  EXPECT_EQ(deblock.decodedMbs, 0);
  EXPECT_EQ(deblock.maxMbEnd, 0);

  f.pps->chroma_qp_index_offset = -12;
  f.pps->second_chroma_qp_index_offset = 12;
  f.slice->sliceType = 1;
  f.slice->deblocking[0] = 2;
  f.slice->deblocking[1] = 0x58;
  H2RefPicLists lists;
  ASSERT_EQ(deblock.AddSlice(*f.slice, 4, &lists), 0);
  EXPECT_EQ(deblock.slices[4].sliceInfo, 1 | (0 << 3) | (24 << 8));
  EXPECT_EQ(deblock.slices[4].filterParams, 0x5802);
  EXPECT_EQ(deblock.sliceCount, 5);
  EXPECT_EQ(deblock.stats.flaggedSlices, 0);
  lists.counts[0] = 1;
  ASSERT_EQ(deblock.AddSlice(*f.slice, 1, &lists), 0);
  EXPECT_EQ(deblock.sliceCount, 5);
  EXPECT_EQ(deblock.stats.flaggedSlices, 1);
}

TEST(D2IduroriDeblockUnit, ProgressFromManyThreads) {
  D2IduroriDeblockUnit deblock(nullptr);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&deblock, t] {
      for (int32_t i = 0; i < 1000; ++i) deblock.AddProgress(i, i + 1 + t * 1000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(deblock.maxMbEnd, 999 + 1 + 3000);
  int64_t sum = 0;
  for (int32_t t = 0; t < 4; ++t) sum += 1000LL * (1 + t * 1000);
  EXPECT_EQ(deblock.decodedMbs, sum);
}

TEST(D2IduroriAlignedArrays, GrowExactlyAndKeepElements) {
  CMacroblockArray grid{};
  ASSERT_EQ(D2ArraySetCount(grid, 3), 0);
  EXPECT_EQ(grid.capacity, 3);
  EXPECT_EQ(grid.items, grid.itemsCopy);
  grid.items[1].deblockFlags = 77;
  ASSERT_EQ(D2ArraySetCount(grid, 5), 0);
  EXPECT_EQ(grid.capacity, 5);
  EXPECT_EQ(grid.items[1].deblockFlags, 77);
  EXPECT_EQ(grid.items[4].sliceIndex, 255);
  ASSERT_EQ(D2ArraySetCount(grid, 2), 0);
  EXPECT_EQ(grid.capacity, 5);
  D2ArrayFree(grid);
  CIntArray ints{};
  ASSERT_EQ(D2ArraySetCount(ints, 4), 0);
  ASSERT_EQ(D2ArraySetCapacity(ints, -1), 0);
  EXPECT_EQ(ints.capacity, 8);
  EXPECT_EQ(ints.count, 4);
  EXPECT_EQ(uintptr_t(ints.items) % 16, 0u);
  D2ArrayFree(ints);
}

}  // namespace
