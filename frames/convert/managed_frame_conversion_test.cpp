#include "frames/convert/managed_frame_conversion.h"

#include <gtest/gtest.h>

#include "frames/abstract_frame.h"
#include "frames/abstract_frame_store.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace {

using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;

constexpr char kStoreTag[] = "CManagedFrameConversion::ChangeDestFrameStore";

CAbstractFrameSpec Nv12(int32_t width = 64, int32_t height = 32) {
  return MemorySpec(PictureTraits(kFormatNV12, width, height));
}

struct ManagedConversionTest : ::testing::Test {
  CMemoryHub memory;
  const CImageConversionPars transform{};

  CManagedFrameConversion Make(const CAbstractFrameSpec& spec, CManagedFrameStoreMode mode,
                               CAbstractFrameStore* store = nullptr,
                               const CAbstractFrameConverterPtr& converter = nullptr) {
    return CManagedFrameConversion(memory.hub, spec, mode, kAliasKindAliasOrBlit, kOpKindAssignOrConstruct, store,
                                   converter, transform);
  }
  CAbstractFrameStorePtr NewStore(const CAbstractFrameSpec& spec) {
    return new CAbstractFrameStore(spec, memory.devices, "Test store");
  }
  CAbstractFrameConverterPtr NewConverter() {
    return new CAbstractFrameConverter(memory.devices, CRelayLoggerPtr(memory.logger.Get()));
  }
};

// Made without a converter, a conversion runs on the hub's; a given one is
// used instead, and setting none goes back to the hub's.
TEST_F(ManagedConversionTest, ConverterIsTheHubsUnlessOneIsGiven) {
  CManagedFrameConversion conversion = Make(Nv12(), kManagedStoreGiven);
  EXPECT_EQ(conversion.GetConverter().Get(), memory.hub->GetConverter().Get());
  EXPECT_EQ(conversion.mSource.mSpec, GetDefaultConversionSpec());
  EXPECT_EQ(conversion.mDest.mSpec, Nv12());
  EXPECT_EQ(conversion.mAliasingTimeout, -1);

  const CAbstractFrameConverterPtr other = NewConverter();
  conversion.SetConverter(other);
  EXPECT_EQ(conversion.GetConverter().Get(), other.Get());
  conversion.SetConverter(nullptr);
  EXPECT_EQ(conversion.GetConverter().Get(), memory.hub->GetConverter().Get());

  conversion.UpdateDest(Nv12(), kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr, other);
  EXPECT_EQ(conversion.GetConverter().Get(), other.Get());
  conversion.UpdateDest(Nv12(), kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr, nullptr);
  EXPECT_EQ(conversion.GetConverter().Get(), other.Get());  // none given: unchanged
}

// Mode 1 keeps the caller's store; without a mode nothing changes.
TEST_F(ManagedConversionTest, GivenStoreModeTakesTheCallersStore) {
  const CAbstractFrameStorePtr first = NewStore(Nv12());
  const CAbstractFrameStorePtr second = NewStore(Nv12());
  CManagedFrameConversion conversion = Make(Nv12(), kManagedStoreGiven, first.Get());
  EXPECT_EQ(conversion.GetStoreMode(), kManagedStoreGiven);
  EXPECT_EQ(conversion.mDest.mStore.Get(), first.Get());

  conversion.ChangeDestFrameStore(kManagedStoreUnchanged, second.Get());
  EXPECT_EQ(conversion.mDest.mStore.Get(), first.Get());

  // Same spec: mode 0 leaves the store, mode 1 with another store swaps it.
  conversion.UpdateDest(Nv12(), kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, second.Get(), nullptr);
  EXPECT_EQ(conversion.mDest.mStore.Get(), first.Get());
  conversion.UpdateDest(Nv12(), kManagedStoreGiven, kAliasKindNone, kOpKindNone, second.Get(), nullptr);
  EXPECT_EQ(conversion.mDest.mStore.Get(), second.Get());
  conversion.ChangeDestFrameStore(kManagedStoreGiven, nullptr);
  EXPECT_FALSE(conversion.mDest.mStore);

  // A mode out of range changes neither the store nor the mode.
  conversion.ChangeDestFrameStore(CManagedFrameStoreMode(7), first.Get());
  EXPECT_FALSE(conversion.mDest.mStore);
  EXPECT_EQ(conversion.GetStoreMode(), kManagedStoreGiven);
}

