#pragma once
// The modules this module knows of: itself and every module that a transport
// announced. Each has one record in the module list with its description,
// the transports that reach it (each with a priority, the lowest preferred)
// and the stubs bound to its exports, which are reset when its last
// transport goes.
//
// Lock order: the module list, then a transport's remote list, then a
// record's transport or stub lock.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "base/threads/mx_threads.h"

class MxTransport;
struct MxStub;

inline constexpr uint32_t kMxModuleIDItem = 0x4D754944;       // 'MuID': 16 bytes
inline constexpr uint32_t kMxModuleDescriptionAtom = 0x4D645363;  // 'MdSc'
inline constexpr uint32_t kMxModuleEntryAtom = 0x4D6D456E;    // 'MmEn': description, int32 priority

struct MxModuleID {
  uint64_t half[2] = {0, 0};
  bool operator==(const MxModuleID& other) const { return half[0] == other.half[0] && half[1] == other.half[1]; }
  bool operator!=(const MxModuleID& other) const { return !(*this == other); }
};

struct MxModuleDescription {
  MxModuleID id;
  std::string name;
  std::vector<std::string> aliases;  // insertion order
};

// A description with the priority its announcer gave it.
struct MxModuleEntry {
  MxModuleDescription description;
  int32_t priority = 0;
};
using MxModuleEntryList = std::vector<MxModuleEntry>;

struct MxTransportEntry {
  MxTransport* transport;
  int32_t priority;
};

struct MxModuleRecord {
  explicit MxModuleRecord(const MxModuleDescription& given);
  MxModuleRecord(const MxModuleRecord&) = delete;
  MxModuleRecord& operator=(const MxModuleRecord&) = delete;
  ~MxModuleRecord();

  const MxModuleID id;  // never changes: read without a lock
  MxModuleDescription description;  // under the module list's lock
  std::list<MxStub*> stubs;
  MxCriticalSection stubLock;
  std::list<MxTransportEntry> transports;  // oldest first
  MxCriticalSection transportLock;
};

// This module's own id (the process's random instance id of this module's
// copy of the layer).
const MxModuleID& LocalModuleID();
MxModuleRecord* LocalModuleRecord();

void EnsureModuleList();
// True once the list exists.
bool HasModuleList();
MxModuleRecord* FindModuleByID(const MxModuleID& id);
MxModuleRecord* FindModuleByName(const char* name);
MxModuleRecord* FindModuleByAlias(const char* alias);
MxModuleRecord* FindOrAddModule(const MxModuleDescription& description);
MxModuleRecord* FindOrAddModuleByID(const MxModuleID& id);
// The records, oldest first (records are not removed while the list lives).
std::vector<MxModuleRecord*> ModuleRecordsOldestFirst();
MxModuleDescription DescriptionOf(MxModuleRecord* record);

std::string LocalModuleName();
int32_t SetLocalModuleName(const char* name);
int32_t AddLocalModuleAlias(const char* alias);
// What a called end announces: this module alone, priority 0.
MxModuleEntryList LocalModuleEntryList();

void AddModuleTransport(MxModuleRecord* record, MxTransport* transport, int32_t priority);
void RemoveModuleTransport(MxModuleRecord* record, MxTransport* transport, int32_t priority);
void ResetModuleStubs(MxModuleRecord* record);
void AddModuleStub(MxModuleRecord* record, MxStub* stub);
void RemoveModuleStub(MxModuleRecord* record, MxStub* stub);
int32_t ModuleTransportCount(MxModuleRecord* record);

// A transport to the record whose use is already acquired, or null.
MxTransport* ChooseTransport(MxModuleRecord* record);
// Sends request over the chosen transport and waits for expectedReply
// (serving nested requests meanwhile); kindOut, when given, receives the
// transport's kind on success. -10100999 when no transport is usable.
int32_t SendToModule(MxModuleRecord* record, CSerAtomPlainBuffer& reply, CSerAtomRef request,
                     uint32_t expectedReply, uint8_t* kindOut = nullptr);

void DestroyModuleRecord(MxModuleRecord* record);
void DestroyModuleList();

std::string DescribeModule(MxModuleRecord* record);
std::string DescribeAllModules();

void AppendModuleID(CSerAtomPlainBuffer& out, const MxModuleID& id);
MxModuleID ReadModuleID(CSerAtomRef item);
void WriteModuleDescription(CSerAtomPlainBuffer& out, const MxModuleDescription& description);
MxModuleDescription ReadModuleDescription(CSerAtomRef atom);
void WriteModuleEntry(CSerAtomPlainBuffer& out, const MxModuleEntry& entry);
MxModuleEntry ReadModuleEntry(CSerAtomRef atom);
