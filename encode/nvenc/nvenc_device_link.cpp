/*
 * Holds what the device links share, and the CUDA link itself. A link is built with an NVENC
 * library or finds one through its hub, and its construction fails without one. MakeRawFrameSpec
 * and MakeInputDest then say which frames the encoder wants, GetEncodeDevice names the device for
 * the session, and DescribeInputResource describes a frame for registration, with its size from
 * DescribeSize. The hub hooks are process-wide, and SetNVENCHubHooks replaces both.
 */
#include "encode/nvenc/nvenc_device_link.h"

#include "encode/video_encoder.h"

#include <atomic>
#include <limits>

#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/cuda_frame.h"

namespace {

// What the loader set answers when the runtime is not installed.
constexpr UlqResult kResultLibraryNotInstalled = static_cast<UlqResult>(0x8BF5000Eu);

// Runs while the link is being constructed, so a failure throws and no link comes into being.
// Missing statics, a missing loader set, a failed load and a library of another class all end in
// the same not-installed error.
NVidiaVideoLibraryPtr LoadLibraryThroughHub(const UAbstractHubPtr& hub) {
  if (hub == nullptr) {
    ThrowIfFailed(kResultInvalidArg);
    throw static_cast<int>(kResultInvalidArg);  // only where throwing is disabled
  }
  const UAbstractStaticsPtr& statics = hub->GetStatics();
  CAbstractFrameLibraryPtr found;
  if (statics != nullptr && statics->GetLibraryLoaderSet() != nullptr) {
    found = statics->GetLibraryLoaderSet()->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeNVENC);
  }
  NVidiaVideoLibraryPtr library(dynamic_cast<NVidiaVideoLibrary*>(found.Get()));
  if (library == nullptr) {
    ThrowIfFailed(kResultLibraryNotInstalled);
    throw static_cast<int>(kResultLibraryNotInstalled);  // only where throwing is disabled
  }
  return library;
}

std::atomic<UAbstractHubPtr (*)(const CRelayLoggerPtr&)> sApplicationHub{nullptr};
std::atomic<CAbstractFrameDevicePtr (*)(const UAbstractHubPtr&)> sReferenceDirect3D9Device{nullptr};

// Zero is refused as well as anything above 2147483647, so the casts to uint32_t in DescribeSize
// cannot lose a value.
bool FitsNVENC(int64_t value) { return value > 0 && value <= std::numeric_limits<int32_t>::max(); }

}  // namespace

void SetNVENCHubHooks(const NVENCHubHooks& hooks) {
  sApplicationHub.store(hooks.applicationHub, std::memory_order_release);
  sReferenceDirect3D9Device.store(hooks.referenceDirect3D9Device, std::memory_order_release);
}

NVENCHubHooks GetNVENCHubHooks() {
  NVENCHubHooks hooks;
  hooks.applicationHub = sApplicationHub.load(std::memory_order_acquire);
  hooks.referenceDirect3D9Device = sReferenceDirect3D9Device.load(std::memory_order_acquire);
  return hooks;
}

// In the initializers hub is the parameter, not the member, which is declared after library and
// has no value yet when library is set. The hub is asked only when no library is given, so it may
// be null alongside one.
NVidiaDeviceLink::NVidiaDeviceLink(const UAbstractHubPtr& hub, const NVidiaVideoLibraryPtr& library)
    : library(library != nullptr ? library : LoadLibraryThroughHub(hub)), hub(hub) {}

NVidiaDeviceLink::~NVidiaDeviceLink() = default;

UlqResult NVidiaDeviceLink::MakeInputDest(CAbstractFrameConversion& conversion, const CAbstractFrameSpec& wanted,
                                          CAbstractFrameStore* store, const CImageTraits& traits) const {
  conversion = CAbstractFrameConversion();
  const UlqResult r = MakeRawFrameSpec(conversion.mDest.mSpec, traits);
  if (r < 0) return r;
  // The same rules as every encoder's input: unset values match anything.
  constexpr CImageTraitsMatchRules kRules{MatchEqualOrEitherUnset, MatchEqualOrEitherUnset, MatchEqualOrEitherUnset};
  if (!wanted.Matches(conversion.mDest.mSpec, true, kRules)) return kResultSuccess;
  // The store is attached only on a match; on a plain success the store argument goes unused.
  conversion.mDest.mStore = CAbstractFrameStorePtr(store);
  return kEncoderQueueAsIs;
}

bool NVidiaDeviceLink::DescribeSize(NVENCInputResource& out, const CImageTraits& traits) {
  const int64_t width = traits.GetPlaneAllocationWidth(0);
  const int64_t height = traits.GetPlaneAllocationHeight(0);
  // Plane 0 alone sets the size. BGRA with an allocated width of 64 gives a pitch of 64 * 4 = 256.
  const int64_t pitch = NVENCInputPitch(traits, width);
  // NVENC takes 32-bit sizes; a frame whose traits say otherwise is refused
  // rather than described with truncated numbers.
  if (!FitsNVENC(width) || !FitsNVENC(height) || !FitsNVENC(pitch)) return false;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.pitch = static_cast<uint32_t>(pitch);
  return true;
}

