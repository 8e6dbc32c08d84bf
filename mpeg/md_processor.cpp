/*
 * Runs an MPEG-1/2 video decoding loop: it finds start codes in the bit source, parses headers
 * into chained sequence, group and picture records, and hands slices to the slice sequence, which
 * writes into buffers taken from the buffer store. mState gates which codes are acted on, and a
 * start code read ahead waits in mPendingStartCode. A picture's buffers are prepared at its first
 * slice, and FlushPicture passes them to the store once its slices are finished, so it has to run
 * before a new header overwrites the records. The remaining methods apply settings between steps
 * of the loop or report stream properties and statistics.
 */
#include "mpeg/md_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/objects/result.h"
#include "base/system/cpu_features.h"
#include "base/tasks/task_master.h"
#include "base/text/string_builder.h"
#include "codec/bit_source_search.h"
#include "media/bitstream_tag.h"
#include "mpeg/md_slice_context.h"
#include "mpeg/md_slice_targets.h"

namespace {

// Log passes this name with its messages, including those that come from methods other than the
// run loop.
constexpr const char* kRunFunction = "MDProcessor::PerformRun";

constexpr uint32_t kPictureStartCode = 0x100;
constexpr uint32_t kFirstSliceCode = 0x101;
constexpr uint32_t kLastSliceCode = 0x1AF;
constexpr uint32_t kUserDataCode = 0x1B2;
constexpr uint32_t kSequenceHeaderCode = 0x1B3;
constexpr uint32_t kGroupStartCode = 0x1B8;
// Extension start codes as the start-code search gives them: 0x200 plus
// the identifier.
constexpr uint32_t kSequenceExtension = 0x201;
constexpr uint32_t kSequenceDisplayExtension = 0x202;
constexpr uint32_t kQuantMatrixExtension = 0x203;
constexpr uint32_t kPictureCodingExtension = 0x208;

// The range is inclusive: 0x101 and 0x1AF are slices, while the picture start 0x100 and user data
// 0x1B2 are not.
bool IsSliceCode(uint32_t code) { return code >= kFirstSliceCode && code <= kLastSliceCode; }

}  // namespace

// Takes a private copy of the bytes and adds a zero after them that length does not count: 14
// bytes give a length of 14 in an allocation of 15. The count must not be negative, as it is
// converted to size_t for the allocation and the copy.
MDBitstreamUserItem::MDBitstreamUserItem(const uint8_t* bytes, int32_t count)
    : data(new uint8_t[size_t(count) + 1]), length(count) {
  std::memcpy(data, bytes, size_t(count));
  data[count] = 0;
}

MDBitstreamUserItem::~MDBitstreamUserItem() { delete[] data; }

MDProcessor::MDProcessor(const CBitSourceManagerPtr& manager, const XDVideoEmitterPtr& emitter,
                         const CRelayLoggerPtr& logger, CImageFormat otfMode, const CDeinterlaceMode* deinterlace,
                         const CPreImageTraits* traits, uint8_t storeOption, int32_t contentMapInterval,
                         uint8_t topBandFill, int32_t maxThreads, uint8_t horizontalPadding, uint8_t verticalPadding,
                         int32_t decodeOptions, int32_t tolerance, const char* threadName, const char* workerName)
    : MDProcessorCommon(manager, emitter, logger, otfMode, deinterlace, traits, maxThreads, horizontalPadding,
                        verticalPadding, decodeOptions, threadName),
      mSliceContext(logger),
      mSliceSequence(&mSliceContext, logger, workerName != nullptr ? workerName : kDefaultWorkerName, topBandFill != 0),
      mStoreOption(storeOption),
      mHorizontalPadding(horizontalPadding),
      mVerticalPadding(verticalPadding),
      mTolerance(tolerance),
      mContentMapInterval(contentMapInterval),
      mWorkerName(workerName != nullptr ? workerName : kDefaultWorkerName) {
  mSequence.colorSpec = CColorSpec(kDefaultColorSpec);
  // The records are linked once, slice header to picture to group to sequence, and parsing later
  // refills them in place. The links point at members of this object, so a memberwise copy would
  // still point into the first one.
  mGroup.sequence = &mSequence;
  mPicture.group = &mGroup;
  mSliceHeader.picture = &mPicture;
  // Starts with targets that name no picture, so a FlushPicture before the first PrepareBuffers
  // finds no destination buffer and emits nothing.
  MDBuildDecodeTargets(&mTargets, 0, MDReferenceFields(), nullptr);
  mTargets.mTargetWord = 0;
}

MDProcessor::~MDProcessor() {
  // The loop uses the buffer store in its passes, so it is stopped before the store is released.
  // Naming the base class makes this a direct, non-virtual call.
  if (GetRunState() != kRunStateNotRunning) MDProcessorCommon::Stop(mdSkipAll, CTaskSpec(false, umHardUnblock));
  mBufferStore.reset();
  mPictureUserData = nullptr;
}

void MDProcessor::Log(LogLevel level, const char* format, ...) {
  if (!mProcessorLogger) return;
  va_list args;
  va_start(args, format);
  LogPrintfV(mProcessorLogger.Get(), kRunFunction, level, format, args);
  va_end(args);
}

// Slot 0 holds the standard-definition mode and slot 1 the high-definition mode; the store and the
// slice context receive the pair in this order.
void MDProcessor::DeinterlaceModes(int32_t modes[2]) {
  const CDeinterlaceMode mode = GetEffectiveDeinterlaceMode();
  modes[0] = mode.mStandardMode;
  modes[1] = mode.mHighDefinitionMode;
}

