#include "frames/directx/directx_libraries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/objects/safe_new.h"
#include "base/testing/recording_logger.h"
#include "frames/frame_results.h"

namespace {

using KindList = std::vector<std::pair<CAbstractFrameType, CAbstractFrameSubtype>>;

// Every kind the table names, served or not by a given library.
const KindList kAllKinds = {
    {kFrameTypeAbstract, kFrameSubtypeDefault},       {kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype},
    {kFrameTypeDirect3D9, kFrameSubtypeDefault},      {kFrameTypeDirect3D9, kFrameSubtypeD3D9UnsharedTexture},
    {kFrameTypeDirect3D9, kFrameSubtypeD3D9VideoDecoder}, {kFrameTypeDirect3D11, kFrameSubtypeDefault},
    {kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder}, {kFrameTypeDirect3D11, kFrameSubtypeAny},
    {kFrameTypeDirect2D1, kFrameSubtypeDefault},      {kFrameTypeMemoryBuffer, kFrameSubtypeDefault},
};

void ExpectServes(const CAbstractFrameLibrary& library, const KindList& served) {
  for (const auto& kind : kAllKinds) {
    bool expected = false;
    for (const auto& s : served) expected = expected || s == kind;
    EXPECT_EQ(library.IsKind(kind.first, kind.second), expected)
        << library.GetName() << " " << kind.first << "/" << kind.second;
  }
}

class DirectXLibraryTest : public testing::Test {
 protected:
  template <class T, class... Args>
  UlqResult Make(CCountedPtr<T>& out, Args&&... args) {
    TSafeNewRecord<T> record;
    SafeNew(record, std::forward<Args>(args)...);
    out = record.object;
    return record.code;
  }

  std::string Lines() { return recorder_->Joined(); }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

TEST_F(DirectXLibraryTest, SystemLibrariesLoadWithTheirEntries) {
  CDXGILibraryPtr dxgi;
  ASSERT_EQ(Make(dxgi, CDXGILibrary::kDynamic, logger_), kResultSuccess) << Lines();
  EXPECT_NE(dxgi->GetCreateDXGIFactory(), nullptr);
  EXPECT_NE(dxgi->GetCreateDXGIFactory1(), nullptr);
  ExpectServes(*dxgi, {{kFrameTypeAbstract, kFrameSubtypeDXGIPseudoSubtype}});

  CDirect3D9LibraryPtr d3d9;
  ASSERT_EQ(Make(d3d9, CDirect3D9Library::kDynamic, logger_), kResultSuccess) << Lines();
  ExpectServes(*d3d9, {{kFrameTypeDirect3D9, kFrameSubtypeDefault},
                       {kFrameTypeDirect3D9, kFrameSubtypeD3D9UnsharedTexture}});

  CDirect3D11LibraryPtr d3d11;
  ASSERT_EQ(Make(d3d11, CDirect3D11Library::kDynamic, logger_), kResultSuccess) << Lines();
  ExpectServes(*d3d11, {{kFrameTypeDirect3D11, kFrameSubtypeDefault},
                        {kFrameTypeDirect3D11, kFrameSubtypeD3D11VideoDecoder},
                        {kFrameTypeDirect2D1, kFrameSubtypeDefault}});

  EXPECT_EQ(Lines(),
            "Successfully dynamically-loaded library \"dxgi.dll\".\n"
            "Successfully dynamically-loaded library \"d3d9.dll\".\n"
            "Successfully dynamically-loaded library \"d3d11.dll\".\n");
  for (const auto& line : recorder_->Lines()) EXPECT_EQ(line.level, kLogInfo);
}

TEST_F(DirectXLibraryTest, FactoryWrappersCallThroughTheLoadedEntries) {
  CDXGILibraryPtr dxgi(new CDXGILibrary(CDXGILibrary::kDynamic, logger_));
  IDXGIFactory1* factory1 = nullptr;
  ASSERT_EQ(dxgi->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory1)),
            S_OK);
  factory1->Release();
  IDXGIFactory* factory = nullptr;
  ASSERT_EQ(dxgi->CreateFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)), S_OK);
  factory->Release();

  CDirect3D11LibraryPtr d3d11(new CDirect3D11Library(CDirect3D11Library::kDynamic, logger_));
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level{};
  const HRESULT hr = d3d11->CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, &device, &level, &context);
  if (FAILED(hr)) {
    GTEST_SKIP() << "no Direct3D 11 device here: D3D11CreateDevice answered 0x" << std::hex
                 << static_cast<uint32_t>(hr);
  }
  EXPECT_NE(device, nullptr);
  EXPECT_NE(context, nullptr);
  EXPECT_GE(level, D3D_FEATURE_LEVEL_9_1);
  context->Release();
  device->Release();

  CDirect3D9LibraryPtr d3d9(new CDirect3D9Library(CDirect3D9Library::kDynamic, logger_));
  IDirect3D9* direct3d9 = d3d9->CreateD3D9(D3D_SDK_VERSION);
  ASSERT_NE(direct3d9, nullptr);
  direct3d9->Release();
  IDirect3D9Ex* direct3d9ex = nullptr;
  if (SUCCEEDED(d3d9->CreateD3D9Ex(D3D_SDK_VERSION, &direct3d9ex))) direct3d9ex->Release();
}

