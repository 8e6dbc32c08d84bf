/*
 * Implements how services are recognised as the same and how browsers tell notifiers about them.
 * Matching rests on the session ids a service returns: the text decides for a service, the text
 * plus the session reference for a session. The notifier list is shared between threads. Each walk
 * registers a serial number and visits slots by index, while a removal empties its slot and then
 * waits for earlier walks on other threads. The end of a walk wakes those waiters, and the emptied
 * slots go once no walk is left.
 */
#include "streaming/discovery/service.h"

#include <algorithm>

#include "base/logging/relay_logger.h"
#include "base/system/mem_utils.h"

// ---- ZPServiceSessionID

ZPServiceSessionID::ZPServiceSessionID(uint32_t type, const char* name, const char* id,
                                       int64_t sessionRef)
    : mID(id), mName(name), mSessionRef(sessionRef), mType(type) {}

CStringBuilder ZPServiceSessionID::GetText() const {
  CStringBuilder text(mID);
  if (!mID.IsEmpty()) {
    text << ":@:";
    // A negative reference prints as its unsigned 64-bit pattern, so -1 gives sixteen f digits;
    // 255 after the id "ab" gives "ab:@:ff".
    text.AppendFormat(24, "%llx", static_cast<unsigned long long>(mSessionRef));
  }
  return text;
}

void ZPServiceSessionID::Print(CStringBuilder& text) const {
  if (mType == kSessionIDTypeNone) {
    text << "[None]";
    return;
  }
  text.AppendFormat(16, "[Type:%u", mType);
  text << " ID:" << GetText() << "]";
}

// Type outranks text, so type 1 with id "z" orders before type 9 with id "a". The display name
// takes no part.
int32_t ZPServiceSessionID::Compare(const ZPServiceSessionID& other) const {
  if (mType < other.mType) return -1;
  if (mType > other.mType) return 1;
  // Two ids of type 0 are equal whatever text or reference they hold.
  if (mType == kSessionIDTypeNone) return 0;
  const int32_t texts = SafeStrCmp(mID.GetText(), other.mID.GetText());
  if (texts != 0) return texts;
  if (mSessionRef < other.mSessionRef) return -1;
  return mSessionRef > other.mSessionRef ? 1 : 0;
}

// ---- ZPServiceAddress

bool ZPServiceAddress::IsUnset() const { return *this == ZPServiceAddress(); }

void ZPServiceAddress::Print(CStringBuilder& text) const {
  char address[128];
  mAddress.Format(address, sizeof address, false);
  text << "[" << address;
  text.AppendFormat(32, " SRef:%lld", static_cast<long long>(mSessionRef));
  text << " Intf:" << mInterfaceIndex << "]";
}

void PrintServiceAddressList(CStringBuilder& text, const ZPServiceAddressList& list) {
  text << "List<ZPServiceAddress> = {";
  bool first = true;
  for (const ZPServiceAddress& entry : list) {
    // Two entries A and B give "{ A, B }", an empty list "{ }".
    text << (first ? " " : ", ");
    first = false;
    entry.Print(text);
  }
  text << " }";
}

// ---- ZPResolvingService

namespace {

bool SameText(const CStringBuilder& a, const CStringBuilder& b) {
  return SafeStrCmp(a.GetText(), b.GetText()) == 0;
}

}  // namespace

ZPResolvingService::ZPResolvingService(const CCountedPtr<CRelayLogger>& logger)
    : CBasicOperation(logger, nullptr) {}

ZPResolvingService::~ZPResolvingService() = default;

bool ZPResolvingService::IsSameService(const CCountedPtr<ZPResolvingService>& other, bool basic) {
  if (other == nullptr) return false;
  ZPServiceSessionID a = GetSessionID(ZPSessionIDKind::Preferred);
  ZPServiceSessionID b = other->GetSessionID(ZPSessionIDKind::Preferred);
  if (a.mType == kSessionIDTypeNone || b.mType == kSessionIDTypeNone) return false;
  // The session reference is ignored, so a service still matches after its peer has started a new
  // run.
  if (a.mType == b.mType) return SameText(a.mID, b.mID);
  // Ideal ids match across types, for instance 9 and 11, because their text does not depend on the
  // path.
  if (!a.IsBasic() && !b.IsBasic() && SameText(a.mID, b.mID)) return true;
  if (!basic) return false;
  // Two basic ids of different types, such as 1 and 3, end here unmatched.
  if (a.IsBasic() == b.IsBasic()) return false;
  // Exactly one of them has only a basic id: compare it with the other's
  // basic id.
  if (a.IsBasic()) {
    b = other->GetSessionID(ZPSessionIDKind::Basic);
  } else {
    // With "X" as this service's ideal id and "b" as its basic one, another service known only as
    // "b" matches here. The two basic types need not agree.
    a = GetSessionID(ZPSessionIDKind::Basic);
  }
  return SameText(a.mID, b.mID);
}

