// Decoded reference picture marking (H.264 8.2.5) and the storage of decoded
// pictures in frame records.
#include <algorithm>

#include "h264/dpb/frame_store.h"
#include "h264/syntax/slice_header.h"

namespace {

bool RecordHasLongTermField(const H2Frame& frame) {
  return frame.TopMarking() == kH2MarkingLongTerm || frame.BottomMarking() == kH2MarkingLongTerm;
}

bool RecordHasShortTermField(const H2Frame& frame) {
  return frame.TopMarking() == kH2MarkingShortTerm || frame.BottomMarking() == kH2MarkingShortTerm;
}

// A frame record holds a reference when either nibble has bit 1 set.
bool RecordHoldsReference(const H2Frame& frame) {
  return ((frame.TopMarking() | frame.BottomMarking()) & 2) != 0;
}

// A missing field reads as -1, below both reference markings, so the parity tests in
// UnmarkLongTermFrameIdx treat an absent field as not long-term without a separate null check.
int32_t MarkingOf(const H2Picture* picture) { return picture != nullptr ? picture->marking : -1; }
int32_t PicNumOf(const H2Picture* picture) { return picture != nullptr ? picture->picNum : -1; }
int32_t LongTermIdxOf(const H2Picture* picture) {
  return picture != nullptr ? picture->longTermFrameIdx : -1;
}

}  // namespace

// Writes one numbered block per stored picture, called from Store before marking changes anything.
// The counter advances only while the dump channel exists.
void H2FrameStore::DumpStore() {
  if (!mFsDump) return;
  Fsdump(kLogInfo, "P%d-%d:", mDumpCounter, GetFullness());
  ++mDumpCounter;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    const H2Frame& frame = *mFrames[i];
    // GetFullness leaves out the uncounted current frame, so it is skipped here too and the lines
    // match the figure in the heading.
    if (mCurrentNotCounted && mFrames[i].Get() == mCurrentFrame.Get()) continue;
    const H2Picture* f = frame.framePicture.Get();
    const H2Picture* t = frame.top.Get();
    const H2Picture* b = frame.bottom.Get();
    Fsdump(kLogInfo, "   [fn%d fnw%d ltfi%d poc%d f:pn%d/lt%d t:r%d/pn%d/lt%d b:r%d/pn%d/lt%d]",
           frame.frameNum, frame.frameNumWrap, frame.longTermFrameIdx, frame.poc, PicNumOf(f),
           LongTermIdxOf(f), MarkingOf(t), PicNumOf(t), LongTermIdxOf(t), MarkingOf(b), PicNumOf(b),
           LongTermIdxOf(b));
  }
}

// Gives a picture a LongTermFrameIdx and keeps its field views, its record and the frame view in
// step. The index must already have been taken from its former holder; the callers do that through
// UnmarkLongTermFrameIdx, or by flushing on an IDR picture.
void H2FrameStore::MarkLongTerm(H2Picture* picture, int32_t index) {
  if (picture == nullptr) return;
  picture->marking = kH2MarkingLongTerm;
  picture->longTermFrameIdx = index;
  if (picture->structure == kH2Frame) {
    if (picture->topView != nullptr) picture->topView->marking = kH2MarkingLongTerm;
    if (picture->bottomView != nullptr) picture->bottomView->marking = kH2MarkingLongTerm;
  }
  // Store marks the current picture before AddPicture has put it in a record, so the link is
  // tested before use.
  if (H2Frame* frame = picture->frame) {
    frame->RecomputeMarking();
    // The frame view of a field pair is as long-term as the weaker of its
    // fields; otherwise a pair made long-term field by field would still
    // be listed as a short-term frame.
    if (picture->structure != kH2Frame && frame->HasBothFields() && frame->framePicture) {
      // With the top field long-term and the bottom still short-term, the minimum is short-term;
      // the frame view turns long-term once the second field has been marked as well.
      frame->framePicture->marking = std::min(frame->top->marking, frame->bottom->marking);
    }
  }
  picture->PropagateLongTermFrameIdx();
}

