// MPEG-2 video streams come from files and peers. Any bytes must get
// through the header parsers and the slice kernels without a read outside
// the input or a write outside the pictures, and every slice must end at an
// address inside its picture, and no direct output may write outside its
// output frame (a changed guard byte traps). The first byte picks the
// kernel build (bit 0), whether the stream goes through the whole decoder
// (bit 1, with four slice workers when bit 2 is set) or through the test
// driver that runs the parsers and kernels alone, and the output (bits 3-7:
// the variant and its window in the driver; the variant's format,
// geometry, deinterlace mode and row order in the decoder).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/testing/md_intra_stream.h"
#include "mpeg/testing/md_processor_run.h"
#include "tests/fuzz/fuzz_md_output.h"

namespace {

// The largest picture the decoder is fed here: small pictures keep the runs
// quick, and the kernels see the same sizes.
constexpr int64_t kMaxFuzzSamples = 1024 * 1024;

uint32_t BitsAt(const uint8_t* p, size_t size, size_t bit, int32_t n) {
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i, ++bit) {
    const size_t byte = bit >> 3;
    v = v << 1 | (byte < size ? (p[byte] >> (7 - (bit & 7))) & 1u : 0u);
  }
  return v;
}

// Whether some sequence header or sequence extension could make a picture
// larger than the cap.
bool DeclaresLargePictures(const uint8_t* p, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const size_t at = (i + 4) * 8;
    if (p[i + 3] == 0xB3) {
      const int64_t w = BitsAt(p, size, at, 12), h = BitsAt(p, size, at + 12, 12);
      if (w * h > kMaxFuzzSamples) return true;
    } else if (p[i + 3] == 0xB5 && BitsAt(p, size, at, 4) == 1) {
      // The extension's horizontal and vertical size extension bits.
      if (BitsAt(p, size, at + 15, 4) != 0) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int32_t build = (data[0] & 1) != 0 ? kBuildSse : kBuildAvx2;
  const std::vector<uint8_t> stream(data + 1, data + size);
  if ((data[0] & 2) == 0) {
    CIntraDecoder decoder;
    decoder.maxSamples = int32_t(kMaxFuzzSamples);
    decoder.tolerateSliceErrors = true;
    SetFuzzOutput(data[0], &decoder.output);
    decoder.Decode(stream, build);
    if (decoder.outputDamaged) __builtin_trap();
    return 0;
  }
  if (DeclaresLargePictures(stream.data(), stream.size())) return 0;
  const int32_t saved[2] = {MDMPEG1Preference().preferred, MDMPEG2Preference().preferred};
  MDMPEG1Preference().preferred = build;
  MDMPEG2Preference().preferred = build;
  CMDRunOptions options;
  options.maxThreads = (data[0] & 4) != 0 ? 4 : 1;
  options.keepSamples = false;
  CMDOutputConfig output;
  SetFuzzOutput(data[0], &output);
  if (output.variant != 0) {
    options.otfFormat = output.Format();
    options.otfGeometry = output.Geometry();
    options.otfFlipped = output.flipped;
    options.deinterlace[0] = options.deinterlace[1] =
        output.variant == 2 || output.variant == 5 ? kDeinterlaceAdaptive : kDeinterlaceNowhere;
  }
  const CMDProcessorRun run = RunMDProcessor(stream, options);
  for (const CMDEmittedPicture& picture : run.pictures) {
    if (!picture.outputGuardsIntact) __builtin_trap();
  }
  MDMPEG1Preference().preferred = saved[0];
  MDMPEG2Preference().preferred = saved[1];
  return 0;
}
