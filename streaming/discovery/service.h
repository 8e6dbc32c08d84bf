#pragma once
// The vocabulary of discovery: a found service (ZPResolvingService) with the
// identity it announces (ZPServiceSessionID) and the addresses it resolves to
// (ZPServiceAddress); the notifier interface through which browsers report
// services coming and going (ZPServiceNotifier); and the base of every
// browser (ZPServiceBrowser), a threaded operation that holds the notifiers.
//
// Session ids come in two classes: basic types (1-8) derive from how a
// service was reached, so one phone may show several; ideal types (9-15)
// derive from the device itself and are the same on every path. Services
// found on different paths are recognised as one phone by these ids.
//
// Notifier list: AddServiceNotifier and RemoveServiceNotifier may run on any
// thread while the browser's thread walks the list. The list is guarded by
// the browser lock, and RemoveServiceNotifier called from another thread
// waits until a walk in progress is over, so a removed notifier is never
// called after RemoveServiceNotifier has returned. A notifier therefore must
// not block, in a call made to it by a browser, on a thread that may be
// removing notifiers of that same browser.
#include <cstdint>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "base/objects/counted_object.h"
#include "base/tasks/bracketing_controller.h"
#include "base/tasks/cancelable_operation.h"
#include "base/tasks/threaded_operation.h"
#include "base/text/string_builder.h"
#include "base/time/time_base.h"
#include "net/network_address.h"

// Session-id types (mType): 0 none, 1-8 basic, 9-15 ideal.
inline constexpr uint32_t kSessionIDTypeNone = 0;
inline constexpr uint32_t kSessionIDTypeBonjourBasic = 1;
inline constexpr uint32_t kSessionIDTypeSyntheticBasic = 2;
inline constexpr uint32_t kSessionIDTypeDirectBasic = 3;
inline constexpr uint32_t kSessionIDTypeBonjourIdeal = 9;
inline constexpr uint32_t kSessionIDTypeSyntheticIdeal = 10;
inline constexpr uint32_t kSessionIDTypeDirectIdeal = 11;

constexpr bool IsBasicSessionIDType(uint32_t type) { return type >= 1 && type <= 8; }
constexpr bool IsIdealSessionIDType(uint32_t type) { return type >= 9 && type <= 15; }

// The identity a service announces. A value: copied, compared, printed.
struct ZPServiceSessionID {
  CStringBuilder mID;     // opaque identifier text
  CStringBuilder mName;   // display name
  int64_t mSessionRef = 0;  // the peer's current run; 0 when unknown
  uint32_t mType = kSessionIDTypeNone;

  ZPServiceSessionID() = default;
  ZPServiceSessionID(uint32_t type, const char* name, const char* id, int64_t sessionRef);

  bool IsBasic() const { return IsBasicSessionIDType(mType); }
  bool IsIdeal() const { return IsIdealSessionIDType(mType); }

  // mID, then ":@:" and mSessionRef in "%llx" when mID is not empty; an
  // empty mID gives an empty text.
  CStringBuilder GetText() const;
  // "[None]" for type 0, else "[Type:" type " ID:" text form "]".
  void Print(CStringBuilder& text) const;
  // By type, then (types not 0) by mID, then by mSessionRef: -1, 0 or 1.
  int32_t Compare(const ZPServiceSessionID& other) const;
};

// The kind of session id asked of a service.
enum class ZPSessionIDKind : int32_t {
  Preferred = 0,  // the ideal one when there is one, else the basic one
  Basic = 1,
  Ideal = 2,
};

// One address at which a service can be reached.
struct ZPServiceAddress {
  CNetworkAddress mAddress;   // the none address when unset
  int64_t mSessionRef = 0;    // the peer run the address belongs to
  int32_t mInterfaceIndex = -1;  // -1 when unset

  ZPServiceAddress() = default;
  ZPServiceAddress(const CNetworkAddress& address, int64_t sessionRef, int32_t interfaceIndex)
      : mAddress(address), mSessionRef(sessionRef), mInterfaceIndex(interfaceIndex) {}

