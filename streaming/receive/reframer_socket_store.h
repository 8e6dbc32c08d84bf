#pragma once
// The pool of reframer sockets behind the video receiver's reframing
// splitter. A reframer socket builds a managed frame conversion when made,
// so the sockets are kept and reused: a run of the splitter takes a carrier
// of one socket from the store (made when the pool is empty) and gives it
// back when it ends.
//
//   CCountedPtr<ZPReframerSocketStore> store(new ZPReframerSocketStore(joinerInput, cache, options, specs));
//   auto splitter = MakeRecyclingVideoSplitter(logger, store, joiner, taskSpec);
//
// The store keeps the make-arguments of its sockets; every socket shares
// the same live options and specs.
#include "base/objects/recycled_object.h"
#include "frames/video_inset_frame_store_cache.h"
#include "streaming/receive/reframer_push_socket.h"
#include "video/video_pipeline_link.h"

class ZPReframerSocketStore : public CVideoPipelineStore {
 public:
  // No parent store. liveOptions is required by every socket made (a
  // null one makes no socket, as does a null cache).
  ZPReframerSocketStore(const CVideoPushSocketPtr& target, const CVideoInsetFrameStoreCachePtr& cache,
                        const ZPReframerLiveOptionsPtr& liveOptions, const ZPReframerSpecsPtr& specs);
  // Empties the pool, so the pooled sockets go with the store.
  ~ZPReframerSocketStore() override;

  // A carrier of a new reframer socket (rotation 0, no inversion); null
  // when no socket can be made, so the store hands out none.
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  const ZPReframerSpecsPtr& GetSpecs() const { return mSpecs; }
  const ZPReframerLiveOptionsPtr& GetLiveOptions() const { return mLiveOptions; }

 protected:
  // A new reframer socket over the store's arguments, or null.
  CVideoPushSocketPtr MakePipeline() override;

 private:
  CVideoPushSocketPtr mTarget;
  CVideoInsetFrameStoreCachePtr mCache;
  ZPReframerLiveOptionsPtr mLiveOptions;
  ZPReframerSpecsPtr mSpecs;
};
using ZPReframerSocketStorePtr = CCountedPtr<ZPReframerSocketStore>;

// Non-throwing makers: *out is set (the old value released) only on success.
UlqResult ZPSafeNewReframerPushSocket(ZPReframerPushSocketPtr* out, const CVideoPushSocketPtr& target,
                                      const CVideoInsetFrameStoreCachePtr& cache,
                                      const ZPReframerLiveOptionsPtr& liveOptions, const ZPReframerSpecsPtr& specs);
UlqResult ZPSafeNewReframerCarrier(CCountedPtr<CVideoPipelineCarrier>* out, const CRecycledCountedObjectStorePtr& store,
                                   const CVideoPushSocketPtr& socket);
