// Layer I kernels, compiled once per build. A frame carries 12 samples of
// each of 32 subbands per channel; the subbands from the joint-stereo bound
// on share one sample between the channels, each channel with its own scale
// factor.
#include <cstdint>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/mad_layer_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMADLAYER1::KERNEL_NS {
namespace {

#include "mpeg/kernels/mad_kernel_common.inc"

template <int Cv, int Variant>
void DecodeLayer1(MADKernelCall* call, const void*, int32_t, int32_t) {
  MADLayerDecoder* decoder = call->decoder;
  const MADFrameHeader& h = *decoder->mHeader;
  const MADTableBlock* t = decoder->mTables;
  MADWorkArea* work = decoder->mWork;
  CBitSource* reader = call->reader;
  const int32_t channels = h.channels == 1 ? 1 : 2;
  const int32_t bound = channels == 2 && h.mode == 1 ? 4 * (h.modeExtension + 1) : 32;
  CFrameBits bits = FrameBits(*reader, h);

  uint8_t allocation[2][32] = {};
  uint8_t scale[2][32] = {};
  for (int32_t sb = 0; sb < 32; ++sb) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (ch == 0 || sb < bound) allocation[ch][sb] = static_cast<uint8_t>(bits.Get(4));
      else allocation[ch][sb] = allocation[0][sb];
      // 15 is forbidden: the frame is not Layer I data.
      if (allocation[ch][sb] == 15) return;
    }
  }
  for (int32_t sb = 0; sb < 32; ++sb) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] != 0) scale[ch][sb] = static_cast<uint8_t>(bits.Get(6));
    }
  }
  float pcm[2][32];
  for (int32_t slot = 0; slot < 12; ++slot) {
    float subbands[2][32];
    for (int32_t sb = 0; sb < 32; ++sb) {
      float shared = 0.0f;
      for (int32_t ch = 0; ch < channels; ++ch) {
        const int32_t a = allocation[ch][sb];
        if (a == 0) {
          subbands[ch][sb] = 0.0f;
          continue;
        }
        // Code c of n bits stands for (2c + 2 - 2^n) / (2^n - 1).
        float fraction = shared;
        if (ch == 0 || sb < bound) {
          const uint32_t code = bits.Get(a + 1);
          fraction = t->layer1Factors[a + 1] * (static_cast<float>(code) + 0.5f) - 1.0f;
          shared = fraction;
        }
        subbands[ch][sb] = fraction * t->scaleFactors[scale[ch][sb]];
      }
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
      Synthesize(t, work->history[ch], &work->historyStart[ch], subbands[ch], pcm[ch]);
    }
    WriteSlot<Cv, Variant>(call->output, slot, pcm, work);
  }
  if (bits.overrun) return;
  FinishFrame(reader, h);
  call->result = 1;
}

}  // namespace

const MADKernel kKernels[15] = MAD_KERNEL_TABLE(DecodeLayer1);

}  // namespace UMADLAYER1::KERNEL_NS
