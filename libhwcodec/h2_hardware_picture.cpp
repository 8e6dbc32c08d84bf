/*
 * Carries one picture of a hardware decoding job from its first slice to its reuse. The usual path
 * is Prepare, AddSlice, EndSlices, Queue, FillBuffer, MarkIssued, CompleteDecoding and
 * PrepareToRecycle, with ChangeState checking the state on the way. Meanwhile the picture holds
 * the field dependencies of its frame and the tags of its references, so a failed decode can be
 * marked on the fields before they are let go. H2HardwarePictureResult is a separate report node,
 * linked to the next one through an atomic pointer that doubles as its lock.
 */
#include "libhwcodec/h2_hardware_picture.h"

#include <algorithm>
#include <limits>

#include "base/threads/sleep.h"
#include "h264/blitter/blitter_base.h"
#include "h264/blitter/blitter_results.h"
#include "h264/dpb/picture.h"
#include "h264/syntax/sequence_par_set.h"
#include "h264/syntax/slice_header.h"
#include "libhwcodec/h2_hardware_manager.h"

const char* H2HardwarePictureStateName(int32_t state) {
  static const char* const kNames[] = {"<None>", "Free",   "AddingSlices", "Completed",
                                       "Queued", "Filled", "Issued",       "Decoded"};
  // The names are indexed by state number, so their order must follow the state constants.
  return state >= 0 && state < 8 ? kNames[state] : "<Unknown>";
}

const char* H2HardwarePictureDispositionName(int32_t disposition) {
  static const char* const kNames[] = {"None",     "Success", "Non-Reset Error", "Discarded",
                                       "Orphaned", "Stuck",   "Reset Error"};
  return disposition >= 0 && disposition < 7 ? kNames[disposition] : "Other";
}

const char* H2HardwareStructureName(int32_t structure) {
  static const char* const kNames[] = {"None", "Top", "Bottom", "Frame"};
  // Gives null when out of range, unlike the two lookups above; Print turns that into <null>
  // through OrNull.
  return structure >= 0 && structure < 4 ? kNames[structure] : nullptr;
}

const char* H2HardwareCodingTypeName(int32_t codingType) {
  static const char* const kNames[] = {"P", "B", "I", "SP", "SI", "?", "??", "???", "????", "?????"};
  return codingType >= 0 && codingType < 10 ? kNames[codingType] : nullptr;
}

namespace {

const char* OrNull(const char* text) { return text != nullptr ? text : "<null>"; }

// A nanosecond span as the statistics hold it: whole microseconds (rounded
// towards 0), in seconds.
double SpanSeconds(int64_t ns) { return static_cast<double>(ns / 1000) * 1e-6; }

// At least one field must be held: with both empty this would answer with the bottom-field code,
// so CompleteDecoding skips empty pairs first.
int32_t MissingMbsCode(const H2FieldHolds& holds) {
  if (holds.top.Get() != nullptr && holds.bottom.Get() != nullptr) return kD2BothFieldsMissingMbs;
  return holds.top.Get() != nullptr ? kD2TopFieldMissingMbs : kD2BottomFieldMissingMbs;
}

}  // namespace

H2HardwarePicture::H2HardwarePicture(const CRecycledCountedObjectStorePtr& store,
                                     H2HardwareManager* manager)
    : CRecycledCountedObject(store),
      mTracker(new H2PredictionDependencyTracker(manager->GetLogger())),
      mManager(manager) {
  if (const H2NALBlockArrayStorePtr& arrays = manager->GetTagHub().GetNALBlockArrayStore()) {
    mSlices = arrays->Take(true);
  }
  // Covers both a missing store and a store that gives nothing, so mSlices is set from here on and
  // the other methods use it without a check.
  if (!mSlices) mSlices = new CNALBlockArray();
  ChangeState(kH2PicNone, kH2PicFree);
}

