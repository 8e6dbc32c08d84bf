#include "frames/abstract_adapter_id.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/system/module_origin.h"
#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

std::string PrintOf(const CAbstractAdapterID& adapter) {
  CStringBuilder text;
  adapter.Print(text);
  return text.GetText();
}

std::string UUIDText(const uint64_t words[2]) {
  char buffer[48];
  if (words[1] != 0) {
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx64 "%016" PRIx64, words[1], words[0]);
  } else {
    std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, words[0]);
  }
  return buffer;
}

// The identifier as the machine, the name with its terminator and the
// same-name index make it, fed byte by byte.
void ExpectedUUID(const char* name, int32_t sameNameIndex, uint64_t words[2]) {
  uint8_t machine[16];
  ASSERT_EQ(MachineId(machine), 0);
  CMD5Hash hash;
  hash.UpdateBytes(machine, sizeof machine);
  hash.UpdateBytes(name, std::strlen(name) + 1);
  if (sameNameIndex > 0) {
    const uint8_t le[4] = {static_cast<uint8_t>(sameNameIndex), 0, 0, 0};
    hash.UpdateBytes(le, sizeof le);
  }
  hash.GetUUID(words);
}

// An identity with a fixed UUID, to show both printed forms of it.
class CFixedUUIDAdapterID : public CAbstractAdapterID {
 public:
  CFixedUUIDAdapterID(uint64_t high, uint64_t low)
      : CAbstractAdapterID(kGPUManufacturerAMD, "Radeon", nullptr), mHigh(high), mLow(low) {}
  bool GetUUID(uint64_t words[2]) const override {
    words[0] = mLow;
    words[1] = mHigh;
    return true;
  }

 private:
  uint64_t mHigh, mLow;
};

// A name-less identity whose hash takes in "abc".
class CAbcAdapterID : public CAbstractAdapterID {
 public:
  CAbcAdapterID() : CAbstractAdapterID(kGPUManufacturerIntel, nullptr, nullptr) {}
  void UpdateHash(CMD5Hash& hash) const override { hash.UpdateBytes("abc", 3); }
};

TEST(AbstractAdapterIDTest, ConstructionKeepsMakerNameAndProvisionalTag) {
  struct Case {
    int32_t maker;
    const char* tag;
  } const cases[] = {{0, "???"}, {1, "CPU"}, {2, "TBD"}, {3, "TBD"},
                     {4, "TBD"}, {5, "Mft"}, {6, "Apl"}, {7, "TBD"}};
  for (const Case& c : cases) {
    const CAbstractAdapterIDPtr id(
        new CAbstractAdapterID(static_cast<CAbstractGPUManufacturer>(c.maker), "Name", nullptr));
    EXPECT_STREQ(id->GetShortTag(), c.tag) << "maker " << c.maker;
    EXPECT_EQ(id->GetManufacturer(), c.maker);
    EXPECT_EQ(id->GetSetIndex(), -1);
    EXPECT_EQ(id->GetSameNameIndex(), -1);
  }
  const CAbstractAdapterIDPtr nameless(new CAbstractAdapterID(kGPUManufacturerNVIDIA, nullptr, nullptr));
  CStringBuilder name("before:");
  EXPECT_FALSE(nameless->PrintName(name));
  EXPECT_STREQ(name.GetText(), "before:");
  EXPECT_FALSE(nameless->IsCPU());
  EXPECT_FALSE(nameless->IsIgnoredInTagNumbering());
}

TEST(AbstractAdapterIDTest, SameAdapterRules) {
  const CAbstractAdapterIDPtr gpu(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 1));
  const CAbstractAdapterIDPtr gpuTwin(new CFakeAdapterID(kGPUManufacturerNVIDIA, "GPU", 1));
  const CAbstractAdapterIDPtr cpu(new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 2, true));
  const CAbstractAdapterIDPtr cpu2(new CFakeAdapterID(kGPUManufacturerCPU, "Other CPU", 3, true));
  const CAbstractAdapterIDPtr dummy(new CAbstractDummyAdapterID(nullptr, kGPUManufacturerCPU, nullptr, 40));
  const CAbstractAdapterIDPtr dummySame(new CAbstractDummyAdapterID(nullptr, kGPUManufacturerIntel, "x", 40));
  const CAbstractAdapterIDPtr dummyOther(new CAbstractDummyAdapterID(nullptr, kGPUManufacturerCPU, nullptr, 41));

  struct Case {
    const char* what;
    const CAbstractAdapterID* a;
    const CAbstractAdapterID* b;
    bool same;
  } const cases[] = {
      {"same object", gpu, gpu, true},
      {"equal values, other object", gpu, gpuTwin, false},
      {"null", gpu, nullptr, false},
      {"every CPU is one adapter", cpu, cpu2, true},
      {"CPU and GPU", cpu, gpu, false},
      {"GPU and CPU", gpu, cpu, false},
      {"dummies with one code", dummy, dummySame, true},
      {"dummies with two codes", dummy, dummyOther, false},
      {"dummy itself", dummy, dummy, true},
      {"dummy and a CPU identity (the dummy is no CPU)", dummy, cpu, false},
      {"dummy and null", dummy, nullptr, false},
      {"GPU and dummy", gpu, dummy, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a->IsSameAdapter(c.b), c.same) << c.what;
}

