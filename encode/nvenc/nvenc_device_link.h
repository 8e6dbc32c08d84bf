#pragma once
// An NVENC encoder always runs on one graphics device. A device link binds
// the encoder to one frame device and answers what depends on the device's
// kind: the device NVENC opens its session on, the frames the encoder wants
// as input and how such a frame is described to NVENC for registration.
#include <cstdint>

#include "encode/nvenc/nvenc_library.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_hub.h"
#include "frames/convert/abstract_frame_conversion.h"
#include "frames/cuda/cuda_frame_device.h"

// NVENC's device and input resource kinds.
constexpr uint32_t kNVENCDeviceTypeDirectX = 0;
constexpr uint32_t kNVENCDeviceTypeCuda = 1;
constexpr uint32_t kNVENCResourceTypeDirectX = 0;
constexpr uint32_t kNVENCResourceTypeCudaDevicePtr = 1;

// How one input frame is handed to NVENC for registration.
struct NVENCInputResource {
  uint32_t type = 0;
  void* resource = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
  // Set by a link whose resources are counted objects: the description then
  // holds one reference to the resource, given back by Drop.
  void (*release)(void* resource) = nullptr;

  bool SameAs(const NVENCInputResource& other) const {
    return type == other.type && resource == other.resource && width == other.width && height == other.height &&
           pitch == other.pitch;
  }
  void Drop() {
    if (release != nullptr && resource != nullptr) release(resource);
    release = nullptr;
  }
};

class NVidiaDeviceLink : public CCountedObject {
 public:
  // Keeps both. Without a library the hub's loader set is asked for the
  // NVENC library (loaded on demand): no hub throws E_INVALIDARG, no
  // loadable library 0x8BF5000E.
  NVidiaDeviceLink(const UAbstractHubPtr& hub, const NVidiaVideoLibraryPtr& library);
  ~NVidiaDeviceLink() override;

  virtual CAbstractFrameDevicePtr GetFrameDevice() const = 0;
  // NV12 with plane order 0x123 on the traits given, on the link's device's
  // adapter, in the link's frame type and map mode. Always 0.
  virtual UlqResult MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const = 0;
  // A default conversion into the raw frame spec of traits. When wanted
  // matches that spec already, store becomes the destination store and the
  // answer is 0x8BFA0800 (queue as it is); otherwise 0.
  virtual UlqResult MakeInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                  CAbstractFrameStore* store, const CImageTraits& traits) const;
  // False when the link has no device.
  virtual bool GetEncodeDevice(uint32_t& deviceType, void*& device) const = 0;
  // False when the frame is not of the link's device class or cannot be
  // given to NVENC.
  virtual bool DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const = 0;

  const NVidiaVideoLibraryPtr& GetLibrary() const { return library; }
  const UAbstractHubPtr& GetHub() const { return hub; }

 protected:
  // The shared tail of every link's description: the traits' allocated
  // size and plane 0's row length. False for sizes NVENC cannot hold.
  static bool DescribeSize(NVENCInputResource& out, const CImageTraits& traits);
  // Traits turned into the encoder's raw input format.
  static CImageTraits RawInputTraits(const CImageTraits& traits);

 private:
  NVidiaVideoLibraryPtr library;
  UAbstractHubPtr hub;
};

using NVidiaDeviceLinkPtr = CCountedPtr<NVidiaDeviceLink>;

class NVidiaCudaDeviceLink : public NVidiaDeviceLink {
 public:
  // A null device is accepted; such a link has no encode device.
  NVidiaCudaDeviceLink(const CCudaFrameDevicePtr& device, const NVidiaVideoLibraryPtr& library,
                       const UAbstractHubPtr& hub);

  CAbstractFrameDevicePtr GetFrameDevice() const override;
  UlqResult MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const override;
  // CUDA, the device's context.
  bool GetEncodeDevice(uint32_t& deviceType, void*& device) const override;
  // A CUDA frame in NV12 or tiled NV12 (64x16) with device memory.
  bool DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const override;

 private:
  CCudaFrameDevicePtr device;
};

using NVidiaCudaDeviceLinkPtr = CCountedPtr<NVidiaCudaDeviceLink>;