H2HardwarePicture::~H2HardwarePicture() {
  // Passing the current state as the expected one makes the change unconditional, so no error is
  // logged whatever state the picture ends in.
  ChangeState(mState, kH2PicNone);
  for (auto& list : mReferenceTags) list.clear();
  ReleaseHolds();
  mSlices.Clear();
  mTracker.Clear();
}

const CRelayLoggerPtr& H2HardwarePicture::Logger() const { return mManager->GetLogger(); }

// Checks and moves the state in one call. With next equal to expected it is a pure check. On a
// mismatch it logs, flushes the log and leaves the state alone, and the calling method carries on.
void H2HardwarePicture::ChangeState(int32_t expected, int32_t next) {
  if (mState != expected) {
    LogPrintf(Logger(), "H2HardwarePicture::ChangeState", kLogError,
              "PROGRAMMING ERROR: Picture state is %s, but should be %s.",
              H2HardwarePictureStateName(mState), H2HardwarePictureStateName(expected));
    if (Logger()) Logger()->Flush();
    return;
  }
  if (next != expected) mState = next;
}

// Accepts every picture. Prepare asks it before the picture leaves Free or takes any holds, and
// drops the tag again on a refusal.
UlqResult H2HardwarePicture::CheckPreparation(const CCountedPtr<H2Picture>&, const H2Slice&,
                                              const H2RefPicLists*) {
  return kResultSuccess;
}

UlqResult H2HardwarePicture::Prepare(const CCountedPtr<H2Picture>& picture, const H2Slice& firstSlice,
                                     const H2RefPicLists* lists) {
  ChangeState(kH2PicFree, kH2PicFree);
  const H2FrameBufferPtr buffer = picture ? picture->frameBuffer : H2FrameBufferPtr();
  // A tag that is already set is kept; only a picture without one asks the hub.
  if (buffer && !tag) tag = mManager->GetTagHub().RequestTag(buffer.Get());
  if (!buffer || !tag) {
    LogPrintf(Logger(), "H2HardwarePicture::Prepare", kLogError,
              "Could not allocate or retrieve blitter tag.");
    return kD2BlitterTagFailed;
  }
  reportNumber = mManager->NextReportNumber();
  const UlqResult checked = CheckPreparation(picture, firstSlice, lists);
  if (checked != kResultSuccess) {
    tag.Clear();
    return checked;
  }
  ChangeState(kH2PicFree, kH2PicAddingSlices);
  // Slice types 5 to 9 repeat 0 to 4, so 7 becomes 2 (I). The second modulo keeps a negative value
  // in range: -1 becomes 4.
  codingType = ((firstSlice.sliceType % 5) + 5) % 5;
  // The idr_pic_id test comes first because an IDR picture is intra coded as well and would
  // otherwise be filed as kind 2.
  pictureKind = firstSlice.idr_pic_id >= 0 ? 1 : codingType == 2 ? 2 : 3;
  const int32_t fieldShift = firstSlice.field_pic_flag ? 1 : 0;
  if (firstSlice.sps) {
    // A field has half the rows: 68 by 120 macroblocks give 8160 for a frame and 4080 for a field.
    // The product is made in 64 bits and capped, so large header values cannot wrap the count.
    const int64_t count = int64_t(std::max(0, firstSlice.sps->frameHeightMbs) >> fieldShift) *
                          std::max(0, firstSlice.sps->widthMbs);
    macroblockCount = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
  } else {
    macroblockCount = 0;
  }
  structure = !firstSlice.field_pic_flag ? kH2Frame : firstSlice.bottom_field_flag ? kH2BottomField : kH2TopField;
  completionStructure = structure;
  frameBuffer = buffer;
  // TakeHolds reads frameBuffer and completionStructure, so both must be set before this call.
  TakeHolds();
  pictureId = picture->serial;
  poc = std::min(picture->topPoc, picture->bottomPoc);
  AcquireDependencies(lists, codingType == 1);
  prepareTime = mManager->Now();
  return kResultSuccess;
}