// --- Run loop -------------------------------------------------------------------

int32_t MDProcessor::PerformRun(const CCommandPtr&, bool) {
  Log(kLogInfo, "MDProcessor running.");
  SetRunning(true);
  if (mPerformanceController) mPerformanceController->RunStarted();
  XDSkipOutput reason = mdSkipNone;
  int32_t result = 0;
  try {
    // mState steers each pass: 0 means no usable sequence header, 1 a known sequence, 2 an MPEG-2
    // picture header still waiting for its coding extension, 3 complete picture headers, and 4 a
    // picture whose buffers are prepared. Slices matter from 3 upwards; below that they reach
    // HandleHeader, whose default case ignores them.
    for (;;) {
      const int64_t t0 = GetPerfTicks();
      if (mPerformanceController && mPerformanceController->ShouldAbort()) {
        reason = mdSkipAll;
        break;
      }
      const int64_t t1 = GetPerfTicks();
      bool end = false;
      for (;;) {
        // Yielding comes before the search, so commands are handled between codes. Results other
        // than a thread exit are logged and the loop carries on.
        const int32_t polled = RunLoopYield(0, 0);
        if (polled == kTaskResultThreadExit) {
          Log(kLogInfo, "MDProcessor received a quit command.");
          reason = mStopSkipMode;
          result = polled;
          end = true;
          break;
        }
        if (polled != 0) Log(kLogInfo, "MDProcessor got error %d (%s) from yielding.", polled, ResultName(polled));
        // Searches just when nothing is pending, because CollectUserData and DecodeSliceSequence
        // may already have read the next code. A second search would skip it.
        if (mPendingStartCode == 0) mPendingStartCode = UBitSource::NextStartCode(mBitSource, false);
        if (mPendingStartCode != 0) break;
        // A search that returns zero is either an interrupted wait or the end of input. With an
        // unblock request the loop goes back to yield, so that the waiting command can run;
        // otherwise the input has ended.
        if (IsUnblockRequested()) continue;
        Log(kLogInfo, "MDProcessor reached input EOF.");
        end = true;
        break;
      }
      const int64_t t2 = GetPerfTicks();
      if (end) break;

      const uint32_t code = mPendingStartCode;
      if (!IsSliceCode(code) || mState < 3) {
        // Cleared before the call, not after it: CollectUserData stores the code that follows its
        // block here, and clearing it later would lose that header.
        mPendingStartCode = 0;
        HandleHeader(code);
      } else {
        // State 3 means this is the picture's first slice. BeginPicture moves to state 4, so later
        // slices of the same picture skip the preparation.
        if (mState == 3) BeginPicture();
        const MDPictureBuffer* destination = Destination();
        if (destination != nullptr &&
            (destination->mFrameTraits.GetCodedPictureTraits().GetIntegrityBits() & kIntegrityDecoded) != 0) {
          DecodeSliceSequence();
        } else {
          // The picture is not decoded: its slices are passed over.
          mPendingStartCode = 0;
        }
      }

      const int64_t now = GetPerfTicks();
      // The pass is split at t1 and t2: up to t1 is the abort check, t1 to t2 is yielding and
      // searching, and loadTotal spans the whole pass, decoding included. A pass that ends the
      // loop is not added.
      preYieldLoad += uint64_t(t1 - t0);
      yieldLoad += uint64_t(t2 - t1);
      loadTotal += uint64_t(now - t0);
      if (mBufferStore) {
        storeLoad += uint64_t(mBufferStore->TakeEmitTicks());
        mFramesProcessed += mBufferStore->TakeEmitCount();
      }
    }
  } catch (...) {
    // Nothing is flushed on this path. The exception goes on to the caller unless the run state is
    // kRunStateInternal, in which case it becomes a result code.
    Log(kLogError, "Exception leaking from Run().");
    SetRunning(false);
    if (GetRunState() != kRunStateInternal) throw;
    return kCommandResultRunException;
  }
  // The reason is passed by address, and the flushes below use whatever value it holds after this
  // call.
  if (mPerformanceController) mPerformanceController->RunEnding(&reason);
  FlushPicture(int32_t(reason));
  // The current picture goes to the store before the store itself is flushed, so that it is
  // included. Calling FlushPicture again is harmless, since the first call left the targets
  // without a picture.
  if (!mRunFlag && mBufferStore) {
    FlushPicture(int32_t(reason));
    mBufferStore->FlushBuffers(2, int32_t(reason));
  }
  if (mBufferStore) mFramesProcessed += mBufferStore->TakeEmitCount();
  if (mPerformanceController) mPerformanceController->RunEnded();
  SetRunning(false);
  return result;
}

