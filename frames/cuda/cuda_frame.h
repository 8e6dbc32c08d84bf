#pragma once
// Frames whose pixels lie in the device memory of one CUDA frame device.
//
// CCudaOnDeviceSpec is a picture's layout on the device: the image traits
// together with the device address of each plane (or a CUDA array) and the
// number of device allocations the layout owns. Semi-planar pictures live in
// one pitched block; every other format gets one pitched allocation per
// plane. The traits' plane widths are rewritten from the pitch the driver
// chose, so that every pitch derived from the traits is the real one.
//
// CUDA frames are never mapped for the CPU: pixels move through 2D copies
// (CCudaFrameDevice::Memcpy2D with the copy sides made here) or through a
// CHostMappedCudaFrame, whose planes are a CPU frame's page-locked memory
// seen through device pointers.
//
//   CCudaFramePtr frame;
//   SafeNew(frame, device, spec);                     // allocates
//   const CCudaOnDeviceSpec& planes = *frame->GetOnDeviceSpec();
//   CDeviceContextGuard guard(device);
//   device->Memcpy2D(MakeHostCopySide(host, 0), planes.GetCopySide(0));
#include <cstdint>

#include "frames/abstract_frame.h"
#include "frames/cuda/cuda_frame_device.h"
#include "media/image_buffer_spec.h"

class CAbstractFrameStore;

// NV12, NV21 and NV12 tiled 64 x 16: both planes in one block, read as one
// plane of twice the luma height by the kernels.
bool IsSemiPlanarBlockFormat(int32_t format);

// Row bytes (B x (W >> h)) and rows (H >> v) of a plane of traits, in 64 bits.
int64_t CudaPlaneRowBytes(const CImageTraits& traits, int32_t plane);
int64_t CudaPlaneRows(const CImageTraits& traits, int32_t plane);

class CCudaOnDeviceSpec {
 public:
  CCudaOnDeviceSpec() = default;
  // Allocates on device (which must be a CUDA frame device) for spec; throws
  // E_INVALIDARG for a spec without traits, a subtype other than Default, a
  // CPU map mode or sizes beyond the allocator's 32-bit range, 0x8BF40065 for
  // a device or adapter that does not fit, or the allocation's failure.
  CCudaOnDeviceSpec(const CAbstractFrameDevicePtr& device, const CAbstractFrameSpec& spec);
  // Existing planes, one per plane of the format; owns nothing.
  CCudaOnDeviceSpec(const CImageTraits& traits, const CUdeviceptr (&planes)[4]);
  // One existing block with the planes adjacent from address; owns nothing.
  // Throws E_POINTER when the planes cannot be laid out.
  CCudaOnDeviceSpec(const CImageTraits& traits, CUdeviceptr address, int64_t pitch);
  // A picture in a CUDA array; owns nothing.
  CCudaOnDeviceSpec(const CImageTraits& traits, CUarray array);

  // Frees the allocations the layout owns (failures logged); a layout that
  // owns nothing is left alone. Never throws.
  void FreeIfAllocated(CCudaFrameDevice* device);
  // "[Array:%p SegmentsToFree:%d DevicePlanes:[p0, p1]]".
  void Print(CStringBuilder& text) const;
  // The plane's side of a 2D copy on the device.
  CCudaMemcpySide GetCopySide(int32_t plane) const;
  // The device address of the picture origin in the plane (x and y aligned
  // down by the shifts), 0 for an absent plane.
  CUdeviceptr GetPlaneOriginPointer(int32_t plane, int32_t xShift, int32_t yShift) const;

  const CImageTraits& GetTraits() const { return mTraits; }
  CUdeviceptr GetPlane(int32_t plane) const {
    return plane >= 0 && plane < 4 ? mPlanes[plane] : 0;
  }
  CUarray GetArray() const { return mArray; }
  int32_t GetSegmentsToFree() const { return mSegmentsToFree; }

 private:
  // Throws what AllocateOnDevice fails with, after logging it.
  void AllocateOnDevice(const CAbstractFrameDevicePtr& device, const CAbstractFrameSpec& spec);

  CImageTraits mTraits;
  CUdeviceptr mPlanes[4] = {0, 0, 0, 0};
  CUarray mArray = nullptr;
  int32_t mSegmentsToFree = 0;
};

