#pragma once
// The picture converter's plain form: copies pictures between buffers of the
// same format, whole or cropped to the destination's size from the top-left
// corner, each side with its own row pitch. What is copied is every row both
// allocations hold, as wide as both pitches: the picture with its padding. Format changes, scaling,
// rotation, colour adjustment and blending are not among its paths; it
// answers false to CanConvert for them and converts nothing.
//
//   MDBasicConverter converter(logger);
//   if (converter.CanConvert(source, destination, pars))
//     converter.ConvertWithPars(sourceBuffer, destinationBuffer, pars);
#include "base/logging/relay_logger.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"

class MDBasicConverter {
 public:
  // logger may be empty.
  explicit MDBasicConverter(const CRelayLoggerPtr& logger) : mLogger(logger) {}

  // True for the same format and plane order, the same overscan, a
  // destination no larger than the source (both with a size), and
  // parameters that ask for no rotation, colour adjustment or blend.
  bool CanConvert(const CImageTraits& source, const CImageTraits& destination, const CImageConversionPars& pars) const;
  // Copies every plane; 1.0 when it did, 0 when it converted nothing (a
  // conversion it cannot do, a missing plane, or allocations too small for
  // the destination's picture).
  double ConvertWithPars(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                         const CImageConversionPars& pars);

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CRelayLoggerPtr mLogger;
};
