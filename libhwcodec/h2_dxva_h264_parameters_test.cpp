/*
 * Checks the DXVA parameter structures field by field on slices built by hand, with no stream or
 * driver. The fixture makes reference pictures whose tags live in a hub; filling a slice looks up
 * the tag of a reference's frame buffer there and turns its position into a list entry. Slices are
 * filled by index, then EndLongSlices sets their extents and SetSliceLocations their places in the
 * bitstream buffer. The remaining tests cover the growing entry array, the reading and judging of
 * status records, and the limits on padding and pictures in flight.
 */
#include "libhwcodec/h2_dxva_h264_parameters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "base/text/string_builder.h"
#include "frames/testing/fake_frame.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/nal_block.h"
#include "h264/syntax/slice_header.h"
#include "h264/testing/fake_processor_services.h"
#include "libhwcodec/h2_dxva_h264_picture.h"
#include "libhwcodec/h2_hardware_ref_tag.h"

namespace {

using namespace H2Dxva;

class DxvaSliceTest : public ::testing::Test {
 protected:
  DxvaSliceTest()
      : logger(new CRecordingLogger()),
        hub(new H2HardwareRefTagHub(CRelayLoggerPtr(logger.Get()),
                                    H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr)))),
        bufferStore(new H2BufferStore(CRecycledCountedObjectStorePtr(), &services, 1, 1, 0, 0)) {
    // Fresh parameter sets per test, so a test may write its weighting flags straight into
    // slice.pps.
    slice.sps = new H2SequenceParSet();
    slice.pps = new H2PictureParSet();
  }

  // A reference picture of structure on frame buffer i, its tag at position
  // (-1: unlisted; -2: no tag at all).
  H2PicturePtr Reference(size_t i, int32_t structure, int32_t position) {
    while (buffers.size() <= i) buffers.push_back(bufferStore->TakeBuffer());
    // Buffers are made up to index i and then reused, so two calls with the same i give pictures
    // on the same frame buffer, as two fields of a frame would be.
    H2PicturePtr picture(new H2Picture());
    picture->frameBuffer = buffers[i];
    picture->structure = structure;
    if (position != -2) {
      // The hub files the tag under the frame buffer, not the picture. With -2 this is skipped and
      // a lookup for that buffer finds nothing; with -1 there is a tag, but without a place in the
      // frame list.
      H2HardwareRefTagPtr tag = hub->RequestTag(buffers[i].Get());
      tag->referencePosition = position;
      // Holds a reference for the length of the test, so the tag stays in use while the slice is
      // filled.
      tags.push_back(tag);
    }
    return picture;
  }
  // Counts error lines whose text matches exactly; the same text at another level does not count.
  int32_t LinesWith(const std::string& text) const {
    int32_t n = 0;
    for (const auto& line : logger->Lines()) n += line.text == text && line.level == kLogError;
    return n;
  }

  CCountedPtr<CRecordingLogger> logger;
  H2HardwareRefTagHubPtr hub;
  CFakeProcessorServices services;
  H2BufferStorePtr bufferStore;
  std::vector<H2FrameBufferPtr> buffers;
  std::vector<H2HardwareRefTagPtr> tags;
  H2Slice slice;
  H2RefPicLists lists;
  H2DxvaH264Parameters params;
};

