/*
 * Changes the pixel format of AMF frames by sending them through a converter session. A node
 * checks its operation kind and its frames, then calls ConvertAMFToAMF, which chooses the output
 * memory, takes a processor from the converter's cache or makes one, runs it and gives it back.
 * The processor queues one input and waits for one output. The factories price a conversion and
 * build its node, while the span modifier adds intermediate kinds to a search.
 */
#include "frames/amf/amf_conversion.h"

#include <exception>

#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "frames/frame_results.h"

namespace {

constexpr char kNodeName[] = "AMFToAMFBlitConstruct";
constexpr uint32_t kConstruct = 2;
constexpr uint32_t kBlit = 2;
constexpr uint32_t kFactoryTransformCaps = 0x00010001;
constexpr int32_t kFactoryCost = 50;

// Nothing here deletes the object, and a failed creation ends the process, so callers need no null
// check.
template <class T, class... Args>
T* MakeForever(Args&&... args) {
  T* object = nullptr;
  if (SafeNewRaw(&object, std::forward<Args>(args)...) != kResultSuccess) std::terminate();
  return object;
}

// The arguments arrive as a source pair and a destination pair, but the factory takes both
// subtypes first and then both formats. All four are int32_t, so a swapped pair would still
// compile.
AMFToAMFBlitConstructFactory* MakeFactory(int32_t sourceSubtype, int32_t sourceFormat, int32_t destSubtype,
                                          int32_t destFormat) {
  return MakeForever<AMFToAMFBlitConstructFactory>(kNodeName, kConstruct, kBlit, int32_t{kFrameTypeAMF},
                                                   int32_t{kFrameTypeAMF}, sourceSubtype, destSubtype, sourceFormat,
                                                   destFormat, 0u, 0u, kFactoryTransformCaps, kFactoryCost);
}

// NV12 and BGRA anywhere; RGBA only on a Direct3D 11 alias.
bool ConvertibleFormat(const CAbstractFrameSpec& spec) {
  // Traits are read without a test here; GetCost turns away specs without traits before it calls
  // this.
  const int32_t format = spec.GetTraits().GetFormatId();
  return format == kFormatNV12 || format == kFormatBGRA ||
         (format == kFormatRGBA && spec.GetSubtype() == kFrameSubtypeAMFD3D11Aliased);
}

}  // namespace

// ---- The processor

CAMFConversionProcessor::CAMFConversionProcessor(bool dx11, const CImageTraits& sourceTraits,
                                                 const CImageTraits& destTraits, const CAMFContextPtr& device,
                                                 const CCountedPtr<CAbstractFrameConverter>& converter)
    : CAbstractConversionProcessor(kAMFMemoryDX9 + (dx11 ? 1 : 0), sourceTraits, destTraits, device.Get()) {
  mOwner = converter;
  // The session gets the same kind as the base class: DX9 is 2, and dx11 adds 1 to give 3.
  // ConvertAMFToAMF asks the cache for that same value, so the two calculations must stay in step.
  ThrowIfFailed(SafeNew(mSession, device, int32_t{kAMFMemoryDX9 + (dx11 ? 1 : 0)}, sourceTraits, destTraits,
                        int32_t{-1}));
  // Configuring here lets Perform queue a frame at once. A failure throws, so no half-configured
  // processor is left behind.
  ThrowIfFailed(mSession->Configure(true));
}

CAMFConversionProcessor::~CAMFConversionProcessor() { mSession.Clear(); }

// Queues the input without a time limit, then waits for the output under the caller's deadline.
// The destination spec goes unread because the traits given at construction already describe the
// output.
UlqResult CAMFConversionProcessor::Perform(const CAbstractFramePtr& source, const CAbstractFrameSpec&,
                                           CAbstractFramePtr& dest, const UlqTimeout<0>* deadline) {
  if (dest != nullptr) return kResultInvalidArg;
  const UlqTimeout<0> forever = UlqTimeout<0>::Forever();
  UlqResult result = mSession->QueueInput(CRemoteVideoFramePtr(source.Get()), CTimeValue(0), CTimeValue(0),
                                          CCountedPtr<CBitstreamTag>(), &forever);
  if (result != kResultSuccess) return result;
  CAbstractFramePtr received;
  result = mSession->ReceiveOutputFrame(received, deadline, nullptr, nullptr, nullptr);
  if (result != kResultSuccess) return result;
  auto* frame = dynamic_cast<CAMFFrame*>(received.Get());
  if (frame == nullptr) return kResultFail;
  const auto* sourceFrame = dynamic_cast<const CAMFFrame*>(source.Get());
  // dest is filled before the check below, so a caller that gets kResultUnexpected still holds the
  // returned frame. The earlier failures leave dest empty.
  dest = received;
  // Surfaces are compared, not frame objects, because two frames can wrap the same surface.
  if (sourceFrame != nullptr && frame->GetSurface() == sourceFrame->GetSurface()) {
    // The converter handed back its input: no conversion took place. The
    // source device's logger is told, as of a broken protocol.
    if (source->GetDevice() != nullptr && source->GetDevice()->GetLogger() != nullptr)
      source->GetDevice()->GetLogger()->ReportProgrammingError();
    return kResultUnexpected;
  }
  return kResultSuccess;
}

