/*
 * Turns the H.264 decoder's callbacks into jobs for a hardware decoder manager. PeekNALUnit keeps
 * the coming slice unit, BeginPicture takes a job from the manager, ProcessSlice adds the kept
 * unit to it, FlushSample moves the finished job from in-progress to ready, and EndPicture queues
 * it. At most one job is held in each of these two places, and a job that cannot go on is
 * discarded. The manager is made at session begin, started lazily with the stream's traits, and
 * drained or replaced at a flush. Failed pictures still get their frame buffers completed, so that
 * output does not stall.
 */
#include "libhwcodec/h2_hardware_blitter.h"

#include <algorithm>
#include <cstdint>

#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "codec/nal_unit_types.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/dpb/picture.h"
#include "h264/processor/processor.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"
#include "media/color_spec.h"
#include "media/frame_traits.h"
#include "media/media_trait_names.h"

namespace {

// Fixed log tags: log readers match them.
constexpr const char* kStartManager = "H2HardwareBlitter::StartManager";
constexpr const char* kBeginPicture = "H2HardwareBlitter::BeginPicture";
constexpr const char* kPeekNALUnit = "H2HardwareBlitter::PeekNALUnit";
constexpr const char* kProcessSlice = "H2HardwareBlitter::ProcessSlice";
constexpr const char* kFlushSample = "H2HardwareBlitter::FlushSample";
constexpr const char* kBitstreamPictureStart = "H2HardwareBlitter::BitstreamPictureStart";
constexpr const char* kEndPicture = "H2HardwareBlitter::EndPicture";
constexpr const char* kFrameBufferAdded = "H2HardwareBlitter::FrameBufferAdded";
constexpr const char* kFrameBufferReleased = "H2HardwareBlitter::FrameBufferReleased";
constexpr const char* kFrameQueuedForOutput = "H2HardwareBlitter::FrameQueuedForOutput";
constexpr const char* kFrameRemoved = "H2HardwareBlitter::FrameRemoved";
constexpr const char* kEndFlush = "H2HardwareBlitter::EndFlush";
constexpr const char* kCompleteRunSession = "H2HardwareBlitter::CompleteRunSession";
constexpr const char* kCleanupRunSession = "H2HardwareBlitter::CleanupRunSession";
constexpr const char* kBeginApplyChanges = "H2HardwareBlitter::BeginApplyChanges";

constexpr uint32_t kStableBit = kPictureDecodedBit;
// The flush or end code that asks the manager to discard its pending pictures; with other codes,
// or a null pointer, Drain and Stop receive false.
constexpr int32_t kDiscardEndState = 3;

const char* NameOf(UlqResult code) {
  const char* name = ResultName(code);
  return name != nullptr ? name : "<null>";
}

// Types 5 to 9 fold onto 0 to 4, so 7 gives 'I'. Adding 5 before the second remainder keeps the
// index in range for negative input: -1 becomes 4.
char SliceLetter(int32_t sliceType) {
  static constexpr char kLetters[] = "PBIpi";
  return kLetters[((sliceType % 5) + 5) % 5];
}

// Unlike slice types, values outside 0 to 4 are not folded but shown as '?'. EndPicture passes -1
// when it has no ready picture.
char CodingLetter(int32_t codingType) {
  static constexpr char kLetters[] = "PBIpi?";
  return kLetters[codingType >= 0 && codingType < 5 ? codingType : 5];
}

// The result points into the frame buffer's planar object and is valid just as long as that object
// lives. Null stands for a missing picture, frame buffer or planar object.
const CFrameTraits* FrameTraitsOf(const H2Picture* picture) {
  if (picture == nullptr || !picture->frameBuffer || !picture->frameBuffer->planar) return nullptr;
  return &picture->frameBuffer->planar->mFrameTraits;
}

}  // namespace

// Exceptions from the constructor end here: the caller gets a null pointer and must check for it.
D2IduroriBasePtr H2HardwareManagerParameters::MakeBlitter() {
  H2HardwareBlitter* made = nullptr;
  try {
    made = new H2HardwareBlitter(H2HardwareManagerParametersPtr(this));
  } catch (...) {
    return D2IduroriBasePtr();
  }
  return D2IduroriBasePtr(made);
}

