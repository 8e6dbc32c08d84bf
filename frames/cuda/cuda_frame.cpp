/*
 * Places frames in CUDA device memory, or lends a CPU frame's memory to the device, and describes
 * either as plane addresses for copies. A CCudaFrame holds a CCudaOnDeviceSpec, which allocates
 * through the frame's device, rewrites the traits to the pitch the driver chose and remembers how
 * many blocks to give back. A host-mapped frame maps its source, registers that memory with the
 * driver and wraps the resulting device addresses without owning them. Teardown runs backwards:
 * unregister, then release the mapping.
 */
#include "frames/cuda/cuda_frame.h"

#include <atomic>
#include <cstring>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_store.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/frame_results.h"
#include "frames/cuda/cuda_results.h"

namespace {

// The allocator takes rows and row bytes as signed 32-bit counts.
constexpr int64_t kLargestAllocatorCount = INT32_MAX;
// Planes of a mapped CPU frame count as one segment when the gaps between
// them are at most this many rows.
constexpr int32_t kLargestSegmentGapRows = 32;

// Process-wide tally of registered segments, shown in error logs. It guards no other data, so
// relaxed ordering is enough.
std::atomic<int32_t> sRegisteredSegments{0};

constexpr const char* kHostMappedTag = "CHostMappedCudaFrameBase::CHostMappedCudaFrameBase";

// A shift serves both directions: right to go from stored width to plane width, left in
// WidthForPitch to go back.
int32_t HalfWidthShift(const CImageTraits& traits, int32_t plane) {
  return traits.IsPlaneHalfWidth(plane) ? 1 : 0;
}
int32_t HalfHeightShift(const CImageTraits& traits, int32_t plane) {
  return traits.IsPlaneHalfHeight(plane) ? 1 : 0;
}

// The stored allocation width that makes a plane's row bytes equal pitch.
bool WidthForPitch(const CImageTraits& traits, int32_t plane, uint64_t pitch, int32_t* width) {
  const int32_t bytes = traits.GetBytesPerElement(plane);
  if (bytes <= 0) return false;
  // Undoes CudaPlaneRowBytes. With 2-byte elements and a half-width plane, pitch 2048 gives 1024
  // elements and a stored width of 2048; the forward path then yields 2 * (2048 >> 1) = 2048
  // again. The pitch must be a multiple of the element size for this round trip to hold.
  const uint64_t made = (pitch / static_cast<uint64_t>(bytes)) << HalfWidthShift(traits, plane);
  // Widths are stored as int32_t, so a larger value is refused before the cast and *width stays
  // untouched.
  if (made > static_cast<uint64_t>(INT32_MAX)) return false;
  *width = static_cast<int32_t>(made);
  return true;
}

// Passes the plane's present height back in, because SetPlaneAllocSize takes width and height
// together.
void SetPlaneWidth(CImageTraits& traits, int32_t plane, int32_t width) {
  traits.SetPlaneAllocSize(plane, width,
                           static_cast<int32_t>(traits.GetPlaneAllocationHeight(plane)));
}

// The device's CUDA library logger, or none.
CRelayLoggerPtr LibraryLogger(const CCudaFrameDevice* device) {
  // Failure paths call this with a device that may be null; they then get an empty logger instead
  // of a null dereference.
  if (device == nullptr || device->GetLibrary() == nullptr) return CRelayLoggerPtr();
  return device->GetLibrary()->GetLogger();
}

// Gives null both for a null device and for one of another kind, so callers need a single null
// test.
CCountedPtr<CCudaFrameDevice> AsCudaDevice(const CAbstractFrameDevicePtr& device) {
  return CCountedPtr<CCudaFrameDevice>(dynamic_cast<CCudaFrameDevice*>(device.Get()));
}

}  // namespace

// Decides the allocation strategy in AllocateOnDevice: these formats get one block for both
// planes, others a block per plane.
bool IsSemiPlanarBlockFormat(int32_t format) {
  return format == kFormatNV12 || format == kFormatNV21 || format == kFormatNV12Tiled64x16;
}

