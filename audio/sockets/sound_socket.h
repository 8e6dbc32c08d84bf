#pragma once
// Sound sockets: the data sockets with a CSoundTraits value (sample format,
// channel count, rate). Sound travels interleaved and every count and
// position is in frames; a stream's unit size is always one frame (bytes per
// sample x channels), so the sockets recompute it whenever their format or
// channel count is set.
//
//   CSoundPullSocket   a source of sound
//   CSoundPushSocket   a sink of sound
//   CSoundPumpSocket   moves sound from a source to a sink, fitting the
//                      source to the sink's traits on the way
//
// The Make* operations build the adapter chains that fit one set of sound
// traits to another (format converters, channel selectors, mixdowns,
// replicators); a pump with a target uses them.
#include <cstdint>

#include "media/sound_traits.h"
#include "sockets/core/data_pump_socket.h"
#include "sockets/core/data_socket.h"

class CSoundPullSocket;
class CSoundPushSocket;
class CSoundPumpSocket;
using CSoundPullSocketPtr = CCountedPtr<CSoundPullSocket>;
using CSoundPushSocketPtr = CCountedPtr<CSoundPushSocket>;
using CSoundPumpSocketPtr = CCountedPtr<CSoundPumpSocket>;

// Options of the sample-rate converters, passed through pumps and chains.
struct CSampleRateConverterPars {
  // Which converter serves the rate change.
  static constexpr int32_t kModeExactDouble = 1;  // exact, double coefficients
  static constexpr int32_t kModeExactFloat = 2;   // exact, float coefficients
  // Any other mode: exact, double coefficients exactly where the processor
  // has AVX2; the debufferizer asks for it by this name.
  static constexpr int32_t kModeByProcessor = 3;
  // Exact with float coefficients and a cache of at most kSmallCacheFrames.
  static constexpr int32_t kModeExactFloatSmallCache = 4;
  // The chunky converter without a time offset, else exact with float.
  static constexpr int32_t kModeChunky = 5;
  static constexpr int64_t kSmallCacheFrames = 16384;

  double quality = 0.5;
  int32_t bufferSize = 0x400000;  // bytes
  int32_t mode = kModeExactDouble;
  bool padding = false;
};

// Chunk of the chains and of the fork's converters, in frames.
inline constexpr int64_t kSoundDefaultChunk = 4096;
// The most channels the channel sockets handle.
inline constexpr int32_t kSoundMaxChannels = 64;

// Bytes of one frame: bytes per sample x channels, in 64 bits. Formats
// without a size (0, 27, above 27) give 0 whatever the channel count.
int64_t SoundFrameBytes(const CSoundTraits& traits);
// The unit size of a stream of these traits; 0x8C000004 is thrown when the
// frame size is negative or does not fit int32 (channel counts come from
// phones and files).
int32_t SoundUnitSize(const CSoundTraits& traits);
// The same for sockets that touch the samples: they also need 1 or more
// channels and a sized format (0x8C000004 otherwise).
int32_t SoundWorkingUnitSize(const CSoundTraits& traits);
// Raw traits of one frame (SoundUnitSize).
CDataTraits SoundDataTraits(const CSoundTraits& traits);
// "Type:" name " Channels:" n " SampleRate:" rate.
void PrintSoundTraits(CStringBuilder& text, const CSoundTraits& traits);

class CSoundPullSocket : public CDataPullSocket, public CSoundTraits {
 public:
  explicit CSoundPullSocket(const CSoundTraits& traits);

  const CSoundTraits& GetSoundTraits() const { return *this; }

  // The sound traits, " ", then the data socket's fields.
  void PrintFields(CStringBuilder& text) const override;
  // "[SoundPull " fields "]".
  void Print(CStringBuilder& text) const override;
  // A CSoundPumpSocket; the target is adapted to when it is a sound push
  // socket. Null when the pump cannot be made (the failure is absorbed).
  CCountedPtr<CDataPumpSocket> MakePumpSocket(const CCountedPtr<CDataPushSocket>& target,
                                              int64_t maxChunk, Progress* progress,
                                              int32_t option, const char* name,
                                              bool flag) override;

