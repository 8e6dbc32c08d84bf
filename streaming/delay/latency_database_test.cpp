/*
 * Checks the latency database against stored hex vectors and against itself: exact bytes from
 * Save, loading of the old and current versions, rejected layouts, lookup and replacement, the
 * text form, streams and concurrent use. AtomFromHex and HexOf convert between vector text and
 * atoms, and StatsAt fills the fixtures of CameraEntry and DefaultEntry. Those two build a new
 * object on each call, so tests compare their content, not their pointers.
 */
#include "streaming/delay/latency_database.h"

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "atoms/core/serialization_results.h"
#include "atoms/testing/atom_vectors.h"
#include "atoms/testing/byte_sockets.h"
#include "base/testing/recording_logger.h"
#include "gtest/gtest.h"
#include "streaming/delay/testing/same_latency_stats.h"
#include "streaming/session/peer_descriptions.h"

namespace {

using atom_test::Bytes;

std::string DatabaseVector(const std::string& kind, const std::string& name) {
  for (const atom_test::VectorLine& line : atom_test::ReadVectors("latency_database_vectors", kind, 2, false)) {
    if (line.fields[0] == name) return line.fields[1];
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still be
  // returned.
  ADD_FAILURE() << "no vector " << kind << " " << name;
  return "-";
}

// The first four bytes are the atom code, the next four the payload length, and the payload
// follows, so the hex must hold at least 8 + length bytes. The numbers are taken in the byte order
// of the machine.
CCountedPtr<CCountedAtom> AtomFromHex(const std::string& hex) {
  const Bytes bytes = atom_test::FromHex(hex);
  uint32_t code = 0, length = 0;
  std::memcpy(&code, bytes.data(), 4);
  std::memcpy(&length, bytes.data() + 4, 4);
  CCountedPtr<CCountedAtom> atom;
  ThrowIfFailed(MakeCountedAtom(atom, code, length));
  if (length > 0) std::memcpy(atom->GetPayload(), bytes.data() + 8, length);
  return atom;
}

// Covers the whole atom, header included, so the code and the length are compared too.
std::string HexOf(const CCountedAtom& atom) {
  return atom_test::ToHex(atom.GetData(), atom.GetTotalSize());
}

// Records by position: 0-2 normal, 3-5 spike, 6-8 overall (the generator's
// fixtures).
ZPLatencyStats StatsAt(const std::map<int32_t, ZPRunningStats>& positions) {
  ZPLatencyStats stats;
  for (const auto& [position, record] : positions) {
    ZPRunningStats* triples[] = {stats.normal, stats.spike, stats.overall};
    // Position 7 gives 7 / 3 = 2 and 7 % 3 = 1, which is overall[1]. Positions absent from the map
    // keep their default record.
    triples[position / 3][position % 3] = record;
  }
  return stats;
}

const ZPSourceArchetype kCamera{3, 2, 0x123};

CCountedPtr<ZPMemorizedLatencyStats> CameraEntry() {
  return CCountedPtr<ZPMemorizedLatencyStats>(new ZPMemorizedLatencyStats(
      kCamera, StatsAt({{0, {0.5, 0.13, 0.2, 0.3, 2}}}),
      StatsAt({{0, {1.5, 0.77, 0.2, 0.6, 4}}, {7, {0.9, 0.81, 0.9, 0.9, 1}}}), ZPLatencySummary{0.25, 0.05, 0.3, 2}));
}

CCountedPtr<ZPMemorizedLatencyStats> DefaultEntry() {
  // The one record serves as both recent and all-time statistics.
  const ZPLatencyStats stats = StatsAt({{7, {0.1, 0.01, 0.1, 0.1, 1}}});
  return CCountedPtr<ZPMemorizedLatencyStats>(
      new ZPMemorizedLatencyStats(ZPSourceArchetype::Default(), stats, stats, ZPLatencySummary{0.1, 0.0, 0.6, 1}));
}

bool SameStats(const ZPLatencyStats& a, const ZPLatencyStats& b) { return SameLatencyStats(a, b); }

TEST(LatencyDatabaseTest, SaveWritesDefaultEntryFirst) {
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  // Even an empty database yields an atom, so the result can be dereferenced here.
  EXPECT_EQ(DatabaseVector("save", "empty"), HexOf(*database->Save()));
  // The camera entry is stored first on purpose: the expected bytes start with the default entry,
  // which shows that Save reorders.
  ASSERT_TRUE(database->StoreEntry(CameraEntry().Get()));
  ASSERT_TRUE(database->StoreEntry(DefaultEntry().Get()));
  EXPECT_EQ(DatabaseVector("save", "fixture"), HexOf(*database->Save()));
}

TEST(LatencyDatabaseTest, SaveThenLoadGivesTheSameEntries) {
  CCountedPtr<ZPLatencyDatabase> source(new ZPLatencyDatabase(nullptr));
  source->StoreEntry(CameraEntry().Get());
  source->StoreEntry(DefaultEntry().Get());
  CCountedPtr<ZPLatencyDatabase> copy(new ZPLatencyDatabase(nullptr));
  ASSERT_TRUE(copy->Load(source->Save().Get()));
  ASSERT_EQ(2, copy->GetEntryCount());
  // The order differs from that of the source, where the camera had index 0, because Save put the
  // default entry in front.
  EXPECT_TRUE(copy->GetEntry(0)->mArchetype == ZPSourceArchetype::Default());
  EXPECT_TRUE(copy->GetEntry(1)->mArchetype == kCamera);
  EXPECT_TRUE(SameStats(CameraEntry()->mAllTimeLatencyStats, copy->GetEntry(1)->mAllTimeLatencyStats));
  EXPECT_TRUE(SameStats(CameraEntry()->mRecentLatencyStats, copy->GetEntry(1)->mRecentLatencyStats));
  EXPECT_EQ(0.25, copy->GetEntry(1)->mLongTermSummary.mMean);
  EXPECT_EQ(3, copy->GetLoadedVersion());
  // Both oldest versions start at 3 and the atom carries 3, so the minimum stays 3.
  EXPECT_EQ(3, copy->GetOldestCurrentDataVersion());
  EXPECT_EQ(3, copy->GetOldestAllTimeDataVersion());
}

TEST(LatencyDatabaseTest, LoadsCurrentVersionAndKeepsOldestVersions) {
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  ASSERT_TRUE(database->Load(AtomFromHex(DatabaseVector("load", "v3")).Get()));
  ASSERT_EQ(1, database->GetEntryCount());
  // Version 3 is above the reset limit of 2, so the recent statistics survive loading.
  EXPECT_TRUE(SameStats(CameraEntry()->mRecentLatencyStats, database->GetEntry(0)->mRecentLatencyStats));
  EXPECT_EQ(3, database->GetLoadedVersion());
  // The smaller of the held and the loaded value wins: min(3, 2) = 2 here and min(3, 1) = 1 for
  // the all-time data.
  EXPECT_EQ(2, database->GetOldestCurrentDataVersion());
  EXPECT_EQ(1, database->GetOldestAllTimeDataVersion());
}

TEST(LatencyDatabaseTest, VersionOneResetsCurrentStatistics) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger);
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(logger.Get()));
  ASSERT_TRUE(database->Load(AtomFromHex(DatabaseVector("load", "v1")).Get()));
  // Both entries carry the default archetype: the second replaced the first.
  ASSERT_EQ(1, database->GetEntryCount());
  const ZPMemorizedLatencyStatsPtr entry = database->GetEntry(0);
  EXPECT_TRUE(entry->mArchetype == ZPSourceArchetype::Default());
  EXPECT_TRUE(SameStats(ZPLatencyStats{}, entry->mRecentLatencyStats));
  // The all-time statistics are not touched by the reset; only the recent ones and the summary are
  // emptied.
  EXPECT_EQ(2, entry->mAllTimeLatencyStats.normal[1].count);
  EXPECT_EQ(0, entry->mLongTermSummary.mN);
  EXPECT_EQ(0.0, entry->mLongTermSummary.mMax);
  EXPECT_EQ(1, database->GetLoadedVersion());
  // The atom says 1, but the reset raised it to 3 before it was merged.
  EXPECT_EQ(3, database->GetOldestCurrentDataVersion());
  EXPECT_EQ(1, database->GetOldestAllTimeDataVersion());
  EXPECT_EQ(DatabaseVector("resave", "v1"), HexOf(*database->Save()));
  const std::vector<CRecordedLine> lines = logger->Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("ZPLatencyDatabase::Load", lines[0].function);
  EXPECT_EQ(kLogVerbose, lines[0].level);
  // Only the start of this line is compared, as the rest spells out the whole atom tree.
  EXPECT_EQ(0u, lines[0].text.find("Loading database from atom: [AtomSize:3296 AtomCode:'ldgS' Children:[0:["));
  // The line still shows 1 for the current data, since it is written before the reset.
  EXPECT_EQ("Loaded database, version=1 oldestCurrentDataVersion=1 oldestAllTimeDataVersion=1.", lines[1].text);
  EXPECT_EQ("Resetting current stats since version is older than 3.", lines[2].text);
  EXPECT_EQ(kLogInfo, lines[2].level);
}

