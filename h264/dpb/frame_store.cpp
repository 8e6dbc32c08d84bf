// The frame store itself and the creation of each coded picture: the
// second-field rules, the frame buffer of a new frame and the picture's
// traits (flags, integrity, dependency depth).
#include "h264/dpb/frame_store.h"

#include <algorithm>
#include <cstdarg>

#include "base/objects/safe_new.h"
#include "h264/syntax/sei_payloads.h"
#include "h264/syntax/slice_header.h"

namespace {

// The bottom flag has a meaning for field slices alone, so the field flag is tested first.
int32_t StructureOfSlice(const H2Slice& slice) {
  if (!slice.field_pic_flag) return kH2Frame;
  return slice.bottom_field_flag ? kH2BottomField : kH2TopField;
}

// pic_struct values of the picture-timing message that change the flags.
uint32_t FlagsFromPicStruct(int32_t picStruct) {
  // The low bits hold a count of 1 to 3, the higher ones are independent flags. For example 0
  // gives 0x501, 5 gives 0x301, 6 gives 0x201 and 8 gives 0x503. A value outside the known range
  // falls through to 0x101.
  uint32_t flags = 1;  // display count
  if (picStruct == 8) flags = 3;
  if (picStruct == 7) flags = 2;
  if (picStruct != 4 && picStruct != 6) flags |= 0x100;  // top field first
  if (picStruct == 5 || picStruct == 6) flags |= 0x200;  // repeat first field
  if (picStruct == 0 || picStruct == 7 || picStruct == 8) flags |= 0x400;  // progressive
  return flags;
}

// The traits a list entry carries in its frame buffer.
const CPictureTraits* EntryTraits(const H2Picture* entry) {
  // An entry may be empty or lack its buffers, and null is the answer for each of these. The
  // integrity loop takes null as no integrity, the depth loop skips the entry. The pointer leads
  // into the planar buffer, so it must not outlive the entry.
  if (entry == nullptr || !entry->frameBuffer || !entry->frameBuffer->planar) return nullptr;
  return &entry->frameBuffer->planar->mFrameTraits.GetPictureTraits(entry->structure);
}

}  // namespace

// The requested size is clamped to 0..kMaxDpbSize, so a value from outside the range cannot reach
// the later code. Without a logger both dump channels stay null.
H2FrameStore::H2FrameStore(H2FrameStoreHost* processor, const CRelayLoggerPtr& channelSource,
                           bool pipelinedOutput, uint8_t planarOptionA, uint8_t planarOptionB,
                           int32_t dpbSize)
    : mPictureStore(new H2PicturePool(CRecycledCountedObjectStorePtr())),
      mProcessor(processor),
      mConversionTaskStore(new H2OTFTaskPool(CRecycledCountedObjectStorePtr())),
      mLogger(channelSource),
      mDpbSize(std::clamp(dpbSize, 0, kMaxDpbSize)),
      mPipelinedOutput(pipelinedOutput),
      mPlanarOptionA(planarOptionA),
      mPlanarOptionB(planarOptionB) {
  // Made in the body because the frame pool receives this store and the picture pool, which must
  // already exist.
  mFramePool = new H2FramePool(CRecycledCountedObjectStorePtr(), this, mPictureStore.Get());
  if (mLogger) {
    mStoreDump = mLogger->OpenDumpLogger(kStoreDumpChannel, "h2storedump", false, false);
    mFsDump = mLogger->OpenDumpLogger(kFsDumpChannel, "h2fsdump", false, false);
  }
}

H2FrameStore::~H2FrameStore() {
  // Frame records point back at the store: let them go before it does.
  mCurrentFrame.Clear();
  // Someone else may still hold a frame record after the list is freed. Clearing its back pointer
  // first keeps such a record from reaching a destroyed store.
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    if (mFrames[i]) mFrames[i]->store = nullptr;
  }
  mFrames.Free();
  mFieldList0.Free();
  mFieldList1.Free();
  for (H2FrameBufferPtr& entry : mOutputRing) entry.Clear();
}

