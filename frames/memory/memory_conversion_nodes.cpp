#include "frames/memory/memory_conversion_nodes.h"

#include <memory>
#include <typeinfo>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/once_static.h"
#include "base/objects/safe_new.h"
#include "base/time/time_base.h"
#include "convert/converter_search.h"
#include "convert/md_basic_converter.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/frame_kinds.h"
#include "frames/frame_results.h"
#include "frames/frame_signatures.h"
#include "frames/mappable_frame_kind.h"
#include "frames/memory/memory_buffer_frame.h"

namespace {

// Factory masks and values as the records spell them.
constexpr uint32_t kAssign = 1, kConstruct = 2;
constexpr uint32_t kAlias = 1, kBlit = 2;
constexpr int32_t kAny = 1;          // frame type: every type
constexpr int32_t kMemory = kFrameTypeMemoryBuffer;
constexpr int32_t kSame = 20;        // format: equal on both sides
constexpr uint32_t kPlain = 0x10001;    // scaling None and Auto
constexpr uint32_t kFixed = 0x7F0001;   // also the fixed scalings, colour and rotation
constexpr uint32_t kEvery = 0x7FFFFF;   // every scaling kind, colour and rotation

// Subtype 2: a memory frame over the CPU mapping of another frame.
constexpr int32_t kMapped = 2;

// The picture converter's SIMD kernels need every plane on 16 bytes.
bool PlanesAligned(const CImageBufferSpec& picture) {
  for (uint8_t* plane : picture.mPlanes)
    if ((reinterpret_cast<uintptr_t>(plane) & 15u) != 0) return false;
  return true;
}

bool TraitsOnBothSides(const CAbstractFrameConversion& c) {
  return c.mSource.mSpec.HasTraits() && c.mDest.mSpec.HasTraits();
}

bool TraitsMatch(const CAbstractFrameConversion& c) {
  return c.mSource.mSpec.GetTraits().Matches(c.mDest.mSpec.GetTraits(), kSameImageTraits);
}

bool ConverterAccepts(const CAbstractFrameConversion& c) {
  const MDBasicConverter converter(GetGlobalLogger());
  return converter.CanConvert(c.mSource.mSpec.GetTraits(), c.mDest.mSpec.GetTraits(), c.mTransform);
}

bool Mappable(const CAbstractFrameSpec& spec, uint32_t modes) {
  return IsMappableFrameKind(spec.GetFrameType(), spec.GetSubtype(), modes);
}

// The step's aliasing time-out is a program-clock deadline (0: no waiting,
// negative: no limit); a mapping takes the nanoseconds left.
int64_t WaitFromDeadline(int64_t deadline) {
  if (deadline <= 0) return deadline < 0 ? -1 : 0;
  const int64_t left = SaturatedClockDifference(deadline, UTimeBase::Now());
  return left > 0 ? left : 0;
}

CAbstractFrameMapMode LowMode(int32_t mode) { return CAbstractFrameMapMode(uint32_t(mode) & kMapModeMask); }

// What every Perform reads of the run.
// The converter's logger and device set, referred to, not held: the context
// holds the converter for the whole run, and a node that only blits (every
// frame the camera sink delivers) pays for no reference counts.
struct CRun {
  explicit CRun(const CAbstractFrameConversionExecContext& context)
      : logger(context.mConverter ? context.mConverter->GetLogger() : NoLogger()),
        devices(context.mConverter ? context.mConverter->GetDeviceSet() : NoDevices()) {}
  // The set's memory device; a default device when there is no set.
  CMemoryBufferDevicePtr MemoryDevice() const {
    return devices ? devices->GetMemoryBufferDevice() : CMemoryBufferDevicePtr();
  }
  UlqResult Fail(UlqResult code, const char* tag, int32_t line) const {
    return LogConversionError(code, logger, tag, "Line", line);
  }

  const CRelayLoggerPtr& logger;
  const CCountedPtr<CAbstractFrameDeviceSet>& devices;

