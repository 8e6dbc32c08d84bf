#include "frames/amf/amf_sessions.h"

#include <cmath>
#include <numeric>

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_printers.h"
#include "frames/amf/amf_results.h"
#include "media/graphics_format_map.h"
#include "media/media_trait_names.h"

const CAMFEncoderPropertyNames kAMFH264PropertyNames = {
    {L"AMFVideoEncoderVCE_AVC", L"FrameSize", L"IDRPeriod", L"GOPSize", L"AspectRatio", L"FrameRate",
     L"TargetBitrate", L"PeakBitrate"}};
const CAMFEncoderPropertyNames kAMFHEVCPropertyNames = {
    {L"AMFVideoEncoderHW_HEVC", L"HevcFrameSize", L"HevcGOPSPerIDR", L"HevcGOPSize", L"HevcAspectRatio",
     L"HevcFrameRate", L"HevcTargetBitrate", L"HevcPeakBitrate"}};

namespace {

enum PropertyIndex { kFrameSizeName = 1, kIDRName, kGOPName, kAspectName, kFrameRateName, kBitrateName, kPeakName };

const char* NameOr(AMF_RESULT result, const char* fallback) {
  const char* name = AMFResultName(result);
  return name != nullptr ? name : fallback;
}

AMFVariantStruct Int64Variant(int64_t value) {
  AMFVariantStruct v{};
  v.type = kAMFVariantInt64;
  v.int64Value = value;
  return v;
}

AMFVariantStruct SizeVariant(int32_t width, int32_t height) {
  AMFVariantStruct v{};
  v.type = kAMFVariantSize;
  v.sizeValue = {width, height};
  return v;
}

}  // namespace

void ComputeAMFAspectRatio(const CImageTraits& traits, uint32_t& numerator, uint32_t& denominator) {
  numerator = 1;
  denominator = 1;
  const int64_t area = traits.GetAllocationWidth() * traits.GetAllocationHeight();
  const double scaled = std::trunc(double(area) * traits.mPixelAspectRatio);
  // No size or no pixel aspect leaves nothing to divide: square pixels then.
  if (area <= 0 || !(scaled >= 1.0) || scaled > double(INT64_MAX / 2)) return;
  const int64_t b = int64_t(scaled);
  const int64_t g = std::gcd(b, area);
  const int64_t num = b / g, den = area / g;
  if (num > UINT32_MAX || den > UINT32_MAX) return;
  numerator = uint32_t(num);
  denominator = uint32_t(den);
}

// ---------------------------------------------------------------------------
// Encoding sessions

CAMFEncodingSession::CAMFEncodingSession(const CAMFEncoderPropertyNames& names, const CAMFContextPtr& context,
                                         const CImageTraits& traits, int32_t gopLength)
    : CAMFComponentSession(context, names.names[0], traits), mPropertyNames(&names) {
  constexpr const char* kFunction = "CAMFEncodingSession::CAMFEncodingSession";
  LogPrintf(GetLogger(), kFunction, kLogInfo, "AMF CAMFEncodingSession()");
  const int32_t gop = gopLength < 1 ? 15 : gopLength;
  uint32_t num = 1, den = 1;
  ComputeAMFAspectRatio(traits, num, den);
  CStringBuilder line;
  line << "Starting AMF encoding session: [";
  PrintSessionFields(line);
  line.AppendFormat(64, " DAR:%u/%u GOPLength:%d]", num, den, gopLength);
  LogText(GetLogger(), kFunction, kLogInfo, line);

  const struct {
    int32_t index;
    AMFVariantStruct value;
    const char* operation;
  } kSteps[] = {{kFrameSizeName, SizeVariant(GetInputWidth(), GetInputHeight()), "set size"},
                {kGOPName, Int64Variant(gop), "set GOP length"},
                {kIDRName, Int64Variant(gop), "set IDR period"}};
  for (const auto& step : kSteps) {
    const AMF_RESULT r = GetComponent()->SetProperty(names.names[step.index], step.value);
    if (r != kAMFOk) {
      LogPrintf(GetLogger(), kFunction, kLogError,
                "AMF error %d (%s) in operation %s while starting encoding session.", r, NameOr(r, "(unknown)"),
                step.operation);
      ThrowIfFailed(MakeAMFResult(r));
    }
  }
  AMFVariantStruct aspect{};
  aspect.type = kAMFVariantRatio;
  aspect.ratioValue = {num, den};
  const AMF_RESULT r = GetComponent()->SetProperty(names.names[kAspectName], aspect);
  if (r != kAMFOk) {
    LogPrintf(GetLogger(), kFunction, kLogWarning,
              "AMF error %d setting the aspect ratio, have to rely on the default one.", r);
  }
}