TEST(LatencyDatabaseTest, VersionTwoSavesAsCurrentWithOldAllTimeVersion) {
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  ASSERT_TRUE(database->Load(AtomFromHex(DatabaseVector("load", "v2")).Get()));
  ASSERT_EQ(2, database->GetEntryCount());
  EXPECT_EQ(2, database->GetLoadedVersion());
  // The result is in the current format although the input was version 2.
  EXPECT_EQ(DatabaseVector("resave", "v2"), HexOf(*database->Save()));
}

TEST(LatencyDatabaseTest, LayoutErrorsLeaveTheDatabaseUnchanged) {
  for (const char* name : {"archetype-without-versions", "versions-without-archetype", "empty", "one-latency",
                           "wrong-code", "array-of-two", "array-of-four", "trailing-bytes"}) {
    // A new database with one known entry for each vector, so a partial load would show in the
    // count and cannot affect the next name.
    CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
    database->StoreEntry(CameraEntry().Get());
    const CCountedPtr<CCountedAtom> atom = AtomFromHex(DatabaseVector("load", name));
    EXPECT_EQ(static_cast<int32_t>(kSerLayoutError), atom_test::ThrownCode([&] { database->Load(atom.Get()); }))
        << name;
    EXPECT_EQ(1, database->GetEntryCount()) << name;
    // The loaded version is set only after every entry is stored, so a throw while reading leaves
    // it at 0.
    EXPECT_EQ(0, database->GetLoadedVersion()) << name;
  }
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  EXPECT_EQ(static_cast<int32_t>(kSerLayoutError), atom_test::ThrownCode([&] { database->Load(nullptr); }));
}

