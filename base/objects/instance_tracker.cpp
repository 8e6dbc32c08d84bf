#include "base/objects/instance_tracker.h"

#include <cstddef>

#include "base/system/mem_utils.h"
#include "base/logging/relay_logger.h"
#include "base/containers/size_balanced_tree.h"
#include "base/text/string_builder.h"

namespace {

constexpr char kCircularLine[] =
    "*** LIKELY CIRCULAR LINK FOUND ***, aborting to avoid infinite recursion";
constexpr int32_t kMaxClimb = 100;
constexpr int32_t kMaxDepth = 100;

template <class T>
int32_t CompareUnsigned(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

struct EntryTraits {
  using Key = CInstanceKey;
  static constexpr bool kHull = true;
  static int32_t Compare(const Key& key, const CInstanceEntry& node) {
    int32_t c = CompareUnsigned(key.address, node.key.address);
    if (c == 0) c = CompareUnsigned(key.size, node.key.size);
    if (c == 0) {
      c = CompareUnsigned(reinterpret_cast<uintptr_t>(key.type),
                          reinterpret_cast<uintptr_t>(node.key.type));
    }
    return c;
  }
  static const Key& KeyOf(const CInstanceEntry& node) { return node.key; }
  static uint64_t Address(const CInstanceEntry& node) { return node.key.address; }
  static uint64_t Size(const CInstanceEntry& node) { return node.key.size; }
};

using EntryTree = TSizeBalancedTree<CInstanceEntry, EntryTraits>;

struct CTotalKey {
  const CInstanceType* type;
  bool topLevel;
};

// One row of a report's totals: key (type, top-level), the bytes and the
// number of entries it counts, and the tree fields (count: nodes in the
// subtree).
struct CInstanceTotal {
  CTotalKey key;
  uint64_t bytes = 0;
  int32_t entries = 0;
  CInstanceTotal* left = nullptr;
  CInstanceTotal* right = nullptr;
  CInstanceTotal* parent = nullptr;
  int32_t count = 0;
};

struct TotalTraits {
  using Key = CTotalKey;
  static constexpr bool kHull = false;
  static int32_t Compare(const Key& key, const CInstanceTotal& node) {
    const int32_t c = CompareUnsigned(reinterpret_cast<uintptr_t>(key.type),
                                      reinterpret_cast<uintptr_t>(node.key.type));
    return c != 0 ? c : CompareUnsigned(key.topLevel, node.key.topLevel);
  }
  static const Key& KeyOf(const CInstanceTotal& node) { return node.key; }
};

using TotalTree = TSizeBalancedTree<CInstanceTotal, TotalTraits>;

CInstanceEntry* EntryOf(CInstanceLink* link) {
  return reinterpret_cast<CInstanceEntry*>(reinterpret_cast<char*>(link) -
                                           offsetof(CInstanceEntry, link));
}

// A holds B.
bool Holds(const CInstanceEntry* a, const CInstanceEntry* b) {
  return a->key.size != 0 && a->key.address <= b->key.address &&
         b->key.address + b->key.size <= a->key.address + a->key.size;
}

void SetLinkTarget(CInstanceLink* link, CInstanceLink* target) {
  if (link->target == target) return;
  if (link->target != nullptr) link->target->incoming.Remove(link);
  link->target = target;
  if (target != nullptr) target->incoming.Append(link);
}

void DetachIncoming(CInstanceLink* link) { link->incoming.DetachAll(); }

CInstanceLink* FirstIncoming(CInstanceLink* link) { return link->incoming.Oldest(); }

void PushChild(CInstanceEntry* container, CInstanceEntry* child) {
  child->container = container;
  child->nextSibling = container->firstChild;
  container->firstChild = child;
}

void DestroyEntry(CInstanceEntry* entry) {
  SetLinkTarget(&entry->link, nullptr);
  DetachIncoming(&entry->link);
  CSpinLock::Destroy(&entry->link.incoming.lock);
  delete entry;
}

// Container search, then attachment or adoption.
void Place(CInstanceTable& table, CInstanceEntry* e) {
  CInstanceEntry* choice = nullptr;
  EntryTree::WalkOverlap(table.root, e->key.address, e->key.size, [&](CInstanceEntry* c) {
    if (c == e || !Holds(c, e)) return true;
    if (table.distinctContainers && e->key.size != 0 && Holds(e, c)) return true;
    if (choice == nullptr || Holds(choice, c)) choice = c;
    return true;
  });
  if (choice != nullptr) {
    // Children of the choice that e holds move under e.
    CInstanceEntry** slot = &choice->firstChild;
    while (*slot != nullptr) {
      CInstanceEntry* child = *slot;
      if (child != e && Holds(e, child)) {
        *slot = child->nextSibling;
        PushChild(e, child);
      } else {
        slot = &child->nextSibling;
      }
    }
    PushChild(choice, e);
    return;
  }
  if (e->key.size == 0) return;
  EntryTree::WalkOverlap(table.root, e->key.address, e->key.size, [&](CInstanceEntry* c) {
    if (c->container == nullptr && c != e && Holds(e, c)) PushChild(e, c);
    return true;
  });
}

void RemoveFromContainer(CInstanceEntry* entry) {
  CInstanceEntry* container = entry->container;
  if (container != nullptr) {
    for (CInstanceEntry** slot = &container->firstChild; *slot != nullptr;
         slot = &(*slot)->nextSibling) {
      if (*slot == entry) {
        *slot = entry->nextSibling;
        break;
      }
    }
  }
  entry->container = nullptr;
  entry->nextSibling = nullptr;
}

CInstanceEntry* FindEntry(CInstanceTracker& tracker, const CInstanceType* descriptor,
                          uint64_t address, uint64_t size, const CInstanceType* keyType) {
  const CInstanceKey key{address, size, keyType != nullptr ? keyType : descriptor};
  return EntryTree::Find(tracker.GetTable().root, key);
}

// ---- Reports

class CReportSink {
 public:
  virtual ~CReportSink() = default;
  virtual void Deliver(const CStringBuilder& line) = 0;
};

class CBuilderSink : public CReportSink {
 public:
  explicit CBuilderSink(CStringBuilder& out) : mOut(out) {}
  void Deliver(const CStringBuilder& line) override {
    mOut.Append(line.GetText(), line.GetLength());
    mOut.Append("\r\n", 2);
  }

 private:
  CStringBuilder& mOut;
};

class CCallbackSink : public CReportSink {
 public:
  explicit CCallbackSink(const std::function<void(const char*, int32_t)>& call) : mCall(call) {}
  void Deliver(const CStringBuilder& line) override {
    if (mCall) mCall(line.GetText(), line.GetLength());
  }

 private:
  const std::function<void(const char*, int32_t)>& mCall;
};

class CLoggerSink : public CReportSink {
 public:
  explicit CLoggerSink(const CCountedPtr<CRelayLogger>& logger) : mLogger(logger) {}
  void Deliver(const CStringBuilder& line) override {
    if (line.IsEmpty() || mLogger.Get() == nullptr) return;
    mLogger->Log("", kLogInfo, line.GetText(), line.GetLength());
  }

 private:
  const CCountedPtr<CRelayLogger>& mLogger;
};

// The totals map of one report, freed whole however the report ends.
struct CTotals {
  CInstanceTotal* root = nullptr;
  ~CTotals() {
    TotalTree::Clear(root, [](CInstanceTotal* node) { delete node; });
  }
  void Count(const CInstanceType* type, bool topLevel, uint64_t bytes) {
    const CTotalKey key{type, topLevel};
    CInstanceTotal* row = TotalTree::Insert(
        root, key, false,
        [&] {
          CInstanceTotal* node = new CInstanceTotal;
          node->key = key;
          return node;
        },
        [](CInstanceTotal*) {});
    row->entries += 1;
    row->bytes += bytes;
  }
};

void AppendDescription(CStringBuilder& line, const CInstanceLink& link) {
  if ((link.flags & kInstanceOnStack) != 0) line << "(Stack) ";
  if ((link.flags & kInstancePointer) != 0) {
    line << "PTR<"
         << (link.type == nullptr ? "_null_"
                                  : (link.type->name != nullptr ? link.type->name : "<null>"))
         << ">";
  } else {
    line << (link.type == nullptr ? "<broken>"
                                  : (link.type->name != nullptr ? link.type->name : "<null>"));
  }
  if (link.index >= 0) {
    line.AppendFormat(16, "[%d]", link.index);
  } else if ((link.flags & kInstanceArray) != 0) {
    line << "[]";
  }
  line.AppendFormat(16, " #%u", link.serial);
  if ((link.flags & kInstanceSuper) != 0) line << " (Super)";
  if ((link.flags & kInstanceMember) != 0) line << " (M)";
  const uint64_t size =
      link.size != 0 ? link.size : (link.type != nullptr ? link.type->size : 0);
  line.AppendFormat(64, " (%p:%llu)",
                    reinterpret_cast<void*>(static_cast<uintptr_t>(link.address)),
                    static_cast<unsigned long long>(size));
}

struct CReportContext {
  CReportSink& sink;
  CStringBuilder line;
  CTotals& totals;
  bool followOwners;
  int32_t pass;
  bool leftoverHeaderWritten = false;

  void Deliver() {
    sink.Deliver(line);
    line.Truncate(0);
  }
  void DeliverText(const char* text) {
    CStringBuilder own(text);
    sink.Deliver(own);
  }

  void PrintEntry(CInstanceEntry* e, int32_t depth, bool continuation) {
    if (!continuation && depth > kMaxDepth) {
      DeliverText(kCircularLine);
      return;
    }
    const bool first = e->link.mark != pass;
    e->link.mark = pass;
    if (first) totals.Count(e->link.type, !continuation && depth == 0, e->key.size);
    if (!continuation) line << Indent(depth);
    AppendDescription(line, e->link);
    if ((e->link.flags & kInstancePointer) != 0) {
      CInstanceLink* target = e->link.target;
      if (target == nullptr) {
        line << " = null";
      } else {
        line << " -> ";
        if (first && followOwners && target->mark != pass &&
            FirstIncoming(target) == &e->link) {
          PrintEntry(EntryOf(target), depth, true);
        } else {
          AppendDescription(line, *target);
        }
      }
    }
    if (first && e->firstChild != nullptr) line << " = {";
    Deliver();
    if (!first || e->firstChild == nullptr) return;
    for (CInstanceEntry* child = e->firstChild; child != nullptr; child = child->nextSibling) {
      PrintEntry(child, depth + 1, false);
    }
    line << Indent(depth) << "}";
    Deliver();
  }

  void PrintFromTop(CInstanceEntry* e) {
    if (e->container != nullptr || e->link.mark == pass) return;
    if (!followOwners) {
      PrintEntry(e, 0, false);
      return;
    }
    CInstanceEntry* current = e;
    for (int32_t moves = 1;; ++moves) {
      if (moves > kMaxClimb) {
        DeliverText(kCircularLine);
        return;
      }
      CInstanceEntry* next = current->container;
      if (next == nullptr) {
        CInstanceLink* owner = FirstIncoming(&current->link);
        if (owner != nullptr) next = EntryOf(owner);
      }
      if (next == nullptr) break;
      current = next;
    }
    PrintEntry(current, 0, false);
  }

  void PrintLeftover(CInstanceEntry* e) {
    if (e->container != nullptr || e->link.mark == pass) return;
    if (!leftoverHeaderWritten) {
      DeliverText("--- Leftover entries: ---");
      leftoverHeaderWritten = true;
    }
    PrintEntry(e, 0, false);
  }
};

void Report(CInstanceTracker& tracker, CReportSink& sink, int32_t pass,
            const CInstanceRange* range, bool withTotals, bool followOwners) {
  CTotals totals;
  CReportContext main{sink, CStringBuilder(), totals, followOwners, pass};
  CReportContext leftovers{sink, CStringBuilder(), totals, false, pass};
  CInstanceEntry* root = tracker.GetTable().root;
  if (range != nullptr) {
    EntryTree::WalkOverlap(root, range->start, range->length, [&](CInstanceEntry* e) {
      main.PrintFromTop(e);
      return true;
    });
  } else {
    EntryTree::Walk(root, [&](CInstanceEntry* e) {
      main.PrintFromTop(e);
      return true;
    });
    EntryTree::Walk(root, [&](CInstanceEntry* e) {
      leftovers.PrintLeftover(e);
      return true;
    });
  }
  if (!withTotals) return;
  main.DeliverText("--- Instance totals: ---");
  TotalTree::Walk(totals.root, [&](CInstanceTotal* row) {
    CStringBuilder line;
    line.AppendFormat(16, "%d", row->entries);
    if (row->key.topLevel) line << " top-level";
    const CInstanceType* type = row->key.type;
    const char* name = type != nullptr && type->name != nullptr ? type->name : "<null>";
    if (type != nullptr && (type->flags & kInstancePointer) != 0) {
      line << " PTR<" << name << ">";
    } else {
      line << " " << name;
    }
    line.AppendFormat(32, " (%llu bytes)", static_cast<unsigned long long>(row->bytes));
    sink.Deliver(line);
    return true;
  });
}

}  // namespace

CInstanceTracker::CInstanceTracker(bool distinctContainers) : mTable(&mOwnTable) {
  mOwnTable.distinctContainers = distinctContainers;
}

CInstanceTracker::~CInstanceTracker() {
  // Every pointer lets go first, so no entry is freed while another still
  // points at it.
  EntryTree::Walk(mTable->root, [](CInstanceEntry* e) {
    SetLinkTarget(&e->link, nullptr);
    DetachIncoming(&e->link);
    return true;
  });
  EntryTree::Clear(mTable->root, [](CInstanceEntry* e) { DestroyEntry(e); });
}

CInstanceEntry* Register(const CInstanceType* descriptor, CInstanceTracker& tracker,
                         uint64_t address, uint64_t size, uint32_t serial, CInstanceLink* target,
                         int32_t index, const CInstanceType* keyType) {
  if (descriptor == nullptr) return nullptr;
  uint32_t flags = descriptor->flags;
  if (IsOnCurrentStack(reinterpret_cast<const void*>(static_cast<uintptr_t>(address))) == 1) {
    flags |= kInstanceOnStack;
  }
  CInstanceTable& table = tracker.GetTable();
  const CInstanceKey key{address, size, keyType != nullptr ? keyType : descriptor};
  bool inserted = false;
  CInstanceEntry* entry = EntryTree::Insert(
      table.root, key, false,
      [&] {
        CInstanceEntry* fresh = new CInstanceEntry;
        fresh->key = key;
        CSpinLock::Init(&fresh->link.incoming.lock);
        return fresh;
      },
      [](CInstanceEntry*) {}, &inserted);
  CInstanceLink& link = entry->link;
  link.type = descriptor;
  link.address = address;
  link.size = size;
  link.serial = serial;
  link.flags = flags;
  link.index = index;
  link.mark = 0;
  if (inserted) {
    Place(table, entry);
  } else {
    SetLinkTarget(&link, nullptr);
  }
  if (target != nullptr) SetLinkTarget(&link, target);
  return entry;
}

bool Unregister(CInstanceTracker& tracker, CInstanceEntry* entry) {
  if (entry == nullptr) return false;
  SetLinkTarget(&entry->link, nullptr);
  DetachIncoming(&entry->link);
  CInstanceTable& table = tracker.GetTable();
  if (EntryTree::Find(table.root, entry->key) != entry) return false;
  RemoveFromContainer(entry);
  CInstanceEntry* children = entry->firstChild;
  entry->firstChild = nullptr;
  EntryTree::Erase(table.root, entry);
  DestroyEntry(entry);
  while (children != nullptr) {
    CInstanceEntry* child = children;
    children = child->nextSibling;
    child->container = nullptr;
    child->nextSibling = nullptr;
    Place(table, child);
  }
  return true;
}

bool UnregisterAt(const CInstanceType* descriptor, CInstanceTracker& tracker, uint64_t address,
                  uint64_t size, const CInstanceType* keyType) {
  if (address == 0) return false;
  CInstanceEntry* entry = FindEntry(tracker, descriptor, address, size, keyType);
  return entry != nullptr && Unregister(tracker, entry);
}

CInstanceLink* SetTarget(CInstanceEntry* entry, CInstanceLink* target) {
  if (entry == nullptr) return nullptr;
  CInstanceLink* previous = entry->link.target;
  SetLinkTarget(&entry->link, target);
  return previous;
}

CInstanceLink* SetTargetAt(const CInstanceType* descriptor, CInstanceTracker& tracker,
                           uint64_t address, uint64_t size, CInstanceLink* target,
                           const CInstanceType* keyType) {
  CInstanceEntry* entry = FindEntry(tracker, descriptor, address, size, keyType);
  return entry == nullptr ? nullptr : SetTarget(entry, target);
}

void ReportToBuilder(CInstanceTracker& tracker, CStringBuilder& sink, int32_t pass,
                     const CInstanceRange* range, bool withTotals, bool followOwners) {
  CBuilderSink out(sink);
  Report(tracker, out, pass, range, withTotals, followOwners);
}

void ReportToCallback(CInstanceTracker& tracker,
                      const std::function<void(const char* text, int32_t length)>& sink,
                      int32_t pass, const CInstanceRange* range, bool withTotals,
                      bool followOwners) {
  CCallbackSink out(sink);
  Report(tracker, out, pass, range, withTotals, followOwners);
}

void ReportToLogger(CInstanceTracker& tracker, const CCountedPtr<CRelayLogger>& sink, int32_t pass,
                    const CInstanceRange* range, bool withTotals, bool followOwners) {
  CLoggerSink out(sink);
  Report(tracker, out, pass, range, withTotals, followOwners);
}