CAMFEncodingSession::~CAMFEncodingSession() {
  // Encoded buffers give their runtime buffers back before the component is
  // terminated.
  CloseOutputStore();
  CloseRawStore();
  Abort();
  XDVideoEncoderOutputBufferStore::EmptyPool();
  XDVideoEncoderRawFrameStore::EmptyPool();
}

AMF_RESULT CAMFEncodingSession::SetInt64(const wchar_t* name, int64_t value) {
  return GetComponent()->SetProperty(name, Int64Variant(value));
}

void CAMFEncodingSession::MakeOutputBuffer(CCountedPtr<XDVideoEncoderOutputBuffer>& out) {
  CCountedPtr<CAMFEncodedBuffer> made;
  XDVideoEncoder* owner = this;
  if (SafeNew(made, owner) != kResultSuccess) {
    out.Clear();
    return;
  }
  out = made;
}

UlqResult CAMFEncodingSession::Configure(int32_t numerator, int32_t denominator, int32_t bitRate,
                                         int32_t maximumBitRate, bool reset, CColorSpec colorSpec) {
  LogPrintf(GetLogger(), "CAMFEncodingSession::Configure", kLogInfo, "AMF Configure session");
  mFrameRate.type = kAMFVariantRate;
  mBitrate.type = kAMFVariantInt64;
  mMaxBitrate.type = kAMFVariantInt64;
  const bool first = GetState() == sInited;
  const char* failed = nullptr;
  AMF_RESULT result = kAMFOk;
  if (first || uint32_t(numerator) != mFrameRate.rateValue.num || uint32_t(denominator) != mFrameRate.rateValue.den) {
    if (numerator <= 0 || denominator <= 0) return MakeAMFResult(kAMFFail);
    mFrameRate.rateValue = {uint32_t(numerator), uint32_t(denominator)};
    mFrameDuration = CTimeValue(int64_t(90000)) / int64_t(numerator) * int64_t(denominator);
    result = GetComponent()->SetProperty(mPropertyNames->names[kFrameRateName], mFrameRate);
    if (result != kAMFOk) failed = "set frame rate";
  }
  if (failed == nullptr && (first || bitRate != mBitrate.int64Value)) {
    mBitrate.int64Value = bitRate;
    result = GetComponent()->SetProperty(mPropertyNames->names[kBitrateName], mBitrate);
    if (result != kAMFOk) failed = "set bitrate";
  }
  const int64_t peak = maximumBitRate > 0 ? maximumBitRate : int64_t(std::trunc(1.5 * double(mBitrate.int64Value)));
  if (failed == nullptr && (first || peak != mMaxBitrate.int64Value)) {
    mMaxBitrate.int64Value = peak;
    result = GetComponent()->SetProperty(mPropertyNames->names[kPeakName], mMaxBitrate);
    if (result != kAMFOk) failed = "set max bitrate";
  }
  CStringBuilder line;
  line << "Configuring AMF encoding session: [FrameRate:";
  PrintAMFVariant(line, mFrameRate) << " Bitrate:";
  PrintAMFVariant(line, mBitrate) << " MaxBitrate:";
  PrintAMFVariant(line, mMaxBitrate) << " Reset:" << (reset ? "true" : "false") << " ColorSpec:";
  AppendColorSpec(line, colorSpec, false);
  line << "]";
  LogText(GetLogger(), "CAMFEncodingSession::Configure", kLogInfo, line);
  if (failed == nullptr) return CAMFComponentSession::Configure(reset);
  LogPrintf(GetLogger(), "CAMFEncodingSession::Configure", kLogError, "AMF error %d (%s) in operation %s.", result,
            NameOr(result, "unknown"), failed);
  return MakeAMFResult(result);
}

