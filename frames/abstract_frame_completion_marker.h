#pragma once
// Completion markers. GPU work runs after the call that queued it, so a frame
// that a queued command reads or writes must not be handed out again, mapped
// or used by another device before the command has finished. A device issues
// a marker after queuing work, ties it to the frames involved (each frame then
// carries one completion hold) and keeps it pending until the marker reports
// completion, is cancelled, expires or is abandoned; the holds are then given
// back. The base device issues no markers; the GPU back-ends issue queries or
// fences as markers.
#include <cstdint>

#include "base/objects/counted_ptr_array.h"
#include "base/objects/recycled_object.h"
#include "base/objects/result.h"

class CAbstractFrame;
class CAbstractFrameDevice;
class CDeviceContextGuard;

class CAbstractFrameCompletionMarker : public CRecycledCountedObject,
                                       public virtual CCountedObject {
 public:
  // Pooled in store (may be null: unpooled); never expires.
  explicit CAbstractFrameCompletionMarker(const CRecycledCountedObjectStorePtr& store);
  ~CAbstractFrameCompletionMarker() override;

  // Virtual operations, after those of CRecycledCountedObject.

  // Completion can only be read with the device's context locked (through
  // CheckCompletionLocked). Base: false.
  virtual bool NeedsContextForCheck();
  // Reading completion is costly: it is read at most once per check interval
  // of the device. Base: false.
  virtual bool IsCheckThrottled();
  // Reads completion without the context lock; true when complete. Base:
  // false.
  virtual bool CheckCompletion(CAbstractFrameDevice* device);
  // Reads completion while the caller holds the device's context through
  // guard; true when complete. Base: false.
  virtual bool CheckCompletionLocked(CDeviceContextGuard& guard);
  // Told that the marker timed out and is being dropped. Base: nothing.
  virtual void OnExpired(CAbstractFrameDevice* device);

  // Program-clock time (ns) after which the marker counts as timed out;
  // INT64_MAX (never) at construction.
  int64_t GetExpiryTime() const { return mExpiryTime; }
  void SetExpiryTime(int64_t time) { mExpiryTime = time; }

 private:
  int64_t mExpiryTime;
};
using CAbstractFrameCompletionMarkerPtr = CCountedPtr<CAbstractFrameCompletionMarker>;

// One pending marker of a device with the frames it holds; an entry of the
// device's pending list. Tags are pooled in the device's tag store.
class CAbstractFrameCompletionMarkerTag : public CRecycledCountedObject,
                                          public virtual CCountedObject {
 public:
  // Keeps parameter (the store's parameter reference); marker, next link and
  // frame list empty.
  CAbstractFrameCompletionMarkerTag(const CRecycledCountedObjectStorePtr& store,
                                    const CAbstractFrameCompletionMarkerPtr& parameter);
  ~CAbstractFrameCompletionMarkerTag() override;

  // Drops marker, frames and link before the tag rests in its pool, so a
  // pooled tag keeps nothing alive.
  bool PrepareToRecycle() override;

  const CAbstractFrameCompletionMarkerPtr& GetMarker() const { return mMarker; }
  void SetMarker(const CAbstractFrameCompletionMarkerPtr& marker) { mMarker = marker; }
  const TCountedPtrArray<CAbstractFrame>& GetFrames() const { return mFrames; }
  // Copies the list; E_OUTOFMEMORY leaves the tag's list empty.
  UlqResult SetFrames(const TCountedPtrArray<CAbstractFrame>& frames);

 private:
  friend class CAbstractFrameDevice;

  CAbstractFrameCompletionMarkerPtr mParameter;
  CAbstractFrameCompletionMarkerPtr mMarker;
  CCountedPtr<CAbstractFrameCompletionMarkerTag> mNext;
  TCountedPtrArray<CAbstractFrame> mFrames;
  bool mPending = false;  // in its device's pending list (marker lock)
};
using CAbstractFrameCompletionMarkerTagPtr = CCountedPtr<CAbstractFrameCompletionMarkerTag>;

// The store a device takes its tags from.
using CAbstractFrameCompletionMarkerTagStore =
    TRecycledCountedObjectStore<CAbstractFrameCompletionMarkerTag, CAbstractFrameCompletionMarkerPtr>;

// Called by conversions after they queued GPU work: every device involved
// (the sources' devices and the devices of the frames the sources alias,
// down each chain) issues a marker tracked with the sources and destinations
// it met, so that all of them stay held until every device has finished.
// A null source or one without device gives E_POINTER before any marker is
// issued. Answers 0, or the last non-negative result of an issue that
// produced a marker.
UlqResult IssueFrameCompletionMarkers(const TCountedPtrArray<CAbstractFrame>& sources,
                                      const TCountedPtrArray<CAbstractFrame>& destinations);
