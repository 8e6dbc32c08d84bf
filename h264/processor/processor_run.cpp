// H2Processor's run loop: NAL units read and dispatched, parameter sets
// kept, picture starts found, pictures created and their slices handed to
// the blitters.
#include <algorithm>
#include <cstring>

#include "base/system/cpu_features.h"
#include "base/tasks/task_master.h"
#include "base/threads/mx_threads.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"
#include "h264/syntax/exp_golomb.h"
#include "h264/dpb/frame_buffer.h"
#include "codec/picture_end_marker.h"
#include "h264/processor/processor.h"
#include "codec/nal_unit_types.h"
#include "media/bitstream_tag.h"
#include "media/latency_probe.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr const char* kRunFunction = "H2Processor::PerformRun";

const char* PicStructureLabel(int32_t structure) {
  static const char* const kNames[] = {"None", "Top", "Bottom", "Frame"};
  return (structure >= 0 && structure <= 3) ? kNames[structure] : "None";
}

const char* PicTypeLabel(int32_t type) {
  static const char* const kNames[] = {"None", "I", "P", "B", "D"};
  return (type >= 0 && type <= 4) ? kNames[type] : "None";
}

// Values out of range read as "Drop".
const char* DecisionLabel(int32_t decision) {
  static const char* const kNames[] = {"Keep", "Ask", "Drop"};
  return (decision >= 0 && decision <= 2) ? kNames[decision] : "Drop";
}

// The planar buffer's frame traits of a picture; null without one.
CFrameTraits* PictureFrameTraits(const H2Picture* picture) {
  if (picture == nullptr || !picture->frameBuffer || !picture->frameBuffer->planar) return nullptr;
  return &picture->frameBuffer->planar->mFrameTraits;
}

}  // namespace

void H2Processor::ClearRefLists(H2RefPicLists& lists) { lists.Clear(); }

// All or nothing: when one blitter fails, the sessions already begun are cleaned up here, so
// PerformRun can return without doing it.
int32_t H2Processor::BeginRunSessions() {
  D2IduroriBase* primary = Primary();
  if (primary != nullptr) {
    const int32_t r = primary->BeginRunSession(this);
    if (r != 0) {
      LogLine(kRunFunction, kLogError, "BeginRunSession() failed, error %d (%s).", r,
              ResultName(r));
      return kCommandResultCouldNotInit;
    }
  }
  for (int32_t i = 0; i < kMaxBlitters; ++i) {
    if (i == mPrimaryIndex || !mBlitters[i]) continue;
    const int32_t r = mBlitters[i]->BeginRunSession(this);
    if (r == 0) continue;
    LogLine(kRunFunction, kLogError,
            "BeginRunSession() for a secondary blitter failed, error %d (%s).", r, ResultName(r));
    // If slot 2 fails, slots 1 and 0 are cleaned up, then the primary. Slot 2 itself never began.
    for (int32_t j = i - 1; j >= 0; --j) {
      if (j != mPrimaryIndex && mBlitters[j]) mBlitters[j]->CleanupRunSession();
    }
    if (primary != nullptr) primary->CleanupRunSession();
    return kCommandResultCouldNotInit;
  }
  return 0;
}

// Shared by the normal end and the exception path, which gets here without CompleteRunSession.
void H2Processor::CleanupRunSessions() {
  if (mPerformanceController) mPerformanceController->RunEnded();
  if (Primary() != nullptr) Primary()->CleanupRunSession();
  ForEachBlitter([&](int32_t i, D2IduroriBase* b) {
    if (i != mPrimaryIndex) b->CleanupRunSession();
  });
}

// The order matters: the blitters complete their sessions and the scheduler is joined before the
// last picture is ended, then the store is drained, and the sessions are cleaned up last.
void H2Processor::EndRun(XDSkipOutput skip) {
  if (mPerformanceController) mPerformanceController->RunEnding(&skip);
  // Copied after RunEnding, which gets a pointer to skip and may change it.
  const int32_t endCode = skip;
  if (Primary() != nullptr) Primary()->CompleteRunSession(&endCode);
  ForEachBlitter([&](int32_t i, D2IduroriBase* b) {
    if (i != mPrimaryIndex) b->CompleteRunSession(&endCode);
  });
  JoinScheduler();
  // Stored without the flushing flag, so no BeginFlush goes out; the two calls below empty the
  // store instead.
  FlushPicture(false, skip);
  mFrameStore->BumpFrames(H2FrameStore::kOutputFlush, &skip);
  mFrameStore->EmitQueued(H2FrameStore::kOutputFlush, &skip);
  CleanupRunSessions();
  JoinScheduler();
}

namespace {

// With workers, the run thread hands out each picture's tasks after waiting
// for the oldest queued picture; on a busy machine it then waited for a
// worker's time slice to end (1.4 ms median at 1080p with the other three
// workers busy) while the workers ran out of pictures. Short time slices let
// it run as soon as its wait ends. The thread gets its default back at the
// end of the run.
class CRunThreadSlices {
 public:
  // mShort records whether the switch took effect, so the destructor undoes nothing it did not do.
  // Copying is off because a copy would undo it twice.
  explicit CRunThreadSlices(bool threaded) : mShort(threaded && MxSetCurrentThreadShortSlices(true)) {}
  ~CRunThreadSlices() {
    if (mShort) MxSetCurrentThreadShortSlices(false);
  }
  CRunThreadSlices(const CRunThreadSlices&) = delete;
  CRunThreadSlices& operator=(const CRunThreadSlices&) = delete;

