/*
 * Moves and converts pictures between host memory and CUDA frames, and between two CUDA frames, as
 * steps of a frame conversion. A static set of factories describes which kinds, formats and costs
 * the steps cover; a factory builds a node, and the node's Perform checks the step, finds the
 * device and then copies planes or launches kernels. The texture kernels first pass through
 * CCudaTransformPars, which works out cropping, scaling and colour, and hold one of three
 * process-wide texture slots while they run. Perform reports failure by its result, with most
 * failures logged through CRun. The alias step differs: it makes its destination frame itself
 * instead of filling one.
 */
#include "frames/cuda/cuda_conversion_nodes.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "base/objects/once_static.h"
#include "base/objects/safe_new.h"
#include "base/threads/mx_threads.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/frame_kinds.h"
#include "frames/frame_results.h"
#include "frames/cuda/cuda_module.h"
#include "frames/cuda/cuda_results.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/image_conversion_plane_pars.h"

namespace {

constexpr uint32_t kAssign = 1;
constexpr uint32_t kBlit = 2;
constexpr int32_t kMemory = kFrameTypeMemoryBuffer;
constexpr int32_t kCuda = kFrameTypeCuda;
constexpr int32_t kSame = 20;
constexpr uint32_t kPlain = 0x10001;   // scaling None and Auto
// The answer of a driver without the entry.
constexpr CUresult kNoDriverEntry = 999;
constexpr uint32_t kLowScaling = 0x10033;  // also the low-quality resampling kinds

// Format and size each equal or unset on one side; plane allocations not compared.
constexpr CImageTraitsMatchRules kSameSize{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, 0};

// What a Perform call needs for reporting. The logger comes from the converter and stays empty
// when the context has none, so Fail must work without one.
struct CRun {
  explicit CRun(const CAbstractFrameConversionExecContext& context) {
    if (context.mConverter) logger = context.mConverter->GetLogger();
  }
  // The site is a fixed number that tells in the log which group of checks or which launch failed.
  // Callers return Fail's value directly as the step's result.
  UlqResult Fail(UlqResult code, const char* tag, int32_t site) const {
    return LogConversionError(code, logger, tag, "Line", site);
  }
  CRelayLoggerPtr logger;
};

// The common frame: a CUDA (or memory) source, an Assign destination of the
// wanted class. Failures here are not logged.
template <class From, class To>
UlqResult TakeFrames(const CAbstractFrameConversionNode& node, CCountedPtr<CAbstractFrame>& source,
                     CCountedPtr<CAbstractFrame>& dest, CCountedPtr<From>& from, CCountedPtr<To>& to) {
  // The order of the tests decides the code: a source of the wrong class gives kResultPointer even
  // when the destination is missing too, and a missing destination or another kind of operation
  // gives kAFIncongruentParameters. On success from and to hold references of their own.
  from = source.DynamicCast<From>();
  if (!from) return kResultPointer;
  if (!dest || node.GetOpKind() != kOpKindAssign) return kAFIncongruentParameters;
  to = dest.DynamicCast<To>();
  if (!to) return kResultPointer;
  return kResultSuccess;
}

// Kernel steps run on the source frame's device, which must be the
// destination's too.
CCudaFrameDevicePtr SharedDevice(const CCudaFrame& from, const CCudaFrame& to) {
  CCudaFrameDevicePtr device = from.GetCudaDevice();
  // Compares the device objects themselves, through their common base pointer. Two device objects
  // count as different here whatever GPU they stand for, and the caller gets null.
  if (!device || to.GetDevice().Get() != static_cast<CAbstractFrameDevice*>(device.Get())) return nullptr;
  return device;
}

// The one module "BGRAToNV12" supplies the kernels for every kernel step here, not just the
// conversion in its name. The result is null when the device returns no module or one of another
// class; callers report that as kResultOutOfMemory.
CCudaModulePtr KernelModule(const CCudaFrameDevicePtr& device) {
  const CAbstractFrameDeviceModuleParsPtr pars(new CAbstractFrameDeviceModulePars("BGRAToNV12", 0));
  CAbstractFrameDeviceModulePtr found = device->GetDeviceModule(pars, 0);
  return CCudaModulePtr(dynamic_cast<CCudaModule*>(found.Get()));
}

// Drops the fraction, towards zero: 1079.9 becomes 1079.
int32_t Int(double value) { return static_cast<int32_t>(value); }

// Narrows the row bytes to the 32-bit value the kernels take. The callers run KernelsCanAddress on
// the spec first, which is what keeps the cast from cutting off bits.
int32_t Pitch(const CCudaOnDeviceSpec& spec, int32_t plane) {
  return static_cast<int32_t>(CudaPlaneRowBytes(spec.GetTraits(), plane));
}

// 0 .. 255 for RGB (or, when fullRangeCounts, full-range) destinations, else
// 16 .. 235, for the bits per sample of the destination's plane 0.
void ClampRange(const CImageTraits& dest, bool fullRangeCounts, uint32_t* low, uint32_t* high) {
  // The limits are made by shifting a repeated byte pattern. One byte with one sample gives 8 bits
  // and a shift of 24, so 0x10101010 becomes 16 and 0xEBEBEBEB becomes 235; 16-bit samples shift
  // by 16 and give 0x1010 and 0xEBEB.
  const int32_t samples = dest.GetSamplesPerElement(0);
  const int32_t bits = samples > 0 ? 8 * dest.GetBytesPerElement(0) / samples : 8;
  // Keeps the shift between 0 and 31, since shifting a 32-bit value by 32 or more is undefined. A
  // sample size outside 1 to 32 bits is treated as 8 bits.
  const int32_t shift = bits > 0 && bits <= 32 ? 32 - bits : 24;
  if (dest.IsRGB() || (fullRangeCounts && dest.mColorSpec.IsFullRange())) {
    *low = 0;
    *high = 0xFFFFFFFFu >> shift;
  } else {
    *low = 0x10101010u >> shift;
    *high = 0xEBEBEBEBu >> shift;
  }
}

// Uses the source and destination descriptions of the step, not those of the frames, together with
// the step's colour adjustment. CCudaTransformPars composes its own matrix from the specs it is
// given.
CMatrix4x4 StepMatrix(const CAbstractFrameConversion& step) {
  return ComposeColorConversionMatrix(step.mSource.mSpec.GetTraits(), step.mDest.mSpec.GetTraits(),
                                      step.mTransform.GetColorAdjustment());
}

// The matrix is passed by value, so the caller's copy stays as it was and can still serve the luma
// kernel.
CMatrix4x4 Scaled(CMatrix4x4 matrix, double factor) {
  for (auto& row : matrix.m)
    for (double& value : row) value *= factor;
  return matrix;
}

// The kernels form row offsets (y x pitch) and row bytes in 32-bit signed
// arithmetic; a picture beyond that would be written at wrapped addresses.
bool KernelsCanAddress(const CCudaOnDeviceSpec& spec) {
  // An array has no linear address to hand to a kernel, so it is refused before the size is looked
  // at.
  return spec.GetArray() == nullptr && FitsKernelAddressing(spec);
}

// Carries device addresses in host pointer fields so that the cropping and field code for memory
// buffers can do its address arithmetic on them. The pointers are not host memory: they must not
// be read or written through, only turned back by FromBuffer.
CImageBufferSpec AsBuffer(const CCudaOnDeviceSpec& spec) {
  CImageBufferSpec buffer(spec.GetTraits());
  for (int32_t p = 0; p < 4; ++p)
    buffer.mPlanes[p] = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(spec.GetPlane(p)));
  return buffer;
}

