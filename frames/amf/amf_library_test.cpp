#include "frames/amf/amf_library.h"

#include <gtest/gtest.h>

#include <string>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/amf/amf_results.h"

namespace {

// The stand-in runtime's controls, through a load of its own.
class CFakeAMFRuntime {
 public:
  CFakeAMFRuntime() {
    std::string error;
    mModule = MxLoadLibraryAtPath(TARNIX_FAKE_AMF_RUNTIME, &error);
    EXPECT_NE(mModule, nullptr) << error;
    Configure(0, 0, MakeAMFVersion(1, 4, 9, 0), false);
  }
  ~CFakeAMFRuntime() { MxFreeLibrary(mModule); }

  void Configure(int32_t queryResult, int32_t initResult, uint64_t installed, bool nullFactory) {
    reinterpret_cast<void (*)(int32_t, int32_t, uint64_t, bool)>(
        MxFindLibraryEntry(mModule, "FakeAMFConfigure"))(queryResult, initResult, installed,
                                                         nullFactory);
  }
  uint64_t InitVersion() {
    return reinterpret_cast<uint64_t (*)()>(MxFindLibraryEntry(mModule, "FakeAMFInitVersion"))();
  }
  std::wstring LastComponentId() {
    return reinterpret_cast<const wchar_t* (*)()>(
        MxFindLibraryEntry(mModule, "FakeAMFLastComponentId"))();
  }

 private:
  MxLibraryHandle mModule = nullptr;
};

class AMFLibraryTest : public testing::Test {
 protected:
  UlqResult Load(CAMFLibraryPtr& out, const char* path = TARNIX_FAKE_AMF_RUNTIME) {
    out.Clear();
    return SafeNew(out, CAbstractFrameLibrary::kOwnedPath, path, logger_);
  }
  std::string Lines() const { return recorder_->Joined(); }
  static std::string Loaded(const std::string& path) {
    return "Successfully dynamically-loaded library \"" + path + "\".\n";
  }
  static std::string Unloaded(const std::string& path) {
    return "Dynamically-unloaded library \"" + path + "\".\n";
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

// Neither this machine nor Wine has the runtime: the library-absent path.
TEST_F(AMFLibraryTest, AbsentRuntimeIsAnOrdinaryAnswer) {
  if (MxLibraryHandle system = MxLoadSystemLibrary("amfrt64.dll"); system != nullptr) {
    MxFreeLibrary(system);
    GTEST_SKIP() << "this machine has an AMF runtime";
  }
  CAMFLibraryPtr library;
  EXPECT_EQ(SafeNew(library, logger_), kResultFileNotFound);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(Lines(), "Cannot dynamic-load required library \"amfrt64.dll\".\n");
  EXPECT_EQ(recorder_->Lines().at(0).level, kLogError);
}

TEST_F(AMFLibraryTest, RuntimeInitialisesForTheBuiltVersion) {
  CFakeAMFRuntime runtime;
  CAMFLibraryPtr library;
  ASSERT_EQ(Load(library), kResultSuccess) << Lines();
  EXPECT_EQ(runtime.InitVersion(), 0x0001000400000000u);
  EXPECT_EQ(library->GetInstalledVersion(), MakeAMFVersion(1, 4, 9, 0));
  EXPECT_NE(library->GetFactory(), nullptr);
  EXPECT_EQ(Lines(), Loaded(TARNIX_FAKE_AMF_RUNTIME) +
                         "AMF version: Built for 1.4.0.0, 1.4.9.0 is installed.\n"
                         "AMF library successfully initialized.\n");
  for (const auto& line : recorder_->Lines()) EXPECT_EQ(line.level, kLogInfo);
  EXPECT_EQ(recorder_->Lines().at(1).function, "CAMFLibrary::CAMFLibrary");

  EXPECT_TRUE(library->IsKind(kFrameTypeAMF, kFrameSubtypeDefault));
  EXPECT_TRUE(library->IsKind(kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased));
  EXPECT_TRUE(library->IsKind(kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased));
  EXPECT_FALSE(library->IsKind(kFrameTypeAMF, kFrameSubtypeAny));
  EXPECT_FALSE(library->IsKind(kFrameTypeCuda, kFrameSubtypeDefault));

  // The factory's operations pass through with their raw results.
  amf::AMFContext* context = nullptr;
  EXPECT_EQ(library->CreateContext(&context), kAMFOk);
  ASSERT_NE(context, nullptr);
  amf::AMFComponent* component = nullptr;
  EXPECT_EQ(library->CreateComponent(context, L"AMFVideoEncoderVCE_AVC", &component), 36);
  EXPECT_EQ(runtime.LastComponentId(), L"AMFVideoEncoderVCE_AVC");

  recorder_->Clear();
  library.Clear();
  EXPECT_EQ(Lines(), Unloaded(TARNIX_FAKE_AMF_RUNTIME));
}

// An older runtime is only reported; what it answers to AMFInit decides.
TEST_F(AMFLibraryTest, FailedInitialisationIsLoggedAndThrown) {
  CFakeAMFRuntime runtime;
  const std::string built = "AMF version: Built for 1.4.0.0, 1.3.0.5 is installed.\n";
  const struct {
    int32_t queryResult, initResult;
    bool nullFactory;
    UlqResult expected;
    std::string lines;
  } kCases[] = {
      {0, 0, false, kResultSuccess, built + "AMF library successfully initialized.\n"},
      {0, 10, false, static_cast<UlqResult>(0x8BF6000Au),
       built + "Cannot initialize AMF library - AMF error 10 (AMF_NOT_SUPPORTED)\n"},
      {1, 0, false, static_cast<UlqResult>(0x8BF60001u),
       "Cannot initialize AMF library - AMF error 1 (AMF_FAIL)\n"},
      {0, 77, false, static_cast<UlqResult>(0x8BF6004Du),
       built + "Cannot initialize AMF library - AMF error 77 (unknown)\n"},
      // Success without a factory could serve no call: it is a failure.
      {0, 0, true, static_cast<UlqResult>(0x8BF60001u),
       built + "Cannot initialize AMF library - AMF error 1 (AMF_FAIL)\n"},
  };
  for (const auto& c : kCases) {
    recorder_->Clear();
    runtime.Configure(c.queryResult, c.initResult, MakeAMFVersion(1, 3, 0, 5), c.nullFactory);
    CAMFLibraryPtr library;
    EXPECT_EQ(Load(library), c.expected) << c.lines;
    EXPECT_EQ(runtime.InitVersion(), c.queryResult == 0 ? kAMFBuiltVersion : 0u);
    library.Clear();
    // The module is unloaded in every case: with the library or as the
    // construction fails.
    EXPECT_EQ(Lines(), Loaded(TARNIX_FAKE_AMF_RUNTIME) + c.lines + Unloaded(TARNIX_FAKE_AMF_RUNTIME));
    if (c.expected != kResultSuccess) {
      EXPECT_EQ(recorder_->Lines().at(recorder_->Count() - 2).level, kLogError);
    }
  }
}

TEST_F(AMFLibraryTest, MissingEntryPointStopsTheLoad) {
  CAMFLibraryPtr library;
  EXPECT_EQ(Load(library, TARNIX_FAKE_TEST_LIBRARY), kResultCallNotImplemented);
  const std::string path = TARNIX_FAKE_TEST_LIBRARY;
  EXPECT_EQ(Lines(), Loaded(path) + "Cannot find required function \"AMFInit\" in "
                                    "dynamically-loaded library \"" + path + "\".\n" +
                         Unloaded(path));
}

}  // namespace
