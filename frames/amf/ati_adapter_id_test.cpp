#include "frames/amf/ati_adapter_id.h"

#include <gtest/gtest.h>

#include "frames/testing/fake_adapter_id.h"

namespace {

TEST(ATIAdapterIDTest, OnlyTheObjectItselfIsTheSameAdapter) {
  const CATIAdapterIDPtr a(new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr));
  const CATIAdapterIDPtr b(new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr));
  EXPECT_TRUE(a->IsSameAdapter(a.Get()));
  EXPECT_FALSE(a->IsSameAdapter(b.Get()));
  EXPECT_FALSE(a->IsSameAdapter(nullptr));
  // Not even two CPU adapters, which the base would call the same.
  const CFakeAdapterID cpu(kGPUManufacturerCPU, "CPU", 1, true);
  EXPECT_FALSE(a->IsSameAdapter(&cpu));
  EXPECT_STREQ(a->GetName(), "Radeon");
  EXPECT_EQ(a->GetManufacturer(), kGPUManufacturerAMD);
}

}  // namespace
