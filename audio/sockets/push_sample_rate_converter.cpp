/*
 * Turns sound written in order into float32 at L/M times its rate and writes it on to a target.
 * DoWrite appends input to a history buffer, filters the outputs whose windows are complete and
 * passes them on with their tags scaled to output positions. The history's start and count, the
 * next input and the next output position carry the state from one write to the next, so a write
 * has to continue where the last one ended. DoFlush sends zero frames through the same path to
 * push out the filter's tail, then flushes the target. The last two constructors derive the filter
 * description, block size and table precision from the options.
 */
#include "audio/sockets/push_sample_rate_converter.h"

#include <algorithm>
#include <cstring>

#include "audio/sockets/sound_converter_socket.h"
#include "base/objects/result.h"
#include "base/system/cpu_features.h"

namespace {

constexpr int64_t kPushConverterChunk = 4096;
// Positions this far from 0 keep L x position in range.
constexpr int64_t kLargestPushPosition = (int64_t(1) << 62) / (int64_t(kSoundMaxSampleRate) * 2);

// For n >= 0 only the low four bits are cleared after adding 15: 100 becomes 112, and 112 stays
// 112.
int64_t RoundUp16(int64_t n) { return (n + 15) & ~int64_t(15); }

// The input side: format, the target's channels, target rate x M / L; every
// argument is checked before anything is made.
CSoundTraits PushConverterTraits(const CSoundPushSocketPtr& target, const CResamplingFilterSpec& spec,
                                 CSoundSampleType format, int64_t blockFrames) {
  // This runs as an argument of the first base class, so a bad target or description throws before
  // the filter table and the buffers are made. Later initializers rely on it and use the target
  // without another null check.
  ThrowIfNull(target);
  CheckResamplingSpec(spec);
  SoundWorkingUnitSize(target->GetSoundTraits());
  if (target->GetChannelCount() > kSoundMaxChannels ||
      (format != kSoundFormatInt16 && format != kSoundFormatFloat32) || blockFrames < 6 * int64_t(spec.taps) ||
      blockFrames < 128 || blockFrames > (int64_t(1) << 22)) {
    ThrowIfFailed(kSocketParameterError);
  }
  const int64_t targetRate = target->GetSampleRate();
  // This inverts the conversion: a 48000 Hz target with L/M = 160/147 takes input at 48000 x 147 /
  // 160 = 44100 Hz. The division truncates, and the range check that follows makes the cast to
  // int32 valid.
  const int64_t rate = targetRate * spec.inputCount / spec.outputCount;
  if (targetRate < 1 || targetRate > kSoundMaxSampleRate || rate < 1 || rate > kSoundMaxSampleRate) {
    ThrowIfFailed(kSocketParameterError);
  }
  return CSoundTraits(format, target->GetChannelCount(), static_cast<int32_t>(rate));
}

// The filter writes float32 only, so a target of another format gets a converter in front. DoWrite
// then never has to look at the target's format.
CSoundPushSocketPtr FloatTarget(const CSoundPushSocketPtr& target) {
  if (target->GetSampleType() == kSoundFormatFloat32) return target;
  return CSoundPushSocketPtr(
      new CSoundConverterOutputSocket(target, kSoundFormatFloat32, nullptr, kPushConverterChunk));
}

}  // namespace

CPushSampleRateConverterExact::CPushSampleRateConverterExact(const CSoundPushSocketPtr& target,
                                                             const CResamplingFilterSpec& spec,
                                                             CSoundSampleType inputFormat, bool useDouble,
                                                             int64_t blockFrames, bool flush)
    : CSoundPushSocket(PushConverterTraits(target, spec, inputFormat, blockFrames)),
      CSampleRateConverterExactBase(spec, useDouble),
      mTarget(FloatTarget(target)),
      mHistoryCapacity(RoundUp16(blockFrames)),
      mFrameBytes(SoundFrameBytes(GetSoundTraits())),
      mHistoryCount((int64_t(spec.taps) - 1) / 2),
      mHistoryStart(kSeqPosition),
      mNextInput(kSeqPosition),
      mNextOutput(kSeqPosition),
      mFlush(flush) {
  // One pass of the write loop yields at most L x (capacity - T + 1) / M
  // frames, a few more than b x L / M for small T at up-sampling ratios.
  const int64_t onePass = (int64_t(spec.outputCount) * (mHistoryCapacity - spec.taps + 1)) / spec.inputCount;
  // Example: a block of 130 gives a history of 144 frames. With T = 8 and L/M = 2 the block alone
  // would yield 260 frames, but one pass over the history can yield 2 x (144 - 8 + 1) = 274, so
  // the buffer gets 288.
  mOutputCapacity = RoundUp16(std::max((blockFrames * spec.outputCount) / spec.inputCount, onePass));
  // The zeros are used: mHistoryCount starts at h = (T - 1) / 2, so the first h frames stand as
  // silence before the first input and the first centred window is complete on its left side.
  mHistory.assign(size_t(mHistoryCapacity * mFrameBytes), 0);
  mOutput.assign(size_t(mOutputCapacity * GetChannelCount()), 0.0f);
}