// Frees a LongTermFrameIdx before it is assigned again, so that two frames never answer to one
// index. For a frame each holder is unmarked. For a field, the two fields of one frame share the
// index, so the record that the new field belongs to has to be spared.
void H2FrameStore::UnmarkLongTermFrameIdx(int32_t index, const H2Picture& current,
                                          int32_t operation, int64_t picNumX) {
  // Only records that hold a long-term field hold a LongTermFrameIdx.
  auto holdsIndex = [index](const H2Frame& frame) {
    return RecordHasLongTermField(frame) && frame.longTermFrameIdx == index;
  };
  if (current.structure == kH2Frame) {
    for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
      if (holdsIndex(*mFrames[i])) mFrames[i]->Unmark();
    }
    return;
  }
  if (operation == 6) {
    for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
      H2Frame& frame = *mFrames[i];
      if (!holdsIndex(frame)) continue;
      const H2Picture* sameParity =
          current.structure == kH2TopField ? frame.top.Get() : frame.bottom.Get();
      // Example: the top field was stored with index 0 and its bottom field now asks for index 0.
      // The record is the current frame, its bottom slot is empty (-1) and frameNum agrees, so the
      // top field keeps its marking.
      const bool sibling = mFrames[i].Get() == mCurrentFrame.Get() &&
                           MarkingOf(sameParity) != kH2MarkingLongTerm &&
                           frame.frameNum == current.frameNum;
      if (!sibling) frame.Unmark();
    }
    return;
  }
  // Operation 3 on a field: the record holding field picNumX keeps its index
  // for the field pair it is about to complete.
  const H2Frame* holder = nullptr;
  const H2Picture* named = nullptr;
  for (int32_t i = 0; i < mFrames.GetCount() && named == nullptr; ++i) {
    for (const H2Picture* field : {mFrames[i]->top.Get(), mFrames[i]->bottom.Get()}) {
      // Field picture numbers are compared here, and long-term fields pass the marking test too.
      // The parity check further down then decides whether the holder may keep the index.
      if (field != nullptr && field->marking >= kH2MarkingShortTerm && field->picNum == picNumX) {
        holder = mFrames[i].Get();
        named = field;
        break;
      }
    }
  }
  // No field carries picNumX, so no index is freed. The caller's own search for a short-term
  // picture decides whether this is an error.
  if (named == nullptr) return;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2Frame& frame = *mFrames[i];
    if (!holdsIndex(frame)) continue;
    const H2Picture* sameParity =
        named->structure == kH2TopField ? frame.top.Get() : frame.bottom.Get();
    // The holder is spared only while the named field itself is not long-term yet, meaning that
    // the index came from its opposite field. Any other record with this index loses it.
    if (&frame == holder && MarkingOf(sameParity) != kH2MarkingLongTerm) continue;
    frame.Unmark();
  }
}

