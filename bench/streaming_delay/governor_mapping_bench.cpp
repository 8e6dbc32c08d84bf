// The automatic governor's time mapping, the question every sound chunk asks
// it several times (the fillers' interval and presentation checks, the live
// stream's deadlines): a tag's timing on a governor whose timeline holds one
// past delay, a decrease of 200 ms to 66 ms, so that the walk goes through a
// catch-up segment before the open one.
//
//   BM_GovernorTagTiming/span:<0 point, 1 a 128-frame span>/side:<0 sample (PTS), 1 presentation (computed PTS)>
//
// The tag lies 1 s past the change, in the open segment, as a live chunk's
// does once the catch-up has ended.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/time/time_base.h"
#include "media/bitstream_tag_pts.h"
#include "streaming/delay/testing/governor_fixtures.h"
#include "streaming/delay/testing/scripted_auto_governor.h"

namespace governor_mapping_bench {

void BM_GovernorTagTiming(benchmark::State& state) {
  const bool withSpan = state.range(0) != 0;
  const bool presentationSide = state.range(1) != 0;
  const int64_t start = UTimeBase::Now();
  const CScriptedGovernorRig rig = MakeScriptedGovernorRig(0.0, start);
  CScriptedAutoGovernor* governor = rig.governor.Get();
  governor->ResyncTo(195'000'000);
  governor->Advance(2'000'000'000);
  governor->ResyncTo(61'000'000);
  const int64_t change = governor->Clock();
  // Mapped at the clock of a live chunk, the tag's own time 1 s on.
  governor->Advance(1'000'000'000);
  const int64_t at = change + 1'000'000'000;
  CCountedPtr<CBitstreamTagPTS> tag = MakeTestTag(presentationSide ? at - 500'000'000 : at);
  if (presentationSide) tag->SetComputedPTS(at);
  const CCountedPtr<CBitstreamTag> held(tag.Get());
  const CTimeValue span(int64_t{2'666'667});  // 128 frames at 48 kHz, in ns
  CTagTiming timing;
  for (auto _ : state) {
    governor->GetTagTiming(held, withSpan ? &span : nullptr, true, timing);
    benchmark::DoNotOptimize(timing);
  }
  if (!timing.mPlaybackStart.IsSet()) state.SkipWithError("the tag did not map");
  state.counters["playback_ms"] = static_cast<double>(timing.mPlaybackStart.whole - start) * 1e-6;
}
BENCHMARK(BM_GovernorTagTiming)->ArgNames({"span", "side"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace governor_mapping_bench
