#pragma once
// The receiver group's callbacks over the client's auto callbacks. The
// receiver group was built below the client in the build order and asks
// for its hooks through ZPReceiverGroupCallbacks; this adapter passes every
// hook of the group and of its receivers on to the matching operation of
// the callbacks, so a standard receiver group is driven by the product's
// callbacks:
//
//   ZPReceiverGroupCallbacksPtr hooks = ZPMakeReceiverGroupCallbacks(callbacks);
//   ZPAutoReceiverGroupPtr group(new ZPAutoReceiverStandardGroup(endpoint, hooks, ...));
//
// Attach, Detach, DeliverNotification and PerformNotifierUpkeep get the
// endpoint as a counted pointer; AdjustPlaybackFrameRate is ChooseFrameRate
// (requested = the group's current rate, the stream's own = its fallback);
// the selection filters are the stream preferences.
//
// The adapter holds the callbacks; they hold no reference back.
#include "streaming/client/auto_callbacks.h"
#include "streaming/receive/receiver_group.h"

// Null for null callbacks.
ZPReceiverGroupCallbacksPtr ZPMakeReceiverGroupCallbacks(const ZPAutoCallbacksPtr& callbacks);
