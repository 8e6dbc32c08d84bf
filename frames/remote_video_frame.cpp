#include "frames/remote_video_frame.h"

CRemoteVideoFrame::CRemoteVideoFrame(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store) {}

CRemoteVideoFrame::~CRemoteVideoFrame() = default;

CRemoteVideoFrameStorePtr CRemoteVideoFrame::GetStore() const {
  return CRemoteVideoFrameStorePtr(dynamic_cast<CRemoteVideoFrameStore*>(CRecycledCountedObject::GetStore()));
}

int64_t CRemoteVideoFrame::GetResourceUsage(int32_t kind, void* context) const {
  const int64_t usage = CRecycledCountedObject::GetResourceUsage(kind, context);
  return kind == kResourceFrameCount ? usage + 1 : usage;
}

CRemoteVideoFrameStore::CRemoteVideoFrameStore() : CRecycledCountedObjectStore(nullptr) {}

CRemoteVideoFrameStore::~CRemoteVideoFrameStore() { EmptyPool(); }
