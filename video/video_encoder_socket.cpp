/*
 * Queues video frames into an encoder and takes the encoded access units out again, as buffers
 * filled for a reader or as bytes written to an output socket. A write asks the encoder which
 * input it wants, converts the frame if needed, and queues it with a tag holding the frame's
 * sideband entries; the tag comes back on the encoded unit and supplies that unit's sideband. In
 * auto-forward mode writes and flushes drain the encoder themselves, while reads and outside
 * forward calls are refused. Input, read and output positions advance independently, and both ways
 * of taking output share one lock.
 */
#include "video/video_encoder_socket.h"

#include <algorithm>
#include <cstring>

#include "frames/abstract_frame_store.h"
#include "media/bitstream_tag_pts.h"
#include "sockets/buffers/data_buffer_traits.h"
#include "sockets/core/socket_result.h"

namespace {

// The identifier our decoder takes as the end of an access unit.
constexpr uint8_t kMarkerUnit[kEncoderMarkerUnitSize] = {0x00, 0x00, 0x01, 0x06, 0x05, 0x10, 0xA1, 0xF6,
                                                          0x20, 0x82, 0xBB, 0x2C, 0x4D, 0x89, 0xBA, 0xDA,
                                                          0x38, 0xF9, 0x5B, 0x2A, 0x45, 0x56, 0x80};
// Must agree with kEncoderFillerUnitSize: 6 head bytes + 153 fill bytes + 1 closing byte = 160. It
// is also written as a single size byte, so it has to stay below 255.
constexpr int32_t kFillerPayload = 153;

// A deadline that has already passed, so a drain takes what is ready and does not wait for more.
constexpr UlqTimeout<0> Expired() { return UlqTimeout<0>(0); }

// DoRead casts each element to a counted CDataBuffer pointer and assigns to it, so an array with
// other traits must be turned away first.
bool IsCountedDataBufferArray(const CFramePointer& frames) {
  return frames.data != nullptr && frames.traits == MakeDataBufferTraits<CDataBuffer>();
}

// The two special values name no absolute position; the caller then just continues where the
// socket stands.
bool Positioned(int64_t position) { return position != kSeqPosition && position != kCurPosition; }

// Runs in the constructor's initializer list, so a null encoder or one that cannot describe its
// input ends construction by an exception. The methods can therefore use mEncoder from the first
// call on.
CAbstractFrameSpec InputSpec(const XDVideoEncoderPtr& encoder) {
  if (encoder == nullptr) ThrowIfFailed(kResultPointer);
  CAbstractFrameSpec spec = GetDefaultConversionSpec();
  ThrowIfFailed(encoder->GetRawFrameSpec(spec));
  return spec;
}

// Entries with other kinds of tag are passed over, and a list without computed tags is left as it
// was.
void RecordOnComputedTags(const CSidebandList& list, CBitstreamTagEvent event) {
  for (const CSidebandListItem& entry : list) {
    if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(entry.tag.Get())) {
      computed->RecordEvent(event, 0, false, nullptr);
    }
  }
}

}  // namespace

// Compares against a newly made object, so the defaults are stated only in the struct. A field
// added there must be added here and in ApplyTo too, or setting it alone would go unnoticed.
bool CEncoderParameterOverride::IsDefault() const {
  const CEncoderParameterOverride fresh;
  return overscan == fresh.overscan && destRect == fresh.destRect && dropField == fresh.dropField &&
         overscanMode == fresh.overscanMode && modeWord == fresh.modeWord && scaling == fresh.scaling;
}

// Writes all six values, including those still at their defaults: an override that only sets
// dropField also puts 16 into mScaling. That is why callers test IsDefault first.
void CEncoderParameterOverride::ApplyTo(CImageConversionPars& pars) const {
  pars.mOverscan = overscan;
  pars.mDestRect = destRect;
  pars.mDropField = dropField;
  pars.mOverscanMode = overscanMode;
  pars.mReserved = modeWord;
  pars.mScaling = scaling;
}

// Mode 0 also answers 23, because pulled buffers carry the marker in that mode too;
// DoForwardOutput tests for mode 0 itself before it asks.
int32_t GetEncoderMarkerLength(int32_t markerMode) {
  return markerMode < 2 ? kEncoderMarkerUnitSize : kEncoderMarkerUnitSize + kEncoderFillerUnitSize;
}