// Executes the memory management commands in stream order. A command whose picture cannot be found
// makes the result false, but the later ones still run, so one bad command does not leave the rest
// of the marking undone.
bool H2FrameStore::RunMemoryOperations(const H2PicturePtr& picture, const H2Slice& slice,
                                       bool* sawMmco5) {
  const H2DecRefPicMarking& marking = slice.marking;
  const bool fieldDecoding = picture->structure != kH2Frame;
  // Fields count in a doubled number space. With frame_num 5 a field has number 11, and value1 = 0
  // names 11 - 1 = 10, the opposite field of the same frame; for a frame the same command names 5
  // - 1 = 4.
  const int64_t currPicNum = fieldDecoding ? 2 * int64_t(slice.frame_num) + 1 : slice.frame_num;
  bool error = false;
  auto findShortTerm = [&](int64_t number) -> H2PicturePtr {
    // The arithmetic is 64-bit because value1 may be near the int32_t limit. A number that does
    // not fit is reported as not found instead of being cut down to one that could match another
    // picture.
    if (number < INT32_MIN || number > INT32_MAX) return H2PicturePtr();
    return FindPicture(int32_t(number), fieldDecoding, false);
  };
  // A negative count runs nothing, and at most 32 entries of the command arrays are read.
  const int32_t count = std::clamp(marking.count, 0, 32);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t value1 = marking.value1[k];
    const int64_t picNumX = currPicNum - (int64_t(value1) + 1);
    switch (marking.operation[k]) {
      case 1: {
        Fsdump(kLogInfo, "Unmark picNum=%lld.", static_cast<long long>(picNumX));
        const H2PicturePtr found = findShortTerm(picNumX);
        if (found && found->frame != nullptr) {
          found->frame->Unmark();
        } else {
          error = true;
        }
        break;
      }
      case 2: {
        Fsdump(kLogInfo, "Unmark longTermPicNum=%d.", value1);
        const H2PicturePtr found = FindPicture(value1, fieldDecoding, true);
        if (found && found->frame != nullptr) {
          found->frame->Unmark();
        } else {
          error = true;
        }
        break;
      }
      case 3: {
        const int32_t index = marking.value2[k];
        Fsdump(kLogInfo, "Mark picNum=%lld with longTermFrameIndex=%d.",
               static_cast<long long>(picNumX), index);
        // The index has to be free before the mark. In the opposite order the newly marked picture
        // would itself be a holder of the index and could be unmarked again.
        UnmarkLongTermFrameIdx(index, *picture, 3, picNumX);
        const H2PicturePtr found = findShortTerm(picNumX);
        if (found) {
          MarkLongTerm(found.Get(), index);
        } else {
          error = true;
        }
        break;
      }
      case 4: {
        // The command carries the maximum plus one. With value1 = 2 the indices 0 and 1 stay and
        // higher ones are unmarked; with value1 = 0 the maximum becomes -1 and no long-term frame
        // remains.
        mMaxLongTermFrameIdx = value1 - 1;
        Fsdump(kLogInfo, "Unmark all above longTermFrameIndex=%d.", mMaxLongTermFrameIdx);
        for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
          H2Frame& frame = *mFrames[i];
          if (RecordHasLongTermField(frame) && frame.longTermFrameIdx > mMaxLongTermFrameIdx) {
            frame.Unmark();
          }
        }
        break;
      }
      case 5:
        Fsdump(kLogInfo, "Type5 unmark all.");
        for (int32_t i = 0; i < mFrames.GetCount(); ++i) mFrames[i]->Unmark();
        *sawMmco5 = true;
        break;
      case 6:
        UnmarkLongTermFrameIdx(value1, *picture, 6, 0);
        MarkLongTerm(picture.Get(), value1);
        Fsdump(kLogInfo, "Mark curPic with longTermFrameIndex=%d.", value1);
        break;
      default:
        break;
    }
    if (error) Fsdump(kLogError, "Error noticed.");
  }
  return !error;
}

