#include "frames/amf/amf_component_session.h"

#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_printers.h"
#include "frames/amf/amf_results.h"
#include "media/graphics_format_map.h"
#include "sockets/core/socket_result.h"

namespace {

constexpr int64_t kInputRetryStep = 2000000;   // 2 ms
constexpr int64_t kOutputRetryStep = 5000000;  // 5 ms

// Sleeps the shorter of step and the time left; false (without sleeping)
// when no time is left.
bool SleepBeforeRetry(const UlqTimeout<0>* deadline, int64_t step) {
  const int64_t until = deadline != nullptr ? deadline->deadline : kClockForever;
  if (until == kClockForever) {
    SleepShorterOf(-1, step);
    return true;
  }
  if (until <= UTimeBase::Now()) return false;
  SleepShorterOf(until, step);
  return true;
}

const char* NameOrUnknown(AMF_RESULT result) {
  const char* name = AMFResultName(result);
  return name != nullptr ? name : "unknown";
}

CAMFFrame* AsAMFFrame(CRemoteVideoFrame* frame) { return dynamic_cast<CAMFFrame*>(frame); }

}  // namespace

CAMFComponentSession::CAMFComponentSession(const CAMFContextPtr& context, const wchar_t* componentId,
                                           const CImageTraits& traits)
    : XDVideoEncoder(context != nullptr ? context->GetLogger() : CRelayLoggerPtr()),
      mContext(context),
      mTraits(traits),
      mQueuedFrameStore(new TRecycledCountedObjectStore<XDVideoEncoderQueuedFrame>(nullptr)) {
  if (mContext == nullptr || mContext->GetLibrary() == nullptr) ThrowIfFailed(kResultPointer);
  AMF_RESULT result = mContext->GetLibrary()->CreateComponent(mContext->GetAMFContext(), componentId, &mComponent);
  if (result == kAMFOk && mComponent == nullptr) result = kAMFFail;
  if (result != kAMFOk) {
    LogPrintf(GetLogger(), "CAMFComponentSession::CAMFComponentSession", kLogError,
              "AMF error %d (%s) creating component.", result, NameOrUnknown(result));
    ThrowIfFailed(MakeAMFResult(result));
  }
}

CAMFComponentSession::~CAMFComponentSession() {
  Abort();
  if (mComponent != nullptr) {
    mComponent->Terminate();
    mComponent->Release();
    mComponent = nullptr;
  }
  mQueuedFrameStore.Clear();
  mContext.Clear();
}

int32_t CAMFComponentSession::GetInputWidth() const { return int32_t(mTraits.GetPlaneAllocationWidth(0)); }

int32_t CAMFComponentSession::GetInputHeight() const { return int32_t(mTraits.GetPlaneAllocationHeight(0)); }

int32_t CAMFComponentSession::GetInputFormat() const {
  return int32_t(AMFSurfaceFormatFromImageFormat(mTraits.GetImageFormat(), true));
}

UlqResult CAMFComponentSession::Configure(bool reinitialise) {
  LogPrintf(GetLogger(), "CAMFComponentSession::Configure", kLogInfo, "Init amf::AMFComponentPtr with (%dx%d)",
            GetInputWidth(), GetInputHeight());
  const int32_t state = GetState();
  AMF_RESULT result = kAMFOk;
  if (state != sInited) {
    if (!reinitialise) return kResultSuccess;
    result = mComponent->ReInit(GetInputWidth(), GetInputHeight());
    if (result == kAMFOk) return kResultSuccess;
  } else {
    result = mComponent->Init(GetInputFormat(), GetInputWidth(), GetInputHeight());
    if (result == kAMFOk) {
      SetState(sRunning);
      return kResultSuccess;
    }
  }
  LogPrintf(GetLogger(), "CAMFComponentSession::Configure", kLogError, "AMF error %d (%s) %s component.", result,
            NameOrUnknown(result), state == sRunning ? "reiniting" : "initing");
  return MakeAMFResult(result);
}

UlqResult CAMFComponentSession::QueueInput(const CRemoteVideoFramePtr& frame, const CTimeValue& secondTime,
                                           const CTimeValue& timestamp, const CCountedPtr<CBitstreamTag>& tag,
                                           const UlqTimeout<0>* deadline) {
  CAMFFrame* amfFrame = AsAMFFrame(frame.Get());
  amf::AMFSurface* surface = amfFrame != nullptr ? amfFrame->GetSurface() : nullptr;
  XDVideoEncoderQueuedFramePtr queued = surface != nullptr ? mQueuedFrameStore->Take(true) : nullptr;
  if (queued == nullptr) return MakeAMFResult(kAMFInvalidDataType);
  if (timestamp > CTimeValue(0) && mFrameDuration > CTimeValue(0)) surface->SetDuration(mFrameDuration.whole);
  queued->Fill(frame, timestamp, secondTime, tag);
  PutQueuedFrame(queued, false);
  const UlqResult result = QueueInput(queued, deadline);
  if (result < 0) TakeQueuedFrame(queued->GetSequence());
  return result;
}

