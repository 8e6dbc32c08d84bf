/*
 * Makes reframer sockets for a recycling pool and wraps each one in the carrier that the pool
 * hands out. AttemptToMakeNewObject gets a socket from MakePipeline, which builds it from the four
 * stored arguments, and then makes a carrier from the store and that socket. The two free
 * functions leave their output untouched on failure, so a failed step shows as a null pointer or a
 * negative code and no object is given out.
 */
#include "streaming/receive/reframer_socket_store.h"

#include "base/objects/safe_new.h"

ZPReframerSocketStore::ZPReframerSocketStore(const CVideoPushSocketPtr& target,
                                             const CVideoInsetFrameStoreCachePtr& cache,
                                             const ZPReframerLiveOptionsPtr& liveOptions,
                                             const ZPReframerSpecsPtr& specs)
    : CVideoPipelineStore(nullptr), mTarget(target), mCache(cache), mLiveOptions(liveOptions), mSpecs(specs) {}

ZPReframerSocketStore::~ZPReframerSocketStore() {
  // The pooled carriers hold their sockets; they go before the arguments.
  EmptyPool();
  mTarget.Clear();
  mSpecs.Clear();
  mLiveOptions.Clear();
  mCache.Clear();
}

CVideoPushSocketPtr ZPReframerSocketStore::MakePipeline() {
  ZPReframerPushSocketPtr socket;
  // The result code is dropped here: on failure socket stays null, and the null return tells the
  // caller.
  ZPSafeNewReframerPushSocket(&socket, mTarget, mCache, mLiveOptions, mSpecs);
  return CVideoPushSocketPtr(socket.Get());
}

void ZPReframerSocketStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  // Cleared first, so that both early returns leave the caller with null.
  out.Clear();
  const CVideoPushSocketPtr socket = MakePipeline();
  if (socket == nullptr) return;
  CCountedPtr<CVideoPipelineCarrier> carrier;
  if (ZPSafeNewReframerCarrier(&carrier, CRecycledCountedObjectStorePtr(this), socket) < 0) return;
  out = carrier.Get();
}

UlqResult ZPSafeNewReframerPushSocket(ZPReframerPushSocketPtr* out, const CVideoPushSocketPtr& target,
                                      const CVideoInsetFrameStoreCachePtr& cache,
                                      const ZPReframerLiveOptionsPtr& liveOptions, const ZPReframerSpecsPtr& specs) {
  ZPReframerPushSocket* made = nullptr;
  const UlqResult code =
      SafeNewRaw(&made, target, cache, liveOptions, specs, static_cast<int32_t>(kRotationUnchanged), false);
  if (code >= 0 && made != nullptr) *out = made;
  // A success code without an object becomes kResultOutOfMemory; a failure code passes through.
  return made != nullptr ? code : (code < 0 ? code : kResultOutOfMemory);
}

UlqResult ZPSafeNewReframerCarrier(CCountedPtr<CVideoPipelineCarrier>* out, const CRecycledCountedObjectStorePtr& store,
                                   const CVideoPushSocketPtr& socket) {
  CVideoPipelineCarrier* made = nullptr;
  const UlqResult code = SafeNewRaw(&made, store, socket);
  if (code >= 0 && made != nullptr) *out = made;
  return made != nullptr ? code : (code < 0 ? code : kResultOutOfMemory);
}