// The way back from AsBuffer: the traits and the four addresses, as changed in between. A
// CImageBufferSpec carries no array handle, so CCudaTransformPars takes this round trip only with
// specs that have no array.
CCudaOnDeviceSpec FromBuffer(const CImageBufferSpec& buffer) {
  CUdeviceptr planes[4];
  for (int32_t p = 0; p < 4; ++p) planes[p] = reinterpret_cast<uintptr_t>(buffer.mPlanes[p]);
  return CCudaOnDeviceSpec(static_cast<const CImageTraits&>(buffer), planes);
}

}  // namespace

// ---- Factories ---------------------------------------------------------------------

template <class Node>
void TCudaNodeFactory<Node>::MakeNode(CAbstractFrameConversionNodePtr& out,
                                      const CAbstractFrameConversionBuildContext& context) {
  // A node that can't be built leaves out as it was, and nothing is returned to say so; the caller
  // has to look at out. On success out takes over the raw pointer.
  Node* node = nullptr;
  if (SafeNewRaw(&node, context, static_cast<CAbstractFrameConversionNodeFactory*>(this)) == kResultSuccess)
    out = node;
}

// MakeNode is defined in a source file, so its code exists only for the node classes instantiated
// here. A new node class needs a line of its own, or its factory will not link.
template class TCudaNodeFactory<MemoryToCudaBlit>;
template class TCudaNodeFactory<CudaToMemoryBlit>;
template class TCudaNodeFactory<CudaToCudaBlit>;
template class TCudaNodeFactory<CudaBGRAToCudaNV12PlainBlit>;
template class TCudaNodeFactory<CudaNV12ToCudaBGRABlit>;
template class TCudaNodeFactory<CudaRGB32ToCudaRGB32Blit>;
template class TCudaNodeFactory<CudaRGB32ToCudaSemiPlanarTexBlit>;
template class TCudaNodeFactory<AbstractToCudaAlias>;

// Suggests frame kinds that a conversion path to CUDA may pass through; spans to other
// destinations are left alone. An aliased destination asks for a frame of the Direct3D version it
// aliases. A plain CUDA destination offers the three aliased CUDA kinds as stops on the way.
void CudaSpanModifiers::ModifySpan(CAbstractFrameConversionSpan& span) {
  const CAbstractFrameSpec& dest = span.mConversion.mDest.mSpec;
  if (dest.GetFrameType() != kCuda) return;
  switch (dest.GetSubtype()) {
    case kFrameSubtypeCudaD3D9Aliased:
      span.AddIntermediateKind(kFrameTypeDirect3D9, kFrameSubtypeDefault);
      span.AddIntermediateKind(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor);
      return;
    case kFrameSubtypeCudaD3D11Aliased:
      span.AddIntermediateKind(kFrameTypeDirect3D11, kFrameSubtypeDefault);
      return;
    default:
      // Between two CUDA frames no detour through an aliased frame is offered.
      if (span.mConversion.mSource.mSpec.GetFrameType() == kCuda) return;
      span.AddIntermediateKind(kCuda, kFrameSubtypeCudaHostMapAliased);
      span.AddIntermediateKind(kCuda, kFrameSubtypeCudaD3D9Aliased);
      span.AddIntermediateKind(kCuda, kFrameSubtypeCudaD3D11Aliased);
  }
}

namespace {

// Owns the factories and the span modifier as raw pointers and has no destructor that deletes
// them.
struct CCudaNodeRegistrations {
  template <class Factory>
  void Add(const char* name, int32_t sourceType, int32_t destType, int32_t sourceSubtype, int32_t destSubtype,
           int32_t sourceFormat, int32_t destFormat, uint32_t sourceModes, uint32_t destModes, uint32_t caps,
           int32_t cost) {
    // Each call fills the next place of mFactories and does not test for its end, so the array's
    // size has to keep up with the Add calls below.
    mFactories[mCount++] = new Factory(name, kAssign, kBlit, sourceType, destType, sourceSubtype, destSubtype,
                                       sourceFormat, destFormat, sourceModes, destModes, caps, cost);
  }

