#include "frames/abstract_frame_completion_marker.h"

#include <vector>

#include "base/tasks/control_agent.h"
#include "base/objects/signature_id.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device.h"
#include "sockets/core/socket_result.h"

// ---------------------------------------------------------------------------
// Markers and tags

CAbstractFrameCompletionMarker::CAbstractFrameCompletionMarker(
    const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store), mExpiryTime(kClockForever) {}

CAbstractFrameCompletionMarker::~CAbstractFrameCompletionMarker() = default;

bool CAbstractFrameCompletionMarker::NeedsContextForCheck() { return false; }

bool CAbstractFrameCompletionMarker::IsCheckThrottled() { return false; }

bool CAbstractFrameCompletionMarker::CheckCompletion(CAbstractFrameDevice* device) { return false; }

bool CAbstractFrameCompletionMarker::CheckCompletionLocked(CDeviceContextGuard& guard) {
  return false;
}

void CAbstractFrameCompletionMarker::OnExpired(CAbstractFrameDevice* device) {}

CAbstractFrameCompletionMarkerTag::CAbstractFrameCompletionMarkerTag(
    const CRecycledCountedObjectStorePtr& store, const CAbstractFrameCompletionMarkerPtr& parameter)
    : CRecycledCountedObject(store), mParameter(parameter) {}

CAbstractFrameCompletionMarkerTag::~CAbstractFrameCompletionMarkerTag() = default;

bool CAbstractFrameCompletionMarkerTag::PrepareToRecycle() {
  mMarker.Clear();
  mNext.Clear();
  mFrames.SetCount(0);
  mPending = false;
  return CRecycledCountedObject::PrepareToRecycle();
}

UlqResult CAbstractFrameCompletionMarkerTag::SetFrames(const TCountedPtrArray<CAbstractFrame>& frames) {
  const UlqResult result = mFrames.Assign(frames);
  if (result != kResultSuccess) mFrames.SetCount(0);
  return result;
}

// ---------------------------------------------------------------------------
// The device's marker operations

namespace {

// States of the throttle during one check: throttled markers are read at
// most once per check interval, and not after the first one found incomplete
// (markers complete in order).
enum class ThrottleState { Undecided, Due, DueWithContext, Exhausted };

// Fixed log tag: tests and log readers match it.
constexpr const char kCheckFunction[] = "CAbstractFrameDevice::CheckCompletionMarkers";
// Fixed log tag: tests and log readers match it.
constexpr const char kBarrierFunction[] = "CAbstractFrameDevice::SynchronizationBarrier";
constexpr int64_t kBarrierPollInterval = 1000000;  // 1 ms

// A hold on a critical section that may be given up and taken again, and is
// left at the end of its scope when held.
class CReentrantHold {
 public:
  explicit CReentrantHold(MxCriticalSection* section) : mSection(section) { Enter(); }
  ~CReentrantHold() {
    if (mHeld) mSection->Leave();
  }
  CReentrantHold(const CReentrantHold&) = delete;
  CReentrantHold& operator=(const CReentrantHold&) = delete;
  void Enter() {
    mSection->Enter();
    mHeld = true;
  }
  void Leave() {
    mHeld = false;
    mSection->Leave();
  }

 private:
  MxCriticalSection* mSection;
  bool mHeld = false;
};

}  // namespace

void CAbstractFrameDevice::AppendPendingLocked(const CAbstractFrameCompletionMarkerTagPtr& tag) {
  tag->mNext.Clear();
  tag->mPending = true;
  if (mPendingTail == nullptr) {
    mPendingTags = tag;
  } else {
    mPendingTail->mNext = tag;
  }
  mPendingTail = tag.Get();
}

void CAbstractFrameDevice::UnlinkPendingLocked(CAbstractFrameCompletionMarkerTag* previous,
                                               CAbstractFrameCompletionMarkerTag* tag,
                                               CAbstractFrameCompletionMarkerTagPtr& removed) {
  CAbstractFrameCompletionMarkerTagPtr held(tag);
  CAbstractFrameCompletionMarkerTagPtr& link = previous != nullptr ? previous->mNext : mPendingTags;
  link = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(tag->mNext);
  if (mPendingTail == tag) mPendingTail = previous;
  tag->mPending = false;
  tag->mNext = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(removed);
  removed = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(held);
}

