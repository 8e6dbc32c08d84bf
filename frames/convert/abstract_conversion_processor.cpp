/*
 * Builds a parked processor from its kind, traits and device with owner and next left empty, and
 * on destruction lets go of next, owner and device in that order.
 */
#include "frames/convert/abstract_conversion_processor.h"

#include "frames/abstract_frame_device.h"
#include "frames/convert/abstract_frame_converter.h"

CAbstractConversionProcessor::CAbstractConversionProcessor(int32_t kind, const CImageTraits& sourceTraits,
                                                           const CImageTraits& destTraits,
                                                           CAbstractFrameDevice* device)
    : mSourceTraits(sourceTraits), mDestTraits(destTraits), mDevice(device), mKind(kind) {}

CAbstractConversionProcessor::~CAbstractConversionProcessor() {
  mNext.Clear();
  mOwner.Clear();
  mDevice.Clear();
}
