#pragma once
// What ties the frame library together for a program.
//
// UAbstractStatics holds what everything that uses frames shares: the library
// loader set (which frame libraries are loaded), the adapter ID set (which
// graphics adapters exist) and a logger. UAbstractHub holds one statics
// object, one spawning device set and the one frame converter made over it.
// Both are bases: a back-end derives its statics (which enumerate its
// adapters in UpdateAdapterIDSet and install them with SetAdapterIDSet) and
// its hub, and keeps one of each process-wide; the video pipeline and the
// decoders reach the converter and the device set through that hub.
//
//   CAbstractFrameConverterPtr converter;
//   CHubConverterUse use;
//   AcquireHubConverter(use, hub);   // no default watcher while held
//   use.GetConverter()->Convert(...);
//   ReleaseHubConverter(use);
#include <atomic>
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/logging/relay_logger.h"
#include "base/text/string_builder.h"
#include "frames/abstract_adapter_id.h"
#include "frames/abstract_adapter_id_set.h"
#include "frames/convert/abstract_frame_converter.h"

class CAbstractLibraryLoaderSet;
class CAbstractFrameDeviceSet;

class UAbstractStatics : public virtual CCountedObject {
 public:
  // References both; no adapter ID set yet.
  UAbstractStatics(const CRelayLoggerPtr& logger, const CCountedPtr<CAbstractLibraryLoaderSet>& libraries);
  // Releases the logger, the adapter ID set and the loader set.
  ~UAbstractStatics() override;
  UAbstractStatics(const UAbstractStatics&) = delete;
  UAbstractStatics& operator=(const UAbstractStatics&) = delete;

  // Enumerates the adapters and installs them with SetAdapterIDSet.
  virtual void UpdateAdapterIDSet() = 0;
  // The adapter at index 0 of the adapter ID set; null without a set or
  // adapter.
  virtual CAbstractAdapterIDPtr GetFirstAdapterID();
  // "[UAbstractStatics Libraries:<loader set> Adapters:<adapter set>]", each
  // part only when it is there.
  virtual void Print(CStringBuilder& text);
  // Tells every adapter of set its index and how many adapters before it
  // carry the same (non-empty) name, then installs set.
  virtual void SetAdapterIDSet(const CAbstractAdapterIDSetPtr& set);

  // The installed set (may be empty), with a reference.
  CAbstractAdapterIDSetPtr GetAdapterIDSet() const;
  const CCountedPtr<CAbstractLibraryLoaderSet>& GetLibraryLoaderSet() const { return mLibraries; }
  const CRelayLoggerPtr& GetLogger() const { return mLogger; }

 private:
  CCountedPtr<CAbstractLibraryLoaderSet> mLibraries;
  CAbstractAdapterIDSetPtr mAdapters;  // installed while readers may ask: mAdaptersLock
  CRelayLoggerPtr mLogger;
  mutable MxCriticalSection mAdaptersLock;
};
using UAbstractStaticsPtr = CCountedPtr<UAbstractStatics>;

class UAbstractHub : public virtual CCountedObject {
 public:
  // References both; when both are there, counts and logs the hub and makes
  // its converter over deviceSet with deviceSet's logger. A converter that
  // cannot be made is logged and left empty; nothing propagates.
  UAbstractHub(const UAbstractStaticsPtr& statics, const CCountedPtr<CAbstractFrameDeviceSet>& deviceSet);
  // Logs, then releases the converter, the device set and the statics.
  ~UAbstractHub() override;
  UAbstractHub(const UAbstractHub&) = delete;
  UAbstractHub& operator=(const UAbstractHub&) = delete;

  // "[UAbstractHub Statics:<statics> Devices:<device set>]", each part only
  // when it is there.
  virtual void Print(CStringBuilder& text);

  const UAbstractStaticsPtr& GetStatics() const { return mStatics; }
  const CCountedPtr<CAbstractFrameDeviceSet>& GetDeviceSet() const { return mDeviceSet; }
  const CAbstractFrameConverterPtr& GetConverter() const { return mConverter; }
  // The hub's logger: its device set's (empty without a set).
  const CRelayLoggerPtr& GetLogger() const;

  // How many hubs have been made with statics and a device set.
  static int32_t GetConstructionCount();

 private:
  UAbstractStaticsPtr mStatics;
  CCountedPtr<CAbstractFrameDeviceSet> mDeviceSet;
  CAbstractFrameConverterPtr mConverter;  // empty when making it failed
};
using UAbstractHubPtr = CCountedPtr<UAbstractHub>;

// A scoped use of a hub's converter: while it is held, the converter's
// conversions that name no watcher run without its default watcher, so that
// a watcher converting frames itself is not told of its own conversions.
class CHubConverterUse {
 public:
  CHubConverterUse() = default;
  // One more use of the same converter.
  CHubConverterUse(const CHubConverterUse& other);
  CHubConverterUse& operator=(const CHubConverterUse& other);
  // Ends the use.
  ~CHubConverterUse();

  const CAbstractFrameConverterPtr& GetConverter() const { return mConverter; }

 private:
  friend void AcquireHubConverter(CHubConverterUse& use, const UAbstractHubPtr& hub);
  friend void ReleaseHubConverter(CHubConverterUse& use);

  CAbstractFrameConverterPtr mConverter;
};

// Starts a use of hub's converter (ending the one use held); empty without a
// hub or converter.
void AcquireHubConverter(CHubConverterUse& use, const UAbstractHubPtr& hub);
// Ends the use; the holder is empty afterwards.
void ReleaseHubConverter(CHubConverterUse& use);

// The process's hub, for code that reaches GPU devices on its own (the
// readers of frame atoms): the back-end that keeps the process-wide hub
// installs its getter at start-up. Empty while none is installed, or when the
// getter answers none.
using CProcessHubGetter = UAbstractHubPtr (*)();
void SetProcessHubGetter(CProcessHubGetter getter);
UAbstractHubPtr GetProcessHub();
