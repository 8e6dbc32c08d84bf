// The kernel dispatch of every SIMD kernel unit the service links, as the
// engine leaves it and as a program that never built an engine has it: on a
// processor without AVX2 (with or without AVX) every unit hands out its
// SSE2-SSE4.2 build (build 3), with AVX2 its AVX/AVX2 build (build 2). A
// build the processor cannot run is never handed out, whatever a unit
// prefers: the struct-size reports of the decoder's units included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_loop_dispatch.h"
#include "base/system/cpu_features.h"
#include "base/system/kernel_unit_list.h"
#include "convert/converter_function_set.h"
#include "convert/converter_table.h"
#include "convert/plane_scan_kernels.h"
#include "h264/blitter/d2idurori_kernel_tables.h"
#include "h264/blitter/d2idurori_struct_check.h"
#include "codec/fast_sync_search.h"
#include "h264/kernels/back/back_kernels.h"
#include "h264/kernels/deblock_kernels.h"
#include "h264/kernels/front/front_kernels.h"
#include "h264/kernels/interpolation_kernels.h"
#include "h264/kernels/single/single_state.h"

namespace {

// Stand-ins for the parse and reconstruction units, which have no kernels of
// their own yet: one function per build, so the build handed out shows.

template <class Fn>
void ExpectBuild(const TKernelBuildRecord<Fn>& record, Fn chosen, int32_t expected, const std::string& what) {
  EXPECT_EQ(KernelBuildOf(record, chosen), expected) << what;
}

// Every unit's dispatch, each of its records.
void ExpectEveryUnitRuns(int32_t build) {
  for (int32_t r = 0; r < 8; ++r) {
    ExpectBuild(H2SingleKernelTable[r], D2IduroriChooseSingleKernel(r), build, "H2_SINGLE record " + std::to_string(r));
  }
  for (int32_t r = 0; r < kD2KernelRecords; ++r) {
    ExpectBuild(H2FrontKernelTable[r], D2IduroriChooseFrontKernel(r), build, "H2_FRONT record " + std::to_string(r));
  }
  for (int32_t r = 0; r < kD2KernelRecords; ++r) {
    ExpectBuild(H2BackKernelTable[r], D2IduroriChooseBackKernel(r), build, "H2_BACK record " + std::to_string(r));
  }
  ExpectBuild(H2DeblockKernelTable[0], D2IduroriChooseDeblockKernel(), build, "H2_DEBLOCK");
  for (int32_t unit : {kD2FrontUnit, kD2BackUnit, kD2SingleUnit, kD2DeblockUnit}) {
    TKernelBuildRecord<D2IduroriStructReport> reports;
    for (int32_t b = 0; b < 4; ++b) reports.builds[b] = D2IduroriBuildRecord(unit).structReport[b];
    ExpectBuild(reports, D2IduroriChooseStructReport(unit), build,
                std::string("struct-size report of ") + D2IduroriUnitName(unit));
  }
  for (int32_t r = 0; r < H2_LOWPASSPRED::kLumaRecords; ++r) {
    ExpectBuild(H2LumaInterpolationTable[r], H2_LOWPASSPRED::ChooseLuma(r), build,
                "H2_LOWPASSPRED luma " + std::to_string(r));
  }
  for (int32_t r = 0; r < H2_LOWPASSPRED::kChromaRecords; ++r) {
    ExpectBuild(H2ChromaInterpolationTable[r], H2_LOWPASSPRED::ChooseChroma(r), build,
                "H2_LOWPASSPRED chroma " + std::to_string(r));
  }

  using UFASTSYNCSEARCH::ScanKernel;
  const TKernelBuildRecord<ScanKernel> scans[] = {
      {{nullptr, nullptr, UFASTSYNCSEARCH::build2::ScanStartCode, UFASTSYNCSEARCH::build3::ScanStartCode}},
      {{nullptr, nullptr, UFASTSYNCSEARCH::build2::ScanStartOrEscape, UFASTSYNCSEARCH::build3::ScanStartOrEscape}},
      {{nullptr, nullptr, UFASTSYNCSEARCH::build2::ScanEscapeSite, UFASTSYNCSEARCH::build3::ScanEscapeSite}},
      {{nullptr, nullptr, UFASTSYNCSEARCH::build2::Scan3ByteCode, UFASTSYNCSEARCH::build3::Scan3ByteCode}},
      {{nullptr, nullptr, UFASTSYNCSEARCH::build2::Scan4ByteCode, UFASTSYNCSEARCH::build3::Scan4ByteCode}},
  };
  for (int32_t r = UFASTSYNCSEARCH::kRecordStartCode; r <= UFASTSYNCSEARCH::kRecord4ByteCode; ++r) {
    ExpectBuild(scans[r], UFASTSYNCSEARCH::GetKernel(r, -1), build, "UFASTSYNCSEARCH record " + std::to_string(r));
  }
  EXPECT_EQ(UFASTSYNCSEARCH::ChosenBuild(-1), build) << "UFASTSYNCSEARCH unit check";

  // The converter's table functions through its pick, the plain functions
  // compiled once for any processor (one function in both slots) included.
  const auto expectFunction = [build](const MDConverterFunction& f) {
    if (f.builds.builds[2] == nullptr && f.builds.builds[3] == nullptr) return;
    // The other processor family's placeholders are no build's kernels: no
    // processor here ever gets one handed out.
    if (f.kind == kConverterKindNEON) return;
    const MDConverterKernel picked = MDBasicConverterSet::PickBestFunction(f, CRelayLoggerPtr(), -1, 0);
    if (f.builds.builds[2] == f.builds.builds[3]) {
      EXPECT_EQ(picked, f.builds.builds[3]) << f.name;
    } else {
      ExpectBuild(f.builds, picked, build, f.name);
    }
  };
  for (int32_t row = 0; row < kConverterTableRows; ++row) {
    for (const MDConverterFunction& f : GetConverterTable()[row].functions) expectFunction(f);
  }
  for (int32_t e = 0; e < kIdentityEntries; ++e) expectFunction(GetConverterIdentityTable()[e]);
  ExpectBuild(PlaneChecksumKernel(), PickPlaneScanBuild(PlaneChecksumKernel()), build, "checksum");
  ExpectBuild(PlaneHistogramKernel(), PickPlaneScanBuild(PlaneHistogramKernel()), build, "histogram");

  for (int32_t r = 0; r < kSoundLoopRecordCount; ++r) {
    ExpectBuild(SoundLoopRecord(r), FindSoundLoopKernel(r, -1), build, "USOUNDLOOPS record " + std::to_string(r));
  }
}

constexpr const char* kServiceUnits[] = {"H2_SINGLE",        "H2_FRONT",           "H2_BACK",
                                         "H2_DEBLOCK",       "H2_LOWPASSPRED",     "MDCONVERTER_BASE",
                                         "MDCONVERTER_RESAMPLE", "MDCONVERTER_ROTATE", "UFASTSYNCSEARCH",
                                         "USOUNDLOOPS"};

// The converter keeps per build a status word of its own, set at its first
// use from what the processor runs: it follows a forced word only when asked.
void RefreshConverterStatusWords() {
  for (int32_t unit = 0; unit < 3; ++unit) {
    for (int32_t build = 2; build < 4; ++build) SetConverterBuildStatusForTesting(unit, build, -1);
  }
}

class KernelDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the first blitter installs before its check.
    H2DEBLOCK::InstallStructReports();
    H2SINGLE::InstallStructReports();
    H2FRONT::InstallStructReports();
    H2BACK::InstallStructReports();
  }
  void TearDown() override {
    CCPUFeatureWord::ResetForTesting();
    RefreshConverterStatusWords();
    ApplyKernelBuildPolicy(true);  // every unit back at its start-up build 2
  }
};