// The base is initialized first, so ThrowIfNull rejects null parameters before the member
// initializers dereference them.
H2HardwareBlitter::H2HardwareBlitter(const H2HardwareManagerParametersPtr& parameters)
    : H2ParameterSetTracker(ThrowIfNull(parameters)->IsHardwareParameters()),
      mStats(new H2HardwareRunningStats()),
      mParameters(parameters),
      mLogger(parameters->GetLogger()),
      mDump(mLogger) {}

H2HardwareBlitter::~H2HardwareBlitter() { ClearRunSession(); }

// The disposition is written before the reference goes, so another holder of the job can still see
// that it was discarded. The caller's pointer is null afterwards, and an empty one is accepted.
void H2HardwareBlitter::Discard(H2HardwarePicturePtr& job) {
  if (!job) return;
  job->disposition = kH2DispDiscarded;
  job.Clear();
}

int32_t H2HardwareBlitter::ProcessorState() const { return processor != nullptr ? processor->GetSyntaxState() : 0; }

void H2HardwareBlitter::CopySeedToManager() {
  // The release order lets a thread that reads the seed with acquire order also see what was
  // written before this store.
  if (mManager) mManager->seed.store(flushCount, std::memory_order_release);
}

// After InheritState the tracker already has its session, so its own begin is skipped. The flag is
// consumed at once and applies to a single begin. If no manager can be made, the tracker's session
// is undone again, but just when this call opened it.
int32_t H2HardwareBlitter::BeginRunSession(H2Processor* processor_) {
  const bool inherited = mInherited;
  mInherited = false;
  if (!inherited) {
    const int32_t r = H2ParameterSetTracker::BeginRunSession(processor_);
    if (r != 0) return r;
  }
  // The old manager (if any) goes before the new one is made.
  if (mManager) {
    mManager->Stop(false);
    mManager.Clear();
  }
  mManagerStarted = false;
  const UlqResult r = mParameters->MakeManager(&mManager, mStats, parSets);
  if (r != kResultSuccess) {
    mManager.Clear();
    if (!inherited) H2ParameterSetTracker::CleanupRunSession();
    return r;
  }
  return 0;
}

// Called before BeginRunSession, which then makes a manager without beginning the tracker's
// session again. An inherited intra slice becomes the upcoming unit, ready for the next
// ProcessSlice.
bool H2HardwareBlitter::InheritState(const CCountedPtr<D2IduroriBase>& other) {
  if (!H2ParameterSetTracker::InheritState(other)) return false;
  mInherited = true;
  if (intraSlice && intraSlice.Get() != mUpcomingUnit.Get()) mUpcomingUnit = intraSlice;
  return true;
}

// Remembered until EndFlush, which then replaces the manager instead of draining it.
void H2HardwareBlitter::SequenceParSetChanging(const CCountedPtr<H2SequenceParSet>&) { mSequenceChanging = true; }

