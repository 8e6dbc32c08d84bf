#pragma once
// Access units of an Annex B H.264 stream, for tests that tag each unit's
// first byte as a stream's consumer does or feed the units one by one, and
// the end-of-picture marker a phone sends behind each.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "codec/picture_end_marker.h"

// Where each access unit of an Annex B stream begins (at its first start
// code's first zero: a non-VCL unit that follows a slice, or a slice with
// first_mb_in_slice 0) and where its first slice's start code begins.
struct CAccessUnit {
  int64_t start;
  int64_t firstSlice;
};
inline std::vector<CAccessUnit> FindAccessUnits(const std::vector<uint8_t>& s) {
  std::vector<CAccessUnit> units;
  bool afterSlice = false;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const int64_t at = i > 0 && s[i - 1] == 0 ? int64_t(i) - 1 : int64_t(i);
    const int32_t type = s[i + 3] & 0x1F;
    if (type == 1 || type == 5) {
      // first_mb_in_slice 0 is the single bit 1.
      if (units.empty() || (afterSlice && (s[i + 4] & 0x80) != 0)) units.push_back({at, -1});
      if (units.back().firstSlice < 0) units.back().firstSlice = at;
      afterSlice = true;
    } else if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) {
      if (units.empty() || afterSlice) units.push_back({at, -1});
      afterSlice = false;
    }
    i += 2;
  }
  return units;
}

// The bytes of each access unit of stream, in order.
inline std::vector<std::vector<uint8_t>> AccessUnitBytes(const std::vector<uint8_t>& stream) {
  const std::vector<CAccessUnit> units = FindAccessUnits(stream);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t end = i + 1 < units.size() ? units[i + 1].start : int64_t(stream.size());
    pieces.emplace_back(stream.begin() + units[i].start, stream.begin() + end);
  }
  return pieces;
}

// The end-of-picture marker a phone sends after each access unit: a
// user-data-unregistered SEI of the marker's UUID alone.
inline std::vector<uint8_t> PictureEndMarker() {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06, 0x05, 0x10};
  unit.insert(unit.end(), std::begin(kPictureEndMarkerUuid), std::end(kPictureEndMarkerUuid));
  unit.push_back(0x80);
  return unit;
}
