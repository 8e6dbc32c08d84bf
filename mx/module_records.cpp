/*
 * Keeps a process-wide list of module records, finds and extends them, chooses the transport that
 * carries a request to a module, and turns ids, descriptions and entries into atoms and back.
 * Records enter through FindOrAddModule or SetLocalModuleName; transports and stubs are then
 * attached to a record, and SendToModule lets ChooseTransport acquire a transport, runs the
 * request and gives the use back. The list lock covers membership and descriptions, while a
 * record's own two locks cover its transports and stubs. Lookups return plain pointers after
 * leaving the list lock, so a record must outlive everyone who holds one.
 */
#include "mx/module_records.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text/md5_hash.h"
#include "mx/exception_atoms.h"
#include "mx/exports.h"
#include "mx/layer_atoms.h"
#include "mx/transport.h"

namespace {

struct MxModuleList {
  MxModuleList() { lock.Init(); }
  ~MxModuleList() { lock.Delete(); }
  std::list<MxModuleRecord*> records;  // newest at the front
  MxCriticalSection lock;
};

// Null until EnsureModuleList first runs and again after DestroyModuleList; the next call of
// List() then starts a new, empty list.
std::atomic<MxModuleList*> sModuleList{nullptr};

MxModuleList& List() {
  EnsureModuleList();
  return *sModuleList.load(std::memory_order_acquire);
}

// The caller holds list.lock.
MxModuleRecord* FindByIDLocked(MxModuleList& list, const MxModuleID& id) {
  for (MxModuleRecord* record : list.records) {
    if (record->id == id) return record;
  }
  return nullptr;
}

// The caller holds list.lock and has found no record with this id, which keeps ids unique in the
// list.
MxModuleRecord* AddLocked(MxModuleList& list, const MxModuleDescription& description) {
  auto* record = new MxModuleRecord(description);
  list.records.push_front(record);
  return record;
}

uint64_t CurrentThread() { return MxGetCurrentThreadId(); }

}  // namespace

// The id is kept apart from the description so that it can be const. FindOrAddModule replaces a
// description only by one with the same id, so the two stay equal.
MxModuleRecord::MxModuleRecord(const MxModuleDescription& given) : id(given.id), description(given) {
  stubLock.Init();
  transportLock.Init();
}

// Takes the two locks one after the other, never nested, and deletes them only after both scopes
// have left them. The lists hold plain pointers: the transports and stubs themselves are not
// freed.
MxModuleRecord::~MxModuleRecord() {
  {
    MxScopedLock hold(&transportLock);
    transports.clear();
  }
  {
    MxScopedLock hold(&stubLock);
    stubs.clear();
  }
  stubLock.Delete();
  transportLock.Delete();
}

const MxModuleID& LocalModuleID() {
  // A function-local static is initialized once even when threads race here, so the id stays the
  // same for the life of the process.
  static const MxModuleID id = [] {
    MxModuleID made;
    GetRandomInstanceID(made.half);
    return made;
  }();
  return id;
}

// The first call may add a record without a name, which SetLocalModuleName fills in later.
MxModuleRecord* LocalModuleRecord() { return FindOrAddModuleByID(LocalModuleID()); }

void EnsureModuleList() {
  if (sModuleList.load(std::memory_order_acquire) != nullptr) return;
  auto* made = new MxModuleList;
  MxModuleList* expected = nullptr;
  // Two threads can both get here with a list of their own. One exchange succeeds; the other finds
  // a non-null pointer and deletes its unused list.
  if (!sModuleList.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) delete made;
}

bool HasModuleList() { return sModuleList.load(std::memory_order_acquire) != nullptr; }

MxModuleRecord* FindModuleByID(const MxModuleID& id) {
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  return FindByIDLocked(list, id);
}

MxModuleRecord* FindModuleByName(const char* name) {
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  // Names need not be unique. New records go to the front, so walking from the back returns the
  // oldest match; a null name matches nothing.
  for (auto it = list.records.rbegin(); it != list.records.rend(); ++it) {
    if (name != nullptr && (*it)->description.name == name) return *it;
  }
  return nullptr;
}

