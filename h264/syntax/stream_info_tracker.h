#pragma once
// A diagnostic blitter: a parameter-set tracker that also logs what it sees
// (new and changed parameter sets, every picture start with its reference
// pictures, every slice) and that, as the primary blitter, passes pictures
// through without reconstructing them: their fields are marked finished at
// the end of the picture. Nothing in the system creates one; add it to a
// processor to examine a stream.
#include <cstdint>

#include "base/logging/relay_logger.h"
#include "h264/syntax/parameter_set_tracker.h"

class H2StreamInfoTracker : public H2ParameterSetTracker {
 public:
  // logger may be null (nothing is logged then).
  explicit H2StreamInfoTracker(const CRelayLoggerPtr& logger);
  ~H2StreamInfoTracker() override;

  void NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps, bool changed) override;
  void NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool changed) override;
  // Always kD2Keep.
  int32_t CanDecode(const CCountedPtr<H2Picture>& picture, bool dropRequested,
                    int32_t lookAhead) override;
  int32_t BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                       int32_t threadingMode, int32_t threadCount, int32_t deblockingMode,
                       H2RefPicLists& lists) override;
  int32_t ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                       const CCountedPtr<H2Slice>& slice, int64_t bitPosition,
                       H2RefPicLists& lists) override;
  int32_t EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* damaged,
                     int32_t primaryPicType) override;

  CRelayLoggerPtr logger;
};
using H2StreamInfoTrackerPtr = CCountedPtr<H2StreamInfoTracker>;
