#include "sockets/parallel/joiner_push_socket.h"

#include <climits>
#include <utility>

#include "base/objects/result.h"
#include "base/objects/safe_new.h"

// ---- CJoinerOutputFragment

namespace {

CJoinerFragmentStore& OwnerOf(const CRecycledCountedObjectStorePtr& store) {
  auto* owner = dynamic_cast<CJoinerFragmentStore*>(store.Get());
  if (owner == nullptr) ThrowIfFailed(kResultPointer);
  return *owner;
}

}  // namespace

CJoinerOutputFragment::CJoinerOutputFragment(const CRecycledCountedObjectStorePtr& store)
    : CRecycledCountedObject(store), mFrames(OwnerOf(store).GetBufferTraits()) {
  CJoinerFragmentStore& owner = OwnerOf(store);
  CFrameArray::Allocate(mFrames, CFramePointer(owner.GetBufferTraits(), nullptr), 1, true);
  const CDependencyPtr dependency = owner.TakeDependency();
  if (dependency == nullptr) ThrowIfFailed(kResultPointer);
  mOwn = dependency;
}

CJoinerOutputFragment::~CJoinerOutputFragment() = default;

bool CJoinerOutputFragment::PrepareToRecycle() {
  if (mCount > 0) {
    CFramePointer after;
    mFrames.traits.GetOps().Clear(after, mFrames, mCount);
    mCount = 0;
  }
  mPredecessor.Clear();
  mOwn = nullptr;
  mNext.Exchange(nullptr);
  mEmitNext.Clear();
  return CRecycledCountedObject::PrepareToRecycle();
}

bool CJoinerOutputFragment::PrepareToReuse() {
  if (!CRecycledCountedObject::PrepareToReuse()) return false;
  auto* owner = dynamic_cast<CJoinerFragmentStore*>(GetStore());
  const CDependencyPtr dependency = owner != nullptr ? owner->TakeDependency() : nullptr;
  if (dependency == nullptr) return false;
  mOwn = dependency;
  return true;
}

void CJoinerOutputFragment::SetResult(int32_t result) { SetDependencyResult(mOwn, result); }

int32_t CJoinerOutputFragment::Append(const CFramePointer& view) {
  if (!(view.traits == mFrames.traits) || view.data == nullptr) return kSocketParameterError;
  if (mCount >= mFrames.count) {
    const int64_t capacity = mFrames.count < 16 ? 16 : 2 * mFrames.count;
    if (capacity > INT32_MAX) return kResultOutOfMemory;
    const UlqResult code = mFrames.Resize(capacity, true, nullptr, true);
    if (code != kResultSuccess) return code;
  }
  CFramePointer at = mFrames;
  at.Advance(mCount).Copy(view, 1);
  ++mCount;
  return kResultSuccess;
}

// ---- CJoinerFragmentStore

CJoinerFragmentStore::CJoinerFragmentStore(const CDataTraits& bufferTraits)
    : CRecycledCountedObjectStore(nullptr),
      mBufferTraits(bufferTraits),
      mDependencies(new CDependencyStore(nullptr)) {}

void CJoinerFragmentStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
  CJoinerOutputFragment* made = nullptr;
  SafeNewRaw(&made, CRecycledCountedObjectStorePtr(this));  // a failure leaves out null
  out = made;
}

CDependencyPtr CJoinerFragmentStore::TakeDependency() { return mDependencies->Take(true); }

// ---- CJoinerPushSocket

namespace {

const CDataPushSocketPtr& CheckedOutput(const CDataPushSocketPtr& output) {
  if (output == nullptr) ThrowIfFailed(kResultPointer);
  return output;
}

uint32_t AllocateSlot() {
  const uint32_t slot = MxTlsAlloc(nullptr);
  if (slot == kMxTlsInvalidIndex) ThrowIfFailed(kResultOutOfMemory);
  return slot;
}

}  // namespace

CJoinerPushSocket::CJoinerPushSocket(const CJoinerSpec& spec, const CDataPushSocketPtr& output,
                                     const CDataTraits& bufferTraits)
    : mSpec(spec),
      mFragments(new CJoinerFragmentStore(bufferTraits)),
      mOutput(CheckedOutput(output)),
      mSlot(AllocateSlot()) {
  mLock.Init();
}

CJoinerPushSocket::~CJoinerPushSocket() {
  mEnded.Exchange(nullptr);
  mTail.Exchange(nullptr);
  MxTlsFree(mSlot);
  mLock.Delete();
}

void CJoinerPushSocket::EmitOnPoll() { Emit(CJoinerSpec::kEmitOnPoll); }

void CJoinerPushSocket::EmitOnSubmit() { Emit(CJoinerSpec::kEmitOnSubmit); }

int32_t CJoinerPushSocket::AppendToCurrentFragment(const CFramePointer& view) {
  auto* fragment = static_cast<CJoinerOutputFragment*>(MxTlsGetValue(mSlot));
  if (fragment == nullptr) return kResultUnexpected;
  return fragment->Append(view);
}

