/*
 * Answers the operations of one service out of a locked list of upstream services. Most queries
 * walk that list under its lock and either stop at the first useful answer or gather from each
 * element. Session id and interface index come instead from one primary service, chosen afresh on
 * each call, so they can change as upstream services are added, removed or resolved. Adding and
 * removing go by object identity, not by session id.
 */
#include "streaming/discovery/merged_resolving_service.h"

#include "base/system/mem_utils.h"

ZPMergedResolvingService::ZPMergedResolvingService(const CCountedPtr<CRelayLogger>& logger)
    : ZPResolvingService(logger) {}

// The list releases the upstream services from the last to the first.
ZPMergedResolvingService::~ZPMergedResolvingService() = default;

// With two upstream services the tail reads " 0: " and the first one's text, then " 1: " and the
// second one's.
void ZPMergedResolvingService::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  int32_t position = 0;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    text << " " << position++ << ": ";
    service->Print(text);
    return true;
  });
  text << "]";
}

// Walk answers false when a visit stopped it, and the visit stops at the first result of 0, hence
// the negation. An empty list is walked to its end and so gives kResultNotSet.
UlqResult ZPMergedResolvingService::GetResult() {
  const bool resolved = !mUpstream.Walk([](ZPResolvingServicePtr& service) {
    return service->GetResult() != 0;
  });
  return resolved ? 0 : kResultNotSet;
}

ZPServiceAddressList ZPMergedResolvingService::GetAddresses() {
  ZPServiceAddressList merged;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    if (service->GetResult() != 0) return true;
    for (const ZPServiceAddress& entry : service->GetAddresses()) {
      bool listed = false;
      for (const ZPServiceAddress& have : merged) {
        if (have.mAddress.Compare(entry.mAddress) == 0 && have.mSessionRef == entry.mSessionRef &&
            have.mInterfaceIndex == entry.mInterfaceIndex) {
          listed = true;
          break;
        }
      }
      if (!listed) merged.push_back(entry);
    }
    return true;
  });
  return merged;
}

bool ZPMergedResolvingService::MatchesSessionID(const char* text, bool basic,
                                                ZPServiceSessionID* out) {
  // The upstream services' answers cover the merged service's own preferred
  // session id, which is one of theirs.
  return !mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    // Answering false stops the walk at the first match, so later services cannot overwrite what
    // that one put in out.
    return !service->MatchesSessionID(text, basic, out);
  });
}

ZPServiceSessionID ZPMergedResolvingService::GetSessionID(ZPSessionIDKind kind) {
  // The counted pointer keeps the primary alive after the list's lock is released, even if another
  // thread removes it meanwhile.
  const ZPResolvingServicePtr primary = GetPrimaryUpstreamService();
  if (primary == nullptr) return ZPServiceSessionID();
  return primary->GetSessionID(kind);
}

int32_t ZPMergedResolvingService::GetInterfaceIndex() {
  const ZPResolvingServicePtr primary = GetPrimaryUpstreamService();
  return primary == nullptr ? 0 : primary->GetInterfaceIndex();
}

// Upstream indexes 3, 3, -2 and 5 give "if3,if5" when the services name them that way: the repeat
// and the negative index are skipped.
CStringBuilder ZPMergedResolvingService::GetInterfaceName() {
  CStringBuilder names;
  // The indexes already named. It has room for a fixed number of them; a
  // further new index adds no name rather than overflowing it.
  int32_t used[kMaxInterfaceIndexes];
  int32_t usedCount = 0;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    const int32_t index = service->GetInterfaceIndex();
    if (index < 0) return true;
    for (int32_t i = 0; i < usedCount; ++i) {
      if (used[i] == index) return true;
    }
    // This must come before the name is appended, so that a name is never listed without its index
    // being remembered.
    if (usedCount >= kMaxInterfaceIndexes) return true;
    const CStringBuilder name = service->GetInterfaceName();
    // The index is not recorded here, so a later service with the same index can still supply the
    // name.
    if (name.IsEmpty()) return true;
    if (!names.IsEmpty()) names << ",";
    names << name;
    used[usedCount++] = index;
    return true;
  });
  return names;
}

uint32_t ZPMergedResolvingService::GetProtocolVersion() {
  uint32_t version = 0;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    // Each visit overwrites version, and the walk ends once it is not 0: answers of 0, 2 and 3
    // give 2.
    version = service->GetProtocolVersion();
    return version == 0;
  });
  return version;
}

UlqResult ZPMergedResolvingService::AddUpstreamService(const ZPResolvingServicePtr& service) {
  // One hold of the lock covers both search and append, so two threads cannot both add the same
  // object.
  MxScopedLock lock(mUpstream.GetLock());
  for (const ZPResolvingServicePtr& held : mUpstream.ItemsLocked()) {
    if (held.Get() == service.Get()) return kResultFail;
  }
  // AppendLocked also updates the atomic count. Pushing into the items directly would leave it at
  // 0 for a first element, and Walk would pass over the list.
  mUpstream.AppendLocked(service);
  return 0;
}

UlqResult ZPMergedResolvingService::RemoveUpstreamService(const ZPResolvingServicePtr& service) {
  MxScopedLock lock(mUpstream.GetLock());
  auto& items = mUpstream.ItemsLocked();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->Get() == service.Get()) {
      // The erase invalidates the iterator, so the loop must be left right after it.
      mUpstream.EraseLocked(it);
      return 0;
    }
  }
  return kResultFileNotFound;
}

ZPResolvingServicePtr ZPMergedResolvingService::GetUpstreamService(int32_t index) {
  ZPResolvingServicePtr found;
  if (index < 0) return found;
  int32_t position = 0;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    // Positions shift down when an earlier service is removed, so an index is good only until the
    // list changes.
    if (position++ != index) return true;
    found = service;
    return false;
  });
  return found;
}

// A single pass tracks three candidates, so that the fallbacks need no second walk during which
// the list could have changed.
ZPResolvingServicePtr ZPMergedResolvingService::GetPrimaryUpstreamService() {
  ZPResolvingServicePtr first;
  ZPResolvingServicePtr firstResolved;
  ZPResolvingServicePtr best;
  ZPServiceSessionID bestID;
  mUpstream.Walk([&](ZPResolvingServicePtr& service) {
    if (first == nullptr) first = service;
    if (service->GetResult() != 0) return true;
    if (firstResolved == nullptr) firstResolved = service;
    ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Ideal);
    if (id.mType == kSessionIDTypeNone) return true;
    // The first ideal text wins; among its holders the largest session
    // reference, the earlier one on a tie.
    if (best != nullptr && (SafeStrCmp(bestID.mID.GetText(), id.mID.GetText()) != 0 ||
                            id.mSessionRef <= bestID.mSessionRef)) {
      return true;
    }
    best = service;
    bestID = std::move(id);
    return true;
  });
  if (best != nullptr) return best;
  if (firstResolved != nullptr) return firstResolved;
  return first;
}

// Read without the lock, so the number may be out of date by the time the caller uses it.
int32_t ZPMergedResolvingService::GetUpstreamCount() const { return mUpstream.GetCount(); }

// Compares addresses only and does not call into the service, so a different object with an equal
// session id answers false.
bool ZPMergedResolvingService::HoldsUpstreamService(const ZPResolvingService* service) const {
  return !mUpstream.Walk(
      [&](ZPResolvingServicePtr& held) { return held.Get() != service; });
}
