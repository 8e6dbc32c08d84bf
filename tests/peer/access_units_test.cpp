// Access units of a byte stream: where pictures begin, with three- and
// four-byte start codes, pictures of several slices and headers between them.
#include "tests/peer/access_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A NAL unit with a four-byte start code (long) or a three-byte one, its
// header byte and one payload byte.
std::vector<uint8_t> PeerNal(uint8_t header, uint8_t first, bool longCode = true) {
  std::vector<uint8_t> nal = {0, 0, 1, header, first};
  if (longCode) nal.insert(nal.begin(), 0);
  return nal;
}

// The unit sizes of a stream made of the given NAL units.
std::vector<size_t> PeerUnitSizes(const std::vector<std::vector<uint8_t>>& nals, size_t lead = 0) {
  std::vector<uint8_t> stream(lead, 0xEE);
  for (const auto& nal : nals) stream.insert(stream.end(), nal.begin(), nal.end());
  std::vector<size_t> sizes;
  size_t next = 0;
  for (const CAccessUnitSpan& unit : SplitAccessUnits(stream.data(), stream.size())) {
    EXPECT_EQ(unit.offset, next);
    next = unit.offset + unit.size;
    sizes.push_back(unit.size);
  }
  EXPECT_EQ(next, stream.size());
  return sizes;
}

TEST(AccessUnits, PicturesBeginAtHeadersOrAtTheirFirstSlice) {
  const auto sps = PeerNal(0x67, 0x64);
  const auto pps = PeerNal(0x68, 0xEE);
  const auto sei = PeerNal(0x06, 0x05);
  const auto aud = PeerNal(0x09, 0x10);
  const auto idr = PeerNal(0x65, 0x88);           // first_mb_in_slice 0
  const auto slice = PeerNal(0x41, 0x9A, false);  // first_mb_in_slice 0, short code
  const auto second = PeerNal(0x41, 0x40);        // first_mb_in_slice 1: same picture
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> nals;
    std::vector<size_t> sizes;
    size_t lead = 0;
  } const cases[] = {
      {"headers open the first picture", {sps, pps, sei, idr, slice, slice}, {24, 5, 5}},
      {"a picture of two slices", {idr, second, slice, second}, {12, 11}},
      {"delimiters and headers before a picture", {idr, aud, sps, pps, slice, aud, slice}, {6, 23, 11}},
      {"bytes before the first start code", {idr, slice}, {9, 5}, 3},
      {"headers only", {sps, pps}, {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PeerUnitSizes(c.nals, c.lead), c.sizes);
  }
  EXPECT_TRUE(SplitAccessUnits(nullptr, 0).empty());
}

// Every unit keeps its bytes and gains the end-of-picture marker: an SEI
// NAL unit of user data (payload type 5, 16 bytes) with the marker's UUID.
TEST(AccessUnits, EveryPictureIsFollowedByItsEndMarker) {
  std::vector<uint8_t> stream;
  for (const auto& nal : {PeerNal(0x67, 0x64), PeerNal(0x65, 0x88), PeerNal(0x41, 0x9A, false)})
    stream.insert(stream.end(), nal.begin(), nal.end());
  const std::vector<CAccessUnitSpan> units = SplitAccessUnits(stream.data(), stream.size());
  std::vector<CAccessUnitSpan> marked;
  const std::vector<uint8_t> out = AppendPictureEndMarkers(stream.data(), units, &marked);
  const std::vector<uint8_t> marker = {0, 0, 0, 1, 0x06, 0x05, 0x10, 0xa1, 0xf6, 0x20, 0x82, 0xbb, 0x2c,
                                       0x4d, 0x89, 0xba, 0xda, 0x38, 0xf9, 0x5b, 0x2a, 0x45, 0x56, 0x80};
  ASSERT_EQ(marked.size(), units.size());
  size_t next = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marked[i].offset, next);
    ASSERT_EQ(marked[i].size, units[i].size + marker.size());
    const uint8_t* unit = out.data() + marked[i].offset;
    EXPECT_TRUE(std::equal(unit, unit + units[i].size, stream.data() + units[i].offset));
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), unit + units[i].size));
    next += marked[i].size;
  }
  EXPECT_EQ(next, out.size());
}

}  // namespace
