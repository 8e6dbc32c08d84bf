/*
 * Makes AMF contexts that stand on a Direct3D 9 device, a Direct3D 11 device or both, and wraps
 * Direct3D frames as AMF frames without copying their pixels. Each public constructor runs
 * MakeContext, which checks the devices, creates the context and initializes it, then delegates to
 * a second constructor that passes ownership to the CAMFContext base. Failures there are logged
 * and thrown, whereas MakeInteropAliasedFrame logs or returns them as result codes. A
 * CHeldAMFContext owns the new context between those steps, so that an exception does not leak it.
 */
#include "frames/interop/interop_amf_contexts.h"

#include <string>

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_results.h"
#include "frames/directx/direct3d11_frame.h"
#include "frames/directx/direct3d9_frame.h"
#include "frames/interop/interop_signatures.h"
#include "media/graphics_format_map.h"

namespace {

// The lookup gives null for a result it has no name for, and a null must not reach the %s of a log
// line.
const char* AMFName(AMF_RESULT result) {
  const char* name = AMFResultName(result);
  return name != nullptr ? name : "(unknown)";
}

// The result thrown for a failed making of a context.
[[noreturn]] void ThrowAMF(AMF_RESULT result) {
  // A kAMFOk would map to a success code, which ThrowIfFailed lets pass; turning it into kAMFFail
  // first means that this function always throws a failure.
  const UlqResult code = MakeAMFResult(result == kAMFOk ? kAMFFail : result);
  ThrowIfFailed(code);
  throw code;  // not reached: ThrowIfFailed throws every failure
}

// A new context of library in *made; the failing AMF result otherwise (a
// context reported made but not handed out counts as a failure).
AMF_RESULT CreateAMFContext(const CAMFLibraryPtr& library, amf::AMFContext** made) {
  *made = nullptr;
  const AMF_RESULT result = library->CreateContext(made);
  return result == kAMFOk && *made == nullptr ? kAMFFail : result;
}

// Takes the context out of its holder for the caller. The pointer has to be read before Disown,
// after which the holder no longer lets the context go.
amf::AMFContext* Handed(CHeldAMFContext& held) {
  amf::AMFContext* context = held.Get();
  held.Disown();
  return context;
}

// Both halves must match exactly. A spec with subtype Any or Default is not accepted here and is
// left to the CAMFContext rule that the callers try next.
bool IsAMFKind(const CAbstractFrameSpec& spec, CAbstractFrameSubtype subtype) {
  return spec.GetFrameType() == kFrameTypeAMF && spec.GetSubtype() == subtype;
}

// The opening brings its own bracket and trailing space; the closing bracket is added here.
void PrintContext(const CAMFContext& context, CStringBuilder& text, const char* opening) {
  text << opening;
  context.PrintFields(text);
  text << " ";
  context.PrintAMFFields(text);
  text << "]";
}

}  // namespace

// ---- Direct3D 9

amf::AMFContext* CInteropDirect3D9AMFContext::MakeContext(const CDirect3D9DevicePtr& device,
                                                          const CAMFLibraryPtr& library,
                                                          const CRelayLoggerPtr& logger) {
  static constexpr char kFunction[] = "CInteropDirect3D9AMFContext::MakeContext";
  // This runs while the constructor's arguments are being made, before any base exists, so an
  // exception is the only way to refuse.
  if (device == nullptr || library == nullptr) {
    LogPrintf(logger, kFunction, kLogError, "Missing device or library to AMF-DX9 context constructor.");
    ThrowAMF(kAMFFail);
  }
  // Tested before an AMF context is created, so that a refusal has nothing to give back.
  if (device->GetDevice9Ex() == nullptr) {
    LogPrintf(logger, kFunction, kLogError, "AMF-DX9 context requires support for D3D9Ex.");
    ThrowAMF(kAMFFail);
  }
  amf::AMFContext* made = nullptr;
  AMF_RESULT result = CreateAMFContext(library, &made);
  // Wrapped before the result is looked at, so that the throw at the end also lets go of a context
  // whose initialization failed.
  CHeldAMFContext held(made);
  if (result == kAMFOk) result = held.Get()->InitDX9(device->GetDevice());
  if (result == kAMFOk) return Handed(held);
  LogPrintf(logger, kFunction, kLogError, "AMF error %d (%s) initializing DX9 context.", result, AMFName(result));
  // ThrowAMF never returns, which is why no return statement follows.
  ThrowAMF(result);
}