void MDProcessor::HandleHeader(uint32_t code) {
  switch (code) {
    case kPictureStartCode:
      HandlePictureStart();
      break;
    case kUserDataCode: {
      MDBitstreamUserItem* item = nullptr;
      // In state 1 the block belongs to the sequence or group level and goes straight to the
      // emitter. In state 3 it belongs to the coming MPEG-2 picture and is gathered until
      // BeginPicture hands it to the store. Otherwise the block is left unread and the next search
      // runs past it.
      const bool wanted = (mState == 1 && mEmitter) || (mState == 3 && mSequence.mpeg2 != 0);
      if (wanted) item = CollectUserData();
      if (item == nullptr) break;
      if (mState == 1) {
        CCountedPtr<MDUserData> data(new MDUserData());
        data->Append(item);
        mEmitter->EmitterHookD(CCountedPtr<CCountedObject>(data.Get()));
      } else {
        if (!mPictureUserData) mPictureUserData = new MDUserData();
        mPictureUserData->Append(item);
      }
      break;
    }
    case kSequenceHeaderCode:
      HandleSequenceHeader();
      break;
    case kGroupStartCode: {
      // The 32-bit start code has already been read, so its first bit lies 32 back: a position of
      // 832 after the code gives 800.
      const int64_t position = mBitSource.GetBitPosition() - 32;
      mBitSource.CommitWholeBytes();
      FlushPicture(0);
      if (mState >= 1 && ParseGroupOfPictures(&mGroup, &mBitSource)) {
        // A sequence header just before the group has already set the position, and that earlier
        // one is kept. HandlePictureStart resets it to -1 once a picture has used it, so a group
        // without a sequence header records its own.
        if (mSequenceStart < 0) mSequenceStart = position;
        mState = 1;
      }
      break;
    }
    case kSequenceExtension:
      // Accepted just between the sequence header and the next picture header. If it fails, state
      // 0 makes the loop ignore groups, pictures and slices until another sequence header parses.
      if (mState != 1) break;
      // The extension widens the coded size: the kernels' limits are
      // checked against the size the pictures will have.
      if (ParseSequenceExtension(&mSequence, &mBitSource) && MDSequenceFitsKernels(mSequence)) {
        mSequenceChanged = true;
        mSliceSequence.UpdateSliceLimits(&mSequence);
      } else {
        mState = 0;
      }
      break;
    case kSequenceDisplayExtension:
      if (mState == 1) ParseSequenceDisplayExtension(&mSequence, &mBitSource, mTolerance);
      break;
    case kQuantMatrixExtension:
      if (mState == 2 || mState == 3) ParseQuantMatrixExtension(&mSequence, &mBitSource);
      break;
    case kPictureCodingExtension:
      // Success completes the headers and lets slices through. Failure drops back to state 1, so
      // the slices of this picture are ignored.
      if (mState == 2) mState = ParsePictureCodingExtension(&mPicture, &mBitSource, mTolerance) ? 3 : 1;
      break;
    default:
      break;
  }
}

void MDProcessor::HandlePictureStart() {
  mBitSource.CommitWholeBytes();
  // The previous picture is finished first, because the parse below overwrites mPicture, and the
  // emit in FlushPicture still reads furthestMacroblock, which is reset further down.
  FlushPicture(0);
  if (mState < 1) return;
  // State 1 is set before parsing, so each early return below leaves a state in which this
  // picture's slices are ignored.
  mState = 1;
  // HandleSequenceHeader may already have announced this picture to the controller. The flag
  // prevents a second announcement and is good for one picture.
  if (!mPictureStartNotified && mPerformanceController) mPerformanceController->BitstreamPictureStart();
  mPictureStartNotified = false;
  if (!ParsePictureHeader(&mPicture, &mBitSource, mSequenceStart)) return;
  // A picture type the kernels do not decode (D pictures, reserved values)
  // is not prepared: its slices are passed over.
  const int32_t type = mPicture.GetCodingType();
  if (type < kMDPictureI || type > kMDPictureB) return;
  mSequenceStart = -1;
  // An MPEG-2 picture must still deliver its coding extension before slices count; an MPEG-1
  // picture has none and is ready at once.
  mState = mSequence.mpeg2 != 0 ? 2 : 3;
  mSliceSequence.GetStatistics().furthestMacroblock = 0;
  ++mPictureStartCount;
}

void MDProcessor::HandleSequenceHeader() {
  const int64_t position = mBitSource.GetBitPosition() - 32;
  mBitSource.CommitWholeBytes();
  FlushPicture(0);
  // The old sequence becomes invalid before the record is overwritten, so a failed parse leaves
  // state 0 rather than a half-filled sequence that looks usable.
  mState = 0;
  // Pictures the kernels cannot address are refused with the header.
  const bool parsed = ParseSequenceHeader(&mSequence, &mBitSource, mTolerance) && MDSequenceFitsKernels(mSequence);
  if (parsed) {
    mSequenceStart = position;
    mState = 1;
    mSequenceChanged = true;
    mSliceSequence.UpdateSliceLimits(&mSequence);
  }
  // The controller is asked even when parsing failed, but its answer can merely refuse a parsed
  // header, never rescue a bad one.
  const bool accepted = mPerformanceController ? mPerformanceController->AcceptSequence(parsed) : parsed;
  if (parsed && !accepted) {
    Log(kLogInfo, "MD sequence header artificially failed.");
    mState = 0;
  }
  if (mState == 1 && mPerformanceController) {
    mPerformanceController->BitstreamPictureStart();
    mPictureStartNotified = true;
  }
}