  CCudaNodeRegistrations() {
    constexpr uint32_t R = kMapModeRead, W = kMapModeWrite, T = kMapModeTarget;
    constexpr int32_t D = kFrameSubtypeDefault;
    Add<MemoryToCudaBlitFactory>("MemoryToCudaBlit", kMemory, kCuda, D, D, kSame, kSame, R, T, kPlain, 100);
    Add<CudaToMemoryBlitFactory>("CudaToMemoryBlit", kCuda, kMemory, D, D, kSame, kSame, T, W, kPlain, 100);
    Add<CudaToCudaBlitFactory>("CudaToCudaBlit", kCuda, kCuda, D, D, kSame, kSame, 0, T, kPlain, 100);
    // The source subtype is a fixed argument of a registration, so the host-mapped source needs a
    // second entry of the same node.
    Add<CudaToCudaBlitFactory>("CudaToCudaBlit", kCuda, kCuda, kFrameSubtypeCudaHostMapAliased, D, kSame, kSame,
                               0, T, kPlain, 100);
    // This entry covers only sources aliased from Direct3D 9, at cost 30; the texture node below
    // also takes BGRA to NV12, with the default subtypes and cost 35.
    Add<CudaBGRAToCudaNV12PlainBlitFactory>("CudaBGRAToCudaNV12PlainBlit", kCuda, kCuda,
                                            kFrameSubtypeCudaD3D9Aliased, 0, kFormatBGRA, kFormatNV12, T, T,
                                            kPlain, 30);
    // Two destination formats times three source formats make six factories of one node class,
    // since a factory names a single format pair.
    for (int32_t to : {kFormatNV12, kFormatNV21})
      for (int32_t from : {kFormatBGRA, kFormatRGBA, kFormatARGB})
        Add<CudaRGB32ToCudaSemiPlanarTexBlitFactory>("CudaRGB32ToCudaSemiPlanarTexBlit", kCuda, kCuda, 0, 0, from,
                                                     to, T, T, kLowScaling, 35);
    Add<CudaNV12ToCudaBGRABlitFactory>("CudaNV12ToCudaBGRABlit", kCuda, kCuda, 0, 0, kFormatNV12, kFormatBGRA, T,
                                       T, kPlain, 30);
    // The same node is registered twice per format. kLowScaling contains the bits of kPlain, so
    // the two entries differ in the wider modes and in cost: 25 for the plain set, 35 for the one
    // with scaling.
    for (const auto& [caps, cost] : {std::pair{kPlain, 25}, std::pair{kLowScaling, 35}})
      for (int32_t format : {kFormatBGRA, kFormatARGB, kFormatRGBA})
        Add<CudaRGB32ToCudaRGB32BlitFactory>("CudaRGB32ToCudaRGB32Blit", kCuda, kCuda, 0, 0, format, format, T, T,
                                             caps, cost);
    mModifier = new CudaSpanModifiers;
  }

  // Kept until the process ends: the registry and the modifier list point at them.
  CAbstractFrameConversionNodeFactory* mFactories[18] = {};
  int32_t mCount = 0;
  CudaSpanModifiers* mModifier = nullptr;
};

}  // namespace

void RegisterCudaNodeFactories() {
  // The holder is a function static, so repeated calls work with the same set of factories instead
  // of making a second one.
  static TOnceStatic<CCudaNodeRegistrations> sRegistrations;
  sRegistrations.Get();
}

// ---- Kernel parameters ---------------------------------------------------------------

CCudaFloat4 MakeChannelWeights(const CMatrix4x4& matrix, int32_t k) {
  // Picks column k of the matrix, although some callers name their loop variable row: k = 1 takes
  // the elements 1, 5, 9 and 13 of the sixteen. One result holds the weights for one output
  // channel. It relies on the rows lying in memory one after another, and k must be 0 to 3.
  const double* m = &matrix.m[0][0];
  return {static_cast<float>(m[k]), static_cast<float>(m[4 + k]), static_cast<float>(m[8 + k]),
          static_cast<float>(m[12 + k])};
}

// Prepares what a texture kernel needs: the source spec after field and overscan changes, the
// destination cropped to the rectangle to be drawn, the colour matrix, the limits and the
// coordinate transform. Nothing is thrown for a step that can't be done; the constructor returns
// early, before isValid is set, and callers must test isValid before using the other fields.
CCudaTransformPars::CCudaTransformPars(const CCudaOnDeviceSpec& source, const CCudaOnDeviceSpec& dest,
                                       const CAbstractFrameConversion& step, const CRelayLoggerPtr& logger)
    : sourceSpec(source), destSpec(dest), conversion(step) {
  static constexpr const char* kTag = "CCudaTransformPars::CCudaTransformPars";
  const CImageTraits& from = source.GetTraits();
  const CImageTraits& to = dest.GetTraits();
  ComposeColorConversionMatrix(from.mColorSpec, &colorMatrix, from.mFormat, to.mFormat, to.mColorSpec,
                               MakeColorAdjustmentMatrix(step.mTransform.GetColorAdjustment()));
  ClampRange(to, false, &minValue, &maxValue);
  if (dest.GetArray() != nullptr) {
    LogPrintf(logger, kTag, kLogError, "Cuda module can only handle non-array destination frames.");
    return;
  }
  // A copy, because the calls below may change the parameters while the step itself is const and
  // must stay as it is for the next frame.
  CImageConversionPars pars = step.mTransform;
  // Dropping a field and applying overscan move plane addresses, which an array source does not
  // have, so an array goes on with its full description.
  if (source.GetArray() == nullptr) {
    CImageBufferSpec buffer = AsBuffer(sourceSpec);
    pars.ApplyDropField(&buffer, to, false);
    pars.ApplyOverscan(&buffer, false);
    sourceSpec = FromBuffer(buffer);
  }
  CImageRect placed;
  // Placement is worked out from the already changed source size, so it has to come after the
  // field and overscan changes.
  scalingOp = pars.ComputeDestRect(sourceSpec.GetTraits(), destSpec.GetTraits(), &placed, pars.GetRotation(), false);
  if (scalingOp == kScalingImpossible) {
    // The rest of this branch only chooses the wording of the log line, so without a logger there
    // is nothing left to do.
    if (!logger) return;
    const CImageRect allocation = destSpec.GetTraits().GetAllocationRect();
    if (placed.left >= placed.right && placed.top >= placed.bottom) {
      LogPrintf(logger, kTag, kLogError, "Cuda target dest rect is empty.");
    } else if (placed.left >= allocation.left && placed.top >= allocation.top && placed.right <= allocation.right &&
               placed.bottom <= allocation.bottom) {
      LogPrintf(logger, kTag, kLogError, "Unknown Cuda scaling adjustment error.");
    } else {
      LogPrintf(logger, kTag, kLogError, "Cuda can't fit %dx%d into a %dx%d buffer as per the given scaling options.",
                   Int(placed.Width()), Int(placed.Height()), Int(allocation.Width()), Int(allocation.Height()));
    }
    return;
  }
  CImageBufferSpec cropped = AsBuffer(destSpec);
  // From here on destSpec describes just the drawn rectangle. Its plane addresses and allocation
  // size are what the callers give the kernels as start and extent.
  cropped.CropToRect(placed, 0, 0, nullptr);
  destSpec = FromBuffer(cropped);

  const CImageTraits& s = sourceSpec.GetTraits();
  const CImageTraits& d = destSpec.GetTraits();
  // The x and y factors are source pixels per destination pixel: 1920 visible source pixels drawn
  // 960 wide give 2.0. They use the cropped destination, so this must follow the crop above.
  const double aw = double(d.GetAllocationWidth()), ah = double(d.GetAllocationHeight());
  coordTransform.x = static_cast<float>(s.GetVisibleWidth() / aw);
  coordTransform.y = static_cast<float>(s.GetVisibleHeight() / ah);
  // The offsets are the first visible source pixel plus one half, which is the centre of that
  // pixel: a left overscan of 8 gives 8.5.
  coordTransform.z = static_cast<float>(s.GetAllocationOverscanLeft() + 0.5);
  coordTransform.w = static_cast<float>(s.GetAllocationOverscanTop() + 0.5);
  // Set last, so that it vouches for every field above.
  isValid = true;
}