CJoinerOutputFragmentPtr CJoinerPushSocket::NewFragment() {
  CRecycledCountedObjectPtr taken;
  mFragments->Take(taken, true);
  CJoinerOutputFragmentPtr fragment(static_cast<CJoinerOutputFragment*>(taken.Get()));
  if (fragment == nullptr) return nullptr;
  // The chain follows the order in which the exchanges succeed.
  CDependencyPtr tail = mTail.Read();
  for (;;) {
    fragment->mPredecessor = tail;
    CDependencyPtr current;
    if (mTail.CompareExchange(tail.Get(), CDependencyPtr(fragment->GetDependency()), current)) {
      return fragment;
    }
    tail = std::move(current);
  }
}

int32_t CJoinerPushSocket::BeginFragment(const CJoinerOutputFragmentPtr& fragment) {
  if (fragment == nullptr || MxTlsGetValue(mSlot) != nullptr) return kResultFail;
  MxTlsSetValue(mSlot, fragment.Get());
  return kResultSuccess;
}

void CJoinerPushSocket::EndFragment(CJoinerOutputFragmentPtr& fragment, int32_t result) {
  if (fragment == nullptr) return;
  if (MxTlsGetValue(mSlot) == fragment.Get()) MxTlsSetValue(mSlot, nullptr);
  fragment->SetResult(result);
  PushFragment(fragment);
  // Without the caller's reference, the emission that writes the fragment
  // also completes it, so that its successors follow in the same emission
  // instead of waiting for a later one that may never come.
  fragment.Clear();
  Emit(CJoinerSpec::kEmitOnEnd);
  if (mSpec.Semaphore != nullptr) mSpec.Semaphore->Release();
}

void CJoinerPushSocket::PushFragment(CJoinerOutputFragment* fragment) {
  const CJoinerOutputFragmentPtr pushed(fragment);
  CJoinerOutputFragmentPtr head = mEnded.Read();
  for (;;) {
    fragment->mNext.Exchange(head);
    CJoinerOutputFragmentPtr current;
    if (mEnded.CompareExchange(head.Get(), pushed, current)) return;
    head = std::move(current);
  }
}

void CJoinerPushSocket::Emit(uint32_t point) {
  if (point != mSpec.EmitPoint) return;
  // Emissions never overlap: the output debufferizer keeps positions that
  // concurrent writes would race on, and two emissions could each pass over
  // a fragment the other one unblocks, leaving it on the list.
  MxScopedLock lock(&mLock);

  // Detach the ended list and turn it round: oldest ended first, which is
  // the order the unordered modes write in. The list holds one reference
  // per fragment; whatever is left when an exception passes is released.
  CJoinerOutputFragmentPtr pending;
  for (CJoinerOutputFragmentPtr ended = mEnded.Exchange(nullptr); ended != nullptr;) {
    CJoinerOutputFragmentPtr next = ended->mNext.Exchange(nullptr);
    ended->mEmitNext = std::move(pending);
    pending = std::move(ended);
    ended = std::move(next);
  }

  const bool ordered = mSpec.IsOrdered();
  for (bool wrote = true; wrote && pending != nullptr;) {
    wrote = false;
    for (CJoinerOutputFragmentPtr* link = &pending; *link != nullptr;) {
      if (ordered && !(*link)->IsReady()) {
        link = &(*link)->mEmitNext;
        continue;
      }
      CJoinerOutputFragmentPtr fragment = std::move(*link);
      *link = std::move(fragment->mEmitNext);
      WriteFragment(*fragment);
      // Its last reference: the fragment is recycled and its dependency
      // completes, which may make a fragment passed over ready.
      fragment.Clear();
      wrote = true;
    }
  }

  while (pending != nullptr) {
    CJoinerOutputFragmentPtr fragment = std::move(pending);
    pending = std::move(fragment->mEmitNext);
    PushFragment(fragment);
  }
}

void CJoinerPushSocket::WriteFragment(const CJoinerOutputFragment& fragment) {
  constexpr uint32_t kRaise = CDataSocketRequest::kSubRequest | CDataSocketRequest::kRaiseSubFailure |
                              CDataSocketRequest::kRaiseSubShort |
                              CDataSocketRequest::kRaiseSubTimeout | CDataSocketRequest::kRaiseFailure;
  CDataSocketRequest write(fragment.mFrames, fragment.mCount, kSeqPosition, nullptr,
                           CSocketDeadline::Forever(), nullptr, kRaise);
  mOutput->Write(write);
}

// ---- TJoinerPushSocket

template class TJoinerPushSocket<CDataBufferizerPushSocket, CDataDebufferizerPushSocket>;

CCountedPtr<CDataJoinerPushSocket> MakeJoinerPushSocket(const CDataPushSocketPtr& target,
                                                        const CJoinerSpec& spec) {
  if (target == nullptr) return nullptr;
  CDataJoinerPushSocket* made = nullptr;
  SafeNewRaw(&made, target->GetTraits(), target, spec);
  return CCountedPtr<CDataJoinerPushSocket>(made);
}
