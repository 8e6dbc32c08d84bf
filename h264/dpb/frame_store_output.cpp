// Output of the decoded picture buffer in POC order (bumping), the ring of
// frame buffers waiting for emission, and emission itself.
#include <algorithm>

#include "base/text/string_builder.h"
#include "h264/dpb/frame_store.h"

namespace {

// The POC the store dump prints for a record.
int32_t DumpPocOf(const H2Frame& frame) {
  if (frame.framePicture) return std::min(frame.framePicture->topPoc, frame.framePicture->bottomPoc);
  if (frame.top) return frame.top->topPoc;
  if (frame.bottom) return frame.bottom->bottomPoc;
  return -1;
}

bool HasPictures(const H2Frame& frame) {
  return frame.top || frame.bottom || frame.framePicture;
}

bool HoldsAnyReference(const H2Frame& frame) {
  return ((frame.TopMarking() | frame.BottomMarking()) & 2) != 0;
}

}  // namespace

// A frame sorts by its earlier field: POCs 8 and 9 give 8. An incomplete record yields INT32_MAX,
// behind everything else, unless the caller is flushing and accepts a single field.
int32_t H2FrameStore::OutputPocOf(const H2Frame& frame, bool flushing) const {
  if (frame.HasBothFields() && frame.framePicture) {
    return std::min(frame.framePicture->topPoc, frame.framePicture->bottomPoc);
  }
  if (!flushing) return INT32_MAX;
  if (frame.top) return frame.top->poc;
  if (frame.bottom) return frame.bottom->poc;
  return INT32_MAX;
}

// Returns the index of the record with the lowest POC whose output state is below maxState, or -1.
// lowestPoc is INT32_MAX when there is none. The records are only read, so GetOutputTag can use it
// to look ahead.
int32_t H2FrameStore::FindNextOutput(bool dump, int32_t maxState, bool flushing,
                                     int32_t* lowestPoc) {
  int32_t chosen = -1;
  int32_t lowest = INT32_MAX;
  const bool writeDump = dump && mStoreDump;
  CStringBuilder line;
  if (writeDump) line << " * Have";
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    const H2Frame& frame = *mFrames[i];
    const bool pictures = HasPictures(frame);
    const bool candidate = pictures && frame.outputState < maxState;
    if (writeDump) {
      if (candidate) {
        line.AppendFormat(64, " [POC=%d FrameNum=%d]", DumpPocOf(frame), frame.frameNum);
      } else if (pictures) {
        line.AppendFormat(64, " >*POC=%d FrameNum=%d*<", DumpPocOf(frame), frame.frameNum);
      } else {
        line.AppendFormat(64, " >POC=%d FrameNum=%d<", DumpPocOf(frame), frame.frameNum);
      }
    }
    if (!candidate) continue;
    // A single field waits for its pair unless the store is flushing.
    if (!flushing && !frame.HasBothFields()) continue;
    const int32_t poc = OutputPocOf(frame, flushing);
    // Testing chosen first lets a record with POC INT32_MAX be taken. On equal POCs the record
    // nearer the front of the list wins.
    if (chosen < 0 || poc < lowest) {
      chosen = i;
      lowest = poc;
    }
  }
  if (writeDump) LogText(mStoreDump, "", kLogInfo, line);
  if (lowestPoc != nullptr) *lowestPoc = lowest;
  return chosen;
}

int32_t H2FrameStore::FindUnpairedField(int32_t* poc) const {
  // Only the current frame can still receive its second field; a field left
  // alone in any other record is as complete as it will get. Without this a
  // stream of unpaired fields would grow the DPB without limit.
  int32_t chosen = -1;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    const H2Frame& frame = *mFrames[i];
    if (!HasPictures(frame) || frame.HasBothFields() || frame.outputState >= kOutputDone ||
        mFrames[i].Get() == mCurrentFrame.Get()) {
      continue;
    }
    const int32_t fieldPoc = OutputPocOf(frame, true);
    // The caller's value in poc is read only after a first candidate has overwritten it, so it
    // needs no particular start value.
    if (chosen < 0 || fieldPoc < *poc) {
      chosen = i;
      *poc = fieldPoc;
    }
  }
  return chosen;
}

