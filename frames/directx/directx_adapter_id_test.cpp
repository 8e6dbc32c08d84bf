#include "frames/directx/directx_adapter_id.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/system/module_origin.h"
#include "base/testing/recording_logger.h"
#include "base/text/md5_hash.h"
#include "frames/abstract_adapter_id_set.h"

namespace {

DXGI_ADAPTER_DESC Description(uint32_t vendor, uint32_t device, uint32_t subsystem,
                              uint32_t revision, LONG luidHigh, DWORD luidLow) {
  DXGI_ADAPTER_DESC description{};
  std::memcpy(description.Description, L"Fake GPU", sizeof(L"Fake GPU"));
  description.VendorId = vendor;
  description.DeviceId = device;
  description.SubSysId = subsystem;
  description.Revision = revision;
  description.DedicatedVideoMemory = 1u << 30;
  description.AdapterLuid.HighPart = luidHigh;
  description.AdapterLuid.LowPart = luidLow;
  return description;
}

std::string AdapterUtf8(const wchar_t* text) {
  char buffer[512];
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr);
  return length > 0 ? std::string(buffer) : std::string();
}

struct CUUID {
  uint64_t words[2];
  bool operator==(const CUUID& o) const { return words[0] == o.words[0] && words[1] == o.words[1]; }
};

CUUID UUIDOf(const CAbstractAdapterID& adapter) {
  CUUID uuid{};
  EXPECT_TRUE(adapter.GetUUID(uuid.words));
  return uuid;
}

class DirectXAdapterIDTest : public testing::Test {
 protected:
  CDirectXAdapterIDPtr Make(const DXGI_ADAPTER_DESC& description, const char* name = "Fake GPU") {
    return new CDirectXAdapterID(GPUManufacturerFromVendorID(description.VendorId), name,
                                 description, logger_);
  }

  CCountedPtr<CRecordingLogger> recorder_{new CRecordingLogger};
  CRelayLoggerPtr logger_{recorder_.Get()};
};

TEST(D3D9IdentifierToLUIDTest, FoldsTheGUIDWords) {
  const GUID guid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  const LUID luid = D3D9IdentifierToLUID(guid);
  EXPECT_EQ(luid.LowPart, 0xCC444444u);  // 0xCCBBAA99 ^ 0x00FFEEDD
  EXPECT_EQ(static_cast<uint32_t>(luid.HighPart), 0x66AA6622u);  // 0x11223344 ^ 0x77885566
}

TEST_F(DirectXAdapterIDTest, IdentityComesFromHardwareAndIsSameByLUID) {
  const CDirectXAdapterIDPtr a = Make(Description(0x10DE, 0x2204, 0x1234, 0xA1, 0, 0x1000));
  // Another boot (LUID) and another name: the same hardware identity.
  const CDirectXAdapterIDPtr again = Make(Description(0x10DE, 0x2204, 0x1234, 0xA1, 7, 0x2000), "x");
  const CDirectXAdapterIDPtr sameLUID = Make(Description(0x8086, 0x9A49, 0, 1, 0, 0x1000));
  EXPECT_EQ(UUIDOf(*a), UUIDOf(*again));
  EXPECT_EQ(UUIDOf(*a), UUIDOf(*a));  // reading does not consume the kept state
  EXPECT_FALSE(UUIDOf(*a) == UUIDOf(*sameLUID));
  for (const auto& [vendor, device, subsystem, revision] :
       std::vector<std::array<uint32_t, 4>>{{0x1002, 0x2204, 0x1234, 0xA1},
                                            {0x10DE, 0x2205, 0x1234, 0xA1},
                                            {0x10DE, 0x2204, 0x1235, 0xA1},
                                            {0x10DE, 0x2204, 0x1234, 0xA2}}) {
    EXPECT_FALSE(UUIDOf(*a) == UUIDOf(*Make(Description(vendor, device, subsystem, revision, 0, 1))));
  }

  EXPECT_TRUE(a->IsSameAdapter(sameLUID));  // the LUID names the adapter
  EXPECT_FALSE(a->IsSameAdapter(again));
  EXPECT_TRUE(a->IsSameAdapter(a));
  const CAbstractAdapterIDPtr dummy(new CAbstractDummyAdapterID(logger_, kGPUManufacturerNVIDIA,
                                                                "Fake GPU", 0));
  EXPECT_FALSE(a->IsSameAdapter(dummy));
  EXPECT_FALSE(a->IsSameAdapter(nullptr));
  EXPECT_EQ(a->GetManufacturer(), kGPUManufacturerNVIDIA);
  EXPECT_EQ(sameLUID->GetManufacturer(), kGPUManufacturerIntel);
}