 private:
  bool mShort;
};

}  // namespace

// Each turn of the loop waits for one NAL unit, lets all blitters peek at it, parses it and adds
// up the time spent. A quit, an abort or the end of input leaves through EndRun. The result is the
// error from beginning, the exception code or the last poll result: kTaskResultThreadExit after a
// quit, otherwise 0.
int32_t H2Processor::PerformRun(const CCommandPtr&, bool) {
  // Declared first, so the thread's default slices come back on each way out, a throw included.
  // Two workers is also where BeginNewPicture stops decoding inline.
  const CRunThreadSlices slices(WorkerCountFor(mMaxThreads, UsableProcessorCount()) >= 2);
  SetSyntaxState(kSyntaxNone);
  XDSkipOutput skip = mdSkipNone;
  mLastPollResult = 0;
  LogLine(kRunFunction, kLogInfo, "H2Processor running.");
  ClientEvent(kRunFunction, "%d: Run session started.", int32_t(GetPerfTicks()));
  const int32_t begun = BeginRunSessions();
  // Nothing to undo: BeginRunSessions has cleaned up, and the processor was not yet marked as
  // running.
  if (begun != 0) return begun;
  if (mPerformanceController) mPerformanceController->RunStarted();
  SetRunning(true);
  try {
    for (;;) {
      const int64_t t0 = GetPerfTicks();
      // Paused while the thread waits for input. Each way out of the wait has to switch it back,
      // the abort branch too.
      mScheduler->SetStallPaused(true, 0);
      if (mPerformanceController && mPerformanceController->ShouldAbort()) {
        ClientEvent(kRunFunction, "%d: Abort signal.", int32_t(GetPerfTicks()));
        LogLine(kRunFunction, kLogInfo,
                "H2Processor received an abort signal from its performance controller.");
        // An abort throws the remaining output away; EndRun passes this on to the store.
        skip = mdSkipAll;
        mScheduler->SetStallPaused(false, 0);
        break;
      }
      const int64_t t1 = GetPerfTicks();
      mFrameStore->AddElapsed(int32_t(t1 - t0), 1, 3, mCurrentPicture.Get());
      // Taken before NextBuffer reads on; the slice, SPS and PPS handlers get it as the position
      // of this unit.
      const int64_t streamBitPos = mBitSource.GetBitPosition();
      bool end = false;
      for (;;) {
        // Yields before each read, so a quit command is noticed between units. Other errors are
        // logged and reading goes on.
        const int32_t polled = RunLoopYield(0, 0);
        if (polled == kTaskResultThreadExit) {
          mLastPollResult = polled;
          LogLine(kRunFunction, kLogInfo, "H2Processor received a quit command.");
          ClientEvent(kRunFunction, "%d: Quit command.", int32_t(GetPerfTicks()));
          skip = mStopSkipMode;
          end = true;
          break;
        }
        if (polled != 0) {
          LogLine(kRunFunction, kLogError, "H2Processor got error %d (%s) from yielding.", polled,
                  ResultName(polled));
        }
        if (mNalSource.NextBuffer()) break;
        // NextBuffer also comes back empty when someone asked to unblock it. That is not the end
        // of input: the loop yields again to serve the request.
        if (IsUnblockRequested()) continue;
        LogLine(kRunFunction, kLogInfo, "H2Processor reached input EOF.");
        ClientEvent(kRunFunction, "%d: Input EOF.", int32_t(GetPerfTicks()));
        end = true;
        break;
      }
      const int64_t t2 = GetPerfTicks();
      mFrameStore->AddElapsed(int32_t(t2 - t1), 1, 2, mCurrentPicture.Get());
      mScheduler->SetStallPaused(false, 0);
      if (end) break;

      UpdateNALStatistics(mNalStatistics, GetNALUnitRecord(mNalSource));
      // A unit without even its header byte is not parsed, but the EndNALUnit and the time
      // counters below still run.
      if (mNalSource.EnsureBits(8) >= 8) {
        const H2NALUnitRecord record = GetNALUnitRecord(mNalSource);
        const uint8_t* header = mNalSource.data + (mNalSource.bitOffset >> 3);
        const bool forbidden = IsNalForbiddenBitSet(*header);
        const int32_t nalRefIdc = NalRefIdcOf(*header);
        const int32_t nalUnitType = NalUnitTypeOf(*header);
        if (!forbidden) {
          // These units can stand ahead of a picture's first slice, so they may announce one. The
          // announcement goes out before the blitters peek at the unit and before it is parsed.
          if (nalUnitType == kNalSei || nalUnitType == kNalPps) {
            PossibleBitstreamPicStart(kPicStartSeiOrPps);
          } else if (nalUnitType == kNalSps) {
            PossibleBitstreamPicStart(kPicStartSps);
          } else if (nalUnitType == kNalAccessUnitDelimiter) {
            ResetAccessUnit();
            PossibleBitstreamPicStart(kPicStartDelimiter);
          }
        }
        const int32_t length = (mNalSource.bitCount - mNalSource.bitOffset) / 8;
        // Blitters see each unit from its header byte on, those with the forbidden bit set and
        // types not handled below included.
        ForEachBlitter(
            [&](int32_t, D2IduroriBase* b) { b->PeekNALUnit(header, length, &record); });
        // Steps over the one-byte header after the peek; the handlers expect to start at the
        // payload.
        mNalSource.bitOffset += 8;
        if (!forbidden) {
          switch (nalUnitType) {
            case kNalSliceNonIdr:
            case kNalSliceIdr:
              HandleSlice(nalUnitType, nalRefIdc, streamBitPos, t0, t2);
              break;
            case kNalSei:
              HandleSei();
              break;
            case kNalSps:
              HandleSps(streamBitPos);
              break;
            case kNalPps:
              HandlePps(streamBitPos);
              break;
            case kNalAccessUnitDelimiter:
              HandleDelimiter();
              break;
            case kNalEndOfSequence:
            case kNalEndOfStream:
              ResetAccessUnit();
              break;
            case kNalSpsExtension:
              // The extension is written into the active SPS, so one must exist, and the lock
              // keeps the stream-information getters out meanwhile.
              if (GetSyntaxState() >= kSyntaxSps) {
                bool ok;
                {
                  std::lock_guard<std::mutex> lock(mSpsLock);
                  ok = mSps->ParseExtension(mNalSource);
                }
                if (!ok) LogLine(kRunFunction, kLogWarning, "SPS extension parsing failed.");
              }
              break;
            default:
              break;
          }
        }
      }
      ForEachBlitter([](int32_t, D2IduroriBase* b) { b->EndNALUnit(); });
      const int64_t now = GetPerfTicks();
      // t0 to t1 is the time before the wait, t1 to t2 the wait for input; loadTotal covers the
      // whole turn, parsing included.
      preYieldLoad += uint64_t(uint32_t(t1 - t0));
      yieldLoad += uint64_t(uint32_t(t2 - t1));
      loadTotal += uint64_t(uint32_t(now - t0));
      storeLoad += mFrameStore->TakeEmitTicks();
      mFramesProcessed += mFrameStore->TakeEmittedCount();
    }
  } catch (...) {
    // Sessions are cleaned up, but the open picture is not ended and the store not drained. The
    // exception goes on to the caller unless the run state is kRunStateInternal.
    LogLine(kRunFunction, kLogError, "Exception leaking from Run().");
    CleanupRunSessions();
    JoinScheduler();
    SetRunning(false);
    if (GetRunState() != kRunStateInternal) throw;
    LogLine(kRunFunction, kLogInfo, "H2Processor done running, %d frames processed.",
            mFramesProcessed);
    return kCommandResultRunException;
  }
  EndRun(skip);
  SetRunning(false);
  LogLine(kRunFunction, kLogInfo, "H2Processor done running, %d frames processed.",
          mFramesProcessed);
  return mLastPollResult;
}

