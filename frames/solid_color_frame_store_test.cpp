#include "frames/solid_color_frame_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atoms/testing/atom_vectors.h"
#include "base/testing/durations.h"
#include "frames/abstract_frame.h"
#include "frames/memory/memory_buffer_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace {

using atom_test::ReadVectors;
using memory_hub_test::CMemoryCopyEnabled;
using memory_hub_test::CMemoryHub;
using memory_hub_test::GetMemoryCopyCount;
using memory_hub_test::MemorySpec;

constexpr char kClearFrameTag[] = "TSolidColorFrameStore<class CAbstractFrameStore>::ClearFrame";

// A store on a clock the test sets.
class CClockedStore : public TSolidColorFrameStore<> {
 public:
  CClockedStore(const UAbstractHubPtr& hub, const CAbstractFrameSpec& spec, int64_t refreshAge, int64_t refreshGap,
                const int64_t* clock)
      : TSolidColorFrameStore(hub, spec, CColor4F(1, 1, 1, 1), "Clocked", refreshAge, refreshGap), mClock(clock) {}

 protected:
  int64_t Now() const override { return *mClock; }

 private:
  const int64_t* mClock;
};

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Every byte of the plane's allocation follows the repeating element.
::testing::AssertionResult PlaneHolds(const CImageBufferSpec& picture, int32_t plane,
                                      const std::vector<uint8_t>& element) {
  const uint8_t* bytes = picture.GetPlane(plane);
  const int64_t size = picture.GetPlaneAllocationSize(plane, 0, 0);
  if (bytes == nullptr || size <= 0) return ::testing::AssertionFailure() << "plane " << plane << " missing";
  for (int64_t i = 0; i < size; ++i) {
    const uint8_t want = element[size_t(i) % element.size()];
    if (bytes[i] != want) {
      return ::testing::AssertionFailure() << "plane " << plane << " byte " << i << " is " << int32_t(bytes[i])
                                           << ", not " << int32_t(want);
    }
  }
  return ::testing::AssertionSuccess();
}

// The first byte of plane 0 of a frame, read or written under a map.
uint8_t FirstByte(const CCountedPtr<CAbstractFrame>& frame) {
  CFrameMapLock map;
  frame->Map(map, kMapModeRead, -1);
  return map ? map.GetMapping().GetPlane(0)[0] : 0;
}
void Scribble(const CCountedPtr<CAbstractFrame>& frame) {
  CFrameMapLock map;
  frame->Map(map, kMapModeWrite, -1);
  if (map) map.GetMapping().GetPlane(0)[0] = 0x5A;
}

// The solid frame and a store frame, filled through the converter, hold the
// colour as the textbook formulas give it, for every 8-bit memory format,
// matrix and range (testdata).
TEST(SolidColorFrameStore, FillsHoldTheColourOfTheTextbookFormulas) {
  CMemoryHub memory;
  CMemoryCopyEnabled copies;
  const auto lines = ReadVectors("solid_color_fill_vectors", "fill", 11, false);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    const auto& f = line.fields;
    SCOPED_TRACE(f[0] + " matrix " + f[1] + " full " + f[2] + " colour " + f[3] + " " + f[4] + " " + f[5] + " " +
                 f[6]);
    CImageTraits traits = PictureTraits(std::stoi(f[0]), 16, 8);
    traits.mColorSpec = CColorSpec(5, 2, 2, uint32_t(std::stoi(f[1])), f[2] == "1");
    const CColor4F color(std::stof(f[3]), std::stof(f[4]), std::stof(f[5]), std::stof(f[6]));
    CSolidColorFrameStorePtr store;
    ASSERT_EQ(MakeSolidColorFrameStore(store, memory.hub, MemorySpec(traits), color, "Fill", 0, 0), kResultSuccess);

    const CCountedPtr<CAbstractFrame> frame = store->TakeFrame(true);
    ASSERT_TRUE(frame);
    CFrameMapLock map;
    frame->Map(map, kMapModeRead, -1);
    ASSERT_TRUE(map);
    for (int32_t plane = 0; plane < 4; ++plane) {
      if (f[7 + plane] == "-") continue;
      const std::vector<uint8_t> element = HexBytes(f[7 + plane]);
      EXPECT_TRUE(PlaneHolds(store->GetSolidFrame()->GetBufferSpec(), plane, element));
      EXPECT_TRUE(PlaneHolds(map.GetMapping(), plane, element));
    }
  }
}

