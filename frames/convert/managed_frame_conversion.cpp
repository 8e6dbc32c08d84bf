/*
 * Ties a conversion request to the converter that runs it and to a rule for choosing the store of
 * its destination frames. The converter is set before the store is chosen, because modes 2 and 3
 * take the device set or the shared store from it. ChangeDestFrameStore applies the rule for most
 * constructors and for UpdateDest; copying a whole request takes its store as it is under mode 1.
 * Convert passes the object itself as the request, so it runs with whatever the last update left
 * in its two halves.
 */
#include "frames/convert/managed_frame_conversion.h"

#include "base/logging/relay_logger.h"
#include "base/objects/safe_new.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_frame_store.h"

namespace {

// Fixed log tag: tests and log readers match it.
constexpr char kChangeStoreTag[] = "CManagedFrameConversion::ChangeDestFrameStore";
constexpr char kOwnStoreName[] = "CManagedFrameConversion store";

// Mode 0 fails this test too. It gets here only while the kept mode is still 0, as after
// construction with mode 0, and then no store is chosen.
bool IsStoreMode(int32_t mode) { return mode >= kManagedStoreGiven && mode <= kManagedStoreShared; }

}  // namespace

CManagedFrameConversion::CManagedFrameConversion(const UAbstractHubPtr& hub, const CAbstractFrameSpec& destSpec,
                                                 CManagedFrameStoreMode storeMode,
                                                 CAbstractFrameAliasKind aliasKind, CAbstractFrameOpKind opKind,
                                                 CAbstractFrameStore* destStore,
                                                 const CAbstractFrameConverterPtr& converter,
                                                 const CImageConversionPars& transform)
    : CAbstractFrameConversion(aliasKind, opKind, destSpec, transform), mHub(hub) {
  SetConverter(converter);
  ChangeDestFrameStore(storeMode, destStore);
}

CManagedFrameConversion::CManagedFrameConversion(const UAbstractHubPtr& hub,
                                                 const CAbstractFrameConversionSource& source,
                                                 const CAbstractFrameSpec& destSpec,
                                                 CManagedFrameStoreMode storeMode, CAbstractFrameOpKind opKind,
                                                 CAbstractFrameStore* destStore,
                                                 const CAbstractFrameConverterPtr& converter,
                                                 const CImageConversionPars& transform)
    : CAbstractFrameConversion(source, opKind, destSpec, nullptr, transform), mHub(hub) {
  SetConverter(converter);
  ChangeDestFrameStore(storeMode, destStore);
}

CManagedFrameConversion::CManagedFrameConversion(const UAbstractHubPtr& hub,
                                                 const CAbstractFrameConversionDest& dest,
                                                 CManagedFrameStoreMode storeMode,
                                                 CAbstractFrameAliasKind aliasKind,
                                                 const CAbstractFrameConverterPtr& converter,
                                                 const CImageConversionPars& transform)
    : CAbstractFrameConversion(dest, aliasKind, GetDefaultConversionSpec(), transform), mHub(hub) {
  SetConverter(converter);
  // The copied store is what mode 1 keeps; the other modes choose their own.
  const CAbstractFrameStorePtr store = mDest.mStore;
  // The local reference keeps the store alive while mDest.mStore, where it came from, is assigned
  // over.
  ChangeDestFrameStore(storeMode, store.Get());
}

CManagedFrameConversion::CManagedFrameConversion(const UAbstractHubPtr& hub,
                                                 const CAbstractFrameConversion& conversion,
                                                 const CAbstractFrameConverterPtr& converter)
    : CAbstractFrameConversion(conversion), mHub(hub), mStoreMode(kManagedStoreGiven) {
  SetConverter(converter);
}

CManagedFrameConversion::~CManagedFrameConversion() = default;

CRelayLoggerPtr CManagedFrameConversion::GetLogger() const {
  return mHub ? mHub->GetLogger() : CRelayLoggerPtr();
}

// The destination store is not chosen again here: a mode 3 store obtained from the previous
// converter stays until ChangeDestFrameStore picks another.
void CManagedFrameConversion::SetConverter(const CAbstractFrameConverterPtr& converter) {
  const CAbstractFrameConverterPtr& wanted = converter ? converter : (mHub ? mHub->GetConverter() : converter);
  if (mConverter.Get() != wanted.Get()) mConverter = wanted;
}