  // Equal to the default value in all three fields.
  bool IsUnset() const;
  // "[" address " SRef:" ref " Intf:" index "]".
  void Print(CStringBuilder& text) const;

  // One step of a chained comparison: two values and the result so far
  // (0: equal so far). Made from two addresses it has compared them at once.
  struct Comparison {
    const ZPServiceAddress* left;
    const ZPServiceAddress* right;
    int32_t result = 0;

    Comparison(const ZPServiceAddress& l, const ZPServiceAddress& r) : left(&l), right(&r) {
      CompareStep(*this);
    }
  };

  // Total order: network address (shorter family first, then its bytes),
  // then session reference, then interface index, both signed. -1 when left
  // orders first, 1 when right does, 0 when equal; a value is equal to
  // itself without its fields being read.
  static int32_t Compare(const ZPServiceAddress& left, const ZPServiceAddress& right);
  // Leaves a decided comparison (result not 0) as it is, otherwise stores
  // the order of its two addresses; returns it for the next member's step.
  static Comparison& CompareStep(Comparison& comparison);

  friend bool operator==(const ZPServiceAddress& a, const ZPServiceAddress& b) {
    return Compare(a, b) == 0;
  }
};

// Addresses as services hand them out; the receiver owns the list.
using ZPServiceAddressList = std::list<ZPServiceAddress>;

// "List<ZPServiceAddress> = {" then " " before the first entry and ", "
// before each further one, then " }".
void PrintServiceAddressList(CStringBuilder& text, const ZPServiceAddressList& list);

// One found service. Its result code is 1 while it resolves, 0 once it has
// resolved and a negative code when resolution failed.
class ZPResolvingService : public CBasicOperation {
 public:
  explicit ZPResolvingService(const CCountedPtr<CRelayLogger>& logger);
  ~ZPResolvingService() override;

  // The current addresses (a copy).
  virtual ZPServiceAddressList GetAddresses() = 0;
  // Whether both services are the same phone by their session ids; with
  // basic, a service that only has a basic id can match one that also has
  // an ideal one through the latter's basic id.
  virtual bool IsSameService(const CCountedPtr<ZPResolvingService>& other, bool basic);
  // Whether both carry the same session id text and session reference.
  virtual bool IsSameSession(const CCountedPtr<ZPResolvingService>& other, bool basic);
  // Whether text (compared with mID) names this service: first its
  // preferred id, then, with basic, its basic id. On a match out (when
  // given) receives the id through which it matched (the ideal one when the
  // service has one).
  virtual bool MatchesSessionID(const char* text, bool basic, ZPServiceSessionID* out);
  // The session id of that kind; the empty one when the service has none.
  virtual ZPServiceSessionID GetSessionID(ZPSessionIDKind kind) = 0;
  virtual int32_t GetInterfaceIndex() = 0;
  virtual CStringBuilder GetInterfaceName() = 0;
  virtual uint32_t GetProtocolVersion() = 0;
};

using ZPResolvingServicePtr = CCountedPtr<ZPResolvingService>;

class ZPMergedServiceBrowser;

// Observer of a browser. The defaults of ResolvingServiceAdded and
// ResolvingServiceRemoved pass the service's preferred session id's name and
// id on to ServiceAdded and ServiceRemoved; the rest do nothing.
class ZPServiceNotifier : public virtual CCountedObject {
 public:
  ~ZPServiceNotifier() override;

  virtual void ServiceAdded(const char* name, const char* sessionID);
  virtual void ServiceRemoved(const char* name, const char* sessionID);
  virtual void ResolvingServiceAdded(const CCountedPtr<ZPResolvingService>& service);
  virtual void ResolvingServiceRemoved(const CCountedPtr<ZPResolvingService>& service);
  // Called by the merged browser on every pass of its thread.
  virtual void MergedServiceUpkeep(ZPMergedServiceBrowser* browser);
};

