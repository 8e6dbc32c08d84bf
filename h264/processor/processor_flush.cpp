// H2Processor: ending a picture, flushing the decoded picture buffer, the
// command hooks and the stream-information answers.
#include <algorithm>

#include "base/system/cpu_features.h"
#include "base/tasks/task_master.h"
#include "base/text/string_builder.h"
#include "base/threads/sleep.h"
#include "h264/dpb/frame_buffer.h"
#include "h264/processor/processor.h"
#include "media/latency_probe.h"

namespace {

// Slice kinds (bit 0 P, 1 B, 2 I, 3 SP, 4 SI) of primary_pic_type 0-7.
constexpr uint32_t kPrimaryPicTypeKinds[8] = {0x04, 0x05, 0x07, 0x10, 0x18, 0x14, 0x1D, 0x1F};

// The level table shares this pair type; there idc holds a level_idc and name the level as
// printed.
struct ProfileName {
  int32_t idc;
  const char* name;
};
constexpr ProfileName kProfileNames[] = {
    {44, "CAVLC 4:4:4 Intra"}, {66, "Baseline"}, {77, "Main"},          {83, "Scalable Baseline"},
    {86, "Scalable High"},     {88, "Extended"}, {100, "High"},         {110, "High 10"},
    {122, "High 4:2:2"},       {244, "High 4:4:4"}};
// A level_idc is ten times the level: 41 reads "4.1", while 40 drops the zero and reads "4".
constexpr ProfileName kLevelNames[] = {
    {10, "1"},   {11, "1.1"}, {12, "1.2"}, {13, "1.3"}, {20, "2"}, {21, "2.1"},
    {22, "2.2"}, {30, "3"},   {31, "3.1"}, {32, "3.2"}, {40, "4"}, {41, "4.1"},
    {42, "4.2"}, {50, "5"},   {51, "5.1"}, {52, "5.2"}};

// N is deduced from the table passed in, so a new row needs no other change. The result is a
// string literal and never null: callers may keep it and must not free it.
template <size_t N>
const char* LookUpName(const ProfileName (&table)[N], int32_t idc) {
  for (const ProfileName& entry : table) {
    if (entry.idc == idc) return entry.name;
  }
  return "Unknown";
}

}  // namespace

const char* H2Processor::ProfileName(int32_t profileIdc) {
  return LookUpName(kProfileNames, profileIdc);
}

const char* H2Processor::LevelName(int32_t levelIdc) { return LookUpName(kLevelNames, levelIdc); }

// Out-of-range values, -1 for "no delimiter" among them, give the empty mask, which adds nothing
// when MergePrimaryPicType ORs it in.
uint32_t H2Processor::KindsOfPrimaryPicType(int32_t primaryPicType) {
  return (primaryPicType >= 0 && primaryPicType < 8) ? kPrimaryPicTypeKinds[primaryPicType] : 0;
}

int32_t H2Processor::WitnessedPrimaryPicType(uint32_t kinds) {
  kinds &= 0x1F;
  if (kinds == 0) return -1;
  for (int32_t type = 0; type < 8; ++type) {
    if ((kinds & ~kPrimaryPicTypeKinds[type]) == 0) return type;
  }
  // Type 7 covers all five bits, so the loop has already returned for any mask that gets here.
  return 7;
}

int32_t H2Processor::MergePrimaryPicType(int32_t declared, uint32_t kindsSeen, bool* mismatch) {
  const int32_t witnessed = WitnessedPrimaryPicType(kindsSeen);
  *mismatch = false;
  // Without a delimiter there is nothing for the slices to contradict, so no mismatch is raised.
  if (declared == -1) return witnessed;
  if (declared == witnessed) return declared;
  *mismatch = true;
  return WitnessedPrimaryPicType(kindsSeen | KindsOfPrimaryPicType(declared));
}

