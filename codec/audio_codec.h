#pragma once
// The audio counterpart of the video codec interfaces: XDAudioDecoder reads
// coded audio through a bit reader and pushes decoded sample buffers into an
// XDAudioEmitter, which hands out and receives XDAudioBuffer objects. The
// decoder base supplies the pump that moves decoded audio from decoder to
// emitter; a concrete decoder supplies the decoding.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "codec/bit_source.h"
#include "media/sound_traits.h"

class CBitstreamTag;

// Where a buffer's memory is, as a decoder writes into it; what the words
// mean beyond this is set by each emitter and decoder pair.
struct XDAudioBufferInfo {
  void* data = nullptr;
  int32_t bytes = 0;
  int32_t frames = 0;
};

class XDAudioBuffer : public virtual CCountedObject {
 public:
  virtual void GetBufferInfo(XDAudioBufferInfo* info) = 0;
};
using XDAudioBufferPtr = CCountedPtr<XDAudioBuffer>;

class XDAudioEmitter : public virtual CCountedObject {
 public:
  virtual void AllocateAudioBuffer(XDAudioBufferPtr* out, const CSoundTraits& traits,
                                   int32_t frames, int32_t bytes) = 0;
  virtual void EmitAudioBuffer(const XDAudioBufferPtr& buffer, const CSoundTraits& traits,
                               int32_t frames, const CCountedPtr<CBitstreamTag>& tag) = 0;
  // Nothing here.
  virtual void DiscardAudioBuffer(const XDAudioBufferPtr& buffer);
  // False here.
  virtual bool IsStopRequested();
  virtual void AudioEmitterHookA();
  virtual void AudioEmitterHookB();
};
using XDAudioEmitterPtr = CCountedPtr<XDAudioEmitter>;

class XDAudioDecoder : public virtual CCountedObject {
 public:
  // The bit reader is the main reader (0) of manager; the emitter is held.
  XDAudioDecoder(const CBitSourceManagerPtr& manager, const XDAudioEmitterPtr& emitter);
  ~XDAudioDecoder() override;
  XDAudioDecoder(const XDAudioDecoder&) = delete;
  XDAudioDecoder& operator=(const XDAudioDecoder&) = delete;

  // Sample frames ready to decode, their traits in *traits; 0 here (traits
  // emptied).
  virtual int32_t PrepareOutput(CSoundTraits* traits);
  // Frames written into the buffer; 0 here.
  virtual int32_t DecodeInto(const XDAudioBufferInfo& info, int32_t frames);
  // Moves decoded audio into the emitter until the decoder has nothing ready
  // or the emitter asks to stop.
  virtual void Pump();
  virtual void AudioDecoderHook() = 0;
  // Resets the bit reader through its manager: the manager's answer when it
  // is not 0, else the reader forgets its buffer and position and 0.
  virtual int32_t ResetInput();
  // The held tag when set, else the input's tag at the reader's byte (when
  // it is a bitstream tag).
  virtual void GetTag(CCountedPtr<CBitstreamTag>* out);

  // Bytes of one sample of a sound sample type; 0 for types outside 0-27.
  static int32_t BytesPerSample(int32_t sampleType);

  CBitSource& GetBitSource() { return mBitSource; }
  const XDAudioEmitterPtr& GetEmitter() const { return mEmitter; }

 protected:
  CBitSource mBitSource;
  XDAudioEmitterPtr mEmitter;
  CCountedPtr<CBitstreamTag> mHeldTag;
};
using XDAudioDecoderPtr = CCountedPtr<XDAudioDecoder>;