 private:
  static const CRelayLoggerPtr& NoLogger() {
    static const CRelayLoggerPtr none;
    return none;
  }
  static const CCountedPtr<CAbstractFrameDeviceSet>& NoDevices() {
    static const CCountedPtr<CAbstractFrameDeviceSet> none;
    return none;
  }
};

// frame as a memory frame, or null. A frame of the memory class itself (the
// converter's and the camera sink's frames) is told by its type alone,
// without the cast's walk of the class tree; any other goes through the cast.
const CMemoryBufferFrame* AsMemoryFrame(const CAbstractFrame* frame) {
  if (frame != nullptr && typeid(*frame) == typeid(CMemoryBufferFrame))
    return static_cast<const CMemoryBufferFrame*>(frame);
  return dynamic_cast<const CMemoryBufferFrame*>(frame);
}

// A frame present wants op kind Assign, none wants Construct.
bool OpKindFits(CAbstractFrameOpKind kind, const CCountedPtr<CAbstractFrame>& dest) {
  return dest ? kind == kOpKindAssign : kind == kOpKindConstruct;
}

// Points dest at block (sharing it, with the temporary's spec and picture).
UlqResult AssignOverBlock(CMemoryBufferFrame& dest, CMappedFrameBlockPtr& block,
                          const CMemoryBufferDevicePtr& device) {
  CMemoryBufferFramePtr view;
  const UlqResult code = CMemoryBufferFrameOverBlockCreator::New(view, block, device);
  if (code < 0) return code;
  try {
    dest = *view;
  } catch (int thrown) {
    return thrown < 0 ? UlqResult(thrown) : kResultUnexpected;
  }
  return kResultSuccess;
}

// Views block through the caller's frame (op kind Assign) or through a new
// frame handed back in dest (Construct); failures are logged under line.
UlqResult AliasOverBlock(const CRun& run, const char* tag, int32_t line, CMappedFrameBlockPtr& block,
                         CMemoryBufferFrame* output, CCountedPtr<CAbstractFrame>& dest) {
  if (output) {
    const UlqResult code = AssignOverBlock(*output, block, run.MemoryDevice());
    return code < 0 ? run.Fail(code, tag, line) : kResultSuccess;
  }
  CMemoryBufferFramePtr made;
  const UlqResult code = CMemoryBufferFrameOverBlockCreator::New(made, block, run.MemoryDevice());
  if (code < 0) return run.Fail(code, tag, line);
  dest = made.Get();
  return kResultSuccess;
}

// Converts the planes with the step's transform; a converter that converts
// nothing fails the step under line. The factories accept whatever the
// picture converter accepts, so another format or another size goes through
// the converter's kernels; a picture of the same format and size keeps the
// plain copy, which also carries the padding rows across, and so does a
// smaller one of the same format that no kernel resizes (a crop, as before).
// The silent search keeps that crop from logging a refusal every frame.
template <class From, class To>
UlqResult BlitPlanes(const CRun& run, const char* tag, int32_t line, const From& from, const To& to,
                     const CAbstractFrameConversion& step) {
  MDBasicConverter converter(run.logger);
  const bool copies = converter.CanCopyPlainly(from, to, step.mTransform);
  const bool sameSize = from.GetWidth() == to.GetWidth() && from.GetHeight() == to.GetHeight();
  const bool kernels =
      !copies || (!sameSize && MDBasicConverterSearch(from, to, step.mTransform, run.logger, false, nullptr).found);
  const double result = kernels ? converter.Convert(from, to, step.mTransform)
                                : converter.ConvertWithPars(from, to, step.mTransform);
  if (!(result > 0)) return run.Fail(kAFBufferConversionFailed, tag, line);
  return kResultSuccess;
}

}  // namespace

// ---- Registrations ---------------------------------------------------------------

