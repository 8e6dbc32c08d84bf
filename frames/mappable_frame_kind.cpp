#include "frames/mappable_frame_kind.h"

#include <atomic>

namespace {

std::atomic<CMappableFrameKind*> sMappableKinds{nullptr};

}  // namespace

void RegisterMappableFrameKind(CMappableFrameKind& entry, int32_t type, int32_t subtype,
                               uint32_t mapModes) {
  CMappableFrameKind* head = sMappableKinds.load(std::memory_order_acquire);
  // An entry pushed a second time would point at itself: every query would
  // then walk the list for ever. Readers may be walking it right now, so a
  // listed entry is not touched at all.
  for (const CMappableFrameKind* kind = head; kind != nullptr; kind = kind->mNext) {
    if (kind == &entry) return;
  }
  entry.mType = type;
  entry.mSubtype = subtype;
  entry.mMapModes = mapModes;
  do {
    entry.mNext = head;
  } while (!sMappableKinds.compare_exchange_weak(head, &entry, std::memory_order_acq_rel,
                                                 std::memory_order_acquire));
}

bool IsMappableFrameKind(int32_t type, int32_t subtype, uint32_t mapModes) {
  for (const CMappableFrameKind* kind = sMappableKinds.load(std::memory_order_acquire);
       kind != nullptr; kind = kind->mNext) {
    const bool typeFits = kind->mType == 1 || type == 1 || kind->mType == type;
    const bool subtypeFits = kind->mSubtype == 0 || subtype == 0 || kind->mSubtype == subtype;
    if (typeFits && subtypeFits && (kind->mMapModes & mapModes) == mapModes) return true;
  }
  return false;
}