// Reports a possible picture start when the level falls below the last one noted, so two PPS units
// in a row report at most once. The level is noted even when nothing is reported, and a higher one
// thus arms the next report.
void H2Processor::PossibleBitstreamPicStart(int32_t level) {
  const int32_t old = mPicStartLevel;
  mPicStartLevel = level;
  if (level >= old) return;
  ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->BitstreamPictureStart(level); });
  if (mPerformanceController) mPerformanceController->BitstreamPictureStart();
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::PossibleBitstreamPicStart",
              "%d: Picture started, level %d, bitPos = %lld.", int32_t(GetPerfTicks()), level,
              static_cast<long long>(mNalSource.GetBitPosition()));
}

// Parses one slice header and, when it belongs to another picture than the slice before, ends the
// old picture and begins the new one, then passes the slice to the blitters. Before a PPS has been
// kept, slices are ignored.
void H2Processor::HandleSlice(int32_t nalUnitType, int32_t nalRefIdc, int64_t streamBitPos,
                              int64_t t0, int64_t t2) {
  CCountedPtr<H2Slice> slice;
  if (GetSyntaxState() >= kSyntaxPps) {
    if (mNewSequence) {
      // The buffer size is set at the first slice after the SPS, not in HandleSps, and once for
      // each new sequence.
      mFrameStore->SetDPBSize(mSps->max_dec_frame_buffering);
      if (mPerformanceController) mPerformanceController->SequenceChanged();
      mNewSequence = false;
    }
    slice = mSlicePool->Take(true);
    if (!slice || !slice->ParseHeader(mNalSource, *this, nalUnitType, nalRefIdc)) {
      LogLine(kRunFunction, kLogError, "Slice header failed.");
      // The open picture stays open after a bad header; the slice is dropped, and the user data
      // below with it.
      slice.Clear();
    }
  }
  if (slice) {
    ++mSliceCount;
    if (D2IduroriBase* primary = Primary()) {
      if (const D2IduroriStats* stats = primary->GetStats()) {
        mBlitterBacklogSum += int64_t(stats->frontRuns) - stats->backRuns;
      }
    }
    const bool newPicture =
        !mCurrentPicture || !mLastSlice || !slice->IsSamePicture(*mLastSlice);
    if (newPicture) {
      // Must run while mLastSlice is still the old picture's slice, as the store needs it.
      FlushPicture(false, mdSkipNone);
      PossibleBitstreamPicStart(kPicStartNewPicture);
    }
    // Stays empty when the picture is rejected below. Its further slices then count as new
    // pictures too and are checked again, so none slips into another picture.
    mLastSlice.Clear();
    if (newPicture && mFrameStore->ShouldIgnorePicture(*slice)) {
      LogLine(kRunFunction, kLogError,
              "Rejecting the second field of a frame that was force-flushed (frameNum %d, first "
              "MB %d).",
              slice->frame_num, slice->first_mb_in_slice);
    } else {
      // Set before BeginNewPicture, which hands mLastSlice to the blitters.
      mLastSlice = slice;
      if (newPicture) BeginNewPicture(slice, t0, t2);
      SetSyntaxState(kSyntaxSliceSeen);
      ProcessSliceOnBlitters(streamBitPos);
    }
  }
  slice.Clear();
  // CreatePicture has been given the user data by now; what is left must not reach the next
  // picture.
  mPendingUserData.Clear();
  mUserDataCapped = false;
  ResetAccessUnit();
}

