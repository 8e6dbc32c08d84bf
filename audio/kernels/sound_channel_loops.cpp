// The channel loops: deinterleave (288) and interleave (289), which move
// samples as opaque runs of bytes, and the stereo mixdown (290) and mono
// replicate (291), which do whole groups of 8 frames and leave the rest to
// the caller. Every load takes any alignment, so a block that is not
// aligned is read safely.
#include <cstring>

#include "audio/kernels/sound_loop_vectors.h"

namespace USOUNDLOOPS::KERNEL_NS {
namespace {

// Copies 32 bytes a round and the rest singly: 70 bytes take two rounds and then 6 single steps. A
// count of zero copies nothing.
void CopyBytes(uint8_t* to, const uint8_t* from, int64_t bytes) {
  int64_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
  }
  for (; i < bytes; ++i) to[i] = from[i];
}

// Sample k of a run of samples of Size bytes (0: size bytes, byte by byte).
template <int Size>
void MoveSample(uint8_t* to, const uint8_t* from, int32_t size) {
  // A Size known at compile time lets the copy become a plain move. The size argument is then
  // ignored, so callers must pair it with the matching Size.
  if constexpr (Size == 0) {
    for (int32_t b = 0; b < size; ++b) to[b] = from[b];
  } else {
    std::memcpy(to, from, Size);
  }
}

// Handles one channel at a time over all frames. Channel c starts c samples into the block and
// steps by whole frames: with 3 channels of 2 bytes, channel 1 reads from bytes 2, 8, 14 and so
// on. A null buffer skips its channel and stays null; the others are moved past what was written,
// so that a later call carries on there.
template <int Size>
void SplitChannels(void** buffers, const uint8_t* block, int64_t frames, int32_t channels, int32_t size) {
  // Widened before multiplying, so that the offsets built from it are computed in 64 bits.
  const int64_t frameBytes = int64_t{channels} * size;
  for (int32_t c = 0; c < channels; ++c) {
    uint8_t* to = static_cast<uint8_t*>(buffers[c]);
    if (to == nullptr) continue;
    const uint8_t* from = block + int64_t{c} * size;
    for (int64_t k = 0; k < frames; ++k) MoveSample<Size>(to + k * size, from + k * frameBytes, size);
    buffers[c] = to + frames * size;
  }
}

// The reverse of SplitChannels, with the same stepping and the same advance of the channel
// pointers. There is no null test here: InterleaveLoop has already turned away a record with a
// missing source.
template <int Size>
void JoinChannels(uint8_t* block, const void** buffers, int64_t frames, int32_t channels, int32_t size) {
  const int64_t frameBytes = int64_t{channels} * size;
  for (int32_t c = 0; c < channels; ++c) {
    const uint8_t* from = static_cast<const uint8_t*>(buffers[c]);
    uint8_t* to = block + int64_t{c} * size;
    for (int64_t k = 0; k < frames; ++k) MoveSample<Size>(to + k * frameBytes, from + k * size, size);
    buffers[c] = from + frames * size;
  }
}

// Sizes 1, 2 and 4 get a copy of fixed width; others, such as 3-byte samples, go byte by byte
// through Size 0.
void SplitChannelsAnySize(void** buffers, const uint8_t* block, int64_t frames, int32_t channels, int32_t size) {
  switch (size) {
    case 1: SplitChannels<1>(buffers, block, frames, channels, size); break;
    case 2: SplitChannels<2>(buffers, block, frames, channels, size); break;
    case 4: SplitChannels<4>(buffers, block, frames, channels, size); break;
    default: SplitChannels<0>(buffers, block, frames, channels, size); break;
  }
}

void JoinChannelsAnySize(uint8_t* block, const void** buffers, int64_t frames, int32_t channels, int32_t size) {
  switch (size) {
    case 1: JoinChannels<1>(block, buffers, frames, channels, size); break;
    case 2: JoinChannels<2>(block, buffers, frames, channels, size); break;
    case 4: JoinChannels<4>(block, buffers, frames, channels, size); break;
    default: JoinChannels<0>(block, buffers, frames, channels, size); break;
  }
}

// Stereo, 16 bytes per channel and group: the even and odd samples apart.
int64_t SplitStereoGroups(void** buffers, const uint8_t* block, int64_t frames, int32_t size) {
  // A 16-byte vector holds 8 samples of 2 bytes or 4 samples of 4; the code below handles only
  // these two sizes. With 21 frames of 2-byte samples, 2 groups cover 16 frames, and the returned
  // 16 tells the caller that 5 are left.
  const int64_t perGroup = 16 / size;
  const int64_t groups = frames / perGroup;
  uint8_t* left = static_cast<uint8_t*>(buffers[0]);
  uint8_t* right = static_cast<uint8_t*>(buffers[1]);
  for (int64_t g = 0; g < groups; ++g) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32 * g));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32 * g + 16));
    __m128i l, r;
    if (size == 2) {
      // Even words to the low half, odd words to the high half.
      const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
      // After the shuffle sa holds L0-L3 then R0-R3, and sb L4-L7 then R4-R7. Joining the low
      // halves gives L0-L7, joining the high halves R0-R7.
      const __m128i sa = _mm_shuffle_epi8(a, order), sb = _mm_shuffle_epi8(b, order);
      l = _mm_unpacklo_epi64(sa, sb);
      r = _mm_unpackhi_epi64(sa, sb);
    } else {
      // 0x88 picks lanes 0 and 2 of both vectors, the left samples, and 0xDD lanes 1 and 3, the
      // right ones. The float shuffle only moves bits, so integer samples come through unchanged.
      l = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0x88));
      r = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), 0xDD));
    }
    if (left != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 16 * g), l);
    if (right != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 16 * g), r);
  }
  // SplitChannels continues from these pointers. A null one must stay null, since an offset added
  // to it would make the channel look present.
  if (left != nullptr) buffers[0] = left + 16 * groups;
  if (right != nullptr) buffers[1] = right + 16 * groups;
  return groups * perGroup;
}

