#include "frames/cuda/cuda_library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/cuda/testing/fake_cuda_driver.h"

namespace {

class CudaLibraryTest : public testing::Test {
 protected:
  UlqResult Load(CCudaLibraryPtr& out, const char* path, uint32_t flags = 0, int32_t version = 0) {
    out.Clear();
    return SafeNew(out, CAbstractFrameLibrary::kOwnedPath, path, logger_, flags, version);
  }

  std::string Lines() const { return recorder_->Joined(); }
  std::string Loaded(const char* path) const {
    return std::string("Successfully dynamically-loaded library \"") + path + "\".\n";
  }
  std::string Unloaded(const char* path) const {
    return std::string("Dynamically-unloaded library \"") + path + "\".\n";
  }
  static std::string Initialized(int32_t client, int32_t driver) {
    return "Cuda library successfully initialized, client version = " + std::to_string(client) +
           ", driver version = " + std::to_string(driver) + ".\n";
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

int32_t CountAvailable(const CCudaLibrary& library) {
  int32_t count = 0;
#define COUNT_ENTRY(name, group) count += library.name.IsAvailable() ? 1 : 0;
  TARNIX_CUDA_ENTRY_TABLE(COUNT_ENTRY)
#undef COUNT_ENTRY
  return count;
}

template <class Fn>
void* Address(Fn function) {
  return reinterpret_cast<void*>(function);
}

// Neither this machine nor Wine has the driver: the library-absent path.
TEST_F(CudaLibraryTest, AbsentDriverIsAnOrdinaryAnswer) {
  if (MxLibraryHandle system = MxLoadSystemLibrary("nvcuda.dll"); system != nullptr) {
    MxFreeLibrary(system);
    GTEST_SKIP() << "this machine has a CUDA driver";
  }
  CCudaLibraryPtr library;
  EXPECT_EQ(SafeNew(library, logger_), kResultFileNotFound);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(Lines(), "Cannot dynamic-load required library \"nvcuda.dll\".\n");
  EXPECT_EQ(recorder_->Lines().at(0).level, kLogError);
  recorder_->Clear();

  // The loader set turns it into no library, and tries again on each ask.
  CCudaLibraryLoaderSetPtr set(new CCudaLibraryLoaderSet(logger_));
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->GetCount(), 0);
  const std::string expected =
      "Cannot dynamic-load required library \"nvcuda.dll\".\n"
      "Error -2147024894 (" + std::string(ResultName(kResultFileNotFound)) +
      ") evaluating SafeNew(CCudaLibraryPtr, GetLogger()) at line 1873.\n";
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(recorder_->Lines().at(1).level, kLogWarning);
}

TEST_F(CudaLibraryTest, FullDriverResolvesEveryEntryWithItsVariants) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  CCudaLibraryPtr library;
  ASSERT_EQ(Load(library, driver.Path(), 0x5A), kResultSuccess) << Lines();
  EXPECT_EQ(driver.LastInitFlags(), 0x5Au);
  EXPECT_EQ(library->GetClientApiVersion(), 4000);
  EXPECT_EQ(library->GetDriverVersion(), 4000);
  EXPECT_EQ(Lines(), Loaded(driver.Path()) + Initialized(4000, 4000));
  EXPECT_EQ(CountAvailable(*library), 150);

  // A "_v2" entry: Get prefers the variant; contexts choose by API version.
  const auto& create = library->cuCtxCreate;
  EXPECT_EQ(Address(create.GetPlain()), driver.Export("cuCtxCreate"));
  EXPECT_EQ(Address(create.GetV2()), driver.Export("cuCtxCreate_v2"));
  EXPECT_EQ(Address(create.Get()), driver.Export("cuCtxCreate_v2"));
  EXPECT_EQ(Address(create.GetForApiVersion(3010)), driver.Export("cuCtxCreate"));
  EXPECT_EQ(Address(create.GetForApiVersion(3020)), driver.Export("cuCtxCreate_v2"));
  EXPECT_EQ(Address(create.GetForApiVersion(4000)), driver.Export("cuCtxCreate_v2"));
  // Entries without a variant give their one function for every version.
  EXPECT_EQ(library->cuLaunchKernel.GetV2(), nullptr);
  EXPECT_EQ(Address(library->cuLaunchKernel.GetForApiVersion(3010)),
            driver.Export("cuLaunchKernel"));
  EXPECT_EQ(Address(library->cuGraphicsResourceGetMappedPointer.Get()),
            driver.Export("cuGraphicsResourceGetMappedPointer_v2"));

