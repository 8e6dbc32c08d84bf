#pragma once
// ZPLearningDelayGovernor: the automatic delay governor with a memory. It is
// also the latency database, keyed by the archetype of the connected source:
// a connection starts with a delay learned from earlier connections of the
// same kind of source, its resyncs weight the statistics of the present
// connection against the remembered ones (a new sample weighs three times a
// remembered one), and Save produces the database with the present
// connection folded in.
//
// Locks: the governor lock is taken first; the database lock may be taken
// inside it, never the other way round. Save and ShouldSaveDatabase, called
// on a forwarder's thread, take the governor lock since a resync rewrites the
// weighted statistics under it.
#include <cstdint>

#include "streaming/delay/auto_delay_governor.h"
#include "streaming/delay/latency_database.h"

class ZPLearningDelayGovernor : public ZPAutoDelayGovernor, public ZPLatencyDatabase {
 public:
  ZPLearningDelayGovernor(const ZPEndpointPtr& endpoint, const ZPDelayGovernorSettings& settings,
                          const ZPTargetDelayProfile& profile, const CCountedPtr<CFillerEra>& era);

  const char* GetClassName() const override { return "ZPLearningDelayGovernor"; }

  // ---- Governor part

  bool GetResyncLatencyStats(bool longTerm, const ZPTargetDelayProfile* profile,
                             CStringBuilder* text, ZPLatencyStats& out) override;
  void PrintResyncLatencyStats(CStringBuilder& text) override;
  // The archetype entry's recent statistics (a copy).
  ZPLatencyStats GetSpikeReferenceStats() override;
  // The automatic governor's report with GetLongTermSummary.
  void ReportLatencySummary(int64_t time, const ZPLatencySummary& longTermSummary) override;
  int64_t GetInitialPresentationDelay() override;
  int64_t ComputeDelayFromSummary(const ZPLatencySummary& summary,
                                  const ZPTargetDelayProfile& profile, int32_t minCount) override;

  virtual bool ShouldSaveDatabase();
  // The entry of the endpoint's source archetype, made when missing (null
  // only when storing it fails).
  virtual ZPMemorizedLatencyStatsPtr GetArchetypeEntry();
  // Weights mLatencyStats against the entry's recent statistics into
  // mWeightedStats; false when both are empty. Under the governor lock.
  virtual bool ComputeWeightedLatencyStats(bool longTerm);
  // mLongTermSummary once it holds 30 samples, else the entry's (a copy).
  virtual ZPLatencySummary GetLongTermSummary();

  // ---- Database part

  // The database's Load, logged.
  bool Load(const CCountedAtom* atom) override;
  // The database with the present connection's statistics stored under the
  // archetype; null when there are no statistics to save.
  CCountedPtr<CCountedAtom> Save() override;

  // ---- Inspection (copies, under the governor lock)

  ZPLatencyStats GetWeightedStats();
  ZPSourceArchetype GetArchetype();

 protected:
  ~ZPLearningDelayGovernor() override = default;

  ZPLatencyStats mWeightedStats;
  // Whether the last GetResyncLatencyStats computed weighted statistics (the
  // ones its text shows). Under the governor lock.
  bool mResyncStatsWeighted = false;
  // The new samples that call counted before weighing (a change of archetype
  // empties mLatencyStats while it weighs).
  int32_t mResyncStatsNewCount = 0;
  ZPLatencySummary mLongTermSummary;
  ZPSourceArchetype mArchetype;  // Signal 0: not yet known
};
using ZPLearningDelayGovernorPtr = CCountedPtr<ZPLearningDelayGovernor>;
