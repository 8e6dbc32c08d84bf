#pragma once
// The root of every pooled picture object: a recycled counted object that
// counts as one frame when resource usage is summed, and the recycling store
// such frames return to. All frame-like objects (the frame library's frames,
// the encoders' raw frames) share this base and this store type, so that code
// can tell by a cast whether a frame belongs to a frame store.
#include "base/objects/recycled_object.h"

class CRemoteVideoFrameStore;
using CRemoteVideoFrameStorePtr = CCountedPtr<CRemoteVideoFrameStore>;

class CRemoteVideoFrame : public CRecycledCountedObject, public virtual CCountedObject {
 public:
  // Owned by store (may be null: the frame then belongs to no store).
  explicit CRemoteVideoFrame(const CRecycledCountedObjectStorePtr& store);
  ~CRemoteVideoFrame() override;

  // The owning store as a frame store, with its own reference; null when the
  // frame has no store or its store is of another kind.
  CRemoteVideoFrameStorePtr GetStore() const;

  // The recycled object's usage, plus 1 for kResourceFrameCount.
  int64_t GetResourceUsage(int32_t kind, void* context) const override;
};
using CRemoteVideoFramePtr = CCountedPtr<CRemoteVideoFrame>;

class CRemoteVideoFrameStore : public CRecycledCountedObjectStore, public virtual CCountedObject {
 public:
  // An empty store without a parent store: total 0, pooled 0, no pool limit.
  CRemoteVideoFrameStore();
  // Destroys the pooled frames.
  ~CRemoteVideoFrameStore() override;
};
