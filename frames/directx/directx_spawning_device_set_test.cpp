/*
 * Runs the DirectX loader set and spawning device set against the machine's real libraries and
 * adapter, and judges them by the objects returned, the counts held and the lines a recording
 * logger collects. The tag of a line tells whether the set itself, its base or the loader set
 * spoke, which is how a failed device is told from a spec left to the base. Failures are forced by
 * swapping a creator for the length of a scope, or by an adapter identity that no adapter has.
 * Tests that need a real adapter are skipped, or cut short, where there is none.
 */
#include "frames/directx/directx_spawning_device_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/directx/direct2d1_context.h"
#include "frames/directx/direct3d11_device.h"
#include "frames/directx/direct3d9_device.h"
#include "frames/directx/directx_library_loader_set.h"
#include "frames/directx/directx_signatures.h"
#include "frames/directx/directx_support_factory.h"
#include "frames/directx/testing/first_adapter.h"
#include "frames/directx/testing/scoped_creator.h"
#include "frames/memory/memory_buffer_device.h"
#include "frames/memory/memory_buffer_library.h"

namespace {

// Must stay equal to the tag the set logs under. Many tests expect no line with this tag, and
// those would pass unnoticed if the two drifted apart.
constexpr char kSpawnTag[] = "CDirectXSpawningDeviceSet::AttemptToMakeNewDeviceLocked";
constexpr char kBaseSpawnTag[] = "CAbstractSpawningDeviceSet::AttemptToMakeNewDeviceLocked";
constexpr char kLoadTag[] = "CDirectXLibraryLoaderSet::AttemptToLoadNewLibrary";
constexpr char kNoFactory[] =
    "Error, device-set not initialized correctly, D3D's support factory must be present and "
    "D3D-aware.";
constexpr char kNoD3D9Adapter[] = "Error, adapter ID must not be null in order to spawn a D3D9 device.";
constexpr char kNoD3D11Adapter[] =
    "Error, adapter ID must not be null in order to spawn a D3D11 device.";
// Only the start of the base's message; a description of the spec follows it, so lines are matched
// by prefix.
constexpr char kCannotSpawn[] = "Cannot spawn new frame device for spec: ";

std::string SafeNewLine(UlqResult code, const std::string& expression, int32_t line) {
  return "Error " + std::to_string(code) + " (" + ResultName(code) + ") evaluating SafeNew(" +
         expression + ") at line " + std::to_string(line) + ".";
}

// Compares the exact dynamic type, so an object of a derived class does not match. The null test
// comes first because typeid on a dereferenced null pointer throws.
template <class T>
bool Is(const CCountedPtr<T>& object, const std::type_info& type) {
  return object != nullptr && typeid(*object.Get()) == type;
}

// The loader set and the spawning set over a recording logger, and the
// machine's first adapter as DXGI names it.
class DirectXSetsTest : public testing::Test {
 protected:
  void SetUp() override {
    loaders_ = new CDirectXLibraryLoaderSet(logger_);
    factory_ = new CDirectXSupportFactory(logger_, nullptr);
    // No parent, and new devices are not left to one: whatever this set spawns, it spawns itself.
    set_ = new CDirectXSpawningDeviceSet(CAbstractSupportFactoryPtr(factory_.Get()),
                                         CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()),
                                         nullptr, false);
    // This library stays in loaders_, so each test starts with a loader count of 1, not 0.
    const CDXGILibraryPtr dxgi = SignatureDynamicCast<CDXGILibrary>(
        loaders_->FindOrLoadLibrary(kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype));
    ASSERT_NE(dxgi, nullptr) << recorder_->Joined();
    // May be null on a machine without an adapter. That is no failure here; each test decides
    // whether it can do without one.
    adapterID_ = FindFirstDXGIAdapter(*dxgi, "GPU", logger_);
    // Drops the lines of the set-up, so that the tests count only what they cause themselves.
    recorder_->Clear();
  }

