#pragma once
// The media forms of the live stream: ZPLiveVideoStream, a video pull socket
// of counted frames, and ZPLiveAudioStream, a sound pull socket. Each sends
// its reads to the ZPLiveStream it contains, so the timing rules of
// live_stream.h hold for both. The factories build the live gap filler of the
// medium over a sample pipe's pull side and put the live stream on top; they
// give null while the governor has not accepted a stream spec yet (it has no
// tag manager to time the fillers with).
//
//   ZPLiveVideoStreamPtr stream = MakeLiveVideoStream(pipe->GetInputSocket(), governor, spec,
//                                                     timeBase, "ZP Video", 0.001, 0);
#include <cstdint>

#include "audio/sockets/sound_pull_filler_socket.h"
#include "audio/sockets/sound_socket.h"
#include "streaming/delay/live_stream.h"
#include "video/video_pull_filler_socket.h"
#include "video/video_sockets.h"

class ZPLiveVideoStream : public CVideoPullSocket, public ZPLiveStream {
 public:
  // Logs "ZPLiveVideoStream constructed." to the filler's logger.
  ZPLiveVideoStream(const CVideoPullFillerSocketPtr& filler, const CBitstreamTimeBasePtr& timeBase,
                    const ZPLiveStreamSpec& spec, const ZPDelayGovernorPtr& governor, int64_t startPosition,
                    const char* name);

  // The filler's answer: format negotiation is the filler's. A source that
  // is no video filler fails with E_POINTER.
  CAbstractFrameConversionSource GetVideoPullSource(const CAbstractFrameConversionDest* wanted) override;
  void Print(CStringBuilder& text) const override { CVideoPullSocket::Print(text); }

 protected:
  // Logs "ZPLiveVideoStream destructed.".
  ~ZPLiveVideoStream() override;
  int64_t DoRead(CDataSocketRequest& request) override { return ZPLiveStream::DoRead(request); }
  int64_t DoGetLength() override { return ZPLiveStream::DoGetLength(); }
};
using ZPLiveVideoStreamPtr = CCountedPtr<ZPLiveVideoStream>;

class ZPLiveAudioStream : public CSoundPullSocket, public ZPLiveStream {
 public:
  // filler: the audio gap filler (its frames are the sound traits' sample
  // frames). Logs "ZPLiveAudioStream constructed.".
  ZPLiveAudioStream(const CCountedPtr<CDataPullFillerSocket>& filler, const CSoundTraits& traits,
                    const CBitstreamTimeBasePtr& timeBase, const ZPLiveStreamSpec& spec,
                    const ZPDelayGovernorPtr& governor, int64_t startPosition, const char* name);

  void Print(CStringBuilder& text) const override { CSoundPullSocket::Print(text); }

 protected:
  // Logs "ZPLiveAudioStream destructed.".
  ~ZPLiveAudioStream() override;
  int64_t DoRead(CDataSocketRequest& request) override { return ZPLiveStream::DoRead(request); }
  int64_t DoGetLength() override { return ZPLiveStream::DoGetLength(); }
};
using ZPLiveAudioStreamPtr = CCountedPtr<ZPLiveAudioStream>;

// A video gap filler over source (the stream spec's frame rate and time-base value,
// the governor's tag manager and shared era, fill seconds as its tolerance)
// under a live video stream at position 0; null without a tag manager or
// when the filler cannot be made (a spec without a frame rate).
ZPLiveVideoStreamPtr MakeLiveVideoStream(const CVideoPullSocketPtr& source, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CBitstreamTimeBasePtr& timeBase,
                                         const char* name, double fillSeconds, int32_t fillerOption);

// The audio gap filler over source (the sound traits, the governor's tag
// manager and shared era, the stream spec's time-base value, fill seconds as its
// tolerance, the vocoder pair 2048/32, chunk 4096 and knee -0.1); null
// without a tag manager or when the filler refuses the traits or source.
CCountedPtr<CDataPullFillerSocket> MakeLiveSoundFiller(const CDataPullSocketPtr& source, const CSoundTraits& traits,
                                                       const ZPDelayGovernorPtr& governor,
                                                       const ZPLiveStreamSpec& spec, const char* name,
                                                       double fillSeconds, int32_t fillerOption);

// The same for sound over MakeLiveSoundFiller; null without a tag manager or
// without a filler.
ZPLiveAudioStreamPtr MakeLiveAudioStream(const CDataPullSocketPtr& source, const ZPDelayGovernorPtr& governor,
                                         const ZPLiveStreamSpec& spec, const CSoundTraits& traits,
                                         const CBitstreamTimeBasePtr& timeBase, const char* name,
                                         double fillSeconds, int32_t fillerOption);
