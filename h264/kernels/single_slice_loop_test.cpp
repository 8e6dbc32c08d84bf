// The single-pass slice loop and its slice-data reader, run through both
// kernel builds on slices written bit by bit: Intra16x16 macroblocks with
// DC prediction, no coded blocks unless a DC level is asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/bit_source.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_setup_arrays.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "h264/kernels/d2idurori_picture_block.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/single/single_state.h"
#include "h264/testing/cabac_writer.h"
#include "h264/testing/d2idurori_slice_fixture.h"
#include "h264/testing/h2_bit_writer.h"

namespace {

using SliceKernel = int32_t (*)(D2IduroriSingleUnit*);

struct BuildKernels {
  const char* name;
  SliceKernel intraSlice;
  SliceKernel predictedSlice;
  bool (*readUe)(H2SINGLE::SingleBits&, uint32_t*);
  bool (*readSe)(H2SINGLE::SingleBits&, int32_t*);
  uint32_t (*readBits)(H2SINGLE::SingleBits&, int32_t);
};

const BuildKernels kBuilds[2] = {
    {"build2", H2SINGLE::build2::EntryCavlcI, H2SINGLE::build2::EntryCavlcP, H2SINGLE::build2::ReadUe, H2SINGLE::build2::ReadSe,
     H2SINGLE::build2::ReadBits},
    {"build3", H2SINGLE::build3::EntryCavlcI, H2SINGLE::build3::EntryCavlcP, H2SINGLE::build3::ReadUe, H2SINGLE::build3::ReadSe,
     H2SINGLE::build3::ReadBits},
};

// An exact-size copy of the bytes: a read past them is an ASan report.
std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

TEST(SingleBitsTest, ExpGolombAndFixedReadsWithZerosPastTheEnd) {
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    H2BitWriter w;
    const uint32_t ues[] = {0, 1, 2, 7, 255, 65534, 65535, (1u << 20) + 3, (1u << 25) - 2};
    for (uint32_t v : ues) w.Ue(v);
    const int32_t ses[] = {0, 1, -1, 5, -32768, 1 << 23};
    for (int32_t v : ses) w.Se(v);
    w.U(3, 5);
    w.U(1, 1);  // the stop bit: the last byte ends in 1 then zeros
    const int64_t length = w.BitLength();
    std::unique_ptr<uint8_t[]> data = ExactCopy(w.Bytes());
    H2SINGLE::SingleBits bits{data.get(), 0, int32_t(length), int32_t((length + 7) / 8)};
    for (uint32_t v : ues) {
      uint32_t got = 0;
      ASSERT_TRUE(build.readUe(bits, &got));
      EXPECT_EQ(got, v);
    }
    for (int32_t v : ses) {
      int32_t got = 0;
      ASSERT_TRUE(build.readSe(bits, &got));
      EXPECT_EQ(got, v);
    }
    EXPECT_EQ(build.readBits(bits, 3), 5u);
    // The stop bit, then nothing but zeros however far the reader goes.
    EXPECT_EQ(build.readBits(bits, 1), 1u);
    EXPECT_EQ(build.readBits(bits, 25), 0u);
    EXPECT_EQ(bits.pos, length + 25);
    uint32_t value = 7;
    EXPECT_FALSE(build.readUe(bits, &value));
    EXPECT_EQ(value, 7u);
  }
}

TEST(SingleBitsTest, LongPrefixesFailAndTheEndCutsInsideAByte) {
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    // 25 leading zeros (a code the reader refuses), then a 1 and padding.
    const std::vector<uint8_t> longPrefix = {0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0xFF};
    std::unique_ptr<uint8_t[]> a = ExactCopy(longPrefix);
    H2SINGLE::SingleBits bits{a.get(), 0, 64, 8};
    uint32_t value = 0;
    EXPECT_FALSE(build.readUe(bits, &value));
    // 24 leading zeros is the longest accepted prefix; its 24 info bits
    // are six zeros and eighteen ones.
    bits.pos = 1;
    ASSERT_TRUE(build.readUe(bits, &value));
    EXPECT_EQ(value, (1u << 24) - 1 + ((1u << 18) - 1));
    EXPECT_EQ(bits.pos, 1 + 49);
    // An end inside a byte: the bits after it read as zero.
    const std::vector<uint8_t> ones = {0xFF, 0xFF};
    std::unique_ptr<uint8_t[]> b = ExactCopy(ones);
    H2SINGLE::SingleBits cut{b.get(), 0, 11, 2};
    EXPECT_EQ(build.readBits(cut, 16), 0xFFE0u);
  }
}

