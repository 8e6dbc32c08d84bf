#pragma once
// The references a picture holds on the frame buffers it predicts from: per
// reference picture of its first slice's lists, the frame buffer, the fields
// it is made of and a prediction token from the buffer's pool (the buffer
// counts as used for prediction while any token is out). The tasks of the
// picture take their completion dependencies from it: stage 1 of every
// reference, or stage 0 of the co-located picture only.
#include <cstdint>
#include <vector>

#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "h264/dpb/frame_buffer.h"

class CSchedulerTaskSpec;
struct H2RefPicLists;

class H2PredictionDependencyTracker : public CCountedObject {
 public:
  explicit H2PredictionDependencyTracker(const CRelayLoggerPtr& logger);
  ~H2PredictionDependencyTracker() override;

  // Takes the entries of both lists (null lists: none); a second Acquire
  // without ReleaseReferences logs a warning and replaces the entries.
  void Acquire(const H2RefPicLists* lists, bool needsColocated);
  // Lets go of every token, the last entry first.
  void ReleaseReferences();
  // all: stage 1 of every entry's fields; otherwise stage 0 of list-1 entry
  // 0 when the picture needs its co-located picture.
  void AddTo(CSchedulerTaskSpec& spec, bool all) const;
  // Stage 1 of the fields of every entry whose frame buffer does not
  // publish its rows (H2FrameBuffer::rowProgress): the readers of the others
  // wait for the rows they read.
  void AddUnfollowedTo(CSchedulerTaskSpec& spec) const;

  // The parse rows (H2FrameBuffer::parseRows) of list-1 entry 0 when the
  // picture needs its co-located picture and that entry is a frame whose
  // parse publishes them; null otherwise.
  H2RowProgressPtr ColocatedParseRows() const;

  bool IsAcquired() const { return acquired; }
  bool NeedsColocated() const { return needsColocated; }
  int32_t GetEntryCount(int32_t list) const { return int32_t(entries[list].size()); }

 private:
  struct CEntry {
    H2FrameBuffer* frameBuffer = nullptr;
    int32_t fieldMask = 0;
    H2FrameBufferPredictionDependencyPtr token;
  };
  void ReleaseEntries();

  std::vector<CEntry> entries[2];
  CRelayLoggerPtr logger;
  bool needsColocated = false;
  bool acquired = false;
};
using H2PredictionDependencyTrackerPtr = CCountedPtr<H2PredictionDependencyTracker>;