// Reads the data pointers again after the emitter applied its changes. A reader with null data has
// no buffer to refresh.
void H2Processor::RefetchReaderData() {
  if (mBitSource.data != nullptr) mBitSource.RefreshData();
  if (mNalSource.data != nullptr) mNalSource.RefreshData();
}

// Sets up what the new picture needs in this order: pending changes, tag, timing, picture order
// context, slice mode, reference lists, the picture itself, and the decision whether to decode it.
// The blitters begin it if that decision is to keep it.
void H2Processor::BeginNewPicture(const CCountedPtr<H2Slice>& slice, int64_t t0, int64_t t2) {
  const bool intra = slice->sliceType % 5 == H2FrameStore::kSliceI;
  if (mEmitter) mEmitter->RefreshOutputFormat(this);
  if (intra) {
    ForEachBlitter([](int32_t, D2IduroriBase* b) { b->BeginApplyChanges(); });
    if (mPerformanceController) mPerformanceController->ApplyChanges();
    if (mEmitter) mEmitter->ApplyEmitterChanges(this);
    RefetchReaderData();
    ForEachBlitter([](int32_t, D2IduroriBase* b) { b->EndApplyChanges(); });
  }
  ++mPictureStartCount;

  // The default tag stands unless the input attached a reference that really is a CBitstreamTag;
  // another type is ignored.
  CCountedPtr<CBitstreamTag> tag = mDefaultPictureTag;
  if (mNalSource.GetManager() != nullptr) {
    CCountedPtr<CCountedObject> ref = mNalSource.GetExternalRefAt(0);
    if (ref) {
      if (CBitstreamTag* bitstreamTag = dynamic_cast<CBitstreamTag*>(ref.Get())) {
        tag = bitstreamTag;
      }
    }
  }

  // The timing message was saved when it came, because parsing it takes the slice that follows it.
  // The length goes back to 0 afterwards, so that the next picture does not inherit the timing.
  if (mSavedPicTimingLength >= 1) {
    mInlineManager->SetBuffer(mSavedPicTiming, mSavedPicTimingLength);
    {
      // The reader lives in its own block, so it is gone before the buffer is taken away from the
      // manager.
      CBitSource reader(CBitSourceManagerPtr(mInlineManager.Get()), 0);
      mPicTiming.Parse(&reader, *slice);
    }
    mInlineManager->SetBuffer(nullptr, 0);
    mSavedPicTimingLength = 0;
  } else {
    mPicTiming.Parse(nullptr, *slice);
  }
  // Stored with release for IsProgressive, which loads it with acquire.
  mPicStruct.store(mPicTiming.pic_struct, std::memory_order_release);

  H2PocContext& poc = mPocState;
  // The previous reference values move on after a reference picture; other pictures leave them
  // alone. The frame number and its offset below move on after each picture.
  if (poc.currentIsReference) {
    poc.prevRefHasMmco5 = poc.currentHasMmco5;
    poc.prevPicOrderCntMsb = poc.currentPicOrderCntMsb;
    poc.prevPicOrderCntLsb = poc.currentPicOrderCntLsb;
    poc.prevRefIsBottomField = poc.currentIsBottomField;
    poc.prevRefTopFieldOrderCnt = poc.currentTopFieldOrderCnt;
    // After a memory management operation 5 the picture counts as having frame number 0. This has
    // to precede the copy below: a picture numbered 7 then leaves prevFrameNum at 0, not 7.
    if (poc.currentHasMmco5) poc.currentFrameNum = 0;
    poc.currentIsReference = false;
  }
  poc.currentHasMmco5 = false;
  poc.currentPicOrderCntMsb = 0;
  poc.currentPicOrderCntLsb = 0;
  poc.currentIsBottomField = false;
  poc.currentTopFieldOrderCnt = 0;
  poc.prevFrameNum = poc.currentFrameNum;
  poc.prevFrameNumOffset = poc.currentFrameNumOffset;
  poc.currentFrameNum = -1;
  poc.currentFrameNumOffset = 0;

  const int32_t workerCount = WorkerCountFor(mMaxThreads, UsableProcessorCount());
  // Below two workers slices are decoded inline. With more, the chosen mode holds if the store's
  // output is pipelined; otherwise the run thread waits for each slice.
  if (workerCount < 2) {
    mSliceMode = mThreadModeSetting == kD2ThreadSplitInline ? kD2ThreadSplitInline : kD2ThreadSingleInline;
  } else {
    mSliceMode = mFrameStore->IsPipelinedOutput() ? mThreadModeSetting : kD2ThreadSplitWaitEachSlice;
  }

  // A failure here is not fatal: the picture goes on with empty lists.
  if (!mFrameStore->MakeRefLists(*slice, mRefLists)) {
    LogLine(kRunFunction, kLogError, "MakeRefLists() failed.");
    ClearRefLists(mRefLists);
  }

  D2IduroriBase* primary = Primary();
  // Starts as a drop, so without a primary blitter no secondary one begins the picture either.
  int32_t decision = kD2Drop;
  mCurrentPicture = mFrameStore->CreatePicture(*slice, tag, MDUserDataPtr(mPendingUserData.Get()),
                                               mPicTiming, mRefLists, t0, t2,
                                               H2ProcessorOptions{uint32_t(mDecodeOptions)}.SkipAvailabilityCheck());
  if (!mCurrentPicture) {
    LogLine(kRunFunction, kLogError, "Unknown error creating picture.");
    // mCurrentPicture is null now: ProcessSliceOnBlitters skips this slice, and the next one
    // starts a new picture.
    return;
  }
  ReportLatencyProbe(CLatencyProbePoint::kPictureStarted, tag.Get());
  const int32_t pipeline =
      mOutputInDecodingOrder ? -1 : (primary != nullptr ? primary->GetPipelineDepth() : 0);
  const int32_t sliceKind = slice->sliceType % 5;
  const bool intraKind = sliceKind == H2FrameStore::kSliceI || sliceKind == H2FrameStore::kSliceSI;
  const int32_t depth = std::max(0, mSps->max_dec_frame_buffering + (intraKind ? 1 : 0) - 2 + pipeline);
  CFrameTraits* frameTraits = PictureFrameTraits(mCurrentPicture.Get());
  CFrameTraits emptyTraits;
  CFrameTraits& traits = frameTraits != nullptr ? *frameTraits : emptyTraits;
  const CPictureTraits& coded = traits.GetCodedPictureTraits();
  const int32_t structure = coded.GetStructure();
  const int32_t type = coded.GetCodingType();
  // The base counts structures 1-3 and types 1-5 at index value - 1.
  if (type >= 1 && type <= 5) {
    if (structure >= 1 && structure <= 3) {
      ++mStructureCounts[structure - 1];
      ++mStructureTypeCounts[structure - 1][type - 1];
    }
    ++mTypeCounts[type - 1];
    dependencyDepthSums[type - 1] += coded.mDependencyDepth;
  }
  // 3 means both fields are there, so a frame sent as two fields counts once, at its second field.
  if (traits.mFieldContents == 3) {
    const int32_t frameType = traits.GetCodingType();
    if (frameType >= 1 && frameType <= 5) ++mFullFramesByType[frameType - 1];
  }
  const bool integrity = (coded.mFlags & kPictureDecodedBit) != 0;
  bool dropSuggested = !integrity;
  // Reference pictures are left out of this suggestion, since later pictures predict from them.
  if (!dropSuggested && mOTFMode.mFormat != kFormatAny && (coded.mFlags & kPictureReferenceBit) == 0) {
    const int32_t field = int32_t(mOTFImagingTraits.mGeometry & 3u);
    if ((field == kPictureTopField || field == kPictureBottomField) && structure == field) dropSuggested = true;
  }
  if (primary != nullptr) {
    // The suggestion is a hint; the blitter decides. When it asks back, the performance controller
    // settles it, and without a controller the picture is kept.
    decision = primary->CanDecode(mCurrentPicture, dropSuggested, depth);
    if (decision == kD2Ask) {
      CCountedPtr<CBitstreamTag> outTag = mFrameStore->GetOutputTag(mCurrentPicture.Get());
      decision = (mPerformanceController &&
                  mPerformanceController->ShouldDiscardPicture(traits, tag, depth, outTag.Get()))
                     ? kD2Drop
                     : kD2Keep;
    }
  }
  if (mClientEvents) {
    CStringBuilder tagText;
    if (tag) {
      tag->Print(tagText);
    } else {
      tagText << "(None)";
    }
    ClientEvent(kRunFunction, "%d: New %s %s picture, ID %d, POC %d, FN %d, %s, ExtRef:%s",
                int32_t(GetPerfTicks()), PicStructureLabel(structure), PicTypeLabel(type),
                mCurrentPicture->serial,
                std::min(mCurrentPicture->topPoc, mCurrentPicture->bottomPoc),
                mCurrentPicture->frameNum, DecisionLabel(decision), tagText.c_str());
  }
  // Without its integrity flags ProcessSliceOnBlitters passes over the picture, and FlushPicture
  // later gives it black planes, so output order still holds.
  if (decision == kD2Drop) traits.ClearIntegrityFlags(kIntegrityAll);
  if (mCurrentPicture->frameBuffer) {
    const int32_t fields = mCurrentPicture->structure;
    // Held until FlushPicture resets them at the end of the picture.
    mPictureHolds[0] = mCurrentPicture->frameBuffer->GetFieldDependencies(fields, 0);
    mPictureHolds[1] = mCurrentPicture->frameBuffer->GetFieldDependencies(fields, 1);
  }
  if (decision != kD2Keep) return;
  auto begin = [&](int32_t slot, bool isPrimary) {
    const int32_t r = mBlitters[slot]->BeginPicture(mCurrentPicture, mLastSlice, mSliceMode,
                                                    workerCount, mBeginPictureExtra, mRefLists);
    // A slot whose BeginPicture fails keeps its old state and so gets neither slices nor
    // EndPicture for this picture.
    if (r != 0) {
      LogLine(kRunFunction, kLogError, "BeginPicture() failed for %s blitter, error %d (%s).",
              isPrimary ? "primary" : "secondary", r, ResultName(r));
    } else {
      mBlitterState[slot] = kBlitterPictureBegun;
    }
  };
  if (primary != nullptr) begin(mPrimaryIndex, true);
  for (int32_t i = 0; i < kMaxBlitters; ++i) {
    if (i != mPrimaryIndex && mBlitters[i]) begin(i, false);
  }
}