TEST(SingleUnitTest, RecordsBuildTagsAndStructReports) {
  // The records of frame and field slices hold both builds' entries; the
  // others stay empty until their kernels exist.
  EXPECT_EQ(H2SingleKernelTable[0].builds[2], &H2SINGLE::build2::EntryCavlcI);
  EXPECT_EQ(H2SingleKernelTable[0].builds[3], &H2SINGLE::build3::EntryCavlcI);
  EXPECT_EQ(H2SingleKernelTable[1].builds[2], &H2SINGLE::build2::EntryCavlcP);
  EXPECT_EQ(H2SingleKernelTable[1].builds[3], &H2SINGLE::build3::EntryCavlcP);
  EXPECT_EQ(H2SingleKernelTable[2].builds[2], &H2SINGLE::build2::EntryCavlcBSpatial);
  EXPECT_EQ(H2SingleKernelTable[3].builds[3], &H2SINGLE::build3::EntryCavlcBTemporal);
  EXPECT_EQ(H2SingleKernelTable[8].builds[2], &H2SINGLE::build2::EntryCavlcMbaffI);
  EXPECT_EQ(H2SingleKernelTable[8].builds[3], &H2SINGLE::build3::EntryCavlcMbaffI);
  EXPECT_EQ(H2SingleKernelTable[9].builds[2], &H2SINGLE::build2::EntryCavlcMbaffP);
  EXPECT_EQ(H2SingleKernelTable[9].builds[3], &H2SINGLE::build3::EntryCavlcMbaffP);
  EXPECT_EQ(H2SingleKernelTable[10].builds[2], &H2SINGLE::build2::EntryCavlcMbaffBSpatial);
  EXPECT_EQ(H2SingleKernelTable[10].builds[3], &H2SINGLE::build3::EntryCavlcMbaffBSpatial);
  EXPECT_EQ(H2SingleKernelTable[11].builds[2], &H2SINGLE::build2::EntryCavlcMbaffBTemporal);
  EXPECT_EQ(H2SingleKernelTable[11].builds[3], &H2SINGLE::build3::EntryCavlcMbaffBTemporal);
  EXPECT_EQ(H2SingleKernelTable[12].builds[2], &H2SINGLE::build2::EntryCabacMbaffI);
  EXPECT_EQ(H2SingleKernelTable[12].builds[3], &H2SINGLE::build3::EntryCabacMbaffI);
  EXPECT_EQ(H2SingleKernelTable[13].builds[2], &H2SINGLE::build2::EntryCabacMbaffP);
  EXPECT_EQ(H2SingleKernelTable[13].builds[3], &H2SINGLE::build3::EntryCabacMbaffP);
  EXPECT_EQ(H2SingleKernelTable[14].builds[2], &H2SINGLE::build2::EntryCabacMbaffBSpatial);
  EXPECT_EQ(H2SingleKernelTable[14].builds[3], &H2SINGLE::build3::EntryCabacMbaffBSpatial);
  EXPECT_EQ(H2SingleKernelTable[15].builds[2], &H2SINGLE::build2::EntryCabacMbaffBTemporal);
  EXPECT_EQ(H2SingleKernelTable[15].builds[3], &H2SINGLE::build3::EntryCabacMbaffBTemporal);
  for (int32_t record = 0; record < kD2KernelRecords; ++record) {
    EXPECT_EQ(H2SingleKernelTable[record].builds[0], nullptr);
    EXPECT_EQ(H2SingleKernelTable[record].builds[1], nullptr);
  }
  const std::string two = H2SINGLE::build2::BuildTag();
  const std::string three = H2SINGLE::build3::BuildTag();
  EXPECT_EQ(two.rfind("Tag_2: Unit = H2_SINGLE, Mode = ", 0), 0u) << two;
  EXPECT_EQ(three.rfind("Tag_3: Unit = H2_SINGLE, Mode = ", 0), 0u) << three;
  EXPECT_NE(two.find("_UP_AVX2"), std::string::npos) << two;
  EXPECT_EQ(three.find("_UP_AVX"), std::string::npos) << three;
  EXPECT_NE(three.find("_UP_SSE4_2"), std::string::npos) << three;
  // Both builds report the host's own sizes.
  D2IduroriStructCheckRecord local{}, reported{};
  D2IduroriLocalStructSizes(&local);
  for (auto report : {H2SINGLE::build2::ReportStructSizes, H2SINGLE::build3::ReportStructSizes}) {
    reported = {};
    report(&reported);
    EXPECT_EQ(reported.count, 20);
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(reported.sizes[i], local.sizes[i]) << i;
  }
}

// ---------------------------------------------------------------------------
// The slice loop on a picture of its own making.

constexpr uint8_t kPainted = 77;

// norm adjust of 8.5.9 for positions (0,0)-like, (1,1)-like and the rest.
constexpr int16_t kNormAdjust4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

class SingleSliceRig {
 public:
  SingleSliceRig(int32_t width, int32_t height)
      : width_(width), height_(height), padded_((width + 3) & ~1), unit_(nullptr), deblock_(nullptr) {
    lumaPitch_ = 16 * width + 64;
    chromaPitch_ = 8 * width + 64;
    luma_.assign(size_t(lumaPitch_) * (16 * height + 8), kPainted);
    cb_.assign(size_t(chromaPitch_) * (8 * height + 4), kPainted);
    cr_.assign(size_t(chromaPitch_) * (8 * height + 4), kPainted);
    tags_[0].assign(size_t(4) * padded_ * (height + 4), -1);
    tags_[1] = tags_[0];
    vectors_[0].assign(size_t(16) * padded_ * (height + 4), 0x5A5A5A5A);
    vectors_[1] = vectors_[0];
    views_.assign(kH2VarSetHeaderBytes + 3 * sizeof(D2IduroriVarSet), 0);
    auto* frame = reinterpret_cast<D2IduroriVarSet*>(views_.data() + kH2VarSetHeaderBytes);
    frame->refWordsL0 = tags_[0].data() + 4 * padded_;
    frame->refWordsL1 = tags_[1].data() + 4 * padded_;
    frame->vectorsL0 = vectors_[0].data() + 16 * padded_;
    frame->vectorsL1 = vectors_[1].data() + 16 * padded_;
    frame->lumaBase = luma_.data() + 4 * lumaPitch_ + 32;
    frame->cbBase = cb_.data() + 2 * chromaPitch_ + 32;
    frame->crBase = cr_.data() + 2 * chromaPitch_ + 32;
    frame->lumaPitch = lumaPitch_;
    frame->chromaPitch = frame->crPitch = chromaPitch_;
    frame->motionStride = padded_;
    frame->motionRows = height + 4;

    dequant_.assign(5760 / 2, 0);
    for (int32_t group = 0; group < 2; ++group) {
      for (int32_t m = 0; m < 6; ++m) {
        for (int32_t c = 0; c < 3; ++c) {
          for (int32_t n = 0; n < 16; ++n) {
            const int32_t x = n / 4, y = n % 4;
            const int32_t kind = (x % 2 == 0 && y % 2 == 0) ? 0 : (x % 2 == 1 && y % 2 == 1) ? 1 : 2;
            dequant_[((group * 6 + m) * 3 + c) * 16 + n] = int16_t(16 * kNormAdjust4x4[m][kind]);
          }
        }
      }
    }
    std::memset(static_cast<void*>(&block_), 0, sizeof(block_));
    block_.dequantTables = dequant_.data();
    block_.widthInMbs = width;
    block_.heightInMbs = height;
    block_.heightInMapUnits = height;

    D2ArraySetCount(deblock_.macroblocks, padded_ * ((height + 3) & ~1));
    std::fill(deblock_.macroblocks.items, deblock_.macroblocks.items + deblock_.macroblocks.count,
              D2IduroriMacroblock{0, 0, 0xFF});
    deblock_.varSets = views_.data();
    deblock_.widthInMbs = width;
    next_.resize(size_t(width) * height);
    for (size_t i = 0; i < next_.size(); ++i) next_[i] = int32_t(i) + 1;
  }

