// The whole decoder on one thread (processor, software blitter with its
// single-pass kernels, loop filter, frame store) over an arbitrary byte
// stream, seeded with small CAVLC I and P streams, explicitly weighted B
// streams (CAVLC and CABAC), CAVLC streams in macroblock pairs and a
// Baseline stream whose pictures send their later slices last to first:
// whatever the bytes, no read or write outside a buffer and the run reaches
// the end of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h264/testing/decoded_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  const H2DecodeRun run = DecodeWithSoftwareBlitter(data, size, 1, false);
  if (run.startResult != 0) std::abort();
  return 0;
}
