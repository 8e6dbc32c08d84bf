/*
 * Converts the rate of pulled sound by a ratio L/M with polyphase filters, delivering float32. The
 * exact converter answers any position from 0 on: it maps each output to a window of input frames
 * in a cache and filters as many outputs as the cached frames allow. The chunky one filters fixed
 * chunks whose ends fall on whole input and output frames, and cuts the request out of them.
 * ChooseSampleRateConverter picks between them from the options. CSampleRateConverter wraps the
 * chosen one, keeps a running position for sequential reads and can lengthen the reported stream
 * by the filter's padding. Tags travel with the frames, scaled by L/M.
 */
#include "audio/sockets/sample_rate_converter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/sockets/sound_chunky_buffer.h"
#include "audio/sockets/sound_converter_socket.h"
#include "base/math/greatest_common_divisor.h"
#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "sockets/buffers/data_caching_buffer.h"

namespace {

constexpr int64_t kRateConverterChunk = 4096;
// BuildCache adds this spare to the smallest capacity and DoRead subtracts it from each step, so
// the two have to use the same value.
constexpr int64_t kExactCacheSpare = 15;

// float32 at L/M times the source's rate, the source's channels (at most
// kSoundMaxChannels: the caches hold at least 1,024 frames of them).
CSoundTraits RateConverterTraits(const CSoundPullSocketPtr& source, const CResamplingFilterSpec& spec) {
  // The converters pass this to their first base class, so null sources and too many channels
  // throw before a table or cache is made.
  ThrowIfNull(source);
  SoundWorkingUnitSize(source->GetSoundTraits());
  if (source->GetChannelCount() > kSoundMaxChannels) ThrowIfFailed(kSocketParameterError);
  return CSoundTraits(kSoundFormatFloat32, source->GetChannelCount(),
                      ScaledSampleRate(source->GetSampleRate(), spec));
}

// The socket the filters read: the source itself when it carries 16-bit or
// float32 samples, else a float converter over it.
CSoundPullSocketPtr FilterInput(const CSoundPullSocketPtr& source) {
  // RunStep and the filter take 16-bit and float32 input directly, which saves a conversion pass
  // for these two. Other formats are read as float.
  const CSoundSampleType type = source->GetSampleType();
  if (type == kSoundFormatInt16 || type == kSoundFormatFloat32) return source;
  return CSoundPullSocketPtr(new CSoundConverterInputSocket(source, kSoundFormatFloat32, nullptr, kRateConverterChunk));
}

// Positions this far from 0 keep M x position and the frame arithmetic in
// range for every filter description the check lets through.
constexpr int64_t kLargestRatePosition = (int64_t(1) << 62) / (int64_t(kSoundMaxSampleRate) * 2);

// An offset within the positions' range (or none); 0x8C000004 otherwise.
int64_t CheckedTimeOffset(int64_t offset) {
  // The value for no offset has to be let through by name, as it is a marker and not a distance.
  if (offset != kSoundNoTimeOffset && (offset > kLargestRatePosition || offset < -kLargestRatePosition)) {
    ThrowIfFailed(kSocketParameterError);
  }
  return offset;
}

}  // namespace

// ---- CSampleRateConverterBase

CSampleRateConverterBase::CSampleRateConverterBase(const CSoundPullSocketPtr& source, const CSoundTraits& traits)
    : CSoundPullSocket(traits), mSource(ThrowIfNull(source)) {}

// By default a converter's filter is fixed once made: these setters refuse, and false tells the
// caller that nothing changed.
bool CSampleRateConverterBase::SetFilterSpec(const CResamplingFilterSpec&, bool, int64_t) { return false; }

bool CSampleRateConverterBase::SetOutputSampleRate(int32_t, int64_t) { return false; }

int64_t CSampleRateConverterBase::GetTimeOffset() { return kSoundNoTimeOffset; }

// ---- CSampleRateConverterExactBase

