/*
 * Mixes counted sources into the caller's buffer, chunk by chunk: the first source is read
 * straight into that buffer, and later ones go through a scratch array and are added by the gain
 * stage. Setters on other threads touch the list and the gain settings under spin locks, while a
 * read works on a snapshot and on per-source gain states that it alone moves. A read therefore
 * takes the snapshot first, adopts the settings next, and then loops. ReadPassThrough follows the
 * same order but hands on the first source's own 16-bit frames when mixing would not change them;
 * on -1 the caller reads again through the mix.
 */
#include "audio/sockets/sound_mixer_socket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/objects/result.h"
#include "base/tasks/control_agent.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

// The wait of a read that has too few sources, per sleep.
constexpr int64_t kMixerSourceWaitStep = 5000000;  // ns

// Keeps types 2, 14 and 6 and turns other types into 6. The channel count is bounded by
// kSoundGainLanes because the gain state holds its current and target gains per lane.
CSoundTraits MixerTraits(const CSoundTraits& wanted) {
  const CSoundSampleType type = wanted.GetSampleType();
  const CSoundTraits traits(type == 2 || type == 14 || type == 6 ? type : 6, wanted.GetChannelCount(),
                            wanted.GetSampleRate());
  if (traits.GetChannelCount() < 1 || traits.GetChannelCount() > kSoundGainLanes) {
    ThrowIfFailed(kSocketParameterError);
  }
  return traits;
}

// Runs inside the delegating constructor's argument list, before the mixer exists, so a null first
// source throws here. One type 2 source keeps type 2, while two type 2 sources give a mixer of
// type 6.
CSoundTraits MixerTraitsOfSources(std::span<const CSoundPullSocketPtr> sources) {
  if (sources.empty()) return CSoundTraits(6, 2, 44100);
  const CSoundPullSocket& first = *ThrowIfNull(sources[0]);
  const CSoundSampleType type = first.GetSampleType();
  if (sources.size() == 1 && (type == 2 || type == 14)) return MixerTraits(first);
  return MixerTraits(CSoundTraits(6, first.GetChannelCount(), first.GetSampleRate()));
}

// DoRead cuts a mix of several sources into pieces of this size, so with 0 its loop could not
// advance.
int64_t CheckedMaxChunk(int64_t maxChunk) {
  if (maxChunk < 1) ThrowIfFailed(kSocketParameterError);
  return maxChunk;
}

// Used by AddSource: the gain stage adds raw frames of both buffers, so type, channels and rate
// must all agree.
bool SameTraits(const CSoundTraits& a, const CSoundTraits& b) {
  return a.GetSampleType() == b.GetSampleType() && a.GetChannelCount() == b.GetChannelCount() &&
         a.GetSampleRate() == b.GetSampleRate();
}

// The largest 16-bit magnitude whose float value (x / 32768) the limiter
// leaves as it is in every kernel: those compare with the knee in double,
// the vector ones with the knee rounded to float.
int32_t UnlimitedShortBound(double knee) {
  // A knee of 0.5 gives 16384. A knee of 1.0 gives 32768, which is cut to 32767, so a sample of
  // -32768 counts as over the bound at any knee.
  const double t = std::min(knee, static_cast<double>(static_cast<float>(knee)));
  // Written as a negation so that a NaN knee lands here too. With a bound of -1 even a zero sample
  // counts as over, which sends the read to the mix.
  if (!(t > 0.0)) return -1;
  return static_cast<int32_t>(std::min(std::floor(t * 32768.0), 32767.0));
}

// Exact comparison is meant: a lane still one step away from its target is ramping, and a skipped
// gain pass would lose that step.
bool GainAtTarget(const CSoundGainState& state, int32_t channels) {
  for (int32_t c = 0; c < std::min(channels, kSoundGainLanes); ++c) {
    if (state.current[c] != state.target[c]) return false;
  }
  return true;
}

// Whether every sample of the frames lies within -bound..bound.
bool ShortsWithin(const uint8_t* frames, int64_t samples, int32_t bound) {
  const auto* p = reinterpret_cast<const int16_t*>(frames);
  int32_t over = 0;
  // The sample is promoted to int before the sign change, so -32768 becomes 32768 without
  // overflow. Results are gathered with OR instead of leaving early; zero samples count as within
  // the bound.
  for (int64_t i = 0; i < samples; ++i) over |= (p[i] < 0 ? -p[i] : p[i]) > bound;
  return over == 0;
}