  const std::vector<std::pair<CAbstractFrameSubtype, bool>> kinds = {
      {kFrameSubtypeAny, false},           {kFrameSubtypeDefault, true},
      {kFrameSubtypeCudaD3D9Aliased, true}, {kFrameSubtypeCudaD3D11Aliased, true},
      {kFrameSubtypeCudaHostMapAliased, true}, {kFrameSubtypeAMFD3D9Aliased, false}};
  for (const auto& [subtype, served] : kinds) {
    EXPECT_EQ(library->IsKind(kFrameTypeCuda, subtype), served) << subtype;
  }
  EXPECT_FALSE(library->IsKind(kFrameTypeAMF, kFrameSubtypeDefault));

  recorder_->Clear();
  library.Clear();
  EXPECT_EQ(Lines(), Unloaded(driver.Path()));
}

TEST_F(CudaLibraryTest, OlderClientApiLooksUpNoVariants) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  CCudaLibraryPtr library;
  ASSERT_EQ(Load(library, driver.Path(), 0, 3010), kResultSuccess) << Lines();
  EXPECT_EQ(library->GetClientApiVersion(), 3010);
  EXPECT_EQ(Lines(), Loaded(driver.Path()) + Initialized(3010, 4000));
  EXPECT_EQ(library->cuCtxCreate.GetV2(), nullptr);
  EXPECT_EQ(Address(library->cuCtxCreate.Get()), driver.Export("cuCtxCreate"));
  EXPECT_EQ(Address(library->cuGraphicsResourceGetMappedPointer.Get()),
            driver.Export("cuGraphicsResourceGetMappedPointer"));
  EXPECT_TRUE(library->cuCtxGetApiVersion.IsAvailable());        // threshold 2000
  EXPECT_FALSE(library->cuD3D11GetDirect3DDevice.IsAvailable());  // threshold 4000
  EXPECT_EQ(library->cuD3D11GetDirect3DDevice.GetThreshold(), 4000);
  EXPECT_EQ(CountAvailable(*library), 150 - 4);  // the four of API 4.0
}

// Entries of later drivers stay empty, silently; a call through one fails
// with CUDA_ERROR_NOT_FOUND instead of jumping to null.
TEST_F(CudaLibraryTest, OlderDriverLeavesLaterEntriesEmpty) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  driver.Configure(0, 0, 3010);
  CCudaLibraryPtr library;
  ASSERT_EQ(Load(library, driver.Path()), kResultSuccess) << Lines();
  EXPECT_EQ(Lines(), Loaded(driver.Path()) + Initialized(4000, 3010));
  EXPECT_TRUE(library->cuCtxSetLimit.IsAvailable());      // driver 3.1
  EXPECT_FALSE(library->cuCtxGetCurrent.IsAvailable());   // driver 4.0
  EXPECT_FALSE(library->cuMemHostRegister.IsAvailable());
  EXPECT_FALSE(library->cuD3D9CtxCreateOnDevice.IsAvailable());
  EXPECT_EQ(CountAvailable(*library), 150 - 7 - 4);
  CUcontext context = nullptr;
  EXPECT_EQ(library->cuCtxGetCurrent.Get()(&context), kCudaErrorNotFound);
  EXPECT_EQ(library->cuCtxGetCurrent.GetForApiVersion(4000)(&context), kCudaErrorNotFound);
}