// The blit rows of MemoryToMemoryBlit run 100, 110, 130, 140, 300, 310: a
// mapped source costs 10 more, and each wider transform mask costs more.
const CMemoryNodeFactoryRecord kMemoryNodeFactoryRecords[kMemoryNodeFactoryCount] = {
    {"MemoryToMemoryAlias", kAssign | kConstruct, kAlias, kMemory, kMemory, 1, 1, kSame, kSame, 0, 0, kPlain, 1},
    {"MemoryToMemoryAlias", kAssign | kConstruct, kAlias, kMemory, kMemory, kMapped, kMapped, kSame, kSame, 0, 0,
     kPlain, 1},
    {"AbstractToMemoryAlias", kAssign | kConstruct, kAlias, kAny, kMemory, 0, kMapped, kSame, kSame, kMapModeRead,
     kMapModeReadWrite, kPlain, 10},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, 1, 1, 0, 0, 0, 0, kPlain, 100},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, kMapped, 0, 0, 0, 0, 0, kPlain, 110},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, 1, 1, 0, 0, 0, 0, kFixed, 130},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, kMapped, 0, 0, 0, 0, 0, kFixed, 140},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, 1, 1, kSame, kSame, 0, 0, kEvery, 300},
    {"MemoryToMemoryBlit", kAssign, kBlit, kMemory, kMemory, kMapped, 0, kSame, kSame, 0, 0, kEvery, 310},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, 1, 0, 0, 0, kMapModeRead, kMapModeWrite, kPlain, 100},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, 1, 0, 0, 0, kMapModeRead, kMapModeWrite, kFixed, 130},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, 1, 0, kSame, kSame, kMapModeRead, kMapModeWrite, kEvery,
     300},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, kMapped, 0, 0, 0, kMapModeRead, kMapModeWrite, kPlain,
     110},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, kMapped, 0, 0, 0, kMapModeRead, kMapModeWrite, kFixed,
     140},
    {"MemoryToAbstractBlit", kAssign, kBlit, kMemory, kAny, kMapped, 0, kSame, kSame, kMapModeRead, kMapModeWrite,
     kEvery, 310},
    {"AbstractToMemoryBlit", kAssign, kBlit, kAny, kMemory, 0, 1, 0, 0, kMapModeRead, kMapModeWrite, kPlain, 100},
    {"AbstractToMemoryBlit", kAssign, kBlit, kAny, kMemory, 0, 1, 0, 0, kMapModeRead, kMapModeWrite, kFixed, 130},
    {"AbstractToMemoryBlit", kAssign, kBlit, kAny, kMemory, 0, 1, kSame, kSame, kMapModeRead, kMapModeWrite, kEvery,
     300},
};

template <class Node>
TMemoryNodeFactory<Node>::TMemoryNodeFactory(const CMemoryNodeFactoryRecord& r)
    : CAbstractFrameConversionNodeFactory(r.mName, r.mOpKinds, r.mAliasKinds, r.mSourceType, r.mDestType,
                                          r.mSourceSubtype, r.mDestSubtype, r.mSourceFormat, r.mDestFormat,
                                          r.mSourceMapModes, r.mDestMapModes, r.mCapabilities, r.mCost) {}

template <class Node>
void TMemoryNodeFactory<Node>::MakeNode(CAbstractFrameConversionNodePtr& out,
                                        const CAbstractFrameConversionBuildContext& context) {
  Node* node = nullptr;
  if (SafeNewRaw(&node, context, static_cast<CAbstractFrameConversionNodeFactory*>(this)) == kResultSuccess)
    out = node;
}

template <>
int32_t TMemoryNodeFactory<AbstractToMemoryAlias>::GetCost(const CAbstractFrameConversion& c,
                                                          CAbstractFrameConverter*) const {
  const bool applies = TraitsOnBothSides(c) && TraitsMatch(c) && c.mTransform.IsIdentity(nullptr) &&
                       Mappable(c.mSource.mSpec, kMapModeRead);
  return applies ? GetStoredCost() : -1;
}

template <>
int32_t TMemoryNodeFactory<MemoryToMemoryAlias>::GetCost(const CAbstractFrameConversion& c,
                                                        CAbstractFrameConverter*) const {
  const bool applies = TraitsOnBothSides(c) && TraitsMatch(c) && c.mTransform.IsIdentity(nullptr);
  return applies ? GetStoredCost() : -1;
}

template <>
int32_t TMemoryNodeFactory<AbstractToMemoryBlit>::GetCost(const CAbstractFrameConversion& c,
                                                         CAbstractFrameConverter*) const {
  const bool applies = Mappable(c.mSource.mSpec, kMapModeRead) && TraitsOnBothSides(c) && ConverterAccepts(c);
  return applies ? GetStoredCost() : -1;
}

template <>
int32_t TMemoryNodeFactory<MemoryToAbstractBlit>::GetCost(const CAbstractFrameConversion& c,
                                                         CAbstractFrameConverter*) const {
  const bool applies = Mappable(c.mDest.mSpec, kMapModeWrite) && TraitsOnBothSides(c) && ConverterAccepts(c);
  return applies ? GetStoredCost() : -1;
}

