/*
 * Pins the sample format table and the search over it to literal expected values, and ties the
 * compile-time traits classes to the same table. The property test restates the columns by id and
 * also tries ids outside the table, while the search test pairs wanted properties with the id they
 * should give. The remaining tests check the mapping from C++ storage types to ids and the id and
 * byte size each traits class reports.
 */
#include "audio/sound_sample_type.h"

#include <gtest/gtest.h>

#include <utility>

#include "audio/sample_traits.h"

namespace {

// The property columns for ids 0-27, as the format table lists them.
TEST(SoundSampleTypeTest, PropertyTableOverEveryId) {
  const int32_t bits[28] = {0, 8, 16, 24, 24, 32, 32, 64, 8, 16, 24, 24, 32, 8,
                            16, 24, 24, 32, 32, 64, 8, 16, 24, 24, 32, 25, 25, 0};
  const int32_t bytes[28] = {0, 1, 2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 1,
                             2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 4, 4, 0};
  const int32_t order[28] = {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0,
                             2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 1, 2, 0};
  for (CSoundSampleType id = 0; id <= 27; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(GetBitsPerSample(id), bits[id]);
    EXPECT_EQ(GetBytesPerSample(id), bytes[id]);
    EXPECT_EQ(GetContainerBits(id), 8 * bytes[id]);
    EXPECT_EQ(GetByteOrder(id), order[id]);
    EXPECT_EQ(IsFloatingPoint(id), id == 6 || id == 7 || id == 18 || id == 19);
    EXPECT_EQ(IsUnsigned(id), (id >= 8 && id <= 12) || (id >= 20 && id <= 24));
  }
  // -1 and 28 are the first ids past either end of the table; the two extremes would send an
  // unchecked index far outside it.
  for (CSoundSampleType outside : {-1, 28, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(GetBitsPerSample(outside), 0);
    EXPECT_EQ(GetBytesPerSample(outside), 0);
    EXPECT_EQ(GetContainerBits(outside), 0);
    EXPECT_EQ(GetByteOrder(outside), 0);
    EXPECT_FALSE(IsFloatingPoint(outside));
    EXPECT_FALSE(IsUnsigned(outside));
  }
}

TEST(SoundSampleTypeTest, FindSampleTypeTakesTheFirstMatchingId) {
  struct Case {
    int32_t containerBits;
    bool isFloat;
    int32_t byteOrder;
    bool isUnsigned;
    int32_t validBits;
    CSoundSampleType expected;
  };
  // Valid bits must match exactly, so 16-bit containers with 12 valid bits give 0. INT32_MAX
  // becomes 2147483654 / 8 = 268435456 bytes, which no row has; in 32 bits that sum would
  // overflow.
  const Case cases[] = {
      {32, false, 1, false, 25, 25},
      {32, false, 2, false, 25, 26},
      // Single-byte formats match any byte order; the ascending walk finds
      // the unswapped twin.
      {8, false, 2, true, -1, 8},
      {8, false, 1, false, 8, 1},
      {16, false, 1, false, -1, 2},
      {16, false, 2, false, 16, 14},
      {24, false, 1, false, -1, 3},
      {32, false, 1, false, 24, 4},
      {32, false, 2, true, 24, 23},
      {32, false, 1, false, -1, 5},
      {32, true, 1, false, -1, 6},
      {64, true, 2, false, -1, 19},
      {32, false, 1, true, 32, 12},
      // Container bits round up to whole bytes.
      {20, false, 1, false, 24, 3},
      {16, false, 1, false, 12, 0},
      {16, true, 1, false, -1, 0},
      {0, false, 0, false, -1, 0},
      {-8, false, 1, false, -1, 0},
      {INT32_MAX, false, 1, false, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindSampleType(c.containerBits, c.isFloat, c.byteOrder, c.isUnsigned, c.validBits),
              c.expected)
        << c.containerBits << " float " << c.isFloat << " order " << c.byteOrder << " unsigned "
        << c.isUnsigned << " valid " << c.validBits;
  }
}

// char and signed char are distinct types in C++, so the first maps to id 1 and the second to
// none. The swapped 16-bit, float and unsigned 32-bit types give the unswapped ids 2, 6 and 12,
// while the swapped 25-bit type has an id of its own, 26.
TEST(SoundSampleTypeTest, SampleTypeFromStorageType) {
  EXPECT_EQ(SampleTypeFromStorageType(typeid(char)), 1);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(Wide24)), 4);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(unsigned int)), 12);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(Swapped16Sample)), 2);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(SwappedFloatSample)), 6);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(SwappedUnsigned32Sample)), 12);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(Wide25)), 25);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(SwappedWide25Sample)), 26);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(signed char)), 0);
  EXPECT_EQ(SampleTypeFromStorageType(typeid(long long)), 0);
}

// Each traits class knows its id and its storage size, which the converter
// loops step by.
template <CSoundSampleType Id>
void CheckTraits() {
  EXPECT_EQ(SampleTraitsOf<Id>::GetSampleType(), Id);
  EXPECT_EQ(SampleTraitsOf<Id>::kBytes, GetBytesPerSample(Id)) << Id;
}

TEST(SoundSampleTypeTest, TraitsAgreeWithTheTable) {
  // The sequence runs from 0 to 25, so adding 1 visits ids 1 to 26. The ids are template
  // arguments, which is why a pack expansion stands here instead of a loop.
  [] <CSoundSampleType... Ids>(std::integer_sequence<CSoundSampleType, Ids...>) {
    (CheckTraits<Ids + 1>(), ...);
  }(std::make_integer_sequence<CSoundSampleType, 26>());
}

}  // namespace
