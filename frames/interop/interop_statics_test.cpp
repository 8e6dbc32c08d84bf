#include "frames/interop/interop_statics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "atoms/core/ser_atom.h"
#include "atoms/testing/atom_vectors.h"
#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "encode/nvenc/nvenc_encoder.h"
#include "frames/amf/amf_conversion.h"
#include "frames/amf/ati_adapter_id.h"
#include "frames/amf/ati_driver_detection.h"
#include "frames/amf/testing/fake_amf_runtime.h"
#include "frames/convert/abstract_frame_conversion_node.h"
#include "frames/abstract_frame_device_set.h"
#include "frames/abstract_library_loader_set.h"
#include "frames/cuda/cuda_adapter_id.h"
#include "frames/cuda/cuda_frame_device.h"
#include "frames/cuda/testing/fake_cuda_driver.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d11_frame_atoms.h"
#include "frames/dxva/dxva_library.h"
#include "frames/frame_spec_atoms.h"
#include "frames/interop/common/app_wide_storage.h"
#include "frames/interop/common/interop_routes.h"
#include "frames/interop/interop_adapter_ids.h"
#include "frames/interop/interop_library_loader_set.h"
#include "frames/interop/interop_signatures.h"
#include "frames/interop/interop_spawning_device_set.h"

namespace {

using atom_test::ThrownCode;
using CRecorderPtr = CCountedPtr<CRecordingLogger>;

bool Logged(const CRecordingLogger& logger, LogLevel level, const std::string& text) {
  for (const CRecordedLine& line : logger.Lines())
    if (line.level == level && line.text.find(text) != std::string::npos) return true;
  return false;
}

int32_t CountLogged(const CRecordingLogger& logger, const std::string& text) {
  int32_t count = 0;
  for (const CRecordedLine& line : logger.Lines()) count += line.text.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// Every test starts and ends with no live statics or hub.
class InteropStaticsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TSingletonAppWideStorage<UInteropHub>::State(), kAppWideStorageEmpty);
    ASSERT_EQ(TSingletonAppWideStorage<UInteropStatics>::State(), kAppWideStorageEmpty);
  }
  void TearDown() override {
    SetProcessHubGetter(nullptr);
    SetNVENCHubHooks(NVENCHubHooks());
    EXPECT_EQ(TSingletonAppWideStorage<UInteropHub>::State(), kAppWideStorageEmpty);
    EXPECT_EQ(TSingletonAppWideStorage<UInteropStatics>::State(), kAppWideStorageEmpty);
  }

  CRecorderPtr recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

