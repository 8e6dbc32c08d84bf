/*
 * Tests how the AMF runtime is loaded and started, how calls reach it, how its objects are
 * printed, and the loader and device sets built on the library. Where a working runtime is needed,
 * a fake module is loaded and a CFakeAMFRuntime object sets its answers, makes named calls fail
 * and counts live objects. Load goes through SafeNew, which turns a code thrown by the constructor
 * into a returned one. Log lines pass through logger_ into recorder_, and the tests compare their
 * text, clearing it first where earlier steps have logged.
 */
#include "frames/amf/amf_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/text/string_builder.h"
#include "frames/amf/amf_printers.h"

#include "base/objects/signature_id.h"
#include "base/testing/recording_logger.h"
#include "frames/amf/amf_results.h"
#include "frames/amf/ati_device_sets.h"
#include "frames/amf/testing/fake_amf_runtime.h"

namespace {

using amf_test::CFakeAMFRuntime;

class AMFLibraryTest : public testing::Test {
 protected:
  // The old library is dropped before the new one is made, so a failed load cannot leave a stale
  // pointer in out.
  UlqResult Load(CAMFLibraryPtr& out, const char* path = TARNIX_FAKE_AMF_RUNTIME) {
    out.Clear();
    return SafeNew(out, CAbstractFrameLibrary::kOwnedPath, path, logger_);
  }
  std::string Lines() const { return recorder_->Joined(); }
  // These two texts bracket the library's own log lines: the module is reported when it is loaded
  // and again when it is unloaded. Both end in the newline that Joined puts after a line.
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
  // With a real runtime installed the load would succeed and the absent path could not be seen, so
  // the test is skipped there, after giving back the handle of the probe.
  if (MxLibraryHandle system = MxLoadSystemLibrary("amfrt64.dll"); system != nullptr) {
    MxFreeLibrary(system);
    GTEST_SKIP() << "this machine has an AMF runtime";
  }
  CAMFLibraryPtr library;
  // Without a path SafeNew picks the constructor that loads the system's runtime.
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
  // Entry 0 is the base's line about the loaded module; entry 1 is the first that Initialize
  // writes.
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
  // 36 has to come back as it is, not converted to the 0x8BF6.... form that the constructor
  // throws.
  runtime.Fail("Factory.CreateComponent", 36);
  EXPECT_EQ(library->CreateComponent(context, L"AMFVideoEncoderVCE_AVC", &component), 36);
  EXPECT_EQ(runtime.LastComponentId(), L"AMFVideoEncoderVCE_AVC");
  runtime.Reset();
  context->Release();
  EXPECT_EQ(runtime.LiveObjects(), 0);

  recorder_->Clear();
  // This is the last reference, so the library is destroyed here and the module's unloading is the
  // one line logged since the clear.
  library.Clear();
  EXPECT_EQ(Lines(), Unloaded(TARNIX_FAKE_AMF_RUNTIME));
}

// An older runtime is only reported; what it answers to AMFInit decides.
TEST_F(AMFLibraryTest, FailedInitialisationIsLoggedAndThrown) {
  CFakeAMFRuntime runtime;
  const std::string built = "AMF version: Built for 1.4.0.0, 1.3.0.5 is installed.\n";
  // The columns are the answer to the version query, the answer to AMFInit, whether AMFInit hands
  // out a null factory, the code expected from SafeNew, and the lines expected between loading and
  // unloading. A failed query has no version line, as the version is not known then. 77 has no
  // name and is printed as unknown; as a code it is 0x8BF6004D, since 77 is 0x4D.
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
    // 0 shows that AMFInit was not reached: a failed version query ends the start-up before it.
    EXPECT_EQ(runtime.InitVersion(), c.queryResult == 0 ? kAMFBuiltVersion : 0u);
    // On success this unloads the module before the log is compared. After a failure the pointer
    // is already null and the line changes nothing.
    library.Clear();
    // The module is unloaded in every case: with the library or as the
    // construction fails.
    EXPECT_EQ(Lines(), Loaded(TARNIX_FAKE_AMF_RUNTIME) + c.lines + Unloaded(TARNIX_FAKE_AMF_RUNTIME));
    if (c.expected != kResultSuccess) {
      // The last entry is the unloading, so the failure is the one before it.
      EXPECT_EQ(recorder_->Lines().at(recorder_->Count() - 2).level, kLogError);
    }
  }
}

