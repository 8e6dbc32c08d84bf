#pragma once
// AMF-to-AMF conversion nodes: the frame converter changes the pixel format
// of AMF frames (NV12, BGRA, RGBA) on the GPU through the AMF video
// converter. A conversion processor per (memory kind, device, traits pair)
// keeps one converter session in the converter's cache, so consecutive
// frames of one shape reuse its component. Registered only on machines with
// an AMD driver.
#include <cstdint>

#include "frames/amf/amf_frame.h"
#include "frames/amf/amf_sessions.h"
#include "frames/convert/abstract_conversion_processor.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/convert/abstract_frame_converter.h"

// Makes the seven factories and the span modifier once per process.
void RegisterAMFConversionNodes();

class CAMFConversionProcessor : public CAbstractConversionProcessor {
 public:
  // Kind 2 + dx11 (the output's AMF memory type); makes and configures the
  // converter session, throwing its failure.
  CAMFConversionProcessor(bool dx11, const CImageTraits& sourceTraits, const CImageTraits& destTraits,
                          const CAMFContextPtr& device, const CCountedPtr<CAbstractFrameConverter>& converter);
  ~CAMFConversionProcessor() override;

  // Converts source into a new AMF frame in dest (which must be empty).
  UlqResult Perform(const CAbstractFramePtr& source, const CAbstractFrameSpec& destSpec, CAbstractFramePtr& dest,
                    const UlqTimeout<0>* deadline);

  const CCountedPtr<CAMFConversionSession>& GetSession() const { return mSession; }

 private:
  CCountedPtr<CAMFConversionSession> mSession;
};

class AMFToAMFBlitConstruct : public CAbstractFrameConversionNode {
 public:
  AMFToAMFBlitConstruct(const CAbstractFrameConversionBuildContext& context,
                        CAbstractFrameConversionNodeFactory* factory);
  ~AMFToAMFBlitConstruct() override;

  UlqResult Perform(CAbstractFrameConversionExecContext& context, CCountedPtr<CAbstractFrame>& source,
                    CCountedPtr<CAbstractFrame>& dest, uint32_t flags) override;
};

class AMFToAMFBlitConstructFactory : public CAbstractFrameConversionNodeFactory {
 public:
  using CAbstractFrameConversionNodeFactory::CAbstractFrameConversionNodeFactory;

  // 50 for AMF specs with traits on the very same adapter object whose
  // formats are NV12, BGRA, or RGBA on a Direct3D 11 alias; else -1.
  int32_t GetCost(const CAbstractFrameConversion& conversion, CAbstractFrameConverter* converter) const override;
  void MakeNode(CAbstractFrameConversionNodePtr& out, const CAbstractFrameConversionBuildContext& context) override;
};

// Brings into searches for AMF destinations the Direct3D kinds that the
// interop back-end aliases as AMF frames.
class AMFSpanModifiers : public CAbstractFrameConversionSpanModifier {
 public:
  void ModifySpan(CAbstractFrameConversionSpan& span) override;
};

// Converts source into a new AMF frame with a cached or new processor of
// converter. E_INVALIDARG unless both specs are AMF with traits and formats,
// source exists and destination is empty.
UlqResult ConvertAMFToAMF(const CAbstractFrameConverterPtr& converter, const CAMFFramePtr& source,
                          CAbstractFramePtr& destination, const CAbstractFrameSpec& sourceSpec,
                          const CAbstractFrameSpec& destSpec);
