#include "frames/video_inset_frame_store_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/testing/memory_hub.h"
#include "media/testing/picture_traits.h"

namespace {

using memory_hub_test::CMemoryCopyEnabled;
using memory_hub_test::CMemoryHub;
using memory_hub_test::MemorySpec;

constexpr char kConstructedTag[] = "CVideoInsetFrameStoreCache::CVideoInsetFrameStoreCache";
constexpr char kDestructedTag[] = "CVideoInsetFrameStoreCache::~CVideoInsetFrameStoreCache";

CAbstractFrameSpec Output(int32_t width = 32, int32_t height = 16) {
  return MemorySpec(PictureTraits(kFormatNV12, width, height));
}

std::vector<CRecordedLine> LinesOf(const CRecordingLogger& logger, const std::string& function) {
  std::vector<CRecordedLine> lines;
  for (const auto& line : logger.Lines())
    if (line.function == function) lines.push_back(line);
  return lines;
}

// One store per key: the first ask makes one, equal asks get it again, and
// a change of any part of the key (spec, either value, the integer) makes a
// new one. The stores carry the cache's refresh settings and a clear
// deadline five seconds after they were made.
TEST(VideoInsetFrameStoreCache, OneStorePerOutputSpecAndKey) {
  CMemoryHub memory;
  const CVideoInsetFrameStoreCachePtr cache(new CVideoInsetFrameStoreCache(memory.hub));
  cache->SetRefreshAge(4000000000);
  EXPECT_EQ(cache->GetRefreshGap(), 300000000);

  int32_t rotation = 0;
  const int64_t before = UTimeBase::Now();
  const CSolidColorFrameStorePtr first = cache->GetStore(Output(), 0.0, &rotation, 0.0);  // the start key too
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetSpec(), Output());
  EXPECT_STREQ(first->GetName(), "CVideoInsetFrameStoreCache store");
  EXPECT_EQ(first->GetRefreshAge(), 4000000000);
  EXPECT_EQ(first->GetRefreshGap(), 300000000);
  EXPECT_GE(first->GetClearDeadline(), before + 5000000000);
  EXPECT_LE(first->GetClearDeadline(), UTimeBase::Now() + 5000000000);
  EXPECT_EQ(cache->GetStore(Output(), 0.0, &rotation, 0.0).Get(), first.Get());

  CSolidColorFrameStorePtr previous = first;
  auto expectNew = [&](const CAbstractFrameSpec& spec, double b, int32_t integer, double a) {
    const CSolidColorFrameStorePtr store = cache->GetStore(spec, b, &integer, a);
    ASSERT_TRUE(store);
    EXPECT_NE(store.Get(), previous.Get());
    EXPECT_EQ(cache->GetStore(spec, b, &integer, a).Get(), store.Get());
    previous = store;
  };
  expectNew(Output(), 0.0, 90, 0.0);
  expectNew(Output(), 0.5, 90, 0.0);
  expectNew(Output(), 0.5, 90, 1.25);
  expectNew(Output(64, 16), 0.5, 90, 1.25);

  // A NaN never equals itself: every ask makes a new store.
  for (int32_t i = 0; i < 2; ++i) {
    const CSolidColorFrameStorePtr store = cache->GetStore(Output(), NAN, &rotation, 0.0);
    ASSERT_TRUE(store);
    EXPECT_NE(store.Get(), previous.Get());
    previous = store;
  }
  const CSolidColorFrameStorePtr a = cache->GetStore(Output(), 0.0, &rotation, NAN);
  EXPECT_NE(cache->GetStore(Output(), 0.0, &rotation, NAN).Get(), a.Get());
}

