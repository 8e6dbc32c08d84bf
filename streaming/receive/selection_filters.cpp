#include "streaming/receive/selection_filters.h"

#include <limits>

#include "base/objects/safe_new.h"
#include "media/codec_format.h"

namespace {

constexpr CodecFourCC kFilterVideoCodec = MakeCodecFourCC("v264");
constexpr uint64_t kPreferredVideoFlags = 0x6;  // bits 1 and 2

}  // namespace

int32_t ZPVideoConsumerSelectionFilter::ScoreStream(const ZPStreamInfoPtr& stream) {
  if (stream == nullptr || stream->Stream.format != kFilterVideoCodec) return -1;
  const int32_t score = stream->Stream.bitrate;
  if (mMaxBitRate > 0 && score > mMaxBitRate) return 1;
  if ((mSelectionFlags & kPreferFlaggedStreams) != 0) {
    const auto* video = dynamic_cast<const ZPStreamInfoVideo*>(stream.Get());
    if (video != nullptr && (video->Flags & kPreferredVideoFlags) != 0) {
      // A peer's bit rate near the int32 top must not wrap into a rejection.
      const int64_t doubled = int64_t{score} * 2;
      if (doubled > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
      return static_cast<int32_t>(doubled);
    }
  }
  return score;
}

int32_t ZPAudioConsumerSelectionFilter::ScoreStream(const ZPStreamInfoPtr& stream) {
  if (stream == nullptr || stream->Stream.format != kCodecLinearPCM) return -1;
  return stream->Stream.bitrate > 0 ? stream->Stream.bitrate : 1;
}

ZPMixerSourceBracket::TParametrizedBracketingController(const CSoundMixerSocketPtr& mixer,
                                                        const CSoundMixerSourcePtr& source,
                                                        CSoundMixerBeginAction begin,
                                                        int32_t position)
    : mMixer(mixer), mSource(source) {
  if (mMixer != nullptr && begin != nullptr) ((*mMixer).*begin)(mSource, position);
}

ZPMixerSourceBracket::~TParametrizedBracketingController() {
  if (mMixer != nullptr) {
    try {
      mMixer->RemoveSource(mSource);
    } catch (...) {
      // Leaving the mixer is best effort: a destructor must not throw.
    }
  }
  mSource.Clear();
  mMixer.Clear();
}

UlqResult MakeMixerSourceBracket(ZPMixerSourceBracketPtr& out, const CSoundMixerSocketPtr& mixer,
                                 const CSoundMixerSourcePtr& source, CSoundMixerBeginAction begin,
                                 int32_t position) {
  TSafeNewRecord<ZPMixerSourceBracket> record;
  const UlqResult code = SafeNew(record, mixer, source, begin, position);
  if (record.object != nullptr) out = ZPMixerSourceBracketPtr(record.object);
  return record.object != nullptr ? kResultSuccess : code;
}

ZPMixerSourceBracketPtr MakeMixerSourceBracket(const CSoundMixerSocketPtr& mixer,
                                               const CSoundMixerSourcePtr& source,
                                               CSoundMixerBeginAction begin, int32_t position) {
  ZPMixerSourceBracketPtr made;
  (void)MakeMixerSourceBracket(made, mixer, source, begin, position);
  return made;
}

ZPMixerSourceBracketPtr MakeMixerSourceBracketOfBoth(const CSoundMixerSocketPtr& mixer,
                                                     const CSoundMixerSourcePtr& source,
                                                     CSoundMixerBeginAction begin, int32_t position) {
  if (mixer == nullptr || source == nullptr) return nullptr;
  return MakeMixerSourceBracket(mixer, source, begin, position);
}