// All-zero bytes are silence in each of the three mixer formats. A null buffer or a count below 1
// is left alone.
void ClearFrames(const CFramePointer& frames, int64_t n) {
  if (n > 0 && frames.GetRawData() != nullptr) {
    std::memset(frames.GetRawData(), 0, static_cast<size_t>(frames.GetByteSize(n)));
  }
}

}  // namespace

// ---- CSoundMixerSource

CSoundMixerSource::CSoundMixerSource(const CSoundTraits& mixerTraits, const CSoundPullSocketPtr& source,
                                     int64_t positionOffset, int32_t skipMode, double gainDb,
                                     bool limiterOption)
    : mSource(ThrowIfNull(source)),
      mAdapted(ThrowIfNull(source->MakeAdaptedSocket(mixerTraits))),
      mSetting(MakeGainSetting(DecibelsToLinear(gainDb))),
      mState(MakeGainStateAtTarget(mSetting)),
      mPositionOffset(positionOffset),
      mSkipMode(skipMode),
      mLimiterOption(limiterOption) {}

CSoundMixerSource::~CSoundMixerSource() = default;

// Changes the published setting, not the gain in use: the reading thread adopts it at the start of
// its next read, so a call during a read does not disturb the running ramp.
void CSoundMixerSource::SetGain(double gainDb, double rampDb, bool linear) {
  CSpinLockGuard guard(&mSettingLock);
  SetGainDecibels(mSetting, gainDb, rampDb, linear);
}

void CSoundMixerSource::SetChannelGains(std::span<const double> gainsDb, double rampDb, bool linear) {
  const int32_t channels = mAdapted->GetChannelCount();
  // Too few gains are refused before the lock is taken; surplus ones are cut off by first() below.
  if (channels < 1 || gainsDb.size() < static_cast<size_t>(channels)) return;
  CSpinLockGuard guard(&mSettingLock);
  SetChannelGainsDecibels(mSetting, gainsDb.first(static_cast<size_t>(channels)), rampDb, linear);
}

// Pairs with the acquire load in GetPositionOffset. Storing kMixerOffsetUnset makes the next read
// anchor the source afresh.
void CSoundMixerSource::SetPositionOffset(int64_t offset) {
  mPositionOffset.store(offset, std::memory_order_release);
}

CSoundGainSetting CSoundMixerSource::GetGainSetting() const {
  CSpinLockGuard guard(&mSettingLock);
  return mSetting;
}

// ---- CSoundMixerSocket

CSoundMixerSocket::CSoundMixerSocket(const CSoundTraits& wanted, int32_t minimumSources, double kneeDb,
                                     int64_t maxChunk, int64_t startPosition,
                                     const CSidebandMergeHelperPtr& merger, int32_t limiterMode,
                                     double thresholdDb)
    : CSoundPullSocket(MixerTraits(wanted)),
      mScratch(CDataPullSocket::GetTraits()),
      mMaxChunk(CheckedMaxChunk(maxChunk)),
      mKnee(DecibelsToLinear(kneeDb)),
      mThreshold(DecibelsToLinear(thresholdDb)),
      mPosition(startPosition),
      mMinimumSources(minimumSources),
      mMerger(merger),
      mLimiterMode(limiterMode) {}

CSoundMixerSocket::CSoundMixerSocket(std::span<const CSoundPullSocketPtr> sources, int32_t minimumSources,
                                     double kneeDb, int64_t maxChunk, int64_t startPosition,
                                     const CSidebandMergeHelperPtr& merger, int32_t limiterMode,
                                     double thresholdDb)
    : CSoundMixerSocket(MixerTraitsOfSources(sources), minimumSources, kneeDb, maxChunk, startPosition,
                        merger, limiterMode, thresholdDb) {
  // With several sources the scratch array is certain to be needed, so it is allocated here
  // instead of in the first read. DoRead does the same when sources are added later.
  if (sources.size() >= 2) {
    const CFramePointer model(CDataPullSocket::GetTraits(), nullptr);
    ThrowIfFailed(mScratch.Resize(mMaxChunk, false, &model, false));
  }
  for (const CSoundPullSocketPtr& socket : sources) {
    // Passing the mixer itself as the traits makes the adapted socket match it, as AddSource
    // demands. A socket listed twice gets two source objects and is mixed twice.
    CSoundMixerSourcePtr source(new CSoundMixerSource(*this, socket, kMixerOffsetUnset, 0, 0.0, false));
    AddSource(source, INT32_MAX);
  }
}