  // Runs one slice (I, or P with sliceType 0) of the given bits (end = the
  // bits written) through a build; answers the kernel's result.
  int32_t Run(SliceKernel kernel, const H2BitWriter& w, int32_t firstMb, int32_t sliceNumber,
              int32_t sliceQpDelta = 0, int64_t endBits = -1, int32_t sliceType = 2) {
    CCountedPtr<H2Slice> slice = h264_testing::MakeBlitterSlice(width_, height_, sliceType, pairs_);
    slice->mbaffFrame = pairs_;
    slice->pps->entropy_coding_mode_flag = cabac_;
    slice->first_mb_in_slice = firstMb;
    slice->slice_qp_delta = sliceQpDelta;
    // P slices: one reference index, with no picture behind it (skipped
    // macroblocks then predict mid-grey).
    if (sliceType == 0) slice->numRefIdxActive[0] = 1;
    // B slices: one entry in each list, spatial direct prediction.
    if (sliceType == 1) {
      slice->numRefIdxActive[0] = slice->numRefIdxActive[1] = 1;
      slice->direct_spatial_mv_pred_flag = true;
    }
    EXPECT_EQ(unit_.front.SizeForPicture(&block_), 0);
    EXPECT_EQ(unit_.front.SetUpSlice(*slice, sliceNumber, nullptr), 0);
    unit_.front.SetTargets(&unit_.back, &deblock_);
    unit_.back.nextMbMap = next_.data();
    data_ = ExactCopy(w.Bytes());
    source_ = std::make_unique<CBitSource>(data_.get(), int32_t(w.Bytes().size()), CCountedPtr<CRelayLogger>());
    source_->data = data_.get();
    source_->bitOffset = startBit_;
    source_->bitCount = int32_t(endBits >= 0 ? endBits : 8 * int64_t(w.Bytes().size()));
    unit_.front.bitSource = source_.get();
    const int32_t result = kernel(&unit_);
    EXPECT_EQ(unit_.front.result, result);
    return result;
  }

  // The grid entry of macroblock addr of a frame in pairs (pair order).
  const D2IduroriMacroblock& PairRecord(int32_t addr) const {
    const int32_t pair = addr / 2;
    return deblock_.macroblocks.items[(2 * (pair / width_) + addr % 2 + 1) * padded_ + pair % width_ + 1];
  }
  const D2IduroriMacroblock& Record(int32_t addr) const {
    return deblock_.macroblocks.items[(addr / width_ + 1) * padded_ + addr % width_ + 1];
  }
  uint8_t Luma(int32_t addr, int32_t x, int32_t y) const {
    const auto* frame = reinterpret_cast<const D2IduroriVarSet*>(views_.data() + kH2VarSetHeaderBytes);
    return frame->lumaBase[(16 * (addr / width_) + y) * lumaPitch_ + 16 * (addr % width_) + x];
  }
  int16_t Tag(int32_t list, int32_t addr, int32_t k) const {
    const int32_t row = 2 * (addr / width_ + 2) + k / 2;
    return tags_[list][size_t(row) * 2 * padded_ + 2 * (addr % width_ + 1) + k % 2];
  }
  int32_t Vector(int32_t list, int32_t addr, int32_t k) const {
    const int32_t row = 4 * (addr / width_ + 2) + k / 4;
    return vectors_[list][size_t(row) * 4 * padded_ + 4 * (addr % width_ + 1) + k % 4];
  }
  int32_t BitPosition() const { return source_->bitOffset; }
  // A picture memory without the kernels' views.
  void DropViews() { deblock_.varSets = nullptr; }
  // The loop filter's transform-size map beside the grid, every byte
  // kPainted until a macroblock is left.
  void UseTransformSizes() {
    ASSERT_EQ(D2ArraySetCount(deblock_.transformSizes, deblock_.macroblocks.count), 0);
    std::fill(deblock_.transformSizes.items, deblock_.transformSizes.items + deblock_.transformSizes.count,
              kPainted);
  }
  uint8_t TransformSize(int32_t addr) const {
    return deblock_.transformSizes.items[(addr / width_ + 1) * padded_ + addr % width_ + 1];
  }
  int32_t DecodedMbs() const { return deblock_.stats.decodedMbCount; }
  // Later slices are CABAC slices (contexts of table 3 for I slices, of
  // cabac_init_idc 0 for P slices).
  void UseCabac() { cabac_ = true; }
  // Later slices are slices of a frame in macroblock pairs (height even):
  // the field views see every second line of the planes and have motion
  // arrays of their own.
  void UsePairs() {
    pairs_ = true;
    auto* views = reinterpret_cast<D2IduroriVarSet*>(views_.data() + kH2VarSetHeaderBytes);
    for (int32_t parity = 0; parity < 2; ++parity) {
      D2IduroriVarSet& v = views[1 + parity];
      v = views[0];
      v.lumaBase += parity * lumaPitch_;
      v.cbBase += parity * chromaPitch_;
      v.crBase += parity * chromaPitch_;
      v.lumaPitch = 2 * lumaPitch_;
      v.chromaPitch = v.crPitch = 2 * chromaPitch_;
      v.motionStride = 2 * padded_;
      v.motionRows = height_ / 2 + 2;
      for (int32_t list = 0; list < 2; ++list) {
        fieldTags_[parity][list] = tags_[list];
        fieldVectors_[parity][list] = vectors_[list];
      }
      v.refWordsL0 = fieldTags_[parity][0].data() + 8 * padded_;
      v.refWordsL1 = fieldTags_[parity][1].data() + 8 * padded_;
      v.vectorsL0 = fieldVectors_[parity][0].data() + 32 * padded_;
      v.vectorsL1 = fieldVectors_[parity][1].data() + 32 * padded_;
    }
  }
  // The slice data of later slices start at this bit.
  void StartAt(int32_t bit) { startBit_ = bit; }

 private:
  int32_t width_, height_, padded_;
  bool cabac_ = false;
  bool pairs_ = false;
  int32_t startBit_ = 0;
  int32_t lumaPitch_ = 0, chromaPitch_ = 0;
  D2IduroriSingleUnit unit_;
  D2IduroriDeblockUnit deblock_;
  D2IduroriPictureBlock block_;
  std::vector<uint8_t> luma_, cb_, cr_, views_;
  std::vector<int16_t> tags_[2];
  std::vector<int32_t> vectors_[2];
  std::vector<int16_t> fieldTags_[2][2];
  std::vector<int32_t> fieldVectors_[2][2];
  std::vector<int16_t> dequant_;
  std::vector<int32_t> next_;
  std::unique_ptr<uint8_t[]> data_;
  std::unique_ptr<CBitSource> source_;
};

