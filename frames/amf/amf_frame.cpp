/*
 * Builds, prints, copies and frees frames whose pixels sit in an AMF surface. The constructors
 * either allocate the surface through MakeSurface or adopt one handed in; both ways mSurface holds
 * one reference, which the destructor gives back. Duplicate joins the two paths: the runtime
 * copies the surface, and the adopting constructor wraps the copy in a new frame on the same
 * device. AMF results leave as converted codes, thrown by MakeSurface and returned by Duplicate.
 */
#include "frames/amf/amf_frame.h"

#include "base/text/string_builder.h"
#include "frames/amf/amf_results.h"
#include "frames/frame_results.h"
#include "media/graphics_format_map.h"

CAMFFrame::CAMFFrame(CAMFContext* context, const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(context)), mSurface(MakeSurface(context, spec)) {}

CAMFFrame::CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec)
    : CAMFFrame(context.Get(), spec) {}

CAMFFrame::CAMFFrame(const CCountedPtr<CAbstractFrameStore>& store) : CAbstractFrame(store) {
  const CAMFContextPtr context = AsAMFContext(GetDevice());
  // Where throwing is disabled a null context runs on into MakeSurface, whose own check then
  // leaves the frame without a surface.
  if (context == nullptr) ThrowIfFailed(kResultPointer);
  mSurface = MakeSurface(context.Get(), GetSpec());
}

CAMFFrame::CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec, amf::AMFSurface* surface)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(context.Get())), mSurface(surface) {}

CAMFFrame::CAMFFrame(const CAMFContextPtr& context, const CAbstractFrameSpec& spec, amf::AMFSurface* surface,
                     const CFrameAliasLock& aliased)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(context.Get()), aliased), mSurface(surface) {}

CAMFFrame::~CAMFFrame() {
  // Null where MakeSurface failed with throwing disabled.
  if (mSurface != nullptr) mSurface->Release();
  mSurface = nullptr;
}

void CAMFFrame::Print(CStringBuilder& text) const {
  text.AppendFormat(48, "[CAMFFrame:%p ", static_cast<const void*>(this));
  PrintFields(text);
  text.AppendFormat(48, " Surface:%p]", static_cast<const void*>(mSurface));
}

UlqResult CAMFFrame::DoMap(CImageBufferSpec&, CAbstractFrameMapMode) { return kAFMappingNotSupported; }

UlqResult CAMFFrame::DoUnmap(int32_t) { return kAFMappingNotSupported; }

amf::AMFSurface* CAMFFrame::MakeSurface(CAMFContext* context, const CAbstractFrameSpec& spec) {
  if (context == nullptr || context->GetAMFContext() == nullptr) {
    ThrowIfFailed(kResultPointer);
    return nullptr;
  }
  const CImageTraits& traits = spec.GetTraits();
  const int32_t format = static_cast<int32_t>(AMFSurfaceFormatFromImageFormat(traits.GetImageFormat(), true));
  // Stays a failure when the format has no AMF counterpart, so that case throws 0x8BF60001 without
  // calling the runtime.
  AMF_RESULT result = kAMFFail;
  if (format == 0) {
    LogPrintf(context->GetLogger(), "CAMFFrame::MakeSurface", kLogError, "Unsupported format %d for an AMF frame.",
              traits.GetFormatId());
  } else {
    int32_t memoryType = context->GetNativeMemoryType();
    if (spec.GetSubtype() == kFrameSubtypeAMFD3D9Aliased) memoryType = kAMFMemoryDX9;
    if (spec.GetSubtype() == kFrameSubtypeAMFD3D11Aliased) memoryType = kAMFMemoryDX11;
    // Kept in 64 bits until the range check has passed: narrowed first, a width of 4294967360
    // would become a harmless-looking 64.
    const int64_t width = traits.GetPlaneAllocationWidth(0);
    const int64_t height = traits.GetPlaneAllocationHeight(0);
    amf::AMFSurface* surface = nullptr;
    // The runtime takes 32-bit sizes: anything beyond is refused here.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
      result = 4;  // AMF_INVALID_ARG
    } else {
      result = context->GetAMFContext()->AllocSurface(memoryType, format, int32_t(width), int32_t(height), &surface);
      // Success without a surface would otherwise be returned as a null pointer that looks like a
      // result.
      if (result == kAMFOk && surface == nullptr) result = kAMFFail;
    }
    if (result == kAMFOk) return surface;
    const char* name = AMFResultName(result);
    LogPrintf(context->GetLogger(), "CAMFFrame::MakeSurface", kLogError, "AMF error %d (%s) creating native frame.",
              result, name != nullptr ? name : "(unknown)");
  }
  ThrowIfFailed(MakeAMFResult(result));
  return nullptr;
}

UlqResult CAMFFrame::Duplicate(CAMFFramePtr& out, int32_t memoryType) const {
  out.Clear();
  if (mSurface == nullptr) return kResultPointer;
  if (memoryType == 0) memoryType = mSurface->GetMemoryType();
  amf::AMFData* copy = nullptr;
  const AMF_RESULT result = mSurface->Duplicate(memoryType, &copy);
  if (result != kAMFOk) return MakeAMFResult(result);
  amf::AMFSurface* surface = AsAMFSurface(copy);
  if (surface == nullptr) {
    // The copy holds a reference that nobody else knows of, so it is dropped before leaving.
    if (copy != nullptr) copy->Release();
    return MakeAMFResult(8);  // AMF_NO_INTERFACE
  }
  CAbstractFrameSpec spec = GetSpec();
  // The subtype follows the memory the copy reports, not the one asked for or the source's
  // subtype. A Default frame in DX11 memory, duplicated with 0, gives an AMFD3D11Aliased frame;
  // host memory gives Default.
  const int32_t copied = surface->GetMemoryType();
  spec.SetFrameKind(kFrameTypeAMF, copied == kAMFMemoryDX9    ? kFrameSubtypeAMFD3D9Aliased
                                   : copied == kAMFMemoryDX11 ? kFrameSubtypeAMFD3D11Aliased
                                                              : kFrameSubtypeDefault);
  const CAMFContextPtr context = AsAMFContext(GetDevice());
  CAMFFramePtr made;
  const UlqResult code = SafeNew(made, context, spec, surface);
  if (code != kResultSuccess) {
    // The creator did not take the copy over.
    surface->Release();
    return code;
  }
  out = made;
  return code;
}