// Reads the block up to the next 00 00 01 prefix and returns it with that start code's four bytes
// appended, or null if the input ends or the block is too long. The caller takes ownership. Except
// at the end of input, the following code is left in mPendingStartCode, even when the block is
// dropped.
MDBitstreamUserItem* MDProcessor::CollectUserData() {
  std::vector<uint8_t> bytes;
  bool tooLong = false;
  for (;;) {
    if (mBitSource.EnsureBits(32) < 24) {
      // The input ended inside the block: nothing follows to make pending.
      return nullptr;
    }
    if (mBitSource.PeekBits(24) == 1) break;
    const uint8_t byte = uint8_t(mBitSource.ReadBits(8));
    if (bytes.size() < size_t(kMaxUserDataBytes)) {
      bytes.push_back(byte);
    } else {
      // An oversized block is still read to its end, without storing more, so that the search
      // resumes at the next start code and memory use stays bounded.
      tooLong = true;
    }
  }
  // The next start code's four bytes go with the block.
  uint8_t code[4] = {0, 0, 1, 0};
  if (mBitSource.EnsureBits(32) >= 32) {
    // Looks at the code's last byte, 24 bits ahead, and restores the offset, so the search below
    // still finds the whole start code. With fewer than 32 bits left that byte stays 0.
    const int32_t saved = mBitSource.bitOffset;
    mBitSource.bitOffset += 24;
    code[3] = uint8_t(mBitSource.PeekBits(8));
    mBitSource.bitOffset = saved;
  }
  mPendingStartCode = UBitSource::NextStartCode(mBitSource, false);
  const size_t count = bytes.size() + 4;
  // The four appended bytes count towards the limit, so the payload may be at most
  // kMaxUserDataBytes - 4.
  if (tooLong || count > size_t(kMaxUserDataBytes)) return nullptr;
  bytes.insert(bytes.end(), code, code + 4);
  return new MDBitstreamUserItem(bytes.data(), int32_t(bytes.size()));
}

void MDProcessor::SetUpBufferStore() {
  // The first round builds or reuses a store and then lets the controllers react. If they leave
  // mOTFMode different from the store's format, the second round checks the fit again and can
  // rebuild. Two rounds are the limit, so controllers that keep changing the format cannot loop
  // forever.
  for (int32_t round = 0; round < 2; ++round) {
    if (!mBufferStore || !mBufferStore->Fits(mSequence, mOTFMode)) {
      if (mBufferStore) {
        // The old store is emptied and its emitted frames are counted before it is destroyed;
        // afterwards neither the pictures nor the count could be had from it.
        FlushPicture(0);
        mBufferStore->FlushBuffers(2, 0);
        mFramesProcessed += mBufferStore->TakeEmitCount();
        mBufferStore.reset();
      }
      CPreImageTraits pictureTraits;
      pictureTraits.mColorSpec = mSequence.colorSpec;
      pictureTraits.mGeometry = 0x100;
      int32_t modes[2];
      DeinterlaceModes(modes);
      mBufferStore = std::make_unique<MDBufferStore>(
          mSequence.chromaFormat, mSequence.width, mSequence.height, mSequence.pelAspectRatio,
          mSequence.progressiveSequence != 0, mStatTracker, mEmitter, mOTFMode, pictureTraits, mOTFImagingTraits,
          modes, mStoreOption, mHorizontalPadding != 0, mVerticalPadding != 0, mProcessorLogger);
    } else {
      mBufferStore->SetOTFImagingTraits(mOTFImagingTraits);
    }
    int32_t modes[2];
    DeinterlaceModes(modes);
    mBufferStore->SetDeinterlaceModes(modes);
    mBufferStore->SetDecodingOrder(mOutputInDecodingOrder);
    if (!mPerformanceController && mOverscanController == nullptr) return;
    // The controllers may change the output format.
    if (mPerformanceController) mPerformanceController->SequenceChanged();
    if (mOverscanController != nullptr) mOverscanController->Update();
    const CImageFormat& otf = mBufferStore->GetOTFFormat();
    if (otf.mFormat == mOTFMode.mFormat && otf.mPlaneOrder == mOTFMode.mPlaneOrder) {
      mBufferStore->SetDeinterlaceModes(modes);
      mBufferStore->SetOTFImagingTraits(mOTFImagingTraits);
      return;
    }
  }
}

