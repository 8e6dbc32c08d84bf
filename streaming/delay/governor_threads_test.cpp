// The governor under its real threads: media threads deliver and report
// dispositions while a forwarder's thread saves the database and the
// playbacks ask for the delay. Meant for ThreadSanitizer; under the other
// builds it still checks that no latency sample is lost or counted twice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "streaming/delay/learning_delay_governor.h"
#include "streaming/delay/testing/governor_fixtures.h"

namespace {

// Three media threads, one for each track, work against a fourth that saves and asks for delays;
// the totals are checked after all have ended.
TEST(DelayGovernorThreads, MediaThreadsDeliverWhileAnotherSaves) {
  CCountedPtr<CRecordingLogger> logger(new CRecordingLogger());
  CCountedPtr<CGovernorTestEndpoint> endpoint(new CGovernorTestEndpoint(logger));
  CCountedPtr<TTestGovernor<ZPLearningDelayGovernor>> governor(
      new TTestGovernor<ZPLearningDelayGovernor>(ZPEndpointPtr(endpoint.Get()),
                                                 TestGovernorSettings(),
                                                 MakeFactoryTargetDelayProfile(), nullptr));
  for (int32_t track = 0; track < 3; ++track) {
    ASSERT_TRUE(governor->VerifyStreamSpec(NanosecondSpec(track, 30.0), true));
  }
  constexpr int32_t kSamples = 1500;
  // Starts at the full number of media threads before one of them runs. If the threads counted
  // themselves in, the saving thread could see 0 at the start and leave at once.
  std::atomic<int32_t> running{3};
  std::vector<std::thread> threads;
  for (int32_t track = 0; track < 3; ++track) {
    // The track is captured by value because the loop variable changes and ends while the thread
    // runs. What is captured by reference outlives the threads, which are joined below.
    threads.emplace_back([&, track] {
      const ZPLiveStreamSpec spec = NanosecondSpec(track, 30.0);
      for (int32_t i = 0; i < kSamples; ++i) {
        // Cycles through 50, 80, ... 230 ms, so the samples vary in latency.
        const int64_t latency = 50'000'000 + (i % 7) * 30'000'000;
        // With i below 1500, track * 1000000 + i never repeats across the three threads.
        CCountedPtr<CBitstreamTagPTS> tag =
            MakeTestTag(UTimeBase::Now() - latency, int64_t{track} * 1'000'000 + i);
        const double emitted = static_cast<double>(UTimeBase::Now());
        tag->GetTracker().SetElement(kTagEventConversionComplete, emitted - 1'000'000);
        tag->GetTracker().SetElement(kTagEventEmitted, emitted);
        governor->TrackDelivered(&track, 1, OneTagList(tag), false);
        // Every fifth sample, 300 of the 1500 on a track, is reported as discarded.
        governor->TrackTagDisposition(
            &track, CCountedPtr<CBitstreamTag>(tag.Get()),
            i % 5 == 0 ? kZPTagDispositionDiscardOther : kZPTagDispositionSuccess, 0, 0, 0);
        if (i % 50 == 0) governor->CheckResyncing(spec, i % 100 == 0);
        (void)governor->GetTagPlaybackTime(CCountedPtr<CBitstreamTag>(tag.Get()));
      }
      --running;
    });
  }
  int32_t saves = 0;
  threads.emplace_back([&] {
    while (running.load() > 0) {
      if (governor->ShouldSaveDatabase()) {
        if (governor->Save() != nullptr) ++saves;
      }
      (void)governor->GetCurrentPresentationDelay();
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Runs after the joins, so no thread can add samples between this call and the counts read
  // below.
  governor->ProcessLatencySamples(true);

  const ZPLatencyStats stats = governor->GetLatencyStats();
  for (int32_t track = 0; track < 3; ++track) {
    EXPECT_EQ(stats.overall[track].count, kSamples) << track;
    const ZPDispositionStats dispositions = governor->GetDispositionStats(true, track);
    int32_t reported = 0;
    // The governor files a DiscardOther under the cause it finds, so only the sum over all
    // dispositions is predictable.
    for (int32_t d = 0; d < kZPDispositionCount; ++d) reported += dispositions.mTotal[d].count;
    EXPECT_EQ(reported, kSamples) << track;
  }
  EXPECT_GT(governor->GetPresentationDelay(), 0);
  EXPECT_NE(governor->Save(), nullptr);
}

}  // namespace