TEST_F(CudaLibraryTest, LegacyDriverLoadsWithPlainEntries) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_LEGACY);
  CCudaLibraryPtr library;
  ASSERT_EQ(Load(library, driver.Path()), kResultSuccess) << Lines();
  EXPECT_EQ(library->GetDriverVersion(), 1000);
  EXPECT_EQ(Address(library->cuCtxCreate.Get()), driver.Export("cuCtxCreate"));
  EXPECT_EQ(library->cuCtxCreate.GetV2(), nullptr);
  EXPECT_FALSE(library->cuGraphicsResourceGetMappedPointer.IsAvailable());  // driver 3.0
  EXPECT_FALSE(library->cuCtxGetApiVersion.IsAvailable());                  // driver 2.0
  EXPECT_EQ(CountAvailable(*library), 54 + 40 + 17);  // every-driver and optional Direct3D 9

  // One warning for the version query, then (entries resolve after the
  // driver started) one per missing variant; the entries of later drivers
  // are not looked up at all.
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u + 1u + 1u + 40u) << Lines();
  const std::string path = driver.Path();
  EXPECT_EQ(lines[1].text, "Cannot find optional function \"cuDriverGetVersion\" in "
                           "dynamically-loaded library \"" + path + "\", proceeding without it.");
  EXPECT_EQ(lines[2].text + "\n", Initialized(4000, 1000));
  EXPECT_EQ(lines[3].text, "Cannot find optional function \"cuDeviceTotalMem_v2\" in "
                           "dynamically-loaded library \"" + path + "\", proceeding without it.");
  EXPECT_EQ(lines[4].text, "Cannot find optional function \"cuCtxCreate_v2\" in "
                           "dynamically-loaded library \"" + path + "\", proceeding without it.");
  for (size_t i = 3; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, kLogWarning) << lines[i].text;
    EXPECT_NE(lines[i].text.find("_v2\""), std::string::npos) << lines[i].text;
  }
}

TEST_F(CudaLibraryTest, MissingRequiredEntryStopsTheLoad) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_PARTIAL);
  CCudaLibraryPtr library;
  EXPECT_EQ(Load(library, driver.Path()), kResultCallNotImplemented);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(Lines(), Loaded(driver.Path()) + Initialized(4000, 4000) +
                         "Cannot find required function \"cuCtxGetCurrent\" in "
                         "dynamically-loaded library \"" + driver.Path() + "\".\n" +
                         Unloaded(driver.Path()));
  EXPECT_EQ(recorder_->Lines().at(2).level, kLogError);

  // A driver too old to have it loads without it.
  recorder_->Clear();
  driver.Configure(0, 0, 3020);
  ASSERT_EQ(Load(library, driver.Path()), kResultSuccess) << Lines();
  EXPECT_FALSE(library->cuCtxGetCurrent.IsAvailable());

  // A library without cuInit is no driver.
  library.Clear();
  recorder_->Clear();
  EXPECT_EQ(Load(library, TARNIX_FAKE_TEST_LIBRARY), kResultCallNotImplemented);
  EXPECT_EQ(Lines(), Loaded(TARNIX_FAKE_TEST_LIBRARY) +
                         "Cannot find required function \"cuInit\" in dynamically-loaded "
                         "library \"" + std::string(TARNIX_FAKE_TEST_LIBRARY) + "\".\n" +
                         Unloaded(TARNIX_FAKE_TEST_LIBRARY));
}

TEST_F(CudaLibraryTest, FailedInitialisationIsLoggedAndThrown) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  const struct {
    int32_t initResult;
    int32_t versionResult;
    UlqResult expected;
    std::string line;
  } kCases[] = {
      {100, 0, static_cast<UlqResult>(0x8BF40064u),
       "Cuda error 100 (CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected by the "
       "installed driver)) initializing library.\n"},
      {0, 999, static_cast<UlqResult>(0x8BF403E7u),
       "Cuda error 999 (CUDA_ERROR_UNKNOWN (unknown internal error)) getting driver version.\n"},
      {250, 0, static_cast<UlqResult>(0x8BF400FAu),
       "Cuda error 250 (<unknown>) initializing library.\n"},
  };
  for (const auto& c : kCases) {
    recorder_->Clear();
    driver.Configure(c.initResult, c.versionResult, 4000);
    CCudaLibraryPtr library;
    EXPECT_EQ(Load(library, driver.Path()), c.expected) << c.line;
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(Lines(), Loaded(driver.Path()) + c.line + Unloaded(driver.Path()));
    EXPECT_EQ(recorder_->Lines().at(1).level, kLogWarning);
  }
}