// Four active references over a list of three, of which one has no tag and
// one a tag outside the frame list: only the listed ones get their
// positions (and weights), the missing slots 0x7F, the inactive ones 0xFF.
TEST_F(DxvaSliceTest, ReferenceListEntriesFollowTheirTagsAndTheActiveCount) {
  // Type 0 is a P slice, so list 0 alone is used and weighted_pred_flag decides about the weights.
  slice.sliceType = 0;
  slice.first_mb_in_slice = 33;
  slice.numRefIdxActive[0] = 4;
  slice.numRefIdxActive[1] = 1;  // the set's default; a P slice ignores it
  slice.pps->weighted_pred_flag = true;
  slice.weights.luma_log2_weight_denom = 5;
  slice.weights.chroma_log2_weight_denom = 3;
  // Weight and offset pairs for luma, Cb and Cr. Luma weights of 10 to 13 tell the entries apart,
  // so a weight copied to the wrong slot would show.
  for (int32_t k = 0; k < 4; ++k) slice.weights.lists[0].entry[k] = H2WeightEntry{int16_t(10 + k), -2, 3, 4, 5, -6};
  slice.deblocking[0] = 2;
  // Both filter offsets share a byte, each raised by 6 to be non-negative: (-3 + 6) * 16 + (4 + 6)
  // = 58. Unpacking gives 58 / 16 - 6 = -3 for alpha and 58 % 16 - 6 = 4 for beta.
  slice.deblocking[1] = static_cast<uint8_t>((-3 + 6) * 16 + (4 + 6));
  slice.slice_qp_delta = -7;
  lists.entries[0][0] = Reference(0, kH2BottomField, 5);
  lists.entries[0][1] = Reference(1, kH2TopField, -2);
  lists.entries[0][2] = Reference(2, kH2Frame, -1);
  // One less than the active count, so slot 3 is active but has no picture at all.
  lists.counts[0] = 3;

  ASSERT_EQ(0, params.FillLongFormatSlicePars(0, slice, 8 * 6 + 3, &lists, *hub, CRelayLoggerPtr(logger.Get()),
                                              "H2D3D11Picture::FillLongFormatSlicePars"));
  const DXVA_Slice_H264_Long& e = *params.mLongSlices.At(0);
  EXPECT_EQ(33, e.first_mb_in_slice);
  // The offset goes in as 51 bits and comes out as 43, eight less: the entry doesn't count the
  // byte of the NAL unit header.
  EXPECT_EQ(8 * 5 + 3, e.BitOffsetToSliceData);
  EXPECT_EQ(0, e.slice_type);
  EXPECT_EQ(5, e.luma_log2_weight_denom);
  EXPECT_EQ(3, e.chroma_log2_weight_denom);
  EXPECT_EQ(3, e.num_ref_idx_l0_active_minus1);
  EXPECT_EQ(-3, e.slice_alpha_c0_offset_div2);
  EXPECT_EQ(4, e.slice_beta_offset_div2);
  EXPECT_EQ(2, e.disable_deblocking_filter_idc);
  EXPECT_EQ(-7, e.slice_qp_delta);
  // The low seven bits are the tag's position and the top bit marks a bottom field, so position 5
  // becomes 0x85.
  EXPECT_EQ(0x80 | 5, e.RefPicList[0][0].bPicEntry);
  EXPECT_EQ(0x7F, e.RefPicList[0][1].bPicEntry);
  EXPECT_EQ(0x7F, e.RefPicList[0][2].bPicEntry);
  EXPECT_EQ(0x7F, e.RefPicList[0][3].bPicEntry);
  for (int32_t k = 4; k < 32; ++k) EXPECT_EQ(0xFF, e.RefPicList[0][k].bPicEntry) << k;
  for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(0xFF, e.RefPicList[1][k].bPicEntry) << k;
  const int16_t first[3][2] = {{10, -2}, {3, 4}, {5, -6}};
  // Compares all six numbers of the first entry at once: luma, Cb and Cr, each as weight then
  // offset.
  EXPECT_EQ(0, std::memcmp(first, e.Weights[0][0], sizeof first));
  const int16_t zero[3][2] = {};
  // The slice does carry weights for these slots, 11 and 12 for luma, but they must stay zero
  // because the references are missing.
  EXPECT_EQ(0, std::memcmp(zero, e.Weights[0][1], sizeof zero));
  EXPECT_EQ(0, std::memcmp(zero, e.Weights[0][2], sizeof zero));
  // One line for slot 1 and one for slot 2; slot 3, beyond the end of the list, adds neither.
  EXPECT_EQ(1, LinesWith("Unavailable ref tag."));
  EXPECT_EQ(1, LinesWith("Unlisted ref tag."));
  EXPECT_EQ("H2D3D11Picture::FillLongFormatSlicePars", logger->Lines().front().function);
}