UlqResult CAMFEncodingSession::ReceiveOutputBuffer(XDVideoEncoderOutputBufferPtr& out,
                                                   const UlqTimeout<0>* deadline) {
  out.Clear();
  CRecycledCountedObjectPtr object;
  XDVideoEncoderOutputBufferStore::Take(object, true);
  CCountedPtr<CAMFEncodedBuffer> buffer(dynamic_cast<CAMFEncodedBuffer*>(object.Get()));
  if (buffer == nullptr) return kResultOutOfMemory;
  amf::AMFData* data = nullptr;
  XDVideoEncoderQueuedFramePtr queued;
  UlqResult result = ReceiveOutput(data, queued, deadline);
  if (result == kResultSuccess) {
    if (amf::AMFBuffer* bytes = AsAMFBuffer(data)) {
      buffer->Fill(bytes, queued->GetSecondTime(), queued->GetTimestamp(), queued->GetTag());
      out = buffer;
    } else {
      LogPrintf(GetLogger(), "CAMFEncodingSession::ReceiveOutputBuffer", kLogError,
                "AMF error: returned output data for ID %lld is not a buffer.",
                static_cast<long long>(queued->GetSequence()));
      data->Release();
      result = MakeAMFResult(kAMFFail);
    }
  }
  return result;
}

void CAMFEncodingSession::PrintEncodingFields(CStringBuilder& text) const {
  PrintSessionFields(text);
  text << " FrameRate:";
  PrintAMFVariant(text, mFrameRate) << " Bitrate:";
  PrintAMFVariant(text, mBitrate) << " MaxBitrate:";
  PrintAMFVariant(text, mMaxBitrate);
}

void CAMFEncodingSession::PrintAs(CStringBuilder& text, const char* className) const {
  text << "[" << className << ":" << "(" << className << " const";
  text.AppendFormat(32, " *) %p", static_cast<const void*>(this));
  text << " ";
  PrintEncodingFields(text);
  text << "]";
}

void CAMFEncodingSession::Print(CStringBuilder& text) const { PrintAs(text, "CAMFEncodingSession"); }

CAMFEncodingSessionH264::CAMFEncodingSessionH264(const CAMFContextPtr& context, const CImageTraits& traits,
                                                 int32_t profile, int32_t level, int32_t scanType, int32_t rateControl,
                                                 int32_t bFrames, int32_t gopLength, int32_t)
    : CAMFEncodingSession(kAMFH264PropertyNames, context, traits, gopLength) {
  constexpr const char* kFunction = "CAMFEncodingSessionH264::CAMFEncodingSessionH264";
  CStringBuilder line;
  line << "Starting AMF H.264 encoding session: [Profile:" << AMFH264ProfileName(profile) << " Level:" << level
       << " ScanType:" << AMFScanTypeName(scanType) << " BFrames:" << bFrames
       << " BitrateMode:" << AMFH264RateControlName(rateControl) << "]";
  LogText(GetLogger(), kFunction, kLogInfo, line);
  const struct {
    const wchar_t* name;
    int64_t value;
    bool set;
    const char* operation;
  } kSteps[] = {{L"Profile", profile, true, "set profile"},
                {L"ProfileLevel", level, level > 0, "set level"},
                {L"ScanType", scanType, true, "set scan type"},
                {L"RateControlMethod", rateControl, true, "set rate control method"},
                {L"HeaderInsertionSpacing", gopLength < 1 ? 15 : gopLength, true, "set header spacing"}};
  for (const auto& step : kSteps) {
    if (!step.set) continue;
    const AMF_RESULT r = SetInt64(step.name, step.value);
    if (r != kAMFOk) {
      LogPrintf(GetLogger(), kFunction, kLogError,
                "AMF error %d (%s) in operation %s while starting H.264 encoding session.", r, NameOr(r, "(unknown)"),
                step.operation);
      ThrowIfFailed(MakeAMFResult(r));
    }
  }
}

CAMFEncodingSessionH264::CAMFEncodingSessionH264(const CAMFContextPtr& context, const CImageTraits& traits,
                                                 AMF_VIDEO_ENCODER_PROFILE_ENUM profile, int32_t level,
                                                 AMF_VIDEO_ENCODER_SCANTYPE_ENUM scanType,
                                                 AMF_VIDEO_ENCODER_RATE_CONTROL_METHOD_ENUM rateControl,
                                                 int32_t bFrames, int32_t gopLength, int32_t unused)
    : CAMFEncodingSessionH264(context, traits, int32_t(profile), level, int32_t(scanType), int32_t(rateControl),
                              bFrames, gopLength, unused) {}

CAMFEncodingSessionH264::~CAMFEncodingSessionH264() { Abort(); }

void CAMFEncodingSessionH264::Print(CStringBuilder& text) const { PrintAs(text, "CAMFEncodingSessionH264"); }

