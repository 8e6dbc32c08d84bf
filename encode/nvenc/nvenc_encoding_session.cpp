/*
 * Runs one NVENC encoding session: it builds the runtime's configuration, submits frames and hands
 * back compressed output in queue order. The constructor ends in sInited, the first successful
 * Configure moves to sRunning, QueueEOS to sTerminating, and receiving the end entry to sDone.
 * QueueInput ties a frame to an output buffer and a completion event in one queue entry;
 * ReceiveOutputBuffer takes the oldest entry, waits on its event and locks its buffer. Surfaces,
 * buffers, events and entries are pooled for reuse, and the session's lock guards the queue, the
 * registrations and the creation of new buffers and events.
 */
#include "encode/nvenc/nvenc_encoding_session.h"

#include <algorithm>
#include <cstring>

#include "base/threads/mx_threads.h"
#include "base/threads/sleep.h"
#include "encode/nvenc/nvenc_completion_event.h"
#include "encode/nvenc/nvenc_results.h"
#include "media/graphics_format_map.h"

namespace {


// These are the runtime's own capability indexes, passed to GetCaps and IsCapabilitySupported as
// they are, so they cannot be renumbered here.
constexpr uint32_t kCapsMaxBFrames = 0;
constexpr uint32_t kCapsQuarterPelMV = 5;
constexpr uint32_t kCapsBDirectMode = 6;
constexpr uint32_t kCapsDynamicBitRateChange = 20;
constexpr uint32_t kCapsDynamicRateControlModeChange = 22;
constexpr uint32_t kCapsAsyncEncode = 30;

constexpr uint32_t kRateControlConstQP = 0;
// 1,048,576 bytes. It is both the size asked for in TakeOutputBuffer and the limit
// NVidiaOutputBuffer::Lock checks against, so the two must stay the same value.
constexpr uint32_t kBitstreamBufferSize = 0x100000;
constexpr int32_t kProfileHEVCMain10 = 10;
constexpr NVENCBufferFormat kBufferFormatP010 = 0x10000;

// Busy retries and empty-queue polls, in ns.
constexpr int64_t kBusyRetryStep = 2'000'000;
// 5 ms, against 2 ms for a busy encoder. An empty queue has no completion event to wait on, so
// looking again after a pause is how ReceiveOutputBuffer notices a new entry.
constexpr int64_t kEmptyQueuePollStep = 5'000'000;

// Given both when the encoder stays busy up to the deadline and when no output is ready in time;
// callers can tell it from a real NVENC failure and try again.
constexpr UlqResult kResultTimedOut = static_cast<UlqResult>(0x8C000001u);

// Held in a static so that DeadlineOf can return a reference to it that stays valid after the
// call.
const UlqTimeout<0>& Unlimited() {
  static const UlqTimeout<0> kForever = UlqTimeout<0>::Forever();
  return kForever;
}

// A null deadline means no limit. Otherwise the result refers to the caller's own object, which
// has to live as long as the wait.
const UlqTimeout<0>& DeadlineOf(const UlqTimeout<0>* deadline) { return deadline != nullptr ? *deadline : Unlimited(); }

// Sleeps the shorter of step and the time left; false when none was left.
bool SleepTowards(const UlqTimeout<0>& deadline, int64_t step) {
  if (deadline.HasExpired()) return false;
  // With a step of 2 ms and 0.5 ms left this sleeps 0.5 ms and still answers true, so the caller
  // gets one more try at the deadline before the next call answers false.
  SleepNanoseconds(std::min(step, deadline.TimeLeft()));
  return true;
}

// The wait of one completion event: no limit, none, or the whole
// milliseconds left.
uint32_t WaitMilliseconds(const UlqTimeout<0>& deadline) {
  if (deadline.deadline == kClockForever) return kMxInfiniteWait;
  if (deadline.deadline == kClockNever) return 0;
  // The division rounds down: 2.9 ms left waits 2, and less than 1 ms becomes 0, which just polls
  // the event. The cap one below kMxInfiniteWait keeps a very long but finite deadline from
  // turning into an endless wait.
  const int64_t ms = deadline.TimeLeft() / 1'000'000;
  return static_cast<uint32_t>(std::min<int64_t>(ms, kMxInfiniteWait - 1));
}

// The buffer format an input buffer is made in: the program's tiled NV12
// and its 0x3000 code have no buffers of their own.
NVENCBufferFormat InputBufferFormat(int32_t format) {
  if (format == 3) return 1;
  if (format == 0x3000) return 0x1000;
  return static_cast<NVENCBufferFormat>(format);
}

// Formats for which GetRawFrame hands out a surface the caller can write to. P010 (0x10000) and
// 0x3000 are not among them, so sessions in those formats take their input through registered
// frames.
bool IsRawSurfaceFormat(int32_t format) {
  switch (format) {
    case 1: case 3: case 0x10: case 0x100: case 0x1000: case 0x1000000: return true;
    default: return false;
  }
}

// Rounds up by whole-number division: 1080 with an alignment of 32 gives 1111 / 32 = 34, times 32
// = 1088; a value already aligned stays as it is. Expects a value of zero or more and an alignment
// of at least 1.
int64_t RoundUp(int64_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The second throw keeps the promise of noreturn: ThrowIfFailed may come back, and running on past
// a call to this function would be undefined.
[[noreturn]] void Throw(UlqResult result) {
  ThrowIfFailed(result);
  throw static_cast<int>(result);  // only where throwing is disabled
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw surfaces

NVidiaRawSurface::NVidiaRawSurface(NVidiaVideoEncodingSession* session, void* inputBuffer)
    : XDVideoEncoderRawFrame(session), session(session), encoder(session->GetEncoder()), inputBuffer(inputBuffer) {}

NVidiaRawSurface::~NVidiaRawSurface() {
  // Unlocked first, since a buffer still mapped for the CPU should not be destroyed. Both steps
  // use the encoder's handle, so the encoder must still be open when a surface goes away.
  Unlock();
  if (auto destroy = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncDestroyInputBuffer))
    destroy(encoder->GetHandle(), inputBuffer);
}

// Maps the buffer into CPU memory and works out where its planes lie. A second call while locked
// returns success and leaves the first pointer in place.
UlqResult NVidiaRawSurface::Lock() {
  if (mLocked) return kResultSuccess;
  auto lock = NVENCEntryAs<NvEncLockInputBuffer_Fn>(encoder->Functions().nvEncLockInputBuffer);
  if (lock == nullptr) return MakeNVENCResult(kNVENCErrUnimplemented);
  mLocked = true;
  NV_ENC_LOCK_INPUT_BUFFER params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCBufferParamsVersion;
  params.inputBuffer = inputBuffer;
  const NVENCSTATUS status = lock(encoder->GetHandle(), &params);
  if (status != kNVENCSuccess || params.bufferDataPtr == nullptr) {
    mLocked = false;
    if (status == kNVENCSuccess) Unlock();
    return MakeNVENCResult(status != kNVENCSuccess ? status : kNVENCErrGeneric);
  }
  // The layout is worked out again at each lock from the session's rounded traits, with the format
  // replaced by the one that matches the session's buffer code; the caller's image format may have
  // had no NVENC counterpart.
  mTraits = session->GetTraits();
  mTraits.SetFormat(ImageFormatFromNVEncBufferFormat(static_cast<uint32_t>(session->GetBufferFormat())));
  // Cleared first, so that an entry the layout call does not write reads 0 and not the value of an
  // earlier lock.
  std::fill(std::begin(planeOffsets), std::end(planeOffsets), 0u);
  mTraits.GetAdjacentAllocationSize(0, 0, 0, planeOffsets);
  data = static_cast<uint8_t*>(params.bufferDataPtr);
  return kResultSuccess;
}

// The flag and pointer are dropped before the runtime is asked, so GetPlaneData gives null from
// here on even if the runtime refuses the unlock. QueueInput relies on this call before it submits
// the surface.
UlqResult NVidiaRawSurface::Unlock() {
  if (!mLocked) return kResultSuccess;
  mLocked = false;
  data = nullptr;
  auto unlock = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnlockInputBuffer);
  return MakeNVENCResult(unlock != nullptr ? unlock(encoder->GetHandle(), inputBuffer) : kNVENCErrUnimplemented);
}

// Gives null when the surface is not locked or the format has no such plane. The pointer holds
// until Unlock; after that the encoder may be reading the memory.
uint8_t* NVidiaRawSurface::GetPlaneData(int32_t plane) const {
  if (!mLocked || data == nullptr || plane < 0 || plane >= mTraits.GetPlaneCount()) return nullptr;
  return data + planeOffsets[plane];
}

// ---------------------------------------------------------------------------
// Output buffers

NVidiaOutputBuffer::NVidiaOutputBuffer(NVidiaVideoEncodingSession* session, void* bitstreamBuffer)
    : XDVideoEncoderOutputBuffer(session),
      encoder(session->GetEncoder()),
      bitstreamBuffer(bitstreamBuffer) {}

NVidiaOutputBuffer::~NVidiaOutputBuffer() {
  // The bitstream is released before its buffer is destroyed; without a lock this call does
  // nothing.
  Unlock();
  if (auto destroy = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncDestroyBitstreamBuffer))
    destroy(encoder->GetHandle(), bitstreamBuffer);
}