int32_t H2FrameStore::Fsdump(LogLevel level, const char* format, ...) {
  // Without a dump channel nothing is formatted and 0 is returned, so callers need no check of
  // their own.
  if (!mFsDump) return 0;
  va_list args;
  va_start(args, format);
  const int32_t written = LogPrintfV(mFsDump.Get(), "", level, format, args);
  va_end(args);
  return written;
}

int32_t H2FrameStore::GetFullness() const {
  // The current frame can be in the list before it counts as stored: with 4 entries and the flag
  // set the fullness is 3.
  return mFrames.GetCount() - (mCurrentNotCounted ? 1 : 0);
}

int32_t H2FrameStore::GetPendingOutputCount() const {
  // Adds the frames already queued for output to those in the list whose output is not done yet.
  // List entries are dereferenced unchecked here, so the list must not contain null.
  int32_t pending = GetQueuedCount();
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    if (mFrames[i]->outputState < kOutputDone) ++pending;
  }
  return pending;
}

// Reading also resets the counter, so an emitted frame is reported to one caller once. The tick
// counter below works the same way.
int32_t H2FrameStore::TakeEmittedCount() {
  const int32_t count = mEmittedCount;
  mEmittedCount = 0;
  return count;
}

uint64_t H2FrameStore::TakeEmitTicks() {
  const uint64_t ticks = mEmitTicks;
  mEmitTicks = 0;
  return ticks;
}

void H2FrameStore::ClearEmitCounters() {
  mEmittedCount = 0;
  mEmitTicks = 0;
}

// The next new frame finds no store in CreatePicture and builds another one with the size of its
// sequence.
void H2FrameStore::ReleaseBufferStore() { mBufferStore.Clear(); }

bool H2FrameStore::StartConversionTask(const H2FrameBufferPtr& buffer) {
  return StartFrameConversionTask(mConversionTaskStore.Get(), buffer);
}

// --- Second fields -------------------------------------------------------------

bool H2FrameStore::IsSecondField(int32_t structure, int32_t frameNum) const {
  // A second field has the frame number of the current frame and the parity that frame still
  // lacks. With a top field of number 7 stored, a bottom field of number 7 qualifies, while
  // another top field of number 7 starts a new frame.
  if (structure != kH2TopField && structure != kH2BottomField) return false;
  if (!mCurrentFrame || mCurrentFrame->frameNum != frameNum) return false;
  const bool hasTop = bool(mCurrentFrame->top);
  const bool hasBottom = bool(mCurrentFrame->bottom);
  return structure == kH2TopField ? (hasBottom && !hasTop) : (hasTop && !hasBottom);
}

bool H2FrameStore::ShouldIgnorePicture(const H2Slice& slice) {
  const int32_t structure = StructureOfSlice(slice);
  // While the first field's frame is still current, its planar buffer decides whether this field
  // is dropped too.
  if (IsSecondField(structure, slice.frame_num)) {
    const H2FrameBufferPtr& buffer = mCurrentFrame->frameBuffer;
    if (buffer && buffer->planar && buffer->planar->ShouldIgnorePicture(&structure)) {
      LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogInfo,
                "Ignore-picture received from planar buffer.");
      return true;
    }
    return false;
  }
  // Here the first field has already been released with its frame, so its number and parity are
  // compared instead. Subtracting from 3 turns 1 into 2 and 2 into 1, which gives the opposite
  // field.
  if (!mCurrentFrame && slice.frame_num == mReleasedFrameNum &&
      structure == 3 - mReleasedFields) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogInfo,
              "Ignore-picture calculated from refNum.");
    return true;
  }
  return false;
}

// --- Picture creation -------------------------------------------------------------

