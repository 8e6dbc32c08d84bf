#pragma once
// The process-wide list of frame kinds whose frames the CPU can map: each
// back-end registers the (frame type, subtype, map modes) it can map, and the
// mapping and alias steps ask whether a kind can be mapped for reading or
// writing. Entries are pushed without locks and never removed.
#include <cstdint>

struct CMappableFrameKind {
  int32_t mType = 0;       // 1 (Abstract) matches any asked type
  int32_t mSubtype = 0;    // 0 matches any asked subtype
  uint32_t mMapModes = 0;  // the map-mode bits the kind supports
  CMappableFrameKind* mNext = nullptr;
};

// Fills entry (which must live until the process ends) and pushes it at the
// head of the list. An entry that is listed already is left as it is.
void RegisterMappableFrameKind(CMappableFrameKind& entry, int32_t type, int32_t subtype,
                               uint32_t mapModes);

// Whether an entry has the type (its type or the asked one is 1, or they are
// equal), the subtype (its or the asked one is 0, or they are equal) and
// every bit of mapModes.
bool IsMappableFrameKind(int32_t type, int32_t subtype, uint32_t mapModes);