  // The adapter may be null. The size is signed and goes in unchecked, which lets a test ask for a
  // width of -64.
  CAbstractFrameSpec Spec(CAbstractFrameType type, CAbstractFrameSubtype subtype,
                          CAbstractAdapterID* adapter, int32_t width = 320, int32_t height = 240) {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(kFormatNV12));
    traits.SetSize(width, height);
    return CAbstractFrameSpec(type, adapter, traits, kMapModeAny, subtype);
  }

  // An adapter identity whose LUID is on no adapter of this machine.
  CDirectXAdapterIDPtr MissingAdapter() const {
    DXGI_ADAPTER_DESC gone{};
    gone.AdapterLuid.LowPart = 0x7EADBEEF;
    gone.AdapterLuid.HighPart = 0x7EAD;
    return CDirectXAdapterIDPtr(new CDirectXAdapterID(kGPUManufacturerUnknown, "Gone", gone, logger_));
  }

  // The lines of one tag.
  std::vector<CRecordedLine> LinesOf(const std::string& function) const {
    std::vector<CRecordedLine> lines;
    for (const CRecordedLine& line : recorder_->Lines()) {
      if (line.function == function) lines.push_back(line);
    }
    return lines;
  }

  // True when the base refused the frame spec with its one level-5 line.
  bool BaseRefused() const {
    // Looks under the base's tag alone, so lines of the set or the loader set do not disturb it.
    // Two refusals in one recording, as a Direct2D spec without an adapter gives, make it false.
    const std::vector<CRecordedLine> lines = LinesOf(kBaseSpawnTag);
    return lines.size() == 1 && lines[0].level == kLogError &&
           lines[0].text.rfind(kCannotSpawn, 0) == 0;
  }

  std::string Joined() const { return recorder_->Joined(); }

  // Declared before logger_, which is built from it: members are initialised in the order of their
  // declaration.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  CDirectXLibraryLoaderSetPtr loaders_;
  CDirectXSupportFactoryPtr factory_;
  CDirectXSpawningDeviceSetPtr set_;
  CDirectXAdapterIDPtr adapterID_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; from a
// helper it would let the test body run on.
#define REQUIRE_ADAPTER() \
  if (adapterID_ == nullptr) GTEST_SKIP() << "DXGI enumerates no adapter here"

// --- Library loader set -----------------------------------------------------

TEST_F(DirectXSetsTest, LoadsEachLibraryOnceForTheKindsItServes) {
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    // A reference, since std::type_info cannot be copied.
    const std::type_info& library;
  };
  // Direct2D has no library of its own: both of its rows expect the Direct3D 11 one.
  const Case cases[] = {
      {kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype, typeid(CDXGILibrary)},
      {kFrameTypeDirect2D1, kFrameSubtypeAny, typeid(CDirect3D11Library)},
      {kFrameTypeDirect2D1, kFrameSubtypeDefault, typeid(CDirect3D11Library)},
      {kFrameTypeDirect3D9, kFrameSubtypeAny, typeid(CDirect3D9Library)},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, typeid(CDirect3D9Library)},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9UnsharedTexture, typeid(CDirect3D9Library)},
      {kFrameTypeDirect3D11, kFrameSubtypeAny, typeid(CDirect3D11Library)},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, typeid(CDirect3D11Library)},
      {kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder, typeid(CDirect3D11Library)},
      {kFrameTypeMemoryBuffer, kFrameSubtypeDefault, typeid(CMemoryBufferLibrary)},
  };
  // The second round must find what the first one loaded. A library loaded anew would push the
  // final count past 4.
  for (int32_t round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(GetFrameTypeName(c.type)) + " / " + GetFrameSubtypeName(c.subtype));
      const CAbstractFrameLibraryPtr library = loaders_->FindOrLoadLibrary(c.type, c.subtype);
      ASSERT_TRUE(Is(library, c.library)) << Joined();
      // The base makes the memory library without a logger.
      if (c.type != kFrameTypeMemoryBuffer) {
        EXPECT_EQ(library->GetLogger().Get(), logger_.Get());
      }
    }
  }
  // DXGI (loaded by the fixture), Direct3D 11, Direct3D 9 and memory: every
  // kind of a library, unset subtypes included, shares the one held.
  EXPECT_EQ(loaders_->GetCount(), 4);
  EXPECT_TRUE(LinesOf(kLoadTag).empty()) << Joined();
}

TEST_F(DirectXSetsTest, LeavesOtherKindsToTheBase) {
  // Either a known type with a subtype that is not its own, or a type without a DirectX library.
  // The abstract type is served only with the DXGI pseudo subtype, so with Default it is refused.
  const std::pair<CAbstractFrameType, CAbstractFrameSubtype> others[] = {
      {kFrameTypeDirect3D11, kFrameSubtypeD3D9UnsharedTexture},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D11VideoDecoder},
      {kFrameTypeDirect2D1, kFrameSubtypeD3D9UnsharedTexture},
      {kFrameTypeAbstract, kFrameSubtypeDefault},
      {kFrameTypeCuda, kFrameSubtypeDefault},
  };
  for (const auto& [type, subtype] : others) {
    SCOPED_TRACE(std::string(GetFrameTypeName(type)) + " / " + GetFrameSubtypeName(subtype));
    // Cleared for each case, because exactly one line is expected from each request.
    recorder_->Clear();
    EXPECT_EQ(loaders_->FindOrLoadLibrary(type, subtype), nullptr);
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    ASSERT_EQ(lines.size(), 1u) << Joined();
    EXPECT_EQ(lines[0].function, "CAbstractLibraryLoaderSet::AttemptToLoadNewLibrary");
    EXPECT_EQ(lines[0].text.rfind("Cannot load new frame library of type ", 0), 0u) << lines[0].text;
  }
  EXPECT_EQ(loaders_->GetCount(), 1);  // the fixture's DXGI
}

