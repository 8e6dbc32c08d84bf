#include "frames/directx/directx_adapter_id.h"

#include <cstring>

#include "base/system/module_origin.h"
#include "frames/abstract_adapter_id_set.h"

static_assert(sizeof(DXGI_ADAPTER_DESC) == 304, "the description is kept as DXGI lays it out");

namespace {

constexpr uint32_t kNoAdapterNumber = 0xFFFFFFFFu;
// Fed first by UpdateHash: every adapter-identity class has its own tag.
constexpr uint32_t kDirectXAdapterHashTag = 0x3A000000u;

int32_t FillMachineId(uint8_t buffer[16], void*) { return MachineId(buffer); }

uint32_t High(const LUID& luid) { return static_cast<uint32_t>(luid.HighPart); }
uint32_t Low(const LUID& luid) { return static_cast<uint32_t>(luid.LowPart); }

}  // namespace

LUID D3D9IdentifierToLUID(const GUID& deviceIdentifier) {
  uint8_t bytes[16];
  std::memcpy(bytes, &deviceIdentifier, sizeof(bytes));
  uint32_t words[4];
  for (int32_t i = 0; i < 4; ++i) {
    words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
               static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
  LUID luid;
  luid.LowPart = words[2] ^ words[3];
  luid.HighPart = static_cast<LONG>(words[0] ^ words[1]);
  return luid;
}

CDirectXAdapterID::CDirectXAdapterID(CAbstractGPUManufacturer manufacturer, const char* name,
                                     const DXGI_ADAPTER_DESC& description,
                                     const CRelayLoggerPtr& logger)
    : CAbstractAdapterID(manufacturer, name, logger), mDescription(description) {
  SeedIdentity(0);
}

CDirectXAdapterID::~CDirectXAdapterID() = default;

void CDirectXAdapterID::SeedIdentity(int32_t identicalBefore) {
  mIdentity = CMD5Hash();
  // Without a machine id the hardware ids alone make the identity.
  mIdentity.UpdateFromCallback(FillMachineId);
  const uint32_t ids[4] = {mDescription.VendorId, mDescription.DeviceId, mDescription.SubSysId,
                           mDescription.Revision};
  for (const uint32_t& id : ids) mIdentity.UpdateInt32(&id);
  if (identicalBefore > 0) mIdentity.UpdateInt32(&identicalBefore);
}

bool CDirectXAdapterID::HasSameHardware(const CDirectXAdapterID& other) const {
  const DXGI_ADAPTER_DESC& o = other.mDescription;
  return o.VendorId == mDescription.VendorId && o.DeviceId == mDescription.DeviceId &&
         o.SubSysId == mDescription.SubSysId && o.Revision == mDescription.Revision;
}

bool CDirectXAdapterID::IsMyLUID(const LUID& luid) const {
  return luid.LowPart == mDescription.AdapterLuid.LowPart &&
         luid.HighPart == mDescription.AdapterLuid.HighPart;
}

// ---- Lookups

namespace {

// The two generations of DXGI enumeration, told apart by their types.
HRESULT EnumAdapter(IDXGIFactory* factory, UINT i, IDXGIAdapter** adapter) {
  return factory->EnumAdapters(i, adapter);
}
HRESULT EnumAdapter(IDXGIFactory1* factory, UINT i, IDXGIAdapter1** adapter) {
  return factory->EnumAdapters1(i, adapter);
}
HRESULT GetAdapterLUID(IDXGIAdapter* adapter, LUID& luid) {
  DXGI_ADAPTER_DESC description;
  const HRESULT hr = adapter->GetDesc(&description);
  luid = description.AdapterLuid;
  return hr;
}
HRESULT GetAdapterLUID(IDXGIAdapter1* adapter, LUID& luid) {
  DXGI_ADAPTER_DESC1 description;
  const HRESULT hr = adapter->GetDesc1(&description);
  luid = description.AdapterLuid;
  return hr;
}
HRESULT MakeFactory(const CDXGILibrary& dxgi, IDXGIFactory** factory) {
  return dxgi.CreateFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(factory));
}
HRESULT MakeFactory(const CDXGILibrary& dxgi, IDXGIFactory1** factory) {
  return dxgi.CreateFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory));
}

}  // namespace

