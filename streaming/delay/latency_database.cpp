/*
 * Keeps one set of latency statistics for each source archetype and converts the whole collection
 * to and from a single atom. Load parses into a private ZPLoadedDatabase, drops the recent
 * statistics of old versions, and takes the lock only to store the result. Save writes the entries
 * under that same lock, and the two stream methods wrap Load and Save, turning exceptions into
 * false. Storing goes through StoreEntryLocked, which expects mLock to be held and replaces an
 * entry with an equal archetype, so the archetype acts as the key.
 */
#include "streaming/delay/latency_database.h"

#include <algorithm>
#include <vector>

#include "atoms/core/ser_atom.h"
#include "atoms/core/ser_atom_cursor.h"
#include "atoms/registry/counted_serialization.h"
#include "atoms/transport/atom_stream_sockets.h"
#include "base/logging/relay_logger.h"
#include "base/objects/safe_new.h"
#include "base/objects/signature_id.h"
#include "sockets/core/socket_result.h"
#include "streaming/delay/text_forms.h"
#include "streaming/session/peer_descriptions.h"

namespace {

// One entry as read, before it joins the database.
struct ZPLoadedDatabase {
  // Private to one Load call: if a later entry proves malformed, everything read so far is dropped
  // with this struct.
  std::vector<ZPMemorizedLatencyStatsPtr> entries;
  // The three defaults of 1 stand when no entry in the payload carries an 'ldgX'.
  int32_t version = 1;
  int32_t oldestCurrent = 1;
  int32_t oldestAllTime = 1;
};

// Takes the fields in the order WriteArchetypeAtom appends them; the signed fields travel as
// unsigned integers and are cast back. A null atom leaves the archetype as it was.
void ReadArchetypeAtom(CSerAtomCursor& cursor, ZPSourceArchetype& archetype) {
  CSerAtomCursor inner(cursor.TakeItem(kZPSourceArchetypeAtomCode));
  if (inner.atom.IsNull()) return;
  archetype.Signal = static_cast<int32_t>(TakeScalarItem<uint32_t>(inner, kSerItemUInt32));
  archetype.Hardware = static_cast<int32_t>(TakeScalarItem<uint32_t>(inner, kSerItemUInt32));
  archetype.Subgroup = static_cast<int64_t>(TakeScalarItem<uint64_t>(inner, kSerItemUInt64));
}

void ReadVersionAtom(CSerAtomCursor& cursor, ZPLoadedDatabase& loaded) {
  CSerAtomCursor inner(cursor.TakeItem(kZPLatencyDatabaseVersionAtomCode));
  if (inner.atom.IsNull()) return;
  // All three values are set even though two equal the defaults, because an 'ldgX' of an earlier
  // entry may have changed them.
  if (inner.atom.GetPayloadSize() == 0) {
    loaded.version = 2;
    loaded.oldestCurrent = 1;
    loaded.oldestAllTime = 1;
    return;
  }
  // The versions belong to the whole database but are repeated with the entries, so the last
  // 'ldgX' read decides.
  loaded.version = static_cast<int32_t>(TakeScalarItem<uint32_t>(inner, kSerItemUInt32));
  loaded.oldestCurrent = static_cast<int32_t>(TakeScalarItem<uint32_t>(inner, kSerItemUInt32));
  loaded.oldestAllTime = static_cast<int32_t>(TakeScalarItem<uint32_t>(inner, kSerItemUInt32));
}

// True when the cursor is at the end of the payload or at the first atom of
// the next entry: the entry read so far is complete.
bool AtEntryEnd(CSerAtomCursor& cursor) {
  if (cursor.offset >= cursor.atom.GetPayloadSize()) return true;
  // The atom is only looked at, since the caller reads it next. A null item counts as not at the
  // end, so the caller goes on to read it as a further part of the entry.
  const CSerAtomRef next = cursor.NextItem(false);
  return !next.IsNull() && next.GetCode() == kZPLatencyStatsAtomCode;
}

// Reads every entry of an 'ldgS' payload; throws kSerLayoutError on any
// other layout (an empty payload lacks its first entry). An entry may end
// after its two 'sLtS' or after its 'sDLS'; once 'zpAT' is there, 'ldgX'
// must follow.
void ReadDatabaseAtom(CSerAtomRef atom, ZPLoadedDatabase& loaded) {
  CSerAtomCursor cursor(atom);
  do {
    ZPMemorizedLatencyStatsPtr entry;
    // Starting from the default archetype matters: an entry without a 'zpAT' keeps it, and several
    // such entries in one payload end up as one in the database, the last replacing the others.
    ThrowIfFailed(SafeNew(entry, ZPSourceArchetype::Default()));
    ReadLatencyStatsAtom(cursor, entry->mRecentLatencyStats);
    ReadLatencyStatsAtom(cursor, entry->mAllTimeLatencyStats);
    // Asked only after both 'sLtS' atoms are read; any earlier, the all-time atom would pass for
    // the start of the next entry, as both have the same code.
    if (AtEntryEnd(cursor)) {
      // The short form has no stored summary, so it is derived from the recent statistics.
      entry->mLongTermSummary = entry->mRecentLatencyStats.LongTermSummary(0.0);
    } else {
      ReadLatencySummaryAtom(cursor, entry->mLongTermSummary);
      if (!AtEntryEnd(cursor)) {
        ReadArchetypeAtom(cursor, entry->mArchetype);
        ReadVersionAtom(cursor, loaded);
      }
    }
    loaded.entries.push_back(entry);
  } while (cursor.offset < atom.GetPayloadSize());
}

void WriteArchetypeAtom(CSerAtomPlainBuffer& atom, const ZPSourceArchetype& archetype) {
  atom.InitAtom(kZPSourceArchetypeAtomCode);
  atom.AppendUInt32Item(static_cast<uint32_t>(archetype.Signal));
  atom.AppendUInt32Item(static_cast<uint32_t>(archetype.Hardware));
  atom.AppendUInt64Item(static_cast<uint64_t>(archetype.Subgroup));
}

template <class Storage>
void AppendEntryAtoms(Storage& database, const ZPMemorizedLatencyStats& entry, CSerAtomRef versions) {
  // One buffer serves the four children in turn, so each must be appended before the next write
  // replaces its content. The order must match what ReadDatabaseAtom expects.
  CSerAtomPlainBuffer child;
  WriteLatencyStatsAtom(child, entry.mRecentLatencyStats);
  database.AppendChild(child.GetRef());
  WriteLatencyStatsAtom(child, entry.mAllTimeLatencyStats);
  database.AppendChild(child.GetRef());
  WriteLatencySummaryAtom(child, entry.mLongTermSummary);
  database.AppendChild(child.GetRef());
  WriteArchetypeAtom(child, entry.mArchetype);
  database.AppendChild(child.GetRef());
  // Repeated after every entry, because the reader requires an 'ldgX' wherever it finds a 'zpAT'.
  database.AppendChild(versions);
}

}  // namespace