TEST_F(DirectXSetsTest, ALibraryThatCannotBeMadeIsLoggedAndTriedAgain) {
  // Being constexpr, it can be used in the lambda without a capture, and only a lambda without
  // captures converts to a function pointer.
  constexpr UlqResult kMissing = kResultFileNotFound;
  // Generic over the library class, so one body serves all three creators; each static_cast below
  // picks the instance for its own pointer type.
  auto fail = [](auto** out, const CRelayLoggerPtr&) -> UlqResult {
    *out = nullptr;
    return kMissing;
  };
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    std::string line;
  };
  // The fixture's loader set will not do: it already holds DXGI and would return it without
  // calling the failing creator.
  const CDirectXLibraryLoaderSetPtr loaders(new CDirectXLibraryLoaderSet(logger_));
  // The Direct3D 11 library stands here twice, since a Direct3D 11 and a Direct2D request log
  // different line numbers, 4593 and 4603.
  const Case cases[] = {
      {kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype,
       SafeNewLine(kMissing, "CDXGILibraryPtr, GetLogger()", 4570)},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault,
       SafeNewLine(kMissing, "CDirect3D9LibraryPtr, GetLogger()", 4579)},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault,
       SafeNewLine(kMissing, "CDirect3D11LibraryPtr, GetLogger()", 4593)},
      {kFrameTypeDirect2D1, kFrameSubtypeDefault,
       SafeNewLine(kMissing, "CDirect3D11LibraryPtr, GetLogger()", 4603)},
  };
  {
    // The three replacements last until the end of this block. The requests after it depend on the
    // real creators being back.
    TScopedIdentityCreator<CDXGILibraryLoadingCreator> dxgi(
        static_cast<UlqResult (*)(CDXGILibrary**, const CRelayLoggerPtr&)>(fail));
    TScopedIdentityCreator<CDirect3D9LibraryLoadingCreator> d3d9(
        static_cast<UlqResult (*)(CDirect3D9Library**, const CRelayLoggerPtr&)>(fail));
    TScopedIdentityCreator<CDirect3D11LibraryLoadingCreator> d3d11(
        static_cast<UlqResult (*)(CDirect3D11Library**, const CRelayLoggerPtr&)>(fail));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      recorder_->Clear();
      EXPECT_EQ(loaders->FindOrLoadLibrary(c.type, c.subtype), nullptr);
      const std::vector<CRecordedLine> lines = recorder_->Lines();
      ASSERT_EQ(lines.size(), 1u) << Joined();
      EXPECT_EQ(lines[0].function, kLoadTag);
      EXPECT_EQ(lines[0].level, kLogWarning);
      EXPECT_EQ(lines[0].text, c.line);
    }
  }
  // Four failed requests have left no entry behind, not even an empty one.
  EXPECT_EQ(loaders->GetCount(), 0);
  // Nothing of a failure is kept: the next request loads.
  for (const Case& c : cases) EXPECT_NE(loaders->FindOrLoadLibrary(c.type, c.subtype), nullptr);
  // Four requests but three libraries, as the Direct2D request shares the Direct3D 11 one.
  EXPECT_EQ(loaders->GetCount(), 3);
}

// --- Direct3D 11 ------------------------------------------------------------

TEST_F(DirectXSetsTest, SpawnsADirect3D11DeviceOnTheSpecsAdapterAndFindsItAgain) {
  REQUIRE_ADAPTER();
  const CAbstractFrameDevicePtr device =
      set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, adapterID_), true, true);
  ASSERT_TRUE(Is(device, typeid(CDirect3D11Device))) << Joined();
  // The device must carry the very adapter object of the spec, not an equal one. The cast gives
  // both sides the same pointer type.
  EXPECT_EQ(device->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  EXPECT_EQ(device->GetLogger().Get(), logger_.Get());
  EXPECT_EQ(set_->GetDeviceCount(), 1);
  EXPECT_TRUE(LinesOf(kSpawnTag).empty()) << Joined();
  EXPECT_TRUE(LinesOf(kBaseSpawnTag).empty()) << Joined();

  // Found again, for every Direct3D 11 kind on the adapter, unset ones too.
  for (const CAbstractFrameSubtype subtype :
       {kFrameSubtypeAny, kFrameSubtypeDefault, kFrameSubtypeD3D11VideoDecoder}) {
    // The same device each time: the subtype plays no part in the match among these three.
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, subtype, adapterID_), true, true),
              device);
  }
  EXPECT_EQ(set_->GetDeviceCount(), 1);
  // The loader set holds the Direct3D 11 library and DXGI, once each.
  EXPECT_EQ(loaders_->GetCount(), 2);
}

TEST_F(DirectXSetsTest, AnUnsetSubtypeSpawnsADirect3D11Device) {
  REQUIRE_ADAPTER();
  // The set is still empty, so the unset subtype has to spawn here; in the test before, it only
  // had to find a device that was there.
  const CAbstractFrameDevicePtr device =
      set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, kFrameSubtypeAny, adapterID_), true, true);
  ASSERT_TRUE(Is(device, typeid(CDirect3D11Device))) << Joined();
  EXPECT_EQ(loaders_->GetCount(), 2);
}