// Unmarks references until fewer than maxNumRefFrames remain, which leaves room for the picture
// about to be stored. Returns whether any record was unmarked; the records themselves stay until
// RemoveUnusedFrames or BumpFrames drops them.
bool H2FrameStore::SlidingWindow(int32_t maxNumRefFrames) {
  int32_t shortCount = 0;
  int32_t longCount = 0;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    const H2Frame& frame = *mFrames[i];
    // A record counts once, by its stronger field: a pair with one short-term and one long-term
    // field adds to the long-term count only.
    const int32_t higher = std::max(frame.TopMarking(), frame.BottomMarking());
    if (higher == kH2MarkingShortTerm) ++shortCount;
    if (higher == kH2MarkingLongTerm) ++longCount;
  }
  int32_t unmarked = 0;
  // With a limit of 4, three short-term and one long-term record give 4 >= 4, so one is unmarked;
  // then 3 < 4 ends the loop. The counts are taken once, and each victim is subtracted through
  // unmarked.
  while (shortCount + longCount - unmarked >= maxNumRefFrames) {
    H2Frame* victim = nullptr;
    for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
      H2Frame* frame = mFrames[i].Get();
      // Records that are partly long-term are passed over, since Unmark works on the whole record.
      // The oldest short-term record is the one with the lowest frameNumWrap, which stays in order
      // when frame_num wraps.
      if (!RecordHasShortTermField(*frame) || RecordHasLongTermField(*frame)) continue;
      if (victim == nullptr || frame->frameNumWrap < victim->frameNumWrap) victim = frame;
    }
    // Long-term records are touched only when no purely short-term one is left.
    if (victim == nullptr) {
      for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
        H2Frame* frame = mFrames[i].Get();
        if (!RecordHasLongTermField(*frame)) continue;
        if (victim == nullptr || frame->frameNumWrap < victim->frameNumWrap) victim = frame;
      }
    }
    // Reached with a limit of 0, for instance when the slice has no parameter set: the condition 0
    // >= 0 stays true after the last reference is gone, and the loop would not end.
    if (victim == nullptr) break;
    victim->Unmark();
    ++unmarked;
  }
  return unmarked > 0;
}

// Drops short-term references that the stream's own commands have left behind, for example after
// losses. Store runs it only under adaptive marking, where no sliding window would age them out.
bool H2FrameStore::UnmarkStaleReferences(int32_t newestSerial) {
  bool any = false;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2Frame& frame = *mFrames[i];
    if (!RecordHasShortTermField(frame)) continue;
    const H2Picture* representative =
        frame.framePicture ? frame.framePicture.Get() : frame.top ? frame.top.Get() : frame.bottom.Get();
    if (representative == nullptr) continue;
    // Serials wrap: compare by distance.
    const int32_t age = int32_t(uint32_t(newestSerial) - uint32_t(representative->serial));
    if (age > kStaleSerialDistance) {
      frame.Unmark();
      Fsdump(kLogError, "Stale picture detected, tossing it.");
      any = true;
    }
  }
  return any;
}

void H2FrameStore::RemoveFrameAt(int32_t index) {
  // The counted copy keeps the record alive while the entries behind it move down, and for the
  // notification that follows.
  const H2FramePtr frame = mFrames[index];
  for (int32_t i = index; i + 1 < mFrames.GetCount(); ++i) mFrames[i] = mFrames[i + 1];
  mFrames.SetCount(mFrames.GetCount() - 1);
  if (mProcessor != nullptr) mProcessor->NotifyFrameRemoved(frame);
  // The current frame must not outlive its place in the DPB, or a second field would be added to a
  // record that is never output.
  if (frame.Get() == mCurrentFrame.Get()) ReleaseCurrentFrame();
}

// Drops records that are both fully output and unreferenced. With one set, it takes the one with
// the lowest POC. The false result when nothing qualifies is what ends the loops in Store.
bool H2FrameStore::RemoveUnusedFrames(bool one) {
  const int32_t before = mFrames.GetCount();
  if (!one) {
    // Runs backwards because RemoveFrameAt shifts the later entries down; going forwards would
    // step over the entry after each removal.
    for (int32_t i = mFrames.GetCount() - 1; i >= 0; --i) {
      const H2Frame& frame = *mFrames[i];
      if (frame.outputState == kOutputDone && !RecordHoldsReference(frame)) RemoveFrameAt(i);
    }
    return mFrames.GetCount() < before;
  }
  int32_t chosen = -1;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    const H2Frame& frame = *mFrames[i];
    if (frame.outputState != kOutputDone || RecordHoldsReference(frame)) continue;
    if (chosen < 0 || frame.poc < mFrames[chosen]->poc) chosen = i;
  }
  if (chosen < 0) return false;
  RemoveFrameAt(chosen);
  return true;
}