MxModuleRecord* FindModuleByAlias(const char* alias) {
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  // A null alias is searched for as empty text.
  const std::string wanted = alias != nullptr ? alias : "";
  for (auto it = list.records.rbegin(); it != list.records.rend(); ++it) {
    for (const std::string& known : (*it)->description.aliases) {
      if (known == wanted) return *it;
    }
  }
  return nullptr;
}

// Search and insertion share one hold of the lock, so two threads announcing the same id get the
// same record.
MxModuleRecord* FindOrAddModule(const MxModuleDescription& description) {
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  MxModuleRecord* record = FindByIDLocked(list, description.id);
  if (record == nullptr) return AddLocked(list, description);
  // The first description with a name replaces the nameless one as a whole, aliases included. Once
  // a name is set, later descriptions change nothing.
  if (record->description.name.empty() && !description.name.empty()) record->description = description;
  return record;
}

// The description passed on has no name, so an existing record is left as it is.
MxModuleRecord* FindOrAddModuleByID(const MxModuleID& id) {
  MxModuleDescription description;
  description.id = id;
  return FindOrAddModule(description);
}

std::vector<MxModuleRecord*> ModuleRecordsOldestFirst() {
  std::vector<MxModuleRecord*> records;
  MxModuleList* list = sModuleList.load(std::memory_order_acquire);
  // Reads the pointer directly instead of through List(), so asking for the records does not
  // create the list.
  if (list == nullptr) return records;
  MxScopedLock hold(&list->lock);
  records.assign(list->records.rbegin(), list->records.rend());
  return records;
}

// Returns a copy made under the list lock, so the caller can read it while other threads change
// the record.
MxModuleDescription DescriptionOf(MxModuleRecord* record) {
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  return record->description;
}

std::string LocalModuleName() { return DescriptionOf(LocalModuleRecord()).name; }

int32_t SetLocalModuleName(const char* name) {
  if (name == nullptr || *name == 0) return 0;
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  // Looked up and filled in under one hold, so of two racing callers the first one's name stays. A
  // name that comes too late is dropped and still answered with 0.
  MxModuleRecord* record = FindByIDLocked(list, LocalModuleID());
  if (record == nullptr) {
    MxModuleDescription description;
    description.id = LocalModuleID();
    description.name = name;
    AddLocked(list, description);
  } else if (record->description.name.empty()) {
    record->description.name = name;
  }
  return 0;
}

int32_t AddLocalModuleAlias(const char* alias) {
  if (alias == nullptr || *alias == 0) return 0;
  // LocalModuleRecord takes the list lock itself, so it is called before the hold below.
  MxModuleRecord* record = LocalModuleRecord();
  MxModuleList& list = List();
  MxScopedLock hold(&list.lock);
  for (const std::string& known : record->description.aliases) {
    if (known == alias) return 0;
  }
  record->description.aliases.emplace_back(alias);
  return 0;
}

MxModuleEntryList LocalModuleEntryList() {
  MxModuleEntryList entries(1);
  entries[0].description = DescriptionOf(LocalModuleRecord());
  entries[0].priority = 0;
  return entries;
}

// Appending keeps the entries oldest first, which ChooseTransport relies on for ties. A transport
// may be listed more than once, for instance with different priorities.
void AddModuleTransport(MxModuleRecord* record, MxTransport* transport, int32_t priority) {
  MxScopedLock hold(&record->transportLock);
  record->transports.push_back({transport, priority});
}

void RemoveModuleTransport(MxModuleRecord* record, MxTransport* transport, int32_t priority) {
  bool empty = false;
  {
    MxScopedLock hold(&record->transportLock);
    for (auto it = record->transports.begin(); it != record->transports.end(); ++it) {
      // Both transport and priority must match, and one entry goes per call, so a transport listed
      // twice needs two removals.
      if (it->transport == transport && it->priority == priority) {
        record->transports.erase(it);
        empty = record->transports.empty();
        break;
      }
    }
  }
  // Runs after the transport lock is left, so that lock and the stub lock are not held together.
  // When no entry matched, empty is still false and the stubs keep their values.
  if (empty) ResetModuleStubs(record);
}

