/*
 * Joins a ZPLiveStream to the gap filler of its medium and gives the pair the socket type that
 * video or sound playback reads from. A factory checks the governor and source, makes the filler
 * over the source and then the stream over the filler, and a failed step ends the chain with null.
 * The constructors and destructors log through the filler's logger, reached through the source
 * reference that the contained ZPLiveStream holds.
 */
#include "streaming/delay/live_stream_media.h"

#include "base/objects/result.h"
#include "base/objects/safe_new.h"

namespace {

// The video socket base is constructed before ZPLiveStream, so GetSource() cannot be used yet and
// the logger has to come from the constructor argument. A null filler already throws here.
CRelayLoggerPtr FillerLogger(const CCountedPtr<CDataPullFillerSocket>& filler) {
  return ThrowIfNull(filler)->GetLogger();
}

}  // namespace

ZPLiveVideoStream::ZPLiveVideoStream(const CVideoPullFillerSocketPtr& filler, const CBitstreamTimeBasePtr& timeBase,
                                     const ZPLiveStreamSpec& spec, const ZPDelayGovernorPtr& governor,
                                     int64_t startPosition, const char* name)
    : CVideoPullSocket(FillerLogger(CCountedPtr<CDataPullFillerSocket>(filler.Get()))),
      ZPLiveStream(CCountedPtr<CDataPullFillerSocket>(filler.Get()), timeBase, spec, governor, startPosition,
                   name) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetSource()->GetLogger(), kLogVerbose, "ZPLiveVideoStream::ZPLiveVideoStream")
      << "ZPLiveVideoStream constructed.";
}

// The body runs before the base classes are destroyed, so the source reference is still held and
// its logger can be used.
ZPLiveVideoStream::~ZPLiveVideoStream() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetSource()->GetLogger(), kLogVerbose, "ZPLiveVideoStream::~ZPLiveVideoStream")
      << "ZPLiveVideoStream destructed.";
}

CAbstractFrameConversionSource ZPLiveVideoStream::GetVideoPullSource(const CAbstractFrameConversionDest* wanted) {
  // The stream holds its filler as the general data filler type, so the video interface has to be
  // recovered at run time. A filler of another kind casts to null, which ThrowIfNull turns into an
  // exception.
  auto* filler = dynamic_cast<CVideoPullFillerSocket*>(GetSource().Get());
  return ThrowIfNull(filler)->GetVideoPullSource(wanted);
}

// The sound base takes only the traits, so unlike the video form nothing touches the filler before
// the ZPLiveStream constructor checks it.
ZPLiveAudioStream::ZPLiveAudioStream(const CCountedPtr<CDataPullFillerSocket>& filler, const CSoundTraits& traits,
                                     const CBitstreamTimeBasePtr& timeBase, const ZPLiveStreamSpec& spec,
                                     const ZPDelayGovernorPtr& governor, int64_t startPosition, const char* name)
    : CSoundPullSocket(traits),
      ZPLiveStream(filler, timeBase, spec, governor, startPosition, name) {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetSource()->GetLogger(), kLogVerbose, "ZPLiveAudioStream::ZPLiveAudioStream")
      << "ZPLiveAudioStream constructed.";
}

ZPLiveAudioStream::~ZPLiveAudioStream() {
  // Fixed log tag: tests and log readers match it.
  CLogLine(GetSource()->GetLogger(), kLogVerbose, "ZPLiveAudioStream::~ZPLiveAudioStream")
      << "ZPLiveAudioStream destructed.";
}

ZPLiveVideoStreamPtr MakeLiveVideoStream(const CVideoPullSocketPtr& source, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CBitstreamTimeBasePtr& timeBase,
                                         const char* name, double fillSeconds, int32_t fillerOption) {
  // This test has to come first, because the next line already calls into the governor.
  if (governor == nullptr || source == nullptr) return nullptr;
  const CCountedPtr<CBitstreamTagManager> manager = governor->GetStreamTagManager();
  if (manager == nullptr) return nullptr;
  TSafeNewRecord<CVideoPullFillerSocket> filler;
  // spec.mTimeBase goes to the filler, while the timeBase argument goes only to the stream below.
  // Any fillerOption other than 0 switches the filler's last flag on.
  SafeNew(filler, source, spec.mFrameRate.value, manager, governor->GetEndpoint()->GetLogger(),
          governor->GetSharedEra(), spec.mTimeBase, kSeqPosition, name, fillSeconds, fillerOption != 0);
  if (filler.object == nullptr) return nullptr;
  // This local reference keeps the filler alive while the stream is built, and gives it up on
  // return if no stream was made.
  const CVideoPullFillerSocketPtr held(filler.object);
  TSafeNewRecord<ZPLiveVideoStream> stream;
  SafeNew(stream, held, timeBase, spec, governor, int64_t{0}, name);
  return ZPLiveVideoStreamPtr(stream.object);
}

CCountedPtr<CDataPullFillerSocket> MakeLiveSoundFiller(const CDataPullSocketPtr& source, const CSoundTraits& traits,
                                                       const ZPDelayGovernorPtr& governor,
                                                       const ZPLiveStreamSpec& spec, const char* name,
                                                       double fillSeconds, int32_t fillerOption) {
  if (governor == nullptr || source == nullptr) return nullptr;
  const CCountedPtr<CBitstreamTagManager> manager = governor->GetStreamTagManager();
  if (manager == nullptr) return nullptr;
  // Sound traits the filler refuses (no sample rate, no frame size) or a
  // source of other elements give no filler.
  TSafeNewRecord<CSoundPullFillerSocket> filler;
  SafeNew(filler, source, traits, manager, governor->GetEndpoint()->GetLogger(), governor->GetSharedEra(),
          spec.mTimeBase, kSeqPosition, name, fillSeconds, fillerOption != 0, CPhaseVocoderSpec{2048, 32},
          int64_t{4096}, -0.1);
  return CCountedPtr<CDataPullFillerSocket>(filler.object);
}

ZPLiveAudioStreamPtr MakeLiveAudioStream(const CDataPullSocketPtr& source, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                                         const CBitstreamTimeBasePtr& timeBase, const char* name,
                                         double fillSeconds, int32_t fillerOption) {
  // The order matters: the tag manager is asked for only once the governor is known not to be
  // null.
  if (governor == nullptr || source == nullptr || governor->GetStreamTagManager() == nullptr) return nullptr;
  const CCountedPtr<CDataPullFillerSocket> filler =
      MakeLiveSoundFiller(source, traits, governor, spec, name, fillSeconds, fillerOption);
  if (filler == nullptr) return nullptr;
  TSafeNewRecord<ZPLiveAudioStream> stream;
  // The filler and the stream get the same traits, so both count the same sample frames.
  SafeNew(stream, filler, traits, timeBase, spec, governor, int64_t{0}, name);
  return ZPLiveAudioStreamPtr(stream.object);
}