// Lets go of the current frame but remembers its frame number and which fields it had: 1 for top,
// 2 for bottom, 3 for both. Without a current frame the remembered values stay as they are.
void H2FrameStore::ReleaseCurrentFrame() {
  if (mCurrentFrame) {
    mReleasedFrameNum = mCurrentFrame->frameNum;
    mReleasedFields = (mCurrentFrame->top ? 1 : 0) + (mCurrentFrame->bottom ? 2 : 0);
    mCurrentFrame.Clear();
  }
  mCurrentNotCounted = false;
}

// The order is marking, making room, adding the picture to a record, starting its conversion, then
// bumping and emission. Marking comes first because it decides which records can be removed.
// Errors are collected, and most of them do not stop the picture from being stored.
bool H2FrameStore::Store(const H2PicturePtr& picture, const H2Slice& slice, int32_t outputMode,
                         XDSkipOutput* skipMode, bool skipConversion) {
  if (!picture) return false;
  XDSkipOutput localSkip = mdSkipNone;
  if (skipMode == nullptr) skipMode = &localSkip;
  bool error = false;
  DumpStore();

  H2Picture& p = *picture;
  const bool idr = slice.idr_pic_id >= 0;
  const bool adaptive = slice.marking.adaptive_ref_pic_marking_mode_flag;
  const int32_t maxNumRefFrames = slice.sps ? slice.sps->max_num_ref_frames : 0;
  if (idr) {
    // Written through the caller's pointer, so it governs the flush below and also the emission at
    // the end of this call.
    if (slice.marking.no_output_of_prior_pics_flag) *skipMode = mdSkipAll;
    BumpFrames(kOutputFlush, skipMode);
    // Set after the flush, which itself puts mAfterIDR back to 0.
    mAfterIDR = 3;
    mLastOutputPOC = mLastOutputFrameNum = INT32_MIN;
    mMaxLongTermFrameIdx = -1;
    mOutputOrder = 0;
    if (slice.marking.long_term_reference_flag) {
      mMaxLongTermFrameIdx = 0;
      MarkLongTerm(&p, 0);
    }
  } else if (adaptive) {
    bool sawMmco5 = false;
    // The commands run only for a reference picture; a non-reference picture goes straight on to
    // the repair checks.
    if (p.marking >= kH2MarkingShortTerm && !RunMemoryOperations(picture, slice, &sawMmco5)) {
      error = true;
    }
    if (sawMmco5) {
      BumpFrames(kOutputFlush, skipMode);
      if (p.structure == kH2Frame) {
        // Earlier frames have been flushed, so POC restarts at this picture. With topPoc 20 and
        // bottomPoc 21 the lower value is subtracted, giving 0 and 1, and poc 0.
        const int32_t temp = std::min(p.topPoc, p.bottomPoc);
        p.topPoc -= temp;
        p.bottomPoc -= temp;
        p.poc = std::min(p.topPoc, p.bottomPoc);
      } else {
        p.topPoc = p.bottomPoc = p.poc = 0;
      }
      p.frameNum = 0;
      p.picNum = 0;
    }
    bool repair = UnmarkStaleReferences(p.serial);
    // Some overshoot is tolerated, since output may lag behind: with a DPB size of 4 the forced
    // sliding window starts at a fullness of 7.
    if (!repair && GetFullness() >= mDpbSize + 3) {
      Fsdump(kLogError,
             "Overflowing DPB detected under adaptive marking, running sliding window marking "
             "process.");
      repair = SlidingWindow(maxNumRefFrames);
    }
    if (repair) {
      while (GetFullness() >= mDpbSize && RemoveUnusedFrames(true)) {
      }
    }
  }
  // The previous picture's exemption ends here; its record counts again when room is made below.
  mCurrentNotCounted = false;

  H2FramePtr frame;
  bool newRecord = false;
  // A field that shares the current frame's buffer is its second field. It joins the existing
  // record and needs neither a sliding window nor a new place in the DPB.
  if (p.IsField() && mCurrentFrame && p.frameBuffer.Get() == mCurrentFrame->frameBuffer.Get()) {
    const int32_t stored = mCurrentFrame->storedMarking;
    // The two fields' markings sit in the two nibbles, so the higher one is that of the field
    // already stored: 0x20 and 0x02 both give 2.
    const int32_t firstMarking = std::max(stored >> 4, stored & 15);
    const bool mismatch =
        (firstMarking >= kH2MarkingShortTerm) != (p.marking >= kH2MarkingShortTerm);
    if (mismatch) {
      LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError,
                "Mismatched refs detected between two fields (%d vs %d).", firstMarking, p.marking);
      error = true;
    }
    frame = mCurrentFrame;
    ReleaseCurrentFrame();
    // The second field is dropped. Its record remains in the DPB with one field and is no longer
    // current, so BumpFrames can output it as an unpaired field.
    if (mismatch) {
      EmitQueued(outputMode, skipMode);
      return false;
    }
  } else {
    if (!idr && p.marking >= kH2MarkingShortTerm && !adaptive) SlidingWindow(maxNumRefFrames);
    // Stops as well when nothing more can be removed. The DPB may then exceed its size until
    // BumpFrames outputs a frame.
    while (GetFullness() >= mDpbSize && RemoveUnusedFrames(true)) {
    }
    frame = mFramePool->Take(true);
    if (!frame) return false;
    frame->SetConversionMode(mPipelinedOutput && skipConversion ? kNoConversion : kConvertAtOutput);
    if (mFrames.Append(frame.Get()) != kResultSuccess) return false;
    mCurrentFrame = frame;
    // The new frame is left out of the fullness only when the DPB was over
    // its size already; otherwise a DPB of one frame would hold back two
    // before it output the first.
    if (mFrames.GetCount() > mDpbSize + 1) mCurrentNotCounted = true;
    newRecord = true;
  }

  if (!frame->AddPicture(picture)) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError,
              "Error adding picture to frame (pic ref %d, frame refs %d:%d.)", p.marking,
              frame->TopMarking(), frame->BottomMarking());
    error = true;
    // A new record left empty would never be output nor removed.
    if (newRecord) {
      // The new record was appended last, so shortening the list by one removes exactly that
      // record.
      mFrames.SetCount(mFrames.GetCount() - 1);
      mCurrentFrame.Clear();
      mCurrentNotCounted = false;
    }
  } else {
    const H2FrameBufferPtr& buffer = frame->frameBuffer;
    if (newRecord) {
      ++mStoredCount;
      // OutputFrame later subtracts this number from mStoredCount to tell how many frames were
      // stored after this one.
      if (buffer) buffer->storedNumber = mStoredCount;
      if (mProcessor != nullptr) mProcessor->NotifyFrameStored(frame);
    }
    if (buffer && frame->conversionMode == kConvertAtOutput) {
      // When no task could be started the mode stays kConvertAtOutput, and with pipelined output
      // OutputFrame runs the conversion itself.
      if (StartConversionTask(buffer)) frame->SetConversionMode(kConversionStarted);
    } else if (buffer && frame->conversionMode == kNoConversion) {
      buffer->skipConversion = true;
    }
    if (outputMode == kOutputImmediate) {
      // The first pass hands out each complete frame at once and leaves it in state kOutputKept.
      // The second brings the DPB back to its size, moving frames to kOutputDone without emitting
      // them twice.
      BumpFrames(kOutputImmediate, skipMode);
      BumpFrames(kOutputNormal, skipMode);
    } else {
      BumpFrames(outputMode, skipMode);
    }
  }
  EmitQueued(outputMode, skipMode);
  return !error;
}

void H2FrameStore::SetDPBSize(int32_t size) {
  size = std::clamp(size, 0, kMaxDpbSize);
  // An unchanged size must return early, because the flush below would throw away frames still
  // waiting for output.
  if (size == mDpbSize) return;
  XDSkipOutput discard = mdSkipAll;
  BumpFrames(kOutputFlush, &discard);
  EmitQueued(kOutputFlush, &discard);
  mDpbSize = size;
}
