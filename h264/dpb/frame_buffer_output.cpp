// The way out of a frame buffer: preparing the planar buffer's output,
// completing single-field frames, the on-the-fly conversion (on the calling
// thread or as an H2OTFTask), its latency figures and the emission.
#include <algorithm>
#include <optional>

#include "base/tasks/scheduler.h"
#include "base/threads/sleep.h"
#include "base/text/string_builder.h"
#include "convert/md_basic_converter.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/processor/processor_services.h"
#include "codec/stat_tracker.h"
#include "media/bitstream_tag_pts.h"

namespace {

constexpr int32_t kAnyOutputFormat[2] = {0, 0x123};
// Scheduler priorities of a conversion task: in a group of its own, and
// without a scheduler to give it one.
constexpr int32_t kConversionTaskPriority = 0;
constexpr int32_t kConversionTaskIdlePriority = 12;

void RecordTagEvent(const CCountedPtr<CBitstreamTag>& tag, CBitstreamTagEvent event) {
  if (auto* computed = dynamic_cast<CTSPlayerComputedPTS*>(tag.Get())) {
    computed->RecordEvent(event, 0, false, nullptr);
  }
}

// Tick differences are kept in 32 bits; the subtraction wraps as they do.
int32_t TickSpan(int64_t now, int32_t then) {
  return int32_t(uint32_t(now) - uint32_t(then));
}

}  // namespace

void H2FrameBuffer::BeginOTFConversion() {
  if (otfState > kH2OTFRequested || !planar || processor == nullptr) return;
  CPreImageTraits traits = processor->GetOTFImagingTraits();
  int32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  processor->GetFrameCropping(crop);
  traits.mOverscan.left = std::max(traits.mOverscan.left, double(crop[0]));
  traits.mOverscan.right = std::max(traits.mOverscan.right, double(crop[1]));
  traits.mOverscan.top = std::max(traits.mOverscan.top, double(crop[2]));
  traits.mOverscan.bottom = std::max(traits.mOverscan.bottom, double(crop[3]));
  if (traits.mColorSpec.mSpec == kDefaultColorSpec) {
    traits.mColorSpec.mSpec = processor->GetActiveColorSpec();
  }
  int32_t format[2] = {kAnyOutputFormat[0], kAnyOutputFormat[1]};
  if (otfState == kH2OTFRequested) processor->GetOTFFormat(format);
  int32_t modes[2] = {0, 0};
  processor->GetDeinterlaceModes(modes);
  planar->PrepareOutput(format, traits, modes, 3);
  if (otfState == kH2OTFRequested) {
    otfState = planar->HasOTFTarget() ? kH2OTFTarget : kH2OTFNoTarget;
  } else {
    otfState = kH2OTFNoTarget;
  }
}

bool H2FrameBuffer::PerformOTFConversion() {
  if (otfState <= kH2OTFRequested) BeginOTFConversion();
  if (!planar) return false;
  if (outputStep == kH2OutputConverting) {
    const int32_t held = planar->GetHeldFields();
    int32_t result = 0;
    if (held == kH2TopFieldMask || held == kH2BottomFieldMask) {
      const int32_t missing = held ^ kH2BothFieldsMask;
      result = WaitFields(held, kH2StageFinished);
      if (result == kH2TopFieldMissingMbs || result == kH2BottomFieldMissingMbs) {
        result = kH2BothFieldsMissingMbs;
      }
      const bool dropsMissing = otfState == kH2OTFTarget && !planar->mFrameTraits.IsReference() &&
                                planar->GetFieldDropMode() == missing;
      if (planar->mAllocation && !dropsMissing && planar->mConverter != nullptr) {
        const bool whole = (planar->mAllocFlags & MDPictureBuffer::kAllocWholePicture) != 0;
        planar->mConverter->DoubleFieldLines(whole ? planar->mAllocSpec : planar->mPictureSpec,
                                             held == kH2TopFieldMask ? 0 : 1);
      }
      CompleteFields(missing, kH2StageFinished, false);
    } else if (held == kH2BothFieldsMask) {
      result = WaitFields(kH2BothFieldsMask, kH2StageFinished);
    }
    CFrameTraits& traits = planar->mFrameTraits;
    if (result == kH2BothFieldsMissingMbs) {
      traits.ClearFieldIntegrityFlags(kPictureTopField, kIntegrityComplete);
      traits.ClearFieldIntegrityFlags(kPictureBottomField, kIntegrityComplete);
    } else if (result == kH2TopFieldMissingMbs) {
      traits.ClearFieldIntegrityFlags(kPictureTopField, kIntegrityComplete);
    } else if (result == kH2BottomFieldMissingMbs) {
      traits.ClearFieldIntegrityFlags(kPictureBottomField, kIntegrityComplete);
    }
  }
  return otfState == kH2OTFTarget;
}

