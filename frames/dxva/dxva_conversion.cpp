/*
 * Turns NV12 decoder surfaces into video-processor surfaces and offers that step to the conversion
 * graph. A factory makes a node, the node's Perform checks the frames and calls
 * ConvertDecoderToProcessor, and that borrows a CDXVAConversionProcessor from the converter's
 * cache or builds one on a manager from FindDXVADeviceManager. The processor's blit does the
 * copying, after which the processor goes back to the cache for the next picture. Keeping source,
 * processor and a temporary destination on one device manager is the thread that runs through
 * these steps.
 */
#include "frames/dxva/dxva_conversion.h"

#include <cstdlib>
#include <exception>

#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/dxva/common/dxva_surface_rules.h"
#include "frames/dxva/dxva_back_buffers_frame_store.h"
#include "frames/dxva/dxva_signatures.h"
#include "frames/dxva/dxva_video_processor.h"
#include "frames/frame_results.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kPerform[] = "DecoderD3D9ToProcessorD3D9::Perform";
constexpr char kNodeName[] = "DecoderD3D9ToProcessorD3D9";
constexpr int32_t kPictureNV12 = 12;
constexpr int32_t kPictureBGRA = 7;
constexpr uint32_t kPlaneOrder123 = 0x123;
// Op kinds Assign and Construct; alias kind Blit.
constexpr uint32_t kAssignOrConstruct = 3;
constexpr uint32_t kBlit = 2;
constexpr uint32_t kFactoryFlags = 65537;
constexpr int32_t kFactoryCost = 50;
// The processor's frame rate and sub-streams: one picture at a time.
constexpr int kProcessorFrameRate = 60;
constexpr int kProcessorSubStreams = 1;

// An object that lives until the process ends (the factory table and the
// modifier list point into it); a failed construction ends the process.
template <class T, class... Args>
T* MakeForever(Args&&... args) {
  T* object = nullptr;
  // Ending the process here means callers get a pointer that is never null and need no check.
  if (SafeNewRaw(&object, std::forward<Args>(args)...) != kResultSuccess) std::terminate();
  return object;
}

// The factories differ only in destFormat; node name, op kinds, the decoder and processor
// subtypes, the NV12 source and the cost are common to them.
DecoderD3D9ToProcessorD3D9Factory* MakeFactory(int32_t destFormat) {
  return MakeForever<DecoderD3D9ToProcessorD3D9Factory>(
      kNodeName, kAssignOrConstruct, kBlit, int32_t{kFrameTypeDirect3D9},
      int32_t{kFrameTypeDirect3D9}, int32_t{kFrameSubtypeD3D9VideoDecoder},
      int32_t{kFrameSubtypeD3D9VideoProcessor}, kPictureNV12, destFormat, 0u, 0u, kFactoryFlags,
      kFactoryCost);
}

bool HasTraitsAndFormat(const CAbstractFrameSpec& spec) {
  // HasTraits comes first so that GetTraits is not asked of a spec without traits; a format id of
  // 0 counts as no format.
  return spec.HasTraits() && spec.GetTraits().GetFormatId() != 0;
}

CAbstractFrameDevicePtr AsDevice(const CCountedPtr<CDXVADeviceManager>& manager) {
  return CAbstractFrameDevicePtr(manager.Get());
}

}  // namespace

// ---- CDXVAConversionProcessor

CDXVAConversionProcessor::CDXVAConversionProcessor(
    const CImageTraits& sourceTraits, const CImageTraits& destTraits,
    const CCountedPtr<CDXVADeviceManager>& deviceManager,
    const CCountedPtr<CAbstractFrameConverter>& converter)
    : CAbstractConversionProcessor(kDXVAConversionProcessorKind, sourceTraits, destTraits,
                                   deviceManager.Get()) {
  mOwner = converter;
  // The processor is built for this one pair of traits, so another pair needs another
  // CDXVAConversionProcessor.
  mVideoProcessor = new CDXVAVideoProcessor(deviceManager, sourceTraits, destTraits,
                                            kProcessorSubStreams, kProcessorFrameRate, 1);
}

CDXVAConversionProcessor::~CDXVAConversionProcessor() { mVideoProcessor.Clear(); }

// ---- The conversion