CSampleRateConverterExactBase::CSampleRateConverterExactBase(const CResamplingFilterSpec& spec, bool useDouble)
    : CResamplingFilterSpec(spec) {
  // Exactly one of the two tables is set, and Filter picks by whether the double one is there.
  // Changing the precision later therefore means replacing this whole base object, as
  // SetFilterSpec does.
  if (useDouble) {
    mDoubleTable = FindOrMakeSoundFilterTable<double>(spec);
  } else {
    mFloatTable = FindOrMakeSoundFilterTable<float>(spec);
  }
}

void CSampleRateConverterExactBase::Filter(float* output, const void* input, const CSoundTraits& inTraits, int32_t p0,
                                           int64_t n) const {
  if (mDoubleTable != nullptr) {
    ApplyPolyphaseFilter(output, input, inTraits, p0, n, *mDoubleTable);
  } else {
    ApplyPolyphaseFilter(output, input, inTraits, p0, n, *mFloatTable);
  }
}

// ---- CSampleRateConverterExact

CSampleRateConverterExact::CSampleRateConverterExact(const CSoundPullSocketPtr& source,
                                                     const CResamplingFilterSpec& spec, bool useDouble,
                                                     int64_t capacity, int32_t cacheOption, int64_t offset)
    : CSampleRateConverterBase(source, RateConverterTraits(source, spec)),
      CSampleRateConverterExactBase(spec, useDouble),
      mCacheSource(FilterInput(source)),
      mOffset(CheckedTimeOffset(offset)),
      mRoom(spec.taps),
      mCacheOption(cacheOption) {
  // The cache is built in the body because it needs the filter input, the room and the option set
  // by the initializers above.
  BuildCache(capacity);
}

CSampleRateConverterExact::~CSampleRateConverterExact() = default;

void CSampleRateConverterExact::BuildCache(int64_t capacity) {
  // Every step must find room for its window and one output frame's input.
  const int64_t least = mRoom + kExactCacheSpare + 1 + (int64_t(inputCount) + outputCount - 1) / outputCount;
  // For T = 64 and L/M = 160/147 the least is 64 + 15 + 1 + 1 = 81 frames, from which DoRead gets
  // steps of (81 - 79) x 160 / 147 = 2 outputs. One filter length of room on each side lets a
  // window reach past either end of the input.
  mCache = std::make_unique<CDataCachingBuffer>(mCacheSource, std::max(capacity, least), 1, mCacheOption, mRoom,
                                                mRoom);
}

int64_t CSampleRateConverterExact::GetCacheCapacity() const { return mCache->GetCapacity(); }

void CSampleRateConverterExact::RunStep(float* out, const uint8_t* window, int32_t phase, int64_t chunk) const {
  const CSoundTraits& in = mCacheSource->GetSoundTraits();
  const int64_t channels = in.GetChannelCount();
  // With equal counts there is nothing to interpolate, so float samples pass unchanged, bit for
  // bit, and 16-bit ones are only scaled.
  if (outputCount != inputCount) {
    Filter(out, window, in, phase, chunk);
    return;
  }
  // One row, a unit impulse at the peak tap: the copy starts at the frame
  // the filter would put its peak on, h frames into the window.
  const int64_t h = (int64_t(taps) - 1) / 2;
  const int64_t samples = chunk * channels;
  if (in.GetSampleType() == kSoundFormatInt16) {
    const auto* x = reinterpret_cast<const int16_t*>(window) + h * channels;
    // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5; the largest value stays just
    // under 1.
    for (int64_t s = 0; s < samples; ++s) out[s] = static_cast<float>(double(x[s]) * (1.0 / 32768.0));
  } else {
    std::memcpy(out, reinterpret_cast<const float*>(window) + h * channels, size_t(samples) * sizeof(float));
  }
}

