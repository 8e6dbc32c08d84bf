#pragma once
// The background stores of video insets. When a picture is placed inside a
// larger output frame, the frames written must already hold the background
// colour in the output frame's kind and format; the cache hands out one
// solid-colour store for the current output spec and inset key, and replaces
// it as soon as either changes. It holds one store at a time; a store handed
// out lives on with its holders after the cache has moved on.
//
//   CCountedPtr<CVideoInsetFrameStoreCache> cache(new CVideoInsetFrameStoreCache(hub));
//   cache->SetRefreshAge(4000000000);
//   int32_t rotation = 0;
//   CSolidColorFrameStorePtr store = cache->GetStore(outputSpec, insetScale, &rotation, liveValue);
//
// Any thread may ask; one lock serialises the asks and the making of stores.
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_frame_spec.h"
#include "frames/abstract_hub.h"
#include "frames/solid_color_frame_store.h"
#include "media/color_spec.h"

class CVideoInsetFrameStoreCache : public virtual CCountedObject {
 public:
  // Background opaque black.
  explicit CVideoInsetFrameStoreCache(const UAbstractHubPtr& hub);
  // Background color (RGBA, 0 to 1).
  CVideoInsetFrameStoreCache(const UAbstractHubPtr& hub, const CColor4F& color);
  ~CVideoInsetFrameStoreCache() override;
  CVideoInsetFrameStoreCache(const CVideoInsetFrameStoreCache&) = delete;
  CVideoInsetFrameStoreCache& operator=(const CVideoInsetFrameStoreCache&) = delete;

  // The store for spec and the key values (compared exactly, so a NaN never
  // matches): the cached one when all are as before, else a new one made
  // now. Null when no store can be made for spec; the next ask tries again.
  virtual CSolidColorFrameStorePtr GetStore(const CAbstractFrameSpec& spec, double valueB, const int32_t* integer,
                                            double valueA);

  // Handed to every store made afterwards: refresh frames older than this
  // (0: no periodic refresh), at most one per gap (0.3 s by default).
  void SetRefreshAge(int64_t age) { mRefreshAge.store(age, std::memory_order_relaxed); }
  void SetRefreshGap(int64_t gap) { mRefreshGap.store(gap, std::memory_order_relaxed); }
  int64_t GetRefreshAge() const { return mRefreshAge.load(std::memory_order_relaxed); }
  int64_t GetRefreshGap() const { return mRefreshGap.load(std::memory_order_relaxed); }

  const UAbstractHubPtr& GetHub() const { return mHub; }

  // How many caches are alive in the process.
  static int32_t GetLiveCount();

 private:
  // A store for the current key, filled with the colour by every take of its
  // first five seconds; null when it cannot be made.
  CSolidColorFrameStorePtr MakeStore();

  mutable MxCriticalSection mLock;  // guards the store and the key
  UAbstractHubPtr mHub;
  CSolidColorFrameStorePtr mStore;
  CColor4F mColor{0.0f, 0.0f, 0.0f, 1.0f};
  double mValueA = 0.0;
  CAbstractFrameSpec mSpec;
  double mValueB = 0.0;
  int32_t mInteger = 0;
  std::atomic<int64_t> mRefreshAge{0};
  std::atomic<int64_t> mRefreshGap{300000000};
};
using CVideoInsetFrameStoreCachePtr = CCountedPtr<CVideoInsetFrameStoreCache>;
