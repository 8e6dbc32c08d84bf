// MPEG-1 video streams come from files and peers. Any bytes must get
// through the header parsers and the MPEG-1 slice kernels (I, P and B
// pictures, predictions from the pictures before) without a read outside
// the input or the reference planes or a write outside the pictures, and
// every slice must end at an address inside its picture, and no output
// variant may write outside its output window (a changed guard byte traps).
// The first byte picks the kernel build (bit 0), whether I pictures take
// the content map (bit 1), the output variant (bits 3-5, 7 none) and its
// window (bits 6-7: whole, cut by whole macroblocks, cut by one and a half
// stored bottom-up, one macroblock row).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/md_mpeg1_stream.h"
#include "tests/fuzz/fuzz_md_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int32_t build = (data[0] & 1) != 0 ? kBuildSse : kBuildAvx2;
  const std::vector<uint8_t> stream(data + 1, data + size);
  CMPEG1Decoder decoder;
  // Small pictures keep the runs quick; the kernels see the same sizes.
  decoder.maxSamples = 1024 * 1024;
  decoder.tolerateSliceErrors = true;
  decoder.withContentMap = (data[0] & 2) != 0;
  SetFuzzOutput(data[0], &decoder.output);
  decoder.Decode(stream, build);
  if (decoder.outputDamaged) __builtin_trap();
  return 0;
}