int64_t CSampleRateConverterExact::DoRead(CDataSocketRequest& request) {
  const int64_t P = request.position;
  const int64_t N = std::max<int64_t>(request.requested, 0);
  // A position is required here, as this converter keeps no running one; CSampleRateConverter
  // supplies it for sequential reads. The upper bounds keep the products with M and L below within
  // 64 bits.
  if (P == kSeqPosition || P < 0 || P > kLargestRatePosition || N > kLargestRatePosition) {
    return request.Complete(kSocketParameterError, -1);
  }
  const int64_t L = outputCount, M = inputCount, T = taps;
  const int64_t h = (T - 1) / 2;
  const bool hasOffset = mOffset != kSoundNoTimeOffset;
  const int64_t off = hasOffset ? mOffset : 0;
  // One step may use the capacity less one window and the spare, counted in outputs, so that the
  // whole span it reads fits into the cache at once.
  const int64_t maxChunk = ((mCache->GetCapacity() - T - kExactCacheSpare) * L) / M;
  // The input's end, in input frames like every first tap (which already
  // carries the offset).
  const int64_t E = std::min(mCache->GetLength(), kLargestRatePosition);
  // A negative length means the end is unknown. The minimum above leaves it negative, and the
  // steps then run until the cache delivers no more.
  const bool endKnown = E >= 0;
  const CSoundTraits& inTraits = mCacheSource->GetSoundTraits();
  const int64_t inFrameBytes = SoundFrameBytes(inTraits);
  const int64_t channels = GetChannelCount();
  float* output = reinterpret_cast<float*>(request.frames.data);

  int64_t pos = P;
  const int64_t end = P + N;
  while (pos < end) {
    int64_t chunk = std::min(maxChunk, end - pos);
    // For output 1000 at L/M = 160/147, 147000 / 160 gives q = 918 and phase 147000 - 918 x 160 =
    // 120. With T = 64, h is 31 and the window starts at input 887, plus the offset.
    const int64_t q = ScaleFrames(pos, M, L);
    const int32_t phase = static_cast<int32_t>(pos * M - q * L);
    const int64_t first = q + off - h;
    // Output frames whose whole window lies before the input's first frame
    // are silence; the head room then never has to reach further than T
    // frames back (an offset far below 0 could ask for more).
    if (first + T <= 0) {
      // Example: offset -100, T = 64 and h = 31 give 100 + 31 - 64 = 67, so outputs centred on
      // input 67 or earlier are silent. At L/M = 2 that is up to output (68 x 2 - 1) / 1 = 135, or
      // 136 frames from position 0.
      const int64_t lastSilent = -(off - h + T);  // floor(M n / L) at most this
      const int64_t s = std::min(chunk, ((lastSilent + 1) * L - 1) / M - pos + 1);
      if (s >= 1) {
        if (output != nullptr) std::fill_n(output + (pos - P) * channels, s * channels, 0.0f);
        pos += s;
        continue;
      }
    }
    // The window starts at or after the input's end, so no output from here on would meet a real
    // frame. The read ends short.
    if (endKnown && first >= E) break;
    if (endKnown) {
      // Output frames n whose first tap floor(M n / L) + off - h lies before E.
      const int64_t limit = E - off + h;
      // Rounded up, because an output counts while its centre lies below the limit. With E = 1000,
      // no offset, h = 31 and L/M = 2, the limit is 1031 and outputs below 2062 still touch the
      // input.
      chunk = std::min(chunk, (limit * L + M - 1) / M - pos);
    }
    const int64_t start = std::max<int64_t>(first, 0);
    // The cache cannot seek below 0. A window starting at -31 is therefore read from 0 with 31
    // frames fewer, and the pointer handed to RunStep steps back by those 31 frames into the head
    // room.
    const int64_t lead = std::min<int64_t>(first, 0);
    int64_t count = (M * chunk) / L + T + lead;
    // Near the end only real frames are asked for; the rest of the last windows falls into the
    // tail room. Without this cut the missing frames would look like a short fill and shrink the
    // step below.
    if (endKnown) count = std::min(count, E - start);
    if (mCache->Seek(start) != start) break;
    const int64_t got = mCache->Fill(count, request.deadline, request.agent, true, true);
    if (got < 1) break;
    if (got < count) {
      // Each missing input frame costs the outputs that would advance over it. At L/M = 2 with T =
      // 64, a step of 100 asks for 50 + 64 = 114 frames; if 104 come, (50 - 10) x 2 = 80 outputs
      // remain. The first output needs its full window, so a larger shortfall ends the read.
      chunk = ((got - count + (M * chunk) / L) * L) / M;
      if (chunk < 1) break;
    }
    CSidebandList sideband;
    mCache->CopySideband(sideband, count, start);
    sideband.TransformPositions(int64_t(0), double(L) / double(M));
    // Neighbouring steps read overlapping input and copy the same tags. Cutting to the outputs of
    // this step gives each output range its own tags, and leaves those beyond a shortened step to
    // a later one.
    sideband.TrimToRange(pos, pos + chunk);
    request.GetSideband().InsertAll(sideband);
    const uint8_t* window = mCache->GetFramePointer(0);
    if (window == nullptr) break;
    // Without an output buffer the filter is skipped, but position and tags still advance.
    if (output != nullptr) RunStep(output + (pos - P) * channels, window + lead * inFrameBytes, phase, chunk);
    pos += chunk;
  }
  return request.Complete(kResultSuccess, pos - P);
}