// Ends the open picture: primary blitter first, then the others, then the picture goes to the
// frame store. With flushing set the store is emptied as well; FlushStore asks for that and sends
// the EndFlush that matches the BeginFlush below. Without an open picture just the delimiter type
// moves on.
void H2Processor::FlushPicture(bool flushing, XDSkipOutput skip) {
  if (mCurrentPicture) {
    if (const H2FrameBuffer* ended = mCurrentPicture->frameBuffer.Get(); ended != nullptr && ended->planar) {
      ReportLatencyProbe(CLatencyProbePoint::kPictureEnded, ended->planar->mTag.Get());
    }
    bool mismatch = false;
    const uint32_t seen = mCurrentPicture->sliceTypesSeen;
    const int32_t type = MergePrimaryPicType(mPicturePrimaryPicType, seen, &mismatch);
    if (mismatch) {
      // Fixed log tag: tests and log readers match it.
      LogLine("H2Processor::FlushPicture", kLogWarning,
              "Primary pic type %d doesn't match witnessed type %d (could be lost slices.)",
              mPicturePrimaryPicType, WitnessedPrimaryPicType(seen));
    }
    uint8_t skipConversion = 0;
    bool reconstructed = false;
    D2IduroriBase* primary = Primary();
    // The slot's state tells how far the primary got. EndPicture must pair with a BeginPicture
    // that succeeded, so a dropped or failed picture skips it.
    const int32_t state = primary != nullptr ? mBlitterState[mPrimaryIndex] : kBlitterEmpty;
    if (state >= kBlitterPictureBegun) {
      const int32_t r = primary->EndPicture(mCurrentPicture, &skipConversion, type);
      const H2FrameBuffer* buffer = mCurrentPicture->frameBuffer.Get();
      const bool integrity =
          buffer != nullptr && buffer->planar &&
          buffer->planar->mFrameTraits.GetCodedPictureTraits().HasIntegrity(kIntegrityDecoded);
      if (r != 0) {
        if (integrity) {
          LogLine("H2Processor::FlushPicture", kLogError, "Error %d (%s) completing picture.", r,
                  ResultName(r));
        }
      } else {
        // A picture that was begun but had no slice accepted does not count as reconstructed, even
        // when EndPicture returns 0; it gets planes below.
        reconstructed = state > kBlitterPictureBegun;
      }
      // Back to idle, so that ProcessSliceOnBlitters lets no slice through until BeginPicture
      // succeeds again.
      mBlitterState[mPrimaryIndex] = kBlitterIdle;
    }
    if (!reconstructed && mCurrentPicture->frameBuffer && mCurrentPicture->frameBuffer->planar) {
      // Planes for a picture nobody decoded, so that output order and timing
      // go on.
      H2PlanarBuffer& planar = *mCurrentPicture->frameBuffer->planar;
      planar.AllocPlanarBuffer();
      // A picture the primary never began goes out black, not as whatever
      // earlier picture a reused buffer holds (one it began had the places
      // no slice decoded painted when its slices were done).
      if (state < kBlitterPictureBegun) planar.FillViewBlack(H2PlanarBuffer::ViewOfStructure(mCurrentPicture->structure));
    }
    // Drops the field dependencies BeginNewPicture took for this picture.
    mPictureHolds[0] = H2FieldHolds();
    mPictureHolds[1] = H2FieldHolds();
    for (int32_t i = 0; i < kMaxBlitters; ++i) {
      if (i == mPrimaryIndex || !mBlitters[i] || mBlitterState[i] < kBlitterPictureBegun) continue;
      // The skip byte of a secondary blitter is discarded; the primary's alone reaches the store.
      uint8_t ownSkip = 0;
      mBlitters[i]->EndPicture(mCurrentPicture, &ownSkip, type);
      mBlitterState[i] = kBlitterIdle;
    }
    if (flushing) {
      const int32_t code = skip;
      ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->BeginFlush(&code); });
    }
    if (mMvDump) {
      LogPrintf(mMvDump, "", kLogInfo, "P%d:", ++mMvDumpCount);
      mCurrentPicture->Print(mMvDump);
    }
    // The member is emptied before Store runs, so the processor has no open picture while the
    // store may be sending frames out.
    H2PicturePtr picture = std::move(mCurrentPicture);
    mCurrentPicture.Clear();
    // A flush outranks decoding-order output, which outranks normal reordering.
    const int32_t outputMode = flushing                 ? H2FrameStore::kOutputFlush
                               : mOutputInDecodingOrder ? H2FrameStore::kOutputImmediate
                                                        : H2FrameStore::kOutputNormal;
    // The store needs the picture's last slice. HandleSlice and HandleSps therefore clear
    // mLastSlice after the flush and not before it; the other way round the picture would be lost.
    if (mLastSlice) {
      mFrameStore->Store(picture, *mLastSlice, outputMode, &skip, skipConversion != 0);
    }
    ClearRefLists(mRefLists);
    picture.Clear();
  }
  // A delimiter is read while the picture before it is still open, so its type waits in
  // mAudPrimaryPicType. It moves over here, once the old picture has been checked against its own
  // type, and then describes the picture about to start.
  mPicturePrimaryPicType = mAudPrimaryPicType;
}

