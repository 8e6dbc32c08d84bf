#include "mpeg/md_slice_sequence.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "base/time/time_base.h"
#include "codec/bit_source_search.h"
#include "media/frame_traits.h"
#include "mpeg/md_headers.h"
#include "mpeg/md_slice_constants.h"

namespace {

constexpr const char* kSequenceWorkerName = "MD Worker";
constexpr int32_t kSequenceModeNowhere = 1;
constexpr int32_t kSequenceJobUnset = -222;

bool IsSliceStartCode(uint32_t code) { return code >= 0x101 && code <= 0x1AF; }

// The job as it stands before a slice.
void ClearSliceJob(MDSliceBlitterUnit& job) {
  job.mDone = 0;
  job.mErrorAddress = -1;
  job.mFirstAddress = -1;
  job.mEndAddress = -1;
  job.mBitSource = nullptr;
  job.mBitsConsumed = 0;
  job.mResult = kSequenceJobUnset;
  job.mAddressLimit = INT32_MAX;
}

// The 32 bits at bit pos of the reader's view, zeros past its readable
// bytes (the kernels' window).
uint32_t SliceWordAt(const CBitSource& reader, int64_t pos) {
  const int64_t bytes = std::max(0, reader.bitCount) >> 3;
  const int64_t byte = pos >> 3;
  uint32_t word = 0;
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t b = byte + i;
    word = word << 8 | (reader.data != nullptr && b >= 0 && b < bytes ? uint32_t(reader.data[b]) : 0u);
  }
  return word << (pos & 7);
}

}  // namespace

// ---- MDBlitUnit --------------------------------------------------------------

MDBlitUnit::MDBlitUnit(const CRecycledCountedObjectStorePtr& store, const MDSliceContext* context)
    : CRecycledCountedObject(store) {
  static_assert(sizeof(CBitSource) <= sizeof(mReaderSpace));
  Init(context);
}

MDBlitUnit::~MDBlitUnit() { ReleaseReader(); }

int32_t MDBlitUnit::PerformTask() {
  // The copy only reads what PrepareBits made readable: it must not ask its
  // manager to drop or move buffers that the decoder's reader still reads.
  if (mReader != nullptr) mReader->frozen = 1;
  if (mBitSource != nullptr) Decode();
  ReleaseReader();
  SetState(kDecoded);
  return 0;
}

bool MDBlitUnit::PrepareToRecycle() {
  ReleaseReader();
  ResetJob();
  mClaimedAddress = -1;
  SetState(kIdle);
  mPrevious = nullptr;
  mNext.Clear();
  return true;
}

void MDBlitUnit::CopyReader(const CBitSource& reader) {
  ReleaseReader();
  mReader = ::new (static_cast<void*>(mReaderSpace)) CBitSource(reader);
}

void MDBlitUnit::ReleaseReader() {
  if (mReader == nullptr) return;
  if (mBitSource == mReader) mBitSource = nullptr;
  mReader->~CBitSource();
  mReader = nullptr;
}

void MDBlitUnit::ResetJob() { ClearSliceJob(*this); }

// ---- Free functions ----------------------------------------------------------

int32_t MDPeekFirstAddress(const CBitSource& reader, int32_t sliceRow, int32_t mbWidth, int32_t mbCount) {
  if (sliceRow < 1 || mbWidth <= 0 || mbCount <= 0 || reader.data == nullptr) return -1;
  const MDSliceBlitterConstants& k = *GetMDSliceBlitterConstants();
  const int64_t limit = reader.bitCount;
  int64_t pos = reader.bitOffset;
  int64_t h = int64_t(sliceRow - 1) * mbWidth - 1;
  if (h >= mbCount) return -1;
  // The kernels' address increment: escapes add 33 and repeat, stuffing
  // repeats; every pass moves on by at least one bit.
  while (pos < limit) {
    const uint32_t w = SliceWordAt(reader, pos);
    if ((w >> 9) == 0) return -1;  // a start code: no macroblock
    if ((w & 0x80000000u) != 0) return h + 1 < mbCount ? int32_t(h + 1) : -1;
    const uint8_t v = k.mAddressIncrementCodes[(w >> 21) & 1023u];
    if (v == kMDAddressInvalid) return -1;
    pos += k.mAddressIncrementLengths[v];
    if (v < kMDAddressStuffing) {
      h += v;
      return h < mbCount && pos <= limit ? int32_t(h) : -1;
    }
    if (v == kMDAddressEscape) h += 33;
    if (h >= mbCount) return -1;
  }
  return -1;
}