// ---- ZPSourceArchetype

ZPSourceArchetype ZPSourceArchetype::FromSource(const ZPSourceDescription& source) {
  return ZPSourceArchetype{source.Signal, source.Hardware, static_cast<int64_t>(source.Subgroup)};
}

const ZPSourceArchetype& ZPSourceArchetype::Default() {
  // A function-local static is initialised once, even with several threads calling, and the
  // reference stays valid afterwards.
  static const ZPSourceArchetype archetype{1, 1, 0};
  return archetype;
}

void ZPSourceArchetype::Print(CStringBuilder& text) const {
  text << "Signal:" << SignalKindName(Signal) << " Hardware:" << HardwareKindName(Hardware);
  // The subgroup is printed in hexadecimal without a prefix, so 0x123 gives " Subgroup:123"; zero
  // is left out.
  if (Subgroup != 0) text.AppendFormat(32, " Subgroup:%llx", static_cast<unsigned long long>(Subgroup));
}

// ---- ZPMemorizedLatencyStats

ZPMemorizedLatencyStats::ZPMemorizedLatencyStats(const ZPSourceArchetype& archetype)
    : mArchetype(archetype) {}

ZPMemorizedLatencyStats::ZPMemorizedLatencyStats(const ZPSourceArchetype& archetype,
                                                 const ZPLatencyStats& recent,
                                                 const ZPLatencyStats& allTime,
                                                 const ZPLatencySummary& longTermSummary)
    : mArchetype(archetype),
      mRecentLatencyStats(recent),
      mAllTimeLatencyStats(allTime),
      mLongTermSummary(longTermSummary) {}