void CManagedFrameConversion::ChangeDestFrameStore(CManagedFrameStoreMode storeMode, CAbstractFrameStore* store) {
  const bool modeGiven = storeMode != kManagedStoreUnchanged;
  const CManagedFrameStoreMode mode = modeGiven ? storeMode : mStoreMode;
  if (!IsStoreMode(mode)) return;

  if (mode == kManagedStoreGiven) {
    // With mode 0 the kept store stays, even if the destination spec has changed since. An
    // explicit mode 1 replaces it, and a null store then leaves none.
    if (modeGiven) mDest.mStore = store;
  } else if (mDest.mSpec == GetDefaultConversionSpec()) {
    // The mode is still recorded below, so a conversion built with mode 2 and no spec gets its
    // store once UpdateDest brings a spec.
    mDest.mStore.Clear();
  } else if (modeGiven || !mDest.mStore || mDest.mStore->GetSpec() != mDest.mSpec) {
    // For example, with mode 2 kept and mode 0 passed, going from 64x32 to 32x16 gets here because
    // the held store has the old spec; an unchanged 64x32 keeps its store.
    if (mode == kManagedStoreOwn) {
      TSafeNewRecord<CAbstractFrameStore> record;
      const CCountedPtr<CAbstractFrameDeviceSet> devices =
          mConverter ? mConverter->GetDeviceSet() : CCountedPtr<CAbstractFrameDeviceSet>();
      if (SafeNew(record, mDest.mSpec, devices, kOwnStoreName) == kResultSuccess) {
        mDest.mStore = record.object;
      } else {
        LogPrintf(GetLogger(), kChangeStoreTag, kLogError, "Cannot create own frame store, error %d (%s).",
                  record.code, ResultName(record.code));
        // A store of the former spec must not remain. With none held, calling ChangeDestFrameStore
        // with mode 0 tries again, while UpdateDest with the same spec and mode 0 does not.
        mDest.mStore.Clear();
      }
    } else {
      CAbstractFrameStorePtr shared =
          mConverter ? mConverter->GetFrameStore(mDest.mSpec, nullptr) : CAbstractFrameStorePtr();
      if (!shared) LogPrintf(GetLogger(), kChangeStoreTag, kLogError, "Cannot obtain temp frame store!");
      // Assigned even when null, for the same reason as in mode 2.
      mDest.mStore = std::move(shared);
    }
  }
  // Recorded even when no store could be had, so the next spec change tries this mode again.
  if (modeGiven) mStoreMode = mode;
}

void CManagedFrameConversion::UpdateDest(const CAbstractFrameSpec& destSpec, CManagedFrameStoreMode storeMode,
                                         CAbstractFrameAliasKind aliasKind, CAbstractFrameOpKind opKind,
                                         CAbstractFrameStore* store, const CAbstractFrameConverterPtr& converter) {
  const bool specChanged = CAbstractFrameSpec::Compare(destSpec, mDest.mSpec) != 0;
  if (specChanged) mDest.mSpec = destSpec;
  // Null keeps the current converter here, whereas SetConverter with null goes back to the hub's.
  if (converter) SetConverter(converter);
  // Repeating the current mode is no change: a caller passing mode 2 and the same spec for every
  // frame keeps one store instead of making one each time.
  const bool modeChanged = storeMode != kManagedStoreUnchanged && storeMode != mStoreMode;
  const bool storeChanged = storeMode == kManagedStoreGiven && store != mDest.mStore.Get();
  if (specChanged || modeChanged || storeChanged) ChangeDestFrameStore(storeMode, store);
  if (aliasKind != kAliasKindNone) mSource.mKind = aliasKind;
  if (opKind != kOpKindNone) mDest.mKind = opKind;
}

void CManagedFrameConversion::UpdateDestFrom(const CAbstractFrameConversionDest& dest,
                                             CAbstractFrameAliasKind aliasKind,
                                             const CAbstractFrameConverterPtr& converter) {
  // Copied first: dest may be this conversion's own destination half.
  const CAbstractFrameSpec spec = dest.mSpec;
  const CAbstractFrameStorePtr store = dest.mStore;
  // A dest without a store passes mode 0, so modes 2 and 3 still follow its spec. Passing this
  // object's own half while in mode 2 keeps the store but turns the mode into 1.
  UpdateDest(spec, store ? kManagedStoreGiven : kManagedStoreUnchanged, aliasKind, dest.mKind, store.Get(),
             converter);
}

void CManagedFrameConversion::AssignFrom(const CAbstractFrameConversion& conversion,
                                         const CAbstractFrameConverterPtr& converter) {
  if (&conversion != this) {
    mSource.mKind = conversion.mSource.mKind;
    mDest.mKind = conversion.mDest.mKind;
    mSource.mSpec = conversion.mSource.mSpec;
    mDest.mSpec = conversion.mDest.mSpec;
    mSource.mStore = conversion.mSource.mStore;
    mDest.mStore = conversion.mDest.mStore;
    mTransform = conversion.mTransform;
    mAliasingTimeout = conversion.mAliasingTimeout;
  }
  // Assigning the object to itself still gets here: the store it holds is then kept as a given one
  // and no longer follows the spec.
  mStoreMode = kManagedStoreGiven;
  SetConverter(converter);
}

UlqResult CManagedFrameConversion::Convert(const CCountedPtr<CAbstractFrame>& source,
                                           CCountedPtr<CAbstractFrame>& holder, const char* name,
                                           const CFrameConversionNodeDebugHelperPtr& watcher) {
  // A hub without converter leaves none in use: nothing can run.
  if (!mConverter) return kResultPointer;
  CCountedPtr<CAbstractFrame> made;
  const UlqResult result = mConverter->Convert(source, holder, *this, &made, name, nullptr, watcher);
  // The result arrives in made, so a failed run leaves holder untouched. Any non-negative code
  // counts as success.
  if (result >= 0) holder = std::move(made);
  return result;
}