CImageTraits NVidiaDeviceLink::RawInputTraits(const CImageTraits& traits) {
  CImageTraits raw = traits;
  raw.SetFormat(CImageFormat(kFormatNV12, 0x123));
  return raw;
}

// Size and the other traits come from traits, never from wanted. A wanted BGRA stays BGRA in its
// own plane order, while an unlisted format becomes NV12; the map mode is taken from wanted either
// way.
CAbstractFrameSpec MakeD3D11InputSpec(const CAbstractFrameSpec& wanted, const CImageTraits& traits,
                                      CAbstractAdapterID* adapter) {
  CImageTraits input = traits;
  const CImageTraits& asked = wanted.GetTraits();
  switch (asked.GetFormatId()) {
    case kFormatBGRA:
    case kFormatNV12:
    case kFormatP010:
    case kFormatRGBA64:
      input.SetFormat(CImageFormat(asked.GetFormatId(), asked.GetPlaneOrder()));
      break;
    default:
      input.SetFormat(CImageFormat(kFormatNV12, 0x123));
      break;
  }
  return CAbstractFrameSpec(kFrameTypeDirect3D11, adapter, input, wanted.GetMapMode(), kFrameSubtypeDefault);
}

int64_t NVENCInputPitch(const CImageTraits& traits, int64_t allocatedWidth) {
  return traits.GetImageFormat().GetPlaneRowBytes(allocatedWidth, 0, false);
}

NVidiaCudaDeviceLink::NVidiaCudaDeviceLink(const CCudaFrameDevicePtr& device,
                                           const NVidiaVideoLibraryPtr& library, const UAbstractHubPtr& hub)
    : NVidiaDeviceLink(hub, library), device(device) {}

CAbstractFrameDevicePtr NVidiaCudaDeviceLink::GetFrameDevice() const { return device; }

UlqResult NVidiaCudaDeviceLink::MakeRawFrameSpec(CAbstractFrameSpec& spec, const CImageTraits& traits) const {
  const CAbstractAdapterIDPtr adapter = device != nullptr ? device->GetAdapterID() : nullptr;
  spec = CAbstractFrameSpec(kFrameTypeCuda, adapter.Get(), RawInputTraits(traits), kMapModeTarget,
                            kFrameSubtypeDefault);
  return kResultSuccess;
}

bool NVidiaCudaDeviceLink::GetEncodeDevice(uint32_t& deviceType, void*& encodeDevice) const {
  if (device == nullptr) return false;
  deviceType = kNVENCDeviceTypeCuda;
  encodeDevice = device->GetContext();
  return true;
}

bool NVidiaCudaDeviceLink::DescribeInputResource(NVENCInputResource& out, const CAbstractFrame& frame) const {
  const auto* cudaFrame = dynamic_cast<const CCudaFrame*>(&frame);
  if (cudaFrame == nullptr) return false;
  const CCudaOnDeviceSpec* onDevice = cudaFrame->GetOnDeviceSpec();
  if (onDevice == nullptr || onDevice->GetPlane(0) == 0) return false;
  const CImageTraits& traits = frame.GetSpec().GetTraits();
  const int32_t format = traits.GetFormatId();
  if (format != kFormatNV12 && format != kFormatNV12Tiled64x16) return false;
  NVENCInputResource described;
  described.type = kNVENCResourceTypeCudaDevicePtr;
  // CUDA gives device memory as an integer address, which goes through uintptr_t to fit the void
  // pointer. No release function is set, so the description does not keep the memory alive and
  // Drop gives nothing back.
  described.resource = reinterpret_cast<void*>(static_cast<uintptr_t>(onDevice->GetPlane(0)));
  if (!DescribeSize(described, traits)) return false;
  out = described;
  return true;
}

bool FindCudaAdapterID(CCountedPtr<CCudaAdapterID>& out, const UAbstractStatics& statics, int32_t index,
                       CAbstractGPUManufacturer manufacturer) {
  return FindAdapterIDOfClass(out, statics, index, manufacturer);
}

void LogRefusedLink(UlqResult result, const NVidiaVideoLibraryPtr& library, const char* context, const char* made,
                    int line) {
  // Without a library there is no logger to borrow, so an empty one is passed. made and line are
  // the caller's, so the message points there.
  LogPrintf(library != nullptr ? library->GetLogger() : CRelayLoggerPtr(), context, kLogWarning,
            "Error %d (%s) evaluating SafeNew(%s) at line %d.", result, ResultName(result), made, line);
}
