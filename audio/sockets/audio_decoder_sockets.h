#pragma once
// Audio decoders and sound sockets, both ways:
//   ADProcessorSocket        a sound source that delivers what a decoder
//                            decodes, in the socket's own format; it reads
//                            through a converter chain over a reader and
//                            builds a new chain whenever the decoder changes
//                            its rate or channel count
//   ADProcessorReaderSocket  takes decoded frames straight from a decoder, in
//                            the decoder's format, and keeps the rest of a
//                            frame that did not fit a read
//   ADSocketProcessor        a decoder whose input is a sound source: it cuts
//                            the source into decoder frames (of a fixed size,
//                            or ending at the next tag) and "decodes" them by
//                            copying, so sound can stand where a decoder is
//                            expected
//
// In the decoder interface PrepareOutput tells the next frame's length and
// format, GetTag the tag of that frame, and DecodeInto decodes it.
#include <cstdint>

#include "audio/sockets/sound_buffer.h"
#include "audio/sockets/sound_socket.h"
#include "codec/audio_codec.h"
#include "media/bitstream_tag.h"

// The longest decoder frame the sockets take, in frames (a second at 1 MHz):
// a decoder's lengths come from its stream, and the reader's holding buffer
// grows to twice a frame.
inline constexpr int32_t kAudioDecoderMaxFrame = 1 << 20;

class ADProcessorReaderSocket : public CSoundPullSocket {
 public:
  // Asks the decoder for its first frame: its rate and channel count become
  // the socket's (2 channels at 44,100 Hz until it reports one); without a
  // frame *endFlag is set.
  ADProcessorReaderSocket(const XDAudioDecoderPtr& decoder, CSoundSampleType outputType,
                          bool* endFlag);

  // Frames the holding buffer can take.
  int64_t GetHoldingCapacity() const { return mHolding != nullptr ? mHolding->GetDataLength() : 0; }

 protected:
  // Sequential, or at the socket's position (else 0x8C000004). Ends short at
  // the decoder's end (*endFlag true) or at a change of rate or channel count
  // (*endFlag false). Each frame's tag comes once, at the stream position of
  // the frame's first frame.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return kSeqPosition; }

 private:
  XDAudioDecoderPtr mDecoder;
  CCountedPtr<CSoundBuffer> mHolding;
  bool* mEndFlag;
  CSidebandEntry mPendingTag;
  int64_t mPosition = 0;
  int64_t mHeld = 0;
  int32_t mNextFrameLength = 0;
};

class ADProcessorSocket : public CSoundPullSocket {
 public:
  // traits: what the socket delivers; a rate of 0 takes the decoder's (44,100
  // until the first read).
  ADProcessorSocket(const CSoundTraits& traits, const XDAudioDecoderPtr& decoder,
                    CSoundSampleType decoderOutputType, const CSampleRateConverterPars& pars,
                    int64_t chunk);

  // A new reader and converter chain, unless there is one. A decoder of
  // another channel count throws 0x8C000004.
  void MakeReaderChain();

 protected:
  // Sequential, or at the frames delivered (else 0x8C000004); short at the
  // decoder's end.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return kSeqPosition; }

 private:
  CSampleRateConverterPars mPars;
  int64_t mDelivered = 0;
  int64_t mChainPosition = 0;
  XDAudioDecoderPtr mDecoder;
  CSoundSampleType mDecoderOutputType;
  CSoundPullSocketPtr mChain;
  int64_t mChunk;
  bool mEndOfDecoder = false;
  bool mRateFromDecoder = false;
};

class ADSocketProcessor : public XDAudioDecoder {
 public:
  // chunk: frames of a decoder frame, 1 to kAudioDecoderMaxFrame (else
  // 0x8C000004 is thrown); a missing source throws 0x8C000005.
  ADSocketProcessor(const CSoundPullSocketPtr& source, const XDAudioEmitterPtr& emitter,
                    int32_t chunk, bool splitAtTags);

  // The next frame's length and the source's traits; reads the source ahead
  // by at most one frame. 0 (traits cleared) once it has ended and nothing
  // is left.
  int32_t PrepareOutput(CSoundTraits* traits) override;
  // Copies the next frame into the buffer: 0 unless capacity (and the
  // buffer's bytes) hold the whole frame.
  int32_t DecodeInto(const XDAudioBufferInfo& info, int32_t capacity) override;
  void AudioDecoderHook() override {}
  // The fixed tag when one is set, else the tag of the frame the next
  // DecodeInto decodes (the first tag within it), or none.
  void GetTag(CCountedPtr<CBitstreamTag>* out) override;

  // Starts over on another source (a null one gives no more frames).
  virtual bool SetSource(const CSoundPullSocketPtr& source);

  // The tag of the frame decoded last; empty when it had none.
  const CCountedPtr<CBitstreamTag>& GetLastTag() const { return mLastTag; }
  int64_t GetConsumed() const { return mConsumed; }

 private:
  int32_t GetFrameLength() const;
  void AllocateStore();

  CSoundPullSocketPtr mSource;
  int64_t mConsumed = 0;
  int32_t mChunk;
  bool mSplitAtTags;
  CFrameArray mStore;
  int32_t mBuffered = 0;
  bool mSourceEnded = false;
  CSidebandList mTags;
  CCountedPtr<CBitstreamTag> mLastTag;
};
