/*
 * Converts between interleaved frames and one run of samples per channel, and builds two pull
 * sockets on that: one picks source channels through a map, the other joins mono sources. A read
 * works in steps bounded by the chunk given at construction: a sub-request fills member scratch
 * storage, the samples are scattered or gathered, and the step's result and tags are merged into
 * the caller's request. A selector with one output channel skips the planar storage and scatters
 * straight into the caller's frames. Copying is tried in a loop kernel first, and plain copies
 * finish what it leaves.
 */
#include "audio/sockets/sound_channel_sockets.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "audio/sound_loop_dispatch.h"
#include "audio/sound_sample_type.h"
#include "base/objects/result.h"

namespace {

// Plain copies for what the kernels leave (and for builds without them).
void DeinterleaveRest(void** channels, const uint8_t*& from, int64_t frames, int32_t count,
                      int32_t sampleSize) {
  for (int64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < count; ++c) {
      auto*& run = reinterpret_cast<uint8_t*&>(channels[c]);
      // A dropped channel has no run to fill, but its bytes are still stepped over below;
      // otherwise the following channels would read the wrong samples.
      if (run != nullptr) {
        std::memcpy(run, from, static_cast<size_t>(sampleSize));
        run += sampleSize;
      }
      from += sampleSize;
    }
  }
}

void InterleaveRest(uint8_t*& to, const void** channels, int64_t frames, int32_t count,
                    int32_t sampleSize) {
  // Every channel must have a run here, as null entries are not skipped. Both to and the runs are
  // left just past the copied data, which lets the caller go on with its next step.
  for (int64_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < count; ++c) {
      auto*& run = reinterpret_cast<const uint8_t*&>(channels[c]);
      std::memcpy(to, run, static_cast<size_t>(sampleSize));
      run += sampleSize;
      to += sampleSize;
    }
  }
}

// Scatters frames from interleaved into the runs (which advance).
void ScatterFrames(void** channels, const uint8_t* interleaved, int64_t frames, int32_t count,
                   int32_t sampleSize) {
  while (frames > 0) {
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max()));
    const void* cursor = interleaved;
    SoundDeinterleavePars pars{channels, &cursor, step, count, sampleSize, 0};
    int64_t done = 0;
    // If no kernel runs, done stays 0 and the plain copies take the whole step. After a partial
    // run they continue from the run pointers as the kernel left them, so it must have advanced
    // those by framesDone.
    if (RunSoundLoopKernel(kSoundLoopDeinterleave, &pars)) done = pars.framesDone;
    const uint8_t* rest = interleaved + done * count * sampleSize;
    DeinterleaveRest(channels, rest, step - done, count, sampleSize);
    // The plain copies moved rest forward by reference, so it now points at the first frame of the
    // next step.
    interleaved = rest;
    frames -= step;
  }
}

// The first source's format and rate with count channels.
CSoundTraits JoinedTraits(int32_t count, const CSoundPullSocketPtr* sources) {
  if (sources == nullptr || count < 1) ThrowIfFailed(kSocketParameterError);
  const CSoundPullSocket& first = *ThrowIfNull(sources[0]);
  return CSoundTraits(first.GetSampleType(), count, first.GetSampleRate());
}

// Returns the step so that it can be checked inside an initializer list. A step of 0 would leave
// the read loops asking for no frames.
int64_t CheckedStep(int64_t step) {
  if (step < 1) ThrowIfFailed(kSocketParameterError);
  return step;
}

// Planar scratch of samples x count samples of the format.
void AllocatePlanar(CFrameArray& planar, CSoundSampleType type, int64_t samples, int32_t count) {
  const int32_t sampleSize = GetBytesPerSample(type);
  // Dividing the limit avoids overflow in samples * count: for 2 channels, samples may be at most
  // 1073741823. count must be at least 1, which both callers ensure.
  if (sampleSize <= 0 || samples > std::numeric_limits<int32_t>::max() / count) {
    ThrowIfFailed(kSocketParameterError);
  }
  CFrameArray::Allocate(planar, CFramePointer(CDataTraits::Raw(sampleSize), nullptr),
                        samples * count, false);
}

}  // namespace

