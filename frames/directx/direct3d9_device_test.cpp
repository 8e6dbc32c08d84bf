/*
 * Runs the Direct3D 9 adapter, device, query and completion marker against the machine's real
 * runtime, and against a fake library that has no 9Ex entry. A fixture finds the first DXGI
 * adapter, makes a window and hands a recording logger to what it builds; tests then compare
 * return codes, object state and the exact lines logged. Adapters are built first, devices on
 * them, then queries and markers on the device. What the machine cannot offer (an adapter, a
 * listed LUID, a 9Ex runtime) skips a test instead of failing it. The recorder is shared by a
 * test's objects, so it is cleared before a step whose lines are compared.
 */
#include "frames/directx/direct3d9_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/objects/signature_id.h"
#include "base/system/library_loader.h"
#include "base/testing/recording_logger.h"
#include "base/threads/sleep.h"
#include "base/time/time_base.h"
#include "frames/abstract_frame.h"
#include "frames/abstract_frame_spec.h"

namespace {

// Twenty seconds in nanoseconds, the unit the deadlines are added up in. It bounds the polling
// loops, so a GPU that never answers fails a test instead of hanging it.
constexpr int64_t kGenerousNs = 20LL * 1000 * 1000 * 1000;

// The length -1 makes the conversion include the terminator, so the buffer can be read as a C
// string. A text that does not fit makes the call return 0 and gives an empty string; a DXGI
// description of 128 UTF-16 units needs at most 3 bytes for each, which fits in 512.
std::string Utf8(const wchar_t* text) {
  char buffer[512];
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr);
  return length > 0 ? std::string(buffer) : std::string();
}

// Eight upper-case digits without a prefix, the form the expected log lines use: E_NOINTERFACE
// becomes "80004002". The cast to unsigned matches the %X conversion, as HRESULT is signed.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<uint32_t>(hr));
  return text;
}

// Release returns the count that is left, so adding one reference and dropping it reads the count
// without changing it: at 3, AddRef makes 4 and Release returns 3. The caller must hold a
// reference. Tests compare two readings rather than rely on an absolute count.
ULONG RefCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// The machine's first adapter as DXGI names it, a window to make devices
// for, and a recording logger.
class Direct3D9Test : public testing::Test {
 protected:
  // A skip or a fatal assertion returns from this function alone, so a derived SetUp has to test
  // for both before it goes on. The recorder is cleared last, so that a test starts without the
  // lines of the set-up.
  void SetUp() override {
    FindFirstAdapter();
    if (adapterID_ == nullptr) GTEST_SKIP() << "DXGI lists no adapter on this machine";
    library_ = new CDirect3D9Library(CDirect3D9Library::kDynamic, logger_);
    window_ = CreateWindowExA(0, "STATIC", "Direct3D 9 test", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    supportWindow_ = new CDirectXSupportWindow(window_, false);
    recorder_->Clear();
  }

  // Leaves adapterID_ null when DXGI enumerates no adapter, which SetUp turns into a skip. The
  // function returns void because ASSERT_EQ needs that.
  void FindFirstAdapter() {
    CDXGILibraryPtr dxgi(new CDXGILibrary(CDXGILibrary::kDynamic, logger_));
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(dxgi->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)),
              S_OK);
    IDXGIAdapter1* adapter = nullptr;
    if (SUCCEEDED(factory->EnumAdapters1(0, &adapter))) {
      DXGI_ADAPTER_DESC1 description1{};
      EXPECT_EQ(adapter->GetDesc1(&description1), S_OK);
      // DXGI_ADAPTER_DESC1 begins with the fields of DXGI_ADAPTER_DESC and adds its flags at the
      // end, so copying the size of the shorter structure fills it completely.
      std::memcpy(&description_, &description1, sizeof(description_));
      adapterID_ = new CDirectXAdapterID(GPUManufacturerFromVendorID(description_.VendorId),
                                         Utf8(description_.Description).c_str(), description_,
                                         logger_);
      adapter->Release();
    }
    factory->Release();
  }

  // Runs after a skipped SetUp too, hence the null check. The fixture's reference to the support
  // window goes before the window it was made for is destroyed.
  void TearDown() override {
    supportWindow_.Clear();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The adapter on the machine's Direct3D 9 runtime; skips when the runtime
  // does not list the DXGI adapter's LUID.
  CDirect3D9AdapterPtr MakeAdapter(const CDirect3D9LibraryPtr& library) {
    // Null has two meanings here, told apart by HasFailure(): with no failure recorded the LUID
    // was not listed and the caller skips; otherwise the expectation below has already failed.
    CDirect3D9AdapterPtr adapter;
    const UlqResult result = SafeNew(adapter, adapterID_, library, D3DDEVTYPE_HAL);
    // E_FAIL alone could come from another failing call, so the logged text is searched as well. A
    // failure without that line is reported as a real one.
    if (result == kResultFail &&
        recorder_->Joined().find("Cannot create D3D9 adapter, invalid adapter ID.") !=
            std::string::npos) {
      return nullptr;  // the caller skips
    }
    EXPECT_EQ(result, kResultSuccess) << recorder_->Joined();
    return adapter;
  }

  // Failure is not asserted here, since some tests provoke it: the pointer is then null and the
  // code arrives through result. A null adapter is passed on as it is.
  CDirect3D9DevicePtr MakeDevice(const CDirect3D9AdapterPtr& adapter, UlqResult* result = nullptr,
                                 int32_t backBuffers = 0) {
    CDirect3D9DevicePtr device;
    const UlqResult code =
        SafeNew(device, adapter, supportWindow_, int32_t{320}, int32_t{240}, backBuffers, logger_);
    if (result != nullptr) *result = code;
    return device;
  }

  // Comparing this whole list with the expected one checks the order of the lines and also that
  // nothing else was logged.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const CRecordedLine& line : recorder_->Lines()) texts.push_back(line.text);
    return texts;
  }

  // Has to stay declared before logger_, whose initializer reads it; members are initialized in
  // the order of declaration.
  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
  DXGI_ADAPTER_DESC description_{};
  // Null until an adapter is found. MakeAdapter reads this member, so a test that needs another
  // identity replaces it before making the adapter.
  CDirectXAdapterIDPtr adapterID_;
  CDirect3D9LibraryPtr library_;
  HWND window_ = nullptr;
  CDirectXSupportWindowPtr supportWindow_;
};

