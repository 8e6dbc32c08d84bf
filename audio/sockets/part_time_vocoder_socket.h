#pragma once
// Plays a sound source at a playback speed and pitch factor that may change
// while it runs, and pays for a phase vocoder only while either differs
// from 1. Reads are reads of a float mixer with two inputs: the source
// itself and a vocoder over it. Leaving 1 crossfades from the direct input
// to the vocoder; returning to exactly 1 crossfades back, the direct input
// continuing at the source position the vocoder reached. Each crossfade is
// a pair of linear 5 dB ramps between 0 dB and the mixer's -60 dB
// threshold (about 0.32 s).
//
//   CPartTimeVocoderPullSocketPtr s(new CPartTimeVocoderPullSocket(source, -0.1, {2048, 32}, true, 4096));
//   s->SetPlaybackSpeed(1.05);  // engages the vocoder
//   s->SetPlaybackSpeed(1.0);   // back to the source itself
#include <cstdint>

#include "audio/sockets/phase_vocoder_socket.h"
#include "audio/sockets/sound_mixer_socket.h"

class CPartTimeVocoderPullSocket : public CSoundForwardPullSocket, public CPhaseVocoderBase {
 public:
  // kneeDb and maxChunk go to the mixer (float, the source's channels and
  // rate). A null source throws E_POINTER; a source the mixer cannot carry
  // 0x8C000004.
  CPartTimeVocoderPullSocket(const CSoundPullSocketPtr& source, double kneeDb, const CPhaseVocoderSpec& spec,
                             bool prime, int64_t maxChunk);
  ~CPartTimeVocoderPullSocket() override;

  // x <= 0 gives false; otherwise the pair (speed in force, x) is applied.
  bool SetPitchFactor(double x) override;
  // x <= 0 gives false; otherwise the pair (x, pitch in force) is applied.
  // Engaging fails (false, nothing in force changes, the direct input
  // ramps back to 0 dB) when the vocoder cannot be made or refuses x.
  bool SetPlaybackSpeed(double x) override;
  // Always false: the source is fixed.
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;

  bool IsEngaged() const { return mPitchFactor != 1.0 || mPlaybackSpeed != 1.0; }
  // A positioned read in the source's own 16-bit format straight from the
  // source, when neither the vocoder nor a crossfade is in play and the
  // mixer would hand the source's samples on unchanged (see
  // CSoundMixerSocket::ReadPassThrough): what a read of this socket
  // converted back to 16 bits would give. -1 when the read must go through
  // the mixer.
  int64_t ReadPassThrough(CDataSocketRequest& request);
  // The lowest source position whose sideband can still reach the output
  // of reads at outputPosition and after. Only the mixer's first input hands
  // its tags on (the mixer has no merger): the vocoder while engaged, the
  // direct input otherwise, and whichever input takes over starts where the
  // other one maps the mixer's position. Frames below it may still be read
  // (a fading input), but their tags are dropped on the way.
  int64_t GetSidebandHorizon(int64_t outputPosition);
  const CSoundMixerSocketPtr& GetMixer() const { return mMixer; }
  const CSoundMixerSourcePtr& GetDirectInput() const { return mDirectInput; }
  // Empty until the first engagement, kept afterwards.
  const CPhaseVocoderPullSocketPtr& GetVocoder() const { return mVocoder; }
  const CSoundMixerSourcePtr& GetVocoderInput() const { return mVocoderInput; }

 private:
  CPartTimeVocoderPullSocket(const CSoundMixerSocketPtr& mixer, const CSoundPullSocketPtr& source,
                             const CPhaseVocoderSpec& spec, bool prime);
  bool ApplySettings(double speed, double pitch);
  bool Engage(double speed, double pitch);
  void Disengage();

  CSoundMixerSocketPtr mMixer;
  CSoundPullSocketPtr mSource;
  CSoundMixerSourcePtr mDirectInput;
  CPhaseVocoderPullSocketPtr mVocoder;
  CSoundMixerSourcePtr mVocoderInput;
  bool mPrime;
};
using CPartTimeVocoderPullSocketPtr = CCountedPtr<CPartTimeVocoderPullSocket>;