// A loader set whose driver is the stand-in.
class CFakeCudaLoaderSet : public CCudaLibraryLoaderSet {
 public:
  CFakeCudaLoaderSet(const char* path, const CRelayLoggerPtr& logger)
      : CAbstractLibraryLoaderSet(logger), CCudaLibraryLoaderSet(logger), mPath(path) {}

 protected:
  UlqResult CreateLibrary(CCudaLibraryPtr& library) override {
    return SafeNew(library, CAbstractFrameLibrary::kOwnedPath, mPath, GetLogger(), uint32_t{0},
                   int32_t{0});
  }

 private:
  const char* mPath;
};

TEST_F(CudaLibraryTest, LoaderSetLoadsCudaKindsOnce) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  CCountedPtr<CFakeCudaLoaderSet> set(new CFakeCudaLoaderSet(driver.Path(), logger_));
  CAbstractFrameLibraryPtr first = set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault);
  ASSERT_NE(first, nullptr) << Lines();
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeCudaD3D11Aliased), first);
  EXPECT_EQ(set->GetCount(), 1);
  // IsKind refuses AnySubtype, so each such ask loads another library.
  CAbstractFrameLibraryPtr any = set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeAny);
  ASSERT_NE(any, nullptr);
  EXPECT_NE(any, first);
  EXPECT_EQ(set->GetCount(), 2);

  // Other kinds go to the base set.
  recorder_->Clear();
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(Lines(), "Cannot load new frame library of type AMF / Default (7 / 1).\n");

  // A driver that fails to start leaves the set without a library.
  recorder_->Clear();
  driver.Configure(100, 0, 4000);
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeAny), nullptr);
  EXPECT_EQ(set->GetCount(), 2);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 4u) << Lines();
  EXPECT_EQ(lines[3].text, "Error " + std::to_string(MakeCudaResult(100)) + " (" +
                               std::string(CudaResultName(100)) +
                               ") evaluating SafeNew(CCudaLibraryPtr, GetLogger()) at line 1873.");
  EXPECT_EQ(lines[3].level, kLogWarning);
}

TEST_F(CudaLibraryTest, DeviceQueries) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  CCudaLibraryPtr library;
  ASSERT_EQ(Load(library, driver.Path()), kResultSuccess) << Lines();
  recorder_->Clear();

  driver.SetDevices(5, 0);
  EXPECT_EQ(library->GetDeviceCount(), 5);
  const struct {
    int32_t major, minor, result;
    bool capable;
  } kDevices[] = {{3, 0, 0, true}, {3, 5, 0, true}, {2, 1, 0, false}, {8, 6, 0, true},
                  {7, 0, 101, false}};
  for (int32_t i = 0; i < 5; ++i) {
    driver.SetCapability(i, kDevices[i].major, kDevices[i].minor, kDevices[i].result);
  }
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(library->IsDeviceCapable(i), kDevices[i].capable) << i;
  EXPECT_FALSE(library->IsDeviceCapable(5));  // no such device
  EXPECT_EQ(Lines(), "");

  driver.SetDevices(5, 3);
  EXPECT_EQ(library->GetDeviceCount(), 0);
  EXPECT_EQ(Lines(),
            "Cuda error 3 (" + std::string(CudaResultName(3)) + ") obtaining device count.\n");
  EXPECT_EQ(recorder_->Lines().at(0).level, kLogError);
}

}  // namespace