// The fill request is the same for every store: the store's spec from the
// memory frame, alias or blit into the given frame, scaling and colours
// approximate, on the hub's converter.
TEST(SolidColorFrameStore, FillRequestAndSolidFrame) {
  CMemoryHub memory;
  const CAbstractFrameSpec spec = MemorySpec(PictureTraits(kFormatNV12, 16, 8));
  CSolidColorFrameStorePtr store;
  ASSERT_EQ(MakeSolidColorFrameStore(store, memory.hub, spec, CColor4F(0, 0, 0, 1), "Request", 0, 0),
            kResultSuccess);
  const CManagedFrameConversion& fill = store->GetFillConversion();
  EXPECT_EQ(fill.GetConverter().Get(), memory.hub->GetConverter().Get());
  EXPECT_EQ(fill.GetStoreMode(), kManagedStoreGiven);
  EXPECT_FALSE(fill.mDest.mStore);
  EXPECT_EQ(fill.mDest.mSpec, spec);
  EXPECT_EQ(fill.mSource.mKind, kAliasKindAliasOrBlit);
  EXPECT_EQ(fill.mDest.mKind, kOpKindAssign);
  EXPECT_EQ(fill.mTransform.GetScaling(), kScalingAuto);
  EXPECT_TRUE(fill.mTransform.IsApproxColorsOK());
  EXPECT_TRUE(fill.mTransform.IsApproxScalingOK());

  const CAbstractFrameSpec& solid = store->GetSolidFrame()->GetSpec();
  EXPECT_EQ(solid.GetFrameType(), kFrameTypeMemoryBuffer);
  EXPECT_EQ(solid.GetMapMode(), kMapModeReadWrite);
  EXPECT_EQ(solid.GetSubtype(), kFrameSubtypeDefault);
  EXPECT_EQ(solid.GetAdapterID().Get(), GetMemoryBufferAdapterID().Get());
  EXPECT_EQ(CAbstractFrameSpec::CompareImageTraits(solid.GetTraits(), spec.GetTraits()), 0);
  EXPECT_EQ(store->GetClearDeadline(), 0);
  EXPECT_EQ(store->GetLastRefresh(), 0);
}

struct SolidColorRefreshTest : ::testing::Test {
  CMemoryHub memory;
  CMemoryCopyEnabled copies;
  int64_t now = 100 * kSecond;

  CCountedPtr<CClockedStore> Make(int64_t age, int64_t gap) {
    return new CClockedStore(memory.hub, MemorySpec(PictureTraits(kFormatNV12, 16, 8)), age, gap, &now);
  }
  // Takes a pooled frame (none made) and reports whether it was refilled:
  // the frame is scribbled on before it goes back.
  static bool TakeRefilled(CClockedStore& store, CCountedPtr<CAbstractFrame>* keep = nullptr) {
    const int32_t before = GetMemoryCopyCount();
    CCountedPtr<CAbstractFrame> frame = store.TakeFrame(false);
    EXPECT_TRUE(frame);
    if (!frame) return false;
    const bool refilled = GetMemoryCopyCount() != before;
    EXPECT_EQ(FirstByte(frame), refilled ? 0xEB : 0x5A);  // white luma, or the scribble
    Scribble(frame);
    if (keep != nullptr) *keep = frame;
    return refilled;
  }
  // Makes n new frames (each filled once), scribbled and back in the pool.
  static void Pool(CClockedStore& store, int32_t n) {
    std::vector<CCountedPtr<CAbstractFrame>> frames;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t before = GetMemoryCopyCount();
      frames.push_back(store.TakeFrame(true));
      ASSERT_TRUE(frames.back());
      EXPECT_EQ(GetMemoryCopyCount(), before + 1);
      Scribble(frames.back());
    }
  }
};

