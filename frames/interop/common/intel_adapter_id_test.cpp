#include "frames/interop/common/intel_adapter_id.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/md5_hash.h"
#include "frames/interop/common/testing/adapter_text.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

CIntelAdapterIDPtr MakeIntel(int32_t code, const char* name = "Intel GPU") {
  return CIntelAdapterIDPtr(new CIntelAdapterID(kGPUManufacturerIntel, name, code, nullptr));
}

TEST(IntelAdapterIDTest, ImplementationNamesComeFromTheLowByte) {
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {0, "AUTO"},          {1, "SOFTWARE"},  {2, "HARDWARE"},  {3, "AUTO_ANY"},
      {4, "HARDWARE_ANY"},  {5, "HARDWARE2"}, {6, "HARDWARE3"}, {7, "HARDWARE4"},
      {8, "RUNTIME"},       {9, "<Unknown>"}, {0xFF, "<Unknown>"},
      {0x104, "HARDWARE_ANY"}, {-1, "<Unknown>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(GetIntelImplementationName(c.code), c.name);
  }
}

TEST(IntelAdapterIDTest, PrintShowsTheNameOfTheLowByteAndTheWholeCode) {
  const CIntelAdapterIDPtr id = MakeIntel(0x104);
  CStringBuilder implementation;
  id->PrintImplementation(implementation);
  EXPECT_STREQ(implementation.GetText(), "IMPL:HARDWARE_ANY Code:00000104");
  EXPECT_EQ(Printed(*id), "[IntelAdapter " + Fields(*id) + " IMPL:HARDWARE_ANY Code:00000104]");

  const CIntelAdapterIDPtr unknown = MakeIntel(9, "");
  EXPECT_EQ(Printed(*unknown), "[IntelAdapter " + Fields(*unknown) + " IMPL:<Unknown> Code:00000009]");
}

TEST(IntelAdapterIDTest, SameAdapterIsSameImplementationCode) {
  const CIntelAdapterIDPtr a = MakeIntel(4, "one name");
  const CIntelAdapterIDPtr b = MakeIntel(4, "another name");
  const CIntelAdapterIDPtr c = MakeIntel(2, "one name");
  EXPECT_TRUE(a->IsSameAdapter(b.Get()));
  EXPECT_TRUE(b->IsSameAdapter(a.Get()));
  EXPECT_FALSE(a->IsSameAdapter(c.Get()));
  const CFakeAdapterID other(kGPUManufacturerIntel, "one name", 4);
  EXPECT_FALSE(a->IsSameAdapter(&other));
  EXPECT_FALSE(a->IsSameAdapter(nullptr));
  EXPECT_FALSE(a->IsCPU());
}

TEST(IntelAdapterIDTest, HashFeedsTagAndCode) {
  const CIntelAdapterIDPtr id = MakeIntel(0x104);
  CMD5Hash hash;
  id->UpdateHash(hash);
  const uint8_t bytes[8] = {0x00, 0x00, 0x00, 0x8A, 0x04, 0x01, 0x00, 0x00};
  CMD5Hash expected;
  expected.UpdateBytes(bytes, sizeof(bytes));
  EXPECT_EQ(hash.Compare(expected), 0);
}

}  // namespace