// A macro because it declares the adapter in the test's own scope and has to return from the test
// body, which a helper function could not do. A recorded failure ends the test as failed; a null
// adapter without one ends it as skipped. It expands to several statements, so it cannot be the
// body of an if without braces.
#define ADAPTER_OR_SKIP(adapter, library)                                                        \
  const CDirect3D9AdapterPtr adapter = MakeAdapter(library);                                     \
  if (adapter == nullptr) {                                                                      \
    if (HasFailure()) return;                                                                    \
    GTEST_SKIP() << "the Direct3D 9 runtime does not list the DXGI adapter's LUID here: "        \
                 << recorder_->Joined();                                                         \
  }

TEST_F(Direct3D9Test, AdapterIsFoundByLUIDAndDescribesItself) {
  ADAPTER_OR_SKIP(adapter, library_);
  ASSERT_NE(adapter->GetDirect3D9(), nullptr);
  if (adapter->GetDirect3D9Ex() != nullptr) {
    // IDirect3D9Ex derives from IDirect3D9, so equal pointers after the cast show that both
    // getters give one runtime object and not two.
    EXPECT_EQ(static_cast<IDirect3D9*>(adapter->GetDirect3D9Ex()), adapter->GetDirect3D9());
  }
  EXPECT_EQ(adapter->GetDeviceType(), D3DDEVTYPE_HAL);
  EXPECT_EQ(adapter->GetCaps().DeviceType, D3DDEVTYPE_HAL);
  EXPECT_NE(adapter->GetDisplayMode().Format, D3DFMT_UNKNOWN);

  // The four identity lines, from the runtime's own identifier.
  const D3DADAPTER_IDENTIFIER9& id = adapter->GetIdentifier();
  // The expected text is built from the identifier the adapter itself returns, so the test holds
  // for whatever hardware it runs on.
  char hwid[128];
  std::snprintf(hwid, sizeof(hwid), "    HWID  : VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X",
                static_cast<uint32_t>(id.VendorId), static_cast<uint32_t>(id.DeviceId),
                static_cast<uint32_t>(id.SubSysId), static_cast<uint32_t>(id.Revision));
  char driver[640];
  // The driver version packs four 16-bit numbers into 64 bits. A high part of 0x001E000E and a low
  // part of 0x000B162E print as 30.14.11.5678.
  const uint32_t high = static_cast<uint32_t>(id.DriverVersion.HighPart);
  const uint32_t low = id.DriverVersion.LowPart;
  std::snprintf(driver, sizeof(driver), "    Driver: %s (version %u.%u.%u.%u)", id.Driver,
                high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
  // The space after the device name belongs to the logged line; without it the comparison fails.
  const std::vector<std::string> expected = {std::string("Direct3D Adapter: ") + id.Description,
                                             hwid, std::string("    Name  : ") + id.DeviceName + " ",
                                             driver};
  // Works because neither the macro nor MakeAdapter clears the recorder: the lines of the
  // constructor are still there, and they are the only ones since SetUp.
  EXPECT_EQ(Texts(), expected);
  for (const CRecordedLine& line : recorder_->Lines()) {
    EXPECT_EQ(line.level, kLogInfo);
    EXPECT_EQ(line.function, "CDirect3D9Adapter::CDirect3D9Adapter");
  }

  // Maker and name come from the identity first.
  if (adapterID_->GetManufacturer() != kGPUManufacturerUnknown) {
    // Checked only for a known maker, as an unknown one lets the adapter go on to its other
    // sources.
    EXPECT_EQ(adapter->GetManufacturer(), adapterID_->GetManufacturer());
  }
  CStringBuilder name;
  EXPECT_TRUE(adapter->PrintName(name));
  EXPECT_EQ(std::string(name.GetText()), adapterID_->GetName());
  // The cast brings both sides to the same base class pointer; equality then means the very
  // identity object that was passed in, not an equal copy.
  EXPECT_EQ(adapter->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  CStringBuilder print;
  adapter->Print(print);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(std::string(print.GetText()).rfind(std::string("[Name:") + adapterID_->GetName(), 0),
            0u)
      << print.GetText();
}

TEST_F(Direct3D9Test, AdapterNameAndMakerFallBackToTheIdentifier) {
  // An identity without name or maker: the runtime's description names it.
  DXGI_ADAPTER_DESC anonymous = description_;
  // Only the vendor is blanked. The LUID stays real, because the adapter is still looked up by it.
  anonymous.VendorId = 0;
  const CDirectXAdapterIDPtr unnamed(
      new CDirectXAdapterID(kGPUManufacturerUnknown, "", anonymous, logger_));
  CDirect3D9AdapterPtr adapter;
  const UlqResult result = SafeNew(adapter, unnamed, library_, D3DDEVTYPE_HAL);
  if (result == kResultFail) GTEST_SKIP() << "adapter not found by LUID: " << recorder_->Joined();
  ASSERT_EQ(result, kResultSuccess) << recorder_->Joined();
  const D3DADAPTER_IDENTIFIER9& id = adapter->GetIdentifier();
  CStringBuilder name;
  // PrintName has to report false exactly when the identifier's description is empty too, since
  // the identity gives no name here.
  EXPECT_EQ(adapter->PrintName(name), id.Description[0] != '\0');
  EXPECT_STREQ(name.GetText(), id.Description);
  CAbstractGPUManufacturer expected = GPUManufacturerFromVendorID(id.VendorId);
  // Follows the adapter's order: the PCI vendor first, then the description. When both leave the
  // maker unknown, the driver's file name may still decide it, so the check below is left out.
  if (expected == kGPUManufacturerUnknown)
    expected = GPUManufacturerFromName(id.Description, kGPUManufacturerUnknown);
  if (expected != kGPUManufacturerUnknown) {
    EXPECT_EQ(adapter->GetManufacturer(), expected);
  }
}

TEST_F(Direct3D9Test, AdapterFailuresAreLoggedAndThrown) {
  // A LUID that no runtime adapter has.
  DXGI_ADAPTER_DESC gone = description_;
  // The expected line shows the LUID as high:low in lower-case hex without padding, so the low
  // part 0x0BADF00D appears as "badf00d", seven digits long.
  gone.AdapterLuid.HighPart = 0x7EADBEEF;
  gone.AdapterLuid.LowPart = 0x0BADF00D;
  const CDirectXAdapterIDPtr vanished(
      new CDirectXAdapterID(kGPUManufacturerUnknown, "Gone", gone, logger_));
  CDirect3D9AdapterPtr adapter;
  EXPECT_EQ(SafeNew(adapter, vanished, library_, D3DDEVTYPE_HAL), kResultFail);
  EXPECT_EQ(adapter, nullptr);
  std::vector<CRecordedLine> lines = recorder_->Lines();
  // Three lines are expected: one about the missing LUID, the constructor's reason, and its
  // closing line with the code. 80004005 is E_FAIL.
  ASSERT_EQ(lines.size(), 3u) << recorder_->Joined();
  EXPECT_NE(lines[0].text.find("with LUID 7eadbeef:badf00d, maybe it has been removed"),
            std::string::npos);
  EXPECT_EQ(lines[1].text, "Cannot create D3D9 adapter, invalid adapter ID.");
  EXPECT_EQ(lines[2].text, "Error 80004005 creating D3D9 adapter.");
  // Starts at 1 because for the first line only a piece of the text is checked, not its level or
  // function.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(lines[i].level, kLogError);
    EXPECT_EQ(lines[i].function, "CDirect3D9Adapter::CDirect3D9Adapter");
  }

  // No adapter ID.
  recorder_->Clear();
  // Without an identity there is no LUID to look for, so only the closing line is logged; 80004003
  // is E_POINTER.
  EXPECT_EQ(SafeNew(adapter, CDirectXAdapterIDPtr(), library_, D3DDEVTYPE_HAL), kResultPointer);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 80004003 creating D3D9 adapter."});
}

// The runtime without Direct3DCreate9Ex, and one that makes no object.
class Direct3D9PlainRuntimeTest : public Direct3D9Test {
 protected:
  // The base SetUp may have skipped or failed, and that returns only from the base. Going on
  // without the check would use a fixture that is half built.
  void SetUp() override {
    Direct3D9Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    MxLibraryHandle module = MxLoadLibraryAtPath(TARNIX_FAKE_D3D9_LIBRARY, &error);
    ASSERT_NE(module, nullptr) << error;
    // The fake library exports a switch that makes its object creation fail. Looking it up by name
    // keeps the test from linking against the library.
    setFailing_ = reinterpret_cast<void (*)(int32_t)>(MxFindLibraryEntry(module, "FakeD3D9SetFailing"));
    ASSERT_NE(setFailing_, nullptr);
    plain_ = new CDirect3D9Library(module, true, logger_);
    recorder_->Clear();
  }

  // The switch lives in the loaded module and not in the fixture, so it is put back for the tests
  // that follow. It is null when SetUp stopped before finding it.
  void TearDown() override {
    if (setFailing_ != nullptr) setFailing_(0);
    Direct3D9Test::TearDown();
  }

  void (*setFailing_)(int32_t) = nullptr;
  CDirect3D9LibraryPtr plain_;
};

TEST_F(Direct3D9PlainRuntimeTest, NoRuntimeObjectIsAnInvalidHandle) {
  setFailing_(1);
  CDirect3D9AdapterPtr adapter;
  EXPECT_EQ(SafeNew(adapter, adapterID_, plain_, D3DDEVTYPE_HAL), kResultInvalidHandle);
  // 80070006 is E_HANDLE. The first line names the cause and the second is the constructor's
  // closing line, logged before it throws.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Cannot create D3D9 object from library.",
                                                "Error 80070006 creating D3D9 adapter."}));
}