TEST_F(DirectXSetsTest, ASpecWithoutADirectXAdapterIsLeftToTheBase) {
  // An adapter ID of another class, which the set's cast turns into null. It has to be refused
  // with the same message as no adapter at all, and neither case needs real hardware.
  const CAbstractAdapterIDPtr dummy(
      new CAbstractDummyAdapterID(logger_, kGPUManufacturerIntel, "Other", 0));
  struct Case {
    CAbstractFrameType type;
    CAbstractAdapterID* adapter;
    const char* line;
  };
  const Case cases[] = {
      {kFrameTypeDirect3D11, nullptr, kNoD3D11Adapter},
      {kFrameTypeDirect3D11, dummy.Get(), kNoD3D11Adapter},
      {kFrameTypeDirect3D9, nullptr, kNoD3D9Adapter},
      {kFrameTypeDirect3D9, dummy.Get(), kNoD3D9Adapter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    recorder_->Clear();
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(c.type, kFrameSubtypeDefault, c.adapter), true, true),
              nullptr);
    const std::vector<CRecordedLine> lines = LinesOf(kSpawnTag);
    ASSERT_EQ(lines.size(), 1u) << Joined();
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].text, c.line);
    // Two lines in all matter here: the set's error about the adapter, then the base's refusal of
    // the spec it was left with.
    EXPECT_TRUE(BaseRefused()) << Joined();
  }
  EXPECT_EQ(set_->GetDeviceCount(), 0);
}

TEST_F(DirectXSetsTest, ADirect3D11DeviceThatCannotBeMadeIsLoggedAndNotLeftToTheBase) {
  // An adapter that is not on this machine: the device's constructor fails.
  const CDirectXAdapterIDPtr missing = MissingAdapter();
  // The adapter ID has the right class and both libraries load, so the set takes the spec as its
  // own; only the device's creation fails.
  EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, missing),
                                          true, true),
            nullptr);
  const std::vector<CRecordedLine> lines = LinesOf(kSpawnTag);
  ASSERT_EQ(lines.size(), 1u) << Joined();
  EXPECT_EQ(lines[0].level, kLogWarning);
  // Only the ending is compared, because the result code in front of it comes from the failed
  // creation and is not fixed by the test.
  const std::string ending =
      ") evaluating SafeNew(CDirect3D11DevicePtr, library, adapterID, dxgiLibrary) at line 4693.";
  ASSERT_GT(lines[0].text.size(), ending.size());
  EXPECT_EQ(lines[0].text.substr(lines[0].text.size() - ending.size()), ending);
  EXPECT_EQ(lines[0].text.rfind("Error ", 0), 0u);
  // No line from the base shows that the set kept the spec to itself after the failure.
  EXPECT_TRUE(LinesOf(kBaseSpawnTag).empty()) << Joined();
  EXPECT_EQ(set_->GetDeviceCount(), 0);
}

TEST_F(DirectXSetsTest, ADirect3D9SpecWhosePiecesCannotBeHadGoesToTheBase) {
  // Checked in this order: library, support window, adapter on the runtime.
  // An adapter that is not on this machine gets as far as the adapter.
  const CDirectXAdapterIDPtr missing = MissingAdapter();
  // One spec for all three requests. Each request gets one step further than the last, because the
  // piece that failed before can now be made.
  const CAbstractFrameSpec spec = Spec(kFrameTypeDirect3D9, kFrameSubtypeDefault, missing);
  {
    // First step: no Direct3D 9 library. The loader set logs that, the spawning set adds nothing,
    // and the base refuses the spec.
    TScopedIdentityCreator<CDirect3D9LibraryLoadingCreator> failing(
        [](CDirect3D9Library** out, const CRelayLoggerPtr&) -> UlqResult {
          *out = nullptr;
          return kResultFileNotFound;
        });
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(spec, true, true), nullptr);
    EXPECT_EQ(LinesOf(kLoadTag).size(), 1u) << Joined();
    EXPECT_TRUE(BaseRefused()) << Joined();
  }
  recorder_->Clear();
  {
    // Second step: the library loads, but the window cannot be made. This works only because the
    // factory, new for each test, has not made its window yet.
    TScopedIdentityCreator<CDirectXSupportWindowDefaultCreator> failing([](CDirectXSupportWindow** out) -> UlqResult {
      *out = nullptr;
      return kResultOutOfMemory;
    });
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(spec, true, true), nullptr);
    EXPECT_EQ(LinesOf("FactoryCreateDXWindow").size(), 1u) << Joined();
    EXPECT_TRUE(BaseRefused()) << Joined();
  }
  recorder_->Clear();
  // Third step: library and window are both made now, which also shows that neither earlier
  // failure was kept.
  EXPECT_EQ(set_->FindOrMakeDeviceForSpec(spec, true, true), nullptr);
  EXPECT_NE(Joined().find("Cannot create D3D9 adapter, invalid adapter ID."), std::string::npos)
      << Joined();
  // The set has no line of its own for any missing piece of this kind; the adapter's constructor
  // has logged the cause under another tag.
  EXPECT_TRUE(LinesOf(kSpawnTag).empty()) << Joined();
  EXPECT_TRUE(BaseRefused()) << Joined();
  EXPECT_EQ(set_->GetDeviceCount(), 0);
}

