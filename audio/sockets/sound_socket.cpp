/*
 * Gives data sockets their sound traits and builds the conversion chains between differing
 * formats. A pull socket wraps itself in stages that a reader pulls through; a push socket builds
 * the mirrored chain, whose outermost stage takes the writer's data. In both, MakeAdaptedSocket
 * settles the channel count and leaves sample rate and sample type to MakeConverter, which insists
 * on equal channel counts. A pump first adapts its source to the target's traits and then runs as
 * an ordinary data pump. Changing the sample type or channel count also recomputes the unit size,
 * so that data and sound traits describe the same frame.
 */
#include "audio/sockets/sound_socket.h"

#include <limits>

#include "audio/sockets/push_sample_rate_converter.h"
#include "audio/sockets/sample_rate_converter.h"
#include "audio/sockets/sound_basic_sockets.h"
#include "audio/sockets/sound_channel_folding.h"
#include "audio/sockets/sound_channel_sockets.h"
#include "audio/sockets/sound_chunky_buffer.h"
#include "audio/sockets/sound_converter_socket.h"
#include "audio/sound_sample_type.h"
#include "base/objects/result.h"
#include "base/objects/safe_new.h"
#include "base/text/string_builder.h"

int64_t SoundFrameBytes(const CSoundTraits& traits) {
  // Widened to 64 bits before the multiplication, so that a huge channel count cannot overflow
  // here and SoundUnitSize can still test the true product.
  return static_cast<int64_t>(GetBytesPerSample(traits.GetSampleType())) * traits.GetChannelCount();
}

// A size of 0 is allowed, so traits with no channels yet can be used to construct a socket. A
// product beyond int32 throws: 600,000,000 float channels would need 2,400,000,000 bytes.
int32_t SoundUnitSize(const CSoundTraits& traits) {
  const int64_t bytes = SoundFrameBytes(traits);
  if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) ThrowIfFailed(kSocketParameterError);
  return static_cast<int32_t>(bytes);
}

// Stricter than SoundUnitSize: a frame of 0 bytes is refused as well, so callers may divide by the
// result.
int32_t SoundWorkingUnitSize(const CSoundTraits& traits) {
  const int32_t size = SoundUnitSize(traits);
  if (size <= 0 || traits.GetChannelCount() < 1) ThrowIfFailed(kSocketParameterError);
  return size;
}

CDataTraits SoundDataTraits(const CSoundTraits& traits) {
  // Just the frame size goes into the data traits. Sockets of different sample types or channel
  // counts therefore match at the data level when their frames are equally large, which the shim
  // socket relies on.
  return CDataTraits::Raw(SoundUnitSize(traits));
}

void PrintSoundTraits(CStringBuilder& text, const CSoundTraits& traits) {
  text << "Type:" << GetSampleTypeName(traits.GetSampleType());
  text.AppendFormat(16, " Channels:%d", traits.GetChannelCount());
  text.AppendFormat(24, " SampleRate:%d", traits.GetSampleRate());
}

namespace {

// The unit size of traits with one field replaced, checked before anything
// is stored.
int32_t UnitSizeWith(const CSoundTraits& traits, CSoundSampleType type, int32_t channels) {
  return SoundUnitSize(CSoundTraits(type, channels, traits.GetSampleRate()));
}

void PrintSoundSocketFields(CStringBuilder& text, const CDataSocket& socket,
                            const CSoundTraits& traits) {
  PrintSoundTraits(text, traits);
  text << " ";
  // The qualified name switches off virtual dispatch. The callers are themselves PrintFields
  // overrides, so a virtual call would lead back to them and never end.
  socket.CDataSocket::PrintFields(text);
}

// The fitted source of a pump: the source adapted to the target's traits.
CSoundPullSocketPtr PumpSource(const CSoundPullSocketPtr& source, const CSoundPushSocketPtr& target,
                               const CSampleRateConverterPars& pars, int64_t maxChunk) {
  ThrowIfNull(source);
  // With no target there is nothing to adapt to, and the source goes into the pump as it is.
  if (target == nullptr) return source;
  return source->MakeAdaptedSocket(target->GetSoundTraits(), pars, maxChunk);
}

}  // namespace