namespace {
// One flag per texture reference name, 0 for free and 1 for taken, shared by all threads of the
// process.
std::atomic<int32_t> sTexSlots[3];
}  // namespace

// Waits until one of the three slots is free and takes it. There is no time limit, so a fourth
// step running at once sleeps and tries again until another step gives its slot back. A slot
// belongs to one step at a time, so two steps never bind the same texture name together.
CCudaGlobalTexSlot::CCudaGlobalTexSlot() {
  for (;;) {
    for (int32_t slot = 0; slot < 3; ++slot) {
      // Must be reset for every try: a failed exchange writes the value it found into expected,
      // and a later exchange would then succeed on a slot that is taken.
      int32_t expected = 0;
      // The acquire pairs with the release in the destructor, so the new owner sees what the
      // former one did with the slot.
      if (sTexSlots[slot].compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        mSlot = slot;
        mName = "GlobalTex" + std::to_string(slot);
        return;
      }
    }
    MxSleep(1000000);
  }
}

CCudaGlobalTexSlot::~CCudaGlobalTexSlot() {
  if (mSlot >= 0) sTexSlots[mSlot].store(0, std::memory_order_release);
}

// ---- Copies ------------------------------------------------------------------------

namespace {

// Memory <-> CUDA: one 2D copy per plane of the CUDA frame, the context
// locked for all of them. A lock that fails ends the step before the driver
// is called: copying without the context would run in whatever context the
// thread has, or none.
template <bool kToDevice>
UlqResult CopyWithHost(const CRun& run, const char* tag, int32_t matchSite, int32_t copySite,
                       const CAbstractFrameConversion& step, const CMemoryBufferFrame& memory,
                       const CCudaFrame& cuda) {
  const CImageBufferSpec& host = memory.GetBufferSpec();
  // The match is made on the step's descriptions, and plane 0 of the actual memory frame must have
  // an address. Both are tested before the device is touched.
  if (host.GetPlane(0) == nullptr ||
      !step.mSource.mSpec.GetTraits().Matches(step.mDest.mSpec.GetTraits(), kSameSize))
    return run.Fail(kResultPointer, tag, matchSite);
  const CCudaFrameDevicePtr device = cuda.GetCudaDevice();
  if (!device) return run.Fail(kResultPointer, tag, matchSite);
  CDeviceContextGuard guard(device, false);
  const UlqResult locked = guard.Lock();
  if (locked < 0) return run.Fail(locked, tag, copySite);
  const CCudaOnDeviceSpec& planes = *cuda.GetOnDeviceSpec();
  // The CUDA frame decides how many planes are copied, at most the four a spec can hold.
  const int32_t count = planes.GetTraits().GetPlaneCount();
  for (int32_t p = 0; p < count && p < 4; ++p) {
    const CCudaMemcpySide hostSide = MakeHostCopySide(host, p);
    const CCudaMemcpySide deviceSide = planes.GetCopySide(p);
    // Memcpy2D takes the source side first, so the flag only swaps the two arguments.
    const CUresult code = kToDevice ? device->Memcpy2D(hostSide, deviceSide) : device->Memcpy2D(deviceSide, hostSide);
    // Stops at the first plane that fails; planes before it have already been copied into the
    // destination.
    if (code != 0) return run.Fail(MakeCudaResult(code), tag, copySite);
  }
  return kResultSuccess;
}

}  // namespace

UlqResult MemoryToCudaBlit::Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                                    CCountedPtr<CAbstractFrame>& dest, uint32_t) {
  static constexpr const char* kTag = "MemoryToCudaBlit::Perform";
  CMemoryBufferFramePtr from;
  CCudaFramePtr to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  return CopyWithHost<true>(CRun(context), kTag, 2235, 2276, GetConversion(), *from, *to);
}

UlqResult CudaToMemoryBlit::Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                                    CCountedPtr<CAbstractFrame>& dest, uint32_t) {
  static constexpr const char* kTag = "CudaToMemoryBlit::Perform";
  CCudaFramePtr from;
  CMemoryBufferFramePtr to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  // The frames are swapped against the order of the step: the memory frame is the destination here
  // but still goes first.
  return CopyWithHost<false>(CRun(context), kTag, 2301, 2342, GetConversion(), *to, *from);
}

