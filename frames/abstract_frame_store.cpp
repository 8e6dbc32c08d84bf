#include "frames/abstract_frame_store.h"

#include "base/logging/relay_logger.h"
#include "base/objects/result.h"
#include "base/threads/spin_lock.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"

namespace {

constexpr char kUnnamedStore[] = "Unnamed FrameStore";

// The process-wide store list: newest and oldest store, changed and read
// only under its spin lock.
CSpinLock sStoreListLock{};
CAbstractFrameStore* sNewestStore = nullptr;
CAbstractFrameStore* sOldestStore = nullptr;

// The device's logger for the store's device part; a missing device throws
// before any part of the store is built.
const CRelayLoggerPtr& LoggerOf(const CAbstractFrameDevicePtr& device) {
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  return device->GetLogger();
}

const CRelayLoggerPtr& LoggerOfSet(const CCountedPtr<CAbstractFrameDeviceSet>& set) {
  if (set == nullptr) ThrowIfFailed(kResultPointer);
  return set->GetLogger();
}

// The device a set finds or makes for spec (kept in the set); none throws.
CAbstractFrameDevicePtr DeviceFromSet(const CAbstractFrameSpec& spec,
                                      const CCountedPtr<CAbstractFrameDeviceSet>& set) {
  if (set == nullptr) ThrowIfFailed(kResultPointer);
  CAbstractFrameDevicePtr device = set->FindOrMakeDeviceForSpec(spec, true, true);
  if (device == nullptr) ThrowIfFailed(kResultPointer);
  return device;
}

}  // namespace

// Links are reached through these so that the list's statics stay private to
// this file.
struct CAbstractFrameStoreList {
  static void Link(CAbstractFrameStore* store) {
    CSpinLockGuard guard(&sStoreListLock);
    store->mNext = sNewestStore;
    store->mPrevious = nullptr;
    if (sNewestStore != nullptr) sNewestStore->mPrevious = store;
    sNewestStore = store;
    if (sOldestStore == nullptr) sOldestStore = store;
  }

  static void Unlink(CAbstractFrameStore* store) {
    CSpinLockGuard guard(&sStoreListLock);
    if (store->mPrevious != nullptr) {
      store->mPrevious->mNext = store->mNext;
    } else if (sNewestStore == store) {
      sNewestStore = store->mNext;
    }
    if (store->mNext != nullptr) {
      store->mNext->mPrevious = store->mPrevious;
    } else if (sOldestStore == store) {
      sOldestStore = store->mPrevious;
    }
    store->mNext = nullptr;
    store->mPrevious = nullptr;
  }

  static CStringBuilder Describe() {
    CStringBuilder text;
    CSpinLockGuard guard(&sStoreListLock);
    int32_t number = 0;
    for (const CAbstractFrameStore* store = sOldestStore; store != nullptr; store = store->mPrevious) {
      if (number > 0) text << " ";
      text.AppendFormat(0, "%d:[Name:\"%s Total:%d Free:%d]", number, store->GetName(),
                        store->GetOutstandingCount(), store->GetPooledCount());
      ++number;
    }
    return text;
  }
};

CAbstractFrameStore::CAbstractFrameStore(const CAbstractFrameDevicePtr& device,
                                         const CAbstractFrameSpec& spec, const char* name)
    : CAbstractFrameDevice(LoggerOf(device), kDefaultMarkerCheckInterval),
      mDevice(device),
      mSpec(spec),
      mName(name != nullptr ? name : kUnnamedStore) {
  CStringBuilder text("CAbstractFrameStore constructed for spec ");
  mSpec.Print(text);
  if (!mName.IsEmpty()) text << ": " << mName;
  text << ".";
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "CAbstractFrameStore::CAbstractFrameStore", kLogVerbose, "%s", text.GetText());
  // Last, so that a constructor that throws leaves nothing in the list.
  CAbstractFrameStoreList::Link(this);
}

CAbstractFrameStore::CAbstractFrameStore(const CAbstractFrameSpec& spec,
                                         const CCountedPtr<CAbstractFrameDeviceSet>& set,
                                         const char* name)
    : CAbstractFrameStore(spec, DeviceFromSet(spec, set), name, LoggerOfSet(set)) {}

CAbstractFrameStore::CAbstractFrameStore(const CAbstractFrameSpec& spec,
                                         const CAbstractFrameDevicePtr& device, const char* name,
                                         const CRelayLoggerPtr& logger)
    : CAbstractFrameDevice(logger, kDefaultMarkerCheckInterval),
      mDevice(device),
      mSpec(spec),
      mName(name != nullptr ? name : kUnnamedStore) {
  CAbstractFrameStoreList::Link(this);
}