using ZPServiceNotifierPtr = CCountedPtr<ZPServiceNotifier>;

// The base of every service browser: a threaded operation with a notifier
// list. The service list and the lookups live in TZPServiceBrowser<T>.
class ZPServiceBrowser : public CThreadedOperation {
 public:
  explicit ZPServiceBrowser(const CCountedPtr<CRelayLogger>& logger);
  // Releases the notifiers without calling them.
  ~ZPServiceBrowser() override;

  // "[" PrintFields "]".
  void Print(CStringBuilder& text) override;

  virtual bool IsBrowsing() = 0;
  virtual int32_t GetServiceCount() = 0;
  // The service at index (from 0), looking every 10 ms until the deadline;
  // empty when the deadline passes first. The first look always happens.
  virtual CCountedPtr<ZPResolvingService> WaitForServiceAt(int32_t index,
                                                           UlqTimeout<0> deadline) = 0;
  // The service matching the session-id text (basic ids included), looking
  // every 10 ms until the deadline; empty when the deadline passes first.
  virtual CCountedPtr<ZPResolvingService> WaitForService(const char* sessionID,
                                                         UlqTimeout<0> deadline) = 0;
  // Appends the notifier (a notifier added twice is listed twice); true when
  // the list was empty before.
  virtual bool AddServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier);
  // Takes out the first entry of that notifier; false when it is not listed.
  // Called on another thread than a walk in progress, it returns only after
  // that walk is over.
  virtual bool RemoveServiceNotifier(const CCountedPtr<ZPServiceNotifier>& notifier);
  // The display name of the service matching the session-id text; empty
  // when none matches.
  virtual CStringBuilder GetServiceName(const char* sessionID, bool flag) = 0;

  // Number of listed notifiers (a snapshot).
  int32_t GetNotifierCount();

 protected:
  // The browser lock: recursive; guards the notifier list (and, in the
  // template, the service list).
  MxCriticalSection* GetBrowserLock() { return &mBrowserLock; }

  // Calls call(notifier) for each notifier listed when the walk starts,
  // first to last, on the calling thread. A notifier removed before its turn
  // is skipped. With holdLock the browser lock stays held across the calls;
  // otherwise it is left around each call (a notifier may then be added or
  // removed meanwhile; a remover on another thread waits for the walk).
  void WalkNotifiers(const std::function<void(ZPServiceNotifier&)>& call, bool holdLock);

 private:
  // Drops the entries removed during walks once no walk is in progress.
  void CompactNotifiersLocked();
  // Whether a walk that began before serial is still going on another
  // thread.
  bool IsEarlierWalkGoingOnLocked(uint64_t serial) const;

  MxCriticalSection mBrowserLock;
  MxConditionVariable mWalkEnded;
  // Entries emptied by a removal during a walk stay until the walk ends.
  std::vector<CCountedPtr<ZPServiceNotifier>> mNotifiers;
  int32_t mNotifierCount = 0;
  // The walks in progress: their threads and serial numbers. A removal
  // waits only for the walks that began before it (later ones skip the
  // removed entry), so a browser whose thread walks without pause cannot
  // hold a remover back for longer than one walk.
  struct Walk {
    std::thread::id thread;
    uint64_t serial;
  };
  std::vector<Walk> mWalks;
  uint64_t mNextWalkSerial = 0;
};

using ZPServiceBrowserPtr = CCountedPtr<ZPServiceBrowser>;

// Browser handle: making the controller starts the browser; releasing its
// last reference aborts the browser (waiting for its thread) and drops it.
using ZPServiceBrowserController = TBracketingController<ZPServiceBrowser, CCancelableOperation>;
using ZPServiceBrowserHandle = CCountedPtr<ZPServiceBrowserController>;

// Makes a handle holding browser (which starts it); 0 or the failure code.
UlqResult MakeServiceBrowserHandle(ZPServiceBrowserHandle& handle,
                                   const CCountedPtr<ZPServiceBrowser>& browser);