UlqResult CudaToCudaBlit::Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                                  CCountedPtr<CAbstractFrame>& dest, uint32_t) {
  static constexpr const char* kTag = "CudaToCudaBlit::Perform";
  const CRun run(context);
  CCudaFramePtr from, to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  const CAbstractFrameConversion& step = GetConversion();
  // Formats and sizes must agree, because the step moves bytes and converts nothing.
  if (!step.mSource.mSpec.GetTraits().Matches(step.mDest.mSpec.GetTraits(), kSameSize))
    return run.Fail(kResultPointer, kTag, 2367);
  const CCudaFrameDevicePtr device = from->GetCudaDevice();
  if (!device) return run.Fail(kResultPointer, kTag, 2367);
  const CCudaOnDeviceSpec& a = *from->GetOnDeviceSpec();
  const CCudaOnDeviceSpec& b = *to->GetOnDeviceSpec();
  // Plain device copies address linear memory only.
  if (a.GetArray() != nullptr || b.GetArray() != nullptr) return run.Fail(kResultInvalidArg, kTag, 2367);
  CDeviceContextGuard guard(device, false);
  const UlqResult locked = guard.Lock();
  if (locked < 0) return run.Fail(locked, kTag, 2401);
  // The entry is looked up for the device's API version and may be absent. That is turned into an
  // ordinary driver error rather than a call through a null pointer.
  const auto copy = device->GetLibrary()->cuMemcpyDtoD.GetForApiVersion(static_cast<int32_t>(device->GetApiVersion()));
  if (copy == nullptr) return run.Fail(MakeCudaResult(kNoDriverEntry), kTag, 2401);
  const CImageTraits& traits = a.GetTraits();
  const int32_t count = traits.GetPlaneCount();
  for (int32_t p = 0; p < count && p < 4; ++p) {
    const int64_t rows = CudaPlaneRows(traits, p);
    const int64_t ps = CudaPlaneRowBytes(traits, p), pd = CudaPlaneRowBytes(b.GetTraits(), p);
    CUdeviceptr src = a.GetPlane(p), dst = b.GetPlane(p);
    // A plane without an address on either side, or without rows, is passed over and does not make
    // the step fail.
    if (src == 0 || dst == 0 || rows <= 0) continue;
    // With equal row bytes the plane is one block on both sides, so a single copy of ps x rows
    // does it.
    if (ps == pd) {
      const CUresult code = copy(dst, src, static_cast<size_t>(ps * rows));
      if (code != 0) return run.Fail(MakeCudaResult(code), kTag, 2401);
      continue;
    }
    // Copies the shorter row length, so neither side is read or written past its row, while each
    // address advances by its own row length. With 2048 source and 1920 destination bytes, 1920
    // bytes are copied, src moves on by 2048 and dst by 1920.
    const int64_t bytes = ps < pd ? ps : pd;
    for (int64_t row = 0; row < rows; ++row, src += ps, dst += pd) {
      const CUresult code = copy(dst, src, static_cast<size_t>(bytes));
      if (code != 0) return run.Fail(MakeCudaResult(code), kTag, 2401);
    }
  }
  return kResultSuccess;
}

// ---- Kernel blits ------------------------------------------------------------------

namespace {

struct CPlainSource {
  int32_t width, height;
};

// The visible size of a source spec: its allocation less the overscan
// margins inside it, scaled by the geometry.
CPlainSource VisibleSize(const CCudaOnDeviceSpec& spec) {
  return {Int(spec.GetTraits().GetVisibleWidth()), Int(spec.GetTraits().GetVisibleHeight())};
}

// Appends the value's raw bytes. A kernel's parameters have no names or type checks here, so the
// Add calls must follow the kernel's own order and types: an int32_t or double given for a float
// would be taken as other bits or would shift what follows.
template <class T>
void Add(CCudaKernelParams& params, const T& value) {
  params.Add(&value, static_cast<int32_t>(sizeof(value)));
}

}  // namespace

UlqResult CudaBGRAToCudaNV12PlainBlit::Perform(CAbstractFrameConversionExecContext& context,
                                               CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                               uint32_t) {
  static constexpr const char* kTag = "CudaBGRAToCudaNV12PlainBlit::Perform";
  const CRun run(context);
  CCudaFramePtr from, to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  const CCudaFrameDevicePtr device = SharedDevice(*from, *to);
  if (!device) return run.Fail(kResultPointer, kTag, 2432);
  const CAbstractFrameConversion& step = GetConversion();
  const CImageTraits& sourceTraits = step.mSource.mSpec.GetTraits();
  if (sourceTraits.GetFormatId() != kFormatBGRA || step.mDest.mSpec.GetTraits().GetFormatId() != kFormatNV12)
    return run.Fail(kAFPixelFormatNotSupported, kTag, 2435);
  const CCudaOnDeviceSpec& src = *from->GetOnDeviceSpec();
  const CCudaOnDeviceSpec& dst = *to->GetOnDeviceSpec();
  if (src.GetArray() != nullptr || dst.GetArray() != nullptr) return run.Fail(kAFIncongruentParameters, kTag, 2437);
  // Describes the destination as if it were BGRA, so that Matches can compare its size with the
  // source's. Without the change of format, NV12 against BGRA could never match.
  CImageTraits asSource = step.mDest.mSpec.GetTraits();
  asSource.SetFormat(CImageFormat(kFormatBGRA));
  asSource.SetPlaneOrder(0x123);
  // The comparison is about the picture's size: the two sides' colour
  // descriptions (mColorSpec) differ whenever the step converts colour.
  asSource.mColorSpec = sourceTraits.mColorSpec;
  if (!asSource.Matches(sourceTraits, kSameSize)) return run.Fail(kResultInvalidArg, kTag, 2439);
  // Both frames are addressed directly here, so both must pass, unlike in the texture steps, where
  // only the destination is checked.
  if (!KernelsCanAddress(src) || !KernelsCanAddress(dst)) return run.Fail(kResultInvalidArg, kTag, 2439);
  const CCudaModulePtr module = KernelModule(device);
  if (!module) return run.Fail(kResultOutOfMemory, kTag, 2441);

  // The size is taken from the source frame and also bounds the writes to the destination; the
  // match above is what ties the two together.
  const CPlainSource size = VisibleSize(src);
  const CUdeviceptr origin = src.GetPlaneOriginPointer(0, 4, 0);
  const int32_t srcPitch = Pitch(src, 0);
  const CUdeviceptr luma = dst.GetPlane(0), chroma = dst.GetPlane(1);
  const int32_t lumaPitch = Pitch(dst, 0), chromaPitch = Pitch(dst, 1);
  // NV12 stores chroma at half size in both directions. The shift rounds down: a height of 1081
  // gives 540 chroma rows.
  const int32_t halfW = size.width >> 1, halfH = size.height >> 1;
  // The default colour description has kernels of its own that take neither matrix nor limits. Any
  // other description goes through the general kernels further down.
  if (step.mDest.mSpec.GetTraits().mColorSpec.mSpec == kDefaultColorSpec) {
    CCudaKernelParams y;
    Add(y, luma), Add(y, origin), Add(y, size.width), Add(y, size.height), Add(y, lumaPitch), Add(y, srcPitch);
    UlqResult code = module->Launch2DKernel("BGRAToNV12Luma", size.width, size.height, 16, 16, y, nullptr, false, 0);
    if (code < 0) return run.Fail(code, kTag, 2463);
    CCudaKernelParams c;
    Add(c, chroma), Add(c, origin), Add(c, halfW), Add(c, halfH), Add(c, chromaPitch), Add(c, srcPitch);
    // Luma and chroma are separate launches, so a failure here returns an error with the luma
    // plane already launched.
    code = module->Launch2DKernel("BGRAToNV12Chroma", halfW, halfH, 8, 8, c, nullptr, false, 0);
    return code < 0 ? run.Fail(code, kTag, 2474) : kResultSuccess;
  }
  const CMatrix4x4 matrix = StepMatrix(step);
  uint32_t low = 0, high = 0;
  // With true, a full-range NV12 destination is limited to 0 .. 255; others keep 16 .. 235.
  ClampRange(step.mDest.mSpec.GetTraits(), true, &low, &high);
  const float minValue = static_cast<float>(low), maxValue = static_cast<float>(high);
  CCudaKernelParams y;
  // Column 0 of the matrix makes the luma plane; columns 1 and 2 make the chroma pair below.
  Add(y, MakeChannelWeights(matrix, 0)), Add(y, luma), Add(y, origin), Add(y, size.width), Add(y, size.height);
  Add(y, lumaPitch), Add(y, srcPitch), Add(y, minValue), Add(y, maxValue);
  UlqResult code = module->Launch2DKernel("Interleaved32To8", size.width, size.height, 16, 16, y, nullptr, false, 0);
  if (code < 0) return run.Fail(code, kTag, 2503);
  // The kernel adds up a 2 x 2 block; the quarter makes it the average.
  const CMatrix4x4 quarter = Scaled(matrix, 0.25);
  CCudaKernelParams c;
  Add(c, MakeChannelWeights(quarter, 1)), Add(c, MakeChannelWeights(quarter, 2)), Add(c, chroma), Add(c, origin);
  Add(c, halfW), Add(c, halfH), Add(c, chromaPitch), Add(c, srcPitch), Add(c, minValue), Add(c, maxValue);
  code = module->Launch2DKernel("Interleaved32ToInterleaved16SubsampleXY", halfW, halfH, 8, 8, c, nullptr, false, 0);
  return code < 0 ? run.Fail(code, kTag, 2521) : kResultSuccess;
}

