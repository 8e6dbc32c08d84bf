#include "mpeg/md_slice_sequence.h"

#include <new>

MDBlitUnit::MDBlitUnit(const CRecycledCountedObjectStorePtr& store, const MDSliceContext* context)
    : CRecycledCountedObject(store) {
  Init(context);
}

MDBlitUnit::~MDBlitUnit() { ReleaseReader(); }

int32_t MDBlitUnit::PerformTask() { return 0; }

bool MDBlitUnit::PrepareToRecycle() { return true; }

void MDBlitUnit::CopyReader(const CBitSource& reader) {
  ReleaseReader();
  mReader = ::new (mReaderSpace) CBitSource(reader);
}

void MDBlitUnit::ReleaseReader() {
  if (mReader == nullptr) return;
  mReader->~CBitSource();
  mReader = nullptr;
}

void MDBlitUnit::ResetJob() {}

int32_t MDPeekFirstAddress(const CBitSource&, int32_t, int32_t, int32_t) { return -1; }

int32_t MDSliceWorkerCount(int32_t, int32_t, bool, uint32_t, int32_t, int32_t, const int32_t[2]) { return 1; }

int32_t MDComputeSliceLimit(double, int64_t, const CCountedPtr<CRelayLogger>&) { return kMDDefaultSliceBits; }

MDSliceSequence::MDSliceSequence(const MDSliceContext* context, const CCountedPtr<CRelayLogger>& logger,
                                 const char* workerName, bool topBandFill)
    : mContext(context), mLogger(logger), mWorkerName(workerName), mTopBandFill(topBandFill) {
  mJob.Init(context);
}

MDSliceSequence::~MDSliceSequence() = default;

uint32_t MDSliceSequence::ProcessSliceSequence(uint32_t, const MDSliceRun&) { return 0; }
void MDSliceSequence::UpdateSliceLimits(const MDSequenceHeader*) {}
void MDSliceSequence::SetMaxChunkBytes(int32_t bytes, const MDSequenceHeader*) { mMaxChunkBytes = bytes; }
bool MDSliceSequence::PrepareUnit(const CBitSource&) { return false; }
void MDSliceSequence::RetireUnits(bool) {}
void MDSliceSequence::FlushPicture() {}