CAbstractFrameStore::~CAbstractFrameStore() {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "CAbstractFrameStore::~CAbstractFrameStore", kLogVerbose,
            "CAbstractFrameStore destructed: %s.", mName.GetText());
  EmptyPool();
  CAbstractFrameStoreList::Unlink(this);
}

void CAbstractFrameStore::Take(CRecycledCountedObjectPtr& out, bool makeNew) {
  // Busy frames wait here until a free one is found; they go back to the
  // pool, last first, when the call ends.
  CRecycledCountedObjectPtr aside[kHoldAsideCapacity];
  int32_t asideCount = 0;
  for (;;) {
    CRecycledCountedObjectStore::Take(out, makeNew);
    CAbstractFrame* frame = dynamic_cast<CAbstractFrame*>(out.Get());
    if (frame == nullptr || frame->GetDevice() != mDevice) break;
    if (!mDevice->PollCompletionMarkers(CCountedPtr<CAbstractFrame>(frame), 0)) break;
    if (asideCount == kHoldAsideCapacity) break;  // handed out busy after all
    aside[asideCount++] = std::move(out);
  }
  while (asideCount > 0) aside[--asideCount].Clear();
}

void CAbstractFrameStore::AttemptToMakeNewObject(CRecycledCountedObjectPtr& out) {
  out.Clear();
  const int32_t maximum = GetMaximumSize();
  if (maximum < 0) {
    out = mDevice->MakeFrameForStore(CAbstractFrameStorePtr(this));
    return;
  }
  // Frames being made on other threads count against the maximum too, so
  // that threads taking at once cannot overshoot it. Each attempt announces
  // itself before it reads the total; a frame counts in the total before its
  // attempt ends.
  struct CMakingCount {
    std::atomic<int32_t>& count;
    ~CMakingCount() { count.fetch_sub(1); }
  } making{mMaking};
  const int32_t others = mMaking.fetch_add(1);
  const int32_t total = GetOutstandingCount();
  if (total + others >= maximum) {
    // Fixed log tag: tests and log readers match it.
    LogPrintf(GetGlobalLogger(), "CAbstractFrameStore::AttemptToMakeNewObject", kLogWarning,
              "Pool <%s> - pool full, not returning new buffer - pool size %d", mName.GetText(), total);
    return;
  }
  out = mDevice->MakeFrameForStore(CAbstractFrameStorePtr(this));
}

void CAbstractFrameStore::UpdateHash(CMD5Hash& hash) const { hash.UpdatePointer(this); }

CAbstractFrameType CAbstractFrameStore::GetFrameType() const { return mSpec.GetFrameType(); }

CAbstractAdapterIDPtr CAbstractFrameStore::GetAdapterID() const { return mSpec.GetAdapterID(); }

CCountedPtr<CAbstractFrame> CAbstractFrameStore::MakeFrame(const CAbstractFrameSpec& spec) {
  if (CAbstractFrameSpec::Compare(spec, mSpec) != 0) return nullptr;
  return TakeFrame(true);
}

CAbstractFrameDevicePtr CAbstractFrameStore::GetFrameDevice() { return mDevice->GetFrameDevice(); }

bool CAbstractFrameStore::PollCompletionMarkers(const CCountedPtr<CAbstractFrame>& frame,
                                                uint32_t flags) {
  return mDevice->PollCompletionMarkers(frame, flags);
}

CCountedPtr<CAbstractFrame> CAbstractFrameStore::MakeFrameForStore(
    const CCountedPtr<CAbstractFrameStore>& store) {
  if (store.Get() != this) return nullptr;
  return MakeFrame(mSpec);
}

void CAbstractFrameStore::PrintFields(CStringBuilder& text) const {
  CAbstractFrameDevice::PrintFields(text);
  text << " Device:";
  if (mDevice != nullptr) {
    mDevice->Print(text);
  } else {
    text << "<null>";
  }
  if (!mName.IsEmpty()) text << " Name:" << mName;
  text << " Spec:";
  mSpec.Print(text);
}

CCountedPtr<CAbstractFrame> CAbstractFrameStore::TakeFrame(bool makeNew) {
  CRecycledCountedObjectPtr object;
  Take(object, makeNew);
  return CCountedPtr<CAbstractFrame>(dynamic_cast<CAbstractFrame*>(object.Get()));
}

CStringBuilder CAbstractFrameStore::DescribeAllStores() { return CAbstractFrameStoreList::Describe(); }