void ResetModuleStubs(MxModuleRecord* record) {
  MxScopedLock hold(&record->stubLock);
  for (MxStub* stub : record->stubs) {
    stub->value = 0;
    stub->kind = 0;
    stub->flag = 0;
    // A pinned stub keeps its module and loses only what was resolved; the others forget the
    // module too. All leave the list below and must be added again to take part in a later reset.
    if (stub->pinned == 0) stub->module = nullptr;
  }
  record->stubs.clear();
}

void AddModuleStub(MxModuleRecord* record, MxStub* stub) {
  MxScopedLock hold(&record->stubLock);
  // A stub bound again while still listed is listed once.
  for (MxStub* known : record->stubs) {
    if (known == stub) return;
  }
  record->stubs.push_back(stub);
}

void RemoveModuleStub(MxModuleRecord* record, MxStub* stub) {
  MxScopedLock hold(&record->stubLock);
  record->stubs.remove(stub);
}

int32_t ModuleTransportCount(MxModuleRecord* record) {
  MxScopedLock hold(&record->transportLock);
  return static_cast<int32_t>(record->transports.size());
}

MxTransport* ChooseTransport(MxModuleRecord* record) {
  const uint64_t self = CurrentThread();
  MxTransport* kept = nullptr;
  {
    MxScopedLock hold(&record->transportLock);
    // Scores are 64 bits wide, so subtracting 100 from the lowest int32 priority cannot overflow.
    // Starting at INT32_MAX with a strict comparison means that transports of other threads, which
    // get that score, are not kept here.
    int64_t best = INT32_MAX;
    for (auto it = record->transports.rbegin(); it != record->transports.rend(); ++it) {
      const uint64_t owner = it->transport->ThreadID();
      int64_t score = it->priority;
      if (owner == self) {
        // A transport bound to this thread gains 100: with priority 50 it scores -50 and beats an
        // unbound one of priority 0, but loses to an unbound one of -60.
        score -= 100;
      } else if (owner != 0) {
        score = INT32_MAX;
      }
      // The walk starts at the newest entry, so on equal scores the newest is kept.
      if (score < best) {
        best = score;
        kept = it->transport;
      }
    }
  }
  if (kept != nullptr) {
    if (kept->Acquire()) {
      if (kept->IsOpen()) return kept;
      kept->Release();
    }
  }
  // Fallbacks: bound to this thread, unbound, then any binding.
  for (int pass = 0; pass < 3; ++pass) {
    MxScopedLock hold(&record->transportLock);
    for (auto it = record->transports.rbegin(); it != record->transports.rend(); ++it) {
      MxTransport* transport = it->transport;
      const uint64_t owner = transport->ThreadID();
      // Priorities no longer count here; within a pass the newest usable entry wins. With unbound
      // transports of priority 3, 7 and 9 added in that order and the first one closed, 9 is
      // returned.
      if (pass == 0 && owner != self) continue;
      if (pass == 1 && owner != 0) continue;
      if (!transport->Acquire()) continue;
      if (transport->IsOpen()) return transport;
      transport->Release();
    }
  }
  return nullptr;
}

int32_t SendToModule(MxModuleRecord* record, CSerAtomPlainBuffer& reply, CSerAtomRef request,
                     uint32_t expectedReply, uint8_t* kindOut) {
  MxTransport* transport = record != nullptr ? ChooseTransport(record) : nullptr;
  if (transport == nullptr) return kMxResultNoTransport;
  // ChooseTransport returned the transport acquired, so the use has to be given back on every way
  // out, also when Transact throws.
  struct UseGuard {
    MxTransport* transport;
    ~UseGuard() {
      transport->EndUse();
      transport->Release();
    }
  } guard{transport};
  const int32_t result = transport->Transact(reply, request, expectedReply);
  // Read while the guard still holds the transport; on failure the caller's value is left
  // untouched.
  if (result == 0 && kindOut != nullptr) *kindOut = transport->Kind();
  return result;
}

// Unlinks the record before deleting it, so later lookups cannot find it. The caller must make
// sure that no one still uses the pointer.
void DestroyModuleRecord(MxModuleRecord* record) {
  MxModuleList* list = sModuleList.load(std::memory_order_acquire);
  if (list != nullptr) {
    MxScopedLock hold(&list->lock);
    list->records.remove(record);
  }
  delete record;
}