// ---- CSoundPullSocket

CSoundPullSocket::CSoundPullSocket(const CSoundTraits& traits)
    : CDataPullSocket(SoundDataTraits(traits)), CSoundTraits(traits) {}

// The two sets of traits are not compared here, so the caller has to pass a unit size that suits
// the sound traits.
CSoundPullSocket::CSoundPullSocket(const CDataTraits& dataTraits, const CSoundTraits& traits)
    : CDataPullSocket(dataTraits), CSoundTraits(traits) {}

void CSoundPullSocket::PrintFields(CStringBuilder& text) const {
  PrintSoundSocketFields(text, *this, *this);
}

void CSoundPullSocket::Print(CStringBuilder& text) const {
  text << "[SoundPull ";
  PrintFields(text);
  text << "]";
}

void CSoundPullSocket::SetSampleType(CSoundSampleType sampleType) {
  // The unit size has to follow the type: going from 16-bit to float turns a stereo frame of 4
  // bytes into one of 8.
  unitSize = UnitSizeWith(*this, sampleType, mChannelCount);
  mSampleType = sampleType;
}

void CSoundPullSocket::SetChannelCount(int32_t channelCount) {
  unitSize = UnitSizeWith(*this, mSampleType, channelCount);
  mChannelCount = channelCount;
}

CCountedPtr<CDataPumpSocket> CSoundPullSocket::MakePumpSocket(
    const CCountedPtr<CDataPushSocket>& target, int64_t maxChunk, Progress* progress, int32_t,
    const char* name, bool) {
  // The cast gives null for a target that is not a sound socket, and the pump is then made without
  // a target.
  CSoundPushSocketPtr soundTarget(dynamic_cast<CSoundPushSocket*>(target.Get()));
  return MakeSoundPumpSocket(soundTarget, CSampleRateConverterPars(), maxChunk, progress, name);
}

CSoundPumpSocketPtr CSoundPullSocket::MakeSoundPumpSocket(const CSoundPushSocketPtr& target,
                                                          const CSampleRateConverterPars& pars,
                                                          int64_t maxChunk, Progress* progress,
                                                          const char* name) {
  CSoundPumpSocket* pump = nullptr;
  SafeNewRaw(&pump, CSoundPullSocketPtr(this), target, pars, maxChunk, progress, name);
  return CSoundPumpSocketPtr(pump);
}

int64_t CSoundPullSocket::PumpToSound(const CSoundPushSocketPtr& target,
                                      CDataSocketRequest& request, int64_t targetPosition,
                                      const CSampleRateConverterPars& pars, int64_t maxChunk,
                                      Progress* progress, const char* name) {
  CSoundPumpSocketPtr pump = MakeSoundPumpSocket(target, pars, maxChunk, progress, name);
  // A missing pump is reported through the request, which has to be finished here because no Pump
  // call will do it.
  if (pump == nullptr) {
    request.SetResult(kSocketStateError, -1);
    return request.Finish();
  }
  return pump->Pump(request, targetPosition);
}

// Builds from this socket outwards: the resampler, if the rates differ, reads from this socket,
// and the sample type converter reads from the resampler. The type converter is added even when
// the type already matches, so the result is always a new socket. The chain holds a counted
// pointer to this socket, which therefore has to be owned through such pointers.
CSoundPullSocketPtr CSoundPullSocket::MakeConverter(const CSoundTraits& wanted,
                                                    const CSampleRateConverterPars& pars,
                                                    int64_t chunk) {
  if (wanted.GetChannelCount() != mChannelCount || mChannelCount < 1) ThrowIfFailed(kSocketParameterError);
  CSoundPullSocketPtr stage(this);
  if (wanted.GetSampleRate() != mSampleRate) {
    stage = new CSampleRateConverter(stage, wanted.GetSampleRate(), pars, BlackmanWindow, kSoundNoTimeOffset);
  }
  return CSoundPullSocketPtr(new CSoundConverterInputSocket(stage, wanted.GetSampleType(), nullptr, chunk));
}