TEST_F(Direct3D9PlainRuntimeTest, PlainRuntimeMakesAPlainDevice) {
  // The plain runtime finds adapters by the LUID folded from their
  // identifier; where that differs from DXGI's LUID (Wine), the identity is
  // made from the identifier, as for an adapter that DXGI lists that way.
  IDirect3D9* d3d9 = plain_->CreateD3D9(kDirect3D9SDKVersion);
  ASSERT_NE(d3d9, nullptr);
  D3DADAPTER_IDENTIFIER9 identifier{};
  ASSERT_EQ(d3d9->GetAdapterIdentifier(0, 0, &identifier), S_OK);
  // The identifier has been copied out, so the runtime object is no longer needed; MakeAdapter
  // opens its own.
  d3d9->Release();
  DXGI_ADAPTER_DESC folded = description_;
  // Only the LUID is replaced; the other fields keep what DXGI reported.
  folded.AdapterLuid = D3D9IdentifierToLUID(identifier.DeviceIdentifier);
  // Has to happen before ADAPTER_OR_SKIP, which reads this member through MakeAdapter.
  adapterID_ = new CDirectXAdapterID(kGPUManufacturerUnknown, "Folded", folded, logger_);
  recorder_->Clear();

  ADAPTER_OR_SKIP(adapter, plain_);
  // A null 9Ex object is what makes the device constructor take CreateDevice instead of
  // CreateDeviceEx.
  EXPECT_EQ(adapter->GetDirect3D9Ex(), nullptr);
  recorder_->Clear();
  UlqResult result = 0;
  const CDirect3D9DevicePtr device = MakeDevice(adapter, &result);
  ASSERT_EQ(result, kResultSuccess) << recorder_->Joined();
  EXPECT_EQ(device->GetDevice9Ex(), nullptr);
  EXPECT_EQ(device->GetAPISpecificID(), device->GetDevice());

  // Too many back buffers: the plain creation's failure, named "9".
  recorder_->Clear();
  // 100 back buffers are more than Direct3D 9 allows, with or without 9Ex, so creation is refused
  // whatever the hardware.
  EXPECT_EQ(MakeDevice(adapter, &result, 100), nullptr);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error " + Hex(result) + " creating D3D9 device."});
  EXPECT_EQ(result, D3DERR_INVALIDCALL);
}

