#pragma once
// The filters the receiver group scores candidate streams with, and the
// holder that keeps an audio receiver's source in a sound mixer.
//
// The filters keep selection to what this system decodes (H.264 video, PCM
// audio) and prefer higher bit rates; the video filter also carries the
// group's software-decoding bit-rate limit. A score below 1 rejects.
//
// The mixer-source bracket adds its source to the mixer when made (with the
// begin action, normally the mixer's AddSource) and removes it when finally
// released, so a source is mixed exactly as long as its receiver holds it.
#include <cstdint>

#include "audio/sockets/sound_mixer_socket.h"
#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "streaming/endpoint/stream_selection.h"
#include "streaming/session/subscriber_forward_push_socket.h"

class ZPVideoConsumerSelectionFilter : public ZPStreamSelectionFilter {
 public:
  // Flag bit 0: streams whose video flags have bit 1 or 2 set score double.
  static constexpr int32_t kPreferFlaggedStreams = 1;

  // maxBitRate in bits per second; 0 or less: no limit.
  ZPVideoConsumerSelectionFilter(int32_t maxBitRate, int32_t selectionFlags)
      : mMaxBitRate(maxBitRate), mSelectionFlags(selectionFlags) {}

  // -1 for anything but 'v264'; 1 above the limit (below every stream within
  // it); else the bit rate, doubled for preferred streams (saturated).
  int32_t ScoreStream(const ZPStreamInfoPtr& stream) override;

  int32_t GetMaxBitRate() const { return mMaxBitRate; }
  int32_t GetSelectionFlags() const { return mSelectionFlags; }

 private:
  int32_t mMaxBitRate;
  int32_t mSelectionFlags;
};

class ZPAudioConsumerSelectionFilter : public ZPStreamSelectionFilter {
 public:
  // -1 for anything but 'aPCM'; else the bit rate, or 1 when it is unknown.
  int32_t ScoreStream(const ZPStreamInfoPtr& stream) override;
};

// AddSource-shaped begin action: (source, position).
using CSoundMixerBeginAction = void (CSoundMixerSocket::*)(const CSoundMixerSourcePtr&, int32_t);

// The mixer-source bracket. Its end action is fixed: the mixer's virtual
// RemoveSource, whose exceptions never leave the destructor. A null mixer
// does nothing at either end.
template <>
class TParametrizedBracketingController<CSoundMixerSocket, const CSoundMixerSourcePtr,
                                        &CSoundMixerSocket::RemoveSource>
    : public virtual CCountedObject {
 public:
  TParametrizedBracketingController(const CSoundMixerSocketPtr& mixer,
                                    const CSoundMixerSourcePtr& source,
                                    CSoundMixerBeginAction begin, int32_t position);
  ~TParametrizedBracketingController() override;
  TParametrizedBracketingController(const TParametrizedBracketingController&) = delete;
  TParametrizedBracketingController& operator=(const TParametrizedBracketingController&) = delete;

  const CSoundMixerSocketPtr& GetMixer() const { return mMixer; }
  const CSoundMixerSourcePtr& GetSource() const { return mSource; }

 private:
  CSoundMixerSocketPtr mMixer;
  CSoundMixerSourcePtr mSource;
};
using ZPMixerSourceBracket =
    TParametrizedBracketingController<CSoundMixerSocket, const CSoundMixerSourcePtr,
                                      &CSoundMixerSocket::RemoveSource>;
using ZPMixerSourceBracketPtr = CCountedPtr<ZPMixerSourceBracket>;

// Makes a registered bracket into out (left unchanged on failure): the
// construction's result code, e.g. what the begin action threw.
UlqResult MakeMixerSourceBracket(ZPMixerSourceBracketPtr& out, const CSoundMixerSocketPtr& mixer,
                                 const CSoundMixerSourcePtr& source, CSoundMixerBeginAction begin,
                                 int32_t position);
// The holder alone: null when it cannot be made (the code is not kept).
ZPMixerSourceBracketPtr MakeMixerSourceBracket(const CSoundMixerSocketPtr& mixer,
                                               const CSoundMixerSourcePtr& source,
                                               CSoundMixerBeginAction begin, int32_t position);
// Null, and nothing registered, unless both the mixer socket and the source
// are set.
ZPMixerSourceBracketPtr MakeMixerSourceBracketOfBoth(const CSoundMixerSocketPtr& mixer,
                                                     const CSoundMixerSourcePtr& source,
                                                     CSoundMixerBeginAction begin, int32_t position);