CSoundMixerSocket::~CSoundMixerSocket() {
  mMerger = nullptr;
  CSpinLockGuard guard(&mListLock);
  while (!mSources.empty()) mSources.pop_back();
}

void CSoundMixerSocket::AddSource(const CSoundMixerSourcePtr& source, int32_t position) {
  if (source == nullptr || !SameTraits(*source->GetAdaptedSource(), *this)) return;
  CSpinLockGuard guard(&mListLock);
  if (std::find(mSources.begin(), mSources.end(), source) != mSources.end()) return;
  const int32_t count = static_cast<int32_t>(mSources.size());
  // With three sources, positions -5 and 0 give index 0, position 2 gives 2, and position 7 gives
  // 3.
  const int32_t at = position <= 0 ? 0 : position < count ? position : count;
  mSources.insert(mSources.begin() + at, source);
  // The count is published while the list is still locked, so that GetSourceCount can answer
  // without the lock.
  mSourceCount.store(count + 1, std::memory_order_release);
}

// A read under way holds its own reference in the snapshot, so the source may still be heard until
// that read ends; the next snapshot leaves it out.
void CSoundMixerSocket::RemoveSource(const CSoundMixerSourcePtr& source) {
  CSoundMixerSourcePtr removed;  // released after the lock
  CSpinLockGuard guard(&mListLock);
  const auto it = std::find(mSources.begin(), mSources.end(), source);
  if (it == mSources.end()) return;
  removed = std::move(*it);
  mSources.erase(it);
  mSourceCount.store(static_cast<int32_t>(mSources.size()), std::memory_order_release);
  guard.Unlock();
}

int32_t CSoundMixerSocket::GetSourceCount() { return mSourceCount.load(std::memory_order_acquire); }

CSoundMixerSourcePtr CSoundMixerSocket::AddSourceSocket(const CSoundPullSocketPtr& socket, bool align,
                                                        bool atFront, int32_t skipMode, double gainDb) {
  // An aligned source starts at its own first frame wherever the mixer stands at the first read;
  // otherwise its frame 0 is the mixer's frame 0.
  CSoundMixerSourcePtr source(
      new CSoundMixerSource(*this, socket, align ? kMixerOffsetUnset : 0, skipMode, gainDb, false));
  const int32_t before = GetSourceCount();
  AddSource(source, atFront ? 0 : 1000000000);
  return GetSourceCount() > before ? source : nullptr;
}

CSoundMixerSourcePtr CSoundMixerSocket::SourceAt(int32_t index) {
  if (index < 0 || index >= GetSourceCount()) return nullptr;
  CSpinLockGuard guard(&mListLock);
  // The index is tested again because the list may have shrunk between the lock-free count and the
  // lock. The answer is a counted pointer, so the source outlives a removal by another thread.
  return index < static_cast<int32_t>(mSources.size()) ? mSources[static_cast<size_t>(index)] : nullptr;
}

// The index is resolved at the moment of the call, and adding or removing sources shifts it. A
// caller that must keep hold of one source should use the pointer from AddSourceSocket.
void CSoundMixerSocket::SetSourceGain(int32_t index, double gainDb, double rampDb, bool linear) {
  if (CSoundMixerSourcePtr source = SourceAt(index)) source->SetGain(gainDb, rampDb, linear);
}

void CSoundMixerSocket::SetSourceChannelGains(int32_t index, std::span<const double> gainsDb,
                                              double rampDb, bool linear) {
  if (CSoundMixerSourcePtr source = SourceAt(index)) source->SetChannelGains(gainsDb, rampDb, linear);
}

void CSoundMixerSocket::SetSourcePositionOffset(int32_t index, int64_t offset) {
  if (CSoundMixerSourcePtr source = SourceAt(index)) source->SetPositionOffset(offset);
}

// Copies counted pointers so that the lock is held for the copy and not during source reads, which
// may block. Readers must clear mSnapshot when done, or removed sources stay alive until the next
// read.
void CSoundMixerSocket::TakeSnapshot() {
  mSnapshot.clear();
  if (GetSourceCount() == 0) return;
  CSpinLockGuard guard(&mListLock);
  mSnapshot.reserve(mSources.size());
  mSnapshot.assign(mSources.begin(), mSources.end());
}