void ZPMemorizedLatencyStats::Print(CStringBuilder& text) const {
  text << "[";
  mArchetype.Print(text);
  text << " RecentStats:";
  mRecentLatencyStats.Print(text);
  text << " AllTimeStats:";
  mAllTimeLatencyStats.Print(text);
  text << " LongTermSummary:";
  mLongTermSummary.Print(text);
  text << "]";
}

const char* ZPMemorizedLatencyStats::GetClassName() const { return "ZPMemorizedLatencyStats"; }

// ---- ZPLatencyDatabase

ZPLatencyDatabase::ZPLatencyDatabase(CRelayLogger* logger) : mLogger(logger) { mLock.Init(); }

// The entries and the logger are released while the lock still exists; the lock goes last.
ZPLatencyDatabase::~ZPLatencyDatabase() {
  mEntries.Free();
  mLogger = nullptr;
  mLock.Delete();
}

const char* ZPLatencyDatabase::GetClassName() const { return "ZPLatencyDatabase"; }

bool ZPLatencyDatabase::Load(const CCountedAtom* atom) {
  // Fixed log tag: tests and log readers match it.
  static constexpr char kFunction[] = "ZPLatencyDatabase::Load";
  const CSerAtomRef ref = atom != nullptr ? atom->GetRef() : CSerAtomRef();
  {
    // Logged before the checks, so an atom that is then rejected still shows up in the log.
    CStringBuilder line("Loading database from atom: ");
    AppendBracketedAtomTree(line, ref);
    LogText(mLogger, kFunction, kLogVerbose, line);
  }
  if (ref.IsNull() || ref.GetCode() != kZPLatencyDatabaseAtomCode) {
    ThrowSerLayoutError();
    return false;
  }
  ZPLoadedDatabase loaded;
  ReadDatabaseAtom(ref, loaded);
  // Shows the versions as read; the reset below may still change oldestCurrent.
  LogPrintf(mLogger, kFunction, kLogInfo,
            "Loaded database, version=%d oldestCurrentDataVersion=%d oldestAllTimeDataVersion=%d.",
            loaded.version, loaded.oldestCurrent, loaded.oldestAllTime);
  if (loaded.version <= 2) {
    LogPrintf(mLogger, kFunction, kLogInfo, "Resetting current stats since version is older than 3.");
    // The entries may be edited here because no other thread can see them yet. After storing, they
    // must be replaced rather than changed.
    for (const ZPMemorizedLatencyStatsPtr& entry : loaded.entries) {
      entry->mRecentLatencyStats = ZPLatencyStats{};
      entry->mLongTermSummary = ZPLatencySummary{};
    }
    // With the recent statistics emptied, no old data is left in them, so their oldest version is
    // the current one. A version 1 atom thus gives 3 for the current data and keeps 1 for the
    // all-time data.
    loaded.oldestCurrent = kZPLatencyDatabaseVersion;
  }
  MxScopedLock lock(&mLock);
  for (const ZPMemorizedLatencyStatsPtr& entry : loaded.entries) {
    // On a failed store the entries stored before it remain, and the loaded version reads 0.
    if (!StoreEntryLocked(entry.Get())) {
      mLoadedVersion = 0;
      return false;
    }
  }
  mLoadedVersion = loaded.version;
  // Loading adds to what is already held, so the oldest version can only go down: 3 held and 2
  // loaded gives 2.
  mOldestCurrentDataVersion = std::min(mOldestCurrentDataVersion, loaded.oldestCurrent);
  mOldestAllTimeDataVersion = std::min(mOldestAllTimeDataVersion, loaded.oldestAllTime);
  return true;
}

