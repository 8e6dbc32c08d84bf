#pragma once
// The sound mixer: a pull socket whose reads deliver the sum of several
// sources, each with its own rampable gain, position offset and skip rule,
// with a soft limiter that keeps the sum below full scale.
//
//   CSoundMixerSocketPtr mixer(new CSoundMixerSocket(
//       CSoundTraits(6, 2, 48000), 1, -0.1, 4096, 0, nullptr, 1, -60.0));
//   mixer->AddSourceSocket(stream, true, false, 0, 0.0);
//   mixer->SetSourceGain(0, -6.0, 10.0, false);  // ramp down at 10 dB/s
//
// Sources may be added, removed and re-gained from any thread while one
// thread reads: every read mixes from its own snapshot of counted sources,
// and gain settings are published whole under a per-source lock.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/sockets/sound_gain_stage.h"
#include "audio/sockets/sound_socket.h"
#include "base/threads/spin_lock.h"
#include "media/frame_ops.h"
#include "sockets/core/sideband_list.h"

class CSoundMixerSocket;

// Merges sidebands of later sources into the first source's list.
class CSidebandMergeHelper : public CCountedObject {
 public:
  virtual void MergeSidebands(CSidebandList& first, const CSoundPullSocketPtr& firstSocket,
                              CSidebandList& later, const CSoundPullSocketPtr& laterSocket,
                              int64_t frames, int64_t position) = 0;
};
using CSidebandMergeHelperPtr = CCountedPtr<CSidebandMergeHelper>;

// Skip modes: whether a silent source is read at all.
inline constexpr int32_t kMixerReadSilent = 0;     // always read
inline constexpr int32_t kMixerSkipSilentLater = 1;  // skipped as a later source without a merger
inline constexpr int32_t kMixerSkipSilent = 2;     // skipped wherever it stands

// The mixer's marker of a position offset that the first read sets.
inline constexpr int64_t kMixerOffsetUnset = -0x7FFFFFFF;

class CSoundMixerSource : public CCountedObject {
 public:
  // source is fitted to mixerTraits through its adapter chain; its gain
  // starts at gainDb (current = target), ramp rates 1.0, exponential. A null
  // source throws E_POINTER.
  CSoundMixerSource(const CSoundTraits& mixerTraits, const CSoundPullSocketPtr& source,
                    int64_t positionOffset, int32_t skipMode, double gainDb, bool limiterOption);
  ~CSoundMixerSource() override;

  // New targets for every lane; rampDb above 0 sets the ramp rates. The
  // current gain moves towards the targets during the following reads.
  virtual void SetGain(double gainDb, double rampDb, bool linear);
  // Lane i takes channel i mod n (n: the adapted source's channels); fewer
  // than n gains change nothing.
  virtual void SetChannelGains(std::span<const double> gainsDb, double rampDb, bool linear);
  virtual void SetPositionOffset(int64_t offset);

  const CSoundPullSocketPtr& GetSource() const { return mSource; }
  const CSoundPullSocketPtr& GetAdaptedSource() const { return mAdapted; }
  int64_t GetPositionOffset() const { return mPositionOffset.load(std::memory_order_acquire); }
  int32_t GetSkipMode() const { return mSkipMode; }
  bool GetLimiterOption() const { return mLimiterOption; }
  // The published setting, copied whole.
  CSoundGainSetting GetGainSetting() const;

 private:
  friend class CSoundMixerSocket;

  CSoundPullSocketPtr mSource;
  CSoundPullSocketPtr mAdapted;
  // Written by the setters on any thread, read whole by the mixer.
  mutable CSpinLock mSettingLock;
  CSoundGainSetting mSetting;
  // The reading thread's working copy (current gains and steps).
  CSoundGainState mState;
  std::atomic<int64_t> mPositionOffset;
  int32_t mSkipMode;
  bool mLimiterOption;
};
using CSoundMixerSourcePtr = CCountedPtr<CSoundMixerSource>;