UlqResult NVidiaOutputBuffer::Lock() {
  if (IsLocked()) return kResultSuccess;
  auto lock = NVENCEntryAs<NvEncLockBitstream_Fn>(encoder->Functions().nvEncLockBitstream);
  if (lock == nullptr) return MakeNVENCResult(kNVENCErrUnimplemented);
  NV_ENC_LOCK_BITSTREAM params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCBufferParamsVersion;
  // The runtime reports an error instead of blocking when the picture is not finished.
  // ReceiveOutputBuffer waits on the completion event first, so its deadline stays in control of
  // how long a caller is held.
  params.doNotWait = 1;
  params.outputBitstream = bitstreamBuffer;
  const NVENCSTATUS status = lock(encoder->GetHandle(), &params);
  if (status != kNVENCSuccess) return MakeNVENCResult(status);
  // The runtime's size is believed only within the buffer it was given.
  if (params.bitstreamBufferPtr == nullptr || params.bitstreamSizeInBytes > kBitstreamBufferSize) {
    // The runtime has locked the buffer but this object has not yet recorded it, so its own Unlock
    // would return without doing anything; the runtime has to be called directly.
    if (auto unlock = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnlockBitstream))
      unlock(encoder->GetHandle(), bitstreamBuffer);
    return MakeNVENCResult(kNVENCErrGeneric);
  }
  SetLockedData(static_cast<const uint8_t*>(params.bitstreamBufferPtr), params.bitstreamSizeInBytes);
  // The time is the one EncodePicture gave as inputTimeStamp, carried through the encoder. Tag and
  // second time are left as they were; ReceiveOutputBuffer sets them from the queue entry.
  SetSampleInfo(GetTag(), CTimeValue(static_cast<int64_t>(params.outputTimeStamp)), GetSecondTime());
  return kResultSuccess;
}

UlqResult NVidiaOutputBuffer::Unlock() {
  if (!IsLocked()) return kResultSuccess;
  // The class name is needed: a plain Unlock() would call this same function again.
  XDVideoEncoderOutputBuffer::Unlock();
  auto unlock = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnlockBitstream);
  return MakeNVENCResult(unlock != nullptr ? unlock(encoder->GetHandle(), bitstreamBuffer) : kNVENCErrUnimplemented);
}

// ---------------------------------------------------------------------------
// Completion events

NVidiaCompletionEvent::NVidiaCompletionEvent(const CRecycledCountedObjectStorePtr& store,
                                             const NVidiaVideoEncoderPtr& encoder)
    : CRecycledCountedObject(store), encoder(encoder) {
  if (encoder == nullptr || (event = CreateNVENCCompletionEvent()) == nullptr) Throw(MakeNVENCResult(kNVENCErrGeneric));
  const NVENCSTATUS status = Register(true);
  // A constructor that throws gets no destructor call, so the event must be closed by hand before
  // leaving.
  if (status != kNVENCSuccess) {
    CloseNVENCCompletionEvent(event);
    event = nullptr;
    Throw(MakeNVENCResult(status));
  }
}

NVidiaCompletionEvent::~NVidiaCompletionEvent() {
  if (event == nullptr) return;
  // Unregistered before it is closed, so that the runtime does not hold a handle that no longer
  // exists.
  Register(false);
  CloseNVENCCompletionEvent(event);
}

// Adding and removing take the same parameter block and differ just in the entry point. A runtime
// without that entry point gives kNVENCErrUnimplemented, which makes the constructor throw.
NVENCSTATUS NVidiaCompletionEvent::Register(bool add) {
  const NV_ENCODE_API_FUNCTION_LIST& f = encoder->Functions();
  auto call = NVENCEntryAs<NvEncEventCall_Fn>(add ? f.nvEncRegisterAsyncEvent : f.nvEncUnregisterAsyncEvent);
  if (call == nullptr) return kNVENCErrUnimplemented;
  NV_ENC_EVENT_PARAMS params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCBufferParamsVersion;
  params.completionEvent = event;
  return call(encoder->GetHandle(), &params);
}

