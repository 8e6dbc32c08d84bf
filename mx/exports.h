#pragma once
// Exports, lookups, stubs and calls. A module exports an entry under its name
// with a direct address (for callers in the same address space) and a call
// key (the address of a call stub that unpacks a call request). An importer
// looks the name up at the owning module, binds the answer into a stub, and
// then calls the direct address or sends call requests carrying the key.
#include <atomic>
#include <cstdint>
#include <string>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "mx/module_records.h"

class MxTransport;

struct MxStub {
  MxModuleRecord* module = nullptr;
  uint64_t value = 0;  // direct address (bound over kind 1) or call key; 0 unbound
  uint8_t kind = 0;
  uint8_t pinned = 0;
  uint8_t flag = 0;
};

struct MxCallContext {
  CSerAtomRef request;
  CSerAtomCursor cursor;  // just behind the call key item
  CSerAtomPlainBuffer* reply;  // headed by the call reply code
};
using MxCallStub = int32_t (*)(MxCallContext& context);

struct MxExportValue {
  uint64_t address = 0;
  uint64_t key = 0;
};

// Raises MxError -10101001 when name is registered with other values.
void RegisterExport(const char* name, uint64_t address, uint64_t key);
bool FindExport(const char* name, MxExportValue* value);
std::string ExportNameOfKey(uint64_t key);

struct MxLookupAnswer {
  uint64_t address = 0;
  uint64_t key = 0;
  MxModuleRecord* module = nullptr;
  uint8_t kind = 0;
};
// Asks target (or, without one, every known module oldest first) for name.
int32_t LookupExport(const char* name, MxModuleRecord* target, MxLookupAnswer* answer);
int32_t BindStub(MxStub* stub, const char* name, MxModuleRecord* target);
int32_t LookupsInProgress();

MxStub* MakeStub(const MxModuleID& id);
void BeginCall(const MxStub& stub, CSerAtomPlainBuffer& request);
// Raises MxError for a non-zero result; on success cursor reads the reply.
void FinishCall(const MxStub& stub, CSerAtomPlainBuffer& reply, const CSerAtomPlainBuffer& request,
                CSerAtomCursor& cursor);

// Serving side of the two request kinds.
int32_t ServeLookupRequest(MxTransport& transport, CSerAtomPlainBuffer& reply, CSerAtomRef request);
int32_t ServeCallRequest(MxTransport& transport, CSerAtomPlainBuffer& reply, CSerAtomRef request);

// The lock-free stub table, keyed by the importer's key and the target
// module id. Entries are never removed; every block the table ever used stays
// allocated until the table is destroyed, so a reader still walking a block
// that growth replaced (even two growths ago) never meets freed memory.
class MxStubTable {
 public:
  static constexpr int32_t kPrimeCount = 17;
  static const int32_t kPrimes[kPrimeCount];

  explicit MxStubTable(int32_t minimumCapacity = 10000);
  MxStubTable(const MxStubTable&) = delete;
  MxStubTable& operator=(const MxStubTable&) = delete;
  virtual ~MxStubTable();

  MxStub* StubFor(uint64_t key, const MxModuleID& id);
  int32_t Capacity() const;
  int32_t Limit() const;
  int32_t Used() const;

  // The first listed prime not below n; -1 when none.
  static int32_t PrimeAtLeast(int64_t n);

 protected:
  // Called when a new entry for key is about to be installed in a free slot:
  // lets a test make another thread's growth happen just then.
  virtual void BeforeInstall(uint64_t /*key*/) {}

 private:
  struct Entry {
    uint64_t key;
    MxStub stub;
  };
  struct Block {
    std::atomic<int32_t> used{0};
    int32_t capacity = 0;
    int32_t limit = 0;
    Block* olderRetired = nullptr;  // chain of replaced blocks
    std::atomic<Entry*>* slots = nullptr;
  };
  static Block* MakeBlock(int32_t capacity);
  static void FreeBlock(Block* block);
  static uint32_t Hash(uint64_t key, const MxModuleID& id);
  static bool Matches(const Entry* entry, uint64_t key, const MxModuleID& id);
  void Grow(Block* current, int64_t atLeast);
  // Places entry (already live elsewhere) into block unless an equal entry is
  // there; answers the entry the block holds.
  Entry* Place(Block* block, Entry* entry);

  std::atomic<Block*> mCurrent;
  std::atomic<Block*> mRetired{nullptr};
  MxCriticalSection mRetireLock;  // only growth's bookkeeping of replaced blocks
};

MxStubTable& ModuleStubTable();
MxStub* StubFor(uint64_t key, const MxModuleID& id);