class CSoundMixerSocket : public CSoundPullSocket {
 public:
  // Limiter modes: 0 and 1 limit every mix of several sources on its last
  // pass; other values only when a source asks for it (limiter option).
  //
  // wanted: 16-bit (2), byte-swapped 16-bit (14) or 32-bit float (6), other
  // types become float; 1-8 channels and maxChunk >= 1, else 0x8C000004.
  CSoundMixerSocket(const CSoundTraits& wanted, int32_t minimumSources, double kneeDb,
                    int64_t maxChunk, int64_t startPosition, const CSidebandMergeHelperPtr& merger,
                    int32_t limiterMode, double thresholdDb);
  // One source per socket (offset unset, skip mode 0, 0 dB). The traits are
  // those of a single 16-bit source, else float with the first source's
  // channels and rate (stereo 44,100 Hz without sources).
  CSoundMixerSocket(std::span<const CSoundPullSocketPtr> sources, int32_t minimumSources,
                    double kneeDb, int64_t maxChunk, int64_t startPosition,
                    const CSidebandMergeHelperPtr& merger, int32_t limiterMode, double thresholdDb);
  ~CSoundMixerSocket() override;

  // position <= 0 puts the source first, a position below the count before
  // the source at that index, anything else last. A source not fitted to
  // exactly this mixer's traits, or one already in the list, is ignored.
  virtual void AddSource(const CSoundMixerSourcePtr& source, int32_t position);
  virtual void RemoveSource(const CSoundMixerSourcePtr& source);
  virtual int32_t GetSourceCount();
  // Makes a source (offset unset when align, else 0) and adds it first or
  // last. Answers the source (null when it was not added).
  virtual CSoundMixerSourcePtr AddSourceSocket(const CSoundPullSocketPtr& socket, bool align,
                                               bool atFront, int32_t skipMode, double gainDb);
  // Indexed setters; an index outside the list does nothing.
  virtual void SetSourceGain(int32_t index, double gainDb, double rampDb, bool linear);
  virtual void SetSourceChannelGains(int32_t index, std::span<const double> gainsDb, double rampDb,
                                     bool linear);
  virtual void SetSourcePositionOffset(int32_t index, int64_t offset);

  // A positioned read of frames in the first source's own 16-bit format
  // (its unadapted socket, type 2, the mixer float with that socket's
  // channels and rate), taken straight from that socket when the mix would
  // deliver exactly those samples: the first source at unity, every later
  // one silent at its target and skipped (no merger), and, when the last
  // pass limits, no sample above the knee. 16-bit -> float -> 16-bit is the
  // identity, so a caller that quantizes the float mix back gets the same
  // frames and tags; the mixer's position moves as that read would move it.
  // Answers -1 when the read must go through the mix (the request is left
  // as it was; the source may have been read at the same frames). A failed
  // source read other than a time-out is answered, not left to the mix.
  int64_t ReadPassThrough(CDataSocketRequest& request);

  double GetKnee() const { return mKnee; }
  double GetThreshold() const { return mThreshold; }
  int64_t GetPosition() const { return mPosition; }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override;

 private:
  // The source at index under the list lock, or null.
  CSoundMixerSourcePtr SourceAt(int32_t index);
  void TakeSnapshot();
  // Reads source x into s (skipping it when allowed); the frames read.
  int64_t ReadFrom(CSoundMixerSource& x, CDataSocketRequest& s, bool audible, bool maySkip);
  // Whether the snapshot's mix of a positioned read is the first source's
  // samples unchanged (gain settings adopted); limited: the last pass limits.
  bool MixIsPassThrough(bool& limited) const;

  CFrameArray mScratch;
  int64_t mMaxChunk;
  CSpinLock mListLock;
  std::vector<CSoundMixerSourcePtr> mSources;  // guarded by mListLock
  std::atomic<int32_t> mSourceCount{0};
  std::vector<CSoundMixerSourcePtr> mSnapshot;  // the reading thread's
  double mKnee;
  double mThreshold;
  int64_t mPosition;
  int32_t mMinimumSources;
  CSidebandMergeHelperPtr mMerger;
  int32_t mLimiterMode;
};
using CSoundMixerSocketPtr = CCountedPtr<CSoundMixerSocket>;
