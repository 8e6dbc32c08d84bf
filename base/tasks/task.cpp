/*
 * Provides one-shot completion events that threads can wait on, with the time-outs for those waits
 * and readable names for the result codes. One atomic integer in CDependency holds both the waiter
 * count and, once negative, the result: Wait counts itself in, Complete swaps in the result and
 * releases the semaphore for the waiters it counted. Producers share a dependency through
 * CDependencyHold; SetResult only stores a value, which the last ReleasePending hands to Complete.
 * Reset makes a completed dependency usable again and runs on the way back to the pool.
 * CJointDependency waits on a sorted set of such events.
 */
#include "base/tasks/task.h"

#include "base/objects/once_static.h"
#include "base/tasks/command_runner.h"
#include "base/text/string_builder.h"

namespace {

struct CTaskResultNames_kCTaskResultFacility final : ULQResultNameProvider {
  CTaskResultNames_kCTaskResultFacility()
      : ULQResultNameProvider(kCTaskResultFacility, kCTaskResultFacility + 1) {}
  const char* GetResultName(UlqResult code) override {
    // The labels have the top bit set and do not fit a signed 32-bit integer, so the code is
    // compared as an unsigned pattern. A code without a label gives null.
    switch (static_cast<uint32_t>(code)) {
      case 0x8BF70001u: return "Command cannot be issued from this thread";
      case 0x8BF70002u: return "Too many workers (relatively to the max number of tasks)";
      case 0x8BF70003u: return "Cannot start runner, already started";
      case 0x8BF70004u: return "Command requires the runner to be already started";
      case 0x8BF70005u: return "Command is invalid";
      case 0x8BF70006u: return "Dependency is missing";
      case 0x8BF70007u: return "Completion timeout was reached";
      case 0x8BF70008u: return "High-water mark is set to 0";
      case 0x8BF70009u: return "Already set to a different notifier (current max is 1 notifier)";
      case 0x8BF7000Au: return "Passed notifier was not set";
      case 0x8BF7000Bu: return "Task master is terminating, no more commands";
      case 0x8BF7000Cu: return "Max-waiting-tasks is set to 0";
      case 0x8BF7000Du: return "Can't queue tasks while another thread performs a Join()";
      case 0x8BF7000Eu: return "Task passed is not a stop task";
      case 0x8BF70400u: return "Non-error indicating thread termination";
      case 0x8BF70600u: return "Non-error indicating task will be completed async";
      default: return nullptr;
    }
  }
};

// Being constant-initialized, it can be used through InitTaskResultNames even from another static
// initializer that runs before the ones here.
constinit TOnceStatic<CTaskResultNames_kCTaskResultFacility> sTaskResultNames;

// Start-up step: the provider exists before the program's entry runs.
const bool sTaskResultNamesForced = (InitTaskResultNames(), true);

// The state a result is recorded as: result - 1 for results <= 0 (a positive
// result counts as 0). The lowest int32 has no state below it: result - 1
// would wrap to a large positive state, which reads as pending with two
// billion waiters, so that failure is recorded as the generic failure.
int32_t CompletedState(int32_t result) {
  if (result == INT32_MIN) return kResultFail - 1;
  // Shifting by one keeps success distinct from pending: 0 is stored as -1, -5 as -6, and 7 as -1.
  // Wait adds the one back.
  return result <= 0 ? result - 1 : -1;
}

}  // namespace

void InitTaskResultNames() { sTaskResultNames.Get(); }

// ---------------------------------------------------------------------------
// Time-outs

CRelativeTimeout CRelativeTimeout::FromMilliseconds(int64_t ms) {
  if (ms < 0) return CRelativeTimeout(-1);
  // Above 9,223,372,036,854 ms the product would overflow a signed 64-bit integer, so the budget
  // is held at the maximum.
  if (ms > INT64_MAX / 1000000) return CRelativeTimeout(INT64_MAX);
  return CRelativeTimeout(ms * 1000000);
}

