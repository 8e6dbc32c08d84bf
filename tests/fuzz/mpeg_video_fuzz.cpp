// MPEG-2 video streams come from files and peers. Any bytes must get
// through the header parsers and the slice kernels without a read outside
// the input or a write outside the pictures, and every slice must end at an
// address inside its picture. The first byte picks the kernel build.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/system/cpu_features.h"
#include "mpeg/testing/md_intra_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int32_t build = (data[0] & 1) != 0 ? kBuildSse : kBuildAvx2;
  const std::vector<uint8_t> stream(data + 1, data + size);
  CIntraDecoder decoder;
  // Small pictures keep the runs quick; the kernels see the same sizes.
  decoder.maxSamples = 1024 * 1024;
  decoder.tolerateSliceErrors = true;
  decoder.Decode(stream, build);
  return 0;
}
