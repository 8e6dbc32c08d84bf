#include "audio/sockets/phase_vocoder_socket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/objects/result.h"
#include "sockets/core/socket_result.h"
#include "sockets/core/stream_position.h"

namespace {

constexpr CSoundSampleType kVocoderSampleType = 6;  // 32-bit float
constexpr int64_t kVocoderAdapterChunk = 4096;

// The source as float frames of its own channels and rate.
CSoundPullSocketPtr FloatSourceOf(const CSoundPullSocketPtr& source) {
  if (source == nullptr || source->GetSampleType() == kVocoderSampleType) return source;
  return source->MakeAdaptedSocket(
      CSoundTraits(kVocoderSampleType, source->GetChannelCount(), source->GetSampleRate()),
      CSampleRateConverterPars(), kVocoderAdapterChunk);
}

const CSoundPullSocketPtr& CheckedFloatSource(const CSoundPullSocketPtr& adapted) {
  ThrowIfNull(adapted);
  SoundWorkingUnitSize(adapted->GetSoundTraits());  // 1 or more channels
  return adapted;
}

bool IsPlayableSpeed(double x, const CPhaseVocoderSpec& spec) {
  return std::isfinite(x) && x > 0.0 && x >= MinimumPlaybackSpeed(spec);
}

bool IsUsablePitchFactor(double x) { return std::isfinite(x) && x > 0.0; }

// trunc(x) held inside the int64 range (positions come from callers).
int64_t TruncatedPosition(double x) {
  constexpr double kLimit = 9.2e18;
  if (!(x > -kLimit)) return -int64_t(9200000000000000000);
  if (x > kLimit) return int64_t(9200000000000000000);
  return static_cast<int64_t>(x);
}

}  // namespace

double MinimumPlaybackSpeed(const CPhaseVocoderSpec& spec) {
  return spec.overlap > 0 ? 1.0 / (2.0 * double(spec.overlap)) : 1.0;
}

CPhaseVocoderPullSocket::CPhaseVocoderPullSocket(const CSoundPullSocketPtr& source, double playbackSpeed,
                                                 double pitchFactor, const CPhaseVocoderSpec& spec, bool prime,
                                                 int64_t startPosition)
    : CSoundForwardPullSocket(CheckedFloatSource(FloatSourceOf(ThrowIfNull(source)))),
      CPhaseVocoderBase(playbackSpeed, pitchFactor, spec),
      mOutputCapacity(0),
      mOutputPosition(startPosition == kSeqPosition ? kSeqPosition : 0),
      mSourcePosition(startPosition),
      mOriginWhole(startPosition) {
  if (!IsPlayableSpeed(playbackSpeed, spec) || !IsUsablePitchFactor(pitchFactor)) {
    ThrowIfFailed(kSocketParameterError);
  }
  const int32_t channels = mChannelCount;
  mVocoders.reserve(size_t(channels));
  // An invalid vocoder description throws E_FAIL here, before anything is sized by it.
  for (int32_t c = 0; c < channels; ++c) mVocoders.emplace_back(new CChannelPhaseVocoder(spec, prime));
  // Beside one frame's output (at most 2N + 1 frames at the slowest speed)
  // the buffer keeps the frames held back by the position limit, fewer than
  // 1 / speed + 2.
  mOutputCapacity = int64_t(2) * frameSize + int64_t(2) * overlap + 4;
  const CFramePointer model(CDataPullSocket::GetTraits(), nullptr);
  CFrameArray::Allocate(mInput, model, frameSize, true);
  CFrameArray::Allocate(mOutput, model, mOutputCapacity, true);
}

CPhaseVocoderPullSocket::~CPhaseVocoderPullSocket() {
  mVocoders.clear();
  mPending.Clear();
}

bool CPhaseVocoderPullSocket::ReplaceSource(const CSoundPullSocketPtr& source) {
  // The channel vocoders and buffers are sized for this channel count.
  if (source == nullptr || source->GetChannelCount() != mChannelCount) return false;
  CSoundPullSocketPtr adapted = FloatSourceOf(source);
  if (adapted == nullptr) return false;
  return CSoundForwardPullSocket::ReplaceSource(adapted);
}

double CPhaseVocoderPullSocket::Origin() const {
  return mOriginWhole == kSeqPosition ? 0.0 : double(mOriginWhole) + mOriginFraction;
}

int64_t CPhaseVocoderPullSocket::OutputToSourcePosition(int64_t position) {
  if (position == kSeqPosition) {
    position = mOutputPosition;
    if (position == kSeqPosition) return kSeqPosition;
  }
  return TruncatedPosition(double(position) * mPlaybackSpeed + Origin());
}

int64_t CPhaseVocoderPullSocket::SourceToOutputPosition(int64_t position) {
  if (position == kSeqPosition) return mOutputPosition;
  const int64_t output = TruncatedPosition((double(position) - Origin()) / mPlaybackSpeed);
  return output < 0 ? 0 : output;
}

bool CPhaseVocoderPullSocket::SetPitchFactor(double x) {
  if (!IsUsablePitchFactor(x)) return false;
  mPitchFactor = x;
  return true;
}

