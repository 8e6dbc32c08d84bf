/*
 * Gives one source to both bases: the sound face takes over its data and sound traits unchanged,
 * and the cache reads from it as a data socket.
 */
#include "audio/sockets/sound_windowed_cache.h"

#include "base/objects/result.h"

// The null check sits in the initializers because they use the source before the body runs.
CLowLatencyWindowedSoundCache::CLowLatencyWindowedSoundCache(const CSoundPullSocketPtr& source,
                                                             bool centred, bool prefetchOff,
                                                             int32_t slotCount, int32_t lead,
                                                             int64_t windowSize)
    : CSoundPullSocket(ThrowIfNull(source)->CDataPullSocket::GetTraits(),
                       ThrowIfNull(source)->GetSoundTraits()),
      CLowLatencyWindowedCache(CDataPullSocketPtr(static_cast<CDataPullSocket*>(source.Get())),
                               centred, prefetchOff, slotCount, lead, windowSize) {}
