#include "frames/abstract_frame_device.h"

#include <new>

#include "base/system/mem_utils.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_spec.h"
#include "frames/frame_counters.h"
#include "sockets/core/socket_result.h"

// ---------------------------------------------------------------------------
// Module parameters and modules

CAbstractFrameDeviceModulePars::CAbstractFrameDeviceModulePars(const char* name, uint64_t key)
    : mName(name), mKey(key) {}

CAbstractFrameDeviceModulePars::~CAbstractFrameDeviceModulePars() = default;

bool CAbstractFrameDeviceModulePars::IsSame(
    const CCountedPtr<CAbstractFrameDeviceModulePars>& other) const {
  return other != nullptr && other->mKey == mKey && SafeStrCmp(other->GetName(), GetName()) == 0;
}

CAbstractFrameDeviceModule::CAbstractFrameDeviceModule(CAbstractFrameDevice* device,
                                                       const CAbstractFrameDeviceModuleParsPtr& pars)
    : mPars(pars), mDevice(device) {}

CAbstractFrameDeviceModule::~CAbstractFrameDeviceModule() {
  // A long cache list is taken apart link by link rather than by a chain of
  // nested destructors.
  CAbstractFrameDeviceModulePtr next = static_cast<CAbstractFrameDeviceModulePtr&&>(mNext);
  while (next != nullptr && next->GetReferenceCount() == 1) {
    CAbstractFrameDeviceModulePtr after = static_cast<CAbstractFrameDeviceModulePtr&&>(next->mNext);
    next = static_cast<CAbstractFrameDeviceModulePtr&&>(after);
  }
}

CAbstractFrameDevicePtr CAbstractFrameDeviceModule::GetDevice() const {
  return CAbstractFrameDevicePtr(mDevice);
}

const CRelayLoggerPtr& CAbstractFrameDeviceModule::GetLogger() const {
  return mDevice->GetLogger();
}

// ---------------------------------------------------------------------------
// Per-thread context cells

CAbstractFrameDeviceModulePtr* GetThreadContextCell(uint32_t index) {
  auto* cell = static_cast<CAbstractFrameDeviceModulePtr*>(MxTlsGetValue(index));
  if (cell != nullptr) return cell;
  cell = new (std::nothrow) CAbstractFrameDeviceModulePtr();
  if (cell == nullptr) return nullptr;
  if (!MxTlsSetValue(index, cell)) {
    delete cell;
    return nullptr;
  }
  return cell;
}

void DestroyThreadContextCell(void* cell) {
  if (cell == nullptr) return;
  auto* pointer = static_cast<CAbstractFrameDeviceModulePtr*>(cell);
  pointer->Clear();
  delete pointer;
}

// ---------------------------------------------------------------------------
// Devices

CAbstractFrameDevice::CAbstractFrameDevice(const CRelayLoggerPtr& logger, int64_t checkInterval)
    : mLogger(logger), mCheckInterval(checkInterval) {
  mDeviceLock.Init();
  mContextLock.Init();
  mMarkerLock.Init();
  // Without a tag store no marker can be tracked (E_OUTOFMEMORY then); the
  // device works otherwise.
  SAFE_NEW_LOGGED(mLogger.Get(), TARNIX_FUNCTION_NAME, mTagStore,
                  CRecycledCountedObjectStorePtr(), CAbstractFrameCompletionMarkerPtr());
  AdjustFrameCounter(kFrameCounterDevices, 1);
}

CAbstractFrameDevice::~CAbstractFrameDevice() {
  AbandonCompletionMarkers();
  CAbstractFrameDeviceModulePtr modules;
  {
    MxScopedLock lock(&mDeviceLock);
    modules = static_cast<CAbstractFrameDeviceModulePtr&&>(mModuleCache);
    AdjustFrameCounter(kFrameCounterDevices, -1);
  }
  modules.Clear();
  mTagStore.Clear();
  mPendingTags.Clear();
  mLogger.Clear();
  mMarkerLock.Delete();
  mContextLock.Delete();
  mDeviceLock.Delete();
}

void CAbstractFrameDevice::ReleaseModuleCache() {
  CAbstractFrameDeviceModulePtr modules;
  {
    MxScopedLock lock(&mDeviceLock);
    modules = static_cast<CAbstractFrameDeviceModulePtr&&>(mModuleCache);
  }
  // Outside the lock: a module's destructor may lock the device's context.
  modules.Clear();
}

CAbstractFrameType CAbstractFrameDevice::GetFrameType() const { return kFrameTypeAbstract; }

CAbstractAdapterIDPtr CAbstractFrameDevice::GetAdapterID() const { return CAbstractAdapterIDPtr(); }

const void* CAbstractFrameDevice::GetAPISpecificID() const { return nullptr; }

CCountedPtr<CAbstractFrame> CAbstractFrameDevice::MakeFrame(const CAbstractFrameSpec& spec) {
  return CCountedPtr<CAbstractFrame>();
}

bool CAbstractFrameDevice::CanServeSpec(const CAbstractFrameSpec& spec) const {
  if (spec.GetFrameType() != kFrameTypeAny && spec.GetFrameType() != GetFrameType()) return false;
  if (spec.GetSubtype() != kFrameSubtypeAny && spec.GetSubtype() != kFrameSubtypeDefault)
    return false;
  const CAbstractAdapterIDPtr& wanted = spec.GetAdapterID();
  if (wanted == nullptr) return true;
  const CAbstractAdapterIDPtr own = GetAdapterID();
  return wanted->IsSameAdapter(own.Get());
}