TEST_F(DirectXSetsTest, KindsThatAreNotDirectXDevicesGoToTheBase) {
  REQUIRE_ADAPTER();
  // None of these is a kind of its devices.
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
  };
  // The adapter is a real one, so the pairing of type and subtype is the only reason left for a
  // refusal.
  const Case cases[] = {
      {kFrameTypeDirect3D11, kFrameSubtypeD3D9UnsharedTexture},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D11VideoDecoder},
      {kFrameTypeDirect2D1, kFrameSubtypeD3D9UnsharedTexture},
      {kFrameTypeDirect2D1, kFrameSubtypeD3D11VideoDecoder},
      {kFrameTypeCuda, kFrameSubtypeDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GetFrameTypeName(c.type)) + " / " + GetFrameSubtypeName(c.subtype));
    recorder_->Clear();
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(c.type, c.subtype, adapterID_), true, true), nullptr);
    EXPECT_EQ(set_->GetDeviceCount(), 0);
    EXPECT_TRUE(LinesOf(kSpawnTag).empty()) << Joined();
    EXPECT_TRUE(BaseRefused()) << Joined();
  }
  // System memory is the base's to make.
  const CAbstractFrameDevicePtr memory = set_->FindOrMakeDeviceForSpec(
      Spec(kFrameTypeMemoryBuffer, kFrameSubtypeDefault, nullptr), true, true);
  EXPECT_TRUE(Is(memory, typeid(CMemoryBufferDevice))) << Joined();
  // The memory device is kept in the same set, although the base made it.
  EXPECT_EQ(set_->GetDeviceCount(), 1);
}

// --- Direct2D --------------------------------------------------------------

// The Direct3D 11 device each Direct2D context of the set is made over.
std::vector<CDirect3D11Device*> gDirect2D1ContextDevices;

// Notes the device it is given and then makes a real context, so the test sees both which device
// was used and how often a context was made.
UlqResult RecordingDirect2D1ContextCreator(CDirect2D1Context** out, CCountedPtr<CDirect3D11Device>& device) {
  // A bare pointer that keeps nothing alive. It is only compared, while the set that holds the
  // device still exists.
  gDirect2D1ContextDevices.push_back(device.Get());
  return directx_creators::MakeDirect2D1ContextOnDevice(out, device);
}

TEST_F(DirectXSetsTest, ADirect2D1ContextIsMadeOverTheSetsDirect3D11DeviceOnce) {
  REQUIRE_ADAPTER();
  // The list is global and outlives a test, so it is emptied here for the sizes below to count
  // from zero.
  gDirect2D1ContextDevices.clear();
  TScopedIdentityCreator<CDirect2D1ContextSpawnCreator> recording(&RecordingDirect2D1ContextCreator);
  // Made over the Direct3D 11 device the set makes for the same adapter.
  const CAbstractFrameDevicePtr device =
      set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect2D1, kFrameSubtypeDefault, adapterID_), true, true);
  ASSERT_TRUE(Is(device, typeid(CDirect2D1Context))) << Joined();
  const CDirect2D1ContextPtr context = SignatureDynamicCast<CDirect2D1Context>(device);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->GetContext(), nullptr);
  EXPECT_EQ(device->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  // This call only finds and never makes, so the Direct3D 11 device must already have been kept by
  // the Direct2D request.
  const CAbstractFrameDevicePtr d3d11 = set_->FindDeviceForSpec(
      Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, adapterID_), false);
  ASSERT_TRUE(Is(d3d11, typeid(CDirect3D11Device))) << Joined();
  ASSERT_EQ(gDirect2D1ContextDevices.size(), 1u);
  // Both sides are brought to the common base class before the pointers are compared.
  EXPECT_EQ(static_cast<CAbstractFrameDevice*>(gDirect2D1ContextDevices[0]), d3d11.Get());
  // The context's logger is the Direct3D 11 device's, which is the set's.
  EXPECT_EQ(device->GetLogger().Get(), logger_.Get());
  // One request has added two devices: the Direct3D 11 device and the context over it.
  EXPECT_EQ(set_->GetDeviceCount(), 2);

  // The same context again, for every Direct2D kind it serves.
  for (const CAbstractFrameSubtype subtype : {kFrameSubtypeDefault, kFrameSubtypeAny}) {
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect2D1, subtype, adapterID_), true, true), device);
  }
  // Still one entry: the repeated requests never reached the creator.
  EXPECT_EQ(gDirect2D1ContextDevices.size(), 1u);
  EXPECT_EQ(set_->GetDeviceCount(), 2);
  EXPECT_TRUE(LinesOf(kSpawnTag).empty()) << Joined();
  EXPECT_TRUE(LinesOf(kBaseSpawnTag).empty()) << Joined();

  // A set that holds a Direct3D 11 device already makes the context over it.
  const CDirectXSpawningDeviceSetPtr other(new CDirectXSpawningDeviceSet(
      CAbstractSupportFactoryPtr(factory_.Get()), CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()), nullptr,
      false));
  // The order is turned round here: the Direct3D 11 device is asked for first, and the context has
  // to take it up instead of making another.
  const CAbstractFrameDevicePtr first =
      other->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, adapterID_), true, true);
  ASSERT_TRUE(Is(first, typeid(CDirect3D11Device))) << Joined();
  EXPECT_TRUE(Is(other->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect2D1, kFrameSubtypeAny, adapterID_), true, true),
                 typeid(CDirect2D1Context)))
      << Joined();
  // The list was not cleared in between, so entry 1 belongs to this second set.
  ASSERT_EQ(gDirect2D1ContextDevices.size(), 2u);
  EXPECT_EQ(static_cast<CAbstractFrameDevice*>(gDirect2D1ContextDevices[1]), first.Get());
  EXPECT_EQ(other->GetDeviceCount(), 2);
}

