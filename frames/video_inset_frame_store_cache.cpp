#include "frames/video_inset_frame_store_cache.h"

#include "base/logging/relay_logger.h"
#include "base/time/time_base.h"

namespace {

constexpr char kStoreName[] = "CVideoInsetFrameStoreCache store";
// New stores refill every frame taken during their first five seconds.
constexpr int64_t kClearPeriod = 5000000000;

std::atomic<int32_t> sLiveCaches{0};

CRelayLoggerPtr HubLogger(const UAbstractHubPtr& hub) { return hub ? hub->GetLogger() : CRelayLoggerPtr(); }

// More caches than a receiver or two need point at a leak.
LogLevel ConstructionLevel(int32_t count) {
  if (count <= 2) return kLogInfo;
  return count == 3 ? kLogWarning : kLogError;
}

}  // namespace

CVideoInsetFrameStoreCache::CVideoInsetFrameStoreCache(const UAbstractHubPtr& hub)
    : CVideoInsetFrameStoreCache(hub, CColor4F(0.0f, 0.0f, 0.0f, 1.0f)) {}

CVideoInsetFrameStoreCache::CVideoInsetFrameStoreCache(const UAbstractHubPtr& hub, const CColor4F& color)
    : mHub(hub), mColor(color), mSpec(kFrameTypeAny, nullptr, kMapModeAny, kFrameSubtypeDefault) {
  mLock.Init();
  const int32_t count = sLiveCaches.fetch_add(1) + 1;
  // Fixed log tag: tests and log readers match it.
  CLogLine(HubLogger(mHub), ConstructionLevel(count), "CVideoInsetFrameStoreCache::CVideoInsetFrameStoreCache")
      << "CVideoInsetFrameStoreCache constructed, there are now " << count << ".";
}

CVideoInsetFrameStoreCache::~CVideoInsetFrameStoreCache() {
  const int32_t count = sLiveCaches.fetch_sub(1) - 1;
  // Fixed log tag: tests and log readers match it.
  CLogLine(HubLogger(mHub), kLogInfo, "CVideoInsetFrameStoreCache::~CVideoInsetFrameStoreCache")
      << "CVideoInsetFrameStoreCache destructed, there are " << count << " left.";
  mSpec.SetAdapterID(nullptr);
  mStore.Clear();
  mHub.Clear();
  mLock.Delete();
}

int32_t CVideoInsetFrameStoreCache::GetLiveCount() { return sLiveCaches.load(); }

CSolidColorFrameStorePtr CVideoInsetFrameStoreCache::GetStore(const CAbstractFrameSpec& spec, double valueB,
                                                              const int32_t* integer, double valueA) {
  const int32_t key = integer != nullptr ? *integer : 0;
  MxScopedLock lock(&mLock);
  const bool fits = mStore && CAbstractFrameSpec::Compare(mSpec, spec) == 0 && valueA == mValueA &&
                    valueB == mValueB && key == mInteger;
  if (!fits) {
    mStore.Clear();
    mSpec = spec;
    mValueA = valueA;
    mValueB = valueB;
    mInteger = key;
    mStore = MakeStore();
  }
  return mStore;
}

CSolidColorFrameStorePtr CVideoInsetFrameStoreCache::MakeStore() {
  const int64_t deadline = UTimeBase::Now() + kClearPeriod;
  CSolidColorFrameStorePtr store;
  if (MakeSolidColorFrameStore(store, mHub, mSpec, mColor, kStoreName, GetRefreshAge(), GetRefreshGap()) ==
      kResultSuccess) {
    store->ExtendClearDeadline(deadline);
  }
  return store;
}
