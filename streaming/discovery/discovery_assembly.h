#pragma once
// The one service browser the rest of the system gets: a merged service
// browser fed by DNS-SD ('BONJ'), direct addresses ('DRCT') and USB
// ('USBW'), started and held by the handle that is returned.
//
//   ZPServiceBrowserHandle browser = ZPMakeMergedBonjourResolvingServiceBrowser(logger, nullptr);
//   browser->GetOperation()->AddServiceNotifier(myNotifier);
//   ...
//   browser = nullptr;   // stops discovery
#include <cstdint>

#include "streaming/discovery/service_browser.h"

// Grace constants of the assembled browser.
inline constexpr int64_t kAssembledGraceExtensionNs = 500'000'000;
inline constexpr int64_t kAssembledGraceLimitNs = 1'000'000'000;

// A started merged browser with the three standard actuations; parameter is
// the 'BONJ' actuation's (what to browse for; may be empty). A missing kind
// of upstream browser is logged and left out; an empty handle when the
// browser cannot be made.
ZPServiceBrowserHandle ZPMakeMergedBonjourResolvingServiceBrowser(
    const CCountedPtr<CRelayLogger>& logger, const CCountedObjectPtr& parameter);

// Freezes (defrosts after delay ns) the merged browser the handle holds,
// when it is not frozen (frozen) yet; nothing for another handle.
void ZPFreezeMergedBonjourResolvingServiceBrowser(ZPServiceBrowserHandle handle);
void ZPDefrostMergedBonjourResolvingServiceBrowser(ZPServiceBrowserHandle handle, int64_t delay);

// The browser's AddActuation / RemoveActuation, with a failure logged;
// E_POINTER for a handle without a merged browser.
UlqResult ZPAddActuationToMergedBrowser(ZPServiceBrowserHandle handle, uint32_t code,
                                        const CCountedObjectPtr& parameter);
UlqResult ZPRemoveActuationFromMergedBrowser(ZPServiceBrowserHandle handle, uint32_t code,
                                             const CCountedObjectPtr& parameter);