TEST(LatencyDatabaseTest, FindAndStoreEntries) {
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  EXPECT_EQ(nullptr, database->FindEntry(kCamera, false));
  // Signal 0 turns the key into the default archetype, so the 5 and the 9 must not appear in the
  // entry made.
  const ZPMemorizedLatencyStatsPtr made = database->FindEntry(ZPSourceArchetype{0, 5, 9}, true);
  ASSERT_NE(nullptr, made);
  EXPECT_TRUE(made->mArchetype == ZPSourceArchetype::Default());
  EXPECT_EQ(made, database->FindEntry(ZPSourceArchetype::Default(), false));
  database->StoreEntry(CameraEntry().Get());
  const CCountedPtr<ZPMemorizedLatencyStats> replacement(new ZPMemorizedLatencyStats(kCamera));
  EXPECT_TRUE(database->StoreEntry(replacement.Get()));
  // Two, not three: the replacement took over the slot of the camera entry, which is why it is
  // found at index 1 below.
  EXPECT_EQ(2, database->GetEntryCount());
  EXPECT_EQ(replacement, database->GetEntry(1));
  // With create set, an existing entry is still returned as it is; the comparison is of pointers.
  EXPECT_EQ(replacement, database->FindEntry(kCamera, true));
  EXPECT_FALSE(database->StoreEntry(nullptr));

  ZPSourceDescription source;
  source.InitHead();
  EXPECT_TRUE(ZPSourceArchetype::FromSource(source) == ZPSourceArchetype::Default());
}