// Starts the manager once, with traits built from the active sequence parameter set.
// BeginApplyChanges and BeginPicture both call it; whichever comes first does the work.
// mManagerStarted is set after success alone, so a failed start is tried again at the next call.
UlqResult H2HardwareBlitter::StartManager() {
  if (mManagerStarted) return 0;
  // Without a manager (its replacement failed) there is nothing to start;
  // BeginPicture refuses the pictures.
  if (!mManager) return 0;
  CImageTraits traits;
  // The time base is the length of a frame in seconds, two field ticks. The default 2002/60000 is
  // about 33.4 ms, or 29.97 frames per second; a stream with 1001 units per tick and a time scale
  // of 60000 gives the same.
  int32_t numerator = 2 * 1001;
  int32_t denominator = 60000;
  if (sps) {
    const H2SequenceParSet& s = *sps;
    traits.mOverscan = CImageRect(s.cropLeft, s.cropTop, s.cropRight, s.cropBottom);
    traits.mColorSpec =
        CColorSpec(s.videoSignal[0], s.videoSignal[1], s.videoSignal[2], s.videoSignal[3], (s.videoSignal[0] & 0x80u) != 0);
    traits.mPixelAspectRatio = s.pixelAspectRatio;
    // These are coded sizes in whole macroblocks, with cropping carried separately in mOverscan:
    // 120 by 68 macroblocks give 1920 by 1088 even when 1080 lines are shown.
    traits.mWidth = s.widthMbs * 16;
    traits.mHeight = s.frameHeightMbs * 16;
    numerator = 2 * s.num_units_in_tick;
    denominator = s.time_scale;
  }
  traits.mForcedAllocWidth = 0;
  traits.mForcedAllocHeight = 0;
  traits.mGeometry = kDefaultGeometryWord;
  traits.mDeinterlaceModes = CDeinterlaceMode(1, 1);
  traits.mFormat = CImageFormat(1, 0x123);
  traits.mFlags = 0xFFFF01u;
  traits.mWidthAlignBits = 0;
  traits.mHeightAlignBits = 0;
  for (int32_t i = 0; i < 4; ++i) {
    traits.mPlaneAllocWidth[i] = traits.mWidth;
    traits.mPlaneAllocHeight[i] = traits.mHeight;
  }
  CStringBuilder line("Starting hardware blitter with traits ");
  line << traits << " and timebase " << numerator << "/" << denominator << ".";
  LogText(mLogger, kStartManager, kLogInfo, line);
  const UlqResult r = mManager->Start(traits, numerator, denominator, this);
  if (r != kResultSuccess) return r;
  CopySeedToManager();
  mManagerStarted = true;
  return 0;
}

int32_t H2HardwareBlitter::CanDecode(const CCountedPtr<H2Picture>& picture, bool, int32_t) {
  // Hardware pictures are not dropped on the decoder's advice: only an
  // unreferenced picture of coding type 3 goes to the performance question.
  const CFrameTraits* traits = FrameTraitsOf(picture.Get());
  if (traits == nullptr) return kD2Keep;
  const uint32_t flags = traits->mFlags;
  // Bits 17 to 19 hold the coding type, and bit 11 must be clear. Flags of 0x60000 give type 3 and
  // ask; 0x60800 has bit 11 set as well and keeps the picture.
  const bool ask = ((flags >> 17) & 7u) == 3u && (flags & (1u << 11)) == 0;
  return ask ? kD2Ask : kD2Keep;
}

