#pragma once
// The conversion steps of CUDA frames:
//
//   MemoryToCudaBlit, CudaToMemoryBlit, CudaToCudaBlit
//       plane-by-plane driver copies between system memory and CUDA frames
//   CudaBGRAToCudaNV12PlainBlit
//       BGRA to NV12 with kernels reading the source planes directly
//   CudaNV12ToCudaBGRABlit
//       NV12 to BGRA with one kernel
//   CudaRGB32ToCudaRGB32Blit, CudaRGB32ToCudaSemiPlanarTexBlit
//       32-bit RGB through a texture (crop and scale by an affine map of
//       output pixels to source texels) to 32-bit RGB, NV12 or NV21
//
//   AbstractToCudaAlias
//       a CUDA view of a CPU-mappable frame (no factory offers it)
//
// The factories are made only once the CUDA driver has loaded
// (RegisterCudaNodeFactories), so without it no CUDA step takes part in a
// search. Kernels come from the device's "BGRAToNV12" module, compiled on the
// first kernel step per device. Nodes keep no state between runs; failures
// are logged through LogConversionError under "<class>::Perform".
#include <atomic>
#include <cstdint>
#include <string>

#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/cuda/cuda_frame.h"
#include "media/color_matrix.h"

#define TARNIX_CUDA_NODE(Name)                                                                \
  class Name final : public CAbstractFrameConversionNode {                                    \
   public:                                                                                    \
    using CAbstractFrameConversionNode::CAbstractFrameConversionNode;                         \
    UlqResult Perform(CAbstractFrameConversionExecContext& context,                           \
                      CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& dest, \
                      uint32_t flags) override;                                               \
  }

TARNIX_CUDA_NODE(MemoryToCudaBlit);
TARNIX_CUDA_NODE(CudaToMemoryBlit);
TARNIX_CUDA_NODE(CudaToCudaBlit);
TARNIX_CUDA_NODE(CudaBGRAToCudaNV12PlainBlit);
TARNIX_CUDA_NODE(CudaNV12ToCudaBGRABlit);
TARNIX_CUDA_NODE(CudaRGB32ToCudaRGB32Blit);
TARNIX_CUDA_NODE(CudaRGB32ToCudaSemiPlanarTexBlit);
// Makes a frame of another type visible to CUDA by host-mapping it (a
// CHostMappedCudaFrame handed back in the empty destination slot). No
// factory offers it.
TARNIX_CUDA_NODE(AbstractToCudaAlias);

#undef TARNIX_CUDA_NODE

// A CUDA factory: the base decides applicability from the twelve numbers,
// GetCost answers the stored cost, MakeNode makes one Node.
template <class Node>
class TCudaNodeFactory final : public CAbstractFrameConversionNodeFactory {
 public:
  using CAbstractFrameConversionNodeFactory::CAbstractFrameConversionNodeFactory;
  void MakeNode(CAbstractFrameConversionNodePtr& out,
                const CAbstractFrameConversionBuildContext& context) override;
};

using MemoryToCudaBlitFactory = TCudaNodeFactory<MemoryToCudaBlit>;
using CudaToMemoryBlitFactory = TCudaNodeFactory<CudaToMemoryBlit>;
using CudaToCudaBlitFactory = TCudaNodeFactory<CudaToCudaBlit>;
using CudaBGRAToCudaNV12PlainBlitFactory = TCudaNodeFactory<CudaBGRAToCudaNV12PlainBlit>;
using CudaNV12ToCudaBGRABlitFactory = TCudaNodeFactory<CudaNV12ToCudaBGRABlit>;
using CudaRGB32ToCudaRGB32BlitFactory = TCudaNodeFactory<CudaRGB32ToCudaRGB32Blit>;
using CudaRGB32ToCudaSemiPlanarTexBlitFactory = TCudaNodeFactory<CudaRGB32ToCudaSemiPlanarTexBlit>;

// Offers the search the frame kinds that lead to CUDA frames: the Direct3D
// kinds an aliased CUDA destination is made from, or the aliased CUDA kinds
// for a destination of another origin.
class CudaSpanModifiers final : public CAbstractFrameConversionSpanModifier {
 public:
  void ModifySpan(CAbstractFrameConversionSpan& span) override;
};

// Makes, once per process, the eighteen CUDA factories and the span
// modifier. Call it only after the CUDA driver library has loaded.
void RegisterCudaNodeFactories();

// Output channel k's weights over the four input channels: elements k,
// 4 + k, 8 + k and 12 + k of the matrix in its stored order.
struct alignas(16) CCudaFloat4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};
CCudaFloat4 MakeChannelWeights(const CMatrix4x4& matrix, int32_t k);

// What a texture kernel needs of one conversion: the colour matrix, the map
// from destination pixels to source texels, both layouts (the source with
// the drop-field and overscan settings applied, the destination cropped to
// the placed rectangle) and the clamp range. Read isValid first.
class CCudaTransformPars {
 public:
  CCudaTransformPars(const CCudaOnDeviceSpec& source, const CCudaOnDeviceSpec& dest,
                     const CAbstractFrameConversion& conversion, const CRelayLoggerPtr& logger);

  CMatrix4x4 colorMatrix;
  CCudaFloat4 coordTransform;  // sx, sy, ox, oy
  CCudaOnDeviceSpec sourceSpec;
  CCudaOnDeviceSpec destSpec;
  const CAbstractFrameConversion& conversion;
  int32_t scalingOp = 0;
  uint32_t minValue = 0;
  uint32_t maxValue = 0;
  bool isValid = false;
};

// One of the module's three texture references, held from before a binding
// until the blit returns; a fourth holder waits in 1 ms steps.
class CCudaGlobalTexSlot {
 public:
  CCudaGlobalTexSlot();
  ~CCudaGlobalTexSlot();
  CCudaGlobalTexSlot(const CCudaGlobalTexSlot&) = delete;
  CCudaGlobalTexSlot& operator=(const CCudaGlobalTexSlot&) = delete;

  const char* GetName() const { return mName.c_str(); }  // "GlobalTex0".."GlobalTex2"
  int32_t GetSlot() const { return mSlot; }

 private:
  std::string mName;
  int32_t mSlot = -1;
};
