/*
 * Decodes H.264 picture timing and access unit delimiters from a bit source, renders timing and
 * buffering data as text, and gathers NAL unit statistics. Picture timing parsing takes field
 * lengths and flags from the slice's SPS, settles the picture structure, then hands the same
 * reader to each clock timestamp in turn, so fields must be consumed in bitstream order. Reads are
 * preceded by a check that enough bits remain, and a false return can leave an object partly
 * filled. The statistics side is separate: a record is copied out of a NAL source and then fed
 * into histograms.
 */
#include "h264/syntax/sei_payloads.h"

#include <algorithm>
#include <bit>

#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "h264/syntax/nal_source.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

// The tenth entry catches every value outside 0 to 8.
const char* const kPicStructNames[10] = {"Frame",           "TopField",           "BottomField",
                                         "TopBottomFields", "BottomTopFields",    "TopBottomTopFields",
                                         "BottomTopBottomFields", "FrameDoubling", "FrameTripling",
                                         "Reserved"};
const char* const kClockTypeNames[4] = {"progressive", "interlaced", "unknown", "reserved"};

// NumClockTS by pic_struct (H.264 Table D-1).
constexpr int32_t kClockCount[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};

// The length of one picture-timing field. When both HRDs are present they
// should agree; a NAL HRD still at the default 24 defers to the VCL HRD.
int32_t FieldLength(const H2SequenceParSet& sps, int32_t H2HrdParameters::*length) {
  // With a NAL length of 24 and a VCL length of 20 the result is 20; with NAL 18 and VCL 20 it is
  // 18. If neither HRD is present, 24 applies.
  if (sps.nalHrd.present && sps.nalHrd.*length != 24) return sps.nalHrd.*length;
  if (sps.vclHrd.present) return sps.vclHrd.*length;
  return 24;
}

void DescribeDelays(const H2HrdParameters& hrd, CStringBuilder& builder) {
  builder.AppendFormat(8, "[");
  // An absent HRD still prints its brackets, so the output keeps the same shape.
  if (hrd.present) {
    for (int32_t i = 0; i < hrd.cpbCount; ++i) {
      builder.AppendFormat(96, " (%d):[InitialCPBRemovalDelay:%d InitialCPBRemovalDelayOffset:%d]", i,
                           hrd.cpb[i].initialCpbRemovalDelay, hrd.cpb[i].initialCpbRemovalDelayOffset);
    }
  }
  builder.AppendFormat(8, "]");
}

}  // namespace

const char* H2PicStructName(int32_t picStruct) {
  return kPicStructNames[picStruct >= 0 && picStruct < 9 ? picStruct : 9];
}

const char* H2ClockTypeName(int32_t ctType) { return kClockTypeNames[ctType >= 0 && ctType < 3 ? ctType : 3]; }

// ---------------------------------------------------------------- clock

