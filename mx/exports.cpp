#include "mx/exports.h"

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <type_traits>

#include "base/objects/once_static.h"
#include "mx/exception_atoms.h"
#include "mx/export_directory.h"
#include "mx/layer_atoms.h"
#include "mx/locked_hash_map.h"
#include "mx/transport.h"

namespace {

struct CExportRegistries {
  CExportRegistries() { lock.Init(); }
  ~CExportRegistries() { lock.Delete(); }
  MxLockedHashMap<MxTextKey> names;      // name -> MxExportValue*
  MxLockedHashMap<MxPointerKey> keys;    // call key -> owned name text
  MxCriticalSection lock;                // one registration at a time
  // What the maps' values point at; deques never move their elements.
  std::deque<MxExportValue> values;
  std::deque<std::string> keyNames;
};

constinit TOnceStatic<CExportRegistries> sRegistries;
constinit TOnceStatic<MxStubTable> sStubTable;
std::atomic<int32_t> sLookupsInProgress{0};

CExportRegistries& Registries() { return sRegistries.Get(); }

template <class T>
T* FromStoredValue(uint64_t value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}
template <class T>
uint64_t ToStoredValue(T* pointer) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

void RegisterExport(const char* name, uint64_t address, uint64_t key) {
  if (name == nullptr) return;
  CExportRegistries& registries = Registries();
  MxScopedLock hold(&registries.lock);
  uint64_t held = 0;
  if (registries.names.Find(name, &held)) {
    const MxExportValue* known = FromStoredValue<MxExportValue>(held);
    if (known->address == address && known->key == key) return;
    const int32_t code = kMxResultExportConflict;
    RaiseMxError(&code);
  }
  // Exports live as long as the module: the pair and the text are never freed.
  registries.values.push_back({address, key});
  registries.names.Put(name, ToStoredValue(&registries.values.back()));
  if (key != 0) {
    registries.keyNames.emplace_back(name);
    registries.keys.Put(key, ToStoredValue(registries.keyNames.back().c_str()));
  }
  AddExportMember(name, 1);
}

bool FindExport(const char* name, MxExportValue* value) {
  if (name == nullptr) return false;
  uint64_t held = 0;
  if (!Registries().names.Find(name, &held)) return false;
  if (value != nullptr) *value = *FromStoredValue<MxExportValue>(held);
  return true;
}

std::string ExportNameOfKey(uint64_t key) {
  uint64_t held = 0;
  if (key == 0 || !Registries().keys.Find(key, &held)) return std::string();
  return FromStoredValue<const char>(held);
}

int32_t LookupsInProgress() { return sLookupsInProgress.load(std::memory_order_acquire); }

namespace {

int32_t LookupAt(const char* name, MxModuleRecord* target, MxLookupAnswer* answer) {
  CSerAtomPlainBuffer request;
  request.InitAtom(kMxLookupRequest);
  AppendModuleID(request, target->id);
  request.AppendTextItem(name);
  CSerAtomPlainBuffer reply;
  uint8_t kind = 0;
  const int32_t result = SendToModule(target, reply, request.GetRef(), kMxLookupReply, &kind);
  if (result != 0) return result;
  CheckAtomCode(reply.GetRef(), kMxLookupReply);
  CSerAtomCursor cursor(reply.GetRef());
  const MxModuleID answering = ReadModuleID(cursor.TakeItem(kMxModuleIDItem));
  const uint64_t address = TakeScalarItem<uint64_t>(cursor, kSerItemUInt64);
  const uint64_t key = TakeScalarItem<uint64_t>(cursor, kSerItemUInt64);
  if (answering != target->id) return kMxResultNoExport;
  answer->address = address;
  answer->key = key;
  answer->module = target;
  answer->kind = kind;
  return 0;
}

}  // namespace

int32_t LookupExport(const char* name, MxModuleRecord* target, MxLookupAnswer* answer) {
  MxLookupAnswer ignored;
  if (answer == nullptr) answer = &ignored;
  if (target != nullptr) return LookupAt(name, target, answer);
  if (!HasModuleList()) return kMxResultNoExport;
  struct Counting {
    Counting() { sLookupsInProgress.fetch_add(1, std::memory_order_acq_rel); }
    ~Counting() { sLookupsInProgress.fetch_sub(1, std::memory_order_acq_rel); }
  } counting;
  for (MxModuleRecord* record : ModuleRecordsOldestFirst()) {
    if (LookupAt(name, record, answer) == 0) return 0;
  }
  return kMxResultNoExport;
}

int32_t BindStub(MxStub* stub, const char* name, MxModuleRecord* target) {
  MxLookupAnswer answer;
  const int32_t result = LookupExport(name, target, &answer);
  if (result != 0) return result;
  stub->module = answer.module;
  stub->value = answer.kind != 0 ? answer.address : answer.key;
  stub->kind = answer.kind;
  AddModuleStub(answer.module, stub);
  return 0;
}

MxStub* MakeStub(const MxModuleID& id) {
  auto* stub = new MxStub;
  stub->module = FindOrAddModuleByID(id);
  stub->pinned = 1;
  return stub;
}

void BeginCall(const MxStub& stub, CSerAtomPlainBuffer& request) {
  request.InitAtom(kMxCallRequest);
  AppendModuleID(request, stub.module != nullptr ? stub.module->id : MxModuleID{});
  request.AppendUInt64Item(stub.value);
}

void FinishCall(const MxStub& stub, CSerAtomPlainBuffer& reply, const CSerAtomPlainBuffer& request,
                CSerAtomCursor& cursor) {
  const int32_t result = SendToModule(stub.module, reply, request.GetRef(), kMxCallReply);
  if (result != 0) RaiseMxError(&result);
  cursor = CSerAtomCursor(reply.GetRef());
}

int32_t ServeLookupRequest(MxTransport& transport, CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  CSerAtomCursor cursor(request);
  const MxModuleID id = ReadModuleID(cursor.TakeItem(kMxModuleIDItem));
  if (id != LocalModuleID()) return transport.Forward(reply, request, id, kMxLookupReply);
  const std::string name = ReadNameText(cursor.TakeItem(kSerItemText));
  MxExportValue value;
  if (!FindExport(name.c_str(), &value)) return kMxResultNoExport;
  reply.InitAtom(kMxLookupReply);
  AppendModuleID(reply, LocalModuleID());
  reply.AppendUInt64Item(value.address);
  reply.AppendUInt64Item(value.key);
  return 0;
}

int32_t ServeCallRequest(MxTransport& transport, CSerAtomPlainBuffer& reply, CSerAtomRef request) {
  CSerAtomCursor cursor(request);
  const MxModuleID id = ReadModuleID(cursor.TakeItem(kMxModuleIDItem));
  if (id != LocalModuleID()) return transport.Forward(reply, request, id, kMxCallReply);
  const uint64_t key = TakeScalarItem<uint64_t>(cursor, kSerItemUInt64);
  reply.InitAtom(kMxCallReply);
  // Only a key this module registered is an address of one of its call
  // stubs: anything else from the other end is never jumped to.
  uint64_t held = 0;
  if (key == 0 || !Registries().keys.Find(key, &held)) return kMxResultUnknownTarget;
  MxCallContext context{request, cursor, &reply};
  return FromStoredValue<std::remove_pointer_t<MxCallStub>>(key)(context);
}

// ---- the stub table

const int32_t MxStubTable::kPrimes[kPrimeCount] = {769,     1543,    3079,     6151,     12289,    24593,
                                                    49157,   98317,   196613,   393241,   786433,   1572869,
                                                    3145739, 6291469, 12582917, 50331653, 100663319};

int32_t MxStubTable::PrimeAtLeast(int64_t n) {
  for (int32_t prime : kPrimes) {
    if (prime >= n) return prime;
  }
  return -1;
}

MxStubTable::Block* MxStubTable::MakeBlock(int32_t capacity) {
  auto* block = new Block;
  block->capacity = capacity;
  block->limit = capacity / 10;
  block->slots = new std::atomic<Entry*>[static_cast<size_t>(capacity)];
  for (int32_t i = 0; i < capacity; ++i) block->slots[i].store(nullptr, std::memory_order_relaxed);
  return block;
}

void MxStubTable::FreeBlock(Block* block) {
  delete[] block->slots;
  delete block;
}

MxStubTable::MxStubTable(int32_t minimumCapacity) {
  const int32_t capacity = PrimeAtLeast(minimumCapacity);
  if (capacity < 0) {
    const int32_t code = kMxResultStubTableFull;
    RaiseMxError(&code);
  }
  mRetireLock.Init();
  mCurrent.store(MakeBlock(capacity), std::memory_order_release);
}

MxStubTable::~MxStubTable() {
  // An entry may sit in several blocks (growth copies it): free each once.
  std::set<Entry*> entries;
  Block* current = mCurrent.load(std::memory_order_acquire);
  for (Block* block = current; block != nullptr;) {
    for (int32_t i = 0; i < block->capacity; ++i) {
      if (Entry* entry = block->slots[i].load(std::memory_order_acquire)) entries.insert(entry);
    }
    Block* next = block == current ? mRetired.load(std::memory_order_acquire) : block->olderRetired;
    FreeBlock(block);
    block = next;
  }
  for (Entry* entry : entries) delete entry;
  mRetireLock.Delete();
}

int32_t MxStubTable::Capacity() const { return mCurrent.load(std::memory_order_acquire)->capacity; }
int32_t MxStubTable::Limit() const { return mCurrent.load(std::memory_order_acquire)->limit; }
int32_t MxStubTable::Used() const { return mCurrent.load(std::memory_order_acquire)->used.load(); }

uint32_t MxStubTable::Hash(uint64_t key, const MxModuleID& id) {
  uint32_t hash = static_cast<uint32_t>(key);
  for (uint64_t half : id.half) hash ^= static_cast<uint32_t>(half) ^ static_cast<uint32_t>(half >> 32);
  return hash;
}

bool MxStubTable::Matches(const Entry* entry, uint64_t key, const MxModuleID& id) {
  return entry->key == key && entry->stub.module != nullptr && entry->stub.module->id == id;
}

MxStub* MxStubTable::StubFor(uint64_t key, const MxModuleID& id) {
  for (;;) {
    Block* block = mCurrent.load(std::memory_order_acquire);
    const auto capacity = static_cast<uint32_t>(block->capacity);
    uint32_t index = Hash(key, id) % capacity;
    bool restart = false;
    for (uint32_t probed = 0; probed < capacity && !restart; ++probed, index = (index + 1) % capacity) {
      Entry* entry = block->slots[index].load(std::memory_order_acquire);
      while (entry == nullptr) {
        if (block->used.load(std::memory_order_acquire) >= block->limit) {
          Grow(block, static_cast<int64_t>(block->capacity) + 1);
          restart = true;
          break;
        }
        BeforeInstall(key);
        auto* made = new Entry{key, MxStub{FindOrAddModuleByID(id), 0, 0, 1, 0}};
        Entry* expected = nullptr;
        if (block->slots[index].compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
          block->used.fetch_add(1, std::memory_order_acq_rel);
          // A growth that copied the block before this entry landed would
          // not hold it: place it in every newer block too, or take the
          // equal entry a racing thread placed there first.
          Entry* answer = made;
          for (Block* newer = mCurrent.load(std::memory_order_acquire); newer != block;
               newer = mCurrent.load(std::memory_order_acquire)) {
            answer = Place(newer, answer);
            block = newer;
          }
          return &answer->stub;
        }
        delete made;
        entry = expected;
      }
      if (restart) break;
      if (Matches(entry, key, id)) return &entry->stub;
    }
    if (!restart) Grow(block, static_cast<int64_t>(block->capacity) + 1);
  }
}

MxStubTable::Entry* MxStubTable::Place(Block* block, Entry* entry) {
  const auto capacity = static_cast<uint32_t>(block->capacity);
  uint32_t index = Hash(entry->key, entry->stub.module->id) % capacity;
  for (uint32_t probed = 0; probed < capacity; ++probed, index = (index + 1) % capacity) {
    Entry* held = block->slots[index].load(std::memory_order_acquire);
    if (held == nullptr) {
      Entry* expected = nullptr;
      if (block->slots[index].compare_exchange_strong(expected, entry, std::memory_order_acq_rel)) return entry;
      held = expected;
    }
    if (held == entry || Matches(held, entry->key, entry->stub.module->id)) return held;
  }
  return entry;  // a full block cannot be: growth keeps blocks a fifth full at most
}

void MxStubTable::Grow(Block* current, int64_t atLeast) {
  if (mCurrent.load(std::memory_order_acquire) != current || current->capacity >= atLeast) return;
  const int32_t capacity = PrimeAtLeast(atLeast);
  if (capacity < 0) {
    const int32_t code = kMxResultStubTableFull;
    RaiseMxError(&code);
  }
  Block* fresh = MakeBlock(capacity);
  for (int32_t i = 0; i < current->capacity; ++i) {
    Entry* entry = current->slots[i].load(std::memory_order_acquire);
    if (entry == nullptr) continue;
    if (entry->stub.module == nullptr) {
      FreeBlock(fresh);
      const int32_t code = kMxResultStubTableFull;
      RaiseMxError(&code);
    }
    Place(fresh, entry);
  }
  // Moved entries are not counted: only new ones count towards the next growth.
  Block* expected = current;
  if (!mCurrent.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    FreeBlock(fresh);
    return;
  }
  // The replaced block stays allocated (chained) until the table goes.
  MxScopedLock hold(&mRetireLock);
  current->olderRetired = mRetired.load(std::memory_order_acquire);
  mRetired.store(current, std::memory_order_release);
}

MxStubTable& ModuleStubTable() { return sStubTable.Get(); }

MxStub* StubFor(uint64_t key, const MxModuleID& id) { return ModuleStubTable().StubFor(key, id); }