// MakeContext finishes first, and its context sits in a temporary holder that lives until the
// delegated constructor is done. If that constructor throws, the holder still owns the context.
CInteropDirect3D9AMFContext::CInteropDirect3D9AMFContext(const CAMFLibraryPtr& library,
                                                         const CDirect3D9DevicePtr& device,
                                                         const CRelayLoggerPtr& logger)
    : CInteropDirect3D9AMFContext(library, device, logger, CHeldAMFContext(MakeContext(device, library, logger))) {}

CInteropDirect3D9AMFContext::CInteropDirect3D9AMFContext(const CAMFLibraryPtr& library,
                                                         const CDirect3D9DevicePtr& device,
                                                         const CRelayLoggerPtr& logger, CHeldAMFContext&& context)
    : CAMFContext(library, context.Get(), CAbstractFrameDevicePtr(device.Get()), kAMFMemoryDX9, logger) {
  // Only now has the base taken the context over. Disowning it earlier would leak it if the base
  // constructor threw; never disowning it would leave two owners.
  context.Disown();
}

CInteropDirect3D9AMFContext::~CInteropDirect3D9AMFContext() = default;

// Adds the Direct3D 9 aliased kind to what every AMF context serves. The Direct3D 11 aliased kind
// gets no special treatment here and is up to the base.
bool CInteropDirect3D9AMFContext::CanServeSpec(const CAbstractFrameSpec& spec) const {
  return IsAMFKind(spec, kFrameSubtypeAMFD3D9Aliased) || CAMFContext::CanServeSpec(spec);
}

void CInteropDirect3D9AMFContext::Print(CStringBuilder& text) const {
  PrintContext(*this, text, "[Direct3D9AMFContext ");
}

// ---- Direct3D 11

amf::AMFContext* CInteropDirect3D11AMFContext::MakeContext(const CDirect3D11DevicePtr& device,
                                                           const CAMFLibraryPtr& library,
                                                           const CRelayLoggerPtr& logger) {
  static constexpr char kFunction[] = "CInteropDirect3D11AMFContext::MakeContext";
  // A null device or library is the only thing refused up front; unlike the Direct3D 9 class, this
  // one needs no extended device interface.
  if (device == nullptr || library == nullptr) {
    LogPrintf(logger, kFunction, kLogError, "Missing device or library to AMF-DX11 context constructor.");
    ThrowAMF(kAMFFail);
  }
  amf::AMFContext* made = nullptr;
  AMF_RESULT result = CreateAMFContext(library, &made);
  CHeldAMFContext held(made);
  // Skipped when creation failed, so the log below reports the first failing result, be it from
  // creation or from initialization.
  if (result == kAMFOk) result = held.Get()->InitDX11(device->GetDevice(), kAMFDX11Level);
  if (result == kAMFOk) return Handed(held);
  LogPrintf(logger, kFunction, kLogError, "AMF error %d (%s) initializing DX11 context.", result, AMFName(result));
  ThrowAMF(result);
}

// Same hand-over as in the Direct3D 9 class: make, hold, delegate, and disown once the base is
// built.
CInteropDirect3D11AMFContext::CInteropDirect3D11AMFContext(const CAMFLibraryPtr& library,
                                                           const CDirect3D11DevicePtr& device,
                                                           const CRelayLoggerPtr& logger)
    : CInteropDirect3D11AMFContext(library, device, logger,
                                   CHeldAMFContext(MakeContext(device, library, logger))) {}

CInteropDirect3D11AMFContext::CInteropDirect3D11AMFContext(const CAMFLibraryPtr& library,
                                                           const CDirect3D11DevicePtr& device,
                                                           const CRelayLoggerPtr& logger, CHeldAMFContext&& context)
    : CAMFContext(library, context.Get(), CAbstractFrameDevicePtr(device.Get()), kAMFMemoryDX11, logger) {
  context.Disown();
}

CInteropDirect3D11AMFContext::~CInteropDirect3D11AMFContext() = default;

// The mirror of the Direct3D 9 class: only the Direct3D 11 aliased kind is added to the base's
// rule.
bool CInteropDirect3D11AMFContext::CanServeSpec(const CAbstractFrameSpec& spec) const {
  return IsAMFKind(spec, kFrameSubtypeAMFD3D11Aliased) || CAMFContext::CanServeSpec(spec);
}

void CInteropDirect3D11AMFContext::Print(CStringBuilder& text) const {
  PrintContext(*this, text, "[Direct3D11AMFContext ");
}

// ---- Both