UlqResult CudaNV12ToCudaBGRABlit::Perform(CAbstractFrameConversionExecContext& context,
                                          CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                          uint32_t) {
  static constexpr const char* kTag = "CudaNV12ToCudaBGRABlit::Perform";
  const CRun run(context);
  CCudaFramePtr from, to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  const CCudaFrameDevicePtr device = SharedDevice(*from, *to);
  if (!device) return run.Fail(kResultPointer, kTag, 2690);
  const CAbstractFrameConversion& step = GetConversion();
  const CImageTraits& sourceTraits = step.mSource.mSpec.GetTraits();
  if (sourceTraits.GetFormatId() != kFormatNV12 || step.mDest.mSpec.GetTraits().GetFormatId() != kFormatBGRA)
    return run.Fail(kAFPixelFormatNotSupported, kTag, 2693);
  // The destination is described as NV12 with the source's colour description, so that only the
  // picture's size can make the comparison fail.
  CImageTraits asSource = step.mDest.mSpec.GetTraits();
  asSource.SetFormat(CImageFormat(kFormatNV12));
  asSource.SetPlaneOrder(0x123);
  asSource.mPlaneAllocWidth[1] = asSource.mPlaneAllocWidth[0];
  asSource.mPlaneAllocHeight[1] = asSource.mPlaneAllocHeight[0];
  asSource.mColorSpec = sourceTraits.mColorSpec;
  if (!asSource.Matches(sourceTraits, kSameSize)) return run.Fail(kResultInvalidArg, kTag, 2701);
  const CCudaOnDeviceSpec& src = *from->GetOnDeviceSpec();
  const CCudaOnDeviceSpec& dst = *to->GetOnDeviceSpec();
  // The kernel reads and writes linear planes: an array handle taken as an
  // address would be read or written as garbage memory.
  if (!KernelsCanAddress(src) || !KernelsCanAddress(dst)) return run.Fail(kResultInvalidArg, kTag, 2701);
  const CCudaModulePtr module = KernelModule(device);
  if (!module) return run.Fail(kResultOutOfMemory, kTag, 2703);

  const CPlainSource size = VisibleSize(src);
  // Both source planes start at their visible origin, while the destination is written from the
  // start of plane 0. This step therefore leaves out source overscan but does not place the
  // picture anywhere else in the destination.
  const CUdeviceptr luma = src.GetPlaneOriginPointer(0, 4, 0), chroma = src.GetPlaneOriginPointer(1, 4, 0);
  const int32_t lumaPitch = Pitch(src, 0), chromaPitch = Pitch(src, 1);
  const CUdeviceptr out = dst.GetPlane(0);
  const int32_t outPitch = Pitch(dst, 0);
  const CMatrix4x4 matrix = StepMatrix(step);
  // Fixed limits, since the destination has been checked to be BGRA.
  const float minValue = 0.0f, maxValue = 255.0f;
  CCudaKernelParams k;
  // One weight vector for each of the four output channels, ahead of the addresses, as the
  // parameter order of this kernel has it.
  for (int32_t row = 0; row < 4; ++row) Add(k, MakeChannelWeights(matrix, row));
  Add(k, out), Add(k, luma), Add(k, chroma), Add(k, size.width), Add(k, size.height), Add(k, outPitch);
  Add(k, lumaPitch), Add(k, chromaPitch), Add(k, minValue), Add(k, maxValue);
  const UlqResult code =
      module->Launch2DKernel("SemiPlanar420ToInterleaved32", size.width, size.height, 16, 16, k, nullptr, false, 0);
  return code < 0 ? run.Fail(code, kTag, 2733) : kResultSuccess;
}