// Sends out what the decoded picture buffer holds. Before the first SPS there is nothing to send,
// and just the pending user data goes.
void H2Processor::FlushStore(XDSkipOutput skip) {
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::FlushStore", "%d: Flush store.", int32_t(GetPerfTicks()));
  if (GetSyntaxState() >= kSyntaxSps) {
    const int32_t code = skip;
    // With no open picture the store is drained directly; otherwise FlushPicture does it while
    // storing the last one. Either way the blitters see BeginFlush before and EndFlush after.
    if (!mCurrentPicture) {
      ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->BeginFlush(&code); });
      mFrameStore->BumpFrames(H2FrameStore::kOutputFlush, &skip);
      mFrameStore->EmitQueued(H2FrameStore::kOutputFlush, &skip);
    } else {
      FlushPicture(true, skip);
    }
    // Lowers the state to kSyntaxPps at most: parameter sets stay usable, but IsProgressive
    // answers false until another slice arrives. A state of kSyntaxSps is left as it is.
    SetSyntaxState(std::min<int32_t>(GetSyntaxState(), kSyntaxPps));
    // HandleSps reads this: a repeated, unchanged SPS after a flush then counts as a new sequence.
    mFlushedSinceSps = true;
    ForEachBlitter([&](int32_t, D2IduroriBase* b) { b->EndFlush(&code); });
  }
  mPendingUserData.Clear();
  mUserDataCapped = false;
}

// Returns before any text is built when no client log is attached. A null command stands for a
// stop.
void H2Processor::CommandEvent(const char* function, const char* what, const CCommandPtr& command,
                               const char* resultName, int32_t result) {
  if (!mClientEvents) return;
  CStringBuilder text;
  if (command) {
    command->Print(text);
  } else {
    text << "[Null stop command]";
  }
  LogPrintf(mClientEvents, function, kLogInfo, "%d: %s: %s, %s result = %d.",
            int32_t(GetPerfTicks()), what, text.c_str(), resultName, result);
}

int32_t H2Processor::SendCommand(const CCommandPtr& command) {
  const int32_t result = CCommandRunner::SendCommand(command);
  // Fixed log tag: tests and log readers match it.
  CommandEvent("H2Processor::SendCommand", "SendCommand", command, "send", result);
  return result;
}

int32_t H2Processor::DoPerformCommand(const CCommandPtr& command) {
  const int32_t result = CCommandRunner::DoPerformCommand(command);
  // Fixed log tag: tests and log readers match it.
  CommandEvent("H2Processor::DoPerformCommand", "DoPerformCommand", command, "perform", result);
  return result;
}