template <class Factory, class Adapter>
Adapter* CDirectXAdapterID::FindDXGIAdapter(Factory* factory, uint32_t* index, const char* function,
                                            const char* generation) const {
  HRESULT hr = E_POINTER;
  for (UINT i = 0; factory != nullptr; ++i) {
    Adapter* adapter = nullptr;
    hr = EnumAdapter(factory, i, &adapter);
    if (FAILED(hr)) break;
    LUID luid;
    hr = GetAdapterLUID(adapter, luid);
    if (SUCCEEDED(hr) && IsMyLUID(luid)) {
      if (index != nullptr) *index = i;
      return adapter;
    }
    adapter->Release();
    if (FAILED(hr)) break;
  }
  LogPrintf(mLogger, function, kLogError,
            "Error %08X trying to locate %s adapter with LUID %x:%x, maybe it has been removed "
            "from the system.",
            static_cast<uint32_t>(hr), generation, High(GetLUID()), Low(GetLUID()));
  return nullptr;
}

template <class Factory>
uint32_t CDirectXAdapterID::FindDXGIAdapterNumber(CDXGILibrary* dxgi, const char* function,
                                                  const char* generation) const {
  Factory* factory = nullptr;
  if (dxgi != nullptr && SUCCEEDED(MakeFactory(*dxgi, &factory))) {
    uint32_t index = kNoAdapterNumber;
    IDXGIAdapter* adapter = LookUpDXGIAdapter(factory, &index);
    factory->Release();
    if (adapter != nullptr) {
      adapter->Release();
      return index;
    }
  }
  LogPrintf(mLogger, function, kLogError,
            "Error trying to locate %s adapter with LUID %x:%x, maybe it has been removed from "
            "the system.",
            generation, High(GetLUID()), Low(GetLUID()));
  return kNoAdapterNumber;
}

IDXGIAdapter* CDirectXAdapterID::GetDXGIAdapter(IDXGIFactory* factory, uint32_t* index) const {
  return FindDXGIAdapter<IDXGIFactory, IDXGIAdapter>(factory, index,
                                                     TARNIX_FUNCTION_NAME, "DXGI");
}

IDXGIAdapter1* CDirectXAdapterID::GetDXGI1Adapter(IDXGIFactory1* factory,
                                                  uint32_t* index) const {
  return FindDXGIAdapter<IDXGIFactory1, IDXGIAdapter1>(
      factory, index, TARNIX_FUNCTION_NAME, "DXGI1");
}

uint32_t CDirectXAdapterID::GetCurrentDXGIAdapterNumber(CDXGILibrary* dxgi) const {
  return FindDXGIAdapterNumber<IDXGIFactory>(
      dxgi, TARNIX_FUNCTION_NAME, "DXGI");
}

uint32_t CDirectXAdapterID::GetCurrentDXGI1AdapterNumber(CDXGILibrary* dxgi) const {
  return FindDXGIAdapterNumber<IDXGIFactory1>(
      dxgi, TARNIX_FUNCTION_NAME, "DXGI1");
}

uint32_t CDirectXAdapterID::GetCurrentD3D9AdapterNumber(IDirect3D9* d3d9) const {
  HRESULT hr = E_POINTER;
  for (UINT i = 0; d3d9 != nullptr; ++i) {
    D3DADAPTER_IDENTIFIER9 identifier;
    hr = d3d9->GetAdapterIdentifier(i, 0, &identifier);
    if (FAILED(hr)) break;
    if (IsMyLUID(D3D9IdentifierToLUID(identifier.DeviceIdentifier))) return i;
  }
  LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError,
            "Error %08X trying to locate D3D9 adapter with LUID %x:%x, maybe it has been removed "
            "from the system.",
            static_cast<uint32_t>(hr), High(GetLUID()), Low(GetLUID()));
  return kNoAdapterNumber;
}