// A dummy answers for a CPU identity as the base rule does: a dummy that is a
// CPU adapter is the same adapter as any other CPU identity.
TEST(AbstractAdapterIDTest, DummyFollowsBaseRuleForOtherIdentities) {
  struct CCPUDummy : CAbstractDummyAdapterID {
    CCPUDummy() : CAbstractAdapterID(kGPUManufacturerCPU, nullptr, nullptr),
                  CAbstractDummyAdapterID(nullptr, kGPUManufacturerCPU, nullptr, 7) {}
    bool IsCPU() const override { return true; }
  };
  const CAbstractAdapterIDPtr dummy(new CCPUDummy);
  const CAbstractAdapterIDPtr cpu(new CFakeAdapterID(kGPUManufacturerCPU, "CPU", 2, true));
  EXPECT_TRUE(dummy->IsSameAdapter(cpu));
  EXPECT_FALSE(dummy->IsSameAdapter(nullptr));
}

TEST(AbstractAdapterIDTest, DummySequenceCodesAndName) {
  const CCountedPtr<CAbstractDummyAdapterID> a(
      new CAbstractDummyAdapterID(nullptr, kGPUManufacturerUnknown, nullptr, 0));
  const CCountedPtr<CAbstractDummyAdapterID> b(
      new CAbstractDummyAdapterID(nullptr, kGPUManufacturerUnknown, nullptr, -5));
  const CCountedPtr<CAbstractDummyAdapterID> given(
      new CAbstractDummyAdapterID(nullptr, kGPUManufacturerUnknown, "Named", 1234));
  EXPECT_GE(a->GetSequenceCode(), 1);
  EXPECT_GT(b->GetSequenceCode(), a->GetSequenceCode());
  EXPECT_FALSE(a->IsSameAdapter(b));
  EXPECT_EQ(given->GetSequenceCode(), 1234);
  EXPECT_STREQ(a->GetName(), "<DummyAdapterID>");
  EXPECT_STREQ(given->GetName(), "Named");
}

TEST(AbstractAdapterIDTest, UUIDFromMachineNameAndSameNameIndex) {
  CAbstractAdapterIDSet set;
  const CAbstractAdapterIDPtr single(new CAbstractAdapterID(kGPUManufacturerNVIDIA, "RTX", nullptr));
  const CAbstractAdapterIDPtr first(new CAbstractAdapterID(kGPUManufacturerNVIDIA, "RTX", nullptr));
  const CAbstractAdapterIDPtr second(new CAbstractAdapterID(kGPUManufacturerNVIDIA, "RTX", nullptr));
  const CAbstractAdapterIDPtr third(new CAbstractAdapterID(kGPUManufacturerNVIDIA, "RTX", nullptr));
  first->SetIndexInSet(&set, 0, 0);
  second->SetIndexInSet(&set, 1, 1);
  third->SetIndexInSet(&set, 2, 2);

  uint64_t expected[2], got[2];
  ExpectedUUID("RTX", 0, expected);
  ASSERT_TRUE(single->GetUUID(got));
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  // Version 4, variant 10.
  EXPECT_EQ((got[1] >> 12) & 0xF, 4u);
  EXPECT_EQ(got[0] >> 62, 2u);
  ASSERT_TRUE(first->GetUUID(got));
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  ExpectedUUID("RTX", 1, expected);
  ASSERT_TRUE(second->GetUUID(got));
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
  ExpectedUUID("RTX", 2, expected);
  ASSERT_TRUE(third->GetUUID(got));
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
}

