/*
 * Checks the decoder choices on hand-made profile lists, configurations and pools, without a
 * graphics device. The first two tests are tables of inputs and expected indices. The last one
 * uses a small store whose PopFree calls PopLowestSlice: clearing the last pointer to an object
 * returns it to the pool, and taking from the store must then give the lowest free slice.
 */
#include "frames/directx/common/direct3d11_decoder_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/objects/recycled_object.h"

namespace {

constexpr CDecoderGuid kFMOASO = kD3D11DecoderProfileH264VLDFMOASONoFGT;
constexpr CDecoderGuid kPlain = kD3D11DecoderProfileH264VLDNoFGT;
// Another H.264 profile (with film grain) that no decoder asks for.
constexpr CDecoderGuid kOther{0x1b81be69, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
constexpr CDecoderGuid kUnread{};

TEST(Direct3D11DecoderCandidates, MostWantedFirstThenAdapterOrder) {
  struct Case {
    const char* name;
    std::vector<CDecoderGuid> adapter;
    std::vector<CD3D11DecoderCandidate> expected;
  };
  // Each expected pair holds the wanted index and then the adapter index, so {0, 3} is the most
  // wanted profile found at the adapter's fourth place.
  const std::vector<Case> cases = {
      {"none offered", {}, {}},
      {"only others and unread entries", {kOther, kUnread, kOther}, {}},
      {"wanted in preference order", {kFMOASO, kPlain}, {{0, 0}, {1, 1}}},
      {"wanted in reverse order", {kOther, kPlain, kUnread, kFMOASO}, {{0, 3}, {1, 1}}},
      {"plain only", {kOther, kPlain}, {{1, 1}}},
      {"a profile listed twice is tried twice", {kPlain, kFMOASO, kPlain}, {{0, 1}, {1, 0}, {1, 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D3D11DecoderCandidates(c.adapter), c.expected) << c.name;
  }
}

// Gives facts that pass each check as long as raw is not 0; the tests then spoil one field at a
// time.
CD3D11DecoderConfigFacts Eligible(uint32_t raw) {
  CD3D11DecoderConfigFacts facts;
  facts.queried = true;
  facts.bitstreamRaw = raw;
  facts.bitstreamEncryption = facts.macroblockControlEncryption =
      facts.residualDifferenceEncryption = kDXVANoEncrypt;
  facts.specificIDCT = 2;
  return facts;
}

TEST(Direct3D11DecoderConfigChoice, RawOneWinsAndTheEarliestOfEqualsWins) {
  // The spoiled configurations have raw 1, the preferred value. Ahead of or behind an eligible raw
  // 2 they would win if their fault were overlooked, so the expected index proves the rejection.
  CD3D11DecoderConfigFacts encrypted = Eligible(1);
  encrypted.bitstreamEncryption = kOther;
  CD3D11DecoderConfigFacts macroblockEncrypted = Eligible(1);
  macroblockEncrypted.macroblockControlEncryption = kUnread;
  CD3D11DecoderConfigFacts residualEncrypted = Eligible(1);
  residualEncrypted.residualDifferenceEncryption = kPlain;
  CD3D11DecoderConfigFacts unread = Eligible(1);
  unread.queried = false;
  CD3D11DecoderConfigFacts noIDCT = Eligible(1);
  noIDCT.specificIDCT = 0;

  struct Case {
    const char* name;
    std::vector<CD3D11DecoderConfigFacts> configs;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, -1},
      {"raw 2, 1, 1", {Eligible(2), Eligible(1), Eligible(1)}, 1},
      {"raw 2, 2", {Eligible(2), Eligible(2)}, 0},
      {"raw 3 then 2", {Eligible(3), Eligible(2)}, 0},
      {"raw 1 first stays", {Eligible(1), Eligible(2), Eligible(1)}, 0},
      {"raw 0 is never eligible", {Eligible(0), Eligible(2)}, 1},
      {"bitstream encryption", {encrypted, Eligible(2)}, 1},
      {"macroblock encryption", {macroblockEncrypted}, -1},
      {"residual encryption", {Eligible(2), residualEncrypted}, 0},
      {"a configuration that could not be read", {unread, Eligible(2)}, 1},
      {"no specific IDCT", {noIDCT}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseD3D11DecoderConfig(c.configs), c.expected) << c.name;
  }
}

// A pooled object standing for one texture-array slice.
class CSliceObject : public CRecycledCountedObject {
 public:
  CSliceObject(const CRecycledCountedObjectStorePtr& store, int32_t slice)
      : CRecycledCountedObject(store), mSlice(slice) {}
  int32_t mSlice;
};

// An object of another type and a null pointer both fail the cast and give -1, which
// PopLowestSlice passes over.
int32_t SliceOf(const CRecycledCountedObject* object) {
  const auto* slice = dynamic_cast<const CSliceObject*>(object);
  return slice == nullptr ? -1 : slice->mSlice;
}

// Makes nothing: it only hands out what was put into its pool.
class CSliceStore : public CRecycledCountedObjectStore {
 public:
  // The store itself belongs to no other store, hence the null pointer.
  CSliceStore() : CRecycledCountedObjectStore(CRecycledCountedObjectStorePtr()) {}
  CRecycledCountedObject* PopFree() override { return PopLowestSlice(*this, &SliceOf); }
};

int32_t TakeSlice(CSliceStore& store, CRecycledCountedObjectPtr& out) {
  store.Take(out, true);
  // -99 stands for nothing taken and differs from the -1 of an object that is no slice.
  return out ? SliceOf(out.Get()) : -99;
}

// Fills store's pool with one object per slice, made from the highest slice
// down, and, when given, an object that is no slice.
void FillPool(const CCountedPtr<CSliceStore>& store, int32_t slices, bool withNonSlice) {
  // The pointer is the only one to its object and ends with each turn of the loop, which puts the
  // object into the pool.
  for (int32_t k = slices - 1; k >= 0; --k) {
    CRecycledCountedObjectPtr object(new CSliceObject(store, k));
  }
  if (withNonSlice) CRecycledCountedObjectPtr object(new CSliceObject(store, -1));
}

TEST(Direct3D11DecoderStoreOrder, LowestSliceFirstWhateverTheReturnOrder) {
  const CCountedPtr<CSliceStore> store(new CSliceStore);
  FillPool(store, 4, true);
  ASSERT_EQ(store->GetPooledCount(), 5);

  CRecycledCountedObjectPtr taken[4];
  // The array keeps the objects referenced; without it each would return to the pool at once and
  // slice 0 would come out every time.
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(TakeSlice(*store, taken[k]), k);
  // Only the object that is no slice is left, and it is never handed out.
  CRecycledCountedObjectPtr fifth;
  EXPECT_EQ(TakeSlice(*store, fifth), -99);
  EXPECT_EQ(store->GetPooledCount(), 1);

  // Returned in the order 3, 1, 2: handed out again as 1, 2, 3.
  taken[3].Clear();
  taken[1].Clear();
  taken[2].Clear();
  CRecycledCountedObjectPtr again[3];
  // taken[0] still holds slice 0, so the lowest free slice is 1 and the expected value is k + 1.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(TakeSlice(*store, again[k]), k + 1);
  // Slice 1 comes back before 2 and 3 are free again: it goes out first.
  again[0].Clear();
  again[2].Clear();
  again[1].Clear();
  // All three slices are free again by now, returned in the order 1, 3, 2.
  EXPECT_EQ(TakeSlice(*store, again[0]), 1);
  EXPECT_EQ(TakeSlice(*store, again[1]), 2);
  EXPECT_EQ(TakeSlice(*store, again[2]), 3);

  // Slice 0 is in taken and slices 1 to 3 are in again, which leaves only the object without a
  // slice.
  EXPECT_EQ(store->GetPooledCount(), 1);
  // Most entries of taken were cleared before; clearing them again must not change the count of
  // five.
  for (auto& object : taken) object.Clear();
  for (auto& object : again) object.Clear();
  EXPECT_EQ(store->GetPooledCount(), 5);
  store->EmptyPool();
}

}  // namespace