// ---- CSoundChannelDeinterleaver

CSoundChannelDeinterleaver::CSoundChannelDeinterleaver(const CSoundPullSocketPtr& source,
                                                       int64_t stepFrames)
    : CDataTraits(ThrowIfNull(source)->CDataPullSocket::GetTraits()), mSource(source) {
  CFrameArray::Allocate(mScratch, CFramePointer(*this, nullptr), CheckedStep(stepFrames), false);
}

int64_t CSoundChannelDeinterleaver::Deinterleave(CDataSocketRequest& request,
                                                 void* const* channels) {
  const int32_t count = mSource->GetChannelCount();
  const int32_t sampleSize = GetBytesPerSample(mSource->GetSampleType());
  // The source is asked again on each call because the scratch was sized from its traits at
  // construction; a different frame size would no longer match it. The channel limit also keeps
  // the copy into runs within bounds.
  if (count < 1 || count > kSoundMaxChannels || sampleSize < 1 ||
      static_cast<int64_t>(count) * sampleSize != unitSize) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  void* runs[kSoundMaxChannels];
  // Scattering advances the run pointers, so a copy is used and the caller's array keeps its
  // starts.
  std::copy(channels, channels + count, runs);
  int64_t done = 0;
  while (done < request.requested) {
    const int64_t n = std::min(request.requested - done, mScratch.count);
    const int64_t position = request.position < 0 ? kSeqPosition : request.position + done;
    CDataSocketRequest sub(request, mScratch, n, position, nullptr);
    const int64_t got = mSource->Read(sub);
    request.GetSideband().InsertAll(sub.GetSideband());
    if (got > 0) {
      ScatterFrames(runs, mScratch.GetRawData(), got, count, sampleSize);
      done += got;
    }
    // Tested after the frames are counted, so a step that delivers some frames along with a
    // non-success result still adds them to done.
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(kResultSuccess, done);
}

// ---- CSoundChannelInterleaver

CSoundChannelInterleaver::CSoundChannelInterleaver(const CSoundTraits& traits)
    : CSoundTraits(traits), CDataTraits(SoundDataTraits(traits)) {}

int64_t CSoundChannelInterleaver::Interleave(const CFramePointer& destination,
                                             const void* const* channels, int64_t count) {
  const int32_t channelCount = mChannelCount;
  const int32_t sampleSize = GetBytesPerSample(mSampleType);
  uint8_t* to = destination.GetRawData();
  if (to == nullptr || channelCount < 1 || channelCount > kSoundMaxChannels || count <= 0) return 0;
  const void* runs[kSoundMaxChannels];
  // Working on a copy lets a caller pass the same run starts for every chunk, as
  // CSoundChannelInterleaverSocket does.
  std::copy(channels, channels + channelCount, runs);
  int64_t left = count;
  while (left > 0) {
    const int32_t step = static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
    void* cursor = to;
    SoundInterleavePars pars{&cursor, runs, step, channelCount, sampleSize, 0};
    int64_t done = 0;
    if (RunSoundLoopKernel(kSoundLoopInterleave, &pars)) done = pars.framesDone;
    to += done * channelCount * sampleSize;
    InterleaveRest(to, runs, step - done, channelCount, sampleSize);
    left -= step;
  }
  return count;
}

// ---- CSoundChannelSelectorSocket

CSoundChannelSelectorSocket::CSoundChannelSelectorSocket(const CSoundPullSocketPtr& source,
                                                         int32_t outputChannels,
                                                         const int32_t* map, int64_t chunk)
    : CSoundPullSocket(CSoundTraits(ThrowIfNull(source)->GetSampleType(), outputChannels,
                                    ThrowIfNull(source)->GetSampleRate())),
      mChunk(CheckedStep(chunk)) {
  const int32_t sourceChannels = source->GetChannelCount();
  if (outputChannels < 1 || outputChannels > kSoundMaxChannels || sourceChannels < 1 ||
      sourceChannels > kSoundMaxChannels || map == nullptr) {
    ThrowIfFailed(kSocketParameterError);
  }
  for (int32_t i = 0; i < outputChannels; ++i) {
    if (map[i] < 0 || map[i] >= sourceChannels) ThrowIfFailed(kSocketParameterError);
    mMap[i] = map[i];
  }
  SoundWorkingUnitSize(*this);
  mDeinterleaver = new CSoundChannelDeinterleaver(source, chunk);
  // With one output channel both members stay empty, and DoRead must not reach its interleaving
  // loop.
  if (outputChannels > 1) {
    mInterleaver = new CSoundChannelInterleaver(*this);
    AllocatePlanar(mPlanar, mSampleType, chunk, outputChannels);
  }
}

void CSoundChannelSelectorSocket::SelectSourceChannel(int32_t sourceChannel, int32_t outputChannel) {
  if (outputChannel < 0 || outputChannel >= mChannelCount || sourceChannel < 0 ||
      sourceChannel >= mDeinterleaver->GetSource()->GetChannelCount()) {
    ThrowIfFailed(kSocketParameterError);
  }
  // Planar storage is sized by output channels, so any valid entry fits without reallocation.
  mMap[outputChannel] = sourceChannel;
}

bool CSoundChannelSelectorSocket::ReplaceSource(const CSoundPullSocketPtr& source) {
  // The runs are sized for this socket's format and the map indexes the
  // source's channels, so both must still fit the new source.
  if (source == nullptr || source->GetChannelCount() != mChannelCount ||
      source->GetSampleRate() != mSampleRate || source->GetSampleType() != mSampleType) {
    return false;
  }
  // A matching channel count is not enough: with two outputs mapped to channels 0 and 4 of a
  // six-channel source, a stereo replacement is refused because it has no channel 4.
  for (int32_t i = 0; i < mChannelCount; ++i) {
    if (mMap[i] >= source->GetChannelCount()) return false;
  }
  mDeinterleaver = new CSoundChannelDeinterleaver(source, mChunk);
  return true;
}

int64_t CSoundChannelSelectorSocket::DoGetLength() {
  return mDeinterleaver->GetSource()->GetLength();
}

int64_t CSoundChannelSelectorSocket::DoRead(CDataSocketRequest& request) {
  void* runs[kSoundMaxChannels] = {};
  if (mChannelCount == 1) {
    // The other entries stay null, so only the mapped channel is written, directly into the
    // caller's frames.
    runs[mMap[0]] = request.frames.GetRawData();
    CDataSocketRequest sub(request, request.frames, request.requested, request.position,
                           CDataSocketRequest::ParentSidebandTarget());
    const int64_t got = mDeinterleaver->Deinterleave(sub, runs);
    request.MergeSubRequest(sub, got);
    return request.Complete(kResultSuccess, std::max<int64_t>(got, 0));
  }
  const int32_t sampleSize = GetBytesPerSample(mSampleType);
  CFramePointer destination = request.frames;
  int64_t done = 0;
  while (done < request.requested) {
    const int64_t d = std::min(mChunk, request.requested - done);
    // Output channel i reads run slot[i]; a source channel met again shares
    // the run of its first appearance.
    const void* outputs[kSoundMaxChannels];
    // Cleared for every step: null marks a source channel not yet met, drops unmapped ones, and
    // the offsets change when the last step is shorter.
    std::fill(std::begin(runs), std::end(runs), nullptr);
    int32_t nextRun = 0;
    for (int32_t i = 0; i < mChannelCount; ++i) {
      void*& run = runs[mMap[i]];
      // Runs are packed d samples apart. For map {1, 0, 1}, 16-bit and d = 64, channel 1 gets
      // offset 0, channel 0 gets 128, and the third output reuses offset 0.
      if (run == nullptr) run = mPlanar.data + static_cast<int64_t>(nextRun++) * d * sampleSize;
      outputs[i] = run;
    }
    const int64_t position = request.position < 0 ? kSeqPosition : request.position + done;
    // The frames passed here only fill the argument; Deinterleave writes through runs.
    CDataSocketRequest sub(request, request.frames, d, position, nullptr);
    const int64_t got = mDeinterleaver->Deinterleave(sub, runs);
    if (got > 0) {
      mInterleaver->Interleave(destination, outputs, got);
      destination.Advance(got);
      done += got;
      request.GetSideband().InsertAll(sub.GetSideband());
    }
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(kResultSuccess, done);
}

// ---- CSoundChannelInterleaverSocket

CSoundChannelInterleaverSocket::CSoundChannelInterleaverSocket(int32_t count,
                                                               const CSoundPullSocketPtr* sources,
                                                               int64_t chunk)
    : CSoundPullSocket(JoinedTraits(count, sources)),
      mChunk(CheckedStep(chunk)) {
  if (count > kSoundMaxChannels) ThrowIfFailed(kSocketParameterError);
  // Starts at 0 because the first source must be mono too; the base class took only its format and
  // rate.
  for (int32_t i = 0; i < count; ++i) {
    const CSoundPullSocketPtr& source = ThrowIfNull(sources[i]);
    if (source->GetChannelCount() != 1 || source->GetSampleRate() != mSampleRate ||
        source->GetSampleType() != mSampleType) {
      ThrowIfFailed(kSocketParameterError);
    }
  }
  SoundWorkingUnitSize(*this);
  mInterleaver = new CSoundChannelInterleaver(*this);
  AllocatePlanar(mPlanar, mSampleType, chunk, count);
  mSources.assign(sources, sources + count);
}

// The other sources are not asked, so a read can end before this length if one of them runs short.
int64_t CSoundChannelInterleaverSocket::DoGetLength() { return mSources[0]->GetLength(); }

int64_t CSoundChannelInterleaverSocket::DoRead(CDataSocketRequest& request) {
  const int32_t count = mChannelCount;
  const int32_t sampleSize = GetBytesPerSample(mSampleType);
  const void* runs[kSoundMaxChannels];
  for (int32_t i = 0; i < count; ++i) runs[i] = mPlanar.data + i * sampleSize * mChunk;
  CFramePointer destination = request.frames;
  int64_t done = 0;
  while (done < request.requested) {
    const int64_t h = std::min(mChunk, request.requested - done);
    // l shrinks to the shortest source so far. With h = 64, if the second source gives 40, the
    // third is asked for 40 and 40 frames are joined.
    int64_t l = h;
    const int64_t position = request.position < 0 ? kSeqPosition : request.position + done;
    for (int32_t i = 0; i < count && l > 0; ++i) {
      const CFramePointer run(mSources[i]->CDataPullSocket::GetTraits(),
                              const_cast<uint8_t*>(static_cast<const uint8_t*>(runs[i])));
      CDataSocketRequest sub(request, run, l, position, nullptr);
      const int64_t got = mSources[i]->Read(sub);
      request.GetSideband().InsertAll(sub.GetSideband());
      request.MergeSubRequest(sub, 0);
      l = std::min(l, std::max<int64_t>(got, 0));
    }
    if (l > 0) {
      mInterleaver->Interleave(destination, runs, l);
      destination.Advance(l);
      done += l;
    }
    // Checked after the joined frames are delivered, so those gathered before an error or a short
    // source still count.
    if (request.result < 0 || l < h) break;
  }
  return request.Complete(kResultSuccess, done);
}
