#include "audio/sockets/sound_pull_filler_socket.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/sockets/sound_debufferizers.h"
#include "audio/sockets/sound_filter_sockets.h"
#include "audio/sockets/sound_forward_socket.h"
#include "base/objects/result.h"
#include "media/bitstream_tag.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/filters/rate_limiter_logic.h"

namespace {

// First latency event a makeshift fill-in tag forgets: Filled and after.
constexpr int32_t kSoundFillForgetFrom = 15;
// Frames the read-back cache keeps behind the vocoder per frame of its chunk.
constexpr int64_t kSoundFillCachePerChunk = 128;
// A segment's length in frames counts a frame whole from this much short.
constexpr double kWholeFrameTolerance = 1e-6;

// The ticks of one sample frame: the tag manager's time scale / the rate.
CTimeValue SampleFrameDuration(const CCountedPtr<CBitstreamTagManager>& tagManager, const CSoundTraits& traits) {
  if (tagManager == nullptr) ThrowIfFailed(kResultPointer);
  if (traits.GetSampleRate() <= 0) ThrowIfFailed(kSocketParameterError);
  return CTimeValue(int64_t{tagManager->GetTimeScale()}) / int64_t{traits.GetSampleRate()};
}

CTimeValue SecondsInTicks(const CCountedPtr<CBitstreamTagManager>& tagManager, double seconds) {
  if (tagManager == nullptr) ThrowIfFailed(kResultPointer);
  return CTimeValue(int64_t{tagManager->GetTimeScale()}) * seconds;
}

// The source hands out counted CSoundBuffer pointers, nothing else: its
// elements are read straight into a counted pointer.
const CDataPullSocketPtr& BufferSource(const CDataPullSocketPtr& source) {
  if (!(ThrowIfNull(source)->GetTraits() == CSoundBuffer::GetDataTraits())) ThrowIfFailed(kSocketParameterError);
  return source;
}

int64_t ReadBackLookBack(int64_t cacheFrames) {
  if (cacheFrames < 1 || cacheFrames > std::numeric_limits<int64_t>::max() / (4 * kSoundFillCachePerChunk)) {
    ThrowIfFailed(kSocketParameterError);
  }
  return kSoundFillCachePerChunk * cacheFrames;
}

}  // namespace

// The sideband of the frames behind the read-back cache, kept apart from the
// cache's samples: the cache keeps its whole window of samples, but the tags
// of frames no input can hand on any more are released as the output moves.
// Positions are source positions. One reading thread.
class CSoundReadBackTags : public virtual CCountedObject {
 public:
  // The tags a source read of [position, position + count) delivered. They
  // replace any kept for those frames: a read again of frames already read
  // delivers their tags again, as the cache would after dropping them.
  void Take(CSidebandList& arrived, int64_t position, int64_t count) {
    const CSidebandListItem* tail = mTags.GetTail();
    if (tail != nullptr && tail->position >= position) {
      CSidebandList below = mTags.ExtractBefore(position);
      mTags.DropBefore(position + count);
      mTags.MoveAll(below);
    }
    mTags.MoveAll(arrived);
  }
  // Copies of the tags of [position, position + count).
  CSidebandList CopyRange(int64_t position, int64_t count) const {
    return mTags.IsEmpty() ? CSidebandList() : mTags.CopyRange(position, position + count);
  }
  void DropBefore(int64_t position) {
    if (!mTags.IsEmpty()) mTags.DropBefore(position);
  }

 private:
  CSidebandList mTags;
};

namespace {

// Below the cache: hands the frames of positioned reads on without their
// tags, which go to the store instead.
class CTagDivertingPullSocket : public CSoundForwardPullSocket {
 public:
  CTagDivertingPullSocket(const CSoundPullSocketPtr& target, const CCountedPtr<CSoundReadBackTags>& store)
      : CSoundForwardPullSocket(target), mStore(store) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    const int64_t position = request.position;
    // Tags of a sequential read count from its own first frame: they stay.
    if (position < 0) return GetTarget()->Read(request);
    CSidebandList arrived;
    CDataSocketRequest sub(request, request.frames, request.requested, position, &arrived);
    const int64_t got = std::max<int64_t>(GetTarget()->Read(sub), 0);
    mStore->Take(arrived, position, got);
    request.MergeSubRequest(sub, got);
    return request.Finish();
  }

 private:
  CCountedPtr<CSoundReadBackTags> mStore;
};

// Above the cache: gives the frames read back their tags from the store, at
// the stream positions the cache would have given them.
class CTagRestoringPullSocket : public CSoundForwardPullSocket {
 public:
  using CCache = TInputCachingSocket<CSoundForwardPullSocket>;