// The caller must provide GetEncoderMarkerLength(markerMode) bytes at out; nothing here checks the
// room.
void WriteEncoderMarkers(uint8_t* out, int32_t markerMode) {
  std::memcpy(out, kMarkerUnit, sizeof(kMarkerUnit));
  if (markerMode < 2) return;
  uint8_t* filler = out + kEncoderMarkerUnitSize;
  const uint8_t head[] = {0x00, 0x00, 0x01, 0x06, 0x03, kFillerPayload};
  std::memcpy(filler, head, sizeof(head));
  std::memset(filler + sizeof(head), 0xFF, kFillerPayload);
  // Index 6 + 153 = 159, the last of the filler unit's 160 bytes.
  filler[sizeof(head) + kFillerPayload] = 0x80;
}

// The base class is initialised before InputSpec can reject a null encoder, so the logger
// expression needs its own null test. mRemembered starts with the encoder's own input description,
// which gives GetVideoPushDest a source to ask about before any caller has named one.
CVideoEncoderSocket::CVideoEncoderSocket(const CDataPushSocketPtr& output, const XDVideoEncoderPtr& encoder,
                                         const CAbstractFrameConverterPtr& converter, int64_t outputPosition,
                                         const CEncoderParameterOverride& override, int32_t markerMode,
                                         bool autoForward)
    : CVideoPushSocket(encoder != nullptr ? encoder->GetLogger() : CRelayLoggerPtr()),
      CDataPullSocket(MakeDataBufferTraits<CDataBuffer>()),
      mConverter(converter),
      mEncoder(encoder),
      mOutput(output),
      mRemembered(kAliasKindAliasOrBlit, InputSpec(encoder)),
      mOverride(override),
      mMarkerMode(markerMode),
      mScratch(CDataTraits::Raw(1)),
      mOutputPosition(outputPosition),
      mAutoForward(autoForward) {
  // Done in the body, after the initializers that may throw, so a failed construction leaves no
  // initialised lock without its Delete.
  mLock.Init();
}

// With a null output, DoForwardOutput returns success before it touches the encoder, so the units
// stay there for DoRead.
CVideoEncoderSocket::CVideoEncoderSocket(const XDVideoEncoderPtr& encoder, const CAbstractFrameConverterPtr& converter,
                                         const CEncoderParameterOverride& override, int32_t markerMode)
    : CVideoEncoderSocket(nullptr, encoder, converter, 0, override, markerMode, false) {}

// Nothing is flushed here: units still in the encoder are not forwarded. The buffer count in the
// line covers forwarded units only, since DoRead does not add to it.
CVideoEncoderSocket::~CVideoEncoderSocket() {
  if (const CRelayLoggerPtr& logger = CVideoPushSocket::GetLogger(); logger != nullptr) {
    CStringBuilder line;
    line.AppendFormat(200,
                      "CVideoEncoderSocket tearing down, %d buffers output, %lld ending own position, %lld ending "
                      "output position.",
                      mBuffersOutput, static_cast<long long>(mInputPosition), static_cast<long long>(mOutputPosition));
    LogText(logger, "CVideoEncoderSocket::~CVideoEncoderSocket", kLogInfo, line);
  }
  mLock.Delete();
}

// A null argument reuses the source remembered from the last call that gave one. No frame exists
// yet, so the encoder is asked without a store.
CAbstractFrameConversionDest CVideoEncoderSocket::GetVideoPushDest(const CAbstractFrameConversionSource* wanted) {
  if (wanted != nullptr) mRemembered = *wanted;
  CAbstractFrameConversion conversion = GetDefaultVideoConversion();
  const UlqResult r = GetEncoderConversion(conversion, mRemembered.mSpec, nullptr);
  // kEncoderQueueAsIs is a negative code that means acceptance, so it has to be excepted before
  // negative answers are thrown.
  if (r < 0 && r != kEncoderQueueAsIs) ThrowIfFailed(r);
  return conversion.mDest;
}

UlqResult CVideoEncoderSocket::GetEncoderConversion(CAbstractFrameConversion& conversion,
                                                    const CAbstractFrameSpec& source, CAbstractFrameStore* store) {
  const UlqResult r = mEncoder->GetInputDest(conversion, source, store);
  // Other non-negative answers leave the transform as the encoder filled it. A default override is
  // skipped as well, or it would replace the encoder's own values with the struct's defaults.
  if ((r == kResultSuccess || r == kEncoderQueueAsIs) && !mOverride.IsDefault()) {
    mOverride.ApplyTo(conversion.mTransform);
  }
  return r;
}

// The tag holds its own copy of the list, so the caller's list may go away while the frame is
// inside the encoder.
CCountedPtr<CVideoEncoderSideband> CVideoEncoderSocket::MakeEncoderSideband(const CSidebandList& list,
                                                                             UlqResult* result) {
  TSafeNewRecord<CVideoEncoderSideband> record;
  *result = SafeNew(record, list);
  return CCountedPtr<CVideoEncoderSideband>(record.object);
}

