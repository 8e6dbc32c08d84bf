#pragma once
// ZPAutoBrowserWrapper: what the channel client keeps while discovery runs.
// Making it starts the merged service browser (DNS-SD, direct services and
// USB devices) and registers the client's callbacks as a notifier of that
// browser; releasing it unregisters them and lets the browser stop.
//
// Beside it, the actuation functions that add or remove one direct service
// (a phone at known addresses, kind 'DSPC') on the merged browser behind a
// browser handle, logging a failure.
//
//   CCountedPtr<ZPAutoBrowserWrapper> wrapper(new ZPAutoBrowserWrapper(logger, callbacks));
//   ZPServiceInstructions instructions = callbacks->MakeServiceInstructions(wrapper.Get());
//
// Threads: the wrapper holds no lock; the browser and the callbacks are
// thread-safe objects of their own.
#include "base/logging/relay_logger.h"
#include "base/objects/counted_object.h"
#include "streaming/discovery/direct_service.h"
#include "streaming/discovery/service.h"

class ZPMergedServiceBrowser;

class ZPChannelClientCallbacks;

class ZPAutoBrowserWrapper : public virtual CCountedObject {
 public:
  // Throws kResultPointer (an int) when no merged browser can be made.
  ZPAutoBrowserWrapper(const CCountedPtr<CRelayLogger>& logger,
                       const CCountedPtr<ZPChannelClientCallbacks>& callbacks);

  // The merged browser's controller; the service instructions of an
  // outgoing session hold the same one.
  ZPServiceBrowserHandle mBrowser;
  CCountedPtr<ZPChannelClientCallbacks> mCallbacks;

 protected:
  // For tests: a wrapper over a browser that is already running.
  ZPAutoBrowserWrapper(const ZPServiceBrowserHandle& browser,
                       const CCountedPtr<ZPChannelClientCallbacks>& callbacks);
  ~ZPAutoBrowserWrapper() override;

 private:
  void Register();
};
using ZPAutoBrowserWrapperPtr = CCountedPtr<ZPAutoBrowserWrapper>;

// Adds an actuation of that kind whose parameter carries a copy of spec to
// the merged browser behind browser. E_POINTER, without a log line, when
// browser holds no merged browser; E_POINTER when the carrier cannot be
// made; else the browser's AddActuation, whose failure is logged ("Error
// <code> (<name>) adding actuation (<kind>) for <spec> to merged service
// browser."). Without a kind: 'DSPC'.
UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle browser, int32_t kind, const ZPDirectServiceSpec& spec);
UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle browser, const ZPDirectServiceSpec& spec);
// Removes the actuation of that kind whose carried spec is spec or equal to
// it, field by field; E_POINTER when there is none (logged: "Error <code>
// (<name>) removing actuation (<kind>) for <spec> from merged service
// browser."), else the browser's RemoveActuation. Without a kind: 'DSPC'.
UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle browser, int32_t kind,
                                             const ZPDirectServiceSpec& spec);
UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle browser, const ZPDirectServiceSpec& spec);
// The same on a merged browser itself, without logging.
UlqResult ZPAddActuationToMergedBrowser(ZPMergedServiceBrowser& browser, int32_t kind, const ZPDirectServiceSpec& spec);
UlqResult ZPRemoveActuationFromMergedBrowser(ZPMergedServiceBrowser& browser, int32_t kind,
                                             const ZPDirectServiceSpec& spec);