UlqResult ConvertAMFToAMF(const CAbstractFrameConverterPtr& converter, const CAMFFramePtr& source,
                          CAbstractFramePtr& destination, const CAbstractFrameSpec& sourceSpec,
                          const CAbstractFrameSpec& destSpec) {
  // The HasTraits tests come first so that the format checks further along never read traits that
  // are absent.
  if (!sourceSpec.HasTraits() || !destSpec.HasTraits() || sourceSpec.GetFrameType() != kFrameTypeAMF ||
      destSpec.GetFrameType() != kFrameTypeAMF || sourceSpec.GetTraits().GetFormatId() == 0 ||
      destSpec.GetTraits().GetFormatId() == 0 || source == nullptr || destination != nullptr) {
    return kResultInvalidArg;
  }
  // An aliased destination subtype decides the output memory; otherwise the source surface does.
  // For example, a DX11 source gives kind 3 with a default destination but kind 2 with a
  // D3D9-aliased one. A source without a surface, or with one in any memory but DX9, counts as
  // DX11.
  bool dx11 = true;
  if (destSpec.GetSubtype() == kFrameSubtypeAMFD3D11Aliased) {
    dx11 = true;
  } else if (destSpec.GetSubtype() == kFrameSubtypeAMFD3D9Aliased) {
    dx11 = false;
  } else {
    dx11 = source->GetSurface() == nullptr || source->GetSurface()->GetMemoryType() != kAMFMemoryDX9;
  }
  const int32_t kind = dx11 ? kAMFMemoryDX11 : kAMFMemoryDX9;
  const CAMFContextPtr device = AsAMFContext(source->GetDevice());
  if (device == nullptr) return kResultPointer;

  CCountedPtr<CAbstractConversionProcessor> cached;
  if (converter != nullptr) {
    // The lookup uses kind, both traits and device. Without a converter there is no cache to ask,
    // and a new processor is made below.
    TakeCachedConversionProcessor(converter.Get(), cached, kind, sourceSpec.GetTraits(), destSpec.GetTraits(),
                                  device.Get());
  }
  CCountedPtr<CAMFConversionProcessor> processor(dynamic_cast<CAMFConversionProcessor*>(cached.Get()));
  if (processor == nullptr) {
    // A cached processor of another class cannot be used here, so it goes back before a new one is
    // made.
    if (cached != nullptr) ReturnConversionProcessor(cached.Get());
    const UlqResult code = SafeNew(processor, dx11, sourceSpec.GetTraits(), destSpec.GetTraits(), device, converter);
    if (code != kResultSuccess) return code;
  }
  const UlqTimeout<0> forever = UlqTimeout<0>::Forever();
  // The wait has no deadline, so this call blocks until the session delivers a frame or fails.
  const UlqResult result = processor->Perform(CAbstractFramePtr(source.Get()), destSpec, destination, &forever);
  // The processor goes back whether or not the conversion worked, which is why the result is kept
  // in a local first.
  ReturnConversionProcessor(processor.Get());
  return result;
}

// ---- The node

AMFToAMFBlitConstruct::AMFToAMFBlitConstruct(const CAbstractFrameConversionBuildContext& context,
                                             CAbstractFrameConversionNodeFactory* factory)
    : CAbstractFrameConversionNode(context, factory) {}

AMFToAMFBlitConstruct::~AMFToAMFBlitConstruct() = default;