int64_t CVideoEncoderSocket::DoWrite(CDataSocketRequest& request) {
  // The first write fixes the starting position; later ones must name exactly the next position or
  // none. After three frames written at 10 the socket stands at 13, so a write at 20 is refused
  // while a sequential one goes on from 13.
  if (mInputPosition == kSeqPosition) {
    mInputPosition = Positioned(request.position) ? request.position : 0;
  } else if (Positioned(request.position) && request.position != mInputPosition) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  if (!IsVideoFrameArray(request.frames)) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  const bool positioned = Positioned(request.position);
  int64_t count = 0;
  for (int64_t i = 0; i < request.requested; ++i) {
    CAbstractFramePtr frame = VideoFrameSlot(request.frames, i);
    // Where this frame's sideband entries are looked up: at the stream position for a positioned
    // write, at the index within the request otherwise. Three frames written at 10 look at 10, 11
    // and 12; three written sequentially look at 0, 1 and 2.
    const int64_t p = positioned ? mInputPosition : i;
    // An empty slot queues nothing but still counts and advances, which keeps the later frames at
    // their positions.
    if (frame == nullptr) {
      ++count;
      ++mInputPosition;
      continue;
    }
    CAbstractFrameConversion conversion = GetDefaultVideoConversion();
    CAbstractFrameStore* store = dynamic_cast<CAbstractFrameStore*>(frame->GetStore().Get());
    UlqResult d = GetEncoderConversion(conversion, frame->GetSpec(), store);
    // The encoder takes the frame unchanged, so the converter is bypassed and may even be null.
    // Any other non-negative answer needs a conversion, and a refusal falls through to the break
    // below.
    if (d == kEncoderQueueAsIs) {
      d = kResultSuccess;
    } else if (d >= 0) {
      CAbstractFramePtr converted;
      d = mConverter != nullptr
              ? mConverter->Convert(frame, nullptr, conversion, &converted, "CVideoEncoderSocket", nullptr, nullptr)
              : kResultPointer;
      // A converter that reports success without a frame is turned into a failure here, so a null
      // frame is not queued.
      if (d >= 0 && converted == nullptr) d = kResultFail;
      if (d >= 0) frame = converted;
    }
    if (d >= 0) {
      CSidebandList entries = request.GetSideband().CopyRange(p, p + 1);
      // Moves the entries to position 0, relative to their own frame: one found at p = 2 is
      // shifted by -2. DoForwardOutput later adds the output position to that.
      entries.TransformPositions(-p, 1.0);
      UlqResult made = kResultSuccess;
      CCountedPtr<CVideoEncoderSideband> sideband = MakeEncoderSideband(entries, &made);
      // A frame queued without its tags would lose them silently, and a
      // frame not queued must not count as written.
      if (sideband == nullptr) {
        d = made < 0 ? made : kResultOutOfMemory;
      } else {
        // Both times stay 0 for a frame without a PTS tag; if it has several, the last one in the
        // list wins.
        CTimeValue presentation(int64_t(0)), decoding(int64_t(0));
        for (const CSidebandListItem& entry : sideband->GetList()) {
          if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(entry.tag.Get())) {
            computed->RecordEvent(kTagEventEncodingQueued, 0, false, nullptr);
          }
          if (auto* pts = dynamic_cast<CBitstreamTagPTS*>(entry.tag.Get())) {
            presentation = CTimeValue(pts->GetAdjustedPTS(), 0.0);
            decoding = CTimeValue(pts->GetDTS(), 0.0);
          }
        }
        const CCountedPtr<CBitstreamTag> tag(sideband.Get());
        if (!mAutoForward) {
          d = mEncoder->QueueInput(frame, decoding, presentation, tag, &request.deadline);
        } else {
          // Draining before each attempt lets an encoder that is held up by untaken output accept
          // input again; waiting out the whole deadline in one QueueInput call would leave that
          // output where it is. Each attempt waits 5 ms at most and not past the request's
          // deadline, and one attempt is made even when that deadline has passed.
          do {
            DoForwardOutput(Expired());
            const UlqTimeout<0> slice(std::min(SaturatedClockAdd(UTimeBase::Now(), 5'000'000), request.deadline.deadline));
            d = mEncoder->QueueInput(frame, decoding, presentation, tag, &slice);
          } while (d == kSocketTimedOut && UTimeBase::Now() < request.deadline.deadline);
          if (d >= 0) d = DoForwardOutput(Expired());
        }
      }
    }
    request.SetResult(d, -1);
    // Frames after a failed one are not tried, so the count describes an unbroken run from the
    // start of the request.
    if (d < 0) break;
    ++count;
    ++mInputPosition;
  }
  // Adds the count; a failure recorded in the loop remains the request's result.
  request.SetResult(kResultSuccess, count);
  return request.Finish();
}