// Weaves two channels in groups of 32 output bytes and returns the frames done, like
// SplitStereoGroups. Both sources must be present, as they are read without a test.
int64_t JoinStereoGroups(uint8_t* block, const void** buffers, int64_t frames, int32_t size) {
  const int64_t perGroup = 16 / size;
  const int64_t groups = frames / perGroup;
  const uint8_t* left = static_cast<const uint8_t*>(buffers[0]);
  const uint8_t* right = static_cast<const uint8_t*>(buffers[1]);
  for (int64_t g = 0; g < groups; ++g) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 16 * g));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 16 * g));
    __m128i a, b;
    if (size == 2) {
      // a becomes L0 R0 to L3 R3 and b L4 R4 to L7 R7, so storing a before b in the block keeps
      // the frames in order.
      a = _mm_unpacklo_epi16(l, r), b = _mm_unpackhi_epi16(l, r);
    } else {
      a = _mm_unpacklo_epi32(l, r), b = _mm_unpackhi_epi32(l, r);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 32 * g), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 32 * g + 16), b);
  }
  buffers[0] = left + 16 * groups;
  buffers[1] = right + 16 * groups;
  return groups * perGroup;
}

// Takes the quickest path the layout allows: a straight copy for mono, vector groups for stereo of
// 2 or 4 bytes, and the sample loops for the rest. The record is input and output at once, as the
// block pointer and the channel pointers in it move past the data handled.
void DeinterleaveLoop(void* raw) {
  SoundDeinterleavePars* p = static_cast<SoundDeinterleavePars*>(raw);
  const int32_t frames = p->frames, channels = p->channels, size = p->sampleSize;
  if (frames > 0 && channels > 0 && size > 0 && p->channelBuffers != nullptr && p->interleaved != nullptr) {
    const uint8_t* block = static_cast<const uint8_t*>(*p->interleaved);
    if (channels == 1) {
      uint8_t* to = static_cast<uint8_t*>(p->channelBuffers[0]);
      if (to != nullptr) {
        const int64_t bytes = int64_t{frames} * size;
        CopyBytes(to, block, bytes);
        p->channelBuffers[0] = to + bytes;
        *p->interleaved = block + bytes;
      }
    } else {
      int64_t done = 0;
      if (channels == 2 && (size == 2 || size == 4)) done = SplitStereoGroups(p->channelBuffers, block, frames, size);
      const int64_t frameBytes = int64_t{channels} * size;
      // The groups have already advanced the channel pointers, but block is a local copy and needs
      // the offset. For 10 stereo frames of 2-byte samples, 8 are done by groups and the last 2
      // start at byte 32.
      SplitChannelsAnySize(p->channelBuffers, block + done * frameBytes, frames - done, channels, size);
      *p->interleaved = block + int64_t{frames} * frameBytes;
    }
  }
  p->framesDone = frames;
}