  CTagRestoringPullSocket(const CCountedPtr<CCache>& cache, const CCountedPtr<CSoundReadBackTags>& store)
      : CSoundForwardPullSocket(CSoundPullSocketPtr(cache.Get())), mCache(cache), mStore(store) {}

 protected:
  int64_t DoRead(CDataSocketRequest& request) override {
    const int64_t position = request.position != kSeqPosition ? request.position : mCache->GetReadPosition();
    const int64_t got = mCache->Read(request);
    if (got > 0) {
      CSidebandList tags = mStore->CopyRange(position, got);
      if (!tags.IsEmpty()) request.GetSideband().MoveAll(tags);
    }
    return got;
  }

 private:
  CCountedPtr<CCache> mCache;
  CCountedPtr<CSoundReadBackTags> mStore;
};

}  // namespace

CSoundPullFillerSocket::CSoundPullFillerSocket(const CDataPullSocketPtr& source, const CSoundTraits& traits,
                                               const CCountedPtr<CBitstreamTagManager>& tagManager,
                                               const CRelayLoggerPtr& logger, const CCountedPtr<CFillerEra>& era,
                                               const CTimeValue& initialDefaultTimestamp, int64_t sourceStart,
                                               const char* name, double toleranceSeconds, bool normalizeSideband,
                                               const CPhaseVocoderSpec& vocoderSpec, int64_t cacheFrames,
                                               double vocoderKnee)
    : CSoundPullSocket(SoundDataTraits(traits), traits),
      CDataPullFillerSocket(SoundDataTraits(traits), BufferSource(source), tagManager, logger,
                            SampleFrameDuration(tagManager, traits), era, initialDefaultTimestamp,
                            SecondsInTicks(tagManager, toleranceSeconds), name, normalizeSideband),
      mSourcePosition(sourceStart) {
  const int64_t lookBack = ReadBackLookBack(cacheFrames);
  // pipe -> buffers back into frames -> positioned reads of a forward-only
  // stream -> a window the vocoder and the direct input both read from.
  mPipe = new CDataPipe(CSoundBuffer::GetDataTraits(), kSeqPosition, 8);
  CSoundPullSocketPtr frames(
      new CSoundDebufferizerPullSocket(traits, CDataPullSocketPtr(mPipe->GetInputSocket().Get()), kSeqPosition,
                                       kSeqPosition));
  CSoundPullSocketPtr sequential(new TInputSequentializerSocket<CSoundForwardPullSocket>(frames, 0, false));
  // The cache holds samples only; their tags wait in mReadBackTags.
  mReadBackTags = new CSoundReadBackTags;
  CSoundPullSocketPtr diverted(new CTagDivertingPullSocket(sequential, mReadBackTags));
  CCountedPtr<CTagRestoringPullSocket::CCache> cache(new CTagRestoringPullSocket::CCache(diverted, lookBack));
  CSoundPullSocketPtr cached(new CTagRestoringPullSocket(cache, mReadBackTags));
  mVocoder = new CPartTimeVocoderPullSocket(cached, vocoderKnee, vocoderSpec, true, cacheFrames);
  mAdaptedOutput = ThrowIfNull(mVocoder->MakeAdaptedSocket(GetSoundTraits(), CSampleRateConverterPars{0.5, 0x400000, 1, false},
                                                           kSoundDefaultChunk));
}

CSoundPullFillerSocket::~CSoundPullFillerSocket() {
  mAdaptedOutput.Clear();
  mVocoder.Clear();
  mReadBackTags.Clear();
  mPipe.Clear();
  mOutputBuffer.Clear();
}

void CSoundPullFillerSocket::Print(CStringBuilder& text) const { CSoundPullSocket::Print(text); }

void CSoundPullFillerSocket::PrintFields(CStringBuilder& text) const { CSoundPullSocket::PrintFields(text); }

int64_t CSoundPullFillerSocket::DoRead(CDataSocketRequest& request) { return CDataPullFillerSocket::DoRead(request); }

int64_t CSoundPullFillerSocket::DoGetLength() { return mSource->GetLength(); }

bool CSoundPullFillerSocket::HasFillInContent() { return mHasFillIn.load(std::memory_order_acquire); }

bool CSoundPullFillerSocket::FitsReadBack(const CSoundBuffer& buffer) const {
  const CSoundTraits& own = GetSoundTraits();
  const CSoundTraits& theirs = buffer.GetSoundTraits();
  return theirs.GetSampleType() == own.GetSampleType() && theirs.GetChannelCount() == own.GetChannelCount();
}