// A library without the DirectX entry points: the optional ones are left
// null, a missing required one stops the construction.
TEST_F(DirectXLibraryTest, MissingEntriesFollowTheRequiredSplit) {
  const std::string fake = TARNIX_FAKE_TEST_LIBRARY;
  MxLibraryHandle module = MxLoadLibraryAtPath(TARNIX_FAKE_TEST_LIBRARY);
  ASSERT_NE(module, nullptr);

  CDXGILibraryPtr dxgi;
  ASSERT_EQ(Make(dxgi, module, false, logger_), kResultSuccess);
  EXPECT_EQ(dxgi->GetCreateDXGIFactory(), nullptr);
  EXPECT_EQ(dxgi->GetCreateDXGIFactory1(), nullptr);
  void* factory = nullptr;
  EXPECT_EQ(dxgi->CreateFactory(__uuidof(IDXGIFactory), &factory), E_NOINTERFACE);
  EXPECT_EQ(dxgi->CreateFactory1(__uuidof(IDXGIFactory1), &factory), E_NOINTERFACE);
  EXPECT_EQ(Lines(),
            "Cannot find optional function \"CreateDXGIFactory\" in dynamically-loaded library "
            "\"dxgi.dll\", proceeding without it.\n"
            "Cannot find optional function \"CreateDXGIFactory1\" in dynamically-loaded library "
            "\"dxgi.dll\", proceeding without it.\n");
  recorder_->Clear();

  CDirect3D9LibraryPtr d3d9;
  EXPECT_EQ(Make(d3d9, module, false, logger_), kResultCallNotImplemented);
  EXPECT_EQ(d3d9, nullptr);
  EXPECT_EQ(Lines(),
            "Cannot find required function \"Direct3DCreate9\" in dynamically-loaded library "
            "\"d3d9.dll\".\n");
  recorder_->Clear();

  CDirect3D11LibraryPtr d3d11;
  EXPECT_EQ(Make(d3d11, module, false, logger_), kResultCallNotImplemented);
  EXPECT_EQ(d3d11, nullptr);
  // Without a module every lookup is a hard-linked one.
  EXPECT_EQ(Make(d3d11, static_cast<MxLibraryHandle>(nullptr), false, logger_),
            kAFNoLookupInHardLinked);
  EXPECT_EQ(Lines(),
            "Cannot find required function \"D3D11CreateDevice\" in dynamically-loaded library "
            "\"d3d11.dll\".\n"
            "Cannot find function \"D3D11CreateDevice\" in hard-linked library (hard-linked "
            "lookups not enabled for now!)\n");
  MxFreeLibrary(module);
}

TEST_F(DirectXLibraryTest, FactoryFallsBackToCreateDXGIFactory) {
  std::string error;
  MxLibraryHandle module = MxLoadLibraryAtPath(TARNIX_FAKE_DXGI_LIBRARY, &error);
  ASSERT_NE(module, nullptr) << error;
  auto calls = reinterpret_cast<int32_t (*)()>(MxFindLibraryEntry(module, "FakeDXGIFactoryCalls"));
  ASSERT_NE(calls, nullptr);

  CDXGILibraryPtr dxgi(new CDXGILibrary(module, true, logger_));
  EXPECT_NE(dxgi->GetCreateDXGIFactory(), nullptr);
  EXPECT_EQ(dxgi->GetCreateDXGIFactory1(), nullptr);
  IDXGIFactory* factory = nullptr;
  EXPECT_EQ(dxgi->CreateFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(calls(), 1);
  if (factory != nullptr) factory->Release();
  void* factory1 = nullptr;
  EXPECT_EQ(dxgi->CreateFactory1(__uuidof(IDXGIFactory1), &factory1), E_NOINTERFACE);
  EXPECT_EQ(calls(), 1);
}

}  // namespace