TEST_F(InteropStaticsTest, TheHubIsSharedAndRebuiltAfterItsLastReference) {
  const int32_t before = UInteropStatics::GetConstructionCount();
  UInteropHubPtr hub = GetInteropHub(logger_);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(UInteropStatics::GetConstructionCount(), before + 1);
  EXPECT_TRUE(Logged(*recorder_, kLogInfo,
                     "Instantiating video library set and adapter ID set (times=" + std::to_string(before + 1) +
                         ")."));
  EXPECT_EQ(CountLogged(*recorder_, "Adapter ID list changed:"), 1);

  // Libraries: the DirectX ones and DXVA2 load here, the CUDA driver does not.
  for (const char* name : {"Direct3D 9", "DXGI", "Direct3D 11", "DXVA"})
    EXPECT_TRUE(Logged(*recorder_, kLogInfo, std::string("Successfully loaded ") + name + " library.")) << name;
  EXPECT_TRUE(Logged(*recorder_, kLogWarning, "Cuda library failed to load, maybe it is not installed."));

  UInteropHubPtr again = GetInteropHub(nullptr);
  EXPECT_EQ(again.Get(), hub.Get());
  EXPECT_EQ(UInteropStatics::GetConstructionCount(), before + 1);
  ASSERT_NE(hub->GetStatics(), nullptr);
  EXPECT_NE(SignatureDynamicCast<CInteropLibraryLoaderSet>(hub->GetStatics()->GetLibraryLoaderSet()), nullptr);
  EXPECT_NE(SignatureDynamicCast<CInteropSpawningDeviceSet>(hub->GetDeviceSet()), nullptr);
  EXPECT_NE(hub->GetConverter(), nullptr);
  EXPECT_EQ(hub->GetStatics().Get(), GetInteropStatics(nullptr).Get());

  // The reference device, when Direct3D 9 makes devices here, is in the set.
  if (hub->GetReferenceDevice() != nullptr) {
    EXPECT_TRUE(hub->GetDeviceSet()->ContainsDevice(CAbstractFrameDevicePtr(hub->GetReferenceDevice().Get()), false));
  } else {
    EXPECT_TRUE(Logged(*recorder_, kLogError, "DXVA reference device creation failed!"));
  }

  again.Clear();
  hub.Clear();
  EXPECT_EQ(TSingletonAppWideStorage<UInteropHub>::State(), kAppWideStorageEmpty);
  EXPECT_EQ(TSingletonAppWideStorage<UInteropStatics>::State(), kAppWideStorageEmpty);
  EXPECT_TRUE(Logged(*recorder_, kLogInfo,
                     "Unreferencing video device set, frame converter, and hardware reference device."));
  EXPECT_TRUE(Logged(*recorder_, kLogInfo, "Unreferencing video library set and adapter ID set."));

  // A later call builds both again.
  hub = GetInteropHub(logger_);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(UInteropStatics::GetConstructionCount(), before + 2);
  EXPECT_TRUE(Logged(*recorder_, kLogInfo,
                     "Instantiating video library set and adapter ID set (times=" + std::to_string(before + 2) +
                         ")."));
}

// A creator filed after the back-end's own, as the main program's would be:
// it sees the storage each accessor hands in and fails when told to, else
// builds with the back-end's code.
struct CSingletonSpy {
  static inline std::vector<void*> sStorage;
  static inline UlqResult sStaticsFailure = kResultSuccess, sHubFailure = kResultSuccess;
  static UlqResult Statics(UInteropStatics** out, const CRelayLoggerPtr& logger) {
    sStorage.push_back(*out);
    if (sStaticsFailure != kResultSuccess) return *out = nullptr, sStaticsFailure;
    return interop_creators::MakeInteropStatics(out, logger);
  }
  static UlqResult Hub(UInteropHub** out, CInteropSupportFactory* factory) {
    sStorage.push_back(*out);
    if (sHubFailure != kResultSuccess) return *out = nullptr, sHubFailure;
    return interop_creators::MakeInteropHub(out, factory);
  }
};

// The accessors make both singletons in their shared blocks through the
// registry, so the main program's creators build them; a failing creator
// leaves the storage empty for the next caller.
TEST_F(InteropStaticsTest, TheSingletonsAreBuiltInPlaceByTheRegisteredCreators) {
  UInteropStaticsCreator::Get();
  UInteropHubFromFactoryCreator::Get();
  const CAppVarRegistration statics(kCreatorEntryName,
                                    [](void** slot) { *slot = reinterpret_cast<void*>(&CSingletonSpy::Statics); },
                                    0, UInteropStaticsCreator::Text());
  const CAppVarRegistration hubs(kCreatorEntryName,
                                 [](void** slot) { *slot = reinterpret_cast<void*>(&CSingletonSpy::Hub); }, 0,
                                 UInteropHubFromFactoryCreator::Text());
  const auto objectOf = [](uintptr_t block) { return reinterpret_cast<void*>(AppWideObjectAddress(block)); };

  constexpr UlqResult kFailure = static_cast<UlqResult>(0x8BF50001);
  CSingletonSpy::sStorage.clear();
  CSingletonSpy::sStaticsFailure = kFailure;
  EXPECT_EQ(GetInteropStatics(logger_), nullptr);
  EXPECT_EQ(TSingletonAppWideStorage<UInteropStatics>::State(), kAppWideStorageEmpty);
  ASSERT_EQ(CSingletonSpy::sStorage.size(), 1u);
  EXPECT_EQ(CSingletonSpy::sStorage[0], objectOf(TSingletonAppWideStorage<UInteropStatics>::Block()));

  CSingletonSpy::sStorage.clear();
  CSingletonSpy::sStaticsFailure = kResultSuccess;
  UInteropHubPtr hub = GetInteropHub(logger_);
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(CSingletonSpy::sStorage.size(), 2u);
  EXPECT_EQ(CSingletonSpy::sStorage[0], static_cast<void*>(hub->GetStatics().Get()));
  EXPECT_EQ(CSingletonSpy::sStorage[0], objectOf(TSingletonAppWideStorage<UInteropStatics>::Block()));
  EXPECT_EQ(CSingletonSpy::sStorage[1], static_cast<void*>(hub.Get()));
  EXPECT_EQ(CSingletonSpy::sStorage[1], objectOf(TSingletonAppWideStorage<UInteropHub>::Block()));
  // The storage's count word: the caller's reference and the hub's on the
  // statics.
  EXPECT_EQ(hub->GetReferenceCount(), 1);
  EXPECT_EQ(GetInteropHub(nullptr).Get(), hub.Get());
  EXPECT_EQ(CSingletonSpy::sStorage.size(), 2u);

  // A hub that cannot be built: none, and the storage stays empty.
  hub.Clear();
  CSingletonSpy::sHubFailure = kFailure;
  EXPECT_EQ(GetInteropHub(logger_), nullptr);
  EXPECT_EQ(TSingletonAppWideStorage<UInteropHub>::State(), kAppWideStorageEmpty);
  CSingletonSpy::sHubFailure = kResultSuccess;
}