// Without deadline and refresh age a store fills each new frame once and
// hands pooled frames out as they are.
TEST_F(SolidColorRefreshTest, WithoutRefreshOnlyNewFramesAreFilled) {
  const CCountedPtr<CClockedStore> store = Make(0, 0);
  Pool(*store, 1);
  EXPECT_FALSE(TakeRefilled(*store));
  now += 100 * kSecond;
  EXPECT_FALSE(TakeRefilled(*store));
  EXPECT_EQ(store->GetLastRefresh(), 0);
}

// Until the clear deadline every frame taken is refilled, pooled or new; a
// deadline is only ever extended. Without a pooled frame and without leave
// to make one, the answer is null even then.
TEST_F(SolidColorRefreshTest, UntilTheClearDeadlineEveryTakeRefills) {
  const CCountedPtr<CClockedStore> store = Make(0, 0);
  EXPECT_FALSE(store->TakeFrame(false));
  store->ExtendClearDeadline(now + kSecond);
  store->ExtendClearDeadline(now + kSecond / 2);
  EXPECT_EQ(store->GetClearDeadline(), now + kSecond);
  EXPECT_FALSE(store->TakeFrame(false));

  Pool(*store, 1);
  EXPECT_TRUE(TakeRefilled(*store));
  now += kSecond - 1;
  EXPECT_TRUE(TakeRefilled(*store));
  now += 1;  // the deadline itself is past
  EXPECT_FALSE(TakeRefilled(*store));
  store->ExtendClearDeadline(now + 2 * kSecond);
  EXPECT_TRUE(TakeRefilled(*store));
}

// A take for a full overdraw skips the refill and the refresh of a pooled
// frame even before the clear deadline and with every frame due for a
// refresh, while a new frame is still filled; a plain take refills as ever.
TEST_F(SolidColorRefreshTest, ATakeToOverdrawRefillsOnlyNewFrames) {
  const CCountedPtr<CClockedStore> store = Make(kSecond, 0);
  store->ExtendClearDeadline(now + kSecond);
  {
    const int32_t before = GetMemoryCopyCount();
    const CCountedPtr<CAbstractFrame> made = store->TakeFrameToOverdraw(true);
    ASSERT_TRUE(made);
    EXPECT_EQ(GetMemoryCopyCount(), before + 1);
    EXPECT_EQ(FirstByte(made), 0xEB);
    Scribble(made);
  }
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t before = GetMemoryCopyCount();
    const CCountedPtr<CAbstractFrame> pooled = store->TakeFrameToOverdraw(false);
    ASSERT_TRUE(pooled);
    EXPECT_EQ(GetMemoryCopyCount(), before);
    EXPECT_EQ(FirstByte(pooled), 0x5A);
    EXPECT_EQ(pooled->GetTimeStamp(), 0);
    now += 2 * kSecond;  // past the deadline, the frame due for a refresh
  }
  EXPECT_EQ(store->GetLastRefresh(), 0);
  EXPECT_TRUE(TakeRefilled(*store));
}

