#pragma once
// Three small sound sources:
//   CSoundTestSignalPullSocket   a mono float test tone (sine, square or
//                                triangle) sweeping between two frequencies,
//                                optionally cycling through the shapes
//   CShimSoundPullSocket         its source's frames under other announced
//                                traits of the same frame size
//   CSerialJoinSoundPullSocket   several sources played one after another,
//                                each fitted to the join's traits
#include <cstdint>

#include "audio/sockets/sound_socket.h"
#include "sockets/sources/serial_join_data_pull_socket.h"

class CSoundTestSignalPullSocket : public CSoundPullSocket {
 public:
  static constexpr int32_t kSine = 1;
  static constexpr int32_t kSquare = 2;
  static constexpr int32_t kTriangle = 3;
  static constexpr int32_t kCycleShapes = 4;

  // Frequencies in Hz, the sweep rate in sweeps (low to high) per second,
  // the shape period in frames. A low or high frequency or a shape period
  // that is not above 0 (NaN included) throws 0x8C000004.
  CSoundTestSignalPullSocket(double sampleRate, double frequency, double amplitude,
                             int32_t waveform, double upperFrequency, int64_t length,
                             double startPhase, double sweepRate, double shapePeriod);

  // Cycles per frame.
  double GetFrequency() const { return mFrequency; }
  int32_t GetCurrentShape() const { return mCurrentShape; }

 protected:
  // Every requested frame; positions are ignored, the tone continues.
  int64_t DoRead(CDataSocketRequest& request) override;
  int64_t DoGetLength() override { return mLength; }

 private:
  double mLowFrequency;
  double mHighFrequency;
  double mFrequency;
  double mAmplitude;
  double mPhase;
  double mSweepStep;
  double mShapePeriod;
  double mShapeClock = 0.0;
  int64_t mLength;
  int32_t mWaveform;
  int32_t mCurrentShape;
};

class CShimSoundPullSocket : public CSoundPullSocket {
 public:
  // Traits whose three values are all 0 take the source's. A source whose
  // frames differ from the announced traits' (unit size or element kind)
  // throws 0x8C000004, as does a missing source.
  explicit CShimSoundPullSocket(const CSoundPullSocketPtr& source, int64_t length = -1,
                                const CSoundTraits& traits = CSoundTraits());
  CShimSoundPullSocket(const CSoundTraits& traits, const CSoundPullSocketPtr& source,
                       int64_t length);

  // Replaces the source, also by an empty one (reads then fail with
  // 0x8C000005).
  bool ReplaceSource(const CSoundPullSocketPtr& source) override;

 protected:
  int64_t DoRead(CDataSocketRequest& request) override;
  // The given length, or the source's when it is -1.
  int64_t DoGetLength() override;

 private:
  CSoundPullSocketPtr mSource;
  int64_t mLength;
};

class CSerialJoinSoundPullSocket : public CSoundPullSocket, public CSerialJoinDataPullSocket {
 public:
  explicit CSerialJoinSoundPullSocket(const CSoundTraits& traits);

  // "[SoundPull " fields "]" on both faces.
  void Print(CStringBuilder& text) const override { CSoundPullSocket::Print(text); }
  void PrintFields(CStringBuilder& text) const override { CSoundPullSocket::PrintFields(text); }
  int64_t Read(CDataSocketRequest& request) override {
    return CSerialJoinDataPullSocket::Read(request);
  }
  int64_t GetLength() override { return CSerialJoinDataPullSocket::GetLength(); }
  int64_t PumpTo(const CCountedPtr<CDataPushSocket>& target, CDataSocketRequest& request,
                 int64_t targetPosition, int64_t maxChunk, Progress* progress, int32_t option,
                 const char* name) override {
    return CSerialJoinDataPullSocket::PumpTo(target, request, targetPosition, maxChunk, progress,
                                             option, name);
  }

  // Fits source to the join's sound traits (the default converter options,
  // a 4096-frame chunk) and inserts it before index (appends for an index
  // out of range). An unfit source throws from its adapter chain.
  virtual void AddSoundSource(const CSoundPullSocketPtr& source, int32_t index);

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    return CSerialJoinDataPullSocket::DoRead(request);
  }
  int64_t DoGetLength() override { return CSerialJoinDataPullSocket::DoGetLength(); }
};

using CSerialJoinSoundPullSocketPtr = CCountedPtr<CSerialJoinSoundPullSocket>;