// Mode 2 makes a store of the destination spec on the converter's device
// set, keeps it while the frame spec stays, and makes a new one when it changes.
TEST_F(ManagedConversionTest, OwnStoreModeFollowsTheDestinationSpec) {
  CManagedFrameConversion conversion = Make(Nv12(), kManagedStoreOwn);
  ASSERT_TRUE(conversion.mDest.mStore);
  const CAbstractFrameStorePtr own = conversion.mDest.mStore;
  EXPECT_EQ(own->GetSpec(), Nv12());
  EXPECT_STREQ(own->GetName(), "CManagedFrameConversion store");
  EXPECT_EQ(own->GetReferenceCount(), 2);  // the conversion's and ours: not shared with the converter

  conversion.ChangeDestFrameStore(kManagedStoreUnchanged, nullptr);
  EXPECT_EQ(conversion.mDest.mStore.Get(), own.Get());
  conversion.UpdateDest(Nv12(), kManagedStoreUnchanged, kAliasKindBlit, kOpKindAssign, nullptr, nullptr);
  EXPECT_EQ(conversion.mDest.mStore.Get(), own.Get());
  EXPECT_EQ(conversion.mSource.mKind, kAliasKindBlit);
  EXPECT_EQ(conversion.mDest.mKind, kOpKindAssign);

  conversion.UpdateDest(Nv12(32, 16), kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr, nullptr);
  ASSERT_TRUE(conversion.mDest.mStore);
  EXPECT_NE(conversion.mDest.mStore.Get(), own.Get());
  EXPECT_EQ(conversion.mDest.mStore->GetSpec(), Nv12(32, 16));
  EXPECT_EQ(conversion.mSource.mKind, kAliasKindBlit);  // kinds 0 keep the current ones

  // A given mode chooses anew even for the same spec.
  const CAbstractFrameStorePtr second = conversion.mDest.mStore;
  conversion.ChangeDestFrameStore(kManagedStoreOwn, nullptr);
  EXPECT_NE(conversion.mDest.mStore.Get(), second.Get());

  // A destination without spec has no store.
  conversion.UpdateDest(GetDefaultConversionSpec(), kManagedStoreUnchanged, kAliasKindNone, kOpKindNone, nullptr,
                        nullptr);
  EXPECT_FALSE(conversion.mDest.mStore);
}

// Mode 3 asks the converter in use for its shared store of the frame spec.
TEST_F(ManagedConversionTest, SharedStoreModeAsksTheConverterInUse) {
  CManagedFrameConversion conversion = Make(Nv12(), kManagedStoreShared);
  ASSERT_TRUE(conversion.mDest.mStore);
  EXPECT_EQ(conversion.mDest.mStore.Get(), memory.hub->GetConverter()->GetFrameStore(Nv12(), nullptr).Get());

  const CAbstractFrameConverterPtr other = NewConverter();
  conversion.UpdateDest(Nv12(), kManagedStoreShared, kAliasKindNone, kOpKindNone, nullptr, other);
  // Same spec and mode: the store is not chosen again.
  EXPECT_EQ(conversion.mDest.mStore.Get(), memory.hub->GetConverter()->GetFrameStore(Nv12(), nullptr).Get());
  conversion.ChangeDestFrameStore(kManagedStoreShared, nullptr);
  EXPECT_EQ(conversion.mDest.mStore.Get(), other->GetFrameStore(Nv12(), nullptr).Get());
  EXPECT_NE(conversion.mDest.mStore.Get(), memory.hub->GetConverter()->GetFrameStore(Nv12(), nullptr).Get());
}

// Failures to get a store are logged and leave none.
TEST_F(ManagedConversionTest, StoresThatCannotBeHadAreLoggedAndLeaveNone) {
  // No device serves a spec on a type the memory set cannot spawn.
  const CAbstractFrameSpec foreign(kFrameTypeCuda, nullptr, PictureTraits(kFormatNV12, 64, 32));
  const size_t before = memory.logger->Count();
  CManagedFrameConversion own = Make(foreign, kManagedStoreOwn);
  EXPECT_FALSE(own.mDest.mStore);
  EXPECT_EQ(own.GetStoreMode(), kManagedStoreOwn);
  CManagedFrameConversion shared = Make(foreign, kManagedStoreShared);
  EXPECT_FALSE(shared.mDest.mStore);

  std::vector<CRecordedLine> ours;
  const auto lines = memory.logger->Lines();
  for (size_t i = before; i < lines.size(); ++i)
    if (lines[i].function == kStoreTag) ours.push_back(lines[i]);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].level, kLogError);
  EXPECT_EQ(ours[0].text, std::string("Cannot create own frame store, error -2147467261 (") +
                              ResultName(kResultPointer) + ").");
  EXPECT_EQ(ours[1].level, kLogError);
  EXPECT_EQ(ours[1].text, "Cannot obtain temp frame store!");
}