// The input spec a Direct3D 11 device takes for a wanted spec: the
// session's traits in the wanted format when the device encodes it directly
// (BGRA, NV12, P010, 16-bit RGBA), else NV12 with plane order 0x123; the
// wanted map mode; Direct3D 11 frames of the Default subtype on adapter.
CAbstractFrameSpec MakeD3D11InputSpec(const CAbstractFrameSpec& wanted, const CImageTraits& traits,
                                      CAbstractAdapterID* adapter);

// The link for a frame device of a platform kind (Direct3D on Windows), made
// with library and hub; null for other kinds, and where the platform has
// none. A link that cannot be made is logged under context.
NVidiaDeviceLinkPtr DerivePlatformDeviceLink(const CAbstractFrameDevicePtr& frameDevice, const UAbstractHubPtr& hub,
                                             const NVidiaVideoLibraryPtr& library, const char* context);

// The device a Direct3D link (frame type 4 or 5) runs on: the given adapter
// when it is a DirectX one, else, when a search is allowed, the statics'
// first NVIDIA DirectX adapter; for Direct3D 9, hub's reference device
// (NVENCHubHooks) when it is on that adapter, else the device set's device
// for a CAbstractFrameSpec of the type on that adapter. Null for other
// types, without an adapter, and where the platform has no Direct3D.
CAbstractFrameDevicePtr FindPlatformLinkDevice(CAbstractFrameType type, const UAbstractHubPtr& hub,
                                               const CAbstractAdapterIDPtr& adapterID, bool searchAllowed,
                                               const CAbstractFrameDeviceSetPtr& deviceSet);

// The application's interop hub sits above this library (it loads NVENC
// through its loader set), so the links cannot name it. The interop back-end
// installs these at start-up: a link asked for without a hub is made on the
// application's hub, and a Direct3D 9 link on the interop hub reuses the
// hub's DXVA reference device instead of a second device on its adapter.
// Both are empty until installed.
struct NVENCHubHooks {
  // The application's hub, made for logger when none lives; null when it
  // cannot be had.
  UAbstractHubPtr (*applicationHub)(const CRelayLoggerPtr& logger) = nullptr;
  // hub's Direct3D 9 reference device; null when hub keeps none.
  CAbstractFrameDevicePtr (*referenceDirect3D9Device)(const UAbstractHubPtr& hub) = nullptr;
};
void SetNVENCHubHooks(const NVENCHubHooks& hooks);
NVENCHubHooks GetNVENCHubHooks();

// Logs a link the creator refused ("Error %d (%s) evaluating SafeNew(<made>)
// at line <line>.") to the library's logger under context.
void LogRefusedLink(UlqResult result, const NVidiaVideoLibraryPtr& library, const char* context, const char* made,
                    int line);

// Bytes in one row of plane 0 of traits' format for an allocated width.
int64_t NVENCInputPitch(const CImageTraits& traits, int64_t allocatedWidth);

// The index-th adapter of the statics' set that is an AdapterClass (and of
// manufacturer, unless that is 0), counting from 0; entries of other
// classes or makers are skipped. False when the set ends first.
template <class AdapterClass>
bool FindAdapterIDOfClass(CCountedPtr<AdapterClass>& out, const UAbstractStatics& statics, int32_t index,
                          CAbstractGPUManufacturer manufacturer) {
  const CAbstractAdapterIDSetPtr set = statics.GetAdapterIDSet();
  if (set == nullptr || index < 0) return false;
  int32_t remaining = index;
  for (int32_t entry = 0;; ++entry) {
    const CAbstractAdapterIDPtr adapter = set->GetAdapterID(entry);
    if (adapter == nullptr) return false;
    auto* typed = dynamic_cast<AdapterClass*>(adapter.Get());
    if (typed == nullptr) continue;
    if (manufacturer != kGPUManufacturerUnknown && typed->GetManufacturer() != manufacturer) continue;
    if (remaining-- == 0) {
      out = typed;
      return true;
    }
  }
}

bool FindCudaAdapterID(CCountedPtr<CCudaAdapterID>& out, const UAbstractStatics& statics, int32_t index,
                       CAbstractGPUManufacturer manufacturer);