int64_t CSoundPullFillerSocket::AcquireSegment(CDataSocketRequest& request, CTimeValue& segmentTimestamp,
                                               const CTimeValue& reference) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CSoundPullFillerSocket::AcquireSegment";
  const char* name = CDataPullFillerSocket::GetName();
  const uint32_t flags = request.flags & ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest);
  segmentTimestamp = CTimeValue();
  int64_t sum = 0;
  while (sum < 1) {
    CSoundBufferPtr buffer;
    int64_t position = mSourcePosition == kCurPosition ? request.position : mSourcePosition;
    if (position == kCurPosition) position = kSeqPosition;
    CDataSocketRequest read(ViewOfPointer(buffer, CSoundBuffer::GetDataTraits()), 1, position, nullptr,
                            request.deadline, CDataSocketRequest::CAgentLoan(request.agent), flags);
    const int64_t got = mSource->Read(read);
    request.MergeSubRequest(read, 0);
    if (request.result < 0 || got < 1) return request.Complete(kResultSuccess, sum);
    if (mSourcePosition >= 0) ++mSourcePosition;

    // Buffers that cannot be placed or played are skipped without a line.
    if (buffer == nullptr) continue;
    const int64_t g = buffer->GetLength();
    if (g <= 0 || !FitsReadBack(*buffer)) continue;
    const int32_t taken = ProcessSideband(buffer->GetSideband(), g, 0, reference);
    // Asked on other threads (a receiver waiting for its playback's first
    // content) while this reading thread replaces the last tag.
    mHasFillIn.store(mLastTag != nullptr, std::memory_order_release);
    if (taken != kSidebandTaken) continue;

    CDataSocketRequest write(ViewOfPointer(buffer, CSoundBuffer::GetDataTraits()), 1, kSeqPosition,
                             request.sidebandTarget, CSocketDeadline::Expired(),
                             CDataSocketRequest::CAgentLoan(request.agent),
                             flags | CDataSocketRequest::kSubRequest);
    if (mPipe->GetOutputSocket()->Write(write) != 1) {
      CLogLine line(mLogger, kLogError, kFunction);
      line << name;
      line.Text().AppendFormat(64, " filler error %d writing to audio pipe.", static_cast<int>(write.result));
      return request.Complete(kSocketStateError, 0);
    }
    mFramesWritten += g;

    // The buffer plays over its presentation interval. One presented longer
    // than its samples plays at speed 1 over its own length; so does one
    // presented in no time at all (its speed would be infinite).
    CTimeInterval& presentation = mTimeMapping.presentation;
    double speed = mTimeMapping.GetSpeed();
    if (!(presentation.GetDuration() > CTimeValue(int64_t{0})) || !(speed >= 1.0) || !std::isfinite(speed)) {
      presentation.end = presentation.begin + mTimeMapping.sample.GetDuration();
      speed = 1.0;
    }
    // Partial frames are cut, but not a frame the time arithmetic left a
    // hair short (a whole buffer at speed 1 on a time scale that is no
    // multiple of the sample rate): that frame would come back on the time
    // line as a hole, a zeroed frame in the middle of the sound.
    const int64_t f = TruncatedTimeQuotient(presentation.GetDuration() + mFrameDuration * kWholeFrameTolerance,
                                            mFrameDuration);

    if (f > 0) {
      if (mOutputBuffer != nullptr && mOutputBuffer->GetLength() >= f) {
        mOutputBuffer->GetSideband().Clear();
      } else {
        CSoundBufferPtr made;
        if (CSoundBuffer::Create(made, GetSoundTraits(), f) < 0 || made == nullptr) {
          return request.Complete(kResultOutOfMemory, -1);
        }
        mOutputBuffer = made;
      }
    }

    if (!mVocoder->SetPlaybackSpeed(speed)) {
      CLogLine(mLogger, kLogError, kFunction) << name << " filler error changing vocoder playback speed.";
      return request.Complete(kResultFail, -1);
    }

    if (f > 0) {
      const int64_t at = mOutputPosition;
      CDataSocketRequest stretch(mOutputBuffer->GetData(), f, at, &mOutputBuffer->GetSideband(),
                                 CSocketDeadline::Expired(), CDataSocketRequest::CAgentLoan(request.agent), flags);
      // At speed 1 the read-back usually skips the mixer and the two
      // conversions around it: same frames, same tags.
      int64_t made = mVocoder->ReadPassThrough(stretch);
      if (made < 0) made = mAdaptedOutput->Read(stretch);
      mLastReadCount = made > 0 ? made : 0;
      mOutputPosition += mLastReadCount;
      if (made != f || stretch.result < 0) {
        CLogLine line(mLogger, kLogError, kFunction);
        line << name;
        line.Text().AppendFormat(128, " filler error %d reading from vocoder, read %lld < %lld.",
                                 static_cast<int>(stretch.result), static_cast<long long>(made),
                                 static_cast<long long>(f));
        mLastReadCount = 0;
        return request.Complete(kResultFail, -1);
      }
      // The read was positioned: its tags sit at vocoder positions. The copy
      // counts them from the buffer's first frame.
      mOutputBuffer->GetSideband().TransformPositions(-at, 1.0);
      mReadBackTags->DropBefore(mVocoder->GetSidebandHorizon(mOutputPosition));
      segmentTimestamp = presentation.begin;
      sum += f;
    }
  }
  return request.Complete(kResultSuccess, sum);
}

