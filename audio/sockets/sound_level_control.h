#pragma once
// Level control: automatic gain control over a measured source, and a fader
// in front of a sink. Both ramp their gains through the mixer's gain stage.
//
//   CGainControllerSettings agc{0.5, 0.25, 0.1, 1.0, 10.0, 10.0, -1.0, 0, 0};
//   CCountedPtr<CAutomaticGainControlSocket> levelled(
//       new CAutomaticGainControlSocket(source, 1, &agc, 480, 480, -0.1));
//
//   CCountedPtr<CSoundFaderPushSocket> fader(new CSoundFaderPushSocket(sink, 0.0, 0, -0.1, -60.0));
//   fader->SetGain(-20.0, 10.0, false);  // fade out at 10 dB per second
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/sockets/amplitude_meter_set.h"
#include "audio/sockets/sound_gain_stage.h"
#include "base/threads/spin_lock.h"

// Flags of a gain controller.
inline constexpr int32_t kGainControlInverted = 1;    // engage on quiet, not loud
inline constexpr int32_t kGainControlFullWindow = 2;  // decide only on a full window
inline constexpr int32_t kGainControlGate = 4;        // ignore levels below the gate
inline constexpr int32_t kGainControlRms = 8;         // RMS instead of peak

struct CGainControllerSettings {
  double targetLevel;
  double upperLevel;
  double lowerLevel;
  double fixedGain;    // exactly 1.0: target level / measured level
  double attackRate;   // ramp rate (gain factor per second) while engaging
  double releaseRate;  // ramp rate back to unity
  double window;       // seconds of level history; below 0: none
  double gateLevel;
  int32_t flags;
};

// One controller: watches the meters, decides whether it is engaged and
// sets its gain state's targets.
class CGainController {
 public:
  // A history window of at least 0 but below 1 second has no room for a
  // whole bucket and is refused (0x8C000004), as is one too long to count.
  explicit CGainController(const CGainControllerSettings& settings);

  void Update(const CAmplitudeMeterSet& meters);

  CSoundGainState& GetGainState() { return mState; }
  bool IsEngaged() const { return mEngaged != 0; }
  double GetAveragedLevel() const { return mAveragedLevel; }
  double GetLastLevel() const { return mLastLevel; }

  // The history: one bucket per 1/32 second.
  void AddLevelToHistory(double level, double units);
  double AverageLevelHistory() const;

 private:
  void SetGains();

  CGainControllerSettings mSettings;
  CSoundGainState mState;
  // The level of the time not yet closed into a bucket, as a sum over
  // mPendingUnits units.
  double mPendingSum = 0;
  double mPendingUnits = 0;
  std::vector<double> mBuckets;
  int32_t mWriteIndex = 0;
  int32_t mFilled = 0;
  double mLastLevel = 0;
  double mAveragedLevel = 0;
  int32_t mEngaged = 0;
};

class CAutomaticGainControlSocket : public TAmplitudeMeasuringSocket<CSoundForwardPullSocket> {
 public:
  // controllers: count records (0-256); measurementBlock >= 1 frames; the
  // meter block as the meter set wants it (0x8C000004 otherwise).
  CAutomaticGainControlSocket(const CSoundPullSocketPtr& source, int32_t count,
                              const CGainControllerSettings* controllers, int32_t measurementBlock,
                              int32_t meterBlock, double kneeDb);

  CGainController& GetController(int32_t index) { return *mControllers[static_cast<size_t>(index)]; }
  int64_t GetPosition() const { return mPosition; }

  // The frames are measured block by block in DoRead, once.
  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    return sub.Complete(kResultSuccess, sub.requested);
  }

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;

 private:
  double mKnee;
  int64_t mPosition = 0;
  std::vector<std::unique_ptr<CGainController>> mControllers;
  std::vector<CSoundGainState*> mGainStates;
  int32_t mMeasurementBlock;
};

class CSoundFaderPushSocket : public CSoundForwardPushSocket {
 public:
  // A null target throws E_POINTER; a target the gain stage cannot scale
  // (not 16-bit, byte-swapped 16-bit or float, or outside 1-8 channels)
  // 0x8C000004. alwaysProcess non-zero sends unity writes through the
  // scratch too.
  CSoundFaderPushSocket(const CSoundPushSocketPtr& target, double gainDb, int32_t alwaysProcess,
                        double kneeDb, double thresholdDb);

  // As the mixer source's SetGain; may be called from any thread.
  virtual void SetGain(double gainDb, double rampDb, bool linear);

 protected:
  int64_t DoWrite(CDataSocketRequest& request) override;

 private:
  CFrameArray mScratch;
  CSpinLock mSettingLock;
  CSoundGainSetting mSetting;  // guarded by mSettingLock
  CSoundGainState mState;      // the writing thread's
  int32_t mAlwaysProcess;
  double mKnee;
  double mThreshold;
};

// 10 log10(level), never below floor; floor for levels of 0 or below.
double LevelToDecibels(double level, double floor);