// ---------------------------------------------------------------------------
// Queued frames

bool NVidiaQueuedFrame::PrepareToRecycle() {
  // Undoes what EncodePicture tied together when the entry goes back to its pool: the event is let
  // go, and the surface and output buffer return to the stores they were detached from. An
  // end-of-stream entry has no frame and no output buffer, hence the null checks.
  inputHandle = nullptr;
  completionEvent.Clear();
  if (auto* raw = dynamic_cast<NVidiaRawSurface*>(GetInputFrame().Get())) raw->ReturnToOwnStore();
  if (outputBuffer != nullptr) outputBuffer->ReturnToOwnStore();
  outputBuffer.Clear();
  return XDVideoEncoderQueuedFrame::PrepareToRecycle();
}

// ---------------------------------------------------------------------------
// Construction and configuration

NVidiaVideoEncodingSession::NVidiaVideoEncodingSession(const NVidiaVideoEncoderPtr& encoder,
                                                       const CImageTraits& traits, NVidiaVideoEncoder::Preset preset,
                                                       NVidiaVideoEncoder::Profile profile, NVENCLevel level,
                                                       NVENCRateControlMode rateControlMode, int32_t bFrameCount,
                                                       int32_t gopLength)
    : XDVideoEncoder(encoder != nullptr ? encoder->GetLink()->GetLibrary()->GetLogger() : CRelayLoggerPtr()),
      traits(traits),
      encoder(encoder) {
  // The runtime expects unused fields to be zero and a version word in its structures, so both
  // blocks are cleared before anything else is set.
  std::memset(&initParams, 0, sizeof(initParams));
  std::memset(&config, 0, sizeof(config));
  initParams.version = kNVENCInitializeParamsVersion;
  config.version = kNVENCConfigVersion;
  if (encoder == nullptr) Throw(kResultInvalidArg);

  bufferFormat = static_cast<int32_t>(NVEncBufferFormatFromImageFormat(traits.GetImageFormat(), false));
  presetIndex = encoder->FindPresetIndex(preset);
  // A preset takes precedence: the profile index is then -1 even if the profile exists. A preset
  // the encoder does not list therefore leaves both indexes at -1, and the constructor throws
  // further down without falling back to the profile.
  profileIndex = preset != NVidiaVideoEncoder::kPresetNone ? -1 : encoder->FindProfileIndex(profile);
  queuedFrameStore = new TRecycledCountedObjectStore<NVidiaQueuedFrame>(nullptr);
  eventStore = new TRecycledCountedObjectStore<NVidiaCompletionEvent, NVidiaVideoEncoderPtr>(nullptr, encoder);

  if (bufferFormat != 0) {
    if (!encoder->SupportsInputFormat(static_cast<NVENCBufferFormat>(bufferFormat))) Throw(kResultFail);
  } else if (profile == kProfileHEVCMain10) {
    if (encoder->GetInputFormatCount() == 0) Throw(kResultFail);
    bufferFormat = static_cast<int32_t>(kBufferFormatP010);
  } else {
    // Reached when the image format has no NVENC counterpart. The order is the preference: an
    // encoder that supports both 0x1 and 0x10 gets 0x10.
    for (NVENCBufferFormat candidate : {0x10u, 0x1u, 0x3u}) {
      if (encoder->SupportsInputFormat(candidate)) {
        bufferFormat = static_cast<int32_t>(candidate);
        break;
      }
    }
    if (bufferFormat == 0) Throw(kResultFail);
  }
  if (presetIndex == -1 && profileIndex == -1) Throw(kResultFail);
  // There is no synchronous path: ReceiveOutputBuffer waits on completion events, so an encoder
  // that cannot signal them is refused here.
  if (!encoder->IsCapabilitySupported(kCapsAsyncEncode)) Throw(kResultFail);

  // The parameter hides the member of the same name, so this->traits has to be spelled out. The
  // rounding must land in the session's copy, because input buffers and pictures are sized from it
  // later.
  const NVENCPlaneAlignment alignment = NVENCPlaneAlignmentFor(bufferFormat);
  if (alignment.width > 1) {
    const int64_t width = RoundUp(this->traits.GetAllocationWidth(), alignment.width);
    for (int32_t& planeWidth : this->traits.mPlaneAllocWidth) planeWidth = static_cast<int32_t>(width);
  }
  if (alignment.height > 1) {
    const int64_t height = RoundUp(this->traits.GetAllocationHeight(), alignment.height);
    for (int32_t& planeHeight : this->traits.mPlaneAllocHeight) planeHeight = static_cast<int32_t>(height);
  }

  const int64_t width = this->traits.GetAllocationWidth();
  const int64_t height = this->traits.GetAllocationHeight();
  int32_t maxWidth = 0, maxHeight = 0;
  encoder->GetMaxEncodeSize(maxWidth, maxHeight);
  // The limits are compared with the rounded size, so a picture just inside them can be refused
  // once alignment takes it over. Refusing zero and negative sizes also keeps the casts to
  // unsigned below meaningful.
  if (width > maxWidth || height > maxHeight || width <= 0 || height <= 0) {
    Throw(MakeNVENCResult(kNVENCErrUnimplemented));
  }

  const bool hevc = IsHEVC();
  // Both references lead into the same union, so a field of one codec overwrites fields of the
  // other. That is why the writes below are split by the hevc flag.
  NV_ENC_CONFIG_H264& h264 = config.encodeCodecConfig.h264Config;
  NV_ENC_CONFIG_HEVC& hevcConfig = config.encodeCodecConfig.hevcConfig;
  initParams.encodeGUID = encoder->GetCodec();
  initParams.encodeWidth = static_cast<uint32_t>(width);
  initParams.encodeHeight = static_cast<uint32_t>(height);
  initParams.darWidth = static_cast<uint32_t>(width);
  // An aspect ratio that is no number or too large to hold is ignored
  // rather than converted out of range.
  const double darHeight = static_cast<double>(height) * this->traits.GetPixelAspectRatio();
  initParams.darHeight = darHeight >= 0.0 && darHeight <= 4294967295.0 ? static_cast<uint32_t>(darHeight)
                                                                         : static_cast<uint32_t>(height);
  // Stands in until Configure writes the caller's frame rate, which happens before the encoder is
  // initialized.
  initParams.frameRateNum = 30000;
  initParams.frameRateDen = 1001;
  initParams.enableEncodeAsync = 1;
  // The encoder decides the picture types itself, so EncodePicture sends none.
  initParams.enablePTD = 1;
  // Points at the member, so later changes to config reach the runtime with the next initialize or
  // reconfigure call without touching initParams. It also means the session cannot be copied or
  // moved to another address.
  initParams.encodeConfig = &config;

  const uint32_t modes = encoder->GetRateControlModes();
  const uint32_t bitDepthMinus8 = bufferFormat == static_cast<int32_t>(kBufferFormatP010) ? 2 : 0;
  // Without a preset the configuration is written field by field from a zeroed block. With one,
  // the runtime's own configuration for that preset is fetched and a few fields are replaced.
  if (presetIndex == -1) {
    // The wish is cut to what the device allows: 4 B-frames with a limit of 2 leaves 2, and
    // frameIntervalP becomes 3, so one picture in three is not a B-frame. If the query fails the
    // caller's number stands, and a negative one becomes 0.
    int32_t maxBFrames = 0;
    if (encoder->GetCaps(kCapsMaxBFrames, maxBFrames) == kNVENCSuccess && maxBFrames >= 0)
      bFrameCount = std::min(bFrameCount, maxBFrames);
    bFrameCount = std::max(bFrameCount, 0);
    config.profileGUID = encoder->GetProfile(profileIndex);
    if (hevc) hevcConfig.pixelBitDepthMinus8 = bitDepthMinus8;
    config.monoChromeEncoding = 0;
    if (hevc) {
      hevcConfig.chromaFormatIDC = 1;
    } else {
      h264.disableDeblockingFilterIDC = 0;
      h264.chromaFormatIDC = 1;
    }
    config.rcParams.rateControlMode =
        NVENCResolveRateControlMode(static_cast<uint32_t>(rateControlMode), modes);
    config.frameIntervalP = bFrameCount + 1;
    // A length below 1 means 15 here; in the preset branch it means keeping the preset's own
    // length.
    config.gopLength = static_cast<uint32_t>(gopLength < 1 ? 15 : gopLength);
    if (hevc) {
      hevcConfig.level = 153;
      hevcConfig.tier = 0;
      hevcConfig.sliceMode = 0;
      hevcConfig.sliceModeData = 0;
    } else {
      h264.level = static_cast<uint32_t>(level);
      h264.sliceMode = 3;
      h264.sliceModeData = 1;
      h264.separateColourPlaneFlag = 0;
    }
    config.mvPrecision = encoder->IsCapabilitySupported(kCapsQuarterPelMV) ? 3 : 2;
    config.frameFieldMode = 1;
    if (!hevc) {
      // Direct mode concerns B-frames, so without them the capability is not even asked for.
      h264.bdirectMode = bFrameCount >= 1 && encoder->IsCapabilitySupported(kCapsBDirectMode) ? 2 : 1;
      h264.entropyCodingMode = 0;
    }
  } else {
    initParams.presetGUID = encoder->GetPreset(presetIndex);
    auto presetConfig = NVENCEntryAs<NvEncGetEncodePresetConfig_Fn>(encoder->Functions().nvEncGetEncodePresetConfig);
    if (presetConfig == nullptr) Throw(MakeNVENCResult(kNVENCErrUnimplemented));
    auto* query = new NV_ENC_PRESET_CONFIG;
    std::memset(query, 0, sizeof(*query));
    query->version = kNVENCPresetConfigVersion;
    query->presetCfg.version = kNVENCConfigVersion;
    const NVENCSTATUS status =
        presetConfig(encoder->GetHandle(), encoder->GetCodec(), initParams.presetGUID, query);
    // Copied, deleted and then checked, in that order: Throw leaves the constructor, and the query
    // block would be lost if it were still allocated. On failure config is left as it was.
    if (status == kNVENCSuccess) config = query->presetCfg;
    delete query;
    if (status != kNVENCSuccess) Throw(MakeNVENCResult(status));
    // The runtime's copy carries its own version word; the session's
    // block stays the one this program declares.
    config.version = kNVENCConfigVersion;
    if (gopLength > 0) config.gopLength = static_cast<uint32_t>(gopLength);
    if (hevc) {
      hevcConfig.pixelBitDepthMinus8 = bitDepthMinus8;
      config.rcParams.rateControlMode =
          NVENCResolveRateControlMode(static_cast<uint32_t>(rateControlMode), modes);
    }
  }

  // Comes after both branches because it needs the final gopLength. An IDR period equal to it
  // starts each group with an IDR picture, and repeating the parameter sets lets a decoder join
  // the stream at such a picture.
  if (hevc) {
    hevcConfig.idrPeriod = config.gopLength;
    hevcConfig.disableSPSPPS = 0;
    hevcConfig.outputPictureTimingSEI = 1;
    hevcConfig.outputAUD = 1;
    hevcConfig.repeatSPSPPS = 1;
  } else {
    h264.idrPeriod = config.gopLength;
    h264.disableSPSPPS = 0;
    h264.repeatSPSPPS = 1;
  }
  // These replace a preset's values as well. The two rates are starting values that Configure
  // overwrites before initializing; adaptive quantization stays on unless ApplyConstQP changes it.
  config.rcParams.averageBitRate = 4'000'000;
  config.rcParams.maxBitRate = 6'000'000;
  config.rcParams.vbvBufferSize = 0;
  config.rcParams.vbvInitialDelay = 0;
  config.rcParams.enableInitialRCQP = 0;
  config.rcParams.enableAQ = 1;
  SetState(sInited);
}

