#pragma once
// The interop conversion nodes: a Direct3D 9 surface or Direct3D 11 texture
// made into a CUDA or an AMF frame that shares its memory (the source stays
// aliased for as long as the made frame lives), and a Direct2D bitmap copied
// into a temporary Direct3D 11 texture that is then aliased as an AMF frame.
// Every node makes its destination (a frame handed in gives 0x8BF5000F), logs
// each failure through LogConversionError under "<class>::Perform" with a
// fixed line per step, and never throws out of Perform. Windows only.
#include <cstdint>

#include "frames/convert/abstract_frame_conversion_node.h"

#define TARNIX_INTEROP_NODE(Name)                                                             \
  class Name final : public CAbstractFrameConversionNode {                                    \
   public:                                                                                    \
    using CAbstractFrameConversionNode::CAbstractFrameConversionNode;                         \
    UlqResult Perform(CAbstractFrameConversionExecContext& context,                           \
                      CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest, \
                      uint32_t flags) override;                                               \
  }

// A Direct3D 9 texture (subtype D3D9UnsharedTexture) as a CUDA frame.
TARNIX_INTEROP_NODE(D3D9ToCudaAlias);
// A Direct3D 11 texture as a CUDA frame; also into a destination store.
TARNIX_INTEROP_NODE(D3D11ToCudaAlias);
// A Direct3D 9 surface as an AMF frame.
TARNIX_INTEROP_NODE(D3D9ToAMFAlias);
// A Direct3D 11 texture as an AMF frame.
TARNIX_INTEROP_NODE(D3D11ToAMFAlias);
// A Direct2D bitmap copied into a temporary Direct3D 11 frame of the
// converter, which becomes an AMF frame.
TARNIX_INTEROP_NODE(D2D1ToAMFBlitConstruct);

#undef TARNIX_INTEROP_NODE

// The factories, each registered once per process (later calls do nothing):
// "D3D9ToCudaAlias" and "D3D11ToCudaAlias".
void RegisterCudaInteropNodeFactories();
// "D3D9ToAMFAlias", "D3D11ToAMFAlias" and "D2D1ToAMFBlitConstruct".
void RegisterAMFInteropNodeFactories();