int64_t CRelativeTimeout::TimeToWait() const {
  if (mBudget > 0 && mElapsed != nullptr) {
    const int64_t left = mBudget - mElapsed();
    // An overspent budget must become 0, a poll: 5 ms less 6 ms elapsed would otherwise be
    // negative, which means waiting without limit.
    return left > 0 ? left : 0;
  }
  return mBudget;
}

// ---------------------------------------------------------------------------
// Tasks and task specs

bool CTask::IsStopTask() { return false; }

bool CTask::IsCancelable() { return true; }

void CTask::Print(CStringBuilder& text) {
  text.AppendFormat(31, "[CTask:0x%p]", static_cast<void*>(this));
}

const char* UnblockModeName(int32_t mode) {
  switch (mode) {
    case umWait: return "umWait";
    case umSoftUnblock: return "umSoftUnblock";
    case umHardUnblock: return "umHardUnblock";
    default: return "?";
  }
}

// Leaves the dependency null and both time-outs at -1, so RecordResult does nothing until a
// dependency is set.
CTaskSpec::CTaskSpec(bool async, int32_t unblockMode) : mUnblockMode(unblockMode), mAsync(async) {}

CTaskSpec::CTaskSpec(bool async, int32_t unblockMode, const CDependencyPtr& dependency,
                     int64_t issueTimeoutNs, int64_t completionTimeoutNs)
    : mDependency(dependency),
      mUnblockMode(unblockMode),
      mIssueTimeout(issueTimeoutNs),
      mCompletionTimeout(completionTimeoutNs),
      mAsync(async) {}

void CTaskSpec::RecordResult(int32_t result) const {
  if (mDependency == nullptr) return;
  // As a number this code is negative, so without its own case a normal thread exit would be
  // recorded as a failure.
  if (result == kTaskResultThreadExit) {
    mDependency->Complete(0);
  } else if (result <= 0) {
    mDependency->Complete(result);
  } else {
    // Has to be replaced here, because Complete would turn a positive result into 0 and report
    // success.
    mDependency->Complete(kCommandResultPositive);
  }
}

// ---------------------------------------------------------------------------
// Dependencies

CDependencyNotifier::~CDependencyNotifier() = default;

CDependency::CDependency(const CCountedPtr<CRecycledCountedObjectStore>& store)
    : CRecycledCountedObject(store) {
  // When this throws, the destructor does not run, so Close is not called for a semaphore that was
  // never created.
  if (!mSemaphore.Create()) throw static_cast<int>(kResultOutOfMemory);
}

CDependency::~CDependency() { mSemaphore.Close(); }

// The completion's state store and its look at the notifier, and a
// registration's notifier store and a later IsComplete, are sequentially
// consistent: a look that finds the dependency pending after registering
// comes before the completion, which then sees the notifier and tells it (the
// scheduler kicks for a pending task only then). On x86 this costs nothing:
// the stores are locked operations anyway, the loads plain ones.
bool CDependency::IsComplete() { return mState.load(std::memory_order_seq_cst) < 0; }

// The state is swapped before the semaphore is released, so a woken waiter finds the result in
// place. After the swap, state still holds the number of waiters registered until then.
void CDependency::Complete(int32_t result) {
  const int32_t completed = CompletedState(result);
  int32_t state = mState.load(std::memory_order_acquire);
  do {
    if (state < 0) return;  // the first completion wins
  } while (!mState.compare_exchange_weak(state, completed, std::memory_order_seq_cst,
                                         std::memory_order_acquire));
  // One release for every registered waiter.
  for (int32_t i = 0; i < state; ++i) mSemaphore.Release();
  // One call stands for the whole count: a notifier registered three times is told once, with 3.
  if (CDependencyNotifier* notifier = mNotifier.load(std::memory_order_seq_cst)) {
    notifier->DependencyCompleted(this, mNotifierRegistrations.load(std::memory_order_acquire));
  }
}

