#pragma once
// The Layer I and II kernels of each build, 15 records per unit (channel
// variant 0 mono, 1 stereo, 2 mono on both channels; plus 3 x output
// variant). Declarations only: both builds are compiled from the same
// sources, once per namespace.
#include "mpeg/mad_layer_decoder.h"

namespace UMADLAYER1 {
namespace build2 { extern const MADKernel kKernels[15]; }
namespace build3 { extern const MADKernel kKernels[15]; }
}  // namespace UMADLAYER1

namespace UMADLAYER2 {
namespace build2 { extern const MADKernel kKernels[15]; }
namespace build3 { extern const MADKernel kKernels[15]; }
}  // namespace UMADLAYER2
