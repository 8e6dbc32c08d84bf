#include "frames/abstract_adapter_id_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/text/md5_hash.h"
#include "base/text/string_builder.h"
#include "frames/testing/fake_adapter_id.h"

namespace {

using CFakePtr = CCountedPtr<CFakeAdapterID>;

class AdapterIDSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named as the system reports such adapters; a virtual display's name
    // holds "-1" and "16".
    Add(kGPUManufacturerIntel, "Intel(R) UHD Graphics 770");
    Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090 Laptop GPU");
    Add(kGPUManufacturerNVIDIA, "NVIDIA GeForce RTX 4090");
    Add(kGPUManufacturerAMD, "AMD Radeon RX 7900");
    Add(kGPUManufacturerIntel, "Intel(R) Arc(TM) A770");
    Add(kGPUManufacturerUnknown, "Virtual Display-16");
    Add(kGPUManufacturerAMD, "AMD Radeon RX 7800");  // as long as the 7900's name
    for (size_t i = 0; i < ids.size(); ++i) {
      ids[i]->SetIndexInSet(set, static_cast<int32_t>(i), 0);
    }
  }

  void Add(CAbstractGPUManufacturer maker, const char* name) {
    ids.emplace_back(new CFakeAdapterID(maker, name, static_cast<int32_t>(ids.size()) + 100));
    ASSERT_TRUE(set->AddAdapterID(ids.back()));
  }

  // The index in ids of what the set answered, -1 for nothing.
  int32_t IndexOf(const CAbstractAdapterIDPtr& found) const {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i].Get() == found.Get()) return static_cast<int32_t>(i);
    }
    return found == nullptr ? -1 : -2;
  }

  std::string UUIDOf(int32_t index, bool brackets) const {
    uint64_t w[2];
    EXPECT_TRUE(ids[index]->GetUUID(w));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, brackets ? "<0x%" PRIx64 "%016" PRIx64 ">" : "%016" PRIX64 "%016" PRIX64,
                  w[1], w[0]);
    return buffer;
  }

  // The 32 digits as dashed groups 8-4-4-4-12.
  std::string DashedUUIDOf(int32_t index) const {
    const std::string digits = UUIDOf(index, false);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
  }

  CAbstractAdapterIDSetPtr set{new CAbstractAdapterIDSet};
  std::vector<CFakePtr> ids;
};

// How a stored frame spec finds its adapter again on this machine: the
// identity hash first, then the printed name, then the maker, then the first
// adapter.
CAbstractAdapterIDPtr ResolveLikeSpecReader(CAbstractAdapterIDSet& set, const CMD5Hash& hash,
                                            CAbstractGPUManufacturer maker, const char* name) {
  CAbstractAdapterIDPtr found = set.FindByHash(hash);
  if (found == nullptr && name[0] != '\0') found = set.FindByName(name);
  if (found == nullptr && maker != kGPUManufacturerUnknown) found = set.FindByManufacturer(maker);
  if (found == nullptr) found = set.GetAdapterID(0);
  return found;
}

TEST_F(AdapterIDSetTest, LookupsInTheOrderASpecReaderUsesThem) {
  CMD5Hash unknownHash;
  unknownHash.UpdateBytes("not an adapter", 14);
  struct Case {
    const char* what;
    CMD5Hash hash;
    CAbstractGPUManufacturer maker;
    const char* name;
    int32_t expected;
  } const cases[] = {
      {"the hash wins over name and maker", ids[2]->IdentityHash(), kGPUManufacturerIntel,
       "AMD Radeon RX 7900", 2},
      {"then the exact name", unknownHash, kGPUManufacturerIntel, "AMD Radeon RX 7900", 3},
      {"a name differing in case is not the name", unknownHash, kGPUManufacturerNVIDIA,
       "amd radeon rx 7900", 1},
      {"then the first adapter of the maker", unknownHash, kGPUManufacturerIntel, "Gone GPU", 0},
      {"then the first adapter", unknownHash, kGPUManufacturerApple, "", 0},
      {"no values at all", CMD5Hash(), kGPUManufacturerUnknown, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexOf(ResolveLikeSpecReader(*set, c.hash, c.maker, c.name)), c.expected) << c.what;
  }

  CAbstractAdapterIDSet empty;
  EXPECT_EQ(ResolveLikeSpecReader(empty, ids[0]->IdentityHash(), kGPUManufacturerIntel,
                                  "Intel(R) UHD Graphics 770"),
            nullptr);
}