// The other constructors: a copied source, a copied destination whose store
// mode 1 keeps, and a whole request with store mode 1.
TEST_F(ManagedConversionTest, OtherConstructorsCopyTheirParts) {
  const CAbstractFrameStorePtr store = NewStore(Nv12());
  const CAbstractFrameConversionSource source(kAliasKindAlias, Nv12(32, 16));
  CManagedFrameConversion a(memory.hub, source, Nv12(), kManagedStoreGiven, kOpKindConstruct, store.Get(), nullptr,
                            transform);
  EXPECT_EQ(a.mSource.mSpec, Nv12(32, 16));
  EXPECT_EQ(a.mSource.mKind, kAliasKindAlias);
  EXPECT_EQ(a.mDest.mKind, kOpKindConstruct);
  EXPECT_EQ(a.mDest.mStore.Get(), store.Get());

  const CAbstractFrameConversionDest dest(kOpKindAssign, Nv12(), store.Get());
  CManagedFrameConversion b(memory.hub, dest, kManagedStoreGiven, kAliasKindBlit, nullptr, transform);
  EXPECT_EQ(b.mDest.mStore.Get(), store.Get());
  EXPECT_EQ(b.mSource.mKind, kAliasKindBlit);
  CManagedFrameConversion c(memory.hub, dest, kManagedStoreOwn, kAliasKindBlit, nullptr, transform);
  ASSERT_TRUE(c.mDest.mStore);
  EXPECT_NE(c.mDest.mStore.Get(), store.Get());

  CManagedFrameConversion d(memory.hub, a, nullptr);
  EXPECT_EQ(CAbstractFrameConversion::Compare(d, a), 0);
  EXPECT_EQ(d.GetStoreMode(), kManagedStoreGiven);
  EXPECT_EQ(d.GetConverter().Get(), memory.hub->GetConverter().Get());

  // UpdateDestFrom: the part's store in mode 1, or no store change without one.
  c.UpdateDestFrom(dest, kAliasKindNone, nullptr);
  EXPECT_EQ(c.mDest.mStore.Get(), store.Get());
  EXPECT_EQ(c.GetStoreMode(), kManagedStoreGiven);
  EXPECT_EQ(c.mDest.mKind, kOpKindAssign);

  const CAbstractFrameConverterPtr other = NewConverter();
  CManagedFrameConversion e = Make(Nv12(), kManagedStoreOwn);
  e.AssignFrom(a, other);
  EXPECT_EQ(CAbstractFrameConversion::Compare(e, a), 0);
  EXPECT_EQ(e.GetStoreMode(), kManagedStoreGiven);
  EXPECT_EQ(e.GetConverter().Get(), other.Get());
}

// Convert hands the destination to the holder only on success.
TEST_F(ManagedConversionTest, ConvertReplacesTheHeldFrameOnlyOnSuccess) {
  memory_hub_test::CMemoryCopyEnabled copies;
  const CCountedPtr<CAbstractFrame> source = memory.hub->GetConverter()->GetDeviceSet()->MakeFrame(Nv12());
  ASSERT_TRUE(source);

  CManagedFrameConversion conversion(memory.hub, Nv12(), kManagedStoreOwn, kAliasKindBlit, kOpKindAssignOrConstruct,
                                     nullptr, nullptr, transform);
  CCountedPtr<CAbstractFrame> holder;
  ASSERT_EQ(conversion.Convert(source, holder, "Managed", nullptr), kResultSuccess);
  ASSERT_TRUE(holder);
  EXPECT_NE(holder.Get(), source.Get());
  EXPECT_EQ(static_cast<CRemoteVideoFrameStore*>(conversion.mDest.mStore.Get()), holder->GetStore().Get());

  // Re-targeted to a layout no step converts into: the holder keeps its frame.
  const CCountedPtr<CAbstractFrame> kept = holder;
  conversion.UpdateDest(MemorySpec(PictureTraits(kFormatNV12Tiled64x32, 64, 32)), kManagedStoreUnchanged,
                        kAliasKindNone, kOpKindNone, nullptr, nullptr);
  EXPECT_LT(conversion.Convert(source, holder, "Managed", nullptr), 0);
  EXPECT_EQ(holder.Get(), kept.Get());
}

// A hub without converter leaves the conversion without one: it cannot run.
TEST(ManagedConversion, WithoutConverterNothingRuns) {
  const UAbstractHubPtr hub(new UAbstractHub(nullptr, nullptr));
  CManagedFrameConversion conversion(hub, Nv12(), kManagedStoreShared, kAliasKindBlit, kOpKindAssign, nullptr,
                                     nullptr, CImageConversionPars());
  EXPECT_FALSE(conversion.GetConverter());
  EXPECT_FALSE(conversion.mDest.mStore);
  CCountedPtr<CAbstractFrame> holder;
  EXPECT_EQ(conversion.Convert(nullptr, holder, nullptr, nullptr), kResultPointer);
}

}  // namespace
