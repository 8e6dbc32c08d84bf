/*
 * Carries sound from decoders to pull sockets and from a pull socket to the decoder interface. A
 * read of ADProcessorSocket goes through a converter chain down to an ADProcessorReaderSocket,
 * which asks the decoder for a length, then a tag, then the samples, in that order. The two
 * sockets share one end flag: when a chain runs short, it tells whether the decoder is finished or
 * only changed format and needs a new chain. ADSocketProcessor works the other way, buffering up
 * to one chunk of its source and handing it out as decoder frames.
 */
#include "audio/sockets/audio_decoder_sockets.h"

#include <algorithm>
#include <cstring>

#include "base/objects/result.h"

namespace {

// Sub-requests of these sockets: no raise bits, not marked as built over a
// caller's frames.
constexpr uint32_t kPlainSubFlags =
    ~(CDataSocketRequest::kRaiseBits | CDataSocketRequest::kSubRequest);

}  // namespace

// ---- ADProcessorReaderSocket

ADProcessorReaderSocket::ADProcessorReaderSocket(const XDAudioDecoderPtr& decoder,
                                                 CSoundSampleType outputType, bool* endFlag)
    : CSoundPullSocket(CSoundTraits(outputType, 2, 44100)), mDecoder(decoder), mEndFlag(endFlag) {
  if (decoder == nullptr || endFlag == nullptr) ThrowIfFailed(kSocketStateError);
  CSoundTraits first;
  // The first frame is asked for here because its format must be known before the holding buffer
  // is made and before a converter is built on this socket. Its length is kept, so the first
  // DoRead doesn't ask again.
  const int32_t length = mDecoder->PrepareOutput(&first);
  if (length > 0) {
    SetSampleRate(first.GetSampleRate());
    SetChannelCount(first.GetChannelCount());
    mNextFrameLength = length;
  } else {
    *mEndFlag = true;
  }
  ThrowIfFailed(CSoundBuffer::Create(mHolding, GetSoundTraits(), int64_t(4096)));
}