// Writes one line for each slice, T, B or F for the structure followed by the picture order count:
// "P3: F8  [L0: F4 F0 ] [L1: F12 ]". Both the current picture and its lists must be set up.
void H2Processor::DumpRefLists() {
  auto letter = [](const H2Picture* picture) {
    return picture->structure == kH2TopField ? 'T' : picture->structure == kH2BottomField ? 'B' : 'F';
  };
  CStringBuilder text;
  text.AppendFormat(64, "P%d: %c%d ", ++mRefListDumpCount, letter(mCurrentPicture.Get()),
                    mCurrentPicture->poc);
  for (int32_t k = 0; k < 2; ++k) {
    text.AppendFormat(64, " [L%d: ", k);
    // Keeps the loop inside the entries array whatever the count says.
    const int32_t count = std::clamp(mRefLists.counts[k], 0, H2RefPicLists::kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
      const H2Picture* entry = mRefLists.entries[k][i].Get();
      if (entry != nullptr) text.AppendFormat(64, "%c%d ", letter(entry), entry->poc);
    }
    text << "]";
  }
  LogPrintf(mRefListDump, "", kLogInfo, "%s", text.c_str());
}

void H2Processor::ProcessSliceOnBlitters(int64_t streamBitPos) {
  if (!mLastSlice || !mCurrentPicture) return;
  mCurrentPicture->sliceTypesSeen |= 1u << (mLastSlice->sliceType % 5);
  const CFrameTraits* traits = PictureFrameTraits(mCurrentPicture.Get());
  if (traits == nullptr || (traits->GetCodedPictureTraits().mFlags & kPictureDecodedBit) == 0) return;
  if (mRefListDump) DumpRefLists();
  auto process = [&](int32_t slot, bool isPrimary) {
    // One accepted slice is enough for FlushPicture to count the picture as reconstructed. A slice
    // that fails leaves the state alone, and the next one is still tried.
    if (mBlitterState[slot] < kBlitterPictureBegun) return;
    const int32_t r = mBlitters[slot]->ProcessSlice(&mNalSource, mCurrentPicture, mLastSlice,
                                                    streamBitPos, mRefLists);
    if (r == 0) {
      mBlitterState[slot] = kBlitterSliceProcessed;
    } else if (isPrimary) {
      LogLine(kRunFunction, kLogError, "ProcessSlice() failed for primary blitter, error %d (%s).",
              r, ResultName(r));
    } else {
      LogLine(kRunFunction, kLogError,
              "ProcessSlice() failed for secondary blitter, error %d (%s).", r, ResultName(r));
    }
  };
  if (Primary() != nullptr) process(mPrimaryIndex, true);
  for (int32_t i = 0; i < kMaxBlitters; ++i) {
    if (i != mPrimaryIndex && mBlitters[i]) process(i, false);
  }
}

