/*
 * Converts sample formats on the way through a socket: from the source's format to the socket's
 * own when reading, and from its own to the target's when writing. Each direction holds a funnel
 * and a scratch array of one chunk in the far side's format, rebuilt together when the far side is
 * replaced. Reads fill the scratch and convert into the caller's frames; writes convert into the
 * scratch and pass that on. Without a funnel, requests go straight through.
 */
#include "audio/sockets/sound_converter_socket.h"

#include <algorithm>
#include <limits>

#include "audio/sample_funnel_factory.h"
#include "base/objects/result.h"

namespace {

// The funnel between two formats, none when they are equal and there is no
// filter. A pair the factory cannot convert is refused, as is a chunk whose
// samples would not fit one funnel call.
std::unique_ptr<CSampleFunnel> MakeConverterFunnel(CSoundSampleType from, CSoundSampleType to,
                                                   const CSoundTraits& farSide,
                                                   const CSampleFunnelFilterPtr& filter,
                                                   int64_t chunk) {
  // A null funnel is how the sockets know to pass requests through unchanged; a filter needs a
  // funnel even between equal formats.
  if (from == to && filter == nullptr) return nullptr;
  SoundWorkingUnitSize(CSoundTraits(from, farSide.GetChannelCount(), 0));
  SoundWorkingUnitSize(CSoundTraits(to, farSide.GetChannelCount(), 0));
  // Convert counts samples, not frames, in an int32: with 6 channels a chunk may hold up to
  // 357913941 frames.
  if (chunk > std::numeric_limits<int32_t>::max() / farSide.GetChannelCount()) {
    ThrowIfFailed(kSocketParameterError);
  }
  std::unique_ptr<CSampleFunnel> funnel(
      MakeSampleFunnel(from, to, farSide.GetChannelCount(), filter));
  if (funnel == nullptr) ThrowIfFailed(kSocketParameterError);
  return funnel;
}

// Resizes scratch to frames of the far side's kind (0 frames without a
// funnel).
void SizeScratch(CFrameArray& scratch, const CDataTraits& farSide, int64_t frames) {
  const CFramePointer model(farSide, nullptr);
  ThrowIfFailed(scratch.Resize(frames, false, &model, false));
}

int64_t CheckedChunk(int64_t chunk) {
  // A chunk of 0 would make steps of 0 frames, and the loops in DoRead and DoWrite would not
  // advance.
  if (chunk < 1) ThrowIfFailed(kSocketParameterError);
  return chunk;
}

// Position of a step that starts `done` frames into a request at position.
int64_t StepPosition(int64_t position, int64_t done) {
  // Position 200 with 64 frames done gives 264; a sequential request stays sequential at each
  // step.
  return position < 0 ? kSeqPosition : position + done;
}

bool SameLayout(const CSoundTraits& a, const CSoundTraits& b) {
  // The sample type is not compared, as a new funnel can bridge that difference but not another
  // channel count or rate.
  return a.GetChannelCount() == b.GetChannelCount() && a.GetSampleRate() == b.GetSampleRate();
}

}  // namespace

// ---- CSoundConverterInputSocket

CSoundConverterInputSocket::CSoundConverterInputSocket(const CSoundPullSocketPtr& source,
                                                       CSoundSampleType format,
                                                       const CSampleFunnelFilterPtr& filter,
                                                       int64_t chunk)
    : CSoundForwardPullSocket(source, CSoundTraits(format, ThrowIfNull(source)->GetChannelCount(),
                                                   ThrowIfNull(source)->GetSampleRate())),
      mFilter(filter),
      mChunk(CheckedChunk(chunk)) {
  RebuildFunnel(*source);
}

CSoundConverterInputSocket::~CSoundConverterInputSocket() = default;

void CSoundConverterInputSocket::RebuildFunnel(const CSoundPullSocket& source) {
  std::unique_ptr<CSampleFunnel> funnel =
      MakeConverterFunnel(source.GetSampleType(), mSampleType, source, mFilter, mChunk);
  const CDataTraits& farSide = source.CDataPullSocket::GetTraits();
  SizeScratch(mScratch, farSide, funnel != nullptr ? mChunk : 0);
  // Handed over last: if making the funnel or sizing the scratch throws, the old funnel is still
  // in place.
  mFunnel = std::move(funnel);
}

// False means a null source or a different layout; a format that cannot be converted throws from
// RebuildFunnel instead.
bool CSoundConverterInputSocket::ReplaceSource(const CSoundPullSocketPtr& source) {
  if (source == nullptr || !SameLayout(*source, *this)) return false;
  // Built before anything changes, so a refused pair leaves the socket as
  // it was.
  RebuildFunnel(*source);
  AssignTarget(source);
  return true;
}