// Each turn of the loop either drains the holding buffer or decodes one more frame. With frames of
// 1,152 and reads of 1,000, the first read decodes into the holding buffer and takes 1,000; the
// second takes the 152 left, then holds the next frame, since only 848 frames of room remain.
int64_t ADProcessorReaderSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mPosition) {
    return request.Complete(kSocketParameterError, 0);
  }
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  const int64_t unit = unitSize;
  uint8_t* out = request.frames.GetRawData();
  int64_t done = 0;
  while (done < request.requested) {
    // What is left of a frame decoded earlier comes first.
    const int64_t cursor = mHolding->GetCursor();
    const int64_t left = mHeld - cursor;
    if (left > 0) {
      const int64_t n = std::min(request.requested - done, left);
      // Without an output buffer nothing is copied, but the cursor and the position advance all
      // the same.
      if (out != nullptr) {
        const CFrameArray& frames = mHolding->GetFrames();
        std::memcpy(out + done * unit, frames.data + (mHolding->GetHeadRoom() + cursor) * unit,
                    size_t(n * unit));
      }
      // Only the first piece of a held frame carries its tag; clearing the entry keeps later
      // pieces from repeating it. A position of kSeqPosition means no tag is waiting.
      if (cursor == 0 && mPendingTag.position != kSeqPosition) {
        request.GetSideband().Insert(mPendingTag);
        mPendingTag = CSidebandEntry();
      }
      mHolding->SetCursor(cursor + n);
      mPosition += n;
      done += n;
      continue;
    }
    if (mNextFrameLength == 0) {
      CSoundTraits next;
      const int32_t length = mDecoder->PrepareOutput(&next);
      if (length <= 0) {
        *mEndFlag = true;
        break;
      }
      // The new frame is neither decoded nor remembered here, so the next reader's constructor can
      // ask the decoder for it again.
      if (next.GetSampleRate() != mSampleRate || next.GetChannelCount() != mChannelCount) {
        // The owning socket builds a new chain for the new format.
        *mEndFlag = false;
        break;
      }
      mNextFrameLength = length;
    }
    // Tested before the length is used to size the holding buffer.
    if (mNextFrameLength > kAudioDecoderMaxFrame) {
      *mEndFlag = true;
      request.SetResult(kSocketParameterError, -1);
      break;
    }
    CCountedPtr<CBitstreamTag> tag;
    // The tag has to be fetched before DecodeInto, which moves the decoder on to the following
    // frame.
    mDecoder->GetTag(&tag);
    const int32_t length = mNextFrameLength;
    mNextFrameLength = 0;
    int32_t got = 0;
    // A frame that fits whole is decoded straight into the caller's buffer, saving a copy.
    if (length <= request.requested - done && out != nullptr) {
      XDAudioBufferInfo info;
      info.data = out + done * unit;
      info.frames = length;
      info.bytes = int32_t(std::min<int64_t>(int64_t(length) * unit, INT32_MAX));
      got = mDecoder->DecodeInto(info, length);
      // Keeps a negative or too large count from moving the position backwards or past the
      // request.
      got = std::clamp(got, 0, length);
      if (got > 0) {
        if (tag != nullptr) request.GetSideband().Insert(tag, mPosition);
        mPosition += got;
        done += got;
      }
    } else {
      // A frame of 5,000 doesn't fit the initial 4,096, so a buffer of 10,000 replaces it. Nothing
      // is lost, because this point is reached only when the held frames are used up.
      if (mHolding->GetDataLength() < length) {
        CCountedPtr<CSoundBuffer> grown;
        const UlqResult made = CSoundBuffer::Create(grown, GetSoundTraits(), 2 * int64_t(length));
        if (made < 0) {
          request.SetResult(made, -1);
          break;
        }
        mHolding = grown;
      }
      mHolding->SetCursor(0);
      XDAudioBufferInfo info;
      const CFrameArray& frames = mHolding->GetFrames();
      info.data = frames.data + mHolding->GetHeadRoom() * unit;
      info.frames = length;
      info.bytes = int32_t(std::min<int64_t>(int64_t(length) * unit, INT32_MAX));
      got = std::clamp(mDecoder->DecodeInto(info, length), 0, length);
      // The count really decoded, not the announced length, bounds what the next turn of the loop
      // copies out.
      mHeld = got;
      if (got > 0 && tag != nullptr) mPendingTag = CSidebandEntry(tag, mPosition, 0);
    }
    // A decoder that reports a frame and then decodes none of it would be
    // asked for that frame for ever.
    if (got == 0) {
      *mEndFlag = true;
      break;
    }
  }
  request.SetResult(kResultSuccess, done);
  return request.Finish();
}

// ---- ADProcessorSocket

ADProcessorSocket::ADProcessorSocket(const CSoundTraits& traits, const XDAudioDecoderPtr& decoder,
                                     CSoundSampleType decoderOutputType,
                                     const CSampleRateConverterPars& pars, int64_t chunk)
    : CSoundPullSocket(traits),
      mPars(pars),
      mDecoder(decoder),
      mDecoderOutputType(decoderOutputType),
      mChunk(chunk) {
  if (decoder == nullptr) ThrowIfFailed(kSocketStateError);
  if (traits.GetSampleRate() == 0) {
    mRateFromDecoder = true;
    SetSampleRate(44100);
  }
}

// The reader keeps a pointer to mEndOfDecoder, so the chain must not outlive this socket. Nothing
// happens while a chain exists; DoRead clears a finished one to have the next built here.
void ADProcessorSocket::MakeReaderChain() {
  if (mChain != nullptr) return;
  CCountedPtr<ADProcessorReaderSocket> reader(
      new ADProcessorReaderSocket(mDecoder, mDecoderOutputType, &mEndOfDecoder));
  // Must come before MakeConverter, which is given this socket's traits as its target: with the
  // decoder's own rate there, nothing is resampled. It runs for each new chain, so the rate can
  // change during a read.
  if (mRateFromDecoder) SetSampleRate(reader->GetSampleRate());
  mChain = reader->MakeConverter(GetSoundTraits(), mPars, mChunk);
  if (mChain == nullptr) ThrowIfFailed(kSocketParameterError);
  mChainPosition = 0;
}