NVidiaVideoEncodingSession::~NVidiaVideoEncodingSession() {
  CloseOutputStore();
  CloseRawStore();
  // An exception leaving a destructor would end the process, so whatever draining the encoder
  // throws stops here and the cleanup goes on.
  try {
    Abort();
  } catch (...) {
  }
  // Queued frames still linked hold buffers and events of this session;
  // they are released with the queue below.
  while (XDVideoEncoderQueuedFramePtr left = TakeQueuedFrame(0)) {
    // An entry with an input handle but no raw surface holds a mapped resource, which
    // ReceiveOutputBuffer did not get to unmap. That has to happen before UnregisterAll removes
    // the registration behind it.
    auto* queued = dynamic_cast<NVidiaQueuedFrame*>(left.Get());
    if (queued != nullptr && queued->inputHandle != nullptr &&
        dynamic_cast<NVidiaRawSurface*>(queued->GetInputFrame().Get()) == nullptr) {
      if (auto unmap = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnmapInputResource))
        unmap(encoder->GetHandle(), queued->inputHandle);
    }
  }
  if (queuedFrameStore != nullptr) queuedFrameStore->EmptyPool();
  if (eventStore != nullptr) eventStore->EmptyPool();
  queuedFrameStore.Clear();
  eventStore.Clear();
  XDVideoEncoderOutputBufferStore::EmptyPool();
  XDVideoEncoderRawFrameStore::EmptyPool();
  // Last, once the mappings of the leftover entries have been undone.
  UnregisterAll();
}