TEST_F(DirectXAdapterIDTest, HashFeedsTagAndLUID) {
  const CDirectXAdapterIDPtr a = Make(Description(0x10DE, 0x2204, 0, 0, 0x01020304, 0xA0B0C0D0));
  CMD5Hash hash;
  a->UpdateHash(hash);
  const uint8_t bytes[12] = {0x00, 0x00, 0x00, 0x3A, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  CMD5Hash expected;
  expected.UpdateBytes(bytes, sizeof(bytes));
  EXPECT_EQ(hash.Compare(expected), 0);

  // The adapter set finds it again by that hash.
  CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
  set->AddAdapterID(Make(Description(0x8086, 1, 0, 0, 0, 1)));
  set->AddAdapterID(a);
  EXPECT_EQ(set->FindByHash(hash).Get(), static_cast<CAbstractAdapterID*>(a.Get()));
}

TEST_F(DirectXAdapterIDTest, PrintShowsUUIDAndLUID) {
  const CDirectXAdapterIDPtr a = Make(Description(0x10DE, 0x2204, 0, 0, 0x2A, 0xBEEF), "GeForce");
  CStringBuilder text;
  a->Print(text);
  CStringBuilder fields;
  a->PrintFields(fields);
  const std::string expected =
      std::string("[DirectXAdapter ") + fields.GetText() + " LUID:0000002A-0000BEEF]";
  EXPECT_EQ(text.GetText(), expected);
  EXPECT_NE(expected.find("Manuf:NVIDIA Name:\"GeForce\" UUID:<0x"), std::string::npos);
  EXPECT_EQ(expected.find(" Hash:"), std::string::npos);
}

TEST_F(DirectXAdapterIDTest, IdenticalCardsAreNumberedApart) {
  const DXGI_ADAPTER_DESC card = Description(0x10DE, 0x2204, 0x1234, 0xA1, 0, 0x1000);
  const CDirectXAdapterIDPtr plain = Make(card);
  const CDirectXAdapterIDPtr first = Make(card);
  const CDirectXAdapterIDPtr other = Make(Description(0x8086, 0x9A49, 0, 1, 0, 0x3000));
  const CDirectXAdapterIDPtr second = Make(Description(0x10DE, 0x2204, 0x1234, 0xA1, 0, 0x2000));
  const CDirectXAdapterIDPtr third = Make(Description(0x10DE, 0x2204, 0x1234, 0xA1, 0, 0x4000));
  CAbstractAdapterIDSetPtr set(new CAbstractAdapterIDSet);
  const std::vector<CDirectXAdapterIDPtr> order = {first, other, second, third};
  for (const auto& adapter : order) set->AddAdapterID(adapter);
  const int32_t sameName[] = {0, 0, 1, 2};
  for (int32_t i = 0; i < 4; ++i) order[i]->SetIndexInSet(set, i, sameName[i]);

  EXPECT_EQ(UUIDOf(*first), UUIDOf(*plain));  // the first keeps the plain hardware identity
  EXPECT_FALSE(UUIDOf(*second) == UUIDOf(*first));
  EXPECT_FALSE(UUIDOf(*third) == UUIDOf(*first));
  EXPECT_FALSE(UUIDOf(*third) == UUIDOf(*second));
  EXPECT_FALSE(first->IsSameAdapter(second));
  EXPECT_EQ(second->GetSetIndex(), 2);
  EXPECT_STREQ(second->GetShortTag(), "NVi2");

  // The count of identical cards before it is what tells the second apart.
  CMD5Hash seeded;
  uint8_t machine[16];
  if (MachineId(machine) == 0) seeded.UpdateBytes(machine, sizeof(machine));
  const uint32_t ids[5] = {0x10DE, 0x2204, 0x1234, 0xA1, 1};
  for (const uint32_t& id : ids) seeded.UpdateInt32(&id);
  CUUID expected;
  seeded.GetUUID(expected.words);
  EXPECT_EQ(UUIDOf(*second), expected);
}

TEST_F(DirectXAdapterIDTest, VanishedAdapterGivesFailureValuesAndMessages) {
  CDXGILibraryPtr dxgi(new CDXGILibrary(CDXGILibrary::kDynamic, logger_));
  const CDirectXAdapterIDPtr gone = Make(Description(0x10DE, 1, 0, 0, 0x7EADBEEF, 0x0BADF00D));
  recorder_->Clear();

  EXPECT_EQ(gone->GetCurrentDXGIAdapterNumber(dxgi), 0xFFFFFFFFu);
  EXPECT_EQ(gone->GetCurrentDXGI1AdapterNumber(dxgi), 0xFFFFFFFFu);
  EXPECT_EQ(gone->GetConnectedMonitorCount(dxgi), 0u);
  EXPECT_EQ(gone->GetConnectedMonitorCount(nullptr), 0u);
  EXPECT_EQ(gone->GetCurrentD3D9AdapterNumber(nullptr), 0xFFFFFFFFu);
  const std::vector<CRecordedLine> lines = recorder_->Lines();
  ASSERT_EQ(lines.size(), 8u) << recorder_->Joined();
  const char* const ends[] = {
      "trying to locate DXGI adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "Error trying to locate DXGI adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "trying to locate DXGI1 adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "Error trying to locate DXGI1 adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "trying to locate DXGI1 adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "Error 80004005 determining monitor count for adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "Error 80004005 determining monitor count for adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
      "Error 80004003 trying to locate D3D9 adapter with LUID 7eadbeef:badf00d, maybe it has been removed from the system.",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, kLogError) << i;
    const std::string& text = lines[i].text;
    const std::string end = ends[i];
    ASSERT_GE(text.size(), end.size()) << text;
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << i;
  }
  // The first of each pair names the enumeration's own failure.
  EXPECT_EQ(lines[0].text.rfind("Error 887A0002 ", 0), 0u) << lines[0].text;  // DXGI_ERROR_NOT_FOUND
}