UlqResult AMFToAMFBlitConstruct::Perform(CAbstractFrameConversionExecContext& context,
                                         CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                         uint32_t) {
  const CAMFFramePtr sourceFrame(dynamic_cast<CAMFFrame*>(source.Get()));
  if (sourceFrame == nullptr) return kResultPointer;
  // An occupied destination is refused in every case; the branches only choose which error code
  // the caller sees.
  if (dest != nullptr) {
    if (GetOpKind() != kOpKindAssign) return kAFIncongruentParameters;
    if (dynamic_cast<CAMFFrame*>(dest.Get()) == nullptr) return kResultPointer;
    // Only constructing conversions exist.
    return kResultInvalidArg;
  }
  if (GetOpKind() != kOpKindConstruct) return kAFIncongruentParameters;
  const CAbstractFrameConversion& step = GetConversion();
  // The conversion writes to a local, so dest stays untouched on failure, even when the session
  // returned its own input and made holds a frame.
  CAbstractFramePtr made;
  UlqResult result = ConvertAMFToAMF(context.mConverter, sourceFrame, made, step.mSource.mSpec, step.mDest.mSpec);
  if (result != kResultSuccess) {
    const CRelayLoggerPtr logger =
        context.mConverter != nullptr ? context.mConverter->GetLogger() : CRelayLoggerPtr();
    return LogConversionError(result, logger, "AMFToAMFBlitConstruct::Perform", "Line", 2222);
  }
  if (made != nullptr) dest = made;
  return result;
}

int32_t AMFToAMFBlitConstructFactory::GetCost(const CAbstractFrameConversion& conversion,
                                              CAbstractFrameConverter*) const {
  const CAbstractFrameSpec& source = conversion.mSource.mSpec;
  const CAbstractFrameSpec& dest = conversion.mDest.mSpec;
  if (!source.HasTraits() || !dest.HasTraits()) return -1;
  // Adapters are compared by pointer: two objects with equal contents differ, while two null
  // adapters match.
  if (source.GetAdapterID().Get() != dest.GetAdapterID().Get()) return -1;
  if (!ConvertibleFormat(source) || !ConvertibleFormat(dest)) return -1;
  return GetStoredCost();
}

void AMFToAMFBlitConstructFactory::MakeNode(CAbstractFrameConversionNodePtr& out,
                                            const CAbstractFrameConversionBuildContext& context) {
  AMFToAMFBlitConstruct* node = nullptr;
  // There is no result code to return, so a failure shows only as an empty out.
  if (SafeNewRaw(&node, context, static_cast<CAbstractFrameConversionNodeFactory*>(this)) != kResultSuccess) {
    out.Clear();
    return;
  }
  out = node;
}

// ---- Span modifier

void AMFSpanModifiers::ModifySpan(CAbstractFrameConversionSpan& span) {
  const CAbstractFrameSpec& dest = span.mConversion.mDest.mSpec;
  // Searches for other destinations are left as they are.
  if (dest.GetFrameType() != kFrameTypeAMF) return;
  if (dest.GetSubtype() == kFrameSubtypeAMFD3D9Aliased) {
    span.AddIntermediateKind(kFrameTypeDirect3D9, kFrameSubtypeDefault);
    span.AddIntermediateKind(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor);
  } else if (dest.GetSubtype() == kFrameSubtypeAMFD3D11Aliased) {
    span.AddIntermediateKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  } else if (span.mConversion.mSource.mSpec.GetFrameType() != kFrameTypeAMF) {
    // From a source that is not AMF, a destination with neither alias subtype may be reached
    // through either aliased kind. An AMF source adds nothing here.
    span.AddIntermediateKind(kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased);
    span.AddIntermediateKind(kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased);
  }
}

// ---- Registration

void RegisterAMFConversionNodes() {
  // Function-local statics are initialised once, even when threads race, so repeated calls make no
  // second set.
  static AMFToAMFBlitConstructFactory* const sFactories[] = {
      MakeFactory(0, kFormatNV12, 0, kFormatBGRA),
      MakeFactory(0, kFormatBGRA, 0, kFormatNV12),
      MakeFactory(0, kFormatNV12, 0, kFormatNV12),
      MakeFactory(0, kFormatBGRA, 0, kFormatBGRA),
      MakeFactory(0, kFormatNV12, kFrameSubtypeAMFD3D11Aliased, kFormatRGBA),
      MakeFactory(kFrameSubtypeAMFD3D11Aliased, kFormatRGBA, 0, kFormatNV12),
      MakeFactory(kFrameSubtypeAMFD3D11Aliased, kFormatRGBA, kFrameSubtypeAMFD3D11Aliased, kFormatRGBA),
  };
  static AMFSpanModifiers* const sSpanModifiers = MakeForever<AMFSpanModifiers>();
  (void)sFactories;
  (void)sSpanModifiers;
}