H2PicturePtr H2FrameStore::CreatePicture(const H2Slice& slice, const CCountedPtr<CBitstreamTag>& tag,
                                         const MDUserDataPtr& userData,
                                         const H2PicTiming& picTiming, const H2RefPicLists& lists,
                                         int64_t cycleStartTick, int64_t inputTick,
                                         bool skipAvailabilityCheck) {
  const H2SequenceParSet* sps = slice.sps.Get();
  if (sps == nullptr) return H2PicturePtr();
  const int32_t structure = StructureOfSlice(slice);
  // A negative idr_pic_id marks a slice that is not IDR; 0 is a valid id.
  const bool idr = slice.idr_pic_id >= 0;

  H2FrameBufferPtr buffer;
  // A second field shares the buffer of the first one. It must not pass through the branch below,
  // which would reset the traits of the first field and count an IDR picture twice.
  if (IsSecondField(structure, slice.frame_num)) {
    buffer = mCurrentFrame->frameBuffer;
    if (!buffer) return H2PicturePtr();
    buffer->AddTicks(4, uint32_t(inputTick - cycleStartTick));
  } else {
    if (idr) ++mIdrCount;
    // Buffers are made for one picture size, so a change in either dimension replaces the store.
    // The old one is let go before the new one is built; if that fails, the member stays empty and
    // the next new frame tries again.
    if (!mBufferStore || mBufferStore->widthMbs != sps->widthMbs ||
        mBufferStore->heightMbs != sps->frameHeightMbs) {
      mBufferStore.Clear();
      H2BufferStore* made = nullptr;
      SafeNewRaw(&made, CRecycledCountedObjectStorePtr(), static_cast<H2ProcessorServices*>(mProcessor),
                 sps->widthMbs, sps->frameHeightMbs, mPlanarOptionA, mPlanarOptionB);
      if (made == nullptr) return H2PicturePtr();
      mBufferStore = made;
    }
    buffer = mBufferStore->TakeBuffer();
    if (!buffer || !buffer->planar) return H2PicturePtr();
    H2PlanarBuffer& planar = *buffer->planar;
    planar.mTag = tag;
    // Buffers are reused, so the traits of the previous picture have to go before AddPicture adds
    // those of this one.
    planar.mFrameTraits.Reset();
    planar.mAllocSpec.SetPixelAspectRatio(sps->pixelAspectRatio);
    planar.mPictureSpec.SetPixelAspectRatio(sps->pixelAspectRatio);
    // Starts as zero, so conversion stays off when there is no processor to ask.
    int32_t otfFormat[2] = {0, 0};
    if (mProcessor != nullptr) mProcessor->GetOTFFormat(otfFormat);
    buffer->otfState = otfFormat[0] != 0 ? kH2OTFRequested : kH2OTFOff;
    for (int32_t& tick : buffer->ticks) tick = int32_t(inputTick);
    if (mProcessor != nullptr) mProcessor->NotifyFrameBufferAdded(buffer);
  }

  // The picture's traits.
  CPictureTraits traits;
  if (slice.pps) {
    traits.mInclusiveBitPos = slice.pps->sequencePosition;
    traits.mSpecificBitPos = slice.pps->streamPosition;
  }
  const int32_t sliceType = slice.sliceType;
  uint32_t flags = FlagsFromPicStruct(picTiming.pic_struct);
  if (slice.nal_ref_idc != 0) flags |= kPictureReferenceBit;
  flags |= uint32_t(structure) << kPictureStructureShift;
  const uint32_t codingType = sliceType == kSliceI ? 1u : sliceType == kSliceP ? 2u : 3u;
  flags |= codingType << kPictureCodingTypeShift;
  traits.mFlags = flags;

  uint32_t integrity = 0;
  // A B picture with fewer than two available pictures keeps integrity 0, unless the caller asked
  // to skip this check.
  if (!skipAvailabilityCheck && sliceType == kSliceB && lists.available[0] < 2) {
    LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogWarning,
              "Unstable B picture suspected (orig avail count %d is less than 2.)",
              lists.available[0]);
  } else {
    // The bits start at the highest level allowed and are then narrowed by the references: a
    // picture is no better than the worst one it uses.
    integrity = (idr || mAfterIDR == 3) ? kIntegrityAll : kIntegrityComplete | kIntegrityDecoded;
    const int32_t required[2] = {sliceType == kSliceI || sliceType == kSliceSI ? 0 : 1,
                                 sliceType == kSliceB ? 1 : 0};
    for (int32_t list = 0; list < 2 && integrity != 0; ++list) {
      const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
      if (count < required[list]) {
        // The type indexes the five letters of the string, so it is clamped to stay inside them.
        const int32_t typeIndex = std::clamp(sliceType, 0, 4);
        LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogWarning,
                  "Unstable %c picture (list %d count %d is less than %d.)", "PBIpi"[typeIndex],
                  list, count, required[list]);
        integrity = 0;
        break;
      }
      for (int32_t i = 0; i < count; ++i) {
        const CPictureTraits* entry = EntryTraits(lists.entries[list][i].Get());
        // One entry without traits clears all the bits and thereby ends the outer loop as well.
        integrity &= entry != nullptr ? entry->GetIntegrityBits() : 0u;
      }
    }
  }
  traits.SetIntegrityBits(integrity);

  // One more than the deepest reference used; saturates instead of wrapping.
  int32_t depth = 0;
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
      const CPictureTraits* entry = EntryTraits(lists.entries[list][i].Get());
      if (entry != nullptr && entry->IsReference()) {
        // References of depth 4 and 7 give 8. At 65535 the minimum holds the value, since 65536
        // would become 0 in the 16-bit member. Without references the depth is 0.
        depth = std::max(depth, std::min(int32_t(entry->mDependencyDepth) + 1, 0xFFFF));
      }
    }
  }
  traits.mDependencyDepth = uint16_t(depth);

  // AddPicture takes a pointer it may write through, so it gets a local copy and the caller's
  // pointer stays as it was.
  MDUserDataPtr pending = userData;
  if (buffer->planar->AddPicture(traits, &pending)) buffer->planar->NotifyPictureStart();

  H2PicturePtr picture = mPictureStore->Take(true);
  if (!picture) return H2PicturePtr();
  picture->Init(structure, buffer, slice.frame_num, slice.frame_num, slice.topFieldOrderCnt,
                slice.bottomFieldOrderCnt, slice.nal_ref_idc != 0, mIdrCount, picTiming);
  for (int32_t list = 0; list < 2; ++list) {
    const int32_t count = std::clamp(lists.counts[list], 0, H2RefPicLists::kMaxEntries);
    for (int32_t i = 0; i < count; ++i) {
      // Stores the serials of the references, not the pictures, so this list keeps none of them
      // alive. Empty entries are skipped.
      if (lists.entries[list][i]) picture->AddRefId(list, lists.entries[list][i]->serial);
    }
  }
  return picture;
}

