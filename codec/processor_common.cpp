#include "codec/processor_common.h"

#include "base/objects/signature_id.h"
#include "base/system/cpu_features.h"
#include "base/text/string_builder.h"
#include "codec/processor_commands.h"
#include "media/bitstream_tag.h"
#include "media/media_trait_names.h"

// ---------------------------------------------------------------------------
// Commands

namespace processor_command_detail {

void PrintArgument(CStringBuilder& text, bool value) { text << (value ? "true" : "false"); }

void PrintArgument(CStringBuilder& text, int32_t value) { text.AppendFormat(15, "%d", value); }

void PrintArgument(CStringBuilder& text, XDSkipOutput value) { text << GetSkipOutputName(value); }

void PrintArgument(CStringBuilder& text, const CImageFormat& value) {
  const char* name = GetImageFormatName(value.mFormat);
  text << (name != nullptr ? name : "<null>");
}

void PrintArgument(CStringBuilder& text, const CDeinterlaceMode* value) {
  if (value == nullptr) {
    text << "<null>";
    return;
  }
  AppendDeinterlaceModes(text, *value, true);
}

void PrintArgument(CStringBuilder& text, const CPreImageTraits* value) {
  if (value == nullptr) {
    text << "<null>";
    return;
  }
  AppendPreImageTraits(text, *value);
}

}  // namespace processor_command_detail

int32_t MDProcessorVoidCommand::PerformCommand() {
  CCommandPtr self(this);
  return (mProcessor->*mMember)(self);
}

template <class T>
int32_t TMDProcessorCommand<T>::PerformCommand() {
  CCommandPtr self(this);
  if constexpr (std::is_pointer_v<T>) {
    return (mProcessor->*mMember)(self, mArgument);
  } else {
    return (mProcessor->*mMember)(self, &mArgument);
  }
}

template <class T1, class T2>
int32_t TMDProcessorCommand2<T1, T2>::PerformCommand() {
  CCommandPtr self(this);
  return (mProcessor->*mMember)(self, &mFirst, &mSecond);
}

template class TMDProcessorCommand<CImageFormat>;
template class TMDProcessorCommand<const CPreImageTraits*>;
template class TMDProcessorCommand<const CDeinterlaceMode*>;
template class TMDProcessorCommand<bool>;
template class TMDProcessorCommand<XDSkipOutput>;
template class TMDProcessorCommand<int32_t>;
template class TMDProcessorCommand2<bool, XDSkipOutput>;

template <class Command, class... Args>
int32_t MDProcessorCommon::SendProcessorCommand(const CTaskSpec& spec, const char* name,
                                                Args... args) {
  CCountedPtr<Command> command;
  CCommandRunner* const runner = this;
  const int32_t made = SafeNew(command, runner, spec, name, this, args...);
  if (made != kResultSuccess) return made;
  return SendCommand(CCommandPtr(command));
}

int32_t MDProcessorCommon::SetOTFMode(const CImageFormat& mode, const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<CImageFormat>>(
      spec, "SetOTFMode", &MDProcessorCommon::DoSetOTFMode, mode);
}

int32_t MDProcessorCommon::SetOTFImagingTraits(const CPreImageTraits* traits,
                                               const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<const CPreImageTraits*>>(
      spec, "SetOTFImagingTraits", &MDProcessorCommon::DoSetOTFImagingTraits, traits);
}

int32_t MDProcessorCommon::SetDeinterlaceMode(const CDeinterlaceMode* mode,
                                              const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<const CDeinterlaceMode*>>(
      spec, "SetDeinterlaceMode", &MDProcessorCommon::DoSetDeinterlaceMode, mode);
}

int32_t MDProcessorCommon::SetInhibitWeaveMode(bool inhibit, const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<bool>>(
      spec, "SetInhibitWeaveMode", &MDProcessorCommon::DoSetInhibitWeaveMode, inhibit);
}

int32_t MDProcessorCommon::Flush(XDSkipOutput skip, const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<XDSkipOutput>>(spec, "Flush",
                                                                 &MDProcessorCommon::DoFlush, skip);
}

