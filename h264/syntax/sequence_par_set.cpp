/*
 * Parses the H.264 sequence parameter set with its VUI, HRD parameters, scaling lists and
 * extension, derives picture size, DPB size and frame rate, and can compare or print the result.
 * H2SequenceParSet::Parse makes one pass in bitstream order, hands the VUI to ParseVui, which runs
 * the HRD parser twice, and then checks the derived limits. A false result can leave members half
 * updated, so a set whose Parse failed must not be used. ParseExtension and ParseBufferingPeriod
 * come after a successful Parse, because they depend on the id and the HRD lengths it stored.
 */
#include "h264/syntax/sequence_par_set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"

using exp_golomb::Se;
using exp_golomb::Ue;

namespace {

// Rows fill H2LevelLimits by position, so its field order and this table must change together. The
// bit rate and CPB columns are in units of 1000 bits for VCL and 1200 bits for NAL, and
// H2HrdParameters::Parse applies that factor.
struct LevelRow {
  int32_t levelIdc;
  H2LevelLimits limits;
};

// H.264 Table A-1; MaxDPB in bytes (MaxDpbMbs x 384).
constexpr LevelRow kLevels[] = {
    {10, {1485, 99, 396 * 384, 64, 175}},
    {11, {3000, 396, 900 * 384, 192, 500}},
    {12, {6000, 396, 2376 * 384, 384, 1000}},
    {13, {11880, 396, 2376 * 384, 768, 2000}},
    {20, {11880, 396, 2376 * 384, 2000, 2000}},
    {21, {19800, 792, 4752 * 384, 4000, 4000}},
    {22, {20250, 1620, 8100 * 384, 4000, 4000}},
    {30, {40500, 1620, 8100 * 384, 10000, 10000}},
    {31, {108000, 3600, 18000 * 384, 14000, 14000}},
    {32, {216000, 5120, 20480 * 384, 20000, 20000}},
    {40, {245760, 8192, 32768 * 384, 20000, 25000}},
    {41, {245760, 8192, 32768 * 384, 50000, 62500}},
    {42, {522240, 8704, 34816 * 384, 50000, 62500}},
    {50, {589824, 22080, 110400 * 384, 135000, 135000}},
    {51, {983040, 36864, 184320 * 384, 240000, 240000}},
    {52, {2073600, 36864, 184320 * 384, 240000, 240000}},
};

// The default tables are in the same coded order in which H2ScalingList::Parse stores its entries,
// so lists can be copied and compared position by position.
constexpr uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// The table must hold as many bytes as the list has entries, 16 or 64, because Assign reads that
// many without a length check.
H2ScalingList MakeList(int32_t size, const uint8_t* table) {
  H2ScalingList list(size);
  list.Assign(table);
  return list;
}

// Selects the profiles whose SPS carries chroma format, bit depths and scaling matrices after the
// id. A wrong answer would shift the reading of all later fields. Profiles not listed here pass
// Parse only if they are 66, 77 or 88.
bool IsHighProfile(int32_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 122: case 244:
      return true;
    default:
      return false;
  }
}