// The traits are copied when one of the compared fields differs; a difference in some other field
// does not trigger the copy. BeginNewPicture reads them, so a change takes effect with the next
// picture.
int32_t H2Processor::DoSetOTFImagingTraits(CCommandPtr&, const CPreImageTraits* traits) {
  if (traits == nullptr || traits == &mOTFImagingTraits) return 0;
  const CPreImageTraits& own = mOTFImagingTraits;
  const bool differs =
      !(traits->mOverscan == own.mOverscan) || traits->mForcedAllocWidth != own.mForcedAllocWidth ||
      traits->mForcedAllocHeight != own.mForcedAllocHeight ||
      traits->mColorSpec.mSpec != own.mColorSpec.mSpec || traits->mGeometry != own.mGeometry;
  if (differs) mOTFImagingTraits = *traits;
  return 0;
}

// Switching on sends out at once what was held back for reordering, so that no older frame follows
// a newer one. Switching off needs no such step: later pictures are simply stored in normal mode.
// A null skip mode means mdSkipNone.
int32_t H2Processor::DoSetOutputInDecodingOrder(CCommandPtr&, const bool* inDecodingOrder,
                                                const XDSkipOutput* skipMode) {
  if (inDecodingOrder == nullptr || *inDecodingOrder == mOutputInDecodingOrder) return 0;
  mOutputInDecodingOrder = *inDecodingOrder;
  if (mOutputInDecodingOrder) {
    XDSkipOutput skip = skipMode != nullptr ? *skipMode : mdSkipNone;
    mFrameStore->BumpFrames(H2FrameStore::kOutputImmediate, &skip);
    mFrameStore->EmitQueued(H2FrameStore::kOutputImmediate, &skip);
  }
  return 0;
}

// The slice mode follows at the next picture, where BeginNewPicture works the worker count out
// again.
int32_t H2Processor::DoSetMaxThreads(CCommandPtr&, const int32_t* threads) {
  if (threads == nullptr || *threads == mMaxThreads) return 0;
  mMaxThreads = *threads;
  // At least one worker: a scheduler without workers would never run the
  // blitters' tasks.
  mWorkerCount = WorkerCountFor(mMaxThreads, UsableProcessorCount());
  return mScheduler->ChangeWorkerCount(mWorkerCount, CTaskPtr());
}

// Ends the open picture without waiting for the next one's first slice. It must come after the
// picture's last slice: with mCurrentPicture gone, HandleSlice takes any further slice as the
// start of a new picture.
int32_t H2Processor::DoNudge(CCommandPtr&) {
  if (mCurrentPicture) {
    FlushPicture(false, mdSkipNone);
    PossibleBitstreamPicStart(kPicStartDelimiter);
  }
  return 0;
}

int32_t H2Processor::DoFlushCPB() {
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::DoFlushCPB", "%d: Flushed CPB.", int32_t(GetPerfTicks()));
  return mNalSource.ResetManager();
}

int32_t H2Processor::DoBitsourceManagerWasReset() {
  // Fixed log tag: tests and log readers match it.
  ClientEvent("H2Processor::DoBitsourceManagerWasReset", "%d: Bitsource manager reset.",
              int32_t(GetPerfTicks()));
  mNalSource.Invalidate();
  return 0;
}

void H2Processor::LoadStatsReset() { mScheduler->ResetLoadSums(); }

// Clears part of the counters: mPictureStartCount, mTypeCounts and mStructureCounts run on.
void H2Processor::StatsReset() {
  mBlitterBacklogSum = 0;
  std::fill(std::begin(mFullFramesByType), std::end(mFullFramesByType), 0);
  mFrameStore->ClearEmitCounters();
  ForEachBlitter([](int32_t, D2IduroriBase* b) { b->ResetStats(); });
}

// --- Stream information ---------------------------------------------------------