CCountedPtr<CDXVADeviceManager> FindDXVADeviceManager(
    const CCountedPtr<CAbstractFrameConverter>& converter,
    const CCountedPtr<CDXVADeviceManager>& preferred) {
  // The preferred manager wins without any search, which keeps a decoder's surfaces on the manager
  // that made them.
  if (preferred != nullptr) return preferred;
  if (converter == nullptr) return nullptr;

  CAbstractFrameDevicePtr cached;
  // Default traits are passed because a device is wanted here, not a processor for a certain pair
  // of formats.
  FindCachedProcessorDevice(converter.Get(), cached, kDXVAConversionProcessorKind, CImageTraits(),
                            CImageTraits());
  // When nothing was cached, or the device is no CDXVADeviceManager, the cast gives null and the
  // search goes on to the device set.
  if (CCountedPtr<CDXVADeviceManager> manager = SignatureDynamicCast<CDXVADeviceManager>(cached)) {
    return manager;
  }

  const CCountedPtr<CAbstractFrameDeviceSet>& devices = converter->GetDeviceSet();
  if (devices == nullptr) return nullptr;
  const CAbstractFrameSpec processorSpec(kFrameTypeDirect3D9, nullptr, kMapModeAny,
                                         kFrameSubtypeD3D9VideoProcessor);
  if (CCountedPtr<CDXVADeviceManager> manager = SignatureDynamicCast<CDXVADeviceManager>(
          devices->FindOrMakeDeviceForSpec(processorSpec, true, true))) {
    return manager;
  }

  // A set that cannot spawn device managers: one is made here over the set's
  // Direct3D 9 device.
  CDXVALibraryPtr library;
  // New reports through its out parameter, so a null library is the sign that DXVA2 cannot be had;
  // the manager further down is checked in the same way.
  CDXVALibraryByLoggerCreator::New(library, converter->GetLogger());
  if (library == nullptr) return nullptr;
  const CAbstractFrameSpec d3d9Spec(kFrameTypeDirect3D9, nullptr, kMapModeAny, kFrameSubtypeDefault);
  const CCountedPtr<CDirect3D9Device> d3d9Device =
      SignatureDynamicCast<CDirect3D9Device>(devices->FindOrMakeDeviceForSpec(d3d9Spec, true, true));
  if (d3d9Device == nullptr) return nullptr;
  CCountedPtr<CDXVADeviceManager> manager;
  CDXVADeviceManagerCreator::New(manager, library, d3d9Device);
  if (manager == nullptr) return nullptr;
  // With the manager in the converter's device set, later conversions can find it there instead of
  // building another over the same device.
  devices->AddDevice(AsDevice(manager));
  return manager;
}

// Source must not be null, since its store is read without a check; Perform makes sure of that.
// Destination may be empty and is set only after a successful blit, so a failure leaves it as the
// caller passed it.
UlqResult ConvertDecoderToProcessor(CAbstractFrameConversionExecContext& context,
                                    const CCountedPtr<CDirect3D9Frame>& source,
                                    CCountedPtr<CDirect3D9Frame>& destination,
                                    const CAbstractFrameSpec& sourceSpec,
                                    const CAbstractFrameSpec& destSpec) {
  if (!HasTraitsAndFormat(sourceSpec) || !HasTraitsAndFormat(destSpec)) return kResultInvalidArg;
  const CAbstractFrameConverterPtr& converter = context.mConverter;
  if (converter == nullptr) return kResultPointer;

  // A decoder surface is converted on its own device manager, so that the
  // decoder and the processor share one device.
  CCountedPtr<CDXVADeviceManager> preferred;
  // Frames from any other kind of store fail the cast and leave preferred empty, which leaves the
  // choice of manager to the cache and the device set.
  if (const CCountedPtr<CDXVABackBuffersFrameStore> store =
          SignatureDynamicCast<CDXVABackBuffersFrameStore>(source->GetStore())) {
    preferred = store->GetDeviceManager();
  }

  CCountedPtr<CAbstractConversionProcessor> cached;
  // A processor taken here is in use by this call until ReturnConversionProcessor hands it back;
  // passing the preferred device keeps the lookup to the decoder's manager when there is one.
  TakeCachedConversionProcessor(converter.Get(), cached, kDXVAConversionProcessorKind,
                                sourceSpec.GetTraits(), destSpec.GetTraits(), preferred.Get());
  CCountedPtr<CDXVAConversionProcessor> processor(
      dynamic_cast<CDXVAConversionProcessor*>(cached.Get()));
  if (processor == nullptr) {
    // A cached entry of another class cannot be used, but it was taken out and has to go back
    // before a new one is made.
    if (cached != nullptr) ReturnConversionProcessor(cached.Get());
    const CCountedPtr<CDXVADeviceManager> manager = FindDXVADeviceManager(converter, preferred);
    // Without a device manager there is no video processor to make.
    if (manager == nullptr) return kResultFail;
    CDXVAConversionProcessor* made = nullptr;
    const UlqResult code = SafeNewRaw(&made, sourceSpec.GetTraits(), destSpec.GetTraits(), manager,
                                      converter);
    // Leaving early is fine at this point, as no processor is held: an unusable cached one has
    // already been returned.
    if (code != kResultSuccess) return code;
    processor = made;
  }

  UlqResult result = kResultSuccess;
  // Works on a copy of the pointer, so that destination itself still tells below whether the
  // caller supplied a frame.
  CCountedPtr<CDirect3D9Frame> target = destination;
  if (target == nullptr) {
    // The temporary frame comes from the processor's own manager, not from preferred, which may be
    // empty; the blit then has its target on the processor's device.
    const CCountedPtr<CDXVADeviceManager> manager =
        SignatureDynamicCast<CDXVADeviceManager>(processor->mDevice);
    CCountedPtr<CAbstractFrame> temporary;
    if (manager != nullptr) converter->GetTempFrame(temporary, destSpec, manager.Get());
    target = SignatureDynamicCast<CDirect3D9Frame>(temporary);
  }
  if (target == nullptr) {
    // Covers a processor device that is no DXVA manager, a temporary frame that could not be had
    // and one that is not a Direct3D 9 frame.
    result = kResultOutOfMemory;
  } else {
    result = processor->GetVideoProcessor()->Blit(source, target);
    if (result == kResultSuccess && destination == nullptr) destination = target;
  }
  // Reached after a failed blit or a missing target as well, so the processor is returned whatever
  // the result. A new return placed between taking the processor and this line would have to hand
  // it back too.
  ReturnConversionProcessor(processor.Get());
  return result;
}