int64_t CSampleRateConverterExact::DoGetLength() {
  int64_t length = mCache->GetLength();
  // Zero and the negative marker for an unknown length go back unscaled.
  if (length < 1) return length;
  // Output n reads input floor(M n / L) + offset: a later offset leaves
  // fewer output frames before the input's end.
  if (mOffset != kSoundNoTimeOffset) length -= mOffset;
  return std::max<int64_t>(ScaleFrames(length, outputCount, inputCount), 0);
}

bool CSampleRateConverterExact::ReplaceSource(const CSoundPullSocketPtr& source) {
  if (source == nullptr) return false;
  // The frames delivered keep their size: another channel count is refused.
  if (source->GetChannelCount() != GetChannelCount()) return false;
  const CSoundPullSocketPtr old = mSource;
  // The output rate stays as it is, so a source of another rate needs a new ratio. Keeping 48000
  // for a 44100 Hz source has a common divisor of 300 and gives L/M = 160/147, with the same
  // window and taps.
  if (source->GetSampleRate() != old->GetSampleRate()) {
    const int32_t own = GetSampleRate(), rate = source->GetSampleRate();
    if (rate < 1 || rate > kSoundMaxSampleRate) return false;
    const int32_t g = GreatestCommonDivisor(rate, own);
    CResamplingFilterSpec spec = MakeResamplingSpec(window, own / g, rate / g, taps);
    // SetFilterSpec takes the source rate from mSource, so the new source has to be in place
    // before the call and is put back if the call is refused.
    mSource = source;
    if (!SetFilterSpec(spec, UsesDouble(), kSoundNoTimeOffset)) {
      mSource = old;
      return false;
    }
  }
  mSource = source;
  // The cached frames belong to the old source, so the cache is built anew with the same capacity.
  // This comes after the ratio change because the least capacity depends on the new counts.
  // Setting the same source again keeps the cache.
  if (source != old) {
    const int64_t capacity = mCache->GetCapacity();
    mCacheSource = FilterInput(source);
    BuildCache(capacity);
  }
  return true;
}

bool CSampleRateConverterExact::SetFilterSpec(const CResamplingFilterSpec& spec, bool useDouble, int64_t offset) {
  // The cache's head and tail room were sized for the first filter description's taps.
  if (spec.taps > mRoom) return false;
  int32_t rate = 0;
  // Whatever can throw runs before a member changes: the new filter base is complete before it is
  // assigned. A refusal therefore leaves the old filter, rate and offset working.
  try {
    CheckedTimeOffset(offset);
    rate = ScaledSampleRate(mSource->GetSampleRate(), spec);
    static_cast<CSampleRateConverterExactBase&>(*this) = CSampleRateConverterExactBase(spec, useDouble);
  } catch (...) {
    return false;
  }
  if (rate != GetSampleRate()) SetSampleRate(rate);
  // Here the marker means keep the present offset, so a call cannot remove an offset once it is
  // set; 0 has the same effect on the outputs.
  if (offset != kSoundNoTimeOffset) mOffset = offset;
  return true;
}