int32_t MDProcessorCommon::Nudge(const CTaskSpec& spec) {
  return SendProcessorCommand<MDProcessorVoidCommand>(spec, "Nudge", &MDProcessorCommon::DoNudge);
}

int32_t MDProcessorCommon::FlushCPB(const CTaskSpec& spec) {
  return SendProcessorCommand<MDProcessorVoidCommand>(spec, "FlushCPB",
                                                      &MDProcessorCommon::DoFlushCPBCommand);
}

int32_t MDProcessorCommon::BitsourceManagerWasReset(const CTaskSpec& spec) {
  return SendProcessorCommand<MDProcessorVoidCommand>(
      spec, "BitsourceManagerWasReset", &MDProcessorCommon::DoBitsourceManagerWasResetCommand);
}

int32_t MDProcessorCommon::SetMaxThreads(int32_t threads, const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand<int32_t>>(
      spec, "SetMaxThreads", &MDProcessorCommon::DoSetMaxThreads, threads);
}

int32_t MDProcessorCommon::ResetLoadStats(const CTaskSpec& spec) {
  return SendProcessorCommand<MDProcessorVoidCommand>(spec, "ResetLoadStats",
                                                      &MDProcessorCommon::DoResetLoadStats);
}

int32_t MDProcessorCommon::ResetStats(const CTaskSpec& spec) {
  return SendProcessorCommand<MDProcessorVoidCommand>(spec, "ResetStats",
                                                      &MDProcessorCommon::DoResetStats);
}

int32_t MDProcessorCommon::SetOutputInDecodingOrder(bool inDecodingOrder, XDSkipOutput skip,
                                                    const CTaskSpec& spec) {
  return SendProcessorCommand<TMDProcessorCommand2<bool, XDSkipOutput>>(
      spec, "SetOutputInDecodingOrder", &MDProcessorCommon::DoSetOutputInDecodingOrder,
      inDecodingOrder, skip);
}

// ---------------------------------------------------------------------------
// Construction

namespace {

constexpr int32_t kBannerFeatureBits[] = {
    kFeatureAltivec, kFeatureSSE2,  kFeatureSSE3, kFeatureSSSE3,         kFeatureSSE4_1,
    kFeatureSSE4_2,  kFeatureSSE4a, kFeatureSSE5, kFeature64Bit,         kFeatureNEON,
    kFeatureARMv7,   kFeatureHyperthreading,      kFeatureAVX,           kFeatureAVX2,
};

}  // namespace

void MDProcessorCommon::AppendBanner(CStringBuilder& text, uint32_t featureWord,
                                     int32_t processors, int32_t mhz) {
  text << "MDProcessorCommon instantiated (built " << __DATE__ << " " << __TIME__
       << ") - Platform: " << GetProcessorBuildPlatform();
  text.AppendFormat(63, " - CPUs: %d - MHz: %d - Flags: ", processors, mhz);
  text << GetProcessorBuildFlags() << " - Features:";
  for (const int32_t bit : kBannerFeatureBits) {
    if ((featureWord >> bit) & 1u) text << FeatureLabel(bit);
  }
  text << ".";
}

MDProcessorCommon::MDProcessorCommon(const CBitSourceManagerPtr& manager,
                                     const XDVideoEmitterPtr& emitter,
                                     const CRelayLoggerPtr& logger, CImageFormat otfMode,
                                     const CDeinterlaceMode* deinterlace,
                                     const CPreImageTraits* traits, int32_t maxThreads,
                                     uint8_t optionFlagA, uint8_t optionFlagB,
                                     int32_t decodeOptions, const char* threadName)
    : CCommandRunner(nullptr, logger, threadName != nullptr ? threadName : kDefaultThreadName,
                     nullptr, 0),
      CThreadCommandDispatcher(kDispatcherQueueSize, static_cast<CCommandRunner*>(this),
                               kDispatcherName, logger),
      mStatTracker(new XDStatTracker(kStatSmoothing)),
      mBitSource(manager, 0),
      mEmitter(emitter),
      mProcessorLogger(logger),
      mOTFMode(otfMode),
      mMaxThreads(maxThreads),
      mDecodeOptions(decodeOptions),
      mStopSkipMode(mdSkipAll),
      mOptionFlagA(optionFlagA),
      mOptionFlagB(optionFlagB) {
  if (traits != nullptr) mOTFImagingTraits = *traits;
  if (deinterlace != nullptr) mDeinterlaceMode = *deinterlace;
  CCommandRunner::SetTaskMaster(static_cast<CThreadCommandDispatcher*>(this));

  CStringBuilder banner;
  AppendBanner(banner, GetFeatureWord(), GetProcessorCount(),
               static_cast<int32_t>(GetProcessorMHz()));
  // Fixed log tag: tests and log readers match it.
  LogText(mProcessorLogger, "MDProcessorCommon::MDProcessorCommon", kLogInfo, banner);
}