// The GPU check walks context, encoder and caps, logs the caps or the first
// failure, and releases everything it made, failing or not.
TEST_F(AMFLibraryTest, D3D11DeviceCheck) {
  CFakeAMFRuntime runtime;
  CAMFLibraryPtr library;
  ASSERT_EQ(Load(library), kResultSuccess) << Lines();
  // Only its address is used, in the place of an ID3D11Device; the recorded calls show it as
  // device.
  int device = 0;
  // The calls of a check that gets as far as the caps. A step that fails early leaves a shorter
  // list, because the steps after it are not tried.
  const std::string walk =
      "Factory.CreateContext\nContext.InitDX11(device, 110)\nFactory.CreateComponent(AMFVideoEncoderVCE_AVC)\n"
      "Component.GetCaps\n";
  // A null failing name means that nothing is made to fail. The two rows that fail a side of the
  // caps leave the line empty, because the loop compares only their calls and result.
  const struct {
    const char* failing;
    int32_t result;
    std::string calls;
    std::string line;
  } kCases[] = {
      {nullptr, 0, walk + "Caps.GetInputCaps\nCaps.GetOutputCaps\n",
       "AMF VCE H.264 encoder caps: [\r\n\t\tAcceleration:AMF_ACCEL_HARDWARE"
       "\r\n\t\tInputCaps: [SizeRange:64x64..4096x2160 VertAlign:32 Formats:[AMF_SURFACE_NV12(native),"
       "AMF_SURFACE_BGRA] MemoryTypes:AMF_MEMORY_DX11(native),AMF_MEMORY_DX9] Interlaced:false]"
       "\r\n\t\tOutputCaps:[SizeRange:64x64..4096x2160 VertAlign:32 Formats:[AMF_SURFACE_NV12(native),"
       "AMF_SURFACE_BGRA] MemoryTypes:AMF_MEMORY_DX11(native),AMF_MEMORY_DX9] Interlaced:false]"
       "\r\n\t\tProperties:[0:[Name:\"MaxNumOfStreams\" Value:3]] ]\n"},
      {"Caps.GetOutputCaps", 10, walk + "Caps.GetInputCaps\nCaps.GetOutputCaps\n", ""},
      {"Caps.GetInputCaps", 77, walk + "Caps.GetInputCaps\nCaps.GetOutputCaps\n", ""},
      {"Context.InitDX11", 18, "Factory.CreateContext\nContext.InitDX11(device, 110)\n",
       "AMF error 18 (AMF_DIRECTX_FAILED) checking for GPU support.\n"},
      {"Factory.CreateComponent", 36, "Factory.CreateContext\nContext.InitDX11(device, 110)\n"
       "Factory.CreateComponent(AMFVideoEncoderVCE_AVC)\n",
       "AMF error 36 (AMF_ENCODER_NOT_PRESENT (failed to create the encoder)) checking for GPU support.\n"},
      {"Component.GetCaps", 99, walk, "AMF error 99 ((unknown)) checking for GPU support.\n"},
  };
  for (const auto& c : kCases) {
    // Takes back the failure set for the previous row as well as its recorded calls; otherwise a
    // failing InitDX11 would also stop the rows after it.
    runtime.Reset();
    recorder_->Clear();
    if (c.failing != nullptr) runtime.Fail(c.failing, c.result);
    // rfind with position 0 tests for a prefix: Caps.GetInputCaps matches, while Component.GetCaps
    // does not and counts as a real failure of the check.
    const bool capsSide = c.failing != nullptr && std::string(c.failing).rfind("Caps.", 0) == 0;
    // An unreadable side of the caps spoils only the printed text, so the device still counts as
    // supported and 0 is expected in place of the row's result.
    EXPECT_EQ(library->IsSupportedD3D11Device(&device), capsSide ? 0 : c.result) << c.calls;
    EXPECT_EQ(runtime.Calls(), c.calls);
    // Holds for the failing rows too, where only some of the context, component and caps were
    // made.
    EXPECT_EQ(runtime.LiveObjects(), 0) << c.calls;
    if (!capsSide) {
      EXPECT_EQ(Lines(), c.line);
      // Stops the test before at(0) would throw on an empty log.
      ASSERT_EQ(recorder_->Count(), 1u);
      EXPECT_EQ(recorder_->Lines().at(0).level, c.result == 0 ? kLogInfo : kLogError);
      EXPECT_EQ(recorder_->Lines().at(0).function, "CAMFLibrary::IsSupportedD3D11Device");
    }
  }
  // A caps side that cannot be read is named in its place.
  runtime.Reset();
  recorder_->Clear();
  runtime.Fail("Caps.GetInputCaps", 77);
  runtime.Fail("Caps.GetOutputCaps", 10);
  EXPECT_EQ(library->IsSupportedD3D11Device(&device), 0);
  // Result 77 has no name, so its error prints as a null text with an unknown description, while
  // 10 below prints its name in both places. Both sides fail at once and the check still answers
  // 0.
  EXPECT_NE(Lines().find("InputCaps: [Error:<null> Desc:\"(unknown)\"]"), std::string::npos) << Lines();
  EXPECT_NE(Lines().find("OutputCaps:[Error:AMF_NOT_SUPPORTED Desc:\"AMF_NOT_SUPPORTED\"]"), std::string::npos)
      << Lines();
}

