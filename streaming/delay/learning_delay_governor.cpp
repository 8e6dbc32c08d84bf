/*
 * Blends the latency statistics of the present connection with those remembered for its kind of
 * source, and turns latency summaries into a presentation delay. GetArchetypeEntry maps the
 * endpoint's current source to a database entry, which the other steps use as their history.
 * ComputeWeightedLatencyStats is the hub: resyncs and Save both go through it, and it is where a
 * change of source is noticed. It leaves its results in mWeightedStats, mLongTermSummary and
 * mArchetype, so ShouldSaveDatabase and the inspection getters show the state of the last
 * weighting.
 */
#include "streaming/delay/learning_delay_governor.h"

#include <algorithm>
#include <cmath>

#include "base/time/time_base.h"

namespace {

// NaN becomes 0 and fractions of a nanosecond are cut toward zero. The clamp stays just inside the
// int64_t range, so an infinite or huge value saturates at 9.2e18 where the bare cast would be
// undefined.
int64_t SecondsToNs(double seconds) {
  if (std::isnan(seconds)) return 0;
  return static_cast<int64_t>(std::clamp(std::trunc(seconds * 1e9), -9.2e18, 9.2e18));
}

}  // namespace

ZPLearningDelayGovernor::ZPLearningDelayGovernor(const ZPEndpointPtr& endpoint,
                                                 const ZPDelayGovernorSettings& settings,
                                                 const ZPTargetDelayProfile& profile,
                                                 const CCountedPtr<CFillerEra>& era)
    : ZPAutoDelayGovernor(endpoint, settings, profile, era),
      ZPLatencyDatabase(endpoint->GetLogger().Get()) {}

ZPMemorizedLatencyStatsPtr ZPLearningDelayGovernor::GetArchetypeEntry() {
  const ZPSourceDescription source = mEndpoint->GetSourceDescription(true);
  ZPSourceArchetype archetype = ZPSourceArchetype::FromSource(source);
  // A source with zeros in all three fields shares the default key, so such connections pool their
  // history.
  if (archetype.Signal == 0 && archetype.Hardware == 0 && archetype.Subgroup == 0) {
    archetype = ZPSourceArchetype::Default();
  }
  return FindEntry(archetype, true);
}

bool ZPLearningDelayGovernor::ComputeWeightedLatencyStats(bool longTerm) {
  // GetResyncLatencyStats and Save already hold this lock when they call here, so it has to stay
  // re-entrant.
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  if (entry == nullptr) return false;
  // The first weighting only adopts the key. Later ones compare against it, so samples gathered
  // under one archetype are not weighed into another's history.
  if (mArchetype.Signal == 0) {
    mArchetype = entry->mArchetype;
  } else if (!(mArchetype == entry->mArchetype)) {
    CStringBuilder line("Source archetype has changed from ");
    mArchetype.Print(line);
    line << " to ";
    entry->mArchetype.Print(line);
    line << ", modifying database.";
    LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME,
            kLogInfo, line);
    if (mLatencyStats.LargestNormalCount() > 0) {
      // Files what this connection gathered under the archetype it was
      // gathered for, before the new source's own entry takes over. Its
      // all-time record grows from the old archetype's own history (the new
      // source's entry has nothing to do with it).
      ZPMemorizedLatencyStatsPtr previous = FindEntry(mArchetype, false);
      const ZPLatencyStats history =
          previous != nullptr ? previous->mAllTimeLatencyStats : ZPLatencyStats();
      // The connection's own summary is filed once it covers 30 samples; below that the old entry
      // keeps the summary it had.
      const ZPLatencySummary summary =
          mLongTermSummary.mN >= 30
              ? mLongTermSummary
              : (previous != nullptr ? previous->mLongTermSummary : ZPLatencySummary());
      // mWeightedStats is still the blend of the last weighting, so samples delivered since then
      // reach only the all-time record.
      ZPMemorizedLatencyStatsPtr old(new ZPMemorizedLatencyStats(
          mArchetype, mWeightedStats, ZPLatencyStats::Combine(history, mLatencyStats), summary));
      StoreEntry(old.Get());
      // Emptied only after Combine has read it. The count below is then 0, so the new source
      // starts from its entry's history alone.
      mLatencyStats = ZPLatencyStats();
    }
    mArchetype = entry->mArchetype;
    mLongTermSummary = entry->mLongTermSummary;
  }
  const int32_t e = mLatencyStats.LargestNormalCount();
  const int32_t h = entry->mRecentLatencyStats.LargestNormalCount();
  // Also keeps the next line from dividing zero by zero.
  if (e == 0 && h == 0) return false;
  // The share given to new samples. With e = 100 and h = 100, x = 300 / 400 = 0.75, so the blend
  // holds 75 new and 25 remembered samples. With e = 0 the history passes unchanged, with h = 0
  // the new samples do.
  const double x = 3.0 * e / (h + 3.0 * e);
  mWeightedStats =
      ZPLatencyStats::Combine(mLatencyStats.Scale(x), entry->mRecentLatencyStats.Scale(1.0 - x));
  // A long-term caller keeps a summary that already covers 100 samples; otherwise it is rebuilt
  // from the fresh blend.
  if (!longTerm || mLongTermSummary.mN < 100) {
    mLongTermSummary = mWeightedStats.LongTermSummary(0.0);
  }
  return true;
}