// Without storage the creator reached through the registry makes an
// ordinary object in new memory, as other modules' creations want.
TEST_F(InteropStaticsTest, TheInPlaceStubWithoutStorageMakesAnOrdinaryObject) {
  UInteropStatics* made = nullptr;
  ASSERT_EQ(NewInteropStaticsInPlace(nullptr, made, logger_), kResultSuccess);
  ASSERT_NE(made, nullptr);
  UInteropStaticsPtr owner(made);
  EXPECT_EQ(owner->GetReferenceCount(), 1);
  EXPECT_EQ(TSingletonAppWideStorage<UInteropStatics>::State(), kAppWideStorageEmpty);
  owner.Clear();
}

TEST_F(InteropStaticsTest, AnUnchangedMachineKeepsItsAdapterSet) {
  const UInteropStaticsPtr statics = GetInteropStatics(logger_);
  ASSERT_NE(statics, nullptr);
  const CAbstractAdapterIDSetPtr first = statics->GetAdapterIDSet();
  ASSERT_NE(first, nullptr);
  if (first->GetCount() == 0) GTEST_SKIP() << "DXGI lists no adapter here";
  recorder_->Clear();
  statics->UpdateAdapterIDSet();
  EXPECT_EQ(statics->GetAdapterIDSet().Get(), first.Get());
  EXPECT_EQ(CountLogged(*recorder_, "Adapter ID list changed:"), 0);

  // Every listed adapter is a DirectX identity (no CUDA driver here).
  for (int32_t i = 0; i < first->GetCount(); ++i)
    EXPECT_NE(SignatureDynamicCast<CDirectXAdapterID>(first->GetAdapterID(i)), nullptr);
}

// The loader set with a stand-in CUDA driver.
class CFakeCudaLoader : public CCudaLibraryLoaderSet {
 public:
  CFakeCudaLoader(const CRelayLoggerPtr& logger, const char* path)
      : CAbstractLibraryLoaderSet(logger), CCudaLibraryLoaderSet(logger), mPath(path) {}

 protected:
  UlqResult CreateLibrary(CCudaLibraryPtr& library) override {
    return SafeNew(library, CAbstractFrameLibrary::kOwnedPath, mPath, GetLogger(), uint32_t{0}, int32_t{0});
  }

 private:
  const char* mPath;
};