void CAbstractFrameDevice::ReleaseRemovedTags(CAbstractFrameCompletionMarkerTagPtr removed) {
  while (removed != nullptr) {
    CAbstractFrameCompletionMarkerTagPtr tag = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(removed);
    removed = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(tag->mNext);
    ReleaseMarkedFrames(tag.Get());
    tag.Clear();  // back to the tag store
  }
}

void CAbstractFrameDevice::CheckCompletionMarkers(bool force) {
  // Every frame made or dropped checks its device's markers: for a device
  // that has none pending (every CPU device), that is all there is to do,
  // and the clock is not worth reading. A tag appended meanwhile waits for
  // the next check, as it would had this one run a moment earlier.
  if (!HasPendingTags()) return;
  const int64_t now = UTimeBase::Now();
  ThrottleState state = ThrottleState::Undecided;
  bool needsContext = false;
  int32_t expired = 0;
  CAbstractFrameCompletionMarkerTagPtr removed;

  // The expiry test that ends each tag's turn when nothing retired it.
  auto expire = [&](CAbstractFrameCompletionMarker* marker) {
    if (now < marker->GetExpiryTime()) return false;
    marker->OnExpired(this);
    ++expired;
    return true;
  };

  // Pass 1: every marker that can be read without the context.
  {
    MxScopedLock lock(&mMarkerLock);
    CAbstractFrameCompletionMarkerTag* previous = nullptr;
    for (CAbstractFrameCompletionMarkerTag* tag = mPendingTags.Get(); tag != nullptr;) {
      CAbstractFrameCompletionMarkerTag* next = tag->mNext.Get();
      CAbstractFrameCompletionMarker* marker = tag->mMarker.Get();
      bool remove = marker == nullptr;
      if (!remove) {
        const bool throttled = marker->IsCheckThrottled();
        if (throttled && state == ThrottleState::Undecided)
          state = IsCheckDue(force) ? ThrottleState::Due : ThrottleState::Exhausted;
        if (!throttled || state == ThrottleState::Due) {
          if (marker->NeedsContextForCheck()) {
            needsContext = true;
            if (state == ThrottleState::Due) state = ThrottleState::DueWithContext;
          } else if (marker->CheckCompletion(this)) {
            remove = true;
          } else if (throttled) {
            state = ThrottleState::Exhausted;
          }
        }
        if (!remove) remove = expire(marker);
      }
      if (remove) {
        UnlinkPendingLocked(previous, tag, removed);
      } else {
        previous = tag;
      }
      tag = next;
    }
  }

  // Pass 2: the markers that need the context, read with it locked (the
  // context lock before the marker lock).
  if (needsContext) {
    CDeviceContextGuard guard(CAbstractFrameDevicePtr(this));
    CReentrantHold markerLock(&mMarkerLock);
    CAbstractFrameCompletionMarkerTag* previous = nullptr;
    for (CAbstractFrameCompletionMarkerTag* tag = mPendingTags.Get(); tag != nullptr;) {
      CAbstractFrameCompletionMarkerTag* next = tag->mNext.Get();
      CAbstractFrameCompletionMarkerPtr marker = tag->mMarker;
      bool remove = marker == nullptr;
      if (!remove) {
        const bool withContext = marker->NeedsContextForCheck();
        const bool throttled = marker->IsCheckThrottled();
        if (withContext && !throttled) {
          remove = marker->CheckCompletionLocked(guard);
        } else if (withContext) {
          if (state == ThrottleState::Undecided) {
            state = IsCheckDue(force) ? ThrottleState::DueWithContext : ThrottleState::Exhausted;
          } else if (state == ThrottleState::Due) {
            state = ThrottleState::DueWithContext;
          }
          if (state == ThrottleState::DueWithContext) {
            remove = marker->CheckCompletionLocked(guard);
            if (!remove) state = ThrottleState::Exhausted;
          }
        } else if (throttled && state == ThrottleState::DueWithContext) {
          // Passed over in pass 1: read without the context, whose lock is
          // given up meanwhile; both locks are then taken again in order.
          CAbstractFrameCompletionMarkerTagPtr held(tag);
          markerLock.Leave();
          guard.Unlock();
          markerLock.Enter();
          const bool complete = marker->CheckCompletion(this);
          markerLock.Leave();
          guard.Lock();
          markerLock.Enter();
          if (!tag->mPending) {
            // Another thread retired the tag meanwhile: walk again from the
            // head (the state keeps this walk from reading markers twice
            // beyond what the throttle allows).
            if (!complete) state = ThrottleState::Exhausted;
            previous = nullptr;
            tag = mPendingTags.Get();
            continue;
          }
          previous = nullptr;
          for (CAbstractFrameCompletionMarkerTag* t = mPendingTags.Get(); t != tag; t = t->mNext.Get())
            previous = t;
          next = tag->mNext.Get();
          remove = complete;
          if (!complete) state = ThrottleState::Exhausted;
        }
        if (!remove) remove = expire(marker.Get());
      }
      if (remove) {
        UnlinkPendingLocked(previous, tag, removed);
      } else {
        previous = tag;
      }
      tag = next;
    }
  }

  ReleaseRemovedTags(static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(removed));
  if (expired > 0) {
    LogPrintf(mLogger, kCheckFunction, kLogError,
              "CAbstractFrameDevice: %d completion markers timed out.", expired);
  }
}

