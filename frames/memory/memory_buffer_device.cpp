/*
 * Makes frames in system memory and the blocks their planes live in. The two frame factories run a
 * creator that hands back a result code, and turn a failure into one log line and a null pointer.
 * Control comes back here while a frame is built: the frame's constructor asks its device for
 * pixels through MakeMemoryBufferBlock. A block that cannot be had does not fail the frame, since
 * the frame accepts the null block and stays without planes.
 */
#include "frames/memory/memory_buffer_device.h"

#include "base/objects/signature_id.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_store.h"
#include "frames/frame_results.h"
#include "frames/memory/memory_buffer_adapter_id.h"
#include "frames/memory/memory_buffer_frame.h"
#include "media/image_traits.h"
#include "frames/frame_signatures.h"

namespace {

// A null adapter is the CPU; any other adapter must be one.
CAbstractAdapterIDPtr CheckedCPUAdapter(const CAbstractAdapterIDPtr& adapterId) {
  if (adapterId == nullptr) return GetMemoryBufferAdapterID();
  // The throw leaves the constructor's initializer list, so no device ever exists with a foreign
  // adapter.
  if (!adapterId->IsCPU()) ThrowIfFailed(kAFNeedsCPUAdapter);
  return adapterId;
}

}  // namespace

CMemoryBufferDevice::CMemoryBufferDevice(const CAbstractAdapterIDPtr& adapterId,
                                         const CRelayLoggerPtr& logger)
    : CMemoryBufferDevice(adapterId, logger, kDefaultPlaneAlignmentBits,
                          kDefaultBlockAlignmentBits) {}

CMemoryBufferDevice::CMemoryBufferDevice(const CAbstractAdapterIDPtr& adapterId,
                                         const CRelayLoggerPtr& logger,
                                         int32_t planeAlignmentBits, int32_t blockAlignmentBits)
    : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval),
      mAdapterID(CheckedCPUAdapter(adapterId)),
      mPlaneAlignmentBits(planeAlignmentBits),
      mBlockAlignmentBits(blockAlignmentBits) {}

CMemoryBufferDevice::~CMemoryBufferDevice() = default;

CAbstractFrameType CMemoryBufferDevice::GetFrameType() const { return kFrameTypeMemoryBuffer; }

CAbstractAdapterIDPtr CMemoryBufferDevice::GetAdapterID() const { return mAdapterID; }

CCountedPtr<CAbstractFrame> CMemoryBufferDevice::MakeFrame(const CAbstractFrameSpec& spec) {
  CMemoryBufferFramePtr frame;
  CMemoryBufferDevice* device = this;
  // The constructor refuses a slow-memory spec by throwing, and that code arrives here as
  // kResultUnexpected.
  const UlqResult code = CMemoryBufferFrameOnDevicePointerCreator::New(frame, device, spec);
  if (code != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogSafeNewResult(GetLogger(), "CMemoryBufferDevice::MakeFrame", code,
                     "CMemoryBufferFramePtr, this, spec", 2972);
    return nullptr;
  }
  return frame;
}

void CMemoryBufferDevice::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text.AppendFormat(48, " PlaneAlignBits:%d BlockAlignBits:%d]", mPlaneAlignmentBits,
                    mBlockAlignmentBits);
}

CCountedPtr<CAbstractFrame> CMemoryBufferDevice::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  CMemoryBufferFramePtr frame;
  // The device is not passed on: the frame takes both spec and device from the store, and its
  // block comes from that device.
  const UlqResult code = CMemoryBufferFrameForStoreCreator::New(frame, store);
  if (code != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogSafeNewResult(GetLogger(), "CMemoryBufferDevice::MakeFrameForStore", code,
                     "CMemoryBufferFramePtr, store", 2977);
    return nullptr;
  }
  return frame;
}

CMemoryBufferBlockPtr CMemoryBufferDevice::MakeMemoryBufferBlock(const CImageTraits& traits,
                                                                 int32_t planeAlignmentBits,
                                                                 int32_t blockAlignmentBits) {
  // Only a negative exponent means the device's own. 0 is a real request for planes packed without
  // padding, so with a device exponent of 4, -1 gives 16-byte planes and 0 gives byte-packed ones.
  const int32_t planeBits = planeAlignmentBits >= 0 ? planeAlignmentBits : mPlaneAlignmentBits;
  int32_t blockBits = blockAlignmentBits >= 0 ? blockAlignmentBits : mBlockAlignmentBits;
  // A layout the traits cannot give (bad plane order, beyond 32 bits) comes
  // back as kBadPlaneLayout, which as a signed size is refused by the block.
  const int32_t size = static_cast<int32_t>(traits.GetAdjacentAllocationSize(planeBits, 0, 0));
  CMemoryBufferBlockPtr block;
  // The size depends on the plane exponent alone; the block exponent moves the start address and
  // adds nothing to the size asked for.
  const UlqResult code = CMemoryBufferBlockCreator::New(block, size, blockBits);
  if (code != kResultSuccess) {
    // Fixed log tag: tests and log readers match it.
    LogSafeNewResult(GetLogger(), "CMemoryBufferDevice::MakeMemoryBufferBlock", code,
                     "CMemoryBufferBlockPtr, traits.GetAdjacentAllocationSize(alignmentBitsForPlanes "
                     ">= 0 ? alignmentBitsForPlanes : mAlignmentBitsForPlanes), "
                     "alignmentBitsForOuterBlock >= 0 ? alignmentBitsForOuterBlock : "
                     "mAlignmentBitsForOuterBlock",
                     2983);
    // AllocateBlock stores this null as it is, so a caller that needs pixels must check the
    // frame's block or planes.
    return nullptr;
  }
  return block;
}
