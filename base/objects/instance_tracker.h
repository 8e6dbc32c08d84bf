#pragma once
// The instance tracker: a diagnostic registry of object instances (address
// ranges with a static descriptor) and of the tracked pointers between them.
// It nests each range inside the registered range that holds it, records
// which pointer points at which instance, and prints a report of everything
// alive: each instance tree with its members, pointers with their targets
// (an owning pointer's target expanded in place), the entries no tree
// reached, and per-descriptor counts and byte totals.
//
// The table takes no lock: Register, Unregister, UnregisterAt, SetTargetAt's
// lookup and the reports must not run at the same time. Each entry's list of
// incoming pointers has a spin lock of its own, so SetTarget calls on
// different pointers may run in parallel.
#include <cstdint>
#include <functional>

#include "base/objects/counted_object.h"
#include "base/threads/spin_lock.h"

class CRelayLogger;
class CStringBuilder;

inline constexpr uint32_t kInstanceOnStack = 1;   // set by Register for stack addresses
inline constexpr uint32_t kInstancePointer = 2;   // the entry is a tracked pointer
inline constexpr uint32_t kInstanceMember = 4;
inline constexpr uint32_t kInstanceArray = 8;
inline constexpr uint32_t kInstanceSuper = 16;

// Supplied by the registering code; must outlive every entry registered
// with it.
struct CInstanceType {
  const char* name;
  uint64_t size;   // printed for instances registered with size 0
  uint32_t flags;  // copied into every entry
};

// Links in order of arrival, oldest to newest, changed under the spin lock.
template <class Link>
struct TLockedLinkList {
  Link* oldest = nullptr;
  Link* newest = nullptr;
  CSpinLock lock;
  int32_t count = 0;

  // True when the list was empty before.
  bool Append(Link* link) {
    CSpinLockGuard guard(&lock);
    const bool wasEmpty = oldest == nullptr;
    link->older = newest;
    link->newer = nullptr;
    if (newest != nullptr) {
      newest->newer = link;
    } else {
      oldest = link;
    }
    newest = link;
    ++count;
    return wasEmpty;
  }
  // True when the list is empty now.
  bool Remove(Link* link) {
    CSpinLockGuard guard(&lock);
    Unlink(link);
    return oldest == nullptr;
  }
  Link* Oldest() {
    if (oldest == nullptr) return nullptr;
    CSpinLockGuard guard(&lock);
    return oldest;
  }
  template <class Visit>
  void Walk(Visit&& visit) {
    CSpinLockGuard guard(&lock);
    for (Link* link = oldest; link != nullptr; link = link->newer) {
      if (!visit(link)) break;
    }
  }
  // Every link, oldest first, loses its target and leaves the list.
  void DetachAll() {
    CSpinLockGuard guard(&lock);
    while (oldest != nullptr) {
      Link* link = oldest;
      link->target = nullptr;
      Unlink(link);
    }
  }

 private:
  void Unlink(Link* link) {
    if (link->older != nullptr) {
      link->older->newer = link->newer;
    } else {
      oldest = link->newer;
    }
    if (link->newer != nullptr) {
      link->newer->older = link->older;
    } else {
      newest = link->older;
    }
    link->newer = link->older = nullptr;
    --count;
  }
};

// The descriptive and pointer part of an entry.
struct CInstanceLink {
  CInstanceLink* newer = nullptr;
  CInstanceLink* older = nullptr;
  const CInstanceType* type = nullptr;
  CInstanceLink* target = nullptr;
  TLockedLinkList<CInstanceLink> incoming;
  uint64_t address = 0;
  uint64_t size = 0;
  uint32_t serial = 0;
  int32_t mark = 0;  // pass number of the last report that printed it
  uint32_t flags = 0;
  int32_t index = -1;  // position in an array; -1 when no array element
};

struct CInstanceKey {
  uint64_t address;
  uint64_t size;
  const CInstanceType* type;
};

// One registered range; a node of the entry map.
struct CInstanceEntry {
  CInstanceKey key;
  CInstanceEntry* container = nullptr;
  CInstanceEntry* firstChild = nullptr;
  CInstanceEntry* nextSibling = nullptr;
  CInstanceLink link;
  CInstanceEntry* left = nullptr;
  CInstanceEntry* right = nullptr;
  CInstanceEntry* parent = nullptr;
  uint64_t hullStart = 0;
  uint64_t hullLength = 0;
  int32_t count = 0;
};

struct CInstanceTable {
  CInstanceEntry* root = nullptr;
  // When set, an entry with a range equal to a new entry's is not taken as
  // its container.
  bool distinctContainers = false;
};

// Owns its table and every entry in it.
class CInstanceTracker {
 public:
  explicit CInstanceTracker(bool distinctContainers = false);
  ~CInstanceTracker();
  CInstanceTracker(const CInstanceTracker&) = delete;
  CInstanceTracker& operator=(const CInstanceTracker&) = delete;

  CInstanceTable& GetTable() { return *mTable; }

 private:
  CInstanceTable mOwnTable;
  CInstanceTable* mTable;
};

struct CInstanceRange {
  uint64_t start;
  uint64_t length;
};

// Registers [address, address + size) under key (address, size, keyType or
// the descriptor); an existing key is updated in place. Null for a null
// descriptor. Throws std::bad_alloc with the table unchanged.
CInstanceEntry* Register(const CInstanceType* descriptor, CInstanceTracker& tracker,
                         uint64_t address, uint64_t size, uint32_t serial, CInstanceLink* target,
                         int32_t index, const CInstanceType* keyType = nullptr);
bool Unregister(CInstanceTracker& tracker, CInstanceEntry* entry);
bool UnregisterAt(const CInstanceType* descriptor, CInstanceTracker& tracker, uint64_t address,
                  uint64_t size, const CInstanceType* keyType = nullptr);
// The previous target; null for a null entry.
CInstanceLink* SetTarget(CInstanceEntry* entry, CInstanceLink* target);
CInstanceLink* SetTargetAt(const CInstanceType* descriptor, CInstanceTracker& tracker,
                           uint64_t address, uint64_t size, CInstanceLink* target,
                           const CInstanceType* keyType = nullptr);

// Reports. Entries whose mark equals pass count as printed already. range
// null: every entry, then the entries no tree reached; otherwise the entries
// overlapping the range.
void ReportToBuilder(CInstanceTracker& tracker, CStringBuilder& sink, int32_t pass,
                     const CInstanceRange* range, bool withTotals, bool followOwners);
void ReportToCallback(CInstanceTracker& tracker,
                      const std::function<void(const char* text, int32_t length)>& sink,
                      int32_t pass, const CInstanceRange* range, bool withTotals,
                      bool followOwners);
void ReportToLogger(CInstanceTracker& tracker, const CCountedPtr<CRelayLogger>& sink, int32_t pass,
                    const CInstanceRange* range, bool withTotals, bool followOwners);