int64_t ADProcessorSocket::DoRead(CDataSocketRequest& request) {
  if (request.position != kSeqPosition && request.position != mDelivered) {
    return request.Complete(kSocketParameterError, 0);
  }
  if (request.requested <= 0) return request.Complete(kResultSuccess, 0);
  int64_t done = 0;
  // Chains that end without a frame: the decoder's format keeps changing
  // without ever giving a frame; stop rather than build chains for ever.
  int32_t emptyChains = 0;
  bool failed = false;
  while (!mEndOfDecoder && done < request.requested && !failed && emptyChains < 2) {
    MakeReaderChain();
    CFramePointer frames = request.frames;
    frames.Advance(done);
    CDataSocketRequest sub(request, frames, request.requested - done,
                           mChainPosition == kCurPosition ? request.position : mChainPosition,
                           nullptr);
    sub.flags = request.flags & kPlainSubFlags;
    const int64_t got = std::max<int64_t>(mChain->Read(sub), 0);
    if (got > 0) {
      // Chain positions restart at 0 with each chain, while mDelivered runs on. If the first chain
      // gave 4,608 frames, a tag at 0 in the second moves to 4,608. Both counters grow together,
      // so the shift stays the same throughout a chain.
      sub.ownSideband.TransformPositions(mDelivered - mChainPosition, 1.0);
      request.GetSideband().InsertAll(sub.ownSideband);
      mDelivered += got;
      mChainPosition += got;
      done += got;
      emptyChains = 0;
    }
    if (sub.result == kSocketEndOfStream || (sub.result >= 0 && got < sub.requested)) {
      mChain.Clear();
      // One empty chain is normal: if an earlier read stopped exactly at a format change, the old
      // chain's next read gives nothing, and the chain after it still has to be tried.
      if (got == 0) ++emptyChains;
      continue;
    }
    if (sub.result < 0) {
      request.MergeSubRequest(sub, done, true);
      failed = true;
    }
  }
  // Set only without a failure, so that the error merged from the sub-request isn't replaced by
  // success.
  if (!failed) request.SetResult(kResultSuccess, done);
  return request.Finish();
}

// ---- ADSocketProcessor

ADSocketProcessor::ADSocketProcessor(const CSoundPullSocketPtr& source, const XDAudioEmitterPtr& emitter,
                                     int32_t chunk, bool splitAtTags)
    : XDAudioDecoder(nullptr, emitter), mSource(source), mChunk(chunk), mSplitAtTags(splitAtTags) {
  if (source == nullptr) ThrowIfFailed(kSocketStateError);
  if (chunk < 1 || chunk > kAudioDecoderMaxFrame) ThrowIfFailed(kSocketParameterError);
  AllocateStore();
}

// The store holds one chunk in the source's frame size, so mBuffered must never exceed mChunk. The
// model frame has no data and only supplies the layout.
void ADSocketProcessor::AllocateStore() {
  mStore.Free();
  if (mSource == nullptr) return;
  const CFramePointer model(CDataTraits::Raw(mSource->unitSize), nullptr);
  CFrameArray::Allocate(mStore, model, mChunk, false);
}

int32_t ADSocketProcessor::GetFrameLength() const {
  if (mSourceEnded) return mBuffered;
  if (!mSplitAtTags || mBuffered <= 0) return mChunk;
  // The search starts one frame on, because a tag at the consumed position belongs to the start of
  // this frame and would give it length 0. With 1,124 consumed and a tag at 2,000, the frame is
  // 876 long.
  const CSidebandEntry next = mTags.FindAtOrAfter(mConsumed + 1);
  if (next.position == kSeqPosition) return mChunk;
  return int32_t(std::min<int64_t>(mChunk, next.position - mConsumed));
}