TEST_F(Direct3D9Test, DeviceIsCreatedForTheWindow) {
  ADAPTER_OR_SKIP(adapter, library_);
  recorder_->Clear();
  UlqResult result = 0;
  const CDirect3D9DevicePtr device = MakeDevice(adapter, &result);
  ASSERT_EQ(result, kResultSuccess) << recorder_->Joined();
  // A successful creation is silent. This relies on the clearing after the adapter was made, as
  // the adapter logs its identity lines.
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
  ASSERT_NE(device->GetDevice(), nullptr);
  if (adapter->GetDirect3D9Ex() != nullptr) {
    ASSERT_NE(device->GetDevice9Ex(), nullptr);
    EXPECT_EQ(static_cast<IDirect3DDevice9*>(device->GetDevice9Ex()), device->GetDevice());
    EXPECT_EQ(device->GetAPISpecificID(), device->GetDevice9Ex());
  }
  EXPECT_EQ(device->GetFrameType(), kFrameTypeDirect3D9);
  EXPECT_EQ(device->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  EXPECT_EQ(device->GetAdapter(), adapter);
  EXPECT_EQ(device->GetLogger(), logger_);

  const D3DPRESENT_PARAMETERS& pp = device->GetPresentParameters();
  // These are the values MakeDevice passes, so they show that width and height reach the runtime
  // in the right order.
  EXPECT_EQ(pp.BackBufferWidth, 320u);
  EXPECT_EQ(pp.BackBufferHeight, 240u);
  EXPECT_EQ(pp.BackBufferFormat, adapter->GetDisplayMode().Format);
  EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(pp.hDeviceWindow, window_);
  EXPECT_TRUE(pp.Windowed);
  EXPECT_EQ(pp.Flags, static_cast<DWORD>(D3DPRESENTFLAG_VIDEO));
  EXPECT_EQ(pp.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_ONE));
  D3DDEVICE_CREATION_PARAMETERS creation{};
  ASSERT_EQ(device->GetDevice()->GetCreationParameters(&creation), S_OK);
  // 0x46 is hardware vertex processing (0x40), multithreaded (0x04) and FPU preserve (0x02).
  // Reading it back from the runtime checks what was really requested, not what the class
  // remembers.
  EXPECT_EQ(creation.BehaviorFlags, static_cast<DWORD>(0x46));
  EXPECT_EQ(creation.hFocusWindow, window_);

  // The device's logger falls back to the adapter's library's.
  CDirect3D9DevicePtr quiet;
  ASSERT_EQ(SafeNew(quiet, adapter, supportWindow_, int32_t{64}, int32_t{64}, int32_t{0},
                    CRelayLoggerPtr()),
            kResultSuccess);
  EXPECT_EQ(quiet->GetLogger(), library_->GetLogger());
}

TEST_F(Direct3D9Test, DeviceFailuresAreLoggedAndThrown) {
  ADAPTER_OR_SKIP(adapter, library_);
  // The failure line names the creation path taken, so the expected text depends on the runtime:
  // "creating D3D9Ex device." or "creating D3D9 device."
  const char* kind = adapter->GetDirect3D9Ex() != nullptr ? "9Ex" : "9";
  recorder_->Clear();
  UlqResult result = 0;
  EXPECT_EQ(MakeDevice(adapter, &result, 100), nullptr);
  EXPECT_EQ(result, D3DERR_INVALIDCALL);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error " + Hex(result) + " creating D3D" + kind +
                                              " device."});
  ASSERT_EQ(recorder_->Lines().at(0).function, "CDirect3D9Device::CDirect3D9Device");

  recorder_->Clear();
  // Without an adapter there is no 9Ex runtime to ask for, so the line says D3D9 even on a machine
  // that has 9Ex.
  EXPECT_EQ(MakeDevice(nullptr, &result), nullptr);
  EXPECT_EQ(result, kResultPointer);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 80004003 creating D3D9 device."});
}

