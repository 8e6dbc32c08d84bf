/*
 * Writes a request to one destination after another through sub-requests and reports the largest
 * count that one of them took. mLock guards the slot array and its count. Writing, flushing and
 * printing take a counted reference to one slot at a time through TakeSlot and use it with the
 * lock released, so a destination can change the list from inside its own write. DoWrite therefore
 * asks SlotHolds before it moves to the next index.
 */
#include "sockets/fork/data_fork_socket.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/tasks/control_agent.h"
#include "base/text/string_builder.h"

CDataForkSocket::CDataForkSocket(const CDataTraits& traits, bool blockIfNone,
                                 CCountedPtr<CSidebandTagTransformer> transformer)
    : CDataPushSocket(traits), mTransformer(std::move(transformer)), mBlockIfNone(blockIfNone) {
  CSpinLock::Init(&mLock);
}

CDataForkSocket::~CDataForkSocket() { delete[] mDestinations; }

void CDataForkSocket::Print(CStringBuilder& text) const {
  text << "[DataFork Dests:[";
  CDataPushSocketPtr destination;
  for (int32_t i = 0; TakeSlot(i, destination); ++i) {
    if (i > 0) text << ", ";
    if (destination != nullptr) destination->Print(text);
  }
  text.AppendFormat(16, "] BlockIfNone:%s", mBlockIfNone ? "true" : "false");
  text.AppendFormat(32, " Pos:%lld]", static_cast<long long>(mPosition));
}

int32_t CDataForkSocket::GetDestinationCount() const {
  CSpinLockGuard guard(&mLock);
  return mCount;
}

// The lock covers the look-up alone, not what the caller does with the reference. AddDestination
// may free the array it points into, and a removal may move another socket into the slot.
CDataPushSocketPtr& CDataForkSocket::GetDestination(int32_t index) {
  CSpinLockGuard guard(&mLock);
  if (index < 0 || index >= mCount) {
    // A caller may have stored into the holder the last time.
    mEmptyHolder = nullptr;
    return mEmptyHolder;
  }
  return mDestinations[index];
}

void CDataForkSocket::AddDestination(const CDataPushSocketPtr& destination) {
  if (destination == nullptr || !(destination->GetTraits() == GetTraits())) {
    ThrowIfFailed(kSocketParameterError);
  }
  CSpinLockGuard guard(&mLock);
  if (mCount == mCapacity) {
    // Capacity goes from 0 to 16, then doubles: the 17th destination makes it 32.
    const int32_t capacity = std::max(16, 2 * mCount);
    auto* grown = new (std::nothrow) CDataPushSocketPtr[static_cast<size_t>(capacity)];
    if (grown == nullptr) return;
    for (int32_t i = 0; i < mCount; ++i) grown[i] = std::move(mDestinations[i]);
    CDataPushSocketPtr* old = mDestinations;
    mDestinations = grown;
    mCapacity = capacity;
    delete[] old;  // only null pointers left in it
  }
  mDestinations[mCount++] = destination;
}

void CDataForkSocket::RemoveDestinationAt(int32_t index) {
  // Declared before the guard, so that it is also destroyed after it: the reference is dropped
  // with the lock free.
  CDataPushSocketPtr removed;
  CSpinLockGuard guard(&mLock);
  if (index < 0 || index >= mCount) return;
  // Released after the lock: the last reference may run a destructor that
  // talks to this fork.
  removed = std::move(mDestinations[index]);
  RemoveAtLocked(index);
  guard.Unlock();
}

void CDataForkSocket::RemoveDestination(const CDataPushSocket* destination) {
  CDataPushSocketPtr removed;
  CSpinLockGuard guard(&mLock);
  for (int32_t i = 0; i < mCount; ++i) {
    if (mDestinations[i].Get() != destination) continue;
    removed = std::move(mDestinations[i]);
    RemoveAtLocked(i);
    break;
  }
  guard.Unlock();
}

