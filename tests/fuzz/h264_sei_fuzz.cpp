// Buffering periods, picture timings (with and without a payload) and access
// unit delimiters against an SPS whose HRD and clock the input chooses. Each
// payload gets no slack behind it, so a read past its end is caught; the
// results must stay inside their ranges.
//
// Input: a 21-byte set-up, then the payload.
//   0      bits 0-1 NAL/VCL HRD present, bit 2 pic_struct_present_flag,
//          bit 3 field slice, bit 4 bottom field, bits 5-7 what to parse
//          (0 buffering period, 1 picture timing, 2 picture timing without a
//          payload, 3 access unit delimiter, else a clock timestamp)
//   1-4    NAL HRD lengths: initial CPB removal delay, CPB removal delay, DPB
//          output delay (each 1 + low 5 bits), time offset (low 5 bits)
//   5-8    the same for the VCL HRD
//   9, 10  CPB counts of the two HRDs (1 + low 5 bits)
//   11-14  time_scale, 15-18 num_units_in_tick (big-endian)
//   19, 20 top and bottom field order counts of the slice
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/logging/relay_logger.h"
#include "codec/bit_source.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"

namespace {

constexpr size_t kSetup = 21;

void SetHrd(H2HrdParameters& hrd, bool present, const uint8_t* lengths, uint8_t count) {
  hrd.present = present;
  hrd.initialCpbRemovalDelayLength = 1 + (lengths[0] & 31);
  hrd.cpbRemovalDelayLength = 1 + (lengths[1] & 31);
  hrd.dpbOutputDelayLength = 1 + (lengths[2] & 31);
  hrd.timeOffsetLength = lengths[3] & 31;
  hrd.cpbCount = 1 + (count & 31);
}

int32_t Be32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSetup || size > 4096) return 0;
  const uint8_t flags = data[0];
  CCountedPtr<H2Slice> slice(new H2Slice());
  slice->sps = new H2SequenceParSet();
  H2SequenceParSet& sps = *slice->sps;
  SetHrd(sps.nalHrd, (flags & 1) != 0, data + 1, data[9]);
  SetHrd(sps.vclHrd, (flags & 2) != 0, data + 5, data[10]);
  sps.pic_struct_present_flag = (flags & 4) != 0;
  sps.time_scale = Be32(data + 11);
  sps.num_units_in_tick = Be32(data + 15);
  slice->field_pic_flag = (flags & 8) != 0;
  slice->bottom_field_flag = (flags & 16) != 0;
  slice->topFieldOrderCnt = data[19];
  slice->bottomFieldOrderCnt = data[20];

  std::vector<uint8_t> payload(data + kSetup, data + size);
  CBitSource reader(payload.data(), static_cast<int32_t>(payload.size()), CCountedPtr<CRelayLogger>());
  bool ok = false;
  switch (flags >> 5) {
    case 0:
      ok = sps.ParseBufferingPeriod(reader);
      break;
    case 1:
    case 2: {
      H2PicTiming timing;
      ok = timing.Parse((flags >> 5) == 1 ? &reader : nullptr, *slice);
      if (timing.pic_struct < 0 || timing.pic_struct > 8) std::abort();
      if (ok && (timing.numClockTS < 1 || timing.numClockTS > 3)) std::abort();
      break;
    }
    case 3: {
      int32_t type = -1;
      ok = ParseAccessUnitDelimiter(reader, &type);
      if (ok && (type < 0 || type > 7)) std::abort();
      break;
    }
    default: {
      H2ClockTimestamp clock;
      ok = clock.Parse(&reader, sps.vclHrd.timeOffsetLength, sps);
      if (ok && clock.timestamp != -1 && (clock.ct_type > 2 || clock.n_frames > 255)) std::abort();
      break;
    }
  }
  if (ok && reader.bitOffset > reader.bitCount) std::abort();
  return 0;
}