TEST_F(Direct3D9Test, ShellWindowServesAsTheDefaultSupportWindow) {
  const CDirectXSupportWindowPtr shell(new CDirectXSupportWindow());
  EXPECT_EQ(shell->GetWindow(), GetShellWindow());
  EXPECT_FALSE(shell->IsOwned());
  // Asking for ownership of a null window still gives an object that owns nothing.
  EXPECT_FALSE(CDirectXSupportWindowPtr(new CDirectXSupportWindow(nullptr, true))->IsOwned());
  if (shell->GetWindow() == nullptr) GTEST_SKIP() << "no shell window in this session";
  ADAPTER_OR_SKIP(adapter, library_);
  // MakeDevice reads this member. The fixture's own window stays in window_ and is still destroyed
  // in TearDown.
  supportWindow_ = shell;
  UlqResult result = 0;
  const CDirect3D9DevicePtr device = MakeDevice(adapter, &result);
  // The shell's window belongs to another process, so a refusal by the runtime says something
  // about the session and is no failure of the class.
  if (result != kResultSuccess)
    GTEST_SKIP() << "the runtime makes no device for the shell window here: " << recorder_->Joined();
  EXPECT_EQ(device->GetPresentParameters().hDeviceWindow, shell->GetWindow());
}

TEST_F(Direct3D9Test, CanServeSpecByKindAndAdapter) {
  ADAPTER_OR_SKIP(adapter, library_);
  const CDirect3D9DevicePtr device = MakeDevice(adapter);
  ASSERT_NE(device, nullptr);
  DXGI_ADAPTER_DESC other = description_;
  // Flipping bits with XOR gives a LUID that differs from the real one whatever its value, which a
  // fixed number could not promise.
  other.AdapterLuid.LowPart ^= 0x5A5A;
  const CDirectXAdapterIDPtr otherID(new CDirectXAdapterID(kGPUManufacturerUnknown, "x", other, logger_));
  // Has the description of the device's adapter but is another object with another maker and name,
  // so a device that compared pointers or names would wrongly refuse it.
  const CDirectXAdapterIDPtr sameID(
      new CDirectXAdapterID(kGPUManufacturerUnknown, "y", description_, logger_));

  // The adapter is a raw pointer; otherID and sameID keep their objects alive while the table is
  // used.
  struct Case {
    CAbstractFrameType type;
    CAbstractFrameSubtype subtype;
    CAbstractAdapterID* adapter;
    bool served;
  };
  const Case cases[] = {
      {kFrameTypeAny, kFrameSubtypeAny, nullptr, true},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, nullptr, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9UnsharedTexture, nullptr, true},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoProcessor, nullptr, false},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder, nullptr, false},
      {kFrameTypeDirect3D9, kFrameSubtypeD3D9Software, nullptr, false},
      {kFrameTypeDirect3D11, kFrameSubtypeDefault, nullptr, false},
      {kFrameTypeMemoryBuffer, kFrameSubtypeAny, nullptr, false},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, sameID.Get(), true},
      {kFrameTypeDirect3D9, kFrameSubtypeDefault, otherID.Get(), false},
  };
  for (const Case& c : cases) {
    // A fresh spec is built for each row with the map mode left open, so that only type, subtype
    // and adapter decide the answer.
    EXPECT_EQ(device->CanServeSpec(CAbstractFrameSpec(c.type, c.adapter, kMapModeAny, c.subtype)),
              c.served)
        << c.type << "/" << c.subtype << " " << (c.adapter != nullptr);
  }

  // A wrapped device without adapter ID serves only specs without one.
  IDirect3DDevice9* raw = device->GetDevice();
  // The first overload wraps a plain interface, given neither an identity nor an adapter to take
  // one from.
  CDirect3D9DevicePtr anonymous;
  ASSERT_EQ(SafeNew(anonymous, raw, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_),
            kResultSuccess);
  // On a 9Ex runtime the wrapper reads an identity from the device, so these checks apply only
  // where none could be had.
  if (anonymous->GetAdapterID() == nullptr) {
    EXPECT_TRUE(anonymous->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D9)));
    EXPECT_FALSE(anonymous->CanServeSpec(CAbstractFrameSpec(kFrameTypeDirect3D9, sameID.Get())));
  }
}

