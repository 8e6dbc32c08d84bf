// Sequence parameter sets and their extension come straight from the phone.
// Whatever the bytes, the parser must stay inside the unit (the reader gets
// no slack here, so a read past the end is caught) and, when it accepts, the
// sizes it derives must stay inside the largest level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "codec/bit_source.h"
#include "h264/syntax/sequence_par_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: the options word; the rest: the unit behind its NAL header.
  if (size < 2 || size > 4096) return 0;
  const uint32_t options = data[0];
  std::vector<uint8_t> unit(data + 1, data + size);
  CBitSource reader(unit.data(), static_cast<int32_t>(unit.size()), CCountedPtr<CRelayLogger>());
  H2SequenceParSet sps;
  if (!sps.Parse(reader, 0, H2ProcessorOptions{options})) return 0;
  if (int64_t{sps.widthMbs} * sps.frameHeightMbs > kH2MaxFrameMbs || sps.maxDpbFrames > 16 ||
      sps.max_num_reorder_frames > sps.max_dec_frame_buffering || !(sps.frameRate >= 1.0)) {
    std::abort();
  }
  CStringBuilder text;
  sps.Describe(text);
  // The rest of the input once more as an extension.
  CBitSource again(unit.data(), static_cast<int32_t>(unit.size()), CCountedPtr<CRelayLogger>());
  sps.ParseExtension(again);
  H2SequenceParSet copy;
  (void)sps.IsSame(copy);
  return 0;
}
