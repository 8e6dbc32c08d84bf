#pragma once
// The DXVA2 step of the conversion graph: decoder surfaces (Direct3D 9,
// D3D9VideoDecoder, NV12) are copied into video-processor surfaces
// (D3D9VideoProcessor, BGRA or NV12) by a DXVA2 video processor, so that
// frames decoded by DXVA2 reach the rest of the graph. Windows only.
//
// RegisterDXVAConversion registers the step's two node factories (NV12 to
// BGRA, NV12 to NV12) and its span modifier. Call it once both the Direct3D 9
// and the DXVA2 library are known to load; later calls, also from other
// threads at once, change nothing. The objects live until the process ends.
//
// RegisterDXVAEntries is the back-end's start-up entry: it registers the
// creator ("@CT") and cast ("@DC") entries of the DXVA classes.
#include <cstdint>

#include "frames/convert/abstract_conversion_processor.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/dxva/dxva_device_manager.h"

class CDXVAVideoProcessor;
class CDirect3D9Frame;

void RegisterDXVAConversion();
void RegisterDXVAEntries();

// The kind of CDXVAConversionProcessor in a converter's processor cache.
inline constexpr int32_t kDXVAConversionProcessorKind = 1;

// A DXVA2 video processor for one pair of traits on one device manager, kept
// in a converter's cache between conversions.
class CDXVAConversionProcessor : public CAbstractConversionProcessor {
 public:
  // Makes the video processor (one sub-stream, 60 frames a second); throws
  // its failure. converter owns the cache the processor returns to.
  CDXVAConversionProcessor(const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                           const CCountedPtr<CDXVADeviceManager>& deviceManager,
                           const CCountedPtr<CAbstractFrameConverter>& converter);
  ~CDXVAConversionProcessor() override;

  const CCountedPtr<CDXVAVideoProcessor>& GetVideoProcessor() const { return mVideoProcessor; }

 private:
  CCountedPtr<CDXVAVideoProcessor> mVideoProcessor;
};

// Copies a decoder surface into a video-processor surface.
class DecoderD3D9ToProcessorD3D9 : public CAbstractFrameConversionNode {
 public:
  DecoderD3D9ToProcessorD3D9(const CAbstractFrameConversionBuildContext& context,
                             CAbstractFrameConversionNodeFactory* factory);
  ~DecoderD3D9ToProcessorD3D9() override;

  // E_POINTER when the source (or a given destination) is no Direct3D 9
  // frame; kAFIncongruentParameters when a destination is given to a node
  // that constructs one, or none to a node that assigns; both unlogged.
  // Otherwise the conversion's result, logged when it fails; on success a
  // constructed destination is handed out in dest.
  UlqResult Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t flags) override;
};

class DecoderD3D9ToProcessorD3D9Factory : public CAbstractFrameConversionNodeFactory {
 public:
  using CAbstractFrameConversionNodeFactory::CAbstractFrameConversionNodeFactory;

  // A DecoderD3D9ToProcessorD3D9; out stays empty when it cannot be made.
  void MakeNode(CAbstractFrameConversionNodePtr& out,
                const CAbstractFrameConversionBuildContext& context) override;
};

// Offers the search the processor surface kind (after a decoder source on
// one GPU) and NV12 as intermediate steps.
class DXVASpanModifiers : public CAbstractFrameConversionSpanModifier {
 public:
  void ModifySpan(CAbstractFrameConversionSpan& span) override;
};

// Converts source into destination (or, when destination is empty, into a
// temporary frame of the converter, handed out there) with the cached or a
// new conversion processor of context's converter. E_INVALIDARG when a spec
// lacks traits or a format, E_OUTOFMEMORY without a destination, else the
// processor's construction or blit result.
UlqResult ConvertDecoderToProcessor(CAbstractFrameConversionExecContext& context,
                                    const CCountedPtr<CDirect3D9Frame>& source,
                                    CCountedPtr<CDirect3D9Frame>& destination,
                                    const CAbstractFrameSpec& sourceSpec,
                                    const CAbstractFrameSpec& destSpec);

// The device manager for a new conversion processor of converter: preferred
// (when given), else the device of a cached DXVA processor of the converter
// or its parents, else one the converter's device set finds or makes, else
// a new one made here (and added to the set); null when none can be had.
CCountedPtr<CDXVADeviceManager> FindDXVADeviceManager(const CCountedPtr<CAbstractFrameConverter>& converter,
                                                      const CCountedPtr<CDXVADeviceManager>& preferred);