// Sets the type together with the matching union member, since a reader picks the member by the
// type.
AMFVariantStruct Int64Variant(int64_t value) {
  AMFVariantStruct v{};
  v.type = kAMFVariantInt64;
  v.int64Value = value;
  return v;
}

// The printers write an object's location after Loc: as a decimal number, unlike the %p form used
// for a buffer's data.
std::string Address(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Surfaces, buffers and planes print what the runtime reports of them;
// properties whose read fails are left out without renumbering the others.
TEST_F(AMFLibraryTest, ObjectPrinters) {
  CFakeAMFRuntime runtime;
  CAMFLibraryPtr library;
  ASSERT_EQ(Load(library), kResultSuccess) << Lines();
  amf::AMFContext* context = nullptr;
  ASSERT_EQ(library->CreateContext(&context), kAMFOk);
  amf::AMFSurface* surface = nullptr;
  ASSERT_EQ(context->AllocSurface(kAMFMemoryDX11, kAMFSurfaceNV12, 64, 32, &surface), kAMFOk);
  AMFVariantStruct name{};
  name.type = kAMFVariantWString;
  // The field is not const, hence the cast; the literal behind it must not be written to.
  name.wstringValue = const_cast<wchar_t*>(L"cam");
  ASSERT_EQ(surface->SetProperty(L"QXC_ID", Int64Variant(7)), kAMFOk);
  ASSERT_EQ(surface->SetProperty(L"Hidden", Int64Variant(1)), kAMFOk);
  ASSERT_EQ(surface->SetProperty(L"Label", name), kAMFOk);
  surface->SetDuration(333);
  // Only the surface's read of this property fails. The encoder's output buffer still lists Hidden
  // further down.
  runtime.Fail("Surface.GetPropertyAt.Hidden", 1);

  // Hidden was set second and would be entry 1, so the list goes from 0 to 2.
  const std::string data = " Type:AMF_DATA_SURFACE MemoryType:AMF_MEMORY_DX11 Reusable:true PTS:0 Duration:333"
                           " Properties:[0:[Name:\"QXC_ID\" Value:7] 2:[Name:\"Label\" Value:cam]]";
  CStringBuilder text;
  PrintAMFSurface(text, surface);
  // The UV plane has half the width and height of the Y plane at two bytes a pixel. Its rows take
  // 32 * 2 = 64 bytes, the same pitch as the Y plane's 64 * 1.
  EXPECT_EQ(std::string(text.GetText()),
            "Loc:" + Address(surface) + data +
                " FrameType:ProgressiveFrame Planes:[0:[ Type:AMF_PLANE_Y Size:1 OffsetX:0 OffsetY:0 Width:64"
                " Height:32 HPitch:64 VPitch:32] 1:[ Type:AMF_PLANE_UV Size:2 OffsetX:0 OffsetY:0 Width:32"
                " Height:16 HPitch:64 VPitch:16]]");

  // An encoder's output carries the input's properties.
  amf::AMFComponent* encoder = nullptr;
  ASSERT_EQ(library->CreateComponent(context, L"AMFVideoEncoderVCE_AVC", &encoder), kAMFOk);
  ASSERT_EQ(encoder->SubmitInput(surface), kAMFOk);
  amf::AMFData* out = nullptr;
  ASSERT_EQ(encoder->QueryOutput(&out), kAMFOk);
  amf::AMFBuffer* buffer = AsAMFBuffer(out);
  ASSERT_NE(buffer, nullptr);
  // Both casts go by the kind the object reports, so the same pointer is a buffer and not a
  // surface.
  EXPECT_EQ(AsAMFSurface(out), nullptr);
  text.Truncate(0);
  PrintAMFBuffer(text, buffer);
  char native[32];
  std::snprintf(native, sizeof native, "%p", buffer->GetNative());
  EXPECT_EQ(std::string(text.GetText()),
            "Loc:" + Address(buffer) +
                " Type:AMF_DATA_BUFFER MemoryType:AMF_MEMORY_HOST Reusable:true PTS:0 Duration:0 Properties:[0:[Name:"
                "\"QXC_ID\" Value:7] 1:[Name:\"Hidden\" Value:1] 2:[Name:\"Label\" Value:cam]] Size:4 Data:" +
                native);
  // buffer is the same object as out under another type, so this one release covers both.
  out->Release();
  encoder->Release();
  surface->Release();
  context->Release();
  EXPECT_EQ(runtime.LiveObjects(), 0);

  // The access value 5 is 1 + 4: read and change while running are set and write, bit 1, is clear.
  // The empty braces give type 0, which prints as [Empty].
  AMFPropertyInfo info{L"FrameSize", L"Frame size", kAMFVariantSize, 0, {}, {}, {}, 5};
  info.minValue = Int64Variant(-2);
  text.Truncate(0);
  PrintAMFPropertyInfo(text, info);
  EXPECT_STREQ(text.GetText(),
               "Name:FrameSize Desc:\"Frame size\" Type:5 ContentType:0 Default:[Empty] Min:-2 Max:[Empty] Read:true"
               " Write:false RuntimeChange:true");

  // The stereo rows build on the progressive value 0x0C000000. Adding 0x10000000 alone changes
  // nothing in the text; with it, a further 0x20000000 prints Left, 0x40000000 prints Right and
  // the two together print Both.
  const struct {
    uint32_t type;
    const char* text;
  } kModes[] = {
      {0x0D000000, "InterleavedEvenFirst"}, {0x09000000, "InterleavedOddFirst"}, {0x0E000000, "EvenField"},
      {0x0A000000, "OddField"},             {0x0C000000, "ProgressiveFrame"},    {0x00000000, "BadFrameMode"},
      {0x3C000000, "ProgressiveFrame Stereo:Left"}, {0x5C000000, "ProgressiveFrame Stereo:Right"},
      {0x7C000000, "ProgressiveFrame Stereo:Both"}, {0x1C000000, "ProgressiveFrame"},
  };
  for (const auto& m : kModes) {
    text.Truncate(0);
    PrintAMFFrameType(text, static_cast<int32_t>(m.type));
    EXPECT_STREQ(text.GetText(), m.text) << std::hex << m.type;
  }
}

// A loader set whose runtime is the stand-in.
class CFakeAMFLoaderSet : public CATILibraryLoaderSet {
 public:
  // CAbstractLibraryLoaderSet is a virtual base, so the most derived class has to construct it;
  // CATILibraryLoaderSet's own initialiser for it does not run here.
  explicit CFakeAMFLoaderSet(const CRelayLoggerPtr& logger)
      : CAbstractLibraryLoaderSet(logger), CATILibraryLoaderSet(logger) {}

 protected:
  // Only the making of the library is replaced. Finding, counting and logging stay those of the
  // real set.
  UlqResult CreateLibrary(CAMFLibraryPtr& library) override {
    return SafeNew(library, CAbstractFrameLibrary::kOwnedPath, TARNIX_FAKE_AMF_RUNTIME, GetLogger());
  }
};

TEST_F(AMFLibraryTest, LoaderSetLoadsAMFKindsOnce) {
  CFakeAMFRuntime runtime;
  CCountedPtr<CFakeAMFLoaderSet> set(new CFakeAMFLoaderSet(logger_));
  CAbstractFrameLibraryPtr first = set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault);
  ASSERT_NE(first, nullptr) << Lines();
  // One library serves the three concrete AMF kinds, so later requests find the first one and the
  // count stays at 1.
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeAMFD3D9Aliased), first);
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeAMFD3D11Aliased), first);
  EXPECT_EQ(set->GetCount(), 1);

  // AMF with any subtype, and other kinds, go to the base set.
  recorder_->Clear();
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeAny), nullptr);
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeCuda, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->GetCount(), 1);
  // The numbers in brackets are the type and subtype of the refused request.
  EXPECT_EQ(Lines(), "Cannot load new frame library of type AMF / <AnySubtype> (7 / 0).\n"
                     "Cannot load new frame library of type Cuda / Default (6 / 1).\n");

  // A runtime that fails to start leaves the set as it was, with the failure
  // logged.
  CCountedPtr<CFakeAMFLoaderSet> second(new CFakeAMFLoaderSet(logger_));
  // The version query succeeds and AMFInit answers 1. A second, empty set is used because the
  // first would find its library and never start the runtime again.
  runtime.Configure(0, 1, MakeAMFVersion(1, 4, 0, 0), false);
  recorder_->Clear();
  EXPECT_EQ(second->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(second->GetCount(), 0);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  // Calling back() on an empty vector is undefined, so an empty log has to end the test here.
  ASSERT_FALSE(lines.empty());
  // The library logs its own error first; this last line is the set's warning about the failed
  // construction. The number is 0x8BF60001 read as signed.
  EXPECT_EQ(lines.back().text,
            "Error -1946812415 (AMF_FAIL) evaluating SafeNew(CAMFLibraryPtr, GetLogger()) at line 1991.");
  EXPECT_EQ(lines.back().level, kLogWarning);
  EXPECT_EQ(lines.back().function, "CATILibraryLoaderSet::AttemptToLoadNewLibrary");
}