int64_t CSoundPullFillerSocket::FillInFrames(CDataSocketRequest& request, const CTimeValue& start,
                                             const CTimeValue& reference) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CSoundPullFillerSocket::FillInFrames";
  (void)reference;  // the manager's Filled event takes its own clock
  request.GetSideband().Clear();
  if (mLastTag == nullptr) {
    CLogLine(mLogger, kLogError, kFunction)
        << CDataPullFillerSocket::GetName() << " audio live stream error: can't synthesize first buffer.";
    return request.Complete(kSocketStateError, 0);
  }
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  if (request.frames.data != nullptr) {
    CFramePointer after;
    request.frames.traits.GetOps().Clear(after, request.frames, request.requested);
  }
  CCountedPtr<CBitstreamTag> tag = mTagManager->MakeRetimedTag(mLastTag, &start, kSoundFillForgetFrom, true);
  if (tag == nullptr) {
    CLogLine(mLogger, kLogError, kFunction)
        << CDataPullFillerSocket::GetName() << " audio live stream error: synthesizing next makeshift tag.";
    return request.Complete(kSocketStateError, 0);
  }
  mTagManager->TagFilled(tag);
  request.GetSideband().Insert(tag, 0, 0);
  return request.Complete(kResultSuccess, request.requested);
}

int64_t CSoundPullFillerSocket::CopyFrames(CDataSocketRequest& request, const CTimeValue& timestamp) {
  // Fixed log tag: tests and log readers match it.
  static const char kFunction[] = "CSoundPullFillerSocket::CopyFrames";
  const char* name = CDataPullFillerSocket::GetName();
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  const int64_t first = request.position;
  if (mOutputBuffer == nullptr || first < 0 || request.requested > mLastReadCount - first ||
      !request.frames.traits.IsRaw() || request.frames.data == nullptr) {
    CLogLine(mLogger, kLogError, kFunction) << name << " audio live stream error: bad copy request.";
    return request.Complete(kSocketStateError, 0);
  }
  const int64_t n = mOutputBuffer->Read(request);
  if (n <= 0) return n;

  // The tags on the time line stay as they are when one marks the first
  // frame; otherwise the range is re-tagged.
  CSidebandList& tags = request.GetSideband();
  const auto expectedAt = [&](int64_t position) { return timestamp + mFrameDuration * (position - first); };
  bool unaligned = false;
  bool tagged = false;
  // Which of the first 64 tags sit on the line, so that the re-tagging below
  // asks the manager once per tag.
  uint64_t onLine = 0;
  int32_t index = 0;
  for (const CSidebandListItem& item : tags) {
    if (item.tag == nullptr || !(mTagManager->GetPresentationTime(item.tag) == expectedAt(item.position))) {
      unaligned = true;
    } else {
      if (index < 64) onLine |= uint64_t{1} << index;
      if (item.position == first) tagged = true;
    }
    ++index;
  }
  if (tagged && !unaligned) return n;

  CSidebandList taken;
  taken.MoveAll(tags);
  if (!tagged) {
    CCountedPtr<CBitstreamTag> tag = mTagManager->MakeRetimedTag(mLastTag, &timestamp, -1, true);
    if (tag == nullptr) {
      CLogLine(mLogger, kLogError, kFunction) << name << " audio live stream error: cloning initial tag.";
      return request.Complete(kSocketStateError, 0);
    }
    tags.Insert(tag, first, 0);
  }
  index = -1;
  for (const CSidebandListItem& item : taken) {
    ++index;
    if (item.tag == nullptr) continue;  // nothing to re-stamp
    CCountedPtr<CBitstreamTag> tag = item.tag;
    const CTimeValue expected = expectedAt(item.position);
    const bool kept = index < 64 ? (onLine >> index & 1) != 0 : mTagManager->GetPresentationTime(tag) == expected;
    if (!kept) {
      tag = mTagManager->MakeRetimedTag(tag, &expected, -1, true);
      if (tag == nullptr) {
        CLogLine(mLogger, kLogError, kFunction) << name << " audio live stream error: cloning tag.";
        tags.Clear();
        return request.Complete(kSocketStateError, 0);
      }
    }
    tags.Insert(tag, item.position, 0);
  }
  return n;
}