MDProcessorCommon::~MDProcessorCommon() {
  // A concrete processor stops its run in its own destructor; this is the
  // last line of defence for one that did not.
  if (GetRunState() != kRunStateNotRunning) CCommandRunner::Stop(CTaskSpec(false, umWait));
  LogPrintf(mProcessorLogger, TARNIX_FUNCTION_NAME, kLogInfo,
            "MDProcessorCommon destructed.");
  if (mPerformanceController != nullptr) {
    XDVideoPerformanceControllerPtr controller = std::move(mPerformanceController);
    controller->DecoderReleased(this);
  }
  mDefaultPictureTag.Clear();
  mProcessorLogger.Clear();
  mEmitter.Clear();
  mBitSource.Detach();
  mStatTracker.Clear();
  if (!IsTerminating()) Terminate(nullptr);
}

// ---------------------------------------------------------------------------
// Running

int32_t MDProcessorCommon::Start(bool flag, const CTaskSpec& spec) {
  return StartRunner(flag, false, spec);
}

int32_t MDProcessorCommon::StartRunner(bool runFlag, bool runFlag2, const CTaskSpec& spec) {
  // A running processor keeps the flags of its own start.
  if (GetRunState() != kRunStateNotRunning) return kCommandResultAlreadyRunning;
  mRunFlag = runFlag;
  mRunFlag2 = runFlag2;
  return CCommandRunner::Run(spec);
}

int32_t MDProcessorCommon::Stop(XDSkipOutput skip, const CTaskSpec& spec) {
  mStopSkipMode = skip;
  return CCommandRunner::Stop(spec);
}

int32_t MDProcessorCommon::PerformRun(const CCommandPtr& command) {
  return PerformRun(command, mRunFlag);
}

void MDProcessorCommon::BeginUnblock(int32_t mode) {
  const int32_t result = mBitSource.BeginUnblock(mode == umHardUnblock);
  if (static_cast<uint32_t>(result) > 1u) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mProcessorLogger, "MDProcessorCommon::BeginUnblock", kLogError,
              "Result %d attempting to unblock processor thread.", result);
  }
}

void MDProcessorCommon::EndUnblock(int32_t mode) {
  const int32_t result = mBitSource.EndUnblock(mode == umHardUnblock);
  if (static_cast<uint32_t>(result) > 1u) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(mProcessorLogger, "MDProcessorCommon::EndUnblock", kLogError,
              "Result %d completing the unblocking of the processor thread.", result);
  }
}

// ---------------------------------------------------------------------------
// Getters and immediate setters

CDeinterlaceMode MDProcessorCommon::GetDeinterlaceMode() {
  CDeinterlaceMode modes = mDeinterlaceMode;
  if (!mInhibitWeave) return modes;
  int32_t width = 0;
  int32_t height = 0;
  if (!GetPictureSize(&width, &height) || width <= 0 || height <= 0) return modes;
  const bool highDefinition = width > 720 || height > 576;
  int32_t& mode = highDefinition ? modes.mHighDefinitionMode : modes.mStandardMode;
  if (mode == kDeinterlaceWeave) mode = kDeinterlaceAdaptive;
  return modes;
}

void MDProcessorCommon::SetDefaultPictureTag(const CCountedPtr<CBitstreamTag>& tag) {
  mDefaultPictureTag = tag;
}

void MDProcessorCommon::SetPerformanceController(
    const XDVideoPerformanceControllerPtr& controller) {
  if (controller == mPerformanceController) return;
  XDVideoPerformanceControllerPtr old = std::move(mPerformanceController);
  mPerformanceController = controller;
  if (old != nullptr) old->DecoderReleased(this);
}

