// Layer II kernels, compiled once per build. A frame carries 36 samples of
// up to 32 subbands per channel in 12 granules of three; allocations come
// from a table chosen by sampling frequency and bit rate, scale factors are
// sent for up to three parts of 12 samples, and the samples of the 3-, 5-
// and 9-step classes travel three to a codeword.
#include <cstdint>

#include "base/system/kernel_builds.h"
#include "codec/bit_source.h"
#include "mpeg/kernels/mad_layer_kernels.h"

#if !defined(TARNIX_KERNEL_BUILD) || !defined(KERNEL_NS)
#error "kernel sources are compiled only through tarnix_kernel_unit"
#endif

namespace UMADLAYER2::KERNEL_NS {
namespace {

#include "mpeg/kernels/mad_kernel_common.inc"

// The result points at the first of a run of three-byte rows, one row per codeword. Any step count
// other than 3 and 5 gets the 9-step table, so call it only for classes with codeBits set.
const uint8_t* UngroupTable(const MADTableBlock* t, int32_t steps) {
  return steps == 3 ? t->ungroup3[0] : steps == 5 ? t->ungroup5[0] : t->ungroup9[0];
}

// Bits are read through a local CFrameBits, so the caller's reader stays put on every early return
// and moves only in FinishFrame. Output and synthesis history are written slot by slot, before the
// overrun check at the end.
template <int Cv, int Variant>
void DecodeLayer2(MADKernelCall* call, const void*, int32_t, int32_t) {
  MADLayerDecoder* decoder = call->decoder;
  const MADFrameHeader& h = *decoder->mHeader;
  const MADTableBlock* t = decoder->mTables;
  MADWorkArea* work = decoder->mWork;
  CBitSource* reader = call->reader;
  const int32_t channels = h.channels == 1 ? 1 : 2;

  MADAllocationChoice choice = t->lowRateChoice;
  if (h.id == 3) {
    // Checked before the lookup below: index 0 has no column there, since columns start at
    // bitrateIndex 1.
    if (h.samplingFrequency < 0 || h.samplingFrequency > 2 || h.bitrateIndex < 1 || h.bitrateIndex > 15) return;
    choice = t->choices[channels - 1][h.samplingFrequency][h.bitrateIndex - 1];
  }
  // The limit indexes arrays of 32 subbands, so it must be in range before any loop uses it.
  if (choice.table == nullptr || choice.limit < 1 || choice.limit > 32) return;
  const MADAllocationTable& table = *choice.table;
  const int32_t limit = static_cast<int32_t>(choice.limit);
  // With modeExtension 1 the channels share samples from subband 8 on. The cap below keeps the
  // bound within the coded subbands.
  int32_t bound = channels == 2 && h.mode == 1 ? 4 * (h.modeExtension + 1) : limit;
  if (bound > limit) bound = limit;
  CFrameBits bits = FrameBits(*reader, h);

  // Quantisation class per channel and subband, -1 for none.
  int8_t classes[2][32];
  for (int32_t sb = 0; sb < 32; ++sb) classes[0][sb] = classes[1][sb] = -1;
  for (int32_t sb = 0; sb < limit; ++sb) {
    const int32_t width = table.bits[sb];
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (ch == 0 || sb < bound) {
        // Get needs at least one bit, so a subband of width 0 reads nothing and takes entry 0.
        const uint32_t a = width > 0 ? bits.Get(width) : 0;
        classes[ch][sb] = table.classIndex[sb][a & 15];
      } else {
        classes[ch][sb] = classes[0][sb];
      }
    }
  }
  // Selections for all subbands precede the first scale factor in the stream, so the two loops
  // cannot be merged.
  uint8_t selection[2][32] = {};
  for (int32_t sb = 0; sb < limit; ++sb) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (classes[ch][sb] >= 0) selection[ch][sb] = static_cast<uint8_t>(bits.Get(2));
    }
  }
  uint8_t scale[2][32][3] = {};
  for (int32_t sb = 0; sb < limit; ++sb) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      if (classes[ch][sb] < 0) continue;
      uint8_t* s = scale[ch][sb];
      // Three, two or one factors are sent; the parts left out repeat a neighbour's.
      switch (selection[ch][sb]) {
        case 0:
          s[0] = static_cast<uint8_t>(bits.Get(6));
          s[1] = static_cast<uint8_t>(bits.Get(6));
          s[2] = static_cast<uint8_t>(bits.Get(6));
          break;
        case 1:
          s[0] = s[1] = static_cast<uint8_t>(bits.Get(6));
          s[2] = static_cast<uint8_t>(bits.Get(6));
          break;
        case 2:
          s[0] = s[1] = s[2] = static_cast<uint8_t>(bits.Get(6));
          break;
        default:
          s[0] = static_cast<uint8_t>(bits.Get(6));
          s[1] = s[2] = static_cast<uint8_t>(bits.Get(6));
          break;
      }
    }
  }
  float pcm[2][32];
  for (int32_t granule = 0; granule < 12; ++granule) {
    // Granules 0-3, 4-7 and 8-11 use scale factors 0, 1 and 2.
    const int32_t part = granule >> 2;
    float subbands[2][3][32];
    // Synthesize reads all 32 subbands, so those from limit up must be zero.
    for (int32_t ch = 0; ch < 2; ++ch) {
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t sb = limit; sb < 32; ++sb) subbands[ch][i][sb] = 0.0f;
      }
    }
    for (int32_t sb = 0; sb < limit; ++sb) {
      // Holds channel 0's values before scaling, so that from the bound on channel 1 can apply its
      // own scale factor to them.
      float shared[3] = {0.0f, 0.0f, 0.0f};
      for (int32_t ch = 0; ch < channels; ++ch) {
        const int32_t c = classes[ch][sb];
        if (c < 0) {
          subbands[ch][0][sb] = subbands[ch][1][sb] = subbands[ch][2][sb] = 0.0f;
          continue;
        }
        const MADQuantClass& q = t->classes[c];
        if (ch == 0 || sb < bound) {
          uint32_t codes[3];
          if (q.codeBits != 0) {
            // Codeword 5 picks bytes 15 to 17, one code for each of the three samples.
            const uint8_t* u = UngroupTable(t, q.steps) + 3 * bits.Get(q.codeBits);
            codes[0] = u[0];
            codes[1] = u[1];
            codes[2] = u[2];
          } else {
            codes[0] = bits.Get(q.sampleBits);
            codes[1] = bits.Get(q.sampleBits);
            codes[2] = bits.Get(q.sampleBits);
          }
          const float step = static_cast<float>(q.scale);
          const float offset = static_cast<float>(q.offset);
          for (int32_t i = 0; i < 3; ++i) shared[i] = static_cast<float>(codes[i]) * step - offset;
        }
        const float factor = t->scaleFactors[scale[ch][sb][part]];
        for (int32_t i = 0; i < 3; ++i) subbands[ch][i][sb] = shared[i] * factor;
      }
    }
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t ch = 0; ch < channels; ++ch) {
        Synthesize(t, work->history[ch], &work->historyStart[ch], subbands[ch][i], pcm[ch]);
      }
      // Granule 3 with i = 2 is slot 11, which starts at output frame 352; the 36 slots make 1152
      // frames.
      WriteSlot<Cv, Variant>(call->output, granule * 3 + i, pcm, work);
    }
  }
  // Reads past the end gave zeros; result keeps its value and the reader its position.
  if (bits.overrun) return;
  FinishFrame(reader, h);
  call->result = 1;
}

}  // namespace

// Entry Variant * 3 + Cv: DecodeLayer2<2, 1> is at index 5.
const MADKernel kKernels[15] = MAD_KERNEL_TABLE(DecodeLayer2);

}  // namespace UMADLAYER2::KERNEL_NS