TEST(AbstractAdapterIDTest, NamelessUUIDIsOnlyAFallbackThatVariesWithTheSetIndex) {
  const CAbstractAdapterIDPtr a(new CAbstractAdapterID(kGPUManufacturerIntel, "", nullptr));
  const CAbstractAdapterIDPtr b(new CAbstractAdapterID(kGPUManufacturerIntel, "", nullptr));
  uint64_t before[2], ua[2], ub[2];
  EXPECT_FALSE(a->GetUUID(before));
  a->SetIndexInSet(nullptr, 0, 0);
  b->SetIndexInSet(nullptr, 1, 0);
  EXPECT_FALSE(a->GetUUID(ua));
  EXPECT_FALSE(b->GetUUID(ub));
  EXPECT_TRUE(ua[0] != ub[0] || ua[1] != ub[1]);
  EXPECT_TRUE(ua[0] != before[0] || ua[1] != before[1]);
}

TEST(AbstractAdapterIDTest, PrintForms) {
  const CAbstractAdapterIDPtr named(new CAbstractAdapterID(kGPUManufacturerNVIDIA, "GeForce RTX", nullptr));
  uint64_t uuid[2];
  ASSERT_TRUE(named->GetUUID(uuid));
  EXPECT_EQ(PrintOf(*named),
            "[UnknownAdapter Manuf:NVIDIA Name:\"GeForce RTX\" UUID:<" + UUIDText(uuid) + ">]");

  const CAbstractAdapterIDPtr wide(new CFixedUUIDAdapterID(0xAB, 0x1));
  EXPECT_EQ(PrintOf(*wide), "[UnknownAdapter Manuf:AMD Name:\"Radeon\" UUID:<0xab0000000000000001>]");
  const CAbstractAdapterIDPtr narrow(new CFixedUUIDAdapterID(0, 0x1234));
  EXPECT_EQ(PrintOf(*narrow), "[UnknownAdapter Manuf:AMD Name:\"Radeon\" UUID:<0x1234>]");

  // Without a name the identity hash is shown: MD5("abc") for this one, 16
  // zero bytes for the base, which hashes nothing.
  const CAbstractAdapterIDPtr abc(new CAbcAdapterID);
  EXPECT_EQ(PrintOf(*abc),
            "[UnknownAdapter Manuf:Intel Name:\"\" Hash:900150983CD24FB0D6963F7D28E17F72]");
  const CAbstractAdapterIDPtr bare(
      new CAbstractAdapterID(static_cast<CAbstractGPUManufacturer>(9), nullptr, nullptr));
  EXPECT_EQ(PrintOf(*bare),
            "[UnknownAdapter Manuf:<Unknown> Name:\"\" Hash:00000000000000000000000000000000]");

  const CAbstractAdapterIDPtr dummy(new CAbstractDummyAdapterID(nullptr, kGPUManufacturerUnknown, nullptr, 77));
  ASSERT_TRUE(dummy->GetUUID(uuid));
  EXPECT_EQ(PrintOf(*dummy), "[DummyAdapter Manuf:Unknown Name:\"<DummyAdapterID>\" UUID:<" +
                                 UUIDText(uuid) + "> SeqCode:77]");
}