double MDProcessorCommon::GetPreYieldLoad() {
  return static_cast<double>(preYieldLoad) / static_cast<double>(loadTotal);
}
double MDProcessorCommon::GetYieldLoad() {
  return static_cast<double>(yieldLoad) / static_cast<double>(loadTotal);
}
double MDProcessorCommon::GetExtraLoad() {
  return static_cast<double>(extraLoad) / static_cast<double>(loadTotal);
}
double MDProcessorCommon::GetStoreLoad() {
  return static_cast<double>(storeLoad) / static_cast<double>(loadTotal);
}

int32_t MDProcessorCommon::GetStructureCount(int32_t structure) {
  return structure >= 0 && structure < 3 ? mStructureCounts[structure] : 0;
}

int32_t MDProcessorCommon::GetTypeCount(int32_t type) {
  return type >= 0 && type < 5 ? mTypeCounts[type] : 0;
}

int32_t MDProcessorCommon::GetStructureTypeCount(int32_t structure, int32_t type) {
  if (structure < 0 || structure >= 3 || type < 0 || type >= 5) return 0;
  return mStructureTypeCounts[structure][type];
}

double MDProcessorCommon::GetAverageDependencyDepth(int32_t type) {
  double sum = 0.0;
  int64_t count = 0;
  if (type >= 0) {
    if (type >= 5) return 0.0;
    sum = dependencyDepthSums[type];
    count = mTypeCounts[type];
  } else {
    for (int32_t i = 0; i < 5; ++i) {
      sum += dependencyDepthSums[i];
      count += mTypeCounts[i];
    }
  }
  return count != 0 ? sum / static_cast<double>(count) : 0.0;
}

// ---------------------------------------------------------------------------
// Command members

int32_t MDProcessorCommon::DoSetDeinterlaceMode(CCommandPtr&, const CDeinterlaceMode* mode) {
  // A null mode changes nothing stored but still tells the processor.
  if (mode != nullptr) mDeinterlaceMode = *mode;
  DeinterlaceChanged();
  return 0;
}

int32_t MDProcessorCommon::DoSetInhibitWeaveMode(CCommandPtr&, const bool* inhibit) {
  if (inhibit != nullptr && *inhibit != mInhibitWeave) {
    mInhibitWeave = *inhibit;
    DeinterlaceChanged();
  }
  return 0;
}

int32_t MDProcessorCommon::DoResetLoadStats(CCommandPtr&) {
  loadTotal = 0;
  storeLoad = 0;
  preYieldLoad = 0;
  yieldLoad = 0;
  extraLoad = 0;
  LoadStatsReset();
  return 0;
}

int32_t MDProcessorCommon::DoResetStats(CCommandPtr& command) {
  mSliceCount = 0;
  mPictureStartCount = 0;
  mFramesProcessed = 0;
  for (auto& count : mStructureCounts) count = 0;
  for (auto& count : mTypeCounts) count = 0;
  for (auto& row : mStructureTypeCounts) {
    for (auto& count : row) count = 0;
  }
  for (auto& sum : dependencyDepthSums) sum = 0.0;
  if (mStatTracker != nullptr) mStatTracker->Reset();
  StatsReset();
  return DoResetLoadStats(command);
}

int32_t MDProcessorCommon::DoFlush(CCommandPtr&, const XDSkipOutput* skip) {
  FlushPictures(skip != nullptr ? *skip : mdSkipNone);
  mSpsFailed = false;
  mNewSequence = true;
  return 0;
}

int32_t MDProcessorCommon::DoFlushCPBCommand(CCommandPtr&) { return DoFlushCPB(); }

int32_t MDProcessorCommon::DoSetOTFMode(CCommandPtr&, const CImageFormat* mode) {
  if (mode != nullptr &&
      (mode->mFormat != mOTFMode.mFormat || mode->mPlaneOrder != mOTFMode.mPlaneOrder)) {
    mOTFMode = *mode;
  }
  return 0;
}

int32_t MDProcessorCommon::DoBitsourceManagerWasResetCommand(CCommandPtr&) {
  DoBitsourceManagerWasReset();
  return 0;
}
