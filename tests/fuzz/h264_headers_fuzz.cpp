// A sequence parameter set, a picture parameter set and slice headers, as the
// processor meets them: each parser must stay inside its unit (no slack is
// given, so a read past the end is caught), and an accepted slice must start
// inside its picture; the slice-group map is built for every accepted slice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/bit_source.h"
#include "h264/syntax/exp_golomb.h"
#include "h264/syntax/picture_par_set.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

class Context : public H2SliceParseContext {
 public:
  H2PictureParSet* FindPictureParSet(int32_t id) override { return pps && pps->id == id ? pps.Get() : nullptr; }
  H2SequenceParSet* FindSequenceParSet(int32_t id) override { return sps && sps->id == id ? sps.Get() : nullptr; }
  H2PocContext& GetPocContext() override { return poc; }
  CCountedPtr<H2SequenceParSet> sps;
  CCountedPtr<H2PictureParSet> pps;
  H2PocContext poc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Units of [2-byte big-endian length][NAL unit with its header byte]: an
  // SPS, a PPS, then slices.
  if (size > 8192) return 0;
  Context context;
  size_t at = 0;
  int32_t index = 0;
  while (at + 2 <= size) {
    const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (length == 0 || length > size - at) break;
    std::vector<uint8_t> unit(data + at + 1, data + at + length);
    const uint8_t header = data[at];
    at += length;
    if (unit.empty()) continue;
    CBitSource reader(unit.data(), static_cast<int32_t>(unit.size()), CCountedPtr<CRelayLogger>());
    if (index++ == 0) {
      CCountedPtr<H2SequenceParSet> sps = new H2SequenceParSet();
      if (!sps->Parse(reader, 0, H2ProcessorOptions{})) return 0;
      context.sps = sps;
    } else if (index == 2) {
      const int32_t id = ReadExpGolomb(reader);
      if (id == kExpGolombError || id > 255) return 0;
      CCountedPtr<H2PictureParSet> pps = new H2PictureParSet(id);
      if (!pps->Parse(reader, context, 0)) return 0;
      context.pps = pps;
    } else {
      CCountedPtr<H2Slice> slice = new H2Slice();
      const int32_t type = (header & 0x1F) == 5 ? 5 : 1;
      if (!slice->ParseHeader(reader, context, type, (header >> 5) & 3)) continue;
      const int64_t mbs = int64_t{context.sps->widthMbs} * context.sps->frameHeightMbs;
      if (slice->first_mb_in_slice >= mbs) std::abort();
      H2SliceGroupMap map;
      map.Build(slice->pps->sliceGroups);
      const size_t n = static_cast<size_t>(slice->pps->sliceGroups.MapUnits());
      if (map.map.size() != n) std::abort();
      for (int32_t g : map.map) {
        if (g < 0 || g >= slice->pps->sliceGroups.numSliceGroups) std::abort();
      }
      // A new picture rolls the context over as the processor does.
      context.poc.prevFrameNum = context.poc.currentFrameNum;
      context.poc.prevFrameNumOffset = context.poc.currentFrameNumOffset;
      if (context.poc.currentIsReference) {
        context.poc.prevRefHasMmco5 = context.poc.currentHasMmco5;
        context.poc.prevPicOrderCntMsb = context.poc.currentPicOrderCntMsb;
        context.poc.prevPicOrderCntLsb = context.poc.currentPicOrderCntLsb;
        context.poc.prevRefTopFieldOrderCnt = context.poc.currentTopFieldOrderCnt;
      }
      context.poc.currentHasMmco5 = false;
    }
  }
  return 0;
}
