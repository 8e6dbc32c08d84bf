/*
 * Checks through reference counts that a processor holds its device, owner and next entry once
 * each while it lives and gives all three up when it dies.
 */
#include "frames/convert/abstract_conversion_processor.h"

#include <gtest/gtest.h>

#include "frames/abstract_frame_device.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/convert/abstract_frame_converter.h"

namespace {

TEST(ConversionProcessor, KeepsItsSetUpAndReleasesWhatItHolds) {
  CAbstractFrameDevicePtr device(new CAbstractFrameDevice(nullptr, kDefaultMarkerCheckInterval));
  CAbstractFrameConverterPtr owner(new CAbstractFrameConverter(nullptr, nullptr));
  CImageTraits source, dest;
  source.mWidth = 1920;
  dest.mWidth = 1280;
  CAbstractConversionProcessorPtr next(new CAbstractConversionProcessor(7, dest, source, nullptr));
  // These baselines are read after next exists; next was built with a null device, so it adds
  // nothing to the device's count.
  const int32_t deviceRefs = device->GetReferenceCount();
  const int32_t ownerRefs = owner->GetReferenceCount();
  {
    // The braces end the processor's life before the last three checks run.
    CAbstractConversionProcessorPtr processor(new CAbstractConversionProcessor(3, source, dest, device));
    processor->mOwner = owner;
    processor->mNext = next;
    EXPECT_EQ(processor->mKind, 3);
    EXPECT_EQ(processor->mSourceTraits.mWidth, 1920);
    EXPECT_EQ(processor->mDestTraits.mWidth, 1280);
    EXPECT_EQ(device->GetReferenceCount(), deviceRefs + 1);
    EXPECT_EQ(owner->GetReferenceCount(), ownerRefs + 1);
    // One reference is the local variable next, the other processor->mNext.
    EXPECT_EQ(next->GetReferenceCount(), 2);
  }
  EXPECT_EQ(device->GetReferenceCount(), deviceRefs);
  EXPECT_EQ(owner->GetReferenceCount(), ownerRefs);
  EXPECT_EQ(next->GetReferenceCount(), 1);
}

}  // namespace