TEST_F(InteropStaticsTest, TheLoaderSetServesEveryKindByItsPart) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  const CInteropLibraryLoaderSetPtr set(new CInteropLibraryLoaderSet(
      logger_, CCudaLibraryLoaderSetPtr(new CFakeCudaLoader(logger_, driver.Path()))));

  EXPECT_NE(SignatureDynamicCast<CDXGILibrary>(set->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype)),
            nullptr);
  EXPECT_NE(SignatureDynamicCast<CDXVALibrary>(set->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder)),
            nullptr);
  const CCudaLibraryPtr cuda =
      SignatureDynamicCast<CCudaLibrary>(set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault));
  EXPECT_NE(cuda, nullptr);
  EXPECT_GE(set->IndexOfLibrary(cuda.Get()), 0);  // the CUDA library joined the interop set
  // Neither NVENC nor AMF has a runtime here.
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeNVidiaVideo), nullptr);
  EXPECT_TRUE(Logged(*recorder_, kLogWarning,
                     "evaluating SafeNew(NVidiaVideoLibraryPtr, GetLogger()) at line 1113."));
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased), nullptr);
  EXPECT_TRUE(Logged(*recorder_, kLogWarning, "evaluating SafeNew(CAMFLibraryPtr, GetLogger()) at line 1991."));
}

// The loader set with a stand-in NVENC runtime.
class CFakeNVENCLoaderSet : public CInteropLibraryLoaderSet {
 public:
  CFakeNVENCLoaderSet(const CRelayLoggerPtr& logger, const CCudaLibraryLoaderSetPtr& cuda)
      : CInteropLibraryLoaderSet(logger, cuda) {}

 protected:
  UlqResult CreateNVENCLibrary(NVidiaVideoLibraryPtr& library) override {
    return SafeNew(library, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, GetLogger());
  }
};

TEST_F(InteropStaticsTest, TheNVENCKindLoadsTheRuntimeOnceOnDemand) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  const CInteropLibraryLoaderSetPtr set(new CFakeNVENCLoaderSet(
      logger_, CCudaLibraryLoaderSetPtr(new CFakeCudaLoader(logger_, driver.Path()))));
  const CAbstractFrameLibraryPtr library = set->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeNVidiaVideo);
  ASSERT_NE(library, nullptr) << recorder_->Joined();
  EXPECT_TRUE(library->IsKind(kFrameTypeAbstract, kFrameSubtypeNVidiaVideo));
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeNVidiaVideo).Get(), library.Get());
}

TEST_F(InteropStaticsTest, TheSpawningSetMakesCudaDevicesOnCudaAdaptersAndLeavesTheRestToDXVA) {
  CFakeCudaDriver driver(TARNIX_FAKE_CUDA_FULL);
  driver.SetCapableDevices(1);
  const CInteropLibraryLoaderSetPtr loaders(new CInteropLibraryLoaderSet(
      logger_, CCudaLibraryLoaderSetPtr(new CFakeCudaLoader(logger_, driver.Path()))));
  const CCudaLibraryPtr cuda =
      SignatureDynamicCast<CCudaLibrary>(loaders->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault));
  ASSERT_NE(cuda, nullptr);
  const CCudaAdapterIDPtr adapter(new CCudaAdapterID(kGPUManufacturerNVIDIA, "GPU", cuda, 0, logger_));
  const CInteropSupportFactoryPtr factory(new CInteropSupportFactory(logger_, nullptr));
  const CAbstractFrameDeviceSetPtr set = factory->MakeDeviceSet(CAbstractLibraryLoaderSetPtr(loaders.Get()));
  ASSERT_NE(SignatureDynamicCast<CInteropSpawningDeviceSet>(set), nullptr);
  EXPECT_EQ(set->GetParentSet(), nullptr);
  EXPECT_TRUE(set->GetNewDevicesFromParentSet());

  const CAbstractFrameDevicePtr device =
      set->FindOrMakeDeviceForSpec(CAbstractFrameSpec(kFrameTypeCuda, adapter.Get(), kMapModeAny, kFrameSubtypeDefault),
                                   true, true);
  EXPECT_NE(SignatureDynamicCast<CCudaFrameDevice>(device), nullptr);
  // The AMF interop contexts are not part of this program: the DXVA set, and
  // at last the base, refuse the frame spec.
  recorder_->Clear();
  const CAbstractFrameDevicePtr none = set->FindOrMakeDeviceForSpec(
      CAbstractFrameSpec(kFrameTypeAMF, adapter.Get(), kMapModeAny, kFrameSubtypeAMFD3D11Aliased), false, true);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(Logged(*recorder_, kLogError, "Cannot spawn new frame device for spec: "));

  const CAbstractFrameDeviceSetPtr child = set->MakeChildSet(true);
  const CInteropSpawningDeviceSetPtr interopChild = SignatureDynamicCast<CInteropSpawningDeviceSet>(child);
  ASSERT_NE(interopChild, nullptr);
  EXPECT_EQ(child->GetParentSet().Get(), set.Get());
  EXPECT_EQ(interopChild->GetSupportFactory().Get(), static_cast<CAbstractSupportFactory*>(factory.Get()));
}

