#pragma once
// The adapters of the machine, in the order the frame-library statics
// numbered them, and the ways the rest of the system finds one: by position,
// maker, identity hash, printed name, or a setting a person typed ("nvidia 2",
// "Intel UHD", a UUID copied from a log line).
//
// Every operation runs entirely under the set's critical section, including
// the calls it makes on the adapters (PrintName, GetUUID, UpdateHash), so
// those must not take a lock that a thread holding the set's lock could wait
// for.
#include <cstdint>

#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "frames/abstract_adapter_id.h"

class CMD5Hash;
class CStringBuilder;

class CAbstractAdapterIDSet : public CCountedObject {
 public:
  CAbstractAdapterIDSet();
  // The form the process-wide creator makes; the int is not used.
  explicit CAbstractAdapterIDSet(int32_t /*unused*/) : CAbstractAdapterIDSet() {}
  ~CAbstractAdapterIDSet() override;

  CAbstractAdapterIDSet(const CAbstractAdapterIDSet&) = delete;
  CAbstractAdapterIDSet& operator=(const CAbstractAdapterIDSet&) = delete;

  // Lookups answer a referenced adapter or an empty pointer.

  // Empty outside 0 .. count - 1.
  virtual CAbstractAdapterIDPtr GetAdapterID(int32_t index);
  // The first adapter of the maker.
  virtual CAbstractAdapterIDPtr FindByManufacturer(CAbstractGPUManufacturer maker);
  // The first adapter whose UpdateHash, fed into a fresh hash, compares equal
  // to hash.
  virtual CAbstractAdapterIDPtr FindByHash(const CMD5Hash& hash);
  // The first adapter whose printed name is not empty and equals name
  // (case-sensitive).
  virtual CAbstractAdapterIDPtr FindByName(const char* name);
  // The adapter a person meant by a setting: an optional maker keyword
  // ("nvidia", "intel", "amd", "apple", "gpu" ...) followed by a position
  // (1 to 15), a UUID or a fragment of the adapter's name.
  virtual CAbstractAdapterIDPtr FindByUserText(const char* text);
  // False for null or when the array cannot grow; true when added or
  // already present (pointer identity).
  virtual bool AddAdapterID(CAbstractAdapterID* adapter);
  // False when absent; the later entries move up one place.
  virtual bool RemoveAdapterID(CAbstractAdapterID* adapter);
  // The position of this very object, or -1.
  virtual int32_t IndexOfAdapterID(const CAbstractAdapterID* adapter);
  // "[AdapterIDSet:<address> 0:<adapter> 1:<adapter>...]".
  virtual void Print(CStringBuilder& text);

  int32_t GetCount();

 private:
  // Callers hold mLock.
  int32_t IndexOfLocked(const CAbstractAdapterID* adapter) const;
  CAbstractAdapterIDPtr FindAtPositionLocked(CAbstractGPUManufacturer maker, int32_t position);
  CAbstractAdapterIDPtr FindByUUIDLocked(CAbstractGPUManufacturer maker, const uint64_t uuid[2]);
  CAbstractAdapterIDPtr FindByNameFragmentLocked(CAbstractGPUManufacturer maker,
                                                 const char* fragment);

  MxCriticalSection mLock;
  TCountedPtrArray<CAbstractAdapterID> mAdapters;
};

using CAbstractAdapterIDSetPtr = CCountedPtr<CAbstractAdapterIDSet>;
