#include "frames/interop/common/adapter_id_merge.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An identity that stands for the same adapter as another one of the same
// serial number, as a GPU found again on a later enumeration would.
class CSerialAdapterID : public CAbstractAdapterID {
 public:
  explicit CSerialAdapterID(int32_t serial)
      : CAbstractAdapterID(kGPUManufacturerNVIDIA, "GPU", nullptr), mSerial(serial) {}
  bool IsSameAdapter(const CAbstractAdapterID* other) const override {
    const auto* same = dynamic_cast<const CSerialAdapterID*>(other);
    return same != nullptr && same->mSerial == mSerial;
  }
  int32_t mSerial;
};
using CSerialAdapterIDPtr = CCountedPtr<CSerialAdapterID>;

CAbstractAdapterIDSetPtr SetOf(const std::vector<CSerialAdapterIDPtr>& adapters) {
  CAbstractAdapterIDSetPtr set = MakeEmptyAdapterIDSet();
  for (const auto& a : adapters) set->AddAdapterID(a.Get());
  return set;
}

TEST(MakeEmptyAdapterIDSet, MakesANewEmptySetEachTime) {
  const CAbstractAdapterIDSetPtr a = MakeEmptyAdapterIDSet();
  const CAbstractAdapterIDSetPtr b = MakeEmptyAdapterIDSet();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->GetCount(), 0);
}

TEST(MergeAdapterID, KeepsTheOldIdentityOfAnAdapterStillPresent) {
  const CSerialAdapterIDPtr old1(new CSerialAdapterID(1));
  const CSerialAdapterIDPtr old2(new CSerialAdapterID(2));
  const CAbstractAdapterIDSetPtr oldSet = SetOf({old1, old2});

  struct Case {
    const char* what;
    bool withOldSet;
    std::vector<int32_t> alreadyNew;  // serials already in the new set
    int32_t candidate;
    bool skipDuplicates;
    bool changed;
    int32_t count;           // adapters in the new set afterwards
    bool lastIsCandidate;    // else: the old identity (or nothing added)
  };
  const Case cases[] = {
      {"no old set: appended", false, {}, 1, false, true, 1, true},
      {"old set has it: the old object instead", true, {}, 2, false, false, 1, false},
      {"old set lacks it: appended", true, {}, 3, false, true, 1, true},
      {"duplicate skipped", true, {1}, 1, true, false, 1, false},
      {"duplicate not skipped: the old object again", true, {1}, 1, false, false, 2, false},
      {"duplicate without old set, not skipped", false, {4}, 4, false, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CSerialAdapterIDPtr> already;
    for (int32_t serial : c.alreadyNew) already.emplace_back(new CSerialAdapterID(serial));
    const CAbstractAdapterIDSetPtr newSet = SetOf(already);
    const CSerialAdapterIDPtr candidate(new CSerialAdapterID(c.candidate));
    EXPECT_EQ(MergeAdapterID(*newSet, c.withOldSet ? oldSet.Get() : nullptr, candidate.Get(),
                             c.skipDuplicates),
              c.changed);
    ASSERT_EQ(newSet->GetCount(), c.count);
    const CAbstractAdapterIDPtr last = newSet->GetAdapterID(c.count - 1);
    EXPECT_EQ(last.Get() == candidate.Get(), c.lastIsCandidate);
    if (c.withOldSet && !c.changed && !c.skipDuplicates) {
      EXPECT_EQ(last.Get(), c.candidate == 1 ? old1.Get() : old2.Get());
    }
  }
}

TEST(MergeAdapterID, TakesTheFirstMatchingOldIdentity) {
  const CSerialAdapterIDPtr first(new CSerialAdapterID(5));
  const CSerialAdapterIDPtr second(new CSerialAdapterID(5));
  const CAbstractAdapterIDSetPtr oldSet = SetOf({first, second});
  const CAbstractAdapterIDSetPtr newSet = MakeEmptyAdapterIDSet();
  const CSerialAdapterIDPtr candidate(new CSerialAdapterID(5));
  EXPECT_FALSE(MergeAdapterID(*newSet, oldSet.Get(), candidate.Get(), false));
  EXPECT_EQ(newSet->GetAdapterID(0).Get(), first.Get());
}

}  // namespace
