#include "encode/nvenc/nvenc_library.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/system/library_loader.h"
#include "base/testing/recording_logger.h"
#include "encode/nvenc/nvenc_results.h"

namespace {

// The stand-in runtime's controls, through a load of its own (the library
// under test loads the same module, so both see one state).
class CFakeNVENCRuntime {
 public:
  CFakeNVENCRuntime() {
    std::string error;
    mModule = MxLoadLibraryAtPath(TARNIX_FAKE_NVENC_RUNTIME, &error);
    EXPECT_NE(mModule, nullptr) << error;
    Entry<void (*)()>("FakeNVENCReset")();
  }
  ~CFakeNVENCRuntime() {
    Entry<void (*)()>("FakeNVENCReset")();
    MxFreeLibrary(mModule);
  }
  void RefuseWith(NVENCSTATUS status) { Entry<void (*)(NVENCSTATUS)>("FakeNVENCConfigure")(status); }
  std::string Calls() { return Entry<const char* (*)()>("FakeNVENCCalls")(); }

 private:
  template <typename Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(MxFindLibraryEntry(mModule, name));
  }
  MxLibraryHandle mModule = nullptr;
};

class NVENCLibraryTest : public testing::Test {
 protected:
  UlqResult Load(NVidiaVideoLibraryPtr& out, const char* path = TARNIX_FAKE_NVENC_RUNTIME) {
    out.Clear();
    return SafeNew(out, CAbstractFrameLibrary::kOwnedPath, path, logger_);
  }
  std::string Lines() const { return recorder_->Joined(); }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

// Neither this machine nor Wine has the runtime: nothing NVENC is made.
TEST_F(NVENCLibraryTest, AbsentRuntimeIsAnOrdinaryAnswer) {
  if (MxLibraryHandle system = MxLoadSystemLibrary("nvEncodeAPI64.dll"); system != nullptr) {
    MxFreeLibrary(system);
    GTEST_SKIP() << "this machine has an NVENC runtime";
  }
  NVidiaVideoLibraryPtr library;
  EXPECT_EQ(SafeNew(library, logger_), kResultFileNotFound);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(Lines(), "Cannot dynamic-load required library \"nvEncodeAPI64.dll\".\n");
}

TEST_F(NVENCLibraryTest, RuntimeFillsTheListForApi71) {
  CFakeNVENCRuntime runtime;
  NVidiaVideoLibraryPtr library;
  ASSERT_EQ(Load(library), kResultSuccess) << Lines();
  // The runtime saw the list's own version word, not the API's.
  EXPECT_EQ(runtime.Calls(), "NvEncodeAPICreateInstance 71020007\n");
  const NV_ENCODE_API_FUNCTION_LIST& functions = library->Functions();
  EXPECT_EQ(functions.version, 0x71020007u);
  EXPECT_NE(functions.nvEncOpenEncodeSessionEx, nullptr);
  EXPECT_NE(functions.nvEncDestroyEncoder, nullptr);

  EXPECT_TRUE(library->IsKind(kFrameTypeAbstract, kFrameSubtypeNVENC));
  EXPECT_FALSE(library->IsKind(kFrameTypeAbstract, kFrameSubtypeAny));
  EXPECT_FALSE(library->IsKind(kFrameTypeCuda, kFrameSubtypeNVENC));
  EXPECT_FALSE(library->IsKind(kFrameTypeAbstract, kFrameSubtypeDefault));
}

// An older driver refuses API 7.1: its status is the code, and the module is
// unloaded again rather than kept with an empty list.
TEST_F(NVENCLibraryTest, RefusedVersionUnloadsTheRuntime) {
  CFakeNVENCRuntime runtime;
  runtime.RefuseWith(15);
  NVidiaVideoLibraryPtr library;
  EXPECT_EQ(Load(library), static_cast<UlqResult>(0x8BF3000Fu));
  EXPECT_EQ(library, nullptr);
  const std::string path = TARNIX_FAKE_NVENC_RUNTIME;
  EXPECT_EQ(Lines(), "Successfully dynamically-loaded library \"" + path + "\".\n" +
                         "Dynamically-unloaded library \"" + path + "\".\n");
}

TEST_F(NVENCLibraryTest, RuntimeWithoutTheEntryIsNotALibrary) {
  NVidiaVideoLibraryPtr library;
  EXPECT_EQ(Load(library, TARNIX_FAKE_TEST_LIBRARY), kResultCallNotImplemented);
  EXPECT_EQ(library, nullptr);
}

TEST(NVENCResults, CodesAndNames) {
  EXPECT_EQ(MakeNVENCResult(0), kResultSuccess);
  EXPECT_EQ(MakeNVENCResult(18), static_cast<UlqResult>(0x8BF30012u));
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF30012u)),
               "NV_ENC_ERR_ENCODER_BUSY (encoder still busy, must retry)");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF30019u)),
               "NV_ENC_ERR_RESOURCE_NOT_MAPPED (resource was not previously mapped)");
  // Neither a status past the table nor success itself is a named failure.
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF3001Au)), "UnknownError");
  EXPECT_STREQ(ResultName(static_cast<UlqResult>(0x8BF30000u)), "UnknownError");
  // The provider serves its facility only.
  EXPECT_STRNE(ResultName(static_cast<UlqResult>(0x8BF40012u)),
               "NV_ENC_ERR_ENCODER_BUSY (encoder still busy, must retry)");
  EXPECT_STREQ(NVENCStatusName(0), "NV_ENC_SUCCESS (API call returned with no errors)");
  EXPECT_EQ(NVENCStatusName(-1), nullptr);
  EXPECT_EQ(NVENCStatusName(26), nullptr);
}

}  // namespace
