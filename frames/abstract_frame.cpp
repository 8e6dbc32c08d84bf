#include "frames/abstract_frame.h"

#include <exception>
#include <new>
#include <utility>

#include "base/threads/sleep.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame_device.h"
#include "frames/frame_counters.h"
#include "frames/frame_results.h"

namespace {

// How long a locker of the same direction waits before it looks again at a
// word in transition (a begin or end operation is running).
constexpr int64_t kTransitionRetryMicroseconds = 10;
// How long a cross-device alias waits for the other device's work.
constexpr int64_t kAliasBarrierNs = 20000000;

// +1 for a read hold, -1 for a write hold.
constexpr int32_t Direction(bool write) { return write ? -1 : 1; }

// Adds one holder of direction d to word, unless it is held the other way
// (false). *previous receives the word before the step: 0 when this is the
// first holder, else a word of the same direction.
bool TakeStep(std::atomic<int32_t>& word, int32_t d, int32_t* previous) {
  int32_t w = word.load(std::memory_order_acquire);
  for (;;) {
    if (int64_t(w) * d < 0) return false;
    if (w == d) {
      SleepMicroseconds(kTransitionRetryMicroseconds);
      w = word.load(std::memory_order_acquire);
      continue;
    }
    if (word.compare_exchange_weak(w, w + d, std::memory_order_acq_rel, std::memory_order_acquire)) {
      *previous = w;
      return true;
    }
  }
}

// Gives back one holder of direction d. The holder whose release leaves the
// word at d (in transition) is the last: it runs end, then frees the word
// (also when end throws) and answers true.
template <class End>
bool ReleaseStep(std::atomic<int32_t>& word, int32_t d, End end) {
  const int32_t now = word.fetch_sub(d, std::memory_order_acq_rel) - d;
  if (now != d) return false;
  try {
    end();
  } catch (...) {
    word.store(0, std::memory_order_release);
    throw;
  }
  word.store(0, std::memory_order_release);
  return true;
}

// Runs the begin operation of a first holder, whose step left the word at d.
// On failure or exception the word is freed and one waiter woken: a locker
// of the other direction may have gone to sleep on the transitional word,
// and no release will follow to wake it. On success the word shows one
// holder.
template <class Begin>
UlqResult BeginAsFirstHolder(CFrameLockState& state, int32_t d, Begin begin) {
  UlqResult result;
  try {
    result = begin();
  } catch (...) {
    state.word.store(0, std::memory_order_release);
    state.WakeOneWaiter();
    throw;
  }
  if (result < 0) {
    state.word.store(0, std::memory_order_release);
    state.WakeOneWaiter();
    return result;
  }
  state.word.store(2 * d, std::memory_order_release);
  return kResultSuccess;
}

// The waiting loop of both locks: repeats attempt while it answers busy,
// sleeping on the lock's semaphore in between (each wait bounded by
// timeoutNs; negative: no limit). The thread counts as a waiter throughout.
//
// A release wakes one waiter only. A woken thread that then leaves without
// holding the lock alone (it failed, or it shares a read) passes the wake-up
// on when others wait, so that a wake-up consumed by one waiter is never lost
// to the others; the waiter woken in vain simply looks again.
template <class Attempt>
UlqResult WaitForLock(CFrameLockState& state, int64_t timeoutNs, bool write, Attempt attempt) {
  struct WaiterCount {
    CFrameLockState& state;
    explicit WaiterCount(CFrameLockState& s) : state(s) { state.waiters.fetch_add(1, std::memory_order_acq_rel); }
    ~WaiterCount() { state.waiters.fetch_sub(1, std::memory_order_acq_rel); }
  } count(state);
  bool woken = false;
  for (;;) {
    const UlqResult result = attempt();
    if (result != kFrameLockBusy) {
      if (woken && (result != kResultSuccess || !write) &&
          state.waiters.load(std::memory_order_acquire) > 1)
        state.ReleaseSemaphore();
      return result;
    }
    if (!state.WaitSemaphore(timeoutNs)) return timeoutNs == 0 ? kFrameLockBusy : kFrameLockTimedOut;
    woken = true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Aliasing parameters

CAbstractAliasingPars::CAbstractAliasingPars() = default;
CAbstractAliasingPars::CAbstractAliasingPars(CAbstractFrameAliasSync m, CAbstractFrame* f,
                                             CAbstractFrameDevice* d)
    : mode(m), frame(f), device(d) {}
CAbstractAliasingPars::CAbstractAliasingPars(const CAbstractAliasingPars& other) = default;
CAbstractAliasingPars::CAbstractAliasingPars(CAbstractAliasingPars&& other) noexcept = default;
CAbstractAliasingPars& CAbstractAliasingPars::operator=(const CAbstractAliasingPars& other) = default;
CAbstractAliasingPars& CAbstractAliasingPars::operator=(CAbstractAliasingPars&& other) noexcept = default;
CAbstractAliasingPars::~CAbstractAliasingPars() = default;

// ---------------------------------------------------------------------------
// Lock state

CFrameLockState::CFrameLockState() = default;

CFrameLockState::~CFrameLockState() {
  if (MxSemaphore* made = mSemaphore.load(std::memory_order_acquire)) {
    made->Close();
    delete made;
  }
}

MxSemaphore* CFrameLockState::Semaphore() {
  MxSemaphore* current = mSemaphore.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  auto* made = new (std::nothrow) MxSemaphore;
  if (made == nullptr) return nullptr;
  made->Create();
  // Two first users: the one that loses the race closes its own and takes
  // the winner's, so that a release and a wait always meet.
  if (mSemaphore.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
    return made;
  made->Close();
  delete made;
  return current;
}

bool CFrameLockState::WaitSemaphore(int64_t timeoutNs) {
  MxSemaphore* semaphore = Semaphore();
  return semaphore != nullptr && semaphore->Wait(timeoutNs);
}

void CFrameLockState::ReleaseSemaphore() {
  if (MxSemaphore* semaphore = Semaphore()) semaphore->Release();
}

void CFrameLockState::WakeOneWaiter() {
  if (waiters.load(std::memory_order_acquire) > 0) ReleaseSemaphore();
}

// ---------------------------------------------------------------------------
// The aliasing lock

CFrameAliasLock::TLockedPtr() noexcept = default;

CFrameAliasLock::TLockedPtr(const TLockedPtr& other) { CopyHold(other.mFrame.Get(), other.mWrite); }

CFrameAliasLock::TLockedPtr(TLockedPtr&& other) noexcept
    : mFrame(std::move(other.mFrame)), mWrite(other.mWrite) {
  other.mWrite = false;
}

CFrameAliasLock& CFrameAliasLock::operator=(const TLockedPtr& other) {
  if (this != &other) {
    // Keep the frame alive while this lock's own hold on it is dropped.
    CAbstractFramePtr keep(other.mFrame);
    Reset();
    CopyHold(keep.Get(), other.mWrite);
  }
  return *this;
}

CFrameAliasLock& CFrameAliasLock::operator=(TLockedPtr&& other) noexcept {
  if (this != &other) {
    try {
      Reset();
    } catch (...) {
    }
    mFrame = std::move(other.mFrame);
    mWrite = other.mWrite;
    other.mWrite = false;
  }
  return *this;
}

CFrameAliasLock::~TLockedPtr() {
  try {
    Reset();
  } catch (...) {
    // An end operation that throws out of a destructor has nowhere to go.
  }
}

void CFrameAliasLock::Reset() { ResetFrameAliasingLock(*this); }

bool CFrameAliasLock::CopyHold(CAbstractFrame* frame, bool write) {
  if (frame == nullptr) return false;
  const int32_t d = Direction(write);
  std::atomic<int32_t>& word = frame->mAlias.word;
  int32_t w = word.load(std::memory_order_acquire);
  do {
    if (int64_t(w) * d < 2) return false;
  } while (!word.compare_exchange_weak(w, w + d, std::memory_order_acq_rel, std::memory_order_acquire));
  mFrame = frame;
  mWrite = write;
  return true;
}

UlqResult TryAcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                                  const CAbstractAliasingPars& request, bool exclusive) {
  if (!lock.IsEmpty()) ResetFrameAliasingLock(lock);
  CAbstractFrame* frame = request.frame.Get();
  if (frame == nullptr) return kFrameLockNoFrame;
  const int32_t d = Direction(write);
  int32_t previous = 0;
  if (!TakeStep(frame->mAlias.word, d, &previous)) return kFrameLockBusy;
  if (previous == 0) {
    const UlqResult result =
        BeginAsFirstHolder(frame->mAlias, d, [&] { return frame->BeginAliasing(request); });
    if (result != kResultSuccess) return result;
    lock.mFrame = frame;
    lock.mWrite = write;
    return kResultSuccess;
  }
  lock.mFrame = frame;
  lock.mWrite = write;
  if (write || exclusive) {
    // Another holder was there first: give the step back at once.
    ResetFrameAliasingLock(lock);
    return write ? kFrameLockBusy : kFrameLockReadersPresent;
  }
  return kResultSuccess;
}

UlqResult AcquireFrameAliasing(CFrameAliasLock& lock, bool write,
                               const CAbstractAliasingPars& request, bool exclusive,
                               int64_t timeoutNs) {
  CAbstractFrame* frame = request.frame.Get();
  if (frame == nullptr) return TryAcquireFrameAliasing(lock, write, request, exclusive);
  return WaitForLock(frame->mAlias, timeoutNs, write,
                     [&] { return TryAcquireFrameAliasing(lock, write, request, exclusive); });
}

bool ReleaseFrameAliasing(CFrameAliasLock& lock, bool write) {
  CAbstractFrame* frame = lock.mFrame.Get();
  if (frame == nullptr) return false;
  return ReleaseStep(frame->mAlias.word, Direction(write), [frame] { frame->EndAliasing(); });
}

void ResetFrameAliasingLock(CFrameAliasLock& lock) {
  CAbstractFrame* frame = lock.mFrame.Get();
  if (frame != nullptr) {
    // The frame and direction go even when the end operation throws.
    struct Drop {
      CFrameAliasLock& lock;
      ~Drop() {
        lock.mFrame.Clear();
        lock.mWrite = false;
      }
    } drop{lock};
    if (ReleaseFrameAliasing(lock, lock.mWrite)) frame->mAlias.WakeOneWaiter();
  }
  lock.mWrite = false;
}

// ---------------------------------------------------------------------------
// The mapping lock

CFrameMapLock::CFrameMapLock(CFrameMapLock&& other) noexcept
    : mAliasLock(std::move(other.mAliasLock)),
      mMapHeld(other.mMapHeld),
      mMapWrite(other.mMapWrite),
      mMapMode(other.mMapMode),
      mMapping(other.mMapping) {
  other.mMapHeld = false;
  other.mMapWrite = false;
  other.mMapping = CImageBufferSpec();
}

CFrameMapLock& CFrameMapLock::operator=(CFrameMapLock&& other) noexcept {
  if (this != &other) {
    try {
      Reset();
    } catch (...) {
    }
    mAliasLock = std::move(other.mAliasLock);
    mMapHeld = other.mMapHeld;
    mMapWrite = other.mMapWrite;
    mMapMode = other.mMapMode;
    mMapping = other.mMapping;
    other.mMapHeld = false;
    other.mMapWrite = false;
    other.mMapping = CImageBufferSpec();
  }
  return *this;
}

CFrameMapLock::~CFrameMapLock() {
  try {
    Reset();
  } catch (...) {
    // An unmap that throws out of a destructor has nowhere to go.
  }
}

bool CFrameMapLock::ReleaseFrameMapping(bool write) {
  CAbstractFrame* frame = GetFrame();
  if (frame == nullptr) return false;
  const int32_t d = Direction(write);
  return ReleaseStep(frame->mMap.word, d, [frame, d] { frame->DoUnmap(d); });
}

void CFrameMapLock::ReleaseMapHold() {
  CAbstractFrame* frame = GetFrame();
  if (mMapHeld && frame != nullptr) {
    mMapHeld = false;
    const bool write = mMapWrite;
    mMapWrite = false;
    if (ReleaseFrameMapping(write)) frame->mMap.WakeOneWaiter();
  }
  mMapHeld = false;
  mMapWrite = false;
}

void CFrameMapLock::Reset() {
  std::exception_ptr failure;
  try {
    ReleaseMapHold();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    mAliasLock.Reset();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  mMapping = CImageBufferSpec();
  if (failure) std::rethrow_exception(failure);
}

void CFrameMapLock::CopyFromRequest(const CFrameMapLock& request) {
  mAliasLock.CopyHold(request.mAliasLock.Get(), request.mAliasLock.IsWrite());
  mMapMode = request.mMapMode;
  mMapping = request.mMapping;
}

UlqResult CFrameMapLock::TryAcquireFrameMapping(bool write, CFrameMapLock& request, bool exclusive) {
  const bool self = this == &request;
  if (!self) Reset();
  CAbstractFrame* frame = request.GetFrame();
  if (frame == nullptr) return kFrameLockNoFrame;
  const int32_t d = Direction(write);
  int32_t previous = 0;
  if (!TakeStep(frame->mMap.word, d, &previous)) return kFrameLockBusy;
  if (previous == 0) {
    // The step above is this lock's hold from here on; the begin operation
    // leaves the word to it.
    const UlqResult result = BeginAsFirstHolder(
        frame->mMap, d, [&] { return frame->DoMap(request.mMapping, request.mMapMode); });
    if (result != kResultSuccess) return result;
    if (!self) CopyFromRequest(request);
    mMapHeld = true;
    mMapWrite = write;
    return kResultSuccess;
  }
  if (!self) CopyFromRequest(request);
  mMapHeld = true;
  mMapWrite = write;
  if (write || exclusive) {
    // Another mapper was there first: give the step back at once. The
    // frame is kept alive by the request meanwhile.
    ReleaseMapHold();
    if (!self) Reset();
    return write ? kFrameLockBusy : kFrameLockReadersPresent;
  }
  return kResultSuccess;
}

UlqResult AcquireFrameMapping(CFrameMapLock& lock, bool write, CFrameMapLock& request,
                              bool exclusive, int64_t timeoutNs) {
  CAbstractFrame* frame = request.GetFrame();
  if (frame == nullptr) return lock.TryAcquireFrameMapping(write, request, exclusive);
  return WaitForLock(frame->mMap, timeoutNs, write,
                     [&] { return lock.TryAcquireFrameMapping(write, request, exclusive); });
}

// ---------------------------------------------------------------------------
// The frame

bool IsFrameStoreDevice(const CAbstractFrameDevice* device) { return device != nullptr && device->IsFrameStore(); }

bool CAbstractFrameDevice::IsFrameStore() const {
  int8_t answer = mIsFrameStore.load(std::memory_order_relaxed);
  if (answer < 0) {
    answer = dynamic_cast<const CRemoteVideoFrameStore*>(this) != nullptr ? 1 : 0;
    mIsFrameStore.store(answer, std::memory_order_relaxed);
  }
  return answer != 0;
}

CAbstractFrame::CAbstractFrame(const CAbstractFrameSpec& spec, const CAbstractFrameDevicePtr& device,
                               const CFrameAliasLock& aliased)
    : CRemoteVideoFrame(nullptr), mSpec(spec), mDevice(device), mAliasedFrame(aliased) {
  if (!mDevice) ThrowIfFailed(kResultPointer);
  // Checked before the frame is counted, so that a refused frame leaves the
  // counters as they were.
  if (IsFrameStoreDevice(mDevice.Get())) ThrowIfFailed(kResultFail);
  FinishConstruction();
}

CAbstractFrame::CAbstractFrame(const StoreArgs& args, const CFrameAliasLock& aliased)
    : CRemoteVideoFrame(args.store),
      mSpec(args.spec != nullptr ? *args.spec : CAbstractFrameSpec()),
      mDevice(args.device),
      mAliasedFrame(aliased) {
  if (!args.store || !mDevice) ThrowIfFailed(kResultPointer);
  FinishConstruction();
}

void CAbstractFrame::FinishConstruction() {
  CountNewFrame(mSpec, mDevice->GetLogger());
  CheckChainCompletionMarkers();
}

CAbstractFrame::~CAbstractFrame() {
  CheckChainCompletionMarkers();
  UncountFrame(mSpec.GetFrameType(), mDevice ? mDevice->GetLogger() : CRelayLoggerPtr());
  // The members go in reverse order: aliasing parameters, semaphores, the
  // hold on the aliased frame (its last drop wakes one of its waiters), the
  // device, the frame spec.
}

void CAbstractFrame::ReplaceSpec(const CAbstractFrameSpec& spec) {
  if (spec.GetFrameType() != mSpec.GetFrameType()) {
    const CRelayLoggerPtr logger = mDevice ? mDevice->GetLogger() : CRelayLoggerPtr();
    UncountFrame(mSpec.GetFrameType(), logger);
    CountNewFrame(spec, logger);
  }
  mSpec = spec;
}

int32_t CAbstractFrame::GetGlobalFrameCount(CAbstractFrameType type) {
  return GetFrameCount(int32_t(type));
}

void CAbstractFrame::CheckChainCompletionMarkers() {
  for (CAbstractFrame* frame = this; frame != nullptr; frame = frame->mAliasedFrame.Get()) {
    CAbstractFrameDevice* device = frame->mDevice.Get();
    if (device != nullptr && !IsFrameStoreDevice(device)) device->CheckCompletionMarkers(false);
  }
}

void CAbstractFrame::LockForAlias(CFrameAliasLock& out, CAbstractFrameAliasSync mode,
                                  int64_t timeoutNs, const CAbstractFrameDevicePtr& device,
                                  bool exclusive, UlqResult* result) {
  const bool write = mode == kAliasSyncWrite || mode == kAliasSyncWriteUnsynced;
  const CAbstractAliasingPars pars(mode, this, device.Get());
  const UlqResult r = AcquireFrameAliasing(out, write, pars, exclusive || write, timeoutNs);
  if (result != nullptr) *result = r;
}

void CAbstractFrame::Map(CFrameMapLock& out, CAbstractFrameMapMode mode, int64_t timeoutNs,
                         UlqResult* result) {
  out.Reset();
  // The request carries the write alias hold (which makes the mapping
  // exclusive across devices too) and receives the picture.
  CFrameMapLock request;
  request.SetMapMode(mode);
  UlqResult r = kResultSuccess;
  LockForAlias(request.GetAliasLock(), kAliasSyncWrite, timeoutNs, CAbstractFrameDevicePtr(), false,
               &r);
  if (r == kResultSuccess) r = AcquireFrameMapping(out, true, request, true, timeoutNs);
  if (result != nullptr) *result = r;
}

UlqResult CAbstractFrame::SynchronizeWithAlias() {
  CAbstractFrame* aliased = mAliasedFrame.Get();
  if (aliased == nullptr) return kResultFail;
  if (aliased->mDevice == mDevice) return kResultSuccess;
  const UlqTimeout<0> deadline = UlqTimeout<0>::FromNow(kAliasBarrierNs);
  switch (aliased->mAliasingPars.mode) {
    case kAliasSyncRead:
      return aliased->mDevice->SynchronizationBarrier(mDevice, deadline);
    case kAliasSyncWrite:
      return mDevice->SynchronizationBarrier(aliased->mDevice, deadline);
    default:
      return kResultSuccess;
  }
}

void CAbstractFrame::Print(CStringBuilder& text) const {
  text << "[Frame:" << "(" << "CAbstractFrame const";
  text.AppendFormat(32, " *) %p", static_cast<const void*>(this));
  text << " ";
  PrintFields(text);
  text << "]";
}

void CAbstractFrame::PrintFields(CStringBuilder& text) const {
  text << "Spec:";
  mSpec.Print(text);
  text << " Device:";
  if (mDevice)
    mDevice->Print(text);
  else
    text << "<null>";
  const int32_t alias = GetAliasWord();
  if (alias < 0) text.AppendFormat(32, " Write-aliased:%d", -alias);
  if (alias > 0) text.AppendFormat(32, " Read-aliased:%d", alias);
  const int32_t map = GetMapWord();
  if (map < 0) text.AppendFormat(32, " Write-mapped:%d", -map);
  if (map > 0) text.AppendFormat(32, " Read-mapped:%d", map);
  if (CAbstractFrame* aliased = mAliasedFrame.Get()) {
    text << " Aliasing:";
    aliased->Print(text);
  }
}

UlqResult CAbstractFrame::GetPlaneLayout(CImageBufferSpec& out, uint8_t* base, int32_t rowPitch) const {
  if (!mSpec.HasTraits()) return kAFSpecNeedsTraits;
  out = CImageBufferSpec(mSpec.GetTraits());
  if (rowPitch >= 1) {
    const int32_t bytes = out.GetBytesPerElement(0);
    const int32_t widthCode = out.GetPlaneWidthCode(0);
    // A format without a plane 0 has no pitch to take widths from.
    if (bytes <= 0 || widthCode < 0 || widthCode > 3) return kResultFail;
    const int32_t width = (rowPitch / bytes) << (3 - widthCode);
    for (int32_t plane = 0; plane < 4; ++plane) out.mPlaneAllocWidth[plane] = width;
  }
  if (out.mPlaneAllocHeight[0] == 0) {
    const int32_t height = int32_t(out.GetAllocationHeight());
    for (int32_t plane = 0; plane < 4; ++plane) out.mPlaneAllocHeight[plane] = height;
  }
  return out.AssignAdjacentPlanes(base, 0, 0, 0) ? kResultSuccess : kResultFail;
}

UlqResult CAbstractFrame::BeginAliasing(const CAbstractAliasingPars& pars) {
  if (pars.mode == kAliasSyncNone) return kResultUnexpected;
  if (mAliasingPars.mode != kAliasSyncNone) return kResultFail;
  // Only the mode and the aliasing device are kept: a reference to the
  // aliasing frame would keep the two frames alive through each other.
  mAliasingPars.mode = pars.mode;
  mAliasingPars.device = pars.device;
  mAliasingPars.frame.Clear();
  const bool synchronised = pars.mode == kAliasSyncRead || pars.mode == kAliasSyncWrite;
  if (synchronised && pars.device && pars.device != mDevice)
    mDevice->SynchronizationBarrier(pars.device, UlqTimeout<0>::FromNow(kAliasBarrierNs));
  return kResultSuccess;
}

UlqResult CAbstractFrame::EndAliasing() {
  if (mAliasingPars.mode == kAliasSyncNone) return kResultFail;
  if (mAliasingPars.mode == kAliasSyncWrite && mAliasingPars.device && mAliasingPars.device != mDevice)
    mAliasingPars.device->SynchronizationBarrier(mDevice, UlqTimeout<0>::FromNow(kAliasBarrierNs));
  mAliasingPars.mode = kAliasSyncNone;
  mAliasingPars.frame.Clear();
  mAliasingPars.device.Clear();
  return kResultSuccess;
}

void CAbstractFrame::AdjustCompletionHolds(int32_t delta) {
  const int32_t holds = mCompletionHolds.fetch_add(delta, std::memory_order_seq_cst) + delta;
  if (holds < 1 && mDeferredReturn.exchange(0, std::memory_order_seq_cst) == 1) ReturnToStore();
}

void CAbstractFrame::OnFinalRelease() {
  // The flag goes up before the holds are read, so that of this release and
  // a concurrent release of the last hold exactly one sees both done and
  // takes the flag back down: the frame goes back exactly once.
  mDeferredReturn.store(1, std::memory_order_seq_cst);
  if (mCompletionHolds.load(std::memory_order_seq_cst) < 1 &&
      mDeferredReturn.exchange(0, std::memory_order_seq_cst) == 1)
    ReturnToStore();
}

void CAbstractFrame::ReturnToStore() { CRemoteVideoFrame::OnFinalRelease(); }

int64_t CAbstractFrame::GetResourceUsage(int32_t kind, void* context) const {
  int64_t usage = CRemoteVideoFrame::GetResourceUsage(kind, context);
  if (kind == kResourceMainMemoryBytes) usage += int64_t(sizeof(CAbstractFrame));
  return usage;
}
