#pragma once
// Locks the contexts of two frame devices without deadlock: a conversion
// between two devices needs both immediate contexts, and another thread may
// be locking the same two in the opposite order.
#include "base/objects/result.h"

class CDeviceContextGuard;

// Leaves both guards holding their locks (one lock when first and second are
// the same guard; two guards of one device both lock it blocking, as the
// lock is re-entrant). A lock already held is kept. When one of the two is held,
// the other is locked blocking; otherwise the first is tried, then the
// second, and on failure the first is let go, the thread sleeps 1 ms and the
// two swap roles. 0, or the failure of a blocking lock; E_POINTER, with
// nothing locked by this call, when a guard has no device.
UlqResult LockDeviceContextPair(CDeviceContextGuard& first, CDeviceContextGuard& second);