TEST_F(AdapterIDSetTest, DirectLookups) {
  EXPECT_EQ(IndexOf(set->GetAdapterID(5)), 5);
  EXPECT_EQ(set->GetAdapterID(7), nullptr);
  EXPECT_EQ(set->GetAdapterID(-1), nullptr);
  EXPECT_EQ(IndexOf(set->FindByManufacturer(kGPUManufacturerNVIDIA)), 1);
  EXPECT_EQ(set->FindByManufacturer(kGPUManufacturerCPU), nullptr);
  EXPECT_EQ(IndexOf(set->FindByHash(ids[4]->IdentityHash())), 4);
  EXPECT_EQ(IndexOf(set->FindByName("NVIDIA GeForce RTX 4090")), 2);
  EXPECT_EQ(set->FindByName("NVIDIA GeForce RTX"), nullptr);
  EXPECT_EQ(set->FindByName(nullptr), nullptr);

  // A name-less adapter is never found by its (empty) name.
  const CFakePtr nameless(new CFakeAdapterID(kGPUManufacturerCPU, "", 7));
  ASSERT_TRUE(set->AddAdapterID(nameless));
  EXPECT_EQ(set->FindByName(""), nullptr);
  EXPECT_EQ(set->FindByManufacturer(kGPUManufacturerCPU), nameless);

  // A lookup hands out its own reference.
  const int32_t before = ids[3]->GetReferenceCount();
  {
    const CAbstractAdapterIDPtr held = set->FindByManufacturer(kGPUManufacturerAMD);
    EXPECT_EQ(ids[3]->GetReferenceCount(), before + 1);
  }
  EXPECT_EQ(ids[3]->GetReferenceCount(), before);
}