UlqResult CAMFComponentSession::QueueInput(const XDVideoEncoderQueuedFramePtr& queued,
                                           const UlqTimeout<0>* deadline) {
  CAMFFrame* amfFrame = queued != nullptr ? AsAMFFrame(queued->GetInputFrame().Get()) : nullptr;
  amf::AMFSurface* surface = amfFrame != nullptr ? amfFrame->GetSurface() : nullptr;
  if (GetState() != sRunning || surface == nullptr) return MakeAMFResult(kAMFFail);
  AMFVariantStruct id{};
  id.type = kAMFVariantInt64;
  id.int64Value = queued->GetSequence();
  AMF_RESULT result = surface->SetProperty(kAMFQueuedFrameIdProperty, id);
  if (result != kAMFOk) return MakeAMFResult(result);
  result = mComponent->SubmitInput(surface);
  while (result == kAMFInputFull) {
    if (GetState() != sRunning) {
      LogPrintf(GetLogger(), "CAMFComponentSession::QueueInput", kLogWarning,
                "amf::AMFComponent::SubmitInput() returned AMF_INPUT_FULL -> abort (reason: not running)");
      return kEncoderWrongState;
    }
    if (!SleepBeforeRetry(deadline, kInputRetryStep)) {
      LogPrintf(GetLogger(), "CAMFComponentSession::QueueInput", kLogVerbose, "QueueInput() timeout reached.");
      return kSocketTimedOut;
    }
    result = mComponent->SubmitInput(surface);
  }
  return MakeAMFResult(result);
}

UlqResult CAMFComponentSession::QueueEOS(const UlqTimeout<0>* deadline) {
  {
    MxScopedLock hold(GetLock());
    if (GetState() != sRunning) return kEncoderWrongState;
    SetState(sTerminating);
  }
  AMF_RESULT result = mComponent->Drain();
  while (result == kAMFInputFull) {
    if (GetState() != sTerminating) {
      LogPrintf(GetLogger(), "CAMFComponentSession::QueueEOS", kLogWarning,
                "amf::AMFComponent::SubmitInput() returned AMF_INPUT_FULL -> abort (reason: not terminating)");
      return kEncoderWrongState;
    }
    if (!SleepBeforeRetry(deadline, kInputRetryStep)) {
      LogPrintf(GetLogger(), "CAMFComponentSession::QueueEOS", kLogVerbose, "QueueEOS() timeout reached.");
      return kSocketTimedOut;
    }
    result = mComponent->Drain();
  }
  return MakeAMFResult(result);
}

void CAMFComponentSession::Abort() {
  LogPrintf(GetLogger(), "CAMFComponentSession::Abort", kLogInfo, "Abort()");
  if (GetState() == sRunning) QueueEOS(nullptr);
}

UlqResult CAMFComponentSession::ReceiveOutput(amf::AMFData*& data, XDVideoEncoderQueuedFramePtr& queued,
                                              const UlqTimeout<0>* deadline) {
  if (data != nullptr) return kResultPointer;
  if (GetState() == sInited) return kEncoderWrongState;
  if (GetState() == sDone) return kEncoderEndOfStream;
  for (;;) {
    const AMF_RESULT result = mComponent->QueryOutput(&data);
    if (result == kAMFEof) {
      if (data != nullptr) data->Release();
      data = nullptr;
      MxScopedLock hold(GetLock());
      SetState(sDone);
      return kEncoderEndOfStream;
    }
    if (result == kAMFWrongState || result == kAMFRepeat) {
      if (data != nullptr) data->Release();
      data = nullptr;
      if (!SleepBeforeRetry(deadline, kOutputRetryStep)) return kSocketTimedOut;
      continue;
    }
    if (result != kAMFOk) {
      if (data != nullptr) data->Release();
      data = nullptr;
      const UlqResult code = MakeAMFResult(result);
      LogPrintf(GetLogger(), "CAMFComponentSession::ReceiveOutput", kLogError, "Error %d (%s) querying output.",
                static_cast<int32_t>(code), ResultName(code));
      return code;
    }
    if (data == nullptr) return kResultUnexpected;
    break;
  }
  AMFVariantStruct id{};
  const AMF_RESULT read = data->GetProperty(kAMFQueuedFrameIdProperty, &id);
  if (read != kAMFOk || id.type != kAMFVariantInt64) {
    const UlqResult code = MakeAMFResult(read);
    LogPrintf(GetLogger(), "CAMFComponentSession::ReceiveOutput", kLogError, "Error %d (%s) retrieving ID.",
              static_cast<int32_t>(code), ResultName(code));
    data->Release();
    data = nullptr;
    return read != kAMFOk ? code : kResultFail;
  }
  XDVideoEncoderQueuedFramePtr found = TakeQueuedFrame(id.int64Value);
  if (found == nullptr) {
    LogPrintf(GetLogger(), "CAMFComponentSession::ReceiveOutput", kLogError, "Retrieved ID (%lld) not found in queue.",
              static_cast<long long>(id.int64Value));
    data->Release();
    data = nullptr;
    return kResultFail;
  }
  queued = found;
  return kResultSuccess;
}