// One Intra16x16 macroblock, DC prediction, no AC and no chroma: mb_type 3,
// intra_chroma_pred_mode 0, mb_qp_delta, then the luma DC block (empty, or
// one level +1 at the first position). nC of the DC block is 0 as long as
// the neighbours carry no AC coefficients; below an I_PCM macroblock it is
// 16 (pcmAbove: the 6-bit code of an empty block).
void WriteDcMacroblock(H2BitWriter& w, int32_t qpDelta = 0, bool dcLevel = false,
                       bool pcmAbove = false) {
  w.Ue(3);
  w.Ue(0);
  w.Se(qpDelta);
  if (pcmAbove) {
    w.U(6, 3);  // coeff_token of nC >= 8: no coefficients
  } else if (dcLevel) {
    w.U(2, 1);  // coeff_token: TotalCoeff 1, TrailingOnes 1
    w.U(1, 0);  // trailing_ones_sign_flag: +1
    w.U(1, 1);  // total_zeros 0
  } else {
    w.U(1, 1);  // coeff_token: no coefficients
  }
}

TEST(SingleSliceLoopTest, SliceInsideThePictureWritesOnlyItsOwnMacroblocks) {
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(4, 3);
    H2BitWriter w;
    for (int32_t i = 0; i < 3; ++i) WriteDcMacroblock(w);
    const int64_t stopBit = w.BitLength();
    w.Trailing();
    // Starts mid-row: macroblocks 1 and 4 exist in the picture (painted)
    // but belong to no decoded slice, so DC prediction gives 128.
    EXPECT_EQ(rig.Run(build.intraSlice, w, 5, 19), 8);
    EXPECT_EQ(rig.BitPosition(), stopBit);
    EXPECT_EQ(rig.DecodedMbs(), 3);
    for (int32_t addr = 0; addr < 12; ++addr) {
      const bool inside = addr >= 5 && addr < 8;
      EXPECT_EQ(rig.Record(addr).sliceIndex, inside ? 19 : 0xFF) << addr;
      if (!inside) continue;
      EXPECT_EQ(rig.Record(addr).qpAndField, 0x80 | 26) << addr;
      EXPECT_EQ(rig.Record(addr).deblockFlags, 0) << addr;
      EXPECT_EQ(rig.Luma(addr, 0, 0), 128) << addr;
      EXPECT_EQ(rig.Luma(addr, 15, 15), 128) << addr;
      for (int32_t list = 0; list < 2; ++list) {
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(rig.Tag(list, addr, k), 19 & 15);
        for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(rig.Vector(list, addr, k), 0);
      }
    }
    EXPECT_EQ(rig.Luma(4, 0, 0), kPainted);
    EXPECT_EQ(rig.Tag(0, 4, 0), -1);
  }
}

TEST(SingleSliceLoopTest, EndOfSliceAndEndOfPicture) {
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    // The last macroblock of the picture ends the slice whatever follows.
    {
      SingleSliceRig rig(2, 1);
      H2BitWriter w;
      WriteDcMacroblock(w);
      WriteDcMacroblock(w);
      w.U(7, 0);
      EXPECT_EQ(rig.Run(build.intraSlice, w, 0, 0), 2);
    }
    // Zero bytes after the stop bit: not an end, the next mb_type reads
    // zeros and fails at the next address.
    {
      SingleSliceRig rig(4, 1);
      H2BitWriter w;
      WriteDcMacroblock(w);
      w.Trailing();
      w.U(16, 0);
      EXPECT_EQ(rig.Run(build.intraSlice, w, 0, 0), ~1);
      EXPECT_EQ(rig.DecodedMbs(), 1);
      EXPECT_EQ(rig.Record(1).sliceIndex, 0xFF);
    }
    // Truncated inside the second macroblock, no trailing bits: the reader
    // sees zeros past the end, and the slice fails at that macroblock.
    {
      SingleSliceRig rig(4, 1);
      H2BitWriter w;
      WriteDcMacroblock(w);
      w.Ue(3);
      w.Ue(0);
      const int64_t cut = w.BitLength();
      EXPECT_EQ(rig.Run(build.intraSlice, w, 0, 0, 0, cut), ~1);
      EXPECT_EQ(rig.Record(0).sliceIndex, 0);
      EXPECT_EQ(rig.Record(1).sliceIndex, 0xFF);
    }
    // No views of the picture: nothing is read or written.
    {
      SingleSliceRig rig(4, 1);
      rig.DropViews();
      H2BitWriter w;
      WriteDcMacroblock(w);
      w.Trailing();
      EXPECT_EQ(rig.Run(build.intraSlice, w, 2, 0), ~2);
      EXPECT_EQ(rig.BitPosition(), 0);
      EXPECT_EQ(rig.DecodedMbs(), 0);
    }
  }
}

TEST(SingleSliceLoopTest, PictureOneMacroblockWideHasNoLeftNeighbours) {
  // An I_PCM macroblock whose bottom row is 10 and right column 200, then a
  // DC-predicted one below it: only the row above counts.
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(1, 2);
    H2BitWriter w;
    w.Ue(25);  // I_PCM
    while (w.BitLength() % 8 != 0) w.U(1, 0);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) w.U(8, y == 15 ? 10 : x == 15 ? 200 : 60);
    }
    for (int32_t i = 0; i < 128; ++i) w.U(8, 128);
    WriteDcMacroblock(w, 0, false, true);
    w.Trailing();
    ASSERT_EQ(rig.Run(build.intraSlice, w, 0, 0), 2);
    EXPECT_EQ(rig.Luma(0, 15, 0), 200);
    EXPECT_EQ(rig.Luma(1, 0, 0), 10);
    EXPECT_EQ(rig.Luma(1, 15, 15), 10);
  }
}

TEST(SingleSliceLoopTest, SkipRunsEndTheSliceOrFailWhenLongerThanThePicture) {
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    // A run of every macroblock left: the slice ends after it.
    {
      SingleSliceRig rig(3, 1);
      H2BitWriter w;
      w.Ue(2);
      w.Trailing();
      EXPECT_EQ(rig.Run(build.predictedSlice, w, 1, 4, 0, -1, 0), 3);
      EXPECT_EQ(rig.DecodedMbs(), 2);
      EXPECT_EQ(rig.Record(1).sliceIndex, 4);
      EXPECT_EQ(rig.Record(2).qpAndField, 26);  // skipped: inter, QP unchanged
    }
    // One more than that fails the slice at its first macroblock.
    {
      SingleSliceRig rig(3, 1);
      H2BitWriter w;
      w.Ue(3);
      w.Trailing();
      EXPECT_EQ(rig.Run(build.predictedSlice, w, 1, 4, 0, -1, 0), ~1);
      EXPECT_EQ(rig.DecodedMbs(), 0);
    }
    // A run that stops short, then the end of the data: ends after the run.
    {
      SingleSliceRig rig(4, 1);
      H2BitWriter w;
      w.Ue(1);
      w.Trailing();
      EXPECT_EQ(rig.Run(build.predictedSlice, w, 0, 0, 0, -1, 0), 1);
      EXPECT_EQ(rig.Record(1).sliceIndex, 0xFF);
    }
  }
}

