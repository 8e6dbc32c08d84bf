#include "frames/interop/interop_conversion_nodes.h"

#include <algorithm>

#include <d2d1_1.h>
#include <dxgi.h>

#include "base/objects/signature_id.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/amf/amf_context.h"
#include "frames/amf/amf_frame.h"
#include "frames/convert/abstract_frame_converter.h"
#include "frames/directx/common/directx_conversion_rules.h"
#include "frames/directx/common/directx_node_factories.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/frame_results.h"
#include "frames/interop/interop_cuda_devices.h"
#include "frames/interop/interop_signatures.h"

namespace {

constexpr UlqResult kResultNoInterface = static_cast<UlqResult>(0x80004002u);
// Flag of Perform: this step makes the conversion's final destination.
constexpr uint32_t kFinalDestinationFlag = 2;

// The fixed lines of one node's failures (0: the node has no such step).
struct CNodeLines {
  int32_t traits, store, device, lock, make;
};

// The opening every interop node shares, after the source cast: the
// destination against the step's operation, the traits, the store rule and
// the destination device (found or made by the converter's device set).
// Answers 0 with device set, or the failure (logged from the traits on).
template <class Device, class Cast>
UlqResult OpenNode(const CAbstractFrameConversionNode& node, CAbstractFrameConversionExecContext& context,
                   const CAbstractFramePtr& dest, uint32_t flags, const char* function, const CNodeLines& lines,
                   Cast cast, CCountedPtr<Device>& device) {
  const CAbstractFrameConversion& step = node.GetConversion();
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  const CAbstractFrameOpKind op = step.mDest.mKind;
  if (dest != nullptr ? op != kOpKindAssign : op != kOpKindConstruct) return kAFIncongruentParameters;
  if (!step.mSource.mSpec.GetTraits().Matches(step.mDest.mSpec.GetTraits(), CImageTraitsMatchRules()))
    return LogConversionError(kResultPointer, logger, function, "Line", lines.traits);
  if (lines.store != 0 && (flags & kFinalDestinationFlag) != 0 && step.mDest.mStore != nullptr)
    return LogConversionError(kResultNotImpl, logger, function, "Line", lines.store);
  const CCountedPtr<CAbstractFrameDeviceSet>& devices = context.mConverter->GetDeviceSet();
  if (devices != nullptr) device = cast(devices->FindOrMakeDeviceForSpec(step.mDest.mSpec, true, true));
  if (device == nullptr) return LogConversionError(kResultNoInterface, logger, function, "Line", lines.device);
  return kResultSuccess;
}

CAMFContextPtr AsAMF(const CAbstractFrameDevicePtr& device) { return AsAMFContext(device); }

CInteropCudaFrameDevicePtr AsInteropCuda(const CAbstractFrameDevicePtr& device) {
  return SignatureDynamicCast<CInteropCudaFrameDevice>(device);
}

// Drops the node's own aliasing hold: the made frame keeps one of its own.
void DropAliasLock(CFrameAliasLock& lock) { ResetFrameAliasingLock(lock); }

// Locks frame for aliasing as the alias nodes do (Write, the step's time-out,
// the destination device as the aliasing side); logged at line.
UlqResult LockForAliasing(const CAbstractFramePtr& frame, const CAbstractFrameConversion& step,
                          const CAbstractFrameDevicePtr& device, const CRelayLoggerPtr& logger,
                          const char* function, int32_t line, CFrameAliasLock& lock) {
  UlqResult result = kResultSuccess;
  frame->LockForAlias(lock, kAliasSyncWrite, AliasWaitFromDeadline(step.mAliasingTimeout, UTimeBase::Now()),
                      device, false, &result);
  return LogConversionError(result, logger, function, "Line", line);
}

// The AMF frame over the locked frame; logged at line.
UlqResult MakeAMFAlias(const CAMFContextPtr& context, const CFrameAliasLock& lock, const CRelayLoggerPtr& logger,
                       const char* function, int32_t line, CAbstractFramePtr& made) {
  CAMFFramePtr frame;
  const UlqResult result = CAMFFrame::MakeInteropAliasedFrame(frame, context, lock);
  if (result >= 0) made = CAbstractFramePtr(frame.Get());
  return LogConversionError(result, logger, function, "Line", line);
}

// The CUDA frame over the locked frame (read-write, no stream); logged at line.
UlqResult MakeCudaAlias(CInteropCudaFrameDevicePtr& device, CFrameAliasLock& lock, const CRelayLoggerPtr& logger,
                        const char* function, int32_t line, CAbstractFramePtr& made) {
  CInteropAliasedCudaFramePtr frame;
  const CAbstractFrameMapMode mode = kMapModeReadWrite;
  const UlqResult result = CInteropAliasedCudaFrameNodeCreator::New(frame, device, lock, mode, nullptr);
  if (result >= 0) made = CAbstractFramePtr(frame.Get());
  return LogConversionError(result, logger, function, "Line", line);
}

// The four alias nodes: opening, lock, made frame, closing.
template <class SourceFrame, class Device, class Cast, class Make>
UlqResult PerformAlias(const CAbstractFrameConversionNode& node, CAbstractFrameConversionExecContext& context,
                       CAbstractFramePtr& source, CAbstractFramePtr& dest, uint32_t flags, const char* function,
                       const CNodeLines& lines, Cast cast, Make make) {
  const CCountedPtr<SourceFrame> from = SignatureDynamicCast<SourceFrame>(source);
  if (from == nullptr) return kResultPointer;
  CCountedPtr<Device> device;
  UlqResult result = OpenNode(node, context, dest, flags, function, lines, cast, device);
  if (result != kResultSuccess) return result;
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  CFrameAliasLock lock;
  CAbstractFramePtr made;
  result = LockForAliasing(CAbstractFramePtr(from.Get()), node.GetConversion(),
                           CAbstractFrameDevicePtr(device.Get()), logger, function, lines.lock, lock);
  if (result == kResultSuccess) result = make(device, lock, logger, function, lines.make, made);
  DropAliasLock(lock);
  device.Clear();
  if (result >= 0 && dest == nullptr && made != nullptr) dest = made;
  return result;
}

}  // namespace