// Bytes from one row to the next, padding included once the stored width reflects the pitch. The
// width is halved before the multiplication: 2-byte elements in a half-width plane stored as 1920
// wide give 2 * 960 = 1920. The product is 64-bit so that large sizes do not overflow.
int64_t CudaPlaneRowBytes(const CImageTraits& traits, int32_t plane) {
  return static_cast<int64_t>(traits.GetBytesPerElement(plane)) *
         (traits.GetPlaneAllocationWidth(plane) >> HalfWidthShift(traits, plane));
}

// Heights are stored in full-image rows and halved here, so 1080 gives 540. Storing an already
// halved height would halve it twice.
int64_t CudaPlaneRows(const CImageTraits& traits, int32_t plane) {
  return traits.GetPlaneAllocationHeight(plane) >> HalfHeightShift(traits, plane);
}

// ---- CCudaOnDeviceSpec

CCudaOnDeviceSpec::CCudaOnDeviceSpec(const CAbstractFrameDevicePtr& device,
                                     const CAbstractFrameSpec& spec) {
  // Throws on failure, so a constructed object holds memory, and its owner must later call
  // FreeIfAllocated with the same device.
  AllocateOnDevice(device, spec);
}

// Wraps addresses that belong to someone else; no segments are counted for freeing.
CCudaOnDeviceSpec::CCudaOnDeviceSpec(const CImageTraits& traits, const CUdeviceptr (&planes)[4])
    : mTraits(traits) {
  const int32_t count = traits.GetPlaneCount();
  for (int32_t i = 0; i < count && i < 4; ++i) mPlanes[i] = planes[i];
}

// Describes one existing block in which the planes follow one another. A pitch of zero or less
// keeps the row width the traits already have.
CCudaOnDeviceSpec::CCudaOnDeviceSpec(const CImageTraits& traits, CUdeviceptr address,
                                     int64_t pitch)
    : mTraits(traits) {
  if (pitch > 0) {
    int32_t width = 0;
    if (!WidthForPitch(mTraits, 0, static_cast<uint64_t>(pitch), &width)) {
      ThrowIfFailed(kResultInvalidArg);
    }
    mTraits.SetPlaneAllocSize(-1, width, 0);
  }
  const int32_t height = static_cast<int32_t>(mTraits.GetAllocationHeight());
  for (int32_t i = 0; i < 4; ++i) {
    mTraits.SetPlaneAllocSize(i, static_cast<int32_t>(mTraits.GetPlaneAllocationWidth(i)), height);
  }
  CImageBufferSpec layout(mTraits);
  // The device address travels as a uint8_t* to fit the layout helper. It is just a number here,
  // and the CPU must not read through it.
  if (!layout.AssignAdjacentPlanes(reinterpret_cast<uint8_t*>(address), 0, 0, 0)) {
    ThrowIfFailed(kResultPointer);
  }
  for (int32_t i = 0; i < 4; ++i) mPlanes[i] = reinterpret_cast<CUdeviceptr>(layout.mPlanes[i]);
}

// The array handle takes the place of plane addresses; GetCopySide tests mArray first to tell the
// two apart.
CCudaOnDeviceSpec::CCudaOnDeviceSpec(const CImageTraits& traits, CUarray array)
    : mTraits(traits), mArray(array) {}