TEST(LatencyDatabaseTest, TextForm) {
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  database->StoreEntry(CameraEntry().Get());
  CStringBuilder text;
  database->Print(text);
  // The archetype is printed on its own and used as the expected text, so this test does not
  // depend on the names of signals and hardware.
  CStringBuilder archetype;
  kCamera.Print(archetype);
  const std::string printed = text.GetText();
  // A find result of 0 means the text starts with this string.
  EXPECT_EQ(0u, printed.find(std::string("[ZPLatencyDatabase 0:[") + archetype.GetText() + " RecentStats:[LatencyStats "))
      << printed;
  // The three closing brackets end the summary, the entry and the database.
  EXPECT_NE(std::string::npos, printed.find(" LongTermSummary:[Mean:0.250 N:2 StdDev:0.050 Max:0.300]]]"));
  EXPECT_NE(std::string::npos, std::string(archetype.GetText()).find(" Subgroup:123"));
}

TEST(LatencyDatabaseTest, StreamRoundTrip) {
  CCountedPtr<ZPLatencyDatabase> source(new ZPLatencyDatabase(nullptr));
  CCountedPtr<atom_test::CByteTarget> target(new atom_test::CByteTarget(4));
  EXPECT_FALSE(source->SaveToStream(target.Get()));  // nothing to save
  source->StoreEntry(CameraEntry().Get());
  ASSERT_TRUE(source->SaveToStream(target.Get()));
  // Two hex digits make one byte. Only the sizes are compared, because the oldest versions differ:
  // this save writes 3 and 3, while the vector holds 2 and 1.
  EXPECT_EQ(DatabaseVector("load", "v3").size() / 2, target->written.size());

  CCountedPtr<ZPLatencyDatabase> copy(new ZPLatencyDatabase(nullptr));
  CCountedPtr<atom_test::CByteSource> bytes(new atom_test::CByteSource(target->written, 4));
  ASSERT_TRUE(copy->LoadFromStream(bytes.Get()));
  ASSERT_EQ(1, copy->GetEntryCount());
  EXPECT_TRUE(copy->GetEntry(0)->mArchetype == kCamera);

  // A unit size that is no power of two, and a stream that is not a database.
  CCountedPtr<atom_test::CByteSource> odd(new atom_test::CByteSource(target->written, 3));
  EXPECT_FALSE(copy->LoadFromStream(odd.Get()));
  CCountedPtr<atom_test::CByteSource> wrong(
      new atom_test::CByteSource(atom_test::FromHex(DatabaseVector("load", "wrong-code")), 1));
  EXPECT_FALSE(copy->LoadFromStream(wrong.Get()));
  // A null socket must also end in false, not in an exception.
  EXPECT_FALSE(copy->LoadFromStream(nullptr));
}

TEST(LatencyDatabaseTest, StoresFindsAndSavesFromSeveralThreads) {
  // The governor's forwarders store and find entries while another thread
  // saves: every saved atom must load whole.
  CCountedPtr<ZPLatencyDatabase> database(new ZPLatencyDatabase(nullptr));
  std::vector<std::thread> writers;
  for (int32_t t = 0; t < 3; ++t) {
    writers.emplace_back([&database, t] {
      for (int32_t i = 0; i < 200; ++i) {
        // Each thread has its own Signal, 2 to 4, and runs through seven subgroups. None is 0, so
        // no key falls back to the default archetype.
        const ZPSourceArchetype archetype{2 + t, 1, i % 7};
        database->FindEntry(archetype, true);
        CCountedPtr<ZPMemorizedLatencyStats> entry(new ZPMemorizedLatencyStats(archetype));
        // The statistics are filled in before the entry is stored, because from then on Save may
        // read it from the other thread.
        entry->mAllTimeLatencyStats.Add(t, 0.001 * i, false);
        database->StoreEntry(entry.Get());
      }
    });
  }
  for (int32_t i = 0; i < 50; ++i) {
    CCountedPtr<ZPLatencyDatabase> copy(new ZPLatencyDatabase(nullptr));
    const CCountedPtr<CCountedAtom> saved = database->Save();
    // The first saves may run before a writer has stored anything, and Load would throw on an atom
    // without entries.
    if (saved->GetPayloadSize() > 0) {
      EXPECT_TRUE(copy->Load(saved.Get()));
    }
    CStringBuilder text;
    database->Print(text);
  }
  // The count below is final only once all writers have ended.
  for (std::thread& writer : writers) writer.join();
  // 3 signals times 7 subgroups; the 200 rounds of each thread replace entries instead of adding
  // more.
  EXPECT_EQ(21, database->GetEntryCount());
}

}  // namespace