// Opens a job for a stable picture. An unstable one is accepted with 0 but gets no job:
// ProcessSlice ignores its slices and EndPicture discards what is left. On the later failure paths
// the tracker's EndPicture is called here, before the error is returned.
int32_t H2HardwareBlitter::BeginPicture(const CCountedPtr<H2Picture>& picture, const CCountedPtr<H2Slice>& slice,
                                        int32_t threadingMode, int32_t threadCount, int32_t deblockingMode,
                                        H2RefPicLists& lists) {
  const int32_t begun =
      H2ParameterSetTracker::BeginPicture(picture, slice, threadingMode, threadCount, deblockingMode, lists);
  if (begun != 0) return begun;
  const CFrameTraits* traits = FrameTraitsOf(picture.Get());
  mStable = traits != nullptr && (traits->GetCodedPictureTraits().mFlags & kStableBit) != 0;
  if (!mStable) {
    LogPrintf(mLogger, kBeginPicture, kLogWarning, "Beginning unstable %c picture.",
              SliceLetter(slice ? slice->sliceType : 0));
    return 0;
  }
  // A refused picture's frame buffer still becomes this blitter's, so that
  // FrameReady completes it and output does not wait for it forever.
  uint8_t unused = 0;
  if (!mManager) {
    LogPrintf(mLogger, kBeginPicture, kLogError, "BeginPicture without a DXVA manager.");
    H2ParameterSetTracker::EndPicture(picture, &unused, 0);
    return kD2PipelineNotSetUp;
  }
  const UlqResult started = StartManager();
  if (started != 0) {
    LogPrintf(mLogger, kBeginPicture, kLogError, "BeginPicture error %d (%s) starting manager.", started,
              NameOf(started));
    H2ParameterSetTracker::EndPicture(picture, &unused, 0);
    return started;
  }
  // A job left from an earlier picture would otherwise collect this picture's slices, so it is
  // discarded before a new one is taken.
  if (mInProgressPicture) {
    LogPrintf(mLogger, kBeginPicture, kLogError, "BeginPicture with an in-progress picture.");
    Discard(mInProgressPicture);
  }
  if (isPrimary && processor != nullptr && processor->GetOTFMode().mFormat == 0 && picture->frameBuffer &&
      picture->frameBuffer->planar) {
    picture->frameBuffer->planar->AllocPlanarBuffer();
  }
  mInProgressPicture = mManager->TakePicture();
  UlqResult code;
  if (!mInProgressPicture) {
    LogPrintf(mLogger, kBeginPicture, kLogError, "Cannot allocate new DXVA picture.");
    code = kD2OutOfMemory;
  } else if (!slice) {
    code = kResultPointer;
  } else {
    // Success leaves here with the job in progress. The other outcomes fall through to the shared
    // failure path, which discards the job and hands the frame buffer to the tracker.
    code = mInProgressPicture->Prepare(picture, *slice, &lists);
    if (code == 0) return 0;
  }
  LogPrintf(mLogger, kBeginPicture, kLogError, "Error %d (%s) preparing in-progress picture.", code, NameOf(code));
  Discard(mInProgressPicture);
  // The tracker still takes the frame buffer, so that it is completed.
  H2ParameterSetTracker::EndPicture(picture, &unused, 0);
  return code;
}

// Runs ahead of ProcessSlice and keeps the complete unit, which the slice callback does not
// receive. Only IDR and non-IDR slices are kept; empty units and those with the forbidden bit set
// go no further than the dump and the tracker. A newer slice unit replaces one that was not
// consumed.
void H2HardwareBlitter::PeekNALUnit(const uint8_t* data, int32_t length, const H2NALUnitRecord* record) {
  if (length < 0) length = 0;
  mDump.LogInputUnit(data, length);
  H2ParameterSetTracker::PeekNALUnit(data, length, record);
  if (data == nullptr || length < 1 || IsNalForbiddenBitSet(data[0])) return;
  const int32_t type = NalUnitTypeOf(data[0]);
  if (type != kNalSliceNonIdr && type != kNalSliceIdr) return;
  const int32_t removed = record != nullptr ? std::max(record->removedCount, 0) : 0;
  CNALBlockPtr block;
  if (CNALBlock::Create(block, data, length, kNALUnit, removed) != kResultSuccess || !block) {
    LogPrintf(mLogger, kPeekNALUnit, kLogError, "Can't allocate upcoming unit.");
    return;
  }
  mUpcomingUnit = block;
}

// Adds the unit kept by PeekNALUnit to the job in progress and clears it, so that it cannot be
// added twice. The answer is 0 even on failure: problems are logged and parsing goes on, while
// FlushSample later decides whether the job is complete enough to send.
int32_t H2HardwareBlitter::ProcessSlice(CNALSource* source, const CCountedPtr<H2Picture>& picture,
                                        const CCountedPtr<H2Slice>& slice, int64_t bitPosition,
                                        H2RefPicLists& lists) {
  H2ParameterSetTracker::ProcessSlice(source, picture, slice, bitPosition, lists);
  if (!mStable) {
    LogPrintf(mLogger, kProcessSlice, kLogError, "ProcessSlice for an unstable picture.");
    return 0;
  }
  if (!mInProgressPicture) {
    LogPrintf(mLogger, kProcessSlice, kLogError, "ProcessSlice without mInProgressPicture.");
    return 0;
  }
  if (!mUpcomingUnit) {
    LogPrintf(mLogger, kProcessSlice, kLogError, "ProcessSlice without upcoming unit.");
    return 0;
  }
  if (!slice) {
    mUpcomingUnit.Clear();
    return 0;
  }
  // The accelerator wants the slice data's offset within its unit (header
  // byte included), not where the unit sits in the stream: the NAL reader's
  // own offset into the unit's payload is exactly that.
  int64_t offset = source != nullptr ? int64_t(source->bitOffset) : bitPosition;
  // With CABAC entropy coding the slice data begins on a byte boundary after alignment bits, so
  // the offset is rounded up: 29 becomes 32, and 32 stays. With CAVLC it may begin at any bit and
  // is left as it is.
  if (slice->pps && slice->pps->entropy_coding_mode_flag) offset = (offset + 7) & ~int64_t(7);
  const int32_t bitOffset = int32_t(std::clamp<int64_t>(offset, 0, INT32_MAX));
  const UlqResult r = mInProgressPicture->AddSlice(*slice, mUpcomingUnit, bitOffset, &lists);
  if (r != kResultSuccess) LogPrintf(mLogger, kProcessSlice, kLogError, "Error %d (%s) adding slice.", r, NameOf(r));
  mUpcomingUnit.Clear();
  return 0;
}