// Works on local copies and writes the members at the end, so a throw leaves the object as it was.
// Past the argument checks, the failure code starts at invalid device and is replaced once a CUDA
// adapter fits and the traits have planes.
void CCudaOnDeviceSpec::AllocateOnDevice(const CAbstractFrameDevicePtr& device,
                                         const CAbstractFrameSpec& spec) {
  const CCountedPtr<CCudaFrameDevice> cuda = AsCudaDevice(device);
  UlqResult failure = kResultSuccess;
  CImageTraits traits = spec.GetTraits();
  CUdeviceptr planes[4] = {0, 0, 0, 0};
  int32_t segments = 0;
  const uint32_t mode = spec.GetMapMode();
  if (device == nullptr || !spec.HasTraits() || spec.GetSubtype() != kFrameSubtypeDefault ||
      (mode & (kMapModeRead | kMapModeWrite)) != 0) {
    failure = kResultInvalidArg;
  } else {
    failure = MakeCudaResult(kCudaErrorInvalidDevice);
    CCudaAdapterID* adapter = cuda != nullptr ? cuda->GetCudaAdapterID().Get() : nullptr;
    // A spec without an adapter ID accepts any CUDA adapter with a valid ordinal; with one, the
    // device must be on that same adapter.
    const bool adapterFits =
        adapter != nullptr && adapter->GetOrdinal() >= 0 &&
        (spec.GetAdapterID() == nullptr || adapter->IsSameAdapter(spec.GetAdapterID().Get()));
    const int32_t count = traits.GetPlaneCount();
    if (adapterFits && count > 0) {
      CDeviceContextGuard guard(device);
      const int32_t format = traits.GetFormatId();
      if (IsSemiPlanarBlockFormat(format)) {
        // Both planes in one block, plane 1 right below plane 0's rows.
        const int64_t rowBytes = CudaPlaneRowBytes(traits, 0);
        // For a height of 1080 and a half-height plane 1 this asks for 1080 + 540 = 1620 rows.
        const int64_t rows = CudaPlaneRows(traits, 0) + CudaPlaneRows(traits, 1);
        size_t pitch = 0;
        CUdeviceptr block = 0;
        // Both values are narrowed to int32_t for MemAllocPitch, so larger ones stop here instead
        // of wrapping.
        if (rowBytes > kLargestAllocatorCount || rows > kLargestAllocatorCount) {
          failure = kResultInvalidArg;
        } else {
          failure = MakeCudaResult(cuda->MemAllocPitch(&block, &pitch, static_cast<int32_t>(rows),
                                                       static_cast<int32_t>(rowBytes)));
        }
        if (failure == kResultSuccess) {
          int32_t width = 0;
          // The driver may return a wider pitch than the row needs. With 1-byte elements and 1920
          // requested, a pitch of 2048 makes the stored width 2048, so later row arithmetic steps
          // by the real pitch.
          if (pitch != 0 && !WidthForPitch(traits, 0, pitch, &width)) failure = kResultInvalidArg;
          if (pitch != 0 && failure == kResultSuccess) traits.SetPlaneAllocSize(-1, width, 0);
          const int32_t height = static_cast<int32_t>(traits.GetAllocationHeight());
          for (int32_t i = 0; i < 4; ++i) {
            traits.SetPlaneAllocSize(i, static_cast<int32_t>(traits.GetPlaneAllocationWidth(i)),
                                     height);
          }
          CImageBufferSpec layout(traits);
          if (failure == kResultSuccess &&
              !layout.AssignAdjacentPlanes(reinterpret_cast<uint8_t*>(block), 0, 0, 0)) {
            failure = kResultPointer;
          }
          // The block exists by now but the object does not own it yet, so it would leak if it
          // were not freed here.
          if (failure != kResultSuccess) {
            cuda->MemFree(block);
          } else {
            for (int32_t i = 0; i < 4; ++i) {
              planes[i] = reinterpret_cast<CUdeviceptr>(layout.mPlanes[i]);
            }
            // One segment for two planes: plane 1 points inside plane 0's block and must not be
            // freed by itself.
            segments = 1;
          }
        }
      } else {
        failure = kResultSuccess;
        int32_t made = 0;
        for (; made < count && made < 4 && failure == kResultSuccess; ++made) {
          const int64_t rowBytes = CudaPlaneRowBytes(traits, made);
          const int64_t rows = CudaPlaneRows(traits, made);
          size_t pitch = 0;
          if (rowBytes > kLargestAllocatorCount || rows > kLargestAllocatorCount) {
            failure = kResultInvalidArg;
            break;
          }
          failure = MakeCudaResult(cuda->MemAllocPitch(&planes[made], &pitch,
                                                       static_cast<int32_t>(rows),
                                                       static_cast<int32_t>(rowBytes)));
          // Leaves made at this plane's index, so cleanup covers the earlier planes: if plane 2
          // fails, planes 0 and 1 are freed.
          if (failure != kResultSuccess) break;
          int32_t width = 0;
          if (!WidthForPitch(traits, made, pitch, &width)) {
            failure = kResultInvalidArg;
            ++made;  // this plane is allocated and goes back below
            break;
          }
          // Each plane keeps its own width, since separate allocations can come back with
          // different pitches.
          SetPlaneWidth(traits, made, width);
        }
        if (failure != kResultSuccess) {
          for (int32_t i = 0; i < made && i < 4; ++i) {
            if (planes[i] != 0) cuda->MemFree(planes[i]);
            planes[i] = 0;
          }
        } else {
          segments = count;
        }
      }
    }
  }
  if (failure != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(LibraryLogger(cuda.Get()), "CCudaOnDeviceSpec::AllocateOnDevice", kLogError,
              "Error %08X (%s) making on-device spec.", static_cast<uint32_t>(failure),
              ResultName(failure));
    ThrowIfFailed(failure);
  }
  mTraits = traits;
  for (int32_t i = 0; i < 4; ++i) mPlanes[i] = planes[i];
  mArray = nullptr;
  mSegmentsToFree = segments;
}