template <>
int32_t TMemoryNodeFactory<MemoryToMemoryBlit>::GetCost(const CAbstractFrameConversion& c,
                                                       CAbstractFrameConverter*) const {
  return TraitsOnBothSides(c) && ConverterAccepts(c) ? GetStoredCost() : -1;
}

template class TMemoryNodeFactory<AbstractToMemoryAlias>;
template class TMemoryNodeFactory<AbstractToMemoryBlit>;
template class TMemoryNodeFactory<MemoryToAbstractBlit>;
template class TMemoryNodeFactory<MemoryToMemoryAlias>;
template class TMemoryNodeFactory<MemoryToMemoryBlit>;

namespace {

// The factories and the mappable kind, made once and kept until the process
// ends.
struct CMemoryNodeRegistrations {
  CMemoryNodeRegistrations() {
    RegisterMappableFrameKind(mKind, kFrameTypeMemoryBuffer, kFrameSubtypeAny, kMapModeReadWrite);
    // Each registration goes to the head of its bucket: the last row first
    // leaves every bucket in table order.
    for (int32_t i = kMemoryNodeFactoryCount - 1; i >= 0; --i) mFactories.push_back(Make(kMemoryNodeFactoryRecords[i]));
  }

  static std::unique_ptr<CAbstractFrameConversionNodeFactory> Make(const CMemoryNodeFactoryRecord& r) {
    const std::string_view name(r.mName);
    if (name == "AbstractToMemoryAlias") return std::make_unique<AbstractToMemoryAliasFactory>(r);
    if (name == "AbstractToMemoryBlit") return std::make_unique<AbstractToMemoryBlitFactory>(r);
    if (name == "MemoryToAbstractBlit") return std::make_unique<MemoryToAbstractBlitFactory>(r);
    if (name == "MemoryToMemoryAlias") return std::make_unique<MemoryToMemoryAliasFactory>(r);
    return std::make_unique<MemoryToMemoryBlitFactory>(r);
  }

  CMappableFrameKind mKind;
  std::vector<std::unique_ptr<CAbstractFrameConversionNodeFactory>> mFactories;
};

}  // namespace

void RegisterMemoryConversionNodes() {
  static TOnceStatic<CMemoryNodeRegistrations> sRegistrations;
  sRegistrations.Get();
}

// ---- Nodes -------------------------------------------------------------------------

UlqResult AbstractToMemoryAlias::Perform(CAbstractFrameConversionExecContext& context,
                                         CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                         uint32_t) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "AbstractToMemoryAlias::Perform";
  const CRun run(context);
  CCountedPtr<CAbstractFrame> input(source);
  if (!input) return kResultPointer;
  if (!OpKindFits(GetOpKind(), dest)) return kAFIncongruentParameters;
  CMemoryBufferFramePtr output;
  if (dest) {
    output = dest.DynamicCast<CMemoryBufferFrame>();
    if (!output) return kResultPointer;
  }
  // No waiting: a frame locked the other way fails the alias at once.
  CMappedFrameBlockPtr block;
  const UlqResult code = CMappedFrameBlockCreator::New(block, input, LowMode(GetConversion().mSource.mSpec.GetMapMode()));
  if (code < 0) return code;
  const CAbstractFrameConversion& step = GetConversion();
  if (output) {
    if (output->GetStore()) return run.Fail(kResultPointer, kTag, 5859);
    if (!step.mSource.mSpec.GetTraits().Matches(step.mDest.mSpec.GetTraits(), kSameImageTraits))
      return run.Fail(kResultFail, kTag, 5861);
  }
  return AliasOverBlock(run, kTag, 5867, block, output.Get(), dest);
}