bool CSampleRateConverterExact::SetOutputSampleRate(int32_t rate, int64_t offset) {
  const int32_t source = mSource->GetSampleRate();
  if (rate < 1 || rate > kSoundMaxSampleRate || source < 1 || source > kSoundMaxSampleRate) return false;
  // Both rates are at least 1 at this point, so the divisor is too. From 48000 to 44100 it is 300,
  // which gives L/M = 147/160.
  const int32_t g = GreatestCommonDivisor(source, rate);
  return SetFilterSpec(MakeResamplingSpec(window, rate / g, source / g, taps), UsesDouble(), offset);
}

// ---- CSampleRateConverterChunky

namespace {

// The smallest multiple of L x M above T + 1; int32 or 0x8C000004.
int32_t ChunkyInputChunk(const CResamplingFilterSpec& spec) {
  CheckResamplingSpec(spec);
  const int64_t lm = int64_t(spec.outputCount) * spec.inputCount;
  // For L/M = 2 and T = 64 the product is 2 and the chunk is 2 x (65 / 2 + 1) = 66 frames, giving
  // 132 outputs. A multiple of M makes each chunk start at phase 0, and a length above T means a
  // window reaches back into the chunk before it and no further.
  const int64_t chunk = lm * ((int64_t(spec.taps) + 1) / lm + 1);
  if (chunk > std::numeric_limits<int32_t>::max() / 8) ThrowIfFailed(kSocketParameterError);
  return static_cast<int32_t>(chunk);
}

}  // namespace

CSampleRateConverterChunky::CSampleRateConverterChunky(const CSoundPullSocketPtr& source,
                                                       const CResamplingFilterSpec& spec, int32_t bufferSize,
                                                       bool preload)
    : CSampleRateConverterBase(source, RateConverterTraits(source, spec)),
      CResamplingFilterSpec(spec),
      mInputChunk(ChunkyInputChunk(spec)),
      mOutputChunk(static_cast<int32_t>(int64_t(spec.outputCount) * (mInputChunk / spec.inputCount))) {
  CSoundPullSocketPtr converted(new CSoundConverterInputSocket(source, kSoundFormatFloat32, nullptr,
                                                               kRateConverterChunk));
  // The buffer size is in bytes and the samples are float, hence the 4. A stereo buffer of
  // 1,048,576 bytes holds 131072 frames, or 5 chunks of 23520.
  int64_t chunks = std::max<int64_t>(3, (std::max(bufferSize, 0) / (GetChannelCount() * 4)) / mInputChunk);
  // A short source needs fewer chunks: 30000 frames with chunks of 23520 bring 3 down to 2, as one
  // chunk alone would not hold them. An unknown length is negative and keeps the full count.
  const int64_t length = converted->GetLength();
  if (length >= 0) {
    while (chunks > 1 && (chunks - 1) * mInputChunk > length) --chunks;
  }
  mBuffer = new CSoundChunkyInputBuffer(converted, static_cast<int32_t>(std::min<int64_t>(chunks, 1 << 20)),
                                        mInputChunk, preload);
  mTable = FindOrMakeSoundFilterTable<double>(spec);
}

CSampleRateConverterChunky::~CSampleRateConverterChunky() = default;

void CSampleRateConverterChunky::FilterChunk(float* out, const float* chunk) const {
  // The filter reads the T frames in front of the chunk, so the pointer must come from a buffer
  // that keeps the preceding frames directly before it.
  const int64_t channels = GetChannelCount();
  // The window of output i ends just before input frame floor(i M / L).
  ApplyPolyphaseFilter(out, chunk - int64_t(taps) * channels, CSoundTraits(kSoundFormatFloat32, GetChannelCount(), 0),
                       0, mOutputChunk, *mTable);
  // The filter can overshoot near full-scale peaks, so the results are limited to -1 to 1.
  for (int64_t s = 0, n = int64_t(mOutputChunk) * channels; s < n; ++s) {
    if (out[s] >= 1.0f) {
      out[s] = 1.0f;
    } else if (out[s] < -1.0f) {
      out[s] = -1.0f;
    }
  }
}