CSoundPullSocketPtr CSoundPullSocket::MakeAdaptedSocket(const CSoundTraits& wanted,
                                                        const CSampleRateConverterPars& pars,
                                                        int64_t chunk) {
  const int32_t n = mChannelCount;
  const int32_t m = wanted.GetChannelCount();
  // Both sides need set channel counts: counts come from phones and files.
  if (n < 1 || m < 1) ThrowIfFailed(kSocketParameterError);
  // Rate and type are converted first, still at n channels, so the channel stages below start from
  // the wanted rate and type.
  CSoundPullSocketPtr converted =
      MakeConverter(CSoundTraits(wanted.GetSampleType(), n, wanted.GetSampleRate()), pars, chunk);
  if (m == n) return converted;
  if (m == 1) {
    CSoundPullSocketPtr mixdown(new CSoundMixdownSocket(converted, chunk));
    // The second converter makes the result fit the wanted traits whatever sample type the mixdown
    // delivers.
    return mixdown->MakeConverter(wanted, pars, chunk);
  }
  if (n == 1) return CSoundPullSocketPtr(new CSoundReplicatorSocket(converted, m));
  // The source has more than two channels here; the first two are kept and the others are left
  // out, not mixed in.
  if (m == 2) return converted->MakeStereoSocket(chunk);
  // The upper limit holds for the general path alone, since equal counts, mono on either side and
  // stereo output have already returned.
  if (n < 1 || m < 1 || m > kSoundMaxChannels) ThrowIfFailed(kSocketParameterError);
  // Each of the m channel sockets asks for the same frames separately, so they share one buffer in
  // front of the converted source.
  CSoundPullSocketPtr buffer(new CSoundChunkyInputBuffer(converted, 3, chunk, true));
  std::vector<CSoundPullSocketPtr> channels;
  channels.reserve(static_cast<size_t>(m));
  // MakeChannelSocket wraps the index, so 4 channels into 6 become 0, 1, 2, 3, 0, 1, while 6 into
  // 4 leaves out the last two.
  for (int32_t i = 0; i < m; ++i) channels.push_back(buffer->MakeChannelSocket(i, m, chunk));
  CSoundPullSocketPtr joined(new CSoundChannelInterleaverSocket(m, channels.data(), chunk));
  return CSoundPullSocketPtr(new CSoundReRandomizerPullSocket(joined));
}

CSoundPullSocketPtr CSoundPullSocket::MakeAdaptedSocket(const CSoundTraits& wanted) {
  return MakeAdaptedSocket(wanted, CSampleRateConverterPars(), kSoundDefaultChunk);
}

CSoundPullSocketPtr CSoundPullSocket::MakeChannelSocket(int32_t index, int32_t, int64_t chunk) {
  // Must come before the remainder, which is undefined for a divisor of 0. An index past the end
  // wraps, so 5 on a stereo source picks channel 1; a negative index would stay negative and is
  // not a valid argument.
  if (mChannelCount < 1) ThrowIfFailed(kSocketParameterError);
  int32_t channel = index % mChannelCount;
  return CSoundPullSocketPtr(
      new CSoundChannelSelectorSocket(CSoundPullSocketPtr(this), 1, &channel, chunk));
}

CSoundPullSocketPtr CSoundPullSocket::MakeStereoSocket(int64_t chunk) {
  if (mChannelCount < 2) ThrowIfFailed(kSocketParameterError);
  const int32_t map[2] = {0, 1};
  return CSoundPullSocketPtr(
      new CSoundChannelSelectorSocket(CSoundPullSocketPtr(this), 2, map, chunk));
}

// False means that this socket has no source to exchange; a socket that has one overrides this, as
// the shim does.
bool CSoundPullSocket::ReplaceSource(const CSoundPullSocketPtr&) { return false; }

// ---- CSoundPushSocket

CSoundPushSocket::CSoundPushSocket(const CSoundTraits& traits)
    : CDataPushSocket(SoundDataTraits(traits)), CSoundTraits(traits) {}

CSoundPushSocket::CSoundPushSocket(const CDataTraits& dataTraits, const CSoundTraits& traits)
    : CDataPushSocket(dataTraits), CSoundTraits(traits) {}