// Needs mLock held and an index below mCount; both callers have moved the slot's reference out
// first, so closing the gap releases no socket here. With three slots and index 0, slots 1 and 2
// move to 0 and 1, slot 2 becomes null and the count 2.
void CDataForkSocket::RemoveAtLocked(int32_t index) {
  for (int32_t i = index; i + 1 < mCount; ++i) mDestinations[i] = std::move(mDestinations[i + 1]);
  mDestinations[--mCount] = nullptr;
}

bool CDataForkSocket::TakeSlot(int32_t index, CDataPushSocketPtr& out) const {
  CSpinLockGuard guard(&mLock);
  if (index < 0 || index >= mCount) return false;
  out = mDestinations[index];
  return true;
}

bool CDataForkSocket::SlotHolds(int32_t index, const CDataPushSocket* destination) const {
  CSpinLockGuard guard(&mLock);
  return index >= 0 && index < mCount && mDestinations[index].Get() == destination;
}

int64_t CDataForkSocket::DoWrite(CDataSocketRequest& request) {
  // A sequential request leaves mPosition running; an explicit position restarts it there.
  if (request.position != kSeqPosition) mPosition = request.position;
  while (GetDestinationCount() == 0) {
    if (!mBlockIfNone) return request.Complete(kResultSuccess, request.requested);
    int64_t step = kNoDestinationWaitNs;
    if (!SleepWithAgent(request.deadline, request.agent, step)) {
      return request.Complete(kSocketTimedOut, 0);
    }
  }
  // kAttachForkDestination: the attachment is the CDataPushSocket to write.
  const bool onlyOne = request.attachmentKind == CDataSocketRequest::kAttachForkDestination;
  const auto* chosen = static_cast<const CDataPushSocket*>(request.attachment);
  int64_t largest = 0;
  CDataPushSocketPtr destination;
  for (int32_t i = 0; TakeSlot(i, destination);) {
    // Tested before the null check, so a write meant for one destination passes over empty slots
    // instead of waiting for them.
    if (onlyOne && destination.Get() != chosen) {
      ++i;
      continue;
    }
    if (destination == nullptr) {
      int64_t step = kNullSlotWaitNs;
      if (!SleepWithAgent(request.deadline, request.agent, step)) {
        return request.Complete(kSocketTimedOut, 0);
      }
      // i stays, so the same slot is read again and may by then hold a socket or, after a removal,
      // its successor. A timeout here reports 0 frames even if earlier destinations took theirs.
      continue;
    }
    // Built anew for each destination: the transformer is asked again and one destination's tags
    // do not reach the next.
    CSidebandList transformed;
    CSidebandList* sideband = CDataSocketRequest::ParentSidebandTarget();
    if (mTransformer != nullptr) {
      for (const CSidebandListItem& item : request.GetSideband()) {
        CCountedPtr<CBitstreamTag> tag;
        if (item.tag != nullptr) tag = mTransformer->TransformTag(item.GetEntry());
        transformed.Insert(tag != nullptr ? tag : item.tag, item.position, item.band);
      }
      sideband = &transformed;
    }
    CDataSocketRequest sub(request, request.frames, request.requested, request.position, sideband);
    sub.flags |= CDataSocketRequest::kSubRequest;
    largest = std::max(largest, destination->Write(sub));
    request.MergeSubRequest(sub, 0);
    if (request.result < 0) break;
    // A destination removed under the write: the one now at i comes next.
    if (SlotHolds(i, destination.Get())) ++i;
  }
  if (mPosition != kSeqPosition) mPosition += largest;
  // A failure merged from a destination stays the request's result; success applies to a round
  // without one.
  return request.Complete(kResultSuccess, largest);
}

int32_t CDataForkSocket::DoFlush(bool complete) {
  CDataPushSocketPtr destination;
  for (int32_t i = 0; TakeSlot(i, destination); ++i) {
    if (destination != nullptr) destination->Flush(complete);
  }
  return kResultSuccess;
}