bool CPhaseVocoderPullSocket::SetPlaybackSpeed(double x) {
  if (!IsPlayableSpeed(x, *this)) return false;
  if (mOutputPosition != kSeqPosition && mSourcePosition != kSeqPosition) {
    // The current output position keeps its source position.
    const double out = double(mOutputPosition);
    const double v = out * mPlaybackSpeed + Origin() - out * x;
    const double whole = std::trunc(v);
    mOriginWhole = TruncatedPosition(whole);
    mOriginFraction = v - whole;
  }
  mPlaybackSpeed = x;
  ResetProcessing();
  return true;
}

void CPhaseVocoderPullSocket::ResetProcessing() {
  mReadIndex = mProduced = mValid = 0;
  mPending.Clear();
  for (const CChannelPhaseVocoderPtr& vocoder : mVocoders) vocoder->Reset();
}

int64_t CPhaseVocoderPullSocket::DoGetLength() {
  CSoundPullSocketPtr& target = GetTarget();
  if (target == nullptr) return kSeqPosition;
  const int64_t length = target->GetLength();
  return length == kSeqPosition ? kSeqPosition : SourceToOutputPosition(length);
}

int64_t CPhaseVocoderPullSocket::HandOut(CDataSocketRequest& request, int64_t transferred, int64_t n) {
  if (request.frames.data != nullptr) {
    CFramePointer to = request.frames;
    to.Advance(transferred);
    CFramePointer from = mOutput;
    from.Advance(mReadIndex);
    to.Copy(from, n);
  }
  if (mOutputPosition == kSeqPosition) {
    request.GetSideband().InsertAll(mPending);
    mPending.Clear();
  } else {
    request.GetSideband().InsertAll(mPending.ExtractBefore(mOutputPosition + n));
    mOutputPosition += n;
  }
  mReadIndex += n;
  return n;
}

void CPhaseVocoderPullSocket::ReadHop(CDataSocketRequest& request, int64_t& lastResult) {
  // What lies beyond the hand-out limit moves to the front; its tags stay
  // pending (their positions are already output positions).
  const int64_t held = mProduced > mValid ? mProduced - mValid : 0;
  if (held > 0 && mValid > 0) {
    CFramePointer to = mOutput;
    CFramePointer from = mOutput;
    from.Advance(mValid);
    std::memmove(to.data, from.data, size_t(to.GetByteSize(held)));
  }
  mProduced = held;
  mReadIndex = mValid = 0;

  const int32_t channels = mChannelCount;
  const int32_t hop = Hop();
  CSidebandList tags;
  CDataSocketRequest sub(request, CFramePointer(mInput), hop, mSourcePosition, &tags);
  CSoundPullSocketPtr& target = GetTarget();
  const int64_t got = target != nullptr ? target->Read(sub) : sub.Complete(kSocketStateError, 0);
  lastResult = sub.result;
  const int64_t r = std::clamp<int64_t>(got, 0, hop);
  if (r == 0) {
    // A source that delivers nothing has ended, whatever it answered.
    if (lastResult >= 0) lastResult = kSocketEndOfStream;
    return;
  }
  if (mOriginWhole != kSeqPosition) {
    tags.TransformPositions(-Origin() / mPlaybackSpeed + 0.5, 1.0 / mPlaybackSpeed);
  } else {
    tags.TransformPositions(0.0, 1.0 / mPlaybackSpeed);
  }
  mPending.InsertAll(tags);
  if (mSourcePosition != kSeqPosition) mSourcePosition += r;

  // Never reached with the capacity above; kept so no frame is written past it.
  const int64_t room = int64_t(double(frameSize) / (double(overlap) * mPlaybackSpeed)) + 1;
  if (mProduced + room > mOutputCapacity) mProduced = 0;
  const float* in = reinterpret_cast<const float*>(mInput.GetRawData());
  float* out = reinterpret_cast<float*>(mOutput.GetRawData()) + mProduced * channels;
  int32_t written = 0;
  for (int32_t c = 0; c < channels; ++c) {
    written = mVocoders[size_t(c)]->Process(out + c, channels, mPitchFactor, mPlaybackSpeed,
                                            static_cast<int32_t>(r), in + c, channels);
  }
  mProduced += written;
  mValid = mProduced;
  if (mOutputPosition != kSeqPosition && mSourcePosition != kSeqPosition) {
    const int64_t limit = SourceToOutputPosition(mSourcePosition) - mOutputPosition;
    if (limit < mValid) mValid = std::max<int64_t>(limit, 0);
  }
}

int64_t CPhaseVocoderPullSocket::DoRead(CDataSocketRequest& request) {
  // kCurPosition reads on from where the last read ended.
  if (request.position != kSeqPosition && request.position != kCurPosition &&
      request.position != mOutputPosition) {
    mSourcePosition = OutputToSourcePosition(request.position);
    mOutputPosition = request.position;
    ResetProcessing();
  }
  const int64_t requested = request.requested;
  int64_t transferred = 0;
  int64_t lastResult = 0;
  while (transferred < requested) {
    if (mReadIndex < mValid) {
      transferred += HandOut(request, transferred, std::min(requested - transferred, mValid - mReadIndex));
      continue;
    }
    if (lastResult < 0) {
      request.SetResult(static_cast<UlqResult>(lastResult), -1);
      if (request.result < 0) break;
    }
    ReadHop(request, lastResult);
  }
  request.SetResult(kResultSuccess, transferred);
  return request.Finish();
}
