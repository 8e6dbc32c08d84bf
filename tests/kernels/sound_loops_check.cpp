// The sound loop records under the kernel checker: each record, reached
// through the unit's dispatch, against its plain model on the random jobs
// of audio/testing/sound_loop_cases.h. Width w is a job of w - 1 frames (0
// to 66) and the extra widths long blocks; the variants cycle through
// layouts, channel counts and edge inputs. Every buffer, guards included,
// and the parameter record must come out as the model's; only samples the
// vector classes' soft limiter changed may differ, within the bound of the
// approximate reciprocal.
#include "tests/kernels/sound_loops_check.h"

#include <cstring>
#include <string>

#include "audio/sound_loop_dispatch.h"
#include "audio/testing/sound_loop_cases.h"
#include "base/system/cpu_features.h"

namespace kernel_check {
namespace {

class CSoundLoopAdapter : public CKernelAdapter {
 public:
  explicit CSoundLoopAdapter(int32_t record) : record_(record), name_("record " + std::to_string(record)) {}

  const char* Unit() const override { return "USOUNDLOOPS"; }
  const char* Name() const override { return name_.c_str(); }
  uint32_t Builds() const override { return kVectorBuildBits; }
  CKernelUnitPreference* Preference() const override { return &SoundLoopPreference(); }
  int32_t DispatchedBuild() const override { return ChosenBuild(); }

  std::vector<int32_t> ExtraWidths(CCheckRandom& rng) const override {
    return {1 + 1000 + rng.Below(600), 1 + 4096};
  }

  void MakeInputs(CCheckRandom& rng, int32_t width, int32_t variant) override {
    job_ = std::make_unique<CSoundLoopCase>(record_, width - 1, rng.Next64(), variant < 0 ? 0 : variant % 4);
  }

  std::vector<const CGuardedRows*> Inputs() const override { return {}; }  // each run starts from copies

  void Run(int32_t build, CKernelOutput* out) override {
    CSoundLoopCase::CRun run;
    if (build < 0) {
      run = job_->RunReference(ChosenBuild());
    } else {
      run = job_->Run(FindSoundLoopKernel(record_, -1));
      const CSoundLoopCase::CRun model = job_->RunReference(ChosenBuild());
      job_->Compare(model, &run);  // takes the limiter's approximation back to the model's bytes
    }
    run.memory.push_back(run.pars);
    out->buffers.resize(run.memory.size());
    for (size_t i = 0; i < run.memory.size(); ++i) {
      CGuardedRows& rows = out->buffers[i];
      const int32_t bytes = static_cast<int32_t>(run.memory[i].size());
      rows.Reset(1, bytes, bytes, 0);
      if (bytes > 0) std::memcpy(rows.Row(0), run.memory[i].data(), size_t(bytes));
    }
  }

  int32_t BenchWidth() const override { return 1 + 1024; }

 private:
  // The build the dispatch takes under the current feature word.
  int32_t ChosenBuild() const { return KernelBuildOf(SoundLoopRecord(record_), FindSoundLoopKernel(record_, -1)); }

  int32_t record_;
  std::string name_;
  std::unique_ptr<CSoundLoopCase> job_;
};

}  // namespace

void AddSoundLoopKernels(std::vector<std::unique_ptr<CKernelAdapter>>* adapters) {
  for (int32_t record = 0; record < kSoundLoopRecordCount; ++record) {
    adapters->push_back(std::make_unique<CSoundLoopAdapter>(record));
  }
}

}  // namespace kernel_check