bool H2Processor::GetPictureSize(int32_t* width, int32_t* height) {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  if (!sps) return false;
  // The coded size in whole macroblocks, cropping not applied: 1080 lines are coded as 68 rows, so
  // 1088 is returned. GetCropping gives the rest.
  if (width != nullptr) *width = sps->widthMbs * 16;
  if (height != nullptr) *height = sps->frameHeightMbs * 16;
  return true;
}

bool H2Processor::GetCropping(int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  if (!sps) return false;
  if (left != nullptr) *left = sps->cropLeft;
  if (right != nullptr) *right = sps->cropRight;
  if (top != nullptr) *top = sps->cropTop;
  if (bottom != nullptr) *bottom = sps->cropBottom;
  return true;
}

double H2Processor::GetFrameRate() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->frameRate : 0.0;
}

double H2Processor::GetPixelAspectRatio() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->pixelAspectRatio : 0.0;
}

// Uses the first CPB entry of the HRD. The lock is needed because the run loop writes into the
// active SPS when it parses an SPS extension or a buffering period.
double H2Processor::GetBitRate() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  std::lock_guard<std::mutex> lock(mSpsLock);
  const H2HrdParameters* hrd = GetHRDParameters(sps.Get());
  return hrd != nullptr ? double(hrd->cpb[0].bitRate) : 0.0;
}

int32_t H2Processor::GetBufferSize() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  std::lock_guard<std::mutex> lock(mSpsLock);
  const H2HrdParameters* hrd = GetHRDParameters(sps.Get());
  // The CPB size is kept in bits and returned in bytes.
  return hrd != nullptr ? int32_t(uint64_t(hrd->cpb[0].cpbSize) / 8) : 0;
}

// pic_struct 0 is a frame, 7 and 8 a frame shown two or three times; 1 to 6 describe fields. The
// value comes from BeginNewPicture, hence the state check first.
bool H2Processor::IsProgressive() {
  if (GetSyntaxState() < kSyntaxSliceSeen) return false;
  const int32_t picStruct = mPicStruct.load(std::memory_order_acquire);
  return picStruct == 0 || picStruct == 7 || picStruct == 8;
}

CImageFormat H2Processor::GetNativeFormat() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  // chroma_format_idc 1 to 3 passes through; monochrome, a value out of range and a missing SPS
  // all give 0.
  const int32_t chroma = sps ? sps->chroma_format_idc : 0;
  return CImageFormat((chroma >= 1 && chroma <= 3) ? chroma : 0, 0x123);
}

CColorSpec H2Processor::GetColorSpec() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  if (!sps) return CColorSpec(kDefaultColorSpec);
  // Byte 0 holds the video format and, in its top bit, the stream's
  // full-range flag: a full-range phone stream must not read as studio range.
  return CColorSpec(sps->videoSignal[0], sps->videoSignal[1], sps->videoSignal[2], sps->videoSignal[3],
                    (sps->videoSignal[0] & 0x80u) != 0);
}

// The start-up delay in seconds. A CPB of 800000 bits at 400000 bit/s spans 180000 ticks of 90
// kHz: a stream delay of 162000 is taken as 1.8, while 200000 is rejected and the full 2.0 used,
// or 0.5 if that is the limit. The limit does not touch a delay the stream itself gives.
double H2Processor::GetInitialDelay(double limit) {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  std::lock_guard<std::mutex> lock(mSpsLock);
  const H2HrdParameters* hrd = GetHRDParameters(sps.Get());
  if (hrd == nullptr) return 0.0;
  const double rate = double(hrd->cpb[0].bitRate);
  const double size = double(hrd->cpb[0].cpbSize);
  const int32_t delay = hrd->cpb[0].initialCpbRemovalDelay;
  // Without a rate or size the longest delay accepted is 270000 ticks, three seconds.
  const double span = (rate > 0 && size > 0) ? size * 90000.0 / rate : 270000.0;
  if (delay > 0 && double(delay) <= span) return double(delay) * (1.0 / 90000.0);
  // The rate is tested first, so the division never sees a zero.
  if (rate <= 0 || size / rate <= 0) return 0.0;
  if (limit > 0) return std::min(limit, size / rate);
  return size / rate;
}