bool H2ClockTimestamp::Parse(CBitSource* reader, int32_t timeOffsetLength, const H2SequenceParSet& sps) {
  *this = H2ClockTimestamp{};
  // A null reader means there is nothing coded to read: the timestamp keeps its defaults and this
  // counts as success.
  if (reader == nullptr) return true;
  if (!reader->HasBits(1)) return false;
  // A clear leading flag marks a timestamp that is not sent, which is valid and also leaves the
  // defaults.
  if (!ReadFlag(*reader)) return true;
  // ct_type to n_frames: 19 bits.
  if (!reader->HasBits(19)) return false;
  // The 19 bits checked above are 2 + 1 + 5 + 1 + 1 + 1 + 8, so the reads through n_frames need no
  // further check.
  ct_type = static_cast<int32_t>(ReadLongBits(*reader, 2));
  if (ct_type == 3) return false;
  nuit_field_based_flag = ReadFlag(*reader);
  counting_type = static_cast<int32_t>(ReadLongBits(*reader, 5));
  const bool fullTimestamp = ReadFlag(*reader);
  discontinuity_flag = ReadFlag(*reader);
  cnt_dropped_flag = ReadFlag(*reader);
  n_frames = static_cast<int32_t>(ReadLongBits(*reader, 8));
  int64_t seconds = 0, minutes = 0, hours = 0;
  if (fullTimestamp) {
    if (!reader->HasBits(17)) return false;
    seconds = ReadLongBits(*reader, 6);
    minutes = ReadLongBits(*reader, 6);
    hours = ReadLongBits(*reader, 5);
  } else {
    if (!reader->HasBits(1)) return false;
    // Without a full timestamp, each unit is optional and depends on the smaller one before it.
    // The 7-bit checks cover a 6-bit value plus the flag for the next unit; hours come last, so 5
    // bits suffice. Units not sent stay zero.
    if (ReadFlag(*reader)) {
      if (!reader->HasBits(7)) return false;
      seconds = ReadLongBits(*reader, 6);
      if (ReadFlag(*reader)) {
        if (!reader->HasBits(7)) return false;
        minutes = ReadLongBits(*reader, 6);
        if (ReadFlag(*reader)) {
          if (!reader->HasBits(5)) return false;
          hours = ReadLongBits(*reader, 5);
        }
      }
    }
  }
  int64_t timeOffset = 0;
  if (timeOffsetLength > 0) {
    if (!reader->HasBits(timeOffsetLength)) return false;
    const int64_t raw = ReadLongBits(*reader, timeOffsetLength);
    // The offset is two's complement, so a set top bit means subtracting 2^length. With 24 bits,
    // raw 0xFFFFFF becomes 16777215 - 16777216 = -1.
    timeOffset = (raw >> (timeOffsetLength - 1)) != 0 ? raw - (int64_t{1} << timeOffsetLength) : raw;
  }
  // The clock fields are u(32) in the SPS; read them unsigned. The sum stays
  // far inside 64 bits (at most ~2^49 + 2^41 + 2^31).
  const int64_t timeScale = static_cast<uint32_t>(sps.time_scale);
  const int64_t unitsInTick = static_cast<uint32_t>(sps.num_units_in_tick);
  // The result is in time_scale units. For 1:00:02 with time_scale 50, 3 frames, one unit per tick
  // and the field flag set, it is 3602 * 50 + 3 * 1 * 2 = 180106 before the offset.
  timestamp = ((hours * 60 + minutes) * 60 + seconds) * timeScale +
              n_frames * unitsInTick * (nuit_field_based_flag ? 2 : 1) + timeOffset;
  return true;
}

void H2ClockTimestamp::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(80, "[Type:%s TS:%lld Discontinuity:%d]", H2ClockTypeName(ct_type),
                       static_cast<long long>(timestamp), discontinuity_flag ? 1 : 0);
}

// ---------------------------------------------------------------- picture timing

bool H2PicTiming::Parse(CBitSource* reader, const H2Slice& slice) {
  const H2SequenceParSet* sps = slice.sps.Get();
  if (sps == nullptr) return false;
  cpb_removal_delay = 0;
  dpb_output_delay = 0;
  // Delays are coded only when at least one HRD is present; otherwise they stay zero and no bits
  // are consumed.
  if (reader != nullptr && (sps->nalHrd.present || sps->vclHrd.present)) {
    const int32_t cpbLength = FieldLength(*sps, &H2HrdParameters::cpbRemovalDelayLength);
    const int32_t dpbLength = FieldLength(*sps, &H2HrdParameters::dpbOutputDelayLength);
    if (!reader->HasBits(cpbLength)) return false;
    cpb_removal_delay = static_cast<int32_t>(ReadLongBits(*reader, cpbLength));
    if (!reader->HasBits(dpbLength)) return false;
    dpb_output_delay = static_cast<int32_t>(ReadLongBits(*reader, dpbLength));
  }
  // Clock timestamps exist only behind a coded pic_struct; a picture timing
  // without one ends after the delays.
  CBitSource* clockReader = nullptr;
  int32_t timeOffsetLength = 0;
  if (reader != nullptr && sps->pic_struct_present_flag) {
    if (!reader->HasBits(4)) return false;
    pic_struct = static_cast<int32_t>(ReadLongBits(*reader, 4));
    // Values above 8 would index past kClockCount, so the stored value is reset before failing.
    if (pic_struct > 8) {
      pic_struct = 0;
      return false;
    }
    // This length falls back to 24 even without an HRD, so coded timestamps then still carry a
    // 24-bit offset.
    timeOffsetLength = FieldLength(*sps, &H2HrdParameters::timeOffsetLength);
    clockReader = reader;
  } else if (slice.field_pic_flag) {
    // With no coded pic_struct, the structure is inferred from the slice. A frame whose top order
    // count is 8 and bottom 9 gives 3, top field first; equal counts give 0.
    pic_struct = slice.bottom_field_flag ? 2 : 1;
  } else if (slice.topFieldOrderCnt == slice.bottomFieldOrderCnt) {
    pic_struct = 0;
  } else {
    pic_struct = slice.topFieldOrderCnt < slice.bottomFieldOrderCnt ? 3 : 4;
  }
  numClockTS = kClockCount[pic_struct];
  // For an inferred structure clockReader is null, so this loop only resets the entries in use to
  // their defaults.
  for (int32_t i = 0; i < numClockTS; ++i) {
    if (!clock[i].Parse(clockReader, timeOffsetLength, *sps)) return false;
  }
  return true;
}