bool ZPLearningDelayGovernor::GetResyncLatencyStats(bool longTerm,
                                                    const ZPTargetDelayProfile* profile,
                                                    CStringBuilder* text, ZPLatencyStats& out) {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  const int32_t n = mLatencyStats.LargestNormalCount();
  mResyncStatsWeighted = false;
  // Without new samples there is no answer, even under a fixed delay or with a long history, and
  // out stays untouched.
  if (n <= 0) return false;
  const bool weighted = ComputeWeightedLatencyStats(longTerm);
  mResyncStatsWeighted = weighted;
  mResyncStatsNewCount = n;
  if (weighted) {
    out = mWeightedStats;
    if (text != nullptr) PrintResyncLatencyStats(*text);
  }
  // A fixed delay replaces the blend in out after the text was written, so the text still
  // describes the weighted statistics.
  if (profile != nullptr && profile->mFixedDelay > 0.0) {
    out = mLatencyStats;
    return true;
  }
  return weighted;
}

void ZPLearningDelayGovernor::PrintResyncLatencyStats(CStringBuilder& text) {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  // After a call that weighed nothing, mWeightedStats may stem from an earlier resync, so no text
  // is written.
  if (!mResyncStatsWeighted) return;
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  const ZPLatencyStats old = entry != nullptr ? entry->mRecentLatencyStats : ZPLatencyStats();
  text.AppendFormat(96, "Resyncing stats: %d new samples, %d old samples, new stats:",
                    mResyncStatsNewCount, old.LargestNormalCount());
  mLatencyStats.Print(text);
  text << ", old stats:";
  old.Print(text);
  text << ", weighted stats:";
  mWeightedStats.Print(text);
  text << ", post-reg:";
  mPostRegulationStats.Print(text);
  text << ".";
}

ZPLatencyStats ZPLearningDelayGovernor::GetSpikeReferenceStats() {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  if (ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry()) return entry->mRecentLatencyStats;
  return ZPAutoDelayGovernor::GetSpikeReferenceStats();
}

ZPLatencySummary ZPLearningDelayGovernor::GetLongTermSummary() {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  if (mLongTermSummary.mN >= 30) return mLongTermSummary;
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  return entry != nullptr ? entry->mLongTermSummary : ZPLatencySummary();
}

// The caller's summary is ignored, since the automatic governor does not know the remembered one.
void ZPLearningDelayGovernor::ReportLatencySummary(int64_t time, const ZPLatencySummary&) {
  ZPAutoDelayGovernor::ReportLatencySummary(time, GetLongTermSummary());
}

// The result is the release lead plus the highest of the short-term, fixed and long-term levels,
// in nanoseconds. Zero means too few samples and no fixed delay to fall back on.
int64_t ZPLearningDelayGovernor::ComputeDelayFromSummary(const ZPLatencySummary& summary,
                                                         const ZPTargetDelayProfile& profile,
                                                         int32_t minCount) {
  const int32_t m = std::min(minCount, 30);
  if (summary.mN < m && profile.mFixedDelay <= 0.0) return 0;
  double longLevel = 0.0;
  if (profile.mMaxOverride < 0.0) {
    const ZPLatencySummary longTerm = GetLongTermSummary();
    if (longTerm.mN >= m) {
      // A negative mMaxOverride turns this level on and serves, negated, as the number of
      // deviations, at least 2. With -4, mean 0.2, deviation 0.03 and a positive maximum, it is 4
      // * 0.03 + 0.2 + 0.01 = 0.33 s.
      longLevel = std::max(std::max(-profile.mMaxOverride, 2.0) * longTerm.mStdDev + longTerm.mMean,
                           profile.mMaxOverride * longTerm.mMax) +
                  0.01;
      longLevel = std::max(longLevel, profile.mFixedDelay);
    }
  }
  double shortLevel = 0.0;
  if (summary.mN >= m) {
    // A positive mMaxOverride lets the largest latency raise the level. With 3 sigmas, mean 0.2,
    // deviation 0.05, maximum 0.4 and override 1, it is max(0.35, 0.4) + 0.01 = 0.41 s.
    shortLevel =
        std::max(std::max(profile.mServiceLevelSigmas, 2.0) * summary.mStdDev + summary.mMean,
                 profile.mMaxOverride * summary.mMax) +
        0.01;
  }
  return mSettings.mReleaseLead +
         SecondsToNs(std::max({shortLevel, profile.mFixedDelay, longLevel}));
}