// Explicit weights reach the entries only for the slice types whose
// weighting mode is explicit.
TEST_F(DxvaSliceTest, WeightsOnlyWhereThePredictionIsExplicit) {
  struct Case {
    int32_t sliceType;
    bool weightedPred;
    int32_t bipredIdc;
    bool explicitWeights;
  } cases[] = {{0, true, 0, true},  {0, false, 1, false}, {3, true, 0, true},
               {1, true, 2, false}, {1, false, 1, true},  {1, true, 0, false}};
  lists.entries[0][0] = Reference(0, kH2Frame, 0);
  lists.entries[1][0] = lists.entries[0][0];
  lists.counts[0] = lists.counts[1] = 1;
  // All cases refill entry 0 of the same array, so a case without weights also proves that those
  // of the case before it are cleared.
  for (const Case& c : cases) {
    slice.sliceType = c.sliceType;
    slice.numRefIdxActive[0] = slice.numRefIdxActive[1] = 1;
    slice.pps->weighted_pred_flag = c.weightedPred;
    slice.pps->weighted_bipred_idc = c.bipredIdc;
    slice.weights.lists[0].entry[0] = H2WeightEntry{7, 1, 2, 3, 4, 5};
    slice.weights.lists[1].entry[0] = H2WeightEntry{9, 1, 2, 3, 4, 5};
    ASSERT_EQ(0, params.FillLongFormatSlicePars(0, slice, 16, &lists, *hub, CRelayLoggerPtr(logger.Get()), "f"));
    const DXVA_Slice_H264_Long& e = *params.mLongSlices.At(0);
    EXPECT_EQ(c.explicitWeights ? 7 : 0, e.Weights[0][0][0][0]) << c.sliceType << c.weightedPred << c.bipredIdc;
    // Both lists hold a picture and one active reference in all cases, yet the 9 of list 1 may
    // appear for a B slice alone.
    EXPECT_EQ(c.explicitWeights && c.sliceType == 1 ? 9 : 0, e.Weights[1][0][0][0]) << c.sliceType;
    EXPECT_EQ(0, e.RefPicList[0][0].bPicEntry);
  }
}

// An array that cannot grow refuses the slice and leaves what it holds.
TEST_F(DxvaSliceTest, ASliceBeyondWhatTheArrayCanHoldIsRefusedWithoutAWrite) {
  slice.sliceType = 2;
  // Slices 0 and 1 fit into the limit of two; slice 2 would need a third entry.
  params.mLongSlices.SetGrowthLimit(2);
  for (int32_t n = 0; n < 2; ++n) {
    slice.first_mb_in_slice = 10 * n;
    ASSERT_EQ(0, params.FillLongFormatSlicePars(n, slice, 16, &lists, *hub, CRelayLoggerPtr(logger.Get()), "f"));
  }
  slice.first_mb_in_slice = 99;
  EXPECT_EQ(kResultOutOfMemory,
            params.FillLongFormatSlicePars(2, slice, 16, &lists, *hub, CRelayLoggerPtr(logger.Get()), "f"));
  EXPECT_EQ(2, params.mLongSlices.GetCapacity());
  // Still the 10 of slice 1: the refused slice, with 99, has overwritten nothing.
  EXPECT_EQ(10, params.mLongSlices.At(1)->first_mb_in_slice);

  params.mShortSlices.SetGrowthLimit(1);
  // Two slices need three offsets, the last being the end of the buffer: 0 to 100 and 100 to 256.
  const int32_t offsets[] = {0, 100, 256};
  EXPECT_EQ(kResultOutOfMemory, params.SetSliceLocations(false, offsets, 2));
  // The refusal has to come before the offsets are read, as three slices would need a fourth
  // offset. The long array still has its limit of two from above, so the count of two in the next
  // call passes.
  EXPECT_EQ(kResultOutOfMemory, params.SetSliceLocations(true, offsets + 0, 3));
  EXPECT_EQ(0, params.SetSliceLocations(true, offsets, 2));
}