int64_t CSoundMixerSocket::ReadFrom(CSoundMixerSource& x, CDataSocketRequest& s, bool audible,
                                    bool maySkip) {
  int64_t offset = x.GetPositionOffset();
  // Anchors the source at the mixer's position. With mPosition 48000 the offset becomes 48000, and
  // the positioned read below asks the source for its frame 0. mPosition still names the start of
  // the chunk here, as DoRead moves it after all sources are read.
  if (offset == kMixerOffsetUnset) {
    offset = s.position == kSeqPosition ? 0 : mPosition;
    x.SetPositionOffset(offset);
  }
  // Skipping is limited to positioned reads: a source read sequentially keeps its own place and
  // would fall behind the others if left out.
  if (s.position != kSeqPosition) {
    s.position -= offset;
    // maySkip matters for kMixerSkipSilentLater alone. DoRead passes false for the first source,
    // and for later ones true when there is no merger that might want their tags.
    if (!audible && x.mSkipMode != kMixerReadSilent && (x.mSkipMode != kMixerSkipSilentLater || maySkip)) {
      s.GetSideband().Clear();
      ClearFrames(s.frames, s.requested);
      // A skipped source reports the full count, so it neither shortens the mix nor ends it.
      return s.Complete(kResultSuccess, s.requested);
    }
  }
  const int64_t n = x.mAdapted->Read(s);
  // A sequential read's tags count from its own first frame: no offset.
  if (offset != 0 && s.position != kSeqPosition) s.GetSideband().TransformPositions(offset, 1.0);
  return n;
}

