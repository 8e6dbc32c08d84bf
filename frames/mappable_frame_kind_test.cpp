#include "frames/mappable_frame_kind.h"

#include <gtest/gtest.h>

TEST(MappableFrameKind, MatchesTypeSubtypeAndEveryModeBit) {
  // Type 8 subtype 12 read only; type 9 any subtype read and write.
  static CMappableFrameKind sReadOnly, sReadWrite;
  RegisterMappableFrameKind(sReadOnly, 8, 12, 1);
  RegisterMappableFrameKind(sReadWrite, 9, 0, 3);
  // A second registration of a listed entry (a start-up run twice, or this
  // test repeated) changes nothing: the entry must not end up pointing at
  // itself, which would make every query below loop for ever.
  RegisterMappableFrameKind(sReadOnly, 10, 12, 3);
  ASSERT_NE(sReadOnly.mNext, &sReadOnly);
  ASSERT_NE(sReadWrite.mNext, &sReadWrite);
  struct Case {
    int32_t type, subtype;
    uint32_t modes;
    bool mappable;
  } const cases[] = {
      {8, 12, 1, true},  {8, 12, 2, false}, {8, 12, 3, false}, {8, 13, 1, false},
      {8, 0, 1, true},   {1, 12, 1, true},  {9, 17, 3, true},  {9, 17, 4, false},
      {10, 12, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMappableFrameKind(c.type, c.subtype, c.modes), c.mappable)
        << c.type << "/" << c.subtype << " modes " << c.modes;
  }
}
