// The parameter-set tracker copies every SPS, PPS and SPS extension it is
// shown and reads the head of slice units. Units arrive here without any
// slack behind them: every read must stay inside the unit, and what the
// tracker keeps must be what it was shown.
//
// Input: units, each a length byte followed by that many bytes (the last one
// cut at the end of the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/syntax/parameter_set_tracker.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  H2ParameterSetTrackerPtr tracker(new H2ParameterSetTracker((size & 1) != 0));
  tracker->BeginRunSession(nullptr);
  tracker->keepIntraSlice = true;
  H2RefPicLists lists;
  size_t at = 0;
  while (at < size) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    std::vector<uint8_t> unit(data + at + 1, data + at + 1 + length);  // exact size
    at += 1 + length;
    const uint8_t* bytes = unit.empty() ? nullptr : unit.data();
    H2NALUnitRecord record;
    tracker->BitstreamPictureStart(4);
    tracker->PeekNALUnit(bytes, static_cast<int32_t>(unit.size()), &record);
    const int32_t type = unit.empty() ? -1 : (unit[0] & 0x1F);
    if (type == 7) {
      tracker->NewSequenceParSet(CCountedPtr<H2SequenceParSet>(new H2SequenceParSet()), true);
    } else if (type == 8) {
      const int32_t id = unit.size() > 1 ? unit[1] : 0;
      CCountedPtr<H2PictureParSet> pps(new H2PictureParSet(id));
      pps->id = id;
      tracker->NewPictureParSet(pps, true);
      if (tracker->parSets->GetPPS(id) && !tracker->ppsById[id]) std::abort();
    }
    tracker->BeginPicture(H2PicturePtr(), CCountedPtr<H2Slice>(), 0, 1, 0, lists);
    const CNALBlockPtr& kept = tracker->intraSlice;
    if (kept && ((kept->data[0] & 0x1F) != 1 && (kept->data[0] & 0x1F) != 5)) std::abort();
    if (kept && tracker->intraSliceFirstMb < 0) std::abort();
    const uint8_t* recordBytes = nullptr;
    int32_t recordLength = -1;
    if (tracker->GetConfigRecord(&recordBytes, &recordLength) != (recordLength > 0)) std::abort();
  }
  return 0;
}
