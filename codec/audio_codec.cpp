#include "codec/audio_codec.h"

#include <cstdint>

#include "media/bitstream_tag.h"

void XDAudioEmitter::DiscardAudioBuffer(const XDAudioBufferPtr&) {}
bool XDAudioEmitter::IsStopRequested() { return false; }
void XDAudioEmitter::AudioEmitterHookA() {}
void XDAudioEmitter::AudioEmitterHookB() {}

XDAudioDecoder::XDAudioDecoder(const CBitSourceManagerPtr& manager,
                               const XDAudioEmitterPtr& emitter)
    : mBitSource(manager, 0), mEmitter(emitter) {}

XDAudioDecoder::~XDAudioDecoder() {
  mHeldTag.Clear();
  mEmitter.Clear();
}

int32_t XDAudioDecoder::BytesPerSample(int32_t sampleType) {
  static constexpr int8_t kBytes[28] = {0, 1, 2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 1,
                                        2, 3, 4, 4, 4, 8, 1, 2, 3, 4, 4, 4, 4, 0};
  return sampleType >= 0 && sampleType < 28 ? kBytes[sampleType] : 0;
}

int32_t XDAudioDecoder::PrepareOutput(CSoundTraits* traits) {
  if (traits != nullptr) *traits = CSoundTraits();
  return 0;
}

int32_t XDAudioDecoder::DecodeInto(const XDAudioBufferInfo&, int32_t) { return 0; }

void XDAudioDecoder::Pump() {
  if (mEmitter == nullptr || mEmitter->IsStopRequested()) return;
  // The emitter stays alive for the whole pump even if the decoder lets go.
  const XDAudioEmitterPtr emitter = mEmitter;
  do {
    CSoundTraits traits;
    const int32_t frames = PrepareOutput(&traits);
    if (frames < 1) break;
    // The channel count comes from the stream: a size that does not fit the
    // emitter's 32-bit byte count stops the pump rather than asking for a
    // buffer smaller than the frames need.
    const int64_t bytes = static_cast<int64_t>(BytesPerSample(traits.mSampleType)) *
                          (traits.mChannelCount > 0 ? traits.mChannelCount : 0) * frames;
    if (bytes > INT32_MAX) break;
    XDAudioBufferPtr buffer;
    emitter->AllocateAudioBuffer(&buffer, traits, frames, static_cast<int32_t>(bytes));
    XDAudioBufferInfo info;
    if (buffer != nullptr) buffer->GetBufferInfo(&info);
    CCountedPtr<CBitstreamTag> tag;
    GetTag(&tag);
    if (buffer == nullptr) {
      // Nothing to decode into: the next pass would ask for the same
      // buffer again, for ever, while the input stays where it is.
      emitter->DiscardAudioBuffer(buffer);
      break;
    }
    const int32_t written = DecodeInto(info, frames);
    if (written < 1) {
      emitter->DiscardAudioBuffer(buffer);
    } else {
      emitter->EmitAudioBuffer(buffer, traits, written, tag);
    }
  } while (!emitter->IsStopRequested());
}

int32_t XDAudioDecoder::ResetInput() {
  const int32_t result = mBitSource.ResetManager();
  if (result != 0) return result;
  mBitSource.position = 0;
  return 0;
}

void XDAudioDecoder::GetTag(CCountedPtr<CBitstreamTag>* out) {
  if (out == nullptr) return;
  if (mHeldTag != nullptr) {
    *out = mHeldTag;
    return;
  }
  *out = mBitSource.GetExternalRefAt(0).DynamicCast<CBitstreamTag>();
}