CAMFEncodingSessionH265::CAMFEncodingSessionH265(const CAMFContextPtr& context, const CImageTraits& traits,
                                                 int32_t tier, int32_t level, int32_t rateControl, int32_t gopLength)
    : CAMFEncodingSession(kAMFHEVCPropertyNames, context, traits, gopLength) {
  constexpr const char* kFunction = "CAMFEncodingSessionH265::CAMFEncodingSessionH265";
  CStringBuilder line;
  line << "Starting AMF H.265 encoding session: [Tier:" << AMFHEVCTierName(tier) << " Level:"
       << AMFHEVCLevelName(level) << " BitrateMode:" << AMFHEVCRateControlName(rateControl) << "]";
  LogText(GetLogger(), kFunction, kLogInfo, line);
  const struct {
    const wchar_t* name;
    int64_t value;
    bool set;
    const char* operation;
  } kSteps[] = {{L"HevcTier", tier, true, "set profile"},
                {L"HevcProfileLevel", level, level > 0, "set level"},
                {L"HevcRateControlMethod", rateControl, true, "set rate control method"}};
  for (const auto& step : kSteps) {
    if (!step.set) continue;
    const AMF_RESULT r = SetInt64(step.name, step.value);
    if (r != kAMFOk) {
      LogPrintf(GetLogger(), kFunction, kLogError,
                "AMF error %d (%s) in operation %s while starting H.265 encoding session.", r, NameOr(r, "(unknown)"),
                step.operation);
      ThrowIfFailed(MakeAMFResult(r));
    }
  }
}

CAMFEncodingSessionH265::CAMFEncodingSessionH265(const CAMFContextPtr& context, const CImageTraits& traits,
                                                 AMF_VIDEO_ENCODER_HEVC_TIER_ENUM tier,
                                                 AMF_VIDEO_ENCODER_LEVEL_ENUM level,
                                                 AMF_VIDEO_ENCODER_HEVC_RATE_CONTROL_METHOD_ENUM rateControl,
                                                 int32_t gopLength)
    : CAMFEncodingSessionH265(context, traits, int32_t(tier), int32_t(level), int32_t(rateControl), gopLength) {}

CAMFEncodingSessionH265::~CAMFEncodingSessionH265() { Abort(); }

void CAMFEncodingSessionH265::Print(CStringBuilder& text) const { PrintAs(text, "CAMFEncodingSessionH265"); }

// ---------------------------------------------------------------------------
// Conversion session

CAMFConversionSession::CAMFConversionSession(const CAMFContextPtr& context, int32_t memoryType,
                                             const CImageTraits& inputTraits, const CImageTraits& outputTraits,
                                             int32_t colorProfile)
    : CAMFComponentSession(context, L"AMFVideoConverter", inputTraits),
      mOutputTraits(outputTraits),
      mMemoryType(Int64Variant(memoryType)),
      mColorProfile(Int64Variant(colorProfile)) {
  constexpr const char* kFunction = "CAMFConversionSession::CAMFConversionSession";
  const AMFVariantStruct size = SizeVariant(GetOutputWidth(), GetOutputHeight());
  CStringBuilder line;
  line << "Starting AMF conversion session: [";
  PrintSessionFields(line);
  line << " MemoryType:" << AMFMemoryTypeName(memoryType) << " OutputFormat:" << AMFSurfaceFormatName(GetOutputFormat())
       << " OutputSize:";
  PrintAMFVariant(line, size) << " ColorProfile:" << AMFColorProfileName(colorProfile) << "]";
  LogText(GetLogger(), kFunction, kLogInfo, line);
  const struct {
    const wchar_t* name;
    AMFVariantStruct value;
    bool set;
    const char* operation;
  } kSteps[] = {{L"MemoryType", mMemoryType, true, "set output memory type"},
                {L"OutputFormat", Int64Variant(GetOutputFormat()), true, "set output format"},
                {L"OutputSize", size, true, "set output size"},
                {L"ColorProfile", mColorProfile, colorProfile != -1, "set color profile"}};
  for (const auto& step : kSteps) {
    if (!step.set) continue;
    const AMF_RESULT r = GetComponent()->SetProperty(step.name, step.value);
    if (r != kAMFOk) {
      LogPrintf(GetLogger(), kFunction, kLogError,
                "AMF error %d (%s) in operation %s while starting conversion session.", r, NameOr(r, "unknown"),
                step.operation);
      ThrowIfFailed(MakeAMFResult(r));
    }
  }
}

CAMFConversionSession::CAMFConversionSession(const CAMFContextPtr& context, amf::AMF_MEMORY_TYPE memoryType,
                                             const CImageTraits& inputTraits, const CImageTraits& outputTraits,
                                             AMF_VIDEO_CONVERTER_COLOR_PROFILE_ENUM colorProfile)
    : CAMFConversionSession(context, int32_t(memoryType), inputTraits, outputTraits, int32_t(colorProfile)) {}

