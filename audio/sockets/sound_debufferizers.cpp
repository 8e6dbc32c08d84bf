/*
 * Unpacks sound buffers into frames in both directions. The pull socket fetches one buffer per
 * ReadBuffer call and leaves handing out its frames to the base class. The push socket takes the
 * buffer out of the written element with GetBuffer, and WriteFrames sends its frames to the target
 * or through mAdapter. That adapter lives across writes, so it must be flushed before frames
 * bypass it, before another replaces it and before the target's complete flush.
 */
#include "audio/sockets/sound_debufferizers.h"

#include "base/objects/result.h"
#include "sockets/buffers/data_buffer_traits.h"

namespace {

// Equal sample type, channel count and rate; unset values are no wildcards:
// a buffer of unknown rate is not played as if it had the target's.
bool IsSameSoundFormat(const CSoundTraits& a, const CSoundTraits& b) {
  return a.GetSampleType() == b.GetSampleType() && a.GetChannelCount() == b.GetChannelCount() &&
         a.GetSampleRate() == b.GetSampleRate();
}

}  // namespace

// ---- CSoundDebufferizerPullSocket

CSoundDebufferizerPullSocket::CSoundDebufferizerPullSocket(const CSoundTraits& traits,
                                                           const CDataPullSocketPtr& source,
                                                           int64_t sourcePosition, int64_t length)
    : CSoundPullSocket(traits),
      CDataDebufferizerPullSocket(SoundDataTraits(traits), source, sourcePosition, length,
                                  CSoundBuffer::GetDataTraits()) {}

CDataBufferPtr CSoundDebufferizerPullSocket::ReadBuffer(CDataSocketRequest& request,
                                                        CDataPullSocket* source,
                                                        int64_t sourcePosition) {
  if (source == nullptr) return nullptr;
  // Checked before the read: the source will store its element straight into a CSoundBufferPtr,
  // which must be the right type. A refused source loses no buffer.
  if (!(source->GetTraits() == CSoundBuffer::GetDataTraits())) {
    request.SetResult(kSocketParameterError, -1);
    return nullptr;
  }
  CSoundBufferPtr element;
  CSidebandList tags;
  CDataSocketRequest read(request, ViewOfPointer(element, CSoundBuffer::GetDataTraits()), 1,
                          sourcePosition, &tags);
  source->Read(read);
  // Merged even when no buffer came, so the source's end of stream or error reaches the caller
  // along with the null.
  request.MergeSubRequest(read, request.transferred);
  return CDataBufferPtr(element.Get());
}

// ---- CSoundDebufferizerPushSocket

CSoundDebufferizerPushSocket::CSoundDebufferizerPushSocket(const CDataPushSocketPtr& target,
                                                           int64_t targetPosition,
                                                           bool takePositions)
    : CDataDebufferizerPushSocket(target, targetPosition, takePositions,
                                  CSoundBuffer::GetDataTraits()) {}

void CSoundDebufferizerPushSocket::ReleaseAdapter() {
  if (mAdapter == nullptr) return;
  // Dropped first: a flush that throws must not leave a half-flushed adapter
  // in use.
  const CSoundPushSocketPtr adapter = std::move(mAdapter);
  // The local reference keeps the adapter alive until its flush returns.
  mAdapter = nullptr;
  adapter->Flush(true);
}

// Without complete the adapter is left alone, and frames it still holds wait for the next buffer
// or a complete flush.
int32_t CSoundDebufferizerPushSocket::DoFlush(bool complete) {
  if (complete) ReleaseAdapter();
  return CDataDebufferizerPushSocket::DoFlush(complete);
}

CDataBufferPtr CSoundDebufferizerPushSocket::GetBuffer(const CFramePointer& descriptor) {
  // The address of the ops singleton identifies the element type; for other elements the cast
  // below would read a foreign pointer as a CSoundBuffer.
  if (descriptor.data == nullptr ||
      descriptor.traits.ops != &CCountedPtrFrameOps<CSoundBuffer>::GetSingleton()) {
    return nullptr;
  }
  return CDataBufferPtr(*reinterpret_cast<CSoundBuffer* const*>(descriptor.data));
}

int64_t CSoundDebufferizerPushSocket::WriteFrames(CDataSocketRequest& request,
                                                  const CDataBufferPtr& buffer,
                                                  int64_t targetPosition) {
  auto* sound = dynamic_cast<CSoundBuffer*>(buffer.Get());
  auto* target = dynamic_cast<CSoundPushSocket*>(GetTarget().Get());
  if (sound == nullptr || target == nullptr) return 0;
  const int64_t n = sound->GetDataLength();
  // Leaves before the formats are compared, so an empty buffer of another format does not end the
  // current adapter.
  if (n < 1) return 0;

  const CSoundTraits& format = sound->GetSoundTraits();
  CSoundPushSocket* destination = target;
  if (IsSameSoundFormat(format, target->GetSoundTraits())) {
    // The adapter's remaining frames belong to earlier buffers and must reach the target before
    // this one.
    ReleaseAdapter();
  } else {
    // Successive buffers of one format share an adapter, so its filter runs on across their
    // borders instead of restarting at each.
    if (mAdapter == nullptr || !IsSameSoundFormat(format, mAdapter->GetSoundTraits())) {
      ReleaseAdapter();
      CSampleRateConverterPars pars;
      pars.mode = CSampleRateConverterPars::kModeByProcessor;
      pars.padding = true;
      mAdapter = target->MakeAdaptedSocket(format, pars, kSoundDefaultChunk);
    }
    if (mAdapter == nullptr) return 0;
    destination = mAdapter.Get();
  }

  // A copy: the buffer may be read by other threads at the same time.
  CSidebandList sideband(sound->GetSideband());
  CDataSocketRequest write(request, sound->GetData(), n, targetPosition, &sideband);
  write.flags |= CDataSocketRequest::kSubRequest;
  // Tags count from the buffer's first frame: tag 5 of a buffer written at 96000 becomes 96005. In
  // a sequential write they stay relative.
  if (IsStreamPosition(write.position) && write.position != 0) {
    sideband.TransformPositions(write.position, 1.0);
  }
  const int64_t written = destination->Write(write);
  request.MergeSubRequest(write, request.transferred);
  return written;
}