// ---- The node

DecoderD3D9ToProcessorD3D9::DecoderD3D9ToProcessorD3D9(
    const CAbstractFrameConversionBuildContext& context, CAbstractFrameConversionNodeFactory* factory)
    : CAbstractFrameConversionNode(context, factory) {}

DecoderD3D9ToProcessorD3D9::~DecoderD3D9ToProcessorD3D9() = default;

// Checks the frames against the node's op kind, then converts with the specs stored in the node's
// own conversion step, not with specs read from the frames. Only failures of the conversion itself
// are logged; mismatched arguments return before that.
UlqResult DecoderD3D9ToProcessorD3D9::Perform(CAbstractFrameConversionExecContext& context,
                                              CCountedPtr<CAbstractFrame>& source,
                                              CCountedPtr<CAbstractFrame>& dest, uint32_t flags) {
  const CCountedPtr<CDirect3D9Frame> sourceFrame = SignatureDynamicCast<CDirect3D9Frame>(source);
  if (sourceFrame == nullptr) return kResultPointer;
  CCountedPtr<CDirect3D9Frame> destFrame;
  if (dest != nullptr) {
    // A given destination fits only an assigning node, and a missing one only a constructing node;
    // either mismatch is refused before any device work.
    if (GetOpKind() != kOpKindAssign) return kAFIncongruentParameters;
    destFrame = SignatureDynamicCast<CDirect3D9Frame>(dest);
    if (destFrame == nullptr) return kResultPointer;
  } else if (GetOpKind() != kOpKindConstruct) {
    return kAFIncongruentParameters;
  }
  const CAbstractFrameConversion& step = GetConversion();
  const UlqResult result =
      ConvertDecoderToProcessor(context, sourceFrame, destFrame, step.mSource.mSpec, step.mDest.mSpec);
  if (result != kResultSuccess) {
    // The converter may be null here, as that is one of the failures ConvertDecoderToProcessor
    // reports, so its logger is fetched only after a test.
    const CRelayLoggerPtr logger =
        context.mConverter != nullptr ? context.mConverter->GetLogger() : CRelayLoggerPtr();
    return LogConversionError(result, logger, kPerform, "Line", 1117);
  }
  // For an assigning node dest already names the frame that was written; only a constructing node
  // has a new frame to hand out.
  if (dest == nullptr) dest = CCountedPtr<CAbstractFrame>(destFrame.Get());
  return result;
}

void DecoderD3D9ToProcessorD3D9Factory::MakeNode(CAbstractFrameConversionNodePtr& out,
                                                 const CAbstractFrameConversionBuildContext& context) {
  DecoderD3D9ToProcessorD3D9* node = nullptr;
  // The node is built with this factory as its maker; on failure out is cleared, so a caller never
  // sees a pointer left from before.
  if (SafeNewRaw(&node, context, static_cast<CAbstractFrameConversionNodeFactory*>(this)) !=
      kResultSuccess) {
    out.Clear();
    return;
  }
  out = node;
}

// ---- Span modifier

void DXVASpanModifiers::ModifySpan(CAbstractFrameConversionSpan& span) {
  // The extra stop is offered only when the span starts at a decoder surface and does not cross
  // GPUs, because the video processor works on the device that holds the decoder's surface.
  if (span.mConversion.mSource.mSpec.GetSubtype() == kFrameSubtypeD3D9VideoDecoder &&
      !span.mGPUMismatch) {
    span.AddIntermediateKind(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor);
  }
  // Added for each span, whatever its source, unlike the processor surface kind above.
  span.AddIntermediateFormat(kPictureNV12, kPlaneOrder123);
}

// ---- Registration

void RegisterDXVAConversion() {
  // Function-local statics are initialised once even when several threads arrive together, so
  // repeated calls register nothing twice. A second thread waits until the first has finished each
  // object.
  static DecoderD3D9ToProcessorD3D9Factory* const sToBGRA = MakeFactory(kPictureBGRA);
  static DecoderD3D9ToProcessorD3D9Factory* const sToNV12 = MakeFactory(kPictureNV12);
  static DXVASpanModifiers* const sSpanModifiers = MakeForever<DXVASpanModifiers>();
  (void)sToBGRA;
  (void)sToNV12;
  (void)sSpanModifiers;
}
