/*
 * Folds multi-channel frames to mono by averaging and spreads mono frames over several channels,
 * for both reading and writing. MixFrameMeans and ReplicateSamples do the sample work, and the
 * four sockets feed them. The mixdown reader and both writers go through a staging buffer one
 * chunk at a time, while the replicating reader expands the samples inside the caller's own
 * memory. Both writers keep a running mPosition, which a positioned request resets and each
 * accepted frame advances.
 */
#include "audio/sockets/sound_channel_folding.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/sound_loop_dispatch.h"
#include "audio/sound_sample_type.h"
#include "base/objects/result.h"

namespace {

// Goes through bytes and memcpy, so p needs no 2-byte alignment.
int16_t LoadInt16(const uint8_t* p, bool swapped) {
  uint8_t b[2] = {p[0], p[1]};
  if (swapped) std::swap(b[0], b[1]);
  int16_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

// The working format of a mixdown: 16-bit stays 16-bit (the swapped form
// becomes native), anything else is mixed as 32-bit float.
CSoundSampleType MixdownWorkingType(CSoundSampleType type, bool acceptSwapped) {
  // The reader passes true, so a type 14 source is mixed as type 2. The writer passes false, so a
  // type 14 target is fed type 6 through its converter.
  return type == 2 || (acceptSwapped && type == 14) ? 2 : 6;
}

// The cap is 2147483640, the largest multiple of 8 that fits in int32_t, so a count in whole
// eights stays one after clamping.
int32_t ClampedStep(int64_t frames) {
  return static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max() / 8 * 8));
}

// A chunk of 0 would make every step of the read and write loops 0 frames long, and they would
// never advance.
int64_t CheckedChunkOf(int64_t chunk) {
  if (chunk < 1) ThrowIfFailed(kSocketParameterError);
  return chunk;
}

// The tags of the write's frames [done, done + step), placed at the stream
// positions from at on where the step goes. A sequential write carries its
// tags from its own first frame; a positioned one at stream positions, so
// taking them at the running position would drop every tag of a sequential
// write after the first.
CSidebandList FoldingStepSideband(CDataSocketRequest& request, int64_t done, int64_t step, int64_t at) {
  if (request.position != kSeqPosition) return request.GetSideband().CopyRange(at, at + step);
  CSidebandList sideband = request.GetSideband().CopyRange(done, done + step);
  // With the counter at 1000 and chunks of 256, the second step has done 256 and at 1256. A tag at
  // frame 300 of the write falls in [256, 512) and is moved by 1000 to stream position 1300.
  if (at != done) sideband.TransformPositions(at - done, 1.0);
  return sideband;
}

}  // namespace

// Returns frames when all were mixed, or 0 for a type, channel count or frame count it does not
// handle. Type 14 input is written as native 16-bit, so the output type can differ from the input
// type.
int64_t MixFrameMeans(void* output, const void* input, CSoundSampleType type, int32_t channels,
                      int64_t frames) {
  if ((type != 2 && type != 6 && type != 14) || channels < 2 || frames <= 0) return 0;
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  const int32_t sampleSize = type == 6 ? 4 : 2;
  int64_t done = 0;
  // The kernel is tried only for stereo into 16-byte aligned output, in whole groups of eight. For
  // 20 frames it is offered 16 and the loop below mixes the last 4. If it declines or reports no
  // progress, the break leaves everything from done on to that loop.
  if (channels == 2 && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    while (done + 8 <= frames) {
      const int32_t step = ClampedStep((frames - done) / 8 * 8);
      SoundMixdownPars pars{out + done * sampleSize, in + done * 2 * sampleSize, step, 2,
                            type == 6 ? 1 : (type == 2 ? 2 : 3), sampleSize, 0};
      if (!RunSoundLoopKernel(kSoundLoopMixdown, &pars) || pars.framesDone <= 0) break;
      done += pars.framesDone;
    }
  }
  for (int64_t f = done; f < frames; ++f) {
    const uint8_t* frame = in + f * channels * sampleSize;
    if (type == 6) {
      float mean;
      if (channels == 2) {
        float a, b;
        std::memcpy(&a, frame, 4);
        std::memcpy(&b, frame + 4, 4);
        // Summed in double, since two floats near 3e38 would overflow to infinity before the
        // halving.
        mean = static_cast<float>((static_cast<double>(a) + b) * 0.5);
      } else {
        double sum = 0;
        for (int32_t c = 0; c < channels; ++c) {
          float v;
          std::memcpy(&v, frame + c * 4, 4);
          sum += v;
        }
        mean = static_cast<float>(sum / channels);
      }
      std::memcpy(out + f * 4, &mean, 4);
    } else {
      const bool swapped = type == 14;
      int16_t mean;
      if (channels == 2) {
        // The operands are promoted to int, so the sum cannot overflow. Halves round up: 1 and 2
        // give 2, -1 and -2 give -1.
        mean = static_cast<int16_t>((LoadInt16(frame, swapped) + LoadInt16(frame + 2, swapped) + 1) >> 1);
      } else {
        int64_t sum = 0;
        for (int32_t c = 0; c < channels; ++c) sum += LoadInt16(frame + c * 2, swapped);
        // Rounded half up, as the pair rule: floor((2 sum + n) / 2n).
        const int64_t n = channels;
        // Division truncates toward zero, so negative values need their own branch to get the
        // floor. Four samples summing to -7 give twice = -10 and -(17 / 8) = -2, the rounded value
        // of -1.75; plain -10 / 8 would give -1.
        const int64_t twice = 2 * sum + n;
        mean = static_cast<int16_t>(twice >= 0 ? twice / (2 * n) : -((-twice + 2 * n - 1) / (2 * n)));
      }
      std::memcpy(out + f * 2, &mean, 2);
    }
  }
  return frames;
}