CCountedPtr<CCountedAtom> ZPLatencyDatabase::Save() {
  CCountedPtr<CCountedAtom> database;
  if (MakeCountedAtom(database, kZPLatencyDatabaseAtomCode, 0) != kResultSuccess) return database;
  // Held for the whole build, so the versions and all entries in the atom belong to one state of
  // the database.
  MxScopedLock lock(&mLock);
  try {
    CSerAtomPlainBuffer versions;
    versions.InitAtom(kZPLatencyDatabaseVersionAtomCode);
    // The first number is the format being written; the other two tell how old the data inside may
    // be.
    versions.AppendUInt32Item(static_cast<uint32_t>(kZPLatencyDatabaseVersion));
    versions.AppendUInt32Item(static_cast<uint32_t>(mOldestCurrentDataVersion));
    versions.AppendUInt32Item(static_cast<uint32_t>(mOldestAllTimeDataVersion));
    const int32_t count = mEntries.GetCount();
    // Stays -1 without a default entry; the second loop then skips nothing but null slots.
    int32_t first = -1;
    for (int32_t i = 0; i < count; ++i) {
      if (mEntries[i] != nullptr && mEntries[i]->mArchetype == ZPSourceArchetype::Default()) {
        first = i;
        break;
      }
    }
    if (first >= 0) AppendEntryAtoms(*database, *mEntries[first], versions.GetRef());
    for (int32_t i = 0; i < count; ++i) {
      if (i != first && mEntries[i] != nullptr) AppendEntryAtoms(*database, *mEntries[i], versions.GetRef());
    }
  } catch (...) {
    // The atom as far as it was built.
  }
  return database;
}

bool ZPLatencyDatabase::LoadFromStream(CDataPullSocket* socket) {
  try {
    CCountedPtr<CSerializedToAtomPullSocket> reader(
        new CSerializedToAtomPullSocket(CDataPullSocketPtr(socket), kSeqPosition, kNetworkAtomSizeLimit));
    CCountedPtr<CCountedAtom> slot;
    // The request carries the address of slot, and the reader delivers the atom by filling that
    // pointer, so slot must outlive the Read call.
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&slot)), 1,
                               kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    const int64_t got = reader->Read(request);
    // Covers a stream that ends before a whole atom has arrived.
    if (got < 1 || slot == nullptr) return false;
    // A layout error thrown by Load is caught below and becomes false.
    return Load(slot.Get());
  } catch (...) {
    return false;
  }
}

bool ZPLatencyDatabase::SaveToStream(CDataPushSocket* socket) {
  try {
    CCountedPtr<CCountedAtom> atom = Save();
    // An empty database is refused before anything reaches the socket; Load would reject such an
    // atom for lacking its first entry.
    if (atom == nullptr || atom->GetPayloadSize() == 0) return false;
    CCountedPtr<CAtomToSerializedPushSocket> writer(
        new CAtomToSerializedPushSocket(CDataPushSocketPtr(socket), kSeqPosition, CAtomUUID()));
    CDataSocketRequest request(CFramePointer(MakeCountedAtomTraits(), reinterpret_cast<uint8_t*>(&atom)), 1,
                               kSeqPosition, nullptr, CSocketDeadline::Forever(), nullptr, 0);
    return writer->Write(request) == 1;
  } catch (...) {
    return false;
  }
}