void CSoundPushSocket::PrintFields(CStringBuilder& text) const {
  PrintSoundSocketFields(text, *this, *this);
}

void CSoundPushSocket::Print(CStringBuilder& text) const {
  text << "[SoundPush ";
  PrintFields(text);
  text << "]";
}

void CSoundPushSocket::SetSampleType(CSoundSampleType sampleType) {
  unitSize = UnitSizeWith(*this, sampleType, mChannelCount);
  mSampleType = sampleType;
}

void CSoundPushSocket::SetChannelCount(int32_t channelCount) {
  unitSize = UnitSizeWith(*this, mSampleType, channelCount);
  mChannelCount = channelCount;
}

bool CSoundPushSocket::ReplaceTarget(const CSoundPushSocketPtr&) { return false; }

// Here wanted describes what the writer will deliver, and this socket's traits what it must
// receive. The chain is built from the target outwards, so data flows against the build order:
// type converter, then resampler if the rates differ, then this socket.
CSoundPushSocketPtr CSoundPushSocket::MakeConverter(const CSoundTraits& wanted,
                                                    const CSampleRateConverterPars& pars,
                                                    int64_t chunk) {
  if (wanted.GetChannelCount() != mChannelCount || mChannelCount < 1) ThrowIfFailed(kSocketParameterError);
  CSoundPushSocketPtr stage(this);
  if (wanted.GetSampleRate() != mSampleRate) {
    // A 16-bit writer keeps 16-bit as the resampler's working type; any other type is worked in
    // 32-bit float.
    const CSoundSampleType working = wanted.GetSampleType() == kSoundFormatInt16 ? kSoundFormatInt16
                                                                                 : kSoundFormatFloat32;
    stage = new CPushSampleRateConverter(stage, wanted.GetSampleRate(), working, pars, BlackmanWindow);
  }
  return CSoundPushSocketPtr(new CSoundConverterOutputSocket(stage, wanted.GetSampleType(), nullptr, chunk));
}

// The channel stage sits directly on this socket, and the rate and type stages go in front of it.
// That stage has to accept m channels, because MakeConverter refuses any other count.
CSoundPushSocketPtr CSoundPushSocket::MakeAdaptedSocket(const CSoundTraits& wanted,
                                                        const CSampleRateConverterPars& pars,
                                                        int64_t chunk) {
  const int32_t n = mChannelCount;
  const int32_t m = wanted.GetChannelCount();
  if (n < 1 || m < 1) ThrowIfFailed(kSocketParameterError);
  CSoundPushSocketPtr stage;
  if (m == n) {
    stage = this;
  } else if (n == 1) {
    // The writer delivers m channels and this socket takes one, so they are folded together on the
    // way in.
    stage = new CSoundPushMixdownSocket(CSoundPushSocketPtr(this), m, chunk);
  } else if (m == 1) {
    // The writer's single channel is spread over the n channels of this socket.
    stage = new CSoundPushReplicatorSocket(CSoundPushSocketPtr(this), chunk);
  } else {
    // Several channels into another count of several has no mapping here;
    // refused rather than dropped in silence.
    ThrowIfFailed(kSocketParameterError);
  }
  // stage is set whenever this is reached, since the last branch above throws.
  return stage->MakeConverter(wanted, pars, chunk);
}

// ---- CSoundPumpSocket

CSoundPumpSocket::CSoundPumpSocket(const CSoundPullSocketPtr& source,
                                   const CSoundPushSocketPtr& target,
                                   const CSampleRateConverterPars& pars, int64_t maxChunk,
                                   Progress* progress, const char* name)
    : CDataPumpSocket(PumpSource(source, target, pars, maxChunk), target, maxChunk, progress,
                      false, name),
      CSoundTraits(target != nullptr ? target->GetSoundTraits() : source->GetSoundTraits()) {}

// Shows the target's sound traits, or the source's when there is no target, as the constructor
// stored them.
void CSoundPumpSocket::PrintFields(CStringBuilder& text) const {
  PrintSoundSocketFields(text, *this, *this);
}

void CSoundPumpSocket::Print(CStringBuilder& text) const {
  text << "[SoundPump ";
  PrintFields(text);
  text << "]";
}
