#pragma once
// The SEI payloads the decoder reads (picture timing with its clock
// timestamps; the buffering period lives with the SPS whose HRD records it
// fills), the access unit delimiter, and the per-NAL-unit statistics the
// processor keeps.
//
// Like the other syntax parsers these answer true or false and log nothing.
#include <cstdint>
#include <vector>

class CBitSource;
class CNALSource;
class CStringBuilder;
class H2SequenceParSet;
class H2Slice;

// SEI payload types the decoder acts on.
inline constexpr int32_t kSeiBufferingPeriod = 0;
inline constexpr int32_t kSeiPicTiming = 1;
inline constexpr int32_t kSeiUserDataRegistered = 4;
inline constexpr int32_t kSeiUserDataUnregistered = 5;

struct H2ClockTimestamp {
  // clock_timestamp(); without a reader, or with clock_timestamp_flag 0, the
  // timestamp is absent (-1) and the rest cleared. timeOffsetLength is the
  // bit length of time_offset (0: none); the SPS supplies the clock.
  bool Parse(CBitSource* reader, int32_t timeOffsetLength, const H2SequenceParSet& sps);
  void Describe(CStringBuilder& builder) const;

  // In units of the SPS's time_scale (H.264 equation D-1); -1 when absent.
  int64_t timestamp = -1;
  int32_t ct_type = 0;
  int32_t counting_type = 0;
  int32_t n_frames = 0;
  bool discontinuity_flag = false;
  bool nuit_field_based_flag = false;
  bool cnt_dropped_flag = false;
};

struct H2PicTiming {
  // pic_timing() against the first slice of its picture (the slice's SPS
  // gives the field lengths and the clock). Without a reader, or when the SPS
  // carries no pic_struct, the picture structure comes from the slice.
  bool Parse(CBitSource* reader, const H2Slice& slice);
  void Describe(CStringBuilder& builder) const;

  int32_t cpb_removal_delay = 0;
  int32_t dpb_output_delay = 0;
  int32_t pic_struct = 0;
  int32_t numClockTS = 0;
  H2ClockTimestamp clock[3];
};

// "Frame", "TopField", ... for pic_struct 0-8; "Reserved" beyond.
const char* H2PicStructName(int32_t picStruct);
// "progressive", "interlaced", "unknown", "reserved" for ct_type 0-3.
const char* H2ClockTypeName(int32_t ctType);

// access_unit_delimiter_rbsp: one byte whose low five bits are the stop bit
// and the alignment zeros; primary_pic_type is its top three bits.
bool ParseAccessUnitDelimiter(CBitSource& reader, int32_t* primaryPicType);

// "BufferingPeriodSEI:[ID:.. NAL:[..] VCL:[..]]" with the initial delays of
// every CPB of the SPS's two HRDs.
void DescribeBufferingPeriod(const H2SequenceParSet& sps, CStringBuilder& builder);

// A histogram whose bins its owner lays out: values below the lowest bin
// count in the lowest, values above the highest in the highest.
struct H2Histogram {
  void SetRange(int32_t lowestBin, int32_t highestBin);
  void Add(int64_t value);

  int64_t sum = 0;
  int64_t count = 0;
  int32_t lowest = 0;
  int32_t highest = 0;
  std::vector<int64_t> bins = std::vector<int64_t>(1, 0);
};

// What the NAL source reports about the unit it just cut.
struct H2NALUnitRecord {
  int32_t headerByte = 0;
  int32_t payloadLength = 0;
  int32_t removedCount = 0;
  int32_t startCodeLength = 0;
  int32_t skippedBytes = 0;
  int32_t emptyUnits = 0;
};
H2NALUnitRecord GetNALUnitRecord(const CNALSource& source);

struct H2NALStatistics {
  int64_t payloadBytes = 0;
  H2Histogram payloadBits;  // bit length of each payload length
  H2Histogram startCodeLength;
  H2Histogram emptyUnits;
  H2Histogram skippedBytes;
  H2Histogram removedCount;
  H2Histogram headerByte;
};

// Counts one NAL unit.
void UpdateNALStatistics(H2NALStatistics& statistics, const H2NALUnitRecord& unit);