int64_t CSampleRateConverterChunky::DoRead(CDataSocketRequest& request) {
  const int64_t P = request.position;
  int64_t N = std::max<int64_t>(request.requested, 0);
  if (P == kSeqPosition || P < -kLargestRatePosition || P > kLargestRatePosition || N > kLargestRatePosition) {
    return request.Complete(kSocketParameterError, -1);
  }
  const int64_t K = mOutputChunk;
  // Rounds down for negative positions too, where plain division would round toward 0: with K =
  // 132, position -1 lies in chunk -1 and -133 in chunk -2.
  int64_t k = P >= 0 ? P / K : -((-P + K - 1) / K);
  if (k > std::numeric_limits<int32_t>::max() - 2 || k < std::numeric_limits<int32_t>::min() + 2) {
    return request.Complete(kSocketParameterError, -1);
  }
  const int64_t channels = GetChannelCount();
  float* output = reinterpret_cast<float*>(request.frames.data);
  std::vector<float> scratch;
  int64_t done = 0;
  for (;;) {
    CSidebandList chunkSideband;
    // The chunk's tags are collected in a list of their own, because they arrive at input
    // positions and have to be scaled and cut before they join the caller's.
    CDataSocketRequest sub(request, CFramePointer(), request.requested, request.position, &chunkSideband);
    const CFramePointer frames = mBuffer->GetChunk(sub, static_cast<int32_t>(k));
    if (request.MergeSubRequest(sub, 0) < 0 || frames.data == nullptr) break;
    chunkSideband.TransformPositions(int64_t(0), double(outputCount) / double(inputCount));
    const int64_t length = GetLength();
    // The length is asked for again after each chunk, so the request shrinks if the end turns out
    // to be nearer. N can fall below what is done, which is why the result takes the smaller of
    // the two.
    if (length >= 0) N = std::max<int64_t>(0, std::min(N, length - P));
    if (done >= N) break;
    const int64_t from = k * K, to = from + K;
    const auto* chunk = reinterpret_cast<const float*>(frames.data);
    int64_t took;
    // FilterChunk always writes K frames, so it may write straight to the caller only when the
    // whole chunk was asked for. Otherwise it fills the scratch buffer and the wanted part is
    // copied: with K = 132, a request for 100 to 200 takes 32 frames from chunk 0 and 68 from
    // chunk 1.
    if (from >= P && to <= P + N) {
      if (output != nullptr) FilterChunk(output + (from - P) * channels, chunk);
      took = K;
    } else {
      const int64_t lo = std::max(from, P), hi = std::min(to, P + N);
      if (lo >= hi) break;
      if (output != nullptr) {
        scratch.resize(size_t(K * channels));
        FilterChunk(scratch.data(), chunk);
        std::memcpy(output + (lo - P) * channels, scratch.data() + (lo - from) * channels,
                    size_t((hi - lo) * channels) * sizeof(float));
      }
      chunkSideband.TrimToRange(lo, hi);
      took = hi - lo;
    }
    request.GetSideband().InsertAll(chunkSideband);
    ++k;
    done += took;
    if (done >= N) break;
  }
  return request.Complete(kResultSuccess, std::min(done, N));
}

int64_t CSampleRateConverterChunky::DoGetLength() {
  const int64_t length = mBuffer->GetLength();
  if (length <= 0) return length;
  return ScaleFrames(length, outputCount, inputCount);
}

// ---- The choice and CSampleRateConverter