// The end of the stream is queued before the drain, because a drain without a time limit stops
// only when the encoder reports that end or fails. An incomplete flush forwards just what is
// ready. Without auto-forward the remaining units are left for the owner to take.
int32_t CVideoEncoderSocket::DoFlush(bool complete) {
  if (complete) {
    const UlqTimeout<0> forever;
    mEncoder->QueueEOS(&forever);
  }
  if (!mAutoForward) return kResultSuccess;
  return DoForwardOutput(complete ? UlqTimeout<0>() : Expired());
}

UlqResult CVideoEncoderSocket::ForwardOutput(UlqTimeout<0> deadline) {
  if (mAutoForward) return kResultFail;
  return DoForwardOutput(deadline);
}

void CVideoEncoderSocket::LogReceiveFailure(const char* function, UlqResult r) {
  const CRelayLoggerPtr& logger = CVideoPushSocket::GetLogger();
  if (logger == nullptr) return;
  CStringBuilder line;
  line.AppendFormat(200, "CVideoEncoderSocket result %d (%s) retrieving output from encoder.", r, ResultName(r));
  LogText(logger, function, kLogError, line);
}

// The lock is held across both the receive and the output write, so units reach the output in the
// order the encoder gave them. The deadline limits the receives only; each write gets a time-out
// of its own. Running out of time and reaching the end of the stream are normal ends and return
// success.
UlqResult CVideoEncoderSocket::DoForwardOutput(UlqTimeout<0> deadline) {
  if (mOutput == nullptr) return kResultSuccess;
  MxScopedLock lock(&mLock);
  UlqResult result = kResultSuccess;
  while (mEncoder != nullptr) {
    XDVideoEncoderOutputBufferPtr unit;
    const UlqResult r = mEncoder->ReceiveOutputBuffer(unit, &deadline);
    if (r == kSocketTimedOut || r == kEncoderEndOfStream) break;
    if (r < 0) {
      LogReceiveFailure("CVideoEncoderSocket::DoForwardOutput", r);
      result = r;
      break;
    }
    if (unit == nullptr) continue;
    CSidebandList empty;
    CSidebandList* sideband = &empty;
    if (auto* tag = dynamic_cast<CVideoEncoderSideband*>(unit->GetTag().Get())) {
      // Entries come back relative to their unit and are moved to its first output byte, so this
      // must precede the advance of mOutputPosition below. With 1000 as the start and a first unit
      // of 4 bytes, the second unit's entries land at 1004.
      if (mOutputPosition != kSeqPosition) tag->GetList().TransformPositions(mOutputPosition, 1.0);
      RecordOnComputedTags(tag->GetList(), kTagEventEncodingComplete);
      sideband = &tag->GetList();
    }
    const uint8_t* bytes = unit->GetData();
    int64_t n = unit->GetSize();
    if (mMarkerMode != 0) {
      const int64_t withMarkers = n + GetEncoderMarkerLength(mMarkerMode);
      // The scratch array is kept between units and only resized when too small. If it still lacks
      // room afterwards, the unit goes out without markers and n stays its bare size, so the
      // output position still matches the bytes written.
      if (mScratch.count < withMarkers) mScratch.Resize(withMarkers, false, nullptr, false);
      if (mScratch.count >= withMarkers && mScratch.data != nullptr) {
        if (n > 0) std::memcpy(mScratch.data, bytes, size_t(n));
        WriteEncoderMarkers(mScratch.data + n, mMarkerMode);
        bytes = mScratch.data;
        n = withMarkers;
      }
    }
    // The request points straight at the unit's or the scratch array's memory, which stays valid
    // for the write because unit lives until the end of this turn.
    CDataSocketRequest write(CFramePointer(CDataTraits::Raw(1), const_cast<uint8_t*>(bytes)), n, mOutputPosition,
                             sideband, UlqTimeout<0>(), nullptr,
                             CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseUsual);
    mOutput->Write(write);
    // Not reached when the write raises, so position and count cover completed writes only.
    if (mOutputPosition != kSeqPosition) mOutputPosition += n;
    ++mBuffersOutput;
  }
  return result;
}

