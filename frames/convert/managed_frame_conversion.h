#pragma once
// A conversion request that also owns where its destination frames come
// from and which converter runs it. Objects that convert every frame they
// pass on (video sockets, receivers, decoders, solid-colour stores) keep one:
// built once from a hub, re-targeted when the wanted output changes, run for
// every frame.
//
//   CManagedFrameConversion conversion(hub, outputSpec, kManagedStoreOwn, kAliasKindAliasOrBlit,
//                                      kOpKindAssignOrConstruct, nullptr, nullptr, transform);
//   CCountedPtr<CAbstractFrame> out;
//   UlqResult hr = conversion.Convert(decoded, out, "Output", nullptr);
//   conversion.UpdateDest(newSpec, 0, kAliasKindNone, kOpKindNone, nullptr, nullptr);
//
// Not locked: share one between threads only under the owner's lock.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "frames/abstract_hub.h"
#include "frames/convert/abstract_frame_conversion.h"

class CAbstractFrame;

// Where the destination store of a managed conversion comes from.
enum CManagedFrameStoreMode : int32_t {
  kManagedStoreUnchanged = 0,  // as an argument: keep the current mode
  kManagedStoreGiven = 1,      // the store the caller gives (possibly none)
  kManagedStoreOwn = 2,        // a store the conversion makes for the destination spec
  kManagedStoreShared = 3,     // the converter's shared store for the destination spec
};

class CManagedFrameConversion : public CAbstractFrameConversion {
 public:
  // Source: aliasKind, the default spec, no store; destination: opKind and
  // destSpec, its store chosen by storeMode (destStore for mode 1); run on
  // converter, or the hub's when none is given.
  CManagedFrameConversion(const UAbstractHubPtr& hub, const CAbstractFrameSpec& destSpec,
                          CManagedFrameStoreMode storeMode, CAbstractFrameAliasKind aliasKind,
                          CAbstractFrameOpKind opKind, CAbstractFrameStore* destStore,
                          const CAbstractFrameConverterPtr& converter, const CImageConversionPars& transform);
  // As above with the source half copied.
  CManagedFrameConversion(const UAbstractHubPtr& hub, const CAbstractFrameConversionSource& source,
                          const CAbstractFrameSpec& destSpec, CManagedFrameStoreMode storeMode,
                          CAbstractFrameOpKind opKind, CAbstractFrameStore* destStore,
                          const CAbstractFrameConverterPtr& converter, const CImageConversionPars& transform);
  // The destination half copied; its store is chosen as storeMode says (the
  // copied store for mode 1).
  CManagedFrameConversion(const UAbstractHubPtr& hub, const CAbstractFrameConversionDest& dest,
                          CManagedFrameStoreMode storeMode, CAbstractFrameAliasKind aliasKind,
                          const CAbstractFrameConverterPtr& converter, const CImageConversionPars& transform);
  // The whole request copied, stores included; store mode 1.
  CManagedFrameConversion(const UAbstractHubPtr& hub, const CAbstractFrameConversion& conversion,
                          const CAbstractFrameConverterPtr& converter);
  // Releases the converter, the hub, then the destination and source halves.
  ~CManagedFrameConversion();
  CManagedFrameConversion(const CManagedFrameConversion&) = delete;
  CManagedFrameConversion& operator=(const CManagedFrameConversion&) = delete;

  // The converter in use becomes converter, or the hub's when none is given.
  void SetConverter(const CAbstractFrameConverterPtr& converter);
  // Re-chooses the destination store under storeMode (0: the current mode).
  // Mode 1 takes store when a mode is given. Modes 2 and 3 drop the store of
  // a destination without spec and otherwise choose anew when a mode is
  // given, no store is held or the held store's spec is not the
  // destination's; failures are logged and leave no store. Other modes
  // change nothing. A given mode of 1 to 3 becomes the store mode.
  void ChangeDestFrameStore(CManagedFrameStoreMode storeMode, CAbstractFrameStore* store);
  // Re-targets the destination: a different spec is taken, a given converter
  // is set, the store is re-chosen when the frame spec changed or the given mode
  // differs from the store mode (or is 1 with another store), and non-zero
  // kinds replace the current ones.
  void UpdateDest(const CAbstractFrameSpec& destSpec, CManagedFrameStoreMode storeMode,
                  CAbstractFrameAliasKind aliasKind, CAbstractFrameOpKind opKind, CAbstractFrameStore* store,
                  const CAbstractFrameConverterPtr& converter);
  // UpdateDest with dest's spec, kind and store (mode 1 when it holds one).
  void UpdateDestFrom(const CAbstractFrameConversionDest& dest, CAbstractFrameAliasKind aliasKind,
                      const CAbstractFrameConverterPtr& converter);
  // Takes the whole request (kinds, specs, stores, transform, time-out),
  // store mode 1, then SetConverter (converter).
  void AssignFrom(const CAbstractFrameConversion& conversion, const CAbstractFrameConverterPtr& converter);

  // Runs this request on the converter in use with holder's frame as the
  // destination. holder receives the destination frame only on success;
  // otherwise it keeps its frame. E_POINTER when there is no converter.
  UlqResult Convert(const CCountedPtr<CAbstractFrame>& source, CCountedPtr<CAbstractFrame>& holder,
                    const char* name, const CFrameConversionNodeDebugHelperPtr& watcher);

  const UAbstractHubPtr& GetHub() const { return mHub; }
  const CAbstractFrameConverterPtr& GetConverter() const { return mConverter; }
  CManagedFrameStoreMode GetStoreMode() const { return mStoreMode; }

 private:
  // The hub's logger (none without a hub).
  CRelayLoggerPtr GetLogger() const;

  // Declared in this order so that the converter goes before the hub.
  UAbstractHubPtr mHub;
  CAbstractFrameConverterPtr mConverter;
  CManagedFrameStoreMode mStoreMode = kManagedStoreUnchanged;
};