// Takes frames in POC order until the mode is satisfied: normal until the DPB fits its size,
// immediate until each complete frame was handed out, flush until nothing is left. Only the flush
// then empties the DPB, references included.
void H2FrameStore::BumpFrames(int32_t mode, XDSkipOutput* skipMode) {
  XDSkipOutput localSkip = mdSkipNone;
  if (skipMode == nullptr) skipMode = &localSkip;
  // The other two modes double as the state a frame reaches: immediate is 1 (kOutputKept), flush
  // is 2 (kOutputDone).
  const int32_t maxState = mode == kOutputNormal ? kOutputDone : mode;
  for (;;) {
    int32_t poc = 0;
    int32_t index = FindNextOutput(true, maxState, mode == kOutputFlush, &poc);
    // Tested after the search so that the dump line is written even when nothing is due.
    if (mode == kOutputNormal && GetFullness() <= mDpbSize) break;
    if (index < 0 && mode == kOutputNormal) index = FindUnpairedField(&poc);
    if (index < 0) break;
    const H2FramePtr frame = mFrames[index];
    if (mStoreDump) {
      LogPrintf(mStoreDump, "", kLogInfo, " -> out POC=%d FrameNum=%d.", poc, frame->frameNum);
    }
    // A frame in state kOutputKept was already handed out by an immediate pass, so now only its
    // state moves on.
    if (frame->outputState == kNotOutput) OutputFrame(frame, mode, skipMode);
    if (mode == kOutputNormal || mode == kOutputFlush) {
      mLastOutputPOC = poc;
      mLastOutputFrameNum = frame->frameNum;
    }
    // Raising the state is what ends the loop: the frame stops being a candidate even if it stays
    // in the DPB as a reference.
    if (frame->outputState < maxState) frame->outputState = maxState;
    if (frame->outputState == kOutputDone && !HoldsAnyReference(*frame)) {
      // Output may have changed the DPB (never today); find the record again.
      for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
        if (mFrames[i].Get() == frame.Get()) {
          RemoveFrameAt(i);
          break;
        }
      }
    }
  }
  if (mode == kOutputFlush) {
    while (mFrames.GetCount() > 0) RemoveFrameAt(mFrames.GetCount() - 1);
    ReleaseCurrentFrame();
    mAfterIDR = 0;
    mStoredCount = 0;
  }
}

// Hands one frame to emission, directly or through the ring. BumpFrames raises the frame's state
// only after this returns, so GetQueueBudget still counts the frame as waiting here.
void H2FrameStore::OutputFrame(const H2FramePtr& frame, int32_t mode, XDSkipOutput* skipMode) {
  if (mProcessor != nullptr) mProcessor->NotifyFrameQueuedForOutput(frame);
  const H2FrameBufferPtr buffer = frame->frameBuffer;
  if (!buffer) return;
  if (buffer->planar) {
    CFrameTraits& traits = buffer->planar->mFrameTraits;
    // With storedNumber 5 and mStoredCount 8, the frame waited while 3 more were stored.
    traits.mDPBDepth = uint16_t(mStoredCount - buffer->storedNumber);
    traits.mOrder = uint16_t(mOutputOrder);
  }
  ++mOutputOrder;
  if (!mPipelinedOutput) {
    EmitQueued(mode, skipMode);
    EmitFrameBuffer(buffer, skipMode);
    return;
  }
  if (frame->conversionMode == kConvertAtOutput) {
    frame->SetConversionMode(kConversionStarted);
    buffer->RunOTFConversion();
  }
  const int32_t budget = GetQueueBudget();
  const int32_t threshold = budget < 0 ? 0 : std::max(2, budget);
  // Called for its wait, not its result: when the ring is over its threshold, the run thread
  // blocks until the oldest conversion is complete. With depth 4, DPB size 4 and 3 frames waiting,
  // the budget is 5 and the sixth queued entry triggers this.
  if (GetQueuedCount() > threshold) IsQueueHeadReady(false);
  // The ring's indices are 8-bit: never let it fill up completely.
  while (GetQueuedCount() >= kOutputRingSize - 1) {
    IsQueueHeadReady(false);
    EmitFrameBuffer(mOutputRing[mRingHead], skipMode);
    PopQueueHead();
  }
  mOutputRing[mRingTail] = buffer;
  ++mRingTail;
  EmitQueued(mode, skipMode);
}

// The ring may use the primary blitter's depth plus the DPB places not taken by waiting frames.
// For a depth of 300, a DPB size of 4 and 3 waiting it is 224 + 4 - 3 = 225.
int32_t H2FrameStore::GetQueueBudget() {
  if (!mPipelinedOutput || mProcessor == nullptr) return -1;
  const int32_t depth = mProcessor->GetPrimaryPipelineDepth();
  if (depth < 0) return -1;
  int32_t waiting = 0;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    if (mFrames[i]->outputState < kOutputDone) ++waiting;
  }
  return std::min(depth, kMaxPipelineDepth) + mDpbSize - waiting;
}

// Emits from the head of the ring only, so an unfinished head holds back finished entries behind
// it and the output order is kept.
void H2FrameStore::EmitQueued(int32_t flushMode, XDSkipOutput* skipMode) {
  XDSkipOutput localSkip = mdSkipNone;
  if (skipMode == nullptr) skipMode = &localSkip;
  const bool flushing = flushMode != 0;
  bool previousFinished = true;
  // The 8-bit index wraps from 255 to 0 like the ring's own, hence the test for inequality. Each
  // entry learns whether the one before it has finished.
  for (uint8_t i = mRingHead; i != mRingTail; ++i) {
    previousFinished = mOutputRing[i]->AdvanceOutputState(previousFinished);
  }
  // Without a budget (-1) the clamp gives 0, so each entry whose conversion is complete leaves at
  // once.
  const int32_t keep = flushing ? 0 : std::clamp(GetQueueBudget(), 0, 254);
  while (GetQueuedCount() > keep) {
    // Evaluated anew on each turn, because Emit receives the skipMode pointer and may change the
    // value.
    const bool wait = flushing || *skipMode != mdSkipNone;
    if (!IsQueueHeadReady(!wait)) break;
    EmitFrameBuffer(mOutputRing[mRingHead], skipMode);
    PopQueueHead();
  }
}