uint32_t CDirectXAdapterID::GetCurrentD3D9ExAdapterNumber(IDirect3D9Ex* d3d9ex) const {
  HRESULT hr = E_POINTER;
  for (UINT i = 0; d3d9ex != nullptr; ++i) {
    LUID luid;
    hr = d3d9ex->GetAdapterLUID(i, &luid);
    if (FAILED(hr)) break;
    if (IsMyLUID(luid)) return i;
  }
  LogPrintf(mLogger, TARNIX_FUNCTION_NAME, kLogError,
            "Error %08X trying to locate D3D9Ex adapter with LUID %x:%x, maybe it has been "
            "removed from the system.",
            static_cast<uint32_t>(hr), High(GetLUID()), Low(GetLUID()));
  return kNoAdapterNumber;
}

uint32_t CDirectXAdapterID::GetConnectedMonitorCount(CDXGILibrary* dxgi) const {
  HRESULT hr = E_FAIL;
  IUnknown* factory = nullptr;
  IDXGIAdapter* adapter = nullptr;
  if (dxgi != nullptr) {
    IDXGIFactory1* factory1 = nullptr;
    hr = dxgi->CreateFactory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory1));
    if (SUCCEEDED(hr)) {
      factory = factory1;
      adapter = GetDXGI1Adapter(factory1, nullptr);
    } else {
      IDXGIFactory* factory0 = nullptr;
      hr = dxgi->CreateFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory0));
      if (SUCCEEDED(hr)) {
        factory = factory0;
        adapter = GetDXGIAdapter(factory0, nullptr);
      }
    }
    if (factory != nullptr && adapter == nullptr) hr = E_FAIL;
  }
  if (adapter != nullptr) {
    uint32_t count = 0;
    IDXGIOutput* output = nullptr;
    while (SUCCEEDED(adapter->EnumOutputs(count, &output))) {
      output->Release();
      ++count;
    }
    adapter->Release();
    factory->Release();
    return count;
  }
  if (factory != nullptr) factory->Release();
  LogPrintf(dxgi != nullptr ? dxgi->GetLogger() : mLogger,
            TARNIX_FUNCTION_NAME, kLogError,
            "Error %08X determining monitor count for adapter with LUID %x:%x, maybe it has been "
            "removed from the system.",
            static_cast<uint32_t>(hr), High(GetLUID()), Low(GetLUID()));
  return 0;
}

void CDirectXAdapterID::PrintLUID(CStringBuilder& text) const {
  text.AppendFormat(32, "LUID:%08X-%08X", High(GetLUID()), Low(GetLUID()));
}

// ---- Identity

bool CDirectXAdapterID::IsSameAdapter(const CAbstractAdapterID* other) const {
  if (const auto* directx = dynamic_cast<const CDirectXAdapterID*>(other)) {
    return IsMyLUID(directx->GetLUID());
  }
  return CAbstractAdapterID::IsSameAdapter(other);
}

bool CDirectXAdapterID::GetUUID(uint64_t words[2]) const {
  mIdentity.GetUUID(words);  // reads a copy: the kept state goes on as it is
  return true;
}

void CDirectXAdapterID::Print(CStringBuilder& text) const {
  text << "[DirectXAdapter ";
  PrintFields(text);
  text << " ";
  PrintLUID(text);
  text << "]";
}

void CDirectXAdapterID::UpdateHash(CMD5Hash& hash) const {
  const uint32_t values[3] = {kDirectXAdapterHashTag, High(GetLUID()), Low(GetLUID())};
  for (const uint32_t& value : values) hash.UpdateInt32(&value);
}

void CDirectXAdapterID::SetIndexInSet(CAbstractAdapterIDSet* set, int32_t setIndex,
                                      int32_t sameNameIndex) {
  CAbstractAdapterID::SetIndexInSet(set, setIndex, sameNameIndex);
  int32_t identicalBefore = 0;
  for (int32_t i = 0; set != nullptr && i < setIndex; ++i) {
    const CDirectXAdapterIDPtr entry = set->GetAdapterID(i).DynamicCast<CDirectXAdapterID>();
    if (entry != nullptr && HasSameHardware(*entry)) ++identicalBefore;
  }
  SeedIdentity(identicalBefore);
}