// A child set is an ATI set on its parent's support factory and loader set
// (so it finds the parent's library without loading another), with this set
// as parent and the caller's flag; children of children chain up.
TEST_F(AMFLibraryTest, SpawningSetMakesChildrenOnItsOwnFactoryAndLoaders) {
  CFakeAMFRuntime runtime;
  const CCountedPtr<CFakeAMFLoaderSet> loaders(new CFakeAMFLoaderSet(logger_));
  const CAbstractFrameLibraryPtr library = loaders->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault);
  ASSERT_NE(library, nullptr) << Lines();
  const CAbstractSupportFactoryPtr factory(new CAbstractSupportFactory(logger_));
  // The root of the chain: it has no parent set, and its flag is false.
  const CATISpawningDeviceSetPtr set(new CATISpawningDeviceSet(
      factory, CCountedPtr<CAbstractLibraryLoaderSet>(loaders.Get()), CAbstractFrameDeviceSetPtr(), false));
  // Both values are tried, so a child that ignored the argument and kept its parent's false would
  // be caught.
  for (const bool fromParent : {true, false}) {
    const CAbstractFrameDeviceSetPtr child = set->MakeChildSet(fromParent);
    const CATISpawningDeviceSetPtr ati = SignatureDynamicCast<CATISpawningDeviceSet>(child);
    ASSERT_NE(ati, nullptr) << fromParent;
    EXPECT_NE(ati.Get(), set.Get());
    EXPECT_EQ(child->GetParentSet().Get(), static_cast<CAbstractFrameDeviceSet*>(set.Get()));
    EXPECT_EQ(child->GetNewDevicesFromParentSet(), fromParent);
    EXPECT_EQ(ati->GetSupportFactory().Get(), factory.Get());
    EXPECT_EQ(ati->GetLibraryLoaderSet().Get(), static_cast<CAbstractLibraryLoaderSet*>(loaders.Get()));
    // Asking through the child gives the very library loaded at the start, not merely an equal
    // one.
    EXPECT_EQ(ati->GetLibraryLoaderSet()->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault), library);

    // The flag is turned round for the grandchild, so it cannot pass by inheriting the child's
    // value.
    const CAbstractFrameDeviceSetPtr grandchild = ati->MakeChildSet(!fromParent);
    ASSERT_NE(SignatureDynamicCast<CATISpawningDeviceSet>(grandchild), nullptr);
    EXPECT_EQ(grandchild->GetParentSet().Get(), child.Get());
    EXPECT_EQ(grandchild->GetNewDevicesFromParentSet(), !fromParent);
  }
  // Four further sets were made by now, and none of them caused a second load.
  EXPECT_EQ(loaders->GetCount(), 1);
}