// A head without a completion object has nothing to wait for and counts as ready. With dontWait
// false this returns false only for an empty ring; otherwise it blocks without a time limit.
bool H2FrameStore::IsQueueHeadReady(bool dontWait) {
  if (mRingHead == mRingTail) return false;
  const H2FrameBufferPtr head = mOutputRing[mRingHead];
  if (!head->conversionDone || head->conversionDone->IsComplete()) return true;
  if (dontWait) return false;
  if (mProcessor != nullptr) mProcessor->NotifyFrameReady(head);
  head->conversionDone->Wait(CRelativeTimeout::Infinite(), nullptr);
  return true;
}

// Clearing the slot drops the ring's reference now instead of when the slot is next used. The ring
// must not be empty, or the head would pass the tail and the count would read 255.
void H2FrameStore::PopQueueHead() {
  mOutputRing[mRingHead].Clear();
  ++mRingHead;
}

void H2FrameStore::EmitFrameBuffer(const H2FrameBufferPtr& buffer, XDSkipOutput* skipMode) {
  if (!buffer) return;
  const H2FrameBufferPtr held = buffer;  // the ring's slot may be the caller's reference
  if (mProcessor != nullptr) mProcessor->BeginEmitTiming();
  const int64_t start = mProcessor != nullptr ? mProcessor->GetPerfTicks() : 0;
  held->Emit(skipMode);
  const int64_t elapsed = mProcessor != nullptr ? mProcessor->GetPerfTicks() - start : 0;
  mEmitTicks += uint64_t(elapsed);
  // The time spent emitting is added to slots 1 and 2 of the buffers still held. With pipelined
  // output that includes the emitted one, which is popped only afterwards.
  AddElapsed(elapsed, 1, 2, nullptr);
  if (mProcessor != nullptr) mProcessor->EndEmitTiming();
  ++mEmittedCount;
}

// Looks ahead without changing state. A non-empty ring decides first; otherwise the lowest POC
// among the stored frames competes with the picture not stored yet, and a stored frame wins a tie.
CCountedPtr<CBitstreamTag> H2FrameStore::GetOutputTag(const H2Picture* currentPicture) {
  auto tagOf = [](const H2FrameBuffer* buffer) {
    return buffer != nullptr && buffer->planar ? buffer->planar->mTag : CCountedPtr<CBitstreamTag>();
  };
  if (mPipelinedOutput && mRingHead != mRingTail) return tagOf(mOutputRing[mRingHead].Get());
  int32_t lowest = INT32_MAX;
  const int32_t index = FindNextOutput(false, kOutputDone, true, &lowest);
  const bool useCurrent = currentPicture != nullptr && (index < 0 || currentPicture->poc < lowest);
  if (useCurrent) return tagOf(currentPicture->frameBuffer.Get());
  if (index >= 0) return tagOf(mFrames[index]->frameBuffer.Get());
  return CCountedPtr<CBitstreamTag>();
}

void H2FrameStore::AddElapsed(int64_t ticks, int32_t firstSlot, int32_t lastSlot,
                              const H2Picture* currentPicture) {
  firstSlot = std::max(firstSlot, 0);
  lastSlot = std::min(lastSlot, H2FrameBuffer::kTickSlots - 1);
  if (firstSlot > lastSlot) return;
  const uint32_t add = uint32_t(ticks);
  auto addTo = [&](H2FrameBuffer* buffer) {
    for (int32_t slot = firstSlot; slot <= lastSlot; ++slot) {
      buffer->AddTicks(slot, add);
    }
  };
  auto inDpb = [this](const H2FrameBuffer* buffer) {
    for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
      if (mFrames[i]->frameBuffer.Get() == buffer) return true;
    }
    return false;
  };
  // Each buffer once: a buffer queued for output may still be a DPB frame's.
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2FrameBuffer* buffer = mFrames[i]->frameBuffer.Get();
    // A missing buffer starts as seen and is passed over. Otherwise the earlier records are
    // searched, so a buffer shared by two records gets the ticks once.
    bool seen = buffer == nullptr;
    for (int32_t j = 0; j < i && !seen; ++j) seen = mFrames[j]->frameBuffer.Get() == buffer;
    if (!seen) addTo(buffer);
  }
  H2FrameBuffer* current = currentPicture != nullptr ? currentPicture->frameBuffer.Get() : nullptr;
  if (current != nullptr && !inDpb(current)) addTo(current);
  if (!mPipelinedOutput) return;
  for (uint8_t i = mRingHead; i != mRingTail; ++i) {
    H2FrameBuffer* buffer = mOutputRing[i].Get();
    if (buffer != nullptr && buffer != current && !inDpb(buffer)) addTo(buffer);
  }
}