// A driver list of one AMD kernel driver.
class CATIDriverList final : public CDeviceDriverList {
 public:
  bool ListDrivers(uint64_t* addresses, uint32_t bytes, uint32_t* needed) override {
    if (bytes >= 8) addresses[0] = 1;
    *needed = 8;
    return true;
  }
  bool ReadDriverBaseName(uint64_t, char* name, uint32_t size) override {
    std::snprintf(name, size, "%s", "atikmdag.sys");
    return true;
  }
};

// The best factory for an NV12 to BGRA conversion between AMF frames on one
// AMD adapter; null while no AMF node is registered.
CAbstractFrameConversionNodeFactory* AMFFactory() {
  static const CAbstractAdapterIDPtr adapter(new CATIAdapterID(kGPUManufacturerAMD, "Radeon", nullptr));
  const auto spec = [](int32_t format) {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(format));
    traits.SetSize(64, 32);
    return CAbstractFrameSpec(kFrameTypeAMF, adapter.Get(), traits, kMapModeAny, kFrameSubtypeDefault);
  };
  CAbstractFrameConversion conversion;
  conversion.mSource.mKind = kAliasKindBlit;
  conversion.mSource.mSpec = spec(kFormatNV12);
  conversion.mDest.mKind = kOpKindConstruct;
  conversion.mDest.mSpec = spec(kFormatBGRA);
  conversion.mTransform.SetScaling(kScalingAuto);
  return FindBestFactory(conversion, nullptr);
}

// The AMF nodes are registered by the statics only when Direct3D 9 and 11
// loaded and an AMD driver is present. The machine's own list (Wine lists no
// AMD driver) leaves them out; with one listed they are there, and no AMF
// runtime is needed for that.
TEST_F(InteropStaticsTest, AMFNodesOnlyWithAnAMDDriver) {
  ASSERT_EQ(AMFFactory(), nullptr) << "AMF nodes registered before the statics";
  UInteropStaticsPtr statics = GetInteropStatics(logger_);
  ASSERT_NE(statics, nullptr);
  for (const char* name : {"Direct3D 9", "Direct3D 11"})
    ASSERT_TRUE(Logged(*recorder_, kLogInfo, std::string("Successfully loaded ") + name + " library.")) << name;
  EXPECT_TRUE(Logged(*recorder_, kLogWarning, "AMD graphics ATI drivers not detected (likely another make of GPU.)"));
  EXPECT_EQ(AMFFactory(), nullptr);
  statics.Clear();

  CATIDriverList drivers;
  ReplaceDeviceDriverList(&drivers);
  recorder_->Clear();
  statics = GetInteropStatics(logger_);
  ReplaceDeviceDriverList(nullptr);
  ASSERT_NE(statics, nullptr);
  EXPECT_TRUE(Logged(*recorder_, kLogInfo, "AMD graphics driver detected (atikmdag.sys)."));
  CAbstractFrameConversionNodeFactory* factory = AMFFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_STREQ(factory->GetName(), "AMFToAMFBlitConstruct");
  EXPECT_NE(dynamic_cast<AMFToAMFBlitConstructFactory*>(factory), nullptr);
}