// Set backwards when output and input start at the same address. In 16-bit stereo, frame 0 fills
// bytes 0 to 3 and would destroy sample 1 at bytes 2 and 3. Going from the last frame down, each
// write lands at or after its own input sample, so the samples still to be read stay intact.
int64_t ReplicateSamples(void* output, const void* input, int32_t sampleSize, int32_t channels,
                         int64_t frames, bool backwards) {
  if (frames <= 0 || channels < 1 || sampleSize < 1) return 0;
  auto* out = static_cast<uint8_t*>(output);
  const auto* in = static_cast<const uint8_t*>(input);
  const bool kernelFits = channels == 2 && (sampleSize == 2 || sampleSize == 4) &&
                          (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  const int64_t frameBytes = static_cast<int64_t>(sampleSize) * channels;
  // memmove: in place the first output frame overlaps its own input sample.
  auto copyFrame = [&](int64_t f) {
    // Eight bytes are enough because wider samples are handled by the separate loop below, which
    // returns before copyFrame is used.
    uint8_t sample[8];
    std::memcpy(sample, in + f * sampleSize, static_cast<size_t>(sampleSize));
    for (int32_t c = channels; c-- > 0;) {
      std::memmove(out + f * frameBytes + c * sampleSize, sample, static_cast<size_t>(sampleSize));
    }
  };
  const int64_t whole = frames / 8 * 8;
  // Returns the frames done, with 0 meaning the kernel did not apply. A count beyond int32_t is
  // declined here rather than narrowed.
  auto runKernel = [&](int64_t count, int32_t direction) -> int64_t {
    if (!kernelFits || count <= 0 || count > std::numeric_limits<int32_t>::max()) return 0;
    SoundReplicatePars pars{out, in, static_cast<int32_t>(count), channels, direction, sampleSize, 0};
    return RunSoundLoopKernel(kSoundLoopReplicate, &pars) ? pars.framesDone : 0;
  };
  if (sampleSize > 8) {
    // Wider than any sample format: byte runs of the sample.
    for (int64_t i = 0; i < frames; ++i) {
      const int64_t f = backwards ? frames - 1 - i : i;
      for (int32_t c = channels; c-- > 0;) {
        std::memmove(out + f * frameBytes + c * sampleSize, in + f * sampleSize,
                     static_cast<size_t>(sampleSize));
      }
    }
    return frames;
  }
  if (!backwards) {
    // Going forwards, a partial kernel run is simply continued from the frame where it stopped.
    const int64_t done = runKernel(whole, 1);
    for (int64_t f = done; f < frames; ++f) copyFrame(f);
    return frames;
  }
  // The odd frames at the end must go first to keep the descending order: for 20 frames, 19 down
  // to 16 are copied here before the kernel gets the first 16.
  for (int64_t f = frames; f-- > whole;) copyFrame(f);
  const int64_t done = runKernel(whole, -1) == whole ? whole : 0;
  for (int64_t f = whole; f-- > done;) copyFrame(f);
  return frames;
}

// ---- CSoundMixdownSocket

CSoundMixdownSocket::CSoundMixdownSocket(const CSoundPullSocketPtr& source, int64_t chunk)
    : CSoundPullSocket(CSoundTraits(MixdownWorkingType(ThrowIfNull(source)->GetSampleType(), true),
                                    1, ThrowIfNull(source)->GetSampleRate())) {
  const int32_t channels = source->GetChannelCount();
  // Mono is refused because MixFrameMeans needs at least two channels.
  if (channels < 2 || channels > kSoundMaxChannels) ThrowIfFailed(kSocketParameterError);
  const CSoundTraits working(mSampleType, channels, mSampleRate);
  // The converter changes only the sample type; channel count and rate stay those of the source,
  // and the folding to mono happens in DoRead.
  mConverted = source->MakeConverter(working, CSampleRateConverterPars(), kSoundDefaultChunk);
  ThrowIfFailed(CSoundBuffer::Create(mBuffer, working, CheckedChunkOf(chunk)));
}

int64_t CSoundMixdownSocket::DoRead(CDataSocketRequest& request) {
  const int32_t channels = mBuffer->GetSoundTraits().GetChannelCount();
  const CFramePointer staging = mBuffer->GetData();
  const int64_t capacity = mBuffer->GetDataLength();
  uint8_t* out = request.frames.GetRawData();
  // Checked before the source is read, so a refused request consumes no frames.
  if (out == nullptr) return request.Complete(kSocketParameterError, 0);
  int64_t position = request.position;
  int64_t done = 0;
  while (done < request.requested) {
    // A request for 600 frames with a capacity of 256 runs as 256, 256 and 88.
    const int64_t step = std::min(request.requested - done, capacity);
    CDataSocketRequest sub(request, staging, step, position, nullptr);
    const int64_t got = mConverted->Read(sub);
    if (got >= 1) {
      const int64_t mixed = MixFrameMeans(out + done * unitSize, staging.data, mSampleType,
                                          channels, got);
      // A sequential step reports its tags from its own first frame; the
      // caller counts them from the request's first frame.
      if (position == kSeqPosition && done != 0) sub.GetSideband().TransformPositions(done, 1.0);
      request.GetSideband().InsertAll(sub.GetSideband());
      done += mixed;
      // Only a real stream position advances; a sequential request passes its marker on unchanged,
      // and the source continues by itself.
      if (position >= 0) position += mixed;
      if (mixed < got) {
        request.SetResult(kSocketStateError, -1);
        break;
      }
    }
    // Merged with 0 frames because done already counts them. Frames that arrive together with an
    // end or error are therefore mixed and reported before the loop stops.
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(kResultSuccess, done);
}

// ---- CSoundPushMixdownSocket

CSoundPushMixdownSocket::CSoundPushMixdownSocket(const CSoundPushSocketPtr& target,
                                                 int32_t channels, int64_t chunk)
    : CSoundPushSocket(CSoundTraits(MixdownWorkingType(ThrowIfNull(target)->GetSampleType(), false),
                                    channels, ThrowIfNull(target)->GetSampleRate())) {
  if (channels < 2 || channels > kSoundMaxChannels) ThrowIfFailed(kSocketParameterError);
  const CSoundTraits mono(mSampleType, 1, mSampleRate);
  mConverter = target->MakeConverter(mono, CSampleRateConverterPars(), kSoundDefaultChunk);
  ThrowIfFailed(CSoundBuffer::Create(mBuffer, mono, CheckedChunkOf(chunk)));
}

int64_t CSoundPushMixdownSocket::DoWrite(CDataSocketRequest& request) {
  const uint8_t* in = request.frames.GetRawData();
  if (in == nullptr) return request.Complete(kSocketParameterError, 0);
  // A sequential write continues from the stored counter, so the target always receives explicit
  // positions.
  if (request.position >= 0) mPosition = request.position;
  const CFramePointer staging = mBuffer->GetData();
  const int64_t capacity = mBuffer->GetDataLength();
  UlqResult code = kResultSuccess;
  int64_t written = 0;
  while (written < request.requested) {
    const int64_t step = std::min(request.requested - written, capacity);
    // The input is advanced by this socket's multi-channel unitSize, while staging receives mono
    // frames from its start at each step.
    if (MixFrameMeans(staging.data, in + written * unitSize, mSampleType, mChannelCount, step) <
        step) {
      code = kSocketParameterError;
      break;
    }
    CSidebandList sideband = FoldingStepSideband(request, written, step, mPosition);
    CDataSocketRequest sub(request, staging, step, mPosition, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    // A negative return counts as no frames, so neither the total nor mPosition can run backwards.
    // If only 100 of 256 frames are taken and the result is still success, the next step mixes
    // again from the first frame not taken.
    const int64_t taken = std::max<int64_t>(mConverter->Write(sub), 0);
    written += taken;
    mPosition += taken;
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(code, written);
}

// No accepted frame waits in mBuffer between writes, so there is nothing to write out here before
// passing the flush on.
int32_t CSoundPushMixdownSocket::DoFlush(bool complete) {
  mConverter->Flush(complete);
  return kResultSuccess;
}

// ---- CSoundReplicatorSocket

CSoundReplicatorSocket::CSoundReplicatorSocket(const CSoundPullSocketPtr& source, int32_t channels)
    : CSoundPullSocket(CSoundTraits(ThrowIfNull(source)->GetSampleType(), channels,
                                    ThrowIfNull(source)->GetSampleRate())),
      mSource(source) {
  if (source->GetChannelCount() != 1 || channels < 1) ThrowIfFailed(kSocketParameterError);
  SoundWorkingUnitSize(*this);
}

int64_t CSoundReplicatorSocket::DoRead(CDataSocketRequest& request) {
  // A mono view of the caller's memory: the source fills its front, and the samples are then
  // spread out in place. Four 16-bit stereo frames arrive as 8 bytes and grow to 16. One mono
  // frame makes one output frame, so count and position pass through unchanged.
  const CFramePointer mono(mSource->CDataPullSocket::GetTraits(), request.frames.GetRawData());
  CDataSocketRequest sub(request, mono, request.requested, request.position,
                         CDataSocketRequest::ParentSidebandTarget());
  const int64_t got = mSource->Read(sub);
  if (got >= 1 && mono.data != nullptr) {
    ReplicateSamples(mono.data, mono.data, mono.traits.unitSize, mChannelCount, got, true);
  }
  // The frame count enters the request through this merge, unlike in the chunked loops, which
  // count for themselves.
  request.MergeSubRequest(sub, got);
  return request.Finish();
}

// ---- CSoundPushReplicatorSocket

CSoundPushReplicatorSocket::CSoundPushReplicatorSocket(const CSoundPushSocketPtr& target,
                                                       int64_t chunk)
    : CSoundPushSocket(CSoundTraits(ThrowIfNull(target)->GetSampleType(), 1,
                                    ThrowIfNull(target)->GetSampleRate())),
      mTarget(target) {
  SoundWorkingUnitSize(target->GetSoundTraits());
  // Staging holds frames in the target's full channel layout, since the samples are replicated
  // before they are written.
  CFrameArray::Allocate(mStaging, CFramePointer(target->CDataPushSocket::GetTraits(), nullptr),
                        CheckedChunkOf(chunk), false);
}

int64_t CSoundPushReplicatorSocket::DoWrite(CDataSocketRequest& request) {
  const uint8_t* in = request.frames.GetRawData();
  if (in == nullptr) return request.Complete(kSocketParameterError, 0);
  if (request.position >= 0) mPosition = request.position;
  const int32_t channels = mTarget->GetChannelCount();
  int64_t written = 0;
  while (written < request.requested) {
    const int64_t step = std::min(request.requested - written, mStaging.count);
    // Staging is separate memory, so forward order is fine. This socket is mono, which makes its
    // unitSize the size of one sample.
    ReplicateSamples(mStaging.data, in + written * unitSize, unitSize, channels, step, false);
    CSidebandList sideband = FoldingStepSideband(request, written, step, mPosition);
    CDataSocketRequest sub(request, mStaging, step, mPosition, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t taken = std::max<int64_t>(mTarget->Write(sub), 0);
    written += taken;
    mPosition += taken;
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(kResultSuccess, written);
}

int32_t CSoundPushReplicatorSocket::DoFlush(bool complete) {
  mTarget->Flush(complete);
  return kResultSuccess;
}
