#pragma once
// The DirectX conversion nodes: one step each of a conversion tree between
// frames of the DirectX back-end. Copies between Direct3D 11 textures and the
// shader conversion between any two Direct3D 11 frames (format, size, colour
// matrix, clamp, chroma key and blending). Windows only. The nodes of
// Direct3D 9 surfaces come with the Direct3D 9 frames.
//
// Nodes keep no state between runs and never throw out of Perform: every
// failure is logged through LogConversionError under "<class>::Perform" and
// returned. They write into a given destination frame (0x8BF5000F without
// one).
#include <cstdint>

#include "frames/convert/abstract_frame_conversion_node.h"

class CAbstractFrame;
class CDirect3D11Device;
using CDirect3D11DevicePtr = CCountedPtr<CDirect3D11Device>;

// Brings two frames onto one device: when their devices differ, the frame
// that does not live on the device doing the work is replaced by an alias of
// it there (the destination when the source is a video-decoder frame, which
// keeps its device; else the source). device receives the device the work
// happens on. E_FAIL when either frame has no device of the class.
UlqResult UnifyDevices(CDirect3D11DevicePtr& device, CCountedPtr<CAbstractFrame>& source,
                       CCountedPtr<CAbstractFrame>& dest, const CAbstractFrameConversion& conversion);

// The base of the DirectX nodes: the frame-library node with Perform left to
// each class.
class CDirectXConversionNode : public CAbstractFrameConversionNode {
 public:
  using CAbstractFrameConversionNode::CAbstractFrameConversionNode;
};

#define TARNIX_DIRECTX_NODE(Name)                                                                 \
  class Name final : public CDirectXConversionNode {                                              \
   public:                                                                                        \
    using CDirectXConversionNode::CDirectXConversionNode;                                         \
    UlqResult Perform(CAbstractFrameConversionExecContext& context,                               \
                      CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest,     \
                      uint32_t flags) override;                                                   \
  }

// Converts any Direct3D 11 frame into another plane by plane with generated
// shaders: a compute pass when the destination allows unordered access and
// either cannot be a render target or the step blends, else a draw.
TARNIX_DIRECTX_NODE(D3D11ToD3D11ShaderBlit);
// Copies a Direct3D 11 frame into another of the same format, unscaled, with
// one GPU copy.
TARNIX_DIRECTX_NODE(D3D11ToD3D11Blit);

#undef TARNIX_DIRECTX_NODE
