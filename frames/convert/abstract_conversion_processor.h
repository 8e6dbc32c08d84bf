#pragma once
// A hardware conversion processor (a video processor or a converter component
// of a GPU back-end) that a conversion node parks in its converter for reuse.
// The converter keeps a list of them linked through mNext; a node takes one
// set up for the traits it needs and hands it back when it is done. Back-ends
// derive their processor classes from it and tell them apart by mKind.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "media/image_traits.h"

class CAbstractFrameDevice;
class CAbstractFrameConverter;

class CAbstractConversionProcessor : public virtual CCountedObject {
 public:
  // kind is never 0: searches use 0 for "any kind".
  CAbstractConversionProcessor(int32_t kind, const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                               CAbstractFrameDevice* device);
  // Releases the next entry, the owner and the device.
  ~CAbstractConversionProcessor() override;
  CAbstractConversionProcessor(const CAbstractConversionProcessor&) = delete;
  CAbstractConversionProcessor& operator=(const CAbstractConversionProcessor&) = delete;

  CImageTraits mSourceTraits;  // what the processor was set up for
  CImageTraits mDestTraits;
  CCountedPtr<CAbstractFrameDevice> mDevice;        // may be empty
  CCountedPtr<CAbstractFrameConverter> mOwner;      // the converter it was taken from; empty in a list
  CCountedPtr<CAbstractConversionProcessor> mNext;  // the next entry of the converter's list
  int32_t mKind;
};
using CAbstractConversionProcessorPtr = CCountedPtr<CAbstractConversionProcessor>;
