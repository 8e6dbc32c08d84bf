/*
 * Models the sound loop records in plain scalar C++, as a yardstick for the kernels' output.
 * RunSoundLoopReference picks a model by record number; the gain, meter and rate-converter records
 * also decode their variant from that number, while the channel loops read theirs from the
 * parameter record. A model writes straight into pars and the buffers it points to, so comparing
 * it with a kernel takes separate copies of both. The vector, meter and rate-converter models
 * follow lane widths and the order of float operations, because these decide the rounding.
 * SoundLoopReferenceKernel hands out the same models as plain function pointers.
 */
#include "audio/sound_loop_reference.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/system/kernel_builds.h"

namespace {

// ---- gain loops -----------------------------------------------------------

struct CGainVariant {
  // 0-3 are the vector classes, 4-11 the classes for exactly 1 to 8 channels.
  int32_t gainClass;
  // additive adds the step to the gain instead of multiplying by it; mix adds the destination's
  // old sample; limit bends peaks above the threshold.
  bool additive, mix, limit;
  int32_t format;
};

// Each class owns 24 records: two step kinds of 12, each split into plain and mix halves of 6,
// each half holding three formats as unlimited/limited pairs. Record 43 is class 1 with offset 19:
// additive, mix (19 % 12 = 7), limited (odd), format 1.
CGainVariant GainVariantOf(int32_t record) {
  const int32_t offset = record % 24;
  return {record / 24, offset >= 12, offset % 12 >= 6, (offset & 1) != 0, (offset % 6) / 2 + 1};
}

// Copies the bytes out, so base may be misaligned. The swap is done on unsigned bits, and the sign
// appears only in the final cast.
int16_t SampleBits(const void* base, int64_t i, int32_t format) {
  uint16_t bits;
  std::memcpy(&bits, static_cast<const uint8_t*>(base) + 2 * i, 2);
  if (format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
  return static_cast<int16_t>(bits);
}

void PutSampleBits(void* base, int64_t i, int32_t format, int32_t value) {
  uint16_t bits = static_cast<uint16_t>(value);
  if (format == kSoundLoopSwappedInt16) bits = static_cast<uint16_t>((bits >> 8) | (bits << 8));
  std::memcpy(static_cast<uint8_t*>(base) + 2 * i, &bits, 2);
}

float FloatAt(const void* base, int64_t i) {
  float f;
  std::memcpy(&f, static_cast<const uint8_t*>(base) + 4 * i, 4);
  return f;
}

void PutFloat(void* base, int64_t i, float f) { std::memcpy(static_cast<uint8_t*>(base) + 4 * i, &f, 4); }

// y x 32768, rounded to nearest (ties to even), saturated; NaN gives 0.
int32_t ToInt16(double v) {
  // Must come first: NaN fails both limit tests below and would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  // nearbyint follows the current rounding mode, so ties go to even only under the default one:
  // 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(v));
}

// The channel-count classes: double precision, one frame at a time.
void ChannelCountGainModel(const CGainVariant& v, SoundGainLoopPars* p) {
  // Class 4 handles one channel and class 11 eight, so n never exceeds the eight entries of y.
  const int32_t n = v.gainClass - 3;
  const int64_t samples = int64_t{p->frames} * p->channels;
  p->result = 0;
  if (p->destination == nullptr || p->channels != n || samples > INT32_MAX || samples / n <= 0) return;
  // A null source means in place: the destination is read and overwritten.
  const void* in = p->source != nullptr ? p->source : p->destination;
  const int64_t frames = samples / n;
  for (int64_t f = 0; f < frames; ++f) {
    // The whole frame is computed before any of it is written back, and each gain moves on only
    // after its sample has used it.
    double y[8];
    for (int32_t c = 0; c < n; ++c) {
      const int64_t i = f * n + c;
      const double x = v.format == kSoundLoopFloat32 ? FloatAt(in, i) : SampleBits(in, i, v.format) / 32768.0;
      y[c] = x * p->gains[c];
      if (v.mix) {
        y[c] += v.format == kSoundLoopFloat32 ? FloatAt(p->destination, i)
                                              : SampleBits(p->destination, i, v.format) / 32768.0;
      }
    }
    for (int32_t c = 0; c < n; ++c) {
      const int64_t i = f * n + c;
      // The negated test also lets NaN in, which stays NaN and becomes 0 in the integer formats.
      // Above the threshold the excess is compressed: with threshold 0.5 and knee 2, a sample of
      // 1.0 gives 0.5 / (2 x 0.5 + 1) + 0.5 = 0.75.
      if (v.limit && !(p->threshold >= std::fabs(y[c]))) {
        const double m = std::fabs(y[c]);
        const double z = (m - p->threshold) / (p->knee * (m - p->threshold) + 1.0) + p->threshold;
        y[c] = y[c] < 0 ? -z : z;
      }
      if (v.format == kSoundLoopFloat32) {
        PutFloat(p->destination, i, static_cast<float>(y[c]));
      } else {
        PutSampleBits(p->destination, i, v.format, ToInt16(y[c] * 32768.0));
      }
      p->gains[c] = v.additive ? p->gains[c] + p->steps[c] : p->gains[c] * p->steps[c];
    }
  }
  // Counts samples, not frames: 10 stereo frames give 20.
  p->result = static_cast<int32_t>(frames * n);
}

// The vector classes: float32 lanes; a sample block of 16, 8, 8 or 4
// samples; chunks of at most 32 samples whose lane gains start from the
// double gains and advance by the block factor once per block.
void VectorGainModel(const CGainVariant& v, SoundGainLoopPars* p, std::vector<float>* limitedParts) {
  static const int32_t kBlockOfClass[4] = {16, 8, 8, 4};
  const int32_t block = kBlockOfClass[v.gainClass];
  const int32_t channels = p->channels;
  p->result = 0;
  // A block must hold a whole number of frames, and at least two. Blocks of 16 take 1, 2, 4 or 8
  // channels, blocks of 8 take 1, 2 or 4, and blocks of 4 take 1 or 2. Other counts do nothing and
  // leave the result at 0.
  if (channels < 1 || channels >= block || block % channels != 0) return;
  // The step of a whole block, built by repeating the step once per frame in it. For stereo in
  // blocks of 8 that is four frames, so an additive step of 0.1 becomes about 0.4.
  double factor[8];
  for (int32_t c = 0; c < channels; ++c) {
    factor[c] = p->steps[c];
    for (int32_t i = 1; i < block / channels; ++i) {
      factor[c] = v.additive ? factor[c] + p->steps[c] : factor[c] * p->steps[c];
    }
  }
  if (p->destination == nullptr) return;
  const int64_t total = int64_t{p->frames} * channels;
  if (total > INT32_MAX) return;
  const float t = static_cast<float>(p->threshold);
  const float k = static_cast<float>(p->knee);
  const float m = static_cast<float>(p->limiterConstant);
  const void* in = p->source != nullptr ? p->source : p->destination;
  int64_t left = total;
  int64_t at = 0;  // first sample of the chunk
  while (true) {
    // Only whole blocks are taken; the tail is left undone. With 70 samples and blocks of 8, two
    // chunks of 32 leave 6, the next count is 0, and the result is 64. A negative total also stops
    // here, with a result of 0.
    const int64_t blocks = left > 32 ? 32 / block : left / block;
    if (blocks <= 0) break;
    left -= block * blocks;
    float laneGain[16];
    double g[8];
    for (int32_t c = 0; c < channels; ++c) g[c] = p->gains[c];
    // Spreads the ramp over the lanes: for stereo, lanes 0 and 1 hold the gains of the first
    // frame, lanes 2 and 3 those of the second. The ramp runs in double and is narrowed per lane.
    for (int32_t j = 0; j < block; ++j) {
      const int32_t c = j % channels;
      laneGain[j] = static_cast<float>(g[c]);
      g[c] = v.additive ? g[c] + p->steps[c] : g[c] * p->steps[c];
    }
    // The stored gains jump past the whole chunk at once; the samples below use the lane gains
    // already taken. Each chunk starts again from these doubles, so float rounding in the lanes
    // builds up over one chunk at most.
    for (int32_t c = 0; c < channels; ++c) {
      if (v.additive) {
        p->gains[c] = static_cast<double>(blocks) * factor[c] + p->gains[c];
      } else {
        // Power by repeated squaring: 3 blocks give factor x factor squared. Another order of
        // multiplications could change the last bits of the gain.
        double power = 1.0, square = factor[c];
        for (int64_t b = blocks; b != 0; b >>= 1) {
          if (b & 1) power *= square;
          square *= square;
        }
        p->gains[c] = power * p->gains[c];
      }
    }
    for (int64_t b = 0; b < blocks; ++b, at += block) {
      for (int32_t j = 0; j < block; ++j) {
        const int64_t i = at + j;
        const float e = laneGain[j];
        float x;
        if (v.format == kSoundLoopFloat32) {
          x = e * FloatAt(in, i);
          if (v.mix) x = x + FloatAt(p->destination, i);
        } else {
          x = (static_cast<float>(SampleBits(in, i, v.format)) * (1.0f / 32768.0f)) * e;
          if (v.mix) x = x + static_cast<float>(SampleBits(p->destination, i, v.format)) * (1.0f / 32768.0f);
        }
        float part = 0.0f;
        if (v.limit) {
          const float negated = 0.0f - x;
          const float a = x > negated ? x : negated;  // the vector max: the second operand on NaN
          // False for NaN, which therefore passes through unlimited.
          if (t < a) {
            const float overshoot = a - t;
            // Without the cap an infinite sample would give infinity x 0, which is NaN. With it,
            // knee 2 and constant 1, part comes to about 0.5.
            const float d = overshoot < 0x1p100f ? overshoot : 0x1p100f;  // as the kernels cap it
            const float r = 1.0f / (k * d + m);
            part = d * r;
            const float y = part + t;
            x = x < 0.0f ? 0.0f - y : y;
          }
        }
        // One entry per processed sample, in order: the compressed excess over the threshold, or 0
        // where the limiter did not act.
        if (limitedParts != nullptr) limitedParts->push_back(part);
        if (v.format == kSoundLoopFloat32) {
          PutFloat(p->destination, i, x);
        } else {
          PutSampleBits(p->destination, i, v.format, ToInt16(x * 32768.0f));
        }
      }
      // The lanes advance in float, once per block, by the narrowed block factor.
      for (int32_t j = 0; j < block; ++j) {
        const float f = static_cast<float>(factor[j % channels]);
        laneGain[j] = v.additive ? laneGain[j] + f : laneGain[j] * f;
      }
    }
  }
  p->result = static_cast<int32_t>(total - left);
}

// ---- channel loops --------------------------------------------------------

void DeinterleaveModel(SoundDeinterleavePars* p) {
  // Gathers one channel at a time: sample k of channel ch lies (k x c + ch) x s bytes into the
  // block, so frame 2 of channel 1 in three 2-byte channels is at byte 14. Channels with a null
  // buffer are skipped and stay null; the others have their pointers moved past what was written.
  const int32_t f = p->frames, c = p->channels, s = p->sampleSize;
  if (f > 0 && c > 0 && s > 0 && p->channelBuffers != nullptr && p->interleaved != nullptr) {
    const uint8_t* block = static_cast<const uint8_t*>(*p->interleaved);
    bool moved = false;
    for (int32_t ch = 0; ch < c; ++ch) {
      uint8_t* to = static_cast<uint8_t*>(p->channelBuffers[ch]);
      if (to == nullptr) continue;
      for (int64_t k = 0; k < f; ++k) std::memcpy(to + k * s, block + (k * c + ch) * s, size_t(s));
      p->channelBuffers[ch] = to + int64_t{f} * s;
      moved = true;
    }
    // One channel with nowhere to go moves nothing, the cursor included.
    if (c > 1 || moved) *p->interleaved = block + int64_t{f} * c * s;
  }
  // Set even when the arguments ruled out any copying, so it echoes frames rather than proving
  // that data moved.
  p->framesDone = f;
}

void InterleaveModel(SoundInterleavePars* p) {
  const int32_t f = p->frames, c = p->channels, s = p->sampleSize;
  if (f > 0 && c > 0 && s > 0 && p->channelBuffers != nullptr && p->interleaved != nullptr) {
    // All channel pointers are checked before the first write, so one null leaves the block and
    // the cursors untouched and reports 0 frames. Deinterleaving skips such a channel instead.
    for (int32_t ch = 0; ch < c; ++ch) {
      if (p->channelBuffers[ch] == nullptr) {
        p->framesDone = 0;
        return;
      }
    }
    uint8_t* block = static_cast<uint8_t*>(*p->interleaved);
    for (int32_t ch = 0; ch < c; ++ch) {
      const uint8_t* from = static_cast<const uint8_t*>(p->channelBuffers[ch]);
      for (int64_t k = 0; k < f; ++k) std::memcpy(block + (k * c + ch) * s, from + k * s, size_t(s));
      p->channelBuffers[ch] = from + int64_t{f} * s;
    }
    *p->interleaved = block + int64_t{f} * c * s;
  }
  p->framesDone = f;
}

void MixdownModel(SoundMixdownPars* p) {
  // A refused job returns before framesDone is written, so the caller's preset value survives. The
  // destination must be 16-byte aligned.
  if (p->channels != 2 || (reinterpret_cast<uintptr_t>(p->destination) & 15) != 0 || p->format < 1 ||
      p->format > 3) {
    return;
  }
  // Whole groups of 8 frames only: 21 frames give 16, and a negative count gives 0.
  const int32_t done = p->frames > 0 ? p->frames / 8 * 8 : 0;
  p->framesDone = done;
  for (int32_t i = 0; i < done; ++i) {
    if (p->format == kSoundLoopFloat32) {
      PutFloat(p->destination, i, (FloatAt(p->source, 2 * i) + FloatAt(p->source, 2 * i + 1)) * 0.5f);
    } else {
      const int32_t l = SampleBits(p->source, 2 * i, p->format), r = SampleBits(p->source, 2 * i + 1, p->format);
      // Halves round up: 3 and 4 give 4, -3 and -4 give -3. The sum is formed in 32 bits and
      // cannot overflow. Output is in native byte order even when the source is swapped.
      PutSampleBits(p->destination, i, kSoundLoopInt16, (l + r + 1) >> 1);
    }
  }
}

void ReplicateModel(SoundReplicatePars* p) {
  const int32_t s = p->sampleSize;
  // As in the mixdown, a refused job leaves framesDone as it was.
  if (p->channels != 2 || (reinterpret_cast<uintptr_t>(p->destination) & 15) != 0 || (s != 2 && s != 4)) return;
  const int32_t done = p->frames > 0 ? p->frames / 8 * 8 : 0;
  p->framesDone = done;
  const uint8_t* from = static_cast<const uint8_t*>(p->source);
  uint8_t* to = static_cast<uint8_t*>(p->destination);
  // Backwards, sample by sample: in place every write lands on a sample
  // already read.
  auto widen = [&](int32_t i) {
    // The sample goes through a local copy because in place, at index 0, its source and first
    // target are the same bytes.
    uint8_t sample[4];
    std::memcpy(sample, from + int64_t{i} * s, size_t(s));
    std::memcpy(to + int64_t{2 * i} * s, sample, size_t(s));
    std::memcpy(to + int64_t{2 * i + 1} * s, sample, size_t(s));
  };
  if (p->direction < 0) {
    for (int32_t i = done - 1; i >= 0; --i) widen(i);
  } else {
    // Forwards suits separate buffers only: in place, frame 1 would overwrite sample 2 before it
    // is read.
    for (int32_t i = 0; i < done; ++i) widen(i);
  }
}

// ---- meters ---------------------------------------------------------------

template <class T, class Op>
void FoldLanes(const T* lanes, int32_t channels, T* out, Op op) {
  // Combines the eight lanes into one value per channel. The pairing is fixed because float sums
  // depend on their order. With 3 channels lanes 6 and 7 are dropped; with 5 to 8 each channel has
  // a single lane.
  if (channels == 1) {
    out[0] = op(op(op(lanes[0], lanes[4]), op(lanes[2], lanes[6])), op(op(lanes[1], lanes[5]), op(lanes[3], lanes[7])));
  } else if (channels == 2) {
    for (int32_t i = 0; i < 2; ++i) out[i] = op(op(lanes[i], lanes[i + 4]), op(lanes[i + 2], lanes[i + 6]));
  } else if (channels == 3 || channels == 4) {
    for (int32_t i = 0; i < channels; ++i) out[i] = op(lanes[i], lanes[i + channels]);
  } else {
    for (int32_t i = 0; i < channels; ++i) out[i] = lanes[i];
  }
}

void MeterModel(int32_t record, AmplitudeMeterPars* p) {
  const int32_t c = p->channels;
  if (c < 1 || c > 8) return;
  const int32_t format = record <= 293 ? kSoundLoopFloat32 : (record == 295 || record == 297) ? 3 : 2;
  // Lanes a step really measures; the others read nothing here (0).
  const int32_t measured = c == 3 ? 6 : (c >= 5 && c <= 7) ? c : 8;
  // Clears every field declared ahead of source, so the struct's order matters: an input moved
  // before source would be wiped here.
  std::memset(p, 0, offsetof(AmplitudeMeterPars, source));
  const int32_t windows = p->windows > 0 && p->stepsPerWindow > 0 ? p->windows : 0;
  float peak[8] = {}, sum[8] = {};
  int16_t lowest[8] = {}, highest[8] = {};
  const uint8_t* at = static_cast<const uint8_t*>(p->source);
  for (int32_t w = 0; w < windows; ++w) {
    // Clip counts start afresh in each window, while peaks and sums run on through the whole call.
    int16_t count[8] = {};
    for (int32_t s = 0; s < p->stepsPerWindow; ++s) {
      const uint8_t* step = at + int64_t{s} * p->stride;
      // Only the very last step is kept from reading past its measured lanes, so the source need
      // not extend beyond them. Earlier steps load all eight lanes, and the fold drops the
      // surplus.
      const bool last = w + 1 == windows && s + 1 == p->stepsPerWindow;
      for (int32_t i = 0; i < 8; ++i) {
        const bool read = !last || i < measured;
        if (format == kSoundLoopFloat32) {
          const float x = read ? FloatAt(step, i) : 0.0f;
          const float negated = 0.0f - x;
          const float m = x > negated ? x : negated;
          // A NaN replaces the peak, but the next sample replaces the NaN in turn; the sum below
          // stays NaN.
          peak[i] = peak[i] > m ? peak[i] : m;
          sum[i] = sum[i] + m * m;
          // The constant is the largest float below 1.0, so magnitudes of 1.0 and above count as
          // clipped.
          if (m > 0.99999994f) ++count[i];
        } else {
          const int16_t x = read ? SampleBits(step, i, format) : 0;
          lowest[i] = x < lowest[i] ? x : lowest[i];
          highest[i] = x > highest[i] ? x : highest[i];
          const float f = static_cast<float>(x);
          sum[i] = sum[i] + f * f;
          if (x == -32768 || x == 32767) ++count[i];
        }
      }
    }
    int16_t folded[8];
    FoldLanes(count, c, folded, [](int16_t a, int16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); });
    for (int32_t ch = 0; ch < c; ++ch) {
      // The total wraps at 16 bits: 30000 + 10000 is stored as -25536.
      p->clipTotal[ch] = static_cast<int16_t>(static_cast<uint16_t>(p->clipTotal[ch] + folded[ch]));
      if (folded[ch] > p->largestWindowCount[ch]) p->largestWindowCount[ch] = folded[ch];
    }
    at += int64_t{p->stepsPerWindow} * p->stride;
  }
  float sums[8];
  FoldLanes(sum, c, sums, [](float a, float b) { return a + b; });
  if (format == kSoundLoopFloat32) {
    FoldLanes(peak, c, p->peak, [](float a, float b) { return a > b ? a : b; });
    for (int32_t ch = 0; ch < c; ++ch) p->sumOfSquares[ch] = sums[ch];
  } else {
    int16_t low[8], high[8];
    FoldLanes(lowest, c, low, [](int16_t a, int16_t b) { return a < b ? a : b; });
    FoldLanes(highest, c, high, [](int16_t a, int16_t b) { return a > b ? a : b; });
    for (int32_t ch = 0; ch < c; ++ch) {
      // Each side has its own full scale, so -32768 and 32767 both give a peak of 1.0.
      const double fromLow = low[ch] * -(1.0 / 32768.0), fromHigh = high[ch] * (1.0 / 32767.0);
      p->peak[ch] = static_cast<float>(fromLow > fromHigh ? fromLow : fromHigh);
      p->sumOfSquares[ch] = sums[ch] * 9.3132302e-10f;
    }
  }
  // The position after the last window, or the source itself when there was nothing to measure.
  p->end = at;
}

// ---- rate-converter loops -------------------------------------------------

struct CRateShape {
  bool stereo, int16, wide;  // wide: double precision
  int32_t taps;              // taps (mono samples or stereo frames) per step
};

// Four variants repeat: mono float, stereo float, mono int16, stereo int16; from record 306 on
// they run in double. Record 309 has r = 3, so it is wide stereo int16 with 4 taps per step.
CRateShape RateShapeOf(int32_t record) {
  const int32_t r = (record - 298) % 4;
  const bool wide = record >= 306;
  const bool stereo = (r & 1) != 0, int16 = r >= 2;
  const int32_t taps = wide ? (stereo ? (int16 ? 4 : 2) : 4) : (stereo ? 4 : 8);
  return {stereo, int16, wide, taps};
}

// Sample k (0 for taps at or past count) of a run.
float RateSample(const void* samples, int64_t k, int64_t count, bool int16, bool scaled) {
  // Returns before touching memory, so the padding taps of the last step never read beyond the
  // run.
  if (k >= count) return 0.0f;
  if (!int16) return FloatAt(samples, k);
  const float f = static_cast<float>(SampleBits(samples, k, kSoundLoopInt16));
  return scaled ? f * (1.0f / 32768.0f) : f;
}

// The lanes of one run: single precision in 8 lanes, double in 4; stereo
// lanes alternate left and right. Taps at or past count add 0 x 0.
void RateLanes(const CRateShape& shape, const void* samples, const void* coefficients, int64_t count, bool scaled,
               float* single, double* wide) {
  const int32_t frameSamples = shape.stereo ? 2 : 1;
  const int32_t lanes = shape.wide ? 4 : 8;
  // Rounds up to whole steps: 10 taps at 8 per step take two steps, the last six taps being zeros.
  // Lanes are added to, not reset, so the caller must pass them zeroed.
  const int64_t steps = (count + shape.taps - 1) / shape.taps;
  for (int64_t t = 0; t < steps; ++t) {
    const int32_t perStep = shape.taps * frameSamples;  // samples a step reads
    for (int32_t j = 0; j < perStep; ++j) {
      // Both samples of a stereo frame share one coefficient.
      const int64_t tap = t * shape.taps + j / frameSamples;
      const int64_t sampleIndex = t * shape.taps * frameSamples + j;
      const float x = RateSample(samples, sampleIndex, count * frameSamples, shape.int16, scaled);
      // A wide stereo int16 step has 8 samples for 4 lanes, so each lane is added to twice per
      // step.
      const int32_t lane = j % lanes;
      if (shape.wide) {
        const double c = tap < count ? static_cast<const double*>(coefficients)[tap] : 0.0;
        wide[lane] = wide[lane] + static_cast<double>(x) * c;
      } else {
        const float c = tap < count ? static_cast<const float*>(coefficients)[tap] : 0.0f;
        single[lane] = single[lane] + x * c;
      }
    }
  }
}

void DotProductModel(int32_t record, SoundDotProductPars* p) {
  const CRateShape shape = RateShapeOf(record);
  const int64_t count = p->count > 0 ? p->count : 0;
  float single[8] = {};
  double wide[4] = {};
  RateLanes(shape, p->samples, p->coefficients, count, false, single, wide);
  if (shape.wide) {
    // The output is 16 bytes of partial sums, two doubles or four floats, not one finished value.
    // Integer samples are left unscaled here, unlike in the polyphase model.
    const double out[2] = {wide[0] + wide[2], wide[1] + wide[3]};
    std::memcpy(p->output, out, sizeof(out));
  } else {
    const float out[4] = {single[0] + single[4], single[1] + single[5], single[2] + single[6], single[3] + single[7]};
    std::memcpy(p->output, out, sizeof(out));
  }
  // Counts the padding too: 10 taps at 8 per step report 16.
  p->countDone = static_cast<int32_t>((count + shape.taps - 1) / shape.taps * shape.taps);
}

void PolyphaseModel(int32_t record, SoundPolyphasePars* p) {
  const CRateShape shape = RateShapeOf(record);
  const SoundPolyphaseFilter* f = p->filter;
  // The phase must start inside 0 to phases - 1, as it selects the coefficient row. A filter with
  // no taps is accepted without coefficients or input and yields zeros.
  if (p->outputs <= 0 || f == nullptr || f->phases <= 0 || f->phaseStep < 0 || p->phase < 0 ||
      p->phase >= f->phases || p->output == nullptr ||
      (f->taps > 0 && (f->coefficients == nullptr || p->input == nullptr))) {
    p->outputsDone = 0;
    return;
  }
  const int64_t frameBytes = (shape.int16 ? 2 : 4) * (shape.stereo ? 2 : 1);
  const uint8_t* in = static_cast<const uint8_t*>(p->input);
  float* out = p->output;
  // Phase, input and output advance in locals; the parameter record keeps its entry values.
  int64_t phase = p->phase;
  const size_t coefficientBytes = shape.wide ? 8 : 4;
  for (int32_t o = 0; o < p->outputs; ++o) {
    float single[8] = {};
    double wide[4] = {};
    if (f->taps > 0) {
      // Each phase has its own row of taps: phase 3 of a 16-tap single-precision filter starts at
      // byte 192.
      const void* row = static_cast<const uint8_t*>(f->coefficients) + phase * f->taps * coefficientBytes;
      RateLanes(shape, in, row, f->taps, true, single, wide);
    }
    float q[2];
    if (shape.wide) {
      float l[4];
      // The double lanes are narrowed before they are added together, so the final sums are float
      // sums.
      for (int32_t i = 0; i < 4; ++i) l[i] = static_cast<float>(wide[i]);
      q[0] = l[0] + l[2], q[1] = l[1] + l[3];
    } else {
      const float h[4] = {single[0] + single[4], single[1] + single[5], single[2] + single[6], single[3] + single[7]};
      q[0] = h[0] + h[2], q[1] = h[1] + h[3];
    }
    if (shape.stereo) {
      *out++ = q[0];
      *out++ = q[1];
    } else {
      *out++ = q[0] + q[1];
    }
    // Each wrap of the phase moves the input on one frame. With 3 phases and a step of 4, phase 0
    // goes to 1 and then 2, one frame each time, then to 0 with two frames.
    phase += f->phaseStep;
    while (phase >= f->phases) phase -= f->phases, in += frameBytes;
  }
  p->outputsDone = p->outputs;
}

// Bakes record and build into the function, since a kernel receives nothing but pars.
template <int32_t Record, int32_t Build>
void ReferenceRecord(void* pars) {
  RunSoundLoopReference(Record, Build, pars);
}

// Expands the index sequence in order, so the array index is the record number.
template <int32_t Build, size_t... Records>
std::array<SoundLoopKernel, kSoundLoopRecordCount> ReferenceTable(std::index_sequence<Records...>) {
  return {ReferenceRecord<int32_t(Records), Build>...};
}

}  // namespace

