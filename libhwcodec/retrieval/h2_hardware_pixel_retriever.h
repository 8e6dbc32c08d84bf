#pragma once
// Bringing a decoded accelerator surface into an in-memory picture.
//
//   H2HardwarePixelRetriever          maps the surface for reading and converts
//                                     from the mapped planes
//   H2HardwareIntelPixelRetriever     the same, reading the mapped (uncached)
//                                     memory through an aligned scratch area
//                                     where SSE4.1 makes that pay
//   H2HardwareStagingPixelRetriever   copies an unmappable surface into a
//                                     CPU-readable frame on its device first
//   H2HardwareRemotePixelRetriever    hands the surface itself on to the
//                                     on-the-fly buffer (the decoder's emitter)
//
// A retriever serves one picture at a time (the manager's finishing thread):
// BeginRetrieving maps, EndRetrieving unmaps, RetrieveAndConvert does both.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "media/video_emitter.h"
#include "frames/abstract_frame.h"
#include "frames/convert/abstract_frame_converter.h"
#include "media/image_buffer_spec.h"
#include "media/image_rect.h"

class H2HardwarePixelRetriever : public virtual CCountedObject {
 public:
  explicit H2HardwarePixelRetriever(const CRelayLoggerPtr& logger);
  ~H2HardwarePixelRetriever() override;
  H2HardwarePixelRetriever(const H2HardwarePixelRetriever&) = delete;
  H2HardwarePixelRetriever& operator=(const H2HardwarePixelRetriever&) = delete;

  // Fills destination from surface. crop: overscan (in source pixels) left
  // out of the source; maxWidth/maxHeight: the destination's visible size, to
  // which the right and bottom overscan grow when the source is larger.
  // buffer: the frame buffer's on-the-fly buffer or empty (unused here).
  // 0 or the mapping's code; E_FAIL when the conversion failed.
  virtual int32_t RetrieveAndConvert(const CAbstractFramePtr& surface, const CImageBufferSpec& destination,
                                     const CImageRect& crop, int32_t maxWidth, int32_t maxHeight,
                                     const XDOTFBufferPtr& buffer);
  // Maps surface for reading without waiting and describes the mapping in
  // source; the mapping is held until EndRetrieving.
  virtual int32_t BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                                  const CImageRect& crop);
  // Ends the mapping and lets the frame go; 0.
  virtual int32_t EndRetrieving();
  // The library stops: nothing to drop here.
  virtual void StopRetrieving() {}

  const CRelayLoggerPtr& GetLogger() const { return mLogger; }
  // Whether a mapping is held (between BeginRetrieving and EndRetrieving).
  bool IsHoldingMapping() const { return static_cast<bool>(mMapLock); }

 private:
  CRelayLoggerPtr mLogger;
  CFrameMapLock mMapLock;
};
using H2HardwarePixelRetrieverPtr = CCountedPtr<H2HardwarePixelRetriever>;

// The right and bottom overscan of source grown so that its visible part
// fits maxWidth x maxHeight, the left and top taken from crop.
void FitRetrievedSource(CImageTraits* source, const CImageRect& crop, int32_t maxWidth, int32_t maxHeight);

class H2HardwareIntelPixelRetriever : public H2HardwarePixelRetriever {
 public:
  explicit H2HardwareIntelPixelRetriever(const CRelayLoggerPtr& logger);
  ~H2HardwareIntelPixelRetriever() override;

  int32_t BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                          const CImageRect& crop) override;

  int32_t GetScratchSize() const { return mScratchSize; }
  uint8_t* GetScratchArea() const { return mScratchArea; }

 private:
  void* mScratchBlock = nullptr;
  uint8_t* mScratchArea = nullptr;
  int32_t mScratchSize = 0;
};

class H2HardwareStagingPixelRetriever : public H2HardwarePixelRetriever {
 public:
  // Both required (E_POINTER otherwise, thrown).
  H2HardwareStagingPixelRetriever(const H2HardwarePixelRetrieverPtr& inner,
                                  const CCountedPtr<CAbstractFrameConverter>& converter);
  ~H2HardwareStagingPixelRetriever() override;

  int32_t BeginRetrieving(const CAbstractFramePtr& surface, CImageBufferSpec* source,
                          const CImageRect& crop) override;
  // Ends the inner retriever's mapping of the copy too, so that the copy is
  // not held mapped until the next picture or past the library's stop.
  int32_t EndRetrieving() override;
  virtual const H2HardwarePixelRetrieverPtr& GetInnerRetriever() const { return mInner; }

 private:
  H2HardwarePixelRetrieverPtr mInner;
  CCountedPtr<CAbstractFrameConverter> mConverter;
};

class H2HardwareRemotePixelRetriever : public H2HardwarePixelRetriever {
 public:
  // inner may be empty: then the surface is only handed on.
  H2HardwareRemotePixelRetriever(const H2HardwarePixelRetrieverPtr& inner, const CRelayLoggerPtr& logger);
  ~H2HardwareRemotePixelRetriever() override;

  // buffer must be an H2HardwareRemoteOTFBuffer (else E_POINTER); it gets the
  // surface once the inner retriever (if any) has answered 0. The inner
  // answer, or 0.
  int32_t RetrieveAndConvert(const CAbstractFramePtr& surface, const CImageBufferSpec& destination,
                             const CImageRect& crop, int32_t maxWidth, int32_t maxHeight,
                             const XDOTFBufferPtr& buffer) override;
  void StopRetrieving() override;
  // Drops every surface handed on and not yet given back.
  virtual void ClearAllOutstandingRemoteFramePointers() = 0;
  virtual const H2HardwarePixelRetrieverPtr& GetInnerRetriever() const { return mInner; }

 private:
  H2HardwarePixelRetrieverPtr mInner;
};