// Frees the counted blocks and then resets the count, so a second call does nothing. The plane
// addresses stay in place and are stale afterwards.
void CCudaOnDeviceSpec::FreeIfAllocated(CCudaFrameDevice* device) {
  if (mSegmentsToFree <= 0 || mPlanes[0] == 0 || device == nullptr) return;
  const CCountedPtr<CCudaFrameDevice> held(device);
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(held.Get()));
  for (int32_t i = 0; i < mSegmentsToFree && i < 4; ++i) {
    // A failed free is logged and the loop goes on: the frame's destructor calls this, and the
    // remaining blocks still need freeing.
    const CUresult code = held->MemFree(mPlanes[i]);
    if (code != 0) {
      LogPrintf(LibraryLogger(held.Get()), "CCudaOnDeviceSpec::FreeIfAllocated", kLogError,
                "Cuda error %d (%s) releasing device memory at %p.", code, CudaResultText(code),
                reinterpret_cast<void*>(static_cast<uintptr_t>(mPlanes[i])));
    }
  }
  mSegmentsToFree = 0;
}

void CCudaOnDeviceSpec::Print(CStringBuilder& text) const {
  text.AppendFormat(96, "[Array:%p SegmentsToFree:%d DevicePlanes:[", static_cast<void*>(mArray),
                    mSegmentsToFree);
  const int32_t count = mTraits.GetPlaneCount();
  for (int32_t i = 0; i < count && i < 4; ++i) {
    text.AppendFormat(48, "%s%p", i == 0 ? "" : ", ",
                      reinterpret_cast<void*>(static_cast<uintptr_t>(mPlanes[i])));
  }
  text << "]]";
}

// Describes one plane as an end of a copy. For linear memory pitch and widthInBytes are equal, so
// a copy sized from this side takes in the row padding; an array gets no pitch.
CCudaMemcpySide CCudaOnDeviceSpec::GetCopySide(int32_t plane) const {
  CCudaMemcpySide side;
  const int64_t rowBytes = CudaPlaneRowBytes(mTraits, plane);
  if (mArray != nullptr) {
    side.memoryType = kCudaMemoryTypeArray;
    side.array = mArray;
  } else {
    side.memoryType = kCudaMemoryTypeDevice;
    side.device = GetPlane(plane);
    side.pitch = static_cast<uint64_t>(rowBytes);
  }
  side.widthInBytes = static_cast<uint64_t>(rowBytes);
  side.rows = static_cast<uint64_t>(CudaPlaneRows(mTraits, plane));
  return side;
}

