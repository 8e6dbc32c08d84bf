#include "libhwcodec/h2_hardware_ref_tag.h"

#include <algorithm>

#include "base/objects/safe_new.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/frame_store.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/nal_block.h"

H2HardwareRefTag::H2HardwareRefTag(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

void H2HardwareRefTag::Clear() {
  frameBuffer = nullptr;
  surfaceFrame.Clear();
  referencePosition = -1;
  surfaceIndex = -1;
  issueTime = 0;
}

bool H2HardwareRefTag::PrepareToRecycle() {
  Clear();
  return true;
}

H2HardwareRefTagHub::H2HardwareRefTagHub(const CRelayLoggerPtr& logger,
                                         const H2NALBlockArrayStorePtr& nalArrays)
    : CRecycledCountedObjectStore(CRecycledCountedObjectStorePtr()),
      mLogger(logger),
      mNALArrays(nalArrays) {
  std::fill(std::begin(mReferenceMap), std::end(mReferenceMap), -1);
}

H2HardwareRefTagHub::~H2HardwareRefTagHub() {
  // Pooled tags hold no reference to the hub; tags in use do, so by now every
  // tag is pooled and freed here.
  EmptyPool();
  mNALArrays.Clear();
  mLogger.Clear();
}

int32_t H2HardwareRefTagHub::VisibleSlots() const {
  return std::min(mMadeCount.load(std::memory_order_acquire), kMaxTags);
}

H2HardwareRefTagPtr H2HardwareRefTagHub::FindTag(const H2FrameBuffer* frameBuffer) const {
  if (frameBuffer == nullptr) return H2HardwareRefTagPtr();
  const int32_t slots = VisibleSlots();
  for (int32_t i = 0; i < slots; ++i) {
    H2HardwareRefTag* tag = mTags[i].load(std::memory_order_acquire);
    if (tag == nullptr || tag->frameBuffer != frameBuffer) continue;
    // A tag whose last holder is letting it go (count 0, not yet cleared)
    // is not revived: it is on its way into the pool and counts as free.
    // Once held, the binding is looked at again: the tag may have been
    // pooled and bound anew in between.
    H2HardwareRefTagPtr held = H2HardwareRefTagPtr::IfHeld(tag);
    if (held && held->frameBuffer == frameBuffer) return held;
  }
  return H2HardwareRefTagPtr();
}

H2HardwareRefTagPtr H2HardwareRefTagHub::RequestTag(H2FrameBuffer* frameBuffer) {
  if (frameBuffer == nullptr) return H2HardwareRefTagPtr();
  H2HardwareRefTagPtr tag = FindTag(frameBuffer);
  if (tag) return tag;
  CRecycledCountedObjectPtr taken;
  Take(taken, true);
  tag = H2HardwareRefTagPtr(dynamic_cast<H2HardwareRefTag*>(taken.Get()));
  if (!tag) {
    LogPrintf(mLogger, "H2HardwareRefTagHub::RequestTag", kLogError, "Out of blitter tags.");
    return tag;
  }
  tag->frameBuffer = frameBuffer;
  return tag;
}

void H2HardwareRefTagHub::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
  if (mMadeCount.load(std::memory_order_acquire) >= kMaxTags) return;
  const int32_t slot = mMadeCount.fetch_add(1, std::memory_order_acq_rel);
  if (slot >= kMaxTags) {
    mMadeCount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  H2HardwareRefTag* const made = MakeTag();
  if (made == nullptr) {
    mMadeCount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  mTags[slot].store(made, std::memory_order_release);
  out = CRecycledCountedObjectPtr(made);
}

H2HardwareRefTag* H2HardwareRefTagHub::MakeTag() {
  H2HardwareRefTag* made = nullptr;
  SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this));
  return made;
}

void H2HardwareRefTagHub::BuildReferenceMap(const H2FrameStore& frames,
                                            const H2RefPicLists& lists) {
  const int32_t slots = VisibleSlots();
  for (int32_t i = 0; i < slots; ++i) {
    if (H2HardwareRefTag* tag = mTags[i].load(std::memory_order_acquire)) {
      tag->referencePosition = -1;
      tag->surfaceIndex = -1;
    }
  }
  std::fill(std::begin(mReferenceMap), std::end(mReferenceMap), -1);
  const int32_t frameCount = frames.GetFrameCount();
  int32_t n = 0;
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
    for (int32_t k = 0; k < count && n < kReferenceMapSize; ++k) {
      const H2Picture* picture = lists.entries[list][k].Get();
      const H2Frame* frame = picture != nullptr ? picture->frame : nullptr;
      if (frame == nullptr) continue;
      bool seen = false;
      for (int32_t j = 0; j < n && !seen; ++j) seen = frames.GetFrame(mReferenceMap[j]).Get() == frame;
      if (seen) continue;
      for (int32_t l = 0; l < frameCount; ++l) {
        if (frames.GetFrame(l).Get() == frame) {
          mReferenceMap[n++] = l;
          break;
        }
      }
    }
  }
}

H2Frame* H2HardwareRefTagHub::GetReferenceFrame(const H2FrameStore& frames,
                                                int32_t position) const {
  const int32_t entry = GetReferenceMapEntry(position);
  // The store may have lost frames since the map was built.
  if (entry < 0 || entry >= frames.GetFrameCount()) return nullptr;
  return frames.GetFrame(entry).Get();
}

void H2HardwareRefTagHub::WipeAllTags() {
  const int32_t inUse = GetTagsInUse();
  if (inUse <= 0) return;
  LogPrintf(mLogger, "H2HardwareRefTagHub::WipeAllTags", kLogWarning,
            "In-use tags == %d when stopping library.", inUse);
  const int32_t slots = VisibleSlots();
  for (int32_t i = 0; i < slots; ++i) {
    if (H2HardwareRefTag* tag = mTags[i].load(std::memory_order_acquire)) tag->Clear();
  }
}
