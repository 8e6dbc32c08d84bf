// Every record of both builds of the sound loop unit against its plain
// model (audio/sound_loop_reference.h) on seeded random jobs: frame counts
// 0-40 and a long block, misaligned buffers, every channel count, format,
// ramp, mix and limiter variant, guard bytes around every written buffer.
// The kernel checker does the same through the dispatch; this test runs in
// the Windows build too.
#include <gtest/gtest.h>

#include "audio/kernels/sound_loop_kernels.h"
#include "audio/testing/sound_loop_cases.h"
#include "base/system/cpu_features.h"

namespace {

const SoundLoopKernel* BuildTable(int32_t build) {
  return USOUNDLOOPS::RecordTable(build);
}

class SoundLoopBuilds : public ::testing::TestWithParam<int32_t> {};

TEST_P(SoundLoopBuilds, ExhaustiveEveryRecordEqualsItsModel) {
  const int32_t build = GetParam();
  if ((RunnableKernelBuilds() & (1u << build)) == 0) GTEST_SKIP() << "this processor cannot run build " << build;
  const SoundLoopKernel* table = BuildTable(build);
  int32_t failures = 0;
  for (int32_t record = 0; record < kSoundLoopRecordCount && failures < 10; ++record) {
    ASSERT_NE(table[record], nullptr) << "record " << record;
    for (int32_t count = 0; count <= 41 && failures < 10; ++count) {
      const int32_t frames = count <= 40 ? count : 1000 + record % 37;  // and one long block
      for (int32_t variant = 0; variant < 4; ++variant) {
        const uint64_t seed = 0x50554E44ull * 1000003u + uint64_t(record) * 7919u + uint64_t(count) * 131u + variant;
        CSoundLoopCase job(record, frames, seed, variant);
        const CSoundLoopCase::CRun want = job.RunReference(build);
        CSoundLoopCase::CRun got = job.Run(table[record]);
        const std::string problem = job.Compare(want, &got);
        if (!problem.empty()) {
          ADD_FAILURE() << "build " << build << ", " << job.Describe() << ": " << problem;
          ++failures;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, SoundLoopBuilds, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Build" + std::to_string(info.param);
                         });

}  // namespace
