#include "encode/nvenc/nvenc_device_link.h"

// No Direct3D here: CUDA is the only device kind NVENC can open.
NVidiaDeviceLinkPtr DerivePlatformDeviceLink(const CAbstractFrameDevicePtr&, const UAbstractHubPtr&,
                                             const NVidiaVideoLibraryPtr&, const char*) {
  return nullptr;
}

CAbstractFrameDevicePtr FindPlatformLinkDevice(CAbstractFrameType, const UAbstractHubPtr&, const CAbstractAdapterIDPtr&,
                                               bool, const CAbstractFrameDeviceSetPtr&) {
  return nullptr;
}