// The counterpart of DeinterleaveLoop, with the same three paths and the same advance of the
// pointers in the record.
void InterleaveLoop(void* raw) {
  SoundInterleavePars* p = static_cast<SoundInterleavePars*>(raw);
  const int32_t frames = p->frames, channels = p->channels, size = p->sampleSize;
  if (frames > 0 && channels > 0 && size > 0 && p->channelBuffers != nullptr && p->interleaved != nullptr) {
    // Every channel needs a source; a missing one writes nothing at all.
    for (int32_t c = 0; c < channels; ++c) {
      if (p->channelBuffers[c] == nullptr) {
        // Leaves before the first write, with the block pointer and channel pointers as they came
        // in.
        p->framesDone = 0;
        return;
      }
    }
    uint8_t* block = static_cast<uint8_t*>(*p->interleaved);
    int64_t done = 0;
    if (channels == 1) {
      const int64_t bytes = int64_t{frames} * size;
      CopyBytes(block, static_cast<const uint8_t*>(p->channelBuffers[0]), bytes);
      p->channelBuffers[0] = static_cast<const uint8_t*>(p->channelBuffers[0]) + bytes;
      // Makes the remainder zero, so that the sample loop below neither copies nor moves the mono
      // pointer a second time.
      done = frames;
    } else if (channels == 2 && (size == 2 || size == 4)) {
      done = JoinStereoGroups(block, p->channelBuffers, frames, size);
    }
    const int64_t frameBytes = int64_t{channels} * size;
    JoinChannelsAnySize(block + done * frameBytes, p->channelBuffers, frames - done, channels, size);
    *p->interleaved = block + int64_t{frames} * frameBytes;
  }
  p->framesDone = frames;
}