void H2PicTiming::Describe(CStringBuilder& builder) const {
  builder.AppendFormat(128, "[PicStruct:%s CPBRemovalDelay:%d DPBOutputDelay:%d FieldOutputSpecs:[",
                       H2PicStructName(pic_struct), cpb_removal_delay, dpb_output_delay);
  for (int32_t i = 0; i < std::clamp(numClockTS, 0, 3); ++i) clock[i].Describe(builder);
  builder.AppendFormat(8, "]]");
}

// ---------------------------------------------------------------- AUD, buffering period

bool ParseAccessUnitDelimiter(CBitSource& reader, int32_t* primaryPicType) {
  if (!reader.HasBits(8)) return false;
  const uint32_t byte = ReadLongBits(reader, 8);
  // The low five bits must be the stop bit followed by four zeros. Byte 0xF0 passes and yields
  // type 7; on failure the output is left unwritten.
  if ((byte & 0x1F) != 0x10) return false;
  *primaryPicType = static_cast<int32_t>(byte >> 5);
  return true;
}

void DescribeBufferingPeriod(const H2SequenceParSet& sps, CStringBuilder& builder) {
  builder.AppendFormat(48, "BufferingPeriodSEI:[ID:%d NAL:", sps.id);
  DescribeDelays(sps.nalHrd, builder);
  builder.AppendFormat(8, " VCL:");
  DescribeDelays(sps.vclHrd, builder);
  builder.AppendFormat(8, "]");
}

// ---------------------------------------------------------------- statistics

void H2Histogram::SetRange(int32_t lowestBin, int32_t highestBin) {
  lowest = lowestBin;
  // A reversed range collapses to a single bin at lowestBin. The bin count is computed in 64 bits
  // so that a wide range cannot overflow; -2 to 5 gives 8 bins.
  highest = std::max(lowestBin, highestBin);
  bins.assign(static_cast<size_t>(int64_t{highest} - lowest + 1), 0);
}

void H2Histogram::Add(int64_t value) {
  sum += value;
  ++count;
  // Outliers land in the edge bins while sum keeps the real value: in a range of 0 to 4, adding 9
  // raises bin 4 by one and sum by 9. SetRange must have sized the bins first.
  ++bins[static_cast<size_t>(std::clamp<int64_t>(value, lowest, highest) - lowest)];
}

H2NALUnitRecord GetNALUnitRecord(const CNALSource& source) {
  H2NALUnitRecord unit;
  unit.headerByte = source.GetHeaderByte();
  unit.payloadLength = source.GetPayloadLength();
  unit.removedCount = source.GetRemovedCount();
  unit.startCodeLength = source.GetStartCodeLength();
  unit.skippedBytes = source.GetSkippedBytes();
  unit.emptyUnits = source.GetEmptyUnits();
  return unit;
}

void UpdateNALStatistics(H2NALStatistics& statistics, const H2NALUnitRecord& unit) {
  // A negative payload length counts as zero bytes.
  const uint32_t length = static_cast<uint32_t>(std::max(unit.payloadLength, 0));
  statistics.payloadBytes += length;
  // Lengths are grouped by powers of two: 0 goes to bin 0, 1000 to bin 10 and 1024 to bin 11.
  statistics.payloadBits.Add(std::bit_width(length));
  statistics.startCodeLength.Add(unit.startCodeLength);
  statistics.emptyUnits.Add(unit.emptyUnits);
  statistics.skippedBytes.Add(unit.skippedBytes);
  statistics.removedCount.Add(unit.removedCount);
  statistics.headerByte.Add(unit.headerByte);
}