bool CDependency::Wait(const CRelativeTimeout& timeout, int32_t* result) {
  int32_t state = mState.load(std::memory_order_acquire);
  for (;;) {
    if (state < 0) {
      if (result != nullptr) *result = state + 1;
      return true;
    }
    // Registers by compare-and-swap, since a plain increment could hit a state completed meanwhile
    // and turn -1 (success) into 0 (pending).
    if (mState.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      break;
    }
  }
  // A time-out of 0 also registers first, polls the semaphore and then withdraws.
  if (!mSemaphore.Wait(timeout.TimeToWait())) {
    // Timed out: unregister, unless a completion already owes this waiter a
    // release, which must then be consumed.
    state = mState.load(std::memory_order_acquire);
    while (state >= 0) {
      // A plain decrement could hit a completed state and change its result: -1 would become -2,
      // read as -1 instead of 0.
      if (mState.compare_exchange_weak(state, state - 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        return false;
      }
    }
    // The completer counted this thread before swapping the state, so its release is certain to
    // come. Left in the semaphore, it would let a later waiter through while the dependency is
    // pending again.
    mSemaphore.Wait(-1);
  }
  if (result != nullptr) *result = mState.load(std::memory_order_acquire) + 1;
  return true;
}

CDependencyHold CDependency::MakeHold() { return CDependencyHold(this); }

// Completing first lets go of threads still waiting; zeroing the state alone would lose their
// count and leave them asleep. Holds and notifier registrations are left as they are.
void CDependency::Reset() {
  Complete(0);
  mState.store(0, std::memory_order_release);
}

int32_t CDependency::SetNotifier(CDependencyNotifier* notifier) {
  CDependencyNotifier* current = nullptr;
  // On failure the exchange loads the notifier already set into current, which lets the same one
  // register again.
  if (!mNotifier.compare_exchange_strong(current, notifier, std::memory_order_seq_cst) &&
      current != notifier) {
    return kTaskResultNotifierAlreadySet;
  }
  mNotifierRegistrations.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int32_t CDependency::ClearNotifier(CDependencyNotifier* notifier) {
  // Null is refused explicitly: with no notifier set it would match, and the registration count
  // would drop below zero.
  if (notifier == nullptr || mNotifier.load(std::memory_order_acquire) != notifier) {
    return kTaskResultNotifierNotSet;
  }
  if (mNotifierRegistrations.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) {
    mNotifier.store(nullptr, std::memory_order_release);
  }
  return 0;
}

void CDependency::AddPending() {
  // Going from no holds to one clears the result left by an earlier round. A SetResult made before
  // the first hold is therefore lost.
  if (mHolds.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) {
    mPendingResult.store(0, std::memory_order_release);
  }
}

void CDependency::ReleasePending() {
  // With two holds, if one producer sets -5 and lets go, nothing completes yet; the second release
  // brings the count to 0 and completes with -5. If Complete was called directly before that, its
  // result stands.
  if (mHolds.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) {
    Complete(mPendingResult.load(std::memory_order_acquire));
  }
}

void CDependency::SetResult(int32_t result) {
  mPendingResult.store(result <= 0 ? result : 0, std::memory_order_release);
}

// The reset comes before the object returns to its pool, so the next user does not inherit a
// finished state.
bool CDependency::PrepareToRecycle() {
  Reset();
  return CRecycledCountedObject::PrepareToRecycle();
}

// ---------------------------------------------------------------------------
// Holds

CDependencyHold::CDependencyHold(CDependency* dependency) : mDependency(dependency) {
  if (dependency != nullptr) dependency->AddPending();
}

CDependencyHold::CDependencyHold(const CDependencyPtr& dependency)
    : CDependencyHold(dependency.Get()) {}

CDependencyHold::CDependencyHold(const CDependencyHold& other) : CDependencyHold(other.Get()) {}

// The hold count stays the same, as the hold moves along with the pointer; the emptied source then
// releases nothing when destroyed.
CDependencyHold::CDependencyHold(CDependencyHold&& other) noexcept
    : mDependency(std::move(other.mDependency)) {}

CDependencyHold& CDependencyHold::operator=(CDependency* dependency) {
  CDependency* old = mDependency.Get();
  // Without this check, assigning the same dependency would release its hold first and, if that
  // was the last one, complete it.
  if (old == dependency) return *this;
  // Released while mDependency still refers to the old object, which keeps it alive during a
  // completion and its notifier call.
  if (old != nullptr) old->ReleasePending();
  mDependency = dependency;
  if (dependency != nullptr) dependency->AddPending();
  return *this;
}

CDependencyHold& CDependencyHold::operator=(const CDependencyPtr& dependency) {
  return *this = dependency.Get();
}

CDependencyHold& CDependencyHold::operator=(const CDependencyHold& other) {
  return *this = other.Get();
}

CDependencyHold& CDependencyHold::operator=(CDependencyHold&& other) {
  if (this == &other) return *this;
  if (mDependency.Get() == other.Get()) {
    // Two holds on one dependency become one.
    other = nullptr;
    return *this;
  }
  if (CDependency* old = mDependency.Get()) old->ReleasePending();
  // No AddPending here, because the source's hold comes with the pointer.
  mDependency = std::move(other.mDependency);
  return *this;
}

CDependencyHold& CDependencyHold::operator=(std::nullptr_t) {
  // The cast selects the raw-pointer overload; a bare nullptr would call this operator again
  // without end.
  return *this = static_cast<CDependency*>(nullptr);
}

CDependencyHold::~CDependencyHold() {
  // Runs before the member pointer is destroyed, so the dependency outlives its own completion
  // here.
  if (CDependency* dependency = mDependency.Get()) dependency->ReleasePending();
}

void SetDependencyResult(const CDependencyPtr& holder, int32_t code) {
  if (holder != nullptr) holder->SetResult(code);
}

void SetDependencyResult(const CDependencyHold& holder, int32_t code) {
  if (holder.Get() != nullptr) holder->SetResult(code);
}

// ---------------------------------------------------------------------------
// Joint dependencies

bool CJointDependency::IsComplete() {
  for (int32_t i = mParts.GetCount() - 1; i >= 0; --i) {
    if (!mParts[i]->IsComplete()) return false;
  }
  return true;
}

bool CJointDependency::Wait(const CRelativeTimeout& timeout, int32_t* result) {
  if (result != nullptr) *result = 0;
  int32_t first = 0;
  for (int32_t i = 0; i < mParts.GetCount(); ++i) {
    int32_t part = 0;
    // The time-out applies to each part anew: with a plain 100 ms budget, three parts can take
    // almost 300 ms together. On a time-out the caller's result stays 0.
    if (!mParts[i]->Wait(timeout, &part)) return false;
    // First means first in address order, not in order of adding: part results 0, -3, -5 give -3.
    if (first == 0) first = part;
  }
  if (result != nullptr) *result = first;
  return true;
}

void CJointDependency::Clear() { mParts.SetCount(0); }

int32_t CJointDependency::Add(const CCountedPtr<CAbstractDependency>& dependency) {
  if (dependency == nullptr) return 0;
  // A joint dependency is flattened into its parts, so Add does not store one inside another. If a
  // part fails to be added, those added before it stay.
  if (auto* joint = dynamic_cast<CJointDependency*>(dependency.Get())) {
    if (joint == this) return 0;
    for (int32_t i = 0; i < joint->mParts.GetCount(); ++i) {
      const int32_t r = Add(joint->mParts[i]);
      if (r != 0) return r;
    }
    return 0;
  }
  // Compared as integers, because ordering pointers to unrelated objects with < has no specified
  // result.
  const auto address = reinterpret_cast<uintptr_t>(dependency.Get());
  const int32_t count = mParts.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const auto part = reinterpret_cast<uintptr_t>(mParts[i].Get());
    if (part == address) return 0;
    // The first lower address marks the place: with parts at 0x300 and 0x100, adding 0x200 inserts
    // at index 1.
    if (part < address) return mParts.InsertAt(dependency.Get(), i);
  }
  return mParts.Append(dependency.Get());
}

int32_t CJointDependency::GetPartCount() const { return mParts.GetCount(); }

// The returned pointer carries no reference of its own, so a caller that keeps it past a Clear
// must take one.
CAbstractDependency* CJointDependency::GetPart(int32_t index) const {
  if (index < 0 || index >= mParts.GetCount()) return nullptr;
  return mParts[index].Get();
}