CSampleRateConverterBasePtr ChooseSampleRateConverter(const CSoundPullSocketPtr& source,
                                                      const CResamplingFilterSpec& spec,
                                                      const CSampleRateConverterPars& pars, int64_t offset) {
  const int64_t frameBytes = SoundWorkingUnitSize(ThrowIfNull(source)->GetSoundTraits());
  const int64_t frames = std::max(pars.bufferSize, 0) / frameBytes;
  // At least 1,024 frames are cached however small the buffer size is; a negative size counts as
  // 0.
  int64_t capacity = std::max<int64_t>(frames, 1024);
  bool useDouble;
  switch (pars.mode) {
    case CSampleRateConverterPars::kModeExactDouble:
      useDouble = true;
      break;
    case CSampleRateConverterPars::kModeExactFloat:
      useDouble = false;
      break;
    case CSampleRateConverterPars::kModeExactFloatSmallCache:
      useDouble = false;
      if (frames > CSampleRateConverterPars::kSmallCacheFrames) {
        capacity = CSampleRateConverterPars::kSmallCacheFrames;
      }
      break;
    case CSampleRateConverterPars::kModeChunky:
      useDouble = false;
      // The chunky converter takes no time offset. A request with one falls through to the exact
      // converter with float tables.
      if (offset == kSoundNoTimeOffset) {
        return CSampleRateConverterBasePtr(new CSampleRateConverterChunky(source, spec, pars.bufferSize, false));
      }
      break;
    default:
      useDouble = HasFeature(kFeatureAVX2) != 0;
      break;
  }
  return CSampleRateConverterBasePtr(new CSampleRateConverterExact(source, spec, useDouble, capacity, 0, offset));
}

// The source's rate is needed to work out the filter description, before the delegated constructor
// can check for null.
CSampleRateConverter::CSampleRateConverter(const CSoundPullSocketPtr& source, int32_t targetRate,
                                           const CSampleRateConverterPars& pars, WindowFunction window,
                                           int64_t offset)
    : CSampleRateConverter(source,
                           MakeRateChangeSpec(window, ThrowIfNull(source)->GetSampleRate(), targetRate,
                                              ComputeTapsPerPhase(pars.quality)),
                           pars, offset) {}

CSampleRateConverter::CSampleRateConverter(const CSoundPullSocketPtr& source, const CResamplingFilterSpec& spec,
                                           const CSampleRateConverterPars& pars, int64_t offset)
    : CSampleRateConverterBase(source, RateConverterTraits(source, spec)) {
  if (pars.padding) {
    // The filter length in output frames, rounded up to a multiple of 8: T = 64 at 160/147 gives
    // 69, then 72. It only lengthens what DoGetLength reports.
    mPadding = ((int64_t(spec.taps) * spec.outputCount) / spec.inputCount + 7) & ~int64_t(7);
  }
  mInner = ChooseSampleRateConverter(source, spec, pars, offset);
}

bool CSampleRateConverter::SetFilterSpec(const CResamplingFilterSpec& spec, bool useDouble, int64_t offset) {
  // The inner converter decides first. The format's rate is copied only after it agreed, so both
  // report the same rate in either case.
  if (!mInner->SetFilterSpec(spec, useDouble, offset)) return false;
  SetSampleRate(mInner->GetSampleRate());
  return true;
}

bool CSampleRateConverter::SetOutputSampleRate(int32_t rate, int64_t offset) {
  if (!mInner->SetOutputSampleRate(rate, offset)) return false;
  SetSampleRate(rate);
  return true;
}

int64_t CSampleRateConverter::DoRead(CDataSocketRequest& request) {
  // The exact converter refuses reads without a position, so one is filled in here. An explicit
  // position moves the running one, and the next sequential read goes on behind it.
  if (request.position == kSeqPosition) {
    request.position = mReadPosition;
  } else {
    mReadPosition = request.position;
  }
  const int64_t n = mInner->Read(request);
  // Only delivered frames count; after a failed or empty read the position stays, and a sequential
  // retry asks for the same frames.
  if (n > 0) mReadPosition += n;
  return n;
}

int64_t CSampleRateConverter::DoGetLength() {
  int64_t length = mInner->GetLength();
  // The marker for an unknown length must not have the padding added, or it would no longer be
  // recognised.
  if (length == kSeqPosition) return length;
  if (mPadding > 0) length += mPadding;
  return length;
}