// The first SPS, or one after a refusal, is taken over directly. A later one is parsed into a set
// of its own and compared with the active one, because streams repeat their SPS and a repeat must
// not disturb decoding.
void H2Processor::HandleSps(int64_t streamBitPos) {
  const H2ProcessorOptions options{uint32_t(mDecodeOptions)};
  if (GetSyntaxState() == kSyntaxNone) {
    CCountedPtr<H2SequenceParSet> sps(new H2SequenceParSet());
    if (sps->Parse(mNalSource, streamBitPos, options)) {
      ReplaceSps(sps);
      SetSyntaxState(kSyntaxSps);
      mSpsFailed = false;
      mNewSequence = true;
      mFlushedSinceSps = false;
      ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->NewSequenceParSet(mSps, true); });
    } else {
      LogLine(kRunFunction, kLogError, "SPS parsing failed.");
      mSpsFailed = true;
    }
    // The controller hears of a failed parse too. If it refuses a good SPS, the state falls back
    // to none and the next SPS comes through this branch again.
    if (mPerformanceController && !mPerformanceController->AcceptSequence(!mSpsFailed) &&
        !mSpsFailed) {
      LogLine(kRunFunction, kLogWarning, "SPS parsing artificially failed.");
      mSpsFailed = true;
      SetSyntaxState(kSyntaxNone);
    }
    return;
  }
  CCountedPtr<H2SequenceParSet> sps(new H2SequenceParSet());
  if (sps->Parse(mNalSource, streamBitPos, options)) {
    bool changed = false;
    // For an identical SPS the active object stays, along with the buffering-period values parsed
    // into it.
    if (!sps->IsSame(*mSps)) {
      ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->SequenceParSetChanging(sps); });
      // The old sequence's pictures leave while its SPS is still active; the blitters have been
      // told of the change before that.
      FlushStore(mdSkipNone);
      mLastSlice.Clear();
      ReplaceSps(sps);
      // Older picture parameter sets belong to the old SPS and go with it, so slices are ignored
      // until a new PPS comes.
      SetSyntaxState(kSyntaxSps);
      // A timing message saved under the old SPS must not be parsed for a picture of the new one.
      mSavedPicTimingLength = 0;
      mNewSequence = true;
      mPpsList.SetCount(0);
      changed = true;
    }
    ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->NewSequenceParSet(mSps, changed); });
    mSpsFailed = false;
  } else {
    LogLine(kRunFunction, kLogError, "SPS parsing failed.");
    mSpsFailed = true;
  }
  if (!mPerformanceController || mPerformanceController->AcceptSequence(!mSpsFailed)) {
    // After a flush even a repeated SPS starts a new sequence, so the next slice sets the buffer
    // size again.
    if (mFlushedSinceSps) {
      mNewSequence = true;
      mFlushedSinceSps = false;
    }
  } else if (!mSpsFailed) {
    LogLine(kRunFunction, kLogWarning, "SPS parsing artificially failed.");
    mSpsFailed = true;
    SetSyntaxState(kSyntaxNone);
  }
}