void H2FrameBuffer::RunOTFConversion(const CCountedPtr<CBitstreamTag>* endTag) {
  if (!PerformOTFConversion()) {
    EndOTFConversion(false, endTag);
    return;
  }
  planar->ConvertToOutput(false);
  EndOTFConversion(planar->GetConversionResult() > 0.0, endTag);
}

void H2FrameBuffer::EndOTFConversion(bool positiveResult, const CCountedPtr<CBitstreamTag>* endTag) {
  if (outputStep != kH2OutputConverting) return;
  if (otfState == kH2OTFTarget) otfState = positiveResult ? kH2OTFConverted : kH2OTFNoTarget;
  outputStep = kH2OutputConverted;
  if (planar && processor != nullptr) {
    // The frame's own traits, not those of the field coded last.
    CPictureTraits& frame = planar->mFrameTraits;
    const double tickSeconds = processor->GetPerfTickSeconds();
    const int64_t now = processor->GetPerfTicks();
    for (int32_t k = kH2StatCoreLatency; k <= kH2StatFullLatency; ++k) {
      frame.mStatistics[k] = TickSpan(now, TicksAt(k)) * tickSeconds;
    }
    double times[2][2];  // run, then wait
    CopyAccounting(times);
    const double ratio = times[0][1] > 0.0 ? times[0][0] / times[0][1] : 1.0;
    frame.mStatistics[kH2StatCPUUsage] = times[0][0] * tickSeconds * ratio;
    const double wasted = times[1][0] * tickSeconds;
    double& core = frame.mStatistics[kH2StatCoreLatency];
    if (core <= wasted) {
      // Fixed log tag: tests and log readers match it.
      LogPrintf(processor->GetProcessorLogger(), "H2FrameBuffer::EndOTFConversion", kLogWarning,
                "Core latency curiously lower than wasted seconds, must be a bug somewhere (%.5f <= %.5f).",
                core, wasted);
    } else {
      core -= wasted;
    }
  }
  if (endTag != nullptr) RecordTagEvent(*endTag, kTagEventConversionComplete);
  if (conversionDone) conversionDone->Complete(0);
}

void H2FrameBuffer::AddConversionDependencies(CSchedulerTaskSpec& spec) {
  if (otfState <= kH2OTFRequested) BeginOTFConversion();
  if (outputStep != kH2OutputConverting || !planar) return;
  const int32_t held = planar->GetHeldFields();
  if (held != 0) AddFieldDependencies(spec, held, kH2StageFinished);
}

void H2FrameBuffer::CopyAccounting(double (&to)[2][2]) const {
  // The scheduler adds a task's times under its lock when the task has
  // ended, which can be after the picture it decoded has completed.
  CScheduler* scheduler = processor != nullptr ? processor->GetScheduler() : nullptr;
  std::optional<MxScopedLock> lock;
  if (scheduler != nullptr) lock.emplace(&scheduler->GetLock());
  std::copy(&accounting[0][0], &accounting[0][0] + 4, &to[0][0]);
}

bool H2FrameBuffer::AdvanceOutputState(bool previousFinished) {
  if (!planar) return false;
  // A conversion task writes the output step on its worker and then
  // completes conversionDone: until then the step is not ours to read, and
  // the frame is still converting either way.
  if (conversionDone && !conversionDone->IsComplete()) return false;
  if (outputStep == kH2OutputConverted) {
    planar->MarkPrepared(false, otfState != kH2OTFConverted);
    outputStep = kH2OutputPrepared;
  }
  if (!previousFinished || outputStep < kH2OutputPrepared) return false;
  if (outputStep == kH2OutputPrepared) {
    planar->MarkDisplayOrderSet();
    outputStep = kH2OutputFinished;
  }
  return true;
}

