#pragma once
// ZPEndpointNotifier: an observer of an endpoint (in this system the receiver
// group). The endpoint tells it of its activation, its stream table and each
// stream added, changed or removed, its time base, received notifications
// and its upkeep. Every operation does nothing by default; the endpoint
// calls them with its lock held, so a notifier may call back into the
// endpoint but must not wait for another thread that needs the endpoint.
#include <cstdint>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/objects/result.h"
#include "base/time/time_value.h"
#include "streaming/endpoint/stream_info_table.h"

class CStringBuilder;
class ZPEndpoint;
class ZPNotificationTag;

class ZPEndpointNotifier : public virtual CCountedObject {
 public:
  virtual void EndpointAttached(ZPEndpoint* endpoint) {}
  // table may be null (no table, or the goodbye of a removed notifier).
  virtual void StreamTableChanged(ZPEndpoint* endpoint, bool unchanged,
                                  const ZPStreamInfoTablePtr& table) {}
  virtual void StreamAdded(ZPEndpoint* endpoint, const ZPStreamInfoPtr& stream) {}
  // Each change pairs a stream of the old table with its equal in the new one.
  virtual void StreamChanged(ZPEndpoint* endpoint, const ZPStreamInfoChangeList& changes) {}
  virtual void StreamRemoved(ZPEndpoint* endpoint, const ZPStreamInfoPtr& stream) {}
  virtual void RefreshNotifier(ZPEndpoint* endpoint) {}
  virtual void PerformNotifierUpkeep(ZPEndpoint* endpoint) {}
  virtual void TimeBaseChanged(ZPEndpoint* endpoint, const CTimeBase& timeBase) {}
  virtual void NotificationReceived(ZPEndpoint* endpoint,
                                    const CCountedPtr<ZPNotificationTag>& notification) {}
  // A pass-through command; E_FAIL here.
  virtual UlqResult HandleNotifierCommand(ZPEndpoint* endpoint, int32_t code, int64_t parameter) {
    return kResultFail;
  }
  virtual void EndpointDetached(ZPEndpoint* endpoint) {}
  // "ZPEndpointNotifier @ %p".
  virtual void Describe(CStringBuilder& text) const;
};
using ZPEndpointNotifierPtr = CCountedPtr<ZPEndpointNotifier>;

// "ZPEndpointNotifierPtr", the element type name of the printed list.
const char* ZPEndpointNotifierPtrTypeName();

// A notifier: "(null)" when empty; else the describer registered for its
// class, or its own Describe when there is none or it declines.
CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpointNotifierPtr& notifier);
// The notifier's own Describe.
CStringBuilder& operator<<(CStringBuilder& text, const ZPEndpointNotifier& notifier);
// "List<ZPEndpointNotifierPtr> = { a, b }" ("List<ZPEndpointNotifierPtr> = { }").
void AppendNotifierList(CStringBuilder& text, const std::vector<ZPEndpointNotifierPtr>& notifiers);