void MDProcessor::BeginPicture() {
  if (mSequenceChanged || !mBufferStore) {
    SetUpBufferStore();
    mSequenceChanged = false;
  }
  const int32_t type = mPicture.GetCodingType();
  if (type == kMDPictureI || type == kMDPictureP) {
    if (mPerformanceController) mPerformanceController->ApplyChanges();
    if (mOverscanController != nullptr) mOverscanController->OnReferencePicture();
    if (mEmitter) mEmitter->ApplyEmitterChanges(this);
  }
  MDSliceStatistics& slices = mSliceSequence.GetStatistics();
  // The slice statistics still describe the previous picture, which is why its time and size are
  // added here, at the start of the next one. The sums of squares and products let PrintStats work
  // out deviations and a regression without keeping single samples.
  if (mPreviousPictureType >= 0 && mPreviousPictureType < 4) {
    TypeStats& stats = mPictureTypeStats[mPreviousPictureType];
    const double duration = double(slices.pictureNanoseconds);
    const double size = double(slices.pictureBits) / 8.0;
    stats.durationSum += slices.pictureNanoseconds;
    stats.durationSquares += duration * duration;
    stats.sizeSum += size;
    stats.sizeSquares += size * size;
    stats.durationTimesSize += duration * size;
  }
  slices.pictureNanoseconds = 0;
  slices.pictureBits = 0;
  // Stored as an index from zero, so a P picture of type 2 uses slot 1. A value of -1, as set by
  // StatsReset, means there is no picture to add.
  mPreviousPictureType = type - 1;

  CCountedPtr<CBitstreamTag> tag;
  {
    const CCountedPtr<CCountedObject> ref = mBitSource.GetExternalRefAt(0);
    // The cast gives null both for no reference and for an object of another type, and then the
    // default tag is used. When both exist the bitstream's tag wins, with a warning.
    tag = dynamic_cast<CBitstreamTag*>(ref.Get());
  }
  if (!tag) {
    tag = mDefaultPictureTag;
  } else if (mDefaultPictureTag) {
    Log(kLogWarning, "MD has both a pre-set external ref and a bitstream tag!");
  }

  uint16_t depth = 0;
  // The picture's integrity and depth come from the state of its references and must be in its
  // traits before PrepareBuffers receives the picture.
  const uint32_t integrity = mBufferStore->GetReferenceIntegrity(mPicture, &depth);
  mPicture.traits.SetIntegrityBits(integrity);
  mPicture.traits.SetDependencyDepth(depth);
  mPicture.traits.SetID(mPictureStartCount);

  CCountedPtr<CBitstreamTag> reported;
  mBufferStore->PrepareBuffers(&mTargets, mPicture, &tag, &mPictureUserData, &reported);

  const int32_t structure = mPicture.GetStructure();
  if (structure >= 1 && structure <= 3) ++mStructureCounts[structure - 1];
  if (type >= 1 && type <= 4) {
    ++mTypeCounts[type - 1];
    if (structure >= 1 && structure <= 3) ++mStructureTypeCounts[structure - 1][type - 1];
    dependencyDepthSums[type - 1] += double(depth);
  }

  int32_t modes[2];
  DeinterlaceModes(modes);
  MDPictureBuffer* destination = Destination();
  const MDSequenceHeader& sequence = mSequence;
  // Worked out anew for each picture, so a new thread limit, output format, size or deinterlace
  // mode takes effect here, before the slice context is told whether several workers will run.
  mWorkerCount = MDSliceWorkerCount(mMaxThreads, GetProcessorCount(), mOTFMode.mFormat != 0, mTargets.mTargetWord,
                                    sequence.GetCodedWidth(), sequence.GetCodedHeight(), modes);
  mSliceSequence.SetWorkerCount(mWorkerCount);
  // PreparePicture stands first in the condition because it has to run even without a destination.
  // Clearing the decoded bit makes PerformRun pass over the slices of this picture.
  if (!mSliceContext.PreparePicture(mPicture, mTargets, modes, mWorkerCount > 1) && destination != nullptr) {
    // Without planes the kernels can write, nothing of the picture is
    // decoded: the kernel record would not match it.
    destination->mFrameTraits.ClearIntegrityFlags(kIntegrityDecoded);
  }
  mState = 4;
  mContentMapPicture = type == kMDPictureI && mContentMapInterval != 0 &&
                       mPictureStartCount >= mNextContentMapPicture;

  // Asked last, when the traits and the destination are filled in. A discarded picture keeps its
  // buffers but loses its integrity bits, so its slices are passed over.
  if (mPerformanceController && destination != nullptr &&
      mPerformanceController->ShouldDiscardPicture(destination->mFrameTraits, reported, type <= kMDPictureP ? 1 : 0,
                                                   destination)) {
    mPicture.traits.SetIntegrityBits(0);
    destination->mFrameTraits.ClearIntegrityFlags(kIntegrityAll);
  }
  mPictureUserData = nullptr;
}

void MDProcessor::DecodeSliceSequence() {
  MDSliceRun run;
  run.reader = &mBitSource;
  run.picture = &mPicture;
  run.tolerance = mTolerance;
  run.contentMap = mContentMapPicture && mBufferStore ? mBufferStore->GetContentMap() : nullptr;
  run.destinationTraits = Destination() != nullptr ? &Destination()->mFrameTraits : nullptr;
  const uint32_t code = mPendingStartCode;
  // Cleared first so that an exception from the slice sequence does not leave a consumed code
  // pending. The returned code is the next one for the loop to handle.
  mPendingStartCode = 0;
  mPendingStartCode = mSliceSequence.ProcessSliceSequence(code, run);
  CountSlices();
}

void MDProcessor::CountSlices() {
  // Slices are counted as they are retired, the last ones of a picture at
  // its flush.
  const int32_t counted = mSliceSequence.GetStatistics().slices;
  // The statistic is a running total, so just the growth is added: going from 68 to 102 adds 34.
  mSliceCount += counted - mCountedSlices;
  mCountedSlices = counted;
}

// Ends the current picture, if there is one, and may be called in any state. The order matters:
// slices are finished first, then the content map they filled is tested, and then the buffers are
// emitted. State 2 is left as it is, while 3 and 4 return to 1.
void MDProcessor::FlushPicture(int32_t emitMode) {
  if (mState == 4) {
    mSliceSequence.FlushPicture();
    CountSlices();
  }
  if (mContentMapPicture) {
    mContentMapPicture = false;
    mNextContentMapPicture += mContentMapInterval;
    if (mOverscanController != nullptr) mOverscanController->TestContentMap();
  }
  if (mBufferStore && mTargets.mDestBuffer != nullptr) {
    const bool noOTFOutput = (mSliceContext.mPictureFlags & kMDFlagNoDirectOutput) != 0;
    mBufferStore->EmitCachedBuffers(mTargets, noOTFOutput, emitMode,
                                    mSliceSequence.GetStatistics().furthestMacroblock);
  }
  // The targets name a picture that has been handed to the store: a second
  // flush before the next picture must not hand it over again.
  MDBuildDecodeTargets(&mTargets, 0, MDReferenceFields(), nullptr);
  if (mState == 3 || mState == 4) mState = 1;
  mPictureUserData = nullptr;
}