amf::AMFContext* CInteropDirectXAMFContext::MakeContext(const CDirect3D9DevicePtr& device9,
                                                        const CDirect3D11DevicePtr& device11,
                                                        const CAMFLibraryPtr& library, const CRelayLoggerPtr& logger) {
  static constexpr char kFunction[] = "CInteropDirectXAMFContext::MakeContext";
  // Both devices are required whichever one is preferred later, because the single context is
  // initialized for each of them.
  if (device9 == nullptr || device11 == nullptr || library == nullptr) {
    LogPrintf(logger, kFunction, kLogError, "Missing device or library to AMF-DX context constructor.");
    ThrowAMF(kAMFFail);
  }
  if (device9->GetDevice9Ex() == nullptr) {
    LogPrintf(logger, kFunction, kLogError, "AMF-DX context requires support for D3D9Ex.");
    ThrowAMF(kAMFFail);
  }
  // Tells the log which call failed: 0 for creating the context, 1 for InitDX9, 2 for InitDX11. A
  // context that takes the Direct3D 9 device but refuses the Direct3D 11 one is logged with
  // step=2.
  int32_t step = 0;
  amf::AMFContext* made = nullptr;
  AMF_RESULT result = CreateAMFContext(library, &made);
  CHeldAMFContext held(made);
  if (result == kAMFOk) {
    step = 1;
    result = held.Get()->InitDX9(device9->GetDevice());
  }
  // Reached with success only if the Direct3D 9 step worked, so a failure there keeps its own
  // result and step.
  if (result == kAMFOk) {
    step = 2;
    result = held.Get()->InitDX11(device11->GetDevice(), kAMFDX11Level);
  }
  if (result == kAMFOk) return Handed(held);
  LogPrintf(logger, kFunction, kLogError, "AMF error %d (%s) initializing DX context, step=%d.", result,
            AMFName(result), step);
  ThrowAMF(result);
}

// The preference is not passed to MakeContext: it decides which device the base holds, not how the
// context is initialized.
CInteropDirectXAMFContext::CInteropDirectXAMFContext(const CAMFLibraryPtr& library,
                                                     const CDirect3D9DevicePtr& device9,
                                                     const CDirect3D11DevicePtr& device11,
                                                     const CRelayLoggerPtr& logger, bool preferDirect3D11)
    : CInteropDirectXAMFContext(library, device9, device11, logger, preferDirect3D11,
                                CHeldAMFContext(MakeContext(device9, device11, library, logger))) {}

// The preferred device goes to the base and the other one to mSecondDevice, so both are held for
// the context's lifetime. With preferDirect3D11 true the base gets device11 and the memory type
// kAMFMemoryDX9 + 1, which counts on the Direct3D 11 type being the next value after the Direct3D
// 9 one.
CInteropDirectXAMFContext::CInteropDirectXAMFContext(const CAMFLibraryPtr& library,
                                                     const CDirect3D9DevicePtr& device9,
                                                     const CDirect3D11DevicePtr& device11,
                                                     const CRelayLoggerPtr& logger, bool preferDirect3D11,
                                                     CHeldAMFContext&& context)
    : CAMFContext(library, context.Get(),
                  preferDirect3D11 ? CAbstractFrameDevicePtr(device11.Get()) : CAbstractFrameDevicePtr(device9.Get()),
                  kAMFMemoryDX9 + (preferDirect3D11 ? 1 : 0), logger),
      mSecondDevice(preferDirect3D11 ? CAbstractFrameDevicePtr(device9.Get())
                                     : CAbstractFrameDevicePtr(device11.Get())) {
  context.Disown();
}

CInteropDirectXAMFContext::~CInteropDirectXAMFContext() {
  // The second device goes before the CAMFContext part lets go of the AMF
  // context and the spawning device.
  mSecondDevice.Clear();
}

// Both aliased kinds are served whatever the preference was, since the context knows both devices.
bool CInteropDirectXAMFContext::CanServeSpec(const CAbstractFrameSpec& spec) const {
  return IsAMFKind(spec, kFrameSubtypeAMFD3D9Aliased) || IsAMFKind(spec, kFrameSubtypeAMFD3D11Aliased) ||
         CAMFContext::CanServeSpec(spec);
}

void CInteropDirectXAMFContext::Print(CStringBuilder& text) const {
  PrintContext(*this, text, "[DirectXAMFContext ");
}

// ---- Aliased AMF frames

namespace {

// "<type name> and format <format name>" of a frame's spec.
std::string KindText(const CAbstractFrameSpec& spec) {
  // Building a std::string from a null pointer is undefined, so a type without a name gets a
  // placeholder.
  const char* type = GetFrameTypeName(spec.GetFrameType());
  return std::string(type != nullptr ? type : "<null>") + " and format " +
         GetImageFormatName(spec.GetTraits().GetFormatId());
}

}  // namespace