int64_t CPushSampleRateConverterExact::DoWrite(CDataSocketRequest& request) {
  const int64_t L = outputCount, M = inputCount, T = taps;
  const int64_t h = (T - 1) / 2;
  const int64_t N = std::max<int64_t>(request.requested, 0);
  int64_t P = request.position == kCurPosition ? kSeqPosition : request.position;
  // The first write fixes the timeline, at 0 when it names no position. Later writes may name no
  // position or exactly the next one; a gap or a step back is refused before any state changes.
  if (mNextInput == kSeqPosition) {
    if (P == kSeqPosition) P = 0;
    if (P < 0 || P > kLargestPushPosition) return request.Complete(kSocketParameterError, -1);
    mNextInput = P;
    // Rounded up, so the first output does not lie before the first input: for L = 2, M = 3 and P
    // = 100 it is 202 / 3 = 67, centred on input 201 / 2 = 100.
    mNextOutput = (L * P + M - 1) / M;
    mHistoryStart = P - mHistoryCount;
  } else if (P != kSeqPosition && P != mNextInput) {
    return request.Complete(kSocketParameterError, -1);
  }
  if (mNextInput > kLargestPushPosition || N > kLargestPushPosition) {
    return request.Complete(kSocketParameterError, -1);
  }
  const CSoundTraits& inTraits = GetSoundTraits();
  int64_t consumed = 0;
  while (consumed < N) {
    // Output n is centred on input floor(M n / L), and the remainder picks the filter row. With L
    // = 160, M = 147 and n = 10, 1470 gives t = 9 and phase 30; for T = 16 the window then starts
    // at 9 - 7 = 2.
    const int64_t t = (M * mNextOutput) / L;
    const int32_t phase = static_cast<int32_t>((M * mNextOutput) % L);
    const int64_t w = t - h;
    if (w < mHistoryStart || w > mHistoryStart + mHistoryCount) break;
    const int64_t keep = mHistoryStart + mHistoryCount - w;
    const int64_t take = std::min(mHistoryCapacity - keep, N - consumed);
    // Frames before the next window are no longer needed, so the rest slides to the front to make
    // room. The two ranges can overlap, hence memmove.
    if (mHistoryCount - keep > 0) {
      std::memmove(mHistory.data(), mHistory.data() + (mHistoryCount - keep) * mFrameBytes,
                   size_t(keep * mFrameBytes));
      mHistoryStart = w;
      mHistoryCount = keep;
    }
    if (take > 0) {
      // A write without data counts as silence: positions and outputs advance just as with real
      // frames.
      if (request.frames.data != nullptr) {
        std::memcpy(mHistory.data() + keep * mFrameBytes, request.frames.data + consumed * mFrameBytes,
                    size_t(take * mFrameBytes));
      } else {
        std::memset(mHistory.data() + keep * mFrameBytes, 0, size_t(take * mFrameBytes));
      }
      consumed += take;
    }
    const int64_t oldNext = mNextInput;
    const int64_t newEnd = mNextInput + take;
    // Outputs below this limit have their last tap inside the history. With T = 16, h = 7, L/M = 2
    // and newEnd = 100 the limit is 2 x 92 = 184; output 183 is centred on 91 and reads inputs 84
    // to 99.
    const int64_t e = std::min((L * (newEnd - (T - h) + 1)) / M - mNextOutput, mOutputCapacity);
    mHistoryCount += take;
    mNextInput = newEnd;
    if (e <= 0) {
      if (take == 0) break;
      continue;
    }
    Filter(mOutput.data(), mHistory.data(), inTraits, phase, e);
    // Only the tags of the input taken in this pass are copied, not those of the whole window,
    // because windows overlap and a tag would go out twice. Input position 441 becomes 480 at L/M
    // = 160/147.
    CSidebandList sideband = request.GetSideband().CopyRange(oldNext, newEnd);
    sideband.TransformPositions(int64_t(0), double(L) / double(M));
    CDataSocketRequest sub(request, CFramePointer(mTarget->CDataPushSocket::GetTraits(),
                                                  reinterpret_cast<uint8_t*>(mOutput.data())),
                           e, mNextOutput, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t took = mTarget->Write(sub);
    // Only what the target took counts. The history is dropped up to the next output's window at
    // most, so frames the target left are filtered again in the next pass or write.
    if (took > 0) mNextOutput += took;
    if (request.MergeSubRequest(sub, consumed) != kResultSuccess) break;
    // With neither input taken nor output accepted, another pass would be the same as this one, so
    // the loop ends here.
    if (take == 0 && took <= 0) break;
  }
  return request.Complete(kResultSuccess, consumed);
}

int32_t CPushSampleRateConverterExact::DoFlush(bool final) {
  if (final && mFlush) {
    // For T = 16 the tail is 16 - 7 = 9 frames. Added to an input ending at E, it raises the limit
    // in DoWrite to L x (E + 1) / M, which covers the outputs up to the input's end. The zeros
    // count as input and move mNextInput on.
    const int64_t tail = int64_t(taps) - (int64_t(taps) - 1) / 2;
    std::vector<uint8_t> zeros(size_t(tail * mFrameBytes), 0);
    CDataSocketRequest request(CFramePointer(CDataPushSocket::GetTraits(), zeros.data()), tail, mNextInput,
                               nullptr, CSocketDeadline(), nullptr, 0x800F);
    Write(request);
  }
  // The flush goes on to the target, after the tail: whatever stands behind
  // this socket may hold frames of its own until it is flushed (a second
  // converter holds its filter's tail), and without it a stream's last
  // frames never arrive.
  mTarget->Flush(final);
  return kResultSuccess;
}

// ---- CPushSampleRateConverter

namespace {

int64_t PushBlockFrames(const CSampleRateConverterPars& pars) {
  using Pars = CSampleRateConverterPars;
  // The constructor refuses fewer than 128 frames, so a buffer size below 2048, a negative one
  // included, ends in its parameter error; a long filter needs more, 6 x T x 16.
  int64_t b = std::max(pars.bufferSize, 0) / 16;
  if (b > Pars::kSmallCacheFrames && pars.mode == Pars::kModeExactFloatSmallCache) b = Pars::kSmallCacheFrames;
  return b;
}

bool PushUsesDouble(const CSampleRateConverterPars& pars) {
  return pars.mode == CSampleRateConverterPars::kModeExactDouble || HasFeature(kFeatureAVX2) != 0;
}

}  // namespace

// The target's rate is read while the arguments are put together, before the checks of the
// delegated constructor run, so null has to be caught here.
CPushSampleRateConverter::CPushSampleRateConverter(const CSoundPushSocketPtr& target, int32_t inputRate,
                                                   CSoundSampleType inputFormat, const CSampleRateConverterPars& pars,
                                                   WindowFunction window)
    : CPushSampleRateConverter(target,
                               MakeRateChangeSpec(window, inputRate, ThrowIfNull(target)->GetSampleRate(),
                                                  ComputeTapsPerPhase(pars.quality)),
                               inputFormat, pars) {}

CPushSampleRateConverter::CPushSampleRateConverter(const CSoundPushSocketPtr& target,
                                                   const CResamplingFilterSpec& spec, CSoundSampleType inputFormat,
                                                   const CSampleRateConverterPars& pars)
    : CPushSampleRateConverterExact(target, spec, inputFormat, PushUsesDouble(pars), PushBlockFrames(pars),
                                    pars.padding) {}