void H2FrameBuffer::Emit(XDSkipOutput* skipMode) {
  if (processor == nullptr || !planar || !processor->GetEmitter()) return;
  if (skipConversion) {
    if (conversionDone) conversionDone->Wait(CRelativeTimeout::Infinite(), nullptr);
  } else {
    RunOTFConversion();
  }
  AdvanceOutputState(true);
  const CFrameTraits& traits = planar->mFrameTraits;
  if (XDStatTracker* tracker = processor->GetStatTracker()) tracker->AddPicture(traits);

  const XDSkipOutput mode = skipMode != nullptr ? *skipMode : mdSkipNone;
  if (CRelayLoggerPtr channel = processor->GetClientEventsChannel()) {
    const bool emitting = mode == mdSkipNone || mode == mdSkipAllButOne ||
                          (mode == mdSkipIncomplete && traits.HasIntegrity(kIntegrityComplete));
    const int32_t type = traits.GetCodingType();
    CStringBuilder line;
    line.AppendFormat(64, "%d: %s ", int32_t(processor->GetPerfTicks()),
                      emitting ? "Emitting" : "Skipping");
    // Types 5-7 have no letter: their byte is 0, as the dump has always had.
    const char letter = type < 5 ? "?IPBD"[type] : '\0';
    line.Append(&letter, 1);
    line.AppendFormat(32, " frame, ID %d, ExtRef:", traits.mID);
    if (planar->mTag) {
      planar->mTag->Print(line);
    } else {
      line.Append("(none)", 6);
    }
    line.AppendFormat(
        256,
        " CPUUsage:%.5fs CoreLatency:%.5fs InternalLatency:%.5fs NonIdleLatency:%.5fs FullLatency:%.5fs "
        "DXVAQueueLatency:%.5fs DXVAIssueLatency:%.5fs DXVAFrameToFrameTime:%.5fs DepDepth:%d DPBDepth:%d "
        "DPB+SB:%d.",
        traits.mStatistics[kH2StatCPUUsage], traits.mStatistics[kH2StatCoreLatency],
        traits.mStatistics[kH2StatInternalLatency], traits.mStatistics[kH2StatNonIdleLatency],
        traits.mStatistics[kH2StatFullLatency], traits.mStatistics[kH2StatDXVAQueueLatency],
        traits.mStatistics[kH2StatDXVAIssueLatency], traits.mStatistics[kH2StatDXVAFrameToFrameTime],
        int32_t(traits.mDependencyDepth), int32_t(traits.mDPBDepth), processor->GetOutputBacklog());
    // Fixed log tag: tests and log readers match it.
    LogText(channel, "H2FrameBuffer::Emit", kLogInfo, line);
  }

  // The picture buffer's decision codes are the skip modes' values.
  int32_t decision = int32_t(mode);
  planar->Emit(&decision, false, otfState != kH2OTFConverted);
  if (skipMode != nullptr) *skipMode = XDSkipOutput(decision);
  planar->ReleaseOutput();
}

bool H2FrameBuffer::StartConversionTask(H2OTFTaskPool* pool) {
  return StartFrameConversionTask(pool, H2FrameBufferPtr(this));
}

bool StartFrameConversionTask(H2OTFTaskPool* pool, const H2FrameBufferPtr& buffer) {
  if (pool == nullptr || !buffer || !buffer->planar) return false;
  H2ProcessorServices* processor = buffer->processor;
  if (processor == nullptr || !processor->IsPipelinedOutput() ||
      buffer->planar->GetHeldFields() != kH2BothFieldsMask || !processor->PrimaryWantsConversionTask()) {
    return false;
  }
  buffer->BeginOTFConversion();
  // The run thread blocks on the oldest frame queued for output and queues
  // no picture meanwhile, so a finished frame's conversion goes before
  // every other ready task: at the lowest priority value, in a group of its
  // own so that the scheduler does not pass it over for slice tasks whose
  // groups are idle (group 0 and priority 12 left it to wait until no slice
  // task was ready, with the run thread idle behind it).
  CScheduler* scheduler = processor->GetScheduler();
  const int32_t group = scheduler != nullptr ? scheduler->NextKey() : 0;
  CSchedulerTaskSpec spec(group, group > 0 ? kConversionTaskPriority : kConversionTaskIdlePriority,
                          buffer->accounting[0], buffer->accounting[1]);
  buffer->AddConversionDependencies(spec);
  CCountedPtr<H2OTFTask> task = pool->Take(true);
  if (!task) return false;
  task->SetFrameBuffer(buffer);
  return processor->QueueConversionTask(CTaskPtr(task.Get()), spec) == 0;
}

// --- H2OTFTask ---------------------------------------------------------------

H2OTFTask::H2OTFTask(const CRecycledCountedObjectStorePtr& store) : CRecycledCountedObject(store) {}

void H2OTFTask::SetFrameBuffer(const H2FrameBufferPtr& buffer) { frameBuffer = buffer; }

int32_t H2OTFTask::PerformTask() {
  if (!frameBuffer) return 0;
  const CCountedPtr<CBitstreamTag> tag =
      frameBuffer->planar ? frameBuffer->planar->mTag : CCountedPtr<CBitstreamTag>();
  RecordTagEvent(tag, kTagEventDecodingComplete);
  // The run thread may be blocked on this picture, the oldest to come out,
  // while every processor runs a worker: once the completion has let it go,
  // this worker gives up the rest of its time slice, so that the thread
  // that feeds the workers runs now rather than when some worker's slice
  // ends.
  const bool awaited = frameBuffer->conversionDone && frameBuffer->conversionDone->GetState() > 0;
  // The end of the conversion is recorded before its completion lets the
  // run thread emit the picture, which copies the tag: afterwards the tag
  // is no longer this task's to write.
  frameBuffer->RunOTFConversion(&tag);
  if (awaited) YieldProcessorSlice();
  return 0;
}

bool H2OTFTask::PrepareToRecycle() {
  frameBuffer.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}
