#include "audio/sockets/sound_buffer.h"

CSoundBuffer::CSoundBuffer(const CSoundTraits& traits, int64_t frames, int32_t flags,
                           const CSidebandList* sideband, int64_t headRoom, int64_t tailRoom)
    : CDataBuffer(SoundDataTraits(traits), frames, flags, sideband, headRoom, tailRoom),
      CSoundPullSocket(traits),
      CSoundPushSocket(traits) {}

CSoundBuffer::CSoundBuffer(const CSoundTraits& traits, int64_t frames, const CFramePointer& source,
                           int32_t flags, const CSidebandList* sideband, int64_t headRoom,
                           int64_t tailRoom)
    : CDataBuffer(source, frames, flags, sideband, headRoom, tailRoom),
      CSoundPullSocket(traits),
      CSoundPushSocket(traits) {}

CDataTraits CSoundBuffer::GetDataTraits() { return CCountedPtrFrameOps<CSoundBuffer>::GetTraits(); }