// Closes the job in progress and makes it the ready one, or discards it. A ready job that was
// never queued is discarded first, as there is room for one. The trigger serves the log line
// alone.
void H2HardwareBlitter::FlushSample(int32_t trigger) {
  if (mReadyPicture) {
    LogPrintf(mLogger, kFlushSample, kLogWarning, "Discarding un-completed ready picture (trigger:%d state:%d).",
              trigger, ProcessorState());
    Discard(mReadyPicture);
  }
  if (!mInProgressPicture) {
    LogPrintf(mLogger, kFlushSample, kLogWarning, "FlushSample without an in-progress picture.");
    return;
  }
  // A picture that lost a slice is not sent with a hole in it.
  if (mInProgressPicture->HasSliceOfType(kNalSliceNonIdr, kNalSliceIdr) && !mInProgressPicture->HasFailedSlices()) {
    if (const CNALBlockArrayPtr& slices = mInProgressPicture->GetSlices()) mDump.LogOutputSlices(*slices);
    // The slice list is closed before the job changes place, so a ready job accepts the next step,
    // Queue, without further slices.
    mInProgressPicture->EndSlices();
    mReadyPicture = std::move(mInProgressPicture);
    mInProgressPicture.Clear();
    return;
  }
  LogPrintf(mLogger, kFlushSample, kLogWarning, "FlushSample discarding incomplete picture.");
  Discard(mInProgressPicture);
}

// The start of a new picture closes the previous one. If that has slices it becomes ready here,
// and EndPicture later finds a ready job without one in progress, which it accepts.
void H2HardwareBlitter::BitstreamPictureStart(int32_t level) {
  if (!mInProgressPicture) return;
  if (mInProgressPicture->HasSliceOfType(kNalSliceNonIdr, kNalSliceIdr)) {
    FlushSample(level);
    return;
  }
  LogPrintf(mLogger, kBitstreamPictureStart, kLogError,
            "BitstreamPictureStart with an incomplete in-progress (previous) picture, processor slice count=%d.",
            processor != nullptr ? processor->GetSliceCount() : 0);
  Discard(mInProgressPicture);
  if (mReadyPicture) {
    LogPrintf(mLogger, kBitstreamPictureStart, kLogError, "Bitstream start (trigger:%d state:%d) with a ready picture.",
              level, ProcessorState());
  }
}