int32_t MDSliceWorkerCount(int32_t requested, int32_t processors, bool otfFormatSet, uint32_t targetWord,
                           int32_t codedWidth, int32_t codedHeight, const int32_t deinterlace[2]) {
  const int32_t n = std::min(requested, processors);
  // No request (0) still decodes, on the decoder's thread.
  if (n <= 1) return 1;
  if (!otfFormatSet || (targetWord & 0xFF) != 0) return n;
  // The in-kernel deinterlacing of a normal-size output reads the row
  // above, which only an in-order decode has written.
  const bool hd = codedWidth > 720 || codedHeight > 576;
  return deinterlace[hd ? 1 : 0] == kSequenceModeNowhere ? n : 1;
}

int32_t MDComputeSliceLimit(double bitRate, int64_t maxChunkBytes, const CCountedPtr<CRelayLogger>& logger) {
  int64_t limit = kMDDefaultSliceBits;
  if (bitRate > 5000000.0) {
    // 57344 bits per 5 Mbit/s; anything above the cap is the cap.
    limit = int64_t(std::min(bitRate * 0.0114688, double(kMDMaxSliceBits)));
  }
  if (maxChunkBytes > 0) {
    const int64_t chunkBits = std::min<int64_t>(maxChunkBytes, INT32_MAX) * 8;
    if (maxChunkBytes < limit / 8) {
      LogPrintf(logger, "MDProcessor::UpdateSliceLimits", kLogWarning,
                "WARNING: MD maximum chunk size set below tentative max slice size (%d < %d,) this is probably "
                "wrong.",
                int32_t(maxChunkBytes), int32_t(limit / 8));
      limit = chunkBits;
    } else if (limit < chunkBits) {
      limit = chunkBits;
    }
  }
  return int32_t(std::min<int64_t>(limit, kMDMaxSliceBits));
}

// ---- MDSliceSequence ---------------------------------------------------------

MDSliceSequence::MDSliceSequence(const MDSliceContext* context, const CCountedPtr<CRelayLogger>& logger,
                                 const char* workerName, bool topBandFill)
    : mContext(context),
      mLogger(logger),
      mWorkerName(workerName != nullptr ? workerName : kSequenceWorkerName),
      mTopBandFill(topBandFill),
      mUnitStore(new MDBlitUnitStore(nullptr, context)) {
  mJob.Init(context);
}

MDSliceSequence::~MDSliceSequence() {
  if (mTaskMaster != nullptr) {
    WaitForPool();
    mTaskMaster->Terminate(nullptr);
    mTaskMaster.Clear();
  }
  // Unlinked one by one: a long list must not be released recursively.
  while (mFirstUnit != nullptr) {
    MDBlitUnitPtr unit = mFirstUnit;
    mFirstUnit = unit->mNext;
    unit->mNext.Clear();
  }
  mLastUnit = nullptr;
}

void MDSliceSequence::UpdateSliceLimits(const MDSequenceHeader* sequence) {
  if (sequence == nullptr) return;
  mMaxSliceBits = MDComputeSliceLimit(sequence->bitRate, mMaxChunkBytes, mLogger);
}

void MDSliceSequence::SetMaxChunkBytes(int32_t bytes, const MDSequenceHeader* sequence) {
  mMaxChunkBytes = std::max(bytes, 0);
  UpdateSliceLimits(sequence);
}

void MDSliceSequence::ResetJob(MDSliceBlitterUnit& job) { ClearSliceJob(job); }

void MDSliceSequence::CountSlice(const MDSliceBlitterUnit& job) {
  mStatistics.pictureBits += job.mBitsConsumed;
  mStatistics.slices += 1;
  if (job.mErrorAddress >= 0) mStatistics.abortedSlices += 1;
  mStatistics.furthestMacroblock = std::max(mStatistics.furthestMacroblock, job.mEndAddress);
}

uint32_t MDSliceSequence::ProcessSliceSequence(uint32_t startCode, const MDSliceRun& run) {
  if (run.reader == nullptr || run.picture == nullptr) return 0;
  const int64_t start = UTimeBase::Now();
  const uint32_t next = mWorkerCount <= 1 ? DecodeHere(startCode, run) : DecodeOnWorkers(startCode, run);
  if (run.destinationTraits != nullptr) {
    // The program clock counts nanoseconds.
    const double seconds = double(UTimeBase::Now() - start) * 1e-9;
    for (int32_t i = 0; i < kPictureStatisticCount; ++i) run.destinationTraits->SetStatistic(i, seconds);
  }
  return next;
}

