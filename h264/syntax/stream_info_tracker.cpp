/*
 * Reports parameter sets, picture starts and slices as text lines while leaving the bookkeeping of
 * parameter sets to the base class, whose version of a method runs first wherever an override
 * calls it. The logger and the primary role are independent: without a logger the pictures are
 * still finished, and as a secondary tracker it still logs. As primary, BeginPicture provides the
 * planes and EndPicture marks the fields complete. Both steps depend on the base call having
 * returned 0.
 */
#include "h264/syntax/stream_info_tracker.h"

#include <algorithm>

#include "h264/dpb/frame_buffer.h"
#include "h264/syntax/par_set_log.h"
#include "h264/processor/processor_services.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/slice_header.h"

namespace {

// Must exceed the longest PPS description, because text beyond this room is lost.
constexpr int32_t kDescriptionCapacity = 4096;

// Indexes by slice type 0..4; a value outside that range gives "?" instead of reading past the
// table.
const char* SliceTypeName(int32_t sliceType) {
  static constexpr const char* kNames[] = {"P", "B", "I", "SP", "SI"};
  return sliceType >= 0 && sliceType < 5 ? kNames[sliceType] : "?";
}

// The index is a field mask: 1 top, 2 bottom, and 3 for both, which makes a frame.
const char* StructureName(int32_t structure) {
  static constexpr const char* kNames[] = {"(none)", "top field", "bottom field", "frame"};
  return structure >= 0 && structure < 4 ? kNames[structure] : "?";
}

// Whether a listed picture belongs to another IDR period than picture.
bool RefersAcrossIdr(const H2Picture& picture, const H2RefPicLists& lists) {
  for (int32_t list = 0; list < 2; ++list) {
    // The counts come from the caller, so they are limited to the array size before they serve as
    // loop bounds.
    const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
      const CCountedPtr<H2Picture>& entry = lists.entries[list][i];
      // Empty entries are skipped. With picture.idrCount 2, an entry of count 1 ends the search
      // with true.
      if (entry && entry->idrCount != picture.idrCount) return true;
    }
  }
  return false;
}

}  // namespace

H2StreamInfoTracker::H2StreamInfoTracker(const CRelayLoggerPtr& logger_)
    : H2ParameterSetTracker(true), logger(logger_) {}

H2StreamInfoTracker::~H2StreamInfoTracker() { logger.Clear(); }

void H2StreamInfoTracker::NewSequenceParSet(const CCountedPtr<H2SequenceParSet>& sps_,
                                            bool changed) {
  // Runs even for a null or unchanged set, so the bookkeeping does not depend on what is logged.
  H2ParameterSetTracker::NewSequenceParSet(sps_, changed);
  if (changed && sps_) {
    // Fixed log tag: tests and log readers match it.
    LogChangedSequenceParSet(logger, "H2StreamInfoTracker::NewSequenceParSet", *sps_);
  }
}

void H2StreamInfoTracker::NewPictureParSet(const CCountedPtr<H2PictureParSet>& pps, bool changed) {
  H2ParameterSetTracker::NewPictureParSet(pps, changed);
  if (!changed || !pps || !logger) return;
  // The describers write only into the room the builder has.
  CStringBuilder text("New/changed PPS ", kDescriptionCapacity);
  pps->DescribeBase(text);
  // Fixed log tag: tests and log readers match it.
  LogText(logger, "H2StreamInfoTracker::NewPictureParSet", kLogInfo, text);
}

// The arguments are ignored, so a request to drop the picture has no effect here.
int32_t H2StreamInfoTracker::CanDecode(const CCountedPtr<H2Picture>&, bool, int32_t) {
  return kD2Keep;
}

int32_t H2StreamInfoTracker::BeginPicture(const CCountedPtr<H2Picture>& picture,
                                          const CCountedPtr<H2Slice>& slice, int32_t threadingMode,
                                          int32_t threadCount, int32_t deblockingMode,
                                          H2RefPicLists& lists) {
  const int32_t result = H2ParameterSetTracker::BeginPicture(picture, slice, threadingMode,
                                                             threadCount, deblockingMode, lists);
  if (!picture) return result;
  // The start line is written whatever the base call returned, so a picture refused there still
  // appears in the log.
  if (logger) {
    CStringBuilder timing;
    picture->picTiming.Describe(timing);
    const char* firstSlice = "(none)";
    // A negative idr_pic_id means no IDR slice. The IDR test comes first, so an IDR slice prints
    // as "I (IDR)" whatever its sliceType.
    if (slice) firstSlice = slice->idr_pic_id >= 0 ? "I (IDR)" : SliceTypeName(slice->sliceType);
    LogPrintf(logger, "", kLogInfo,
              "Start %s picture%s: FirstSlice=%s POC=%d (%d/%d) ListCounts=%d,%d FrameNum=%d "
              "UniqueID=%d Timing=%s",
              StructureName(picture->structure),
              RefersAcrossIdr(*picture, lists) ? " (Open GOP)" : "", firstSlice,
              std::min(picture->topPoc, picture->bottomPoc), picture->topPoc, picture->bottomPoc,
              lists.counts[0], lists.counts[1], picture->frameNum, picture->serial,
              timing.GetText());
  }
  if (result == 0 && isPrimary && picture->frameBuffer) {
    H2FrameBuffer& buffer = *picture->frameBuffer;
    // Stays 0 when there is no processor, which counts as no conversion and leads to the
    // allocation below.
    int32_t otfFormat[2] = {0, 0};
    if (buffer.processor != nullptr) buffer.processor->GetOTFFormat(otfFormat);
    // Without conversion on the fly the emitter reads the picture's own
    // planes, so they must exist although nothing is drawn into them.
    if (otfFormat[0] == 0 && buffer.planar) buffer.planar->AllocPlanarBuffer();
  }
  return result;
}

int32_t H2StreamInfoTracker::ProcessSlice(CNALSource*, const CCountedPtr<H2Picture>&,
                                          const CCountedPtr<H2Slice>& slice, int64_t,
                                          H2RefPicLists&) {
  if (logger && slice) {
    LogPrintf(logger, "", kLogVerbose, "%s slice%s, StartMB=%d", SliceTypeName(slice->sliceType),
              slice->idr_pic_id >= 0 ? " (IDR)" : "", slice->first_mb_in_slice);
  }
  return 0;
}

int32_t H2StreamInfoTracker::EndPicture(const CCountedPtr<H2Picture>& picture,
                                        uint8_t* skipConversion, int32_t primaryPicType) {
  // A failure of the base call is passed on and leaves the fields unfinished.
  const int32_t result = H2ParameterSetTracker::EndPicture(picture, skipConversion, primaryPicType);
  if (result != 0 || !isPrimary || !picture || !picture->frameBuffer) return result;
  // Nothing is reconstructed: the picture's fields are finished as they are.
  H2FrameBuffer& buffer = *picture->frameBuffer;
  // Keeps the two field bits: 1 or 2 for a single field, 3 for a frame.
  const int32_t fields = picture->structure & 3;
  buffer.CompleteFields(fields, 0, false);
  buffer.CompleteFields(fields, 1, false);
  // Asks for both fields, not just this picture's: after the first field of a pair this is false,
  // and the second field's EndPicture starts the conversion.
  if (buffer.AreFieldsComplete(3, 1)) buffer.RunOTFConversion();
  if (skipConversion != nullptr) *skipConversion = 1;
  return result;
}