// --- Hooks ------------------------------------------------------------------------

int32_t MDProcessor::DoSetOTFImagingTraits(CCommandPtr&, const CPreImageTraits* traits) {
  // Returns early for null, for the object's own traits and for equal fields, so the store is not
  // bothered with unchanged settings.
  if (traits == nullptr || traits == &mOTFImagingTraits) return 0;
  const CPreImageTraits& own = mOTFImagingTraits;
  const bool differs = !(traits->mOverscan == own.mOverscan) || traits->mForcedAllocWidth != own.mForcedAllocWidth ||
                       traits->mForcedAllocHeight != own.mForcedAllocHeight ||
                       traits->mColorSpec.mSpec != own.mColorSpec.mSpec || traits->mGeometry != own.mGeometry;
  if (!differs) return 0;
  mOTFImagingTraits = *traits;
  if (mBufferStore) mBufferStore->SetOTFImagingTraits(mOTFImagingTraits);
  return 0;
}

int32_t MDProcessor::DoSetOutputInDecodingOrder(CCommandPtr&, const bool* inDecodingOrder, const XDSkipOutput* skip) {
  if (inDecodingOrder == nullptr) return 0;
  // Pictures held back for reordering need flushing just on the change from off to on. Repeating
  // the current setting or turning it off flushes nothing.
  const bool turnsOn = *inDecodingOrder && !mOutputInDecodingOrder;
  mOutputInDecodingOrder = *inDecodingOrder;
  if (!mBufferStore) return 0;
  mBufferStore->SetDecodingOrder(mOutputInDecodingOrder);
  if (turnsOn) mBufferStore->FlushBuffers(1, skip != nullptr ? int32_t(*skip) : 0);
  return 0;
}

int32_t MDProcessor::DoSetMaxThreads(CCommandPtr&, const int32_t* threads) {
  // Takes effect at the next BeginPicture, which recomputes the worker count; a picture in
  // progress keeps its workers.
  if (threads != nullptr) mMaxThreads = *threads;
  return 0;
}

int32_t MDProcessor::DoNudge(CCommandPtr&) {
  mBitSource.CommitWholeBytes();
  // Afterwards the state is below 3, so remaining slices of the interrupted picture are ignored
  // until new picture headers arrive.
  FlushPicture(0);
  return 0;
}

void MDProcessor::DeinterlaceChanged() {
  // Without a store nothing is lost, since SetUpBufferStore fetches the modes itself.
  if (!mBufferStore) return;
  int32_t modes[2];
  DeinterlaceModes(modes);
  mBufferStore->SetDeinterlaceModes(modes);
}

void MDProcessor::FlushPictures(XDSkipOutput skip) {
  // The current picture must enter the store first, or the store's flush would miss it.
  FlushPicture(int32_t(skip));
  if (mBufferStore) mBufferStore->FlushBuffers(2, int32_t(skip));
}

int32_t MDProcessor::DoFlushCPB() {
  // The pending code was read from the data being thrown away and must not be matched with what
  // comes next.
  mPendingStartCode = 0;
  return mBitSource.ResetManager();
}

int32_t MDProcessor::DoBitsourceManagerWasReset() {
  mBitSource.Invalidate();
  mPendingStartCode = 0;
  return 0;
}

void MDProcessor::StatsReset() {
  // Keeps the picture in progress from being added to the sums cleared below.
  mPreviousPictureType = -1;
  MDSliceStatistics& slices = mSliceSequence.GetStatistics();
  slices.pictureBits = 0;
  slices.abortedSlices = 0;
  slices.sliceNanoseconds = 0;
  mNextContentMapPicture = 0;
  for (TypeStats& stats : mPictureTypeStats) stats = TypeStats();
  mSliceContext.Clear();
}

void MDProcessor::SetContentMapInterval(int32_t interval) {
  mContentMapInterval = interval;
  if (interval != 0) mNextContentMapPicture = mPictureStartCount;
}

void MDProcessor::RestartMatteDetection() {
  if (mBufferStore) mBufferStore->ClearContentMap();
  mNextContentMapPicture = mPictureStartCount;
}

void MDProcessor::SetMaxChunkSize(int32_t bytes) {
  // Negative sizes become 0, and the sequence is passed on just while its contents are valid.
  mSliceSequence.SetMaxChunkBytes(std::max(bytes, 0), mState >= 1 ? &mSequence : nullptr);
}

// --- Stream information -----------------------------------------------------------

bool MDProcessor::GetPictureSize(int32_t* width, int32_t* height) {
  if (mState < 1) return false;
  if (width != nullptr) *width = mSequence.width;
  if (height != nullptr) *height = mSequence.height;
  return true;
}

bool MDProcessor::GetCropping(int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
  if (mState < 1) return false;
  // Cropping is taken wholly from the right and bottom: a width of 720 with a display width of 704
  // gives 16 on the right. A display size of 0 counts as not given, and one larger than the
  // picture gives 0.
  const int32_t r = mSequence.displayWidth != 0 ? mSequence.width - mSequence.displayWidth : 0;
  const int32_t b = mSequence.displayHeight != 0 ? mSequence.height - mSequence.displayHeight : 0;
  if (left != nullptr) *left = 0;
  if (top != nullptr) *top = 0;
  if (right != nullptr) *right = std::max(r, 0);
  if (bottom != nullptr) *bottom = std::max(b, 0);
  return true;
}