// Sample height / sample width of Table E-1, indexes 0-16.
constexpr int32_t kSar[17][2] = {{1, 1},   {1, 1},  {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                 {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                 {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

}  // namespace

// level_idc is ten times the level number, so level 4.1 is 41. Returns null for a value without a
// row, which is how Parse refuses unknown levels. The pointer refers to a static table and stays
// valid for the life of the program.
const H2LevelLimits* H2FindLevelLimits(int32_t levelIdc) {
  for (const LevelRow& row : kLevels) {
    if (row.levelIdc == levelIdc) return &row.limits;
  }
  return nullptr;
}

// Like its three siblings, this builds the list on first use. Initialization of a local static is
// thread-safe in C++11 and later, and callers may keep the reference.
const H2ScalingList& H2DefaultScalingList4x4Intra() {
  static const H2ScalingList list = MakeList(16, kDefault4x4Intra);
  return list;
}
const H2ScalingList& H2DefaultScalingList4x4Inter() {
  static const H2ScalingList list = MakeList(16, kDefault4x4Inter);
  return list;
}
const H2ScalingList& H2DefaultScalingList8x8Intra() {
  static const H2ScalingList list = MakeList(64, kDefault8x8Intra);
  return list;
}
const H2ScalingList& H2DefaultScalingList8x8Inter() {
  static const H2ScalingList list = MakeList(64, kDefault8x8Inter);
  return list;
}

// ---------------------------------------------------------------- lists

H2ScalingList::H2ScalingList(int32_t listSize) : size(listSize == 64 ? 64 : 16) {
  // A new list is flat. Any requested size other than 64 has become 16 by now.
  Assign(nullptr);
}

// A null table gives the flat list, where each entry is 16. The whole array is filled first, so
// entries beyond a 16-entry list have a fixed value too. With a table, maxValue restarts from 0 so
// that it can end below 16.
void H2ScalingList::Assign(const uint8_t* table) {
  std::memset(entries, 16, sizeof(entries));
  maxValue = 16;
  if (table == nullptr) return;
  maxValue = 0;
  for (int32_t i = 0; i < size; ++i) {
    entries[i] = table[i];
    maxValue = std::max<int32_t>(maxValue, table[i]);
  }
}

bool H2ScalingList::Parse(CBitSource& reader, const H2ScalingList& fallBack,
                          const H2ScalingList& defaultList) {
  // A clear flag means the list is not sent, so the fall-back chosen by the caller applies. This
  // differs from defaultList, which a sent list can ask for by its first delta.
  if (!ReadFlag(reader)) {
    CopyFrom(fallBack);
    return true;
  }
  // Values collect here and reach the object at the end, so a bad delta leaves the list as it was.
  uint8_t parsed[64];
  int32_t lastScale = 8;
  for (int32_t j = 0; j < size; ++j) {
    const int32_t delta = ReadSignedExpGolomb(reader);
    if (delta == kExpGolombError || delta < -128 || delta > 127) return false;
    // Each value is coded as a difference from the one before, starting at 8: deltas -2 and 7 give
    // 6 and 13. lastScale is at least 1 and delta at least -128, so adding 256 keeps the left side
    // of the modulo positive.
    const int32_t nextScale = (lastScale + delta + 256) % 256;
    // Zero is not a scale but a signal. As the first value (delta -8) it selects the default list.
    // Later it ends the coding, and the last value fills the rest: after 6, 13 and then a zero,
    // all entries from the third on are 13.
    if (nextScale == 0) {
      if (j == 0) {
        CopyFrom(defaultList);
        return true;
      }
      for (int32_t k = j; k < size; ++k) parsed[k] = static_cast<uint8_t>(lastScale);
      break;
    }
    parsed[j] = static_cast<uint8_t>(nextScale);
    lastScale = nextScale;
  }
  Assign(parsed);
  return true;
}

// Only the first size entries are compared. The maxValue test is a cheap early exit, since it is
// derived from the entries.
bool H2ScalingList::IsSame(const H2ScalingList& other) const {
  return size == other.size && maxValue == other.maxValue &&
         std::memcmp(entries, other.entries, static_cast<size_t>(size)) == 0;
}

void H2ScalingList::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(0, "[Max:%d Count:%d", maxValue, size);
  for (int32_t i = 0; i < size; ++i) builder.AppendFormat(0, " (%d):%d", i, entries[i]);
  builder.AppendFormat(0, "]");
}

// ---------------------------------------------------------------- HRD

bool H2HrdParameters::Parse(CBitSource& reader, bool isVcl, const H2LevelLimits& levelRow,
                            bool clampHrdToLevel) {
  if (!reader.HasBits(1)) return false;
  // The level table counts in these units. At level 3.1 the limit of 14000 means 14000000 bit/s
  // for VCL and 16800000 for NAL, whose figure also covers NAL unit overhead.
  const int64_t factor = isVcl ? 1000 : 1200;
  const int64_t maxRate = factor * levelRow.maxBr;
  const int64_t maxSize = factor * levelRow.maxCpb;
  // These values stand when the HRD is absent: one CPB at the level maximum and lengths of 24
  // bits. They are set before the flag is read, so code that needs a length finds one even when
  // present is false.
  cpbCount = 1;
  cpb[0] = H2CpbSpec{};
  cpb[0].bitRate = maxRate;
  cpb[0].cpbSize = maxSize;
  initialCpbRemovalDelayLength = cpbRemovalDelayLength = dpbOutputDelayLength = timeOffsetLength = 24;
  present = ReadFlag(reader);
  if (!present) return true;
  if (!reader.HasBits(36)) return false;
  int32_t cpbCntMinus1 = 0;
  // The limit of 31 allows 32 CPBs, which bounds the writes to cpb[] below.
  if (!Ue(reader, cpbCntMinus1, 31)) return false;
  const int32_t bitRateScale = static_cast<int32_t>(ReadLongBits(reader, 4));
  const int32_t cpbSizeScale = static_cast<int32_t>(ReadLongBits(reader, 4));
  cpbCount = cpbCntMinus1 + 1;
  for (int32_t i = 0; i < cpbCount; ++i) {
    if (!reader.HasBits(50)) return false;
    const uint32_t rateMinus1 = ReadLongExpGolomb(reader);
    if (rateMinus1 == kLongExpGolombError) return false;
    const uint32_t sizeMinus1 = ReadLongExpGolomb(reader);
    if (sizeMinus1 == kLongExpGolombError) return false;
    H2CpbSpec& spec = cpb[i];
    // Widening before the addition keeps the largest 32-bit code from wrapping. A code of 15624
    // with scale 0 gives 15625 << 6, or 1000000 bit/s. At most the shift is 21, so the result fits
    // easily in 64 bits.
    spec.bitRate = (static_cast<int64_t>(rateMinus1) + 1) << (6 + bitRateScale);
    spec.cpbSize = (static_cast<int64_t>(sizeMinus1) + 1) << (4 + cpbSizeScale);
    // The level limit is applied to the first CPB. With clamping on, both numbers are replaced
    // even if just one is too large; without it the whole SPS is refused.
    if (i == 0 && (spec.bitRate > maxRate || spec.cpbSize > maxSize)) {
      if (!clampHrdToLevel) return false;
      spec.bitRate = maxRate;
      spec.cpbSize = maxSize;
    }
    spec.cbr_flag = ReadFlag(reader);
    // The delays are not part of the SPS. They stay 0 until ParseBufferingPeriod fills them.
    spec.initialCpbRemovalDelay = 0;
    spec.initialCpbRemovalDelayOffset = 0;
  }
  if (!reader.HasBits(20)) return false;
  // The first three lengths are coded minus one and so span 1 to 32. timeOffsetLength is coded as
  // it is, and 0 means that timestamps carry no time_offset.
  initialCpbRemovalDelayLength = static_cast<int32_t>(ReadLongBits(reader, 5)) + 1;
  cpbRemovalDelayLength = static_cast<int32_t>(ReadLongBits(reader, 5)) + 1;
  dpbOutputDelayLength = static_cast<int32_t>(ReadLongBits(reader, 5)) + 1;
  timeOffsetLength = static_cast<int32_t>(ReadLongBits(reader, 5));
  return RbspWithin(reader);
}

// An absent HRD contributes no bits, so this succeeds without touching the reader. The field width
// comes from the HRD parsed with the SPS, so a payload read against the wrong SPS would be split
// in the wrong places.
bool H2HrdParameters::ParseBufferingPeriod(CBitSource& reader) {
  if (!present) return true;
  for (int32_t i = 0; i < cpbCount; ++i) {
    // Both fields are checked before either is read, so a CPB gets a complete new pair or keeps
    // the old one. CPBs handled before a failure keep their new values.
    if (!reader.HasBits(2 * initialCpbRemovalDelayLength)) return false;
    cpb[i].initialCpbRemovalDelay = static_cast<int32_t>(ReadLongBits(reader, initialCpbRemovalDelayLength));
    cpb[i].initialCpbRemovalDelayOffset = static_cast<int32_t>(ReadLongBits(reader, initialCpbRemovalDelayLength));
  }
  return true;
}

// Two absent HRDs are equal whatever their other members hold. The initial delays are left out on
// purpose of comparison, because buffering periods change them while the SPS stays the same.
bool H2HrdParameters::IsSame(const H2HrdParameters& other) const {
  if (present != other.present) return false;
  if (!present) return true;
  if (cpbCount != other.cpbCount || initialCpbRemovalDelayLength != other.initialCpbRemovalDelayLength ||
      cpbRemovalDelayLength != other.cpbRemovalDelayLength ||
      dpbOutputDelayLength != other.dpbOutputDelayLength || timeOffsetLength != other.timeOffsetLength) {
    return false;
  }
  for (int32_t i = 0; i < cpbCount; ++i) {
    if (cpb[i].bitRate != other.cpb[i].bitRate || cpb[i].cpbSize != other.cpb[i].cpbSize ||
        cpb[i].cbr_flag != other.cpb[i].cbr_flag) {
      return false;
    }
  }
  return true;
}

// An absent HRD prints as an empty pair of brackets, though its members hold defaults.
void H2HrdParameters::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(0, "[");
  if (present) {
    builder.AppendFormat(0, "InitialCPBRemDelLen:%d CPBRemDelLen:%d DPBOutDelLen:%d TimeOffsetLen:%d Count:%d",
                         initialCpbRemovalDelayLength, cpbRemovalDelayLength, dpbOutputDelayLength,
                         timeOffsetLength, cpbCount);
    for (int32_t i = 0; i < cpbCount; ++i) {
      builder.AppendFormat(0, " (%d):[Bitrate:%lld CPBSize:%lld CBR:%d]", i,
                           static_cast<long long>(cpb[i].bitRate), static_cast<long long>(cpb[i].cpbSize),
                           cpb[i].cbr_flag ? 1 : 0);
    }
  }
  builder.AppendFormat(0, "]");
}

// ---------------------------------------------------------------- SPS

H2SequenceParSet::H2SequenceParSet() {
  // Lists 0 to 5 are 4x4 and lists 6 to 11 are 8x8. The size set here decides how many entries
  // Parse reads for each list.
  for (int32_t i = 6; i < 12; ++i) scalingLists[i] = H2ScalingList(64);
}

// Resets whatever the VUI may override, including both HRDs, so nothing survives from an earlier
// Parse of the same object. The timing defaults of 60000 and 1001 give 29.97 frames per second.
void H2SequenceParSet::SetVuiDefaults() {
  pixelAspectRatio = 1.0;
  fixed_frame_rate_flag = false;
  low_delay_hrd_flag = false;
  pic_struct_present_flag = false;
  motion_vectors_over_pic_boundaries_flag = true;
  // Video format 5 and the colour codes 2 all mean unspecified in the standard. Bit 7 of the first
  // byte, the full range flag, is clear.
  videoSignal[0] = 5;
  videoSignal[1] = videoSignal[2] = videoSignal[3] = 2;
  chroma_sample_loc_type_top_field = chroma_sample_loc_type_bottom_field = 0;
  num_units_in_tick = 1001;
  time_scale = 60000;
  timing_info_present_flag = false;
  aspect_ratio_idc = 0;
  sar_width = sar_height = 0;
  overscanInfo = 0;
  max_bytes_per_pic_denom = max_bits_per_mb_denom = 0;
  log2_max_mv_length_horizontal = log2_max_mv_length_vertical = 0;
  // -1 marks a value the stream did not give. Parse replaces it once the DPB size is known, so it
  // must not be confused with a signalled 0.
  max_num_reorder_frames = max_dec_frame_buffering = -1;
  nalHrd = H2HrdParameters{};
  vclHrd = H2HrdParameters{};
}

// Reads the seq_parameter_set_data in bitstream order, so reads must not be moved or skipped.
// Members are written as they are read, and streamPosition and profile_idc change even if the
// profile is then refused.
bool H2SequenceParSet::Parse(CBitSource& reader, int64_t position, H2ProcessorOptions options) {
  streamPosition = position;
  profile_idc = static_cast<int32_t>(ReadLongBits(reader, 8));
  highProfile = IsHighProfile(profile_idc);
  if (!highProfile && profile_idc != 66 && profile_idc != 77 && profile_idc != 88) return false;
  constraint_set0_flag = ReadFlag(reader);
  constraint_set1_flag = ReadFlag(reader);
  constraint_set2_flag = ReadFlag(reader);
  // constraint_set4 and 5 only narrow the stream (progressive, no B
  // slices: the progressive and constrained High profiles phone encoders
  // offer), and so does constraint_set3 in the High profiles, so all of
  // them decode as their profile. In Baseline, Main and Extended
  // constraint_set3 signals level 1b, which is refused like level_idc 9.
  const uint32_t laterFlags = static_cast<uint32_t>(ReadLongBits(reader, 5));
  if ((laterFlags & 3u) != 0) return false;  // reserved_zero_2bits
  if (!highProfile && (laterFlags & 0x10u) != 0) return false;
  level_idc = static_cast<int32_t>(ReadLongBits(reader, 8));
  const H2LevelLimits* level = level_idc < 60 ? H2FindLevelLimits(level_idc) : nullptr;
  if (level == nullptr) return false;
  const int32_t spsId = ReadExpGolomb(reader);
  if (spsId == kExpGolombError) return false;
  id = spsId;

  // Fields the stream may leave out get their inferred values first, so parsing into a used object
  // does not keep old ones. chroma_format_idc 1 is 4:2:0, the format of the profiles that do not
  // send it.
  chroma_format_idc = 1;
  separate_colour_plane_flag = false;
  qpprime_y_zero_transform_bypass_flag = false;
  seq_scaling_matrix_present_flag = false;
  bitDepthLuma = bitDepthChroma = bitDepthAux = 8;
  aux_format_idc = 0;
  alpha_opaque_value = alpha_transparent_value = -1;
  alpha_incr_flag = false;
  additional_extension_flag = false;
  delta_pic_order_always_zero_flag = false;
  mb_adaptive_frame_field_flag = false;
  log2MaxPicOrderCntLsb = 4;
  offset_for_non_ref_pic = offset_for_top_to_bottom_field = 0;
  num_ref_frames_in_pic_order_cnt_cycle = 0;
  expectedDeltaPerPicOrderCntCycle = 0;
  cropLeft = cropRight = cropTop = cropBottom = 0;

  if (highProfile) {
    // These fields exist in the High profiles alone. Of the four chroma formats just 4:2:0 goes
    // on, and the crop units and the frame size in bytes further down count on that.
    if (!Ue(reader, chroma_format_idc, 3)) return false;
    if (chroma_format_idc == 3) separate_colour_plane_flag = ReadFlag(reader);
    if (chroma_format_idc != 1) return false;
    int32_t lumaMinus8 = 0;
    int32_t chromaMinus8 = 0;
    if (!Ue(reader, lumaMinus8, 6) || !Ue(reader, chromaMinus8, 6)) return false;
    bitDepthLuma = lumaMinus8 + 8;
    bitDepthChroma = chromaMinus8 + 8;
    // No decoding path handles samples above 8 bits or the lossless bypass.
    if (bitDepthLuma != 8 || bitDepthChroma != 8) return false;
    qpprime_y_zero_transform_bypass_flag = ReadFlag(reader);
    if (qpprime_y_zero_transform_bypass_flag) return false;
    seq_scaling_matrix_present_flag = ReadFlag(reader);
  }
  if (seq_scaling_matrix_present_flag) {
    // The order is that of the bitstream: three 4x4 intra lists, three 4x4 inter lists, then 8x8
    // intra and 8x8 inter.
    const H2ScalingList* defaults[8] = {&H2DefaultScalingList4x4Intra(), &H2DefaultScalingList4x4Intra(),
                                        &H2DefaultScalingList4x4Intra(), &H2DefaultScalingList4x4Inter(),
                                        &H2DefaultScalingList4x4Inter(), &H2DefaultScalingList4x4Inter(),
                                        &H2DefaultScalingList8x8Intra(), &H2DefaultScalingList8x8Inter()};
    for (int32_t i = 0; i < 8; ++i) {
      // Fall-back rule A: the first list of each kind falls back to the
      // default, the others to the list before them.
      const bool first = i == 0 || i == 3 || i >= 6;
      // Lists 1, 2, 4 and 5 inherit from their predecessor, which has already been parsed in this
      // loop. The ascending order is therefore required.
      const H2ScalingList& fallBack = first ? *defaults[i] : scalingLists[i - 1];
      if (!scalingLists[i].Parse(reader, fallBack, *defaults[i])) return false;
    }
    // Lists 8 to 11 are not read, since they are sent for 4:4:4 only. They repeat lists 6 and 7: 8
    // and 10 become intra, 9 and 11 inter. List 10 copies list 8, so the loop has to run upwards.
    for (int32_t i = 8; i < 12; ++i) scalingLists[i].CopyFrom(scalingLists[i - 2]);
  } else {
    // Without a matrix in the SPS, scaling is flat, and this also clears lists left from an
    // earlier Parse.
    for (H2ScalingList& list : scalingLists) list.Assign(nullptr);
  }

  int32_t log2MaxFrameNumMinus4 = 0;
  // Beyond 12 lies outside the standard (and frame_num would need 17+ bits).
  if (!Ue(reader, log2MaxFrameNumMinus4, 12)) return false;
  log2MaxFrameNum = log2MaxFrameNumMinus4 + 4;
  // log2MaxFrameNum runs from 4 to 16, so maxFrameNum lies between 16 and 65536.
  maxFrameNum = 1 << log2MaxFrameNum;

  // Type 2 derives picture order from frame_num and has no fields of its own, so neither branch
  // below applies to it.
  if (!Ue(reader, pic_order_cnt_type, 2)) return false;
  if (pic_order_cnt_type == 0) {
    int32_t lsbMinus4 = 0;
    if (!Ue(reader, lsbMinus4, 12)) return false;
    log2MaxPicOrderCntLsb = lsbMinus4 + 4;
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = ReadFlag(reader);
    if (!Se(reader, offset_for_non_ref_pic) || !Se(reader, offset_for_top_to_bottom_field)) return false;
    // The bound of 255 keeps the loop inside the per-frame offset arrays.
    if (!Ue(reader, num_ref_frames_in_pic_order_cnt_cycle, 255)) return false;
    // Running sums let a later reader take the offset up to any frame of the cycle in one step.
    // Offsets 2, 3 and -1 store 2, 5 and 4, and the whole cycle counts 4. A 64-bit sum of at most
    // 255 values cannot overflow.
    int64_t sum = 0;
    for (int32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      if (!Se(reader, offset_for_ref_frame[i])) return false;
      sum += offset_for_ref_frame[i];
      offsetForRefFrameSum[i] = sum;
    }
    expectedDeltaPerPicOrderCntCycle = sum;
  }

  // The bound here only keeps out the error value. The real limit, the DPB size, is checked near
  // the end, when the picture size is known.
  if (!Ue(reader, max_num_ref_frames, kExpGolombError - 1)) return false;
  gaps_in_frame_num_value_allowed_flag = ReadFlag(reader);
  int32_t widthMinus1 = 0;
  int32_t heightMinus1 = 0;
  if (!Ue(reader, widthMinus1, kH2MaxSideMbs - 1) || !Ue(reader, heightMinus1, kH2MaxSideMbs - 1)) return false;
  frame_mbs_only_flag = ReadFlag(reader);
  widthMbs = widthMinus1 + 1;
  heightMapUnits = heightMinus1 + 1;
  // When field coding is possible, a map unit covers two macroblock rows. 34 map units then mean
  // 68 rows, or 1088 lines.
  frameHeightMbs = heightMapUnits * (frame_mbs_only_flag ? 1 : 2);
  // Refuse pictures above the largest level before any size is derived.
  if (frameHeightMbs > kH2MaxSideMbs ||
      static_cast<int64_t>(widthMbs) * frameHeightMbs > kH2MaxFrameMbs) {
    return false;
  }
  widthPixels = widthMbs * 16;
  heightPixels = frameHeightMbs * 16;
  // The flag is present in the stream only if frame_mbs_only_flag is 0.
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = ReadFlag(reader);
  direct_8x8_inference_flag = ReadFlag(reader);
  // The standard requires 8x8 inference for direct prediction whenever field coding is possible.
  if (!frame_mbs_only_flag && !direct_8x8_inference_flag) return false;

  if (ReadFlag(reader)) {
    int32_t offsets[4] = {};
    for (int32_t& offset : offsets) {
      if (!Ue(reader, offset, kExpGolombError - 1)) return false;
    }
    // Crop offsets are coded in chroma units. For 4:2:0 that is 2 luma samples across, and 2 lines
    // down, or 4 when field coding is possible. Cutting 1088 lines to 1080 takes a bottom offset
    // of 4 in the first case and 2 in the second.
    const int64_t unitY = frame_mbs_only_flag ? 2 : 4;
    const int64_t left = int64_t{offsets[0]} * 2;
    const int64_t right = int64_t{offsets[1]} * 2;
    const int64_t top = offsets[2] * unitY;
    const int64_t bottom = offsets[3] * unitY;
    // Equality is refused too, so at least one column and one line remain. The sums are 64-bit
    // because the offsets may be close to the 32-bit maximum, and the casts below are harmless
    // once this test has passed.
    if (left + right >= widthPixels || top + bottom >= heightPixels) return false;
    cropLeft = static_cast<int32_t>(left);
    cropRight = static_cast<int32_t>(right);
    cropTop = static_cast<int32_t>(top);
    cropBottom = static_cast<int32_t>(bottom);
  }

  // ParseVui overwrites just what the stream sends, so the defaults have to be in place before it
  // runs. They also serve a stream without a VUI.
  SetVuiDefaults();
  if (ReadFlag(reader) && !ParseVui(reader, *level, options)) return false;
  if (!CheckTrailingBits(reader, false)) return false;

  const int64_t area = static_cast<int64_t>(widthPixels) * heightPixels;
  // A 4:2:0 frame with 8-bit samples takes one and a half bytes per pixel of the coded, uncropped
  // size. At level 4.0, 1920x1088 needs 3133440 bytes, and 12582912 holds 4 of them. The standard
  // caps the count at 16.
  maxDpbFrames = static_cast<int32_t>(std::min<int64_t>(level->maxDpbBytes / (area + area / 2), 16));

  // A preference of 0, or one not below the level's capacity, leaves missing values at that
  // capacity. A smaller one applies when the stream gives neither value: with room for 4 and a
  // preference of 2, both become 2.
  const int32_t preferred = options.PreferredDpbFrames();
  if (preferred == 0 || preferred >= maxDpbFrames) {
    if (max_num_reorder_frames < 0) max_num_reorder_frames = maxDpbFrames;
    if (max_dec_frame_buffering < 0) max_dec_frame_buffering = maxDpbFrames;
  } else if (max_num_reorder_frames < 0 && max_dec_frame_buffering < 0) {
    max_num_reorder_frames = max_dec_frame_buffering = preferred;
  } else if (max_dec_frame_buffering < 0) {
    max_dec_frame_buffering = std::max(preferred, max_num_reorder_frames);
  } else if (max_num_reorder_frames < 0) {
    max_num_reorder_frames = std::min(preferred, max_dec_frame_buffering);
  }
  // Reference frames are held to the level's capacity, not to the preferred count. A picture too
  // large for its level has a capacity of 0 and fails here if it needs any reference frame.
  if (max_num_ref_frames > maxDpbFrames || max_dec_frame_buffering > maxDpbFrames ||
      max_num_reorder_frames > max_dec_frame_buffering) {
    return false;
  }

  // A tick lasts one field, so a frame takes two: 60000 * 0.5 / 1001 is 29.97. A zero
  // num_units_in_tick needs no test of its own, because floating-point division yields infinity or
  // NaN and the range check refuses both.
  frameRate = time_scale * 0.5 / num_units_in_tick;
  return frameRate >= 1.0 && frameRate <= 240.0;  // false for NaN too
}

// Returns false for an unspecified ratio, with both outputs set to 0. Either pointer may be null
// if the caller does not need that side.
bool H2SequenceParSet::GetSampleAspectRatio(int32_t* width, int32_t* height) const {
  int32_t w = 0, h = 0;
  if (aspect_ratio_idc == 255) {
    w = sar_width;
    h = sar_height;
  } else if (aspect_ratio_idc >= 1 && aspect_ratio_idc <= 16) {
    // Column 0 is the width and column 1 the height, so idc 2 gives 12 and 11.
    w = kSar[aspect_ratio_idc][0];
    h = kSar[aspect_ratio_idc][1];
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return w > 0 && h > 0;
}

// Called from Parse after SetVuiDefaults; a block whose flag is clear keeps the default. The order
// of the blocks is that of the bitstream.
bool H2SequenceParSet::ParseVui(CBitSource& reader, const H2LevelLimits& level, H2ProcessorOptions options) {
  if (ReadFlag(reader)) {
    aspect_ratio_idc = static_cast<int32_t>(ReadLongBits(reader, 8));
    if (aspect_ratio_idc == 255) {
      const uint32_t sarWidth = ReadLongBits(reader, 16);
      const uint32_t sarHeight = ReadLongBits(reader, 16);
      if (sarWidth == 0 || sarHeight == 0) return false;
      sar_width = static_cast<int32_t>(sarWidth);
      sar_height = static_cast<int32_t>(sarHeight);
      // pixelAspectRatio is height over width, the inverse of the usual notation. A coded 4:3
      // sample gives 0.75.
      pixelAspectRatio = static_cast<double>(sarHeight) / sarWidth;
    } else if (aspect_ratio_idc <= 16) {
      // Index 0 means unspecified and uses the first row, so the ratio becomes 1.0.
      pixelAspectRatio = static_cast<double>(kSar[aspect_ratio_idc][1]) / kSar[aspect_ratio_idc][0];
    } else {
      return false;
    }
  }
  // Three states in one number: 0 when the stream says nothing, 1 when overscan is appropriate, 2
  // when it is not.
  if (ReadFlag(reader)) overscanInfo = ReadFlag(reader) ? 1 : 2;
  if (ReadFlag(reader)) {
    const uint32_t videoFormat = ReadLongBits(reader, 3);
    if (videoFormat >= 6) return false;
    const bool fullRange = ReadFlag(reader);
    // The format takes the low bits and the full range flag bit 7, so format 5 with full range is
    // 0x85. DescribeVUI takes the byte apart the same way.
    videoSignal[0] = static_cast<uint8_t>(videoFormat | (fullRange ? 0x80u : 0u));
    if (ReadFlag(reader)) {
      const uint32_t primaries = ReadLongBits(reader, 8);
      const uint32_t transfer = ReadLongBits(reader, 8);
      const uint32_t matrix = ReadLongBits(reader, 8);
      // Codes 0 and 3 are reserved for primaries and transfer. Nothing is stored until all three
      // codes have passed.
      if (primaries == 0 || primaries == 3 || primaries >= 10) return false;
      if (transfer == 0 || transfer == 3 || transfer >= 19) return false;
      // Matrix code 0 stands for RGB samples, which does not go with the 4:2:0 format Parse
      // insists on.
      if (matrix == 0 || matrix == 3 || matrix >= 11) return false;
      videoSignal[1] = static_cast<uint8_t>(primaries);
      videoSignal[2] = static_cast<uint8_t>(transfer);
      videoSignal[3] = static_cast<uint8_t>(matrix);
    }
  }
  if (ReadFlag(reader)) {
    if (!Ue(reader, chroma_sample_loc_type_top_field, kExpGolombError - 1) ||
        !Ue(reader, chroma_sample_loc_type_bottom_field, kExpGolombError - 1)) {
      return false;
    }
  }
  if (ReadFlag(reader)) {
    timing_info_present_flag = true;
    // Zero values are not caught here; the frame rate check at the end of Parse refuses a zero in
    // either field.
    num_units_in_tick = static_cast<int32_t>(ReadLongBits(reader, 32));
    time_scale = static_cast<int32_t>(ReadLongBits(reader, 32));
    fixed_frame_rate_flag = ReadFlag(reader);
  }
  // NAL comes before VCL in the stream. Both parsers run even if the HRDs are absent, which gives
  // each one its level-based defaults.
  if (!nalHrd.Parse(reader, false, level, options.ClampHrdToLevel())) return false;
  if (!vclHrd.Parse(reader, true, level, options.ClampHrdToLevel())) return false;
  // The flag is sent only if at least one HRD is present, so reading it regardless would shift the
  // rest by a bit.
  if (nalHrd.present || vclHrd.present) low_delay_hrd_flag = ReadFlag(reader);
  if (!reader.HasBits(2)) return false;
  pic_struct_present_flag = ReadFlag(reader);
  if (ReadFlag(reader)) {
    motion_vectors_over_pic_boundaries_flag = ReadFlag(reader);
    if (!Ue(reader, max_bytes_per_pic_denom, 16) || !Ue(reader, max_bits_per_mb_denom, 16) ||
        !Ue(reader, log2_max_mv_length_horizontal, 16) || !Ue(reader, log2_max_mv_length_vertical, 16)) {
      return false;
    }
    // Any value but the error code is taken here. Parse compares both with the DPB size, which is
    // worked out after the VUI.
    if (!Ue(reader, max_num_reorder_frames, kExpGolombError - 1) ||
        !Ue(reader, max_dec_frame_buffering, kExpGolombError - 1)) {
      return false;
    }
  }
  return RbspWithin(reader);
}

// Works on locals and stores them in one go at the end, so a false result leaves the set
// unchanged. The id must match, which ties the extension to an SPS that has already been parsed.
bool H2SequenceParSet::ParseExtension(CBitSource& reader) {
  const int32_t spsId = ReadExpGolomb(reader);
  if (spsId == kExpGolombError || spsId != id) return false;
  int32_t auxFormat = 0;
  if (!Ue(reader, auxFormat, kExpGolombError - 1)) return false;
  int32_t depthAux = 8;
  bool incr = false;
  // With aux_format_idc 0 the alpha values end up as 0, whereas Parse alone leaves them at -1.
  int32_t opaque = 0;
  int32_t transparent = 0;
  if (auxFormat != 0) {
    int32_t depthMinus8 = 0;
    // alpha values are bit_depth_aux_minus8 + 9 bits: at most 32.
    if (!Ue(reader, depthMinus8, 23)) return false;
    depthAux = depthMinus8 + 8;
    incr = ReadFlag(reader);
    // Alpha values have one bit more than the samples: 8-bit auxiliary pictures use 9 bits.
    opaque = static_cast<int32_t>(ReadLongBits(reader, depthMinus8 + 9));
    transparent = static_cast<int32_t>(ReadLongBits(reader, depthMinus8 + 9));
  }
  const bool extra = ReadFlag(reader);
  // When the extension flag is set, further data follows that is not interpreted, so the stop bit
  // cannot be expected at this point.
  if (!extra && !CheckTrailingBits(reader, false)) return false;
  if (!RbspWithin(reader)) return false;
  aux_format_idc = auxFormat;
  bitDepthAux = depthAux;
  alpha_incr_flag = incr;
  alpha_opaque_value = opaque;
  alpha_transparent_value = transparent;
  additional_extension_flag = extra;
  return true;
}

// Tells whether a repeated SPS changes anything. streamPosition is left out, so the same content
// sent again at a later place still compares equal. Extension fields such as the alpha values are
// not compared either.
bool H2SequenceParSet::IsSame(const H2SequenceParSet& o) const {
  const bool same =
      id == o.id && profile_idc == o.profile_idc && level_idc == o.level_idc && widthMbs == o.widthMbs &&
      heightMapUnits == o.heightMapUnits && cropLeft == o.cropLeft && cropRight == o.cropRight &&
      cropTop == o.cropTop && cropBottom == o.cropBottom && constraint_set0_flag == o.constraint_set0_flag &&
      constraint_set1_flag == o.constraint_set1_flag && constraint_set2_flag == o.constraint_set2_flag &&
      delta_pic_order_always_zero_flag == o.delta_pic_order_always_zero_flag &&
      frame_mbs_only_flag == o.frame_mbs_only_flag && mb_adaptive_frame_field_flag == o.mb_adaptive_frame_field_flag &&
      direct_8x8_inference_flag == o.direct_8x8_inference_flag &&
      gaps_in_frame_num_value_allowed_flag == o.gaps_in_frame_num_value_allowed_flag &&
      log2MaxFrameNum == o.log2MaxFrameNum && maxFrameNum == o.maxFrameNum &&
      pic_order_cnt_type == o.pic_order_cnt_type && log2MaxPicOrderCntLsb == o.log2MaxPicOrderCntLsb &&
      offset_for_non_ref_pic == o.offset_for_non_ref_pic &&
      offset_for_top_to_bottom_field == o.offset_for_top_to_bottom_field &&
      num_ref_frames_in_pic_order_cnt_cycle == o.num_ref_frames_in_pic_order_cnt_cycle &&
      max_num_ref_frames == o.max_num_ref_frames && fixed_frame_rate_flag == o.fixed_frame_rate_flag &&
      low_delay_hrd_flag == o.low_delay_hrd_flag && pic_struct_present_flag == o.pic_struct_present_flag &&
      motion_vectors_over_pic_boundaries_flag == o.motion_vectors_over_pic_boundaries_flag &&
      std::memcmp(videoSignal, o.videoSignal, 4) == 0 &&
      chroma_sample_loc_type_top_field == o.chroma_sample_loc_type_top_field &&
      chroma_sample_loc_type_bottom_field == o.chroma_sample_loc_type_bottom_field &&
      num_units_in_tick == o.num_units_in_tick && time_scale == o.time_scale &&
      aspect_ratio_idc == o.aspect_ratio_idc && overscanInfo == o.overscanInfo && nalHrd.IsSame(o.nalHrd) &&
      vclHrd.IsSame(o.vclHrd) && max_bytes_per_pic_denom == o.max_bytes_per_pic_denom &&
      max_bits_per_mb_denom == o.max_bits_per_mb_denom &&
      log2_max_mv_length_horizontal == o.log2_max_mv_length_horizontal &&
      log2_max_mv_length_vertical == o.log2_max_mv_length_vertical &&
      max_num_reorder_frames == o.max_num_reorder_frames && max_dec_frame_buffering == o.max_dec_frame_buffering &&
      seq_scaling_matrix_present_flag == o.seq_scaling_matrix_present_flag &&
      qpprime_y_zero_transform_bypass_flag == o.qpprime_y_zero_transform_bypass_flag &&
      bitDepthLuma == o.bitDepthLuma && bitDepthChroma == o.bitDepthChroma &&
      chroma_format_idc == o.chroma_format_idc && separate_colour_plane_flag == o.separate_colour_plane_flag;
  if (!same) return false;
  // Both cycle lengths are known to be equal by now, so the index is valid for both sides. Entries
  // beyond the cycle may be stale and are not looked at.
  for (int32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
    if (offset_for_ref_frame[i] != o.offset_for_ref_frame[i]) return false;
  }
  // Eight lists are enough in the normal case, because Parse makes the last four copies of lists 6
  // and 7 or sets them flat.
  const int32_t lists = separate_colour_plane_flag ? 12 : 8;
  for (int32_t i = 0; i < lists; ++i) {
    if (!scalingLists[i].IsSame(o.scalingLists[i])) return false;
  }
  return true;
}

// The reader must already be past the seq_parameter_set_id that opens the payload. NAL delays come
// first, and if they are cut short the VCL HRD keeps its old values.
bool H2SequenceParSet::ParseBufferingPeriod(CBitSource& reader) {
  return nalHrd.ParseBufferingPeriod(reader) && vclHrd.ParseBufferingPeriod(reader);
}

void H2SequenceParSet::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(0, "SPS:[");
  DescribeBase(builder);
  builder.AppendFormat(0, " ");
  DescribeVUI(builder);
  builder.AppendFormat(0, " ");
  DescribeHRD(builder);
  builder.AppendFormat(0, " ");
  DescribeScalingLists(builder);
  builder.AppendFormat(0, "]");
}

void H2SequenceParSet::DescribeBase(CStringBuilder& builder) const {
  // Profile and level print in hexadecimal: profile 100 appears as 64 and level_idc 40 as 28. PAFF
  // just means that the MBAFF flag is clear, so frame-only streams show it too.
  builder.AppendFormat(0, "Base:[ID:%d Profile:%2x Level:%2x Constraints:%d,%d,%d FRExt:%d %s Direct8x8:%d FrameMBsOnly:%d",
                       id, profile_idc, level_idc, constraint_set0_flag, constraint_set1_flag,
                       constraint_set2_flag, highProfile, mb_adaptive_frame_field_flag ? "MBAFF" : "PAFF",
                       direct_8x8_inference_flag, frame_mbs_only_flag);
  // Crop prints as left, top, right, bottom, while the bitstream sends left, right, top, bottom.
  // The size is the coded one, before cropping.
  builder.AppendFormat(0, " Size:%dx%d Crop:%d,%d,%d,%d FrameRate:%.4f PixelAspectRatio:%.5f MaxDPBSize:%d",
                       widthPixels, heightPixels, cropLeft, cropTop, cropRight, cropBottom, frameRate,
                       pixelAspectRatio, maxDpbFrames);
  builder.AppendFormat(0,
                       " GapsInFrameNum:%d MaxFrameNum:%d PicOrderCountType:%d DeltaPicOrderAlwaysZero:%d "
                       "OffsetForNonRefPic:%d OffsetForTopToBottom:%d NumRefFramesPOC:%d NumRefFrames:%d",
                       gaps_in_frame_num_value_allowed_flag, maxFrameNum, pic_order_cnt_type,
                       delta_pic_order_always_zero_flag, offset_for_non_ref_pic, offset_for_top_to_bottom_field,
                       num_ref_frames_in_pic_order_cnt_cycle, max_num_ref_frames);
  builder.AppendFormat(0,
                       " ChromaFormat:%d SeparatePlanes:%d BitDepthLuma:%d BitDepthChroma:%d QPPrimeBypass:%d "
                       "ScalingMatrices:%d]",
                       chroma_format_idc, separate_colour_plane_flag, bitDepthLuma, bitDepthChroma,
                       qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag);
  // The auxiliary part follows the closing bracket of Base, and shows up only if an extension
  // announced auxiliary pictures.
  if (aux_format_idc > 0) {
    builder.AppendFormat(0, " AuxFormat:%d AuxBitDepth:%d AuxAlphaOpaque:%d AuxAlphaTransparent:%d AuxAlphaIncrement:%d",
                         aux_format_idc, bitDepthAux, alpha_opaque_value, alpha_transparent_value, alpha_incr_flag);
  }
  if (additional_extension_flag) builder.AppendFormat(0, " AuxExtra");
}

// After a successful Parse the two frame counts printed last are final values, either signalled or
// derived from the level and the options.
void H2SequenceParSet::DescribeVUI(CStringBuilder& builder) const {
  builder.AppendFormat(0,
                       "VUI:[FullRange:%d FixedFrameRate:%d LowDelayHRD:%d PicStruct:%d MVOverBoundaries:%d "
                       "ColorPrimaries:%d TransferChars:%d MatrixCoeffs:%d",
                       (videoSignal[0] >> 7) & 1, fixed_frame_rate_flag, low_delay_hrd_flag, pic_struct_present_flag,
                       motion_vectors_over_pic_boundaries_flag, videoSignal[1], videoSignal[2], videoSignal[3]);
  builder.AppendFormat(0,
                       " ChromaLocTop:%d ChromaLocBottom:%d NumUnitsInTick:%d TimeScale:%d OverscanInfo:%d "
                       "VideoFormat:%d MaxBytesPicDenom:%d MaxBitsMBDenom:%d",
                       chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field, num_units_in_tick,
                       time_scale, overscanInfo, videoSignal[0] & 0x7F, max_bytes_per_pic_denom,
                       max_bits_per_mb_denom);
  builder.AppendFormat(0, " LogMaxMVLengthHoriz:%d LogMaxMVLengthVer:%d NumReorderFrames:%d MaxDecFrameBuffering:%d]",
                       log2_max_mv_length_horizontal, log2_max_mv_length_vertical, max_num_reorder_frames,
                       max_dec_frame_buffering);
}

// Without HRDs this prints HRD:[NAL:[] VCL:[]], as each Describe call adds its own brackets.
void H2SequenceParSet::DescribeHRD(CStringBuilder& builder) const {
  builder.AppendFormat(0, "HRD:[NAL:");
  nalHrd.Describe(builder);
  builder.AppendFormat(0, " VCL:");
  vclHrd.Describe(builder);
  builder.AppendFormat(0, "]");
}

// Prints all twelve lists, including the last four that are never read from the stream, so what
// the decoder holds is visible in full.
void H2SequenceParSet::DescribeScalingLists(CStringBuilder& builder) const {
  builder.AppendFormat(0, "ScalingLists:[");
  for (int32_t i = 0; i < 12; ++i) {
    builder.AppendFormat(0, " (%d):", i);
    scalingLists[i].Describe(builder);
  }
  builder.AppendFormat(0, "]");
}