// Called when the agent aborts while ReceiveForRead is inside its blocking section; the encoder
// then ends the wait there.
void CVideoEncoderSocket::UnblockLocked(CControlAgentLock& lock, int32_t code) {
  const UlqResult r = mEncoder->InterruptReceive(lock, code);
  if (const CRelayLoggerPtr& logger = CVideoPushSocket::GetLogger(); logger != nullptr) {
    CStringBuilder line;
    line.AppendFormat(120, "CVideoEncoderSocket interrupted ReceiveOutputBuffer(), result %d.", r);
    LogText(logger, "CVideoEncoderSocket::UnblockLocked", kLogInfo, line);
  }
}

UlqResult CVideoEncoderSocket::ReceiveForRead(CDataSocketRequest& request, XDVideoEncoderOutputBufferPtr& unit) {
  if (request.agent == nullptr) return mEncoder->ReceiveOutputBuffer(unit, &request.deadline);
  request.agent->CheckAbort();
  if (mEncoder->QueryCapability(kVideoEncoderCanInterruptReceive) == kResultSuccess) {
    // Registers this socket as the unblocker for just the length of the receive, so an abort can
    // reach the encoder through UnblockLocked.
    CBlockingSection section(request.agent, this);
    return mEncoder->ReceiveOutputBuffer(unit, &request.deadline);
  }
  UlqResult r;
  int64_t sliceEnd;
  // The encoder cannot be interrupted, so the wait is cut into 3 ms slices with an abort check
  // before each; an abort is noticed after about one slice.
  do {
    request.agent->CheckAbort();
    sliceEnd = std::min(SaturatedClockAdd(UTimeBase::Now(), 3'000'000), request.deadline.deadline);
    const UlqTimeout<0> slice(sliceEnd);
    r = mEncoder->ReceiveOutputBuffer(unit, &slice);
  } while (r == kSocketTimedOut && UTimeBase::Now() < request.deadline.deadline);
  return r;
}

int64_t CVideoEncoderSocket::DoRead(CDataSocketRequest& request) {
  if (mAutoForward) return request.Complete(kResultFail, 0);
  // Elements that cannot take a buffer are refused before an access unit is
  // taken from the encoder (it would be lost).
  if (!IsCountedDataBufferArray(request.frames)) return request.Complete(kSocketStateError, 0);
  // Held while waiting for a unit too, so a forward call on another thread waits until this read
  // is done.
  MxScopedLock lock(&mLock);
  // The same rule as in DoWrite, but on the read side's own position, which counts access units.
  if (mReadPosition == kSeqPosition) {
    mReadPosition = Positioned(request.position) ? request.position : 0;
  } else if (Positioned(request.position) && request.position != mReadPosition) {
    request.SetResult(kSocketParameterError, -1);
    return request.Finish();
  }
  int64_t i = 0;
  while (i < request.requested && mEncoder != nullptr) {
    XDVideoEncoderOutputBufferPtr unit;
    const UlqResult r = ReceiveForRead(request, unit);
    // A time-out, the end of the stream and an interruption are ordinary ways for a read to end,
    // so they are not logged as errors.
    if (r < 0 && r != kSocketTimedOut && r != kEncoderEndOfStream && r != kEncoderInterrupted) {
      LogReceiveFailure("CVideoEncoderSocket::DoRead", r);
    }
    request.SetResult(r, -1);
    if (r < 0) break;
    // A success without a unit uses up no element; the encoder is simply asked again.
    if (unit == nullptr) continue;
    CSidebandList empty;
    const CSidebandList* sideband = &empty;
    if (auto* tag = dynamic_cast<CVideoEncoderSideband*>(unit->GetTag().Get())) {
      RecordOnComputedTags(tag->GetList(), kTagEventEncodingComplete);
      sideband = &tag->GetList();
    }
    const int64_t size = unit->GetSize();
    // A 6-byte unit gives 29 bytes in modes 0 and 1, and 189 from mode 2 on.
    const int64_t n = size + GetEncoderMarkerLength(mMarkerMode);
    TSafeNewRecord<CDataBuffer> record;
    const UlqResult made = SafeNew(record, CDataTraits::Raw(1), n, 0, sideband, int64_t(0), int64_t(0));
    CCountedPtr<CDataBuffer> buffer(record.object);
    request.SetResult(made, -1);
    if (made < 0 || buffer == nullptr) break;
    uint8_t* out = buffer->GetData().data;
    if (size > 0) std::memcpy(out, unit->GetData(), size_t(size));
    WriteEncoderMarkers(out + size, mMarkerMode);
    *reinterpret_cast<CCountedPtr<CDataBuffer>*>(request.frames.GetElement(i)) = buffer;
    ++i;
    ++mReadPosition;
  }
  // A read may end short: two units delivered out of four wanted report a count of 2 together with
  // the time-out that stopped it.
  request.SetResult(kResultSuccess, i);
  return request.Finish();
}