void H2HardwarePicture::TakeHolds() {
  const int32_t mask = completionStructure & kH2BothFieldsMask;
  mFirstStage = frameBuffer->GetFieldDependencies(mask, kH2StageReconstructed);
  mSecondStage = frameBuffer->GetFieldDependencies(mask, kH2StageFinished);
}

void H2HardwarePicture::ReleaseHolds() {
  mFirstStage.top = nullptr;
  mFirstStage.bottom = nullptr;
  mSecondStage.top = nullptr;
  mSecondStage.bottom = nullptr;
}

void H2HardwarePicture::AcquireDependencies(const H2RefPicLists* lists, bool isB) {
  mTracker->Acquire(lists, isB);
  for (int32_t list = 0; list < 2; ++list) {
    // The tracker takes entry i of each list from the same pictures.
    const int32_t count =
        lists != nullptr ? std::clamp(lists->counts[list], 0, H2RefPicLists::kMaxEntries) : 0;
    std::vector<H2HardwareRefTagPtr>& tags = mReferenceTags[list];
    while (static_cast<int32_t>(tags.size()) > count) tags.pop_back();
    // Added entries start as null and the loop below overwrites them all, so tag i belongs to
    // entry i of the reference list.
    tags.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const H2Picture* reference = lists->entries[list][i].Get();
      H2FrameBuffer* buffer = reference != nullptr ? reference->frameBuffer.Get() : nullptr;
      tags[static_cast<size_t>(i)] = mManager->GetTagHub().RequestTag(buffer);
      // A missing tag is logged but does not fail the preparation; GetLatestReferenceIssueTime
      // skips null tags.
      if (!tags[static_cast<size_t>(i)]) {
        LogPrintf(Logger(), "H2HardwarePicture::AcquireDependencies", kLogError,
                  "Cannot add prediction dependency blitter tag reference for framebuffer %p.",
                  static_cast<void*>(buffer));
      }
    }
  }
}

// Runs twice for a decoded picture, from CompleteDecoding and again from PrepareToRecycle, so it
// has to cope with having nothing left to release.
void H2HardwarePicture::ReleaseDependencies() {
  for (auto& list : mReferenceTags) {
    while (!list.empty()) list.pop_back();
  }
  mTracker->ReleaseReferences();
}

void H2HardwarePicture::ClearSlices() {
  mSlices->Clear();
}

UlqResult H2HardwarePicture::AddSlice(const H2Slice&, const CNALBlockPtr& block, int32_t,
                                      const H2RefPicLists*) {
  ChangeState(kH2PicAddingSlices, kH2PicAddingSlices);
  // One lost slice condemns the whole picture: later slices are refused as well, and FillBuffer
  // will not pack it. The flag stays set until PrepareToRecycle.
  if (mSlicesFailed) return kD2TooManySlices;
  if (!block) return kResultSuccess;
  const int32_t count = mSlices->GetCount();
  if (count >= kMaxSlices) {
    LogPrintf(Logger(), "H2HardwarePicture::AddSlice", kLogError,
              "More than %d slices in a picture: the picture is dropped.", kMaxSlices);
    mSlicesFailed = true;
    return kD2TooManySlices;
  }
  UlqResult result = kResultSuccess;
  // A full array asks for twice its count but at least 16 entries: 0 asks for 16, and 16 asks for
  // 32. This keeps reallocations few as slices arrive one at a time.
  if (count == mSlices->GetCapacity()) result = mSlices->Reserve(std::max(16, count * 2));
  if (result == kResultSuccess) result = mSlices->Append(block);
  if (result != kResultSuccess) {
    LogPrintf(Logger(), "H2HardwarePicture::AddSlice", kLogError,
              "Cannot hold slice %d (error %d): the picture is dropped.", count, result);
    mSlicesFailed = true;
    return result;
  }
  return kResultSuccess;
}