int32_t ADSocketProcessor::PrepareOutput(CSoundTraits* traits) {
  if (mSource == nullptr || (mSourceEnded && mBuffered == 0)) {
    if (traits != nullptr) *traits = CSoundTraits();
    return 0;
  }
  int32_t n = GetFrameLength();
  // Only the missing part is read, and it goes behind what is buffered. A second call without a
  // DecodeInto between reads nothing more.
  if (!mSourceEnded && mBuffered < n) {
    const int64_t asked = n - mBuffered;
    CSidebandList tags;
    CFramePointer into = mStore;
    into.Advance(mBuffered);
    CDataSocketRequest read(into, asked, mConsumed + mBuffered, &tags, CSocketDeadline::Forever(),
                            nullptr, 0);
    const int64_t got = std::clamp<int64_t>(mSource->Read(read), 0, asked);
    mTags.InsertAll(tags);
    // A failed read is clamped to 0 frames and so counts as the end as well.
    mSourceEnded = got < asked;
    mBuffered += int32_t(got);
    // The frames just read can shorten the frame, by a tag among them (1,024 becomes 876) or by
    // the source's end (1,024 becomes 48).
    n = GetFrameLength();
  }
  if (n <= 0) return 0;
  if (traits != nullptr) {
    *traits = CSoundTraits(mSource->GetSampleType(), mSource->GetChannelCount(),
                           mSource->GetSampleRate());
  }
  return n;
}

int32_t ADSocketProcessor::DecodeInto(const XDAudioBufferInfo& info, int32_t capacity) {
  if (mSourceEnded && mBuffered == 0) return 0;
  const int32_t n = GetFrameLength();
  const int64_t unit = mStore.traits.unitSize;
  // Refuses without changing any state, so the caller can try again. n exceeds mBuffered when
  // PrepareOutput hasn't been called for this frame.
  if (n <= 0 || capacity < n || info.data == nullptr || n > mBuffered ||
      int64_t(info.bytes) < int64_t(n) * unit) {
    return 0;
  }
  std::memcpy(info.data, mStore.data, size_t(int64_t(n) * unit));
  mConsumed += n;
  // mConsumed has already moved to the end of the frame, so this removes the tags within it; the
  // first becomes the last tag and the others are dropped.
  CSidebandList taken = mTags.ExtractBefore(mConsumed);
  if (mBuffered > n) {
    // The rest moves to the front, because the next read appends at mBuffered. The ranges can
    // overlap: after 100 of 1,024 frames, 924 move down by 100.
    std::memmove(mStore.data, mStore.data + int64_t(n) * unit, size_t(int64_t(mBuffered - n) * unit));
  }
  mBuffered -= n;
  mLastTag = taken.IsEmpty() ? nullptr : taken.GetHead()->tag;
  return n;
}

void ADSocketProcessor::GetTag(CCountedPtr<CBitstreamTag>* out) {
  if (out == nullptr) return;
  if (mHeldTag != nullptr) {
    *out = mHeldTag;
    return;
  }
  // The frame about to be decoded runs from the consumed position for the
  // next frame's length; its tag is the first one within it.
  out->Clear();
  const int32_t n = GetFrameLength();
  if (n <= 0 || mTags.IsEmpty()) return;
  const CSidebandListItem* head = mTags.GetHead();
  // A tag at the frame's end belongs to the next one: with 1,124 consumed and a length of 876, the
  // tag at 2,000 isn't reported yet.
  if (head->position < mConsumed + n) *out = head->tag;
}

bool ADSocketProcessor::SetSource(const CSoundPullSocketPtr& source) {
  mSource = source;
  mConsumed = 0;
  mBuffered = 0;
  mTags.Clear();
  mSourceEnded = source == nullptr;
  // Allocated anew because the new source's frames may have another size.
  AllocateStore();
  return true;
}
