#pragma once
// The DirectX conversion nodes: one step each of a conversion tree between
// frames of the DirectX back-end: copies between Direct3D 11 textures, the
// shader conversion between any two Direct3D 11 frames (format, size, colour
// matrix, clamp, chroma key and blending), copies between Direct3D 9
// surfaces, and a Direct3D 9 surface shown or copied as a Direct3D 11
// texture. Windows only.
//
// Nodes keep no state between runs and never throw out of Perform: every
// failure is logged through LogConversionError under "<class>::Perform" and
// returned. All but D3D9ToD3D11Alias write into a given destination frame
// (0x8BF5000F without one); D3D9ToD3D11Alias makes its destination
// (0x8BF5000F when one is given).
#include <cstdint>

#include "frames/convert/abstract_frame_conversion_node.h"

class CAbstractFrame;
class CDirect3D11Device;
class CDirect3D9Device;
using CDirect3D11DevicePtr = CCountedPtr<CDirect3D11Device>;
using CDirect3D9DevicePtr = CCountedPtr<CDirect3D9Device>;

// Brings two frames onto one device: when their devices differ, the frame
// that does not live on the device doing the work is replaced by an alias of
// it there (the destination when the source is a video-decoder frame, which
// keeps its device; else the source). device receives the device the work
// happens on. E_FAIL when either frame has no device of the class.
UlqResult UnifyDevices(CDirect3D11DevicePtr& device, CCountedPtr<CAbstractFrame>& source,
                       CCountedPtr<CAbstractFrame>& dest, const CAbstractFrameConversion& conversion);
// The same for Direct3D 9 devices and frames (the surface opened on the
// other device by its shared handle).
UlqResult UnifyDevices(CDirect3D9DevicePtr& device, CCountedPtr<CAbstractFrame>& source,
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
// Copies a Direct3D 9 surface whole into another whose picture matches
// (E_NOTIMPL otherwise) with StretchRect; no completion markers.
TARNIX_DIRECTX_NODE(D3D9ToD3D9Blit);
// Shows a shared Direct3D 9 surface as a new Direct3D 11 frame on a device of
// the converter's device set (found or made for the step's destination
// spec); the step's pictures must match (E_NOTIMPL), the surface must be
// shared (E_FAIL).
TARNIX_DIRECTX_NODE(D3D9ToD3D11Alias);
// Copies a shared Direct3D 9 surface whole into a Direct3D 11 frame whose
// picture matches, on the destination's device. No factory makes it.
TARNIX_DIRECTX_NODE(D3D9ToD3D11Blit);
// Copies a Direct2D bitmap into another, unscaled.
TARNIX_DIRECTX_NODE(D2D1ToD2D1Blit);
// Copies a Direct2D bitmap into a Direct3D 11 texture of the context's
// device (not an array slice: E_POINTER), unscaled.
TARNIX_DIRECTX_NODE(D2D1ToD3D11Blit);
// Copies the visible picture of a BGRA memory frame into a Direct2D bitmap
// (cut to the bitmap); a frame without pixels copies nothing. No completion
// markers.
TARNIX_DIRECTX_NODE(MemoryBGRA32ToD2D1Blit);
// Copies a whole Direct2D bitmap into a shared Direct3D 9 surface (opened on
// the bitmap's Direct3D 10.1 device by its shared handle), and a whole
// shared Direct3D 9 surface into a bitmap (E_FAIL without a shared handle).
// No completion markers.
TARNIX_DIRECTX_NODE(D2D1ToD3D9);
TARNIX_DIRECTX_NODE(D3D9ToD2D1);

#undef TARNIX_DIRECTX_NODE