TEST(DxvaEntryArrayTest, GrowsToExactlyTheCountZeroedAlignedAndKeepsEntries) {
  H2DxvaEntryArray<DXVA_Slice_H264_Long> array;
  ASSERT_TRUE(array.Reserve(1));
  array.At(0)->slice_id = 77;
  ASSERT_TRUE(array.Reserve(3));
  // Exactly three, with no spare room: tests of refused growth rely on the capacity following the
  // count.
  EXPECT_EQ(3, array.GetCapacity());
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(array.Data()) % 16);
  EXPECT_EQ(77, array.At(0)->slice_id);
  const DXVA_Slice_H264_Long zero{};
  // Entry 2 is new from the second Reserve and must be zero in all its bytes, while entry 0 has
  // kept its 77.
  EXPECT_EQ(0, std::memcmp(&zero, array.At(2), sizeof zero));
  EXPECT_EQ(nullptr, array.At(3));
  EXPECT_EQ(nullptr, array.At(-1));
  EXPECT_FALSE(array.Reserve(-1));
  ASSERT_TRUE(array.Reserve(2));  // never shrinks
  EXPECT_EQ(3, array.GetCapacity());
}

// Slice extents and buffer locations: three slices at macroblocks 0, 40 and
// 100 of a 120-macroblock picture, the last one taking the zero fill.
TEST_F(DxvaSliceTest, ExtentsAndLocationsCoverThePictureAndTheBuffer) {
  slice.sliceType = 2;
  const int32_t starts[] = {0, 40, 100};
  for (int32_t n = 0; n < 3; ++n) {
    slice.first_mb_in_slice = starts[n];
    ASSERT_EQ(0, params.FillLongFormatSlicePars(n, slice, 16, &lists, *hub, CRelayLoggerPtr(logger.Get()), "f"));
    EXPECT_EQ(n, params.mLongSlices.At(n)->slice_id);
  }
  // The extent of a slice is the start of the next one minus its own, 40 - 0 and 100 - 40. The
  // last slice has no successor, so the picture's total is needed: 120 - 100 = 20.
  params.EndLongSlices(3, 120);
  EXPECT_EQ(3, params.mLongSlices.GetCount());
  EXPECT_EQ(40, params.mLongSlices.At(0)->NumMbsForSlice);
  EXPECT_EQ(60, params.mLongSlices.At(1)->NumMbsForSlice);
  EXPECT_EQ(20, params.mLongSlices.At(2)->NumMbsForSlice);

  // Three slices and the padded end, 1152 = 9 * 128. The lengths are 300, 700 and 152, the last
  // one including the zero fill.
  const int32_t offsets[] = {0, 300, 1000, 1152};
  for (bool longFormat : {false, true}) {
    ASSERT_EQ(0, params.SetSliceLocations(longFormat, offsets, 3));
    for (int32_t i = 0; i < 3; ++i) {
      const uint32_t location = longFormat ? params.mLongSlices.At(i)->BSNALunitDataLocation
                                           : params.mShortSlices.At(i)->BSNALunitDataLocation;
      const uint32_t bytes = longFormat ? params.mLongSlices.At(i)->SliceBytesInBuffer
                                        : params.mShortSlices.At(i)->SliceBytesInBuffer;
      EXPECT_EQ(uint32_t(offsets[i]), location);
      EXPECT_EQ(uint32_t(offsets[i + 1] - offsets[i]), bytes);
    }
  }
  // No short entry was filled beforehand, so SetSliceLocations alone must have made the entries
  // and set the count.
  EXPECT_EQ(3, params.mShortSlices.GetCount());
}

TEST_F(DxvaSliceTest, IntraPicFlagDropsWithTheFirstPredictedSlice) {
  H2Picture picture;
  params.FillPictureParameters(slice, picture, 1);
  const uint16_t intra = 1u << kDxvaIntraPicFlag;
  // Types 5 to 9 mean the same as 0 to 4 and also promise that the whole picture has that type. So
  // 2 and 7 are I, 4 and 9 are SI, and the 5 below is P, which clears the flag.
  for (int32_t type : {2, 4, 7, 9}) params.NoteSliceType(type);
  EXPECT_EQ(intra, params.mPicParams.wBitFields & intra);
  params.NoteSliceType(5);
  EXPECT_EQ(0, params.mPicParams.wBitFields & intra);
}

