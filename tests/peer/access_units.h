#pragma once
// Access units of an H.264 elementary stream in the byte-stream form (start
// codes before every NAL unit), as an encoder writes a ".264" file:
//
//   std::vector<CAccessUnitSpan> units = SplitAccessUnits(bytes.data(), bytes.size());
//   for (const CAccessUnitSpan& unit : units) send(bytes.data() + unit.offset, unit.size);
//
// An access unit begins with the first NAL unit that can only start one (an
// access unit delimiter, SEI, sequence or picture parameter set, or types
// 14-18) after a picture's slices, or with a slice whose first macroblock is
// 0 after a picture's slices. Every byte of the input belongs to exactly one
// unit: bytes before the first start code go with the first unit.
#include <cstddef>
#include <cstdint>
#include <vector>

struct CAccessUnitSpan {
  size_t offset = 0;
  size_t size = 0;
};

std::vector<CAccessUnitSpan> SplitAccessUnits(const uint8_t* data, size_t size);

// The stream with a phone's end-of-picture marker (an SEI NAL unit of user
// data, type 5, with the marker's UUID) after every unit, and the units'
// new spans in *marked. A phone ends each picture so: the receiver's decoder
// completes the picture at once instead of at the next one's start.
std::vector<uint8_t> AppendPictureEndMarkers(const uint8_t* data, const std::vector<CAccessUnitSpan>& units,
                                             std::vector<CAccessUnitSpan>* marked);
