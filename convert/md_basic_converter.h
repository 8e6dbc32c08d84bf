#pragma once
// The picture converter: turns one picture in memory into another of the
// format, size and orientation its consumer needs, in the caller's thread
// and in one call. A request is resolved by the converter search to one
// kernel function of the conversion table (or an identity entry), the build
// the processor runs is picked, the colour matrix and the resampling filters
// are prepared, and the kernel is called. A table kernel converts whole
// blocks of columns only: the columns it leaves at the right edge are
// converted by the same kernel from a block-wide copy of them. Afterwards
// the destination may be painted outside the target rectangle. Only the
// rotate kernel turns, and it neither scales nor changes the format: a
// request that turns and does more is turned into a picture of its own
// format first, which is then converted with the rest of the request. The
// one exception is a vertical flip of a whole picture into 32-bit RGB (the
// camera driver's rows run bottom up): the YUV to RGB kernels write their
// rows bottom up in the conversion's own pass, with the same bytes.
//
//   MDBasicConverter converter(GetGlobalLogger());
//   if (!(converter.Convert(source, destination, pars) > 0)) ... failed
//
// Beside conversion it offers a checksum and histograms of a picture, field
// line doubling, a comparison of two pictures and double-precision
// reference resamplers.
//
// Until the kernels of the table are installed, the plain same-format copy of
// earlier releases (ConvertWithPars) stays available to the frame library's
// memory nodes, and CanConvert also answers true for what it can do.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/math/window_function.h"
#include "media/image_buffer_spec.h"
#include "media/image_conversion_pars.h"

// Fill modes of the parameter record (its fourth field).
inline constexpr uint32_t kFillNone = 0;
inline constexpr uint32_t kFillWhite = 2;  // any other non-zero mode fills black

class MDConverter {
 public:
  virtual ~MDConverter() = default;
  virtual bool CanConvert(const CImageTraits& source, const CImageTraits& destination,
                          const CImageConversionPars& pars) const;
  // The source's pixel aspect ratio (scaled as the kernel says) on success,
  // 0.0 on failure.
  virtual double Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                         const CImageConversionPars& pars);
  // With the default parameter record.
  virtual double Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination);
};

// A colour adjustment for Compare: brightness, contrast and saturation.
using MDColorAdjustment = CColorAdjustment;

class MDBasicConverter : public MDConverter {
 public:
  // logger may be empty.
  explicit MDBasicConverter(const CRelayLoggerPtr& logger) : mLogger(logger) {}

  // Silent: whether Convert would find a function (or the plain copy can
  // serve the request).
  bool CanConvert(const CImageTraits& source, const CImageTraits& destination,
                  const CImageConversionPars& pars) const override;
  double Convert(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                 const CImageConversionPars& pars) override;
  using MDConverter::Convert;

  // Copies field's lines over the other field's: field 0 keeps the even
  // lines, field 1 the odd ones. Always true.
  virtual bool DoubleFieldLines(const CImageBufferSpec& picture, int32_t field);
  // Non-zero checksum of the visible content less the trims; 0 when a plane
  // is missing, a trim is negative or the kernel has no build.
  virtual uint32_t Checksum(const CImageBufferSpec& picture, int32_t trimWidth, int32_t trimHeight);
  // Adds the visible samples (less the trims) into four 256-bin histograms
  // (histograms[c * 256 + value]); true when the kernel reports success,
  // false without calling it for a negative trim.
  virtual bool Histogram(uint64_t* histograms, const CImageBufferSpec& picture, int32_t trimWidth,
                         int32_t trimHeight);
  // Per component: the spread of the differences between A and B (sampled
  // samplesPerPixel times per pixel across and down, bilinearly, both taken
  // to RGBA through their colour specs and adjustments) into errorSpread[4],
  // and their correlation into correlation[4] when given. Answers errorSpread.
  virtual float* Compare(float* errorSpread, const CImageBufferSpec& a, const MDColorAdjustment& adjustmentA,
                         const CImageBufferSpec& b, const MDColorAdjustment& adjustmentB, double samplesPerPixel,
                         float* correlation);
  // Windowed-sinc resize of the source's visible area into the whole
  // destination (same format), in double precision; window null = Hann.
  virtual void ResampleReference(const CImageBufferSpec& source, CImageBufferSpec& destination, int32_t tapsX,
                                 int32_t tapsY, double cutoff, WindowFunction window);
  virtual void ResampleBilinearReference(const CImageBufferSpec& source, CImageBufferSpec& destination);

  // The plain copy of earlier releases: same format and plane order, the
  // same overscan, a destination no larger than the source, and no
  // rotation, colour adjustment or blend. Copies every row both allocations
  // hold, as wide as both pitches; 1.0 when it did, 0 otherwise.
  bool CanCopyPlainly(const CImageTraits& source, const CImageTraits& destination,
                      const CImageConversionPars& pars) const;
  double ConvertWithPars(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                         const CImageConversionPars& pars);

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  // One search and one kernel call; bottomUp: the kernel writes the
  // destination rows bottom up, or, when it cannot, nothing is written and
  // the answer is -1.
  double ConvertOnce(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                     const CImageConversionPars& pars, bool bottomUp);
  // Convert for a request that turns (rotates or flips).
  double ConvertTurning(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                        const CImageConversionPars& pars);
  // A request that turns and does more: turned into a picture of the
  // source's format (laid out by turned), then the rest.
  double ConvertTurnedThenRest(const CImageBufferSpec& source, const CImageBufferSpec& destination,
                               const CImageConversionPars& turn, const CImageConversionPars& rest,
                               const CImageBufferSpec& turned);

  CRelayLoggerPtr mLogger;
};