// The bit rate matters in constant-QP mode too: it is passed to ApplyNVENCConstQP, and the QP
// values and two switches that come back are stored in config. Nothing reaches the runtime until
// the next initialize or reconfigure.
void NVidiaVideoEncodingSession::ApplyConstQP(uint32_t bitRate) {
  NVENCRateControl rc;
  rc.constQP = config.rcParams.constQP;
  ApplyNVENCConstQP(rc, bitRate);
  config.rcParams.constQP = rc.constQP;
  config.rcParams.enableInitialRCQP = rc.enableInitialRCQP;
  config.rcParams.enableAQ = rc.enableAQ;
}

// Starts the encoder on the first call and changes it while running on later ones. Frame rate and
// colours are taken over each time, whereas new bit rates need a device that can change them on
// the fly.
UlqResult NVidiaVideoEncodingSession::Configure(int32_t frameRateNumerator, int32_t frameRateDenominator,
                                                int32_t averageBitRate, int32_t maximumBitRate, bool reset,
                                                CColorSpec colorSpec) {
  MxScopedLock hold(GetLock());
  const int32_t maxBitRate = NVENCEffectiveMaxBitRate(averageBitRate, maximumBitRate);
  initParams.frameRateNum = static_cast<uint32_t>(frameRateNumerator);
  initParams.frameRateDen = static_cast<uint32_t>(frameRateDenominator);
  const bool hevc = IsHEVC();
  ApplyNVENCColorSpec(colorSpec, hevc ? config.encodeCodecConfig.hevcConfig.hevcVUIParameters
                                      : config.encodeCodecConfig.h264Config.h264VUIParameters);
  traits.mColorSpec = colorSpec;

  const NV_ENCODE_API_FUNCTION_LIST& f = encoder->Functions();
  NVENCSTATUS status = kNVENCSuccess;
  // The state moves on just when the runtime accepts, so after a failed start the next Configure
  // tries to initialize again instead of reconfiguring an encoder that does not exist.
  if (GetState() == sInited) {
    config.rcParams.averageBitRate = static_cast<uint32_t>(averageBitRate);
    config.rcParams.maxBitRate = static_cast<uint32_t>(maxBitRate);
    if (config.rcParams.rateControlMode == kRateControlConstQP) ApplyConstQP(config.rcParams.averageBitRate);
    auto initialize = NVENCEntryAs<NvEncInitializeEncoder_Fn>(f.nvEncInitializeEncoder);
    status = initialize != nullptr ? initialize(encoder->GetHandle(), &initParams) : kNVENCErrUnimplemented;
    if (status == kNVENCSuccess) SetState(sRunning);
  } else {
    // Without the dynamic bit rate capability config keeps its old rates: going from 4,000,000 to
    // 5,000,000 stays at 4,000,000, and the call can still succeed because frame rate and colours
    // are sent anyway.
    if (static_cast<uint32_t>(averageBitRate) != config.rcParams.averageBitRate ||
        static_cast<uint32_t>(maxBitRate) != config.rcParams.maxBitRate) {
      if (config.rcParams.rateControlMode == kRateControlConstQP &&
          encoder->IsCapabilitySupported(kCapsDynamicRateControlModeChange)) {
        ApplyConstQP(static_cast<uint32_t>(averageBitRate));
      }
      if (encoder->IsCapabilitySupported(kCapsDynamicBitRateChange)) {
        config.rcParams.averageBitRate = static_cast<uint32_t>(averageBitRate);
        config.rcParams.maxBitRate = static_cast<uint32_t>(maxBitRate);
      }
    }
    auto reconfigure = NVENCEntryAs<NvEncReconfigureEncoder_Fn>(f.nvEncReconfigureEncoder);
    auto* params = new NV_ENC_RECONFIGURE_PARAMS;
    std::memset(params, 0, sizeof(*params));
    params->version = kNVENCReconfigureParamsVersion;
    // The copy carries the same encodeConfig pointer, so the changes made to config above go along
    // with it.
    params->reInitEncodeParams = initParams;
    params->resetEncoder = reset ? 1 : 0;
    // The next picture becomes an IDR, so a decoder meets the new settings at a point where it can
    // start afresh.
    params->forceIDR = 1;
    status = reconfigure != nullptr ? reconfigure(encoder->GetHandle(), params) : kNVENCErrUnimplemented;
    delete params;
  }

  const char* context = "NVidiaVideoEncodingSession::Configure";
  // Logged whether or not the runtime accepted the call. The rates shown are those held in config,
  // which can differ from the ones the caller asked for.
  GlobalLogPrintf(context, kLogInfo, "NVENC: Codec                                            %s",
                  hevc ? "HEVC" : "H.264");
  GlobalLogPrintf(context, kLogInfo, "NVENC: encoderWidth/Height                              %d x %d",
                  static_cast<int>(initParams.encodeWidth), static_cast<int>(initParams.encodeHeight));
  if (hevc) {
    NV_ENC_CONFIG_HEVC& hevcConfig = config.encodeCodecConfig.hevcConfig;
    GlobalLogPrintf(context, kLogInfo, "NVENC: encodeCodecConfig.hevcConfig.pixelBitDepthMinus8 %d",
                    static_cast<int>(hevcConfig.pixelBitDepthMinus8));
    hevcConfig.pixelBitDepthMinus8 = bufferFormat == static_cast<int32_t>(kBufferFormatP010) ? 2 : 0;
  }
  GlobalLogPrintf(context, kLogInfo, "NVENC: rcParams.rateControlMode                         %d (0-CONSTQP, 1-VBR, 2-CBR)",
                  static_cast<int>(config.rcParams.rateControlMode));
  GlobalLogPrintf(context, kLogInfo, "NVENC: rcParams.averageBitRate                          %d",
                  static_cast<int>(config.rcParams.averageBitRate));
  GlobalLogPrintf(context, kLogInfo, "NVENC: rcParams.maxBitRate                              %d",
                  static_cast<int>(config.rcParams.maxBitRate));
  return MakeNVENCResult(status);
}