void ZPLatencyDatabase::Print(CStringBuilder& text) {
  MxScopedLock lock(&mLock);
  text << "[ZPLatencyDatabase";
  for (int32_t i = 0; i < mEntries.GetCount(); ++i) {
    text.AppendFormat(16, " %d:", i);
    // The raw pointer is good only while the lock is held, since another thread could otherwise
    // replace the entry.
    ZPMemorizedLatencyStats* entry = mEntries[i].Get();
    if (entry == nullptr) {
      text << "(null)";
    } else if (!DescribeCountedObject(text, entry)) {
      entry->Print(text);
    }
  }
  text << "]";
}

// The locking form for outside callers; Load and FindEntry already hold mLock and call
// StoreEntryLocked directly.
bool ZPLatencyDatabase::StoreEntry(ZPMemorizedLatencyStats* entry) {
  MxScopedLock lock(&mLock);
  return StoreEntryLocked(entry);
}

bool ZPLatencyDatabase::StoreEntryLocked(ZPMemorizedLatencyStats* entry) {
  if (entry == nullptr) return false;
  for (int32_t i = 0; i < mEntries.GetCount(); ++i) {
    if (mEntries[i] != nullptr && mEntries[i]->mArchetype == entry->mArchetype) {
      // The slot gets a new pointer and the old object is left untouched, so a caller still
      // holding the old entry sees steady values. The index of the archetype does not change.
      mEntries[i] = ZPMemorizedLatencyStatsPtr(entry);
      return true;
    }
  }
  return mEntries.Append(entry) == kResultSuccess;
}

ZPMemorizedLatencyStatsPtr ZPLatencyDatabase::FindEntry(const ZPSourceArchetype& archetype, bool create) {
  // Only Signal decides: {0, 5, 9} is looked up as {1, 1, 0}, its other two fields ignored. Both
  // choices are const lvalues, so the reference binds without a copy.
  const ZPSourceArchetype& key = archetype.Signal == 0 ? ZPSourceArchetype::Default() : archetype;
  // The search and the store share one lock. Otherwise two threads asking for the same missing
  // archetype could both create it, and one would keep an entry that the other had replaced.
  MxScopedLock lock(&mLock);
  for (int32_t i = 0; i < mEntries.GetCount(); ++i) {
    if (mEntries[i] != nullptr && mEntries[i]->mArchetype == key) return mEntries[i];
  }
  if (!create) return ZPMemorizedLatencyStatsPtr();
  ZPMemorizedLatencyStatsPtr entry;
  // The new entry is returned only if it was also stored, so the caller never gets one the
  // database does not hold.
  if (SafeNew(entry, key) != kResultSuccess || !StoreEntryLocked(entry.Get())) return ZPMemorizedLatencyStatsPtr();
  return entry;
}

int32_t ZPLatencyDatabase::GetLoadedVersion() {
  MxScopedLock lock(&mLock);
  return mLoadedVersion;
}

int32_t ZPLatencyDatabase::GetOldestCurrentDataVersion() {
  MxScopedLock lock(&mLock);
  return mOldestCurrentDataVersion;
}

int32_t ZPLatencyDatabase::GetOldestAllTimeDataVersion() {
  MxScopedLock lock(&mLock);
  return mOldestAllTimeDataVersion;
}

int32_t ZPLatencyDatabase::GetEntryCount() {
  MxScopedLock lock(&mLock);
  return mEntries.GetCount();
}

// The range check and the copy of the pointer happen under one lock, and the counted pointer keeps
// the entry alive after the lock is released. An entry may be replaced between GetEntryCount and
// this call, so the index can yield newer statistics.
ZPMemorizedLatencyStatsPtr ZPLatencyDatabase::GetEntry(int32_t index) {
  MxScopedLock lock(&mLock);
  if (index < 0 || index >= mEntries.GetCount()) return ZPMemorizedLatencyStatsPtr();
  return mEntries[index];
}