TEST_F(AdapterIDSetTest, FindByUserText) {
  struct Case {
    std::string text;
    int32_t expected;
  };
  const Case cases[] = {
      // A maker with a position among its adapters, counted from 1.
      {"nvidia", 1},
      {"nvidia 2", 2},
      {"nvidia 0", 1},
      {"nvidia 1", 1},
      {"nvidia 3", -1},
      {"NVIDIA", 1},
      {"GeForce 2", 2},
      {"in 2", 4},
      {"am", 3},
      {"apple", -1},
      // Positions among every adapter.
      {"2", 1},
      {"6", 5},
      {"7", 6},
      {"8", -1},
      {"amd 2", 6},
      {"gpu", 0},
      {"  Primary\t3  ", 2},
      // Nothing typed.
      {"", -1},
      {" \t\r\n ", -1},
      // Name fragments, case-insensitive; the shortest name wins.
      {"nvidia rtx", 2},
      {"nvidia LAPTOP", 1},
      {"nvidia radeon", 1},
      {"rtx", 2},
      {"rtx-5090", -1},
      {"radeon", 3},  // the first of two names of one length
      {"Intel UHD Graphics", 0},
      {"intel arc", 4},
      {"  amd   radeon  extra words", 3},
      {"nvidia x", 1},
      {"x", 0},
      // Positions stop at 15; a leading dash makes a name fragment.
      {"16", 5},
      {"-1", 5},
      {"gpu -16", 5},
      {"15", -1},
      // A hexadecimal selector with a zero high half is a name fragment.
      {"0xabc", -1},
      {"intel 0xabc", 0},
      // A UUID that belongs to no adapter.
      {"<0x11111111111111112222222222222222>", -1},
      {"nvidia <0x11111111111111112222222222222222>", 1},
      {"nvidia 11111111-1111-1111-2222-222222222222", 1},
      // More than 128 bits is no UUID.
      {"<0x111111111111111122222222222222223>", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexOf(set->FindByUserText(c.text.c_str())), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(set->FindByUserText(nullptr), nullptr);
}

TEST_F(AdapterIDSetTest, FindByUserTextTakesUUIDsAsCopiedOrTyped) {
  const std::string printed = UUIDOf(2, true);
  const struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {printed, 2},
      {"nvidia " + printed, 2},
      {"0x" + UUIDOf(2, false), 2},
      {DashedUUIDOf(2), 2},
      {"gpu " + DashedUUIDOf(4), 4},
      // Another maker's UUID after a maker keyword: that maker's first adapter.
      {"intel " + printed, 0},
      {"amd " + DashedUUIDOf(2), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexOf(set->FindByUserText(c.text.c_str())), c.expected) << '"' << c.text << '"';
  }
}

TEST(AdapterIDSetMembershipTest, AddRemoveIndexAndPrint) {
  CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
  std::vector<CFakePtr> ids;
  for (int32_t i = 0; i < 3; ++i) {
    ids.emplace_back(new CFakeAdapterID(kGPUManufacturerAMD, "Radeon", i));
  }
  EXPECT_FALSE(set->AddAdapterID(nullptr));
  for (const CFakePtr& id : ids) EXPECT_TRUE(set->AddAdapterID(id));
  EXPECT_TRUE(set->AddAdapterID(ids[1]));  // already there: no second entry
  EXPECT_EQ(set->GetCount(), 3);
  EXPECT_EQ(ids[1]->GetReferenceCount(), 2);

  CStringBuilder text;
  set->Print(text);
  CStringBuilder expected;
  expected.AppendFormat(32, "[AdapterIDSet:%p", static_cast<void*>(set.Get()));
  for (int32_t i = 0; i < 3; ++i) {
    expected.AppendFormat(16, " %d:", i);
    ids[i]->Print(expected);
  }
  expected << "]";
  EXPECT_STREQ(text.GetText(), expected.GetText());

  const CFakePtr stranger(new CFakeAdapterID(kGPUManufacturerAMD, "Radeon", 0));
  EXPECT_FALSE(set->RemoveAdapterID(stranger));
  EXPECT_FALSE(set->RemoveAdapterID(nullptr));
  EXPECT_EQ(set->IndexOfAdapterID(stranger), -1);  // equal values, other object
  EXPECT_EQ(set->IndexOfAdapterID(nullptr), -1);

  EXPECT_TRUE(set->RemoveAdapterID(ids[0]));
  EXPECT_EQ(ids[0]->GetReferenceCount(), 1);
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_EQ(set->GetAdapterID(0), ids[1]);
  EXPECT_EQ(set->GetAdapterID(1), ids[2]);
  EXPECT_EQ(set->GetAdapterID(2), nullptr);
  EXPECT_EQ(set->IndexOfAdapterID(ids[2]), 1);
  EXPECT_FALSE(set->RemoveAdapterID(ids[0]));

  // The array grows past its first 16 slots and keeps the order.
  std::vector<CFakePtr> more;
  for (int32_t i = 0; i < 40; ++i) {
    more.emplace_back(new CFakeAdapterID(kGPUManufacturerIntel, "Arc", 1000 + i));
    ASSERT_TRUE(set->AddAdapterID(more.back()));
  }
  EXPECT_EQ(set->GetCount(), 42);
  EXPECT_EQ(set->IndexOfAdapterID(more[39]), 41);
  EXPECT_EQ(set->FindByHash(more[20]->IdentityHash()), more[20]);

  // Destroying the set releases every entry.
  set->RemoveAdapterID(more[5]);
  set.Clear();
  EXPECT_EQ(ids[2]->GetReferenceCount(), 1);
  EXPECT_EQ(more[39]->GetReferenceCount(), 1);
}

// Adapters come and go (a back-end loads, a device is removed) while other
// threads look them up; every answer must be an adapter that was in the set.
TEST(AdapterIDSetConcurrencyTest, LookupsRunWhileAdaptersComeAndGo) {
  const CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
  const CFakePtr stable(new CFakeAdapterID(kGPUManufacturerIntel, "Intel Arc", 1));
  ASSERT_TRUE(set->AddAdapterID(stable));
  std::vector<CFakePtr> coming;
  for (int32_t i = 0; i < 8; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "NVIDIA RTX %d", i);
    coming.emplace_back(new CFakeAdapterID(kGPUManufacturerNVIDIA, name, 10 + i));
  }
  const CMD5Hash stableHash = stable->IdentityHash();

  std::atomic<bool> done{false};
  std::atomic<int32_t> wrong{0};
  auto isKnown = [&](const CAbstractAdapterIDPtr& p) {
    if (p == nullptr || p == stable) return true;
    for (const CFakePtr& c : coming) {
      if (p == c) return true;
    }
    return false;
  };
  std::vector<std::thread> readers;
  for (int32_t t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (set->FindByHash(stableHash) != stable) ++wrong;
        if (set->FindByName("Intel Arc") != stable) ++wrong;
        if (!isKnown(set->FindByUserText("nvidia rtx"))) ++wrong;
        if (!isKnown(set->FindByUserText("nvidia 2"))) ++wrong;
        if (!isKnown(set->FindByManufacturer(kGPUManufacturerNVIDIA))) ++wrong;
        if (!isKnown(set->GetAdapterID(3))) ++wrong;
        CStringBuilder text;
        set->Print(text);
      }
    });
  }
  for (int32_t round = 0; round < 300; ++round) {
    for (const CFakePtr& c : coming) set->AddAdapterID(c);
    for (const CFakePtr& c : coming) set->RemoveAdapterID(c);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(set->GetCount(), 1);
  for (const CFakePtr& c : coming) EXPECT_EQ(c->GetReferenceCount(), 1);
}

}  // namespace