// Wraps the texture or surface behind a locked Direct3D frame as an AMF frame. The source's type
// selects the native pointer and the aliased subtype, the spec is rewritten to that AMF kind, and
// AMF then makes a surface over the native resource for the new frame to own.
UlqResult CAMFFrame::MakeInteropAliasedFrame(CAMFFramePtr& out, const CAMFContextPtr& context,
                                             const CFrameAliasLock& source) {
  static constexpr char kFunction[] = "CAMFFrame::MakeInteropAliasedFrame";
  // Cleared before any check, so that each early return leaves the caller with null and not with
  // an older frame.
  out.Clear();
  // The null test on the context has to come before the call made through it.
  if (context == nullptr || source.IsEmpty() || context->GetAMFContext() == nullptr) return kResultPointer;
  // Held by value, because the kind and the map mode are changed below.
  CAbstractFrameSpec spec = source->GetSpec();
  const CAbstractFramePtr frame(source.Get());
  void* native = nullptr;
  CAbstractFrameSubtype subtype = kFrameSubtypeDefault;
  switch (spec.GetFrameType()) {
    case kFrameTypeDirect3D9:
      // If the spec says Direct3D 9 but the object is of another class, the cast gives null and
      // native stays null, which the check after the switch reports.
      if (const CDirect3D9FramePtr d3d9 = SignatureDynamicCast<CDirect3D9Frame>(frame)) native = d3d9->GetSurface();
      subtype = kFrameSubtypeAMFD3D9Aliased;
      break;
    case kFrameTypeDirect3D11:
      if (const CDirect3D11FramePtr d3d11 = SignatureDynamicCast<CDirect3D11Frame>(frame))
        native = d3d11->GetTexture();
      subtype = kFrameSubtypeAMFD3D11Aliased;
      break;
    default:
      // The text is built first and passed through %s, so a percent sign in a name can't be read
      // as a format directive.
      LogPrintf(context->GetLogger(), kFunction, kLogError, "%s",
                ("Unsupported frame of type " + KindText(spec) + " to alias into an AMF frame.").c_str());
      return kResultFail;
  }
  // Covers both a failed cast and a frame that has no surface or texture to offer.
  if (native == nullptr) {
    LogPrintf(context->GetLogger(), kFunction, kLogError, "%s",
              ("Invalid frame of type " + KindText(spec) + " to alias into an AMF frame.").c_str());
    return kResultFail;
  }
  // Saved because SetFrameKind replaces the type with AMF, while the choice of surface call and
  // the last log line still need the Direct3D one.
  const CAbstractFrameType sourceType = spec.GetFrameType();
  spec.SetFrameKind(kFrameTypeAMF, subtype);
  spec.SetMapMode(kMapModeTarget);
  // Zero stands for a format with no AMF counterpart. Asking before the surface is created means
  // that this return has nothing to release.
  if (AMFSurfaceFormatFromImageFormat(spec.GetTraits().GetImageFormat(), true) == 0) {
    LogPrintf(context->GetLogger(), kFunction, kLogError, "Unsupported format %s for an AMF aliased frame.",
              GetImageFormatName(spec.GetTraits().GetFormatId()));
    return kResultInvalidArg;
  }
  amf::AMFSurface* surface = nullptr;
  amf::AMFContext* amfContext = context->GetAMFContext();
  // Two branches are enough, as the switch has already turned away every type but Direct3D 9 and
  // 11.
  AMF_RESULT made = sourceType == kFrameTypeDirect3D9
                        ? amfContext->CreateSurfaceFromDX9Native(native, &surface, nullptr)
                        : amfContext->CreateSurfaceFromDX11Native(native, &surface, nullptr);
  // A success without a surface counts as a failure, as in CreateAMFContext, so the creator below
  // is not given a null surface.
  if (made == kAMFOk && surface == nullptr) made = kAMFFail;
  UlqResult code = MakeAMFResult(made);
  if (code >= 0) {
    // The new frame receives the alias lock along with the surface, since the surface refers to
    // the source's own memory.
    code = CAMFFrameInteropAliasCreator::New(out, context, spec, surface, source);
    // A frame that was not made did not take the surface over.
    if (code < 0 && surface != nullptr) surface->Release();
  }
  // Reports both kinds of failure, from AMF and from the frame's creator; the code tells them
  // apart and the number in brackets is the source's frame type.
  if (code < 0) {
    LogPrintf(context->GetLogger(), kFunction, kLogError, "Result %d (%s) creating aliased frame (%d.)",
              static_cast<int32_t>(code), ResultName(code), static_cast<int32_t>(sourceType));
  }
  return code;
}