uint32_t MDSliceSequence::DecodeHere(uint32_t code, const MDSliceRun& run) {
  CBitSource& reader = *run.reader;
  const int32_t width = mContext->mMBWidth;
  while (IsSliceStartCode(code)) {
    MDSliceHeader slice;
    slice.picture = run.picture;
    if (ParseSliceHeader(&slice, &reader, code, run.tolerance)) {
      if (mJobUsed) {
        // What the last slice left undecoded is painted up to where this
        // slice's data starts, not its row's start: with several slices in
        // a row that is where the gap ends.
        reader.EnsureBits(64);
        int32_t first = MDPeekFirstAddress(reader, slice.verticalPosition, width, mContext->mMBCount);
        if (first < 0) first = (slice.verticalPosition - 1) * width;
        mJob.FillAfterSlice(mTopBandFill, first);
      }
      ResetJob(mJob);
      mJob.SetSlice(slice.verticalPosition, slice.quantiserScale, run.contentMap);
      const int64_t begin = UTimeBase::Now();
      // A slice with fewer than 32 readable bits runs too, as it does on
      // the workers' side: the kernels read through a bounded window.
      mJob.PrepareBits(&reader, mMaxSliceBits);
      mJob.Decode();
      const int64_t spent = UTimeBase::Now() - begin;
      mStatistics.sliceNanoseconds += spent;
      mStatistics.pictureNanoseconds += spent;
      CountSlice(mJob);
      mJobUsed = true;
    }
    code = UBitSource::NextStartCode(reader, run.stopAtSequenceEnd);
  }
  return code;
}

void MDSliceSequence::EnsurePool() {
  if (mTaskMaster == nullptr) {
    mPoolWorkers = 0;
    mTaskMaster = CTaskMasterPtr(new CTaskMaster(kMDMaxSlicesInFlight, nullptr, mWorkerName, mLogger));
  }
  if (mPoolWorkers != mWorkerCount && mTaskMaster->ChangeWorkerCount(mWorkerCount, nullptr) == 0) {
    mPoolWorkers = mWorkerCount;
  }
}

void MDSliceSequence::WaitForPool() {
  if (mTaskMaster == nullptr) return;
  mTaskMaster->WaitForInFlightAtMost(0, CRelativeTimeout::Infinite());
}

namespace {

// The macroblocks a unit may write: from its first one up to its limit; a
// unit whose start is unknown may write anywhere.
struct CSliceClaim {
  int64_t first, end;
};
CSliceClaim SliceClaimOf(const MDBlitUnit& unit) {
  if (unit.mClaimedAddress < 0) return {0, INT64_MAX};
  return {unit.mClaimedAddress, unit.mAddressLimit};
}

}  // namespace

bool MDSliceSequence::ConflictsWithRunning(const MDBlitUnit& unit) const {
  const CSliceClaim mine = SliceClaimOf(unit);
  for (const MDBlitUnit* other = unit.mPrevious; other != nullptr; other = other->mPrevious) {
    if (other->GetState() != MDBlitUnit::kPrepared) continue;
    const CSliceClaim theirs = SliceClaimOf(*other);
    if (mine.first < theirs.end && theirs.first < mine.end) return true;
  }
  return false;
}

void MDSliceSequence::Launch(MDBlitUnit& unit, int32_t nextClaim) {
  // A slice stops where the next one starts, so that damaged data cannot
  // carry it into the macroblocks of a slice running beside it. A next
  // slice starting at or before this one gets no such bound: it waits for
  // this one instead.
  unit.mAddressLimit = unit.mClaimedAddress >= 0 && nextClaim > unit.mClaimedAddress ? nextClaim : INT32_MAX;
  if (ConflictsWithRunning(unit)) {
    // Slices claiming macroblocks of a running slice follow it.
    WaitForPool();
  } else if (mTaskMaster->HandOutTask(CTaskPtr(&unit), CRelativeTimeout::Infinite()) == 0) {
    return;
  }
  unit.PerformTask();
}