// Hands the ready job to the manager, or completes the frame buffer itself when that fails. A
// failed picture still returns 0; the log and hardwareCompletion carry the outcome. For an
// unstable picture, hardwareCompletion stays as the tracker left it.
int32_t H2HardwareBlitter::EndPicture(const CCountedPtr<H2Picture>& picture, uint8_t* hardwareCompletion,
                                      int32_t primaryPicType) {
  mDump.LogInputPictureEnd();
  const int32_t tracked = H2ParameterSetTracker::EndPicture(picture, hardwareCompletion, primaryPicType);
  if (tracked != 0) return tracked;
  if (!isPrimary) {
    if (hardwareCompletion != nullptr) *hardwareCompletion = 0;
    // A secondary never queues its jobs, and a job holds its frame buffer's
    // fields: kept, it would keep the decoder's output of the frame waiting
    // for ever.
    Discard(mInProgressPicture);
    Discard(mReadyPicture);
    return 0;
  }
  if (!mStable) {
    Discard(mInProgressPicture);
  } else {
    if (mInProgressPicture) {
      if (mInProgressPicture->HasSliceOfType(kNalSliceNonIdr, kNalSliceIdr)) {
        FlushSample(4);
      } else {
        LogPrintf(mLogger, kEndPicture, kLogError, "EndPicture with an incomplete in-progress picture.");
        Discard(mInProgressPicture);
      }
    } else if (!mReadyPicture) {
      LogPrintf(mLogger, kEndPicture, kLogError, "EndPicture without an in-progress or ready picture.");
    }
    const H2FrameBufferPtr frameBuffer = picture ? picture->frameBuffer : H2FrameBufferPtr();
    // In mode 2 the caller is told 0 even for a queued picture; in other modes it is told 1.
    const bool handsOn = mParameters->GetMode() != 2;
    UlqResult code;
    if (!frameBuffer || !mManager) {
      code = kD2FrameBufferMissing;
    } else if (!mReadyPicture) {
      code = kD2ReadyPictureMissing;
    } else {
      mReadyPicture->readyTime = mManager->Now();
      int32_t left = 0, right = 0, top = 0, bottom = 0;
      if (processor != nullptr) processor->GetCropping(&left, &right, &top, &bottom);
      // Input numbers count fields, so a frame takes two and a single field one: after 4, a frame
      // gets 6 and a field 5. The picture can be dereferenced because frameBuffer, checked above,
      // was read from it.
      const int32_t input = mLastInputNumber + 1 + (picture->structure == kH2Frame ? 1 : 0);
      code = mReadyPicture->Queue(input, flushCount, left, right, top, bottom);
      if (code == kResultSuccess) {
        // The number is taken over before the job goes to the manager, so it is not used again if
        // QueuePicture fails.
        mLastInputNumber = mReadyPicture->inputNumber;
        code = mManager->QueuePicture(mReadyPicture);
      }
      if (code == kResultSuccess) {
        // The job now belongs to the manager's queue. Clear drops just this reference; Discard
        // would also mark the queued job as discarded.
        mReadyPicture.Clear();
        if (hardwareCompletion != nullptr) *hardwareCompletion = handsOn ? 1 : 0;
        return 0;
      }
    }
    LogPrintf(mLogger, kEndPicture, kLogWarning,
              "EndPicture failed with error %d (%s), completing %c picture as unstable (readyPic=%d).", code,
              NameOf(code), CodingLetter(mReadyPicture ? mReadyPicture->codingType : -1), mReadyPicture ? 1 : 0);
    bool completed = false;
    if (frameBuffer && mManager) {
      if (frameBuffer->planar) {
        CFrameTraits& traits = frameBuffer->planar->mFrameTraits;
        // No job will deliver this picture, so its integrity flags are cleared and its fields
        // completed right here. Without this, output would keep waiting for the frame.
        traits.ClearFieldIntegrityFlags(int32_t(traits.mFieldContents), kIntegrityAll);
      }
      mManager->CompleteOTF(frameBuffer.Get(), picture->structure, true);
      completed = true;
    }
    if (hardwareCompletion != nullptr) *hardwareCompletion = completed && handsOn ? 1 : 0;
  }
  Discard(mReadyPicture);
  return 0;
}