// Finds the element at the overscan corner, after padding and geometry scale. An unset plane gives
// 0, not an offset from null.
CUdeviceptr CCudaOnDeviceSpec::GetPlaneOriginPointer(int32_t plane, int32_t xShift,
                                                     int32_t yShift) const {
  const CUdeviceptr base = GetPlane(plane);
  if (base == 0) return 0;
  const int64_t y0 = static_cast<int64_t>(
      (mTraits.GetOverscan().top - static_cast<double>(mTraits.GetPadY())) *
      mTraits.GetGeometryScaleY());
  const int64_t x0 = static_cast<int64_t>(
      (mTraits.GetOverscan().left - static_cast<double>(mTraits.GetPadX())) *
      mTraits.GetGeometryScaleX());
  // Clearing the low bits rounds down to a multiple of 2 to the shift: y0 = 5 with yShift 1
  // becomes 4, which is row 2 of a half-height plane.
  const int64_t alignedY = y0 & ~((int64_t{1} << (yShift & 31)) - 1);
  const int64_t alignedX = x0 & ~((int64_t{1} << (xShift & 31)) - 1);
  const int64_t offset =
      CudaPlaneRowBytes(mTraits, plane) * (alignedY >> HalfHeightShift(mTraits, plane)) +
      static_cast<int64_t>(mTraits.GetBytesPerElement(plane)) *
          (alignedX >> HalfWidthShift(mTraits, plane));
  // A negative offset becomes a large unsigned value, and the 64-bit addition wraps round to an
  // address below base.
  return base + static_cast<CUdeviceptr>(offset);
}

// The host counterpart of GetCopySide. The pointer is taken as it stands, so the host memory must
// stay mapped for as long as the copy runs.
CCudaMemcpySide MakeHostCopySide(const CImageBufferSpec& host, int32_t plane) {
  CCudaMemcpySide side;
  const int64_t rowBytes = CudaPlaneRowBytes(host, plane);
  side.memoryType = kCudaMemoryTypeHost;
  side.host = host.GetPlane(plane);
  side.pitch = static_cast<uint64_t>(rowBytes);
  side.widthInBytes = static_cast<uint64_t>(rowBytes);
  side.rows = static_cast<uint64_t>(CudaPlaneRows(host, plane));
  return side;
}

// ---- CCudaFrame

CCudaFrame::CCudaFrame(const CCountedPtr<CCudaFrameDevice>& device, const CAbstractFrameSpec& spec)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(device.Get())),
      mOnDevice(GetDevice(), spec) {}

CCudaFrame::CCudaFrame(CCudaFrameDevice* device, const CAbstractFrameSpec& spec)
    : CCudaFrame(CCountedPtr<CCudaFrameDevice>(device), spec) {}

// Device and spec come from the store, so the device's kind is checked in the body before anything
// is allocated.
CCudaFrame::CCudaFrame(const CCountedPtr<CAbstractFrameStore>& store) : CAbstractFrame(store) {
  const CCountedPtr<CCudaFrameDevice> device = GetCudaDevice();
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  mOnDevice = CCudaOnDeviceSpec(GetDevice(), GetSpec());
}

// For memory owned elsewhere: the given description is taken over and nothing is allocated.
CCudaFrame::CCudaFrame(const CCountedPtr<CCudaFrameDevice>& device, const CAbstractFrameSpec& spec,
                       const CCudaOnDeviceSpec& onDevice, const CFrameAliasLock& aliased)
    : CAbstractFrame(spec, CAbstractFrameDevicePtr(device.Get()), aliased), mOnDevice(onDevice) {}

// Runs while the base class still holds the device, which the free needs.
CCudaFrame::~CCudaFrame() { mOnDevice.FreeIfAllocated(GetCudaDevice().Get()); }