// Skipped macroblocks of a P slice take the skip vector of their
// neighbours (clause 8.4.1.1) on a 3x3 picture with one reference: coded
// P_L0_16x16 macroblocks set the neighbours' vectors, an Intra16x16 one has
// no reference. Each vector is worked out by hand from the standard's rules.
TEST(SingleSliceLoopTest, SkippedMacroblocksTakeTheSkipVectorOfTheirNeighbours) {
  struct Expected {
    int32_t mvx, mvy;
    const char* why;
  };
  const Expected expected[9] = {
      {7, 7, "coded, no neighbours"},
      {8, -5, "coded, A alone stands for B and C"},
      {-3, 1, "coded, A alone stands for B and C"},
      {2, 9, "coded, median of a missing A, B and C"},
      {2, 1, "skipped: median of A, B and C, x from A and y from C"},
      {2, 1, "skipped: C outside the picture, D replaces it"},
      {0, 0, "intra"},
      {2, 1, "skipped beside intra: A has no reference, so it is not a still neighbour"},
      {2, 1, "skipped: D replaces C"},
  };
  const auto writeInter = [](H2BitWriter& w, int32_t mvdx, int32_t mvdy) {
    w.Ue(0);  // mb_type P_L0_16x16 (one reference: no ref_idx_l0)
    w.Se(mvdx);
    w.Se(mvdy);
    w.Ue(0);  // coded_block_pattern 0: no mb_qp_delta, no residual
  };
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(3, 3);
    H2BitWriter w;
    w.Ue(0);
    writeInter(w, 7, 7);
    w.Ue(0);
    writeInter(w, 1, -12);  // prediction (7, 7)
    w.Ue(0);
    writeInter(w, -11, 6);  // prediction (8, -5)
    w.Ue(0);
    writeInter(w, -5, 9);  // prediction median(0, 7, 8), median(0, 7, -5) = (7, 0)
    w.Ue(2);
    w.Ue(8);  // mb_type Intra16x16, DC prediction, cbp 0
    w.Ue(0);  // intra_chroma_pred_mode
    w.Se(0);  // mb_qp_delta
    w.U(1, 1);  // luma DC coeff_token: no coefficients
    w.Ue(2);
    w.Trailing();
    ASSERT_EQ(rig.Run(build.predictedSlice, w, 0, 5, 0, -1, 0), 9);
    for (int32_t addr = 0; addr < 9; ++addr) {
      SCOPED_TRACE(testing::Message() << "macroblock " << addr << ": " << expected[addr].why);
      const uint32_t word = uint32_t(uint16_t(expected[addr].mvx)) << 16 | uint16_t(expected[addr].mvy);
      for (int32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(uint32_t(rig.Vector(0, addr, k)), word) << "block " << k;
        EXPECT_EQ(rig.Vector(1, addr, k), 0) << "block " << k;
      }
      const int16_t tag = addr == 6 ? 5 : int16_t(1 << 6 | 5);
      for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(rig.Tag(0, addr, k), tag);
        EXPECT_EQ(rig.Tag(1, addr, k), 5);
      }
      EXPECT_EQ(rig.Record(addr).sliceIndex, 5);
      EXPECT_EQ(rig.Record(addr).deblockFlags, 0);
    }
  }
}

// A skip run that goes on past the end of a row: the next row's first
// macroblock has no left neighbour whatever the run's last vector was, and
// the one after it sees that zero on its left. On a 2x3 picture: three
// coded macroblocks, then a run of three from the second of row 1.
TEST(SingleSliceLoopTest, SkipRunAcrossARowEndStartsTheRowWithoutALeftNeighbour) {
  const uint32_t expected[6] = {
      7u << 16 | 7u,                 // coded, no neighbours
      8u << 16 | uint16_t(-5),       // coded, A alone
      2u << 16 | 9u,                 // coded, prediction median(0, 7, 8), median(0, 7, -5)
      7u << 16 | 7u,                 // skipped: median of A, B and D (no C at the right edge)
      0u,                            // skipped at the start of a row: no A
      0u,                            // skipped beside a still A with reference 0
  };
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(2, 3);
    H2BitWriter w;
    const int32_t mvds[3][2] = {{7, 7}, {1, -12}, {-5, 9}};
    for (const auto& mvd : mvds) {
      w.Ue(0);
      w.Ue(0);  // mb_type P_L0_16x16 (one reference: no ref_idx_l0)
      w.Se(mvd[0]);
      w.Se(mvd[1]);
      w.Ue(0);  // coded_block_pattern 0
    }
    w.Ue(3);
    w.Trailing();
    ASSERT_EQ(rig.Run(build.predictedSlice, w, 0, 5, 0, -1, 0), 6);
    for (int32_t addr = 0; addr < 6; ++addr) {
      SCOPED_TRACE(testing::Message() << "macroblock " << addr);
      for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(uint32_t(rig.Vector(0, addr, k)), expected[addr]) << "block " << k;
      EXPECT_EQ(rig.Tag(0, addr, 0), int16_t(1 << 6 | 5));
    }
  }
}

TEST(SingleSliceLoopTest, QpDeltaWrapsAroundAndSticks) {
  struct Case {
    int32_t sliceQp;
    int32_t delta;
    int32_t qp;
  };
  const Case cases[] = {{51, 25, 24}, {0, -26, 26}, {10, 26, 36}, {10, -26, 36}, {30, 0, 30}};
  for (const BuildKernels& build : kBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << build.name << " QP " << c.sliceQp << " delta " << c.delta);
      SingleSliceRig rig(2, 1);
      H2BitWriter w;
      WriteDcMacroblock(w, c.delta);
      WriteDcMacroblock(w, 0);
      w.Trailing();
      EXPECT_EQ(rig.Run(build.intraSlice, w, 0, 0, c.sliceQp - 26), 2);
      EXPECT_EQ(rig.Record(0).qpAndField & 63, c.qp);
      EXPECT_EQ(rig.Record(1).qpAndField & 63, c.qp);
    }
  }
}