// ---------------------------------------------------------------------------
// Buffers

NVENCSTATUS NVidiaVideoEncodingSession::TakeRawSurface(NVidiaRawSurfacePtr& out) {
  // Looks in the pool first, without creating, and makes a new buffer when none is free. The
  // runtime is called under the session's lock. A success without a handle counts as a failure, so
  // kNVENCSuccess means that out is set.
  CRecycledCountedObjectPtr pooled;
  XDVideoEncoderRawFrameStore::Take(pooled, false);
  out = NVidiaRawSurfacePtr(dynamic_cast<NVidiaRawSurface*>(pooled.Get()));
  if (out != nullptr) return kNVENCSuccess;
  MxScopedLock hold(GetLock());
  auto create = NVENCEntryAs<NvEncCreateInputBuffer_Fn>(encoder->Functions().nvEncCreateInputBuffer);
  if (create == nullptr) return kNVENCErrUnimplemented;
  NV_ENC_CREATE_INPUT_BUFFER params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCBufferParamsVersion;
  // The rounded size, the same one the encoder was initialized with and EncodePicture reports for
  // the picture.
  params.width = static_cast<uint32_t>(traits.GetAllocationWidth());
  params.height = static_cast<uint32_t>(traits.GetAllocationHeight());
  params.memoryHeap = kNVENCMemoryHeapSysmemCached;
  params.bufferFmt = InputBufferFormat(bufferFormat);
  const NVENCSTATUS status = create(encoder->GetHandle(), &params);
  if (status != kNVENCSuccess) return status;
  if (params.inputBuffer == nullptr) return kNVENCErrGeneric;
  out = NVidiaRawSurfacePtr(new NVidiaRawSurface(this, params.inputBuffer));
  return kNVENCSuccess;
}

// Works like TakeRawSurface, but with a fixed size that does not depend on the picture.
NVENCSTATUS NVidiaVideoEncodingSession::TakeOutputBuffer(NVidiaOutputBufferPtr& out) {
  CRecycledCountedObjectPtr pooled;
  XDVideoEncoderOutputBufferStore::Take(pooled, false);
  out = NVidiaOutputBufferPtr(dynamic_cast<NVidiaOutputBuffer*>(pooled.Get()));
  if (out != nullptr) return kNVENCSuccess;
  MxScopedLock hold(GetLock());
  auto create = NVENCEntryAs<NvEncCreateBitstreamBuffer_Fn>(encoder->Functions().nvEncCreateBitstreamBuffer);
  if (create == nullptr) return kNVENCErrUnimplemented;
  NV_ENC_CREATE_BITSTREAM_BUFFER params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCBufferParamsVersion;
  params.size = kBitstreamBufferSize;
  params.memoryHeap = kNVENCMemoryHeapSysmemCached;
  const NVENCSTATUS status = create(encoder->GetHandle(), &params);
  if (status != kNVENCSuccess) return status;
  if (params.bitstreamBuffer == nullptr) return kNVENCErrGeneric;
  out = NVidiaOutputBufferPtr(new NVidiaOutputBuffer(this, params.bitstreamBuffer));
  return kNVENCSuccess;
}

NVENCSTATUS NVidiaVideoEncodingSession::TakeCompletionEvent(NVidiaCompletionEventPtr& out) {
  // The first try takes a pooled event. Making a new one registers it with the encoder, which is
  // why the second try holds the lock.
  out = eventStore->Take(false);
  if (out == nullptr) {
    MxScopedLock hold(GetLock());
    out = eventStore->Take(true);
  }
  return out != nullptr ? kNVENCSuccess : kNVENCErrGeneric;
}

// Answered from the rounded traits, so frames made to this spec have the size the encoder expects.
UlqResult NVidiaVideoEncodingSession::GetRawFrameSpec(CAbstractFrameSpec& out) {
  return encoder->GetLink()->MakeRawFrameSpec(out, traits);
}

UlqResult NVidiaVideoEncodingSession::GetInputDest(CAbstractFrameConversion& conversion,
                                                   const CAbstractFrameSpec& wanted, CAbstractFrameStore* store) {
  return encoder->GetLink()->MakeInputDest(conversion, wanted, store, traits);
}

UlqResult NVidiaVideoEncodingSession::GetRawFrame(XDVideoEncoderRawFramePtr& out) {
  out.Clear();
  if (GetState() != sRunning) return MakeNVENCResult(kNVENCErrEncoderNotInitialized);
  if (!IsRawSurfaceFormat(bufferFormat)) return MakeNVENCResult(kNVENCErrUnimplemented);
  NVidiaRawSurfacePtr surface;
  const NVENCSTATUS status = TakeRawSurface(surface);
  if (status != kNVENCSuccess) return MakeNVENCResult(status);
  // The surface is handed out even when it could not be locked; the result then carries the error,
  // and GetPlaneData gives null.
  const UlqResult locked = surface->Lock();
  out = surface;
  return locked;
}

// ---------------------------------------------------------------------------
// Registrations

NVENCSTATUS NVidiaVideoEncodingSession::Register(const CRemoteVideoFrame& frame, void*& registered) {
  registered = nullptr;
  const auto* abstractFrame = dynamic_cast<const CAbstractFrame*>(&frame);
  NVENCInputResource described;
  described.type = 255;
  if (abstractFrame == nullptr || !encoder->GetLink()->DescribeInputResource(described, *abstractFrame)) {
    return kNVENCErrInvalidPtr;
  }
  MxScopedLock hold(GetLock());
  // A resource seen before gets its earlier registration back, so frames that come round from a
  // pool are registered once. The fresh description is dropped then, as the node keeps its own.
  for (Registration* node = registrations; node != nullptr; node = node->next) {
    if (node->resource.SameAs(described)) {
      described.Drop();
      registered = node->registered;
      return kNVENCSuccess;
    }
  }
  auto registerCall = NVENCEntryAs<NvEncRegisterResource_Fn>(encoder->Functions().nvEncRegisterResource);
  NV_ENC_REGISTER_RESOURCE params;
  std::memset(&params, 0, sizeof(params));
  params.version = kNVENCRegisterResourceVersion;
  params.resourceType = described.type;
  params.width = described.width;
  params.height = described.height;
  params.pitch = described.pitch;
  params.subResourceIndex = 0;
  params.resourceToRegister = described.resource;
  params.bufferFormat = 0;
  const NVENCSTATUS status = registerCall != nullptr ? registerCall(encoder->GetHandle(), &params) : kNVENCErrUnimplemented;
  if (status != kNVENCSuccess || params.registeredResource == nullptr) {
    described.Drop();
    return status != kNVENCSuccess ? status : kNVENCErrGeneric;
  }
  // The node takes over the description together with what it holds, which is why this path has no
  // Drop; UnregisterAll does it later.
  registrations = new Registration{described, params.registeredResource, registrations};
  registered = params.registeredResource;
  return kNVENCSuccess;
}