TEST_F(DirectXSetsTest, ADirect2D1ContextWithoutItsDirect3D11DeviceIsRefused) {
  // Without a Direct3D 11 device the Direct2D spec is the base's; with one
  // whose context cannot be made it is null after a level-4 line.
  const std::string contextFailed =
      SafeNewLine(kResultFail, "CDirect2D1ContextPtr, d3d11Device", 4710);
  struct Case {
    const char* name;
    CDirectXAdapterIDPtr adapter;
    bool failContext;
    std::vector<std::string> lines;  // of the set's own tag, in order
    size_t baseLines;                // the base's "Cannot spawn" lines
    int32_t devices;                 // kept in the set after the request
  };
  // Without an adapter the base refuses the nested Direct3D 11 spec and then the Direct2D spec,
  // hence 2. With the missing adapter the Direct3D 11 failure is final and only the Direct2D spec
  // reaches the base, hence 1. When just the context fails, the base sees nothing and the Direct3D
  // 11 device stays, hence 0 and 1.
  const Case cases[] = {
      {"no adapter", nullptr, false, {kNoD3D11Adapter}, 2, 0},
      {"an adapter not on this machine", MissingAdapter(), false, {}, 1, 0},
      {"a context that cannot be made", adapterID_, true, {contextFailed}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a null adapter this row would behave like the first one and miss its expected lines.
    if (c.failContext && adapterID_ == nullptr) continue;
    // A new set for each case, so a device kept by one case cannot be found by the next or be
    // counted in it.
    const CDirectXSpawningDeviceSetPtr set(new CDirectXSpawningDeviceSet(
        CAbstractSupportFactoryPtr(factory_.Get()), CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()), nullptr,
        false));
    recorder_->Clear();
    {
      // The plus turns the lambda into a plain function pointer, so that both arms of the
      // conditional have the same type. Cases that do not fail the context use the ordinary
      // creator.
      TScopedIdentityCreator<CDirect2D1ContextSpawnCreator> failing(
          c.failContext ? +[](CDirect2D1Context** out, CCountedPtr<CDirect3D11Device>&) -> UlqResult {
            *out = nullptr;
            return kResultFail;
          }
                        : &directx_creators::MakeDirect2D1ContextOnDevice);
      EXPECT_EQ(set->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect2D1, kFrameSubtypeDefault, c.adapter.Get()), true,
                                             true),
                nullptr);
    }
    std::vector<std::string> lines;
    for (const CRecordedLine& line : LinesOf(kSpawnTag)) {
      // The missing adapter's own Direct3D 11 failure line is the device
      // set's too; only its ending is fixed.
      if (line.text.find("CDirect3D11DevicePtr, library, adapterID, dxgiLibrary") != std::string::npos) continue;
      lines.push_back(line.text);
    }
    EXPECT_EQ(lines, c.lines) << Joined();
    size_t base = 0;
    // The comparison adds 1 for a line that starts with the prefix and 0 for one that does not.
    for (const CRecordedLine& line : LinesOf(kBaseSpawnTag)) base += line.text.rfind(kCannotSpawn, 0) == 0;
    EXPECT_EQ(base, c.baseLines) << Joined();
    EXPECT_EQ(set->GetDeviceCount(), c.devices);
  }
}

// --- Direct3D 9 -------------------------------------------------------------