UlqResult MemoryToMemoryAlias::Perform(CAbstractFrameConversionExecContext& context,
                                       CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                       uint32_t) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "MemoryToMemoryAlias::Perform";
  const CRun run(context);
  CMemoryBufferFramePtr input = source.DynamicCast<CMemoryBufferFrame>();
  if (!input) return kResultPointer;
  if (!OpKindFits(GetOpKind(), dest)) return kAFIncongruentParameters;
  CMemoryBufferFramePtr output;
  if (dest) {
    output = dest.DynamicCast<CMemoryBufferFrame>();
    if (!output) return kResultPointer;
    if (output->GetStore()) return run.Fail(kResultPointer, kTag, 5750);
    if (!input->GetBufferSpec().Matches(GetConversion().mDest.mSpec.GetTraits(), kSameImageTraits))
      return run.Fail(kResultFail, kTag, 5752);
  }
  if (!input->GetStore()) {
    // A free-standing frame: share its block (or the owner of its planes).
    if (output) {
      try {
        *output = *input;
      } catch (int thrown) {
        return run.Fail(thrown < 0 ? UlqResult(thrown) : kResultUnexpected, kTag, 5759);
      }
      return kResultSuccess;
    }
    CMemoryBufferFramePtr made;
    const UlqResult code = CMemoryBufferFrameCopyCreator::New(made, *input);
    if (code < 0) return run.Fail(code, kTag, 5759);
    dest = made.Get();
    return kResultSuccess;
  }
  // A pooled frame must not go back to its store while it is viewed: view it
  // through a mapping, which holds it until the last view is gone.
  CMappedFrameBlockPtr block;
  const UlqResult code = CMappedMemoryFrameBlockCreator::New(block, input, LowMode(input->GetSpec().GetMapMode()));
  if (code < 0) return code;
  return AliasOverBlock(run, kTag, 5770, block, output.Get(), dest);
}

UlqResult AbstractToMemoryBlit::Perform(CAbstractFrameConversionExecContext& context,
                                        CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                        uint32_t) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "AbstractToMemoryBlit::Perform";
  const CRun run(context);
  CCountedPtr<CAbstractFrame> input(source);
  if (!input) return kResultPointer;
  if (!OpKindFits(GetOpKind(), dest)) return kAFIncongruentParameters;
  CMemoryBufferFramePtr output = dest.DynamicCast<CMemoryBufferFrame>();
  if (!output) return kResultPointer;
  if (output->GetBufferSpec().GetPlane(0) == nullptr) return run.Fail(kResultPointer, kTag, 5952);
  CFrameMapLock map;
  UlqResult code = kResultFail;
  input->Map(map, kMapModeRead, WaitFromDeadline(GetConversion().mAliasingTimeout), &code);
  if (code < 0) return run.Fail(code, kTag, 5957);
  if (!PlanesAligned(map.GetMapping())) return run.Fail(kResultPointer, kTag, 5961);
  return BlitPlanes(run, kTag, 5966, map.GetMapping(), output->GetBufferSpec(), GetConversion());
}

UlqResult MemoryToAbstractBlit::Perform(CAbstractFrameConversionExecContext& context,
                                        CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                        uint32_t) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "MemoryToAbstractBlit::Perform";
  const CRun run(context);
  CMemoryBufferFramePtr input = source.DynamicCast<CMemoryBufferFrame>();
  if (!input) return kResultPointer;
  if (!OpKindFits(GetOpKind(), dest)) return kAFIncongruentParameters;
  if (input->GetBufferSpec().GetPlane(0) == nullptr) return run.Fail(kResultPointer, kTag, 5900);
  CCountedPtr<CAbstractFrame> output(dest);
  CFrameMapLock map;
  UlqResult code = kResultFail;
  output->Map(map, kMapModeWriteDiscard, WaitFromDeadline(GetConversion().mAliasingTimeout), &code);
  if (code < 0) return run.Fail(code, kTag, 5905);
  if (!PlanesAligned(map.GetMapping())) return run.Fail(kResultPointer, kTag, 5909);
  return BlitPlanes(run, kTag, 5914, input->GetBufferSpec(), map.GetMapping(), GetConversion());
}

UlqResult MemoryToMemoryBlit::Perform(CAbstractFrameConversionExecContext& context,
                                      CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                      uint32_t) {
  // Fixed log tag: tests and log readers match it.
  static constexpr const char* kTag = "MemoryToMemoryBlit::Perform";
  const CRun run(context);
  // The caller holds both frames for the call.
  const CMemoryBufferFrame* input = AsMemoryFrame(source.Get());
  if (input == nullptr) return kResultPointer;
  if (!OpKindFits(GetOpKind(), dest)) return kAFIncongruentParameters;
  const CMemoryBufferFrame* output = AsMemoryFrame(dest.Get());
  if (output == nullptr) return kResultPointer;
  if (!PlanesAligned(input->GetBufferSpec()) || !PlanesAligned(output->GetBufferSpec()))
    return run.Fail(kResultPointer, kTag, 5811);
  return BlitPlanes(run, kTag, 5816, input->GetBufferSpec(), output->GetBufferSpec(), GetConversion());
}
