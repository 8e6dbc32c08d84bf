#pragma once
// CLowLatencyWindowedSoundCache: a sound pull face over a
// CLowLatencyWindowedCache, which serves reads near the read position from
// windows that its feed thread keeps loaded. The sound traits are the
// source's; reads and lengths are the cache's.
#include <cstdint>

#include "audio/sockets/sound_socket.h"
#include "sockets/queues/low_latency_windowed_cache.h"

class CLowLatencyWindowedSoundCache : public CSoundPullSocket, public CLowLatencyWindowedCache {
 public:
  // As CLowLatencyWindowedCache (a null source throws E_POINTER).
  CLowLatencyWindowedSoundCache(const CSoundPullSocketPtr& source, bool centred, bool prefetchOff,
                                int32_t slotCount, int32_t lead, int64_t windowSize);

  int64_t Read(CDataSocketRequest& request) override {
    return CLowLatencyWindowedCache::Read(request);
  }
  int64_t GetLength() override { return CLowLatencyWindowedCache::GetLength(); }
  int64_t PumpTo(const CCountedPtr<CDataPushSocket>& target, CDataSocketRequest& request,
                 int64_t targetPosition, int64_t maxChunk, Progress* progress, int32_t option,
                 const char* name) override {
    return CLowLatencyWindowedCache::PumpTo(target, request, targetPosition, maxChunk, progress,
                                            option, name);
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    return CLowLatencyWindowedCache::DoRead(request);
  }
  int64_t DoGetLength() override { return CLowLatencyWindowedCache::DoGetLength(); }
};
