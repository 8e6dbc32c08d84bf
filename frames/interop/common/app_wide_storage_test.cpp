#include "base/testing/test_sync.h"
#include "frames/interop/common/app_wide_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// One storage per test: each test names its own class.
template <int N>
class UStored : public virtual CCountedObject {
 public:
  static inline std::atomic<int32_t> made{0};
  static inline std::atomic<int32_t> destroyed{0};

  // A non-zero failure is thrown as the construction's result code.
  explicit UStored(int32_t value, int32_t failure = 0) : mValue(value) {
    if (failure != 0) throw failure;
    made.fetch_add(1);
  }
  ~UStored() override { destroyed.fetch_add(1); }

  int32_t mValue;
};

TEST(AppWideStorage, ObjectSitsOnTheFirst32ByteBoundaryAtLeast32BytesIn) {
  EXPECT_EQ(AppWideObjectAddress(0x1000), 0x1020u);  // block on a boundary: 32 in
  EXPECT_EQ(AppWideObjectAddress(0x1001), 0x1040u);  // one past: 63 in
  EXPECT_EQ(AppWideObjectAddress(0x101F), 0x1040u);
  EXPECT_EQ(AppWideObjectAddress(0x1020), 0x1040u);
}

TEST(AppWideStorage, SharesOneObjectAndDestroysItInPlaceAfterTheLastRelease) {
  using Storage = TSingletonAppWideStorage<UStored<1>>;
  EXPECT_EQ(Storage::Find(), nullptr);  // finding makes nothing
  EXPECT_EQ(Storage::State(), kAppWideStorageEmpty);

  CCountedPtr<UStored<1>> first;
  ASSERT_EQ(Storage::GetOrCreate(first, 7), kResultSuccess);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mValue, 7);
  EXPECT_EQ(Storage::State(), 2);  // one reference
  const uintptr_t block = Storage::Block();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.Get()), AppWideObjectAddress(block));
  EXPECT_EQ(*reinterpret_cast<uint64_t*>(AppWideObjectAddress(block) - 16), block);

  CCountedPtr<UStored<1>> second;
  ASSERT_EQ(Storage::GetOrCreate(second, 99), kResultSuccess);  // arguments unused now
  EXPECT_EQ(second.Get(), first.Get());
  EXPECT_EQ(second->mValue, 7);
  CCountedPtr<UStored<1>> third = Storage::Find();
  EXPECT_EQ(third.Get(), first.Get());
  EXPECT_EQ(Storage::State(), 4);
  EXPECT_EQ(first->GetReferenceCount(), 3);
  EXPECT_EQ(UStored<1>::made.load(), 1);

  third.Clear();
  second.Clear();
  EXPECT_EQ(UStored<1>::destroyed.load(), 0);
  first.Clear();
  EXPECT_EQ(UStored<1>::destroyed.load(), 1);
  EXPECT_EQ(Storage::State(), kAppWideStorageEmpty);
  EXPECT_EQ(Storage::Find(), nullptr);

  // A fresh object in the same block.
  CCountedPtr<UStored<1>> again;
  ASSERT_EQ(Storage::GetOrCreate(again, 8), kResultSuccess);
  EXPECT_EQ(again->mValue, 8);
  EXPECT_EQ(Storage::Block(), block);
  EXPECT_EQ(UStored<1>::made.load(), 2);
  again.Clear();
  EXPECT_EQ(UStored<1>::destroyed.load(), 2);
}

TEST(AppWideStorage, FailedConstructionLeavesTheStorageEmptyForTheNextCaller) {
  using Storage = TSingletonAppWideStorage<UStored<2>>;
  CCountedPtr<UStored<2>> kept(nullptr);
  EXPECT_EQ(Storage::GetOrCreate(kept, 1, 0x8BF50001), static_cast<UlqResult>(0x8BF50001));
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(Storage::State(), kAppWideStorageEmpty);
  EXPECT_EQ(Storage::GetOrCreate(kept, 1, 0), kResultSuccess);
  EXPECT_NE(kept, nullptr);
  kept.Clear();
  EXPECT_EQ(Storage::State(), kAppWideStorageEmpty);
}

TEST(AppWideStorage, EveryHolderOfTheVariableSharesTheBlock) {
  using Storage = TSingletonAppWideStorage<UStored<3>>;
  const uintptr_t block = Storage::Block();
  ASSERT_NE(block, 0u);
  const std::string subName = Storage::SubName();
  EXPECT_EQ(subName.rfind("TSignatureIDString<class ", 0), 0u) << subName;
  EXPECT_TRUE(subName.ends_with("UStored<3> >::Get")) << subName;
  // Another module attaches by the same name and sub-name; its factory is
  // never run because the block exists.
  CAppVariable other(kAppWideStorageVariableName, [](void** value) { *value = nullptr; },
                     [](void** value) {}, Storage::SubName());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(other.GetValue()), block);
}

TEST(AppWideStorage, ConcurrentFirstCallersShareOneConstruction) {
  using Storage = TSingletonAppWideStorage<UStored<4>>;
  constexpr int kThreads = 8;
  CTestLatch start(kThreads);
  std::vector<CCountedPtr<UStored<4>>> held(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      EXPECT_EQ(Storage::GetOrCreate(held[i], i), kResultSuccess);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(UStored<4>::made.load(), 1);
  for (const auto& p : held) EXPECT_EQ(p.Get(), held[0].Get());
  EXPECT_EQ(Storage::State(), kThreads + 1);

  // Releases from all threads at once: exactly one destroys.
  CTestLatch stop(kThreads);
  threads.clear();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      stop.arrive_and_wait();
      held[i].Clear();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(UStored<4>::destroyed.load(), 1);
  EXPECT_EQ(Storage::State(), kAppWideStorageEmpty);
}

}  // namespace