int32_t H2Processor::GetPictureLatency() {
  D2IduroriBase* primary = Primary();
  // A pipeline depth of 2 with 4 buffered frames gives 6; in decoding order the same stream gives
  // 3.
  int32_t latency = mOutputInDecodingOrder ? -1 : (primary != nullptr ? primary->GetPipelineDepth() : 0);
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  if (sps) latency += sps->max_dec_frame_buffering;
  return latency;
}

int32_t H2Processor::GetPendingPictureCount() { return mFrameStore->GetPendingOutputCount(); }

double H2Processor::GetWorkerLoad() {
  const double worker = mScheduler->GetWorkerTicks();
  // Before any worker time is counted the load reads as full, which also avoids dividing by zero.
  return worker > 0 ? mScheduler->GetBusyTicks() / worker : 1.0;
}

// Zero or negative sizes end up as 8 bits, one byte; 300000000 bytes would be 2400000000 bits and
// is cut to INT32_MAX / 2.
void H2Processor::SetMaxChunkSize(int32_t bytes) {
  // Kept in bits: the product is bounded so that it stays an int32.
  mNalSource.SetMaxBits(int32_t(std::clamp<int64_t>(int64_t(bytes) * 8, 8, INT32_MAX / 2)));
}

int32_t H2Processor::GetAbortedSliceCount() {
  D2IduroriBase* primary = Primary();
  const D2IduroriStats* stats = primary != nullptr ? primary->GetStats() : nullptr;
  return stats != nullptr ? stats->parseErrors : 0;
}

// The index is the coding type minus 1, as BeginNewPicture counts it; other indexes give 0.
int32_t H2Processor::GetProcessorTypeCount(int32_t index) {
  return (index >= 0 && index < 5) ? mFullFramesByType[index] : 0;
}

int32_t H2Processor::GetDecodedMacroblockCount() {
  D2IduroriBase* primary = Primary();
  const D2IduroriStats* stats = primary != nullptr ? primary->GetStats() : nullptr;
  return stats != nullptr ? stats->decodedMbCount : 0;
}

// Either out pointer may be null. Without an SPS the result and both names are null, otherwise
// they are static strings.
const char* H2Processor::GetFormatDescription(const char** profile, const char** level) {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  if (!sps) {
    if (profile != nullptr) *profile = nullptr;
    if (level != nullptr) *level = nullptr;
    return nullptr;
  }
  if (profile != nullptr) *profile = ProfileName(sps->profile_idc);
  if (level != nullptr) *level = LevelName(sps->level_idc);
  return "H.264";
}

int32_t H2Processor::GetActiveSpsId() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  // -1 and not 0, because 0 is a valid SPS ID.
  return sps ? sps->id : -1;
}

int32_t H2Processor::GetProfileIdc() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->profile_idc : 0;
}

int32_t H2Processor::GetLevelIdc() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->level_idc : 0;
}

bool H2Processor::GetMbAdaptiveFrameField() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->mb_adaptive_frame_field_flag : false;
}

int32_t H2Processor::GetMaxDecFrameBuffering() {
  const CCountedPtr<H2SequenceParSet> sps = GetActiveSps();
  return sps ? sps->max_dec_frame_buffering : 0;
}

// The slice type as parsed, not reduced modulo 5. 0 stands for a P slice as well as for no slice.
int32_t H2Processor::GetLastSliceKind() const { return mLastSlice ? mLastSlice->sliceType : 0; }

bool H2Processor::HasEntropyCodingPps() const {
  for (int32_t i = 0; i < mPpsList.GetCount(); ++i) {
    // Entries can be null: HandlePps empties the slot of a set it refuses.
    if (mPpsList[i] && mPpsList[i]->entropy_coding_mode_flag) return true;
  }
  return false;
}