bool CAbstractFrameDevice::PollCompletionMarkers(const CCountedPtr<CAbstractFrame>& frame,
                                                 uint32_t flags) {
  if ((flags & kMarkerNoCheck) == 0 && HasPendingTags()) CheckCompletionMarkers(false);
  return false;
}

bool CAbstractFrameDevice::HasPendingTags() {
  MxScopedLock lock(&mMarkerLock);
  return mPendingTags != nullptr;
}

bool CAbstractFrameDevice::IsCompletionMarkerPending(const CAbstractFrameCompletionMarkerPtr& marker,
                                                     uint32_t flags) {
  if (marker == nullptr || !HasPendingTags()) return false;
  if ((flags & kMarkerNoCheck) == 0) CheckCompletionMarkers(false);
  MxScopedLock lock(&mMarkerLock);
  for (CAbstractFrameCompletionMarkerTag* tag = mPendingTags.Get(); tag != nullptr;
       tag = tag->mNext.Get()) {
    if (tag->mMarker == marker) return true;
  }
  return false;
}

UlqResult CAbstractFrameDevice::SynchronizationBarrier(const CAbstractFrameDevicePtr& target,
                                                       UlqTimeout<0> deadline) {
  CAbstractFrameCompletionMarkerPtr marker;
  UlqResult result = IssueCompletionMarker(marker, target);
  if (marker == nullptr) return result;
  result = TrackCompletionMarker(TCountedPtrArray<CAbstractFrame>(), marker);
  if (result < 0) return result;
  const int64_t markedDeadline = DeadlineToMarked(deadline.deadline);
  while (IsCompletionMarkerPending(marker, 0)) {
    if (!SleepShorterOf(markedDeadline, kBarrierPollInterval)) {
      LogPrintf(mLogger, kBarrierFunction, kLogWarning,
                "Timeout expired while querying completion for arbitration.");
      CancelCompletionMarker(marker);
      return kSocketTimedOut;
    }
  }
  return result;
}

bool CAbstractFrameDevice::CancelCompletionMarker(const CAbstractFrameCompletionMarkerPtr& marker) {
  bool found = false;
  CAbstractFrameCompletionMarkerTagPtr removed;
  {
    MxScopedLock lock(&mMarkerLock);
    CAbstractFrameCompletionMarkerTag* previous = nullptr;
    for (CAbstractFrameCompletionMarkerTag* tag = mPendingTags.Get(); tag != nullptr;) {
      CAbstractFrameCompletionMarkerTag* next = tag->mNext.Get();
      const bool holdsMarker = marker != nullptr && tag->mMarker == marker;
      if (holdsMarker || tag->mMarker == nullptr) {
        found = found || holdsMarker;
        UnlinkPendingLocked(previous, tag, removed);
      } else {
        previous = tag;
      }
      tag = next;
    }
  }
  ReleaseRemovedTags(static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(removed));
  return found;
}

void CAbstractFrameDevice::AbandonCompletionMarkers() {
  CAbstractFrameCompletionMarkerTagPtr removed;
  {
    MxScopedLock lock(&mMarkerLock);
    while (mPendingTags != nullptr) {
      CAbstractFrameCompletionMarkerTag* tag = mPendingTags.Get();
      UnlinkPendingLocked(nullptr, tag, removed);
      ReleaseMarkedFrames(tag);
    }
  }
  // The holds are given back; the tags go back to their store outside the
  // lock.
  while (removed != nullptr) {
    CAbstractFrameCompletionMarkerTagPtr tag = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(removed);
    removed = static_cast<CAbstractFrameCompletionMarkerTagPtr&&>(tag->mNext);
  }
}

