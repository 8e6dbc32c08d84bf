#pragma once
// Reference tags: the binding of a decoder frame buffer to the accelerator
// surface that holds its picture. While a tag holds its surface frame the
// surface cannot be handed out for another picture, so a tag lives as long as
// its frame buffer or any decode job that predicts from it.
//
// The hub pools the tags (at most kMaxTags ever made per hub, slots never
// reused), holds the store of NAL block arrays the decode jobs collect their
// slices in, and the per-picture reference map of the reference list builders.
#include <atomic>
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/recycled_object.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"

class H2FrameBuffer;
class H2Frame;
class H2FrameStore;
class CNALBlockArray;
struct H2RefPicLists;

using H2NALBlockArrayStore = TRecycledCountedObjectStore<CNALBlockArray>;
using H2NALBlockArrayStorePtr = CCountedPtr<H2NALBlockArrayStore>;

class H2HardwareRefTag : public CRecycledCountedObject {
 public:
  explicit H2HardwareRefTag(const CRecycledCountedObjectStorePtr& store);

  // Unbinds the tag and lets its surface go back to its store.
  void Clear();
  // A returned tag is always cleared and pooled.
  bool PrepareToRecycle() override;

  // When the last job writing this surface was issued (program clock, ns);
  // 0 while none has been since the tag was bound.
  int64_t issueTime = 0;
  // The bound frame buffer (no reference: it is only a key); null when free.
  // Atomic: the decoder's thread looks tags up while the manager's worker
  // unbinds the tags of recycled jobs.
  std::atomic<H2FrameBuffer*> frameBuffer{nullptr};
  // The surface the frame buffer's picture is decoded into; set once per
  // binding by the first job that prepares a picture for the frame buffer.
  CCountedPtr<CAbstractFrame> surfaceFrame;
  // Per-picture scratch of the reference list builders: position 0-15 in
  // the picture's reference frame list and the accelerator's surface index,
  // -1 when not set. Atomic: the decoder's thread resets the scratch of every
  // tag of the hub while a tag released on another thread is cleared.
  std::atomic<int32_t> referencePosition{-1};
  std::atomic<int32_t> surfaceIndex{-1};
};
using H2HardwareRefTagPtr = CCountedPtr<H2HardwareRefTag>;

class H2HardwareRefTagHub : public CRecycledCountedObjectStore {
 public:
  static constexpr int32_t kMaxTags = 512;
  static constexpr int32_t kReferenceMapSize = 32;

  H2HardwareRefTagHub(const CRelayLoggerPtr& logger, const H2NALBlockArrayStorePtr& nalArrays);
  ~H2HardwareRefTagHub() override;

  // The tag bound to frameBuffer, else a free one bound to it; empty (and
  // "Out of blitter tags." logged) when every tag is in use.
  H2HardwareRefTagPtr RequestTag(H2FrameBuffer* frameBuffer);
  // The tag bound to frameBuffer; empty for null or an unbound buffer.
  H2HardwareRefTagPtr FindTag(const H2FrameBuffer* frameBuffer) const;
  void AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) override;

  // Lists every distinct frame the two reference lists name, in the order of
  // first appearance in list 0 then list 1, by its index in the store's
  // frame array; resets every tag's reference position and surface index.
  void BuildReferenceMap(const H2FrameStore& frames, const H2RefPicLists& lists);
  // The frame of map entry position; null past the map or for an unset entry.
  H2Frame* GetReferenceFrame(const H2FrameStore& frames, int32_t position) const;
  int32_t GetReferenceMapEntry(int32_t position) const {
    return position >= 0 && position < kReferenceMapSize ? mReferenceMap[position] : -1;
  }

  // When the accelerator library stops: clears every tag, bound or pooled,
  // so the surfaces are released; a warning when some are still in use.
  void WipeAllTags();

  const H2NALBlockArrayStorePtr& GetNALBlockArrayStore() const { return mNALArrays; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  // Tags made and alive minus the pooled ones.
  int32_t GetTagsInUse() const { return GetOutstandingCount() - GetPooledCount(); }
  int32_t GetMadeCount() const { return mMadeCount.load(std::memory_order_acquire); }

 protected:
  // A new tag with this hub as its store; null when none can be made.
  virtual H2HardwareRefTag* MakeTag();

 private:
  // Made slots (a slot may still be empty right after its claim).
  int32_t VisibleSlots() const;

  CRelayLoggerPtr mLogger;
  std::atomic<int32_t> mMadeCount{0};
  // The tags in the order they were made; no references.
  std::atomic<H2HardwareRefTag*> mTags[kMaxTags] = {};
  int32_t mReferenceMap[kReferenceMapSize];
  H2NALBlockArrayStorePtr mNALArrays;
};
using H2HardwareRefTagHubPtr = CCountedPtr<H2HardwareRefTagHub>;