TEST_F(Direct3D9Test, WrappedDevicesKeepOneReferenceAndFindTheirAdapter) {
  ADAPTER_OR_SKIP(adapter, library_);
  if (adapter->GetDirect3D9Ex() == nullptr) GTEST_SKIP() << "no Direct3D 9Ex runtime here";
  const CDirect3D9DevicePtr made = MakeDevice(adapter);
  ASSERT_NE(made, nullptr);
  IDirect3DDevice9Ex* ex = made->GetDevice9Ex();
  // The baseline, read while only the first device and whatever the runtime counts hold the
  // object; the counts below are relative to it.
  const ULONG before = RefCount(ex);
  recorder_->Clear();
  {
    // A 9Ex device without identity reads it from the runtime.
    CDirect3D9DevicePtr wrapped;
    ASSERT_EQ(SafeNew(wrapped, ex, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_),
              kResultSuccess)
        << recorder_->Joined();
    // One wrapper adds exactly one reference, although it exposes the device through both the
    // plain and the 9Ex getter.
    EXPECT_EQ(RefCount(ex), before + 1);
    EXPECT_EQ(wrapped->GetDevice9Ex(), ex);
    EXPECT_EQ(wrapped->GetAdapter(), nullptr);
    const CAbstractAdapterIDPtr found = wrapped->GetAdapterID();
    ASSERT_NE(found, nullptr) << recorder_->Joined();
    EXPECT_STREQ(found->GetName(), "<UnnamedGPU>");
    EXPECT_EQ(found->GetManufacturer(), kGPUManufacturerUnknown);
    // The identity was built from the runtime and has a placeholder name, yet it must match the
    // one DXGI gave.
    EXPECT_TRUE(found->IsSameAdapter(adapterID_)) << recorder_->Joined();
    // The wrapper was never told a size, so 320 and the window below must have been read back from
    // the device.
    EXPECT_EQ(wrapped->GetPresentParameters().BackBufferWidth, 320u);
    EXPECT_EQ(wrapped->GetPresentParameters().hDeviceWindow, window_);

    // The plain interface of a 9Ex device finds its 9Ex interface.
    CDirect3D9DevicePtr plain;
    // The cast selects the overload for the plain interface. With a null identity and a null
    // logger, both have to come from the adapter and its library.
    ASSERT_EQ(SafeNew(plain, static_cast<IDirect3DDevice9*>(ex), CDirectXAdapterIDPtr(), adapter,
                      CRelayLoggerPtr()),
              kResultSuccess);
    EXPECT_EQ(plain->GetDevice9Ex(), ex);
    EXPECT_EQ(plain->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
    EXPECT_EQ(plain->GetLogger(), library_->GetLogger());
    // Both wrappers are alive here, so the second also adds one net reference, even though it had
    // to ask the device for its 9Ex interface.
    EXPECT_EQ(RefCount(ex), before + 2);
  }
  // Both wrappers went out of scope above, so their references must be gone.
  EXPECT_EQ(RefCount(ex), before);
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

TEST_F(Direct3D9Test, WrappedPlainDeviceWarnsOnceAndHasNoIdentity) {
  // Uses the plain entry point even where 9Ex exists, because a device made through it does not
  // offer the 9Ex interface.
  IDirect3D9* d3d9 = library_->CreateD3D9(D3D_SDK_VERSION);
  ASSERT_NE(d3d9, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 48;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  IDirect3DDevice9* raw = nullptr;
  const HRESULT hr = d3d9->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                        D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &raw);
  // The device keeps its own reference to the runtime object, so this one can go at once, before
  // the skip below could leak it.
  d3d9->Release();
  if (FAILED(hr)) GTEST_SKIP() << "no plain Direct3D 9 device here: " << Hex(hr);
  const ULONG before = RefCount(raw);
  {
    CDirect3D9DevicePtr wrapped;
    ASSERT_EQ(SafeNew(wrapped, raw, CDirectXAdapterIDPtr(), CDirect3D9AdapterPtr(), logger_),
              kResultSuccess);
    EXPECT_EQ(wrapped->GetDevice9Ex(), nullptr);
    EXPECT_EQ(wrapped->GetAdapterID(), nullptr);
    EXPECT_EQ(wrapped->GetAPISpecificID(), raw);
    EXPECT_EQ(wrapped->GetPresentParameters().BackBufferWidth, 64u);
    EXPECT_EQ(RefCount(raw), before + 1);
    const std::vector<CRecordedLine> lines = recorder_->Lines();
    // Exactly one warning: the missing 9Ex interface is reported, while the missing identity adds
    // no line of its own.
    ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
    EXPECT_EQ(lines[0].level, kLogWarning);
    EXPECT_EQ(lines[0].text, "D3D9Ex is apparently not supported on this system (" +
                                 Hex(E_NOINTERFACE) + ").");

    // A given identity is kept.
    CDirect3D9DevicePtr named;
    // The lines were copied before this second wrapper, so whatever it logs is not counted.
    ASSERT_EQ(SafeNew(named, raw, adapterID_, CDirect3D9AdapterPtr(), logger_), kResultSuccess);
    EXPECT_EQ(named->GetAdapterID().Get(), static_cast<CAbstractAdapterID*>(adapterID_.Get()));
  }
  EXPECT_EQ(RefCount(raw), before);
  raw->Release();

  // Nothing to wrap, and no identity to read.
  recorder_->Clear();
  CDirect3D9DevicePtr none;
  // A bare nullptr would fit both wrapping overloads; the cast picks the plain one.
  EXPECT_EQ(SafeNew(none, static_cast<IDirect3DDevice9*>(nullptr), adapterID_,
                    CDirect3D9AdapterPtr(), logger_),
            kResultPointer);
  EXPECT_EQ(CDirect3D9Device::RetrieveAdapterID(nullptr, logger_), nullptr);
  // The single line comes from RetrieveAdapterID, which also shows that the failed wrap above
  // logged nothing.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error 80004003 retrieving D3D9 adapter ID."});
}

// A device on the machine's adapter, for the query and marker tests.
class Direct3D9DeviceTest : public Direct3D9Test {
 protected:
  // When the adapter is null but a failure was recorded, SetUp just returns so that the test stays
  // failed; a skip is used only for an unlisted LUID.
  void SetUp() override {
    Direct3D9Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    adapter_ = MakeAdapter(library_);
    if (adapter_ == nullptr) {
      if (!HasFailure()) GTEST_SKIP() << "the runtime does not list the adapter's LUID here";
      return;
    }
    device_ = MakeDevice(adapter_);
    ASSERT_NE(device_, nullptr) << recorder_->Joined();
    recorder_->Clear();
  }

  // Reads the marker with the context locked until it completes; false
  // after a generous deadline.
  bool WaitForMarker(CDirect3D9FrameCompletionMarker* marker) {
    const int64_t deadline = UTimeBase::Now() + kGenerousNs;
    for (;;) {
      {
        // The guard has a scope of its own, so the context is unlocked again before the sleep and
        // other users of the device are not kept out between readings.
        CDeviceContextGuard guard(device_);
        if (marker->CheckCompletionLocked(guard)) return true;
      }
      // The clock is looked at after a reading, so the marker is read at least once however late
      // the call starts.
      if (UTimeBase::Now() > deadline) return false;
      SleepMicroseconds(100);
    }
  }

  // Declared before device_, so this reference is released after the fixture's reference to the
  // device.
  CDirect3D9AdapterPtr adapter_;
  CDirect3D9DevicePtr device_;
};

TEST_F(Direct3D9DeviceTest, QueriesCycleThroughTheirStates) {
  CDirect3D9QueryPtr query = device_->GetQuery(D3DQUERYTYPE_EVENT, 0, 0);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->GetType(), D3DQUERYTYPE_EVENT);
  // Kind 1 in the top byte gives 0x0100000000000000, and the event type, 8, shifted by 32 gives
  // 0x0000000800000000; with misc flags of 0 their union is this key.
  EXPECT_EQ(query->GetPars()->GetKey(), 0x0100000800000000ull);
  EXPECT_STREQ(query->GetPars()->GetName(), "@QU");
  EXPECT_EQ(query->GetDevice().Get(), static_cast<CAbstractFrameDevice*>(device_.Get()));
  uint32_t data = 0;
  // Nothing has been issued yet, so the query refuses by its own state.
  EXPECT_EQ(query->GetData(sizeof(data), &data, 0), E_UNEXPECTED);
  query->End();  // not begun: nothing
  EXPECT_EQ(query->GetState(), CDirect3D9Query::kIdle);
  query->Begin();
  // The second call finds the query already begun and changes nothing.
  query->Begin();
  EXPECT_EQ(query->GetState(), CDirect3D9Query::kBegun);
  query->End();
  EXPECT_EQ(query->GetState(), CDirect3D9Query::kEnded);
  // An ended query begun again is issued anew.
  query->Begin();
  EXPECT_EQ(query->GetState(), CDirect3D9Query::kBegun);
  query->End();

  // While held, the cache hands out another query; once given back, the
  // same one.
  IDirect3DQuery9* native = query->GetQuery();
  const CDirect3D9QueryPtr second = device_->GetQuery(D3DQUERYTYPE_EVENT, 0, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.Get(), query.Get());

  const int64_t deadline = UTimeBase::Now() + kGenerousNs;
  HRESULT hr = S_FALSE;
  // S_FALSE means the GPU has not got there yet and leaves the query ended, so it can be read
  // again. The flush flag submits the queued commands; without it the event could wait in the
  // command buffer.
  while ((hr = query->GetData(sizeof(data), &data, D3DGETDATA_FLUSH)) == S_FALSE &&
         UTimeBase::Now() < deadline) {
    EXPECT_EQ(query->GetState(), CDirect3D9Query::kEnded);
    SleepMicroseconds(100);
  }
  // Fails after a timeout as well, since hr is then still S_FALSE.
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(query->GetState(), CDirect3D9Query::kIdle);
  // Gives up the test's reference, after which the cache may hand this query out again. The second
  // query is still held and so cannot be the one returned.
  query.Clear();
  const CDirect3D9QueryPtr again = device_->GetQuery(D3DQUERYTYPE_EVENT, 0, 0);
  ASSERT_NE(again, nullptr);
  // Compares the native query, which shows that no new one was created for the request.
  EXPECT_EQ(again->GetQuery(), native);

  // Only query parameters make modules.
  EXPECT_EQ(device_->AttemptToMakeNewModule(nullptr, 0), nullptr);
  const CAbstractFrameDeviceModuleParsPtr shader(new CAbstractFrameDeviceModulePars("@SC", 2ull << 56));
  EXPECT_EQ(device_->AttemptToMakeNewModule(shader, 0), nullptr);
  // 0x7777 is no Direct3D 9 query type. The query constructor throws, and the module factory turns
  // that into an empty pointer without logging.
  const CAbstractFrameDeviceModuleParsPtr bogus(
      new CAbstractFrameDeviceModulePars("@QU", MakeQueryModuleKey(0x7777, 0)));
  EXPECT_EQ(device_->AttemptToMakeNewModule(bogus, 0), nullptr);  // CreateQuery refuses
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

TEST_F(Direct3D9DeviceTest, MarkersAreIssuedCompletedAndRecycled) {
  CAbstractFrameCompletionMarkerPtr out;
  ASSERT_EQ(device_->IssueCompletionMarker(out, nullptr), kResultSuccess);
  CDirect3D9FrameCompletionMarkerPtr marker = out.DynamicCast<CDirect3D9FrameCompletionMarker>();
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->GetLogger(), logger_);
  EXPECT_TRUE(marker->NeedsContextForCheck());
  EXPECT_TRUE(marker->IsCheckThrottled());
  ASSERT_NE(marker->GetQuery(), nullptr);
  EXPECT_EQ(marker->GetQuery()->GetType(), D3DQUERYTYPE_EVENT);
  // The query must already be ended when the marker is handed out; an idle or begun one would
  // answer E_UNEXPECTED and pass for complete.
  EXPECT_EQ(marker->GetQuery()->GetState(), CDirect3D9Query::kEnded);
  // Kept for comparison only: the marker drops its query on completion, and the next marker should
  // receive this same one.
  IDirect3DQuery9* native = marker->GetQuery()->GetQuery();

  EXPECT_TRUE(WaitForMarker(marker));
  EXPECT_EQ(marker->GetQuery(), nullptr);  // a complete marker drops its query
  {
    CDeviceContextGuard guard(device_);
    EXPECT_TRUE(marker->CheckCompletionLocked(guard));  // no query: complete
  }

  // Back in the pool, the marker and its query are handed out again.
  CDirect3D9FrameCompletionMarker* first = marker.Get();
  // Both counted pointers have to let go before the marker returns to the pool. The raw pointer
  // taken above is only compared afterwards.
  marker.Clear();
  out.Clear();
  ASSERT_EQ(device_->IssueCompletionMarker(out, nullptr), kResultSuccess);
  EXPECT_EQ(out.Get(), static_cast<CAbstractFrameCompletionMarker*>(first));
  const CDirect3D9FrameCompletionMarkerPtr reused = out.DynamicCast<CDirect3D9FrameCompletionMarker>();
  ASSERT_NE(reused->GetQuery(), nullptr);
  // The completed marker gave its query back to the device's cache, so the new marker finds it
  // there.
  EXPECT_EQ(reused->GetQuery()->GetQuery(), native);
  EXPECT_TRUE(WaitForMarker(reused));

  // A second marker while the first is out: its own query.
  CAbstractFrameCompletionMarkerPtr other;
  // A target device is passed this time and makes no difference. The first marker is complete but
  // still held by out, so the pool cannot reuse it.
  ASSERT_EQ(device_->IssueCompletionMarker(other, device_), kResultSuccess);
  EXPECT_NE(other.Get(), out.Get());
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

TEST_F(Direct3D9DeviceTest, TrackedMarkersCompleteThroughTheDevice) {
  // The device's own bookkeeping reads the marker with the context locked.
  CAbstractFrameCompletionMarkerPtr marker;
  ASSERT_EQ(device_->IssueCompletionMarker(marker, nullptr), kResultSuccess);
  // The frame list is empty: the marker is tracked for its own sake and no frames wait on it.
  ASSERT_EQ(device_->TrackCompletionMarker(TCountedPtrArray<CAbstractFrame>(), marker),
            kResultSuccess);
  const int64_t deadline = UTimeBase::Now() + kGenerousNs;
  // The pending question is asked without a check, so progress has to come from
  // CheckCompletionMarkers in the loop body.
  while (device_->IsCompletionMarkerPending(marker, kMarkerNoCheck) && UTimeBase::Now() < deadline) {
    device_->CheckCompletionMarkers(true);
    SleepMicroseconds(100);
  }
  // Also catches a loop that ended at its deadline with the marker still pending.
  EXPECT_FALSE(device_->IsCompletionMarkerPending(marker, kMarkerNoCheck));

  // And a barrier issues one and waits for it.
  EXPECT_EQ(device_->SynchronizationBarrier(nullptr, UlqTimeout<0>::FromNow(kGenerousNs)),
            kResultSuccess);
  EXPECT_EQ(recorder_->Count(), 0u) << recorder_->Joined();
}

TEST_F(Direct3D9DeviceTest, QueryErrorCountsAsCompleteAfterALine) {
  // A query that was never issued answers E_UNEXPECTED, as a lost device's
  // would answer its error.
  CAbstractFrameCompletionMarkerPtr out;
  ASSERT_EQ(device_->IssueCompletionMarker(out, nullptr), kResultSuccess);
  const CDirect3D9FrameCompletionMarkerPtr marker = out.DynamicCast<CDirect3D9FrameCompletionMarker>();
  ASSERT_NE(marker, nullptr);
  // The marker still holds its issued query during this call, so the cache supplies another one,
  // which is idle. Its GetData answers E_UNEXPECTED from the state check, without asking the GPU.
  marker->SetQuery(device_->GetQuery(D3DQUERYTYPE_EVENT, 0, 0));
  ASSERT_NE(marker->GetQuery(), nullptr);
  {
    CDeviceContextGuard guard(device_);
    // An error has to end the wait: a query that can no longer answer would otherwise keep its
    // marker pending for ever.
    EXPECT_TRUE(marker->CheckCompletionLocked(guard));
  }
  EXPECT_EQ(marker->GetQuery(), nullptr);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 1u) << recorder_->Joined();
  EXPECT_EQ(lines[0].level, kLogError);
  EXPECT_EQ(lines[0].function, "CDirect3D9FrameCompletionMarker::CheckCompletionLocked");
  // E_UNEXPECTED is 0x8000FFFF; this line prints it as a signed number, which gives -2147418113,
  // where the creation failures print hex.
  EXPECT_EQ(lines[0].text, std::string("Error -2147418113 (") + ResultName(kResultUnexpected) +
                               ") querying completion.");
}

}  // namespace