class DirectXSetsDirect3D9Test : public DirectXSetsTest {
 protected:
  // Skips unless this machine's Direct3D 9 runtime lists the DXGI adapter.
  void SetUp() override {
    DirectXSetsTest::SetUp();
    // A skip or fatal failure in the base's SetUp returns from that function only, so it has to be
    // looked for before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (adapterID_ == nullptr) GTEST_SKIP() << "DXGI enumerates no adapter here";
    const CDirect3D9LibraryPtr library = SignatureDynamicCast<CDirect3D9Library>(
        loaders_->FindOrLoadLibrary(kFrameTypeDirect3D9, kFrameSubtypeDefault));
    ASSERT_NE(library, nullptr) << Joined();
    CDirect3D9AdapterPtr adapter;
    // Tries the adapter up front. If the runtime lacks it, the set would rightly leave every
    // Direct3D 9 spec to the base, and the tests would fail because of the machine.
    if (SafeNew(adapter, adapterID_, library, D3DDEVTYPE_HAL) != kResultSuccess) {
      GTEST_SKIP() << "the Direct3D 9 runtime offers no adapter for the DXGI adapter here: "
                   << Joined();
    }
    // Removes whatever the trial logged, as these tests also expect empty tags.
    recorder_->Clear();
  }
};

TEST_F(DirectXSetsDirect3D9Test, SpawnsADirect3D9DeviceOfTheSpecsSizeForTheSupportWindow) {
  const CAbstractFrameDevicePtr device = set_->FindOrMakeDeviceForSpec(
      Spec(kFrameTypeDirect3D9, kFrameSubtypeDefault, adapterID_, 320, 240), true, true);
  // Needed to reach the present parameters, which show the window and size that were passed to the
  // device.
  const CDirect3D9DevicePtr d3d9 = device.DynamicCast<CDirect3D9Device>();
  ASSERT_NE(d3d9, nullptr) << Joined();
  EXPECT_EQ(d3d9->GetDirectXAdapterID().Get(), adapterID_.Get());
  EXPECT_EQ(d3d9->GetLogger().Get(), logger_.Get());
  // The factory's one support window, the shell's.
  const CDirectXSupportWindowPtr window = factory_->GetSupportWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(d3d9->GetPresentParameters().hDeviceWindow, window->GetWindow());
  // The size comes from the spec's allocation width and height, passed through the range check and
  // the cast to int32_t.
  EXPECT_EQ(d3d9->GetPresentParameters().BackBufferWidth, 320u);
  EXPECT_EQ(d3d9->GetPresentParameters().BackBufferHeight, 240u);
  EXPECT_TRUE(LinesOf(kSpawnTag).empty()) << Joined();
  EXPECT_TRUE(LinesOf(kBaseSpawnTag).empty()) << Joined();

  for (const CAbstractFrameSubtype subtype :
       {kFrameSubtypeAny, kFrameSubtypeDefault, kFrameSubtypeD3D9UnsharedTexture}) {
    // These specs leave the size at the helper's 320 by 240, the same as the device's, and differ
    // in the subtype alone.
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D9, subtype, adapterID_), true, true),
              device);
  }
  EXPECT_EQ(set_->GetDeviceCount(), 1);
  // The factory still hands out the window it had before; the later requests have not replaced it.
  EXPECT_EQ(factory_->GetSupportWindow(), window);
}

TEST_F(DirectXSetsDirect3D9Test, ADirect3D9DeviceThatCannotBeMadeIsLoggedAndNotLeftToTheBase) {
  const std::string expression =
      "CDirect3D9DevicePtr, d3d9Adapter, supportWindow, spec.GetTraits().GetAllocationWidth(), "
      "spec.GetTraits().GetAllocationHeight(), 0";
  {
    // Library, window and adapter are real, so the spec is already the set's own when the creator
    // fails.
    TScopedIdentityCreator<CDirect3D9DeviceSpawnCreator> failing(
        [](CDirect3D9Device** out, CDirect3D9AdapterPtr&, CDirectXSupportWindowPtr&, int32_t,
           int32_t, int32_t) -> UlqResult {
          *out = nullptr;
          return kResultFail;
        });
    EXPECT_EQ(set_->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D9, kFrameSubtypeDefault, adapterID_),
                                            true, true),
              nullptr);
  }
  // A size that the device's parameters cannot hold is refused as such.
  EXPECT_EQ(set_->FindOrMakeDeviceForSpec(
                Spec(kFrameTypeDirect3D9, kFrameSubtypeDefault, adapterID_, -64, 240), true, true),
            nullptr);
  // Both requests are read together, in the order they were made: the failing creator first, then
  // the width of -64, which is refused before any creator is called.
  const std::vector<CRecordedLine> lines = LinesOf(kSpawnTag);
  ASSERT_EQ(lines.size(), 2u) << Joined();
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, SafeNewLine(kResultFail, expression, 4667));
  // The same expression and line number as the creator's own failure; only the result code tells
  // the refused size apart.
  EXPECT_EQ(lines[1].text, SafeNewLine(kResultInvalidArg, expression, 4667));
  EXPECT_TRUE(LinesOf(kBaseSpawnTag).empty()) << Joined();
  EXPECT_EQ(set_->GetDeviceCount(), 0);
}