// The plane's side of a 2D copy in host memory.
CCudaMemcpySide MakeHostCopySide(const CImageBufferSpec& host, int32_t plane);

class CCudaFrame : public CAbstractFrame {
 public:
  // A frame with freshly allocated device memory.
  CCudaFrame(const CCountedPtr<CCudaFrameDevice>& device, const CAbstractFrameSpec& spec);
  CCudaFrame(CCudaFrameDevice* device, const CAbstractFrameSpec& spec);
  // A frame for store, allocated with its spec on its device; E_POINTER when
  // that device is not a CUDA device.
  explicit CCudaFrame(const CCountedPtr<CAbstractFrameStore>& store);
  // A frame over onDevice made by the caller, aliasing another frame; it
  // frees what onDevice owns.
  CCudaFrame(const CCountedPtr<CCudaFrameDevice>& device, const CAbstractFrameSpec& spec,
             const CCudaOnDeviceSpec& onDevice, const CFrameAliasLock& aliased);
  ~CCudaFrame() override;

  // "[CudaFrame:%p " + PrintFields + " OnDeviceSpec:" + the layout's Print + "]".
  void Print(CStringBuilder& text) const override;
  // Device memory is not CPU-addressable: kAFMappingNotSupported.
  UlqResult DoMap(CImageBufferSpec& mapping, CAbstractFrameMapMode mode) override;
  UlqResult DoUnmap(int32_t direction) override;
  virtual const CCudaOnDeviceSpec* GetOnDeviceSpec() const { return &mOnDevice; }

  // The frame's device when it is a CUDA device, else null.
  CCountedPtr<CCudaFrameDevice> GetCudaDevice() const;

 private:
  CCudaOnDeviceSpec mOnDevice;
};

using CCudaFramePtr = CCountedPtr<CCudaFrame>;

// The host side of a host-mapped frame: the source frame mapped for the CPU
// and its memory registered with the driver, segment by segment.
class CHostMappedCudaFrameBase {
 public:
  // Maps source and registers its planes (one segment when they form one
  // span, else one per plane). Throws E_POINTER without source or for a
  // mode without Read, Write or Discard; the mapping's failure; or
  // 0x8BF40000 + CUresult of a failed registration (what was registered is
  // unregistered first).
  CHostMappedCudaFrameBase(const CCountedPtr<CCudaFrameDevice>& device,
                           const CCountedPtr<CAbstractFrame>& source,
                           CAbstractFrameMapMode mode, int64_t timeoutNs);
  // Unregisters the segments, last first, and ends the mapping.
  virtual ~CHostMappedCudaFrameBase();
  CHostMappedCudaFrameBase(const CHostMappedCudaFrameBase&) = delete;
  CHostMappedCudaFrameBase& operator=(const CHostMappedCudaFrameBase&) = delete;

  // The planes seen through device pointers; owns nothing. Throws
  // MakeCudaResult(1) without segments, or a failed device-pointer query.
  CCudaOnDeviceSpec MakeOnDeviceSpec() const;
  const CFrameMapLock& GetMapping() const { return mMapping; }
  int32_t GetSegmentCount() const { return mSegmentCount; }

  // Segments registered by all host-mapped frames of the process.
  static int32_t GetRegisteredSegmentCount();

 protected:
  CCountedPtr<CCudaFrameDevice> mDevice;
  UlqResult mMapResult = kResultSuccess;
  CFrameMapLock mMapping;
  int32_t mSegmentCount = 0;
  int64_t mSegmentSizes[4] = {0, 0, 0, 0};

 private:
  // Unregisters segments [0, count), last first; the device's context is
  // pushed.
  void UnregisterSegments(int32_t count, const char* function);
  uint8_t* SegmentAddress(int32_t segment) const;
};

class CHostMappedCudaFrame : public CHostMappedCudaFrameBase, public CCudaFrame {
 public:
  // A CUDA frame of subtype CudaHostMapAliased over source's memory, aliasing
  // source for the mapping's direction.
  CHostMappedCudaFrame(const CCountedPtr<CCudaFrameDevice>& device,
                       const CCountedPtr<CAbstractFrame>& source, const CAbstractFrameMapMode& mode,
                       int64_t timeoutNs = 0);
  ~CHostMappedCudaFrame() override;
};

using CHostMappedCudaFramePtr = CCountedPtr<CHostMappedCudaFrame>;