void NVidiaVideoEncodingSession::UnregisterAll() {
  auto unregister = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnregisterResource);
  while (Registration* node = registrations) {
    // The node leaves the list first. The runtime then forgets the resource before Drop lets go of
    // it, so it does not refer to something already released.
    registrations = node->next;
    if (unregister != nullptr) unregister(encoder->GetHandle(), node->registered);
    node->resource.Drop();
    delete node;
  }
}

// ---------------------------------------------------------------------------
// Queueing

NVENCSTATUS NVidiaVideoEncodingSession::EncodePicture(void* inputHandle, NVENCBufferFormat format,
                                                      const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime,
                                                      const CTimeValue& timestamp,
                                                      const CCountedPtr<CBitstreamTag>& tag,
                                                      const UlqTimeout<0>* deadline) {
  if (inputHandle == nullptr) return kNVENCErrGeneric;
  // Entry, output buffer and event are all obtained before the runtime is called. If one cannot be
  // had, no picture has been submitted and there is nothing to undo.
  NVidiaQueuedFramePtr queued = queuedFrameStore->Take(true);
  if (queued == nullptr) return kNVENCErrGeneric;
  NVidiaOutputBufferPtr output;
  NVENCSTATUS status = TakeOutputBuffer(output);
  if (status != kNVENCSuccess) return status;
  NVidiaCompletionEventPtr event;
  status = TakeCompletionEvent(event);
  if (status != kNVENCSuccess) return status;
  auto encode = NVENCEntryAs<NvEncEncodePicture_Fn>(encoder->Functions().nvEncEncodePicture);
  if (encode == nullptr) return kNVENCErrUnimplemented;
  const UlqTimeout<0>& until = DeadlineOf(deadline);
  const bool hevc = IsHEVC();
  for (;;) {
    // Read again on each turn, because another thread may have queued the end of the stream while
    // this one slept between tries.
    if (GetState() != sRunning) return kNVENCErrEncoderNotInitialized;
    NV_ENC_PIC_PARAMS params;
    std::memset(&params, 0, sizeof(params));
    params.version = kNVENCPicParamsVersion;
    params.inputWidth = static_cast<uint32_t>(traits.GetAllocationWidth());
    params.inputHeight = static_cast<uint32_t>(traits.GetAllocationHeight());
    params.inputPitch = params.inputWidth;
    params.inputTimeStamp = static_cast<uint64_t>(timestamp.whole);
    params.inputDuration = 1;
    params.inputBuffer = inputHandle;
    params.outputBitstream = output->GetBitstreamBuffer();
    params.completionEvent = event->GetEvent();
    params.bufferFmt = format;
    params.pictureStruct = kNVENCPicStructFrame;
    if (hevc) {
      params.codecPicParams.hevcPicParams.sliceMode = config.encodeCodecConfig.hevcConfig.sliceMode;
      params.codecPicParams.hevcPicParams.sliceModeData = config.encodeCodecConfig.hevcConfig.sliceModeData;
      params.codecPicParams.hevcPicParams.sliceModeDataUpdate = 1;
    } else {
      params.codecPicParams.h264PicParams.sliceMode = config.encodeCodecConfig.h264Config.sliceMode;
      params.codecPicParams.h264PicParams.sliceModeData = config.encodeCodecConfig.h264Config.sliceModeData;
    }
    status = encode(encoder->GetHandle(), &params);
    if (status == kNVENCSuccess) break;
    // A busy encoder is tried again every 2 ms; another error returns at once. An expired deadline
    // still gets one try, and busy itself is returned when time runs out.
    if (status != kNVENCErrEncoderBusy || !SleepTowards(until, kBusyRetryStep)) return status;
  }
  queued->Fill(frame, timestamp, secondTime, tag);
  queued->inputHandle = inputHandle;
  queued->outputBuffer = output;
  queued->completionEvent = event;
  // The runtime now reads the surface and writes the output buffer, so neither may be picked from
  // its store for another picture. PrepareToRecycle is the counterpart that returns them.
  if (auto* raw = dynamic_cast<NVidiaRawSurface*>(frame.Get())) raw->DetachFromStore();
  output->DetachFromStore();
  MxScopedLock hold(GetLock());
  // False adds the entry at the end. ReceiveOutputBuffer passes true to put one back at the front.
  PutQueuedFrame(queued, false);
  return kNVENCSuccess;
}

UlqResult NVidiaVideoEncodingSession::QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime,
                                                 const CTimeValue& timestamp, const CCountedPtr<CBitstreamTag>& tag,
                                                 const UlqTimeout<0>* deadline) {
  if (GetState() != sRunning) return MakeNVENCResult(kNVENCErrEncoderNotInitialized);
  if (frame == nullptr) return MakeNVENCResult(kNVENCErrInvalidParam);
  NVENCSTATUS status;
  if (auto* raw = dynamic_cast<NVidiaRawSurface*>(frame.Get())) {
    // Another session's buffer belongs to another encoder: its handle means
    // nothing to this one.
    if (raw->GetSession() != this) return MakeNVENCResult(kNVENCErrInvalidParam);
    // The runtime reads the buffer only once it is unlocked.
    raw->Unlock();
    status = EncodePicture(raw->GetInputBuffer(), static_cast<NVENCBufferFormat>(bufferFormat), frame, secondTime,
                           timestamp, tag, deadline);
  } else {
    void* registered = nullptr;
    // A frame that is not one of the session's surfaces is registered once but mapped for each
    // submission. The mapping supplies the handle and the format the encoder is given.
    status = Register(*frame, registered);
    if (status == kNVENCSuccess) {
      const NV_ENCODE_API_FUNCTION_LIST& f = encoder->Functions();
      auto map = NVENCEntryAs<NvEncMapInputResource_Fn>(f.nvEncMapInputResource);
      NV_ENC_MAP_INPUT_RESOURCE params;
      std::memset(&params, 0, sizeof(params));
      params.version = kNVENCMapInputResourceVersion;
      params.registeredResource = registered;
      status = map != nullptr ? map(encoder->GetHandle(), &params) : kNVENCErrUnimplemented;
      if (status == kNVENCSuccess) {
        status = EncodePicture(params.mappedResource, params.mappedBufferFmt, frame, secondTime, timestamp, tag,
                               deadline);
        // Undone here just when the submission failed. After a success the encoder still reads the
        // resource, and ReceiveOutputBuffer unmaps it once the picture is finished.
        if (status != kNVENCSuccess && params.mappedResource != nullptr) {
          if (auto unmap = NVENCEntryAs<NvEncHandleCall_Fn>(f.nvEncUnmapInputResource))
            unmap(encoder->GetHandle(), params.mappedResource);
        }
      }
    }
  }
  // Busy means the retries in EncodePicture ran out of time, so the caller is told about a timeout
  // and may queue the same frame again.
  if (status == kNVENCErrEncoderBusy) return kResultTimedOut;
  return MakeNVENCResult(status);
}