void H2Processor::HandlePps(int64_t streamBitPos) {
  if (GetSyntaxState() < kSyntaxSps) return;
  const int32_t id = ReadExpGolomb(mNalSource);
  // PPS IDs run from 0 to 255.
  if (id == kExpGolombError || id >= 256) {
    LogLine(kRunFunction, kLogError, "PPS parsing failed.");
    return;
  }
  CCountedPtr<H2PictureParSet> pps(new H2PictureParSet(id));
  if (!pps->Parse(mNalSource, *this, streamBitPos)) {
    LogLine(kRunFunction, kLogError, "PPS parsing failed.");
    return;
  }
  bool changed = true;
  // Sets are found by ID, not by position, and emptied slots are passed over. Without a match
  // index equals the count, which is just where Append puts the new set.
  int32_t index = 0;
  while (index < mPpsList.GetCount() && !(mPpsList[index] && mPpsList[index]->id == id)) ++index;
  // The slice decoder keeps its neighbours in caches filled in raster order,
  // which slice groups (FMO) would break: such a set is not kept, and an
  // earlier set of the same ID goes too, so that no slice decodes with it.
  if (pps->sliceGroups.numSliceGroups > 1) {
    LogLine(kRunFunction, kLogError,
            "PPS ID %d has %d slice groups; slice groups are not supported, its slices are not decoded.",
            id, pps->sliceGroups.numSliceGroups);
    if (index < mPpsList.GetCount()) mPpsList[index] = nullptr;
    return;
  }
  if (index < mPpsList.GetCount()) {
    // A repeat keeps the stored object, and the blitters hear that nothing changed.
    if (!pps->IsSame(*mPpsList[index])) {
      LogLine(kRunFunction, kLogInfo, "Changed PPS ID %d.", id);
      mPpsList[index] = pps;
    } else {
      changed = false;
    }
  } else {
    ThrowIfFailed(mPpsList.Append(pps.Get()));
  }
  // Raises the state but never lowers it, since a PPS may come after slices were seen.
  SetSyntaxState(std::max<int32_t>(GetSyntaxState(), kSyntaxPps));
  const CCountedPtr<H2PictureParSet> stored = mPpsList[index];
  ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->NewPictureParSet(stored, changed); });
}