UlqResult CAbstractFrameDevice::IssueCompletionMarker(CAbstractFrameCompletionMarkerPtr& out,
                                                      const CAbstractFrameDevicePtr& target) {
  out.Clear();
  return kResultSuccess;
}

CAbstractFrameCompletionMarkerPtr CAbstractFrameDevice::MakeCompletionMarker() {
  CAbstractFrameCompletionMarkerPtr marker;
  SAFE_NEW_LOGGED(mLogger.Get(), TARNIX_FUNCTION_NAME, marker,
                  CRecycledCountedObjectStorePtr());
  return marker;
}

UlqResult CAbstractFrameDevice::TrackCompletionMarker(const TCountedPtrArray<CAbstractFrame>& frames,
                                                      const CAbstractFrameCompletionMarkerPtr& marker) {
  if (marker == nullptr) return kResultPointer;
  CAbstractFrameCompletionMarkerTagPtr tag;
  if (mTagStore != nullptr) tag = mTagStore->Take(true);
  if (tag == nullptr) return kResultOutOfMemory;
  if (tag->SetFrames(frames) != kResultSuccess) return kResultOutOfMemory;  // the tag goes back
  tag->SetMarker(marker);
  for (int32_t i = 0; i < frames.GetCount(); ++i) {
    if (frames[i] != nullptr) frames[i]->AdjustCompletionHolds(1);
  }
  MxScopedLock lock(&mMarkerLock);
  AppendPendingLocked(tag);
  return kResultSuccess;
}

void CAbstractFrameDevice::ReleaseMarkedFrames(CAbstractFrameCompletionMarkerTag* tag) {
  if (tag == nullptr) return;
  const TCountedPtrArray<CAbstractFrame>& frames = tag->GetFrames();
  for (int32_t i = 0; i < frames.GetCount(); ++i) {
    if (frames[i] != nullptr) frames[i]->AdjustCompletionHolds(-1);
  }
}

// ---------------------------------------------------------------------------

UlqResult IssueFrameCompletionMarkers(const TCountedPtrArray<CAbstractFrame>& sources,
                                      const TCountedPtrArray<CAbstractFrame>& destinations) {
  struct Group {
    CAbstractFrameDevicePtr device;
    TCountedPtrArray<CAbstractFrame> frames;
  };
  std::vector<Group> groups;
  auto addTo = [](Group& group, CAbstractFrame* frame) -> UlqResult {
    for (int32_t i = 0; i < group.frames.GetCount(); ++i) {
      if (group.frames[i] == frame) return kResultSuccess;
    }
    return group.frames.Append(frame);
  };
  auto groupOf = [&](CAbstractFrameDevice* device) -> Group& {
    for (Group& group : groups) {
      if (group.device == device) return group;
    }
    groups.push_back(Group{CAbstractFrameDevicePtr(device), {}});
    return groups.back();
  };

  // Every source must have a device before any marker is issued.
  for (int32_t i = 0; i < sources.GetCount(); ++i) {
    if (sources[i] == nullptr || sources[i]->GetDevice() == nullptr) return kResultPointer;
  }
  for (int32_t i = 0; i < sources.GetCount(); ++i) {
    CAbstractFrame* source = sources[i];
    for (CAbstractFrame* frame = source; frame != nullptr; frame = frame->GetAliasedFrame().Get()) {
      if (frame->GetDevice() == nullptr) continue;
      Group& group = groupOf(frame->GetDevice().Get());
      UlqResult result = addTo(group, source);
      for (int32_t j = 0; j < destinations.GetCount() && result == kResultSuccess; ++j) {
        if (destinations[j] != nullptr) result = addTo(group, destinations[j]);
      }
      if (result != kResultSuccess) return result;
    }
  }

  UlqResult answer = kResultSuccess;
  for (Group& group : groups) {
    CAbstractFrameCompletionMarkerPtr marker;
    const UlqResult result = group.device->IssueCompletionMarker(marker, CAbstractFrameDevicePtr());
    if (result < 0 || marker == nullptr) continue;
    group.device->TrackCompletionMarker(group.frames, marker);  // result not used
    answer = result;
  }
  return answer;
}
