#include "tests/peer/access_units.h"

#include <iterator>

namespace {

// Start code, SEI header, payload type 5 (user data unregistered), size 16,
// the marker's UUID (no two zero bytes in it: no emulation prevention), and
// the trailing bits.
constexpr uint8_t kPictureEndMarkerNal[] = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x10, 0xa1, 0xf6, 0x20, 0x82,
                                            0xbb, 0x2c, 0x4d, 0x89, 0xba, 0xda, 0x38, 0xf9, 0x5b, 0x2a, 0x45,
                                            0x56, 0x80};

// The offset of the next start code prefix (00 00 01) at or after from, or
// size when there is none. A zero byte before it (a four-byte start code)
// belongs to it.
size_t NextStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      return (i > from && data[i - 1] == 0) ? i - 1 : i;
    }
  }
  return size;
}

// Whether the NAL unit whose header byte is at header opens a new access unit
// once the current one holds a picture's slice.
bool OpensAccessUnit(const uint8_t* data, size_t size, size_t header) {
  const int32_t type = data[header] & 0x1F;
  if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) return true;
  if (type == 1 || type == 5) {
    // first_mb_in_slice is ue(v): 0 is the single bit 1.
    return header + 1 < size && (data[header + 1] & 0x80) != 0;
  }
  return false;
}

}  // namespace

std::vector<CAccessUnitSpan> SplitAccessUnits(const uint8_t* data, size_t size) {
  std::vector<CAccessUnitSpan> units;
  if (data == nullptr || size == 0) return units;
  size_t unitStart = 0;
  bool haveSlice = false;
  size_t at = NextStartCode(data, size, 0);
  while (at < size) {
    size_t header = at + (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 ? 4 : 3);
    if (header >= size) break;
    if (haveSlice && OpensAccessUnit(data, size, header)) {
      units.push_back({unitStart, at - unitStart});
      unitStart = at;
      haveSlice = false;
    }
    const int32_t type = data[header] & 0x1F;
    if (type >= 1 && type <= 5) haveSlice = true;
    at = NextStartCode(data, size, header);
  }
  units.push_back({unitStart, size - unitStart});
  return units;
}

std::vector<uint8_t> AppendPictureEndMarkers(const uint8_t* data, const std::vector<CAccessUnitSpan>& units,
                                             std::vector<CAccessUnitSpan>* marked) {
  std::vector<uint8_t> out;
  marked->clear();
  for (const CAccessUnitSpan& unit : units) {
    const size_t offset = out.size();
    out.insert(out.end(), data + unit.offset, data + unit.offset + unit.size);
    out.insert(out.end(), std::begin(kPictureEndMarkerNal), std::end(kPictureEndMarkerNal));
    marked->push_back({offset, out.size() - offset});
  }
  return out;
}