CCountedPtr<CCudaFrameDevice> CCudaFrame::GetCudaDevice() const { return AsCudaDevice(GetDevice()); }

void CCudaFrame::Print(CStringBuilder& text) const {
  text.AppendFormat(48, "[CudaFrame:%p ", static_cast<const void*>(this));
  PrintFields(text);
  text << " OnDeviceSpec:";
  mOnDevice.Print(text);
  text << "]";
}

// The frame offers no CPU address for its device memory, so its contents have to be copied out
// instead.
UlqResult CCudaFrame::DoMap(CImageBufferSpec& /*mapping*/, CAbstractFrameMapMode /*mode*/) {
  return kAFMappingNotSupported;
}

UlqResult CCudaFrame::DoUnmap(int32_t /*direction*/) { return kAFMappingNotSupported; }

// ---- Host-mapped frames

namespace {

// Takes over the source's spec but marks the frame as a CUDA alias with this mapping's mode.
CAbstractFrameSpec HostMappedSpec(const CCountedPtr<CAbstractFrame>& source,
                                  CAbstractFrameMapMode mode) {
  CAbstractFrameSpec spec = source != nullptr ? source->GetSpec() : CAbstractFrameSpec();
  spec.SetFrameKind(kFrameTypeCuda, kFrameSubtypeCudaHostMapAliased);
  spec.SetMapMode(mode);
  return spec;
}

}  // namespace

int32_t CHostMappedCudaFrameBase::GetRegisteredSegmentCount() {
  return sRegisteredSegments.load(std::memory_order_relaxed);
}

// Segment i starts at plane i's host address in both layouts: a single segment begins at plane 0,
// and otherwise there is one segment per plane.
uint8_t* CHostMappedCudaFrameBase::SegmentAddress(int32_t segment) const {
  return mMapping.GetMapping().GetPlane(segment);
}