int64_t ZPLearningDelayGovernor::GetInitialPresentationDelay() {
  const ZPTargetDelayProfile profile = GetTargetDelayProfile();
  // A fixed delay wins over history and is returned without the release lead.
  if (profile.mFixedDelay > 0.0) {
    const int64_t fixed = SecondsToNs(profile.mFixedDelay);
    CStringBuilder line("Using fixed delay of ");
    PrintClockDuration(line, fixed);
    line << ".";
    LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME, kLogInfo, line);
    return fixed;
  }
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  const ZPLatencyStats history = entry != nullptr ? entry->mRecentLatencyStats : ZPLatencyStats();
  if (history.LargestNormalCount() >= 30) {
    double floor = 0.0;
    {
      MxScopedLock lock(&(ZPDelayGovernor::mLock));
      floor = mMaxLatency;
    }
    const ZPLatencySummary summary = history.LongTermSummary(floor);
    ZPSummaryKinds kinds;
    // Called just for kinds, which the log line names; its summary is not used.
    history.Summarize(30, nullptr, &kinds);
    const int64_t delay = ComputeDelayFromSummary(summary, profile, 30);
    if (delay != 0) {
      CStringBuilder line("Using initial delay of ");
      PrintClockDuration(line, delay);
      line.AppendFormat(32, ", mean %.3fs (", summary.mMean);
      line << TrackName(kinds.meanKind);
      line.AppendFormat(32, "), stdev %.3fs (", summary.mStdDev);
      line << TrackName(kinds.stdDevKind) << "), from historical data: ";
      history.Print(line);
      line << ".";
      LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME, kLogInfo, line);
      return delay;
    }
  }
  LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME, kLogInfo,
          CStringBuilder("Insufficient historical data, using default initial delay."));
  return GetDefaultPresentationDelay();
}

bool ZPLearningDelayGovernor::ShouldSaveDatabase() {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  // Nothing is weighed here. Below 100 samples a save is worthwhile only when the blend outgrows
  // the stored record, so a short connection does not replace a longer history.
  const int32_t n = mWeightedStats.LargestNormalCount();
  if (n >= 100) return true;
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  return entry != nullptr && n > entry->mRecentLatencyStats.LargestNormalCount();
}

bool ZPLearningDelayGovernor::Load(const CCountedAtom* atom) {
  const bool loaded = ZPLatencyDatabase::Load(atom);
  if (loaded) {
    CStringBuilder line("Loaded latency database: ");
    ZPLatencyDatabase::Print(line);
    LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME, kLogInfo, line);
  } else {
    LogText(ZPDelayGovernor::mLogger, TARNIX_FUNCTION_NAME, kLogError,
            CStringBuilder("Error loading latency database."));
  }
  return loaded;
}

CCountedPtr<CCountedAtom> ZPLearningDelayGovernor::Save() {
  // Held until the end because the entry is swapped for the candidate while the database is
  // written. A resync in between would weigh the new samples against a blend that already contains
  // them.
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  if (!ComputeWeightedLatencyStats(true)) return nullptr;
  ZPMemorizedLatencyStatsPtr entry = GetArchetypeEntry();
  if (entry == nullptr) return nullptr;
  const ZPLatencySummary summary = GetLongTermSummary();
  ZPMemorizedLatencyStatsPtr candidate(new ZPMemorizedLatencyStats(
      entry->mArchetype, mWeightedStats,
      ZPLatencyStats::Combine(entry->mAllTimeLatencyStats, mLatencyStats), summary));
  // The swap is brief, and entry keeps the remembered data for putting back. With 100 remembered
  // and 50 new samples, repeated saves each write an all-time record of 150, not 150 and then 200.
  if (!StoreEntry(candidate.Get())) return nullptr;
  CCountedPtr<CCountedAtom> atom = ZPLatencyDatabase::Save();
  // The remembered data stays as it was: each save recombines it with the
  // whole present connection.
  StoreEntry(entry.Get());
  return atom;
}

ZPLatencyStats ZPLearningDelayGovernor::GetWeightedStats() {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  return mWeightedStats;
}

ZPSourceArchetype ZPLearningDelayGovernor::GetArchetype() {
  MxScopedLock lock(&(ZPDelayGovernor::mLock));
  return mArchetype;
}