// Attaches a tag from the shared hub to the new buffer, and FrameBufferReleased looks it up there
// and detaches it. Failures are logged and the buffer stays in use.
void H2HardwareBlitter::FrameBufferAdded(const CCountedPtr<H2FrameBuffer>& buffer) {
  if (!buffer) return;
  const H2HardwareRefTagPtr tag = mParameters->GetTagHub()->RequestTag(buffer.Get());
  if (!tag) {
    LogPrintf(mLogger, kFrameBufferAdded, kLogError, "Cannot assign blitter tag to new frameBuffer %p.",
              static_cast<void*>(buffer.Get()));
    return;
  }
  if (!buffer->AttachObject(CCountedPtr<CCountedObject>(tag.Get()))) {
    LogPrintf(mLogger, kFrameBufferAdded, kLogError, "Cannot attach blitter tag %p to new frameBuffer %p.",
              static_cast<void*>(tag.Get()), static_cast<void*>(buffer.Get()));
  }
}

void H2HardwareBlitter::FrameBufferReleased(H2FrameBuffer* buffer) {
  const H2HardwareRefTagPtr tag = mParameters->GetTagHub()->FindTag(buffer);
  if (!tag) return;
  if (!buffer->DetachObject(CCountedPtr<CCountedObject>(tag.Get()))) {
    LogPrintf(mLogger, kFrameBufferReleased, kLogError, "Cannot detach tag %p from frameBuffer %p.",
              static_cast<void*>(tag.Get()), static_cast<void*>(buffer));
  }
}

// Gives the manager the output order of its pictures, found by their serial numbers. The counter
// runs in fields: from 10, a coded frame gets 12, while two coded fields get 11 and 12. It
// advances only when the manager accepts the number, so refused pictures leave no gap.
void H2HardwareBlitter::FrameQueuedForOutput(const CCountedPtr<H2Frame>& frame) {
  if (!mManager) {
    if (isPrimary) LogPrintf(mLogger, kFrameQueuedForOutput, kLogError, "FrameQueuedForOutput without a DXVA manager active.");
    return;
  }
  if (!frame) return;
  if (frame->framePicture && frame->framePicture->codedAsFrame != 0) {
    if (mManager->SetOutputNumber(frame->framePicture->serial, mOutputCounter + 2)) mOutputCounter += 2;
    return;
  }
  for (const H2PicturePtr* field : {&frame->top, &frame->bottom}) {
    if (*field && mManager->SetOutputNumber((*field)->serial, mOutputCounter + 1)) mOutputCounter += 1;
  }
}

// Follows the same split as FrameQueuedForOutput: a picture coded as a frame has one serial to
// discard, field pictures have one each.
void H2HardwareBlitter::FrameRemoved(const CCountedPtr<H2Frame>& frame) {
  if (!mManager) {
    if (isPrimary) LogPrintf(mLogger, kFrameRemoved, kLogError, "FrameDeleted without a DXVA manager active.");
    return;
  }
  if (!frame) return;
  if (frame->framePicture && frame->framePicture->codedAsFrame != 0) {
    mManager->DiscardPictureOfFrame(frame->framePicture->serial);
    return;
  }
  if (frame->top) mManager->DiscardPictureOfFrame(frame->top->serial);
  if (frame->bottom) mManager->DiscardPictureOfFrame(frame->bottom->serial);
}

// Buffers owned by another blitter are left alone. With a manager the completion is its business;
// without one it is done below.
void H2HardwareBlitter::FrameReady(const CCountedPtr<H2FrameBuffer>& buffer) {
  if (!IsOwnedBy(buffer)) return;
  if (mManager) {
    mManager->FrameBufferReady(buffer.Get());
    return;
  }
  // No manager holds a job for it: what was not decoded completes as
  // damaged, so that output goes on.
  for (const int32_t field : {kH2TopFieldMask, kH2BottomFieldMask}) {
    // A finished field keeps its state; only the unfinished ones go through both stages with the
    // damaged flag set.
    if (buffer->AreFieldsComplete(field, kH2StageFinished)) continue;
    buffer->CompleteFields(field, kH2StageReconstructed, true);
    buffer->CompleteFields(field, kH2StageFinished, true);
  }
}