namespace {

bool IsRGB32(int32_t format) { return format == kFormatARGB || format == kFormatBGRA || format == kFormatRGBA; }

// The slot's texture reference of the module. A module without it throws
// its CUDA result; a step never throws, so it becomes the step's result.
UlqResult LookUpTexture(const CCudaModulePtr& module, const CCudaGlobalTexSlot& slot,
                        std::unique_ptr<CCudaTextureRef>& out) {
  try {
    out = std::make_unique<CCudaTextureRef>(module, slot.GetName());
  } catch (int code) {
    // A thrown value that isn't negative would look like success to the caller, which would then
    // use an empty pointer, so it becomes kResultUnexpected.
    return code < 0 ? UlqResult(code) : kResultUnexpected;
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
  return kResultSuccess;
}

// Compares without tolerance: a diagonal of 0.9999999 is no identity and takes the matrix kernel.
// The negated test also makes a NaN element count as different.
bool ExactIdentity(const CMatrix4x4& m) {
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j)
      if (!(m.m[i][j] == (i == j ? 1.0 : 0.0))) return false;
  return true;
}

}  // namespace

UlqResult CudaRGB32ToCudaRGB32Blit::Perform(CAbstractFrameConversionExecContext& context,
                                            CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                            uint32_t) {
  static constexpr const char* kTag = "CudaRGB32ToCudaRGB32Blit::Perform";
  const CRun run(context);
  CCudaFramePtr from, to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  const CCudaFrameDevicePtr device = SharedDevice(*from, *to);
  if (!device) return run.Fail(kResultPointer, kTag, 2757);
  const CAbstractFrameConversion& step = GetConversion();
  const CImageTraits& a = step.mSource.mSpec.GetTraits();
  const CImageTraits& b = step.mDest.mSpec.GetTraits();
  // Format and plane order must be the same on both sides; the step changes size and colour
  // values, not the order of channels.
  if (!IsRGB32(a.GetFormatId()) || a.GetFormatId() != b.GetFormatId() || a.GetPlaneOrder() != b.GetPlaneOrder())
    return run.Fail(kAFPixelFormatNotSupported, kTag, 2760);
  const CCudaModulePtr module = KernelModule(device);
  if (!module) return run.Fail(kResultOutOfMemory, kTag, 2762);
  const CCudaTransformPars pars(*from->GetOnDeviceSpec(), *to->GetOnDeviceSpec(), step, run.logger);
  if (!pars.isValid) return run.Fail(kResultFail, kTag, 2771);
  // Only the destination is checked. The source is read through a texture, so it may be an array,
  // which this test would refuse.
  if (!KernelsCanAddress(pars.destSpec)) return run.Fail(kResultInvalidArg, kTag, 2771);

  // Declared before the texture reference so that it is destroyed after it: the slot becomes free
  // for other threads only when this step's reference is gone.
  const CCudaGlobalTexSlot slot;
  std::unique_ptr<CCudaTextureRef> texture;
  const UlqResult looked = LookUpTexture(module, slot, texture);
  if (looked < 0) return looked;
  // Binds the source spec from pars, whose addresses already account for a dropped field and
  // overscan, not the frame's own spec.
  const UlqResult bound = MakeCudaResult(texture->BindToPlane(pars.sourceSpec, -1, true));
  // Width and height are those of the cropped destination, so the kernel covers only the rectangle
  // that the picture is drawn into.
  const CImageTraits& d = pars.destSpec.GetTraits();
  const int32_t width = static_cast<int32_t>(d.GetAllocationWidth()), height = static_cast<int32_t>(d.GetAllocationHeight());
  const CUdeviceptr out = pars.destSpec.GetPlane(0);
  const int32_t outPitch = Pitch(pars.destSpec, 0);
  const bool identity = ExactIdentity(pars.colorMatrix);
  // The suffix selects the kernel that goes with the bound texture: slot 1 binds "GlobalTex1" and
  // launches "Interleaved32Texture_1" when colours stay as they are. A suffix of another slot
  // would read another step's texture.
  const std::string kernel =
      (identity ? "Interleaved32Texture_" : "Interleaved32TextureTo32_") + std::to_string(slot.GetSlot());
  // Launching after a failed bind would have the kernel read whatever the texture last pointed at.
  if (bound < 0) return bound;
  CCudaKernelParams k;
  Add(k, pars.coordTransform);
  // The two kernels take different parameters: the weights here and the limits below go only to
  // the one that converts colours. Both conditions must stay in step with the choice of the name.
  if (!identity)
    for (int32_t row = 0; row < 4; ++row) Add(k, MakeChannelWeights(pars.colorMatrix, row));
  Add(k, out), Add(k, width), Add(k, height), Add(k, outPitch);
  if (!identity) {
    const float minValue = 0.0f, maxValue = 255.0f;
    Add(k, minValue), Add(k, maxValue);
  }
  const UlqResult code = module->Launch2DKernel(kernel.c_str(), width, height, 16, 16, k, nullptr, false, 0);
  return code < 0 ? run.Fail(code, kTag, identity ? 2794 : 2817) : kResultSuccess;
}

