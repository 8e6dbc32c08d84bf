#pragma once
// Level meters: per-channel statistics of the samples shown to a
// CAmplitudeMeterSet (peak, sum of squares, sample and clip counts, the
// most clipped samples of one block), and the filter that feeds it with
// everything that passes a sound socket.
//
//   CCountedPtr<TAmplitudeMeasuringSocket<CSoundForwardPullSocket>> meter(
//       new TAmplitudeMeasuringSocket<CSoundForwardPullSocket>(source, 1024));
//   ... read through meter ...
//   double rms = meter->GetMeters()[0].GetRMS();
//
// Levels are linear, full scale 1.0: float samples as they are, 16-bit
// samples over 32768 (positive peaks over 32767, so both ends of the range
// read 1.0). A float of magnitude 1.0 or more and the 16-bit values 32767
// and -32768 count as clipped.
#include <cmath>
#include <cstdint>
#include <memory>

#include "audio/sockets/sound_converter_socket.h"
#include "audio/sockets/sound_forward_socket.h"

struct CAmplitudeMeter {
  double sumOfSquares = 0;
  float peak = 0;
  int32_t sampleCount = 0;
  int32_t clippedCount = 0;
  int32_t blockClipMaximum = 0;

  double GetRMS() const { return sampleCount > 0 ? std::sqrt(sumOfSquares / sampleCount) : 0.0; }
};

class CAmplitudeMeterSet : public CSoundTraits {
 public:
  // traits: sample type 2, 6 or 14; block x channels a positive multiple of
  // 8 (0x8C000004 otherwise).
  CAmplitudeMeterSet(const CSoundTraits& traits, int32_t blockFrames);
  ~CAmplitudeMeterSet() override;
  CAmplitudeMeterSet(const CAmplitudeMeterSet&) = delete;
  CAmplitudeMeterSet& operator=(const CAmplitudeMeterSet&) = delete;

  // Adds n frames to the statistics; blocks are counted from the first of
  // them. Frames that are not raw, have no data or another frame size than
  // the measured format's are not measured.
  void Measure(const CFramePointer& frames, int64_t n);
  // Zeroes every channel's record.
  void ResetMeters();

  // One record per channel of the format given at construction (changing
  // the traits afterwards changes nothing here).
  CAmplitudeMeter* GetMeters() { return mMeters.get(); }
  const CAmplitudeMeter* GetMeters() const { return mMeters.get(); }
  int32_t GetMeterCount() const { return mMeasured.GetChannelCount(); }
  int32_t GetBlockFrames() const { return mBlock; }
  const CSoundTraits& GetMeasuredTraits() const { return mMeasured; }

 private:
  // Whole blocks through the meter kernels; answers the frames done.
  int64_t MeasureBlocks(const uint8_t* data, int64_t n);
  void MeasureSamples(const uint8_t* data, int64_t n);

  CSoundTraits mMeasured;  // fixed at construction
  std::unique_ptr<CAmplitudeMeter[]> mMeters;
  std::unique_ptr<int32_t[]> mBlockClips;  // the per-sample path's block counts
  int32_t mBlock;
};

// The socket a measuring filter works on: the socket itself when its sample
// type is 2, 6 or 14, else a converter to or from 32-bit float.
CSoundPullSocketPtr MeasurableSocket(const CSoundPullSocketPtr& source);
CSoundPushSocketPtr MeasurableSocket(const CSoundPushSocketPtr& target);

// A sound forward socket (CSoundForwardPullSocket or
// CSoundForwardPushSocket) that measures every transfer and lets it pass
// unchanged. Both bases are CSoundTraits; GetMeterSet names the meters'.
template <class Base>
class TAmplitudeMeasuringSocket : public Base, public CAmplitudeMeterSet {
 public:
  // The template's name, the same for every flavour.
  static const char* GetTemplateName() { return "TAmplitudeMeasuringSocket"; }

  using TargetPtr = std::remove_cvref_t<decltype(std::declval<Base&>().GetTarget())>;

  // A null socket throws E_POINTER; a bad block 0x8C000004.
  TAmplitudeMeasuringSocket(const TargetPtr& socket, int32_t blockFrames)
      : Base(MeasurableSocket(socket)),
        CAmplitudeMeterSet(MeasuredFormat(Base::GetSoundTraits()), blockFrames) {}

  CAmplitudeMeterSet& GetMeterSet() { return *this; }

  int64_t ProcessTransfer(CDataSocketRequest& sub) override {
    Measure(sub.frames, sub.requested);
    return sub.Complete(kResultSuccess, sub.requested);
  }

 private:
  static CSoundTraits MeasuredFormat(const CSoundTraits& traits) {
    const CSoundSampleType type = traits.GetSampleType();
    return CSoundTraits(type == 2 || type == 14 ? type : 6, traits.GetChannelCount(), traits.GetSampleRate());
  }
};
