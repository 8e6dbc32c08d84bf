/*
 * Checks which bits of a random id ZPMakeKindedID replaces, and with what.
 */
#include "streaming/endpoint/kinded_id.h"

#include <gtest/gtest.h>

namespace {

TEST(KindedID, StampsTheKindIntoTheMaskBitsOnly) {
  struct Case {
    int32_t kind;
    // 0x50004 expects 0 although 0x50000 is accepted: bit 2 lies outside the mask and voids the
    // whole kind.
    uint64_t stamped;
  } cases[] = {
      {0x50000, 0x50000},
      {0x60000, 0x60000},
      {0x70003, 0x70003},
      {0, 0},
      {1, 1},
      {0x80000, 0},
      {0x50004, 0},
      {-1, 0},
  };
  for (const Case& c : cases) {
    const CAtomUUID a = ZPMakeKindedID(c.kind);
    const CAtomUUID b = ZPMakeKindedID(c.kind);
    EXPECT_EQ(a.low & kZPKindedIDMask, c.stamped) << std::hex << c.kind;
    EXPECT_EQ(ZPGetIDKind(a), c.stamped);
    // The rest stays random: two ids differ.
    EXPECT_FALSE(a == b);
  }
}

}  // namespace
