#pragma once
// The phase vocoder pull socket: plays its source at another speed, and
// optionally another pitch, through one channel phase vocoder per channel.
// Reads return 32-bit float frames; the source is read one analysis hop at
// a time, and its sideband tags move to the output positions of the samples
// they belong to. Positions map between the two timelines as
//   source = output x speed + origin,  output = (source - origin) / speed.
//
//   CPhaseVocoderPullSocketPtr v(new CPhaseVocoderPullSocket(source, 2.0, 1.0, {2048, 32}, true, 0));
#include <cstdint>
#include <vector>

#include "audio/phase_vocoder.h"
#include "audio/sockets/sound_forward_socket.h"
#include "media/frame_ops.h"
#include "sockets/core/sideband_list.h"

// The settings that the vocoder sockets share: vocoder description, pitch factor, speed.
class CPhaseVocoderBase : public virtual CCountedObject, public CPhaseVocoderSpec {
 public:
  CPhaseVocoderBase(double playbackSpeed, double pitchFactor, const CPhaseVocoderSpec& spec)
      : CPhaseVocoderSpec(spec), mPitchFactor(pitchFactor), mPlaybackSpeed(playbackSpeed) {}

  // Frequency factor of the pitch shift (1 = unchanged); false for x <= 0.
  virtual bool SetPitchFactor(double x) = 0;
  // Source frames consumed per output frame (2 plays twice as fast); false
  // for a speed the socket cannot play.
  virtual bool SetPlaybackSpeed(double x) = 0;

  double GetPitchFactor() const { return mPitchFactor; }
  double GetPlaybackSpeed() const { return mPlaybackSpeed; }
  const CPhaseVocoderSpec& GetSpec() const { return *this; }

 protected:
  double mPitchFactor;
  double mPlaybackSpeed;
};

// The slowest speed a vocoder of this vocoder description plays: 1 / (2 x overlap). One
// frame of output must fit the output buffer beside what it holds back.
double MinimumPlaybackSpeed(const CPhaseVocoderSpec& spec);

class CPhaseVocoderPullSocket : public CSoundForwardPullSocket, public CPhaseVocoderBase {
 public:
  // A source that is not float is read through its float adapter (same
  // channels and rate). startPosition -0x7FFFFFFF starts with unknown
  // positions (sequential reads). Throws E_POINTER for a null source or
  // adapter, E_FAIL for an invalid vocoder description, 0x8C000004 for a speed outside
  // SetPlaybackSpeed's range or a pitch factor <= 0.
  CPhaseVocoderPullSocket(const CSoundPullSocketPtr& source, double playbackSpeed, double pitchFactor,
                          const CPhaseVocoderSpec& spec, bool prime, int64_t startPosition);
  ~CPhaseVocoderPullSocket() override;

  // Null, or a source of another channel count: false. Buffers, positions
  // and the channel vocoders stay.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;

  // -0x7FFFFFFF stands for the current output position.
  virtual int64_t OutputToSourcePosition(int64_t position);
  // -0x7FFFFFFF gives the output position; negative results give 0.
  virtual int64_t SourceToOutputPosition(int64_t position);

  bool SetPitchFactor(double x) override;
  // x <= 0 and x below MinimumPlaybackSpeed: false. Otherwise the time
  // origin is re-anchored so the current output position keeps its source
  // position, and the processing restarts.
  bool SetPlaybackSpeed(double x) override;

  int64_t GetOutputPosition() const { return mOutputPosition; }
  int64_t GetSourcePosition() const { return mSourcePosition; }
  // The source position of output 0 (integer part; -0x7FFFFFFF when unset).
  int64_t GetTimeOrigin() const { return mOriginWhole; }
  double GetTimeOriginFraction() const { return mOriginFraction; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  void ResetProcessing();
  double Origin() const;
  // Hands out up to n buffered frames; the count handed out.
  int64_t HandOut(CDataSocketRequest& request, int64_t transferred, int64_t n);
  // Reads one hop from the source and runs the vocoders over it.
  void ReadHop(CDataSocketRequest& request, int64_t& lastResult);

  CFrameArray mInput;
  CFrameArray mOutput;
  int64_t mOutputCapacity;
  int64_t mReadIndex = 0;
  int64_t mProduced = 0;
  int64_t mValid = 0;
  CSidebandList mPending;
  std::vector<CChannelPhaseVocoderPtr> mVocoders;
  int64_t mOutputPosition;
  int64_t mSourcePosition;
  int64_t mOriginWhole;
  double mOriginFraction = 0.0;
};
using CPhaseVocoderPullSocketPtr = CCountedPtr<CPhaseVocoderPullSocket>;
