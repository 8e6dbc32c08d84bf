/*
 * Records which frame buffers a picture predicts from and turns them into scheduler dependencies.
 * Acquire copies both reference lists into entries and takes a token for each buffer; the
 * dependency methods and ColocatedParseRows only read those entries, so they find nothing before
 * Acquire or after ReleaseReferences. ReleaseReferences gives the tokens back, and the destructor
 * calls it, with a warning, if the owner did not.
 */
#include "h264/blitter/d2idurori_task_tracker.h"

#include <algorithm>

#include "base/tasks/scheduler.h"
#include "h264/blitter/blitter_base.h"
#include "h264/dpb/picture.h"

H2PredictionDependencyTracker::H2PredictionDependencyTracker(const CRelayLoggerPtr& logger_)
    : logger(logger_) {}

H2PredictionDependencyTracker::~H2PredictionDependencyTracker() {
  if (acquired) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(logger, "H2PredictionDependencyTracker::~H2PredictionDependencyTracker", kLogWarning,
              "H2PredictionDependencyTracker: dependencies were not returned manually.");
    ReleaseReferences();
  }
  logger.Clear();
}

void H2PredictionDependencyTracker::Acquire(const H2RefPicLists* lists, bool needsColocated_) {
  if (acquired) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(logger, "H2PredictionDependencyTracker::Acquire", kLogWarning,
              "H2PredictionDependencyTracker: dependencies are being overwritten.");
    ReleaseReferences();
  }
  acquired = true;
  needsColocated = needsColocated_;
  for (int32_t list = 0; list < 2; ++list) {
    // The count is forced into range before it sizes the vector: -1 gives 0 entries, and anything
    // above kMaxEntries gives kMaxEntries.
    const int32_t count =
        lists != nullptr ? std::clamp(lists->counts[list], 0, H2RefPicLists::kMaxEntries) : 0;
    entries[list].resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      CEntry& entry = entries[list][size_t(i)];
      // An empty slot keeps its place with a null buffer, mask 0 and no token, so entry indices
      // match the slice's list; readers must test frameBuffer.
      const H2Picture* picture = lists->entries[list][i].Get();
      H2FrameBuffer* buffer = picture != nullptr ? picture->frameBuffer.Get() : nullptr;
      entry.frameBuffer = buffer;
      entry.fieldMask = picture != nullptr ? picture->structure : 0;
      entry.token = buffer != nullptr ? buffer->TakePredictionDependency()
                                      : H2FrameBufferPredictionDependencyPtr();
    }
  }
}

void H2PredictionDependencyTracker::ReleaseEntries() {
  // Popping from the back fixes the release order within a list, which clear() would leave to the
  // library; list 0 is emptied before list 1.
  for (auto& list : entries) {
    while (!list.empty()) list.pop_back();
  }
}

void H2PredictionDependencyTracker::ReleaseReferences() {
  if (!acquired) return;
  ReleaseEntries();
  acquired = false;
  needsColocated = false;
}

void H2PredictionDependencyTracker::AddTo(CSchedulerTaskSpec& spec, bool all) const {
  if (all) {
    for (const auto& list : entries) {
      for (const CEntry& entry : list) {
        if (entry.frameBuffer != nullptr) {
          entry.frameBuffer->AddFieldDependencies(spec, entry.fieldMask, kH2StageFinished);
        }
      }
    }
    return;
  }
  if (needsColocated && !entries[1].empty() && entries[1][0].frameBuffer != nullptr) {
    entries[1][0].frameBuffer->AddFieldDependencies(spec, entries[1][0].fieldMask,
                                                    kH2StageReconstructed);
  }
}

void H2PredictionDependencyTracker::AddUnfollowedTo(CSchedulerTaskSpec& spec) const {
  for (const auto& list : entries) {
    for (const CEntry& entry : list) {
      // Only a whole-frame reference with rowProgress is skipped. A single field waits for stage 1
      // even if its buffer publishes rows.
      if (entry.frameBuffer != nullptr && (!entry.frameBuffer->rowProgress || entry.fieldMask != kH2Frame)) {
        entry.frameBuffer->AddFieldDependencies(spec, entry.fieldMask, kH2StageFinished);
      }
    }
  }
}

H2RowProgressPtr H2PredictionDependencyTracker::ColocatedParseRows() const {
  if (!needsColocated || entries[1].empty()) return H2RowProgressPtr();
  const CEntry& entry = entries[1][0];
  if (entry.frameBuffer == nullptr || entry.fieldMask != kH2Frame) return H2RowProgressPtr();
  return entry.frameBuffer->parseRows;
}