// The machine's adapters as DXGI lists them, made into identities the way
// the frame library's statics do.
class DirectXEnumerationTest : public DirectXAdapterIDTest {
 protected:
  void SetUp() override {
    dxgi_ = new CDXGILibrary(CDXGILibrary::kDynamic, logger_);
    IDXGIFactory1* factory = nullptr;
    ASSERT_EQ(dxgi_->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)),
              S_OK);
    IDXGIAdapter1* adapter = nullptr;
    for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)); ++i) {
      DXGI_ADAPTER_DESC1 description1{};
      ASSERT_EQ(adapter->GetDesc1(&description1), S_OK);
      DXGI_ADAPTER_DESC description;
      std::memcpy(&description, &description1, sizeof(description));
      const std::string name = AdapterUtf8(description.Description);
      adapters_.push_back(new CDirectXAdapterID(GPUManufacturerFromVendorID(description.VendorId),
                                                name.c_str(), description, logger_));
      outputs_.push_back(0);
      IDXGIOutput* output = nullptr;
      while (SUCCEEDED(adapter->EnumOutputs(outputs_.back(), &output))) {
        output->Release();
        ++outputs_.back();
      }
      adapter->Release();
    }
    factory->Release();
    if (adapters_.empty()) GTEST_SKIP() << "DXGI lists no adapter on this machine";
  }

  CDXGILibraryPtr dxgi_;
  std::vector<CDirectXAdapterIDPtr> adapters_;
  std::vector<uint32_t> outputs_;
};

TEST_F(DirectXEnumerationTest, AdaptersAreFoundAgainByLUID) {
  IDXGIFactory1* factory = nullptr;
  ASSERT_EQ(dxgi_->CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)),
            S_OK);
  for (uint32_t i = 0; i < adapters_.size(); ++i) {
    const CDirectXAdapterIDPtr& id = adapters_[i];
    SCOPED_TRACE(id->GetName());
    EXPECT_EQ(id->GetCurrentDXGIAdapterNumber(dxgi_), i);
    EXPECT_EQ(id->GetCurrentDXGI1AdapterNumber(dxgi_), i);
    EXPECT_EQ(id->GetConnectedMonitorCount(dxgi_), outputs_[i]);
    uint32_t index = 0xFFFFFFFFu;
    IDXGIAdapter1* adapter = id->GetDXGI1Adapter(factory, &index);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(index, i);
    DXGI_ADAPTER_DESC1 description{};
    ASSERT_EQ(adapter->GetDesc1(&description), S_OK);
    EXPECT_EQ(description.AdapterLuid.LowPart, id->GetLUID().LowPart);
    EXPECT_EQ(description.AdapterLuid.HighPart, id->GetLUID().HighPart);
    adapter->Release();

    EXPECT_EQ(id->GetManufacturer(), GPUManufacturerFromVendorID(description.VendorId));
    EXPECT_STRNE(id->GetName(), "");
    CStringBuilder text;
    id->Print(text);
    EXPECT_EQ(std::string(text.GetText()).rfind("[DirectXAdapter ", 0), 0u) << text.GetText();
  }
  factory->Release();
  EXPECT_EQ(recorder_->Count(), 1u) << recorder_->Joined();  // only the library's load line
}

TEST_F(DirectXEnumerationTest, Direct3D9ExOrdinalMatchesTheLUID) {
  CDirect3D9LibraryPtr d3d9(new CDirect3D9Library(CDirect3D9Library::kDynamic, logger_));
  IDirect3D9Ex* d3d9ex = nullptr;
  const HRESULT hr = d3d9->CreateD3D9Ex(D3D_SDK_VERSION, &d3d9ex);
  if (FAILED(hr)) GTEST_SKIP() << "no Direct3D 9Ex here: 0x" << std::hex << static_cast<uint32_t>(hr);
  for (const CDirectXAdapterIDPtr& id : adapters_) {
    const uint32_t ordinal = id->GetCurrentD3D9ExAdapterNumber(d3d9ex);
    if (ordinal == 0xFFFFFFFFu) {
      d3d9ex->Release();
      GTEST_SKIP() << "Direct3D 9Ex reports other LUIDs than DXGI here: " << recorder_->Joined();
    }
    LUID luid{};
    ASSERT_EQ(d3d9ex->GetAdapterLUID(ordinal, &luid), S_OK);
    EXPECT_EQ(luid.LowPart, id->GetLUID().LowPart);
  }
  d3d9ex->Release();
}

}  // namespace