// The folder of the stand-in AMF runtime ahead on the search path while the
// object lives, so that the statics load it by its file name.
class CAMFRuntimeOnPath {
 public:
  CAMFRuntimeOnPath() {
    char old[32768] = {};
    const DWORD length = GetEnvironmentVariableA("PATH", old, sizeof(old));
    mOld.assign(old, length < sizeof(old) ? length : 0);
    SetEnvironmentVariableA("PATH", (std::string(TARNIX_FAKE_AMF_DIR) + ";" + mOld).c_str());
  }
  ~CAMFRuntimeOnPath() { SetEnvironmentVariableA("PATH", mOld.c_str()); }

 private:
  std::string mOld;
};

// Run with Wine's Direct3D reporting an AMD card (a ctest entry of its own
// does): an AMD adapter is an ATI identity only when AMF loads and supports a
// Direct3D 11 device made on it; otherwise it stays a plain DirectX identity.
// An identity, once listed, is kept by later enumerations, so each case
// starts with new statics.
TEST_F(InteropStaticsTest, AMDAdaptersAreATIIdentitiesWhenAMFSupportsThem) {
  const auto amdAdapter = [](const UInteropStaticsPtr& statics) -> CAbstractAdapterIDPtr {
    const CAbstractAdapterIDSetPtr set = statics->GetAdapterIDSet();
    for (int32_t i = 0; set != nullptr && i < set->GetCount(); ++i)
      if (set->GetAdapterID(i)->GetManufacturer() == kGPUManufacturerAMD) return set->GetAdapterID(i);
    return nullptr;
  };
  {
    // No runtime anywhere (it is not loaded yet in this process either).
    const UInteropStaticsPtr statics = GetInteropStatics(logger_);
    ASSERT_NE(statics, nullptr);
    const CAbstractAdapterIDPtr id = amdAdapter(statics);
    if (id == nullptr) GTEST_SKIP() << "no AMD adapter (WINE_D3D_CONFIG can make Wine's one AMD)";
    EXPECT_EQ(SignatureDynamicCast<CInteropDirectXATIAdapterID>(id), nullptr);
    EXPECT_NE(SignatureDynamicCast<CDirectXAdapterID>(id), nullptr);
    EXPECT_TRUE(Logged(*recorder_, kLogWarning, "evaluating SafeNew(CAMFLibraryPtr, GetLogger()) at line 1991."));
  }

  CAMFRuntimeOnPath path;
  amf_test::CFakeAMFRuntime runtime;
  struct CCase {
    const char* failing;  // the runtime operation made to fail, or null
    bool ati;
    const char* line;
  };
  const CCase cases[] = {
      {"Context.InitDX11", false, "checking for GPU support."},
      {"Caps.GetInputCaps", true, "AMF VCE H.264 encoder caps: ["},  // caps are only printed
      {nullptr, true, "AMF VCE H.264 encoder caps: ["},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.failing != nullptr ? c.failing : "none");
    runtime.Reset();
    if (c.failing != nullptr) runtime.Fail(c.failing, 1);
    recorder_->Clear();
    UInteropStaticsPtr statics = GetInteropStatics(logger_);
    ASSERT_NE(statics, nullptr);
    const CAbstractAdapterIDPtr id = amdAdapter(statics);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(SignatureDynamicCast<CInteropDirectXATIAdapterID>(id) != nullptr, c.ati);
    EXPECT_TRUE(Logged(*recorder_, c.ati ? kLogInfo : kLogError, c.line)) << runtime.Calls();
    EXPECT_NE(runtime.Calls().find("InitDX11(device, "), std::string::npos) << runtime.Calls();
    EXPECT_EQ(CountLogged(*recorder_, "Error creating D3D11 device for prospective ATI adapter"), 0);
    statics.Clear();
    EXPECT_EQ(runtime.LiveObjects(), 0);
  }
}

