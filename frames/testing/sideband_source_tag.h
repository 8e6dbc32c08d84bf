#pragma once
// What test sinks read off a written picture: the source tag its frame tag
// carries in the request's first sideband item.
#include "media/frame_tag.h"
#include "sockets/core/data_socket_request.h"

// The first sideband item's source tag as a T, or null (no item, no frame
// tag, a source tag of another kind).
template <class T>
T* FirstSidebandSourceTag(const CDataSocketRequest& r) {
  const CSidebandListItem* item = r.GetSideband().GetHead();
  auto* frameTag = item != nullptr ? dynamic_cast<CFrameTag*>(item->tag.Get()) : nullptr;
  return frameTag != nullptr ? dynamic_cast<T*>(frameTag->GetSourceTag()) : nullptr;
}