void DestroyModuleList() {
  // The exchange gives the list to one caller; a second call finds null and returns.
  MxModuleList* list = sModuleList.exchange(nullptr, std::memory_order_acq_rel);
  if (list == nullptr) return;
  std::list<MxModuleRecord*> copy;
  {
    MxScopedLock hold(&list->lock);
    copy.swap(list->records);
  }
  // The list can go before its records because their destructor uses only their own locks.
  delete list;
  for (MxModuleRecord* record : copy) delete record;
}

// Joins aliases with commas and adds each transport after a semicolon: aliases a and b with one
// transport give "a, b; local | remote". The name is not part of the text.
std::string DescribeModule(MxModuleRecord* record) {
  std::string text;
  const MxModuleDescription description = DescriptionOf(record);
  const char* separator = "";
  for (const std::string& alias : description.aliases) {
    text += separator;
    text += alias;
    separator = ", ";
  }
  std::vector<MxTransport*> transports;
  {
    MxScopedLock hold(&record->transportLock);
    for (const MxTransportEntry& entry : record->transports) transports.push_back(entry.transport);
  }
  // Asked after the transport lock is left: describing takes the transport's
  // remote-list lock, which comes first in the lock order.
  for (MxTransport* transport : transports) {
    const MxTransportDescription described = transport->Describe();
    text += "; " + described.local + " | " + described.remote;
  }
  return text;
}

std::string DescribeAllModules() {
  std::string text;
  std::vector<MxModuleRecord*> records = ModuleRecordsOldestFirst();
  // Walks the copied list backwards, so the newest module comes first, one line each.
  for (auto it = records.rbegin(); it != records.rend(); ++it) text += DescribeModule(*it) + "\n";
  return text;
}

void AppendModuleID(CSerAtomPlainBuffer& out, const MxModuleID& id) {
  out.AppendScalarItem(kMxModuleIDItem, id.half, sizeof(id.half));
}

MxModuleID ReadModuleID(CSerAtomRef item) {
  CheckAtomCode(item, kMxModuleIDItem);
  MxModuleID id;
  // Both halves must be there in full; without this check the copy below could read past a shorter
  // payload.
  if (item.GetPayloadSize() != sizeof(id.half)) ThrowSerLayoutError();
  std::memcpy(id.half, item.GetPayload(), sizeof(id.half));
  return id;
}

// The order id, name, aliases is part of the format: ReadModuleDescription takes the items in just
// this order.
void WriteModuleDescription(CSerAtomPlainBuffer& out, const MxModuleDescription& description) {
  out.InitAtom(kMxModuleDescriptionAtom);
  AppendModuleID(out, description.id);
  out.AppendTextItem(description.name.c_str());
  CSerAtomPlainBuffer aliases;
  WriteTextList(aliases, description.aliases);
  out.AppendChild(aliases.GetRef());
}

MxModuleDescription ReadModuleDescription(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxModuleDescriptionAtom);
  CSerAtomCursor cursor(atom);
  MxModuleDescription description;
  description.id = ReadModuleID(cursor.TakeItem(kMxModuleIDItem));
  description.name = ReadNameText(cursor.TakeItem(kSerItemText));
  description.aliases = ReadTextList(cursor.TakeItem(kMxListAtom));
  // Items after the alias list are refused, so an atom with additions does not pass as a plain
  // description.
  CheckAtEnd(cursor);
  return description;
}

void WriteModuleEntry(CSerAtomPlainBuffer& out, const MxModuleEntry& entry) {
  out.InitAtom(kMxModuleEntryAtom);
  CSerAtomPlainBuffer description;
  WriteModuleDescription(description, entry.description);
  out.AppendChild(description.GetRef());
  out.AppendInt32Item(entry.priority);
}

MxModuleEntry ReadModuleEntry(CSerAtomRef atom) {
  CheckAtomCode(atom, kMxModuleEntryAtom);
  CSerAtomCursor cursor(atom);
  MxModuleEntry entry;
  // The nested description is read with a cursor of its own and must end cleanly before the
  // priority is taken.
  entry.description = ReadModuleDescription(cursor.TakeItem(kMxModuleDescriptionAtom));
  entry.priority = TakeScalarItem<int32_t>(cursor, kSerItemInt32);
  CheckAtEnd(cursor);
  return entry;
}