void CAbstractFrameDevice::Print(CStringBuilder& text) const {
  text << "[";
  PrintFields(text);
  text << "]";
}

CAbstractFrameDevicePtr CAbstractFrameDevice::GetFrameDevice() { return CAbstractFrameDevicePtr(this); }

namespace {

// Walks a cache list for a module of pars (with kDeviceModuleUnshared, one
// that only the cache refers to); none found, the device makes one and it
// becomes the list's head.
CAbstractFrameDeviceModulePtr FindOrMakeModule(CAbstractFrameDevice& device,
                                               CAbstractFrameDeviceModulePtr& head,
                                               const CAbstractFrameDeviceModuleParsPtr& pars,
                                               uint32_t flags,
                                               CAbstractFrameDeviceModulePtr& (*nextOf)(
                                                   CAbstractFrameDeviceModule*)) {
  for (CAbstractFrameDeviceModule* module = head.Get(); module != nullptr;
       module = nextOf(module).Get()) {
    if (module->GetPars() == nullptr || !module->GetPars()->IsSame(pars)) continue;
    if ((flags & kDeviceModuleUnshared) != 0 && module->GetReferenceCount() > 1) continue;
    return CAbstractFrameDeviceModulePtr(module);
  }
  CAbstractFrameDeviceModulePtr made = device.AttemptToMakeNewModule(pars, flags);
  if (made == nullptr) return made;
  nextOf(made.Get()) = head;
  head = made;
  return made;
}

}  // namespace

CAbstractFrameDeviceModulePtr CAbstractFrameDevice::GetDeviceModule(
    const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t flags) {
  auto nextOf = [](CAbstractFrameDeviceModule* module) -> CAbstractFrameDeviceModulePtr& {
    return module->mNext;
  };
  if ((flags & kDeviceModulePerThread) == 0) {
    MxScopedLock lock(&mDeviceLock);
    return FindOrMakeModule(*this, mModuleCache, pars, flags, nextOf);
  }
  const uint32_t index = GetThreadModuleIndex();
  if (index == kMxTlsInvalidIndex) return CAbstractFrameDeviceModulePtr();
  CAbstractFrameDeviceModulePtr* cell = GetThreadContextCell(index);
  if (cell == nullptr) return CAbstractFrameDeviceModulePtr();
  return FindOrMakeModule(*this, *cell, pars, flags, nextOf);
}

uint32_t CAbstractFrameDevice::GetThreadModuleIndex() {
  uint32_t index = mThreadModuleIndex.load(std::memory_order_acquire);
  if (index != kMxTlsInvalidIndex) return index;
  MxScopedLock lock(&mDeviceLock);
  index = mThreadModuleIndex.load(std::memory_order_acquire);
  if (index == kMxTlsInvalidIndex) {
    index = MxTlsAlloc(&DestroyThreadContextCell);
    mThreadModuleIndex.store(index, std::memory_order_release);
  }
  return index;
}

CCountedPtr<CAbstractFrame> CAbstractFrameDevice::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  return CCountedPtr<CAbstractFrame>();
}

void CAbstractFrameDevice::PrintFields(CStringBuilder& text) const {
  text << "Type:" << GetFrameTypeName(GetFrameType());
  if (const void* api = GetAPISpecificID()) {
    text << " APISpecificID:" << "(" << "void const";
    text.AppendFormat(32, " *) %p", api);
  }
  text << " AdapterID:";
  const CAbstractAdapterIDPtr adapter = GetAdapterID();
  if (adapter != nullptr) {
    adapter->Print(text);
  } else {
    text << "<missing>";
  }
}

CAbstractFrameDeviceModulePtr CAbstractFrameDevice::AttemptToMakeNewModule(
    const CAbstractFrameDeviceModuleParsPtr& pars, uint32_t flags) {
  return CAbstractFrameDeviceModulePtr();
}

UlqResult CAbstractFrameDevice::DoLockContext(bool tryOnly) {
  if (!tryOnly) {
    mContextLock.Enter();
    return kResultSuccess;
  }
  return mContextLock.TryEnter() ? kResultSuccess : kSocketTimedOut;
}

UlqResult CAbstractFrameDevice::DoUnlockContext() {
  mContextLock.Leave();
  return kResultSuccess;
}

bool CAbstractFrameDevice::IsCheckDue(bool force) {
  const int64_t now = UTimeBase::Now();
  if (!force && now < mNextCheckTime) return false;
  mNextCheckTime = SaturatedClockAdd(now, mCheckInterval);
  return true;
}

// ---------------------------------------------------------------------------
// Context guard

CDeviceContextGuard::CDeviceContextGuard(const CAbstractFrameDevicePtr& device, bool lockNow)
    : mDevice(device) {
  if (lockNow) Lock();
}

CDeviceContextGuard::~CDeviceContextGuard() {
  if (mLocked) Unlock();
}

UlqResult CDeviceContextGuard::Lock() {
  if (mDevice == nullptr) return kResultPointer;
  if (mLocked) return kResultSuccess;
  const UlqResult result = mDevice->DoLockContext(false);
  mLocked = result == kResultSuccess;
  return result;
}

bool CDeviceContextGuard::TryLock() {
  if (mDevice == nullptr) return false;
  if (mLocked) return true;
  mLocked = mDevice->DoLockContext(true) == kResultSuccess;
  return mLocked;
}

UlqResult CDeviceContextGuard::Unlock() {
  if (!mLocked) return kResultSuccess;
  mLocked = false;
  return mDevice->DoUnlockContext();
}