TEST(SingleSliceLoopTest, MacroblocksOfASlice16ApartAreNotNeighbours) {
  // Sixteen macroblocks a row, one slice each: slice 16's macroblock lies
  // below slice 0's, and the two share the low four slice bits.
  for (const BuildKernels& build : kBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(16, 2);
    for (int32_t n = 0; n <= 16; ++n) {
      H2BitWriter w;
      WriteDcMacroblock(w, 0, n == 0);
      w.Trailing();
      ASSERT_EQ(rig.Run(build.intraSlice, w, n, n), n + 1);
    }
    // Slice 0 is not flat 128 (its DC level), its right neighbour predicts
    // nothing from it either (another slice), and slice 16 below it neither.
    EXPECT_NE(rig.Luma(0, 0, 15), 128);
    EXPECT_EQ(rig.Luma(1, 0, 0), 128);
    EXPECT_EQ(rig.Luma(16, 0, 0), 128);
    EXPECT_EQ(rig.Luma(16, 15, 15), 128);
    // Inside one slice the neighbour above does predict.
    SingleSliceRig one(16, 2);
    H2BitWriter w;
    WriteDcMacroblock(w, 0, true);
    for (int32_t n = 1; n <= 16; ++n) WriteDcMacroblock(w);
    w.Trailing();
    ASSERT_EQ(one.Run(build.intraSlice, w, 0, 16), 17);
    EXPECT_EQ(one.Luma(16, 0, 0), one.Luma(0, 0, 15));
  }
}

// ---------------------------------------------------------------------------
// The CABAC slice loop on slices written bin by bin with the standard's
// arithmetic encoder.

struct CabacKernels {
  const char* name;
  SliceKernel intraSlice;
  SliceKernel predictedSlice;
  SliceKernel biSlice;  // spatial direct
};

const CabacKernels kCabacBuilds[2] = {
    {"build2", H2SINGLE::build2::EntryCabacI, H2SINGLE::build2::EntryCabacP, H2SINGLE::build2::EntryCabacBSpatial},
    {"build3", H2SINGLE::build3::EntryCabacI, H2SINGLE::build3::EntryCabacP, H2SINGLE::build3::EntryCabacBSpatial},
};

// The neighbours one CABAC Intra16x16 macroblock sees in these slices (a
// picture one macroblock high: nothing above).
struct CabacDcNeighbours {
  bool left = false;         // a macroblock of the slice on the left
  bool previousDelta = false;  // the macroblock before decoded mb_qp_delta != 0
  bool above = false;        // one above (not I_NxN, DC block not coded)
};

// Intra16x16 with DC prediction and no coded blocks (I mb_type 3, in a P
// slice behind the intra prefix), intra_chroma_pred_mode 0, an mb_qp_delta
// of qpDeltaOnes unary bins (no closing 0 when stopAt says so), a luma DC
// block with coded_block_flag 0, then end_of_slice_flag.
void WriteCabacDcMacroblock(CCabacWriter& w, bool pSlice, const CabacDcNeighbours& n, int32_t qpDeltaOnes,
                            int32_t endOfSlice, int32_t stopAt = -1) {
  if (pSlice) {
    w.Decision(14, 1);  // intra prefix
    w.Decision(17, 1);
  } else {
    w.Decision(3 + (n.left ? 1 : 0) + (n.above ? 1 : 0), 1);  // the neighbours are not I_NxN
  }
  w.Terminate(0);  // not I_PCM
  w.Decision(pSlice ? 18 : 6, 0);  // CodedBlockPatternLuma 0
  w.Decision(pSlice ? 19 : 7, 0);  // CodedBlockPatternChroma 0
  w.Decision(pSlice ? 20 : 9, 1);  // Intra16x16PredMode 2 (DC)
  w.Decision(pSlice ? 20 : 10, 0);
  w.Decision(64, 0);  // intra_chroma_pred_mode 0; a neighbour with mode 0 counts 0
  w.Unary(60 + (n.previousDelta ? 1 : 0), 62, 63, qpDeltaOnes, stopAt);
  if (qpDeltaOnes == stopAt) return;
  // coded_block_flag of the DC block: no left block counts 1 for an intra
  // macroblock, an uncoded one 0; above likewise.
  w.Decision(85 + (n.left ? 0 : 1) + (n.above ? 0 : 2), 0);
  // The top macroblock of a pair has no end_of_slice_flag (-1).
  if (endOfSlice >= 0) w.Terminate(endOfSlice);
}

int32_t CabacQpDeltaOnes(int32_t delta) { return delta > 0 ? 2 * delta - 1 : -2 * delta; }

TEST(SingleCabacSliceLoopTest, QpDeltaWrapsAroundAndFiftyThreeBinsFail) {
  struct Case {
    int32_t sliceQp;
    int32_t delta;
    int32_t qp;
  };
  const Case cases[] = {{51, 25, 24}, {0, -26, 26}, {10, 26, 36}, {10, -26, 36}, {30, 0, 30}};
  for (const CabacKernels& build : kCabacBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << build.name << " QP " << c.sliceQp << " delta " << c.delta);
      SingleSliceRig rig(2, 1);
      rig.UseCabac();
      CCabacWriter w(3, c.sliceQp);
      WriteCabacDcMacroblock(w, false, {}, CabacQpDeltaOnes(c.delta), 0);
      WriteCabacDcMacroblock(w, false, {true, c.delta != 0}, 0, 1);
      EXPECT_EQ(rig.Run(build.intraSlice, w.Bits(), 0, 0, c.sliceQp - 26), 2);
      EXPECT_EQ(rig.Record(0).qpAndField, 0x80 | c.qp);
      EXPECT_EQ(rig.Record(1).qpAndField, 0x80 | c.qp);
      EXPECT_EQ(rig.Luma(1, 15, 15), 128);
      EXPECT_EQ(rig.BitPosition(), 8 * int32_t(w.Bits().Bytes().size()));
    }
    // 53 bins of 1 are no mb_qp_delta: the slice fails at its first
    // macroblock.
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(2, 1);
    rig.UseCabac();
    CCabacWriter w(3, 26);
    WriteCabacDcMacroblock(w, false, {}, 53, 0, 53);
    w.Terminate(1);
    EXPECT_EQ(rig.Run(build.intraSlice, w.Bits(), 0, 0), ~0);
    EXPECT_EQ(rig.DecodedMbs(), 0);
  }
}

