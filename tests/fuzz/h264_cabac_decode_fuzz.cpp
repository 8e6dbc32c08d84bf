// The whole decoder on one thread over CABAC slices: every input is read
// behind one fixed High profile sequence and picture parameter set (CABAC,
// 8x8 transform, two references, explicit P and implicit B weights; 64x48),
// so mutations of the seeds (the slices x264 makes with these sets, I, P and
// B with both direct modes) reach the arithmetic decoder and the CABAC
// macroblock syntax instead of breaking the parameter sets. Whatever the
// bytes: no read or write outside a buffer, and the run reaches the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "h264/testing/decoded_frames.h"

namespace {

constexpr uint8_t kCabacParameterSets[] = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x44, 0x7b, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00,
    0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x22, 0x59, 0x60, 0x00, 0x00, 0x00, 0x01, 0x68, 0xea, 0xe3, 0xcb,
    0x22, 0xc0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::vector<uint8_t> stream(kCabacParameterSets, kCabacParameterSets + sizeof(kCabacParameterSets));
  stream.insert(stream.end(), data, data + size);
  const H2DecodeRun run = DecodeWithSoftwareBlitter(stream.data(), stream.size(), 1, false);
  if (run.startResult != 0) std::abort();
  return 0;
}