// A store handed out before the key changed stays usable by its holder, and
// its frames come out in the background colour.
TEST(VideoInsetFrameStoreCache, AStoreOutlivesTheKeyItWasMadeFor) {
  CMemoryHub memory;
  CMemoryCopyEnabled copies;
  const CVideoInsetFrameStoreCachePtr cache(new CVideoInsetFrameStoreCache(memory.hub, CColor4F(1, 1, 1, 1)));
  int32_t rotation = 0;
  CSolidColorFrameStorePtr held = cache->GetStore(Output(), 1.0, &rotation, 1.0);
  ASSERT_TRUE(held);
  rotation = 180;
  ASSERT_NE(cache->GetStore(Output(), 1.0, &rotation, 1.0).Get(), held.Get());
  EXPECT_EQ(held->GetReferenceCount(), 1);  // the cache let it go

  const CCountedPtr<CAbstractFrame> frame = held->TakeFrame(true);
  ASSERT_TRUE(frame);
  CFrameMapLock map;
  frame->Map(map, kMapModeRead, -1);
  ASSERT_TRUE(map);
  EXPECT_EQ(map.GetMapping().GetPlane(0)[0], 235);  // white, studio range
}

// A store that cannot be made leaves the cache empty; the same ask tries
// again (the device set is asked, and says so, each time).
TEST(VideoInsetFrameStoreCache, AFailedCreationIsTriedAgain) {
  CMemoryHub memory;
  const CVideoInsetFrameStoreCachePtr cache(new CVideoInsetFrameStoreCache(memory.hub));
  const CAbstractFrameSpec foreign(kFrameTypeCuda, nullptr, PictureTraits(kFormatNV12, 32, 16));
  int32_t rotation = 0;
  auto spawnAttempts = [&] {
    int32_t n = 0;
    for (const auto& line : memory.logger->Lines())
      if (line.text.rfind("Cannot spawn new frame device for spec", 0) == 0) ++n;
    return n;
  };
  EXPECT_FALSE(cache->GetStore(foreign, 0.0, &rotation, 0.0));
  const int32_t once = spawnAttempts();
  EXPECT_GT(once, 0);
  EXPECT_FALSE(cache->GetStore(foreign, 0.0, &rotation, 0.0));
  EXPECT_EQ(spawnAttempts(), 2 * once);
  EXPECT_TRUE(cache->GetStore(Output(), 0.0, &rotation, 0.0));
}

// The construction line grows more urgent with the number of live caches;
// the destruction line gives the count left.
TEST(VideoInsetFrameStoreCache, LiveCachesAreCountedInTheLog) {
  CMemoryHub memory;
  ASSERT_EQ(CVideoInsetFrameStoreCache::GetLiveCount(), 0);
  std::vector<CVideoInsetFrameStoreCachePtr> caches;
  for (int32_t i = 0; i < 5; ++i) caches.emplace_back(new CVideoInsetFrameStoreCache(memory.hub));
  EXPECT_EQ(CVideoInsetFrameStoreCache::GetLiveCount(), 5);
  caches.pop_back();

  const auto made = LinesOf(*memory.logger, kConstructedTag);
  ASSERT_EQ(made.size(), 5u);
  const LogLevel levels[] = {kLogInfo, kLogInfo, kLogWarning, kLogError, kLogError};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(made[i].level, levels[i]) << i;
    EXPECT_EQ(made[i].text, "CVideoInsetFrameStoreCache constructed, there are now " + std::to_string(i + 1) + ".");
  }
  caches.clear();
  const auto gone = LinesOf(*memory.logger, kDestructedTag);
  ASSERT_EQ(gone.size(), 5u);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(gone[i].level, kLogInfo);
    EXPECT_EQ(gone[i].text, "CVideoInsetFrameStoreCache destructed, there are " + std::to_string(4 - i) + " left.");
  }
  EXPECT_EQ(CVideoInsetFrameStoreCache::GetLiveCount(), 0);
}

// Asks from several threads at once get one store for one key.
TEST(VideoInsetFrameStoreCache, ConcurrentAsksShareOneStore) {
  CMemoryHub memory;
  const CVideoInsetFrameStoreCachePtr cache(new CVideoInsetFrameStoreCache(memory.hub));
  std::vector<CSolidColorFrameStorePtr> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      int32_t rotation = 0;
      got[i] = cache->GetStore(Output(), 0.0, &rotation, 0.0);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& store : got) {
    ASSERT_TRUE(store);
    EXPECT_EQ(store.Get(), got[0].Get());
  }
}

}  // namespace