int64_t CSoundConverterInputSocket::DoRead(CDataSocketRequest& request) {
  CSoundPullSocketPtr& source = GetTarget();
  if (source == nullptr) return request.Complete(kSocketStateError, 0);
  if (mFunnel == nullptr) return source->Read(request);
  const int32_t channels = mChannelCount;
  uint8_t* destination = request.frames.GetRawData();
  const int32_t frameSize = request.frames.traits.unitSize;
  int64_t total = 0;
  while (total < request.requested) {
    // With chunk 64, a request for 100 frames takes steps of 64 and 36 when the source delivers in
    // full.
    const int64_t n = std::min(request.requested - total, mChunk);
    const CFramePointer frames = mScratch.data != nullptr ? CFramePointer(mScratch) : request.frames;
    CDataSocketRequest sub(request, frames, n, StepPosition(request.position, total), nullptr);
    const int64_t got = source->Read(sub);
    // A sequential step reports its tags relative to its own first frame;
    // the caller counts from the request's first frame.
    if (request.position == kSeqPosition && total != 0) sub.GetSideband().TransformPositions(total, 1.0);
    // The step's own list ends with it: its tags move, uncounted.
    request.GetSideband().MoveAll(sub.GetSideband());
    if (got > 0 && destination != nullptr) {
      // Only the frames that came are converted, and their sample count fits the int32 because of
      // the chunk limit checked when the funnel was made.
      mFunnel->Convert(destination, mScratch.GetRawData(), static_cast<int32_t>(got * channels));
    }
    const UlqResult merged = request.MergeSubRequest(sub, 0);
    if (got > 0) total += got;
    // The frames of this step are already counted, so a stream that ends halfway still delivers
    // them.
    if (merged != kResultSuccess) break;
    if (destination != nullptr) destination += got * frameSize;
  }
  return request.Complete(kResultSuccess, total);
}

// ---- CSoundConverterOutputSocket

CSoundConverterOutputSocket::CSoundConverterOutputSocket(const CSoundPushSocketPtr& target,
                                                         CSoundSampleType format,
                                                         const CSampleFunnelFilterPtr& filter,
                                                         int64_t chunk)
    : CSoundForwardPushSocket(target, CSoundTraits(format, ThrowIfNull(target)->GetChannelCount(),
                                                   ThrowIfNull(target)->GetSampleRate())),
      mFilter(filter),
      mChunk(CheckedChunk(chunk)) {
  RebuildFunnel(*target);
}

CSoundConverterOutputSocket::~CSoundConverterOutputSocket() = default;

void CSoundConverterOutputSocket::RebuildFunnel(const CSoundPushSocket& target) {
  std::unique_ptr<CSampleFunnel> funnel =
      MakeConverterFunnel(mSampleType, target.GetSampleType(), target, mFilter, mChunk);
  // The mirror of the input side: the scratch has the target's format, since it is what the target
  // is given.
  SizeScratch(mScratch, target.CDataPushSocket::GetTraits(), funnel != nullptr ? mChunk : 0);
  mFunnel = std::move(funnel);
}

bool CSoundConverterOutputSocket::ReplaceTarget(const CSoundPushSocketPtr& target) {
  if (target == nullptr || !SameLayout(*target, *this)) return false;
  RebuildFunnel(*target);
  AssignTarget(target);
  return true;
}

int64_t CSoundConverterOutputSocket::DoWrite(CDataSocketRequest& request) {
  CSoundPushSocketPtr& target = GetTarget();
  if (target == nullptr) return request.Complete(kSocketStateError, 0);
  // A write at a position moves the running position as well, and a later sequential write counts
  // on from there.
  if (request.position != kSeqPosition && request.position >= 0) mPosition = request.position;
  if (mFunnel == nullptr) {
    const int64_t count = target->Write(request);
    // Kept up even without a funnel, so the position still holds if ReplaceTarget later brings one
    // in.
    if (count > 0) mPosition += count;
    return count;
  }
  const int32_t channels = mChannelCount;
  const uint8_t* source = request.frames.GetRawData();
  const int32_t frameSize = request.frames.traits.unitSize;
  const bool sequential = request.position == kSeqPosition;
  int64_t total = 0;
  while (total < request.requested) {
    const int64_t n = std::min(request.requested - total, mChunk);
    if (source != nullptr) {
      mFunnel->Convert(mScratch.GetRawData(), source, static_cast<int32_t>(n * channels));
    }
    // A sequential request carries its tags relative to its own first frame,
    // not at stream positions: taking them at the running position would
    // drop every tag after the first write.
    const int64_t from = sequential ? total : mPosition;
    CSidebandList sideband = request.GetSideband().CopyRange(from, from + n);
    // Once a sequential write has passed on 64 frames, a next step of 64 copies the tags from 64
    // to 127 and moves them to 0 to 63, counted from the step's own first frame.
    if (sequential && total != 0) sideband.TransformPositions(-total, 1.0);
    const CFramePointer frames = mScratch.data != nullptr ? CFramePointer(mScratch) : request.frames;
    CDataSocketRequest sub(request, frames, n, sequential ? kSeqPosition : mPosition, &sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    const int64_t taken = std::max<int64_t>(target->Write(sub), 0);
    // Position, source and total move by what the target took, so if the loop goes on, frames it
    // left are converted again in the next step.
    mPosition += taken;
    if (source != nullptr) source += taken * frameSize;
    total += taken;
    if (request.MergeSubRequest(sub, 0) != kResultSuccess) break;
  }
  return request.Complete(kResultSuccess, total);
}