void H2HardwarePicture::EndSlices() { ChangeState(kH2PicAddingSlices, kH2PicCompleted); }

UlqResult H2HardwarePicture::Queue(int32_t inputNumber_, int32_t seed_, int32_t cropLeft_,
                                   int32_t cropRight_, int32_t cropTop_, int32_t cropBottom_) {
  ChangeState(kH2PicCompleted, kH2PicQueued);
  inputNumber = inputNumber_;
  seed = seed_;
  cropLeft = cropLeft_;
  cropRight = cropRight_;
  cropTop = cropTop_;
  cropBottom = cropBottom_;
  // Starts the queue latency that CompleteDecoding reports, which ends at issueStartTime.
  queueTime = mManager->Now();
  return kResultSuccess;
}

// Measures the slices still in the array, so the answer is of use only before FillBuffer empties
// it. The result is capped at the largest int32_t.
int32_t H2HardwarePicture::GetRequiredBufferSize(int32_t mode) const {
  const int64_t size = mSlices->SerializedSize(mode, nullptr) + kPackingSlack;
  return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

// Packs the slices into destination, or into a block of its own when destination is null. An error
// return leaves the state and the slice array as they were; only success moves the picture to
// Filled and empties the array.
UlqResult H2HardwarePicture::FillBuffer(uint8_t* destination, int32_t capacity, int32_t mode) {
  if (mSlicesFailed) {
    // A picture missing slices is never packed: it is not decoded with a hole.
    LogPrintf(Logger(), "H2HardwarePicture::FillBuffer", kLogError,
              "Picture lost slices while they were added; not issuing it.");
    return kD2TooManySlices;
  }
  // AddSlice holds at most kMaxSlices; the packer writes an offset for
  // every unit of the array, so a longer array is never handed to it.
  const int32_t count = mSlices->GetCount();
  if (count > kMaxSlices) return kD2TooManySlices;
  if (mode == 1) {
    // A 2-byte length would silently cut a longer unit's length.
    for (int32_t i = 0; i < count; ++i) {
      const CNALBlock* block = mSlices->GetAt(i);
      // 65535 bytes is the longest unit accepted in this mode, and 65536 is refused. Units of kind
      // kNALFramed are exempt.
      if (block != nullptr && block->kind != kNALFramed && block->length > 0xFFFF) {
        LogPrintf(Logger(), "H2HardwarePicture::FillBuffer", kLogError,
                  "Slice of %d bytes does not fit a 2-byte length.", block->length);
        return kResultInvalidArg;
      }
    }
  }
  CNALBlockPtr packed;
  // The packer gives where each unit's bytes begin; the back-ends want where
  // each slice's prefix begins, which is where the unit before it ends.
  int32_t dataStarts[kSliceOffsetEntries] = {};
  const UlqResult made = destination != nullptr
                             ? CNALBlock::Create(packed, destination, capacity, *mSlices, mode, dataStarts)
                             : CNALBlock::Create(packed, *mSlices, mode, dataStarts);
  if (made != kResultSuccess) return made;
  const int32_t packedSize = packed ? packed->length : 0;
  if (packedSize > 0) {
    for (int32_t i = 0; i < count; ++i) {
      const CNALBlock* previous = i > 0 ? mSlices->GetAt(i - 1) : nullptr;
      // If the bytes of unit 0 start at 4 and are 10 long, slice 1 begins at 14, where its prefix
      // is. Slice 0 gets 0, as does a slice behind a null entry.
      sliceOffsets[i] = previous != nullptr ? dataStarts[i - 1] + std::max(0, previous->length) : 0;
    }
  }
  // The packer can report success and still give no bytes; when there were slices to pack, that is
  // taken as a buffer that is too small.
  if (count > 0 && packedSize == 0) {
    LogPrintf(Logger(), "H2HardwarePicture::FillBuffer", kLogError,
              "Insufficient hardware buffer raw picture size: need %d bytes but only have %d bytes.",
              GetRequiredBufferSize(mode), capacity);
    return kD2PictureBufferTooSmall;
  }
  mPacked = packed;
  ChangeState(kH2PicQueued, kH2PicFilled);
  // The array is emptied next, so this keeps the number of slices that were packed.
  sliceCount = count;
  ClearSlices();
  return kResultSuccess;
}

int32_t H2HardwarePicture::GetFilledSize() {
  // Later states than Filled are fine too, since the packed block is kept until PrepareToRecycle;
  // only an earlier state is reported as an error.
  if (mState < kH2PicFilled) ChangeState(kH2PicFilled, kH2PicFilled);
  return mPacked ? mPacked->length : 0;
}

void H2HardwarePicture::MarkIssued(int64_t issueStart) {
  ChangeState(kH2PicFilled, kH2PicIssued);
  issueStartTime = issueStart;
  issueTime = mManager->Now();
  // The tag carries the time as well, because GetLatestReferenceIssueTime reads issue times from
  // tags and not from pictures.
  if (tag) tag->issueTime = issueTime;
}

void H2HardwarePicture::AddPredictionDependencies(CSchedulerTaskSpec& spec) const {
  if (mTracker != nullptr) mTracker->AddTo(spec, true);
}

// Gives the newest issue time among the references, or 0 when it cannot be told: nothing acquired,
// no tags, or one reference not yet issued. Times 500 and 900 give 900, while 500 and 0 give 0.
int64_t H2HardwarePicture::GetLatestReferenceIssueTime() const {
  if (!mTracker->IsAcquired()) return 0;
  int64_t latest = 0;
  bool any = false;
  for (const auto& list : mReferenceTags) {
    for (const H2HardwareRefTagPtr& reference : list) {
      if (!reference) continue;
      if (reference->issueTime == 0) return 0;
      latest = std::max(latest, reference->issueTime);
      any = true;
    }
  }
  return any ? latest : 0;
}

void H2HardwarePicture::CompleteDecoding(int64_t previousDecodeTime) {
  ChangeState(kH2PicIssued, kH2PicDecoded);
  decodeTime = mManager->Now();
  ReleaseDependencies();
  if (frameBuffer && frameBuffer->planar) {
    CFrameTraits& traits = frameBuffer->planar->mFrameTraits;
    // A latency of 1,234,567 ns is stored as 1234 whole microseconds, that is 0.001234 seconds.
    traits.SetStatistic(kH2StatDXVAIssueLatency, SpanSeconds(decodeTime - issueStartTime));
    traits.SetStatistic(kH2StatDXVAQueueLatency, SpanSeconds(issueStartTime - queueTime));
    // A previous time of 0 means there is no earlier picture to measure from, so the statistic is
    // 0 rather than the whole clock value.
    traits.SetStatistic(kH2StatDXVAFrameToFrameTime,
                        previousDecodeTime != 0 ? SpanSeconds(decodeTime - previousDecodeTime) : 0.0);
  }
  if (disposition == kH2DispNonResetError || disposition == kH2DispResetError) {
    LogPrintf(Logger(), "H2HardwarePicture::CompleteDecoding", kLogInfo,
              "Decoding picture failed with status %d, moving on.", status);
  } else if (disposition != kH2DispSuccess) {
    LogPrintf(Logger(), "H2HardwarePicture::CompleteDecoding", kLogError,
              "CompleteDecoding with disposition %s.", H2HardwarePictureDispositionName(disposition));
  }
  if (disposition != kH2DispSuccess) {
    // Before the holds go: once the fields complete, the decoder's output
    // reads and writes these traits on its own thread.
    if (frameBuffer && frameBuffer->planar && mManager->OwnsFrameBuffer(*frameBuffer)) {
      frameBuffer->planar->mFrameTraits.ClearFieldIntegrityFlags(completionStructure, 7);
    }
    // Must run before ReleaseHolds, which empties the pointers the result is set through. When a
    // pair holds both fields, each of them gets the both-fields code.
    for (const H2FieldHolds* holds : {&mFirstStage, &mSecondStage}) {
      if (holds->top.Get() == nullptr && holds->bottom.Get() == nullptr) continue;
      const int32_t code = MissingMbsCode(*holds);
      if (holds->top.Get() != nullptr) SetDependencyResult(holds->top, code);
      if (holds->bottom.Get() != nullptr) SetDependencyResult(holds->bottom, code);
    }
  }
  ReleaseHolds();
}

// Looks for a NAL unit type from low to high, where high 0 means low alone. The type is the low
// five bits of the first byte, so 0x65 gives 5. Once FillBuffer has emptied the array it finds
// nothing.
bool H2HardwarePicture::HasSliceOfType(int32_t low, int32_t high) const {
  if (high == 0) high = low;
  for (int32_t i = 0; i < mSlices->GetCount(); ++i) {
    const CNALBlock* block = mSlices->GetAt(i);
    if (block == nullptr || block->length <= 0) continue;
    const int32_t type = block->data[0] & 0x1F;
    if (type >= low && type <= high) return true;
  }
  return false;
}

// The holds follow the completion structure, so they are taken again for the new fields. Without a
// frame buffer there is nothing to hold, and only the value is stored.
void H2HardwarePicture::SetCompletionStructure(int32_t structure_) {
  completionStructure = structure_;
  if (frameBuffer) TakeHolds();
}

bool H2HardwarePicture::PrepareToRecycle() {
  // A job that was never issued cannot have succeeded, so Success becomes Discarded. This comes
  // first because the statistics and the checks below read the disposition.
  if (disposition == kH2DispSuccess && mState < kH2PicIssued) disposition = kH2DispDiscarded;
  if (mState != kH2PicFree) {
    mManager->GetRunningStats().Record(*this);
    const H2FrameBufferPtr buffer = frameBuffer;
    const bool owned = buffer && mManager->OwnsFrameBuffer(*buffer);
    // A job that decoded cleared them in CompleteDecoding, while it still
    // held the fields.
    if (owned && disposition != kH2DispSuccess && buffer->planar && mState != kH2PicDecoded) {
      buffer->planar->mFrameTraits.ClearFieldIntegrityFlags(completionStructure, 7);
    }
    // A job that decoded released its holds in CompleteDecoding; its fields
    // complete when the decoder's own holds on them go, which may be later
    // than this release (the blitter's reference can be the last while the
    // processor still holds the picture), so only a job that did not decode
    // completes what it leaves as missing.
    // In mode 1 a decoded job's frame is its finishing's whatever the
    // outcome (the manager ends its conversion, now or once the processor
    // has let go of its fields).
    const bool decoded =
        mState == kH2PicDecoded && (disposition == kH2DispSuccess || mManager->EndsDecodedConversions());
    // The frame is converted here only when its output waits for the
    // manager to do it; otherwise the output converts it on its own thread.
    if (owned && !decoded) {
      mManager->CompleteOTF(buffer.Get(), completionStructure, outputWaits.load(std::memory_order_acquire));
    }
    outputWaits.store(false, std::memory_order_relaxed);
  }
  tag.Clear();
  ReleaseDependencies();
  // Forces the picture back to Free from any state. It has to follow the block above, which still
  // needs the old state to tell decoded jobs from the others.
  ChangeState(mState, kH2PicFree);
  mPacked.Clear();
  reportNumber = 0;
  status = 0;
  sliceCount = 0;
  pictureKind = 0;
  codingType = 2;
  structure = 0;
  completionStructure = 0;
  macroblockCount = 0;
  ReleaseHolds();
  seed = -1;
  inputNumber = -1;
  outputNumber = -1;
  pictureId = 0;
  poc = 0;
  cropLeft = cropRight = cropTop = cropBottom = 0;
  backEndFlag = false;
  prepareTime = readyTime = queueTime = issueStartTime = issueTime = decodeTime = 0;
  frameBuffer.Clear();
  ClearSlices();
  mSlicesFailed = false;
  disposition = kH2DispNone;
  return CRecycledCountedObject::PrepareToRecycle();
}

void H2HardwarePicture::Print(CStringBuilder& text) {
  text.AppendFormat(32, "[PictureID:%u", static_cast<uint32_t>(pictureId));
  text << " State:" << OrNull(H2HardwarePictureStateName(mState));
  text << " Type:" << OrNull(H2HardwareStructureName(structure));
  text << " Coding:" << OrNull(H2HardwareCodingTypeName(codingType));
  text.AppendFormat(128, " Input:%d Output:%d POC:%d Report:%d TimeFromNow:%.3f]", inputNumber,
                    outputNumber, poc, reportNumber, 0.0);
}

// ---------------------------------------------------------------------------

H2HardwarePictureResult::H2HardwarePictureResult() = default;

H2HardwarePictureResult::~H2HardwarePictureResult() { SetNext(nullptr); }

// Uses the link as a spin lock: swaps kBusy in and returns the value that was there. The caller
// must store a value back, or all other users of this link keep spinning. kBusy must therefore
// differ from null and from any real node address. A spurious failure of the weak exchange just
// leads to another round.
uintptr_t H2HardwarePictureResult::Lock() const {
  for (int32_t attempt = 0;; ++attempt) {
    uintptr_t value = mNext.load(std::memory_order_acquire);
    if (value != kBusy && mNext.compare_exchange_weak(value, kBusy, std::memory_order_acq_rel)) {
      return value;
    }
    SpinBackOff(attempt);
  }
}

CCountedPtr<H2HardwarePictureResult> H2HardwarePictureResult::GetNext() const {
  const uintptr_t value = Lock();
  // The reference is taken while the link is locked. Otherwise SetNext on another thread could
  // release the node between the reading of its address and the counting of the reference.
  CCountedPtr<H2HardwarePictureResult> next(reinterpret_cast<H2HardwarePictureResult*>(value));
  mNext.store(value, std::memory_order_release);
  return next;
}

void H2HardwarePictureResult::SetNext(const CCountedPtr<H2HardwarePictureResult>& next) {
  CCountedPtr<H2HardwarePictureResult> keep(next);
  const uintptr_t old = Lock();
  // Detach hands the reference held by keep over to the link, and this same store unlocks it.
  mNext.store(reinterpret_cast<uintptr_t>(keep.Detach()), std::memory_order_release);
  // Adopt the old link's reference and let it go outside the exchange.
  CCountedPtr<H2HardwarePictureResult> released(reinterpret_cast<H2HardwarePictureResult*>(old));
  // The pointer above took a reference of its own, so this call drops the one the link held; the
  // pointer drops the other when it goes out of scope.
  if (released) released->Release();
}

void H2HardwarePictureResult::Print(CStringBuilder& text) {
  CStringBuilder line;
  line.AppendFormat(64, "[PicResult:%p Report:%d Status:%d]", static_cast<void*>(this), reportNumber,
                    status);
  // The line is built apart from text so that the cut at 128 characters affects this entry alone
  // and not what the caller has already written.
  if (line.GetLength() > 128) line.Truncate(128);
  text << line;
}

LogLevel H2HardwarePictureResult::GetReportLevel(CStringBuilder&) { return kLogVerbose; }

void H2HardwarePictureResult::Clear() {
  reportNumber = 0;
  status = 0;
  resetFlag = false;
  // Drops the link too, so a cleared node no longer keeps the node after it alive.
  SetNext(nullptr);
}
