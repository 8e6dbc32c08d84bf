// kernel_check [--seed N] [--bench] [--unit NAME] [--variants N]: checks
// every build of every kernel unit against its reference (see
// kernel_checker.h); with --bench, times the builds against the references
// instead. Without --seed a random seed is drawn; the seed is always printed
// so a failure can be rerun exactly. --variants sets the inputs drawn per row
// width (4; fewer for a slow run, such as under an emulated processor).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/kernels/convert_base_check.h"
#include "tests/kernels/convert_picture_check.h"
#include "tests/kernels/convert_resample_check.h"
#include "tests/kernels/fast_sync_search_check.h"
#include "tests/kernels/h264_interpolation_check.h"
#include "tests/kernels/h264_deblock_check.h"
#include "tests/kernels/h264_single_cabac_check.h"
#include "tests/kernels/h264_single_cavlc_check.h"
#include "tests/kernels/h264_single_recon_check.h"
#include "tests/kernels/h264_two_pass_check.h"
#include "tests/kernels/kernel_checker.h"
#include "tests/kernels/sound_loops_check.h"
#include "tests/kernels/vocoder_bins_check.h"
#include "tests/kernels/vocoder_transform_check.h"

namespace {

// Returns the exit status instead of exiting, so main can write return Usage(). The 2 keeps a bad
// command line apart from the 1 that main returns for a failed check.
int Usage() {
  std::cerr << "usage: kernel_check [--seed N] [--bench] [--unit NAME] [--variants N]\n";
  return 2;
}

// Reads a whole decimal string; *value is written only on success, so a rejected argument leaves
// the caller's default alone. "12" gives 12, while "12x" is rejected because parsing stops at the
// x and not at the terminator.
bool ParseUnsigned(const char* text, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the result, so "-1" would otherwise arrive as 2^64 -
  // 1.
  if (end == nullptr || *end != '\0' || text[0] == '-') return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kernel_check::CCheckOptions options;
  bool seeded = false;
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // An option that needs a value but comes last fails the i + 1 < argc test, falls through the
    // chain and ends in the usage message.
    if (std::strcmp(arg, "--seed") == 0 && i + 1 < argc) {
      if (!ParseUnsigned(argv[++i], &options.seed)) return Usage();
      seeded = true;
    } else if (std::strcmp(arg, "--unit") == 0 && i + 1 < argc) {
      options.unit = argv[++i];
    } else if (std::strcmp(arg, "--variants") == 0 && i + 1 < argc) {
      uint64_t variants = 0;
      // With 0 variants the case loop would never run and every build would be reported ok. The
      // upper bound also keeps the cast to int32_t lossless.
      if (!ParseUnsigned(argv[++i], &variants) || variants < 1 || variants > 64) return Usage();
      options.variantsPerWidth = int32_t(variants);
    } else if (std::strcmp(arg, "--bench") == 0) {
      bench = true;
    } else {
      return Usage();
    }
  }
  // A separate flag is needed because any seed, 0 included, may be given, and options.seed already
  // starts at 1. Each draw yields 32 bits, so two fill the seed.
  if (!seeded) {
    std::random_device device;
    options.seed = (uint64_t{device()} << 32) | device();
  }

  std::vector<std::unique_ptr<kernel_check::CKernelAdapter>> owned;
  kernel_check::AddFastSyncSearchKernels(&owned);
  kernel_check::AddConvertBaseKernels(&owned);
  kernel_check::AddSoundLoopKernels(&owned);
  kernel_check::AddVocoderTransformKernels(&owned);
  kernel_check::AddVocoderBinKernels(&owned);
  kernel_check::AddConvertPictureKernels(&owned);
  kernel_check::AddConvertResampleKernels(&owned);
  kernel_check::AddConvertRotateKernels(&owned);
  kernel_check::AddH264InterpolationKernels(&owned);
  kernel_check::AddH264DeblockKernels(&owned);
  kernel_check::AddH264SingleCavlcKernels(&owned);
  kernel_check::AddH264SingleReconKernels(&owned);
  kernel_check::AddH264SingleCabacKernels(&owned);
  kernel_check::AddH264TwoPassKernels(&owned);
  // Borrowed pointers: owned must outlive every use of this list.
  std::vector<kernel_check::CKernelAdapter*> adapters;
  // Without this check a mistyped unit name would select no adapter, and the run would end with 0
  // failed and exit status 0.
  bool unitKnown = options.unit.empty();
  for (const auto& adapter : owned) {
    adapters.push_back(adapter.get());
    if (options.unit == adapter->Unit()) unitKnown = true;
  }
  if (!unitKnown) {
    std::cerr << "kernel_check: no kernel unit named " << options.unit << "\n";
    return 2;
  }

  std::cout << "kernel_check: seed " << options.seed << (seeded ? "" : " (random)") << "\n";
  // Timing compares no outputs, so this status says nothing about correctness.
  if (bench) {
    kernel_check::RunKernelBenchmarks(adapters, options, std::cout);
    return 0;
  }
  const kernel_check::CCheckSummary summary =
      kernel_check::RunKernelChecks(adapters, options, std::cout);
  std::cout << "kernel_check: " << summary.checked << " kernel builds checked, " << summary.failed
            << " failed, " << summary.skipped << " skipped; seed " << options.seed << "\n";
  // Skipped builds don't fail the run: a processor without AVX2 can still return 0.
  return summary.failed == 0 ? 0 : 1;
}
