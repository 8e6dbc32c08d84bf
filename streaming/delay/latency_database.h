#pragma once
// The latency database: for each kind of source received before (its
// archetype), the latency statistics of earlier connections, so a new
// connection from the same kind of source starts with a delay that fits.
// It travels as one 'ldgS' atom whose layout is fixed:
//
//   'ldgS' { entry* }
//   entry = 'sLtS' recent, 'sLtS' all-time [, 'sDLS' long-term summary
//           [, 'zpAT' { u32 Signal, u32 Hardware, u64 Subgroup },
//              'ldgX' { u32 version, u32 oldest current, u32 oldest all-time } ]]
//
// An empty 'ldgX' stands for version 2 with both oldest versions 1. Entries
// are immutable once stored: updates replace them.
#include <cstdint>

#include "atoms/transport/counted_atom.h"
#include "base/objects/counted_object.h"
#include "base/objects/counted_ptr_array.h"
#include "base/threads/mx_threads.h"
#include "streaming/delay/latency_stats.h"

class CRelayLogger;
class CDataPullSocket;
class CDataPushSocket;
struct ZPSourceDescription;

inline constexpr uint32_t kZPLatencyDatabaseAtomCode = MakeAtomCode("ldgS");
inline constexpr uint32_t kZPSourceArchetypeAtomCode = MakeAtomCode("zpAT");
inline constexpr uint32_t kZPLatencyDatabaseVersionAtomCode = MakeAtomCode("ldgX");
// The format version Save writes; older versions' current statistics are
// dropped on loading.
inline constexpr int32_t kZPLatencyDatabaseVersion = 3;

// The key of an entry: the first three fields of a source description.
struct ZPSourceArchetype {
  int32_t Signal = 0;
  int32_t Hardware = 0;
  int64_t Subgroup = 0;

  static ZPSourceArchetype FromSource(const ZPSourceDescription& source);
  // {1, 1, 0}: a source whose description is unset.
  static const ZPSourceArchetype& Default();
  // "Signal:<name> Hardware:<name>[ Subgroup:%llx]".
  void Print(CStringBuilder& text) const;
};
inline bool operator==(const ZPSourceArchetype& a, const ZPSourceArchetype& b) {
  return a.Signal == b.Signal && a.Hardware == b.Hardware && a.Subgroup == b.Subgroup;
}

class ZPMemorizedLatencyStats : public virtual CCountedObject {
 public:
  explicit ZPMemorizedLatencyStats(const ZPSourceArchetype& archetype);
  ZPMemorizedLatencyStats(const ZPSourceArchetype& archetype, const ZPLatencyStats& recent,
                          const ZPLatencyStats& allTime, const ZPLatencySummary& longTermSummary);

  // "[<archetype> RecentStats:.. AllTimeStats:.. LongTermSummary:..]".
  virtual void Print(CStringBuilder& text) const;
  const char* GetClassName() const override;

  ZPSourceArchetype mArchetype;
  ZPLatencyStats mRecentLatencyStats;
  ZPLatencyStats mAllTimeLatencyStats;
  ZPLatencySummary mLongTermSummary;
};
using ZPMemorizedLatencyStatsPtr = CCountedPtr<ZPMemorizedLatencyStats>;

class ZPLatencyDatabase : public virtual CCountedObject {
 public:
  explicit ZPLatencyDatabase(CRelayLogger* logger);
  ~ZPLatencyDatabase() override;
  ZPLatencyDatabase(const ZPLatencyDatabase&) = delete;
  ZPLatencyDatabase& operator=(const ZPLatencyDatabase&) = delete;

  // Reads a whole 'ldgS' atom (throws kSerLayoutError on any other layout,
  // leaving the database unchanged), then stores its entries; false when
  // storing one fails. A null atom is a layout error.
  virtual bool Load(const CCountedAtom* atom);
  // The database as an 'ldgS' atom, the default archetype's entry first.
  virtual CCountedPtr<CCountedAtom> Save();
  // One atom in stream form from the socket (at most 40 MiB); false on any
  // failure.
  virtual bool LoadFromStream(CDataPullSocket* socket);
  // Save, written in stream form; false for an empty database or a failure.
  virtual bool SaveToStream(CDataPushSocket* socket);
  // "[ZPLatencyDatabase 0:[..] 1:[..]]".
  virtual void Print(CStringBuilder& text);
  virtual bool StoreEntry(ZPMemorizedLatencyStats* entry);
  // Signal 0 means the default archetype; with create, a missing entry is
  // made empty and stored. Null when none (or the store fails).
  virtual ZPMemorizedLatencyStatsPtr FindEntry(const ZPSourceArchetype& archetype, bool create);
  // Replaces the entry of an equal archetype in place, else appends.
  virtual bool StoreEntryLocked(ZPMemorizedLatencyStats* entry);

  const char* GetClassName() const override;

  int32_t GetLoadedVersion();
  int32_t GetOldestCurrentDataVersion();
  int32_t GetOldestAllTimeDataVersion();
  int32_t GetEntryCount();
  // The entry at index, or null.
  ZPMemorizedLatencyStatsPtr GetEntry(int32_t index);

 protected:
  MxCriticalSection mLock;
  TCountedPtrArray<ZPMemorizedLatencyStats> mEntries;
  CCountedPtr<CRelayLogger> mLogger;
  int32_t mLoadedVersion = 0;
  int32_t mOldestCurrentDataVersion = kZPLatencyDatabaseVersion;
  int32_t mOldestAllTimeDataVersion = kZPLatencyDatabaseVersion;
};
using ZPLatencyDatabasePtr = CCountedPtr<ZPLatencyDatabase>;