CAMFConversionSession::~CAMFConversionSession() { Abort(); }

int32_t CAMFConversionSession::GetOutputFormat() const {
  return int32_t(AMFSurfaceFormatFromImageFormat(mOutputTraits.GetImageFormat(), true));
}

int32_t CAMFConversionSession::GetOutputWidth() const {
  const int64_t w = mOutputTraits.GetPlaneAllocationWidth(0), h = mOutputTraits.GetPlaneAllocationHeight(0);
  return w > 0 && h > 0 && w <= INT32_MAX ? int32_t(w) : GetInputWidth();
}

int32_t CAMFConversionSession::GetOutputHeight() const {
  const int64_t w = mOutputTraits.GetPlaneAllocationWidth(0), h = mOutputTraits.GetPlaneAllocationHeight(0);
  return w > 0 && h > 0 && h <= INT32_MAX ? int32_t(h) : GetInputHeight();
}

UlqResult CAMFConversionSession::Configure(bool reinitialise) {
  LogPrintf(GetLogger(), "CAMFConversionSession::Configure", kLogInfo, "Configuring AMF conversion session: [Reset:%s]",
            reinitialise ? "true" : "false");
  return CAMFComponentSession::Configure(reinitialise);
}

UlqResult CAMFConversionSession::ReceiveOutputFrame(CAbstractFramePtr& frame, const UlqTimeout<0>* deadline,
                                                    CTimeValue* secondTime, CTimeValue* timestamp,
                                                    CCountedPtr<CBitstreamTag>* tag) {
  amf::AMFData* data = nullptr;
  XDVideoEncoderQueuedFramePtr queued;
  const UlqResult result = ReceiveOutput(data, queued, deadline);
  if (result != kResultSuccess) return result;
  amf::AMFSurface* surface = AsAMFSurface(data);
  if (surface == nullptr) {
    LogPrintf(GetLogger(), "CAMFConversionSession::ReceiveOutputFrame", kLogError,
              "AMF error: returned output data for ID %lld is not a surface.",
              static_cast<long long>(queued->GetSequence()));
    data->Release();
    return MakeAMFResult(kAMFFail);
  }
  const int32_t memory = surface->GetMemoryType();
  const CAbstractFrameSubtype subtype = memory == kAMFMemoryDX9    ? kFrameSubtypeAMFD3D9Aliased
                                        : memory == kAMFMemoryDX11 ? kFrameSubtypeAMFD3D11Aliased
                                                                   : kFrameSubtypeDefault;
  // Output traits without a size convert at the input size (as the
  // converter was told): a frame of no size could not be made.
  CImageTraits traits = mOutputTraits;
  if (traits.GetWidth() <= 0 || traits.GetHeight() <= 0) {
    traits.SetSize(GetInputTraits().GetWidth(), GetInputTraits().GetHeight());
  }
  const CAbstractFrameSpec spec(kFrameTypeAMF, GetContext()->GetAdapterID().Get(), traits, kMapModeTarget, subtype);
  CAMFFramePtr made;
  const UlqResult code = SafeNew(made, GetContext(), spec, surface);
  if (code != kResultSuccess) {
    LogPrintf(GetLogger(), "CAMFConversionSession::ReceiveOutputFrame", kLogError,
              "AMF error %d (%s) constructing output frame.", static_cast<int32_t>(code), ResultName(code));
    surface->Release();
    return code;
  }
  if (secondTime != nullptr) *secondTime = queued->GetSecondTime();
  if (timestamp != nullptr) *timestamp = queued->GetTimestamp();
  if (tag != nullptr) *tag = queued->GetTag();
  frame = CAbstractFramePtr(made.Get());
  return kResultSuccess;
}

void CAMFConversionSession::Print(CStringBuilder& text) const {
  text << "[CAMFConversionSession:" << "(" << "CAMFConversionSession const";
  text.AppendFormat(32, " *) %p", static_cast<const void*>(this));
  text << " ";
  PrintSessionFields(text);
  text << " OutputFormat:" << AMFSurfaceFormatName(GetOutputFormat()) << " MemoryType:";
  PrintAMFVariant(text, mMemoryType) << " OutputSize:";
  PrintAMFVariant(text, SizeVariant(GetOutputWidth(), GetOutputHeight())) << " ColorProfile:";
  PrintAMFVariant(text, mColorProfile) << "]";
}