UlqResult D3D9ToCudaAlias::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                   CAbstractFramePtr& dest, uint32_t flags) {
  return PerformAlias<CDirect3D9Frame, CInteropCudaFrameDevice>(*this, context, source, dest, flags,
                                                                "D3D9ToCudaAlias::Perform",
                                                                {2056, 2058, 2060, 2065, 2068}, AsInteropCuda,
                                                                MakeCudaAlias);
}

UlqResult D3D11ToCudaAlias::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                    CAbstractFramePtr& dest, uint32_t flags) {
  // Aliases into a destination store too: no store rule.
  return PerformAlias<CDirect3D11Frame, CInteropCudaFrameDevice>(*this, context, source, dest, flags,
                                                                 "D3D11ToCudaAlias::Perform",
                                                                 {2088, 0, 2090, 2095, 2098}, AsInteropCuda,
                                                                 MakeCudaAlias);
}

UlqResult D3D9ToAMFAlias::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                  CAbstractFramePtr& dest, uint32_t flags) {
  return PerformAlias<CDirect3D9Frame, CAMFContext>(*this, context, source, dest, flags, "D3D9ToAMFAlias::Perform",
                                                    {2120, 2122, 2124, 2130, 2131}, AsAMF, MakeAMFAlias);
}

UlqResult D3D11ToAMFAlias::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                   CAbstractFramePtr& dest, uint32_t flags) {
  return PerformAlias<CDirect3D11Frame, CAMFContext>(*this, context, source, dest, flags,
                                                     "D3D11ToAMFAlias::Perform", {2150, 2152, 2154, 2160, 2161},
                                                     AsAMF, MakeAMFAlias);
}

UlqResult D2D1ToAMFBlitConstruct::Perform(CAbstractFrameConversionExecContext& context, CAbstractFramePtr& source,
                                          CAbstractFramePtr& dest, uint32_t flags) {
  static constexpr char kFunction[] = "D2D1ToAMFBlitConstruct::Perform";
  const CDirect2D1FramePtr from = SignatureDynamicCast<CDirect2D1Frame>(source);
  if (from == nullptr) return kResultPointer;
  CAMFContextPtr amf;
  UlqResult result = OpenNode(*this, context, dest, flags, kFunction, {2180, 2182, 2184, 2205, 2206}, AsAMF, amf);
  if (result != kResultSuccess) return result;
  const CRelayLoggerPtr& logger = context.mConverter->GetLogger();
  const CAbstractFrameConversion& step = GetConversion();

  CAbstractFrameSpec tempSpec = step.mSource.mSpec;
  tempSpec.SetFrameKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
  CAbstractFramePtr temp;
  context.mConverter->GetTempFrame(temp, tempSpec);
  const CDirect3D11FramePtr texture = SignatureDynamicCast<CDirect3D11Frame>(temp);
  CAbstractFramePtr made;
  if (texture == nullptr || texture->GetTexture() == nullptr) {
    result = LogConversionError(kResultFail, logger, kFunction, "Line", 2191);
  } else {
    IDXGISurface* surface = nullptr;
    result = LogConversionError(texture->GetTexture()->QueryInterface(__uuidof(IDXGISurface),
                                                                      reinterpret_cast<void**>(&surface)),
                                logger, kFunction, "Line", 2192);
    if (result >= 0) {
      ID2D1Bitmap1* bitmap = nullptr;
      const CDirect2D1ContextPtr d2d = SignatureDynamicCast<CDirect2D1Context>(from->GetDevice());
      ID2D1DeviceContext* deviceContext = d2d != nullptr ? d2d->GetContext() : nullptr;
      result = deviceContext == nullptr
                   ? kResultPointer
                   : static_cast<UlqResult>(deviceContext->CreateBitmapFromDxgiSurface(surface, nullptr, &bitmap));
      result = LogConversionError(result, logger, kFunction, "Line", 2195);
      if (result >= 0 && from->GetBitmap() == nullptr) result = kResultPointer;
      if (result >= 0) {
        // The temporary texture has the allocation size of the source's
        // traits and may be larger than the bitmap: a rectangle past the
        // bitmap's edge is refused, so only the pixels both have are copied.
        const D2D1_SIZE_U size = bitmap->GetPixelSize();
        const D2D1_SIZE_U have = from->GetBitmap()->GetPixelSize();
        const D2D1_POINT_2U origin = {0, 0};
        const D2D1_RECT_U rect = {0, 0, std::min(size.width, have.width), std::min(size.height, have.height)};
        result = LogConversionError(bitmap->CopyFromBitmap(&origin, from->GetBitmap(), &rect), logger, kFunction,
                                    "Line", 2200);
      }
      if (result >= 0) {
        CFrameAliasLock lock;
        result = LockForAliasing(temp, step, CAbstractFrameDevicePtr(amf.Get()), logger, kFunction, 2205, lock);
        if (result == kResultSuccess) result = MakeAMFAlias(amf, lock, logger, kFunction, 2206, made);
        DropAliasLock(lock);
      }
      if (bitmap != nullptr) bitmap->Release();
      surface->Release();
    }
  }
  temp.Clear();
  amf.Clear();
  if (result >= 0 && dest == nullptr && made != nullptr) dest = made;
  return result;
}