bool ZPResolvingService::IsSameSession(const CCountedPtr<ZPResolvingService>& other, bool basic) {
  if (other == nullptr) return false;
  const ZPServiceSessionID a = GetSessionID(ZPSessionIDKind::Preferred);
  const ZPServiceSessionID b = other->GetSessionID(ZPSessionIDKind::Preferred);
  if (a.mType == kSessionIDTypeNone || b.mType == kSessionIDTypeNone) return false;
  // Without basic, one basic id on either side is enough to refuse the match.
  if (!basic && (a.IsBasic() || b.IsBasic())) return false;
  return SameText(a.mID, b.mID) && a.mSessionRef == b.mSessionRef;
}

// The text is compared with the bare mID, not with the GetText form that carries the reference. On
// false, out is left untouched.
bool ZPResolvingService::MatchesSessionID(const char* text, bool basic, ZPServiceSessionID* out) {
  ZPServiceSessionID preferred = GetSessionID(ZPSessionIDKind::Preferred);
  if (SafeStrCmp(preferred.mID.GetText(), text) == 0) {
    if (out != nullptr) *out = preferred;
    return true;
  }
  // A basic preferred id has already been compared above, so a second look could add nothing.
  if (!basic || preferred.IsBasic()) return false;
  ZPServiceSessionID basicID = GetSessionID(ZPSessionIDKind::Basic);
  // A service without a basic id returns the empty id, which must not match an empty text.
  if (!basicID.IsBasic()) return false;
  if (SafeStrCmp(basicID.mID.GetText(), text) != 0) return false;
  if (out != nullptr) *out = preferred.IsIdeal() ? preferred : basicID;
  return true;
}

// ---- ZPServiceNotifier

ZPServiceNotifier::~ZPServiceNotifier() = default;

void ZPServiceNotifier::ServiceAdded(const char* name, const char* sessionID) {}

void ZPServiceNotifier::ServiceRemoved(const char* name, const char* sessionID) {}

void ZPServiceNotifier::ResolvingServiceAdded(const CCountedPtr<ZPResolvingService>& service) {
  const ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Preferred);
  // The texts belong to the local id, so an override that keeps them past the call must copy them.
  ServiceAdded(id.mName.GetText(), id.mID.GetText());
}

void ZPServiceNotifier::ResolvingServiceRemoved(const CCountedPtr<ZPResolvingService>& service) {
  const ZPServiceSessionID id = service->GetSessionID(ZPSessionIDKind::Preferred);
  ServiceRemoved(id.mName.GetText(), id.mID.GetText());
}

void ZPServiceNotifier::MergedServiceUpkeep(ZPMergedServiceBrowser* browser) {}

// ---- ZPServiceBrowser

ZPServiceBrowser::ZPServiceBrowser(const CCountedPtr<CRelayLogger>& logger)
    : CThreadedOperation(logger, nullptr) {
  mBrowserLock.Init();
  mWalkEnded.Init();
}

ZPServiceBrowser::~ZPServiceBrowser() {
  // Released without a call: a browser tells nobody of its end.
  mNotifiers.clear();
  // No walk or removal may still be running here, since both use the lock and the condition.
  mWalkEnded.Delete();
  mBrowserLock.Delete();
}

void ZPServiceBrowser::Print(CStringBuilder& text) {
  text << "[";
  PrintFields(text);
  text << "]";
}

bool ZPServiceBrowser::AddServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier) {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "ZPServiceBrowser::AddServiceNotifier", kLogVerbose,
            "ZPServiceBrowser adding notifier %p.", static_cast<void*>(notifier.Get()));
  if (notifier == nullptr) return false;
  MxScopedLock lock(&mBrowserLock);
  // Uses the count, not the vector's size, which may include emptied slots. The template replays
  // its services only when this is true.
  const bool first = mNotifierCount == 0;
  mNotifiers.push_back(notifier);
  ++mNotifierCount;
  return first;
}