// The picture before is still open here, so the type goes into mAudPrimaryPicType and not into
// that picture's own. A bad delimiter leaves the value as it was.
void H2Processor::HandleDelimiter() {
  int32_t primaryPicType = -1;
  if (mNalSource.HasBits(8) && ParseAccessUnitDelimiter(mNalSource, &primaryPicType)) {
    mAudPrimaryPicType = primaryPicType;
  } else {
    LogLine(kRunFunction, kLogError, "Invalid access unit delimiter.");
  }
}

// Walks the messages of one SEI unit. A header or payload that is cut short ends the walk;
// messages already handled stay handled.
void H2Processor::HandleSei() {
  for (;;) {
    int32_t payloadType = 0;
    int32_t payloadSize = 0;
    bool complete = false;
    // Type and size share one coding: bytes add up until one that is not 0xFF, so 0xFF 0x05 gives
    // 260.
    for (int32_t* value : {&payloadType, &payloadSize}) {
      complete = false;
      for (;;) {
        if (!mNalSource.HasBits(8)) break;
        const int32_t byte = int32_t(mNalSource.ReadBits(8));
        // A run of 0xFF bytes adds up; capped so that the sum stays in range.
        *value = std::min(*value + byte, 1 << 30);
        if (byte != 0xFF) {
          complete = true;
          break;
        }
      }
      if (!complete) return;
    }
    // The upper bound keeps payloadSize * 8 within an int32. An empty payload ends the walk
    // through the unit.
    if (payloadSize < 1 || payloadSize > (INT32_MAX - 64) / 8) return;
    if (!mNalSource.HasBits(payloadSize * 8)) return;
    // Whole payloads are read from their first byte; the messages are byte
    // aligned, so the reader stands on a byte boundary here.
    const uint8_t* payload = mNalSource.data + (mNalSource.bitOffset >> 3);
    HandleSeiMessage(payloadType, payload, payloadSize);
    // Moves on by the stated size, however much of the payload the handler read.
    mNalSource.bitOffset += payloadSize * 8;
    // Another message needs at least three bytes: type, size and one of payload. Less than that is
    // the unit's trailing bits.
    if (!mNalSource.HasBits(24)) return;
  }
}

void H2Processor::HandleSeiMessage(int32_t payloadType, const uint8_t* payload,
                                   int32_t payloadSize) {
  if (payloadType == kSeiPicTiming) {
    // Copied because the payload belongs to this unit, while BeginNewPicture parses it at the next
    // slice. Longer messages are cut and shorter ones filled with zeros; a second message replaces
    // the first.
    const int32_t n = std::min(payloadSize, kSavedPicTimingBytes);
    std::memcpy(mSavedPicTiming, payload, size_t(n));
    std::memset(mSavedPicTiming + n, 0, sizeof(mSavedPicTiming) - size_t(n));
    mSavedPicTimingLength = n;
    return;
  }
  // The size test comes first, so the comparison stays inside the payload. The marker is swallowed
  // even when nudging is off and never turns up as user data.
  if (payloadType == kSeiUserDataUnregistered && payloadSize >= 16 &&
      std::memcmp(payload, kPictureEndMarkerUuid, sizeof(kPictureEndMarkerUuid)) == 0) {
    if (mNudgeOnMarker) {
      CCommandPtr none;
      DoNudge(none);
    }
    return;
  }
  if (payloadType == kSeiUserDataRegistered || payloadType == kSeiUserDataUnregistered) {
    AddUserData(payload, payloadSize);
    return;
  }
  if (payloadType != kSeiBufferingPeriod || GetSyntaxState() < kSyntaxSps) return;
  mInlineManager->SetBuffer(payload, payloadSize);
  {
    CBitSource reader(CBitSourceManagerPtr(mInlineManager.Get()), 0);
    const int32_t id = ReadExpGolomb(reader);
    if (id != kExpGolombError && id < 256) {
      std::lock_guard<std::mutex> lock(mSpsLock);
      // A buffering period naming another SPS than the active one is ignored. The lock guards
      // against the getters that read the HRD values.
      if (mSps->id == id) mSps->ParseBufferingPeriod(reader);
    }
  }
  // The manager must not keep pointing at a payload that belongs to the current unit.
  mInlineManager->SetBuffer(nullptr, 0);
}

// Collects messages for the next picture up to a count and a byte limit. Once one is refused, the
// rest are refused as well, even small ones that would fit, until HandleSlice or FlushStore resets
// the flag; what is kept is thus an unbroken run from the start.
void H2Processor::AddUserData(const uint8_t* payload, int32_t payloadSize) {
  if (mUserDataCapped) return;
  if (mPendingUserData &&
      (mPendingUserData->itemCount >= kMaxPendingUserDataItems ||
       mPendingUserData->byteCount + payloadSize > kMaxPendingUserDataBytes)) {
    mUserDataCapped = true;
    return;
  }
  // Catches a first message that is too large by itself, when no list exists yet for the test
  // above.
  if (payloadSize > kMaxPendingUserDataBytes) {
    mUserDataCapped = true;
    return;
  }
  if (!mPendingUserData) mPendingUserData = new H2BitstreamUserData();
  mPendingUserData->Append(new H2UserDataItem(payload, payloadSize));
  ++mPendingUserData->itemCount;
  mPendingUserData->byteCount += payloadSize;
}