// Neither Linux nor Wine has the runtime: the system loader set answers null.
TEST_F(AMFLibraryTest, SystemLoaderSetWithoutRuntime) {
  if (MxLibraryHandle system = MxLoadSystemLibrary("amfrt64.dll"); system != nullptr) {
    MxFreeLibrary(system);
    GTEST_SKIP() << "this machine has an AMF runtime";
  }
  CCountedPtr<CATILibraryLoaderSet> set(new CATILibraryLoaderSet(logger_));
  // The missing module makes the library's constructor fail, and the set turns that into a null
  // answer without adding an entry.
  EXPECT_EQ(set->FindOrLoadLibrary(kFrameTypeAMF, kFrameSubtypeDefault), nullptr);
  EXPECT_EQ(set->GetCount(), 0);
  // Searches for a fragment because the line about the module that could not be loaded may stand
  // in the same text.
  EXPECT_NE(Lines().find("at line 1991."), std::string::npos) << Lines();
}

// The module itself loads, so the failure comes from Initialize, which looks for AMFInit first and
// therefore names that function. The unload line shows that the failed construction does not keep
// the module.
TEST_F(AMFLibraryTest, MissingEntryPointStopsTheLoad) {
  CAMFLibraryPtr library;
  EXPECT_EQ(Load(library, TARNIX_FAKE_TEST_LIBRARY), kResultCallNotImplemented);
  const std::string path = TARNIX_FAKE_TEST_LIBRARY;
  EXPECT_EQ(Lines(), Loaded(path) + "Cannot find required function \"AMFInit\" in "
                                    "dynamically-loaded library \"" + path + "\".\n" +
                         Unloaded(path));
}

}  // namespace