UlqResult CAMFComponentSession::GetRawFrameSpec(CAbstractFrameSpec& out) {
  const int32_t memory = mContext->GetNativeMemoryType();
  const CAbstractFrameType type = memory == kAMFMemoryDX9 || memory == 8 ? kFrameTypeDirect3D9 : kFrameTypeDirect3D11;
  out = CAbstractFrameSpec(type, mContext->GetAdapterID().Get(), mTraits, kMapModeReadWrite, kFrameSubtypeDefault);
  return kResultSuccess;
}

UlqResult CAMFComponentSession::GetInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                             CAbstractFrameStore* store) {
  conversion = CAbstractFrameConversion();
  CAbstractFrameSubtype subtype = kFrameSubtypeAny;
  CAbstractAdapterID* wantedAdapter = wanted.GetAdapterID().Get();
  const CAbstractAdapterIDPtr own = mContext->GetAdapterID();
  if (wantedAdapter == nullptr || wantedAdapter->GetManufacturer() == kGPUManufacturerCPU ||
      (own != nullptr && own->IsSameAdapter(wantedAdapter))) {
    switch (wanted.GetFrameType()) {
      case kFrameTypeDirect3D9: subtype = kFrameSubtypeAMFD3D9Aliased; break;
      case kFrameTypeDirect3D11: subtype = kFrameSubtypeAMFD3D11Aliased; break;
      case kFrameTypeAMF: subtype = wanted.GetSubtype(); break;
      default: break;
    }
  }
  if (subtype == kFrameSubtypeAny) {
    if (mContext->GetNativeMemoryType() == kAMFMemoryDX9) subtype = kFrameSubtypeAMFD3D9Aliased;
    if (mContext->GetNativeMemoryType() == kAMFMemoryDX11) subtype = kFrameSubtypeAMFD3D11Aliased;
  }
  conversion.mDest.mSpec = CAbstractFrameSpec(kFrameTypeAMF, own.Get(), mTraits, kMapModeTarget, subtype);
  constexpr CImageTraitsMatchRules kRules{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, MatchEqualOrEitherUnset};
  if (!wanted.Matches(conversion.mDest.mSpec, true, kRules)) return kResultSuccess;
  conversion.mDest.mStore = CAbstractFrameStorePtr(store);
  return kEncoderQueueAsIs;
}

void CAMFComponentSession::Print(CStringBuilder& text) const {
  text << "[CAMFComponentSession:" << "(" << "CAMFComponentSession const";
  text.AppendFormat(32, " *) %p", static_cast<const void*>(this));
  text << " ";
  PrintSessionFields(text);
  text << "]";
}

void CAMFComponentSession::PrintSessionFields(CStringBuilder& text) const {
  PrintFields(text);
  text << " Size:";
  AMFVariantStruct size{};
  size.type = kAMFVariantSize;
  size.sizeValue = {GetInputWidth(), GetInputHeight()};
  PrintAMFVariant(text, size) << " InputFormat:";
  AppendAMFName(text, AMFSurfaceFormatName, GetInputFormat());
}

CAMFEncodedBuffer::CAMFEncodedBuffer(XDVideoEncoder* owner) : XDVideoEncoderOutputBuffer(owner) {}

void CAMFEncodedBuffer::Fill(amf::AMFBuffer* buffer, const CTimeValue& secondTime, const CTimeValue& timestamp,
                             const CCountedPtr<CBitstreamTag>& tag) {
  if (IsLocked()) {
    // The reference was handed over: dropping it silently would leak the
    // runtime's buffer.
    if (buffer != nullptr) buffer->Release();
    return;
  }
  mAMFBuffer = buffer;
  const int64_t size = buffer != nullptr ? buffer->GetSize() : 0;
  SetLockedData(buffer != nullptr ? static_cast<const uint8_t*>(buffer->GetNative()) : nullptr,
                size > 0 && size <= int64_t(UINT32_MAX) ? uint32_t(size) : 0);
  SetSampleInfo(tag, timestamp, secondTime);
}

UlqResult CAMFEncodedBuffer::Unlock() {
  if (!IsLocked()) return kResultSuccess;
  if (mAMFBuffer != nullptr) mAMFBuffer->Release();
  mAMFBuffer = nullptr;
  return XDVideoEncoderOutputBuffer::Unlock();
}
