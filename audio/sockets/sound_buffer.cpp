#include "audio/sockets/sound_buffer.h"

#include "base/objects/result.h"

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

UlqResult CSoundBuffer::Refill(int64_t frames, const CFramePointer& source,
                               const CSidebandList* sideband) {
  if (GetHeadRoom() != 0 || GetTailRoom() != 0 || !(source.traits == CDataBuffer::GetTraits()) || frames < 0) {
    return kSocketParameterError;
  }
  const bool copy = source.data != nullptr;
  // Chunks of one length are the common case: the storage then stays.
  UlqResult code = GetDataLength() == frames ? kResultSuccess
                   : copy                    ? SetLengthToOverwrite(frames)
                                             : SetLength(frames);
  if (code < 0) return code;
  if (frames > 0) {
    if (copy) {
      GetData().Copy(source, frames);
    } else {
      // Cleared even under kNoClear: a refilled buffer shows nothing of
      // its last use.
      CFramePointer after;
      CDataBuffer::GetTraits().GetOps().Clear(after, GetData(), frames);
    }
  }
  SetCursor(0);
  SetPosition(kSeqPosition);
  CSidebandList& own = GetSideband();
  own.Clear();
  own.SetBasePosition(0);
  try {
    if (sideband != nullptr && !sideband->IsEmpty()) own.InsertAll(*sideband);
  } catch (...) {
    code = CodeOfCurrentException();
  }
  return code;
}

CDataTraits CSoundBuffer::GetDataTraits() { return CCountedPtrFrameOps<CSoundBuffer>::GetTraits(); }