TEST(SingleCabacSliceLoopTest, SkipFlagsIntraInPAndTheEndOfSliceFlag) {
  for (const CabacKernels& build : kCabacBuilds) {
    SCOPED_TRACE(build.name);
    // P slice: two skipped macroblocks (the second sees a skipped left
    // neighbour: ctxIdx 11 again), an intra one, end_of_slice_flag 1.
    {
      SingleSliceRig rig(4, 1);
      rig.UseCabac();
      CCabacWriter w(0, 26);
      for (int32_t n = 0; n < 2; ++n) {
        w.Decision(11, 1);
        w.Terminate(0);
      }
      w.Decision(11, 0);
      // A skipped left neighbour has no coded DC block: it counts 0.
      WriteCabacDcMacroblock(w, true, {true, false}, 0, 1);
      EXPECT_EQ(rig.Run(build.predictedSlice, w.Bits(), 0, 3, 0, -1, 0), 3);
      EXPECT_EQ(rig.DecodedMbs(), 3);
      EXPECT_EQ(rig.Record(0).qpAndField, 26);  // skipped: inter
      EXPECT_EQ(rig.Record(1).qpAndField, 26);
      EXPECT_EQ(rig.Record(2).qpAndField, 0x80 | 26);
      EXPECT_EQ(rig.Record(3).sliceIndex, 0xFF);
      EXPECT_EQ(rig.Tag(0, 1, 0), 1 << 6 | 3);  // P_Skip: reference index 0
      EXPECT_EQ(rig.Luma(2, 0, 0), 128);
    }
    // The last macroblock of the picture ends the slice although its
    // end_of_slice_flag is 0.
    {
      SingleSliceRig rig(2, 1);
      rig.UseCabac();
      CCabacWriter w(3, 26);
      WriteCabacDcMacroblock(w, false, {}, 0, 0);
      WriteCabacDcMacroblock(w, false, {true, false}, 0, 0);
      w.Terminate(1);  // ends the arithmetic code; never read
      EXPECT_EQ(rig.Run(build.intraSlice, w.Bits(), 0, 0), 2);
      EXPECT_EQ(rig.DecodedMbs(), 2);
    }
  }
}

// A run of skipped macroblocks along a row and on into the next one, into a
// macroblock another slice has: each takes its own grid entry and
// transform-size byte, and the slice fails at the one it cannot take.
TEST(SingleCabacSliceLoopTest, SkippedMacroblocksAlongRowsStopAtAnotherSlicesMacroblock) {
  for (const CabacKernels& build : kCabacBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(3, 2);
    rig.UseCabac();
    rig.UseTransformSizes();
    // Slice 1: macroblock 4 alone (skipped, nothing of its slice around).
    CCabacWriter first(0, 26);
    first.Decision(11, 1);
    first.Terminate(1);
    ASSERT_EQ(rig.Run(build.predictedSlice, first.Bits(), 4, 1, 0, -1, 0), 5);
    // Slice 2 from macroblock 0: skipped ones (no neighbour counts for
    // mb_skip_flag) up to macroblock 4, which it cannot claim.
    CCabacWriter second(0, 26);
    for (int32_t n = 0; n < 5; ++n) {
      second.Decision(11, 1);
      second.Terminate(n == 4 ? 1 : 0);
    }
    EXPECT_EQ(rig.Run(build.predictedSlice, second.Bits(), 0, 2, 3, -1, 0), ~4);
    EXPECT_EQ(rig.DecodedMbs(), 5);
    for (int32_t addr = 0; addr < 6; ++addr) {
      const int32_t slice = addr < 4 ? 2 : addr == 4 ? 1 : 0xFF;
      EXPECT_EQ(rig.Record(addr).sliceIndex, slice) << addr;
      EXPECT_EQ(rig.TransformSize(addr), slice == 0xFF ? kPainted : 0) << addr;
      if (slice != 0xFF) {
        EXPECT_EQ(rig.Record(addr).qpAndField, slice == 2 ? 29 : 26) << addr;
      }
    }
  }
}

// coded_block_pattern 0 of an inter macroblock whose left neighbour (when
// there is one) has pattern 0 and which has none above: each luma bin sees
// condA = 1 from a left block without coefficients, condB = 1 only inside
// the macroblock; the chroma bin sees nothing that counts.
void WriteCabacNoPattern(CCabacWriter& w, bool left) {
  w.Decision(73 + (left ? 1 : 0), 0);
  w.Decision(74, 0);
  w.Decision(73 + (left ? 1 : 0) + 2, 0);
  w.Decision(76, 0);
  w.Decision(77, 0);
}

TEST(SingleCabacSliceLoopTest, DirectNeighboursCountForTheSkipFlagButNotForTheBType) {
  for (const CabacKernels& build : kCabacBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(3, 1);
    rig.UseCabac();
    CCabacWriter w(0, 26);
    // B_Direct_16x16 without coefficients.
    w.Decision(24, 0);
    w.Decision(27, 0);
    WriteCabacNoPattern(w, false);
    w.Terminate(0);
    // B_L0_16x16 (bins 1 0 0): the direct neighbour on the left counts 1
    // for mb_skip_flag (ctxIdx 25) and 0 for mb_type bin 0 (ctxIdx 27). One
    // reference per list: no ref_idx; mvd (0, 0).
    w.Decision(25, 0);
    w.Decision(27, 1);
    w.Decision(30, 0);
    w.Decision(32, 0);
    w.Decision(40, 0);
    w.Decision(47, 0);
    WriteCabacNoPattern(w, true);
    w.Terminate(0);
    // B_Skip: its coded left neighbour counts 1.
    w.Decision(25, 1);
    w.Terminate(1);
    EXPECT_EQ(rig.Run(build.biSlice, w.Bits(), 0, 5, 0, -1, 1), 3);
    EXPECT_EQ(rig.DecodedMbs(), 3);
    for (int32_t addr = 0; addr < 3; ++addr) {
      EXPECT_EQ(rig.Record(addr).qpAndField, 26) << addr;
      // Direct blocks carry the direct mark in both lists.
      const bool direct = addr != 1;
      EXPECT_EQ((rig.Tag(0, addr, 0) & 0x10) != 0, direct) << addr;
      EXPECT_EQ((rig.Tag(1, addr, 3) & 0x10) != 0, direct) << addr;
    }
    EXPECT_EQ(rig.Tag(0, 1, 3), 1 << 6 | 5);
    EXPECT_EQ(rig.Tag(1, 1, 0) >> 6, 0);  // list 1 not used
  }
}

// ---------------------------------------------------------------------------
// The CABAC kernels of frames in macroblock pairs.

struct CabacPairKernels {
  const char* name;
  SliceKernel intraSlice;
  SliceKernel predictedSlice;
};

const CabacPairKernels kCabacPairBuilds[2] = {
    {"build2", H2SINGLE::build2::EntryCabacMbaffI, H2SINGLE::build2::EntryCabacMbaffP},
    {"build3", H2SINGLE::build3::EntryCabacMbaffI, H2SINGLE::build3::EntryCabacMbaffP},
};