// pars must be the struct that belongs to the record's family, because the casts are unchecked. A
// null pars or a record out of range changes nothing.
void RunSoundLoopReference(int32_t record, int32_t build, void* pars, std::vector<float>* limitedParts) {
  if (pars == nullptr || record < 0 || record >= kSoundLoopRecordCount) return;
  if (record < 288) {
    SoundGainLoopPars* p = static_cast<SoundGainLoopPars*>(pars);
    const CGainVariant v = GainVariantOf(record);
    if (v.gainClass < 2 && build == kBuildSse) {
      p->result = 0;  // the AVX2 classes are stubs in the SSE build
    } else if (v.gainClass < 4) {
      VectorGainModel(v, p, limitedParts);
    } else {
      ChannelCountGainModel(v, p);
    }
  } else if (record == kSoundLoopDeinterleave) {
    DeinterleaveModel(static_cast<SoundDeinterleavePars*>(pars));
  } else if (record == kSoundLoopInterleave) {
    InterleaveModel(static_cast<SoundInterleavePars*>(pars));
  } else if (record == kSoundLoopMixdown) {
    MixdownModel(static_cast<SoundMixdownPars*>(pars));
  } else if (record == kSoundLoopReplicate) {
    ReplicateModel(static_cast<SoundReplicatePars*>(pars));
  } else if (record < kSoundLoopFirstDotProduct) {
    MeterModel(record, static_cast<AmplitudeMeterPars*>(pars));
  } else if (record >= kSoundLoopFirstDoubleDotProduct && build == kBuildSse) {
    // In this build the double-precision records only report zero work; output buffers are left
    // alone.
    if (record < kSoundLoopFirstDoublePolyphase) {
      static_cast<SoundDotProductPars*>(pars)->countDone = 0;
    } else {
      static_cast<SoundPolyphasePars*>(pars)->outputsDone = 0;
    }
  } else if ((record - kSoundLoopFirstDotProduct) % 8 < 4) {
    // Record groups of four alternate between dot products and polyphase filters, first in single
    // and then in double precision.
    DotProductModel(record, static_cast<SoundDotProductPars*>(pars));
  } else {
    PolyphaseModel(record, static_cast<SoundPolyphasePars*>(pars));
  }
}

// The tables are filled on the first call and live on, so returned pointers stay valid. A build
// other than kBuildSse gets the AVX2 models; a record out of range gets null.
SoundLoopKernel SoundLoopReferenceKernel(int32_t record, int32_t build) {
  static const std::array<SoundLoopKernel, kSoundLoopRecordCount> kBuild2 =
      ReferenceTable<kBuildAvx2>(std::make_index_sequence<kSoundLoopRecordCount>{});
  static const std::array<SoundLoopKernel, kSoundLoopRecordCount> kBuild3 =
      ReferenceTable<kBuildSse>(std::make_index_sequence<kSoundLoopRecordCount>{});
  if (record < 0 || record >= kSoundLoopRecordCount) return nullptr;
  return build == kBuildSse ? kBuild3[size_t(record)] : kBuild2[size_t(record)];
}