// Drains the manager for reuse if the parameters allow it and the sequence stays the same.
// Otherwise it is stopped and replaced, and the new one starts at the next BeginPicture or
// BeginApplyChanges, when the new traits are known.
void H2HardwareBlitter::EndFlush(const int32_t* flushCode) {
  H2ParameterSetTracker::EndFlush(flushCode);
  const bool discard = flushCode != nullptr && *flushCode == kDiscardEndState;
  UlqResult code = kResultSuccess;
  if (mParameters->ReusesManagerAfterFlush() && !mSequenceChanging && mManager) {
    code = mManager->Drain(discard);
  } else {
    UlqResult stopped = kResultSuccess;
    if (mManager) {
      stopped = mManager->Stop(discard);
      mManager.Clear();
    }
    const UlqResult made = mParameters->MakeManager(&mManager, mStats, parSets);
    // A failed replacement leaves no manager at all, not a half-made one.
    if (made != kResultSuccess) mManager.Clear();
    mManagerStarted = false;
    // A failed replacement outranks a failed stop, because it leaves later pictures without a
    // manager.
    code = made != kResultSuccess ? made : stopped;
  }
  mSequenceChanging = false;
  if (code != kResultSuccess) {
    LogPrintf(mLogger, kEndFlush, kLogError, "Error %d (%s) resetting DXVA manager at end-flush.", code, NameOf(code));
  }
  // The manager that remains gets the current flush count, the value EndPicture also stamps on
  // queued jobs. Without a manager this does nothing.
  CopySeedToManager();
}

// Drains the manager but keeps it, unlike ClearRunSession, which stops it and lets it go.
void H2HardwareBlitter::CompleteRunSession(const int32_t* endCode) {
  if (!mManager) return;
  const UlqResult code = mManager->Drain(endCode != nullptr && *endCode == kDiscardEndState);
  if (code != kResultSuccess) {
    LogPrintf(mLogger, kCompleteRunSession, kLogError, "Error %d (%s) resetting DXVA manager at session-complete.",
              code, NameOf(code));
  }
  CopySeedToManager();
}

// Used by the destructor as well as by CleanupRunSession, so exceptions are swallowed: one that
// left the destructor would end the process. Jobs go before the manager they came from.
void H2HardwareBlitter::ClearRunSession() {
  try {
    if (mReadyPicture) {
      // The address is saved for the log line because Discard empties the pointer; it is printed,
      // not dereferenced.
      const void* released = mReadyPicture.Get();
      Discard(mReadyPicture);
      LogPrintf(mLogger, kCleanupRunSession, kLogError, "Cleared the MF: %p.", released);
    }
    Discard(mInProgressPicture);
    if (mManager) {
      mManager->Stop(false);
      mManager.Clear();
    }
    mStats->Reset();
  } catch (...) {
  }
  // These resets stand outside the try block, so they take place even if the stop above threw.
  mLastInputNumber = 0;
  mOutputCounter = 0;
  mUpcomingUnit.Clear();
  mStable = false;
  mManagerStarted = false;
}

void H2HardwareBlitter::CleanupRunSession() {
  H2ParameterSetTracker::CleanupRunSession();
  ClearRunSession();
}

// Starts the manager ahead of the first picture. A failure is just logged here, since BeginPicture
// tries again and returns the error to the decoder.
void H2HardwareBlitter::BeginApplyChanges() {
  H2ParameterSetTracker::BeginApplyChanges();
  const UlqResult r = StartManager();
  if (r != 0) {
    LogPrintf(mLogger, kBeginApplyChanges, kLogError, "BeginApplyChanges error %d (%s) starting manager.", r,
              NameOf(r));
  }
}

// Before a processor or manager exists, the estimate is made with 0 for the value it would supply.
int32_t H2HardwareBlitter::GetPipelineDepth() {
  const int32_t frames = processor != nullptr ? processor->GetMaxDecFrameBuffering() : 0;
  return mStats->EstimatePipelineDepth(frames, mManager ? mManager->GetQueueAllowance() : 0);
}

// Differs from the test in EndPicture: mode 1 reports hardware completion but answers false here,
// mode 2 answers true without reporting it, and mode 3 does both.
bool H2HardwareBlitter::IsHardware() {
  const int32_t mode = mParameters->GetMode();
  return mode == 2 || mode == 3;
}