// Maps the source, registers its memory and checks that each segment has a device address. A throw
// here skips this class's destructor, so a failure after registration has to undo it by hand;
// mMapping is a finished member, and its own destructor still runs.
CHostMappedCudaFrameBase::CHostMappedCudaFrameBase(const CCountedPtr<CCudaFrameDevice>& device,
                                                   const CCountedPtr<CAbstractFrame>& source,
                                                   CAbstractFrameMapMode mode, int64_t timeoutNs)
    : mDevice(device) {
  if (source == nullptr || device == nullptr ||
      (mode & (kMapModeRead | kMapModeWrite | kMapModeDiscard)) == 0) {
    ThrowIfFailed(kResultPointer);
  }
  source->Map(mMapping, mode, timeoutNs, &mMapResult);
  const CRelayLoggerPtr logger = LibraryLogger(device.Get());
  if (mMapResult != kResultSuccess) {
    ThrowIfFailed(LogConversionError(mMapResult, logger, kHostMappedTag, "Line", 1577));
  }
  const CImageBufferSpec& mapped = mMapping.GetMapping();
  const int32_t count = mapped.GetPlaneCount();
  if (count <= 0 || count > 4) ThrowIfFailed(kResultInvalidArg);
  uint32_t span = 0;
  // One registration is preferred when planes lie close together. Pinning works on whole pages, so
  // separate calls for neighbouring planes could touch the same page twice, which the driver may
  // refuse.
  if (mapped.GetContiguousSize(&span, kLargestSegmentGapRows)) {
    mSegmentCount = 1;
    mSegmentSizes[0] = span;
  } else {
    mSegmentCount = count;
    for (int32_t i = 0; i < count; ++i) {
      mSegmentSizes[i] = CudaPlaneRows(mapped, i) * CudaPlaneRowBytes(mapped, i);
    }
  }
  for (int32_t i = 0; i < mSegmentCount; ++i) {
    // The upper bound also keeps the int32_t casts in the log calls below exact.
    if (SegmentAddress(i) == nullptr || mSegmentSizes[i] <= 0 || mSegmentSizes[i] > INT32_MAX) {
      ThrowIfFailed(kResultInvalidArg);
    }
  }

  const CCudaLibraryPtr& library = device->GetLibrary();
  const int32_t apiVersion = static_cast<int32_t>(device->GetApiVersion());
  CDeviceContextGuard guard(CAbstractFrameDevicePtr(device.Get()));
  if (!guard.IsLocked()) {
    ThrowIfFailed(LogConversionError(kResultUnexpected, logger, kHostMappedTag, "Line", 1663));
  }
  const auto registerFunction = library->cuMemHostRegister.GetForApiVersion(apiVersion);
  int32_t registered = 0;
  // Without an entry point the code starts non-zero, so the loop is skipped and the common failure
  // path reports it.
  CUresult code = registerFunction == nullptr ? 999 : 0;
  for (; code == 0 && registered < mSegmentCount; ++registered) {
    code = registerFunction(SegmentAddress(registered),
                            static_cast<size_t>(mSegmentSizes[registered]),
                            kCudaMemHostRegisterDeviceMap);
    if (code != 0) {
      LogPrintf(logger, kHostMappedTag, kLogError,
                "Cuda error %d (%s) mapping segment at %p, size %d, currently %d segments are "
                "mapped.",
                code, CudaResultText(code), static_cast<void*>(SegmentAddress(registered)),
                static_cast<int32_t>(mSegmentSizes[registered]), GetRegisteredSegmentCount());
      // Leaves before ++registered, so the count covers the segments that succeeded and
      // UnregisterSegments undoes exactly those.
      break;
    }
    sRegisteredSegments.fetch_add(1, std::memory_order_relaxed);
  }
  if (code == 0) {
    const auto& pointer = library->cuMemHostGetDevicePointer;
    // A trial run: the addresses are dropped and MakeOnDeviceSpec asks again. A failure found here
    // can still be undone in this constructor.
    for (int32_t i = 0; i < mSegmentCount && code == 0; ++i) {
      CUdeviceptr address = 0;
      if (pointer.GetV2() != nullptr &&
          pointer.GetForApiVersion(apiVersion) == pointer.GetV2()) {
        code = pointer.GetV2()(&address, SegmentAddress(i), 0);
      } else if (pointer.GetPlain() != nullptr) {
        // Older contexts write a 32-bit address, so the plain entry is cast to its _v1 type and
        // given a 32-bit variable.
        CUdeviceptr_v1 legacy = 0;
        code = reinterpret_cast<PFN_cuMemHostGetDevicePointer_v1>(
            reinterpret_cast<void*>(pointer.GetPlain()))(&legacy, SegmentAddress(i), 0);
      } else {
        code = 999;
      }
      if (code != 0) {
        LogPrintf(logger, kHostMappedTag, kLogError,
                  "Cuda error %d (%s) getting device pointer for segment at %p, size %d.", code,
                  CudaResultText(code), static_cast<void*>(SegmentAddress(i)),
                  static_cast<int32_t>(mSegmentSizes[i]));
      }
    }
  }
  if (code != 0) {
    UnregisterSegments(registered, kHostMappedTag);
    mSegmentCount = 0;
    ThrowIfFailed(LogConversionError(MakeCudaResult(code), logger, kHostMappedTag, "Line", 1663));
  }
}

// Goes from last to first, the reverse of registration. The tally drops once per segment whatever
// the driver answers, matching the increments, and errors are logged, not thrown, because the
// destructor calls this.
void CHostMappedCudaFrameBase::UnregisterSegments(int32_t count, const char* function) {
  const auto unregister =
      mDevice->GetLibrary()->cuMemHostUnregister.GetForApiVersion(
          static_cast<int32_t>(mDevice->GetApiVersion()));
  for (int32_t i = count - 1; i >= 0; --i) {
    const CUresult code = unregister != nullptr ? unregister(SegmentAddress(i)) : 999;
    sRegisteredSegments.fetch_sub(1, std::memory_order_relaxed);
    if (code != 0) {
      LogPrintf(LibraryLogger(mDevice.Get()), function, kLogError,
                "Cuda error %d (%s) unmapping segment at %p.", code, CudaResultText(code),
                static_cast<void*>(SegmentAddress(i)));
    }
  }
}