double MDProcessor::GetFrameRate() { return mState >= 1 ? mSequence.frameRate : 0.0; }
double MDProcessor::GetPixelAspectRatio() { return mState >= 1 ? mSequence.pelAspectRatio : 0.0; }
double MDProcessor::GetBitRate() { return mState >= 1 ? mSequence.bitRate : 0.0; }

int32_t MDProcessor::GetBufferSize() {
  // Adds room for one slice of maximum size, converted from bits to bytes, to the stream's VBV
  // buffer.
  return mState >= 1 ? mSequence.GetVBVBufferBytes() + mSliceSequence.GetMaxSliceBits() / 8 : 0;
}

bool MDProcessor::IsProgressive() { return mState >= 1 && mSequence.progressiveSequence != 0; }

CImageFormat MDProcessor::GetNativeFormat() {
  if (mState < 1) return CImageFormat(0, 0x123);
  const int32_t c = mSequence.chromaFormat;
  return CImageFormat(c >= 1 && c <= 3 ? c : 0, 0x123);
}

CColorSpec MDProcessor::GetColorSpec() {
  return mState >= 1 ? mSequence.colorSpec : CColorSpec(kDefaultColorSpec);
}

double MDProcessor::GetInitialDelay(double wanted) {
  if (mState < 1) return 0.0;
  // The VBV delay counts 90 kHz ticks, so 45000 means 0.5 seconds, and 0xFFFF means that no delay
  // is given. This branch does not look at the wanted value.
  if (mState >= 3 && mPicture.traits.mVBVDelay != 0xFFFF) return double(mPicture.traits.mVBVDelay) / 90000.0;
  const double rate = mSequence.bitRate;
  if (rate <= 0) return 0.0;
  // Time to fill the buffer at the stream's bit rate: 250000 bytes at 4000000 bits per second take
  // 0.5 seconds. A positive wanted value can shorten this but not lengthen it.
  const double d = double(GetBufferSize()) * 8.0 / rate;
  return wanted > 0 && wanted < d ? wanted : d;
}

int32_t MDProcessor::GetPendingPictureCount() { return mBufferStore && mBufferStore->HasPendingOutput() ? 1 : 0; }

int32_t MDProcessor::GetProcessorTypeCount(int32_t index) {
  return mBufferStore ? mBufferStore->GetPreparedCount(index) : 0;
}

void MDProcessor::DescribeProfileAndLevel(bool mpeg2, int32_t pl, const char** codec, const char** profile,
                                          const char** level) {
  if (!mpeg2) {
    *codec = "MPEG-1";
    *profile = "Main";
    *level = "Main";
    return;
  }
  *codec = "MPEG-2";
  // These values have bit 7 set and do not split into profile and level fields, so they are
  // matched first. Split like the others, 133 would give profile 0 and level 5, both "Unknown".
  switch (pl & 0xFF) {
    case 130: *profile = "4:2:2"; *level = "High"; return;
    case 133: *profile = "4:2:2"; *level = "Main"; return;
    case 138: *profile = "Multi-view"; *level = "High"; return;
    case 139: *profile = "Multi-view"; *level = "High 1440"; return;
    case 141: *profile = "Multi-view"; *level = "Main"; return;
    case 142: *profile = "Multi-view"; *level = "Low"; return;
    default: break;
  }
  static const char* const kProfiles[8] = {"Unknown", "High", "Spatially Scalable", "SNR Scalable",
                                           "Main",    "Simple", "Unknown", "Unknown"};
  *profile = kProfiles[(pl >> 4) & 7];
  switch (pl & 15) {
    case 4: *level = "High"; break;
    case 6: *level = "High 1440"; break;
    case 8: *level = "Main"; break;
    case 10: *level = "Low"; break;
    default: *level = "Unknown"; break;
  }
}

const char* MDProcessor::GetFormatDescription(const char** profile, const char** level) {
  const char* codec = nullptr;
  const char* p = nullptr;
  const char* l = nullptr;
  // Before a sequence is known the codec, profile and level are all null, and callers have to
  // expect that.
  if (mState >= 1) DescribeProfileAndLevel(mSequence.mpeg2 != 0, mSequence.profileAndLevel, &codec, &p, &l);
  if (profile != nullptr) *profile = p;
  if (level != nullptr) *level = l;
  return codec;
}