int64_t CSoundMixerSocket::DoRead(CDataSocketRequest& request) {
  // A positioned read moves the mixer before the wait below; a sequential one goes on from where
  // the last read ended.
  if (request.position != kSeqPosition) mPosition = request.position;
  // Waits in steps of 5 ms until enough sources are listed. If the sleep gives up, the read ends
  // with a time-out and no frames.
  while (GetSourceCount() < mMinimumSources) {
    int64_t step = kMixerSourceWaitStep;
    if (!SleepWithAgent(request.deadline, request.agent, step)) return request.Complete(kSocketTimedOut, 0);
  }
  TakeSnapshot();
  const int64_t wanted = request.requested;
  // Without sources the mixer delivers silence for the full count as a success, so playback can
  // run on until a source is added.
  if (mSnapshot.empty()) {
    ClearFrames(request.frames, wanted);
    return request.Complete(kResultSuccess, wanted);
  }
  const bool several = mSnapshot.size() >= 2;
  if (several && mScratch.count < mMaxChunk) {
    const CFramePointer model(CDataPullSocket::GetTraits(), nullptr);
    const UlqResult resized = mScratch.Resize(mMaxChunk, false, &model, false);
    if (resized != kResultSuccess) {
      mSnapshot.clear();
      return request.Complete(resized, 0);
    }
  }
  // Every source's gain setting is taken once per read, so a read sees one
  // whole setting per source.
  for (const CSoundMixerSourcePtr& source : mSnapshot) source->mState.Adopt(source->GetGainSetting());

  CSoundMixerSource& first = *mSnapshot[0];
  const int32_t channels = mChannelCount;
  // The limiter's passes: the only source's pass; or the first source's and
  // the last source's pass, the latter when mode or options ask for it.
  bool lastLimited = mLimiterMode == 0 || mLimiterMode == 1;
  for (const CSoundMixerSourcePtr& source : mSnapshot) lastLimited = lastLimited || source->mLimiterOption;
  const bool singleUnlimited = mLimiterMode == 0 || first.mLimiterOption;

  int64_t done = 0;
  int64_t p = request.position;
  CSidebandList firstList, laterList;
  while (done < wanted) {
    // The scratch array limits a mix of several sources; a single source writes straight into the
    // caller's frames and needs no cut. With 10000 frames wanted and a chunk of 4096 the steps are
    // 4096, 4096 and 1808.
    const int64_t chunk = several ? std::min(wanted - done, mMaxChunk) : wanted - done;
    // Judged anew for each chunk, because a ramp can carry the source from audible to silent
    // within one read.
    const int32_t a = GainAudibility(first.mState, channels, mThreshold);
    firstList.Clear();
    CFramePointer out = request.frames;
    out.Advance(done);
    CDataSocketRequest s1(request, out, chunk, p, &firstList);
    int64_t v = ReadFrom(first, s1, a != kGainSilent, false);
    // The count drives the pointer steps and gain passes below, so a negative or too large answer
    // must not get through.
    v = std::clamp<int64_t>(v, 0, chunk);
    uint8_t* buffer = out.GetRawData();
    if (a == kGainSilent) {
      // A silent first source may have been read all the same, and later sources are added onto
      // this buffer, so its samples have to be wiped.
      ClearFrames(out, v);
    } else if (!several) {
      if (a == kGainScaled || singleUnlimited) {
        ApplyGainStage(buffer, nullptr, !singleUnlimited, v, *this, first.mState, mKnee, mThreshold);
      }
    } else if (a == kGainScaled) {
      ApplyGainStage(buffer, nullptr, true, v, *this, first.mState, mKnee, mThreshold);
    }
    bool shortStep = false;
    // Later sources are asked for the v frames that the first one gave: the first source sets the
    // length of the step, and if it gives nothing the others are not read.
    for (size_t j = 1; j < mSnapshot.size() && v >= 1; ++j) {
      CSoundMixerSource& later = *mSnapshot[j];
      const int32_t b = GainAudibility(later.mState, channels, mThreshold);
      laterList.Clear();
      CDataSocketRequest s2(request, CFramePointer(mScratch), v, p, &laterList);
      int64_t got = ReadFrom(later, s2, b != kGainSilent, mMerger == nullptr);
      got = std::clamp<int64_t>(got, 0, v);
      // Must come before laterList is cleared. Without a merger the tags of later sources are
      // dropped.
      if (mMerger != nullptr) mMerger->MergeSidebands(firstList, first.mAdapted, laterList, later.mAdapted, v, p);
      laterList.Clear();
      if (got < v) shortStep = true;
      const bool limitedLast = lastLimited && j + 1 == mSnapshot.size();
      int64_t pass = got;
      if (limitedLast) {
        // The limiting pass has to cover the whole step, also where this source ran out. With v
        // 4096 and got 3000, frames 3000 to 4095 add zeros, yet the sum of the sources before them
        // is still limited.
        ClearFrames(CFramePointer(mScratch).Advance(got), v - got);
        pass = v;
      }
      // A silent source is passed over unless it carries the limiting pass; skipping it then would
      // leave the sum of the others unlimited.
      if (pass >= 1 && (b != kGainSilent || limitedLast)) {
        ApplyGainStage(buffer, mScratch.GetRawData(), limitedLast, pass, *this, later.mState, mKnee,
                       mThreshold);
      }
    }
    // A sequential read's steps report their tags from each step's first
    // frame: they are moved to the frames read before.
    if (p == kSeqPosition && done != 0) firstList.TransformPositions(done, 1.0);
    request.GetSideband().MoveAll(firstList);
    done += v;
    if (mPosition != kSeqPosition) mPosition += v;
    if (p != kSeqPosition) p += v;
    // The first source's outcome decides whether the read goes on; the frames of this step are
    // already counted in done.
    if (request.MergeSubRequest(s1, done) != kResultSuccess) break;
    // A later source that fell short ends the read after this step, with the frames mixed so far
    // kept.
    if (shortStep) {
      request.SetResult(kSocketEndOfStream, -1);
      break;
    }
    // An empty step would otherwise repeat for ever at the same position.
    if (v < 1) break;
  }
  mSnapshot.clear();
  // Sets the final frame count; a failure recorded in the loop stays.
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

// Expects a snapshot that is not empty and whose states have adopted their settings. limited is
// written only when the answer is true.
bool CSoundMixerSocket::MixIsPassThrough(bool& limited) const {
  const int32_t channels = mChannelCount;
  if (GainAudibility(mSnapshot[0]->mState, channels, mThreshold) != kGainUnity) return false;
  // The same rule as in DoRead. The two must change together, or the pass-through would deliver
  // samples that the mix would have limited.
  bool lastLimited = mLimiterMode == 0 || mLimiterMode == 1;
  for (size_t j = 1; j < mSnapshot.size(); ++j) {
    // A later source adds nothing when it is skipped as silent; at its
    // target, the skipped read's gain pass leaves its state as it was.
    const CSoundMixerSource& later = *mSnapshot[j];
    // A later source with an unset offset is refused because the mix would anchor it in ReadFrom,
    // and one in kMixerReadSilent mode because it must be read even when silent.
    if (later.mSkipMode == kMixerReadSilent || later.GetPositionOffset() == kMixerOffsetUnset ||
        GainAudibility(later.mState, channels, mThreshold) != kGainSilent || !GainAtTarget(later.mState, channels)) {
      return false;
    }
    lastLimited = lastLimited || later.mLimiterOption;
  }
  // A single source at unity goes through no gain pass at all.
  limited = mSnapshot.size() >= 2 && (lastLimited || mSnapshot[0]->mLimiterOption);
  return true;
}

int64_t CSoundMixerSocket::ReadPassThrough(CDataSocketRequest& request) {
  const int64_t position = request.position;
  // These tests come before any state is touched. With a merger the tags of later sources count,
  // and with too few sources the read has to wait, so both cases belong to DoRead.
  if (mSampleType != 6 || mMerger != nullptr || position < 0 || request.requested <= 0 ||
      request.frames.GetRawData() == nullptr || GetSourceCount() < mMinimumSources) {
    return -1;
  }
  TakeSnapshot();
  int64_t got = -1;
  bool limited = false;
  if (!mSnapshot.empty()) {
    for (const CSoundMixerSourcePtr& source : mSnapshot) source->mState.Adopt(source->GetGainSetting());
  }
  CSoundMixerSource* first = mSnapshot.empty() ? nullptr : mSnapshot[0].Get();
  // The socket before adaptation is wanted: the adapted one already delivers the mixer's float
  // frames.
  const CSoundPullSocket* own = first != nullptr ? first->mSource.Get() : nullptr;
  if (own != nullptr && own->GetSampleType() == 2 && own->GetChannelCount() == mChannelCount &&
      own->GetSampleRate() == mSampleRate && request.frames.traits == own->CDataPullSocket::GetTraits() &&
      MixIsPassThrough(limited)) {
    mPosition = position;
    int64_t offset = first->GetPositionOffset();
    // Anchors the source just as ReadFrom does. If the read then falls back to the mix, the offset
    // is already set and the same source frames are asked for again.
    if (offset == kMixerOffsetUnset) {
      offset = mPosition;
      first->SetPositionOffset(offset);
    }
    // Tags are collected apart from the request, so that falling back to the mix leaves the
    // request's own list untouched.
    CSidebandList tags;
    CDataSocketRequest s(request, request.frames, request.requested, position - offset, &tags);
    const int64_t n = std::clamp<int64_t>(first->mSource->Read(s), 0, request.requested);
    // A failure other than a time-out is answered here, never read again
    // through the mix: its code can be an abort that this very read took
    // from the agent (a caching source hands a thrown stop code on as its
    // result), and a second read would not see it again: the playback would
    // go on for ever. The frames that came with it are handed on as the mix
    // would hand them, unless the limiter would bend one. A short read, a
    // time-out (the same frames come back from the cache with the same end)
    // or a sample the limiter would bend is left to the mix.
    const bool failed = s.result < 0 && s.result != kSocketTimedOut;
    const bool whole = n == request.requested && s.result >= 0;
    // Only a read that is answered here has its samples looked at.
    const bool unbent = (failed || whole) && (!limited || ShortsWithin(request.frames.GetRawData(), n * mChannelCount,
                                                                         UnlimitedShortBound(mKnee)));
    if (failed || (whole && unbent)) {
      // On a failure that came with 200 frames, all 200 are kept if none passes the bound; one
      // sample above it drops them all, and their tags too, while the failure is still answered.
      const int64_t kept = unbent ? n : 0;
      if (kept == 0) tags.Clear();
      if (offset != 0) tags.TransformPositions(offset, 1.0);
      request.GetSideband().Clear();
      request.GetSideband().MoveAll(tags);
      mPosition += kept;
      request.MergeSubRequest(s, kept);
      request.SetResult(kResultSuccess, kept);  // a failure stays
      got = request.Finish();
    }
  }
  // Reached on both outcomes, so the snapshot holds no source past this call.
  mSnapshot.clear();
  return got;
}

// The first source alone decides the length, as it also sets the length of each mixing step. With
// a length of 1000 and an offset of 48000 the answer is 49000; while the offset is unset, the
// mixer's present position stands in for it. Without a source, or when the source itself answers
// kSeqPosition, that value is handed back and no offset is added.
int64_t CSoundMixerSocket::DoGetLength() {
  CSoundMixerSourcePtr first = SourceAt(0);
  if (first == nullptr) return kSeqPosition;
  const int64_t length = first->mAdapted->GetLength();
  if (length == kSeqPosition) return kSeqPosition;
  const int64_t offset = first->GetPositionOffset();
  return length + (offset == kMixerOffsetUnset ? mPosition : offset);
}