  // Store the value, then recompute the unit size (0x8C000004 thrown, and
  // nothing changed, when the frame size would not fit).
  void SetSampleType(CSoundSampleType sampleType) override;
  void SetChannelCount(int32_t channelCount) override;

  virtual CSoundPumpSocketPtr MakeSoundPumpSocket(const CSoundPushSocketPtr& target,
                                                  const CSampleRateConverterPars& pars,
                                                  int64_t maxChunk, Progress* progress,
                                                  const char* name);
  // Pumps request.requested frames into target at targetPosition (as
  // PumpTo) through MakeSoundPumpSocket; without a pump the request ends
  // with 0x8C000005.
  virtual int64_t PumpToSound(const CSoundPushSocketPtr& target, CDataSocketRequest& request,
                              int64_t targetPosition, const CSampleRateConverterPars& pars,
                              int64_t maxChunk, Progress* progress, const char* name);
  // A source with wanted's format and rate and this socket's channels.
  virtual CSoundPullSocketPtr MakeConverter(const CSoundTraits& wanted,
                                            const CSampleRateConverterPars& pars, int64_t chunk);
  // A source with wanted's traits.
  virtual CSoundPullSocketPtr MakeAdaptedSocket(const CSoundTraits& wanted,
                                                const CSampleRateConverterPars& pars,
                                                int64_t chunk);
  // A mono source of channel index mod channels (count is not used).
  virtual CSoundPullSocketPtr MakeChannelSocket(int32_t index, int32_t count, int64_t chunk);
  // The first two channels; 0x8C000004 for fewer than two.
  virtual CSoundPullSocketPtr MakeStereoSocket(int64_t chunk);
  // Sockets that read no other socket accept no new source: false.
  virtual bool ReplaceSource(const CSoundPullSocketPtr& source);

  // MakeAdaptedSocket with the default options and a 4096-frame chunk.
  CSoundPullSocketPtr MakeAdaptedSocket(const CSoundTraits& wanted);

 protected:
  // The data traits and sound traits of another socket, unchanged.
  CSoundPullSocket(const CDataTraits& dataTraits, const CSoundTraits& traits);
};

class CSoundPushSocket : public CDataPushSocket, public CSoundTraits {
 public:
  explicit CSoundPushSocket(const CSoundTraits& traits);

  const CSoundTraits& GetSoundTraits() const { return *this; }

  void PrintFields(CStringBuilder& text) const override;
  // "[SoundPush " fields "]".
  void Print(CStringBuilder& text) const override;
  void SetSampleType(CSoundSampleType sampleType) override;
  void SetChannelCount(int32_t channelCount) override;

  virtual bool ReplaceTarget(const CSoundPushSocketPtr& target);
  // A sink taking wanted's format and rate with this socket's channels.
  virtual CSoundPushSocketPtr MakeConverter(const CSoundTraits& wanted,
                                            const CSampleRateConverterPars& pars, int64_t chunk);
  // A sink taking wanted's traits; channel layouts it cannot map (several
  // channels into another count of several) and counts below 1 throw
  // 0x8C000004.
  virtual CSoundPushSocketPtr MakeAdaptedSocket(const CSoundTraits& wanted,
                                                const CSampleRateConverterPars& pars,
                                                int64_t chunk);

 protected:
  CSoundPushSocket(const CDataTraits& dataTraits, const CSoundTraits& traits);
};

class CSoundPumpSocket : public CDataPumpSocket, public CSoundTraits {
 public:
  // A null source throws E_POINTER. With a target the source is fitted to
  // the target's traits first (MakeAdaptedSocket); frames that still differ
  // throw 0x8C000004. The sound traits are the target's, or the source's
  // without a target; setting them leaves the unit size alone.
  CSoundPumpSocket(const CSoundPullSocketPtr& source, const CSoundPushSocketPtr& target,
                   const CSampleRateConverterPars& pars, int64_t maxChunk, Progress* progress,
                   const char* name);

  void PrintFields(CStringBuilder& text) const override;
  // "[SoundPump " fields "]".
  void Print(CStringBuilder& text) const override;
};