CHostMappedCudaFrameBase::~CHostMappedCudaFrameBase() {
  if (mDevice != nullptr && mSegmentCount > 0) {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(mDevice.Get()));
    UnregisterSegments(mSegmentCount, "CHostMappedCudaFrameBase::~CHostMappedCudaFrameBase");
  }
  // Must follow the unregistering: releasing the mapping first could give up memory that the
  // driver still has pinned.
  mMapping.Reset();
}

CCudaOnDeviceSpec CHostMappedCudaFrameBase::MakeOnDeviceSpec() const {
  if (mSegmentCount <= 0) ThrowIfFailed(MakeCudaResult(1));
  const CImageBufferSpec& mapped = mMapping.GetMapping();
  const auto& library = mDevice->GetLibrary();
  const int32_t apiVersion = static_cast<int32_t>(mDevice->GetApiVersion());
  const auto& pointer = library->cuMemHostGetDevicePointer;
  CUdeviceptr planes[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < mSegmentCount; ++i) {
    CUresult code = 999;
    if (pointer.GetV2() != nullptr && pointer.GetForApiVersion(apiVersion) == pointer.GetV2()) {
      code = pointer.GetV2()(&planes[i], SegmentAddress(i), 0);
    } else if (pointer.GetPlain() != nullptr) {
      CUdeviceptr_v1 legacy = 0;
      code = reinterpret_cast<PFN_cuMemHostGetDevicePointer_v1>(
          reinterpret_cast<void*>(pointer.GetPlain()))(&legacy, SegmentAddress(i), 0);
      planes[i] = legacy;
    }
    if (code != 0) {
      LogPrintf(LibraryLogger(mDevice.Get()), "CHostMappedCudaFrameBase::MakeOnDeviceSpec",
                kLogError, "Cuda error %d (%s) getting device pointer for segment at %p, size %d.",
                code, CudaResultText(code), static_cast<void*>(SegmentAddress(i)),
                static_cast<int32_t>(mSegmentSizes[i]));
      // Thrown while the derived class is being built; the finished base is then destroyed, which
      // unregisters the segments.
      ThrowIfFailed(MakeCudaResult(code));
    }
  }
  // Planes inside the one segment keep their host distances on the device.
  const int32_t count = mapped.GetPlaneCount();
  // Does not run when each plane has its own segment. With one segment, host planes at 0x10000 and
  // 0x18000 and device address 0x500000 for plane 0 give 0x508000 for plane 1.
  for (int32_t k = mSegmentCount; k < count && k < 4; ++k) {
    const auto distance = reinterpret_cast<uintptr_t>(mapped.GetPlane(k)) -
                          reinterpret_cast<uintptr_t>(mapped.GetPlane(k - 1));
    planes[k] = planes[k - 1] + static_cast<CUdeviceptr>(distance);
  }
  return CCudaOnDeviceSpec(static_cast<const CImageTraits&>(mapped), planes);
}

// The mapping base has to be built before CCudaFrame, because MakeOnDeviceSpec and the alias lock
// both read the mapping that it sets up.
CHostMappedCudaFrame::CHostMappedCudaFrame(const CCountedPtr<CCudaFrameDevice>& device,
                                           const CCountedPtr<CAbstractFrame>& source,
                                           const CAbstractFrameMapMode& mode, int64_t timeoutNs)
    : CHostMappedCudaFrameBase(device, source, mode, timeoutNs),
      CCudaFrame(device, HostMappedSpec(source, mode), MakeOnDeviceSpec(),
                 mMapping.GetAliasLock()) {}

CHostMappedCudaFrame::~CHostMappedCudaFrame() = default;