// --- Support factory and child sets ----------------------------------------

TEST_F(DirectXSetsTest, ASetWithoutADirectXSupportFactoryMakesNoDirect3D9Device) {
  // A support factory of the base class: it is there and gives the set a logger, but it has no
  // support window to offer.
  const CAbstractSupportFactoryPtr plain(new CAbstractSupportFactory(logger_));
  const CDirectXSpawningDeviceSetPtr set(new CDirectXSpawningDeviceSet(
      plain, CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()), nullptr, false));
  // A factory of the wrong class and no factory at all must come to the same result, since the
  // set's cast gives null for both.
  for (const CAbstractSupportFactoryPtr& factory : {plain, CAbstractSupportFactoryPtr()}) {
    const CDirectXSpawningDeviceSetPtr each(new CDirectXSpawningDeviceSet(
        factory, CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()), nullptr, false));
    recorder_->Clear();
    // The adapter may be null here without changing the outcome, because the Direct3D 9 maker
    // looks at the factory first.
    EXPECT_EQ(each->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D9, kFrameSubtypeDefault, adapterID_),
                                           true, true),
              nullptr);
    // Without a factory the set has no logger either: nothing is recorded.
    if (factory == nullptr) continue;
    const std::vector<CRecordedLine> lines = LinesOf(kSpawnTag);
    ASSERT_EQ(lines.size(), 1u) << Joined();
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].text, kNoFactory);
    EXPECT_TRUE(BaseRefused()) << Joined();
  }
  // Direct3D 11 needs no support factory.
  if (adapterID_ == nullptr) return;
  // Uses the set with the plain factory, the same kind that has just failed to give a Direct3D 9
  // device.
  const CAbstractFrameDevicePtr device =
      set->FindOrMakeDeviceForSpec(Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, adapterID_), true, true);
  EXPECT_TRUE(Is(device, typeid(CDirect3D11Device))) << Joined();
}

TEST_F(DirectXSetsTest, ChildSetsAreDirectXSetsAndKeepOnlyADirectXSupportFactory) {
  const CAbstractFrameDeviceSetPtr child = set_->MakeChildSet(true);
  // MakeChildSet returns the abstract type; the cast proves that the child can spawn DirectX
  // devices too.
  const CDirectXSpawningDeviceSetPtr directx = child.DynamicCast<CDirectXSpawningDeviceSet>();
  ASSERT_NE(directx, nullptr);
  EXPECT_EQ(directx->GetSupportFactory().Get(),
            static_cast<CAbstractSupportFactory*>(factory_.Get()));
  EXPECT_EQ(directx->GetLibraryLoaderSet().Get(),
            static_cast<CAbstractLibraryLoaderSet*>(loaders_.Get()));
  // The child points back to the set that made it, which the last part of this test relies on.
  EXPECT_EQ(directx->GetParentSet().Get(), static_cast<CAbstractFrameDeviceSet*>(set_.Get()));
  EXPECT_TRUE(directx->GetNewDevicesFromParentSet());

  // Its support factory is not a DirectX one, so the child made from it below has to lose it.
  const CDirectXSpawningDeviceSetPtr plain(new CDirectXSpawningDeviceSet(
      CAbstractSupportFactoryPtr(new CAbstractSupportFactory(logger_)),
      CCountedPtr<CAbstractLibraryLoaderSet>(loaders_.Get()), nullptr, false));
  const CDirectXSpawningDeviceSetPtr orphan =
      plain->MakeChildSet(false).DynamicCast<CDirectXSpawningDeviceSet>();
  ASSERT_NE(orphan, nullptr);
  // The factory is dropped, not handed on, while the loader set is still shared.
  EXPECT_EQ(orphan->GetSupportFactory(), nullptr);
  EXPECT_EQ(orphan->GetLibraryLoaderSet().Get(),
            static_cast<CAbstractLibraryLoaderSet*>(loaders_.Get()));
  EXPECT_FALSE(orphan->GetNewDevicesFromParentSet());

  // A child that leaves new devices to its parent: the parent keeps the
  // Direct3D 11 device it spawns.
  if (adapterID_ == nullptr) return;
  const CAbstractFrameDevicePtr device = child->FindOrMakeDeviceForSpec(
      Spec(kFrameTypeDirect3D11, kFrameSubtypeDefault, adapterID_), true, true);
  ASSERT_TRUE(Is(device, typeid(CDirect3D11Device))) << Joined();
  // The device was asked of the child but is counted in the parent alone, so other users of the
  // parent can find it.
  EXPECT_EQ(set_->GetDeviceCount(), 1);
  EXPECT_EQ(child->GetDeviceCount(), 0);
}

}  // namespace