uint32_t MDSliceSequence::DecodeOnWorkers(uint32_t code, const MDSliceRun& run) {
  CBitSource& reader = *run.reader;
  EnsurePool();
  const int64_t begin = UTimeBase::Now();
  // The picture's data stays readable until all its units are done.
  std::optional<CBitSource> keep;
  CBitSourceManager* manager = reader.GetManager();
  if (manager != nullptr && !manager->IsContinuous()) {
    {
      CBitSource scan(reader);
      uint32_t ahead = code;
      while (IsSliceStartCode(ahead)) ahead = UBitSource::NextStartCode(scan, run.stopAtSequenceEnd);
    }
    reader.RefreshData();
    keep.emplace(reader);
  }
  const int32_t width = mContext->mMBWidth;
  // A unit is handed out once the next slice's first macroblock is known.
  MDBlitUnit* pending = nullptr;
  while (IsSliceStartCode(code)) {
    MDSliceHeader slice;
    slice.picture = run.picture;
    if (ParseSliceHeader(&slice, &reader, code, run.tolerance) && PrepareUnit(reader)) {
      MDBlitUnit& unit = *mLastUnit;
      unit.SetSlice(slice.verticalPosition, slice.quantiserScale, run.contentMap);
      CBitSource* own = unit.GetReader();
      if (own->reader >= 0 && unit.PrepareBits(own, mMaxSliceBits)) {
        unit.mClaimedAddress = MDPeekFirstAddress(*own, slice.verticalPosition, width, mContext->mMBCount);
        if (pending != nullptr) Launch(*pending, unit.mClaimedAddress);
        pending = &unit;
      } else {
        // Too few bits for a task, or a copy the manager could not register
        // (all its reader slots taken: it keeps no data alive). The slice
        // is decoded now, after every slice before it, from the decoder's
        // reader where the copy holds nothing.
        if (pending != nullptr) Launch(*pending, -1);
        pending = nullptr;
        WaitForPool();
        if (own->reader < 0) {
          unit.ReleaseReader();
          unit.PrepareBits(&reader, mMaxSliceBits);
        }
        unit.PerformTask();
      }
    }
    RetireUnits(false);
    code = UBitSource::NextStartCode(reader, run.stopAtSequenceEnd);
  }
  if (pending != nullptr) Launch(*pending, -1);
  WaitForPool();
  RetireUnits(false);
  if (mFirstUnit != nullptr &&
      (mFirstUnit->GetState() != MDBlitUnit::kDecoded || mFirstUnit->mNext != nullptr)) {
    LogPrintf(mLogger, "MDProcessor::ProcessSliceSequence", kLogError,
              "PROGRAMMING ERROR: incorrect blit unit list state.");
    if (mLogger != nullptr) mLogger->ReportProgrammingError();
  }
  const int64_t spent = UTimeBase::Now() - begin;
  mStatistics.sliceNanoseconds += spent;
  mStatistics.pictureNanoseconds += spent;
  return code;
}

bool MDSliceSequence::PrepareUnit(const CBitSource& reader) {
  MDBlitUnitPtr unit = mUnitStore->Take(true);
  if (unit == nullptr) return false;
  unit->mPrevious = mLastUnit;
  if (mLastUnit != nullptr) {
    mLastUnit->mNext = unit;
  } else {
    mFirstUnit = unit;
  }
  mLastUnit = unit.Get();
  unit->CopyReader(reader);
  unit->SetState(MDBlitUnit::kPrepared);
  return true;
}

void MDSliceSequence::RetireUnits(bool final) {
  for (MDBlitUnit* unit = mFirstUnit.Get(); unit != nullptr; unit = unit->mNext.Get()) {
    const int32_t state = unit->GetState();
    if (state == MDBlitUnit::kRetired) continue;
    if (state != MDBlitUnit::kDecoded) break;
    MDBlitUnit* next = unit->mNext.Get();
    int32_t following = -1;
    if (next != nullptr) {
      const int32_t nextState = next->GetState();
      if (nextState != MDBlitUnit::kDecoded && nextState != MDBlitUnit::kRetired) break;
      // A successor that decoded nothing still bounds the gap, at its row;
      // -1 would paint the rest of the picture over later slices.
      following = next->mFirstAddress >= 0 ? next->mFirstAddress
                                           : std::max(0, (next->mSliceRow - 1) * mContext->mMBWidth);
    } else if (!final) {
      break;
    }
    CountSlice(*unit);
    unit->FillAfterSlice(mTopBandFill, following);
    unit->SetState(MDBlitUnit::kRetired);
    if (mRetireObserver != nullptr) mRetireObserver(mRetireUser, *unit);
  }
  while (mFirstUnit != nullptr && mFirstUnit->GetState() == MDBlitUnit::kRetired) {
    MDBlitUnitPtr dropped = mFirstUnit;
    mFirstUnit = dropped->mNext;
    dropped->mNext.Clear();
    if (mFirstUnit != nullptr) {
      mFirstUnit->mPrevious = nullptr;
    } else {
      mLastUnit = nullptr;
    }
  }
}

void MDSliceSequence::FlushPicture() {
  if (mJobUsed) mJob.FillAfterSlice(mTopBandFill, -1);
  RetireUnits(true);
  ResetJob(mJob);
  mJobUsed = false;
  if (mFirstUnit != nullptr) {
    LogPrintf(mLogger, "MDProcessor::FlushPicture", kLogError, "PROGRAMMING ERROR: Blit unit(s) missing.");
    if (mLogger != nullptr) mLogger->ReportProgrammingError();
  }
}