TEST_F(KernelDispatchTest, EveryUnitRunsTheBuildOfTheProcessorsInstructionSets) {
  const uint32_t kAVX = 1u << kFeatureAVX, kAVX2 = 1u << kFeatureAVX2;
  const struct {
    const char* processor;
    uint32_t avx;
    int32_t build;
  } cases[] = {
      {"SSE4.2, no AVX (Westmere)", 0, 3},
      {"AVX, no AVX2 (Sandy Bridge)", kAVX, 3},
      {"AVX2 (Haswell)", kAVX | kAVX2, 2},
  };
  for (const auto& c : cases) {
    CCPUFeatureWord word = CCPUFeatureWord::ReadLive();
    word.word = (word.word & ~(kAVX | kAVX2)) | KernelBuildFeatures(3) | c.avx;
    CCPUFeatureWord::OverrideForTesting(word);
    RefreshConverterStatusWords();
    {
      SCOPED_TRACE(std::string(c.processor) + ", every unit preferring build 2 as at start-up");
      ApplyKernelBuildPolicy(true);
      ExpectEveryUnitRuns(c.build);
    }
    {
      SCOPED_TRACE(std::string(c.processor) + ", after the engine's build policy");
      ApplyKernelBuildPolicy();
      // The policy reaches a unit only through its registration.
      const std::vector<CKernelUnitPreference> units = KernelUnitSnapshot();
      for (const char* name : kServiceUnits) {
        const auto unit = std::find_if(units.begin(), units.end(), [name](const CKernelUnitPreference& u) {
          return u.name != nullptr && std::strcmp(u.name, name) == 0;
        });
        ASSERT_NE(unit, units.end()) << name << " is not a registered kernel unit";
        EXPECT_EQ(unit->preferred, c.build) << name;
      }
      ExpectEveryUnitRuns(c.build);
    }
  }
}

}  // namespace