bool ZPServiceBrowser::RemoveServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier) {
  // Fixed log tag: tests and log readers match it.
  LogPrintf(GetLogger(), "ZPServiceBrowser::RemoveServiceNotifier", kLogVerbose,
            "ZPServiceBrowser removing notifier %p.", static_cast<void*>(notifier.Get()));
  if (notifier == nullptr) return false;
  MxScopedLock lock(&mBrowserLock);
  auto at = std::find_if(mNotifiers.begin(), mNotifiers.end(),
                         [&](const ZPServiceNotifierPtr& entry) { return entry == notifier; });
  if (at == mNotifiers.end()) return false;
  --mNotifierCount;
  // The entry is emptied rather than erased, so that a walk in progress
  // keeps its positions; the reference goes now.
  *at = nullptr;
  // A walk on another thread may be about to call this notifier (the lock
  // is left around each call): wait for the walks that began before now to
  // end. A walk on this thread is the one calling us, and skips the emptied
  // entry.
  const uint64_t horizon = mNextWalkSerial;
  while (IsEarlierWalkGoingOnLocked(horizon)) mWalkEnded.Sleep(&mBrowserLock, INT64_MAX);
  // Does nothing while a walk is registered, as when a notifier removes itself from within its
  // call; that walk's end then cleans up.
  CompactNotifiersLocked();
  return true;
}

int32_t ZPServiceBrowser::GetNotifierCount() {
  MxScopedLock lock(&mBrowserLock);
  return mNotifierCount;
}

void ZPServiceBrowser::WalkNotifiers(const std::function<void(ZPServiceNotifier&)>& call,
                                     bool holdLock) {
  MxScopedLock lock(&mBrowserLock);
  // Serial and registration are one step under the lock, so a remover sees this walk either as
  // earlier than its horizon or as later.
  const uint64_t serial = mNextWalkSerial++;
  mWalks.push_back({std::this_thread::get_id(), serial});
  // Ends the walk under the lock, also when a notifier throws.
  struct WalkEnd {
    ZPServiceBrowser* browser;
    uint64_t serial;
    ~WalkEnd() {
      auto& walks = browser->mWalks;
      // Searched by serial, not by thread, because a notifier may start a nested walk on the same
      // thread.
      walks.erase(std::find_if(walks.begin(), walks.end(),
                               [&](const Walk& walk) { return walk.serial == serial; }));
      browser->CompactNotifiersLocked();
      browser->mWalkEnded.WakeAll();
    }
  };
  // Declared before the relock guard, so the relock runs first.
  WalkEnd end{this, serial};
  // Notifiers appended during the walk lie beyond this bound and are not called. Indexes are used
  // because an append may reallocate the vector.
  const size_t bound = mNotifiers.size();
  for (size_t i = 0; i < bound && i < mNotifiers.size(); ++i) {
    // This reference keeps the notifier alive during its call even if its slot is emptied
    // meanwhile.
    ZPServiceNotifierPtr notifier = mNotifiers[i];
    if (notifier == nullptr) continue;
    if (holdLock) {
      call(*notifier);
      continue;
    }
    // Gives up one level of the recursive lock. ProcessAddedService holds another, which its
    // callback releases on the first call.
    mBrowserLock.Leave();
    struct Relock {
      MxCriticalSection* section;
      ~Relock() { section->Enter(); }
    } relock{&mBrowserLock};
    call(*notifier);
  }
}

void ZPServiceBrowser::CompactNotifiersLocked() {
  // Erasing during a walk would shift the slots: with A, empty, C and the walk at index 1, C would
  // move to 1 and be missed.
  if (!mWalks.empty()) return;
  mNotifiers.erase(std::remove(mNotifiers.begin(), mNotifiers.end(), nullptr), mNotifiers.end());
}

bool ZPServiceBrowser::IsEarlierWalkGoingOnLocked(uint64_t serial) const {
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(mWalks.begin(), mWalks.end(), [&](const Walk& walk) {
    // With walks 3 and 4 running and a horizon of 5, a remover waits for both but not for a later
    // walk 5. Its own thread's walk is excluded because that walk cannot end until the remover
    // returns.
    return walk.serial < serial && walk.thread != self;
  });
}

UlqResult MakeServiceBrowserHandle(ZPServiceBrowserHandle& handle,
                                   const CCountedPtr<ZPServiceBrowser>& browser) {
  return MakeBracketingController(handle, browser, false);
}
