// The whole decoder with the parse and reconstruction kernels (threading
// mode 2: the parse task, then the reconstruction task, both on the calling
// thread) over an arbitrary byte stream, seeded with the single-pass
// target's small CAVLC I and P streams and two small CABAC streams with B
// pictures (weighted, implicit and explicit; temporal direct, two slices),
// and frames coded in macroblock pairs (CAVLC P and B, CABAC I, P and B,
// the last with I_PCM macroblocks beside skipped ones): whatever the bytes,
// no read or write outside a buffer, no ring walked past what was written,
// and the run reaches the end of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h264/testing/decoded_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  H2DecodeOptions options = H2DecodeOptions::ForMode(1, 2);
  options.keepSamples = false;
  const H2DecodeRun run = DecodeWithSoftwareBlitter(data, size, options);
  if (run.startResult != 0) std::abort();
  return 0;
}