TEST(DxvaStatusTest, RecordsAreReadInsideTheBlockAndEmptyOnesSkipped) {
  struct Case {
    uint8_t status;
    bool reset;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}};
  for (const Case& c : cases) {
    // Record 0 stays all zero. Its feedback number of 0 marks it as empty, and reading it must
    // give false.
    DXVA_Status_H264 records[2] = {};
    records[1].StatusReportFeedbackNumber = 41;
    records[1].CurrPic.bPicEntry = 0x85;
    records[1].bStatus = c.status;
    records[1].bDXVA_Func = 1;
    records[1].wNumMbsAffected = 0x1234;
    H2DxvaStatusReport report;
    const auto* block = reinterpret_cast<const uint8_t*>(records);
    EXPECT_FALSE(H2DxvaReadStatusRecord(block, sizeof records, 0, report));
    ASSERT_TRUE(H2DxvaReadStatusRecord(block, sizeof records, 1, report));
    EXPECT_EQ(41, report.reportNumber);
    EXPECT_EQ(c.status, report.status);
    EXPECT_EQ(c.reset, report.resetFlag);
    EXPECT_EQ(0x85, report.currPic);
    EXPECT_EQ(1, report.function);
    EXPECT_EQ(0x1234, report.macroblocksAffected);
    // A record cut by the end of the block is not read.
    EXPECT_FALSE(H2DxvaReadStatusRecord(block, sizeof records - 1, 1, report));
    EXPECT_FALSE(H2DxvaReadStatusRecord(block, sizeof records, 2, report));
    EXPECT_FALSE(H2DxvaReadStatusRecord(block, sizeof records, -1, report));
  }
}

TEST(DxvaStatusTest, AReportForAnotherSurfaceIsAWarningWithItsRemark) {
  struct Case {
    uint8_t currPic;
    int32_t expected;
    LogLevel level;
    const char* remark;
  } cases[] = {{5, 7, kLogWarning, "Status report refers to the wrong buffer (5 instead of 7)."},
               {0x87, 7, kLogVerbose, ""},
               {5, -1, kLogVerbose, ""}};
  for (const Case& c : cases) {
    CStringBuilder text;
    EXPECT_EQ(c.level, H2DxvaStatusReportLevel(c.currPic, c.expected, text));
    // The builder may give a null text when nothing was appended, which counts as an empty remark
    // here.
    EXPECT_STREQ(c.remark, text.GetText() ? text.GetText() : "");
  }
}

// The bitstream's used size: zero fill up to the next multiple of 128, never
// past the driver's buffer; and the pictures in flight leave one surface.
TEST(DxvaIssueRulesTest, PaddingAndPicturesInFlight) {
  struct Padding {
    int32_t filled, buffer, used;
  };
  // 1025 would round to 1152 but stops at the buffer's 1100, and 1000 in a buffer of 1000 gets no
  // fill. The last case would overflow 32 bits if the rounding were not done in 64.
  for (const Padding& c : {Padding{1000, 4096, 1024}, Padding{1024, 4096, 1024}, Padding{1025, 1100, 1100},
                           Padding{1, 4096, 128}, Padding{0, 4096, 0}, Padding{1000, 1000, 1000},
                           Padding{INT32_MAX - 10, INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(c.used, H2DxvaPaddedBitstreamSize(c.filled, c.buffer)) << c.filled << " in " << c.buffer;
  }
  EXPECT_EQ(15, H2DxvaMaxPicturesInFlight(15, 48));
  // One of the ten surfaces stays free, which leaves 9, below the limit of 15. Sixteen surfaces
  // are the fewest that allow the full 15.
  EXPECT_EQ(9, H2DxvaMaxPicturesInFlight(15, 10));
  EXPECT_EQ(15, H2DxvaMaxPicturesInFlight(15, 16));
}

}  // namespace