void MDProcessor::PrintStats(CStringBuilder& text, bool analysis) const {
  const bool sequence = mState >= 1;
  const int32_t pictures = mTypeCounts[0] + mTypeCounts[1] + mTypeCounts[2] + mTypeCounts[3];
  const int32_t decoded = mSliceContext.mMacroblocksDecoded;
  // Macroblocks are 16 by 16, so a coded size of 720 by 480 gives 45 * 30 = 1350 per picture.
  const int32_t perPicture = sequence ? mSequence.GetCodedWidth() / 16 * (mSequence.GetCodedHeight() / 16) : 0;
  const double frameRate = sequence ? mSequence.frameRate : 0.0;
  const MDSliceStatistics& slices = mSliceSequence.GetStatistics();
  const double seconds = double(slices.sliceNanoseconds) * 1e-9;
  const int32_t mhz = int32_t(GetProcessorMHz());
  text.AppendFormat(128, "%d pics, %d/%d mbs, %.2ffps, %.2fs CPU time @ %dMHz, ", pictures, decoded,
                    perPicture * pictures, frameRate, seconds, mhz);
  if (sequence) {
    text.AppendFormat(96, "W%d, H%d, DW%d, DH%d, ", mSequence.width, mSequence.height, mSequence.GetDisplayWidth(),
                      mSequence.GetDisplayHeight());
  }
  text.AppendFormat(48, "%d aborted slices, ", slices.abortedSlices);
  if (mOTFMode.mFormat != 0) {
    text.AppendFormat(48, "%.2f%% deinterlaced mbs, ",
                      decoded > 0 ? 100.0 * double(mSliceContext.mReserved2) / double(decoded) : 0.0);
  }
  const char* codec = nullptr;
  const char* profile = nullptr;
  const char* level = nullptr;
  if (sequence) DescribeProfileAndLevel(mSequence.mpeg2 != 0, mSequence.profileAndLevel, &codec, &profile, &level);
  if (codec != nullptr) {
    text.AppendFormat(96, "%s (%s/%s), ", codec, profile, level);
  } else {
    text.AppendFormat(32, "Unknown format, ");
  }
  if (sequence) {
    const char* chroma = mSequence.chromaFormat == 1 ? "4:2:0" : mSequence.chromaFormat == 2 ? "4:2:2" : "4:4:4";
    char rate[48];
    if (mSequence.bitRate > 0) {
      std::snprintf(rate, sizeof rate, "%.0fbps", mSequence.bitRate);
    } else {
      std::snprintf(rate, sizeof rate, "VBR");
    }
    text.AppendFormat(96, "%s, %s, %dB buffer, ", chroma, rate, mSequence.GetVBVBufferBytes());
  }
  text.AppendFormat(64, "%dI, %dP, %dB, %dD, ", mTypeCounts[0], mTypeCounts[1], mTypeCounts[2], mTypeCounts[3]);
  if (sequence && mSequence.mpeg2 != 0) {
    text.AppendFormat(96, "%d FramePred, %d FieldPred, %d DualPrime, %d 16x8MC, ", mSliceContext.mReserved3[0],
                      mSliceContext.mReserved3[1], mSliceContext.mReserved3[2], mSliceContext.mReserved3[3]);
  }
  // Derived from slice time: 600 pictures in 2 seconds allow 300 per second, so a 30 fps stream
  // needs 10% CPU. The guards print 0 before anything has been decoded or timed.
  const double rateMax = seconds > 0 ? double(pictures) / seconds : 0.0;
  const double mbRate = seconds > 0 ? double(decoded) / seconds : 0.0;
  const double cycles = decoded > 0 ? double(mhz) * 1e6 * seconds / double(decoded) : 0.0;
  const double cpu = rateMax > 0 ? frameRate * 100.0 / rateMax : 0.0;
  text.AppendFormat(128, "%3.2ffps max, %.0fmb/s, %.0fcycles/mb, %.2f%%CPU", rateMax, mbRate, cycles, cpu);
  if (analysis) {
    text.AppendFormat(96, ", ANOVA dur_mean(dur_stdev), size_mean(size_stdev), regr_b, unexpl_dur_stdev(percent_of_mean):");
    static const char kLetters[3] = {'I', 'P', 'B'};
    double total = 0;
    for (int32_t t = 0; t < 3; ++t) {
      const TypeStats& s = mPictureTypeStats[t];
      total += s.sizeSum;
      const double n = double(mTypeCounts[t]);
      // A type without pictures prints zeros in the same layout and skips the divisions by n.
      if (n <= 0) {
        text.AppendFormat(96, " -- %c: %.0fus(%.0fus), %.0fB(%.0fB), %.2fus/B, %.0fus(%.1f%%)", kLetters[t], 0.0, 0.0,
                          0.0, 0.0, 0.0, 0.0, 0.0);
        continue;
      }
      // Here sd is the sum of the durations, not a deviation. varD and varS are sums of squared
      // distances from the mean; rounding can push them slightly below zero, hence the clamps
      // before the square roots. The divisor n - 1 needs at least two pictures.
      const double sd = double(s.durationSum);
      const double d = sd / n;
      const double varD = s.durationSquares - sd * sd / n;
      const double devD = n > 1 ? std::sqrt(std::max(varD, 0.0) / (n - 1)) : 0.0;
      const double sz = s.sizeSum / n;
      const double varS = s.sizeSquares - s.sizeSum * s.sizeSum / n;
      const double devS = n > 1 ? std::sqrt(std::max(varS, 0.0) / (n - 1)) : 0.0;
      // Least-squares slope of duration over size, in nanoseconds per byte. Sizes of 100 and 300
      // bytes with durations of 1000 and 2000 ns give varS 20000 and a slope of 100000 / 20000 =
      // 5. Equal sizes make varS 0, and the slope is then set to 0.
      const double b = varS != 0 ? (s.durationTimesSize - s.sizeSum * d - sz * sd + d * n * sz) / varS : 0.0;
      // The spread that size does not explain. In the same example varD is 500000 and 5 * 5 *
      // 20000 takes all of it away, leaving 0.
      const double u = n > 1 ? std::sqrt(std::max(varD - b * b * varS, 0.0) / (n - 1)) : 0.0;
      text.AppendFormat(128, " -- %c: %.0fus(%.0fus), %.0fB(%.0fB), %.2fus/B, %.0fus(%.1f%%)", kLetters[t], d / 1000.0,
                        devD / 1000.0, sz, devS, b / 1000.0, u / 1000.0, d > 0 ? 100.0 * u / d : 0.0);
    }
    text.AppendFormat(48, " -- %.0fB total", total);
  }
  text.AppendFormat(4, ".");
}