UlqResult NVidiaVideoEncodingSession::QueueEOS(const UlqTimeout<0>* deadline) {
  if (GetState() != sRunning) return MakeNVENCResult(kNVENCErrEncoderNotInitialized);
  NVidiaQueuedFramePtr queued = queuedFrameStore->Take(true);
  if (queued == nullptr) return MakeNVENCResult(kNVENCErrEncoderNotInitialized);
  NVidiaCompletionEventPtr event;
  NVENCSTATUS status = TakeCompletionEvent(event);
  if (status != kNVENCSuccess) return MakeNVENCResult(status);
  auto encode = NVENCEntryAs<NvEncEncodePicture_Fn>(encoder->Functions().nvEncEncodePicture);
  if (encode == nullptr) return MakeNVENCResult(kNVENCErrUnimplemented);
  const UlqTimeout<0>& until = DeadlineOf(deadline);
  for (;;) {
    NV_ENC_PIC_PARAMS params;
    std::memset(&params, 0, sizeof(params));
    params.version = kNVENCPicParamsVersion;
    params.encodePicFlags = kNVENCPicFlagEOS;
    params.completionEvent = event->GetEvent();
    status = encode(encoder->GetHandle(), &params);
    if (status == kNVENCSuccess) break;
    if (status != kNVENCErrEncoderBusy) return MakeNVENCResult(status);
    // The state is still sRunning at this point, so the call can be repeated after a timeout.
    if (!SleepTowards(until, kBusyRetryStep)) return kResultTimedOut;
  }
  // The entry keeps a null inputHandle, and that is how ReceiveOutputBuffer recognises the end of
  // the stream.
  queued->Fill(CRemoteVideoFramePtr(), CTimeValue(0), CTimeValue(0), CCountedPtr<CBitstreamTag>());
  queued->completionEvent = event;
  MxScopedLock hold(GetLock());
  // Set once the runtime has taken the end marker; from then on QueueInput refuses frames. State
  // and entry change under one lock, so the queue is not seen between the two.
  SetState(sTerminating);
  PutQueuedFrame(queued, false);
  return kResultSuccess;
}

UlqResult NVidiaVideoEncodingSession::ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out,
                                                          const UlqTimeout<0>* deadline) {
  out.Clear();
  const UlqTimeout<0>& until = DeadlineOf(deadline);
  for (;;) {
    const int32_t state = GetState();
    // Nothing can have been queued before the encoder is started, so this answers at once without
    // using up the deadline.
    if (state == sInited) return kResultTimedOut;
    if (state == sDone) return kEncoderEndOfStream;
    XDVideoEncoderQueuedFramePtr head;
    {
      // Held just to take the entry and not while waiting, so other threads can go on queueing
      // frames.
      MxScopedLock hold(GetLock());
      head = TakeQueuedFrame(0);
    }
    if (head == nullptr) {
      if (!SleepTowards(until, kEmptyQueuePollStep)) return kResultTimedOut;
      continue;
    }
    auto* queued = static_cast<NVidiaQueuedFrame*>(head.Get());
    if (!WaitNVENCCompletionEvent(queued->completionEvent->GetEvent(), WaitMilliseconds(until))) {
      MxScopedLock hold(GetLock());
      // Put back at the front so that output order is kept; the next call waits on the same event
      // again.
      PutQueuedFrame(head, true);
      return kResultTimedOut;
    }
    if (queued->inputHandle == nullptr) {
      MxScopedLock hold(GetLock());
      // Later calls then return end of stream at the top of the loop, without needing an entry.
      SetState(sDone);
      return kEncoderEndOfStream;
    }
    if (dynamic_cast<NVidiaRawSurface*>(queued->GetInputFrame().Get()) == nullptr) {
      if (auto unmap = NVENCEntryAs<NvEncHandleCall_Fn>(encoder->Functions().nvEncUnmapInputResource))
        unmap(encoder->GetHandle(), queued->inputHandle);
    }
    // Cleared once the mapping is undone, so that it cannot be undone a second time. The refill
    // below drops the input frame but keeps the times and the tag, which are needed for the
    // output.
    queued->inputHandle = nullptr;
    queued->Fill(CRemoteVideoFramePtr(), queued->GetTimestamp(), queued->GetSecondTime(), queued->GetTag());
    NVidiaOutputBufferPtr output = queued->outputBuffer;
    const UlqResult locked = output->Lock();
    if (locked != kResultSuccess) {
      GlobalLogPrintf("NVidiaVideoEncodingSession::ReceiveOutputBuffer", kLogInfo,
                      "Error %x (%s) locking NVENC output buffer.", static_cast<unsigned>(locked), ResultName(locked));
      return locked;
    }
    // Lock left the buffer's old tag and second time in place, which may stem from an earlier
    // picture, so they are replaced by this entry's. The timestamp stays the one the runtime
    // returned.
    output->SetSampleInfo(queued->GetTag(), output->GetTimestamp(), queued->GetSecondTime());
    out = output;
    return kResultSuccess;
  }
}

// Ends the stream if it is running, then receives and discards output until the queue is empty or
// a call returns something other than success, the end of the stream included. It waits without a
// limit, so it can block for as long as the encoder takes. In sInited and sDone it does nothing.
void NVidiaVideoEncodingSession::Abort() {
  if (GetState() == sRunning) QueueEOS(&Unlimited());
  if (GetState() != sTerminating) return;
  while (GetQueuedCount() > 0) {
    XDVideoEncoderOutputBufferPtr unit;
    if (ReceiveOutputBuffer(unit, &Unlimited()) != kResultSuccess) break;
  }
}