// With refresh age 4 s and gap 0.3 s: one refresh per gap for the whole
// store, and only of a frame whose last refresh is at least 4 s old (or that
// never had one, which the refresh stamps).
TEST_F(SolidColorRefreshTest, PeriodicRefreshIsLimitedByAgeAndGap) {
  const int64_t age = 4 * kSecond, gap = 3 * kSecond / 10;
  const CCountedPtr<CClockedStore> store = Make(age, gap);
  Pool(*store, 2);

  // Both frames are unstamped; two takes 0.1 s apart refresh only one.
  CCountedPtr<CAbstractFrame> first, second;
  EXPECT_TRUE(TakeRefilled(*store, &first));
  EXPECT_EQ(first->GetTimeStamp(), now);
  EXPECT_EQ(store->GetLastRefresh(), now);
  now += kSecond / 10;
  EXPECT_FALSE(TakeRefilled(*store, &second));
  EXPECT_EQ(second->GetTimeStamp(), 0);
  first.Clear();
  second.Clear();

  // After the gap the next check may refresh; the unstamped frame is
  // refreshed, the one stamped 0.3 s ago is not.
  const int64_t firstStamp = now - kSecond / 10;
  now = firstStamp + gap;
  int32_t refreshed = 0;
  for (int32_t i = 0; i < 2; ++i) {
    CCountedPtr<CAbstractFrame> a, b;
    const bool one = TakeRefilled(*store, &a);
    const bool two = TakeRefilled(*store, &b);
    refreshed += one + two;
    EXPECT_LE(one + two, 1);
    now += gap;
  }
  EXPECT_EQ(refreshed, 1);

  // Every frame is stamped now; 3 s later nothing is old enough, 4 s after
  // its stamp a frame is refreshed again.
  now = firstStamp + 3 * kSecond;
  {
    CCountedPtr<CAbstractFrame> a, b;
    EXPECT_FALSE(TakeRefilled(*store, &a));
    EXPECT_FALSE(TakeRefilled(*store, &b));
  }
  now = firstStamp + age + kSecond;  // both stamps are at least 4 s old
  {
    CCountedPtr<CAbstractFrame> a, b;
    EXPECT_NE(TakeRefilled(*store, &a), TakeRefilled(*store, &b));  // one per gap
  }
}

// A fill that fails is logged and the frame is handed out anyway.
TEST(SolidColorFrameStore, AFailedFillIsLoggedAndTheFrameHandedOut) {
  CMemoryHub memory;
  memory_hub_test::CMemoryCopyFails failing;
  CSolidColorFrameStorePtr store;
  ASSERT_EQ(MakeSolidColorFrameStore(store, memory.hub, MemorySpec(PictureTraits(kFormatNV12, 16, 8)),
                                     CColor4F(0, 0, 0, 1), "Unfilled", 0, 0),
            kResultSuccess);
  EXPECT_TRUE(store->TakeFrame(true));
  std::vector<CRecordedLine> ours;
  for (const auto& line : memory.logger->Lines())
    if (line.function == kClearFrameTag) ours.push_back(line);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].level, kLogError);
  EXPECT_EQ(ours[0].text, "Error " + std::to_string(int32_t(kResultNotImpl)) + " (" + ResultName(kResultNotImpl) +
                              ") obtaining a solid-color frame.");

  // Neither an empty holder nor a non-frame is touched.
  CRecycledCountedObjectPtr empty;
  store->ClearFrame(empty);
  EXPECT_FALSE(empty);
}

// Stores that cannot be made answer their code and leave the pointer alone.
TEST(SolidColorFrameStore, CreationFailuresAreResultCodes) {
  CMemoryHub memory;
  const CAbstractFrameSpec spec = MemorySpec(PictureTraits(kFormatNV12, 16, 8));
  CSolidColorFrameStorePtr kept;
  ASSERT_EQ(MakeSolidColorFrameStore(kept, memory.hub, spec, CColor4F(), "Kept", 0, 0), kResultSuccess);
  CSolidColorFrameStorePtr store = kept;

  EXPECT_EQ(MakeSolidColorFrameStore(store, nullptr, spec, CColor4F(), "No hub", 0, 0), kResultPointer);
  // A hub with a device set but no converter (no statics).
  const UAbstractHubPtr bare(new UAbstractHub(nullptr, memory.devices));
  ASSERT_FALSE(bare->GetConverter());
  EXPECT_EQ(MakeSolidColorFrameStore(store, bare, spec, CColor4F(), "No converter", 0, 0), kResultPointer);
  // No device serves the frame spec.
  const CAbstractFrameSpec foreign(kFrameTypeCuda, nullptr, PictureTraits(kFormatNV12, 16, 8));
  EXPECT_EQ(MakeSolidColorFrameStore(store, memory.hub, foreign, CColor4F(), "No device", 0, 0), kResultPointer);
  EXPECT_EQ(store.Get(), kept.Get());
}

}  // namespace
