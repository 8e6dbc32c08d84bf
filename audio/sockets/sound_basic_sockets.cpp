/*
 * Implements a source of silence, a sink that drops its input, a fork and a rate relabeller. The
 * fork wraps each added destination in a format converter and stores that in the data fork's list,
 * so looking one up has to unwrap it again.
 */
#include "audio/sockets/sound_basic_sockets.h"

#include "audio/sockets/sound_converter_socket.h"
#include "base/objects/result.h"

int64_t CSilencePullSocket::DoRead(CDataSocketRequest& request) {
  // A request without frame data still completes in full; only the clearing is skipped.
  if (request.frames.data != nullptr && request.requested > 0) {
    CFramePointer end;
    request.frames.traits.GetOps().Clear(end, request.frames, request.requested);
  }
  return request.Complete(kResultSuccess, request.requested);
}

int64_t CSoundTossSocket::DoWrite(CDataSocketRequest& request) {
  return request.Complete(kResultSuccess, request.requested);
}

// ---- CSoundForkSocket

CSoundForkSocket::CSoundForkSocket(const CSoundTraits& traits, bool blockIfNone)
    : CSoundPushSocket(traits), CDataForkSocket(SoundDataTraits(traits), blockIfNone) {}

CSoundForkSocket::~CSoundForkSocket() = default;

CSoundPushSocketPtr CSoundForkSocket::GetSoundDestination(int32_t index) {
  if (index < 0 || index >= GetDestinationCount()) return nullptr;
  auto* converter = dynamic_cast<CSoundConverterOutputSocket*>(GetDestination(index).Get());
  return converter != nullptr ? converter->GetTarget() : nullptr;
}

void CSoundForkSocket::AddSoundDestination(const CSoundPushSocketPtr& destination) {
  // Null is tested first, as the other tests dereference the pointer. Channels and rate must match
  // because the converter is given only a sample type to convert from.
  if (destination == nullptr || destination->GetChannelCount() != mChannelCount ||
      destination->GetSampleRate() != mSampleRate) {
    ThrowIfFailed(kSocketParameterError);
  }
  CDataPushSocketPtr converter(
      new CSoundConverterOutputSocket(destination, mSampleType, nullptr, kSoundDefaultChunk));
  AddDestination(converter);
}

// ---- CSampleRateChangerPullSocket

CSampleRateChangerPullSocket::CSampleRateChangerPullSocket(const CSoundPullSocketPtr& source,
                                                           int32_t rate)
    : CSoundForwardPullSocket(source) {
  // Set after the base has been built on the source, so the announced rate replaces the source's
  // while the samples pass unchanged.
  mSampleRate = rate;
}