// ---- Factories

namespace {

inline constexpr CDirectXNodeFactoryRecord kD3D9ToCudaAliasRecord = {
    "D3D9ToCudaAlias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D9, kFrameTypeCuda,
    kFrameSubtypeD3D9UnsharedTexture, kFrameSubtypeCudaD3D9Aliased, kFormatInvalid, kFormatInvalid,
    kMapModeAny, kMapModeTarget, kDirectXCopyCapabilities, 20, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D11ToCudaAliasRecord = {
    "D3D11ToCudaAlias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D11, kFrameTypeCuda,
    kFrameSubtypeDefault, kFrameSubtypeCudaD3D11Aliased, kFormatInvalid, kFormatInvalid,
    kMapModeAny, kMapModeTarget, kDirectXCopyCapabilities, 100, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D9ToAMFAliasRecord = {
    "D3D9ToAMFAlias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D9, kFrameTypeAMF,
    kFrameSubtypeDefault, kFrameSubtypeAMFD3D9Aliased, kFormatInvalid, kFormatInvalid,
    kMapModeAny, kMapModeTarget, kDirectXCopyCapabilities, 20, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD3D11ToAMFAliasRecord = {
    "D3D11ToAMFAlias", kOpKindConstruct, kAliasKindAlias, kFrameTypeDirect3D11, kFrameTypeAMF,
    kFrameSubtypeDefault, kFrameSubtypeAMFD3D11Aliased, kFormatInvalid, kFormatInvalid,
    kMapModeAny, kMapModeTarget, kDirectXCopyCapabilities, 30, CDirectXCostRule::kStored};
inline constexpr CDirectXNodeFactoryRecord kD2D1ToAMFBlitConstructRecord = {
    "D2D1ToAMFBlitConstruct", kOpKindConstruct, kAliasKindBlit, kFrameTypeDirect2D1, kFrameTypeAMF,
    kFrameSubtypeDefault, kFrameSubtypeAMFD3D11Aliased, kFormatInvalid, kFormatInvalid,
    kMapModeAny, kMapModeTarget, kDirectXCopyCapabilities, 30, CDirectXCostRule::kStored};

}  // namespace

using D3D9ToCudaAliasFactory = TDirectXNodeFactory<D3D9ToCudaAlias>;
using D3D11ToCudaAliasFactory = TDirectXNodeFactory<D3D11ToCudaAlias>;
using D3D9ToAMFAliasFactory = TDirectXNodeFactory<D3D9ToAMFAlias>;
using D3D11ToAMFAliasFactory = TDirectXNodeFactory<D3D11ToAMFAlias>;
using D2D1ToAMFBlitConstructFactory = TDirectXNodeFactory<D2D1ToAMFBlitConstruct>;

void RegisterCudaInteropNodeFactories() {
  RegisterDirectXNodeFactory<D3D9ToCudaAliasFactory, kD3D9ToCudaAliasRecord>();
  RegisterDirectXNodeFactory<D3D11ToCudaAliasFactory, kD3D11ToCudaAliasRecord>();
}

void RegisterAMFInteropNodeFactories() {
  RegisterDirectXNodeFactory<D3D9ToAMFAliasFactory, kD3D9ToAMFAliasRecord>();
  RegisterDirectXNodeFactory<D3D11ToAMFAliasFactory, kD3D11ToAMFAliasRecord>();
  RegisterDirectXNodeFactory<D2D1ToAMFBlitConstructFactory, kD2D1ToAMFBlitConstructRecord>();
}