UlqResult CudaRGB32ToCudaSemiPlanarTexBlit::Perform(CAbstractFrameConversionExecContext& context,
                                                    CCountedPtr<CAbstractFrame>& source,
                                                    CCountedPtr<CAbstractFrame>& dest, uint32_t) {
  static constexpr const char* kTag = "CudaRGB32ToCudaSemiPlanarTexBlit::Perform";
  const CRun run(context);
  CCudaFramePtr from, to;
  const UlqResult taken = TakeFrames(*this, source, dest, from, to);
  if (taken < 0) return taken;
  const CCudaFrameDevicePtr device = SharedDevice(*from, *to);
  if (!device) return run.Fail(kResultPointer, kTag, 2547);
  const CAbstractFrameConversion& step = GetConversion();
  const int32_t target = step.mDest.mSpec.GetTraits().GetFormatId();
  if (!IsRGB32(step.mSource.mSpec.GetTraits().GetFormatId()) || (target != kFormatNV12 && target != kFormatNV21))
    return run.Fail(kAFPixelFormatNotSupported, kTag, 2550);
  const CCudaModulePtr module = KernelModule(device);
  if (!module) return run.Fail(kResultOutOfMemory, kTag, 2552);
  // Taken this early because the kernel names need its number. It is also given back by every
  // return below, since it is a local object.
  const CCudaGlobalTexSlot slot;
  const std::string lumaKernel = "Interleaved32TextureTo8_" + std::to_string(slot.GetSlot());
  const std::string chromaKernel = "Interleaved32TextureToInterleaved16SubsampleXY_" + std::to_string(slot.GetSlot());
  const CCudaTransformPars pars(*from->GetOnDeviceSpec(), *to->GetOnDeviceSpec(), step, run.logger);
  if (!pars.isValid) return run.Fail(kResultFail, kTag, 2626);
  if (!KernelsCanAddress(pars.destSpec)) return run.Fail(kResultInvalidArg, kTag, 2626);

  std::unique_ptr<CCudaTextureRef> texture;
  const UlqResult looked = LookUpTexture(module, slot, texture);
  if (looked < 0) return looked;
  // The texture stays bound for both launches, so luma and chroma read the same source through one
  // slot.
  const UlqResult bound = MakeCudaResult(texture->BindToPlane(pars.sourceSpec, -1, true));
  const CImageTraits& d = pars.destSpec.GetTraits();
  const int32_t width = static_cast<int32_t>(d.GetAllocationWidth()), height = static_cast<int32_t>(d.GetAllocationHeight());
  if (bound < 0) return bound;
  const float minValue = static_cast<float>(pars.minValue), maxValue = static_cast<float>(pars.maxValue);
  CCudaKernelParams y;
  // The same transform and matrix serve both planes; column 0 gives luma.
  Add(y, pars.coordTransform), Add(y, MakeChannelWeights(pars.colorMatrix, 0)), Add(y, pars.destSpec.GetPlane(0));
  Add(y, width), Add(y, height), Add(y, Pitch(pars.destSpec, 0)), Add(y, minValue), Add(y, maxValue);
  UlqResult code = module->Launch2DKernel(lumaKernel.c_str(), width, height, 16, 16, y, nullptr, false, 0);
  if (code < 0) return run.Fail(code, kTag, 2646);
  const CCudaFloat4 doubled{2 * pars.coordTransform.x, 2 * pars.coordTransform.y, 2 * pars.coordTransform.z,
                            2 * pars.coordTransform.w};
  const int32_t halfW = width >> 1, halfH = height >> 1;
  CCudaKernelParams c;
  // Columns 1 and 2 go in this order for NV12 and NV21 alike. The destination format has already
  // been given to ComposeColorConversionMatrix when pars was built.
  Add(c, doubled), Add(c, MakeChannelWeights(pars.colorMatrix, 1)), Add(c, MakeChannelWeights(pars.colorMatrix, 2));
  Add(c, pars.destSpec.GetPlane(1)), Add(c, halfW), Add(c, halfH), Add(c, Pitch(pars.destSpec, 1));
  Add(c, minValue), Add(c, maxValue);
  code = module->Launch2DKernel(chromaKernel.c_str(), halfW, halfH, 8, 8, c, nullptr, false, 0);
  return code < 0 ? run.Fail(code, kTag, 2665) : kResultSuccess;
}

// ---- Alias ---------------------------------------------------------------------------

namespace {

// The step's aliasing time-out is a program-clock deadline (0: no waiting,
// negative: no limit); the mapping takes the nanoseconds left.
int64_t MappingWait(int64_t deadline) {
  if (deadline <= 0) return deadline < 0 ? -1 : 0;
  const int64_t left = SaturatedClockDifference(deadline, UTimeBase::Now());
  // A deadline that has passed must give 0 and not the negative difference, because a negative
  // wait means no limit. At clock 7000 a deadline of 5000 gives 0, and one of 9000 gives 2000.
  return left > 0 ? left : 0;
}

}  // namespace

UlqResult AbstractToCudaAlias::Perform(CAbstractFrameConversionExecContext& context,
                                       CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,
                                       uint32_t) {
  static constexpr const char* kTag = "AbstractToCudaAlias::Perform";
  const CRun run(context);
  // A reference of its own keeps the source frame alive until the alias has been made.
  const CCountedPtr<CAbstractFrame> input(source);
  if (!input) return kResultPointer;
  if (dest) {
    if (GetOpKind() != kOpKindAssign) return kAFIncongruentParameters;
    // A destination of the wrong class is told apart from a CUDA frame, for which the step exists
    // but can't be done this way.
    if (!dest.DynamicCast<CCudaFrame>()) return kResultPointer;
    // An alias is a frame of its own: it cannot be written into a frame that
    // already has its memory, and dropping it would report a copy that never
    // happened.
    return kResultNotImpl;
  }
  if (GetOpKind() != kOpKindConstruct) return kAFIncongruentParameters;
  const CAbstractFrameConversion& step = GetConversion();
  // Default rules, not kSameSize: an alias shares the memory of its source, so the two
  // descriptions have to agree in layout and not just in format and size.
  constexpr CImageTraitsMatchRules kSameLayout{};
  if (!step.mSource.mSpec.GetTraits().Matches(step.mDest.mSpec.GetTraits(), kSameLayout))
    return run.Fail(kResultPointer, kTag, 2844);
  if (step.mDest.mStore) return run.Fail(kResultNotImpl, kTag, 2846);
  // Devices are reached through the converter, so a context without one ends in the
  // kResultInvalidArg below.
  CCountedPtr<CAbstractFrameDeviceSet> devices = context.mConverter ? context.mConverter->GetDeviceSet() : nullptr;
  const CAbstractFrameDevicePtr found = devices ? devices->FindOrMakeDeviceForSpec(step.mDest.mSpec, true, true) : nullptr;
  // Null both when no device was found and when the one found is not a CUDA device.
  const CCudaFrameDevicePtr device(dynamic_cast<CCudaFrameDevice*>(found.Get()));
  if (!device) return run.Fail(kResultInvalidArg, kTag, 2848);
  CHostMappedCudaFramePtr alias;
  // Fail is given the result whether it is good or bad, so it has to hand a success back unchanged
  // for the test below to work.
  const UlqResult code = run.Fail(
      SafeNew(alias, device, input, CAbstractFrameMapMode(kMapModeReadWrite), MappingWait(step.mAliasingTimeout)), kTag,
      2852);
  if (code < 0) return code;
  // Set only after success, so a failed step leaves the caller's destination empty.
  dest = alias.Get();
  return kResultSuccess;
}