// --- Look-up ----------------------------------------------------------------------

H2PicturePtr H2FrameStore::FindPicture(int32_t number, bool fieldDecoding, bool longTerm) {
  const int32_t wanted = longTerm ? kH2MarkingLongTerm : kH2MarkingShortTerm;
  for (int32_t i = 0; i < mFrames.GetCount(); ++i) {
    H2Frame& frame = *mFrames[i];
    if (fieldDecoding) {
      // Each field has its own marking and number, so the two are tested independently and the
      // first match is returned.
      for (H2Picture* field : {frame.top.Get(), frame.bottom.Get()}) {
        if (field == nullptr || field->marking != wanted) continue;
        if ((longTerm ? field->longTermPicNum : field->picNum) == number) return H2PicturePtr(field);
      }
    } else {
      H2Picture* picture = frame.framePicture.Get();
      // For frame decoding both fields must still be marked as references, besides the marking of
      // the frame itself. A frame that lost the marking of one field is passed over, though its
      // other field can still be found by field decoding.
      if (picture == nullptr || frame.TopMarking() < kH2MarkingShortTerm ||
          frame.BottomMarking() < kH2MarkingShortTerm || picture->marking != wanted) {
        continue;
      }
      if ((longTerm ? picture->longTermPicNum : picture->picNum) == number) {
        return H2PicturePtr(picture);
      }
    }
  }
  // A miss is logged and answered with an empty pointer, which the caller has to check.
  Fsdump(kLogError, "Failed to find %s=%d.", longTerm ? "longTermPicNum" : "picNum", number);
  return H2PicturePtr();
}