TEST(AbstractAdapterIDTest, ShortTagsCarryTheIndexOnlyBesideASibling) {
  struct Entry {
    CAbstractGPUManufacturer maker;
    bool ignored;
    const char* tag;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  } const cases[] = {
      {"a single NVIDIA adapter", {{kGPUManufacturerNVIDIA, false, "NVi"}}},
      {"a CPU and two Intel adapters",
       {{kGPUManufacturerCPU, false, "CPU"},
        {kGPUManufacturerIntel, false, "Int1"},
        {kGPUManufacturerIntel, false, "Int2"}}},
      {"unknown makers always carry their index",
       {{kGPUManufacturerUnknown, false, "???0"},
        {kGPUManufacturerAMD, false, "AMD"},
        {kGPUManufacturerMicrosoft, false, "Mft"},
        {kGPUManufacturerUnknown, false, "???3"}}},
      {"an ignored adapter is no sibling",
       {{kGPUManufacturerIntel, false, "Int"}, {kGPUManufacturerIntel, true, "Int1"}}},
      {"makers outside the table",
       {{static_cast<CAbstractGPUManufacturer>(9), false, "???"},
        {kGPUManufacturerApple, false, "Apl"}}},
  };
  for (const Case& c : cases) {
    const CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
    std::vector<CAbstractAdapterIDPtr> ids;
    for (const Entry& e : c.entries) {
      ids.emplace_back(new CFakeAdapterID(e.maker, "Adapter", 0, false, e.ignored));
      ASSERT_TRUE(set->AddAdapterID(ids.back()));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      ids[i]->SetIndexInSet(set, static_cast<int32_t>(i), static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_STREQ(ids[i]->GetShortTag(), c.entries[i].tag) << c.what << ", entry " << i;
      EXPECT_EQ(ids[i]->GetSetIndex(), static_cast<int32_t>(i));
      EXPECT_EQ(ids[i]->GetSameNameIndex(), static_cast<int32_t>(i));
    }
  }
}

TEST(AbstractAdapterIDTest, CompareOrdersByIdentityNameHashAndAddress) {
  const CAbstractAdapterIDPtr a(new CFakeAdapterID(kGPUManufacturerNVIDIA, "Alpha", 1));
  const CAbstractAdapterIDPtr b(new CFakeAdapterID(kGPUManufacturerNVIDIA, "Beta", 1));
  const CAbstractAdapterIDPtr cpu1(new CFakeAdapterID(kGPUManufacturerCPU, "CPU A", 1, true));
  const CAbstractAdapterIDPtr cpu2(new CFakeAdapterID(kGPUManufacturerCPU, "CPU B", 2, true));
  const CCountedPtr<CFakeAdapterID> low(new CFakeAdapterID(kGPUManufacturerAMD, "Same", 1));
  const CCountedPtr<CFakeAdapterID> high(new CFakeAdapterID(kGPUManufacturerAMD, "Same", 2));
  const CAbstractAdapterIDPtr twin1(new CFakeAdapterID(kGPUManufacturerAMD, "Twin", 5));
  const CAbstractAdapterIDPtr twin2(new CFakeAdapterID(kGPUManufacturerAMD, "Twin", 5));

  EXPECT_EQ(CompareAdapterIDs(a, a), 0);
  EXPECT_EQ(CompareAdapterIDs(nullptr, nullptr), 0);
  EXPECT_EQ(CompareAdapterIDs(cpu1, cpu2), 0);
  EXPECT_EQ(CompareAdapterIDs(a, b), -1);
  EXPECT_EQ(CompareAdapterIDs(b, a), 1);
  EXPECT_EQ(CompareAdapterIDs(nullptr, a), -1);
  EXPECT_EQ(CompareAdapterIDs(a, nullptr), 1);

  const int32_t byHash = low->IdentityHash().Compare(high->IdentityHash());
  ASSERT_NE(byHash, 0);
  EXPECT_EQ(CompareAdapterIDs(low, high), byHash);
  EXPECT_EQ(CompareAdapterIDs(high, low), -byHash);

  const int32_t byAddress = CompareAdapterIDs(twin1, twin2);
  EXPECT_NE(byAddress, 0);
  EXPECT_EQ(CompareAdapterIDs(twin2, twin1), -byAddress);
}

TEST(AbstractAdapterTest, DescribesItselfThroughItsIdentity) {
  struct CWithID : CAbstractAdapter {
    CAbstractAdapterIDPtr id;
    CAbstractAdapterIDPtr GetAdapterID() override { return id; }
  };
  const CCountedPtr<CWithID> adapter(new CWithID);
  CStringBuilder text;
  EXPECT_EQ(adapter->GetManufacturer(), kGPUManufacturerUnknown);
  EXPECT_FALSE(adapter->PrintName(text));
  EXPECT_STREQ(text.GetText(), "Unknown GPU");
  text.Truncate(0);
  adapter->Print(text);
  EXPECT_STREQ(text.GetText(), "[Name:Unknown GPU Manuf:Unknown AdapterID:<missing>]");

  adapter->id = new CAbcAdapterID;
  text.Truncate(0);
  EXPECT_EQ(adapter->GetManufacturer(), kGPUManufacturerIntel);
  EXPECT_FALSE(adapter->PrintName(text));
  EXPECT_STREQ(text.GetText(), "");
  adapter->Print(text);
  EXPECT_STREQ(text.GetText(),
               "[Name: Manuf:Intel AdapterID:[UnknownAdapter Manuf:Intel Name:\"\" "
               "Hash:900150983CD24FB0D6963F7D28E17F72]]");

  const CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(nullptr));
  EXPECT_EQ(factory->GetSupportObject(), nullptr);
  text.Truncate(0);
  factory->Print(text);
  EXPECT_STREQ(text.GetText(), "[CAbstractSupportFactory]");
}

}  // namespace
