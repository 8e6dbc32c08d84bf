/*
 * Gathers level statistics per channel from interleaved frames. Measure checks the frames, lets
 * MeasureBlocks run whole blocks through the kernels and hands what is left to MeasureSamples.
 * Both paths add to the same records, so the figures build up over calls until ResetMeters. The
 * MeasurableSocket overloads put a float converter on sockets whose sample type the meters can't
 * read.
 */
#include "audio/sockets/amplitude_meter_set.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/sound_loop_dispatch.h"
#include "base/objects/result.h"
#include "sockets/core/socket_result.h"

namespace {

constexpr int64_t kMeasuringChunk = 4096;
// Frames of one meter kernel call at most (one block when blocks are longer).
constexpr int64_t kMeterCallFrames = 4096;

// The meter record of a sample type; 0 for none.
int32_t MeterRecordOf(CSoundSampleType type) {
  // The same three types are listed in the constructor, both MeasurableSocket overloads and the
  // header's MeasuredFormat; a new type has to be added to all of them.
  switch (type) {
    case 6: return kSoundLoopFirstMeter;
    case 2: return kSoundLoopFirstMeter + 2;
    case 14: return kSoundLoopFirstMeter + 3;
    default: return 0;
  }
}

int32_t MeterSampleBytes(CSoundSampleType type) { return type == 6 ? 4 : 2; }

// One sample, normalised, and whether it is at full scale.
struct CMeterSample {
  double square;
  float magnitude;
  bool clipped;
};

// Counts stop at the int32 limit rather than wrap when nobody resets them.
void AddMeterCount(int32_t& count, int64_t n) {
  // The sum is formed in 64 bits, so it can't overflow before the clamp: 2147483000 + 4096 gives
  // 2147483647.
  count = static_cast<int32_t>(std::min<int64_t>(int64_t{count} + n, std::numeric_limits<int32_t>::max()));
}

CMeterSample ReadMeterSample(const uint8_t* at, CSoundSampleType type) {
  if (type == 6) {
    float x;
    std::memcpy(&x, at, 4);
    const float m = std::fabs(x);
    return {double(x) * double(x), m, m >= 1.0f};
  }
  // Built from single bytes, so the data needs no alignment; type 14 has its high byte first.
  const uint16_t raw = type == 14 ? uint16_t(at[0] << 8 | at[1]) : uint16_t(at[1] << 8 | at[0]);
  const int16_t x = static_cast<int16_t>(raw);
  const double v = x / 32768.0;
  // Only the positive peak divides by 32767: 32767 and -32768 both give magnitude 1.0, while the
  // square uses x / 32768 for either sign.
  const float m = static_cast<float>(x < 0 ? -v : x / 32767.0);
  return {v * v, m, x == 32767 || x == -32768};
}

}  // namespace

CAmplitudeMeterSet::CAmplitudeMeterSet(const CSoundTraits& traits, int32_t blockFrames)
    : CSoundTraits(traits), mMeasured(traits), mBlock(blockFrames) {
  const CSoundSampleType type = traits.GetSampleType();
  const int64_t samples = int64_t{blockFrames} * traits.GetChannelCount();
  // Passing this test implies a block of at least one frame, which the later divisions by mBlock
  // rely on. Three channels with 8 frames (24 samples) pass, with 4 frames (12) they don't.
  if ((type != 2 && type != 6 && type != 14) || traits.GetChannelCount() < 1 || samples < 8 ||
      samples % 8 != 0) {
    ThrowIfFailed(kSocketParameterError);
  }
  mMeters.reset(new CAmplitudeMeter[static_cast<size_t>(traits.GetChannelCount())]());
  mBlockClips.reset(new int32_t[static_cast<size_t>(traits.GetChannelCount())]());
}

CAmplitudeMeterSet::~CAmplitudeMeterSet() = default;

void CAmplitudeMeterSet::ResetMeters() {
  std::fill(mMeters.get(), mMeters.get() + GetMeterCount(), CAmplitudeMeter{});
}

void CAmplitudeMeterSet::Measure(const CFramePointer& frames, int64_t n) {
  const uint8_t* data = frames.GetRawData();
  const int64_t frameBytes = int64_t{MeterSampleBytes(mMeasured.GetSampleType())} * GetMeterCount();
  if (data == nullptr || n <= 0 || frames.traits.unitSize != frameBytes) return;
  const int64_t done = MeasureBlocks(data, n);
  // done is a multiple of mBlock, so the per-sample path starts on a block boundary. A short last
  // block is counted as a block of its own and isn't continued by the next call.
  MeasureSamples(data + done * frameBytes, n - done);
}