TEST_F(InteropStaticsTest, FrameAtomsReachTheInteropHubOnceTheUnitHasStarted) {
  const CAbstractFrameSpec spec(kFrameTypeDirect3D11, nullptr, kMapModeAny, kFrameSubtypeDefault);
  CSerAtomPlainBuffer atom;
  WriteDirect3D11FrameAtom(spec, CDirect3D11ShareInfo(), atom);
  CCountedObjectPtr out;
  CCountedObjectPtr none;
  EXPECT_EQ(ThrownCode([&] { ReadDirect3D11FrameEntry(out, atom.GetRef(), &none); }),
            static_cast<int32_t>(kResultPointer));

  InitInteropStatics();
  // Now the reader finds the hub's device set: the texture without handles
  // fails to open on its Direct3D 11 device (or no device can be made here),
  // but no longer for want of a hub.
  const int32_t code = ThrownCode([&] { ReadDirect3D11FrameEntry(out, atom.GetRef(), &none); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(TSingletonAppWideStorage<UInteropHub>::State(), kAppWideStorageEmpty);  // nothing kept
  const UInteropHubPtr hub = GetInteropHub(logger_);
  ASSERT_NE(hub, nullptr);
  const bool hasDirect3D11 =
      SignatureDynamicCast<CDirect3D11Device>(hub->GetDeviceSet()->FindOrMakeDeviceForSpec(spec, true, true)) != nullptr;
  if (hasDirect3D11) {
    EXPECT_NE(code, static_cast<int32_t>(kResultPointer));
  }

  // An adapter identity read without a set resolves against the hub's.
  const CAbstractAdapterIDPtr first = hub->GetStatics()->GetFirstAdapterID();
  if (first == nullptr) GTEST_SKIP() << "DXGI lists no adapter here";
  CSerAtomPlainBuffer parent;
  parent.InitAtom(MakeAtomCode("Prnt"));
  WriteAdapterIDAtom(parent, first.Get());
  CSerAtomCursor outer(parent.GetRef());
  CSerAtomCursor adapterAtom(outer.TakeItem(kAdapterIDAtomCode));
  EXPECT_EQ(ReadAdapterIDAtom(adapterAtom, nullptr).Get(), first.Get());
}

TEST_F(InteropStaticsTest, NVENCLinksReachTheInteropHubAndItsReferenceDeviceOnceTheUnitHasStarted) {
  NVidiaVideoLibraryPtr nvenc;
  ASSERT_EQ(SafeNew(nvenc, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_NVENC_RUNTIME, logger_), kResultSuccess);
  const NVENCHubHooks before = GetNVENCHubHooks();
  EXPECT_EQ(before.applicationHub, nullptr);
  EXPECT_EQ(before.referenceDirect3D9Device, nullptr);

  InitInteropStatics();
  const NVENCHubHooks hooks = GetNVENCHubHooks();
  ASSERT_NE(hooks.applicationHub, nullptr);
  ASSERT_NE(hooks.referenceDirect3D9Device, nullptr);
  const UAbstractHubPtr hub = hooks.applicationHub(logger_);
  const UInteropHubPtr interop = GetInteropHub(logger_);
  ASSERT_NE(interop, nullptr);
  EXPECT_EQ(hub.Get(), static_cast<UAbstractHub*>(interop.Get()));
  // A hub of another kind keeps no reference device.
  const UAbstractHubPtr plain(new UAbstractHub(hub->GetStatics(), hub->GetDeviceSet()));
  EXPECT_EQ(hooks.referenceDirect3D9Device(plain), nullptr);

  const CDirect3D9DevicePtr& reference = interop->GetReferenceDevice();
  EXPECT_EQ(hooks.referenceDirect3D9Device(hub).Get(), static_cast<CAbstractFrameDevice*>(reference.Get()));
  if (reference == nullptr) GTEST_SKIP() << "no Direct3D 9 reference device here";
  const CAbstractAdapterIDPtr adapter = reference->GetAdapterID();
  if (adapter == nullptr) GTEST_SKIP() << "DXGI lists no adapter here";
  // Asked without a hub, a Direct3D 9 link on the reference device's adapter
  // is made on the interop hub and that device.
  NVidiaDeviceLinkPtr link = NVidiaVideoEncoder::MakeDeviceLink(kFrameTypeDirect3D9, nullptr, adapter, nvenc);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetHub().Get(), hub.Get());
  EXPECT_EQ(link->GetFrameDevice().Get(), static_cast<CAbstractFrameDevice*>(reference.Get()));
}

}  // namespace
