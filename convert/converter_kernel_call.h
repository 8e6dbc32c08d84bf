#pragma once
// The one argument of every conversion kernel entry: which picture to read,
// which to write, the colour factors, the work area and the options. The
// converter builds it on its stack for one call; the kernel reports only
// through result.
//
// The full kernel frame (regions, pitches and plane addresses worked out
// from the two descriptions) belongs to the kernels; this header holds no
// more than the converter needs to fill and read.
#include <cstdint>

class CImageBufferSpec;
struct MDKernelPicture;
template <class T>
class TSpeccedConstant;
template <class T>
struct TResamplingFilterCoefficients;

// Bits of MDConverterKernelCall::flags.
inline constexpr uint32_t kKernelCallSSSE3 = 1u << 1;  // the processor has SSSE3
inline constexpr int32_t kKernelCallRotationShift = 24;  // rotation code in bits 24-31
// The rotation code of a vertical flip. The converter gives it to the
// kernels that write their destination rows bottom up when asked
// (KernelWritesRowsBottomUp); every other kernel but the rotate unit's
// ignores the rotation code.
inline constexpr uint32_t kKernelCallVerticalFlip = 2;

// Kernel results.
inline constexpr int32_t kKernelConverted = 0;
inline constexpr int32_t kKernelConvertedDoubleAspect = 1;
inline constexpr int32_t kKernelConvertedHalfAspect = 2;
inline constexpr int32_t kKernelCannotHandle = -1;
inline constexpr int32_t kKernelUnsupported = -2;

struct MDConverterKernelCall {
  const CImageBufferSpec* source = nullptr;
  const CImageBufferSpec* destination = nullptr;
  const int16_t* matrix = nullptr;  // 16 multiply-high factors, or null
  void* work = nullptr;             // MDConverterResampling for kinds 1-15, else scratch
  uint32_t flags = 0;
  int32_t result = kKernelCannotHandle;
  // The kernel pictures of source and destination (two), when the caller
  // already has them; null: the kernel makes them from the descriptions.
  const MDKernelPicture* pictures = nullptr;
};

using MDConverterKernel = void (*)(MDConverterKernelCall* call);

using MDResamplingTable = TSpeccedConstant<TResamplingFilterCoefficients<short>>;

// The work record of the resampling kernels (kinds 1-15).
struct MDConverterResampling {
  MDResamplingTable* horizontal = nullptr;  // null when the kind has no horizontal part
  MDResamplingTable* vertical = nullptr;
  void* scratch = nullptr;
  void* reserved = nullptr;
  const uint8_t* columns[8] = {};  // written by the kernels
};

// The scratch block: the colour factors in its first 64 bytes, the kernels'
// scratch area after them.
inline constexpr int32_t kConverterScratchBytes = 640;
inline constexpr int32_t kConverterMatrixBytes = 64;