int64_t CAmplitudeMeterSet::MeasureBlocks(const uint8_t* data, int64_t n) {
  const int32_t channels = GetMeterCount();
  const CSoundSampleType type = mMeasured.GetSampleType();
  // The kernels count clipped samples in int16 per channel, so a call stays
  // below 32768 samples of one channel; they sum squares in float32, so
  // calls are kept short and their sums added in double.
  if (channels > 8 || mBlock > 32767) return 0;
  // One step covers 8, 4, 2, 2 frames for 1 to 4 channels, and 1 frame above that. The
  // constructor's multiple-of-8 rule makes mBlock / group exact: 3 channels force a block
  // divisible by 8, and group is 2.
  const int32_t group = channels <= 4 ? 8 / channels : 1;  // frames per kernel step
  const int32_t frameBytes = MeterSampleBytes(type) * channels;
  // Blocks of 1024 frames go 4 to a call; with blocks of 5000 the quotient is 0 and is raised to
  // 1.
  const int64_t blocksPerCall = std::max<int64_t>(1, std::min<int64_t>(kMeterCallFrames, 32767) / mBlock);
  int64_t done = 0;
  while (n - done >= mBlock) {
    const int64_t blocks = std::min((n - done) / mBlock, blocksPerCall);
    AmplitudeMeterPars pars{};
    pars.source = data + done * frameBytes;
    pars.channels = channels;
    pars.windows = static_cast<int32_t>(blocks);
    pars.stepsPerWindow = mBlock / group;
    pars.stride = group * frameBytes;
    // On a refusal the frames already done stay counted, and the caller measures the rest sample
    // by sample.
    if (!RunSoundLoopKernel(MeterRecordOf(type), &pars)) break;
    const int64_t frames = blocks * mBlock;
    for (int32_t c = 0; c < channels; ++c) {
      CAmplitudeMeter& m = mMeters[static_cast<size_t>(c)];
      m.peak = std::max(m.peak, pars.peak[c]);
      m.sumOfSquares += pars.sumOfSquares[c];
      AddMeterCount(m.clippedCount, static_cast<uint16_t>(pars.clipTotal[c]));
      m.blockClipMaximum = std::max<int32_t>(m.blockClipMaximum, static_cast<uint16_t>(pars.largestWindowCount[c]));
      AddMeterCount(m.sampleCount, frames);
    }
    done += frames;
  }
  return done;
}

void CAmplitudeMeterSet::MeasureSamples(const uint8_t* data, int64_t n) {
  const int32_t channels = GetMeterCount();
  const CSoundSampleType type = mMeasured.GetSampleType();
  const int32_t sampleBytes = MeterSampleBytes(type);
  int32_t* blockClips = mBlockClips.get();
  for (int64_t f = 0; f < n; ++f) {
    // Also runs at f = 0, so counts left by an earlier call don't leak in.
    if (f % mBlock == 0) std::fill(blockClips, blockClips + channels, 0);
    for (int32_t c = 0; c < channels; ++c) {
      const CMeterSample s = ReadMeterSample(data + (f * channels + c) * sampleBytes, type);
      CAmplitudeMeter& m = mMeters[static_cast<size_t>(c)];
      m.sumOfSquares += s.square;
      m.peak = std::max(m.peak, s.magnitude);
      AddMeterCount(m.sampleCount, 1);
      if (s.clipped) {
        AddMeterCount(m.clippedCount, 1);
        // The maximum is updated at each clip rather than at the block's end, so an incomplete
        // block counts too.
        m.blockClipMaximum = std::max(m.blockClipMaximum, ++blockClips[static_cast<size_t>(c)]);
      }
    }
  }
}

CSoundPullSocketPtr MeasurableSocket(const CSoundPullSocketPtr& source) {
  const CSoundSampleType type = ThrowIfNull(source)->GetSampleType();
  if (type == 2 || type == 6 || type == 14) return source;
  return CSoundPullSocketPtr(new CSoundConverterInputSocket(source, 6, nullptr, kMeasuringChunk));
}

CSoundPushSocketPtr MeasurableSocket(const CSoundPushSocketPtr& target) {
  // Mirrors the pull version: the caller writes float and the converter passes it on to target.
  const CSoundSampleType type = ThrowIfNull(target)->GetSampleType();
  if (type == 2 || type == 6 || type == 14) return target;
  return CSoundPushSocketPtr(new CSoundConverterOutputSocket(target, 6, nullptr, kMeasuringChunk));
}
