/*
 * Settles at construction what the hardware managers of one decoder share, except the pixel
 * retriever, which SetPixelRetriever can still replace later. MakeAdapterPixelRetriever stands
 * apart: its result takes effect only when a caller hands it to the constructor or to that setter.
 */
#include "libhwcodec/h2_hardware_manager_parameters.h"

#include "frames/abstract_adapter_id.h"
#include "frames/frame_kinds.h"
#include "frames/memory/memory_buffer_adapter_id.h"

namespace {

// Checks within the initializer list, so a null device throws before any later member is built.
const CAbstractFrameDevicePtr& RequiredDevice(const CAbstractFrameDevicePtr& device) {
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  return device;
}

}  // namespace

// Members initialize in the header's declaration order, not in the order written here. mDevice
// must stay declared ahead of mTagHub, whose fallback calls device->GetLogger() and relies on the
// null check having run.
H2HardwareManagerParameters::H2HardwareManagerParameters(
    const CAbstractFrameDevicePtr& device, bool reuseManagerAfterFlush,
    const H2HardwarePixelRetrieverPtr& pixelRetriever, const CDependencyStorePtr& dependencies, int32_t mode,
    bool minimumIssueRequirement, int64_t dependencyBypassTime, const H2HardwareRefTagHubPtr& tagHub,
    const char* name, int32_t value)
    : mDevice(RequiredDevice(device)),
      mDependencyBypassTime(dependencyBypassTime),
      // Without a hub of their own to share, parameters never share tags
      // with another decoder's.
      mTagHub(tagHub != nullptr ? tagHub
                                : H2HardwareRefTagHubPtr(new H2HardwareRefTagHub(
                                      device->GetLogger(), H2NALBlockArrayStorePtr(new H2NALBlockArrayStore(nullptr))))),
      mDependencies(dependencies != nullptr ? dependencies : CDependencyStorePtr(new CDependencyStore(nullptr))),
      mPixelRetriever(pixelRetriever),
      mName(name),
      mMode(mode),
      mValue(value),
      mReuseManagerAfterFlush(reuseManagerAfterFlush),
      mMinimumIssueRequirement(minimumIssueRequirement) {}

H2HardwareManagerParameters::~H2HardwareManagerParameters() = default;

CAbstractFrameSpec H2HardwareManagerParameters::GetDecodedFrameSpec(const CImageTraits& traits) {
  return CAbstractFrameSpec(kFrameTypeMemoryBuffer, GetMemoryBufferAdapterID().Get(), traits, kMapModeRead,
                            kFrameSubtypeDefault);
}

H2HardwarePixelRetrieverPtr MakeAdapterPixelRetriever(const CAbstractFrameDevicePtr& device) {
  // No device gives an empty retriever, with which RunInlineConversion returns E_POINTER.
  if (!device) return H2HardwarePixelRetrieverPtr();
  const CAbstractAdapterIDPtr adapter = device->GetAdapterID();
  // A device without an adapter ID skips the manufacturer test and gets the plain retriever.
  if (adapter && adapter->GetManufacturer() == kGPUManufacturerIntel) {
    return H2HardwarePixelRetrieverPtr(new H2HardwareIntelPixelRetriever(device->GetLogger()));
  }
  return H2HardwarePixelRetrieverPtr(new H2HardwarePixelRetriever(device->GetLogger()));
}
