/*
 * Keeps the shared adapter set, builds a frame converter over a device set, and counts uses of
 * that converter so its default watcher can be held off. Adapters are numbered before their set is
 * swapped in under a lock, and readers leave that lock with their own reference. A hub survives a
 * failed converter, so callers must expect an empty one. Each non-empty holder accounts for one
 * suppression on its converter, added on acquire or copy and taken back on release. A process-wide
 * getter, held atomically, leads to the current hub.
 */
#include "frames/abstract_hub.h"

#include <atomic>
#include <vector>

#include "base/system/mem_utils.h"
#include "base/objects/result.h"
#include "base/text/string_builder.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"

namespace {

std::atomic<int32_t> sHubConstructions{0};
std::atomic<CProcessHubGetter> sProcessHubGetter{nullptr};

}  // namespace

// --- Statics ---------------------------------------------------------------

UAbstractStatics::UAbstractStatics(const CRelayLoggerPtr& logger,
                                   const CCountedPtr<CAbstractLibraryLoaderSet>& libraries)
    : mLibraries(libraries), mLogger(logger) {
  mAdaptersLock.Init();
}

UAbstractStatics::~UAbstractStatics() {
  mLogger.Clear();
  mAdapters.Clear();
  mLibraries.Clear();
  // The lock is set up and torn down by hand, so it goes last, after the members are released.
  mAdaptersLock.Delete();
}

CAbstractAdapterIDSetPtr UAbstractStatics::GetAdapterIDSet() const {
  MxScopedLock lock(&mAdaptersLock);
  // The returned copy takes its reference while the lock is held, so a concurrent swap cannot
  // release the set in between.
  return mAdapters;
}

CAbstractAdapterIDPtr UAbstractStatics::GetFirstAdapterID() {
  const CAbstractAdapterIDSetPtr set = GetAdapterIDSet();
  return set ? set->GetAdapterID(0) : nullptr;
}

void UAbstractStatics::Print(CStringBuilder& text) {
  text << "[UAbstractStatics";
  if (mLibraries) {
    text << " Libraries:";
    mLibraries->Print(text);
  }
  if (const CAbstractAdapterIDSetPtr set = GetAdapterIDSet()) {
    text << " Adapters:";
    set->Print(text);
  }
  text << "]";
}

void UAbstractStatics::SetAdapterIDSet(const CAbstractAdapterIDSetPtr& set) {
  if (set) {
    // Adapters of one name are told apart by their order among those of that
    // name; an unnamed adapter is always the first of its kind.
    std::vector<CStringBuilder> names;
    // The set gives no count here; the first null adapter ends the walk.
    for (int32_t index = 0;; ++index) {
      const CAbstractAdapterIDPtr adapter = set->GetAdapterID(index);
      if (!adapter) break;
      CStringBuilder name;
      adapter->PrintName(name);
      int32_t sameName = 0;
      if (!name.IsEmpty()) {
        // Names A, B, A get 0, 0, 1: the third adapter matches one earlier entry. Empty names are
        // not stored and stay at 0.
        for (const CStringBuilder& earlier : names) sameName += SafeStrCmp(earlier.GetText(), name.GetText()) == 0 ? 1 : 0;
        names.push_back(std::move(name));
      }
      adapter->SetIndexInSet(set.Get(), index, sameName);
    }
  }
  // Declared outside the locked block so that the previous set's reference is dropped only after
  // the lock is released.
  CAbstractAdapterIDSetPtr old;
  {
    MxScopedLock lock(&mAdaptersLock);
    old = std::move(mAdapters);
    mAdapters = set;
  }
}

// --- Hub -------------------------------------------------------------------

UAbstractHub::UAbstractHub(const UAbstractStaticsPtr& statics, const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet)
    : mStatics(statics), mDeviceSet(deviceSet) {
  if (!mStatics || !mDeviceSet) return;
  // fetch_add returns the value before the addition, so the first hub logs times=1.
  const int32_t times = sHubConstructions.fetch_add(1, std::memory_order_relaxed) + 1;
  const CRelayLoggerPtr& logger = mDeviceSet->GetLogger();
  // Fixed log tag: tests and log readers match it.
  LogPrintf(logger, "UAbstractHub::UAbstractHub", kLogInfo, "Instantiating abstract hub (times=%d).", times);
  try {
    mConverter = new CAbstractFrameConverter(mDeviceSet, logger);
  } catch (int code) {
    LogPrintf(logger, "UAbstractHub::UAbstractHub", kLogError, "Abstract hub construction failed, hr=%x.",
              static_cast<uint32_t>(code));
  } catch (...) {
    LogPrintf(logger, "UAbstractHub::UAbstractHub", kLogError, "Abstract hub construction failed.");
  }
}

UAbstractHub::~UAbstractHub() {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "UAbstractHub::~UAbstractHub", kLogInfo,
            "Unreferencing video device set and frame converter.");
  // The converter was made over the device set, so it is let go first.
  mConverter.Clear();
  mDeviceSet.Clear();
  mStatics.Clear();
}

const CRelayLoggerPtr& UAbstractHub::GetLogger() const {
  // The function returns a reference, so the empty case needs an object that outlives the call.
  static const CRelayLoggerPtr sNone;
  return mDeviceSet ? mDeviceSet->GetLogger() : sNone;
}

int32_t UAbstractHub::GetConstructionCount() { return sHubConstructions.load(std::memory_order_relaxed); }

void UAbstractHub::Print(CStringBuilder& text) {
  text << "[UAbstractHub";
  if (mStatics) {
    text << " Statics:";
    mStatics->Print(text);
  }
  if (mDeviceSet) {
    text << " Devices:";
    mDeviceSet->Print(text);
  }
  text << "]";
}

// --- Scoped converter use --------------------------------------------------

CHubConverterUse::CHubConverterUse(const CHubConverterUse& other) : mConverter(other.mConverter) {
  if (mConverter) mConverter->AddWatcherSuppression(1);
}

CHubConverterUse& CHubConverterUse::operator=(const CHubConverterUse& other) {
  // Without this check, self-assignment would clear the converter before it could be copied.
  if (this != &other) {
    ReleaseHubConverter(*this);
    mConverter = other.mConverter;
    if (mConverter) mConverter->AddWatcherSuppression(1);
  }
  return *this;
}

CHubConverterUse::~CHubConverterUse() { ReleaseHubConverter(*this); }

void AcquireHubConverter(CHubConverterUse& use, const UAbstractHubPtr& hub) {
  ReleaseHubConverter(use);
  if (!hub) return;
  use.mConverter = hub->GetConverter();
  if (use.mConverter) use.mConverter->AddWatcherSuppression(1);
}

void ReleaseHubConverter(CHubConverterUse& use) {
  if (!use.mConverter) return;
  // The count must drop while the pointer is still held; the empty check above makes a second
  // release harmless.
  use.mConverter->AddWatcherSuppression(-1);
  use.mConverter.Clear();
}

void SetProcessHubGetter(CProcessHubGetter getter) {
  sProcessHubGetter.store(getter, std::memory_order_release);
}

UAbstractHubPtr GetProcessHub() {
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces the getter.
  const CProcessHubGetter getter = sProcessHubGetter.load(std::memory_order_acquire);
  return getter != nullptr ? getter() : nullptr;
}