// Averages left and right into one channel. A record with another channel count, a destination off
// a 16-byte boundary or an unknown format is declined with framesDone untouched. Otherwise
// framesDone is a multiple of 8: 20 frames give 16, and the caller does the last 4. The pointers
// in the record are not advanced, so the caller must work out its own offset from framesDone.
void MixdownLoop(void* raw) {
  SoundMixdownPars* p = static_cast<SoundMixdownPars*>(raw);
  if (p->channels != 2 || (reinterpret_cast<uintptr_t>(p->destination) & 15) != 0 || p->format < 1 ||
      p->format > 3) {
    return;
  }
  const int64_t groups = p->frames > 0 ? p->frames / 8 : 0;
  p->framesDone = static_cast<int32_t>(groups * 8);
  if (p->format == kSoundLoopFloat32) {
    const float* from = static_cast<const float*>(p->source);
    float* to = static_cast<float*>(p->destination);
    const __m128 half = _mm_set1_ps(0.5f);
    for (int64_t g = 0; g < groups; ++g) {
      // Each pass turns 8 floats into 4, so two passes make the group of 8 frames that the 16-bit
      // path handles in one.
      for (int h = 0; h < 2; ++h) {
        const __m128 a = _mm_loadu_ps(from + 16 * g + 8 * h);
        const __m128 b = _mm_loadu_ps(from + 16 * g + 8 * h + 4);
        // The shuffles gather the four left and the four right samples; the sum is halved without
        // clipping.
        const __m128 sum = _mm_add_ps(_mm_shuffle_ps(a, b, 0x88), _mm_shuffle_ps(a, b, 0xDD));
        _mm_storeu_ps(to + 8 * g + 4 * h, _mm_mul_ps(sum, half));
      }
    }
    return;
  }
  const uint8_t* from = static_cast<const uint8_t*>(p->source);
  uint8_t* to = static_cast<uint8_t*>(p->destination);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  // The averaging instruction works on unsigned words. Flipping the top bit maps -32768..32767
  // onto 0..65535 in the same order, and flipping it again maps back. Halves round upward: 3 and 4
  // become 32771 and 32772, average to 32772 and give 4, while -3 and -4 give -3.
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  for (int64_t g = 0; g < groups; ++g) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * g));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * g + 16));
    // The average needs the samples in the processor's byte order.
    if (p->format == kSoundLoopSwappedInt16) a = SwapSampleBytes(a), b = SwapSampleBytes(b);
    // The left sample is the low word of each 32-bit frame, the right one the high word. Mask and
    // shift leave values of 0..65535, which the unsigned pack passes without saturating, so the
    // bits of negative samples survive.
    const __m128i l = _mm_packus_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i r = _mm_packus_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16));
    // The rounding average of the biased (unsigned) samples, unbiased.
    const __m128i mean = _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(l, bias), _mm_xor_si128(r, bias)), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * g), mean);
  }
}

// Writes each mono sample twice to make stereo. It declines a record as MixdownLoop does, leaving
// framesDone alone, and likewise reports whole groups of 8 frames without advancing the pointers.
void ReplicateLoop(void* raw) {
  SoundReplicatePars* p = static_cast<SoundReplicatePars*>(raw);
  const int32_t size = p->sampleSize;
  if (p->channels != 2 || (reinterpret_cast<uintptr_t>(p->destination) & 15) != 0 || (size != 2 && size != 4)) {
    return;
  }
  const int64_t groups = p->frames > 0 ? p->frames / 8 : 0;
  p->framesDone = static_cast<int32_t>(groups * 8);
  const uint8_t* from = static_cast<const uint8_t*>(p->source);
  uint8_t* to = static_cast<uint8_t*>(p->destination);
  // Each group is read whole before any of it is written; walked backwards
  // the widening is safe in place.
  auto widen = [&](int64_t g) {
    if (size == 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * g));
      // Unpacking a vector with itself doubles each sample: s0 s0 s1 s1 and so on, samples 0-3
      // here and 4-7 in the next store.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32 * g), _mm_unpacklo_epi16(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32 * g + 16), _mm_unpackhi_epi16(v, v));
    } else {
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * g));
      // Loaded before the first store: in place, group 0 writes bytes 0-63 and so covers its own
      // second half at 16-31.
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * g + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64 * g), _mm_unpacklo_epi32(v0, v0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64 * g + 16), _mm_unpackhi_epi32(v0, v0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64 * g + 32), _mm_unpacklo_epi32(v1, v1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64 * g + 48), _mm_unpackhi_epi32(v1, v1));
    }
  };
  // Output grows twice as fast as input. In place with 2-byte samples, going forward, group 0
  // would write bytes 0-31 and destroy group 1's input at 16-31. Going backward over 3 groups,
  // group 2 reads 32-47 and writes 64-95, which leaves the input of groups 0 and 1 intact.
  if (p->direction < 0) {
    for (int64_t g = groups - 1; g >= 0; --g) widen(g);
  } else {
    for (int64_t g = 0; g < groups; ++g) widen(g);
  }
}

}  // namespace

// Records 288 (deinterleave), 289 (interleave), 290 (mixdown), 291 (replicate).
constinit const std::array<SoundLoopKernel, kChannelRecordCount> kChannelRecords = {
    DeinterleaveLoop, InterleaveLoop, MixdownLoop, ReplicateLoop};

}  // namespace USOUNDLOOPS::KERNEL_NS