// A frame pair of two Intra16x16 DC macroblocks at the picture's top left
// (the bottom one sees its top one above), then end_of_slice_flag.
void WriteCabacIntraFramePair(CCabacWriter& w, int32_t endOfSlice) {
  w.Decision(70, 0);  // mb_field_decoding_flag: no pair left or above
  WriteCabacDcMacroblock(w, false, {}, 0, -1);
  WriteCabacDcMacroblock(w, false, {false, false, true}, 0, endOfSlice);
}

// The start of the arithmetic decoder: the cabac_alignment_one_bits up to
// the byte, then the first nine bits, of which 510 and 511 are no start.
TEST(SingleCabacPairTest, SliceDataStartsAfterAlignmentOnesAndNotAt510) {
  struct Case {
    const char* name;
    int32_t startBit;
    int32_t lead;  // a byte before the arithmetic code, or -1
    int32_t result;
  };
  const Case cases[] = {
      {"aligned", 0, -1, 2},
      {"three bits in, five ones", 3, 0xBF, 2},
      {"seven bits in, one one", 7, 0x01, 2},
      {"a zero among the ones", 3, 0xBB, ~0},
      {"the last one is a zero", 7, 0x00, ~0},
  };
  for (const CabacPairKernels& build : kCabacPairBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << build.name << " " << c.name);
      SingleSliceRig rig(1, 2);
      rig.UseCabac();
      rig.UsePairs();
      rig.StartAt(c.startBit);
      CCabacWriter w(3, 26);
      WriteCabacIntraFramePair(w, 1);
      H2BitWriter bits;
      if (c.lead >= 0) bits.U(8, uint32_t(c.lead));
      for (const uint8_t byte : w.Bits().Bytes()) bits.U(8, byte);
      EXPECT_EQ(rig.Run(build.intraSlice, bits, 0, 0), c.result);
      EXPECT_EQ(rig.DecodedMbs(), c.result < 0 ? 0 : 2);
      if (c.result >= 0) {
        EXPECT_EQ(rig.PairRecord(0).qpAndField, 0x80 | 26);
        EXPECT_EQ(rig.PairRecord(1).qpAndField, 0x80 | 26);
      }
    }
    // First byte 0xFF: codIOffset 510 or 511.
    for (const int32_t second : {0x00, 0x80}) {
      SCOPED_TRACE(testing::Message() << build.name << " offset " << (0x1FE | second >> 7));
      SingleSliceRig rig(1, 2);
      rig.UseCabac();
      rig.UsePairs();
      H2BitWriter bits;
      bits.U(8, 0xFF);
      bits.U(8, uint32_t(second));
      for (int32_t k = 0; k < 6; ++k) bits.U(8, 0x5A);
      EXPECT_EQ(rig.Run(build.intraSlice, bits, 0, 0), ~0);
      EXPECT_EQ(rig.DecodedMbs(), 0);
    }
  }
}

// end_of_slice_flag follows the bottom macroblock only: a slice of one pair
// of a picture two pairs wide ends at address 2; the same pair with the
// flag 0 and its data cut after the first two bytes reads zeros past the
// end, fails (at the latest after the pair, with NOT the next address) and
// leaves the bit position inside the data.
TEST(SingleCabacPairTest, EndOfSliceFollowsEachPairAndCutDataFails) {
  for (const CabacPairKernels& build : kCabacPairBuilds) {
    SCOPED_TRACE(build.name);
    {
      SingleSliceRig rig(2, 2);
      rig.UseCabac();
      rig.UsePairs();
      CCabacWriter w(3, 26);
      WriteCabacIntraFramePair(w, 1);
      EXPECT_EQ(rig.Run(build.intraSlice, w.Bits(), 0, 0), 2);
      EXPECT_EQ(rig.DecodedMbs(), 2);
      EXPECT_EQ(rig.PairRecord(2).sliceIndex, 0xFF);
      EXPECT_EQ(rig.BitPosition(), 8 * int32_t(w.Bits().Bytes().size()));
    }
    {
      SingleSliceRig rig(2, 2);
      rig.UseCabac();
      rig.UsePairs();
      CCabacWriter w(3, 26);
      WriteCabacIntraFramePair(w, 0);
      WriteCabacIntraFramePair(w, 1);
      const int32_t result = rig.Run(build.intraSlice, w.Bits(), 0, 0, 0, 16);
      EXPECT_LT(result, 0);
      EXPECT_GE(~result, 0);
      EXPECT_LE(~result, 2);
      EXPECT_LE(rig.BitPosition(), 16);
    }
  }
}

// P pairs: a skipped top macroblock reads its bottom macroblock's skip
// flag before the pair's field flag, which a coded bottom macroblock
// carries for both (the flag's contexts see the inferred frame kind); a
// pair whose macroblocks are both skipped takes the left pair's kind, and
// its skip flags' contexts see the left pair as that kind.
TEST(SingleCabacPairTest, SkippedTopReadsTheBottomSkipFlagFirstAndBothSkippedInfer) {
  for (const CabacPairKernels& build : kCabacPairBuilds) {
    SCOPED_TRACE(build.name);
    SingleSliceRig rig(2, 2);
    rig.UseCabac();
    rig.UsePairs();
    CCabacWriter w(0, 26);
    // Pair 0: top skipped (no neighbours); bottom not skipped: as a frame
    // bottom macroblock its top one (skipped) is above: ctxIdx 11.
    w.Decision(11, 1);
    w.Decision(11, 0);
    w.Decision(70, 1);  // field pair; nothing left or above
    // The bottom field macroblock: nothing left, nothing above (the pair
    // above it would be its neighbour).
    WriteCabacDcMacroblock(w, true, {}, 0, 0);
    // Pair 1, inferred field from the left: the top macroblock's left
    // neighbour is the left top (skipped), the bottom one's the left bottom
    // (coded): ctxIdx 11, then 12.
    w.Decision(11, 1);
    w.Decision(12, 1);
    w.Terminate(1);
    EXPECT_EQ(rig.Run(build.predictedSlice, w.Bits(), 0, 0, 0, -1, 0), 4);
    EXPECT_EQ(rig.DecodedMbs(), 4);
    EXPECT_EQ(rig.PairRecord(0).qpAndField, 0x40 | 26);
    EXPECT_EQ(rig.PairRecord(1).qpAndField, 0xC0 | 26);
    EXPECT_EQ(rig.PairRecord(2).qpAndField, 0x40 | 26);
    EXPECT_EQ(rig.PairRecord(3).qpAndField, 0x40 | 26);
    EXPECT_EQ(rig.BitPosition(), 8 * int32_t(w.Bits().Bytes().size()));
  }
}

}  // namespace
